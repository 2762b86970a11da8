// Reading one page of a multi-page G4 TIFF through the image-file server, as the image viewer
// does (ReadPage: the page decoded into a bitmap work file and handed out as a page object, then
// ReadImage of the whole page), against libtiff decoding the same page in the same run.
//
//   ifio_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "imaging/container/ifio/ifio.h"
#include "platform/base/testing/process.h"
#include "platform/com/com.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ReadPage counts pages from 1 and libtiff's directories from 0, so page 10 here is directory 9 in
// the libtiff benchmark. kPage has to stay within 1 to kPages.
constexpr int kPages = 20;
constexpr UINT kPage = 10;
// A multiple of 32, so a row takes 1728 / 8 = 216 bytes with or without padding to 32 bits, and
// the file's rows need no rounding up.
constexpr uint32_t kWidth = 1728; // A4 at 200 dpi
constexpr uint32_t kHeight = 2339;

struct Setup {
    fs::path home;
    fs::path tiff;
    bool ok = false;

    // Each early return leaves ok false, which both benchmarks check before they touch the file.
    // KELVARA_HOME is set before the registration program runs and before this process asks for
    // the class.
    Setup()
    {
        // mkdtemp writes the final name over the X's, so it needs a buffer of its own. If it
        // fails, home stays empty and the destructor removes nothing.
        std::string templ = (fs::temp_directory_path() / "kvifio-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            return;
        home = templ;
        setenv("KELVARA_HOME", home.c_str(), 1);
        if (kv::testing::runProgram({KV_REGSVR, KV_IFIO_MODULE}) != 0)
            return;
        tiff = home / "pages.tif";
        ok = writePages();
    }
    ~Setup()
    {
        // With an error code remove_all reports a failure without throwing, which in a destructor
        // would end the program.
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    // Pages that look like typed text: short black runs on lines, white margins.
    bool writePages() const
    {
        TIFF* t = TIFFOpen(tiff.c_str(), "w");
        if (!t)
            return false;
        // The fixed seed gives the same pages in every run.
        std::mt19937 rng(7);
        const uint32_t stride = kWidth / 8;
        std::vector<uint8_t> row(stride);
        for (int p = 0; p < kPages; ++p) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
            // The whole page is one strip, so the libtiff benchmark's strip loop makes one turn.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(t, TIFFTAG_PAGENUMBER, p, kPages);
            for (uint32_t y = 0; y < kHeight; ++y) {
                std::fill(row.begin(), row.end(), 0);
                // Bands of 12 rows, two with ink and one white: 156 / 12 = 13 leaves 1 and gets
                // ink, 168 / 12 = 14 leaves 2 and stays white.
                const bool textLine = (y / 12) % 3 != 2 && y > 150 && y < kHeight - 150;
                if (textLine)
                    for (uint32_t x = 20; x < stride - 20; ++x)
                        if (rng() % 3 == 0)
                            row[x] = uint8_t(rng());
                if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
                    TIFFClose(t);
                    return false;
                }
            }
            // Closes this page's directory and starts an empty one, which is why the tags are set
            // again for each page.
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
        return true;
    }
};

Setup& setup()
{
    // Built at the first call and shared by both benchmarks; the folder goes at program exit.
    static Setup s;
    return s;
}

void BM_IfioReadPage(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    IImageFileIO* io = nullptr;
    if (CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFileIO,
                         reinterpret_cast<void**>(&io)) != S_OK) {
        state.SkipWithError("no server");
        return;
    }
    DWORD err = 0;
    if (io->OpenFile(s.tiff.c_str(), TRUE, &err) != S_OK) {
        state.SkipWithError("open failed");
        io->Release();
        return;
    }
    // Rows padded to 32 bits: (1728 + 31) / 32 = 54 words, 216 bytes, times 2339 rows.
    std::vector<uint8_t> rows(size_t((kWidth + 31) / 32) * 4 * kHeight);
    for (auto _ : state) {
        IImagePage* page = nullptr;
        int kind = 0;
        if (io->ReadPage(kPage, &page, &kind, &err) != S_OK) {
            state.SkipWithError("read failed");
            // A break and not a return, so that the file is still closed and the server released
            // below.
            break;
        }
        RECT all{0, 0, LONG(kWidth), LONG(kHeight)};
        DWORD detail = 0;
        page->ReadImage(&all, rows.data(), 0, &detail);
        benchmark::DoNotOptimize(rows.data());
        // Gives back the page object that ReadPage handed out in this iteration.
        page->Release();
    }
    io->CloseFile();
    io->Release();
}
BENCHMARK(BM_IfioReadPage)->Unit(benchmark::kMillisecond);

void BM_LibtiffDecodePage(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    TIFF* t = TIFFOpen(s.tiff.c_str(), "r");
    std::vector<uint8_t> rows(size_t(kWidth / 8) * kHeight);
    for (auto _ : state) {
        // Inside the loop, so that finding the page is timed here as it is in ReadPage; opening
        // the file is outside the timing on both sides.
        TIFFSetDirectory(t, kPage - 1);
        for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(t); ++strip)
            TIFFReadEncodedStrip(t, strip, rows.data() + size_t(strip) * TIFFStripSize(t), tsize_t(-1));
        benchmark::DoNotOptimize(rows.data());
    }
    TIFFClose(t);
}
BENCHMARK(BM_LibtiffDecodePage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
