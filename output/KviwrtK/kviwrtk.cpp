// KviwrtK, the virtual printer's resident helper: the window "KviwrtK" that the back end asks at
// every step of a job (messages 1224-1237), and the runner of jobs that the CUPS backend hands
// over (1238), each printed by `kviwrt --job` in this user's session.
//
//   KviwrtK            runs the helper (one per user; a second start ends at once)
//   KviwrtK --cancel   asks the running helper to stop the current print
//   KviwrtK --quit     ends the running helper
//
// Progress goes to standard error. After a cancel the helper answers 1 to the job's page, band
// and end-dialog messages, so the back end stops and reports the job as cancelled (result 0);
// the start of the next document clears it.

#include "output/vprinter/q7kvchg.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

namespace {

constexpr UINT kCancel = 1239;
constexpr UINT kQuit = 1240;

struct Job {
    std::string path;
    std::string title;
    int dpi = 200;
};

struct Helper {
    bool cancelled = false;
    bool quit = false;
    std::deque<Job> jobs;

    LRESULT handle(const kv::ipc::Message& m)
    {
        switch (m.msg) {
        case PM_STARTDOC_EVENT:
            cancelled = false;
            std::fprintf(stderr, "KviwrtK: 印刷を開始します\n");
            return 0;
        case PM_STARTDLG_EVENT:
        case PM_ENDDLG_EVENT:
        case PM_WRITEDLG_EVENT:
            return cancelled ? 1 : 0;
        case PM_PAGEDLG_EVENT:
            if (!cancelled)
                std::fprintf(stderr, "KviwrtK: %ld ページ目\n", static_cast<long>(m.lParam));
            return cancelled ? 1 : 0;
        case PM_ENDDOC_EVENT:
            std::fprintf(stderr, "KviwrtK: 印刷を終了しました\n");
            cancelled = false;
            return 0;
        case PM_RUNJOB_EVENT: {
            const std::string data(reinterpret_cast<const char*>(m.data.data()), m.data.size());
            const auto cut = data.find('\n');
            Job job{data.substr(0, cut), cut == std::string::npos ? std::string() : data.substr(cut + 1),
                    m.lParam >= 50 && m.lParam <= 1200 ? int(m.lParam) : 200};
            // Only jobs spooled into this user's private temporary folder are taken.
            const std::string temp = kv::paths::tempDir().string() + "/kviwrt-job-";
            if (job.path.compare(0, temp.size(), temp) != 0 || job.path.find("/..") != std::string::npos)
                return 1;
            jobs.push_back(std::move(job));
            return 0;
        }
        case kCancel:
            cancelled = true;
            return 0;
        case kQuit:
            quit = true;
            return 0;
        }
        return 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const HWND running = kv::ipc::findWindow(kKviwrtHelperWindow, kKviwrtHelperWindow);
    if (argc > 1) {
        const std::string a = argv[1];
        const UINT msg = a == "--cancel" ? kCancel : a == "--quit" ? kQuit : 0;
        if (!msg) {
            std::fprintf(stderr, "usage: KviwrtK [--cancel | --quit]\n");
            return 2;
        }
        return running && kv::ipc::sendMessage(running, msg, 0, 0) ? 0 : 1;
    }
    if (running)
        return 0;
    Helper helper;
    auto window = kv::ipc::Window::create(kKviwrtHelperWindow, kKviwrtHelperWindow,
                                          [&helper](const kv::ipc::Message& m) { return helper.handle(m); });
    if (!window) {
        std::fprintf(stderr, "KviwrtK: %s\n", window.error().message.c_str());
        return 1;
    }
    std::optional<kv::process::Process> printing;
    while (!helper.quit) {
        (*window)->dispatch(200);
        if (printing && !printing->running())
            printing.reset();
        if (!printing && !helper.jobs.empty()) {
            const Job job = helper.jobs.front();
            helper.jobs.pop_front();
            const std::string kviwrt = (kv::paths::programDir() / "kviwrt").string();
            auto started = kv::process::start(
                {kviwrt, "--job", job.path, "-r", std::to_string(job.dpi), "--title", job.title});
            if (started)
                printing = std::move(*started);
            else
                std::remove(job.path.c_str());
        }
    }
    if (printing)
        printing->wait(-1, [&] { (*window)->dispatch(50); });
    return 0;
}
