#include "imaging/thumbnails/zuvutil.h"
#include "imaging/thumbnails/zuvkvpwalk.h"

#include "platform/fileops/fileops.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct PaperWindow {
    uint16_t wLow, wHigh, hLow, hHigh;
    char code;
};

// Rows with the same width range offer their height ranges in the order listed; the first row
// group whose width range holds W decides, and the search moves on to the next table when none
// of its heights fits. The turned table is deliberately not the mirror of the upright one.
constexpr PaperWindow kUpright[] = {
    {287, 307, 410, 430, 1}, {193, 225, 269, 287, 96}, {193, 225, 288, 307, 2}, {138, 158, 200, 220, 3},
    {247, 267, 354, 374, 5}, {170, 192, 247, 267, 6},  {80, 110, 45, 70, 97},   {80, 110, 117, 137, 100},
    {80, 110, 138, 157, 98}, {80, 110, 244, 264, 101},
};
constexpr PaperWindow kTurned[] = {
    {410, 430, 287, 307, 1}, {288, 307, 193, 225, 2},  {200, 220, 138, 158, 3}, {354, 374, 247, 267, 5},
    {247, 267, 170, 192, 6}, {247, 267, 80, 110, 101}, {269, 287, 205, 225, 96}, {45, 70, 80, 110, 97},
    {117, 137, 80, 110, 100}, {138, 157, 80, 110, 98},
};

template <size_t N>
bool lookUpPaper(const PaperWindow (&table)[N], uint16_t w, uint16_t h, char& code)
{
    size_t i = 0;
    while (i < N && !(w >= table[i].wLow && w <= table[i].wHigh))
        ++i;
    if (i == N)
        return false;
    const uint16_t low = table[i].wLow, high = table[i].wHigh;
    for (; i < N && table[i].wLow == low && table[i].wHigh == high; ++i) {
        if (h >= table[i].hLow && h <= table[i].hHigh) {
            code = table[i].code;
            return true;
        }
    }
    return false;
}

uint16_t millimetres(int pixels, int resolution)
{
    const int64_t p = pixels, r = resolution;
    int64_t mm = p * 1000 / r;
    if ((p * 10000 / r) % 10 >= 5)
        ++mm;
    return static_cast<uint16_t>(mm);
}

}  // namespace

extern "C" char zuv_FLGetPapersz(int width, int height, int xResolution, int yResolution)
{
    if (xResolution == 0 || yResolution == 0)
        return 0;
    const uint16_t w = millimetres(width, xResolution), h = millimetres(height, yResolution);
    char code = 0;
    if (lookUpPaper(kUpright, w, h, code) || lookUpPaper(kTurned, w, h, code))
        return code;
    return 0;
}

extern "C" short zuv_SortKVPFile(char* path, int count, int* order)
{
    if (!path || !order || count < 1)
        return -1;
    auto bytes = kv::fileops::readFile(path);
    if (!bytes)
        return -1;
    std::string data = std::move(*bytes);
    if (!zuv::zuv_RenumberKvpBlocks(data, count, order))
        return -1;
    return kv::fileops::writeFileAtomic(path, data) ? 0 : -1;
}
