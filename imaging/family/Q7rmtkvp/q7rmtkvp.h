#pragma once
// Q7rmtkvp, the KVP reader of the filing libraries: callers load "Q7rmtkvp.so" from their own
// folder and bind its entries by ordinal (13 KvpGetFileInfo).

#include <cstddef>
#include <cstdint>

#if defined(KV_Q7RMTKVP_BUILDING)
#define KV_Q7RMTKVP_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7RMTKVP_EXPORT
#endif

// The result record of KvpGetFileInfo (300 bytes, zeroed by the caller).
struct KVP_FILEINFO {
    int16_t totalPages;  // page count of the container
    int16_t level;       // the container's level
    int16_t currentPage;
    int16_t reserved0;
    int16_t error;       // on failure: -3 out of memory, -4 not a readable container, other
                         // values a file error (the container library's codes)
    char reserved[290];
};
static_assert(offsetof(KVP_FILEINFO, error) == 8 && sizeof(KVP_FILEINFO) == 300);

extern "C" {
// Page count of the container at `path` (`flags` is not used; callers pass 0). 1 on success, else
// 0 with the reason in `info->error`.
KV_Q7RMTKVP_EXPORT int KvpGetFileInfo(KVP_FILEINFO* info, const char* path, int flags);
}
using KvpGetFileInfoProc = int (*)(KVP_FILEINFO* info, const char* path, int flags);
