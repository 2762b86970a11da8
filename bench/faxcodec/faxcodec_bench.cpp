// Coding an A4 page at 300 dpi (2480 x 3508) with our codec and with libtiff's on the same page,
// in the same run. Compare each Ours/... line with its Libtiff/... twin (the target is that ours
// takes no longer for MMR).

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/family/Q7RMTPRS/tests/faxpages.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using namespace kv::fax;
using kv::fax::testing::Page;

// The page is built on the first call, which each benchmark makes before its timed loop. Later
// calls return the same object, so both codecs work on identical pixels.
const Page& a4Page()
{
    static const Page page = kv::fax::testing::makePage(kv::fax::testing::PageKind::Text, 2480, 3508);
    return page;
}

// An in-memory file for libtiff, so its numbers carry no disk time.
struct MemFile {
    // The position may lie past the end of the bytes, since memSeek does not check it: a read
    // there gives 0 bytes and a write there grows the file.
    std::vector<uint8_t> bytes;
    toff_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t size)
{
    auto* f = static_cast<MemFile*>(h);
    // A read near the end is cut short, not failed: with 100 bytes held and pos at 90, a request
    // for 20 gives 10. The sizes are compared before subtracting because both are unsigned, and a
    // position past the end would wrap to a huge count.
    const toff_t n = std::min<toff_t>(toff_t(size), f->bytes.size() > f->pos ? f->bytes.size() - f->pos : 0);
    std::memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += n;
    return tmsize_t(n);
}
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t size)
{
    auto* f = static_cast<MemFile*>(h);
    // Only a write that runs past the end grows the file, so libtiff can go back and patch its
    // header in place. After a seek past the end the gap is filled with zeros: 8 bytes held, pos
    // at 10 and 4 written make 14 bytes.
    if (f->pos + toff_t(size) > f->bytes.size())
        f->bytes.resize(f->pos + toff_t(size));
    std::memcpy(f->bytes.data() + f->pos, buf, size_t(size));
    f->pos += toff_t(size);
    return size;
}
toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemFile*>(h);
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end. toff_t is unsigned, so a
    // negative offset arrives wrapped and the addition wraps it back.
    f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->bytes.size() + off;
    return f->pos;
}
// The caller owns the MemFile, so its bytes outlive TIFFClose and Libtiff_Decode can open them
// again.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->bytes.size(); }
// Returning 0 tells libtiff that the file cannot be mapped, so it reads through memRead instead.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

TIFF* openMem(MemFile& f, const char* mode)
{
    // A MemFile just written has its position where the writing stopped, so it is rewound before
    // being opened again. It must outlive the returned TIFF, which holds its address.
    f.pos = 0;
    return TIFFClientOpen("page", mode, &f, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

// One row serves both codecs: ours takes mode and k, libtiff takes compression and, for Group 3
// only, t4Options.
struct Coding {
    Mode mode;
    int k;
    uint16_t compression;
    uint32_t t4Options;
};
// The registrations at the end pick these by index, so the order must stay MH, MR, MMR.
constexpr Coding kCodings[] = {
    {Mode::Mh, 0, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
    {Mode::Mr, 2, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING},
    {Mode::Mmr, 0, COMPRESSION_CCITTFAX4, 0},
};

void libtiffWrite(MemFile& f, const Page& page, const Coding& c)
{
    // Clearing drops the last file's bytes but keeps the capacity, so repeated encodes into one
    // MemFile need not grow it afresh.
    f.bytes.clear();
    TIFF* tif = openMem(f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0); // libtiff's MR then uses k = 2, as ours does here
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    // libtiff knows this tag only once the Group 3 codec is chosen, so it has to follow
    // TIFFTAG_COMPRESSION and is left out for Group 4.
    if (c.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.t4Options);
    // The page's rows are padded to 4 bytes; libtiff takes (width + 7) / 8 of each, one strip.
    const size_t rowBytes = (page.width + 7) / 8;
    // At 2480 pixels a row has 310 bytes of pixels in a 312-byte stride, so the rows are closed up
    // to 310 x 3508 = 1,087,480 bytes.
    std::vector<uint8_t> packed(rowBytes * page.height);
    for (uint32_t y = 0; y < page.height; ++y)
        std::memcpy(packed.data() + y * rowBytes, page.bits.data() + y * page.stride, rowBytes);
    if (TIFFWriteEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size())) < 0)
        throw std::runtime_error("libtiff encode");
    // Closing writes the directory, so the MemFile is a complete TIFF only after this.
    TIFFClose(tif);
}

void Ours_Encode(benchmark::State& state, Coding c)
{
    const Page& page = a4Page();
    // Run-length codes can take more room than the pixels they stand for, hence a buffer larger
    // than the page.
    std::vector<uint8_t> out(page.bits.size() * 4);
    size_t written = 0;
    for (auto _ : state) {
        if (encode({c.mode, c.k, page.width, page.height, page.stride}, page.bits, out, written) != kOk)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(written);
}

void Libtiff_Encode(benchmark::State& state, Coding c)
{
    // The handler is global to the process; null keeps warnings from being printed while the loop
    // is timed.
    TIFFSetWarningHandler(nullptr);
    const Page& page = a4Page();
    MemFile f;
    for (auto _ : state) {
        libtiffWrite(f, page, c);
        benchmark::DoNotOptimize(f.bytes.data());
    }
}

void Ours_Decode(benchmark::State& state, Coding c)
{
    const Page& page = a4Page();
    std::vector<uint8_t> coded(page.bits.size() * 4);
    size_t written = 0;
    if (encode({c.mode, c.k, page.width, page.height, page.stride}, page.bits, coded, written) != kOk)
        throw std::runtime_error("encode");
    // Cut to the coded length, so that the decoder is not handed the unused rest of the buffer.
    coded.resize(written);
    std::vector<uint8_t> rows(page.bits.size());
    for (auto _ : state) {
        if (decode({c.mode, page.width, page.height}, coded, rows, page.stride) != kOk)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rows.data());
    }
}

void Libtiff_Decode(benchmark::State& state, Coding c)
{
    TIFFSetWarningHandler(nullptr);
    const Page& page = a4Page();
    MemFile f;
    libtiffWrite(f, page, c);
    // Opened once outside the loop, so parsing the header and directory is not timed.
    TIFF* tif = openMem(f, "r");
    std::vector<uint8_t> rows(size_t(TIFFStripSize(tif)));
    for (auto _ : state) {
        if (TIFFReadEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size())) < 0)
            state.SkipWithError("libtiff decode failed");
        benchmark::DoNotOptimize(rows.data());
    }
    TIFFClose(tif);
}

void Ours_DecodeReduced4(benchmark::State& state)
{
    const Page& page = a4Page();
    std::vector<uint8_t> coded(page.bits.size() * 4);
    size_t written = 0;
    if (encode({Mode::Mmr, 0, page.width, page.height, page.stride}, page.bits, coded, written) != kOk)
        throw std::runtime_error("encode");
    coded.resize(written);
    // Rows of the reduced image are rounded up to 4 bytes: 2480 >> 2 = 620 stays 620, while a
    // width of 2484 would give 621 and a stride of 624.
    const size_t stride = ((page.width >> 2) + 3) & ~3u;
    std::vector<uint8_t> grey(stride * (page.height >> 2));
    for (auto _ : state) {
        // The 2 is a shift, matching the >> 2 in the buffer's size: a quarter of each side, 620 x
        // 877 here.
        if (decodeReduced({Mode::Mmr, page.width, page.height}, 2, coded, grey, stride) != kOk)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(grey.data());
    }
}

} // namespace

BENCHMARK_CAPTURE(Ours_Encode, MH, kCodings[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff_Encode, MH, kCodings[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours_Encode, MR, kCodings[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff_Encode, MR, kCodings[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours_Encode, MMR, kCodings[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff_Encode, MMR, kCodings[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours_Decode, MH, kCodings[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff_Decode, MH, kCodings[0])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours_Decode, MR, kCodings[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff_Decode, MR, kCodings[1])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours_Decode, MMR, kCodings[2])->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff_Decode, MMR, kCodings[2])->Unit(benchmark::kMillisecond);
// Registered without a capture, as it takes no Coding and fixes MMR itself; it has no libtiff
// twin.
BENCHMARK(Ours_DecodeReduced4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
