// Kodak Photo CD image packs: the 768 x 512 base image (read only). The higher resolutions are
// Huffman-coded residuals over it; the suite never needed more than the base image.
#include "platform/imagekit/kit_p.h"

#include <algorithm>
#include <cmath>

namespace kv::imagekit::detail {

namespace {

constexpr std::size_t kSector = 0x800;
constexpr std::size_t kBaseOffset = 96 * kSector; // after the header sectors and the two smaller images
constexpr int kBaseWidth = 768;
constexpr int kBaseHeight = 512;
// Each pair of rows: two luma rows, then one row of each chroma channel at half width.
constexpr std::size_t kBaseBytes = std::size_t(kBaseHeight / 2) * (2 * kBaseWidth + kBaseWidth);

// Orientation in the image pack attributes: 0 upright, 1 turned left, 3 turned right.
int rotation(std::span<const uint8_t> f) { return f.size() > 0x0E02 ? f[0x0E02] & 3 : 0; }

// The encoder's chroma planes are half size in both directions: between two samples the
// picture gets their mean, at the edges the last sample.
void upsample(const uint8_t* src, int w, int h, std::vector<uint8_t>& dst)
{
    const int W = 2 * w, H = 2 * h;
    dst.assign(std::size_t(W) * H, 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* d = &dst[std::size_t(2 * y) * W];
        const uint8_t* s = src + std::size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            d[2 * x] = s[x];
            d[2 * x + 1] = x + 1 < w ? uint8_t((s[x] + s[x + 1] + 1) >> 1) : s[x];
        }
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = &dst[std::size_t(2 * y) * W];
        const uint8_t* b = y + 1 < h ? a + 2 * W : a;
        uint8_t* d = &dst[std::size_t(2 * y + 1) * W];
        for (int x = 0; x < W; ++x)
            d[x] = uint8_t((a[x] + b[x] + 1) >> 1);
    }
}

// PhotoYCC to RGB: the Kodak inverse transform with the luma scale (1.3584) folded into the
// chroma weights, chroma zero at 156 (C1) and 137 (C2). Photo CD luma runs a little past full
// white; the top of the range (above 198) is compressed so that the brightest code is white,
// as the usual Photo CD readers show it.
uint8_t tone(double v)
{
    if (v > 198.0)
        v = 198.0 + (v - 198.0) * 57.0 / 56.0;
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

void yccToBgr(uint8_t y, uint8_t c1, uint8_t c2, uint8_t* bgr)
{
    const double cb = int(c1) - 156;
    const double cr = int(c2) - 137;
    bgr[2] = tone(y + 1.340762 * cr);
    bgr[1] = tone(y - 0.317038 * cb - 0.682243 * cr);
    bgr[0] = tone(y + 1.632639 * cb);
}

} // namespace

bool isPcd(std::span<const uint8_t> f)
{
    return f.size() >= kSector + 4 && std::memcmp(&f[kSector], "PCD_", 4) == 0;
}

Expected<PageInfo> pcdInfo(std::span<const uint8_t> f)
{
    if (!isPcd(f))
        return failWith(kUnknownFormat);
    if (f.size() < kBaseOffset + kBaseBytes)
        return failWith(kErrBadData, "the base image is missing");
    PageInfo info;
    info.pages = 1;
    const bool turned = rotation(f) == 1 || rotation(f) == 3;
    info.width = turned ? kBaseHeight : kBaseWidth;
    info.height = turned ? kBaseWidth : kBaseHeight;
    info.bits = 24;
    info.compression = "PhotoYCC";
    return info;
}

Expected<std::vector<uint8_t>> pcdLoad(std::span<const uint8_t> f)
{
    auto info = pcdInfo(f);
    if (!info)
        return Unexpected<Error>{info.error()};
    std::vector<uint8_t> luma(std::size_t(kBaseWidth) * kBaseHeight);
    std::vector<uint8_t> c1(std::size_t(kBaseWidth / 2) * (kBaseHeight / 2));
    std::vector<uint8_t> c2(c1.size());
    const uint8_t* p = f.data() + kBaseOffset;
    for (int y = 0; y < kBaseHeight / 2; ++y) {
        std::memcpy(&luma[std::size_t(2 * y) * kBaseWidth], p, 2 * kBaseWidth);
        p += 2 * kBaseWidth;
        std::memcpy(&c1[std::size_t(y) * (kBaseWidth / 2)], p, kBaseWidth / 2);
        p += kBaseWidth / 2;
        std::memcpy(&c2[std::size_t(y) * (kBaseWidth / 2)], p, kBaseWidth / 2);
        p += kBaseWidth / 2;
    }
    std::vector<uint8_t> u1, u2;
    upsample(c1.data(), kBaseWidth / 2, kBaseHeight / 2, u1);
    upsample(c2.data(), kBaseWidth / 2, kBaseHeight / 2, u2);

    const int rot = rotation(f);
    DibOut out;
    if (auto s = newDib(out, info->width, info->height, 24, {}, 96, 96); !s)
        return Unexpected<Error>{s.error()};
    for (int y = 0; y < kBaseHeight; ++y)
        for (int x = 0; x < kBaseWidth; ++x) {
            const std::size_t i = std::size_t(y) * kBaseWidth + std::size_t(x);
            // Turned left (1): the picture is shown turned back right, and the other way for 3.
            int ox = x, oy = y;
            if (rot == 1) {
                ox = y;
                oy = kBaseWidth - 1 - x;
            } else if (rot == 3) {
                ox = kBaseHeight - 1 - y;
                oy = x;
            }
            yccToBgr(luma[i], u1[i], u2[i], out.rowTop(oy) + 3 * std::size_t(ox));
        }
    return std::move(out.block);
}

} // namespace kv::imagekit::detail
