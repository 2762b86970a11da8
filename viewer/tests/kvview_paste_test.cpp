// Paste and drop of image areas without windows: copied areas become floating pieces scaled by the
// resolutions, placed into the page at the commit, taken back by undo; drops read only drag blocks
// of this process.

#include "viewer/docs/clipcopy.h"
#include "viewer/tests/kvviewtesting.h"
#include "viewer/docs/kvviewdoc.h"
#include "viewer/docs/kvviewedit.h"
#include "viewer/docs/paste.h"

#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/tests/kitfixtures.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kvview;

namespace {

// Stands in for the windows and dialogs. It records the messages and density questions in the
// order they come and answers them with values a test sets beforehand, so a test can check both
// what was asked and what followed.
struct PasteHost : DocHost {
    std::vector<int> messages;
    std::vector<int> densityAsked;
    // The density given back when a colour piece must become black and white. A test sets -1 to
    // cancel.
    int densityAnswer = 128;
    CKvViewDoc* active = nullptr;
    // The button reported for a message: 1 agrees, 2 cancels.
    int answer = 1;
    int message(int number, int, const std::string&) override
    {
        messages.push_back(number);
        return answer;
    }
    void fatalExit(const std::string&) override { }
    bool createWindow(CKvViewDoc& doc) override
    {
        // There is no real window, so the document just opened counts as the active one, as if its
        // window had come to the front.
        active = &doc;
        return true;
    }
    void destroyWindow(CKvViewDoc&) override { }
    void activateWindow(CKvViewDoc& doc) override { active = &doc; }
    CKvViewDoc* activeDocument() override { return active; }
    int askSaveName(CKvViewDoc&, std::string&, int&) override { return 2; }
    int question(const std::string&) override { return 2; }
    int askDensity(const std::vector<uint8_t>&, int density) override
    {
        densityAsked.push_back(density);
        return densityAnswer;
    }
};

class PasteTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, ahead of SetUp, and so before a document is
    // opened.
    static void SetUpTestSuite()
    {
        kvview_testing::registerBuildServers({"Q7rmIfio.so"});
    }
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kvview_paste_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The documents are closed while their folder still exists, then the folder goes. The docs
        // member itself is destroyed only after TearDown, which would be too late for that order.
        docs.CloseAllDocuments();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A page file: a picture whose pixel (x, y) is (red 0, green x, blue y) at 24 bits, or white.
    CKvViewDoc* open(const std::string& name, int w, int h, unsigned bits, int32_t ppm, bool white = false)
    {
        // The depth counts only for a white page; a picture is built at 24 bits whatever the
        // caller passes.
        kv::imagekit::PackedDib dib =
            white ? *kv::imagekit::createBitmap(w, h, bits, {}, ppm, ppm) : picture(w, h, ppm);
        kv::imagekit::SaveOptions o;
        o.format = kv::imagekit::kFormatBmp;
        // A failed save is reported without leaving the function, since a fatal assertion cannot
        // be used in one that returns a value. Callers check the returned document.
        EXPECT_TRUE(kv::imagekit::savePage(dir / name, dib, o).has_value());
        return docs.OpenDocumentFile((dir / name).string());
    }
    static kv::imagekit::PackedDib picture(int w, int h, int32_t ppm)
    {
        kv::imagekit::PackedDib dib = *kv::imagekit::createBitmap(w, h, 24, {}, ppm, ppm);
        auto v = *kv::dib::view(std::span<uint8_t>(dib));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A 24-bit pixel is stored as blue, green, red, so the row goes into the first
                // byte and the column into the second. A colour read back as 0x000C06 therefore
                // names pixel (12, 6). The values would wrap at 256; the pictures in these tests
                // are at most 101 wide.
                uint8_t* p = v.row(y) + 3 * x;
                p[0] = uint8_t(y), p[1] = uint8_t(x), p[2] = 0;
            }
        return dib;
    }
    // The page's pixels of a box (as shown) as packed rows.
    std::vector<uint8_t> area(CKvViewDoc& doc, RECT box)
    {
        DWORD bits = 0;
        doc.Page->GetBitCount(&bits);
        // Rows are padded to whole groups of four bytes: 20 pixels at 24 bits are 480 bits, or 60
        // bytes, and 8 pixels at 1 bit still take 4. The buffer starts out zeroed, and the box
        // leaves out its right and bottom edges.
        std::vector<uint8_t> rows((size_t(box.right - box.left) * bits + 31) / 32 * 4 * size_t(box.bottom - box.top));
        EXPECT_TRUE(docs.ReadArea(doc, box, rows.data()));
        return rows;
    }
    // The colour at (x, y) of a page as shown.
    uint32_t rgbAt(CKvViewDoc& doc, int x, int y)
    {
        DWORD size = 0;
        BITMAPINFO* info = nullptr;
        doc.Page->GetBitmapInfoSize(&size);
        doc.Page->GetBitmapInfo(&info);
        // Works on a copy of the header and palette, because the size is changed below and the
        // page's own header must stay as it is.
        std::vector<uint8_t> dib(reinterpret_cast<const uint8_t*>(info), reinterpret_cast<const uint8_t*>(info) + size);
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
        h->biWidth = 1;
        h->biHeight = 1;
        // A box of one pixel behind the header and palette makes a complete 1 x 1 bitmap, so the
        // colour is looked up the same way at each depth.
        const std::vector<uint8_t> rows = area(doc, RECT{x, y, x + 1, y + 1});
        dib.insert(dib.end(), rows.begin(), rows.end());
        return kittest::pixelRgb(dib, 0, 0);
    }
    PasteHost host;
    // Must come after host: members are built in the order they are declared and destroyed in
    // reverse, so the reference held here stays valid for the whole life of docs.
    CKvViewDocs docs{host};
    fs::path dir;
};

// Keeps the order of the pieces, from the bottom one to the top one.
std::vector<Outline> outlinesOf(const CKvViewDoc& doc)
{
    std::vector<Outline> out;
    for (const PastedPiece& p : doc.Pieces)
        out.push_back(p.outline);
    return out;
}

} // namespace

TEST_F(PasteTest, CopyAndPasteAtTheSameDpiPlacesAnEqualPieceAndUndoTakesOnlyTheLastPaste)
{
    // 3937 pixels per metre are 100 dpi. Both pages have it, so the piece keeps its size.
    CKvViewDoc* source = open("source.bmp", 60, 40, 24, 3937);
    CKvViewDoc* target = open("target.bmp", 80, 50, 24, 3937, true);
    ASSERT_TRUE(source && target);
    CKvViewEdit from(docs, *source, host), to(docs, *target, host);
    ASSERT_TRUE(from.Areas.addRectangle({10, 5, 30, 20}));
    const auto copied = CopySelection(docs, *source, from, host);
    ASSERT_TRUE(copied.has_value());

    ASSERT_EQ(PasteFromClipboard(docs, *target, to, host, copied->dib, copied->outlines), 1);
    // The selection of 20 x 15 pixels at (10, 5) arrives at the page's origin, not at its old
    // place.
    EXPECT_TRUE(sameOutlines(outlinesOf(*target), {rectangleOutline({0, 0, 20, 15})}));
    EXPECT_TRUE(target->PendingPaste);
    EXPECT_EQ(to.undoKind(), 11);
    // The path is copied out because the list of pieces changes with the next paste and is emptied
    // by the commit, while the file is checked after both.
    const std::string firstFile = target->Pieces[0].record.path;
    // A second paste, moved away, then taken back: the first piece and its file stay.
    ASSERT_EQ(PasteFromClipboard(docs, *target, to, host, copied->dib, copied->outlines), 1);
    ASSERT_EQ(target->Pieces.size(), 2u);
    const std::string secondFile = target->Pieces[1].record.path;
    // The move is not an undo step of its own: the undo below takes the moved piece away whole
    // instead of putting it back to its first place.
    EXPECT_EQ(MovePiece(*target, 1, {40, 30}).x, 40);
    to.UndoLast();
    ASSERT_EQ(target->Pieces.size(), 1u);
    EXPECT_TRUE(fs::exists(firstFile));
    EXPECT_FALSE(fs::exists(secondFile));
    // The paste stays pending because the first piece still floats. Only the last paste can be
    // undone, so nothing is left to take back.
    EXPECT_TRUE(target->PendingPaste);
    EXPECT_FALSE(to.canUndo());

    // The commit places the piece: the same pixels at the origin, white around it, no file left.
    to.Commit(true, true, true);
    EXPECT_TRUE(target->Pieces.empty());
    EXPECT_FALSE(target->PendingPaste);
    EXPECT_FALSE(fs::exists(firstFile));
    // At 20 pixels and 24 bits a row is 60 bytes without padding, so the comparison covers pixel
    // bytes only.
    EXPECT_EQ(area(*target, {0, 0, 20, 15}), area(*source, {10, 5, 30, 20}));
    // The box ends before column 20 and row 15, so these two points are the first ones outside it.
    EXPECT_EQ(rgbAt(*target, 20, 0), 0xFFFFFFu);
    EXPECT_EQ(rgbAt(*target, 0, 15), 0xFFFFFFu);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(PasteTest, ResolutionsLimitsAndBrokenBlocksDecideWhatAPastePlaces)
{
    // A picture of w x h at ppm pasted whole onto a white 100 x 80 page of 150 dpi.
    struct Case {
        const char* what;
        int w, h;
        int32_t ppm;
        int result, message;
        RECT box;
    } cases[] = {
        {"300 to 150 dpi halves", 40, 30, 11811, 1, 0, {0, 0, 20, 15}},
        {"the same dpi keeps", 40, 30, 5906, 1, 0, {0, 0, 40, 30}},
        {"no dpi counts as the page's", 40, 30, 0, 1, 0, {0, 0, 40, 30}},
        {"75 to 150 doubles", 20, 10, 2953, 1, 0, {0, 0, 40, 20}},
        {"as wide as the page", 100, 30, 5906, 0, 5649, {}},
    };
    // In dots per inch the resolutions are 300 for 11811, 150 for 5906 and 75 for 2953. The box is
    // the picture's size times 150 over its own resolution: 40 x 30 at 300 becomes 20 x 15, and 20
    // x 10 at 75 becomes 40 x 20.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The host is shared by the cases, so old messages must go before the next paste is
        // checked.
        host.messages.clear();
        CKvViewDoc* page =
            open(std::string("page") + c.what[0] + std::to_string(c.w) + ".bmp", 100, 80, 24, 5906, true);
        ASSERT_NE(page, nullptr);
        CKvViewEdit edit(docs, *page, host);
        // Pasted without an outline block, the picture counts as one rectangle of its full size.
        const kv::imagekit::PackedDib pic = picture(c.w, c.h, c.ppm);
        EXPECT_EQ(PasteFromClipboard(docs, *page, edit, host, pic, std::nullopt), c.result);
        EXPECT_EQ(host.messages, c.message ? std::vector<int>{c.message} : std::vector<int>{});
        // A refused paste leaves no piece to place, so the checks of the outline and the commit do
        // not apply.
        if (c.result != 1)
            continue;
        EXPECT_TRUE(sameOutlines(outlinesOf(*page), {rectangleOutline(c.box)}));
        edit.Commit(true, true, true);
        // The picture's last pixel lands at the box's bottom-right corner, scaled.
        EXPECT_EQ(rgbAt(*page, c.box.right - 1, c.box.bottom - 1), uint32_t(((c.w - 1) << 8) | (c.h - 1)));
        // The first column right of the box keeps the page's white, so scaling has not spilled
        // over the edge.
        EXPECT_EQ(rgbAt(*page, c.box.right, 0), 0xFFFFFFu);
    }

    // Thirty pieces fit; the thirty-first paste is refused whole.
    CKvViewDoc* page = open("full.bmp", 100, 80, 24, 5906, true);
    ASSERT_NE(page, nullptr);
    CKvViewEdit edit(docs, *page, host);
    const kv::imagekit::PackedDib small = picture(4, 4, 5906);
    // The small pictures all land at the origin and lie on each other; the limit counts pieces,
    // not the room they take.
    for (int i = 0; i < kMaxPastedPieces; ++i)
        ASSERT_EQ(PasteFromClipboard(docs, *page, edit, host, small, std::nullopt), 1);
    host.messages.clear();
    EXPECT_EQ(PasteFromClipboard(docs, *page, edit, host, small, std::nullopt), 0);
    EXPECT_EQ(host.messages, std::vector<int>{5648});
    // The refusal leaves the thirty pieces as they were.
    EXPECT_EQ(page->Pieces.size(), size_t(kMaxPastedPieces));

    // Outline blocks that break their rules are refused whole: six outlines, a point count past the
    // block's end, a wrong marker.
    std::vector<uint8_t> six = writeOutlineFormat(std::vector<Outline>(6, rectangleOutline({0, 0, 2, 2})));
    std::vector<uint8_t> beyond = writeOutlineFormat({rectangleOutline({0, 0, 2, 2})});
    // The point count now says 200 while the block holds the four points of a rectangle, so
    // reading on would leave the block.
    beyond[4] = 200;
    std::vector<uint8_t> marker = writeOutlineFormat({rectangleOutline({0, 0, 2, 2})});
    marker[2] = 0;
    CKvViewDoc* other = open("other.bmp", 100, 80, 24, 5906, true);
    CKvViewEdit otherEdit(docs, *other, host);
    // The picture is the one that pasted without trouble above, so the outline block alone decides
    // the refusal.
    for (const auto& block : {six, beyond, marker}) {
        host.messages.clear();
        EXPECT_EQ(PasteFromClipboard(docs, *other, otherEdit, host, small, block), 0);
        EXPECT_EQ(host.messages, std::vector<int>{5650});
    }
    EXPECT_TRUE(other->Pieces.empty());
    host.messages.clear();
    EXPECT_EQ(PasteFromClipboard(docs, *other, otherEdit, host, {}, std::nullopt), 0) << "no picture";
    EXPECT_EQ(host.messages, std::vector<int>{5650});
}

TEST_F(PasteTest, AColourPieceOnABlackAndWhitePageAsksTheDensityAndCancelPastesNothing)
{
    CKvViewDoc* page = open("mono.bmp", 64, 32, 1, 3937, true);
    ASSERT_NE(page, nullptr);
    // The greys lie on both sides of the density 128: 60 is darker and should turn black, 200 is
    // lighter and should turn white.
    CKvViewEdit edit(docs, *page, host);
    // Left half grey 60, right half grey 200.
    kv::imagekit::PackedDib pic = *kv::imagekit::createBitmap(16, 8, 24, {}, 3937, 3937);
    auto v = *kv::dib::view(std::span<uint8_t>(pic));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            std::memset(v.row(y) + 3 * x, x < 8 ? 60 : 200, 3);

    host.densityAnswer = -1;
    EXPECT_EQ(PasteFromClipboard(docs, *page, edit, host, pic, std::nullopt), 0);
    // The question opens with 128, whatever the host will answer.
    EXPECT_EQ(host.densityAsked, std::vector<int>{128});
    // The cancelled paste ends with the same message as a piece that does not fit, and leaves
    // neither a piece nor a pending paste behind.
    EXPECT_EQ(host.messages, std::vector<int>{5649});
    EXPECT_TRUE(page->Pieces.empty());
    EXPECT_FALSE(page->PendingPaste);

    host.densityAnswer = 128;
    host.messages.clear();
    ASSERT_EQ(PasteFromClipboard(docs, *page, edit, host, pic, std::nullopt), 1);
    edit.Commit(true, true, true);
    // Column 2 lies in the dark half, column 12 in the light half and column 20 outside the piece,
    // on the page's own white.
    EXPECT_EQ(rgbAt(*page, 2, 2), 0x000000u);
    EXPECT_EQ(rgbAt(*page, 12, 2), 0xFFFFFFu);
    EXPECT_EQ(rgbAt(*page, 20, 2), 0xFFFFFFu);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(PasteTest, DropsCopyToAnotherDocumentMoveInsideOneAndTakeOnlyThisProcesssBlocks)
{
    CKvViewDoc* source = open("dsource.bmp", 60, 40, 24, 3937);
    CKvViewDoc* target = open("dtarget.bmp", 80, 50, 24, 3937, true);
    ASSERT_TRUE(source && target);
    CKvViewEdit from(docs, *source, host), to(docs, *target, host);
    ASSERT_TRUE(from.Areas.addRectangle({10, 5, 30, 20}));
    // The source must be registered before the block is made, as the block carries this id and
    // BeginDrop accepts it only while the registration lasts.
    const uint32_t id = registerDragSource(*source, POINT{10, 5});
    // The drag began at (12, 6): two pixels right and one down of the box's corner.
    const std::vector<uint8_t> block = RenderSelectionBlock(from, id, {12, 6});
    ASSERT_EQ(block.size(), kDragBlockSize);

    // The outline keeps its distance from the pointer: dropped at (42, 31), less the grip of two
    // right and one down, its corner comes to (40, 30).
    auto drop = BeginDrop(*target, block, {42, 31});
    ASSERT_TRUE(drop.has_value());
    EXPECT_TRUE(sameOutlines(drop->shown, {rectangleOutline({40, 30, 60, 45})}));
    // The shift counts from the place shown: (40, 30) becomes (35, 25), and that is where the
    // commit puts the pixels.
    MoveDropOutlines(*drop, {-5, -5});
    // The false at the end asks for a copy, so the source is not touched. The move further down
    // passes true.
    ASSERT_EQ(FinishDrop(docs, *target, to, host, *drop, false), 1);
    EXPECT_EQ(to.undoKind(), 11);
    to.Commit(true, true, true);
    EXPECT_EQ(area(*target, {35, 25, 55, 40}), area(*source, {10, 5, 30, 20}));

    // A move inside the source: the area it left is white after the commit.
    const std::vector<uint8_t> before = area(*source, {10, 5, 30, 20});
    // The drop at (34, 21) puts the corner at (32, 20). The new box starts right of and below the
    // old one, which ends at (30, 20), so the two do not overlap and the erased area can be
    // checked on its own.
    auto inside = BeginDrop(*source, block, {34, 21});
    ASSERT_TRUE(inside.has_value());
    ASSERT_EQ(FinishDrop(docs, *source, from, host, *inside, true), 1);
    // The move only notes the erasure here; the pixels change at the commit together with the
    // placing of the piece.
    EXPECT_EQ(source->PendingErase, 1);
    from.Commit(true, true, true);
    EXPECT_EQ(area(*source, {32, 20, 52, 35}), before);
    EXPECT_EQ(rgbAt(*source, 12, 6), 0xFFFFFFu);
    // (29, 19) is the last pixel of the old area, so the whole box has been cleared and not only
    // its start.
    EXPECT_EQ(rgbAt(*source, 29, 19), 0xFFFFFFu);
    EXPECT_TRUE(host.messages.empty());

    // Blocks of no drag of this process, or broken ones, are not read.
    unregisterDragSource(id);
    EXPECT_FALSE(BeginDrop(*target, block, {0, 0}).has_value()) << "the drag has ended";
    std::vector<uint8_t> forged = block;
    // The start point and the outline counts lie at the front of the block and stay as they were;
    // one changed byte far behind them is enough for the block to be refused.
    forged[40992] ^= 0x55;
    EXPECT_FALSE(BeginDrop(*target, forged, {0, 0}).has_value());
    // A new registration with a fresh id, so that the next blocks are refused for their contents
    // and not because the drag has ended.
    const uint32_t again = registerDragSource(*source, POINT{10, 5});
    // The area is selected again so that the new blocks have an outline whose counts can be
    // broken.
    ASSERT_TRUE(from.Areas.addRectangle({10, 5, 30, 20}));
    std::vector<uint8_t> tooMany = RenderSelectionBlock(from, again, {0, 0});
    tooMany[8] = 6;
    EXPECT_FALSE(BeginDrop(*target, tooMany, {0, 0}).has_value());
    std::vector<uint8_t> points = RenderSelectionBlock(from, again, {0, 0});
    points[12] = 0x01, points[13] = 0x04; // 1025 points
    EXPECT_FALSE(BeginDrop(*target, points, {0, 0}).has_value());
    EXPECT_FALSE(BeginDrop(*target, std::span(block).first(kDragBlockSize - 1), {0, 0}).has_value());
    // Ends the registration before the source document is closed in TearDown.
    unregisterDragSource(again);
}

TEST_F(PasteTest, FloatingPiecesStayInsideComeToTheTopAndRenderAtTheirSize)
{
    CKvViewDoc* page = open("float.bmp", 100, 80, 24, 3937, true);
    ASSERT_NE(page, nullptr);
    CKvViewEdit edit(docs, *page, host);
    const kv::imagekit::PackedDib pic = picture(101, 30, 3937);
    const kv::imagekit::PackedDib small = picture(20, 20, 3937);
    ASSERT_EQ(PasteFromClipboard(docs, *page, edit, host, small, std::nullopt), 1);
    ASSERT_EQ(PasteFromClipboard(docs, *page, edit, host, small, std::nullopt), 1);
    // Both lie at the origin: the last is on top and a click brings the other up.
    EXPECT_EQ(HitPiece(*page, {5, 5}), 1);
    EXPECT_EQ(HitPiece(*page, {25, 5}), -1);
    // The index of a piece changes when it is raised, so its file path is used to recognise it.
    const std::string bottom = page->Pieces[0].record.path;
    EXPECT_EQ(BringPieceToTop(*page, 0), 1);
    EXPECT_EQ(page->Pieces[1].record.path, bottom);
    // Moves keep the bounds 3 pixels inside the page.
    struct Move {
        POINT delta, applied;
    } moves[] = {{{-10, -10}, {3, 3}}, {{500, 500}, {73, 53}}, {{-2, 0}, {-2, 0}}};
    for (const Move& m : moves) {
        // The moves add up. From (0, 0) the piece goes to (3, 3); a wish of 500 is cut to 73 and
        // 53, which puts its right edge at 96 of 100 and its bottom at 76 of 80; two pixels back
        // to the left then leave the right edge at 94.
        const POINT d = MovePiece(*page, 1, m.delta);
        EXPECT_EQ(d.x, m.applied.x);
        EXPECT_EQ(d.y, m.applied.y);
    }
    EXPECT_EQ(PieceBounds(page->Pieces[1]).right, 94);

    // The display rounds the width up to a multiple of 8 and keeps it; placing renders exactly.
    PieceRecord record;
    CKvViewDoc* wide = open("wide.bmp", 200, 80, 24, 3937, true);
    CKvViewEdit wideEdit(docs, *wide, host);
    ASSERT_EQ(PasteFromClipboard(docs, *wide, wideEdit, host, pic, std::nullopt), 1);
    // Works on a copy of the record, so changing the target size below does not alter the floating
    // piece.
    record = wide->Pieces[0].record;
    std::vector<uint8_t> shown;
    ASSERT_EQ(RenderPiece(record, shown, true, host), 0);
    // 101 rounded up to a multiple of 8 is 104. The new width is written back into the record,
    // which is why 101 must be set again before the exact rendering.
    EXPECT_EQ(record.targetWidth, 104);
    EXPECT_EQ(kv::dib::view(std::span<const uint8_t>(shown))->width, 104);
    record.targetWidth = 101;
    ASSERT_EQ(RenderPiece(record, shown, false, host), 0);
    EXPECT_EQ(shown, pic) << "placing at the piece's own size changes no pixel";

    // A 1-bit piece reduced through its step keeps a two-pixel dark line.
    kv::imagekit::PackedDib line = *kv::imagekit::createBitmap(64, 64, 1, {}, 3937, 3937);
    // The new bitmap is white; zeroed bytes are black pixels, eight to a byte, so each call
    // blackens one full row.
    auto lv = *kv::dib::view(std::span<uint8_t>(line));
    std::memset(lv.row(30), 0, lv.stride);
    std::memset(lv.row(31), 0, lv.stride);
    CKvViewDoc* mono = open("monoline.bmp", 100, 80, 1, 3937, true);
    CKvViewEdit monoEdit(docs, *mono, host);
    ASSERT_EQ(PasteFromClipboard(docs, *mono, monoEdit, host, line, std::nullopt), 1);
    PieceRecord monoRecord = mono->Pieces[0].record;
    // Going from 64 to 16 makes one row out of four. The dark rows 30 and 31 fall into row 7, made
    // from rows 28 to 31, and must show there; row 2 comes from rows 8 to 11 and stays white.
    monoRecord.targetWidth = 16;
    monoRecord.targetHeight = 16;
    ASSERT_EQ(RenderPiece(monoRecord, shown, false, host), 0);
    EXPECT_EQ(kittest::pixelRgb(shown, 5, 7), 0x000000u);
    EXPECT_EQ(kittest::pixelRgb(shown, 5, 2), 0xFFFFFFu);
    // The handles of a piece's box; a resize scales the outline about the opposite corner.
    CKvViewDoc* handles = open("handles.bmp", 100, 80, 24, 3937, true);
    CKvViewEdit handleEdit(docs, *handles, host);
    ASSERT_EQ(PasteFromClipboard(docs, *handles, handleEdit, host, small, std::nullopt), 1);
    // Corners count clockwise from the top left, 0 to 3, and -1 means none. With a reach of 2
    // around the box from (0, 0) to (20, 20), the point (21, 19) hits corner 2, while (23, 20) is
    // three pixels off and misses.
    struct Corner {
        POINT at;
        int corner;
    } corners[] = {{{21, 19}, 2}, {{20, 0}, 1}, {{-1, 2}, 0}, {{0, 21}, 3}, {{10, 10}, -1}, {{23, 20}, -1}};
    for (const Corner& c : corners)
        EXPECT_EQ(HitPieceCorner(*handles, 0, c.at, 2), c.corner) << c.at.x << "," << c.at.y;
    ASSERT_TRUE(ResizePiece(*handles, 0, RECT{0, 0, 40, 30}, 2));
    EXPECT_TRUE(sameOutlines(outlinesOf(*handles), {rectangleOutline({0, 0, 40, 30})}));
    // Dragging corner 0 to (10, 15) leaves the opposite corner at (40, 30), so the box shrinks
    // towards that one.
    ASSERT_TRUE(ResizePiece(*handles, 0, resizedBox(RECT{0, 0, 40, 30}, 0, {10, 15}), 0));
    EXPECT_TRUE(sameOutlines(outlinesOf(*handles), {rectangleOutline({10, 15, 40, 30})}));
    // Corner 0 drawn to x 40 meets the right edge. A box without width is refused.
    EXPECT_FALSE(ResizePiece(*handles, 0, resizedBox(RECT{10, 15, 40, 30}, 0, {40, 20}), 0)) << "no width";
    handleEdit.Commit(true, true, true);
    EXPECT_EQ(rgbAt(*handles, 10, 15), 0x000000u);
    // The last pixel of the enlarged box shows the last pixel of the 20 x 20 picture, (19, 19),
    // which is 0x13 in green and blue.
    EXPECT_EQ(rgbAt(*handles, 39, 29), 0x001313u);
    EXPECT_EQ(rgbAt(*handles, 9, 15), 0xFFFFFFu);
    // Delete takes the selected piece after message 5897; Cancel keeps it.
    ASSERT_EQ(PasteFromClipboard(docs, *handles, handleEdit, host, small, std::nullopt), 1);
    EXPECT_FALSE(handleEdit.canDelete()) << "no piece selected";
    handleEdit.SelectedPiece = 0;
    ASSERT_TRUE(handleEdit.canDelete());
    const std::string file = handles->Pieces[0].record.path;
    host.messages.clear();
    // Cancel first, then agree: the same selected piece must survive the first call and go with
    // the second, and each call shows the message once.
    host.answer = 2;
    EXPECT_FALSE(handleEdit.DeleteSelected());
    EXPECT_EQ(handles->Pieces.size(), 1u);
    host.answer = 1;
    EXPECT_TRUE(handleEdit.DeleteSelected());
    EXPECT_EQ(host.messages, (std::vector<int>{5897, 5897}));
    EXPECT_TRUE(handles->Pieces.empty());
    // It was the only piece left since the commit, so the pending state ends with it and its file
    // is deleted.
    EXPECT_FALSE(handles->PendingPaste);
    EXPECT_FALSE(fs::exists(file));
    host.messages.clear();

    std::vector<uint8_t> out;
    // The pixels of a 1-bit bitmap start at byte 48, after a header of 40 bytes and two palette
    // entries of 4 bytes. The call fails with -1 and tells the user by one message.
    EXPECT_EQ(
        ScaleMonoPiece({8, 8}, reinterpret_cast<const BITMAPINFO*>(line.data()), line.data() + 48, out, 2, true, host),
        -1);
    EXPECT_EQ(host.messages, std::vector<int>{259});
}

TEST_F(PasteTest, CutCopiesTheAreaAndErasesItAtTheCommitUnlessUndone)
{
    for (bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undone" : "kept");
        // Each round opens its own file, so the second does not start from the page that the first
        // has changed.
        CKvViewDoc* page = open(undo ? "cutundo.bmp" : "cut.bmp", 60, 40, 24, 3937);
        ASSERT_NE(page, nullptr);
        CKvViewEdit edit(docs, *page, host);
        ASSERT_TRUE(edit.Areas.addRectangle({10, 5, 30, 20}));
        const auto cut = CutSelection(docs, *page, edit, host);
        ASSERT_TRUE(cut.has_value());
        // Pixel (2, 1) of the copy is pixel (12, 6) of the page, whose column and row show in the
        // colour as 0C and 06.
        EXPECT_EQ(kittest::pixelRgb(cut->dib, 2, 1), 0x000C06u);
        // The cut uses up the selection at once, although the page itself keeps its pixels until
        // the commit.
        EXPECT_EQ(edit.Areas.shapes(), 0);
        EXPECT_EQ(edit.undoKind(), 2);
        if (undo)
            edit.UndoLast();
        // After an undo the commit has no erasure to carry out, so the same call leaves the area
        // as it was.
        edit.Commit(true, true, true);
        EXPECT_EQ(rgbAt(*page, 12, 6), undo ? 0x000C06u : 0xFFFFFFu);
        EXPECT_EQ(rgbAt(*page, 35, 6), 0x002306u) << "outside the area nothing changes";
    }
}

TEST_F(PasteTest, PagesOfEveryDepthTakeAnEqualPieceAtTheSameResolution)
{
    for (unsigned bits : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(bits);
        // The source's rows are stripes of bytes, its palette (if any) the grey ramp of the target's.
        kv::imagekit::PackedDib stripes = *kv::imagekit::createBitmap(48, 30, bits, {}, 3937, 3937);
        auto v = *kv::dib::view(std::span<uint8_t>(stripes));
        // Each row gets one byte value over its used width. The values start 11, 48, 85, and since
        // 37 is odd none comes twice in 30 rows, so a piece placed a row too high or too low would
        // show.
        for (int y = 0; y < v.height; ++y)
            std::memset(v.row(y), (y * 37 + 11) & 0xFF, (size_t(v.width) * bits + 7) / 8);
        kv::imagekit::SaveOptions o;
        o.format = kv::imagekit::kFormatBmp;
        const std::string name = "stripes" + std::to_string(bits) + ".bmp";
        ASSERT_TRUE(kv::imagekit::savePage(dir / name, stripes, o).has_value());
        CKvViewDoc* source = docs.OpenDocumentFile((dir / name).string());
        CKvViewDoc* target = open("blank" + std::to_string(bits) + ".bmp", 64, 40, bits, 3937, true);
        ASSERT_TRUE(source && target);
        CKvViewEdit from(docs, *source, host), to(docs, *target, host);
        // The left edge at 8 lies on a byte boundary at each of the depths, and 32 pixels fill
        // whole groups of four bytes even at 1 bit. The rows compared below therefore have no
        // padding and no shifted bits.
        ASSERT_TRUE(from.Areas.addRectangle({8, 4, 40, 20}));
        const auto copied = CopySelection(docs, *source, from, host);
        ASSERT_TRUE(copied.has_value());
        ASSERT_EQ(PasteFromClipboard(docs, *target, to, host, copied->dib, copied->outlines), 1);
        to.Commit(true, true, true);
        EXPECT_EQ(area(*target, {0, 0, 32, 16}), area(*source, {8, 4, 40, 20}));
        // Two strips of the blank page to the right of the piece must be equal; a piece placed too
        // wide would mark the first one.
        EXPECT_EQ(area(*target, {32, 0, 40, 16}), area(*target, {40, 0, 48, 16})) << "white beside it";
    }
    EXPECT_TRUE(host.messages.empty());
}
