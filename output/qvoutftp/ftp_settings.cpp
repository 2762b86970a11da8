// The FTP plug-in's stored settings: the store for what may be seen; the password in the desktop's
// secret store when one answers, else in a 0600 file.
#include "output/qvoutftp/ftp_p.h"
#include "output/qvoutftp/ftpscramble.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/secrets/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace kv::qvoutftp {

namespace {

namespace reg = kv::registry;
namespace fs = std::filesystem;

std::string settingsKey()
{
    return std::string(kZuvSuiteKey) + "\\output\\qvoutftp";
}

// The password file's text when the password is in the secret store: a password (a C string)
// never begins with NUL.
constexpr std::string_view kInStore("\0secret-store", 13);
constexpr const char* kService = "ftp-publishing";

} // namespace

std::string passwordFile()
{
    return (kv::paths::configDir() / "qvoutftp.password").string();
}

Settings loadSettings()
{
    Settings s;
    const std::string key = settingsKey();
    s.server = reg::readString(reg::Hive::CurrentUser, key, "Server").value_or("");
    s.folder = reg::readString(reg::Hive::CurrentUser, key, "Folder").value_or("");
    s.user = reg::readString(reg::Hive::CurrentUser, key, "User").value_or("");
    s.port = static_cast<int32_t>(reg::readDword(reg::Hive::CurrentUser, key, "Port").value_or(0));
    std::ifstream in(passwordFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string clear = text.str();
    if (clear == kInStore && kv::secrets::lookup({kService, s.server, s.user}, clear) != kv::secrets::Status::Done)
        clear.clear();
    s.password = kv::ftpscramble::Scrambled(clear);
    std::fill(clear.begin(), clear.end(), '\0');
    return s;
}

bool saveSettings(const Settings& s)
{
    const std::string key = settingsKey();
    if (!reg::writeString(reg::Hive::CurrentUser, key, "Server", s.server) ||
        !reg::writeString(reg::Hive::CurrentUser, key, "Folder", s.folder) ||
        !reg::writeString(reg::Hive::CurrentUser, key, "User", s.user) ||
        !reg::writeDword(reg::Hive::CurrentUser, key, "Port", static_cast<uint32_t>(s.port)))
        return false;
    // The password goes into a new file of mode 0600 beside the old one, which it replaces
    // whole: no moment where another user could read it, and no half-written password.
    const fs::path target = passwordFile();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    auto temp = kv::fileops::createTempFile(".qvoutftp", ".tmp", target.parent_path());
    if (!temp)
        return false;
    const int fd = ::open(temp->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    std::string password = kv::ftpscramble::Scrambled(s.password);
    // One stored password for the plug-in: an earlier server's or user's goes.
    kv::secrets::clear({kService, {}, {}});
    if (!password.empty() &&
        kv::secrets::store({kService, s.server, s.user}, password, s.server + " (FTP publishing)") == kv::secrets::Status::Done) {
        std::fill(password.begin(), password.end(), '\0');
        password.assign(kInStore);
    }
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
              ::write(fd, password.data(), password.size()) == static_cast<ssize_t>(password.size()) &&
              ::fsync(fd) == 0;
    std::fill(password.begin(), password.end(), '\0');
    if (fd >= 0)
        ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp->c_str(), target.c_str()) == 0;
    if (!ok)
        fs::remove(*temp, ec);
    return ok;
}

std::string urlOf(const Settings& s)
{
    if (s.server.empty())
        return {};
    std::string scheme = "ftp", host = s.server;
    if (const std::string sch = kv::ftpupload::schemeOf(s.server); !sch.empty()) {
        scheme = sch;
        host = s.server.substr(sch.size() + 3);
    }
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    std::string url = scheme + "://" + host;
    if (s.port > 0 && host.find(':') == std::string::npos)
        url += ":" + std::to_string(s.port);
    std::string folder = s.folder;
    while (!folder.empty() && folder.front() == '/')
        folder.erase(0, 1);
    return url + "/" + folder;
}

} // namespace kv::qvoutftp
