// Loading a 20-page G4 file (A4 at 300 dpi) page by page through qvimgtif's entry, against
// libtiff decoding the same pages with TIFFReadEncodedStrip in the same run. The target is a
// ratio of at most 1.5 between the two.
#include "imaging/plugins/imgentry.h"

#include "imaging/family/Q7RMTPRS/tests/faxpages.h"
#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include <tiffio.h>

namespace {

constexpr uint32_t kWidth = 2480, kHeight = 3508; // A4 at 300 dpi
constexpr int kPages = 20;

// A page of "text": lines of word-sized blocks with ragged edges, and a frame.
void drawPage(std::vector<uint8_t>& rows, int page)
{
    // A row of 2480 pixels packs into (2480 + 7) / 8 = 310 bytes, with the leftmost pixel in the
    // highest bit: x = 10 lands in byte 1 as 0x80 >> 2 = 0x20.
    const size_t rowBytes = (kWidth + 7) / 8;
    // The buffer is reused for each page and set() only ORs bits in, so without clearing it the
    // strokes of earlier pages would pile up.
    std::fill(rows.begin(), rows.end(), 0);
    auto set = [&](uint32_t x, uint32_t y) { rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8)); };
    // The seed depends on the page number alone, so pages differ from each other but every run
    // encodes the same file and timings stay comparable.
    uint32_t seed = 1234u + uint32_t(page);
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    // Lines start at y = 150, 210 and so on up to 3270, which gives 53 lines of 30 rows with 30
    // white rows between them.
    for (uint32_t y = 150; y + 40 < kHeight - 150; y += 60) {
        uint32_t x = 200;
        while (x < kWidth - 300) {
            // Words are 40 to 239 pixels wide. One may start just short of x = 2180 and is then
            // clipped at 2280, which leaves the right edge ragged.
            const uint32_t word = 40 + next() % 200;
            for (uint32_t yy = y; yy < y + 30; ++yy)
                for (uint32_t xx = x; xx < x + word && xx < kWidth - 200; ++xx)
                    if ((xx + yy + next() % 3) % 5 != 0)
                        set(xx, yy);
            x += word + 25;
        }
    }
    for (uint32_t x = 100; x < kWidth - 100; ++x) {
        set(x, 100);
        set(x, kHeight - 100);
    }
}

// Hatched pages come from drawPage, Text pages from the fax tests' page maker.
enum class Pages { Hatched, Text };

// Writes the 20-page file into a temporary folder of its own, which the destructor removes whole.
struct Fixture {
    std::filesystem::path file;
    explicit Fixture(Pages kind)
    {
        auto dir = kv::fileops::createTempFolder("tifbench");
        file = *dir / "g4pages.tif";
        TIFF* t = TIFFOpen(file.c_str(), "w");
        std::vector<uint8_t> rows(size_t((kWidth + 7) / 8) * kHeight);
        for (int p = 0; p < kPages; ++p) {
            const uint8_t* bits = rows.data();
            size_t stride = (kWidth + 7) / 8;
            // Declared outside the branch because `bits` points into it until the last scanline is
            // written.
            kv::fax::testing::Page text;
            if (kind == Pages::Hatched) {
                drawPage(rows, p);
            } else {
                text = kv::fax::testing::makePage(kv::fax::testing::PageKind::Text, kWidth, kHeight, uint32_t(p + 1));
                bits = text.bits.data();
                stride = text.stride;
            }
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            // One strip holds the whole page, which lets the libtiff benchmark decode a page by
            // reading strip 0 alone.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            for (uint32_t y = 0; y < kHeight; ++y)
                TIFFWriteScanline(t, const_cast<uint8_t*>(bits + y * stride), y, 0);
            // Ends this page's directory. The next page starts an empty one, so all tags are set
            // again on each pass.
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
    }
    ~Fixture() { std::filesystem::remove_all(file.parent_path()); }
};

// Each file is built on the first request for its kind, then shared by the benchmarks and deleted
// at exit. Both benchmarks call this ahead of their timed loop, so building is not measured.
const std::filesystem::path& pageFile(Pages kind)
{
    if (kind == Pages::Hatched) {
        static Fixture hatched(Pages::Hatched);
        return hatched.file;
    }
    static Fixture text(Pages::Text);
    return text.file;
}

// reductionStep -n loads the page at 1/2^n.
void PluginLoadsG4Pages(benchmark::State& state, Pages kind, int reductionStep)
{
    const auto& file = pageFile(kind);
    IMG_OPENPARAM open{};
    std::strcpy(open.caption, "bench");
    // The open command leaves in `open.handle` the handle that the page loads and the final close
    // pass back.
    OstrelImageEntry(IMG_CMD_OPEN, 0, &open);
    for (auto _ : state) {
        for (int page = 1; page <= kPages; ++page) {
            IMG_PAGEIO io{};
            std::strncpy(io.path, file.c_str(), sizeof io.path - 1);
            // Pages count from 1 here but from 0 in TIFFSetDirectory, so page 20 is libtiff's
            // directory 19.
            io.page = page;
            // Step 0 loads the full page; -2 loads it at 1/4, about 620 x 877 pixels.
            io.reductionMode = reductionStep ? 2 : 0;
            io.reductionStep = reductionStep;
            if (!OstrelImageEntry(IMG_CMD_OPENFILE, open.handle, &io)) {
                state.SkipWithError("page not loaded");
                break;
            }
            // The loaded DIB belongs to the caller, so it is freed per page, inside the timed
            // loop.
            GlobalFree(io.dib);
        }
    }
    OstrelImageEntry(IMG_CMD_CLOSE, open.handle, nullptr);
    // Counting pages instead of passes makes items per second read as pages per second in both
    // benchmarks.
    state.SetItemsProcessed(state.iterations() * kPages);
}

void LibtiffReadsG4Pages(benchmark::State& state, Pages kind)
{
    const auto& file = pageFile(kind);
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        // Opened for every page, as the plug-in opens the file for every page it loads.
        for (int page = 0; page < kPages; ++page) {
            TIFF* t = TIFFOpen(file.c_str(), "r");
            TIFFSetDirectory(t, tdir_t(page));
            // With one strip per page this is the size of the whole decoded page, 310 x 3508 =
            // 1,087,480 bytes. Later pages reuse the allocation.
            buffer.resize(size_t(TIFFStripSize(t)));
            if (TIFFReadEncodedStrip(t, 0, buffer.data(), tmsize_t(buffer.size())) < 0)
                state.SkipWithError("libtiff failed");
            TIFFClose(t);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kPages);
}

// Only the two full-size loads have a libtiff counterpart to be compared with; the reduced ones
// show what loading at 1/4 and 1/8 costs.
BENCHMARK_CAPTURE(PluginLoadsG4Pages, Full, Pages::Hatched, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginLoadsG4Pages, Quarter, Pages::Hatched, -2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginLoadsG4Pages, Eighth, Pages::Hatched, -3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibtiffReadsG4Pages, Full, Pages::Hatched)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginLoadsG4Pages, TextFull, Pages::Text, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginLoadsG4Pages, TextQuarter, Pages::Text, -2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginLoadsG4Pages, TextEighth, Pages::Text, -3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibtiffReadsG4Pages, TextFull, Pages::Text)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
