// Mail registration: a mail file dropped with the mail choices is handed to the decoder program,
// and what the decoder leaves (the body text, or a page with its parts) is registered in the
// current server folder as an article page, a document or a board folder.
#include "ftp/client/mainwindow.h"

#include "ftp/client/articlepage.h"
#include "ftp/client/cmdfile.h"
#include "ftp/client/folderops.h"
#include "ftp/client/register.h"
#include "ftp/client/transferwindows.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <chrono>
#include <fstream>

namespace fs = std::filesystem;

namespace qvftp {

namespace {

// Registers a dropped mail by running a decoder program on a copy of it in a scratch folder and
// uploading what the decoder leaves there. RegistMailFile picks one of three forms: a "!" folder
// on a "V2.0" site, an article page when a body text exists, or a page with its ".files" folder.
// Clashes with the names in the snapshot go through mailQuestion, and its negative answers are
// returned unchanged; transfer failures go through mailFail. Registered paths are added to
// infoBox, which is filled but not sent here.
constexpr const char* kMlFailed = "ファイルの転送処理は失敗しました。処理を中止します。";

// The decoder's body text: UTF-8, or CP932 from an older decoder.
std::string mlReadBody(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Bytes that are neither UTF-8 nor convertible from CP932 become an empty body instead of an
    // error.
    if (!kv::text::isValidUtf8(bytes))
        bytes = kv::text::fromCp932(bytes).value_or(std::string());
    return joinLinesCrLf(bytes);
}

} // namespace

// Returns -1 so that a caller can report and stop in one statement; the message is the same each
// time and the code tells which step failed.
int MainWindow::mailFail(const char* code)
{
    errorName = "MSG_ERR_DD";
    errorCode = code;
    kv::ui::messageBox(kMlFailed, "エラー", MB_OK | MB_ICONERROR);
    return -1;
}

// The overwrite question of a mail: 0 go on, 1 go on with overwrite-all, -1 stop, -2 declined.
int MainWindow::mailQuestion(const std::string& text, int count, bool& all)
{
    // With the setting off or overwrite-all already chosen, the answer is 0 without a box.
    if (m_settings.msgULoad != 1 || all)
        return 0;
    if (count == 1) {
        const bool yes = kv::ui::messageBox(text, "警告", MB_YESNO | MB_ICONWARNING) == IDYES;
        const bool connected = checkConnection();
        // A lost connection outranks the answer: No gives -2 while connected, but -1 when the
        // server is gone.
        if (!yes)
            return connected ? -2 : -1;
        return connected ? 0 : -1;
    }
    const int answer = runOverwriteDialog(text);
    if (!checkConnection() || answer == IDCANCEL)
        return -1;
    if (answer == IDNO)
        return -2;
    if (answer == kOverwriteAll) {
        // The flag covers the rest of this call; the returned 1 carries the choice out to the
        // caller.
        all = true;
        return 1;
    }
    return 0;
}

// Snapshot entries have the form "F,name" or "D,name": the first character is the kind and the
// name starts at index 2. Returns 0 or 1 when registered, -1 to stop, and -2 when the decoder
// cannot be run or the user declined.
int MainWindow::RegistMailFile(const fs::path& mail, int count, bool overwriteAllFlag,
                               const std::vector<std::string>& snapshot)
{
    const fs::path decoder = decoderPath.empty() ? programFile.parent_path() / "OL_Decode" : decoderPath;
    std::error_code ec;
    if (!fs::is_regular_file(decoder, ec))
        return -2;
    const fs::path scratch = workFolder / "eml";
    // Leftovers must go first: an old marker would end the wait at once, and create_directories
    // returns false for a folder that already exists.
    DeleteLocalFold(scratch);
    if (!fs::create_directories(scratch, ec))
        return -2;
    // The destructor removes the scratch folder on all the returns below. The process object is
    // declared later and is therefore destroyed earlier.
    struct Scratch {
        fs::path path;
        ~Scratch() { DeleteLocalFold(path); }
    } cleanup{scratch};
    const fs::path copy = scratch / mail.filename();
    if (!fs::copy_file(mail, copy, fs::copy_options::overwrite_existing, ec))
        return -2;

    // The decoder marks its end with "OL_DECODE.log" beside the copy: a folder of this call only,
    // so two windows never read each other's marker.
    const fs::path marker = scratch / "OL_DECODE.log";
    auto started = kv::process::start({decoder.string(), copy.string(), "/" + m_site.version});
    if (!started)
        return -2;
    kv::process::Process process = std::move(*started);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(decoderLimitMs);
    // The wait keeps the window alive through pump and is bounded by decoderLimitMs on a clock
    // that changes of the system time do not move.
    while (!fs::exists(marker, ec)) {
        if (std::chrono::steady_clock::now() >= limit) {
            // A decoder that hangs must not write into the scratch folder after it is gone.
            process.terminate(200);
            return mailFail("0015");
        }
        pump(10);
    }
    // The marker can appear before the decoder has exited, so its end is awaited before the
    // results are read.
    process.wait(2000);
    pump(decoderSettleMs);

    const std::string stem = mail.stem().string();
    // The presence of the body text decides the form of registration further down.
    const bool body = fs::exists(scratch / "本文.txt", ec);
    if (!body && m_site.tavrin) {
        const auto slash = m_currentFolder.rfind('/');
        const std::string last = m_currentFolder.substr(slash == std::string::npos ? 0 : slash + 1);
        // A mail with parts would put a folder inside a board or companion folder, which is
        // refused on a tavrin site; a mail with only body text passes.
        if (last.starts_with("!") || last.find(".files") != std::string::npos) {
            kv::ui::messageBox("このフォルダには移動処理またはコピー処理は行えません。", "情報", MB_OK | MB_ICONINFORMATION);
            return -1;
        }
    }
    bool all = overwriteAllFlag;
    int result = 0;
    WalkContext c;
    c.ftp = &m_ftp;
    c.cancelled = [this] { return cancelFlag; };
    TransferContext t;
    t.asciiPatterns = m_settings.asciiSend;
    t.upload = [this](const fs::path& file, const std::string& remote) {
        return StarUpload(file, remote, m_settings.trans, true);
    };

    if (m_site.version == "V2.0" && !body) {
        const std::string board = "!" + siteName(stem);
        for (const auto& entry : snapshot) {
            if (entry[0] != 'D' || !kv::text::equalsNoCase(entry.substr(2), board))
                continue;
            const int q = mailQuestion(folderExistsQuestion(board), count, all);
            if (q < 0)
                return q;
            result = q;
            // The deletion uses the server's own spelling, as the match ignored case.
            const bool removed = deleteServerTree(childPath(entry.substr(2)));
            // Cancel is tested before the result, so an interrupted deletion ends without an error
            // box.
            if (cancelFlag)
                return -1;
            if (!removed)
                return mailFail("0016");
            break;
        }
        const std::string target = childPath(board);
        // An old board has been removed by now, because a refused MakeDirectory counts as failure
        // here.
        if (!m_ftp.MakeDirectory(target) || !m_ftp.LastSucceeded())
            return mailFail("0017");
        bool transferError = false;
        std::vector<std::string> acc{target};
        FoldLocalToHost(c, t, scratch / ("!" + stem), target, false, false, true, acc, transferError);
        if (transferError)
            return mailFail("0018");
        infoBox.push_back(target + "/");
        return result;
    }

    // If siteName leaves the name alone, "plan.eml" leads to the page "plan.htm" and the folder
    // "plan.files".
    const std::string page = siteName(stem + ".htm");
    const std::string documentFolder = siteName(stem) + ".files";
    bool pageExisted = false, folderMatched = false;
    for (const auto& entry : snapshot) {
        const std::string name = entry.substr(2);
        const bool file = entry[0] == 'F' && kv::text::equalsNoCase(reducedServerName(name), page);
        const bool folder = !body && entry[0] == 'D' && kv::text::equalsNoCase(name, documentFolder);
        if (!file && !folder)
            continue;
        const int q = mailQuestion(file ? fileExistsQuestion(page) : folderExistsQuestion(documentFolder), count, all);
        if (q < 0)
            return q;
        result = q;
        // A name with "$!" is a different file from the page about to be uploaded, so the upload
        // would not replace it and it must be deleted first.
        if (file && name.find("$!") != std::string::npos &&
            (!m_ftp.Delete(childPath(name)) || !m_ftp.LastSucceeded()))
            return mailFail("0024");
        pageExisted = file;
        folderMatched = folder;
        break;
    }
    // The old companion folder also goes when a text-only page replaces an existing one on a
    // "V3.0" site, since the new page brings no parts to replace the old ones.
    if (folderMatched || (m_site.version == "V3.0" && body && pageExisted)) {
        for (const auto& entry : snapshot)
            if (entry[0] == 'D' && kv::text::equalsNoCase(entry.substr(2), documentFolder)) {
                const bool removed = deleteServerTree(childPath(entry.substr(2)));
                if (cancelFlag)
                    return -1;
                if (!removed)
                    return mailFail("0019");
                break;
            }
    }
    if (body) {
        const fs::path article = scratch / "本文.htm";
        ArticleSite site;
        site.tavrin = m_site.tavrin;
        site.currentFolder = m_currentFolder;
        site.version = m_site.version;
        // Cutting four characters removes ".htm", so "plan.htm" gives the title "plan".
        writeArticlePage(article, page.substr(0, page.size() - 4), mlReadBody(scratch / "本文.txt"), false, site);
        const int sent = StarUpload(article, childPath(page), m_settings.trans, true);
        // A -2 from StarUpload stops without a box, while -1 is reported.
        if (sent == -2)
            return -1;
        if (sent == -1)
            return mailFail("0020");
        infoBox.push_back(childPath(page));
        return result;
    }
    const int sent = StarUpload(scratch / (stem + ".htm"), childPath(page), m_settings.trans, true);
    if (sent == -2)
        return -1;
    if (sent == -1)
        return mailFail("0021");
    const std::string target = childPath(documentFolder);
    // A refused MakeDirectory is accepted only if the folder was matched in the snapshot.
    if ((!m_ftp.MakeDirectory(target) || !m_ftp.LastSucceeded()) && !folderMatched)
        return mailFail("0022");
    bool transferError = false;
    std::vector<std::string> acc{target};
    FoldLocalToHost(c, t, scratch / (stem + ".files"), target, false, false, true, acc, transferError);
    if (transferError)
        return mailFail("0023");
    infoBox.push_back(target + "/");
    return result;
}

} // namespace qvftp
