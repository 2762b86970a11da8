#pragma once
// Item ids of the FTP namespace (CFtpPidlMgr). Every item has one layout, little-endian:
//   0 cb (543 + shown name with its zero), 2 kind (0 host, 2 folder, 4 file), 6 size (low 32
//   bits), 10 last-write FILETIME, 18 260 reserved bytes (zero), 278 server-name flag,
//   282 server name [260], 542 shown name, zero, one spare byte.
// The shown name is UTF-8 (the display form); the server's bytes go into the server name
// whenever they differ from it. Lists end with a 16-bit zero plus one more zero byte, and are
// allocated with the task allocator.

#include "platform/ftp/wininet.h"
#include "platform/shell/shell.h"

#include <cstdint>
#include <string>

namespace kvraftp {

enum : int32_t { kItemHost = 0, kItemFolder = 2, kItemFile = 4 };

inline constexpr std::size_t kOffKind = 2, kOffSize = 6, kOffWritten = 10, kOffServerFlag = 278,
                             kOffServerName = 282, kOffShownName = 542;

LPITEMIDLIST makeHostItem(std::string_view name);
LPITEMIDLIST makeFolderItem(std::string_view shown, std::string_view serverName = {});
LPITEMIDLIST makeFileItem(std::string_view shown, std::string_view serverName, uint32_t size, FILETIME written);

int32_t itemKind(LPCITEMIDLIST item);
std::string shownName(LPCITEMIDLIST item);
// The server's bytes of the item's name: the server name when flagged, else the shown name.
std::string serverName(LPCITEMIDLIST item);
uint32_t itemSize(LPCITEMIDLIST item);
FILETIME itemWritten(LPCITEMIDLIST item);

LPCITEMIDLIST lastItem(LPCITEMIDLIST list);
// Total bytes including the 3 terminating ones.
UINT listSize(LPCITEMIDLIST list);
LPITEMIDLIST copyList(LPCITEMIDLIST list);
LPITEMIDLIST joinLists(LPCITEMIDLIST first, LPCITEMIDLIST second);
bool isHost(LPCITEMIDLIST item);
bool isFile(LPCITEMIDLIST item);

// Derived texts: host name, path (server bytes, "/"-joined, up to the first file), item text,
// file text, full text.
std::string hostNameOf(LPCITEMIDLIST list);
std::string pathOf(LPCITEMIDLIST list);
std::string itemText(LPCITEMIDLIST item);
std::string fileTextOf(LPCITEMIDLIST list);
std::string fullTextOf(LPCITEMIDLIST list);

} // namespace kvraftp
