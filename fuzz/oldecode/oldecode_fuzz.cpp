// Mails come from third parties: any bytes decode into the mail's own folder and end with the
// marker, never a fault and never a file outside that folder.
#include "ftp/OL_Decode/oldecode.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace fs = std::filesystem;
    static const fs::path dir = fs::temp_directory_path() / ("oldecode_fuzz_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "eml");
    std::ofstream(dir / "eml" / "m.eml", std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (oldecode::decodeMail(dir / "eml" / "m.eml", size % 2 ? "V2.0" : "V3.0") != 0)
        std::abort();
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "eml")
            std::abort();
    fs::remove_all(dir);
    return 0;
}
