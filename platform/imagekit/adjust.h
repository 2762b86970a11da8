#pragma once
// Colour adjustments and effects of the imaging kit on packed DIBs: brightness, contrast and gamma,
// sharpen and blur, posterize, mosaic, emboss, and the reduction of colours to a palette with or
// without dithering. They stand in for the imaging control's pixel methods the viewer's colour
// dialogs use.
//
// Contract (as transform.h): inputs are packed, uncompressed DIBs of 4, 8, 24 or 32 bits (1-bit
// pictures fail with kUnsupported, except for `reduceColours`, which takes every depth
// `colorResolution` takes). The per-pixel adjustments (levels, posterize) give a copy of the
// source's block with its colours changed; every other result is a new DIB with a 40-byte header
// and rows bottom-up.
// Nothing throws; `progress` gets 0 to 100, rising.
//
// The control's ranges and the ImageMagick operations they equal (the kit's tests compare through
// these; u is a channel value scaled to 0..1):
// - brightness b and contrast c, each -1000..1000: "-brightness-contrast B x C" with B = b / 10 and
//   C = c / 10 percent, i.e. v = slope u + intercept with slope = max(0, tan(pi (C / 100 + 1) / 4))
//   and intercept = B / 100 + (100 - B) / 200 (1 - slope), clamped;
// - gamma g, 1..200 (0 counts as 1): "-gamma g/100", v = u ^ (100 / g), after brightness and
//   contrast;
// - sharpen s, -1000..1000: a 3 x 3 convolution with edge pixels repeated, with a = |s| / 1000:
//   sharpen (s > 0) centre 1 + 16a/9, others -2a/9; blur (s < 0) centre 1 - 8a/9, others a/9;
// - posterize n, 2..66: "+dither -posterize n", v = round(u (n - 1)) / (n - 1);
// - emboss direction 0..7 (north, north-east, east, ... clockwise) and depth 0..1000: every channel
//   v = 1/2 + k (p(x + dx, y + dy) - p(x - dx, y - dy)) with k = depth / 250, edge pixels repeated
//   (a convolution with +k and -k and a bias of 50 %);
// - mosaic n, 2..66: squares of n x n from the top-left corner (cut at the right and bottom
//   edges) take their mean colour.
// Palette pictures (4 and 8 bits) change their colour table for the per-pixel adjustments
// (brightness, contrast, gamma, posterize) and keep their pixels; the neighbourhood effects work
// on the colours and map the result back onto the picture's own table.

#include "platform/imagekit/transform.h"

#include <array>

namespace kv::imagekit {

Expected<PackedDib> adjustLevels(std::span<const uint8_t> dib, int brightness, int contrast, int gamma,
                                 const Progress& progress = {});
Expected<PackedDib> sharpen(std::span<const uint8_t> dib, int amount, const Progress& progress = {});
Expected<PackedDib> posterize(std::span<const uint8_t> dib, int levels, const Progress& progress = {});
Expected<PackedDib> emboss(std::span<const uint8_t> dib, int direction, int depth, const Progress& progress = {});
Expected<PackedDib> mosaic(std::span<const uint8_t> dib, int size, const Progress& progress = {});

// Palettes of `reduceColours`.
enum class PaletteKind : int { Fixed = 1, Optimised = 2, System = 8, User = 16 };
// Dithering of `reduceColours`: none, the six error-diffusion kernels, and an ordered (8 x 8 Bayer)
// dither.
enum class Dither : int { None = 0, FloydSteinberg = 1, Stucki = 2, Burkes = 3, Sierra = 4, StevensonArce = 5,
                          Jarvis = 6, Ordered = 7 };

// The fixed palettes: 2 entries black and white; 16 the VGA colours (black, dark red, dark green,
// olive, dark blue, purple, teal, silver, grey, red, lime, yellow, blue, magenta, cyan, white);
// 256 entries red (i / 32), green ((i / 4) mod 8) and blue (i mod 4) on the levels 0, 32, ..., 192,
// 255 and 0, 64, 128, 255. The system palette is the fixed one of the depth.
std::vector<RGBQUAD> fixedPalette(unsigned bits);

// A new DIB of `bits` (1, 4 or 8) on the palette of `kind`: the fixed or system palette of the
// depth, an optimised palette of `colours` entries (median cut; 0 means 2^bits), or `user` (1 to
// 2^bits entries). Each pixel takes its nearest entry after the dither's error is added.
Expected<PackedDib> reduceColours(std::span<const uint8_t> dib, unsigned bits, PaletteKind kind, Dither dither,
                                  unsigned colours = 0, std::span<const RGBQUAD> user = {},
                                  const Progress& progress = {});

// The number of different colours the picture uses.
Expected<uint32_t> colourCount(std::span<const uint8_t> dib);

} // namespace kv::imagekit
