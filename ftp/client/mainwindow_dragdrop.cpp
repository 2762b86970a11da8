// Drag and drop between the main window and the desktop or another client window: a drag of the
// selected remote items out of the file list (the files are fetched into the work folder only
// when the drop happens, and the hand-over file tells another client window where they come
// from), and drops on the file list: local files and folders are uploaded, items of another
// client window are copied or moved from its server through the second connection.
#include "ftp/client/mainwindow.h"

#include "ftp/client/hostedit.h"

#include "ftp/client/articlepage.h"
#include "ftp/client/batch.h"
#include "ftp/client/cmdfile.h"
#include "ftp/client/dragobjects.h"
#include "ftp/client/folderops.h"
#include "ftp/client/starftp.h"
#include "ftp/shellfolder/tlsprompt.h"
#include "platform/ftp/trust.h"
#include "ftp/client/transferwindows.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/mfc/wnd.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <fstream>

namespace fm = kv::ui::forms;
namespace fs = std::filesystem;

namespace qvftp {

namespace {

// Shown for an unreadable hand-over file, a failed second connection and a failed fetch or source
// clean-up; errorCode, set just before the box, tells these cases apart.
constexpr const char* kDdFailed = "ファイルの転送処理は失敗しました。処理を中止します。";

// A window handle for a control of the forms runtime, so that the OLE layer can find its drop
// target. The control keeps its widget: the handle is dropped before the form goes.
class DdControlWnd final : public kv::ui::mfc::Wnd {
public:
    explicit DdControlWnd(QWidget* widget) { attach(widget); }
};

// Lowers only A to Z and leaves other bytes as they are, which is enough for the suffix tests on
// dropped paths: "A.TXT" becomes "a.txt".
std::string ddLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

} // namespace

// Wraps the three controls in window handles, registers a drop target on each and builds the drop
// menu. A target whose registration fails is released and set to null, so a non-null pointer means
// "registered"; revokeDropTargets and the code that follows rely on that.
void MainWindow::registerDropTargets()
{
    m_listWnd = std::make_unique<DdControlWnd>(m_list->widget());
    m_noteWnd = std::make_unique<DdControlWnd>(m_note->widget());
    // Text files dropped on the article editor.
    m_noteTarget = newFileDropTarget(
        [this](const std::vector<std::string>& paths, DWORD, DWORD& effect, POINTL) {
            noteFileDrop(paths);
            effect = dropChoice == 1 ? DROPEFFECT_MOVE : dropChoice == 0 ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        });
    // RegisterDragDrop takes its own reference on success. The one held here is kept for
    // revokeDropTargets, or given back at once on failure.
    if (m_noteTarget && RegisterDragDrop(m_noteWnd->GetSafeHwnd(), m_noteTarget) != S_OK) {
        m_noteTarget->Release();
        m_noteTarget = nullptr;
    }
    m_treeWnd = std::make_unique<DdControlWnd>(m_tree->widget());
    m_listTarget = newFileDropTarget(
        [this](const std::vector<std::string>& paths, DWORD, DWORD& effect, POINTL) { fileListDropFiles(paths, effect); },
        nullptr, [this] { return !runtimeFolder.empty() && handOverExists(runtimeFolder); });
    // The window's own list items dropped on a tree folder move there.
    m_treeTarget = newFileDropTarget(
        [this](const std::vector<std::string>&, DWORD, DWORD& effect, POINTL pt) {
            // The drop only records the node and reports no effect to OLE. The move itself runs in
            // startListDrag after DoDragDrop has returned, so that no server work or message box
            // happens inside the OLE callback.
            effect = DROPEFFECT_NONE;
            if (!m_dragging)
                return;
            m_dragFlags.ownDrop = true;
            fm::Node* over = m_tree->hitTest(pt.x, pt.y);
            // A node with image 0 is not a destination; otherwise dirTreeDragOver decides. If
            // neither lets the node through, m_pendingTreeDrop stays null and nothing moves.
            if (over && over->image != 0 && dirTreeDragOver(true))
                m_pendingTreeDrop = over;
        },
        nullptr, [this] { return m_dragging; });
    if (m_listTarget && RegisterDragDrop(m_listWnd->GetSafeHwnd(), m_listTarget) != S_OK) {
        m_listTarget->Release();
        m_listTarget = nullptr;
    }
    if (m_treeTarget && RegisterDragDrop(m_treeWnd->GetSafeHwnd(), m_treeTarget) != S_OK) {
        m_treeTarget->Release();
        m_treeTarget = nullptr;
    }
    // The drop menu of files dropped on the list or the text box.
    fm::Form& f = *m_form;
    // The menu talks to its callers through dropChoice: 0 copy, 1 move, 3 mail copy, 4 mail move,
    // 9 cancel. Code that opens it presets 9, so closing it without a click counts as a cancel.
    fm::Menu& menu = f.addMenu("PopupMenuDD", "PopupMenuDD");
    menu.setVisible(false);
    const auto choice = [&](fm::Menu& parent, const char* name, const char* caption, int value) {
        fm::Menu& m = f.addMenu(name, caption, &parent);
        // The handler outlives this function, so it captures the value by copy and not the locals
        // that the enclosing lambda reaches by reference.
        m.on.click = [this, value](fm::Control&) { dropChoice = value; };
    };
    choice(menu, "Copy1", "コピー", 0);
    choice(menu, "Move1", "移動", 1);
    fm::Menu& mail = f.addMenu("MailRegist", "メール登録", &menu);
    choice(mail, "MailCopy1", "コピー", 3);
    choice(mail, "MailMove", "移動", 4);
    choice(menu, "Cancel1", "取消", 9);
}

// Needs the window wrappers still alive, because RevokeDragDrop works on their handles. Revoking
// drops OLE's reference and Release drops ours. The pointers become null, so a second call does
// nothing.
void MainWindow::revokeDropTargets()
{
    if (m_noteTarget) {
        RevokeDragDrop(m_noteWnd->GetSafeHwnd());
        m_noteTarget->Release();
        m_noteTarget = nullptr;
    }
    if (m_listTarget) {
        RevokeDragDrop(m_listWnd->GetSafeHwnd());
        m_listTarget->Release();
        m_listTarget = nullptr;
    }
    if (m_treeTarget) {
        RevokeDragDrop(m_treeWnd->GetSafeHwnd());
        m_treeTarget->Release();
        m_treeTarget = nullptr;
    }
}

// Gives 0 until registerDropTargets has created the wrapper; fileListWindow and treeWindow follow
// the same rule.
HWND MainWindow::noteWindow() const { return m_noteWnd ? m_noteWnd->GetSafeHwnd() : 0; }

// Loads one dropped .txt file into the article editor. The user picks copy or move first; then the
// file is checked, read and, for a move, deleted. A refusal at any check leaves both the editor
// text and the file's content as they were.
void MainWindow::noteFileDrop(const std::vector<std::string>& files)
{
    if (m_busy)
        return;
    // The editor takes local paths only, so a hand-over file is of no use here and is discarded
    // even when the drop is refused further down.
    if (!runtimeFolder.empty())
        removeHandOver(runtimeFolder);
    std::error_code ec;
    if (files.empty() || !fs::exists(files.front(), ec))
        return;
    m_form->get<fm::Menu>("MailRegist").setEnabled(false);
    // Preset to cancel before the menu opens. The choice is read only after the pump, which gives
    // a pending click the chance to reach its handler.
    dropChoice = 9;
    m_form->popupMenu(m_form->get<fm::Menu>("PopupMenuDD"));
    pump(255);
    // The mail entries are disabled for the editor; should 3 or 4 be set all the same, it ends
    // here like a cancel.
    if (dropChoice != 0 && dropChoice != 1)
        return;
    if (files.size() > 1) {
        kv::ui::messageBox("２つ以上のファイルは登録できません。", "エラー", MB_OK | MB_ICONERROR);
        return;
    }
    const fs::path file = files.front();
    if (!kv::text::equalsNoCase(file.extension().string(), ".txt")) {
        kv::ui::messageBox("テキストファイルではありません。", "エラー", MB_OK | MB_ICONERROR);
        return;
    }
    const std::string name = file.filename().string();
    const auto perms = fs::status(file, ec).permissions();
    // A read-only file would fail the read-and-write probe on every round, so it gets the owner's
    // write bit and skips the probe. If its status can't be read, the probe decides.
    if (!ec && (perms & fs::perms::owner_write) == fs::perms::none) {
        fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
    } else {
        // A file another program holds is not taken: on this system "held" means it cannot be
        // opened for reading and writing.
        for (;;) {
            // The probe stream lives only as long as the if statement, so it is closed again
            // before the file is read below.
            if (std::fstream probe(file, std::ios::in | std::ios::out | std::ios::binary); probe.is_open())
                break;
            const bool yes = kv::ui::messageBox("'" + name + "'" +
                                                    "は使用中の可能性があります。\n使用中の場合はファイルを閉じてください。処理を続行しますか？",
                                                "警告", MB_YESNO | MB_ICONWARNING) == IDYES;
            // "Yes" tries the open again, so the loop ends when the file opens, the user says no,
            // or the FTP connection is gone.
            if (!yes || !m_ftp.Connected())
                return;
        }
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The editor shows text: a file in the system's code page is read as such.
    if (!kv::text::isValidUtf8(bytes))
        bytes = kv::text::fromCp932(bytes).value_or(bytes);
    m_note->setText(joinLinesCrLf(bytes));
    // The file is deleted only after its text is in the editor. fs::remove also returns false,
    // without an error code, when the file has already gone, and that is reported too.
    if (dropChoice == 1 && !fs::remove(file, ec))
        DeleteErrCom(file);
}

HWND MainWindow::fileListWindow() const { return m_listWnd ? m_listWnd->GetSafeHwnd() : 0; }
HWND MainWindow::treeWindow() const { return m_treeWnd ? m_treeWnd->GetSafeHwnd() : 0; }

// Fetches the dragged items into the work folder once the drop is committed.
bool MainWindow::renderDrag(const HandOver& h)
{
    // From here every way out of the loop is a break, never a return, so that the tail can restore
    // the cancel callback, close the progress window and end the busy state.
    beginBusy();
    const int count = int(h.items.size());
    int mode = kSeveralItems;
    if (count == 1) {
        const HandOverItem& it = h.items.front();
        // The size is the list's text. atoll stops at the letters, so "1500KB" gives 1500 and the
        // large-file window, while "999KB" or a text without the KB ending gives no window.
        mode = it.kind == 'D' ? kSmallItem
               : it.size.ends_with("KB") && std::atoll(it.size.c_str()) > 999 ? kLargeFile
                                                                                : kNoWindow;
    }
    progressBegin(kDownload, mode, 10);
    if (mode == kSeveralItems)
        progressStep(0, count);
    // m_ftp is the window's main connection, so its cancel callback is only borrowed for the fetch
    // and put back afterwards.
    auto previousCancel = m_ftp.cancelled;
    m_ftp.cancelled = [this] { return cancelFlag; };
    bool ok = true;
    int done = 0;
    for (const HandOverItem& it : h.items) {
        if (cancelFlag)
            break;
        const std::string name = it.name();
        // The reader refuses such names too; a drag never writes outside the work folder.
        if (isUnsafeLocalName(name)) {
            ok = false;
            break;
        }
        const fs::path local = workFolder / name;
        if (it.kind == 'D') {
            std::error_code ec;
            // symlink_status looks at the link itself, so a dangling link counts as present too.
            // Leftovers of an earlier drag are cleared first; otherwise old files would mix with
            // the fetched tree.
            if (fs::exists(fs::symlink_status(local, ec)) && !DeleteLocalFold(local)) {
                ok = false;
                break;
            }
            fs::create_directory(local, ec);
            progressSet(40);
            const int t = downloadTree(it.remotePath, local);
            progressSet(60);
            if (t != 0 && !cancelFlag) {
                ok = false;
                break;
            }
        } else {
            std::error_code ec;
            // An earlier file of that name is removed first. Having none is normal, so the result
            // is not checked.
            fs::remove(local, ec);
            if (!downloadInto(it.remotePath, local, name)) {
                ok = false;
                break;
            }
        }
        ++done;
        progressSet(100);
        progressStep(done, count);
        if (onItemDone)
            onItemDone(done);
    }
    m_ftp.cancelled = previousCancel;
    pump(40);
    progressEnd();
    endBusy();
    cancelFlag = false;
    m_dragFlags.dropCommitted = false;
    // startListDrag reads this after the drag: when it is set, the files were fetched here for the
    // drop target, and a move effect does not trigger a refresh of the list.
    m_dragFlags.renderedElsewhere = ok;
    // A cancel seen at the top of the loop leaves ok true, so the count is needed as well: 2 of 3
    // items done returns false.
    return ok && done == count;
}

// Takes one snapshot of the selection and uses it for the promised local paths, the hand-over file
// and the later fetch, so the three agree even if the selection changes during the drag. Returns
// the effect of the drop, or DROPEFFECT_NONE if nothing was dragged or dropped.
DWORD MainWindow::startListDrag()
{
    m_dragFlags = {};
    if (m_busy || workFolder.empty() || runtimeFolder.empty())
        return DROPEFFECT_NONE;
    const HandOver h = dragHandOver();
    if (h.items.empty())
        return DROPEFFECT_NONE;
    std::vector<std::string> paths;
    // These files need not exist yet. The paths name the places where renderDrag puts the items,
    // so both sides must build them as workFolder plus the item's name.
    for (const HandOverItem& it : h.items)
        paths.push_back((workFolder / it.name()).string());
    if (!writeHandOver(runtimeFolder, h))
        return DROPEFFECT_NONE;
    // The callback holds its own copy of the hand-over, so it does not depend on this function's
    // local still being there.
    IDataObject* data = newFileDataObject(paths, m_dragFlags, [this, h] { return renderDrag(h); });
    IDropSource* source = newFileDropSource(m_dragFlags, !m_full);
    DWORD effect = DROPEFFECT_NONE;
    // Preset to cancel: if the data object or the drop source could not be made, DoDragDrop is
    // skipped and the code below sees a drag without a drop.
    HRESULT hr = DRAGDROP_S_CANCEL;
    // DoDragDrop does not return until the drag ends, and the window's own drop targets are called
    // meanwhile. The flag makes the list ignore the drop and the tree accept it, so it must be set
    // for exactly this span.
    m_dragging = true;
    m_pendingTreeDrop = nullptr;
    if (data && source)
        hr = DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
    m_dragging = false;
    if (source)
        source->Release();
    if (data)
        data->Release();
    // The hand-over file exists only during the drag, whoever took the drop.
    removeHandOver(runtimeFolder);
    if (fm::Node* target = m_pendingTreeDrop) {
        // Cleared before the move starts, so the node pointer is not kept past its use. The tree
        // target reported no effect to OLE, which is why the move is returned explicitly.
        m_pendingTreeDrop = nullptr;
        dirTreeDragDrop(target, true);
        return DROPEFFECT_MOVE;
    }
    if (hr != DRAGDROP_S_DROP)
        return DROPEFFECT_NONE;
    // Another client window moved the items away.
    if (effect == DROPEFFECT_MOVE && !m_dragFlags.renderedElsewhere && !m_dragFlags.ownDrop)
        refreshBtnClick();
    return effect;
}

// Handles two kinds of drop. If a hand-over file exists, the items it names are fetched from their
// server through m_ftpB and the given paths are ignored; otherwise the paths are uploaded as local
// files and folders. Both ways go through UploadLocalItem and finish in endSteps.
void MainWindow::fileListDropFiles(const std::vector<std::string>& paths, DWORD& effect)
{
    // Nothing is reported to the source unless a choice is made.
    effect = DROPEFFECT_NONE;
    // A drag that started in this window is not a drop for its own list.
    if (m_dragging)
        return;
    // Looked up once. The early exits for a lost connection and a busy window delete the file, so
    // that a later drop of local files is not mistaken for remote items.
    const bool handOver = !runtimeFolder.empty() && handOverExists(runtimeFolder);
    if (!m_ftp.Connected()) {
        if (handOver)
            removeHandOver(runtimeFolder);
        kv::ui::messageBox("接続されていません。", "エラー", MB_OK | MB_ICONERROR);
        return;
    }
    if (m_busy) {
        if (handOver)
            removeHandOver(runtimeFolder);
        return;
    }
    // Mail registration is offered only on a tavrin site and only if each path ends in .txt or
    // .eml: "a.TXT" with "b.eml" passes, "a.txt" with "b.jpg" does not.
    bool mail = m_site.tavrin && !paths.empty();
    for (const auto& p : paths) {
        const std::string lower = ddLower(p);
        mail = mail && (lower.ends_with(".txt") || lower.ends_with(".eml"));
    }
    std::optional<HandOver> source;
    if (handOver) {
        mail = false;
        source = readHandOver(runtimeFolder);
        if (!source) {
            errorName = "MSG_ERR_DD";
            errorCode = "0001";
            kv::ui::messageBox(kDdFailed, "エラー", MB_OK | MB_ICONERROR);
            return;
        }
        removeHandOver(runtimeFolder);
        // The items were dropped on the folder they came from, so there is nothing to do. The
        // address is compared without case, the folder exactly.
        if (source->currentFolder == m_currentFolder && kv::text::equalsNoCase(source->address, m_cur->address))
            return;
    } else if (paths.empty()) {
        return;
    }
    m_form->get<fm::Menu>("MailRegist").setEnabled(mail);
    dropChoice = 9;
    m_form->popupMenu(m_form->get<fm::Menu>("PopupMenuDD"));
    pump(255);
    // Mail copy and mail move report the same effects as plain copy and move; dropChoice itself
    // still holds the difference.
    if (dropChoice == 0 || dropChoice == 3)
        effect = DROPEFFECT_COPY;
    else if (dropChoice == 1 || dropChoice == 4)
        effect = DROPEFFECT_MOVE;
    else
        return;
    const bool move = effect == DROPEFFECT_MOVE;

    progressMode = 0;
    cancelFlag = false;
    overwriteAll = false;
    mergeMark = false;
    // After this call each return has to go through endSteps, which ends the busy state.
    beginBusy();
    bool transferred = false, goHere = false, goSource = false;
    // Request lines for the source site, appended in its top folder over the second connection.
    const auto sendToSource = [&](const std::string& name, const std::vector<std::string>& lines) {
        // Writes the lines to a file in the work folder, appends it to the file of the same name
        // on the source server and deletes the local one. It reads source and uses m_ftpB, so it
        // may run only for a hand-over drop while that connection is open.
        const fs::path local = workFolder / name;
        {
            // The inner block closes the stream, so the lines are on disk before the upload reads
            // the file.
            std::ofstream out(local, std::ios::binary | std::ios::trunc);
            for (const auto& line : lines)
                out << kv::text::toCp932(line).value_or(line) << "\r\n";
        }
        const std::string& initial = source->initialFolder;
        // The search starts at 1 to pass over the leading slash: "/web/docs" gives "/web" and the
        // file goes to "/web/$IndexDel.txt". For "/" the top becomes empty, which avoids a double
        // slash.
        const auto slash = initial.find('/', 1);
        const std::string top = slash == std::string::npos ? initial : initial.substr(0, slash);
        m_ftpB.Mode('A');
        m_ftpB.UploadAppend(local.string(), (top == "/" ? std::string() : top) + "/" + name);
        std::error_code ec;
        fs::remove(local, ec);
    };
    // The common end of the drop. Order matters: the requests need both connections, so they go
    // out before m_ftpB is disconnected, and cancelFlag is cleared last because the steps above
    // test it.
    const auto endSteps = [&] {
        quitStar();
        if (m_ftp.Connected() && m_ftpB.Connected() && !cancelFlag) {
            if (goHere) {
                pump(200);
                infoBox3 = {" "};
                sendIndexRequest("$Indexgo.txt");
            }
            if (goSource && source) {
                pump(200);
                sendToSource("$Indexgo.txt", {" "});
            }
        }
        if (m_ftpB.Connected())
            m_ftpB.Disconnect();
        progressEnd();
        progressMode = 0;
        if (m_ftp.Connected()) {
            // The list is read again only if at least one item arrived; a drop refused early
            // leaves it alone.
            if (transferred) {
                refreshBtnClick();
                kv::ui::messageBeep(0xFFFFFFFF);
            }
            endBusy();
            updateItemCommands();
        } else {
            endBusy();
        }
        cancelFlag = false;
    };
    if (m_site.tavrin && (m_currentFolder == "/" || m_currentFolder == m_startFolder)) {
        kv::ui::messageBox("このフォルダには移動処理またはコピー処理は行えません。", "情報", MB_OK | MB_ICONINFORMATION);
        endSteps();
        return;
    }
    m_ftp.ChangeDir(m_currentFolder);
    if (!listFolder(kNamesOnly)) {
        errorName = "MSG_ERR_MOVF";
        errorCode = "0011";
        kv::ui::messageBox("移動処理は失敗しました。処理を中止します。", "エラー", MB_OK | MB_ICONERROR);
        endSteps();
        return;
    }
    // A copy taken before the first upload, so UploadLocalItem gets the same listing for each
    // item, whatever happens to m_rawNames in between.
    const std::vector<std::string> snapshot = m_rawNames;
    // These collect request lines while items are processed. Lines left from an earlier drop would
    // be sent again, because a non-empty box is what triggers the request.
    infoBox.clear();
    infoBox2.clear();
    if (!connectStar()) {
        endSteps();
        return;
    }

    if (!source) {
        // Local files and folders.
        const int count = int(paths.size());
        int mode = kSeveralItems;
        if (count == 1) {
            std::error_code ec;
            // For one file the limit is in bytes: 1,024,000 gets the large-file window, 1,023,999
            // none. file_size returns a huge value on failure, hence the test of ec after it.
            if (fs::is_directory(paths.front(), ec))
                mode = kSmallItem;
            else
                mode = fs::file_size(paths.front(), ec) > 1023999 && !ec ? kLargeFile : kNoWindow;
        }
        progressBegin(move ? kMove : kCopy, mode);
        if (mode == kSeveralItems)
            progressStep(0, count);
        int done = 0;
        for (const auto& p : paths) {
            // The last argument is 2 for a move and 1 for a copy. Result 1 skips the item, -1
            // stops but still sends the collected index request, -2 ends at once without it, and 2
            // also asks for the $Indexgo.txt request.
            const int r = UploadLocalItem(p, count, snapshot, move ? 2 : 1);
            if (r == 1)
                continue;
            if (r == -1)
                break;
            if (r == -2) {
                endSteps();
                return;
            }
            goHere = goHere || r == 2;
            transferred = true;
            ++done;
            progressSet(100);
            progressStep(done, count);
            if (onItemDone)
                onItemDone(done);
        }
        if (!infoBox.empty())
            sendIndexRequest("$IndexAdd.txt");
        endSteps();
        return;
    }

    // Items of another client window: fetched over the second connection, sent over our own.
    const HandOver& h = *source;
    const int count = int(h.items.size());
    int mode = kSeveralItems;
    if (count == 1)
        mode = h.items.front().kind == 'D' ? kSmallItem
               : h.items.front().size.ends_with("KB") && std::atoll(h.items.front().size.c_str()) > 999 ? kLargeFile
                                                                                                        : kNoWindow;
    progressBegin(move ? kMove : kCopy, mode, 10);
    if (mode == kSeveralItems)
        progressStep(0, count);
    m_ftpB.Host = h.address;
    try {
        // stoi throws on an empty, non-numeric or too large text; the standard FTP port is used
        // then.
        m_ftpB.Port = std::stoi(h.port);
    } catch (...) {
        m_ftpB.Port = 21;
    }
    m_ftpB.UserID = h.user;
    // The password of the entry the hand-over names, from this user's own host list, and only
    // while that entry still names the same server and user.
    std::string password;
    for (const auto& line : readHostLines(m_home / "TavrinHost.csv")) {
        if (!kv::text::equalsNoCase(hostLineName(line), h.hostName))
            continue;
        const ConnectInput in = inputFromLine(line);
        // The first entry with the host's name decides, match or not. If its address, user or port
        // differs, the password stays empty and the login is tried without one.
        if (kv::text::equalsNoCase(in.address, h.address) && in.user == h.user && in.port == h.port)
            password = in.password;
        break;
    }
    m_ftpB.Password = password;
    // Must come after the port is set, since the policy is looked up by address and port.
    m_ftpB.Tls = kv::ftp::tlsPolicyFor(h.address, static_cast<std::uint16_t>(m_ftpB.Port));
    m_ftpB.TrustCertificate = kvraftp::certificatePrompt();
    // The second connection follows the first: in the clear only when the user let it be.
    m_ftpB.ClearAfterTls = m_ftp.ClearAfterTls;
    m_ftpB.pump = [] { fm::doEvents(); };
    m_ftpB.cancelled = [this] { return cancelFlag; };
    if (!m_ftpB.Connect()) {
        errorName = "MSG_ERR_DD";
        errorCode = "0002";
        kv::ui::messageBox(kDdFailed, "エラー", MB_OK | MB_ICONERROR);
        endSteps();
        return;
    }
    progressSet(20);
    // The user is not compared: two logins on the same address and port count as one server for
    // the folder checks below.
    const bool sameServer = kv::text::equalsNoCase(h.address, m_cur->address) && h.port == m_cur->port;
    // Reports a failed item and returns whether our own connection is still up: true means go on
    // with the next item, false means leave the loop.
    const auto ddFail = [&](const char* code) {
        errorName = "MSG_ERR_DD";
        errorCode = code;
        kv::ui::messageBox(kDdFailed, "エラー", MB_OK | MB_ICONERROR);
        return m_ftp.Connected();
    };
    // One context for walking the source server, used both to fetch a folder and, after a move, to
    // delete it there.
    WalkContext walkB;
    walkB.ftp = &m_ftpB;
    walkB.wait = [this](int ms) { pump(ms); };
    walkB.cancelled = [this] { return cancelFlag; };
    walkB.retryMs = removeRetryMs;
    TransferContext fetch;
    fetch.asciiPatterns = m_settings.asciiSend;
    int done = 0;
    for (const HandOverItem& it : h.items) {
        if (cancelFlag)
            break;
        const std::string name = it.name();
        // Names with a leading dot are sent only to a Unix server; elsewhere the item is skipped
        // and the rest goes on.
        if (name.starts_with(".") && !m_ftp.serverIsUnix()) {
            errorName = "MSG_ERR_UPNOFN";
            errorCode = "0004";
            kv::ui::messageBox("'" + name + "'はアップロードできないファイルです。", "エラー", MB_OK | MB_ICONERROR);
            continue;
        }
        if (it.kind == 'D') {
            if (sameServer) {
                if (it.remotePath == m_currentFolder) {
                    kv::ui::messageBox(name + "を移動できません。送り側と受け側のファイル名が同じです。", "エラー",
                                       MB_OK | MB_ICONERROR);
                    endSteps();
                    return;
                }
                // The added slash keeps the test to whole folder names: dragging "/web/a" into
                // "/web/a/b" is refused, into "/web/ab" it is not.
                if (m_currentFolder.starts_with(it.remotePath + "/")) {
                    kv::ui::messageBox(name + "を移動できません。受け側のフォルダは、送り側のサブフォルダです。", "エラー",
                                       MB_OK | MB_ICONERROR);
                    endSteps();
                    return;
                }
            }
            // A copy in the work folder, then up as a local folder with the upload's rules.
            const fs::path holder = workFolder / ("~dd" + std::to_string(done));
            std::error_code ec;
            if (fs::exists(fs::symlink_status(holder, ec)))
                DeleteLocalFold(holder);
            fs::create_directories(holder / name, ec);
            bool transferError = false;
            std::vector<std::string> acc{it.remotePath};
            m_ftpB.Mode('I');
            FoldHostToLocal(walkB, fetch, it.remotePath, holder / name, false, acc, transferError);
            // Tested before transferError, so a cancel ends quietly instead of showing the failure
            // box.
            if (cancelFlag) {
                DeleteLocalFold(holder);
                break;
            }
            if (transferError) {
                DeleteLocalFold(holder);
                if (!ddFail("0009"))
                    break;
                continue;
            }
            // Sent as a copy even for a move: what is uploaded is the temporary copy, which is
            // deleted here, while the real source is deleted on its server below.
            const int r = UploadLocalItem(holder / name, count, snapshot, 1);
            DeleteLocalFold(holder);
            if (r == 1)
                continue;
            if (r < 0)
                break;
            goHere = goHere || r == 2;
            transferred = true;
            if (move) {
                // The source goes only once its copy has arrived.
                bool deleteError = false, removeError = false;
                std::vector<std::string> folders{it.remotePath};
                // Files go first and folders after them, since an FTP server commonly refuses to
                // remove a folder that is not empty. The list starts with the dragged folder
                // itself.
                DelFoldInFile(walkB, {it.remotePath}, folders, deleteError);
                HostRemoveDir(walkB, folders, "/", removeError);
                if ((deleteError || removeError) && !ddFail("0009"))
                    break;
                // Only a tavrin source is told about the removal. Names starting with "!" or
                // containing ".files" are listed for $IndexDel.txt with a closing slash, as in
                // "/web/page.files/"; other folders lead to one $Indexgo.txt request at the end.
                if (h.tavrin && !deleteError && !removeError) {
                    if (name.starts_with("!") || name.find(".files") != std::string::npos)
                        infoBox2.push_back(it.remotePath + "/");
                    else
                        goSource = true;
                }
            }
        } else {
            const fs::path local = workFolder / name;
            std::error_code ec;
            fs::remove(local, ec);
            // The mode is set for each file, because a file before it may have needed the other
            // one.
            m_ftpB.Mode(isAsciiName(name, m_settings.asciiSend) ? 'A' : 'I');
            // Both the call and the server's last reply must be good. Otherwise the partial file
            // is removed and not uploaded.
            if (!m_ftpB.Download(it.remotePath, local.string()) || !m_ftpB.LastSucceeded()) {
                fs::remove(local, ec);
                if (cancelFlag)
                    break;
                if (!ddFail("0006"))
                    break;
                continue;
            }
            const int r = UploadLocalItem(local, count, snapshot, 1);
            fs::remove(local, ec);
            if (r == 1)
                continue;
            if (r < 0)
                break;
            transferred = true;
            if (move) {
                if (!m_ftpB.Delete(it.remotePath) || !m_ftpB.LastSucceeded()) {
                    errorName = "MSG_ERR_MOVNO2";
                    errorCode = "0003";
                    kv::ui::messageBox("移動元のファイル'" + name + "'がライトプロテクトされているか使用中であるため移動できません。",
                                       "エラー", MB_OK | MB_ICONERROR);
                    // Without our own connection the copy just sent cannot be taken back, so the
                    // loop ends here.
                    if (!m_ftp.Connected())
                        break;
                    // Never two copies: the one just sent goes again.
                    m_ftp.Delete(childPath(m_site.tavrin ? siteName(name) : name));
                    if (!infoBox.empty())
                        infoBox.pop_back();
                    continue;
                }
                if (h.tavrin)
                    infoBox2.push_back(it.remotePath);
            }
        }
        // Reached only by items that went through. Skipped ones are not counted, so a drop of
        // three with one skipped ends at 2 of 3.
        ++done;
        progressSet(100);
        progressStep(done, count);
        if (onItemDone)
            onItemDone(done);
    }
    if (!infoBox.empty())
        sendIndexRequest("$IndexAdd.txt");
    // infoBox2 is filled only by a move from a tavrin source. It must be sent before endSteps,
    // which closes the second connection.
    if (!infoBox2.empty() && m_ftpB.Connected())
        sendToSource("$IndexDel.txt", infoBox2);
    endSteps();
}

} // namespace qvftp
