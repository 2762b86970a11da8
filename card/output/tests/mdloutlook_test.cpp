// The card and contact field transfer on a fixture card database and a contacts folder the
// test makes: name and address splits, normal and forced mode, readings both ways, the byte
// limit of 名前, the change time, and the hand-over of the shown card and the list's cards.
#include "card/output/mdloutlook.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_record.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/kankyou.h"
#include "card/output/outlistmodel.h"
#include "platform/contacts/contacts.h"
#include "platform/profile/profile.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kv::contacts::Contact;
using kv::contacts::ContactStore;

class FieldTransfer : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 会社, 住所, 住所2, TEL, 更新日, 更新日2) VALUES"
                 " (1, 1, '山田 太郎', 'ﾔﾏﾀﾞ ﾀﾛｳ', '', '千葉県夷隅郡御宿町須賀1-2', '123 Main St.', '03-1', '2001.01.01', '2001.01.01 10:00:00'),"
                 " (2, 1, '鈴木　一郎', '', 'B社', '', '', '', NULL, NULL),"
                 " (3, 1, 'A  B C', NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
                 " (4, 1, '佐藤', NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
        m_savedIni = IniFilePath;
        IniFilePath = path("kpcard.ini");
        ASSERT_TRUE(kv::profile::writeString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", path("contacts")));
        auto store = ContactStore::open(path("contacts"));
        ASSERT_TRUE(store);
        m_store = std::make_unique<ContactStore>(std::move(*store));
        OlOverwriteForced = 0;
    }
    void TearDown() override
    {
        OlOverwriteForced = 0;
        IniFilePath = m_savedIni;
        OutputListModel() = {};
        OpenDbTest::TearDown();
    }
    kv::dao::Recordset& card(int32_t id)
    {
        EXPECT_EQ(KpDBApoRecMove(MainDb, id), 0);
        return *MainDb.RsCard;
    }
    static std::string get(const Contact& c, const char* p) { return c.get(p).value_or(std::string("<bad>")); }
    // The contact back into card id, stored.
    void intoCard(int32_t id, const Contact& c)
    {
        kv::dao::Recordset& rs = card(id);
        ASSERT_EQ(rs.Edit(), 0);
        ASSERT_EQ(OlContactToCard(rs, c), 0);
        ASSERT_EQ(rs.Update(), 0);
    }
    std::string m_savedIni;
    std::unique_ptr<ContactStore> m_store;
};

TEST_F(FieldTransfer, CardToContactSplitsNamesReadingsAndAddresses)
{
    struct Case {
        int32_t id;
        const char *last, *first, *yomiLast, *yomiFirst;
    };
    const Case cases[] = {
        {1, "山田", "太郎", "ヤマダ", "タロウ"},
        {2, "鈴木", "一郎", "", ""},
        {3, "A", "B C", "", ""},   // split at the first of two spaces, the rest trimmed
        {4, "佐藤", "", "", ""},
    };
    for (const Case& c : cases) {
        Contact contact = m_store->createItem();
        ASSERT_EQ(OlCardToContact(card(c.id), contact), 0) << c.id;
        EXPECT_EQ(get(contact, "LastName"), c.last) << c.id;
        EXPECT_EQ(get(contact, "FirstName"), c.first) << c.id;
        EXPECT_EQ(get(contact, "YomiLastName"), c.yomiLast) << c.id;
        EXPECT_EQ(get(contact, "YomiFirstName"), c.yomiFirst) << c.id;
    }
    // A divided address sets the country; one the library cannot divide lands whole in the
    // state and leaves the country as it was.
    Contact contact = m_store->createItem();
    ASSERT_TRUE(contact.set("OtherAddressCountry", "USA"));
    ASSERT_TRUE(contact.set("OtherAddressCity", "old city"));
    ASSERT_EQ(OlCardToContact(card(1), contact), 0);
    EXPECT_EQ(get(contact, "BusinessAddressState"), "千葉県");
    EXPECT_EQ(get(contact, "BusinessAddressCity"), "夷隅郡御宿町");
    EXPECT_EQ(get(contact, "BusinessAddressStreet"), "須賀1-2");
    EXPECT_EQ(get(contact, "BusinessAddressCountry"), "日本");
    EXPECT_EQ(get(contact, "OtherAddressState"), "123 Main St.");
    EXPECT_EQ(get(contact, "OtherAddressCity"), "");
    EXPECT_EQ(get(contact, "OtherAddressCountry"), "USA");
    EXPECT_EQ(get(contact, "BusinessTelephoneNumber"), "03-1");
}

TEST_F(FieldTransfer, EmptyValuesLeaveOrClearByMode)
{
    for (int16_t forced : {0, -1}) {
        OlOverwriteForced = forced;
        Contact contact = m_store->createItem();
        for (const char* p : {"CompanyName", "BusinessTelephoneNumber", "YomiLastName", "BusinessAddressState"})
            ASSERT_TRUE(contact.set(p, "old"));
        ASSERT_EQ(OlCardToContact(card(4), contact), 0);
        for (const char* p : {"CompanyName", "BusinessTelephoneNumber", "YomiLastName", "BusinessAddressState"})
            EXPECT_EQ(get(contact, p), forced ? "" : "old") << p << " forced " << forced;

        // Back into card 1: an empty contact keeps the card's values in normal mode and clears
        // them in forced mode; 名前 is Null in both.
        Contact empty = m_store->createItem();
        intoCard(1, empty);
        EXPECT_EQ(query("SELECT quote(名前) || '|' || quote(名前ﾖﾐ) || '|' || quote(住所) || '|' || quote(TEL) || '|' ||"
                        " ifnull(ﾌﾗｸﾞ1, 'null') FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 1"),
                  forced ? "NULL|NULL|NULL|NULL|0" : "NULL|'ﾔﾏﾀﾞ ﾀﾛｳ'|'千葉県夷隅郡御宿町須賀1-2'|'03-1'|null")
            << forced;
    }
}

// A property of the contact that a set before it changed is read as it is now: the first ORG
// cleared away brings up the next one's department, and an ADR of both kinds is the other
// address too.
TEST_F(FieldTransfer, CardToContactReadsWhatAnEarlierSetChanged)
{
    kv::dao::Recordset& rs = card(4);
    ASSERT_EQ(rs.Edit(), 0);
    ASSERT_EQ(rs.SetFieldValue("〒", kv::dao::Value(std::string("100-0001"))), 0);
    ASSERT_EQ(rs.Update(), 0);
    std::ofstream(path("contacts/both.vcf"), std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:佐藤;;;;\r\nORG:Acme\r\nORG:Second;Dept2\r\n"
           "ADR;TYPE=WORK,OTHER:;;;;;;\r\nEND:VCARD\r\n";
    ASSERT_TRUE(m_store->load());
    ASSERT_EQ(m_store->items().size(), 1u);
    Contact& c = m_store->items()[0];
    OlOverwriteForced = -1;
    ASSERT_EQ(OlCardToContact(card(4), c), 0);
    EXPECT_EQ(get(c, "CompanyName"), "Second");
    EXPECT_EQ(get(c, "Department"), "");
    // The business postal code set, then cleared as the other address's (the card has none).
    EXPECT_EQ(get(c, "BusinessAddressPostalCode"), "");
    EXPECT_EQ(c.card().find("ADR"), nullptr);
}

TEST_F(FieldTransfer, ContactToCardReadingsCutsJoinsAndTimes)
{
    Contact c = m_store->createItem();
    ASSERT_TRUE(c.set("LastName", std::string(33, 'x')));
    ASSERT_TRUE(c.set("FirstName", "長い名前"));   // 33 + 1 + 8 bytes: the last kanji does not fit
    ASSERT_TRUE(c.set("YomiLastName", "やまだ"));
    ASSERT_TRUE(c.set("YomiFirstName", "タロウ"));
    ASSERT_TRUE(c.set("OtherAddressCity", "横浜市"));
    ASSERT_TRUE(c.set("BusinessAddressState", "東京都"));
    ASSERT_TRUE(c.set("BusinessAddressStreet", "丸の内1"));
    ASSERT_TRUE(m_store->save(c));   // REV: now
    intoCard(2, c);
    EXPECT_EQ(query("SELECT 名前 || '|' || 名前ﾖﾐ || '|' || ﾌﾗｸﾞ1 || '|' || 住所 || '|' || 住所2 || '|' || 会社 ||"
                    " '|' || 更新日2 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 2"),
              std::string(33, 'x') + " 長い名|ﾔﾏﾀﾞ ﾀﾛｳ|8|東京都  丸の内1| 横浜市 |B社|" + OlTimeText(c.lastModificationTime()));
    EXPECT_EQ(query("SELECT 更新日 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 2"), OlTimeText(c.lastModificationTime()).substr(0, 10));
    std::time_t back = 0;
    ASSERT_TRUE(OlParseCardTime(OlTimeText(c.lastModificationTime()), back));
    EXPECT_EQ(back, c.lastModificationTime());
    EXPECT_FALSE(OlParseCardTime("2001.01.01", back));
}

// A card's time is local time: read as mktime reads it in every zone, at a change of summer
// time too (the hour skipped, the hour named twice).
TEST(CardTime, ReadsLocalTimeAsMktimeDoes)
{
    const char* saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    struct Case {
        const char* zone;
        const char* text;
    };
    const Case cases[] = {
        {"Asia/Tokyo", "2001.01.01 00:00:00"},
        {"Asia/Tokyo", "2024.12.31 23:59:59"},
        {"UTC", "1970.01.01 09:00:00"},
        {"America/New_York", "2024.07.01 12:30:00"},
        {"America/New_York", "2024.03.10 02:30:00"},   // skipped
        {"America/New_York", "2024.11.03 01:30:00"},   // twice
        {"Europe/Berlin", "2024.07.15 10:00:00"},
        {"Europe/Berlin", "2024.03.31 02:15:00"},      // skipped
        {"Europe/Berlin", "2024.10.27 02:45:00"},      // twice
        {"Australia/Lord_Howe", "2024.04.07 01:45:00"},   // half an hour named twice
    };
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        int y, mo, d, h, mi, sec;
        ASSERT_EQ(std::sscanf(c.text, "%d.%d.%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec), 6);
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = sec;
        tm.tm_isdst = -1;
        const std::time_t expected = std::mktime(&tm);
        std::time_t t = 0;
        EXPECT_TRUE(OlParseCardTime(c.text, t)) << c.zone << " " << c.text;
        EXPECT_EQ(t, expected) << c.zone << " " << c.text;
    }
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(FieldTransfer, HandOverMakesContactsFromTheShownCardAndTheList)
{
    // No shown card: nothing, no message.
    m_host.curCardId = 0;
    EXPECT_EQ(OlAppExport(0), 0);
    EXPECT_TRUE(m_host.shown.empty());
    m_host.curCardId = 2;
    EXPECT_EQ(OlAppExport(0), 0);
    // The list: ids 0 and -1 and cards that are gone are passed over.
    OutputListModel().rows = {{{}, "1", false, 1}, {{}, "0", false, 2}, {{}, "99", false, 3}, {{}, "3", false, 4}};
    EXPECT_EQ(OlAppExport(1), 0);
    EXPECT_TRUE(m_host.shown.empty());
    ASSERT_TRUE(m_store->load());
    std::vector<std::string> names;
    for (const Contact& c : m_store->items())
        names.push_back(get(c, "LastName") + "/" + get(c, "FirstName"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A/B C", "山田/太郎", "鈴木/一郎"}));
    // A folder that cannot be made: 6007.
    std::ofstream(path("blocked")) << "a file";
    ASSERT_TRUE(kv::profile::writeString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", path("blocked/contacts")));
    EXPECT_EQ(OlAppExport(0), 0);
    EXPECT_EQ(m_host.numbers(), std::vector<int>{6007});
}

// Characters with a code page 932 form of the same look take it; every other one stays.
TEST(ContactCharacters, MappedOnlyWhereTheCodePageHasTheCharacter)
{
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {"10\u301C12時", "10～12時"},        {"03\u22121234", "03－1234"},   {"A\u2014B", "A―B"},
        {"\u00A2\u00A3\u00AC\u00A6", "￠￡￢￤"}, {"a\u00A0b", "a b"},          {"Müller", "Müller"},
        {"Café 😀", "Café 😀"},              {"山田　太郎", "山田　太郎"},       {"", ""},
        {"\u2016\u2016x\u301C", "\u2225\u2225x～"}, {"\u00A9 \u2122", "\u00A9 \u2122"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OlToCardCharacters(c.from), c.to) << c.from;
        const std::string kept = c.from;
        EXPECT_EQ(OlToCardCharacters(kept), c.to) << c.from;
    }
}

} // namespace
