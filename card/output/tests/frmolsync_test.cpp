// The synchronisation windows under the offscreen driver: the settings dialog's rules and what
// OK stores, the progress window running a synchronisation and closing, the same-name choice
// paging through its candidates, and the same-name dialog answering the run's questions.
#include "card/output/frmolsync.h"
#include "platform/ui/forms/optionbutton.h"
#include "platform/ui/forms/multilinetextbox.h"
#include "platform/paths/paths.h"
#include "card/output/mdloutlook.h"

#include "card/database/kpdb_base.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "card/output/frmoutput2.h"
#include "card/output/mdlolsync.h"
#include "platform/contacts/contacts.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using kv::ui::testing::Driver;
using namespace kv::ui::forms;

namespace {

// Drives the synchronisation windows through the offscreen driver and checks the globals, messages
// and database rows they leave. A test fills a folder with vCard files, sets the CardCommon
// options and the Prog variables, then either opens a form directly or starts the run through the
// entry table's frmProg. The table has to be filled by CardOutput_RegisterEntries before that
// call, and answers to dialogs have to be queued before the call that opens them. Options, ini
// path and entry table are process-wide, so SetUp saves what it replaces and TearDown restores it.
class SyncWindows : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        m_saved = CardCommon;
        m_savedIni = IniFilePath;
        // From here on what OK writes lands in a file of the test's own, not in the one that was
        // set before.
        IniFilePath = path("kpcard.ini");
        // Only the setting is written; the folder itself is created by the tests that put files in
        // it.
        ASSERT_TRUE(kv::profile::writeString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", path("contacts")));
    }
    void TearDown() override
    {
        OlSync_SetUi({});
        NinEntries_Reset();
        IniFilePath = m_savedIni;
        CardCommon = m_saved;
        OpenDbTest::TearDown();
    }
    // A sync from the contacts folder to the database, its summary shown, through the progress window.
    void runSyncFromContacts()
    {
        NinEntries_Reset();
        CardOutput_RegisterEntries();
        CardCommon.OLSYNCTYPE = 2;
        // 1 is the なし option, so a same-name contact raises no question and OLSYNCDEF decides what
        // happens to it.
        CardCommon.OLSYNCMSG = 1;
        CardCommon.OLSYNCDEF = 1;
        ProgTask = 0;
        // A start value none of the tests expects: a run that never sets its result fails the
        // check instead of passing on a leftover.
        ProgResult = -5;
        NinEntries_Table().frmProg();
    }
    // As a member the driver exists before a test body opens its first form and outlives every
    // form local to the test.
    Driver m_driver;
    CardCommonSettings m_saved;
    std::string m_savedIni;
};

TEST_F(SyncWindows, SettingsRulesAndWhatOkStores)
{
    CardCommon.OLSYNCTYPE = 1;
    CardCommon.OLSYNCMSG = 0;
    // Set although its row stays disabled at first, so that the end of the test can tell whether
    // OK kept it.
    CardCommon.OLSYNCDEF = 2;
    FrmSyncSet f;
    f.load();
    auto on = [&](const char* name, int index = -1) { return f.get<Control>(name, index).enabled(); };
    // Five digits, 1 for enabled: the frame, the message label, the action label, the first
    // message option, the first action option. 11010 means the message row is open and the action
    // row is not.
    auto state = [&] {
        std::string s;
        for (const char* n : {"frmSynchronizeSet", "lblMsgOut", "lblSyncDef"})
            s += on(n) ? "1" : "0";
        s += on("optMsgOut", 0) ? "1" : "0";
        s += on("optSyncDef", 0) ? "1" : "0";
        return s;
    };
    EXPECT_EQ(state(), "00000");
    f.get<CheckBox>("optSyncType", 2).fireClick();   // 同調: the message row, not yet the actions
    EXPECT_EQ(state(), "11010");
    f.get<CheckBox>("optMsgOut", 1).fireClick();     // なし
    EXPECT_EQ(state(), "11111");
    // Going back to the first message option closes the action row again, since a default action
    // counts only when no question is asked.
    f.get<CheckBox>("optMsgOut", 0).fireClick();
    EXPECT_EQ(state(), "11010");
    // Back to another type: the disabled selections are stored as they stand.
    f.get<CheckBox>("optSyncType", 0).fireClick();
    EXPECT_EQ(state(), "00000");
    f.okClick();
    EXPECT_FALSE(f.loaded());
    EXPECT_EQ(CardCommon.OLSYNCTYPE, 0);
    EXPECT_EQ(CardCommon.OLSYNCMSG, 0);
    EXPECT_EQ(CardCommon.OLSYNCDEF, 2);

    // Esc is ｷｬﾝｾﾙ: nothing changes.
    FrmSyncSet again;
    again.load();
    again.get<CheckBox>("optSyncType", 2).fireClick();
    // The key is sent to the OK button, so Esc has to cancel even while the focus is on OK.
    m_driver.key(again.get<CommandButton>("cmdOK"), Qt::Key_Escape);
    EXPECT_FALSE(again.loaded());
    EXPECT_EQ(CardCommon.OLSYNCTYPE, 0);
}

// The contacts folder in the settings: shown, chosen with the folder chooser, stored by OK (the
// default folder stored as no setting). The run over it names the file it could not read, and a
// type 1 run says how many cards it would delete before deleting any.
TEST_F(SyncWindows, ContactsFolderChooserSummaryAndDeletionQuestion)
{
    // Card 1 has a counterpart in a.vcf below and card 2 has none, which makes the one deletion
    // the question announces.
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 更新日2) VALUES (1, 1, '山田 太郎', '2001.01.01 00:00:00'),"
             " (2, 1, '残り', NULL);");
    FrmSyncSet f;
    f.load();
    EXPECT_EQ(f.get<TextBox>("txtContactsDir").text(), path("contacts"));
    std::filesystem::create_directories(path("other"));
    // Queued before the click, because the chooser opens and is answered inside fireClick.
    m_driver.dialogs().answerFolder(path("other"));
    f.get<CommandButton>("cmdContactsDir").fireClick();
    ASSERT_EQ(m_driver.dialogs().folderRequests.size(), 1u);
    EXPECT_EQ(m_driver.dialogs().folderRequests[0].initialDir, path("contacts"));
    EXPECT_EQ(f.get<TextBox>("txtContactsDir").text(), path("other"));
    f.okClick();
    EXPECT_EQ(kv::profile::readString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", "?"), path("other"));
    EXPECT_EQ(OlContactsFolder(), path("other"));
    FrmSyncSet def;
    def.load();
    def.get<TextBox>("txtContactsDir").setText((kv::paths::dataDir() / "contacts").string());
    def.okClick();
    EXPECT_EQ(kv::profile::readString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", "?"), "");
    // The OK above stored the default folder as no setting, so the other folder is written back by
    // hand for the run to find its files.
    ASSERT_TRUE(kv::profile::writeString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", path("other")));

    // The stream is a temporary: the file is flushed and closed at the end of the statement,
    // before the run reads it. Binary mode keeps the CRLF line ends as written.
    std::ofstream(path("other/a.vcf"), std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:山田;太郎;;;\r\nFN:山田 太郎\r\nEND:VCARD\r\n";
    std::ofstream(path("other/bad.vcf"), std::ios::binary) << "BEGIN:VCARD\r\nN:x\r\n";
    NinEntries_Reset();
    CardOutput_RegisterEntries();
    ProgTask = 0;
    CardCommon.OLSYNCTYPE = 1;
    m_driver.messages().answer(IDNO);
    NinEntries_Table().frmProg();
    // Order matters here: the deletion question comes first, and the summary still follows after
    // the answer No.
    ASSERT_EQ(m_driver.messages().shown.size(), 2u);
    EXPECT_NE(m_driver.messages().shown[0].text.find("1 件"), std::string::npos) << m_driver.messages().shown[0].text;
    EXPECT_NE(m_driver.messages().shown[0].text.find("before-sync"), std::string::npos);
    EXPECT_NE(m_driver.messages().shown[1].text.find("bad.vcf"), std::string::npos) << m_driver.messages().shown[1].text;
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "2");
}

// A changed card that its Shift-JIS contact file cannot hold: the run ends normally and its
// summary names the card, the field and the file.
TEST_F(SyncWindows, TheSummaryNamesTheCardsLeftOut)
{
    // The card is dated 2030 and the contact's REV 2020, so the card is the newer side and has to
    // go into the file. The ü in its company has no code in CP932.
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, 更新日, 更新日2) VALUES"
             " (1, 1, '山田 太郎', 'Müller GmbH', '2030.01.01', '2030.01.01 10:00:00');");
    std::filesystem::create_directories(path("contacts"));
    std::ofstream(path("contacts/a-sjis.vcf"), std::ios::binary)
        << kv::text::toCp932("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:山田;太郎\r\n"
                             "FN;CHARSET=SHIFT_JIS:山田 太郎\r\nORG;CHARSET=SHIFT_JIS:旧社\r\n"
                             "REV:20200101T000000Z\r\nEND:VCARD\r\n")
               .value();
    runSyncFromContacts();
    EXPECT_EQ(ProgResult, 0);
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    const std::string& text = m_driver.messages().shown[0].text;
    EXPECT_NE(text.find("Shift-JIS"), std::string::npos) << text;
    EXPECT_NE(text.find("山田 太郎: 会社 (a-sjis.vcf)"), std::string::npos) << text;
    EXPECT_EQ(text.find("読めなかった"), std::string::npos) << "no file was left unread: " << text;
}

// Each file the run leaves out is named in the summary with why, in the summary's own words.
TEST_F(SyncWindows, TheSummarySaysWhyEachFileWasLeftOut)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 更新日2) VALUES (1, 1, '山田 太郎', '2001.01.01 00:00:00');");
    std::filesystem::create_directories(path("contacts"));
    const std::string good = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:鈴木;一郎;;;\r\nFN:鈴木 一郎\r\nEND:VCARD\r\n";
    // The bytes are a std::string because one case is joined from two texts; line is the complete
    // summary line expected for the file.
    struct Case {
        const char* file;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"a.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:壊れ;\r\n", "a.vcf: END:VCARD で終わっていない連絡先があります"},
        {"b.vcf", std::string("BEGIN:VCARD\r\nN:\x80\xFF\r\nEND:VCARD\r\n"),
         "b.vcf: UTF-8 でも Shift-JIS でもないテキストです"},
        {"c.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nno colon\r\nEND:VCARD\r\n", "c.vcf: 3 行目が vCard の項目の形になっていません"},
        {"d.vcf", "BEGIN:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\n", "d.vcf: END:VCARD の前に次の BEGIN:VCARD があります"},
        {"e.vcf", "END:VCARD\r\n", "e.vcf: BEGIN:VCARD のない END:VCARD があります"},
        {"f.vcf", "NOTE:x\r\n" + good, "f.vcf: BEGIN:VCARD と END:VCARD の外に文字があります"},
        {"g.vcf", "\r\n", "g.vcf: 連絡先 (vCard) がありません"},
    };
    for (const Case& c : cases)
        std::ofstream(path("contacts/" + std::string(c.file)), std::ios::binary) << c.bytes;
    // The one file that is whole. It shows that seven refused files do not stop the run from
    // taking the eighth.
    std::ofstream(path("contacts/z.vcf"), std::ios::binary) << good;
    runSyncFromContacts();
    EXPECT_EQ(ProgResult, 1);
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    const std::string& text = m_driver.messages().shown[0].text;
    std::vector<std::string> lines;
    // Splits at line feeds. For "a\nb" the pieces start at 0 and 2; the last find returns npos,
    // which min cuts to the size 3, and at becomes 4, ending the loop.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Compares whole lines, so extra words before or after the reason fail as well as a missing
    // one.
    for (const Case& c : cases)
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line << "\n" << text;
    // The summary is Japanese; one of these fragments in it would mean an English reason reached
    // the user untranslated.
    for (const char* english : {"without", "neither", "not a", "outside", "inside", "no vCard"})
        EXPECT_EQ(text.find(english), std::string::npos) << english << "\n" << text;
}

// A contact and a card share a name and message option 0 is set, so the run must stop in the
// frmSame_Main dialog and act on its answer.
TEST_F(SyncWindows, ProgressRunsTheSynchronisationAndTheSameNameDialogAsks)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 更新日2) VALUES (1, 1, '山田 太郎', '2001.01.01 00:00:00');");
    std::filesystem::create_directories(path("contacts"));
    std::ofstream(path("contacts/a.vcf"), std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:山田;太郎;;;\r\nFN:山田 太郎\r\nEND:VCARD\r\n";
    NinEntries_Reset();
    CardOutput_RegisterEntries();
    ASSERT_TRUE(NinEntries_Table().frmSyncSet);
    ASSERT_TRUE(NinEntries_Table().frmProg);
    // The run asks in mode 100; the second button of that mode is 追加.
    std::string shownName;
    // Registered before the run because the dialog opens inside frmProg; the captured local is
    // filled while that call is still going on.
    m_driver.onModal("frmSame_Main", [&](Form& f) {
        shownName = f.get<TextBox>("txtFold").text();
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    CardCommon.OLSYNCTYPE = 2;
    CardCommon.OLSYNCMSG = 0;
    ProgCaption = "Outlookｼﾝｸﾛﾅｲｽﾞ実行中";
    ProgComment = "Outlookシンクロナイズ実行中";
    ProgTask = 0;
    ProgResult = -5;
    NinEntries_Table().frmProg();
    EXPECT_EQ(shownName, "山田 太郎");
    EXPECT_EQ(ProgResult, 1);
    // The answer 追加 leaves card 1 as it was and adds the contact as a second card of the same
    // name.
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名前 = '山田 太郎'"), "2");
}

TEST_F(SyncWindows, SameNameChoicePagesThroughTheCandidates)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, 住所) VALUES (1, 1, '山田', 'A', '行1\n行2'),"
             " (2, 1, '山田', 'B', NULL), (3, 1, '山田', 'C', NULL);");
    // This pointer owns the recordset, while OlCandidateSet below only borrows it, so it has to
    // stay alive as long as a FrmOutlook pages through the cards.
    auto set = MainDb.RsCard->OpenRecordset();
    ASSERT_TRUE(set);
    ASSERT_EQ(set->MoveFirst(), 0);
    // The form takes its input from these globals, so all three are set before load.
    OlContactText = "山田\r\n";
    OlCandidateSet = set.get();
    OlCandidateCount = 3;
    FrmOutlook f;
    f.load();
    EXPECT_EQ(f.get<Label>("sspanelCount").caption(), "1 / 3");
    // The address was stored as two lines and comes out as 行1行2: a line break inside a field is
    // dropped, which keeps each field on its own line.
    EXPECT_EQ(f.get<MultiLineTextBox>("txtCard").text(), "山田\r\n\r\nA\r\n\r\n\r\n\r\n行1行2\r\n" + std::string("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"));
    f.get<ScrollBar>("hscrlCount").setValue(3);
    EXPECT_EQ(f.get<Label>("sspanelCount").caption(), "3 / 3");
    // Eleven bytes: six for 山田 in UTF-8, four for the two line ends, one for the C.
    EXPECT_EQ(f.get<MultiLineTextBox>("txtCard").text().substr(0, 11), "山田\r\n\r\nC");
    // Both sides shown whole and locked; the two options exclude each other.
    EXPECT_TRUE(f.get<MultiLineTextBox>("txtCard").locked());
    EXPECT_TRUE(f.get<MultiLineTextBox>("txtOutlook").locked());
    f.get<OptionButton>("ssoptCard").setValue(true);
    f.get<OptionButton>("ssoptOutlook").setValue(true);
    EXPECT_FALSE(f.get<OptionButton>("ssoptCard").value());
    // Positions count from 1, so 2 is the card of company B, whose 名刺ID 2 is what OK must hand
    // over.
    f.get<ScrollBar>("hscrlCount").setValue(2);
    f.get<CommandButton>("cmdOK").fireClick();
    EXPECT_EQ(OlSameNameChoice, 2);
    EXPECT_EQ(OlSameNameCardId, 2);

    // Paging moved the shared recordset; the second form needs it back on the first candidate.
    ASSERT_EQ(set->MoveFirst(), 0);
    FrmOutlook esc;
    esc.load();
    m_driver.key(esc.get<CommandButton>("cmdOK"), Qt::Key_Escape);
    // The first form left 2 in both globals, so 0 and -1 cannot be leftovers.
    EXPECT_EQ(OlSameNameChoice, 0);
    EXPECT_EQ(OlSameNameCardId, -1);
    // The global must let go before the owning pointer ends with the test.
    OlCandidateSet = nullptr;
}

} // namespace
