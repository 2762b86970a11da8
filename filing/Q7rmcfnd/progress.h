#pragma once
// The engine's progress window: the folder being searched, a bar and Cancel. Shown only when the
// process has a display; cancelled() lets waiting window messages run first.

#include <memory>
#include <string>

namespace kv::ui::mfc {
class Wnd;
class Dialog;
}

namespace kv::zuvfind {

class Progress {
public:
    Progress(kv::ui::mfc::Wnd* owner, int steps);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void step(const std::string& status);
    bool cancelled();

private:
    std::unique_ptr<kv::ui::mfc::Dialog> m_dialog;
    int m_pos = 0;
    bool m_cancelled = false;
};

} // namespace kv::zuvfind
