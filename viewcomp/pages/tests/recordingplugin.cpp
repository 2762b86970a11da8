// An output plug-in for the page list's output tests, loaded by the real manager as "qvoutrec.so".
// Its kind comes from KV_PAGES_RECORDER_KIND, a command numbered KV_PAGES_RECORDER_FAIL fails
// (with error 0x20019999), and every command is appended to the file KV_PAGES_RECORD as one line
// "command detail": the file's path for 60, the page count for 70, the number of offered forms for
// 1140, the direct flag for 1120, the item count for 80 and 90.
#include "companions/kvmanout/outplugin.h"
#include "output/qvoutftp/qvoutftp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

FTP_CHOICE g_choice{};

int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

void record(int command, const std::string& detail)
{
    const char* path = std::getenv("KV_PAGES_RECORD");
    if (path == nullptr)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%d%s%s\n", command, detail.empty() ? "" : " ", detail.c_str());
        std::fclose(f);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int OstrelOutputFunction(int command, int, void* param)
{
    std::string detail;
    switch (command) {
    case OUT_CMD_OPEN:
        if (param != nullptr) {
            auto* open = static_cast<OUT_OPENPARAM*>(param);
            open->usable = 1;
            open->handle = 5;
            open->info.kind = envInt("KV_PAGES_RECORDER_KIND", OUT_KIND_PRINT);
            std::strcpy(open->info.name, "recorder");
        }
        break;
    case OUT_CMD_GETLASTERROR:
        if (param != nullptr)
            *static_cast<int32_t*>(param) = 0x20019999;
        return 1;
    case OUT_CMD_ADDFILE: detail = param ? static_cast<const char*>(param) : ""; break;
    case OUT_CMD_DIALOG: detail = std::to_string(param ? *static_cast<const int32_t*>(param) : -1); break;
    case FTP_CMD_SETCHOICE:
        g_choice = *static_cast<const FTP_CHOICE*>(param);
        detail = std::to_string(g_choice.choiceCount) + " " + g_choice.title;
        break;
    case FTP_CMD_GETCHOICE:
        *static_cast<FTP_CHOICE*>(param) = g_choice;
        static_cast<FTP_CHOICE*>(param)->chosen = envInt("KV_PAGES_RECORDER_CHOICE", 1);
        break;
    case FTP_CMD_SETSETTING: detail = std::to_string(static_cast<const FTP_SETTING*>(param)->direct); break;
    case OUT_CMD_GETPARAM:
    case OUT_CMD_SETPARAM: detail = std::to_string(static_cast<const OutFuncInfo*>(param)->paramCount); break;
    default: break;
    }
    record(command, detail);
    return command == envInt("KV_PAGES_RECORDER_FAIL", -1) ? 0 : 1;
}
