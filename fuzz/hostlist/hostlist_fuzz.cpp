// The host list file is shared with another program and edited by hand: any bytes must read
// without overrun, and what is read and written again must read back the same.
#include "ftp/shellfolder/hostlist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const auto& line : kvraftp::splitHostLines(body)) {
        FtpHostEntry e{};
        std::string name;
        if (!kvraftp::parseHostLine(line, name, e))
            continue;
        std::string rebuilt;
        if (!kvraftp::buildHostLine(name, e, rebuilt))
            continue;
        FtpHostEntry again{};
        std::string name2;
        if (!kvraftp::parseHostLine(rebuilt, name2, again) || name2 != name ||
            std::memcmp(&again, &e, sizeof e) != 0)
            std::abort();
    }
    return 0;
}
