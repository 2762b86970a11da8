// The reader over damaged files: every mutation of a set of good files is either read as a page
// that stays inside the file or refused with a code, never an overflow (run in the sanitizer
// build). The crafted cases name the numbers a file could use to push the reader's tables.
#include "imaging/plugins/qvimgpdf/pdfload.h"
#include "imaging/plugins/qvimgpdf/pdfread.h"
#include "imaging/plugins/tests/pdffixtures.h"
#include "imaging/plugins/tests/tiffixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace pdfcorpus_test {

namespace {

namespace rd = kv::pdf::reader;
using namespace kvtest;
using namespace kvtest::pdf;

const rd::FaxDecoder kFax{&DecodeZoom, &EndDecode};

// Runs everything the plug-in would run on the bytes; returns the pages that loaded.
int exercise(const std::vector<uint8_t>& bytes)
{
    rd::MemorySource src(bytes);
    (void)rd::GetProducer(src);
    int loaded = 0;
    for (int page = 1; page <= 3; ++page) {
        rd::PageInfo info;
        if (rd::readPageInfo(src, page, "ImgGetFileInfo", info))
            continue;
        EXPECT_LE(info.dataOffset + uint64_t(info.image.length), bytes.size());
        if (uint64_t(info.image.width) * uint64_t(info.image.height) * uint64_t(info.image.bitsPerPixel) > (uint64_t(1) << 26))
            continue;
        std::vector<uint8_t> out;
        BITMAPINFOHEADER header{};
        for (int factor : {1, 2, 8})
            if (!rd::loadPage(src, info, factor, kFax, out, header))
                ++loaded;
        bool refused = false;
        (void)rd::loadRaw(src, info, out, refused);
    }
    return loaded;
}

std::vector<std::vector<uint8_t>> seeds()
{
    TempDir dir;
    FixturePage fax;
    fax.width = 64;
    fax.height = 16;
    fax.filter = "MMR";
    // The reader's tests check the decoder; here the end-of-block code alone will do.
    fax.data = {0x00, 0x10, 0x01, 0x00, 0x10, 0x01};
    FixturePage jpeg;
    jpeg.width = 24;
    jpeg.height = 16;
    jpeg.bits = 24;
    jpeg.filter = "DCT";
    EXPECT_EQ(run({"convert", "-size", "24x16", "gradient:red-blue", (dir / "s.jpg").string()}), 0);
    jpeg.data = readBytes(dir / "s.jpg");
    return {
        makePdf({plainPage(20, 6, 1, 72), plainPage(9, 5, 24, 72)}),
        makePdf({fax, plainPage(12, 12, 8, 100)}),
        makePdf({jpeg}),
    };
}

TEST(PdfCorpus, SeedsLoad)
{
    const auto s = seeds();
    EXPECT_EQ(exercise(s[0]), 4) << "1/8 of 6 rows is nothing: refused";
    EXPECT_GE(exercise(s[1]), 3);
    EXPECT_EQ(exercise(s[2]), 3);
}

TEST(PdfCorpus, MutationsAreReadOrRefused)
{
    std::mt19937 rng(20261214);
    const auto all = seeds();
    for (int round = 0; round < 6000; ++round) {
        std::vector<uint8_t> b = all[std::size_t(round) % all.size()];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % b.size();
            switch (rng() % 5) {
            case 0: b[at] = uint8_t(rng()); break;
            case 1:
                b[at] = uint8_t('0' + rng() % 10); // numbers are where the reader's bounds matter
                break;
            case 2: b.resize(std::max<std::size_t>(1, at)); break;
            case 3: b.insert(b.begin() + std::ptrdiff_t(at), uint8_t('9')); break;
            default: b.erase(b.begin() + std::ptrdiff_t(at)); break;
            }
            if (b.empty())
                b.push_back('%');
        }
        exercise(b);
    }
}

TEST(PdfCorpus, CraftedNumbersAreRefused)
{
    const auto good = seeds()[0];
    const std::string g(good.begin(), good.end());
    const struct {
        const char* from;
        const char* to;
    } cases[] = {
        {"/Size 10", "/Size 2147483647"},   {"/Size 10", "/Size 5122"},        {"/Size 10", "/Size -2"},
        {"/Width 20", "/Width 2147483647"}, {"/Height 6", "/Height 99999"},    {"/Length 18", "/Length -5"},
        {"/Length 18", "/Length 2147483647"}, {"/MediaBox [ 0 0 20", "/MediaBox [ 0 0 -20"},
        {"startxref\r\n", "startxref\r\n99999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        std::string t = g;
        const auto at = t.find(c.from);
        ASSERT_NE(at, std::string::npos);
        t.replace(at, std::strlen(c.from), c.to);
        const std::vector<uint8_t> b(t.begin(), t.end());
        rd::MemorySource src(b);
        rd::PageInfo info;
        EXPECT_TRUE(rd::readPageInfo(src, 1, "ImgGetFileInfo", info).has_value());
    }

    // An /Info number beyond the table is reported, not followed.
    std::string info = g;
    info.replace(info.find("/Info 1 0 R"), 11, "/Info 99 0 R");
    const std::vector<uint8_t> ib(info.begin(), info.end());
    const auto producer = rd::GetProducer(rd::MemorySource(ib));
    EXPECT_FALSE(producer.reached);
    ASSERT_TRUE(producer.failure.has_value());
    EXPECT_STREQ(producer.failure->point, "Point13");

    // More cross-reference entries than the largest file has: refused, the tables stay bounded.
    std::string many = "xref\r\n0 9999\r\n0000000000 65535 f\r\n";
    for (int i = 0; i < 6000; ++i)
        many += "0000000011 00000 n\r\n";
    EXPECT_FALSE(rd::ParsePDFXref(many, 5118).has_value());
}

} // namespace

}  // namespace pdfcorpus_test
