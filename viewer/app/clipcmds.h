#pragma once
// The edit menu's copy of the area selection to the clipboard: the box as a picture (the toolkit
// offers it as an image and as a device-independent bitmap) and the outlines in the private
// "Morvelpad" format.

class CMainFrame;

void addClipboardCommands(CMainFrame& frame);
