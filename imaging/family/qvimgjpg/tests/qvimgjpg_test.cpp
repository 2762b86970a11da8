// qvimgjpg as hosts drive it: JFIF and Exif identification, reduced loads by the decoder, saving
// with the quality codes, and the JPEG stream as the page's stored data.
#include "imaging/family/qvimgbmp/tests/pluginhost.h"

#include "platform/base/testing/process.h"
#include "platform/imagekit/imagekit.h"

namespace {

using namespace pluginhost;
using namespace kittest;
namespace kit = kv::imagekit;

// Set during static initialization, before a fixture loads the plug-in, so that its per-user state
// goes to a private folder. The static keeps the TempDir object alive after the lambda returns.
const bool g_home = [] {
    static TempDir home;
    setenv("KELVARA_HOME", home.path().c_str(), 1);
    return true;
}();

class QvimgJpg : public ::testing::Test {
protected:
    // Makes the shared sample picture. Both sides are odd (101 x 67), so that each halving in the
    // reduced loads has to round, and the fatal assertions keep a test from running without
    // plug-in or picture.
    void SetUp() override
    {
        ASSERT_NE(m_entry, nullptr) << dlerror();
        m_jpg = m_dir / "odd.jpg";
        ASSERT_TRUE(magick({"-size", "101x67", "gradient:red-blue", "-density", "200", "-units", "PixelsPerInch",
                            "-quality", "90", m_jpg.string()}));
    }
    OstrelImageEntryProc m_entry = loadEntry("qvimgjpg");
    TempDir m_dir;
    std::filesystem::path m_jpg;
};

TEST_F(QvimgJpg, DescriptorAndQualityCodes)
{
    Session s(m_entry);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.desc.formatId, 30);
    EXPECT_EQ(s.desc.minReduction, -3);
    EXPECT_EQ(s.desc.extensionCount, 2);
    EXPECT_STREQ(s.desc.extensions[0], "jpg");
    EXPECT_STREQ(s.desc.extensions[1], "jpeg");
    EXPECT_STREQ(s.desc.description, "JPEG\x83t\x83@\x83""C\x83\x8b") << "JPEGファイル in CP932";
    EXPECT_EQ(s.desc.compressionCount, 3);
    EXPECT_EQ(s.desc.compression[2], IMG_COMP_JPEG_NORMAL);

    // Mode 0 asks for the defaults without a dialog; mode 2 below asks for the dialog.
    IMG_COMPPARAM cp{};
    cp.mode = 0;
    ASSERT_EQ(s.call(IMG_CMD_GETPARAMETER, &cp), 1);
    EXPECT_EQ(cp.desc.compressionCount, 3);
    EXPECT_EQ(cp.desc.compression[2], IMG_COMP_JPEG_NORMAL);
    // Without a display the dialog answers Cancel: 0, and 1590 stored without a record.
    cp.mode = 2;
    cp.desc.compressionCount = 3;
    cp.desc.compression[2] = 61;
    EXPECT_EQ(s.call(IMG_CMD_GETPARAMETER, &cp), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_CANCEL);

    IMG_SUPPORTKIND kinds{};
    ASSERT_EQ(s.call(IMG_CMD_GETSUPPORTKIND, &kinds), 1);
    EXPECT_EQ(kinds.loadCount, 1);
    EXPECT_EQ(kinds.loadKinds[0], IMG_KIND_JPEG);
    EXPECT_EQ(kinds.saveCount, 1);
    EXPECT_EQ(kinds.saveKinds[0], IMG_KIND_JPEG);
}

TEST_F(QvimgJpg, AnswersForJfifAndExif)
{
    auto bytes = readFile(m_jpg);
    // An Exif segment: marker FF E1, then a length of 16 that counts its own two bytes, 6 bytes of
    // Exif identifier and the 8-byte TIFF header, which makes 18 bytes in all.
    const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    // Offset 2 is just behind the two-byte start-of-image marker, so the Exif segment comes before
    // the JFIF one.
    bytes.insert(bytes.begin() + 2, std::begin(app1), std::end(app1));
    writeFile(m_dir / "exif.jpg", bytes);
    kit::SaveOptions bmp;
    ASSERT_TRUE(kit::savePage(m_dir / "pic.jpg", sampleDib(8, 8, 24), bmp)); // a BMP named .jpg
    // As for the other formats, 10 means recognised and 0 not. The renamed BMP shows that the
    // contents decide, and the missing file is an answer of 0, not a failed call.
    struct Case {
        std::filesystem::path file;
        int answer;
    } cases[] = {{m_jpg, 10}, {m_dir / "exif.jpg", 10}, {m_dir / "pic.jpg", 0}, {m_dir / "none.jpg", 0}};
    Session s(m_entry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        IMG_IDENTIFY id = identifyRecord(c.file);
        ASSERT_EQ(s.call(IMG_CMD_CHECKFILE, &id), 1);
        EXPECT_EQ(id.answer, c.answer);
    }
}

TEST_F(QvimgJpg, LoadsReducedByTheDecoder)
{
    Session s(m_entry);
    IMG_PAGEIO info = pageRecord(m_jpg, 1);
    ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO, &info), 1);
    EXPECT_EQ(info.header.biWidth, 101);
    EXPECT_EQ(info.header.biHeight, 67);
    EXPECT_EQ(info.header.biBitCount, 24);
    // 200 / 0.0254 gives 7874 pixels per metre.
    EXPECT_EQ(info.header.biXPelsPerMeter, 7874) << "200 dpi";
    EXPECT_EQ(info.totalPages, 1);
    EXPECT_EQ(info.compression[2], IMG_COMP_JPEG_NORMAL);
    // A step of -n in mode 2 divides both sides by 2 to the power n and rounds up: 101 x 67 at
    // step -2 is 25.25 x 16.75 and loads as 26 x 17.
    struct Case {
        int mode, step, width, height;
    } cases[] = {{0, 0, 101, 67}, {2, 0, 101, 67}, {2, -1, 51, 34}, {2, -2, 26, 17}, {2, -3, 13, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        IMG_PAGEIO io = pageRecord(m_jpg, 1);
        io.reductionMode = c.mode;
        io.reductionStep = c.step;
        ASSERT_EQ(s.call(IMG_CMD_OPENFILE, &io), 1);
        const auto dib = takeGlobal(io.dib);
        BITMAPINFOHEADER h;
        std::memcpy(&h, dib.data(), sizeof h);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);
        // The record's header describes the reduced picture, whereas the file information above
        // gives the full size.
        EXPECT_EQ(io.header.biWidth, c.width);
    }
    // Refused in turn: a step beyond the descriptor's limit of -3, a mode other than 0 and 2, and
    // a positive step.
    for (auto [mode, step] : {std::pair{2, -4}, {1, 0}, {2, 1}}) {
        IMG_PAGEIO io = pageRecord(m_jpg, 1);
        io.reductionMode = mode;
        io.reductionStep = step;
        EXPECT_EQ(s.call(IMG_CMD_OPENFILE, &io), 0) << mode << " " << step;
        EXPECT_EQ(s.lastError(), IMG_ERR_PARAM);
    }
}

TEST_F(QvimgJpg, SavesWithTheQualityOfTheCode)
{
    Session s(m_entry);
    // Code 40 is no quality code and is expected to save like the normal one, at 75. The names
    // also cover an upper-case extension, the second extension and a name with two dots, where the
    // last part counts.
    struct Case {
        const char* name;
        unsigned bits;
        bool grey;
        int code;
        const char* quality; // identify's estimate
        int error;
    } cases[] = {
        {"best.jpg", 24, false, 61, "98", 0},  {"small.jpeg", 24, false, 65, "50", 0},
        {"grey.JPG", 8, true, 62, "87", 0},    {"mono.jpg", 1, false, 63, "75", 0},
        {"odd.code.jpg", 24, false, 40, "75", 0}, {"wrong.bmp", 24, false, 63, nullptr, IMG_ERR_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IMG_PAGEIO io = pageRecord(m_dir / c.name, 1);
        const auto dib = sampleDib(40, 30, c.bits, c.grey);
        io.dib = toGlobal(dib);
        io.compressionCount = 3;
        // All three depth classes get the code, so a case does not depend on which index its
        // picture uses.
        for (int i = 0; i < 3; ++i)
            io.compression[i] = c.code;
        const int ok = s.call(IMG_CMD_SAVEFILE, &io);
        // Freed before the checks, because the refused case leaves through continue.
        GlobalFree(io.dib);
        if (c.error) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(s.lastError(), c.error);
            continue;
        }
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(identify(m_dir / c.name, "%m %w %h %Q"), std::string("JPEG 40 30 ") + c.quality);
        auto info = kit::fileInfo(m_dir / c.name);
        ASSERT_TRUE(info);
        // JPEG has no 1-bit form, so mono.jpg comes back with 24 bits; the grey picture stays at
        // 8.
        EXPECT_EQ(info->bits, c.grey ? 8 : 24);
    }
}

TEST_F(QvimgJpg, StoredJpegStreamRoundTripsByteForByte)
{
    Session s(m_entry);
    IMG_PAGEIO2 info{};
    // The record is zeroed and one byte less than the field is copied, so the path keeps its
    // closing NUL.
    std::strncpy(info.loadPath, m_jpg.c_str(), sizeof info.loadPath - 1);
    info.loadPage = 1;
    ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO2, &info), 1);
    EXPECT_EQ(info.kind, IMG_KIND_JPEG);
    EXPECT_EQ(info.loadTotalPages, 1);
    EXPECT_EQ(info.header.biWidth, 101);

    IMG_PAGEIO2 load{};
    std::strncpy(load.loadPath, m_jpg.c_str(), sizeof load.loadPath - 1);
    load.loadPage = 1;
    // Both flags together ask for the untouched stream and the decoded picture in one call.
    load.flags = IMG_LOAD_RAW | IMG_LOAD_DIB;
    ASSERT_EQ(s.call(IMG_CMD_OPENFILE2, &load), 1);
    EXPECT_EQ(load.kind, IMG_KIND_JPEG);
    const auto original = readFile(m_jpg);
    // The stream is the whole file, so the sizes must be equal.
    EXPECT_EQ(load.rawSize, original.size());
    takeGlobal(load.dib);

    IMG_PAGEIO2 save{};
    const auto copy = m_dir / "copy.jpg";
    std::strncpy(save.savePath, copy.c_str(), sizeof save.savePath - 1);
    save.savePage = 1;
    save.flags = IMG_SAVE_RAW;
    save.kind = IMG_KIND_JPEG;
    // save borrows the handle that load received; it serves several saves below and is taken back
    // near the end of the test.
    save.raw = load.raw;
    save.rawSize = load.rawSize;
    ASSERT_EQ(s.call(IMG_CMD_SAVEFILE2, &save), 1);
    EXPECT_EQ(readFile(copy), original);
    save.kind = IMG_KIND_JPEG_ALT;
    ASSERT_EQ(s.call(IMG_CMD_SAVEFILE2, &save), 1) << "31 is JPEG too";

    // Anything but a JPEG stream of kind 30/31 is refused and writes nothing.
    const auto refused = m_dir / "refused.jpg";
    // strncpy fills the rest of the field with NULs, so nothing of the earlier path remains.
    std::strncpy(save.savePath, refused.c_str(), sizeof save.savePath - 1);
    // The stream is still the valid JPEG here, so the kind alone causes the refusal; the junk
    // below has the right kind and the wrong bytes.
    save.kind = IMG_KIND_NONE;
    EXPECT_EQ(s.call(IMG_CMD_SAVEFILE2, &save), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_PARAM);
    const std::vector<uint8_t> junk(64, 0x55);
    HGLOBAL junkHandle = toGlobal(junk);
    save.kind = IMG_KIND_JPEG;
    save.raw = junkHandle;
    save.rawSize = uint32_t(junk.size());
    EXPECT_EQ(s.call(IMG_CMD_SAVEFILE2, &save), 0);
    // Checked after both refused saves, which share this target.
    EXPECT_FALSE(std::filesystem::exists(refused));
    GlobalFree(junkHandle);
    takeGlobal(load.raw);

    // The DIB branch saves through command 9.
    IMG_PAGEIO2 dibSave{};
    const auto fromDib = m_dir / "fromdib.jpg";
    std::strncpy(dibSave.savePath, fromDib.c_str(), sizeof dibSave.savePath - 1);
    dibSave.savePage = 1;
    dibSave.flags = IMG_SAVE_DIB;
    const auto dib = sampleDib(16, 16, 24);
    dibSave.dib = toGlobal(dib);
    dibSave.compressionCount = 3;
    // A 24-bit picture belongs to the full-colour class, so its code goes to index 2.
    dibSave.compression[2] = IMG_COMP_JPEG_BEST;
    EXPECT_EQ(s.call(IMG_CMD_SAVEFILE2, &dibSave), 1);
    GlobalFree(dibSave.dib);
    EXPECT_EQ(identify(fromDib, "%m %w"), "JPEG 16");
}

} // namespace
