#pragma once
// The colour menu's commands on the page shown, apart from the window: negative, grey scale and
// raising the colour depth to 16 colours, 256 colours or full colour. Each works on the whole
// page through an imaging object and writes the page's work files anew; a failed write leaves
// the page's previous image in place. The negative's undo is a second negative; the depth
// changes keep the previous image for the undo of the whole page.

#include "viewer/docs/kvviewdoc.h"
#include "viewer/docs/kvviewedit.h"

#include "platform/imagekit/adjust.h"

#include <array>
#include <functional>

namespace kvview {

// The program's fixed palettes: the 16 colours in their order, and the 256 colours (red level
// i / 32, green (i / 4) mod 8, blue i mod 4; red and green levels 0, 32, ..., 192, 255, blue
// levels 0, 64, 128, 255).
extern const std::array<RGBQUAD, 16> kSixteenColours;
std::array<RGBQUAD, 256> fixedPalette256();

// The palette a raise to `bits` (4 or 8) gives a page: 4 the 16 colours; 8 from a 2-colour page
// the 256 colours, from any other page its own first 16 entries then the 256 colours' 16 to 255.
std::vector<RGBQUAD> raisedPalette(int bits, std::span<const RGBQUAD> pagePalette);

// The colour menu's commands and when each is enabled, by the page's bits per pixel and whether
// it is a KVP page.
enum class ColourCommand { Negative, Grey, Sixteen, TwoFiftySix, FullColour, ReduceTo2, ReduceTo16, ReduceTo256,
                           Adjust, Effects };
bool colourCommandEnabled(ColourCommand command, int bits, bool kvp);

// The page's picture as it is shown (a turned page turned upright), as a packed DIB for the
// dialogs' previews; empty when it cannot be read.
std::vector<uint8_t> shownPageDib(CKvViewDoc& doc);

// The negative of the page (the undo of a negative runs it again, without progress). 1 done, 0
// after a message (259, 4353, 4621, 5641, 263).
int InvertPage(CKvViewDocs& docs, CKvViewDoc& doc, const std::function<void(int)>& progress = {});

// The effects dialog's settings: each effect runs when its box is checked, in the order posterize,
// blur or sharpen, emboss, mosaic.
struct EffectSettings {
    bool posterize = false, sharpen = false, emboss = false, mosaic = false;
    int levels = 34, amount = 0, depth = 500, direction = 0, size = 2;
    int count() const { return int(posterize) + int(sharpen) + int(emboss) + int(mosaic); }
};

// The dialogs' pixel work on an upright picture, with one overall progress: brightness, contrast
// and gamma as three thirds; the effects as equal shares ((100 / n) (k - 1) + p / n).
kv::Expected<kv::imagekit::PackedDib> applyLevels(std::span<const uint8_t> dib, int brightness, int contrast, int gamma,
                                                  const std::function<void(int)>& progress = {});
kv::Expected<kv::imagekit::PackedDib> applyEffects(std::span<const uint8_t> dib, const EffectSettings& settings,
                                                   const std::function<void(int)>& progress = {});

class CKvViewColour {
public:
    // `pieces` tells how many pasted pieces float in the view (fixed after message 5634).
    CKvViewColour(CKvViewDocs& docs, CKvViewDoc& doc, CKvViewEdit& edit, DocHost& host,
                  std::function<int()> pieces = {})
        : m_docs(docs), m_doc(doc), m_edit(edit), m_host(host), m_pieces(std::move(pieces))
    {
    }
    // OnNegative: undo kind 14. True when the page changed.
    bool Negative(const std::function<void(int)>& progress = {});
    // ChangeColourDepth: 1 grey scale, 4, 8 or 24 bits; undo kind 12. True when the page changed.
    bool ChangeColourDepth(int bits, const std::function<void(int)>& progress = {});

    // OK of the brightness, contrast and gamma dialog: false (as Cancel) for 0, 0, 100 or a failure.
    // Undo kind 12.
    bool AdjustLevels(int brightness, int contrast, int gamma, const std::function<void(int)>& progress = {});
    // OK of the effects dialog, the effects worked on the page as shown (a turned page is turned
    // upright first and back afterwards): false (as Cancel) with no effect on. Undo kind 12.
    bool ApplyEffects(const EffectSettings& settings, const std::function<void(int)>& progress = {});
    // OK of the reduce-colours dialog (1, 4 or 8 bits). Undo kind 12.
    bool ReduceColours(unsigned bits, kv::imagekit::PaletteKind palette, kv::imagekit::Dither dither, unsigned colours,
                       const std::function<void(int)>& progress = {});

private:
    // Runs `work` on the page's image (upright when `upright`) and writes it back; undo kind 12.
    bool rewrite(bool upright, const std::function<kv::Expected<kv::imagekit::PackedDib>(std::span<const uint8_t>)>& work,
                 const std::function<void(int)>& progress);
    // The common start: false when the command ends.
    bool start();

    CKvViewDocs& m_docs;
    CKvViewDoc& m_doc;
    CKvViewEdit& m_edit;
    DocHost& m_host;
    std::function<int()> m_pieces;
};

} // namespace kvview
