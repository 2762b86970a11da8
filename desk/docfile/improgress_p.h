#pragma once
// The library's two progress windows, shown modeless while a long step runs on the caller's
// thread: 101 "イメージ変換中" while a file is printed into pages (its line tells the job's colour
// and resolution; its Cancel ends the print job) and 102 "イメージファイル作成中" while a document
// is made. Without a display none is made and the steps run without one.

#include "desk/docfile/imfile.h"

#include <functional>
#include <memory>

namespace kv::ui::mfc {
class Dialog;
}

namespace kv::docfile {

inline constexpr int kDlgConverting = 101;
inline constexpr int kDlgMaking = 102;
// The line of dialog 101, left to right.
inline constexpr int kIdColourLabel = 5000;
inline constexpr int kIdColour = 5002;
inline constexpr int kIdResolutionLabel = 5001;
inline constexpr int kIdResolution = 5003;

class ProgressWindow {
public:
    explicit ProgressWindow(int templateId);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Dialog 101's line: "( 色数: カラー、解像度: 200 dpi )".
    void setQuality(bool colour, int dpi);
    // Shows the window and dispatches the waiting messages, so that it is painted before the
    // long step blocks the thread.
    void show();
    // One message step while the caller waits.
    void pump();
    // Cancel was pressed.
    bool cancelled() const;

private:
    struct Window;
    std::unique_ptr<Window> m_window;
};

// Called with every progress window once it is shown; tests read and press it there.
KV_Q7RMMFIO_EXPORT void setProgressObserver(std::function<void(kv::ui::mfc::Dialog&)> observer);

} // namespace kv::docfile
