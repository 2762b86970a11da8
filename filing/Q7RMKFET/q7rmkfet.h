#pragma once
// The image feature extractor of the product family: what the filing control stores for every
// catalogued page (ISTOPIC, ISFTR) and what the similar-image search compares.
//
// gazou_tokutyou_tyuusyutu is a pure function of the bitmap: the same pixels give the same bytes
// and the same doubles on every run and machine (integer arithmetic throughout; each double is one
// division of two integers). The catalog finds a renamed file by comparing ISTOPIC exactly, so
// this matters. Sizes do not matter much: every feature is an area average over a fixed grid of
// the picture, so a thumbnail made at 160 pixels compares closely with one made at 240.
//
// Bitmap: a Windows DIB as the thumbnail blocks hold it: rows bottom-up for a positive height
// (top-down for a negative one), each `stride` bytes (at least the row's bytes); 1, 4 and 8 bits
// index the palette (RGBQUAD: blue, green, red, reserved), 24 bits are blue, green, red.
//
// ISTOPIC (32 bytes): bytes 0-3 the feature colour: red, green, blue of the mean of the pixels in
// the most populated cell of a 4x4x4 colour cube, then that cell's share of the picture in
// percent (0-100); 4 bytes unused (zero); brightness (mean Rec. 601 luma / 255, 0..1); spectrum
// centre X and Y: the mean blue and red difference from luma / 255 (-1..1), the picture's
// colour cast (0, 0 for grey).
//
// ISFTR (536 bytes, little-endian), version 1:
//   0   uint32  magic and version 0x3154464B ("KFT1"); never 0, so a zero first word means "no
//               features" to the callers that test it
//   4   uint16  width, uint16 height of the source
//   8   64 x uint16  colour histogram over the 4x4x4 cube, fractions of 65535
//   136 64 x 3 bytes  layout: mean red, green, blue of an 8x8 grid of the picture, top row first
//   328 32 bytes  edge profile: for a 4x4 grid, horizontal then vertical mean total variation of
//               luma along a row (column), scaled to a byte; resolution-independent for edges
//   360 32 x uint16  luma histogram, fractions of 65535
//   424 112 bytes zero
//
// gazou_ruijido gives the similarity of two ISFTR in [0, 1] (1 for identical features), or -1
// when either blob is not a 536-byte ISFTR of this version.

#include <cstddef>
#include <cstdint>

#define KV_Q7RMKFET_EXPORT extern "C" __attribute__((visibility("default")))

struct ISTOPIC {
    uint8_t colour[4];
    uint8_t unused[4];
    double brightness;
    double spectrumX;
    double spectrumY;
};
static_assert(sizeof(ISTOPIC) == 32);

inline constexpr size_t kIsftrSize = 536;
inline constexpr uint32_t kIsftrMagic = 0x3154464B;

struct ISFTR {
    uint8_t bytes[kIsftrSize];
};
static_assert(sizeof(ISFTR) == 536);

struct KV_RGBQUAD {
    uint8_t blue, green, red, reserved;
};

// 0 on success; -1 for a bitmap it cannot read (no pixels, a size of 0, a bit count other than
// 1, 4, 8, 24, a stride shorter than a row, no palette for an indexed bitmap). ftr and topic may
// each be null.
KV_Q7RMKFET_EXPORT int gazou_tokutyou_tyuusyutu(const uint8_t* bits, int32_t width, int32_t height, int32_t stride,
                                               int32_t bitCount, const KV_RGBQUAD* palette, int32_t colours,
                                               ISFTR* ftr, ISTOPIC* topic);

KV_Q7RMKFET_EXPORT double gazou_ruijido(const void* a, size_t lengthA, const void* b, size_t lengthB);

// ISCOND (100 bytes): the conditions of a similar-image search, filled by the condition dialog
// and read by the search engine. A record of zeros (a dialog that failed) stands for the default
// conditions: every aspect weighted alike and the threshold 50 %.
//   0  uint32  version 0x31434B4B ("KKC1"), or 0 for the defaults
//   4  uint8   weight of the colour atmosphere (colour histogram), 0-100
//   5  uint8   weight of the colour layout (8x8 grid and edges), 0-100
//   6  uint8   weight of the brightness (luma histogram), 0-100
//   7  uint8   threshold, percent 0-100: pages less similar are not shown
//   8  92 bytes zero
inline constexpr uint32_t kIscondMagic = 0x31434B4B;
struct ISCOND {
    uint32_t version;
    uint8_t colourWeight;
    uint8_t layoutWeight;
    uint8_t brightnessWeight;
    uint8_t threshold;
    uint8_t reserved[92];
};
static_assert(sizeof(ISCOND) == 100);

// ISENV (12 bytes), also the stored value "Image Search Result Count".
struct ISENV {
    uint8_t flag;          // 1: at most `count` pages are shown
    uint8_t unused[3];
    uint32_t count;
    uint32_t reserved;
};
static_assert(sizeof(ISENV) == 12);
static_assert(offsetof(ISENV, count) == 4);

// The similarity of two ISFTR under the weights of cond (null or a zero record: the defaults),
// in [0, 1]; -1 as gazou_ruijido. The threshold is not applied here.
KV_Q7RMKFET_EXPORT double gazou_ruijido2(const void* a, size_t lengthA, const void* b, size_t lengthB,
                                        const ISCOND* cond);
// The threshold of cond as a fraction (0.5 for the defaults).
KV_Q7RMKFET_EXPORT double gazou_kensaku_threshold(const ISCOND* cond);

// The condition dialog of the similar-image search for a sample (a packed DIB of width x height
// pixels, shown in the dialog): weights of colour atmosphere, colour layout and brightness, the
// threshold (from the stored "PicDegree", default 50 %) and the result count of env (flag and
// count). OK fills cond and env and answers 1; Cancel answers 2 and changes neither; -1 when the
// dialog cannot be made. readOnly is accepted for callers that show a read-only folder; the
// conditions are the same there. owner is the caller's window handle (0: none).
KV_Q7RMKFET_EXPORT int gazou_kensaku_jouken_settei(uint32_t owner, const void* packedDib, int width, int height,
                                                  ISCOND* cond, ISENV* env, int readOnly);
inline constexpr int kIscondTemplate = 31100;
