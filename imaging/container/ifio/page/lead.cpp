/*
 * Holds one packed DIB and passes work on it to the imagekit functions, turning their errors into
 * the control's result codes. A picture enters through Load or SetDIB, is replaced by the turning,
 * sizing and colour steps, and leaves through Save or GetDIB. A step builds its result apart and
 * moves it into m_dib only on success, so a failed one leaves the former picture in place. The
 * resolution and depth members are shared state: GetFileInfo and Load both fill them, and Save
 * writes the resolution into the picture's header.
 */
#include "imaging/container/ifio/page/lead.h"

#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <cmath>
#include <cstring>
#include <new>

namespace ik = kv::imagekit;

std::unique_ptr<CLead> CLead::create(HWND owner)
{
    // The control is no window here: making it can only fail for want of memory.
    return std::unique_ptr<CLead>(new (std::nothrow) CLead(owner));
}

CLead::~CLead() = default;

void CLead::SetEnableMethodErrors(int32_t value) { m_enableErrors = value; }

// A description overrides the code: the caller then gets kLeadDispatchError whatever code was
// passed, and the text is kept for lastError(). Without one, m_lastError stays as the calling
// method left it, which is empty because they clear it on entry.
int16_t CLead::fail(int code, const char* description)
{
    if (description) {
        m_lastError = description;
        return int16_t(kLeadDispatchError);
    }
    return int16_t(code);
}

namespace {

// A kit error as the control reports it: memory exhaustion, the two dispatch errors the server
// tells apart, or a plain failure.
int leadCodeOf(int kitCode, const char** description)
{
    *description = nullptr;
    // Only the format and size cases set a description, and fail() relies on that to choose
    // between a dispatch error and a plain code.
    switch (kitCode) {
    case ik::kErrNoMemory:
        return kLeadNoMemory;
    case ik::kUnknownFormat: // also kErrFormat
        *description = kLeadErrorFormat;
        return kLeadDispatchError;
    case ik::kErrSize:
        *description = kLeadErrorSize;
        return kLeadDispatchError;
    default:
        return kLeadFailure;
    }
}

// A transform's errno-style error as the control's result.
int leadCodeOfTransform(int code) { return code == ik::kNoMemory ? kLeadNoMemory : kLeadFailure; }

} // namespace

int16_t CLead::GetFileInfo(const char* path, int16_t page)
{
    // Cleared before anything can fail, so that a text from an earlier call is not taken for the
    // outcome of this one.
    m_lastError.clear();
    if (!path)
        return fail(kLeadFailure);
    auto info = ik::fileInfo(path, page);
    if (!info) {
        const char* d = nullptr;
        const int code = leadCodeOf(info.error().code, &d);
        return fail(code, d);
    }
    // Reached only on success, so a failed query keeps the former values. Depth and resolution go
    // to the same members that describe the held picture, although m_dib itself is not touched.
    m_infoPages = int16_t(info->pages);
    m_bits = int16_t(info->bits);
    m_infoFormat = int16_t(info->format);
    m_infoCompress = info->compression;
    m_xRes = int16_t(info->xDpi);
    m_yRes = int16_t(info->yDpi);
    return kLeadOk;
}

int16_t CLead::Load(const char* path, int16_t bits, int16_t page, int16_t /*pages*/)
{
    m_lastError.clear();
    if (!path)
        return fail(kLeadFailure);
    // Page numbers start at 1; zero and negative values select the first page.
    auto dib = ik::loadPage(path, page < 1 ? 1 : page);
    if (!dib) {
        const char* d = nullptr;
        const int code = leadCodeOf(dib.error().code, &d);
        return fail(code, d);
    }
    std::vector<uint8_t> picture = std::move(*dib);
    BITMAPINFOHEADER h;
    std::memcpy(&h, picture.data(), sizeof h);
    // Depth 0 keeps the page as stored, and so does a depth equal to its own. Otherwise only
    // widening to 24 is done: an 8-bit page asked for as 24 is converted, while a 24-bit page
    // asked for as 8 fails.
    if (bits != 0 && bits != int16_t(h.biBitCount)) {
        if (bits != 24)
            return fail(kLeadFailure);
        auto wide = ik::colorResolution(picture, 24, {});
        if (!wide)
            return fail(leadCodeOfTransform(wide.error().code));
        picture = std::move(*wide);
        // The conversion made a new DIB, so the header copy must be read again or m_bits would
        // report the old depth.
        std::memcpy(&h, picture.data(), sizeof h);
    }
    m_dib = std::move(picture);
    m_bits = int16_t(h.biBitCount);
    m_xRes = int16_t(kv::dib::pelsPerMeterToDpi(h.biXPelsPerMeter));
    m_yRes = int16_t(kv::dib::pelsPerMeterToDpi(h.biYPelsPerMeter));
    return kLeadOk;
}

int16_t CLead::Save(const char* path, int16_t format, int16_t bits, int16_t quality, BOOL multiPage)
{
    m_lastError.clear();
    if (!path || m_dib.size() < sizeof(BITMAPINFOHEADER))
        return fail(kLeadFailure);
    // The resolution properties set before a save go into the file.
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(m_dib.data());
    // The header is changed inside m_dib, so the new resolution stays with the picture even when
    // the save fails. Zero or a negative value leaves the header's own figure.
    if (m_xRes > 0)
        h->biXPelsPerMeter = kv::dib::dpiToPelsPerMeter(m_xRes);
    if (m_yRes > 0)
        h->biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(m_yRes);
    ik::SaveOptions options;
    options.format = format;
    options.bits = bits;
    options.qualityFactor = quality;
    options.multiPage = multiPage != 0;
    const kv::Status saved = ik::savePage(path, m_dib, options);
    if (!saved) {
        const char* d = nullptr;
        const int code = leadCodeOf(saved.error().code, &d);
        return fail(code, d);
    }
    return kLeadOk;
}

int16_t CLead::Rotate(int32_t hundredths, BOOL resize, COLORREF fill)
{
    m_lastError.clear();
    if (m_dib.empty())
        return fail(kLeadFailure);
    auto turned = ik::rotate(m_dib, hundredths, resize != 0, fill);
    if (!turned)
        return fail(leadCodeOfTransform(turned.error().code));
    m_dib = std::move(*turned);
    return kLeadOk;
}

int16_t CLead::Size(float width, float height, int16_t flags)
{
    m_lastError.clear();
    if (m_dib.empty())
        return fail(kLeadFailure);
    // Rounding comes before the range test: 0.4 becomes 0 and raises the size error, while 0.5
    // becomes 1 and is accepted.
    const int64_t w = int64_t(std::lround(width)), h = int64_t(std::lround(height));
    if (w <= 0 || h <= 0)
        return fail(kLeadFailure, kLeadErrorSize);
    // Flag 1 asks for a resample that keeps thin dark strokes of a reduced bilevel picture.
    auto sized = ik::resize(m_dib, w, h, flags & 1 ? ik::ResizeMode::Area : ik::ResizeMode::Nearest);
    if (!sized)
        return fail(leadCodeOfTransform(sized.error().code));
    m_dib = std::move(*sized);
    return kLeadOk;
}

int16_t CLead::SetDIB(HGLOBAL dib)
{
    m_lastError.clear();
    const SIZE_T size = GlobalSize(dib);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
    if (!p)
        return fail(kLeadFailure);
    std::vector<uint8_t> copy;
    bool ok = false;
    try {
        if (auto v = kv::dib::view(std::span<const uint8_t>(p, size))) {
            // The size is computed from the header because a global block may be larger than
            // requested; only the DIB's own bytes are copied.
            const size_t used = kv::dib::packedSize(*v->header);
            copy.assign(p, p + used);
            ok = true;
        }
    } catch (const std::bad_alloc&) {
        // The copy can throw, and the caller's block must be unlocked on this path too. The block
        // is never freed here.
        GlobalUnlock(dib);
        return fail(kLeadNoMemory);
    }
    GlobalUnlock(dib);
    if (!ok)
        return fail(kLeadFailure);
    m_dib = std::move(copy);
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(m_dib.data());
    // Only the depth follows the new picture. The resolution properties keep their values, and a
    // later Save writes them if they are positive.
    m_bits = int16_t(h->biBitCount);
    return kLeadOk;
}

HGLOBAL CLead::GetDIB()
{
    m_lastError.clear();
    if (m_dib.empty())
        return 0;
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, m_dib.size());
    if (!block)
        return 0;
    void* p = GlobalLock(block);
    if (!p) {
        // The block is not yet handed out, so it has to be freed here; once returned, it belongs
        // to the caller.
        GlobalFree(block);
        return 0;
    }
    std::memcpy(p, m_dib.data(), m_dib.size());
    GlobalUnlock(block);
    return block;
}

int16_t CLead::ColorRes(int16_t bits, int16_t paletteKind, int16_t /*dither*/, int16_t colours)
{
    m_lastError.clear();
    if (m_dib.empty())
        return fail(kLeadFailure);
    // Placeholder error; each branch below either assigns a real result or returns.
    kv::Expected<std::vector<uint8_t>> converted = kv::fail(0);
    if (bits == 24) {
        converted = ik::colorResolution(m_dib, 24, {});
    } else if (bits == 1 || bits == 4 || bits == 8) {
        // Palette kind 16: the user palette set entry by entry (291) beforehand.
        if (paletteKind != 16 || colours <= 0 || size_t(colours) > m_userPalette.size() || colours > (1 << bits))
            return fail(kLeadFailure);
        converted = ik::colorResolution(m_dib, unsigned(bits),
                                        std::span<const RGBQUAD>(m_userPalette.data(), size_t(colours)));
    } else {
        return fail(kLeadFailure);
    }
    if (!converted)
        return fail(leadCodeOfTransform(converted.error().code));
    m_dib = std::move(*converted);
    m_bits = bits;
    return kLeadOk;
}

void CLead::SetUserPalette(int16_t index, COLORREF colour)
{
    if (index < 0 || index > 255)
        return;
    // Entries may be set in any order: setting index 3 first makes four entries, with 0 to 2 black
    // until they are set. The palette never shrinks, so earlier entries last across conversions.
    if (m_userPalette.size() <= size_t(index))
        m_userPalette.resize(size_t(index) + 1, RGBQUAD{0, 0, 0, 0});
    // RGBQUAD stores blue first, so the colour 0x0000FF, pure red, becomes {0, 0, 255, 0}.
    m_userPalette[size_t(index)] = RGBQUAD{GetBValue(colour), GetGValue(colour), GetRValue(colour), 0};
}
