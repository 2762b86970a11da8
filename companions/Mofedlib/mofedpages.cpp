// Mofedlib: what a document holds, page by page.
#include "companions/Mofedlib/mofedlib.h"
#include "companions/Mofmklib/mofmklib.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPagesPath = 260, kPagesEntry = 520;

} // namespace

// Fetches the whole file list just for its count. On an error info is left untouched.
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

// Pages count from 1. A page past the last returns MOF_ERR_PARAM but still reports the page count,
// if asked for.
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
        // Page 3 is read at 2 * 520 + 260 = 1300, the second half of its entry.
        const char* name = list + std::size_t(page - 1) * kPagesEntry + kPagesPath;
        const std::size_t length = strnlen(name, kPagesPath);
        std::memcpy(fileName, name, length);
        // A name filling its 260 bytes needs 261 in the caller's buffer.
        fileName[length] = '\0';
        rc = 0;
    }
    if (pageCount)
        *pageCount = n;
    std::free(list);
    return rc;
}
