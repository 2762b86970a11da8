// The FTP shell folder against a scripted FTP server on a loopback socket: uploads and their name
// rules, overwrite questions, tree deletion, site kinds, index requests, item ids, the transfer
// object, enumeration, and the COM server's registration and factory.
#include "companions/Z7ADERUR/z7aderur.h"
#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/kvraftp.h"
#include "ftp/shellfolder/objects.h"
#include "ftp/shellfolder/pidl.h"
#include "ftp/shellfolder/tests/kvraftp_testutil.h"
#include "ftp/shellfolder/requests.h"
#include "platform/com/com.h"
#include "platform/ftp/testing/scriptedserver.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/paths/paths.h"
#include "platform/ftp/trust.h"
#include "platform/registry/registry.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using kv::ftp::testing::ScriptedServer;
using kv::ftp::testing::ServerConfig;
using namespace kvraftp;
using namespace kvraftp_test;

namespace {

// Gives each test a home folder of its own, so the host list and other stored settings start
// empty, and puts a Boxes object in place of the message boxes. Boxes keeps the texts in `shown`
// and takes its replies from `answers`, so a test sets the answers before the call that asks.
class KvraFtpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/kvraftp-test-XXXXXX";
        m_home = mkdtemp(tmpl);
        // Set before anything touches the host list, whose path lies below this folder.
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        m_boxes = std::make_shared<Boxes>();
        // The earlier presenter is kept so that TearDown can put it back for the tests that
        // follow.
        m_previous = kv::ui::setMessagePresenter(m_boxes);
        m_local = m_home / "local";
        fs::create_directories(m_local);
    }
    // The presenter is restored first, then the home folder goes with everything below it, local
    // files included.
    void TearDown() override
    {
        kv::ui::setMessagePresenter(m_previous);
        fs::remove_all(m_home);
    }

    // Stores a host that points at the scripted server on loopback. The time difference field
    // counts from 23, so the default "23" shifts listed times by 0 hours and "24" by +1. Using a
    // name again replaces that host's line, which lets loops start a new server per case.
    void addHost(const std::string& name, const ScriptedServer& server, const char* folder = "/", const char* diff = "23")
    {
        FtpHostEntry e{};
        std::strcpy(e.address, "127.0.0.1");
        std::strcpy(e.initialFolder, folder);
        std::strcpy(e.user, "alice");
        std::strcpy(e.password, "secret");
        std::snprintf(e.port, sizeof e.port, "%u", server.port());
        std::strcpy(e.timeDifference, diff);
        ASSERT_EQ(WriteHostEntry(name.c_str(), &e), 1);
    }
    // Two sessions of the host at once, each appending `lines` request lines to one file of the
    // folder; then every line is in the body once.
    static void appendFromTwoSessions(const std::string& host, const std::string& folder, int lines)
    {
        // Each thread opens its own connection, so the server sees two separate sessions. A failed
        // ASSERT leaves only this lambda; the lines it then did not write show up later in
        // expectEveryLineOnce.
        auto writer = [&](const char* who) {
            FtpConnection c;
            ASSERT_EQ(c.open(host.c_str()), 0);
            for (int i = 0; i < lines; ++i)
                ASSERT_TRUE(AppendServerRequest(c.connect(), folder.c_str(), "$IndexAdd.txt",
                                                (folder + "/" + who + std::to_string(i)).c_str()));
        };
        std::thread a(writer, "a"), b(writer, "b");
        a.join();
        b.join();
    }
    // Finding each text proves that no line is lost; the total count of line ends proves that none
    // came twice. With 30 lines per writer the body must hold 60. Searching with the CR LF
    // attached keeps "a1" from matching inside "a10".
    static void expectEveryLineOnce(const std::string& body, const std::string& folder, int lines)
    {
        for (const char* who : {"a", "b"})
            for (int i = 0; i < lines; ++i)
                EXPECT_NE(body.find(folder + "/" + who + std::to_string(i) + "\r\n"), std::string::npos) << who << i;
        EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 2 * lines);
    }
    // Writes in binary mode so the bytes stay as given. The name may contain a subfolder, such as
    // "a.files/pic.png", but the caller must have created it.
    std::string localFile(const std::string& name, const std::string& content)
    {
        std::ofstream(m_local / name, std::ios::binary) << content;
        return (m_local / name).string();
    }
    // A file that cannot be opened gives an empty string, so comparing with non-empty content also
    // fails when the file is missing.
    static std::string slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path m_home, m_local;
    std::shared_ptr<Boxes> m_boxes;
    std::shared_ptr<kv::ui::MessagePresenter> m_previous;
};

// Checks the item layout at its raw byte offsets, not through the accessors, so a shifted field is
// noticed even if the writing and reading code shift together.
TEST(KvraFtpItemTest, ItemIdBytesAndTexts)
{
    List host(makeHostItem("myhost"));
    auto* b = reinterpret_cast<const BYTE*>(host.get());
    uint16_t cb;
    // The fields after the first are not aligned for their types, so all are copied out with
    // memcpy and not read through a cast pointer.
    std::memcpy(&cb, b, 2);
    // "myhost" takes 6 bytes and its zero 1, so cb is 543 + 7 = 550 and the whole list, with its 3
    // closing bytes, 553.
    EXPECT_EQ(cb, 543 + 7);
    EXPECT_EQ(listSize(host.get()), cb + 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 542), "myhost");
    FILETIME t{0x11223344, 0x55667788};
    List file(makeFileItem("a.txt", "a.txt", 1234, t));
    b = reinterpret_cast<const BYTE*>(file.get());
    int32_t kind, flag;
    uint32_t size;
    std::memcpy(&kind, b + 2, 4);
    std::memcpy(&size, b + 6, 4);
    std::memcpy(&flag, b + 278, 4);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(size, 1234u);
    // The shown name and the server name are equal here, so no separate server name is flagged.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(std::memcmp(b + 10, &t, 8), 0);
    // A folder shown under another name keeps the server's bytes for its paths.
    List board(makeFolderItem("board", "!board"));
    b = reinterpret_cast<const BYTE*>(board.get());
    std::memcpy(&flag, b + 278, 4);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 282), "!board");
    List l = listOf("myhost", {"pub"});
    // The joined list is complete before reset lets go of the old one that it was read from.
    l.reset(joinLists(l.get(), board.get()));
    l.reset(joinLists(l.get(), file.get()));
    EXPECT_EQ(hostNameOf(l.get()), "myhost");
    // The path leaves out the host, uses the server's "!board" where the folder is shown as
    // "board", and stops before the file. The full text below has host and file as well.
    EXPECT_EQ(pathOf(l.get()), "pub/!board");
    EXPECT_EQ(fileTextOf(l.get()), "a.txt");
    EXPECT_EQ(fullTextOf(l.get()), "myhost/pub/!board/a.txt");
    List empty(makeHostItem(""));
    // An item with an empty name still gets a visible text, a single blank.
    EXPECT_EQ(itemText(empty.get()), " ");
}

// Uploads one file per row and checks the name it is stored under or the refusal. checkNames
// stands for the filer site: the same "a b.txt" is refused with it and stored without it. Only an
// extension wholly in capitals is lowered: "page.HTM" becomes "page.htm", while "other.Htm" stays.
TEST_F(KvraFtpTest, UploadNameRules)
{
    ScriptedServer server;
    server.addFolder("/w");
    addHost("site", server);
    const struct {
        const char* label;
        const char* name;
        bool checkNames;
        const char* stored; // nullptr: refused
        const char* message;
    } cases[] = {
        {"blank on a filer site", "a b.txt", true, nullptr, "半角空白"},
        {"blank on a plain site", "a b.txt", false, "a b.txt", nullptr},
        {"dollar-bang", "x$!.txt", true, nullptr, "半角「$!」"},
        {"ledger page in capitals", "_画像台帳.HTM", true, nullptr, "'_一般台帳' '_画像台帳'"},
        {"HTM in capitals", "page.HTM", false, "page.htm", nullptr},
        {"Htm mixed stays", "other.Htm", false, "other.Htm", nullptr},
    };
    FtpConnection c;
    ASSERT_EQ(c.open("site"), 0);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        // Emptied for each row, since a refusal must show exactly one box.
        m_boxes->shown.clear();
        std::string local = localFile(k.name, "data");
        BOOL ok = UploadServerFile(c.connect(), local.c_str(), (std::string("/w/") + k.name).c_str(), k.checkNames);
        // BOOL may be any non-zero number, so it is turned into a bool before the comparison.
        EXPECT_EQ(ok != FALSE, k.stored != nullptr);
        if (k.stored) {
            EXPECT_EQ(server.file(std::string("/w/") + k.stored), "data");
        }
        if (k.message) {
            ASSERT_EQ(m_boxes->shown.size(), 1u);
            EXPECT_NE(m_boxes->shown[0].find(k.message), std::string::npos) << m_boxes->shown[0];
        }
    }
}

// Names on the server are matched without regard to case: "a.txt" meets "A.txt", "sub" meets "Sub"
// and "z" meets "Z".
TEST_F(KvraFtpTest, OverwriteQuestionAndFolderConflicts)
{
    ScriptedServer server;
    server.addFolder("/w");
    server.addFile("/w/A.txt", "old");
    addHost("site", server);
    FtpConnection c;
    ASSERT_EQ(c.open("site"), 0);
    std::string local = localFile("a.txt", "new");
    // With No the upload reports failure, the old content stays and no second file appears under
    // the other spelling. The question quotes the server's spelling "A.txt", not the one asked
    // for.
    m_boxes->answers = {IDNO};
    EXPECT_FALSE(UploadServerFile(c.connect(), local.c_str(), "/w/a.txt", FALSE));
    EXPECT_EQ(m_boxes->shown, std::vector<std::string>{"'A.txt'ファイルが存在します。上書きしますか？"});
    EXPECT_EQ(server.file("/w/A.txt"), "old");
    EXPECT_FALSE(server.hasFile("/w/a.txt"));

    // A folder named like the first listed entry is refused; a later one is replaced on Yes.
    server.addFolder("/w/Sub");
    server.addFile("/w/Sub/x", "1");
    m_boxes->shown.clear();
    // This refusal asks nothing: the single box is a notice, and the call returns 0.
    EXPECT_EQ(CreateServerFolder(c.connect(), "/w", "sub", TRUE), 0);
    ASSERT_EQ(m_boxes->shown.size(), 1u);
    EXPECT_EQ(m_boxes->shown[0], "「sub」という名前のフォルダが既に存在しているため、アップロードできませんでした。");
    server.addFile("/w/Z", "file named like the folder");
    m_boxes->shown.clear();
    m_boxes->answers = {IDYES};
    // The entry in the way is a file this time. The question quotes the requested name "z", and
    // after Yes the call returns 1 and a folder of that name exists.
    EXPECT_EQ(CreateServerFolder(c.connect(), "/w", "z", TRUE), 1);
    EXPECT_EQ(m_boxes->shown, std::vector<std::string>{"'z'フォルダが存在します。上書きしますか？"});
    EXPECT_TRUE(server.hasFolder("/w/z"));
}

// Deletes a tree three levels deep with files at every level, then checks that only the unrelated
// folder and its one file remain.
TEST_F(KvraFtpTest, NestedTreeDeletionAndFolderCarry)
{
    ScriptedServer server;
    for (const char* f : {"/t", "/t/a", "/t/a/b", "/t/c", "/d"})
        server.addFolder(f);
    for (const char* f : {"/t/1", "/t/a/2", "/t/a/b/3", "/t/c/4", "/t/5", "/d/p.htm"})
        server.addFile(f, f);
    addHost("site", server);
    FtpConnection c;
    ASSERT_EQ(c.open("site"), 0);
    EXPECT_EQ(DeleteServerTree(c.connect(), "/t"), 0);
    // rfind with position 0 matches only at the start, so this asks that no remaining folder
    // begins with "/t".
    for (const auto& f : server.folders())
        EXPECT_NE(f.rfind("/t", 0), 0u) << f;
    // Seen from the six files added above, only "/d/p.htm" lies outside the deleted tree.
    EXPECT_EQ(server.files().size(), 1u);
    // An empty server folder downloads as an empty local folder.
    server.addFolder("/empty");
    EXPECT_EQ(DownloadServerFolder(c.connect(), "/empty", (m_local / "e").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(m_local / "e"));
}

// The server sends a fixed listing with names that point out of the target folder. Those entries
// are passed over without failing the download, so it still returns 1 and "ok.txt" arrives.
TEST_F(KvraFtpTest, HostileListedNamesWriteNothingOutside)
{
    ServerConfig cfg;
    cfg.listing = "-rw-r--r-- 1 u g 4 Jan 01 2024 ../../evil\r\n"
                  "-rw-r--r-- 1 u g 4 Jan 01 2024 ..\r\n"
                  "-rw-r--r-- 1 u g 4 Jan 01 2024 ok.txt\r\n";
    ScriptedServer server(cfg);
    server.addFolder("/d");
    server.addFile("/d/ok.txt", "good");
    addHost("site", server);
    FtpConnection c;
    ASSERT_EQ(c.open("site"), 0);
    // The target lies two levels below the home folder, so "../../evil" would land in the home
    // folder and a single step up in the local folder. Both places are checked at the end.
    fs::path target = m_local / "target";
    ASSERT_EQ(DownloadServerFolder(c.connect(), "/d", target.c_str()), 1);
    EXPECT_EQ(slurp(target / "ok.txt"), "good");
    EXPECT_FALSE(fs::exists(m_local / "evil"));
    EXPECT_FALSE(fs::exists(m_home / "evil"));
}

// The tree operations through a real server (vsftpd) on a tree the test made: a folder's files
// fetched equal byte for byte (its subfolders not carried), a name no local path may take left
// out, a nested tree deleted. The server is not shut in its folder: server paths are the folder's
// full paths.
TEST_F(KvraFtpTest, TreeOperationsOnARealServer)
{
    kv::ftp::testing::VsftpdServer server;
    // Skips the test when the server cannot be started here.
    KV_START_VSFTPD_OR_SKIP(server);
    const fs::path root = server.root();
    for (const char* f : {"t/a/b", "t/c", "d"})
        fs::create_directories(root / f);
    std::string binary;
    // 7 and 256 share no factor, so the 70000 bytes run through all 256 values, zero, CR and LF
    // among them. A transfer that translated line ends or stopped at a zero byte would change the
    // file.
    for (int i = 0; i < 70000; ++i)
        binary.push_back(static_cast<char>(i * 7 % 256));
    // The small files mix CR LF with a lone LF, which a text transfer could alter without being
    // noticed in ordinary text.
    const std::map<std::string, std::string> files = {{"1", "one\r\n"}, {"2", binary}, {"5", "\n\r\n"}};
    for (const auto& [name, bytes] : files)
        std::ofstream(root / "t" / name, std::ios::binary) << bytes;
    std::ofstream(root / "t/a/b/3") << "3";
    std::ofstream(root / "t/c/4") << "4";
    std::ofstream(root / "d" / "ok.txt") << "good";
    // A backslash is an ordinary character in a file name here, so this creates one file inside
    // "d" whose name would lead upwards if the backslash were taken as a separator.
    std::ofstream(root / "d" / "..\\evil.txt") << "bad";

    ASSERT_EQ(writeRealHost("real", server), 1);
    FtpConnection c;
    ASSERT_EQ(c.open("real"), 0);

    const fs::path copy = m_local / "copy";
    ASSERT_EQ(DownloadServerFolder(c.connect(), server.serverPath("t").c_str(), copy.c_str()), 1);
    std::set<std::string> fetched;
    // The iterator reports folders as well as files, so the set also proves that "a" and "c" were
    // not created as empty folders.
    for (const auto& entry : fs::recursive_directory_iterator(copy))
        fetched.insert(fs::relative(entry.path(), copy).string());
    EXPECT_EQ(fetched, (std::set<std::string>{"1", "2", "5"}));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string got = slurp(copy / name);
        EXPECT_EQ(got.size(), bytes.size());
        // Compared as a bool so that a mismatch does not print 70000 bytes; the size check above
        // gives the first hint.
        EXPECT_TRUE(got == bytes);
    }

    const fs::path target = m_local / "target";
    ASSERT_EQ(DownloadServerFolder(c.connect(), server.serverPath("d").c_str(), target.c_str()), 1);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(target))
        written.push_back(entry.path().filename().string());
    // "ok.txt" must be the only entry, so the other file was not saved under an altered name
    // either.
    EXPECT_EQ(written, std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(slurp(target / "ok.txt"), "good");
    EXPECT_FALSE(fs::exists(m_local / "evil.txt"));

    EXPECT_EQ(DeleteServerTree(c.connect(), server.serverPath("t").c_str()), 0);
    EXPECT_FALSE(fs::exists(root / "t"));
    // The neighbouring folder shows that the deletion stayed inside "t".
    EXPECT_TRUE(fs::exists(root / "d" / "ok.txt"));
}

// A folder the server will not let go of entirely: hidden entries are deleted with the rest, the
// walk stops at the file the server refuses to delete and names it, and it ends (a watchdog ends
// the program should it loop). An overwrite whose upload the server refuses keeps the old file.
TEST_F(KvraFtpTest, PartialTreeDeletionAndFailedOverwriteOnARealServer)
{
    kv::ftp::testing::VsftpdOptions options;
    // The first pattern makes the server refuse to delete "keep.txt". The second refuses the
    // temporary name that an overwrite uploads to, which the last part of the test needs.
    options.extraConfig = {"deny_file={*keep*,*~kvup*}"};
    kv::ftp::testing::VsftpdServer server(options);
    KV_START_VSFTPD_OR_SKIP(server);
    const fs::path root = server.root();
    fs::create_directories(root / "t/sub");
    fs::create_directories(root / "t/z");
    std::ofstream(root / "t/.htaccess") << "deny";
    // A hidden file in a subfolder: if the walk missed it, the server could not remove "t/sub" and
    // the check further down would fail.
    std::ofstream(root / "t/sub/.hidden") << "h";
    std::ofstream(root / "t/z/keep.txt") << "k";
    std::ofstream(root / "t/z/later.txt") << "l";
    ASSERT_EQ(writeRealHost("real", server), 1);

    std::atomic<bool> finished{false};
    // Waits up to 1200 steps of 100 ms, that is two minutes, and then aborts the whole program,
    // because a deletion stuck in a loop could not be stopped from outside.
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::fprintf(stderr, "folder deletion did not end\n");
            std::abort();
        }
    });
    m_boxes->answers = {IDYES};
    const int result = DeleteServerFolderAt("real", server.serverPath("t").c_str());
    // The flag is set and the thread joined before any check, since an ASSERT that returned with
    // the thread still joinable would terminate the program.
    finished = true;
    watchdog.join();
    EXPECT_EQ(result, -1);
    // The first box is the question answered with Yes, the second the error that names the file
    // that stopped the deletion.
    ASSERT_EQ(m_boxes->shown.size(), 2u);
    EXPECT_NE(m_boxes->shown[1].find(server.serverPath("t/z/keep.txt")), std::string::npos) << m_boxes->shown[1];
    EXPECT_FALSE(fs::exists(root / "t/.htaccess"));
    // Gone, hidden file included: the walk finished "sub" before it came to "z".
    EXPECT_FALSE(fs::exists(root / "t/sub"));
    EXPECT_TRUE(fs::exists(root / "t/z/keep.txt"));
    EXPECT_TRUE(fs::exists(root / "t/z/later.txt")); // after the failure: left alone

    fs::create_directories(root / "w");
    std::ofstream(root / "w/a.txt") << "old";
    FtpConnection c;
    ASSERT_EQ(c.open("real"), 0);
    const std::string local = localFile("a.txt", "new");
    m_boxes->shown.clear();
    // The user agrees to overwrite, so the failure comes from the server's refusal and not from
    // the answer.
    m_boxes->answers = {IDYES};
    EXPECT_FALSE(UploadServerFile(c.connect(), local.c_str(), server.serverPath("w/a.txt").c_str(), FALSE));
    // The old content survives because the new bytes never went to the target itself.
    EXPECT_EQ(slurp(root / "w/a.txt"), "old");
}

// An overwrite goes to a temporary name beside the target and is renamed over it; the target is
// never deleted first, and nothing temporary stays.
TEST_F(KvraFtpTest, OverwriteRenamesOverTheTarget)
{
    kv::ftp::testing::VsftpdServer server;
    KV_START_VSFTPD_OR_SKIP(server);
    const fs::path root = server.root();
    fs::create_directories(root / "w");
    std::ofstream(root / "w/a.txt") << "old";
    ASSERT_EQ(writeRealHost("real", server), 1);
    FtpConnection c;
    ASSERT_EQ(c.open("real"), 0);
    // The existing file brings up the overwrite question, and without a Yes the upload would not
    // go on.
    m_boxes->answers = {IDYES};
    const std::string local = localFile("a.txt", "new content");
    EXPECT_TRUE(UploadServerFile(c.connect(), local.c_str(), server.serverPath("w/a.txt").c_str(), FALSE));
    EXPECT_EQ(slurp(root / "w/a.txt"), "new content");
    // Lists what is left in the folder: a temporary file that was not renamed or removed would
    // stand beside "a.txt".
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "w"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
    // DELE is the FTP command that deletes a file; its absence from the log shows that the target
    // was replaced by the rename alone.
    EXPECT_EQ(server.log().find("DELE"), std::string::npos);
}

// A server that speaks only TLS, with a self-signed certificate: the first connection asks about
// it, the answer is kept, and transfers travel protected. A host whose server must speak TLS and
// does not is refused, told once.
TEST_F(KvraFtpTest, ProtectedServersAndRequiredTls)
{
    kv::ftp::testing::VsftpdOptions options;
    options.forceTls = true;
    kv::ftp::testing::VsftpdServer server(options);
    KV_START_VSFTPD_OR_SKIP(server);
    ASSERT_EQ(writeRealHost("sealed", server), 1);
    // One Yes for the certificate question of the first connection; the second connection gets no
    // further answer.
    m_boxes->answers = {IDYES};
    {
        // The block ends the first connection before the second is opened, so the second has to
        // rely on the stored answer.
        FtpConnection c;
        ASSERT_EQ(c.open("sealed"), 0) << server.log();
        const std::string local = localFile("s.txt", "sealed content");
        EXPECT_TRUE(UploadServerFile(c.connect(), local.c_str(), server.serverPath("s.txt").c_str(), FALSE));
    }
    EXPECT_EQ(slurp(server.root() / "s.txt"), "sealed content");
    ASSERT_EQ(m_boxes->shown.size(), 1u);
    // The question must show the certificate's fingerprint, which is what a user can compare with
    // the real server's.
    EXPECT_NE(m_boxes->shown[0].find(server.certificateFingerprint()), std::string::npos) << m_boxes->shown[0];
    {
        FtpConnection c;
        ASSERT_EQ(c.open("sealed"), 0);
    }
    // Still one box: the second connection to the same server did not ask again.
    EXPECT_EQ(m_boxes->shown.size(), 1u);

    kv::ftp::testing::VsftpdServer plain;
    KV_START_VSFTPD_OR_SKIP(plain);
    ASSERT_EQ(writeRealHost("plain", plain), 1);
    // The requirement is stored for an address and port, so it applies to this plain server and
    // not to the first one on the same address.
    ASSERT_TRUE(kv::ftp::setTlsRequired("127.0.0.1", plain.port(), true));
    // Both attempts must fail, but only one of them may show a box, which brings the total from 1
    // to 2.
    for (int i = 0; i < 2; ++i) {
        FtpConnection c;
        EXPECT_NE(c.open("plain"), 0);
    }
    ASSERT_EQ(m_boxes->shown.size(), 2u);
    EXPECT_NE(m_boxes->shown[1].find("暗号化（TLS）接続が必須"), std::string::npos) << m_boxes->shown[1];
    // No PASS command in the log: the connection was given up before the password could travel
    // unprotected.
    EXPECT_EQ(plain.log().find("\"PASS"), std::string::npos);
}

// The host starts in "/www/html" while the markers and request files lie in "/www", so the results
// also show that the top folder is used and not the initial one.
TEST_F(KvraFtpTest, SiteKindsAndRequests)
{
    const struct {
        const char* label;
        std::vector<std::string> folders, files;
        // The expected kind: 1 needs both markers, 0 any filer marker alone, and "$Ftp.files" by
        // itself counts as a plain site, -1.
        short kind;
    } cases[] = {
        {"filer and ftp markers", {"/www/$Filer.files", "/www/$Ftp.files"}, {}, 1},
        {"IndexInfo.txt only", {}, {"/www/IndexInfo.txt"}, 0},
        {"the client's $IndexInfo.txt", {}, {"/www/$IndexInfo.txt"}, 0},
        {"$Ftp.files alone", {"/www/$Ftp.files"}, {}, -1},
        {"nothing", {}, {}, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        ScriptedServer server;
        server.addFolder("/www");
        server.addFolder("/www/html");
        for (const auto& f : k.folders)
            server.addFolder(f);
        for (const auto& f : k.files)
            server.addFile(f, "");
        addHost("site", server, "/www/html");
        EXPECT_EQ(GetSiteKind("site"), k.kind);
    }
    ScriptedServer server;
    server.addFolder("/www");
    server.addFolder("/www/html");
    // The go file exists in lower case with its header and one line, so the request below has to
    // find it by a name that differs in case.
    server.addFile("/www/$indexgo.txt", "[MkDir]\r\nAlias=/www/a\r\n");
    addHost("site", server, "/www/html");
    FtpConnection c;
    ASSERT_EQ(c.open("site"), 0);
    EXPECT_EQ(AppendNamedRequest(c.connect(), "site", "$IndexDel.txt", "/www/html/a.txt"), 1);
    EXPECT_EQ(AppendNamedRequest(c.connect(), "site", "$IndexDel.txt", "/www/html/b.txt"), 1);
    // The first call creates the file and the second adds to it, each line closed with CR LF.
    EXPECT_EQ(server.file("/www/$IndexDel.txt"), "/www/html/a.txt\r\n/www/html/b.txt\r\n");
    AppendMkDirRequest(c.connect(), "site", "/www/html/new");
    // The new alias follows the old one without a second "[MkDir]" header, and no file with the
    // other spelling appears beside it.
    EXPECT_EQ(server.file("/www/$indexgo.txt"), "[MkDir]\r\nAlias=/www/a\r\nAlias=/www/html/new\r\n");
    EXPECT_FALSE(server.hasFile("/www/$IndexGo.txt"));
    // An empty file name is no failure: the call writes nothing and still returns 1.
    EXPECT_EQ(AppendNamedRequest(c.connect(), "site", "", "x"), 1); // nothing to do
}

// Both sessions write to a file that does not exist at first, so creating it is part of the race.
TEST_F(KvraFtpTest, TwoSessionsAppendingLoseNoLine)
{
    ScriptedServer server;
    server.addFolder("/www");
    addHost("site", server, "/www");
    appendFromTwoSessions("site", "/www", 30);
    expectEveryLineOnce(server.file("/www/$IndexAdd.txt"), "/www", 30);
}

// The same against a real server, whose file system sees the two sessions' appends interleave.
TEST_F(KvraFtpTest, TwoSessionsAppendingOnARealServerLoseNoLine)
{
    kv::ftp::testing::VsftpdServer server;
    KV_START_VSFTPD_OR_SKIP(server);
    ASSERT_EQ(writeRealHost("real", server), 1);
    appendFromTwoSessions("real", server.serverPath(), 30);
    // Reads the file from the disk, not through FTP, so the check sees exactly what the server
    // stored.
    expectEveryLineOnce(slurp(server.root() / "$IndexAdd.txt"), server.serverPath(), 30);
}

// Runs the same deletions with and without a filer marker: the server's items must go in both
// cases, and requests may appear only in the first.
TEST_F(KvraFtpTest, DeletingItemsLeavesRequestsOnFilerSites)
{
    for (bool filer : {true, false}) {
        SCOPED_TRACE(filer ? "filer site" : "plain site");
        ScriptedServer server;
        for (const char* f : {"/www", "/www/docs", "/www/docs/report.files", "/www/docs/report.files/img"})
            server.addFolder(f);
        server.addFile("/www/docs/report.htm", "page");
        server.addFile("/www/docs/report.files/img/1.png", "x");
        server.addFile("/www/docs/a.txt", "a");
        if (filer)
            server.addFile("/www/IndexInfo.txt", "");
        addHost("site", server, "/www/docs");
        // No "report.mof" exists on the server. The name stands for "report.htm" and the tree
        // "report.files", and both must be gone afterwards.
        EXPECT_EQ(DeleteServerItemAt("site", "/www/docs", "report.mof"), 0);
        EXPECT_FALSE(server.hasFile("/www/docs/report.htm"));
        EXPECT_FALSE(server.hasFolder("/www/docs/report.files"));
        EXPECT_EQ(DeleteServerItemAt("site", "/www/docs", "a.txt"), 0);
        // The failed deletion leaves no request: the expected text below has only the two items
        // that were deleted.
        EXPECT_EQ(DeleteServerItemAt("site", "/www/docs", "missing.txt"), -1);
        EXPECT_EQ(server.file("/www/$IndexDel.txt"),
                  filer ? "/www/docs/report.files/\r\n/www/docs/a.txt\r\n" : "");
        // server.file gives an empty text for a missing file too, so this makes sure that the
        // plain site got no request file at all.
        EXPECT_EQ(server.hasFile("/www/$IndexDel.txt"), filer);
    }
}

// Covers the transfer object's checks and the three texts of GetItemInfo.
TEST_F(KvraFtpTest, TransferObjectChecksAndInfo)
{
    ServerConfig cfg;
    ScriptedServer server(cfg);
    server.addFolder("/pub");
    server.addFolder("/pub/sub");
    server.addFile("/pub/f.txt", "x");
    addHost("site", server, "/", "24");
    IFtpTransfer* t = newTransfer();
    ASSERT_NE(t, nullptr);
    // Kind 2 looks for a folder and fails with -20, kind 3 for a file and fails with -21. Case
    // does not matter ("SUB" finds "sub"), an empty name fails for both, and kind 1 succeeds here
    // without a name.
    const struct {
        std::vector<std::string> folders;
        const char* name;
        short kind;
        HRESULT hr;
        short status;
    } checks[] = {
        {{"pub"}, "sub", 2, S_OK, 0},   {{"pub"}, "SUB", 2, S_OK, 0},     {{"pub"}, "sub", 3, E_FAIL, -21},
        {{"pub"}, "f.txt", 3, S_OK, 0}, {{"pub"}, "", 2, E_FAIL, -20},   {{"pub"}, "", 3, E_FAIL, -21},
        {{"nope"}, "x", 2, E_FAIL, -20}, {{"pub"}, nullptr, 1, S_OK, 0},
    };
    for (const auto& k : checks) {
        List l = listOf("site", k.folders);
        // Starts at a value no row expects, so a call that does not write the status is noticed.
        short status = 99;
        EXPECT_EQ(t->CheckFolder(l.get(), k.name, &status, k.kind), k.hr) << (k.name ? k.name : "(null)") << k.kind;
        EXPECT_EQ(status, k.status);
    }
    // The host is stored as "site", so this also shows that IsHost ignores case.
    EXPECT_EQ(t->IsHost(nullptr, listOf("SITE", {}).get()), S_OK);
    EXPECT_EQ(t->IsHost(nullptr, listOf("other", {}).get()), E_FAIL);

    // 2024-12-31 23:30 as listed, host index 24 (+1 h): the next day and year, in any zone.
    const uint64_t listed = (1735687800ull) * 10000000ull + 116444736000000000ull;
    // A FILETIME counts 100 ns steps from 1601 and is held in two 32-bit halves, low half first.
    FILETIME ft{static_cast<DWORD>(listed), static_cast<DWORD>(listed >> 32)};
    // Sizes are cut down to whole KB but never below 1: 0 and 2047 both give "1KB", 2048 gives
    // "2KB". A ".mof" item shows "-" whatever its size.
    const struct {
        const char* name;
        uint32_t size;
        const char* sizeText;
    } infos[] = {{"a.txt", 0, "1KB"}, {"a.txt", 1023, "1KB"}, {"a.txt", 1024, "1KB"},
                 {"a.txt", 2047, "1KB"}, {"a.txt", 2048, "2KB"}, {"doc.mof", 5000, "-"}};
    // The same text is expected in each zone, so a conversion to the machine's local time would
    // fail in at least two of them.
    for (const char* zone : {"Asia/Tokyo", "UTC", "America/New_York"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const auto& k : infos) {
            List folder = listOf("site", {"pub"});
            List item(joinLists(folder.get(), List(makeFileItem(k.name, k.name, k.size, ft)).get()));
            // One buffer holds three texts at fixed places: the name at 0, the size at 260 and the
            // time at 280.
            char out[540] = {};
            ASSERT_EQ(t->GetItemInfo(folder.get(), item.get(), out), S_OK);
            EXPECT_STREQ(out, k.name);
            EXPECT_STREQ(out + 260, k.sizeText) << k.size;
            EXPECT_STREQ(out + 280, "2025/01/01 00:30") << zone;
        }
    }
    // The zone belongs to the whole process, so it is cleared again for the tests that follow.
    unsetenv("TZ");
    tzset();
    t->Release();
}

// Each row renames "/pub/a.txt" on a new server. "b$!.txt" is allowed on the plain site and
// refused on the filer site, while a slash is refused even on the plain one.
TEST_F(KvraFtpTest, RenameFileRules)
{
    const struct {
        const char* label;
        bool filer;
        const char* newName;
        HRESULT hr;
        const char* message;
        const char* request;
    } cases[] = {
        {"plain rename", false, "b.txt", S_OK, nullptr, nullptr},
        {"empty name", false, "", E_FAIL, "ファイル名を入力してください。", nullptr},
        {"slash on plain site", false, "b/c", E_FAIL, "ファイル名には次の文字は使えません。\n     \\/:,;*?\"<>|", nullptr},
        {"dollar-bang on plain site", false, "b$!.txt", S_OK, nullptr, nullptr},
        {"dollar-bang on filer site", true, "b$!.txt", E_FAIL, "ファイル名には'$!'は使えません。", nullptr},
        {"blank on filer site", true, "b c.txt", E_FAIL, "(半角空白)#.%& ", nullptr},
        {"filer rename leaves a request", true, "b.txt", S_OK, nullptr, "/pub/a.txt,b.txt\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        ScriptedServer server;
        server.addFolder("/pub");
        server.addFile("/pub/a.txt", "a");
        // The host starts in "/pub", which is then also its top folder, so the marker and the
        // rename requests lie beside the file.
        if (k.filer)
            server.addFile("/pub/IndexInfo.txt", "");
        addHost("site", server, "/pub");
        m_boxes->shown.clear();
        IFtpTransfer* t = newTransfer();
        short status = 0;
        LPITEMIDLIST item = nullptr;
        EXPECT_EQ(t->RenameFile(listOf("site", {"pub"}).get(), "a.txt", nullptr, k.newName, &item, &status), k.hr);
        if (k.hr == S_OK) {
            EXPECT_TRUE(server.hasFile(std::string("/pub/") + k.newName));
            ASSERT_NE(item, nullptr);
            // After a successful rename the caller receives an item that carries the new name, and
            // has to free it.
            EXPECT_EQ(shownName(item), k.newName);
        }
        // Also reached after a refusal, when the pointer is still null; CoTaskMemFree ignores
        // null.
        CoTaskMemFree(item);
        if (k.message) {
            ASSERT_EQ(m_boxes->shown.size(), 1u);
            EXPECT_NE(m_boxes->shown[0].find(k.message), std::string::npos) << m_boxes->shown[0];
        }
        // A rename request is the full old path, a comma and the bare new name. Where none is
        // expected, the missing file reads as an empty text.
        EXPECT_EQ(server.file("/pub/$IndexRen.txt"), k.request ? k.request : "");
        t->Release();
    }
}

// Uploads a page with its ".files" folder, a plain file and a page whose name a filer site
// refuses, all in one call.
TEST_F(KvraFtpTest, UploadFileRecordsAndSkips)
{
    ScriptedServer server;
    server.addFolder("/pub");
    server.addFile("/pub/IndexInfo.txt", "");
    addHost("site", server, "/pub");
    // Only "a.htm" is passed to UploadFile; this folder of the same base name has to be carried
    // along with it.
    fs::create_directories(m_local / "a.files");
    localFile("a.files/pic.png", "png");
    const std::string a = localFile("a.htm", "page");
    const std::string b = localFile("b.txt", "text");
    const std::string bad = localFile("c d.htm", "refused"); // its upload fails on a filer site
    fs::create_directories(m_local / "c d.files");
    localFile("c d.files/x.png", "x");
    // UploadFile takes an array of fixed 260-byte rows, so the paths are copied in.
    char paths[3][260] = {};
    std::strcpy(paths[0], a.c_str());
    std::strcpy(paths[1], b.c_str());
    std::strcpy(paths[2], bad.c_str());
    IFtpTransfer* t = newTransfer();
    // The refused "c d.htm" does not turn the whole call into a failure.
    EXPECT_EQ(t->UploadFile(paths, 3, listOf("site", {"pub"}).get()), S_OK);
    EXPECT_EQ(server.file("/pub/a.htm"), "page");
    EXPECT_EQ(server.file("/pub/a.files/pic.png"), "png");
    EXPECT_EQ(server.file("/pub/b.txt"), "text");
    EXPECT_FALSE(server.hasFile("/pub/c d.htm"));
    // The folder of a page that was refused must not be uploaded without its page.
    EXPECT_FALSE(server.hasFolder("/pub/c d.files"));
    // Requests follow the order of the uploads, page before its folder, with nothing for the
    // refused page.
    EXPECT_EQ(server.file("/pub/$IndexAdd.txt"), "/pub/a.htm\r\n/pub/a.files\r\n/pub/b.txt\r\n");
    t->Release();
}

// Lists the namespace at each level: hosts at the root, then a host's top, a folder with entries
// and an empty folder.
TEST_F(KvraFtpTest, EnumerationAtRootHostTopAndFolder)
{
    ScriptedServer server;
    for (const char* f : {"/pub", "/pub/www", "/pub/www/sub", "/other"})
        server.addFolder(f);
    server.addFile("/pub/www/f.txt", "12345");
    server.addFile("/top.txt", "at the root");
    addHost("deep", server, "/pub/www");
    addHost("root", server, "/");
    // Collects the shown names, with a slash after everything that is not a file. A failed call
    // returns "<failed>", which cannot be confused with an empty folder.
    auto names = [](IShellFolder* folder, DWORD flags) {
        std::vector<std::string> out;
        IEnumIDList* e = nullptr;
        if (folder->EnumObjects(0, flags, &e) != S_OK)
            return std::vector<std::string>{"<failed>"};
        LPITEMIDLIST item;
        ULONG got;
        // Takes one item at a time until Next stops returning S_OK; each item belongs to the
        // caller and is freed here.
        while (e->Next(1, &item, &got) == S_OK) {
            out.push_back(shownName(item) + (isFile(item) ? "" : "/"));
            CoTaskMemFree(item);
        }
        e->Release();
        return out;
    };
    // Without a list and a parent the folder is the root of the namespace, and its items are the
    // stored hosts.
    IShellFolder* root = newShellFolder(nullptr, nullptr);
    EXPECT_EQ(names(root, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), (std::vector<std::string>{"deep/", "root/"}));
    // "deep" starts in "/pub/www", so its top shows only "pub/", the way down to that folder;
    // "/other" and "/top.txt" exist on the server but are not shown.
    const struct {
        List list;
        std::vector<std::string> expected;
    } cases[] = {
        {listOf("deep", {}), {"pub/"}},
        // A host that starts at the root shows the root's files at its top as well.
        {listOf("root", {}), {"other/", "pub/", "top.txt"}},
        {listOf("deep", {"pub", "www"}), {"sub/", "f.txt"}},
        {listOf("deep", {"pub", "www", "sub"}), {}},
    };
    for (const auto& k : cases) {
        IShellFolder* f = nullptr;
        ASSERT_EQ(root->BindToObject(k.list.get(), nullptr, IID_IShellFolder, reinterpret_cast<void**>(&f)), S_OK);
        EXPECT_EQ(names(f, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), k.expected) << pathOf(k.list.get());
        STRRET s{};
        ASSERT_EQ(f->GetDisplayNameOf(k.list.get(), SHGDN_FORPARSING, &s), S_OK);
        // The parsing name must equal the full text built straight from the list, so the two ways
        // of naming an item cannot drift apart.
        EXPECT_EQ(strretToUtf8(&s, nullptr), fullTextOf(k.list.get()));
        EXPECT_EQ(f->GetDisplayNameOf(k.list.get(), SHGDN_FOREDITING, &s), E_INVALIDARG);
        f->Release();
    }
    // Files sort after folders; two files that differ in case compare equal.
    List fileA(makeFileItem("A.txt", "A.txt", 0, {})), fileB(makeFileItem("a.TXT", "a.TXT", 0, {}));
    List folder(makeFolderItem("z"));
    EXPECT_EQ(root->CompareIDs(0, fileA.get(), fileB.get()), S_OK);
    // CompareIDs returns its order in the low 16 bits of the HRESULT; the cast to short recovers
    // the sign.
    EXPECT_EQ(static_cast<short>(root->CompareIDs(0, fileA.get(), folder.get())), 1);
    LPCITEMIDLIST two[2] = {fileA.get(), folder.get()};
    void* out = nullptr;
    // An icon extractor serves a single item, so asking for two at once is refused.
    EXPECT_EQ(root->GetUIObjectOf(0, 2, two, IID_IExtractIconA, nullptr, &out), E_FAIL);
    root->Release();
    // An empty host list: the root listing fails.
    fs::remove(m_home / "config" / "TavrinHost.csv");
    root = newShellFolder(nullptr, nullptr);
    IEnumIDList* e = nullptr;
    // With no hosts the call fails and the out pointer stays null, so there is nothing to release.
    EXPECT_EQ(root->EnumObjects(0, SHCONTF_FOLDERS, &e), E_OUTOFMEMORY);
    EXPECT_EQ(e, nullptr);
    root->Release();
}

// The COM server as a client sees it: registered, then made by class id.
TEST_F(KvraFtpTest, ServerRegistrationAndFactory)
{
    // Loads the built module itself, so the exported names and the registry entries are tested and
    // not only the linked code.
    void* module = dlopen(KV_KVRAFTP_MODULE, RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    auto reg = reinterpret_cast<PFN_DllRegisterServer>(dlsym(module, "DllRegisterServer"));
    auto getClass = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
    ASSERT_TRUE(reg && getClass);
    ASSERT_EQ(reg(), S_OK);
    HKEY k = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{529C1DE1-897C-11D4-8B36-00000EBB84D2}\\ShellFolder", 0,
                            KEY_READ, &k), ERROR_SUCCESS);
    // Before the call, size holds the room in the buffer.
    DWORD type = 0, size = 4;
    BYTE attributes[4] = {};
    ASSERT_EQ(RegQueryValueExA(k, "Attributes", nullptr, &type, attributes, &size), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::vector<BYTE>(attributes, attributes + 4), (std::vector<BYTE>{0x00, 0x20, 0x00, 0xA0}));

    // What a program killed in the middle of a drag-out left in the work folder goes at the
    // module's first use; a fetch that some process still has open stays.
    const fs::path work = kv::paths::tempDir() / "~kftpexp";
    // The leftovers have to be in place before the first class object is requested, because the
    // module sweeps only once per process.
    fs::create_directories(work);
    std::ofstream(work / "photo.jpg.~kvftpAb12Cd") << "half a picture";
    std::ofstream(work / "open.jpg.~kvftpZz9Yy8") << "being fetched";
    // Keeps this partial file open until the end of the test, which makes it look like a fetch
    // still under way.
    std::ifstream held(work / "open.jpg.~kvftpZz9Yy8");
    std::ofstream(work / "photo.jpg") << "a whole fetch";

    // The last row asks for an interface that none of the named choices covers: the factory makes
    // a shell folder, the query on it fails, and the caller gets E_NOINTERFACE and a null pointer.
    const struct {
        const IID* iid;
        HRESULT hr;
    } creates[] = {{&IID_IFtpTransfer, S_OK}, {&IID_IFtpHostSetup, S_OK}, {&IID_IShellFolder, S_OK},
                   {&IID_IUnknown, S_OK},     {&IID_IPersistFolder, S_OK}, {&IID_IDataObject, E_NOINTERFACE}};
    for (const auto& c : creates) {
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_FtpShellFolder, nullptr, CLSCTX_INPROC_SERVER, *c.iid,
                                   reinterpret_cast<void**>(&object)), c.hr);
        EXPECT_EQ(object != nullptr, c.hr == S_OK);
        if (object)
            object->Release();
    }
    EXPECT_FALSE(fs::exists(work / "photo.jpg.~kvftpAb12Cd")) << "a killed fetch's partial is swept";
    EXPECT_TRUE(fs::exists(work / "open.jpg.~kvftpZz9Yy8")) << "a fetch under way stays";
    EXPECT_TRUE(fs::exists(work / "photo.jpg"));
    // Starts non-null so that the check below proves the call cleared it.
    void* ppv = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClass(IID_IUnknown, IID_IClassFactory, &ppv), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(ppv, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClass(CLSID_FtpShellFolder, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* object = nullptr;
    // Any non-null outer object will do to ask for aggregation, so the factory itself is passed.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IFtpTransfer,
                                      reinterpret_cast<void**>(&object)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->LockServer(TRUE), E_NOTIMPL);
    factory->Release();

    // The host-setup object writes the shared host list.
    IFtpHostSetup* setup = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FtpShellFolder, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpHostSetup,
                               reinterpret_cast<void**>(&setup)), S_OK);
    // The host list separates its fields with commas; the password "p,w" must still come back
    // whole because it is stored scrambled.
    EXPECT_EQ(setup->WriteHost("h", "host.example", "/www", "u", "p,w"), S_OK);
    FtpHostEntry e{};
    ReadHostEntry("h", &e);
    EXPECT_STREQ(e.address, "host.example");
    EXPECT_STREQ(e.password, "p,w");
    EXPECT_EQ(setup->DeleteHost("h"), S_OK);
    // The list was empty before this object wrote to it, so deleting the one host brings the count
    // back to 0.
    EXPECT_EQ(CountHosts(), 0);
    setup->Release();

    // The plain exports.
    auto fullMode = reinterpret_cast<int (*)()>(dlsym(module, "imsf_CheckFullMode"));
    auto uploadData = reinterpret_cast<int (*)(int, const char*, char*, char*, short)>(dlsym(module, "imsf_CheckUploadData"));
    auto win95 = reinterpret_cast<int (*)()>(dlsym(module, "imsf_IsWin95"));
    ASSERT_TRUE(fullMode && uploadData && win95);
    EXPECT_EQ(win95(), 0);
    // Without the registry value the mode is not full; the loop below shows that 2 does not count
    // either and only 1 does.
    EXPECT_EQ(fullMode(), 0);
    char key[260] = {};
    ASSERT_EQ(zuv_GetRegKey(11, HKEY_CURRENT_USER, key), 0);
    for (DWORD v : {2u, 1u}) {
        DWORD value = v;
        ZUV_REGINF inf{"ENV_MODECHECK", 4, &value, 4};
        ASSERT_EQ(zuv_SetRegData(&inf, key, HKEY_CURRENT_USER), 0);
        EXPECT_EQ(fullMode(), v == 1 ? 1 : 0);
    }
    // Filled with old texts so that each call must overwrite or clear them to pass.
    char n1[260] = "old1", n2[260] = "old2";
    EXPECT_EQ(uploadData(1, "/www/rep.files", n1, n2, 0), 0);
    EXPECT_STREQ(n1, "$IndexAdd.txt");
    EXPECT_STREQ(n2, "/www/rep.files"); // the later record wins
    // Only n1 is refilled; n2 still holds the path from the call before, so both have something to
    // clear.
    std::strcpy(n1, "old1");
    EXPECT_EQ(uploadData(0, "/www/$x.txt", n1, n2, 0), 0); // refused: the names become empty
    EXPECT_STREQ(n1, "");
    EXPECT_STREQ(n2, "");
    // Lets COM drop its hold on the module, whose objects are all released by now, before the test
    // gives up its own handle.
    CoFreeUnusedLibraries();
    dlclose(module);
}

} // namespace
