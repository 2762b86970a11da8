#include "viewer/docs/colourcmds.h"

#include "platform/imagekit/transform.h"
#include "platform/memory/memory.h"

#include <cstring>

namespace kvview {

const std::array<RGBQUAD, 16> kSixteenColours = [] {
    const uint8_t rgb[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::array<RGBQUAD, 16> p{};
    for (size_t i = 0; i < 16; ++i)
        p[i] = RGBQUAD{rgb[i][2], rgb[i][1], rgb[i][0], 0};
    return p;
}();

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
    if (pagePalette.size() != 2)
        for (size_t i = 0; i < 16 && i < pagePalette.size(); ++i)
            p[i] = pagePalette[i];
    return p;
}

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
    if (!palette || count == 0 || count > 256)
        return {};
    return {palette, palette + count};
}

} // namespace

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
    m_edit.SetUndoKind(0);
    if (!InvertPage(m_docs, m_doc, progress))
        return false;
    m_edit.SetUndoKind(14);
    m_doc.Modified = true;
    return true;
}

bool CKvViewColour::ChangeColourDepth(int bits, const std::function<void(int)>& progress)
{
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return false;
    if (!start())
        return false;
    m_edit.SetUndoKind(0);
    const std::vector<RGBQUAD> palette = bits == 4 || bits == 8 ? raisedPalette(bits, pagePalette(m_doc.Page))
                                                                : std::vector<RGBQUAD>{};
    const int done = m_docs.TransformPage(
        m_doc,
        [&](CLead& lead) -> short {
            lead.EnableProgressEvents(progress ? TRUE : FALSE);
            short r = 0;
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
