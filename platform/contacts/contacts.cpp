#include "platform/contacts/contacts.h"

#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace kv::contacts {

namespace fs = std::filesystem;

namespace {

bool sameNoCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        return up(x) == up(y);
    });
}

std::string fromShiftJis(std::string_view bytes)
{
    auto text = kv::text::fromCp932(bytes);
    return text ? *text : std::string(bytes);
}

// The property's value as text (quoted-printable and Shift-JIS values decoded), still escaped;
// storage holds it when it had to be decoded.
std::string_view valueView(const VProperty& p, std::string& storage) { return decodedView(p, storage, fromShiftJis); }

// A changed value is plain UTF-8 text: the parameters that described the old bytes go.
void setPlain(VProperty& p, std::string value)
{
    std::erase_if(p.params, [](const VParam& param) {
        return sameNoCase(param.name, "ENCODING") || sameNoCase(param.name, "CHARSET") ||
               (param.name == "TYPE" && param.values.size() == 1 && sameNoCase(param.values[0], "QUOTED-PRINTABLE"));
    });
    p.setValue(std::move(value));
}

// Where a property lives in the vCard.
enum class Place { Name, Phonetic, Org, Title, Adr, Tel, Email };
enum class TelRole { None, WorkVoice, OtherVoice, WorkFax, OtherFax };

struct Mapping {
    std::string_view property;
    Place place;
    int index;              // component, or which one of several (0 first, 1 second)
    const char* type;       // ADR type; the phonetic property's name
    TelRole role;
};

// ADR components: post office box, extended, street, locality, region, postal code, country.
constexpr Mapping kMap[] = {
    {"LastName", Place::Name, 0, nullptr, TelRole::None},
    {"FirstName", Place::Name, 1, nullptr, TelRole::None},
    {"YomiLastName", Place::Phonetic, 0, "X-PHONETIC-LAST-NAME", TelRole::None},
    {"YomiFirstName", Place::Phonetic, 1, "X-PHONETIC-FIRST-NAME", TelRole::None},
    {"CompanyName", Place::Org, 0, nullptr, TelRole::None},
    {"Department", Place::Org, 1, nullptr, TelRole::None},
    {"JobTitle", Place::Title, 0, nullptr, TelRole::None},
    {"BusinessAddressPostalCode", Place::Adr, 5, "WORK", TelRole::None},
    {"BusinessAddressState", Place::Adr, 4, "WORK", TelRole::None},
    {"BusinessAddressCity", Place::Adr, 3, "WORK", TelRole::None},
    {"BusinessAddressStreet", Place::Adr, 2, "WORK", TelRole::None},
    {"BusinessAddressCountry", Place::Adr, 6, "WORK", TelRole::None},
    {"OtherAddressPostalCode", Place::Adr, 5, "OTHER", TelRole::None},
    {"OtherAddressState", Place::Adr, 4, "OTHER", TelRole::None},
    {"OtherAddressCity", Place::Adr, 3, "OTHER", TelRole::None},
    {"OtherAddressStreet", Place::Adr, 2, "OTHER", TelRole::None},
    {"OtherAddressCountry", Place::Adr, 6, "OTHER", TelRole::None},
    {"BusinessTelephoneNumber", Place::Tel, 0, nullptr, TelRole::WorkVoice},
    {"Business2TelephoneNumber", Place::Tel, 1, nullptr, TelRole::WorkVoice},
    {"OtherTelephoneNumber", Place::Tel, 0, nullptr, TelRole::OtherVoice},
    {"BusinessFaxNumber", Place::Tel, 0, nullptr, TelRole::WorkFax},
    {"OtherFaxNumber", Place::Tel, 0, nullptr, TelRole::OtherFax},
    {"Email1Address", Place::Email, 0, nullptr, TelRole::None},
    {"Email2Address", Place::Email, 1, nullptr, TelRole::None},
};

// The table holds the properties in the order of kProperties: getAll() fills its places from it.
static_assert(std::size(kMap) == kProperties.size());
static_assert([] {
    for (std::size_t i = 0; i < std::size(kMap); ++i)
        if (kMap[i].property != kProperties[i])
            return false;
    return true;
}());

const Mapping* mapping(std::string_view property)
{
    // Callers name a property as the table spells it: that match is looked for first, among the
    // names of its length only (every read and write of a property asks).
    struct ByLength {
        std::array<std::array<const Mapping*, std::size(kMap)>, 32> at{};
        ByLength()
        {
            for (const Mapping& m : kMap) {
                auto& row = at[m.property.size()];
                std::size_t k = 0;
                while (row[k])
                    ++k;
                row[k] = &m;
            }
        }
    };
    static const ByLength byLength;
    if (property.size() < byLength.at.size())
        for (const Mapping* m : byLength.at[property.size()]) {
            if (!m)
                break;
            if (m->property == property)
                return m;
        }
    for (const Mapping& m : kMap)
        if (sameNoCase(m.property, property))
            return &m;
    return nullptr;
}

// A TEL type that is not a voice line; only the words of the token's length are compared.
bool nonVoiceType(std::string_view t)
{
    auto any = [&](std::initializer_list<std::string_view> words) {
        for (std::string_view w : words)
            if (sameNoCase(t, w))
                return true;
        return false;
    };
    switch (t.size()) {
    case 3: return any({"CAR", "BBS", "MSG"});
    case 4: return any({"CELL", "ISDN", "TEXT"});
    case 5: return any({"PAGER", "VIDEO", "MODEM"});
    case 9: return sameNoCase(t, "TEXTPHONE");
    default: return false;
    }
}

// The role of a TEL from one pass over its TYPE values: every read of a phone property asks it
// of each TEL of the contact.
TelRole roleOf(const VProperty& p)
{
    bool work = false, other = false, fax = false, nonVoice = false;
    for (const VParam& param : p.params) {
        if (param.name != "TYPE")
            continue;
        for (const std::string& v : param.values) {
            std::string_view rest = v;
            for (;;) {
                const std::size_t comma = rest.find(',');
                const std::string_view t = rest.substr(0, comma);
                if (sameNoCase(t, "WORK"))
                    work = true;
                else if (sameNoCase(t, "OTHER"))
                    other = true;
                else if (sameNoCase(t, "FAX"))
                    fax = true;
                else
                    nonVoice = nonVoice || nonVoiceType(t);
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    if (fax)
        return work ? TelRole::WorkFax : other ? TelRole::OtherFax : TelRole::None;
    if (nonVoice)
        return TelRole::None;
    return work ? TelRole::WorkVoice : other ? TelRole::OtherVoice : TelRole::None;
}

// The name of the properties that can play the role.
std::string_view roleName(const Mapping& m)
{
    switch (m.place) {
    case Place::Tel: return "TEL";
    case Place::Email: return "EMAIL";
    case Place::Adr: return "ADR";
    case Place::Phonetic: return m.type;
    case Place::Title: return "TITLE";
    case Place::Org: return "ORG";
    case Place::Name: return "N";
    }
    return {};
}

// Whether a property of the role's name plays it: a TEL of its kind, an ADR of its type.
bool fitsRole(const VProperty& p, const Mapping& m)
{
    switch (m.place) {
    case Place::Tel: return roleOf(p) == m.role;
    case Place::Adr: return p.hasType(m.type);
    default: return true;
    }
}

// Positions of properties in a card: the first few kept in place (a contact seldom has more
// than two properties of one role), so a set of a property makes no list on the heap.
class Positions {
public:
    void push_back(std::size_t i)
    {
        if (m_size < kInPlace)
            m_inPlace[m_size] = i;
        else
            m_more.push_back(i);
        ++m_size;
    }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::size_t operator[](std::size_t k) const { return k < kInPlace ? m_inPlace[k] : m_more[k - kInPlace]; }
    std::size_t back() const { return (*this)[m_size - 1]; }

private:
    static constexpr std::size_t kInPlace = 4;
    std::size_t m_inPlace[kInPlace] = {};
    std::vector<std::size_t> m_more;
    std::size_t m_size = 0;
};

// The properties that play one role, in file order. The name is compared first, by its length
// and bytes: most properties are passed over at that.
Positions holders(const VCard& card, const Mapping& m)
{
    const std::string_view name = roleName(m);
    Positions out;
    for (std::size_t i = 0; i < card.props.size(); ++i)
        if (card.props[i].name.size() == name.size() && card.props[i].name[0] == name[0] &&
            card.props[i].name == name && fitsRole(card.props[i], m))
            out.push_back(i);
    return out;
}

// A structured value with one component replaced, as splitComponents, the change and
// joinComponents make it, for a value whose components read as they stand (no escape, comma or
// line break: each is its own unescaped text and is escaped back to the same bytes); false for
// any other value. The value has at least count components afterwards.
bool replaceComponent(std::string_view decoded, std::size_t index, std::size_t count, const std::string& value,
                      std::string& out, bool& same, bool& allEmpty)
{
    for (char c : decoded)
        if (c == '\\' || c == ',' || c == '\r' || c == '\n')
            return false;
    std::string_view parts[8];
    std::size_t n = 0;
    for (std::size_t start = 0;;) {
        const std::size_t semi = decoded.find(';', start);
        if (n == std::size(parts))
            return false;   // more components than any role has: the general way
        parts[n++] = decoded.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    const std::size_t total = std::max(n, std::max(count, index + 1));
    if (total > std::size(parts))
        return false;
    same = parts[index] == value;   // a component past the value's end reads as empty
    if (same)
        return true;
    allEmpty = value.empty();
    for (std::size_t k = 0; k < n && allEmpty; ++k)
        allEmpty = k == index || parts[k].empty();
    out.clear();
    out.reserve(decoded.size() + value.size() + total);
    for (std::size_t k = 0; k < total; ++k) {
        if (k)
            out += ';';
        if (k == index)
            out += escapeText(value);
        else
            out.append(parts[k]);
    }
    return true;
}

// The k-th property that plays the role (0 the first); nullptr when there are fewer.
const VProperty* holder(const VCard& card, const Mapping& m, std::size_t k)
{
    const std::string_view name = roleName(m);
    for (const VProperty& p : card.props)
        if (p.name.size() == name.size() && p.name[0] == name[0] && p.name == name && fitsRole(p, m) && k-- == 0)
            return &p;
    return nullptr;
}

// One component of a structured value, unescaped, as splitComponents gives it; the others are
// only stepped over.
std::string component(const VProperty& p, int index)
{
    std::string storage;
    const std::string_view v = valueView(p, storage);
    auto endOf = [&](std::size_t i) {
        for (; i < v.size() && v[i] != ';'; ++i)
            if (v[i] == '\\' && i + 1 < v.size())
                ++i;
        return i;
    };
    std::size_t start = 0;
    for (int k = 0; k < index; ++k) {
        const std::size_t end = endOf(start);
        if (end >= v.size())
            return {};
        start = end + 1;
    }
    return unescapeText(v.substr(start, endOf(start) - start));
}

// The reading of the name from SORT-AS="family,given" of N (vCard 4.0).
std::string sortAsPart(const VProperty& n, int index)
{
    const VParam* sortAs = n.param("SORT-AS");
    if (!sortAs)
        return {};
    std::vector<std::string> parts;
    for (const std::string& v : sortAs->values) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = v.find(',', start);
            parts.push_back(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return std::size_t(index) < parts.size() ? parts[std::size_t(index)] : std::string();
}

VProperty newProperty(const std::string& name, std::vector<VParam> params = {})
{
    VProperty p;
    p.name = name;
    p.params = std::move(params);
    return p;
}

std::string trimmed(std::string_view s)
{
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos)
        return {};
    return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// FN follows N: family name, a space, given name.
void updateFormattedName(VCard& card)
{
    const VProperty* n = card.find("N");
    const std::string family = n ? component(*n, 0) : std::string();
    const std::string given = n ? component(*n, 1) : std::string();
    const std::string full = trimmed(family + " " + given);
    if (VProperty* fn = card.find("FN")) {
        std::string storage;
        if (unescapeText(valueView(*fn, storage)) != full)
            setPlain(*fn, escapeText(full));
    } else {
        card.props.push_back(newProperty("FN"));
        card.props.back().setValue(escapeText(full));
    }
}

std::time_t fileTime(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

bool digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view s)
{
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

// The days from 1970-01-01 to a date of the proleptic Gregorian calendar, counted as timegm
// counts them (a day past the month's end runs on into the next month).
long long daysFromCivil(long long y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

bool parseRev(std::string_view rev, std::time_t& out)
{
    // The form this store writes, 20261215T014400Z, read digit by digit.
    static constexpr std::string_view kForm = "00000000T000000Z";
    bool plain = rev.size() == kForm.size();
    for (std::size_t i = 0; plain && i < rev.size(); ++i)
        plain = kForm[i] == '0' ? rev[i] >= '0' && rev[i] <= '9' : rev[i] == kForm[i];
    if (plain) {
        const int year = number(rev.substr(0, 4)), month = number(rev.substr(4, 2)), day = number(rev.substr(6, 2));
        const int hour = number(rev.substr(9, 2)), minute = number(rev.substr(11, 2)), second = number(rev.substr(13, 2));
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
            return false;
        // UTC as timegm makes it, without its call (every contact's change time is read so).
        out = std::time_t(daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
        return true;
    }
    std::string text = trimmed(rev);
    const std::size_t t = text.find('T');
    std::string date = text.substr(0, t);
    std::erase(date, '-');
    if (date.size() != 8 || !digits(date))
        return false;
    std::tm tm {};
    tm.tm_year = number(date.substr(0, 4)) - 1900;
    tm.tm_mon = number(date.substr(4, 2)) - 1;
    tm.tm_mday = number(date.substr(6, 2));
    long offset = 0;
    if (t != std::string::npos) {
        std::string time = text.substr(t + 1);
        const std::size_t zone = time.find_first_of("Z+-");
        if (zone != std::string::npos) {
            std::string z = time.substr(zone);
            time.resize(zone);
            if (z != "Z") {
                std::string hm = z.substr(1);
                std::erase(hm, ':');
                if (!digits(hm) || (hm.size() != 2 && hm.size() != 4))
                    return false;
                offset = (number(hm.substr(0, 2)) * 60L + (hm.size() == 4 ? number(hm.substr(2, 2)) : 0)) * 60L;
                if (z[0] == '-')
                    offset = -offset;
            }
        }
        std::erase(time, ':');
        if (const std::size_t dot = time.find_first_of(".,"); dot != std::string::npos)
            time.resize(dot);
        if (!digits(time) || (time.size() != 2 && time.size() != 4 && time.size() != 6))
            return false;
        tm.tm_hour = number(time.substr(0, 2));
        tm.tm_min = time.size() >= 4 ? number(time.substr(2, 2)) : 0;
        tm.tm_sec = time.size() == 6 ? number(time.substr(4, 2)) : 0;
    }
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return false;
    out = ::timegm(&tm) - offset;
    return true;
}

std::string formatRev(std::time_t t)
{
    // A run saves many contacts within a second: the text of the last second is kept.
    thread_local std::time_t lastTime = 0;
    thread_local std::string lastText;
    if (!lastText.empty() && t == lastTime)
        return lastText;
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    lastTime = t;
    lastText = buf;
    return lastText;
}

namespace {

// Which of the properties that play a role holds the property: the second of the roles with a
// first and a second, else the first.
std::size_t holderIndex(const Mapping& m)
{
    return m.place == Place::Tel || m.place == Place::Email ? std::size_t(m.index) : 0;
}

// The property's value when p holds it (nullptr: no property of the card does).
std::string valueOf(const VCard& card, const Mapping& m, const VProperty* p)
{
    std::string storage;   // a value decoded for the reading
    switch (m.place) {
    case Place::Name:
    case Place::Org:
    case Place::Adr:
        return p ? component(*p, m.index) : std::string();
    case Place::Phonetic:
        if (p)
            return unescapeText(valueView(*p, storage));
        if (const VProperty* n = card.find("N"))
            return sortAsPart(*n, m.index);
        return std::string();
    case Place::Title:
    case Place::Tel:
    case Place::Email:
        return p ? unescapeText(valueView(*p, storage)) : std::string();
    }
    return std::string();
}

} // namespace

Expected<std::string> Contact::get(std::string_view property) const
{
    const Mapping* m = mapping(property);
    if (!m)
        return fail(kUnknownProperty, std::string(property));
    return valueOf(m_card, *m, holder(m_card, *m, holderIndex(*m)));
}

std::uint32_t changedBySet(std::size_t set)
{
    if (set >= std::size(kMap))
        return 0;
    // A place of ORG or ADR set empty with the others empty removes the property, and the next
    // one of its name (of its type) holds the others; an ADR of both types changes under both.
    // N is never removed and its SORT-AS stays; a TEL or EMAIL is removed only as the last one
    // of its kind, and one of a kind is never of another; a phonetic name has its own property.
    const Place a = kMap[set].place;
    std::uint32_t places = std::uint32_t(1) << set;
    if (a == Place::Org || a == Place::Adr)
        for (std::size_t i = 0; i < std::size(kMap); ++i)
            if (kMap[i].place == a)
                places |= std::uint32_t(1) << i;
    return places;
}

std::array<std::string, kProperties.size()> Contact::getAll() const
{
    // The mappings by the name of the properties that can play them (N, ORG, ADR, TEL, ...):
    // a property of the card is compared with each name once.
    struct Role {
        std::string_view name;
        std::size_t count = 0;
        std::array<std::size_t, std::size(kMap)> maps{};
    };
    struct Roles {
        std::array<Role, std::size(kMap)> at{};
        std::size_t count = 0;
        Roles()
        {
            for (std::size_t i = 0; i < std::size(kMap); ++i) {
                const std::string_view name = roleName(kMap[i]);
                std::size_t r = 0;
                while (r < count && at[r].name != name)
                    ++r;
                if (r == count)
                    at[count++].name = name;
                at[r].maps[at[r].count++] = i;
            }
        }
    };
    static const Roles roles;
    // The holder of every property, from one pass over the card: each property is counted in
    // every role it plays, as holder() counts it for each role alone.
    std::array<const VProperty*, std::size(kMap)> held{};
    std::array<std::size_t, std::size(kMap)> met{};
    for (const VProperty& p : m_card.props) {
        const Role* role = nullptr;
        for (std::size_t r = 0; r < roles.count && !role; ++r)
            if (const std::string_view name = roles.at[r].name;
                p.name.size() == name.size() && p.name[0] == name[0] && p.name == name)
                role = &roles.at[r];
        if (!role)
            continue;
        std::optional<TelRole> kind;   // a TEL's kind, found once
        const char* type = nullptr;    // an ADR's last type asked for, and whether it has it
        bool hasType = false;
        for (std::size_t k = 0; k < role->count; ++k) {
            const std::size_t i = role->maps[k];
            const Mapping& m = kMap[i];
            bool fits = true;
            if (m.place == Place::Tel) {
                if (!kind)
                    kind = roleOf(p);
                fits = *kind == m.role;
            } else if (m.place == Place::Adr) {
                if (type != m.type) {
                    type = m.type;
                    hasType = p.hasType(type);
                }
                fits = hasType;
            }
            if (fits && met[i]++ == holderIndex(m))
                held[i] = &p;
        }
    }
    std::array<std::string, kProperties.size()> values;
    for (std::size_t i = 0; i < std::size(kMap); ++i)
        values[i] = valueOf(m_card, kMap[i], held[i]);
    return values;
}

Status Contact::set(std::string_view property, const std::string& value)
{
    const Mapping* m = mapping(property);
    if (!m)
        return fail(kUnknownProperty, std::string(property));
    Positions at = holders(m_card, *m);
    // False when the value was there already: the property (and FN for N) stays as it was.
    // type: the TYPE of a property made anew (nullptr: none).
    auto setComponent = [&](const char* name, const char* type, std::size_t count, bool keepEmpty) {
        if (at.empty()) {
            if (value.empty())
                return false;
            m_card.props.push_back(type ? newProperty(name, {VParam{"TYPE", {type}}}) : newProperty(name));
            at.push_back(m_card.props.size() - 1);
        }
        VProperty& p = m_card.props[at[0]];
        std::string storage;
        const std::string_view decoded = valueView(p, storage);
        std::string joined;
        bool same = false, allEmpty = false;
        if (replaceComponent(decoded, std::size_t(m->index), count, value, joined, same, allEmpty)) {
            if (same)
                return false;
            if (allEmpty && !keepEmpty)
                m_card.props.erase(m_card.props.begin() + std::ptrdiff_t(at[0]));
            else
                setPlain(p, std::move(joined));
            return true;
        }
        std::vector<std::string> parts = splitComponents(decoded);
        if (parts.size() < count)
            parts.resize(count);
        if (parts[std::size_t(m->index)] == value)
            return false;
        parts[std::size_t(m->index)] = value;
        allEmpty = std::all_of(parts.begin(), parts.end(), [](const std::string& s) { return s.empty(); });
        if (allEmpty && !keepEmpty)
            m_card.props.erase(m_card.props.begin() + std::ptrdiff_t(at[0]));
        else
            setPlain(p, joinComponents(parts));
        return true;
    };
    auto setSingle = [&](const char* name, std::vector<VParam> params) {
        if (at.empty()) {
            if (!value.empty()) {
                m_card.props.push_back(newProperty(name, std::move(params)));
                m_card.props.back().setValue(escapeText(value));
            }
        } else if (value.empty()) {
            m_card.props.erase(m_card.props.begin() + std::ptrdiff_t(at[0]));
        } else if (std::string storage; unescapeText(valueView(m_card.props[at[0]], storage)) != value) {
            setPlain(m_card.props[at[0]], escapeText(value));
        }
    };
    switch (m->place) {
    case Place::Name:
        // FN follows a changed name only: a contact's own FN ("Taro Yamada", "Dr. Yamada")
        // stays while its name does.
        if (setComponent("N", nullptr, 5, true) || !m_card.find("FN"))
            updateFormattedName(m_card);
        break;
    case Place::Phonetic:
        setSingle(m->type, {});
        break;
    case Place::Org:
        setComponent("ORG", nullptr, 2, false);
        break;
    case Place::Title:
        setSingle("TITLE", {});
        break;
    case Place::Adr:
        setComponent("ADR", m->type, 7, false);
        break;
    case Place::Tel:
    case Place::Email: {
        // The first and the second of a kind are told apart by their order: a second one set
        // without a first gets an empty first, and a first cleared before a second stays empty.
        const std::size_t k = std::size_t(m->index);
        auto params = [&]() -> std::vector<VParam> {
            switch (m->role) {
            case TelRole::WorkVoice: return {VParam{"TYPE", {"WORK", "VOICE"}}};
            case TelRole::OtherVoice: return {VParam{"TYPE", {"OTHER", "VOICE"}}};
            case TelRole::WorkFax: return {VParam{"TYPE", {"WORK", "FAX"}}};
            case TelRole::OtherFax: return {VParam{"TYPE", {"OTHER", "FAX"}}};
            case TelRole::None: break;
            }
            return {};
        };
        const char* name = m->place == Place::Tel ? "TEL" : "EMAIL";
        if (k < at.size()) {
            VProperty& p = m_card.props[at[k]];
            if (value.empty() && k + 1 == at.size())
                m_card.props.erase(m_card.props.begin() + std::ptrdiff_t(at[k]));
            else if (std::string storage; unescapeText(valueView(p, storage)) != value)
                setPlain(p, escapeText(value));
        } else if (!value.empty()) {
            std::size_t insertAt = at.empty() ? m_card.props.size() : at.back() + 1;
            for (std::size_t i = at.size(); i <= k; ++i) {
                VProperty p = newProperty(name, params());
                p.setValue(i == k ? escapeText(value) : std::string());
                m_card.props.insert(m_card.props.begin() + std::ptrdiff_t(insertAt++), std::move(p));
            }
        }
        break;
    }
    }
    return {};
}

std::time_t Contact::lastModificationTime() const
{
    std::time_t t = 0;
    if (const VProperty* rev = m_card.find("REV"); rev && parseRev(rev->value, t))
        return t;
    return m_fileTime;
}

Expected<ContactStore> ContactStore::open(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(ec.value(), folder.string());
    if (!fs::is_directory(folder, ec))
        return fail(ENOTDIR, folder.string());
    // A replacement cut off by a crash or a kill is ended before the folder is read. What cannot
    // be ended now (a trash that takes nothing) waits for the next open: the folder itself holds
    // one whole set either way.
    if (const fs::path live = fs::canonical(folder, ec); !ec)
        (void)finishReplace(live);
    ContactStore store;
    store.m_folder = folder;
    return store;
}

Status ContactStore::load()
{
    m_items.clear();
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (name.size() > 4 && name[0] != '.' && sameNoCase(name.substr(name.size() - 4), ".vcf") &&
            it->is_regular_file(ec))
            files.push_back(p);
    }
    if (ec)
        return fail(ec.value(), m_folder.string());
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    std::vector<Contact> items;
    m_unreadable.clear();
    for (const fs::path& p : files) {
        Expected<std::string> bytes = kv::fileops::readFile(p);
        if (!bytes) {
            m_unreadable.push_back({p, bytes.error().message, Unreadable::Why::CannotRead, bytes.error().code, {}});
            continue;
        }
        // UTF-8 as the later versions ask; Shift-JIS as phones and older address books write.
        std::string text = *bytes;
        bool cp932 = false;
        std::vector<VCard> cards;
        std::vector<VCardSpan> spans;
        VCardProblem problem;
        bool read = parseVCards(text, cards, problem, &spans);
        if (!read && problem.fault == VCardFault::NotUtf8) {
            if (auto decoded = kv::text::fromCp932(*bytes)) {
                text = std::move(*decoded);
                cp932 = true;
                cards.clear();
                spans.clear();
                read = parseVCards(text, cards, problem, &spans);
            } else {
                m_unreadable.push_back({p, "neither UTF-8 nor Shift-JIS text", Unreadable::Why::NotText, 0, problem});
                continue;
            }
        }
        if (!read) {
            m_unreadable.push_back({p, describe(problem), Unreadable::Why::NotVCards, 0, problem});
            continue;
        }
        const std::time_t mtime = fileTime(p);
        for (std::size_t k = 0; k < cards.size(); ++k) {
            Contact c;
            c.m_path = p;
            c.m_card = std::move(cards[k]);
            c.m_read = *bytes;
            c.m_text = text;
            c.m_span = spans[k];
            c.m_cp932 = cp932;
            c.m_exists = true;
            c.m_fileTime = mtime;
            for (const VProperty& prop : c.m_card.props)
                if ((prop.name == "KIND" || prop.name == "X-ADDRESSBOOKSERVER-KIND") &&
                    sameNoCase(trimmed(prop.value), "group"))
                    c.m_group = true;
            items.push_back(std::move(c));
        }
    }
    m_items = std::move(items);
    return {};
}

Contact ContactStore::createItem() const
{
    static std::random_device device;
    // Four bytes of each draw from the device (one read of it per four bytes, not one per byte).
    std::uint32_t draw = 0;
    std::string uid;
    uid.reserve(36);
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            uid += '-';
        if (i % 4 == 0)
            draw = std::uint32_t(device());
        unsigned b = (draw >> (8 * (i % 4))) & 0xFF;
        if (i == 6)
            b = (b & 0x0F) | 0x40;   // a random (version 4) UUID
        if (i == 8)
            b = (b & 0x3F) | 0x80;
        uid += hex[b >> 4];
        uid += hex[b & 15];
    }
    Contact c;
    // The name joined as text (a path joined to a path splits both into their parts first).
    const std::string& folder = m_folder.native();
    c.m_path = folder.empty() ? fs::path(uid + ".vcf")
                              : fs::path(folder + (folder.back() == '/' ? "" : "/") + uid + ".vcf");
    c.m_card.props.reserve(std::size(kMap) + 4);   // every property set without a move of the others
    for (auto [name, value] : {std::pair{"VERSION", "3.0"}, {"UID", uid.c_str()}, {"N", ";;;;"}, {"FN", ""}}) {
        c.m_card.props.push_back(newProperty(name));
        c.m_card.props.back().setValue(value);
    }
    return c;
}

Status ContactStore::save(Contact& contact)
{
    if (contact.m_group)
        return fail(kIsGroup, contact.m_path.string());
    std::error_code ec;
    // What the file should hold now: what was read, or in a batch what it held when first staged.
    const auto staged = m_batch ? m_batchBefore.find(contact.m_path.native()) : m_batchBefore.end();
    const bool exists = staged != m_batchBefore.end() ? staged->second.has_value() : contact.m_exists;
    const std::string& expected = staged != m_batchBefore.end() && staged->second ? *staged->second : contact.m_read;
    if (exists) {
        Expected<std::string> now = kv::fileops::readFile(contact.m_path);
        if (!now || *now != expected)
            return fail(kChangedOnDisk, contact.m_path.string());
    } else if (!m_batch && fs::exists(fs::symlink_status(contact.m_path, ec))) {
        // (A batch looks for every new file's name once, at its commit, before any is put in place.)
        return fail(kChangedOnDisk, contact.m_path.string());
    }
    const std::string rev = formatRev(std::time(nullptr));
    if (VProperty* p = contact.m_card.find("REV"))
        p->setValue(rev);
    else {
        contact.m_card.props.push_back(newProperty("REV"));
        contact.m_card.props.back().setValue(rev);
    }
    // The file's new text: this contact's lines in place of the old ones, the rest as it was.
    std::string card = writeVCard(contact.m_card);
    const std::size_t cardSize = card.size();
    const bool inFile = exists && contact.m_span.end > contact.m_span.begin && contact.m_span.end <= contact.m_text.size();
    std::string text = inFile ? contact.m_text.substr(0, contact.m_span.begin) + card +
                                    contact.m_text.substr(contact.m_span.end)
                              : std::move(card);
    const std::size_t oldBegin = contact.m_span.begin, oldEnd = contact.m_span.end;
    if (Status s = writeFile(contact, std::move(text)); !s)
        return s;
    contact.m_span = inFile ? VCardSpan{oldBegin, oldBegin + cardSize} : VCardSpan{0, cardSize};
    if (inFile)
        followFile(contact, oldBegin, oldEnd);
    return {};
}

Status ContactStore::writeFile(Contact& contact, std::string text)
{
    std::string bytes = text;
    if (contact.m_cp932) {
        auto encoded = kv::text::toCp932(text);
        if (!encoded)
            return fail(kCannotEncode, contact.m_path.string());
        bytes = std::move(*encoded);
    }
    if (m_batch) {
        const auto staged = m_batchBefore.find(contact.m_path.native());
        // A new file's name is looked for once, by the commit.
        const bool isNew = staged != m_batchBefore.end() ? !staged->second.has_value() : !contact.m_exists;
        if (Status s = isNew ? m_batch->stageNew(contact.m_path, bytes, fs::perms(0600))
                             : m_batch->stage(contact.m_path, bytes, fs::perms(0600));
            !s)
            return s;
        if (staged == m_batchBefore.end())
            m_batchBefore.emplace(contact.m_path.native(),
                                  contact.m_exists ? std::optional<std::string>(contact.m_read) : std::nullopt);
        contact.m_read = std::move(bytes);
        contact.m_text = std::move(text);
        contact.m_exists = true;
        contact.m_fileTime = std::time(nullptr);
        return {};
    }
    if (Status s = kv::fileops::writeFileAtomic(contact.m_path, bytes, fs::perms(0600)); !s)
        return s;
    contact.m_read = std::move(bytes);
    contact.m_text = std::move(text);
    contact.m_exists = true;
    contact.m_fileTime = fileTime(contact.m_path);
    return {};
}

void ContactStore::followFile(const Contact& written, std::size_t oldBegin, std::size_t oldEnd)
{
    const std::ptrdiff_t shift = std::ptrdiff_t(written.m_span.end) - std::ptrdiff_t(oldEnd);
    for (Contact& other : m_items) {
        if (&other == &written || other.m_path != written.m_path || !other.m_exists)
            continue;
        if (other.m_span.begin >= oldEnd) {
            other.m_span.begin = std::size_t(std::ptrdiff_t(other.m_span.begin) + shift);
            other.m_span.end = std::size_t(std::ptrdiff_t(other.m_span.end) + shift);
        } else if (other.m_span.begin == oldBegin) {
            continue;   // a copy of the written contact
        }
        other.m_read = written.m_read;
        other.m_text = written.m_text;
        other.m_fileTime = written.m_fileTime;
    }
}

void ContactStore::beginBatch()
{
    if (!m_batch)
        m_batch.emplace();
}

namespace {

// The names of `wanted` that the folder (open as folderFd) holds, from one listing of it; false
// when it cannot be listed.
bool takenNames(int folderFd, const std::unordered_set<std::string_view>& wanted,
                std::unordered_set<std::string_view>& taken)
{
    if (folderFd < 0)
        return false;
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (const auto it = wanted.find(e->d_name); it != wanted.end())
            taken.insert(*it);
        errno = 0;
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

} // namespace

Status ContactStore::commitBatch()
{
    if (!m_batch)
        return {};
    // Staging checked each file; another program may have written one since. Then nothing of
    // the batch is put in place.
    std::error_code ec;
    // New files are looked for from the folder, opened once (not a walk of each whole path).
    const std::string& folder = m_folder.native();
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    auto inFolder = [&](const std::string& path) {
        return folderFd >= 0 && path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
               path[folder.size()] == '/' && path.find('/', folder.size() + 1) == std::string::npos;
    };
    // Many new names beside the folder's files are looked for in one listing of the folder: a
    // look for a name the folder lacks searches its index anew each time, and costs the kernel
    // several times what a name read from the listing does. A few are looked for one by one.
    std::unordered_set<std::string_view> newNames, taken;
    for (const auto& [path, before] : m_batchBefore)
        if (!before && inFolder(path))
            newNames.insert(std::string_view(path).substr(folder.size() + 1));
    const bool listed = newNames.size() * 16 >= m_items.size() + m_batchBefore.size() &&
                        takenNames(folderFd, newNames, taken);
    struct stat st {};
    for (const auto& [path, before] : m_batchBefore) {
        bool same = false;
        if (before) {
            const Expected<std::string> now = kv::fileops::readFile(fs::path(path));
            same = now && *now == *before;
        } else if (inFolder(path)) {
            const char* leaf = path.c_str() + folder.size() + 1;
            same = listed ? !taken.count(leaf) : ::fstatat(folderFd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0;
        } else {
            same = !fs::exists(fs::symlink_status(fs::path(path), ec));
        }
        if (!same) {
            if (folderFd >= 0)
                ::close(folderFd);
            rollbackBatch();
            return fail(kChangedOnDisk, path);
        }
    }
    if (folderFd >= 0)
        ::close(folderFd);
    Status s = m_batch->commit();
    m_batch.reset();
    m_batchBefore.clear();
    return s;
}

void ContactStore::rollbackBatch()
{
    m_batch.reset();
    m_batchBefore.clear();
}

Status ContactStore::remove(Contact& contact)
{
    if (contact.m_group)
        return fail(kIsGroup, contact.m_path.string());
    if (m_batch && !m_batch->empty()) {
        if (Status s = m_batch->commit(); !s)
            return s;
        m_batchBefore.clear();
    }
    if (!contact.m_exists)
        return {};
    // The file's other contacts, as the store holds them.
    bool shared = false;
    for (const Contact& other : m_items)
        shared = shared || (&other != &contact && other.m_exists && other.m_path == contact.m_path &&
                            other.m_span.begin != contact.m_span.begin);
    Expected<kv::fileops::TrashItem> trashed = kv::fileops::moveToTrash(contact.m_path);
    if (!trashed)
        return fail(trashed.error().code, trashed.error().message);
    if (shared) {
        // The whole file as it was is in the trash; the others go back without this one.
        const std::size_t begin = contact.m_span.begin, end = contact.m_span.end;
        const std::string text = contact.m_text.substr(0, begin) + contact.m_text.substr(end);
        contact.m_exists = false;
        Contact rest = contact;
        rest.m_exists = false;   // the file is gone: written anew
        if (Status s = writeFile(rest, text); !s)
            return s;
        rest.m_span = {begin, begin};
        followFile(rest, begin, end);
        contact.m_read.clear();
        return {};
    }
    contact.m_exists = false;
    contact.m_read.clear();
    return {};
}

namespace {

// Beside the new set in the folder made for it: the folder is exchanged with the live one, and
// the mark then stands in the live folder until the old set is gone.
constexpr const char* kReplaceMark = ".kv-replaced";

fs::path replaceFolder(const fs::path& live) { return live.parent_path() / ("." + live.filename().string() + ".kv-replace"); }

bool entryExists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The same file: one inode (linked), or the same bytes.
bool sameFile(const fs::path& a, const fs::path& b)
{
    struct stat sa {}, sb {};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0)
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    const auto x = kv::fileops::readFile(a), y = kv::fileops::readFile(b);
    return x && y && *x == *y;
}

// An entry of the folder that stays, put into the new set: a link to the same file where the
// file system allows it, else a copy.
Status keepEntry(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(from, ec);
    if (fs::is_symlink(st))
        fs::copy_symlink(from, to, ec);
    else if (fs::is_directory(st))
        return kv::fileops::copyTree(from, to);
    else if (fs::create_hard_link(from, to, ec); ec)
        return kv::fileops::copyFile(from, to, kv::fileops::Overwrite::Fail);
    return ec ? fail(ec.value(), from.string()) : Status{};
}

} // namespace

Status ContactStore::finishReplace(const fs::path& live)
{
    const fs::path aside = replaceFolder(live);
    const bool marked = entryExists(live / kReplaceMark);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(aside, ec))) {
        // Without the mark in the live folder the exchange was never made: the folder holds
        // the old set and the folder aside an unfinished new one.
        if (!marked)
            return kv::fileops::removeTree(aside);
        // The old set: each file the new set does not keep as it was goes to the trash, as a
        // file of this folder.
        for (fs::directory_iterator it(aside, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            const std::string name = p.filename().string();
            if (name == kReplaceMark || sameFile(p, live / name))
                continue;
            if (fs::is_directory(fs::symlink_status(p, ec)) && entryExists(live / name))
                continue;   // a folder of the folder: copied into the new set
            if (auto trashed = kv::fileops::moveToTrash(p, live / name); !trashed)
                return Unexpected<Error>{trashed.error()};
        }
        if (ec)
            return fail(ec.value(), aside.string());
        if (Status s = kv::fileops::removeTree(aside); !s)
            return s;
    }
    if (marked) {
        if (::unlink((live / kReplaceMark).c_str()) != 0 && errno != ENOENT)
            return fail(errno, (live / kReplaceMark).string());
        (void)kv::fileops::syncFolder(live);
    }
    return {};
}

Status ContactStore::replaceAll(std::vector<Contact>& contacts)
{
    rollbackBatch();
    std::error_code ec;
    const fs::path live = fs::canonical(m_folder, ec);
    if (ec)
        return fail(ec.value(), m_folder.string());
    if (Status s = finishReplace(live); !s)
        return s;
    const fs::path aside = replaceFolder(live);
    struct stat st {};
    if (::stat(live.c_str(), &st) != 0)
        return fail(errno, live.string());
    if (::mkdir(aside.c_str(), 0700) != 0)
        return fail(errno, aside.string());
    (void)::chmod(aside.c_str(), st.st_mode & 07777);
    const auto abandon = [&](Status s) {
        (void)kv::fileops::removeTree(aside);
        return s;
    };
    // The contacts loaded, by the name of their file.
    std::map<std::string, std::vector<const Contact*>> byFile;
    for (const Contact& c : m_items)
        if (c.m_exists)
            byFile[c.m_path.filename().string()].push_back(&c);
    kv::fileops::AtomicWriteBatch batch;
    for (fs::directory_iterator it(live, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (name == kReplaceMark)
            continue;
        const auto file = byFile.find(name);
        if (file == byFile.end()) {
            if (Status s = keepEntry(p, aside / name); !s)
                return abandon(s);
            continue;
        }
        // A file of contacts goes; one of contacts and groups stays with its groups alone.
        std::vector<const Contact*> cut;
        bool groups = false;
        for (const Contact* c : file->second) {
            if (c->m_group)
                groups = true;
            else
                cut.push_back(c);
        }
        if (!groups)
            continue;
        if (cut.empty()) {
            if (Status s = keepEntry(p, aside / name); !s)
                return abandon(s);
            continue;
        }
        const Contact& first = *file->second.front();
        std::sort(cut.begin(), cut.end(), [](const Contact* a, const Contact* b) { return a->m_span.begin > b->m_span.begin; });
        std::string text = first.m_text;
        for (const Contact* c : cut)
            if (c->m_span.end > c->m_span.begin && c->m_span.end <= text.size())
                text.erase(c->m_span.begin, c->m_span.end - c->m_span.begin);
        std::string bytes = text;
        if (first.m_cp932) {
            auto encoded = kv::text::toCp932(text);
            if (!encoded)
                return abandon(fail(kCannotEncode, p.string()));
            bytes = std::move(*encoded);
        }
        if (Status s = batch.stageNew(aside / name, bytes, fs::perms(0600)); !s)
            return abandon(s);
    }
    if (ec)
        return abandon(fail(ec.value(), live.string()));
    const std::string rev = formatRev(std::time(nullptr));
    std::vector<std::string> texts;
    texts.reserve(contacts.size());
    for (Contact& c : contacts) {
        if (VProperty* p = c.m_card.find("REV"))
            p->setValue(rev);
        else {
            c.m_card.props.push_back(newProperty("REV"));
            c.m_card.props.back().setValue(rev);
        }
        texts.push_back(writeVCard(c.m_card));
        const fs::path target = aside / c.m_path.filename();
        if (entryExists(target))
            return abandon(fail(kChangedOnDisk, target.string()));
        if (Status s = batch.stageNew(target, texts.back(), fs::perms(0600)); !s)
            return abandon(s);
    }
    // Every file of the new set on disk, then the mark, then the exchange.
    if (Status s = batch.commit(); !s)
        return abandon(s);
    if (Status s = kv::fileops::writeFileAtomic(aside / kReplaceMark, "", fs::perms(0600)); !s)
        return abandon(s);
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) != 0)
        return abandon(fail(errno, live.string()));
    (void)kv::fileops::syncFolder(live.parent_path());
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        Contact& c = contacts[i];
        c.m_path = m_folder / c.m_path.filename();
        c.m_read = texts[i];
        c.m_text = std::move(texts[i]);
        c.m_span = {0, c.m_text.size()};
        c.m_exists = true;
        c.m_fileTime = std::time(nullptr);
    }
    m_items.clear();
    // The new set is in place: an old set that cannot go to the trash now stays aside until the
    // next open ends the replacement.
    (void)finishReplace(live);
    return {};
}

} // namespace kv::contacts
