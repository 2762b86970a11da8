#pragma once
// The launcher's texts and settings: klaunchz.ini's [env] texts, and the per-user values read and
// written through the settings library Z7ADERUR (component 7, HKEY_CURRENT_USER), with a missing
// value stored with its default; and where the bar goes on the screen.

#include "companions/Z7ADERUR/z7aderur.h"

#include <cstdint>
#include <optional>
#include <string>

namespace klaunchz {

// [env] of klaunchz.ini (in the per-user config folder).
struct LaunchIni {
    std::string launchCaption = "Kelvara ランチ";
    std::string envCaption = "Kelvara ランチ環境設定";
    std::string title = "Kelvara ランチ";
    std::string vl = "Version 5.0 L10";
    std::string limited; // read by the bar (its key is not in the settings table): empty by default
};
LaunchIni readLaunchIni(const std::string& iniPath);

struct Settings {
    uint32_t IniTrue = 0;
    uint32_t TimeInterval = 1000;
    std::string USER;
    std::string USERCMD;
    std::string S_WAV;
    int32_t ScanAppSelect = 0; // 0, read or defaulted, becomes -1
    int32_t FormTop = 0;
    int32_t FormLeft = 0;
    uint32_t DrvcheckOn = 1;
    uint32_t CheckStop = 1;
};

// The settings library's three entries, bound by name.
struct SettingsLibrary {
    ZuvGetRegKeyProc getRegKey = nullptr;
    ZuvGetRegDataProc getRegData = nullptr;
    ZuvSetRegDataProc setRegData = nullptr;
    bool bound() const { return getRegKey && getRegData && setRegData; }
};
// Loads the library by file name and binds the entries; nullopt (library unloaded) when any is
// missing.
std::optional<SettingsLibrary> bindSettingsLibrary(const char* fileName = "z7aderur.dll");
void unbindSettingsLibrary();

// The launcher's key text (component 7, current user).
std::string settingsKey(const SettingsLibrary& lib);
// ReadSettings: every value in table order; a missing one (-3) is stored with its default, another
// failure keeps what `settings` held.
void readSettings(const SettingsLibrary& lib, const std::string& key, Settings& settings);
// What the environment tool stores: every value of the table (ScanAppSelect -1 as 0) and IniTrue.
void writeSettings(const SettingsLibrary& lib, const std::string& key, const Settings& settings);
// The bar's position written back at the end.
void writePosition(const SettingsLibrary& lib, const std::string& key, int32_t top, int32_t left);

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct Position {
    int top = 0, left = 0;
};
// The bar's place from the saved FormTop/FormLeft: first inside the screen (a negative or
// overhanging value becomes 0), then inside the work area (pulled to its top/left, pushed back
// from its bottom/right).
Position placeBar(int32_t formTop, int32_t formLeft, int barWidth, int barHeight, int screenWidth, int screenHeight,
                  const Rect& workArea);

} // namespace klaunchz
