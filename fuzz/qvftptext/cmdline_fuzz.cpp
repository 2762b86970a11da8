// Command-file lines are written by other programs and users: every line gives a usable line or
// a result code, never a fault; the file system is not touched.
#include "ftp/client/cmdfile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    qvftp::LineContext ctx;
    ctx.plusMode = size % 2 == 0;
    ctx.home = "/nonexistent";
    ctx.fileExists = [](const std::filesystem::path&) { return true; };
    ctx.folderExists = [](const std::filesystem::path&) { return true; };
    const auto l = qvftp::parseCommandLine(line, ctx);
    if (l.code == 0 && (l.remotePath.empty() || l.port <= 0 || l.server.empty()))
        std::abort();
    (void)qvftp::skipLine(line);
    return 0;
}
