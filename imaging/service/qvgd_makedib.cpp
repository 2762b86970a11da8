// Command 11: the pipeline of image operations on one DIB (scale, binarise, quarter turn,
// mirror/flip/invert, canvas, despeckle, deskew, fax conversion).
#include "imaging/service/qvgd_p.h"

#include "imaging/service/dib/dib.h"
#include "imaging/service/dib/dibops.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kv::qvgd {

namespace {

// Takes a page bitmap through a fixed sequence of image steps and hands back a new block for the
// result. makeDib first checks the request and leaves early when nothing is asked, then puts a
// copy or a scaled version of the source into a Working holder. The later steps either swap the
// held block for the one they produce or change it in place, so their order decides what each of
// them sees. On failure the holder frees its block and 0 is returned; on success the block is
// released to the caller, which is makeDibCommand or the save code.
constexpr const char* kLog = "QvgdfMakeDib";

// Request switches must be exactly 0 or 1. A stray value such as 2 is refused instead of counting
// as true.
bool flag(int32_t v) { return v == 0 || v == 1; }

// The working DIB: freed on every path unless handed to the caller.
class Working {
public:
    ~Working()
    {
        if (m_h)
            GlobalFree(m_h);
    }
    HGLOBAL get() const { return m_h; }
    // A null handle keeps the current page, so a step that succeeds without giving a block of its
    // own leaves the page as it was. The old block is freed here, so no pointer or view into it
    // may be used afterwards.
    void replace(HGLOBAL h)
    {
        if (!h)
            return;
        if (m_h)
            GlobalFree(m_h);
        m_h = h;
    }
    // Zeroing the field gives up ownership; otherwise the destructor would free the block that the
    // caller now holds.
    HGLOBAL release()
    {
        const HGLOBAL h = m_h;
        m_h = 0;
        return h;
    }

private:
    HGLOBAL m_h = 0;
};

// Copies all GlobalSize bytes, so the block is locked just for the copy. A handle that cannot be
// locked gives an empty vector, which is what the callers test.
std::vector<uint8_t> bytesOf(HGLOBAL h)
{
    std::vector<uint8_t> out;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    if (!p)
        return out;
    out.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return out;
}

// The new block belongs to whoever called. When allocation or locking fails the result is 0 and
// nothing stays allocated.
HGLOBAL toGlobal(const std::vector<uint8_t>& bytes)
{
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    if (!h)
        return 0;
    void* p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        return 0;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Plain values copied out of a locked block, so they outlive the lock. They describe the page at
// the moment of factsOf and must be taken again after a step that changes it.
struct DibFacts {
    int32_t width = 0;
    int32_t height = 0;
    unsigned bits = 0;
    bool lightZero = false; // colour 0 of the table is light (its first byte non-zero)
    bool redZero = true;    // palette entry 0 has a red value of 0 (or there is no table)
};

// f is filled only when the view accepts the block. Without a colour table the two colour fields
// keep their defaults, because palette[0] may be read only when paletteCount is not zero.
bool factsOf(HGLOBAL h, DibFacts& f)
{
    const auto* p = static_cast<uint8_t*>(GlobalLock(h));
    if (!p)
        return false;
    const auto v = kv::dib::view(std::span<const uint8_t>(p, GlobalSize(h)));
    const bool ok = bool(v);
    if (ok) {
        f.width = v.value().width;
        f.height = v.value().height;
        f.bits = v.value().bitCount;
        if (v.value().paletteCount) {
            f.lightZero = v.value().palette[0].rgbBlue != 0;
            f.redZero = v.value().palette[0].rgbRed == 0;
        }
    }
    GlobalUnlock(h);
    return ok;
}

// The canvas step through the imaging kit.
int canvas(Working& work, int32_t canvasWidth, int32_t canvasHeight)
{
    // The step works on a copy of the bytes and replaces the working page at the very end, so a
    // failure in between leaves that page untouched.
    std::vector<uint8_t> bitmap = bytesOf(work.get());
    DibFacts f;
    if (bitmap.empty() || !factsOf(work.get(), f))
        return fail(kLog, 1106, QVGD_ERR_CONVERT);
    // A size of 0 keeps the page's own. Trimming goes before growing, so one side may shrink while
    // the other grows: a 1000 x 800 page on a 600 x 1200 canvas is trimmed to 600 x 800 and then
    // placed on 600 x 1200.
    const int64_t w = canvasWidth ? canvasWidth : f.width;
    const int64_t h = canvasHeight ? canvasHeight : f.height;
    if (w < f.width || h < f.height) {
        auto trimmed = kv::imagekit::trim(bitmap, 0, 0, std::min<int64_t>(w, f.width), std::min<int64_t>(h, f.height));
        if (!trimmed)
            return fail(kLog, 1107, QVGD_ERR_TRIM, trimmed.error().code);
        bitmap = std::move(trimmed.value());
    }
    // The view points into bitmap, so it is taken after the trim has replaced the bytes, and
    // bitmap must not change again until v has served its last use.
    const auto v = kv::dib::view(std::span<const uint8_t>(bitmap));
    if (!v)
        return fail(kLog, 1108, QVGD_ERR_CONVERT);
    const int32_t bw = v.value().width, bh = v.value().height;
    if (w > bw || h > bh) {
        const std::span<const RGBQUAD> palette(v.value().palette, v.value().paletteCount);
        auto grown = kv::imagekit::createBitmap(w, h, v.value().bitCount, palette, v.value().header->biXPelsPerMeter,
                                                v.value().header->biYPelsPerMeter);
        if (!grown)
            return fail(kLog, 1109, QVGD_ERR_CANVAS, grown.error().code);
        // The new canvas is white whatever colour 0 of the table is.
        const bool redZero = v.value().paletteCount == 0 || v.value().palette[0].rgbRed == 0;
        if (redZero) {
            const auto st = kv::imagekit::combine(grown.value(), 0, 0, w, h, bitmap, 0, 0, kv::imagekit::kCombineWhite);
            if (!st)
                return fail(kLog, 1110, QVGD_ERR_COMBINE, st.error().code);
        }
        // The page is centred across and starts at y 0: 600 columns on a canvas of 1000 begin at
        // (1000 - 600) / 2 = 200. This copy follows the white fill, which covers the whole canvas
        // and would wipe the page out.
        const auto st =
            kv::imagekit::combine(grown.value(), (w - bw) / 2, 0, bw, bh, bitmap, 0, 0, kv::imagekit::kCombineCopy);
        if (!st)
            return fail(kLog, 1111, QVGD_ERR_COMBINE, st.error().code);
        bitmap = std::move(grown.value());
    }
    const HGLOBAL h2 = toGlobal(bitmap);
    if (!h2)
        return fail(kLog, 1112, QVGD_ERR_CONVERT);
    work.replace(h2);
    return 1;
}

// Working frees what it holds, and some steps write into the page, so the source handle itself
// must not go in there; a full-size page is duplicated instead.
int copyOf(HGLOBAL source, Working& work)
{
    const std::vector<uint8_t> bytes = bytesOf(source);
    if (bytes.empty())
        return fail(kLog, 1103, QVGD_ERR_LOCK);
    const HGLOBAL h = toGlobal(bytes);
    if (!h)
        return fail(kLog, 1104, QVGD_ERR_MEMORY);
    work.replace(h);
    return 1;
}

} // namespace

int makeDib(const IMG_PAGEOPS& ops, HGLOBAL source, HGLOBAL* result)
{
    *result = 0;
    if (!flag(ops.reservedFlag))
        return fail(kLog, 1001, QVGD_ERR_PARAM);
    if (ops.rotation != 0 && ops.rotation != 90 && ops.rotation != 180 && ops.rotation != 270)
        return fail(kLog, 1002, QVGD_ERR_PARAM);
    if (!flag(ops.mirror) || !flag(ops.flip) || !flag(ops.deskew) || !flag(ops.despeckle) || !flag(ops.invert))
        return fail(kLog, 1003, QVGD_ERR_PARAM);
    if (ops.scaleMode < 0 || ops.scaleMode > 3)
        return fail(kLog, 1004, QVGD_ERR_PARAM);
    if (ops.binarize < 0 || ops.binarize > 5)
        return fail(kLog, 1005, QVGD_ERR_PARAM);
    if (!flag(ops.faxConvert))
        return fail(kLog, 1006, QVGD_ERR_PARAM);

    const bool fullSize = ops.scaleMode == 0 || (ops.scaleMode == 1 && ops.scaleValue == 1000) ||
                          (ops.scaleMode == 2 && ops.scaleValue == 0);
    // Success with *result still 0 tells the caller to go on with its own bitmap. The test stands
    // before the source check, so a request that asks for nothing succeeds even without a bitmap.
    if (ops.rotation == 0 && !ops.mirror && !ops.flip && !ops.deskew && !ops.despeckle && !ops.invert &&
        !ops.binarize && !ops.canvasWidth && !ops.canvasHeight && !ops.faxConvert && fullSize)
        return 1;

    if (!source)
        return fail(kLog, 1101, QVGD_ERR_PARAM);
    DibFacts src;
    if (!factsOf(source, src))
        return fail(kLog, 1102, QVGD_ERR_LOCK);
    if (src.width < 1 || src.height < 1)
        return fail(kLog, 1102, QVGD_ERR_BITMAP);

    // 1. Scale: a factor above 1 keeps the full size, exactly 1 copies.
    double factor = 1.0;
    // Three ways to say the same: mode 1 with 500 gives 0.5, mode 2 with -1 gives 2^-1 = 0.5, and
    // mode 3 with 1000 on a 2000 x 1500 page gives 1000 / 2000 = 0.5, the longer side being the
    // measure.
    if (ops.scaleMode == 1)
        factor = ops.scaleValue * 0.001;
    else if (ops.scaleMode == 2)
        factor = std::ldexp(1.0, ops.scaleValue);
    else if (ops.scaleMode == 3)
        factor = double(ops.scaleValue) / std::max(src.width, src.height);
    Working work;
    if (factor >= 1.0) {
        if (!copyOf(source, work))
            return 0;
    } else {
        HGLOBAL scaled = 0;
        // A zero or negative factor, such as mode 1 with the value 0, is refused before the scaler
        // is called.
        if (factor <= 0.0 || kv::imgdib::DibScaleDown(source, factor, &scaled) != 1 || !scaled)
            return fail(kLog, 1105, QVGD_ERR_SCALE);
        work.replace(scaled);
    }

    // 2. Binarise.
    bool binarised = false;
    if (ops.binarize) {
        // Indexed by ops.binarize, which was checked to be 0 to 5. Entry 0 is a filler, since 0
        // skips this step, and 1 and 3 select the same method.
        static constexpr int kMethod[6] = {0, kv::imgdib::kOrderedDither, kv::imgdib::kFixedThreshold,
                                           kv::imgdib::kOrderedDither, kv::imgdib::kErrorDiffusion,
                                           kv::imgdib::kAdaptiveThreshold};
        HGLOBAL bw = 0;
        if (kv::imgdib::DibReduction(work.get(), &bw, kMethod[ops.binarize], ops.threshold, ops.ditherMatrix) != 1)
            return 0;
        work.replace(bw);
        binarised = true;
    }

    // 3. Quarter turn.
    if (ops.rotation) {
        HGLOBAL turned = 0;
        if (kv::imgdib::DibRotate(work.get(), ops.rotation, &turned) != 1)
            return 0;
        work.replace(turned);
    }

    // 4. Mirror, flip and invert in one pass.
    const int reverse = (ops.invert ? kv::imgdib::kReverseInvert : 0) | (ops.mirror ? kv::imgdib::kReverseMirror : 0) |
                        (ops.flip ? kv::imgdib::kReverseFlip : 0);
    // This works on the held block itself, so no replace follows.
    if (reverse && kv::imgdib::DibReverse(work.get(), reverse) != 1)
        return 0;

    // 5. Canvas.
    if ((ops.canvasWidth || ops.canvasHeight) && !canvas(work, ops.canvasWidth, ops.canvasHeight))
        return 0;

    // 6. Despeckle a 1-bit page in place. Only a working page that is still 1-bit is cleaned: the
    // routine reads its bits as one bit per pixel.
    if (ops.despeckle && src.bits == 1) {
        DibFacts f;
        if (!factsOf(work.get(), f))
            return fail(kLog, 1113, QVGD_ERR_LOCK);
        if (f.bits == 1) {
            auto* p = static_cast<uint8_t*>(GlobalLock(work.get()));
            if (!p)
                return fail(kLog, 1113, QVGD_ERR_LOCK);
            // The view needs no test because factsOf has just accepted the same block. The lock is
            // kept across the call, since the routine works directly on these bits.
            auto v = kv::dib::view(std::span<uint8_t>(p, GlobalSize(work.get())));
            const int rc = g_outside.deSpeck(v.value().bits, v.value().width, v.value().height,
                                             int(v.value().stride), f.lightZero ? 1 : 0);
            GlobalUnlock(work.get());
            if (rc < 0)
                return fail(kLog, 1114, QVGD_ERR_DESPECKLE, rc);
        }
    }

    // 7. Deskew.
    if (ops.deskew) {
        HGLOBAL straight = 0;
        double angle = 0;
        // The choice goes by how the page came in or whether step 2 ran: 1-bit sources and
        // binarised pages take the first routine, grey and colour pages the second.
        const int rc = (src.bits == 1 || binarised)
                           ? kv::imgdib::DibDeskew(work.get(), g_outside.deSkew, &straight, &angle)
                           : kv::imgdib::DibDeskewByRotation(work.get(), g_outside.deSkew, &straight, &angle);
        if (rc != 1)
            return fail(kLog, 1115, QVGD_ERR_DESKEW);
        work.replace(straight);
    }

    // 8. Fax pages of 200 x 100 dpi.
    if (ops.faxConvert) {
        HGLOBAL doubled = 0;
        if (kv::imgdib::ConvertFromFax(work.get(), &doubled) != 1)
            return 0;
        work.replace(doubled);
    }

    *result = work.release();
    return 1;
}

int makeDibCommand(IMG_MAKEDIB& rec)
{
    HGLOBAL result = 0;
    // rec.result is written on success only, and 0 there means that no operation was needed.
    if (!makeDib(rec.ops, rec.ops.dib, &result))
        return 0;
    rec.result = result;
    return 1;
}

} // namespace kv::qvgd
