/*
 * Fits two page pictures together, joins them into one bitmap and opens that as a new document.
 * The search tries offsets of picture 2, scores the overlap by its mean luminance difference and
 * keeps the lowest score, where -1 means that nothing could be compared. Joining then paints both
 * pictures onto one canvas at the rectangles found. StitchPages runs the chain: convert both pages
 * to 24 bits, place them, search if asked, choose a temporary name, check the disk space, join,
 * save, open, and delete the file. Canvas sizes are taken from right and bottom edges, so the
 * rectangles must be normalized first.
 */
#include "viewer/docs/stitch.h"

#include "viewer/docs/colourcmds.h"
#include "viewer/logic/viewutil.h"

#include "platform/imagekit/imagekit.h"
#include "platform/memory/dib.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kvview {

namespace {

// A picture and its place on the canvas. The pixel bytes stay with the caller and must outlive it.
// They must be 24-bit, since pixel() steps three bytes per pixel; searchStitchOffset and
// joinPictures check this before making one.
struct Picture {
    kv::dib::ConstView v;
    RECT at;
    // The pixel at canvas point (x, y) as 0xRRGGBB, white outside the picture.
    uint32_t pixel(LONG x, LONG y) const
    {
        const LONG px = x - at.left, py = y - at.top;
        // The limits are the picture's own size, not the rectangle's: where `at` is larger than
        // the picture, the excess reads as white.
        if (px < 0 || py < 0 || px >= v.width || py >= v.height)
            return 0xFFFFFF;
        // The bytes lie in the order blue, green, red.
        const uint8_t* p = v.row(int32_t(py)) + size_t(px) * 3;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

// A weighted brightness from 0 for black to about 99.95 for white. The root spreads the dark
// tones: a grey of 128 gives about 70.8, not 50.
double luminance(uint32_t rgb)
{
    const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return 10.0 * std::sqrt(100.0 * (0.263 * r + 0.655 * g + 0.081 * b) / 255.0);
}

RECT intersect(const RECT& a, const RECT& b)
{
    // Right and bottom are exclusive, so rectangles that only touch, such as 0 to 100 and 100 to
    // 200, do not overlap and give the zero rectangle.
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top)
        return RECT{0, 0, 0, 0};
    return r;
}

bool emptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
bool sameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// LineDifference for a row (horizontal) or column of the overlap.
double lineDifference(const Picture& one, const Picture& two, const RECT& o, bool row, LONG line, bool precise,
                      int pass)
{
    double sum = 0;
    int n = 0;
    if (!precise) {
        const RECT& r1 = one.at;
        // A line on picture 1's own border has no pixel of picture 1 beyond it; reading on could
        // compare with the white outside the picture.
        if (row ? (line == r1.top || line == r1.bottom - 1) : (line == r1.left || line == r1.right - 1))
            return -1;
        // Steps from picture 2's edge to the neighbouring line of picture 1, to see whether the
        // image carries on across the border: with picture 2's top at 50, its row 50 is compared
        // with row 49 of picture 1.
        const LONG outside = row ? (line == two.at.top ? -1 : 1) : (line == two.at.left ? -1 : 1);
        for (LONG i = row ? o.left : o.top; i < (row ? o.right : o.bottom); ++i) {
            const uint32_t a = row ? two.pixel(i, line) : two.pixel(line, i);
            const uint32_t b = row ? one.pixel(i, line + outside) : one.pixel(line + outside, i);
            sum += std::abs(luminance(a) - luminance(b));
            ++n;
        }
    } else {
        // The coarse pass (2) takes every second pixel, and scoreOverlap every second row: about a
        // quarter of the overlap. This branch works by rows only and ignores `row`.
        const LONG every = pass == 2 ? 2 : 1;
        for (LONG x = o.left; x < o.right; x += every) {
            sum += std::abs(luminance(two.pixel(x, line)) - luminance(one.pixel(x, line)));
            ++n;
        }
    }
    return n ? sum / n : -1;
}

// ScoreOverlap: the mean of the line differences, -1 without an overlap or any line.
double scoreOverlap(const Picture& one, const Picture& two, bool precise, int pass)
{
    const RECT o = intersect(one.at, two.at);
    // An overlap equal to picture 1 means that picture 2 covers it completely, so such an offset
    // is refused.
    if (emptyRect(o) || sameRect(o, one.at))
        return -1;
    double sum = 0;
    int counted = 0;
    auto take = [&](double d) {
        // Every line that could be compared counts, a difference of 0 too: a perfect fit scores 0.
        if (d >= 0) {
            sum += d;
            ++counted;
        }
    };
    if (!precise) {
        take(lineDifference(one, two, o, true, o.top, false, pass));
        take(lineDifference(one, two, o, true, o.bottom - 1, false, pass));
        take(lineDifference(one, two, o, false, o.left, false, pass));
        take(lineDifference(one, two, o, false, o.right - 1, false, pass));
    } else {
        const LONG k = pass == 1 ? 1 : 2;
        for (LONG y = o.top; y < o.bottom; y += k)
            take(lineDifference(one, two, o, true, y, true, pass));
    }
    // A mean of means, in which a short line weighs as much as a long one. Two edges at 2 and 4
    // with the other two skipped give 3.
    return counted ? sum / counted : -1;
}

RECT moved(RECT r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// A candidate: image 2 moved, both shifted so that image 2 does not start left of or above 0.
void shiftIntoCanvas(RECT& r1, RECT& r2)
{
    // Both rectangles move by the same amount, which keeps their relative offset and so the
    // candidate itself: lefts of 0 and -5 become 5 and 0.
    if (r2.left < 0) {
        const LONG d = -r2.left;
        r1 = moved(r1, d, 0);
        r2 = moved(r2, d, 0);
    }
    if (r2.top < 0) {
        const LONG d = -r2.top;
        r1 = moved(r1, 0, d);
        r2 = moved(r2, 0, d);
    }
}

} // namespace

void normalizePlacement(RECT& r1, RECT& r2)
{
    // Unlike shiftIntoCanvas, this also pulls the pair back towards the origin: lefts of 30 and 10
    // become 20 and 0.
    const LONG left = std::min(r1.left, r2.left), top = std::min(r1.top, r2.top);
    r1 = moved(r1, -left, -top);
    r2 = moved(r2, -left, -top);
}

StitchPlacement searchStitchOffset(std::span<const uint8_t> first, std::span<const uint8_t> second, RECT r1, RECT r2,
                                   int range, bool precise, const std::function<void()>& progress)
{
    // Starts with the given places, so the early returns below hand them back unchanged.
    StitchPlacement result{r1, r2, 0, 0};
    auto v1 = kv::dib::view(first), v2 = kv::dib::view(second);
    if (!v1 || !v2 || v1->bitCount != 24 || v2->bitCount != 24 || range < 0)
        return result;
    const LONG w1 = r1.right - r1.left, h1 = r1.bottom - r1.top, w2 = r2.right - r2.left, h2 = r2.bottom - r2.top;
    // One hundredth of the shortest side, at least 1. A step too wide to give a second candidate
    // per axis falls back to 1: sides of 2400 give 24, but a range of 10 has only 21 offsets, so
    // all 441 are scored in the first pass.
    LONG step = std::max<LONG>(std::min({w1, h1, w2, h2}) / 100, 1);
    if (step >= 2 * range + 1)
        step = 1;

    double best = -1;
    RECT best1 = r1, best2 = r2;
    // Takes copies, because shiftIntoCanvas changes them and the loops need the starting places
    // again.
    auto score = [&](RECT c1, RECT c2, int pass) {
        shiftIntoCanvas(c1, c2);
        const double s = scoreOverlap(Picture{*v1, c1}, Picture{*v2, c2}, precise, pass);
        if (progress)
            progress();
        // The strict comparison keeps the first of equal candidates, the one with the smallest dy
        // and then the smallest dx.
        if (s >= 0 && (best < 0 || s < best)) {
            best = s;
            best1 = c1;
            best2 = c2;
        }
    };
    for (LONG dy = -range; dy <= range; dy += step)
        for (LONG dx = -range; dx <= range; dx += step) {
            score(r1, moved(r2, dx, dy), 2);
            ++result.coarseScored;
        }
    if (best < 0)
        return result;
    if (step > 1) {
        // Copies of the coarse winner: score() overwrites best1 and best2 while the loop still
        // needs a fixed centre.
        const RECT around1 = best1, around2 = best2;
        // In precise mode the fine pass reads all pixels where the coarse pass skipped some, so
        // their scores are not comparable. The coarse winner is scored again at offset 0, 0.
        best = -1;
        RECT coarse1 = best1, coarse2 = best2;
        // A full step to each side closes the gap to the neighbouring coarse offsets: a step of 5
        // gives 11 x 11 = 121 candidates.
        for (LONG dy = -step; dy <= step; ++dy)
            for (LONG dx = -step; dx <= step; ++dx) {
                score(around1, moved(around2, dx, dy), 1);
                ++result.fineScored;
            }
        if (best < 0) {
            best1 = coarse1;
            best2 = coarse2;
        }
    }
    normalizePlacement(best1, best2);
    result.first = best1;
    result.second = best2;
    return result;
}

kv::Expected<kv::imagekit::PackedDib> joinPictures(std::span<const uint8_t> first, std::span<const uint8_t> second,
                                                   RECT r1, RECT r2, int seam)
{
    auto v1 = kv::dib::view(first), v2 = kv::dib::view(second);
    if (!v1 || !v2 || v1->bitCount != 24 || v2->bitCount != 24)
        return kv::fail(kv::imagekit::kUnsupported);
    normalizePlacement(r1, r2);
    const LONG w = std::max(r1.right, r2.right), h = std::max(r1.bottom, r2.bottom);
    kv::Expected<kv::imagekit::PackedDib> canvas =
        kv::imagekit::createBitmap(w, h, 24, {}, v1->header->biXPelsPerMeter, v1->header->biYPelsPerMeter);
    if (!canvas)
        return canvas;
    auto out = *kv::dib::view(std::span<uint8_t>(*canvas));
    const Picture one{*v1, r1}, two{*v2, r2};
    // Does not check its coordinates; the loops below must keep them on the canvas.
    auto put = [&](LONG x, LONG y, uint32_t rgb) {
        uint8_t* p = out.row(int32_t(y)) + size_t(x) * 3;
        p[0] = uint8_t(rgb);
        p[1] = uint8_t(rgb >> 8);
        p[2] = uint8_t(rgb >> 16);
    };
    // The order matters: picture 2 comes last and so wins in the overlap.
    for (const Picture* pic : {&one, &two})
        for (LONG y = pic->at.top; y < pic->at.bottom && y < h; ++y)
            for (LONG x = pic->at.left; x < pic->at.right && x < w; ++x)
                put(x, y, pic->pixel(x, y));
    // SmoothStitchBorders: along image 2's edges inside image 1, `seam` lines of image 1.
    const RECT o = intersect(r1, r2);
    if (seam > 0 && !emptyRect(o) && !sameRect(o, r1)) {
        auto inside1 = [&](LONG x, LONG y) { return x >= r1.left && x < r1.right && y >= r1.top && y < r1.bottom; };
        // A side starts at the overlap's outermost line and `dir` leads inwards: with o.left at 40
        // and a seam of 3, columns 40, 41 and 42 are taken from picture 1.
        struct Side {
            bool row;
            LONG start, dir;
            bool skip;
        } sides[] = {
            {true, o.top, 1, o.top == r1.top || o.top == r1.bottom - 1},
            {true, o.bottom - 1, -1, o.bottom - 1 == r1.top || o.bottom - 1 == r1.bottom - 1},
            {false, o.left, 1, o.left == r1.left || o.left == r1.right - 1},
            {false, o.right - 1, -1, o.right - 1 == r1.left || o.right - 1 == r1.right},
        };
        for (const Side& s : sides) {
            if (s.skip)
                continue;
            for (int i = 0; i < seam; ++i) {
                const LONG line = s.start + s.dir * i;
                // Ends the band where it would run out of a picture 2 that is thinner than the
                // seam.
                if (s.row ? (line < r2.top || line >= r2.bottom) : (line < r2.left || line >= r2.right))
                    break;
                for (LONG j = s.row ? o.left : o.top; j < (s.row ? o.right : o.bottom); ++j) {
                    const LONG x = s.row ? j : line, y = s.row ? line : j;
                    // In an overlap narrower than the seam, a line can leave picture 1 while still
                    // inside picture 2; pixel() would then paint white over picture 2.
                    if (inside1(x, y))
                        put(x, y, one.pixel(x, y));
                }
            }
        }
    }
    return canvas;
}

std::string stitchFileName(const std::string& folder, const std::function<bool(const std::string&)>& isOpen)
{
    namespace fs = std::filesystem;
    for (int n = 1; n < 100000; ++n) {
        const fs::path bmp = fs::path(folder) / ("Untitled" + std::to_string(n) + ".bmp");
        const fs::path tif = fs::path(folder) / ("Untitled" + std::to_string(n) + ".tif");
        // With an error code the checks do not throw; a failed check counts as "does not exist".
        std::error_code ec;
        if (fs::exists(bmp, ec) || fs::exists(tif, ec) || (isOpen && isOpen(bmp.string())))
            continue;
        return bmp.string();
    }
    // All 99999 names are taken; StitchPages reports the empty name as message 5641.
    return {};
}

int chooseSecondPage(int first, int second, int chosen, const std::function<void(int)>& message)
{
    if (chosen == first) {
        if (message)
            message(8002);
        return second;
    }
    return chosen;
}

CKvViewDoc* StitchPages(CKvViewDocs& docs, DocHost& host, CKvViewDoc& first, CKvViewDoc& second, RECT r1, RECT r2,
                        const StitchOptions& options, const std::function<void()>& progress)
{
    // Both pages as shown, in full colour.
    std::vector<uint8_t> pictures[2];
    CKvViewDoc* pages[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        // An empty picture is turned into an error value, so that one test below covers both it
        // and a failed conversion.
        const std::vector<uint8_t> shown = shownPageDib(*pages[i]);
        kv::Expected<kv::imagekit::PackedDib> full =
            shown.empty() ? kv::Expected<kv::imagekit::PackedDib>(kv::fail(kv::imagekit::kBadDib))
                          : kv::imagekit::colorResolution(shown, 24, {});
        if (!full) {
            host.message(4355, 0, "CStitchDlg::DoStitch");
            return nullptr;
        }
        pictures[i] = std::move(*full);
    }
    // Done before the search as well, because searchStitchOffset returns the places as given when
    // no candidate could be scored, and the size below needs them to start at 0.
    normalizePlacement(r1, r2);
    if (options.fineAdjust) {
        const StitchPlacement p = searchStitchOffset(pictures[0], pictures[1], r1, r2,
                                                     std::clamp(options.range, 1, 100), options.precise, progress);
        r1 = p.first;
        r2 = p.second;
    }
    const std::string name = stitchFileName(kv::paths::tempDir().string(), [&](const std::string& path) {
        for (const auto& d : docs.documents())
            if (SamePath(d->PathName, path))
                return true;
        return false;
    });
    if (name.empty()) {
        host.message(5641, 0, {});
        return nullptr;
    }
    const LONG w = std::max(r1.right, r2.right), h = std::max(r1.bottom, r2.bottom);
    const FreeSpace space = docs.FreeSpaceOf(name);
    if (space.result < 0) {
        host.message(259, 0, {});
        return nullptr;
    }
    // The inner part is the picture's size in 32-bit units, so times 8 is twice its bytes. For
    // 1000 x 1000 pixels a row is 750 units, which asks for 6000000 + 2097260 bytes free.
    if (uint64_t(space.free) < ((24ull * uint64_t(w) + 31) / 32 * uint64_t(h)) * 8 + 2097260) {
        host.message(263, 0, {});
        return nullptr;
    }
    kv::Expected<kv::imagekit::PackedDib> joined =
        joinPictures(pictures[0], pictures[1], r1, r2, std::clamp(options.seam, 0, 5));
    if (!joined) {
        host.message(4353, 0, {});
        return nullptr;
    }
    kv::imagekit::SaveOptions save;
    save.format = kv::imagekit::kFormatBmp;
    if (!kv::imagekit::savePage(name, *joined, save)) {
        host.message(5641, 0, {});
        return nullptr;
    }
    // Raised for this one call and lowered before the result is tested, so that a failed open does
    // not leave it set.
    docs.SuppressRecentList = true;
    CKvViewDoc* doc = docs.OpenDocumentFile(name);
    docs.SuppressRecentList = false;
    if (!doc) {
        std::error_code ec;
        std::filesystem::remove(name, ec);
        host.message(259, 0, {});
        return nullptr;
    }
    doc->Modified = true;
    doc->IsNew = true;
    // The page keeps its own work file: the temporary file is not needed any more.
    std::error_code ec;
    std::filesystem::remove(name, ec);
    return doc;
}

} // namespace kvview
