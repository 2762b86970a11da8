// Display records and their bitmaps.

#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvpath.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "imaging/thumbnails/zuvcache.h"
#include "imaging/thumbnails/zuvthumb.h"
#include "imaging/thumbnails/zuvutil.h"
#include "platform/base/wintypes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

namespace zuvctl {

namespace {

// Fills an 8-byte field with zero padding. A text of eight bytes or more leaves no terminating
// zero: kPanorama is exactly eight bytes, so whoever reads the field must stop after eight.
void setText8(char* out, const char* text)
{
    std::memset(out, 0, 8);
    std::memcpy(out, text, std::min<size_t>(std::strlen(text), 8));
}

// The texts in code page 932 bytes, as the record shares them with the view.
constexpr const char kFullWidthTwo[] = "\x82\x51";        // "２"
constexpr const char kFull[] = "\x83\x74\x83\x8B";         // "フル"
constexpr const char kDash[] = "\x81\x7C";                 // "－"
constexpr const char kLetter[] = "\x83\x8C\x83\x5E\x81\x5B";  // "レター"
constexpr const char kCard[] = "\x96\xBC\x8E\x68";         // "名刺"
constexpr const char kPostcard[] = "\x83\x6E\x83\x4B\x83\x4C";  // "ハガキ"
constexpr const char kPhoto[] = "\x8E\xCA\x90\x5E";        // "写真"
constexpr const char kPanorama[] = "\x83\x70\x83\x6D\x83\x89\x83\x7D";  // "パノラマ"

// Gives an empty pointer instead of throwing when memory runs out, so each caller tests the result
// before using it.
ImagePtr newImage()
{
    return ImagePtr(new (std::nothrow) CZuvImage());
}

} // namespace

namespace {

std::mutex g_defaultsLock;
// Addresses of the default bitmaps that deleteBitmap has not yet freed. The set serves for
// recognition only and owns nothing; g_defaultsLock guards each access.
std::unordered_set<const CBitmap*> g_defaults;

// The thumbnail library takes the window only as the bitmap's owner; a control object without a
// window lends the desktop's.
CWnd* ownerOrDesktop(CWnd* window)
{
    // Only the address of this byte matters. There is no CWnd behind it, so nothing may call a
    // method through the returned pointer.
    static char desktop;
    return window ? window : reinterpret_cast<CWnd*>(&desktop);
}

} // namespace

// Returns 0 on success, -1 for a missing output or an incomplete image, and otherwise the
// library's own code, which GetDispInf uses to choose its message.
short makeBitmap(CBitmap** out, const CZuvImage& image, CWnd* window)
{
    if (!out) return -1;
    const ZUV_IMAGE* img = static_cast<ZUV_IMAGE*>(image);
    if (!img || !img->header || img->headerSize < sizeof(BITMAPINFOHEADER) || !img->bits) return -1;
    return zuv_MkCBitmap(ownerOrDesktop(window), out, static_cast<BITMAPINFO*>(img->header), img->bits);
}

// Accepts null and always leaves the caller's pointer null, so a second call does nothing.
void deleteBitmap(CBitmap*& bitmap)
{
    if (bitmap) {
        {
            // The address leaves the set before the bitmap is freed. In the other order a new
            // bitmap could be given the same address and be taken for a default one. The inner
            // block also releases the lock before the library is called.
            std::lock_guard lock(g_defaultsLock);
            g_defaults.erase(bitmap);
        }
        zuv_DelCBitmap(bitmap);
    }
    bitmap = nullptr;
}

} // namespace zuvctl

using namespace zuvctl;

// ---- The default bitmap ----

extern "C" CBitmap* zuv_LoadDefaultBitmap()
{
    // A sheet of paper with a folded top-right corner on a white ground, in four greys.
    constexpr int side = 50, stride = 52;
    // One allocation holds header, palette and pixels in that order. A row of 50 one-byte pixels
    // is padded to a multiple of four, hence 52, and the pixels take 52 * 50 = 2600 bytes. The
    // zero fill also covers the header fields not set below.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 4 * 256 + size_t(stride) * side, 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = side;
    h->biHeight = side;
    h->biPlanes = 1;
    h->biBitCount = 8;
    h->biClrUsed = 256;
    uint8_t* pal = dib.data() + sizeof(BITMAPINFOHEADER);
    // Blue, green and red all get the index, so a pixel value is directly its grey level: 0 is
    // black and 255 white.
    for (int i = 0; i < 256; ++i) pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = uint8_t(i);
    uint8_t* rows = pal + 4 * 256;
    for (int y = 0; y < side; ++y) {
        // With a positive biHeight the first row in memory is the lowest one: y = 0 gives top =
        // 49.
        const int top = side - 1 - y;  // rows are bottom-up
        for (int x = 0; x < side; ++x) {
            uint8_t v = 255;
            if (x >= 8 && x < 42 && top >= 4 && top < 46) {
                const int fold = (x - 32) - (top - 4);  // the corner cut off above the diagonal
                v = fold > 0 ? 255 : (x == 8 || x == 41 || top == 4 || top == 45 || fold == 0) ? 96 : 224;
                // Runs after the choice above and replaces it, so the flap covers the diagonal and
                // what lies below it inside the corner square. At top = 8, x from 32 to 36 becomes
                // 176 while 37 to 41 stays white.
                if (x >= 32 && top < 14 && fold <= 0) v = 176;
            }
            rows[size_t(y) * stride + x] = v;
        }
    }
    CBitmap* b = nullptr;
    if (zuv_MkCBitmap(ownerOrDesktop(nullptr), &b, reinterpret_cast<BITMAPINFO*>(dib.data()), rows) != 0) return nullptr;
    std::lock_guard lock(g_defaultsLock);
    // Registered only once it exists. From here on it has to be released through deleteBitmap, or
    // its address would stay in the set.
    g_defaults.insert(b);
    return b;
}

// Compares addresses without reading the bitmap, and answers 0 for null.
extern "C" int zuv_IsDefaultBitmap(const CBitmap* bitmap)
{
    std::lock_guard lock(g_defaultsLock);
    return bitmap && g_defaults.count(bitmap) ? 1 : 0;
}

// ---- CZuvDisp ----

CZuvDisp::CZuvDisp()
    : m_bitmap(nullptr), m_boxSize(0), m_page(0), m_totalPages(0), m_colour {}, m_paper {}, m_size(0), m_modified(0),
      m_sub(0), m_realThumb(0), m_width(0), m_height(0), m_settingsKey {}
{
    // The key is the same for every record: it is looked up (and made when missing) once per
    // user folder, not once per file of a listing.
    static std::mutex lock;
    // Shared by all records and touched only under the lock above; home is the folder for which
    // key was looked up.
    static std::string home, key;
    static bool found = false;
    const char* h = std::getenv("KELVARA_HOME");
    // An unset variable and an empty one count as the same folder.
    const std::string now = h ? h : "";
    std::lock_guard<std::mutex> guard(lock);
    // A failed lookup is not kept: found stays false and the next record tries again. A change of
    // the variable also forces a new lookup.
    if (!found || now != home) {
        char k[sizeof m_settingsKey] = {};
        found = kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, k) >= 0;
        key = found ? k : "";
        home = now;
    }
    // The array was zeroed in the initialiser list and its last byte is never written here, so the
    // key stays terminated even when cut.
    std::memcpy(m_settingsKey, key.c_str(), std::min(key.size(), sizeof m_settingsKey - 1));
}

CZuvDisp::~CZuvDisp()
{
    if (m_bitmap && !m_bitmap->IsEmpty()) deleteBitmap(m_bitmap);
}

// The assignment compares and may delete m_bitmap, so it must be null before the call. The other
// members get their first values from the assignment.
CZuvDisp::CZuvDisp(const CZuvDisp& other) : m_bitmap(nullptr) { *this = other; }

CZuvDisp& CZuvDisp::operator=(const CZuvDisp& other)
{
    if (this == &other) return *this;
    // Member-wise, except the cached bitmap: each record deletes its own, so a copy sharing it
    // would delete it twice. The copy fetches its picture again when it is drawn.
    if (m_bitmap != other.m_bitmap) deleteBitmap(m_bitmap);
    // When both records held the same pointer it was not deleted above, only dropped here, which
    // leaves the other record as its holder.
    m_bitmap = nullptr;
    // No bitmap, so no box size either. The page numbers copied below let GetBitmap fetch the
    // picture anew.
    m_boxSize = 0;
    m_page = other.m_page;
    m_totalPages = other.m_totalPages;
    std::memcpy(m_colour, other.m_colour, 8);
    std::memcpy(m_paper, other.m_paper, 8);
    m_size = other.m_size;
    m_modified = other.m_modified;
    m_sub = other.m_sub;
    m_realThumb = other.m_realThumb;
    m_width = other.m_width;
    m_height = other.m_height;
    std::memcpy(m_settingsKey, other.m_settingsKey, sizeof m_settingsKey);
    return *this;
}

// Turns bits per pixel into the text for the number of colours, such as 4 bits into "16". A depth
// without a case, including the 0 passed when there is no picture, shows the dash.
void CZuvDisp::SetColorStr(short bits)
{
    switch (bits) {
    case 1: setText8(m_colour, kFullWidthTwo); break;
    case 4: setText8(m_colour, "16"); break;
    case 8: setText8(m_colour, "256"); break;
    case 24: setText8(m_colour, kFull); break;
    default: setText8(m_colour, kDash); break;
    }
}

// Callers that have no paper size pass 127, which matches no case and so gives the dash.
void CZuvDisp::SetPaperSizeStr(unsigned char code)
{
    switch (code) {
    case 1: setText8(m_paper, "A3"); break;
    case 2: setText8(m_paper, "A4"); break;
    case 3: setText8(m_paper, "A5"); break;
    case 4: setText8(m_paper, "B3"); break;
    case 5: setText8(m_paper, "B4"); break;
    case 6: setText8(m_paper, "B5"); break;
    case 96: setText8(m_paper, kLetter); break;
    case 97: setText8(m_paper, kCard); break;
    case 98: setText8(m_paper, kPostcard); break;
    case 100: setText8(m_paper, kPhoto); break;
    case 101: setText8(m_paper, kPanorama); break;
    default: setText8(m_paper, kDash); break;
    }
}

// Clears bitmap and box size together, since m_boxSize describes the held bitmap. Page numbers and
// texts stay.
void CZuvDisp::FreeBitmap()
{
    deleteBitmap(m_bitmap);
    m_boxSize = 0;
}

void CZuvDisp::Update(CWnd* window, CZuvCtrl* ctrl, const char* path)
{
    // Must come first: a bitmap already held at box 50 would otherwise be returned unchanged. It
    // also zeroes m_boxSize, so a record without page numbers gets the default picture with no
    // catalog access.
    FreeBitmap();
    GetBitmap(window, ctrl, path, 1, 0, 50, nullptr);
}

namespace {

CBitmap* useDefault(CZuvDisp* d)
{
    // Frees the record's previous bitmap before it is replaced. m_boxSize is left alone, so the
    // default picture is not marked as made for the requested box.
    deleteBitmap(d->m_bitmap);
    d->m_bitmap = zuv_LoadDefaultBitmap();
    d->m_width = d->m_bitmap ? uint32_t(d->m_bitmap->Width()) : 0;
    d->m_height = d->m_bitmap ? uint32_t(d->m_bitmap->Height()) : 0;
    return d->m_bitmap;
}

// Scales the thumbnail so its longer side is box (keeping the aspect ratio): false on failure.
bool fitToBox(CZuvImage& image, long box, void* handle, CWnd* window)
{
    // The header is read without a test, so callers check it before they come here.
    ZUV_IMAGE* img = static_cast<ZUV_IMAGE*>(image);
    const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
    // A negative height marks a top-down bitmap; only its magnitude counts for scaling.
    int w = h->biWidth, ht = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    if (std::max(w, ht) == box) return true;
    int nw = int(box), nh = int(box);
    // The shorter side follows the ratio: 30 by 60 in a box of 50 becomes 25 by 50. For 600 by 3
    // the division gives 0, which the lower limit raises to 1.
    if (w < ht) nw = std::max(1, int(box * w / ht));
    else nh = std::max(1, int(box * ht / w));
    // With a handle the image is resized in place first. Without one this step is skipped and the
    // plain resize below does the work.
    if (handle && zuv_THM_ResizeDataUseQvgd(&image, nw, nh, handle, window) != 0) return false;
    // The header is fetched again because the resize may have replaced it. If the longer side
    // still misses the box, the plain resize follows with the same target size.
    h = static_cast<const BITMAPINFOHEADER*>(static_cast<ZUV_IMAGE*>(image)->header);
    w = h->biWidth;
    ht = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    if (std::max(w, ht) == box) return true;
    CZuvImage scaled;
    if (zuv_THM_ResizeData(&image, nw, nh, &scaled) != 0) return false;
    image = scaled;
    return true;
}

} // namespace

// Gets the picture from the catalog, or the default one when a step fails. The returned pointer is
// the record's own m_bitmap: the caller must not delete it, and it is valid only until the record
// frees or replaces it.
CBitmap* CZuvDisp::GetBitmap(CWnd* window, void* ctrlPtr, const char* path, int checkEmpty, int infoOnly,
                             long boxSize, void* handle)
{
    // A held bitmap serves only the box it was made for. One made for 50 is freed when 100 is
    // asked for, and that also resets m_boxSize for the test below.
    if (m_bitmap && m_boxSize == boxSize) return m_bitmap;
    if (m_bitmap) FreeBitmap();
    if (checkEmpty && m_page == 0 && m_totalPages == 0 && m_boxSize == 0) {
        m_bitmap = zuv_LoadDefaultBitmap();
        return m_bitmap;
    }
    auto* ctrl = static_cast<CZuvCtrl*>(ctrlPtr);
    if (!ctrl) return useDefault(this);
    ImagePtr image;
    // When only the figures are wanted no image is created, and the catalog call further down
    // receives a null pointer.
    if (!infoOnly) {
        image = newImage();
        if (!image) return useDefault(this);
    }
    ZUV_DATAINF record;
    MakeDataInfPage(path, m_page, &record);
    char folder[260];
    if (zuv_GetParentPath(path, folder, sizeof folder) < 0) return useDefault(this);
    const int trashShown = ctrl->m_manage ? ctrl->m_manage->TrashShown() : 0;
    std::unique_ptr<CZuvCtrl> temporary;
    CZuvCtrl* serving = ctrl;
    // While the trash is shown the given control serves whatever the folder. Otherwise a path from
    // another folder needs a control of its own, which lives until this method returns, so serving
    // stays valid for the closing call.
    if (!trashShown && !sameFolder(folder, ctrl->m_folder)) {
        temporary.reset(new (std::nothrow) CZuvCtrl(folder, ctrl->m_manage));
        if (!temporary || temporary->InitCatalog(folder) != S_OK) return useDefault(this);
        serving = temporary.get();
    }
    if (!serving->m_catalog && serving->InitCatalog(serving->m_folder) != S_OK) return useDefault(this);
    bool opened = false;
    // A catalog found open belongs to someone else's sequence and is left open. Only one opened
    // here is closed below, so a return added between the two would have to close it too.
    if (!serving->m_catalogOpen) {
        int mode = 0;
        const char* where = trashShown ? trashFolder().c_str() : folder;
        if (OpenCatalog(serving->m_catalog, where, 0, &mode, trashShown, 0, 0, &serving->m_catalogOpen, 0, 0) < 0)
            return useDefault(this);
        opened = true;
    }
    CBitmap* result = nullptr;
    const short r = serving->m_catalog->GetThumbCatalog(&record, image.get());
    if (r != 0) {
        result = useDefault(this);
    } else if (!infoOnly) {
        ZUV_IMAGE* img = static_cast<ZUV_IMAGE*>(*image);
        // A successful read without header or pixels makes no bitmap and no default either; the
        // method then returns null with width and height 0.
        if (img->header && img->bits) {
            CWnd* win = window ? window : ctrl->m_window;
            CBitmap* made = nullptr;
            if (!fitToBox(*image, boxSize, handle, win) || makeBitmap(&made, *image, win) != 0) {
                result = useDefault(this);
            } else {
                m_bitmap = made;
                // Set only along with a bitmap scaled to that box, as the early return at the top
                // relies on the pair matching.
                m_boxSize = int32_t(boxSize);
                result = made;
            }
        }
    }
    if (opened) CloseCatalog(serving->m_catalog, 0, &serving->m_catalogOpen, 0);
    if (infoOnly) {
        m_page = record.page;
        m_totalPages = record.totalPages;
        SetPaperSizeStr(record.paperSize);
        SetColorStr(record.colourBits);
        CFileStatus st;
        if (CFileStatus::GetStatus(path, st)) {
            // The field has 32 bits, so a larger file shows 4294967295 instead of a wrapped, much
            // smaller number.
            m_size = uint32_t(std::min<uint64_t>(st.m_size, 0xFFFFFFFFu));
            m_modified = st.m_mtime;
        }
    }
    m_width = m_bitmap ? uint32_t(m_bitmap->Width()) : 0;
    m_height = m_bitmap ? uint32_t(m_bitmap->Height()) : 0;
    return result ? result : m_bitmap;
}

// Like GetBitmap, but the picture comes from CZuvThumb and the cache folder instead of a control's
// catalog. The record keeps ownership of the returned bitmap here as well.
CBitmap* CZuvDisp::GetBitmapEx(CWnd* window, void*, const char* cacheFolder, const char* path, int infoOnly,
                               long boxSize, void* handle, int cachedOnly, char* member)
{
    if (m_bitmap && m_boxSize == boxSize) return m_bitmap;
    if (m_bitmap) FreeBitmap();
    // Without page numbers or a held bitmap's box size the default is used at once; there is no
    // switch for this as in GetBitmap.
    if (m_page == 0 && m_totalPages == 0 && m_boxSize == 0) return useDefault(this);
    ImagePtr image;
    if (!infoOnly) {
        image = newImage();
        if (!image) return useDefault(this);
    }
    char folder[260];
    if (!path || !cacheFolder || zuv_GetParentPath(path, folder, sizeof folder) < 0) return useDefault(this);
    char root[260];
    copyText(root, sizeof root, cacheFolder);
    char file[260];
    copyText(file, sizeof file, path);
    CZuvThumb thumb(nullptr, root, ZUV_AREA {uint32_t(boxSize), uint32_t(boxSize)}, handle);
    ZUV_FILEINF_KP info {};
    // A record still at page 0 asks for page 1; other page numbers go through as they are.
    const short r = thumb.zuv_THM_MkThumbData_Kp(file, short(m_page ? m_page : 1), image.get(), &info, cachedOnly,
                                                 nullptr, member);
    // Null instead of the default picture lets a caller that asked for cached data only tell this
    // result from a failure. The old bitmap is already freed by now.
    if (r == -5 && cachedOnly) return nullptr;
    if (r != 0) return useDefault(this);
    if (!infoOnly) {
        const ZUV_IMAGE* img = static_cast<ZUV_IMAGE*>(*image);
        if (!img->header || !img->bits) return useDefault(this);
        CBitmap* made = nullptr;
        // The handle was given to the CZuvThumb constructor, so null is passed here and only the
        // plain resize can run.
        if (!fitToBox(*image, boxSize, nullptr, window) || makeBitmap(&made, *image, window) != 0) return useDefault(this);
        m_bitmap = made;
        m_boxSize = int32_t(boxSize);
    }
    SetPaperSizeStr(127);
    SetColorStr(info.colour);
    // A negative size would turn into a huge unsigned number, so it becomes 0.
    m_size = uint32_t(std::max<int32_t>(info.size, 0));
    m_modified = info.modified;
    m_width = m_bitmap ? uint32_t(m_bitmap->Width()) : 0;
    m_height = m_bitmap ? uint32_t(m_bitmap->Height()) : 0;
    return m_bitmap;
}

// Fills a record from the control's catalog, which must already exist: without one the result is
// -1 and no message. The bitmap is made unscaled and m_boxSize is not set.
long CZuvCtrl::GetDispInf(const char* path, CZuvDisp* display, CFileStatus* status, unsigned long page, int withBitmap)
{
    if (display) display->m_bitmap = nullptr;
    if (!m_catalog) return -1;
    ZUV_DATAINF record;
    MakeDataInfPage(path, page, &record);
    ImagePtr image;
    if (withBitmap) {
        image = newImage();
        if (!image) {
            message(kMsgNoMemory);
            return -1;
        }
    }
    const short r = m_catalog->GetThumbCatalog(&record, image.get());
    if (r != 0) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, path);
        else message(kMsgCatalogRead, 0, path);
        return -1;
    }
    // An image without a header is no error: the record goes without a bitmap but still gets its
    // figures, and the result is 0.
    if (withBitmap && display && static_cast<ZUV_IMAGE*>(*image)->header) {
        const short b = makeBitmap(&display->m_bitmap, *image, m_window);
        if (b != 0) {
            if (b == -4) message(kMsgNoMemory);
            else if (b == -3) message(kMsgThumbDiskFull);
            else message(kMsgStepFailed, 0, "MkThumbData");
            return -1;
        }
    }
    // Reached only when the steps above succeeded, so a failure leaves the previous figures in
    // place.
    ShowFigures(display, record, status);
    return 0;
}

// Copies the catalog's figures into the record and leaves its bitmap alone. A null display is
// ignored; a null status keeps the earlier size and time.
void zuvctl::ShowFigures(CZuvDisp* display, const ZUV_DATAINF& record, const CFileStatus* status)
{
    if (!display) return;
    display->m_page = record.page;
    display->m_totalPages = record.totalPages;
    display->SetPaperSizeStr(record.paperSize);
    display->SetColorStr(record.colourBits);
    if (status) {
        display->m_size = uint32_t(std::min<uint64_t>(status->m_size, 0xFFFFFFFFu));
        display->m_modified = status->m_mtime;
    }
}

// Reads the figures through the thumbnail library without making a picture. Failure of that read
// returns before the record is touched.
HRESULT CZuvCtrl::GetDispInfEx(const char* path, CZuvDisp* display, unsigned long page)
{
    if (!path || !display) return E_FAIL;
    char root[260];
    copyText(root, sizeof root, m_cacheFolder);
    char file[260];
    copyText(file, sizeof file, path);
    CZuvThumb thumb(nullptr, root, ZUV_AREA {m_cacheBox, m_cacheBox}, m_manage ? m_manage->GetLeadTools() : nullptr);
    ZUV_FILEINF_KP info {};
    if (thumb.zuv_GetFileInf_Kp(file, short(page), &info, root) != 0) return E_FAIL;
    display->m_bitmap = nullptr;
    // These counts arrive signed; a negative one becomes 0 before the unsigned conversion.
    display->m_totalPages = uint32_t(std::max<int16_t>(info.totalPages, 0));
    display->m_page = uint32_t(std::max<int32_t>(info.page, 0));
    display->SetColorStr(info.colour);
    display->SetPaperSizeStr(127);
    display->m_size = uint32_t(std::max<int32_t>(info.size, 0));
    display->m_modified = info.modified;
    return S_OK;
}

// Stores the page as the last one shown, then reads that page's entry for the texts. No new bitmap
// is made: the old one is dropped and GetBitmap fetches the next when asked.
long CZuvCtrl::ChangePage(const char* path, CZuvDisp* display, unsigned long page)
{
    if (!display) return -1;
    ZUV_DATAINF record;
    MakeDataInfPage(path, page, &record);
    bool opened = false;
    // The result is not looked at here because the null test on m_catalog below covers a failure.
    if (!m_catalog) InitCatalog(m_folder);
    if (!m_catalogOpen) {
        int mode = 0;
        if (!m_catalog || OpenCatalog(m_catalog, m_folder, 0, &mode, m_manage ? m_manage->TrashShown() : 0, 0, 1,
                                      &m_catalogOpen, 0, m_noProbe) < 0) {
            // A catalog that cannot be opened does not stop the page change: the record takes the
            // new page with the default picture and dashes, and the result is 0.
            deleteBitmap(display->m_bitmap);
            display->m_page = uint32_t(page);
            display->SetColorStr(0);
            display->SetPaperSizeStr(127);
            display->m_bitmap = zuv_LoadDefaultBitmap();
            return 0;
        }
        opened = true;
    }
    // Every return after the opening goes through here, so a catalog opened by this call is closed
    // on each path. If closing fails, even a successful change reports -1.
    auto finish = [&](long r) {
        if (opened && CloseCatalog(m_catalog, 0, &m_catalogOpen, 1) != 0) return -1L;
        return r;
    };
    ZUV_GDATA data {};
    copyText(data.path, sizeof data.path, path);
    data.page = uint32_t(page);
    short r = m_catalog->SetLastDspPage(&data);
    if (r != 0) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, path);
        else message(kMsgCatalogWrite, 0, path);
        return finish(-1);
    }
    ImagePtr image = newImage();
    if (!image) {
        message(kMsgNoMemory);
        return finish(-1);
    }
    r = m_catalog->GetThumbCatalog(&record, image.get());
    if (r != 0) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, path);
        else message(kMsgCatalogRead, 0, path);
        return finish(-1);
    }
    const ZUV_IMAGE* img = static_cast<ZUV_IMAGE*>(*image);
    // Done only after both catalog calls succeeded; on an earlier failure the record keeps its old
    // picture and page.
    deleteBitmap(display->m_bitmap);
    display->m_boxSize = 0;
    display->m_page = uint32_t(page);
    if (img->header && img->bits) {
        display->SetColorStr(record.colourBits);
        display->SetPaperSizeStr(record.paperSize);
    } else {
        display->SetColorStr(0);
        display->SetPaperSizeStr(127);
    }
    return finish(0);
}

// Unlike ChangePage, this makes the new bitmap at once and puts it into the record.
long CZuvCtrl::ChangePageEx(const char* path, CZuvDisp* display, unsigned long page, const char* cacheFolder,
                            long boxSize, void* handle)
{
    if (!path || !display || !cacheFolder) return -1;
    ImagePtr image = newImage();
    if (!image) {
        message(kMsgNoMemory);
        return -1;
    }
    char root[260], file[260], sub[260] = {};
    copyText(root, sizeof root, cacheFolder);
    copyText(file, sizeof file, path);
    CZuvThumb thumb(nullptr, root, ZUV_AREA {uint32_t(boxSize), uint32_t(boxSize)}, handle);
    ZUV_FILEINF_KP info {};
    const short r = thumb.zuv_THM_MkThumbData_Kp(file, short(page), image.get(), &info, 0, nullptr, nullptr);
    const ZUV_IMAGE* img = static_cast<ZUV_IMAGE*>(*image);
    // Stores the page only if the subfolder can be determined; the outcome does not affect the
    // method's result.
    auto recordPage = [&]() {
        if (thumb.zuv_GetThumbSubFolder(file, root, sub) == 0) thumb.imsf_SetThumbCurPage(sub, file, short(page));
    };
    // This code without a header still counts as a page change: the page is stored and the record
    // is left with no bitmap and with dashes.
    if (r == -5 && !img->header) {
        deleteBitmap(display->m_bitmap);
        display->m_boxSize = 0;
        recordPage();
        display->m_page = uint32_t(page);
        display->SetColorStr(0);
        display->SetPaperSizeStr(127);
        return 0;
    }
    if (r != 0 || !img->header) return -1;
    if (!fitToBox(*image, boxSize, nullptr, m_window)) return -1;
    CBitmap* made = nullptr;
    if (makeBitmap(&made, *image, m_window) != 0) return -1;
    // The old bitmap goes only once its successor exists, so the failures above leave the record
    // as it was. The page is stored later still, so a failed change is not remembered.
    deleteBitmap(display->m_bitmap);
    display->m_bitmap = made;
    display->m_boxSize = int32_t(boxSize);
    recordPage();
    display->m_page = uint32_t(page);
    display->SetColorStr(info.colour);
    display->SetPaperSizeStr(127);
    return 0;
}

// The caller's buffer must hold 260 bytes, the size passed on. Only lack of memory brings a
// message; other failures just return -1.
long CZuvCtrl::GetOrgNameInTrash(const char* path, char* out)
{
    if (!m_catalog || !out) return -1;
    const short r = m_catalog->GetOldPath(trashFolder().c_str(), path, out, 260);
    if (r == 0) return 0;
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    return -1;
}
