// Fixed-object values of Kvra.MIF.
#include "desk/docfile/mifentry.h"

#include <limits>

namespace kv::docfile {

int64_t readDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    uint64_t value = 0;
    // The negative range reaches one further than the positive one, to 2^63.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = unsigned(text[i] - '0');
        // Tested before multiplying, so value cannot overflow. After 922337203685477580 a digit 8
        // exceeds (limit - 8) / 10 = 922337203685477579, and the result stays at the positive
        // limit.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    // 2^63 has no positive int64_t, so the minimum is returned directly instead of by negation.
    if (negative)
        return value == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                          : -int64_t(value);
    return int64_t(value);
}

ObjEntry readObjValue(std::string_view value)
{
    ObjEntry e;
    // "/d/a|b.bmp|1000" splits into "/d/a|b.bmp" and 1000.
    const auto bar = value.rfind('|');
    if (bar == std::string_view::npos) {
        e.name = std::string(value);
        return e;
    }
    e.name = std::string(value.substr(0, bar));
    e.time = readDecimal(value.substr(bar + 1));
    return e;
}

std::string writeObjValue(const std::string& name, int64_t time)
{
    return name + "|" + std::to_string(time);
}

} // namespace kv::docfile
