/*
 * Pins down the table of card fields that KoumokuTableInit fills: labels, database columns, sizes,
 * flags and special positions. A field has two numbers, its place in the table and its id, and the
 * tests check the conversion both ways as well as lists built from ids. The expected rows are
 * written out in full, so a change to the table has to be made here too.
 */
#include "card/frame/koumoku.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// index is the place in the table and id the separate field number. They agree up to 14 and then
// part: index 15 has id 20, while id 15 belongs to index 17.
struct FieldRow {
    int index;
    int id;
    const char* label;
    const char* column;
    uint16_t flags;
    int maxLen;
    int dbSize;
};

// What the field panel, the database layout and the settings lists rely on.
constexpr FieldRow kFields[] = {
    {0, 0, "名前", "名前", 0x00, 40, 64},        {1, 1, "読み", "名前ﾖﾐ", 0x00, 40, 64},
    {2, 2, "会社", "会社", 0x00, 120, 128},      {3, 3, "部署", "部署", 0x00, 120, 128},
    {4, 4, "役職", "役職", 0x00, 120, 128},      {5, 5, "〒", "〒", 0x14, 40, 64},
    {6, 6, "〒2", "〒2", 0x18, 40, 64},          {7, 7, "住所", "住所", 0x04, 120, 128},
    {8, 8, "住所2", "住所2", 0x08, 120, 128},    {9, 9, "TEL", "TEL", 0x20, 40, 64},
    {10, 10, "TEL2", "TEL2", 0x20, 40, 64},      {11, 11, "TEL3", "TEL3", 0x20, 40, 64},
    {12, 12, "FAX", "FAX", 0x00, 40, 64},        {13, 13, "FAX2", "FAX2", 0x00, 40, 64},
    {14, 14, "FAX3", "FAX3", 0x00, 40, 64},      {15, 20, "電子ﾒｰﾙ", "E-MAIL", 0x00, 120, 128},
    {16, 21, "電子ﾒｰﾙ2", "E-MAIL2", 0x00, 120, 128}, {17, 15, "メモ", "ﾒﾓ", 0x00, 120, 128},
    {18, 16, "メモ2", "ﾒﾓ2", 0x00, 120, 128},    {19, 17, "登録日", "登録日", 0x01, 10, 64},
    {20, 18, "更新日", "更新日", 0x03, 10, 64},  {21, 22, "確認", "確認", 0x41, 5, 1},
    {22, 23, "日付1", "日付1", 0x01, 10, 64},    {23, 24, "日付2", "日付2", 0x01, 10, 64},
    {24, 25, "年賀", "ﾁｪｯｸ1", 0x41, 5, 1},       {25, 26, "暑中", "ﾁｪｯｸ2", 0x41, 5, 1},
    {26, 27, "歳暮", "ﾁｪｯｸ3", 0x41, 5, 1},       {27, 28, "中元", "ﾁｪｯｸ4", 0x41, 5, 1},
    {28, 29, "ﾁｪｯｸ1", "ﾁｪｯｸ5", 0x41, 5, 1},      {29, 30, "ﾁｪｯｸ2", "ﾁｪｯｸ6", 0x41, 5, 1},
};

TEST(KoumokuTable, FieldsAsBuilt)
{
    KoumokuTable t;
    KoumokuTableInit(t);
    EXPECT_EQ(t.Count, 30);
    EXPECT_EQ(t.FullRecogCount, 17);
    EXPECT_EQ(t.RecogCount, 19);
    EXPECT_EQ(t.RegDateIndex, 19);
    EXPECT_EQ(t.UpdDateIndex, 20);
    EXPECT_EQ(t.ZipIndex, 5);
    EXPECT_EQ(t.ConfIndex, 21);
    for (const FieldRow& r : kFields) {
        SCOPED_TRACE(r.index);
        const KoumokuItem& it = t.item(r.index);
        EXPECT_EQ(it.Label, r.label);
        EXPECT_EQ(it.DbName, r.column);
        EXPECT_EQ(it.Flags, r.flags);
        EXPECT_EQ(it.MaxLen, r.maxLen);
        EXPECT_EQ(it.DbSize, r.dbSize);
        // Both directions are checked for each row, so two fields can't share an id unnoticed.
        EXPECT_EQ(koumokuIndexToId(r.index), r.id);
        EXPECT_EQ(koumokuIdToIndex(r.id), r.index);
        // Only the leading recognition fields carry a recognition item; item 18 fills nothing.
        EXPECT_EQ(it.RecogNo != 0, r.index < t.RecogCount);
        EXPECT_NE(it.RecogNo, 18);
    }
}

TEST(KoumokuTable, UnusedSlotsAndBounds)
{
    KoumokuTable t;
    KoumokuTableInit(t);
    // The table has 36 slots and 30 fields. Slots 30 to 35 can be read and are empty, while 36 and
    // -1 throw.
    for (int i = 30; i < 36; ++i)
        EXPECT_TRUE(t.item(i).Label.empty()) << i;
    EXPECT_THROW(t.item(36), std::out_of_range);
    EXPECT_THROW(t.item(-1), std::out_of_range);
}

TEST(KoumokuTable, OutlookColumns)
{
    KoumokuTable t;
    KoumokuTableInit(t);
    EXPECT_EQ(t.OutlookMap[0].ColCount, 2);
    // Column names are joined by tabs, and ColCount must agree with them: two names here, three
    // for the address in entry 7.
    EXPECT_EQ(t.OutlookMap[0].ColNames, "姓\t名");
    EXPECT_EQ(t.OutlookMap[7].ColCount, 3);
    EXPECT_EQ(t.OutlookMap[7].ColNames, "都道府県 (会社)\t市町村 (会社)\t番地 (会社)");
    for (int i = 19; i < 30; ++i)
        EXPECT_EQ(t.OutlookMap[std::size_t(i)].ColCount, 0) << i;
}

TEST(KoumokuTable, IdsAndLists)
{
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::vector<int> indexes;
    } cases[] = {
        {"id 20 is the mail field", {20}, {15}},
        {"id 19 names no field", {17, 18, 19, 20}, {19, 20, 15}},
        {"ids above 30 and negative ones are skipped", {31, -1, 0}, {0}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KoumokuList list;
        // Ids that name no field are skipped without failing the call, and the order given is
        // kept: 17, 18, 19, 20 become the indexes 19, 20, 15.
        ASSERT_TRUE(koumokuListFromIds(c.ids, list));
        // Item is read up to Count, since the entries after that are not part of the list.
        std::vector<int> got(list.Item.begin(), list.Item.begin() + list.Count);
        EXPECT_EQ(got, c.indexes);
    }
    EXPECT_EQ(koumokuIndexToId(17), 15);
    KoumokuList tooMany;
    // 37 ids are one more than the table has slots, and the call returns false. The repeated id 1
    // is not merged into a single entry.
    EXPECT_FALSE(koumokuListFromIds(std::vector<int>(37, 1), tooMany));
}

} // namespace
