// Stands in for the settings dialog in the manager's process test (preloaded): DoEnvSet answers
// the number written in the file that KVESSA_TEST_ENVSET names, as if the user had changed
// those settings, and counts its calls in that file's ".calls" sibling.
#include <cstdint>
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
    int calls = 0;
    std::ifstream(std::string(file) + ".calls") >> calls;
    std::ofstream(std::string(file) + ".calls") << calls + 1;
    return result;
}
