// Downloads and dialog uploads of the main window: the selected items into the host's download
// folder, each selected item through a save dialog, and the files chosen in an open dialog, all
// with the transfer progress window.
#include "ftp/client/mainwindow.h"

#include "ftp/client/batch.h"
#include "ftp/client/folderops.h"
#include "ftp/client/starftp.h"
#include "ftp/client/transferwindows.h"
#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <algorithm>
#include <cstdlib>

namespace fm = kv::ui::forms;
namespace fs = std::filesystem;

namespace qvftp {

namespace {

constexpr const char* kDlFailed = "ダウンロード処理は失敗しました。処理を中止します。";
// Compared byte for byte with the type column in dlKindOf, so the half-width kana must match the
// list's own text exactly.
constexpr const char* kDlFolderType = "ﾌｧｲﾙ ﾌｫﾙﾀﾞ";

// The kind decides what is fetched: a file is one transfer, a document is a page plus its ".files"
// folder, and folders and boards are whole trees.
enum DlKind { kDlFile, kDlDocument, kDlFolder, kDlBoard };

// Sorts a row by its type column, sub-item 2. A "mof File" row is split by its server name in
// sub-item 4: "a.htm" gives kDlDocument, a name without ".htm" gives kDlBoard. The search is
// case-sensitive, and every other type counts as a plain file.
DlKind dlKindOf(const fm::ListItem& item)
{
    const std::string type = item.subItem(2);
    if (type == kDlFolderType)
        return kDlFolder;
    if (type == "mof File")
        return item.subItem(4).find(".htm") != std::string::npos ? kDlDocument : kDlBoard;
    return kDlFile;
}

// A size text above 999 KB marks a large file: its bytes drive the bar.
bool dlLargeSize(const std::string& size)
{
    // "1000KB" is the first size that counts as large, "999KB" is not. A text with another unit,
    // or with fewer than three characters, is treated as small.
    if (size.size() < 3 || !size.ends_with("KB"))
        return false;
    // stoull throws when there is no number to read or when it does not fit; both cases count as
    // not large.
    try {
        return std::stoull(size.substr(0, size.size() - 2)) > 999;
    } catch (...) {
        return false;
    }
}

// Cuts at the last dot only: "a.b.htm" gives "a.b". A name without a dot, or with its only dot in
// front such as ".profile", comes back whole.
std::string dlStem(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// An unset or empty HOME gives an empty string; the null test comes first because a std::string
// must not be built from a null pointer.
std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : std::string();
}

// Looks at the link itself and not at its target, so a dangling symbolic link still counts as
// something in the way.
bool dlExists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

} // namespace

// Starts the view afresh for each command. With kNoWindow m_progress stays null, which turns
// progressSet, progressStep and progressEnd into no-ops, so callers need not check the mode
// themselves.
void MainWindow::progressBegin(int kind, int mode, int start)
{
    m_progressView = {};
    m_progressView.kind = kind;
    m_progressView.mode = mode;
    if (mode == kNoWindow) {
        m_progress.reset();
        return;
    }
    m_progress = std::make_unique<ProgressWindow>(m_progressView, [this](bool countersShowing) {
        // The transfer whose counter shows is aborted; between files the flag is enough.
        if (countersShowing && m_star && m_star->ControlConnected()) {
            m_star->Abort();
            log("Star Cnacel!");
        }
        // The command loops test this flag between items, and the downloads also hand it to m_ftp
        // through its cancelled callback.
        cancelFlag = true;
    });
    m_progress->show();
    if (start > 0)
        progressSet(start);
    pump(0);
}

// Moves the percentage bar, which exists only in kSmallItem mode. The clamp runs before the cast
// because a negative position would wrap to a huge unsigned value.
void MainWindow::progressSet(int position)
{
    if (!m_progress || m_progressView.mode != kSmallItem)
        return;
    m_progressView.barMax = 100;
    m_progressView.barPos = std::uint64_t(std::clamp(position, 0, 100));
    m_progress->refresh();
}

// Moves the item counter of kSeveralItems mode: 2 of 5 sets the bar to 2 out of 5 and the text to
// "2／5個". The maximum is kept at 1 or more, so an empty count does not give a zero range.
void MainWindow::progressStep(int done, int count)
{
    if (!m_progress || m_progressView.mode != kSeveralItems)
        return;
    m_progressView.barMax = std::uint64_t(std::max(count, 1));
    m_progressView.barPos = std::uint64_t(std::clamp(done, 0, count));
    m_progressView.transByte = std::to_string(done) + "／" + std::to_string(count) + "個";
    m_progress->refresh();
}

void MainWindow::progressEnd()
{
    if (m_progress)
        m_progress->close();
    m_progress.reset();
}

// Records the code, then tells the user. The result is always -1, which lets callers write "failed
// = downloadFail(...) != 0" to report and set their flag in one step.
int MainWindow::downloadFail(const char* code)
{
    errorName = "MSG_ERR_DOWNF";
    errorCode = code;
    kv::ui::messageBox(kDlFailed, "エラー", MB_OK | MB_ICONERROR);
    return -1;
}

// Fetches the server tree `remote` into the existing local folder: 0 done, -1 a local file
// question was declined, 1 a transfer error.
int MainWindow::downloadTree(const std::string& remote, const fs::path& local)
{
    WalkContext c;
    c.ftp = &m_ftp;
    c.wait = [this](int ms) { pump(ms); };
    c.cancelled = [this] { return cancelFlag; };
    TransferContext t;
    t.asciiPatterns = m_settings.asciiSend;
    // The connection is tested after the box closes, since it may have dropped while the question
    // was open; a yes then counts as a no.
    t.ask = [this](const std::string& question) {
        return kv::ui::messageBox(question, "警告", MB_YESNO | MB_ICONWARNING) == IDYES && m_ftp.Connected();
    };
    bool transferError = false;
    std::vector<std::string> accumulator{remote};
    const int r = FoldHostToLocal(c, t, remote, local, true, accumulator, transferError);
    // Done on every outcome, so the session is back in the current folder before the caller goes
    // on to its next item.
    m_ftp.ChangeDir(m_currentFolder);
    // A declined question wins over a transfer error: if both happened the caller sees -1 and ends
    // without an error message.
    if (r == -1)
        return -1;
    return transferError ? 1 : 0;
}

// Common end of the download commands. The progress window goes first, then the busy state is
// released whether or not the connection survived; the sound and the refresh of the item commands
// need a live connection.
void MainWindow::finishCommand(bool changed)
{
    progressEnd();
    if (m_ftp.Connected()) {
        if (changed)
            kv::ui::messageBeep(0xFFFFFFFF);
        endBusy();
        updateItemCommands();
    } else {
        endBusy();
    }
}

void MainWindow::dCopyItemClick()
{
    if (m_cur->download.empty() || m_busy)
        return;
    const fs::path folder = m_cur->download;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        kv::ui::messageBox("指定されたフォルダは存在しません。ダウンロードのパスを設定し直してください。", "情報",
                           MB_OK | MB_ICONINFORMATION);
        return;
    }
    // List positions start at 1. The loop below keeps using these pointers, so the list must not
    // be rebuilt until the command has ended.
    std::vector<fm::ListItem*> selected;
    for (int i = 1; i <= m_list->count(); ++i)
        if (m_list->item(i)->selected())
            selected.push_back(m_list->item(i));
    if (selected.empty())
        return;

    // Both flags last for one command: a "yes to all" given in an earlier download must not carry
    // over.
    cancelFlag = false;
    overwriteAll = false;
    beginBusy();
    const int count = int(selected.size());
    int mode = kSeveralItems;
    // A single item picks its window by kind and size: a folder gives kSmallItem, a "2048KB" file
    // kLargeFile, a "12KB" file no window at all.
    if (count == 1)
        mode = dlKindOf(*selected.front()) != kDlFile ? kSmallItem
               : dlLargeSize(selected.front()->subItem(1)) ? kLargeFile
                                                           : kNoWindow;
    progressBegin(kDownload, mode, 10);
    if (mode == kSeveralItems)
        progressStep(0, count);
    // The callback is put back after the loop. For that reason the loop leaves with break and
    // never with return, which would also skip finishCommand and leave the window busy.
    auto previousCancel = m_ftp.cancelled;
    m_ftp.cancelled = [this] { return cancelFlag; };

    // With any other setting, existing items are overwritten without a question.
    const bool ask = m_settings.msgDLoad == 1;
    // 0 go on, 1 skip the item, -1 end the command (already reported).
    const auto replaceFile = [&](const fs::path& local, const std::string& shown) -> int {
        if (!dlExists(local))
            return 0;
        if (!overwriteAll && ask) {
            const int answer = runOverwriteDialog("'" + shown + "'ファイルが存在します。上書きしますか？");
            if (answer == IDCANCEL || !checkConnection())
                return -1;
            if (answer == IDNO)
                return 1;
            if (answer == kOverwriteAll)
                overwriteAll = true;
        }
        // The old file stays until the new one is complete: the download renames its finished
        // copy over it, and a failed or broken download leaves it as it was.
        const int r = ReplaceErrCom(local);
        return r == 0 ? 0 : r == 1 ? 1 : -1;
    };

    bool changed = false;
    int done = 0;
    for (fm::ListItem* item : selected) {
        if (cancelFlag || !m_ftp.Connected())
            break;
        const std::string server = item->subItem(4);
        // The tag, when there is one, names the item on the server; sub-item 4 names it on the
        // local disk and in messages.
        const std::string raw = item->tag.empty() ? server : item->tag;
        // A listed name that is not a plain local name is never fetched.
        if (isUnsafeLocalName(server)) {
            log("skipped: " + server);
            continue;
        }
        const DlKind kind = dlKindOf(*item);
        const fs::path local = folder / server;
        int r = 0;
        if (kind == kDlFile || kind == kDlDocument) {
            r = replaceFile(local, server);
            // A skipped item does not raise done, so with three selected and one skipped the
            // counter ends at "2／3個".
            if (r == 1)
                continue;
            if (r < 0)
                break;
            if (!downloadInto(childPath(raw), local, server)) {
                // A cancel also makes the download return false; it ends the command quietly,
                // without the error box.
                if (cancelFlag)
                    break;
                downloadFail(kind == kDlFile ? "0012" : "0007");
                break;
            }
            // Set as soon as the page is in place, so the command still ends as a change if the
            // companion folder fails afterwards.
            changed = true;
            if (kind == kDlDocument) {
                const std::string companion = dlStem(item->text) + ".files";
                const fs::path localFolder = folder / companion;
                // The companion name is built from the display text, not from the server name
                // checked above, so it needs its own check, and that check must come before the
                // delete. An old folder is removed first so that its files do not mix with the new
                // ones.
                if (isUnsafeLocalName(companion) ||
                    (dlExists(localFolder) && !DeleteLocalFold(localFolder))) {
                    downloadFail("0008");
                    break;
                }
                fs::create_directory(localFolder, ec);
                progressSet(30);
                const int t = downloadTree(childPath(companion), localFolder);
                progressSet(60);
                if (t == -1 || cancelFlag)
                    break;
                if (t == 1) {
                    downloadFail("0009");
                    break;
                }
            }
        } else {
            // Read before anything is created, because the board branch below must delete only a
            // folder that was there beforehand.
            const bool exists = dlExists(local);
            if (exists && !overwriteAll && ask) {
                const std::string question =
                    kind == kDlFolder
                        ? "このフォルダには既に'" + server +
                              "'フォルダが存在します。\n現在のフォルダのファイルと新しいフォルダのファイルが同じ名前の場合、新しいファイルで上書きされます。上書きしますか？"
                        : "'" + server + "'フォルダが存在します。上書きしますか？";
                const int answer = runOverwriteDialog(question);
                if (answer == IDCANCEL || !checkConnection())
                    break;
                if (answer == IDNO)
                    continue;
                if (answer == kOverwriteAll)
                    overwriteAll = true;
            }
            // A board folder is replaced as a whole; an ordinary folder merges.
            if (exists && kind == kDlBoard && !DeleteLocalFold(local)) {
                downloadFail("0010");
                break;
            }
            // create_directory returns false for a folder that already exists, so the is_directory
            // test lets a merge through. A plain file of that name fails both and ends in the
            // error.
            if (!fs::is_directory(local, ec) && !fs::create_directory(local, ec)) {
                downloadFail("0011");
                break;
            }
            progressSet(30);
            const int t = downloadTree(childPath(raw), local);
            progressSet(60);
            // Set even if the tree failed, since part of it may already be on the disk.
            changed = true;
            if (t == -1 || cancelFlag)
                break;
            if (t == 1) {
                downloadFail("0011");
                break;
            }
        }
        ++done;
        // Only one of these two calls draws: the first in kSmallItem mode, the second in
        // kSeveralItems mode.
        progressSet(100);
        progressStep(done, count);
        if (onItemDone)
            onItemDone(done);
    }
    m_ftp.cancelled = previousCancel;
    finishCommand(changed);
}

// The remembered folder wins and is not tested here; next comes the host's download folder if it
// exists, then the home folder. The result can be empty.
std::string MainWindow::dialogStartFolder(const std::string& chosen) const
{
    if (!chosen.empty())
        return chosen;
    std::error_code ec;
    if (m_cur && !m_cur->download.empty() && fs::is_directory(m_cur->download, ec))
        return m_cur->download;
    return homeFolder();
}

// Unlike dCopyItemClick, each item here is a complete command with its own dialog, busy state,
// progress window and finishCommand. Dismissing a save dialog skips just that item.
void MainWindow::copyItemClick()
{
    if (m_busy)
        return;
    std::vector<fm::ListItem*> selected;
    for (int i = 1; i <= m_list->count(); ++i)
        if (m_list->item(i)->selected())
            selected.push_back(m_list->item(i));
    std::string initDir;
    for (fm::ListItem* item : selected) {
        const std::string server = item->subItem(4);
        const std::string raw = item->tag.empty() ? server : item->tag;
        const DlKind kind = dlKindOf(*item);
        if (isUnsafeLocalName(server))
            continue;
        kv::ui::FileDialogRequest request;
        request.mode = kv::ui::FileDialogRequest::Mode::Save;
        request.title = "ファイルの保存";
        request.filter = "全てのファイル(*.*)|*.*";
        request.initDir = dialogStartFolder(initDir.empty() ? m_settings.downPath : initDir);
        // Documents and boards offer the display text, because their final name is built further
        // down from what the user enters.
        request.fileName = kind == kDlDocument || kind == kDlBoard ? item->text : server;
        const kv::ui::FileDialogResult answer = kv::ui::showFileDialog(request);
        if (!answer.accepted || answer.path().empty())
            continue;
        const fs::path chosen = answer.path();
        const fs::path folder = chosen.parent_path();
        std::string name = chosen.filename().string();

        cancelFlag = false;
        beginBusy();
        auto previousCancel = m_ftp.cancelled;
        m_ftp.cancelled = [this] { return cancelFlag; };
        std::error_code ec;
        // 0 done, 1 next item, -1 end the command.
        const auto replace = [&](const fs::path& local, const std::string& shown, bool folderToo) -> int {
            if (!dlExists(local))
                return 0;
            if (m_settings.msgDLoad == 1) {
                const int a = runOverwriteDialog(folderToo ? "'" + shown + "'フォルダが存在します。上書きしますか？"
                                                           : "'" + shown + "'ファイルが存在します。上書きしますか？");
                if (a == IDCANCEL || !checkConnection())
                    return -1;
                if (a == IDNO)
                    return 1;
            }
            // Returns 2 when the old folder could not be removed; the caller reports that with its
            // own code, whereas -1 ends the command with no message from here.
            if (folderToo)
                return DeleteLocalFold(local) ? 0 : 2;
            // Kept until the download renames its finished copy over it.
            const int r = ReplaceErrCom(local);
            return r == 0 ? 0 : r == 1 ? 1 : -1;
        };
        int r = 0;
        bool failed = false;
        if (kind == kDlFile) {
            progressBegin(kDownload, dlLargeSize(item->subItem(1)) ? kLargeFile : kNoWindow);
            r = replace(chosen, name, false);
            if (r == 0 && !downloadInto(childPath(raw), chosen, server) && !cancelFlag)
                failed = downloadFail("0006") != 0;
        } else if (kind == kDlDocument) {
            progressBegin(kDownload, kSmallItem, 10);
            // Forces the page ending: "a" and "a.html" become "a.htm", while "a.HTM" stays as
            // typed. The path is then rebuilt, so the overwrite check and the download use the
            // same final name.
            if (!kv::text::equalsNoCase(fs::path(name).extension().string(), ".htm"))
                name = dlStem(name) + ".htm";
            const fs::path page = folder / name;
            r = replace(page, name, false);
            if (r == 0 && !downloadInto(childPath(raw), page, server)) {
                if (!cancelFlag)
                    failed = downloadFail("0003") != 0;
            } else if (r == 0) {
                // The local folder follows the name the user chose, the remote one the server
                // name: saving "old.htm" as "new.htm" fetches "old.files" into "new.files".
                const fs::path localFolder = folder / (dlStem(name) + ".files");
                const std::string companion = dlStem(server) + ".files";
                progressSet(30);
                if (dlExists(localFolder) && !DeleteLocalFold(localFolder)) {
                    failed = downloadFail("0004") != 0;
                } else {
                    fs::create_directory(localFolder, ec);
                    const int t = downloadTree(childPath(companion), localFolder);
                    if (t == -1)
                        r = -1;
                    else if (t == 1 && !cancelFlag)
                        failed = downloadFail("0005") != 0;
                }
            }
        } else {
            progressBegin(kDownload, kSmallItem, 10);
            // A board entered as "talk" is stored as "!talk". Any existing target, ordinary
            // folders included, is deleted before the fetch here, where dCopyItemClick merges
            // ordinary folders.
            const fs::path local = folder / (kind == kDlBoard ? "!" + dlStem(name) : name);
            r = replace(local, local.filename().string(), true);
            if (r == 2) {
                failed = downloadFail(kind == kDlBoard ? "0001" : "0011") != 0;
            } else if (r == 0) {
                fs::create_directory(local, ec);
                progressSet(30);
                const int t = downloadTree(childPath(raw), local);
                if (t == -1)
                    r = -1;
                else if (t == 1 && !cancelFlag)
                    failed = downloadFail(kind == kDlBoard ? "0002" : "0011") != 0;
            }
        }
        m_ftp.cancelled = previousCancel;
        // A declined overwrite (r is 1) moves on to the next item; a failure, a cancel or a lost
        // connection ends the whole command. The return waits until finishCommand has released the
        // busy state.
        const bool stop = failed || r == -1 || cancelFlag || !m_ftp.Connected();
        // The folder is remembered only after a complete success, and then serves as the start of
        // the next save dialog.
        if (r == 0 && !failed && !cancelFlag) {
            initDir = folder.string();
            m_settings.downPath = initDir;
        }
        finishCommand(r == 0 && !failed && !cancelFlag);
        if (stop)
            return;
    }
}

void MainWindow::pasteFromItemClick()
{
    if (m_busy || !m_ftp.Connected())
        return;
    kv::ui::FileDialogRequest request;
    request.mode = kv::ui::FileDialogRequest::Mode::Open;
    request.title = "ファイル転送";
    request.filter = "全てのファイル(*.*)|*.*";
    request.multiSelect = true;
    request.fileMustExist = true;
    request.initDir = dialogStartFolder(m_settings.upPath);
    const kv::ui::FileDialogResult answer = kv::ui::showFileDialog(request);
    if (!answer.accepted || answer.paths.empty())
        return;
    cancelFlag = false;
    overwriteAll = false;
    mergeMark = false;
    beginBusy();
    // No progress window exists yet at this point, so releasing the busy state is all the cleanup
    // needed.
    if (!connectStar()) {
        endBusy();
        return;
    }
    const int count = int(answer.paths.size());
    std::error_code ec;
    int mode = kSeveralItems;
    if (count == 1) {
        const auto size = fs::file_size(answer.paths.front(), ec);
        // 1024000 bytes, or 1000 KB, is the first large size, the same limit as in dlLargeSize.
        // The error code is tested first because file_size returns a huge value on failure.
        mode = !ec && size > 1023999 ? kLargeFile : kNoWindow;
    }
    progressBegin(kUpload, mode);
    if (mode == kSeveralItems)
        progressStep(0, count);
    infoBox.clear();
    // A copy, so that each file is uploaded against the same list of names even if m_rawNames
    // changes during the loop.
    const std::vector<std::string> snapshot = m_rawNames;
    dropChoice = 0;
    int done = 0;
    for (const std::string& path : answer.paths) {
        const int r = UploadLocalItem(path, count, snapshot, 1);
        // 1 passes over the file without counting it, -1 and -2 end the loop, and other results
        // count as done. Leaving by break keeps the closing steps below in reach, where quitStar
        // ends what connectStar opened.
        if (r == 1)
            continue;
        if (r == -1)
            break;
        if (r == -2)
            break;
        ++done;
        progressStep(done, count);
        if (onItemDone)
            onItemDone(done);
    }
    // The lines of what went up reach the site even when the loop ended early.
    if (!infoBox.empty() && m_ftp.Connected())
        sendIndexRequest("$IndexAdd.txt");
    quitStar();
    pump(40);
    progressEnd();
    // Taken from the first chosen path, and only when at least one file went up.
    if (done > 0)
        m_settings.upPath = fs::path(answer.paths.front()).parent_path().string();
    // The list is emptied only when it can be read again, so a lost connection leaves the old rows
    // on show.
    if (m_ftp.Connected() && done > 0) {
        m_list->clear();
        listFolder(kShow);
        kv::ui::messageBeep(0xFFFFFFFF);
    }
    endBusy();
    updateItemCommands();
}

} // namespace qvftp
