// The client's own FTP component storing 100 MB (active data connection, progress in 2048-byte
// blocks, the loop pumped every few milliseconds) beside curl -T to the same vsftpd on loopback,
// in the same run. Like with like: both carry the bytes in the clear (the component has no TLS
// and the server offers none), and curl goes active too (-P), as the component does.
#include "ftp/client/starftp.h"
#include "platform/base/testing/process.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/ui/forms/forms.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using kv::ftp::testing::VsftpdServer;

namespace {

constexpr std::size_t kStarBig = 100u << 20;

struct StarFixture {
    VsftpdServer server;
    bool started = false;
    std::string error;
    fs::path file;
    StarFixture()
    {
        started = server.start(&error) == VsftpdServer::StartResult::Started;
        file = fs::temp_directory_path() / ("kvstar-bench" + std::to_string(::getpid()) + ".bin");
        std::ofstream(file, std::ios::binary) << std::string(kStarBig, 's');
    }
    ~StarFixture() { fs::remove(file); }
};

StarFixture& starFixture()
{
    static StarFixture f;
    return f;
}

// The last iteration's file goes outside the timing: a store over it would make the server
// truncate it, and the file system flushes a truncated file at its close, a disk wait that
// follows whatever else the machine writes. It is set aside by a rename and deleted one
// iteration later: the server closes a stored file after its final reply, and the last close of
// a deleted file waits until all its pages have reached the disk. Deleted at once, the file
// would be freed by the server's close whenever that close came after the delete, and the
// server, busy freeing it, would answer the next store's first command only then (charged to
// whichever side keeps its session open across stores); a file set aside one iteration earlier
// was closed long ago, so deleting it frees it here, outside the timing, for both sides alike.
void dropTarget(benchmark::State& state, const fs::path& target)
{
    state.PauseTiming();
    fs::path aside = target;
    aside += ".old";
    std::error_code ec;
    fs::remove(aside, ec);
    fs::rename(target, aside, ec);
    state.ResumeTiming();
}

void BM_StarFtpStore100MB(benchmark::State& state)
{
    auto& f = starFixture();
    if (!f.started) {
        state.SkipWithError(("vsftpd: " + f.error).c_str());
        return;
    }
    qvftp::TStarFtp ftp;
    bool loggedIn = false, stored = false;
    ftp.OnLoggedIn = [&](qvftp::TStarFtp&) { loggedIn = true; };
    ftp.OnFileStored = [&](qvftp::TStarFtp&) { stored = true; };
    ftp.setFtpServer(f.server.host());
    ftp.FtpPort = f.server.port();
    ftp.UserName = f.server.user();
    ftp.UserPassword = f.server.password();
    ftp.TransferMode = qvftp::TTransferType::BinaryTransfer;
    ftp.Connect();
    while (!loggedIn && ftp.Success())
        kv::ui::forms::doEvents();
    if (!loggedIn) {
        state.SkipWithError("log-in");
        return;
    }
    for (auto _ : state) {
        dropTarget(state, f.server.root() / "star.bin");
        stored = false;
        ftp.LocalFile = f.file.string();
        ftp.RemoteFile = "star.bin";
        ftp.Store();
        while (!stored)
            kv::ui::forms::doEvents();
        if (!ftp.Success() || fs::file_size(f.server.root() / "star.bin") != kStarBig)
            state.SkipWithError("store");
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kStarBig));
}

void BM_CurlStore100MB(benchmark::State& state)
{
    auto& f = starFixture();
    if (!f.started) {
        state.SkipWithError(("vsftpd: " + f.error).c_str());
        return;
    }
    const std::string login = f.server.user() + ":" + f.server.password();
    for (auto _ : state) {
        dropTarget(state, f.server.root() / "curl.bin");
        if (kv::testing::runProgram({"curl", "-s", "-P", "127.0.0.1", "-u", login, "-T", f.file.string(), f.server.url("curl.bin")}) != 0)
            state.SkipWithError("curl");
    }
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
