#pragma once
// The colour menu of the page view: negative, grey scale and the raises of the colour depth,
// enabled by the page's depth when the menu opens, with the status bar's progress display.

class CMainFrame;

void addColourMenu(CMainFrame& frame);
