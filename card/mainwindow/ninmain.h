#pragma once
// The card program's main window frmNinshiki_Main on the forms runtime: the menus and toolbars
// of the command tables, the pane area with the folder tree, the card list, the thumbnails and
// the recognition view, the status and candidate bars, and the window's start, view modes,
// folder opening, search entry and shutdown. The frame (card/frame/startup.h) drives its load
// through NinMainWindow; commands whose windows other modules build go through the entry table
// (entries.h).

#include "card/frame/mainwin.h"
#include "card/mainwindow/commands.h"

#include <memory>
#include <string>

namespace kv::ui::forms {
class Form;
struct Node;
}

class FrmNinshiki_Main : public NinMainWindow {
public:
    FrmNinshiki_Main();
    ~FrmNinshiki_Main() override;

    kv::ui::forms::Form& form();
    // The menus and toolbar buttons as the enabling rules see them.
    NinSurface& surface();

    // ---- NinMainWindow ----
    std::string busyProc() const override;
    bool fileMenuEnabled() const override;
    bool scanMenuEnabled() const override;
    int16_t viewMode() const override;
    bool autoOcrChecked() const override;
    bool japaneseChecked() const override;
    int32_t currentListCount() const override;
    bool imageCutChecked() const override;
    bool scanBothChecked() const override;
    bool faceChecked() const override;
    void RunNinFunc(int32_t func, int32_t param) override;
    void doEvents() override;
    int16_t Image_Click(int16_t scanMode, int16_t mode, const std::string& path, bool deleteAfterLoad) override;
    void startLaunchTimer() override;
    void startScan() override;
    void restoreViewMode(int16_t mode) override;
    void restoreAndRaise() override;
    void mainWindowSet() override;
    void showWindow() override;
    bool loadDatabase(int16_t commandKind = 0) override;
    void close() override;
    void setExtraMenuCaption(const std::string& caption) override;
    void setExtraMenuVisible(bool v) override;
    void setExtraSlot(int index, const std::string& caption, bool visible) override;
    void setEnabled(bool v) override;
    void setVisible(bool v) override;
    int32_t currentCardId() const override;
    std::string currentFolderKey() const override;
    void freeCardImage() override;
    void clearForClose() override;
    void closeDatabase(bool& wasOpen, bool& wasReadOnly) override;
    void menuAllEnable(bool on) override;
    // Every menu disabled but ﾌｧｲﾙ → 終了 (no database is open).
    void menusAllDisabled();
    bool selectFolder(const std::string& foldStr) override;

    // ---- Public methods of the form ----
    void mnuNin_V_Mode_Click_Func(int16_t index);
    void tvTreeView_NodeClick_Func(kv::ui::forms::Node* node);
    int16_t Ken_Click(int16_t openMode);
    // MainWindowGet: collects the settings into the program's [CARDCOMMON] values.
    void MainWindowGet();
    // RecViewInit: shows the card (0: the first of the open list) on the recognition view without
    // storing anything, for commands that changed the list under the shown card.
    void recViewShow(int32_t cardId);
    // The open folder's menus, pane title and status bar after a command changed its contents.
    void folderRefresh();
    // Runs a menu item's Click by id ("mnuNin_V_Mode(2)"), as a click on it does.
    void runCommand(const std::string& id);
    // Writes the open database's path and the recent list to the settings at once (not only at
    // exit), so that the next start after a crash opens the same database.
    void dbPathKeep();
    // The field panel laid out again from the field lists, in its place between the bars.
    void koumokuLayoutRefresh();
    // The start sequence has ended (its command-line action included): the window may close.
    void startFinished();
    // True once the window closed (or was closed during its load).
    bool closed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
