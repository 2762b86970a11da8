// The field boxes' recognition data and the .rif file: alignment of entries with edits, the
// mode masks, sections shared by the boxes of one card, and damaged files that load nothing.
#include "card/KV5CARD/recogdata.h"

#include "platform/fileops/fileops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace recogdata_test {

namespace fs = std::filesystem;
using namespace kv5card;

namespace {

// An entry whose left names the character it belongs to, so alignment shows in one vector.
CharEntry tagged(int id) { return CharEntry{id, 40, 20, 30, 0, id % 3 == 0 ? 255 : 1, std::string("\x82\xa0\x82\xa2\0A", 6)}; }

// Flattens the entries to their left values in order, so one vector comparison checks which
// entries survived, where they stand and where placeholders (-1) were put in.
std::vector<int> lefts(const RecogData& d)
{
    std::vector<int> v;
    for (const CharEntry& e : d.chars())
        v.push_back(e.left);
    return v;
}

// Gives each test its own fresh directory. The .rif path is only named here, not created, so a
// test's first save starts without a file.
class RifFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/kv5card_rif_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_file = m_dir / "00000001.rif";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir, m_file;
};

// Ids 100 to 103 make 102 the only one divisible by 3, so chars[2] alone has status 255. Other
// tests depend on these values: the mode test reads chars[2], and the damage test searches the
// saved text for " 255 ", "A 10 20 300 40", "FF0000" and the candidates' hex. Change them
// together.
RifSection sample()
{
    RifSection s;
    for (int i = 0; i < 4; ++i)
        s.chars.push_back(tagged(100 + i));
    // A placeholder sends the -1 coordinates and empty candidates through the file too; the five
    // colours below match the five entries.
    s.chars.push_back(placeholderEntry());
    s.areas.push_back({10, 20, 300, 40});
    s.colors = {0xFF0000, 0x000000, 0x0000FF, 0x000000, 0x000000};
    return s;
}

} // namespace

TEST(RecogData, EditsKeepEntriesAligned)
{
    struct Case {
        const char* name;
        int pos, removed, added;
        bool typed;
        std::vector<int> expect; // lefts after the edit; -1 a placeholder
    };
    // The box starts with entries 0 to 3. For the paste case, position 1 with 2 removed leaves {0,
    // 3}, then 3 added characters put three placeholders at index 1: {0, -1, -1, -1, 3}. The same
    // edit by code stops at {0, 3}, because the caller inserts its own entries. Position 4, just
    // behind the last entry, still takes a placeholder; position 6 does not, since the text before
    // it has no entries either.
    const Case cases[] = {
        {"typed insert in the middle", 2, 0, 2, true, {0, 1, -1, -1, 2, 3}},
        {"typed insert at the start", 0, 0, 1, true, {-1, 0, 1, 2, 3}},
        {"typed insert right after the entries", 4, 0, 1, true, {0, 1, 2, 3, -1}},
        {"typed past the entries adds none", 6, 0, 3, true, {0, 1, 2, 3}},
        {"delete in the middle", 1, 2, 0, true, {0, 3}},
        {"delete across the end of the entries", 3, 5, 0, true, {0, 1, 2}},
        {"paste over a selection", 1, 2, 3, true, {0, -1, -1, -1, 3}},
        {"code replaces a selection: no placeholders", 1, 2, 3, false, {0, 3}},
        {"code appends: entries kept", 4, 0, 5, false, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        RecogData d;
        // Index -1 appends, so entry i belongs to character i before the edit.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(d.insert(-1, tagged(i)));
        d.textEdited(c.pos, c.removed, c.added, c.typed);
        EXPECT_EQ(lefts(d), c.expect) << c.name;
    }
}

TEST(RecogData, EntryTextsAndCandidates)
{
    struct Case {
        const char* text;
        bool ok;
        CharEntry expect;
    };
    // Six numbers, each closed by a slash, are required; the candidates may follow with or without
    // a final slash. Overlong candidates are cut and not refused: 26 letters come back as the 22
    // up to "v". A number out of range, such as status 256 or left 99999, refuses the whole text.
    const Case cases[] = {
        {"-1/-1/-1/-1/0/0/", true, CharEntry{}},
        {"100/40/20/30/0/255/AB/", true, CharEntry{100, 40, 20, 30, 0, 255, "AB"}},
        {"1/2/3/4/0/1/abcdefghijklmnopqrstuvwxyz", true, CharEntry{1, 2, 3, 4, 0, 1, "abcdefghijklmnopqrstuv"}},
        {"1/2/3/4/0/", false, {}},
        {"1/2/3/4/0/256/", false, {}},
        {"1/x/3/4/0/0/", false, {}},
        {"99999/2/3/4/0/0/", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        CharEntry e;
        EXPECT_EQ(parseEntryText(c.text, e), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(e, c.expect) << c.text;
        }
    }

    // Candidates: CP932 pairs and single bytes, a NUL hides one panel, trailing NULs none.
    EXPECT_EQ(candidateChars(std::string("\x88\xa4" "A\0" "\xb1", 5)),
              (std::vector<std::string>{"愛", "A", "", "ｱ"}));
    // The string is built with an explicit length because a plain literal would end at its first
    // NUL.
    EXPECT_EQ(candidateChars(std::string("B\0\0\0", 4)), (std::vector<std::string>{"B"}));
    EXPECT_TRUE(candidateChars("").empty());
}

TEST_F(RifFile, ModesKeepTheirMaskThroughSaveAndLoad)
{
    struct Case {
        int mode;
        bool candidates, status;
    };
    // Mode 1 keeps entries and areas, 3 adds the candidates, and 7 adds status and colours. What a
    // mode leaves out loads as empty candidates, status 0 and no colours.
    const Case cases[] = {{1, false, false}, {3, true, false}, {7, true, true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(saveRifSection(m_file, 2, sample(), c.mode).has_value()) << c.mode;
        // Loading with the full mode 7 shows what the save wrote, with no masking by the load.
        auto got = loadRifSection(m_file, 2, 7);
        ASSERT_TRUE(got.has_value()) << c.mode;
        ASSERT_EQ(got->chars.size(), 5u) << c.mode;
        EXPECT_EQ(got->areas, sample().areas) << c.mode;
        EXPECT_EQ(got->chars[0].left, 100) << c.mode;
        EXPECT_EQ(got->chars[0].candidates.size(), c.candidates ? 6u : 0u) << c.mode;
        EXPECT_EQ(got->chars[2].status, c.status ? 255 : 0) << c.mode;
        EXPECT_EQ(got->colors.size(), c.status ? 5u : 0u) << c.mode;
        if (c.mode == 7) {
            EXPECT_EQ(*got, sample());
        }
        // A narrower load mode masks what the file holds.
        auto narrow = loadRifSection(m_file, 2, 1);
        ASSERT_TRUE(narrow.has_value());
        EXPECT_TRUE(narrow->chars[0].candidates.empty() && narrow->colors.empty()) << c.mode;
    }
}

TEST_F(RifFile, BoxesShareOneFileAndTheLastEmptyBoxRemovesIt)
{
    RifSection other;
    other.areas.push_back({1, 2, 3, 4});
    ASSERT_TRUE(saveRifSection(m_file, 0, sample(), 7).has_value());
    ASSERT_TRUE(saveRifSection(m_file, 16, other, 7).has_value());
    EXPECT_EQ(*loadRifSection(m_file, 0, 7), sample());
    EXPECT_EQ(*loadRifSection(m_file, 16, 7), other);
    // A box without a section in an existing file gets empty data, not an error.
    EXPECT_TRUE(loadRifSection(m_file, 5, 7)->empty());

    // Rewriting one box leaves the other's section as it was.
    RifSection changed = sample();
    changed.chars.resize(1);
    ASSERT_TRUE(saveRifSection(m_file, 0, changed, 7).has_value());
    EXPECT_EQ(*loadRifSection(m_file, 16, 7), other);
    EXPECT_EQ(loadRifSection(m_file, 0, 7)->chars.size(), 1u);

    // Saving empty data drops the box's section; the file stays as long as box 16 still has one.
    ASSERT_TRUE(saveRifSection(m_file, 0, RifSection{}, 7).has_value());
    EXPECT_TRUE(fs::exists(m_file));
    ASSERT_TRUE(saveRifSection(m_file, 16, RifSection{}, 7).has_value());
    EXPECT_FALSE(fs::exists(m_file));
    // A missing file loads empty data.
    auto none = loadRifSection(m_file, 0, 7);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(RifFile, DamagedFilesLoadNothing)
{
    ASSERT_TRUE(saveRifSection(m_file, 3, sample(), 7).has_value());
    const std::string good = *kv::fileops::readFile(m_file);
    ASSERT_TRUE(parseRif(good).has_value());

    // Damages the intact file at one spot, so a refusal can be put down to that change. The check
    // names the searched text if the written format no longer contains it.
    auto replaceFirst = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // The added lines fall into section 3, the only one in the file, which already holds five
    // entries, so the count ends five above the limit.
    std::string tooMany = good;
    for (std::size_t i = 0; i < kRifMaxEntries; ++i)
        tooMany += "C 1 1 1 1 0 0 -\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Several cases sit just past a limit: section 256, status 256, and 46 hex digits, which make
    // 23 candidate bytes where 22 are allowed.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"other magic", replaceFirst("KVRIF 1", "KVRIF 2")},
        {"cut inside a line", good.substr(0, good.size() - 3)},
        {"section index not a number", replaceFirst("[3]", "[x]")},
        {"section index too large", replaceFirst("[3]", "[256]")},
        {"section twice", good + "[3]\n"},
        {"entry outside a section", replaceFirst("[3]\n", "")},
        {"area with three numbers", replaceFirst("A 10 20 300 40", "A 10 20 300")},
        {"coordinate beyond 16 bits", replaceFirst("A 10 20 300 40", "A 10 20 70000 40")},
        {"status beyond a byte", replaceFirst(" 255 ", " 256 ")},
        {"odd candidate hex", replaceFirst("82A082A20041", "82A082A2004")},
        {"candidates beyond 22 bytes", replaceFirst("82A082A20041", std::string(46, 'A'))},
        {"colour not six digits", replaceFirst("FF0000", "FF00")},
        {"unknown line", good + "Z 1\n"},
        {"too many entries", tooMany},
        {"NUL inside", replaceFirst("A 10", std::string("A\0" "10", 4))},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(parseRif(c.bytes).has_value()) << c.name;
        ASSERT_TRUE(kv::fileops::writeFileAtomic(m_file, c.bytes).has_value());
        EXPECT_FALSE(loadRifSection(m_file, 3, 7).has_value()) << c.name;
        // Saving over a damaged file starts it afresh with the box's section.
        ASSERT_TRUE(saveRifSection(m_file, 3, sample(), 7).has_value()) << c.name;
        EXPECT_EQ(*loadRifSection(m_file, 3, 7), sample()) << c.name;
    }
}

TEST(RifParser, MutatedCorpusParsesOrFailsAndWhatParsesWritesBackTheSame)
{
    RifContent content{{0, sample()}, {7, RifSection{{}, {{5, 6, 7, 8}}, {}}}, {16, sample()}};
    const std::string good = formatRif(content);
    ASSERT_EQ(*parseRif(good), content);
    // The fixed seed repeats the same mutations on each run, so a failing round can be reproduced.
    std::mt19937 rng(26);
    // The literal holds its own NUL at the end; the sizeof minus 1 below leaves out only the
    // terminator, so NUL bytes are among the mutations.
    const char alphabet[] = "0123456789 -[]ACKF\n\r\xff\x00";
    int parsed = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string s = good;
        int edits = 1 + int(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            // The position may equal the size: an insert then appends, an erase removes nothing,
            // and the overwrite needs its own bounds check.
            std::size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
            case 0:
                if (at < s.size())
                    s[at] = alphabet[rng() % (sizeof alphabet - 1)];
                break;
            case 1:
                s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            default:
                s.erase(at, 1 + rng() % 8);
            }
        }
        auto r = parseRif(s);
        if (!r) {
            // Refusals must carry this one error code, whichever rule the text broke.
            EXPECT_EQ(r.error().code, kRifDamaged);
            continue;
        }
        ++parsed;
        // Whatever parses is within bounds and survives a write and a read unchanged.
        for (const auto& [box, sec] : *r) {
            EXPECT_LE(box, kRifMaxBoxIndex);
            for (const CharEntry& e : sec.chars)
                EXPECT_LE(e.candidates.size(), std::size_t(kCandidateBytes));
        }
        auto again = parseRif(formatRif(*r));
        ASSERT_TRUE(again.has_value()) << s;
        // A heading with no lines under it parses as an empty section, but writing leaves such
        // sections out. They are removed only after formatRif has run, so the writer still meets
        // them and the comparison stays fair.
        std::erase_if(*r, [](const auto& kv) { return kv.second.empty(); });
        EXPECT_EQ(*again, *r);
    }
    // Guards against an empty test: if no mutation parsed, the round-trip checks above would never
    // have run.
    EXPECT_GT(parsed, 0);
}

}  // namespace recogdata_test
