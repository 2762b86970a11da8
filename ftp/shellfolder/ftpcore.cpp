/*
 * Carries out FTP work over WinInet: opening sessions and connections, listing and changing server
 * folders, moving files and whole folders both ways, and keeping the local work folder tidy. A
 * connection is built from a stored host entry, and its handle is then passed to the free
 * functions. Most folder work goes through one listing routine, which also changes the server's
 * current folder, so later steps use full paths or set that folder again. Names stay in the
 * server's bytes for FTP calls and are converted only for messages and local paths. Failures come
 * back as return codes, some with a message box.
 */
#include "ftp/shellfolder/ftpcore.h"

#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/tlsprompt.h"
#include "platform/com/winerror.h"
#include "platform/fileops/fileops.h"
#include "platform/ftp/listing.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <filesystem>
#include <strings.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// When the conversion fails the bytes are passed on unchanged, so a message still shows some form
// of the name.
std::string utf8OfAnsi(std::string_view cp932)
{
    return kv::text::fromCp932(cp932).value_or(std::string(cp932));
}

// These two entries stand for the folder itself and its parent. A recursive delete that entered
// them would leave the tree it was given.
bool isDots(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Gives the parent without its trailing slash, except for the root: "/docs/a.htm" gives "/docs",
// "/a.htm" gives "/", and a bare "a.htm" gives an empty string.
std::string folderOf(std::string_view path)
{
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string();
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}


// The text after the last "." of the last path part, or npos.
std::size_t extensionDot(std::string_view path)
{
    // A dot before the last slash belongs to a folder name. In "v1.2/readme" the dot is at 2 and
    // the slash at 4, so the path has no extension.
    auto dot = path.rfind('.');
    auto slash = path.find_last_of('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string_view::npos;
    return dot;
}

// Replaces the extension, or appends one when there is none, because substr with npos keeps the
// whole path: "/docs/a.htm" with "files" gives "/docs/a.files", and "/docs/a" gives the same.
std::string withExtension(std::string_view path, std::string_view ext)
{
    auto dot = extensionDot(path);
    return std::string(path.substr(0, dot)) + "." + std::string(ext);
}

// A listed name made into a local path part: the name as its UTF-8 display form, refused when
// it could leave the folder.
bool localName(const char* rawName, std::string& out)
{
    // On refusal out keeps its earlier value, so callers must test the result before using it.
    std::string shown = kv::ftp::decodeName(rawName, kv::ftp::ListingStyle::Unix);
    if (kv::ftp::isUnsafeName(shown))
        return false;
    out = shown;
    return true;
}

} // namespace

namespace kvraftp {

bool sameNoCase(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

// Adds a slash only where one is missing: "/docs" and "/docs/" both give "/docs/a.htm". An empty
// folder counts as the root and gives "/a.htm".
std::string joinPath(const std::string& folder, std::string_view name)
{
    return (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + std::string(name);
}

void errorBox(const std::string& text)
{
    kv::ui::messageBox(text, kFtpCaption, MB_OK | MB_ICONERROR);
}

bool askYes(const std::string& text)
{
    return kv::ui::messageBox(text, kFtpCaption, MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

namespace {
// Each thread keeps the text of its own last attempt, so connections opened on different threads
// do not overwrite each other's reason.
thread_local std::string t_connectFailure;

// Why a host could not be reached, as the person is told it.
std::string connectFailureText(DWORD error, const FtpHostEntry& host)
{
    // An empty port field is shown as 21, the same default that ConnectFtpHost dials.
    const std::string server = std::string(host.address) + ":" + (host.port[0] ? host.port : "21");
    switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return "サーバ名 " + std::string(host.address) + " が見つかりませんでした。";
    case ERROR_INTERNET_CANNOT_CONNECT: return "サーバ " + server + " に接続できませんでした。";
    case ERROR_INTERNET_TIMEOUT: return "サーバ " + server + " が時間内に応答しませんでした。";
    case ERROR_INTERNET_LOGIN_FAILURE: return "サーバ " + server + " がログインを拒否しました。";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_SEC_CERT_ERRORS: return "サーバ " + server + " との暗号化（TLS）接続を確立できませんでした。";
    default: return "サーバ " + server + " に接続できませんでした。";
    }
}
} // namespace

// The reference points at the thread's own string, which the next open on that thread clears. Copy
// the text if it must outlive that. It stays empty after a success, and also when the session
// itself could not be created.
const std::string& lastConnectFailure() { return t_connectFailure; }

// Returns 0 when connected and -9 otherwise. Any earlier connection is closed first, so an object
// can be reopened without leaking handles. After a failed connect the session handle stays held
// until close or the next open.
int FtpConnection::open(const char* hostName)
{
    close();
    t_connectFailure.clear();
    FtpHostEntry host{};
    ReadHostEntry(hostName, &host);
    m_session = OpenFtpSession();
    if (!m_session)
        return -9;
    // The prompt has to be in place before connecting, because the certificate is judged during
    // the connect call.
    kv::ftp::setCertificateTrust(certificatePrompt());
    m_connect = ConnectFtpHost(m_session, host.address, host.user, host.password, host.port);
    // The error code is read straight after the connect, before another call can overwrite the
    // thread's last error.
    const DWORD error = m_connect ? 0 : GetLastError();
    if (!m_connect)
        t_connectFailure = connectFailureText(error, host);
    if (error == ERROR_INTERNET_SECURITY_CHANNEL_ERROR || error == ERROR_INTERNET_SEC_CERT_ERRORS) {
        // The folder's callers fail quietly; a connection that TLS ended is told once per host,
        // or a refused certificate would look like an empty server.
        static std::set<std::string> told;
        // insert reports true only for a host not yet in the set, so later failures for the same
        // host skip the box but still return -9.
        if (told.insert(hostName ? hostName : "").second) {
            char detail[512] = {};
            DWORD code = 0, len = sizeof detail;
            InternetGetLastResponseInfoA(&code, detail, &len);
            errorBox(tlsFailureText(error == ERROR_INTERNET_SECURITY_CHANNEL_ERROR ? kv::ftp::kErrTlsRefused
                                                                                           : kv::ftp::kErrTls,
                                    detail));
        }
    }
    return m_connect ? 0 : -9;
}

// The connection is closed before the session it was created from. Zeroing both handles makes a
// second call harmless.
void FtpConnection::close()
{
    if (m_connect)
        CloseFtpHandle(m_connect);
    if (m_session)
        CloseFtpHandle(m_session);
    m_connect = m_session = 0;
}

// Collects the whole listing and closes its handle before returning, so callers can delete,
// download or list again on the same connection while walking the result. A folder that cannot be
// listed gives the same empty vector as an empty one.
std::vector<WIN32_FIND_DATAA> listAll(HINTERNET connect, const std::string& folder)
{
    std::vector<WIN32_FIND_DATAA> entries;
    WIN32_FIND_DATAA d{};
    HINTERNET find = ListServerFolder(connect, folder.c_str(), "*.*", &d);
    if (!find)
        return entries;
    // The opening call has already filled d with the first entry, so it is handled before the next
    // one is asked for.
    do {
        if (!isDots(d.cFileName))
            entries.push_back(d);
    } while (NextServerEntry(find, &d));
    CloseFtpHandle(find);
    return entries;
}

} // namespace kvraftp

using namespace kvraftp;

HINTERNET OpenFtpSession()
{
    HINTERNET session = InternetOpenA("Ostrel-FTPconnect", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session)
        return 0;
    DWORD timeout = 0, len = sizeof timeout;
    // The new timeout is set only if the option reads back as a four-byte value. It is in
    // milliseconds, so 10000 means ten seconds.
    if (InternetQueryOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, &len) && len == 4) {
        timeout = 10000;
        InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    }
    return session;
}

HINTERNET ConnectFtpHost(HINTERNET session, const char* address, const char* user, const char* password,
                         const char* port)
{
    unsigned long p = port && *port ? std::strtoul(port, nullptr, 10) : 21;
    // Empty user and password strings become null, which WinInet treats as not given, leading to
    // an anonymous login. In passive mode the client opens the data connections too, which helps
    // behind a firewall or address translation.
    return InternetConnectA(session, address, static_cast<uint16_t>(p), user && *user ? user : nullptr,
                            password && *password ? password : nullptr, INTERNET_SERVICE_FTP,
                            INTERNET_FLAG_PASSIVE, 0);
}

BOOL CloseFtpHandle(HINTERNET handle) { return InternetCloseHandle(handle); }

// Makes the folder current, then searches there, and leaves it current afterwards. Null or empty
// means the root, and "docs" becomes "/docs". On success entry holds the first match, and the
// caller must close the returned handle with CloseFtpHandle.
HINTERNET ListServerFolder(HINTERNET connect, const char* folder, const char* pattern, WIN32_FIND_DATAA* entry)
{
    // A folder that cannot be made current lists nothing: listing whatever folder happens to be
    // current would hand a tree deletion the wrong folder's entries.
    std::string dir = !folder || !*folder ? "/" : folder[0] == '/' ? folder : std::string("/") + folder;
    if (!FtpSetCurrentDirectoryA(connect, dir.c_str()))
        return 0;
    return FtpFindFirstFileA(connect, pattern, entry, 0, 0);
}

BOOL NextServerEntry(HINTERNET find, WIN32_FIND_DATAA* entry) { return InternetFindNextFileA(find, entry); }

int RepairListingName(WIN32_FIND_DATAA* e)
{
    // A listing whose date WinInet took for part of the name ("5日 12:00 name" in EUC-JP).
    auto* n = reinterpret_cast<unsigned char*>(e->cFileName);
    std::size_t from = 0;
    if (n[0] && n[1] == 0xC6 && n[2] == 0xFC && n[3] == ' ')
        from = 11;
    else if (n[0] && n[1] && n[2] == 0xC6 && n[3] == 0xFC && n[4] == ' ')
        from = 12;
    // A prefix is cut only when something remains after it, so the name never becomes empty. The
    // rest moves to the front and the freed tail is zeroed, which keeps the field terminated.
    if (from && strnlen(e->cFileName, sizeof e->cFileName) > from) {
        std::memmove(e->cFileName, e->cFileName + from, sizeof e->cFileName - from);
        std::memset(e->cFileName + sizeof e->cFileName - from, 0, from);
    }
    return 1;
}

// Only an extension that is exactly "HTM" changes: "A.HTM" becomes "A.htm", while "A.Htm" and
// "A.HTML" stay as they are.
void NormalizeHtmExtension(std::string& path)
{
    auto dot = extensionDot(path);
    if (dot != std::string::npos && path.compare(dot + 1, std::string::npos, "HTM") == 0)
        path.replace(dot + 1, 3, "htm");
}

// The name rules apply only when checkNames is set, but the overwrite question is asked either
// way. Answering no returns FALSE before anything is sent, with no error box.
BOOL UploadServerFile(HINTERNET connect, const char* localPath, const char* serverPath, BOOL checkNames)
{
    std::string name = kv::paths::fileName(localPath);
    if (checkNames) {
        if (name.find_first_of(" #%,") != std::string::npos) {
            errorBox("ファイル名に半角空白、半角＃、半角％、半角カンマを含むファイルはアップロードできません。");
            return FALSE;
        }
        if (name.find("$!") != std::string::npos) {
            errorBox("半角「$!」を含むファイル名はアップロードできません。");
            return FALSE;
        }
        if (kv::text::equalsNoCase(name, "_一般台帳.htm") || kv::text::equalsNoCase(name, "_画像台帳.htm")) {
            errorBox("ファイル名には次の名前は使えません。\n'_一般台帳' '_画像台帳'");
            return FALSE;
        }
    }
    // The server name of the local file: in the session's encoding.
    std::string server(serverPath);
    std::string folder = folderOf(server);
    bool replacing = false;
    WIN32_FIND_DATAA d{};
    HINTERNET find = ListServerFolder(connect, folder.c_str(), "*.*", &d);
    if (find) {
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole string is taken
        // as the name.
        std::string wireName = server.substr(server.rfind('/') + 1);
        do {
            if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && sameNoCase(d.cFileName, wireName.c_str())) {
                if (!askYes("'" + utf8OfAnsi(d.cFileName) + "'ファイルが存在します。上書きしますか？")) {
                    CloseFtpHandle(find);
                    return FALSE;
                }
                replacing = true;
            }
        } while (NextServerEntry(find, &d));
        // The listing is closed before the transfer starts, since both use the same connection.
        CloseFtpHandle(find);
    }
    // Only the server name changes case: the local file is read under its own name.
    std::string local(localPath);
    NormalizeHtmExtension(server);
    BOOL ok = replacing ? ReplaceServerFile(connect, local.c_str(), server.c_str())
                        : FtpPutFileA(connect, local.c_str(), server.c_str(), FTP_TRANSFER_TYPE_BINARY, 0);
    if (!ok)
        errorBox("アップロード処理は失敗しました。処理を中止します。");
    return ok;
}

BOOL ReplaceServerFile(HINTERNET connect, const char* localPath, const char* serverPath)
{
    // The new content goes to a temporary name in the target's folder and is renamed over the
    // target only once it is all there: a failed upload leaves the old file as it was.
    std::string server(serverPath);
    // Keeps the trailing slash, so "/docs/a.htm" yields a temporary such as
    // "/docs/.~kvup1a2b3c4d.tmp". The random tag makes a clash with another upload's temporary
    // unlikely.
    std::string head = server.substr(0, server.rfind('/') + 1);
    std::random_device random;
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    std::string temp = head + ".~kvup" + tag + ".tmp";
    if (!FtpPutFileA(connect, localPath, temp.c_str(), FTP_TRANSFER_TYPE_BINARY, 0)) {
        // A broken transfer may leave a partial file behind, so the temporary name is cleared
        // before reporting failure.
        FtpDeleteFileA(connect, temp.c_str());
        return FALSE;
    }
    if (FtpRenameFileA(connect, temp.c_str(), server.c_str()))
        return TRUE;
    // A server that will not rename onto an existing name: the old file goes only now, when its
    // replacement is complete beside it.
    // Should that last rename fail, the new content stays under the temporary name.
    if (!FtpDeleteFileA(connect, server.c_str())) {
        // The old file could not be removed and still stands, so the new copy is dropped.
        FtpDeleteFileA(connect, temp.c_str());
        return FALSE;
    }
    return FtpRenameFileA(connect, temp.c_str(), server.c_str());
}

BOOL DownloadServerFile(HINTERNET connect, const char* serverPath, const char* localPath, BOOL showError)
{
    BOOL ok = FtpGetFileA(connect, serverPath, localPath, FALSE, FILE_ATTRIBUTE_NORMAL, FTP_TRANSFER_TYPE_BINARY, 0);
    if (!ok && showError)
        errorBox("ダウンロード処理は失敗しました。処理を中止します。");
    return ok;
}

int CreateServerFolder(HINTERNET connect, const char* parent, const char* name, BOOL showMessages)
{
    WIN32_FIND_DATAA d{};
    HINTERNET find = ListServerFolder(connect, parent, "*.*", &d);
    if (find) {
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && sameNoCase(d.cFileName, name)) {
            if (showMessages)
                errorBox("「" + utf8OfAnsi(name) + "」という名前のフォルダが既に存在しているため、アップロードできませんでした。");
            CloseFtpHandle(find);
            return 0;
        }
        // find becomes 0 once the old folder has been deleted, and the test on it ends the loop
        // before a closed handle is used.
        while (find && NextServerEntry(find, &d)) {
            if (!sameNoCase(d.cFileName, name))
                continue;
            if (!showMessages || !askYes("'" + utf8OfAnsi(name) + "'フォルダが存在します。上書きしますか？")) {
                CloseFtpHandle(find);
                return 0;
            }
            // The listing must end here because DeleteServerTree opens its own listings on this
            // connection.
            CloseFtpHandle(find);
            find = 0;
            DeleteServerTree(connect, joinPath(parent ? parent : "/", name).c_str());
        }
        if (find)
            CloseFtpHandle(find);
    }
    std::string dir = !parent || !*parent ? "/" : parent;
    // Deleting a tree moves the current folder elsewhere, so the parent is made current again
    // before the new folder is created by its bare name.
    FtpSetCurrentDirectoryA(connect, dir.c_str());
    return FtpCreateDirectoryA(connect, name) ? 1 : 0;
}

BOOL RemoveServerFolder(HINTERNET connect, const char* path)
{
    std::string p(path);
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return FtpRemoveDirectoryA(connect, path);
    // Steps to the parent and removes by bare name: "/a/b" makes "/a" current and removes "b".
    // This also leaves the folder itself, which an earlier listing may have made current.
    FtpSetCurrentDirectoryA(connect, slash == 0 ? "/" : p.substr(0, slash).c_str());
    return FtpRemoveDirectoryA(connect, p.substr(slash + 1).c_str());
}

BOOL RenameServerEntry(HINTERNET connect, const char* oldPath, const char* newPath)
{
    return FtpRenameFileA(connect, oldPath, newPath);
}

BOOL DeleteServerFile(HINTERNET connect, const char* path) { return FtpDeleteFileA(connect, path); }

// Works depth first and returns 0 only when the folder itself is gone, otherwise 1. Entries
// deleted before a failure are not restored.
int DeleteServerTree(HINTERNET connect, const char* folder, std::string* failedPath)
{
    // Each folder is listed once, before anything in it is deleted (the platform keeps a single
    // listing per connection open). The first entry that cannot be removed ends the walk and is
    // named: listing a folder again after a failure would find the same entry for ever.
    auto failAt = [&](const std::string& path) {
        if (failedPath)
            *failedPath = path;
        return 1;
    };
    for (const auto& e : listAll(connect, folder)) {
        std::string path = joinPath(folder, e.cFileName);
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The inner call has already stored the failing path, so it is passed up untouched
            // instead of being replaced by this folder's name.
            if (DeleteServerTree(connect, path.c_str(), failedPath) != 0)
                return 1;
        } else if (!FtpDeleteFileA(connect, path.c_str())) {
            return failAt(path);
        }
    }
    return RemoveServerFolder(connect, folder) ? 0 : failAt(folder);
}

// Sends only the files directly inside the folder and skips subfolders. The first failed upload,
// or a refused overwrite, ends the run with 0, and files already sent stay on the server.
int UploadLocalFolder(HINTERNET connect, const char* localFolder, const char* serverFolder)
{
    std::error_code ec;
    for (fs::directory_iterator it(localFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec))
            continue;
        std::string name = it->path().filename().string();
        if (!UploadServerFile(connect, it->path().c_str(), joinPath(serverFolder, name).c_str(), FALSE))
            return 0;
    }
    return 1;
}

int DownloadServerFolder(HINTERNET connect, const char* serverFolder, const char* localFolder)
{
    std::error_code ec;
    // create_directory makes a single level, so the parent of localFolder must already exist.
    if (!fs::is_directory(localFolder, ec) && !fs::create_directory(localFolder, ec))
        return 0;
    for (const auto& e : listAll(connect, serverFolder)) {
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        std::string name;
        if (!localName(e.cFileName, name))
            continue;
        // The server path uses the raw listed name, which the server knows, while the local path
        // uses the decoded one. Names that localName refuses were skipped above without counting
        // as a failure.
        if (!DownloadServerFile(connect, joinPath(serverFolder, e.cFileName).c_str(),
                                (fs::path(localFolder) / name).c_str(), TRUE))
            return 0;
    }
    return 1;
}

// For "/docs/a.htm" this looks in "/docs" for "a.files" and fetches it beside the local document.
// The companion is optional: the result is 1 whether it is absent, fetched or fails to download.
int FetchDocumentCompanion(HINTERNET connect, const char* serverPath, const char* localPath)
{
    std::string_view p(serverPath);
    auto dot = extensionDot(p);
    if (dot == std::string_view::npos || !kv::text::equalsNoCase(p.substr(dot + 1), "htm"))
        return 1;
    std::string folder = folderOf(p);
    std::string companion = withExtension(p, "files");
    std::string companionName = companion.substr(companion.rfind('/') + 1);
    for (const auto& e : listAll(connect, folder)) {
        if (sameNoCase(e.cFileName, companionName.c_str())) {
            // Uses the name as listed, since the match ignores case and the server's spelling may
            // differ.
            DownloadServerFolder(connect, joinPath(folder, e.cFileName).c_str(), withExtension(localPath, "files").c_str());
            break;
        }
    }
    return 1;
}

// Returns 1 and sets companion when the matching "files" path exists. For other extensions
// companion is left untouched, so callers should go by the return value.
int FindLocalCompanion(const char* localPath, std::string& companion)
{
    if (!kv::paths::hasExtension(localPath, "htm") && !kv::paths::hasExtension(localPath, "html"))
        return 0;
    std::string c = kv::paths::changeExtension(localPath, "files");
    std::error_code ec;
    if (fs::exists(c, ec)) {
        companion = c;
        return 1;
    }
    companion.clear();
    return 0;
}

int ClearLocalFolder(const char* folder, BOOL removeItself)
{
    std::error_code ec;
    fs::path dir(folder);
    if (!fs::exists(dir, ec))
        return 1;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Never follows a symbolic link out of the folder: a link is removed as itself.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            // remove succeeds at once on an empty folder and fails on a full one, which is then
            // cleared recursively. The error it leaves in ec is overwritten by increment before
            // the loop tests it, so one stubborn entry does not stop the rest.
            if (!fs::remove(it->path(), ec))
                ClearLocalFolder(it->path().c_str(), TRUE);
        } else {
            fs::remove(it->path(), ec);
        }
    }
    if (removeItself)
        fs::remove(dir, ec);
    return 1;
}

std::size_t SweepWorkFolder()
{
    const fs::path temp = kv::paths::tempDir();
    if (temp.empty())
        return 0;
    // FtpGetFileA fetches into "<name>.~kvftpXXXXXX" beside its target and renames it when whole.
    return kv::fileops::removeStaleWorkFiles(temp / "~kftpexp", {[](const std::string& name) {
                                                  const auto at = name.rfind(".~kvftp");
                                                  // The marker has 7 characters and the suffix 6, and
                                                  // some name must come before them. In
                                                  // "a.htm.~kvftpAb12Cd" the marker is at 5 and the
                                                  // length is 18, so it matches.
                                                  return at != std::string::npos && at > 0 &&
                                                         name.size() == at + 7 + 6;
                                              },
                                              {}});
}

// Returns the path with a trailing slash, so a file name can be appended directly, or an empty
// string when there is no temp folder. An existing folder is reused, and a failed creation is not
// reported here.
std::string GetWorkFolder()
{
    fs::path temp = kv::paths::tempDir();
    if (temp.empty())
        return std::string();
    fs::path work = temp / "~kftpexp";
    std::error_code ec;
    fs::create_directory(work, ec);
    return work.string() + "/";
}
