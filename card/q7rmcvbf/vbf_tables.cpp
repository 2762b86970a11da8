// The library's tables: open containers, cut-out results, and the page <-> memory block road.

#include "card/q7rmcvbf/vbf_p.h"

#include "card/maintenance/ccmd/cardimage.h"
#include "platform/memory/memory.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace vbf {

namespace {

// Keeps opened containers and stored cut results in two maps, and moves pages between Page objects
// and global memory blocks. vbfOpenKvp files a container under a new id; containerPage later looks
// that id up and decodes one page, which vbfCheckKvp passes to checkPage. cutStore files a cut
// page with its rectangles, to be read back by id until vbfFreeCutData drops it. One mutex guards
// both maps, the id counter and the confirm hook.
struct Container {
    std::string path;
    bool tiff = false; // a ".TIF" page container (multi-page TIFF); else a KVP/KIM/SAC file
    kv::ccmd::CardImageFile kim;
};

struct Cut {
    Page page;
    std::vector<CutRect> rects;
};

std::mutex g_mutex;
std::map<int32_t, Container> g_containers;
std::map<int32_t, Cut> g_cuts;
// Both maps draw on this counter. It starts at 1, so the id 0 left in a caller's struct by closing
// or freeing matches no entry.
int32_t g_nextId = 1;
CutConfirm g_confirm = nullptr;

// Turns the card image reader's status into the detail code given to callers; a status not listed
// counts as damaged.
int16_t detailOfKim(int16_t status)
{
    switch (status) {
    case -3: return kDetailNoMemory;
    case -4: return kDetailNotContainer;
    case -6: return kDetailMissing;
    case -7: return kDetailRefused;
    default: return kDetailDamaged;
    }
}

// The same for this library's own result codes. Those without a case, such as kPageSize, also come
// out as damaged.
int16_t detailOfFile(int16_t code)
{
    switch (code) {
    case kNoMemory: return kDetailNoMemory;
    case kNotFormat: return kDetailNotContainer;
    case kNotFound: return kDetailMissing;
    case kCannotRead: return kDetailRefused;
    default: return kDetailDamaged;
    }
}

} // namespace

void setCutConfirm(CutConfirm hook)
{
    std::lock_guard lock(g_mutex);
    g_confirm = hook;
}

// Returns the hook by value, so the caller can run it with the lock already released.
CutConfirm cutConfirm()
{
    std::lock_guard lock(g_mutex);
    return g_confirm;
}

int16_t containerPage(const VbfKvpFile& container, int page, Page& out)
{
    // The fields the page read needs are copied under the lock and the file is read after it is
    // released, so a slow read does not hold up other calls. The read's status also lands in this
    // copy, not in the table entry.
    Container copy;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_containers.find(container.id);
        if (it == g_containers.end())
            return kContainer;
        copy.path = it->second.path;
        copy.tiff = it->second.tiff;
        copy.kim.totalPages = it->second.kim.totalPages;
        copy.kim.currentPage = it->second.kim.currentPage;
        copy.kim.state.totalPages = it->second.kim.state.totalPages;
        copy.kim.state.length = it->second.kim.state.length;
        copy.kim.state.pageTable = it->second.kim.state.pageTable;
        copy.kim.state.path = it->second.kim.state.path;
    }
    // Pages count from 1, and the upper limit is the count in the caller's struct.
    if (page < 1 || page > container.pageCount)
        return kDamaged;
    if (copy.tiff)
        return loadFilePage(copy.path, page, out);
    std::vector<uint8_t> header, pixels;
    if (!kv::ccmd::ReadCardImagePage(copy.kim, page, header, pixels)) {
        const int16_t s = copy.kim.status;
        // A missing file (-6) becomes kNotFound here, which vbfCheckKvp then reports as
        // kDetailMissing.
        return s == -3 ? kNoMemory : s == -6 ? kNotFound : kDamaged;
    }
    // Header and pixels arrive apart; pageFromDib wants them as one run of bytes, header first.
    std::vector<uint8_t> dib;
    try {
        dib.reserve(header.size() + pixels.size());
        dib.insert(dib.end(), header.begin(), header.end());
        dib.insert(dib.end(), pixels.begin(), pixels.end());
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    int16_t r = pageFromDib(dib, out);
    if (r == kOk && header.size() >= sizeof(BITMAPINFOHEADER)) {
        // The container stores the resolution in pixels per metre, rounded its own way.
        BITMAPINFOHEADER h;
        std::memcpy(&h, header.data(), sizeof h);
        out.dpi = kv::ccmd::dpiOfPpm(h.biXPelsPerMeter);
        out.ydpi = kv::ccmd::dpiOfPpm(h.biYPelsPerMeter);
    }
    return r;
}

int16_t cutStore(Page&& page, std::vector<CutRect>&& rects, VbfCutData* cut)
{
    std::lock_guard lock(g_mutex);
    const int32_t id = g_nextId++;
    cut->count = int16_t(rects.size());
    cut->reserved = 0;
    cut->id = id;
    g_cuts[id] = Cut{std::move(page), std::move(rects)};
    return kOk;
}

// The pointer outlives the lock. Map entries do not move when others are added or erased, so it
// holds until vbfFreeCutData erases this id.
const Page* cutPage(int32_t id)
{
    std::lock_guard lock(g_mutex);
    auto it = g_cuts.find(id);
    return it == g_cuts.end() ? nullptr : &it->second.page;
}

const std::vector<CutRect>* cutRects(int32_t id)
{
    std::lock_guard lock(g_mutex);
    auto it = g_cuts.find(id);
    return it == g_cuts.end() ? nullptr : &it->second.rects;
}

int16_t pageToBlock(const Page& page, VbfMemory* block, VbfImageInfo* info)
{
    const std::size_t size = page.rows.size();
    // The size is later stored in a signed 32-bit field, so anything larger is refused before
    // allocating.
    if (size > 0x7FFFFFFFu)
        return kPageSize;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!h)
        return kNoMemory;
    void* p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        return kNoMemory;
    }
    std::memcpy(p, page.rows.data(), size);
    GlobalUnlock(h);
    // The block stays allocated and its handle passes to the caller through both structs.
    describeBlock(page, size, h, block, info);
    return kOk;
}

// The address fields carry the handle, not a pointer: pageFromBlock gives info.address to
// GlobalSize and GlobalLock.
void describeBlock(const Page& page, std::size_t size, HGLOBAL h, VbfMemory* block, VbfImageInfo* info)
{
    block->handle = int32_t(h);
    block->address = int32_t(h);
    std::memset(info, 0, sizeof *info);
    info->infoSize = sizeof(VbfImageInfo);
    info->sourceFormat = page.format;
    info->sourcePage = 1;
    info->colorTable = page.bits == 8 ? 1 : 0;
    info->address = int32_t(h);
    info->width = page.width;
    info->height = page.height;
    info->size = int32_t(size);
    info->bitsPerPixel = page.bits;
    info->resolution = page.dpi;
    info->colorEntries = page.bits == 8 ? 256 : 0;
    info->yResolution = page.ydpi;
}

int16_t pageFromBlock(const VbfImageInfo& info, Page& page)
{
    if (info.bitsPerPixel != 1 && info.bitsPerPixel != 8 && info.bitsPerPixel != 24)
        return kPixelFormat;
    if (!makePage(page, info.width, info.height, info.bitsPerPixel))
        return kPageSize;
    page.dpi = info.resolution;
    page.ydpi = info.yResolution;
    page.format = info.sourceFormat;
    const HGLOBAL h = HGLOBAL(info.address);
    // makePage has sized the rows from the described dimensions. A larger block is accepted, but a
    // smaller one would make the copy below read past its end.
    if (GlobalSize(h) < page.rows.size())
        return kDamaged;
    const void* p = GlobalLock(h);
    if (!p)
        return kNoMemory;
    std::memcpy(page.rows.data(), p, page.rows.size());
    GlobalUnlock(h);
    return kOk;
}

} // namespace vbf

using namespace vbf;

extern "C" int16_t vbfOpenKvp(const char* path, VbfKvpFile* container)
{
    if (!container)
        return kContainer;
    // Cleared first, so that every failure below leaves id and page count at 0 beside the detail
    // code.
    std::memset(container, 0, sizeof *container);
    if (!path) {
        container->detail = kDetailMissing;
        return kContainer;
    }
    Container c;
    c.path = path;
    const std::string p(path);
    // The last four characters, lower-cased, choose the reader: "A.TIF" gives ".tif". A path
    // shorter than four gives an empty tail and goes to the card image reader.
    std::string tail = p.size() >= 4 ? p.substr(p.size() - 4) : std::string();
    for (char& ch : tail)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    c.tiff = tail == ".tif";
    int pages = 0, current = 1;
    if (c.tiff) {
        if (int16_t e = filePageCount(p, pages)) {
            container->detail = detailOfFile(e);
            return kContainer;
        }
    } else {
        if (!kv::ccmd::OpenCardImageFile(c.kim, p)) {
            container->detail = detailOfKim(c.kim.status);
            return kContainer;
        }
        pages = c.kim.totalPages;
        current = c.kim.currentPage;
    }
    // The upper limit also keeps the count within the 16-bit pageCount.
    if (pages < 1 || pages > 9999) {
        container->detail = kDetailDamaged;
        return kContainer;
    }
    std::lock_guard lock(g_mutex);
    const int32_t id = g_nextId++;
    g_containers[id] = std::move(c);
    container->pageCount = int16_t(pages);
    container->currentPage = int16_t(current);
    container->id = id;
    return kOk;
}

extern "C" int16_t vbfCheckKvp(VbfKvpFile* container, int16_t page)
{
    if (!container)
        return kContainer;
    Page p;
    if (int16_t e = containerPage(*container, page, p)) {
        container->detail = detailOfFile(e);
        // Memory, page size and pixel format errors pass through unchanged; the others become
        // kContainer, with the cause left in detail.
        return e == kNoMemory || e == kPageSize || e == kPixelFormat ? e : kContainer;
    }
    return checkPage(p);
}

extern "C" void vbfCloseKvp(VbfKvpFile* container)
{
    if (!container)
        return;
    std::lock_guard lock(g_mutex);
    auto it = g_containers.find(container->id);
    if (it != g_containers.end()) {
        // The file is closed before its entry goes; an unknown id skips both steps.
        kv::ccmd::CloseCardImageFile(it->second.kim);
        g_containers.erase(it);
    }
    container->id = 0;
}

extern "C" void vbfFreeCutData(VbfCutData* cut)
{
    if (!cut)
        return;
    std::lock_guard lock(g_mutex);
    // Erasing an id that is not in the map does nothing, so a repeated call has no further effect.
    g_cuts.erase(cut->id);
    cut->id = 0;
    cut->count = 0;
}

extern "C" int16_t vbfGetCutRect(const VbfCutData* cut, int16_t card, int32_t* left, int32_t* top, int32_t* width,
                                 int32_t* height)
{
    if (!cut)
        return kNotFormat;
    std::lock_guard lock(g_mutex);
    auto it = g_cuts.find(cut->id);
    // Cards count from 1: with three rectangles, card 3 reads index 2 and card 4 is refused,
    // leaving the outputs untouched.
    if (it == g_cuts.end() || card < 1 || std::size_t(card) > it->second.rects.size())
        return kNotFormat;
    const CutRect& r = it->second.rects[std::size_t(card - 1)];
    *left = r.left;
    *top = r.top;
    *width = r.width;
    *height = r.height;
    return kOk;
}
