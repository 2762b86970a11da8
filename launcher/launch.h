#pragma once
// The launcher's program launch: application codes, their install bits and texts, the scan
// application choice, and the calls into the launch library Q7RMLNCH (loaded by file name). The
// logic runs without windows: the bar and its messages are behind LaunchHost, the library behind
// LaunchLibrary, so that tests record what the launcher asks and shows.

#include <cstdint>
#include <optional>
#include <string>

namespace klaunchz {

inline constexpr uint32_t kScanEventFlag = 0x80000000u;

// The two entries of the launch library.
struct LaunchLibrary {
    int32_t (*instCheck)(int32_t installBit) = nullptr;
    int32_t (*launch)(int32_t codeAndFlags) = nullptr;
    bool bound() const { return instCheck && launch; }
};

// Loads the library by file name and binds both entries; nullopt when the file or an entry is
// missing (the library is then unloaded again).
std::optional<LaunchLibrary> bindLaunchLibrary(const char* fileName = "Q7RMLNCH.DLL");
// Unloads what bindLaunchLibrary loaded.
void unbindLaunchLibrary();

class LaunchHost {
public:
    virtual ~LaunchHost() = default;
    // Closes the version box and the chooser and hides the bar and the application window.
    virtual void hideForLaunch() = 0;
    // A message with the caption launch_caption and the information icon.
    virtual void showInfo(const std::string& text) = 0;
};

// The install bit and the not-installed text of an application code; nullopt for other codes.
struct AppEntry {
    int32_t code;
    int32_t installBit;
    const char* notInstalled;
};
std::optional<AppEntry> appOf(int32_t code);

// The application code of a ScanAppSelect value; nullopt when it names none.
std::optional<int32_t> scanAppOf(int32_t scanAppSelect);

// The text shown for a result of the library's start call (every non-zero result has one).
std::string launchErrorText(int32_t result);

inline constexpr const char* kNoScanAppText =
    "スキャンアプリがインストールされていません。\n\nKelvara Pro Image、CARD、OCRのいずれかをインストールしてから実行してください。";

// LaunchApp: true when the application was started.
bool launchApp(const LaunchLibrary& library, LaunchHost& host, int32_t code, uint32_t flags);
// LaunchScanApp: true when ScanAppSelect named an application (whatever the launch gave).
bool launchScanApp(const LaunchLibrary& library, LaunchHost& host, int32_t scanAppSelect);

} // namespace klaunchz
