/*
 * Runs the page-information and thumbnail calls on small TIFF, JPEG and BMP files built by the
 * tests, and compares return codes, sizes, bit depths and pixel colours with known values. The
 * lead from zuv_NewLead carries the loaded page between calls and must be given back with
 * zuv_DeleteLead; several calls also accept a null lead. zuv_THM_MkThumbData2 takes one box side,
 * zuv_THM_MkThumbData a box width and height. Output goes into a CZuvImage, whose header and bits
 * are then read as a Windows DIB, while ZUV_FILEINF describes the source page.
 */
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvthumb.h"
#include "imaging/thumbnails/tests/zuvservice.h"

#include "companions/Z7ADERUR/z7aderur.h"
#include "platform/memory/memory.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <libexif/exif-data.h>
#include <cstdio>
#include <jpeglib.h>

#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace reg = kv::registry;


// A JPEG of one colour (blue, green, red), with `app1` written as its APP1 marker when given.
std::vector<uint8_t> solidJpeg(int w, int h, const uint8_t bgr[3], const std::vector<uint8_t>& app1)
{
    // The error manager has to be in place before jpeg_create_compress, because libjpeg reports
    // its failures through it from then on.
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // With a null buffer and size 0, jpeg_mem_dest allocates the output itself and the caller must
    // free it, which happens after the copy into `out`.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    // A libjpeg-turbo colour space that takes rows in the blue, green, red order of a DIB. It must
    // be set before jpeg_set_defaults, which derives the file's colour space from it.
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    // A marker can be written only between jpeg_start_compress and the first scanline. Its length
    // field has 16 bits and counts itself, so `app1` may hold at most 65533 bytes.
    if (!app1.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    // The picture has one colour, so a single row is built and written again for each scanline.
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int x = 0; x < w; ++x)
        std::memcpy(&row[size_t(x) * 3], bgr, 3);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // `mem` and `size` are final only once jpeg_finish_compress has flushed the output, so the
    // copy cannot be made earlier.
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

// The Exif block (without the APP1 marker) that carries `thumbnail`.
std::vector<uint8_t> exifWithThumbnail(const std::vector<uint8_t>& thumbnail)
{
    ExifData* exif = exif_data_new();
    // The thumbnail is copied into malloc memory because exif_data_unref releases exif->data with
    // free; a pointer into the vector would be freed twice.
    exif->data = static_cast<unsigned char*>(std::malloc(thumbnail.size()));
    std::memcpy(exif->data, thumbnail.data(), thumbnail.size());
    exif->size = unsigned(thumbnail.size());
    unsigned char* block = nullptr;
    unsigned int size = 0;
    // Allocates the block, which the caller frees. It starts with the Exif signature, so solidJpeg
    // can write it as APP1 payload unchanged.
    exif_data_save_data(exif, &block, &size);
    std::vector<uint8_t> out(block, block + size);
    std::free(block);
    exif_data_unref(exif);
    return out;
}

// Fixture for the tests that need files on disk. It adds a way to redirect the folder where the
// service is looked up, and a makeTiff that takes a bare name and places the file under `dir`, by
// default 40 x 30 without a resolution.
class ImageFileAccess : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "zuvlead_test_"; }
    static void useServiceFolder(const fs::path& folder)
    {
        // A failed ASSERT leaves just this helper, not the calling test, which would go on with
        // the previous folder.
        ASSERT_TRUE(reg::writeString(reg::Hive::LocalMachine, kZuvSuiteKey, "Com_path", folder.string()));
    }
    fs::path makeTiff(const std::string& name, int pages, uint32_t w = 40, uint32_t h = 30, float xdpi = 0,
                      float ydpi = 0)
    {
        return ServiceFixture::makeTiff(dir / name, pages, w, h, xdpi, ydpi);
    }
};

TEST(zuv_IsImageFile, ByExtension)
{
    struct Case {
        const char* path;
        int result;
    } const cases[] = {
        {"/x/a.JPG", 1},   {"/x/a.jpeg", 1}, {"/x/scan.KVP", 1}, {"/x/b.tiff", 1}, {"/x/c.fpx", 1},
        {"/x/a.htm", 0},   {"/x/a.html", 0}, {"/x/noext", 0},    {"/x/a.", 0},     {"/x/a.jp", 0},
        {"/x/a.pdf", 0},  // no service loaded in the process: no plug-in claims it
    };
    // Case is ignored (".KVP" counts) and the whole extension must match: ".jp" is refused
    // although ".jpeg" begins with it.
    for (const Case& c : cases)
        EXPECT_EQ(zuv_IsImageFile(c.path), c.result) << c.path;
    EXPECT_EQ(zuv_IsImageFile(nullptr), 0);
}

TEST_F(ImageFileAccess, LeadNeedsTheService)
{
    EXPECT_EQ(zuv_DeleteLead(nullptr), nullptr);
    useServiceFolder(dir);  // no service there
    EXPECT_EQ(zuv_NewLead(nullptr), nullptr);
    // The file exists, which rules out a missing file as the reason for the -4 results below.
    const fs::path file = dir / "a.bmp";
    std::ofstream(file) << "x";
    // -7 is no possible page count, so finding it afterwards shows that a failed call leaves the
    // output alone.
    short pages = -7;
    EXPECT_EQ(zuv_GetFileInf(file.c_str(), 0, &pages, nullptr, nullptr), -4);
    EXPECT_EQ(pages, -7);
    CZuvImage out;
    EXPECT_EQ(zuv_THM_MkThumbData2(file.c_str(), 1, 160, 0, &out, nullptr, nullptr, nullptr, 0), -4);
    EXPECT_EQ(zuv_THM_ResizeDataUseQvgd(&out, 160, 0, nullptr, nullptr), -4);
}

TEST_F(ImageFileAccess, PageCountsAndPermissionsKept)
{
    void* lead = zuv_NewLead(nullptr);
    ASSERT_NE(lead, nullptr);
    auto* object = static_cast<CKvessaImageFile*>(lead);
    const fs::path three = makeTiff("three.tif", 3);
    const fs::path one = makeTiff("one.tif", 1);
    // The owner loses write access here; the page count must still succeed and the mode must come
    // out unchanged.
    fs::permissions(one, fs::perms::owner_read | fs::perms::group_read);
    struct Case {
        fs::path file;
        void* lead;
        short result, pages;
    } const cases[] = {
        {three, lead, 0, 3}, {three, nullptr, 0, 3}, {one, lead, 0, 1}, {dir / "missing.tif", lead, -1, -7},
    };
    for (const Case& c : cases) {
        // The missing file has no mode to read, so a placeholder is stored and the later
        // comparison is skipped for it.
        const auto before = fs::exists(c.file) ? fs::status(c.file).permissions() : fs::perms::none;
        short pages = -7;
        EXPECT_EQ(zuv_GetFileInf(c.file.c_str(), 0, &pages, nullptr, c.lead), c.result) << c.file;
        EXPECT_EQ(pages, c.pages) << c.file;
        if (fs::exists(c.file)) {
            EXPECT_EQ(fs::status(c.file).permissions(), before) << c.file;
        }
    }
    // FileInfo stores what it learned about page 2 in the object, and the getters below read that,
    // so it has to run first.
    EXPECT_EQ(object->FileInfo(three.c_str(), 2), 0);
    EXPECT_EQ(object->Width(), 40);
    EXPECT_EQ(object->Height(), 30);
    EXPECT_EQ(object->FormatCode(), 3);
    EXPECT_EQ(object->CompressionName(), "CCITT Group 4 Fax");
    // A read-only folder (no probe file can be made) is still examined.
    if (::geteuid() != 0) {
        // Replaces the whole mode, leaving the folder without write permission. Root is excluded
        // above because permission bits do not hold it back.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        short pages = 0;
        EXPECT_EQ(zuv_GetFileInf(three.c_str(), 0, &pages, nullptr, lead), 0);
        EXPECT_EQ(pages, 3);
        // Write access is needed again before anything in the folder can be removed. The checks
        // above are EXPECTs, so a failure there still reaches this line.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    }
    // Pages are held, copied and taken back.
    ASSERT_EQ(object->LoadPage(three.c_str(), 2), 0);
    // The copy belongs to the test: TakePage reads the page back from the handle without taking it
    // over, hence the GlobalFree that follows.
    HGLOBAL copy = object->CopyPage();
    ASSERT_NE(copy, HGLOBAL(0));
    EXPECT_EQ(object->TakePage(copy), 0);
    GlobalFree(copy);
    object->ReleasePage();
    EXPECT_EQ(object->CopyPage(), HGLOBAL(0));
    EXPECT_NE(object->LoadPage((dir / "missing.tif").c_str(), 1), 0);
    // Returns the pointer it was given, which may be compared but no longer dereferenced.
    EXPECT_EQ(zuv_DeleteLead(lead), lead);
}

// The object zuv_NewLead hands out is the viewer's imaging object too: its operations work on
// the page the service loaded, and the service saves what they made.
TEST_F(ImageFileAccess, LeadOperationsWorkOnTheServicePage)
{
    void* lead = zuv_NewLead(nullptr);
    ASSERT_NE(lead, nullptr);
    auto* object = static_cast<CKvessaImageFile*>(lead);
    // The void pointer is first cast to the full type and then converted to its base. Casting it
    // straight to CLead* would be wrong if that base does not sit at the start of the object.
    CLead* imaging = object;
    const fs::path three = makeTiff("turn.tif", 3, 40, 30);
    ASSERT_EQ(object->LoadPage(three.c_str(), 2), 0);
    // 9000 is a quarter turn, in hundredths of a degree, so the 40 x 30 page becomes 30 x 40.
    ASSERT_EQ(imaging->Rotate(9000, TRUE, RGB(255, 255, 255)), 0);
    EXPECT_EQ(imaging->ImageWidth(), 30);
    EXPECT_EQ(imaging->ImageHeight(), 40);
    ASSERT_EQ(imaging->Resize(60, 80, CLead::kResizeNearest), 0);
    const fs::path saved = dir / "turned.tif";
    ASSERT_EQ(object->SavePage(saved.c_str(), 3, false), 0);
    // Reading the saved file back as 60 x 80 proves that SavePage wrote the turned and resized
    // page held in memory, not the 40 x 30 page of the source file.
    ASSERT_EQ(object->FileInfo(saved.c_str(), 1), 0);
    EXPECT_EQ(object->Width(), 60);
    EXPECT_EQ(object->Height(), 80);
    object->ReleasePage();
    // Both views share one page: releasing it through the service side leaves the imaging side
    // without a bitmap.
    EXPECT_EQ(imaging->GetDib(), HGLOBAL(0));
    EXPECT_EQ(zuv_DeleteLead(lead), lead);
}

TEST_F(ImageFileAccess, ThumbnailsThroughTheService)
{
    const fs::path three = makeTiff("three.tif", 3);
    void* lead = zuv_NewLead(nullptr);
    ASSERT_NE(lead, nullptr);
    struct Case {
        // The longer side is fitted to `side` and the other follows: 40 x 30 with side 20 is
        // halved to 20 x 15, with side 160 it grows fourfold to 160 x 120.
        short page;
        int side;
        void* lead;
        int result;
        long width, height;
        int bits;
    } const cases[] = {
        {2, 20, lead, 0, 20, 15, 8},      // reduced by the service (bi-level pages come back grey)
        {1, 160, nullptr, 0, 160, 120, 1}, // never enlarged by the service, then fitted exactly
        {3, 40, lead, 0, 40, 30, 1},       // already the box side: as it is
        {4, 40, lead, -5, 0, 0, 0},        // no such page
    };
    for (const Case& c : cases) {
        CZuvImage out;
        ZUV_FILEINF info{};
        ASSERT_EQ(zuv_THM_MkThumbData2(three.c_str(), c.page, c.side, 0, &out, nullptr, &info, c.lead, 0), c.result)
            << c.page;
        if (c.result != 0)
            continue;
        const ZUV_IMAGE* img = out;
        const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
        EXPECT_EQ(h->biWidth, c.width) << c.page;
        EXPECT_EQ(h->biHeight, c.height) << c.page;
        EXPECT_EQ(h->biBitCount, c.bits) << c.page;
        EXPECT_EQ(info.totalPages, 3) << c.page;
        EXPECT_EQ(info.colourBits, 1) << c.page;
        // Size and colour depth here are those of the page in the file, the same for each box
        // side.
        EXPECT_EQ(info.width, 40u) << c.page;
        EXPECT_EQ(info.height, 30u) << c.page;
        EXPECT_EQ(info.paperCode, 0) << c.page;  // no resolution given
    }
    CZuvImage out;
    EXPECT_EQ(zuv_THM_MkThumbData2((dir / "missing.tif").c_str(), 1, 40, 0, &out, nullptr, nullptr, lead, 0), -5);
    ASSERT_EQ(zuv_THM_MkThumbData2(three.c_str(), 1, 40, 0, &out, nullptr, nullptr, lead, 0), 0);
    // The resize works in place: `out` holds the 40 x 30 thumbnail as input and the 20 x 15 one
    // afterwards, so the header is fetched after this call.
    ASSERT_EQ(zuv_THM_ResizeDataUseQvgd(&out, 20, 0, lead, nullptr), 0);
    const ZUV_IMAGE* img = out;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
    EXPECT_EQ(h->biWidth, 20);
    EXPECT_EQ(h->biHeight, 15);
    zuv_DeleteLead(lead);
}

TEST_F(ImageFileAccess, ExifThumbnailIsPreferred)
{
    // The main image is blue, 640 x 480; the stored thumbnail is red, 160 x 120.
    const uint8_t blue[3] = {255, 0, 0}, red[3] = {0, 0, 255};
    // Thumbnail and main image share the 4:3 shape, and both fit an 80 box as 80 x 60. Size
    // therefore cannot tell which one was used, and the colour has to.
    const auto thumb = solidJpeg(160, 120, red, {});
    const fs::path withThumb = dir / "exif.jpg", plain = dir / "plain.jpg";
    for (const auto& [file, app1] : {std::pair{withThumb, exifWithThumbnail(thumb)}, std::pair{plain, std::vector<uint8_t>{}}}) {
        const auto bytes = solidJpeg(640, 480, blue, app1);
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    struct Case {
        fs::path file;
        bool redExpected;
    } const cases[] = {{withThumb, true}, {plain, false}};
    for (const Case& c : cases) {
        CZuvImage out;
        ZUV_FILEINF info{};
        ASSERT_EQ(zuv_THM_MkThumbData2(c.file.c_str(), 1, 80, 0, &out, nullptr, &info, nullptr, 0), 0) << c.file;
        const ZUV_IMAGE* img = out;
        const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
        EXPECT_EQ(h->biWidth, 80) << c.file;
        EXPECT_EQ(h->biHeight, 60) << c.file;
        ASSERT_EQ(h->biBitCount, 24) << c.file;
        // Picks the pixel at row 30, column 40, the middle of the 80 x 60 result. DIB rows are
        // padded to four bytes: 80 * 3 = 240 is already a multiple, so the offset is 30 * 240 +
        // 120 = 7320.
        const auto* px = static_cast<const uint8_t*>(img->bits) + 30 * ((80 * 3 + 3) / 4 * 4) + 40 * 3;
        // Bytes lie in blue, green, red order, so px[2] is red. Ranges are tested instead of exact
        // values because JPEG is lossy.
        EXPECT_EQ(px[2] > 200 && px[0] < 60, c.redExpected) << c.file;  // red from the thumbnail
        EXPECT_EQ(px[0] > 200 && px[2] < 60, !c.redExpected) << c.file;
        EXPECT_EQ(info.width, 640u) << c.file;  // the page itself is what is reported
        EXPECT_EQ(info.height, 480u) << c.file;
        EXPECT_EQ(info.colourBits, 24) << c.file;
    }
}

TEST_F(ImageFileAccess, OwnCoreMaker)
{
    struct Case {
        const char* name;
        uint32_t w, h;
        float xdpi, ydpi;
        long tw, th;
        int paper;
    } const cases[] = {
        // 204 x 98 dpi fax page (215 x 297 mm, A4): scaled as 1728 x 2290, so it stands.
        {"fax.tif", 1728, 1145, 204, 98, 75, 100, 2},
        // No resolution: measured at 150 dpi, 1240 x 1754 is A4.
        {"a4.tif", 1240, 1754, 0, 0, 70, 100, 2},
        {"square.tif", 300, 300, 300, 300, 100, 100, 0},
    };
    // The height fills the box of 100 and the width is cut, not rounded: 1728 * 100 / 2290 = 75.4
    // gives 75, and 1240 * 100 / 1754 = 70.7 gives 70.
    for (const Case& c : cases) {
        const fs::path file = makeTiff(c.name, 2, c.w, c.h, c.xdpi, c.ydpi);
        const auto before = fs::status(file).permissions();
        CZuvImage out;
        ZUV_FILEINF info{};
        // The maker is handed a writable character buffer, so the path is copied into a string
        // first.
        std::string path = file.string();
        ASSERT_EQ(zuv_THM_MkThumbData(path.data(), 1, 100, 100, &out, nullptr, &info, nullptr, 0), 0) << c.name;
        const ZUV_IMAGE* img = out;
        const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
        EXPECT_EQ(h->biWidth, c.tw) << c.name;
        EXPECT_EQ(h->biHeight, c.th) << c.name;
        // This maker returns bi-level pages with 4 bits per pixel, unlike the 8 bits of a page
        // reduced through zuv_THM_MkThumbData2.
        EXPECT_EQ(h->biBitCount, 4) << c.name;
        EXPECT_EQ(info.totalPages, 2) << c.name;
        EXPECT_EQ(info.colourBits, 1) << c.name;
        EXPECT_EQ(info.paperCode, c.paper) << c.name;
        EXPECT_EQ(info.width, c.w) << c.name;
        EXPECT_EQ(info.height, c.h) << c.name;
        EXPECT_EQ(fs::status(file).permissions(), before) << c.name;
    }
    CZuvImage out;
    std::string missing = (dir / "missing.tif").string();
    EXPECT_EQ(zuv_THM_MkThumbData(missing.data(), 1, 100, 100, &out, nullptr, nullptr, nullptr, 0), -5);
}

// A TIFF page of three separate uncompressed planes whose strips hold fewer bytes than the planes
// need (the rows' bytes are in the file behind them) is read by no road: both makers fail, the
// exported one after falling back on the imaging kit. The same page with whole counts is made.
TEST_F(ImageFileAccess, ShortPlaneStripsGiveNoThumbnail)
{
    // Builds the TIFF by hand, as an ordinary writer would not produce wrong strip counts. The
    // planes fill bytes 8 to 151, the three sample depths start at 152, the strip offsets at 160,
    // the strip byte counts at 172 and the directory at 184. A divisor of 2 declares 24 bytes for
    // each 48-byte plane.
    auto planarPage = [this](const char* name, uint32_t countDivisor) {
        constexpr uint32_t w = 8, h = 6, plane = w * h, ifd = 184;
        std::vector<uint8_t> b(ifd + 2 + 10 * 12 + 4, 0);
        // Low byte first, to match the "II" byte order mark written below.
        auto put16 = [&](size_t at, uint32_t v) { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); };
        auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
        b[0] = b[1] = 'I';
        put16(2, 42);
        put32(4, ifd);
        for (uint32_t p = 0; p < 3; ++p) {
            std::memset(&b[8 + p * plane], int(200 - 70 * p), plane);
            put32(160 + 4 * p, 8 + p * plane);
            put32(172 + 4 * p, plane / countDivisor);
            put16(152 + 2 * p, 8);
        }
        // Each row is tag, field type (3 for 16 bits, 4 for 32 bits), count and value, in the
        // ascending tag order TIFF requires. Three 16-bit or 32-bit values do not fit the
        // four-byte value field, so tags 258, 273 and 279 hold the offsets 152, 160 and 172
        // instead.
        const uint32_t entries[10][4] = {{256, 3, 1, w},   {257, 3, 1, h},   {258, 3, 3, 152}, {259, 3, 1, 1},
                                         {262, 3, 1, 2},   {273, 4, 3, 160}, {277, 3, 1, 3},   {278, 4, 1, h},
                                         {279, 4, 3, 172}, {284, 3, 1, 2}};
        put16(ifd, 10);
        // Entries are 12 bytes each after the two-byte entry count. The four bytes behind the last
        // one stay zero, which marks the end of the directory chain and makes this a one-page
        // file.
        for (size_t i = 0; i < 10; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            put16(e, entries[i][0]);
            put16(e + 2, entries[i][1]);
            put32(e + 4, entries[i][2]);
            put32(e + 8, entries[i][3]);
        }
        const fs::path file = dir / name;
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the path is returned.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return file.string();
    };
    struct Case {
        std::string path;
        bool made;
    } cases[] = {{planarPage("whole.tif", 1), true}, {planarPage("short.tif", 2), false}};
    for (Case& c : cases) {
        CZuvImage out, own;
        EXPECT_EQ(zuv_THM_MkThumbData2(c.path.c_str(), 1, 40, 0, &out, nullptr, nullptr, nullptr, 0), c.made ? 0 : -5)
            << c.path;
        // Only success or failure is compared for this maker; its status goes into the message.
        const short status = zuv_THM_MkThumbData(c.path.data(), 1, 40, 40, &own, nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(status == 0, c.made) << c.path << ": " << status;
    }
}

// The exported maker's JPEG roads: the Exif thumbnail as it is; without Exif, the codec decodes
// the page (reduced while decoding) instead of the service.
TEST_F(ImageFileAccess, OwnCoreMakerJpegRoads)
{
    const uint8_t blue[3] = {255, 0, 0}, red[3] = {0, 0, 255};
    const fs::path withThumb = dir / "exif.jpg", plain = dir / "plain.jpg";
    for (const auto& [file, app1] : {std::pair{withThumb, exifWithThumbnail(solidJpeg(160, 120, red, {}))},
                                     std::pair{plain, std::vector<uint8_t>{}}}) {
        // The main image is eight times the thumbnail's width, 1280 against 160, so the sizes
        // reported below cannot be mistaken for the stored thumbnail's.
        const auto bytes = solidJpeg(1280, 960, blue, app1);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    struct Case {
        fs::path file;
        bool redExpected;
    } const cases[] = {{withThumb, true}, {plain, false}};
    for (const Case& c : cases) {
        CZuvImage out;
        ZUV_FILEINF info{};
        std::string path = c.file.string();
        ASSERT_EQ(zuv_THM_MkThumbData(path.data(), 1, 80, 80, &out, nullptr, &info, nullptr, 0), 0) << c.file;
        const ZUV_IMAGE* img = out;
        const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
        EXPECT_EQ(h->biWidth, 80) << c.file;
        EXPECT_EQ(h->biHeight, 60) << c.file;
        ASSERT_EQ(h->biBitCount, 24) << c.file;
        const auto* px = static_cast<const uint8_t*>(img->bits) + 30 * ((80 * 3 + 3) / 4 * 4) + 40 * 3;
        EXPECT_EQ(px[2] > 200 && px[0] < 60, c.redExpected) << c.file;
        EXPECT_EQ(px[0] > 200 && px[2] < 60, !c.redExpected) << c.file;
        EXPECT_EQ(info.width, 1280u) << c.file;
        EXPECT_EQ(info.height, 960u) << c.file;
        EXPECT_EQ(info.colourBits, 24) << c.file;
    }
}

// A file the service has no plug-in for (no BMP plug-in is in the test's service folder) is
// counted by the imaging kit.
TEST_F(ImageFileAccess, KitCountsWhatTheServiceCannot)
{
    std::vector<uint8_t> bmp(54 + 4 * 2, 0);  // 2 x 2 pixels, 24 bits
    // Values for the BMP headers: file size, an unused slot, the pixel offset 54 (14 + 40), then
    // info header size, width and height. They are copied bytewise because offsets 2, 10 and 14
    // are not aligned for 32-bit stores, and this relies on a little-endian host.
    const uint32_t fields[] = {uint32_t(bmp.size()), 0, 54, 40, 2, 2};
    bmp[0] = 'B';
    bmp[1] = 'M';
    std::memcpy(&bmp[2], &fields[0], 4);
    std::memcpy(&bmp[10], &fields[2], 4);
    // One 12-byte copy fills three neighbouring fields: header size at 14, width at 18 and height
    // at 22.
    std::memcpy(&bmp[14], &fields[3], 12);
    bmp[26] = 1;
    bmp[28] = 24;
    const fs::path file = dir / "kit.bmp";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    short pages = 0;
    EXPECT_EQ(zuv_GetFileInf(file.c_str(), 0, &pages, nullptr, nullptr), 0);
    EXPECT_EQ(pages, 1);
    // The name says BMP but the content lacks the "BM" signature, so the kit cannot count it
    // either and the result is -1, not the -4 of an absent service.
    std::ofstream(dir / "junk.bmp") << "not a picture";
    EXPECT_EQ(zuv_GetFileInf((dir / "junk.bmp").c_str(), 0, &pages, nullptr, nullptr), -1);
}

TEST(CKvessaImageFile, FormatCodesAndCompressionNames)
{
    // Each pair is a service code and the kit format expected for it; 999 stands for a code
    // without a mapping, which gives 0.
    const int pairs[][2] = {{10, 6},   {20, 3},   {30, 10},  {40, 115}, {50, 50},  {210, 1}, {230, 15},
                            {240, 76}, {250, 75}, {260, 4},  {270, 57}, {280, 80}, {999, 0}};
    for (const auto& p : pairs)
        EXPECT_EQ(CKvessaImageFile::KitFormatOf(p[0]), p[1]) << p[0];
    // The arguments are TIFF compression tag values; 32773 is PackBits, a run-length scheme.
    EXPECT_STREQ(CKvessaImageFile::CompressionNameOf(4), "CCITT Group 4 Fax");
    EXPECT_STREQ(CKvessaImageFile::CompressionNameOf(32773), "Run Length");
    EXPECT_STREQ(CKvessaImageFile::CompressionNameOf(1), "None");
}

}  // namespace
