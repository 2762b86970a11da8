/*
 * Turns the taught character shapes into one binary store and back, and scores how well a cut-out
 * matches a shape. Writing runs from the patterns through serializeUserPatterns to an atomic file
 * write; reading goes through parseUserPatterns, where a bounds-checked cursor hands out the
 * bytes. Both sides must agree on the order and width of the fields, and both hold patterns to the
 * same limits on character length, sides and row bytes. patternLikeness works on patterns in
 * memory and checks both itself before it looks at a pixel.
 */
#include "card/cardengine/userpatterns.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <cstring>
#include <system_error>

namespace q7rmcrec {

namespace {

constexpr char kMagic[4] = {'K', 'V', 'U', 'P'};
constexpr uint32_t kVersion = 1;

std::size_t strideOf(int w) { return ((static_cast<std::size_t>(w) + 31) / 32) * 4; }

// Writing byte by byte keeps the layout little-endian whatever the byte order of the machine.
void put16(std::string& s, uint16_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A cursor over bytes it does not own: the views it hands out are valid only as long as those
// bytes. pos never passes the end, and a failed take leaves it where it was.
struct Reader {
    std::string_view b;
    std::size_t pos = 0;
    bool take(std::size_t n, std::string_view& out)
    {
        // Comparing with what is left avoids pos + n, which could wrap around for a large n.
        if (n > b.size() - pos) return false;
        out = b.substr(pos, n);
        pos += n;
        return true;
    }
    bool u8(uint32_t& v)
    {
        std::string_view s;
        if (!take(1, s)) return false;
        v = static_cast<unsigned char>(s[0]);
        return true;
    }
    bool u16(uint32_t& v)
    {
        std::string_view s;
        if (!take(2, s)) return false;
        v = static_cast<unsigned char>(s[0]) | (static_cast<unsigned char>(s[1]) << 8);
        return true;
    }
    bool u32(uint32_t& v)
    {
        std::string_view s;
        if (!take(4, s)) return false;
        v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[i]);
        return true;
    }
};

// These limits also make the narrowing casts in serializeUserPatterns lossless: the length fits
// one byte and each side fits 16 bits. ch.size() counts UTF-8 bytes, not characters.
bool validPattern(const UserPattern& p)
{
    return !p.ch.empty() && p.ch.size() <= 8 && p.width >= 1 && p.height >= 1 && p.width <= kMaxPatternSide &&
           p.height <= kMaxPatternSide && p.rows.size() == strideOf(p.width) * p.height;
}

// The caller must keep x and y inside the pattern, as nothing is checked here. The leftmost pixel
// is the top bit: x = 10 is byte 1, shifted right by 5.
bool black(const UserPattern& p, int x, int y)
{
    return (p.rows[y * strideOf(p.width) + x / 8] >> (7 - x % 8)) & 1;
}

} // namespace

std::filesystem::path userPatternPath()
{
    return kv::paths::dataDir() / "kpcard" / "userchar.kvup";
}

kv::Expected<std::string> serializeUserPatterns(const std::vector<UserPattern>& patterns)
{
    // The length is given because kMagic has no terminating NUL.
    std::string out(kMagic, 4);
    put32(out, kVersion);
    put32(out, static_cast<uint32_t>(patterns.size()));
    for (const UserPattern& p : patterns) {
        // One pattern out of bounds fails the whole store, so no partial one is returned.
        if (!validPattern(p)) return kv::fail(kErrBadPatterns, "a pattern does not fit the store");
        out += static_cast<char>(p.ch.size());
        out += p.ch;
        put16(out, static_cast<uint16_t>(p.width));
        put16(out, static_cast<uint16_t>(p.height));
        out.append(reinterpret_cast<const char*>(p.rows.data()), p.rows.size());
    }
    return out;
}

kv::Expected<std::vector<UserPattern>> parseUserPatterns(std::string_view bytes)
{
    Reader r{bytes};
    std::string_view magic;
    uint32_t version = 0, count = 0;
    if (!r.take(4, magic) || std::memcmp(magic.data(), kMagic, 4) != 0 || !r.u32(version) || version != kVersion ||
        !r.u32(count))
        return kv::fail(kErrBadPatterns, "not a pattern store");
    std::vector<UserPattern> out;
    // every record takes at least 1 + 1 + 4 + 4 bytes: a count beyond that is damage
    if (count > (bytes.size() - r.pos) / 10) return kv::fail(kErrBadPatterns, "damaged pattern store");
    // The count is now bounded by the input's size, so a damaged one cannot ask for a huge
    // reservation.
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        UserPattern p;
        uint32_t n = 0, w = 0, h = 0;
        std::string_view ch, rows;
        if (!r.u8(n) || n == 0 || n > 8 || !r.take(n, ch) || !r.u16(w) || !r.u16(h))
            return kv::fail(kErrBadPatterns, "damaged pattern store");
        if (w < 1 || h < 1 || w > kMaxPatternSide || h > kMaxPatternSide)
            return kv::fail(kErrBadPatterns, "damaged pattern store");
        // The sides are checked first, which keeps this product at 128 * 1024 bytes or less.
        if (!r.take(strideOf(static_cast<int>(w)) * h, rows)) return kv::fail(kErrBadPatterns, "damaged pattern store");
        p.ch = std::string(ch);
        p.width = static_cast<int>(w);
        p.height = static_cast<int>(h);
        // Copied, since the view points into the caller's bytes.
        p.rows.assign(rows.begin(), rows.end());
        out.push_back(std::move(p));
    }
    // Bytes left after the last record mean the count and the content disagree.
    if (r.pos != bytes.size()) return kv::fail(kErrBadPatterns, "damaged pattern store");
    return out;
}

kv::Expected<std::vector<UserPattern>> readUserPatterns(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::vector<UserPattern>{};
    auto bytes = kv::fileops::readFile(file);
    if (!bytes) return kv::fail(bytes.error().code, bytes.error().message);
    return parseUserPatterns(*bytes);
}

kv::Status writeUserPatterns(const std::filesystem::path& file, const std::vector<UserPattern>& patterns)
{
    // Serialized before the disk is touched, so a bad pattern leaves the existing store as it was.
    auto bytes = serializeUserPatterns(patterns);
    if (!bytes) return kv::fail(bytes.error().code, bytes.error().message);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    return kv::fileops::writeFileAtomic(file, *bytes, std::filesystem::perms(0600));
}

// Each pixel of the pattern is compared with the cut-out's pixel at the same relative place. The
// pattern's grid sets the sampling, so swapping the arguments can change the score.
double patternLikeness(const UserPattern& pattern, const UserPattern& cut)
{
    if (!validPattern(pattern) || !validPattern(cut)) return 0;
    // Shapes of very different proportions are not the same character.
    const double ra = double(pattern.width) / pattern.height, rb = double(cut.width) / cut.height;
    // Tested both ways, as either may be the wider: 32 by 32 against 64 by 8 gives 1 and 8, and 8
    // > 1.6.
    if (ra > 1.6 * rb || rb > 1.6 * ra) return 0;
    long both = 0, either = 0;
    for (int y = 0; y < pattern.height; ++y)
        for (int x = 0; x < pattern.width; ++x) {
            const bool a = black(pattern, x, y);
            // Rounding down keeps the index inside the cut-out: with widths 32 and 16, x = 31 maps
            // to 15.
            const bool b = black(cut, x * cut.width / pattern.width, y * cut.height / pattern.height);
            both += a && b;
            either += a || b;
        }
    // Two shapes without a black pixel leave `either` at 0; they score 0 instead of dividing by
    // it.
    return either ? double(both) / either : 0;
}

} // namespace q7rmcrec
