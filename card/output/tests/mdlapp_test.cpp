// Work files, the linked application, save-as and the range copy, on a private temporary folder.
#include "card/database/kpdb_base.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/output/cardexport.h"
#include "card/output/mdlapp.h"
#include "card/output/outlistmodel.h"
#include "card/frame/kankyou.h"
#include "platform/profile/profile.h"
#include "platform/paths/paths.h"
#include "platform/ui/services.h"
#include "platform/text/text.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller. The bytes come back unchanged, which lets the tests compare CP932 text
// and CR LF exactly.
std::string fileText(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream is destroyed at the end of its statement, so the script is closed before it
// is made executable and started. Linux refuses to execute a file that is still open for writing.
void writeScript(const std::string& file, const std::string& body)
{
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
}

// No card database: the main window's card comes from the field panel.
class MdlAppTest : public CardDbTest {
protected:
    // Saves the global settings before changing them, and TearDown puts them back. The default is
    // a CSV of two columns, 名前 and 会社, with a heading line (TITLE 0) and quotes just where a field
    // needs them (TEXT 1).
    void SetUp() override
    {
        CardDbTest::SetUp();
        KoumokuTableInit(CardKoumokuTable());
        m_savedPanel = KpDB_SetFieldPanel(&m_panel);
        m_savedList = KpcardIni.LstList;
        m_savedApp = CardApp;
        m_savedCommon = CardCommon;
        KpcardIni.LstList.Count = 2;
        KpcardIni.LstList.Item[0] = 0;   // 名前
        KpcardIni.LstList.Item[1] = 2;   // 会社
        CardApp.MODEL = kModelCsv;
        CardApp.TEXT = 1;
        CardApp.TITLE = 0;
        // The panel is indexed by the same item numbers as LstList.Item, so 0 and 2 here must
        // match the two items chosen above.
        m_panel.text[0] = "山田 太郎";
        m_panel.text[2] = "会社A";
        OutputListModel() = {};
    }
    void TearDown() override
    {
        // The hooks set by the tests capture locals of the test body by reference. They are
        // emptied here so that a later test cannot call into variables that are gone.
        KpDB_SetWorkFileClock({});
        MdlApp_SetSaveAsDialog({});
        MdlApp_SetOlAppExport({});
        KpcardIni.LstList = m_savedList;
        CardApp = m_savedApp;
        CardCommon = m_savedCommon;
        OutputListModel() = {};
        // m_panel dies with the fixture, so the earlier panel must be back in place before that.
        KpDB_SetFieldPanel(m_savedPanel);
        CardDbTest::TearDown();
    }
    // Waits (up to 10 s) for a file the started program writes last.
    static bool waitFor(const std::string& file)
    {
        for (int i = 0; i < 1000 && !fs::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Looks once more after the loop, so a file that appears during the last sleep still
        // counts.
        return fs::exists(file);
    }
    FakePanel m_panel;
    KpFieldPanel* m_savedPanel = nullptr;
    KoumokuList m_savedList;
    CardAppSettings m_savedApp;
    CardCommonSettings m_savedCommon;
};

TEST_F(MdlAppTest, WorkFileNamesFromTheClock)
{
    struct Case {
        int32_t seconds;
        const char* extension;
        const char* name;
    };
    // The time hhmmss is read as one decimal number and written in hexadecimal without padding,
    // cut to its last four digits: 00:30:00 is 3000, which is BB8, and midnight is plain 0.
    const Case cases[] = {
        {30 * 60, ".csv", "~kpBB8.csv"},                  // 3000
        {23 * 3600 + 59 * 60 + 59, ".txt", "~kp99B7.txt"}, // 235959 = 0x399B7: the last four digits
        {9 * 3600 + 5 * 60 + 3, ".jad", "~kp16187.jad"},    // 90503 = 0x16187 -> "6187"
        {0, ".mdb", "~kp0.mdb"},
    };
    const fs::path temp = kv::paths::tempDir();
    for (const Case& c : cases) {
        KpDB_SetWorkFileClock([&] { return c.seconds; });
        // The string goes in as the extension and comes back as the full path of the work file.
        std::string name = c.extension;
        ASSERT_EQ(GetWorkFileName(name), 0);
        std::string expected = c.name;
        // The table's name for this row has all five digits of 0x16187; the file name keeps the
        // last four.
        if (c.seconds == 9 * 3600 + 5 * 60 + 3)
            expected = "~kp6187.jad";
        EXPECT_EQ(fs::path(name), temp / expected);
        struct stat st {};
        // The file must exist as soon as the call returns: that is what keeps its name taken for
        // the next call.
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    struct stat dir {};
    ASSERT_EQ(::stat(temp.c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    // Two calls in one second: the first name is taken, so the second is the next one.
    KpDB_SetWorkFileClock([] { return 30 * 60; });
    // The first row of the table already made ~kpBB8.csv at this same time and the file is still
    // there, so the number goes up by one, from BB8 to BB9.
    std::string second = ".csv";
    ASSERT_EQ(GetWorkFileName(second), 0);
    EXPECT_EQ(fs::path(second), temp / "~kpBB9.csv");
}

// A child process makes a work file, sends its path through a pipe and ends normally. The parent
// waits for that end and then checks that the file is gone.
TEST_F(MdlAppTest, WorkFilesAreGoneAfterTheProgramEnds)
{
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string name = ".csv";
        const int r = GetWorkFileName(name);
        name += '\n';
        [[maybe_unused]] ssize_t n = ::write(pipeFd[1], name.data(), name.size());
        std::exit(r == 0 ? 0 : 1);   // exit, not _exit: the program's end handlers run
    }
    ::close(pipeFd[1]);
    char buf[4096] = {};
    // The parent has closed its own write end, so this read returns 0 instead of blocking if the
    // child ends without writing. The path is far shorter than the pipe's atomic write size, so
    // one read gets it whole.
    const ssize_t n = ::read(pipeFd[0], buf, sizeof buf - 1);
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Must come before the subtraction below: an n of 0 or -1 would turn into a huge length.
    ASSERT_GT(n, 1);
    const std::string name(buf, std::size_t(n - 1));
    // Without this check a wrong or empty name would pass the next line just because no such file
    // exists.
    EXPECT_NE(name.find("/~kp"), std::string::npos);
    EXPECT_FALSE(fs::exists(name)) << name;
}

TEST_F(MdlAppTest, ExecAppStartsTheProgramWithTheWorkFile)
{
    const std::string app = path("app with blank.sh");
    // The script notes its argument count and first argument, copies the work file, and renames
    // args.part to args last. Once args exists, both results are complete. The blank in the
    // program's name checks that the path is not split there.
    writeScript(app, "printf '%s\\n' \"$#\" \"$1\" > \"" + path("args.part") + "\"\ncat \"$1\" > \"" +
                         path("copy") + "\"\nmv \"" + path("args.part") + "\" \"" + path("args") + "\"\n");
    std::string appPath = app;
    ExecApp(appPath, kExportSourceCard);
    EXPECT_TRUE(m_host.shown.empty());
    ASSERT_TRUE(waitFor(path("args")));
    std::istringstream args(fileText(path("args")));
    std::string count, work;
    std::getline(args, count);
    std::getline(args, work);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(fs::path(work).parent_path(), kv::paths::tempDir());
    EXPECT_EQ(fs::path(work).extension(), ".csv");
    EXPECT_EQ(fileText(path("copy")), kv::text::toCp932("名前,会社\r\n山田 太郎,会社A\r\n").value());
}

TEST_F(MdlAppTest, ExecAppFailuresAndTheOutlookRoad)
{
    fs::create_directories(path("folder"));
    std::ofstream(path("plain.txt")) << "text";
    struct Case {
        std::string app;
        ShownMessage message;
    };
    // A path that does not exist is reported with -1, a plain file without execute permission or a
    // folder with -3. CheckAppPath itself answers -2 for the latter two.
    const Case cases[] = {
        {path("missing"), {6003, -1, "ExecApp_CheckApp"}},
        {path("plain.txt"), {6003, -3, "ExecApp_CheckApp"}},
        {path("folder"), {6003, -3, "ExecApp_CheckApp"}},
    };
    for (const Case& c : cases) {
        m_host.shown.clear();
        std::string app = c.app;
        ExecApp(app, kExportSourceCard);
        ASSERT_EQ(m_host.shown.size(), 1u) << c.app;
        EXPECT_EQ(m_host.shown[0], c.message) << c.app;
    }
    // The contacts road: a program named Outlook.exe (any case) or the one [CARDCOMMON]
    // CONTACTSAPP names gets no work file, the cards go through the hand-over with the source;
    // a name that only ends so is an ordinary program and gets the work file.
    const std::string savedIni = IniFilePath;
    IniFilePath = path("kpcard.ini");
    ASSERT_TRUE(kv::profile::writeString(IniFilePath, "CARDCOMMON", "CONTACTSAPP", path("addressbook")));
    struct Road {
        std::string app;
        bool contacts;
    };
    const Road roads[] = {{path("OUTLOOK.exe"), true}, {path("addressbook"), true}, {path("MyOutlook.exe"), false}};
    for (const Road& r : roads) {
        // The previous program's result has to go first, or waitFor would return at once and the
        // old argument count would be read.
        fs::remove(path("ol"));
        writeScript(r.app, "echo \"$#\" > \"" + path("ol.part") + "\"\nmv \"" + path("ol.part") + "\" \"" + path("ol") + "\"\n");
        // -99 stands for "hook not called"; an ordinary program must leave it unchanged.
        int16_t handedOver = -99;
        MdlApp_SetOlAppExport([&](int16_t source) { handedOver = source; return int16_t(0); });
        m_host.shown.clear();
        std::string app = r.app;
        ExecApp(app, kExportSourceList);
        EXPECT_TRUE(m_host.shown.empty()) << r.app;
        EXPECT_EQ(handedOver, r.contacts ? kExportSourceList : -99) << r.app;
        ASSERT_TRUE(waitFor(path("ol"))) << r.app;
        // The contacts program is started as well, but without an argument; an ordinary program
        // gets one, the work file.
        EXPECT_EQ(fileText(path("ol")), r.contacts ? "0\n" : "1\n") << r.app;
    }
    MdlApp_SetOlAppExport({});
    IniFilePath = savedIni;
}

TEST_F(MdlAppTest, CheckAppPathAnswers)
{
    std::ofstream(path("plain.txt")) << "text";
    writeScript(path("prog"), "exit 0\n");
    fs::create_directories(path("folder"));
    // 0 is a file that can be run, -1 a path that names no file, -2 something that exists but
    // cannot be run. "pro?" would match prog as a pattern, yet it answers -1: wildcards are not
    // expanded.
    const std::pair<std::string, int16_t> cases[] = {
        {path("prog"), 0}, {path("missing"), -1}, {path("*.sh"), -1}, {path("pro?"), -1},
        {path("plain.txt"), -2}, {path("folder"), -2}, {"", -1},
    };
    for (const auto& [p, expected] : cases) {
        std::string text = p;
        EXPECT_EQ(CheckAppPath(text), expected) << p;
    }
}

TEST_F(MdlAppTest, SaveAsWritesTheChosenFile)
{
    CardApp.MODEL = kModelJad;
    CardCommon.SAVEPATH = "/start/here";
    SaveAsRequest asked;
    std::string answer;
    // Plays the dialog: it records the request and returns the current answer. An empty answer
    // counts as Cancel.
    MdlApp_SetSaveAsDialog([&](const SaveAsRequest& r, std::string& chosen) {
        asked = r;
        chosen = answer;
        return !answer.empty();
    });
    // Cancelled: nothing written, nothing shown.
    SaveAsFile(kExportSourceList);
    EXPECT_EQ(asked.filter, "JAD (Jｱﾄﾞﾚｽ) (*.jad)|*.jad");
    EXPECT_EQ(asked.fileName, "*.jad");
    EXPECT_EQ(asked.initDir, "/start/here");
    EXPECT_EQ(asked.source, kExportSourceList);
    EXPECT_TRUE(m_host.shown.empty());
    // Over an existing longer file: replaced whole; the folder is remembered.
    CardApp.MODEL = kModelCsv;
    answer = path("saved.csv");
    // 500 bytes are longer than the new text, so a write that did not cut the old file would leave
    // a tail of x behind.
    std::ofstream(answer) << std::string(500, 'x');
    SaveAsFile(kExportSourceCard);
    EXPECT_TRUE(m_host.shown.empty());
    EXPECT_EQ(fileText(answer), kv::text::toCp932("名前,会社\r\n山田 太郎,会社A\r\n").value());
    EXPECT_EQ(CardCommon.SAVEPATH, m_dir);
    // A folder that does not exist.
    answer = path("nowhere/saved.csv");
    SaveAsFile(kExportSourceCard);
    ASSERT_EQ(m_host.shown.size(), 1u);
    EXPECT_EQ(m_host.shown[0].number, 6005);
}

// Save-as onto a full file system, in a child with its own mount namespace: message 1006, and
// the old file is byte for byte what it was.
TEST_F(MdlAppTest, SaveAsOntoAFullDiskKeepsTheOldFile)
{
    const std::string mount = path("full");
    fs::create_directories(mount);
    const std::string keep = path("keep.csv");
    std::ofstream(keep) << "old content of the file\r\n";
    // The namespace and mount changes stay in the child; the test process keeps its own view of
    // the file system.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Read before unshare, because inside a new user namespace the ids are unmapped until the
        // maps below are written.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        // Without root, a user namespace is needed to gain the right to mount. Status 77 tells the
        // parent to skip the test.
        if (::unshare(CLONE_NEWNS | (uid != 0 ? CLONE_NEWUSER : 0)) != 0)
            ::_exit(77);
        if (uid != 0) {
            // The kernel refuses gid_map from an unprivileged process until setgroups is denied,
            // so this line must come before it. The maps make the current user and group id 0
            // inside.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Mounts are made private first so that the tmpfs does not spread to the parent's
        // namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        const std::string target = mount + "/list.csv";
        // The old file is copied while there is still room; the filler then takes the rest. Its 64
        // blocks of 4096 bytes are 256 KiB against a 64 KiB file system, so the loop ends on a
        // failed write.
        fs::copy_file(keep, target);
        {
            std::ofstream filler(mount + "/filler", std::ios::binary);
            const std::string block(4096, 'f');
            for (int i = 0; i < 64 && filler; ++i)
                filler.write(block.data(), std::streamsize(block.size()));
        }
        std::string big;
        // 2000 times 10 characters of two bytes in CP932 make 40000 bytes, too much for the space
        // that is left.
        for (int i = 0; i < 2000; ++i)
            big += "会社名が長い株式会社";
        m_panel.text[2] = big;
        MdlApp_SetSaveAsDialog([&](const SaveAsRequest&, std::string& chosen) {
            chosen = target;
            return true;
        });
        SaveAsFile(kExportSourceCard);
        // The child reports through its exit status, as a failed EXPECT in it would not reach the
        // parent's results.
        const bool shown1006 = m_host.shown.size() == 1 && m_host.shown[0].number == 1006;
        const bool kept = sameBytes(keep, target);
        ::_exit(shown1006 && kept ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MdlAppTest, KillWorkFileRemovesReadOnlyFiles)
{
    const std::string file = path("ro.csv");
    std::ofstream(file) << "x";
    fs::permissions(file, fs::perms::owner_read);
    EXPECT_EQ(KillWorkFile(file), 0);
    EXPECT_FALSE(fs::exists(file));
    // The file is already gone, so a second removal reports failure.
    EXPECT_NE(KillWorkFile(file), 0);
}

TEST_F(MdlAppTest, RangeCopy)
{
    KpcardIni.LstList.Count = 3;
    KpcardIni.LstList.Item[2] = 7;   // 住所
    OutputListModel().rows = {{{"山田 太郎", "A,B", "東京都千代田区丸の内1"}, "1", false, 1},
                              {{"鈴木", "C\r\nD", ""}, "2", false, 2}};
    struct Case {
        const char* name;
        int16_t model, text, title;
        ListSelection sel;
        const char* expected;
    };
    // The first four numbers of a selection are first row, last row, first column and last column.
    // Row 0 and column 0 are the fixed ones, and a range touching them gives no text. Data starts
    // at 1: {2, 2, 2, 2} is rows[1].cells[1], "C\r\nD", which loses its line break. TEXT 0 quotes
    // plain fields too, and TITLE 1 drops the heading. Model 16 splits name and address, turning
    // three list columns into six.
    const Case cases[] = {
        {"fixed column", 0, 1, 0, {1, 2, 0, 2, 1, 1}, ""},
        {"fixed row", 0, 1, 0, {0, 2, 1, 2, 1, 1}, ""},
        {"data lines only", 0, 1, 1, {1, 2, 1, 2, 1, 1}, "山田 太郎,\"A,B\"\r\n鈴木,CD\r\n"},
        {"one cell with title", 1, 0, 0, {2, 2, 2, 2, 1, 1}, "\"会社\"\r\n\"CD\"\r\n"},
        {"outlook splits", 16, 1, 0, {1, 1, 1, 3, 1, 1},
         "姓,名,会社名,都道府県 (会社),市町村 (会社),番地 (会社)\r\n山田,太郎,\"A,B\",東京都,千代田区,丸の内1\r\n"},
        {"jad copies plain labels", 32, 1, 0, {1, 1, 3, 3, 1, 1}, "住所\r\n東京都千代田区丸の内1\r\n"},
    };
    for (const Case& c : cases) {
        CardApp.MODEL = c.model;
        CardApp.TEXT = c.text;
        CardApp.TITLE = c.title;
        EXPECT_EQ(ListRangeText(c.sel), c.expected) << c.name;
    }
    // The clipboard keeps its text when nothing is copied.
    CardApp.MODEL = 0;
    ASSERT_EQ(CopyListRange({1, 1, 1, 1, 1, 1}), 0);
    const std::string copied = kv::ui::clipboardText();
    // A range that starts on the fixed row also returns 0, so the unchanged clipboard is what
    // shows that nothing was copied.
    ASSERT_EQ(CopyListRange({0, 1, 1, 1, 1, 1}), 0);
    EXPECT_EQ(kv::ui::clipboardText(), copied);
}

} // namespace
