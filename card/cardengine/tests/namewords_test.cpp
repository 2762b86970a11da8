// The company's name put right from the card's mail and web domain (mendCompanyFromDomain), and
// a part of a name that is no name put right from the reader's alternatives (mendNamePart), on
// readings written out by hand, a lexicon of a few words and a list of a few names.

#include "card/cardengine/engine/namewords.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace namewords_test {

namespace {

using namespace q7rmcrec::engine;

// A reading: each character with its confidence.
std::vector<Glyph> reading(const std::vector<std::pair<const char*, float>>& chars)
{
    std::vector<Glyph> r;
    for (const auto& [ch, conf] : chars) {
        Glyph g;
        g.ch = ch;
        g.confidence = conf;
        g.candidates = {g.ch};
        r.push_back(g);
    }
    return r;
}

std::string textOf(const std::vector<Glyph>& g)
{
    std::string t;
    for (const Glyph& x : g) t += x.ch;
    return t;
}

std::vector<Glyph> sure(const std::string& text)
{
    std::vector<Glyph> r;
    for (const std::string& c : utf8Chars(text)) r.push_back(reading({{c.c_str(), 99}}).front());
    return r;
}

// A character read at conf with the reader's other choices for it.
Glyph glyph(const char* ch, float conf, const std::vector<std::string>& alternatives)
{
    Glyph g = reading({{ch, conf}}).front();
    g.candidates.insert(g.candidates.end(), alternatives.begin(), alternatives.end());
    return g;
}

// The words of the lexicon, and some that sound alike.
const WordsByReading& lexicon()
{
    static const WordsByReading w = [] {
        WordsByReading l;
        for (const auto& [word, kana, cost] : std::vector<std::tuple<const char*, const char*, int>>{
                 {"鶯谷", "ウグイスダニ", 8676}, {"鴬谷", "ウグイスダニ", 7620}, {"桔梗", "キキョウ", 6000},
                 {"気胸", "キキョウ", 5000}, {"菖蒲", "ショウブ", 6000}, {"勝負", "ショウブ", 3000},
                 {"椿", "ツバキ", 5000}, {"新星", "シンセイ", 5000}, {"新生", "シンセイ", 5000},
                 {"山光", "サンコウ", 4000}, {"三光", "サンコウ", 5000}, {"中央", "チュウオウ", 5000}})
            l.add(word, kana, cost);
        return l;
    }();
    return w;
}

struct Case {
    std::vector<Glyph> company;
    const char* mail;
    const char* web;
    const char* want;
};

Items card(const Case& c)
{
    Items items;
    items[kCompany - 1].glyphs = c.company;
    items[kMail - 1].glyphs = sure(c.mail);
    items[kMemo - 1].glyphs = sure(c.web);
    return items;
}

} // namespace

// A word the reader had no candidate for (a bird, a plant) is the word that sounds like the
// domain, where it differs from the reading only in characters read unsure.
TEST(CompanyFromDomain, AWordMisreadIsTheOneThatSoundsLikeTheDomain)
{
    const Case cases[] = {
        // the name's end sounds like the domain's end: the rest is the word
        {reading({{"株", 99}, {"式", 99}, {"会", 99}, {"社", 99}, {"多", 80}, {"谷", 63}, {"工", 100}, {"業", 100}}),
         "y-aoki@uguisudanikogyo.co.jp", "", "株式会社鶯谷工業"},
        // the domain parts at a dash; the web address alone tells it
        {reading({{"合", 99}, {"同", 99}, {"会", 99}, {"社", 99}, {"構", 83}, {"シ", 99}, {"ス", 99}, {"テ", 99},
                  {"ム", 99}, {"ズ", 99}}),
         "", "https://www.tsubaki-systems.co.jp", "合同会社椿システムズ"},
        // of two words sounding alike, the one keeping the character read
        {reading({{"萬", 86}, {"蒲", 90}, {"運", 99}, {"輸", 99}, {"株", 99}, {"式", 99}, {"会", 99}, {"社", 99}}),
         "kazuya.maeda@shobuunyu.co.jp", "", "菖蒲運輸株式会社"},
        // a word as read that is no word may lose one character read surely beside one unsure
        {reading({{"有", 99}, {"限", 99}, {"会", 99}, {"社", 99}, {"枯", 98}, {"梗", 86}, {"建", 99}, {"設", 100}}),
         "endo@kikyo-kensetsu.co.jp", "", "有限会社桔梗建設"},
        // a domain writes a long vowel once ("chuo" for ちゅうおう)
        {reading({{"株", 99}, {"式", 99}, {"会", 99}, {"社", 99}, {"中", 99}, {"英", 80}, {"電", 100}, {"機", 100}}),
         "info@chuo-denki.co.jp", "", "株式会社中央電機"},
        // a makeshift form of a character gives way to the printed form
        {reading({{"株", 99}, {"式", 99}, {"会", 99}, {"社", 99}, {"段", 60}, {"谷", 99}, {"産", 100}, {"業", 100}}),
         "", "www.uguisudani-sangyo.co.jp", "株式会社鶯谷産業"},
    };
    for (const Case& c : cases) {
        Items items = card(c);
        EXPECT_TRUE(mendCompanyFromDomain(items, lexicon)) << c.want;
        EXPECT_EQ(items[kCompany - 1].text(), c.want);
    }
}

// Nothing changes where the name sounds like the domain, where only characters read surely
// would change, where no domain is printed, or where two words fit as well.
TEST(CompanyFromDomain, ANameThatSoundsRightOrIsReadSurelyStays)
{
    const Case cases[] = {
        {reading({{"三", 99}, {"光", 70}, {"精", 99}, {"工", 99}, {"株", 99}, {"式", 99}, {"会", 99}, {"社", 99}}),
         "info@sanko-seiko.co.jp", "", "三光精工株式会社"},
        {reading({{"株", 99}, {"式", 99}, {"会", 99}, {"社", 99}, {"多", 99}, {"谷", 99}, {"工", 99}, {"業", 99}}),
         "y-aoki@uguisudanikogyo.co.jp", "", "株式会社多谷工業"},
        {reading({{"株", 99}, {"式", 99}, {"会", 99}, {"社", 99}, {"多", 60}, {"谷", 60}, {"工", 99}, {"業", 99}}),
         "", "", "株式会社多谷工業"},
        {reading({{"株", 99}, {"式", 99}, {"会", 99}, {"社", 99}, {"新", 99}, {"性", 91}, {"シ", 99}, {"ス", 99},
                  {"テ", 99}, {"ム", 99}, {"ズ", 99}}),
         "c-onodera@shinsei-systems.jp", "", "株式会社新性システムズ"},
        // another company's domain (a group's mail host) names no word of this one
        {reading({{"北", 90}, {"斗", 90}, {"物", 99}, {"産", 99}, {"有", 99}, {"限", 99}, {"会", 99}, {"社", 99}}),
         "sato@example.co.jp", "", "北斗物産有限会社"},
    };
    for (const Case& c : cases) {
        Items items = card(c);
        EXPECT_FALSE(mendCompanyFromDomain(items, lexicon)) << c.want;
        EXPECT_EQ(items[kCompany - 1].text(), c.want);
    }
}

TEST(CompanyFromDomain, DomainNamesComeFromMailAndWebHosts)
{
    Items items;
    items[kMail - 1].glyphs = sure("onodera@shirasagi-seiko.co.jp");
    items[kMail2 - 1].glyphs = sure("sales@Shirasagi-Seiko.co.jp");
    items[kMemo - 1].glyphs = sure("https://www.kaedeunyu.jp/about");
    items[kMemo2 - 1].glyphs = sure("www.jp");
    EXPECT_EQ(domainNames(items), (std::vector<std::string>{"shirasagi-seiko", "kaedeunyu"}));
}

// A word the classifier took off the company's line as a logo is the company's first word where
// with it the name sounds like the domain; another word stays off.
TEST(CompanyFromDomain, AWordLeftOffBeforeTheCompanyComesBackWhereItSoundsRight)
{
    auto placed = [](std::vector<Glyph> g, int left) {
        for (Glyph& x : g) {
            x.box = {left, 70, 40, 46};
            left += 46;
        }
        return g;
    };
    Glyph gap;
    gap.ch = " ";
    gap.placed = false;
    const std::vector<Glyph> company = placed(sure("工業合同会社"), 1062);
    struct Row {
        const char* before;
        const char* mail;
        const char* want;
    } rows[] = {
        {"朝日", "okada@asahi-kogyo.co.jp", "朝日工業合同会社"},
        {"朝日", "okada@asahikogyo.co.jp", "朝日工業合同会社"},
        {"東京", "okada@asahi-kogyo.co.jp", "工業合同会社"},
        {"朝日", "", "工業合同会社"},
    };
    for (const Row& r : rows) {
        Line line;
        line.glyphs = placed(sure(r.before), 933);
        line.glyphs.push_back(gap);
        line.glyphs.insert(line.glyphs.end(), company.begin(), company.end());
        Items items;
        items[kCompany - 1].glyphs = company;
        items[kMail - 1].glyphs = sure(r.mail);
        const std::vector<Line> lines = {line};
        mendCompanyFromDomain(items, lexicon, &lines);
        EXPECT_EQ(items[kCompany - 1].text(), r.want) << r.before << " " << r.mail;
    }
}

// A part of a name that is no name as read: an unsure character is the first of the reader's
// alternatives that makes a name (the least sure character first), or one at an end the reader
// saw in a gap goes; a part read surely, or one that is a name, stays.
TEST(NameFromAlternatives, AnUnsureCharacterIsTheAlternativeThatMakesAName)
{
    const std::set<std::string> names = {"亮", "学", "裕子", "和志", "山本"};
    auto isName = [&](const std::string& s) { return names.count(s) > 0; };
    struct Case {
        const char* row;
        std::vector<Glyph> part;
        const char* want;
    } cases[] = {
        {"the first alternative making a name, in the reader's order", {glyph("売", 89, {"2", "亮", "学"})}, "亮"},
        {"an alternative that is no kanji or kana does not count", {glyph("完", 88, {"2", "沈", "学"})}, "学"},
        {"a character read surely stays", {glyph("売", 95, {"亮"})}, "売"},
        {"no alternative makes a name", {glyph("輝", 84, {"完", "壱"})}, "輝"},
        {"the least sure character first", {glyph("和", 70, {"秒"}), glyph("恵", 85, {"志"})}, "和志"},
        {"an unsure character before a name goes", {glyph("和", 88, {"稚"}), sure("裕").front(), sure("子").front()}, "裕子"},
        {"but not from a part of two", {glyph("和", 88, {}), sure("子").front()}, "和子"},
        {"nor one read surely", {sure("和").front(), sure("裕").front(), sure("子").front()}, "和裕子"},
        {"a name stays", {sure("和").front(), glyph("志", 60, {"也"})}, "和志"},
    };
    for (Case& c : cases) {
        std::vector<Glyph> g = sure("山本");
        g.insert(g.end(), c.part.begin(), c.part.end());
        const bool changed = mendNamePart(g, 2, g.size(), isName);
        std::string given;
        for (std::size_t i = 2; i < g.size(); ++i) given += g[i].ch;
        EXPECT_EQ(given, c.want) << c.row;
        EXPECT_EQ(changed, given != textOf(c.part)) << c.row;
        EXPECT_EQ(g[0].ch + g[1].ch, "山本") << c.row;
        for (std::size_t i = 2; i < g.size(); ++i)
            if (g[i].status == kCorrected) {
                EXPECT_EQ(g[i].candidates.front(), g[i].ch) << c.row;
            }
    }
}

// A kanji of a name read twice in a row goes where the name is a name without it and none with
// it; names that hold a kanji twice, and names that are no name either way, stay.
TEST(NameFromAlternatives, AKanjiReadTwiceInARowGoesWhereThatMakesAName)
{
    const std::set<std::string> names = {"長谷川健太", "石川博之", "田中一郎", "佐佐木一郎"};
    auto isName = [&](const std::string& s) { return names.count(s) > 0; };
    struct Case {
        const char* read;
        const char* want;
    } cases[] = {
        {"長谷川川健太", "長谷川健太"}, {"石川川博之", "石川博之"}, {"田中一一郎", "田中一郎"},
        {"佐佐木一郎", "佐佐木一郎"},   {"山山田花子", "山山田花子"}, {"石川博之", "石川博之"},
    };
    for (const Case& c : cases) {
        std::vector<Glyph> g = sure(c.read);
        const bool changed = dropKanjiReadTwice(g, isName);
        EXPECT_EQ(textOf(g), c.want) << c.read;
        EXPECT_EQ(changed, std::string(c.read) != c.want) << c.read;
    }
}

// The given name a mail user spells beside the family name, in full or as an initial.
TEST(GivenFromMail, TheUsersOtherPartBesideTheFamilyNameIsTheGivenName)
{
    const std::vector<std::string> maeda = {"maeda"};
    struct Row {
        const char* mail;
        const char* want;
    } rows[] = {
        {"kazuya.maeda@shobuunyu.co.jp", "kazuya"}, {"Maeda_Kazuya@a.jp", "kazuya"}, {"k-maeda@a.jp", "k"},
        {"maeda@a.jp", ""},                          {"ka.maeda@a.jp", ""},           {"k.z.maeda@a.jp", ""},
        {"kazuya.ikeda@a.jp", ""},                   {"kazuya.maeda2@a.jp", ""},      {"kazuya.maeda", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(givenFromMailUser(r.mail, maeda), r.want) << r.mail;
}

// A given name read as another name or none where the mail spells it: an unsure character is
// the reader's alternative that makes the name the mail spells, else the one given name of
// the word list that reads so and keeps the characters read surely; names that read as the
// mail spells them, characters read surely, and ties stay.
TEST(GivenFromMail, AGivenNameMisreadIsTheOneTheMailSpells)
{
    const std::map<std::string, std::vector<std::string>> names = {
        {"和也", {"かずや"}}, {"和哉", {"かずや"}}, {"一也", {"かずや"}}, {"和志", {"かずし"}}, {"和世", {"かずよ"}},
        {"亮", {"りょう", "あきら"}}, {"良", {"りょう"}}, {"輝", {"あきら", "てる"}}, {"完", {"かん"}}};
    auto readings = [&](const std::string& s) {
        const auto it = names.find(s);
        return it == names.end() ? std::vector<std::string>{} : it->second;
    };
    static const WordsByReading words = [] {
        WordsByReading w;
        for (const auto& [word, kana, cost] : std::vector<std::tuple<const char*, const char*, int>>{
                 {"和也", "カズヤ", 7000}, {"和哉", "カズヤ", 8486}, {"一也", "カズヤ", 6000}, {"一家", "カズヤ", 5000},
                 {"亮", "リョウ", 7000}, {"良", "リョウ", 7000}, {"了", "リョウ", 5000}})
            w.add(word, kana, cost);
        return w;
    }();
    auto lexicon = [&]() -> const WordsByReading& { return words; };
    struct Case {
        const char* row;
        std::vector<Glyph> given;
        const char* spelt;
        const char* want;
    } cases[] = {
        {"an unsure character is the alternative that reads as spelt", {sure("和").front(), glyph("志", 90, {"世", "也"})},
         "kazuya", "和也"},
        {"an initial tells which alternative", {glyph("輝", 85, {"完", "亮"})}, "r", "亮"},
        {"without an alternative: the word keeping the characters read, the commonest",
         {sure("和").front(), glyph("志", 80, {})}, "kazuya", "和也"},
        {"a tie of words stays", {glyph("完", 80, {})}, "ryo", "完"},
        {"an initial alone names no word", {glyph("完", 80, {})}, "r", "完"},
        {"a character read surely stays", {sure("和").front(), glyph("志", 99, {"也"})}, "kazuya", "和志"},
        {"a name reading as spelt stays", {sure("和").front(), glyph("世", 60, {"也"})}, "k", "和世"},
        {"a name reading as spelt in full stays", {glyph("和", 60, {"一"}), glyph("也", 60, {"哉"})}, "kazuya", "和也"},
    };
    for (Case& c : cases) {
        std::vector<Glyph> g = sure("前田");
        g.insert(g.end(), c.given.begin(), c.given.end());
        const bool changed = mendGivenFromMail(g, 2, g.size(), c.spelt, readings, lexicon);
        std::string given;
        for (std::size_t i = 2; i < g.size(); ++i) given += g[i].ch;
        EXPECT_EQ(given, c.want) << c.row;
        EXPECT_EQ(changed, given != textOf(c.given)) << c.row;
        for (std::size_t i = 2; i < g.size(); ++i)
            if (g[i].status == kCorrected) {
                EXPECT_EQ(g[i].candidates.front(), g[i].ch) << c.row;
            }
    }
}

} // namespace namewords_test
