// The page object: life cycle, the bitmap header and the display state.
#include "imaging/container/ifio/page/imagepage_p.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

namespace kv::ifio {

namespace {

// Palette entries of a header: biClrUsed when set, else by bits per pixel (times planes).
DWORD coloursOf(const BITMAPINFOHEADER& h)
{
    // An explicit count wins over the depth. Otherwise bits times planes decides: 1 bit in 4
    // planes gives 16 entries, as 4 bits in 1 plane does, and a 24-bit header gives 0.
    if (h.biClrUsed)
        return h.biClrUsed;
    switch (unsigned(h.biBitCount) * h.biPlanes) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

} // namespace

CImagePage::CImagePage() { moduleCounts().objectCreated(); }

CImagePage::~CImagePage()
{
    // The block comes from calloc in ensureInfo, so it goes back through free.
    std::free(m_info);
    freeObjects();
    // Kept objects are the page's as much as the table's: they go with it.
    freeKept();
    // The error_code overloads keep the destructor from throwing. A file that is already gone, for
    // instance deleted by a page sharing it, is simply passed over.
    std::error_code ec;
    if (!m_imageFile.empty())
        std::filesystem::remove(m_imageFile, ec);
    if (!m_pixelFile.empty())
        std::filesystem::remove(m_pixelFile, ec);
    // Must follow the removals: it lets go of work files whose names are gone, and before this
    // point the names still exist.
    forgetWorkFiles();
    moduleCounts().objectDestroyed();
}

HRESULT CImagePage::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IImagePage) {
        *ppv = static_cast<IImagePage*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CImagePage::AddRef() { return ++m_refs; }

ULONG CImagePage::Release()
{
    // The new count is held in a local because the member can't be read once the object has
    // deleted itself.
    const ULONG n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

void CImagePage::freeObjects()
{
    // Pointers handed out earlier by GetObject are dead after this. The clear that follows keeps
    // the table from holding freed blocks.
    for (ANNOTOBJ* o : m_objects)
        std::free(o);
    m_objects.clear();
}

void CImagePage::freeKept()
{
    for (ANNOTOBJ* o : m_kept)
        std::free(o);
    m_kept.clear();
}

const BITMAPINFOHEADER* CImagePage::header() const { return m_info ? &m_info->bmiHeader : nullptr; }
// Without a header the size and depth read as 0, so callers in this class need no null test of
// their own.
int32_t CImagePage::width() const { return m_info ? m_info->bmiHeader.biWidth : 0; }
int32_t CImagePage::height() const { return m_info ? m_info->bmiHeader.biHeight : 0; }
int CImagePage::bitCount() const { return m_info ? m_info->bmiHeader.biBitCount : 0; }
size_t CImagePage::fileStride() const
{
    // Rows are padded to whole 32-bit words. 33 pixels at 1 bit give (33 + 31) / 32 = 2 words, so
    // 8 bytes; a page without a header gives 0.
    return ((size_t(uint32_t(width())) * size_t(bitCount()) + 31) / 32) * 4;
}

bool CImagePage::storageExists() const
{
    std::error_code ec;
    const std::string& f = storageFile();
    // An error while asking counts as no storage: the error_code form returns false instead of
    // throwing.
    return !f.empty() && std::filesystem::is_regular_file(f, ec);
}

bool CImagePage::ensureInfo()
{
    // The block is made once at its full fixed size. SetBitmapInfo refills it in place, so
    // pointers given out by GetPalette and GetBitmapInfo don't move when a new header is set.
    if (!m_info)
        m_info = static_cast<BITMAPINFO*>(std::calloc(1, kBitmapInfoBlock));
    return m_info != nullptr;
}

// ---- header slots -------------------------------------------------------------------------------

HRESULT CImagePage::GetBitCount(DWORD* bits)
{
    const int b = bitCount();
    // With no header or another depth, *bits keeps the caller's value although the call returns
    // S_OK, so a caller should preset it.
    if (bits && (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32))
        *bits = DWORD(b);
    return S_OK;
}

HRESULT CImagePage::GetSize(SIZE* size, BOOL displayed)
{
    if (!size)
        return S_OK;
    size->cx = width();
    size->cy = height();
    // The header keeps the stored size; only the answer is exchanged. A stored 640 x 480 page at
    // rotation 90 is reported as 480 x 640.
    if (displayed && (m_rotation == 90 || m_rotation == 270))
        std::swap(size->cx, size->cy);
    return S_OK;
}

HRESULT CImagePage::GetImageSize(DWORD* bytes)
{
    if (bytes)
        *bytes = m_info ? m_info->bmiHeader.biSizeImage : 0;
    return S_OK;
}

HRESULT CImagePage::GetColorCount(DWORD* count)
{
    if (count)
        *count = m_colours;
    return S_OK;
}

HRESULT CImagePage::GetPalette(RGBQUAD** palette)
{
    if (palette)
        *palette = m_info ? m_info->bmiColors : nullptr;
    return S_OK;
}

HRESULT CImagePage::SetPalette(const RGBQUAD* palette)
{
    // The caller's array must hold as many entries as GetColorCount reports, since that many are
    // read. Without a header nothing is stored, and the result is still S_OK.
    if (m_info && palette && m_colours <= 256)
        std::memcpy(m_info->bmiColors, palette, size_t(m_colours) * sizeof(RGBQUAD));
    return S_OK;
}

HRESULT CImagePage::SetBitmapInfo(const BITMAPINFO* info)
{
    if (!info)
        return E_FAIL;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Counted before the page is touched, so a refused header leaves the old header and its sizes
    // as they were.
    const DWORD colours = coloursOf(h);
    // The page keeps room for 256 entries: a header announcing more cannot be taken.
    if (colours > 256)
        return E_FAIL;
    if (!ensureInfo())
        return E_FAIL;
    m_colours = colours;
    // Header plus palette: 40 + 4 * 256 = 1064 bytes at 8 bits. The caller's block must be at
    // least this long, with the palette directly behind a 40-byte header.
    m_infoSize = 40 + 4 * colours;
    // Clears what a longer former palette would leave behind the new one.
    std::memset(m_info, 0, kBitmapInfoBlock);
    std::memcpy(m_info, info, m_infoSize);
    m_info->bmiHeader.biSize = 40;
    // The first byte of the first palette entry is its blue part: 255 when entry 0 is white, 0
    // when it is black. Without a palette it is 0 because the block was just cleared.
    m_polarity = reinterpret_cast<const BYTE*>(m_info->bmiColors)[0];
    const uint64_t stride = ((uint64_t(uint32_t(h.biWidth)) * h.biBitCount + 31) / 32) * 4;
    m_fileHeader.bfType = 0x4D42; // "BM"
    // 54 is the 14-byte file header plus the 40-byte bitmap header. For 100 x 50 at 8 bits the
    // pixels start at 1024 + 54 = 1078 and the size is 1078 + 100 * 50 = 6078.
    m_fileHeader.bfOffBits = 4 * colours + 54;
    m_fileHeader.bfSize = DWORD(4 * colours + stride * uint64_t(uint32_t(h.biHeight)) + 54);
    return S_OK;
}

HRESULT CImagePage::GetImageHeader(BITMAPINFO** info) { return GetBitmapInfo(info); }

HRESULT CImagePage::GetBitmapInfoSize(DWORD* bytes)
{
    if (bytes)
        *bytes = m_infoSize;
    return S_OK;
}

HRESULT CImagePage::GetBitmapInfo(BITMAPINFO** info)
{
    if (info)
        *info = m_info;
    return S_OK;
}

HRESULT CImagePage::GetResolution(DWORD* x, DWORD* y, BOOL displayed)
{
    // Dots per inch from pels per metre, rounded half up by the next decimal digit.
    auto dpi = [](LONG ppm) {
        // Widened to 64 bits so that the multiplication by 1000 can't overflow. 3779 pels per
        // metre give 95 with the next digit 9, so 96; 11811 give exactly 300.
        const int64_t v = ppm;
        int64_t d = v * 100 / 3937;
        if ((v * 1000 / 3937) % 10 > 4)
            ++d;
        return DWORD(d);
    };
    // The members keep the resolution of the stored picture. The exchange for a quarter turn is
    // made on the local copies, so repeated calls don't swap them back and forth.
    m_xRes = m_info ? dpi(m_info->bmiHeader.biXPelsPerMeter) : 0;
    m_yRes = m_info ? dpi(m_info->bmiHeader.biYPelsPerMeter) : 0;
    DWORD rx = m_xRes, ry = m_yRes;
    if (displayed && (m_rotation == 90 || m_rotation == 270))
        std::swap(rx, ry);
    if (x)
        *x = rx;
    if (y)
        *y = ry;
    return S_OK;
}

// ---- display state ------------------------------------------------------------------------------

HRESULT CImagePage::Rotate(DWORD angle, DWORD* /*detail*/)
{
    m_rotation += angle;
    // One subtraction is enough as long as the angle is below 360: 270 + 180 = 450 becomes 90.
    // Larger angles would leave the rotation out of range.
    if (m_rotation >= 360)
        m_rotation -= 360;
    // A pending mirror axis is an axis of the stored picture: a quarter turn exchanges them.
    if (m_mirror != kMirrorNone && (angle == 90 || angle == 270))
        m_mirror ^= 1;
    return S_OK;
}

HRESULT CImagePage::GetRotation(DWORD* angle)
{
    if (angle)
        *angle = m_rotation;
    return S_OK;
}

HRESULT CImagePage::HasObjects(BOOL* has)
{
    if (has)
        *has = m_objects.empty() ? 0 : 1;
    return S_OK;
}

HRESULT CImagePage::GetPolarity(BYTE* polarity)
{
    if (polarity)
        *polarity = m_polarity;
    return S_OK;
}

HRESULT CImagePage::SetMirror(DWORD axis, DWORD* detail)
{
    if (axis > 1)
        return S_OK; // only the two axes can be asked for
    // At most one axis is pending at a time. Asking for the same axis again cancels it, and asking
    // for the other one turns the pair into a rotation.
    if (m_mirror == kMirrorNone) {
        m_mirror = axis;
    } else if (m_mirror == axis) {
        m_mirror = kMirrorNone;
    } else {
        // Mirrors about both axes make a half turn.
        m_mirror = kMirrorNone;
        Rotate(180, detail);
    }
    return S_OK;
}

HRESULT CImagePage::GetMirror(DWORD* axis)
{
    if (axis)
        *axis = m_mirror;
    return S_OK;
}

HRESULT CImagePage::SetDeskew(DWORD value, DWORD*)
{
    m_deskew = value;
    return S_OK;
}

HRESULT CImagePage::GetDeskew(DWORD* value)
{
    if (value)
        *value = m_deskew;
    return S_OK;
}

HRESULT CImagePage::SetDespeckle(DWORD value, DWORD*)
{
    m_despeckle = value;
    return S_OK;
}

HRESULT CImagePage::GetDespeckle(DWORD* value)
{
    if (value)
        *value = m_despeckle;
    return S_OK;
}

HRESULT CImagePage::SetPageCount(DWORD count)
{
    m_pageCount = count;
    return S_OK;
}

HRESULT CImagePage::SetProcessed(DWORD value, DWORD*)
{
    // The pending mirror, deskew and despeckle are dropped together here; the rotation stays as it
    // is.
    m_processed = value;
    m_mirror = kMirrorNone;
    m_deskew = 0;
    m_despeckle = 0;
    return S_OK;
}

HRESULT CImagePage::GetProcessed(DWORD* value)
{
    if (value)
        *value = m_processed;
    return S_OK;
}

// ---- names --------------------------------------------------------------------------------------

HRESULT CImagePage::SetFiles(const char* imageFile, const char* pixelFile, DWORD kind, DWORD pageCount,
                             DWORD pageNumber, DWORD*)
{
    // A null name is stored as empty. The names held before are dropped without deleting their
    // files, while the new files become the page's to delete on destruction.
    m_imageFile = imageFile ? imageFile : "";
    m_pixelFile = pixelFile ? pixelFile : "";
    m_kind = kind;
    m_pageCount = pageCount;
    m_pageNumber = pageNumber;
    return S_OK;
}

namespace {
void copyPath(char* out, const std::string& path)
{
    if (!out)
        return;
    // The caller's buffer must have kPathChars bytes. A longer path is cut to 259 characters so
    // that the closing zero still fits.
    const size_t n = std::min(path.size(), size_t(kPathChars - 1));
    std::memcpy(out, path.data(), n);
    out[n] = 0;
}
} // namespace

HRESULT CImagePage::GetImageFile(char* path)
{
    copyPath(path, m_imageFile);
    return S_OK;
}

HRESULT CImagePage::GetPixelFile(char* path)
{
    copyPath(path, m_pixelFile);
    return S_OK;
}

HRESULT CImagePage::GetKind(DWORD* kind)
{
    if (kind)
        *kind = m_kind;
    return S_OK;
}

HRESULT CImagePage::GetPageCount(DWORD* count)
{
    if (count)
        *count = m_pageCount;
    return S_OK;
}

HRESULT CImagePage::DeleteFiles()
{
    for (std::string* name : {&m_imageFile, &m_pixelFile}) {
        std::error_code ec;
        // A name is cleared only after its file was really removed. One that could not be deleted
        // stays recorded, and the destructor tries it again.
        if (!name->empty() && std::filesystem::exists(*name, ec) && std::filesystem::remove(*name, ec))
            name->clear();
    }
    forgetWorkFiles();
    return S_OK;
}

} // namespace kv::ifio

HRESULT CreateImagePage(REFIID riid, void** page)
{
    if (!page)
        return E_POINTER;
    *page = nullptr;
    if (!(riid == IID_IImagePage))
        return E_NOINTERFACE;
    // The nothrow form makes a failed allocation show up as null, to be answered with
    // E_OUTOFMEMORY.
    auto* p = new (std::nothrow) kv::ifio::CImagePage();
    if (!p)
        return E_OUTOFMEMORY;
    *page = static_cast<IImagePage*>(p);
    return S_OK;
}
