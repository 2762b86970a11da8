// KVP containers from outside: walk, index, accessors and both conversions.
#include "imaging/container/tests/kvfuzzharness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvfuzz::runContainer(data, size);
    return 0;
}
