/*
 * Finds out what kind of site a host is, adds lines to the request files in its site folder, and
 * deletes, creates and renames items on the server. The item operations take a host name and open
 * a connection themselves, while the Append functions work on one the caller already holds.
 * Deleting an item and creating a folder ask GetSiteKind first and leave a request only on a filer
 * site, once the server has done the work.
 */
#include "ftp/shellfolder/requests.h"

#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/ftp/listing.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <cstring>

using namespace kvraftp;

namespace {

// The entry starts zeroed, so a host without a stored initial folder falls back to "/". An initial
// folder "/www/html" gives "/www".
std::string siteFolderOf(const char* hostName)
{
    FtpHostEntry host{};
    ReadHostEntry(hostName, &host);
    char top[260];
    GetSiteTopFolder(host.initialFolder[0] ? host.initialFolder : "/", top);
    return top;
}


// The extension is passed without its dot. A dot before the last slash belongs to a folder name,
// so "/a.b/c" has no extension.
bool hasExtensionNoCase(std::string_view path, std::string_view ext)
{
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    return kv::text::equalsNoCase(path.substr(dot + 1), ext);
}

// Needs a dot in the last part of the path, which the caller has checked with hasExtensionNoCase:
// "/d/report.mof" with "htm" gives "/d/report.htm".
std::string replaceExtension(std::string_view path, std::string_view ext)
{
    return std::string(path.substr(0, path.rfind('.'))) + "." + std::string(ext);
}


// RenameServerFolder searches new names for these characters and shows the same string in its
// error box.
constexpr const char* kForbidden = "\\/:,;*?\"<>|";

} // namespace

// A marker counts only as the right sort of entry: "$Filer.files" as a folder, the IndexInfo names
// as files. "$Ftp.files" without a filer marker still gives -1.
short GetSiteKind(const char* hostName)
{
    if (!hostName || !*hostName)
        return -1;
    FtpConnection c;
    if (c.open(hostName) != 0)
        return -1;
    bool filer = false, ftp = false;
    for (const auto& e : listAll(c.connect(), siteFolderOf(hostName))) {
        bool folder = e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        if ((folder && sameNoCase(e.cFileName, "$Filer.files")) ||
            (!folder && (sameNoCase(e.cFileName, "IndexInfo.txt") || sameNoCase(e.cFileName, "$IndexInfo.txt"))))
            filer = true;
        if (folder && sameNoCase(e.cFileName, "$Ftp.files"))
            ftp = true;
    }
    return !filer ? -1 : ftp ? 1 : 0;
}

BOOL AppendServerRequest(HINTERNET connect, const char* folder, const char* fileName, const char* line)
{
    // An existing file of that name in another case takes the line.
    std::string target = fileName;
    for (const auto& e : listAll(connect, folder))
        if (sameNoCase(e.cFileName, fileName)) {
            target = e.cFileName;
            break;
        }
    return kv::ftp::appendServerFile(connect, joinPath(folder, target).c_str(), std::string(line) + "\r\n");
}

// Returns 1 also when there is nothing to write, so 0 means that an append failed.
int AppendNamedRequest(HINTERNET connect, const char* hostName, const char* fileName, const char* line)
{
    if (!fileName || !*fileName || !line || !*line)
        return 1;
    return AppendServerRequest(connect, siteFolderOf(hostName).c_str(), fileName, line) ? 1 : 0;
}

void AppendMkDirRequest(HINTERNET connect, const char* hostName, const char* path)
{
    std::string folder = siteFolderOf(hostName);
    std::string found;
    for (const auto& e : listAll(connect, folder))
        if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && sameNoCase(e.cFileName, "$IndexGo.txt")) {
            found = e.cFileName;
            break;
        }
    std::string text = found.empty() ? "[MkDir]\r\n" : "";
    text += "Alias=" + std::string(path) + "\r\n";
    kv::ftp::appendServerFile(connect, joinPath(folder, found.empty() ? "$IndexGo.txt" : found).c_str(), text);
}

// A ".mof" name stands for a page and its folder: "report.mof" deletes "report.htm" and the tree
// "report.files". The request then names only the folder, with a slash at its end.
int DeleteServerItemAt(const char* hostName, const char* folderPath, const char* name)
{
    std::string full = joinPath(folderPath, name);
    bool filer = GetSiteKind(hostName) >= 0;
    FtpConnection c;
    if (c.open(hostName) != 0)
        return -1;
    if (!hasExtensionNoCase(full, "mof")) {
        if (!FtpDeleteFileA(c.connect(), full.c_str()))
            return -1;
        if (filer)
            AppendNamedRequest(c.connect(), hostName, "$IndexDel.txt", full.c_str());
        return 0;
    }
    std::string page = replaceExtension(full, "htm");
    std::string companion = replaceExtension(full, "files");
    // The page goes first; if the server refuses that, the folder is not touched.
    if (!FtpDeleteFileA(c.connect(), page.c_str()) || DeleteServerTree(c.connect(), companion.c_str()) != 0)
        return -1;
    if (filer)
        AppendNamedRequest(c.connect(), hostName, "$IndexDel.txt", (companion + "/").c_str());
    return 0;
}

// Returns 0 when the tree is gone, -9 when the user does not confirm, and -1 when connecting or
// deleting fails.
int DeleteServerFolderAt(const char* hostName, const char* folderPath)
{
    std::string p(folderPath);
    // Without a slash, npos + 1 wraps to 0 and the whole path is taken as the name.
    std::string last = p.substr(p.rfind('/') + 1);
    std::string shown = kv::text::fromCp932(last).value_or(last);
    if (kv::ui::messageBox("フォルダ'" + shown + "'とフォルダ内のすべてのファイルを削除しますか？", kFtpCaption,
                           MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return -9;
    FtpConnection c;
    if (c.open(hostName) != 0)
        return -1;
    std::string failed;
    if (DeleteServerTree(c.connect(), folderPath, &failed) == 0)
        return 0;
    errorBox("'" + kv::ftp::decodeName(failed, kv::ftp::ListingStyle::Unix) +
             "'を削除できなかったため、フォルダの削除を中止しました。");
    return -1;
}

// On failure *status tells the cases apart: -9 for no connection, -1 when the folder was not
// created.
int CreateServerFolderAt(const char* hostName, const char* parentPath, const char* name, short* status,
                         BOOL skipRequest)
{
    *status = 0;
    bool filer = GetSiteKind(hostName) >= 0;
    FtpConnection c;
    if (c.open(hostName) != 0) {
        *status = -9;
        return -1;
    }
    if (!CreateServerFolder(c.connect(), parentPath, name, TRUE)) {
        *status = -1;
        return -1;
    }
    if (filer && !skipRequest)
        AppendMkDirRequest(c.connect(), hostName, joinPath(parentPath, name).c_str());
    return 0;
}

// Every failure returns -1. *status is -1 only for a name already taken; an empty or forbidden
// name, a failed connection and a refused rename set -9.
int RenameServerFolder(const char* hostName, const char* oldPath, const char* newName, short* status)
{
    *status = 0;
    if (!newName || !*newName) {
        errorBox("ファイル名を入力してください。");
        *status = -9;
        return -1;
    }
    if (std::strpbrk(newName, kForbidden)) {
        errorBox(std::string("ファイル名には次の文字は使えません。\n     ") + kForbidden);
        *status = -9;
        return -1;
    }
    FtpConnection c;
    if (c.open(hostName) != 0) {
        *status = -9;
        return -1;
    }
    std::string old(oldPath);
    auto slash = old.rfind('/');
    // For a folder directly under the root, such as "/pub", the slash is at 0 and the substring
    // would be empty, so the parent is given as "/".
    std::string parent = slash == 0 ? "/" : old.substr(0, slash);
    std::string oldName = old.substr(slash + 1);
    for (const auto& e : listAll(c.connect(), parent)) {
        if (sameNoCase(e.cFileName, newName)) {
            errorBox(kv::text::fromCp932(oldName).value_or(oldName) +
                     "の名前を変更できません。指定されたファイル名はすでに存在します。別の名前を指定してください。");
            *status = -1;
            return -1;
        }
    }
    if (!FtpRenameFileA(c.connect(), oldPath, joinPath(parent, newName).c_str())) {
        *status = -9;
        return -1;
    }
    return 0;
}
