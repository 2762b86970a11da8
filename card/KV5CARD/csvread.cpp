#include "card/KV5CARD/csvread.h"

#include "platform/text/text.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// Bytes that may end an unquoted value: a comma, LF, or CR (only as the start of CRLF).
constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> t{};
    t[size_t(',')] = t[size_t('\n')] = t[size_t('\r')] = true;
    return t;
}();

std::vector<RawRecord> split(std::string_view s)
{
    std::vector<RawRecord> out;
    size_t i = 0;
    int line = 1;
    const size_t n = s.size();
    // Values are looked at for a NUL only when the text holds one.
    const bool anyNul = std::memchr(s.data(), 0, n) != nullptr;
    size_t lastColumns = 0;
    while (i < n) {
        RawRecord rec;
        rec.line = line;
        // As many as the record before (a record of more than the slots is refused anyway).
        rec.values.reserve(std::min(lastColumns, size_t(kCsvColumnSlots) + 1));
        bool endOfRecord = false;
        while (!endOfRecord) {
            // Each value is made in its place in the record.
            std::string& value = rec.values.emplace_back();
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
                    out.push_back(std::move(rec));
                    return out;
                }
            }
            // Unquoted text, or what follows a closing quote, up to the next comma or line end.
            const size_t start = i;
            while (i < n && !(kStops[static_cast<unsigned char>(s[i])] && (s[i] != '\r' || (i + 1 < n && s[i + 1] == '\n'))))
                ++i;
            value.append(s.data() + start, i - start);
            if (anyNul && value.find('\0') != std::string::npos)
                rec.nul = true;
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
        lastColumns = rec.values.size();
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
    t.records.reserve(raw.size());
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
        if (decoded) {
            // Already UTF-8 (a code-page-932 file converted as a whole): the values move over.
            if (t.encoding == CsvEncoding::Utf8)
                ok = std::all_of(r.values.begin(), r.values.end(), [](const std::string& v) { return kv::text::isValidUtf8(v); });
            if (ok)
                rec.values = std::move(r.values);
        } else {
            rec.values.reserve(r.values.size());
            for (const std::string& v : r.values) {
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
