/*
 * Watches one scanner button from a background thread and posts a window message when it goes
 * down. ScanOpen looks the device up and keeps its name, which ScanSet needs before it can start
 * the thread; ScanClose stops the thread and forgets the name. All calls share one static Watch,
 * whose mutex and condition variable serve to stop the thread promptly.
 */
#include "familyapps/QPNUT/qpnut.h"

#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/scan/scan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using kv::registry::Hive;

std::string setting(const char* name, const char* fallback)
{
    auto v = kv::registry::readString(Hive::CurrentUser, kQpnutKey, name);
    // An empty value counts as missing here and gives the fallback.
    return v && !v->empty() ? *v : std::string(fallback);
}

struct Watch {
    std::string device;          // found by ScanOpen
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::atomic<int32_t> lastAnswer{0};
    // A watch still running when the library is unloaded or the process ends is stopped first.
    ~Watch()
    {
        if (!thread.joinable())
            return;
        {
            std::lock_guard g(lock);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }
};

Watch& watch()
{
    static Watch w;
    return w;
}

bool buttonDown(const std::string& device, const std::string& sensor)
{
    // The session lasts for one reading only, so the device is free for scanning programs between
    // polls.
    kv::scan::Session s;
    if (s.open(device) != kv::scan::Status::Good)
        return false; // busy with a scan, or unplugged: no press seen
    std::string value;
    return s.readOption(sensor, value) == kv::scan::Status::Good && value == "yes";
}

void stopWatch()
{
    Watch& w = watch();
    if (!w.thread.joinable())
        return;
    {
        // Setting the flag under the lock keeps the thread from missing the wake-up between its
        // check and its sleep. The lock is released before the join, because the thread needs it
        // to see the flag.
        std::lock_guard g(w.lock);
        w.stop = true;
    }
    w.wake.notify_all();
    w.thread.join();
}

} // namespace

int32_t ScanOpen()
{
    try {
        const std::string vendor = setting("Vendor", "Vorex"), model = setting("Model", "VD-KX410");
        std::vector<kv::scan::Device> list;
        if (kv::scan::devices(list) != kv::scan::Status::Good)
            return 0;
        for (const auto& d : list)
            if (d.vendor == vendor && d.model == model) {
                // A trial opening: the session ends with this block and only the name is kept.
                kv::scan::Session s;
                if (s.open(d.name) != kv::scan::Status::Good)
                    return 0;
                watch().device = d.name;
                return 1;
            }
    } catch (...) {
    }
    return 0;
}

int32_t ScanSet(HWND window, UINT message)
{
    try {
        Watch& w = watch();
        if (w.device.empty() || !window)
            return 0;
        // Assigning to a std::thread that is still joinable ends the program, so the old watch is
        // joined first. After that no thread reads the flag and it can be reset without the lock.
        stopWatch();
        w.stop = false;
        const std::string device = w.device, sensor = setting("ScanSensor", "scan");
        w.thread = std::thread([device, sensor, window, message] {
            Watch& self = watch();
            bool wasDown = false;
            std::unique_lock g(self.lock);
            while (!self.stop) {
                // The device is read without the lock, so a slow reading does not keep stopWatch
                // from setting the flag.
                g.unlock();
                const bool down = buttonDown(device, sensor);
                // Only the change from up to down posts: readings of up, down, down, up, down give
                // two messages.
                if (down && !wasDown)
                    (void)kv::ipc::postMessage(window, message, 0, 0);
                wasDown = down;
                g.lock();
                self.wake.wait_for(g, std::chrono::milliseconds(kQpnutPollMs), [&] { return self.stop; });
            }
        });
        return 1;
    } catch (...) {
        return 0;
    }
}

void ScanClose()
{
    try {
        stopWatch();
        watch().device.clear();
    } catch (...) {
    }
}

void ScanMsg(int32_t value)
{
    watch().lastAnswer = value;
}
