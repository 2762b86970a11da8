// The service's DIB routines on an A4 page at 300 dpi (2480 x 3508) against pixman and leptonica
// on the same pixels, in the same run. Compare each Ours/... line with its twin:
//   Ours/ScaleDown0_3      Pixman/BoxReduce0_3        target: ours <= 1.5 x pixman
//   Ours/FreeRotate3       Pixman/BilinearRotate3     target: ours <= 2.0 x pixman
//   Ours/Deskew1Bit        Leptonica/FindSkewAndDeskew target: ours <= 1.5 x leptonica, and an
//                          angle_error counter no larger
// Release build, median of 5:
//   dib_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "imaging/family/V7azovur/tests/textpage.h"
#include "imaging/family/V7azovur/v7azovur.h"
#include "imaging/service/dib/dib.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// A 24-bit row takes 2480 x 3 = 7440 bytes, already a multiple of 4, so it has no padding. A 1-bit
// row takes 310 bytes and is padded to 312.
constexpr int kWidth = 2480, kHeight = 3508;
constexpr double kPi = 3.14159265358979323846;

// A 24-bit page: smooth shading with fine detail, as a scanned photograph.
struct ColourPage {
    HGLOBAL dib = 0;
    std::vector<uint32_t> xrgb; // the same pixels for pixman, top row first
    ColourPage()
    {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = kWidth;
        // A positive height means the rows are stored bottom first, which the fill loop below has
        // to follow.
        h.biHeight = kHeight;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biXPelsPerMeter = h.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(300);
        // GHND gives zeroed, movable memory, so the handle has to be locked before the header and
        // pixels can be written.
        dib = GlobalAlloc(GHND, kv::dib::packedSize(h));
        auto* p = static_cast<uint8_t*>(GlobalLock(dib));
        std::memcpy(p, &h, sizeof h);
        const size_t stride = kv::dib::rowStride(kWidth, 24);
        xrgb.resize(size_t(kWidth) * kHeight);
        // The seed is fixed and the unsigned arithmetic wraps, so every run draws the same noise
        // and times the same page.
        uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y) {
            // Picture row y = 0 goes 3507 strides past the header, and y = 3507 directly after it.
            uint8_t* row = p + sizeof h + size_t(kHeight - 1 - y) * stride; // bottom-up
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1103515245u + 12345u;
                // The ramp reaches 254 at the right edge and the noise adds up to 15, so the sum
                // can pass 255 and wrap: 269 becomes 13.
                const uint8_t b = uint8_t((x * 255 / kWidth + (noise >> 28)) & 0xFF);
                // The low four bits are flipped by a pattern that steps every 16 pixels and
                // repeats every 256.
                const uint8_t g = uint8_t((y * 255 / kHeight) ^ ((x >> 4) & 0x0F));
                // This cannot wrap: (2479 + 3507) >> 5 is 187, and the noise adds at most 7.
                const uint8_t r = uint8_t(((x + y) >> 5) + (noise >> 29));
                // A 24-bit DIB stores blue, green, red. The word for pixman below holds the same
                // three values with red in the higher bits.
                row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
                xrgb[size_t(y) * kWidth + x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            }
        }
        GlobalUnlock(dib);
    }
};

const ColourPage& colourPage()
{
    // Built once, at the first call. The benchmarks call this before their timing loops, so the
    // fill is not timed, and repeated runs reuse the page.
    static const ColourPage page;
    return page;
}

void BM_Ours_ScaleDown0_3(benchmark::State& state)
{
    const HGLOBAL src = colourPage().dib;
    for (auto _ : state) {
        HGLOBAL out = 0;
        // The result is a new handle that this loop owns. It is freed inside the timing, as the
        // pixman twin drops its destination there.
        if (!kv::imgdib::DibScaleDown(src, 0.3, &out))
            throw std::runtime_error("DibScaleDown failed");
        GlobalFree(out);
    }
}
BENCHMARK(BM_Ours_ScaleDown0_3)->Name("Ours/ScaleDown0_3")->Unit(benchmark::kMillisecond);

void BM_Pixman_BoxReduce0_3(benchmark::State& state)
{
    const ColourPage& page = colourPage();
    // The fraction is cut off: 744 x 1052, the height coming from 1052.4.
    const int outW = int(kWidth * 0.3), outH = int(kHeight * 0.3);
    // Pixman uses the page's own pixels in place, so the vector has to outlive src. The cast only
    // satisfies the signature, since src is only read. The stride is in bytes.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight,
                                                   const_cast<uint32_t*>(page.xrgb.data()), kWidth * 4);
    pixman_transform_t t;
    // A pixman transform maps destination to source, so a reduction to 0.3 is written as a scale
    // of 1 / 0.3, about 3.33 source pixels per output pixel.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / 0.3), pixman_double_to_fixed(1 / 0.3));
    pixman_image_set_transform(src, &t);
    int n = 0;
    // The scale arguments widen the box to the source area behind one output pixel. The closing 1,
    // 1 are subsample bits, giving two filter phases on each axis. n receives the number of values
    // in the returned array.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(1 / 0.3), pixman_double_to_fixed(1 / 0.3), PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
        PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    // The image keeps its own copy of the filter values, so the array can go before the loop.
    free(params);
    for (auto _ : state) {
        // A new destination each time, as ours makes a new DIB.
        pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, outW, outH, nullptr, 0);
        // Setting the transform and filter computed no pixels. The scaling is done here, which is
        // why only this part and the destination's life are timed.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, outW, outH);
        benchmark::DoNotOptimize(pixman_image_get_data(dst));
        pixman_image_unref(dst);
    }
    pixman_image_unref(src);
}
BENCHMARK(BM_Pixman_BoxReduce0_3)->Name("Pixman/BoxReduce0_3")->Unit(benchmark::kMillisecond);

void BM_Ours_FreeRotate3(benchmark::State& state)
{
    const HGLOBAL src = colourPage().dib;
    for (auto _ : state) {
        const HGLOBAL out = kv::imgdib::DibFreeRotate(src, 3.0, 0);
        if (!out)
            throw std::runtime_error("DibFreeRotate failed");
        GlobalFree(out);
    }
}
BENCHMARK(BM_Ours_FreeRotate3)->Name("Ours/FreeRotate3")->Unit(benchmark::kMillisecond);

// The same turn: output as large as the turned page's box, each output pixel sampled bilinearly
// at its turned-back position.
void BM_Pixman_BilinearRotate3(benchmark::State& state)
{
    const ColourPage& page = colourPage();
    const double a = 3.0 * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    // With 3 degrees this gives 2661 x 3633: the turned width is 2659.15, rounded up to 2660, plus
    // one because the extent is measured between pixel positions.
    const int outW = int(std::ceil((kWidth - 1) * c + (kHeight - 1) * s)) + 1;
    const int outH = int(std::ceil((kWidth - 1) * s + (kHeight - 1) * c)) + 1;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight,
                                                   const_cast<uint32_t*>(page.xrgb.data()), kWidth * 4);
    pixman_f_transform_t f;
    // Built from output to source, each step applied after the one before: the output's centre
    // moves to the origin, the turn follows, then the origin moves to the source's centre. In
    // another order the page would turn about a corner and partly leave the output.
    pixman_f_transform_init_translate(&f, -outW / 2.0, -outH / 2.0);
    pixman_f_transform_rotate(&f, nullptr, c, s);
    pixman_f_transform_translate(&f, nullptr, kWidth / 2.0, kHeight / 2.0);
    pixman_transform_t t;
    pixman_transform_from_pixman_f_transform(&t, &f);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, outW, outH, nullptr, 0);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, outW, outH);
        benchmark::DoNotOptimize(pixman_image_get_data(dst));
        pixman_image_unref(dst);
    }
    pixman_image_unref(src);
}
BENCHMARK(BM_Pixman_BilinearRotate3)->Name("Pixman/BilinearRotate3")->Unit(benchmark::kMillisecond);

// ---- Deskew of a 1-bit text page turned by 3.2 degrees ---------------------------------------------

constexpr double kTurn = 3.2; // clockwise, as the picture is seen

// One 1-bit page in two forms. The PIX is made and turned first and the DIB is filled from it, so
// the constructor's order matters.
struct TextPage {
    HGLOBAL dib = 0;
    PIX* pix = nullptr;
    TextPage()
    {
        setMsgSeverity(L_SEVERITY_WARNING);
        const auto text = kv::v7::testing::textPage(kWidth, kHeight, 300, 1);
        PIX* straight = pixCreate(kWidth, kHeight, 1);
        toPix(text.bits.data(), text.stride, straight);
        // Turned with leptonica's own sampling rotation (clockwise for a positive angle); both
        // contenders then read the same bits.
        pix = pixRotate(straight, float(kTurn * kPi / 180.0), L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0);
        pixDestroy(&straight);
        // The DIB below is laid out from kWidth and kHeight, so a PIX of another size or depth
        // would not fit the copy.
        if (!pix || pixGetWidth(pix) != kWidth || pixGetHeight(pix) != kHeight || pixGetDepth(pix) != 1)
            throw std::runtime_error("the turned page has another size");

        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = kWidth;
        h.biHeight = kHeight;
        h.biPlanes = 1;
        h.biBitCount = 1;
        h.biXPelsPerMeter = h.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(300);
        // The 8 bytes equal the two 4-byte palette entries written after the header.
        dib = GlobalAlloc(GHND, kv::dib::packedSize(h) + 8);
        auto* p = static_cast<uint8_t*>(GlobalLock(dib));
        std::memcpy(p, &h, sizeof h);
        // Index 0 is white and 1 is black, as in a 1-bit PIX, so the bits are copied without
        // inverting.
        const RGBQUAD palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        std::memcpy(p + sizeof h, palette, sizeof palette);
        const size_t stride = kv::dib::rowStride(kWidth, 1);
        const l_uint32* data = pixGetData(pix);
        const int wpl = pixGetWpl(pix);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = p + sizeof h + sizeof palette + size_t(kHeight - 1 - y) * stride;
            // A PIX line is 78 words, or 312 bytes, exactly one DIB row, so whole words can be
            // copied.
            for (int k = 0; k < wpl; ++k) {
                const l_uint32 w = data[y * wpl + k];
                // The leftmost pixel is the top bit of a PIX word and of the first DIB byte.
                // Shifting gives that order on any host: 0x80000000 becomes 80 00 00 00.
                row[4 * k] = uint8_t(w >> 24), row[4 * k + 1] = uint8_t(w >> 16);
                row[4 * k + 2] = uint8_t(w >> 8), row[4 * k + 3] = uint8_t(w);
            }
        }
        GlobalUnlock(dib);
    }
    // Packs each four bytes into one word, first byte highest, the reverse of the split above.
    // Rows stay top first, and each source row must hold at least wpl x 4 bytes.
    static void toPix(const uint8_t* bits, size_t stride, PIX* pix)
    {
        l_uint32* data = pixGetData(pix);
        const int wpl = pixGetWpl(pix);
        for (int y = 0; y < pixGetHeight(pix); ++y)
            for (int k = 0; k < wpl; ++k) {
                const uint8_t* b = bits + size_t(y) * stride + size_t(k) * 4;
                data[y * wpl + k] = l_uint32(b[0]) << 24 | l_uint32(b[1]) << 16 | l_uint32(b[2]) << 8 | b[3];
            }
    }
};

const TextPage& textPage()
{
    static const TextPage page;
    return page;
}

void BM_Ours_Deskew1Bit(benchmark::State& state)
{
    const HGLOBAL src = textPage().dib;
    // Kept outside the loop so that the last pass's angle is there for the counter: -3.1 would
    // give an error of 0.1.
    double angle = 0;
    for (auto _ : state) {
        HGLOBAL out = 0;
        if (!kv::imgdib::DibDeskew(src, DeSkew, &out, &angle))
            throw std::runtime_error("DibDeskew failed");
        GlobalFree(out);
    }
    // DibDeskew reports the clockwise turn it gave: -kTurn straightens the page.
    state.counters["angle_error"] = std::fabs(angle + kTurn);
}
BENCHMARK(BM_Ours_Deskew1Bit)->Name("Ours/Deskew1Bit")->Unit(benchmark::kMillisecond);

void BM_Leptonica_FindSkewAndDeskew(benchmark::State& state)
{
    PIX* src = textPage().pix;
    l_float32 angle = 0, conf = 0;
    for (auto _ : state) {
        // The 2 is the reduction used in the angle search. A page judged not worth turning comes
        // back as a clone, so a non-null result alone does not show a deskew; the angle_error
        // counter does.
        PIX* out = pixFindSkewAndDeskew(src, 2, &angle, &conf);
        if (!out)
            throw std::runtime_error("pixFindSkewAndDeskew failed");
        // Drops only this reference, so src stays valid for the next pass even if out was a clone
        // of it.
        pixDestroy(&out);
    }
    // Leptonica reports the turn that straightens the page, clockwise positive, as DibDeskew does.
    state.counters["angle_error"] = std::fabs(angle + kTurn);
}
BENCHMARK(BM_Leptonica_FindSkewAndDeskew)->Name("Leptonica/FindSkewAndDeskew")->Unit(benchmark::kMillisecond);

} // namespace

// The pages are built on demand, so a run filtered to the deskew pair never makes the colour page.
BENCHMARK_MAIN();
