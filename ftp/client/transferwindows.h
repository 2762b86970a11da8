#pragma once
// The transfer windows of the main window: the progress window "処理しています" over a
// ProgressView, and the overwrite question "ファイルの上書きの確認" with its four answers.

#include "ftp/client/progress.h"

#include <functional>
#include <memory>
#include <string>

namespace kv::ui::forms {
class Form;
}

namespace qvftp {

// Answers of the overwrite question: Yes 6, overwrite all 10, No 7, Cancel 2 (also closing it).
inline constexpr int kOverwriteAll = 10;
int runOverwriteDialog(const std::string& text);

class ProgressWindow {
public:
    // `cancel` runs when the user cancels: it aborts what the counters say is moving.
    explicit ProgressWindow(ProgressView& view, std::function<void(bool countersShowing)> cancel = {});
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    kv::ui::forms::Form& form() { return *m_form; }
    // Sets the captions by the view's operation kind and clears the bar and the counters.
    void show();
    void close();
    // The bar and the counters from the view.
    void refresh();
    void startNewTransfer(bool secondPass);
    void progress(std::uint64_t bytes, bool secondPass);
    bool cancelRequested() const { return m_cancelled; }

private:
    ProgressView& m_view;
    std::function<void(bool)> m_cancel;
    std::unique_ptr<kv::ui::forms::Form> m_form;
    bool m_cancelled = false;
};

} // namespace qvftp
