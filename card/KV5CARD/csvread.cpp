#include "card/KV5CARD/csvread.h"

#include "platform/text/text.h"

#include <algorithm>

namespace kv5card {

int CsvTable::columns() const
{
    size_t n = 0;
    for (const CsvRecord& r : records)
        n = std::max(n, r.values.size());
    return int(n);
}

const char* csvFaultText(CsvFault fault)
{
    switch (fault) {
    case CsvFault::UnclosedQuote: return "引用符が閉じていません";
    case CsvFault::BadEncoding: return "文字コードが正しくありません";
    case CsvFault::TooManyColumns: return "列が多すぎます";
    case CsvFault::NulByte: return "NUL文字が含まれています";
    }
    return "";
}

namespace {

// Splits raw bytes. The delimiters (",", CR, LF, '"') are below 0x40, so they never occur as the
// trail byte of a code-page-932 character: splitting before decoding is safe for both encodings.
struct RawRecord {
    int line = 0;
    std::vector<std::string> values;
    bool unclosed = false;
    bool nul = false;
};

std::vector<RawRecord> split(std::string_view s)
{
    std::vector<RawRecord> out;
    size_t i = 0;
    int line = 1;
    const size_t n = s.size();
    while (i < n) {
        RawRecord rec;
        rec.line = line;
        std::string value;
        bool endOfRecord = false;
        while (!endOfRecord) {
            value.clear();
            if (i < n && s[i] == '"') {
                ++i;
                bool closed = false;
                // The text up to each quote is taken in one piece (a file of thousands of cards
                // is mostly such runs).
                while (i < n) {
                    const size_t quote = std::min(s.find('"', i), n);
                    const std::string_view run = s.substr(i, quote - i);
                    line += int(std::count(run.begin(), run.end(), '\n'));
                    value += run;
                    i = quote;
                    if (i >= n)
                        break;
                    if (i + 1 < n && s[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (!closed) {
                    rec.unclosed = true;
                    rec.values.push_back(std::move(value));
                    out.push_back(std::move(rec));
                    return out;
                }
            }
            // Unquoted text, or what follows a closing quote, up to the next comma or line end.
            const size_t start = i;
            while (i < n && s[i] != ',' && s[i] != '\n' && !(s[i] == '\r' && i + 1 < n && s[i + 1] == '\n'))
                ++i;
            value += s.substr(start, i - start);
            if (value.find('\0') != std::string::npos)
                rec.nul = true;
            rec.values.push_back(std::move(value));
            value = std::string();
            if (i >= n) {
                endOfRecord = true;
            } else if (s[i] == ',') {
                ++i;
            } else {
                i += s[i] == '\r' ? 2 : 1;
                ++line;
                endOfRecord = true;
            }
        }
        out.push_back(std::move(rec));
    }
    return out;
}

bool emptyRecord(const RawRecord& r)
{
    return !r.unclosed && r.values.size() == 1 && r.values[0].empty();
}

} // namespace

CsvTable readCsv(std::string_view bytes)
{
    CsvTable t;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
        t.encoding = CsvEncoding::Utf8;
    } else {
        t.encoding = kv::text::isValidUtf8(bytes) ? CsvEncoding::Utf8 : CsvEncoding::Cp932;
    }
    // A code-page-932 file that converts as a whole is split as UTF-8 (its delimiters stay the
    // same bytes); only a file with bad bytes is converted value by value to find its bad lines.
    std::string whole;
    if (t.encoding == CsvEncoding::Cp932) {
        if (auto u = kv::text::fromCp932(bytes)) {
            whole = std::move(*u);
            bytes = whole;
        }
    }
    const bool decoded = t.encoding == CsvEncoding::Utf8 || !whole.empty() || bytes.empty();
    std::vector<RawRecord> raw = split(bytes);
    while (!raw.empty() && emptyRecord(raw.back()))
        raw.pop_back();
    for (RawRecord& r : raw) {
        auto fault = [&t, &r](CsvFault f) { t.bad.push_back({r.line, f}); };
        if (r.unclosed) {
            fault(CsvFault::UnclosedQuote);
            continue;
        }
        if (r.nul) {
            fault(CsvFault::NulByte);
            continue;
        }
        if (r.values.size() > size_t(kCsvColumnSlots)) {
            fault(CsvFault::TooManyColumns);
            continue;
        }
        CsvRecord rec;
        rec.line = r.line;
        bool ok = true;
        rec.values.reserve(r.values.size());
        for (std::string& v : r.values) {
            if (decoded) {
                if (t.encoding == CsvEncoding::Utf8 && !kv::text::isValidUtf8(v)) {
                    ok = false;
                    break;
                }
                rec.values.push_back(std::move(v));
            } else {
                auto u = kv::text::fromCp932(v);
                if (!u) {
                    ok = false;
                    break;
                }
                rec.values.push_back(std::move(*u));
            }
        }
        if (!ok) {
            fault(CsvFault::BadEncoding);
            continue;
        }
        t.records.push_back(std::move(rec));
    }
    return t;
}

} // namespace kv5card
