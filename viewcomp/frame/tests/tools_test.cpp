// The rules of the annotation tools and the stamps: property access with its refusals, the starting values of
// the selection's dialogs, the arrow command states, the line width dialog's values, the stamp record and list,
// the stamps' registry storage and the shortened paths.
#include "viewcomp/frame/tests/fakeview.h"
#include "viewcomp/frame/tools.h"

#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tools_test {
namespace {

namespace fs = std::filesystem;
using namespace ostcimgi;

TEST(ToolPropertiesTest, ReadsKeepThePresetWhenRefused)
{
    FakeView view;
    view.set(PROP_TOOL, int32_t(8));
    // The preset 1000 differs from the stored 8, so the read must really overwrite it. On a
    // refusal the same variable would keep 1000, which lets callers put their default in first and
    // ignore a failed read.
    int32_t tool = 1000;
    EXPECT_TRUE(readProperty(&view, PROP_TOOL, tool));
    EXPECT_EQ(tool, 8);

    struct Case {
        const char* name;
        int32_t id;
        int32_t size;
        bool viewRefuses;
    } cases[] = {
        {"id 0 is outside the table", 0, 4, false},
        {"id 44 is outside the table", 44, 4, false},
        {"a short buffer for a font", PROP_NOTE_FONT, 4, false},
        {"a long buffer for a colour", PROP_LINE_COLOR, 8, false},
        {"the view refuses", PROP_TOOL, 4, true},
    };
    for (const Case& c : cases) {
        FakeView v;
        // The value is set even for ids outside the table, so a refusal has to come from the id,
        // the size or the view's refusal and not from an empty view.
        v.set(c.id, int32_t(5));
        if (c.viewRefuses)
            v.refused.insert(c.id);
        uint8_t buffer[64];
        // The buffer is larger than the biggest size tried here, 8 bytes. Its 0xAB pattern matches
        // no byte of the stored 5, so a partial or mistaken copy shows in the first byte.
        std::memset(buffer, 0xAB, sizeof buffer);
        EXPECT_FALSE(readProperty(&v, c.id, buffer, c.size)) << c.name;
        EXPECT_EQ(buffer[0], 0xAB) << c.name << ": the preset stays";
        // Writing follows the same rules as reading: a wrong id, a wrong size or a refusing view
        // gives false, and the view records no write.
        EXPECT_FALSE(writeProperty(&v, c.id, buffer, c.size)) << c.name;
        EXPECT_TRUE(v.writes.empty()) << c.name;
    }
    EXPECT_FALSE(readProperty(nullptr, PROP_TOOL, tool));

    // The sizes the page view's table gives.
    const std::pair<int32_t, int32_t> sizes[] = {{PROP_SHOW_MARKS, 4},
                                                 {PROP_CUSTOM_COLORS, 64},
                                                 {PROP_NOTE_FONT, 60},
                                                 {PROP_FILE_TEXT_FONT, 60},
                                                 {PROP_STAMPS, 11008},
                                                 {PROP_STAMP_INDEX, 4},
                                                 {PROP_SEL_INDEXES, 512},
                                                 {PROP_SEL_MARKS, 128 * int32_t(sizeof(void*))},
                                                 {PROP_ARROW, 4},
                                                 {PROP_EDIT_FONT, 60},
                                                 {44, 0},
                                                 {-1, 0}};
    // An exact size match is required, so these numbers are part of the contract with the view. A
    // font is a 60-byte LOGFONTA, the stamps are 32 records of 344 bytes (11008), and the selected
    // indexes are 128 values of 4 bytes (512). The selected marks are 128 pointers, so that size
    // follows the pointer width of the build. An id outside the table has size 0.
    for (auto [id, size] : sizes)
        EXPECT_EQ(propertySize(id), size) << "property " << id;
}

TEST(ToolPropertiesTest, CommandTablesNameTheirValues)
{
    const std::pair<UINT, int32_t> tools[] = {{32990, 1000}, {32995, 1},  {32992, 2},    {32994, 4},
                                              {32993, 8},    {32991, 16}, {32905, 18},   {32906, 19},
                                              {32907, 23},   {32908, 24}, {33005, 1010}, {32985, 0}};
    for (auto [id, tool] : tools)
        EXPECT_EQ(toolOfCommand(id), tool) << id;
    // Eleven pairs above have a tool, which matches the size of the table. The last one, 32985,
    // gives 0, the answer for a command without a tool.
    EXPECT_EQ(toolCommands().size(), 11u);
    EXPECT_STREQ(toolCommands()[4].name, "直線");
}

TEST(ToolPropertiesTest, ChosenFontsAreSettled)
{
    // Face and height are settled independently: an empty face becomes System and a zero height
    // becomes -19. A height that is not zero stays as it is, whatever its sign, so 12 is not
    // turned into -12.
    struct Case {
        const char* face;
        LONG height;
        const char* wantFace;
        LONG wantHeight;
    } cases[] = {
        {"", 0, "System", -19}, {"", -24, "System", -24}, {"Gothic", 0, "Gothic", -19}, {"Gothic", 12, "Gothic", 12}};
    for (const Case& c : cases) {
        LOGFONTA f{};
        std::strcpy(f.lfFaceName, c.face);
        f.lfHeight = c.height;
        settleChosenFont(f);
        EXPECT_STREQ(f.lfFaceName, c.wantFace);
        EXPECT_EQ(f.lfHeight, c.wantHeight);
    }
}

// The dialogs of the selection start from the first selected mark (in selection order) of a kind that has the
// value.
TEST(ToolSelectionTest, DialogsStartFromTheFirstFittingMark)
{
    // The pool owns the marks and the lists below hold plain pointers into it, so it must outlive
    // the views and selections of this test.
    std::vector<std::unique_ptr<ANNOT_MARK>> pool;
    ANNOT_MARK* line = mark(pool, MARK_LINE, 0x0000FF, 6);
    ANNOT_MARK* note = mark(pool, MARK_NOTE, 0x00FFFF);
    ANNOT_MARK* text = mark(pool, MARK_TEXT, 0x123456);
    ANNOT_MARK* image = mark(pool, MARK_IMAGE);
    ANNOT_MARK* rect = mark(pool, MARK_RECT, 0xFF0000, 9);
    text->font.lfHeight = -30;
    note->font.lfHeight = -12;

    // The selected numbers are indexes into the list, and their order decides. Colour, font and
    // width are looked up separately, so they can come from different marks: for {line, note}
    // selected as {1, 0} the note gives colour 0x00FFFF and height -12, while the width 6 comes
    // from the line. A text mark gives a font but no colour here, which is why "image then text"
    // expects 0 and not 0x123456.
    struct Case {
        const char* name;
        std::vector<ANNOT_MARK*> list;
        std::vector<int32_t> selected;
        COLORREF color;
        LONG fontHeight; // 0: the defaults stay
        int32_t width;
    } cases[] = {
        {"note before line", {line, note}, {1, 0}, 0x00FFFF, -12, 6},
        {"line before note", {line, note}, {0, 1}, 0x0000FF, -12, 6},
        {"image then text", {image, text}, {0, 1}, 0, -30, 0},
        {"image then rectangle", {image, rect}, {0, 1}, 0xFF0000, 0, 9},
        {"an index outside the list ends the walk", {rect}, {200, 0}, 0, 0, 0},
        {"a missing mark ends the walk", {nullptr, rect}, {0, 1}, 0, 0, 0},
        {"nothing selected", {line}, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FakeView view;
        view.select(c.list, c.selected);
        const MarkSelection s = readSelection(&view);
        // The size counts the selected indexes, including those that lead to no mark. With {200,
        // 0} it is 2, although the walk stops at 200 and never reaches the rectangle.
        EXPECT_EQ(s.size(), int32_t(c.selected.size())) << c.name;
        EXPECT_EQ(selectionColor(s), c.color) << c.name;
        // The font starts zeroed, so one expected height serves both checks: 0 means that the call
        // returns false and leaves the font alone.
        LOGFONTA font{};
        COLORREF color = 7;
        EXPECT_EQ(selectionFont(s, font, color), c.fontHeight != 0) << c.name;
        EXPECT_EQ(font.lfHeight, c.fontHeight) << c.name;
        EXPECT_EQ(selectionWidth(s), c.width) << c.name;
    }

    // A selection the view will not give is empty.
    FakeView refusing;
    refusing.select({line}, {0});
    // The indexes can still be read, but without the marks they are useless, so one refused
    // property empties the whole selection.
    refusing.refused.insert(PROP_SEL_MARKS);
    EXPECT_EQ(readSelection(&refusing).size(), 0);
}

TEST(ToolSelectionTest, ArrowCommandStates)
{
    std::vector<std::unique_ptr<ANNOT_MARK>> pool;
    ANNOT_MARK* noArrow = mark(pool, MARK_LINE, 0, 2, 0);
    ANNOT_MARK* endArrow = mark(pool, MARK_FREEHAND, 0, 2, 2);
    ANNOT_MARK* endArrow2 = mark(pool, MARK_LINE, 0, 2, 2);
    ANNOT_MARK* note = mark(pool, MARK_NOTE);

    // The state is worked out for one style at a time. Without a selection the style is compared
    // with the arrow for new lines, passed as 3 below. With a selection, marks that are not lines
    // are skipped, freehand marks count as lines, and the check needs all lines reached to have
    // the style. If no line is found the command is disabled, even for style 0.
    struct Case {
        const char* name;
        std::vector<ANNOT_MARK*> list;
        int32_t style;
        bool enabled, checked;
    } cases[] = {
        {"no selection: the new lines' arrow", {}, 3, true, true},
        {"no selection, another style", {}, 1, true, false},
        {"one line with the style", {endArrow}, 2, true, true},
        {"one line with another", {noArrow}, 2, true, false},
        {"one note", {note}, 0, false, false},
        {"several, every line with the style", {note, endArrow, endArrow2}, 2, true, true},
        {"several, one line differs", {endArrow, noArrow}, 2, true, false},
        {"several without a line", {note, note}, 0, false, false},
        {"a missing mark ends the evaluation", {endArrow, nullptr, noArrow}, 2, true, true},
    };
    for (const Case& c : cases) {
        FakeView view;
        std::vector<int32_t> order;
        // Selects the whole list in its own order, so position i in a case is also the i-th mark
        // evaluated. In the last case the walk ends at the null, before noArrow could clear the
        // check.
        for (size_t i = 0; i < c.list.size(); ++i)
            order.push_back(int32_t(i));
        view.select(c.list, order);
        const CommandState state = arrowCommandState(c.style, readSelection(&view), 3);
        EXPECT_EQ(state.enabled, c.enabled) << c.name;
        EXPECT_EQ(state.checked, c.checked) << c.name;
    }
}

TEST(ToolSelectionTest, LineWidthDialogValues)
{
    // The shown width is held to 1 to 999, so 0 and -4 become 1 and 1200 becomes 999.
    const std::pair<int32_t, int32_t> shown[] = {{0, 1}, {-4, 1}, {1, 1}, {14, 14}, {999, 999}, {1200, 999}};
    for (auto [given, want] : shown)
        EXPECT_EQ(shownLineWidth(given), want) << given;
    // The preview pen has a tighter upper limit than the value itself: a width of 999 is valid but
    // is drawn with a pen of 14, so that the line fits the small preview.
    const std::pair<int32_t, int> pens[] = {{1, 1}, {14, 14}, {15, 14}, {999, 14}, {0, 1}};
    for (auto [width, pen] : pens) {
        // The line runs between margins of 9 at half the height: in an area of 120 by 31 it goes
        // from 9 to 120 - 9 = 111, at 31 / 2 = 15.
        const PreviewLine l = previewLine(width, 120, 31);
        EXPECT_EQ(l.pen, pen) << width;
        EXPECT_EQ(l.x1, 9);
        EXPECT_EQ(l.x2, 111);
        EXPECT_EQ(l.y, 15);
    }
    EXPECT_EQ(selectionWidthProperty(MARK_LINE), PROP_SEL_LINE_WIDTH);
    EXPECT_EQ(selectionWidthProperty(MARK_FREEHAND), PROP_SEL_FREEHAND_WIDTH);
    EXPECT_EQ(selectionWidthProperty(MARK_RECT), PROP_SEL_RECT_WIDTH);
    // A filled rectangle has no width to set. The answer 0 is an id outside the property table, so
    // it can't be mistaken for a real property.
    EXPECT_EQ(selectionWidthProperty(MARK_FILLED_RECT), 0);
}

// ---- stamps -----------------------------------------------------------------------------------------

TEST(StampRecordTest, NewRecordsAndTheirTexts)
{
    const STAMP_INFO text = newTextStamp();
    EXPECT_EQ(text.kind, 8);
    EXPECT_EQ(text.font.lfHeight, 20);
    EXPECT_EQ(text.font.lfWeight, 400);
    EXPECT_EQ(text.font.lfCharSet, 128);
    EXPECT_STREQ(text.font.lfFaceName, "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e");
    EXPECT_EQ(text.color, 0u);
    const STAMP_INFO image = newImageStamp();
    EXPECT_EQ(image.kind, 5);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&image);
    // The check starts behind the 4-byte kind and covers any padding too. Records are stored and
    // compared byte for byte, so stray bytes would make equal stamps differ.
    EXPECT_TRUE(std::all_of(bytes + 4, bytes + sizeof image, [](uint8_t b) { return b == 0; }));

    // Names hold 15 CP932 bytes: a double-byte character that would straddle the limit is left out.
    struct Case {
        const char* text;
        bool ok;
        const char* stored; // CP932 bytes
    } names[] = {
        {"承認", true, "\x8f\xb3\x94\x46"},
        {"ABCDEFGHIJKLMNOPQ", true, "ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMN済", true, "ABCDEFGHIJKLMN"},
        {"\xF0\x9F\x98\x80", false, "keep"}, // no CP932 form: the field stays
    };
    for (const Case& c : names) {
        STAMP_INFO s = newTextStamp();
        std::strcpy(s.name, "keep");
        EXPECT_EQ(setStampName(s, c.text), c.ok) << c.text;
        EXPECT_STREQ(s.name, c.stored) << c.text;
    }
    STAMP_INFO s = newTextStamp();
    // The content field holds 259 bytes and a terminator, so 300 characters are cut without an
    // error.
    ASSERT_TRUE(setStampContent(s, std::string(300, 'x')));
    EXPECT_EQ(std::strlen(s.content), 259u);
    // The content goes in as UTF-8, is held as CP932 and comes back as UTF-8. The %x must survive
    // as plain text.
    ASSERT_TRUE(setStampContent(s, "日付 %x"));
    EXPECT_EQ(stampContent(s), "日付 %x");
}

// Builds a stamp through the real conversion, so its name holds CP932 bytes. The result of
// setStampName is ignored, so callers should pass names that fit in 15 bytes and can be converted.
STAMP_INFO named(const char* name, int32_t kind = kStampText)
{
    STAMP_INFO s = kind == kStampText ? newTextStamp() : newImageStamp();
    setStampName(s, name);
    return s;
}

// Returns the names as stored, in CP932. Comparing them with literals in this UTF-8 source works
// for ASCII names only.
std::vector<std::string> names(const StampList& list)
{
    std::vector<std::string> out;
    for (const STAMP_INFO& s : list.stamps())
        out.push_back(s.name);
    return out;
}

TEST(StampListTest, InsertDeleteAndTheLimit)
{
    StampList list;
    EXPECT_EQ(list.selected(), -1);
    EXPECT_FALSE(list.remove()) << "nothing selected";
    // A new stamp goes behind the selected one and becomes the selection itself, so repeated
    // inserts from the empty list (-1) give 0, 1, 2 and so on.
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(list.insert(named(("s" + std::to_string(i)).c_str())), i) << "appended after the selection";
    EXPECT_TRUE(list.canCreate());
    EXPECT_EQ(list.insert(named("s31")), 31);
    EXPECT_FALSE(list.canCreate()) << "the 32nd stamp disables creating";
    EXPECT_EQ(list.insert(named("s32")), -1);
    list.select(5);
    EXPECT_TRUE(list.remove());
    EXPECT_TRUE(list.canCreate());
    EXPECT_EQ(list.selected(), 5);
    EXPECT_EQ(std::string(list.stamps()[5].name), "s6") << "the next stamp takes the place";

    // With the first of three selected a new stamp goes second.
    StampList three;
    for (const char* n : {"a", "b", "c"})
        three.insert(named(n));
    three.select(0);
    EXPECT_EQ(three.insert(named("new")), 1);
    EXPECT_EQ(names(three), (std::vector<std::string>{"a", "new", "b", "c"}));
    // Deleting the last selects the one before it; deleting every stamp leaves no selection.
    three.select(3);
    EXPECT_TRUE(three.remove());
    EXPECT_EQ(three.selected(), 2);
    // Ends because a removal keeps some stamp selected while any are left, and remove returns
    // false once the selection is -1.
    while (three.remove()) {
    }
    EXPECT_EQ(three.count(), 0);
    EXPECT_EQ(three.selected(), -1);

    // The table the page view takes: 32 records, the rest zero; no selection gives index 0.
    std::vector<STAMP_INFO> table(32, named("stale"));
    int32_t count = -1, index = -1;
    three.insert(named("only"));
    three.select(-1);
    three.copyTo(table.data(), &count, &index);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(table[1].kind, 0);
    EXPECT_STREQ(table[1].name, "");

    // Opening on a stored table: the stored index, or the first stamp when it names none.
    EXPECT_EQ(StampList(table.data(), 1, 0).selected(), 0);
    // Index 9 names nothing in a list of one, so the first stamp is selected. With no stamps at
    // all there is nothing to fall back on, and the selection is -1.
    EXPECT_EQ(StampList(table.data(), 1, 9).selected(), 0);
    EXPECT_EQ(StampList(table.data(), 0, 0).selected(), -1);
    EXPECT_EQ(StampList(table.data(), 99, 0).count(), 32) << "a count beyond the table is cut";
}

TEST(StampListTest, NamesAreUniqueExceptTheEditedStamp)
{
    StampList list;
    list.insert(named("承認"));
    list.insert(named("Paid"));
    // The second argument is the index to leave out of the comparison, with -1 for none. The names
    // are compared as stored bytes, so the name asked about must be converted first, which named()
    // does.
    EXPECT_TRUE(list.nameTaken(named("Paid").name, -1));
    EXPECT_FALSE(list.nameTaken(named("Paid").name, 1)) << "editing a stamp without changing its name";
    EXPECT_TRUE(list.nameTaken(named("承認").name, 1));
    EXPECT_FALSE(list.nameTaken(named("paid").name, -1)) << "exact comparison";
}

TEST(StampListTest, CompactPathTable)
{
    // Whole folders are dropped from the front until the rest fits. In the first case "C:\..." and
    // the part from \Company on make 6 + 33 = 39 characters, within 40; keeping \StampFiles as
    // well would need 50. The file name is never cut, so a result can exceed the limit: the fourth
    // has 33 characters for a limit of 20. A path of exactly the limit stays whole, as the
    // Japanese one does with 12 characters in 18 bytes.
    struct Case {
        const char* name;
        const char* path;
        int limit;
        const char* shown;
    } cases[] = {
        {"drive C, seven folders, 60 characters",
         "C:\\Docs0\\Kelvara\\StampFiles\\Company\\Seals\\Red\\Round\\seal.bmp", 40,
         "C:\\...\\Company\\Seals\\Red\\Round\\seal.bmp"},
        {"short enough", "C:\\a\\b.bmp", 10, "C:\\a\\b.bmp"},
        {"one separator", "C:\\a-very-long-file-name-for-a-stamp.bmp", 10, "C:\\a-very-long-file-name-for-a-stamp.bmp"},
        {"only the file name fits", "C:\\dir\\sub\\stamp-with-a-long-name.bmp", 20,
         "C:\\...\\stamp-with-a-long-name.bmp"},
        {"a leading separator has no beginning", "\\\\srv\\share\\dir1\\dir2\\file.bmp", 20, "...\\dir2\\file.bmp"},
        {"native separators", "/home/user/stamps/company/red/seal.bmp", 25, ".../company/red/seal.bmp"},
        {"characters, not bytes", "C:\\あ\\い\\う.bmp", 12, "C:\\あ\\い\\う.bmp"},
        {"limit 260", "C:\\a\\b.bmp", 260, "C:\\a\\b.bmp"},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_TRUE(CompactPath(c.path, &out, c.limit)) << c.name;
        EXPECT_EQ(out, c.shown) << c.name;
    }
    std::string out = "unchanged";
    // The limits 0 and 261 lie just outside the accepted range, whose upper end 260 is in the
    // table above. A refused call must leave the output untouched.
    EXPECT_FALSE(CompactPath("C:\\a\\b\\c.bmp", &out, 0));
    EXPECT_FALSE(CompactPath("C:\\a\\b\\c.bmp", &out, 261));
    EXPECT_FALSE(CompactPath("C:\\a\\b\\c.bmp", nullptr, 40));
    EXPECT_EQ(out, "unchanged");
}

// Gives each test a new directory as its KELVARA_HOME, so stamps saved by one test are not found
// by the next.
class StampStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-stamps-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        // mkdtemp replaces the XXXXXX inside templ, so the path can be taken only after the call.
        m_home = templ;
        setenv("KELVARA_HOME", m_home.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_home); }
    static bool stored(int slot)
    {
        return bool(
            kv::registry::readValue(kv::registry::Hive::CurrentUser, stampKey(), "Stamp" + std::to_string(slot)));
    }
    fs::path m_home;
};

TEST_F(StampStoreTest, SavedTablesReadBackWithoutUnusedSlots)
{
    std::vector<STAMP_INFO> table(32);
    for (int i = 0; i < 5; ++i)
        table[size_t(i)] = named(("s" + std::to_string(i)).c_str(), i % 2 ? kStampImage : kStampText);
    // Five stamps are saved first so that the shorter save has leftovers to delete. Without that
    // deletion Stamp3 and Stamp4 would return on the next load.
    ASSERT_EQ(SaveStampTable(table.data(), 5, 4), 0);
    // Saving 3 stamps: slots 0 to 2 hold records, the slots of the two stamps before are gone.
    ASSERT_EQ(SaveStampTable(table.data(), 3, 2), 0);
    for (int slot = 0; slot < 32; ++slot)
        EXPECT_EQ(stored(slot), slot < 3) << slot;
    auto raw = kv::registry::readValue(kv::registry::Hive::CurrentUser, stampKey(), "Stamp1");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, kv::registry::Type::Binary);
    ASSERT_EQ(raw->data.size(), 344u);
    EXPECT_EQ(std::memcmp(raw->data.data(), &table[1], 344), 0) << "the record byte for byte";
    EXPECT_EQ(*kv::registry::readDword(kv::registry::Hive::CurrentUser, stampKey(), "StampSelIndex"), 2u);

    std::vector<STAMP_INFO> back(32, named("stale"));
    int32_t index = -1;
    ASSERT_EQ(LoadStampTable(back.data(), &index), 3);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(std::memcmp(back.data(), table.data(), 3 * sizeof(STAMP_INFO)), 0);
    EXPECT_EQ(back[3].kind, 0) << "the rest of the table is cleared";

    // A malformed slot ends the table there; an index past the end names the first stamp.
    const uint8_t shortRecord[10] = {8};
    ASSERT_TRUE(kv::registry::writeValue(kv::registry::Hive::CurrentUser, stampKey(), "Stamp1",
                                         kv::registry::Type::Binary, shortRecord));
    EXPECT_EQ(LoadStampTable(back.data(), &index), 1);
    EXPECT_EQ(index, 0);
    // This record has the right size, but its texts fill their fields without a terminator. It is
    // accepted and its texts are cut to 15 and 259 bytes; with slot 1 valid again, Stamp2 is
    // reached and the count returns to 3.
    STAMP_INFO unterminated = named("x");
    unterminated.kind = kStampText;
    std::memset(unterminated.name, 'n', sizeof unterminated.name);
    std::memset(unterminated.content, 'c', sizeof unterminated.content);
    ASSERT_TRUE(kv::registry::writeValue(kv::registry::Hive::CurrentUser, stampKey(), "Stamp1",
                                         kv::registry::Type::Binary,
                                         {reinterpret_cast<const uint8_t*>(&unterminated), sizeof unterminated}));
    EXPECT_EQ(LoadStampTable(back.data(), &index), 3);
    EXPECT_EQ(std::strlen(back[1].name), 15u) << "every text ends inside its field";
    EXPECT_EQ(std::strlen(back[1].content), 259u);
}

TEST_F(StampStoreTest, ANewPageViewGetsTheStoredStamps)
{
    FakeView empty;
    loadStoredStamps(&empty);
    EXPECT_TRUE(empty.writes.empty()) << "nothing stored: the view's own empty table stays";

    // The unused records are zero, so the last check can compare all 32 records and also prove
    // that the view gets a cleared remainder.
    std::vector<STAMP_INFO> table(32);
    table[0] = named("first");
    table[1] = named("second", kStampImage);
    SaveStampTable(table.data(), 2, 1);
    FakeView view;
    loadStoredStamps(&view);
    EXPECT_EQ(view.get<int32_t>(PROP_STAMP_COUNT), 2);
    EXPECT_EQ(view.get<int32_t>(PROP_STAMP_INDEX), 1);
    // The size has to be asserted first, because the comparison below reads 11008 bytes from the
    // view's buffer.
    ASSERT_EQ(view.values[PROP_STAMPS].size(), 11008u);
    EXPECT_EQ(std::memcmp(view.values[PROP_STAMPS].data(), table.data(), 11008), 0);
}

} // namespace
} // namespace tools_test
