// A page brought to the form of a TIFF Class F page: 1 bit, 204 x 196 dpi, 1728 pixels wide.
#include "output/qvoutifax/ifax_p.h"

#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace kv::qvoutifax {

std::vector<uint8_t> faxPage(const std::vector<uint8_t>& dib)
{
    const auto v = kv::dib::view(std::span<const uint8_t>(dib));
    if (!v)
        return {};
    // The fallback also keeps dpiX and dpiY above zero, which the two divisions below rely on.
    auto dpiOf = [](int32_t pelsPerMeter) {
        const int32_t dpi = kv::dib::pelsPerMeterToDpi(pelsPerMeter);
        return dpi > 0 ? dpi : 200;
    };
    const int64_t dpiX = dpiOf(v->header->biXPelsPerMeter), dpiY = dpiOf(v->header->biYPelsPerMeter);
    // Adding half the divisor rounds to the nearest pixel: 2550 pixels at 300 dpi give (520200 +
    // 150) / 300 = 1734. The products are 64-bit so that large pages do not overflow.
    int64_t width = std::max<int64_t>(1, (int64_t(v->width) * 204 + dpiX / 2) / dpiX);
    int64_t height = std::max<int64_t>(1, (int64_t(v->height) * 196 + dpiY / 2) / dpiY);
    if (width > kIfaxWidth) {
        // The height is scaled first because it needs the old width: 2156 lines at width 1734
        // become 2156 * 1728 / 1734 = 2148.
        height = std::max<int64_t>(1, height * kIfaxWidth / width);
        width = kIfaxWidth;
    }
    // Full colour first, so that the reduction averages and the threshold sees greys.
    auto colour = kv::imagekit::colorResolution(dib, 24, {});
    if (!colour)
        return {};
    auto sized = kv::imagekit::resize(*colour, width, height, kv::imagekit::ResizeMode::Area);
    if (!sized)
        return {};
    // Index 0 is black and 1 white, both here and in the page made below, so the copied bits keep
    // their meaning.
    const RGBQUAD bilevel[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    auto bits = kv::imagekit::colorResolution(*sized, 1, bilevel);
    if (!bits)
        return {};
    auto page = kv::imagekit::createBitmap(kIfaxWidth, height, 1, bilevel, kv::dib::dpiToPelsPerMeter(204),
                                           kv::dib::dpiToPelsPerMeter(196));
    if (!page || !kv::imagekit::combine(*page, 0, 0, width, height, *bits, 0, 0, kv::imagekit::kCombineCopy))
        return {};
    return std::move(*page);
}

} // namespace kv::qvoutifax
