// The search dialogs driven as a user drives them: initial states from the stored settings, the
// messages with focus and selection, what is handed to the engine (the 292-byte record byte by
// byte), the result, and when the settings are written.
#include "filing/dialogs/finddialogs.h"
#include "filing/dialogs/q7rmsdlg.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/V7idized/V7idized_testing.h"
#include "filing/catalog/zuvcatalog.h"
#include "platform/base/testing/process.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace reg = kv::registry;
using namespace kv::finddlg;
using kv::ui::mfc::Dialog;

// mktime counts years from 1900 and months from 0, so 2024, 5, 31 goes in as 124, 4, 31. Noon
// keeps the calendar day clear of an hour's shift at a clock change, and tm_isdst of -1 leaves it
// to the C library to decide whether summer time applies.
int64_t localNoon(int y, int m, int d)
{
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return int64_t(mktime(&t));
}

// A test registers a script with driver.onDialog, then calls run, which shows the dialog and plays
// the script inside that call. What the dialog did is read afterwards from calls, messages, beeps
// and the stored values. The script captures the test's locals by reference, so run has to be
// called while they still exist.
class FindDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char home[] = "/tmp/finddlgXXXXXX";
        // mkdtemp fills in the six X's in place, so home must be a writable array, and it holds
        // the real path only after this call.
        ASSERT_NE(mkdtemp(home), nullptr);
        m_home = home;
        // The last argument lets setenv overwrite, so a test replaces the home left in the
        // environment by the test before it. TearDown does not unset it.
        setenv("KELVARA_HOME", home, 1);
        char key[260] = {};
        ASSERT_EQ(ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        m_key = key;
        m_folder = m_home + "/folder";
        fs::create_directories(m_folder);
        m_find = std::make_unique<CZuvFind>(nullptr, nullptr, nullptr, m_folder.c_str(), 0, nullptr, 0, "", 0, nullptr,
                                            1, 1);
        // The recorder copies the handed-over call into calls, so tests can inspect it after the
        // dialog has gone. The recorder that was set before is kept for TearDown to put back.
        m_oldRecorder = zuv_SetFindCallRecorder([this](const ZuvFindCall& c) { calls.push_back(c); });
        // 31 May of a leap year is a telling day for the default range: three months back there is
        // no 31 February, so the start has to become 2024/2/29.
        zuv_SetFindDlgClock([] { return localNoon(2024, 5, 31); });
        m_oldBeep = kv::ui::setBeepHook([this](UINT) { ++beeps; });
    }
    void TearDown() override
    {
        // The beep hook and the recorder hold this, so they are taken out before the fixture is
        // destroyed. m_find goes before the folder it was built with is deleted.
        kv::ui::setBeepHook(std::move(m_oldBeep));
        zuv_SetFindDlgClock({});
        zuv_SetFindCallRecorder(std::move(m_oldRecorder));
        m_find.reset();
        fs::remove_all(m_home);
    }

    // Mode 0 brings up the file search dialog (kTemplateFileConSpeed) and mode 1 the combined one
    // (kTemplateFindAll), so a script must be registered for the matching template. In these tests
    // the result is 1 after a search was handed over and 0 after a cancel.
    int run(int mode, int keywordUnavailable = 0, int subfolderUnavailable = 0)
    {
        return zuv_DspFindDlg(nullptr, m_find.get(), nullptr, keywordUnavailable, subfolderUnavailable, mode);
    }
    // ASSERT_TRUE needs a void function and returns only from this helper: the test carries on
    // after a failed write, though it is marked as failed.
    void storeDword(const char* name, uint32_t v) { ASSERT_TRUE(reg::writeDword(reg::Hive::CurrentUser, m_key, name, v)); }
    void storeText(const char* name, const std::string& v)
    {
        ASSERT_TRUE(reg::writeString(reg::Hive::CurrentUser, m_key, name, v));
    }
    // A missing value comes back as nullopt and a stored 0 as an optional holding 0. So
    // EXPECT_FALSE(dword(name)) checks that nothing was written, while comparing with 0 checks
    // that a zero was.
    std::optional<uint32_t> dword(const char* name)
    {
        auto v = reg::readDword(reg::Hive::CurrentUser, m_key, name);
        return v ? std::optional<uint32_t>(*v) : std::nullopt;
    }
    std::optional<std::string> text(const char* name)
    {
        auto v = reg::readString(reg::Hive::CurrentUser, m_key, name);
        return v ? std::optional<std::string>(*v) : std::nullopt;
    }

    kv::ui::mfc::testing::MfcDriver driver;
    ZuvScriptedMessages messages;
    std::vector<ZuvFindCall> calls;
    int beeps = 0;
    std::string m_home, m_key, m_folder;
    std::unique_ptr<CZuvFind> m_find;
    std::function<void(const ZuvFindCall&)> m_oldRecorder;
    std::function<void(UINT)> m_oldBeep;
};

// The record a dialog hands over, as 292 bytes.
std::vector<uint8_t> bytesOf(const ZUV_FILEATTR& a)
{
    // The whole object is copied, padding included, so a stray byte between fields fails the
    // comparison with expectedRecord. Comparing vectors also compares their lengths, which pins
    // the structure's size to 292.
    std::vector<uint8_t> b(sizeof a);
    std::memcpy(b.data(), &a, sizeof a);
    return b;
}

// The record is built by hand at fixed offsets rather than through ZUV_FILEATTR, so that a change
// in the structure's layout shows up. The name switch is at 0, the kind of date condition at 4,
// the patterns at 10, the two dates at 270 and 278 and the count at 288. The bytes not written
// here must be zero.
std::vector<uint8_t> expectedRecord(int useName, int kind, const std::string& patterns, int sy, int sm, int sd, int ey,
                                    int em, int ed, int count)
{
    std::vector<uint8_t> b(292, 0);
    // Numbers are stored low byte first: a count of 4 at offset 288 becomes 04 00 00 00 and fills
    // the record to its last byte, 291.
    auto put32 = [&](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
    };
    put32(0, useName);
    put32(4, kind);
    // No terminator is copied. The zeros the vector starts with end the text.
    std::memcpy(b.data() + 10, patterns.data(), patterns.size());
    // A date takes four bytes, the year's low byte first: 2024/2/29 is E8 07 02 1D. The bytes
    // after it, up to the next field, stay zero.
    auto date = [&](size_t at, int y, int m, int d) {
        b[at] = uint8_t(y & 0xFF);
        b[at + 1] = uint8_t(y >> 8);
        b[at + 2] = uint8_t(m);
        b[at + 3] = uint8_t(d);
    };
    date(270, sy, sm, sd);
    date(278, ey, em, ed);
    put32(288, count);
    return b;
}

// The control numbers used in the file search tests: 1017 switches the name condition with its box
// 1007, and 1018 the date condition. 1008, 1009 and 1010 choose between the range (1011 to 1012),
// past months (1013 with spin 1014) and past days (1015 with spin 1016).
TEST_F(FindDialogTest, FileSearchDialogStartsFromNothingStored)
{
    driver.onDialog(kTemplateFileConSpeed, [&](Dialog& d) {
        EXPECT_EQ(d.IsDlgButtonChecked(1017), 0);
        EXPECT_FALSE(d.IsItemEnabled(1007));
        EXPECT_EQ(d.IsDlgButtonChecked(1018), 0);
        EXPECT_EQ(d.IsDlgButtonChecked(1008), 1) << "the date range is the choice";
        // With the date switch off its choices and edits are disabled but already filled in, so
        // 1008 is checked and disabled at the same time.
        for (int id : {1008, 1009, 1010, 1011, 1012, 1013, 1015})
            EXPECT_FALSE(d.IsItemEnabled(id)) << id;
        EXPECT_EQ(d.GetDlgItemText(1011), "2024/2/29") << "three months before 31 May";
        EXPECT_EQ(d.GetDlgItemText(1012), "2024/5/31");
        EXPECT_EQ(d.GetDlgItemText(1013), "1");
        EXPECT_EQ(d.GetDlgItemText(1015), "1");
        EXPECT_EQ(d.GetFocusId(), IDCANCEL);
        ASSERT_TRUE(driver.press(d, kIdHelpCommand));
        ASSERT_EQ(driver.help().shown.size(), 1u);
        // 135527 is 0x20000 + 4455, the same base the combined dialog's help contexts use.
        EXPECT_EQ(driver.help().shown[0].context, 135527u);
        EXPECT_TRUE(driver.help().shown[0].helpFile.ends_with("/kvessa.hlp"));
        driver.press(d, IDCANCEL);
    });
    EXPECT_EQ(run(0), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(dword("SDLGAllMode")) << "cancel writes nothing";
}

TEST_F(FindDialogTest, FileSearchHandsOverTheRecordAndWritesTheSettings)
{
    driver.onDialog(kTemplateFileConSpeed, [&](Dialog& d) {
        ASSERT_TRUE(driver.press(d, 1017));
        EXPECT_EQ(d.GetFocusId(), 1007);
        ASSERT_TRUE(driver.type(d, 1007, "*.tif"));
        ASSERT_TRUE(driver.press(d, 1018));
        ASSERT_TRUE(driver.press(d, 1009));
        EXPECT_EQ(d.GetFocusId(), 1013) << "the months edit takes the focus";
        EXPECT_TRUE(d.IsItemEnabled(1013));
        EXPECT_FALSE(d.IsItemEnabled(1011)) << "the date range's edits are left";
        // The edit starts at the default 1, so three steps up give 4, the count expected in the
        // record and in FilePastMonth.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(driver.spin(d, 1014, +1));
        EXPECT_EQ(d.GetDlgItemText(1013), "4");
        ASSERT_TRUE(driver.press(d, 1006));
        ASSERT_TRUE(driver.press(d, IDOK));
    });
    EXPECT_EQ(run(0), 1);
    ASSERT_EQ(calls.size(), 1u);
    // The file search dialog hands over kind 3, where the combined dialog hands over kind 1.
    EXPECT_EQ(calls[0].kind, 3);
    EXPECT_EQ(calls[0].subfolders, 1);
    // Kind 2 stands for past months, yet the record still carries the untouched default range next
    // to the count of 4. FileStartDate is likewise written although the range was not the choice.
    EXPECT_EQ(bytesOf(calls[0].attr), expectedRecord(1, 2, "*.tif", 2024, 2, 29, 2024, 5, 31, 4));
    EXPECT_EQ(dword("SDLGAllMode"), kFindSubfolders | kFindName | kFindDate | kFindPastMonths);
    EXPECT_EQ(text("FileFileNm0"), "*.tif");
    EXPECT_EQ(dword("FilePastMonth"), 4u);
    EXPECT_EQ(text("FileStartDate"), "2024/2/29");
}

// In this dialog OK writes the settings before the dates are found valid, so the refused end date
// is stored even though no search is handed over. Cancel by itself writes nothing here, as the
// first test shows.
TEST_F(FindDialogTest, FileSearchWithAnInvalidEndDateStillWritesAndStaysOpen)
{
    driver.onDialog(kTemplateFileConSpeed, [&](Dialog& d) {
        ASSERT_TRUE(driver.press(d, 1018));
        EXPECT_EQ(d.GetFocusId(), 1011);
        // The caret stands at 7 after typing. Removing the x before it moves it to 6.
        ASSERT_TRUE(driver.type(d, 1011, "2024/1x"));
        EXPECT_EQ(d.GetDlgItemText(1011), "2024/1");
        EXPECT_EQ(d.GetSel(1011), std::make_pair(6, 6)) << "the caret moves back over the removed byte";
        EXPECT_EQ(beeps, 1);
        ASSERT_TRUE(driver.type(d, 1011, "2001/1/1"));
        // 2001 is not a leap year, so 29 February is refused. The start date is valid, which is
        // why the focus and the selection of all nine characters go to the end date.
        ASSERT_TRUE(driver.type(d, 1012, "2001/2/29"));
        ASSERT_TRUE(driver.press(d, IDOK));
        EXPECT_EQ(messages.numbers(), std::vector<int>{kMsgInvalid});
        EXPECT_TRUE(d.isRunning());
        EXPECT_EQ(d.GetFocusId(), 1012);
        EXPECT_EQ(d.GetSel(1012), std::make_pair(0, 9)) << "the offending text is selected";
        driver.press(d, IDCANCEL);
    });
    EXPECT_EQ(run(0), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(text("FileEndDate"), "2001/2/29");
}

TEST_F(FindDialogTest, FileSearchFiltersSpinBoundsAndHistory)
{
    // Ten entries fill the history, so one more new name would push out name9. The name typed
    // later is a respelling of name5, which must not.
    for (int i = 0; i < 10; ++i)
        storeText(("FileFileNm" + std::to_string(i)).c_str(), "name" + std::to_string(i));
    storeDword("SDLGAllMode", kFindName | kFindDate | kFindPastDays);
    storeDword("FilePastDay", 999);
    driver.onDialog(kTemplateFileConSpeed, [&](Dialog& d) {
        EXPECT_EQ(d.GetCount(1007), 10);
        EXPECT_EQ(d.GetDlgItemText(1007), "name0");
        EXPECT_EQ(d.GetFocusId(), 1007);
        EXPECT_EQ(d.IsDlgButtonChecked(1010), 1);
        EXPECT_TRUE(d.IsItemEnabled(1015));
        ASSERT_TRUE(driver.spin(d, 1016, +1));
        EXPECT_EQ(d.GetDlgItemText(1015), "999") << "never above 999";
        // type replaces the box's whole text, so 999 becomes 1 and the step down starts at the
        // lower bound.
        ASSERT_TRUE(driver.type(d, 1015, "1"));
        ASSERT_TRUE(driver.spin(d, 1016, -1));
        EXPECT_EQ(d.GetDlgItemText(1015), "1") << "never below 1";
        // The colon and both brackets go in one pass, with one beep for the whole text rather than
        // one for each character.
        ASSERT_TRUE(driver.type(d, 1007, "a:b[1]*.tif"));
        EXPECT_EQ(d.GetDlgItemText(1007), "ab1*.tif");
        EXPECT_EQ(beeps, 1);
        ASSERT_TRUE(driver.type(d, 1007, "NAME5"));
        ASSERT_TRUE(driver.press(d, IDOK));
    });
    EXPECT_EQ(run(0), 1);
    // The list becomes NAME5, name0 to name4, name6 to name9: still ten entries, with the old
    // spelling gone.
    EXPECT_EQ(text("FileFileNm0"), "NAME5") << "an entry in other letter case moves to the top";
    EXPECT_EQ(text("FileFileNm9"), "name9") << "nothing pushed out";
    EXPECT_EQ(dword("FilePastDay"), 1u);
    ASSERT_EQ(calls.size(), 1u);
    // Kind 4 is past days, next to 1 for the range and 2 for past months.
    EXPECT_EQ(calls[0].attr.dateKind, 4);
    EXPECT_EQ(calls[0].attr.count, 1);
}

TEST_F(FindDialogTest, CombinedDialogStartsFromTheStoredFlags)
{
    // The start button 1001 is enabled as soon as file information, keyword or the image flag is
    // on; subfolders alone do not enable it. A condition that is unavailable is cleared as well as
    // disabled, so closing writes its flag back as off. For availability 0x101 counts as set, its
    // low byte being 1, and 0x200 as not set, its low byte being 0.
    struct Case {
        const char* name;
        uint32_t stored;
        int keywordUnavailable, subfolderUnavailable;
        int fileInfo, keyword, subfolders;
        bool keywordEnabled, subfoldersEnabled, startEnabled;
        uint32_t after;   // the flags written by closing at once
    } cases[] = {
        {"nothing stored", 0, 0, 0, 0, 0, 0, true, true, false, 0},
        {"all stored", kFindFileInfo | kFindKeyword | kFindSubfolders, 0, 0, 1, 1, 1, true, true, true,
         kFindFileInfo | kFindKeyword | kFindSubfolders},
        {"keyword and subfolders unavailable", kFindKeyword | kFindSubfolders, 1, 1, 0, 0, 0, false, false, false, 0},
        {"only the low byte of a flag counts", kFindKeyword, 0x101, 0x200, 0, 0, 0, false, true, false, 0},
        {"image flag kept for the suite's own programs, its switch unseen", kFindImage, 0, 0, 0, 0, 0, true, true, true, kFindImage},
    };
    for (const Case& c : cases) {
        // Closing the dialog writes SDLGAllMode, so a case that wants nothing stored deletes the
        // value instead of relying on its place in the table.
        if (c.stored)
            storeDword("SDLGAllMode", c.stored);
        else
            (void)reg::deleteValue(reg::Hive::CurrentUser, m_key, "SDLGAllMode");
        driver.onDialog(kTemplateFindAll, [&](Dialog& d) {
            EXPECT_EQ(d.IsDlgButtonChecked(1008), c.fileInfo) << c.name;
            EXPECT_EQ(d.IsDlgButtonChecked(1009), c.keyword) << c.name;
            EXPECT_EQ(d.IsDlgButtonChecked(1006), c.subfolders) << c.name;
            EXPECT_EQ(d.IsItemEnabled(1009), c.keywordEnabled) << c.name;
            EXPECT_EQ(d.IsItemEnabled(1006), c.subfoldersEnabled) << c.name;
            EXPECT_EQ(d.IsItemEnabled(1001), c.startEnabled) << c.name;
            EXPECT_FALSE(d.IsItemVisible(1007)) << c.name;
            // Where 1001 is disabled both sides are the same call, so the focus is checked only in
            // the cases where the search can be started.
            EXPECT_EQ(d.GetFocusId(), c.startEnabled ? 1001 : d.GetFocusId()) << c.name;
            driver.press(d, IDCANCEL);
        });
        EXPECT_EQ(run(1, c.keywordUnavailable, c.subfolderUnavailable), 0) << c.name;
        // Unlike the file search dialog, the combined one writes its flags on cancel, a 0
        // included.
        EXPECT_EQ(dword("SDLGAllMode"), c.after) << c.name << ": written on close";
    }
    EXPECT_TRUE(calls.empty());
}

// The search is started straight from the stored settings, with neither page opened, so the stored
// texts have to pass the same checks as typed ones. 2038/1/1 is one day past the last accepted
// date. A keyword search has no condition until its page is opened, hence the missing message.
TEST_F(FindDialogTest, CombinedSearchFromStoredConditions)
{
    struct Case {
        const char* name;
        uint32_t mode;
        const char* start;
        const char* end;
        const char* name0;
        int message;   // 0: searched
    } cases[] = {
        {"stored range after 2037", kFindFileInfo | kFindDate | kFindDateRange, "2038/1/1", "2038/1/2", "", kMsgInvalid},
        {"stored range reversed", kFindFileInfo | kFindDate | kFindDateRange, "2001/5/1", "2001/4/1", "", kMsgInvalid},
        {"name switch with no pattern", kFindFileInfo | kFindName, "", "", "", kMsgMissing},
        {"keyword switch with no page", kFindKeyword, "", "", "", kMsgMissing},
        {"stored range and pattern", kFindFileInfo | kFindName | kFindDate | kFindDateRange, "2001/4/9", "2001/5/1", "*.tif", 0},
    };
    for (const Case& c : cases) {
        storeDword("SDLGAllMode", c.mode);
        storeText("FileStartDate", c.start);
        storeText("FileEndDate", c.end);
        storeText("FileFileNm0", c.name0);
        // Both lists keep growing over the life of the fixture, so they are emptied before the
        // next case counts them.
        messages.shown.clear();
        calls.clear();
        driver.onDialog(kTemplateFindAll, [&](Dialog& d) {
            ASSERT_TRUE(driver.press(d, 1001)) << c.name;
            if (c.message) {
                EXPECT_EQ(messages.numbers(), std::vector<int>{c.message}) << c.name;
                EXPECT_TRUE(d.isRunning()) << c.name;
                EXPECT_TRUE(d.IsItemEnabled(1001)) << c.name;
                // A refused search leaves the dialog running, so the script must close it for run
                // to return. A search that succeeds has already closed it.
                driver.press(d, IDCANCEL);
            }
        });
        const int result = run(1);
        if (c.message) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_TRUE(calls.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(result, 1) << c.name;
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].kind, 1);
        EXPECT_EQ(calls[0].useFileInfo, 1);
        EXPECT_EQ(calls[0].useKeyword, 0);
        // Kind 1 is the date range, with a count of 0 since neither months nor days were asked
        // for.
        EXPECT_EQ(bytesOf(calls[0].attr), expectedRecord(1, 1, "*.tif", 2001, 4, 9, 2001, 5, 1, 0)) << c.name;
    }
}

TEST_F(FindDialogTest, CombinedSearchThroughThePagesWritesNothing)
{
    // A keyword list with two categories; the stored category in other letter case is found.
    CZuvCatalog list;
    // The INSERT below needs the table 一覧 to exist, and SetUp has only just made the home
    // directory, so this call has to come first.
    ASSERT_EQ(list.GetMode(nullptr, 1, nullptr, 0, 0, 0), 0);
    kv::testing::sqlite3Tool(zuv_GetKeywordListPath(),
                             "INSERT INTO 一覧 (分類, ｷｰﾜｰﾄﾞ文字列) VALUES ('Docs', '見積'), ('Docs', ' '), "
                             "('Docs', '請求'), ('Misc', 'x')");
    // Only the joining choice is stored, so the script itself has to switch on file information,
    // keyword and subfolders. That also makes the last check meaningful: those three must not turn
    // up in SDLGAllMode after the search.
    storeDword("SDLGAllMode", kFindKeyOr);
    storeText("KeyCategory", "docs");
    driver.onDialog(kTemplateFindAll, [&](Dialog& d) {
        auto& dlg = dynamic_cast<CFindAllDlg&>(d);
        // A page needs its switch on before its button is pressed: 1008 then 1004 for file
        // information, 1009 then 1005 for keywords. In shownBits, 0x02 stands for the file page
        // and 0x04 for the keyword page.
        ASSERT_TRUE(driver.press(d, 1008));
        ASSERT_TRUE(driver.press(d, 1004));
        CFileCon* file = dlg.filePage();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(dlg.shownBits(), 0x02);
        ASSERT_TRUE(driver.press(*file, 1017));
        ASSERT_TRUE(driver.type(*file, 1007, "a*"));
        ASSERT_TRUE(driver.press(d, 1009));
        ASSERT_TRUE(driver.press(d, 1005));
        CKeyCon* key = dlg.keyPage();
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->GetDlgItemText(1018), "Docs");
        EXPECT_EQ(key->GetCount(5963), 2) << "the one-space placeholder is not listed";
        EXPECT_EQ(key->IsDlgButtonChecked(1017), 1) << "joined with |";
        // The first keyword goes into an empty condition and stands alone. The second lands after
        // it and is joined with the stored choice, giving 見積 | 請求.
        ASSERT_TRUE(driver.doubleClick(*key, 5963, 0));
        const std::string first = key->GetDlgItemText(2000);
        ASSERT_TRUE(driver.doubleClick(*key, 5963, 1));
        EXPECT_EQ(key->GetDlgItemText(2000), first + " | " + key->GetLBText(5963, 1));
        ASSERT_TRUE(driver.press(d, 1006));
        // The search is started with both pages still open, so their current contents are taken
        // over without the pages being closed first.
        ASSERT_TRUE(driver.press(d, 1001));
    });
    EXPECT_EQ(run(1), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].subfolders, 1);
    EXPECT_EQ(calls[0].useFileInfo, 1);
    EXPECT_EQ(calls[0].useKeyword, 1);
    EXPECT_EQ(calls[0].keywordText, "見積 | 請求");
    EXPECT_EQ(calls[0].attr.useName, 1);
    EXPECT_STREQ(calls[0].attr.patterns, "a*");
    EXPECT_EQ(calls[0].attr.dateKind, 0);
    EXPECT_EQ(dword("SDLGAllMode"), kFindKeyOr) << "a search does not write the settings";
}

// The help buttons of the combined dialog and of both its pages open the filing manual, each at
// the page of its own window.
TEST_F(FindDialogTest, CombinedDialogAndPagesOpenTheirHelp)
{
    driver.onDialog(kTemplateFindAll, [&](Dialog& d) {
        auto& dlg = dynamic_cast<CFindAllDlg&>(d);
        ASSERT_TRUE(driver.press(d, 1008));
        ASSERT_TRUE(driver.press(d, 1004));
        ASSERT_TRUE(driver.press(d, 1009));
        ASSERT_TRUE(driver.press(d, 1005));
        ASSERT_NE(dlg.filePage(), nullptr);
        ASSERT_NE(dlg.keyPage(), nullptr);
        ASSERT_TRUE(driver.press(d, kIdHelpCommand));
        ASSERT_TRUE(driver.press(*dlg.filePage(), kIdHelpCommand));
        ASSERT_TRUE(driver.press(*dlg.keyPage(), kIdHelpCommand));
        driver.press(d, IDCANCEL);
    });
    run(1);
    std::vector<DWORD> contexts;
    for (const auto& shown : driver.help().shown) {
        EXPECT_TRUE(shown.helpFile.ends_with("/kvessa.hlp")) << shown.helpFile;
        EXPECT_EQ(shown.command, UINT(HELP_CONTEXT));
        contexts.push_back(shown.context);
    }
    // The contexts come in the order the buttons were pressed: the combined dialog, its file page,
    // its keyword page.
    EXPECT_EQ(contexts, (std::vector<DWORD> {0x20000 + 4445, 0x20000 + 130, 0x20000 + 4444}));
}

TEST_F(FindDialogTest, ClosingWithAnInvalidPageKeepsTheDialog)
{
    driver.onDialog(kTemplateFindAll, [&](Dialog& d) {
        auto& dlg = dynamic_cast<CFindAllDlg&>(d);
        ASSERT_TRUE(driver.press(d, 1008));
        ASSERT_TRUE(driver.press(d, 1004));
        CFileCon* file = dlg.filePage();
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(driver.press(*file, 1017));
        // Cancelling the combined dialog checks the open page first, because closing stores the
        // page's conditions. A page that fails keeps both windows open and gets the focus on the
        // offending box.
        driver.press(d, IDCANCEL);
        EXPECT_EQ(messages.numbers(), std::vector<int>{kMsgMissing}) << "empty name box";
        EXPECT_TRUE(d.isRunning());
        EXPECT_EQ(file->GetFocusId(), 1007);
        // A second press switches the name condition off again, so the next refusal can come only
        // from the date. For the same reason kFindName is absent from the flags written at the
        // end.
        ASSERT_TRUE(driver.press(*file, 1017));
        ASSERT_TRUE(driver.press(*file, 1018));
        ASSERT_TRUE(driver.type(*file, 1012, "2001/13/1"));
        driver.press(d, IDCANCEL);
        EXPECT_EQ(messages.numbers(), (std::vector<int>{kMsgMissing, kMsgInvalid}));
        EXPECT_TRUE(d.isRunning());
        EXPECT_FALSE(dword("SDLGAllMode")) << "nothing written while the dialog stays";
        ASSERT_TRUE(driver.type(*file, 1012, "2001/12/1"));
        // The start box still holds the default 2024/2/29, which is after the new end date, so it
        // has to be moved back before the range is in order.
        ASSERT_TRUE(driver.type(*file, 1011, "2001/11/1"));
        driver.press(d, IDCANCEL);
        EXPECT_FALSE(d.isRunning());
    });
    EXPECT_EQ(run(1), 0);
    EXPECT_EQ(dword("SDLGAllMode"), kFindFileInfo | kFindDate | kFindDateRange);
    EXPECT_EQ(text("FileEndDate"), "2001/12/1");
}

TEST_F(FindDialogTest, KeywordPageDeletesAndFiltersAndRefusesInsertions)
{
    CZuvCatalog list;
    ASSERT_EQ(list.GetMode(nullptr, 1, nullptr, 0, 0, 0), 0);
    kv::testing::sqlite3Tool(zuv_GetKeywordListPath(),
                             "INSERT INTO 一覧 (分類, ｷｰﾜｰﾄﾞ文字列) VALUES ('A', 'ab'), ('A', 'cd'), ('B', 'x')");
    storeText("KeyCategory", "gone");
    driver.onDialog(kTemplateFindAll, [&](Dialog& d) {
        auto& dlg = dynamic_cast<CFindAllDlg&>(d);
        ASSERT_TRUE(driver.press(d, 1009));
        ASSERT_TRUE(driver.press(d, 1005));
        CKeyCon* key = dlg.keyPage();
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->GetDlgItemText(1018), "A") << "a stored category that no longer exists selects the first";
        // The delete button 1013 is enabled only while a keyword is selected, and goes back to
        // disabled once the deletion has removed the selected one.
        EXPECT_FALSE(key->IsItemEnabled(1013));

        // Typed characters the condition cannot hold are removed with a beep.
        ASSERT_TRUE(driver.type(*key, 2000, "a!b"));
        EXPECT_EQ(key->GetDlgItemText(2000), "ab");
        EXPECT_EQ(beeps, 1);
        // The caret inside a keyword refuses the insertion and selects the letter before it.
        key->SetSel(2000, 1, 1);
        ASSERT_TRUE(driver.doubleClick(*key, 5963, 0));
        EXPECT_EQ(messages.numbers(), std::vector<int>{kMsgInvalid});
        EXPECT_EQ(key->GetSel(2000), std::make_pair(0, 1));
        EXPECT_EQ(key->GetDlgItemText(2000), "ab");

        // Delete: answered Cancel keeps the keyword, OK deletes it from the list.
        ASSERT_TRUE(driver.choose(*key, 5963, 1));
        EXPECT_TRUE(key->IsItemEnabled(1013));
        // The answer is set before the press because the question is asked and answered inside it.
        // 2 is Cancel and 1 is OK.
        messages.answer(2);
        ASSERT_TRUE(driver.press(*key, 1013));
        EXPECT_EQ(key->GetCount(5963), 2);
        messages.answer(1);
        ASSERT_TRUE(driver.press(*key, 1013));
        EXPECT_EQ(key->GetCount(5963), 1);
        EXPECT_FALSE(key->IsItemEnabled(1013));
        EXPECT_EQ(messages.numbers(), (std::vector<int>{kMsgInvalid, kMsgAskDelete, kMsgAskDelete}));

        // Choosing the second category refills the list, and the category is remembered:
        // KeyCategory is B at the end.
        ASSERT_TRUE(driver.choose(*key, 1018, 1));
        EXPECT_EQ(key->GetCount(5963), 1);
        EXPECT_EQ(key->GetLBText(5963, 0), "x");
        ASSERT_TRUE(driver.type(*key, 2000, "a & & b"));
        driver.press(*key, IDCANCEL);
        EXPECT_EQ(messages.shown.back().number, kMsgInvalid) << "the page checks its condition when it closes";
        // The second & is the fifth character, so the selection runs from 4 to 5, just over that
        // operator.
        EXPECT_EQ(key->GetSel(2000), std::make_pair(4, 5));
        ASSERT_TRUE(driver.type(*key, 2000, "x"));
        driver.press(*key, IDCANCEL);
        // Closing the page clears only its shown bit. The keyword switch stays on in the main
        // dialog, so kFindKeyword is still written when that closes.
        EXPECT_EQ(dlg.shownBits() & 0x04, 0);
        driver.press(d, IDCANCEL);
    });
    EXPECT_EQ(run(1), 0);
    EXPECT_EQ(kv::testing::sqlite3Tool(zuv_GetKeywordListPath(), "SELECT ｷｰﾜｰﾄﾞ文字列 FROM 一覧 ORDER BY 1"), "ab\nx");
    EXPECT_EQ(text("KeyCategory"), "B");
    EXPECT_EQ(dword("SDLGAllMode"), kFindKeyword | kFindKeyAnd);
}

TEST_F(FindDialogTest, BrokenKeywordListEndsThePageWithItsStep)
{
    // No list has been made in this home, and an ofstream does not create missing directories.
    fs::create_directories(fs::path(zuv_GetKeywordListPath()).parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the page finds
    // the complete file.
    std::ofstream(zuv_GetKeywordListPath()) << "not a database";
    driver.onDialog(kTemplateFindAll, [&](Dialog& d) {
        ASSERT_TRUE(driver.press(d, 1009));
        ASSERT_TRUE(driver.press(d, 1005));
        ASSERT_FALSE(messages.shown.empty());
        EXPECT_EQ(messages.shown[0].number, kMsgFailed);
        EXPECT_EQ(messages.shown[0].context, "CZuvAlKey::GetCategoryNum()");
        // Only the page ends. The combined dialog goes on, and with no keyword condition to search
        // for, the start button does not finish it, so the script still has to cancel.
        ASSERT_TRUE(driver.press(d, 1001));
        driver.press(d, IDCANCEL);
    });
    EXPECT_EQ(run(1), 0);
}

// The limit counts bytes in code page 932, where each of these kanji takes two, and not the bytes
// of the string in memory. It is applied on writing and again on reading, so a longer value put in
// the registry by other means is cut too.
TEST_F(FindDialogTest, KeyCategoryKeepsTwentyBytesWithoutSplittingACharacter)
{
    ZUV_FINDSET set;
    set.keyCategory = "分類分類分類分類分類分類";   // 24 bytes in code page 932
    WriteFindSettings(&set);
    EXPECT_EQ(text("KeyCategory"), "分類分類分類分類分類") << "cut at 20 bytes, between characters";
    // The letters a to s fill 19 bytes, so 分 would need bytes 20 and 21.
    storeText("KeyCategory", "abcdefghijklmnopqrs分");
    ZUV_FINDSET back;
    ReadFindSettings(&back);
    EXPECT_EQ(back.keyCategory, "abcdefghijklmnopqrs") << "a character straddling byte 20 is left out whole";
    storeText("KeyCategory", "12345678901234567890");
    ReadFindSettings(&back);
    EXPECT_EQ(back.keyCategory, "12345678901234567890") << "a 20-byte category comes back whole";
}

} // namespace
