// The component's message boxes go through the platform's presenter, which shows a window inside a
// host with a QApplication and logs the box otherwise.
#include "viewcomp/frame/reporter.h"

#include "platform/ui/msgbox.h"

namespace {

const bool kInstalled = [] {
    ostcimgi::setMessageDisplay([](const std::string& text, const std::string& caption, UINT flags) {
        return kv::ui::messageBox(text, caption, flags);
    });
    return true;
}();

} // namespace
