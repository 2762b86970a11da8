// qvimgbmp as the image-file service drives it: sessions, the descriptor, identification of the
// kit's formats, page information, loading and saving by the target's extension.
#include "imaging/family/qvimgbmp/tests/pluginhost.h"

#include "platform/imagekit/imagekit.h"

namespace qvimgbmp_test {

namespace {

using namespace pluginhost;
using namespace kittest;
namespace kit = kv::imagekit;

// Per-user state (the plug-in's log) goes to a private folder for this run.
const bool g_home = [] {
    // The static keeps the TempDir object alive after the lambda returns, so the folder named by
    // KELVARA_HOME keeps its owner while the tests run. The variable is set during static
    // initialization, before a fixture loads the plug-in.
    static TempDir home;
    setenv("KELVARA_HOME", home.path().c_str(), 1);
    return true;
}();

class QvimgBmp : public ::testing::Test {
protected:
    // m_entry is filled by its member initializer before SetUp runs. A fatal failure here makes
    // gtest skip the test body, so no test calls through a null entry pointer.
    void SetUp() override { ASSERT_NE(m_entry, nullptr) << dlerror(); }
    // Writes the file with the kit rather than the plug-in, so that loading and identification are
    // checked against files the plug-in did not make. With multi set, a second call on the same
    // name adds a page. A failed save is reported but the path is still returned.
    std::filesystem::path saved(const std::string& name, int format, std::vector<uint8_t> dib, bool multi = false)
    {
        kit::SaveOptions o;
        o.format = format;
        o.multiPage = multi;
        EXPECT_TRUE(kit::savePage(m_dir / name, dib, o)) << name;
        return m_dir / name;
    }
    OstrelImageEntryProc m_entry = loadEntry("qvimgbmp");
    TempDir m_dir;
};

TEST_F(QvimgBmp, SessionsAndDescriptor)
{
    Session s(m_entry);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.desc.formatId, 10);
    EXPECT_EQ(s.desc.canLoad, 1);
    EXPECT_EQ(s.desc.canSave, 1);
    EXPECT_EQ(s.desc.minReduction, 0);
    EXPECT_EQ(s.desc.extensionCount, 1);
    EXPECT_STREQ(s.desc.extensions[0], "bmp");
    // The literal is split before the C because a hex escape takes every hex digit that follows:
    // \x83C would be read as one escape too large for a char.
    EXPECT_STREQ(s.desc.description, "BMP\x83t\x83@\x83""C\x83\x8b") << "BMPファイル in CP932";
    EXPECT_EQ(s.desc.compressionCount, 0);

    IMG_COMPPARAM cp{};
    cp.mode = 2;
    // Starts at 3 so that the 0 expected afterwards shows that the plug-in wrote the field.
    cp.desc.compressionCount = 3;
    EXPECT_EQ(s.call(IMG_CMD_GETPARAMETER, &cp), 1);
    EXPECT_EQ(cp.desc.compressionCount, 0) << "nothing to choose, no dialog";

    int32_t version[4] = {};
    ASSERT_EQ(s.call(IMG_CMD_GETVERSION, version), 1);
    EXPECT_EQ(version[0], 5);
    EXPECT_EQ(version[2], 34);

    // Bad handles and bad opens, as the TIFF plug-in answers them, logged under this module.
    int32_t code = 0;
    // No session has handle 999, so the error cannot be read from one; the log text is what shows
    // code 1001.
    EXPECT_EQ(m_entry(IMG_CMD_GETLASTERROR, 999, &code), 0);
    EXPECT_NE(logText("qvimgbmp").find("OstrelImageEntry\r\nPoint01\r\nAppErr=1001"), std::string::npos);
    IMG_OPENPARAM bad{};
    bad.errorDisplay = 2;
    EXPECT_EQ(m_entry(IMG_CMD_OPEN, 0, &bad), 0);
    IMG_OPENPARAM unnamed{};
    ASSERT_EQ(m_entry(IMG_CMD_OPEN, 0, &unnamed), 1) << "an empty caption takes the module's";
    // This second session is opened by hand while s is still open, so no Session object closes it
    // and the test has to.
    EXPECT_EQ(m_entry(IMG_CMD_CLOSE, unnamed.handle, nullptr), 1);
    // 99 is no command of the plug-in: the call fails and the code stays with the session for the
    // two reads below.
    EXPECT_EQ(s.call(99, &code), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_FUNCTION);
    EXPECT_EQ(s.lastError(), IMG_ERR_FUNCTION) << "reading the code keeps it";
}

TEST_F(QvimgBmp, AnswersForTheKitsBitmapFormats)
{
    const auto dib = sampleDib(20, 10, 8);
    // Bytes that read as a TGA header but hold no picture: TGA has no signature to go by.
    writeFile(m_dir / "short.tga", std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 24, 0, 1, 2, 3});
    // An answer of 10 means recognised and 0 means not. In short.tga the 18-byte header announces
    // 100 x 100 pixels of 24 bits, which needs 30000 bytes, but 3 follow, so the expected answer
    // is 0.
    struct Case {
        std::filesystem::path file;
        int answer;
    } cases[] = {
        {saved("a.bmp", kit::kFormatBmp, dib), 10},
        {saved("a.pcx", kit::kFormatPcx, dib), 10},
        {saved("a.png", kit::kFormatPng, dib), 10},
        {saved("a.psd", kit::kFormatPsd, dib), 10},
        {saved("a.tga", kit::kFormatTga, dib), 10},
        {saved("a.wmf", kit::kFormatWmf, dib), 10},
        {saved("bitmap.jpg", kit::kFormatBmp, dib), 10}, // the contents count, not the name
        {saved("a.jpg", kit::kFormatJfif, dib), 0},
        {saved("a.tif", kit::kFormatTiff, dib), 0},
        {m_dir / "missing.bmp", 0},
        {m_dir / "short.tga", 0},
    };
    Session s(m_entry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        IMG_IDENTIFY id = identifyRecord(c.file);
        // Neither 10 nor 0, so a call that leaves the field untouched fails the comparison.
        id.answer = -1;
        // The command succeeds even for a missing or foreign file; the verdict is in the record,
        // not in the return value.
        ASSERT_EQ(s.call(IMG_CMD_CHECKFILE, &id), 1);
        EXPECT_EQ(id.answer, c.answer);
    }
    // A DCX and a Photo CD file.
    saved("m.dcx", kit::kFormatPcx, dib);
    // The first call made a single-page file; this one adds a page to it under the same format
    // code.
    saved("m.dcx", kit::kFormatPcx, dib, true);
    IMG_IDENTIFY dcx = identifyRecord(m_dir / "m.dcx");
    ASSERT_EQ(s.call(IMG_CMD_CHECKFILE, &dcx), 1);
    EXPECT_EQ(dcx.answer, 10);
    // The Photo CD sample is made with ImageMagick, not with saved().
    ASSERT_TRUE(magick({"-size", "768x512", "gradient:", (m_dir / "p.pcd").string()}));
    IMG_IDENTIFY pcd = identifyRecord(m_dir / "p.pcd");
    ASSERT_EQ(s.call(IMG_CMD_CHECKFILE, &pcd), 1);
    EXPECT_EQ(pcd.answer, 10);
}

TEST_F(QvimgBmp, InformationAndPagesOfEachFormat)
{
    struct Case {
        const char* name;
        int format;
        unsigned bits;
    } cases[] = {
        {"i1.bmp", kit::kFormatBmp, 1}, {"i4.pcx", kit::kFormatPcx, 4}, {"i8.png", kit::kFormatPng, 8},
        {"i24.psd", kit::kFormatPsd, 24}, {"i8.tga", kit::kFormatTga, 8}, {"i24.wmf", kit::kFormatWmf, 24},
    };
    Session s(m_entry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 37 leaves padding at the end of the rows: at 1 bit a row has 5 bytes of
        // pixels in a stride of 8, at 24 bits 111 in 112. Code that mixes up row length and stride
        // shows up in the pixel comparison.
        const auto dib = sampleDib(37, 21, c.bits, false, 300);
        const auto file = saved(c.name, c.format, dib);
        IMG_PAGEIO info = pageRecord(file, 1);
        ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO, &info), 1);
        EXPECT_EQ(info.header.biWidth, 37);
        EXPECT_EQ(info.header.biHeight, 21);
        EXPECT_EQ(info.header.biBitCount, c.bits);
        EXPECT_EQ(info.totalPages, 1);
        // A TGA header has no field for the resolution. For the others 300 dpi is 300 / 0.0254 =
        // 11811 pixels per metre.
        if (c.format != kit::kFormatTga) {
            EXPECT_EQ(info.header.biXPelsPerMeter, 11811) << "300 dpi";
        }
        IMG_PAGEIO io = pageRecord(file, 1);
        ASSERT_EQ(s.call(IMG_CMD_OPENFILE, &io), 1);
        const auto loaded = takeGlobal(io.dib);
        ASSERT_FALSE(loaded.empty());
        EXPECT_EQ(io.header.biBitCount, c.bits);
        // Colours are compared, not raw bytes, and the fatal assertion stops at the first
        // difference instead of reporting up to 777 pixels.
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(pixelRgb(loaded, x, y), pixelRgb(dib, x, y)) << x << "," << y;
    }
    // Pages of a DCX file; past the last page, and reduced loads, are refused.
    saved("m.dcx", kit::kFormatPcx, sampleDib(10, 10, 1));
    // The second page differs from the first in size and depth, so the width of 12 read below can
    // only come from page 2.
    saved("m.dcx", kit::kFormatPcx, sampleDib(12, 8, 24), true);
    IMG_PAGEIO second = pageRecord(m_dir / "m.dcx", 2);
    ASSERT_EQ(s.call(IMG_CMD_OPENFILE, &second), 1);
    EXPECT_EQ(second.totalPages, 2);
    EXPECT_EQ(second.header.biWidth, 12);
    takeGlobal(second.dib);
    IMG_PAGEIO third = pageRecord(m_dir / "m.dcx", 3);
    EXPECT_EQ(s.call(IMG_CMD_OPENFILE, &third), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_PARAM);
    IMG_PAGEIO reduced = pageRecord(m_dir / "i1.bmp", 1);
    reduced.reductionMode = 2;
    reduced.reductionStep = -1;
    EXPECT_EQ(s.call(IMG_CMD_OPENFILE, &reduced), 0) << "minReduction is 0";
    EXPECT_EQ(s.lastError(), IMG_ERR_PARAM);
    // The signature is right but the header breaks off after 5 bytes, so the expected code is the
    // read error; a file that does not exist gives the open error instead.
    writeFile(m_dir / "junk.bmp", std::vector<uint8_t>{'B', 'M', 1, 2, 3});
    IMG_PAGEIO junk = pageRecord(m_dir / "junk.bmp", 1);
    EXPECT_EQ(s.call(IMG_CMD_OPENFILE, &junk), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_READ);
    IMG_PAGEIO missing = pageRecord(m_dir / "none.bmp", 1);
    EXPECT_EQ(s.call(IMG_CMD_GETFILEINFO, &missing), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_OPEN);
}

TEST_F(QvimgBmp, SavesByTheTargetsExtension)
{
    // The refused rows cover a depth the target cannot take (4-bit TGA), extensions outside the
    // savable set, and a second page for a BMP.
    struct Case {
        const char* name;
        unsigned bits;
        int page;
        int code;            // 0: saved
        const char* magick;  // identify's format of the result
    } cases[] = {
        {"s.bmp", 24, 1, 0, "BMP3"},   {"s.BMP", 8, 1, 0, "BMP3"},   {"s.pcx", 4, 1, 0, "PCX"},
        {"s.png", 1, 1, 0, "PNG"},     {"s.psd", 24, 1, 0, "PSD"},    {"s.tga", 24, 1, 0, "TGA"},
        {"s.wmf", 8, 1, 0, nullptr},   {"s4.tga", 4, 1, IMG_ERR_DATAFORMAT, nullptr},
        {"s.jpg", 24, 1, IMG_ERR_PARAM, nullptr}, {"s.pcd", 24, 1, IMG_ERR_PARAM, nullptr},
        {"s.fpx", 24, 1, IMG_ERR_PARAM, nullptr}, {"p2.bmp", 24, 2, IMG_ERR_PARAM, nullptr},
    };
    Session s(m_entry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dib = sampleDib(31, 17, c.bits);
        IMG_PAGEIO io = pageRecord(m_dir / c.name, c.page);
        io.dib = toGlobal(dib);
        // The descriptor offers no compression, so this count must not disturb the save.
        io.compressionCount = 3;
        const int ok = s.call(IMG_CMD_SAVEFILE, &io);
        // Freed before the result is checked, so that neither the continue nor a fatal assertion
        // leaks the block.
        GlobalFree(io.dib);
        if (c.code) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(s.lastError(), c.code);
            EXPECT_FALSE(std::filesystem::exists(m_dir / c.name));
            continue;
        }
        ASSERT_EQ(ok, 1);
        if (c.magick) {
            EXPECT_EQ(identify(m_dir / c.name, "%m %w %h"), std::string(c.magick) + " 31 17");
        }
        // Read back through the kit, which checks the file independently of the plug-in's own
        // loader.
        auto back = kit::loadPage(m_dir / c.name, 1);
        ASSERT_TRUE(back);
        EXPECT_EQ(pixelRgb(*back, 5, 9), pixelRgb(dib, 5, 9));
    }
    // Pages 1 and 2 of a PCX target make a two-page DCX file.
    for (int page : {1, 2}) {
        // Page 1 creates the file and page 2 extends it; the widths are 11 and 12.
        IMG_PAGEIO io = pageRecord(m_dir / "multi.pcx", page);
        const auto dib = sampleDib(10 + page, 9, 8);
        io.dib = toGlobal(dib);
        EXPECT_EQ(s.call(IMG_CMD_SAVEFILE, &io), 1);
        GlobalFree(io.dib);
    }
    IMG_PAGEIO info = pageRecord(m_dir / "multi.pcx", 1);
    ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO, &info), 1);
    EXPECT_EQ(info.totalPages, 2);
}

TEST_F(QvimgBmp, StoredDataCommandsAreRefused)
{
    Session s(m_entry);
    // The record stays zeroed: the expected code is the function error, not the parameter error,
    // so the command itself is refused and not the contents.
    IMG_PAGEIO2 p{};
    for (int command : {IMG_CMD_GETFILEINFO2, IMG_CMD_OPENFILE2, IMG_CMD_SAVEFILE2}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(s.call(command, &p), 0);
        EXPECT_EQ(s.lastError(), IMG_ERR_FUNCTION);
    }
    IMG_SUPPORTKIND kinds{};
    // Preset to a non-zero count so that the 0 below proves the plug-in filled the record.
    kinds.loadCount = 5;
    ASSERT_EQ(s.call(IMG_CMD_GETSUPPORTKIND, &kinds), 1);
    EXPECT_EQ(kinds.loadCount, 0);
    EXPECT_EQ(kinds.saveCount, 0);
}

} // namespace

} // namespace qvimgbmp_test
