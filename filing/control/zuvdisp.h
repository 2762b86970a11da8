#pragma once
// CZuvDisp: the display record the folder view keeps for every file it lists (page shown, page
// count, colour and paper texts, size, time, a cached thumbnail bitmap), filled from the folder's
// catalog or from the thumbnail cache.
//
// Bitmaps are device bitmaps (platform/ui/bitmap.h) made by the thumbnail library's
// zuv_MkCBitmap; the record owns the one it caches. The default bitmap (resource 769 of this
// library) is drawn by the library itself: a sheet with a folded corner, 50 x 50.

// Texts are code page 932 bytes, 8 per text, cleared before each set; "パノラマ" fills all 8 bytes
// without a terminating NUL, so readers take at most 8 bytes.

#include "filing/control/zuvctl.h"
#include "imaging/thumbnails/zuvimage.h"
#include "platform/ui/bitmap.h"

#include <cstdint>
#include <vector>

class CZuvCtrl;

extern "C" {
// A new default bitmap (resource 769); null when memory ran out.
KV_Q7RMCCTL_EXPORT CBitmap* zuv_LoadDefaultBitmap();
// True for a bitmap made by zuv_LoadDefaultBitmap that is still alive.
KV_Q7RMCCTL_EXPORT int zuv_IsDefaultBitmap(const CBitmap* bitmap);
}

class KV_Q7RMCCTL_EXPORT CZuvDisp {
public:
    CZuvDisp();
    ~CZuvDisp();
    // Copies every member but the cached bitmap, which stays with its record.
    CZuvDisp(const CZuvDisp& other);
    CZuvDisp& operator=(const CZuvDisp& other);

    void SetColorStr(short bits);
    void SetPaperSizeStr(unsigned char code);
    void FreeBitmap();
    void Update(CWnd* window, CZuvCtrl* ctrl, const char* path);

    // The catalog thumbnail fitted to boxSize (longest side); never fails towards the view: a
    // failure gives the default bitmap, a row without a real thumbnail gives null.
    CBitmap* GetBitmap(CWnd* window, void* ctrl, const char* path, int checkEmpty, int infoOnly, long boxSize,
                       void* handle);
    // The thumbnail cache's picture (work pane); cachedOnly 1 takes only what is cached already.
    CBitmap* GetBitmapEx(CWnd* window, void* ctrl, const char* cacheFolder, const char* path, int infoOnly,
                         long boxSize, void* handle, int cachedOnly, char* member);

    unsigned long GetPageNum() const { return m_page; }
    unsigned long GetTotalPage() const { return m_totalPages; }
    const char* GetColorNumStr() const { return m_colour; }
    const char* GetPaperSizeStr() const { return m_paper; }
    unsigned long GetImageWidth() const { return m_width; }
    unsigned long GetImageHeight() const { return m_height; }
    void SetSub(int on) { m_sub = on; }
    int ExistInSub() const { return m_sub; }

    // Members in the order of the record the view and the control share.
    CBitmap* m_bitmap;
    int32_t m_boxSize;
    uint32_t m_page;
    uint32_t m_totalPages;
    char m_colour[8];
    char m_paper[8];
    uint32_t m_size;
    int64_t m_modified;  // 64-bit here; see CFileStatus
    int32_t m_sub;
    int32_t m_realThumb;
    uint32_t m_width;
    uint32_t m_height;
    char m_settingsKey[260];
};
