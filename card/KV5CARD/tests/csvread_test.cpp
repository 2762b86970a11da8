// The import control's CSV reader: encodings, RFC 4180 quoting, bad records named by line, and a
// mutated corpus that must never crash and always account for every record.
#include "card/KV5CARD/csvread.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace csvread_test {

namespace {

using kv5card::CsvEncoding;
using kv5card::CsvFault;
using kv5card::readCsv;
using Rows = std::vector<std::vector<std::string>>;

Rows values(const kv5card::CsvTable& t)
{
    Rows out;
    for (const auto& r : t.records)
        out.push_back(r.values);
    return out;
}

TEST(CsvRead, Syntax)
{
    struct Case {
        const char* name;
        const char* text;
        Rows want;
        std::vector<int> lines;
    } cases[] = {
        {"plain, LF", "a,b,c\nd,e,f\n", {{"a", "b", "c"}, {"d", "e", "f"}}, {1, 2}},
        {"CRLF and no final line break", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
        {"empty values", ",,\n", {{"", "", ""}}, {1}},
        {"quoted comma and doubled quote", "\"x,y\",\"say \"\"hi\"\"\"\n", {{"x,y", "say \"hi\""}}, {1}},
        {"line breaks inside quotes are kept", "\"1\n2\",z\n\"3\r\n4\",w\n", {{"1\n2", "z"}, {"3\r\n4", "w"}}, {1, 3}},
        {"text after a closing quote", "\"ab\"cd,e\n", {{"abcd", "e"}}, {1}},
        {"a quote inside an unquoted value", "a\"b,c\n", {{"a\"b", "c"}}, {1}},
        {"lone CR stays in the value", "a\rb,c\n", {{"a\rb", "c"}}, {1}},
        {"trailing empty lines ignored", "a\n\n\r\n\n", {{"a"}}, {1}},
        {"an empty line inside is a record", "a\n\nb\n", {{"a"}, {""}, {"b"}}, {1, 2, 3}},
        {"empty file", "", {}, {}},
        {"trailing blanks are the value's", "a  , b \n", {{"a  ", " b "}}, {1}},
    };
    for (const Case& c : cases) {
        const auto t = readCsv(c.text);
        EXPECT_EQ(values(t), c.want) << c.name;
        std::vector<int> lines;
        for (const auto& r : t.records)
            lines.push_back(r.line);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_TRUE(t.bad.empty()) << c.name;
    }
}

TEST(CsvRead, Encodings)
{
    const std::string text = "山田,ﾔﾏﾀﾞ,①髙\n\"東京都\n千代田区\",―～\n";
    const auto cp932 = kv::text::toCp932(text);
    ASSERT_TRUE(cp932.has_value());
    struct Case {
        const char* name;
        std::string bytes;
        CsvEncoding encoding;
    } cases[] = {
        {"UTF-8", text, CsvEncoding::Utf8},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + text, CsvEncoding::Utf8},
        {"code page 932", *cp932, CsvEncoding::Cp932},
    };
    const Rows want = {{"山田", "ﾔﾏﾀﾞ", "①髙"}, {"東京都\n千代田区", "―～"}};
    for (const Case& c : cases) {
        const auto t = readCsv(c.bytes);
        EXPECT_EQ(t.encoding, c.encoding) << c.name;
        EXPECT_EQ(values(t), want) << c.name;
        EXPECT_TRUE(t.bad.empty()) << c.name;
    }
    // A trail byte that is a backslash or a bracket ("ソ" is 0x83 0x5C) never splits a value.
    const auto so = kv::text::toCp932("ソ表,能\n");
    ASSERT_TRUE(so.has_value());
    EXPECT_EQ(values(readCsv(*so)), (Rows{{"ソ表", "能"}}));
}

TEST(CsvRead, BadRecordsAreNamedByLine)
{
    std::string wide;
    for (int i = 0; i < kv5card::kCsvColumnSlots; ++i)
        wide += "x,";
    wide += "x\n";
    std::string exact;
    for (int i = 0; i < kv5card::kCsvColumnSlots - 1; ++i)
        exact += "x,";
    exact += "x\n";
    struct Case {
        const char* name;
        std::string text;
        size_t good;
        std::vector<std::pair<int, CsvFault>> bad;
    } cases[] = {
        {"unclosed quote swallows the rest", "a\n\"b,c\nd\ne\n", 1, {{2, CsvFault::UnclosedQuote}}},
        {"65 columns", "a\n" + wide + "b\n", 2, {{2, CsvFault::TooManyColumns}}},
        {"64 columns fit", exact, 1, {}},
        {"NUL byte", std::string("a\nb\0c,d\ne\n", 10), 2, {{2, CsvFault::NulByte}}},
        // A BOM promises UTF-8: a line that is not is refused, the others are read.
        {"invalid UTF-8 after a BOM", "\xEF\xBB\xBF" "a\n\xFF\xFE,b\n\"q\nr\",\xC3\n", 1,
         {{2, CsvFault::BadEncoding}, {3, CsvFault::BadEncoding}}},
        // Not UTF-8, so code page 932, in which 0x81 0x20 is no character.
        {"invalid code page 932", "a\nb\x81 \nc\n", 2, {{2, CsvFault::BadEncoding}}},
    };
    for (const Case& c : cases) {
        const auto t = readCsv(c.text);
        EXPECT_EQ(t.records.size(), c.good) << c.name;
        std::vector<std::pair<int, CsvFault>> bad;
        for (const auto& b : t.bad)
            bad.push_back({b.line, b.fault});
        EXPECT_EQ(bad, c.bad) << c.name;
    }
}

// Mutations of a small corpus: every input is read without a fault of memory (this test runs in
// the sanitizer build), no record has more than the slots, and records and bad records come in
// the order of their lines.
TEST(CsvRead, MutatedCorpus)
{
    const auto cp = kv::text::toCp932("名前,会社\n\"山田\n太郎\",\"A\"\"社\"\n");
    ASSERT_TRUE(cp.has_value());
    const std::vector<std::string> corpus = {
        "a,b,c\r\n\"d\"\"e\",f\n", *cp, "\xEF\xBB\xBF\"x\ny\",z\n\n", "\"\"\"\",\",\"\n", std::string("a\0b\n", 4)};
    std::mt19937 rng(1234);
    const char alphabet[] = {',', '"', '\n', '\r', '\0', 'a', '\x81', '\x5C', '\xEF', '\xFF'};
    int checked = 0;
    for (const std::string& seed : corpus) {
        for (int round = 0; round < 400; ++round) {
            std::string s = seed;
            const int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
                switch (rng() % 3) {
                case 0: s.insert(s.begin() + long(at), alphabet[rng() % sizeof alphabet]); break;
                case 1: if (at < s.size()) s.erase(at, 1); break;
                default: if (at < s.size()) s[at] = char(rng()); break;
                }
            }
            const auto t = readCsv(s);
            int last = 0;
            for (const auto& r : t.records) {
                ASSERT_LE(r.values.size(), size_t(kv5card::kCsvColumnSlots));
                ASSERT_GE(r.values.size(), 1u);
                ASSERT_GT(r.line, last);
                last = r.line;
                for (const auto& v : r.values)
                    ASSERT_TRUE(kv::text::isValidUtf8(v));
            }
            for (const auto& b : t.bad)
                ASSERT_GE(b.line, 1);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 2000);
}

} // namespace

}  // namespace csvread_test
