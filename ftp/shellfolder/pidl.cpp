/*
 * Builds, joins and reads the shell item lists that name a host, its folders and a file. makeItem
 * lays out a single item as a list of its own, joinLists chains such lists, and the text functions
 * walk a chain with ILNext up to its zero-length end. New lists come from CoTaskMemAlloc and
 * belong to the caller.
 */
#include "ftp/shellfolder/pidl.h"

#include "ftp/shellfolder/hostlist.h"
#include "platform/text/text.h"

#include <cstring>

namespace kvraftp {

namespace {

const BYTE* bytes(LPCITEMIDLIST p) { return reinterpret_cast<const BYTE*>(p); }

uint16_t cbOf(LPCITEMIDLIST p)
{
    uint16_t cb;
    std::memcpy(&cb, p, 2);
    return cb;
}

// Copies the bytes out because a field inside an item need not be aligned for its type.
template <class T>
T read(LPCITEMIDLIST p, std::size_t off)
{
    T v;
    std::memcpy(&v, bytes(p) + off, sizeof v);
    return v;
}

LPITEMIDLIST makeItem(int32_t kind, std::string_view shown, std::string_view server, uint32_t size, FILETIME written)
{
    if (shown.size() > 259)
        shown = shown.substr(0, kv::text::fitCp932Bytes(shown, 259 * 3, 259));
    // cb leaves out the two zero bytes that end the list and one spare zero byte that listSize
    // counts. For "docs" it is 548, with 551 bytes allocated.
    std::size_t cb = 543 + shown.size() + 1;
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(cb + 3));
    if (!p)
        return nullptr;
    std::memset(p, 0, cb + 3);
    uint16_t cb16 = static_cast<uint16_t>(cb);
    std::memcpy(p, &cb16, 2);
    std::memcpy(p + kOffKind, &kind, 4);
    std::memcpy(p + kOffSize, &size, 4);
    std::memcpy(p + kOffWritten, &written, 8);
    // The server's name is kept only when it differs from the shown one; without the flag,
    // serverName falls back to shownName.
    if (!server.empty() && server != shown && server.size() < 260) {
        int32_t flag = 1;
        std::memcpy(p + kOffServerFlag, &flag, 4);
        std::memcpy(p + kOffServerName, server.data(), server.size());
    }
    if (!shown.empty())
        std::memcpy(p + kOffShownName, shown.data(), shown.size());
    return reinterpret_cast<LPITEMIDLIST>(p);
}

} // namespace

LPITEMIDLIST makeHostItem(std::string_view name) { return makeItem(kItemHost, name, {}, 0, {}); }

LPITEMIDLIST makeFolderItem(std::string_view shown, std::string_view server)
{
    return makeItem(kItemFolder, shown, server, 0, {});
}

LPITEMIDLIST makeFileItem(std::string_view shown, std::string_view server, uint32_t size, FILETIME written)
{
    return makeItem(kItemFile, shown, server, size, written);
}

int32_t itemKind(LPCITEMIDLIST item) { return read<int32_t>(item, kOffKind); }
uint32_t itemSize(LPCITEMIDLIST item) { return read<uint32_t>(item, kOffSize); }
FILETIME itemWritten(LPCITEMIDLIST item) { return read<FILETIME>(item, kOffWritten); }

std::string shownName(LPCITEMIDLIST item)
{
    std::size_t cb = cbOf(item);
    if (cb <= kOffShownName)
        return std::string();
    const char* p = reinterpret_cast<const char*>(bytes(item) + kOffShownName);
    return std::string(p, strnlen(p, cb - kOffShownName));
}

std::string serverName(LPCITEMIDLIST item)
{
    if (read<int32_t>(item, kOffServerFlag) == 1) {
        const char* p = reinterpret_cast<const char*>(bytes(item) + kOffServerName);
        return std::string(p, strnlen(p, 260));
    }
    return shownName(item);
}

LPCITEMIDLIST lastItem(LPCITEMIDLIST list)
{
    LPCITEMIDLIST last = nullptr;
    for (LPCITEMIDLIST p = list; p && cbOf(p) != 0; p = ILNext(p))
        last = p;
    return last;
}

UINT listSize(LPCITEMIDLIST list) { return list ? ILGetSize(list) + 1 : 0; }

// The last byte is set rather than copied, because a list not made here may end right after its
// terminator.
LPITEMIDLIST copyList(LPCITEMIDLIST list)
{
    UINT size = listSize(list);
    if (!size)
        return nullptr;
    void* p = CoTaskMemAlloc(size);
    if (p) {
        std::memcpy(p, list, size - 1);
        static_cast<BYTE*>(p)[size - 1] = 0;
    }
    return static_cast<LPITEMIDLIST>(p);
}

// Drops the first list's two-byte terminator and keeps the second's. Two lists of 550 bytes take
// 548 + 550 + 1. A null second list is replaced by a bare terminator.
LPITEMIDLIST joinLists(LPCITEMIDLIST first, LPCITEMIDLIST second)
{
    UINT a = first ? ILGetSize(first) - 2 : 0;
    UINT b = second ? ILGetSize(second) : 2;
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(a + b + 1));
    if (!p)
        return nullptr;
    if (a)
        std::memcpy(p, first, a);
    if (second)
        std::memcpy(p + a, second, b);
    else
        p[a] = p[a + 1] = 0;
    p[a + b] = 0;
    return reinterpret_cast<LPITEMIDLIST>(p);
}

bool isHost(LPCITEMIDLIST item) { return item && cbOf(item) && itemKind(item) == kItemHost; }
bool isFile(LPCITEMIDLIST item) { return item && cbOf(item) && itemKind(item) == kItemFile; }

// Returns the raw list bytes, which suit a lookup by name; itemText gives the converted text for
// display.
std::string hostNameOf(LPCITEMIDLIST list)
{
    return isHost(list) ? shownName(list) : std::string();
}

// Skips a leading host and stops at the first file: host, "pub", "docs", "a.txt" gives "pub/docs".
// No slash is put in front.
std::string pathOf(LPCITEMIDLIST list)
{
    std::string path;
    LPCITEMIDLIST p = list;
    if (isHost(p))
        p = ILNext(p);
    for (; p && cbOf(p) != 0 && !isFile(p); p = ILNext(p)) {
        if (!path.empty())
            path += '/';
        path += serverName(p);
    }
    return path;
}

std::string itemText(LPCITEMIDLIST item)
{
    if (isHost(item)) {
        char out[260];
        std::string name = shownName(item);
        CopyTextOrBlank(name.c_str(), out, sizeof out);
        // The id carries the list's CP932 bytes; users see the text.
        return hostListText(out);
    }
    return shownName(item);
}

std::string fileTextOf(LPCITEMIDLIST list)
{
    for (LPCITEMIDLIST p = list; p && cbOf(p) != 0; p = ILNext(p))
        if (isFile(p))
            return itemText(p);
    return std::string();
}

// Host, "pub" and "a.txt" give "host/pub/a.txt". The end is trimmed in a loop because a host with
// the folder "/" first gives "host//".
std::string fullTextOf(LPCITEMIDLIST list)
{
    std::string out;
    for (const std::string& part : {isHost(list) ? itemText(list) : std::string(), pathOf(list), fileTextOf(list)}) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += '/';
        out += part;
    }
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace kvraftp
