/*
 * Draws synthetic pictures, writes them to disk and reads results back so that tests can compare
 * them pixel by pixel. A drawn Picture becomes a packed DIB, which the imaging kit saves in the
 * chosen format. readTiff turns a 1-bit page back into a Picture with 1 as black, so it can be
 * cropped and compared directly with what was drawn. The compare and tiffinfo programs give a
 * second opinion that does not depend on this code. Scratch supplies the folder and the
 * KELVARA_HOME setting, and must exist before code that reads that variable runs.
 */
#include "card/q7rmcvbf/tests/vbffixtures.h"

#include "platform/base/testing/process.h"
#include "platform/base/wintypes.h"
#include "platform/imagekit/imagekit.h"

#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace vbftest {

// Clips to the picture, so a rectangle may hang over any edge. The part outside is dropped, not
// shifted: x = -2 with w = 5 paints columns 0 to 2.
void Picture::fill(int x, int y, int w, int h, uint8_t v)
{
    for (int yy = std::max(0, y); yy < std::min(height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(width, x + w); ++xx)
            at(xx, yy) = v;
}

std::vector<uint8_t> dibOf(const Picture& p)
{
    const int entries = p.bits == 1 ? 2 : 256;
    // DIB rows are padded to a multiple of four bytes: 400 one-bit pixels give 431 / 32 = 13
    // words, or 52 bytes.
    const std::size_t stride = std::size_t((p.width * p.bits + 31) / 32 * 4);
    std::vector<uint8_t> dib(40 + 4 * entries + stride * p.height, 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = p.width;
    // A positive height means the rows are stored bottom-up, which is why the copy loop below
    // counts its target rows from the end.
    h.biHeight = p.height;
    h.biPlanes = 1;
    h.biBitCount = WORD(p.bits);
    h.biSizeImage = DWORD(stride * p.height);
    // The header wants pixels per metre: 400 dpi gives 15748. An unknown dpi stays 0.
    h.biXPelsPerMeter = h.biYPelsPerMeter = p.dpi > 0 ? LONG(std::lround(p.dpi / 0.0254)) : 0;
    std::memcpy(dib.data(), &h, 40);
    uint8_t* pal = dib.data() + 40;
    if (p.bits == 1) {
        const uint8_t q[8] = {255, 255, 255, 0, 0, 0, 0, 0};
        std::memcpy(pal, q, 8);
    } else {
        for (int i = 0; i < 256; ++i)
            pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = uint8_t(i);
    }
    uint8_t* bits = pal + 4 * entries;
    for (int y = 0; y < p.height; ++y) {
        uint8_t* row = bits + stride * std::size_t(p.height - 1 - y);
        for (int x = 0; x < p.width; ++x) {
            if (p.bits == 1) {
                // The leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1. White
                // pixels need no write because the buffer starts zeroed.
                if (p.at(x, y))
                    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else {
                row[x] = p.at(x, y);
            }
        }
    }
    return dib;
}

void save(const Picture& p, const fs::path& path, int format)
{
    kv::imagekit::SaveOptions o;
    o.format = format;
    // Throwing ends the test at once with the path, instead of letting it go on with a missing
    // file.
    if (!kv::imagekit::savePage(path, dibOf(p), o))
        throw std::runtime_error("cannot save fixture " + path.string());
}

Picture cardPicture(int width, int height, int dpi)
{
    Picture p(width, height, 1, dpi);
    p.fill(0, 0, width, 3, 1);
    p.fill(0, height - 3, width, 3, 1);
    p.fill(0, 0, 3, height, 1);
    p.fill(width - 3, 0, 3, height, 1);
    // The bars grow longer downwards, so a flipped or mirrored picture differs from the original.
    // At 400 x 240 they start at x = 50 and y = 40, 80, 120 and 160, with widths from 200 to 275.
    for (int i = 0; i < 4; ++i)
        p.fill(width / 8, height / 6 + i * height / 6, width / 2 + i * width / 16, height / 14, 1);
    return p;
}

Picture cardsPage(const std::vector<CardPlace>& cards, bool dark)
{
    Picture page(3307, 4677, 1, 400, dark ? 1 : 0);
    for (const CardPlace& c : cards) {
        const double a = c.degrees * M_PI / 180.0;
        const double ca = std::cos(a), sa = std::sin(a);
        // Half the diagonal reaches the corners at any angle, and 2 covers rounding: 1433 x 866
        // gives 837 + 2 = 839.
        const int reach = int(std::hypot(c.width, c.height) / 2) + 2;
        for (int y = c.cy - reach; y <= c.cy + reach; ++y)
            for (int x = c.cx - reach; x <= c.cx + reach; ++x) {
                if (x < 0 || y < 0 || x >= page.width || y >= page.height)
                    continue;
                // Card coordinates of the page pixel (turn back by the card's angle).
                const double dx = x - c.cx, dy = y - c.cy;
                // Going from page pixel to card position leaves no holes in a turned card, as
                // plotting card pixels onto the page could.
                const double u = dx * ca + dy * sa + c.width / 2.0;
                const double v = -dx * sa + dy * ca + c.height / 2.0;
                if (u < 0 || v < 0 || u >= c.width || v >= c.height)
                    continue;
                const bool edge = u < 4 || v < 4 || u >= c.width - 4 || v >= c.height - 4;
                // For a height of 866 the bands repeat every 144 rows and fill remainders 105 to
                // 143. The height must be at least 6, or the remainder would divide by zero.
                const bool text = u > c.width / 8.0 && u < c.width * 0.7 && int(v) % (c.height / 6) > c.height / 6 - 40 &&
                                  v > c.height / 8.0 && v < c.height * 0.9;
                page.at(x, y) = dark ? (text ? 1 : 0) : (edge || text ? 1 : 0);
            }
    }
    return page;
}

Picture readTiff(const std::string& path, int page)
{
    // This setting holds for the whole process, not just for this file.
    TIFFSetWarningHandler(nullptr);
    Picture p;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return p;
    if (!TIFFSetDirectory(t, tdir_t(page))) {
        TIFFClose(t);
        return p;
    }
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    if (bps != 1) {
        TIFFClose(t);
        return p;
    }
    // The resolution is not read, so dpi stays 0; samePixels does not look at it.
    p = Picture(int(w), int(h), 1, 0);
    std::vector<uint8_t> line(std::size_t(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, line.data(), y) < 0) {
            TIFFClose(t);
            // A page that breaks off midway gives an empty picture, not a half-filled one that
            // might be compared.
            return Picture();
        }
        for (uint32_t x = 0; x < w; ++x) {
            const bool one = (line[x >> 3] >> (7 - (x & 7))) & 1;
            // Photometric 0 means that a zero bit is white, so a set bit is black; otherwise the
            // bit is turned round.
            p.at(int(x), int(y)) = uint8_t(photometric == 0 ? one : !one);
        }
    }
    TIFFClose(t);
    return p;
}

// The rectangle must lie wholly inside p, since at() does no range check.
Picture cropOf(const Picture& p, int left, int top, int width, int height)
{
    Picture c(width, height, p.bits, p.dpi);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            c.at(x, y) = p.at(left + x, top + y);
    return c;
}

bool samePixels(const Picture& a, const Picture& b)
{
    return a.width == b.width && a.height == b.height && a.px == b.px;
}

Scratch::Scratch()
{
    // mkdtemp writes the final name into this buffer, so it has to be a writable array.
    char tmpl[] = "/tmp/kvvbf-XXXXXX";
    path = ::mkdtemp(tmpl);
    fs::create_directories(path / "home");
    ::setenv("KELVARA_HOME", (path / "home").c_str(), 1);
}

Scratch::~Scratch()
{
    std::error_code ec;
    // A test may have taken rights away from the folder; the owner's are restored so that removal
    // can work. The error code keeps the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

long differingPixels(const std::string& a, const std::string& b)
{
    std::string out;
    const int rc = kv::testing::runProgram({"compare", "-metric", "AE", a, b, "null:"}, &out, true);
    // compare exits with 1 when the images merely differ, so only a negative result counts as
    // failure here. Output that is not a number ends in the catch below.
    if (rc < 0 || out.empty())
        return -1;
    try {
        return std::stol(out);
    } catch (...) {
        return -1;
    }
}

std::string tiffinfo(const std::string& path)
{
    std::string out;
    // The exit code is ignored, so a failure shows up as text without the expected entries.
    kv::testing::runProgram({"tiffinfo", path}, &out, true);
    return out;
}

} // namespace vbftest
