// ZAVE01 coding of an A4 page at 200 dpi in full colour, against libjpeg-turbo coding the same
// pixels as one baseline JPEG of comparable quality (2 x 1 chroma sampling, quantisers of about
// the same size: quality 97 scales the standard tables to 6 %, ours use 5 %). The pair benchmark
// runs both in the same process and reports ours / theirs as "ratio"; the target is <= 2.0.
#include "imaging/container/zave01.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1654, kHeight = 2339; // A4 at 200 dpi

// A page-like picture: smooth photographs and flat areas with type-like hard edges.
const std::vector<uint8_t>& page()
{
    // Built once, at the first call. The encoding benchmarks call page() ahead of their loops so
    // that this work stays out of the timing.
    static const std::vector<uint8_t> pixels = [] {
        const uint32_t rb = kv::zave::rowBytes24(kWidth);
        std::vector<uint8_t> p(size_t(rb) * kHeight);
        uint32_t noise = 12345;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                // Unsigned arithmetic wraps at 32 bits, which the generator relies on. Bits 16 to
                // 18 are used because the low bits repeat after few steps. They give -3 to 4: the
                // first pixel gets 1 and is stored as 236, 236, 231.
                noise = noise * 1103515245 + 12345;
                const int n = int((noise >> 16) & 7) - 3;
                uint8_t* q = p.data() + size_t(y) * rb + x * 3;
                int b = 235, g = 235, r = 230;
                // Rows are stored bottom-up, so y counts from the foot of the picture. Below the
                // first limit and between the two areas the plain background remains.
                if (y > 300 && y < 1100 && x > 200 && x < 1450) {
                    b = int(128 + 100 * std::sin(x / 53.0) * std::cos(y / 71.0));
                    g = int(128 + 90 * std::cos((x + y) / 97.0));
                    r = int(128 + 110 * std::sin(y / 41.0 - x / 89.0));
                } else if ((y / 24) % 2 == 0 && ((x / 9) % 3) != 0 && y > 1200) {
                    b = g = r = 30;
                }
                // Blue, green, red, the order JCS_EXT_BGR names on the JPEG side. With the present
                // figures the sums stay within 15 to 242; the clamp matters once an amplitude or
                // the noise grows.
                q[0] = uint8_t(std::clamp(b + n, 0, 255));
                q[1] = uint8_t(std::clamp(g + n, 0, 255));
                q[2] = uint8_t(std::clamp(r + n, 0, 255));
            }
        return p;
    }();
    return pixels;
}

std::vector<uint8_t> zaveEncode()
{
    std::vector<uint8_t> s;
    // A failure aborts the program, so no figure comes from a coding that failed.
    if (kv::zave::encodeImage(page().data(), kWidth, kHeight, kv::zave::rowBytes24(kWidth), s) != 0)
        std::abort();
    return s;
}

// The caller keeps out across iterations, so its memory can be reused, as in jpegDecode. The size
// goes unused.
void zaveDecode(const std::vector<uint8_t>& s, std::vector<uint8_t>& out)
{
    uint32_t w = 0, h = 0;
    if (kv::zave::decodeImage(s, out, w, h) != 0)
        std::abort();
}

std::vector<uint8_t> jpegEncode()
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // Set before the create call, which may already report an error. The standard handler ends the
    // process on a fatal error, hence no result checks below.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Starting from null and 0, the library allocates the buffer and enlarges it as needed; mem
    // and size are final after jpeg_finish_compress.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    // Derives its settings from in_color_space, so that comes first. It also writes its own
    // sampling factors and quality, so ours come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 97, TRUE);
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    const uint32_t rb = kv::zave::rowBytes24(kWidth);
    const std::vector<uint8_t>& p = page();
    while (c.next_scanline < c.image_height) {
        // The DIB is bottom-up: the picture's top row is the last stored one.
        JSAMPROW row = const_cast<uint8_t*>(p.data() + size_t(kHeight - 1 - c.next_scanline) * rb);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Copied out before the free: jpeg_destroy_compress leaves this buffer to the caller.
    std::vector<uint8_t> out(mem, mem + size);
    free(mem);
    return out;
}

void jpegDecode(const std::vector<uint8_t>& s, std::vector<uint8_t>& out)
{
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, s.data(), s.size());
    jpeg_read_header(&d, TRUE);
    // jpeg_read_header fills in the defaults and jpeg_start_decompress acts on them, so the output
    // settings belong between the two.
    d.out_color_space = JCS_EXT_BGR;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    // The output size is settled by jpeg_start_decompress. Rows go back bottom-up, the first one
    // decoded to the end of out.
    const uint32_t rb = kv::zave::rowBytes24(d.output_width);
    out.resize(size_t(rb) * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + size_t(d.output_height - 1 - d.output_scanline) * rb;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

void BM_Zave01Encode(benchmark::State& state)
{
    page();
    for (auto _ : state)
        benchmark::DoNotOptimize(zaveEncode());
    // One more encoding after the loop, outside the timing, to report the coded size beside the
    // other coder's.
    state.counters["bytes"] = double(zaveEncode().size());
}
BENCHMARK(BM_Zave01Encode)->Unit(benchmark::kMillisecond);

void BM_Zave01Decode(benchmark::State& state)
{
    // Coded once ahead of the loop, so that decoding alone is timed.
    const std::vector<uint8_t> s = zaveEncode();
    std::vector<uint8_t> out;
    for (auto _ : state)
        zaveDecode(s, out);
}
BENCHMARK(BM_Zave01Decode)->Unit(benchmark::kMillisecond);

void BM_LibjpegEncode(benchmark::State& state)
{
    page();
    for (auto _ : state)
        benchmark::DoNotOptimize(jpegEncode());
    state.counters["bytes"] = double(jpegEncode().size());
}
BENCHMARK(BM_LibjpegEncode)->Unit(benchmark::kMillisecond);

void BM_LibjpegDecode(benchmark::State& state)
{
    const std::vector<uint8_t> s = jpegEncode();
    std::vector<uint8_t> out;
    for (auto _ : state)
        jpegDecode(s, out);
}
BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond);

// Encode and decode of both coders in one iteration; ratio = ours / theirs.
void BM_Zave01VsLibjpeg(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    page();
    double ours = 0, theirs = 0;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const std::vector<uint8_t> z = zaveEncode();
        zaveDecode(z, out);
        // Ends our span and starts theirs. Adding up the sums and freeing z and j fall outside
        // both.
        auto t1 = Clock::now();
        const std::vector<uint8_t> j = jpegEncode();
        jpegDecode(j, out);
        auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    // A ratio of the summed times, not a mean of ratios: 60 ms against 40 ms gives 1.5. The test
    // keeps a zero sum from being a divisor.
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
// At least two seconds of running, so that the ratio rests on more iterations.
BENCHMARK(BM_Zave01VsLibjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
