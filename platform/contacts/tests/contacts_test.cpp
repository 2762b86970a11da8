// The contacts folder on folders the test makes: fixtures of both vCard versions read into the
// contact properties, rewrites that keep what the mapping does not own, files that Debian's
// python3-vobject reads back to the same values (and files it wrote, read by us), the kinds and
// the order of the items, and the refusals that keep the user's files intact.
#include "platform/contacts/contacts.h"
#include "platform/text/text.h"

#include "platform/base/testing/process.h"
#include "platform/fileops/fileops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace kv::contacts;

// vCard 4.0 as a desktop address book writes it: SORT-AS on N, a folded line that splits a
// Japanese word, escapes, a grouped TEL with a label, a PHOTO, properties of other programs.
const char* const kFixture40 =
    "BEGIN:VCARD\r\n"
    "VERSION:4.0\r\n"
    "UID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\n"
    "N;SORT-AS=\"ﾔﾏﾀﾞ,ﾀﾛｳ\":山田;太郎;;;\r\n"
    "FN:山田 太郎\r\n"
    "ORG:株式会社ケルヴァラ\\, 東京;営業部\\;第一課\r\n"
    "TITLE:課長\\n代理\r\n"
    "ADR;TYPE=work;LABEL=\"千葉県夷隅郡御宿町須賀1-2\":;;須賀1-2;夷隅郡御宿町;千葉県;299-51\r\n"
    " 05;日本\r\n"
    "ADR;TYPE=other:;;中区山下町1;横浜市;神奈川県;231-0023;\r\n"
    "item1.TEL;TYPE=work,voice;VALUE=uri:tel:03-1234-5678\r\n"
    "item1.X-ABLabel:代表\r\n"
    "TEL;TYPE=cell:090-0000-0000\r\n"
    "TEL;TYPE=\"work,voice\":03-1111-2222\r\n"
    "TEL;TYPE=other;TYPE=voice:0470-00-0000\r\n"
    "TEL;TYPE=work,fax:03-1234-5679\r\n"
    "TEL;TYPE=other,fax:0470-00-0001\r\n"
    "EMAIL;TYPE=work:taro@example.jp\r\n"
    "EMAIL:yamada@example.org\r\n"
    "PHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQ\r\n"
    " AAAABJRU5ErkJggg==\r\n"
    "X-SOCIALPROFILE;TYPE=twitter:https://example.org/taro\r\n"
    "REV:2026-12-01T09:30:15Z\r\n"
    "END:VCARD\r\n";

// Debian's interpreter, where python3-vobject is installed (not one that PATH may put first).
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

class ContactFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto dir = kv::fileops::createTempFolder("contacts_test");
        ASSERT_TRUE(dir);
        m_dir = *dir;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(m_dir / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name)
    {
        auto bytes = kv::fileops::readFile(m_dir / name);
        return bytes ? *bytes : std::string("<missing>");
    }
    ContactStore store()
    {
        auto s = ContactStore::open(m_dir);
        EXPECT_TRUE(s);
        return std::move(*s);
    }
    static std::string get(const Contact& c, const char* property)
    {
        auto v = c.get(property);
        EXPECT_TRUE(v) << property;
        return v ? *v : std::string();
    }
    // What python3-vobject reads from the file: one line per property it knows, "NAME|types|value",
    // structured values as their fields joined by "/".
    std::string vobjectView(const fs::path& file)
    {
        const char* script = R"(
import sys, vobject
card = vobject.readOne(open(sys.argv[1], encoding='utf-8').read())
def types(p):
    return ','.join(sorted(t.upper() for v in p.params.get('TYPE', []) for t in v.split(',')))
out = []
for p in card.getChildren():
    n = p.name.upper()
    if n == 'N':
        v = '/'.join([p.value.family, p.value.given])
    elif n == 'ADR':
        a = p.value
        v = '/'.join([a.street, a.city, a.region, a.code, a.country])
    elif n == 'ORG':
        v = '/'.join(p.value)
    elif n in ('FN', 'TITLE', 'TEL', 'EMAIL', 'X-PHONETIC-LAST-NAME', 'X-PHONETIC-FIRST-NAME'):
        v = p.value
    else:
        continue
    out.append(n + '|' + types(p) + '|' + v.replace('\n', '\\n'))
print('\n'.join(out))
)";
        std::string out;
        const int rc = kv::testing::runProgram({python(), "-c", script, file.string()}, &out, true);
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
    fs::path m_dir;
};

TEST_F(ContactFolder, FixturesOfBothVersionsReadIntoTheProperties)
{
    // 3.0 as python3-vobject and older address books write it: folding inside a character
    // sequence, bare 2.1-style types, the phonetic names, LF line ends.
    write("b.vcf",
          "BEGIN:VCARD\nVERSION:3.0\nN:Smith;John;;;\nFN:John Smith\nX-PHONETIC-LAST-NAME:ｽﾐｽ\n"
          "X-PHONETIC-FIRST-NAME:ｼﾞｮﾝ\nORG:Acme\nTEL;WORK;VOICE:+1 555 0100\nTEL;TYPE=WORK:+1 555 0101\n"
          "EMAIL;TYPE=INTERNET:john@exa\n mple.com\nEND:VCARD\n");
    write("a.vcf", kFixture40);
    ASSERT_TRUE(kv::fileops::setModificationTime(m_dir / "b.vcf", std::chrono::system_clock::from_time_t(1700000000)));
    ContactStore s = store();
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.items().size(), 2u);
    const Contact& a = s.items()[0];
    const Contact& b = s.items()[1];
    EXPECT_EQ(a.path().filename(), "a.vcf");
    const std::map<std::string, std::string> expectA = {
        {"LastName", "山田"}, {"FirstName", "太郎"}, {"YomiLastName", "ﾔﾏﾀﾞ"}, {"YomiFirstName", "ﾀﾛｳ"},
        {"CompanyName", "株式会社ケルヴァラ, 東京"}, {"Department", "営業部;第一課"}, {"JobTitle", "課長\n代理"},
        {"BusinessAddressPostalCode", "299-5105"}, {"BusinessAddressState", "千葉県"},
        {"BusinessAddressCity", "夷隅郡御宿町"}, {"BusinessAddressStreet", "須賀1-2"},
        {"BusinessAddressCountry", "日本"}, {"OtherAddressCity", "横浜市"}, {"OtherAddressCountry", ""},
        {"BusinessTelephoneNumber", "tel:03-1234-5678"}, {"Business2TelephoneNumber", "03-1111-2222"},
        {"OtherTelephoneNumber", "0470-00-0000"}, {"BusinessFaxNumber", "03-1234-5679"},
        {"OtherFaxNumber", "0470-00-0001"}, {"Email1Address", "taro@example.jp"},
        {"Email2Address", "yamada@example.org"}};
    for (const auto& [property, value] : expectA)
        EXPECT_EQ(get(a, property.c_str()), value) << property;
    EXPECT_EQ(a.lastModificationTime(), 1796117415);   // 2026-12-01 09:30:15 UTC
    const std::map<std::string, std::string> expectB = {
        {"LastName", "Smith"}, {"FirstName", "John"}, {"YomiLastName", "ｽﾐｽ"}, {"YomiFirstName", "ｼﾞｮﾝ"},
        {"CompanyName", "Acme"}, {"Department", ""}, {"BusinessTelephoneNumber", "+1 555 0100"},
        {"Business2TelephoneNumber", "+1 555 0101"}, {"Email1Address", "john@example.com"}, {"Email2Address", ""}};
    for (const auto& [property, value] : expectB)
        EXPECT_EQ(get(b, property.c_str()), value) << property;
    // Without REV: the file's time.
    EXPECT_EQ(b.lastModificationTime(), 1700000000);
    EXPECT_FALSE(a.get("Nickname"));
    EXPECT_EQ(a.get("Nickname").error().code, kUnknownProperty);
}

TEST_F(ContactFolder, RewriteKeepsEveryLineTheMappingDoesNotOwn)
{
    write("a.vcf", kFixture40);
    ContactStore s = store();
    ASSERT_TRUE(s.load());
    Contact& a = s.items()[0];
    ASSERT_TRUE(a.set("JobTitle", "部長"));
    ASSERT_TRUE(a.set("Email2Address", ""));
    ASSERT_TRUE(a.set("OtherAddressStreet", ""));
    ASSERT_TRUE(a.set("OtherAddressCity", ""));
    ASSERT_TRUE(a.set("OtherAddressState", ""));
    ASSERT_TRUE(a.set("OtherAddressPostalCode", ""));
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(s.save(a));
    const std::string after = read("a.vcf");
    for (const char* kept : {"VERSION:4.0\r\n", "UID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\n",
                             "N;SORT-AS=\"ﾔﾏﾀﾞ,ﾀﾛｳ\":山田;太郎;;;\r\n", "item1.X-ABLabel:代表\r\n",
                             "item1.TEL;TYPE=work,voice;VALUE=uri:tel:03-1234-5678\r\n",
                             "X-SOCIALPROFILE;TYPE=twitter:https://example.org/taro\r\n",
                             "TEL;TYPE=other;TYPE=voice:0470-00-0000\r\n", "TITLE:部長\r\n"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    EXPECT_EQ(after.find("yamada@example.org"), std::string::npos);
    EXPECT_EQ(after.find("ADR;TYPE=other"), std::string::npos);
    // A line the save did not change stands as it was, its folding included.
    EXPECT_NE(after.find("PHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQ\r\n"
                         " AAAABJRU5ErkJggg==\r\n"),
              std::string::npos);
    std::vector<VCard> cards;
    std::string error;
    ASSERT_TRUE(parseVCards(after, cards, error)) << error;
    const VProperty* photo = cards[0].find("PHOTO");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->value.size(), std::string("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==").size());
    EXPECT_GE(a.lastModificationTime(), before);
    EXPECT_EQ(vobjectView(m_dir / "a.vcf").find("TITLE||部長") != std::string::npos, true);
}

TEST_F(ContactFolder, NewContactsAreThreeZeroAndReadTheSameInVobject)
{
    ContactStore s = store();
    Contact c = s.createItem();
    const std::vector<std::pair<const char*, std::string>> values = {
        {"LastName", "佐藤"}, {"FirstName", "花子, 二世"}, {"YomiLastName", "ｻﾄｳ"}, {"YomiFirstName", "ﾊﾅｺ"},
        {"CompanyName", "A;B 商事"}, {"Department", "総務部"}, {"JobTitle", "主任\n兼務"},
        {"BusinessAddressPostalCode", "100-0001"}, {"BusinessAddressState", "東京都"},
        {"BusinessAddressCity", "千代田区"}, {"BusinessAddressStreet", std::string(30, 'x') + "千代田一丁目一番一号"},
        {"BusinessAddressCountry", "日本"}, {"OtherAddressState", "大阪府"}, {"OtherAddressCity", "大阪市北区"},
        {"BusinessTelephoneNumber", "03-0000-0001"}, {"Business2TelephoneNumber", "03-0000-0002"},
        {"OtherTelephoneNumber", "06-0000-0003"}, {"BusinessFaxNumber", "03-0000-0004"},
        {"OtherFaxNumber", "06-0000-0005"}, {"Email1Address", "hanako@example.jp"}, {"Email2Address", "h@example.org"}};
    for (const auto& [property, value] : values)
        ASSERT_TRUE(c.set(property, value)) << property;
    ASSERT_TRUE(s.save(c));
    EXPECT_EQ(c.path().extension(), ".vcf");
    EXPECT_EQ(read(c.path().filename().string()).substr(0, 26), "BEGIN:VCARD\r\nVERSION:3.0\r\n");
    const std::string expected =
        "N||佐藤/花子, 二世\n"
        "FN||佐藤 花子, 二世\n"
        "X-PHONETIC-LAST-NAME||ｻﾄｳ\n"
        "X-PHONETIC-FIRST-NAME||ﾊﾅｺ\n"
        "ORG||A;B 商事/総務部\n"
        "TITLE||主任\\n兼務\n"
        "ADR|WORK|" + std::string(30, 'x') + "千代田一丁目一番一号/千代田区/東京都/100-0001/日本\n"
        "ADR|OTHER|/大阪市北区/大阪府//\n"
        "TEL|VOICE,WORK|03-0000-0001\n"
        "TEL|VOICE,WORK|03-0000-0002\n"
        "TEL|OTHER,VOICE|06-0000-0003\n"
        "TEL|FAX,WORK|03-0000-0004\n"
        "TEL|FAX,OTHER|06-0000-0005\n"
        "EMAIL||hanako@example.jp\n"
        "EMAIL||h@example.org\n";
    EXPECT_EQ(vobjectView(c.path()), expected);
    // Read back by the store: the same values.
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.items().size(), 1u);
    for (const auto& [property, value] : values)
        EXPECT_EQ(get(s.items()[0], property), value) << property;
}

TEST_F(ContactFolder, FilesWrittenByVobjectReadCorrectly)
{
    const char* script = R"(
import sys, vobject
c = vobject.vCard()
c.add('n').value = vobject.vcard.Name(family='鈴木', given='一郎')
c.add('fn').value = '鈴木 一郎'
c.add('org').value = ['株式会社, 例', '開発;部']
t = c.add('tel'); t.value = '045-000-0000'; t.type_param = ['WORK', 'VOICE']
f = c.add('tel'); f.value = '045-000-0001'; f.type_param = ['WORK', 'FAX']
a = c.add('adr'); a.value = vobject.vcard.Address(street='みなとみらい1\n2F', city='横浜市西区', region='神奈川県', code='220-0012', country='日本'); a.type_param = 'WORK'
c.add('email').value = 'ichiro@example.jp'
c.add('x-phonetic-last-name').value = 'ｽｽﾞｷ'
open(sys.argv[1], 'w', encoding='utf-8').write(c.serialize())
)";
    std::string out;
    ASSERT_EQ(kv::testing::runProgram({python(), "-c", script, (m_dir / "v.vcf").string()}, &out, true), 0) << out;
    ContactStore s = store();
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.items().size(), 1u);
    const Contact& c = s.items()[0];
    const std::map<std::string, std::string> expected = {
        {"LastName", "鈴木"}, {"FirstName", "一郎"}, {"CompanyName", "株式会社, 例"}, {"Department", "開発;部"},
        {"BusinessTelephoneNumber", "045-000-0000"}, {"BusinessFaxNumber", "045-000-0001"},
        {"BusinessAddressStreet", "みなとみらい1\n2F"}, {"BusinessAddressCity", "横浜市西区"},
        {"BusinessAddressState", "神奈川県"}, {"BusinessAddressPostalCode", "220-0012"},
        {"Email1Address", "ichiro@example.jp"}, {"YomiLastName", "ｽｽﾞｷ"}, {"YomiFirstName", ""}};
    for (const auto& [property, value] : expected)
        EXPECT_EQ(get(c, property.c_str()), value) << property;
}

TEST_F(ContactFolder, OrderKindsAndTheSecondOfAKind)
{
    write("c.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:1\r\nEND:VCARD\r\n");
    write("b.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nFN:Old team\r\nEND:VCARD\r\n");
    write("a.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;;;;\r\nFN:A\r\nEND:VCARD\r\n");
    write("notes.txt", "not a contact");
    ContactStore s = store();
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.items().size(), 3u);
    EXPECT_EQ(s.items()[0].path().filename(), "a.vcf");
    EXPECT_FALSE(s.items()[0].isGroup());
    EXPECT_TRUE(s.items()[1].isGroup());
    EXPECT_TRUE(s.items()[2].isGroup());
    const std::string group = read("c.vcf");
    EXPECT_EQ(s.save(s.items()[2]).error().code, kIsGroup);
    EXPECT_EQ(s.remove(s.items()[2]).error().code, kIsGroup);
    EXPECT_EQ(read("c.vcf"), group);

    // The second of a kind set alone keeps its place behind an empty first; a first cleared
    // while a second stays is emptied, not removed.
    Contact& a = s.items()[0];
    ASSERT_TRUE(a.set("Business2TelephoneNumber", "2"));
    ASSERT_TRUE(a.set("Email2Address", "second@example.jp"));
    EXPECT_EQ(get(a, "BusinessTelephoneNumber"), "");
    EXPECT_EQ(get(a, "Business2TelephoneNumber"), "2");
    EXPECT_EQ(get(a, "Email1Address"), "");
    ASSERT_TRUE(a.set("BusinessTelephoneNumber", "1"));
    ASSERT_TRUE(a.set("BusinessTelephoneNumber", ""));
    EXPECT_EQ(get(a, "Business2TelephoneNumber"), "2");
    ASSERT_TRUE(a.set("Business2TelephoneNumber", ""));
    ASSERT_TRUE(a.set("FirstName", "B"));
    EXPECT_EQ(a.card().find("FN")->value, "A B");
    ASSERT_TRUE(s.save(a));
    ASSERT_TRUE(s.load());
    EXPECT_EQ(get(s.items()[0], "Email2Address"), "second@example.jp");
    EXPECT_EQ(get(s.items()[0], "BusinessTelephoneNumber"), "");
}

// Contacts that hold a property more than once, of both kinds, in other spellings, encoded, or
// not at all.
const char* const kOddContacts[] = {
    kFixture40,
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Only;;;;\r\nEND:VCARD\r\n",
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;B;;;\r\nORG:Acme\r\nORG:Second;Dept2\r\n"
    "ADR;TYPE=WORK,OTHER:;;both st;both city;both state;100-0001;日本\r\nADR;type=work:;;st2;city2;;;\r\n"
    "ADR;TYPE=OTHER:;;;;;530-0001;\r\nEMAIL:1@example.jp\r\nEMAIL:2@example.jp\r\nEMAIL:3@example.jp\r\n"
    "TEL;TYPE=WORK:1\r\nTEL;TYPE=CELL,WORK:cell\r\nTEL:plain\r\nTEL;TYPE=work,voice:2\r\nTEL;TYPE=WORK,VOICE:3\r\n"
    "item1.TEL;TYPE=OTHER,FAX:of\r\nTEL;TYPE=FAX:fax\r\nTITLE:t1\r\nTITLE:t2\r\nEND:VCARD\r\n",
    "BEGIN:VCARD\r\nVERSION:4.0\r\nN;SORT-AS=\"ヤマダ,タロウ\":山田;太郎;;;\r\nX-PHONETIC-FIRST-NAME:たろう\r\n"
    "ORG:;Dept only\r\nADR;TYPE=other:;;;;;;\r\nEND:VCARD\r\n",
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=E5=B1=B1=E7=94=B0;=E5=A4=AA=E9=83=8E\r\n"
    "ORG;QUOTED-PRINTABLE:A=3DB;C\r\nADR;WORK;ENCODING=QUOTED-PRINTABLE:;;=E9=A0=88=E8=B3=80;;;;\r\n"
    "TEL;WORK;VOICE:03\\,1\r\nEMAIL;INTERNET:x@example.jp\r\nEND:VCARD\r\n",
};

// Every property read at once reads as each read alone, in any spelling of its name; a set
// changes no other property outside the ones it names as changed.
TEST_F(ContactFolder, AllPropertiesAtOnceAndWhatASetChanges)
{
    for (std::size_t f = 0; f < std::size(kOddContacts); ++f)
        write("c" + std::to_string(f) + ".vcf", kOddContacts[f]);
    write("sjis.vcf", *kv::text::toCp932("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:鈴木;一郎\r\n"
                                         "ADR;WORK;CHARSET=SHIFT_JIS:;;丸の内1;千代田区;東京都;;\r\nEND:VCARD\r\n"));
    ContactStore s = store();
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.items().size(), std::size(kOddContacts) + 1);
    for (const Contact& c : s.items()) {
        const auto all = c.getAll();
        for (std::size_t i = 0; i < kProperties.size(); ++i) {
            const std::string name(kProperties[i]);
            EXPECT_EQ(all[i], get(c, name.c_str())) << c.path().filename() << " " << name;
            std::string lower = name;
            for (char& ch : lower)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(get(c, lower.c_str()), all[i]) << lower;
        }
        for (std::size_t set = 0; set < kProperties.size(); ++set)
            for (const char* value : {"", "new"}) {
                Contact changed = c;
                ASSERT_TRUE(changed.set(kProperties[set], value));
                const auto after = changed.getAll();
                for (std::size_t read = 0; read < kProperties.size(); ++read) {
                    if (!(changedBySet(set) >> read & 1)) {
                        EXPECT_EQ(after[read], all[read]) << c.path().filename() << ": " << kProperties[set]
                                                          << " set to '" << value << "' changed " << kProperties[read];
                    }
                }
            }
    }
    const auto named = [&](const char* file) {
        for (const Contact& c : s.items())
            if (c.path().filename() == file)
                return c.getAll();
        ADD_FAILURE() << file;
        return std::array<std::string, kProperties.size()>{};
    };
    // The first holder of a role, the second TEL and EMAIL of their kind, an ADR of both kinds.
    const auto odd = named("c2.vcf");
    EXPECT_EQ(odd[propertyIndex("CompanyName")], "Acme");
    EXPECT_EQ(odd[propertyIndex("Department")], "");
    EXPECT_EQ(odd[propertyIndex("BusinessAddressStreet")], "both st");
    EXPECT_EQ(odd[propertyIndex("OtherAddressStreet")], "both st");
    EXPECT_EQ(odd[propertyIndex("Business2TelephoneNumber")], "2");
    EXPECT_EQ(odd[propertyIndex("OtherFaxNumber")], "of");
    EXPECT_EQ(odd[propertyIndex("Email2Address")], "2@example.jp");
    EXPECT_EQ(odd[propertyIndex("JobTitle")], "t1");
    const auto phonetic = named("c3.vcf");
    EXPECT_EQ(phonetic[propertyIndex("YomiLastName")], "ヤマダ");
    EXPECT_EQ(phonetic[propertyIndex("YomiFirstName")], "たろう");
    const auto encoded = named("c4.vcf");
    EXPECT_EQ(encoded[propertyIndex("LastName")], "山田");
    EXPECT_EQ(encoded[propertyIndex("CompanyName")], "A=B");
    EXPECT_EQ(encoded[propertyIndex("BusinessAddressStreet")], "須賀");
    EXPECT_EQ(encoded[propertyIndex("BusinessTelephoneNumber")], "03,1");
    EXPECT_EQ(named("sjis.vcf")[propertyIndex("BusinessAddressCity")], "千代田区");

    // Where a set does change another: the first ORG cleared away brings up the second one's
    // department; an ADR of both kinds changes under both.
    Contact c = s.items()[2];
    ASSERT_EQ(c.path().filename(), "c2.vcf");
    ASSERT_TRUE(c.set("CompanyName", ""));
    EXPECT_EQ(get(c, "Department"), "Dept2");
    ASSERT_TRUE(c.set("BusinessAddressPostalCode", "999-9999"));
    EXPECT_EQ(get(c, "OtherAddressPostalCode"), "999-9999");
    EXPECT_TRUE(changedBySet(propertyIndex("CompanyName")) >> propertyIndex("Department") & 1);
    EXPECT_TRUE(changedBySet(propertyIndex("BusinessAddressPostalCode")) >> propertyIndex("OtherAddressStreet") & 1);
}

TEST_F(ContactFolder, RefusalsKeepTheFiles)
{
    write("a.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;;;;\r\nFN:A\r\nEND:VCARD\r\n");
    ContactStore s = store();
    ASSERT_TRUE(s.load());
    Contact a = s.items()[0];

    // Changed by another program after it was read: not overwritten.
    write("a.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Changed;;;;\r\nFN:Changed\r\nEND:VCARD\r\n");
    ASSERT_TRUE(a.set("LastName", "Mine"));
    EXPECT_EQ(s.save(a).error().code, kChangedOnDisk);
    EXPECT_NE(read("a.vcf").find("Changed"), std::string::npos);

    // A file that holds no readable vCard is left out of the load and named with its reason,
    // given also as a kind, a fault and its line for callers that word it; the other files are
    // read.
    using Why = ContactStore::Unreadable::Why;
    struct Bad {
        const char* name;
        std::string text;
        Why why;
        VCardFault fault;
        int line;
    };
    const Bad bad[] = {
        {"no end", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\n", Why::NotVCards, VCardFault::CardWithoutEnd, 0},
        {"neither utf-8 nor shift-jis", "BEGIN:VCARD\r\nFN:\x80\xFF\xFE\r\nEND:VCARD\r\n", Why::NotText,
         VCardFault::NotUtf8, 0},
        {"no colon", "BEGIN:VCARD\r\nFN x\r\nEND:VCARD\r\n", Why::NotVCards, VCardFault::NotAProperty, 2},
        {"nested", "BEGIN:VCARD\r\nBEGIN:VCARD\r\n", Why::NotVCards, VCardFault::CardInsideCard, 2},
        {"end alone", "\r\nEND:VCARD\r\n", Why::NotVCards, VCardFault::EndWithoutBegin, 2},
        {"text before", "FN:x\r\n", Why::NotVCards, VCardFault::TextOutsideCard, 1},
        {"empty", "", Why::NotVCards, VCardFault::NoCard, 0},
    };
    for (const Bad& b : bad) {
        write("z.vcf", b.text);
        ASSERT_TRUE(s.load()) << b.name;
        EXPECT_EQ(s.items().size(), 1u) << b.name;
        ASSERT_EQ(s.unreadable().size(), 1u) << b.name;
        const auto& u = s.unreadable()[0];
        EXPECT_EQ(u.path, m_dir / "z.vcf") << b.name;
        EXPECT_FALSE(u.reason.empty()) << b.name;
        EXPECT_EQ(u.why, b.why) << b.name;
        EXPECT_EQ(u.problem.fault, b.fault) << b.name;
        EXPECT_EQ(u.problem.line, b.line) << b.name;
    }
    fs::remove(m_dir / "z.vcf");

    // delete goes to the desktop trash, a new contact needs nothing deleted.
    ASSERT_TRUE(s.load());
    ASSERT_TRUE(s.remove(s.items()[0]));
    EXPECT_FALSE(fs::exists(m_dir / "a.vcf"));
    auto trash = kv::fileops::listTrash();
    ASSERT_TRUE(trash);
    bool trashed = false;
    for (const auto& item : *trash)
        trashed = trashed || item.originalPath == m_dir / "a.vcf";
    EXPECT_TRUE(trashed);
    Contact fresh = s.createItem();
    EXPECT_TRUE(s.remove(fresh));
}

// vCard 2.1 in Shift-JIS with quoted-printable values, a UTF-8 quoted-printable value broken
// over two lines, and a file of two contacts: each reads into its properties; a save changes
// only that contact's changed lines, in the file's own code; a delete from a file of several
// keeps the others there and the whole old file in the trash.
TEST_F(ContactFolder, VersionTwoOneShiftJisAndFilesOfSeveralContacts)
{
    const std::string sjis21 = kv::text::toCp932(
        "BEGIN:VCARD\r\n"
        "VERSION:2.1\r\n"
        "N;CHARSET=SHIFT_JIS:山田;太郎\r\n"
        "FN;CHARSET=SHIFT_JIS:山田 太郎\r\n"
        "ORG;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=8A=94=8E=AE=89=EF=8E=D0;=89=63=8B=C6\r\n"
        "TEL;WORK;VOICE:03-1111-2222\r\n"
        "X-CUSTOM;CHARSET=SHIFT_JIS:そのまま\r\n"
        "END:VCARD\r\n").value();
    write("a-sjis.vcf", sjis21);
    const std::string multi =
        "BEGIN:VCARD\nVERSION:3.0\nN:Suzuki;Hanako;;;\nFN:Hanako Suzuki\nEMAIL:h@example.jp\nEND:VCARD\n"
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:;;;;\r\n"
        "ORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E6=9D=B1=\r\n=E4=BA=AC\r\nTEL;WORK;VOICE:06-0000\r\nEND:VCARD\r\n";
    write("b-multi.vcf", multi);
    ContactStore s = store();
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.items().size(), 3u);
    EXPECT_TRUE(s.unreadable().empty());
    Contact& yamada = s.items()[0];
    EXPECT_EQ(get(yamada, "LastName"), "山田");
    EXPECT_EQ(get(yamada, "FirstName"), "太郎");
    EXPECT_EQ(get(yamada, "CompanyName"), "株式会社");
    EXPECT_EQ(get(yamada, "Department"), "営業");
    EXPECT_EQ(get(yamada, "BusinessTelephoneNumber"), "03-1111-2222");
    EXPECT_EQ(get(s.items()[1], "LastName"), "Suzuki");
    EXPECT_EQ(get(s.items()[1], "Email1Address"), "h@example.jp");
    EXPECT_EQ(get(s.items()[2], "LastName"), "");
    EXPECT_EQ(get(s.items()[2], "CompanyName"), "東京");
    EXPECT_EQ(get(s.items()[2], "BusinessTelephoneNumber"), "06-0000");

    // The Shift-JIS file stays Shift-JIS; the lines not changed keep their bytes.
    ASSERT_TRUE(yamada.set("JobTitle", "課長"));
    ASSERT_TRUE(yamada.set("LastName", "山田"));   // unchanged: N and FN stay
    ASSERT_TRUE(s.save(yamada));
    const std::string written = read("a-sjis.vcf");
    const std::string text = kv::text::fromCp932(written).value();
    for (const char* kept : {"N;CHARSET=SHIFT_JIS:山田;太郎\r\n", "FN;CHARSET=SHIFT_JIS:山田 太郎\r\n",
                             "ORG;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=8A=94=8E=AE=89=EF=8E=D0;=89=63=8B=C6\r\n",
                             "X-CUSTOM;CHARSET=SHIFT_JIS:そのまま\r\n", "TITLE:課長\r\n"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    ASSERT_TRUE(yamada.set("FirstName", "Müller"));
    EXPECT_EQ(s.save(yamada).error().code, kCannotEncode);
    EXPECT_EQ(read("a-sjis.vcf"), written);

    // In the file of two, the second contact's change leaves the first byte for byte.
    Contact& nameless = s.items()[2];
    ASSERT_TRUE(nameless.set("CompanyName", "大阪"));
    ASSERT_TRUE(s.save(nameless));
    std::string both = read("b-multi.vcf");
    EXPECT_EQ(both.substr(0, 89), multi.substr(0, 89));
    ASSERT_TRUE(s.load());
    EXPECT_EQ(get(s.items()[2], "CompanyName"), "大阪");
    EXPECT_EQ(get(s.items()[2], "BusinessTelephoneNumber"), "06-0000");
    // ...and a change of the first one after it keeps the second's.
    ASSERT_TRUE(s.items()[1].set("Email1Address", "new@example.jp"));
    ASSERT_TRUE(s.save(s.items()[1]));
    ASSERT_TRUE(s.save(s.items()[2]));
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.items().size(), 3u);
    EXPECT_EQ(get(s.items()[1], "Email1Address"), "new@example.jp");
    EXPECT_EQ(get(s.items()[2], "CompanyName"), "大阪");

    // Deleting one of the two.
    both = read("b-multi.vcf");
    ASSERT_TRUE(s.remove(s.items()[1]));
    ASSERT_TRUE(s.load());
    ASSERT_EQ(s.items().size(), 2u);
    EXPECT_EQ(get(s.items()[1], "CompanyName"), "大阪");
    auto trash = kv::fileops::listTrash();
    ASSERT_TRUE(trash);
    bool whole = false;
    for (const auto& item : *trash)
        if (item.originalPath == m_dir / "b-multi.vcf")
            whole = true;
    EXPECT_TRUE(whole);
}

// Saves in a batch: nothing in the folder changes until the commit, which puts them all in place;
// a contact saved twice in it is written once with both changes; a rollback, or a file another
// program wrote meanwhile or a new contact's name another program took meanwhile (a file, or a
// link to nothing), leaves the folder byte for byte as it was. The new names are looked for in a
// listing of the folder when they are many beside its files, one by one when they are few (a
// folder of many other contacts): either way a taken one is found.
TEST_F(ContactFolder, BatchSavesAppearTogetherOrNotAtAll)
{
    enum class End { Commit, Rollback, ChangedMeanwhile, NameTakenMeanwhile, NameTakenByALink };
    const struct Case {
        const char* name;
        End end;
        int others = 0;   // other contacts in the folder
    } cases[] = {{"commit", End::Commit},
                 {"rollback", End::Rollback},
                 {"changed by another program", End::ChangedMeanwhile},
                 {"new name taken by another program", End::NameTakenMeanwhile},
                 {"new name taken by a link", End::NameTakenByALink},
                 {"commit among many contacts", End::Commit, 40},
                 {"new name taken among many contacts", End::NameTakenMeanwhile, 40},
                 {"new name taken by a link among many contacts", End::NameTakenByALink, 40}};
    const std::string original = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;;;;\r\nFN:A\r\nEND:VCARD\r\n";
    const std::string theirs = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Theirs;;;;\r\nFN:Theirs\r\nEND:VCARD\r\n";
    auto folder = [&] {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(m_dir))
            out[e.path().filename().string()] = e.is_symlink() ? "->" : read(e.path().filename().string());
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(m_dir))
            fs::remove(e.path());
        write("a.vcf", original);
        std::map<std::string, std::string> othersNamed;   // file -> "LastName/FirstName"
        for (int k = 0; k < c.others; ++k) {
            const std::string name = "o" + std::to_string(100 + k) + ".vcf";
            write(name, original);
            othersNamed[name] = "A/";
        }
        ContactStore s = store();
        ASSERT_TRUE(s.load());
        const auto before = folder();

        s.beginBatch();
        Contact& a = s.items()[0];
        ASSERT_TRUE(a.set("LastName", "Mine"));
        ASSERT_TRUE(s.save(a));
        ASSERT_TRUE(a.set("FirstName", "Again"));
        ASSERT_TRUE(s.save(a)) << "the second save of a staged contact is no change on disk";
        Contact fresh = s.createItem();
        ASSERT_TRUE(fresh.set("LastName", "New"));
        ASSERT_TRUE(s.save(fresh));
        ContactStore other = store();
        ASSERT_TRUE(other.load());
        ASSERT_EQ(other.items().size(), 1u + std::size_t(c.others)) << "nothing visible before the commit";
        EXPECT_EQ(get(other.items()[0], "LastName"), "A");

        switch (c.end) {
        case End::Commit: {
            ASSERT_TRUE(s.commitBatch());
            ASSERT_TRUE(other.load());
            std::map<std::string, std::string> names;
            for (const Contact& x : other.items())
                names[x.path().filename().string()] = get(x, "LastName") + "/" + get(x, "FirstName");
            auto expected = othersNamed;
            expected["a.vcf"] = "Mine/Again";
            expected[fresh.path().filename().string()] = "New/";
            EXPECT_EQ(names, expected);
            EXPECT_EQ(folder().size(), 2u + std::size_t(c.others)) << "no staged file left";
            break;
        }
        case End::Rollback:
            s.rollbackBatch();
            EXPECT_EQ(folder(), before);
            break;
        case End::ChangedMeanwhile: {
            write("a.vcf", theirs);
            const kv::Status committed = s.commitBatch();
            ASSERT_FALSE(committed);
            EXPECT_EQ(committed.error().code, kChangedOnDisk);
            auto expected = before;
            expected["a.vcf"] = theirs;
            EXPECT_EQ(folder(), expected);
            break;
        }
        case End::NameTakenMeanwhile:
        case End::NameTakenByALink: {
            const std::string name = fresh.path().filename().string();
            if (c.end == End::NameTakenMeanwhile)
                write(name, theirs);
            else
                fs::create_symlink(m_dir / "nothing.vcf", m_dir / name);
            const kv::Status committed = s.commitBatch();
            ASSERT_FALSE(committed);
            EXPECT_EQ(committed.error().code, kChangedOnDisk);
            auto expected = before;
            expected[name] = c.end == End::NameTakenMeanwhile ? theirs : "->";
            EXPECT_EQ(folder(), expected);
            break;
        }
        }
    }
}

// Values as a vCard writes them: the escapes of text, a structured value's parts (an escaped
// semicolon inside a part, an empty part, a backslash left at the end).
// replaceAll puts the new set in place of every contact loaded and keeps the rest of the folder:
// groups, a file's groups without its contacts, files that are no contacts, unreadable files,
// folders. The old contacts are in the trash as files of the folder; nothing of the run is left.
TEST_F(ContactFolder, ReplaceAllKeepsWhatIsNoContactAndTrashesTheOld)
{
    const std::string group = "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nFN:G\r\nEND:VCARD\r\n";
    const std::string person = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:古い;一;;;\r\nFN:古い 一\r\nEND:VCARD\r\n";
    write("old.vcf", person);
    write("team.vcf", group);
    write("mixed.vcf", group + person);
    write("notes.txt", "notes");
    write("bad.vcf", "not a vcard");
    fs::create_directories(m_dir / "sub");
    write("sub/x.vcf", person);
    ContactStore st = store();
    ASSERT_TRUE(st.load());
    std::vector<Contact> fresh;
    for (const char* name : {"新しい", "別の"}) {
        fresh.push_back(st.createItem());
        ASSERT_TRUE(fresh.back().set("LastName", name));
    }
    ASSERT_TRUE(st.replaceAll(fresh));

    ContactStore again = store();
    ASSERT_TRUE(again.load());
    std::vector<std::string> names;
    for (const Contact& c : again.items())
        names.push_back(c.isGroup() ? "group " + c.path().filename().string() : get(c, "LastName"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"group mixed.vcf", "group team.vcf", "別の", "新しい"}));
    EXPECT_EQ(read("team.vcf"), group);
    EXPECT_EQ(read("mixed.vcf"), group);
    EXPECT_EQ(read("notes.txt"), "notes");
    EXPECT_EQ(read("bad.vcf"), "not a vcard");
    EXPECT_EQ(read("sub/x.vcf"), person);
    EXPECT_FALSE(fs::exists(m_dir / "old.vcf"));
    EXPECT_FALSE(fs::exists(m_dir / ".kv-replaced"));
    EXPECT_FALSE(fs::exists(m_dir.parent_path() / ("." + m_dir.filename().string() + ".kv-replace")));
    auto trash = kv::fileops::listTrash();
    ASSERT_TRUE(trash);
    std::map<std::string, std::string> trashed;
    for (const auto& item : *trash)
        if (item.originalPath.parent_path() == m_dir)
            trashed[item.originalPath.filename().string()] = *kv::fileops::readFile(item.trashedPath);
    EXPECT_EQ(trashed, (std::map<std::string, std::string>{{"mixed.vcf", group + person}, {"old.vcf", person}}));
}

TEST(VCardText, EscapesAndParts)
{
    const struct {
        const char* text;
        const char* escaped;
    } escapes[] = {
        {"", ""}, {"山田 太郎", "山田 太郎"}, {"a,b;c\\d", "a\\,b\\;c\\\\d"}, {"x\r\ny\rz\nw", "x\\ny\\nz\\nw"},
    };
    for (const auto& e : escapes) {
        EXPECT_EQ(escapeText(e.text), e.escaped) << e.text;
        EXPECT_EQ(unescapeText(e.escaped), std::string(e.text) == "x\r\ny\rz\nw" ? "x\ny\nz\nw" : e.text) << e.escaped;
    }
    const struct {
        const char* escaped;
        const char* text;
    } unescapes[] = {{"a\\:b\\N", "a:b\n"}, {"\\q", "\\q"}, {"end\\", "end\\"}};
    for (const auto& u : unescapes)
        EXPECT_EQ(unescapeText(u.escaped), u.text) << u.escaped;
    const struct {
        const char* value;
        std::vector<std::string> parts;
    } structured[] = {
        {"", {""}},
        {";", {"", ""}},
        {"A;B\\;C;;D\\\\", {"A", "B;C", "", "D\\"}},
        {"a\\", {"a\\"}},
        {"山田;太郎\\,二世;;;", {"山田", "太郎,二世", "", "", ""}},
    };
    for (const auto& c : structured) {
        EXPECT_EQ(splitComponents(c.value), c.parts) << c.value;
        if (std::string(c.value) != "a\\") {   // written back, the lone backslash is escaped
            EXPECT_EQ(joinComponents(c.parts), c.value) << c.value;
        }
    }
}

TEST(ContactRev, TimesOfTheForms)
{
    struct Case {
        const char* rev;
        bool ok;
        std::time_t t;
    };
    const Case cases[] = {
        {"20261201T093015Z", true, 1796117415},
        {"2026-12-01T09:30:15Z", true, 1796117415},
        {"2026-12-01T09:30:15.123Z", true, 1796117415},
        {"20261201T183015+0900", true, 1796117415},
        {"2026-12-01T04:30:15-05:00", true, 1796117415},
        {"20261201T093015", true, 1796117415},
        {"20261201", true, 1796083200},
        {"", false, 0},
        {"yesterday", false, 0},
        {"20261301T000000Z", false, 0},
        {"2026120", false, 0},
    };
    for (const Case& c : cases) {
        std::time_t t = 0;
        EXPECT_EQ(parseRev(c.rev, t), c.ok) << c.rev;
        if (c.ok) {
            EXPECT_EQ(t, c.t) << c.rev;
        }
    }
    EXPECT_EQ(formatRev(1796117415), "20261201T093015Z");
    EXPECT_EQ(formatRev(1796117416), "20261201T093016Z");
    EXPECT_EQ(formatRev(1796117415), "20261201T093015Z");
    // The written form reads as timegm reads it, a day past the month's end and a leap second
    // running on.
    for (const char* rev : {"20240229T000000Z", "20230229T120000Z", "20250231T235960Z", "19700101T000000Z",
                            "19691231T235959Z", "00010101T000000Z", "99991231T235959Z", "21000301T000000Z",
                            "16000229T010203Z"}) {
        std::tm tm{};
        const std::string r = rev;
        tm.tm_year = std::stoi(r.substr(0, 4)) - 1900;
        tm.tm_mon = std::stoi(r.substr(4, 2)) - 1;
        tm.tm_mday = std::stoi(r.substr(6, 2));
        tm.tm_hour = std::stoi(r.substr(9, 2));
        tm.tm_min = std::stoi(r.substr(11, 2));
        tm.tm_sec = std::stoi(r.substr(13, 2));
        std::time_t t = 0;
        ASSERT_TRUE(parseRev(rev, t)) << rev;
        EXPECT_EQ(t, ::timegm(&tm)) << rev;
    }
}

} // namespace
