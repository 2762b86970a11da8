#pragma once
// The FTP plug-in's session, settings store and dialogs.

#include "companions/qvoutftp/ftpupload.h"
#include "companions/qvoutftp/qvoutftp.h"
#include "output/plugins/common/outcore.h"

#include <string>
#include <vector>

namespace kv::qvoutftp {

struct Settings {
    std::string server, folder, user, password;
    int32_t port = 0;
};

// The stored settings (empty texts when none are stored).
Settings loadSettings();
bool saveSettings(const Settings& s);
// The password file (mode 0600).
std::string passwordFile();

// The upload URL of the settings: scheme, host, port and folder; empty without a server.
std::string urlOf(const Settings& s);

struct FtpSession : kv::outplug::SessionBase {
    Settings settings;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    FTP_CHOICE choice{};
    FTP_MODE mode{};
};

// Dialogs: 1 OK, 0 cancelled.
int editSettings(Settings& s, HWND owner);
int askChoice(FTP_CHOICE& c, HWND owner);

} // namespace kv::qvoutftp
