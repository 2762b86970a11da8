// The cut-out grid over arbitrary image sizes, resolutions, limits, profile values and mouse
// scripts: a broken invariant aborts with what broke.
#include "viewcomp/cutout/gridprobe.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string why = kv::cutout::probe::run({data, size});
    if (!why.empty()) {
        std::fprintf(stderr, "cut-out grid: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
