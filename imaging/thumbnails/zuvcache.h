#pragma once
// The thumbnail cache: one root folder (chosen by the folder view) holds the root index
// "kvfolder.inf" and one numbered sub-folder ("thum<n>") per pair of image folder and box width;
// each sub-folder holds one JPEG per page ("<page>$_<file name>.jpg", dated like its source) and
// the index "index.inf" of page counts, colour depths and time stamps (one section per file name
// in upper case). CZuvThumb reads and writes the cache for one root and one box;
// ZuvRefreshThumbFolder keeps the root within its limit.
//
// Paths use '/'. Image folders compare as the file system does (exactly); times are 64-bit
// seconds since 1970. Results: 0 success, -1 failure, -3 disk full, -4 out of memory or no
// image-file object, -5 not an image or only cached thumbnails wanted.

#include "imaging/thumbnails/zuvimage.h"
#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>

class CWnd;
class CKvessaFrame;

// File information of one file (members in this order).
struct ZUV_FILEINF_KP {
    int64_t created;
    int64_t modified;
    int64_t accessed;
    int32_t size;        // bytes, at most INT32_MAX
    int16_t totalPages;  // 1 when unknown
    int16_t colour;      // bits per pixel of the current page: 0 unknown, 1, 4, 8 or 24
    int32_t page;        // current page, 1-based
};
static_assert(offsetof(ZUV_FILEINF_KP, size) == 24 && offsetof(ZUV_FILEINF_KP, page) == 32);

using ZuvTime = int64_t;  // seconds since 1970

class KV_Q7RMTHUM_EXPORT CZuvThumb {
public:
    // `owner` is the view's frame (its remake flag makes every thumbnail be made again); may be
    // null. `lead` is an image-file handle or null: the object then makes and owns one, and stays
    // without root and box when it cannot.
    CZuvThumb(CKvessaFrame* owner, char* root, ZUV_AREA box, void* lead);
    CZuvThumb();
    ~CZuvThumb();
    // Copies member by member; the copy never owns the handle.
    CZuvThumb& operator=(const CZuvThumb& other);
    CZuvThumb(const CZuvThumb&) = delete;

    short zuv_THM_MkThumbData_Kp(char* path, short page, CZuvImage* out, ZUV_FILEINF_KP* info, int cachedOnly,
                                 char* cacheName, char* member);
    short zuv_GetFileInf_Kp(char* path, short page, ZUV_FILEINF_KP* info, char* root);
    short zuv_SetThumbInfo(char* path, char* subFolder, ZUV_FILEINF_KP* info);
    short zuv_GetThumbSubFolder(char* path, char* root, char* subFolder);
    int zuv_CheckThumbFileExist(char* path, short page, int anyAge);
    short zuv_GetThumbDataFromThumbFile(char* path, short page, CZuvImage* out);
    short zuv_MkThumbFile(char* path, short page, CZuvImage* thumb);
    short zuv_SaveFile_Kp(char* path, BITMAPINFO* info, BYTE* bits, short type);
    short zuv_SaveBmp(char* path, BITMAPINFO* info, BYTE* bits);
    short zuv_SaveImlib(char* path, BITMAPINFO* info, BYTE* bits, short type);

    short imsf_GetThumbTotalPage(char* subFolder, char* path);
    short imsf_GetThumbCurPage(char* subFolder, char* path);
    ZuvTime imsf_GetThumbTime(char* subFolder, char* path);
    short imsf_GetThumbColor(char* subFolder, char* path, short page);
    int imsf_CheckThumbInfo(char* subFolder, char* path, short page);
    int imsf_SetThumbTotalPage(char* subFolder, char* path, short total);
    int imsf_SetThumbCurPage(char* subFolder, char* path, short page);
    int imsf_SetThumbColor(char* subFolder, char* path, short page, short colour);
    int imsf_SetThumbTime(char* subFolder, char* path, ZuvTime time);

    const char* SubFolder() const { return m_subFolder; }

private:
    bool currentSubFolder(const char* path);
    bool remakeAll() const;

    char m_root[260];
    char m_subFolder[260];
    void* m_lead;
    int32_t m_ownsLead;
    ZUV_AREA m_box;
    CKvessaFrame* m_owner;
};

extern "C" {
// Removes the entries whose image folder is gone and, above the limit ("ThumbFolderLimit" of the
// filing settings, 100 when unset), the oldest entries down to half the limit, then numbers the
// entries left 1..n again. 0, or -1 when the root does not exist.
KV_Q7RMTHUM_EXPORT short ZuvRefreshThumbFolder(const char* root);
}
