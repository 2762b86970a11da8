// TitleNum, ItemIDSet and Prtlabelcnt over output lists of the shapes users compose.
#include "card/printing/tests/prtfixture.h"

#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/output/outlistmodel.h"

namespace {

using Columns = PrintingTest;

// Checks how column titles become print roles and default label items, how many label lines fit a
// font, and how the output list turns into a grid. The grids mostly carry titles alone, because
// TitleNum and ItemIDSet are judged here by titles. Both work on shared records, so the order of
// calls matters: TitleNum looks at the columns first, then ItemIDSet picks the items.
PrintGrid gridOf(std::vector<std::string> items)
{
    PrintGrid g;
    g.titles = {"削", "番号"};
    for (auto& t : items)
        g.titles.push_back(std::move(t));
    return g;
}

// The id array has a fixed size; its first PrtItemCount entries are the chosen items.
std::vector<int32_t> labelItems()
{
    const auto& s = PrintSettings();
    return std::vector<int32_t>(s.PrtItemIds.begin(), s.PrtItemIds.begin() + s.PrtItemCount);
}

TEST_F(Columns, RolesFromTitles)
{
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::array<int16_t, 6> positions;   // zip, addr, name, comp, post, title
        // Positions count the user's items from 1, while these are grid columns counted from 0
        // with the two fixed ones in front, so each is one higher: 〒 as item 4 stands in grid
        // column 5. The order differs too: zip, addr, comp, post, title, name.
        std::array<int16_t, 7> hagaki;
        std::vector<int32_t> labels;
    } cases[] = {
        {"usual list", {"名前", "読み", "会社", "〒", "住所"}, {4, 5, 1, 3, 0, 0}, {5, 6, 4, 0, 0, 2, 0}, {4, 5, 1}},
        {"first of two postal codes", {"〒", "〒2", "名前"}, {1, 0, 3, 0, 0, 0}, {2, 0, 0, 0, 0, 4, 0}, {1, 3}},
        {"last name column wins", {"名前", "部署", "役職", "名前"}, {0, 0, 4, 0, 2, 3}, {0, 0, 0, 3, 4, 5, 0}, {4}},
        {"no name, code or address", {"会社", "TEL", "メモ"}, {0, 0, 0, 1, 0, 0}, {0, 0, 2, 0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        // Without this the layout of the case before would still be remembered, and ItemIDSet
        // keeps chosen items while the columns stay the same.
        ResetListLayout();
        const PrintGrid g = gridOf(c.items);
        TitleNum(g);
        ItemIDSet(g);
        const ListColumnsRecord& l = ListColumns();
        EXPECT_EQ((std::array<int16_t, 6>{l.ColZip, l.ColAddr, l.ColName, l.ColComp, l.ColPost, l.ColTitle}), c.positions)
            << c.name;
        EXPECT_EQ(l.HagakiCols, c.hagaki) << c.name;
        EXPECT_EQ(labelItems(), c.labels) << c.name;
    }
    struct Code {
        const char* title;
        int32_t code, kind;
    } codes[] = {{"〒", 6, 6}, {"〒2", 7, 6}, {"住所", 8, 7}, {"住所2", 9, 7}, {"TEL", 10, 8}, {"TEL2", 11, 8},
                 {"会社TEL", 3, 3}, {"tel3", 12, 8}, {"電子ﾒｰﾙ", 16, 10}, {"登録日", 20, 12}, {"確認", 22, 20},
                 {"番号", 99, 0}, {"自由項目", 0, 0}};
    // Numbered titles have codes of their own but share a kind: TEL and TEL2 are 10 and 11, both
    // of kind 8. An unknown title gives 0 for both.
    for (const Code& c : codes) {
        EXPECT_EQ(titleCode(c.title), c.code) << c.title;
        EXPECT_EQ(columnKind(c.title), c.kind) << c.title;
    }
}

TEST_F(Columns, ChosenItemsLastUntilTheColumnsChange)
{
    const std::vector<std::string> usual = {"名前", "〒", "住所", "TEL"};
    TitleNum(gridOf(usual));
    EXPECT_TRUE(ListLayoutChanged()) << "the first look of the run";
    ItemIDSet(gridOf(usual));
    EXPECT_EQ(labelItems(), (std::vector<int32_t>{2, 3, 1}));
    // The user chooses other items.
    PrintSettings().PrtItemIds = {4, 1};
    // Items 4 and 1, TEL and 名前, differ from the default {2, 3, 1}, so their survival can be told
    // from a fresh choice.
    PrintSettings().PrtItemCount = 2;
    struct Case {
        const char* name;
        std::vector<std::string> items;
        bool changed;
    } cases[] = {
        {"same columns", usual, false},
        {"a column added", {"名前", "〒", "住所", "TEL", "FAX"}, true},
        {"columns reordered", {"〒", "名前", "住所", "TEL"}, true},
        {"a title whose code changes", {"名前", "〒", "住所", "TEL2"}, true},
    };
    for (const Case& c : cases) {
        // The change is measured against the previous look, so each case starts from the usual
        // columns. The choice is set again as well, since a changed case has replaced it.
        TitleNum(gridOf(usual));   // back to the user's layout
        PrintSettings().PrtItemIds = {4, 1};
        PrintSettings().PrtItemCount = 2;
        TitleNum(gridOf(c.items));
        ItemIDSet(gridOf(c.items));
        EXPECT_EQ(ListLayoutChanged(), c.changed) << c.name;
        if (!c.changed)
            EXPECT_EQ(labelItems(), (std::vector<int32_t>{4, 1})) << c.name;
        else
            EXPECT_NE(labelItems(), (std::vector<int32_t>{4, 1})) << c.name;
    }
}

TEST_F(Columns, LabelLinesShrinkWithALargerFont)
{
    kv::print::PrinterControl ctl;
    ctl.setFontName("ＭＳ 明朝");
    // Starts above any expected count, so the first size passes and each larger font must then
    // give strictly fewer lines.
    int16_t previous = 1000;
    PrintSettings().PrtOrient = 0;
    for (int size : {8, 12, 24}) {
        ctl.setFontSize(size);
        const int16_t lines = Prtlabelcnt(ctl);
        EXPECT_LT(lines, previous) << size;
        EXPECT_GT(lines, 0) << size;
        previous = lines;
    }
    PrintSettings().PrtOrient = 1;
    ctl.setFontSize(24);
    const int16_t gb863 = Prtlabelcnt(ctl);
    EXPECT_TRUE(gb863 == 1 || gb863 == 2) << gb863;
}

TEST_F(Columns, OutputListAsPrintingReadsIt)
{
    KoumokuTableInit(CardKoumokuTable());
    KpcardIni.LstList.Count = 3;
    KpcardIni.LstList.Item = {};
    KpcardIni.LstList.Item[0] = 5;   // 〒
    KpcardIni.LstList.Item[1] = 7;   // 住所
    KpcardIni.LstList.Item[2] = 0;   // 名前
    OutListModel& model = OutputListModel();
    const OutListModel saved = model;
    model.rows = {{{"100-0001", "東京都千代田区"}, "26", true, 1}, {{"", "", "佐藤"}, "", false, 2}};
    const PrintGrid g = PrintGridFromOutputList(8, 15);
    // The shared model is put back before the checks, because a failing ASSERT leaves the test at
    // once.
    model = saved;
    EXPECT_EQ(g.titles, (std::vector<std::string>{"削", "番号", "〒", "住所", "名前"}));
    // Two cards make three rows: row 0 holds the titles, so cards count from 1.
    ASSERT_EQ(g.Rows(), 3);
    EXPECT_EQ(g.text(1, 1), "1");
    EXPECT_EQ(g.text(1, 3), "東京都千代田区");
    EXPECT_EQ(g.text(1, 4), "") << "a missing trailing cell reads empty";
    EXPECT_EQ(g.text(2, 4), "佐藤");
    EXPECT_EQ(g.ids, (std::vector<std::string>{"26", ""}));
    // Widths in twips give back the list's widths in characters: 〒 is 10 "M" wide.
    EXPECT_EQ(g.colWidth(2) / (8 * 15), 10);
    TitleNum(g);
    ItemIDSet(g);
    EXPECT_EQ(labelItems(), (std::vector<int32_t>{1, 2, 3}));
}

} // namespace
