// A fixed-object value of Kvra.MIF: any text gives an entry, and the entry written back reads the
// same.
#include "desk/docfile/mifentry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kv::docfile::ObjEntry e = kv::docfile::readObjValue(text);
    if (e.name.size() > size)
        std::abort();
    const kv::docfile::ObjEntry again = kv::docfile::readObjValue(kv::docfile::writeObjValue(e.name, e.time));
    if (again.name != e.name || again.time != e.time)
        std::abort();
    return 0;
}
