#pragma once
// The shell folder's road to FTP servers: one session and connection per caller, synchronous
// operations over the WinInet calls of platform/ftp. Server paths are absolute with "/"; names
// are the server's bytes. Local paths are native; a listed name becomes a local path part only
// when it is no "." or ".." and holds no separator (the find drops the others).
//
// Messages go through the suite's message boxes with the caption "Kelvara Pro FTP"; only Yes
// counts as consent.

#include "platform/ftp/wininet.h"

#include <string>

inline constexpr const char* kFtpCaption = "Kelvara Pro FTP";

HINTERNET OpenFtpSession();
HINTERNET ConnectFtpHost(HINTERNET session, const char* address, const char* user, const char* password,
                         const char* port);
BOOL CloseFtpHandle(HINTERNET handle);
HINTERNET ListServerFolder(HINTERNET connect, const char* folder, const char* pattern, WIN32_FIND_DATAA* entry);
BOOL NextServerEntry(HINTERNET find, WIN32_FIND_DATAA* entry);
int RepairListingName(WIN32_FIND_DATAA* entry);
BOOL UploadServerFile(HINTERNET connect, const char* localPath, const char* serverPath, BOOL checkNames);
// Puts a local file over an existing server file without ever leaving neither: a temporary name
// beside it, then a rename over it.
BOOL ReplaceServerFile(HINTERNET connect, const char* localPath, const char* serverPath);
BOOL DownloadServerFile(HINTERNET connect, const char* serverPath, const char* localPath, BOOL showError);
int CreateServerFolder(HINTERNET connect, const char* parent, const char* name, BOOL showMessages);
BOOL RemoveServerFolder(HINTERNET connect, const char* path);
BOOL RenameServerEntry(HINTERNET connect, const char* oldPath, const char* newPath);
BOOL DeleteServerFile(HINTERNET connect, const char* path);
// Deletes a server folder with everything in it. 0 when it went; 1 at the first entry that
// could not be deleted (its server path in failedPath), the entries after it left in place.
int DeleteServerTree(HINTERNET connect, const char* folder, std::string* failedPath = nullptr);
int UploadLocalFolder(HINTERNET connect, const char* localFolder, const char* serverFolder);
int DownloadServerFolder(HINTERNET connect, const char* serverFolder, const char* localFolder);
int FetchDocumentCompanion(HINTERNET connect, const char* serverPath, const char* localPath);
int FindLocalCompanion(const char* localPath, std::string& companion);
void NormalizeHtmExtension(std::string& path);
int ClearLocalFolder(const char* folder, BOOL removeItself);
std::string GetWorkFolder();
// Removes the partial fetches that a program killed during a drag-out left in the work folder
// (files some process still has open stay); the number removed. Run when the module is first
// used in a process.
std::size_t SweepWorkFolder();

namespace kvraftp {

// A session and a connection to a host of the host list, closed together.
class FtpConnection {
public:
    FtpConnection() = default;
    ~FtpConnection() { close(); }
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;
    // 0 ok, -9 no session or no connection.
    int open(const char* hostName);
    void close();
    HINTERNET connect() const { return m_connect; }

private:
    HINTERNET m_session = 0;
    HINTERNET m_connect = 0;
};

// Why the last FtpConnection::open of this thread failed ("サーバ 127.0.0.1:21 に接続できませんでした。"),
// empty after a success.
const std::string& lastConnectFailure();

// Every entry of a server folder, the listing closed before return ("." and ".." left out).
std::vector<WIN32_FIND_DATAA> listAll(HINTERNET connect, const std::string& folder);

bool sameNoCase(const char* a, const char* b);
// folder + "/" + name, without a doubled "/".
std::string joinPath(const std::string& folder, std::string_view name);
// Boxes with the folder's caption: an error, and a Yes/No question (true only for Yes).
void errorBox(const std::string& text);
bool askYes(const std::string& text);

} // namespace kvraftp
