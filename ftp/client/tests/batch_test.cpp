// Command files run against the scripted FTP server (passive listings and appends, active stores
// of the own component): result codes, what reached the server, and the index-request files.
#include "ftp/client/batch.h"
#include "ftp/client/folderops.h"
#include "ftp/client/linkentries.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/ftp/testing/scriptedserver.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kv::ftp::testing::ScriptedServer;
using kv::ftp::testing::ServerConfig;
using namespace qvftp;

namespace {

// ---- link entries: the columns and trial paths of a recorded link ----

TEST(LinkEntries, FieldsColumnsAndTrialPaths)
{
    const LinkEntry e = splitLinkLine("docs,/pub/docs,4096,Jan  5 12:00");
    EXPECT_EQ(e.name, "docs");
    EXPECT_EQ(e.target, "/pub/docs");
    EXPECT_EQ(e.size, "4096");
    EXPECT_EQ(e.date, "Jan  5 12:00");
    EXPECT_EQ(splitLinkLine("x,,,").target, "");

    struct SizeCase {
        const char* size;
        bool folder;
        const char* shown;
    };
    const SizeCase sizes[] = {{"512", false, "512"}, {"2048", false, "2KB"}, {"0", false, "0"}, {"0", true, " "},
                              {"", false, " "},      {"abc", false, "0"},    {"1023", true, "1023"}};
    for (const auto& c : sizes)
        EXPECT_EQ(linkSizeColumn(c.size, c.folder), c.shown) << c.size << " folder " << c.folder;
    EXPECT_EQ(linkTypeColumn("x.txt", false), "txt File");
    EXPECT_EQ(linkTypeColumn("x", false), "File");
    EXPECT_EQ(linkTypeColumn("x.txt", true), "ﾌｧｲﾙ ﾌｫﾙﾀﾞ");

    const std::pair<const char*, const char*> paths[] = {
        {"../archive/x.txt", "/home/u/archive/x.txt"},
        {"../../x", "/home/x"},
        {"sub", "/home/u/www/sub"},
        {"../../../../x", "/x"},
    };
    for (const auto& [target, path] : paths)
        EXPECT_EQ(relativeLinkPath("/home/u/www", target), path) << target;
}

// The batch's fixed pauses (200 and 300 ms) run at a twentieth here; the loop is pumped all along.
void btWait(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(ms * 50);
    do {
        kv::ui::forms::doEvents();
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
}

int btCount(const std::vector<std::string>& v, const std::string& prefix)
{
    int n = 0;
    for (const auto& s : v)
        n += s.rfind(prefix, 0) == 0;
    return n;
}

struct BatchFixture : ::testing::Test {
    fs::path home, work;
    std::unique_ptr<ScriptedServer> server;
    std::vector<std::string> questions;

    void SetUp() override
    {
        kv::ui::forms::setTimeScale(1);
        home = fs::temp_directory_path() / ("qvftp_batch_" + std::to_string(::getpid()));
        work = home / "work";
        fs::create_directories(work);
        std::ofstream(home / "up.txt", std::ios::binary) << "line one\r\n";
        std::ofstream(home / "up.bin", std::ios::binary) << std::string("\x00\x01\x02\xff", 4);
        server = std::make_unique<ScriptedServer>();
        server->addFolder("/site");
    }
    void TearDown() override { fs::remove_all(home); }

    bool activeUpload = false;

    // The command file's lines with "PORT" and "PW" filled in.
    BatchOutcome run(std::vector<std::string> lines, bool plus, StartArguments* argsOut = nullptr)
    {
        std::string body;
        for (auto l : lines) {
            for (std::size_t p; (p = l.find("PORT")) != std::string::npos;)
                l.replace(p, 4, std::to_string(server->port()));
            for (std::size_t p; (p = l.find("PW")) != std::string::npos;)
                l.replace(p, 2, kvraftp::scramblePassword("secret"));
            body += l + "\r\n";
        }
        std::ofstream(home / "cmd.txt", std::ios::binary) << body;
        StartArguments args = parseStartArguments({plus ? "/c+" : "/c", "cmd.txt"}, home);
        BatchSettings s;
        s.home = home;
        s.workFolder = work;
        s.wait = btWait;
        s.ask = [this](const std::string& q) {
            questions.push_back(q);
            return false;
        };
        s.loginLimitMs = 2000;
        s.removeRetryMs = 1;
        s.activeUpload = activeUpload;
        BatchOutcome out;
        runCommandFile(args, s, out);
        if (argsOut)
            *argsOut = args;
        return out;
    }
};

TEST_F(BatchFixture, AppendReplaceAndDownload)
{
    // Replacing uploads go passive on the batch's one connection; the ActiveUpload setting
    // brings back the own component, which logs in beside it and has the server connect back.
    for (bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "passive");
        activeUpload = active;
        server = std::make_unique<ScriptedServer>();
        server->addFolder("/site");
        server->addFile("/site/old.bin", "OLD");
        server->addFile("/site/doc.txt", "remote text");
        fs::remove(home / "got.txt");
        const auto out = run({"/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/a.txt",
                              "/r,/p,up.bin,127.0.0.1,alice,PW,PORT,/site/OLD.bin",
                              "/r,/g,got.txt,127.0.0.1,alice,PW,PORT,/site/doc.txt"},
                             false);
        EXPECT_FALSE(out.error) << out.code;
        EXPECT_EQ(out.code, "000");
        EXPECT_EQ(server->file("/site/a.txt"), "line one\r\n");
        // Replace: the listed file is deleted by its listed name, the new one stored.
        EXPECT_FALSE(server->hasFile("/site/old.bin"));
        EXPECT_EQ(server->file("/site/OLD.bin"), std::string("\x00\x01\x02\xff", 4));
        const auto cmds = server->commands();
        EXPECT_EQ(btCount(cmds, "DELE /site/old.bin"), 1);
        EXPECT_EQ(btCount(cmds, "PORT ") > 0, active);
        EXPECT_EQ(btCount(cmds, "STOR /site/OLD.bin"), 1);
        EXPECT_EQ(btCount(cmds, "APPE /site/a.txt"), 1);
        std::ifstream in(home / "got.txt", std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "remote text");
        // Each line connects (one component, or both) and ends its connections.
        EXPECT_EQ(btCount(cmds, "PASS secret"), active ? 6 : 3);
    }
}

struct CodeCase {
    const char* what;
    std::vector<std::string> lines;
    const char* code;
    int questions;
};

TEST_F(BatchFixture, FailuresGiveTheirCodesAndStopRules)
{
    server->addFile("/site/exists.txt", "keep");
    server->addFile("/site/bin.dat", "BINARY");
    server->addFolder("/site/made");
    const CodeCase cases[] = {
        {"star first line", {"*/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/x.txt"}, "411", 0},
        {"bad password", {"/a,/p,up.txt,127.0.0.1,alice,bad,PORT,/site/x.txt"}, "403", 0},
        {"missing site root", {"/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/none/x.txt"}, "403", 0},
        {"replace asks, headless says no", {"/d,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/exists.txt"}, "430", 1},
        {"download over a local file asks, headless says no", {"/d,/g,up.txt,127.0.0.1,alice,PW,PORT,/site/exists.txt"}, "440", 1},
        {"binary add onto an existing file", {"/a,/p,up.bin,127.0.0.1,alice,PW,PORT,/site/bin.dat"}, "431", 0},
        {"download from a missing folder", {"/r,/g,x.txt,127.0.0.1,alice,PW,PORT,/site/none/x.txt"}, "442", 0},
        {"download of a missing file", {"/r,/g,x.txt,127.0.0.1,alice,PW,PORT,/site/none.txt"}, "441", 0},
        {"folder exists: no, and nothing more runs",
         {"/d,/m,x.log,127.0.0.1,alice,PW,PORT,/site/made", "/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/late.txt"},
         "450", 1},
        {"folder in a missing parent", {"/a,/m,x.log,127.0.0.1,alice,PW,PORT,/site/none/new"}, "451", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        questions.clear();
        const auto out = run(c.lines, false);
        EXPECT_TRUE(out.error);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(int(questions.size()), c.questions);
    }
    EXPECT_EQ(server->file("/site/exists.txt"), "keep");
    EXPECT_EQ(server->file("/site/bin.dat"), "BINARY");
    std::ifstream local(home / "up.txt", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(local)), std::istreambuf_iterator<char>()), "line one\r\n");
    EXPECT_FALSE(server->hasFile("/site/late.txt"));
}

TEST_F(BatchFixture, PrefixesShareOneConnection)
{
    const auto out = run({"+/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/1.txt",
                          "*/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/2.txt",
                          "-/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/3.txt"},
                         false);
    EXPECT_FALSE(out.error) << out.code;
    EXPECT_EQ(btCount(server->commands(), "USER"), 1); // one connection for the three lines
    EXPECT_TRUE(server->hasFile("/site/3.txt"));

    // After an earlier failure, a "*" line connects by itself.
    const auto again = run({"/a,/q,up.txt,127.0.0.1,alice,PW,PORT,/site/x",
                            "*/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/4.txt"},
                           false);
    EXPECT_EQ(again.code, "413");
    EXPECT_TRUE(server->hasFile("/site/4.txt"));
}

TEST_F(BatchFixture, IndexRequestsOnAMarkedSite)
{
    server->addFile("/site/$IndexInfo.txt", "");
    server->addFile("/site/$Indexgo.txt", "pending\r\n");
    // "/c+": index update unless the line says "/i"; a plain folder asks for the go marker.
    auto out = run({"/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/new page.txt",
                    "/a,/m,x.log,127.0.0.1,alice,PW,PORT,/site/folder"},
                   true);
    EXPECT_FALSE(out.error) << out.code;
    EXPECT_TRUE(server->hasFile("/site/new　page.txt"));
    EXPECT_EQ(server->file("/site/$IndexAdd.txt"), "/site/new\x81\x40page.txt\r\n");
    // The go marker is appended: what was pending there stays.
    EXPECT_EQ(server->file("/site/$Indexgo.txt"), "pending\r\n \r\n");

    // "/c" without "/i": no request.
    server->addFile("/site/$IndexAdd.txt", "");
    out = run({"/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/b.txt"}, false);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(server->file("/site/$IndexAdd.txt"), "");
    // A file directly in the root with index update.
    out = run({"/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/c.txt"}, true);
    EXPECT_EQ(out.code, "420");
}

TEST_F(BatchFixture, PagesGoUpUnderTheirSiteNameWithTheirReferences)
{
    server->addFile("/site/$IndexInfo.txt", "");
    std::ofstream(home / "my page.htm", std::ios::binary) << "<img src=\"my page.files/a.jpg\">";
    const auto out = run({"/r,/p,my page.htm,127.0.0.1,alice,PW,PORT,/site/my page.htm"}, true);
    EXPECT_FALSE(out.error) << out.code;
    EXPECT_EQ(server->file("/site/my　page.htm"), "<img src=\"my　page.files/a.jpg\">");
    // The rewrite went to a copy: the user's page is as it was, and no copy is left behind.
    std::ifstream in(home / "my page.htm", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "<img src=\"my page.files/a.jpg\">");
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(BatchFixture, UnmarkedSiteWritesNoRequests)
{
    const auto out = run({"/a,/p,up.txt,127.0.0.1,alice,PW,PORT,/site/a.txt,/i"}, false);
    EXPECT_FALSE(out.error) << out.code;
    EXPECT_FALSE(server->hasFile("/site/$IndexAdd.txt"));
}

TEST_F(BatchFixture, ReplacingAFolderRemovesItsTreeFirst)
{
    server->addFolder("/site/tree");
    server->addFolder("/site/tree/sub");
    server->addFile("/site/tree/a.txt", "a");
    server->addFile("/site/tree/sub/b.txt", "b");
    const auto out = run({"/r,/m,x.log,127.0.0.1,alice,PW,PORT,/site/tree"}, false);
    EXPECT_FALSE(out.error) << out.code;
    EXPECT_TRUE(server->hasFolder("/site/tree"));
    EXPECT_FALSE(server->hasFolder("/site/tree/sub"));
    EXPECT_FALSE(server->hasFile("/site/tree/a.txt"));
    const auto cmds = server->commands();
    // Deepest first.
    const auto sub = std::find(cmds.begin(), cmds.end(), "RMD /site/tree/sub");
    const auto top = std::find(cmds.begin(), cmds.end(), "RMD /site/tree");
    ASSERT_NE(sub, cmds.end());
    EXPECT_LT(sub, top);
}

TEST(BatchFiles, ResultFileErrorLogAndAsciiPatterns)
{
    const fs::path dir = fs::temp_directory_path() / ("qvftp_files_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    BatchOutcome o;
    ASSERT_TRUE(writeResultFile(dir / "qv_ftp.log", o));
    o.record("431");
    ASSERT_TRUE(writeResultFile(dir / "qv_ftp.log", o));
    std::ifstream in(dir / "qv_ftp.log", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "NG\r\n431\r\n");
    ASSERT_TRUE(writeErrorLog(dir / "Qv_FtpErr.log", "MSG_ERR_SFTP", "0002", ""));
    std::ifstream log(dir / "Qv_FtpErr.log", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>()),
              "MSG_Name = MSG_ERR_SFTP\r\nMSG_Code = 0002\r\nFTP_Error = \r\n");
    fs::remove_all(dir);

    const std::pair<const char*, bool> cases[] = {
        {"page.HTM", true}, {"a.txt", true}, {"a.jpg", false}, {"noext", false}, {"dir.x/name", false}, {"x.tar.sh", true}};
    for (const auto& [name, ascii] : cases)
        EXPECT_EQ(isAsciiName(name, kDefaultAsciiPatterns), ascii) << name;
    EXPECT_TRUE(isAsciiName("noext", "*.txt,*"));
}

TEST(LocalFolders, DeleteLocalFoldRemovesTreesWithReadOnlyPartsAndKeepsLinkTargets)
{
    const fs::path dir = fs::temp_directory_path() / ("qvftp_local_" + std::to_string(::getpid()));
    const fs::path outside = dir.string() + "_outside";
    fs::create_directories(dir / "a/b");
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "k";
    std::ofstream(dir / "a/b/f.txt") << "x";
    fs::permissions(dir / "a/b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory_symlink(outside, dir / "a/link");
    EXPECT_TRUE(DeleteLocalFold(dir));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    fs::remove_all(outside);
}

} // namespace

// ---- the program ----

#include "platform/process/process.h"

namespace {

struct ProgramCase {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* resultFolder; // under the per-user home
    const char* result;
};

TEST_F(BatchFixture, ProgramWritesTheResultFileAndExitCode)
{
    const fs::path kh = home / "kh";
    const fs::path config = kh / "config";
    fs::create_directories(config / "reg");
    std::ofstream(config / "up.txt", std::ios::binary) << "from the program\r\n";
    std::ofstream(config / "cmd.txt", std::ios::binary)
        << "/a,/p,up.txt,127.0.0.1,alice," << kvraftp::scramblePassword("secret") << "," << server->port()
        << ",/site/prog.txt\r\n";
    const std::string reg = (config / "reg").string();
    const ProgramCase cases[] = {
        {"missing command file", {"/c", "missing.txt"}, 1, "config", "NG\r\n401\r\n"},
        {"eight parameters of /d+", {"/d+", "a", "1", reg, "t", "1", "2", "x"}, 1, "config", "NG\r\n102\r\n"},
        {"default type 0", {"/d+", "JPEG", "0", reg, "t"}, 1, "config/reg", "NG\r\n241\r\n"},
        {"command file run", {"/c", "cmd.txt"}, 0, "config", "OK\r\n000\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(kh / c.resultFolder / "qv_ftp.log");
        std::vector<std::string> argv{KV_QV_FTP};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        kv::process::StartOptions o;
        o.env = {{"KELVARA_HOME", kh.string()}};
        const auto rc = kv::process::run(argv, o);
        ASSERT_TRUE(rc);
        EXPECT_EQ(*rc, c.exitCode);
        std::ifstream in(kh / c.resultFolder / "qv_ftp.log", std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.result);
    }
    EXPECT_EQ(server->file("/site/prog.txt"), "from the program\r\n");
    // The settings file, written by the starts that end here, is private to the user.
    struct stat st {};
    ASSERT_EQ(::stat((config / "qv_ftp.INI").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace

#include "ftp/client/startup.h"
#include "platform/profile/profile.h"

namespace {

TEST(ClientStartup, SettingsRoundTripAndPositionOff)
{
    const fs::path dir = fs::temp_directory_path() / ("qvftp_ini_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path ini = dir / "qv_ftp.INI";
    ClientSettings s;
    s.read(ini); // defaults
    EXPECT_EQ(s.width, 620);
    EXPECT_EQ(s.hst.user, "ismaster");
    EXPECT_EQ(s.asciiSend, kDefaultAsciiPatterns);
    s.top = 5;
    s.hst.password = "p,w d";
    s.hst.name = "ホスト";
    s.hst.timeIndex = 30;
    ASSERT_TRUE(s.write(ini));
    EXPECT_NE(kv::profile::readString(ini, "Usr", "Pass"), "p,w d"); // never in the clear

    ClientSettings r;
    r.read(ini);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.hst.password, "p,w d");
    EXPECT_EQ(r.hst.name, "ホスト");
    EXPECT_EQ(r.timeDiff, 30);
    r.position = 0;
    r.top = 99;
    r.view = 2;
    ASSERT_TRUE(r.write(ini));
    ClientSettings again;
    again.read(ini);
    EXPECT_EQ(again.top, 5); // geometry kept as the file had it
    EXPECT_EQ(again.view, 2);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove_all(dir);
}

TEST(ClientStartup, WorkFoldersOfLiveInstancesStay)
{
    const fs::path temp = fs::temp_directory_path() / ("qvftp_work_" + std::to_string(::getpid()));
    fs::create_directories(temp / "~Qv_Ftp7"); // left behind by an earlier run, no lock
    fs::create_directories(temp / "other");
    auto first = std::make_unique<WorkFolder>();
    ASSERT_TRUE(first->create(temp, true));
    EXPECT_FALSE(fs::exists(temp / "~Qv_Ftp7"));
    EXPECT_TRUE(fs::exists(temp / "other"));
    std::ofstream(first->path() / "download.bin") << "x";
    WorkFolder second;
    ASSERT_TRUE(second.create(temp, true));
    EXPECT_NE(second.path(), first->path());
    EXPECT_TRUE(fs::exists(first->path() / "download.bin"));
    // Once the first instance has gone, its folder is a leftover for the next start.
    const fs::path gone = first->path();
    first.reset();
    WorkFolder third;
    ASSERT_TRUE(third.create(temp, true));
    EXPECT_FALSE(fs::exists(gone / "download.bin"));
    EXPECT_TRUE(fs::exists(second.path()));
    second.remove();
    third.remove();
    fs::remove_all(temp);
}

} // namespace

#include "ftp/client/progress.h"

namespace {

TEST(TransferProgress, CountersByModeSizeAndPass)
{
    // One large upload just below the counter size: no counter with the own component...
    ProgressView up;
    up.kind = kUpload;
    up.mode = kLargeFile;
    up.size = 1023999;
    up.startNewTransfer(false);
    up.progress(512000, false);
    EXPECT_EQ(up.transByte, "");
    // ...while the event-style component's packets always show one.
    up.packet(512000, 1023999);
    EXPECT_EQ(up.transByte, "500／999KB");
    EXPECT_EQ(up.barMax, 1023999u);

    ProgressView big = up;
    big.size = 3u << 20;
    big.startNewTransfer(false);
    EXPECT_EQ(big.transByte, "0／3072KB");
    big.progress(1u << 20, false);
    EXPECT_EQ(big.transByte, "1024／3072KB");
    EXPECT_EQ(big.barPos, 1u << 20);

    // A move of 3 MB: the download runs the bar to the middle without a counter, the upload on
    // from the middle to the end with one.
    ProgressView move;
    move.kind = kMove;
    move.mode = kLargeFile;
    move.size = 3u << 20;
    move.startNewTransfer(false);
    EXPECT_EQ(move.barMax, 6u << 20);
    move.packet(3u << 20, 3u << 20);
    EXPECT_EQ(move.barPos, 3u << 20);
    EXPECT_EQ(move.transByte, "");
    move.startNewTransfer(true);
    EXPECT_EQ(move.barPos, 3u << 20);
    EXPECT_EQ(move.transByte, "0／3072KB");
    move.progress(3u << 20, true);
    EXPECT_EQ(move.barPos, 6u << 20);
    EXPECT_EQ(move.transByte, "3072／3072KB");

    // Several items: the second counter only for large files, never in a move's first pass.
    ProgressView items;
    items.kind = kMove;
    items.mode = kSeveralItems;
    items.size = 2u << 20;
    items.progress(1u << 20, false);
    EXPECT_EQ(items.transByte2, "");
    items.progress(1u << 20, true);
    EXPECT_EQ(items.transByte2, "1024／2048KB");
    items.size = 0; // nothing happens for an empty file
    items.progress(5, true);
    EXPECT_EQ(items.transByte2, "1024／2048KB");
}

TEST(TransferProgress, LogPaneKeepsTheLastThousandLinesAndErrorTexts)
{
    LogPane log;
    for (int i = 0; i < 1005; ++i)
        log.add(std::to_string(i));
    EXPECT_EQ(log.lines().size(), 1000u);
    EXPECT_EQ(log.lines().front(), "5");
    EXPECT_EQ(log.lines().back(), "1004");
    EXPECT_EQ(ftpErrorText(12, "Error"), "ftpConnectionRefused Error");
    EXPECT_EQ(ftpErrorText(16, "Error"), "ftpInvalidAddress,ftpAddressResolutionError Error");
    EXPECT_EQ(ftpErrorText(19, "Error"), "");
}

} // namespace

#include "ftp/client/starftp.h"

namespace {

TEST(StarLogin, SilentServerGivesUpAfterTheLimitAndRefusalFailsAtOnce)
{
    kv::ui::forms::setTimeScale(1);
    ServerConfig silentConfig;
    silentConfig.silent = true;
    ScriptedServer silent(silentConfig);
    TStarFtp ftp;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connectStarFtp(ftp, StarLogin{"127.0.0.1", "alice", "secret", "", silent.port()}, btWait, 300), "0002");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_FALSE(ftp.ControlConnected());
    EXPECT_FALSE(ftp.Busy());

    ScriptedServer good;
    EXPECT_EQ(connectStarFtp(ftp, StarLogin{"127.0.0.1", "alice", "wrong", "", good.port()}, btWait, 2000), "0001");
    EXPECT_EQ(connectStarFtp(ftp, StarLogin{"127.0.0.1", "alice", "secret", "/", good.port()}, btWait, 2000), "");
    EXPECT_TRUE(quitStarFtp(ftp, btWait));
    EXPECT_EQ(good.commands().back(), "QUIT");
}

} // namespace

#include "ftp/client/hostedit.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

struct CheckCase {
    const char* what;
    ConnectInput input;
    const char* focus; // "" = passes
    const char* message;
};

TEST(HostEditing, ConnectionDialogChecksInOrder)
{
    const std::vector<std::string> lines{lineFromInput({"Site", "h", "/", "u", "p", "21", "", "", 23, false}),
                                         lineFromInput({"Other", "h", "/", "u", "p", "21", "", "", 23, false})};
    auto in = [](std::string name, std::string folder, std::string port) {
        ConnectInput i;
        i.name = std::move(name);
        i.address = "ftp.example";
        i.folder = std::move(folder);
        i.user = "u";
        i.port = std::move(port);
        return i;
    };
    ConnectInput comma = in("n", "/", "21");
    comma.httpd = "a,b";
    const CheckCase cases[] = {
        {"passes", in("New", "/", "65535"), "", ""},
        {"root folder passes", in("New", "/www", "1"), "", ""},
        {"empty name", in("", "/", "21"), "EditHost", "接続情報の設定内容に誤りがあります（ホスト名称）。設定し直してください。"},
        {"folder ending in slash", in("n", "/www/", "21"), "RemoteDirEdit", "接続情報の設定内容に誤りがあります（初期フォルダ）。設定し直してください。"},
        {"folder without slash", in("n", "www", "21"), "RemoteDirEdit", nullptr},
        {"port 0", in("n", "/", "0"), "RemotePortEdit", "接続情報の設定内容に誤りがあります（ポート番号）。設定し直してください。"},
        {"port 65536", in("n", "/", "65536"), "RemotePortEdit", nullptr},
        {"comma in the HTTP host", comma, "HttpdHostEdit", "接続情報の設定内容に誤りがあります（HTTPDホスト名）。設定し直してください。"},
        {"name of another host in other case", in("SITE", "/", "21"), "EditHost", "'SITE'の接続情報は既に存在します。別のホスト名称を指定してください。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = checkInput(c.input, lines, lines.size());
        EXPECT_EQ(r.ok, std::string(c.focus).empty());
        EXPECT_EQ(r.focus, c.focus);
        if (c.message) {
            EXPECT_EQ(r.message, c.message);
        }
    }
    // Editing "Site" itself may keep its name.
    EXPECT_TRUE(checkInput(in("site", "/", "21"), lines, 0).ok);
}

TEST(HostEditing, LinesRoundTripAndRewritesKeepOtherHosts)
{
    const fs::path dir = fs::temp_directory_path() / ("qvftp_hosts_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "TavrinHost.csv";
    ConnectInput a{"写真サイト", "ftp.example", "/www", "anonymous", "me@x, y", "2121", "/home/dl", "www.example", 30, true};
    ASSERT_TRUE(hostInfoWrite(file, HostWrite::Append, "", lineFromInput(a)));
    ASSERT_TRUE(hostInfoWrite(file, HostWrite::Append, "", lineFromInput({"B", "b", "/", "u", "p", "21", "", "", 23, false})));
    auto lines = readHostLines(file);
    ASSERT_EQ(lines.size(), 2u);
    const ConnectInput back = inputFromLine(lines[0]);
    EXPECT_EQ(back.name, a.name);
    EXPECT_EQ(back.password, a.password);
    EXPECT_EQ(back.timeIndex, 30);
    EXPECT_TRUE(back.anonymous);
    EXPECT_NE(lines[0].find(*kv::text::toCp932("写真サイト")), std::string::npos); // stored in CP932

    // Rename by the old name, then delete: the other host stays.
    a.name = "Renamed";
    ASSERT_TRUE(hostInfoWrite(file, HostWrite::Replace, "写真サイト", lineFromInput(a)));
    lines = readHostLines(file);
    EXPECT_EQ(hostLineName(lines[0]), "Renamed");
    ASSERT_TRUE(hostInfoWrite(file, HostWrite::Delete, "renamed", ""));
    lines = readHostLines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(hostLineName(lines[0]), "B");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Eleven fields: no time difference; a line of another name forgets the remembered host.
    EXPECT_EQ(inputFromLine("n,h,/,u,p,21,0,,,N,0").timeIndex, 23);
    EXPECT_EQ(inputFromLine("n,h,/,u,p,21,0,,,N,0,x").timeIndex, 23);
    HostSlot slot;
    slot.name = "B";
    slot.number = 0;
    fillSlot(slot, lines, true);
    EXPECT_EQ(slot.address, "b");
    slot.name = "Gone";
    fillSlot(slot, lines, true);
    EXPECT_EQ(slot.name, "");
    fs::remove_all(dir);
}

} // namespace

namespace {

TEST(ClientStartup, EnvironmentFoldersFallBackToTheCurrentFolder)
{
    // The test's own key value: the registry store is shared by the tests of one CI run.
    Environment e;
    e.downPath = "/tmp/qvftp-down-" + std::to_string(::getpid());
    e.upPath = "/tmp/qvftp-up";
    e.write();
    Environment r;
    r.read();
    EXPECT_EQ(r.downPath, e.downPath);
    EXPECT_EQ(r.upPath, "/tmp/qvftp-up");
    ASSERT_TRUE(kv::registry::deleteKey(kv::registry::Hive::CurrentUser, "Software\\Ostrel\\TavrinFTP\\env"));
    r.read();
    EXPECT_EQ(r.downPath, fs::current_path().string());
    EXPECT_FALSE(r.downChosen);
}

// The folder the program is started from is stored when no folder was (the value a missing one
// reads as), but the window never takes it for one the person chose: the dialogs start in the
// host's download folder until the person picks a folder in one, on this start or a later one.
TEST(ClientStartup, TheStartFolderIsStoredButNeverTakenForAChosenOne)
{
    const char* key = "Software\\Ostrel\\TavrinFTP\\env";
    (void)kv::registry::deleteKey(kv::registry::Hive::CurrentUser, key);
    char pattern[] = "/tmp/qvftp-env.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    const fs::path started = home / "started from";
    fs::create_directories(started);
    fs::create_directories(home / "work");
    const fs::path before = fs::current_path();
    fs::current_path(started);
    BatchSettings base;
    base.workFolder = home / "work";
    std::vector<std::string> handed;
    std::string choose;
    const auto window = [&](ClientSettings& s, const fs::path&, StartArguments&, BatchOutcome&) {
        handed.push_back(s.downPath + "|" + s.upPath);
        if (!choose.empty())
            s.downPath = choose;
    };
    runHeadless({}, home, "qv_ftp", base, window);
    runHeadless({}, home, "qv_ftp", base, window);
    EXPECT_EQ(kv::registry::readString(kv::registry::Hive::CurrentUser, key, "DownPath").value_or(""),
              started.string());
    choose = (home / "chosen").string();
    runHeadless({}, home, "qv_ftp", base, window);
    choose.clear();
    runHeadless({}, home, "qv_ftp", base, window);
    fs::current_path(before);
    EXPECT_EQ(handed, (std::vector<std::string>{"|", "|", "|", (home / "chosen").string() + "|"}));
    EXPECT_EQ(kv::registry::readString(kv::registry::Hive::CurrentUser, key, "UpPath").value_or(""), started.string());
    std::error_code ec;
    fs::remove_all(home, ec);
}

} // namespace

namespace {

TEST(RawNames, AnEucNamedFileIsFetchedByItsListedBytes)
{
    ServerConfig config;
    config.utf8Feature = false;
    ScriptedServer server(config);
    server.addFolder("/site");
    const std::string euc = "\xBC\xCC\xBF\xBF.jpg"; // 写真.jpg in EUC-JP
    server.addFile("/site/" + euc, "JPEGDATA");
    kv::ftp::FtpComponent ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = server.port();
    ftp.UserID = "alice";
    ftp.Password = "secret";
    ftp.pump = [] { kv::ui::forms::doEvents(); };
    ASSERT_TRUE(ftp.Connect());
    std::vector<std::string> names;
    ASSERT_TRUE(listNames(ftp, "/site", names));
    ASSERT_EQ(names, std::vector<std::string>{"F," + euc});
    // The display form is the decoded name; the command goes out with the server's bytes.
    EXPECT_EQ(parseListLine("-rw-r--r-- 1 a b 8 Jan 01  2024 " + euc, true)->name, "写真.jpg");
    const fs::path target = fs::temp_directory_path() / ("qvftp_raw_" + std::to_string(::getpid()));
    ASSERT_TRUE(ftp.Download("/site/" + names[0].substr(2), target.string()));
    EXPECT_TRUE(ftp.LastSucceeded());
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "JPEGDATA");
    EXPECT_EQ(btCount(server.commands(), "RETR /site/" + euc), 1);
    fs::remove(target);
}

} // namespace

#include "ftp/client/keepalive.h"
#include "platform/ftp/component.h"

namespace {

TEST(KeepAliveTimer, NoopWhileOnNoneWhileBusyOrOff)
{
    kv::ui::forms::setTimeScale(0.01); // one "second" is 10 ms
    ScriptedServer server;
    kv::ftp::FtpComponent ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = server.port();
    ftp.UserID = "alice";
    ftp.Password = "secret";
    ASSERT_TRUE(ftp.Connect());
    bool busy = false;
    KeepAlive keep(ftp, [&] { return busy; });
    keep.start(2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (btCount(server.commands(), "NOOP") < 3 && std::chrono::steady_clock::now() < deadline)
        btWait(20);
    const int sent = btCount(server.commands(), "NOOP");
    EXPECT_GE(sent, 3);
    busy = true;
    btWait(1000);
    EXPECT_LE(btCount(server.commands(), "NOOP"), sent + 1); // one may be on its way
    busy = false;
    keep.stop();
    const int stopped = btCount(server.commands(), "NOOP");
    btWait(1000);
    EXPECT_EQ(btCount(server.commands(), "NOOP"), stopped);
    kv::ui::forms::setTimeScale(1);
}

} // namespace
