#pragma once
// The CSV reader of the import control KvImport: splits a comma-separated text file into records
// of text values. No windows: the control's dialog shows what this reads.
//
// Encoding: UTF-8 when the file starts with a UTF-8 byte-order mark (dropped) or is valid UTF-8
// throughout; otherwise code page 932. Values come back as UTF-8.
// Syntax (RFC 4180): values separated by ",", records ended by CRLF or LF; a value that starts
// with a double quote runs to the next lone double quote, "" inside it standing for one quote, and
// may hold commas and line breaks (kept as they are in the file). Text after a closing quote up to
// the next comma is appended, as spreadsheet programs read it. Empty lines at the end of the file
// are no records.
//
// A record that cannot be read is listed with the number of the line it starts on and left out:
// a quote that is never closed (it swallows the rest of the file), bytes invalid in the encoding,
// more than kCsvColumnSlots values, or a NUL byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv5card {

// Column slots of the import control: the stored column order (one "id/" entry per slot) stays
// within the 255 characters the program reads back.
inline constexpr int kCsvColumnSlots = 64;

enum class CsvEncoding { Utf8, Cp932 };

enum class CsvFault { UnclosedQuote, BadEncoding, TooManyColumns, NulByte };

struct CsvBadRecord {
    int line = 0;    // 1-based line the record starts on
    CsvFault fault = CsvFault::UnclosedQuote;
};

struct CsvRecord {
    int line = 0;    // 1-based line the record starts on
    std::vector<std::string> values;
};

struct CsvTable {
    CsvEncoding encoding = CsvEncoding::Utf8;
    std::vector<CsvRecord> records;
    std::vector<CsvBadRecord> bad;
    // The most values of one readable record.
    int columns() const;
};

CsvTable readCsv(std::string_view bytes);

// The fault as the import dialog names it.
const char* csvFaultText(CsvFault fault);

} // namespace kv5card
