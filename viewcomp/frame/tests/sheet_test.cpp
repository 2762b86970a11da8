// Joining and splitting pages against a page list of labels, the texts of the settings sheet, what
// OK takes back from the sheet, and the FTP password's scrambled form.
#include "viewcomp/frame/sheetrules.h"

#include "output/qvoutftp/ftpscramble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace ostcimgi;

namespace {

// A page list of labels doing what the page list does: a join puts "a+b" at a and moves a and b to
// the end, a split puts "pa" and "pb" at p and p + 1 and moves p to the end, KeepFirst drops the
// last pages. Calls that change something are written down.
class LabelPages final : public PageListOps {
public:
    // Pages are numbered from 1 and labelled "1" up to count. The selection holds page positions
    // and stays fixed while labels move, whereas marks are held by label and so travel with a page
    // when a join or split shifts it.
    explicit LabelPages(int count, std::set<int> selected = {}, std::set<std::string> marked = {})
        : m_selected(std::move(selected)), m_marked(std::move(marked))
    {
        for (int i = 1; i <= count; ++i)
            labels.push_back(std::to_string(i));
    }
    int32_t pageCount() override { return int32_t(labels.size()); }
    bool isSelected(int32_t page) override { return m_selected.count(page) != 0; }
    bool hasMarks(int32_t page) override { return m_marked.count(labels[size_t(page - 1)]) != 0; }
    void saveUndo() override
    {
        // There is one level of undo: a second saveUndo replaces the copy, and undo without a
        // saveUndo would leave an empty list.
        m_undo = labels;
        calls.push_back("SaveUndo");
    }
    void undo() override
    {
        labels = m_undo;
        calls.push_back("Undo");
    }
    int32_t margeDivide(int32_t mode, int32_t direction, int32_t a, int32_t b) override
    {
        calls.push_back("MargeDivide " + std::to_string(mode) + " " + std::to_string(direction) + " " +
                        std::to_string(a) + " " + std::to_string(b));
        // Counts down on each call, so failAt = 2 lets the first call through, leaves 1 and fails
        // the second, while 0 goes negative and matches nothing. A failing call is written down
        // but leaves the labels as they were.
        if (failAt-- == 1)
            return 2001;
        // Taken as copies, because the erase and insert below move the strings that a reference
        // would point to.
        const std::string la = labels[size_t(a - 1)];
        if (mode == 1) {
            const std::string lb = labels[size_t(b - 1)];
            // b has to lie after a, or the erase would shift a's slot before it is written.
            // Joining 1 and 2 of five pages gives "1+2", "3", "4", "5", "1", "2", so each join
            // makes the list one longer.
            labels.erase(labels.begin() + (b - 1));
            labels[size_t(a - 1)] = la + "+" + lb;
            labels.push_back(la);
            labels.push_back(lb);
        } else {
            labels[size_t(a - 1)] = la + "a";
            // Index a counted from 0 is page a + 1, the slot right behind the first half.
            // Splitting page 2 of three gives "1", "2a", "2b", "3", "2", two pages more than
            // before.
            labels.insert(labels.begin() + a, la + "b");
            labels.push_back(la);
        }
        return 0;
    }
    void keepFirst(int32_t dropped, int32_t total) override
    {
        // The caller's total has to count the sources waiting at the end. dropped may not exceed
        // it, since the size_t subtraction would wrap round. The call is not added to calls, so
        // expected call lists do not show it.
        EXPECT_EQ(total, pageCount());
        labels.resize(labels.size() - size_t(dropped));
    }
    void setCurrent(int32_t page) override { current = page; }

    std::vector<std::string> labels;
    std::vector<std::string> calls;
    int32_t current = 0;
    int failAt = 0; // the n-th MargeDivide fails (0: none)

private:
    std::set<int> m_selected;
    std::set<std::string> m_marked;
    std::vector<std::string> m_undo;
};

using Labels = std::vector<std::string>;

TEST(JoinSplit, PagesArePairedOrSplitInPageOrder)
{
    struct Case {
        const char* name;
        bool join;
        int count;
        std::set<int> selected; // empty: all pages
        int failAt;
        Labels after;
        int32_t current;
    };
    // The first row traced through LabelPages: joining 1 and 2, then 2 and 3, leaves "1+2", "3+4",
    // "5" followed by the sources "1" to "4". Dropping those four gives the expected three pages.
    const Case cases[] = {
        {"five pages join into three", true, 5, {}, 0, {"1+2", "3+4", "5"}, 1},
        {"selected 2, 3 and 7 join 2 with 3 only",
         true,
         10,
         {2, 3, 7},
         0,
         {"1", "2+3", "4", "5", "6", "7", "8", "9", "10"},
         2},
        {"selected 2 and 7 join across the pages between",
         true,
         8,
         {2, 7},
         0,
         {"1", "2+7", "3", "4", "5", "6", "8"},
         2},
        {"one selected page only takes an undo point", true, 3, {2}, 0, {"1", "2", "3"}, 2},
        {"a failing second join keeps the first without its sources", true, 5, {}, 2, {"1+2", "3", "4", "5"}, 1},
        {"two pages split into four", false, 2, {1, 2}, 0, {"1a", "1b", "2a", "2b"}, 1},
        {"selected 2 of three splits in place", false, 3, {2}, 0, {"1", "2a", "2b", "3"}, 2},
        {"a failing second split keeps the first", false, 3, {}, 2, {"1a", "1b", "2", "3"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty set stands for the whole list, so no row can express a command run with nothing
        // selected.
        const bool all = c.selected.empty();
        LabelPages pages(c.count, c.selected);
        pages.failAt = c.failAt;
        ASSERT_FALSE(refuseMarkedPages(pages, all).has_value());
        const JoinSplitResult r = c.join ? joinPages(pages, all, kJoinRight) : splitPages(pages, all, kSplitTopBottom);
        EXPECT_EQ(pages.labels, c.after);
        EXPECT_EQ(pages.current, c.current);
        // The undo point has to come before any page change, and it is taken even where one
        // selected page leaves nothing to join.
        EXPECT_EQ(pages.calls.front(), "SaveUndo");
        // 2001 is the code the failing margeDivide returned, passed on unchanged. The pages
        // finished before it stay, unlike the case of marks found midway, which undoes everything.
        EXPECT_EQ(r.report.message, c.failAt != 0 ? 2001 : 0);
        if (c.failAt != 0) {
            EXPECT_STREQ(r.report.pointLabel, "m_lpThumbView->MargeDivide");
        }
    }
}

TEST(JoinSplit, AnnotatedPagesRefuseOrUndo)
{
    // Page 3 carries annotations: joining all pages is refused before anything changes.
    LabelPages marked(5, {}, {"3"});
    const std::optional<JoinSplitReport> refused = refuseMarkedPages(marked, true);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message, 1079);
    EXPECT_STREQ(refused->functionLabel, "OnCompose");
    EXPECT_STREQ(refused->pointLabel, "Poin_002");
    // A refusal may not even take an undo point, which would overwrite an earlier one.
    EXPECT_TRUE(marked.calls.empty());
    EXPECT_EQ(marked.labels, (Labels{"1", "2", "3", "4", "5"}));
    // A marked page that is not chosen is no reason to refuse.
    LabelPages unselected(5, {1, 2}, {"3"});
    EXPECT_FALSE(refuseMarkedPages(unselected, false).has_value());

    // Marks found during the run (the test before it did not see them) undo the whole command.
    LabelPages late(5, {}, {"3"});
    const JoinSplitResult r = joinPages(late, true, kJoinTop);
    EXPECT_EQ(r.report.message, 1079);
    EXPECT_EQ(late.labels, (Labels{"1", "2", "3", "4", "5"}));
    // Mode 1, direction 2, pages 1 and 2. The mark on "3" stops the run when the next pair is due,
    // after the first join has changed the list. Undo alone brings back the five labels, so
    // nothing may be dropped after it.
    EXPECT_EQ(late.calls, (Labels{"SaveUndo", "MargeDivide 1 2 1 2", "Undo"}));
}

TEST(JoinSplit, DirectionsOfTheDialogChoices)
{
    // The first true argument decides, and the results do not follow the argument order: 2, 1, 4,
    // 3 for joining and 1, 3 for splitting. 0 means no choice was made.
    EXPECT_EQ(joinDirection(true, true, true, true), 2) << "top wins";
    EXPECT_EQ(joinDirection(false, true, true, false), 1);
    EXPECT_EQ(joinDirection(false, false, true, true), 4);
    EXPECT_EQ(joinDirection(false, false, false, true), 3);
    EXPECT_EQ(joinDirection(false, false, false, false), 0);
    EXPECT_EQ(splitDirection(true, true), 1);
    EXPECT_EQ(splitDirection(false, true), 3);
    EXPECT_EQ(splitDirection(false, false), 0);
}

TEST(SettingsSheetTexts, WhiteRatio)
{
    struct Case {
        const char* text;
        bool charsAllowed;
        std::optional<int32_t> white; // nothing: fails the form (10005 when the page is left)
    };
    // Values are tenths of a percent, so "95.5" gives 955. "99.95" has allowed characters but one
    // decimal too many, and "89" is too low where "90" passes. "99.95%" fails the character check
    // although each of its characters occurs in accepted rows.
    const Case cases[] = {
        {"95", true, 950},
        {"95.", true, 950},
        {"95.5", true, 955},
        {"95.5%", true, 955},
        {"95%", true, 950},
        {"90", true, 900},
        {"99.9%", true, 999},
        {"89", true, std::nullopt},
        {"9", true, std::nullopt},
        {"", true, std::nullopt},
        {"99.95", true, std::nullopt},
        {"99.95%", false, std::nullopt},
        {"9a", false, std::nullopt},
        {"95.5#", false, std::nullopt},
        {"9.5", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(whiteRatioCharsAllowed(c.text), c.charsAllowed);
        // Format and value have to agree on each row: a text passes the form exactly when it
        // yields a number.
        EXPECT_EQ(whiteRatioFormatOk(c.text), c.white.has_value());
        EXPECT_EQ(whiteRatioValue(c.text), c.white);
    }
    EXPECT_EQ(whiteRatioText(997), "99.7%");
    EXPECT_EQ(whiteRatioText(900), "90.0%");
}

TEST(SettingsSheetTexts, SlideIntervalAndAttachmentName)
{
    // The result is a hundred times the typed number. A leading zero is refused even though "05"
    // would read as 5.
    EXPECT_EQ(slideTimeOf("5"), 500);
    EXPECT_EQ(slideTimeOf("20"), 2000);
    EXPECT_EQ(slideTimeOf("05"), std::nullopt) << "refused with 1075";
    EXPECT_EQ(slideTimeOf("0"), std::nullopt);
    EXPECT_EQ(slideTimeOf(""), std::nullopt);

    // With 0 as second argument the digit count and start number have no effect. With 1 the start
    // number is padded with zeros, 7 at three digits giving 007.
    EXPECT_EQ(attachmentName("tif", 0, 3, 1), "(ファイル名).tif");
    EXPECT_EQ(attachmentName("pdf", 1, 3, 7), "(ファイル名)_007.pdf");
    EXPECT_EQ(attachmentName("jpg", 1, 10, 42), "(ファイル名)_0000000042.jpg");
    EXPECT_EQ(attachmentName("bmp", 1, 2, 5), "(ファイル名)_.bmp") << "a digit count outside 3 to 10 adds no number";
}

TEST(SettingsSheetValues, OkTakesThePagesValuesAndFillsTheChosenEntries)
{
    // 0 and 1 both pick entry 0, 3 picks entry 2, and 11 lies beyond the ten entries and picks
    // none.
    for (int32_t number : {0, 1, 3, 11}) {
        SCOPED_TRACE(number);
        // Zeroed, so an entry that takeSheetValues leaves alone still reads 0 and "" in the loop
        // below.
        ViewerSettings s{};
        s.numinfo[0] = number;
        s.numinfo[1] = number;
        s.env.options.CompJPEG = 50;
        SheetValues v = sheetValues(s);
        v.options.White = 955;
        v.options.CompJPEG = 75; // not a value of the sheet's pages
        std::strcpy(v.options.TmpPath, "/var/tmp");
        v.launch.StopPoint = 4;
        v.launch.F_Keta = 5;
        std::strcpy(v.launch.FtpPasswrd, "\x2a\x3b");
        v.launch.L_StartNum = 9;
        v.TempFileName = "(ファイル名).pdf";
        v.SlideTime = 500;
        takeSheetValues(s, v);
        EXPECT_EQ(s.env.options.White, 955);
        // Had the options been copied whole, this would read 75.
        EXPECT_EQ(s.env.options.CompJPEG, 50);
        EXPECT_STREQ(s.env.options.TmpPath, "/var/tmp");
        EXPECT_EQ(s.StopPoint, 4);
        EXPECT_EQ(s.launch.F_Keta, 5u);
        EXPECT_STREQ(s.TempFileName, "(ファイル名).pdf");
        EXPECT_EQ(s.SlideTime, 500);
        // -1 equals no i, so for 11 the loop expects ten untouched entries.
        const int entry = number <= 1 ? 0 : number <= 10 ? number - 1 : -1;
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(s.entries[i].F_Keta, i == entry ? 5u : 0u) << i;
            EXPECT_EQ(s.entries[i].L_StartNum, i == entry ? 9u : 0u) << i;
            EXPECT_STREQ(s.entries[i].FtpPasswrd, i == entry ? "\x2a\x3b" : "") << i;
            EXPECT_EQ(s.entries[i].StopPoint, 0u) << "an entry keeps no StopPoint";
        }
    }
}

TEST(FtpPasswordScramble, EveryByteComesBackAndNoneBecomesTheTerminator)
{
    std::string all;
    // Starts at 1 because 0 ends a C string. The counter is an int, since an unsigned char would
    // wrap from 255 to 0 and the loop would not end.
    for (int b = 1; b < 256; ++b)
        all += char(b);
    const std::string scrambled = kv::ftpscramble::Scrambled(all);
    EXPECT_EQ(scrambled.find('\0'), std::string::npos);
    EXPECT_NE(scrambled, all);
    // The same call scrambles and restores, so there is no separate way back to keep in step.
    EXPECT_EQ(kv::ftpscramble::Scrambled(scrambled), all);
    // In a full record field the terminator stays where it was.
    char field[16] = "kv-secret";
    kv::ftpscramble::ScrambleField(field, sizeof field);
    // The nine characters change while the zeros behind them stay, which lets the second call find
    // the same length again.
    EXPECT_EQ(strnlen(field, sizeof field), 9u);
    EXPECT_STRNE(field, "kv-secret");
    kv::ftpscramble::ScrambleField(field, sizeof field);
    EXPECT_STREQ(field, "kv-secret");
}

} // namespace
