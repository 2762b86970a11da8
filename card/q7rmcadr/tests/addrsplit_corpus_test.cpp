// The address division on mutated addresses (truncated at every byte, bytes flipped, markers
// doubled): the answer is always one of its codes, and a division fills NUL-terminated parts
// that fit their buffers and join back to the address without its leading blanks.
#include "card/q7rmcadr/addrsplit.h"
#include "card/q7rmcadr/cardtext.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace addrsplit_corpus_test {

namespace {

using q7rmcadr::cardAddrBytes;
using q7rmcadr::kAddrPartBufferSize;

const char* const kSeeds[] = {
    "千葉県夷隅郡御宿町須賀1-2", "神奈川県横浜市中区山下町1", "三重県四日市市諏訪町1-5", "千葉県市川市八幡",
    "東京都千代田区", "　市市市区区郡郡町村", "北海道", "郡", "123 Main St.",
};

TEST(AddrSplitCorpus, MutatedAddressesGiveACodeAndSoundParts)
{
    const q7rmcadr::MunicipalityNames names({"千葉県夷隅郡御宿町", "神奈川県横浜市中区", "東京都千代田区"});
    std::vector<std::string> corpus;
    for (const char* seed : kSeeds) {
        const std::string bytes = kv::text::toCp932(seed).value();
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
            corpus.push_back(bytes.substr(0, cut));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            for (unsigned char x : {0x01, 0x80, 0xFF}) {
                std::string m = bytes;
                m[i] = char(static_cast<unsigned char>(m[i]) ^ x);
                corpus.push_back(m);
            }
    }
    corpus.push_back(kv::text::toCp932("東京都" + std::string(200, 'x') + "市").value());
    int divided = 0;
    for (const std::string& input : corpus) {
        char parts[3][kAddrPartBufferSize];
        std::memset(parts, 0x55, sizeof parts);   // not NUL: a missing terminator shows
        const int r = cardAddrBytes(input.c_str(), input.size() + 1, parts[0], parts[1], parts[2], names);
        ASSERT_TRUE(r == 0 || r == 1 || r == 2 || r == 3) << r;
        if (r != 0)
            continue;
        ++divided;
        std::string joined;
        for (auto& p : parts) {
            const void* nul = std::memchr(p, '\0', kAddrPartBufferSize);
            ASSERT_NE(nul, nullptr);
            joined += p;
        }
        const std::string original = kv::text::fromCp932(input.substr(0, std::strlen(input.c_str()))).value();
        const std::string back = kv::text::fromCp932(joined).value();
        EXPECT_TRUE(original.size() >= back.size() && original.compare(original.size() - back.size(), back.size(), back) == 0)
            << original;
    }
    EXPECT_GT(divided, 20);

    // The print texts over the same inputs: one of their codes, results within the buffers.
    for (const std::string& input : corpus) {
        for (int32_t mode = 0; mode < 4; ++mode) {
            std::vector<char> out(q7rmcadr::kConvBufferSize + 8, 0x55);
            const int32_t c = q7rmcadr::cardConvBytes(mode, input.c_str(), out.data());
            ASSERT_TRUE(c >= 0 && c <= 3) << c;
            if (c == 0) {
                ASSERT_NE(std::memchr(out.data(), '\0', q7rmcadr::kConvBufferSize), nullptr);
            }
        }
        std::vector<char> p[4];
        for (int k = 0; k < 4; ++k)
            p[k].assign((k < 3 ? q7rmcadr::kPartBufferSize : q7rmcadr::kConvBufferSize) + 8, '\0');
        const int32_t r = q7rmcadr::cardPartBytes(input.c_str(), p[0].data(), p[1].data(), p[2].data(), p[3].data(), 1,
                                                  names);
        ASSERT_TRUE(r >= 0 && r <= 3) << r;
        for (int k = 0; k < 4; ++k)
            for (std::size_t i = k < 3 ? q7rmcadr::kPartBufferSize : q7rmcadr::kConvBufferSize; i < p[k].size(); ++i)
                ASSERT_EQ(p[k][i], '\0') << "written past the buffer";
    }
}

} // namespace

}  // namespace addrsplit_corpus_test
