// Mofedlib: the documents' page thumbnails and which of them are fixed.
#include "imaging/family/Mofedlib/mofedlib.h"

#include "imaging/family/Mofmklib/mofdoc.h"
#include "imaging/family/Mofmklib/mofmklib.h"
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/transform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The same bound as the maker's reader: a page larger than this is no document of ours.
constexpr std::uintmax_t kThumbDocumentBytes = 64u << 20;

int readBlock(const char* documentPath, kv::mof::Document& out)
{
    if (!documentPath || !*documentPath)
        return MOF_ERR_PARAM;
    std::error_code ec;
    const auto size = fs::file_size(documentPath, ec);
    if (ec)
        return MOF_ERR_IO;
    if (size > kThumbDocumentBytes)
        return MOF_ERR_FORMAT;
    std::ifstream in(documentPath, std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return kv::mof::parseDocument(html, out) == kv::mof::ParseError::None ? 0 : MOF_ERR_FORMAT;
}

std::string keyValue(const kv::mof::Document& d, const char* key)
{
    for (const auto& [k, v] : d.extra)
        if (k == key)
            return v;
    return {};
}

// The page's member file name, or an error code.
int memberOf(const char* documentPath, int page, kv::mof::Document& d, std::string& file)
{
    if (const int rc = readBlock(documentPath, d))
        return rc;
    if (page < 1 || std::size_t(page) > d.members.size())
        return MOF_ERR_PARAM;
    file = d.members[std::size_t(page - 1)].file;
    return 0;
}

fs::path companionOf(const char* documentPath)
{
    return fs::path(documentPath).replace_extension(".files");
}

} // namespace

extern "C" int Mof_IsFixedThumb(const char* documentPath)
{
    kv::mof::Document d;
    if (const int rc = readBlock(documentPath, d))
        return rc;
    return keyValue(d, kMofThumbFixedKey) == "1" ? 1 : 0;
}

extern "C" int Mof_IsFixedThumbPage(const char* documentPath, int page)
{
    kv::mof::Document d;
    std::string file;
    if (const int rc = memberOf(documentPath, page, d, file))
        return rc;
    for (const auto& [k, v] : d.extra)
        if (k == kMofThumbFixedPageKey && v == file)
            return 1;
    return 0;
}

extern "C" int Mof_UpdateFile(const char* documentPath, int page)
{
    kv::mof::Document d;
    std::string file;
    if (const int rc = memberOf(documentPath, page, d, file))
        return rc;
    const fs::path folder = companionOf(documentPath);
    auto dib = kv::imagekit::loadPage(folder / file, 1);
    if (!dib || dib->size() < sizeof(BITMAPINFOHEADER))
        return MOF_ERR_IO;
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib->data(), sizeof header);
    const int64_t w = header.biWidth, h = std::abs(int64_t(header.biHeight));
    if (w < 1 || h < 1)
        return MOF_ERR_FORMAT;
    // The longer side to kMofThumbSize, the other in proportion; a smaller page keeps its size.
    const int64_t longer = std::max(w, h);
    const int64_t tw = longer <= kMofThumbSize ? w : std::max<int64_t>(1, w * kMofThumbSize / longer);
    const int64_t th = longer <= kMofThumbSize ? h : std::max<int64_t>(1, h * kMofThumbSize / longer);
    auto thumb = kv::imagekit::resize(*dib, tw, th, kv::imagekit::ResizeMode::Area);
    if (!thumb)
        return MOF_ERR_IO;
    std::error_code ec;
    const fs::path thumbs = folder / kMofThumbFolder;
    fs::create_directories(thumbs, ec);
    // Written beside the thumbnail and renamed over it: a reader never sees half a picture.
    const fs::path target = thumbs / (file + ".bmp");
    std::string temp = (thumbs / ("." + file + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return MOF_ERR_IO;
    ::close(fd);
    kv::imagekit::SaveOptions options;
    options.format = kv::imagekit::kFormatBmp;
    bool ok = static_cast<bool>(kv::imagekit::savePage(temp, *thumb, options));
    if (ok) {
        const int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        ok = sync >= 0 && ::fsync(sync) == 0;
        if (sync >= 0)
            ::close(sync);
    }
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return MOF_ERR_IO;
    }
    return 0;
}

extern "C" int Mof_EditRotate(const char* documentPath, int page, int rotation)
{
    // 0 a quarter turn to the left, 1 a half turn, 2 a quarter turn to the right.
    static constexpr int32_t kTurns[] = {-9000, 18000, 9000};
    if (rotation < 0 || rotation > 2)
        return MOF_ERR_PARAM;
    kv::mof::Document d;
    std::string file;
    if (const int rc = memberOf(documentPath, page, d, file))
        return rc;
    const fs::path image = companionOf(documentPath) / file;
    auto info = kv::imagekit::fileInfo(image, 1);
    auto dib = kv::imagekit::loadPage(image, 1);
    if (!info || !dib)
        return MOF_ERR_IO;
    auto turned = kv::imagekit::rotate(*dib, kTurns[rotation], true, 0xFFFFFF);
    if (!turned)
        return MOF_ERR_IO;
    // Written beside the page in its own format and renamed over it: the page is either the old
    // picture or the turned one, never half of it.
    std::string temp = (image.parent_path() / ("." + file + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return MOF_ERR_IO;
    ::close(fd);
    kv::imagekit::SaveOptions options;
    options.format = info->format;
    if (!kv::imagekit::savePage(temp, *turned, options) || ::rename(temp.c_str(), image.c_str()) != 0) {
        ::unlink(temp.c_str());
        return MOF_ERR_IO;
    }
    // A fixed thumbnail was made by other means and stays; any other follows the page.
    if (Mof_IsFixedThumb(documentPath) != 1 && Mof_IsFixedThumbPage(documentPath, page) != 1)
        (void)Mof_UpdateFile(documentPath, page);
    return 0;
}
