// Two readings of one line made into one (mergeReadings), on readings written out by hand.

#include "card/cardengine/engine/readings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace readings_test {

namespace {

using q7rmcrec::engine::Glyph;
using q7rmcrec::engine::mergeReadings;

// A reading: each character with its confidence; " " is the blank put between words.
std::vector<Glyph> reading(const std::vector<std::pair<const char*, float>>& chars)
{
    std::vector<Glyph> r;
    for (const auto& [ch, conf] : chars) {
        Glyph g;
        g.ch = ch;
        g.placed = g.ch != " ";
        g.confidence = g.placed ? conf : 0;
        g.candidates = {g.ch};
        r.push_back(g);
    }
    return r;
}

std::string text(const std::vector<Glyph>& r)
{
    std::string t;
    for (const auto& g : r) t += g.ch;
    return t;
}

TEST(MergedReadings, EachRunComesFromTheReadingSurerOfIt)
{
    struct Case {
        const char* row;
        std::vector<std::pair<const char*, float>> primary, second;
        const char* merged;
    };
    const Case cases[] = {
        {"a kanji the second reads surer", {{"株", 95}, {"式", 96}, {"会", 97}, {"社", 97}, {"育", 60}, {"空", 90}},
         {{"株", 90}, {"式", 90}, {"会", 90}, {"社", 90}, {"青", 85}, {"空", 80}}, "株式会社青空"},
        {"a kanji the primary reads surer", {{"商", 90}, {"事", 88}}, {{"商", 90}, {"下", 70}}, "商事"},
        // a worn place read as different runs: taken whole, never mixed character by character
        {"runs of different lengths", {{"寿", 90}, {"存", 40}, {"町", 50}, {"市", 90}},
         {{"寿", 90}, {"な", 80}, {" ", 0}, {"W", 85}, {"I", 85}, {"市", 90}}, "寿な WI市"},
        {"digits stay the primary's", {{"地", 90}, {"5", 60}, {"丁", 90}}, {{"地", 90}, {"3", 99}, {"丁", 90}}, "地5丁"},
        {"a run with a digit stays the primary's", {{"地", 90}, {"1", 50}, {"」", 40}},
         {{"地", 90}, {"丁", 90}, {"目", 90}}, "地1」"},
        {"a digit agreed on leaves the kanji after it free", {{"4", 70}, {"」", 40}}, {{"4", 90}, {"丁", 90}, {"目", 90}},
         "4丁目"},
        {"characters the primary has none for are left out", {{"会", 80}, {"社", 80}},
         {{"会", 99}, {"会", 99}, {"社", 99}}, "会社"},
        {"characters the second has none for stay", {{"部", 80}, {"長", 70}}, {{"部", 95}}, "部長"},
        {"a blank only the primary has stays", {{"総", 80}, {"務", 80}, {" ", 0}, {"人", 80}},
         {{"総", 95}, {"務", 95}, {"人", 95}}, "総務 人"},
        {"no second reading", {{"課", 70}, {"長", 70}}, {}, "課長"},
        {"no primary reading", {}, {{"課", 99}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(mergeReadings(reading(c.primary), reading(c.second))), c.merged) << c.row;
}

// Where both read the same character, the surer one stands with its confidence and candidates
// (the user's corrections offer them).
TEST(MergedReadings, AgreedCharactersKeepTheSurerReadingsCandidates)
{
    std::vector<Glyph> primary = reading({{"課", 80}, {"長", 99}});
    std::vector<Glyph> second = reading({{"課", 95}, {"長", 60}});
    primary[0].candidates = {"課", "諜"};
    second[0].candidates = {"課", "果"};
    const std::vector<Glyph> merged = mergeReadings(primary, second);
    ASSERT_EQ(text(merged), "課長");
    EXPECT_FLOAT_EQ(merged[0].confidence, 95);
    EXPECT_EQ(merged[0].candidates, (std::vector<std::string>{"課", "果"}));
    EXPECT_FLOAT_EQ(merged[1].confidence, 99);
}

// The reading not taken stays among the candidates of the characters it read otherwise, for
// the person to pick (a rare kanji one model misreads the other may read right).
TEST(MergedReadings, TheReadingNotTakenIsAmongTheCandidates)
{
    using q7rmcrec::engine::offerSecondReading;
    auto candidates = [](const std::vector<Glyph>& r) {
        std::vector<std::vector<std::string>> out;
        for (const auto& g : r) out.push_back(g.candidates);
        return out;
    };
    using C = std::vector<std::vector<std::string>>;
    // merged: the run taken keeps the other run's characters, place by place
    const std::vector<Glyph> merged =
        mergeReadings(reading({{"多", 80}, {"谷", 63}, {"工", 99}}), reading({{"鶯", 70}, {"谷", 90}, {"工", 99}}));
    EXPECT_EQ(text(merged), "多谷工");
    EXPECT_EQ(candidates(merged), (C{{"多", "鶯"}, {"谷"}, {"工"}}));
    const std::vector<Glyph> taken =
        mergeReadings(reading({{"枯", 60}, {"梗", 86}}), reading({{"桔", 90}, {"梗", 90}}));
    EXPECT_EQ(text(taken), "桔梗");
    EXPECT_EQ(candidates(taken), (C{{"桔", "枯"}, {"梗"}}));
    // a whole reading chosen over another keeps its text; runs of other lengths offer nothing
    std::vector<Glyph> chosen = reading({{"白", 99}, {"落", 86}, {"物", 99}, {"産", 99}});
    offerSecondReading(chosen, reading({{"白", 99}, {"鷺", 80}, {"物", 99}, {"産", 99}}));
    EXPECT_EQ(text(chosen), "白落物産");
    EXPECT_EQ(candidates(chosen), (C{{"白"}, {"落", "鷺"}, {"物"}, {"産"}}));
    offerSecondReading(chosen, reading({{"白", 99}, {"サ", 80}, {"ギ", 80}, {"物", 99}, {"産", 99}}));
    EXPECT_EQ(candidates(chosen), (C{{"白"}, {"落", "鷺"}, {"物"}, {"産"}}));
}

} // namespace

} // namespace readings_test
