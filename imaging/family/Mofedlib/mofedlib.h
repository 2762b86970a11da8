#pragma once
// Mofedlib, the document editing library of the virtual printer: makes the suite's HTML document
// ("<name>.htm" with its "<name>.files" companion folder, the design of Mofmklib, whose maker it
// calls) from page files and moves a document to another name or folder. Hosts load
// "Mofedlib.so" by name from the component folder and bind the four entries by name.
//
// OpenMofedlib / CloseMofedlib frame the use (a count: the library is usable while open).
// Mof_CreateMof(document, list, count, flag): the document made from `count` files listed in
// 520-byte entries (the path in the first 260 bytes), in list order; flag is 1. The document and
// its companion folder must not exist yet.
// Mof_RenameMof(old, new): the document and its companion folder moved to the full path `new`
// (another folder and name allowed), the page rewritten to point at the renamed folder; nothing
// moves when `new` or its companion folder already exists.
// Mof_EditUnGroup(document, out count, out list): splits a document of n pages into n documents:
// the document keeps its first page, and page k (2..n) becomes the new document
// "<name>_<k>.htm" beside it (the first free name; "<name>_<k>_2.htm" ... when taken). The list
// (n entries of 260 bytes: the document itself, then the new ones in page order) comes from
// malloc() and the caller frees it with free(). Nothing changes when any part fails.
// Mof_EditGroup(document, count, list): appends to the document the pages of the `count` listed
// paths (260 bytes apart), in list order: all pages of a listed document, or a listed file as
// one page. The listed files stay as they are. Nothing changes when any part fails.
// Mof_GetMofInf(document, out information): the document's page count (first member). 0 success.
// Mof_GetPageInf(document, page, out file name, out page count or null): the plain file name (in
// the companion folder, up to 259 bytes) of page `page` (from 1). 0 success; a page beyond the
// last gives -1.
// Mof_CheckImageMof(path): 1 for an image document (Mofmklib's CheckImage_MOF), else 0.
// Mof_CopyMof(source, target): a copy of the document and its companion folder under the full
// path `target`, its page pointing at the new folder; nothing is left when it fails, and an
// existing target or companion folder gives -5.
// Mof_EditPickup(document, page, out path): page `page` of a document of two or more pages becomes
// the new one-page document "<name>_<page>.htm" beside it (the first free name; "_2" ... when
// taken), whose path goes to out path (260 bytes); the page leaves the document only once the new
// one is made.
// Mof_EditGroupDD(document, count, list): as Mof_EditGroup, but the pages go in at the document's
// current page (the current page and those after it move on).
// Mof_SetCurrentPage(document, page): the page the document opens at.
// Mof_EditRotate(document, page, rotation): page `page`'s image turned (0 a quarter turn to the
// left, 1 a half turn, 2 a quarter turn to the right) in its own file format, written beside the
// page file and renamed over it; the page's thumbnail follows unless it is fixed.
// Page thumbnails: page k's thumbnail is "<companion folder>/thumbs/<page file name>.bmp", at
// most kMofThumbSize pixels on its longer side. A thumbnail is fixed (made by other means, and
// kept when pages change) for the whole document when its block holds "thumbfixed=1", for one
// page when it holds a line "thumbfixedpage=<page file name>" (so the mark follows the page).
// Mof_IsFixedThumb(document): 1 when the document's thumbnails are fixed, else 0.
// Mof_IsFixedThumbPage(document, page): 1 when that page's thumbnail is fixed, else 0.
// Mof_UpdateFile(document, page): the page's thumbnail made anew from its page file (written
// beside and renamed over the old one), after that file changed.
// These three read the document only and may be called from any thread without an open.
// Page links (a page that stays linked to the file of another program it was made from):
// Mof_GetPageLink(document, page, out path (260 bytes), out time or null): the linked file's path
// and its modification time (seconds since 1970) when the link was made; an empty path when the
// page has no link. Mof_SetPageLink(document, page, path, time) links the page (a link it had is
// replaced). Mof_DelObjInf(document, page) removes the page's link (0 also when it had none).
// The link stays with its page when pages are moved or the document renamed.
// Results: >= 0 success; negative failure (Mofmklib's codes, mofmklib.h; -6 not opened).

#if defined(KV_MOFEDLIB_BUILDING)
#define KV_MOFEDLIB_EXPORT __attribute__((visibility("default")))
#else
#define KV_MOFEDLIB_EXPORT
#endif

inline constexpr int MOFED_ERR_NOTOPEN = -6;

#include <cstdint>

inline constexpr const char* kMofThumbFixedKey = "thumbfixed";
inline constexpr const char* kMofThumbFixedPageKey = "thumbfixedpage";
inline constexpr const char* kMofThumbFolder = "thumbs";
inline constexpr int kMofThumbSize = 128;
inline constexpr const char* kMofPageLinkKey = "pagelink";

struct MOF_INF {
    uint32_t pageCount;
    uint32_t reserved[15];
};

extern "C" {
KV_MOFEDLIB_EXPORT int OpenMofedlib();
KV_MOFEDLIB_EXPORT int Mof_CreateMof(const char* documentPath, const char* list, int count, int flag);
KV_MOFEDLIB_EXPORT int Mof_RenameMof(const char* oldPath, const char* newPath);
KV_MOFEDLIB_EXPORT int CloseMofedlib();
KV_MOFEDLIB_EXPORT int Mof_EditUnGroup(const char* documentPath, int* count, char** list);
KV_MOFEDLIB_EXPORT int Mof_EditGroup(const char* documentPath, int count, const char* list);
KV_MOFEDLIB_EXPORT int Mof_EditPickup(const char* documentPath, int page, char* outPath);
KV_MOFEDLIB_EXPORT int Mof_EditGroupDD(const char* documentPath, int count, const char* list);
KV_MOFEDLIB_EXPORT int Mof_SetCurrentPage(const char* documentPath, int page);
KV_MOFEDLIB_EXPORT int Mof_EditRotate(const char* documentPath, int page, int rotation);

KV_MOFEDLIB_EXPORT int Mof_GetMofInf(const char* documentPath, MOF_INF* info);
KV_MOFEDLIB_EXPORT int Mof_GetPageInf(const char* documentPath, int page, char* fileName, int* pageCount);
KV_MOFEDLIB_EXPORT int Mof_CheckImageMof(const char* path);
KV_MOFEDLIB_EXPORT int Mof_CopyMof(const char* sourcePath, const char* targetPath);
KV_MOFEDLIB_EXPORT int Mof_IsFixedThumb(const char* documentPath);
KV_MOFEDLIB_EXPORT int Mof_IsFixedThumbPage(const char* documentPath, int page);
KV_MOFEDLIB_EXPORT int Mof_UpdateFile(const char* documentPath, int page);
KV_MOFEDLIB_EXPORT int Mof_GetPageLink(const char* documentPath, int page, char* linkPath, uint32_t* linkTime);
KV_MOFEDLIB_EXPORT int Mof_SetPageLink(const char* documentPath, int page, const char* linkPath, uint32_t linkTime);
KV_MOFEDLIB_EXPORT int Mof_DelObjInf(const char* documentPath, int page);

using OpenMofedlibProc = int (*)();
using MofCreateMofProc = int (*)(const char* documentPath, const char* list, int count, int flag);
using MofRenameMofProc = int (*)(const char* oldPath, const char* newPath);
using CloseMofedlibProc = int (*)();
using MofEditUnGroupProc = int (*)(const char* documentPath, int* count, char** list);
using MofEditGroupProc = int (*)(const char* documentPath, int count, const char* list);
using MofGetMofInfProc = int (*)(const char* documentPath, MOF_INF* info);
using MofGetPageInfProc = int (*)(const char* documentPath, int page, char* fileName, int* pageCount);
using MofCheckImageMofProc = int (*)(const char* path);
using MofCopyMofProc = int (*)(const char* sourcePath, const char* targetPath);
using MofIsFixedThumbProc = int (*)(const char* documentPath);
using MofIsFixedThumbPageProc = int (*)(const char* documentPath, int page);
using MofUpdateFileProc = int (*)(const char* documentPath, int page);
using MofEditRotateProc = int (*)(const char* documentPath, int page, int rotation);
using MofGetPageLinkProc = int (*)(const char* documentPath, int page, char* linkPath, uint32_t* linkTime);
using MofSetPageLinkProc = int (*)(const char* documentPath, int page, const char* linkPath, uint32_t linkTime);
using MofDelObjInfProc = int (*)(const char* documentPath, int page);
}
