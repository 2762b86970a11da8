// The fax codec against libtiff: streams libtiff writes decode to the pixels libtiff decodes,
// and streams we write decode under libtiff to the source pixels. Also the library entries,
// the capacity limit of the encoder, and corrupt, truncated and mutated input.

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "platform/base/testing/process.h"
#include "imaging/family/Q7RMTPRS/q7rmtprs.h"
#include "imaging/family/Q7RMTPRS/tests/faxpages.h"
#include "imaging/service/common/thumbnail.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace faxcodec_test {


namespace {

namespace fs = std::filesystem;
using namespace kv::fax;
using kv::fax::testing::Page;
using kv::fax::testing::PageKind;
using kv::fax::testing::makePage;
using kv::fax::testing::kindName;

// Checks the fax codec against two references, libtiff and the thumbnail reduction. Pages from
// makePage or randomPage are coded, then decoded directly or carried through a TIFF by writeTiff,
// rawStrip and libtiffPixels, and compared with the source. The reduced decode is held against
// reduce, which shrinks the full decode. Library loads the two shared objects to call their C
// entries by name. The last tests use damaged streams, tight buffers and odd strides, and judge by
// the returned status and by the filler bytes put in the buffers beforehand. Only libtiff's
// message handlers are shared, so the tests need no fixed order.
constexpr uint32_t kWidths[] = {1, 7, 8, 1727, 1728, 2480, 4961};
constexpr PageKind kKinds[] = {PageKind::Text, PageKind::White, PageKind::Black, PageKind::Checker,
                               PageKind::Noise, PageKind::Columns};

// Owns a fresh directory for the lifetime of one test. The tests reuse the same few file names in
// it, so each case overwrites the files of the case before.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and holds the real directory name only after the call succeeds.
        std::string pattern = (fs::temp_directory_path() / "faxcodec-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing, which inside a destructor
        // would end the test program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// Sets both libtiff message handlers to null for the whole process. Some pages are expected to
// fail in libtiff, and the tests learn of that through return values, so the messages would only
// be noise.
void quietLibtiff()
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

// The first element of args is the program name. Any result other than 0 counts as failure.
bool run(const std::vector<std::string>& args) { return kv::testing::runProgram(args) == 0; }

// Row bits beyond the width are not part of the page.
bool samePixels(const Page& a, const uint8_t* b, size_t bStride)
{
    const size_t full = a.width / 8;
    // Selects the page's bits in the last, partly used byte. For width 1727 the remainder is 7 and
    // 0xFF00 >> 7 leaves 0xFE in the low byte; for width 1728 the remainder is 0 and the mask
    // becomes 0.
    const uint8_t tailMask = uint8_t(0xFF00 >> (a.width % 8));
    for (uint32_t y = 0; y < a.height; ++y) {
        const uint8_t* ra = a.bits.data() + y * a.stride;
        const uint8_t* rb = b + y * bStride;
        if (std::memcmp(ra, rb, full) != 0)
            return false;
        // The mask is tested first because with a width that is a multiple of 8 there is no
        // partial byte, and ra[full] could lie past the end of the row.
        if (tailMask && ((ra[full] ^ rb[full]) & tailMask))
            return false;
    }
    return true;
}

// Writes the page as a one-strip TIFF. With raw null, libtiff codes the rows itself; otherwise raw
// is stored untouched as the strip's coded data, and the tags must describe it. The function
// returns void because the ASSERT macros need that, and a failing one leaves only this helper, not
// the calling test.
void writeTiff(const fs::path& path, const Page& page, uint16_t compression, uint32_t t4Options,
               const std::vector<uint8_t>* raw)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // One strip for the whole page lets raw data go in as strip 0 and lets rawStrip get the page
    // back as one continuous stream.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // The options tag belongs to libtiff's Group 3 codec and is known only once that compression
    // has been set, so this has to follow the compression tag.
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4Options);
    if (raw) {
        ASSERT_EQ(TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(raw->data()), tmsize_t(raw->size())),
                  tmsize_t(raw->size()));
    } else {
        // TIFFWriteScanline takes a non-const buffer, so each row goes through a copy and the
        // const page is not exposed to changes.
        std::vector<uint8_t> row(page.stride);
        for (uint32_t y = 0; y < page.height; ++y) {
            std::memcpy(row.data(), page.bits.data() + y * page.stride, page.stride);
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1) << "row " << y;
        }
    }
    TIFFClose(tif);
}

// Pixels as libtiff decodes them, rows of paddedStride bytes; empty when libtiff fails.
std::vector<uint8_t> libtiffPixels(const fs::path& path, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return out;
    const size_t stride = paddedStride(width);
    // The zero fill gives the padding bytes a defined value, since only (width + 7) / 8 bytes of
    // each row are copied in. Callers compare whole buffers, padding included.
    out.assign(stride * height, 0);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)) + 8);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1) {
            // One unreadable row discards the page, so a caller sees either all rows or an empty
            // vector and can't mistake a partial page for a result.
            out.clear();
            break;
        }
        std::memcpy(out.data() + y * stride, row.data(), (width + 7) / 8);
    }
    TIFFClose(tif);
    return out;
}

// A coded stream together with the mode that decode needs for it. If the file can't be opened,
// rawStrip returns it with no data and the default mode.
struct Coded {
    Mode mode = Mode::Mh;
    std::vector<uint8_t> data;
};

// The single strip of a fax-coded TIFF, bit order normalised, and the codec mode it needs.
Coded rawStrip(const fs::path& path)
{
    Coded c;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return c;
    uint16_t compression = 0;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint32_t t4 = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    // The defaulted getter supplies a value when the file has no fill order tag, which is optional
    // in TIFF.
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4);
    // Compression 3 covers both T.4 codings, and only the 2D bit of its options tells MR from MH.
    // The other two compressions map to one mode each.
    c.mode = compression == COMPRESSION_CCITTRLE ? Mode::Rle
           : compression == COMPRESSION_CCITTFAX4 ? Mode::Mmr
           : (t4 & GROUP3OPT_2DENCODING) ? Mode::Mr : Mode::Mh;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const tmsize_t size = TIFFRawStripSize(tif, s);
        const size_t at = c.data.size();
        // Raw strips are appended one after another, so the result is a single valid page stream
        // only when the file has one strip. The callers see to that with writeTiff or with
        // tiffcp's -r option.
        c.data.resize(at + size_t(size));
        TIFFReadRawStrip(tif, s, c.data.data() + at, size);
    }
    // Raw reads return the bytes as stored in the file, without libtiff's usual bit reversal,
    // while the codec reads the most significant bit first.
    if (fillOrder == FILLORDER_LSB2MSB)
        TIFFReverseBits(c.data.data(), tmsize_t(c.data.size()));
    TIFFClose(tif);
    return c;
}

// Gives Text 100 rows, Columns 130 and the other kinds 24, which limits the running time over all
// widths and codings.
uint32_t heightFor(PageKind kind) { return kind == PageKind::Text ? 100 : kind == PageKind::Columns ? 130 : 24; }

std::string caseName(PageKind kind, uint32_t width) { return kindName(kind) + " width " + std::to_string(width); }

// ---- Conformance ------------------------------------------------------------------------------

TEST(FaxConformance, DecodesWhatLibtiffWrites)
{
    quietLibtiff();
    struct Coding {
        const char* name;
        std::vector<std::string> tiffcpOption; // empty: written by libtiff itself (compression 2)
        std::optional<Mode> sameBytesAs;
    };
    // Only the codings whose bytes our encoder should reproduce name a mode in the last field.
    // Plain g3 is checked by decoding alone, because it does not pad its EOLs to byte boundaries
    // as our MH rows do.
    const Coding codings[] = {
        {"g3", {"-c", "g3"}, {}},
        {"g3:2d", {"-c", "g3:2d"}, {}},
        {"g3:1d:fill", {"-c", "g3:1d:fill"}, Mode::Mh},
        {"g4", {"-c", "g4"}, Mode::Mmr},
        {"compression 2", {}, {}},
    };
    TempDir dir;
    for (PageKind kind : kKinds) {
        for (uint32_t width : kWidths) {
            const Page page = makePage(kind, width, heightFor(kind));
            const fs::path source = dir / "source.tif";
            // The uncompressed file is the input for tiffcp. It is written once for each page and
            // shared by the four codings that tiffcp produces.
            writeTiff(source, page, COMPRESSION_NONE, 0, nullptr);
            for (const Coding& coding : codings) {
                SCOPED_TRACE(caseName(kind, width) + ", " + coding.name);
                const fs::path coded = dir / "coded.tif";
                if (coding.tiffcpOption.empty()) {
                    writeTiff(coded, page, COMPRESSION_CCITTRLE, 0, nullptr);
                } else {
                    std::vector<std::string> args{"tiffcp"};
                    args.insert(args.end(), coding.tiffcpOption.begin(), coding.tiffcpOption.end());
                    // The -r option sets the rows per strip to the page height, so tiffcp writes
                    // one strip and rawStrip returns one stream with no restart in the middle.
                    args.insert(args.end(), {"-r", std::to_string(page.height), source.string(), coded.string()});
                    ASSERT_TRUE(run(args));
                }
                // libtiff 4.5 cannot read back some one-dimensional pages it writes itself (a
                // 1-pixel checkerboard of even width: "Buffer overflow"); the source is the
                // answer then.
                std::vector<uint8_t> expected = libtiffPixels(coded, width, page.height);
                if (expected.empty())
                    expected = page.bits;
                // Confirms first that the reference itself agrees with the source, so that a later
                // mismatch points to our decoder and not to the way the file was made.
                ASSERT_TRUE(samePixels(page, expected.data(), paddedStride(width))) << "libtiff round trip";

                const Coded strip = rawStrip(coded);
                const size_t stride = paddedStride(width);
                // The filler is neither white nor black, so a byte that decode leaves unwritten
                // shows up in the comparison. Since whole buffers are compared, the padding has to
                // come out as zero too.
                std::vector<uint8_t> ours(stride * page.height, 0xAA);
                ASSERT_EQ(decode({strip.mode, width, page.height}, strip.data, ours, stride), kOk);
                EXPECT_EQ(ours, expected);

                // Where both follow the same rules, our coder writes libtiff's bytes; ours then adds
                // RTC to a T.4 page (six EOLs, 9 bytes), which PDF readers look for.
                if (coding.sameBytesAs) {
                    std::vector<uint8_t> mine(page.bits.size() * 8 + 1024);
                    size_t written = 0;
                    ASSERT_EQ(encode({*coding.sameBytesAs, 0, width, page.height, page.stride}, page.bits, mine,
                                     written),
                              kOk);
                    mine.resize(written);
                    // Six EOLs of 12 bits are 72 bits, or 9 bytes. An MMR page gets no such
                    // addition and has to match libtiff's length exactly.
                    const size_t rtc = *coding.sameBytesAs == Mode::Mh ? 9 : 0;
                    ASSERT_EQ(mine.size(), strip.data.size() + rtc);
                    // Compares over the length of libtiff's strip only, leaving out the RTC at the
                    // end of ours. The size check above guarantees that mine is at least that
                    // long, which the three-iterator forms of equal and mismatch need.
                    EXPECT_TRUE(std::equal(strip.data.begin(), strip.data.end(), mine.begin()))
                        << "coded bytes differ from libtiff's at "
                        << (std::mismatch(strip.data.begin(), strip.data.end(), mine.begin()).first - strip.data.begin());
                }
            }
        }
    }
}

// Takes the opposite direction: our encoder's bytes are stored as a raw strip and libtiff decodes
// them. The same bytes then go through our own decoder, so an encoder fault that our decoder
// happens to mirror is still caught by libtiff.
TEST(FaxConformance, LibtiffDecodesWhatWeWrite)
{
    quietLibtiff();
    struct Coding {
        const char* name;
        Mode mode;
        int k;
        uint16_t compression;
        uint32_t t4Options; // as the TIFF writer declares them
    };
    const Coding codings[] = {
        {"MH", Mode::Mh, 0, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
        {"MR", Mode::Mr, 2, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING},
        {"MR k=4", Mode::Mr, 4, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING},
        {"MMR", Mode::Mmr, 0, COMPRESSION_CCITTFAX4, 0},
    };
    TempDir dir;
    for (PageKind kind : kKinds) {
        for (uint32_t width : kWidths) {
            const Page page = makePage(kind, width, heightFor(kind));
            for (const Coding& coding : codings) {
                SCOPED_TRACE(caseName(kind, width) + ", " + coding.name);
                // Horizontal mode costs at most about 6 bits a pixel; EOLs come on top.
                std::vector<uint8_t> out(page.bits.size() * 8 + 64 + page.height * 4);
                size_t written = 0;
                ASSERT_EQ(encode({coding.mode, coding.k, width, page.height, page.stride}, page.bits, out, written),
                          kOk);
                out.resize(written);
                // The path is the same for each case, and opening it with "w" truncates the
                // previous file.
                const fs::path path = dir / "ours.tif";
                writeTiff(path, page, coding.compression, coding.t4Options, &out);
                const std::vector<uint8_t> pixels = libtiffPixels(path, width, page.height);
                // libtiff 4.5 reads no MH checkerboard of even width, not even its own; that our bytes
                // equal libtiff's is checked in DecodesWhatLibtiffWrites.
                const bool libtiffLimit = kind == PageKind::Checker && coding.mode == Mode::Mh && width % 2 == 0;
                // An empty result is accepted only for the known limit: a checkerboard in MH of
                // width 1728 is excused, while one of width 1727 has to be readable. When libtiff
                // does return pixels, they are compared even in the excused case.
                if (pixels.empty())
                    EXPECT_TRUE(libtiffLimit) << "libtiff cannot read our page";
                else
                    EXPECT_TRUE(samePixels(page, pixels.data(), paddedStride(width)));

                std::vector<uint8_t> back(page.bits.size());
                // This runs whether or not libtiff could read the page, so the excused pages are
                // still checked for a round trip. The comparison is byte for byte and so also
                // expects clear padding bits.
                ASSERT_EQ(decode({coding.mode, width, page.height}, out, back, page.stride), kOk);
                EXPECT_EQ(back, page.bits);
            }
        }
    }
}

// ---- The library entries ------------------------------------------------------------------------

class Library {
public:
    // Loads name.so from KV_FAX_LIBRARY_DIR, or from the working directory when the variable is
    // not set. A failure leaves the handle null instead of throwing, so callers have to test
    // loaded() before they use get.
    explicit Library(const char* name)
    {
        const char* dir = std::getenv("KV_FAX_LIBRARY_DIR");
        const std::string path = std::string(dir ? dir : ".") + "/" + name + ".so";
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the
        // load and not a later call. RTLD_LOCAL keeps the names of the two libraries apart, as
        // both export Decode and EndDecode.
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Unloading makes pointers obtained through get invalid, so the Library has to outlive each
    // use of them.
    ~Library()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    bool loaded() const { return m_handle != nullptr; }
    template <class F>
    F get(const char* symbol) const
    {
        // F is not checked against the real signature, so it must be the typedef that belongs to
        // the symbol. A missing symbol gives null. With a null handle, glibc would search the
        // whole process instead of one library.
        return reinterpret_cast<F>(dlsym(m_handle, symbol));
    }

private:
    void* m_handle = nullptr;
};

// Checks which names each library exports, then codes one page with the first library and decodes
// it with both, as the second has no Encode of its own.
TEST(FaxLibrary, EntriesOfBothLibraries)
{
    Library q7("Q7RMTPRS");
    Library r7("R7ORODAD");
    ASSERT_TRUE(q7.loaded()) << dlerror();
    ASSERT_TRUE(r7.loaded()) << dlerror();
    for (const char* name : {"Encode", "DecodeZoom", "Decode", "EndDecode"})
        EXPECT_NE(q7.get<void*>(name), nullptr) << name;
    EXPECT_NE(r7.get<void*>("Decode"), nullptr);
    EXPECT_NE(r7.get<void*>("EndDecode"), nullptr);
    // dlsym also searches the libraries this one depends on, so a null result means that none of
    // those offers the name either.
    EXPECT_EQ(r7.get<void*>("Encode"), nullptr);
    EXPECT_EQ(r7.get<void*>("DecodeZoom"), nullptr);

    // The card side hands in the width rounded up to 32 and expects rows of width / 8 bytes.
    const Page page = makePage(PageKind::Text, 1728, 200);
    auto encodeFn = q7.get<EncodeProc>("Encode");
    std::vector<uint8_t> coded(page.bits.size() * 4);
    // Starts at -1 so that an Encode that returned 0 without storing a length would fail the check
    // that follows.
    INT length = -1;
    ASSERT_EQ(encodeFn(5, 0, page.bits.data(), WORD(page.width), WORD(page.height), LONG(page.stride), coded.data(),
                       DWORD(coded.size()), &length, nullptr),
              0);
    ASSERT_GT(length, 0);
    for (Library* lib : {&q7, &r7}) {
        std::vector<uint8_t> rows(page.bits.size(), 0x55);
        INT r1 = 0, r2 = 0, r3 = 0;
        EXPECT_EQ(lib->get<DecodeProc>("Decode")(5, coded.data(), DWORD(length), 1728, WORD(page.height), rows.data(),
                                                  &r1, &r2, &r3),
                  0);
        EXPECT_EQ(rows, page.bits);
        EXPECT_EQ(lib->get<EndDecodeProc>("EndDecode")(5), 0);
    }
}

// The reduced decode must equal the thumbnail reduction applied to the full decode: the page as a
// top-down 1-bit DIB whose entry 0 is white, so grey values count black pixels.
std::vector<uint8_t> reduce(const std::vector<uint8_t>& full, uint32_t width, uint32_t height, int level)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = LONG(width);
    // A negative height marks a DIB as top-down, which is the row order of the decoder's output.
    h.biHeight = -LONG(height);
    h.biPlanes = 1;
    h.biBitCount = 1;
    h.biClrUsed = 2;
    h.biSizeImage = DWORD(full.size());
    // Two entries, matching biClrUsed, make bit 0 white and bit 1 black. They lie between the
    // header and the pixels, as a packed DIB requires.
    const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    std::vector<uint8_t> dib(sizeof h + sizeof palette + full.size());
    std::memcpy(dib.data(), &h, sizeof h);
    std::memcpy(dib.data() + sizeof h, palette, sizeof palette);
    std::memcpy(dib.data() + sizeof h + sizeof palette, full.data(), full.size());
    // The scale is a power of two: level 3 gives 1 / 8, so one output pixel stands for a block of
    // 8 x 8. An unsuccessful reduction becomes an empty vector, which the callers take as having
    // no reference for that level.
    auto reduced = kv::imgcommon::reducePackedDib(dib, 1.0f / float(1u << level));
    if (!reduced)
        return {};
    // Skips the header of 40 bytes and a 256-entry palette of 1024 bytes, leaving only the 8-bit
    // rows, each padded to a multiple of 4 bytes.
    return std::vector<uint8_t>(reduced->begin() + long(sizeof h + 256 * sizeof(RGBQUAD)), reduced->end());
}

// Tests the exported entries with an MR stream. Step 0 has to return the page itself, and that
// result then feeds reduce, so the reference for steps -1 to -5 rests on pixels already proved
// equal to the source.
TEST(FaxLibrary, DecodeZoomStepsMatchTheReducedFullDecode)
{
    Library q7("Q7RMTPRS");
    ASSERT_TRUE(q7.loaded()) << dlerror();
    auto encodeFn = q7.get<EncodeProc>("Encode");
    auto zoom = q7.get<DecodeZoomProc>("DecodeZoom");
    for (PageKind kind : {PageKind::Text, PageKind::Noise, PageKind::Checker}) {
        for (uint32_t width : {1727u, 100u, 37u}) {
            const uint32_t height = 101;
            const Page page = makePage(kind, width, height);
            std::vector<uint8_t> coded(page.bits.size() * 4);
            INT length = 0;
            ASSERT_EQ(encodeFn(3, 2, page.bits.data(), WORD(width), WORD(height), LONG(page.stride), coded.data(),
                               DWORD(coded.size()), &length, nullptr),
                      0);
            std::vector<uint8_t> full(page.bits.size());
            ASSERT_EQ(zoom(3, coded.data(), DWORD(length), WORD(width), WORD(height), full.data(), nullptr, nullptr,
                           nullptr, 0),
                      0);
            ASSERT_EQ(full, page.bits);
            for (int step = -1; step >= -5; --step) {
                SCOPED_TRACE(caseName(kind, width) + ", step " + std::to_string(step));
                const auto expected = reduce(full, width, height, -step);
                // Where the reduction yields nothing, the entry has to refuse the step with a
                // negative status as well.
                if (expected.empty()) {
                    EXPECT_LT(zoom(3, coded.data(), DWORD(length), WORD(width), WORD(height), full.data(), nullptr,
                                   nullptr, nullptr, step),
                              0);
                    continue;
                }
                // The size comes from the reference, padding included. For width 1727 at step -4 a
                // row has 107 pixels and takes 108 bytes, and the last byte has to match too.
                std::vector<uint8_t> grey(expected.size(), 0xEE);
                INT w = 0, h = 0;
                ASSERT_EQ(zoom(3, coded.data(), DWORD(length), WORD(width), WORD(height), grey.data(), &w, &h,
                               nullptr, step),
                          0);
                EXPECT_EQ(grey, expected);
                // The sizes round down: 100 x 101 pixels at step -3 give 12 x 12, and the 4
                // columns and 5 rows left over are dropped.
                EXPECT_EQ(w, INT(width >> -step));
                EXPECT_EQ(h, INT(height >> -step));
            }
        }
    }
}

// Every kind of page coded in T.6 and reduced by every level, against the thumbnail reduction of
// the full decode: runs reaching the row end (Black, the black-ending bands of Columns), runs
// over many blocks, rows alike and rows of single pixels (Checker, Noise), and widths and heights
// that leave pixels past the last whole block, which the reduction leaves out.
TEST(FaxDecode, ReducedDecodeIsTheReducedFullDecode)
{
    for (PageKind kind : kKinds) {
        for (uint32_t width : {37u, 100u, 1727u}) {
            // The added 7 makes the heights 107, 137 and 31, all odd, so each level leaves rows
            // over. At level 5 a page of 31 rows has no whole block.
            const uint32_t height = heightFor(kind) + 7;
            const Page page = makePage(kind, width, height);
            std::vector<uint8_t> coded(page.bits.size() * 8 + 1024);
            size_t written = 0;
            ASSERT_EQ(encode({Mode::Mmr, 0, width, height, page.stride}, page.bits, coded, written), kOk);
            coded.resize(written);
            std::vector<uint8_t> full(page.bits.size());
            ASSERT_EQ(decode({Mode::Mmr, width, height}, coded, full, page.stride), kOk);
            ASSERT_EQ(full, page.bits);
            for (int level = 1; level <= 5; ++level) {
                SCOPED_TRACE(caseName(kind, width) + ", level " + std::to_string(level));
                const auto expected = reduce(full, width, height, level);
                if (expected.empty())
                    continue;
                // Rounds up to a multiple of 4 to match the rows from reduce: width 1727 at level
                // 2 gives 431 pixels and a stride of 432.
                const size_t stride = ((width >> level) + 3) / 4 * 4;
                std::vector<uint8_t> grey(stride * (height >> level), 0xEE);
                ASSERT_EQ(decodeReduced({Mode::Mmr, width, height}, level, coded, grey, stride), kOk);
                EXPECT_EQ(grey, expected);
            }
        }
    }
}

// A page of random runs, rows padded to 4 bytes: rows copied from the row above, rows whose
// edges move by a pixel or two and rows of new runs from one pixel to the whole width, so that
// every code of the two-dimensional coding turns up and runs end on the row end and inside the
// blocks cut by the right edge.
Page randomPage(std::mt19937& rng, uint32_t width, uint32_t height)
{
    Page page;
    page.width = width;
    page.height = height;
    page.stride = paddedStride(width);
    page.bits.assign(page.stride * height, 0);
    // Holds one byte per pixel and is kept from row to row, so each new row starts as a copy of
    // the one above. The first row starts from white.
    std::vector<uint8_t> row(width, 0);
    for (uint32_t y = 0; y < height; ++y) {
        // Values 0 and 1 repeat the row above, 2 to 4 disturb single pixels of it, and 5 to 7
        // replace it with new runs.
        const unsigned kind = rng() % 8;
        if (kind >= 2 && kind < 5) {
            for (unsigned n = rng() % 8; n > 0; --n) {
                const uint32_t x = rng() % width;
                // Copies the pixel on the left or right, which moves an edge when x lies beside
                // one and changes nothing inside a run. At either end of the row, where that
                // neighbour is missing, the pixel copies itself.
                row[x] = rng() % 2 ? row[x > 0 ? x - 1 : x] : row[x + 1 < width ? x + 1 : x];
            }
        } else if (kind >= 5) {
            uint8_t colour = uint8_t(rng() % 2);
            for (uint32_t x = 0; x < width;) {
                // About one run in four may reach the full width; the others are 1 to 6 pixels
                // long. The min in the next line cuts a run at the row end.
                const uint32_t run = 1 + rng() % (rng() % 4 == 0 ? width : 6);
                for (uint32_t end = std::min(width, x + run); x < end; ++x)
                    row[x] = colour;
                colour ^= 1;
            }
        }
        for (uint32_t x = 0; x < width; ++x)
            if (row[x])
                page.set(x, y);
    }
    return page;
}

// The page in mode 1 (TIFF compression 2), which the encoder does not write: each row coded alone
// in MH is its EOL (two bytes, the fill bits before it included) and the row's codes, which are
// taken up to the byte holding their last bit; the bits after them there are zeros.
std::vector<uint8_t> encodeRle(const Page& page)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> row(page.stride);
    for (uint32_t y = 0; y < page.height; ++y) {
        const std::span<const uint8_t> bits(page.bits.data() + y * page.stride, page.stride);
        std::vector<uint8_t> coded(page.stride * 8 + 64);
        size_t written = 0;
        uint64_t used = 0;
        // The checks pin down the layout that the slicing below relies on: the row has to start
        // with the bytes 0 and 1, and the decoder has to report at least those 16 bits as read.
        // Anything else returns an empty vector, which the caller asserts against.
        if (encode({Mode::Mh, 0, page.width, 1, page.stride}, bits, coded, written) != kOk || written < 2 ||
            coded[0] != 0 || coded[1] != 1 ||
            decode({Mode::Mh, page.width, 1}, {coded.data(), written}, row, page.stride, &used) != kOk || used < 16)
            return {};
        // The decoder's bit count tells where the row's codes end, so the RTC after them is left
        // out. A white row of 8 pixels has the 5-bit code 10011, so used is 21 and (21 - 16 + 7) /
        // 8 = 1 byte is taken.
        out.insert(out.end(), coded.begin() + 2, coded.begin() + 2 + long((used - 16 + 7) / 8));
    }
    return out;
}

// Random pages in every coding, every width from 1 to 3000 about as likely, many of the streams
// mutated or cut short: the reduced decode gives the status of the full decode, reads as many
// bits, and on success the thumbnail reduction of the full decode, in either row order and with
// its padding cleared. KV_FAX_RANDOM_ROUNDS=n runs n pages instead of the few of a test run.
TEST(FaxDecode, ReducedDecodeOfRandomStreamsIsTheReducedFullDecode)
{
    int rounds = 120;
    if (const char* n = std::getenv("KV_FAX_RANDOM_ROUNDS"))
        rounds = std::max(1, std::atoi(n));
    // The fixed seed makes a failing round come back on the next run. An added or removed draw
    // changes the pages of the rounds after it.
    std::mt19937 rng(0x4EDC0DEu);
    for (int round = 0; round < rounds; ++round) {
        const uint32_t width = 1 + rng() % 3000;
        const uint32_t height = 1 + rng() % 70;
        const Mode mode = std::array{Mode::Rle, Mode::Mh, Mode::Mr, Mode::Mmr}[rng() % 4];
        const int k = mode == Mode::Mr ? 1 + int(rng() % 4) : 0;
        const Page page = randomPage(rng, width, height);
        std::vector<uint8_t> coded(page.bits.size() * 8 + 1024);
        if (mode == Mode::Rle) {
            coded = encodeRle(page);
            ASSERT_FALSE(coded.empty());
        } else {
            size_t written = 0;
            ASSERT_EQ(encode({mode, k, width, height, page.stride}, page.bits, coded, written), kOk);
            coded.resize(written);
        }
        // The page itself first: a fault of the coding would otherwise pass for a mutation.
        std::vector<uint8_t> full(page.stride * height);
        ASSERT_EQ(decode({mode, width, height}, coded, full, page.stride), kOk);
        ASSERT_EQ(full, page.bits) << "round " << round;
        std::string change = "intact";
        // About half of the streams stay intact. The empty check protects the remainders below
        // from a division by zero.
        if (rng() % 2 && !coded.empty()) {
            switch (rng() % 3) {
            case 0:
                change = "bits flipped";
                // The limit is drawn again on each pass, so between one and three flips happen.
                // The first pass is certain, as the limit is at least 1.
                for (int n = 0; n < 1 + int(rng() % 3); ++n)
                    coded[rng() % coded.size()] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1:
                change = "cut short";
                coded.resize(rng() % coded.size());
                break;
            default: {
                change = "piece cut out";
                const size_t at = rng() % coded.size();
                coded.erase(coded.begin() + long(at),
                            coded.begin() + long(std::min(coded.size(), at + 1 + rng() % 8)));
                break;
            }
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": mode " + std::to_string(int(mode)) + ", width " +
                     std::to_string(width) + ", height " + std::to_string(height) + ", " + change);
        uint64_t fullBits = 0;
        // Overwrites full with the result for the changed stream. A changed stream may still
        // decode, and the reference for the reduction is then this new picture and not the
        // original page.
        const Status fullStatus = decode({mode, width, height}, coded, full, page.stride, &fullBits);
        for (int level = 1; level <= 5; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const uint32_t ow = width >> level, oh = height >> level;
            // Up to 4 bytes of padding, with no alignment, so the reduced rows can't depend on a
            // stride that is a multiple of 4.
            const size_t stride = ow + rng() % 5;
            const RowOrder order = rng() % 2 ? RowOrder::BottomUp : RowOrder::TopDown;
            // At least one byte is allocated, so the call gets a real buffer even when the reduced
            // page has no pixels and a refusal is expected.
            std::vector<uint8_t> grey(std::max<size_t>(stride * oh, 1), 0xEE);
            uint64_t bits = 0;
            const Status s = decodeReduced({mode, width, height, order}, level, coded, grey, stride, &bits);
            // A width below 2^level or a height below it leaves no whole block. With heights from
            // 1 to 70, level 5 meets this for each page under 32 rows.
            if (ow == 0 || oh == 0) {
                EXPECT_EQ(s, kBadParameter);
                continue;
            }
            ASSERT_EQ(s, fullStatus);
            // Checked before the status is looked at, so both decoders have to stop at the same
            // bit in a broken stream as well.
            EXPECT_EQ(bits, fullBits);
            if (s != kOk)
                continue;
            const auto expected = reduce(full, width, height, level);
            const size_t expectedStride = (ow + 3) / 4 * 4;
            ASSERT_EQ(expected.size(), expectedStride * oh);
            for (uint32_t y = 0; y < oh; ++y) {
                // Finds page row y in the buffer: bottom-up storage puts row 0 last, at index oh -
                // 1. The reference is top-down, so its offset does not depend on the order.
                const uint8_t* row = grey.data() + (order == RowOrder::BottomUp ? oh - 1 - y : y) * stride;
                ASSERT_TRUE(std::equal(row, row + ow, expected.data() + y * expectedStride)) << "row " << y;
                ASSERT_TRUE(std::all_of(row + ow, row + stride, [](uint8_t b) { return b == 0; })) << "row " << y;
            }
        }
    }
}

// ---- Capacity and bad input -----------------------------------------------------------------------

TEST(FaxEncode, NeverWritesPastTheCapacity)
{
    // A 1-pixel checkerboard costs 4.5 bits a pixel in MH and more in MR: more than four times the
    // raw size the callers give.
    const Page page = makePage(PageKind::Checker, 1728, 64);
    struct Case {
        Mode mode;
        size_t capacity;
    };
    // One white and one black pixel cost 6 + 3 bits in MH. The page of 1728 x 64 pixels therefore
    // needs at least 62208 bytes, while four times its 13824 raw bytes is only 55296.
    const Case cases[] = {
        {Mode::Mh, page.bits.size() * 4},
        {Mode::Mr, page.bits.size() * 3},
        {Mode::Mmr, page.bits.size() * 2},
        {Mode::Mmr, 3},
        {Mode::Mmr, 0},
    };
    for (const auto& [mode, capacity] : cases) {
        SCOPED_TRACE(std::to_string(int(mode)) + " capacity " + std::to_string(capacity));
        // The 64 bytes after the capacity are guards. The span passed to encode ends before them,
        // so a changed guard byte means that the encoder wrote past its limit.
        std::vector<uint8_t> out(capacity + 64, 0xA5);
        // Starts at a value other than 0 to prove that a failing encode resets the count.
        size_t written = 123;
        const Status s = encode({mode, 2, page.width, page.height, page.stride}, page.bits,
                                std::span<uint8_t>(out.data(), capacity), written);
        EXPECT_EQ(s, kOutputFull);
        EXPECT_EQ(written, 0u);
        for (size_t i = capacity; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5) << "byte " << i << " past the capacity";
    }
    // A page that fits exactly still codes.
    const Page text = makePage(PageKind::Text, 1728, 64);
    std::vector<uint8_t> out(text.bits.size() * 4);
    size_t written = 0;
    ASSERT_EQ(encode({Mode::Mmr, 0, text.width, text.height, text.stride}, text.bits, out, written), kOk);
    std::vector<uint8_t> exact(written);
    size_t again = 0;
    EXPECT_EQ(encode({Mode::Mmr, 0, text.width, text.height, text.stride}, text.bits, exact, again), kOk);
    EXPECT_EQ(again, written);
    // One byte less than the page needs has to fail, which together with the exact fit above
    // places the limit at the very last byte.
    std::vector<uint8_t> shorter(written - 1);
    EXPECT_EQ(encode({Mode::Mmr, 0, text.width, text.height, text.stride}, text.bits, shorter, again), kOutputFull);
}

// Each case changes one thing about an otherwise usable call. A row of 64 pixels needs 8 bytes, so
// a stride of 4 is refused, and so is a source one byte short of the full page.
TEST(FaxEncode, RefusesBadParameters)
{
    const Page page = makePage(PageKind::Text, 64, 8);
    std::vector<uint8_t> out(4096);
    size_t written = 0;
    struct Case {
        const char* name;
        EncodeParams params;
        size_t sourceBytes;
    };
    const Case cases[] = {
        {"mode 1 is decode only", {Mode::Rle, 0, 64, 8, page.stride}, page.bits.size()},
        {"MR without k", {Mode::Mr, 0, 64, 8, page.stride}, page.bits.size()},
        {"zero width", {Mode::Mh, 0, 0, 8, page.stride}, page.bits.size()},
        {"zero height", {Mode::Mh, 0, 64, 0, page.stride}, page.bits.size()},
        {"stride shorter than a row", {Mode::Mh, 0, 64, 8, 4}, page.bits.size()},
        {"source shorter than the page", {Mode::Mh, 0, 64, 8, page.stride}, page.bits.size() - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.params, std::span(page.bits.data(), c.sourceBytes), out, written), kBadParameter) << c.name;
    }
}

// Turns a string of 0 and 1 into bytes, most significant bit first, ignoring spaces so that codes
// can be written apart. Unused bits of the last byte are zero.
std::vector<uint8_t> bitsToBytes(const std::string& bits)
{
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    size_t i = 0;
    for (char c : bits) {
        if (c == ' ')
            continue;
        if (c == '1')
            out[i / 8] |= uint8_t(0x80 >> (i % 8));
        ++i;
    }
    // The first size counted the spaces as well. "10011000 10011000" has 17 characters and so got
    // 3 bytes, but its 16 bits need only 2; a surplus zero byte would change where the stream
    // ends.
    out.resize((i + 7) / 8);
    return out;
}

// Separates streams that contradict the page (kCorrupt) from those that stop early (kTruncated).
// White 4 and black 4 in a row of 6 reach pixel 8, which is corrupt, while white 8 in a row of 16
// followed by the end of the data is truncated. An EOFB before the last row also counts as
// truncated.
TEST(FaxDecode, CorruptAndTruncatedStreamsFail)
{
    struct Case {
        const char* name;
        Mode mode;
        uint32_t width;
        uint32_t height;
        std::string bits;
        Status expected;
    };
    // Codes: white 8 = 10011, white 4 = 1011, black 4 = 011, EOL = 000000000001.
    const Case cases[] = {
        {"valid MH row", Mode::Mh, 8, 1, "000000000001 10011", kOk},
        {"valid MH row without EOL", Mode::Mh, 8, 1, "10011", kOk},
        {"white run past the line", Mode::Mh, 4, 1, "000000000001 10011", kCorrupt},
        {"black run past the line", Mode::Mh, 6, 1, "1011 011", kCorrupt},
        {"runs short of the line, stream ends", Mode::Mh, 16, 1, "10011", kTruncated},
        {"second row missing", Mode::Mh, 8, 2, "000000000001 10011", kTruncated},
        {"invalid white code", Mode::Mh, 8, 1, "000000000001 00000001 1", kCorrupt},
        {"MR row without EOL", Mode::Mr, 8, 1, "1 10011", kCorrupt},
        {"valid MR 1D row", Mode::Mr, 8, 1, "000000000001 1 10011", kOk},
        {"valid MMR row (V0)", Mode::Mmr, 8, 1, "1", kOk},
        {"MMR EOFB before the last row", Mode::Mmr, 8, 2, "1 000000000001 000000000001", kTruncated},
        {"MMR vertical past the line", Mode::Mmr, 8, 1, "0000011", kCorrupt},
        {"MMR uncompressed-mode extension", Mode::Mmr, 8, 1, "0000001111", kCorrupt},
        {"MMR horizontal run past the line", Mode::Mmr, 8, 1, "001 10011 011", kCorrupt},
        {"empty stream", Mode::Mmr, 8, 1, "", kTruncated},
        {"mode 1 row padded to a byte", Mode::Rle, 8, 2, "10011000 10011000", kOk},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> data = bitsToBytes(c.bits);
        const size_t stride = paddedStride(c.width);
        std::vector<uint8_t> rows(stride * c.height);
        EXPECT_EQ(decode({c.mode, c.width, c.height}, data, rows, stride), c.expected) << c.name;
    }
}

// The sizes miss narrowly: two rows of 4 bytes into 4 bytes, a 33-pixel row of 5 bytes into a
// stride of 4, and a reduced row of 4 pixels into 3 bytes. The status has to blame the parameters,
// not the stream.
TEST(FaxDecode, RefusesADestinationTooSmall)
{
    const std::vector<uint8_t> data = bitsToBytes("1 1");
    std::vector<uint8_t> rows(4);
    EXPECT_EQ(decode({Mode::Mmr, 32, 2}, data, rows, 4), kBadParameter);
    EXPECT_EQ(decode({Mode::Mmr, 33, 1}, data, rows, 4), kBadParameter);
    std::vector<uint8_t> grey(3);
    EXPECT_EQ(decodeReduced({Mode::Mmr, 32, 8}, 3, data, grey, 4), kBadParameter);
}

// Rows go top-down or bottom-up (as a DIB stores them) into strides of any size, and every byte of
// a row is written: a destination full of garbage comes back as the page with its padding clear.
TEST(FaxDecode, RowOrderAndStrideKeepThePixelsAndClearThePadding)
{
    for (PageKind kind : {PageKind::Text, PageKind::Noise, PageKind::Black, PageKind::Checker}) {
        for (uint32_t width : {1u, 63u, 64u, 65u, 200u, 1728u}) {
            const uint32_t height = 37;
            const Page page = makePage(kind, width, height);
            const size_t rowBytes = (width + 7) / 8;
            std::vector<uint8_t> coded(page.bits.size() * 8 + 64);
            size_t written = 0;
            ASSERT_EQ(encode({Mode::Mmr, 0, width, height, page.stride}, page.bits, coded, written), kOk);
            coded.resize(written);
            // Covers no padding, a few bytes, and more than DIB alignment would give. For width
            // 200 the strides are 25, 28 and 36.
            for (size_t stride : {rowBytes, rowBytes + 3, paddedStride(width) + 8}) {
                for (RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
                    SCOPED_TRACE(kindName(kind) + " " + std::to_string(width) + " stride " + std::to_string(stride) +
                                 (order == RowOrder::BottomUp ? " bottom-up" : " top-down"));
                    std::vector<uint8_t> rows(stride * height, 0xAA);
                    ASSERT_EQ(decode({Mode::Mmr, width, height, order}, coded, rows, stride), kOk);
                    for (uint32_t y = 0; y < height; ++y) {
                        const size_t at = order == RowOrder::BottomUp ? height - 1 - y : y;
                        const uint8_t* row = rows.data() + at * stride;
                        // Compares whole bytes, so the unused bits of the last one have to be
                        // clear as well: width 65 uses a single bit of its ninth byte.
                        ASSERT_TRUE(std::equal(row, row + rowBytes, page.bits.data() + y * page.stride)) << "row " << y;
                        ASSERT_TRUE(std::all_of(row + rowBytes, row + stride, [](uint8_t b) { return b == 0; }))
                            << "row " << y;
                    }
                }
                // The reduced rows in either order, padding clear.
                const uint32_t ow = width >> 2, oh = height >> 2;
                if (ow == 0)
                    continue;
                // Gives the reduced rows as much padding as the full rows have in this case.
                const size_t greyStride = ow + (stride - rowBytes);
                // Two different fillers, so a byte that neither call writes can't compare as
                // equal.
                std::vector<uint8_t> down(greyStride * oh, 0xAA), up(greyStride * oh, 0x55);
                ASSERT_EQ(decodeReduced({Mode::Mmr, width, height}, 2, coded, down, greyStride), kOk);
                ASSERT_EQ(decodeReduced({Mode::Mmr, width, height, RowOrder::BottomUp}, 2, coded, up, greyStride),
                          kOk);
                for (uint32_t y = 0; y < oh; ++y) {
                    const uint8_t* d = down.data() + y * greyStride;
                    const uint8_t* u = up.data() + (oh - 1 - y) * greyStride;
                    ASSERT_TRUE(std::equal(d, d + greyStride, u)) << "reduced row " << y;
                    ASSERT_TRUE(std::all_of(d + ow, d + greyStride, [](uint8_t b) { return b == 0; }));
                }
            }
        }
    }
}

// Many mutations of valid streams, into buffers sized exactly: the sanitizer build catches any
// access outside them, and every result is a status.
TEST(FaxDecode, MutatedStreamsNeverReachOutsideTheirBuffers)
{
    struct Source {
        Mode mode;
        int k;
        PageKind kind;
        uint32_t width;
    };
    const Source sources[] = {
        {Mode::Mh, 0, PageKind::Text, 1728},  {Mode::Mr, 2, PageKind::Text, 1728},
        {Mode::Mmr, 0, PageKind::Text, 1728}, {Mode::Mmr, 0, PageKind::Noise, 61},
        {Mode::Mh, 0, PageKind::Noise, 33},   {Mode::Mr, 4, PageKind::Checker, 17},
    };
    // The sizes passed below are valid, so a refusal of the parameters would be an error in
    // itself; only success or one of the two stream faults may be returned.
    const Status allowed[] = {kOk, kCorrupt, kTruncated};
    for (const Source& src : sources) {
        const uint32_t height = 60;
        const Page page = makePage(src.kind, src.width, height, 7);
        std::vector<uint8_t> coded(page.bits.size() * 4 + 256);
        size_t written = 0;
        ASSERT_EQ(encode({src.mode, src.k, src.width, height, page.stride}, page.bits, coded, written), kOk);
        coded.resize(written);

        // Each source has its own fixed seed, so its mutations repeat from run to run and do not
        // depend on the sources listed before it.
        std::mt19937 rng(0xFA0u + unsigned(src.mode) * 31u + src.width);
        for (int round = 0; round < 1500; ++round) {
            std::vector<uint8_t> m = coded;
            // Taking the kinds in turn gives each of them 375 of the 1500 rounds.
            switch (round % 4) {
            case 0: // flip a few bits
                for (int n = 0; n < 1 + int(rng() % 4); ++n)
                    m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1: // random bytes
                for (int n = 0; n < 1 + int(rng() % 3); ++n)
                    m[rng() % m.size()] = uint8_t(rng());
                break;
            case 2: // truncate
                m.resize(rng() % m.size());
                break;
            default: // cut a piece out
            {
                const size_t at = rng() % m.size();
                const size_t len = std::min<size_t>(m.size() - at, 1 + rng() % 16);
                m.erase(m.begin() + long(at), m.begin() + long(at + len));
                break;
            }
            }
            // Exactly sized copies, so one byte too far is a sanitizer report.
            std::vector<uint8_t> input(m.begin(), m.end());
            // Each stream is decoded in all four modes, whichever one coded it, so the decoder
            // also meets data that is valid under other rules.
            for (int modeIndex = 0; modeIndex < 4; ++modeIndex) {
                const Mode mode = std::array{Mode::Rle, Mode::Mh, Mode::Mr, Mode::Mmr}[modeIndex];
                // Outside mode 1 the width differs from the coded one by -1, 0 or +1, so that runs
                // end just before or just after the row end the decoder expects.
                const uint32_t width = modeIndex == 0 ? src.width : src.width + uint32_t(rng() % 3) - 1;
                if (width == 0)
                    continue;
                const size_t stride = paddedStride(width);
                std::vector<uint8_t> rows(stride * height);
                const Status s = decode({mode, width, height}, input, rows, stride);
                EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), s), std::end(allowed));
                const int level = 1 + int(rng() % 5);
                // The 17-pixel source has no whole block at level 5 and is skipped there. The
                // height needs no such check, as 60 >> 5 is still 1.
                const uint32_t ow = width >> level;
                if (ow == 0)
                    continue;
                // Rows without padding and a buffer of exactly the output size, so that a write
                // one byte past the last row is reported.
                std::vector<uint8_t> grey(size_t(ow) * (height >> level));
                const Status z = decodeReduced({mode, width, height}, level, input, grey, ow);
                EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), z), std::end(allowed));
            }
        }
    }
}

} // namespace

}  // namespace faxcodec_test
