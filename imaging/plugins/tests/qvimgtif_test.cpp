// qvimgtif through its entry, as hosts drive it: sessions and records, page reading against
// ImageMagick's decode, page writing checked with libtiff's tools.
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/tests/tiffixtures.h"

#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tiffio.h>

namespace qvimgtif_test {

namespace {

using namespace kvtest;

// Per-user state (the plug-in's log) goes to a private folder for this run.
const bool g_home = [] {
    // Static, so the folder outlives this lambda: KELVARA_HOME has to name an existing folder
    // until the process ends, and logText walks it by that name.
    static TempDir home;
    // The last argument 1 replaces a KELVARA_HOME inherited from the environment, so a developer's
    // own setting does not decide where the log goes.
    setenv("KELVARA_HOME", home.path().c_str(), 1);
    return true;
}();

// Opens a session in the constructor and closes it in the destructor, so a test that stops at a
// failed ASSERT still gives its handle back. Pass it by reference: a copy would close the same
// handle a second time.
class Session {
public:
    Session()
    {
        // Zeroing the record gives defined values to the fields the test does not set.
        IMG_OPENPARAM p{};
        std::strcpy(p.caption, "test");
        p.errorDisplay = 0;
        // GoogleTest's fatal assertions cannot be used in a constructor, so the outcome is kept in
        // ok for a test to check.
        ok = OstrelImageEntry(IMG_CMD_OPEN, 0, &p) == 1;
        handle = p.handle;
        desc = p.desc;
    }
    ~Session() { OstrelImageEntry(IMG_CMD_CLOSE, handle, nullptr); }
    int call(int command, void* param) { return OstrelImageEntry(command, handle, param); }
    // Asks the entry for the session's stored code. The start value -1 is none of the codes
    // expected here, so a query that wrote nothing shows up in the comparison. Asking does not
    // reset the code, but the next command does, so call this straight after the command of
    // interest.
    int lastError()
    {
        int32_t code = -1;
        OstrelImageEntry(IMG_CMD_GETLASTERROR, handle, &code);
        return code;
    }
    bool ok = false;
    int handle = 0;
    IMG_FORMATDESC desc{};
};

// Copies a global block into a vector, frees it and sets the caller's handle to 0, so a second
// call on the same variable returns an empty vector instead of freeing twice. The length comes
// from GlobalSize, not from a record, so a caller that knows the exact length trims the result, as
// annotationOf does.
std::vector<uint8_t> takeGlobal(HGLOBAL& h)
{
    std::vector<uint8_t> out;
    if (!h)
        return out;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    out.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
    // GlobalFree returns 0 on success and the handle on failure. This also proves that the entry
    // neither freed the block itself nor handed out a handle from another memory table.
    EXPECT_EQ(GlobalFree(h), 0u) << "the handle belongs to the caller's memory table";
    h = 0;
    return out;
}

// The reverse of takeGlobal: puts bytes into a new moveable block that the test owns. The entry
// leaves such input blocks alive, so they must be taken back afterwards, as save does.
HGLOBAL toGlobal(std::span<const uint8_t> bytes)
{
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Builds a zeroed record for one page. Pages count from 1; page 0 is passed on unchanged because
// one test expects its refusal.
IMG_PAGEIO pageRecord(const fs::path& path, int page)
{
    IMG_PAGEIO io{};
    // Copying at most one byte less than the field leaves the last zero of the cleared record as
    // terminator; a longer path would be cut.
    std::strncpy(io.path, path.c_str(), sizeof io.path - 1);
    io.page = page;
    return io;
}

// Outcome of one load. The pixels are in dib; io keeps the header and tags the entry filled in,
// but its own dib handle is already freed and 0.
struct Loaded {
    int result = 0;
    int error = 0;
    IMG_PAGEIO io{};
    std::vector<uint8_t> dib;
};

// Loads a page and moves the result out of global memory. In reduction mode 2 a step of -n halves
// the size n times: -1 gives 1/2, -2 gives 1/4, -3 gives 1/8. The defaults load page 1 at full
// size.
Loaded load(Session& s, const fs::path& path, int page = 1, int reductionMode = 0, int step = 0)
{
    Loaded l;
    l.io = pageRecord(path, page);
    l.io.reductionMode = reductionMode;
    l.io.reductionStep = step;
    l.result = s.call(IMG_CMD_OPENFILE, &l.io);
    // Read before anything else is sent to the session, because a later command would replace the
    // code.
    l.error = s.lastError();
    l.dib = takeGlobal(l.io.dib);
    return l;
}

// Returns the text of the first qvimgtif.log found anywhere under the private home, or an empty
// string while no log exists. The folder serves the whole run, so search for a specific record
// rather than comparing the entire text.
std::string logText()
{
    const char* home = std::getenv("KELVARA_HOME");
    for (const auto& e : fs::recursive_directory_iterator(home))
        if (e.path().filename() == "qvimgtif.log") {
            auto b = readBytes(e.path());
            return {b.begin(), b.end()};
        }
    return {};
}

// ---- protocol ---------------------------------------------------------------------------------

TEST(Protocol, OpenPublishesTheTiffDescriptor)
{
    Session s;
    ASSERT_TRUE(s.ok);
    EXPECT_GE(s.handle, 1);
    EXPECT_EQ(s.desc.formatId, 20);
    // The limit that InformationAndReduction checks from the other side: a reduction step of -6 is
    // refused.
    EXPECT_EQ(s.desc.minReduction, -5);
    EXPECT_EQ(s.desc.extensionCount, 2);
    EXPECT_STREQ(s.desc.extensions[0], "tif");
    EXPECT_STREQ(s.desc.extensions[1], "tiff");
    // One proposed choice code per group of depths, in the order the writer uses them: 1-bit, then
    // 4- and 8-bit, then 24-bit. As the writing table shows, 40 is MMR, 80 PackBits and 63 JPEG of
    // normal quality.
    EXPECT_EQ(s.desc.compressionCount, 3);
    EXPECT_EQ(s.desc.compression[0], 40);
    EXPECT_EQ(s.desc.compression[1], 80);
    EXPECT_EQ(s.desc.compression[2], 63);
    EXPECT_EQ(s.desc.published[0], 1000);
    // "TIFFファイル" in code page 932.
    EXPECT_EQ(std::string(s.desc.description), "TIFF\x83\x74\x83\x40\x83\x43\x83\x8B");
}

TEST(Protocol, OpenRules)
{
    struct Case {
        const char* name;
        std::string caption;
        int errorDisplay;
        int result;
    } cases[] = {
        {"plain caption", "host", 0, 1},
        {"empty caption", "", 1, 1},
        {"256-byte caption", std::string(256, 'x'), 0, 1},
        {"bad errorDisplay", "host", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IMG_OPENPARAM p{};
        // Copies the characters without adding a terminator, so the 256-byte caption arrives with
        // 256 non-zero bytes in a row and the entry must not depend on finding a zero among them.
        std::memcpy(p.caption, c.caption.data(), std::min<size_t>(c.caption.size(), 256));
        p.errorDisplay = c.errorDisplay;
        // A value no successful open returns, since handles start at 1. Finding it again after a
        // refusal shows that the record was left alone.
        p.handle = -7;
        EXPECT_EQ(OstrelImageEntry(IMG_CMD_OPEN, 0, &p), c.result);
        if (c.result) {
            EXPECT_EQ(p.available, 1);
            EXPECT_EQ(OstrelImageEntry(IMG_CMD_CLOSE, p.handle, nullptr), 1);
        } else {
            EXPECT_EQ(p.handle, -7) << "no session was opened";
        }
    }
}

TEST(Protocol, LastErrorAndBadCalls)
{
    Session s;
    int32_t code = 0;
    // A dead handle is refused and logged; the code goes to no session.
    EXPECT_EQ(OstrelImageEntry(IMG_CMD_GETLASTERROR, 999, &code), 0);
    EXPECT_NE(logText().find("AppErr=1001"), std::string::npos);
    // Records in the log are lines ended by CR LF, the function name first and then the point
    // within it.
    EXPECT_NE(logText().find("OstrelImageEntry\r\nPoint01"), std::string::npos);
    EXPECT_EQ(s.lastError(), 0);

    // Here the handle is alive, so the refusal is stored in the session: a missing parameter gives
    // 1005, an unknown command such as 77 gives 1006.
    EXPECT_EQ(s.call(IMG_CMD_GETLASTERROR, nullptr), 0);
    EXPECT_EQ(s.lastError(), 1005);
    EXPECT_EQ(s.lastError(), 1005) << "reading the code does not clear it";
    EXPECT_EQ(s.call(77, &code), 0);
    EXPECT_EQ(s.lastError(), 1006);
    IMG_SUPPORTKIND k{};
    // A command that succeeds sets the stored code back to 0, so the 1006 from the call before
    // must be gone.
    EXPECT_EQ(s.call(IMG_CMD_GETSUPPORTKIND, &k), 1);
    EXPECT_EQ(s.lastError(), 0);
    EXPECT_EQ(k.loadCount, 8);
    // These are the kind numbers of the reading table below: 20 is a JBIG page, 30 a JPEG page in
    // one strip. The save list is one shorter and its last entry, index 6, is the JPEG kind.
    EXPECT_EQ(k.loadKinds[6], 20);
    EXPECT_EQ(k.saveCount, 7);
    EXPECT_EQ(k.saveKinds[6], 30);
    // A second session opened while the first lives must get its own handle, and closing it must
    // kill that handle alone.
    IMG_OPENPARAM other{};
    ASSERT_EQ(OstrelImageEntry(IMG_CMD_OPEN, 0, &other), 1);
    EXPECT_NE(other.handle, s.handle);
    EXPECT_EQ(OstrelImageEntry(IMG_CMD_CLOSE, other.handle, nullptr), 1);
    EXPECT_EQ(OstrelImageEntry(IMG_CMD_GETLASTERROR, other.handle, &code), 0) << "closed handles are dead";
}

TEST(Protocol, ParameterVersionAndIdentify)
{
    Session s;
    // The zeroed mode asks for the parameters without showing the dialog; mode 2 below is the
    // request that needs a display.
    IMG_COMPPARAM c{};
    EXPECT_EQ(s.call(IMG_CMD_GETPARAMETER, &c), 1);
    EXPECT_EQ(c.desc.compressionCount, 3);
    EXPECT_EQ(c.desc.compression[0], 40);
    // Differs from the descriptor published at open: 10 (uncompressed) stands here for 4- and
    // 8-bit pages where that one has 80 (PackBits).
    EXPECT_EQ(c.desc.compression[1], 10);
    EXPECT_EQ(c.desc.compression[2], 63);
    // Without a display the dialog answers Cancel.
    c.mode = 2;
    EXPECT_EQ(s.call(IMG_CMD_GETPARAMETER, &c), 0);
    EXPECT_EQ(s.lastError(), 1590);

    int32_t v[4] = {};
    ASSERT_EQ(s.call(IMG_CMD_GETVERSION, v), 1);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(v[1], 5);
    EXPECT_EQ(v[2], 34);
    EXPECT_EQ(v[3], 1);

    // The signatures are four bytes long and contain zeros: "II*" brings its own terminator as the
    // fourth byte, and "MM\0*" has one in the middle. They are therefore copied with memcpy; a
    // string copy would stop after "MM".
    for (auto [head, answer] : {std::pair{"II*", 10}, {"MM\0*", 10}, {"%PDF", 0}}) {
        IMG_IDENTIFY id{};
        std::memcpy(id.head, head, 4);
        // Identifying succeeds for a foreign file too. The verdict is in answer: 10 for either
        // TIFF byte order, 0 for the PDF head.
        EXPECT_EQ(s.call(IMG_CMD_CHECKFILE, &id), 1);
        EXPECT_EQ(id.answer, answer) << head;
    }
}

// ---- reading ----------------------------------------------------------------------------------

constexpr uint32_t kW = 203, kH = 61;

// Source pages shared by the tests, in one temporary folder. The width 203 is chosen well for DIB
// rows: at 1, 4, 8 and 24 bits a row takes 26, 102, 203 and 609 bytes and is padded to 28, 104,
// 204 and 612, so a wrong stride or dirty padding shows at each of these depths.
struct Fixtures {
    TempDir dir;
    fs::path bilevel, grey, greyWhite, rgb, palette8, palette4, grey4;

    Fixtures()
    {
        // After width and height, tiffSpec takes the bits per sample, the samples per pixel, the
        // PhotometricInterpretation and the compression tag. So 1, 1, 0, 1 is a bilevel page with
        // 0 as white, uncompressed; 8, 3, 2, 1 is uncompressed RGB.
        bilevel = dir / "bilevel.tif";
        writeTiff(bilevel, tiffSpec(kW, kH, 1, 1, 0, 1), samplePicture(kW, kH, 1));
        grey = dir / "grey.tif";
        writeTiff(grey, tiffSpec(kW, kH, 8, 1, 1, 1, 16), samplePicture(kW, kH, 8));
        greyWhite = dir / "greywhite.tif";
        writeTiff(greyWhite, tiffSpec(kW, kH, 8, 1, 0, 1), samplePicture(kW, kH, 8));
        rgb = dir / "rgb.tif";
        writeTiff(rgb, tiffSpec(kW, kH, 8, 3, 2, 1), samplePicture(kW, kH, 24));
        // A TIFF ColorMap holds the reds of all entries, then the greens, then the blues, as
        // 16-bit values: 3 * 256 = 768 numbers for 8 bits, 3 * 16 = 48 for 4 bits.
        std::vector<uint16_t> map8(768), map4(48);
        for (int i = 0; i < 256; ++i) {
            // Multiplying by 257 repeats the byte in both halves, so 0xAB becomes 0xABAB and the
            // 8-bit colour comes back exactly from the high byte. The three channels run
            // differently, so swapped channels or a table read in the wrong layout change the
            // picture.
            map8[size_t(i)] = uint16_t((i * 37 % 256) * 257);
            map8[size_t(256 + i)] = uint16_t((255 - i) * 257);
            map8[size_t(512 + i)] = uint16_t((i * 11 % 256) * 257);
        }
        for (int i = 0; i < 16; ++i) {
            map4[size_t(i)] = uint16_t((i * 16) * 257);
            // Cycles through 0, 80, 160 and 240, so the 16-colour table is not a grey ramp and
            // cannot be mistaken for one.
            map4[size_t(16 + i)] = uint16_t((i % 4 * 80) * 257);
            map4[size_t(32 + i)] = uint16_t((255 - i * 16) * 257);
        }
        palette8 = dir / "palette8.tif";
        TiffSpec p8 = tiffSpec(kW, kH, 8, 1, 3, 1);
        p8.colorMap = map8;
        writeTiff(palette8, p8, samplePicture(kW, kH, 8));
        palette4 = dir / "palette4.tif";
        TiffSpec p4 = tiffSpec(kW, kH, 4, 1, 3, 1);
        p4.colorMap = map4;
        writeTiff(palette4, p4, samplePicture(kW, kH, 4));
        grey4 = dir / "grey4.tif";
        writeTiff(grey4, tiffSpec(kW, kH, 4, 1, 1, 1), samplePicture(kW, kH, 4));
    }

    // Converts a source page with tiffcp and returns the new path, even when the tool failed and
    // the test has been marked so. Outputs share the fixture folder: reusing a name overwrites the
    // earlier file, so give each variant its own.
    fs::path recode(const fs::path& from, const std::string& name, std::vector<std::string> options)
    {
        const fs::path out = dir / name;
        std::vector<std::string> argv{"tiffcp"};
        // tiffcp reads its options before the file names, and the last name is the output.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(from.string());
        argv.push_back(out.string());
        EXPECT_EQ(run(argv), 0) << name;
        return out;
    }
};

Fixtures& fixtures()
{
    // Built on first use and then shared by the tests of this process, so the source files must be
    // treated as read-only; a test that wants damage works on a copy.
    static Fixtures f;
    return f;
}

// JBIG data of a picture with `bits` planes, through jbigkit's own encoder tool.
std::vector<uint8_t> jbigOf(const fs::path& dir, uint32_t w, uint32_t h, int bits, std::span<const uint8_t> rows)
{
    const fs::path pnm = dir / "in.pnm";
    // P4 holds packed bits with 1 as black, which fits bilevel rows whose
    // PhotometricInterpretation is 0, so they go in unchanged. P5 holds one byte per sample and
    // needs the largest value after the size.
    std::string head = bits == 1 ? "P4\n" : "P5\n";
    head += std::to_string(w) + " " + std::to_string(h) + "\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    if (bits == 1) {
        bytes.insert(bytes.end(), rows.begin(), rows.end());
    } else {
        // The largest value sets the number of planes: 15 for four bits, 7 for three.
        const std::string max = std::to_string((1 << bits) - 1) + "\n";
        bytes.insert(bytes.end(), max.begin(), max.end());
        // Four-bit rows are unpacked to a byte per pixel: a row of 203 pixels takes 102 bytes, and
        // the even pixel is the high nibble, so pixel 5 is the low half of byte 2. Other depths
        // must already come with one byte per pixel.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                bytes.push_back(bits == 4 ? (rows[y * ((w + 1) / 2) + x / 2] >> (x % 2 ? 0 : 4)) & 15 : rows[y * w + x]);
    }
    writeBytes(pnm, bytes);
    // Both file names are reused by the next call, so the data is returned as bytes and not as a
    // path.
    const fs::path jbg = dir / "out.jbg";
    // With -b the planes hold the plain binary value instead of Gray code, so the picture's values
    // depend on the reader joining them the same way.
    EXPECT_EQ(run({"pbmtojbg", "-b", pnm.string(), jbg.string()}), 0);
    return readBytes(jbg);
}

TEST(Reading, PagesMatchTheReferenceDecoder)
{
    Fixtures& f = fixtures();
    // The JBIG stream is made outside and stored as it is under compression 9; the uncompressed
    // page with the same picture then serves as its reference.
    const fs::path jbig = f.dir / "jbig.tif";
    writeRawTiff(jbig, tiffSpec(kW, kH, 1, 1, 0, 9), jbigOf(f.dir.path(), kW, kH, 1, samplePicture(kW, kH, 1)));

    struct Case {
        const char* name;
        fs::path file;
        // compressionTag is the value stored in the file; kind is the plug-in's own class of page,
        // which decides how it is decoded. G3 shows the difference: tag 3 in both cases, kind 1
        // for one-dimensional and 3 for two-dimensional coding. Kinds 1000 and 1001 mark pages for
        // the general reader, such as LZW, tiles, separate planes or JPEG in several strips.
        int compressionTag;
        int kind;
        double minPsnr; // 99 = identical
        fs::path reference = {}; // the file ImageMagick decodes instead, when it cannot read this one
    } cases[] = {
        {"1-bit none", f.bilevel, 1, 0, 99},
        {"1-bit PackBits", f.recode(f.bilevel, "pb1.tif", {"-c", "packbits"}), 32773, 10, 99},
        {"G3", f.recode(f.bilevel, "g3.tif", {"-c", "g3"}), 3, 1, 99},
        {"G3 2-D", f.recode(f.bilevel, "g32d.tif", {"-c", "g3:2d"}), 3, 3, 99},
        {"G4", f.recode(f.bilevel, "g4.tif", {"-c", "g4"}), 4, 4, 99},
        {"G4 lsb2msb", f.recode(f.bilevel, "g4lsb.tif", {"-c", "g4", "-f", "lsb2msb"}), 4, 4, 99},
        {"1-bit lsb2msb", f.recode(f.bilevel, "lsb.tif", {"-f", "lsb2msb"}), 1, 0, 99},
        {"G4 big-endian", f.recode(f.bilevel, "g4mm.tif", {"-c", "g4", "-B"}), 4, 4, 99},
        {"JBIG", jbig, 9, 20, 99, f.bilevel},
        {"grey ramp from black", f.grey, 1, 0, 99},
        {"grey ramp from white", f.greyWhite, 1, 0, 99},
        {"grey PackBits", f.recode(f.grey, "pb8.tif", {"-c", "packbits"}), 32773, 10, 99},
        {"grey big-endian", f.recode(f.grey, "greymm.tif", {"-B"}), 1, 0, 99},
        {"4-bit grey", f.grey4, 1, 0, 99},
        {"16 colours", f.palette4, 1, 0, 99},
        {"256-colour palette", f.palette8, 1, 0, 99},
        {"palette LZW", f.recode(f.palette8, "lzw8.tif", {"-c", "lzw"}), 5, 1000, 99},
        {"24-bit none", f.rgb, 1, 0, 99},
        {"24-bit PackBits", f.recode(f.rgb, "pb24.tif", {"-c", "packbits"}), 32773, 10, 99},
        {"24-bit LZW", f.recode(f.rgb, "lzw24.tif", {"-c", "lzw"}), 5, 1000, 99},
        {"24-bit Deflate big-endian", f.recode(f.rgb, "zip24.tif", {"-c", "zip", "-B"}), 8, 1000, 99},
        {"JPEG one strip", f.recode(f.rgb, "jpeg1.tif", {"-c", "jpeg:95", "-r", "64"}), 7, 30, 40},
        {"JPEG several strips", f.recode(f.rgb, "jpeg4.tif", {"-c", "jpeg:95", "-r", "16"}), 7, 1001, 40},
        {"tiled", f.recode(f.rgb, "tiled.tif", {"-t", "-w", "64", "-l", "32"}), 1, 1000, 99},
        {"planar separate", f.recode(f.rgb, "planar.tif", {"-p", "separate"}), 1, 1000, 99},
    };
    // One session serves the whole table, so state left over from one page would disturb the next.
    Session s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(s, c.file);
        ASSERT_EQ(l.result, 1) << "error " << l.error;
        EXPECT_EQ(l.io.compressionTag, c.compressionTag);
        // An empty reference means ImageMagick can decode the tested file itself.
        const Rgb ref = magickRgb(c.reference.empty() ? c.file : c.reference);
        ASSERT_FALSE(ref.pixels.empty());
        // Both pictures are brought to RGB first, so palettes, row order and padding drop out of
        // the comparison. The JPEG cases accept 40 because two decoders may round differently.
        const double q = psnr(dibRgb(l.dib), ref);
        EXPECT_GE(q, c.minPsnr);

        IMG_PAGEIO2 p2{};
        std::strncpy(p2.loadPath, c.file.c_str(), sizeof p2.loadPath - 1);
        p2.loadPage = 1;
        // The information command takes the path anew and reports on the page without using the
        // load before it.
        ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO2, &p2), 1);
        EXPECT_EQ(p2.kind, c.kind);
        EXPECT_EQ(p2.loadTotalPages, 1);
        EXPECT_EQ(p2.header.biWidth, LONG(kW));
        // 300 dots per inch are 300 / 0.0254 = 11811.02 pixels per metre.
        EXPECT_EQ(p2.header.biXPelsPerMeter, 11811);
    }
}

TEST(Reading, JbigPlanes)
{
    Fixtures& f = fixtures();
    const auto picture = samplePicture(kW, kH, 4);
    const fs::path four = f.dir / "jbig4.tif";
    writeRawTiff(four, tiffSpec(kW, kH, 4, 1, 1, 9), jbigOf(f.dir.path(), kW, kH, 4, picture));
    // One byte per pixel, the form jbigOf expects for depths other than 1 and 4.
    std::vector<uint8_t> grey3(size_t(kW) * kH);
    for (size_t i = 0; i < grey3.size(); ++i)
        grey3[i] = uint8_t(i % 7 % 8);
    const fs::path three = f.dir / "jbig3.tif";
    writeRawTiff(three, tiffSpec(kW, kH, 3, 1, 1, 9), jbigOf(f.dir.path(), kW, kH, 3, grey3));

    Session s;
    Loaded l4 = load(s, four);
    ASSERT_EQ(l4.result, 1) << l4.error;
    BITMAPINFOHEADER h;
    // Copied out rather than cast, as a byte vector promises no alignment for the header. It takes
    // the first 40 bytes of a DIB.
    std::memcpy(&h, l4.dib.data(), 40);
    EXPECT_EQ(h.biBitCount, 4);
    // Four planes fit a 4-bit DIB, so this compares the complete block: header, palette and padded
    // rows. The palette is an even grey ramp, i * 17 giving 0, 17 up to 255.
    const auto want = makeDib(kW, kH, 4, picture, [] {
        std::vector<uint32_t> p;
        for (uint32_t i = 0; i < 16; ++i)
            p.push_back(i * 17 * 0x010101u);
        return p;
    }());
    EXPECT_EQ(l4.dib, want);

    // Three planes have no DIB depth of their own: spread over 8-bit grey.
    Loaded l3 = load(s, three);
    ASSERT_EQ(l3.result, 1) << l3.error;
    const Rgb rgb3 = dibRgb(l3.dib);
    // A value v of 0 to 7 becomes v * 255 / 7 with the fraction dropped, so 3 becomes 109. The
    // step of 97 pixels samples positions across the rows instead of testing all 12383.
    for (size_t i = 0; i < grey3.size(); i += 97)
        EXPECT_EQ(rgb3.pixels[3 * i], grey3[i] * 255 / 7) << i;
}

// Declared ahead because the reduction test needs its small page of 16 by 4 pixels.
std::vector<uint8_t> handMadeFile(bool withCounts, int compression);

TEST(Reading, InformationAndReduction)
{
    Fixtures& f = fixtures();
    Session s;
    // Resolution: 300 dpi, missing, 0.
    IMG_PAGEIO io = pageRecord(f.bilevel, 1);
    ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO, &io), 1);
    EXPECT_EQ(io.header.biXPelsPerMeter, 11811);
    EXPECT_EQ(io.totalPages, 1);
    EXPECT_EQ(io.compression[0], 10);
    EXPECT_EQ(io.header.biBitCount, 1);
    // Rows are padded to 32 bits: 203 pixels need 7 words, or 28 bytes, and 61 rows make 1708
    // bytes.
    EXPECT_EQ(io.header.biSizeImage, ((kW + 31) / 32) * 4 * kH);

    const fs::path nores = f.dir / "nores.tif";
    {
        // Written through libtiff directly so that the resolution tags can be left wrong: the
        // horizontal one is stored as 0 and the vertical one is not stored.
        TIFF* t = TIFFOpen(nores.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 100u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 100u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 0);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 0.0f);
        // 100 pixels of one bit need 13 bytes a row.
        std::vector<uint8_t> row(13, 0x0F);
        for (uint32_t y = 0; y < 100; ++y)
            TIFFWriteScanline(t, row.data(), y, 0);
        TIFFClose(t);
    }
    io = pageRecord(nores, 1);
    ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO, &io), 1);
    // Both the zero and the missing value fall back to 150 dots per inch: 150 / 0.0254 = 5905.5,
    // rounded to 5906.
    EXPECT_EQ(io.header.biXPelsPerMeter, 5906);
    EXPECT_EQ(io.header.biYPelsPerMeter, 5906);

    // Palettes of 1-bit pages by PhotometricInterpretation.
    Loaded white = load(s, f.bilevel);
    ASSERT_EQ(white.result, 1);
    // The palette follows the 40-byte header with four bytes per entry. PhotometricInterpretation
    // 0 makes index 0 white, and index 1, at byte 44, black.
    EXPECT_EQ(white.dib[40], 255);
    EXPECT_EQ(white.dib[44], 0);

    // Reduction: 1-bit by 1/4 gives 8-bit grey of a quarter size.
    const fs::path g4 = f.recode(f.bilevel, "g4r.tif", {"-c", "g4"});
    // The same reduction runs on a stored page and on a fax page, because the fax decoder reduces
    // on its own path. 203 by 61 at a quarter is 50 by 15, fractions dropped.
    for (const fs::path& file : {f.bilevel, g4}) {
        Loaded q = load(s, file, 1, 2, -2);
        ASSERT_EQ(q.result, 1) << file;
        BITMAPINFOHEADER h;
        std::memcpy(&h, q.dib.data(), 40);
        EXPECT_EQ(h.biBitCount, 8);
        EXPECT_EQ(h.biWidth, LONG(kW / 4));
        EXPECT_EQ(h.biHeight, LONG(kH / 4));
    }
    // Colour keeps its depth when reduced: 203 / 2 gives 101 pixels of 24 bits.
    Loaded half = load(s, f.rgb, 1, 2, -1);
    ASSERT_EQ(half.result, 1);
    BITMAPINFOHEADER hh;
    std::memcpy(&hh, half.dib.data(), 40);
    EXPECT_EQ(hh.biWidth, LONG(kW / 2));
    EXPECT_EQ(hh.biBitCount, 24);

    const fs::path tiny = f.dir / "tiny.tif";
    writeBytes(tiny, handMadeFile(true, 1));
    // Requests to be refused, with their codes. The tiny page is 4 rows high, so step -3 would
    // leave 4 / 8 = 0 rows and gives 2003. Parameters out of range give 1005, a page the file does
    // not have 1507, and a file that cannot be opened 1505.
    struct Bad {
        const char* name;
        fs::path file;
        int page, mode, step, code;
    } bad[] = {
        {"reduced to nothing", tiny, 1, 2, -3, 2003},
        {"reduction mode 1", nores, 1, 1, 0, 1005},
        {"reduction step -6", nores, 1, 2, -6, 1005},
        {"page past the last", nores, 2, 0, 0, 1507},
        {"page 0", nores, 0, 0, 0, 1005},
        {"missing file", f.dir / "nothing.tif", 1, 0, 0, 1505},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        Loaded l = load(s, b.file, b.page, b.mode, b.step);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.error, b.code);
        // A refused load must hand out no block, or the host would have to free memory after an
        // error.
        EXPECT_TRUE(l.dib.empty());
    }
}

// A two-page little-endian file made by hand, to break on purpose.
std::vector<uint8_t> handMadeFile(bool withCounts, int compression)
{
    // Little-endian header: the byte-order mark, 42, and the first directory at offset 8, directly
    // after the header.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint16_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i))); };
    const int n = withCounts ? 6 : 5;
    // The pixel data follows the directory: header 8, entry count 2, 12 bytes per entry,
    // next-directory offset 4. That is 86 with six entries and 74 with five. Adding an entry means
    // changing n too.
    const uint32_t data = 8 + 2 + 12 * uint32_t(n) + 4;
    put16(uint16_t(n));
    // Writes a directory entry with one value. A SHORT belongs in the first two bytes of the value
    // field, and in little-endian order a small 32-bit number puts it there.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) { put16(tag); put16(type); put32(1); put32(value); };
    // Tags must stand in ascending order. They describe 16 by 4 pixels, which is 2 bytes a row and
    // 8 bytes in all. Depth and rows per strip are left out, so the TIFF defaults apply: one bit
    // per sample and a single strip.
    entry(256, 4, 16);
    entry(257, 4, 4);
    entry(259, 3, uint32_t(compression));
    entry(262, 3, 0);
    entry(273, 4, data);
    if (withCounts)
        entry(279, 4, 8);
    // An offset of 0 ends the chain, so the file has one page until withNext in the broken-file
    // test changes it.
    put32(0);
    for (int i = 0; i < 8; ++i)
        f.push_back(uint8_t(i * 31));
    return f;
}

// Fax pages are decoded straight into the block handed to the host, which is not cleared first:
// on memory left dirty by an earlier block, every byte must still be the page's, the row padding
// zero, at full size and reduced, equal to the same page stored uncompressed. The page's height
// is a multiple of 8 so that the reduced blocks of both paths cover the same rows.
TEST(Reading, FaxPagesWriteEveryByteOfTheirDib)
{
    Fixtures& f = fixtures();
    Session s;
    const fs::path page = f.dir / "bilevel64.tif";
    writeTiff(page, tiffSpec(kW, 64, 1, 1, 0, 1), samplePicture(kW, 64, 1));
    // Fills blocks with 0xA5 and frees them just before the load, so that the allocator is likely
    // to hand the same memory back. GMEM_MOVEABLE does not ask for cleared memory, unlike the GHND
    // used by toGlobal. The largest DIB in this test is 40 + 8 + 28 * 64 = 1840 bytes, so both
    // sizes can hold it.
    auto dirtyLoad = [&](const fs::path& file, int mode, int step) {
        for (SIZE_T size : {SIZE_T(4096), SIZE_T(16384)}) {
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
            std::memset(GlobalLock(h), 0xA5, size);
            GlobalUnlock(h);
            GlobalFree(h);
        }
        return load(s, file, 1, mode, step);
    };
    const fs::path codings[] = {f.recode(page, "dirty_g3.tif", {"-c", "g3"}),
                                f.recode(page, "dirty_g32d.tif", {"-c", "g3:2d"}),
                                f.recode(page, "dirty_g4.tif", {"-c", "g4"})};
    // Full size, a quarter and an eighth. The rows are then 26 bytes padded to 28, 50 padded to 52
    // and 25 padded to 28, so there is padding to look at in each case.
    for (auto [mode, step] : {std::pair{0, 0}, {2, -2}, {2, -3}}) {
        const Loaded plain = load(s, page, 1, mode, step);
        ASSERT_EQ(plain.result, 1);
        BITMAPINFOHEADER h;
        std::memcpy(&h, plain.dib.data(), 40);
        const size_t rowBytes = (size_t(h.biWidth) * h.biBitCount + 7) / 8;
        const size_t stride = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
        ASSERT_GT(stride, rowBytes) << "the page needs row padding to show anything";
        for (const fs::path& file : codings) {
            SCOPED_TRACE(file.filename().string() + " step " + std::to_string(step));
            const Loaded fax = dirtyLoad(file, mode, step);
            ASSERT_EQ(fax.result, 1) << fax.error;
            ASSERT_EQ(fax.dib.size(), plain.dib.size());
            // Counted back from the end, which gives the offset of the rows whatever the palette
            // size: two entries at full size, 256 when reduced. At full size it is 1840 - 28 * 64
            // = 48.
            const size_t bits = fax.dib.size() - stride * size_t(h.biHeight);
            for (LONG y = 0; y < h.biHeight; ++y) {
                const uint8_t* row = fax.dib.data() + bits + size_t(y) * stride;
                EXPECT_TRUE(std::all_of(row + rowBytes, row + stride, [](uint8_t b) { return b == 0; })) << "row " << y;
            }
            // Compares header, palette and rows together. EXPECT_TRUE keeps a failure from
            // printing two whole pages as byte lists.
            EXPECT_TRUE(fax.dib == plain.dib);
        }
    }
}

// Uncompressed pages kept as stored are read straight into the block handed to the host, which
// is not cleared first: on memory left dirty by an earlier block every byte must still be the
// page's, the row padding zero, and the DIB the same as the one the PackBits copy of the page
// gives (decoded into a cleared buffer). Every depth with row padding, and reversed bit order.
TEST(Reading, UncompressedPagesWriteEveryByteOfTheirDib)
{
    Fixtures& f = fixtures();
    Session s;
    const struct Case {
        const char* name;
        fs::path file;
    } cases[] = {
        {"1-bit", f.bilevel},
        {"1-bit lsb2msb", f.recode(f.bilevel, "dirty_lsb.tif", {"-f", "lsb2msb"})},
        {"4-bit palette", f.palette4},
        {"8-bit grey", f.grey},
        {"24-bit", f.rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference is loaded before the memory is made dirty, so that the page under test is
        // the next to ask for a block.
        const Loaded packed = load(s, f.recode(c.file, std::string("dirty_pb_") + c.file.filename().string(), {"-c", "packbits"}));
        ASSERT_EQ(packed.result, 1) << packed.error;
        // The 24-bit page needs 40 + 612 * 61 = 37372 bytes, hence a third size larger than in the
        // fax test.
        for (SIZE_T size : {SIZE_T(4096), SIZE_T(16384), SIZE_T(65536)}) {
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
            std::memset(GlobalLock(h), 0xA5, size);
            GlobalUnlock(h);
            GlobalFree(h);
        }
        const Loaded plain = load(s, c.file);
        ASSERT_EQ(plain.result, 1) << plain.error;
        BITMAPINFOHEADER h;
        std::memcpy(&h, plain.dib.data(), 40);
        const size_t rowBytes = (size_t(h.biWidth) * h.biBitCount + 7) / 8;
        const size_t stride = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
        ASSERT_GT(stride, rowBytes) << "the page needs row padding to show anything";
        ASSERT_EQ(plain.dib.size(), packed.dib.size());
        // The palette differs by depth, so the start of the rows is found from the end of the
        // block here as well.
        const size_t bits = plain.dib.size() - stride * size_t(h.biHeight);
        for (LONG y = 0; y < h.biHeight; ++y) {
            const uint8_t* row = plain.dib.data() + bits + size_t(y) * stride;
            EXPECT_TRUE(std::all_of(row + rowBytes, row + stride, [](uint8_t b) { return b == 0; })) << "row " << y;
        }
        EXPECT_TRUE(plain.dib == packed.dib);
    }
}

TEST(Reading, BrokenFilesGiveTheirCodes)
{
    TempDir dir;
    Session s;
    // Overwrites the next-directory offset, which lies behind the entries. With six entries that
    // is 8 + 2 + 72 = 82; f[8] is the low byte of the entry count.
    auto withNext = [](std::vector<uint8_t> f, uint32_t next) {
        const size_t at = 8 + 2 + 12 * size_t(f[8]);
        for (int i = 0; i < 4; ++i)
            f[at + size_t(i)] = uint8_t(next >> (8 * i));
        return f;
    };
    auto truncatedStrip = handMadeFile(true, 1);
    // Leaves 5 of the 8 bytes that StripByteCounts announces.
    truncatedStrip.resize(truncatedStrip.size() - 3);
    auto hugeCount = handMadeFile(true, 32773);
    // Entry 5 is StripByteCounts and its value starts 8 bytes into the entry, at offset 78.
    // Setting the lowest and highest byte makes the count 0x7F0000FF, in a file of 94 bytes.
    hugeCount[8 + 2 + 12 * 5 + 8] = 0xFF; // StripByteCounts far past the end
    hugeCount[8 + 2 + 12 * 5 + 11] = 0x7F;

    // Files that are still readable must load, the others must give a code. An uncompressed strip
    // without a count can be sized from the page, 2 * 4 = 8 bytes; a coded one cannot and gives
    // 2004. A chain that returns to offset 8 still holds a good first page, so following it must
    // end.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        int code;
    } cases[] = {
        {"plain page", handMadeFile(true, 1), 1, 0},
        {"uncompressed without StripByteCounts", handMadeFile(false, 1), 1, 0},
        {"CCITT without StripByteCounts", handMadeFile(false, 4), 0, 2004},
        {"directory chain loops back to itself", withNext(handMadeFile(true, 1), 8), 1, 0},
        {"next directory past the end", withNext(handMadeFile(true, 1), 1u << 30), 0, 1507},
        {"truncated strip", truncatedStrip, 0, 1507},
        {"strip count past the end", hugeCount, 0, 1507},
        {"not a TIFF", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, 0, 1507},
        {"empty file", {}, 0, 1507},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same name, so nothing about a path may be remembered from one
        // load to the next.
        const fs::path file = dir / "broken.tif";
        writeBytes(file, c.bytes);
        Loaded l = load(s, file);
        EXPECT_EQ(l.result, c.result);
        EXPECT_EQ(l.error, c.code);
    }
}

// A page the own decoder fails on and the general reader then loads is returned, while the
// decoder's failure is logged and is the session's last error until the next command. Pages no
// own decoder takes (LZW, JPEG in several strips) go to the general reader with nothing to report.
TEST(Reading, OwnDecoderFailureStaysBesideThePageTheGeneralReaderLoads)
{
    Fixtures& f = fixtures();
    Session s;
    // Larger than the usual fixtures so that the coded strip exceeds 2000 bytes and 500 damaged
    // ones leave intact data on both sides.
    const fs::path large = f.dir / "bilevel-large.tif";
    writeTiff(large, tiffSpec(1024, 512, 1, 1, 0, 1), samplePicture(1024, 512, 1));
    // 512 rows per strip puts the whole page into one strip. Several strips would make it a page
    // for the general reader, and the own decoder would not be tried.
    const fs::path g4 = f.recode(large, "g4-large.tif", {"-c", "g4", "-r", "512"});
    // The file keeps its size: 500 bytes in the middle of the strip overwritten, which the fax
    // codec refuses and the general reader reads past.
    const fs::path damaged = f.dir / "g4-damaged.tif";
    {
        TIFF* t = TIFFOpen(g4.c_str(), "r");
        ASSERT_TRUE(t);
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts));
        ASSERT_EQ(TIFFNumberOfStrips(t), 1u);
        // The arrays belong to the open TIFF, so the two numbers are copied out before it is
        // closed.
        const uint64_t offset = offsets[0], length = counts[0];
        TIFFClose(t);
        ASSERT_GT(length, 2000u);
        auto bytes = readBytes(g4);
        // A fixed seed damages the same bytes with the same values in each run. The byte is taken
        // from bits 16 to 23, as the low bits of such a generator repeat after few steps.
        uint32_t seed = 99;
        for (uint64_t i = 0; i < 500; ++i) {
            seed = seed * 1103515245u + 12345u;
            bytes[offset + length / 2 - 250 + i] = uint8_t(seed >> 16);
        }
        writeBytes(damaged, bytes);
    }
    struct Case {
        const char* name;
        fs::path file;
        int error;
        const char* logged; // the log record's function, point and code; nullptr: not looked at
    } cases[] = {
        {"fax strip damaged in the middle", damaged, 1507, "Load3M\r\nPoint20\r\nAppErr=1507\r\n"},
        {"the same page whole", g4, 0, nullptr},
        {"LZW: no own decoder", f.recode(f.rgb, "own-lzw.tif", {"-c", "lzw"}), 0, nullptr},
        {"JPEG in several strips", f.recode(f.rgb, "own-jpeg-strips.tif", {"-c", "jpeg", "-r", "16"}), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded l = load(s, c.file);
        // A result of 1 together with error 1507 is intended for the damaged page: the host gets
        // its picture and can still learn that the first decoder gave up.
        EXPECT_EQ(l.result, 1);
        EXPECT_GE(l.dib.size(), 40u) << "the page is returned";
        EXPECT_EQ(l.error, c.error);
        if (c.logged) {
            EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
        }
        // The next command starts with no error.
        IMG_PAGEIO io = pageRecord(c.file, 1);
        // Reads the directory, which the damage did not touch, so it succeeds for the damaged file
        // too and must clear the code.
        EXPECT_EQ(s.call(IMG_CMD_GETFILEINFO, &io), 1);
        EXPECT_EQ(s.lastError(), 0);
    }
}

TEST(Reading, LittleAndBigEndianGiveTheSameDib)
{
    Fixtures& f = fixtures();
    Session s;
    for (const fs::path& src : {f.bilevel, f.palette4, f.rgb}) {
        // Both variants go through tiffcp, so byte order is what sets them apart and not the tool
        // that wrote them.
        const fs::path mm = f.recode(src, "mm_" + src.filename().string(), {"-B"});
        const fs::path ii = f.recode(src, "ii_" + src.filename().string(), {"-L"});
        Loaded a = load(s, ii), b = load(s, mm);
        ASSERT_EQ(a.result, 1);
        ASSERT_EQ(b.result, 1);
        EXPECT_EQ(a.dib, b.dib) << src;
    }
}

// ---- writing ----------------------------------------------------------------------------------

struct Saved {
    int result = 0;
    int error = 0;
};

// Sends a DIB to the entry and reads the same block back into dib, so the caller can compare it
// with what was sent. The three codes are for 1-bit, for 4- and 8-bit, and for 24-bit pages; the
// page's depth picks the one that counts.
Saved save(Session& s, const fs::path& path, int page, std::vector<uint8_t>& dib, std::array<int, 3> codes,
           std::span<const uint8_t> annotation = {}, int32_t saveFlags = 0)
{
    IMG_PAGEIO io = pageRecord(path, page);
    io.saveFlags = saveFlags;
    io.compressionCount = 3;
    for (int i = 0; i < 3; ++i)
        io.compression[i] = codes[size_t(i)];
    io.dib = toGlobal(dib);
    if (!annotation.empty()) {
        // Mode 1 makes the save take the annotation along; without one the mode stays 0 and no
        // annotation block is passed.
        io.mode = 1;
        io.annotation = toGlobal(annotation);
        io.annotationSize = int32_t(annotation.size());
    }
    Saved r;
    r.result = s.call(IMG_CMD_SAVEFILE, &io);
    r.error = s.lastError();
    // The blocks still belong to the caller after a save, whether it succeeded or not, and are
    // freed here once the error code has been read.
    dib = takeGlobal(io.dib);
    if (io.annotation)
        takeGlobal(io.annotation);
    return r;
}

// The listing has lines such as Compression (259) SHORT (3) 1<7>: name, number, type, count and
// values. Tests search for this text, or for the number in brackets alone when the value does not
// matter.
std::string dump(const fs::path& file)
{
    std::string out;
    run({"tiffdump", file.string()}, &out);
    return out;
}

// Grey ramp in n equal steps, from black or from white. The step 255 / (n - 1) is exact for the
// sizes used, 17 for 16 entries and 1 for 256; n must be at least 2. Multiplying by 0x010101
// copies the grey into the three colour bytes.
std::vector<uint32_t> greyPalette(int n, bool fromBlack)
{
    std::vector<uint32_t> p;
    for (int i = 0; i < n; ++i) {
        const uint32_t v = uint32_t(fromBlack ? i * (255 / (n - 1)) : 255 - i * (255 / (n - 1)));
        p.push_back(v * 0x010101u);
    }
    return p;
}

TEST(Writing, EveryCodeAndDepthReadsBackThroughLibtiff)
{
    TempDir dir;
    // Colours that form no grey ramp, so a page using them has to be written with a ColorMap, tag
    // 320.
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 256; ++i)
        colours.push_back((i * 0x3B) << 16 | (255 - i) << 8 | (i * 7 % 256));
    struct Case {
        const char* name;
        int bits;
        std::vector<uint32_t> palette;
        // The code for the page's own depth decides; the others are there to be ignored. For a
        // 4-bit page {10, 80, 10} means PackBits. A code that does not suit the depth falls back:
        // 63 on a 1-bit page gives MMR, 20 on a 24-bit page JPEG of normal quality.
        std::array<int, 3> codes;
        int compression;
        std::vector<int> tags; // tags the page must carry
        // For JPEG the floor sinks with the chosen quality, from 38 for code 61 to 28 for code 65.
        // The lossless codings have to reach 99.
        double minPsnr;
        int32_t flags = 0;     // saveFlags: a coding the choice codes do not name
    } cases[] = {
        {"1-bit none", 1, {0xFFFFFF, 0}, {10, 10, 10}, 1, {254, 273, 277, 278, 279, 282, 283, 296, 305}, 99},
        {"1-bit MH", 1, {0xFFFFFF, 0}, {20, 10, 10}, 3, {278, 292}, 99},
        {"1-bit MR", 1, {0xFFFFFF, 0}, {30, 10, 10}, 3, {292}, 99},
        {"1-bit MMR", 1, {0xFFFFFF, 0}, {40, 10, 10}, 4, {274, 277, 293, 305}, 99},
        {"1-bit PackBits", 1, {0xFFFFFF, 0}, {80, 10, 10}, 32773, {274, 277}, 99},
        {"1-bit black first", 1, {0, 0xFFFFFF}, {40, 10, 10}, 4, {}, 99},
        {"1-bit bad code is MMR", 1, {0xFFFFFF, 0}, {63, 10, 10}, 4, {}, 99},
        {"4-bit grey none", 4, greyPalette(16, true), {10, 10, 10}, 1, {278}, 99},
        {"4-bit colours PackBits", 4, std::vector<uint32_t>(colours.begin(), colours.begin() + 16), {10, 80, 10}, 32773, {320}, 99},
        {"8-bit grey PackBits", 8, greyPalette(256, false), {10, 80, 10}, 32773, {}, 99},
        {"8-bit colours none", 8, colours, {10, 10, 10}, 1, {320}, 99},
        {"24-bit none", 24, {}, {10, 10, 10}, 1, {274, 277, 284, 305}, 99},
        {"24-bit PackBits", 24, {}, {10, 10, 80}, 32773, {278, 284}, 99},
        {"24-bit JPEG best", 24, {}, {10, 10, 61}, 7, {284, 530}, 38},
        {"24-bit JPEG quality", 24, {}, {10, 10, 62}, 7, {}, 36},
        {"24-bit JPEG normal", 24, {}, {10, 10, 63}, 7, {}, 32},
        {"24-bit JPEG size", 24, {}, {10, 10, 64}, 7, {}, 30},
        {"24-bit JPEG smallest", 24, {}, {10, 10, 65}, 7, {}, 28},
        {"24-bit MH is JPEG normal", 24, {}, {10, 10, 20}, 7, {}, 32},
        // A page written back as its file stored it: LZW or Deflate, whatever the choice codes say.
        {"1-bit LZW", 1, {0xFFFFFF, 0}, {40, 10, 10}, 5, {277, 278, 305}, 99, IMG_SAVEFLAG_LZW},
        {"1-bit LZW, no differencing of single bits", 1, {0, 0xFFFFFF}, {10, 10, 10}, 5, {}, 99,
         IMG_SAVEFLAG_LZW | IMG_SAVEFLAG_DIFFERENCING},
        {"4-bit colours Deflate", 4, std::vector<uint32_t>(colours.begin(), colours.begin() + 16), {10, 80, 10}, 8, {320},
         99, IMG_SAVEFLAG_DEFLATE},
        {"8-bit grey LZW differencing", 8, greyPalette(256, true), {10, 10, 10}, 5, {278}, 99,
         IMG_SAVEFLAG_LZW | IMG_SAVEFLAG_DIFFERENCING},
        {"8-bit colours Deflate differencing", 8, colours, {10, 10, 10}, 8, {320}, 99,
         IMG_SAVEFLAG_DEFLATE | IMG_SAVEFLAG_DIFFERENCING},
        {"24-bit LZW differencing", 24, {}, {10, 10, 63}, 5, {274, 277, 284, 305}, 99,
         IMG_SAVEFLAG_LZW | IMG_SAVEFLAG_DIFFERENCING},
        {"24-bit Deflate", 24, {}, {10, 10, 80}, 8, {284}, 99, IMG_SAVEFLAG_DEFLATE},
    };
    Session s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = samplePicture(kW, kH, c.bits);
        auto dib = makeDib(kW, kH, c.bits, rows, c.palette);
        const auto before = dib;
        const fs::path file = dir / "out.tif";
        const Saved r = save(s, file, 1, dib, c.codes, {}, c.flags);
        ASSERT_EQ(r.result, 1) << r.error;
        EXPECT_EQ(dib, before) << "the caller's DIB is unchanged";

        std::string info;
        EXPECT_EQ(run({"tiffinfo", "-D", file.string()}, &info, true), 0) << info;
        // Searching for "rror" finds the word with a capital or a small first letter.
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        const std::string tags = dump(file);
        EXPECT_NE(tags.find("Compression (259) SHORT (3) 1<" + std::to_string(c.compression) + ">"), std::string::npos)
            << tags;
        for (int tag : c.tags)
            EXPECT_NE(tags.find("(" + std::to_string(tag) + ")"), std::string::npos) << tag << "\n" << tags;
        // T4Options only on Group 3 pages, T6Options only on Group 4 pages.
        if (c.compression != 3) {
            EXPECT_EQ(tags.find("(292)"), std::string::npos) << tags;
        }
        if (c.compression != 4) {
            EXPECT_EQ(tags.find("(293)"), std::string::npos) << tags;
        }
        EXPECT_EQ(info.find("Unknown field"), std::string::npos) << info;
        EXPECT_NE(tags.find("XResolution (282) RATIONAL (5) 1<300>"), std::string::npos) << tags;
        // Horizontal differencing where it was asked for and the samples have 8 bits.
        const bool differencing = (c.flags & IMG_SAVEFLAG_DIFFERENCING) && c.bits >= 8;
        EXPECT_EQ(tags.find("Predictor (317) SHORT (3) 1<2>") != std::string::npos, differencing) << tags;
        // A second search by number, because the line above would also accept a Predictor tag
        // holding some other value.
        EXPECT_EQ(tags.find("(317)") != std::string::npos, differencing) << tags;

        // libtiff's copier does not recode YCbCr JPEG pages: they go through its RGBA reader.
        const bool jpeg = c.compression == 7;
        if (jpeg) {
            // New-style: the whole stream in the page's one strip, no old-style header block.
            for (int tag : {512, 513, 514})
                EXPECT_EQ(tags.find("(" + std::to_string(tag) + ")"), std::string::npos) << tag << "\n" << tags;
            // The count of 1 before the bracket says that the page has a single strip.
            EXPECT_NE(tags.find("StripOffsets (273) LONG (4) 1<"), std::string::npos) << tags;
        }
        const fs::path plain = dir / "plain.tif";
        // An independent tool removes the coding first, so the comparison tests the written file
        // and not this plug-in's own reader.
        ASSERT_EQ(run({jpeg ? "tiff2rgba" : "tiffcp", "-c", "none", file.string(), plain.string()}), 0);
        const double q = psnr(magickRgb(plain), dibRgb(dib));
        EXPECT_GE(q, c.minPsnr);
        if (c.minPsnr == 99) {
            const Rgb src = dibRgb(dib);
            std::string ppm = "P6\n" + std::to_string(src.width) + " " + std::to_string(src.height) + "\n255\n";
            std::vector<uint8_t> bytes(ppm.begin(), ppm.end());
            bytes.insert(bytes.end(), src.pixels.begin(), src.pixels.end());
            writeBytes(dir / "src.ppm", bytes);
            // AE counts the differing pixels, so one wrong pixel gives 1 instead of 0. The source
            // goes to the tool as a P6 file, RGB triples with 255 as the largest value.
            std::string ae;
            run({"compare", "-metric", "AE", plain.string(), (dir / "src.ppm").string(), "null:"}, &ae, true);
            EXPECT_EQ(ae, "0") << "pixels differing";
        }
    }
}

// A one-pixel checkerboard codes to about three times its raw size in every fax coding: the
// writer must find room for it (line art is coded into a raw-sized buffer first).
TEST(Writing, FaxPageCodingLargerThanItsRawSize)
{
    TempDir dir;
    Session s;
    // 203 pixels take 26 bytes, so the raw page is 26 * 61 = 1586 bytes.
    const std::size_t rowBytes = (kW + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * kH);
    // 0xAA and 0x55 change places from row to row, so every run is one pixel long and a row never
    // repeats the one above it.
    for (uint32_t y = 0; y < kH; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            rows[y * rowBytes + i] = y % 2 ? 0x55 : 0xAA;
    // MH, MR and MMR, as each coding has to cope with a result larger than the raw page.
    for (int code : {20, 30, 40}) {
        SCOPED_TRACE(code);
        auto dib = makeDib(kW, kH, 1, rows, {0xFFFFFF, 0});
        const fs::path file = dir / "checker.tif";
        const Saved r = save(s, file, 1, dib, {code, 10, 10});
        ASSERT_EQ(r.result, 1) << r.error;
        EXPECT_GT(fs::file_size(file), rows.size()) << "the coding is larger than the raw page";
        const fs::path plain = dir / "plain.tif";
        ASSERT_EQ(run({"tiffcp", "-c", "none", file.string(), plain.string()}), 0);
        EXPECT_EQ(psnr(magickRgb(plain), dibRgb(dib)), 99) << "pixels differing";
    }
}

TEST(Writing, PhotometricStripsAndResolution)
{
    TempDir dir;
    Session s;
    // 1-bit with black first: written white-first with its bits inverted.
    auto rows1 = samplePicture(kW, kH, 1);
    auto dib = makeDib(kW, kH, 1, rows1, {0, 0xFFFFFF});
    // The name is used again for the later cases. That works because saving page 1 starts a new
    // file.
    const fs::path f1 = dir / "p.tif";
    ASSERT_EQ(save(s, f1, 1, dib, {10, 10, 10}).result, 1);
    EXPECT_NE(dump(f1).find("Photometric (262) SHORT (3) 1<0>"), std::string::npos);

    // 4-bit ramp from black: PhotometricInterpretation 1, no ColorMap.
    auto rows4 = samplePicture(kW, kH, 4);
    dib = makeDib(kW, kH, 4, rows4, greyPalette(16, true));
    ASSERT_EQ(save(s, f1, 1, dib, {10, 10, 10}).result, 1);
    std::string d = dump(f1);
    EXPECT_NE(d.find("Photometric (262) SHORT (3) 1<1>"), std::string::npos);
    EXPECT_EQ(d.find("(320)"), std::string::npos);

    // A ramp of 16 greys in an 8-bit DIB is not the file's 256-step ramp: written as a ColorMap.
    auto rows8 = std::vector<uint8_t>(size_t(kW) * kH);
    for (size_t i = 0; i < rows8.size(); ++i)
        rows8[i] = uint8_t(i % 16);
    dib = makeDib(kW, kH, 8, rows8, greyPalette(16, true));
    BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    // Tells readers of the DIB that the palette has 16 entries; 0 would mean the full 256 and
    // shift the start of the rows.
    h->biClrUsed = 16;
    ASSERT_EQ(save(s, f1, 1, dib, {10, 10, 10}).result, 1);
    EXPECT_NE(dump(f1).find("Photometric (262) SHORT (3) 1<3>"), std::string::npos);
    EXPECT_GE(psnr(magickRgb(f1), dibRgb(dib)), 99);

    // 300 bytes a row: strips of 219 rows.
    std::vector<uint8_t> wide(300 * 500, 0x5A);
    // The last argument sets the resolution to 0, which the writer must turn into the same 150
    // dots per inch that the reader assumes for a missing value.
    dib = makeDib(2400, 500, 1, wide, {0xFFFFFF, 0}, 0);
    ASSERT_EQ(save(s, f1, 1, dib, {10, 10, 10}).result, 1);
    d = dump(f1);
    EXPECT_NE(d.find("RowsPerStrip (278) LONG (4) 1<219>"), std::string::npos) << d;
    EXPECT_NE(d.find("StripOffsets (273) LONG (4) 3<"), std::string::npos) << d;
    EXPECT_NE(d.find("XResolution (282) RATIONAL (5) 1<150>"), std::string::npos) << "resolution 0 is 150 dpi";

    // A depth it cannot write, and a count other than 3.
    std::vector<uint8_t> rows16(size_t(kW) * kH * 2);
    // Two bytes per pixel, a depth the loader and writer tables do not have. It is refused with
    // 2006, while a wrong number of choice codes gives 1590.
    dib = makeDib(kW, kH, 16, rows16, {});
    EXPECT_EQ(save(s, f1, 1, dib, {10, 10, 10}).error, 2006);
    IMG_PAGEIO io = pageRecord(f1, 1);
    io.compressionCount = 2;
    EXPECT_EQ(s.call(IMG_CMD_SAVEFILE, &io), 0);
    EXPECT_EQ(s.lastError(), 1590);
}

int pageCount(const fs::path& file)
{
    // identify prints a line for each page, so counting line ends counts pages.
    std::string out;
    run({"identify", "-format", "%w\n", file.string()}, &out);
    return int(std::count(out.begin(), out.end(), '\n'));
}

// The multi-page tests give each page its own width, so this list shows which pages are present
// and in what order.
std::string pageWidths(const fs::path& file)
{
    std::string out;
    run({"identify", "-format", "%w ", file.string()}, &out);
    return out;
}

TEST(Writing, AppendInsertAndAnnotations)
{
    TempDir dir;
    Session s;
    const fs::path file = dir / "multi.tif";
    auto pageOf = [](uint32_t width) {
        return makeDib(width, 40, 1, samplePicture(width, 40, 1), {0xFFFFFF, 0});
    };
    std::vector<uint8_t> annotation(1000);
    for (size_t i = 0; i < annotation.size(); ++i)
        annotation[i] = uint8_t(i * 7);

    // Page 1 creates the file, and a number one past the last page appends. Page 3 alone carries
    // an annotation, which has to follow its page when the file changes.
    for (uint32_t p = 1; p <= 5; ++p) {
        auto dib = pageOf(100 + p);
        ASSERT_EQ(save(s, file, int(p), dib, {40, 10, 10}, p == 3 ? std::span<const uint8_t>(annotation)
                                                               : std::span<const uint8_t>()).result, 1);
    }
    EXPECT_EQ(pageWidths(file), "101 102 103 104 105 ");
    // Insert before page 2, with its own annotation.
    std::vector<uint8_t> other(300, 0xA5);
    auto dib = pageOf(200);
    // A number that already exists inserts before that page: the new one becomes page 2 and the
    // old pages 2 to 5 move to 3 to 6.
    ASSERT_EQ(save(s, file, 2, dib, {80, 10, 10}, other).result, 1);
    EXPECT_EQ(pageWidths(file), "101 200 102 103 104 105 ");
    std::string info;
    EXPECT_EQ(run({"tiffinfo", file.string()}, &info), 0);

    auto annotationOf = [&](int page) {
        IMG_PAGEIO io = pageRecord(file, page);
        // Mode 2 asks for the annotation without the picture, so the dib handle must stay 0.
        io.mode = 2;
        EXPECT_EQ(s.call(IMG_CMD_OPENFILE, &io), 1);
        EXPECT_EQ(io.dib, 0u);
        std::vector<uint8_t> got = takeGlobal(io.annotation);
        // The block may be longer than its contents, so the result is cut to the reported size; a
        // negative size counts as empty.
        got.resize(size_t(std::max(io.annotationSize, 0)));
        return got;
    };
    EXPECT_EQ(annotationOf(2), other);
    // The annotation saved with page 3 is now found on page 4, so inserting moved it with its
    // page.
    EXPECT_EQ(annotationOf(4), annotation);
    EXPECT_TRUE(annotationOf(6).empty());

    // Page 8 of a six-page file cannot be placed; page 1 starts the file anew.
    EXPECT_EQ(save(s, file, 8, dib, {40, 10, 10}).error, 1508);
    EXPECT_EQ(pageCount(file), 6);
    ASSERT_EQ(save(s, file, 1, dib, {40, 10, 10}).result, 1);
    EXPECT_EQ(pageCount(file), 1);

    // A big-endian file is not appended to: its directories would be damaged.
    Fixtures& f = fixtures();
    const fs::path mm = f.recode(f.bilevel, "append_mm.tif", {"-B"});
    const auto bytes = readBytes(mm);
    EXPECT_EQ(save(s, mm, 2, dib, {40, 10, 10}).error, 1508);
    // The refusal must come before anything is written, so the file is compared byte by byte.
    EXPECT_EQ(readBytes(mm), bytes);
}

// A caller's file is replaced by a new one, never rewritten where it lies, so that a failure or a
// crash half-way leaves the old file: a second name of the old file (a hard link) keeps the old
// pages. The image-file service's own temporary file is the exception: it is written as it stands
// (its second name sees the pages) and nothing else is left in the folder.
TEST(Writing, CallersFilesAreReplacedAndHostTemporariesWrittenInPlace)
{
    TempDir dir;
    Session s;
    auto pageOf = [](uint32_t width) {
        return makeDib(width, 40, 1, samplePicture(width, 40, 1), {0xFFFFFF, 0});
    };
    struct Case {
        const char* name;
        int32_t flags;
        bool inPlace;
    } const cases[] = {
        {"a caller's file", 0, false},
        {"the host's temporary file", IMG_SAVEFLAG_HOST_TEMPORARY, true},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / "target.tif", second = dir / "second-name.tif";
        // The second round starts without the first round's files; creating the hard link would
        // fail if its name still existed.
        fs::remove(file);
        fs::remove(second);
        auto old = pageOf(101);
        ASSERT_EQ(save(s, file, 1, old, {40, 10, 10}).result, 1) << c.name;
        // Both names now refer to one file on disk. Replacing target.tif leaves second-name.tif
        // with the old contents, while writing in place changes both.
        fs::create_hard_link(file, second);

        // Page 1 starts the file anew and page 2 appends, so both ways of saving are held to the
        // rule.
        for (uint32_t p = 1; p <= 2; ++p) {
            auto dib = pageOf(200 + p);
            ASSERT_EQ(save(s, file, int(p), dib, {40, 10, 10}, {}, c.flags).result, 1) << c.name << " page " << p;
        }
        EXPECT_EQ(pageWidths(file), "201 202 ") << c.name;
        EXPECT_EQ(pageWidths(second), c.inPlace ? "201 202 " : "101 ") << c.name;
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path()))
            left.insert(e.path().filename().string());
        // A temporary file left behind by a save would appear as a third name.
        EXPECT_EQ(left, (std::set<std::string>{"target.tif", "second-name.tif"})) << c.name;
    }
}

// Every strip of the page as stored, joined.
std::vector<uint8_t> rawStrip(const fs::path& file, int page)
{
    TIFF* t = TIFFOpen(file.c_str(), "r");
    // Pages count from 1 in these tests, but libtiff counts directories from 0.
    TIFFSetDirectory(t, tdir_t(page - 1));
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
        // Takes the stored length of the strip, not its decoded size, since the data is read
        // without decoding.
        std::vector<uint8_t> strip(size_t(TIFFRawStripSize(t, i)));
        TIFFReadRawStrip(t, i, strip.data(), tmsize_t(strip.size()));
        out.insert(out.end(), strip.begin(), strip.end());
    }
    TIFFClose(t);
    return out;
}

TEST(Writing, RawCopyKeepsTheStoredBytes)
{
    Fixtures& f = fixtures();
    TempDir dir;
    Session s;
    struct Case {
        const char* name;
        fs::path source;
    } cases[] = {
        {"G4", f.recode(f.bilevel, "raw_g4.tif", {"-c", "g4"})},
        {"G3 2-D", f.recode(f.bilevel, "raw_g3.tif", {"-c", "g3:2d"})},
        {"PackBits palette", f.recode(f.palette8, "raw_pb.tif", {"-c", "packbits"})},
        {"uncompressed grey", f.grey4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record filled by the raw load is reused for the save, so the data and what the load
        // noted about it stay together. Only the target path, page and flags are set in between.
        IMG_PAGEIO2 p{};
        std::strncpy(p.loadPath, c.source.c_str(), sizeof p.loadPath - 1);
        p.loadPage = 1;
        p.flags = IMG_LOAD_RAW;
        ASSERT_EQ(s.call(IMG_CMD_OPENFILE2, &p), 1) << s.lastError();
        const fs::path out = dir / "copy.tif";
        std::strncpy(p.savePath, out.c_str(), sizeof p.savePath - 1);
        p.savePage = 1;
        // Replaces the load flag rather than adding to it.
        p.flags = IMG_SAVE_RAW;
        ASSERT_EQ(s.call(IMG_CMD_SAVEFILE2, &p), 1) << s.lastError();
        takeGlobal(p.raw);
        EXPECT_EQ(rawStrip(out, 1), rawStrip(c.source, 1));
        // Equal bytes do not prove equal pages: a wrong bit order, photometric value or ColorMap
        // would keep the bytes and change the picture.
        EXPECT_GE(psnr(magickRgb(out), magickRgb(c.source)), 99);
    }
    // JPEG data of one strip goes over whole; MMR of several strips cannot.
    const fs::path own = dir / "own.tif";
    auto dib = makeDib(kW, kH, 24, samplePicture(kW, kH, 24), {});
    ASSERT_EQ(save(s, own, 1, dib, {10, 10, 62}).result, 1);
    IMG_PAGEIO2 j{};
    std::strncpy(j.loadPath, own.c_str(), sizeof j.loadPath - 1);
    j.loadPage = 1;
    // Asks for both forms at once, the stored stream and the decoded page, so the two can be
    // compared with each other.
    j.flags = IMG_LOAD_RAW | IMG_LOAD_DIB;
    ASSERT_EQ(s.call(IMG_CMD_OPENFILE2, &j), 1);
    EXPECT_EQ(j.kind, 30);
    const auto decoded = takeGlobal(j.dib);
    // The stored stream is a whole JPEG: the page decodes as djpeg decodes it, at full size
    // and at half size.
    std::vector<uint8_t> stream(static_cast<const uint8_t*>(GlobalLock(j.raw)),
                                static_cast<const uint8_t*>(GlobalLock(j.raw)) + j.rawSize);
    // Unlocked twice because the block was locked twice, once for each end of the range. It is not
    // freed yet, as the raw save below still needs it.
    GlobalUnlock(j.raw);
    GlobalUnlock(j.raw);
    {
        writeBytes(dir / "page.jpg", stream);
        ASSERT_EQ(run({"djpeg", "-outfile", (dir / "full.ppm").string(), (dir / "page.jpg").string()}), 0);
        ASSERT_EQ(run({"djpeg", "-scale", "1/2", "-outfile", (dir / "half.ppm").string(), (dir / "page.jpg").string()}), 0);
        // 40 instead of 99, since two JPEG decoders may differ slightly in rounding and in how
        // they enlarge the colour planes.
        EXPECT_GE(psnr(dibRgb(decoded), magickRgb(dir / "full.ppm")), 40);
        // Step -1 is the half size that djpeg produces with its scale of 1/2.
        Loaded half = load(s, own, 1, 2, -1);
        ASSERT_EQ(half.result, 1);
        EXPECT_GE(psnr(dibRgb(half.dib), magickRgb(dir / "half.ppm")), 40);
    }
    const fs::path copy = dir / "jcopy.tif";
    std::strncpy(j.savePath, copy.c_str(), sizeof j.savePath - 1);
    j.savePage = 1;
    j.flags = IMG_SAVE_RAW;
    ASSERT_EQ(s.call(IMG_CMD_SAVEFILE2, &j), 1);
    takeGlobal(j.raw);
    // The copy is stored new-style (compression 7): its one strip is the whole stream.
    EXPECT_EQ(rawStrip(copy, 1), stream);
    EXPECT_NE(dump(copy).find("Compression (259) SHORT (3) 1<7>"), std::string::npos) << dump(copy);
    Loaded again = load(s, copy);
    // The same stream through the same decoder must give the same bytes, so here equality is
    // exact.
    EXPECT_EQ(again.dib, decoded);

    // Eight rows per strip cut the 61 rows into eight strips. Each is a fax stream of its own, so
    // they cannot be handed over as one; the page has kind 1001 and the raw load is refused.
    const fs::path strips = f.recode(f.bilevel, "g4strips.tif", {"-c", "g4", "-r", "8"});
    IMG_PAGEIO2 m{};
    std::strncpy(m.loadPath, strips.c_str(), sizeof m.loadPath - 1);
    m.loadPage = 1;
    ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO2, &m), 1);
    EXPECT_EQ(m.kind, 1001);
    m.flags = IMG_LOAD_RAW;
    EXPECT_EQ(s.call(IMG_CMD_OPENFILE2, &m), 0);
    EXPECT_EQ(s.lastError(), 1505);
    // No block may be handed out with the refusal, so there is nothing to free here.
    EXPECT_EQ(m.raw, 0u);
}

} // namespace

} // namespace qvimgtif_test
