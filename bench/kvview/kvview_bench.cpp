// Opening a file in the viewer and showing its first screen, without a display: the page documents
// are made through the image-file server, and each page's view chooses its first scale for a
// 1000 x 700 window and has the display engine render the tiles of what the window shows. The
// yardstick decodes the same pages whole into memory with libvips (the viewer keeps each page it
// opens whole) and shrinks them by box averaging to the same scale. Both are timed in CPU time
// of the whole process.

#include "viewer/Q7rmdisp/dispengine.h"
#include "viewer/Q7rmdisp/dispscale.h"
#include "viewer/docs/kvviewdoc.h"
#include "viewer/logic/zoom.h"

#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/ui/bitmap.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <vips/vips.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFreeW = 1000, kFreeH = 700;
constexpr int kA4W = 2480, kA4H = 3508;

void writePages(const fs::path& path, int pages, bool colour)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    std::vector<uint8_t> row(colour ? kA4W * 3 : (kA4W + 7) / 8);
    for (int p = 0; p < pages; ++p) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kA4W);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kA4H);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, colour ? 8 : 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, colour ? COMPRESSION_NONE : COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, colour ? 16 : kA4H);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(p), uint16_t(pages));
        for (int y = 0; y < kA4H; ++y) {
            // Text-like lines: a scan's mix of runs and white.
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = (y / 12 + p) % 3 == 0 ? uint8_t((i * 37 + size_t(y) * 11) & (colour ? 0xFF : 0x0F)) : 0;
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// Every page window: the engine, the first scale, the tiles of the visible area.
struct DisplayHost : kvview::DocHost {
    int tiles = 0;
    int scale = 0;
    bool display = true; // false: the documents only (where the time goes)
    int message(int, int, const std::string&) override { return 1; }
    void fatalExit(const std::string&) override {}
    bool createWindow(kvview::CKvViewDoc& doc) override
    {
        if (!display)
            return true;
        IKvDisplay* engine = nullptr;
        if (CoCreateInstance(CLSID_KvDisplayEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IKvDisplay,
                             reinterpret_cast<void**>(&engine)) != S_OK)
            return false;
        int d = 0, minimum = 1;
        engine->SetDocument(doc.Page, &d);
        engine->GetMinimumScale(&minimum, &d);
        scale = kvview::chooseFirstScale(kvview::normaliseMinimumScale(minimum), kFreeW, kFreeH, [&](int s, int& w, int& h) {
            const kv::disp::Scale p = kv::disp::scaleFromCode(s);
            const SIZE r{p.reduction.x, p.reduction.y}, e{p.enlargement.x, p.enlargement.y};
            SIZE v{};
            engine->GetImageViewSize(&v, &r, &e, 0, &d);
            w = int(v.cx);
            h = int(v.cy);
        });
        const kv::disp::Scale p = kv::disp::scaleFromCode(scale);
        const SIZE r{p.reduction.x, p.reduction.y}, e{p.enlargement.x, p.enlargement.y};
        engine->SetScale(&r, &e, &d);
        const RECT asked{0, 0, kFreeW, kFreeH};
        RECT covered{};
        int rows = 0, cols = 0, tw = 0, th = 0;
        engine->GetImageCount(&asked, &covered, &rows, &cols, &tw, &th, &d);
        for (int n = 0; n < rows * cols; ++n) {
            CBitmap* tile = nullptr;
            RECT src{};
            POINT dst{};
            if (engine->AskImage(&tile, 0, n % cols, n / cols, &src, &dst, &d) == S_OK) {
                benchmark::DoNotOptimize(tile->Row(0));
                delete tile;
                ++tiles;
            }
        }
        engine->Release();
        return true;
    }
    void destroyWindow(kvview::CKvViewDoc&) override {}
    void activateWindow(kvview::CKvViewDoc&) override {}
    kvview::CKvViewDoc* activeDocument() override { return nullptr; }
    int askSaveName(kvview::CKvViewDoc&, std::string&, int&) override { return 2; }
    int question(const std::string&) override { return 2; }
};

struct Files {
    fs::path dir, colour, g4;
    Files()
    {
        dir = fs::temp_directory_path() / ("kvview_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        colour = dir / "a4colour.tif";
        g4 = dir / "twenty.tif";
        writePages(colour, 1, true);
        writePages(g4, 20, false);
        for (const char* m : {"Q7rmIfio.so", "Q7rmdisp.so"}) {
            HMODULE h = LoadLibraryA((std::string(KV_BIN_DIR) + "/" + m).c_str());
            if (auto reg = h ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(h, "DllRegisterServer")) : nullptr)
                reg();
        }
        vips_init("kvview_bench");
        vips_cache_set_max(0);
    }
    ~Files()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Files& files()
{
    static Files f;
    return f;
}

void openAndShow(benchmark::State& state, const fs::path& file, int pages, bool display = true)
{
    for (auto _ : state) {
        DisplayHost host;
        host.display = display;
        kvview::CKvViewDocs docs(host);
        docs.PageLimit = 50;
        if (!docs.OpenDocumentFile(file.string()) || docs.CountPageDocuments(true) != pages) {
            state.SkipWithError("the file did not open");
            return;
        }
        benchmark::DoNotOptimize(host.tiles);
        state.counters["scale"] = host.scale;
    }
}

// libvips: each page decoded whole into memory, then shrunk by the same divisor and the visible
// part written to memory. The viewer keeps every page it opens whole (its work file), so libvips
// is asked for the same work: left on demand it would read and shrink only the rows the visible
// part needs, in threads of its own.
void vipsShow(benchmark::State& state, const fs::path& file, int pages, int divisor)
{
    for (auto _ : state) {
        for (int p = 0; p < pages; ++p) {
            VipsImage* in = vips_image_new_from_file(file.c_str(), "page", p, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
            VipsImage* whole = in ? vips_image_copy_memory(in) : nullptr;
            VipsImage* small = nullptr;
            VipsImage* part = nullptr;
            if (!whole || vips_shrink(whole, &small, double(divisor), double(divisor), nullptr) != 0 ||
                vips_crop(small, &part, 0, 0, std::min(kFreeW, small->Xsize), std::min(kFreeH, small->Ysize), nullptr) != 0) {
                state.SkipWithError("libvips failed");
                return;
            }
            size_t size = 0;
            void* pixels = vips_image_write_to_memory(part, &size);
            benchmark::DoNotOptimize(pixels);
            g_free(pixels);
            g_object_unref(part);
            g_object_unref(small);
            g_object_unref(whole);
            g_object_unref(in);
        }
    }
}

// The first scale of an A4 page at 300 dpi in 1000 x 700: 3508 / 5 = 701 > 700, so 1/6.
constexpr int kA4Scale = 6;

void BM_KvViewA4Colour(benchmark::State& s) { openAndShow(s, files().colour, 1); }
void BM_KvViewA4ColourOpenOnly(benchmark::State& s) { openAndShow(s, files().colour, 1, false); }
void BM_VipsA4Colour(benchmark::State& s) { vipsShow(s, files().colour, 1, kA4Scale); }
void BM_KvViewTwentyG4Pages(benchmark::State& s) { openAndShow(s, files().g4, 20); }
void BM_VipsTwentyG4Pages(benchmark::State& s) { vipsShow(s, files().g4, 20, kA4Scale); }

} // namespace

// CPU time of the whole process: libvips works in threads of its own, which the time of the
// benchmark's thread alone would leave out.
BENCHMARK(BM_KvViewA4Colour)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_KvViewA4ColourOpenOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_VipsA4Colour)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_KvViewTwentyG4Pages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_VipsTwentyG4Pages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
