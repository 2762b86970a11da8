#pragma once
// The FTP plug-in's session, settings store and dialogs.

#include "output/qvoutftp/ftpupload.h"
#include "output/qvoutftp/qvoutftp.h"
#include "output/plugins/common/outcore.h"

#include <memory>
#include <string>
#include <vector>

class QProgressDialog;

namespace kv::qvoutftp {

struct Settings {
    std::string server, folder, user;
    std::string password; // in the scrambled form of ftpscramble.h, as the settings record carries it
    int32_t port = 0;
};

// The stored settings (empty texts when none are stored). The password file holds the password
// itself; these two turn it into and out of the scrambled form.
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

// The progress window of an upload, with its Cancel button; nothing is shown without a display.
class UploadProgress {
public:
    UploadProgress();
    ~UploadProgress();
    UploadProgress(const UploadProgress&) = delete;
    UploadProgress& operator=(const UploadProgress&) = delete;
    // false once the user pressed Cancel.
    bool update(uint64_t done, uint64_t total, const std::string& current);

private:
    std::unique_ptr<QProgressDialog> m_dialog;
};

// Dialogs: 1 OK, 0 cancelled.
int editSettings(Settings& s, HWND owner);
int askChoice(FTP_CHOICE& c, HWND owner);

} // namespace kv::qvoutftp
