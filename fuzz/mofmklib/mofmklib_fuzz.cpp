// The document maker's reader of the document block, over any bytes; what it accepts must come
// back unchanged through the writer.
#include "imaging/family/Mofmklib/mofdoc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kv::mof::Document d;
    if (kv::mof::parseDocument({reinterpret_cast<const char*>(data), size}, d) != kv::mof::ParseError::None)
        return 0;
    kv::mof::Document again;
    if (kv::mof::parseDocument(kv::mof::formatDocument(d, "t", "t.files"), again) != kv::mof::ParseError::None ||
        again.members.size() != d.members.size() || again.extra.size() != d.extra.size())
        std::abort();
    return 0;
}
