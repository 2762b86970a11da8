// The readers of stored values over a mutated corpus: settings loaded from a store whose answers
// are random (wrong kinds, numbers out of every range, texts longer than their fields), and
// scanner result files of random bytes and long lines.
#include "viewcomp/frame/recordprobe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace records_corpus_test {

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t size)
{
    std::vector<uint8_t> v(size);
    for (uint8_t& b : v)
        b = uint8_t(rng());
    return v;
}

TEST(RecordsCorpus, SettingsLoaderHoldsItsFields)
{
    std::mt19937 rng(47);
    for (int i = 0; i < 400; ++i) {
        const std::vector<uint8_t> input = randomBytes(rng, 200 + rng() % 4000);
        EXPECT_EQ(ostcimgi::probe::settings(input), "") << "input " << i;
    }
}

TEST(RecordsCorpus, ResultFileReadersStayInTheirSlots)
{
    std::string templ = (fs::temp_directory_path() / "ostcimgi-corpus-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    setenv("KELVARA_HOME", templ.c_str(), 1);
    const std::string valid = "[result]\nsave_num=3\ncode=-31\nfile0000=/a.tif\nfile0001=/b.tif\nfile0002=/c.tif\n";
    std::mt19937 rng(4748);
    std::vector<std::vector<uint8_t>> corpus;
    corpus.push_back({valid.begin(), valid.end()});
    std::string longLine = "[result]\nfile0000=/" + std::string(2000, 'x') + "\nfile0001=" + std::string(259, 'y') +
                           "\ncode=" + std::string(40, '9') + "\nsave_num=99999999999999\n";
    corpus.push_back({longLine.begin(), longLine.end()});
    std::string multibyte = "[result]\nfile0000=/" + std::string(257, 'z') + "\xe3\x81\x82\xe3\x81\x82\n";
    for (int i = 0; i < 120; ++i) {
        std::vector<uint8_t> m = corpus[size_t(i) % 2];
        for (int k = 0; k < 1 + int(rng() % 8); ++k) {
            const size_t at = rng() % (m.size() + 1);
            switch (rng() % 3) {
            case 0: if (at < m.size()) m[at] = uint8_t(rng()); break;
            case 1: m.insert(m.begin() + long(at), uint8_t(rng() % 2 ? '\n' : rng())); break;
            default: if (at < m.size()) m.erase(m.begin() + long(at)); break;
            }
        }
        corpus.push_back(std::move(m));
    }
    corpus.push_back({multibyte.begin(), multibyte.end()}); // a character across the 259-byte cut
    corpus.push_back(randomBytes(rng, 3000));
    for (size_t i = 0; i < corpus.size(); ++i)
        EXPECT_EQ(ostcimgi::probe::resultFile(corpus[i]), "") << "input " << i;
    fs::remove_all(templ);
}

} // namespace

}  // namespace records_corpus_test
