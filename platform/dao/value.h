#pragma once
// A field value as DAO hands it out: Null, a number, a text, bytes or a date.

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace kv::dao {

// Whole seconds since 1899-12-30 00:00:00 local time (Jet's day zero). Stored as an integer so
// equality is exact and the zero date is representable.
struct Date {
    int64_t seconds = 0;
    auto operator<=>(const Date&) const = default;
};

Date makeDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
struct DateParts {
    int year, month, day, hour, minute, second;
};
DateParts splitDate(Date d);

using Bytes = std::vector<uint8_t>;

class Value {
public:
    enum class Kind { Null, Long, Double, Text, Binary, Date };

    Value() noexcept {}
    Value(int v) noexcept : m_kind(Kind::Long) { m_long = v; }
    Value(int64_t v) noexcept : m_kind(Kind::Long) { m_long = v; }
    Value(double v) noexcept : m_kind(Kind::Double) { m_double = v; }
    Value(std::string v) noexcept : m_kind(Kind::Text) { new (&m_text) std::string(std::move(v)); }
    Value(const char* v) : Value(std::string(v)) {}
    Value(Bytes v) noexcept : m_kind(Kind::Binary) { new (&m_bytes) Bytes(std::move(v)); }
    Value(Date v) noexcept : m_kind(Kind::Date) { m_date = v; }
    // Numbers, dates and Null are copied, moved and dropped as their eight bytes, with no
    // dispatch on the kind: a row of a long run of AddNew passes through several of each.
    Value(const Value& o) : m_kind(o.m_kind)
    {
        if (o.onHeap()) copyHeap(o);
        else copyBits(o);
    }
    Value(Value&& o) noexcept : m_kind(o.m_kind)
    {
        if (o.onHeap()) moveHeap(o);
        else copyBits(o);
    }
    Value& operator=(const Value& o)
    {
        if (this == &o) return *this;
        if (!onHeap() && !o.onHeap()) {
            m_kind = o.m_kind;
            copyBits(o);
            return *this;
        }
        assignSlow(o);
        return *this;
    }
    Value& operator=(Value&& o) noexcept
    {
        if (this == &o) return *this;
        if (onHeap()) dropHeap();
        m_kind = o.m_kind;
        if (o.onHeap()) moveHeap(o);
        else copyBits(o);
        return *this;
    }
    ~Value()
    {
        if (onHeap()) dropHeap();
    }

    // Jet's True is -1.
    static Value boolean(bool b) { return Value(int64_t{b ? -1 : 0}); }
    // A text made in place from its bytes (no string made first and then moved in).
    static Value text(std::string_view t)
    {
        Value v;
        new (&v.m_text) std::string(t);
        v.m_kind = Kind::Text;
        return v;
    }

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }

    // Conversions as Jet makes them; Null converts to 0 / "" / empty.
    int64_t toLong() const;
    double toDouble() const;
    std::string toText() const&;
    std::string toText() &&;  // a stored text is moved out, not copied
    Bytes toBytes() const;
    Date toDate() const;
    bool toBool() const { return toLong() != 0; }
    // The stored text or bytes without a copy; nullptr for other kinds.
    const std::string* textPtr() const { return m_kind == Kind::Text ? &m_text : nullptr; }
    const Bytes* bytesPtr() const { return m_kind == Kind::Binary ? &m_bytes : nullptr; }
    // The stored whole number or real without a conversion; nullptr for other kinds.
    const int64_t* longPtr() const { return m_kind == Kind::Long ? &m_long : nullptr; }
    const double* doublePtr() const { return m_kind == Kind::Double ? &m_double : nullptr; }

    // The same kind and the same value (reals compare as numbers).
    bool operator==(const Value& o) const;

private:
    bool onHeap() const { return m_kind == Kind::Text || m_kind == Kind::Binary; }
    // The eight bytes of a number, date or Null, whichever of them `o` holds.
    void copyBits(const Value& o) noexcept { std::memcpy(static_cast<void*>(&m_long), static_cast<const void*>(&o.m_long), sizeof m_long); }
    void copyHeap(const Value& o);
    void moveHeap(Value& o) noexcept
    {
        if (o.m_kind == Kind::Text) new (&m_text) std::string(std::move(o.m_text));
        else new (&m_bytes) Bytes(std::move(o.m_bytes));
    }
    void dropHeap() noexcept
    {
        if (m_kind == Kind::Text) m_text.~basic_string();
        else m_bytes.~Bytes();
        m_kind = Kind::Null;
    }
    void assignSlow(const Value& o);

    Kind m_kind = Kind::Null;
    union {
        int64_t m_long = 0;
        double m_double;
        Date m_date;
        std::string m_text;
        Bytes m_bytes;
    };
};

} // namespace kv::dao
