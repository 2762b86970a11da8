// Twenty A4 pages at 300 dpi, 1 bit per pixel, written as one KVP container with zuv_kvpmk2 (page
// 1 mode 1, the rest appended), against libtiff writing the same pages as one multi-page TIFF
// with G4 (T.6) coding, in the same run.

#include "imaging/container/outp/q7rmoutp.h"

#include "imaging/family/Q7RMTPRS/tests/faxpages.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPages = 20;
constexpr uint32_t kWidth = 2480, kHeight = 3508; // A4 at 300 dpi

// pages and dibs run in step: index i is page i + 1 in both, with the same row bytes, so the two
// writers code identical images.
struct Pages {
    std::vector<kv::fax::testing::Page> pages;
    std::vector<std::vector<uint8_t>> dibs; // packed DIBs over the same rows (entry 0 white)
    Pages()
    {
        for (int i = 0; i < kPages; ++i) {
            pages.push_back(kv::fax::testing::makePage(kv::fax::testing::PageKind::Text, kWidth, kHeight, uint32_t(i + 1)));
            const auto& p = pages.back();
            // A 40-byte header, two 4-byte palette entries, then the rows, which therefore start
            // at offset 48. The zero fill supplies the black entry 1 and the reserved bytes.
            std::vector<uint8_t> d(40 + 8 + p.bits.size(), 0);
            BITMAPINFOHEADER h{};
            h.biSize = 40;
            h.biWidth = LONG(kWidth);
            h.biHeight = LONG(kHeight);
            h.biPlanes = 1;
            h.biBitCount = 1;
            // 300 dpi in pixels per metre: 300 / 0.0254 = 11811.02.
            h.biXPelsPerMeter = h.biYPelsPerMeter = 11811;
            std::memcpy(d.data(), &h, 40);
            d[40] = d[41] = d[42] = 0xFF; // entry 0 white, entry 1 black
            std::memcpy(d.data() + 48, p.bits.data(), p.bits.size());
            dibs.push_back(std::move(d));
        }
    }
};
// Built once, on the first call. Both benchmarks call it ahead of their loops, so drawing the
// pages is not timed.
const Pages& pages()
{
    static const Pages p;
    return p;
}

std::string scratch(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()))).string();
}

void Ours_Kvpmk2(benchmark::State& state)
{
    // A private copy, because zuv_kvpmk2 takes a non-const header pointer and the shared pages are
    // const.
    auto dibs = pages().dibs;
    const std::string path = scratch("kvpmk_bench.kvp");
    for (auto _ : state) {
        for (int i = 0; i < kPages; ++i) {
            if (zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(dibs[size_t(i)].data()), path.c_str(),
                           i == 0 ? 1 : 2, WORD(i + 1)) != 0) {
                state.SkipWithError("zuv_kvpmk2 failed");
                break;
            }
        }
    }
    // The size of the file the last pass left, so it has to be read before the remove.
    state.counters["bytes"] = double(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}

void Libtiff_G4(benchmark::State& state)
{
    const auto& ps = pages().pages;
    const std::string path = scratch("kvpmk_bench.tif");
    for (auto _ : state) {
        // Mode "w" truncates, so each pass writes a new file of twenty pages.
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        for (const auto& p : ps) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            // A 0 bit is white, as in the DIBs, whose palette entry 0 is white.
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            // The whole page is one strip, which is why strip 0 below takes all its rows.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            // TIFF rows end on a whole byte: (2480 + 7) / 8 = 310 bytes. Source rows lie p.stride
            // apart, which may be more, so they are copied one by one.
            std::vector<uint8_t> packed(size_t((p.width + 7) / 8) * p.height);
            for (uint32_t y = 0; y < p.height; ++y)
                std::memcpy(packed.data() + size_t(y) * ((p.width + 7) / 8), p.bits.data() + y * p.stride, (p.width + 7) / 8);
            TIFFWriteEncodedStrip(tif, 0, packed.data(), tmsize_t(packed.size()));
            // Ends this page's directory; the fields set in the next round belong to a new page.
            TIFFWriteDirectory(tif);
        }
        // Closing comes before the fsync, since libtiff may still hold unwritten data until then.
        TIFFClose(tif);
        // The container writer makes its file durable; so does the peer here.
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f) {
            ::fsync(fileno(f));
            std::fclose(f);
        }
    }
    state.counters["bytes"] = double(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}

BENCHMARK(Ours_Kvpmk2)->Unit(benchmark::kMillisecond);
BENCHMARK(Libtiff_G4)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
