// The thumbnail view over a card list: grid and page arithmetic, the rebuild, scrolling, tile
// selection by mouse, rubber band and keys mirrored into the list, and a grab of the pane.
#include "card/views/explorer.h"
#include "card/views/mdllistview.h"
#include "card/views/mdlsamn.h"

#include "card/frame/fileio.h"
#include "card/frame/kankyou.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

using namespace kv::ui::forms;
using kv::ui::testing::Driver;

namespace fs = std::filesystem;

namespace {

// A 400 dpi black-and-white card image (1433 x 866) stored with G4 compression: the left half
// black, the right half paper.
void writeG4Card(const std::string& path)
{
    const int w = 1433, h = 866;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 400.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 400.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(size_t((w + 7) / 8), 0);
    for (int x = 0; x < w / 2; ++x)
        row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    for (int y = 0; y < h; ++y)
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    TIFFClose(t);
}

class Samn : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_form = std::make_unique<Form>("frmSamnTest");
        m_form->setClientSize(1000, 800);
        // 4 whole columns (880 pixels) and 3 whole rows with a fourth showing 100 pixels.
        c = BuildExplorerControls(*m_form, 880 + 16, 760 + 16);
        tiles = std::make_unique<SamnTiles>(*m_form);
        SamnLoaded = SamnShown = SamnFocus = SamnFocusCol = SamnFocusRow = 0;
    }
    void TearDown() override
    {
        SamnClear(*tiles);
        tiles.reset();
        m_form.reset();
    }
    ListView& list() { return *c.lvListView; }
    void items(int n)
    {
        list().clear();
        for (int i = 1; i <= n; ++i)
            list().add(0, {}, "c" + std::to_string(i))->tag = LvwCardTag(1000 + i, "");
    }
    int16_t build(int current)
    {
        LvwSelectItem(list(), current);
        return SamnViewSet(*tiles, list(), *c.picSamnView, *c.hsbSamn, *c.vsbSamn);
    }
    // First and last item shown, the focus tile and its cell.
    std::string page()
    {
        std::string out = std::to_string(tiles->at(1).userShort1) + "-" +
                          std::to_string(SamnShown ? tiles->at(SamnShown).userShort1 : 0) + " f" +
                          std::to_string(SamnFocus) + "@" + std::to_string(SamnFocusCol) + "," +
                          std::to_string(SamnFocusRow);
        return out;
    }
    std::string tilesSelected()
    {
        std::string out;
        for (int i = 1; i <= SamnShown; ++i)
            out += tiles->at(i).select() ? '1' : '0';
        return out;
    }
    std::string listSelected()
    {
        std::string out;
        for (int i = 1; i <= list().count(); ++i)
            if (list().item(i)->selected())
                out += std::to_string(i) + " ";
        return out;
    }
    int16_t key(int code, int shift = 0)
    {
        return SamnKeyDown(int16_t(code), int16_t(shift), *tiles, list(), *c.picSamnView, *c.hsbSamn, *c.vsbSamn);
    }
    Driver m_driver;
    std::unique_ptr<Form> m_form;
    ExplorerControls c;
    std::unique_ptr<SamnTiles> tiles;
};

TEST(SamnGrid, CellsOfAnArea)
{
    struct Case {
        int16_t w, h;
        int16_t cols, rows, fullCols, fullRows;
    };
    const Case cases[] = {
        {200, 200, 1, 1, 1, 1}, {660, 513, 3, 2, 3, 2}, {660, 515, 3, 3, 3, 2}, {219, 293, 1, 1, 1, 1},
        {440, 294, 2, 2, 2, 1}, {440, 100, 2, 1, 2, 1},
    };
    for (const Case& k : cases) {
        int16_t cols = 0, rows = 0;
        EXPECT_EQ(SamnGetGrid(k.w, k.h, cols, rows), k.cols * k.rows) << k.w << "x" << k.h;
        EXPECT_EQ(cols, k.cols);
        EXPECT_EQ(rows, k.rows) << k.w << "x" << k.h;
        EXPECT_EQ(SamnGetGridFull(k.w, k.h, cols, rows), k.fullCols * k.fullRows);
        EXPECT_EQ(rows, k.fullRows) << k.w << "x" << k.h;
    }
    struct Page {
        int16_t items, cols, fullRows, current;
        int16_t pages, rows, top, first;
    };
    const Page pages[] = {
        {30, 4, 3, 20, 3, 8, 3, 9}, {30, 4, 3, 5, 3, 8, 1, 1}, {0, 4, 3, 1, 0, 0, 1, 1}, {7, 4, 3, 7, 1, 2, 1, 1},
        {30, 0, 3, 20, 0, 0, 1, 1},
    };
    for (const Page& p : pages) {
        int16_t n = 0, rows = 0, top = 0;
        SamnPageCount(p.items, 12, p.cols, p.fullRows, n, rows);
        EXPECT_EQ(n, p.pages) << p.items << " " << p.current;
        EXPECT_EQ(rows, p.rows);
        EXPECT_EQ(SamnTopRow(p.items, p.cols, p.fullRows, p.current, top), p.first);
        EXPECT_EQ(top, p.top);
    }
}

TEST_F(Samn, RebuildShowsThePageOfTheCurrentItem)
{
    items(30);
    ASSERT_EQ(build(20), 0);
    EXPECT_EQ(SamnCols, 4);
    EXPECT_EQ(SamnRows, 4);
    EXPECT_EQ(SamnFullRows, 3);
    EXPECT_EQ(SamnLoaded, 16);
    EXPECT_EQ(page(), "9-24 f12@4,3");
    EXPECT_TRUE(tiles->at(12).focus());
    EXPECT_TRUE(c.vsbSamn->enabled());
    EXPECT_EQ(c.vsbSamn->min(), 0);
    EXPECT_EQ(c.vsbSamn->max(), 5);
    EXPECT_EQ(c.vsbSamn->value(), 2);
    EXPECT_FALSE(c.hsbSamn->enabled());
    // Tile placement: column 4, row 3.
    EXPECT_EQ(tiles->at(12).left(), 3 * 220 + 5);
    EXPECT_EQ(tiles->at(12).top(), 2 * 220 + 5);
    EXPECT_EQ(tiles->at(12).width(), 210);

    // The last page: the tiles after the last item are emptied and hidden.
    c.vsbSamn->setValue(5);
    EXPECT_EQ(page(), "21-30 f0@0,0");
    EXPECT_EQ(tiles->at(11).userShort1, 0);
    EXPECT_FALSE(tiles->at(11).visible());
    EXPECT_EQ(tiles->at(11).borderStyleEx(), 1);
    EXPECT_TRUE(tiles->at(10).visible());
    // A title for an item off the page changes nothing.
    EXPECT_EQ(SamnTitleSet(*tiles, SamnShown, 3, "x"), -1);
    EXPECT_EQ(SamnTitleSet(*tiles, SamnShown, 22, "new"), 0);
    EXPECT_EQ(tiles->at(2).title(), "new");

    // Everything fits: no scrolling; the page starts at item 1.
    items(12);
    ASSERT_EQ(build(7), 0);
    EXPECT_FALSE(c.vsbSamn->enabled());
    EXPECT_EQ(page(), "1-12 f7@3,2");
    // An empty folder: all tiles hidden, no focus.
    items(0);
    ASSERT_EQ(build(1), 0);
    EXPECT_EQ(SamnShown, 0);
    EXPECT_EQ(SamnFocus, 0);
    EXPECT_FALSE(tiles->at(1).visible());
    // Clearing twice: the second finds no tiles and only empties the template.
    EXPECT_EQ(SamnClear(*tiles), 0);
    EXPECT_EQ(SamnClear(*tiles), 0);
    EXPECT_EQ(tiles->find(1), nullptr);
    EXPECT_EQ(SamnLoaded, 0);
}

TEST_F(Samn, KeysMoveTheFocusScrollAndSelect)
{
    items(60);
    ASSERT_EQ(build(18), 0);
    ASSERT_EQ(page(), "9-24 f10@2,3");
    struct Case {
        int key, shift;
        const char* page;
        const char* listSel;
        int current;
    };
    const Case cases[] = {
        // Down in the last whole row scrolls one row; the target becomes the only selection.
        {40, 0, "13-28 f10@2,3", "22 ", 22},
        // PageDown from the last whole row: one screen down.
        {34, 0, "25-40 f10@2,3", "34 ", 34},
        // PageUp from row 3 only moves to row 1; the second scrolls a screen up.
        {33, 0, "25-40 f2@2,1", "26 ", 26},
        {33, 0, "13-28 f2@2,1", "14 ", 14},
        // Left stops at the first column and does not wrap.
        {37, 0, "13-28 f1@1,1", "13 ", 13},
        {37, 0, "13-28 f1@1,1", "13 ", 13},
        // Ctrl (or Shift) with an arrow moves only the focus; Ctrl+Space toggles; Space alone nothing.
        {39, 2, "13-28 f2@2,1", "13 ", 14},
        {32, 0, "13-28 f2@2,1", "13 ", 14},
        {32, 1, "13-28 f2@2,1", "13 14 ", 14},
        {46, 0, "13-28 f2@2,1", "13 14 ", 14},
        // Alt, and Shift with Ctrl, do nothing.
        {40, 4, "13-28 f2@2,1", "13 14 ", 14},
        {40, 3, "13-28 f2@2,1", "13 14 ", 14},
        // Right on the last column stays.
        {39, 0, "13-28 f3@3,1", "15 ", 15},
        {39, 0, "13-28 f4@4,1", "16 ", 16},
        {39, 0, "13-28 f4@4,1", "16 ", 16},
        // End: the last filled tile of the last page; Home: tile 1 of the first page.
        {35, 0, "49-60 f12@4,3", "60 ", 60},
        {36, 0, "1-16 f1@1,1", "1 ", 1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(key(k.key, k.shift), 0);
        EXPECT_EQ(page(), k.page) << k.key << "/" << k.shift;
        EXPECT_EQ(listSelected(), k.listSel) << k.key << "/" << k.shift;
        EXPECT_EQ(LvwGetSelIndex(list()), k.current) << k.key << "/" << k.shift;
        // Every shown tile mirrors its list item.
        for (int i = 1; i <= SamnShown; ++i)
            ASSERT_EQ(tiles->at(i).select(), list().item(tiles->at(i).userShort1)->selected()) << i;
    }
    // Down on the last whole row at the bottom: no scroll, the focus stays.
    items(12);
    ASSERT_EQ(build(12), 0);
    key(40);
    EXPECT_EQ(page(), "1-12 f12@4,3");
}

TEST_F(Samn, MouseAndRubberBandThroughTheDriver)
{
    items(10);
    ASSERT_EQ(build(1), 0);
    auto tile = [&](int i) -> Control& { return tiles->at(i); };
    auto click = [&](int i, int shift) {
        m_driver.mouse(tile(i), Driver::Mouse::Press, 50, 50, kLeftButton, shift);
        m_driver.mouse(tile(i), Driver::Mouse::Release, 50, 50, kLeftButton, shift);
    };
    click(2, 0);
    EXPECT_EQ(listSelected(), "2 ");
    click(3, 2);
    click(5, 1);   // Shift acts as Ctrl
    EXPECT_EQ(listSelected(), "2 3 5 ");
    EXPECT_EQ(SamnFocus, 5);
    EXPECT_EQ(LvwGetSelIndex(list()), 5);
    // A press on one of three selected tiles keeps the group and moves the focus; the release
    // leaves it alone.
    m_driver.mouse(tile(3), Driver::Mouse::Press, 50, 50);
    EXPECT_EQ(listSelected(), "2 3 5 ");
    EXPECT_EQ(SamnFocus, 3);
    m_driver.mouse(tile(3), Driver::Mouse::Release, 50, 50);
    EXPECT_EQ(listSelected(), "3 ");
    // Ctrl+Shift and Alt clicks do nothing.
    click(4, 3);
    click(4, 4);
    EXPECT_EQ(listSelected(), "3 ");

    // A band over tiles 1 and 2 (row 1) without Shift replaces the selection; moving back off
    // tile 2 deselects it again.
    Control& canvas = *c.picSamnView;
    m_driver.mouse(canvas, Driver::Mouse::Press, 2, 100);
    m_driver.mouse(canvas, Driver::Mouse::Move, 300, 120);
    EXPECT_EQ(listSelected(), "1 2 ");
    EXPECT_TRUE(c.shpSamnContRect->visible());
    m_driver.mouse(canvas, Driver::Mouse::Move, 150, 120);
    EXPECT_EQ(listSelected(), "1 ");
    m_driver.mouse(canvas, Driver::Mouse::Release, 150, 120);
    EXPECT_FALSE(c.shpSamnContRect->visible());
    // With Shift the band only adds: tile 6 (row 2, column 2) joins tile 1.
    m_driver.mouse(canvas, Driver::Mouse::Press, 220, 220, kLeftButton, 1);
    m_driver.mouse(canvas, Driver::Mouse::Move, 330, 330, kLeftButton, 1);
    m_driver.mouse(canvas, Driver::Mouse::Release, 330, 330, kLeftButton, 1);
    EXPECT_EQ(listSelected(), "1 6 ");
    EXPECT_EQ(tilesSelected(), "1000010000");
    // Select all reaches items off the page too.
    EXPECT_EQ(SamnSelect(*tiles, list(), 0, 0, SamnShown, kSamnAll), 0);
    EXPECT_EQ(tilesSelected(), "1111111111");
}

TEST_F(Samn, GrabShowsImagesPlaceholdersAndSelectionMarks)
{
    const fs::path dir = fs::path(::testing::TempDir()) / ("samn_grab_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    CardDbPath = (dir / "KVCARD.MDB").string();
    writeG4Card((dir / "3E9.tif").string());
    list().clear();
    list().add(0, {}, "folder")->tag = LvwFoldTag(2);
    list().add(0, {}, "with image")->tag = LvwCardTag(1001, "3E9.tif");
    list().add(0, {}, "no image")->tag = LvwCardTag(1002, "");
    ASSERT_EQ(build(2), 0);
    ASSERT_EQ(SamnShown, 3);
    EXPECT_EQ(tiles->at(1).pictPath(), "Folder Image");
    EXPECT_EQ(tiles->at(1).borderStyleEx(), 0);
    EXPECT_TRUE(tiles->at(2).pictureLoaded());
    EXPECT_EQ(tiles->at(3).pictPath(), "No Image");
    // A back side gives the card the double edge.
    writeG4Card((dir / "3E9_B.tif").string());
    ASSERT_EQ(build(2), 0);
    EXPECT_EQ(tiles->at(2).borderStyleEx(), 2);
    // The back is found from the card's stored image name in any letter case (a converted card's
    // image is not named from its id), and a file named from the id alone is not its back.
    writeG4Card((dir / "conv01.tif").string());
    std::ofstream(dir / "CONV01_B.TIF") << "back";
    writeG4Card((dir / "other.tif").string());
    std::ofstream(dir / "3EA_B.tif") << "not its back";
    list().clear();
    list().add(0, {}, "converted")->tag = LvwCardTag(1003, "conv01.tif");
    list().add(0, {}, "named otherwise")->tag = LvwCardTag(1002, "other.tif");
    ASSERT_EQ(build(2), 0);
    EXPECT_EQ(tiles->at(1).borderStyleEx(), 2);
    EXPECT_EQ(tiles->at(2).borderStyleEx(), 1);
    list().clear();
    list().add(0, {}, "folder")->tag = LvwFoldTag(2);
    list().add(0, {}, "with image")->tag = LvwCardTag(1001, "3E9.tif");
    list().add(0, {}, "no image")->tag = LvwCardTag(1002, "");
    ASSERT_EQ(build(2), 0);

    m_driver.grabImage(*m_form);
    const QImage shot = c.picSamnView->widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto at = [&](int tile, int x, int y) { return QColor(shot.pixel(tiles->at(tile).left() + x, tiles->at(tile).top() + y)); };
    // The card: its left half black, its right half paper, reduced into the picture area.
    EXPECT_LT(at(2, 60, 90).lightness(), 60);
    EXPECT_GT(at(2, 150, 90).lightness(), 200);
    // The placeholder's grey and the folder's yellow.
    EXPECT_EQ(at(3, 105, 60), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(at(1, 105, 100), QColor(0xF0, 0xC8, 0x50));
    // The selected tile (the current item) carries the band under its picture; the others do not.
    EXPECT_EQ(at(2, 10, 195), QColor(0x00, 0x00, 0x80));
    EXPECT_NE(at(3, 10, 195), QColor(0x00, 0x00, 0x80));

    // After its image was deleted, the tile shows the placeholder with the item's text.
    list().item(2)->tag = LvwCardTag(1001, "");
    EXPECT_EQ(SamnPictPathSet(*tiles, SamnShown, list()), 0);
    EXPECT_EQ(tiles->at(2).pictPath(), "No Image");
    EXPECT_EQ(tiles->at(3).pictPath(), "No Image");
    CardDbPath.clear();
    fs::remove_all(dir);
}

} // namespace
