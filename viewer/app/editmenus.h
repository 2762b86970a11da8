#pragma once
// The menus of the page view's editing commands (edit, image, annotations), added to the main
// window's menu bar. Every command acts on the active page view; its enabled state is taken when
// its menu opens.

class CMainFrame;
class QMenu;

void addViewerEditMenus(CMainFrame& frame);
