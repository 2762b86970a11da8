// Stands in for the settings dialog in the manager's settings test (preloaded): DoEnvSet answers
// the number written in the file that KVESSA_TEST_ENVSET names, as if the user had changed
// those settings, and counts its calls in that file's ".calls" sibling (replaced whole, so a
// reader never sees it half written).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" __attribute__((visibility("default"))) int32_t DoEnvSet(void*)
{
    const char* file = std::getenv("KVESSA_TEST_ENVSET");
    if (!file)
        return 0;
    int32_t result = 0;
    std::ifstream(file) >> result;
    const std::string counter = std::string(file) + ".calls";
    int calls = 0;
    std::ifstream(counter) >> calls;
    std::ofstream(counter + ".new") << calls + 1;
    std::rename((counter + ".new").c_str(), counter.c_str());
    return result;
}
