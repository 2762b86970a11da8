#pragma once
// Q7RMTKEY, the keyword library: files the texts of a page's text annotations as keywords of the
// page in its folder's catalog (filing/catalog). Bound by ordinal (loaded as "Q7RMTKEY.so"):
//   1 tkey_RegisterKeywords  the objects' texts become keywords of the page
//   2 tkey_CanRegister       0 when the page can take keywords
//
// A keyword is one line of an object's text (lines end with CR LF or LF), blanks at its ends
// removed, cut to the catalog's 40 bytes of code page 932 without splitting a character; empty
// lines, lines without a code-page-932 form and repeats are left out, and at most 30 keywords
// (the catalog's list) are filed per call, in the order of the objects. They are filed under the
// category "編集情報". The view window is not used. No exception leaves a call.

#include "imaging/container/annotobj.h"
#include "platform/base/wintypes.h"

inline constexpr const char* kTkeyCategory = "編集情報";

// Results: 0 done; 1 the folder has no catalog ("~IMCatDB.cdb"); 2 the catalog has no row for
// the page; 3 bad arguments; 4 the catalog could not be opened or written.
inline constexpr int TKEY_OK = 0;
inline constexpr int TKEY_NO_CATALOG = 1;
inline constexpr int TKEY_NO_PAGE = 2;
inline constexpr int TKEY_BAD_ARGS = 3;
inline constexpr int TKEY_CATALOG_ERROR = 4;

extern "C" {
using TkeyRegisterProc = int (*)(HWND view, const char* path, short pageCount, short page, ANNOTOBJ* const* objects,
                                 int count);
using TkeyCanRegisterProc = int (*)(HWND view, const char* path, short pageCount, short page, ANNOTOBJ* const* objects,
                                    int count);
__attribute__((visibility("default"))) int tkey_RegisterKeywords(HWND view, const char* path, short pageCount,
                                                                 short page, ANNOTOBJ* const* objects, int count);
// The objects and their count are not used (the callers pass 0, 0).
__attribute__((visibility("default"))) int tkey_CanRegister(HWND view, const char* path, short pageCount, short page,
                                                            ANNOTOBJ* const* objects, int count);
}
