// Uploads of the paths named at start: the page `CmdLineSheet` of start state 7, whose OK uploads
// every named file or folder into the server folder chosen in the tree and closes the program.
#include "ftp/client/mainwindow.h"

#include "ftp/client/register.h"
#include "ftp/client/starftp.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/pagecontrol.h"
#include "platform/ui/msgbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fm = kv::ui::forms;
namespace fs = std::filesystem;

namespace qvftp {

// Uploads the paths given at start into the current server folder once OK is pressed, and then
// closes the window. buildPathsPage wires the buttons; cmdLineOnClick resolves the paths with
// GetLongPath, hands them to UploadLocalItem in turn and sends the index requests. From beginBusy
// on, all exits go through endSteps, which quits the transfer connection, ends the busy state and
// closes. GetLongPath turns "/a/b/" into "/a/b" before resolving it, keeps a lone "/" and returns
// an empty path as it is.
std::string GetLongPath(const std::string& path)
{
    if (path.empty())
        return {};
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // The long form of a path is its canonical one: links and "." / ".." resolved; a missing
    // last component keeps the form it was given in.
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p : canonical.string();
}

void MainWindow::buildPathsPage()
{
    fm::Form& f = *m_form;
    auto& sheet = f.get<fm::TabSheet>("CmdLineSheet");
    auto& head = f.add<fm::Label>("CmdLineHead", -1, &sheet);
    head.setCaption("＜ファイルの登録＞");
    head.move(8, 8, 200);
    auto& text = f.add<fm::Label>("CmdLineText", -1, &sheet);
    text.setCaption("登録するフォルダを選択後、OKボタンを押してください。    処理を中止する場合は、キャンセルボタンを押してください。");
    text.move(8, 32, 360);
    auto& ok = f.add<fm::CommandButton>("CmdOKBtn", -1, &sheet);
    ok.setCaption("OK");
    ok.move(216, 76, 70, 24);
    ok.on.click = [this](fm::Control&) { cmdLineOnClick(); };
    auto& cancel = f.add<fm::CommandButton>("CmdCancelBtn", -1, &sheet);
    cancel.setCaption("キャンセル");
    cancel.move(292, 76, 70, 24);
    cancel.on.click = [this](fm::Control&) { dlogCancelBtnClick(); };
}

void MainWindow::cmdLineOnClick()
{
    if (!m_args)
        return;
    if (topFolderProtected()) {
        kv::ui::messageBox(kMsgNoFolder, "情報", MB_OK | MB_ICONINFORMATION);
        return;
    }
    const auto& paths = m_args->localPaths;
    const auto exists = [](const std::string& p) {
        std::error_code ec;
        return fs::exists(fs::status(p, ec));
    };
    // Only a single missing path is an error that closes the program; among several, missing ones
    // are skipped in the loop.
    if (paths.size() == 1 && !exists(GetLongPath(paths.front()))) {
        errorName = "MSG_ERR_UPLDF";
        errorCode = "0013";
        kv::ui::messageBox("アップロード処理は失敗しました。処理を中止します。", "エラー", MB_OK | MB_ICONERROR);
        closeMainWindow();
        return;
    }
    cancelFlag = false;
    bool goNeeded = false;
    int done = 0;
    progressMode = 0;
    progressText.clear();
    beginBusy();
    const int count = int(paths.size());
    // The go request is sent only if an item asked for it and the session is still up and not
    // cancelled.
    const auto endSteps = [&] {
        quitStar();
        if (m_ftp.Connected() && !cancelFlag && goNeeded) {
            pump(200);
            infoBox3 = {" "};
            sendIndexRequest("$Indexgo.txt");
        }
        if (progressMode != 0)
            pump(40);
        progressMode = 0;
        endBusy();
        closeMainWindow();
    };
    if (!connectStar()) {
        endSteps();
        return;
    }
    if (count == 1) {
        const std::string p = GetLongPath(paths.front());
        std::error_code ec;
        // A folder gives mode 1, a file from 1024000 bytes mode 2, a smaller one 0. The test of ec
        // is needed because file_size returns the largest possible number on failure, which would
        // pass as a big file.
        if (fs::is_directory(p, ec))
            progressMode = 1;
        else
            progressMode = fs::file_size(p, ec) >= 1024000 && !ec ? 2 : 0;
    } else {
        progressMode = 3;
        progressText = "0／" + std::to_string(count) + "個";
    }
    infoBox.clear();
    // A copy, so that all items are compared with the names as they stood before the first upload.
    const std::vector<std::string> snapshot = m_rawNames;
    // Answers left from an earlier upload must not decide questions of this one.
    dropChoice = 0;
    overwriteAll = false;
    for (const auto& given : paths) {
        const std::string p = GetLongPath(given);
        if (!exists(p))
            continue;
        // Result 1 passes over the item uncounted. -1 ends the loop, yet finished uploads are
        // still sent to the index; -2 leaves without the "$IndexAdd.txt" request. 2 counts as done
        // and also asks for the go request.
        const int result = UploadLocalItem(p, count, snapshot, 1);
        if (result == 1)
            continue;
        if (result == -1)
            break;
        if (result == -2) {
            endSteps();
            return;
        }
        if (result == 2)
            goNeeded = true;
        ++done;
        if (progressMode == 3)
            progressText = std::to_string(done) + "／" + std::to_string(count) + "個";
        if (onItemDone)
            onItemDone(done);
    }
    if (!infoBox.empty())
        sendIndexRequest("$IndexAdd.txt");
    endSteps();
}

} // namespace qvftp
