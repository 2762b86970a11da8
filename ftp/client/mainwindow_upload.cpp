// Uploads of the main window: one file over the own FTP component (`StarUpload`) and one local
// item, a file or a folder tree, into the current server folder with what a managed site needs
// around it (`UploadLocalItem`): name checks, site names, overwrite questions, removal of the
// superseded marker variants and document folders, the page rewrite, the move's local delete and
// the index line.
#include "ftp/client/mainwindow.h"

#include "ftp/Sitetopw/sitetopw.h"
#include "ftp/client/batch.h"
#include "ftp/client/folderops.h"
#include "ftp/client/register.h"
#include "ftp/client/starftp.h"
#include "ftp/client/transferwindows.h"
#include "platform/text/text.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/msgbox.h"

#include <fcntl.h>
#include <unistd.h>

namespace fm = kv::ui::forms;
namespace fs = std::filesystem;

namespace qvftp {

namespace {

constexpr const char* kUpFailed = "アップロード処理は失敗しました。処理を中止します。";

bool upAsk(const std::string& text)
{
    // Only an explicit yes counts; closing the box any other way is treated as a no by the
    // callers.
    return kv::ui::messageBox(text, "警告", MB_YESNO | MB_ICONWARNING) == IDYES;
}

// Looks only at the owner's write bit, following links: mode 0444 gives true, 0644 gives false. A
// path whose status can't be read gives false, so no read-only question is asked for it.
bool upReadOnly(const fs::path& p)
{
    std::error_code ec;
    const auto perms = fs::status(p, ec).permissions();
    return !ec && (perms & fs::perms::owner_write) == fs::perms::none;
}

// Probes by opening for reading and closing at once, so the file's content and mode stay as they
// were.
bool upCanOpen(const fs::path& p)
{
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Cuts at the last dot, so "a.tar.gz" gives "a.tar". A name without a dot, or one whose only dot
// leads it, such as ".profile", comes back whole instead of empty.
std::string upStem(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

// Creates the component on first use and hooks up its error handler once. Later calls return the
// same object, so handlers set on it persist between uploads.
TStarFtp& MainWindow::star()
{
    if (!m_star) {
        m_star = std::make_unique<TStarFtp>();
        m_star->OnFtpError = [this](TStarFtp&, int error, const std::string& addinfo) {
            // An error without a text leaves the earlier ftpError standing instead of blanking it.
            if (std::string text = ftpErrorText(error, addinfo); !text.empty())
                ftpError = std::move(text);
        };
    }
    return *m_star;
}

// Both connectStar and StarUpload ask this, so the login and the transfer choose the same route as
// long as the settings and the connection's protection don't change in between.
bool MainWindow::activeUploads() const
{
    // The active-mode component has no TLS: a protected connection keeps its uploads on itself.
    return m_settings.activeUpload && !m_ftp.Secure();
}

// Has to succeed before StarUpload takes the active route, because StarUpload itself doesn't log
// in. An empty code from connectStarFtp means success; any other code is kept in errorCode and
// reported.
bool MainWindow::connectStar()
{
    if (!activeUploads())
        return true; // passive uploads use the interactive connection
    const HostSlot& h = *m_cur;
    int port = 21;
    try {
        // stoi throws on an empty, non-numeric or overflowing port, and the catch then falls back
        // to the standard FTP port 21.
        port = std::stoi(h.port);
    } catch (...) {
        port = 21;
    }
    const std::string code = connectStarFtp(star(), StarLogin{h.address, h.user, h.password, m_siteRoot, port},
                                            [this](int ms) { pump(ms); }, starLoginLimitMs);
    if (code.empty())
        return true;
    errorName = "MSG_ERR_SFTP";
    errorCode = code;
    kv::ui::messageBox("ＦＴＰサーバに接続できない状態です。\nアプリケーションを終了して、再度実行してください。", "エラー",
                       MB_OK | MB_ICONERROR);
    return false;
}

void MainWindow::quitStar()
{
    // Tests m_star directly, because star() would create a component just to close it.
    if (m_star && m_star->ControlConnected())
        quitStarFtp(*m_star, [this](int ms) { pump(ms); });
}

// Sends one file and returns 0 on success, -1 on failure and -2 on cancel. Callers must not pass
// these codes on unchanged, since in UploadLocalItem -2 stands for a lost connection.
int MainWindow::StarUpload(const fs::path& local, const std::string& remote, int mode, bool echo)
{
    const bool ascii = uploadAsAscii(local, mode, m_settings.asciiSend);
    if (!activeUploads()) {
        // Passive, on the interactive connection: the data connection goes out from here, so a
        // firewall or NAT in front of either side lets it through.
        std::error_code sizeError;
        m_progressView.size = fs::file_size(local, sizeError);
        // file_size returns the largest possible value on error, which would make the progress
        // total meaningless, so it's set to 0.
        if (sizeError)
            m_progressView.size = 0;
        const bool secondPass = m_uploadSecondPass;
        if (m_progress)
            m_progress->startNewTransfer(secondPass);
        // The interactive connection is shared with the rest of the window, so its three handlers
        // are borrowed for this transfer and put back before either return.
        auto previousCancel = m_ftp.cancelled;
        auto previousPacket = m_ftp.OnPacketRecvd;
        auto previousStatus = m_ftp.OnStatus;
        m_ftp.cancelled = [this] { return cancelFlag; };
        m_ftp.OnPacketRecvd = [this, secondPass](std::uint64_t bytes, std::uint64_t) {
            if (m_progress)
                m_progress->progress(bytes, secondPass);
        };
        if (!echo)
            m_ftp.OnStatus = nullptr;
        // The chain stops at the first step that fails: nothing is sent if the transfer type was
        // refused, and the server's last reply must also be a success.
        const bool ok = m_ftp.Mode(ascii ? 'A' : 'I') && m_ftp.Upload(local.string(), remote) && m_ftp.LastSucceeded();
        m_ftp.cancelled = previousCancel;
        m_ftp.OnPacketRecvd = previousPacket;
        m_ftp.OnStatus = previousStatus;
        // Cancel is checked before the result, because a cancelled transfer would otherwise be
        // reported as an ordinary failure.
        if (cancelFlag)
            return -2;
        return ok ? 0 : -1;
    }
    TStarFtp& f = star();
    f.TransferMode = ascii ? TTransferType::AsciiTransfer : TTransferType::BinaryTransfer;
    auto previous = f.OnFtpInfo;
    std::error_code sizeError;
    m_progressView.size = fs::file_size(local, sizeError);
    if (sizeError)
        m_progressView.size = 0;
    // After a move's download the upload is the second half of one bar.
    const bool secondPass = m_uploadSecondPass;
    if (m_progress)
        m_progress->startNewTransfer(secondPass);
    // The new handler calls the previous one first, so whoever was listening still gets each
    // event. It refers to this window's state and is replaced again once the transfer ends.
    f.OnFtpInfo = [this, previous, echo, secondPass](TStarFtp& self, int code, const std::string& text) {
        if (previous)
            previous(self, code, text);
        if (echo && (code == kInfoText || code == kInfoCommand))
            log(text);
        if (code == kInfoBlock && m_progress)
            m_progress->progress(self.BytesTransferred, secondPass);
    };
    f.LocalFile = local.string();
    f.RemoteFile = remote;
    f.Store();
    // The transfer is polled until the component is no longer busy, with pump run between checks.
    // Success() and the restored handler only make sense after this loop.
    while (f.Busy())
        pump(1);
    f.OnFtpInfo = previous;
    if (cancelFlag)
        return -2;
    return f.Success() ? 0 : -1;
}

// Records the error, shows it, and turns the connection state into UploadLocalItem's return code:
// -1 while connected, -2 when not. The connection is checked after the box closes, since the box
// can stay open for a long time.
int MainWindow::failUpload(const std::string& text, const char* name, const char* code)
{
    errorName = name;
    errorCode = code;
    kv::ui::messageBox(text, "エラー", MB_OK | MB_ICONERROR);
    return checkConnection() ? -1 : -2;
}

// Deletes the server tree `folder` on the interactive connection; false when either mark is set.
bool MainWindow::deleteServerTree(const std::string& folder)
{
    WalkContext c;
    c.ftp = &m_ftp;
    c.wait = [this](int ms) { pump(ms); };
    c.cancelled = [this] { return cancelFlag; };
    c.retryMs = removeRetryMs;
    bool deleteError = false, transferError = false;
    // The list starts with the root folder and passes through DelFoldInFile to HostRemoveDir, so
    // the order of these two calls matters.
    std::vector<std::string> folders{folder};
    DelFoldInFile(c, {folder}, folders, deleteError);
    HostRemoveDir(c, folders, m_currentFolder, transferError);
    m_treeRefused = c.refused;
    // Returns to the current folder whatever the outcome, so later commands start from the folder
    // the window works in.
    m_ftp.ChangeDir(m_currentFolder);
    return !deleteError && !transferError;
}

// Returns 0 when the item is done, 2 for a managed site's ordinary folder, 1 when this item is
// skipped, -1 to stop and -2 when the connection is gone. Mode 2 is a move, which deletes the
// local item after sending. Snapshot entries hold the kind, 'D' or 'F', at index 0 and the server
// name from index 2.
int MainWindow::UploadLocalItem(const fs::path& local, int count, const std::vector<std::string>& snapshot, int mode)
{
    std::string name = local.filename().string();
    // A path with a trailing slash has an empty filename: "/a/b/" takes its name "b" from the
    // parent path.
    if (name.empty())
        name = local.parent_path().filename().string();
    if (name.starts_with(".") && !m_ftp.serverIsUnix())
        return failUpload("'" + name + "'はアップロードできないファイルです。", "MSG_ERR_UPNOFN", "0001");
    if (m_site.tavrin && name.find("$!") != std::string::npos)
        return failUpload("'" + name + "'はアップロードできないファイルです。", "MSG_ERR_UPNOFN", "0002");
    const bool tavrin = m_site.tavrin;
    std::error_code ec;
    // The link itself is examined, so a symbolic link to a folder doesn't enter the folder branch.
    const auto st = fs::symlink_status(local, ec);

    if (fs::is_directory(st)) {
        if (tavrin) {
            // Takes the last part of the current folder, so "/site/page.files" gives "page.files".
            // Document folders on a managed site accept no further folders inside them.
            const auto slash = m_currentFolder.rfind('/');
            const std::string last = m_currentFolder.substr(slash == std::string::npos ? 0 : slash + 1);
            if (last.starts_with("!") || last.find(".files") != std::string::npos) {
                kv::ui::messageBox("このフォルダには移動処理またはコピー処理は行えません。", "情報", MB_OK | MB_ICONINFORMATION);
                return checkConnection() ? -1 : -2;
            }
            name = siteName(name);
        }
        // Decided on the name after siteName. A document folder is replaced as a whole, while any
        // other existing folder is merged into.
        const bool documentFolder = tavrin && (name.starts_with("!") || name.find(".files") != std::string::npos);
        for (const auto& entry : snapshot) {
            if (entry[0] != 'D' || !kv::text::equalsNoCase(entry.substr(2), name))
                continue;
            if (documentFolder) {
                if (m_settings.msgULoad == 1 && !overwriteAll) {
                    const int answer = runOverwriteDialog(folderExistsQuestion(name));
                    if (!checkConnection())
                        return -2;
                    if (answer == IDCANCEL)
                        return -1;
                    if (answer == IDNO)
                        return 1;
                    if (answer == kOverwriteAll)
                        overwriteAll = true;
                }
                // The path uses the server's own spelling from the snapshot, because the match
                // ignored case and the local spelling may name nothing there.
                const bool removed = deleteServerTree(childPath(entry.substr(2)));
                // A cancel makes the removal incomplete too, so it's checked first to avoid
                // showing the failure box.
                if (cancelFlag)
                    return -1;
                if (!removed)
                    return failUpload(kUpFailed, "MSG_ERR_UPLDF", "0007");
            } else if (m_settings.msgULoad == 1 && !overwriteAll) {
                if (!upAsk("このフォルダには既に'" + name + "'フォルダが存在します。\n現在のフォルダのファイルと新しいフォルダのファイルが同じ名前の場合、新しいファイルで上書きされます。上書きしますか？"))
                    return 1;
                if (!checkConnection())
                    return -2;
                // With this mark set, a failed MakeDirectory is accepted below because the folder
                // already exists. It's a member that this method sets but doesn't clear.
                mergeMark = true;
            } else {
                mergeMark = true;
            }
            break;
        }
        if (mode == 2 && upReadOnly(local) && !upAsk("'" + upStem(name) + "'は読み取り専用フォルダです。移動してもよろしいですか？"))
            return 1;
        // Messages use name, while server paths use the encoded wireName. A name that can't be
        // encoded is refused before the folder is created.
        std::string wireName;
        if (!m_ftp.EncodeName(name, wireName))
            return failUpload("'" + name + "'はアップロードできないファイルです。", "MSG_ERR_UPNOFN", "0001");
        const std::string target = childPath(wireName);
        if ((!m_ftp.MakeDirectory(target) || !m_ftp.LastSucceeded()) && !mergeMark)
            return failUpload("フォルダの新規作成に失敗しました。処理を中止します。", "MSG_ERR_NEWFF", "0002");
        WalkContext c;
        c.ftp = &m_ftp;
        c.cancelled = [this] { return cancelFlag; };
        TransferContext t;
        t.asciiPatterns = m_settings.asciiSend;
        // Files inside the tree go through the same StarUpload and transfer setting as a single
        // file, so progress, logging and cancel work alike.
        t.upload = [this](const fs::path& file, const std::string& remote) {
            return StarUpload(file, remote, m_settings.trans, true);
        };
        bool transferError = false;
        std::vector<std::string> acc{target};
        FoldLocalToHost(c, t, local, target, true, tavrin, mergeMark, acc, transferError);
        if (cancelFlag)
            return -1;
        if (transferError)
            return failUpload(kUpFailed, "MSG_ERR_UPLDF", "0008");
        // The local tree is deleted only after the whole transfer ended without error or cancel.
        if (mode == 2 && !DeleteLocalFold(local))
            return failUpload("移動処理は失敗しました。処理を中止します。", "MSG_ERR_MOVF", "0012");
        if (tavrin && documentFolder) {
            // The trailing slash distinguishes a folder entry from the file entries pushed at the
            // end of this method.
            infoBox.push_back(target + "/");
            return 0;
        }
        return tavrin ? 2 : 0;
    }

    // A file.
    if (tavrin) {
        name = siteName(name);
        // Compared after siteName, so a local name that siteName turns into one of these two pages
        // is refused as well.
        if (kv::text::equalsNoCase(name, "_一般台帳.htm") || kv::text::equalsNoCase(name, "_画像台帳.htm"))
            return failUpload("'" + name + "'はアップロードできないファイルです。", "MSG_ERR_UPNOFN", "0003");
    }
    // Choices 3 and 4 skip this check because RegistMailFile receives the snapshot and
    // overwriteAll itself.
    if (dropChoice != 3 && dropChoice != 4) {
        for (const auto& entry : snapshot) {
            if (entry[0] != 'F')
                continue;
            const std::string server = entry.substr(2);
            // On a managed site the server name is reduced first, so a marked variant of a page
            // still matches the plain name being uploaded.
            const std::string shown = tavrin ? reducedServerName(server) : server;
            if (!kv::text::equalsNoCase(shown, name))
                continue;
            if (m_settings.msgULoad == 1 && !overwriteAll) {
                const std::string question = fileExistsQuestion(name);
                // For a single item a no ends the run with -1. With several items, no skips just
                // this one with 1, and cancel stops them all with -1.
                if (count == 1) {
                    const bool yes = upAsk(question);
                    if (!checkConnection())
                        return -2;
                    if (!yes)
                        return -1;
                } else {
                    const int answer = runOverwriteDialog(question);
                    if (!checkConnection())
                        return -2;
                    if (answer == IDCANCEL)
                        return -1;
                    if (answer == IDNO)
                        return 1;
                    if (answer == kOverwriteAll)
                        overwriteAll = true;
                }
            }
            // A variant carrying "$!" has a different name on the server, so the upload wouldn't
            // overwrite it and both would remain. It's deleted first, under its real server name.
            if (tavrin && server.find("$!") != std::string::npos &&
                (!m_ftp.Delete(childPath(server)) || !m_ftp.LastSucceeded()))
                return failUpload(kUpFailed, "MSG_ERR_UPLDF", "0004");
            // The page's companion folder belongs to the old content: for "report.htm" it's
            // "report.files". The search also matches ".html" names.
            if (tavrin && m_site.version == "V3.0" && kv::text::findNoCase(name, ".htm") != std::string::npos) {
                const std::string companion = upStem(name) + ".files";
                for (const auto& folder : snapshot)
                    if (folder[0] == 'D' && kv::text::equalsNoCase(folder.substr(2), companion)) {
                        if (!deleteServerTree(childPath(folder.substr(2))))
                            return failUpload(kUpFailed, "MSG_ERR_UPLDF", "0005");
                        break;
                    }
            }
            break;
        }
    }
    // Asks again after each failed attempt until the file opens or the user gives up, which skips
    // the item. The connection is rechecked each round because it can drop while the box is open.
    while (!upCanOpen(local)) {
        if (!upAsk("'" + name + "'は使用中の可能性があります。\n使用中の場合はファイルを閉じてください。処理を続行しますか？"))
            return 1;
        if (!checkConnection())
            return -2;
    }
    const bool readOnly = upReadOnly(local);
    if (readOnly && mode == 2 &&
        !upAsk("'" + upStem(local.filename().string()) + "'は読み取り専用ファイルです。属性を変更して処理を続行しますか？"))
        return 1;
    // A read-only file goes out as it is; only a move needs its write bit to delete it.
    if (readOnly && mode == 2)
        fs::permissions(local, fs::perms::owner_write, fs::perm_options::add, ec);

    if (dropChoice == 3 || dropChoice == 4) {
        // RegistMailFile has its own codes: -1 stops, -2 skips this item, and 1 means overwriting
        // was approved for all that follow.
        const int mail = RegistMailFile(local, count, overwriteAll, snapshot);
        if (mail == -1)
            return -1;
        if (mail == -2)
            return 1;
        if (mail == 1)
            overwriteAll = true;
        // Here choice 4, not mode, decides whether the local file is deleted after registration.
        // DeleteErrCom steps in only when the plain remove reports false.
        if (dropChoice == 4 && !fs::remove(local, ec) && DeleteErrCom(local) != 0)
            return checkConnection() ? 1 : -2;
        return cancelFlag ? -1 : 0;
    }
    fs::path sent = local;
    fs::path temporary;
    // The page rewrite works on a copy in the work folder, so the user's file stays unchanged. If
    // the copy fails, sent still points to the original and that is uploaded.
    if (kv::text::equalsNoCase(local.extension().string(), ".htm") && !workFolder.empty()) {
        temporary = workFolder / local.filename();
        fs::copy_file(local, temporary, fs::copy_options::overwrite_existing, ec);
        if (!ec) {
            // The copy can inherit the source's read-only mode, which would block the rewrite.
            fs::permissions(temporary, fs::perms::owner_write, fs::perm_options::add, ec);
            const std::string path = temporary.string();
            OverWriteMofTop(path.c_str(), name.c_str(), int(path.size()), int(name.size()));
            sent = temporary;
        } else {
            temporary.clear();
        }
    }
    std::string wireName;
    if (!m_ftp.EncodeName(name, wireName)) {
        if (!temporary.empty())
            fs::remove(temporary, ec);
        return failUpload("'" + name + "'はアップロードできないファイルです。", "MSG_ERR_UPNOFN", "0001");
    }
    const std::string remote = childPath(wireName);
    const int result = StarUpload(sent, remote, m_settings.trans, true);
    // The copy is removed before the result is examined, so none of the returns below leaves it
    // behind.
    if (!temporary.empty())
        fs::remove(temporary, ec);
    // StarUpload's -2 means cancelled, which is -1 in this method's codes.
    if (result == -2)
        return -1;
    if (result == -1)
        return failUpload(kUpFailed, "MSG_ERR_UPLDF", "0006");
    // remove also returns false when the file is already gone; DeleteErrCom then finds nothing to
    // do and returns 0 while connected.
    if (mode == 2 && !fs::remove(local, ec)) {
        const int r = DeleteErrCom(local);
        if (r == -1)
            return -2;
        if (r == 1) {
            // The user declined to delete the local file, so the uploaded copy is withdrawn and
            // the move counts as skipped.
            m_ftp.Delete(remote);
            return 1;
        }
    }
    if (tavrin && (dropChoice == 0 || dropChoice == 1))
        infoBox.push_back(remote);
    return cancelFlag ? -1 : 0;
}

// Retries the delete until the file is gone or the user declines. Returns 0 when gone, 1 when
// declined, and -1 in either case if the connection is no longer up. A file that doesn't exist
// counts as gone.
int MainWindow::DeleteErrCom(const fs::path& file)
{
    const std::string name = file.filename().string();
    std::error_code ec;
    // symlink_status makes a dangling link count as existing, so the link itself is still deleted.
    while (fs::exists(fs::symlink_status(file, ec)) && !fs::remove(file, ec)) {
        const bool readOnly = upReadOnly(file);
        const std::string question =
            readOnly ? "'" + name + "'は読み取り専用ファイルです。属性を変更して処理を続行しますか？"
                     : "'" + name + "'は使用中の可能性があります。\n使用中の場合はファイルを閉じてください。処理を続行しますか？";
        if (!upAsk(question))
            return m_ftp.Connected() ? 1 : -1;
        if (readOnly)
            fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
        // On POSIX a file goes when its folder lets it: the folder's write bit is the lock.
        fs::permissions(file.parent_path(), fs::perms::owner_write | fs::perms::owner_exec, fs::perm_options::add, ec);
    }
    return m_ftp.Connected() ? 0 : -1;
}

// Clears the way for replacing a file without touching the file: only its folder's write and
// search bits are tested and added. The return codes are those of DeleteErrCom, and a file that
// doesn't exist needs no preparation.
int MainWindow::ReplaceErrCom(const fs::path& file)
{
    const std::string name = file.filename().string();
    // A bare file name has an empty parent path, which can't be queried, so "." stands for the
    // current directory.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const auto folderLets = [&folder] {
        std::error_code ec;
        const auto perms = fs::status(folder, ec).permissions();
        constexpr auto needed = fs::perms::owner_write | fs::perms::owner_exec;
        // Both bits must be present: owner mode 6 lacks the search bit and fails, while 3 or 7
        // passes.
        return !ec && (perms & needed) == needed;
    };
    std::error_code ec;
    while (fs::exists(fs::symlink_status(file, ec)) && !folderLets()) {
        if (!upAsk("'" + name + "'は使用中の可能性があります。\n使用中の場合はファイルを閉じてください。処理を続行しますか？"))
            return m_ftp.Connected() ? 1 : -1;
        if (!fs::exists(folder, ec))
            break;
        fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec, fs::perm_options::add, ec);
        // If the bits can't be changed, asking again would lead to the same result, so the loop
        // ends as though the user had declined.
        if (ec)
            return m_ftp.Connected() ? 1 : -1;
    }
    return m_ftp.Connected() ? 0 : -1;
}

} // namespace qvftp
