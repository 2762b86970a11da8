// The main window's small commands: its toolbar and menus, command enabling, the transfer type,
// keys, help, a new window, opening a remote file locally, plain-text paste into the text box,
// the log pane, the tray icon and what the close stores in the settings.
#include "ftp/client/mainwindow.h"

#include "ftp/client/batch.h"
#include "ftp/client/dialogs.h"
#include "ftp/client/folderops.h"
#include "platform/process/process.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/memo.h"
#include "platform/ui/forms/pagecontrol.h"
#include "platform/ui/forms/splitter.h"
#include "platform/ui/forms/trayicon.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <QEvent>
#include <QMainWindow>
#include <QObject>

#include <algorithm>

namespace qvftp {
namespace fm = kv::ui::forms;
namespace fs = std::filesystem;

namespace {

// Windows key codes the window's shortcuts use.
constexpr int kKeyA = 0x41, kKeyV = 0x56, kKeyInsert = 0x2D, kKeyDelete = 0x2E;
constexpr int kKeyF1 = 0x70, kKeyF2 = 0x71, kKeyF5 = 0x74;

// The commands that act on selected list items.
const char* const kItemCommands[] = {"DownLoadBtn", "DownLoadMenu", "CopyItem",   "DirDloadBtn", "DirDLoadMenu",
                                     "DCopyItem",   "OpenButton",   "OpenMenu",   "OpenPopup",   "DeleteBtn",
                                     "DeleteMenu",  "ReNameMenu",   "ReNameFile"};
// The download with a save dialog takes files and documents only.
const char* const kDialogDownloadCommands[] = {"DownLoadBtn", "DownLoadMenu", "CopyItem"};
const char* const kOpenCommands[] = {"OpenButton", "OpenMenu", "OpenPopup"};
// Commands of a connected view besides the item commands.
const char* const kConnectedCommands[] = {"ToolsDisconnect", "RefreshBtn",    "ViewRefresh", "PrevBtn",
                                          "UpLoadBtn",       "UpLoadMenu",    "PasteFromItem", "NewMenu", "NewDirMenu", "NewDirItem", "EditSelectAll",
                                          "EditSelectChange", "ModeChangeBtn", "ToolsModeChange",
                                          "LinkButton",      "ToolsLink"};

// The list has no folder flag: a row counts as a folder when its type column, `subItem(2)`, equals
// this text exactly, half-width kana included. A listing that wrote the type differently would be
// treated as plain files by updateItemCommands.
constexpr const char* kFolderType = "ﾌｧｲﾙ ﾌｫﾙﾀﾞ";

// Hears the window's minimise (the application's minimise event on Windows).
class McStateWatch : public QObject {
public:
    explicit McStateWatch(std::function<void()> minimised) : m_minimised(std::move(minimised)) {}
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Qt sends WindowStateChange after the state has changed, so isMinimized() already gives
        // the new state. Restoring the window also arrives here but calls nothing.
        if (e->type() == QEvent::WindowStateChange)
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->isMinimized())
                m_minimised();
        // False lets the event go on to the window itself; true would swallow it.
        return false;
    }

private:
    std::function<void()> m_minimised;
};

// A local name made from a listed name: never a path, never "." or "..".
bool mcSafeLocalName(const std::string& name)
{
    // An embedded zero byte is refused because a C file call would cut the name there and act on a
    // different file. "a/b" and ".." are refused too, while "a..b" passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

// Buttons are addressed by key everywhere: setCommand enables them by it and the single click
// handler below picks the action by it. A new button therefore needs a row here and a branch
// there, and its key in one of the command lists if it is to follow the connection or the
// selection.
void MainWindow::buildToolbar()
{
    fm::Form& f = *m_form;
    m_bar = &f.add<fm::Toolbar>("Panel1");
    struct B {
        const char* key;
        // 0 is a plain button, 1 a button that stays down until clicked again, 2 a member of a
        // radio group, 3 a separator. `LogDspButton` is the one toggle, and logDspButtonClick
        // reads its value.
        int style;
        const char* tip;
    };
    // Style 2 runs are radio groups; separators end them.
    const B buttons[] = {
        {"RefreshBtn", 0, "最新の情報に更新"},  {"PrevBtn", 0, "１つ上のフォルダへ"},
        {"DirDloadBtn", 0, "ダウンロード先へ"},  {"DownLoadBtn", 0, "ダウンロード"},
        {"UpLoadBtn", 0, "アップロード"},        {"OpenButton", 0, "開く"},
        {"DeleteBtn", 0, "削除"},                {"Sep1", 3, ""},
        {"DetailsBtn", 2, "詳細"},               {"ListBtn", 2, "一覧"},
        {"SmallBtn", 2, "小さいアイコン"},       {"LargeBtn", 2, "大きいアイコン"},
        {"Sep2", 3, ""},                         {"ASCIIButton", 2, "ASCII"},
        {"BinaryButton", 2, "バイナリ"},         {"AutoButton", 2, "自動"},
        {"Sep3", 3, ""},                         {"ModeChangeBtn", 0, "モード切替"},
        {"LinkButton", 0, "リンク情報更新"},     {"LogDspButton", 1, "ログ表示"},
        {"HelpButton", 0, "ヘルプ"},             {"VerButton", 0, "バージョン情報"},
    };
    // The suite's pictures of the buttons.
    const std::pair<const char*, const char*> pictures[] = {
        {"RefreshBtn", "refresh"},        {"PrevBtn", "folder-up"},       {"DirDloadBtn", "download-to"},
        {"DownLoadBtn", "download"},      {"UpLoadBtn", "upload"},        {"OpenButton", "open"},
        {"DeleteBtn", "delete"},          {"DetailsBtn", "view-details"}, {"ListBtn", "view-list"},
        {"SmallBtn", "view-small"},       {"LargeBtn", "view-large"},     {"ASCIIButton", "ascii-mode"},
        {"BinaryButton", "binary-mode"},  {"AutoButton", "auto-mode"},    {"ModeChangeBtn", "mode-switch"},
        {"LinkButton", "link-refresh"},   {"LogDspButton", "log"},        {"HelpButton", "help"},
        {"VerButton", "version"},
    };
    for (const B& b : buttons)
        m_bar->addButton(b.key, b.style, b.tip);
    // Runs after the buttons exist, since a picture is attached to a button by its key; separators
    // have none.
    for (const auto& [key, picture] : pictures)
        m_bar->setButtonPicture(key, picture);
    // A key without a branch does nothing. `deleteCommand` is part of its condition because
    // calling an empty std::function throws.
    m_bar->buttonClick = [this](fm::Toolbar&, fm::ToolbarButton& b) {
        if (b.key == "ASCIIButton")
            setTransferType(0);
        else if (b.key == "BinaryButton")
            setTransferType(1);
        else if (b.key == "AutoButton")
            setTransferType(2);
        else if (b.key == "OpenButton")
            openMenuClick();
        else if (b.key == "DirDloadBtn")
            dCopyItemClick();
        else if (b.key == "DownLoadBtn")
            copyItemClick();
        else if (b.key == "UpLoadBtn")
            pasteFromItemClick();
        else if (b.key == "RefreshBtn")
            refreshBtnClick();
        else if (b.key == "PrevBtn")
            prevBtnClick();
        else if (b.key == "ModeChangeBtn")
            modeChangeBtnClick();
        else if (b.key == "LinkButton")
            linkButtonClick();
        else if (b.key == "DetailsBtn" || b.key == "ListBtn" || b.key == "SmallBtn" || b.key == "LargeBtn")
            viewStyleClick(b.key == "DetailsBtn" ? 0 : b.key == "ListBtn" ? 1 : b.key == "SmallBtn" ? 2 : 3);
        else if (b.key == "DeleteBtn" && deleteCommand)
            deleteCommand();
        else if (b.key == "LogDspButton")
            logDspButtonClick();
        else if (b.key == "HelpButton")
            helpOnClick();
        else if (b.key == "VerButton")
            runVersionDialog();
    };
}

// Item names matter as much as captions: setCommand, setTransferType, setLogShown and the tray
// handlers look items up by name, so renaming one here means changing those lists and lookups as
// well.
void MainWindow::buildMenus()
{
    fm::Form& f = *m_form;
    // Adds one item below `parent` and returns it, so that it can be the parent of a submenu, as
    // `NewMenu` and `ArrangeItem` are. Those two and the "-" entries pass no handler and get no
    // click action.
    const auto item = [&](fm::Menu& parent, const char* name, const char* caption, std::function<void()> fn = {},
                          const char* shortcut = nullptr) -> fm::Menu& {
        fm::Menu& m = f.addMenu(name, caption, &parent);
        if (fn)
            m.on.click = [fn = std::move(fn)](fm::Control&) { fn(); };
        if (shortcut)
            m.setShortcut(shortcut);
        return m;
    };
    fm::Menu& file = f.addMenu("File1", "ファイル(&F)");
    item(file, "OpenMenu", "開く(&O)", [this] { openMenuClick(); });
    item(file, "DownLoadMenu", "ダウンロード(&D)", [this] { copyItemClick(); });
    item(file, "DirDLoadMenu", "ダウンロード先へ(&L)", [this] { dCopyItemClick(); });
    item(file, "UpLoadMenu", "アップロード(&U)", [this] { pasteFromItemClick(); });
    // `deleteCommand` and `renameCommand` are tested at the click, not while the menu is built,
    // because they are public members that may be set later. Copying them here would freeze
    // whatever they held at that moment.
    item(file, "DeleteMenu", "削除(&R)", [this] {
        if (deleteCommand)
            deleteCommand();
    });
    item(file, "ReNameFile", "名前の変更(&M)", [this] {
        if (renameCommand)
            renameCommand();
    });
    fm::Menu& newMenu = item(file, "NewMenu", "新規作成(&N)");
    item(newMenu, "NewDirMenu", "フォルダ(&F)", [this] { newDirItemClick(); });
    item(newMenu, "NewConnectInf", "ホスト(&H)", [this] { connectAddPopClick(); });
    item(file, "ConnectInfChgMenu", "設定内容変更(&C)", [this] { connectInfChgMenuClick(); });
    item(file, "ConnectInfDelMenu", "ホスト削除(&E)", [this] { connectInfDelMenuClick(); });
    item(file, "N1", "-");
    item(file, "NewWindowMenu", "ウィンドウ(&W)", [this] { newWindowMenuClick(); });
    item(file, "N2", "-");
    item(file, "Exit1", "終了(&X)", [this] { m_form->window()->close(); });

    fm::Menu& edit = f.addMenu("Edit1", "編集(&E)");
    item(edit, "EditSelectAll", "すべて選択(&A)", [this] { editSelectAllClick(); });
    // Inverts each row's selection, then updates the commands once at the end rather than per row.
    // List items count from 1.
    item(edit, "EditSelectChange", "選択の切り替え(&I)", [this] {
        for (int i = 1; i <= m_list->count(); ++i)
            m_list->setSelected(*m_list->item(i), !m_list->item(i)->selected());
        updateItemCommands();
    });

    fm::Menu& view = f.addMenu("View1", "表示(&V)");
    // The menu runs from large icons to details, so the style numbers go down from 3 to 0; they
    // are the same numbers that the toolbar passes and the settings store.
    item(view, "ViewLargeItem", "大きいアイコン(&G)", [this] { viewStyleClick(3); });
    item(view, "ViewSmallItem", "小さいアイコン(&M)", [this] { viewStyleClick(2); });
    item(view, "ViewListItem", "一覧(&L)", [this] { viewStyleClick(1); });
    item(view, "ViewDetailsItem", "詳細(&D)", [this] { viewStyleClick(0); });
    fm::Menu& arrange = item(view, "ArrangeItem", "アイコンの整列(&I)");
    item(arrange, "SortByName", "名前順(&N)", [this] { sortList(1); });
    item(arrange, "SortBySize", "サイズ順(&S)", [this] { sortList(2); });
    item(arrange, "SortByType", "種類順(&T)", [this] { sortList(3); });
    item(arrange, "SortByDate", "日付順(&D)", [this] { sortList(4); });
    item(view, "N3", "-");
    item(view, "LogDspMenu", "ログ表示（&O）", [this] { logDspMenuClick(); });
    item(view, "ViewRefresh", "最新の情報に更新(&R)", [this] { refreshBtnClick(); });
    item(view, "ViewOption", "オプション(&P)", [this] { viewOptionClick(); });

    fm::Menu& tools = f.addMenu("Tool1", "ツール(&T)");
    item(tools, "ToolsConnect", "接続(&C)", [this] { connectBtnClick(); });
    item(tools, "ToolsDisconnect", "切断(&D)", [this] { toolsDisconnectClick(); });
    item(tools, "N5", "-");
    item(tools, "ToolsASCII", "ASCII(&A)", [this] { setTransferType(0); });
    item(tools, "ToolsBinary", "バイナリ(&B)", [this] { setTransferType(1); });
    item(tools, "ToolsAuto", "自動(&U)", [this] { setTransferType(2); });
    item(tools, "N6", "-");
    item(tools, "ToolsModeChange", "モード切替(&M)", [this] { modeChangeBtnClick(); });
    item(tools, "ToolsLink", "リンク情報更新(&L)", [this] { linkButtonClick(); });

    fm::Menu& help = f.addMenu("Help", "ヘルプ(&H)");
    item(help, "HelpContents", "トピックの検索(&H)", [this] { helpOnClick(); });
    item(help, "HelpInfometion", "バージョン情報(&A)", [] { runVersionDialog(); });

    // Pop-ups: the list's, the host tree's and the tray's.
    fm::Menu& filePopup = f.addMenu("FilePopup", "FilePopup");
    filePopup.setVisible(false);
    item(filePopup, "OpenPopup", "開く(&O)", [this] { openMenuClick(); });
    item(filePopup, "DCopyItem", "ダウンロード(&W)", [this] { dCopyItemClick(); });
    item(filePopup, "CopyItem", "保存先指定ダウンロード(&S)", [this] { copyItemClick(); });
    item(filePopup, "PasteFromItem", "アップロード(&P)", [this] { pasteFromItemClick(); });
    item(filePopup, "DeleteItem", "削除(&D)", [this] {
        if (deleteCommand)
            deleteCommand();
    });
    item(filePopup, "NewDirItem", "フォルダ新規作成(&F)", [this] { newDirItemClick(); });
    item(filePopup, "CopyNameItem", "ファイル名をクリップボードへ", [this] { copyNameToClipboard(); });
    item(filePopup, "CopyPathItem", "フルパス名をクリップボードへ", [this] { copyFullPathToClipboard(); });
    item(filePopup, "ReNameMenu", "名前の変更(&M)", [this] {
        if (renameCommand)
            renameCommand();
    });
    fm::Menu& hosts = f.addMenu("PopupConnectInf", "PopupConnectInf");
    hosts.setVisible(false);
    item(hosts, "ConnectAddPop", "ホスト新規作成(&H)", [this] { connectAddPopClick(); });
    // Acts on the dialog host as it stands, unlike `ConnectInfChgMenu` in the file menu, whose
    // handler works on the host selected in the tree.
    item(hosts, "ConnectChgPop", "設定内容変更(&C)", [this] { connectInfSet(false); });
    item(hosts, "ConnectDelPop", "ホスト削除(&E)", [this] { connectDelPopClick(); });
    fm::Menu& notePopup = f.addMenu("NotePopup", "NotePopup");
    notePopup.setVisible(false);
    item(notePopup, "ItemCopy", "コピー(&C)", [this] { itemCopyClick(); });
    item(notePopup, "ItemPaste", "貼り付け(&P)", [this] { itemPasteClick(); });
    fm::Menu& trayMenu = f.addMenu("PopupMenuTray", "PopupMenuTray");
    trayMenu.setVisible(false);
    item(trayMenu, "ItemRestore", "元へ戻す", [this] { trayIcon1DblClick(); });
    item(trayMenu, "ItemMinimized", "最小化", [this] { itemMinimizedClick(); });
    item(trayMenu, "N7", "-");
    item(trayMenu, "ItemExit", "終了", [this] { fileExitItemClick(); });

    m_tray = &f.add<fm::TrayIcon>("TrayIcon1");
    m_tray->setTip("Kelvara Pro FTP");
    m_tray->setPopupMenu(&trayMenu);
    m_tray->on.dblClick = [this](fm::Control&) { trayIcon1DblClick(); };
    m_tray->setVisible(true);
    // installEventFilter does not take ownership, so the member keeps the watch alive. It is
    // declared after `m_form` and so destroyed before it, and Qt drops a destroyed filter by
    // itself.
    m_stateWatch = std::make_unique<McStateWatch>([this] { appMinimize(); });
    m_form->window()->installEventFilter(m_stateWatch.get());
}

// A command is a toolbar button or a menu item of that name.
void MainWindow::setCommand(const std::string& name, bool enabled)
{
    // The toolbar is asked first, then the form's controls; a name found in neither is ignored
    // without a message. That lets one list mix buttons and menu items, but a misspelt name goes
    // unnoticed.
    if (m_bar->button(name))
        m_bar->setButtonEnabled(name, enabled);
    else if (fm::Control* c = m_form->find(name))
        c->setEnabled(enabled);
}

// Answers for the same names as setCommand, in the same order of lookup; an unknown name counts as
// disabled, so a shortcut tied to it does nothing.
bool MainWindow::commandEnabled(const std::string& name) const
{
    if (const fm::ToolbarButton* b = m_bar->button(name))
        return b->enabled;
    const fm::Control* c = m_form->find(name);
    return c && c->enabled();
}

// Sets the commands that depend on the connection and leaves those that depend on the selection to
// updateItemCommands. That one returns early while busy, so call this after endBusy or the item
// commands keep their old state.
void MainWindow::enableConnectionCommands(bool connected)
{
    // While connected the button serves to disconnect, so it needs no selected node; otherwise
    // there must be one to connect to.
    const bool canConnect = connected || m_tree->selectedItem() != nullptr;
    m_connect->setEnabled(canConnect);
    setCommand("ToolsConnect", canConnect);
    for (const char* name : kConnectedCommands)
        setCommand(name, connected);
    // Must follow the loop, which has just switched both selection commands on for any connected
    // view. On another page than the file list they go off again, so Ctrl+A there reaches the text
    // box.
    const bool files = connected && m_pages->activePage() == m_fileSheet;
    setCommand("EditSelectAll", files);
    setCommand("EditSelectChange", files);
    if (connected)
        updateItemCommands();
    else
        for (const char* name : kItemCommands)
            setCommand(name, false);
}

// Works by narrowing: with a selection all item commands go on, and each later step only switches
// some off. Keep that order, since a step that enabled something further down would undo an
// earlier restriction.
void MainWindow::updateItemCommands()
{
    // Leaves everything as it is while a command runs or without a connection;
    // enableConnectionCommands switches the item commands off itself in the second case.
    if (!m_ftp.Connected() || m_busy)
        return;
    std::vector<fm::ListItem*> selected;
    for (int i = 1; i <= m_list->count(); ++i)
        if (m_list->item(i)->selected())
            selected.push_back(m_list->item(i));
    for (const char* name : kItemCommands)
        setCommand(name, !selected.empty());
    // The clipboard items name exactly one item.
    setCommand("CopyNameItem", selected.size() == 1);
    setCommand("CopyPathItem", selected.size() == 1);
    // The view rules are applied with an empty selection too, as they depend on the tree's node
    // and not only on the list.
    if (selected.empty()) {
        applyViewRules();
        return;
    }
    // Opening and renaming take a single item, so two or more selected rows switch them off;
    // downloading and deleting stay on.
    if (selected.size() > 1)
        for (const char* name : {"OpenButton", "OpenMenu", "OpenPopup", "ReNameMenu", "ReNameFile"})
            setCommand(name, false);
    // Without a download folder stored for the host there is no target for the direct download.
    if (m_cur->download.empty())
        for (const char* name : {"DirDloadBtn", "DirDLoadMenu", "DCopyItem"})
            setCommand(name, false);
    applyViewRules();
    // One folder in the selection is enough to restrict the whole command. Example: a single
    // folder in Tavrin mode, with a download folder set, starts with 13 commands on, loses the 3
    // dialog downloads and then the 7 for opening, deleting and renaming, so at most the 3 direct
    // download commands remain.
    for (const fm::ListItem* it : selected) {
        if (it->subItem(2) != kFolderType)
            continue;
        for (const char* name : kDialogDownloadCommands)
            setCommand(name, false);
        if (m_site.tavrin)
            for (const char* name : {"OpenButton", "OpenMenu", "OpenPopup", "DeleteBtn", "DeleteMenu", "ReNameMenu",
                                     "ReNameFile"})
                setCommand(name, false);
    }
}

void MainWindow::setTransferType(int trans)
{
    // The value indexes the two arrays below, so it is limited first: -1 becomes 0 and 7 becomes
    // 2. The limited value is also what the settings keep.
    trans = std::clamp(trans, 0, 2);
    m_settings.trans = trans;
    const char* buttons[] = {"ASCIIButton", "BinaryButton", "AutoButton"};
    const char* items[] = {"ToolsASCII", "ToolsBinary", "ToolsAuto"};
    // Pressing one button is enough because the three form a radio group on the toolbar; the menu
    // items are set one by one.
    m_bar->setValue(buttons[trans], 1);
    for (int i = 0; i < 3; ++i)
        m_form->get<fm::Menu>(items[i]).setChecked(i == trans);
}

// The commands go off before the disconnect, which waits for a moment, so that none can be started
// on a connection that is going away. The second call reads the real state, so they come back if
// the connection is still up.
void MainWindow::toolsDisconnectClick()
{
    enableConnectionCommands(false);
    disconnectCommon();
    enableConnectionCommands(m_ftp.Connected());
}

void MainWindow::viewOptionClick()
{
    if (runOptionsDialog(m_settings) != 1)
        return;
    // With the option on but no connection neither branch runs; the next connection starts the
    // timer with the new interval.
    if (m_settings.timeOut == 1 && m_ftp.Connected())
        m_keepAlive.start(m_settings.timer);
    else if (m_settings.timeOut != 1)
        m_keepAlive.stop();
}

// A handled key is set to 0 so that the focused control does not see it as well; a key left alone
// goes on to that control. Ctrl is tested as a mask, so Ctrl+Shift+A counts as Ctrl+A, while
// Delete is taken only with no modifier at all.
void MainWindow::formOnKeyDown(int& keyCode, int shift)
{
    const bool ctrl = (shift & fm::kCtrlMask) != 0;
    if (ctrl && keyCode == kKeyA) {
        if (commandEnabled("EditSelectAll")) {
            editSelectAllClick();
            keyCode = 0;
        }
    } else if (keyCode == kKeyDelete && shift == 0) {
        // Not while a name is being edited, and only on the file page: elsewhere Delete edits text.
        if (commandEnabled("DeleteBtn") && !m_tree->editing() && !m_list->editing() &&
            m_pages->activePage() && m_pages->activePage()->caption() == "ファイル一覧") {
            // The key is consumed even when no delete command is set, unlike F2 below, which then
            // passes on.
            if (deleteCommand)
                deleteCommand();
            keyCode = 0;
        }
    } else if (keyCode == kKeyF1) {
        helpOnClick();
        keyCode = 0;
    } else if (keyCode == kKeyF2) {
        // A key that did nothing goes on to the control (the tree's own label editing).
        if (commandEnabled("ReNameFile") && renameCommand) {
            renameCommand();
            keyCode = 0;
        }
    } else if (keyCode == kKeyF5) {
        if (commandEnabled("RefreshBtn")) {
            refreshBtnClick();
            keyCode = 0;
        }
    }
}

void MainWindow::helpOnClick()
{
    kv::ui::showHelp((programFile.parent_path() / "Qv_Ftp.hlp").string(), HELP_FINDER, 0);
}

// A second window is the program started again without arguments.
void MainWindow::newWindowMenuClick()
{
    auto started = kv::process::start({programFile.string()});
    if (!started)
        kv::ui::messageBox("新しいウィンドウを開けませんでした。", "エラー", MB_OK | MB_ICONERROR);
}

// Fetches one remote file to `local` in the transfer type chosen for `name`, and reports success
// only when the call and the last server reply both succeeded. openMenuClick uses it for the page
// and for each file of its companion folder.
bool MainWindow::downloadInto(const std::string& remote, const fs::path& local, const std::string& name)
{
    // A download cannot look at the bytes before they come, as an upload does: only a name the
    // person listed among the ASCII files comes down in ASCII, and nothing under the binary
    // setting. A picture fetched in ASCII from a server that converts line ends is corrupted.
    const bool ascii = m_settings.trans != 1 && isAsciiName(name, m_settings.asciiSend);
    // Set before each file, since neighbouring files may need different types. Settings 0 and 2
    // behave alike here: a name on the ASCII list is sent for with 'A', any other with 'I';
    // setting 1 gives 'I' for every name.
    m_ftp.Mode(ascii ? 'A' : 'I');
    // 0 stands for an unknown total, used when the name is not among the listed sizes. The value
    // is reset after the transfer so that the next one does not inherit it.
    const auto listed = m_listedBytes.find(name);
    m_expectedBytes = listed == m_listedBytes.end() ? 0 : listed->second;
    const bool ok = m_ftp.Download(remote, local.string()) && m_ftp.LastSucceeded();
    m_expectedBytes = 0;
    return ok;
}

// Fetches the selected item, and for a document its companion folder, into the work folder and
// hands the page to `openLocal`. All refusals come before beginBusy; from there one path leads to
// endBusy, with `ok` carrying a failure past the remaining steps.
bool MainWindow::openMenuClick()
{
    // An empty work folder is refused because joining it with the name would give a relative path,
    // and the file would land in the process's current directory.
    fm::ListItem* item = m_list->selectedItem();
    if (!item || !item->selected() || workFolder.empty())
        return false;
    const std::string name = item->subItem(4);
    // The tag holds the name in the server's own bytes and goes into the remote path; the
    // displayed name is used locally. With an empty tag the two are the same.
    const std::string raw = item->tag.empty() ? name : item->tag;
    // Checked before the name is joined to the work folder: with std::filesystem an absolute
    // right-hand side replaces the left, so a name starting with "/" would leave the folder
    // altogether.
    if (!mcSafeLocalName(name))
        return false;
    const fs::path local = workFolder / name;
    std::error_code ec;
    // An earlier copy in the work folder stays until the new one renames over it.
    if (fs::is_directory(fs::symlink_status(local, ec)))
        return false;
    // The root becomes an empty string so that adding "/" and the name gives "/a.txt" rather than
    // "//a.txt"; "/docs" gives "/docs/a.txt".
    const std::string folder = m_currentFolder == "/" ? std::string() : m_currentFolder;

    beginBusy();
    bool ok = downloadInto(folder + "/" + raw, local, name);
    // A document comes with its companion folder, fetched as a tree.
    if (ok && item->subItem(2) == "mof File" && name.find(".htm") != std::string::npos) {
        // Only the last extension is cut: "a.b.htm" gives "a.b" and the companion folder
        // "a.b.files". A caption without a dot is used whole.
        std::string caption = item->text;
        if (const auto dot = caption.rfind('.'); dot != std::string::npos)
            caption.erase(dot);
        const std::string companion = caption + ".files";
        const fs::path localFolder = workFolder / companion;
        // An old copy is removed first, so files no longer on the server do not linger, and
        // because create_directory returns false for a folder that already exists, which would
        // count as a failure here.
        ok = mcSafeLocalName(companion) && (!fs::exists(fs::symlink_status(localFolder, ec)) || DeleteLocalFold(localFolder)) &&
             fs::create_directory(localFolder, ec);
        // Breadth first over the remote tree; the listed bytes name both sides.
        std::vector<std::pair<std::string, fs::path>> queue{{folder + "/" + companion, localFolder}};
        // Walks the queue by index because emplace_back in the loop may move its elements, which
        // would invalidate an iterator or reference.
        for (std::size_t i = 0; ok && i < queue.size(); ++i) {
            std::vector<std::string> names;
            ok = listNames(m_ftp, queue[i].first, names);
            for (std::size_t n = 0; ok && n < names.size(); ++n) {
                // Entries come as "F,name" or "D,name", so "D,img" gives the kind 'D' and, from
                // the third character, the name "img".
                const std::string entry = names[n].substr(2);
                // A name unfit for a local file is left out and the walk goes on; it does not make
                // the whole fetch fail.
                if (!mcSafeLocalName(entry))
                    continue;
                const std::string remote = queue[i].first + "/" + entry;
                const fs::path target = queue[i].second / entry;
                // The comma expression queues the new folder and yields true, so `ok` depends only
                // on whether the folder could be created.
                if (names[n][0] == 'D')
                    ok = fs::create_directory(target, ec) && (queue.emplace_back(remote, target), true);
                else
                    ok = downloadInto(remote, target, entry);
            }
        }
        // Puts the connection back in the shown folder after the walk, also when the walk failed,
        // since later commands work from there.
        m_ftp.ChangeDir(m_currentFolder);
    }
    // The busy state must end first, because updateItemCommands returns at once while it lasts.
    endBusy();
    updateItemCommands();
    if (!ok) {
        // A file gone from the server, or a fetch that broke, is told rather than opening nothing.
        kv::ui::messageBox("ダウンロード処理は失敗しました。処理を中止します。", "エラー", MB_OK | MB_ICONERROR);
        return false;
    }
    if (openLocal)
        openLocal(local.string());
    return true;
}

// When the focus enters the tree, the commands switch from the list's selection to the tree
// folder: all item commands go off, then deleting and renaming come back outside Tavrin mode.
// Nodes with image 0 change nothing. `ReNameMenu` stays off because it belongs to the list's
// pop-up.
void MainWindow::dirTreeEnter()
{
    const fm::Node* n = m_tree->selectedItem();
    if (!m_ftp.Connected() || m_busy || !n || n->image == 0)
        return;
    for (const char* name : kItemCommands)
        setCommand(name, false);
    if (!m_site.tavrin)
        for (const char* name : {"DeleteBtn", "DeleteMenu", "ReNameFile"})
            setCommand(name, true);
}

// The counterpart of dirTreeEnter: with list items selected the commands are worked out afresh
// from them, otherwise those enabled for the tree folder are withdrawn.
void MainWindow::dirTreeExit()
{
    if (!m_ftp.Connected() || m_busy)
        return;
    bool any = false;
    for (int i = 1; i <= m_list->count() && !any; ++i)
        any = m_list->item(i)->selected();
    if (!any) {
        // In Tavrin mode dirTreeEnter enabled nothing, so there is nothing to withdraw.
        if (!m_site.tavrin)
            for (const char* name : {"OpenMenu", "OpenButton", "OpenPopup", "DeleteBtn", "DeleteMenu", "ReNameFile"})
                setCommand(name, false);
        return;
    }
    updateItemCommands();
}

// Ctrl+V and Shift+Insert paste the clipboard's characters only, never its formatting.
void MainWindow::noteKeyDown(int& keyCode, int shift)
{
    // The modifiers must match exactly, so Ctrl+Shift+V is not taken and goes on to the control.
    const bool paste = (keyCode == kKeyV && shift == fm::kCtrlMask) || (keyCode == kKeyInsert && shift == fm::kShiftMask);
    if (!paste)
        return;
    // Cleared so that the text box does not carry out its own paste as well.
    keyCode = 0;
    itemPasteClick();
}

void MainWindow::itemCopyClick()
{
    // Converted to QString because the selection is counted in characters while the std::string is
    // UTF-8: "日本" is 6 bytes but 2 QString positions, and cutting the bytes could split a
    // character.
    const QString text = QString::fromStdString(m_note->text());
    const int start = std::clamp(m_note->selStart(), 0, int(text.size()));
    // The length is limited to what is left after the start: in a text of 8, start 5 and length 10
    // give 3.
    const int length = std::clamp(m_note->selLength(), 0, int(text.size()) - start);
    kv::ui::setClipboardText(text.mid(start, length).toStdString());
}

void MainWindow::itemPasteClick()
{
    // An empty clipboard text leaves the note alone; otherwise a paste would delete the selection
    // and put nothing in its place.
    if (kv::ui::clipboardText().empty())
        return;
    const QString text = QString::fromStdString(m_note->text());
    const QString add = QString::fromStdString(kv::ui::clipboardText());
    const int start = std::clamp(m_note->selStart(), 0, int(text.size()));
    const int length = std::clamp(m_note->selLength(), 0, int(text.size()) - start);
    // Replaces the selection and sets the caret behind the insert. With "abcdef", start 2, length
    // 3 and "XY" on the clipboard the text becomes "abXYf" and the caret stands at 4.
    m_note->setText((text.left(start) + add + text.mid(start + length)).toStdString());
    m_note->setSelStart(start + int(add.size()));
    m_note->setSelLength(0);
}

void MainWindow::editSelectAllClick()
{
    m_list->setFocus();
    for (int i = 1; i <= m_list->count(); ++i)
        m_list->setSelected(*m_list->item(i), true);
    updateItemCommands();
}

void MainWindow::refreshBtnClick()
{
    if (!m_ftp.Connected())
        return;
    beginBusy();
    // Emptied before the server is asked, so when the folder cannot be entered the list stays
    // empty instead of showing old entries.
    m_list->clear();
    if (m_ftp.ChangeDir(m_currentFolder) && m_ftp.LastSucceeded())
        listFolder(kShow);
    // Ended before the commands are set, as their update is skipped while busy. The connection is
    // asked again because it may have dropped during the listing.
    endBusy();
    enableConnectionCommands(m_ftp.Connected());
}

// Brings the pane, the button and the menu item to the same state. Storing the setting and calling
// layout() are left to the caller, as both click handlers do.
void MainWindow::setLogShown(bool shown)
{
    m_logDsp->setVisible(shown);
    m_bar->setValue("LogDspButton", shown ? 1 : 0);
    m_form->get<fm::Menu>("LogDspMenu").setChecked(shown);
}

void MainWindow::logDspButtonClick()
{
    // The toggle button has already changed when its click arrives, so its value is the wanted
    // state. The menu item has not, which is why logDspMenuClick negates its check mark.
    const bool down = m_bar->button("LogDspButton")->value == 1;
    m_settings.logDsp = down ? 1 : 0;
    setLogShown(down);
    layout();
}

void MainWindow::logDspMenuClick()
{
    const bool shown = !m_form->get<fm::Menu>("LogDspMenu").checked();
    m_settings.logDsp = shown ? 1 : 0;
    setLogShown(shown);
    layout();
}

// Other starts than the interactive one log nothing. Each line goes both to `m_log` and to the
// visible pane, so the two stay in step.
void MainWindow::log(const std::string& line)
{
    if (m_state != kInteractive)
        return;
    m_log.add(line);
    m_logDsp->appendLine(line);
}

// The keep-alive reads `m_busy` too, through the function given to it in the header. It is a plain
// flag and not a counter: a nested pair would end the busy state at the inner endBusy, so do not
// nest them.
void MainWindow::beginBusy()
{
    m_busy = true;
    m_form->setMousePointer(fm::kPointerHourglass);
    m_tray->setAutoPopup(false);
}

void MainWindow::endBusy()
{
    m_form->setMousePointer(fm::kPointerDefault);
    // Stops the connecting animation's timer if it is still waiting, so that the small window does
    // not appear after the work has ended.
    m_timer2->setEnabled(false);
    m_tray->setAutoPopup(true);
    log(" ");
    m_busy = false;
}

// Reached through McStateWatch however the window was minimised, by its own button or from the
// tray, so the tray items are switched here and not in itemMinimizedClick.
void MainWindow::appMinimize()
{
    m_form->get<fm::Menu>("ItemRestore").setEnabled(true);
    m_form->get<fm::Menu>("ItemMinimized").setEnabled(false);
}

void MainWindow::trayIcon1DblClick()
{
    // The command-file starts run without the person, so the tray does not bring up their window.
    if (m_state == kCommandFile || m_state == kCommandFileIndex)
        return;
    m_form->setWindowState(0);
    m_form->show();
    m_form->window()->raise();
    m_form->window()->activateWindow();
    // McStateWatch reports only minimising, so the way back has to switch the two tray items
    // itself.
    m_form->get<fm::Menu>("ItemRestore").setEnabled(false);
    m_form->get<fm::Menu>("ItemMinimized").setEnabled(true);
}

void MainWindow::itemMinimizedClick() { m_form->setWindowState(1); }

void MainWindow::fileExitItemClick()
{
    // Refused in the command-file starts, during a running command and while the window is
    // disabled, when closing would cut off work in progress.
    if (m_state == kCommandFile || m_state == kCommandFileIndex || m_busy || !m_form->window()->isEnabled())
        return;
    m_tray->setAutoPopup(false);
    m_form->window()->close();
}

void MainWindow::formClose()
{
    // A second call would read the widgets and overwrite the settings again, so only the first one
    // counts.
    if (m_closed)
        return;
    m_closed = true;
    // Stopped before the disconnect so that its timer cannot send on a connection that is being
    // closed.
    m_keepAlive.stop();
    m_disconnecting = true;
    if (m_ftp.Connected())
        m_ftp.Disconnect();
    m_disconnecting = false;
    if (m_settings.position == 1) {
        // The form gives its position in twips while the settings hold pixels, so these two are
        // converted; the sizes below are stored as they are read.
        m_settings.left = kv::ui::twipsToPixelsX(m_form->leftTwips());
        m_settings.top = kv::ui::twipsToPixelsY(m_form->topTwips());
        m_settings.width = m_form->scaleWidth();
        m_settings.height = m_form->scaleHeight();
        m_settings.split = m_tree->width();
        // A hidden pane, or a start without a log, keeps the height stored earlier.
        if (m_state == kInteractive && m_logDsp->visible())
            m_settings.vsplit = m_logDsp->height();
        // The pointers stand in the order of list columns 1 to 4, so entry `i` takes the width of
        // column `i + 1`.
        int* widths[] = {&m_settings.nameWidth, &m_settings.sizeWidth, &m_settings.typeWidth, &m_settings.dateWidth};
        for (int i = 0; i < 4; ++i)
            *widths[i] = m_list->column(i + 1)->width;
    }
    // The position in this array is the stored view number, 0 details to 3 large icons. If none of
    // the buttons is down the stored view stays.
    const char* views[] = {"DetailsBtn", "ListBtn", "SmallBtn", "LargeBtn"};
    for (int v = 0; v < 4; ++v)
        if (m_bar->button(views[v])->value == 1)
            m_settings.view = v;
    // An interactive start writes back the mode it ends in.
    if (m_state == kInteractive || m_state == kLocalPaths)
        m_settings.tavrin = m_site.tavrin ? 1 : 0;
    // The last failure goes to the error log the close writes.
    if (m_outcome && !errorName.empty()) {
        // Filled only when a failure was recorded, so an outcome set elsewhere is not wiped by an
        // empty name. A failure without a code is stored as "0000".
        m_outcome->errorName = errorName;
        m_outcome->errorCode = errorCode.empty() ? "0000" : errorCode;
    }
    if (m_outcome)
        m_outcome->ftpError = ftpError;
}

} // namespace qvftp
