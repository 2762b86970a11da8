// A card program whose main window is a fake that journals what the frame asks of it:
//   KPCARD_PROBE_JOURNAL  file the lines go to (appended)
//   KPCARD_PROBE_BUSY     non-empty: the main window is busy in a procedure
//   KPCARD_PROBE_LOAD_MS  the database load takes this long
// Exit codes: 0 ran and closed, 10 handed over, 11 refused, 12 ended at start.

#include "card/frame/kankyou.h"
#include "card/frame/startup.h"
#include "card/frame/subclass.h"
#include "fake_window.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

void journal(const std::string& line)
{
    const char* path = std::getenv("KPCARD_PROBE_JOURNAL");
    if (!path)
        return;
    std::ofstream(path, std::ios::app) << line << "\n";
}

class ProbeWindow : public FakeMainWindow {
public:
    ProbeWindow()
    {
        const char* busyEnv = std::getenv("KPCARD_PROBE_BUSY");
        if (busyEnv && *busyEnv)
            busy = "mnuNin_F_Scan_Click";
        mode = 2;
    }
    bool loadDatabase(int16_t) override
    {
        if (const char* ms = std::getenv("KPCARD_PROBE_LOAD_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
        // The load lasts until the test opens the gate (at most 20 s), so that what happens during
        // it does not depend on how fast the machine starts a second program.
        if (const char* gate = std::getenv("KPCARD_PROBE_LOAD_GATE"))
            for (int i = 0; i < 400 && !std::filesystem::exists(gate); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        journal("running");
        return true;
    }
    int16_t Image_Click(int16_t, int16_t, const std::string& path, bool del) override
    {
        bool there = std::filesystem::exists(path);
        journal(std::string(there ? "loaded " : "missing ") + (del ? "delete " : "") + path);
        // The window deletes a "load then delete" file once all of it was stored.
        if (there && del) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
        return there ? 1 : 0;
    }
    void startLaunchTimer() override { journal("scan"); }
    void startScan() override { journal("scan"); }
};

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<NinMainWindow> window;
    StartOutcome outcome = Kankyou_StartRoad(
        Kankyou_CommandLine(argc, argv), [] { return std::make_unique<ProbeWindow>(); }, window);
    switch (outcome) {
    case StartOutcome::HandedOver: journal("handed over"); return 10;
    case StartOutcome::Refused: journal("refused"); return 11;
    case StartOutcome::Ended: journal("ended"); return 12;
    case StartOutcome::Running: break;
    }
    auto* probe = static_cast<ProbeWindow*>(window.get());
    while (!probe->closed)
        SubClass_Endpoint()->dispatch(100);
    NinMain_FormUnload(*window);
    journal("closed");
    return 0;
}
