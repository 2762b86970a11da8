// Grouping 100 catalogued A4 two-colour G4 pages into one TIFF as a user's grouping does (CZuvGroup
// with the folder's catalog: stored pages copied as they are, the pages' rows moved to the new file)
// against tiffcp joining the same 100 files, and copying 1,000 catalogued JPEG files to another
// folder with their rows carried (CZuvCopy) against plain copies of the same files, in the same
// run. Grouping should stay within 1.5x of tiffcp; the copy within 1.5x of the plain copies.
//
// The copy, both sides from the same 1,000 files into an emptied folder, timed in wall time:
//   ours  one copy operation as the folder view runs it: every file copied through a synced
//         sibling and renamed into place, the folder synced once after the last; then every
//         copy's rows written into the target's catalog (read from the source catalog, each with
//         its 129,600-byte thumbnail, after the checks the operation makes of each file) in one
//         transaction, committed and synced.
//   peer  each file copied alone as a complete copy (copyFile: a synced sibling renamed into
//         place and its folder synced).
//
// Turning every page of a 120-page colour TIFF (JPEG pages of 1000 x 1000, 4 MB) to the right,
// both sides from the same file into a JPEG TIFF of the same quality, timed in wall time:
//   ours  one rotation as the folder view runs it (CZuvRotate with the folder's catalog): each
//         page turned in its own coding (here coded again at its own quality: ImageMagick's pages
//         are RGB in strips, which are not turned as they are stored), the work file synced and
//         put in place, then every page's row (thumbnail, attributes, features) made again.
//   peer  libvips on one thread: each page loaded and turned, the pages written one after the
//         other into one TIFF.
// /1 is the same for a file as this suite writes its pages (each page one stream of whole coding
// units, 1008 x 1008): ours turns them as coded data.
//
// Files lie in $TMPDIR (or /tmp).

#include "bench/nullview.h"
#include "bench/scratch.h"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <vips/vips.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "filing/control/zuvcopy.h"
#include "filing/control/zuvgroup.h"
#include "filing/control/zuvmanage.h"
#include "filing/control/zuvctrl.h"
#include "filing/control/zuvrotate.h"
#include "filing/folderview/browse.h"
#include "platform/fileops/fileops.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;

namespace {

std::string scratch() { return kvbench::scratchFolder("kvfiling-bench"); }

void run(const std::vector<std::string>& argv)
{
    auto r = kv::process::run(argv);
    if (!r || *r != 0) std::abort();
}

// ---- grouping ----

using kvbench::NullView;


constexpr int kPages = 100;

const std::vector<std::string>& g4Pages()
{
    static const std::vector<std::string> pages = [] {
        const std::string dir = scratch() + "/g4";
        fs::create_directories(dir);
        // An A4 page at 200 dpi with text-like noise, coded G4.
        run({"convert", "-size", "1654x2339", "xc:white", "+noise", "Random", "-threshold", "97%", "-monochrome",
             "-compress", "Group4", dir + "/page.tif"});
        std::vector<std::string> list;
        for (int i = 0; i < kPages; ++i) list.push_back(dir + "/p" + std::to_string(1000 + i) + ".tif");
        return list;
    }();
    return pages;
}

void placePages(const std::string& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string page = scratch() + "/g4/page.tif";
    for (const std::string& p : g4Pages()) fs::copy_file(page, folder + "/" + fs::path(p).filename().string());
}

// The pages catalogued in the grouping's folder as its refresh leaves them, kept aside once (cp -a
// keeps the times the rows were made for); each run puts that folder back in place.
void placeCataloguedPages(const std::string& folder)
{
    static const std::string pristine = [&folder] {
        placePages(folder);
        {
            CZuvManage manage(nullptr);
            CZuvCtrl ctrl(folder.c_str(), &manage);
            NullView view;
            kvessa::browse(ctrl, view, 1);
        }
        if (!fs::exists(folder + "/~IMCatDB.cdb")) std::abort();  // the grouping would measure no rows
        const std::string kept = folder + ".catalogued";
        run({"cp", "-a", folder, kept});
        return kept;
    }();
    fs::remove_all(folder);
    run({"cp", "-a", pristine, folder});
}

void BM_GroupG4Pages(benchmark::State& state)
{
    const std::string folder = scratch() + "/group";
    std::vector<ZUV_GROUP_PAGE> pages(kPages);
    std::vector<ZUV_GROUP_MEMBER> members(kPages);
    for (auto _ : state) {
        state.PauseTiming();
        placeCataloguedPages(folder);
        ZUV_GROUP2 record {};
        std::snprintf(record.target, sizeof record.target, "%s/all.tif", folder.c_str());
        record.memberCount = record.pageCount = kPages;
        record.pages = pages.data();
        record.members = members.data();
        for (int i = 0; i < kPages; ++i) {
            const std::string path = folder + "/" + fs::path(g4Pages()[size_t(i)]).filename().string();
            std::snprintf(pages[size_t(i)].source, 260, "%s", path.c_str());
            pages[size_t(i)].sourceTotal = pages[size_t(i)].page = pages[size_t(i)].displayPage = 1;
            std::snprintf(members[size_t(i)].path, 260, "%s", path.c_str());
            members[size_t(i)].pageCount = members[size_t(i)].displayPage = 1;
        }
        state.ResumeTiming();
        // As a user's grouping: the members' rows move to the new file in the folder's catalog.
        CZuvGroup group(nullptr, 0);
        if (group.Group(&record, 1) != 0) state.SkipWithError("grouping failed");
        state.PauseTiming();
        for (const auto& m : members) ::unlink(m.backup);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GroupG4Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TiffcpJoin(benchmark::State& state)
{
    const std::string folder = scratch() + "/tiffcp";
    placePages(folder);
    std::vector<std::string> argv = {"tiffcp"};
    for (const std::string& p : g4Pages()) argv.push_back(folder + "/" + fs::path(p).filename().string());
    argv.push_back(folder + "/all.tif");
    for (auto _ : state) {
        fs::remove(folder + "/all.tif");
        run(argv);
    }
}
BENCHMARK(BM_TiffcpJoin)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- copying catalogued files ----

constexpr int kFiles = 1000;

const std::string& cataloguedFolder()
{
    static const std::string folder = [] {
        const std::string dir = scratch() + "/A";
        fs::create_directories(dir);
        run({"convert", "-size", "120x90", "gradient:red-blue", dir + "/x.jpg"});
        for (int i = 0; i < kFiles; ++i) fs::copy_file(dir + "/x.jpg", dir + "/f" + std::to_string(10000 + i) + ".jpg");
        fs::remove(dir + "/x.jpg");
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(dir.c_str(), &manage);
        NullView view;
        kvessa::browse(ctrl, view, 1);
        return dir;
    }();
    return folder;
}

std::vector<std::string> cataloguedFiles()
{
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) files.push_back(cataloguedFolder() + "/f" + std::to_string(10000 + i) + ".jpg");
    return files;
}

// The target folder emptied and the file system flushed before a run is timed: the removal of the
// last run's copies (and of its catalog, 130 MB of thumbnails for ours) is written, its freed
// blocks released, and the source files and catalog are clean in the page cache, so that neither
// side waits in its own syncs on what the previous run left behind.
void emptyTarget(const std::string& target)
{
    fs::remove_all(target);
    fs::create_directories(target);
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) std::abort();
    ::close(fd);
}

void BM_CopyCataloguedFiles(benchmark::State& state)
{
    const std::vector<std::string> files = cataloguedFiles();
    std::vector<const char*> items;
    for (const std::string& f : files) items.push_back(f.c_str());
    const std::string target = scratch() + "/B";
    CZuvManage manage(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        emptyTarget(target);
        state.ResumeTiming();
        CZuvCopy copy(0, target.c_str(), 0, items.size(), items.data(), &manage, nullptr, 0, 0);
        if (copy.Execute() != 0) state.SkipWithError("copy failed");
    }
}
BENCHMARK(BM_CopyCataloguedFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCopies(benchmark::State& state)
{
    const std::vector<std::string> files = cataloguedFiles();
    const std::string target = scratch() + "/C";
    for (auto _ : state) {
        state.PauseTiming();
        emptyTarget(target);
        state.ResumeTiming();
        for (const std::string& f : files)
            if (!kv::fileops::copyFile(f, target + "/" + fs::path(f).filename().string(), kv::fileops::Overwrite::Fail))
                state.SkipWithError("copy failed");
    }
}
BENCHMARK(BM_PlainCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- turning the pages of a long file ----

constexpr int kTurnPages = 120;

// The 120-page file as ImageMagick writes it (RGB JPEG pages in strips, quality 75), and as this
// suite writes pages (one YCbCr stream a page, 1008 x 1008 in whole 16-pixel units).
const std::string& turnSource(int kind)
{
    static const std::array<std::string, 2> files = [] {
        const std::string dir = scratch() + "/turn";
        fs::create_directories(dir);
        const std::string page = dir + "/page.png";
        run({"convert", "-size", "1000x1000", "plasma:fractal", "-seed", "11", "-blur", "0x1", page});
        std::vector<std::string> all = {"convert"};
        for (int i = 0; i < kTurnPages; ++i) all.push_back(page);
        all.insert(all.end(), {"-quality", "75", "-compress", "JPEG", dir + "/magick.tif"});
        run(all);
        run({"convert", page, "-resize", "1008x1008!", "-depth", "8", "-compress", "none", dir + "/page1008.tif"});
        std::vector<std::string> join = {"tiffcp", "-c", "jpeg:75", "-r", "1008"};
        for (int i = 0; i < kTurnPages; ++i) join.push_back(dir + "/page1008.tif");
        join.push_back(dir + "/streams.tif");
        run(join);
        return std::array<std::string, 2> {dir + "/magick.tif", dir + "/streams.tif"};
    }();
    return files[kind];
}

// The folder of the file with its rows as the refresh leaves them, kept aside once; each run puts
// it back in place.
void placeTurnFolder(const std::string& folder, int kind)
{
    static std::string pristine[2];
    if (pristine[kind].empty()) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(turnSource(kind), folder + "/long.tif");
        {
            CZuvManage manage(nullptr);
            CZuvCtrl ctrl(folder.c_str(), &manage);
            NullView view;
            kvessa::browse(ctrl, view, 1);
        }
        if (!fs::exists(folder + "/~IMCatDB.cdb")) std::abort();
        pristine[kind] = folder + ".catalogued" + std::to_string(kind);
        run({"cp", "-a", folder, pristine[kind]});
    }
    fs::remove_all(folder);
    run({"cp", "-a", pristine[kind], folder});
}

void BM_RotateJpegTiff(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const std::string folder = scratch() + "/turned";
    for (auto _ : state) {
        state.PauseTiming();
        placeTurnFolder(folder, kind);
        ZUV_ROTATE_INFO entry {};
        std::snprintf(entry.path, sizeof entry.path, "%s/long.tif", folder.c_str());
        entry.pageCount = kTurnPages;
        entry.page = 1;
        state.ResumeTiming();
        CZuvRotate rotate(nullptr, 0);
        if (rotate.Rotate(&entry, 1, 9000, 0) != 0 || !entry.done) state.SkipWithError("rotation failed");
    }
}
BENCHMARK(BM_RotateJpegTiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsRotateJpegTiff(benchmark::State& state)
{
    static const bool started = [] {
        if (VIPS_INIT("filing_bench") != 0) std::abort();
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        return true;
    }();
    (void)started;
    const std::string source = turnSource(int(state.range(0)));
    const std::string out = scratch() + "/vips-turned.tif";
    for (auto _ : state) {
        std::vector<VipsImage*> pages(kTurnPages, nullptr);
        bool ok = true;
        for (int k = 0; k < kTurnPages && ok; ++k) {
            VipsImage* page = vips_image_new_from_file(source.c_str(), "page", k, nullptr);
            ok = page && vips_rot(page, &pages[size_t(k)], VIPS_ANGLE_D90, nullptr) == 0;
            if (page) g_object_unref(page);
        }
        VipsImage* all = nullptr;
        ok = ok && vips_arrayjoin(pages.data(), &all, kTurnPages, "across", 1, nullptr) == 0;
        if (ok) {
            vips_image_set_int(all, "page-height", pages[0]->Ysize);
            ok = vips_tiffsave(all, out.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_JPEG, "Q", 75,
                               nullptr) == 0;
        }
        if (all) g_object_unref(all);
        for (VipsImage* p : pages)
            if (p) g_object_unref(p);
        if (!ok) state.SkipWithError("libvips failed");
    }
}
BENCHMARK(BM_VipsRotateJpegTiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
