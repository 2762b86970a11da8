// The contacts synchronisation on a fixture card database and a contacts folder the test writes:
// the three kinds of run, the same-name decisions (questions off, and answered by a scripted
// dialog), newer wins both ways and equal times, names compared as values, and the failures
// that must leave the folder and the cards as they were. ﾌﾗｸﾞ2 is Null after every run.
#include "card/output/mdlolsync.h"
#include "platform/text/text.h"
#include "card/frame/koumoku.h"
#include "card/output/cardexport.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_names.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/output/mdloutlook.h"
#include "platform/base/testing/process.h"
#include "platform/contacts/contacts.h"
#include "platform/fileops/faultinject.h"
#include "platform/fileops/fileops.h"
#include "platform/profile/profile.h"

#include <cerrno>
#include <sqlite3.h>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <optional>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kv::contacts::ContactStore;

// A card time ("yyyy.mm.dd hh:mm:ss", local) as the REV of a contact.
std::string revOf(const std::string& cardTime)
{
    std::time_t t = 0;
    EXPECT_TRUE(OlParseCardTime(cardTime, t)) << cardTime;
    return kv::contacts::formatRev(t);
}

std::string vcard(const std::string& family, const std::string& given, const std::string& extra = {})
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + family + ";" + given + ";;;\r\nFN:" + family + " " + given + "\r\n" +
           extra + "END:VCARD\r\n";
}

class Sync : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        m_savedIni = IniFilePath;
        IniFilePath = path("kpcard.ini");
        ASSERT_TRUE(kv::profile::writeString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", path("contacts")));
        fs::create_directories(path("contacts"));
        OlSync_SetUi({});
    }
    void TearDown() override
    {
        OlSync_SetUi({});
        IniFilePath = m_savedIni;
        OpenDbTest::TearDown();
    }
    void contact(const std::string& file, const std::string& text)
    {
        std::ofstream(path("contacts/" + file), std::ios::binary) << text;
    }
    // File name -> bytes of every file in the folder.
    std::map<std::string, std::string> folder()
    {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(path("contacts")))
            out[e.path().filename().string()] = content("contacts/" + e.path().filename().string());
        return out;
    }
    // "LastName FirstName|CompanyName" of every contact, sorted.
    std::vector<std::string> contacts()
    {
        auto store = ContactStore::open(path("contacts"));
        EXPECT_TRUE(store && store->load());
        std::vector<std::string> out;
        for (const auto& c : store->items())
            if (!c.isGroup())
                out.push_back(c.get("LastName").value_or("") + " " + c.get("FirstName").value_or("") + "|" +
                              c.get("CompanyName").value_or(""));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string cards()
    {
        return query("SELECT group_concat(名刺ID || ':' || ifnull(名前, '') || '|' || ifnull(会社, '') || '|' ||"
                     " ifnull(ｷｬﾋﾞﾈｯﾄID, ''), ' ') FROM (SELECT * FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)");
    }
    std::string flag2() { return query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ﾌﾗｸﾞ2 IS NOT NULL"); }
    std::string m_savedIni;
};

TEST_F(Sync, BothWaysNewerWinsAndEachSideGetsWhatItLacks)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, 更新日, 更新日2) VALUES"
             " (1, 1, '山田 太郎', '旧社', '2001.01.01', '2001.01.01 10:00:00'),"
             " (2, 1, '鈴木 一郎', 'カード社', '2030.01.01', '2030.01.01 10:00:00'),"
             " (3, 1, '佐藤 花子', 'カード社', '2020.05.05', '2020.05.05 12:34:56'),"
             " (4, 1, '田中 次郎', '', '2020.01.01', '2020.05.05 00:00:00'),"
             " (5, 1, '独自 人', '', NULL, NULL);");
    contact("a.vcf", vcard("山田", "太郎", "ORG:連絡先社\r\nREV:20200101T000000Z\r\n"));
    contact("b.vcf", vcard("鈴木", "一郎", "ORG:連絡先社\r\nREV:20200101T000000Z\r\n"));
    contact("c.vcf", vcard("佐藤", "花子", "ORG:連絡先社\r\nREV:" + revOf("2020.05.05 12:34:56") + "\r\n"));
    // 更新日 not the date of 更新日2: the card's time is 2020.01.01 00:00:00, older.
    contact("d.vcf", vcard("田中", "次郎", "ORG:連絡先社\r\nREV:" + revOf("2020.03.03 00:00:00") + "\r\n"));
    contact("e.vcf", vcard("新規", "人", "REV:20210101T000000Z\r\n"));
    contact("f.vcf", vcard("", ""));
    contact("g.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:チーム\r\nEND:VCARD\r\n");
    const std::string group = content("contacts/g.vcf"), equal = content("contacts/c.vcf");

    EXPECT_EQ(OutlookSync(2, 1, 1), 2);
    EXPECT_TRUE(m_host.shown.empty());
    // 1 and 4 took the contact's values, 2 kept its own, 3 is unchanged; e and f became cards
    // in the desktop folder.
    const std::string all = cards();
    EXPECT_EQ(all.substr(0, all.find(" 4096")),
              "1:山田 太郎|連絡先社|1 2:鈴木 一郎|カード社|1 3:佐藤 花子|カード社|1 4:田中 次郎|連絡先社|1 5:独自 人||1")
        << all;
    EXPECT_EQ(query("SELECT ｷｬﾋﾞﾈｯﾄID || '|' || 更新日2 FROM 名刺ﾃﾞｰﾀ WHERE 名前 = '新規 人'"), "1|" + OlTimeText(1609459200));
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名前 IS NULL AND ｷｬﾋﾞﾈｯﾄID = 1"), "1");
    EXPECT_EQ(query("SELECT 更新日2 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 1"), OlTimeText(1577836800));
    // The card was newer: the contact took its values and the card the contact's new time.
    std::vector<std::string> expected = {" |", "佐藤 花子|連絡先社", "新規 人|", "独自 人|",
                                         "山田 太郎|連絡先社", "田中 次郎|連絡先社", "鈴木 一郎|カード社"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contacts(), expected);
    auto store = ContactStore::open(path("contacts"));
    ASSERT_TRUE(store && store->load());
    for (const auto& c : store->items())
        if (c.path().filename() == "b.vcf") {
            EXPECT_EQ(query("SELECT 更新日2 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 2"), OlTimeText(c.lastModificationTime()));
        }
    EXPECT_EQ(content("contacts/c.vcf"), equal);
    EXPECT_EQ(content("contacts/g.vcf"), group);
    EXPECT_EQ(flag2(), "0");
}

// New cards never take an id whose image file name the database folder holds, whether the run
// looks for each id's name on its own (its first cards) or in its one listing of the folder
// (the cards after them).
TEST_F(Sync, NewCardsSkipIdsWhoseImageNameIsTaken)
{
    openWith("");
    constexpr int kContacts = 40;
    for (int k = 0; k < kContacts; ++k)
        contact("c" + std::to_string(100 + k) + ".vcf", vcard("新規", std::to_string(k)));
    // The clock answers 0x1000 each time: the run's ids go up by one from there.
    const int32_t early = m_host.idBase + 2, late = m_host.idBase + 36;
    for (const int32_t id : {early, late})
        writeImage(GetImageFileName(id));

    EXPECT_EQ(OutlookSync(2, 1, 1), kContacts);
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), std::to_string(kContacts));
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID IN (" + std::to_string(early) + ", " +
                    std::to_string(late) + ")"),
              "0");
    EXPECT_EQ(query("SELECT max(名刺ID) FROM 名刺ﾃﾞｰﾀ"), std::to_string(m_host.idBase + kContacts + 1));
}

// A changed card that holds a character Shift-JIS has no form for, whose contact is in a
// Shift-JIS file: the run goes on and the other sides are synchronised, the contact's file keeps
// its bytes, the card its change, and the run names the card, the field and the file.
TEST_F(Sync, ACardShiftJisCannotHoldIsLeftOutAndNamed)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, 更新日, 更新日2) VALUES"
             " (1, 1, '山田 太郎', 'Müller GmbH', '2030.01.01', '2030.01.01 10:00:00'),"
             " (2, 1, '鈴木 一郎', '新社', '2030.01.01', '2030.01.01 10:00:00');");
    const std::string sjis = kv::text::toCp932("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:山田;太郎\r\n"
                                               "FN;CHARSET=SHIFT_JIS:山田 太郎\r\nORG;CHARSET=SHIFT_JIS:旧社\r\n"
                                               "REV:20200101T000000Z\r\nEND:VCARD\r\n")
                                 .value();
    contact("a-sjis.vcf", sjis);
    contact("b.vcf", vcard("鈴木", "一郎", "ORG:旧社\r\nREV:20200101T000000Z\r\n"));
    contact("c.vcf", vcard("新規", "人", "REV:20210101T000000Z\r\n"));

    EXPECT_EQ(OutlookSync(2, 1, 1), 1);
    EXPECT_TRUE(m_host.shown.empty()) << "no 6007: " << m_host.shown.size();
    EXPECT_EQ(content("contacts/a-sjis.vcf"), sjis);
    EXPECT_EQ(OlSyncLeftOutCards(), std::vector<std::string>{"山田 太郎: 会社 (a-sjis.vcf)"});
    EXPECT_EQ(query("SELECT 会社 || '|' || 更新日2 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 1"), "Müller GmbH|2030.01.01 10:00:00");
    // The rest of the run happened: the other card's change reached its contact and the new
    // contact became a card.
    std::vector<std::string> expected = {"山田 太郎|旧社", "新規 人|", "鈴木 一郎|新社"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contacts(), expected);
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名前 = '新規 人'"), "1");
    EXPECT_EQ(flag2(), "0");

    // The next run tries again and names it again; nothing else changes.
    EXPECT_EQ(OutlookSync(2, 1, 1), 0);
    EXPECT_EQ(OlSyncLeftOutCards().size(), 1u);
    EXPECT_EQ(content("contacts/a-sjis.vcf"), sjis);
}

TEST_F(Sync, SameNameDecisions)
{
    struct Case {
        const char* name;
        int cardsOfTheName;
        int contactsOfTheName;
        int16_t questions;      // 0 ask, 1 apply the default
        int16_t defaultAction;  // 0 add, 1 replace, 2 leave
        int16_t answer;         // the dialog's answer when asked
        int16_t added;
        int exported;           // new contacts made from cards
        int16_t askedMode;      // the dialog's mode, 0 when not asked
    };
    const Case cases[] = {
        // Two contacts, one card, replace: the first is matched, the second finds no open card.
        {"two contacts one card", 1, 2, 1, 1, 0, 1, 0, 0},
        // Three cards, replace: all left unprocessed, nothing added, none exported.
        {"three cards replace", 3, 1, 1, 1, 0, 0, 0, 0},
        {"three cards add", 3, 1, 1, 0, 0, 1, 3, 0},
        {"one card leave", 1, 1, 1, 2, 0, 0, 0, 0},
        // Asked: in mode 100 the second button is 追加, in mode 101 the first.
        {"asked one card, add", 1, 1, 0, 1, 1, 1, 1, 100},
        {"asked one card, closed", 1, 1, 0, 0, 2, 0, 0, 100},
        {"asked three cards, add", 3, 1, 0, 1, 0, 1, 3, 101},
    };
    // One database and folder for all cases: each case has a given name of its own, and the
    // folder holds only its contacts when it runs.
    std::string sql = "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 更新日, 更新日2) VALUES ";
    int id = 0;
    for (std::size_t k = 0; k < std::size(cases); ++k)
        for (int i = 0; i < cases[k].cardsOfTheName; ++i) {
            sql += std::string(id ? "," : "") + "(" + std::to_string(id + 1) + ", 1, '山田 " + std::to_string(k) +
                   "', '2001.01.01', '2001.01.01 00:00:00')";
            ++id;
        }
    openWith(sql + ";");
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const std::string given = std::to_string(k);
        for (const auto& e : fs::directory_iterator(path("contacts")))
            fs::remove(e.path());
        for (int i = 0; i < c.contactsOfTheName; ++i)
            contact("c" + std::to_string(i) + ".vcf", vcard("山田", given, "REV:20200101T000000Z\r\n"));
        int16_t asked = 0;
        OlSyncUi ui;
        ui.askSameName = [&](const std::string& name, int16_t mode) {
            EXPECT_EQ(name, "山田 " + given);
            asked = mode;
            return c.answer;
        };
        OlSync_SetUi(ui);
        EXPECT_EQ(OutlookSync(2, c.questions, c.defaultAction), c.added);
        EXPECT_EQ(asked, c.askedMode);
        int ofTheName = 0;
        for (const std::string& x : contacts())
            ofTheName += x == "山田 " + given + "|" ? 1 : 0;
        EXPECT_EQ(ofTheName, c.contactsOfTheName + c.exported);
        EXPECT_EQ(flag2(), "0");
    }
}

TEST_F(Sync, NamesAreComparedAsValues)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 更新日2) VALUES (1, 1, 'a', '2001.01.01 00:00:00'),"
             " (2, 1, 'b', '2001.01.01 00:00:00'), (3, 1, '*', '2001.01.01 00:00:00');");
    // With replace as the default, a pattern would have left every card unprocessed.
    contact("a.vcf", vcard("*", ""));
    contact("b.vcf", vcard("x\" OR [名前] LIKE \"*", ""));
    EXPECT_EQ(OutlookSync(2, 1, 1), 1);
    EXPECT_EQ(query("SELECT group_concat(名前, '|') FROM (SELECT 名前 FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)"),
              "a|b|*|x\" OR [名前] LIKE \"*");
    // a and b were exported; * was matched with its card.
    EXPECT_EQ(contacts().size(), 4u);
}

TEST_F(Sync, OverwriteContactsWritesFirstAndTrashesAfter)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社) VALUES (1, 1, '山田 太郎', 'A社'), (2, 1, '鈴木', 'B社');");
    contact("old1.vcf", vcard("古い", "一"));
    contact("old2.vcf", vcard("古い", "二"));
    contact("team.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nFN:T\r\nEND:VCARD\r\n");
    const auto before = folder();

    // A write failing half-way (the second new contact): the folder is as it was.
    {
        kv::fileops::testing::FaultInjector fault(kv::fileops::testing::FaultPoint::Rename, 2, ENOSPC);
        EXPECT_EQ(OutlookSync(0, 1, 0), -1);
    }
    EXPECT_EQ(m_host.numbers(), std::vector<int>{6007});
    EXPECT_EQ(folder(), before);
    EXPECT_EQ(flag2(), "0");

    EXPECT_EQ(OutlookSync(0, 1, 0), 0);
    EXPECT_EQ(contacts(), (std::vector<std::string>{"山田 太郎|A社", "鈴木 |B社"}));
    EXPECT_TRUE(fs::exists(path("contacts/team.vcf")));
    EXPECT_FALSE(fs::exists(path("contacts/old1.vcf")));
    auto trash = kv::fileops::listTrash();
    ASSERT_TRUE(trash);
    int trashed = 0;
    for (const auto& item : *trash)
        trashed += item.originalPath.parent_path() == fs::path(path("contacts")) ? 1 : 0;
    EXPECT_EQ(trashed, 2);
    EXPECT_EQ(flag2(), "0");
}

// 'Outlook連絡先への上書き' killed (-9) at moments through its run, in a child process: the
// folder, once opened again, holds the old contacts or the new ones, never both, and no listing
// taken while the run went on saw both.
TEST_F(Sync, OverwriteContactsKilledLeavesOneSetNeverBoth)
{
    constexpr int kCount = 300;
    openWith("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kCount) +
             ") INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社) SELECT i, 1, '新 ' || i, 'A社' FROM n;");
    const auto oldSet = [&] {
        fs::remove_all(path("contacts"));
        fs::create_directories(path("contacts"));
        for (int i = 1; i <= kCount; ++i)
            contact("old" + std::to_string(i) + ".vcf", vcard("古い", std::to_string(i)));
        contact("team.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nFN:T\r\nEND:VCARD\r\n");
    };
    // Old and new contact files in one listing of the folder.
    const auto mixed = [&] {
        int olds = 0, news = 0;
        std::error_code ec;
        for (fs::directory_iterator it(path("contacts"), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".vcf") && name != "team.vcf")
                ++(name.starts_with("old") ? olds : news);
        }
        return olds > 0 && news > 0;
    };
    // A run in a child process, killed after `delay` (none: it runs to its end); true when some
    // listing meanwhile saw both sets.
    const auto run = [&](std::optional<std::chrono::microseconds> delay, bool& ended) {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(OutlookSync(0, 1, 0) == 0 ? 0 : 1);
        bool sawBoth = false;
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            sawBoth = sawBoth || mixed();
            if (delay && std::chrono::steady_clock::now() - start >= *delay) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
        }
        ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return sawBoth;
    };
    std::vector<std::string> oldNames, newNames;
    for (int i = 1; i <= kCount; ++i) {
        oldNames.push_back("古い " + std::to_string(i) + "|");
        newNames.push_back("新 " + std::to_string(i) + "|A社");
    }
    std::sort(oldNames.begin(), oldNames.end());
    std::sort(newNames.begin(), newNames.end());

    oldSet();
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run(std::nullopt, ended)) << "a run to its end";
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(ended);
    ASSERT_EQ(contacts(), newNames);
    for (int percent : {10, 30, 50, 70, 90}) {
        SCOPED_TRACE("killed at " + std::to_string(percent) + "% of a run");
        oldSet();
        EXPECT_FALSE(run(whole * percent / 100, ended)) << "a listing saw old and new contacts at once";
        const auto left = contacts();   // opening the folder ends what the run left
        EXPECT_TRUE(left == oldNames || left == newNames) << left.size() << " contacts";
        EXPECT_TRUE(fs::exists(path("contacts/team.vcf")));
        int others = 0;
        for (const auto& e : fs::directory_iterator(path("contacts")))
            others += e.path().extension() == ".vcf" ? 0 : 1;
        EXPECT_EQ(others, 0) << "a file of the run is left in the folder";
        EXPECT_FALSE(fs::exists(path(".contacts.kv-replace")));
    }
}

TEST_F(Sync, BothWaysFailureRestoresTheFolder)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, 更新日, 更新日2) VALUES"
             " (1, 1, '鈴木 一郎', 'カード社', '2030.01.01', '2030.01.01 10:00:00'), (2, 1, '独自', '', NULL, NULL);");
    contact("b.vcf", vcard("鈴木", "一郎", "ORG:連絡先社\r\nREV:20200101T000000Z\r\n"));
    const auto before = folder();
    // The changed contact is written, the new one fails: the changed one is put back.
    {
        kv::fileops::testing::FaultInjector fault(kv::fileops::testing::FaultPoint::Rename, 2, ENOSPC);
        EXPECT_EQ(OutlookSync(2, 1, 1), -1);
    }
    EXPECT_EQ(folder(), before);
    EXPECT_EQ(flag2(), "0");
    // An unreadable contact file is left out, untouched, and named; the rest of the run is done.
    contact("z.vcf", "not a vcard");
    EXPECT_EQ(OutlookSync(2, 1, 1), 0);
    ASSERT_EQ(OlSyncUnreadableFiles().size(), 1u);
    EXPECT_EQ(OlSyncUnreadableFiles()[0].rfind("z.vcf: ", 0), 0u) << OlSyncUnreadableFiles()[0];
    EXPECT_EQ(content("contacts/z.vcf"), "not a vcard");
    EXPECT_NE(content("contacts/b.vcf").find("ORG:カード社"), std::string::npos);
}

TEST_F(Sync, OverwriteCardsUpdatesInPlaceAndDeletesTheRest)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, [E-MAIL], ｲﾒｰｼﾞ) VALUES"
             " (1, 1, '山田 太郎', 'A社', 'a@x', 'one.tif'), (2, 1, '鈴木', 'B社', NULL, 'two.tif'),"
             " (3, 1, '佐藤', 'C社', 'c@x', NULL), (4, 1, '佐藤', 'D社', 'd@x', NULL);");
    writeImage("one.tif");
    writeImage("two.tif");
    // No contact: nothing deleted, 6007; the same for a missing folder.
    EXPECT_EQ(OutlookSync(1, 0, 0), -1);
    fs::remove_all(path("contacts"));
    EXPECT_EQ(OutlookSync(1, 0, 0), -1);
    EXPECT_EQ(m_host.numbers(), (std::vector<int>{6007, 6007}));
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "4");
    fs::create_directories(path("contacts"));

    contact("a.vcf", vcard("山田", "太郎", "ORG:新社\r\n"));
    contact("b.vcf", vcard("佐藤", "", "EMAIL:d@x\r\n"));   // narrowed to card 4 by the e-mail
    contact("c.vcf", vcard("新顔", ""));
    // Before any deletion the run says how many cards go and where the backup is; No changes
    // nothing, Yes backs the database up first.
    int counted = -1;
    std::string backup;
    bool answer = false;
    OlSyncUi ui;
    ui.confirmDeletion = [&](int count, const std::string& file) {
        counted = count;
        backup = file;
        return answer;
    };
    OlSync_SetUi(ui);
    const std::string untouched = cards();
    EXPECT_EQ(OutlookSync(1, 0, 0), 0);
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(cards(), untouched);
    EXPECT_FALSE(fs::exists(backup));
    answer = true;
    EXPECT_EQ(OutlookSync(1, 0, 0), 1);
    EXPECT_EQ(counted, 2);
    ASSERT_TRUE(fs::exists(backup)) << backup;
    EXPECT_EQ(fs::path(backup).parent_path(), fs::path(m_db).parent_path());
    EXPECT_EQ(kv::testing::sqlite3Tool(backup, "SELECT group_concat(名前, ',') FROM (SELECT 名前 FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)"),
              "山田 太郎,鈴木,佐藤,佐藤");
    EXPECT_EQ(cards().substr(0, cards().find(" 4096")), "1:山田 太郎|新社|1 4:佐藤|D社|1");
    EXPECT_TRUE(exists("one.tif"));
    EXPECT_FALSE(exists("two.tif"));
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名前 = '新顔' AND ｷｬﾋﾞﾈｯﾄID = 1"), "1");
    EXPECT_EQ(flag2(), "0");
}

// A folder as address books and phones leave it: a vCard 2.1 in Shift-JIS, a file of several
// contacts, a damaged file, a contact without a name and one with a character code page 932
// lacks. The run finishes and names the damaged file; a second run adds nothing on either side;
// an export afterwards writes every card but the one it cannot hold, which it names.
TEST_F(Sync, FolderOfEveryKindSyncsAndASecondRunAddsNothing)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, TEL, 更新日, 更新日2) VALUES"
             " (1, 1, NULL, '無名社', '03-9999', '2001.01.01', '2001.01.01 10:00:00'),"
             " (2, 1, '独自 人', '', NULL, NULL, NULL);");
    contact("a-sjis.vcf", kv::text::toCp932("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:山田;太郎\r\n"
                                            "ORG;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=8A=94=8E=AE=89=EF=8E=D0\r\n"
                                            "REV:20200101T000000Z\r\nEND:VCARD\r\n")
                                .value());
    contact("b-multi.vcf", vcard("鈴木", "一郎", "REV:20200101T000000Z\r\n") + vcard("佐藤", "花子", "REV:20200101T000000Z\r\n"));
    contact("c-damaged.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:壊れ;\r\n");
    contact("d-nameless.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:\r\nORG:無名社\r\n"
                              "TEL;TYPE=WORK,VOICE:03-9999\r\nREV:20200101T000000Z\r\nEND:VCARD\r\n");
    contact("e-muller.vcf", vcard("Müller", "Jürgen", "ORG:Café\r\nREV:20200101T000000Z\r\n"));

    EXPECT_EQ(OutlookSync(2, 1, 1), 4);
    EXPECT_TRUE(m_host.shown.empty());
    ASSERT_EQ(OlSyncUnreadableFiles().size(), 1u);
    EXPECT_EQ(OlSyncUnreadableFiles()[0].rfind("c-damaged.vcf: ", 0), 0u);
    // The nameless contact reached the nameless card of the same company and number.
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ifnull(名前, '') = ''"), "1");
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名前 = 'Müller Jürgen' AND 会社 = 'Café'"), "1");
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名前 = '山田 太郎' AND 会社 = '株式会社'"), "1");
    const auto afterFirst = folder();
    const std::string cardsAfterFirst = cards();
    const std::size_t contactsAfterFirst = contacts().size();
    EXPECT_EQ(contactsAfterFirst, 6u);   // five read, and 独自 人 written

    EXPECT_EQ(OutlookSync(2, 1, 1), 0);
    EXPECT_EQ(cards(), cardsAfterFirst);
    EXPECT_EQ(contacts().size(), contactsAfterFirst);
    EXPECT_EQ(folder().size(), afterFirst.size());
    EXPECT_EQ(content("contacts/a-sjis.vcf"), afterFirst.at("a-sjis.vcf"));
    EXPECT_EQ(content("contacts/b-multi.vcf"), afterFirst.at("b-multi.vcf"));
    EXPECT_EQ(flag2(), "0");

    // Every card but Müller's goes into the export file; Müller's is named.
    const KoumokuList savedList = KpcardIni.LstList;
    const CardAppSettings savedApp = CardApp;
    KpcardIni.LstList = KoumokuList{};
    KpcardIni.LstList.Count = 2;
    KpcardIni.LstList.Item[0] = 0;
    KpcardIni.LstList.Item[1] = 2;
    CardApp.MODEL = kModelCsv;
    CardApp.TEXT = 1;
    CardApp.TITLE = 1;
    EXPECT_EQ(MakeWorkFile(path("all.csv"), kExportSourceAll), 0);
    const std::string csv = kv::text::fromCp932(content("all.csv")).value();
    for (const char* name : {"山田 太郎", "鈴木 一郎", "佐藤 花子", "独自 人", "無名社"})
        EXPECT_NE(csv.find(name), std::string::npos) << name << "\n" << csv;
    EXPECT_EQ(csv.find("ller"), std::string::npos);
    ASSERT_EQ(ExportSkippedCards().size(), 1u);
    EXPECT_EQ(ExportSkippedCards()[0].card.rfind("Müller Jürgen (名刺ID ", 0), 0u);
    KpcardIni.LstList = savedList;
    CardApp = savedApp;
}

// Blank entries (no name, e-mail address, company or telephone number) meet each other as the
// named ones do: a blank contact takes an open blank card, and a run never copies one again.
TEST_F(Sync, BlankEntriesAreMatchedAndNeverCopiedAgain)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前) VALUES (1, 1, NULL), (2, 1, '');");
    contact("blank.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:\r\nREV:20200101T000000Z\r\nEND:VCARD\r\n");
    const std::string blankCards = "SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE ifnull(名前, '') = ''";
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(OutlookSync(2, 1, 1), 0);
        EXPECT_TRUE(m_host.shown.empty());
        EXPECT_EQ(query(blankCards), "2");
        EXPECT_EQ(contacts(), (std::vector<std::string>{" |", " |"}));
        EXPECT_EQ(flag2(), "0");
    }
}

// Contacts made by python3-vobject go to cards and come back after a card changed one field
// (役職): every other property of each file is byte for byte what vobject wrote (FN in its own
// order, addresses without added spaces, folded lines, unknown properties).
TEST_F(Sync, RoundTripKeepsWhatTheCardDidNotChange)
{
    openWith("");
    struct Case {
        const char* file;
        const char* python;   // adds to the card c
    } cases[] = {
        {"western.vcf",
         "c.add('n').value = vobject.vcard.Name(family='山田', given='太郎')\n"
         "c.add('fn').value = 'Taro Yamada'\n"
         "a = c.add('adr'); a.value = vobject.vcard.Address(street='丸の内1-1', city='千代田区', region='東京都',"
         " code='100-0005', country='日本'); a.type_param = 'WORK'\n"
         "c.add('org').value = ['山田商事', '営業部']\n"
         "t = c.add('tel'); t.value = '03-1234-5678'; t.type_paramlist = ['WORK', 'VOICE']\n"
         "c.add('email').value = 'taro@example.jp'\n"
         "c.add('note').value = 'long note ' * 12\n"
         "c.add('x-phonetic-last-name').value = 'ヤマダ'\n"},
        {"spaces.vcf",
         "c.add('n').value = vobject.vcard.Name(family='佐藤', given='')\n"
         "c.add('fn').value = '佐藤'\n"
         "a = c.add('adr'); a.value = vobject.vcard.Address(street='1-1 丸の内 ビル 5F', region='東京都'); a.type_param = 'WORK'\n"
         "o = c.add('adr'); o.value = vobject.vcard.Address(city='横浜市', code='220-0001'); o.type_param = 'OTHER'\n"},
        {"phones.vcf",
         "c.add('n').value = vobject.vcard.Name(family='鈴木', given='花子')\n"
         "c.add('fn').value = '鈴木 花子'\n"
         "t = c.add('tel'); t.value = '03-1111'; t.type_paramlist = ['work', 'voice']\n"
         "t = c.add('tel'); t.value = '03-2222'; t.type_paramlist = ['work', 'voice']\n"
         "t = c.add('tel'); t.value = '03-3333'; t.type_paramlist = ['work', 'fax']\n"
         "c.add('email').value = 'a@example.jp'\n"
         "c.add('email').value = 'b@example.jp'\n"
         "c.add('x-custom').value = 'kept'\n"},
        {"latin.vcf",
         "c.add('n').value = vobject.vcard.Name(family='Müller', given='Jürgen')\n"
         "c.add('fn').value = 'Jürgen Müller'\n"
         "c.add('org').value = ['Café 〜 Bar']\n"},
    };
    std::map<std::string, std::string> made;
    for (const Case& c : cases) {
        const std::string script = std::string("import sys, vobject\nc = vobject.vCard()\n") + c.python +
                                   "c.add('rev').value = '20200101T000000Z'\n"
                                   "open(sys.argv[1], 'w', encoding='utf-8', newline='').write(c.serialize())\n";
        std::string out;
        ASSERT_EQ(kv::testing::runProgram({"/usr/bin/python3", "-c", script, path("contacts/") + c.file}, &out, true), 0)
            << out;
        made[c.file] = content(std::string("contacts/") + c.file);
    }
    ASSERT_EQ(OutlookSync(2, 1, 1), int16_t(std::size(cases)));
    // The cards change one field, later than the contacts.
    ASSERT_EQ(query("UPDATE 名刺ﾃﾞｰﾀ SET 役職 = '部長', 更新日 = '2031.01.01', 更新日2 = '2031.01.01 00:00:00'"), "");
    ASSERT_EQ(OutlookSync(2, 1, 1), 0);
    for (const Case& c : cases) {
        const std::string before = made[c.file], after = content(std::string("contacts/") + c.file);
        EXPECT_NE(after.find("TITLE:部長\r\n"), std::string::npos) << c.file << "\n" << after;
        // Each property of the file as vobject wrote it (its folded lines with it).
        std::size_t start = 0;
        while (start < before.size()) {
            std::size_t end = before.find("\r\n", start);
            while (end != std::string::npos && end + 2 < before.size() && before[end + 2] == ' ')
                end = before.find("\r\n", end + 2);
            const std::string property = before.substr(start, end + 2 - start);
            if (property.rfind("REV:", 0) != 0) {
                EXPECT_NE(after.find(property), std::string::npos) << c.file << ": " << property << "\n" << after;
            }
            start = end + 2;
        }
    }
}

// Marks left in ﾌﾗｸﾞ2 by a run that ended without its cleanup are gone before a run reads them:
// a stale 0 on a card a contact reaches must not get that card deleted by an overwrite.
TEST_F(Sync, MarksOfAnEarlierRunAreClearedFirst)
{
    struct Case {
        int16_t type;
        int16_t added;
        const char* cardsAfter;
    };
    const Case cases[] = {
        {1, 0, "1:山田 太郎|新社|1"},
        {2, 0, "1:山田 太郎|新社|1 2:鈴木||1 3:佐藤||1"},
    };
    openWith("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(query("DELETE FROM 名刺ﾃﾞｰﾀ; INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, 更新日, 更新日2, ﾌﾗｸﾞ2)"
                        " VALUES (1, 1, '山田 太郎', '旧社', '2001.01.01', '2001.01.01 00:00:00', 0),"
                        " (2, 1, '鈴木', NULL, NULL, NULL, 1), (3, 1, '佐藤', NULL, NULL, NULL, NULL);"),
                  "");
        fs::remove_all(path("contacts"));
        fs::create_directories(path("contacts"));
        contact("a.vcf", vcard("山田", "太郎", "ORG:新社\r\nREV:20200101T000000Z\r\n"));
        EXPECT_EQ(OutlookSync(c.type, 1, 1), c.added);
        EXPECT_TRUE(m_host.shown.empty());
        const std::string all = cards();
        EXPECT_EQ(all.substr(0, all.find(" 4096")), c.cardsAfter);
        EXPECT_EQ(flag2(), "0");
    }
}

// A commit that fails (another program reads the database and holds its lock): the run ends with
// 6007, and every card row and image file is as it was.
TEST_F(Sync, OverwriteCardsCommitFailureKeepsEveryCardAndImage)
{
    openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 会社, ｲﾒｰｼﾞ) VALUES"
             " (1, 1, '山田 太郎', 'A社', 'one.tif'), (2, 1, '鈴木', 'B社', 'two.tif');");
    writeImage("one.tif", "first image");
    writeImage("two.tif", "second image");
    contact("a.vcf", vcard("山田", "太郎", "ORG:新社\r\n"));
    contact("c.vcf", vcard("新顔", ""));
    const std::string before = cards();

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_db.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM 名刺ﾃﾞｰﾀ;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(OutlookSync(1, 0, 0), -1);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);

    ASSERT_FALSE(m_host.numbers().empty());
    EXPECT_EQ(m_host.numbers().back(), 6007);
    EXPECT_EQ(cards(), before);
    EXPECT_EQ(content("one.tif"), "first image");
    EXPECT_EQ(content("two.tif"), "second image");
    EXPECT_EQ(flag2(), "0");
    // With the lock gone the same run goes through: the card the failed run had added (and rolled
    // back) is not met again as a deleted record.
    EXPECT_EQ(OutlookSync(1, 0, 0), 1);
    EXPECT_FALSE(exists("two.tif"));
}

TEST(OlCardTimeText, StartsWithTheDateOrTheDateAtMidnight)
{
    struct Case {
        const char *date, *stamp;
        bool ok;
        const char* out;
    };
    const Case cases[] = {
        {"2001.01.01", "2001.01.01 10:00:00", true, "2001.01.01 10:00:00"},
        {"2001.01.02", "2001.01.01 10:00:00", true, "2001.01.02 00:00:00"},
        {"", "2001.01.01 10:00:00", true, "2001.01.01 10:00:00"},
        {" 2001.01.01 ", "", true, "2001.01.01 00:00:00"},
        {"", "", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(OlCardTime(c.date, c.stamp, out), c.ok) << c.date << "|" << c.stamp;
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

} // namespace
