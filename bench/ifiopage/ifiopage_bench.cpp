// Rotate90 of an A4 page at 300 dpi, 1 bit per pixel (2480 x 3508), by CPageBitmap and by
// leptonica's pixRotate90 on the same picture: lines of text-like ink, about 8 % black.
#include "imaging/container/ifio/page/pagebitmap.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <random>

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

// Text lines: words of glyph-sized blobs with gaps, 50-pixel line pitch, margins of 200 pixels.
bool ink(int x, int y, std::mt19937& rng)
{
    if (x < 200 || x >= kWidth - 200 || y < 200 || y >= kHeight - 200)
        return false;
    const int inLine = (y - 200) % 50;
    if (inLine < 10 || inLine > 38)
        return false;
    const int glyph = (x - 200) % 28;
    if (glyph > 22 || ((x - 200) / 28) % 7 == 6)
        return false;
    return rng() % 100 < 30;
}

struct Page {
    CPageBitmap bitmap;
    PIX* pix = nullptr;
    Page()
    {
        bitmap.Create(kWidth, kHeight, 1);
        pix = pixCreate(kWidth, kHeight, 1);
        std::mt19937 rng(1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (ink(x, y, rng)) {
                    bitmap.SetPixel(x, y, 1);
                    pixSetPixel(pix, x, y, 1);
                }
    }
    ~Page() { pixDestroy(&pix); }
};

Page& page()
{
    static Page p;
    return p;
}

void BM_PageBitmapRotate90(benchmark::State& state)
{
    Page& p = page();
    for (auto _ : state) {
        CPageBitmap out;
        benchmark::DoNotOptimize(out.Rotate90(p.bitmap));
        benchmark::DoNotOptimize(out.pixels());
    }
}
BENCHMARK(BM_PageBitmapRotate90)->Unit(benchmark::kMillisecond);

void BM_LeptonicaRotate90(benchmark::State& state)
{
    Page& p = page();
    for (auto _ : state) {
        PIX* out = pixRotate90(p.pix, 1);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
}
BENCHMARK(BM_LeptonicaRotate90)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
