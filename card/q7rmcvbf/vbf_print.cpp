// vbfCreatePrtImage: a card image as a picture file the printer control loads.
#include "card/q7rmcvbf/q7rmcvbf.h"

#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"
#include "platform/paths/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

namespace {

namespace fs = std::filesystem;

// Turns the first page of an image file into a PNG in the temporary folder and hands the caller
// its path, pixel size and resolution. The page is loaded as a DIB, turned if asked, saved over a
// file name reserved beforehand, and only then are the outputs filled in. On success the PNG stays
// on disk and its path is the caller's only handle to it; failures come back as negative codes.
constexpr int16_t kPrtNotFound = -7;
constexpr int16_t kPrtNotReadable = -2;
constexpr int16_t kPrtNoMemory = -1;
constexpr int16_t kPrtCannotWrite = -13;

// An exclusively created, still empty file of the private temporary folder.
fs::path reservePicture()
{
    const fs::path dir = kv::paths::tempDir();
    if (dir.empty())
        return {};
    // mkstemps replaces the six X's in place, and its 4 is the length of ".png", which must stay
    // at the end of the name.
    std::string pattern = (dir / "~kvprtXXXXXX.png").string();
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    return pattern;
}

} // namespace

extern "C" int16_t vbfCreatePrtImage(const char* path, int16_t, int32_t, uint8_t direct, char* picturePath,
                                     int32_t pictureSize, int32_t* width, int32_t* height, int32_t* xDpi, int32_t* yDpi)
{
    try {
        if (!path || !*path || !picturePath || pictureSize <= 0)
            return kPrtNotFound;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            return kPrtNotFound;
        auto dib = kv::imagekit::loadPage(fs::path(path), 1);
        if (!dib)
            return kPrtNotReadable;
        std::vector<uint8_t> page = std::move(*dib);
        if (direct == 1) {
            // 縦置き: the lying card stands, turned a quarter clockwise.
            auto turned = kv::imagekit::rotate(page, 9000, true, 0x00FFFFFF);
            if (!turned)
                return kPrtNoMemory;
            page = std::move(*turned);
        }
        const fs::path file = reservePicture();
        if (file.empty())
            return kPrtCannotWrite;
        kv::imagekit::SaveOptions options;
        options.format = kv::imagekit::kFormatPng;
        const std::string name = file.string();
        // The buffer must hold the name and its terminating zero: a 40-character path needs a
        // pictureSize of at least 41. A picture whose path cannot be returned is deleted, since
        // nobody could find it.
        if (!kv::imagekit::savePage(file, page, options) || name.size() + 1 > std::size_t(pictureSize)) {
            fs::remove(file, ec);
            return kPrtCannotWrite;
        }
        std::memcpy(picturePath, name.c_str(), name.size() + 1);
        // Measured after the turn, so a turned card reports its width and height exchanged.
        if (auto v = kv::dib::view(std::span<const uint8_t>(page))) {
            if (width)
                *width = v->width;
            if (height)
                *height = v->height;
        }
        if (auto info = kv::imagekit::fileInfo(file)) {
            if (xDpi)
                *xDpi = info->xDpi;
            if (yDpi)
                *yDpi = info->yDpi;
        }
        return 0;
    } catch (...) {
        // No exception may cross the C interface, so whatever was thrown becomes this one code.
        return kPrtNoMemory;
    }
}
