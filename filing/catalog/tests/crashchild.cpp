// Runs refresh cycles over one folder until it is killed: the process the crash test kills.
#include <cstdlib>
#include <cstdio>

#include "filing/catalog/tests/refreshdriver.h"

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    const int files = std::atoi(argv[2]);
    for (int generation = std::atoi(argv[3]);; ++generation) {
        const int r = kvcattest::refreshCycle(argv[1], files, generation);
        if (r) {
            std::fprintf(stderr, "cycle %d stopped with %d\n", generation, r);
            return 1;
        }
    }
}
