// The mail output plug-in through the plug-in manager, as the suite's hosts drive it: the
// protocol's session table and errors, sending through a fake desktop mail program and a chosen
// mail program, the archives it builds, and its dialogs under the offscreen platform.
#include "companions/Z7ADERUR/z7aderur.h"
#include "companions/kvmanout/outplugin.h"
#include "output/plugins/qvoutmail/mail_p.h"
#include "platform/base/testing/process.h"
#include "platform/com/module.h"
#include "platform/mail/mail.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::testing::MfcDriver;

// Loads the real plug-in manager once for the suite, finds the mail plug-in by its kind and sends
// it commands wrapped in relay records. Shell scripts stand in for mail programs and write their
// arguments to a log, which the tests read back along with the registry, the plug-in's own log and
// the message boxes caught by the dialog driver. A test normally sets the registry choices, opens
// a session, adds files, executes, reads the error and closes. A few tests call the plug-in's
// helper functions directly and need no session.
const std::string kPluginKey = std::string(kZuvSuiteKey) + "\\output\\qvoutmail";

// Missing parent folders are made first, so a test can name a nested path at once. An existing
// file is replaced.
void writeFile(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
// A missing file reads as an empty string, so a log that was not written shows up as a failed
// comparison and not as an exception.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// A missing file gives no lines. The tests count on this format to count arguments: one line of
// the log is one argument of the fake program.
std::vector<std::string> readLines(const fs::path& p)
{
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// A program that writes each of its arguments on a line of $KV_ARGV_LOG.
void writeRecorder(const fs::path& p)
{
    // Quoting "$@" keeps a file name with blanks as one argument. The .done file is made after the
    // loop, so once it exists the argument log is complete. The log is appended to, so two runs
    // under the same KV_ARGV_LOG would add up.
    writeFile(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$KV_ARGV_LOG\"; done\n"
                 ": > \"$KV_ARGV_LOG.done\"\nexit 0\n");
    // writeFile makes a file without the execute bit, and the script could not be started without
    // it.
    fs::permissions(p, fs::perms::owner_all);
}

// Two kinds of handle are in play: s_handle is the session with the manager and lasts for the
// suite, while the handles from open() are sessions of the mail plug-in and belong to one test,
// which must close them.
class MailPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qvoutmail_test.XXXXXX";
        s_root = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", (s_root / "home").c_str(), 1);
        // KV_BINARY_DIR has to be set by whoever starts the tests, since a null from getenv cannot
        // make a path.
        const fs::path bin = fs::path(std::getenv("KV_BINARY_DIR")) / "bin";
        s_manager = LoadLibraryA((bin / "kvmanout.so").c_str());
        ASSERT_NE(s_manager, 0u);
        s_entry = reinterpret_cast<ManOutputPluginProc>(GetProcAddress(s_manager, "ManOutputPlugin"));
        ASSERT_NE(s_entry, nullptr);
        KVMAN_OPEN open{};
        std::strcpy(open.caller, "test");
        // The open command goes out with handle 0 because no session exists yet; the manager
        // writes the handle and the number of plug-ins into the record.
        ASSERT_EQ(s_entry(KVMAN_CMD_OPEN, 0, &open), 1);
        s_handle = open.handle;
        // Plug-in numbers start at 1. The kind picks out the mail plug-in, and the number found is
        // what relay() later puts into each record.
        for (int n = 1; n <= open.pluginCount; ++n) {
            KVMAN_INFO info{};
            info.number = n;
            ASSERT_EQ(s_entry(KVMAN_CMD_INFO, s_handle, &info), 1);
            if (info.plugin.info.kind == OUT_KIND_MAIL)
                s_number = n;
        }
        EXPECT_EQ(s_number, 3)
            << "plug-ins are numbered in the order of their names: qvoutftp, qvoutifax, qvoutmail, qvoutprt";
        // A fake desktop mail program first on PATH.
        writeRecorder(s_root / "bin" / "xdg-email");
        ::setenv("PATH", ((s_root / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        s_entry(KVMAN_CMD_CLOSE, s_handle, nullptr);
        // The overload with an error code keeps a failed removal from throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(s_root, ec);
    }

    void SetUp() override
    {
        // The folder carries the test's name, so argument logs and input files of different tests
        // do not mix, although the suite shares one root.
        m_dir = s_root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_dir);
        ::setenv("KV_ARGV_LOG", (m_dir / "argv.log").c_str(), 1);
        (void)kv::registry::deleteKey(Hive::CurrentUser, kPluginKey); // missing on the first run
        // Written before each test because NoTransportShowsTheStandardMailerBox deletes this
        // value, and the tests after it expect the desktop transport.
        EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "Transport", "desktop"));
    }

    // Wraps a plug-in command in a record for the manager. The handle argument is the plug-in's
    // session, 0 for an open, whereas the outer call uses the manager's session. The tests read 1
    // as success and 0 as failure.
    static int relay(int command, int handle, void* param)
    {
        OUT_RELAY r{s_number, command, handle, param};
        return s_entry(KVMAN_CMD_RELAY, s_handle, &r);
    }
    // The error kept by the manager. It serves where the plug-in's session cannot give the answer,
    // as after a command on a closed handle, where asking that handle would fail as well.
    static int32_t managerError()
    {
        int32_t code = 0;
        s_entry(KVMAN_CMD_LASTERROR, s_handle, &code);
        return code;
    }
    // Gives the new session's handle, or 0 when the open is refused; 0 is free for this because
    // slots start at 1. The caller name goes in as CP932, the encoding in which the plug-in's
    // texts are also read back.
    static int open(int errorDisplay = 0, const char* caller = "テスト")
    {
        OUT_OPENPARAM rec{};
        std::strcpy(rec.caller, kv::text::toCp932(caller).value().c_str());
        rec.errorDisplay = errorDisplay;
        return relay(OUT_CMD_OPEN, 0, &rec) == 1 ? rec.handle : 0;
    }
    static int32_t lastError(int handle)
    {
        // Starts at -1 so that a command which reports success without writing the code cannot
        // pass for "no error", which is 0.
        int32_t code = -1;
        EXPECT_EQ(relay(OUT_CMD_GETLASTERROR, handle, &code), 1);
        return code;
    }
    // Writes the four choices the plug-in reads from the registry. noDsp 1 skips the dialog at
    // execute, standard 1 sends through the standard mailer and 0 through the program in ExePath,
    // zip 1 packs the files, and guide 1 adds the page on opening attachments.
    static void choices(uint32_t noDsp, uint32_t standard, uint32_t zip, uint32_t guide)
    {
        EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kPluginKey, "NoDsp", noDsp));
        EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kPluginKey, "CHKDFMAIL", standard));
        EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kPluginKey, "zip", zip));
        EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kPluginKey, "shortcut", guide));
    }
    // An ASSERT leaves just the function it stands in, so after a failure here the calling test
    // still runs on.
    static void add(int handle, const fs::path& p) { ASSERT_EQ(relay(OUT_CMD_ADDFILE, handle, (void*)p.c_str()), 1); }
    // a.txt sent through the desktop's mail program, the programs looked up in `search` (PATH) for
    // the send, which fails; the handle, for the caller to read its error and close.
    int sendOneFileWithPath(const std::string& search)
    {
        // Copied into a string because the pointer from getenv may no longer be good once setenv
        // has changed the variable.
        const std::string path = std::getenv("PATH");
        ::setenv("PATH", search.c_str(), 1);
        choices(1, 1, 0, 0);
        writeFile(m_dir / "a.txt", "a");
        const int h = open();
        add(h, m_dir / "a.txt");
        EXPECT_EQ(relay(OUT_CMD_EXECUTE, h, nullptr), 0);
        ::setenv("PATH", path.c_str(), 1);
        return h;
    }
    // The values after each "--attach" of the fake xdg-email.
    std::vector<std::string> attached() const
    {
        std::vector<std::string> files;
        const auto lines = readLines(m_dir / "argv.log");
        // The bound i + 1 leaves out an "--attach" at the very end that has no value. The inner
        // ++i steps over the value, so the lines --attach, /x/a, --attach, /x/b give /x/a and
        // /x/b.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i] == "--attach")
                files.push_back(lines[++i]);
        return files;
    }
    // The log is CP932 on disk and is turned into UTF-8 to compare with the literals here. Text
    // that does not convert gives a fixed phrase, which then appears in the failure output.
    static std::string logText()
    {
        return kv::text::fromCp932(readFile(kv::paths::stateDir() / "qvoutmail.log")).value_or("(not CP932)");
    }

    // The static members last for the whole suite. gtest builds a new fixture object for each
    // test, so m_dir and m_driver start fresh every time.
    static inline fs::path s_root;
    static inline HMODULE s_manager = 0;
    static inline ManOutputPluginProc s_entry = nullptr;
    static inline int s_handle = 0;
    static inline int s_number = 0;
    fs::path m_dir;
    MfcDriver m_driver;
};

// Needs an empty session table at the start: one session left open by an earlier test would use up
// a slot and make one of the 999 opens fail.
TEST_F(MailPlugin, SessionTableHandsOutSlots1To999AndRefusesTheThousandth)
{
    std::set<int> handles;
    for (int i = 0; i < 999; ++i) {
        const int h = open();
        ASSERT_NE(h, 0) << "open " << i + 1;
        handles.insert(h);
    }
    // The set drops duplicates and sorts. A size of 999 with smallest 1 and largest 999 therefore
    // proves that each slot from 1 to 999 was given out exactly once.
    EXPECT_EQ(handles.size(), 999u);
    EXPECT_EQ(*handles.begin(), 1) << "slot 0 is never handed out";
    EXPECT_EQ(*handles.rbegin(), 999);

    EXPECT_EQ(open(), 0) << "the thousandth open";
    // The log prints codes in decimal: 536936450 is 0x20010002.
    EXPECT_NE(logText().find("mailOpenFile\r\nPoint03\r\nAppErr=536936450\r\n"), std::string::npos) << logText();
    ASSERT_FALSE(m_driver.messages().shown.empty());
    EXPECT_EQ(m_driver.messages().shown.back().caption, "qvoutmail") << "a failed open shows its box";

    // The failed open touched no session: every one still answers, and a freed slot is reused.
    EXPECT_EQ(relay(OUT_CMD_CLEARLIST, 999, nullptr), 1);
    EXPECT_EQ(relay(OUT_CMD_CLOSE, 500, nullptr), 1);
    EXPECT_EQ(relay(OUT_CMD_CLEARLIST, 500, nullptr), 0);
    EXPECT_EQ(managerError(), OUT_ERR_BADHANDLE) << "a closed handle";
    // With the other 998 slots taken, 500 is the one that can come back. It is still in the set,
    // so the loop below closes the reopened session too.
    EXPECT_EQ(open(), 500);
    for (int h : handles)
        EXPECT_EQ(relay(OUT_CMD_CLOSE, h, nullptr), 1);
}

TEST_F(MailPlugin, OpenRecordChecks)
{
    struct Case {
        const char* name;
        std::string caller;
        int errorDisplay;
        const char* point;
        int32_t code;
    } cases[] = {
        {"empty caller name", "", 0, "Point01", 0x20010010},
        {"caller name of 256 bytes", std::string(256, 'a'), 0, "Point01", 0x20010010},
        {"error display 2", "host", 2, "Point02", 0x2001000F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OUT_OPENPARAM rec{};
        // memcpy limited to the field, since strcpy would write a 257th byte, the terminator, for
        // the name of 256 bytes. Shorter names stay terminated because the record starts zeroed.
        std::memcpy(rec.caller, c.caller.data(), std::min(c.caller.size(), sizeof rec.caller));
        rec.errorDisplay = c.errorDisplay;
        // Counted before the call, so the check below proves that each refused open shows exactly
        // one more box.
        const std::size_t boxes = m_driver.messages().shown.size();
        EXPECT_EQ(relay(OUT_CMD_OPEN, 0, &rec), 0);
        // The code is turned into decimal as the log has it, so 0x20010010 is looked for as
        // 536936464.
        EXPECT_NE(logText().find(std::string("mailOpenFile\r\n") + c.point + "\r\nAppErr=" + std::to_string(c.code)),
                  std::string::npos);
        ASSERT_EQ(m_driver.messages().shown.size(), boxes + 1) << "the box shows although no session exists";
    }
}

TEST_F(MailPlugin, Command40KeepsTheLastErrorAndTheLogHoldsOneRecord)
{
    const int h = open(1, "ホスト");
    ASSERT_NE(h, 0);
    OUT_OPENPARAM rec{};
    EXPECT_EQ(relay(OUT_CMD_EXECUTE, h, nullptr), 0) << "an empty list";
    EXPECT_EQ(lastError(h), OUT_ERR_NOFILE);
    EXPECT_EQ(lastError(h), OUT_ERR_NOFILE) << "command 40 does not clear it";
    ASSERT_FALSE(m_driver.messages().shown.empty());
    EXPECT_EQ(m_driver.messages().shown.back().caption, "ホスト") << "the session's caller name";

    // regex_match has to cover the whole log, so a second record before or after this one fails
    // the test. The date and time are matched by their number of digits alone. 536936448 is
    // 0x20010000.
    const std::regex record("選ばれたファイルが見つかりません。\n\n\n存在するファイルを選んで、再度実行してください。\r\n"
                            "mailExecute\r\nPoint01\r\nAppErr=536936448\r\nApiErr=0\r\n"
                            "\\d{4}年\\d{2}月\\d{2}日\\d{2}時\\d{2}分\\d{2}秒\r\n\r\n");
    EXPECT_TRUE(std::regex_match(logText(), record)) << logText();

    EXPECT_EQ(relay(OUT_CMD_CLEARLIST, h, nullptr), 1);
    EXPECT_EQ(lastError(h), 0) << "every other command clears it";
    // The command that reads the error fails here itself, so the reason has to come from the
    // manager.
    EXPECT_EQ(relay(OUT_CMD_GETLASTERROR, h, nullptr), 0) << "a null record";
    EXPECT_EQ(managerError(), OUT_ERR_BADVALUE);
    EXPECT_EQ(relay(99, h, &rec), 0);
    EXPECT_EQ(managerError(), 0x20010012) << "an unknown command";
    relay(OUT_CMD_CLOSE, h, nullptr);
}

TEST_F(MailPlugin, DesktopMailProgramGetsEveryAttachment)
{
    choices(1, 1, 0, 1);
    writeFile(m_dir / "src" / "見積 書.tif", "TIFF bytes");
    writeFile(m_dir / "src" / "memo.txt", "memo");
    const int h = open();
    add(h, m_dir / "src" / "見積 書.tif");
    add(h, m_dir / "src" / "memo.txt");
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, h, nullptr), 1) << std::hex << lastError(h);
    const auto files = attached();
    // Two added files and the guide, which choices() switched on with its last argument.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(fs::path(files[0]).filename(), "見積 書.tif");
    EXPECT_EQ(readFile(files[0]), "TIFF bytes");
    EXPECT_EQ(readFile(files[1]), "memo");
    EXPECT_EQ(fs::path(files[2]).filename(), "添付ファイルの開き方.htm") << "the guide comes last";
    // The attachments are copies two folders below the temporary folder, not the files in src.
    // Reading their contents above also shows that the copies still exist after execute has
    // returned.
    EXPECT_EQ(fs::path(files[0]).parent_path().parent_path().parent_path(), kv::paths::tempDir());
    relay(OUT_CMD_CLOSE, h, nullptr);
}

TEST_F(MailPlugin, NoTransportShowsTheStandardMailerBox)
{
    // Nothing chosen and no desktop mail program installed.
    EXPECT_TRUE(kv::registry::deleteValue(Hive::CurrentUser, kv::mail::kSettingsKey, "Transport"));
    // An empty folder as the whole PATH hides both the suite's fake xdg-email and one installed on
    // the machine.
    fs::create_directories(m_dir / "nothing");
    const int h = sendOneFileWithPath((m_dir / "nothing").string());
    ASSERT_FALSE(m_driver.messages().shown.empty());
    EXPECT_EQ(m_driver.messages().shown.back().text, kv::qvoutmail::kTextNoStandardMailer);
    // The send returned 0, yet no error code is kept: the box is what tells the user, and a host
    // that looks at the code alone sees 0.
    EXPECT_EQ(lastError(h), 0);
    relay(OUT_CMD_CLOSE, h, nullptr);
}

// A desktop without a mail program (xdg-email ends with 3): the box says so and points to the
// plug-in's own choice of sending through a relay; the person's files stay where they were.
TEST_F(MailPlugin, NoDesktopMailProgramPointsToTheSendingSettings)
{
    writeFile(m_dir / "bin" / "xdg-email", "#!/bin/sh\nexit 3\n");
    fs::permissions(m_dir / "bin" / "xdg-email", fs::perms::owner_all);
    // This folder goes ahead of the existing PATH, so the script ending with 3 is found before the
    // suite's recorder.
    const int h = sendOneFileWithPath((m_dir / "bin").string() + ":" + std::getenv("PATH"));
    ASSERT_FALSE(m_driver.messages().shown.empty());
    EXPECT_EQ(m_driver.messages().shown.back().text,
              "メールの送信に失敗しました。\n\n\nデスクトップのメールソフトが設定されていません。\n"
              "デスクトップのメールソフトを設定するか、「送信方法の設定」で「SMTPサーバからメールを送信する」を選んでください。");
    EXPECT_EQ(readFile(m_dir / "a.txt"), "a");
    relay(OUT_CMD_CLOSE, h, nullptr);
}

// Option words are split at blanks and passed on literally. With blank 0 the last word is joined
// to the first file alone: "/attach:" and "/w/a b.zip" become one argument, while "/w/c;d.txt"
// stays separate.
TEST(MailProgramArgv, OptionWordsAndAttachments)
{
    using kv::qvoutmail::mailProgramArgv;
    struct Case {
        const char* name;
        std::string option;
        int blank;
        std::vector<std::string> expected;
    } cases[] = {
        {"no option", "", 1, {"/p/mailer", "/w/a b.zip", "/w/c;d.txt"}},
        {"option with a blank after it", "-compose -a", 1, {"/p/mailer", "-compose", "-a", "/w/a b.zip", "/w/c;d.txt"}},
        {"option glued to the first file", "/attach:", 0, {"/p/mailer", "/attach:/w/a b.zip", "/w/c;d.txt"}},
        {"no expansion of $HOME or quotes", "$HOME \"x\"", 1, {"/p/mailer", "$HOME", "\"x\"", "/w/a b.zip", "/w/c;d.txt"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mailProgramArgv("/p/mailer", c.option, c.blank, {"/w/a b.zip", "/w/c;d.txt"}), c.expected) << c.name;
}

TEST_F(MailPlugin, ChosenMailProgramStartsWithItsOptionsAndNoShell)
{
    choices(1, 0, 0, 0);
    writeRecorder(m_dir / "mailer");
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kPluginKey, "ExePath", (m_dir / "mailer").string()));
    // Entries are looked up by the program's file name, here mailer. The 0 under [space] joins the
    // option to the file name, which is why the log is expected to hold a single line.
    writeFile(kv::paths::configDir() / "option.ini", "[option]\nmailer=--attach=\n[space]\nmailer=0\n");
    // A shell would end the command at the semicolon and run the touch. Arriving unchanged as one
    // argument shows that the name went straight to the program.
    writeFile(m_dir / "x;$(touch pwned).txt", "x");
    const int h = open();
    add(h, m_dir / "x;$(touch pwned).txt");
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, h, nullptr), 1) << std::hex << lastError(h);
    // Waits up to 250 times 20 ms, 5 seconds in all, and watches for the .done file because the
    // argument log may exist before it is complete.
    for (int i = 0; i < 250 && !fs::exists(m_dir / "argv.log.done"); ++i)
        ::usleep(20000); // the mail program runs on its own
    const auto lines = readLines(m_dir / "argv.log");
    ASSERT_EQ(lines.size(), 1u);
    // "--attach=" is 9 characters long, so the path starts at offset 9.
    EXPECT_EQ(lines[0].substr(0, 9), "--attach=");
    EXPECT_EQ(fs::path(lines[0].substr(9)).filename(), "x;$(touch pwned).txt");
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));
    // The configuration folder is shared by the suite and SetUp does not clear it. Left behind,
    // the entry would apply to another test's program called mailer.
    fs::remove(kv::paths::configDir() / "option.ini");
    relay(OUT_CMD_CLOSE, h, nullptr);
}

// A page and its .files folder go into an archive of their own inside the outer one. Blanks become
// full-width in the names of the archives but underscores inside the inner archive, where the
// page's links have to be rewritten to match. p2.png is packed although the page does not refer to
// it.
TEST_F(MailPlugin, ArchiveOfADocumentAndAFile)
{
    choices(1, 1, 1, 0);
    writeFile(m_dir / "src" / "a b.htm", "<img src=\"a b.files/p1.png\">\n");
    writeFile(m_dir / "src" / "a b.files" / "p1.png", "png1");
    writeFile(m_dir / "src" / "a b.files" / "p2.png", "png2");
    writeFile(m_dir / "src" / "c.txt", "text");
    const int h = open();
    add(h, m_dir / "src" / "a b.htm");
    add(h, m_dir / "src" / "c.txt");
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, h, nullptr), 1) << std::hex << lastError(h);
    const auto files = attached();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).filename(), "a　b.zip") << "the first file's name when the dialog never showed";

    std::string listing;
    ASSERT_EQ(kv::testing::runProgram({"zipinfo", "-1", files[0]}, &listing), 0);
    EXPECT_EQ(listing, "a　b_html00.zip\nc.txt\n");
    // unzip -p writes the inner archive's bytes to its output. They are captured as a string and
    // saved to a file, so that zipinfo can open them.
    const fs::path inner = m_dir / "inner.zip";
    ASSERT_EQ(kv::testing::runProgram({"unzip", "-p", files[0], "a　b_html00.zip"}, &listing), 0);
    writeFile(inner, listing);
    ASSERT_EQ(kv::testing::runProgram({"zipinfo", "-1", inner.string()}, &listing), 0);
    EXPECT_EQ(listing, "a_b.htm\na_b.files/p1.png\na_b.files/p2.png\n");
    ASSERT_EQ(kv::testing::runProgram({"unzip", "-p", inner.string(), "a_b.htm"}, &listing), 0);
    EXPECT_EQ(listing, "<img src=\"a_b.files/p1.png\">\n") << "the page names its renamed folder";
    relay(OUT_CMD_CLOSE, h, nullptr);
}

TEST(MailWorkFolders, StaleFoldersGoAndNothingElse)
{
    using kv::qvoutmail::Date;
    char pattern[] = "/tmp/qvoutmail_stale.XXXXXX";
    const fs::path temp = ::mkdtemp(pattern);
    const Date today{2026, 3, 1};
    auto folderAged = [&](const std::string& name, int daysAgo) {
        // The inner folder is made before the time is set, because creating an entry would move
        // the parent's modification time back to now.
        fs::create_directories(temp / name / "inner");
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 2;
        // mktime carries a day below 1 into the month before: 3 days ago gives day -2 of March,
        // which is 26 February 2026. Noon keeps a daylight saving shift from moving the date.
        tm.tm_mday = 1 - daysAgo;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        const time_t t = std::mktime(&tm);
        struct utimbuf times{t, t};
        ::utime((temp / name).c_str(), &times);
    };
    folderAged("ZipTmp3", 3);
    folderAged("ZipTmp2", 2);
    folderAged("ZipTmp1", 1);
    folderAged("ZipTmp0", 0);
    folderAged("Other", 10);
    folderAged("victim", 10);
    // The target is 10 days old, so code that followed the link would find it stale and delete it.
    fs::create_directory_symlink(temp / "victim", temp / "ZipTmpLink");
    writeFile(temp / "ZipTmpFile", "f");
    // With today at 1 March 2026 the cut-off two days back is 27 February. ZipTmp2 carries that
    // very date and goes; ZipTmp1, from 28 February, stays.
    kv::qvoutmail::removeStaleWorkFolders(temp, today);
    EXPECT_FALSE(fs::exists(temp / "ZipTmp3"));
    EXPECT_FALSE(fs::exists(temp / "ZipTmp2")) << "on the cut-off day";
    EXPECT_TRUE(fs::exists(temp / "ZipTmp1"));
    EXPECT_TRUE(fs::exists(temp / "ZipTmp0")) << "made on the first of the month, opened that day";
    EXPECT_TRUE(fs::exists(temp / "Other"));
    EXPECT_TRUE(fs::exists(temp / "victim" / "inner")) << "a link is never followed";
    EXPECT_TRUE(fs::is_symlink(temp / "ZipTmpLink"));
    EXPECT_TRUE(fs::exists(temp / "ZipTmpFile"));

    // Month and year ends and the leap year rules: 2024 and 2000 have a 29 February, so two days
    // before 1 March is the 28th. 2100 has none, which gives the 27th.
    struct DateCase {
        Date from;
        Date expected;
    } dates[] = {{{2024, 3, 1}, {2024, 2, 28}}, {{2023, 3, 2}, {2023, 2, 28}}, {{2026, 1, 1}, {2025, 12, 30}},
                 {{2000, 3, 1}, {2000, 2, 28}}, {{2100, 3, 1}, {2100, 2, 27}}};
    for (const auto& d : dates) {
        const Date got = kv::qvoutmail::daysBefore(d.from, 2);
        EXPECT_EQ(std::make_tuple(got.year, got.month, got.day), std::make_tuple(d.expected.year, d.expected.month, d.expected.day))
            << d.from.year << "-" << d.from.month << "-" << d.from.day;
    }
    fs::remove_all(temp);
}

TEST_F(MailPlugin, DialogKeepsTheTypedArchiveNameInFullWidth)
{
    choices(0, 1, 0, 0);
    writeFile(m_dir / "report.tif", "r");
    const int h = open();
    add(h, m_dir / "report.tif");
    // The handler has to be set before the command is relayed, since it runs while that call is
    // showing the dialog.
    m_driver.onDialog(101, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(1001), "report") << "the first file's name is offered";
        EXPECT_FALSE(d.IsItemVisible(1001)) << "hidden until compression is asked for";
        EXPECT_FALSE(d.IsItemVisible(1002)) << "the manual selection hides with the standard mailer";
        EXPECT_TRUE(m_driver.press(d, 1013));
        EXPECT_TRUE(d.IsItemVisible(1001));
        EXPECT_TRUE(m_driver.type(d, 1001, ""));
        EXPECT_TRUE(m_driver.press(d, IDOK));
        EXPECT_TRUE(d.isRunning()) << "an empty name keeps the dialog";
        ASSERT_FALSE(m_driver.messages().shown.empty());
        EXPECT_EQ(m_driver.messages().shown.back().text, kv::qvoutmail::kTextNoArchiveName);
        EXPECT_TRUE(m_driver.type(d, 1001, "Report.zip"));
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    OUT_DIALOGPARAM p{1, 0};
    ASSERT_EQ(relay(OUT_CMD_DIALOG, h, &p), 1);
    // 9 stands for a missing value, so a choice that was not saved fails instead of passing for 0
    // or 1.
    EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, kPluginKey, "zip").value_or(9), 1u);
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, h, nullptr), 1) << std::hex << lastError(h);
    const auto files = attached();
    ASSERT_EQ(files.size(), 1u);
    // "Report.zip" is put in lower case, its dot becomes full-width, and the real extension is
    // then added.
    EXPECT_EQ(fs::path(files[0]).filename(), "report．zip.zip");

    m_driver.onDialog(101, [&](Dialog& d) { EXPECT_TRUE(m_driver.press(d, IDCANCEL)); });
    // Cancel and failure both return 0; the error code read next is what tells them apart.
    EXPECT_EQ(relay(OUT_CMD_DIALOG, h, &p), 0);
    EXPECT_EQ(lastError(h), 0) << "cancel is no error";
    relay(OUT_CMD_CLOSE, h, nullptr);
}

TEST_F(MailPlugin, ProgramsOnlyForTheStandardMailerCannotBeChosen)
{
    choices(0, 0, 0, 0);
    writeRecorder(m_dir / "first");
    writeRecorder(m_dir / "mapionly");
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kPluginKey, "ExePath", (m_dir / "first").string()));
    // The match sits in the second entry and differs in case from the file mapionly, so the search
    // must go past MAPI1 and ignore case.
    writeFile(kv::paths::configDir() / "option.ini", "[MAPI]\nMAPI1=other\nMAPI2=MapiOnly\n");
    const int h = open();
    // The answer to the file selection is prepared in advance, ready for when the press of 1002
    // asks for a program.
    m_driver.dialogs().answerFile({(m_dir / "mapionly").string()});
    m_driver.onDialog(101, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(1000), "first");
        EXPECT_TRUE(m_driver.press(d, 1002));
        ASSERT_FALSE(m_driver.messages().shown.empty());
        EXPECT_EQ(m_driver.messages().shown.back().text, kv::qvoutmail::kTextMapiOnly);
        EXPECT_EQ(d.GetDlgItemText(1000), "first") << "the previous program stays";
        EXPECT_TRUE(m_driver.press(d, IDCANCEL));
    });
    OUT_DIALOGPARAM p{0, 0};
    EXPECT_EQ(relay(OUT_CMD_DIALOG, h, &p), 0);
    fs::remove(kv::paths::configDir() / "option.ini");
    relay(OUT_CMD_CLOSE, h, nullptr);
}

TEST(MailArchiveName, CharactersAFileNameCannotHoldBecomeFullWidth)
{
    using kv::qvoutmail::archiveNameFromInput;
    // Each of the 13 characters maps to one full-width character, the blank and the backslash
    // included, so the length in characters stays the same.
    EXPECT_EQ(archiveNameFromInput(" \"*,./:;<>?\\|"), "　”＊，．／：；＜＞？￥｜");
    EXPECT_EQ(archiveNameFromInput("見積 2026.zip"), "見積　2026．zip");
    EXPECT_EQ(kv::qvoutmail::lowerAscii("ABC見積Ｚ"), "abc見積Ｚ") << "only single-byte letters";
}

TEST_F(MailPlugin, OptionsDialogChangesOnlyTheSessionsCopy)
{
    choices(0, 0, 0, 0);
    writeRecorder(m_dir / "mailer");
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kPluginKey, "ExePath", (m_dir / "mailer").string()));
    writeFile(kv::paths::configDir() / "option.ini", "[option]\nmailer=-a\n");
    writeFile(m_dir / "f.txt", "f");
    const int h = open();
    add(h, m_dir / "f.txt");
    // Dialog 102 opens from button 1004 of dialog 101 while execute is still running, so both
    // handlers are set beforehand.
    m_driver.onDialog(102, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(1003), "-a");
        // option.ini has no [space] entry for this program, and the box is then checked. That is
        // why the option and the file arrive below as two arguments.
        EXPECT_EQ(d.IsDlgButtonChecked(1010), 1);
        EXPECT_TRUE(m_driver.type(d, 1003, "--attach"));
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    m_driver.onDialog(101, [&](Dialog& d) {
        EXPECT_TRUE(d.IsItemVisible(1002)) << "a chosen program shows the manual selection";
        EXPECT_EQ(d.GetDlgItemText(1000), "mailer");
        EXPECT_TRUE(m_driver.press(d, 1004));
        EXPECT_TRUE(m_driver.press(d, IDOK));
    });
    ASSERT_EQ(relay(OUT_CMD_EXECUTE, h, nullptr), 1) << std::hex << lastError(h);
    for (int i = 0; i < 250 && !fs::exists(m_dir / "argv.log.done"); ++i)
        ::usleep(20000); // the mail program runs on its own
    const auto lines = readLines(m_dir / "argv.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "--attach");
    EXPECT_EQ(readFile(kv::paths::configDir() / "option.ini"), "[option]\nmailer=-a\n") << "option.ini is never written";
    fs::remove(kv::paths::configDir() / "option.ini");
    relay(OUT_CMD_CLOSE, h, nullptr);
}

TEST_F(MailPlugin, ParameterItemFollowsNoDsp)
{
    const int h = open();
    OutFuncInfo info{};
    // The first call has no item buffer and asks just for the count. The caller then supplies room
    // for that many items and asks again.
    ASSERT_EQ(relay(OUT_CMD_GETPARAM, h, &info), 1);
    ASSERT_EQ(info.paramCount, 1);
    OUT_PARAMITEM item{};
    info.items = &item;
    struct Case {
        const char* name;
        uint32_t noDsp, standard;
        const char* program;
        int enabled, checked;
    } cases[] = {
        {"dialog shown", 0, 1, "", 1, 1},
        {"dialog skipped", 1, 1, "", 1, 0},
        {"no mail program chosen", 1, 0, "", 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kPluginKey, "NoDsp", c.noDsp));
        EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kPluginKey, "CHKDFMAIL", c.standard));
        EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kPluginKey, "ExePath", c.program));
        ASSERT_EQ(relay(OUT_CMD_GETPARAM, h, &info), 1) << c.name;
        EXPECT_EQ(item.enabled, c.enabled) << c.name;
        EXPECT_EQ(item.checked, c.checked) << c.name;
        EXPECT_EQ(kv::text::fromCp932(item.label).value_or(""), kv::qvoutmail::kParamLabel);
    }
    // The reverse direction: checked 1 stores NoDsp 0 and checked 0 stores NoDsp 1, read from the
    // registry while the session is still open.
    item.checked = 1;
    ASSERT_EQ(relay(OUT_CMD_SETPARAM, h, &info), 1);
    EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, kPluginKey, "NoDsp").value_or(9), 0u);
    item.checked = 0;
    ASSERT_EQ(relay(OUT_CMD_SETPARAM, h, &info), 1);
    EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, kPluginKey, "NoDsp").value_or(9), 1u);
    relay(OUT_CMD_CLOSE, h, nullptr);
}

} // namespace
