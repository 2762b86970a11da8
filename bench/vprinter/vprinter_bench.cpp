// The virtual printer against Ghostscript's own fax TIFF device, in the same run: a 20-page A4
// PDF filed as one G4 TIFF at 200 dpi by `kviwrt` (render, bands, back end, page files, merge)
// and by `gs -sDEVICE=tiffg4`.
#include "platform/process/process.h"
#include "platform/profile/profile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Owns the temporary home folder with the test PDF and the output folders, shared by both
// benchmarks.
struct Setup {
    fs::path home, pdf, bin;
    Setup()
    {
        // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
        // string literal.
        char dir[] = "/tmp/kvbenchXXXXXX";
        home = mkdtemp(dir);
        // Set before any child process starts, because a child takes over the environment as it is
        // at that moment.
        setenv("KELVARA_HOME", home.c_str(), 1);
        bin = fs::path(KV_BIN_DIR);
        fs::create_directories(home / "out");
        fs::create_directories(home / "pages");
        fs::create_directories(home / "config");
        std::ofstream ps(home / "doc.ps");
        ps << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Times-Roman findfont 11 scalefont setfont\n";
        for (int p = 1; p <= 20; ++p) {
            // Baselines run from 780 down to 780 - 59 * 12 = 72 points, clear of the bar drawn at
            // 40 to 60.
            for (int line = 0; line < 60; ++line)
                ps << "60 " << 780 - line * 12 << " moveto (Page " << p << " line " << line
                   << ": the quick brown fox jumps over the lazy dog 0123456789) show\n";
            // The bar moves 10 points to the right per page, from x = 60 to x = 250, so no two
            // pages are alike.
            ps << 50 + p * 10 << " 40 200 20 rectfill showpage\n";
        }
        // Flushes the text to disk; ps2pdf would otherwise read a cut-off file.
        ps.close();
        pdf = home / "doc.pdf";
        (void)kv::process::run({"ps2pdf", (home / "doc.ps").string(), pdf.string()});
    }
    // KviwrtK is told to quit before its home folder is deleted.
    ~Setup()
    {
        (void)kv::process::run({(bin / "KviwrtK").string(), "--quit"});
        fs::remove_all(home);
    }
    // Writes the filing request that kviwrt is to carry out, and puts Result back to -9 over
    // whatever an earlier run left.
    void request() const
    {
        const fs::path ini = home / "config" / "kviwrt.ini";
        (void)kv::profile::writeString(ini, "DlgFlag", "DlgFlag", "1");
        for (const auto& [k, v] : std::initializer_list<std::pair<const char*, std::string>>{
                 {"TempFolder", (home / "pages").string()}, {"OutFolder", (home / "out").string()},
                 {"OutName", "bench"}, {"save_seq", "0"}, {"QvgdTypeID", "20"}, {"overwrite", "1"},
                 {"MOPgnID", "0"}, {"Result", "-9"}})
            (void)kv::profile::writeString(ini, "Direct", k, v);
    }
};

// Built on first use, before the timed loop of whichever benchmark runs first, and torn down at
// exit.
Setup& setup()
{
    static Setup s;
    return s;
}

kv::process::StartOptions quiet()
{
    kv::process::StartOptions o;
    o.stdoutPath = "/dev/null";
    o.stderrPath = "/dev/null";
    return o;
}

void BM_Kviwrt(benchmark::State& state)
{
    const Setup& s = setup();
    for (auto _ : state) {
        // Renewed for each run and inside the timed loop, so these small ini writes count towards
        // kviwrt's time.
        s.request();
        // value_or(-1) treats a program that could not be started like one that exits with an
        // error.
        if (kv::process::run({(s.bin / "kviwrt").string(), "-r", "200", s.pdf.string()}, quiet()).value_or(-1) != 0)
            state.SkipWithError("kviwrt failed");
    }
    // Every run files under the same name, so one check after the loop is enough to show that
    // output was made.
    if (!fs::exists(s.home / "out" / "bench.tif"))
        state.SkipWithError("no output");
}

void BM_GhostscriptTiffG4(benchmark::State& state)
{
    const Setup& s = setup();
    for (auto _ : state) {
        if (kv::process::run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4", "-r200",
                              "-sOutputFile=" + (s.home / "gs.tif").string(), s.pdf.string()},
                             quiet())
                .value_or(-1) != 0)
            state.SkipWithError("gs failed");
    }
}

// The work happens in child processes, whose CPU time is not counted as this process's own, so
// wall-clock time is reported.
BENCHMARK(BM_Kviwrt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GhostscriptTiffG4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
