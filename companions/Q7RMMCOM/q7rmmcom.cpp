// Q7RMMCOM: the filing libraries' entries over the suite's settings store.
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Q7RMMCOM/zuvwindows.h"

#include "platform/com/module.h"
#include "platform/paths/paths.h"

#include <filesystem>
#include <string>

// The numbers must agree with the ordinal list in q7rmmcom.h, because callers bind by number and a
// changed one would hand them another function.
KV_EXPORT_ORDINALS({2, "ZuvCom_GetRegKey"}, {3, "ZuvCom_GetRegData"}, {4, "ZuvCom_SetRegData"},
                   {5, "ZuvCom_GetExePath"}, {6, "ZuvCom_GetAppPath"});

extern "C" short ZuvCom_GetRegKey(int component, HKEY hive, char* key)
{
    return kv::zuvreg::getRegKey(component, hive, key);
}

extern "C" short ZuvCom_GetRegData(ZUV_REGINF* value, const char* key, HKEY hive)
{
    return kv::zuvreg::getRegData(value, key, hive);
}

extern "C" short ZuvCom_SetRegData(ZUV_REGINF* value, const char* key, HKEY hive)
{
    return kv::zuvreg::setRegData(value, key, hive);
}

extern "C" short ZuvCom_GetExePath(int component, char* path)
{
    namespace fs = std::filesystem;
    if (!path)
        return -1;
    // Cleared before any lookup, so each failure below, including a failed getDirPath, leaves the
    // caller an empty text.
    path[0] = '\0';
    // An id without a program name is refused here, before any folder is made.
    const char* program = kv::zuvreg::programName(component);
    if (!program)
        return -1;
    fs::path folder;
    if (component == kZuvVirtualPrinter) {
        char dir[260];
        if (const short r = kv::zuvreg::getDirPath(component, dir); r != 0)
            return r;
        folder = dir;
    } else {
        folder = kv::paths::dataDir();
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The outcome is judged by whether the folder exists now, not by create_directories' error
    // code, which the next call overwrites.
    if (!fs::is_directory(folder, ec))
        return kZuvMissing;
    return kv::zuvreg::copyPath(folder / program, path) ? 0 : -5;
}

extern "C" short ZuvCom_GetAppPath(int index, char* path)
{
    namespace fs = std::filesystem;
    namespace reg = kv::registry;
    if (!path)
        return -1;
    path[0] = '\0';
    struct App {
        int index;
        const char* program;
    };
    // The postcard reader is the OCR program in its postcard mode.
    static constexpr App kApps[] = {
        {kZuvAppCard, "Kpcard"},       {kZuvAppOcr, "KvOcr"},     {kZuvAppDesk, "KvraMan"},
        {kZuvAppViewer, "KvView"},     {kZuvAppFtpClient, "qv_ftp"}, {kZuvAppImage, "KvImage"},
        {kZuvAppHagaki, "KvOcr"},
    };
    const App* app = nullptr;
    for (const App& a : kApps)
        if (a.index == index)
            app = &a;
    if (!app)
        return -1;
    // An entry is used as the full path, without adding a program name or testing the file. Index
    // 10 reads the value named "10"; an empty value counts as no entry and falls through to the
    // library's folder.
    if (auto named = reg::readString(reg::Hive::LocalMachine, kZuvAppPathsKey, std::to_string(index));
        named && !named->empty())
        return kv::zuvreg::copyPath(*named, path) ? 0 : -5;
    // Its address lies inside this library, which lets moduleDir find this library's folder
    // instead of the calling program's.
    static const int anchor = 0;
    return kv::zuvreg::copyPath(kv::paths::moduleDir(&anchor) / app->program, path) ? 0 : -5;
}
