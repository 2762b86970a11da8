#pragma once
// The page view's output commands in the file menu: print, FAX, mail, OCR and business-card
// recognition, enabled by the output checks made when the frame was built.

class CMainFrame;
class QMenu;

void addOutputCommands(CMainFrame& frame, QMenu* file);
