/*
 * Converts the tagged Value between its kinds, copies and compares it, and maps calendar dates to
 * seconds from 1899-12-30 and back. m_kind says which stored member is live, so every access
 * depends on it. For other kinds than their own, toBytes goes through toText and toDate through
 * toLong; toText splits a Date with splitDate, the inverse of makeDate.
 */
#include "platform/dao/value.h"

#include <cmath>
#include <cstdio>

namespace kv::dao {
namespace {
// Days between 1970-01-01 and a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the year before, which puts the leap day at the
    // year's end. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe 135080, so the
    // result is 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
constexpr int64_t kJetEpochDays = -25569;  // 1899-12-30 relative to 1970-01-01
} // namespace

Date makeDate(int year, int month, int day, int hour, int minute, int second)
{
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kJetEpochDays;
    return Date{days * 86400 + hour * 3600 + minute * 60 + second};
}

DateParts splitDate(Date dt)
{
    int64_t days = dt.seconds / 86400;
    int64_t rest = dt.seconds % 86400;
    // Division truncates toward zero, so times before the epoch borrow a day: -1 second gives day
    // -1 and rest 86399, which is 1899-12-29 23:59:59.
    if (rest < 0) { rest += 86400; --days; }
    int64_t z = days + kJetEpochDays + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d),
            static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

// Needs o to be Text or Binary and no live heap member here, because it constructs in place and
// takes whatever is not Text as Bytes.
void Value::copyHeap(const Value& o)
{
    // m_kind is already o's: a copy that throws leaves Null behind, which the destructor skips.
    m_kind = Kind::Null;
    if (o.m_kind == Kind::Text) new (&m_text) std::string(o.m_text);
    else new (&m_bytes) Bytes(o.m_bytes);
    m_kind = o.m_kind;
}

void Value::assignSlow(const Value& o)
{
    // A text over a text (or bytes over bytes) reuses the block it has.
    if (m_kind == o.m_kind) {
        if (m_kind == Kind::Text) m_text = o.m_text;
        else m_bytes = o.m_bytes;
        return;
    }
    // Copying first means that a failed allocation leaves the old value untouched.
    Value copy(o);
    *this = std::move(copy);
}

// Kinds must match before contents count, so a Long 1 differs from a Double 1.0. Two Nulls are
// equal, unlike in SQL.
bool Value::operator==(const Value& o) const
{
    if (m_kind != o.m_kind) return false;
    switch (m_kind) {
    case Kind::Null: return true;
    case Kind::Long: return m_long == o.m_long;
    case Kind::Double: return m_double == o.m_double;
    case Kind::Text: return m_text == o.m_text;
    case Kind::Binary: return m_bytes == o.m_bytes;
    case Kind::Date: return m_date == o.m_date;
    }
    return false;
}

int64_t Value::toLong() const
{
    switch (kind()) {
    case Kind::Long: return m_long;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    case Kind::Double: return static_cast<int64_t>(std::llround(m_double));
    case Kind::Text: {
        // Stays 0 when the text does not start with a number; "12abc" gives 12.
        long long v = 0;
        std::sscanf(m_text.c_str(), "%lld", &v);
        return v;
    }
    case Kind::Date: return m_date.seconds;
    default: return 0;
    }
}

double Value::toDouble() const
{
    switch (kind()) {
    case Kind::Long: return static_cast<double>(m_long);
    case Kind::Double: return m_double;
    case Kind::Text: {
        double v = 0;
        std::sscanf(m_text.c_str(), "%lf", &v);
        return v;
    }
    case Kind::Date: return static_cast<double>(m_date.seconds);
    default: return 0;
    }
}

std::string Value::toText() const&
{
    switch (kind()) {
    case Kind::Long: return std::to_string(m_long);
    case Kind::Double: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", m_double);
        return buf;
    }
    case Kind::Text: return m_text;
    case Kind::Binary: {
        const Bytes& b = m_bytes;
        return std::string(b.begin(), b.end());
    }
    case Kind::Date: {
        const DateParts p = splitDate(m_date);
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
        return buf;
    }
    default: return {};
    }
}

std::string Value::toText() &&
{
    // Hands over the buffer instead of copying it, so the Value is still Text afterwards but with
    // unspecified content.
    if (m_kind == Kind::Text) return std::move(m_text);
    return static_cast<const Value&>(*this).toText();
}

Bytes Value::toBytes() const
{
    if (kind() == Kind::Binary) return m_bytes;
    if (kind() == Kind::Null) return {};
    const std::string t = toText();
    return Bytes(t.begin(), t.end());
}

Date Value::toDate() const
{
    if (kind() == Kind::Date) return m_date;
    // A number counts seconds, not days: 86400 becomes 1899-12-31 00:00:00.
    return Date{toLong()};
}

} // namespace kv::dao
