// The viewer component's readers of stored values: the settings loader over a store answering from
// the input, and the scanner result file's readers over the input as the file. A broken invariant
// aborts with what broke.
#include "viewcomp/frame/recordprobe.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool home = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "ostcimgi-fuzz-XXXXXX").string();
        return mkdtemp(templ.data()) != nullptr && setenv("KELVARA_HOME", templ.c_str(), 1) == 0;
    }();
    (void)home;
    for (const std::string& why : {ostcimgi::probe::settings({data, size}), ostcimgi::probe::resultFile({data, size})})
        if (!why.empty()) {
            std::fprintf(stderr, "viewer records: %s\n", why.c_str());
            std::abort();
        }
    return 0;
}
