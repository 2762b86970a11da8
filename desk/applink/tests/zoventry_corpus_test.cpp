// The output-function list's stored values: any text gives an answer, an entry never overruns
// its buffers, and what is written back reads as the same entry.
#include "desk/applink/zoventry.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace zoventry_corpus_test {

using namespace kv::applink;

namespace {

// Compares the six fields the stored text carries. The strings are compared up to their NUL, so
// leftover bytes behind it do not count.
bool sameEntry(const FNCINF& a, const FNCINF& b)
{
    return a.kind == b.kind && std::strcmp(a.path, b.path) == 0 && std::strcmp(a.name, b.name) == 0 &&
           a.format == b.format && a.reflect == b.reflect && a.convert == b.convert;
}

TEST(ZovEntryCorpus, MutatedValuesReadBackTheSame)
{
    // The fixed seed makes each run produce the same values, so a failing round can be repeated.
    std::mt19937 random(4711);
    const std::string seeds[] = {
        "PRINT", "FAX", "FTPX", "MAIL|10|1|1", "OCR|/opt/ocr/KvOcr|読取", "HAGAKI||はがき",
        "SCRAP|ｽｸﾗｯﾌﾟ帳ｽｸﾗｯﾌﾟ帳ｽｸﾗｯﾌﾟ", "CARD|名刺", "APP|/usr/bin/gimp|画像|127|1|0|x",
        "APP|/a b/c.exe|n|3", "MAIL|2147483648|-1",
    };
    for (int round = 0; round < 30000; ++round) {
        std::string v = seeds[round % std::size(seeds)];
        // Zero to four edits per round: with n at 0 the seed itself is tested unchanged.
        for (int e = 0, n = int(random() % 5); e < n; ++e) {
            const std::size_t at = v.empty() ? 0 : random() % (v.size() + 1);
            switch (random() % 4) {
            // Seventeen bytes to pick from. The separator is there twice, so it is drawn twice as
            // often, and the last four break up UTF-8 sequences.
            case 0: v.insert(at, 1, "||0123456789-\xe3\x81\xff\x81"[random() % 17]); break;
            case 1: if (at < v.size()) v.erase(at, 1); break;
            // Runs of up to 299 bytes push a field past the 20-byte name limit.
            case 2: v.insert(at, std::string(random() % 300, 'p')); break;
            default: if (at < v.size()) v[at] = char(random());
            }
        }
        FNCINF e;
        const int r = parseEntry(v, e);
        ASSERT_TRUE(r == 0 || r == -1) << v;
        if (r != 0) {
            ASSERT_EQ(int32_t{e.kind}, 0) << "a malformed value leaves the entry cleared: " << v;
            continue;
        }
        const std::string_view name(e.name);
        ASSERT_LT(name.size(), sizeof e.name) << v;
        // fitCp932Bytes gives the length of the part that fits, so equality means that nothing
        // would be cut.
        ASSERT_EQ(kv::text::fitCp932Bytes(name, ZOV_NAME_CP932), name.size()) << "name over 20 bytes: " << v;
        ASSERT_LE(std::strlen(e.path), ZOV_PATH_MAX) << v;
        // convert follows from kind and format; other kinds must read back with 0.
        ASSERT_EQ(e.convert != 0, (e.kind == ZOV_KIND_MAIL || e.kind == ZOV_KIND_APP) && e.format != ZOV_FMT_NONE)
            << v;
        const auto written = formatEntry(e);
        ASSERT_TRUE(written.has_value()) << v;
        FNCINF again;
        ASSERT_EQ(parseEntry(*written, again), 0) << *written;
        ASSERT_TRUE(sameEntry(e, again)) << v << " -> " << *written;
    }
}

} // namespace

}  // namespace zoventry_corpus_test
