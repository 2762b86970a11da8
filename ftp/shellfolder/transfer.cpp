// IFtpTransfer and IFtpHostSetup: the folder's operations for the suite's other programs.
#include "ftp/CFilerSpecial/filerspecial.h"
#include "ftp/shellfolder/dialogs.h"
#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/objects.h"
#include "ftp/shellfolder/pidl.h"
#include "ftp/shellfolder/requests.h"
#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace kvraftp {

// The count object is a function-local static, built on the first call and shared by reference
// from then on. The classes in this folder hand it to their base or call it directly, so that
// living objects are counted in one place.
kv::com::ModuleCounts& moduleCounts()
{
    static kv::com::ModuleCounts counts;
    return counts;
}

// A FILETIME counts 100 ns units from 1601, so dividing by 10,000,000 gives seconds and
// subtracting 11644473600 moves them to the 1970 epoch. The host's hour difference is added before
// gmtime_r, which applies no local zone of its own. With a listed time of exactly 1970-01-01 00:00
// and hours = 9 the text is "1970/01/01 09:00".
std::string listedDateText(FILETIME listed, int hours)
{
    std::uint64_t v = (std::uint64_t(listed.dwHighDateTime) << 32) | listed.dwLowDateTime;
    std::int64_t secs = static_cast<std::int64_t>(v / 10000000ull) - 11644473600LL + std::int64_t(hours) * 3600;
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

namespace {

// This serves both as the strpbrk set in RenameFile and as text in its message, so a change here
// alters the check and what the user reads together.
constexpr const char* kBadChars = "\\/:,;*?\"<>|";


// The pathOf text is taken without a leading slash, so an empty path, the top of the host, becomes
// "/".
std::string absolutePath(LPCITEMIDLIST folder)
{
    return "/" + pathOf(folder);
}


// Only the part after the last dot counts, and case is ignored: "a.b.HTM" matches "htm". The
// extension is passed without its dot, and a name with no dot never matches.
bool hasExt(std::string_view name, std::string_view ext)
{
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && strcasecmp(std::string(name.substr(dot + 1)).c_str(), std::string(ext).c_str()) == 0;
}

// Cuts at the last dot and puts the new extension there: "/docs/report.mof" with "files" gives
// "/docs/report.files". A bare name without a dot simply gets the extension appended.
std::string withExt(std::string_view name, std::string_view ext)
{
    return std::string(name.substr(0, name.rfind('.'))) + "." + std::string(ext);
}

// The object keeps no data between calls. Each method works out host and path from the id list it
// is given, and those that talk to the server themselves open a connection on the stack that ends
// with the call. GetSiteKind splits the work: a negative kind takes the plain route, while zero
// and above adds the CFilerSpecial checks and the request entries that report changes to the
// server.
class CFtpTransfer final : public kv::com::SingleInterfaceObject<IFtpTransfer, IID_IFtpTransfer> {
public:
    CFtpTransfer() : SingleInterfaceObject(kvraftp::moduleCounts()) {}

    // E_FAIL means that the connection or the CFilerSpecial check failed, before anything was
    // sent. Once transfers start, a single failed file is passed over and the result is still
    // S_OK.
    HRESULT UploadFile(const char (*paths)[260], int count, LPCITEMIDLIST targetList) override
    {
        if (!paths || count <= 0)
            return S_OK;
        std::string host = hostNameOf(targetList);
        std::string target = absolutePath(targetList);
        short kind = GetSiteKind(host.c_str());
        FtpConnection c;
        if (c.open(host.c_str()) != 0)
            return E_FAIL;
        if (kind < 0) {
            for (int i = 0; i < count; ++i) {
                std::string local = paths[i];
                std::string name = kv::paths::fileName(local);
                // A path ending in ".files" is not sent on its own account here; companion folders
                // are found from their page further down and go up after it.
                if (hasExt(name, "files"))
                    continue;
                // A file that did not arrive also skips its companion folder, so no folder is sent
                // without its page.
                if (!UploadServerFile(c.connect(), local.c_str(), joinPath(target, name).c_str(), FALSE))
                    continue;
                std::string companion;
                if (FindLocalCompanion(local.c_str(), companion)) {
                    std::string folderName = kv::paths::fileName(companion);
                    if (CreateServerFolder(c.connect(), target.c_str(), folderName.c_str(), TRUE))
                        UploadLocalFolder(c.connect(), companion.c_str(), joinPath(target, folderName).c_str());
                }
            }
            return S_OK;
        }
        // Keeps a server-side record beside the local path it came from, because the check below
        // takes only the records.
        struct Rec {
            KvFTPDATA_NAME data;
            std::string local;
        };
        std::vector<Rec> recs;
        for (int i = 0; i < count; ++i) {
            std::string local = paths[i];
            std::string name = kv::paths::fileName(local);
            Rec r{};
            r.local = local;
            std::snprintf(r.data.serverPath, sizeof r.data.serverPath, "%s", joinPath(target, name).c_str());
            recs.push_back(r);
            std::string companion;
            if (FindLocalCompanion(local.c_str(), companion)) {
                Rec f{};
                // Kind 1 marks a folder record. File records keep the zero from their value
                // initialization, and the transfer loop branches on this.
                f.data.kind = 1;
                f.local = companion;
                std::snprintf(f.data.serverPath, sizeof f.data.serverPath, "%s",
                              joinPath(target, kv::paths::fileName(companion)).c_str());
                recs.push_back(f);
            }
        }
        // CheckUploadData needs one contiguous array of bare records, so they are copied out in
        // the same order. Index i must keep meaning the same entry in data and recs, since the
        // loop below takes the server path from data and the local path from recs.
        std::vector<KvFTPDATA_NAME> data;
        for (auto& r : recs)
            data.push_back(r.data);
        CFilerSpecial check(kind == 1 ? 1 : 0);
        if (check.CheckUploadData(data.data(), static_cast<int>(data.size())) < 0)
            return E_FAIL;
        // Remembers a page whose upload failed, so that its folder is left out too. If
        // "/docs/a.htm" fails, the folder record "/docs/a.files" that follows it matches and is
        // skipped. The next file that succeeds clears it.
        std::string failedPage;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            KvFTPDATA_NAME& d = data[i];
            std::string server = d.serverPath;
            if (d.kind == 1) {
                if (!failedPage.empty() && withExt(failedPage, "files") == server) {
                    // Blanking both names keeps this record out of the request loop at the end,
                    // which writes only for records where both are set.
                    d.registeredName[0] = d.registeredName2[0] = 0;
                    continue;
                }
                // "/docs/a.files" splits into "/docs" and "a.files". For "/a.files" the parent
                // comes out empty, and "/" is passed in its place.
                std::string parent = server.substr(0, server.rfind('/'));
                std::string name = server.substr(server.rfind('/') + 1);
                if (CreateServerFolder(c.connect(), parent.empty() ? "/" : parent.c_str(), name.c_str(), TRUE))
                    UploadLocalFolder(c.connect(), recs[i].local.c_str(), server.c_str());
                continue;
            }
            if (UploadServerFile(c.connect(), recs[i].local.c_str(), server.c_str(), TRUE)) {
                failedPage.clear();
            } else {
                if (hasExt(server, "htm"))
                    failedPage = server;
                d.registeredName[0] = d.registeredName2[0] = 0;
            }
        }
        // Requests are written after all the transfers, so none is appended for a file that is
        // still to be sent or whose upload failed.
        for (auto& d : data)
            if (d.registeredName[0] && d.registeredName2[0])
                AppendNamedRequest(c.connect(), host.c_str(), d.registeredName, d.registeredName2);
        return S_OK;
    }

    // The caller's buffer must hold 540 bytes in three fixed fields: the name in 260 bytes at 0,
    // the size text in 20 bytes at 260 and the date in 260 bytes at 280. A field without a value
    // is left as the caller had it.
    HRESULT GetItemInfo(LPCITEMIDLIST folder, LPCITEMIDLIST item, char* out) override
    {
        if (!out || !item)
            return E_FAIL;
        std::string file = fileTextOf(item);
        LPCITEMIDLIST last = lastItem(item);
        if (!file.empty())
            std::snprintf(out, 260, "%s", file.c_str());
        if (!last)
            return S_OK;
        std::string shown = shownName(last);
        if (hasExt(shown, "mof")) {
            std::snprintf(out + 260, 20, "-");
        } else {
            uint32_t size = itemSize(last);
            // Sizes under 1024 bytes show as 1KB and larger ones are rounded down, so 5000 bytes
            // give "4KB".
            std::snprintf(out + 260, 20, "%uKB", size < 1024 ? 1u : size / 1024);
        }
        // Without a folder the item list itself must carry the host.
        std::string host = hostNameOf(folder ? folder : item);
        std::snprintf(out + 280, 260, "%s",
                      listedDateText(itemWritten(last), GetHostTimeDifference(host.c_str())).c_str());
        return S_OK;
    }

    // Unlike UploadFile, the first file that fails ends the call with E_FAIL, and files fetched
    // before it stay on disk. Failures in companion folders do not change the result.
    HRESULT DownloadFile(LPCITEMIDLIST folder, const char (*names)[260], int count, const char* localFolder) override
    {
        std::string host = hostNameOf(folder);
        std::string server = absolutePath(folder);
        short kind = GetSiteKind(host.c_str());
        FtpConnection c;
        if (c.open(host.c_str()) != 0)
            return E_FAIL;
        // Turns a server name into a local path by decoding it first and testing the decoded form,
        // since that is what would reach the file system. A refused name returns false and leaves
        // out untouched.
        auto localOf = [&](const char* name, std::string& out) {
            std::string shown = kv::ftp::decodeName(name, kv::ftp::ListingStyle::Unix);
            if (kv::ftp::isUnsafeName(shown))
                return false;
            out = (fs::path(localFolder) / shown).string();
            return true;
        };
        if (kind >= 0) {
            // A negative count would become a huge size in the cast, so it is raised to zero
            // first.
            std::vector<KvFTPDATA_NAME2> recs(static_cast<std::size_t>(std::max(count, 0)));
            for (int i = 0; i < count; ++i)
                std::snprintf(recs[static_cast<std::size_t>(i)].name, 260, "%s", names[i]);
            CFilerSpecial check(kind == 1 ? 1 : 0);
            if (check.CheckDownloadData(recs.data(), count) < 0)
                return E_FAIL;
            // After the check each record may say to skip the file itself, or name an extra folder
            // to fetch. The two are independent: a skipped file can still bring its folder.
            for (auto& r : recs) {
                std::string local;
                if (!r.skip) {
                    if (!localOf(r.name, local) ||
                        !DownloadServerFile(c.connect(), joinPath(server, r.name).c_str(), local.c_str(), TRUE))
                        return E_FAIL;
                }
                if (r.extraFolder[0] && localOf(r.extraFolder, local))
                    DownloadServerFolder(c.connect(), joinPath(server, r.extraFolder).c_str(), local.c_str());
            }
            return S_OK;
        }
        for (int i = 0; i < count; ++i) {
            std::string local;
            std::string remote = joinPath(server, names[i]);
            if (!localOf(names[i], local) || !DownloadServerFile(c.connect(), remote.c_str(), local.c_str(), TRUE))
                return E_FAIL;
            FetchDocumentCompanion(c.connect(), remote.c_str(), local.c_str());
        }
        return S_OK;
    }

    // A null status is redirected to a local, so the code below can write it unconditionally. The
    // new item is made only on success, from both the decoded name for display and the name as
    // passed in.
    HRESULT CreateFolder(LPCITEMIDLIST parent, const char* name, LPITEMIDLIST* newItem, short* status) override
    {
        short dummy = 0;
        short* st = status ? status : &dummy;
        std::string host = hostNameOf(parent);
        if (CreateServerFolderAt(host.c_str(), absolutePath(parent).c_str(), name, st, TRUE) != 0)
            return E_FAIL;
        if (newItem)
            *newItem = makeFolderItem(kv::ftp::decodeName(name, kv::ftp::ListingStyle::Unix), name);
        return S_OK;
    }

    // The rename is done on the server first. On a site of kind zero or above, the folder's new
    // path is then reported with a make-folder request. If the connection for that request fails,
    // the status is -9 but the result remains S_OK, because the folder already has its new name.
    HRESULT RenameFolder(LPCITEMIDLIST folder, const char* name, LPITEMIDLIST* newItem, short* status) override
    {
        short dummy = 0;
        short* st = status ? status : &dummy;
        std::string host = hostNameOf(folder);
        std::string old = absolutePath(folder);
        if (RenameServerFolder(host.c_str(), old.c_str(), name, st) != 0)
            return E_FAIL;
        if (newItem)
            *newItem = makeFolderItem(kv::ftp::decodeName(name, kv::ftp::ListingStyle::Unix), name);
        if (GetSiteKind(host.c_str()) >= 0) {
            FtpConnection c;
            if (c.open(host.c_str()) != 0) {
                *st = -9;
                return S_OK;
            }
            std::string parent = old.substr(0, old.rfind('/'));
            AppendMkDirRequest(c.connect(), host.c_str(), joinPath(parent.empty() ? "/" : parent, name).c_str());
        }
        return S_OK;
    }

    HRESULT DeleteFolder(LPCITEMIDLIST folder) override
    {
        std::string host = hostNameOf(folder);
        return DeleteServerFolderAt(host.c_str(), absolutePath(folder).c_str()) == 0 ? S_OK : E_FAIL;
    }

    // The name is checked before any connection is opened; a refused name shows a message and
    // returns E_FAIL with status 0. Status -9 means no connection and -1 a failed rename. The
    // third parameter, the item's id list, is not used.
    HRESULT RenameFile(LPCITEMIDLIST folder, const char* oldName, LPCITEMIDLIST, const char* newName,
                       LPITEMIDLIST* newItem, short* status) override
    {
        short dummy = 0;
        short* st = status ? status : &dummy;
        *st = 0;
        if (!newName || !*newName) {
            errorBox("ファイル名を入力してください。");
            return E_FAIL;
        }
        std::string host = hostNameOf(folder);
        bool filer = GetSiteKind(host.c_str()) >= 0;
        std::string shortMessage = std::string("ファイル名には次の文字は使えません。\n     ") + kBadChars;
        if (!filer && std::strpbrk(newName, kBadChars)) {
            errorBox(shortMessage);
            return E_FAIL;
        }
        // These sites refuse more than the plain ones: a space, "#", "%", "&" and the sequence
        // "$!" are rejected as well.
        if (filer) {
            if (std::strpbrk(newName, kBadChars) || std::strpbrk(newName, " #%&")) {
                errorBox(shortMessage + "(半角空白)#.%& ");
                return E_FAIL;
            }
            if (std::strstr(newName, "$!")) {
                errorBox("ファイル名には'$!'は使えません。");
                return E_FAIL;
            }
        }
        FtpConnection c;
        if (c.open(host.c_str()) != 0) {
            *st = -9;
            return E_FAIL;
        }
        std::string base = absolutePath(folder);
        std::string oldPath = joinPath(base, oldName), newPath = joinPath(base, newName);
        std::string request;
        if (!hasExt(oldName, "mof")) {
            if (!FtpRenameFileA(c.connect(), oldPath.c_str(), newPath.c_str())) {
                *st = -1;
                return E_FAIL;
            }
            // The entry is the full old path, a comma and the bare new name, such as
            // "/docs/a.txt,b.txt". A comma in the new name cannot upset it, because kBadChars has
            // already refused one.
            request = oldPath + "," + newName;
        } else {
            // A "mof" name stands for two things on the server, a page and its folder. Renaming
            // "a.mof" to "b.mof" renames "a.htm" to "b.htm" and, only if that worked, "a.files" to
            // "b.files".
            if (!FtpRenameFileA(c.connect(), withExt(oldPath, "htm").c_str(), withExt(newPath, "htm").c_str()) ||
                !FtpRenameFileA(c.connect(), withExt(oldPath, "files").c_str(), withExt(newPath, "files").c_str())) {
                *st = -1;
                return E_FAIL;
            }
            // For a pair the request names the folder, with a slash before the comma:
            // "/docs/a.files/,b.files".
            request = withExt(oldPath, "files") + "/," + withExt(newName, "files");
        }
        if (filer)
            AppendNamedRequest(c.connect(), host.c_str(), "$IndexRen.txt", request.c_str());
        // Size and time are not known here, so the item carries zeros. It names the file, and a
        // caller that wants the details has to list the folder again.
        if (newItem)
            *newItem = makeFileItem(kv::ftp::decodeName(newName, kv::ftp::ListingStyle::Unix), newName, 0, {});
        return S_OK;
    }

    HRESULT DeleteItem(LPCITEMIDLIST folder, const char* name) override
    {
        std::string host = hostNameOf(folder);
        return DeleteServerItemAt(host.c_str(), absolutePath(folder).c_str(), name) == 0 ? S_OK : E_FAIL;
    }

    // Kind 2 looks for a subfolder called name and kind 3 for a file; with any other kind it is
    // enough that the folder itself can be entered. Status is -9 for no connection, -20 for a
    // folder that cannot be entered and -21 for a name not found.
    HRESULT CheckFolder(LPCITEMIDLIST folder, const char* name, short* status, short kind) override
    {
        short dummy = 0;
        short* st = status ? status : &dummy;
        *st = 0;
        FtpConnection c;
        if (c.open(hostNameOf(folder).c_str()) != 0) {
            *st = -9;
            return E_FAIL;
        }
        std::string path = absolutePath(folder);
        if (!FtpSetCurrentDirectoryA(c.connect(), path.c_str())) {
            *st = -20;
            return E_FAIL;
        }
        if (kind != 2 && kind != 3)
            return S_OK;
        if (!name || !*name) {
            *st = kind == 2 ? -20 : -21;
            return E_FAIL;
        }
        for (const auto& e : listAll(c.connect(), path)) {
            bool dir = e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            // The comparison pairs the directory flag with the wanted kind, so for kind 3 a
            // directory of the same name does not count as a match. Case is ignored.
            if (dir == (kind == 2) && sameNoCase(e.cFileName, name))
                return S_OK;
        }
        *st = -21;
        return E_FAIL;
    }

    // Being shaped like a host item is not enough: the name must also be among the hosts
    // configured now, so an id list kept from a deleted host fails.
    HRESULT IsHost(void*, LPCITEMIDLIST list) override
    {
        if (!isHost(list))
            return E_FAIL;
        std::string name = shownName(list);
        int count = CountHosts();
        for (int i = 0; i < count; ++i) {
            char host[260] = {};
            GetHostNameAt(static_cast<uint16_t>(i), host);
            if (sameNoCase(host, name.c_str()))
                return S_OK;
        }
        return E_FAIL;
    }
};

class CFtpHostSetup final : public kv::com::SingleInterfaceObject<IFtpHostSetup, IID_IFtpHostSetup> {
public:
    CFtpHostSetup() : SingleInterfaceObject(kvraftp::moduleCounts()) {}

    // Null texts become empty ones, and texts longer than their field are cut by snprintf. The
    // entry starts zeroed, so fields not set here are written as zero.
    HRESULT WriteHost(const char* name, const char* address, const char* folder, const char* user,
                      const char* password) override
    {
        FtpHostEntry e{};
        std::snprintf(e.address, sizeof e.address, "%s", address ? address : "");
        std::snprintf(e.initialFolder, sizeof e.initialFolder, "%s", folder ? folder : "");
        std::snprintf(e.user, sizeof e.user, "%s", user ? user : "");
        std::snprintf(e.password, sizeof e.password, "%s", password ? password : "");
        WriteHostEntry(name, &e);
        return S_OK;
    }

    HRESULT DeleteHost(const char* name) override
    {
        DeleteHostEntry(name);
        return S_OK;
    }

    // The connection settings dialog comes with the folder's window; until then there is
    // nothing to show.
    HRESULT ExecuteDlg(HWND owner) override
    {
        CFtpEnvDlg dialog(kv::ui::mfc::Wnd::FromHandle(owner));
        dialog.DoModal();
        return S_OK;
    }
};

} // namespace

// Returns null when memory runs out. Otherwise the AddRef gives the caller a reference that it
// must Release, as endLabelEdit in the view does.
IFtpTransfer* newTransfer()
{
    auto* t = new (std::nothrow) CFtpTransfer;
    if (t)
        t->AddRef();
    return t;
}

IFtpHostSetup* newHostSetup()
{
    auto* t = new (std::nothrow) CFtpHostSetup;
    if (t)
        t->AddRef();
    return t;
}

} // namespace kvraftp
