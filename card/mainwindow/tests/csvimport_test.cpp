/*
 * Checks how a text record turns into card fields: which items a column can be assigned to, how
 * the assignment is kept as slash-separated text, whether the records fit, and how values are
 * cleaned and cut. NinImportOrderRead turns the text into one item id per column, and
 * NinImportRecordFields applies that order and the item table to a record, giving pairs of id and
 * value. Tests that need the table fill it with KoumokuTableInit first.
 */
#include "card/mainwindow/csvimport.h"

#include "card/frame/koumoku.h"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::pair<int, std::string>>;

TEST(NinImport, ItemsLeaveOutTheUpdateDateAndAddTheGivenNames)
{
    KoumokuTable table;
    KoumokuTableInit(table);
    const auto items = NinImportItems(table);
    // The update date drops out and the two given-name items, 100 and 101, come in.
    ASSERT_EQ(items.size(), size_t(table.Count - 1 + 2));
    EXPECT_EQ(items[0].label, "名前");
    EXPECT_EQ(items[1].label, "名前(名)");
    EXPECT_EQ(items[1].id, 100);
    EXPECT_EQ(items[2].id, 1);
    EXPECT_EQ(items[3].label, "読み(名)");
    EXPECT_EQ(items[3].id, 101);
    for (const auto& it : items) {
        EXPECT_NE(it.id, table.UpdDateIndex) << it.label;
        // The id is tested first so that table.item is not called with 100 or 101, which do not
        // come from the table.
        EXPECT_EQ(it.check, it.id < 100 && table.item(it.id).isCheck()) << it.label;
    }
}

TEST(NinImport, ColumnOrder)
{
    const NinImportOrder def = NinImportOrderDefault();
    EXPECT_EQ(def[0], 0);
    EXPECT_EQ(def[1], -1);
    EXPECT_EQ(def[2], 1);
    EXPECT_EQ(def[3], -1);
    // The unassigned given-name slots 1 and 3 push the later ids back by two: slot 4 holds 2, slot
    // 20 holds 18.
    EXPECT_EQ(def[4], 2);
    EXPECT_EQ(def[20], 18);
    EXPECT_EQ(def[21], -1);
    // Missing, empty and unreadable entries are -1; only 255 characters are read.
    const NinImportOrder o = NinImportOrderRead("3//x/100/");
    EXPECT_EQ(o[0], 3);
    EXPECT_EQ(o[1], -1);
    EXPECT_EQ(o[2], -1);
    EXPECT_EQ(o[3], 100);
    EXPECT_EQ(o[4], -1);
    // The blanks and the first slash fill 255 characters, so the 7 is number 256.
    const std::string longText = std::string(254, ' ') + "/7/";
    EXPECT_EQ(NinImportOrderRead(longText)[1], -1);   // "7" begins beyond character 255
    // The widest order of 64 slots fits in the 255 characters read back.
    NinImportOrder widest;
    widest.fill(-1);
    widest[0] = 100;
    widest[1] = 101;
    // Slots 2 to 30 all get two digits: 10 at i = 2, 29 at i = 21, then 29 to the end.
    for (int i = 2; i < 31; ++i)
        widest[size_t(i)] = int16_t(i - 2 + 10 > 29 ? 29 : i - 2 + 10);
    const std::string text = NinImportOrderText(widest);
    EXPECT_LE(text.size(), 255u);
    EXPECT_EQ(NinImportOrderRead(text), widest);
}

TEST(NinImport, FolderLimit)
{
    struct Case {
        // The sum may reach 9999: 9995 + 4 fits, 9996 + 4 = 10000 does not.
        int32_t records, cards;
        bool fits;
    } cases[] = {{9995, 4, true}, {9996, 4, false}, {5000, 5000, false}, {9999, 0, true}, {0, 9999, true}};
    for (const Case& c : cases)
        EXPECT_EQ(NinImportFits(c.records, c.cards), c.fits) << c.records << " + " << c.cards;
}

TEST(NinImport, CheckValues)
{
    for (const char* v : {"", "  ", "0", "-", "No", "no", "NO", "false", "FALSE", "×", "－"})
        EXPECT_FALSE(NinImportChecked(v)) << v;
    // Anything but the listed negatives counts as checked, so the letter x is on while the sign ×
    // is off.
    for (const char* v : {"1", "○", "yes", "True", "x"})
        EXPECT_TRUE(NinImportChecked(v)) << v;
}

TEST(NinImport, RecordFields)
{
    KoumokuTable table;
    KoumokuTableInit(table);
    // Holds 39 letters. 漢 takes two bytes in code page 932, and 39 + 2 = 41 exceeds 40, so the cut
    // drops the whole kanji.
    const std::string name40(39, 'a');
    struct Case {
        const char* name;
        const char* order;
        std::vector<std::string> record;
        Fields want;
    } cases[] = {
        {"name, reading from the third column, second and fourth unassigned", "0/-1/1/-1/2/",
         {"山田  ", "skip", "ﾔﾏﾀﾞ", "skip", "A社"}, {{0, "山田"}, {1, "ﾔﾏﾀﾞ"}, {2, "A社"}}},
        {"given name after one blank", "0/100/", {"山田", "太郎"}, {{0, "山田 太郎"}}},
        {"given name column without a family name column is not used", "-1/100/", {"山田", "太郎"}, {}},
        {"cut at the last whole character within 40 bytes", "0/", {name40 + "漢字"}, {{0, name40 + ""}}},
        {"one-line field ends at a line break", "0/7/", {"山田\r\n太郎", "東京都\n千代田区"},
         {{0, "山田"}, {7, "東京都\n千代田区"}}},
        {"check fields", "21/24/25/26/", {"○", "No", "", "1"}, {{21, "1"}, {24, "0"}, {25, "0"}, {26, "1"}}},
        {"the update date is never written", "20/0/", {"2020.01.01", "x"}, {{0, "x"}}},
        {"a column beyond the record is empty", "0/-1/-1/-1/-1/2/", {"x"}, {{0, "x"}, {2, ""}}},
        {"an item given two columns takes the first", "-1/0/0/", {"skip", "first", "second"}, {{0, "first"}}},
        {"ASCII cut at the field's room", "0/", {std::string(41, 'a')}, {{0, std::string(40, 'a')}}},
        // 41 bytes of UTF-8, 40 in code page 932: it fits whole; a cut as ASCII would split the kanji.
        {"a kanji after the first eight bytes is measured in code page 932", "0/", {std::string(38, 'a') + "漢"},
         {{0, std::string(38, 'a') + "漢"}}},
    };
    for (const Case& c : cases) {
        Fields got;
        EXPECT_TRUE(NinImportRecordFields(c.record, NinImportOrderRead(c.order), table, got)) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
    // A character without a code-page-932 form, or bytes that are no UTF-8, refuse the record,
    // whether the value fits its field or has to be cut.
    for (const std::string& bad : {std::string("😀"), std::string("a\xFF"), std::string(45, 'a') + "\xFF", "漢" + std::string(40, 'a') + "😀"}) {
        // In the last two values the bad part lies beyond byte 40, so a check made only after the
        // cut would miss it.
        Fields got;
        EXPECT_FALSE(NinImportRecordFields({bad}, NinImportOrderRead("0/"), table, got)) << bad;
    }
}

} // namespace
