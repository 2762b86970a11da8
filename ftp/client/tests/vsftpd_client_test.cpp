// The client's protocol paths against a real FTP server (vsftpd): the own component's active
// store and its abort, a file with a non-UTF-8 name fetched by the bytes the listing gave, and the
// keep-alive of the interactive connection. Skipped where vsftpd is not installed.
#include "ftp/client/batch.h"
#include "ftp/client/dragobjects.h"
#include "ftp/client/handover.h"
#include "ftp/client/folderops.h"
#include "ftp/client/hostedit.h"
#include "ftp/client/keepalive.h"
#include "ftp/client/mainwindow.h"
#include "ftp/client/starftp.h"
#include "ftp/client/transferwindows.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/ftp/component.h"
#include "platform/ftp/trust.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/splitter.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/mfc/wnd.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/qtenv.h"

#include <QApplication>
#include <QMainWindow>
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <chrono>
#include <deque>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace qvftp;

namespace {

// Runs the event loop until the condition holds or the time is up, and returns whether it held.
// The condition is tested before the clock, so one that is already true succeeds without waiting.
// The client code does its work in events on this thread, so a plain sleep would leave it standing
// still. A condition that is always false turns the call into a pumped pause of a given length,
// which the keep-alive tests use to watch for silence.
bool vsPumpUntil(const std::function<bool()>& done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        kv::ui::forms::doEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads the file as raw bytes, with no line-end translation that could hide a difference. A file
// that is missing or cannot be opened reads as an empty string, so comparing with a non-empty text
// also proves that the file exists, while comparing with an empty one would not.
std::string vsRead(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts how often a piece of text occurs in the server's log. The log grows over the whole test,
// so callers that care about one step count before and after it and compare the difference. Many
// patterns start with the quote that precedes a logged command, so that the text is matched only
// where a command begins.
int vsCount(const std::string& log, const std::string& what)
{
    int n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        ++n;
    return n;
}

// The base of every fixture here: a scratch folder, the recorders that the event handlers fill,
// and the log-in of both kinds of connection. login() serves the event-driven TStarFtp and
// connect() the blocking FtpComponent. The test framework builds a new fixture object for each
// test, so the counters start from zero every time.
struct ClientOnVsftpd : kv::ftp::testing::VsftpdTest {
    fs::path dir;
    // Filled by the handlers that login() installs. The tests wait on these counters and on the
    // error list together, so that a failure ends a wait at once and does not use up its time
    // limit.
    int loggedIn = 0, stored = 0;
    std::vector<int> errors;
    // The running byte total at each block report of a store, in the order the reports came; the
    // last entry is the total when the transfer ended.
    std::vector<std::uint64_t> blocks;

    void SetUp() override
    {
        VsftpdTest::SetUp();
        // The time scale belongs to the whole process, and other tests here set it to 0.01 or 0.
        // Setting it back at the start keeps a test that returned early from changing the pace of
        // the next one. Derived fixtures that want another scale set it after this call.
        kv::ui::forms::setTimeScale(1);
        // The process number in the name keeps test programs that run at the same time apart.
        // Tests within one process share the name, which works because they run one after another
        // and TearDown() removes the folder each time.
        dir = fs::temp_directory_path() / ("qvftp_vs_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }

    // The served folder as the host "vsftpd" in the host list under `home`.
    ConnectInput writeServedHost(const fs::path& home, const std::string& folder = {})
    {
        ConnectInput in;
        // Each window test puts this same name into settings.hst.name. That is how the window
        // finds the line written below, so the two must stay equal.
        in.name = "vsftpd";
        in.address = server().host();
        in.folder = server().serverPath(folder);
        in.user = server().user();
        in.password = server().password();
        in.port = std::to_string(server().port());
        // The stream is a temporary, so the file is flushed and closed when the statement ends and
        // a window created next reads it complete. The folder `home` must already exist, since
        // opening a file does not create folders. An earlier host list in it is replaced.
        std::ofstream(home / "TavrinHost.csv", std::ios::binary) << lineFromInput(in) << "\r\n";
        return in;
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        VsftpdTest::TearDown();
    }
    // Writes a file of pseudo-random bytes seeded with its own size, so the same size gives the
    // same content in every run and a failure can be repeated. Random bytes also expose a transfer
    // in text mode: in 3 MB a CR LF pair turns up about 48 times (3145745 / 65536), and a
    // translation would change those places.
    fs::path makeFile(const std::string& name, std::size_t size)
    {
        std::string s(size, '\0');
        std::mt19937 rng{static_cast<unsigned>(size)};
        for (auto& c : s)
            c = char(rng());
        std::ofstream(dir / name, std::ios::binary) << s;
        return dir / name;
    }
    // Installs the recording handlers and then logs in, in that order, because the first reports
    // can arrive as soon as Connect() runs. The handlers refer to the fixture, which outlives the
    // component that a test keeps as a local variable. The function returns void because the
    // ASSERT macros need that.
    void login(TStarFtp& f)
    {
        // Other information codes pass by unrecorded; only block reports carry the progress the
        // tests look at. The total is read from the component itself, since the handler gets no
        // number of its own.
        f.OnFtpInfo = [this](TStarFtp& self, int code, const std::string&) {
            if (code == kInfoBlock)
                blocks.push_back(self.BytesTransferred);
        };
        f.OnFtpError = [this](TStarFtp&, int n, const std::string&) { errors.push_back(n); };
        f.OnLoggedIn = [this](TStarFtp&) { ++loggedIn; };
        f.OnFileStored = [this](TStarFtp&) { ++stored; };
        f.setFtpServer(server().host());
        f.FtpPort = server().port();
        f.UserName = server().user();
        f.UserPassword = server().password();
        f.Connect();
        // Connect() only starts the log-in; its result arrives through the handlers while the loop
        // is pumped. Waiting for an error as well makes a refused log-in fail here quickly, with
        // the server's log attached by the next check.
        ASSERT_TRUE(vsPumpUntil([&] { return loggedIn > 0 || !errors.empty(); }));
        ASSERT_EQ(loggedIn, 1) << server().log();
    }
    void connect(kv::ftp::FtpComponent& ftp)
    {
        ftp.Host = server().host();
        ftp.Port = server().port();
        ftp.UserID = server().user();
        ftp.Password = server().password();
        // The blocking component calls this while it waits for the server. Without it the event
        // loop would stand still during a transfer, and timers and windows with it.
        ftp.pump = [] { kv::ui::forms::doEvents(); };
        ASSERT_TRUE(ftp.Connect()) << server().log();
    }
};

TEST_F(ClientOnVsftpd, ActiveStoreOfThreeMegabytesIsByteEqual)
{
    TStarFtp ftp;
    login(ftp);
    // 3 MiB plus 17 bytes is not a whole number of blocks: 768 blocks of 4096 make 3145728 bytes
    // and leave 17. The last report can equal the file size only if that short remainder was sent
    // and counted too.
    const fs::path file = makeFile("big.bin", 3 * 1024 * 1024 + 17);
    ftp.LocalFile = file.string();
    ftp.RemoteFile = "big.bin";
    ftp.TransferMode = TTransferType::BinaryTransfer;
    ftp.Store();
    ASSERT_TRUE(vsPumpUntil([&] { return stored > 0 || !errors.empty(); }, 30000));
    EXPECT_TRUE(ftp.Success());
    // The comparison is made outside the macro's own operands, so that a mismatch prints the short
    // message and not two dumps of three megabytes.
    EXPECT_TRUE(vsRead(server().root() / "big.bin") == vsRead(file)) << "the stored file differs";
    ASSERT_FALSE(blocks.empty());
    // The totals must not go backwards; equal neighbours are allowed. The emptiness check before
    // it has to stop the test, because back() on an empty vector is undefined.
    EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
    EXPECT_EQ(blocks.back(), fs::file_size(file));
    // The data connection was the client's own listener (PORT), not the server's.
    const std::string log = server().log();
    // PORT is searched with the space that separates it from its argument. Together with the
    // absence of PASV below, this shows which side opened the data connection, which the stored
    // bytes alone would not tell.
    EXPECT_GE(vsCount(log, "\"PORT "), 1) << log;
    EXPECT_EQ(vsCount(log, "\"PASV"), 0);
}

TEST_F(ClientOnVsftpd, AbortMidStoreReachesTheServer)
{
    TStarFtp ftp;
    login(ftp);
    const fs::path file = makeFile("abort.bin", 4 * 1024 * 1024);
    // The handler from login() is copied first and called from the new one, so block reports are
    // still recorded while this test adds its own reaction.
    auto count = ftp.OnFtpInfo;
    ftp.OnFtpInfo = [&](TStarFtp& f, int code, const std::string& t) {
        count(f, code, t);
        // The total passes 4096 once, so the abort is sent a single time, from inside the
        // component's own report and with almost all of the 4194304 bytes still to go. An abort
        // after Store() has finished would not test the same path.
        if (code == kInfoBlock && f.BytesTransferred == 4096)
            f.Abort();
    };
    ftp.LocalFile = file.string();
    ftp.RemoteFile = "abort.bin";
    ftp.TransferMode = TTransferType::BinaryTransfer;
    ftp.Store();
    // An aborted store need not report either success or an error, so the wait also ends when the
    // component is no longer busy. Success() is then checked apart from how the transfer ended.
    ASSERT_TRUE(vsPumpUntil([&] { return stored > 0 || !errors.empty() || !ftp.Busy(); }, 30000));
    EXPECT_FALSE(ftp.Success());
    // ABOR goes out behind the Telnet interrupt and synch bytes, which the log shows as "?".
    ASSERT_TRUE(vsPumpUntil([&] { return vsCount(server().log(), "ABOR\"") >= 1; })) << server().log();
    // file_size() throws for a missing file, so this line also requires that the server had begun
    // to write. A partial file is what proves that the abort arrived in the middle of the data.
    EXPECT_LT(fs::file_size(server().root() / "abort.bin"), fs::file_size(file));
}

TEST_F(ClientOnVsftpd, AnEucNamedFileIsFetchedByItsListedBytes)
{
    // The first byte, 0xBC, can only continue a character in UTF-8 and not begin one, so the name
    // is invalid as UTF-8. Any step that decoded and re-encoded it would give other bytes, and the
    // server would not find the file.
    const std::string euc = "\xBC\xCC\xBF\xBF.jpg"; // 写真.jpg in EUC-JP
    std::ofstream(server().root() / euc, std::ios::binary) << "JPEGDATA";
    kv::ftp::FtpComponent ftp;
    connect(ftp);
    std::vector<std::string> names;
    ASSERT_TRUE(listNames(ftp, server().serverPath(), names));
    // Entries of the name list have the form kind, comma, name, with F for a file and D for a
    // folder. The search uses the raw bytes, so a name converted for display would not be found.
    ASSERT_NE(std::find(names.begin(), names.end(), "F," + euc), names.end());
    const fs::path target = dir / "fetched.jpg";
    // The call's own result and LastSucceeded() are both checked, followed by the content, because
    // a returned call alone does not show that the bytes on disk are right.
    ASSERT_TRUE(ftp.Download(server().serverPath(euc), target.string()));
    EXPECT_TRUE(ftp.LastSucceeded());
    EXPECT_EQ(vsRead(target), "JPEGDATA");
}

TEST_F(ClientOnVsftpd, KeepAliveNoopsUntilStopped)
{
    kv::ftp::FtpComponent ftp;
    connect(ftp);
    // Shrinks the timers a hundredfold, and has to be set before the keep-alive starts so that its
    // interval is already short. The waiting helper reads the steady clock itself and is not
    // scaled, so its limit remains ten real seconds.
    kv::ui::forms::setTimeScale(0.01); // one "second" is 10 ms
    KeepAlive keep(ftp);
    // The keep-alive object is declared after the component it was given, so it is destroyed first
    // and cannot outlive the connection it sends on.
    keep.start(2);
    EXPECT_TRUE(vsPumpUntil([&] { return vsCount(server().log(), "\"NOOP\"") >= 2; })) << server().log();
    keep.stop();
    kv::ui::forms::setTimeScale(1);
    // What was sent has reached the log; after that nothing more comes.
    vsPumpUntil([] { return false; }, 50);
    const int sent = vsCount(server().log(), "\"NOOP\"");
    vsPumpUntil([] { return false; }, 100);
    EXPECT_EQ(vsCount(server().log(), "\"NOOP\""), sent);
}

// The command-file run against the real server: what the lines leave on the server's disk and
// the result codes with their stop rules. Remote paths are the served folder's real paths.
struct BatchOnVsftpd : ClientOnVsftpd {
    // Collects the text of each question a run asks. run() does not clear it, so a test with
    // several runs clears it between them when it counts.
    std::vector<std::string> questions;
    // Copied into the settings at the start of each run, so changing it affects the runs that
    // follow and lets one test compare both ways of uploading.
    bool activeUpload = false;

    // Expands the short forms in the lines, writes them to cmd.txt, and runs that command file to
    // its end before returning the outcome. For example "/a,/p,up.txt,L:R:a.txt" becomes the same
    // line with host, user, scrambled password and port after up.txt, then the served folder's
    // path and a.txt. The log-in text ends in a comma, so L: and R: stand next to each other
    // without one.
    BatchOutcome run(const std::vector<std::string>& lines, bool plus = false)
    {
        std::string body;
        for (const auto& l : lines) {
            // "R:" stands for the served folder, "L:" for the log-in fields.
            std::string line = l;
            const std::string login = server().host() + "," + server().user() + "," +
                                      kvraftp::scramblePassword(server().password()) + "," +
                                      std::to_string(server().port()) + ",";
            // The search starts again from the front after each replacement. The inserted text
            // must therefore not contain the mark it replaces, or the loop would not end. The same
            // holds for the loop over R: below.
            for (std::size_t p; (p = line.find("L:")) != std::string::npos;)
                line.replace(p, 2, login);
            for (std::size_t p; (p = line.find("R:")) != std::string::npos;)
                line.replace(p, 2, server().serverPath() + "/");
            body += line + "\r\n";
        }
        std::ofstream(dir / "cmd.txt", std::ios::binary) << body;
        StartArguments args = parseStartArguments({plus ? "/c+" : "/c", "cmd.txt"}, dir);
        BatchSettings s;
        // Local names in the lines are plain, such as up.txt and got.txt, and the tests create and
        // look for them in `dir`. That is why the scratch folder is the home of the run as well as
        // the place of the command file.
        s.home = dir;
        s.workFolder = dir / "work";
        fs::create_directories(s.workFolder);
        // The batch's fixed pauses run at a twentieth; the loop is pumped all along.
        s.wait = [](int ms) {
            // A pause of ms milliseconds lasts ms * 50 microseconds, so 1000 ms becomes 50 ms. The
            // body runs before the time is tested, so even a pause of zero lets pending events
            // through once.
            const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(ms * 50);
            do {
                kv::ui::forms::doEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } while (std::chrono::steady_clock::now() < end);
        };
        // Records the question and answers no, as a run without a user does. A line that asks
        // therefore leaves what exists on the server alone and ends with its refusal code.
        s.ask = [this](const std::string& q) {
            questions.push_back(q);
            return false;
        };
        // These limits bound how long a failing line can hold up the test: five seconds for a
        // log-in, and one millisecond between attempts to remove something.
        s.loginLimitMs = 5000;
        s.removeRetryMs = 1;
        s.activeUpload = activeUpload;
        BatchOutcome out;
        runCommandFile(args, s, out);
        return out;
    }
};

// Runs a table of command files against one served folder and looks at the disk only after the
// last one. The cases share that folder and run in order, so each uses target names of its own and
// a new case must not reuse a name that a check at the end depends on.
TEST_F(BatchOnVsftpd, LinesLeaveTheirFilesAndCodes)
{
    const fs::path root = server().root();
    std::ofstream(dir / "up.txt", std::ios::binary) << "line one\r\n";
    // The length is given because the text begins with a zero byte; built from the pointer alone
    // the string would be empty. The same bytes are compared after the upload to show that nothing
    // was translated.
    std::ofstream(dir / "up.bin", std::ios::binary) << std::string("\x00\x01\x02\xff", 4);
    fs::create_directories(root / "made");
    fs::create_directories(root / "tree" / "sub");
    std::ofstream(root / "tree" / "sub" / "b.txt") << "b";
    std::ofstream(root / "exists.txt") << "keep";
    std::ofstream(root / "bin.dat") << "BINARY";
    std::ofstream(root / "keep.dat") << "KEEP";
    std::ofstream(root / "doc.txt") << "remote text";

    // One command file with what it must return. A code of "000" means success; a login count of
    // -1 leaves the number of log-ins unchecked.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        const char* code;
        int questions;
        int logins = -1; // USER commands the lines send, when it matters
    };
    // The two lines that begin with /d meet something that already exists, so they are the only
    // ones that ask. The case for an existing folder has a second line which must not run, checked
    // below by the absence of late.txt. A line starting with * continues the connection opened by
    // a + line, so as the very first line it fails with 411.
    const Case cases[] = {
        {"add, replace, fetch, replace a folder tree",
         {"/a,/p,up.txt,L:R:a.txt", "/r,/p,up.bin,L:R:bin.dat", "/r,/g,got.txt,L:R:doc.txt", "/r,/m,x.log,L:R:tree"},
         "000", 0},
        {"star first line", {"*/a,/p,up.txt,L:R:x.txt"}, "411", 0},
        {"replace asks, headless says no", {"/d,/p,up.txt,L:R:exists.txt"}, "430", 1},
        {"binary add onto an existing file", {"/a,/p,up.bin,L:R:keep.dat"}, "431", 0},
        {"download of a missing file", {"/r,/g,x.txt,L:R:none.txt"}, "441", 0},
        {"download from a missing folder", {"/r,/g,x.txt,L:R:none/x.txt"}, "442", 0},
        {"folder exists: no, and nothing more runs", {"/d,/m,x.log,L:R:made", "/a,/p,up.txt,L:R:late.txt"}, "450", 1},
        {"folder in a missing parent", {"/a,/m,x.log,L:R:none/new"}, "451", 0},
        {"prefixed lines share one connection", {"+/a,/p,up.txt,L:R:1.txt", "*/a,/p,up.txt,L:R:2.txt", "-/a,/p,up.txt,L:R:3.txt"},
         "000", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Questions are cleared because each case counts its own. The log cannot be cleared, so
        // the USER commands are counted before the run and subtracted afterwards.
        questions.clear();
        const int usersBefore = vsCount(server().log(), "\"USER ");
        const auto out = run(c.lines);
        if (c.logins >= 0) {
            EXPECT_EQ(vsCount(server().log(), "\"USER ") - usersBefore, c.logins);
        }
        EXPECT_EQ(out.code, c.code) << server().log();
        // The code is turned into a string first, because comparing two character pointers would
        // compare addresses and not text. The error flag must be set for every code other than
        // "000".
        EXPECT_EQ(out.error, std::string(c.code) != "000");
        EXPECT_EQ(int(questions.size()), c.questions);
    }
    EXPECT_EQ(vsRead(root / "a.txt"), "line one\r\n");
    EXPECT_EQ(vsRead(root / "bin.dat"), std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(vsRead(dir / "got.txt"), "remote text");
    EXPECT_TRUE(fs::is_directory(root / "tree"));
    // Replacing a folder with /r and /m leaves an empty folder of that name: the folder itself is
    // there and its old content is not.
    EXPECT_FALSE(fs::exists(root / "tree" / "sub"));
    EXPECT_EQ(vsRead(root / "exists.txt"), "keep");
    EXPECT_EQ(vsRead(root / "keep.dat"), "KEEP");
    // The line that would have created this file came after the refused folder. Its absence shows
    // that the run stopped there and did not merely report the last failure.
    EXPECT_FALSE(fs::exists(root / "late.txt"));
    for (const char* n : {"1.txt", "2.txt", "3.txt"})
        EXPECT_EQ(vsRead(root / n), "line one\r\n") << n;
}

// The main window connected to the served folder: its keep-alive NOOPs reach the server at the
// `Timer` interval, and once the options dialog clears the box none follow.
TEST_F(ClientOnVsftpd, MainWindowKeepAliveStopsWhenTheOptionIsCleared)
{
    const fs::path home = dir / "home";
    fs::create_directories(home);
    const ConnectInput in = writeServedHost(home);
    ClientSettings settings;
    // The window is given the settings object itself and later writes the dialog's choice into it,
    // which the check on settings.timeOut relies on. The settings are declared before the window
    // for that reason and must outlive it.
    settings.hst.name = "vsftpd";
    settings.timeOut = 1;
    settings.timer = 2;
    MainWindow w(settings, home, true);
    // The window's pause after an action is switched off and the activation is called directly, so
    // the test does not depend on a window system to deliver it.
    w.settleMs = 0;
    w.formActivate();
    // Set before the connection is made, since the keep-alive timer starts with it and has to
    // start with the short interval.
    kv::ui::forms::setTimeScale(0.01); // one "second" is 10 ms
    w.connectBtnClick();
    ASSERT_TRUE(w.connectedAndListed()) << server().log();
    EXPECT_TRUE(vsPumpUntil([&] { return vsCount(server().log(), "\"NOOP\"") >= 2; })) << server().log();

    // Stands in for the user at the modal dialog: the hook receives the open form, clears the
    // check box and then presses the accepting button. The order matters, because pressing the
    // button ends the dialog with the values it has at that moment. The hook is global and is
    // taken out again right after the call, so later dialogs are not answered by it.
    kv::ui::forms::setModalHook([](kv::ui::forms::Form& f) {
        f.get<kv::ui::forms::CheckBox>("CheckBoxTimeOut").setValue(0);
        f.get<kv::ui::forms::CommandButton>("ButtonSetOK").fireClick();
    });
    w.viewOptionClick();
    kv::ui::forms::setModalHook({});
    EXPECT_EQ(settings.timeOut, 0);
    EXPECT_FALSE(w.keepAliveRunning());
    // Gives a NOOP that was already on its way time to reach the log before the number is taken.
    // Without this pause a late entry would look like one sent after the option was cleared.
    vsPumpUntil([] { return false; }, 50);
    const int sent = vsCount(server().log(), "\"NOOP\"");
    vsPumpUntil([] { return false; }, 100);
    EXPECT_EQ(vsCount(server().log(), "\"NOOP\""), sent);
    kv::ui::forms::setTimeScale(1);
}

// Symbolic links of a listing: each is tried with a change into its target, except "./name",
// which the listed items classify; the working folder is the same afterwards.
TEST_F(ClientOnVsftpd, LinksBecomeFoldersOrFilesByTheirTargets)
{
    // The links cover four targets: an absolute path to a folder, a relative path to a file in
    // another folder, a folder listed next to the link, and a name that does not exist. Only "www"
    // is opened by the window, so the first two targets lie outside the listing and cannot be
    // classified from it.
    const fs::path root = server().root();
    fs::create_directories(root / "pub" / "docs");
    fs::create_directories(root / "archive");
    fs::create_directories(root / "www" / "b");
    std::ofstream(root / "archive" / "x.txt") << "x";
    std::ofstream(root / "www" / "small.txt") << std::string(512, 's');
    fs::create_symlink(server().serverPath("pub/docs"), root / "www" / "docs");
    fs::create_symlink("../archive/x.txt", root / "www" / "old");
    fs::create_symlink("./b", root / "www" / "a");
    fs::create_symlink("./missing", root / "www" / "gone");

    const fs::path home = dir / "home";
    fs::create_directories(home);
    const ConnectInput in = writeServedHost(home, "www");
    ClientSettings settings;
    settings.hst.name = "vsftpd";
    settings.tavrin = 0;
    MainWindow w(settings, home, true);
    w.settleMs = 0;
    w.formActivate();
    w.connectBtnClick();
    ASSERT_TRUE(w.connectedAndListed()) << server().log();

    // What the window must show for one link: its name, the kind letter in the name list, and the
    // text of the type column.
    struct Row {
        const char* name;
        const char* kind;
        const char* type;
    };
    const Row rows[] = {
        {"docs", "D", "ﾌｧｲﾙ ﾌｫﾙﾀﾞ"}, // absolute target, a folder
        {"old", "F", "File"},        // ../archive/x.txt: the CWD fails
        {"a", "D", "ﾌｧｲﾙ ﾌｫﾙﾀﾞ"},    // ./b: b is a listed folder
        {"gone", "F", "File"},       // ./missing: nothing listed by that name
    };
    auto& list = w.form().get<kv::ui::forms::ListView>("FileList");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The kind is checked in two places, because the name list and the visible list are
        // separate: the first holds entries such as "D,docs", the second holds captions and
        // columns.
        const auto& names = w.nameList();
        EXPECT_NE(std::find(names.begin(), names.end(), std::string(r.kind) + "," + r.name), names.end());
        kv::ui::forms::ListItem* item = nullptr;
        // List items and tree nodes are counted from 1, so the loop runs up to and including
        // count(). Starting from 0 would miss the last item and ask for one that is not there.
        for (int i = 1; i <= list.count(); ++i)
            if (list.item(i)->text == r.name)
                item = list.item(i);
        ASSERT_NE(item, nullptr);
        // Column 2 holds the type and column 4 the name as the server gave it. Other tests here
        // select items by column 4, because the caption can differ from the server's name.
        EXPECT_EQ(item->subItem(2), r.type);
        EXPECT_EQ(item->subItem(4), r.name);
    }
    auto& tree = w.form().get<kv::ui::forms::TreeView>("DirTree");
    std::vector<std::string> nodes;
    for (int i = 1; i <= tree.count(); ++i)
        nodes.push_back(tree.node(i)->text);
    // Links to folders get a tree node just like the real folder b, while the link to a file gets
    // none. A link classified wrongly would show up here as a missing or an extra node.
    for (const char* folder : {"docs", "a", "b"})
        EXPECT_NE(std::find(nodes.begin(), nodes.end(), folder), nodes.end()) << folder;
    EXPECT_EQ(std::find(nodes.begin(), nodes.end(), "old"), nodes.end());
    const std::string log = server().log();
    // The pattern is the end of a logged command whose argument ends in /b. Finding none shows
    // that the link was classified from the listing alone, whereas the link to archive/x.txt must
    // have cost at least one command.
    EXPECT_EQ(vsCount(log, "/b\""), 0) << "./b was tried with a command";
    EXPECT_GE(vsCount(log, "archive/x.txt\""), 1) << log;

    // Names only: links classified again, no items added, the working folder unchanged.
    const int items = list.count();
    // The return value must be checked before the lists are, since a failed listing could leave
    // the old items standing and the comparison of counts would then hold for the wrong reason.
    ASSERT_TRUE(w.listFolder(kNamesOnly));
    EXPECT_EQ(list.count(), items);
    EXPECT_NE(std::find(w.nameList().begin(), w.nameList().end(), "D,docs"), w.nameList().end());
    kv::ftp::FtpComponent& ftp = w.ftp();
    std::string pwd;
    ASSERT_TRUE(ftp.CurrentDir(pwd));
    EXPECT_EQ(pwd, server().serverPath("www"));
}

// ---- folder moves through a local copy ----

std::map<std::string, std::string> vsTree(const fs::path& root)
{
    // Maps each path below the root to its file content, with "<dir>" for a folder, so two trees
    // can be compared with one equality check that covers names, empty folders and bytes. Passing
    // an error code to the iterator makes a missing root yield an empty map and not an exception.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        out[rel] = it->is_directory() ? "<dir>" : vsRead(it->path());
    }
    return out;
}

struct MoveOnVsftpd : ClientOnVsftpd {
    // The walk context holds a pointer to this component, set in SetUp(). The component is
    // declared first, so it is destroyed after the context that refers to it.
    kv::ftp::FtpComponent ftp;
    WalkContext walk;
    TransferContext transfer;
    fs::path work, keep;

    void SetUp() override
    {
        ClientOnVsftpd::SetUp();
        const fs::path root = server().root();
        // The tree has a file at each of three levels, so a walk that stops short or mixes up
        // levels is noticed. The binary file holds a zero byte and a CR LF pair, which a copy
        // through text handling would cut off or change.
        fs::create_directories(root / "src" / "sub" / "deep");
        fs::create_directories(root / "dst");
        std::ofstream(root / "src" / "a.txt", std::ios::binary) << "alpha\r\n";
        std::ofstream(root / "src" / "sub" / "b.bin", std::ios::binary) << std::string("\x00\xff\r\n", 4);
        std::ofstream(root / "src" / "sub" / "deep" / "c.txt", std::ios::binary) << "c";
        connect(ftp);
        walk.ftp = &ftp;
        // No pause between attempts, and the wait function only pumps the loop once, so failing
        // removals do not slow the tests down.
        walk.retryMs = 0;
        walk.wait = [](int) { kv::ui::forms::doEvents(); };
        transfer.asciiPatterns = kDefaultAsciiPatterns;
        // `work` takes the local copies that exist only while a move runs, and the tests expect it
        // to be empty afterwards. `keep` takes a copy that must survive a failed move. Only the
        // first is created here, so the move has to create the second when it needs it.
        work = dir / "work";
        keep = dir / "keep";
        fs::create_directories(work);
    }
    // Describes moving or copying "src" to "dst/moved". The park folder is the served root, which
    // lies outside the tree being moved, so the connection does not stand inside a folder that is
    // about to be removed.
    MoveRequest request(bool copy)
    {
        MoveRequest r;
        r.sourceParent = server().serverPath();
        r.sourceName = "src";
        r.targetParent = server().serverPath("dst");
        r.targetName = "moved";
        r.copy = copy;
        r.parkFolder = server().serverPath();
        return r;
    }
};

TEST_F(MoveOnVsftpd, MoveAndCopyCarryTheWholeTree)
{
    const fs::path root = server().root();
    const auto before = vsTree(root / "src");
    // Five entries: a.txt, sub, sub/b.bin, sub/deep and sub/deep/c.txt. Checking the number first
    // keeps the later comparisons from passing with two empty maps, which is what vsTree() gives
    // for a wrong path.
    ASSERT_EQ(before.size(), 5u);
    // The copy runs first, because the move takes the source away. It gets the name "copied", so
    // the move that follows finds its own target name free and starts from the same situation.
    const MoveResult copied = DirectoryMove(walk, transfer, [&] { auto r = request(true); r.targetName = "copied"; return r; }(), work, keep);
    EXPECT_EQ(copied.code, 0);
    EXPECT_EQ(vsTree(root / "dst" / "copied"), before);
    EXPECT_EQ(vsTree(root / "src"), before);

    const MoveResult moved = DirectoryMove(walk, transfer, request(false), work, keep);
    EXPECT_EQ(moved.code, 0) << server().log();
    EXPECT_EQ(vsTree(root / "dst" / "moved"), before);
    EXPECT_FALSE(fs::exists(root / "src"));
    EXPECT_TRUE(fs::is_empty(work)) << "the local copy stays behind";
    // A kept copy is named only when the source could not be put back, so after a move that worked
    // this path has to be empty.
    EXPECT_TRUE(moved.keptCopy.empty());
}

TEST_F(MoveOnVsftpd, FailedMoveRestoresTheSourceOrKeepsItsCopy)
{
    const fs::path root = server().root();
    const auto before = vsTree(root / "src");
    const std::string target = server().serverPath("dst");
    // Uploads into the target fail; the restore into the source works.
    transfer.upload = [&](const fs::path& local, const std::string& remote) {
        // The rule is by remote path: anything below dst is refused, while paths below src go
        // through the real upload. This separates the failed move from the restore that follows
        // it. The function returns 0 for success and -1 for failure.
        if (remote.starts_with(target))
            return -1;
        return ftp.Upload(local.string(), remote) && ftp.LastSucceeded() ? 0 : -1;
    };
    MoveResult r = DirectoryMove(walk, transfer, request(false), work, keep);
    EXPECT_EQ(r.code, -1);
    // The whole tree is compared, not just the folder's existence, because a restore that brought
    // back only some of the files would lose data unnoticed.
    EXPECT_EQ(vsTree(root / "src"), before);
    EXPECT_TRUE(r.keptCopy.empty());
    EXPECT_TRUE(fs::is_empty(work));

    // Every upload fails: the source cannot come back, so its copy is kept and named.
    transfer.upload = [](const fs::path&, const std::string&) { return -1; };
    // Starts from the source that the first part has just restored, so it depends on that restore
    // having worked. Now the restore fails as well, and the only complete tree left is the local
    // one.
    r = DirectoryMove(walk, transfer, request(false), work, keep);
    EXPECT_EQ(r.code, -1);
    ASSERT_FALSE(r.keptCopy.empty());
    // The copy has to lie directly in `keep` and equal the original tree. The path is checked for
    // being set first, since the comparisons that follow would say little about an empty one.
    EXPECT_EQ(r.keptCopy.parent_path(), keep);
    EXPECT_EQ(vsTree(r.keptCopy), before);
    EXPECT_TRUE(fs::is_empty(work)) << "the work folder, deleted at close, must not hold the only copy";
}

TEST_F(MoveOnVsftpd, UnsafeListedNamesAreNeverFetched)
{
    // A name with a backslash cannot become a local path part: the copy is incomplete, so a move
    // must not delete the source.
    std::ofstream(server().root() / "src" / "x\\..\\evil.txt") << "e";
    // A move deletes its source only after everything was fetched. One name that cannot be fetched
    // makes the whole request fail, and a.txt, which could have been fetched, must still be on the
    // server.
    const MoveResult r = DirectoryMove(walk, transfer, request(false), work, keep);
    EXPECT_EQ(r.code, -1);
    EXPECT_TRUE(fs::exists(server().root() / "src" / "a.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_TRUE(fs::is_empty(work));
}

// A server without the UTF8 feature keeps CP932 names, whose second bytes may be a backslash
// (ソ 表 能 予). A folder download makes the local names from their display forms, an upload and a
// copy send this system's names back in CP932, and the server's bytes stay as they were.
TEST_F(MoveOnVsftpd, Cp932NamesCrossBothWays)
{
    // In CP932 each of these characters ends in the byte 0x5C, which on its own is a backslash.
    // Read byte by byte the name seems to contain path separators; read as CP932 it contains none
    // and may become a local name, unlike the name with real backslashes in the test before.
    const std::string soHyo = "\x83\x5C\x95\x5C.txt";  // ソ表.txt
    const std::string noYo = "\x94\x5C\x97\x5C";       // 能予
    const fs::path root = server().root();
    fs::create_directories(root / "jp" / noYo);
    std::ofstream(root / "jp" / soHyo, std::ios::binary) << "so-hyo";
    std::ofstream(root / "jp" / noYo / soHyo, std::ios::binary) << "inner";

    const fs::path local = dir / "jp";
    fs::create_directories(local);
    std::vector<std::string> folders;
    bool transferError = false;
    FoldHostToLocal(walk, transfer, server().serverPath("jp"), local, false, folders, transferError);
    EXPECT_FALSE(transferError);
    // The expected names are written in this source's own encoding, so the check covers the
    // conversion as well as the content. The inner file shows that a folder whose name contains
    // 0x5C bytes can be entered and listed too.
    EXPECT_EQ(vsTree(local), (std::map<std::string, std::string>{
                                 {"ソ表.txt", "so-hyo"}, {"能予", "<dir>"}, {"能予/ソ表.txt", "inner"}}));

    std::ofstream(local / "能予" / "予定.txt", std::ios::binary) << "plan";
    std::vector<std::string> made;
    // Sends the same folder back with one new file in it. The folders on the server exist already
    // under their CP932 names; a name sent in another encoding would create a second folder beside
    // the old one, and the file would not be found at the path checked below.
    FoldLocalToHost(walk, transfer, local, server().serverPath("jp"), false, false, true, made, transferError);
    EXPECT_FALSE(transferError);
    EXPECT_EQ(vsRead(root / "jp" / noYo / "\x97\x5C\x92\xE8.txt"), "plan"); // 予定.txt in CP932

    auto r = request(true);
    r.sourceParent = server().serverPath();
    r.sourceName = "jp";
    // The request takes names as the server's bytes, so the target gets the CP932 form directly.
    // It is a copy, so the source is still there for the comparison of both trees.
    r.targetName = noYo;
    EXPECT_EQ(DirectoryMove(walk, transfer, r, work, keep).code, 0) << server().log();
    EXPECT_EQ(vsTree(root / "dst" / noYo), vsTree(root / "jp"));
    EXPECT_EQ(vsRead(root / "dst" / noYo / noYo / soHyo), "inner");
}

TEST_F(MoveOnVsftpd, AFolderThatStillHoldsFilesIsNotRetried)
{
    const fs::path root = server().root();
    fs::create_directories(root / "empty");
    // "src" still holds files, so the server refuses it however often it is asked.
    bool transferError = false;
    walk.refused.clear();
    // Removals are counted from here, because the log already holds everything the fixture did
    // before.
    const int before = vsCount(server().log(), "\"RMD ");
    HostRemoveDir(walk, {server().serverPath("src"), server().serverPath("empty")}, server().serverPath(), transferError);
    EXPECT_TRUE(transferError);
    EXPECT_FALSE(fs::exists(root / "empty")) << "the other folder still goes";
    // Two folders were named and two removals may be sent: the refused one for src and the
    // successful one for empty. A retry of the first would make it three.
    EXPECT_EQ(vsCount(server().log(), "\"RMD ") - before, 2) << "one removal each";
    // The refused path is recorded in folder form, with a slash at its end, so the comparison
    // includes the slash.
    EXPECT_TRUE(walk.refused.starts_with(server().serverPath("src") + "/")) << walk.refused;
}

// ---- single-item uploads from the main window over the own component ----

struct UploadOnVsftpd : ClientOnVsftpd {
    // The settings are declared before the window that works with them, and tests change them
    // while the window is open. The window reads the new value at the next action, as the test
    // over the transfer types shows.
    fs::path home, local;
    ClientSettings settings;
    std::unique_ptr<MainWindow> w;
    std::vector<std::string> boxes;
    std::shared_ptr<kv::ui::MessagePresenter> previous;
    // Answers each message box with a preset button and records what was asked. It runs in place
    // of a real box, so no test waits for a user. The texts and the flags are stored side by side:
    // boxes[i] and flags[i] belong to the same question, and a test that clears one and reads the
    // other by index has to clear both.
    struct Presenter : kv::ui::MessagePresenter {
        UploadOnVsftpd* t;
        int answer = IDYES;
        int present(const kv::ui::MessageRequest& r) override
        {
            t->boxes.push_back(r.text);
            t->flags.push_back(r.flags);
            // The window is tested first because a message can come up while none exists. Counting
            // here, at the moment of the question, catches an animation that would be gone again
            // by the time a test could look.
            if (t->w && (t->w->animationShown() || t->w->animationPending()))
                ++t->busyOverQuestion;
            return answer;
        }
    };
    std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();
    std::vector<UINT> flags;
    int busyOverQuestion = 0; // questions asked with the connecting animation up or due

    void SetUp() override
    {
        ClientOnVsftpd::SetUp();
        // The presenter must know the fixture and be installed before the window is made, since
        // the first connection can already ask something, as it does with a certificate that is
        // not known yet.
        presenter->t = this;
        previous = kv::ui::setMessagePresenter(presenter);
        home = dir / "home";
        local = dir / "local";
        fs::create_directories(home);
        fs::create_directories(local);
        // The host entry opens the folder "up" straight after log-in, so the folder has to exist
        // before the window connects.
        fs::create_directories(server().root() / "up");
        const ConnectInput in = writeServedHost(home, "up");
        settings.hst.name = "vsftpd";
        settings.tavrin = 0;
        // Selects binary transfer, so by default the tests can compare content byte for byte. The
        // test of the transfer types changes it.
        settings.trans = 1;
        w = std::make_unique<MainWindow>(settings, home, true);
        w->settleMs = 0;
        w->removeRetryMs = 0;
        w->workFolder = dir / "work";
        fs::create_directories(w->workFolder);
        w->formActivate();
        w->connectBtnClick();
        ASSERT_TRUE(w->connectedAndListed()) << server().log();
        // Uploads use a connection of their own besides the one that lists. Opening it here means
        // that a failure to connect is reported in the setup and not as a failed upload.
        ASSERT_TRUE(w->connectStar()) << server().log();
    }
    // The order counts: the upload connection is closed first, then the window goes, and only then
    // is the former presenter put back, so a message during closing still reaches the recorder.
    // The base class removes the scratch folder last, when nothing uses it any more.
    void TearDown() override
    {
        w->quitStar();
        w.reset();
        kv::ui::setMessagePresenter(previous);
        ClientOnVsftpd::TearDown();
    }
    // Creates or replaces a local file and returns its path. Calling it again with the same name
    // gives a loop or a second step fresh content.
    fs::path put(const std::string& name, const std::string& content)
    {
        std::ofstream(local / name, std::ios::binary) << content;
        return local / name;
    }
};

TEST_F(UploadOnVsftpd, OverwriteAllSilencesTheRestOfTheLoop)
{
    const fs::path up = server().root() / "up";
    std::ofstream(up / "a.txt") << "old a";
    std::ofstream(up / "b.txt") << "old b";
    // The listing against which an upload looks for existing names. It is handed in by the caller,
    // so a loop over several files works with the state from before its first upload.
    const std::vector<std::string> snapshot{"F,a.txt", "F,b.txt"};
    int dialogs = 0;
    kv::ui::forms::setModalHook([&](kv::ui::forms::Form& f) {
        ++dialogs;
        f.get<kv::ui::forms::CommandButton>("AllButton").fireClick();
    });
    // The second argument is the number of items in the running command and the last one is the
    // kind of transfer, 1 for a copy and 2 for a move that deletes the local file. With two items
    // the question is a form with a button for all; with one item it is a plain message box.
    EXPECT_EQ(w->UploadLocalItem(put("a.txt", "new a"), 2, snapshot, 1), 0);
    EXPECT_EQ(w->UploadLocalItem(put("b.txt", "new b"), 2, snapshot, 1), 0);
    kv::ui::forms::setModalHook({});
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(vsRead(up / "a.txt"), "new a");
    EXPECT_EQ(vsRead(up / "b.txt"), "new b");

    // One item: the plain question; No leaves the server file alone.
    presenter->answer = IDNO;
    // The answer for all stays in force between calls. If it were not cleared here, the next
    // upload would overwrite without asking and there would be no question to answer with no.
    w->overwriteAll = false;
    // A refusal returns -1, the same as other failures, so the recorded question below is what
    // shows that the answer was the cause.
    EXPECT_EQ(w->UploadLocalItem(put("a.txt", "newer"), 1, snapshot, 1), -1);
    EXPECT_EQ(vsRead(up / "a.txt"), "new a");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(), "'a.txt'ファイルが存在します。上書きしますか？");
}

// A server that turns CR LF into LF on ASCII stores (ascii_upload_enable): a picture goes up
// intact whatever type the setting names, while text still goes as ASCII where it asks.
struct AsciiUploadOnVsftpd : UploadOnVsftpd {
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        o.extraConfig = {"ascii_upload_enable=YES"};
        return o;
    }
};

TEST_F(AsciiUploadOnVsftpd, BinaryFilesGoAsBinaryWhateverTheSetting)
{
    const fs::path up = server().root() / "up";
    // Fifteen bytes, with the length given because of the zero bytes inside. It contains two CR LF
    // pairs, so a store in ASCII on this server would leave thirteen bytes.
    const std::string tiff("II*\0\x08\0\0\0\r\n\x01\x02\r\n\xff", 15);
    struct Case {
        const char* name;
        int type; // the setting: 0 ASCII, 1 binary, 2 automatic
        std::string content, stored;
    };
    // The content can overrule both the setting and the name: the picture stays whole under ASCII
    // and even when it is called .txt. For plain text under the automatic setting the name
    // decides, so auto.txt loses its CR bytes and auto.dat keeps them.
    const Case cases[] = {
        {"ascii.tif", 0, tiff, tiff},
        {"auto.tif", 2, tiff, tiff},
        {"picture-named.txt", 2, tiff, tiff},
        {"binary.txt", 1, "a\r\nb\r\n", "a\r\nb\r\n"},
        {"ascii.txt", 0, "a\r\nb\r\n", "a\nb\n"},
        {"auto.txt", 2, "a\r\nb\r\n", "a\nb\n"},
        {"auto.dat", 2, "a\r\nb\r\n", "a\r\nb\r\n"},
    };
    for (const Case& c : cases) {
        // Changed on the open window between uploads, with no new connection. The empty listing
        // passed below means that no name exists yet, so no case stops at a question.
        settings.trans = c.type;
        EXPECT_EQ(w->UploadLocalItem(put(c.name, c.content), 1, {}, 1), 0) << c.name << server().log();
        EXPECT_EQ(vsRead(up / c.name), c.stored) << c.name;
    }
}

// A server that takes nothing in the clear (ssl_enable, force_local_logins_ssl and
// force_local_data_ssl): the window asks for TLS first, logs in, lists, stores and fetches with
// the control and data connections protected. Its self-signed certificate was trusted before.
struct TlsOnVsftpd : ClientOnVsftpd {
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        o.tls = true;
        o.forceTls = true;
        return o;
    }
};

TEST_F(TlsOnVsftpd, WindowLogsInListsStoresAndFetchesProtected)
{
    const fs::path home = dir / "home", local = dir / "local";
    fs::create_directories(home);
    fs::create_directories(local);
    fs::create_directories(server().root() / "up");
    std::ofstream(server().root() / "up" / "there.txt") << "listed";
    writeServedHost(home, "up");
    // Stores a yes for exactly this host, port and fingerprint before the window connects. No
    // presenter is installed in this test, so a question about the certificate would have nobody
    // to answer it.
    ASSERT_TRUE(kv::ftp::keepCertificateAnswer(
        {server().host(), server().port(), server().certificateFingerprint(), "CN=127.0.0.1", "self-signed", {}}, true));
    ClientSettings settings;
    settings.hst.name = "vsftpd";
    settings.tavrin = 0;
    MainWindow w(settings, home, true);
    w.settleMs = 0;
    w.formActivate();
    w.connectBtnClick();
    ASSERT_TRUE(w.connectedAndListed()) << server().log();
    // Asks the connection itself whether it is protected. The log is searched at the end as well,
    // so both sides have to agree that TLS was used.
    EXPECT_TRUE(w.ftp().Secure());
    auto& list = w.form().get<kv::ui::forms::ListView>("FileList");
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(1)->text, "there.txt");
    const std::string tiff("II*\0\x08\0\0\0\r\n\x01\x02\r\n\xff", 15);
    std::ofstream(local / "scan.tif", std::ios::binary) << tiff;
    EXPECT_EQ(w.UploadLocalItem(local / "scan.tif", 1, {}, 1), 0) << server().log();
    EXPECT_EQ(vsRead(server().root() / "up" / "scan.tif"), tiff);
    // Switches to image type, in which FTP sends bytes unchanged. The file contains CR LF pairs
    // and would not be certain to come back equal in text mode.
    ASSERT_TRUE(w.ftp().Mode('I'));
    ASSERT_TRUE(w.ftp().Download(server().serverPath("up/scan.tif"), (local / "back.tif").string())) << server().log();
    EXPECT_EQ(vsRead(local / "back.tif"), tiff);
    EXPECT_NE(server().log().find("AUTH TLS"), std::string::npos) << server().log();
}

// A server as seen through NAT: it will not connect back (no active mode), names an address
// nobody can reach in its PASV reply, and opens only a narrow passive range. Uploads go
// passive and arrive; a Japanese name arrives in the server's encoding (CP932: no UTF8 feature).
struct NatUploadOnVsftpd : UploadOnVsftpd {
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        o.extraConfig = {"port_enable=NO", "pasv_address=192.0.2.1", "pasv_min_port=40000", "pasv_max_port=40100"};
        return o;
    }
};

TEST_F(NatUploadOnVsftpd, UploadsGoPassiveAndNamesInTheServersEncoding)
{
    const fs::path up = server().root() / "up";
    // The transfer can only succeed if the client takes the port from the passive reply and not
    // the address, which leads nowhere. A client that used both would wait for a connection that
    // does not come.
    EXPECT_EQ(w->UploadLocalItem(put("n.txt", "through"), 1, {}, 1), 0) << server().log();
    EXPECT_EQ(vsRead(up / "n.txt"), "through");
    EXPECT_EQ(w->UploadLocalItem(put("予定表.txt", "plan"), 1, {}, 1), 0) << server().log();
    // The same name as stored on the server, in CP932 bytes. Two of its three characters end in
    // 0x5C, so this also shows that an upload does not take that byte for a path separator.
    EXPECT_EQ(vsRead(up / "\x97\x5C\x92\xE8\x95\x5C.txt"), "plan");
    EXPECT_EQ(vsCount(server().log(), "\"PORT"), 0);
}

// The command-file run behind the same NAT: replacing uploads go passive unless the settings
// ask for the active-mode component, which such a server cannot serve.
struct NatBatchOnVsftpd : BatchOnVsftpd {
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        // This port range begins where the one of the other NAT fixture ends, 40101 after 40100,
        // so servers of both fixtures can run at the same time without meeting on a port.
        o.extraConfig = {"port_enable=NO", "pasv_address=192.0.2.1", "pasv_min_port=40101", "pasv_max_port=40200"};
        return o;
    }
};

TEST_F(NatBatchOnVsftpd, ReplacingUploadsGoPassiveUnlessActiveIsSet)
{
    const fs::path root = server().root();
    std::ofstream(dir / "up.txt", std::ios::binary) << "new\r\n";
    std::ofstream(root / "a.txt") << "old";
    auto out = run({"/r,/p,up.txt,L:R:a.txt"});
    EXPECT_EQ(out.code, "000") << server().log();
    EXPECT_EQ(vsRead(root / "a.txt"), "new\r\n");
    // Has to be counted before the second run, because the log is shared by both and the second
    // one does send PORT.
    EXPECT_EQ(vsCount(server().log(), "\"PORT"), 0);

    activeUpload = true;
    std::ofstream(root / "b.txt") << "old";
    out = run({"/r,/p,up.txt,L:R:b.txt"});
    // No particular code is required, only that the run does not report success. The PORT command
    // below shows that it failed by trying active mode and not for some other reason before that.
    EXPECT_NE(out.code, "000");
    EXPECT_GT(vsCount(server().log(), "\"PORT"), 0);
}

// A host whose TLS setting is on, on a server that does not offer TLS: the connection ends
// before the password is sent, with a message that says why.
TEST_F(ClientOnVsftpd, RequiredTlsRefusedEndsTheConnectionWithAMessage)
{
    const fs::path home = dir / "home";
    fs::create_directories(home);
    const ConnectInput in = writeServedHost(home);
    ASSERT_TRUE(kv::ftp::setTlsRequired(server().host(), server().port(), true));
    // The input was built before the requirement was set and does not carry it, so the flag in the
    // result has to come from what is stored for this host and port.
    EXPECT_TRUE(inputFromLine(lineFromInput(in)).requireTls);
    struct Presenter : kv::ui::MessagePresenter {
        std::vector<std::string> texts;
        int present(const kv::ui::MessageRequest& r) override
        {
            texts.push_back(r.text);
            return IDOK;
        }
    };
    // The presenter is installed before the window exists and, thanks to the inner block, removed
    // only after the window is gone, so messages of the whole life of the window are recorded.
    auto presenter = std::make_shared<Presenter>();
    auto previous = kv::ui::setMessagePresenter(presenter);
    ClientSettings settings;
    settings.hst.name = "vsftpd";
    {
        MainWindow w(settings, home, true);
        w.settleMs = 0;
        w.formActivate();
        w.connectBtnClick();
        EXPECT_FALSE(w.connectedAndListed());
    }
    // Both process-wide settings are put back before the first ASSERT below. A failing ASSERT
    // returns at once, and the next test would then run with this presenter and with TLS still
    // required.
    kv::ui::setMessagePresenter(previous);
    kv::ftp::setTlsRequired(server().host(), server().port(), false);
    ASSERT_FALSE(presenter->texts.empty());
    EXPECT_NE(presenter->texts.back().find("暗号化（TLS）接続が必須"), std::string::npos) << presenter->texts.back();
    // The password command must not appear at all. Checking the log matters more here than the
    // failed connection, which would also be seen if the password had been sent first and the
    // refusal had come later.
    EXPECT_EQ(vsCount(server().log(), "\"PASS"), 0) << server().log();
}

// A server that speaks only TLS, with a self-signed certificate: the first connection asks about
// the certificate (answered yes here), uploads travel protected even with the active-mode
// setting (that component has no TLS), and the next connection does not ask again.
struct TlsUploadOnVsftpd : UploadOnVsftpd {
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        o.forceTls = true;
        return o;
    }
    // Has to be set before the base class runs, which creates the window and opens both
    // connections. With active upload asked for, the absence of PORT in the test shows that TLS
    // takes precedence.
    void SetUp() override
    {
        settings.activeUpload = 1;
        UploadOnVsftpd::SetUp();
    }
};

TEST_F(TlsUploadOnVsftpd, CertificateAskedOnceAndUploadsProtected)
{
    // The setup opens the listing connection and the upload connection to the same server. One box
    // means that the first answer was remembered and the second connection used it.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(busyOverQuestion, 0) << "the connecting animation would cover the question's buttons";
    EXPECT_NE(boxes.front().find(server().certificateFingerprint()), std::string::npos) << boxes.front();
    EXPECT_EQ(w->UploadLocalItem(put("s.txt", "sealed"), 1, {}, 1), 0) << server().log();
    EXPECT_EQ(vsRead(server().root() / "up" / "s.txt"), "sealed");
    EXPECT_EQ(vsCount(server().log(), "\"PORT"), 0);
    EXPECT_GT(vsCount(server().log(), "\"AUTH TLS\""), 0);

    // Closing and connecting again forces a new TLS handshake. No further box may appear, so the
    // remembered answer has to be looked up again.
    w->disconnectCommon();
    w->connectBtnClick();
    ASSERT_TRUE(w->connectedAndListed()) << server().log();
    EXPECT_EQ(boxes.size(), 1u);

    // The server's certificate renewed since: the question shows both fingerprints in Japanese
    // with No as its default; No keeps the connection from being made, and tells why in Japanese.
    const std::string earlier = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
    // Both connections are closed, so that nothing is left over from the earlier trust. The entry
    // is then replaced by one with another fingerprint, which makes the server a known one whose
    // certificate changed and leads to a different question from that for an unknown server.
    w->quitStar();
    w->disconnectCommon();
    ASSERT_TRUE(kv::ftp::forgetServer(server().host(), server().port()));
    ASSERT_TRUE(kv::ftp::keepCertificateAnswer({server().host(), server().port(), earlier, "CN=old", "self-signed", {}}, true));
    boxes.clear();
    flags.clear();
    presenter->answer = IDNO;
    w->connectBtnClick();
    EXPECT_FALSE(w->connectedAndListed());
    // At least two boxes: the question about the changed certificate and, after the no, the reason
    // why there is no connection. The first has to be the question, because the checks below go by
    // index.
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("前回信頼した証明書から変わっています"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(earlier), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(server().certificateFingerprint()), std::string::npos) << boxes[0];
    // The mask picks the bits of the message box flags that name the default button, so the icon
    // and the button set do not disturb the comparison.
    EXPECT_EQ(flags[0] & 0x00000F00u, UINT(MB_DEFBUTTON2)) << "No is the default";
    for (const std::string& b : boxes)
        EXPECT_EQ(b.find("certificate"), std::string::npos) << "every message in Japanese: " << b;
    // Yes: the renewed certificate is trusted from now on.
    boxes.clear();
    presenter->answer = IDYES;
    w->connectBtnClick();
    ASSERT_TRUE(w->connectedAndListed()) << server().log();
    EXPECT_EQ(boxes.size(), 1u);
    // After the yes, the stored fingerprint must be the new one. Otherwise the question would come
    // back at each connection although it had been answered.
    EXPECT_EQ(kv::ftp::trustedFingerprint(server().host(), server().port()), server().certificateFingerprint());
    EXPECT_EQ(busyOverQuestion, 0);
}

TEST_F(UploadOnVsftpd, MarkerVariantAndOldDocumentFolderGoFirst)
{
    // The server holds an older form of the same page, with a marker between name and extension,
    // and the folder that belongs to it. Uploading memo.HTM has to clear away both, although its
    // extension is written in capitals and that of the old page is not.
    const fs::path up = server().root() / "up";
    std::ofstream(up / "memo$!12.htm") << "old page";
    fs::create_directories(up / "memo.files" / "img");
    std::ofstream(up / "memo.files" / "img" / "p.gif") << "gif";
    // The served folder stands for a managed "V3.0" site's folder.
    w->siteState().tavrin = true;
    w->siteState().version = "V3.0";
    const fs::path page = put("memo.HTM", "<a href=\"memo.files/p.gif\">");
    // The listing names both old entries, with F for the page and D for the folder. Entries left
    // out of it would not be known to the upload, which judges existing names by this list.
    EXPECT_EQ(w->UploadLocalItem(page, 1, {"F,memo$!12.htm", "D,memo.files"}, 1), 0) << server().log();
    EXPECT_FALSE(fs::exists(up / "memo$!12.htm"));
    EXPECT_FALSE(fs::exists(up / "memo.files"));
    // Sent as a rewritten copy from the work folder, which is gone again; the local page is as it was.
    EXPECT_TRUE(fs::exists(up / "memo.HTM"));
    EXPECT_EQ(vsRead(page), "<a href=\"memo.files/p.gif\">");
    // An empty work folder shows that the rewritten copy was removed after it had been sent; the
    // unchanged local page above shows that the rewriting was not done in place.
    EXPECT_TRUE(fs::is_empty(w->workFolder));
    ASSERT_EQ(w->infoBox.size(), 1u);
    EXPECT_EQ(w->infoBox.front(), server().serverPath("up") + "/memo.HTM");

    // Names a managed site never takes.
    boxes.clear();
    // Both are refused with a negative result and a message of their own, one for a marker in the
    // name and one for a reserved page name. The boxes were cleared before, so two is the number
    // for these two calls alone.
    EXPECT_LT(w->UploadLocalItem(put("x$!1.txt", "x"), 1, {}, 1), 0);
    EXPECT_LT(w->UploadLocalItem(put("_一般台帳.htm", "x"), 1, {}, 1), 0);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(w->errorCode, "0003");
}

TEST_F(UploadOnVsftpd, CopyKeepsReadOnlyAndMoveDeletesTheSource)
{
    const fs::path ro = put("ro.bin", std::string("\x00\x01", 2));
    // Leaves the file readable but not writable. A copy that had to change the attribute for a
    // while must put it back, and the write bit is therefore checked after the upload.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(w->UploadLocalItem(ro, 1, {}, 1), 0);
    EXPECT_EQ(fs::status(ro).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(vsRead(server().root() / "up" / "ro.bin"), std::string("\x00\x01", 2));

    const fs::path moved = put("mv.txt", "m");
    // The last argument is 2, so the local file is deleted once it has arrived. The server's
    // content is checked too, since a deleted source with nothing on the server would be a loss.
    EXPECT_EQ(w->UploadLocalItem(moved, 1, {}, 2), 0);
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_EQ(vsRead(server().root() / "up" / "mv.txt"), "m");

    // A folder tree, merged into an existing folder after the question.
    fs::create_directories(local / "tree" / "sub");
    std::ofstream(local / "tree" / "sub" / "t.txt") << "t";
    fs::create_directories(server().root() / "up" / "tree");
    // The folder exists on the server and the listing says so, which brings up the question. The
    // presenter answers yes by default, and the new sub-folder is then added to the existing
    // folder.
    EXPECT_EQ(w->UploadLocalItem(local / "tree", 1, {"D,tree"}, 1), 0);
    EXPECT_EQ(vsRead(server().root() / "up" / "tree" / "sub" / "t.txt"), "t");
}

TEST_F(UploadOnVsftpd, DeleteGoesOnPastARefusedFileAndTakesFolderTrees)
{
    const fs::path up = server().root() / "up";
    for (const char* n : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(up / n) << n;
    fs::create_directories(up / "dir" / "sub");
    std::ofstream(up / "dir" / "sub" / "x.txt") << "x";
    // The files were written straight to the server's disk, so the window does not know them until
    // it lists again.
    w->refreshBtnClick();
    auto& list = w->form().get<kv::ui::forms::ListView>("FileList");
    for (int i = 1; i <= list.count(); ++i)
        list.setSelected(*list.item(i), true);
    // Three files and one folder. The number has to be exact, because the question checked below
    // names it.
    ASSERT_EQ(list.count(), 4);
    // The second file goes away behind the window's back: the server refuses its delete.
    fs::remove(up / "b.txt");
    int beeps = 0;
    // The value 0xFFFFFFFF is the simple beep. Sounds that belong to message boxes have other
    // values and are not counted, so the count shows how often a change was announced.
    kv::ui::setBeepHook([&](UINT type) { beeps += type == 0xFFFFFFFF ? 1 : 0; });
    w->deleteItemClick();
    kv::ui::setBeepHook({});
    EXPECT_EQ(beeps, 1) << "what was deleted is announced once";
    EXPECT_FALSE(fs::exists(up / "a.txt"));
    EXPECT_FALSE(fs::exists(up / "c.txt"));
    EXPECT_FALSE(fs::exists(up / "dir"));
    // Two boxes for four items: one question for the whole command and one message for the refused
    // file. The deletion goes on behind that message, which is why c.txt and the folder are gone
    // as well.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "これら4個のファイルを削除しますか？");
    EXPECT_EQ(boxes[1], "'b.txt'は削除できないファイルです。");
    EXPECT_EQ(w->errorCode, "0002");
    // The list was read again after the deletion. Without that, b.txt, which had vanished before
    // the command, would still be shown.
    EXPECT_EQ(list.count(), 0);
}

// A server that refuses to delete one file of a folder tree ("deny_file" in vsftpd): the delete
// stops there at once, with the default wait between removals, and the box names the file.
struct LockedOnVsftpd : UploadOnVsftpd {
    kv::ftp::testing::VsftpdOptions options() const override
    {
        kv::ftp::testing::VsftpdOptions o;
        o.extraConfig = {"deny_file={*kept*}"};
        return o;
    }
};

TEST_F(LockedOnVsftpd, FolderDeleteStopsAtTheFirstRefusalAndNamesIt)
{
    const fs::path up = server().root() / "up";
    fs::create_directories(up / "tree" / "inner");
    std::ofstream(up / "tree" / "a.txt") << "a";
    std::ofstream(up / "tree" / "inner" / "kept.tif") << "II*";
    // Deliberately longer than in the fixture, where there is no pause. Four pauses of 500 ms
    // would already reach the limit of two seconds below, so repeated attempts on the refused file
    // would be noticed.
    w->removeRetryMs = 500;
    w->refreshBtnClick();
    auto& list = w->form().get<kv::ui::forms::ListView>("FileList");
    ASSERT_EQ(list.count(), 1);
    list.setSelected(*list.item(1), true);
    const auto start = std::chrono::steady_clock::now();
    w->deleteItemClick();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(fs::exists(up / "tree" / "inner" / "kept.tif"));
    ASSERT_EQ(boxes.size(), 2u);
    // One box carries both sentences: why the folder stays, and the path of the file that stopped
    // the deletion, down to the inner folder.
    EXPECT_NE(boxes[1].find("削除できないファイルが存在するためフォルダの削除は行えません。"), std::string::npos) << boxes[1];
    EXPECT_NE(boxes[1].find("/tree/inner/kept.tif'は削除できないファイルです。"), std::string::npos) << boxes[1];
    EXPECT_EQ(w->errorCode, "0003");
}

// Downloads and dialog uploads: the server tree "up" holds a file, a document with its companion
// folder, an ordinary folder and a board folder; the local side already holds some of them.
struct DownloadOnVsftpd : UploadOnVsftpd {
    // Takes the place of the system's dialogs. Each file dialog uses up one prepared answer, a
    // list of chosen paths, and the request is kept so that a test can check title, start folder
    // and proposed name. With no answer left, or an empty one, the dialog counts as cancelled.
    struct Dialogs : kv::ui::DialogPresenter {
        std::deque<std::vector<std::string>> answers;
        std::vector<kv::ui::FileDialogRequest> requests;
        kv::ui::FileDialogResult fileDialog(const kv::ui::FileDialogRequest& r) override
        {
            requests.push_back(r);
            kv::ui::FileDialogResult out;
            if (answers.empty())
                return out;
            out.paths = answers.front();
            answers.pop_front();
            out.accepted = !out.paths.empty();
            return out;
        }
        kv::ui::FolderResult folderDialog(const kv::ui::FolderRequest&) override { return {}; }
        kv::ui::ColorResult colorDialog(const kv::ui::ColorRequest&) override { return {}; }
        kv::ui::FontResult fontDialog(const kv::ui::FontRequest&) override { return {}; }
    };
    std::shared_ptr<Dialogs> dialogs = std::make_shared<Dialogs>();
    std::shared_ptr<kv::ui::DialogPresenter> previousDialogs;
    fs::path dl;
    int beeps = 0;
    std::vector<std::string> overwriteQuestions;

    void SetUp() override
    {
        UploadOnVsftpd::SetUp();
        // A skip or a fatal failure in the base setup returns only from that function, not from
        // this one. The rest needs a connected window, so it must not run after such an end.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The window's settling pauses take no time here.
        kv::ui::forms::setTimeScale(0);
        previousDialogs = kv::ui::setDialogPresenter(dialogs);
        // The simple beep says a command changed something; questions come with their own sound.
        kv::ui::setBeepHook([this](UINT type) { beeps += type == 0xFFFFFFFF ? 1 : 0; });
        const fs::path up = server().root() / "up";
        std::ofstream(up / "a.txt") << "new a";
        std::ofstream(up / "memo.htm") << "page";
        fs::create_directories(up / "memo.files" / "img");
        std::ofstream(up / "memo.files" / "img" / "p.gif") << "gif";
        std::ofstream(up / "memo.files" / "$TavrinFiles.txt") << "t";
        fs::create_directories(up / "dir" / "sub");
        std::ofstream(up / "dir" / "sub" / "x.txt") << "x";
        fs::create_directories(up / "!board");
        std::ofstream(up / "!board" / "b.txt") << "b";
        dl = dir / "dl";
        fs::create_directories(dl);
        // Set as the download folder of the current host; the tests look there for the results and
        // fill it beforehand with files that get in the way.
        w->currentHost().download = dl.string();
        // The served folder stands for a managed site's folder: documents and boards show as such.
        w->siteState().tavrin = true;
        // Has to follow the change of the site state, because the way entries are shown depends on
        // it. An earlier listing would still treat the page and its folder as two ordinary
        // entries.
        w->refreshBtnClick();
    }
    // The hooks capture this fixture, so they are taken out before the window is closed by the
    // base class and before the object is gone.
    void TearDown() override
    {
        kv::ui::forms::setModalHook({});
        kv::ui::setBeepHook({});
        kv::ui::setDialogPresenter(previousDialogs);
        UploadOnVsftpd::TearDown();
    }
    kv::ui::forms::ListView& list() { return w->form().get<kv::ui::forms::ListView>("FileList"); }
    // Selects exactly the named items and deselects all others, so a selection from an earlier
    // step does not leak into the next command. The names are those on the server, because a
    // document is shown under another caption.
    void select(const std::vector<std::string>& serverNames)
    {
        for (int i = 1; i <= list().count(); ++i) {
            auto& item = *list().item(i);
            const bool on = std::find(serverNames.begin(), serverNames.end(), item.subItem(4)) != serverNames.end();
            list().setSelected(item, on);
        }
    }
    // Answers every overwrite question with the named button, recording its text.
    void answerOverwrite(const char* button)
    {
        // The hook stays in place until it is replaced or the fixture ends, so it answers every
        // form of one command. The text is recorded before the button is pressed, since the button
        // closes the form.
        kv::ui::forms::setModalHook([this, button](kv::ui::forms::Form& f) {
            overwriteQuestions.push_back(f.get<kv::ui::forms::Label>("MsgText").caption());
            f.get<kv::ui::forms::CommandButton>(button).fireClick();
        });
    }
};

// Sizes past 2 GB and 4 GB (sparse files on the server): the size column shows them whole, and the
// progress of a download counts against the file's whole size.
TEST_F(DownloadOnVsftpd, SizesPastFourGigabytesShowWholeInTheListAndTheProgress)
{
    // 3 GiB is 3221225472 bytes, above the signed 32-bit limit of 2147483648, and 5 GiB is
    // 5368709120, above the unsigned one of 4294967296. The constants are 64 bits wide because the
    // shift would overflow an int.
    const std::uint64_t sizes[] = {3ull << 30, 5ull << 30};
    for (const std::uint64_t size : sizes) {
        std::ofstream(server().root() / "up" / ("big" + std::to_string(size >> 30) + ".bin"));
        // Extending an empty file creates a hole that takes up no space worth mentioning on file
        // systems with sparse files, so the sizes do not need eight gigabytes of disk.
        fs::resize_file(server().root() / "up" / ("big" + std::to_string(size >> 30) + ".bin"), size);
    }
    w->refreshBtnClick();
    auto* tree = static_cast<QTreeWidget*>(list().widget());
    for (const std::uint64_t size : sizes) {
        const std::string name = "big" + std::to_string(size >> 30) + ".bin";
        const kv::ui::forms::ListItem* item = nullptr;
        for (int i = 1; i <= list().count(); ++i)
            if (list().item(i)->subItem(4) == name)
                item = list().item(i);
        ASSERT_NE(item, nullptr) << name;
        // The column counts in units of 1024 bytes: 3145728KB and 5242880KB. A size cut to 32 bits
        // would show 1048576KB for the second file.
        EXPECT_EQ(item->subItem(1), std::to_string(size / 1024) + "KB");
        // Measures the text in the font of the list, because the number of digits alone does not
        // say whether it fits. Four more pixels are asked for, so that the text does not touch the
        // edge.
        const int textWidth = QFontMetrics(tree->font()).horizontalAdvance(QString::fromStdString(item->subItem(1)));
        EXPECT_GT(tree->columnWidth(1), textWidth + 4) << "the size column holds " << item->subItem(1);
    }
    // The first bytes of the 5 GB file: the counter's total is its size; then cancelled.
    select({"big5.bin"});
    std::string counter;
    // The window's own handler is kept and called first, since it drives the counter that is read
    // here. It is put back after the command, because the replacement refers to local variables of
    // this test.
    auto previous = w->ftp().OnPacketRecvd;
    w->ftp().OnPacketRecvd = [&](std::uint64_t bytes, std::uint64_t total) {
        previous(bytes, total);
        // Acts on the first packet for which the progress window exists and then asks for the
        // cancel, so only a small part of the five gigabytes is sent.
        if (counter.empty() && w->progressWindow()) {
            counter = w->progressWindow()->form().get<kv::ui::forms::Label>("TransByte").caption();
            w->cancelFlag = true;
        }
    };
    w->dCopyItemClick();
    w->ftp().OnPacketRecvd = previous;
    EXPECT_TRUE(counter.ends_with("／" + std::to_string((5ull << 30) / 1024) + "KB")) << counter;
    EXPECT_FALSE(fs::exists(dl / "big5.bin")) << "a cancelled download leaves nothing";
}

TEST_F(DownloadOnVsftpd, DownloadFolderReplacesDocumentsAndMergesFolders)
{
    // Each local entry shows one rule: a file that gets overwritten, a companion folder and a
    // board folder whose old content must go, and an ordinary folder whose old content must stay.
    std::ofstream(dl / "a.txt") << "old a";
    fs::create_directories(dl / "memo.files");
    std::ofstream(dl / "memo.files" / "stale.gif") << "stale";
    fs::create_directories(dl / "dir");
    std::ofstream(dl / "dir" / "keep.txt") << "keep";
    fs::create_directories(dl / "!board");
    std::ofstream(dl / "!board" / "stale.txt") << "stale";
    select({"a.txt", "memo.htm", "dir", "!board"});
    answerOverwrite("AllButton");
    std::vector<std::string> counters;
    std::vector<std::string> captions;
    // Called after each finished item while the progress window is still open, which is the only
    // time its counter can be read. It is cleared after the command because it refers to local
    // lists.
    w->onItemDone = [&](int) {
        ASSERT_NE(w->progressWindow(), nullptr);
        captions.push_back(w->progressWindow()->form().caption());
        counters.push_back(w->progressWindow()->form().get<kv::ui::forms::Label>("TransByte").caption());
    };
    w->dCopyItemClick();
    w->onItemDone = {};

    // "すべて上書き" answered the first question and silenced the rest.
    EXPECT_EQ(overwriteQuestions.size(), 1u);
    EXPECT_EQ(vsRead(dl / "a.txt"), "new a");
    EXPECT_EQ(vsRead(dl / "memo.htm"), "page");
    EXPECT_EQ(vsRead(dl / "memo.files" / "img" / "p.gif"), "gif");
    EXPECT_FALSE(fs::exists(dl / "memo.files" / "stale.gif")) << "a document's folder is replaced";
    EXPECT_EQ(vsRead(dl / "dir" / "sub" / "x.txt"), "x");
    EXPECT_EQ(vsRead(dl / "dir" / "keep.txt"), "keep") << "an ordinary folder is merged";
    EXPECT_EQ(vsRead(dl / "!board" / "b.txt"), "b");
    EXPECT_FALSE(fs::exists(dl / "!board" / "stale.txt")) << "a board folder is replaced";
    EXPECT_EQ(counters, (std::vector<std::string>{"1／4個", "2／4個", "3／4個", "4／4個"}));
    EXPECT_EQ(captions.front(), "ダウンロードしています");
    // The progress window is gone and the window is no longer busy when the command returns, and
    // four items gave a single beep at the end.
    EXPECT_EQ(w->progressWindow(), nullptr);
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(w->busy());
}

TEST_F(DownloadOnVsftpd, DownloadQuestionsFollowTheSettingAndTheAnswers)
{
    struct Case {
        int msgDLoad;
        const char* button;
        const char* expected;
        std::size_t questions;
    };
    const Case cases[] = {
        {1, "NoButton", "old a", 1},      // いいえ skips the file
        {1, "CancelButton", "old a", 1},  // キャンセル ends the command
        {1, "YesButton", "new a", 1},
        {0, "NoButton", "new a", 0},      // no question at all without MsgDLoad
    };
    for (const Case& c : cases) {
        // Written anew for each case, as an earlier case may have replaced it with the server's
        // content.
        std::ofstream(dl / "a.txt", std::ios::trunc) << "old a";
        overwriteQuestions.clear();
        // Changed while the window is open. In the last case the hook would press no, so the new
        // content shows that it was not asked at all.
        settings.msgDLoad = c.msgDLoad;
        select({"a.txt"});
        answerOverwrite(c.button);
        w->dCopyItemClick();
        EXPECT_EQ(vsRead(dl / "a.txt"), c.expected) << c.button << c.msgDLoad;
        // The number is checked with ASSERT, so that the text below is read only when there is
        // one.
        ASSERT_EQ(overwriteQuestions.size(), c.questions) << c.button;
        if (c.questions) {
            EXPECT_EQ(overwriteQuestions.front(), "'a.txt'ファイルが存在します。上書きしますか？");
        }
    }

    // A download folder that is gone is named, and nothing is fetched.
    boxes.clear();
    // The selection is still that of the last case, so the command has something to fetch and
    // stops because of the missing folder. The folder must not be created on the way either.
    w->currentHost().download = (dir / "gone").string();
    w->dCopyItemClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(), "指定されたフォルダは存在しません。ダウンロードのパスを設定し直してください。");
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST_F(DownloadOnVsftpd, SaveDialogNamesTheCopyAndAFailureReachesTheErrorLog)
{
    const fs::path saved = dir / "saved";
    fs::create_directories(saved);
    // The folder the save dialog starts in; the check on initDir below looks for it in the
    // request.
    settings.downPath = saved.string();
    // A document saved under a name without extension becomes a page with its own folder.
    select({"memo.htm"});
    // The chosen name has no extension. It becomes copy.htm for the page and copy.files for its
    // folder, so both parts are found under the new name.
    dialogs->answers = {{(saved / "copy").string()}};
    w->copyItemClick();
    select({"a.txt"});
    dialogs->answers = {{(saved / "renamed.txt").string()}};
    w->copyItemClick();
    ASSERT_EQ(dialogs->requests.size(), 2u);
    EXPECT_EQ(dialogs->requests[0].title, "ファイルの保存");
    EXPECT_EQ(dialogs->requests[0].fileName, "memo.mof") << "a document is proposed by its caption";
    EXPECT_EQ(dialogs->requests[0].initDir, saved.string());
    EXPECT_EQ(dialogs->requests[1].fileName, "a.txt");
    EXPECT_EQ(vsRead(saved / "copy.htm"), "page");
    EXPECT_EQ(vsRead(saved / "copy.files" / "img" / "p.gif"), "gif");
    EXPECT_EQ(vsRead(saved / "renamed.txt"), "new a");
    EXPECT_EQ(beeps, 2);

    // The file goes away behind the window's back: the failure is named for the close.
    fs::remove(server().root() / "up" / "a.txt");
    select({"a.txt"});
    dialogs->answers = {{(saved / "again.txt").string()}};
    boxes.clear();
    StartArguments arguments;
    BatchOutcome outcome;
    // Hands the window the outcome object to report into. The failure is noted during the command
    // but is looked up in the outcome only after formClose().
    w->setStart(arguments, outcome);
    w->copyItemClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(), "ダウンロード処理は失敗しました。処理を中止します。");
    w->formClose();
    EXPECT_EQ(outcome.errorName, "MSG_ERR_DOWNF");
    EXPECT_EQ(outcome.errorCode, "0006");
    ASSERT_TRUE(writeErrorLog(dir / "Qv_FtpErr.log", outcome.errorName, outcome.errorCode, outcome.ftpError));
    // The whole text is compared, including the line ends and the last line, which has its label
    // but no value.
    EXPECT_EQ(vsRead(dir / "Qv_FtpErr.log"), "MSG_Name = MSG_ERR_DOWNF\r\nMSG_Code = 0006\r\nFTP_Error = \r\n");
}

TEST_F(DownloadOnVsftpd, OpenDialogUploadsEveryChosenFileAndRemembersTheFolder)
{
    // The base setup marks the site as managed. The uploads here are meant to follow the ordinary
    // rules, so the mark is taken off before the first file is sent.
    w->siteState().tavrin = false;
    const fs::path p1 = put("one.txt", "1");
    const fs::path p2 = put("two.bin", "22");
    dialogs->answers = {{p1.string(), p2.string()}};
    std::vector<std::string> counters;
    w->onItemDone = [&](int) {
        counters.push_back(w->progressWindow()->form().get<kv::ui::forms::Label>("TransByte").caption());
        EXPECT_EQ(w->progressWindow()->form().caption(), "アップロードしています");
    };
    w->pasteFromItemClick();
    w->onItemDone = {};
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_TRUE(dialogs->requests[0].multiSelect);
    EXPECT_EQ(vsRead(server().root() / "up" / "one.txt"), "1");
    EXPECT_EQ(vsRead(server().root() / "up" / "two.bin"), "22");
    EXPECT_EQ(counters, (std::vector<std::string>{"1／2個", "2／2個"}));
    // The folder is taken from the chosen files, not from the dialog's start folder, and kept
    // without a file name.
    EXPECT_EQ(settings.upPath, local.string());
    EXPECT_EQ(beeps, 1);
    // The list shows the new files.
    bool listed = false;
    for (int i = 1; i <= list().count(); ++i)
        listed = listed || list().item(i)->subItem(4) == "two.bin";
    EXPECT_TRUE(listed);

    // A cancelled dialog uploads nothing and does not beep.
    w->pasteFromItemClick();
    // The only prepared answer was used up by the first dialog, so this one counts as cancelled.
    // The number of beeps stays at the one from the upload before.
    EXPECT_EQ(beeps, 1);

    // One large file shows the byte counter of its own bar.
    const fs::path big = makeFile("big.bin", 1100000);
    // 1100000 bytes are 1074 whole units of 1024, hence the 1074KB below. With a single file the
    // counter shows its bytes, where two files above were counted as items.
    dialogs->answers = {{big.string()}};
    std::string counter;
    w->onItemDone = [&](int) { counter = w->progressWindow()->form().get<kv::ui::forms::Label>("TransByte").caption(); };
    w->pasteFromItemClick();
    w->onItemDone = {};
    EXPECT_EQ(counter, "1074／1074KB");
    EXPECT_EQ(fs::file_size(server().root() / "up" / "big.bin"), 1100000u);
}

TEST_F(UploadOnVsftpd, TreeAndListFollowTheServer)
{
    namespace fm = kv::ui::forms;
    const fs::path up = server().root() / "up";
    fs::create_directories(up / "d1" / "s1");
    fs::create_directories(up / "d1" / "s2");
    std::ofstream(up / "d1" / "s1" / "in.txt") << "in";
    w->refreshBtnClick();
    auto& tree = w->form().get<fm::TreeView>("DirTree");
    auto& list = w->form().get<fm::ListView>("FileList");
    auto& label = w->form().get<fm::Label>("PathName");
    const std::string top = server().serverPath("up");
    fm::Node* upNode = tree.selectedItem();
    ASSERT_NE(upNode, nullptr);
    // Looks only at direct children and accepts a null parent, so a missing node gives a null
    // result that the checks report and not a crash.
    const auto child = [](fm::Node* parent, const std::string& text) -> fm::Node* {
        for (fm::Node* n = parent ? parent->child() : nullptr; n; n = n->next())
            if (n->text == text)
                return n;
        return nullptr;
    };
    // Joins the captions in list order with a blank after each, so one comparison covers the
    // number, the names and the order; two folders give "s1 s2 " with the blank at the end.
    const auto captions = [&] {
        std::string out;
        for (int i = 1; i <= list.count(); ++i)
            out += list.item(i)->text + " ";
        return out;
    };
    fm::Node* d1 = child(upNode, "d1");
    ASSERT_NE(d1, nullptr);
    tree.clickNode(d1);
    EXPECT_EQ(w->currentFolder(), top + "/d1");
    EXPECT_EQ(label.caption(), "パス:" + top + "/d1");
    EXPECT_EQ(captions(), "s1 s2 ");
    ASSERT_NE(child(d1, "s2"), nullptr);

    // A sub-folder removed on the server loses its node when its parent is listed again.
    fs::remove(up / "d1" / "s2");
    w->prevBtnClick();
    // Going back selects the parent's node and lists that folder. The node of s2 is still in the
    // tree at this point, because d1 has not been read again; the click below does that.
    EXPECT_EQ(tree.selectedItem(), upNode);
    EXPECT_EQ(w->currentFolder(), top);
    tree.clickNode(d1);
    EXPECT_EQ(child(d1, "s2"), nullptr);
    EXPECT_NE(child(d1, "s1"), nullptr);

    // A double-click on a folder item selects and lists its node.
    list.setSelectedItem(list.item(1));
    // The double-click acts on the selected item, so the selection has to be set first.
    w->fileListDblClick();
    EXPECT_EQ(tree.selectedItem(), child(d1, "s1"));
    EXPECT_EQ(captions(), "in.txt ");

    // A document's companion folder is shown without a node; the tree keeps its selection.
    w->prevBtnClick();
    // Two steps back, from s1 over d1 to the folder "up", where the document is created next.
    w->prevBtnClick();
    std::ofstream(up / "memo.htm") << "page";
    fs::create_directories(up / "memo.files");
    std::ofstream(up / "memo.files" / "p.gif") << "gif";
    w->siteState().tavrin = true;
    w->refreshBtnClick();
    fm::ListItem* doc = nullptr;
    for (int i = 1; i <= list.count(); ++i)
        if (list.item(i)->subItem(4) == "memo.htm")
            doc = list.item(i);
    ASSERT_NE(doc, nullptr) << captions();
    list.setSelectedItem(doc);
    w->fileListDblClick();
    // The folder shown and the node selected differ here: the path is that of the companion folder
    // while the tree stays on its parent. Code that derives the current folder from the selected
    // node would be wrong in this state.
    EXPECT_EQ(w->currentFolder(), top + "/memo.files");
    EXPECT_EQ(captions(), "p.gif ");
    EXPECT_EQ(tree.selectedItem(), upNode);
    EXPECT_EQ(child(upNode, "memo.files"), nullptr);

    // The path label follows the splitter but never starts left of 100 pixels.
    auto& split = w->form().get<fm::Splitter>("Splitter1");
    // The label starts four pixels to the right of the splitter. With the splitter at 0 that would
    // put it near the left edge, so the lower limit of 100 applies.
    split.setPosition(200);
    EXPECT_EQ(label.left(), split.left() + 4);
    split.setPosition(0);
    EXPECT_EQ(label.left(), 100);
}

// Moves by dragging inside the window: list items or a tree folder dropped on a folder node.
struct TreeDropOnVsftpd : UploadOnVsftpd {
    // The node of the folder "up", taken after the last refresh of the setup. The tests use the
    // pointer through several commands, so those commands must leave this node in the tree.
    kv::ui::forms::Node* upNode = nullptr;
    int beeps = 0;
    void SetUp() override
    {
        UploadOnVsftpd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The window's settling pauses take no time here.
        kv::ui::forms::setTimeScale(0);
        kv::ui::setBeepHook([this](UINT type) { beeps += type == 0xFFFFFFFF ? 1 : 0; });
        const fs::path up = server().root() / "up";
        for (const char* n : {"a.txt", "b.txt", "c.txt"})
            std::ofstream(up / n) << n;
        fs::create_directories(up / "d1" / "sub");
        std::ofstream(up / "d1" / "sub" / "deep.txt") << "deep";
        fs::create_directories(up / "d2");
        // The target folder already has a b.txt with other content, which makes one of three
        // dropped files run into a question.
        std::ofstream(up / "d2" / "b.txt") << "old b";
        w->refreshBtnClick();
        upNode = tree().selectedItem();
        // The sub-folder's node appears once d1 was listed.
        tree().clickNode(node(upNode, "d1"));
        // Returns to "up" after d1 was listed, so the tests start with the files in view and the
        // node of "sub" already present.
        w->prevBtnClick();
    }
    void TearDown() override
    {
        kv::ui::forms::setModalHook({});
        kv::ui::setBeepHook({});
        UploadOnVsftpd::TearDown();
    }
    kv::ui::forms::TreeView& tree() { return w->form().get<kv::ui::forms::TreeView>("DirTree"); }
    kv::ui::forms::ListView& list() { return w->form().get<kv::ui::forms::ListView>("FileList"); }
    static kv::ui::forms::Node* node(kv::ui::forms::Node* parent, const std::string& text)
    {
        for (kv::ui::forms::Node* n = parent ? parent->child() : nullptr; n; n = n->next())
            if (n->text == text)
                return n;
        return nullptr;
    }
    void select(const std::vector<std::string>& names)
    {
        for (int i = 1; i <= list().count(); ++i) {
            auto& item = *list().item(i);
            list().setSelected(item, std::find(names.begin(), names.end(), item.subItem(4)) != names.end());
        }
    }
};

TEST_F(TreeDropOnVsftpd, DropsOntoTheSameOrAnOwnSubFolderAreRefused)
{
    const std::string same = "を移動できません。送り側と受け側のファイル名が同じです。";
    const std::string sub = "を移動できません。受け側のフォルダは、送り側のサブフォルダです。";
    // The nodes are looked up once and used as targets in the whole table. That works because each
    // drop in it is refused and leaves the tree as it is.
    kv::ui::forms::Node* d1 = node(upNode, "d1");
    ASSERT_NE(d1, nullptr);
    kv::ui::forms::Node* d1sub = node(d1, "sub");
    ASSERT_NE(d1sub, nullptr);
    struct Case {
        const char* what;
        std::vector<std::string> items; // empty: the selected tree folder d1 is dragged
        kv::ui::forms::Node* target;
        std::string message;
    };
    // The message names the entry that cannot be moved and not the first one selected. In the
    // third case a.txt could have gone, but the drop is refused as a whole; the checks after the
    // loop find it still in place.
    const Case cases[] = {
        {"a file onto its own folder", {"a.txt"}, upNode, "a.txt" + same},
        {"a folder item onto its own node", {"d1"}, d1, "d1" + same},
        {"a folder item into its sub-folder", {"a.txt", "d1"}, d1sub, "d1" + sub},
        {"a tree folder onto its parent", {}, upNode, "d1" + same},
        {"a tree folder into its sub-folder", {}, d1sub, "d1" + sub},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        // For a tree folder the click selects and lists d1, and the list is then emptied, so that
        // no list item can be taken for what is being dragged. The flag passed to the drop tells
        // the two kinds apart: true for list items, false for the tree folder.
        if (c.items.empty()) {
            tree().clickNode(d1);
            list().clear();
        } else {
            tree().clickNode(upNode);
            select(c.items);
        }
        w->dirTreeDragDrop(c.target, !c.items.empty());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front(), c.message);
    }
    EXPECT_TRUE(fs::exists(server().root() / "up" / "d1" / "sub" / "deep.txt"));
    EXPECT_TRUE(fs::exists(server().root() / "up" / "a.txt"));
    EXPECT_EQ(beeps, 0);

    // A managed site takes no folder among dragged list items, and no tree folder at all.
    tree().clickNode(upNode);
    select({"a.txt", "d1"});
    EXPECT_TRUE(w->dirTreeDragOver(true));
    {
        // Nothing is taken while another form of the program is the active one.
        kv::ui::forms::Form other("frmOther");
        // A second form of the program is made the active window and the question is asked again.
        // The block ends its life before the rest of the test, and the window is made active once
        // more inside it to show that the refusal does not last.
        other.show();
        QApplication::setActiveWindow(other.window());
        ASSERT_EQ(kv::ui::forms::Form::activeForm(), &other);
        EXPECT_FALSE(w->dirTreeDragOver(true));
        QApplication::setActiveWindow(w->form().window());
        EXPECT_EQ(kv::ui::forms::Form::activeForm(), &w->form());
        EXPECT_TRUE(w->dirTreeDragOver(true));
    }
    // The selection has not changed since the drop was allowed above, so the mark of the managed
    // site is the only cause of the refusal.
    w->siteState().tavrin = true;
    EXPECT_FALSE(w->dirTreeDragOver(true));
    EXPECT_FALSE(w->dirTreeDragOver(false));
}

TEST_F(TreeDropOnVsftpd, FilesAndFoldersMoveAndOneNoKeepsItsFile)
{
    const fs::path up = server().root() / "up";
    select({"a.txt", "b.txt", "c.txt"});
    std::vector<std::string> questions;
    kv::ui::forms::setModalHook([&](kv::ui::forms::Form& f) {
        questions.push_back(f.get<kv::ui::forms::Label>("MsgText").caption());
        f.get<kv::ui::forms::CommandButton>("NoButton").fireClick();
    });
    w->dirTreeDragDrop(node(upNode, "d2"), true);
    // Three files were dropped and one question came. The other two were moved without asking, and
    // the no applied to b.txt alone.
    EXPECT_EQ(questions, (std::vector<std::string>{"'b.txt'ファイルが存在します。上書きしますか？"}));
    EXPECT_EQ(vsRead(up / "d2" / "a.txt"), "a.txt");
    EXPECT_EQ(vsRead(up / "d2" / "c.txt"), "c.txt");
    EXPECT_EQ(vsRead(up / "d2" / "b.txt"), "old b");
    EXPECT_FALSE(fs::exists(up / "a.txt"));
    EXPECT_FALSE(fs::exists(up / "c.txt"));
    EXPECT_EQ(vsRead(up / "b.txt"), "b.txt") << "the file answered No stays";
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(boxes.empty());

    // The tree folder d1 moves with its whole tree; the tree follows and the target is listed.
    tree().clickNode(node(upNode, "d1"));
    list().clear();
    // Looked up again after the first drop, which listed folders anew. The pointer is needed
    // afterwards for the checks on the tree.
    kv::ui::forms::Node* d2 = node(upNode, "d2");
    w->dirTreeDragDrop(d2, false);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(vsRead(up / "d2" / "d1" / "sub" / "deep.txt"), "deep");
    EXPECT_FALSE(fs::exists(up / "d1"));
    // The tree has to follow without a refresh by the user: the node disappears from the old
    // parent and appears below the new one, which also becomes the selected folder.
    EXPECT_EQ(node(upNode, "d1"), nullptr);
    EXPECT_NE(node(d2, "d1"), nullptr);
    EXPECT_EQ(tree().selectedItem(), d2);
    EXPECT_EQ(w->currentFolder(), server().serverPath("up") + "/d2");
    EXPECT_TRUE(fs::is_empty(w->workFolder));
}

// Drags out of the file list: to a drop target of this process, and from one client window to
// another on a second server. The runtime folder stands for the private one.
struct DragOnVsftpd : UploadOnVsftpd {
    // The folder in which a drag leaves its hand-over file. Windows that exchange a drag must use
    // the same one, so the tests with two windows give it to both.
    fs::path run;
    std::vector<std::string> received;
    bool handOverSeen = false;
    kv::ui::mfc::Wnd desk; // a window that takes dropped files, like the desktop
    IDropTarget* deskTarget = nullptr;

    void SetUp() override
    {
        UploadOnVsftpd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The window's settling pauses take no time here.
        kv::ui::forms::setTimeScale(0);
        run = dir / "run";
        fs::create_directories(run);
        // Access for the owner alone, as a private runtime folder has it.
        fs::permissions(run, fs::perms::owner_all);
        w->runtimeFolder = run;
        const fs::path up = server().root() / "up";
        std::ofstream(up / "a.txt") << "alpha";
        std::ofstream(up / "b.txt") << "beta";
        w->refreshBtnClick();
        // The receiver reads the files during the drop itself, before the call returns. Each entry
        // joins path and content, so a file that was announced but not fetched yet would be
        // recorded with an empty content.
        deskTarget = newFileDropTarget([this](const std::vector<std::string>& paths, DWORD, DWORD& effect, POINTL) {
            // The files are there by the time the receiver reads their names.
            for (const auto& p : paths)
                received.push_back(p + "=" + vsRead(p));
            handOverSeen = fs::exists(run / kHandOverName);
            // Reports back that the drop was taken as a copy; this is the effect that the dragging
            // side gets as its result.
            effect = DROPEFFECT_COPY;
        });
        ASSERT_EQ(RegisterDragDrop(desk.GetSafeHwnd(), deskTarget), S_OK);
    }
    void TearDown() override
    {
        kv::ui::dragdrop::setDragHand({});
        kv::ui::forms::setPopupHook({});
        // The target is null when the setup ended early. Otherwise the window is unregistered
        // first and the fixture's own reference released after that, while the window still
        // exists.
        if (deskTarget) {
            RevokeDragDrop(desk.GetSafeHwnd());
            deskTarget->Release();
        }
        UploadOnVsftpd::TearDown();
    }
    // Takes the window as an argument, since two of the tests have a second client window besides
    // the one of the fixture.
    static void select(MainWindow& window, const std::vector<std::string>& names)
    {
        auto& list = window.form().get<kv::ui::forms::ListView>("FileList");
        for (int i = 1; i <= list.count(); ++i)
            list.setSelected(*list.item(i), std::find(names.begin(), names.end(), list.item(i)->subItem(4)) != names.end());
    }
    // The script of a hand that drags: first over the window with the left button down, then with
    // the button released, which is the drop. With `escape` the button stays down in the second
    // step and the key ends the drag.
    static std::vector<kv::ui::dragdrop::HandStep> dropOn(HWND over, bool escape = false)
    {
        return {{over, MK_LBUTTON, false, {1, 1}}, {over, escape ? DWORD(MK_LBUTTON) : DWORD(0), escape, {1, 1}}};
    }
};

TEST_F(DragOnVsftpd, DragOutFetchesAtTheDropOnlyAndLeavesNoHandOver)
{
    select(*w, {"a.txt", "b.txt"});
    std::vector<std::string> counters;
    w->onItemDone = [&](int) {
        counters.push_back(w->progressWindow()->form().get<kv::ui::forms::Label>("TransByte").caption());
    };
    // Escape: nothing is fetched.
    kv::ui::dragdrop::setDragHand(dropOn(desk.GetSafeHwnd(), true));
    // The drag was cancelled, so the work folder must be empty: the files are fetched when they
    // are dropped and not when the drag begins.
    EXPECT_EQ(w->startListDrag(), DROPEFFECT_NONE);
    EXPECT_TRUE(fs::is_empty(w->workFolder));
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(fs::exists(run / kHandOverName));

    kv::ui::dragdrop::setDragHand(dropOn(desk.GetSafeHwnd()));
    EXPECT_EQ(w->startListDrag(), DROPEFFECT_COPY);
    w->onItemDone = {};
    // The paths lie in the window's work folder, in the order of the list, and the content shows
    // that both were complete when the receiver read them.
    EXPECT_EQ(received, (std::vector<std::string>{(w->workFolder / "a.txt").string() + "=alpha",
                                                  (w->workFolder / "b.txt").string() + "=beta"}));
    EXPECT_EQ(counters, (std::vector<std::string>{"1／2個", "2／2個"}));
    EXPECT_TRUE(handOverSeen) << "the hand-over file names the items while the drag runs";
    EXPECT_FALSE(fs::exists(run / kHandOverName));
    EXPECT_FALSE(w->busy());
}

TEST_F(DragOnVsftpd, WindowToWindowCopiesAndMovesThroughTheSecondConnection)
{
    // Window A shows the folder "src" of a second server; window B (the fixture's) shows "up".
    kv::ftp::testing::VsftpdServer other;
    // Starts a second server of its own, or skips the test when that is not possible.
    KV_START_VSFTPD_OR_SKIP(other);
    fs::create_directories(other.root() / "src" / "sub");
    std::ofstream(other.root() / "src" / "f1.txt") << "one";
    std::ofstream(other.root() / "src" / "sub" / "x.txt") << "x";
    const fs::path homeA = dir / "homeA";
    fs::create_directories(homeA);
    ConnectInput in;
    in.name = "other";
    in.address = other.host();
    in.folder = other.serverPath("src");
    in.user = other.user();
    in.password = other.password();
    in.port = std::to_string(other.port());
    std::ofstream(homeA / "TavrinHost.csv", std::ios::binary) << lineFromInput(in) << "\r\n";
    // Both windows are the same user's: the receiving one knows the host from its host list.
    std::ofstream(home / "TavrinHost.csv", std::ios::binary | std::ios::app) << lineFromInput(in) << "\r\n";
    // A copy, because each window works with its own settings; with a shared object the name set
    // below would change the host of the fixture's window as well.
    ClientSettings settingsA = settings;
    settingsA.hst.name = "other";
    MainWindow a(settingsA, homeA, true);
    a.settleMs = 0;
    a.workFolder = dir / "workA";
    fs::create_directories(a.workFolder);
    // The same folder as for the fixture's window. The receiving window learns from the hand-over
    // file there which server and which items the drag is about.
    a.runtimeFolder = run;
    a.formActivate();
    a.connectBtnClick();
    ASSERT_TRUE(a.connectedAndListed()) << other.log();

    struct Case {
        const char* choice;
        DWORD effect;
        bool sourceStays;
    };
    const fs::path up = server().root() / "up";
    // The copy comes first because the move takes the items from the source. Both use the same
    // names, so the target is cleared at the start of each turn and no overwrite question gets in
    // the way.
    for (const Case& c : {Case{"Copy1", DROPEFFECT_COPY, true}, Case{"Move1", DROPEFFECT_MOVE, false}}) {
        SCOPED_TRACE(c.choice);
        fs::remove(up / "f1.txt");
        fs::remove_all(up / "sub");
        std::vector<std::string> menus;
        // Answers the menu that opens at the drop by firing the entry with the given name. The
        // name of the menu is recorded, so that another menu, or a second one, would be noticed.
        kv::ui::forms::setPopupHook([&](kv::ui::forms::Menu& m) {
            menus.push_back(m.name());
            m.form().get<kv::ui::forms::Menu>(c.choice).fireClick();
        });
        a.refreshBtnClick();
        select(a, {"f1.txt", "sub"});
        kv::ui::dragdrop::setDragHand(dropOn(w->fileListWindow()));
        EXPECT_EQ(a.startListDrag(), c.effect);
        EXPECT_EQ(menus, std::vector<std::string>{"PopupMenuDD"});
        EXPECT_EQ(vsRead(up / "f1.txt"), "one") << server().log();
        EXPECT_EQ(vsRead(up / "sub" / "x.txt"), "x");
        EXPECT_EQ(fs::exists(other.root() / "src" / "f1.txt"), c.sourceStays);
        EXPECT_EQ(fs::exists(other.root() / "src" / "sub"), c.sourceStays);
        EXPECT_FALSE(fs::exists(run / kHandOverName));
        EXPECT_TRUE(fs::is_empty(a.workFolder)) << "the source fetched nothing for a client window";
        // The text after the check is only evaluated when it fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }

    // A drop back on the list the drag started from does nothing, not even the menu.
    std::ofstream(other.root() / "src" / "f2.txt") << "two";
    // After the move the source folder is empty, so a new file is made and listed for the last
    // part.
    a.refreshBtnClick();
    select(a, {"f2.txt"});
    bool asked = false;
    kv::ui::forms::setPopupHook([&](kv::ui::forms::Menu&) { asked = true; });
    kv::ui::dragdrop::setDragHand(dropOn(a.fileListWindow()));
    a.startListDrag();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(fs::exists(other.root() / "src" / "f2.txt"));
    EXPECT_FALSE(fs::exists(run / kHandOverName));
}

TEST_F(DragOnVsftpd, LocalFilesDroppedOnTheListFollowTheMenuChoice)
{
    const fs::path up = server().root() / "up";
    struct Case {
        const char* choice;
        DWORD effect;
        bool uploaded, localStays;
    };
    const Case cases[] = {
        {"Cancel1", DROPEFFECT_NONE, false, true},
        {"Copy1", DROPEFFECT_COPY, true, true},
        {"Move1", DROPEFFECT_MOVE, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // Written again in each turn, and the server's copies are removed, so the three choices
        // start from the same state in spite of the move.
        const std::vector<std::string> paths{put("l1.txt", "l1").string(), put("l2.bin", "l2").string()};
        fs::remove(up / "l1.txt");
        fs::remove(up / "l2.bin");
        kv::ui::forms::setPopupHook([&](kv::ui::forms::Menu& m) { m.form().get<kv::ui::forms::Menu>(c.choice).fireClick(); });
        DragFlags flags;
        IDataObject* data = newFileDataObject(paths, flags, {});
        IDropSource* source = newFileDropSource(flags, false);
        kv::ui::dragdrop::setDragHand(dropOn(w->fileListWindow()));
        DWORD effect = DROPEFFECT_NONE;
        // The drop took place in all three cases, even when the menu was cancelled. The return
        // value says only that; what was done with the files is told by the effect.
        EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
        // The objects are released in each turn after the drag has ended. The drag itself must not
        // need them any longer by then.
        source->Release();
        data->Release();
        EXPECT_EQ(effect, c.effect);
        EXPECT_EQ(fs::exists(up / "l1.txt") && fs::exists(up / "l2.bin"), c.uploaded);
        EXPECT_EQ(fs::exists(paths[0]) && fs::exists(paths[1]), c.localStays);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DragOnVsftpd, WindowToWindowOnOneServerRefusesItsOwnFolderAndSubFolders)
{
    const fs::path up = server().root() / "up";
    fs::create_directories(up / "d" / "sub");
    // A second window on the same host and folder as the fixture's window B.
    MainWindow a(settings, home, true);
    a.settleMs = 0;
    a.workFolder = dir / "workA";
    fs::create_directories(a.workFolder);
    a.runtimeFolder = run;
    a.formActivate();
    a.connectBtnClick();
    ASSERT_TRUE(a.connectedAndListed()) << server().log();
    bool asked = false;
    // Records that the menu came up and chooses copy, so both parts of the test can tell a drop
    // that was ignored from one that was refused with a message.
    kv::ui::forms::setPopupHook([&](kv::ui::forms::Menu& m) {
        asked = true;
        m.form().get<kv::ui::forms::Menu>("Copy1").fireClick();
    });

    // B shows the same folder: the drop does nothing, not even the menu.
    w->refreshBtnClick();
    select(a, {"a.txt"});
    kv::ui::dragdrop::setDragHand(dropOn(w->fileListWindow()));
    a.startListDrag();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(boxes.empty());

    // B shows d/sub: the folder d cannot go into its own sub-folder.
    auto& tree = w->form().get<kv::ui::forms::TreeView>("DirTree");
    const auto child = [](kv::ui::forms::Node* parent, const std::string& text) -> kv::ui::forms::Node* {
        for (kv::ui::forms::Node* n = parent ? parent->child() : nullptr; n; n = n->next())
            if (n->text == text)
                return n;
        return nullptr;
    };
    // The lookup starts at the selected node, which is "up" after the refresh. Clicking d lists it
    // and so creates the node for "sub", which the second click needs.
    kv::ui::forms::Node* d = child(tree.selectedItem(), "d");
    ASSERT_NE(d, nullptr);
    tree.clickNode(d);
    ASSERT_NE(child(d, "sub"), nullptr);
    tree.clickNode(child(d, "sub"));
    ASSERT_EQ(w->currentFolder(), server().serverPath("up/d/sub"));
    a.refreshBtnClick();
    select(a, {"d"});
    // The hand from the first part is still set and leads to the same list window, which now shows
    // another folder. This time the menu opens first and the refusal follows as a message, since
    // only the choice starts the check of the target.
    a.startListDrag();
    EXPECT_TRUE(asked);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(), "dを移動できません。受け側のフォルダは、送り側のサブフォルダです。");
    EXPECT_FALSE(fs::exists(up / "d" / "sub" / "d"));
    EXPECT_FALSE(fs::exists(run / kHandOverName));
}

} // namespace
