#pragma once
// The rules of the search dialog's fields, apart from the windows: dates and numbers, default
// dates, the input filters, the file-name history, and the keyword condition's syntax and the
// insertion of a keyword at the caret.
//
// Texts are UTF-8 as the edits hold them. Where the rules count bytes or test for double-byte
// characters they mean the code-page-932 form: a character is double-byte when its CP932 form is
// two bytes (characters without a CP932 form count as double-byte). Positions handed to and
// from the edits are character positions; positions in messages of the syntax check are 1-based
// CP932 byte positions, as the rules state them.

#include "filing/Q7rmcfnd/q7rmcfnd.h"

#include <cstdint>
#include <string>
#include <vector>

#define KV_Q7RMSDLG_EXPORT __attribute__((visibility("default")))

namespace kv::finddlg {

// year/month/day with year 1971-2037 (1-4 digits), month 1-12 and day of that month (1-2 digits).
KV_Q7RMSDLG_EXPORT bool parseFindDate(const std::string& text, ZUV_FINDDATE* out);
// The value 1-999 of a text of single-byte digits taken in 16 bits, or 0 when it is not valid.
KV_Q7RMSDLG_EXPORT int parseFindNumber(const std::string& text);
// True when start is not after end.
KV_Q7RMSDLG_EXPORT bool compareFindDates(const ZUV_FINDDATE& start, const ZUV_FINDDATE& end);
KV_Q7RMSDLG_EXPORT int daysInMonth(int year, int month);
// The stored form of a date text: year/month/day split at "/", each a decimal number up to its
// first non-digit; text after a third "/" still goes into the day. No check.
KV_Q7RMSDLG_EXPORT ZUV_FINDDATE splitStoredDate(const std::string& text);
// Three months before the given day (day kept within the month), and the day itself, "y/m/d".
KV_Q7RMSDLG_EXPORT std::pair<std::string, std::string> defaultFindDates(int year, int month, int day);

// ---- Input filters --------------------------------------------------------------------------
struct Filtered {
    std::string text;
    int selStart = 0, selEnd = 0;
    bool removed = false;
};
enum class FieldFilter {
    Date,        // keeps single-byte digits and "/"
    Number,      // keeps single-byte digits
    FileName,    // removes \ / : , ; ? " < > | [ ]
    Condition,   // removes ! ? \ # " [ ]
};
KV_Q7RMSDLG_EXPORT Filtered filterField(FieldFilter kind, const std::string& text, int selStart, int selEnd);

// ---- File-name history ----------------------------------------------------------------------
// The box's text goes to the top: an entry equal to it ignoring case is replaced, otherwise the
// oldest entries beyond nine are dropped. An empty text changes nothing.
KV_Q7RMSDLG_EXPORT void updateHistory(std::vector<std::string>& entries, const std::string& text);

// ---- Keyword condition ----------------------------------------------------------------------
// 0 when text is a valid condition with at most `limit` keywords, else the 1-based CP932 byte
// position of the error.
KV_Q7RMSDLG_EXPORT int checkKeyCondition(const std::string& text, int limit);

enum class InsertMode { After, Before, Alone, Replace, Refused };
struct InsertDecision {
    InsertMode mode = InsertMode::Refused;
    int selStart = 0, selEnd = 0;   // the selection to leave when refused (characters)
};
// Where a double-clicked keyword goes for the selection [selStart, selEnd) (characters).
KV_Q7RMSDLG_EXPORT InsertDecision getInsertMode(const std::string& text, int selStart, int selEnd);

struct Inserted {
    std::string text;
    int caret = 0;   // characters
};
// Puts keyword into text at caret (characters) by mode, joined with op ('&' or '|').
KV_Q7RMSDLG_EXPORT Inserted insertKeyword(const std::string& text, int caret, const std::string& keyword,
                                          InsertMode mode, char op);
// Byte length of the CP932 form (characters without one count 2).
KV_Q7RMSDLG_EXPORT int cp932Bytes(const std::string& text);
// The character range that holds CP932 bytes [from, to) of text.
KV_Q7RMSDLG_EXPORT std::pair<int, int> charRangeOfBytes(const std::string& text, int from, int to);

} // namespace kv::finddlg
