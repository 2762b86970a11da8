/*
 * Saves in-memory page bitmaps through the image-file service and the thumbnail object, then has
 * ImageMagick and libtiff command-line tools judge the files. makeDib draws a page whose pattern
 * depends on a seed, writePpm writes the same pixels independently as a reference, and compareTo
 * measures the difference between a saved file and that reference. Both tests pass one lead handle
 * to the service calls and work inside the fixture's per-test folder. That folder is also scanned
 * for leftover work files, so names starting with a tilde must stay out of it.
 */
#include "imaging/thumbnails/zuvcache.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvutil.h"
#include "imaging/thumbnails/tests/zuvservice.h"

#include "platform/memory/memory.h"
#include "platform/process/process.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;

// A packed DIB: 1 bit (palette black, white) or 24 bits, w x h, with a pattern of its own.
HGLOBAL makeDib(int bits, int w, int h, int seed)
{
    // DIB rows are padded to whole 32-bit words: 64 pixels at 1 bit take 8 bytes, 48 pixels at 24
    // bits take 144.
    const size_t stride = (size_t(w) * size_t(bits) + 31) / 32 * 4;
    const size_t colours = bits == 1 ? 2 : 0;
    // GHND zero-fills the block, so header fields not set below read as 0 (uncompressed, default
    // colour count) and the bilevel loop needs to set white bits only. The block is movable, so
    // its bytes are reached through GlobalLock. The caller frees it.
    const HGLOBAL block = GlobalAlloc(GHND, 40 + 4 * colours + stride * size_t(h));
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(p);
    header->biSize = 40;
    header->biWidth = w;
    header->biHeight = h;
    header->biPlanes = 1;
    header->biBitCount = WORD(bits);
    header->biXPelsPerMeter = header->biYPelsPerMeter = 7874;
    uint8_t* rows = p + 40 + 4 * colours;
    if (bits == 1) {
        const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        std::memcpy(p + 40, palette, sizeof palette);
        // Draws cells seed + 1 pixels wide and 3 rows high. Seed 1 gives bands 2 pixels wide and
        // seed 3 bands 4 wide, which is how pages made with different seeds can be told apart.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((x / (seed + 1) + y / 3) % 2)
                    rows[size_t(y) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* px = rows + size_t(y) * stride + size_t(x) * 3;
                // Bytes are stored blue, green, red. Blue wraps at 256: with seed 2, x = 43 gives
                // 252 and x = 44 gives 0.
                px[0] = uint8_t(x * 4 + seed * 40);
                px[1] = uint8_t(y * 4);
                px[2] = uint8_t(128 + (x ^ y));
            }
    }
    GlobalUnlock(block);
    return block;
}

// The same pixels as a plain PPM (top row first), the oracle's reference.
void writePpm(HGLOBAL dib, const fs::path& file)
{
    const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(p);
    const size_t colours = h->biBitCount == 1 ? 2 : 0;
    const size_t stride = (size_t(h->biWidth) * h->biBitCount + 31) / 32 * 4;
    const uint8_t* rows = p + 40 + 4 * colours;
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << h->biWidth << " " << h->biHeight << "\n255\n";
    // A positive biHeight means the bottom row is stored first, while PPM wants the top row first,
    // so the rows are read backwards.
    for (int y = h->biHeight - 1; y >= 0; --y)
        for (int x = 0; x < h->biWidth; ++x) {
            const uint8_t* row = rows + size_t(y) * stride;
            uint8_t rgb[3];
            if (h->biBitCount == 1) {
                // The leftmost pixel is the high bit of its byte. A set bit is written as white
                // without consulting the palette, so a bilevel DIB passed here must have the
                // black, white palette.
                const uint8_t v = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                rgb[0] = rgb[1] = rgb[2] = v;
            } else {
                rgb[0] = row[x * 3 + 2];
                rgb[1] = row[x * 3 + 1];
                rgb[2] = row[x * 3];
            }
            out.write(reinterpret_cast<const char*>(rgb), 3);
        }
    GlobalUnlock(dib);
}

std::string run(const std::vector<std::string>& argv)
{
    auto r = kv::process::capture(argv);
    // A command that yields no result becomes a text that no expected format name matches, so the
    // check reports it instead of dereferencing an empty result.
    return r ? r->text : std::string("(not run)");
}

// Inherits the folder and service set-up; the prefix becomes part of the folder name, along with
// the process id and the test name.
class SaveFiles : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "zuvsave_test_"; }
    // compare's count of differing pixels (AE), or the PSNR with `psnr`.
    std::string compareTo(const fs::path& file, const fs::path& reference, bool psnr = false)
    {
        // compare writes its measure to the error stream.
        kv::process::StartOptions options;
        // The exit status is ignored because compare also exits non-zero when the images merely
        // differ; the measure in the error stream decides.
        options.stderrPath = (dir / "compare.txt").string();
        (void)kv::process::run({"compare", "-metric", psnr ? "PSNR" : "AE", file.string(), reference.string(), "null:"},
                               options);
        std::ifstream in(options.stderrPath);
        std::string out;
        std::getline(in, out);
        // Some versions add a normalised value in brackets, so "0 (0)" is cut to "0". Text with
        // neither a space nor a bracket is kept whole.
        return out.substr(0, out.find_first_of(" ("));
    }
};

TEST_F(SaveFiles, TypesByFormatCompressionAndPixels)
{
    void* lead = zuv_NewLead(nullptr);
    ASSERT_NE(lead, nullptr);
    // The CCITT schemes code bilevel pixels only, so the TIFF cases use the 1-bit page and the
    // other formats the 24-bit one.
    HGLOBAL bilevel = makeDib(1, 64, 40, 1), colour = makeDib(24, 48, 32, 2);
    writePpm(bilevel, dir / "bilevel.ppm");
    writePpm(colour, dir / "colour.ppm");
    struct Case {
        short type;
        const char* name;
        bool colourPage;
        const char* format;       // identify's %m
        const char* compression;  // tiffinfo's text, for TIFF files
    } const cases[] = {
        {1, "t1.tif", false, "TIFF", "Compression Scheme: None"},
        {2, "t2.tif", false, "TIFF", "Compression Scheme: CCITT Group 3"},
        {3, "t3.tif", false, "TIFF", "Compression Scheme: CCITT Group 4"},
        {7, "t7.pcx", true, "PCX", nullptr},
        {8, "t8.jpg", true, "JPEG", nullptr},
        {0, "t0.bmp", true, "BMP3", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (dir / c.name).string();
        ASSERT_EQ(zuv_SaveFile(nullptr, path.data(), c.colourPage ? colour : bilevel, c.type, 1, lead), 0);
        EXPECT_EQ(run({"identify", "-format", "%m", path}), c.format);
        if (c.compression) {
            EXPECT_NE(run({"tiffinfo", path}).find(c.compression), std::string::npos) << run({"tiffinfo", path});
        }
        const fs::path reference = dir / (c.colourPage ? "colour.ppm" : "bilevel.ppm");
        // JPEG is lossy, so an exact pixel count would fail; a PSNR above 30 dB is asked for
        // instead. The other formats must match pixel for pixel.
        if (c.type == 8) {
            EXPECT_GT(std::stod(compareTo(path, reference, true)), 30.0);
        } else {
            EXPECT_EQ(compareTo(path, reference), "0");
        }
    }
    // The cache's own BMP writer, for both polarities of a bi-level page and for colour.
    CZuvThumb thumbs;
    for (const bool whiteFirst : {false, true}) {
        HGLOBAL dib = makeDib(1, 64, 40, 3);
        auto* p = static_cast<uint8_t*>(GlobalLock(dib));
        if (whiteFirst) {  // the same picture with the palette and the bits both reversed
            const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
            std::memcpy(p + 40, palette, sizeof palette);
            // Pixel data starts at 48: 40 bytes of header plus two palette entries of 4 bytes.
            // Inverting each byte from there cancels the swapped palette, so the picture stays the
            // same.
            for (size_t i = 48; i < GlobalSize(dib); ++i)
                p[i] = uint8_t(~p[i]);
        }
        GlobalUnlock(dib);
        // The reference comes from an unreversed twin, since writePpm would render the reversed
        // block as a negative.
        HGLOBAL plain = makeDib(1, 64, 40, 3);
        writePpm(plain, dir / "plain.ppm");
        std::string path = (dir / (whiteFirst ? "white.bmp" : "black.bmp")).string();
        p = static_cast<uint8_t*>(GlobalLock(dib));
        ASSERT_EQ(thumbs.zuv_SaveBmp(path.data(), reinterpret_cast<BITMAPINFO*>(p), p + 48), 0);
        GlobalUnlock(dib);
        EXPECT_EQ(compareTo(path, dir / "plain.ppm"), "0") << path;
        GlobalFree(dib);
        GlobalFree(plain);
    }
    {
        std::string path = (dir / "own.bmp").string();
        auto* p = static_cast<uint8_t*>(GlobalLock(colour));
        // A 24-bit DIB has no palette, so its pixels follow the header directly at 40.
        ASSERT_EQ(thumbs.zuv_SaveBmp(path.data(), reinterpret_cast<BITMAPINFO*>(p), p + 40), 0);
        GlobalUnlock(colour);
        EXPECT_EQ(compareTo(path, dir / "colour.ppm"), "0");
        // The "missing" folder is never created, so the file cannot be opened. This writer reports
        // that as -1, whereas zuv_SaveFile further down reports -3.
        std::string nowhere = (dir / "missing" / "x.bmp").string();
        p = static_cast<uint8_t*>(GlobalLock(colour));
        EXPECT_EQ(thumbs.zuv_SaveBmp(nowhere.data(), reinterpret_cast<BITMAPINFO*>(p), p + 40), -1);
        GlobalUnlock(colour);
    }

    // No work file is left beside the targets.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().substr(0, 3), "~sv") << entry.path();

    // Types 4 to 6 add pages after the first; page 1 starts the file again.
    std::string multi = (dir / "multi.tif").string();
    for (short page = 1; page <= 3; ++page) {
        HGLOBAL dib = makeDib(1, 64, 40, page);
        ASSERT_EQ(zuv_SaveFile(nullptr, multi.data(), dib, 6, page, lead), 0);
        GlobalFree(dib);
    }
    short pages = 0;
    ASSERT_EQ(zuv_GetFileInf(multi.c_str(), 0, &pages, nullptr, lead), 0);
    EXPECT_EQ(pages, 3);

    // Type 9: a KVP container, started at page 1.
    std::string kvp = (dir / "t9.kvp").string();
    ASSERT_EQ(zuv_SaveFile(nullptr, kvp.data(), bilevel, 9, 1, lead), 0);
    // The variable still holds 3 from the TIFF above, so reading 1 shows that this call wrote the
    // count.
    ASSERT_EQ(zuv_GetFileInf(kvp.c_str(), 0, &pages, nullptr, lead), 0);
    EXPECT_EQ(pages, 1);

    // A target that cannot be written: -3, nothing left behind.
    std::string nowhere = (dir / "missing" / "x.tif").string();
    EXPECT_EQ(zuv_SaveFile(nullptr, nowhere.data(), bilevel, 1, 1, lead), -3);
    GlobalFree(bilevel);
    GlobalFree(colour);
    zuv_DeleteLead(lead);
}

TEST_F(SaveFiles, SortGeneFileReordersPagesOrLeavesTheFile)
{
    void* lead = zuv_NewLead(nullptr);
    ASSERT_NE(lead, nullptr);
    std::string file = (dir / "pages.tif").string();
    for (short page = 1; page <= 3; ++page) {
        HGLOBAL dib = makeDib(1, 64, 40, page);
        ASSERT_EQ(zuv_SaveFile(nullptr, file.data(), dib, 6, page, lead), 0);
        writePpm(dib, dir / ("page" + std::to_string(page) + ".ppm"));
        GlobalFree(dib);
    }
    // ImageMagick picks one page of a file by a zero-based index in brackets, so "pages.tif[0]" is
    // page 1.
    const auto page = [&](const std::string& f, int n) { return f + "[" + std::to_string(n) + "]"; };
    // Page numbers here count from 1, and entry i names the old page that moves to position i: the
    // new first page is old page 3, then 1, then 2.
    int order[] = {3, 1, 2};
    ASSERT_EQ(zuv_SortGeneFile(nullptr, 6, file.data(), 3, order, lead), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(compareTo(page(file, i), dir / ("page" + std::to_string(order[i]) + ".ppm")), "0") << i;
    EXPECT_NE(run({"tiffinfo", file}).find("CCITT Group 4"), std::string::npos);

    // Refusals leave the file byte for byte as it was, and no work file beside it.
    const std::string before = run({"md5sum", file});
    // The first entry is valid and the second exceeds the three pages, so the refusal has to cover
    // the whole order, not just its start.
    int bad[] = {1, 9, 2};
    struct Case {
        const char* name;
        short type;
        int* order;
        short result;
    } const cases[] = {{"a page that does not exist", 6, bad, -3}, {"not a multi-page type", 1, order, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(zuv_SortGeneFile(nullptr, c.type, file.data(), 3, c.order, lead), c.result) << c.name;
        EXPECT_EQ(run({"md5sum", file}), before) << c.name;
    }
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().substr(0, 1), "~") << entry.path();

    // The object turns the page it holds by quarter turns only.
    auto* object = static_cast<CKvessaImageFile*>(lead);
    const auto heldSize = [&] {
        // CopyPage hands over a block that the caller must free; the size is read out while the
        // block is still locked.
        HGLOBAL copy = object->CopyPage();
        const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(copy));
        const std::pair<LONG, LONG> size{h->biWidth, h->biHeight};
        GlobalUnlock(copy);
        GlobalFree(copy);
        return size;
    };
    // The same object served the sort calls above, so this also expects them to leave no page
    // loaded in it.
    EXPECT_NE(object->Rotate(9000), 0);  // no page held
    ASSERT_EQ(object->LoadPage(file.c_str(), 1), 0);
    const std::pair<LONG, LONG> upright{64, 40}, turned{40, 64};
    struct Turn {
        int angle;
        std::pair<LONG, LONG> size;
    } const turns[] = {{4500, upright}, {9000, turned}, {18000, turned}, {27000, upright}};
    // Angles are in hundredths of a degree and the turns add up on the held page, so the order of
    // the table matters. 4500 succeeds but changes nothing, 9000 swaps 64 x 40 to 40 x 64, the
    // half turn keeps that size, and 27000 swaps it back.
    for (const Turn& t : turns) {
        EXPECT_EQ(object->Rotate(t.angle), 0) << t.angle;
        EXPECT_EQ(heldSize(), t.size) << t.angle;
    }
    EXPECT_EQ(object->ConvertColour(), 0);
    zuv_DeleteLead(lead);
}

}  // namespace
