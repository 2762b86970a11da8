/*
 * Changes the colours of a whole page: negative, levels, effects, fewer colours or another depth.
 * A command settles the page's pending edits through start(), then gives TransformPage a callback
 * that works on the imaging object, either directly or by passing its picture as a packed DIB
 * through a kit function and back. The undo kind is 0 during the work and becomes the command's
 * own kind only after success. The palette, levels, effects and shown-picture functions can also
 * be called on their own and leave the page unchanged.
 */
#include "viewer/docs/colourcmds.h"

#include "platform/imagekit/transform.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kvview {

const std::array<RGBQUAD, 16> kSixteenColours = [] {
    const uint8_t rgb[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::array<RGBQUAD, 16> p{};
    // The table is written red, green, blue, while RGBQUAD holds blue first, so the outer two
    // change places.
    for (size_t i = 0; i < 16; ++i)
        p[i] = RGBQUAD{rgb[i][2], rgb[i][1], rgb[i][0], 0};
    return p;
}();

// The index splits into three bits of red, three of green and two of blue. Index 100 gives red 100
// / 32 = 3, level 96; green (100 / 4) % 8 = 1, level 32; blue 100 % 4 = 0, level 0.
std::array<RGBQUAD, 256> fixedPalette256()
{
    static constexpr uint8_t redGreen[8] = {0, 32, 64, 96, 128, 160, 192, 255};
    static constexpr uint8_t blue[4] = {0, 64, 128, 255};
    std::array<RGBQUAD, 256> p{};
    for (size_t i = 0; i < 256; ++i)
        p[i] = RGBQUAD{blue[i % 4], redGreen[(i / 4) % 8], redGreen[i / 32], 0};
    return p;
}

std::vector<RGBQUAD> raisedPalette(int bits, std::span<const RGBQUAD> pagePalette)
{
    if (bits == 4)
        return {kSixteenColours.begin(), kSixteenColours.end()};
    const std::array<RGBQUAD, 256> fixed = fixedPalette256();
    std::vector<RGBQUAD> p(fixed.begin(), fixed.end());
    // A two-entry palette is passed over, so entries 0 to 15 stay the fixed ones; an empty palette
    // has the same result because the loop never runs.
    if (pagePalette.size() != 2)
        for (size_t i = 0; i < 16 && i < pagePalette.size(); ++i)
            p[i] = pagePalette[i];
    return p;
}

// A KVP page is refused the two commands that end in 16 colours; the others ignore the flag. An
// 8-bit KVP page can thus be reduced to 2 colours but not to 16.
bool colourCommandEnabled(ColourCommand command, int bits, bool kvp)
{
    switch (command) {
    case ColourCommand::Negative:
    case ColourCommand::Grey: return true;
    case ColourCommand::Sixteen: return bits == 1 && !kvp;
    case ColourCommand::TwoFiftySix: return bits == 1 || bits == 4;
    case ColourCommand::FullColour: return bits == 1 || bits == 4 || bits == 8;
    case ColourCommand::ReduceTo2: return bits == 4 || bits == 8 || bits == 24;
    case ColourCommand::ReduceTo16: return (bits == 8 || bits == 24) && !kvp;
    case ColourCommand::ReduceTo256: return bits == 24;
    case ColourCommand::Adjust:
    case ColourCommand::Effects: return bits != 1;
    }
    return false;
}

namespace {

// The imaging object's image through a kit transform, back into the object.
short throughKit(CLead& lead, const std::function<kv::Expected<kv::imagekit::PackedDib>(std::span<const uint8_t>)>& step)
{
    HGLOBAL in = lead.GetDib();
    if (!in)
        return -1;
    // The kit works on a private copy, so the global block can be freed before the step runs and
    // no failure path below has to release it.
    std::vector<uint8_t> dib(GlobalSize(in));
    std::memcpy(dib.data(), GlobalLock(in), dib.size());
    GlobalUnlock(in);
    GlobalFree(in);
    kv::Expected<kv::imagekit::PackedDib> out = step(dib);
    if (!out)
        return -1;
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, SIZE_T(out->size()));
    if (!block)
        return -1;
    std::memcpy(GlobalLock(block), out->data(), out->size());
    GlobalUnlock(block);
    // The old bitmap is dropped only once the result sits in its own block, so a failed step or
    // allocation leaves the object's image as it was.
    lead.SetBitmapHandle(0);
    const short given = lead.SetDib(block);
    GlobalFree(block);
    return given;
}

std::vector<RGBQUAD> pagePalette(IImagePage* page)
{
    DWORD count = 0;
    RGBQUAD* palette = nullptr;
    page->GetColorCount(&count);
    page->GetPalette(&palette);
    // Given this empty result, raisedPalette falls back to the fixed colours alone.
    if (!palette || count == 0 || count > 256)
        return {};
    return {palette, palette + count};
}

} // namespace

// Each phase works on the previous one's output and holds the other two settings neutral (0, 0,
// 100). Phase n at p percent reports n * 33 + p / 3 - 33, so the second at 50 gives 66 + 16 - 33 =
// 49. The third ends at 99, which is why 100 is reported separately, and only after success.
kv::Expected<kv::imagekit::PackedDib> applyLevels(std::span<const uint8_t> dib, int brightness, int contrast, int gamma,
                                                  const std::function<void(int)>& progress)
{
    namespace ik = kv::imagekit;
    // Three phases of a third each, as the control's three calls reported them.
    auto phase = [&](int n) { return [&, n](int p) { if (progress) progress(n * 33 + p / 3 - 33); }; };
    kv::Expected<ik::PackedDib> b = ik::adjustLevels(dib, brightness, 0, 100, phase(1));
    if (!b)
        return b;
    kv::Expected<ik::PackedDib> c = ik::adjustLevels(*b, 0, contrast, 100, phase(2));
    if (!c)
        return c;
    kv::Expected<ik::PackedDib> g = ik::adjustLevels(*c, 0, 0, gamma == 0 ? 1 : gamma, phase(3));
    if (g && progress)
        progress(100);
    return g;
}

kv::Expected<kv::imagekit::PackedDib> applyEffects(std::span<const uint8_t> dib, const EffectSettings& settings,
                                                   const std::function<void(int)>& progress)
{
    namespace ik = kv::imagekit;
    const int n = std::max(settings.count(), 1);
    int k = 0;
    // k is captured by reference, so one callback serves all four effects: with three switched on,
    // the second at 60 reports 33 * 1 + 20 = 53.
    auto share = [&](int p) {
        if (progress)
            progress((100 / n) * (k - 1) + p / n);
    };
    ik::PackedDib now(dib.begin(), dib.end());
    // Runs one effect on the result so far. An effect that is off counts as success and does not
    // advance k, so the progress shares cover only the effects that run.
    auto step = [&](bool on, const std::function<kv::Expected<ik::PackedDib>()>& run) -> bool {
        if (!on)
            return true;
        ++k;
        kv::Expected<ik::PackedDib> r = run();
        if (!r)
            return false;
        now = std::move(*r);
        return true;
    };
    // The chain fixes the order of the effects and stops at the first failure; the caller then
    // gets kBadArgument in place of the effect's own error.
    if (!step(settings.posterize, [&] { return ik::posterize(now, settings.levels, share); }) ||
        !step(settings.sharpen, [&] { return ik::sharpen(now, settings.amount, share); }) ||
        !step(settings.emboss, [&] { return ik::emboss(now, settings.direction, settings.depth, share); }) ||
        !step(settings.mosaic, [&] { return ik::mosaic(now, settings.size, share); }))
        return kv::fail(ik::kBadArgument);
    return now;
}

std::vector<uint8_t> shownPageDib(CKvViewDoc& doc)
{
    if (!doc.Page)
        return {};
    SIZE stored{};
    DWORD infoSize = 0, bits = 0, rotation = 0, detail = 0;
    BITMAPINFO* info = nullptr;
    // The unturned size is needed here, because ReadImage delivers the stored rows and the turning
    // comes last.
    doc.Page->GetSize(&stored, FALSE);
    doc.Page->GetBitCount(&bits);
    doc.Page->GetRotation(&rotation);
    doc.Page->GetBitmapInfoSize(&infoSize);
    doc.Page->GetBitmapInfo(&info);
    if (!info || infoSize < sizeof(BITMAPINFOHEADER) || stored.cx <= 0 || stored.cy <= 0)
        return {};
    std::vector<uint8_t> dib;
    try {
        dib.resize(infoSize + (size_t(stored.cx) * bits + 31) / 32 * 4 * size_t(stored.cy));
    } catch (const std::bad_alloc&) {
        return {};
    }
    std::memcpy(dib.data(), info, infoSize);
    RECT all{0, 0, stored.cx, stored.cy};
    if (doc.Page->ReadImage(&all, dib.data() + infoSize, 0, &detail) != S_OK)
        return {};
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    h->biHeight = std::abs(h->biHeight); // the page's rows are stored bottom-up
    h->biCompression = BI_RGB;
    if (rotation % 360 == 0)
        return dib;
    // Angles are in hundredths of a degree: a page with rotation 90 is turned by (360 - 90) * 100
    // = 27000.
    kv::Expected<kv::imagekit::PackedDib> shown =
        kv::imagekit::rotate(dib, int32_t((360 - rotation % 360) * 100), true, RGB(255, 255, 255));
    return shown ? std::move(*shown) : std::vector<uint8_t>{};
}

// The undo kind and the Modified flag are left to the caller. The backup is released and
// HeaderCopy cleared whatever the transform returned.
int InvertPage(CKvViewDocs& docs, CKvViewDoc& doc, const std::function<void(int)>& progress)
{
    const int done = docs.TransformPage(
        doc,
        [&](CLead& lead) {
            lead.EnableProgressEvents(progress ? TRUE : FALSE);
            return lead.Invert();
        },
        {}, progress);
    // The negative keeps no backup: a second negative is its undo.
    docs.ReleaseBackupPage(doc);
    doc.HeaderCopy.clear();
    return done;
}

// Refuses to go on without a page. If pasted pieces float, message 5634 must be answered with 1,
// otherwise the command ends before anything is committed; without an m_pieces callback the
// question is skipped. The commit's third argument is true, unlike the copy command's, so the
// pieces are fixed into the page before its pixels are worked on.
bool CKvViewColour::start()
{
    if (!m_doc.Page) {
        m_host.message(5889, 0, {});
        return false;
    }
    if (m_doc.Modified) {
        if (m_doc.PendingPaste && m_pieces && m_pieces() > 0 && m_host.message(5634, 1, {}) != 1)
            return false;
        m_edit.Commit(true, true, true);
    }
    m_edit.Areas.clear();
    return true;
}

bool CKvViewColour::Negative(const std::function<void(int)>& progress)
{
    if (!start())
        return false;
    // Kind 0 stands while the page is rewritten, so a failed command does not leave an earlier
    // command's undo kind behind.
    m_edit.SetUndoKind(0);
    if (!InvertPage(m_docs, m_doc, progress))
        return false;
    m_edit.SetUndoKind(14);
    m_doc.Modified = true;
    return true;
}

bool CKvViewColour::rewrite(bool upright,
                            const std::function<kv::Expected<kv::imagekit::PackedDib>(std::span<const uint8_t>)>& work,
                            const std::function<void(int)>& progress)
{
    if (!start())
        return false;
    m_edit.SetUndoKind(0);
    DWORD rotation = 0;
    m_doc.Page->GetRotation(&rotation);
    // The page shows its stored picture turned back by its rotation.
    const int32_t toShown = upright && rotation % 360 ? int32_t((360 - rotation % 360) * 100) : 0;
    const int done = m_docs.TransformPage(
        m_doc,
        [&](CLead& lead) -> short {
            // With rotation 90 the picture turns by 27000 here and by 36000 - 27000 = 9000 after
            // the work, together one full turn. When toShown is 0 both turns are skipped.
            if (toShown && lead.Rotate(toShown, TRUE, RGB(255, 255, 255)) != 0)
                return -1;
            short r = throughKit(lead, work);
            if (r != 0) {
                m_host.message(4353, 0, {});
                return r;
            }
            // Back into the stored orientation: the page's header comes from this picture.
            if (toShown && lead.Rotate(36000 - toShown, TRUE, RGB(255, 255, 255)) != 0)
                return -1;
            return 0;
        },
        {}, progress);
    if (!done)
        return false;
    m_edit.SetUndoKind(12);
    m_doc.Modified = true;
    return true;
}

bool CKvViewColour::AdjustLevels(int brightness, int contrast, int gamma, const std::function<void(int)>& progress)
{
    // Neutral settings end the command before start(), so pending edits and the selection stay
    // untouched.
    if (brightness == 0 && contrast == 0 && gamma == 100)
        return false;
    // Levels treat a pixel alike wherever it lies, so the stored orientation will do. The progress
    // callback goes to TransformPage only; applyLevels runs without one.
    return rewrite(false, [&](std::span<const uint8_t> dib) { return applyLevels(dib, brightness, contrast, gamma); },
                   progress);
}

bool CKvViewColour::ApplyEffects(const EffectSettings& settings, const std::function<void(int)>& progress)
{
    if (settings.count() == 0)
        return false;
    // Emboss has a direction and mosaic a grid of blocks, so their result depends on which way up
    // the picture is.
    return rewrite(true, [&](std::span<const uint8_t> dib) { return applyEffects(dib, settings); }, progress);
}

bool CKvViewColour::ReduceColours(unsigned bits, kv::imagekit::PaletteKind palette, kv::imagekit::Dither dither,
                                  unsigned colours, const std::function<void(int)>& progress)
{
    // An unsupported depth is turned away before start() can commit edits or clear the selection.
    if (bits != 1 && bits != 4 && bits != 8)
        return false;
    return rewrite(true,
                   [&](std::span<const uint8_t> dib) {
                       return kv::imagekit::reduceColours(dib, bits, palette, dither, colours);
                   },
                   progress);
}

bool CKvViewColour::ChangeColourDepth(int bits, const std::function<void(int)>& progress)
{
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return false;
    if (!start())
        return false;
    m_edit.SetUndoKind(0);
    // The page's palette is copied after start() has committed the edits and before TransformPage
    // rewrites the page. For 24 bits the list stays empty, and for 1 it is not used.
    const std::vector<RGBQUAD> palette = bits == 4 || bits == 8 ? raisedPalette(bits, pagePalette(m_doc.Page))
                                                                : std::vector<RGBQUAD>{};
    const int done = m_docs.TransformPage(
        m_doc,
        [&](CLead& lead) -> short {
            lead.EnableProgressEvents(progress ? TRUE : FALSE);
            short r = 0;
            // A value of 1 selects grey scale, done by the imaging object itself; a real reduction
            // to one bit per pixel goes through ReduceColours.
            if (bits == 1)
                r = lead.GrayScale();
            else
                r = throughKit(lead, [&](std::span<const uint8_t> dib) {
                    return kv::imagekit::colorResolution(dib, unsigned(bits), palette);
                });
            if (r != 0)
                m_host.message(4353, 0, {});
            return r;
        },
        {}, progress);
    if (!done)
        return false;
    m_edit.SetUndoKind(12);
    m_doc.Modified = true;
    return true;
}

} // namespace kvview
