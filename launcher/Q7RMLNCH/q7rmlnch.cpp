/*
 * Answers whether an application can be started, and starts it, from one table: the check finds
 * its row by install bit, the launch by application code. Both resolve the path and test the
 * program and the fax queue alike, so they refuse on the same grounds. Exceptions are turned into
 * results and do not leave the two entries.
 */
#include "launcher/Q7RMLNCH/q7rmlnch.h"

#include "imaging/family/D7IDODAZ/zovprt.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Bit and code are separate numbers: they agree up to 16, but bit 8192 goes with code 64.
struct App {
    int32_t bit;
    int32_t code;
    const char* program;
    int index;          // the suite's application index; 0: none (looked up by name)
    const char* argument; // null: none
};

constexpr App kApps[] = {
    {1, 1, "Kvessa", 0, nullptr},
    {2, 2, "Kpcard", kZuvAppCard, nullptr},
    {4, 4, "KvOcr", kZuvAppOcr, nullptr},
    {8, 8, "kvcopy", 0, "/fax"},
    {16, 16, "kvcopy", 0, "/copy"},
    {8192, 64, "KvImage", kZuvAppImage, nullptr},
    {2048, 128, "KvView", kZuvAppViewer, nullptr},
};

// A missing or empty registry value falls through to the program beside this library.
std::string programPath(const App& app)
{
    const std::string name = app.index ? std::to_string(app.index) : std::string(app.program);
    if (auto v = kv::registry::readString(kv::registry::Hive::LocalMachine, kZuvAppPathsKey, name); v && !v->empty())
        return *v;
    // Its address lies inside this library, which lets moduleDir find the library's folder.
    static const int anchor = 0;
    return (kv::paths::moduleDir(&anchor) / app.program).string();
}

bool runnable(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

bool faxQueue()
{
    return CZovPrt().zov_CheckFaxState(1) != 0;
}

} // namespace

int32_t imfl_inst_check(int32_t bit)
{
    try {
        // The queue is asked only for code 8, and only once the program is found runnable.
        for (const App& a : kApps)
            if (a.bit == bit)
                return runnable(programPath(a)) && (a.code != 8 || faxQueue()) ? 1 : 0;
    } catch (...) {
    }
    return 0;
}

int32_t imfl_launch(int32_t codeAndFlags)
{
    try {
        // Unsigned, so that the top bit can be masked off: 0x80000002 gives code 2 with the scan
        // event set.
        const uint32_t value = uint32_t(codeAndFlags);
        const bool scanEvent = (value & kLaunchScanEvent) != 0;
        const int32_t code = int32_t(value & ~kLaunchScanEvent);
        for (const App& a : kApps) {
            if (a.code != code)
                continue;
            const std::string path = programPath(a);
            if (!runnable(path) || (a.code == 8 && !faxQueue()))
                return kLaunchCannotStart;
            std::vector<std::string> argv{path};
            if (a.argument)
                argv.emplace_back(a.argument);
            // For other codes the flag is dropped: 0x80000010 starts kvcopy with "/copy" alone.
            if (a.code == 2 && scanEvent)
                argv.emplace_back("/STI");
            auto started = kv::process::start(argv);
            if (started)
                return kLaunchStarted;
            const int err = started.error().code;
            return err == ENOMEM ? kLaunchNoMemory : err == ENOSPC ? kLaunchNoSpace : kLaunchOther;
        }
        // Reached only when no row carries the code.
        return kLaunchUnsupported;
    } catch (const std::bad_alloc&) {
        return kLaunchNoMemory;
    } catch (...) {
        return kLaunchOther;
    }
}
