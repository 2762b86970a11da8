// The refresh of a filed folder through the filing control (as the folder view runs it) against a
// floor that does the same reads directly: the file's status and one prepared SQLite statement
// reading the file's rows with their thumbnails. The folder holds KV_BENCH_FILES files (5,000 by
// default) of four kinds: JPEG, BMP, two-page TIFF and text; it is catalogued once before timing.
//
//   RefreshUnchanged      the second refresh: every file unchanged
//   RefreshAfterChanges   a refresh after 100 files were changed (their thumbnails are made again)
//   Floor*                the direct reads of the same files

#include "bench/nullview.h"
#include "filing/control/zuvdisp.h"
#include "filing/control/zuvmanage.h"
#include "filing/folderview/browse.h"

#include "platform/process/process.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kvbench::NullView;

struct Folder {
    std::string home, folder;
    std::vector<std::string> files;
    bool ready = false;
    int generation = 0;

    static Folder& get()
    {
        static Folder f;
        if (!f.ready) f.make();
        return f;
    }

    void make()
    {
        const std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string tmpl = base + "/kvctlbench-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        home = tmpl + "/home";
        folder = tmpl + "/F";
        fs::create_directories(folder);
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        const std::string seeds = tmpl + "/seeds";
        fs::create_directories(seeds);
        const std::vector<std::vector<std::string>> makers = {
            {"convert", "-size", "120x90", "gradient:red-blue", "-depth", "8", seeds + "/s.jpg"},
            {"convert", "-size", "64x64", "xc:green", "-depth", "8", seeds + "/s.bmp"},
            {"convert", "-size", "80x100", "xc:white", "xc:gray", "-depth", "8", "-compress", "none", seeds + "/s.tif"},
        };
        for (const auto& argv : makers)
            if (auto r = kv::process::run(argv); !r || *r != 0) std::abort();
        std::ofstream(seeds + "/s.txt") << "notes\n";
        const char* env = std::getenv("KV_BENCH_FILES");
        const int n = env ? std::atoi(env) : 5000;
        const char* kinds[] = {"jpg", "bmp", "tif", "txt"};
        for (int i = 0; i < n; ++i) {
            const char* k = kinds[i % 4];
            char name[64];
            std::snprintf(name, sizeof name, "/f%05d.%s", i, k);
            fs::copy_file(seeds + "/s." + k, folder + name);
            // Every file dated apart, as in a real folder: copies of one picture made in the
            // same second would look like one file renamed.
            fs::last_write_time(folder + name, fs::file_time_type::clock::now() - std::chrono::hours(24) +
                                                   std::chrono::seconds(i));
            files.push_back(folder + name);
        }
        refresh();  // the first refresh catalogues everything
        ready = true;
        static const std::string made = tmpl;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(made, ec);
        });
    }

    long refresh()
    {
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(folder.c_str(), &manage);
        NullView view;
        const auto r = kvessa::browse(ctrl, view, 1);
        return r.start < 0 ? -1 : view.added;
    }

    void change(int count)
    {
        ++generation;
        for (int i = 0; i < count && i < int(files.size()); ++i) {
            const std::string& f = files[size_t((i * 37 + generation * 101) % files.size())];
            fs::last_write_time(f, fs::file_time_type::clock::now() + std::chrono::seconds(generation));
        }
    }
};

// The floor: status of each file and one prepared statement reading its rows and thumbnails.
long floorRead(const Folder& f)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((f.folder + "/~IMCatDB.cdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT 総頁数, 頁, 用紙ｻｲｽﾞ, 色数, ｻﾑﾈｲﾙのBITMAOPINFO構造体, ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ FROM 画像V30L10 "
                       "WHERE ﾊﾟｽ名 = ? AND ﾌｧｲﾙ名 = ?",
                       -1, &st, nullptr);
    long rows = 0;
    for (const std::string& path : f.files) {
        struct stat s {};
        ::stat(path.c_str(), &s);
        const std::string name = fs::path(path).filename().string();
        sqlite3_bind_text(st, 1, f.folder.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(st, 5));
            ++rows;
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

void RefreshUnchanged(benchmark::State& state)
{
    Folder& f = Folder::get();
    for (auto _ : state) benchmark::DoNotOptimize(f.refresh());
    state.counters["files"] = double(f.files.size());
}

void FloorUnchanged(benchmark::State& state)
{
    Folder& f = Folder::get();
    for (auto _ : state) benchmark::DoNotOptimize(floorRead(f));
}

void RefreshAfterChanges(benchmark::State& state)
{
    Folder& f = Folder::get();
    for (auto _ : state) {
        state.PauseTiming();
        f.change(100);
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.refresh());
    }
}

void FloorAfterChanges(benchmark::State& state)
{
    Folder& f = Folder::get();
    for (auto _ : state) {
        state.PauseTiming();
        f.change(100);
        state.ResumeTiming();
        benchmark::DoNotOptimize(floorRead(f));
    }
}

BENCHMARK(RefreshUnchanged)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FloorUnchanged)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RefreshAfterChanges)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FloorAfterChanges)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
