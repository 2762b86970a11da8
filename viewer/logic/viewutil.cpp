/*
 * Answers file system and geometry questions with plain functions that report failure in their
 * return value, as an empty string or a negative result. SamePath rests on CanonicalPath and falls
 * back to the given text when a folder cannot be resolved. RectTouchesRect normalises both
 * rectangles, has shapeOf classify them and sends each pair with at least one real area to
 * touchesProper, handling segments and points itself. storedRect uses the same normalising step,
 * so neither depends on the order of the corners.
 */
#include "viewer/logic/viewutil.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <sys/statvfs.h>

namespace fs = std::filesystem;

namespace kvview {

std::string CanonicalPath(const std::string& path)
{
    if (path.empty())
        return {};
    const fs::path p(path);
    std::error_code ec;
    fs::path folder = p.parent_path();
    // A bare name such as "a.kim" has an empty parent path, which canonical would refuse, so it is
    // looked up in the current folder.
    if (folder.empty())
        folder = fs::current_path(ec);
    const fs::path real = fs::canonical(folder, ec);
    if (ec)
        return {};
    // "/a/b/" has no file name: its parent is already "/a/b", and appending nothing would put the
    // slash back.
    if (!p.has_filename())
        return real.string();
    return (real / p.filename()).string();
}

bool SamePath(const std::string& a, const std::string& b)
{
    std::string ca = CanonicalPath(a), cb = CanonicalPath(b);
    // Each side falls back on its own; otherwise two unresolvable paths would both be empty and
    // compare equal.
    if (ca.empty())
        ca = a;
    if (cb.empty())
        cb = b;
    return ca == cb;
}

FreeSpace GetDriveFreeSpace(const std::string& path)
{
    FreeSpace r;
    if (path.empty() || path[0] != '/') {
        r.result = -2;
        r.message = 259;
        return r;
    }
    // The file system of the nearest folder that exists (a file to be written need not exist).
    fs::path p(path);
    std::error_code ec;
    // With only "/data" present, "/data/new/x.kim" ends at "/data". The root test ends the loop,
    // since the parent of "/" is "/" again.
    while (!p.empty() && !fs::exists(p, ec) && p != p.root_path())
        p = p.parent_path();
    struct statvfs s {};
    if (::statvfs(p.c_str(), &s) != 0) {
        r.result = -9;
        r.message = 259;
        return r;
    }
    // The block count is widened before the product, which can pass 32 bits.
    const uint64_t total = uint64_t(s.f_blocks) * s.f_frsize;
    const uint64_t free = std::min(uint64_t(s.f_bavail) * s.f_frsize, uint64_t(s.f_bfree) * s.f_frsize);
    const uint64_t cap = UINT32_MAX;
    r.total = uint32_t(std::min(total, cap));
    r.free = uint32_t(std::min(free, cap));
    // Decided on the uncapped values: 5 GiB free of 10 GiB gives 8, with both fields at
    // 4294967295.
    if (free >= (uint64_t(1) << 32))
        r.result = total >= (uint64_t(1) << 32) ? 8 : 7;
    return r;
}

std::string MakeNumberedFileName(const std::string& folder, const std::string& stem, const char* extension)
{
    const std::string ext = std::string(extension ? extension : "kim").substr(0, 3);
    std::string base = folder;
    if (base.empty() || base.back() != '/')
        base += '/';
    std::error_code ec;
    for (int n = 1; n <= 9999; ++n) {
        std::string name = base + stem + std::to_string(n) + "." + ext;
        // Nothing is created here, so a second call before the file is written returns the same
        // name.
        if (!fs::exists(name, ec))
            return name;
    }
    return {};
}

namespace {

RECT normalised(RECT r)
{
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    return r;
}

enum class Shape { Proper, Horizontal, Vertical, Point };

Shape shapeOf(const RECT& r)
{
    const bool flat = r.top == r.bottom, thin = r.left == r.right;
    // Must come first, since a point is flat and thin at once.
    if (flat && thin)
        return Shape::Point;
    if (flat)
        return Shape::Horizontal;
    if (thin)
        return Shape::Vertical;
    return Shape::Proper;
}

bool within(LONG v, LONG lo, LONG hi)
{
    return v >= lo && v <= hi;
}
bool overlap(LONG a0, LONG a1, LONG b0, LONG b1)
{
    return a0 <= b1 && b0 <= a1;
}

// Needs r normalised and with area; s is the shape of the other rectangle.
bool touchesProper(const RECT& thin, Shape s, const RECT& r)
{
    switch (s) {
    case Shape::Proper:
        // Strict, so rectangles that only share an edge do not touch: 0..10 and 10..20 give 10 <
        // 10.
        return std::max(thin.left, r.left) < std::min(thin.right, r.right) &&
               std::max(thin.top, r.top) < std::min(thin.bottom, r.bottom);
    case Shape::Point:
        // A point on the right or bottom edge is outside, while a segment lying there touches.
        return thin.left >= r.left && thin.left < r.right && thin.top >= r.top && thin.top < r.bottom;
    case Shape::Horizontal:
        return within(thin.top, r.top, r.bottom) && overlap(thin.left, thin.right, r.left, r.right);
    case Shape::Vertical:
        return within(thin.left, r.left, r.right) && overlap(thin.top, thin.bottom, r.top, r.bottom);
    }
    return false;
}

} // namespace

bool RectTouchesRect(RECT a, RECT b)
{
    a = normalised(a);
    b = normalised(b);
    Shape sa = shapeOf(a), sb = shapeOf(b);
    if (sa == Shape::Proper)
        return touchesProper(b, sb, a);
    if (sb == Shape::Proper)
        return touchesProper(a, sa, b);
    if (sa == Shape::Horizontal && sb == Shape::Horizontal)
        return a.top == b.top && overlap(a.left, a.right, b.left, b.right);
    if (sa == Shape::Vertical && sb == Shape::Vertical)
        return a.left == b.left && overlap(a.top, a.bottom, b.top, b.bottom);
    if (sa == Shape::Vertical && sb == Shape::Horizontal) {
        std::swap(a, b);
        std::swap(sa, sb);
    }
    if (sa == Shape::Horizontal && sb == Shape::Vertical)
        return within(b.left, a.left, a.right) && within(a.top, b.top, b.bottom);
    // Points with points or segments: compared by their left coordinates (the implementer's
    // choice where the rule leaves it open): a point touches what covers it.
    if (sa == Shape::Point)
        return within(a.left, b.left, b.right) && within(a.top, b.top, b.bottom);
    return within(b.left, a.left, a.right) && within(b.top, a.top, a.bottom);
}

std::string ReplaceText(std::string_view source, std::string_view pattern, std::string_view replacement, int* count)
{
    std::string out;
    int n = 0;
    // An empty pattern would match at the same place forever; the source is returned unchanged
    // with a count of 0.
    if (pattern.empty()) {
        out = source;
    } else {
        size_t at = 0;
        for (;;) {
            const size_t hit = source.find(pattern, at);
            if (hit == std::string_view::npos)
                break;
            out.append(source.substr(at, hit - at));
            out.append(replacement);
            // The search goes on behind the match in the source, so inserted text is not searched:
            // "aaa" with "aa" to "b" gives "ba".
            at = hit + pattern.size();
            ++n;
        }
        out.append(source.substr(at));
    }
    if (count)
        *count = n;
    return out;
}

RECT storedRect(RECT r, int rotation, LONG W, LONG H)
{
    r = normalised(r);
    switch (rotation) {
    // W and H are the displayed sides, so x and y trade places: {10,20,50,60} on 200 x 100 becomes
    // {40,150,80,190}.
    case 90: return {H - r.bottom, W - r.right, H - r.top, W - r.left};
    case 180: return {W - r.right, r.top, W - r.left, r.bottom};
    case 270: return {r.top, r.left, r.bottom, r.right};
    default: return {r.left, H - r.bottom, r.right, H - r.top};
    }
}

} // namespace kvview
