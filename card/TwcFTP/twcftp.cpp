/*
 * Uploads a card work file to a configured host and edits and stores that host's settings. Callers
 * first install a settings folder and window callbacks, which live in one state object guarded by
 * a mutex. The two C entry points note the call's details for the windows, load the settings, ask
 * through a callback and then save or upload. Callbacks are copied under the lock and run outside
 * it, so a window may call back into these functions. Results are 0 for done, 1 for cancelled and
 * negative for failures.
 */
#include "card/TwcFTP/twcftp.h"

#include "output/qvoutftp/ftpupload.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/secrets/secrets.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "HOST";

struct TwcState {
    std::mutex mutex;
    fs::path folder;
    TwcFtpEditor editor;
    TwcFtpConfirm confirm;
    TwcFtpProgress progress;
    TwcFtpProgressEnd progressEnd;
    TwcFtpCallInfo call;
    std::string lastRemote;
};

TwcState& twc()
{
    static TwcState s;
    return s;
}

// Takes the lock itself, and std::mutex is not recursive. The path helpers and the load and save
// functions all come through here, so none of them may be called with the lock held.
fs::path settingsFolder()
{
    std::lock_guard lock(twc().mutex);
    return twc().folder.empty() ? kv::paths::configDir() : twc().folder;
}

fs::path iniPath() { return settingsFolder() / "twcftp.ini"; }
fs::path passwordPath() { return settingsFolder() / "twcftp.pass"; }

// The password file's text when the password is in the desktop's secret store: a password typed
// in a box never holds NUL.
constexpr std::string_view kInStore("\0secret-store", 13);
constexpr const char* kSecretService = "card-host-upload";

// A name nobody else's upload takes: time, process and a counter.
std::string uniqueRemoteName()
{
    // Two uploads by one process within the same second still differ in the counter, ending in
    // -0.csv and -1.csv. Processes running side by side differ in their process id.
    static std::atomic<unsigned> counter{0};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    return std::string("kpcard-") + stamp + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".csv";
}

} // namespace

void TwcFTP_SetSettingsFolder(const fs::path& folder)
{
    std::lock_guard lock(twc().mutex);
    twc().folder = folder;
}

void TwcFTP_SetWindows(TwcFtpEditor editor, TwcFtpConfirm confirm, TwcFtpProgress progress,
                       TwcFtpProgressEnd progressEnd)
{
    // Empty callbacks are allowed: without an editor or a needed confirmation the call counts as
    // cancelled, and without a progress callback the upload runs unreported.
    std::lock_guard lock(twc().mutex);
    twc().editor = std::move(editor);
    twc().confirm = std::move(confirm);
    twc().progress = std::move(progress);
    twc().progressEnd = std::move(progressEnd);
}

TwcFtpCallInfo TwcFTP_CallInfo()
{
    std::lock_guard lock(twc().mutex);
    return twc().call;
}

namespace {

// Records what the running call was given, for its windows.
void noteCall(int32_t owner, int32_t helpId, const char* helpFile)
{
    std::lock_guard lock(twc().mutex);
    twc().call = {owner, helpId, helpFile ? helpFile : ""};
}

// Ends the progress window on every way out of the upload.
struct ProgressEnd {
    TwcFtpProgressEnd end;
    ~ProgressEnd()
    {
        if (end)
            end();
    }
};

} // namespace

std::string TwcFTP_LastRemoteName()
{
    std::lock_guard lock(twc().mutex);
    return twc().lastRemote;
}

// Returns -10 when no URL is stored and -11 when the settings cannot be read or the URL has no
// usable scheme. The fields are filled before the scheme is checked, so after -11 they may hold
// partial data.
int32_t TwcFTP_LoadSettings(TwcFtpSettings& s)
{
    try {
        const fs::path ini = iniPath();
        auto url = kv::profile::find(ini, kSection, "URL");
        if (!url || url->empty())
            return -10;
        s.url = *url;
        s.user = kv::profile::readString(ini, kSection, "USER");
        s.folder = kv::profile::readString(ini, kSection, "FOLDER");
        s.password.clear();
        // A missing password file is no error; the password is then empty.
        if (fs::exists(passwordPath())) {
            auto pass = kv::fileops::readFile(passwordPath());
            if (!pass)
                return -11;
            s.password = *pass;
            // When the file holds only the marker, the password is looked up under the same URL
            // and user it was stored with. If that fails it is emptied, so the marker itself is
            // never taken for a password, and loading still succeeds.
            if (s.password == kInStore && kv::secrets::lookup({kSecretService, s.url, s.user}, s.password) != kv::secrets::Status::Done)
                s.password.clear();
        }
        if (kv::ftpupload::schemeOf(s.url).empty())
            return -11;
        return 0;
    } catch (const std::exception&) {
        return -11;
    }
}

bool TwcFTP_UsableUrl(const std::string& url) { return !kv::ftpupload::schemeOf(url).empty(); }

int32_t TwcFTP_SaveSettings(const TwcFtpSettings& s)
{
    try {
        const fs::path ini = iniPath();
        std::error_code ec;
        fs::create_directories(ini.parent_path(), ec);
        // Stops at the first failed write, before the password is touched.
        if (!kv::profile::writeString(ini, kSection, "URL", s.url) || !kv::profile::writeString(ini, kSection, "USER", s.user) ||
            !kv::profile::writeString(ini, kSection, "FOLDER", s.folder) || !kv::profile::flush(ini))
            return -3;
        // The password in the desktop's secret store when one takes it (the file then only says
        // so), else alone in the file, readable by its owner only. One stored password: an
        // earlier server's or user's goes.
        kv::secrets::clear({kSecretService, {}, {}});
        // An empty password skips the store and becomes an empty file, which loads as an empty
        // password again.
        const bool inStore = !s.password.empty() &&
                             kv::secrets::store({kSecretService, s.url, s.user}, s.password, s.url + " (card upload)") ==
                                 kv::secrets::Status::Done;
        if (!kv::fileops::writeFileAtomic(passwordPath(), inStore ? std::string(kInStore) : s.password,
                                          fs::perms::owner_read | fs::perms::owner_write))
            return -3;
        // A success here clears ec, so an earlier error from creating the folder does not decide
        // the result.
        fs::permissions(passwordPath(), fs::perms::owner_read | fs::perms::owner_write, ec);
        return ec ? -3 : 0;
    } catch (const std::exception&) {
        return -3;
    }
}

extern "C" int32_t TwcFTP_Env(int32_t owner, uint8_t /*kind*/, uint8_t /*flags*/, int32_t helpId,
                              const char* helpFile)
{
    try {
        noteCall(owner, helpId, helpFile);
        TwcFtpSettings s;
        const int32_t loaded = TwcFTP_LoadSettings(s);
        // Drops the partly filled fields so that the editor starts blank. After -10 the settings
        // are still untouched defaults.
        if (loaded == -11)
            s = TwcFtpSettings{};
        TwcFtpEditor editor;
        {
            std::lock_guard lock(twc().mutex);
            editor = twc().editor;
        }
        if (!editor || !editor(s))
            return 1;
        return TwcFTP_SaveSettings(s);
    } catch (const std::exception&) {
        return -2;
    }
}

extern "C" int32_t TwcFTP_Card(int32_t owner, int16_t /*kind*/, int16_t autoConnect, int32_t cardCount,
                               const char* workFile, int32_t helpId1, int32_t /*helpId2*/, const char* helpFile)
{
    try {
        noteCall(owner, helpId1, helpFile);
        if (!workFile || cardCount < 0)
            return -30;
        TwcFtpSettings s;
        if (const int32_t loaded = TwcFTP_LoadSettings(s))
            return loaded;
        TwcFtpConfirm confirm;
        TwcFtpProgress progress;
        // Stays empty until just before the upload, so returns for bad settings or a refused
        // confirmation do not call the end callback.
        ProgressEnd progressEnd;
        {
            std::lock_guard lock(twc().mutex);
            confirm = twc().confirm;
            progress = twc().progress;
        }
        // Only the value 1 skips the confirmation.
        if (autoConnect != 1 && (!confirm || !confirm(s, cardCount)))
            return 1;
        kv::ftpupload::Server server;
        server.url = s.url;
        // The folder is relative to the log-in folder: one "/" between it and the host part.
        while (!server.url.empty() && server.url.back() == '/')
            server.url.pop_back();
        std::string folder = s.folder;
        while (!folder.empty() && folder.front() == '/')
            folder.erase(0, 1);
        server.url += "/" + folder;
        server.user = s.user;
        server.password = s.password;
        const std::string remote = uniqueRemoteName();
        kv::ftpupload::Progress step;
        {
            std::lock_guard lock(twc().mutex);
            progressEnd.end = twc().progressEnd;
        }
        // The lambda refers to the local progress copy, which outlives the upload call. Its false
        // return is how the window asks to cancel.
        if (progress)
            step = [&](uint64_t done, uint64_t total, const std::string&) { return progress(done, total); };
        switch (kv::ftpupload::upload(server, {{workFile, remote}}, step)) {
        case kv::ftpupload::Result::Ok: {
            // The name is recorded only after success, so a failed run leaves the previous one in
            // place. This lock ends before progressEnd is destroyed, so the end callback runs
            // unlocked.
            std::lock_guard lock(twc().mutex);
            twc().lastRemote = remote;
            return 0;
        }
        case kv::ftpupload::Result::Cancelled:
            return 1;
        case kv::ftpupload::Result::BadSettings:
            return -11;
        default:
            return -30;
        }
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so it must be caught first or -2 would turn into
        // -30.
        return -2;
    } catch (const std::exception&) {
        return -30;
    }
}
