#pragma once
// TwcFTP: host registration of cards. The host is the user's FTP server: TwcFTP_Card uploads the
// host work file there under a name of its own, TwcFTP_Env edits the connection settings.
//
// Settings live in the per-user settings folder: "twcftp.ini" [HOST] URL ("ftp://host[:port]" or
// "ftps://..."), USER, FOLDER (the remote folder, relative to the log-in folder); the password
// in the desktop's secret store when one answers, else alone in "twcftp.pass", mode 0600; never
// in a log or a message.
//
// Results (the card program's host-registration codes): 0 registered / settings kept; 1 cancelled
// (nothing registered); -10 no settings; -11 settings that cannot be used (a URL that is no FTP
// URL); -30 the host access failed (a refused log-in, an unreachable server, a failed
// transfer, a work file that cannot be read). Windows (the settings editor, the connection dialog
// with progress and Cancel) are the program's: it installs them; without them the dialogs answer
// Cancel, as dialogs do in a process without a display.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

struct TwcFtpSettings {
    std::string url;      // "ftp://host[:port]"
    std::string user;
    std::string folder;   // remote folder; empty: the log-in folder
    std::string password;
};

// 0 read; -10 no settings (no file, or no URL); -11 unreadable settings.
int32_t TwcFTP_LoadSettings(TwcFtpSettings& settings);
// 0 stored; -3 the files could not be written.
int32_t TwcFTP_SaveSettings(const TwcFtpSettings& settings);
// True when the URL names a server the library can use ("ftp://..." or "ftps://...").
bool TwcFTP_UsableUrl(const std::string& url);
// The settings folder (tests point it at their own).
void TwcFTP_SetSettingsFolder(const std::filesystem::path& folder);

// The editor of TwcFTP_Env: true when the user kept (possibly changed) settings.
using TwcFtpEditor = std::function<bool(TwcFtpSettings& settings)>;
// The connection dialog of TwcFTP_Card when auto-connect is off: true to go on.
using TwcFtpConfirm = std::function<bool(const TwcFtpSettings& settings, int32_t cardCount)>;
// Progress of the upload: done and total bytes; false cancels.
using TwcFtpProgress = std::function<bool(uint64_t done, uint64_t total)>;
// The upload has ended (whatever its result): a progress window goes.
using TwcFtpProgressEnd = std::function<void()>;
void TwcFTP_SetWindows(TwcFtpEditor editor, TwcFtpConfirm confirm, TwcFtpProgress progress,
                       TwcFtpProgressEnd progressEnd = {});

// What the caller passed to the running TwcFTP_Env or TwcFTP_Card, for its windows: the owner
// window's handle and the help topic and file of their Help buttons.
struct TwcFtpCallInfo {
    int32_t owner = 0;
    int32_t helpId = 0;
    std::string helpFile;
};
TwcFtpCallInfo TwcFTP_CallInfo();

// The remote name the last successful TwcFTP_Card used (tests, the log).
std::string TwcFTP_LastRemoteName();

extern "C" {
int32_t TwcFTP_Env(int32_t owner, uint8_t kind, uint8_t flags, int32_t helpId, const char* helpFile);
int32_t TwcFTP_Card(int32_t owner, int16_t kind, int16_t autoConnect, int32_t cardCount, const char* workFile,
                    int32_t helpId1, int32_t helpId2, const char* helpFile);
}
