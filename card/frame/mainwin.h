#pragma once
// The card program's main window (frmNinshiki_Main) as the frame reaches it. The main window
// itself is built by the main-window subsystem; until then the program shows a placeholder and
// tests use a fake. Steps a window may leave out have empty defaults.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <string>

class NinMainWindow {
public:
    virtual ~NinMainWindow() = default;

    // ---- state the hand-over receiver reads ----
    virtual std::string busyProc() const = 0;          // NinBusyProc: empty when idle
    virtual bool fileMenuEnabled() const = 0;          // mnuNin_F_File
    virtual bool scanMenuEnabled() const { return fileMenuEnabled(); } // mnuNin_F_Scan
    virtual int16_t viewMode() const = 0;              // NinViewMode
    virtual bool autoOcrChecked() const { return false; }   // mnuNin_O_AutoOCR
    virtual bool japaneseChecked() const { return false; }  // mnuNin_R_Language(0)
    virtual int32_t currentListCount() const { return 0; }  // RecCount of CurDataFld
    // The menu checks the image import reads when it starts.
    virtual bool imageCutChecked() const { return true; }   // mnuNin_F_ImageCut
    virtual bool scanBothChecked() const { return false; }  // mnuNin_F_ScanBoth
    virtual bool faceChecked() const { return true; }       // mnuNin_V_Face(0)

    // ---- actions ----
    // RunNinFunc: 0 recognise, 1 continuous recognition, 2 switch to the view mode param.
    virtual void RunNinFunc(int32_t func, int32_t param) = 0;
    // One pass of the message loop.
    virtual void doEvents() {}
    // Loads the file as new cards; the number of cards added (0 or less: nothing was loaded).
    // deleteAfterLoad: the file is deleted once every page of it was stored, else kept.
    virtual int16_t Image_Click(int16_t scanMode, int16_t mode, const std::string& path, bool deleteAfterLoad) = 0;
    virtual void startLaunchTimer() = 0;               // timNin_Lnch: a scan 200 ms later
    virtual void startScan() {}                        // mnuNin_F_Scan
    virtual void restoreViewMode(int16_t) {}           // mnuNin_V_Mode_Click_Func(LASTVIEWMODE)
    // Messages that are not the frame's own (close, restore, ...). The answer goes to the sender.
    virtual LRESULT defaultWndProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void restoreAndRaise() {}

    // ---- the load ----
    virtual void mainWindowSet() {}                    // apply the settings to the window
    virtual void showWindow() {}
    // Opens the card database through the load form; false when it failed.
    // Opens the database and the first folder: ﾃﾞｽｸﾄｯﾌﾟ when the command line names a file or a
    // scan (commandKind 1 to 3), else the folder left last.
    virtual bool loadDatabase(int16_t commandKind = 0)
    {
        (void)commandKind;
        return true;
    }
    // Closes the window (it unloads itself); the process ends with its last window.
    virtual void close() {}

    // ---- the extension menu ----
    virtual void setExtraMenuCaption(const std::string&) {}   // mnuNin_Extra
    virtual void setExtraMenuVisible(bool) {}
    virtual void setExtraSlot(int, const std::string&, bool) {} // mnuNin_ExtraMenu(i) caption, visible
    virtual void setEnabled(bool) {}
    virtual void setVisible(bool) {}
    virtual int32_t currentCardId() const { return 0; }        // NinCurCardId
    virtual std::string currentFolderKey() const { return {}; } // NinCurFoldStr
    // Frees the image record of the card shown (ImgInfFree). The view is switched to mode 0 first
    // (RunNinFunc(2, 0)), while the card list is still open: that switch stores the shown card.
    virtual void freeCardImage() {}
    // Empties the views and disables the menus once the database is closed (EXE_Clear,
    // cmbNin_Group, LvwClear, TreeClear, SamnClear, MenuAllDisable).
    virtual void clearForClose() {}
    // Closes the recognition engine (when open) and the card database, and rebuilds the user
    // name database (CreateUserDb) from a database that was open and writable; tells whether the
    // database was open and writable before.
    virtual void closeDatabase(bool& wasOpen, bool& wasReadOnly) { wasOpen = false; wasReadOnly = false; }
    virtual void menuAllEnable(bool) {}
    // Selects the folder with this key as a click does; false when there is none.
    virtual bool selectFolder(const std::string&) { return false; }
};

// A second start sends WM_CLOSE, or WM_SYSCOMMAND with SC_RESTORE to raise the first (wintypes.h).
