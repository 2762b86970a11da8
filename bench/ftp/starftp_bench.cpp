// The client's own FTP component storing 100 MB (active data connection, 2048-byte blocks,
// the loop pumped between blocks) beside curl -T to the same loopback server, in the same run.
#include "ftp/client/starftp.h"
#include "platform/base/testing/process.h"
#include "platform/ftp/testing/scriptedserver.h"
#include "platform/ui/forms/forms.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using kv::ftp::testing::ScriptedServer;

namespace {

constexpr std::size_t kStarBig = 100u << 20;

struct StarFixture {
    ScriptedServer server;
    fs::path file;
    std::string url;
    StarFixture()
    {
        server.addFolder("/up");
        file = fs::temp_directory_path() / ("kvstar-bench" + std::to_string(::getpid()) + ".bin");
        std::ofstream(file, std::ios::binary) << std::string(kStarBig, 's');
        url = "ftp://alice:secret@127.0.0.1:" + std::to_string(server.port()) + "/up/curl.bin";
    }
    ~StarFixture() { fs::remove(file); }
};

StarFixture& starFixture()
{
    static StarFixture f;
    return f;
}

void BM_StarFtpStore100MB(benchmark::State& state)
{
    auto& f = starFixture();
    qvftp::TStarFtp ftp;
    bool loggedIn = false, stored = false;
    ftp.OnLoggedIn = [&](qvftp::TStarFtp&) { loggedIn = true; };
    ftp.OnFileStored = [&](qvftp::TStarFtp&) { stored = true; };
    ftp.setFtpServer("127.0.0.1");
    ftp.FtpPort = f.server.port();
    ftp.UserName = "alice";
    ftp.UserPassword = "secret";
    ftp.Connect();
    while (!loggedIn && ftp.Success())
        kv::ui::forms::doEvents();
    if (!loggedIn) {
        state.SkipWithError("log-in");
        return;
    }
    for (auto _ : state) {
        stored = false;
        ftp.LocalFile = f.file.string();
        ftp.RemoteFile = "/up/star.bin";
        ftp.Store();
        while (!stored)
            kv::ui::forms::doEvents();
        if (!ftp.Success() || f.server.file("/up/star.bin").size() != kStarBig)
            state.SkipWithError("store");
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kStarBig));
}

void BM_CurlStore100MB(benchmark::State& state)
{
    auto& f = starFixture();
    for (auto _ : state)
        if (kv::testing::runProgram({"curl", "-s", "-T", f.file.string(), f.url}) != 0)
            state.SkipWithError("curl");
    state.SetBytesProcessed(state.iterations() * std::int64_t(kStarBig));
}

} // namespace

BENCHMARK(BM_StarFtpStore100MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlStore100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the loop the component's sockets are delivered on
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
