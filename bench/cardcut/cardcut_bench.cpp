// Cut-out and G4 writing of an A4 page at 400 dpi holding four cards (each turned by a degree),
// against libtiff writing the four cards' G4 files from memory in the same run.
//
//   ninja -C build/release cardcut_bench
//   build/release/bench/cardcut_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "card/q7rmcvbf/q7rmcvbf.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>

using namespace vbftest;

namespace {

// Times two ways of getting G4 files from the same four cards. The constructor saves the page as a
// BMP, cuts it once to learn the card rectangles and keeps a crop of each. One benchmark then
// starts from the BMP on every pass; the other starts from the crops in memory, so its time holds
// no page reading or cutting.
struct Fixture {
    Fixture()
    {
        // mkdtemp fills in the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/kvcutbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        const std::vector<CardPlace> places = {
            {850, 800, 1433, 866, 1.0}, {2450, 830, 1433, 866, -1.0}, {850, 2950, 1433, 866, 1.0}, {2450, 2900, 1433, 866, 1.0}};
        page = cardsPage(places, false);
        pagePath = dir + "/page.bmp";
        save(page, pagePath);
        VbfCutData cut{};
        if (vbfGetCutDatafromPath(pagePath.c_str(), 0, &cut, 0, "") != 0 || cut.count != 4)
            std::abort();
        // Card numbers start at 1, so card k lands in regions[k - 1].
        for (int16_t k = 1; k <= 4; ++k) {
            int32_t l, t, w, h;
            vbfGetCutRect(&cut, k, &l, &t, &w, &h);
            regions.push_back(cropOf(page, l, t, w, h));
        }
        vbfFreeCutData(&cut);
        TIFFSetWarningHandler(nullptr);
    }
    // Runs at program exit, as the fixture is a static, and takes the TIFFs of both benchmarks
    // with it.
    ~Fixture() { std::filesystem::remove_all(dir); }
    std::string dir, pagePath;
    Picture page;
    std::vector<Picture> regions;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_CutOutAndWriteG4(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        VbfCutData cut{};
        if (vbfGetCutDatafromPath(f.pagePath.c_str(), 0, &cut, 0, "") != 0)
            state.SkipWithError("cut-out failed");
        for (int16_t k = 1; k <= cut.count; ++k)
            vbfCreateG4TIFFfromCut(&cut, k, (f.dir + "/vbf" + std::to_string(k) + ".tif").c_str(), 0);
        vbfFreeCutData(&cut);
    }
}
BENCHMARK(BM_CutOutAndWriteG4)->Unit(benchmark::kMillisecond);

void BM_LibtiffWritesFourG4(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        for (std::size_t k = 0; k < f.regions.size(); ++k) {
            const Picture& r = f.regions[k];
            TIFF* t = TIFFOpen((f.dir + "/lt" + std::to_string(k) + ".tif").c_str(), "w");
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(r.width));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(r.height));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            // One strip for the whole image: each strip is coded on its own, so more strips would
            // restart the G4 coder.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(r.height));
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 400.0);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 400.0);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            // Rounded up to whole bytes: a width of 1433 gives 180.
            std::vector<uint8_t> line(std::size_t((r.width + 7) / 8));
            for (int y = 0; y < r.height; ++y) {
                // The loop below only sets bits, so the last row's must be cleared first.
                std::fill(line.begin(), line.end(), 0);
                // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
                for (int x = 0; x < r.width; ++x)
                    if (r.at(x, y))
                        line[std::size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
                TIFFWriteScanline(t, line.data(), uint32_t(y), 0);
            }
            TIFFClose(t);
        }
    }
}
BENCHMARK(BM_LibtiffWritesFourG4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
