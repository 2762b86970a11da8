// Moves inside the main window by dragging: list items (files, documents, board folders,
// folders) or a tree folder dropped onto a folder node of the tree. The server has no move across
// folders, so a file goes down into the work folder, up into the target and is then deleted at
// its source; a folder goes through the folder move. A managed site hears of every move through
// its add and delete request lines.
#include "ftp/client/mainwindow.h"

#include "ftp/client/folderops.h"
#include "ftp/client/starftp.h"
#include "ftp/client/transferwindows.h"
#include "platform/text/text.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <cstdlib>
#include <memory>
#include "platform/ui/forms/controls.h"

namespace fm = kv::ui::forms;
namespace fs = std::filesystem;

namespace qvftp {

namespace {

// Compared literally with sub-item 2 of a list item, so it has to match the type text put there
// character for character.
constexpr const char* kTdFolderType = "ﾌｧｲﾙ ﾌｫﾙﾀﾞ";
// This text and the next begin in mid-sentence; the caller puts the item's name in front.
constexpr const char* kTdSame = "を移動できません。送り側と受け側のファイル名が同じです。";
constexpr const char* kTdSub = "を移動できません。受け側のフォルダは、送り側のサブフォルダです。";
constexpr const char* kTdFailed = "移動処理は失敗しました。処理を中止します。";

enum TdKind { kTdFile, kTdDocument, kTdFolder, kTdBoard };

// Sorts an item by its type text, then by its server name. A "mof File" is a document if the name
// contains ".htm", otherwise a board. The kind decides how dirTreeDragDrop moves the item.
TdKind tdKindOf(const fm::ListItem& item)
{
    const std::string type = item.subItem(2);
    if (type == kTdFolderType)
        return kTdFolder;
    if (type == "mof File")
        return item.subItem(4).find(".htm") != std::string::npos ? kTdDocument : kTdBoard;
    return kTdFile;
}

std::string tdStem(const std::string& name)
{
    // As in a rename, a leading dot starts no extension: "memo.htm" gives "memo", ".htm" stays
    // whole.
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string tdJoin(const std::string& folder, const std::string& name)
{
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

// A managed site's file names compare without their "$!" marker: "memo$!12.htm" is "memo.htm".
std::string tdReduced(const std::string& name, bool tavrin)
{
    if (!tavrin)
        return name;
    const auto marker = name.find("$!");
    if (marker == std::string::npos)
        return name;
    // Only a dot behind the marker starts an extension that is kept. "a.b$!12" has its dot before
    // the marker, so it becomes "a.b".
    const auto dot = name.rfind('.');
    return name.substr(0, marker) + (dot != std::string::npos && dot > marker ? name.substr(dot) : std::string());
}

// Counts the node itself, so a host has depth 1, a folder directly below it 2, and a null node 0.
int tdDepth(const fm::Node* n)
{
    int d = 0;
    for (; n; n = n->parent())
        ++d;
    return d;
}

void tdError(const std::string& text, const std::string& caption = "エラー")
{
    // The caption picks the icon: the default one gets the error icon, any other the information
    // icon.
    kv::ui::messageBox(text, caption, MB_OK | (caption == "エラー" ? MB_ICONERROR : MB_ICONINFORMATION));
}

} // namespace

void MainWindow::wireTreeDrag()
{
    // A drag starts once the pressed pointer has moved a few pixels from where it went down, so
    // that a click never drops.
    struct Press {
        // Where the button went down, in fromScale units, and whether that press can still turn
        // into a drag.
        int x = 0, y = 0;
        bool down = false;
    };
    // The handlers live on after this method returns, so the state is shared by pointer. Tree and
    // list use the same one.
    auto press = std::make_shared<Press>();
    for (fm::Control* c : {static_cast<fm::Control*>(m_tree), static_cast<fm::Control*>(m_list)}) {
        c->on.mouseDown = [this, press](fm::Control& self, int button, int, int x, int y) {
            *press = {self.fromScale(x), self.fromScale(y, true), button == 1};
            // The right button opens the menu at once; it never sets `down`, so it cannot begin a
            // drag.
            if (button == 2)
                contextMenuFor(&self == m_tree);
        };
        c->on.mouseUp = [press](fm::Control&, int, int, int, int) { press->down = false; };
        c->on.mouseMove = [this, press](fm::Control& self, int button, int, int x, int y) {
            // Nothing starts without a press, while the window is busy, or while the form already
            // has a drag going.
            if (!press->down || button != 1 || m_busy || self.form().dragSource())
                return;
            // Horizontal and vertical travel are added: 3 and 1 make 4 and are still a click, 3
            // and 2 make 5 and start the drag.
            if (std::abs(self.fromScale(x) - press->x) + std::abs(self.fromScale(y, true) - press->y) < 5)
                return;
            // Cleared before the drag begins, so further mouse moves of the same press cannot
            // start a second one.
            press->down = false;
            // The list's items leave through the OLE drag (other windows, the desktop, this
            // tree); a tree folder through the window's own drag.
            if (&self == m_list) {
                if (m_list->selectedItem())
                    startListDrag();
                return;
            }
            self.drag(fm::kDragBegin);
        };
    }
    m_tree->on.dragOver = [this](fm::Control&, fm::Control& source, int x, int y, int state) {
        fm::Node* over = m_tree->hitTest(m_tree->fromScale(x), m_tree->fromScale(y, true));
        // Image 0 marks a host node, which takes no drop. The highlight follows this test and is
        // cleared when the pointer leaves or the node is not acceptable.
        const bool accept = state != fm::kDragLeave && over && over->image != 0 && dirTreeDragOver(&source == m_list);
        m_tree->setDropHighlight(accept ? over : nullptr);
    };
    // The conditions are tested again at the drop, as nothing carries over from dragOver but the
    // highlight. Sources other than the list and the tree are ignored.
    m_tree->on.dragDrop = [this](fm::Control&, fm::Control& source, int x, int y) {
        m_tree->setDropHighlight(nullptr);
        const bool fromList = &source == m_list;
        if (!fromList && &source != m_tree)
            return;
        if (!dirTreeDragOver(fromList))
            return;
        fm::Node* over = m_tree->hitTest(m_tree->fromScale(x), m_tree->fromScale(y, true));
        if (over && over->image != 0)
            dirTreeDragDrop(over, fromList);
    };
}

void MainWindow::contextMenuFor(bool tree)
{
    if (m_busy)
        return;
    fm::Menu& files = m_form->get<fm::Menu>("FilePopup");
    if (!tree) {
        // The item commands are brought up to date before the menu opens, because the same menu
        // serves list items and tree folders.
        updateItemCommands();
        m_form->popupMenu(files);
        return;
    }
    // The tree: a folder node has the list's pop-up, a host node (or none) the host pop-up.
    const fm::Node* n = m_tree->selectedItem();
    fm::Menu& hosts = m_form->get<fm::Menu>("PopupConnectInf");
    // Changing or deleting a connection needs a node to act on, so both entries are grey when no
    // node is selected.
    m_form->get<fm::Menu>("ConnectChgPop").setEnabled(n != nullptr);
    m_form->get<fm::Menu>("ConnectDelPop").setEnabled(n != nullptr);
    if (n && n->image != 0) {
        updateItemCommands();
        m_form->popupMenu(files);
        return;
    }
    if (n)
        m_dialogHost = n->text;
    m_form->popupMenu(hosts);
}

bool MainWindow::dirTreeDragOver(bool fromList) const
{
    // Whatever the source, nothing is taken while another form of the program is the active one.
    if (const fm::Form* active = fm::Form::activeForm(); active && active != &*m_form)
        return false;
    // From the tree only a folder node may be dragged, and on a Tavrin site none at all.
    if (!fromList) {
        const fm::Node* n = m_tree->selectedItem();
        return !m_site.tavrin && n && n->image != 0;
    }
    // One plain folder among the selected items blocks the whole drag on a Tavrin site; documents
    // and boards may go.
    if (m_site.tavrin)
        for (int i = 1; i <= m_list->count(); ++i)
            if (m_list->item(i)->selected() && m_list->item(i)->subItem(2) == kTdFolderType)
                return false;
    return true;
}

// Carries out a drop in stages: refuse impossible targets, enter and list the target, open the
// transfer session, move the items one by one, then send the index lines and refresh the views.
// Once beginBusy has run, every way out has to pass endBusy.
void MainWindow::dirTreeDragDrop(fm::Node* target, bool fromList)
{
    // Both flags outlive a drop, so a cancel or a merge answer from an earlier one has to be
    // cleared before anything reads them.
    cancelFlag = false;
    mergeMark = false;
    if (!target || m_busy)
        return;
    // These pointers stay good only while the list keeps its rows, so the list is not cleared
    // until the loop over them is finished.
    std::vector<fm::ListItem*> items;
    if (fromList)
        for (int i = 1; i <= m_list->count(); ++i)
            if (m_list->item(i)->selected())
                items.push_back(m_list->item(i));
    fm::Node* selected = m_tree->selectedItem();
    if (!selected || (!fromList && selected->image == 0) || (fromList && items.empty()))
        return;
    const std::string targetPath = nodePath(target);

    // Refusals.
    if (targetPath == m_currentFolder) {
        // With a list drag the message names the first item, with a tree drag the dragged folder.
        tdError((items.empty() ? selected->text : items.front()->text) + kTdSame);
        return;
    }
    // The target is already the folder's parent, so the move would change nothing.
    if (!fromList && selected->parent() == target) {
        tdError(selected->text + kTdSame);
        return;
    }
    // Catches a listed folder dropped on its own node in the tree, where the target is a child of
    // the selected node and bears the first item's name.
    if (fromList && target->parent() == selected && items.front()->text == target->text) {
        tdError(target->text + kTdSame);
        return;
    }
    if (m_site.tavrin && (targetPath == "/" || targetPath == m_startFolder)) {
        tdError("このフォルダには移動処理またはコピー処理は行えません。", "情報");
        return;
    }
    // Into its own sub-folder: the drop target lies below the dragged folder.
    if (!fromList) {
        // The climb starts at the target's parent; meeting the dragged node on the way to the host
        // means the target lies inside it.
        for (const fm::Node* n = target->parent(); n; n = n->parent())
            if (n == selected) {
                tdError(selected->text + kTdSub);
                return;
            }
    } else {
        // The dragged items are children of the selected node: the target's ancestor one level
        // below it names the folder the target lies in.
        const int below = tdDepth(selected) + 1;
        // With "/docs" selected its depth is 2 and `below` is 3. A target "/docs/a/b/c" starts at
        // "b", depth 4, and climbs once to "a". If "a" is among the dragged items, the move would
        // put it inside itself. Plain files are passed over, since nothing can lie below them.
        const fm::Node* n = target->parent();
        while (n && tdDepth(n) > below)
            n = n->parent();
        if (n && n != target && n->parent() == selected)
            for (const fm::ListItem* it : items)
                if (tdKindOf(*it) != kTdFile && kv::text::equalsNoCase(it->subItem(4), n->text)) {
                    tdError(it->subItem(4) + kTdSub);
                    return;
                }
    }

    // Entering the target proves it can be reached before anything is moved. This refusal comes
    // ahead of beginBusy, so it needs no endBusy.
    if (!m_ftp.ChangeDir(targetPath) || !m_ftp.LastSucceeded()) {
        errorName = "MSG_ERR_MOVF";
        errorCode = "0001";
        tdError(kTdFailed);
        m_ftp.ChangeDir(m_currentFolder);
        return;
    }
    beginBusy();
    // The target's names are read once and serve the clash checks of all items; names that arrive
    // during this drop are not added.
    std::vector<std::string> entries;
    listNames(m_ftp, targetPath, entries);
    m_ftp.ChangeDir(m_currentFolder);
    // infoBox collects the lines for added paths, infoBox2 those for deleted ones. Both are sent
    // at the end, so leftovers from an earlier request must go first.
    infoBox.clear();
    infoBox2.clear();
    bool moved = false, folderMoved = false, yesToAll = false;
    const bool tavrin = m_site.tavrin;

    const auto fail = [&](const char* name, const char* code, const std::string& text) {
        errorName = name;
        errorCode = code;
        tdError(text);
    };
    // Gives the folder move its FTP session, a wait that goes through pump, and a view of
    // cancelFlag, which can change while the move runs.
    WalkContext walk;
    walk.ftp = &m_ftp;
    walk.wait = [this](int ms) { pump(ms); };
    walk.cancelled = [this] { return cancelFlag; };
    walk.retryMs = removeRetryMs;
    TransferContext transfer;
    transfer.asciiPatterns = m_settings.asciiSend;
    transfer.upload = [this](const fs::path& file, const std::string& remote) { return StarUpload(file, remote, 2, true); };
    const fs::path keep = keepFolder.empty() ? m_home / "kept" : keepFolder;
    // The folder move with the tree following it; false when it failed (already reported).
    const auto moveFolder = [&](const std::string& sourceParent, const std::string& name, const char* code) {
        // Source and target name are the same: a move changes only the parent. mergeMark is read
        // at call time, so an answer given for an earlier folder still counts here.
        MoveRequest r;
        r.sourceParent = sourceParent;
        r.sourceName = r.targetName = name;
        r.targetParent = targetPath;
        r.merge = mergeMark;
        r.parkFolder = m_siteRoot;
        const MoveResult result = DirectoryMove(walk, transfer, r, workFolder, keep);
        // The session goes back to the folder on show whether the move worked or not.
        m_ftp.ChangeDir(m_currentFolder);
        if (result.code != 0) {
            errorName = "MSG_ERR_MOVF";
            errorCode = code;
            std::string text = kTdFailed;
            // When the move failed but a copy of the source was kept, the user is told where to
            // find it.
            if (!result.keptCopy.empty())
                text += "\n移動元のフォルダは次の場所に残っています: " + result.keptCopy.string();
            tdError(text);
            return false;
        }
        // A cancelled move counts as no failure and returns true, but leaves the tree alone.
        // Tavrin folders and names starting with "!" bring no change to the tree either.
        if (!result.cancelled && !tavrin && !name.starts_with("!")) {
            // List items are children of the selected node, while a folder dragged in the tree is
            // the selected node itself, so its siblings are searched.
            fm::Node* under = fromList ? selected : selected->parent();
            for (fm::Node* n = under ? under->child() : nullptr; n; n = n->next())
                if (n->text == name) {
                    // The selection moves to the target before the node is removed. The end of the
                    // drop reads the new current folder from the selected node.
                    if (n == m_tree->selectedItem())
                        m_tree->setSelectedItem(target);
                    m_tree->remove(n);
                    break;
                }
            // After a merge the target may already have a child of this name, which must not
            // appear twice.
            if (!childNamed(target, name))
                m_tree->add(target, fm::kTvwChild, {}, name, 1);
        }
        return true;
    };
    // Moves one file: 0 done, 1 skipped after a refused source delete, -1 end the drop.
    const auto moveFile = [&](const std::string& server, const std::string& raw, const char* downCode,
                              const char* upCode, const char* sourceCode, bool endOnSource) -> int {
        // `raw` names the file at the source, `server` the work file and the copy at the target. A
        // leftover work file of the same name is removed before the download.
        const fs::path work = workFolder / server;
        std::error_code ec;
        fs::remove(work, ec);
        // A failed download is reported only if the user did not cancel; the drop ends in both
        // cases.
        if (!downloadInto(tdJoin(m_currentFolder, raw), work, server)) {
            if (!cancelFlag)
                fail("MSG_ERR_MOVF", downCode, kTdFailed);
            return -1;
        }
        const std::string remote = tdJoin(targetPath, server);
        // The flag is raised for this one upload and lowered at once, whatever the result.
        m_uploadSecondPass = true;
        const int up = StarUpload(work, remote, 2, true);
        m_uploadSecondPass = false;
        // Both negative results end the drop, but -2 does so without a message, while -1 is
        // reported under the caller's upload code.
        if (up == -2) {
            fs::remove(work, ec);
            return -1;
        }
        if (up == -1) {
            fail("MSG_ERR_MOVF", upCode, kTdFailed);
            fs::remove(work, ec);
            return -1;
        }
        // The source is deleted only after the upload has succeeded, so a failure before this
        // point leaves the original where it was.
        if (!m_ftp.Delete(tdJoin(m_currentFolder, raw)) || !m_ftp.LastSucceeded()) {
            fail("MSG_ERR_MOVNO2", sourceCode,
                 "移動元のファイル'" + server + "'がライトプロテクトされているか使用中であるため移動できません。");
            // Never two copies: the one just made at the target goes again.
            if (m_ftp.Connected())
                m_ftp.Delete(remote);
            fs::remove(work, ec);
            // A plain file that cannot be deleted is skipped and the drop goes on; a document ends
            // it, because its companion folder must not move without the page.
            return endOnSource ? -1 : 1;
        }
        fs::remove(work, ec);
        return 0;
    };
    // The overwrite dialog: 0 go on, 1 skip, -1 end.
    const auto overwrite = [&](const std::string& question) {
        const int a = runOverwriteDialog(question);
        // The connection is checked after the answer, since it can be lost while the dialog stands
        // open. A lost one ends the drop like Cancel does.
        if (a == IDCANCEL || !checkConnection())
            return -1;
        if (a == IDNO)
            return 1;
        // From here on the file, document and board checks ask no more questions during this drop.
        if (a == kOverwriteAll)
            yesToAll = true;
        return 0;
    };

    // The transfer session is separate from m_ftp. If it cannot be opened, only the busy state has
    // to be undone; nothing has been moved yet.
    if (!connectStar()) {
        endBusy();
        return;
    }
    int mode = kSmallItem;
    if (fromList && items.size() > 1)
        mode = kSeveralItems;
    else if (fromList && tdKindOf(*items.front()) == kTdFile) {
        const std::string size = items.front()->subItem(1);
        // "1200KB" gets the window for large files, while "999KB" and sizes without "KB" get none.
        mode = size.ends_with("KB") && std::atoll(size.c_str()) > 999 ? kLargeFile : kNoWindow;
    }
    progressBegin(kMove, mode, 10);
    const int count = int(items.size());
    int done = 0;

    if (fromList) {
        for (fm::ListItem* item : items) {
            // Tested between items, so the one in hand is finished first. Items already moved keep
            // their index lines and are still reported below.
            if (cancelFlag || !m_ftp.Connected())
                break;
            const std::string server = item->subItem(4);
            // The tag, when set, is the name used for paths at the source; otherwise the server
            // name serves for both ends.
            const std::string raw = item->tag.empty() ? server : item->tag;
            // The name becomes part of a path in the work folder, so this test must come before
            // any path is built from it.
            if (isUnsafeLocalName(server))
                continue;
            const TdKind kind = tdKindOf(*item);
            // Result of the clash check: 0 moves the item, 1 skips it, a negative value ends the
            // loop.
            int step = 0;
            if (kind == kTdFile) {
                for (const auto& e : entries) {
                    // Names are compared in reduced form on a Tavrin site, so "memo$!12.txt"
                    // clashes with "memo.txt". The first match asks the question and ends the
                    // search.
                    if (yesToAll || e[0] != 'F' ||
                        !kv::text::equalsNoCase(tdReduced(e.substr(2), tavrin), tdReduced(server, tavrin)))
                        continue;
                    step = overwrite("'" + e.substr(2) + "'ファイルが存在します。上書きしますか？");
                    break;
                }
                if (step == 1)
                    continue;
                if (step < 0)
                    break;
                const int r = moveFile(server, raw, "0009", "0010", "0002", false);
                if (r < 0)
                    break;
                if (r == 1)
                    continue;
                moved = true;
                if (tavrin) {
                    infoBox2.push_back(tdJoin(m_currentFolder, server));
                    infoBox.push_back(tdJoin(targetPath, server));
                }
            } else if (kind == kTdDocument) {
                // The companion is named after the caption and not the server name, which may
                // carry a marker: caption "memo.htm" gives "memo.files".
                const std::string companion = tdStem(item->text) + ".files";
                for (const auto& e : entries) {
                    if (yesToAll)
                        break;
                    const std::string name = e.substr(2);
                    if (e[0] == 'D' && kv::text::equalsNoCase(tdStem(name) + ".files", companion))
                        step = overwrite("'" + name + "'フォルダが存在します。上書きしますか？");
                    else if (e[0] == 'F' &&
                             kv::text::equalsNoCase(tdReduced(name, tavrin), tdReduced(server, tavrin)))
                        step = overwrite("'" + name + "'ファイルが存在します。上書きしますか？");
                    else
                        continue;
                    break;
                }
                if (step == 1)
                    continue;
                if (step < 0)
                    break;
                // The page goes before its folder. Any result but 0 ends the whole drop, so the
                // folder is never moved when the page stayed behind.
                if (moveFile(server, raw, "0003", "0004", "0001", true) != 0)
                    break;
                // Set as soon as the page has moved, so the views are refreshed even if the
                // companion folder fails afterwards.
                moved = true;
                progressSet(20);
                // A companion folder already at the target is deleted first, so files of the
                // overwritten document do not mix with the new ones. If that fails, the drop ends
                // before the new folder is moved.
                bool clear = true;
                for (const auto& e : entries)
                    if (e[0] == 'D' && kv::text::equalsNoCase(e.substr(2), companion)) {
                        clear = deleteServerTree(tdJoin(targetPath, e.substr(2)));
                        break;
                    }
                if (!clear) {
                    fail("MSG_ERR_MOVF", "0005", kTdFailed);
                    break;
                }
                folderMoved = true;
                if (!moveFolder(m_currentFolder, companion, "0006"))
                    break;
                // A document is reported by its companion folder, with the closing slash that
                // marks a folder path; the page gets no line of its own.
                infoBox.push_back(tdJoin(targetPath, companion) + "/");
                infoBox2.push_back(tdJoin(m_currentFolder, companion) + "/");
                progressSet(90);
            } else {
                for (const auto& e : entries) {
                    if (e[0] != 'D' || !kv::text::equalsNoCase(e.substr(2), server))
                        continue;
                    // A folder that meets one of the same name is merged into it after a yes. A
                    // board is replaced instead: the old one is deleted at the target first, even
                    // when no question is asked.
                    if (kind == kTdFolder) {
                        if (!yesToAll) {
                            const bool yes =
                                kv::ui::messageBox("このフォルダには既に'" + server +
                                                       "'フォルダが存在します。\n現在のフォルダのファイルと新しいフォルダのファイルが同じ名前の場合、新しいファイルで上書きされます。フォルダを移動しますか？",
                                                   "警告", MB_YESNO | MB_ICONWARNING) == IDYES;
                            step = yes ? 0 : 1;
                            if (yes) {
                                // moveFolder passes this on as the merge request. The yes also
                                // counts for the rest of the drop, as yesToAll is set along with
                                // it.
                                mergeMark = true;
                                yesToAll = true;
                            }
                        }
                    } else {
                        if (!yesToAll)
                            step = overwrite("'" + server + "'ファイルが存在します。上書きしますか？");
                        if (step == 0 && !deleteServerTree(tdJoin(targetPath, e.substr(2)))) {
                            fail("MSG_ERR_MOVF", "0007", kTdFailed);
                            step = -1;
                        }
                    }
                    break;
                }
                if (step == 1)
                    continue;
                if (step < 0)
                    break;
                progressSet(20);
                folderMoved = true;
                if (!moveFolder(m_currentFolder, server, "0008"))
                    break;
                moved = true;
                // Plain folders add no lines here; dirTreeDragOver does not let them be dragged on
                // a Tavrin site.
                if (kind == kTdBoard) {
                    infoBox.push_back(tdJoin(targetPath, server) + "/");
                    infoBox2.push_back(tdJoin(m_currentFolder, server) + "/");
                }
                progressSet(90);
            }
            // Reached only by items that went through, so skipped ones are not counted and `done`
            // can end below `count`.
            ++done;
            progressSet(100);
            progressStep(done, count);
            if (onItemDone)
                onItemDone(done);
        }
    } else {
        // A dragged tree folder is a single item: a no to the merge question ends the move, a yes
        // sets mergeMark for it.
        bool go = true;
        for (const auto& e : entries)
            if (e[0] == 'D' && kv::text::equalsNoCase(e.substr(2), selected->text)) {
                kv::ui::messageBeep(MB_ICONWARNING);
                go = kv::ui::messageBox("このフォルダには既に'" + selected->text +
                                            "'フォルダが存在します。\n現在のフォルダのファイルと新しいフォルダのファイルが同じ名前の場合、新しいファイルで上書きされます。フォルダを移動しますか？",
                                        "警告", MB_YESNO | MB_ICONWARNING) == IDYES;
                mergeMark = go;
                break;
            }
        if (go) {
            progressSet(20);
            // The name is copied because moveFolder takes it by reference and removes the node
            // that owns the text while still using it.
            const std::string name = selected->text;
            if (moveFolder(nodePath(selected->parent()), name, "0002")) {
                progressSet(90);
                progressSet(100);
                moved = folderMoved = true;
            }
        }
    }

    // Finishing, however the drop ended: the site's lines, the session, the views.
    if (!infoBox.empty())
        sendIndexRequest("$IndexAdd.txt");
    // The added paths are sent first, then the deleted ones, each request only if it has lines.
    if (!infoBox2.empty())
        sendIndexRequest("$IndexDel.txt");
    quitStar();
    progressEnd();
    // Without a connection the folder cannot be listed again, so the views stay as they are and
    // only the busy state ends.
    if (!m_ftp.Connected()) {
        endBusy();
        return;
    }
    if (moved) {
        // After a tree drag the old current folder may be gone. The selection, shifted to the
        // target by moveFolder, supplies the new one.
        if (!fromList)
            m_currentFolder = nodePath(m_tree->selectedItem());
        m_ftp.ChangeDir(m_currentFolder);
        m_list->clear();
        listFolder(kShow);
    }
    endBusy();
    if (moved && folderMoved) {
        // The click selects the target; if the node was collapsed before, it is collapsed again
        // afterwards.
        const bool collapsed = !target->expanded();
        m_tree->clickNode(target);
        if (collapsed)
            target->setExpanded(false);
    }
    if (moved)
        kv::ui::messageBeep(0xFFFFFFFF);
    updateItemCommands();
}

} // namespace qvftp
