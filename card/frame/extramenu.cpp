/*
 * Fills the extra menu from the extension library and runs an entry's actions while the main
 * window is hidden. An entry can have its actions wrapped in a database close and reopen; the two
 * halves share the selected folder through CardCommon, so the close must come first. A
 * std::exception ends as status -1, whereas 0 also covers having no menu or nothing to run.
 */
#include "card/frame/extramenu.h"

#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/q7rmcadm/q7rmcadm.h"
#include "platform/text/text.h"

#include <exception>

namespace {

constexpr int32_t kBuffer = 260;

// The view is bounded at 260 bytes, so a buffer filled without a final NUL is not read past its
// end.
std::string cut(const char* buffer) { return StrCmn_CutNul(std::string_view(buffer, kBuffer)); }

} // namespace

int16_t ExtraMenu_Init(NinMainWindow& window)
{
    try {
        if (IsExtraMenu() == 0)
            return 0;
        char buffer[kBuffer] = {};
        if (GetExtraRootMenu(buffer, kBuffer) > 0)
            window.setExtraMenuCaption(cut(buffer));
        int32_t n = GetExtraSubMenuCount();
        if (n < 1)
            return 0;
        // The menu is made visible only once at least one slot has a caption; otherwise the
        // version text and help path stay as they were too.
        bool filled = false;
        // Only ten slots exist; further entries cannot be offered.
        for (int32_t i = 0; i < n && i < kExtraMenuSlots; ++i) {
            char caption[kBuffer] = {};
            if (GetExtraSubMenu(i, caption, kBuffer) > 0) {
                window.setExtraSlot(i, cut(caption), true);
                filled = true;
            } else {
                // A slot without a caption would run an unnamed entry: it is not offered.
                window.setExtraSlot(i, std::to_string(i), false);
            }
        }
        if (!filled)
            return 0;
        window.setExtraMenuVisible(true);
        char about[kBuffer] = {};
        // This appends to the shared version text, so each further successful run would add the
        // string again.
        if (GetExtraAddAboutString(about, kBuffer) > 0)
            ProductVersion += " " + cut(about);
        char help[kBuffer] = {};
        if (GetExtraHelpPath(help, kBuffer) > 0)
            HelpFilePath = cut(help);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int16_t ExtraMenu_Exec(NinMainWindow& window, int32_t entry)
{
    try {
        if (IsExtraMenu() == 0)
            return 0;
        int32_t n = GetExtraSubActionCount(entry);
        if (n < 1)
            return 0;
        int32_t close = GetExtraSubCloseDB(entry);
        if (close != 0) {
            ExtraMenu_CloseDB(window);
            window.doEvents();
        }
        window.setEnabled(false);
        window.setVisible(false);
        // Actions start in index order, and one whose text comes back empty is skipped without
        // stopping the rest.
        for (int32_t a = 0; a < n; ++a) {
            char action[kBuffer] = {};
            if (GetExtraSubAction(entry, a, action, kBuffer) > 0)
                ExecExtraApp(0, cut(action).c_str(), 0, -1);
        }
        window.setVisible(true);
        window.setEnabled(true);
        window.doEvents();
        window.restoreAndRaise();
        // Reopening waits until the window is visible and enabled again; its status does not
        // change the result.
        if (close != 0)
            ExtraMenu_ReopenDB(window);
        return 0;
    } catch (const std::exception&) {
        // A failure between hiding and showing would otherwise leave the user without a main
        // window.
        window.setVisible(true);
        window.setEnabled(true);
        return -1;
    }
}

int16_t ExtraMenu_CloseDB(NinMainWindow& window)
{
    try {
        int16_t mode = window.viewMode();
        // The mode and folder have to be read before RunNinFunc below switches to view mode 0.
        CardCommon.LASTVIEWMODE = uint8_t(mode);
        int32_t card = window.currentCardId();
        // The card is kept only in view mode 2, and -1 is stored as 0: mode 2 with card 57 gives
        // 57, mode 1 with card 57 gives 0.
        CardCommon.LASTCARDID = mode == 2 && card != 0 && card != -1 ? card : 0;
        CardCommon.LASTFOLDSTR = std::string(kv::text::trim(window.currentFolderKey()));
        // View mode 0 first, while the card list is open: leaving the recognition view stores
        // the card shown, which a closed list cannot take.
        window.RunNinFunc(2, 0);
        window.freeCardImage();
        // The window's close also rebuilds the user name database of a writable database.
        bool wasOpen = false;
        bool wasReadOnly = false;
        window.closeDatabase(wasOpen, wasReadOnly);
        window.clearForClose();
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int16_t ExtraMenu_ReopenDB(NinMainWindow& window)
{
    try {
        if (!window.loadDatabase()) {
            // With no database loaded the menus stay disabled and no folder is selected.
            window.menuAllEnable(false);
            return -1;
        }
        window.menuAllEnable(true);
        window.selectFolder(std::string(kv::text::trim(CardCommon.LASTFOLDSTR)));
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}
