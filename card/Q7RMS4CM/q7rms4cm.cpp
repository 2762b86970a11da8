#include "card/Q7RMS4CM/q7rms4cm.h"

#include "platform/paths/paths.h"

#include <cstring>
#include <string>

extern "C" int32_t S4cmGetSettingsPath(int32_t request, char* buffer)
{
    if (request != 1 || buffer == nullptr)
        return -1;
    // The moved products keep their settings in a folder of their own under the user's settings
    // folder, so that removing one product's settings leaves the others alone.
    const std::string path = (kv::paths::configDir() / "cardpro" / "cardpro.ini").string();
    if (path.size() + 1 > 260)
        return -1;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}
