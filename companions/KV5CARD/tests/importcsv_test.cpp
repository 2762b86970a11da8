// The import control's CSV reading and column assignment: quoting, line ends, code pages and
// damaged input; items taking one column each.
#include "companions/KV5CARD/importcsv.h"

#include <gtest/gtest.h>

namespace {

using kv5card::CsvRecord;
using kv5card::ImportModel;
using Records = std::vector<CsvRecord>;

TEST(ImportCsv, RecordsFieldsQuotesAndCodePages)
{
    // An optional separates refused bytes (nullopt) from empty input, which is a valid file with
    // no records.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Records> want;
    } cases[] = {
        {"plain, CR LF", "a,b\r\nc,d\r\n", Records{{"a", "b"}, {"c", "d"}}},
        {"LF and CR line ends, no final break", "a\nb\rc", Records{{"a"}, {"b"}, {"c"}}},
        {"empty fields", ",x,\r\n", Records{{"", "x", ""}}},
        {"empty line is a record of one empty field", "a\r\n\r\nb", Records{{"a"}, {""}, {"b"}}},
        {"quoted comma, doubled quote", "\"a,b\",\"say \"\"hi\"\"\"\r\n", Records{{"a,b", "say \"hi\""}}},
        {"line break inside quotes", "\"東京都\r\n港区\",x\r\n", Records{{"東京都\r\n港区", "x"}}},
        {"unterminated quote runs to the end", "a,\"open\r\nrest", Records{{"a", "open\r\nrest"}}},
        {"UTF-8 byte-order mark dropped", "\xEF\xBB\xBF名前,読み\r\n", Records{{"名前", "読み"}}},
        {"code page 932", std::string("\x96\xBC\x91\x4F,\xB6\xC5\r\n"), Records{{"名前", "ｶﾅ"}}},
        {"neither UTF-8 nor code page 932", std::string("a,\x81\r\n"), std::nullopt},
        {"nothing", "", Records{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kv5card::parseCsv(c.bytes), c.want);
    }
}

TEST(ImportCsv, ModelAssignsOneColumnPerItemAndReadsRecords)
{
    // The steps build on each other: the later checks rely on the slots and records left by the
    // earlier ones.
    ImportModel m;
    m.addItem("名前", 0);
    m.addItem("名前(名)", 100);
    m.addItem("確認", 21);
    // Marking acts on the item added last, so it has to follow the third addItem directly.
    m.markLastCheck();
    ASSERT_EQ(m.items().size(), 3u);
    EXPECT_TRUE(m.items()[2].check);
    EXPECT_FALSE(m.items()[0].check);

    m.setSlotItem(0, 0);
    m.setSlotItem(1, 100);
    EXPECT_EQ(m.itemColumn(0), 0);
    EXPECT_EQ(m.itemColumn(100), 1);
    // An item moved to another column leaves the first; an unknown id counts as none.
    m.setSlotItem(3, 0);
    // Slot 0 was emptied by assigning item 0 to slot 3.
    EXPECT_EQ(m.slotItem(0), -1);
    EXPECT_EQ(m.itemColumn(0), 3);
    m.setSlotItem(2, 55);
    EXPECT_EQ(m.slotItem(2), -1);
    // Unassigned slots store -1 themselves, so a plain search for -1 would return slot 0; the
    // answer must still be none.
    EXPECT_EQ(m.itemColumn(-1), -1);
    // Slots run from 0 to 63, which makes 64 the first index outside.
    EXPECT_EQ(m.slotItem(ImportModel::kColumnSlots), -1);

    ASSERT_TRUE(m.loadText("姓,名,x\r\n山田,太郎\r\n"));
    EXPECT_EQ(m.linesRead(), 2);
    // The header has three fields and the data record two; the widest record counts.
    EXPECT_EQ(m.columnCount(), 3);
    m.setCurrentRecord(1);
    EXPECT_EQ(m.columnText(0), "山田");
    EXPECT_EQ(m.columnText(2), "") << "beyond a short record";
    m.setCurrentRecord(9);
    // Index 9 lies past the two records, and the current record remains 1.
    EXPECT_EQ(m.currentRecord(), 1);
    // A lone 0x81 is a continuation byte in UTF-8 and a lead byte without its second half in code
    // page 932. The failed load must also drop the two records read before.
    EXPECT_FALSE(m.loadText(std::string("\x81")));
    EXPECT_EQ(m.linesRead(), 0);
    EXPECT_FALSE(m.load("/nonexistent/import.csv"));
    m.reset();
    EXPECT_TRUE(m.items().empty());
    // Item 100 was assigned to slot 1 above, so this shows that the reset clears slots as well as
    // items.
    EXPECT_EQ(m.itemColumn(100), -1);
}

} // namespace
