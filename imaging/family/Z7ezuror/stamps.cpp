// Ordinals 5 and 6: the user's stamp list, read from and written to the per-user config folder.

#include "imaging/family/Z7ezuror/stamplist.h"
#include "imaging/family/Z7ezuror/z7ezuror.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Both entry points get the path here, so the list is read from the same file that is written.
std::filesystem::path stampFile()
{
    return kv::paths::configDir() / "kvstamps.dat";
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ezr_ReadStamps(IMSSTAMP* stamps, LONG* count, LONG* choice)
{
    if (!stamps || !count || !choice)
        return -1;
    try {
        // The built-in list stands unless a file opens and parses; a missing or refused file is
        // not an error and still returns 0.
        kv::stamps::StampList list = kv::stamps::builtInStamps();
        std::ifstream f(stampFile(), std::ios::binary);
        if (f) {
            std::vector<uint8_t> bytes;
            // Reads of 4096 bytes stop once the total passes 11024, so at most 12288 bytes are
            // held. The last, short read fails the stream, yet gcount still reports its bytes,
            // which is why the loop tests the count.
            char buffer[4096];
            // Never more than a list can hold: a larger file is no list.
            while (bytes.size() <= kv::stamps::kStampFileMax && f.read(buffer, sizeof buffer).gcount() > 0)
                bytes.insert(bytes.end(), buffer, buffer + f.gcount());
            kv::stamps::StampList stored;
            if (kv::stamps::parseStampList(bytes, stored))
                list = stored;
        }
        // The caller's buffer must have room for all 32 records whatever the count; those past the
        // count come back as zeros.
        std::memset(stamps, 0, kStampListBytes);
        std::memcpy(stamps, list.stamps, sizeof(IMSSTAMP) * size_t(list.count));
        *count = list.count;
        *choice = list.choice;
        return 0;
    } catch (...) {
        return -1;
    }
}

__attribute__((visibility("default"))) int ezr_WriteStamps(const IMSSTAMP* stamps, LONG count, LONG choice)
{
    if (!stamps || count < 0 || count > kStampMax)
        return -1;
    try {
        kv::stamps::StampList list;
        // The count check above keeps this copy inside the 32 records.
        std::memcpy(list.stamps, stamps, sizeof(IMSSTAMP) * size_t(count));
        list.count = count;
        list.choice = choice;
        std::vector<uint8_t> bytes(kv::stamps::kStampFileMax);
        size_t size = 0;
        kv::stamps::serialiseStampList(list, bytes.data(), size);
        const auto written = kv::fileops::writeFileAtomic(
            stampFile(), std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
        return written ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

} // extern "C"
