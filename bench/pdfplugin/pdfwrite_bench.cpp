// Writing a 20-page A4 300 dpi document page by page from stored data (10 G4 pages and 10 JPEG
// pages, alternating), against img2pdf making a PDF from the same coded pages.
#include "imaging/plugins/qvimgpdf/pdfsave.h"

#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <string>
#include <tiffio.h>
#include <vector>

namespace {

constexpr uint32_t kWidth = 2480, kHeight = 3508; // A4 at 300 dpi
constexpr int kPages = 20;
// 300 dots per inch over 0.0254 metres per inch is 11811.02, kept as a whole number for the DIB
// header.
constexpr LONG kPpm = 11811;

// Each page is held twice with the same coded content: in memory for the plug-in and on disk for
// img2pdf, so neither side has to code an image during the timing.
struct Page {
    bool g4 = false;
    std::vector<uint8_t> data; // the G4 strip or the JFIF stream
    std::filesystem::path file; // the same page as img2pdf takes it
};

// Draws the page in memory, then codes it through libtiff. The seed moves the first text line down
// by 3 rows per page, so page 18 starts at row 254 instead of 200 and the pages differ.
void makeG4(const std::filesystem::path& file, int seed)
{
    // One bit per pixel, 2480 / 8 = 310 bytes a row, with the leftmost pixel in the top bit. Zero
    // is white here, so only the strokes have to be set.
    std::vector<uint8_t> rows(std::size_t((kWidth + 7) / 8) * kHeight, 0);
    // Text-like lines of words: runs and edges as on a scanned letter.
    for (uint32_t line = 200 + uint32_t(seed) * 3; line + 40 < kHeight - 200; line += 70)
        for (uint32_t x = 200; x + 120 < kWidth - 200; x += 150 + (line * 7 + x) % 60)
            for (uint32_t y = line; y < line + 32; ++y)
                for (uint32_t xx = x; xx < x + 100 + (x % 20); ++xx)
                    if ((xx + y) % 5 != 0)
                        rows[y * ((kWidth + 7) / 8) + xx / 8] |= uint8_t(0x80 >> (xx % 8));
    TIFF* t = TIFFOpen(file.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // The whole page goes into a single strip. g4Strip reads strip 0 alone, so a smaller value
    // here would hand the plug-in only the top of the page.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    for (uint32_t y = 0; y < kHeight; ++y)
        TIFFWriteScanline(t, rows.data() + y * ((kWidth + 7) / 8), y, 0);
    // Closing writes out the last coded data and the directory; the file can be read back by
    // g4Strip only after this.
    TIFFClose(t);
}

// Returns the coded bytes of strip 0 without decoding them, which is the form the plug-in takes as
// raw page data.
std::vector<uint8_t> g4Strip(const std::filesystem::path& file)
{
    TIFF* t = TIFFOpen(file.c_str(), "r");
    std::vector<uint8_t> strip(std::size_t(TIFFRawStripSize(t, 0)));
    TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(strip.size()));
    TIFFClose(t);
    return strip;
}

std::vector<uint8_t> makeJpeg(int seed)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null pointer and a zero size make libjpeg allocate the output buffer itself and grow it as
    // needed.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above, and they reset the quality, so the
    // quality call has to follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    c.density_unit = 1;
    c.X_density = c.Y_density = 300;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(kWidth * 3);
    // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own.
    while (c.next_scanline < kHeight) {
        const uint32_t y = c.next_scanline;
        for (uint32_t x = 0; x < kWidth; ++x) {
            row[3 * x] = uint8_t((x / 8 + uint32_t(seed) * 13) & 255);
            row[3 * x + 1] = uint8_t((y / 12) & 255);
            // The product is taken before the mask: x = 640, y = 0 gives 10 * 9 = 90, while an x ^
            // y of 4095 gives 63 * 9 = 567, which wraps to 55.
            row[3 * x + 2] = uint8_t(((x ^ y) / 64) * 9 & 255);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Finishing flushes the last bytes and stores the final buffer address and size in mem and
    // size, so both are read only afterwards.
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    // jpeg_destroy_compress leaves the memory destination's buffer to the caller, so it is freed
    // here once copied.
    std::free(mem);
    return out;
}

struct Fixture {
    std::filesystem::path dir;
    std::vector<Page> pages;
    Fixture()
    {
        dir = *kv::fileops::createTempFolder("pdfbench");
        for (int p = 0; p < kPages; ++p) {
            Page page;
            // Even indexes become G4 and odd ones JPEG, which gives 10 of each among 20 pages.
            page.g4 = p % 2 == 0;
            if (page.g4) {
                page.file = dir / ("p" + std::to_string(p) + ".tif");
                makeG4(page.file, p);
                page.data = g4Strip(page.file);
            } else {
                page.file = dir / ("p" + std::to_string(p) + ".jpg");
                page.data = makeJpeg(p);
                std::ofstream(page.file, std::ios::binary)
                    .write(reinterpret_cast<const char*>(page.data.data()), std::streamsize(page.data.size()));
            }
            pages.push_back(std::move(page));
        }
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture()
{
    // Built at the first call, which both benchmarks make before their timed loops, and removed
    // with its folder at process exit.
    static Fixture f;
    return f;
}

void PluginWritesStoredPages(benchmark::State& state)
{
    auto& f = fixture();
    const auto out = f.dir / "plugin.pdf";
    const kv::pdf::Reporter ignore = [](const kv::pdf::Report&) {};
    std::vector<HGLOBAL> handles;
    for (const Page& p : f.pages) {
        // The coded pages are copied into global memory before the timing starts. GHND memory is
        // movable, so its address is valid only between lock and unlock.
        HGLOBAL h = GlobalAlloc(GHND, p.data.size());
        std::memcpy(GlobalLock(h), p.data.data(), p.data.size());
        GlobalUnlock(h);
        handles.push_back(h);
    }
    for (auto _ : state) {
        for (int i = 0; i < kPages; ++i) {
            const Page& p = f.pages[std::size_t(i)];
            // Zeroed for each page, so nothing carries over from the previous one and the path
            // keeps its ending null after strncpy.
            IMG_PAGEIO2 io{};
            std::strncpy(io.savePath, out.c_str(), sizeof io.savePath - 1);
            // Page numbers run from 1 to 20 while the index runs from 0 to 19.
            io.savePage = WORD(i + 1);
            io.saveTotalPages = WORD(kPages);
            io.flags = IMG_SAVE_RAW;
            io.kind = p.g4 ? IMG_KIND_MMR : IMG_KIND_JPEG;
            io.raw = handles[std::size_t(i)];
            io.rawSize = uint32_t(p.data.size());
            io.header = BITMAPINFOHEADER{40, LONG(kWidth), LONG(kHeight), 1, WORD(p.g4 ? 1 : 24), 0, 0, kPpm, kPpm, 0, 0};
            if (p.g4) {
                // Makes a 0 bit white, as in the coded strip; entry 1 stays black from the zeroed
                // struct.
                io.palette[0] = RGBQUAD{255, 255, 255, 0};
            }
            if (!kv::pdf::ImgSaveFile2(io, ignore)) {
                state.SkipWithError("page not written");
                break;
            }
        }
    }
    for (HGLOBAL h : handles)
        GlobalFree(h);
    state.counters["bytes"] = double(std::filesystem::file_size(out));
    state.SetItemsProcessed(state.iterations() * kPages);
}

// The command line is built once, outside the loop, but each iteration includes starting the shell
// and img2pdf as well as writing the PDF.
void Img2pdfWritesStoredPages(benchmark::State& state)
{
    auto& f = fixture();
    const auto out = f.dir / "img2pdf.pdf";
    std::string cmd = "img2pdf";
    for (const Page& p : f.pages)
        cmd += " '" + p.file.string() + "'";
    cmd += " -o '" + out.string() + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("img2pdf failed");
            break;
        }
    }
    state.counters["bytes"] = double(std::filesystem::file_size(out));
    state.SetItemsProcessed(state.iterations() * kPages);
}

} // namespace

// img2pdf runs as a child process: both sides are timed in wall time (the parent's CPU time
// would count none of the child's work).
BENCHMARK(PluginWritesStoredPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Img2pdfWritesStoredPages)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
