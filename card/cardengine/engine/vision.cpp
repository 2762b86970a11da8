#include "card/cardengine/engine/vision.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace q7rmcrec::engine {

namespace {

struct BoxaDeleter {
    void operator()(Boxa* b) const { boxaDestroy(&b); }
};
using BoxaPtr = std::unique_ptr<Boxa, BoxaDeleter>;

std::vector<Box> boxesOf(Boxa* boxa)
{
    std::vector<Box> out;
    const int n = boxaGetCount(boxa);
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        l_int32 x, y, w, h;
        if (boxaGetBoxGeometry(boxa, i, &x, &y, &w, &h) == 0) out.push_back({x, y, w, h});
    }
    return out;
}

int median(std::vector<int> v, int fallback)
{
    if (v.empty()) return fallback;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

} // namespace

PixPtr pixFromRows(const uint8_t* rows, int width, int height, int bitsPerPixel)
{
    PixPtr pix(pixCreate(width, height, bitsPerPixel));
    if (!pix) return nullptr;
    const std::size_t stride = ((static_cast<std::size_t>(width) * bitsPerPixel + 31) / 32) * 4;
    const int wpl = pixGetWpl(pix.get());
    auto* data = reinterpret_cast<uint8_t*>(pixGetData(pix.get()));
    for (int y = 0; y < height; ++y)
        std::memcpy(data + static_cast<std::size_t>(y) * wpl * 4, rows + y * stride, stride);
    // Leptonica keeps pixels in native 32-bit words, the first pixel in the top bits.
    pixEndianByteSwap(pix.get());
    return pix;
}

std::vector<uint8_t> rowsFromPix(Pix* bin)
{
    const int w = pixGetWidth(bin), h = pixGetHeight(bin);
    const std::size_t stride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    std::vector<uint8_t> out(stride * h);
    PixPtr swapped(pixEndianByteSwapNew(bin));
    const int wpl = pixGetWpl(swapped.get());
    const auto* data = reinterpret_cast<const uint8_t*>(pixGetData(swapped.get()));
    for (int y = 0; y < h; ++y)
        std::memcpy(out.data() + y * stride, data + static_cast<std::size_t>(y) * wpl * 4, stride);
    return out;
}

PixPtr binarize(Pix* pix)
{
    if (pixGetDepth(pix) == 1) return PixPtr(pixCopy(nullptr, pix));
    // One Otsu threshold over the card (a tile as big as the picture), smoothed a little so that
    // scanner noise does not move it.
    Pix* th = nullptr;
    Pix* out = nullptr;
    const int w = pixGetWidth(pix), h = pixGetHeight(pix);
    if (pixOtsuAdaptiveThreshold(pix, std::max(w, 16), std::max(h, 16), 0, 0, 0.0f, &th, &out) != 0 || !out) {
        pixDestroy(&th);
        return PixPtr(pixConvertTo1(pix, 128));
    }
    l_uint32 t = 128;
    if (th) pixGetPixel(th, 0, 0, &t);
    pixDestroy(&th);
    pixDestroy(&out);
    // Anti-aliased edges of clean renders sit near the middle; a threshold too near white
    // would thicken strokes, one too near black would break them.
    t = std::clamp<l_uint32>(t, 80, 200);
    return PixPtr(pixThresholdToBinary(pix, static_cast<l_int32>(t)));
}

void removeBorderAndSpecks(Pix* bin, int speck)
{
    const int W = pixGetWidth(bin), H = pixGetHeight(bin);
    Pixa* pixa = nullptr;
    BoxaPtr boxa(pixConnComp(bin, &pixa, 8));
    if (!boxa) return;
    const int n = boxaGetCount(boxa.get());
    for (int i = 0; i < n; ++i) {
        l_int32 x, y, w, h;
        boxaGetBoxGeometry(boxa.get(), i, &x, &y, &w, &h);
        const bool touches = x <= 1 || y <= 1 || x + w >= W - 1 || y + h >= H - 1;
        const bool frame = touches && (w > W / 3 || h > H / 3);
        const bool tiny = w <= speck && h <= speck;
        if (!frame && !tiny) continue;
        Pix* part = pixaGetPix(pixa, i, L_CLONE);
        // clear exactly the part's pixels
        pixRasterop(bin, x, y, w, h, PIX_DST & PIX_NOT(PIX_SRC), part, 0, 0);
        pixDestroy(&part);
    }
    pixaDestroy(&pixa);
}

float findSkew(Pix* bin, float* unsure)
{
    if (unsure) *unsure = 0;
    l_float32 angle = 0, conf = 0;
    if (pixFindSkew(bin, &angle, &conf) != 0) return 0;
    // Worn print gives the measure less to go on: its confidence falls under the bar while the
    // angle it finds still holds where it is a degree or more.
    if (unsure && conf >= 1.5f && std::fabs(angle) >= 1.0f) *unsure = angle;
    if (conf < 2.5f || std::fabs(angle) < 0.05f) return 0;
    return angle;
}

namespace {

// The black pixels of a picture as points.
std::vector<std::pair<int, int>> blackPoints(Pix* bin)
{
    std::vector<std::pair<int, int>> pts;
    const int W = pixGetWidth(bin), H = pixGetHeight(bin), wpl = pixGetWpl(bin);
    const l_uint32* data = pixGetData(bin);
    for (int y = 0; y < H; ++y) {
        const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
        for (int x = 0; x < W; ++x)
            if (GET_DATA_BIT(line, x)) pts.emplace_back(x, y);
    }
    return pts;
}

// How sharply the points stand in columns (or in rows) when the picture is seen sheared by each
// of the angles (degrees; a column runs x = c - y * tan(angle), a row y = c + x * tan(angle)):
// the sum of squared differences between neighbouring pixel columns' (rows') counts, which
// peaks where the card's columns (lines) fall into columns (rows) of pixels.
std::vector<double> sharpness(const std::vector<std::pair<int, int>>& pts, int W, int H, bool columns,
                              const std::vector<double>& angles)
{
    std::vector<double> out;
    out.reserve(angles.size());
    std::vector<int> hist;
    const int other = columns ? H : W, n = columns ? W : H;
    for (double a : angles) {
        const double t = std::tan(a * M_PI / 180.0);
        hist.assign(static_cast<std::size_t>(n + 2 * other + 4), 0);
        const int off = other + 2;
        for (const auto& [x, y] : pts) {
            const long b = std::lround(columns ? x + y * t : y - x * t) + off;
            if (b >= 0 && b < static_cast<long>(hist.size())) ++hist[static_cast<std::size_t>(b)];
        }
        double s = 0;
        for (std::size_t i = 1; i < hist.size(); ++i) {
            const double d = hist[i] - hist[i - 1];
            s += d * d;
        }
        out.push_back(s);
    }
    return out;
}

// Of the angles, the one where columns and rows together stand sharpest: each direction's
// sharpness relative to its median over the angles, so that a direction with little text (the
// few lines of a vertical card) adds about as much to every angle. A scan turns both alike.
double sharpestAngle(const std::vector<std::pair<int, int>>& rowPts, const std::vector<std::pair<int, int>>& columnPts,
                     int W, int H, const std::vector<double>& angles)
{
    auto relative = [](std::vector<double> v) {
        std::vector<double> sorted = v;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double med = sorted[sorted.size() / 2];
        for (double& x : v) x = med > 0 ? x / med : 0;
        return v;
    };
    const std::vector<double> r = relative(sharpness(rowPts, W, H, false, angles));
    const std::vector<double> c = relative(sharpness(columnPts, W, H, true, angles));
    std::size_t best = 0;
    for (std::size_t i = 1; i < angles.size(); ++i)
        if (r[i] + c[i] > r[best] + c[best]) best = i;
    return angles[best];
}

} // namespace

PixPtr rotateBy(Pix* bin, float degrees)
{
    if (degrees == 0) return PixPtr(pixCopy(nullptr, bin));
    return PixPtr(pixRotate(bin, static_cast<l_float32>(degrees * M_PI / 180.0), L_ROTATE_SAMPLING,
                            L_BRING_IN_WHITE, 0, 0));
}

PixPtr rotateGreyBy(Pix* grey, float degrees)
{
    if (degrees == 0) return PixPtr(pixCopy(nullptr, grey));
    return PixPtr(pixRotate(grey, static_cast<l_float32>(degrees * M_PI / 180.0), L_ROTATE_AREA_MAP,
                            L_BRING_IN_WHITE, 0, 0));
}

PixPtr rotateThroughGrey(Pix* bin, float degrees)
{
    PixPtr grey(pixConvertTo8(bin, 0));
    if (!grey) return nullptr;
    PixPtr turned = rotateGreyBy(grey.get(), degrees);
    if (!turned) return nullptr;
    return PixPtr(pixThresholdToBinary(turned.get(), 160));
}

PixPtr shearUpright(Pix* pix, float lean)
{
    if (lean == 0) return PixPtr(pixCopy(nullptr, pix));
    // Each row moves by a whole number of pixels: no stroke of a worn scan is resampled, and the
    // rows of a line stay as they were, moved together.
    const int H = pixGetHeight(pix);
    const double t = std::tan(lean * M_PI / 180.0);
    PixPtr out(pixCreateTemplate(pix));
    if (!out) return nullptr;
    if (pixGetDepth(pix) == 8) pixSetAll(out.get()); // white
    const int W = pixGetWidth(pix);
    for (int y = 0; y < H; ++y) {
        const int dx = static_cast<int>(std::lround((y - H / 2.0) * t));
        pixRasterop(out.get(), dx, y, W, 1, PIX_SRC, pix, 0, y);
    }
    return out;
}

int typicalCharSize(Pix* bin)
{
    BoxaPtr boxa(pixConnCompBB(bin, 8));
    if (!boxa) return 20;
    std::vector<int> hs;
    for (const Box& b : boxesOf(boxa.get()))
        if (b.height >= 6 && b.height < pixGetHeight(bin) / 3 && b.width < pixGetWidth(bin) / 3)
            hs.push_back(std::max(b.height, b.width));
    return std::max(8, median(hs, 20));
}

namespace {

// Parts merged along one direction by a closing of length len; their bounding boxes.
std::vector<Box> runs(Pix* bin, int len, bool vertical, int across = -1)
{
    // A little closing across the run too, so that the parts of one character (郎, 川, "i")
    // stay one.
    if (across < 0) across = std::max(1, len / 4);
    PixPtr closed(vertical ? pixCloseBrick(nullptr, bin, across, len) : pixCloseBrick(nullptr, bin, len, across));
    if (!closed) return {};
    BoxaPtr boxa(pixConnCompBB(closed.get(), 8));
    return boxa ? boxesOf(boxa.get()) : std::vector<Box>{};
}

// Score of a direction: the area of runs clearly longer than wide in that direction.
double elongation(const std::vector<Box>& boxes, bool vertical)
{
    double s = 0;
    for (const Box& b : boxes) {
        const double along = vertical ? b.height : b.width, across = vertical ? b.width : b.height;
        if (along > 2.0 * across) s += along * across;
    }
    return s;
}

bool overlapsAcross(const Box& a, const Box& b, bool vertical, double fraction)
{
    const int a0 = vertical ? a.left : a.top, a1 = vertical ? a.right() : a.bottom();
    const int b0 = vertical ? b.left : b.top, b1 = vertical ? b.right() : b.bottom();
    const int ov = std::min(a1, b1) - std::max(a0, b0);
    return ov > fraction * std::min(a1 - a0, b1 - b0);
}

} // namespace

namespace {

// Parts of one column: how much wider one may be than the other, and the gap between them, in
// the wider one's widths.
constexpr double kColumnSizes = 2.5;
constexpr double kColumnGap = 2.5;

// Joins the runs of one line that a wide gap (between words, or "TEL" and its number) left
// apart: same row, similar size, a gap under wordGap characters.
void joinRuns(std::vector<Box>& boxes, bool vertical, double wordGap = 1.5)
{
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
            for (std::size_t j = i + 1; j < boxes.size() && !merged; ++j) {
                const Box& a = boxes[i];
                const Box& b = boxes[j];
                if (!overlapsAcross(a, b, vertical, 0.6)) continue;
                const int sa = vertical ? a.width : a.height, sb = vertical ? b.width : b.height;
                const int gap = vertical ? std::max(a.top, b.top) - std::min(a.bottom(), b.bottom())
                                         : std::max(a.left, b.left) - std::min(a.right(), b.right());
                // Runs of one size join across a word gap; a smaller run (the loose parts of a
                // big character) only when it sits close and within the bigger one's band. A
                // title set small before a big name is no loose part: those sit close.
                // In a column, digits set upright are narrower than the kanji about them, and
                // a dash set upright is a thin stroke that may be gone: a column's parts join
                // across wider gaps and sizes.
                const bool similar = std::max(sa, sb) <= (vertical ? kColumnSizes : 1.6) * std::min(sa, sb);
                if (gap > (similar ? (vertical ? kColumnGap : wordGap) : 0.3) * std::max(sa, sb)) continue;
                if (!similar && !overlapsAcross(a, b, vertical, 0.9)) continue;
                boxes[i] = unite(a, b);
                boxes.erase(boxes.begin() + j);
                merged = true;
            }
    }
}

// A line whose middle wore or printed smaller than its ends (a long-vowel stroke gone, lower
// case letters between a "http:" and a ".jp"): a smaller run between two runs of one size on
// the same row, each gap under one and a half character, joins them.
void bridgeRuns(std::vector<Box>& boxes)
{
    auto gapBetween = [](const Box& a, const Box& b) { return std::max(a.left, b.left) - std::min(a.right(), b.right()); };
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t m = 0; m < boxes.size() && !merged; ++m)
            for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
                if (i == m || boxes[i].right() > boxes[m].left) continue;
                for (std::size_t j = 0; j < boxes.size() && !merged; ++j) {
                    if (j == m || j == i || boxes[j].left < boxes[m].right()) continue;
                    const Box &a = boxes[i], &mid = boxes[m], &b = boxes[j];
                    const int size = std::max(a.height, b.height);
                    if (size > 1.6 * std::min(a.height, b.height) || mid.height > size) continue;
                    if (!overlapsAcross(a, b, false, 0.6)) continue;
                    const Box band = unite(a, b);
                    if (!overlapsAcross(band, mid, false, 0.9)) continue;
                    if (gapBetween(a, mid) > 1.5 * size || gapBetween(mid, b) > 1.5 * size) continue;
                    const Box all = unite(band, mid);
                    std::vector<Box> rest;
                    for (std::size_t k = 0; k < boxes.size(); ++k)
                        if (k != i && k != j && k != m) rest.push_back(boxes[k]);
                    rest.push_back(all);
                    boxes = std::move(rest);
                    merged = true;
                }
            }
    }
}

// A big character with a gap across it (浩's 告 falls apart into 生 over 口) leaves two runs
// stacked, each about half the line's height: one character wide, close above each other and
// together within the band of a line of characters beside them, they are one.
void stackRuns(std::vector<Box>& boxes)
{
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
            for (std::size_t j = 0; j < boxes.size() && !merged; ++j) {
                const Box &p = boxes[i], &q = boxes[j];
                if (i == j || p.bottom() > q.top) continue; // p above q
                const Box u = unite(p, q);
                if (!overlapsAcross(p, q, true, 0.6)) continue;
                if (q.top - p.bottom() > u.height / 4 || u.width > 1.3 * u.height) continue;
                if (p.height > 0.75 * u.height || q.height > 0.75 * u.height) continue;
                bool beside = false;
                for (std::size_t k = 0; k < boxes.size() && !beside; ++k) {
                    const Box& a = boxes[k];
                    // a line of several characters (the characters of a vertical card read
                    // across stand alone)
                    if (k == i || k == j || a.height < 0.8 * u.height || u.height > 1.2 * a.height ||
                        a.width < 1.5 * a.height)
                        continue;
                    const int gap = std::max(a.left, u.left) - std::min(a.right(), u.right());
                    beside = gap >= 0 && gap <= 1.5 * a.height && overlapsAcross(a, u, false, 0.9);
                }
                if (!beside) continue;
                boxes[i] = u;
                boxes.erase(boxes.begin() + j);
                merged = true;
            }
    }
}

// A name set with letter-spacing stands on its row in pieces further apart than a word gap:
// single characters, the family and the given name. Read alone, a lone character reads as
// another (亮 as 完, "25" or "brs"), and a big character standing alone falls apart into parts
// none of which reads as it (青's top over its 月, the two strokes of 二, 一 a flat stroke of its
// own). A short run of big print (half as tall again as the card's characters and at least
// seven tenths as tall as its tallest line, up to three characters long) takes in, up to five
// and a half characters away, the short runs standing within its band: whole characters as
// tall as it, parts that with those over or under them span most of its height, and flat
// strokes across its middle. The row is then read as one line. cs: the card's typical
// character size. rows receives each row so made with its characters that stood alone whole.
void spacedRow(std::vector<Box>& boxes, int cs, std::vector<std::pair<Box, std::vector<Box>>>& rows)
{
    auto gapAlong = [](const Box& a, const Box& b) { return std::max(a.left, b.left) - std::min(a.right(), b.right()); };
    // (the tallest line of two characters or more: specks and the pieces of worn lines are
    // smaller than it)
    int tallest = 0;
    for (const Box& b : boxes)
        if (b.width >= 1.5 * b.height) tallest = std::max(tallest, b.height);
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
            const Box a = boxes[i];
            const int h = a.height;
            if (2 * h < 3 * cs || 10 * h < 7 * tallest || a.width > 3.5 * h) continue;
            const int bandTop = a.top - h / 5, bandBottom = a.bottom() + h / 5;
            auto inBand = [&](const Box& b) { return b.top >= bandTop && b.bottom() <= bandBottom; };
            auto whole = [&](const Box& b) { return b.height >= 0.7 * h && b.width <= 3.5 * h; };
            auto part = [&](std::size_t j) {
                const Box& b = boxes[j];
                if (b.height >= 0.7 * h || b.width > 2.5 * h) return false;
                // a flat stroke across the middle (一, ー)
                const int middle = b.top + b.height / 2;
                if (b.height <= 0.3 * h && b.width >= 0.4 * h && b.width <= 1.2 * h && middle >= a.top + h / 4 &&
                    middle <= a.bottom() - h / 4)
                    return true;
                // A part over or under others of its characters, near them: together they
                // span most of the band's height and stay within it, and parts of several
                // characters (浩二 cut across) start and end alike.
                if (4 * b.width < h) return false; // (a speck)
                Box stack = b;
                int pieces = 1;
                for (std::size_t k = 0; k < boxes.size(); ++k) {
                    const Box& c = boxes[k];
                    if (k == j || k == i || !inBand(c) || c.height >= 0.7 * h || 4 * c.width < h ||
                        !overlapsAcross(b, c, true, 0.5))
                        continue;
                    const int gap = std::max(b.top, c.top) - std::min(b.bottom(), c.bottom());
                    // (二's strokes stand over half a character apart)
                    if (gap > (std::max(b.width, c.width) <= 1.2 * h ? 0.6 * h : h / 4)) continue;
                    const Box w = unite(stack, c);
                    if (w.width > 1.3 * w.height && (std::abs(c.left - b.left) > h / 5 || std::abs(c.right() - b.right()) > h / 5))
                        continue;
                    stack = w;
                    ++pieces;
                }
                return pieces >= 2 && stack.height >= 0.6 * h && stack.top >= a.top - h / 8 && stack.bottom() <= a.bottom() + h / 8;
            };
            std::vector<std::size_t> group{i};
            Box u = a;
            bool wholeTaken = false;
            for (bool grown = true; grown;) {
                grown = false;
                for (std::size_t j = 0; j < boxes.size(); ++j) {
                    if (std::find(group.begin(), group.end(), j) != group.end()) continue;
                    const Box& b = boxes[j];
                    if (!inBand(b) || gapAlong(u, b) > 5.5 * h) continue;
                    const bool w = whole(b);
                    if (!w && !part(j)) continue;
                    if (unite(u, b).width > 16 * h) continue;
                    wholeTaken = wholeTaken || w;
                    u = unite(u, b);
                    group.push_back(j);
                    grown = true;
                }
            }
            if (group.size() < 2) continue;
            std::vector<Box> lone;
            for (std::size_t j : group) {
                const Box& b = boxes[j];
                auto made = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
                    return r.first.left == b.left && r.first.top == b.top && r.first.width == b.width && r.first.height == b.height;
                });
                if (made != rows.end()) {
                    lone.insert(lone.end(), made->second.begin(), made->second.end());
                    rows.erase(made);
                } else if (b.height >= 0.7 * h && b.width <= 1.3 * b.height) {
                    lone.push_back(b);
                }
            }
            rows.emplace_back(u, std::move(lone));
            std::sort(group.begin(), group.end(), [](std::size_t x, std::size_t y) { return x > y; });
            for (std::size_t j : group) boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
            boxes.push_back(u);
            merged = true;
        }
    }
}

// The loose parts of a worn line's characters (a voicing mark, the top of 言) standing over or
// under it, within its length and touching its band: each less than half the line's height and
// no wider than one of its characters (a short line set close below a long one is no part),
// they belong to it.
void hangingParts(std::vector<Box>& boxes)
{
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
            for (std::size_t j = 0; j < boxes.size() && !merged; ++j) {
                const Box &a = boxes[i], &p = boxes[j];
                if (i == j || a.width < 2 * a.height || 2 * p.height > a.height || p.width > a.height) continue;
                if (p.left < a.left || p.right() > a.right()) continue;
                const int gap = std::max(a.top, p.top) - std::min(a.bottom(), p.bottom());
                if (gap > a.height / 10) continue;
                boxes[i] = unite(a, p);
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
            }
    }
}

// A column whose middle wore to a sliver (丁目's thin strokes gone, a dash set upright): a
// narrower run standing in the band of two runs of one width above and below it, each gap
// under one and a half of their width, joins them. ticks: short thin upright strokes too
// small for text by themselves (a dash set upright between the ones of "1-1"), middles only,
// each gap about a tick under two widths of the runs (a tick is shorter than a sliver).
void bridgeColumns(std::vector<Box>& boxes, std::vector<Box> ticks = {})
{
    auto gapBetween = [](const Box& a, const Box& b) { return std::max(a.top, b.top) - std::min(a.bottom(), b.bottom()); };
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i)
            for (std::size_t k = 0; k < boxes.size() && !merged; ++k) {
                const Box& a = boxes[i];
                const Box& c = boxes[k];
                if (k == i || c.top <= a.bottom() || !overlapsAcross(a, c, true, 0.6)) continue;
                const int width = std::max(a.width, c.width);
                if (width > kColumnSizes * std::min(a.width, c.width) || a.height < a.width || c.height < c.width)
                    continue;
                auto middle = [&](const Box& b, double gap) {
                    if (b.width >= width || b.top < a.bottom() || b.bottom() > c.top) return false;
                    const int slack = width / 5;
                    if (b.left < std::min(a.left, c.left) - slack || b.right() > std::max(a.right(), c.right()) + slack)
                        return false;
                    return gapBetween(a, b) <= gap * width && gapBetween(b, c) <= gap * width;
                };
                for (std::size_t j = 0; j < boxes.size() && !merged; ++j) {
                    const Box& b = boxes[j];
                    if (j == i || j == k || !middle(b, 1.5)) continue;
                    const Box u = unite(unite(a, b), c);
                    const std::size_t hi = std::max({i, j, k}), lo = std::min({i, j, k}), mid = i + j + k - hi - lo;
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(hi));
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(mid));
                    boxes[lo] = u;
                    merged = true;
                }
                for (std::size_t j = 0; j < ticks.size() && !merged; ++j) {
                    if (!middle(ticks[j], 2.0)) continue;
                    boxes[i] = unite(unite(a, ticks[j]), c);
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(k));
                    ticks.erase(ticks.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
    }
}

// The parts of a column's character that fell apart across it (小's hook and dots, 川's three
// strokes, a worn kanji's left and right halves): each smaller than a character of the column
// and standing in its band, at its end or within it, belongs to it. strokes: thin upright
// strokes, parts only where a column takes them in.
void columnParts(std::vector<Box>& boxes, std::vector<Box> strokes)
{
    auto isColumn = [](const Box& a) { return a.height >= 1.5 * a.width; };
    // the column lengthened to take a part in, as wide as it was
    auto alongOnly = [](const Box& a, const Box& q) {
        const Box u = unite(a, q);
        return Box{a.left, u.top, a.width, u.height};
    };
    // A part stands within the column's band (a column taking in what stands beside it would
    // grow across into its neighbours).
    auto partOf = [](const Box& a, const Box& q) {
        if (q.width > 0.75 * a.width || q.height > 1.3 * a.width) return false;
        const int slack = a.width / 10;
        if (q.left < a.left - slack || q.right() > a.right() + slack) return false;
        const int gap = std::max(a.top, q.top) - std::min(a.bottom(), q.bottom());
        return gap <= 0.7 * a.width;
    };
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
            if (!isColumn(boxes[i])) continue;
            for (std::size_t j = 0; j < boxes.size() && !merged; ++j)
                if (j != i && partOf(boxes[i], boxes[j])) {
                    boxes[i] = alongOnly(boxes[i], boxes[j]);
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            for (std::size_t j = 0; j < strokes.size() && !merged; ++j)
                if (partOf(boxes[i], strokes[j])) {
                    boxes[i] = alongOnly(boxes[i], strokes[j]);
                    strokes.erase(strokes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
        }
    }
}

long areaOf(const Box& b) { return static_cast<long>(b.width) * b.height; }

long overlapArea(const Box& a, const Box& b)
{
    const int w = std::min(a.right(), b.right()) - std::max(a.left, b.left);
    const int h = std::min(a.bottom(), b.bottom()) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? static_cast<long>(w) * h : 0;
}

// A big character standing alone in its column (a name set letter-spaced) that fell apart
// across it into parts none of which reads as it (川's three strokes side by side, 青's top
// over its 月): parts standing in the band of a big character or column a few characters
// along it, each far smaller than its square, that together fill about that square and
// touch nothing else, are one character. cs: the card's typical character size (small
// print stands in columns of its own).
void characterParts(std::vector<Box>& boxes, int cs)
{
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
            const Box a = boxes[i];
            const int s = a.width;
            if (s < 1.5 * cs || a.height < 0.8 * s) continue;
            auto part = [&](const Box& q) {
                if (2 * areaOf(q) > static_cast<long>(s) * s || q.width > 1.1 * s || q.height > 1.1 * s) return false;
                const int slack = s / 8;
                if (q.left < a.left - slack || q.right() > a.right() + slack) return false;
                const int gap = std::max(a.top, q.top) - std::min(a.bottom(), q.bottom());
                return gap > 0 && gap <= 5 * s;
            };
            std::vector<std::size_t> parts;
            for (std::size_t j = 0; j < boxes.size(); ++j)
                if (j != i && part(boxes[j])) parts.push_back(j);
            for (std::size_t p = 0; p < parts.size() && !merged; ++p) {
                Box u = boxes[parts[p]];
                std::vector<std::size_t> group = {parts[p]};
                for (bool grown = true; grown;) {
                    grown = false;
                    for (std::size_t q : parts) {
                        if (std::find(group.begin(), group.end(), q) != group.end()) continue;
                        const Box w = unite(u, boxes[q]);
                        if (w.width > 1.15 * s || w.height > 1.15 * s) continue;
                        u = w;
                        group.push_back(q);
                        grown = true;
                    }
                }
                if (group.size() < 2 || u.width < 0.6 * s || u.height < 0.6 * s) continue;
                bool alone = true;
                for (std::size_t j = 0; j < boxes.size() && alone; ++j)
                    if (std::find(group.begin(), group.end(), j) == group.end() && overlapArea(boxes[j], u) > 0) alone = false;
                if (!alone) continue;
                std::sort(group.begin(), group.end(), [](std::size_t x, std::size_t y) { return x > y; });
                for (std::size_t j : group) boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                boxes.push_back(u);
                merged = true;
            }
        }
    }
}

// Reading order of boxes of one direction: rows top to bottom and left to right within a row;
// columns right to left and top to bottom within one.
void readingOrder(std::vector<Box>& boxes, bool vertical)
{
    auto start = [&](const Box& x) { return vertical ? -x.right() : x.top; };
    auto along = [&](const Box& x) { return vertical ? x.top : x.left; };
    std::sort(boxes.begin(), boxes.end(), [&](const Box& a, const Box& b) { return start(a) < start(b); });
    std::vector<std::vector<Box>> rows;
    // Parts of a column stand in one band; a box far wider than a column (a blob of specks or
    // a stamp, read as nothing) is no column's part: beside it narrow columns side by side
    // would be taken for one and read top to bottom.
    auto sameBand = [&](const Box& a, const Box& b) {
        if (!overlapsAcross(a, b, vertical, 0.5)) return false;
        return !vertical || std::max(a.width, b.width) <= kColumnSizes * std::min(a.width, b.width) ||
               std::min(a.right(), b.right()) - std::max(a.left, b.left) > 0.5 * std::max(a.width, b.width);
    };
    for (const Box& b : boxes) {
        if (!rows.empty() && sameBand(rows.back().front(), b)) rows.back().push_back(b);
        else rows.push_back({b});
    }
    boxes.clear();
    for (auto& r : rows) {
        std::sort(r.begin(), r.end(), [&](const Box& a, const Box& b) { return along(a) < along(b); });
        boxes.insert(boxes.end(), r.begin(), r.end());
    }
}

// Solid marks (a square or a disc set as a logo, beside the company or in a corner) are no
// text: their pixels go from the layout picture. Beside a line they stand taller than its
// characters and would make it seem a line of bigger type than the rest of its words, and
// read, they come back as a stray kanji. A square fills its box, a disc three quarters of it.
void removeSolidMarks(Pix* bin, int cs)
{
    Pixa* pixa = nullptr;
    BoxaPtr boxa(pixConnComp(bin, &pixa, 8));
    if (!boxa || !pixa) {
        pixaDestroy(&pixa);
        return;
    }
    const int n = boxaGetCount(boxa.get());
    for (int i = 0; i < n; ++i) {
        l_int32 x, y, w, h;
        boxaGetBoxGeometry(boxa.get(), i, &x, &y, &w, &h);
        if (std::min(w, h) < cs * 8 / 10 || std::max(w, h) > 5 * cs || w > 1.4 * h || h > 1.4 * w) continue;
        Pix* part = pixaGetPix(pixa, i, L_CLONE);
        l_int32 black = 0;
        pixCountPixels(part, &black, nullptr);
        // Filled text of a heavy scan keeps pin holes or the counters of its boxes (田) inside;
        // a mark has none, or one letter cut out of it.
        PixPtr holes(pixHolesByFilling(part, 4));
        l_int32 hole = 0, pieces = 0;
        if (holes) {
            pixCountPixels(holes.get(), &hole, nullptr);
            pixCountConnComp(holes.get(), 4, &pieces);
        }
        const long box = static_cast<long>(w) * h;
        const bool solid = black * 100 >= 74L * box && hole * 100 <= box;
        const bool letterCut =
            black * 100 >= 60L * box && pieces == 1 && hole * 100 >= 3 * box && hole * 100 <= 15 * box;
        if (holes && (solid || letterCut)) pixRasterop(bin, x, y, w, h, PIX_DST & PIX_NOT(PIX_SRC), part, 0, 0);
        pixDestroy(&part);
    }
    pixaDestroy(&pixa);
}

// A box far longer than across whose ink, across it, is a stroke no wider than width nearly all
// along: a rule.
bool isThinRule(Pix* bin, const Box& b, bool vertical, int width)
{
    const int along = vertical ? b.height : b.width, across = vertical ? b.width : b.height;
    if (along < 12 * across || along < 100) return false;
    BOX* clip = boxCreate(b.left, b.top, b.width, b.height);
    PixPtr part(pixClipRectangle(bin, clip, nullptr));
    boxDestroy(&clip);
    if (!part) return false;
    NUMA* counts = vertical ? pixCountPixelsByRow(part.get(), nullptr) : pixCountPixelsByColumn(part.get());
    if (!counts) return false;
    const int n = numaGetCount(counts);
    int thin = 0, inked = 0;
    for (int i = 0; i < n; ++i) {
        l_float32 v = 0;
        numaGetFValue(counts, i, &v);
        inked += v > 0;
        thin += v > 0 && v <= width;
    }
    numaDestroy(&counts);
    // (a line of text leaves a sixth or more of its length blank, and its strokes across it
    // stand taller than a rule's width over half of it)
    return n > 0 && inked * 20 >= n * 19 && thin * 5 >= n * 4;
}

// The height of a picture's lines: the median of the runs clearly longer than tall (0 for
// fewer than three of them).
int lineHeight(const std::vector<Box>& boxes)
{
    std::vector<int> hs;
    for (const Box& b : boxes)
        if (b.width >= 2 * b.height) hs.push_back(b.height);
    return hs.size() < 3 ? 0 : median(std::move(hs), 0);
}

} // namespace

std::vector<LineBox> findLines(Pix* whole, const Box& area, int direction, double* lean, std::vector<LineBox>* doubtful)
{
    BOX* clip = boxCreate(area.left, area.top, area.width, area.height);
    PixPtr bin(pixClipRectangle(whole, clip, nullptr));
    boxDestroy(&clip);
    if (!bin) return {};
    int cs = typicalCharSize(bin.get());
    removeSolidMarks(bin.get(), cs);
    const int len = std::max(3, cs * 9 / 10);
    std::vector<Box> h = runs(bin.get(), len, false), v;
    bool vertical = direction == 2;
    if (direction != 1) v = runs(bin.get(), len, true);
    if (direction == 0) {
        const double eh = elongation(h, false), ev = elongation(v, true);
        vertical = ev > 1.3 * eh;
        if (lean) *lean = eh > 0 ? ev / eh : 99.0;
    }
    // Worn print read as columns falls apart into pieces (thin strokes gone, a character's
    // halves apart, left and right by turns) that stand further apart than a closing of one
    // character joins, each too small to be text by itself: the columns are found again with
    // a closing twice as long, and a third of a character across (close-set columns stand
    // further apart). The card's direction stays decided on the shorter closing.
    if (vertical) v = runs(bin.get(), 2 * len, true, std::max(1, len / 3));
    // Drop what cannot be text: dust that survived, rules and frames.
    auto junk = [&](const Box& b, bool vert) {
        const int across = vert ? b.width : b.height, along = vert ? b.height : b.width;
        // A rule is a run far thinner than the text and many characters long.
        const bool rule = (across * 4 < cs && along > 4 * cs) || (across < 8 && along > 15 * across);
        return across < 5 || (across < cs / 2 && along < cs) || across > 8 * cs || rule;
    };
    if (vertical) {
        // A column ending close above a horizontal line set under the columns (a mail or web
        // address) is joined to it by the long closing, and the box of the two, too wide for
        // text, would go with the column in it. The box is made again without the horizontal
        // lines in it that no other column runs through; the columns it then holds stay.
        // Where the closing took in only the letters of the lines below the column (each
        // joined to the one above it) the box is no wider than a few characters and stays as
        // a column of its own: read, it reads the columns beside it across as one line. It
        // goes too where it falls apart without the lines and is none of its pieces.
        auto row = [&](const Box& r) { return r.width >= 3 * r.height && r.height <= 2 * cs && r.height >= cs / 2; };
        // How long a column runs outside the rows it crosses: the letters of Latin lines set
        // one under the other stand stacked like a column, but none runs on beyond them.
        auto beyondRows = [&](const Box& c) {
            std::vector<std::pair<int, int>> spans;
            for (const Box& r : h)
                if (row(r) && overlapArea(r, c) > 0) spans.push_back({std::max(r.top, c.top), std::min(r.bottom(), c.bottom())});
            std::sort(spans.begin(), spans.end());
            int covered = 0, end = c.top;
            for (const auto& [top, bottom] : spans) {
                covered += std::max(0, bottom - std::max(top, end));
                end = std::max(end, bottom);
            }
            return c.height - covered;
        };
        std::vector<Box> found;
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const Box b = v[i];
            const bool wide = b.width > 8 * cs;
            if (b.width <= 3 * cs || b.height <= 3 * cs) continue;
            // (with a margin the closing needs at the edges)
            const int m = 2 * len + 2;
            PixPtr part(pixCreate(b.width + 2 * m, b.height + 2 * m, 1));
            if (!part) continue;
            pixRasterop(part.get(), m, m, b.width, b.height, PIX_SRC, bin.get(), b.left, b.top);
            bool cut = false;
            for (const Box& r : h) {
                if (!row(r) || overlapArea(r, b) == 0) continue;
                const bool crossed = std::any_of(v.begin(), v.end(), [&](const Box& c) {
                    return !(c.left == b.left && c.top == b.top) && !junk(c, true) && c.height > 2 * c.width &&
                           beyondRows(c) > 3 * cs && overlapArea(c, r) > 0;
                });
                if (crossed) continue;
                const int x0 = std::max(r.left, b.left), x1 = std::min(r.right(), b.right());
                const int y0 = std::max(r.top, b.top), y1 = std::min(r.bottom(), b.bottom());
                pixRasterop(part.get(), x0 - b.left + m, y0 - b.top + m, x1 - x0, y1 - y0, PIX_CLR, nullptr, 0, 0);
                cut = true;
            }
            if (!cut) continue;
            std::vector<Box> pieces;
            bool whole = false;
            for (Box c : runs(part.get(), 2 * len, true, std::max(1, len / 3))) {
                c.left += b.left - m;
                c.top += b.top - m;
                // (the box the lines only lengthened)
                whole = whole || (c.width * 10 >= b.width * 9 && c.height * 2 >= b.height);
                if (junk(c, true) || (wide && c.height < 3 * c.width)) continue;
                const bool known = std::any_of(v.begin(), v.end(), [&](const Box& o) {
                    return &o != &v[i] && !junk(o, true) && overlapArea(o, c) * 2 > areaOf(c);
                });
                if (!known) pieces.push_back(c);
            }
            if (!wide && (whole || pieces.empty())) continue;
            found.insert(found.end(), pieces.begin(), pieces.end());
            if (!wide) gone.push_back(i);
        }
        for (auto g = gone.rbegin(); g != gone.rend(); ++g) v.erase(v.begin() + static_cast<std::ptrdiff_t>(*g));
        v.insert(v.end(), found.begin(), found.end());
    }
    std::erase_if(h, [&](const Box& b) { return junk(b, false); });
    // An upright stroke as long as a character, too thin for text by itself, may be a part of
    // one (川) that a column takes in; what no column takes in goes.
    auto stroke = [&](const Box& b) { return b.width >= 2 && b.height >= cs * 8 / 10 && b.height <= 4 * cs; };
    std::vector<Box> strokes, ticks;
    for (const Box& b : v) {
        if (junk(b, true) && stroke(b)) strokes.push_back(b);
        else if (junk(b, true) && b.width >= 2 && b.height >= 2 * b.width && b.height < cs) ticks.push_back(b);
    }
    std::erase_if(v, [&](const Box& b) { return junk(b, true); });
    std::vector<Box> hs, vs;
    std::vector<std::pair<Box, std::vector<Box>>> spaced;
    if (!vertical) {
        const int pieces = cs;
        auto lines = [&](std::vector<Box> rs, bool worn) {
            // (what stood too big for text at the pieces' size, a logo's square, still does)
            std::erase_if(rs, [&](const Box& b) { return junk(b, false) || (worn && b.height > 8 * pieces); });
            joinRuns(rs, false);
            stackRuns(rs);
            joinRuns(rs, false);
            bridgeRuns(rs);
            if (worn) {
                // A worn line bridged across its middle may now stand close to its last
                // pieces, and where a thin stroke wore away (the long vowel, 一) its pieces
                // stand up to two characters apart.
                joinRuns(rs, false, 2.0);
                hangingParts(rs);
            }
            spaced.clear();
            spacedRow(rs, cs, spaced);
            return rs;
        };
        hs = lines(std::move(h), false);
        // Worn print falls apart into pieces smaller than its characters, and the typical size
        // read from them is too small to close the gaps within a line: its lines fall apart
        // into words and letters, its small lines into specks. The lines the pieces still make
        // tell the characters' size: where they stand more than a third again as tall as it,
        // the runs are made again at the size the lines give. (Clean print's lines stand
        // about a third taller than its characters; print a little worn, where its lines
        // fall apart as well, only a little more.)
        const int height = lineHeight(hs);
        if (height * 20 > cs * 27) {
            cs = height * 10 / 13;
            removeSolidMarks(bin.get(), cs);
            hs = lines(runs(bin.get(), std::max(3, cs * 9 / 10), false), true);
        }
    } else {
        joinRuns(v, true);
        columnParts(v, std::move(strokes));
        characterParts(v, cs);
        joinRuns(v, true);
        bridgeColumns(v, std::move(ticks));
        joinRuns(h, false);
        // A vertical card's Latin lines set horizontal (below or beside its columns): long
        // horizontal runs that no column runs through. The columns they cover go.
        auto column = [&](const Box& b) { return b.height > 2 * b.width && b.height > 3 * cs; };
        for (const Box& b : h) {
            if (b.width <= 3 * b.height || b.height > 3 * cs) continue;
            long crossed = 0;
            for (const Box& c : v)
                if (column(c)) crossed += overlapArea(c, b);
            // A worn card's characters fall apart into pieces that make its typical size seem
            // small: a line up to half as tall again as the rule allows may still be Latin
            // print with its capitals and descenders, for the reader to decide.
            if (crossed * 10 <= areaOf(b) * 3 && b.height <= 2 * cs) hs.push_back(b);
            else if (doubtful)
                doubtful->push_back({{b.left + area.left, b.top + area.top, b.width, b.height}, false, b.height, b.height > 2 * cs});
        }
        for (const Box& c : v) {
            bool covered = false;
            for (const Box& b : hs)
                if (overlapArea(c, b) * 2 > areaOf(c)) {
                    covered = true;
                    break;
                }
            if (!covered) vs.push_back(c);
        }
    }
    // A rule drawn a little aslant stands as a line box some pixels across, which the runs
    // may have made of its pieces: the reader would read it as a row of dashes.
    auto thinRule = [&](const Box& b, bool vert) { return isThinRule(bin.get(), b, vert, std::max(4, cs / 8)); };
    std::erase_if(hs, [&](const Box& b) { return thinRule(b, false); });
    std::erase_if(vs, [&](const Box& b) { return thinRule(b, true); });
    readingOrder(vs, true);
    readingOrder(hs, false);
    // A vertical card is read column by column, then its horizontal lines.
    std::vector<LineBox> out;
    for (int pass = 0; pass < 2; ++pass)
        for (Box b : pass == 0 ? vs : hs) {
            LineBox lb{b, pass == 0, pass == 0 ? b.width : b.height};
            lb.box.left += area.left;
            lb.box.top += area.top;
            if (pass == 1)
                for (const auto& [row, lone] : spaced)
                    if (row.left == b.left && row.top == b.top && row.width == b.width && row.height == b.height)
                        for (Box c : lone) {
                            c.left += area.left;
                            c.top += area.top;
                            lb.lone.push_back(c);
                        }
            out.push_back(std::move(lb));
        }
    return out;
}

double looseShare(const std::vector<LineBox>& lines, const std::vector<LineBox>& rows)
{
    std::size_t n = 0, counted = 0;
    for (const LineBox& b : lines) {
        const bool inRow = b.vertical && std::any_of(rows.begin(), rows.end(), [&](const LineBox& r) {
            return overlapArea(b.box, r.box) * 2 > areaOf(b.box);
        });
        if (inRow) continue;
        const int along = b.vertical ? b.box.height : b.box.width, across = b.vertical ? b.box.width : b.box.height;
        n += along < 1.6 * across;
        ++counted;
    }
    return counted == 0 ? 1.0 : double(n) / static_cast<double>(counted);
}

void takeHorizontal(std::vector<LineBox>& lines, const std::vector<LineBox>& added)
{
    // A column made of the block's lines stacked close (their gaps included) goes, as does one
    // whose middle lies within a block of horizontal lines. A block is lines stacked close: a
    // line far from the others (a Latin line set below the columns, and a row of the columns'
    // characters that happen to stand level, read as Latin) makes no block with them.
    std::vector<Box> horizontal;
    for (const LineBox& a : added) horizontal.push_back(a.box);
    for (const LineBox& l : lines)
        if (!l.vertical) horizontal.push_back(l.box);
    std::sort(horizontal.begin(), horizontal.end(), [](const Box& a, const Box& b) { return a.top < b.top; });
    std::vector<std::pair<Box, std::size_t>> blocks; // each with the number of its lines
    for (const Box& b : horizontal) {
        if (!blocks.empty() && b.top - blocks.back().first.bottom() <= 2 * b.height) {
            blocks.back().first = unite(blocks.back().first, b);
            ++blocks.back().second;
        } else {
            blocks.push_back({b, 1});
        }
    }
    std::erase_if(lines, [&](const LineBox& l) {
        if (!l.vertical) return false;
        const int cx = l.box.left + l.box.width / 2, cy = l.box.top + l.box.height / 2;
        for (const auto& [block, across] : blocks)
            if (across >= 2 && cx >= block.left && cx < block.right() && cy >= block.top && cy < block.bottom())
                return true;
        long covered = 0;
        for (const LineBox& a : added) {
            const int grow = a.box.height * 6 / 10;
            covered += overlapArea({a.box.left, a.box.top - grow, a.box.width, a.box.height + 2 * grow}, l.box);
        }
        return covered * 2 > areaOf(l.box);
    });
    std::vector<LineBox> rows;
    for (const LineBox& l : lines)
        if (!l.vertical) rows.push_back(l);
    std::erase_if(lines, [](const LineBox& l) { return !l.vertical; });
    rows.insert(rows.end(), added.begin(), added.end());
    // A column that starts above a block of rows and ends among them took in their letters
    // after its own last characters (an address column reaching down into the Latin lines set
    // below the columns): it ends where the first row it crosses begins. (One row across a
    // column's end may as well be specks read as Latin.)
    for (LineBox& l : lines) {
        int first = l.box.bottom(), last = l.box.top, crossed = 0;
        for (const LineBox& r : rows)
            if (std::min(l.box.right(), r.box.right()) > std::max(l.box.left, r.box.left) && r.box.top < l.box.bottom() &&
                r.box.bottom() > l.box.top) {
                first = std::min(first, r.box.top);
                last = std::max(last, r.box.bottom());
                ++crossed;
            }
        if (crossed >= 2 && first - l.box.top >= 2 * l.box.width && l.box.bottom() <= last + l.box.width)
            l.box.height = first - l.box.top;
    }
    std::sort(rows.begin(), rows.end(), [](const LineBox& a, const LineBox& b) {
        return a.box.top != b.box.top ? a.box.top < b.box.top : a.box.left < b.box.left;
    });
    lines.insert(lines.end(), rows.begin(), rows.end());
}

} // namespace q7rmcrec::engine

namespace q7rmcrec::engine {

std::vector<Box> inkRuns(Pix* bin, const Box& column)
{
    std::vector<Box> out;
    if (!bin || pixGetDepth(bin) != 1) return out;
    const int W = pixGetWidth(bin), H = pixGetHeight(bin);
    const int l = std::max(0, column.left), r = std::min(W, column.right());
    const int t = std::max(0, column.top), b = std::min(H, column.bottom());
    const l_uint32* data = pixGetData(bin);
    const int wpl = pixGetWpl(bin);
    Box run;
    bool open = false;
    for (int y = t; y <= b; ++y) {
        int first = -1, last = -1;
        if (y < b) {
            const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
            for (int x = l; x < r; ++x)
                if (GET_DATA_BIT(line, x)) {
                    if (first < 0) first = x;
                    last = x;
                }
        }
        if (first >= 0) {
            const Box row{first, y, last - first + 1, 1};
            run = open ? unite(run, row) : row;
            open = true;
        } else if (open) {
            out.push_back(run);
            open = false;
        }
    }
    return out;
}

std::vector<Box> inkCells(Pix* bin, const Box& line, bool vertical, int charSize)
{
    std::vector<Box> out;
    if (!bin || pixGetDepth(bin) != 1) return out;
    const int W = pixGetWidth(bin), H = pixGetHeight(bin);
    const int l = std::max(0, line.left), r = std::min(W, line.right());
    const int t = std::max(0, line.top), b = std::min(H, line.bottom());
    if (l >= r || t >= b) return out;
    const l_uint32* data = pixGetData(bin);
    const int wpl = pixGetWpl(bin);
    std::vector<int> ink(static_cast<std::size_t>(vertical ? b - t : r - l), 0);
    for (int y = t; y < b; ++y) {
        const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = l; x < r; ++x)
            if (GET_DATA_BIT(row, x)) ++ink[static_cast<std::size_t>(vertical ? y - t : x - l)];
    }
    for (const auto& [from, length] : columnCells(ink, charSize))
        out.push_back(vertical ? Box{l, t + from, r - l, length} : Box{l + from, t, length, b - t});
    return out;
}

std::vector<std::pair<int, int>> columnCells(const std::vector<int>& ink, int across)
{
    across = std::max(across, 2);
    std::vector<std::pair<int, int>> inked; // runs of rows with ink, {top, bottom past}
    for (int y = 0, n = static_cast<int>(ink.size()); y < n;) {
        if (ink[y] <= 0) {
            ++y;
            continue;
        }
        const int top = y;
        while (y < n && ink[y] > 0) ++y;
        inked.emplace_back(top, y);
    }
    // A character's strokes stay within its height; two characters' ink spans nearly two.
    const int tallest = across + across / 5;
    std::vector<std::pair<int, int>> cells;
    for (std::size_t i = 0; i < inked.size();) {
        int top = inked[i].first, bottom = inked[i].second;
        for (++i; i < inked.size() && inked[i].second - top <= tallest; ++i) bottom = inked[i].second;
        const int h = bottom - top;
        if (2 * h > 3 * across) { // characters touching: cut at their pitch
            const int parts = std::max(2, static_cast<int>(std::lround(double(h) / across)));
            for (int k = 0; k < parts; ++k) {
                const int a = top + k * h / parts, b = top + (k + 1) * h / parts;
                cells.emplace_back(a, b - a);
            }
        } else {
            cells.emplace_back(top, h);
        }
    }
    return cells;
}

float findColumnLean(Pix* bin)
{
    const int cs = typicalCharSize(bin);
    const int len = std::max(3, cs * 9 / 10);
    // A card of lines leans to rows by far; the Latin lines set below a vertical card's columns
    // make its runs lean to rows about as much as to columns.
    if (elongation(runs(bin, len, true), true) <= 0.7 * elongation(runs(bin, len, false), false)) return 0;
    // Each line's and column's characters closed along it first, so that worn strokes and the
    // gaps between characters make solid bands. A sweep by tenths of a degree, then finer about its best.
    PixPtr rows(pixCloseBrick(nullptr, bin, cs, 1)), columns(pixCloseBrick(nullptr, bin, 1, cs));
    if (!rows || !columns) return 0;
    const std::vector<std::pair<int, int>> rowPts = blackPoints(rows.get()), columnPts = blackPoints(columns.get());
    if (rowPts.empty() || columnPts.empty()) return 0;
    const int W = pixGetWidth(bin), H = pixGetHeight(bin);
    constexpr double kRange = 3.0, kCoarse = 0.1, kFine = 0.025;
    std::vector<double> angles;
    for (int i = -static_cast<int>(kRange / kCoarse); i <= static_cast<int>(kRange / kCoarse); ++i) angles.push_back(i * kCoarse);
    const double coarse = sharpestAngle(rowPts, columnPts, W, H, angles);
    angles.clear();
    for (int i = -2; i <= 2; ++i) angles.push_back(coarse + i * kFine);
    const double fine = sharpestAngle(rowPts, columnPts, W, H, angles);
    // Within a fifth of a degree a column drifts a pixel in three hundred: left as it is.
    return std::fabs(fine) < 0.2 ? 0.0f : static_cast<float>(fine);
}

} // namespace q7rmcrec::engine
