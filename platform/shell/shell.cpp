/*
 * Implements the shell's item lists, its task allocator, text conversions and change
 * notifications. An item list is a chain of items, each opening with a two-byte length that counts
 * itself, and a zero length ends the chain; the IL functions walk, copy and join such chains.
 * ILCreateFromPath and pathFromIDList put a file path into one item and take it out again, while
 * makeCida and readCida pack several lists into one block of bytes and unpack it. Lists and wide
 * strings returned as raw pointers come from CoTaskMemAlloc and belong to the caller, who gives
 * them back through CoTaskMemFree or ILFree.
 */
#include "platform/shell/shell.h"

#include "platform/text/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <malloc.h>
#include <mutex>

namespace {

class TaskAllocator final : public IMalloc {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMalloc) {
            *ppv = static_cast<IMalloc*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // One allocator for the process's lifetime: counting would only guard a static object.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // A request for 0 bytes still gets a block, so null means failure alone.
    void* Alloc(size_t cb) override { return std::malloc(cb ? cb : 1); }
    // With a block and a size of 0, glibc frees the block and returns null, which is then no
    // failure.
    void* Realloc(void* pv, size_t cb) override { return std::realloc(pv, cb); }
    void Free(void* pv) override { std::free(pv); }
    // The usable size can be larger than the size asked for.
    size_t GetSize(void* pv) override { return pv ? malloc_usable_size(pv) : static_cast<size_t>(-1); }
    int DidAlloc(void*) override { return -1; }
    void HeapMinimize() override {}
};

TaskAllocator g_allocator;

// Cookies count up from 1, and the map keeps them sorted, so listeners are called in the order
// they subscribed.
struct Listeners {
    std::mutex mutex;
    int next = 1;
    std::map<int, kv::shell::ChangeListener> map;
};

// Built on first use, so static initialisers of other files can subscribe whatever their order.
Listeners& listeners()
{
    static Listeners l;
    return l;
}

// Items follow one another without padding, so a length can lie at an odd address; the copy avoids
// a misaligned read.
USHORT readCb(const void* p)
{
    USHORT cb;
    std::memcpy(&cb, p, 2);
    return cb;
}

} // namespace

void* CoTaskMemAlloc(size_t cb) { return g_allocator.Alloc(cb); }
void CoTaskMemFree(void* pv) { g_allocator.Free(pv); }

HRESULT SHGetMalloc(IMalloc** out)
{
    if (!out)
        return E_POINTER;
    *out = &g_allocator;
    return S_OK;
}

// Size in bytes with the two-byte end: items of 5 and 7 bytes give 14, an empty list 2, null 0.
// Nothing bounds the walk, so the list must be properly ended; readCida checks foreign bytes
// before they are used as lists.
UINT ILGetSize(LPCITEMIDLIST pidl)
{
    if (!pidl)
        return 0;
    const BYTE* p = reinterpret_cast<const BYTE*>(pidl);
    UINT size = 0;
    for (USHORT cb; (cb = readCb(p + size)) != 0;)
        size += cb;
    return size + 2;
}

// After the last item this returns the address of the end mark, not null; null comes when it is
// called on the end mark itself.
LPCITEMIDLIST ILNext(LPCITEMIDLIST pidl)
{
    if (!pidl)
        return nullptr;
    USHORT cb = readCb(pidl);
    if (cb == 0)
        return nullptr;
    return reinterpret_cast<LPCITEMIDLIST>(reinterpret_cast<const BYTE*>(pidl) + cb);
}

LPITEMIDLIST ILClone(LPCITEMIDLIST pidl)
{
    UINT size = ILGetSize(pidl);
    if (!size)
        return nullptr;
    void* copy = CoTaskMemAlloc(size);
    if (copy)
        std::memcpy(copy, pidl, size);
    return static_cast<LPITEMIDLIST>(copy);
}

void ILFree(LPITEMIDLIST pidl) { CoTaskMemFree(pidl); }

std::u16string utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Stands for a byte that starts no sequence, or a sequence cut off by the end of the text;
        // one byte is then skipped and decoding goes on.
        char32_t cp = 0xFFFD;
        std::size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            n = 2;
        } else if ((c >> 4) == 14 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            n = 3;
        } else if ((c >> 3) == 30 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            n = 4;
        }
        i += n;
        // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper
        // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate followed by a low one is joined, and ++i consumes the second half. A
        // half without its partner becomes U+FFFD below.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

WCHAR* allocWide(std::string_view utf8)
{
    std::u16string w = utf8ToUtf16(utf8);
    auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((w.size() + 1) * sizeof(WCHAR)));
    if (p) {
        std::memcpy(p, w.data(), w.size() * sizeof(WCHAR));
        p[w.size()] = 0;
    }
    return p;
}

std::string strretToUtf8(STRRET* s, LPCITEMIDLIST pidl)
{
    switch (s->uType) {
    // This case takes over the string: it is freed here, and the pointer is cleared so that it
    // cannot be freed twice.
    case STRRET_WSTR: {
        std::string out = s->pOleStr ? utf16ToUtf8(s->pOleStr) : std::string();
        CoTaskMemFree(s->pOleStr);
        s->pOleStr = nullptr;
        return out;
    }
    // The text lies inside the item list itself, so pidl must be the list the offset was made for.
    // Bytes that do not decode as CP932 are returned as they are.
    case STRRET_OFFSET: {
        const char* p = reinterpret_cast<const char*>(pidl) + s->uOffset;
        return kv::text::fromCp932(p).value_or(p);
    }
    default: {
        // The text may fill the whole array without a NUL, hence the bounded length.
        std::string_view c(s->cStr, strnlen(s->cStr, sizeof s->cStr));
        return kv::text::fromCp932(c).value_or(std::string(c));
    }
    }
}

// Listeners run on the caller's thread from a copy, after the lock is released, so one may
// subscribe or unsubscribe without a deadlock. The price is that a listener removed during a
// notification can still be called by it.
void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2)
{
    std::map<int, kv::shell::ChangeListener> copy;
    {
        std::lock_guard lock(listeners().mutex);
        copy = listeners().map;
    }
    for (auto& [id, l] : copy)
        l(event, flags, item1, item2);
}

namespace kv::shell {

int subscribeChanges(ChangeListener listener)
{
    std::lock_guard lock(listeners().mutex);
    int id = listeners().next++;
    listeners().map[id] = std::move(listener);
    return id;
}

void unsubscribeChanges(int cookie)
{
    std::lock_guard lock(listeners().mutex);
    listeners().map.erase(cookie);
}

} // namespace kv::shell

namespace {
// Four characters without a NUL, so they are copied and compared by length.
constexpr char kFileTag[4] = {'K', 'V', 'F', 'S'};
}

LPITEMIDLIST ILCreateFromPath(const char* path)
{
    if (!path || !*path)
        return nullptr;
    std::size_t len = std::strlen(path);
    if (len > 4000)
        return nullptr;
    // Length field, tag, path and its NUL: "/tmp" gives 2 + 4 + 4 + 1 = 11, and 13 bytes are
    // allocated with the end mark. The limit of 4000 keeps the sum well within 16 bits.
    const USHORT cb = static_cast<USHORT>(2 + 4 + len + 1);
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(cb + 2u));
    if (!p)
        return nullptr;
    std::memcpy(p, &cb, 2);
    std::memcpy(p + 2, kFileTag, 4);
    std::memcpy(p + 6, path, len + 1);
    p[cb] = p[cb + 1] = 0;
    return reinterpret_cast<LPITEMIDLIST>(p);
}

std::string pathFromIDList(LPCITEMIDLIST pidl)
{
    if (!pidl)
        return {};
    auto* p = reinterpret_cast<const BYTE*>(pidl);
    USHORT cb = readCb(p);
    // 7 is the smallest item with length, tag and NUL, and testing it first keeps the comparison
    // inside the item. The NUL in the last byte stops the string there. Only the first item is
    // looked at.
    if (cb < 7 || std::memcmp(p + 2, kFileTag, 4) != 0 || p[cb - 1] != 0)
        return {};
    return std::string(reinterpret_cast<const char*>(p + 6));
}

// path may be null for a mere test; otherwise it needs room for 4096 bytes. Without a path it
// receives an empty string.
BOOL SHGetPathFromIDList(LPCITEMIDLIST pidl, char* path)
{
    std::string s = pathFromIDList(pidl);
    if (path) {
        std::size_t n = std::min<std::size_t>(s.size(), 4095);
        std::memcpy(path, s.data(), n);
        path[n] = 0;
    }
    return s.empty() ? FALSE : TRUE;
}

std::string desktopFolder()
{
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/Desktop";
}

// The block holds the count, n + 1 offsets from its start, then the lists, parent first. Two items
// make a header of 4 + 4 * 3 = 16 bytes, so the parent lies at 16.
std::string makeCida(LPCITEMIDLIST parent, const std::vector<LPCITEMIDLIST>& items)
{
    const UINT n = static_cast<UINT>(items.size());
    std::string out(4 + 4 * (n + 1), '\0');
    std::memcpy(out.data(), &n, 4);
    auto put = [&](UINT index, LPCITEMIDLIST list) {
        // The offset is taken before the append, while the block's end is still where this list
        // will begin. A null list is written as an empty one.
        UINT off = static_cast<UINT>(out.size());
        std::memcpy(out.data() + 4 + 4 * index, &off, 4);
        UINT size = list ? ILGetSize(list) : 0;
        if (size)
            out.append(reinterpret_cast<const char*>(list), size);
        else
            out.append(2, '\0');
    };
    put(0, parent);
    for (UINT i = 0; i < n; ++i)
        put(i + 1, items[i]);
    return out;
}

bool readCida(std::string_view block, std::string& parent, std::vector<std::string>& items)
{
    items.clear();
    if (block.size() < 8)
        return false;
    UINT n;
    std::memcpy(&n, block.data(), 4);
    // Dividing the size instead of multiplying n keeps a huge count from overflowing. 16 bytes
    // allow (16 - 4) / 4 - 1 = 2 items at most.
    if (n > (block.size() - 4) / 4 - 1)
        return false;
    // Walks one list with each step checked against the block's end, then copies it with its end
    // mark. A length of 1 is refused, as an item must at least hold its own length field.
    auto listAt = [&](UINT index, std::string& out) {
        UINT off;
        std::memcpy(&off, block.data() + 4 + 4 * index, 4);
        std::size_t pos = off;
        while (true) {
            if (pos + 2 > block.size())
                return false;
            USHORT cb = readCb(block.data() + pos);
            if (cb == 0)
                break;
            if (cb < 2 || pos + cb > block.size())
                return false;
            pos += cb;
        }
        out.assign(block.substr(off, pos + 2 - off));
        return true;
    };
    // After false the outputs may be partly filled and are not to be used.
    if (!listAt(0, parent))
        return false;
    items.resize(n);
    for (UINT i = 0; i < n; ++i)
        if (!listAt(i + 1, items[i]))
            return false;
    return true;
}

LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second)
{
    // Sizes without the end marks; the null test matters because 0 - 2 would wrap around. Items of
    // 5 and 7 bytes give 12, followed by zeros that end the joined list. Both inputs stay with the
    // caller.
    const UINT a = first ? ILGetSize(first) - 2 : 0;
    const UINT b = second ? ILGetSize(second) - 2 : 0;
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(a + b + 3));
    if (!p)
        return nullptr;
    if (a)
        std::memcpy(p, first, a);
    if (b)
        std::memcpy(p + a, second, b);
    p[a + b] = p[a + b + 1] = p[a + b + 2] = 0;
    return reinterpret_cast<LPITEMIDLIST>(p);
}
