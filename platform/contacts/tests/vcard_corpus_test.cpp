// The vCard reader on mutated files (cut at every byte, bytes flipped, line breaks and folds put
// in at every place): it always answers, and whatever it reads writes back, as read and composed
// anew (within the line length), into text that reads as the same properties, and splits into
// components without fault.
#include "platform/contacts/vcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vcard_corpus_test {

namespace {

using namespace kv::contacts;

const char* const kSeeds[] = {
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:山田;太郎;;;\r\nFN:山田 太郎\r\nORG:A\\, B;営業\\;部\r\n"
    "TEL;TYPE=WORK,VOICE:03-0000-0000\r\nEND:VCARD\r\n",
    "BEGIN:VCARD\nVERSION:4.0\nN;SORT-AS=\"ﾔﾏﾀﾞ,ﾀﾛｳ\":山田;太郎;;;\nitem1.TEL;TYPE=\"work,voice\";VALUE=uri:tel:1\n"
    "ADR;TYPE=work:;;須賀1-2;夷隅郡御宿町;千葉県;299-5105;日本\nNOTE:行1\\n行2\n"
    " 続き\nEND:VCARD\n",
    "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL;WORK;VOICE:1\r\nKIND:group\r\nEND:VCARD\r\n",
};

// Escaping writes a line break of any form as \n, which reads back as LF.
std::vector<std::string> withLf(std::vector<std::string> parts)
{
    for (std::string& p : parts) {
        std::string out;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p[i] == '\r') {
                out += '\n';
                if (i + 1 < p.size() && p[i + 1] == '\n')
                    ++i;
            } else {
                out += p[i];
            }
        }
        p = out;
    }
    return parts;
}

void checkRoundTrip(const std::string& input)
{
    std::vector<VCard> cards;
    std::string error;
    if (!parseVCards(input, cards, error)) {
        EXPECT_FALSE(error.empty());
        return;
    }
    for (const VCard& card : cards) {
        // As read (each property's lines as they stood), and composed anew (folded at 75 octets).
        VCard composed = card;
        composed.beginText.clear();
        composed.endText.clear();
        for (VProperty& p : composed.props)
            p.text.clear();
        const std::string fresh = writeVCard(composed);
        for (std::size_t start = 0, end; (end = fresh.find("\r\n", start)) != std::string::npos; start = end + 2)
            ASSERT_LE(end - start, 75u) << fresh;
        for (const std::string& written : {writeVCard(card), fresh}) {
            std::vector<VCard> again;
            ASSERT_TRUE(parseVCards(written, again, error)) << error << "\n" << written;
            ASSERT_EQ(again.size(), 1u);
            ASSERT_EQ(again[0].props.size(), card.props.size()) << written;
            for (std::size_t i = 0; i < card.props.size(); ++i) {
                EXPECT_EQ(again[0].props[i].name, card.props[i].name);
                EXPECT_EQ(again[0].props[i].value, card.props[i].value);
                const std::vector<std::string> parts = splitComponents(card.props[i].value);
                EXPECT_EQ(splitComponents(joinComponents(parts)), withLf(parts));
            }
        }
    }
}

TEST(VCardCorpus, MutatedFilesReadOrRefuseAndRoundTrip)
{
    int read = 0;
    for (const char* seed : kSeeds) {
        const std::string bytes = seed;
        std::vector<std::string> corpus;
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
            corpus.push_back(bytes.substr(0, cut));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            for (unsigned char x : {0x01, 0x20, 0x80, 0xFF}) {
                std::string m = bytes;
                m[i] = char(static_cast<unsigned char>(m[i]) ^ x);
                corpus.push_back(m);
            }
            for (const char* insert : {"\r\n ", "\n", ";", ":", "\"", "\\"}) {
                std::string m = bytes;
                m.insert(i, insert);
                corpus.push_back(m);
            }
        }
        for (const std::string& input : corpus) {
            std::vector<VCard> probe;
            std::string error;
            read += parseVCards(input, probe, error) ? 1 : 0;
            checkRoundTrip(input);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
    EXPECT_GT(read, 100);
    // Text escapes survive both ways, line breaks of every form coming in as \n.
    for (const std::string text : {"a,b;c\\d", "行1\r\n行2\r行3\n", "\\", ""})
        EXPECT_EQ(escapeText(unescapeText(escapeText(text))), escapeText(text));
    EXPECT_EQ(unescapeText(escapeText("x\r\ny\rz")), "x\ny\nz");
}

} // namespace

}  // namespace vcard_corpus_test
