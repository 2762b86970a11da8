#pragma once
// The headless driver extended to the MFC-style windows: presses dialog buttons by id, types into
// items, chooses list entries, runs command ids through their update handlers, dumps menus and
// toolbars as text and grabs windows to PNG.

#include "platform/ui/mfc/dialog.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/testing/driver.h"

#include <deque>
#include <map>
#include <string>

namespace kv::ui::mfc::testing {

class MfcDriver : public kv::ui::testing::Driver {
public:
    MfcDriver();
    ~MfcDriver();

    // Runs script when a dialog of the template next runs modally. A modal dialog with no script,
    // or one still open after its script, is cancelled (and recorded) so that no test hangs.
    void onDialog(int templateId, std::function<void(Dialog&)> script);
    std::vector<int> cancelledDialogs;   // templates that ended that way

    // As the user does it: false when the item is missing, hidden or disabled.
    bool press(Dialog& dialog, int id);
    bool type(Dialog& dialog, int id, const std::string& text);   // replaces the text
    bool choose(Dialog& dialog, int id, int index);
    bool doubleClick(Dialog& dialog, int id, int index);
    bool spin(Dialog& dialog, int id, int delta);
    // Enter or Esc (Qt key) to the dialog window.
    bool key(Dialog& dialog, int qtKey);

    // A command id as a menu click: runs only when its update handler enables it.
    bool runCommand(FrameWnd& frame, UINT id);
    // Idle processing: the toolbars follow their update handlers.
    void idle(FrameWnd& frame) { frame.OnIdleUpdate(); }
    // "File\n  Open... #57601\n  Save #57603 disabled\n  -\n" after the update handlers ran.
    std::string dumpMenus(FrameWnd& frame);
    // "Standard #59392\n  #57601\n  #57603 disabled checked\n  combo #111 \"100%\"\n".
    std::string dumpToolBars(FrameWnd& frame);
    // Answers the next context menu with the id (0: dismissed).
    void answerPopup(UINT id) { m_popups.push_back(id); }
    std::vector<std::vector<MenuItem>> popupsShown;   // window menus too

    // The window menu as the user opens it, by Alt+Space to the window's focused item, then its
    // item with the id (0: dismissed). False when no menu opened or it has no such item.
    bool chooseSystemMenu(Wnd& window, UINT id);

    // Mouse on a view's client area (client coordinates).
    enum class Mouse { Press, Move, Release, DoubleClick };
    void mouse(View& view, Mouse kind, int x, int y, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void viewKey(View& view, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier);

    using Driver::grab;
    using Driver::grabImage;
    using Driver::key;
    using Driver::mouse;
    using Driver::type;
    bool grab(Wnd& window, const std::string& pngPath);
    QImage grabImage(Wnd& window);

private:
    std::map<int, std::deque<std::function<void(Dialog&)>>> m_scripts;
    std::deque<UINT> m_popups;
};

} // namespace kv::ui::mfc::testing
