#include "card/output/mdloutlook.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_record.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/strcmn.h"
#include "card/output/mdlapp.h"
#include "card/output/outlistmodel.h"
#include "card/q7rmcadr/q7rmcadr.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

#include <algorithm>
#include <array>
#include <cstring>

int16_t OlOverwriteForced = 0;

namespace {

using kv::contacts::Contact;
using kv::contacts::propertyIndex;
using kv::dao::Recordset;
using kv::dao::Value;

constexpr int16_t kOlRuntimeError = 5;   // a property the contact refused
constexpr int16_t kOlMessage = 6007;

std::string olTrim(std::string_view s) { return std::string(kv::text::trim(s)); }
// The same for a text of no further use: kept as it is when there is nothing to trim.
std::string olTrim(std::string&& s)
{
    const std::string_view t = kv::text::trim(s);
    return t.size() == s.size() ? std::move(s) : std::string(t);
}
std::string olTrim(const std::string& s) { return olTrim(std::string_view(s)); }

// Null reads as empty text.
int olRead(Recordset& rs, const char* field, std::string& out)
{
    Value v;
    if (int e = rs.GetFieldValue(field, v))
        return e;
    out = v.isNull() ? std::string() : std::move(v).toText();
    return 0;
}

int olWrite(Recordset& rs, const char* field, std::string text)
{
    return text.empty() ? rs.SetFieldValue(field, Value()) : rs.SetFieldValue(field, Value(std::move(text)));
}

// The contact's properties as the card stores their characters (OlToCardCharacters), read in one
// pass over the contact; one that a set through this reader may have changed is read again.
class ContactTexts {
public:
    explicit ContactTexts(const Contact& c) : m_contact(c), m_at(c.getAll())
    {
        for (std::string& text : m_at)
            text = OlToCardCharacters(std::move(text));
    }
    const std::string& operator[](std::size_t property) const
    {
        if (const std::uint32_t bit = std::uint32_t(1) << property; m_stale & bit) {
            auto v = m_contact.get(kv::contacts::kProperties[property]);
            m_at[property] = v ? OlToCardCharacters(std::move(*v)) : std::string();
            m_stale &= ~bit;
        }
        return m_at[property];
    }
    // The property (by its place in kProperties) set: 0 or kOlRuntimeError.
    int16_t set(Contact& c, std::size_t property, const std::string& value)
    {
        m_stale |= kv::contacts::changedBySet(property);
        return c.set(kv::contacts::kProperties[property], value) ? 0 : kOlRuntimeError;
    }

private:
    const Contact& m_contact;
    mutable std::array<std::string, kv::contacts::kProperties.size()> m_at;
    mutable std::uint32_t m_stale = 0;   // by place in kProperties: to be read again
};

// UTF-8 code points, for the kana conversions of runs of one script.
char32_t olDecode(std::string_view s, std::size_t& i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (n != 0 && i + n >= s.size()) {   // cut short: the byte alone
        ++i;
        return c;
    }
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k <= n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n + 1;
    return cp;
}

// Applies convert to every run of characters that inRun accepts; the rest stays as it is.
template <class Pred, class Convert>
std::string olConvertRuns(std::string_view s, Pred inRun, Convert convert)
{
    std::string out, run;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = olDecode(s, i);
        if (inRun(cp)) {
            run.append(s.substr(start, i - start));
            continue;
        }
        if (!run.empty()) {
            out += convert(run);
            run.clear();
        }
        out.append(s.substr(start, i - start));
    }
    if (!run.empty())
        out += convert(run);
    return out;
}

// Half-width katakana (with its marks and punctuation) -> full-width katakana.
std::string olReadingToContact(std::string_view s)
{
    return olConvertRuns(s, [](char32_t c) { return c >= 0xFF61 && c <= 0xFF9F; },
                         [](const std::string& r) { return kv::text::toFullWidth(r); });
}

// Hiragana and full-width katakana -> half-width katakana (letters without a half-width form
// stay full-width).
std::string olReadingToCard(std::string_view s)
{
    const std::string katakana = kv::text::hiraganaToKatakana(s);
    return olConvertRuns(katakana, [](char32_t c) { return c >= 0x30A1 && c <= 0x30FC; },
                         [](const std::string& r) { return kv::text::toHalfWidth(r); });
}

// Rule A: the first half-width space, else the first full-width one; left untrimmed, right
// trimmed; without a space the whole text is the family name.
void olSplitName(const std::string& text, std::string& family, std::string& given)
{
    std::size_t p = text.find(' '), len = 1;
    if (p == std::string::npos) {
        p = text.find("\xE3\x80\x80");
        len = 3;
    }
    if (p == std::string::npos) {
        family = text;
        given.clear();
        return;
    }
    family = text.substr(0, p);
    given = olTrim(std::string_view(text).substr(p + len));
}

// Card_Addr's three parts of the address, each up to its NUL without trailing NUL or TAB;
// false when the library does not divide it.
bool olSplitAddress(const std::string& address, std::string parts[3])
{
    if (q7rmcadr::cardAddrText(address, parts) != 0)
        return false;
    for (std::size_t k = 0; k < 3; ++k)
        parts[k] = StrCmn_TrimNulTab(parts[k]);
    return true;
}

// The card fields a transfer writes, in the order of OlFieldLimits::bytes.
constexpr std::array<const char*, std::tuple_size_v<decltype(OlFieldLimits::bytes)>> kCutFields = {
    "名前", "名前ﾖﾐ", "会社", "部署", "役職", "〒", "住所", "〒2", "住所2", "TEL", "TEL2", "TEL3", "FAX", "FAX2",
    "E-MAIL", "E-MAIL2"};

// A field's place in kCutFields; kCutFields.size() for any other.
constexpr std::size_t cutField(std::string_view field)
{
    for (std::size_t i = 0; i < kCutFields.size(); ++i)
        if (std::string_view(kCutFields[i]) == field)
            return i;
    return kCutFields.size();
}

// The field's byte limit from the card field table (40 for 名前 when the table has none).
std::size_t olMaxLen(const char* field)
{
    const KoumokuTable& t = CardKoumokuTable();
    const std::string_view name = field;
    for (int i = 0; i < t.Count && i < kKoumokuSlots; ++i)
        if (t.Item[std::size_t(i)].DbName == name && t.Item[std::size_t(i)].MaxLen > 0)
            return std::size_t(t.Item[std::size_t(i)].MaxLen);
    return std::strcmp(field, "名前") == 0 ? 40 : 0;
}

// Step 2 of the transfer: cut at the last whole character within the field's bytes (none: no
// limit).
std::string olCut(std::string text, std::size_t max)
{
    if (max != 0)
        text.resize(std::min(text.size(), kv::text::fitCp932Bytes(text, max)));
    return text;
}

// A card field and its place in kCutFields; a contact property by its place in kProperties.
struct CardField {
    const char* name;
    std::size_t cut;
};
consteval CardField cardField(const char* name)
{
    if (cutField(name) == kCutFields.size())
        throw "a field the transfer does not cut";
    return {name, cutField(name)};
}
consteval std::size_t property(std::string_view name)
{
    if (propertyIndex(name) == kv::contacts::kProperties.size())
        throw "not a contact property";
    return propertyIndex(name);
}

constexpr CardField kName = cardField("名前"), kReading = cardField("名前ﾖﾐ");

struct PlainField {
    CardField field;
    std::size_t property;
};
constexpr PlainField kBefore[] = {{cardField("会社"), property("CompanyName")},
                                  {cardField("部署"), property("Department")},
                                  {cardField("役職"), property("JobTitle")},
                                  {cardField("〒"), property("BusinessAddressPostalCode")}};
constexpr PlainField kMiddle[] = {{cardField("〒2"), property("OtherAddressPostalCode")}};
constexpr PlainField kAfter[] = {{cardField("TEL"), property("BusinessTelephoneNumber")},
                                 {cardField("TEL2"), property("Business2TelephoneNumber")},
                                 {cardField("TEL3"), property("OtherTelephoneNumber")},
                                 {cardField("FAX"), property("BusinessFaxNumber")},
                                 {cardField("FAX2"), property("OtherFaxNumber")},
                                 {cardField("E-MAIL"), property("Email1Address")},
                                 {cardField("E-MAIL2"), property("Email2Address")}};

struct AddressField {
    CardField field;
    std::size_t state;
    std::size_t city;
    std::size_t street;
    std::size_t country;
};
constexpr AddressField kBusiness{cardField("住所"), property("BusinessAddressState"), property("BusinessAddressCity"),
                                 property("BusinessAddressStreet"), property("BusinessAddressCountry")};
constexpr AddressField kOther{cardField("住所2"), property("OtherAddressState"), property("OtherAddressCity"),
                              property("OtherAddressStreet"), property("OtherAddressCountry")};

// What a transfer reads of the contact and of the card field table, read once.
struct Transfer {
    ContactTexts& texts;
    const OlFieldLimits& limits;
    std::string cut(std::string text, const CardField& f) const { return olCut(std::move(text), limits.bytes[f.cut]); }
};

int16_t olPlainToContact(Recordset& rs, Contact& c, const Transfer& t, const PlainField& f)
{
    std::string v;
    if (int e = olRead(rs, f.field.name, v))
        return int16_t(e);
    v = olTrim(std::move(v));
    // A value the card holds as the contact gave it: the contact keeps its own text.
    if (t.cut(olTrim(t.texts[f.property]), f.field) == v)
        return 0;
    if (!v.empty() || OlOverwriteForced == -1)
        return t.texts.set(c, f.property, v);
    return 0;
}

int16_t olAddressToContact(Recordset& rs, Contact& c, const Transfer& t, const AddressField& f)
{
    std::string v;
    if (int e = olRead(rs, f.field.name, v))
        return int16_t(e);
    v = olTrim(std::move(v));
    if (v.empty() && OlOverwriteForced != -1)
        return 0;
    // The address the card holds as the contact's parts joined give it: the parts stay.
    if (olTrim(t.cut(olTrim(t.texts[f.state]) + " " + olTrim(t.texts[f.city]) + " " + olTrim(t.texts[f.street]),
                     f.field)) == v)
        return 0;
    std::string parts[3];
    if (olSplitAddress(v, parts)) {
        int16_t e = t.texts.set(c, f.state, parts[0]);
        if (!e) e = t.texts.set(c, f.city, parts[1]);
        if (!e) e = t.texts.set(c, f.street, parts[2]);
        if (!e) e = t.texts.set(c, f.country, "日本");
        return e;
    }
    int16_t e = t.texts.set(c, f.state, v);
    if (!e) e = t.texts.set(c, f.city, "");
    if (!e) e = t.texts.set(c, f.street, "");
    return e;
}

// Steps 1-3 of the transfer into one card field: Null only when forced (or for 名前, always).
int16_t olStore(Recordset& rs, const Transfer& t, const CardField& field, std::string text, bool always)
{
    std::string cut = t.cut(std::move(text), field);
    if (!cut.empty() || always || OlOverwriteForced == -1)
        return int16_t(olWrite(rs, field.name, std::move(cut)));
    return 0;
}

int16_t olPlainToCard(Recordset& rs, const Transfer& t, const PlainField& f)
{
    return olStore(rs, t, f.field, olTrim(t.texts[f.property]), false);
}

// Rule D: state, city and street joined with one space; stored when the joined text holds more
// than spaces (the stored text keeps a space left by an empty part).
int16_t olAddressToCard(Recordset& rs, const Transfer& t, const AddressField& f)
{
    std::string joined =
        t.cut(olTrim(t.texts[f.state]) + " " + olTrim(t.texts[f.city]) + " " + olTrim(t.texts[f.street]), f.field);
    if (!kv::text::trim(joined).empty())
        return int16_t(olWrite(rs, f.field.name, std::move(joined)));
    if (OlOverwriteForced == -1)
        return int16_t(olWrite(rs, f.field.name, ""));
    return 0;
}

std::string olFullName(const ContactTexts& texts, std::size_t last, std::size_t first)
{
    return olTrim(olTrim(texts[last]) + " " + olTrim(texts[first]));
}

void olShowFailure(int16_t errorNumber, const char* proc) { KpDB_Host().ErrMsgShow(kOlMessage, errorNumber, proc); }

// A new contact from the card the card table stands on, saved. 0 or the failure's number.
int16_t olExportOne(kv::contacts::ContactStore& store, const OlFieldLimits& limits)
{
    Contact c = store.createItem();
    if (const int16_t e = OlCardToContact(*MainDb.RsCard, c, limits))
        return e;
    if (!store.save(c))
        return kOlRuntimeError;
    return 0;
}

} // namespace

namespace {

// Characters other programs write where code page 932 has a character of the same look and
// meaning; every other character is kept as it is (ü is not u).
struct CardForm {
    std::string_view from, to;
};
constexpr CardForm kCardForms[] = {
    {"\u301C", "\uFF5E"},   // wave dash -> full-width tilde
    {"\u2212", "\uFF0D"},   // minus sign -> full-width hyphen-minus
    {"\u2014", "\u2015"},   // em dash -> horizontal bar
    {"\u2016", "\u2225"},   // double vertical line -> parallel to
    {"\u00A2", "\uFFE0"},   // cent
    {"\u00A3", "\uFFE1"},   // pound
    {"\u00AC", "\uFFE2"},   // not sign
    {"\u00A6", "\uFFE4"},   // broken bar
    {"\u00A0", " "},        // no-break space
};

// The form that begins at i; nullptr for none.
const CardForm* cardFormAt(std::string_view s, std::size_t i)
{
    // Every form begins with one of these bytes.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b != 0xC2 && b != 0xE2 && b != 0xE3)
        return nullptr;
    for (const CardForm& f : kCardForms)
        if (s.substr(i, f.from.size()) == f.from)
            return &f;
    return nullptr;
}

// The first place at or after i where a form begins; the text's size for none.
std::size_t nextCardForm(std::string_view s, std::size_t i)
{
    while (i < s.size() && !cardFormAt(s, i))
        ++i;
    return i;
}

} // namespace

std::string OlToCardCharacters(const std::string& text)
{
    const std::string_view all = text;
    std::size_t at = nextCardForm(all, 0);
    if (at == all.size())
        return text;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;   // the text from here to the next form is copied as it is
    while (at < all.size()) {
        const CardForm& form = *cardFormAt(all, at);
        out.append(all, from, at - from);
        out += form.to;
        from = at + form.from.size();
        at = nextCardForm(all, from);
    }
    out.append(all, from);
    return out;
}

std::string OlToCardCharacters(std::string&& text)
{
    if (nextCardForm(text, 0) == text.size())
        return std::move(text);
    return OlToCardCharacters(static_cast<const std::string&>(text));
}

std::string OlContactsFolder()
{
    const std::string def = (kv::paths::dataDir() / "contacts").string();
    std::string dir = olTrim(kv::profile::readString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", "", kv::profile::kNoLimit));
    return dir.empty() ? def : dir;
}

std::string OlTimeText(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y.%m.%d %H:%M:%S", &tm);
    return buf;
}

namespace {

bool sameFields(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The moment a local date and time names, as mktime gives it. mktime reads the zone anew on
// every call (a stat of the zone file each time: thousands of card times cost thousands of
// them); the zone's offset is taken from localtime_r instead, and the answer checked by turning
// it back. A time within two days of a change of the zone's offset (summer time: an hour
// skipped or named twice) is left to mktime.
std::time_t localTime(std::tm fields)
{
    std::tm asUtc = fields;
    const std::time_t utc = ::timegm(&asUtc);
    std::tm local{};
    if (utc == std::time_t(-1) || !::localtime_r(&utc, &local))
        return std::mktime(&fields);
    const long offset = local.tm_gmtoff;
    const std::time_t t = utc - offset;
    constexpr std::time_t kTwoDays = 2 * 24 * 3600;
    for (const std::time_t at : {t - kTwoDays, t + kTwoDays, t})
        if (!::localtime_r(&at, &local) || local.tm_gmtoff != offset)
            return std::mktime(&fields);
    return sameFields(local, fields) ? t : std::mktime(&fields);
}

} // namespace

bool OlParseCardTime(const std::string& text, std::time_t& out)
{
    std::tm tm{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    const std::string_view t = kv::text::trim(text);
    // The form the card program writes, "2001.01.01 00:00:00", read digit by digit; any other
    // as the scan reads it.
    static constexpr std::string_view kForm = "0000.00.00 00:00:00";
    bool plain = t.size() == kForm.size();
    for (std::size_t i = 0; plain && i < t.size(); ++i)
        plain = kForm[i] == '0' ? t[i] >= '0' && t[i] <= '9' : t[i] == kForm[i];
    if (plain) {
        auto at = [&](std::size_t i, std::size_t n) {
            int v = 0;
            for (std::size_t k = i; k < i + n; ++k)
                v = v * 10 + (t[k] - '0');
            return v;
        };
        y = at(0, 4), mo = at(5, 2), d = at(8, 2), h = at(11, 2), mi = at(14, 2), s = at(17, 2);
    } else if (std::sscanf(std::string(t).c_str(), "%4d.%2d.%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) {
        return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return false;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    out = localTime(tm);
    return out != std::time_t(-1);
}

OlFieldLimits OlReadFieldLimits()
{
    OlFieldLimits limits;
    for (std::size_t i = 0; i < kCutFields.size(); ++i)
        limits.bytes[i] = olMaxLen(kCutFields[i]);
    return limits;
}

int16_t OlCardToContact(Recordset& rs, Contact& c) { return OlCardToContact(rs, c, OlReadFieldLimits()); }

int16_t OlCardToContact(Recordset& rs, Contact& c, const OlFieldLimits& limits)
{
    try {
        ContactTexts texts(c);
        const Transfer t{texts, limits};
        std::string name, family, given;
        if (int e = olRead(rs, kName.name, name))
            return int16_t(e);
        int16_t e = 0;
        // A name or reading the card holds as the contact gave it leaves the contact's own
        // (its split, its FN, its kana).
        if (t.cut(olFullName(texts, property("LastName"), property("FirstName")), kName) != olTrim(name)) {
            olSplitName(name, family, given);
            e = t.texts.set(c, property("LastName"), family);
            if (!e) e = t.texts.set(c, property("FirstName"), given);
            if (e) return e;
        }
        std::string reading;
        if (int r = olRead(rs, kReading.name, reading))
            return int16_t(r);
        reading = olTrim(std::move(reading));
        const bool sameReading =
            t.cut(olReadingToCard(olFullName(texts, property("YomiLastName"), property("YomiFirstName"))), kReading) ==
            reading;
        if (!sameReading && (!reading.empty() || OlOverwriteForced == -1)) {
            olSplitName(olReadingToContact(reading), family, given);
            e = t.texts.set(c, property("YomiLastName"), family);
            if (!e) e = t.texts.set(c, property("YomiFirstName"), given);
            if (e) return e;
        }
        for (const PlainField& f : kBefore)
            if ((e = olPlainToContact(rs, c, t, f)))
                return e;
        if ((e = olAddressToContact(rs, c, t, kBusiness)))
            return e;
        for (const PlainField& f : kMiddle)
            if ((e = olPlainToContact(rs, c, t, f)))
                return e;
        if ((e = olAddressToContact(rs, c, t, kOther)))
            return e;
        for (const PlainField& f : kAfter)
            if ((e = olPlainToContact(rs, c, t, f)))
                return e;
        return 0;
    } catch (const std::exception&) {
        return kOlRuntimeError;
    }
}

int16_t OlContactToCard(Recordset& rs, const Contact& c) { return OlContactToCard(rs, c, OlReadFieldLimits()); }

int16_t OlContactToCard(Recordset& rs, const Contact& c, const OlFieldLimits& limits)
{
    try {
        ContactTexts texts(c);
        const Transfer t{texts, limits};
        int16_t e = olStore(rs, t, kName, olFullName(texts, property("LastName"), property("FirstName")), true);
        if (e) return e;
        const std::string reading =
            t.cut(olReadingToCard(olFullName(texts, property("YomiLastName"), property("YomiFirstName"))), kReading);
        if (!reading.empty()) {
            e = int16_t(olWrite(rs, kReading.name, reading));
            if (!e) e = int16_t(rs.SetFieldValue("ﾌﾗｸﾞ1", Value(int64_t{KpDB_KanaRow(reading)})));
        } else if (OlOverwriteForced == -1) {
            e = int16_t(olWrite(rs, kReading.name, ""));
            if (!e) e = int16_t(rs.SetFieldValue("ﾌﾗｸﾞ1", Value(0)));
        }
        if (e) return e;
        for (const PlainField& f : kBefore)
            if ((e = olPlainToCard(rs, t, f)))
                return e;
        if ((e = olAddressToCard(rs, t, kBusiness)))
            return e;
        for (const PlainField& f : kMiddle)
            if ((e = olPlainToCard(rs, t, f)))
                return e;
        if ((e = olAddressToCard(rs, t, kOther)))
            return e;
        for (const PlainField& f : kAfter)
            if ((e = olPlainToCard(rs, t, f)))
                return e;
        if (const std::time_t t = c.lastModificationTime(); t != 0) {
            const std::string stamp = OlTimeText(t);
            e = int16_t(olWrite(rs, "更新日", stamp.substr(0, 10)));
            if (!e) e = int16_t(olWrite(rs, "更新日2", stamp));
        }
        return e;
    } catch (const std::exception&) {
        return kOlRuntimeError;
    }
}

void OlExportCurrentCard()
{
    const int32_t id = KpDB_Host().NinCurCardId();
    if (id == 0 || id == -1)
        return;
    if (KpDBApoRecMove(MainDb, id) != 0) {
        olShowFailure(0, "OlExportCurrentCard");
        return;
    }
    auto store = kv::contacts::ContactStore::open(OlContactsFolder());
    if (!store) {
        olShowFailure(0, "OlExportCurrentCard");
        return;
    }
    if (const int16_t e = olExportOne(*store, OlReadFieldLimits()))
        olShowFailure(e, "OlExportCurrentCard");
}

void OlExportListRows()
{
    auto store = kv::contacts::ContactStore::open(OlContactsFolder());
    if (!store) {
        olShowFailure(0, "OlExportListRows");
        return;
    }
    const OlFieldLimits limits = OlReadFieldLimits();
    for (const OutListRow& row : OutputListModel().rows) {
        const int32_t id = Kankyou_Val(row.idText);
        if (id == 0 || id == -1 || KpDBApoRecMove(MainDb, id) != 0)
            continue;
        if (const int16_t e = olExportOne(*store, limits)) {
            olShowFailure(e, "OlExportListRows");
            return;
        }
    }
}

int16_t OlAppExport(int16_t source)
{
    try {
        if (source == 0)
            OlExportCurrentCard();
        else
            OlExportListRows();
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

void CardOutputOutlook_RegisterEntries() { MdlApp_SetOlAppExport(OlAppExport); }
