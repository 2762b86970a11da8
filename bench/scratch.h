#pragma once
// What the benchmarks share: one private scratch folder per run (KELVARA_HOME inside it, removed
// at exit) and running an outside tool that must succeed.

#include "platform/process/process.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

namespace kvbench {

// The run's scratch folder, made at the first call under TMPDIR (or /tmp) with the given prefix;
// the process aborts when it cannot be made.
inline std::string scratchFolder(const char* prefix)
{
    static const std::string dir = [prefix] {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + prefix + "-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        ::setenv("KELVARA_HOME", (tmpl + "/home").c_str(), 1);
        static std::string removeAtExit;
        removeAtExit = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return tmpl;
    }();
    return dir;
}

// Runs a program with its argument vector; anything but a clean exit 0 aborts the benchmark.
inline void runOrAbort(const std::vector<std::string>& argv)
{
    auto r = kv::process::run(argv);
    if (!r || *r != 0)
        std::abort();
}

} // namespace kvbench
