// A 20-page A4 two-colour G4 document exported to one multi-page TIFF (CImFile::im_Mof2Tiff in
// conversion mode 0: page files copied as they are and joined by the TIFF page library) against
// tiffcp joining the same 20 page files, in the same run. The export should stay within 1.5x.
//
// Files lie in $TMPDIR (or /tmp).

#include "bench/scratch.h"
#include "desk/docfile/imfile.h"
#include "platform/process/process.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 20;

std::string scratch() { return kvbench::scratchFolder("kvdocfile-bench"); }

void run(const std::vector<std::string>& argv) { kvbench::runOrAbort(argv); }

struct Fixture {
    MOF_PATH document{};
    std::vector<std::string> pages; // the document's page files (order does not matter here)
};

const Fixture& fixture()
{
    static const Fixture f = [] {
        Fixture f;
        const std::string dir = scratch();
        fs::create_directories(dir + "/pages");
        fs::create_directories(dir + "/docs");
        std::vector<FILE_PATH> files(kPages);
        for (int p = 0; p < kPages; ++p) {
            const std::string page = dir + "/pages/p" + std::to_string(p) + ".tif";
            run({"convert", "-size", "1654x2339", "xc:white", "-fill", "black", "-draw",
                 "rectangle 100," + std::to_string(100 + 40 * p) + " 1500," + std::to_string(400 + 40 * p),
                 "-pointsize", "40", "-draw", "text 200,1200 'Page " + std::to_string(p + 1) + "'", "-monochrome",
                 "-compress", "Group4", page});
            std::memset(files[std::size_t(p)].path, 0, 260);
            std::strcpy(files[std::size_t(p)].path, page.c_str());
        }
        CImFile file(nullptr);
        std::string target = dir + "/docs";
        char document[260] = {};
        std::strcpy(document, (target + "/bench.htm").c_str());
        if (file.ManyTiffFileCnvImage(files.data(), kPages, target.data(), document, 0) != 0)
            std::abort();
        std::strcpy(f.document.path, document);
        f.document.currentPage = 1;
        f.document.pageCount = kPages;
        for (const auto& e : fs::directory_iterator(target + "/bench.files"))
            f.pages.push_back(e.path().string());
        return f;
    }();
    return f;
}

void BM_DocumentToTiff(benchmark::State& state)
{
    const Fixture& f = fixture();
    CImFile file(nullptr);
    MOF_PATH document = f.document;
    char target[260] = {};
    std::strcpy(target, (scratch() + "/export.tif").c_str());
    for (auto _ : state)
        if (file.im_Mof2Tiff(&document, target) != 0)
            state.SkipWithError("export failed");
}
// Real time: the peer works in a child process.
BENCHMARK(BM_DocumentToTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TiffcpJoin(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::vector<std::string> argv{"tiffcp"};
    argv.insert(argv.end(), f.pages.begin(), f.pages.end());
    argv.push_back(scratch() + "/tiffcp.tif");
    for (auto _ : state) {
        fs::remove(argv.back());
        run(argv);
    }
}
BENCHMARK(BM_TiffcpJoin)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
