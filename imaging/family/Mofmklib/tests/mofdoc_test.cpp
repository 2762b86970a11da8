// The document block: what the reader accepts and refuses, what the writer keeps, and a corpus of
// mutated documents that must each end in a result code with the reader's promises kept.
#include "imaging/family/Mofmklib/mofdoc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace mofdoc_test {

namespace {

using kv::mof::Document;
using kv::mof::ParseError;

// The marker line and the closing "-->" each get a line of their own, so a body is given without
// its last newline. In the CRLF row the body ends in "\r" and the "\n" added here completes that
// line ending.
std::string block(const std::string& body) { return "<html><body>\n<!--kelvara-mof\n" + body + "\n-->\n</body></html>"; }

// Each row is one complete input with the code the reader must answer. The refused rows break one
// rule each, so a wrong code points at the rule that moved.
TEST(MofDocument, ReaderCases)
{
    struct Case {
        const char* name;
        std::string html;
        ParseError result;
        // Compared only when the row expects ParseError::None; the zeros in refused rows just fill
        // the columns.
        std::size_t members;
        int current;
    } cases[] = {
        {"two pages", block("signature=KELVARA-MOF\nversion=1\nimage=1\ncurrent=2\nmember=a.tif|x.tif\nmember=b.tif|y.tif"),
         ParseError::None, 2, 2},
        {"CRLF lines", block("signature=KELVARA-MOF\r\nversion=1\r\ncurrent=1\r\nmember=a.tif|x.tif\r"), ParseError::None, 1, 1},
        {"no pages", block("signature=KELVARA-MOF\nversion=1\ncurrent=0"), ParseError::None, 0, 0},
        {"current beyond the pages is page 1", block("signature=KELVARA-MOF\nversion=1\ncurrent=9\nmember=a|b"),
         ParseError::None, 1, 1},
        {"a later version is read", block("signature=KELVARA-MOF\nversion=7\nmember=a|b\nlayout=two"), ParseError::None, 1, 1},
        {"plain page without a block", "<html><body><img src=a.tif></body></html>", ParseError::NoBlock, 0, 0},
        {"unterminated block", "<!--kelvara-mof\nsignature=KELVARA-MOF\nversion=1", ParseError::NoBlock, 0, 0},
        {"another signature", block("signature=OTHER\nversion=1"), ParseError::BadSignature, 0, 0},
        {"signature not first", block("version=1\nsignature=KELVARA-MOF"), ParseError::BadSignature, 0, 0},
        {"version not a number", block("signature=KELVARA-MOF\nversion=1x"), ParseError::BadVersion, 0, 0},
        {"version missing", block("signature=KELVARA-MOF\nmember=a|b"), ParseError::BadVersion, 0, 0},
        {"line without a key", block("signature=KELVARA-MOF\nversion=1\njunk"), ParseError::BadLine, 0, 0},
        {"member leaving the folder", block("signature=KELVARA-MOF\nversion=1\nmember=..|b"), ParseError::BadMember, 0, 0},
        {"member with a slash", block("signature=KELVARA-MOF\nversion=1\nmember=..%2Fx|b"), ParseError::BadMember, 0, 0},
        {"member with a bad escape", block("signature=KELVARA-MOF\nversion=1\nmember=a%4|b"), ParseError::BadMember, 0, 0},
        {"member without a source", block("signature=KELVARA-MOF\nversion=1\nmember=a"), ParseError::BadMember, 0, 0},
        {"escaped key spelling a known one", block("signature=KELVARA-MOF\nversion=1\n%6Dember=x|y"), ParseError::BadValue, 0, 0},
        {"image flag not 0/1", block("signature=KELVARA-MOF\nversion=1\nimage=2"), ParseError::BadValue, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh Document for each row, so pages read from an earlier row can't satisfy a later
        // one.
        Document d;
        // The row's name goes into the failure message, since the loop itself gives no hint which
        // row failed.
        EXPECT_EQ(kv::mof::parseDocument(c.html, d), c.result) << c.name;
        if (c.result == ParseError::None) {
            EXPECT_EQ(d.members.size(), c.members) << c.name;
            EXPECT_EQ(d.current, c.current) << c.name;
        }
    }
}

// A round trip with values made of the block's own syntax: the comment end, the "|" and "="
// separators, line breaks and HTML characters. The writer has to escape them and the reader has to
// bring them back byte for byte.
TEST(MofDocument, WriterKeepsNamesAndUnknownKeys)
{
    Document d;
    d.imageDocument = false;
    d.current = 2;
    // "-->" would end the comment, "|" would split file from source, and the newline in the last
    // source would start a new line of the block.
    d.members = {{"a-->b.tif", "scan|1=2.tif"}, {"日本語 ページ.tif", "<&>\n.tif"}};
    d.extra = {{"x-later", "value with --> and\nnewline"}, {"order", "2"}};
    const std::string html = kv::mof::formatDocument(d, "doc <1>", "doc.files");
    // Exactly one comment end: no value can close the block early.
    EXPECT_EQ(html.find("-->"), html.rfind("-->"));
    // The title stands in the HTML outside the block, so it needs HTML escaping and not the
    // block's own.
    EXPECT_NE(html.find("<title>doc &lt;1&gt;</title>"), std::string::npos);
    // E6 97 A5 are the UTF-8 bytes of the first character of the second page's name.
    EXPECT_NE(html.find("src=\"doc.files/%E6%97%A5"), std::string::npos) << "image sources are URL-encoded";

    Document back;
    ASSERT_EQ(kv::mof::parseDocument(html, back), ParseError::None);
    EXPECT_FALSE(back.imageDocument);
    EXPECT_EQ(back.current, 2);
    // Fatal on a wrong count, because the lines below index both pages.
    ASSERT_EQ(back.members.size(), 2u);
    EXPECT_EQ(back.members[0].file, "a-->b.tif");
    EXPECT_EQ(back.members[0].source, "scan|1=2.tif");
    EXPECT_EQ(back.members[1].file, "日本語 ページ.tif");
    EXPECT_EQ(back.members[1].source, "<&>\n.tif");
    // Keys the reader has no meaning for must come through too, so that rewriting a later
    // version's document doesn't drop them.
    EXPECT_EQ(back.extra, d.extra);
}

// Deterministic mutations of a valid document (flipped, dropped, doubled bytes and cuts): every
// result is a code, and an accepted document keeps the reader's promises.
TEST(MofDocument, MutatedCorpus)
{
    Document d;
    d.members = {{"p1.tif", "a.tif"}, {"p2.tif", "b.tif"}, {"p3.tif", "c.tif"}};
    d.extra = {{"k", "v"}};
    const std::string seed = kv::mof::formatDocument(d, "t", "t.files");
    // The fixed start value makes the sequence the same on each run, so the case number in a
    // failure message is enough to repeat it. The arithmetic wraps at 32 bits by design of the
    // unsigned type.
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    int accepted = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string m = seed;
        const int edits = 1 + int(next() % 4);
        // Erasing or cutting can empty the string; the loop then stops, as the modulo by m.size()
        // below would divide by zero.
        for (int e = 0; e < edits && !m.empty(); ++e) {
            const std::size_t at = next() % m.size();
            switch (next() % 4) {
            case 0: m[at] = char(next()); break;
            // Drops 1 to 8 bytes; std::string clips the count at the end of the text.
            case 1: m.erase(at, 1 + next() % 8); break;
            // Doubles a run of 1 to 16 bytes. substr makes a copy first, so inserting into the
            // same string is well defined.
            case 2: m.insert(at, m.substr(at, 1 + next() % 16)); break;
            case 3: m.resize(at); break;
            }
        }
        Document out;
        const ParseError r = kv::mof::parseDocument(m, out);
        if (r != ParseError::None) {
            ++refused;
            continue;
        }
        ++accepted;
        for (const auto& mem : out.members)
            ASSERT_TRUE(kv::mof::isPlainName(mem.file)) << "case " << i;
        // Together with the next check: current lies in 1 to the page count, or is exactly 0 when
        // there are no pages.
        ASSERT_LE(out.current, int(out.members.size())) << "case " << i;
        ASSERT_GE(out.current, out.members.empty() ? 0 : 1) << "case " << i;
    }
    // Both outcomes must occur, otherwise the loop would pass without having tested the promises
    // or the refusals.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

} // namespace

}  // namespace mofdoc_test
