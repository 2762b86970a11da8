#pragma once
// The viewer frame's user settings: the environment values, the launch records of the scanner
// button and the output formats, with their registry places per host mode, their defaults and
// valid ranges, loading when the frame makes its client area and saving when it is destroyed.
//
// Places (all under HKEY_CURRENT_USER):
//   plug-in modes         one environment key per mode; the current launch record under
//                         "Software\Ostrel\Kelvara Pro\V5.0L10\Image"; output formats not stored
//   HOST_IMAGE_PROGRAM    K\env, K\launch\launch1..10, K\param\ftp|local|mail, with K the key the
//                         settings library names for the viewer (component 12), read and written
//                         through that library's value calls
// Numbers are REG_DWORD, texts REG_SZ stored without their terminator. A text longer than its field
// is refused on loading and takes the default, in every mode.
//
// Loading: a missing value takes its default; a stored value outside its range takes the value the
// range rule gives. In the plug-in modes a read error other than "not found" stops the loading at
// that value (Show and mixWidth take their defaults on any error). In HOST_IMAGE_PROGRAM every
// failure takes the default and the loading runs to the end. Saving stops at the first value that
// cannot be written; the values behind it keep their stored contents.
//
// The FTP password (LAUNCH_SETTING::FtpPasswrd) is never written among the shared settings: it is
// kept, in the form the record holds, in a file of mode 0600 in a 0700 folder of the per-user
// configuration, one per key, and it is never logged.

#include "viewcomp/frame/ostcimgi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostcimgi {

#pragma pack(push, 4)

// The environment values the frame hands to the page list and the settings sheet together.
struct SCAN_OPTIONS {
    int32_t Close, Twain, ScanDsp, Mode, Keyword, CompTIFF, CompJPEG, CompBW, CompGray, CompColor, White, Keta,
        FtpExtS, FtpExtM, WriteExtS, WriteExtM, ReadExt, FolderExt;
    char WriteFile[260];
    char ReadFile[260];
    char FolderPath[260];
    char TmpPath[260];
};

// The environment record from Show on.
struct VIEWER_ENV {
    int32_t Show, mixWidth, ToolBar, Top, Left, Width, Length, WinState2;
    SCAN_OPTIONS options;
};

#pragma pack(pop)

static_assert(offsetof(SCAN_OPTIONS, ScanDsp) == 8 && offsetof(SCAN_OPTIONS, CompBW) == 28);
static_assert(offsetof(SCAN_OPTIONS, WriteFile) == 72 && sizeof(SCAN_OPTIONS) == 72 + 4 * 260);
static_assert(offsetof(VIEWER_ENV, options) == 32);

// Everything the frame keeps. A value-initialised object holds the frame's initial zeros.
struct ViewerSettings {
    VIEWER_ENV env{};
    int32_t Zoom = 0, Fit = 0, AutoZoom = 0, SlideLoop = 0, SlideTime = 0;
    int32_t StopPoint = 0; // HOST_IMAGE_PROGRAM's "\env" StopPoint
    char MruFile[4][260]{};
    char TempFileName[260]{};
    LAUNCH_SETTING launch{};      // the current launch record
    LAUNCH_SETTING entries[10]{}; // HOST_IMAGE_PROGRAM's launch entries 1..10
    OUTPUT_FORMAT ftp{}, local{}, mail{};
    int32_t numinfo[3]{}; // launch entry numbers: ftp, local, mail
};

// The registry keys of a host mode; `viewerKey` is K for HOST_IMAGE_PROGRAM.
struct SettingsKeys {
    std::string env;
    std::string launch;      // plug-in modes: the current record's key
    std::string entries[10]; // HOST_IMAGE_PROGRAM only
    std::string params[3];   // ftp, local, mail; HOST_IMAGE_PROGRAM only
};
std::optional<SettingsKeys> settingsKeys(int32_t hostMode, std::string_view viewerKey);

// Where the values are read and written. readText refuses a text that does not fit `field` bytes
// with its terminator (Missing).
class SettingsStore {
public:
    enum class Read { Ok, Missing, Error };
    virtual ~SettingsStore() = default;
    virtual Read readDword(const std::string& key, const char* name, uint32_t& out) = 0;
    virtual Read readText(const std::string& key, const char* name, size_t field, std::string& out) = 0;
    virtual bool writeDword(const std::string& key, const char* name, uint32_t value) = 0;
    virtual bool writeText(const std::string& key, const char* name, std::string_view text) = 0;
    virtual Read readSecret(const std::string& key, const char* name, size_t field, std::string& out);
    virtual bool writeSecret(const std::string& key, const char* name, std::string_view text);
};

// The registry, read directly (plug-in modes) or through the settings library (HOST_IMAGE_PROGRAM).
SettingsStore& registryStore();
SettingsStore& settingsLibraryStore();
// K: the viewer's key as the settings library names it; empty when it cannot.
std::string viewerKey();

// The file that keeps one key's FTP password.
std::string secretFilePath(const std::string& key, const char* name);

// Loads into `s` (which keeps what a stopped load did not reach). HOST_IMAGE_PROGRAM also builds the
// current launch record from the chosen entries. False for an unknown host mode or a stopped load.
bool loadSettings(ViewerSettings& s, int32_t hostMode, SettingsStore& store, std::string_view viewerKey);
// ReadFile becomes the folder of `currentFile` when one is given. False when a value could not be
// written (the saving stopped there) or the host mode is unknown.
bool saveSettings(ViewerSettings& s, int32_t hostMode, SettingsStore& store, std::string_view viewerKey,
                  const char* currentFile);

// The launch entry chosen by a launch entry number: 0 and 1 choose entry 1, above 10 none.
LAUNCH_SETTING* launchEntry(ViewerSettings& s, int32_t number);

} // namespace ostcimgi
