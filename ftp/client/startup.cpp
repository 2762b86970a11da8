#include "ftp/client/startup.h"

#include "ftp/client/folderops.h"
#include "ftp/client/hostedit.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/secrets/secrets.h"
#include "platform/text/text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;
namespace pf = kv::profile;

namespace qvftp {
namespace {

void suInt(const fs::path& f, const char* s, const char* k, int& v) { v = pf::readInt(f, s, k, v); }
void suStr(const fs::path& f, const char* s, const char* k, std::string& v) { v = pf::readString(f, s, k, v); }

bool suPut(const fs::path& f, const char* s, const char* k, const std::string& v)
{
    return bool(pf::writeString(f, s, k, v));
}

bool suPut(const fs::path& f, const char* s, const char* k, int v) { return suPut(f, s, k, std::to_string(v)); }

// The scrambled password is bytes of any value; the INI is UTF-8 text, so it holds them in hex.
std::string suHex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string suUnhex(const std::string& text)
{
    std::string out;
    if (text.size() % 2)
        return {};
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = kv::text::hexDigitValue(text[i]), lo = kv::text::hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        out += char(hi * 16 + lo);
    }
    return out;
}

// The remembered host's password: in the secret store when one answers ([Usr] Pass then holds
// the store's mark), else scrambled in the file.
constexpr const char* kSettingsService = "ftp-client";

std::string suPassword(const HostSlot& hst)
{
    kv::secrets::clear({kSettingsService, {}, {}});
    if (!hst.password.empty() &&
        kv::secrets::store({kSettingsService, hst.name, hst.user}, hst.password, hst.name + " (FTP)") == kv::secrets::Status::Done)
        return std::string(kvraftp::kPasswordInStore);
    return kvraftp::scramblePassword(hst.password);
}

std::string suStoredPassword(const HostSlot& hst, const std::string& field)
{
    if (field != kvraftp::kPasswordInStore)
        return kvraftp::unscramblePassword(field);
    std::string secret;
    return kv::secrets::lookup({kSettingsService, hst.name, hst.user}, secret) == kv::secrets::Status::Done ? secret : std::string();
}

} // namespace

void ClientSettings::read(const fs::path& f)
{
    placeSaved = !pf::readString(f, "Pos", "Top", "").empty();
    suInt(f, "Pos", "Top", top);
    suInt(f, "Pos", "Left", left);
    suInt(f, "Pos", "Width", width);
    suInt(f, "Pos", "Height", height);
    suInt(f, "Pos", "Split", split);
    suInt(f, "Pos", "VSplit", vsplit);
    suInt(f, "Pos", "View", view);
    suInt(f, "Pos", "Name", nameWidth);
    suInt(f, "Pos", "Size", sizeWidth);
    suInt(f, "Pos", "Type", typeWidth);
    suInt(f, "Pos", "Date", dateWidth);
    suInt(f, "Mode", "Tavrin", tavrin);
    suInt(f, "Mode", "Auto", autoConnect);
    suInt(f, "Mode", "Trans", trans);
    suInt(f, "Mode", "TimeDiff", timeDiff);
    suInt(f, "Mode", "LogDsp", logDsp);
    suStr(f, "Option", "Email", email);
    suInt(f, "Option", "Position", position);
    suInt(f, "Option", "MsgDLoad", msgDLoad);
    suInt(f, "Option", "MsgULoad", msgULoad);
    suInt(f, "Option", "TimeOut", timeOut);
    suInt(f, "Option", "Timer", timer);
    suStr(f, "Option", "AsciiSend", asciiSend);
    suInt(f, "Option", "MemDialog", memDialog);
    suInt(f, "Option", "ActiveUpload", activeUpload);
    hst.user = "ismaster";
    suStr(f, "Usr", "Name", hst.user);
    std::string pass;
    suStr(f, "Usr", "Pass", pass);
    suStr(f, "Hst", "HoName", hst.name);
    suStr(f, "Hst", "IPAd", hst.address);
    suStr(f, "Hst", "Port", hst.port);
    suStr(f, "Hst", "Path", hst.folder);
    suStr(f, "Hst", "DLoad", hst.download);
    suStr(f, "Hst", "HTTPD", hst.httpd);
    suInt(f, "Hst", "Num", hst.number);
    hst.password = suStoredPassword(hst, suUnhex(pass));
    hst.timeIndex = timeDiff;
    suStr(f, "Image", "iTitle", image.name);
    suStr(f, "Image", "iPath", image.folder);
    suInt(f, "Image", "iNum", image.number);
    suStr(f, "Mail", "mTitle", mail.name);
    suStr(f, "Mail", "mPath", mail.folder);
    suInt(f, "Mail", "mNum", mail.number);
}

bool ClientSettings::write(const fs::path& f) const
{
    // The file holds a password: it is made private before anything is written to it.
    if (!fs::exists(f)) {
        const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    ::chmod(f.c_str(), 0600);
    pf::WriteScope scope(f);
    bool ok = true;
    if (position == 1) {
        ok &= suPut(f, "Pos", "Top", top);
        ok &= suPut(f, "Pos", "Left", left);
        ok &= suPut(f, "Pos", "Width", width);
        ok &= suPut(f, "Pos", "Height", height);
        ok &= suPut(f, "Pos", "Split", split);
        ok &= suPut(f, "Pos", "VSplit", vsplit);
        ok &= suPut(f, "Pos", "Name", nameWidth);
        ok &= suPut(f, "Pos", "Size", sizeWidth);
        ok &= suPut(f, "Pos", "Type", typeWidth);
        ok &= suPut(f, "Pos", "Date", dateWidth);
    }
    ok &= suPut(f, "Pos", "View", view);
    ok &= suPut(f, "Mode", "Tavrin", tavrin);
    ok &= suPut(f, "Mode", "Auto", autoConnect);
    ok &= suPut(f, "Mode", "Trans", trans);
    ok &= suPut(f, "Mode", "TimeDiff", hst.timeIndex);
    ok &= suPut(f, "Mode", "LogDsp", logDsp);
    ok &= suPut(f, "Option", "Email", email);
    ok &= suPut(f, "Option", "Position", position);
    ok &= suPut(f, "Option", "MsgDLoad", msgDLoad);
    ok &= suPut(f, "Option", "MsgULoad", msgULoad);
    ok &= suPut(f, "Option", "TimeOut", timeOut);
    ok &= suPut(f, "Option", "Timer", timer);
    ok &= suPut(f, "Option", "AsciiSend", asciiSend);
    ok &= suPut(f, "Option", "MemDialog", memDialog);
    ok &= suPut(f, "Option", "ActiveUpload", activeUpload);
    ok &= suPut(f, "Usr", "Name", hst.user);
    ok &= suPut(f, "Usr", "Pass", suHex(suPassword(hst)));
    ok &= suPut(f, "Hst", "HoName", hst.name);
    ok &= suPut(f, "Hst", "IPAd", hst.address);
    ok &= suPut(f, "Hst", "Port", hst.port);
    ok &= suPut(f, "Hst", "Path", hst.folder);
    ok &= suPut(f, "Hst", "DLoad", hst.download);
    ok &= suPut(f, "Hst", "HTTPD", hst.httpd);
    ok &= suPut(f, "Hst", "Num", hst.number);
    ok &= suPut(f, "Image", "iTitle", image.name);
    ok &= suPut(f, "Image", "iPath", image.folder);
    ok &= suPut(f, "Image", "iNum", image.number);
    ok &= suPut(f, "Mail", "mTitle", mail.name);
    ok &= suPut(f, "Mail", "mPath", mail.folder);
    ok &= suPut(f, "Mail", "mNum", mail.number);
    ok &= bool(scope.close());
    ::chmod(f.c_str(), 0600);
    return ok;
}

namespace {
constexpr const char* kEnvKey = "Software\\Ostrel\\TavrinFTP\\env";
} // namespace

void Environment::read()
{
    std::error_code ec;
    const std::string current = fs::current_path(ec).string();
    auto get = [&](const char* name) {
        auto v = kv::registry::readString(kv::registry::Hive::CurrentUser, kEnvKey, name);
        return v ? *v : current;
    };
    downPath = get("DownPath");
    upPath = get("UpPath");
    auto chosen = [](const char* name) {
        return kv::registry::readDword(kv::registry::Hive::CurrentUser, kEnvKey, name).value_or(0) == 1;
    };
    downChosen = chosen("DownPathChosen");
    upChosen = chosen("UpPathChosen");
}

void Environment::write() const
{
    (void)kv::registry::createKey(kv::registry::Hive::CurrentUser, kEnvKey);
    (void)kv::registry::writeString(kv::registry::Hive::CurrentUser, kEnvKey, "DownPath", downPath);
    (void)kv::registry::writeString(kv::registry::Hive::CurrentUser, kEnvKey, "UpPath", upPath);
    (void)kv::registry::writeDword(kv::registry::Hive::CurrentUser, kEnvKey, "DownPathChosen", downChosen ? 1 : 0);
    (void)kv::registry::writeDword(kv::registry::Hive::CurrentUser, kEnvKey, "UpPathChosen", upChosen ? 1 : 0);
}

WorkFolder::~WorkFolder()
{
    if (m_lock >= 0)
        ::close(m_lock);
}

bool WorkFolder::create(const fs::path& temp, bool cleanUp)
{
    std::error_code ec;
    if (temp.empty())
        return false;
    if (cleanUp) {
        // Only folders of this user's private temp folder, and only those no live instance
        // holds (their lock file is free).
        for (const auto& e : fs::directory_iterator(temp, ec)) {
            const std::string name = e.path().filename().string();
            if (name.find("~Qv_Ftp") == std::string::npos || !e.is_directory(ec) || e.is_symlink(ec))
                continue;
            const int fd = ::open((e.path() / ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            bool free = true;
            if (fd >= 0) {
                free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                ::close(fd);
            }
            if (free)
                DeleteLocalFold(e.path());
        }
    }
    for (int n = 1; n < 100000; ++n) {
        const fs::path p = temp / ("~Qv_Ftp" + std::to_string(n));
        if (::mkdir(p.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        m_lock = ::open((p / ".lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
            DeleteLocalFold(p);
            return false;
        }
        m_path = p;
        return true;
    }
    return false;
}

void WorkFolder::remove()
{
    if (!m_path.empty())
        DeleteLocalFold(m_path);
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
    m_path.clear();
}

int runHeadless(const std::vector<std::string>& args, const fs::path& home, const fs::path& programFile,
                const BatchSettings& base, const MainWindowRun& mainWindow, bool secondInstance)
{
    BatchOutcome outcome;
    StartArguments a = parseStartArguments(args, home);
    if (!a.code.empty())
        outcome.record(a.code);
    WorkFolder work;
    work.create(base.workFolder.empty() ? fs::temp_directory_path() : base.workFolder, !secondInstance);
    ClientSettings settings;
    settings.read(home / (programFile.stem().string() + ".INI"));
    Environment environment;
    environment.read();
    // The window starts its dialogs only in folders the person chose there.
    settings.downPath = environment.downChosen ? environment.downPath : std::string();
    settings.upPath = environment.upChosen ? environment.upPath : std::string();
    const bool interactiveFamily = a.state == kInteractive || a.state == kRegisterFile || a.state == kRegisterTypes ||
                                   a.state == kRegisterTypesCodes || a.state == kRegisterMail || a.state == kLocalPaths;
    if (interactiveFamily) {
        const auto hosts = readHostLines(home / "TavrinHost.csv");
        fillSlot(settings.hst, hosts, true);
        fillSlot(settings.image, hosts, false);
        fillSlot(settings.mail, hosts, false);
    }

    if (mainWindow && a.state == kInteractive && !outcome.error) {
        // An interactive start begins outside Tavrin mode whatever the file holds.
        settings.tavrin = 0;
        mainWindow(settings, work.path(), a, outcome);
    } else if (mainWindow && !outcome.error &&
               (a.state == kLocalPaths || a.state == kRegisterFile || a.state == kRegisterTypes || a.state == kRegisterTypesCodes ||
                a.state == kRegisterMail)) {
        mainWindow(settings, work.path(), a, outcome);
    }

    fs::path lastLocal;
    if (!outcome.error && (a.state == kCommandFile || a.state == kCommandFileIndex)) {
        BatchSettings s = base;
        s.home = home;
        s.workFolder = work.path();
        s.asciiPatterns = settings.asciiSend;
        s.activeUpload = settings.activeUpload != 0;
        lastLocal = runCommandFile(a, s, outcome);
    }

    // The registration pages belong to the main window: a start that needs one and ends here has
    // not registered anything.
    if ((a.state == kRegisterFile || a.state == kRegisterTypes || a.state == kRegisterTypesCodes ||
         a.state == kRegisterMail) && !outcome.completed) {
        outcome.error = true;
        if (outcome.code == "000")
            outcome.code = "210";
    }
    if (interactiveFamily) {
        // A folder chosen in a dialog replaces the value; none leaves it as read (the folder the
        // program was started from, when nothing was stored).
        if (!settings.downPath.empty()) {
            environment.downPath = settings.downPath;
            environment.downChosen = true;
        }
        if (!settings.upPath.empty()) {
            environment.upPath = settings.upPath;
            environment.upChosen = true;
        }
        environment.write();
        settings.write(home / (programFile.stem().string() + ".INI"));
    }
    if (a.state != kCommandFile && a.state != kCommandFileIndex)
        writeErrorLog(home / "Qv_FtpErr.log", outcome.errorName, outcome.errorCode, outcome.ftpError);
    if (a.state != kInteractive && a.state != kLocalPaths) {
        const fs::path folder = resultFolder(a, home, lastLocal);
        writeResultFile(folder / (programFile.stem().string() + ".log"), outcome);
    }
    if (a.state == kInteractive || a.state == kRegisterFile || a.state == kRegisterTypes ||
        a.state == kRegisterTypesCodes || a.state == kRegisterMail || a.state == kLocalPaths)
        work.remove();
    return outcome.error ? 1 : 0;
}

} // namespace qvftp
