#pragma once
// A field value as DAO hands it out: Null, a number, a text, bytes or a date.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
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

    Value() = default;
    Value(int v) : m_v(int64_t{v}) {}
    Value(int64_t v) : m_v(v) {}
    Value(double v) : m_v(v) {}
    Value(std::string v) : m_v(std::move(v)) {}
    Value(const char* v) : m_v(std::string(v)) {}
    Value(Bytes v) : m_v(std::move(v)) {}
    Value(Date v) : m_v(v) {}
    // Jet's True is -1.
    static Value boolean(bool b) { return Value(int64_t{b ? -1 : 0}); }
    // A text made in place from its bytes (no string made first and then moved in).
    static Value text(std::string_view t) { return Value(std::in_place_type<std::string>, t.data(), t.size()); }

    Kind kind() const { return static_cast<Kind>(m_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Conversions as Jet makes them; Null converts to 0 / "" / empty.
    int64_t toLong() const;
    double toDouble() const;
    std::string toText() const&;
    std::string toText() &&;  // a stored text is moved out, not copied
    Bytes toBytes() const;
    Date toDate() const;
    bool toBool() const { return toLong() != 0; }
    // The stored text or bytes without a copy; nullptr for other kinds.
    const std::string* textPtr() const { return std::get_if<std::string>(&m_v); }
    const Bytes* bytesPtr() const { return std::get_if<Bytes>(&m_v); }
    // The stored whole number without a conversion; nullptr for other kinds.
    const int64_t* longPtr() const { return std::get_if<int64_t>(&m_v); }

    bool operator==(const Value&) const = default;

private:
    Value(std::in_place_type_t<std::string> kind, const char* data, size_t size) : m_v(kind, data, size) {}
    std::variant<std::monostate, int64_t, double, std::string, Bytes, Date> m_v;
};

} // namespace kv::dao
