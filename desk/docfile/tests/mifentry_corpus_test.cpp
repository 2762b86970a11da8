// The fixed-object values of Kvra.MIF: a table of values, and a mutated corpus that must give an
// answer for any text and write back what it read.
#include "desk/docfile/mifentry.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace mifentry_corpus_test {

using namespace kv::docfile;

namespace {

TEST(MifEntry, Values)
{
    struct Case {
        const char* value;
        const char* name;
        int64_t time;
    } cases[] = {
        {"/d/scan.bmp|1000", "/d/scan.bmp", 1000},
        {"/d/a|b.tif|-42", "/d/a|b.tif", -42}, // a path with "|" splits at the last one
        {"/d/no-bar.tif", "/d/no-bar.tif", 0},
        {"/d/x.tif|", "/d/x.tif", 0},
        {"/d/x.tif| 77junk", "/d/x.tif", 77},
        {"/d/x.tif|99999999999999999999999", "/d/x.tif", std::numeric_limits<int64_t>::max()},
        {"/d/x.tif|-99999999999999999999999", "/d/x.tif", std::numeric_limits<int64_t>::min()},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const ObjEntry e = readObjValue(c.value);
        EXPECT_EQ(e.name, c.name) << c.value;
        EXPECT_EQ(e.time, c.time) << c.value;
    }
    EXPECT_EQ(writeObjValue("/d/a|b.tif", 5), "/d/a|b.tif|5");
}

TEST(MifEntry, MutatedValuesRoundTrip)
{
    std::mt19937 random(1234);
    const std::string seeds[] = {"/home/u/docs/scan.bmp|1000", "/a|b|c|-17", "|", "C:|9"};
    for (int round = 0; round < 20000; ++round) {
        std::string v = seeds[round % 4];
        for (int e = 0, n = 1 + int(random() % 4); e < n; ++e) {
            const std::size_t at = v.empty() ? 0 : random() % (v.size() + 1);
            switch (random() % 3) {
            case 0: v.insert(at, 1, "|-+0123456789 \xff"[random() % 15]); break;
            case 1: if (at < v.size()) v.erase(at, 1); break;
            default: if (at < v.size()) v[at] = char(random());
            }
        }
        const ObjEntry e = readObjValue(v);
        ASSERT_LE(e.name.size(), v.size());
        // What is written back reads as the same entry.
        const ObjEntry again = readObjValue(writeObjValue(e.name, e.time));
        ASSERT_EQ(again.name, e.name) << v;
        ASSERT_EQ(again.time, e.time) << v;
    }
}

} // namespace

}  // namespace mifentry_corpus_test
