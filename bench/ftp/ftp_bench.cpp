// The FTP session beside curl on the same loopback server (vsftpd), in the same run: 100 MB down
// and up, and 1,000 small files up.
//
// Like with like for the small files: both sides carry them in the clear (the server offers no
// TLS) over one data connection per file, into a folder of their own that is new for every
// iteration. Putting over existing files made the server truncate each one, and the file system
// flushes a truncated file at its close: a disk wait per file that followed whatever else the
// machine wrote, and spread both figures. curl goes active (-P): in passive mode curl 7.88 often
// sleeps a second on its own wake-up socket after an EPSV or PASV reply that was already there
// (seen with strace), which made its figure swing from run to run. The session stays passive;
// PORT and EPSV both cost one round trip, and a connection per file either way.
//
// A failure ends the benchmark's run at once with what failed and why (the session's reason):
// the loop would go on after SkipWithError, and the next iteration's timer calls would abort
// the program.
#include "platform/base/testing/process.h"
#include "platform/ftp/session.h"
#include "platform/ftp/testing/vsftpd_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using kv::ftp::testing::VsftpdServer;
using kv::Status;

namespace {

constexpr std::size_t kBig = 100u << 20;
constexpr int kSmallFiles = 1000;

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on literal + std::to_string().
std::string smallName(int i)
{
    std::string name = "f";
    name += std::to_string(i);
    name += ".txt";
    return name;
}

struct Fixture {
    VsftpdServer server;
    fs::path dir;
    std::string url;   // the served folder's URL with the log-in
    std::string user, password;
    bool started = false;
    Fixture()
    {
        std::string why;
        started = server.start(&why) == VsftpdServer::StartResult::Started;
        if (!started) {
            std::fprintf(stderr, "ftp_bench: %s\n", why.c_str());
            return;
        }
        user = server.user();
        password = server.password();
        fs::create_directory(server.root() / "up");
        std::ofstream(server.root() / "big.bin", std::ios::binary) << std::string(kBig, 'b');
        dir = fs::temp_directory_path() / "kvftp-bench";
        dir += std::to_string(::getpid());
        fs::create_directories(dir / "small");
        std::ofstream(dir / "big.bin", std::ios::binary) << std::string(kBig, 'u');
        for (int i = 0; i < kSmallFiles; ++i)
            std::ofstream(dir / "small" / smallName(i)) << "small file " << i << "\n";
        url = "ftp://" + user + ":" + password + "@127.0.0.1:" + std::to_string(server.port());
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Paths on the server: the session names them absolute, under the served folder.
std::string at(const std::string& relative) { return fixture().server.serverPath(relative); }

// Marks the run failed: what failed, and the session's reason when there is one. The caller
// leaves the benchmark's loop next.
void failed(benchmark::State& state, const std::string& what, const kv::Error& why = {})
{
    const std::string text = why.message.empty() ? what : what + ": " + why.message;
    state.SkipWithError(text.c_str());
}

void BM_SessionDownload100MB(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.started)
        return failed(state, "vsftpd did not start");
    for (auto _ : state) {
        kv::ftp::Session s;
        if (auto o = s.open("127.0.0.1", f.server.port(), f.user, f.password); !o)
            return failed(state, "open", o.error());
        std::size_t got = 0;
        if (auto r = s.retrieve(at("big.bin"), [&](const char*, std::size_t n) { got += n; return true; }); !r)
            return failed(state, "retrieve", r.error());
        if (got != kBig)
            return failed(state, "retrieve: " + std::to_string(got) + " bytes");
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kBig));
}

void BM_CurlDownload100MB(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.started)
        return failed(state, "vsftpd did not start");
    for (auto _ : state)
        if (kv::testing::runProgram({"curl", "-s", "-o", "/dev/null", f.url + "/big.bin"}) != 0)
            return failed(state, "curl");
    state.SetBytesProcessed(state.iterations() * std::int64_t(kBig));
}

void BM_SessionUpload100MB(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.started)
        return failed(state, "vsftpd did not start");
    for (auto _ : state) {
        kv::ftp::Session s;
        if (auto o = s.open("127.0.0.1", f.server.port(), f.user, f.password); !o)
            return failed(state, "open", o.error());
        std::ifstream in(f.dir / "big.bin", std::ios::binary);
        if (auto r = s.store(at("up/big.bin"), [&](char* buf, std::size_t size) -> long {
                in.read(buf, static_cast<std::streamsize>(size));
                return static_cast<long>(in.gcount());
            });
            !r)
            return failed(state, "store", r.error());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kBig));
}

void BM_CurlUpload100MB(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.started)
        return failed(state, "vsftpd did not start");
    for (auto _ : state)
        if (kv::testing::runProgram({"curl", "-s", "-T", (f.dir / "big.bin").string(), f.url + "/up/big.bin"}) != 0)
            return failed(state, "curl");
    state.SetBytesProcessed(state.iterations() * std::int64_t(kBig));
}

// A folder of its own for every iteration of a small-file run (never one used before, also
// across repetitions), made and the last one removed outside the timing. Returns the folder's
// name under the served root.
std::string freshFolder(benchmark::State& state)
{
    static int number = 0;
    static std::string last;
    auto& f = fixture();
    state.PauseTiming();
    std::error_code ec;
    if (!last.empty())
        fs::remove_all(f.server.root() / last, ec);
    last = "small" + std::to_string(++number);
    fs::create_directory(f.server.root() / last, ec);
    state.ResumeTiming();
    return last;
}

Status putSmall(kv::ftp::Session& s, const std::string& folder, const std::string& name)
{
    auto& f = fixture();
    std::ifstream in(f.dir / "small" / name, std::ios::binary);
    return s.store(at(folder + "/" + name), [&](char* buf, std::size_t size) -> long {
        in.read(buf, static_cast<std::streamsize>(size));
        return static_cast<long>(in.gcount());
    });
}

void BM_SessionUpload1000Small(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.started)
        return failed(state, "vsftpd did not start");
    for (auto _ : state) {
        const std::string folder = freshFolder(state);
        kv::ftp::Session s;
        if (auto o = s.open("127.0.0.1", f.server.port(), f.user, f.password); !o)
            return failed(state, "open", o.error());
        for (int i = 0; i < kSmallFiles; ++i)
            if (auto r = putSmall(s, folder, smallName(i)); !r)
                return failed(state, "store " + smallName(i), r.error());
    }
}

// The shell folder's road: each put is preceded by a listing of its folder (the question whether
// to replace a file of that name), a second data connection per file that curl does not make.
void BM_SessionListAndUpload1000Small(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.started)
        return failed(state, "vsftpd did not start");
    for (auto _ : state) {
        const std::string folder = freshFolder(state);
        kv::ftp::Session s;
        if (auto o = s.open("127.0.0.1", f.server.port(), f.user, f.password); !o)
            return failed(state, "open", o.error());
        for (int i = 0; i < kSmallFiles; ++i) {
            if (auto c = s.cwd(at(folder)); !c)
                return failed(state, "cwd", c.error());
            if (auto l = s.list(); !l)
                return failed(state, "list", l.error());
            if (auto r = putSmall(s, folder, smallName(i)); !r)
                return failed(state, "store " + smallName(i), r.error());
        }
    }
}

// One command line naming a thousand uploads is long; curl gets them in five runs of 200 (five
// connections where the session uses one).
void BM_CurlUpload1000Small(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.started)
        return failed(state, "vsftpd did not start");
    constexpr int kPerRun = 200;
    for (auto _ : state) {
        const std::string folder = freshFolder(state);
        for (int first = 0; first < kSmallFiles; first += kPerRun) {
            std::vector<std::string> args{"curl", "-s", "-P", "127.0.0.1"};
            for (int i = first; i < first + kPerRun; ++i) {
                std::string name = smallName(i);
                args.push_back("-T");
                args.push_back((f.dir / "small" / name).string());
                args.push_back(f.url + "/" + folder + "/" + name);
            }
            if (kv::testing::runProgram(args) != 0)
                return failed(state, "curl");
        }
    }
}

BENCHMARK(BM_SessionDownload100MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlDownload100MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionUpload100MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlUpload100MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionUpload1000Small)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlUpload1000Small)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionListAndUpload1000Small)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
