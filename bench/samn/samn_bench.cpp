// Filling a page of 24 thumbnail tiles (6 x 4) from 400 dpi G4 card images, against libtiff
// decoding the same 24 files in the same run. The target is a ratio of at most 1.5.
#include "card/views/explorer.h"
#include "card/views/mdllistview.h"
#include "card/views/mdlsamn.h"

#include "card/frame/kankyou.h"
#include "imaging/family/Q7RMTPRS/tests/faxpages.h"
#include "platform/fileops/fileops.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <filesystem>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace {

constexpr uint32_t kWidth = 1433, kHeight = 866;   // 91 x 55 mm at 400 dpi
// Must stay equal to the 6 by 4 cells for which the benchmark sizes its form.
constexpr int kTiles = 24;

// Writes 1001.tif to 1024.tif once per run; both benchmarks read these same files.
struct Cards {
    std::filesystem::path dir;
    std::vector<std::string> names;
    Cards()
    {
        dir = *kv::fileops::createTempFolder("samnbench");
        for (int i = 1; i <= kTiles; ++i) {
            const std::string name = std::to_string(1000 + i) + ".tif";
            names.push_back(name);
            const auto page = kv::fax::testing::makePage(kv::fax::testing::PageKind::Text, kWidth, kHeight, uint32_t(i));
            TIFF* t = TIFFOpen((dir / name).c_str(), "w");
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            // One strip per card, so the libtiff benchmark gets the whole image by decoding strip
            // 0.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 400.0f);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 400.0f);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            for (uint32_t y = 0; y < kHeight; ++y)
                TIFFWriteScanline(t, const_cast<uint8_t*>(page.bits.data() + y * page.stride), y, 0);
            TIFFClose(t);
        }
    }
    ~Cards() { std::filesystem::remove_all(dir); }
};

const Cards& cards()
{
    static Cards c;
    return c;
}

// Builds the list and the tile view once, untimed, then times only the filling of the page with
// pictures.
void SamnFillsAPageOf24Tiles(benchmark::State& state)
{
    const Cards& c = cards();
    // The list items carry bare file names, so this global path is what tells the view code the
    // folder. No database file is written here.
    CardDbPath = (c.dir / "KVCARD.MDB").string();
    kv::ui::forms::Form form("frmSamnBench");
    ExplorerControls x = BuildExplorerControls(form, 6 * kSamnCell + 16, 4 * kSamnCell + 16);
    // Card number and file name run in step: i = 0 gives card 1001 with 1001.tif.
    for (int i = 0; i < kTiles; ++i)
        x.lvListView->add(0, {}, "card")->tag = LvwCardTag(1001 + i, c.names[size_t(i)]);
    SamnTiles tiles(form);
    // Requires exactly 24 shown tiles, since the item count below and the comparison with libtiff
    // both assume 24 images per pass.
    if (SamnViewSet(tiles, *x.lvListView, *x.picSamnView, *x.hsbSamn, *x.vsbSamn) != 0 || SamnShown != kTiles) {
        state.SkipWithError("view not built");
        return;
    }
    for (auto _ : state) {
        if (SamnImageSet(tiles, SamnLoaded, *x.lvListView, 0, 0, 0, SamnFocus, SamnFocusCol, SamnFocusRow) != 0)
            state.SkipWithError("page not filled");
    }
    // A zero return alone does not prove that a picture was decoded, so one tile is checked after
    // the timing.
    if (!tiles.at(kTiles).pictureLoaded())
        state.SkipWithError("picture not decoded");
    // Clears the tiles while the form and its controls still exist.
    SamnClear(tiles);
    state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(SamnFillsAPageOf24Tiles)->Unit(benchmark::kMillisecond);

void LibtiffDecodes24Cards(benchmark::State& state)
{
    const Cards& c = cards();
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        for (const std::string& name : c.names) {
            TIFF* t = TIFFOpen((c.dir / name).c_str(), "r");
            // A strip is 180 bytes by 866 rows, 155,880 bytes. All cards have this size, so the
            // buffer is allocated at the first file and then reused.
            buffer.resize(size_t(TIFFStripSize(t)));
            if (TIFFReadEncodedStrip(t, 0, buffer.data(), tmsize_t(buffer.size())) < 0)
                state.SkipWithError("libtiff failed");
            TIFFClose(t);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kTiles);
}
BENCHMARK(LibtiffDecodes24Cards)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plug-in when QApplication is constructed, so this must come first;
    // it lets the run do without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Has to exist before any benchmark builds a form, and outlives them all as a local of main.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
