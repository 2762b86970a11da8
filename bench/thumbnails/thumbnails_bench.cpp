// 160-pixel thumbnails of a mixed folder (an A4 G4 TIFF scan, a 12-megapixel JPEG photo with and
// without an Exif thumbnail, a PNG and a PDF) made through the thumbnail cache from an empty cache
// root, against vipsthumbnail and GraphicsMagick's convert -thumbnail making the same thumbnails
// in the same run (each peer started once per file, as a folder view would run it). And a cached
// lookup (current thumbnail found, loaded and fitted again) in a sub-folder whose index holds 500
// or 5,000 files. The service and its plug-ins run from the build's bin/ folder, laid out as
// installed. Run with KELVARA_HOME set to an empty folder.
#include "imaging/thumbnails/zuvcache.h"
#include "imaging/thumbnails/zuvlead.h"

#include "platform/imagekit/imagekit.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> scanRows(uint32_t w, uint32_t h)
{
    // Text-like strokes on white: runs that a fax coder sees on real pages.
    const std::size_t rowBytes = (w + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if ((y / 24) % 2 == 0 && (x / 9 + y / 24) % 5 < 2 && (x * 7 + y) % 13 < 6)
                rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

void writeG4(const fs::path& path, uint32_t w, uint32_t h)
{
    const auto rows = scanRows(w, h);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    const std::size_t rowBytes = (w + 7) / 8;
    for (uint32_t y = 0; y < h; ++y)
        TIFFWriteScanline(t, const_cast<uint8_t*>(rows.data() + y * rowBytes), y);
    TIFFClose(t);
}

// A photo-like 24-bit DIB (bottom-up) of w x h.
std::vector<uint8_t> photoDib(uint32_t w, uint32_t h)
{
    const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    std::vector<uint8_t> dib(40 + stride * h, 0);
    BITMAPINFOHEADER hd{};
    hd.biSize = 40;
    hd.biWidth = int32_t(w);
    hd.biHeight = int32_t(h);
    hd.biPlanes = 1;
    hd.biBitCount = 24;
    hd.biXPelsPerMeter = hd.biYPelsPerMeter = 2835;
    std::memcpy(dib.data(), &hd, 40);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* d = &dib[40 + std::size_t(y) * stride + x * 3];
            d[0] = uint8_t(x * 255 / w);
            d[1] = uint8_t(y * 255 / h);
            d[2] = uint8_t(((x / 7) ^ (y / 5)) & 0xFF);
        }
    return dib;
}

bool run(const std::vector<std::string>& argv)
{
    kv::process::StartOptions quiet;
    quiet.stdoutPath = "/dev/null";
    quiet.stderrPath = "/dev/null";
    auto r = kv::process::run(argv, quiet);
    return r && *r == 0;
}

struct Fixture {
    fs::path dir, out;
    std::vector<fs::path> files;
    std::string problem;

    Fixture()
    {
        dir = fs::temp_directory_path() / ("thumbbench" + std::to_string(::getpid()));
        out = dir / "out";
        fs::create_directories(out);
        writeG4(dir / "scan_g4.tif", 2480, 3508);  // A4 at 300 dpi
        const auto dib = photoDib(4000, 3000);     // 12 megapixels
        kv::imagekit::SaveOptions jpg;
        jpg.format = kv::imagekit::kFormatJfif;
        (void)kv::imagekit::savePage(dir / "photo.jpg", dib, jpg);
        kv::imagekit::SaveOptions png;
        png.format = kv::imagekit::kFormatPng;
        (void)kv::imagekit::savePage(dir / "photo.png", photoDib(2000, 1500), png);
        // The same photo with a 160 x 120 thumbnail in its Exif block, as cameras write it.
        fs::copy_file(dir / "photo.jpg", dir / "photo_exif.jpg");
        if (!run({"gm", "convert", (dir / "photo.jpg").string(), "-thumbnail", "160x160", (dir / "thumb.jpg").string()}) ||
            !run({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + (dir / "thumb.jpg").string(),
                  (dir / "photo_exif.jpg").string()}))
            problem = "gm or exiftool is missing";
        // The PDF as the suite files it: the scan's page written by the PDF plug-in.
        if (auto* lead = static_cast<CKvessaImageFile*>(zuv_NewLead(nullptr))) {
            if (lead->LoadPage((dir / "scan_g4.tif").c_str(), 1) != 0 ||
                lead->SavePage((dir / "scan.pdf").c_str(), 50, false) != 0)
                problem = "the PDF plug-in did not write the PDF";
            zuv_DeleteLead(lead);
        } else {
            problem = "the image-file service did not open";
        }
        files = {dir / "scan_g4.tif", dir / "photo.jpg", dir / "photo_exif.jpg", dir / "photo.png", dir / "scan.pdf"};
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Argument 0 to 4: one file of the folder; 5: the whole folder.
std::vector<fs::path> pick(const Fixture& f, const benchmark::State& state)
{
    const auto i = std::size_t(state.range(0));
    if (i < f.files.size())
        return {f.files[i]};
    return f.files;
}

void BM_Cache(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.problem.empty()) {
        state.SkipWithError(f.problem.c_str());
        return;
    }
    void* lead = zuv_NewLead(nullptr);
    if (!lead) {
        state.SkipWithError("the image-file service did not open");
        return;
    }
    const auto files = pick(f, state);
    int round = 0;
    std::string failure;
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = (f.out / ("root" + std::to_string(round++))).string();
        fs::create_directories(root);
        state.ResumeTiming();
        CZuvThumb thumbs(nullptr, root.data(), ZUV_AREA{160, 160}, lead);
        for (const fs::path& file : files) {
            std::string path = file.string();
            CZuvImage image;
            ZUV_FILEINF_KP info{};
            if (const short r = thumbs.zuv_THM_MkThumbData_Kp(path.data(), 1, &image, &info, 0, nullptr, nullptr); r != 0)
                failure = "no thumbnail of " + path + ": " + std::to_string(r);
        }
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
        if (!failure.empty())
            break;
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    zuv_DeleteLead(lead);
}
BENCHMARK(BM_Cache)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphicsMagick(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto files = pick(f, state);
    for (auto _ : state)
        for (const fs::path& file : files)
            if (!run({"gm", "convert", file.string() + "[0]", "-thumbnail", "160x160",
                      (f.out / (file.filename().string() + ".gm.jpg")).string()})) {
                state.SkipWithError(("gm failed on " + file.string()).c_str());
                return;
            }
}
BENCHMARK(BM_GraphicsMagick)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Vipsthumbnail(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto files = pick(f, state);
    for (auto _ : state)
        for (const fs::path& file : files)
            if (!run({"vipsthumbnail", file.string(), "--size", "160", "-o",
                      (f.out / (file.filename().string() + ".vips.jpg")).string()})) {
                state.SkipWithError(("vipsthumbnail failed on " + file.string()).c_str());
                return;
            }
}
BENCHMARK(BM_Vipsthumbnail)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A current cached thumbnail looked up, loaded and fitted again, with `range(0)` files in the
// sub-folder's index.
void BM_CachedLookup(benchmark::State& state)
{
    Fixture& f = fixture();
    void* lead = zuv_NewLead(nullptr);
    if (!lead) {
        state.SkipWithError("the image-file service did not open");
        return;
    }
    const fs::path root = f.out / ("lookup" + std::to_string(state.range(0)));
    fs::remove_all(root);
    fs::create_directories(root);
    std::string rootText = root.string(), path = (f.dir / "photo.png").string();
    CZuvThumb thumbs(nullptr, rootText.data(), ZUV_AREA{160, 160}, lead);
    {
        CZuvImage image;
        if (thumbs.zuv_THM_MkThumbData_Kp(path.data(), 1, &image, nullptr, 0, nullptr, nullptr) != 0) {
            state.SkipWithError("no thumbnail");
            zuv_DeleteLead(lead);
            return;
        }
    }
    // The other files of a large folder, as the cache records them.
    {
        const fs::path index = fs::path(thumbs.SubFolder()) / "index.inf";
        kv::profile::WriteScope scope(index);
        for (int64_t i = 1; i < state.range(0); ++i) {
            const std::string section = "SCAN" + std::to_string(i) + ".TIF";
            (void)kv::profile::writeString(index, section, "Total", "1");
            (void)kv::profile::writeString(index, section, "Page", "1");
            (void)kv::profile::writeString(index, section, "1", "1");
            (void)kv::profile::writeString(index, section, "Time", "1700000000");
        }
        (void)scope.close();
    }
    for (auto _ : state) {
        CZuvImage image;
        ZUV_FILEINF_KP info{};
        if (thumbs.zuv_THM_MkThumbData_Kp(path.data(), 1, &image, &info, 1, nullptr, nullptr) != 0) {
            state.SkipWithError("the cached thumbnail was not found");
            break;
        }
    }
    zuv_DeleteLead(lead);
}
BENCHMARK(BM_CachedLookup)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
