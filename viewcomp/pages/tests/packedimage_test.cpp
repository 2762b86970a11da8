// Packed images through the real image-file service: exact-size resizing with and without the
// service's help, quarter turns, a page loaded with or without its marks, and a packed DIB kept
// in a file.
#include "viewcomp/pages/packedimage.h"

#include "viewcomp/frame/objects_p.h"

#include "platform/imagekit/transform.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using namespace ostcimgi::pages;

namespace packedimage_test {

// Returns a new movable block that the caller must release with GlobalFree. Movable memory has to
// be locked to get an address, and the unlock here leaves the handle free for the code under test.
HGLOBAL blockOf(const std::vector<uint8_t>& bytes)
{
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    return g;
}

// Copies the whole block as GlobalSize reports it, so comparing two results covers the header, the
// colour table, the pixels and the padding of the rows together.
std::vector<uint8_t> bytesOf(HGLOBAL g)
{
    std::vector<uint8_t> out(GlobalSize(g));
    std::memcpy(out.data(), GlobalLock(g), out.size());
    GlobalUnlock(g);
    return out;
}

// Reads the size from the header at the front of the block. A top-down DIB has a negative
// biHeight, so the absolute value is taken to compare both row orders alike.
SIZE sizeOf(HGLOBAL g)
{
    BITMAPINFOHEADER h{};
    std::memcpy(&h, GlobalLock(g), sizeof h);
    GlobalUnlock(g);
    return {h.biWidth, std::abs(h.biHeight)};
}

class PackedImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so templ must be a modifiable
        // string, and it holds the real folder name afterwards.
        std::string templ = (fs::temp_directory_path() / "ostcimgi-packed-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        ostcimgi::setComponentFolder((fs::path(std::getenv("KV_BINARY_DIR")) / "bin").string());
        ASSERT_EQ(ostcimgi::CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&m_io)), S_OK);
        ASSERT_EQ(m_io->Open(0, "Kelvara Pro Image", 0), 1);
        // The binding is taken once the service is open and is used by the tests until TearDown
        // closes it, so m_io must stay open as long as m_service is passed around.
        m_service = bindingOf(m_io);
        ASSERT_NE(m_service.entry, nullptr);
    }
    void TearDown() override
    {
        m_io->Close();
        m_io->Release();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    HGLOBAL picture(int w, int h, unsigned bits = 24)
    {
        const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        auto made = kv::imagekit::createBitmap(w, h, bits, bits == 1 ? std::span<const RGBQUAD>(bw) : std::span<const RGBQUAD>(),
                                               3937, 3937);
        // An EXPECT, because the ASSERT macros return without a value and can't be used in a
        // function that returns a handle.
        EXPECT_TRUE(made);
        return blockOf(*made);
    }
    fs::path m_dir;
    IImageFileIo* m_io = nullptr;
    ServiceBinding m_service;
};

TEST_F(PackedImageTest, ResizeGivesExactlyTheAskedSize)
{
    struct Case {
        int w, h, toW, toH;
    };
    // The second case traced: fitting 1000x500 so that the longer side is 200 gives 200x100, which
    // is not the 200x200 asked for, so a further step must stretch the height to 200.
    const Case cases[] = {
        {1000, 500, 200, 100}, // the service alone: the longer side becomes 200
        {1000, 500, 200, 200}, // the service keeps the aspect: resampled after it
        {100, 50, 200, 100},   // the service never enlarges
        {40, 40, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.toW << "x" << c.toH);
        HGLOBAL source = picture(c.w, c.h);
        const std::vector<uint8_t> before = bytesOf(source);
        HGLOBAL sized = ResizePackedDib(source, c.toW, c.toH, &m_service);
        ASSERT_NE(sized, HGLOBAL(0));
        EXPECT_EQ(sizeOf(sized).cx, c.toW);
        EXPECT_EQ(sizeOf(sized).cy, c.toH);
        EXPECT_EQ(bytesOf(source), before) << "the source stays as it was";
        GlobalFree(sized);
        GlobalFree(source);
    }
    EXPECT_EQ(ResizePackedDib(0, 10, 10, &m_service), HGLOBAL(0));
}

TEST_F(PackedImageTest, TurnsByQuarterTurnsOnly)
{
    HGLOBAL source = picture(30, 10);
    struct Case {
        int32_t angle;
        bool made;
        SIZE size;
    };
    // A quarter turn swaps the sides, 30x10 to 10x30, and a half turn keeps them. An angle of -90
    // is refused with a null handle like 45; it is not taken as 270.
    const Case cases[] = {{90, true, {10, 30}}, {180, true, {30, 10}}, {270, true, {10, 30}}, {45, false, {}}, {-90, false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        HGLOBAL turned = TurnPackedDib(source, c.angle, &m_service);
        ASSERT_EQ(turned != 0, c.made);
        if (turned) {
            EXPECT_EQ(sizeOf(turned).cx, c.size.cx);
            EXPECT_EQ(sizeOf(turned).cy, c.size.cy);
            GlobalFree(turned);
        }
    }
    GlobalFree(source);
}

TEST_F(PackedImageTest, FileRoundTripAndReadingAtAnotherSize)
{
    const std::string path = (m_dir / "full.dib").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    HGLOBAL source = picture(37, 11, 1); // rows padded, with a colour table
    {
        auto* bytes = static_cast<uint8_t*>(GlobalLock(source));
        // Offset 48 is the 40-byte header plus two colour entries of 4 bytes, so the fill leaves
        // both intact. A row of 37 bits needs 5 bytes and is padded to 8, and the pattern runs
        // through the padding too.
        for (size_t i = 48; i < GlobalSize(source); i += 3)
            bytes[i] = uint8_t(i * 7);
        GlobalUnlock(source);
    }
    // The descriptor is not rewound between this write and the two reads below, so the functions
    // under test have to find the start of the file themselves.
    ASSERT_EQ(WritePackedDibFile(fd, source), 0);
    HGLOBAL back = ReadPackedDibFile(fd, 37, 11, &m_service);
    ASSERT_NE(back, HGLOBAL(0));
    EXPECT_EQ(bytesOf(back), bytesOf(source));
    GlobalFree(back);
    // Asking for a size other than the stored 37x11 must still give exactly 20x20, although the
    // proportions change.
    HGLOBAL smaller = ReadPackedDibFile(fd, 20, 20, &m_service);
    ASSERT_NE(smaller, HGLOBAL(0));
    EXPECT_EQ(sizeOf(smaller).cx, 20);
    EXPECT_EQ(sizeOf(smaller).cy, 20);
    GlobalFree(smaller);
    EXPECT_EQ(WritePackedDibFile(-1, source), -1);
    EXPECT_EQ(ReadPackedDibFile(-1, 37, 11, &m_service), HGLOBAL(0));
    ::close(fd);
    GlobalFree(source);
}

TEST_F(PackedImageTest, PageWithOrWithoutItsMarks)
{
    // A page with a block of two marks.
    HGLOBAL image = picture(60, 40);
    ANNOT_MARK a, b;
    a.kind = MARK_RECT;
    a.bounds = {1, 1, 10, 10};
    b.kind = MARK_FILLED_RECT;
    b.bounds = {5, 5, 20, 20};
    ANNOT_MARK* marks[] = {&a, &b};
    HGLOBAL block = 0;
    uint32_t length = 0;
    // The annotation functions answer 0 for success while the service methods answer 1, so the
    // expected values in this test differ from call to call.
    ASSERT_EQ(WriteAnnotationBlock(marks, 2, &block, &length), 0);
    const std::string path = (m_dir / "marked.tif").string();
    IMG_PAGEIO out{};
    std::strncpy(out.path, path.c_str(), sizeof out.path - 1);
    out.page = 1;
    out.dib = image;
    out.annotation = block;
    out.annotationSize = int32_t(length);
    IMG_FORMATDESC* tiff = nullptr;
    ASSERT_EQ(m_io->FindFormatById(20, &tiff), 1);
    ASSERT_EQ(m_io->SaveDocument(path.c_str(), tiff, 1, &out), 1);
    // The block and the image are lent to the save through the page record, so they can be freed
    // only after SaveDocument has returned.
    GlobalFree(block);
    GlobalFree(image);

    struct Case {
        int mode;
        int result;
        int32_t count;
    };
    // Mode 0 brings the picture with both marks and mode 1 the picture alone. Mode 2 is refused
    // with -1 and must leave neither a picture nor marks in the record.
    for (const Case& c : {Case{0, 0, 2}, Case{1, 0, 0}, Case{2, -1, 0}}) {
        SCOPED_TRACE(c.mode);
        PAGE_MARKS_RECORD r{};
        std::strncpy(r.page.path, path.c_str(), sizeof r.page.path - 1);
        r.page.page = 1;
        // The file information is read into the same record before the page is loaded, and the
        // header it fills in already gives the width of 60.
        ASSERT_EQ(ReadPageFileInfo(&r.page, &m_service), 0);
        EXPECT_EQ(r.page.header.biWidth, 60);
        EXPECT_EQ(LoadPageWithMarks(&r, &m_service, c.mode), c.result);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.page.dib != 0, c.result == 0);
        if (c.count == 2) {
            // The second mark read is the second one written, so the block keeps the order of the
            // marks.
            EXPECT_EQ(r.marks[1]->kind, MARK_FILLED_RECT);
        }
        FreeMarks(r.marks, r.count);
        if (r.page.dib)
            GlobalFree(r.page.dib);
    }
    IMG_PAGEIO missing{};
    std::strncpy(missing.path, (m_dir / "none.tif").c_str(), sizeof missing.path - 1);
    missing.page = 1;
    EXPECT_EQ(ReadPageFileInfo(&missing, &m_service), -1);
}

} // namespace packedimage_test
