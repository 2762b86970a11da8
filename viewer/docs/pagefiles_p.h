// The page work files that the page document's operations (backups, commits, turns) replace: which
// file holds a page's pixels, "~KP" names in the private temporary folder, and the rename that
// puts a finished file in place.
#pragma once

#include "viewer/docs/kvviewdoc.h"
#include "viewer/logic/viewutil.h"

#include "platform/paths/paths.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kvview::pagefiles {

inline bool isKvp(int kind)
{
    return kind == ZUV_FILE_KVP_10 || kind == ZUV_FILE_KVP_20;
}

inline bool isKvp(IImagePage* page)
{
    DWORD kind = 0;
    page->GetKind(&kind);
    return isKvp(int(kind));
}

// The page's image file, or with `pixels` the pixel file of a KVP page.
inline std::string workFile(IImagePage* page, bool pixels)
{
    char path[kPathChars] = {};
    if (pixels)
        page->GetPixelFile(path);
    else
        page->GetImageFile(path);
    return path;
}

// A new "~KP" file in the private temporary folder, made exclusively; empty on failure.
inline std::string newTempName()
{
    const std::string folder = kv::paths::tempDir().string();
    if (folder.empty())
        return {};
    std::string name = folder + "/~KPXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return name;
}

inline bool moveOver(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return !ec;
}

} // namespace kvview::pagefiles
