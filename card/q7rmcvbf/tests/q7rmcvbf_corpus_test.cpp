// Damaged BMP, PCX, TIFF and container files through the checks, the loaders and the writers:
// each gives one of the library's codes, and whatever the writers accept is a readable G4 page.

#include "card/q7rmcvbf/q7rmcvbf.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "card/maintenance/tests/maintfixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace q7rmcvbf_corpus_test {

using namespace vbftest;

namespace {

// Tests for membership only: a damaged file may give any of these, since the damage is random and
// its exact result is not predicted.
const std::set<int> kCodes = {0, 1, 11, 12, -1, -2, -3, -4, -5, -6, -7, -9, -13, -15, -20};

std::vector<uint8_t> readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
    // vector, which mutate must not get, as it takes remainders by the size.
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& p, const std::vector<uint8_t>& b)
{
    // Truncating drops the tail of a longer earlier mutation, and the temporary stream closes at
    // the end of the statement, before a loader opens the file.
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Mutation k of a file: byte flips, overwritten words in the headers, truncations.
std::vector<uint8_t> mutate(const std::vector<uint8_t>& good, int k, std::mt19937& rng)
{
    // Works on a copy, so damage does not add up from one mutation to the next.
    std::vector<uint8_t> b = good;
    switch (k % 4) {
    case 0: // a few random bytes anywhere
        // Changes 1 to 7 bytes, for example 5 for k = 4. A byte may be drawn twice or get its old
        // value back, so a file can come out intact.
        for (int i = 0; i < 1 + k % 7; ++i)
            b[rng() % b.size()] = uint8_t(rng());
        break;
    case 1: { // a header word set to an extreme
        const std::size_t at = rng() % std::min<std::size_t>(b.size(), 160);
        // Rounds of this kind alternate: k = 1 writes zeros, k = 5 writes 0xFF. The four bytes
        // start within the first 160 and stop at the file's end.
        const uint8_t v = (k / 4) % 2 ? 0xFF : 0x00;
        for (std::size_t i = at; i < std::min(b.size(), at + 4); ++i)
            b[i] = v;
        break;
    }
    case 2: // cut short
        // The new size is below the old one and may be 0, so an empty file is possible too.
        b.resize(rng() % b.size());
        break;
    default: // a run of noise in the middle
        // At most 64 bytes from one third on: 300 to 363 in a file of 900.
        for (std::size_t i = b.size() / 3; i < std::min(b.size(), b.size() / 3 + 64); ++i)
            b[i] = uint8_t(rng());
        break;
    }
    return b;
}

TEST(VbfCorpus, DamagedFilesGiveTheirCodes)
{
    Scratch s;
    const Picture card = cardPicture(200, 120, 400);
    Picture grey(200, 120, 8, 400, 200);
    grey.fill(20, 20, 100, 30, 10);
    save(card, s.path / "seed.bmp", 6);
    save(grey, s.path / "seedgrey.bmp", 6);
    save(card, s.path / "seed.pcx", 1);
    save(card, s.path / "seed.tiff", 3);
    mainttest::Page page;
    page.width = 200;
    page.height = 120;
    page.resolution = 400;
    page.pageHeightTenths = 3;
    mainttest::writeKim(s.path / "seed.kim", {page, page});
    // The card program's own G4 file, which is read without the kit.
    ASSERT_EQ(CreateG4TIFFfromPath((s.path / "seedg4.tif").c_str(), (s.path / "seed.bmp").c_str()), 0);
    // The fixed seed makes each run repeat the same damage. All seed files draw from this one
    // generator, so adding or reordering them changes the mutations that follow.
    std::mt19937 rng(24);
    int accepted = 0;
    for (const char* seed : {"seed.bmp", "seedgrey.bmp", "seed.pcx", "seed.tiff", "seedg4.tif", "seed.kim"}) {
        const std::vector<uint8_t> good = readAll(s.path / seed);
        const std::string ext = fs::path(seed).extension().string();
        // 48 rounds give each of the four kinds of damage 12 turns per seed file.
        for (int k = 0; k < 48; ++k) {
            SCOPED_TRACE(std::string(seed) + " mutation " + std::to_string(k));
            const fs::path bad = s.path / ("bad" + ext);
            writeAll(bad, mutate(good, k, rng));
            VbfImageInfo info{};
            // Containers go through the picture check as well, which must answer them with a known
            // code.
            const int16_t check = ImageLoadCheck(bad.c_str(), &info);
            EXPECT_TRUE(kCodes.count(check)) << check;
            const std::string out = s.file("out.tif");
            // Output left by an earlier accepted mutation would make a failed write look as if it
            // had left a file.
            fs::remove(out);
            int16_t written;
            if (ext == ".kim") {
                VbfKvpFile kvp{};
                const int16_t opened = vbfOpenKvp(bad.c_str(), &kvp);
                EXPECT_TRUE(opened == 0 || opened == -20) << opened;
                // Without an open container there is nothing to load, write or close.
                if (opened != 0)
                    continue;
                for (int16_t p = 1; p <= kvp.pageCount; ++p)
                    EXPECT_TRUE(kCodes.count(vbfCheckKvp(&kvp, p)));
                VbfMemory block{};
                VbfImageInfo loaded{};
                const int16_t l = ImageLoadPathKvp(bad.c_str(), &kvp, &block, &loaded, nullptr, 0);
                EXPECT_TRUE(kCodes.count(l)) << l;
                FreeMemory(&block);
                written = vbfCreateG4TIFFfromKvp(&kvp, 1, out.c_str(), 0);
                // Closed only after the writer, which reads its page through the open container.
                vbfCloseKvp(&kvp);
            } else {
                VbfMemory block{};
                VbfImageInfo loaded{};
                const int16_t l = ImageLoadPath(bad.c_str(), &block, &loaded, nullptr);
                EXPECT_TRUE(kCodes.count(l)) << l;
                FreeMemory(&block);
                written = CreateG4TIFFfromPath(out.c_str(), bad.c_str());
            }
            EXPECT_TRUE(kCodes.count(written)) << written;
            // Damage may miss everything the reader depends on, so success is allowed; the page
            // must then read back, but its pixels are not compared.
            if (written == 0) {
                ++accepted;
                EXPECT_GT(readTiff(out).width, 0) << "a written page reads back";
            } else {
                EXPECT_FALSE(fs::exists(out)) << "a failed write leaves nothing";
            }
        }
    }
    // Keeps the read-back check from passing unused if every write were refused.
    EXPECT_GT(accepted, 0);
    // Looks once after all 288 mutations, so a work file left by any of the writes shows here.
    for (const auto& e : fs::directory_iterator(s.path))
        EXPECT_EQ(e.path().filename().string().find(".~vbf"), std::string::npos) << e.path();
}

} // namespace

}  // namespace q7rmcvbf_corpus_test
