// Identify and load the first page (commands 10 + 9 of the image-file service) of each file of a
// mixed folder: a G4 TIFF scan, a JPEG-compressed colour TIFF, a PNG and a JPEG photo. libvips opens
// and decodes the same files in the same run. The service runs from the build's bin/ folder, laid
// out as installed (the service, its outside libraries and the TIFF, id-10 and id-30 plug-ins).
#include "imaging/service/qvgdfile.h"

#include "platform/com/module.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <vips/vips.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds a packed 1-bit image, top bit leftmost, in which a set bit is black; writeTiff stores it
// as min-is-white to match.
std::vector<uint8_t> scanRows(uint32_t w, uint32_t h)
{
    // Text-like strokes on white: runs that a fax coder sees on real pages.
    const std::size_t rowBytes = (w + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * h, 0);
    // Bands of 24 rows alternate between strokes and white. Within a stroke band 18 of every 45
    // pixels may be black, and the last test breaks these up: in row 0, x = 0 and x = 2 are black
    // but x = 1 gives 7 and stays white.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if ((y / 24) % 2 == 0 && (x / 9 + y / 24) % 5 < 2 && (x * 7 + y) % 13 < 6)
                rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

// Red rises from left to right and green from top to bottom, while blue is a fine XOR pattern. At
// width 1600, x = 800 gives red 800 * 255 / 1600 = 127.
std::vector<uint8_t> photo(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = uint8_t((x ^ y) & 0xFF);
        }
    return rgb;
}

// Serves both the 1-bit scan and the 24-bit photo. The rows must be packed without padding, top
// row first, and the whole image becomes one strip.
void writeTiff(const fs::path& path, uint32_t w, uint32_t h, int bits, int samples, int compression,
               const std::vector<uint8_t>& rows)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(compression));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    // The quality tag belongs to libtiff's JPEG codec and is known only once that compression has
    // been set, so this has to come after it.
    if (compression == COMPRESSION_JPEG)
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 75);
    // Rounded up to whole bytes: 1728 one-bit pixels take 216 bytes, and 1600 pixels of three
    // 8-bit samples take 4800. It must agree with the layout of the buffer passed in.
    const std::size_t rowBytes = (std::size_t(w) * bits * samples + 7) / 8;
    for (uint32_t y = 0; y < h; ++y)
        TIFFWriteScanline(t, const_cast<uint8_t*>(rows.data() + y * rowBytes), y);
    TIFFClose(t);
}

// Turns top-down RGB rows into a 24-bit DIB, with the header directly followed by bottom-up BGR
// rows; savePage gets the PNG and JPEG photos in this form.
std::vector<uint8_t> dib24(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb)
{
    // DIB rows are padded to a multiple of 4 bytes: a width of 3 would take 9 bytes and be padded
    // to 12, while 1600 pixels take 4800 and need none.
    const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    std::vector<uint8_t> dib(40 + stride * h, 0);
    BITMAPINFOHEADER hd{};
    hd.biSize = 40;
    hd.biWidth = int32_t(w);
    hd.biHeight = int32_t(h);
    hd.biPlanes = 1;
    hd.biBitCount = 24;
    // 200 dpi in pixels per metre: 200 / 0.0254 = 7874.01.
    hd.biXPelsPerMeter = hd.biYPelsPerMeter = 7874;
    std::memcpy(dib.data(), &hd, 40);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* s = &rgb[(std::size_t(y) * w + x) * 3];
            // A positive height means the bottom row is stored first, so source row 0 lands in the
            // last row of the DIB.
            uint8_t* d = &dib[40 + std::size_t(h - 1 - y) * stride + x * 3];
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    return dib;
}

// Holds the test files and the opened service for the whole run. A handle of 0 means that the
// library, its entry point or the open command failed; BM_Service tests it before any call.
struct Fixture {
    fs::path dir;
    std::vector<fs::path> files;
    HMODULE module = 0;
    QvgdFileEntryProc entry = nullptr;
    int handle = 0;

    Fixture()
    {
        // The process id keeps runs at the same time from sharing a folder.
        dir = fs::temp_directory_path() / ("qvgdbench" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path bin = KV_BIN_DIR;

        const uint32_t w = 1728, h = 2200; // a fax-width A4 page at 200 dpi
        writeTiff(dir / "scan_g4.tif", w, h, 1, 1, COMPRESSION_CCITTFAX4, scanRows(w, h));
        const uint32_t pw = 1600, ph = 1200;
        // The same pixels go into the JPEG TIFF, the PNG and the JPEG, so those three differ only
        // in how they are coded.
        const auto rgb = photo(pw, ph);
        writeTiff(dir / "photo_jpeg.tif", pw, ph, 8, 3, COMPRESSION_JPEG, rgb);
        const auto dib = dib24(pw, ph, rgb);
        kv::imagekit::SaveOptions png;
        png.format = kv::imagekit::kFormatPng;
        (void)kv::imagekit::savePage(dir / "photo.png", dib, png);
        kv::imagekit::SaveOptions jpg;
        jpg.format = kv::imagekit::kFormatJfif;
        (void)kv::imagekit::savePage(dir / "photo.jpg", dib, jpg);
        // The order is fixed by the benchmark argument: 0 is the G4 scan, 1 the JPEG TIFF, 2 the
        // PNG and 3 the JPEG.
        files = {dir / "scan_g4.tif", dir / "photo_jpeg.tif", dir / "photo.png", dir / "photo.jpg"};

        module = LoadLibraryA((bin / "qvgd_file.so").c_str());
        entry = module ? reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(module, "QvgdFileEntry")) : nullptr;
        IMG_SVC_OPENPARAM open{};
        std::strcpy(open.caption, "bench");
        if (entry && entry(QVGD_CMD_OPEN, 0, &open) == 1)
            handle = open.handle;
        vips_init("qvgdfile_bench");
        // With its operation cache on, libvips could answer a repeated open of the same file from
        // memory, and the loop would no longer measure opening and decoding.
        vips_cache_set_max(0);
    }
    ~Fixture()
    {
        // A non-zero handle is set only through entry, so entry cannot be null here.
        if (handle)
            entry(QVGD_CMD_CLOSE, handle, nullptr);
        // The error code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Argument 0 to 3: one file of the folder; 4: the whole folder.
std::vector<fs::path> pick(const Fixture& f, const benchmark::State& state)
{
    const auto i = std::size_t(state.range(0));
    // Argument 4 equals the number of files, so it falls through to the whole list.
    if (i < f.files.size())
        return {f.files[i]};
    return f.files;
}

void BM_Service(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.handle) {
        state.SkipWithError("the service did not open");
        return;
    }
    const auto files = pick(f, state);
    for (auto _ : state) {
        for (const fs::path& file : files) {
            IMG_PAGEIO info{};
            std::strcpy(info.path, file.c_str());
            info.page = 1;
            if (f.entry(QVGD_CMD_GETFILEINFO, f.handle, &info) != 1) {
                state.SkipWithError(("command 10 failed: " + file.string()).c_str());
                return;
            }
            // A fresh zeroed struct, so the load gets only the path and page number and nothing
            // that the identify call filled in.
            IMG_PAGEIO page{};
            std::strcpy(page.path, file.c_str());
            page.page = 1;
            if (f.entry(QVGD_CMD_GETDIB, f.handle, &page) != 1) {
                state.SkipWithError(("command 9 failed: " + file.string()).c_str());
                return;
            }
            benchmark::DoNotOptimize(page.dib);
            // The loaded DIB belongs to the caller. Freeing it on each pass keeps memory from
            // growing with the iteration count, and its cost is part of the measured time.
            GlobalFree(page.dib);
        }
    }
}
BENCHMARK(BM_Service)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Vips(benchmark::State& state)
{
    // Needed even when this benchmark runs alone, because the fixture both writes the files and
    // starts libvips.
    Fixture& f = fixture();
    const auto files = pick(f, state);
    for (auto _ : state) {
        for (const fs::path& file : files) {
            // Opening reads little more than the header; the pixels are decoded when the image is
            // written to memory below. The null ends the option list.
            VipsImage* image = vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
            if (!image) {
                state.SkipWithError(("libvips cannot open " + file.string()).c_str());
                return;
            }
            std::size_t size = 0;
            void* pixels = vips_image_write_to_memory(image, &size);
            benchmark::DoNotOptimize(pixels);
            g_free(pixels);
            g_object_unref(image);
        }
    }
}
// libvips decodes on its worker threads: both sides are timed in CPU of the whole process (the
// benchmark thread's own CPU would count little of libvips' work).
BENCHMARK(BM_Vips)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
