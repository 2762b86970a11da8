// Opening a desk folder of 500 one-page documents whose page images are A4 scans at 200 dpi
// (G4 TIFF): the paper view loads the folder (tiles, layout file sections), the thumbnails are
// made from the pages (none exist before each run: the desk's first look at a new folder) and
// every tile is painted into an offscreen image. The peer, vipsthumbnail, makes 128-pixel
// thumbnails of the same 500 page images in one run of its own. Run with KELVARA_HOME unset: the
// benchmark sets its own.
#include "bench/scratch.h"
#include "imaging/family/Mofedlib/mofedlib.h"
#include "desk/program/deskfolder.h"
#include "desk/program/kvrashellutil.h"
#include "platform/process/process.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kvraman;

namespace {

constexpr int kDocuments = 500;
constexpr uint32_t kWidth = 1654, kHeight = 2339; // A4 at 200 dpi

std::string scratch() { return kvbench::scratchFolder("kvraman-bench"); }

void writeScan(const fs::path& path, int seed)
{
    // Rounded up to whole bytes: (1654 + 7) / 8 = 207, with two unused bits at the end of each
    // row.
    const std::size_t rowBytes = (kWidth + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    // G4 codes a row against the one above it, so rows go out in order from 0. Ink falls in every
    // other band of 24 rows: 192 to 215 carry strokes, 216 to 239 stay white. With seed 0, pixel x
    // = 153, y = 192 is black: (17 + 8) % 5 = 0 and (1071 + 192) % 13 = 2, which sets bit 0x40 of
    // byte 19.
    for (uint32_t y = 0; y < kHeight; ++y) {
        // The strokes are only OR-ed in, so without this the ink of earlier rows would stay in the
        // buffer.
        std::fill(row.begin(), row.end(), 0);
        // Lines of text-like strokes between margins.
        if (y > 150 && y < kHeight - 150 && (y / 24) % 2 == 0)
            for (uint32_t x = 150; x < kWidth - 150; ++x)
                if ((x / 9 + y / 24 + uint32_t(seed)) % 5 < 2 && (x * 7 + y) % 13 < 6) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        TIFFWriteScanline(t, row.data(), y);
    }
    TIFFClose(t);
}

struct Fixture {
    fs::path desk;
    std::vector<std::string> pages; // the documents' page images, for the peer
};

// The desk is made once, on the first call, and shared. Both benchmarks call this before their
// loops, which keeps the 500 documents out of the timing.
const Fixture& fixture()
{
    static const Fixture f = [] {
        Fixture f;
        const fs::path root = scratch();
        f.desk = root / "desk";
        fs::create_directories(f.desk);
        fs::create_directories(root / "pages");
        if (OpenMofedlib() < 0) std::abort();
        const fs::path scan = root / "pages" / "scan.tif";
        // One scan is coded and then copied for each document, so all 500 pages hold the same
        // image.
        writeScan(scan, 0);
        for (int i = 0; i < kDocuments; ++i) {
            const fs::path page = root / "pages" / ("p" + std::to_string(i) + ".tif");
            // Without an overwrite option copy_file throws if the target exists, so the folder
            // must hold no pages of an earlier run.
            fs::copy_file(scan, page);
            // The zero fill leaves further NULs behind the path's own, so the buffer reads as a
            // list of one name.
            std::vector<char> list(520, '\0');
            std::strcpy(list.data(), page.c_str());
            const std::string doc = (f.desk / ("doc" + std::to_string(i) + ".htm")).string();
            if (Mof_CreateMof(doc.c_str(), list.data(), 1, 1) < 0) std::abort();
            char name[260] = {};
            // The page's file name is asked from the finished document, so the peer gets the image
            // in the companion folder, the one the desk also works from, and not the source copy.
            Mof_GetPageInf(doc.c_str(), 1, name, nullptr);
            f.pages.push_back(CKvraShellUtil::CompanionFolder(doc) + "/" + name);
        }
        return f;
    }();
    return f;
}

// Draws each tile as the desk does: name band, thumbnail, outline, frame.
class OffscreenHost : public DeskPaperHost {
public:
    // Set after construction, because DeskPaper itself needs the host first. placeWindow
    // dereferences it, so it must be set before any tile is placed.
    DeskPaper* paper = nullptr;
    // One surface serves all tiles: each is painted at the origin over the last, and what exceeds
    // 256 x 256 is clipped.
    QImage surface{256, 256, QImage::Format_RGB32};
    void message(int, const std::string&) override {}
    void box(const std::string&) override {}
    // Counts bytes, not characters, at 7 pixels each: a six-byte name is 42 wide.
    int32_t nameWidth(const std::string& name) override { return int32_t(name.size()) * 7; }
    TileMetrics metrics() override { return TileMetrics{14, 2, 44}; }
    ViewArea view() override { return ViewArea{1200, 900, 0, 0}; }
    bool createWindow(DeskTile&) override { return true; }
    void destroyWindow(DeskTile&) override {}
    // Reads the thumbnail's bitmap from disk on each call, so the thumbnail must have been made by
    // then. If the file is missing the QImage is null and drawImage paints nothing, without an
    // error.
    void placeWindow(DeskTile& tile) override
    {
        char page[260] = {};
        const std::string doc = paper->documentPath(tile);
        Mof_GetPageInf(doc.c_str(), tile.currentPage, page, nullptr);
        const QImage thumb(QString::fromStdString(CKvraShellUtil::CompanionFolder(doc) + "/" + kMofThumbFolder + "/" + page + ".bmp"));
        QPainter p(&surface);
        p.fillRect(0, 0, tile.width(), tile.height(), Qt::lightGray);
        p.drawText(QRect(0, 2, tile.width(), 18), Qt::AlignCenter, QString::fromStdString(tile.displayName));
        const POINT at = thumbnailOrigin(tile.pageCount, tile.width(), tile.thumbWidth, metrics());
        p.drawImage(at.x, at.y, thumb);
        p.drawRect(at.x - 1, at.y - 1, tile.thumbWidth, tile.thumbHeight - 1);
        // The pen is 2 pixels wide and centred on the line, so the rectangle is set in by 1 to
        // keep the frame inside the tile.
        p.setPen(QPen(Qt::red, 2));
        p.drawRect(1, 1, tile.width() - 2, tile.height() - 2);
    }
    void repaint() override {}
    void suspendWatches(bool) override {}
    void pause(int) override {}
};

// Puts the desk back to its state before the first opening. Errors go to ec because on the first
// pass there may be nothing to remove. The folder name spelled out here has to match the companion
// folder placeWindow reads from, or old thumbnails would survive.
void dropThumbnails(const Fixture& f)
{
    std::error_code ec;
    for (int i = 0; i < kDocuments; ++i)
        fs::remove_all(f.desk / ("doc" + std::to_string(i) + ".files") / kMofThumbFolder, ec);
    fs::remove(f.desk / kLayoutFileName, ec);
}

void BM_DeskOpensFolder(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        dropThumbnails(f);
        // A new host and paper for each pass, so no tile carries over. The paper is declared
        // second and so destroyed first, while the host it refers to still exists.
        OffscreenHost host;
        DeskPaper paper(host);
        host.paper = &paper;
        state.ResumeTiming();
        paper.LoadFolder(f.desk.string());
        // Runs after LoadFolder, which fills the list these tiles come from.
        for (std::size_t i = 0; i < paper.list().size(); ++i) host.placeWindow(paper.list().tile(i));
        // A pass with fewer tiles would have done less work, and its time would mean nothing.
        if (paper.list().size() != std::size_t(kDocuments)) {
            state.SkipWithError("not every document got its tile");
            return;
        }
    }
}
BENCHMARK(BM_DeskOpensFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Vipsthumbnail(benchmark::State& state)
{
    const Fixture& f = fixture();
    const fs::path out = fs::path(scratch()) / "vips";
    fs::create_directories(out);
    // vipsthumbnail replaces %s with the input's base name.
    std::vector<std::string> argv{"vipsthumbnail", "--size", std::to_string(kMofThumbSize), "-o",
                                  (out / "%s.jpg").string()};
    // All 500 paths go into one command line, so the peer pays for a single process start.
    argv.insert(argv.end(), f.pages.begin(), f.pages.end());
    for (auto _ : state) {
        auto r = kv::process::run(argv);
        // Fails both when there is no exit code at all and when the code is not 0.
        if (!r || *r != 0) {
            state.SkipWithError("vipsthumbnail failed");
            return;
        }
    }
}
// The work happens in a child process, whose CPU time this thread's clock would not show; hence
// wall time, here and for the desk.
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin in this constructor, so the variable is set above it; the 0
    // there lets a value from the caller's environment win.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
