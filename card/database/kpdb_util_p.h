#pragma once
// Small helpers shared by the card database sources; not part of the layer's interface.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dao/dao.h"

namespace kpdb {

// Leading and trailing blanks removed (the blank only, as the stored texts are padded with it).
inline std::string trimBoth(std::string_view s)
{
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

inline std::string trimRight(std::string_view s)
{
    const size_t e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

// A text column read as text; Null gives the empty text.
inline int readText(kv::dao::Recordset& rs, std::string_view field, std::string& out)
{
    kv::dao::Value v;
    if (int e = rs.GetFieldValue(field, v)) return e;
    out = v.toText();
    return 0;
}

inline int readLong(kv::dao::Recordset& rs, std::string_view field, int32_t& out)
{
    kv::dao::Value v;
    if (int e = rs.GetFieldValue(field, v)) return e;
    out = static_cast<int32_t>(v.toLong());
    return 0;
}

// Null for the empty text, else the text.
inline kv::dao::Value textOrNull(const std::string& s) { return s.empty() ? kv::dao::Value() : kv::dao::Value(s); }

// Cancels an edit or a new record that is still pending.
inline void cancelPending(kv::dao::Recordset& rs)
{
    if (rs.EditMode() != kv::dao::dbEditNone) rs.CancelUpdate();
}

// Steps on after a Delete; a set whose last live row was deleted already stands at its end.
inline int moveNextAfterDelete(kv::dao::Recordset& rs) { return rs.IsEOF() ? 0 : rs.MoveNext(); }

// A Jet text literal holding s: the quote doubled, so the text can never end the literal.
inline std::string jetQuoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// s as literal characters inside a Jet LIKE pattern: the pattern characters each put in a
// bracket class of their own, the quote doubled.
inline std::string jetLikeEscaped(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '*': out += "[*]"; break;
        case '?': out += "[?]"; break;
        case '#': out += "[#]"; break;
        case '[': out += "[[]"; break;
        case '"': out += "\"\""; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace kpdb
