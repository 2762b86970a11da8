#pragma once
// The cut-out dialog's work without its window: the image (a two-colour packed DIB), the grid,
// the caller's profile (sections "DIVIMG" and "DIVIMGNAME") and the results handed back through
// the caller's pointers. The dialog (cutout_dialog.cpp) adds the view and the buttons; the
// entries (q7rmcdiv.cpp) check the caller's arguments and build the BMP block.
//
// Result codes of the dialog and the entries: 1 OK, 0 Cancel, -1 bad input or no memory, -2 the
// image could not be loaded, trimmed or saved.
//
// Results: a movable, zero-initialised block of 16-byte rectangles (left, top, right, bottom,
// 32-bit, right and bottom exclusive) for output kind 1, or of 32-bit handles of movable blocks
// each holding a piece as a BMP file image for kind 2. The caller frees the block and every
// piece. After a failure part-way through the pieces the count is the number of handles stored,
// so the caller frees exactly what it got.

#include "platform/base/wintypes.h"
#include "viewcomp/cutout/divgrid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::cutout {

inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 0;
inline constexpr int kResultFail = -1;
inline constexpr int kResultImage = -2;

inline constexpr int kOutputRects = 1;
inline constexpr int kOutputBitmaps = 2;

// Colours of a header: its used-colours field when set, else by planes x bits per pixel
// (1 -> 2, 4 -> 16, 8 -> 256, anything else 0).
int colourCount(const BITMAPINFOHEADER& h);

// The BMP file image of a two-colour bitmap in a new movable block: "BM", total size, reserved
// words, pixel offset 54 + 4 x colours, the 40-byte header, the palette, then S =
// ((width + 31) / 32) x 4 x height bytes of pixels. bitsAvailable: bytes readable at bits
// (SIZE_MAX when the caller's block is not known). 0 and a result code (-1) when the header is
// not a bottom-up two-colour bitmap of a size that fits, the pixels are short, or memory fails.
HGLOBAL makeBmpBlock(const BITMAPINFO& info, const void* bits, std::size_t bitsAvailable, int& result);

struct CutoutArgs {
    int outputKind = kOutputRects;
    int takeBits = 0;        // memory images only: 1 makes Cancel hand back the whole image
    int sectionFlag = 0;     // 1: section "DIVIMGNAME", else "DIVIMG"
    std::string profilePath;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    CellLimits limits;
    bool fromMemory = false;
};

class CutoutSession {
public:
    explicit CutoutSession(CutoutArgs args);

    const CutoutArgs& args() const { return m_args; }
    const char* section() const { return m_args.sectionFlag == 1 ? "DIVIMGNAME" : "DIVIMG"; }

    // Start step 1: the image from a BMP block (freed in every case) or from a file that must hold
    // a two-colour page. 0, or -2 when it cannot be loaded; -1 when the cell minimum does not fit
    // the image.
    int loadBlock(HGLOBAL block);
    int loadFile(const std::string& path);
    // Loads an already decoded packed DIB (tests, the fuzz target).
    int loadDib(std::vector<uint8_t> dib);

    int32_t width() const { return m_grid.imageWidth(); }
    int32_t height() const { return m_grid.imageHeight(); }
    int32_t dpiX() const { return m_dpiX; }
    int32_t dpiY() const { return m_dpiY; }
    const std::vector<uint8_t>& dib() const { return m_dib; }

    // Steps 7 to 10 at the zoom chosen by the layout: resolution, the grid from the profile.
    void setUp(int zoom);
    ProfileGrid profileGrid() const;
    ProfileWindow profileWindow() const;

    DivGrid& grid() { return m_grid; }
    const DivGrid& grid() const { return m_grid; }

    // OK: stores the pieces through the pointers and writes the profile; 1, -1 or -2.
    int ok(int32_t& count, HGLOBAL& result, const ProfileWindow& window);
    // Cancel: with a memory image and take-bits 1 the whole image as one piece; 0, -1 or -2.
    int cancel(int32_t& count, HGLOBAL& result);

private:
    int store(const std::vector<GridRect>& pieces, int32_t& count, HGLOBAL& result);
    HGLOBAL savePiece(const GridRect& piece) const;

    CutoutArgs m_args;
    std::vector<uint8_t> m_dib;
    DivGrid m_grid;
    int32_t m_dpiX = 400, m_dpiY = 400;
};

} // namespace kv::cutout
