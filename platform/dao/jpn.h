#pragma once
// The one Japanese text ordering of the database layer.
//
// Two texts are compared by folding each character, then comparing the folded code points;
// texts that fold equal are ordered by their bytes, so the order is total and stable:
//   - ASCII and full-width Latin letters ignore case ("ａ" = "A" = "a");
//   - full-width ASCII forms equal their half-width forms, U+3000 equals a space;
//   - half-width katakana equal full-width katakana (a following sound mark joins its base:
//     "ｶﾞ" = "ガ");
//   - hiragana equal katakana ("か" = "カ").
// Small kana stay distinct from large kana. The same fold drives LIKE, so "=" and LIKE agree.
// The ordering lives only in the connection (as the collation "JPN" and an override of like()),
// never in a stored schema, so the stock sqlite3 tool still reads every file.

#include <string>
#include <string_view>

struct sqlite3;

namespace kv::dao {

// Folded code points of a UTF-8 text; bytes that are not UTF-8 keep a code point of their own.
std::u32string jpnFold(std::string_view text);

// <0, 0, >0. Zero only for identical bytes.
int jpnCompare(std::string_view a, std::string_view b);

// Appends to out a key of the text's fold: keys compare by their bytes (memcmp, then the shorter
// first) as the folds compare, so jpnCompare(a, b) is the comparison of the keys and then, where
// the keys are equal, of the texts' own bytes. A sort makes each key once instead of folding both
// texts in every comparison.
void jpnSortKey(std::string_view text, std::string& out);

// True when the folds are equal (what "=" means for texts in Jet SQL).
bool jpnEqual(std::string_view a, std::string_view b);

// Jet LIKE: * any run, ? one character, # one digit, [list], [a-z], [!list]; folded as above.
bool jetLike(std::string_view pattern, std::string_view text);

// Registers the collation "JPN" and the like() override on a connection. Returns an SQLite code.
int registerJpn(sqlite3* db);

} // namespace kv::dao
