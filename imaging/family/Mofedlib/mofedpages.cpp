// Mofedlib: what a document holds, page by page.
#include "imaging/family/Mofedlib/mofedlib.h"
#include "imaging/family/Mofmklib/mofmklib.h"

#include <cstdlib>
#include <cstring>

namespace {

// Reads page facts from a document and copies a document together with its companion folder. The
// two queries get the page list from GetFileList_MOF as one heap block of 520-byte entries, with
// the file name in the second 260 bytes, and free it before they return. The copy works on the
// files themselves and calls CopyFix_MOF last, once both the folder and the page are in place.
constexpr std::size_t kPagesPath = 260, kPagesEntry = 520;

} // namespace

// The structure is cleared and filled only after the list was read, so a failure leaves the
// caller's values as they were.
extern "C" int Mof_GetMofInf(const char* documentPath, MOF_INF* info)
{
    if (!documentPath || !info)
        return MOF_ERR_PARAM;
    int n = 0;
    char* list = nullptr;
    if (const int rc = GetFileList_MOF(documentPath, 1, &n, &list); rc < 0)
        return rc;
    std::free(list);
    *info = {};
    info->pageCount = uint32_t(n);
    return 0;
}

extern "C" int Mof_GetPageInf(const char* documentPath, int page, char* fileName, int* pageCount)
{
    if (!documentPath || !fileName || page < 1)
        return MOF_ERR_PARAM;
    int n = 0;
    char* list = nullptr;
    if (const int rc = GetFileList_MOF(documentPath, 1, &n, &list); rc < 0)
        return rc;
    int rc = MOF_ERR_PARAM;
    if (page <= n) {
        const char* name = list + std::size_t(page - 1) * kPagesEntry + kPagesPath;
        const std::size_t length = strnlen(name, kPagesPath);
        std::memcpy(fileName, name, length);
        fileName[length] = '\0';
        rc = 0;
    }
    // The count is given even when the page is out of range, so a caller can learn the last page
    // from a refused call; fileName is then left untouched.
    if (pageCount)
        *pageCount = n;
    std::free(list);
    return rc;
}

#include <filesystem>

extern "C" int Mof_CheckImageMof(const char* path)
{
    return path && *path && CheckImage_MOF(path) == 1 ? 1 : 0;
}

extern "C" int Mof_CopyMof(const char* sourcePath, const char* targetPath)
{
    namespace fs = std::filesystem;
    if (!sourcePath || !targetPath || !*sourcePath || !*targetPath || Check_MOF(sourcePath) != 1)
        return MOF_ERR_PARAM;
    const fs::path source(sourcePath), target(targetPath);
    const fs::path sourceFolder = fs::path(source).replace_extension(".files");
    const fs::path targetFolder = fs::path(target).replace_extension(".files");
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link at either place counts as taken.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found ||
        fs::symlink_status(targetFolder, ec).type() != fs::file_type::not_found)
        return MOF_ERR_EXISTS;
    // The companion folder first, then the page; a failure removes what was made.
    fs::copy(sourceFolder, targetFolder, fs::copy_options::recursive, ec);
    if (!ec)
        fs::copy_file(source, target, ec);
    if (ec || CopyFix_MOF(targetPath) != 0) {
        std::error_code ignored;
        fs::remove(target, ignored);
        fs::remove_all(targetFolder, ignored);
        return MOF_ERR_IO;
    }
    return 0;
}
