/*
 * Offers small conversions and lookups that keep no state between calls. Most stand alone;
 * GetModuleVersionNumbers builds on GetFileVersionString and splits its text into numbers. Return
 * conventions differ: 0 is failure for the folder and version text, but success for the version
 * numbers.
 */
#include "imaging/service/common/helpers.h"

#include "platform/com/module.h"
#include "platform/com/version.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kv::imgcommon {

// Only the first decimal counts: 149.96 gives 9 and rounds to 150. Negative values are just
// truncated, so -1.7 gives -1.
int RoundHalfUp(float value)
{
    const int whole = int(value);
    const int firstDecimal = int((value - float(whole)) * 10.0f);
    return firstDecimal >= 5 ? whole + 1 : whole;
}

// A metre is 39.37 inches, hence 100 / 3937. For 20 the quotient is 0 and the scaled one 5, so the
// result is 1. The 64-bit type keeps ppm * 1000 from overflowing.
int PpmToDpi(int pixelsPerMetre)
{
    const int64_t ppm = pixelsPerMetre;
    const int dpi = int(ppm * 100 / 3937);
    // ppm * 1000 / 3937 in integers ends in the first decimal digit of the dpi value.
    return (ppm * 1000 / 3937) % 10 >= 5 ? dpi + 1 : dpi;
}

// Swaps nibbles, then pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40, 0x80.
void ReverseBits(BYTE& byte)
{
    BYTE b = byte;
    b = BYTE((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = BYTE((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = BYTE((b & 0xAA) >> 1 | (b & 0x55) << 1);
    byte = b;
}

int FindCharDbcs(std::string_view s, char ch, int n, int direction)
{
    if (direction != kFromStart && direction != kFromEnd)
        return -2;
    if (n < 1)
        return -1;
    // CP932 cannot be walked backwards reliably, so a search from the end collects all matches
    // going forwards and picks the n-th last.
    std::vector<int> matches;
    for (size_t i = 0; i < s.size(); ++i) {
        if (text::isLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) {
            ++i; // the trail byte is part of the character
            continue;
        }
        if (s[i] == ch) {
            if (direction == kFromStart && int(matches.size()) + 1 == n)
                return int(i);
            matches.push_back(int(i));
        }
    }
    if (direction == kFromStart || int(matches.size()) < n)
        return -1;
    const int index = matches[matches.size() - size_t(n)];
    return index == 0 ? -1 : index;
}

int GetModuleFolder(const void* addressInModule, std::string& folder)
{
    const std::filesystem::path dir = paths::moduleDir(addressInModule);
    if (dir.empty())
        return 0;
    folder = dir.string();
    return 1;
}

int GetFileVersionString(const std::filesystem::path& path, char* buffer, std::size_t bufferSize)
{
    if (!buffer)
        return 0;
    const auto version = com::readModuleVersion(path);
    if (!version)
        return 0;
    // Room for the terminating NUL too: a buffer of exactly the text's length would be overrun.
    if (bufferSize < version->size() + 1)
        return 0;
    std::memcpy(buffer, version->c_str(), version->size() + 1);
    return 1;
}

int GetModuleVersionNumbers(const void* addressInModule, int32_t out[4])
{
    const auto path = com::modulePathOf(addressInModule);
    if (path.empty())
        return 1;
    char text[64] = {};
    if (!GetFileVersionString(path, text, sizeof text))
        return 2;
    // Numbers missing from the text stay 0, and out is written only on success.
    int32_t v[4] = {};
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        v[i] = int32_t(std::strtol(p, nullptr, 10));
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
    std::memcpy(out, v, sizeof v);
    return 0;
}

} // namespace kv::imgcommon
