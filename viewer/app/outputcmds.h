#pragma once
// The page view's output commands in the file menu: print, FAX, mail, OCR and business-card
// recognition, enabled by the output checks made when the frame was built.

#include "viewer/docs/linkbar.h"

#include <functional>

class CMainFrame;
class QMenu;
namespace kvview {
struct OutputLink;
class CKvViewOutputs;
}

void addOutputCommands(CMainFrame& frame, QMenu* file);
// The printing library and the application link as the outputs reach them.
const kvview::OutputLink& applicationLink();
// The output checks of the frame's creation.
kvview::OutputFlags outputFlags();
// Runs one output on the active view under the wait cursor (message 5889 without one).
void onActiveView(CMainFrame& frame, const std::function<void(kvview::CKvViewOutputs&)>& run);
