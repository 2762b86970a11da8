// A module the output plug-in tests load: as "qvoutrec.so" it is an output plug-in, as
// "kvmanout.so" a manager; every call is appended to the file named by OSTCIMGI_RECORD.
// Built without KV_RECORDER_MANAGER it has no manager entry.
#include "companions/kvmanout/outplugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void record(const char* who, int command, int handle, const char* detail)
{
    const char* path = std::getenv("OSTCIMGI_RECORD");
    if (path == nullptr)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %d %d %s\n", who, command, handle, detail ? detail : "");
        std::fclose(f);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int OstrelOutputFunction(int command, int handle, void* param)
{
    if (command == OUT_CMD_OPEN && param != nullptr) {
        auto* open = static_cast<OUT_OPENPARAM*>(param);
        open->usable = 1;
        open->handle = 7;
        open->info.kind = OUT_KIND_PRINT;
        std::strcpy(open->info.name, "recorder");
    }
    record("plugin", command, handle, command == OUT_CMD_ADDFILE ? static_cast<const char*>(param) : nullptr);
    return command == OUT_CMD_EXECUTE ? 0 : 1; // execute fails, so its error can be read back
}

#if defined(KV_RECORDER_MANAGER)
extern "C" __attribute__((visibility("default"))) int ManOutputPlugin(int command, int handle, void* param)
{
    record("manager", command, handle, nullptr);
    if (command == KVMAN_CMD_OPEN && param != nullptr) {
        static_cast<KVMAN_OPEN*>(param)->handle = 3;
        static_cast<KVMAN_OPEN*>(param)->pluginCount = 2;
    }
    if (command == KVMAN_CMD_LASTERROR && param != nullptr)
        *static_cast<int32_t*>(param) = 0x20010005;
    return 1;
}
#endif
