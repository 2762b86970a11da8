// The output-function list in the settings store, its availability checks and the application
// link's plain exports: what the desk, the viewer and the settings dialog read back.
#include "desk/applink/q7rmmcon.h"
#include "desk/applink/zovdialoghost.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/V7idized/V7idized_testing.h"

#include "platform/paths/paths.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace reg = kv::registry;

namespace {

// Gives each test a new home directory and a list key read after the environment has been set. The
// helpers write and read the stored values directly, so a test can compare what the class under
// test left in the store with what its methods return.
class ApplinkRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char home[] = "/tmp/zovfncXXXXXX";
        ASSERT_NE(mkdtemp(home), nullptr);
        m_home = home;
        setenv("KELVARA_HOME", home, 1);
        // Desktop entries are looked up below these directories. One lies in the test's home and
        // the other does not exist, so entries installed on the machine cannot change the icons
        // the tests expect.
        setenv("XDG_DATA_HOME", (m_home / "share").c_str(), 1);
        setenv("XDG_DATA_DIRS", (m_home / "none").c_str(), 1);
        unsetenv("KELVARA_MACHINE_REGISTRY");
        char key[260] = {};
        ASSERT_EQ(ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        m_key = key;
        // No suite program is installed until a test installs one.
        for (int app : {kZuvAppCard, kZuvAppOcr, kZuvAppDesk, kZuvAppViewer, kZuvAppFtpClient, kZuvAppImage,
                        kZuvAppHagaki})
            setApp(app, (m_home / "absent" / std::to_string(app)).string());
    }
    void TearDown() override { fs::remove_all(m_home); }

    // Records a path for the program and creates no file, which is how a test makes a program
    // count as missing.
    void setApp(int index, const std::string& path)
    {
        ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, kZuvAppPathsKey, std::to_string(index), path));
    }
    // A fixture program: an executable script.
    std::string install(int index, const std::string& name)
    {
        fs::create_directories(m_home / "bin");
        const fs::path p = m_home / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\nexit 0\n";
        // The file gets execute permission because GetInf gives an icon for a program that can be
        // run. The stream above is a temporary and is closed before this line.
        fs::permissions(p, fs::perms::owner_all);
        setApp(index, p.string());
        return p.string();
    }
    // Writes F0, F1 and so on, then FUNCNUM. A negative count means the number of values; an
    // explicit one may disagree with them, as 26 does for three values. Values above the new ones
    // are not removed, so a shorter list leaves older ones behind.
    void setList(const std::vector<std::string>& values, int count = -1)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, m_key, "F" + std::to_string(i), values[i]));
        ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, m_key, "FUNCNUM",
                                    count < 0 ? uint32_t(values.size()) : uint32_t(count)));
    }
    // Every stored "F" value by index, and the count.
    std::vector<std::string> list(int upTo = 30)
    {
        // Reads up to the first missing index and does not look at FUNCNUM. Values left behind by
        // a delete are seen this way, and the default limit of 30 lies above the 25 entries a list
        // may have, so a 26th would show.
        std::vector<std::string> out;
        for (int i = 0; i < upTo; ++i) {
            auto v = reg::readString(reg::Hive::CurrentUser, m_key, "F" + std::to_string(i));
            if (!v)
                break;
            out.push_back(*v);
        }
        return out;
    }
    int count()
    {
        auto n = reg::readDword(reg::Hive::CurrentUser, m_key, "FUNCNUM");
        // A missing count reads as -1, which keeps it apart from a stored 0.
        return n ? int(*n) : -1;
    }

    fs::path m_home;
    std::string m_key;
};

TEST_F(ApplinkRegistry, ReadIniParsesEveryKind)
{
    // One stored string and the fields expected from it. With "MAIL|10|1" the format is 10,
    // reflect 1, and convert becomes 1 without being given; with format 127 it stays 0 even where
    // a third field says 1. Rows that fail expect zero and empty fields, so ReadIni has to clear
    // its output on failure too.
    struct Case {
        const char* row;
        std::string value;
        int result;
        int32_t kind;
        std::string path, name;
        int32_t format;
        int reflect, convert;
    } cases[] = {
        {"print", "PRINT", 0, ZOV_KIND_PRINT, "", "印刷", 0, 0, 0},
        {"print with a field is a malformed program", "PRINT|x", -1, 0, "", "", 0, 0, 0},
        {"fax", "FAX", 0, ZOV_KIND_FAX, "", "FAX送信", 0, 0, 0},
        {"anything beginning with FTP", "FTPSERVER|x", 0, ZOV_KIND_FTP, "", "サーバ登録", 0, 0, 0},
        {"mail 10 1", "MAIL|10|1", 0, ZOV_KIND_MAIL, "", "メール", 10, 1, 1},
        {"default mail ignores its third field", "MAIL|127|0|1", 0, ZOV_KIND_MAIL, "", "メール", 127, 0, 0},
        {"program with three fields", "APP|/opt/p/tool|Tool|3", 0, ZOV_KIND_APP, "/opt/p/tool", "Tool", 3, 0, 1},
        {"program with two fields", "APP|/opt/p/tool|Tool", -1, 0, "", "", 0, 0, 0},
        {"program with six fields", "APP|/opt/p/tool|Tool|127|1|0|more", 0, ZOV_KIND_APP, "/opt/p/tool", "Tool", 127,
         1, 0},
        {"program keyword unchecked", "XYZ|/p|n|7|1", 0, ZOV_KIND_APP, "/p", "n", 7, 1, 1},
        {"ocr with an empty name", "OCR|/opt/ocr|", 0, ZOV_KIND_OCR, "/opt/ocr", "", 0, 0, 0},
        {"ocr with a single empty field", "OCR|", 0, ZOV_KIND_OCR, "", "活字認識", 0, 0, 0},
        {"default ocr", "OCR||OCR", 0, ZOV_KIND_OCR, "", "OCR", 0, 0, 0},
        {"postcard", "HAGAKI|/opt/h|葉書", 0, ZOV_KIND_HAGAKI, "/opt/h", "葉書", 0, 0, 0},
        {"scrap of 25 bytes cut to 20", "SCRAP|abcdefghijklmnopqrstuvwxy", 0, ZOV_KIND_SCRAP, "",
         "abcdefghijklmnopqrst", 0, 0, 0},
        // 20 code page 932 bytes never split a double-byte character: 11 kanji are 22 bytes.
        {"name cut before a kanji", "CARD|一二三四五六七八九十百", 0, ZOV_KIND_CARD, "", "一二三四五六七八九十", 0, 0, 0},
        {"half-width katakana are one byte each", "CARD|ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅ", 0, ZOV_KIND_CARD, "",
         "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄ", 0, 0, 0},
        {"card without a name", "CARD", 0, ZOV_KIND_CARD, "", "名刺管理", 0, 0, 0},
        {"path over 260 bytes is not taken", "APP|/" + std::string(260, 'p') + "|n|1", 0, ZOV_KIND_APP, "", "n", 1,
         0, 1},
        {"empty", "", -1, 0, "", "", 0, 0, 0},
        {"too long to read", "SCRAP|" + std::string(1100, 'x'), -1, 0, "", "", 0, 0, 0},
    };
    CZovFnc fnc;
    for (const Case& c : cases) {
        setList({c.value});
        FNCINF e;
        // Filled with a non-zero pattern so that a field ReadIni leaves unset shows up as wrong
        // and does not pass as 0.
        std::memset(&e, 0x55, sizeof e);
        EXPECT_EQ(fnc.ReadIni(0, &e), c.result) << c.row;
        EXPECT_EQ(int32_t{e.kind}, c.kind) << c.row;
        EXPECT_EQ(std::string(e.path), c.path) << c.row;
        EXPECT_EQ(std::string(e.name), c.name) << c.row;
        EXPECT_EQ(int32_t{e.format}, c.format) << c.row;
        EXPECT_EQ(int32_t{e.reflect}, c.reflect) << c.row;
        EXPECT_EQ(int32_t{e.convert}, c.convert) << c.row;
    }
    FNCINF e;
    // Each pass of the loop overwrote F0, so index 1 was never stored.
    EXPECT_EQ(fnc.ReadIni(1, &e), -1) << "a missing value";
}

TEST_F(ApplinkRegistry, CountAndGetInf)
{
    CZovFnc fnc;
    EXPECT_EQ(fnc.GetFncNum(), -1) << "empty key";
    // The limit is on FUNCNUM itself: 26 is refused and 25 accepted, though three values are
    // stored both times. The number is returned as stored and not checked against the values.
    setList({"PRINT", "MAIL|10|1|1", "APP|/missing/tool|Tool|127|1"}, 26);
    EXPECT_EQ(fnc.GetFncNum(), -1) << "FUNCNUM 26 although every value reads";
    setList({"PRINT", "MAIL|10|1|1", "APP|/missing/tool|Tool|127|1"}, 25);
    EXPECT_EQ(fnc.GetFncNum(), 25);

    // The start values are ones no entry here produces, and they carry over from call to call, so
    // an output that a call leaves alone can be told from one set to 0.
    int32_t kind = -7, format = -7;
    char path[ZOV_PATH_SIZE] = "untouched", name[ZOV_NAME_SIZE] = "untouched";
    HICON icon = 99;
    int reflect = -7, convert = -7;
    ASSERT_EQ(fnc.GetInf(0, &kind, path, &format, name, &icon, &reflect, &convert), 0);
    EXPECT_EQ(kind, ZOV_KIND_PRINT);
    EXPECT_STREQ(name, "印刷");
    EXPECT_EQ(reflect, -7) << "print leaves the flags untouched";
    EXPECT_EQ(icon, 99u);
    ASSERT_EQ(fnc.GetInf(1, &kind, path, &format, name, &icon, &reflect, &convert), 0);
    EXPECT_EQ(format, 10);
    EXPECT_EQ(reflect, 1);
    EXPECT_EQ(convert, 1);
    EXPECT_EQ(icon, 99u) << "mail gives no icon";
    ASSERT_EQ(fnc.GetInf(2, &kind, path, &format, name, &icon, &reflect, &convert), 0);
    EXPECT_EQ(kind, ZOV_KIND_APP);
    // The icon is written here, from 99 to 0, unlike for the print and mail entries, which leave
    // it as it was.
    EXPECT_EQ(icon, 0u) << "a missing program has no icon";
    EXPECT_EQ(convert, 0);

    // An executable program gets the generic icon, a desktop entry that starts it gives its own.
    const std::string tool = install(kZuvAppOcr, "tool");
    // The program is installed under the OCR index just to get an executable file; the entry names
    // it by path.
    setList({"APP|" + tool + "|Tool|1|0"});
    ASSERT_EQ(fnc.GetInf(0, &kind, path, &format, name, &icon, &reflect, &convert), 0);
    EXPECT_STREQ(zovIconName(icon), "application-x-executable");
    zovDestroyIcon(icon);
    // A destroyed handle has no name any more.
    EXPECT_STREQ(zovIconName(icon), "");
    fs::create_directories(m_home / "share/applications");
    // The entry is tied to the program by its Exec line, which holds the tool's full path before
    // the %F placeholder. The same list entry then gives tool-icon and no longer the generic icon.
    std::ofstream(m_home / "share/applications/tool.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tool\nExec=" << tool << " %F\nIcon=tool-icon\n";
    ASSERT_EQ(fnc.GetInf(0, &kind, path, &format, name, &icon, &reflect, &convert), 0);
    EXPECT_STREQ(zovIconName(icon), "tool-icon");

    kind = -7;
    EXPECT_EQ(fnc.GetInf(5, &kind, path, &format, name, &icon, &reflect, &convert), -1);
    EXPECT_EQ(kind, -7) << "a failed read leaves the outputs";
}

TEST_F(ApplinkRegistry, RestoreDefaultsFollowsInstalledPrograms)
{
    CZovFnc fnc;
    // Eight placeholders, more than the defaults can fill, show which indexes a restore writes.
    setList({"X0", "X1", "X2", "X3", "X4", "X5", "X6", "X7"}, 8);
    EXPECT_EQ(fnc.RestoreDefaultRegValue(), 1);
    // No program is installed yet, so F0 to F2 are written and FUNCNUM drops to 3. X3 to X7 lie
    // beyond the count and are no longer part of the list.
    EXPECT_EQ(list(), (std::vector<std::string>{"PRINT", "MAIL|127|0|0", "FAX", "X3", "X4", "X5", "X6", "X7"}))
        << "higher values stay in place";
    EXPECT_EQ(count(), 3);

    const std::string viewer = install(kZuvAppViewer, "KvView");
    const std::string image = install(kZuvAppImage, "KvImage");
    install(kZuvAppCard, "Kpcard");
    install(kZuvAppOcr, "KvOcr");
    EXPECT_EQ(fnc.RestoreDefaultRegValue(), 1);
    // The three fixed entries are followed by viewer, image program, card and OCR, whatever order
    // they were installed in. That makes 3 + 4 = 7 entries, and the placeholder X7 stays behind
    // the count.
    EXPECT_EQ(list(), (std::vector<std::string>{"PRINT", "MAIL|127|0|0", "FAX", "APP|" + viewer + "|画像処理|127|0|0",
                                                "APP|" + image + "|画像表示|127|0|0", "CARD|CARD", "OCR||OCR", "X7"}));
    EXPECT_EQ(count(), 7);
}

TEST_F(ApplinkRegistry, AddExistAndCompare)
{
    CZovFnc fnc;
    // Appending to an empty key; a second add of the same code is refused.
    // The default program entries take the path the settings library names, installed or not.
    const std::string image = "APP|" + (m_home / "absent/12").string() + "|画像表示|127|0|0";
    // The steps build on each other: each add works on the list the earlier ones left. A refused
    // add has to leave both the values and the count as they were.
    struct Add {
        int32_t code;
        int added;
        std::string value; // "" when nothing is added
    } adds[] = {
        {ZOV_KIND_FAX, 1, "FAX"},
        {ZOV_KIND_FAX, 0, ""},
        {ZOV_KIND_HAGAKI, 1, "HAGAKI||はがき認識"},
        {ZOV_KIND_FTP, 1, "FTP"},
        {ZOV_KIND_SCRAP, 0, ""}, // no default value
        {4096, 0, ""},
        {ZOV_CODE_IMAGE, 1, image},
        {ZOV_CODE_IMAGE, 1, image}, // its program is missing, so the first one does not count
    };
    std::vector<std::string> expected;
    for (const Add& a : adds) {
        EXPECT_EQ(fnc.zov_AddReg(a.code), a.added) << a.code;
        if (!a.value.empty())
            expected.push_back(a.value);
        EXPECT_EQ(list(), expected) << a.code;
        EXPECT_EQ(count(), int(expected.size())) << a.code;
    }

    // The keyword is compared as a prefix and with its case, so "PRINTER" counts as a print entry
    // and "print" does not. A program code is compared by the entry's program instead, and a
    // program that is not on disk does not match.
    struct Comp {
        int32_t code;
        const char* value;
        int result;
    } comps[] = {
        {ZOV_KIND_PRINT, "PRINTER", 1}, {ZOV_KIND_PRINT, "print", 0},  {ZOV_KIND_MAIL, "MAIL|1", 1},
        {ZOV_KIND_CARD, "CARDS", 1},    {ZOV_KIND_OCR, "HAGAKI|", 0}, {ZOV_KIND_APP, "APP|x|y|1", 0},
        {ZOV_CODE_RETOUCH, "APP|/no/such/KvView|画像処理|127|0|0", 0},
    };
    for (const Comp& c : comps)
        EXPECT_EQ(fnc.zov_CompReg(c.code, c.value), c.result) << c.value;

    const std::string viewer = install(kZuvAppViewer, "kvview.EXE");
    const std::string other = install(kZuvAppOcr, "KvViewer");
    // The file is kvview.EXE and still matches. KvViewer below does not, so the whole name counts
    // and not just its beginning.
    EXPECT_EQ(fnc.zov_CompReg(ZOV_CODE_RETOUCH, ("APP|" + viewer + "|x|1").c_str()), 1) << "case and .exe ignored";
    EXPECT_EQ(fnc.zov_CompReg(ZOV_CODE_IMAGE, ("APP|" + viewer + "|x|1").c_str()), 0);
    EXPECT_EQ(fnc.zov_CompReg(ZOV_CODE_RETOUCH, ("APP|" + other + "|x|1").c_str()), 0);
    // The keyword is "X" here and the entry is still found, because a program code goes by the
    // path in the second field. The add after it is then refused as a duplicate.
    setList({"PRINT", "X|" + viewer + "|v|127|0|0"});
    EXPECT_EQ(fnc.zov_ExistReg(ZOV_CODE_RETOUCH), 1);
    EXPECT_EQ(fnc.zov_AddReg(ZOV_CODE_RETOUCH), 0);
}

TEST_F(ApplinkRegistry, FullListTakesNoMoreEntries)
{
    // A 26th value would invalidate the list and the desk would restore the defaults over it.
    CZovFnc fnc;
    // Twenty-five values are the most GetFncNum accepts.
    std::vector<std::string> full(25, "SCRAP|s");
    setList(full);
    EXPECT_EQ(fnc.zov_AddReg(ZOV_KIND_PRINT), 0);
    // On a shorter list this check adds the mail and fax entries; here it has to find the list
    // full as well.
    CZovMail().zov_CheckMailState(1);
    EXPECT_EQ(count(), 25);
    EXPECT_EQ(fnc.GetFncNum(), 25);
    // list() reads past the count, so a value written as F25 without raising FUNCNUM would be
    // caught here.
    EXPECT_EQ(list().size(), 25u);
}

TEST_F(ApplinkRegistry, AvailabilityChecksAddInstalledPrograms)
{
    // A value that begins with "|" is the tail of a program entry. Its front is put together in
    // the loop, as the path is known only once the program has been installed.
    struct Check {
        const char* row;
        int app;
        std::function<int32_t()> run;
        std::string value; // "" with the program installed: the path is put in
    } checks[] = {
        {"card", kZuvAppCard, [] { return CZovCARD().zov_CheckCardState(1); }, "CARD|CARD"},
        {"ocr", kZuvAppOcr, [] { return CZovOCR().zov_CheckOcrState(1); }, "OCR||OCR"},
        {"ftp client", kZuvAppFtpClient, [] { return CZovFTP().zov_CheckFTPState(); }, "FTP"},
        {"postcard", kZuvAppHagaki, [] { return CZovOCR().zov_CheckHagakiState(); }, "HAGAKI||はがき認識"},
        {"image program", kZuvAppImage, [] { return CZovFnc().zov_CheckImageState(); }, "|画像表示|127|0|0"},
        {"viewer", kZuvAppViewer, [] { return CZovFnc().zov_CheckRetouchState(); }, "|画像処理|127|0|0"},
    };
    for (const Check& c : checks) {
        // Just the count is reset; F0 from the row before stays stored until the check writes over
        // it. That is enough for the list to count as empty.
        setList({}, 0);
        EXPECT_EQ(c.run(), 0) << c.row << ": not installed";
        EXPECT_EQ(count(), 0) << c.row;
        // The image and viewer entries are recognised by program name, so those two rows need the
        // right file name for the second check to find the entry it added. The other rows match by
        // keyword and take any name.
        const std::string path = install(c.app, c.app == kZuvAppImage ? "KvImage" : "KvView");
        EXPECT_EQ(c.run(), 1) << c.row;
        EXPECT_EQ(c.run(), 1) << c.row << ": a second check adds nothing";
        // For the viewer this gives "APP|", the path of bin/KvView and "|画像処理|127|0|0".
        const std::string want = c.value[0] == '|' ? "APP|" + path + c.value : c.value;
        EXPECT_EQ(list(), std::vector<std::string>{want}) << c.row;
        EXPECT_EQ(count(), 1) << c.row;
        // The script itself stays in bin, so the recorded path is what makes this program missing
        // again.
        setApp(c.app, (m_home / "absent").string());
    }
    setList({"PRINT"});
    EXPECT_EQ(CZovMail().zov_CheckMailState(1), 1);
    // The mail check adds the fax entry along with mail, and reports 1.
    EXPECT_EQ(list(), (std::vector<std::string>{"PRINT", "MAIL|127|0|0", "FAX"}));
}

// The dialogs as the list's operations open them: each answers from a script.
class ScriptedDialogs : public kv::applink::DialogHost {
public:
    // Takes the place of the current dialog host for as long as the object lives, and the
    // destructor puts the previous one back. The object therefore has to be made before the calls
    // that open dialogs and outlive them.
    ScriptedDialogs() { m_previous = kv::applink::setDialogHost(this); }
    ~ScriptedDialogs() override { kv::applink::setDialogHost(m_previous); }
    int entryDialog(CWnd*, FNCINF& e, short mode) override
    {
        opened.push_back(mode == 1 ? "202 new" : "202 change");
        return answer(e);
    }
    int nameDialog(CWnd*, FNCINF& e) override
    {
        opened.push_back("137");
        return answer(e);
    }
    // Answers 1 whatever result says and records the entry the dialog was asked to select.
    int32_t settingsDialog(CWnd*, int32_t, IMFNCICON*, short, short selection) override
    {
        opened.push_back("201 at " + std::to_string(selection));
        return 1;
    }
    // Stands for the user's input. With result 1 the entry gets the scripted path, name and
    // format; with another result it is left as it was given. Reflect and convert are not touched,
    // so their stored values come from the caller.
    int answer(FNCINF& e)
    {
        if (result == 1) {
            std::strcpy(e.path, path.c_str());
            std::strcpy(e.name, name.c_str());
            e.format = format;
        }
        return result;
    }
    // What the entry and name dialogs return: 1 confirms, and the tests use 2 for Cancel.
    int result = 1;
    std::string path = "/opt/new", name = "New";
    int32_t format = 2;
    std::vector<std::string> opened;

private:
    // Not owned, kept just to be put back.
    kv::applink::DialogHost* m_previous;
};

TEST_F(ApplinkRegistry, DirectAddChangeDeleteAndSettings)
{
    // Collects the numbers of the message boxes, so the tests can check which were shown and in
    // what order.
    ZuvScriptedMessages messages;
    ScriptedDialogs dialogs;
    CZovFnc fnc;

    // Adding behind index 1 of 4 (the mail entry): 3 moves to 4, 2 to 3, the new entry is 2.
    setList({"PRINT", "MAIL|127|0|0", "APP|/a|A|1", "APP|/b|B|1"});
    // Kind and ordinal name the entry to add behind: the first mail entry, at index 1. The new
    // entry is a program all the same. Its format 2 is stored with convert 1, while the change to
    // format 127 below is stored with convert 0.
    EXPECT_EQ(fnc.AppAddDirect(nullptr, 1, ZOV_KIND_MAIL, 0), 1);
    EXPECT_EQ(list(), (std::vector<std::string>{"PRINT", "MAIL|127|0|0", "APP|/opt/new|New|2|0|1", "APP|/a|A|1",
                                                "APP|/b|B|1"}));
    EXPECT_EQ(count(), 5);

    // Changing the second program entry (ordinal 1), and an OCR entry through the name dialog.
    dialogs.path = "/opt/changed";
    dialogs.name = "Changed";
    dialogs.format = 127;
    // The ordinal counts entries of the given kind and not list positions: program 0 is at index
    // 2, so program 1 is at index 3.
    EXPECT_EQ(fnc.AppChgDirect(nullptr, 1, ZOV_KIND_APP, 1), 1);
    EXPECT_EQ(list()[3], "APP|/opt/changed|Changed|127|0|0");

    // Cancel writes nothing and passes the dialog's answer on.
    dialogs.result = 2;
    // Compared as a whole after both cancelled calls, because an add that shifted the entries
    // before asking would change the list even without a new value.
    const auto before = list();
    EXPECT_EQ(fnc.AppAddDirect(nullptr, 1, ZOV_KIND_APP, 0), 2);
    EXPECT_EQ(fnc.AppChgDirect(nullptr, 1, ZOV_KIND_MAIL, 0), 2);
    EXPECT_EQ(list(), before);
    EXPECT_EQ(count(), 5);

    // Deleting program 0 at index 2 of 5: 3 and 4 move down, the old last value stays behind.
    fnc.AppDelDirect(nullptr, 1, ZOV_KIND_APP, 0);
    // The value at index 4 is outside the list because the count is now 4. list() shows it, as it
    // reads until the first missing value.
    EXPECT_EQ(list(), (std::vector<std::string>{"PRINT", "MAIL|127|0|0", "APP|/opt/changed|Changed|127|0|0",
                                                "APP|/b|B|1", "APP|/b|B|1"}));
    EXPECT_EQ(count(), 4);
    fnc.AppDelDirect(nullptr, 1, ZOV_KIND_MAIL, 0);
    EXPECT_EQ(count(), 4) << "only program entries are deleted";

    // No entry of the kind: 259; settings open on the entry asked for, else on 0.
    EXPECT_EQ(fnc.AppChgDirect(nullptr, 1, ZOV_KIND_OCR, 0), 0);
    // Two programs are left, so ordinal 7 names none. Together with the change of an OCR entry
    // above this makes two messages; deleting the mail entry showed none.
    fnc.AppDelDirect(nullptr, 1, ZOV_KIND_APP, 7);
    EXPECT_EQ(messages.numbers(), (std::vector<int>{259, 259}));
    // Program 1 is now at index 3, and that is where the settings open. There is no OCR entry, so
    // the next call falls back to index 0 without a message.
    EXPECT_EQ(fnc.AppDlgDirect(nullptr, 1, ZOV_KIND_APP, 1, nullptr, 4), 1);
    EXPECT_EQ(fnc.AppDlgDirect(nullptr, 1, ZOV_KIND_OCR, 0, nullptr, 4), 1);
    EXPECT_EQ(fnc.SetFnc(nullptr, 1, nullptr, 4), 1);
    // The dialogs in the order they were opened. The deletes add nothing here, so they ask through
    // neither dialog.
    EXPECT_EQ(dialogs.opened, (std::vector<std::string>{"202 new", "202 change", "202 new", "202 change", "201 at 3",
                                                        "201 at 0", "201 at 0"}));

    // A scrap entry changes through the name dialog.
    dialogs.result = 1;
    dialogs.name = "切抜";
    setList({"SCRAP|s"});
    EXPECT_EQ(fnc.AppChgDirect(nullptr, 1, ZOV_KIND_SCRAP, 0), 1);
    // The scripted path and format are still set, but a scrap entry stores its name alone.
    EXPECT_EQ(list()[0], "SCRAP|切抜");
    EXPECT_EQ(dialogs.opened.back(), "137");

    // 20 entries: 1290 and no dialog.
    setList(std::vector<std::string>(20, "APP|/a|A|1"));
    // Adding by dialog stops at 20 entries, below the 25 a list may hold. The number of opened
    // dialogs is kept to prove that the refusal comes before the entry dialog.
    const std::size_t opened = dialogs.opened.size();
    EXPECT_EQ(fnc.AppAddDirect(nullptr, 1, ZOV_KIND_APP, 0), 0);
    EXPECT_EQ(messages.numbers().back(), 1290);
    EXPECT_EQ(dialogs.opened.size(), opened);
}

TEST_F(ApplinkRegistry, AddWithoutAValidListRestoresTheDefaultsFirst)
{
    ScriptedDialogs dialogs;
    CZovFnc fnc;
    // The store has no list yet, so the defaults are written first: print, mail and fax, as no
    // program is installed. They contain no program entry to add behind, and the new one goes to
    // the end as F3.
    EXPECT_EQ(fnc.AppAddDirect(nullptr, 1, ZOV_KIND_APP, 0), 1);
    EXPECT_EQ(list(), (std::vector<std::string>{"PRINT", "MAIL|127|0|0", "FAX", "APP|/opt/new|New|2|0|1"}));
    EXPECT_EQ(count(), 4);
    // Guards against using a "not found" position of -1 as an index when the value name is built.
    EXPECT_FALSE(reg::readValue(reg::Hive::CurrentUser, m_key, "F-1"));
}

TEST(ApplinkExports, FormatAndTypeTables)
{
    // Formats without a type of their own, such as 5, 127 or -1, fall back to type 0 and BMP.
    struct Format {
        int32_t format, type;
        const char* ext;
    } formats[] = {{1, 0, "BMP"},  {2, 1, "TIF"},  {3, 2, "TIF"},   {4, 3, "TIF"}, {10, 4, "TIF"},
                   {11, 5, "TIF"}, {12, 6, "TIF"}, {6, 7, "PCX"},   {7, 8, "JPG"}, {127, 0, "BMP"},
                   {5, 0, "BMP"},  {8, 0, "BMP"},  {9, 0, "BMP"},   {-1, 0, "BMP"}};
    for (const Format& f : formats) {
        // Four bytes hold the three letters and the terminator. The buffer starts with other
        // letters, so an extension that was not written would show.
        char ext[4] = "xxx";
        EXPECT_EQ(zovCheckFileType(ext, f.format), f.type) << f.format;
        EXPECT_STREQ(ext, f.ext) << f.format;
    }
    struct Type {
        int type;
        const char* ext; // nullptr: -1, buffer untouched
    } types[] = {{0, nullptr}, {1, "BMP"},  {2, "PCX"},  {3, "DCX"},  {4, "JPG"},  {5, "JPG"},  {6, "TIF"},
                 {11, "TIF"},  {12, "WMF"}, {13, "PSD"}, {14, "PNG"}, {15, "TGA"}, {16, "PCD"}, {17, "FPX"},
                 {18, "KVP"},  {19, "KVP"}, {20, nullptr}, {-3, nullptr}};
    for (const Type& t : types) {
        char ext[4] = "xyz";
        EXPECT_EQ(zovGetExtByType(ext, t.type), t.ext ? 0 : -1) << t.type;
        // For an unknown type the buffer has to keep "xyz"; the caller learns of the failure from
        // the -1 alone.
        EXPECT_STREQ(ext, t.ext ? t.ext : "xyz") << t.type;
    }
}

TEST(ApplinkExports, LastCharPosWalksShiftJisCharacters)
{
    // Results are byte offsets. In the trail byte row the separators are at 2 and 6, and the 0x5C
    // at 8 belongs to the character that starts at 7, so the answer is 6. A lead byte at the very
    // end has no second byte, and the search must not step past the terminator for it.
    struct Case {
        const char* row;
        std::string text;
        char ch;
        int result;
    } cases[] = {
        {"empty", "", '\\', -1},
        {"one byte match", "\\", '\\', 0},
        {"one byte other", "a", '\\', -1},
        {"last of several", "a\\b\\c", '\\', 3},
        // 0x95 0x5C is one character whose second byte looks like a backslash.
        {"trail byte skipped", "C:\\dir\\\x95\x5C.txt", '\\', 6},
        {"only a trail byte", "ab\x95\x5C", '\\', -1},
        {"index 0 is tested", "\\name", '\\', 0},
        {"dot at index 0", ".x", '.', 0},
        {"lone lead byte at the end", "a.\x95", '.', 1},
        {"lead byte value never matches", "\x95\x5C\x95", '\x95', -1},
    };
    // The cast keeps 0x95 at 149; where char is signed it would otherwise be passed as a negative
    // number.
    for (const Case& c : cases)
        EXPECT_EQ(GetLastCharPos(c.text.c_str(), static_cast<unsigned char>(c.ch)), c.result) << c.row;
}

TEST_F(ApplinkRegistry, ComponentCheckAndTempNames)
{
    const std::string root = "SOFTWARE\\Ostrel\\Kelvara Pro\\V4.0L10\\";
    // The blank in the file name is there to make the check quote the program path.
    const std::string tool = install(kZuvAppOcr, "my tool");
    ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, root + "Ocr", "", tool));
    ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, root + "Ocr", "path", "/opt/lib"));
    char program[260] = "", path[260] = "";
    // The second argument comes back unchanged when the component is found, hence 42 here and 5
    // below; 0 means not found.
    EXPECT_EQ(imfl_reg_check("Ocr", 42, program, path), 42);
    EXPECT_EQ(std::string(program), "\"" + tool + "\"") << "a path with a blank is quoted";
    EXPECT_STREQ(path, "PATH=/opt/lib");
    // Both output buffers may be null when just the answer is wanted.
    EXPECT_EQ(imfl_reg_check("Ocr", 5, nullptr, nullptr), 5);
    EXPECT_EQ(imfl_reg_check("None", 5, program, path), 0);
    fs::remove(tool);
    EXPECT_EQ(imfl_reg_check("Ocr", 42, program, path), 0) << "the program file was removed";

    char name[260];
    // The call creates the file as well as naming it, which is why lstat finds it below and why
    // both names are removed at the end.
    ASSERT_EQ(zovGetTempName(name, sizeof name, "~KP", "TIF"), 0);
    const fs::path made = name;
    EXPECT_EQ(made.parent_path(), kv::paths::tempDir());
    EXPECT_EQ(made.filename().string().rfind("~KP", 0), 0u);
    EXPECT_EQ(made.extension(), ".TIF");
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name would fail the check for a
    // regular file.
    ASSERT_EQ(lstat(name, &st), 0) << "made exclusively, so nobody else holds the name";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the group and other bits: mode 0600 leaves 0, while 0644 would leave 044 and
    // fail.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    char second[260];
    ASSERT_EQ(zovGetTempName(second, sizeof second, "~KP", "TIF"), 0);
    // The first file still exists at this point, so the second call has to find another name.
    EXPECT_STRNE(name, second);
    char tiny[8] = "x";
    // Eight bytes cannot hold the directory and the name. The call fails and empties the buffer,
    // so no cut-off path is left for a caller to use.
    EXPECT_EQ(zovGetTempName(tiny, sizeof tiny, "~KP", "TIF"), -1);
    EXPECT_STREQ(tiny, "");
    fs::remove(name);
    fs::remove(second);
}

} // namespace
