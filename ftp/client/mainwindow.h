#pragma once
// The client's main window "TMainForm": the host tree `DirTree` beside the page control
// `FileListControl` (a splitter between them) whose first page holds the file list `FileList`,
// the log pane `LogDsp` below, the toolbar `Panel1`, the path label `PathName`, the status bar
// `StatusBar1`, the connect button `ConnectBtn`, the menus and the tray icon `TrayIcon1`;
// connecting the interactive connection to the selected host, the start folder with its tree
// nodes, the listing of the current remote folder, host adding and deleting from the window, the
// index requests sent on the interactive connection, and the window's small commands (transfer
// type, keys, help, new window, opening a remote file, command enabling, plain-text paste, tray).
//
// The window announces itself as a top-level ipc window of class "TMainForm" with its caption,
// so that a second start of the program sees the first.

#include "ftp/client/dragobjects.h"
#include "ftp/client/handover.h"
#include "ftp/client/hostedit.h"
#include "ftp/client/keepalive.h"
#include "ftp/client/listitem.h"
#include "ftp/client/progress.h"
#include "ftp/client/startup.h"
#include "platform/ftp/component.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kv::ui::forms {
class Form;
class Control;
class TreeView;
class ListView;
class StatusBar;
class Label;
class CommandButton;
class Toolbar;
class Menu;
class PageControl;
class TabSheet;
class TextBox;
class Memo;
class TrayIcon;
struct Node;
struct ListItem;
} // namespace kv::ui::forms
class QObject;
namespace kv::ipc {
class Window;
}
namespace kv::ui::mfc {
class Wnd;
}

namespace qvftp {

class TStarFtp;
class ProgressWindow;

inline constexpr const char* kMainCaption = "Kelvara Pro FTP 登録先指定";
inline constexpr const char* kMainCaptionFull = "Kelvara Pro FTP 登録先指定(フル機能モード)";

// The long form of a local path: its canonical form, a missing last component as given.
std::string GetLongPath(const std::string& path);

// True when a main window of this user's client (either caption) is already up.
bool isSecondInstance();

class MainWindow {
public:
    // `home` holds the host list; `fullMode` is the shell folder library's function mode;
    // `startState` the start state of the command line. A second instance opens at the desktop's
    // default place instead of the position in the settings.
    MainWindow(ClientSettings& settings, std::filesystem::path home, bool fullMode, int startState = 0,
               bool secondInstance = false);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    kv::ui::forms::Form& form() { return *m_form; }
    int startState() const { return m_state; }
    // The host the window connects to: the [Hst] host, or in the registration starts that remember
    // their own hosts a copy taken from the [Image] or [Mail] host.
    HostSlot& currentHost() { return *m_cur; }
    kv::ftp::FtpComponent& ftp() { return m_ftp; }
    const SiteState& site() const { return m_site; }
    // The site state the listing found; a caller may take a site as managed (Tavrin mode).
    SiteState& siteState() { return m_site; }
    bool busy() const { return m_busy; }
    const std::string& currentFolder() const { return m_currentFolder; }
    const std::string& siteRoot() const { return m_siteRoot; }
    bool connectedAndListed() const { return m_listed; }
    // The keep-alive of the connection (`Timer3`), started by a connection while `TimeOut` is 1.
    bool keepAliveRunning() const { return m_keepAlive.running(); }

    // Shows the window; its first activation builds the host tree (or, with no hosts, opens the
    // connection dialog to add one).
    void show();
    void formActivate();
    // One root node per host of the host list, sorted, the current host's node selected.
    void fillHostTree();

    // The connect button: connect to the selected host, or disconnect when connected.
    void connectBtnClick();
    // Takes the host's line into the current host and connects. 0 connected and listed, -1 not.
    int selectHost(const std::string& displayName);
    int connectCommon(bool fresh);
    bool initPathDsp(bool fresh);
    void disconnectCommon();
    // Lists the current remote folder into the file list; its folders become child nodes of the
    // selected tree node. False when the listing failed.
    bool listFolder(int purpose = kShow);
    // The name list of the last listing ("F,name" / "D,name"), links included, display form and
    // server bytes.
    const std::vector<std::string>& nameList() const { return m_names; }
    const std::vector<std::string>& rawNameList() const { return m_rawNames; }

    // The connection dialog: add = true adds a host, false changes the dialog host.
    void connectInfSet(bool add);
    // Deletes the dialog host after asking.
    void connectDelPopClick();
    void connectAddPopClick();
    // The menu's host commands act on the tree's selected host; with nothing selected they say so.
    void connectInfChgMenuClick();
    void connectInfDelMenuClick();
    bool takeSelectedHost();
    std::string& dialogHost() { return m_dialogHost; }

    // The three request memos: additions and renames, deletions, the go list.
    std::vector<std::string> infoBox, infoBox2, infoBox3;
    // Saves the matching memo as `name` in the home folder, appends it (ASCII) to the site's top
    // folder on the interactive connection and deletes the local copy. False on any failure.
    bool sendIndexRequest(const std::string& name);

    // The connecting animation: `Timer2` fires after 3 s of a connection attempt and shows the
    // small window `TDummyForm` over the file list; the end of the attempt hides it.
    void timer2Timer();
    bool animationShown() const;
    bool animationPending() const;
    // Set by callers that connect in the background: no animation.
    bool suppressAnimation = false;

    // How long DisconnectCommon and the failed start folder wait (ms); tests shorten it.
    int settleMs = 300;

    // ---- small commands of the window ----
    // The process's work folder (downloads opened locally go there) and the program file that a
    // new window starts; its folder holds the help file.
    std::filesystem::path workFolder;
    std::filesystem::path programFile;
    // Opens a downloaded file with the desktop's handler (xdg-open); tests replace it.
    std::function<void(const std::string& path)> openLocal;
    // The file operations' delete and rename, reached from the Delete and F2 keys.
    std::function<void()> deleteCommand, renameCommand;

    // The transfer type: 0 ASCII, 1 binary, 2 by extension; the button stays down and its menu
    // item is checked.
    void setTransferType(int trans);
    void toolsDisconnectClick();
    // The options dialog; its OK restarts the keep-alive of a live connection with the new
    // interval, or stops it when the box was cleared.
    void viewOptionClick();
    void formOnKeyDown(int& keyCode, int shift);
    void helpOnClick();
    void newWindowMenuClick();
    // Downloads the selected item into the work folder (a document with its companion folder)
    // and opens it. False when nothing was opened.
    bool openMenuClick();
    void dirTreeEnter();
    void dirTreeExit();
    // The item commands follow the list selection.
    void updateItemCommands();
    void noteKeyDown(int& keyCode, int shift);
    void editSelectAllClick();
    void refreshBtnClick();
    // The log pane: shown or hidden from its button or its menu item; status lines are echoed
    // into it in the interactive start, at most 1000 lines.
    void logDspButtonClick();
    void logDspMenuClick();
    void log(const std::string& line);
    const LogPane& logLines() const { return m_log; }
    // Window and tray.
    void appMinimize();
    void trayIcon1DblClick();
    void itemMinimizedClick();
    void fileExitItemClick();
    // Stores what the close keeps in the settings (position when `Position` is 1, view, Tavrin
    // mode, the [Hst] host). Runs once.
    void formClose();
    // ---- registration pages ----
    // The start's arguments and outcome: the "/d+" and "/dm" starts fill their page from them and
    // record their result codes there.
    void setStart(StartArguments& arguments, BatchOutcome& outcome);
    // `Regist` of the text page (the "/dm" start) and the dialog page's OK and Cancel.
    void registClick();
    void dlogOKbtnClick();
    void dlogCancelBtnClick();
    // クリア of the text page: a batch run ends "NG" 210; else the title and the note are emptied.
    void clearButtonClick();
    // The note's pop-up: its selected text to the clipboard; the clipboard's text pasted in.
    void itemCopyClick();
    void itemPasteClick();
    // ---- renaming ----
    // Checks the new text of a list item or tree folder node and renames on the server; false
    // when refused or failed (the caller then keeps the old text).
    bool renameListItem(kv::ui::forms::ListItem& item, const std::string& text);
    bool renameTreeNode(kv::ui::forms::Node& node, const std::string& text);
    // ---- uploads ----
    // One file over the own FTP component: 0 done, -1 failed, -2 cancelled. `mode` 0 ASCII, 1
    // binary, 2 by extension; `echo` shows the component's protocol lines in the log pane.
    int StarUpload(const std::filesystem::path& local, const std::string& remote, int mode, bool echo);
    // One local file or folder into the current server folder: 0 done, 2 an ordinary folder on a
    // managed site, 1 skipped, -1 failed or cancelled, -2 the connection is gone. `snapshot` is the
    // caller's copy of the name list; `mode` 1 copy, 2 move.
    int UploadLocalItem(const std::filesystem::path& local, int count, const std::vector<std::string>& snapshot,
                        int mode);
    // Deletes a local file, asking about read-only and in-use files: 0 deleted, 1 declined, -1
    // the connection is gone.
    int DeleteErrCom(const std::filesystem::path& file);
    // Readies an existing local file to be replaced by a download, which renames its finished copy
    // over it: the file itself stays until then. Asks, as DeleteErrCom does, while its folder does
    // not let it be replaced: 0 ready, 1 declined, -1 the connection is gone.
    int ReplaceErrCom(const std::filesystem::path& file);
    // A mail dropped with the mail choices: decoded by the decoder program and registered as an
    // article page, a document or a board folder. 0 registered, 1 registered after "overwrite
    // all", -2 not registered (nothing changed), -1 failed or cancelled.
    int RegistMailFile(const std::filesystem::path& mail, int count, bool overwriteAllFlag,
                       const std::vector<std::string>& snapshot);
    // The decoder program (empty: "OL_Decode" beside the program), its time limit and the pause
    // after it ended (ms); tests shorten them.
    std::filesystem::path decoderPath;
    int decoderLimitMs = 60000, decoderSettleMs = 500;
    // Logs the own component in (its message on failure) and out again.
    bool connectStar();
    void quitStar();
    // Operation state of an upload loop.
    bool overwriteAll = false, mergeMark = false, cancelFlag = false;
    int dropChoice = 0;
    int starLoginLimitMs = 5000;
    // The last failure's error name and code for the error log ("MSG_ERR_RENF", "0002").
    std::string errorName, errorCode;
    // The own component's last error text ("ftpConnectionRefused Error"), the log's third line.
    std::string ftpError;
    // ---- sorting and clipboard ----
    // Sorts the list by column 1 name, 2 size, 3 type, 4 date; the menu's sorts pass ascending.
    void sortList(int column, bool descending = false);
    // A click on a column header: the current column toggles its direction, another sorts
    // ascending; ignored while busy.
    void fileListColumnClick(int column);
    // The file name, or the full path (the web address on a managed site with an HTTP host).
    void copyNameToClipboard();
    void copyFullPathToClipboard();
    // The hand-over of a drag of the selected list items (host, folders, one line per item; a
    // document as its ".files" folder and its page), and its file in the private runtime folder.
    // False when nothing is selected or the file cannot be written: then no drag starts.
    HandOver dragHandOver() const;
    bool writeDragHandOver(const std::filesystem::path& runtimeFolder) const;
    // The new-folder command: the dialog, the name checks, the folder and the site's go list.
    void newDirItemClick();
    // The delete command: the selected list items, or the selected tree folder.
    void deleteItemClick();
    // ---- navigation ----
    // The path of a tree node: "/" for a host node, else "/" + the texts below the host node.
    std::string nodePath(const kv::ui::forms::Node* node) const;
    // The tree's selection changed: a folder node lists its folder (nodes of sub-folders the
    // server no longer has go), the connected host node lists "/", another host connects.
    void dirTreeChange(kv::ui::forms::Node& node);
    void dirTreeHostSelect(kv::ui::forms::Node& node);
    std::string treeLeftText() const;
    // "１つ上のフォルダへ".
    void prevBtnClick();
    // A double-click in the list: a folder selects its node, a document shows its ".files"
    // folder (a board its folder) without a tree node, a file is downloaded with the save dialog.
    void fileListDblClick();
    // The host-node restrictions and the top-folder protection of the commands.
    void applyViewRules();
    // The four view commands (0 details, 1 list, 2 small icons, 3 large icons): the button stays
    // down and the radio menu item is checked.
    void viewStyleClick(int style);
    // Enter in `Title`/`Title2` moves the focus to "登録"; a click there (or entering `Note`) with no
    // list item selected and Tavrin mode off disables delete and rename.
    void wireTitleBoxes(kv::ui::forms::TextBox& title);
    void noDeleteWithoutItems();
    // The list's view for the stored setting (0 details, 1 list, 2 small icons, 3 large icons).
    static int listViewStyle(int viewSetting);
    // "モード切替": Tavrin mode toggles and the same host is connected again.
    void modeChangeBtnClick();
    // "リンク情報更新": the go marker, then a refresh.
    void linkButtonClick();
    // HSplitter moved: the path label starts 4 pixels right of it, never left of 100.
    void pathLabelBesideSplitter();
    // ---- drag and drop with the desktop and other client windows ----
    // The private runtime folder that holds the hand-over file "$FTPDD.dat" during a drag.
    std::filesystem::path runtimeFolder;
    // A drag of the selected list items: the hand-over file is written, the items are fetched
    // into the work folder when the drop happens, the file is gone afterwards. The drop's effect
    // (none when cancelled or not started).
    DWORD startListDrag();
    // Files dropped on the list: local paths are uploaded; with a hand-over file present, the
    // other window's items are copied or moved from its server. `effect` is set to the choice.
    void fileListDropFiles(const std::vector<std::string>& paths, DWORD& effect);
    // Files dropped on the article editor: after the drop menu one ".txt" file replaces the
    // editor's text ("移動" then deletes it).
    void noteFileDrop(const std::vector<std::string>& files);
    // The windows whose drop targets the OLE layer knows.
    HWND noteWindow() const;
    HWND fileListWindow() const;
    HWND treeWindow() const;
    // ---- moves by dragging inside the window ----
    // Whether the tree takes the drag: a tree folder outside Tavrin mode (never a host node), the
    // list's items unless Tavrin mode and a folder among them.
    bool dirTreeDragOver(bool fromList) const;
    // The drop on the folder node `target`: the selected list items (fromList) or the selected
    // tree folder move there.
    void dirTreeDragDrop(kv::ui::forms::Node* target, bool fromList);
    // Where a failed folder move whose source could not be put back keeps its copy (the user's
    // data folder; empty: "kept" in the program's folder).
    std::filesystem::path keepFolder;
    // ---- downloads and dialog uploads ----
    // "ダウンロード先へ": the selected items into the host's download folder (a document with its
    // companion folder, which replaces a local one; a folder merges into a local one).
    void dCopyItemClick();
    // "保存先指定ダウンロード": one save dialog per selected item.
    void copyItemClick();
    // "アップロード": the files chosen in the open dialog into the current server folder.
    void pasteFromItemClick();
    // Where the save and open dialogs start: the folder the person last chose in them (`chosen`),
    // else the host's download folder, else the person's home folder; never the folder the
    // program happened to be started in.
    std::string dialogStartFolder(const std::string& chosen) const;
    // The progress window of the running command, null while none shows.
    ProgressWindow* progressWindow() const { return m_progress.get(); }
    // `CmdOKBtn` of the paths named at start: uploads each into the current server folder.
    void cmdLineOnClick();
    // The loop's progress: mode 0 none, 1 one folder, 2 one large file, 3 several paths with the
    // counter text ("2／3個"); `onItemDone` hears each finished item.
    int progressMode = 0;
    std::string progressText;
    std::function<void(int done)> onItemDone;
    // Set once a registration page has asked the window to close.
    bool closeRequested() const { return m_closeRequested; }
    // The pause between refused folder removals (ms); tests shorten it.
    int removeRetryMs = 500;
    // The busy state: commands off, pop-ups off, the window disabled; its end undoes that.
    void beginBusy();
    void endBusy();

private:
    // The progress window: kind (download, upload, delete, move, copy) and mode (none, one item
    // 0-100, one large file in bytes, several items counted); a cancel there sets `cancelFlag`
    // and aborts the transfer whose byte counter shows.
    void wireTreeDrag();
    // The right button's pop-up: the list's items, a tree folder's, or the host tree's.
    void contextMenuFor(bool tree);
    void registerDropTargets();
    void revokeDropTargets();
    bool renderDrag(const HandOver& h);
    void progressBegin(int kind, int mode, int start = 0);
    void progressSet(int position);
    void progressStep(int done, int count);
    void progressEnd();
    int downloadFail(const char* code);
    int downloadTree(const std::string& remote, const std::filesystem::path& local);
    void finishCommand(bool changed);
    void build();
    void buildRegisterPages();
    void ChangeImColor();
    void buildRename();
    void buildPathsPage();
    void closeMainWindow();
    std::string childPath(const std::string& name) const;
    void registTextOrFile(const std::string& title);
    bool appendFile(const std::filesystem::path& local, const std::string& remote, const std::vector<std::string>& names);
    TStarFtp& star();
    bool activeUploads() const;
    int failUpload(const std::string& text, const char* name, const char* code);
    bool deleteServerTree(const std::string& folder);
    int mailFail(const char* code);
    void deleteFailed(const char* name, const char* code, const std::string& text);
    std::string sortKey(const void* a, const void* b, int column) const;
    void resortList();
    int mailQuestion(const std::string& text, int count, bool& all);
    bool topFolderProtected() const;
    bool checkConnection();
    std::vector<std::string> recordHead() const;
    void rememberTarget(HostSlot& slot);
    void buildMenus();
    void buildToolbar();
    void layout();
    void setCommand(const std::string& name, bool enabled);
    bool commandEnabled(const std::string& name) const;
    void setLogShown(bool shown);
    bool downloadInto(const std::string& remote, const std::filesystem::path& local, const std::string& name);
    void setStatus(int panel, const std::string& text);
    void enableConnectionCommands(bool connected);
    kv::ui::forms::Node* childNamed(kv::ui::forms::Node* parent, const std::string& text) const;
    kv::ui::forms::Node* addFolderNode(const std::string& text);
    void pump(int ms);
    void stopAnimation();

    ClientSettings& m_settings;
    std::filesystem::path m_home;
    bool m_full;
    int m_state;
    bool m_second;
    HostSlot m_ownHost;
    HostSlot* m_cur = nullptr;
    bool m_rememberedHost = false;
    bool m_closed = false;
    LogPane m_log;
    // Declared before the form: they go after its widgets, which they only name.
    std::unique_ptr<kv::ui::mfc::Wnd> m_listWnd, m_treeWnd, m_noteWnd;
    IDropTarget* m_noteTarget = nullptr;
    IDropTarget* m_listTarget = nullptr;
    IDropTarget* m_treeTarget = nullptr;
    DragFlags m_dragFlags;
    bool m_dragging = false;
    kv::ui::forms::Node* m_pendingTreeDrop = nullptr;
    std::unique_ptr<kv::ui::forms::Form> m_form;
    std::unique_ptr<kv::ui::forms::Form> m_dummy;
    kv::ui::forms::Control* m_timer2 = nullptr;
    kv::ui::forms::TreeView* m_tree = nullptr;
    kv::ui::forms::ListView* m_list = nullptr;
    kv::ui::forms::StatusBar* m_status = nullptr;
    kv::ui::forms::Label* m_path = nullptr;
    kv::ui::forms::CommandButton* m_connect = nullptr;
    kv::ui::forms::Toolbar* m_bar = nullptr;
    kv::ui::forms::PageControl* m_pages = nullptr;
    kv::ui::forms::TabSheet* m_fileSheet = nullptr;
    kv::ui::forms::TextBox* m_note = nullptr;
    kv::ui::forms::Memo* m_logDsp = nullptr;
    kv::ui::forms::TrayIcon* m_tray = nullptr;
    std::unique_ptr<QObject> m_stateWatch;
    std::unique_ptr<kv::ipc::Window> m_ipc;
    kv::ftp::FtpComponent m_ftp;
    kv::ftp::FtpComponent m_ftpB; // the second connection: items of another window's server
    KeepAlive m_keepAlive{m_ftp, [this] { return m_busy; }};
    SiteState m_site;
    std::vector<std::string> m_names, m_rawNames;
    std::string m_dialogHost, m_startFolder, m_siteRoot, m_currentFolder, m_displayPath;
    std::string m_connectHint = "接続";
    kv::ui::forms::Node* m_hostNode = nullptr;
    std::string m_treeRefused; // what the server kept of the last tree deleted
    bool m_clearDeclined = false; // the user refused a server that dropped TLS in the clear
    bool m_listed = false, m_invalidHost = false, m_disconnecting = false, m_busy = false;
    bool m_activated = false;
    bool m_closeRequested = false;
    bool m_listing = false, m_noTreeNodes = false, m_uploadSecondPass = false;
    int m_sortColumn = 0;
    bool m_sortDescending = false;
    std::unique_ptr<TStarFtp> m_star;
    ProgressView m_progressView;
    // The listed sizes of the shown folder's files by server name: a download's total, which the
    // transfer itself does not tell.
    std::map<std::string, std::uint64_t> m_listedBytes;
    std::uint64_t m_expectedBytes = 0;
    std::unique_ptr<ProgressWindow> m_progress;
    StartArguments* m_args = nullptr;
    BatchOutcome* m_outcome = nullptr;
};

} // namespace qvftp
