#pragma once
// The frame's scanner commands: the choice of the scanner, scanning into new page documents, the
// two scanner options and the scan settings dialog, added to the file menu. Returns the scan
// command for the standard bar.

class CMainFrame;
class QAction;
class QMenu;

QAction* addScannerCommands(CMainFrame& frame, QMenu* file);
