#include "platform/memory/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unordered_map>

namespace {

struct Block {
    unsigned char* data = nullptr; // nullptr: a moveable block of size 0 ("discarded")
    SIZE_T size = 0;
    SIZE_T capacity = 0;
    bool moveable = false;
    unsigned locks = 0;
};

// Ids look like Windows handles (multiples of 4) and stay below the predefined-key range
// 0x80000000 so that no table's id is mistaken for another's special value.
constexpr HGLOBAL kFirstId = 0x00010004u;
constexpr HGLOBAL kLastId = 0x7FFFFFFCu;

class Table {
public:
    std::mutex mutex;
    std::unordered_map<HGLOBAL, Block> blocks;
    std::unordered_map<const void*, HGLOBAL> byAddress;

    HGLOBAL issueId()
    {
        // Ids are not reused soon after a free, so a stale handle fails rather than reaching a
        // newer block.
        for (;;) {
            HGLOBAL id = m_next;
            m_next = (m_next >= kLastId) ? kFirstId : m_next + 4;
            if (!blocks.contains(id))
                return id;
        }
    }

    Block* find(HGLOBAL h)
    {
        auto it = blocks.find(h);
        return it == blocks.end() ? nullptr : &it->second;
    }

private:
    HGLOBAL m_next = kFirstId;
};

Table& table()
{
    static Table t;
    return t;
}

constexpr SIZE_T kHugePage = SIZE_T(2) << 20;
constexpr SIZE_T kLargeBlock = SIZE_T(4) << 20;

std::atomic<unsigned> g_failAllocations{0};
std::atomic<unsigned> g_failLocks{0};

bool consume(std::atomic<unsigned>& counter)
{
    unsigned n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

unsigned char* allocateBytes(SIZE_T bytes, bool zero)
{
    if (consume(g_failAllocations))
        return nullptr;
    // A fixed block of size 0 still has an address, as on Windows.
    const SIZE_T n = bytes == 0 ? 1 : bytes;
    if (n >= kLargeBlock) {
        // A page's pixels (an A4 colour page at 300 dpi is 26 MB): each 4 KiB page of a fresh
        // block costs a fault when first touched, which on a virtual machine is most of the time
        // a page load takes. Aligned to huge pages and advised, the kernel backs the block with
        // 2 MiB pages (transparent huge pages in "madvise" mode, Debian's default).
        const SIZE_T rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
        auto* p = static_cast<unsigned char*>(std::aligned_alloc(kHugePage, rounded));
        if (p == nullptr)
            return nullptr;
        (void)::madvise(p, rounded, MADV_HUGEPAGE);
        if (zero)
            std::memset(p, 0, n);
        return p;
    }
    return static_cast<unsigned char*>(zero ? std::calloc(n, 1) : std::malloc(n));
}

} // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    Block b;
    b.moveable = (uFlags & GMEM_MOVEABLE) != 0;
    if (!(b.moveable && dwBytes == 0)) {
        b.data = allocateBytes(dwBytes, (uFlags & GMEM_ZEROINIT) != 0);
        if (!b.data)
            return 0;
        b.size = dwBytes;
        b.capacity = dwBytes;
    } else if (consume(g_failAllocations)) {
        return 0;
    }
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const HGLOBAL id = t.issueId();
    if (b.data)
        t.byAddress.emplace(b.data, id);
    t.blocks.emplace(id, b);
    return id;
}

void* GlobalLock(HGLOBAL hMem)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    Block* b = t.find(hMem);
    if (!b || !b->data)
        return nullptr;
    if (consume(g_failLocks))
        return nullptr;
    if (b->moveable)
        ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    Block* b = t.find(hMem);
    if (!b || b->locks == 0)
        return FALSE;
    --b->locks;
    return b->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.blocks.find(hMem);
    if (it == t.blocks.end())
        return hMem;
    if (it->second.data) {
        t.byAddress.erase(it->second.data);
        std::free(it->second.data);
    }
    t.blocks.erase(it);
    return 0;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const Block* b = t.find(hMem);
    return b ? b->size : 0;
}

UINT GlobalFlags(HGLOBAL hMem)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const Block* b = t.find(hMem);
    if (!b)
        return GMEM_INVALID_HANDLE;
    UINT flags = b->locks > GMEM_LOCKCOUNT ? GMEM_LOCKCOUNT : b->locks;
    if (!b->data)
        flags |= GMEM_DISCARDED;
    return flags;
}

HGLOBAL GlobalHandle(const void* pMem)
{
    if (!pMem)
        return 0;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.byAddress.find(pMem);
    return it == t.byAddress.end() ? 0 : it->second;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    Block* b = t.find(hMem);
    if (!b)
        return 0;

    if (uFlags & GMEM_MODIFY) {
        if (uFlags & GMEM_MOVEABLE)
            b->moveable = true;
        return hMem;
    }

    const bool zero = (uFlags & GMEM_ZEROINIT) != 0;

    if (dwBytes == 0 && b->moveable) {
        // Windows discards a moveable block resized to 0; a locked one keeps its memory.
        if (b->locks > 0)
            return 0;
        if (b->data) {
            t.byAddress.erase(b->data);
            std::free(b->data);
        }
        b->data = nullptr;
        b->size = 0;
        b->capacity = 0;
        return hMem;
    }

    if (b->data && dwBytes <= b->capacity) {
        if (zero && dwBytes > b->size)
            std::memset(b->data + b->size, 0, dwBytes - b->size);
        b->size = dwBytes;
        return hMem;
    }

    // The block must move. Addresses handed out must stay valid, so a locked block, or a fixed
    // one without GMEM_MOVEABLE in the call, is left alone.
    const bool mayMove = b->moveable ? b->locks == 0 : (uFlags & GMEM_MOVEABLE) != 0;
    if (b->data && !mayMove)
        return 0;

    unsigned char* fresh = allocateBytes(dwBytes, false);
    if (!fresh)
        return 0;
    const SIZE_T kept = b->data ? b->size : 0;
    if (kept)
        std::memcpy(fresh, b->data, kept);
    if (zero && dwBytes > kept)
        std::memset(fresh + kept, 0, dwBytes - kept);
    if (b->data) {
        t.byAddress.erase(b->data);
        std::free(b->data);
    }
    b->data = fresh;
    b->size = dwBytes;
    b->capacity = dwBytes;
    t.byAddress.emplace(fresh, hMem);
    return hMem;
}

namespace kv::memory {

void failNext(Operation op, unsigned count)
{
    (op == Operation::Allocate ? g_failAllocations : g_failLocks).store(count);
}

std::size_t liveBlocks()
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.blocks.size();
}

} // namespace kv::memory
