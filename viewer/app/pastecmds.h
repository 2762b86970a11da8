#pragma once
// Paste and drag and drop of image areas and pages: the edit menu's Paste, the page windows' drag
// data (the server item: the outlines of the selection in the private format "Morvelpad", or the
// page's file), and the drop targets of the page windows, of the main window (dropped files) and
// of the linked-application bar's buttons. Targets are windows of the drag-and-drop layer; a
// widget becomes one through a DropRegistration.

#include "platform/ui/dragdrop.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMainFrame;
class QWidget;

// The private format's number in this process.
UINT outlineClipboardFormat();

// A drop target object owned by its registration.
class DropTargetBase : public IDropTarget {
public:
    virtual ~DropTargetBase() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// `widget` as a window of the drag-and-drop layer with `target` registered: the widget's drag
// events reach the target. A child object of the widget: it goes with it.
class DropRegistration : public QObject {
public:
    DropRegistration(QWidget* widget, std::unique_ptr<DropTargetBase> target);
    ~DropRegistration() override;
    HWND handle() const;

private:
    class ProxyWnd;
    std::unique_ptr<ProxyWnd> m_wnd;
    std::unique_ptr<DropTargetBase> m_target;
};

// The data a page window offers for a drag: the outline format (rendered by `outlines`, empty
// without a selection), for a drag of the page itself the file as CF_HDROP, and for an area its
// pixels as CF_DIB when `pixels` is given (a packed DIB; empty when they cannot be read).
IDataObject* makeViewDragData(std::function<std::vector<uint8_t>()> outlines, std::string file,
                              std::function<std::vector<uint8_t>()> pixels = {});
// Ends the drag when the button goes up, cancels on Escape.
IDropSource* viewDropSource();

class CKvViewView;
// The page window's target: its calls go to the view.
std::unique_ptr<DropTargetBase> makeViewDropTarget(CKvViewView& view);

// The main window's target: dropped files (CF_HDROP) open as with 開く, after the drop.
std::unique_ptr<DropTargetBase> makeFileDropTarget(CMainFrame& frame);

// A button of the linked-application bar as a drop target: a page dragged out of a page window
// is handed over with `handOver`.
std::unique_ptr<DropTargetBase> makeBarDropTarget(CMainFrame& frame, std::function<void()> handOver);

// The edit menu's Paste (57637, Ctrl+V): the clipboard's picture becomes floating pieces of the
// active page.
void addPasteCommands(CMainFrame& frame);
