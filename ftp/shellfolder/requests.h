#pragma once
// Site index requests and the server item operations that leave them. Request files lie in the
// site folder (the top folder of the host's initial folder) and only ever grow: every line is
// added with APPE, so two writers never lose each other's lines. CP932 text, CR LF.

#include "platform/ftp/wininet.h"

#include <string>

// -1 plain FTP site or unreachable, 0 filer site, 1 filer site with "$Ftp.files". Both marker
// spellings, "IndexInfo.txt" and "$IndexInfo.txt", mark a filer site.
short GetSiteKind(const char* hostName);

BOOL AppendServerRequest(HINTERNET connect, const char* folder, const char* fileName, const char* line);
int AppendNamedRequest(HINTERNET connect, const char* hostName, const char* fileName, const char* line);
// "Alias=<path>" to the go file, found ignoring case; a new file begins with "[MkDir]".
void AppendMkDirRequest(HINTERNET connect, const char* hostName, const char* path);

// Item operations on a folder given as host and server path ("/" + the list's path).
int DeleteServerItemAt(const char* hostName, const char* folderPath, const char* name);
int DeleteServerFolderAt(const char* hostName, const char* folderPath);
int CreateServerFolderAt(const char* hostName, const char* parentPath, const char* name, short* status,
                         BOOL skipRequest);
int RenameServerFolder(const char* hostName, const char* oldPath, const char* newName, short* status);
