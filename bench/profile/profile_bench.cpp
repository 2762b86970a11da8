// Lookups in a thumbnail folder index: one section per image, 5,000 images, read in a loop as a
// folder view does. A lookup must cost a hash lookup, never a read, a parse or a system call per
// key (the file is checked on the disk now and then, not per key); the goal is 1 us a lookup.
// A cold parse of the same file runs beside it for comparison.

#include "platform/profile/profile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSections = 5000;

std::string sectionName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "SCAN%05d.TIF", i);
    return name;
}

// Written once per run in a private temporary folder and removed at exit.
struct IndexFile {
    fs::path dir;
    fs::path file;

    IndexFile()
    {
        std::string tmpl = (fs::temp_directory_path() / "kv-profile-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        dir = tmpl;
        file = dir / "index.inf";
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < kSections; ++i) {
            out << '[' << sectionName(i) << "]\n"
                << "Total=" << (i % 7 + 1) << "\nPage=1\nTime=" << (1700000000 + i) << "\n1=24\n";
        }
    }
    ~IndexFile()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const IndexFile& indexFile()
{
    static const IndexFile f;
    return f;
}

void BM_ColdParse(benchmark::State& state)
{
    const fs::path& file = indexFile().file;
    for (auto _ : state) {
        (void)kv::profile::flush(file);
        benchmark::DoNotOptimize(kv::profile::readInt(file, sectionName(kSections / 2), "Total", -1));
    }
}
BENCHMARK(BM_ColdParse)->Unit(benchmark::kMillisecond);

void BM_CachedLookups5000(benchmark::State& state)
{
    const fs::path& file = indexFile().file;
    std::vector<std::string> names;
    for (int i = 0; i < kSections; ++i)
        names.push_back(sectionName((i * 7919) % kSections)); // every section, scattered
    (void)kv::profile::flush(file);
    if (kv::profile::readInt(file, names[0], "Time", -1) < 0) {
        state.SkipWithError("the index file did not parse");
        return;
    }
    for (auto _ : state) {
        for (const std::string& name : names)
            benchmark::DoNotOptimize(kv::profile::readInt(file, name, "Total", -1));
    }
    state.SetItemsProcessed(state.iterations() * kSections);
}
BENCHMARK(BM_CachedLookups5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
