// The page list making the thumbnails of a 100-page A4 G4 TIFF and painting them (every page's
// thumbnail made, cached and drawn, as a first paint of the whole list does) against vipsthumbnail
// making 130-pixel thumbnails of the same 100 pages, in the same run. The page list should stay
// within 2x of vipsthumbnail.
//
// Files lie in $TMPDIR (or /tmp).

#include "bench/scratch.h"
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "viewcomp/frame/objects_p.h"
#include "viewcomp/pages/thumbview.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 100;

std::string scratch() { return kvbench::scratchFolder("kvpages-bench"); }

void run(const std::vector<std::string>& argv) { kvbench::runOrAbort(argv); }

// 100 A4 pages at 200 dpi with text-like noise, coded G4, in one file.
const std::string& document()
{
    static const std::string path = [] {
        const std::string page = scratch() + "/page.tif", all = scratch() + "/document.tif";
        run({"convert", "-size", "1654x2339", "xc:white", "+noise", "Random", "-threshold", "97%", "-monochrome",
             "-density", "200", "-units", "PixelsPerInch", "-compress", "Group4", page});
        std::vector<std::string> argv = {"tiffcp"};
        for (int i = 0; i < kPages; ++i)
            argv.push_back(page);
        argv.push_back(all);
        run(argv);
        return all;
    }();
    return path;
}

void BM_PageListThumbnails(benchmark::State& state)
{
    const std::string path = document();
    ostcimgi::setComponentFolder(KV_BENCH_COMPONENT_FOLDER);
    fs::create_directories(scratch() + "/nomanager");
    ostcimgi::setOutputManagerFolder(scratch() + "/nomanager");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string temp = scratch() + "/list" + std::to_string(round++);
        fs::create_directories(temp);
        state.ResumeTiming();
        IThumbView* view = nullptr;
        if (ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&view)) != S_OK) {
            state.SkipWithError("no page list");
            return;
        }
        view->SetHostMode(HOST_IMAGE_PROGRAM);
        view->CreateCWnd("", 0, 0, 0, 320, 400, nullptr, 1, nullptr);
        view->SetTempFolder(temp.c_str());
        if (view->AddPage(path.c_str(), 1) != S_OK) {
            state.SkipWithError("the document was not read");
            view->Release();
            return;
        }
        view->RecalcLayout(); // as the frame does after adding pages
        const ostcimgi::pages::GridState grid = ostcimgi::pages::gridOf(view);
        QImage canvas(grid.total.cx, grid.total.cy, QImage::Format_RGB32);
        {
            QPainter painter(&canvas);
            ostcimgi::pages::paintPageList(view, painter, RECT{0, 0, grid.total.cx, grid.total.cy});
        }
        benchmark::DoNotOptimize(canvas.constBits());
        state.PauseTiming();
        char folder[260] = {};
        view->GetTempFolder(folder);
        int made = 0;
        for (const auto& e : fs::directory_iterator(folder))
            made += e.path().filename().string().rfind("~thum", 0) == 0 ? 1 : 0;
        state.ResumeTiming();
        view->Release();
        state.PauseTiming();
        fs::remove_all(temp);
        if (made != kPages) {
            std::fprintf(stderr, "%d thumbnails of %d pages in %s\n", made, kPages, folder);
            state.SkipWithError("not every thumbnail was made");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageListThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsThumbnail(benchmark::State& state)
{
    const std::string path = document();
    const std::string out = scratch() + "/vips";
    fs::create_directories(out);
    std::vector<std::string> argv = {"vipsthumbnail", "--size", "130"};
    for (int i = 0; i < kPages; ++i)
        argv.push_back(path + "[page=" + std::to_string(i) + "]");
    argv.insert(argv.end(), {"-o", out + "/%s.bmp"});
    for (auto _ : state)
        run(argv);
}
BENCHMARK(BM_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
