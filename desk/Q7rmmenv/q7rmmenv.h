#pragma once
// Q7rmmenv, the desk's environment dialogs, bound by ordinal:
//   2 KvraEnvDialog(owner, 0): the desk folder ("UF0") and how files from other folders come in
//     when they are turned into documents ("InputOrgMode": 0 converted where they are, 1 copied
//     into the desk folder first, 2 moved there).
//   3 KvraPageInfoDialog(owner, record): the page information of a document's shown page (its
//     size in pixels, resolutions, kind, page number and count, and its linked file), read only;
//     IDOK when shown, -1 without a record.
//   4 KvraImageEnvDialog(owner, owner): the image conversion: whether a source image lying in the
//     desk folder is deleted once its document is made ("CurImgDelMode" 1, else 0).
// The values are the desk's (component 3, the user's key) that the document file I/O reads.
// Both answer IDOK when the values were stored, IDCANCEL otherwise (also without windows), -1
// when the dialog cannot be shown. A desk folder that does not exist is refused with a message
// and the dialog stays open.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>

// The 308-byte page record of ordinal 3.
struct KVRA_PAGEINFO {
    int32_t width;        // pixels
    int32_t height;
    int32_t xResolution;  // dots per inch
    int32_t yResolution;
    int16_t kind;         // 1: black and white
    int16_t reserved;
    int32_t currentPage;  // 1-based
    int32_t pageCount;
    char linkedFile[280]; // only when set and present; else zero
};
static_assert(sizeof(KVRA_PAGEINFO) == 308);
static_assert(offsetof(KVRA_PAGEINFO, kind) == 16 && offsetof(KVRA_PAGEINFO, currentPage) == 20 &&
              offsetof(KVRA_PAGEINFO, linkedFile) == 28);

#define KV_Q7RMMENV_API __attribute__((visibility("default")))

extern "C" {
KV_Q7RMMENV_API int KvraEnvDialog(HWND owner, int reserved);
KV_Q7RMMENV_API int KvraImageEnvDialog(HWND owner, HWND frame);
KV_Q7RMMENV_API int KvraPageInfoDialog(HWND owner, const KVRA_PAGEINFO* info);
}

// Dialog templates and items, for test drivers.
inline constexpr int kKvraEnvDialogId = 24101;
inline constexpr int kKvraImageEnvDialogId = 24102;
inline constexpr int kKvraEnvFolder = 1001;
inline constexpr int kKvraEnvInPlace = 1002; // InputOrgMode 0, 1, 2: three radio buttons
inline constexpr int kKvraEnvCopy = 1003;
inline constexpr int kKvraEnvMove = 1004;
inline constexpr int kKvraEnvDeleteSource = 1011;
inline constexpr int kKvraPageInfoDialogId = 24103;
inline constexpr int kKvraPageInfoSize = 1021;       // "W × H ピクセル"
inline constexpr int kKvraPageInfoResolution = 1022; // "X × Y dpi"
inline constexpr int kKvraPageInfoKind = 1023;
inline constexpr int kKvraPageInfoPage = 1024;       // "n / count"
inline constexpr int kKvraPageInfoLink = 1025;
