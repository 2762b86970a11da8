// ZAVE01 streams from outside: header parse and tile decoding.
#include "imaging/container/tests/kvfuzzharness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvfuzz::runStream(data, size);
    return 0;
}
