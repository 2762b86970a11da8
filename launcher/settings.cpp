/*
 * Loads the launcher's texts from an ini file and moves its per-user values between a Settings
 * struct and a dynamically loaded library. bindSettingsLibrary has to succeed first; settingsKey
 * then supplies the key text that the read and write functions take. One module handle is kept for
 * the whole process, so a SettingsLibrary must not be used after the next bind or unbind. placeBar
 * is plain arithmetic and needs no library.
 */
#include "launcher/settings.h"

#include "platform/com/module.h"
#include "platform/profile/profile.h"

#include <cstring>
#include <vector>

namespace klaunchz {

namespace {

HMODULE& settingsModule()
{
    static HMODULE module = 0;
    return module;
}

constexpr short kMissing = -3;

// One DWORD value: read, or stored with its default when missing.
template <class T>
void dwordValue(const SettingsLibrary& lib, const std::string& key, const char* name, T& value, T fallback)
{
    uint32_t v = 0;
    ZUV_REGINF rec{name, REG_DWORD, &v, 4};
    const short r = lib.getRegData(&rec, key.c_str(), HKEY_CURRENT_USER);
    if (r == kMissing) {
        value = fallback;
        uint32_t d = uint32_t(fallback);
        ZUV_REGINF w{name, REG_DWORD, &d, 4};
        lib.setRegData(&w, key.c_str(), HKEY_CURRENT_USER);
    } else if (r >= 0) {
        // Signed settings travel as their 32-bit pattern: -5 is stored as 4294967291 and converts
        // back to -5 here.
        value = T(v);
    }
}

void textValue(const SettingsLibrary& lib, const std::string& key, const char* name, std::string& value)
{
    char buffer[260] = {};
    ZUV_REGINF rec{name, REG_SZ, buffer, int32_t(sizeof buffer)};
    const short r = lib.getRegData(&rec, key.c_str(), HKEY_CURRENT_USER);
    if (r == kMissing) {
        value.clear();
        char empty[1] = {};
        ZUV_REGINF w{name, REG_SZ, empty, 4};
        lib.setRegData(&w, key.c_str(), HKEY_CURRENT_USER);
    } else if (r >= 0) {
        // strnlen bounds the text even when all 260 bytes are filled and no terminator is present.
        value.assign(buffer, strnlen(buffer, sizeof buffer));
    }
}

} // namespace

LaunchIni readLaunchIni(const std::string& iniPath)
{
    LaunchIni ini;
    auto read = [&](const char* key, std::string& value) {
        // The member's initial text from LaunchIni is handed over as the fallback.
        value = kv::profile::readString(iniPath, "env", key, value);
    };
    read("launch_caption", ini.launchCaption);
    read("env_caption", ini.envCaption);
    read("title", ini.title);
    read("vl", ini.vl);
    read("limited", ini.limited);
    return ini;
}

std::optional<SettingsLibrary> bindSettingsLibrary(const char* fileName)
{
    // The previous module is released first, so a failed bind leaves nothing bound rather than the
    // old library.
    unbindSettingsLibrary();
    const HMODULE module = LoadLibraryA(fileName);
    if (!module)
        return std::nullopt;
    SettingsLibrary lib;
    lib.getRegKey = reinterpret_cast<ZuvGetRegKeyProc>(GetProcAddress(module, "zuv_GetRegKey"));
    lib.getRegData = reinterpret_cast<ZuvGetRegDataProc>(GetProcAddress(module, "zuv_GetRegData"));
    lib.setRegData = reinterpret_cast<ZuvSetRegDataProc>(GetProcAddress(module, "zuv_SetRegData"));
    // The handle is recorded only once all three entries are found, so this path has to free the
    // module itself.
    if (!lib.bound()) {
        FreeLibrary(module);
        return std::nullopt;
    }
    settingsModule() = module;
    return lib;
}

void unbindSettingsLibrary()
{
    if (settingsModule())
        FreeLibrary(settingsModule());
    // Clearing the handle makes a repeated unbind harmless; otherwise the next call would free the
    // same module again.
    settingsModule() = 0;
}

std::string settingsKey(const SettingsLibrary& lib)
{
    char key[260] = {};
    lib.getRegKey(kZuvLauncher, HKEY_CURRENT_USER, key);
    return std::string(key, strnlen(key, sizeof key));
}

void readSettings(const SettingsLibrary& lib, const std::string& key, Settings& s)
{
    dwordValue(lib, key, "IniTrue", s.IniTrue, 0u);
    dwordValue(lib, key, "TimeInterval", s.TimeInterval, 1000u);
    textValue(lib, key, "USER", s.USER);
    textValue(lib, key, "USERCMD", s.USERCMD);
    textValue(lib, key, "S_WAV", s.S_WAV);
    dwordValue(lib, key, "ScanAppSelect", s.ScanAppSelect, 0);
    // This runs after the default is stored, so the library holds 0 while memory holds -1.
    // writeSettings maps negative values back to 0.
    if (s.ScanAppSelect == 0)
        s.ScanAppSelect = -1;
    dwordValue(lib, key, "FormTop", s.FormTop, 0);
    dwordValue(lib, key, "FormLeft", s.FormLeft, 0);
    dwordValue(lib, key, "DrvcheckOn", s.DrvcheckOn, 1u);
    dwordValue(lib, key, "CheckStop", s.CheckStop, 1u);
}

void writeSettings(const SettingsLibrary& lib, const std::string& key, const Settings& s)
{
    auto dword = [&](const char* name, uint32_t value) {
        ZUV_REGINF rec{name, REG_DWORD, &value, 4};
        lib.setRegData(&rec, key.c_str(), HKEY_CURRENT_USER);
    };
    auto text = [&](const char* name, const std::string& value) {
        // The record takes a writable pointer, hence the copy. The added terminator also keeps the
        // buffer non-empty for an empty text.
        std::vector<char> buffer(value.begin(), value.end());
        buffer.push_back('\0');
        ZUV_REGINF rec{name, REG_SZ, buffer.data(), 4};
        lib.setRegData(&rec, key.c_str(), HKEY_CURRENT_USER);
    };
    dword("TimeInterval", s.TimeInterval);
    text("USER", s.USER);
    text("USERCMD", s.USERCMD);
    text("S_WAV", s.S_WAV);
    dword("ScanAppSelect", uint32_t(s.ScanAppSelect < 0 ? 0 : s.ScanAppSelect));
    dword("FormTop", uint32_t(s.FormTop));
    dword("FormLeft", uint32_t(s.FormLeft));
    dword("DrvcheckOn", s.DrvcheckOn);
    dword("CheckStop", s.CheckStop);
    dword("IniTrue", s.IniTrue);
}

void writePosition(const SettingsLibrary& lib, const std::string& key, int32_t top, int32_t left)
{
    uint32_t t = uint32_t(top), l = uint32_t(left);
    ZUV_REGINF a{"FormTop", REG_DWORD, &t, 4};
    ZUV_REGINF b{"FormLeft", REG_DWORD, &l, 4};
    lib.setRegData(&a, key.c_str(), HKEY_CURRENT_USER);
    lib.setRegData(&b, key.c_str(), HKEY_CURRENT_USER);
}

// Each axis is handled separately. With a 140-wide bar, a 1024-wide screen and a work area ending
// at 964, left 850 passes the screen test (990) but overhangs the work area and becomes 824; left
// 900 overhangs the screen (1040) and becomes 0.
Position placeBar(int32_t formTop, int32_t formLeft, int barWidth, int barHeight, int screenWidth, int screenHeight,
                  const Rect& work)
{
    Position p{formTop, formLeft};
    if (screenHeight < p.top + barHeight || p.top < 0)
        p.top = 0;
    if (screenWidth < p.left + barWidth || p.left < 0)
        p.left = 0;
    if (p.top < work.top)
        p.top = work.top;
    if (p.left < work.left)
        p.left = work.left;
    // The bottom and right limits are applied last, so they win when the bar is larger than the
    // work area, and the result may lie before its top or left.
    if (p.top + barHeight > work.bottom)
        p.top = work.bottom - barHeight;
    if (p.left + barWidth > work.right)
        p.left = work.right - barWidth;
    return p;
}

} // namespace klaunchz
