#pragma once
// Mofmklib, the document maker: makes and reads the suite's HTML document of page images
// (mofdoc.h has the on-disk design). Hosts load "Mofmklib.so" by name from their own folder and
// bind the entries by name or by ordinal: 1 Create_MOF, 2 Check_MOF, 4 GetFiles_MOF,
// 5 GetFilesName_MOF, 6 ReName_MOF, 7 FileReName_MOF, 8 FilesDelete_MOF, 10 CheckImage_MOF,
// 12 GetFileList_MOF, 13 PickUp_MOF, 14 AddFile_MOF, 15 CopyFix_MOF. List entries are 520 bytes: the member
// file's full path in the first 260 (zero-terminated), the name of the file it was made from in
// the second 260 (GetFileList_MOF: the companion folder, then the member's plain name).
//
// Results: 0 (or the page count) on success, negative on failure:
//   -1 bad argument, -2 a file could not be read or written, -3 not a document of this maker,
//   -4 a path longer than 259 bytes, -5 the document or its companion folder is already there.
// The document file is always replaced atomically (sibling temporary file, fsync, rename); a
// failed Create_MOF removes what it made and leaves existing files alone.

#include "imaging/service/qvgdfile.h"

#if defined(KV_MOFMKLIB_BUILDING)
#define KV_MOFMKLIB_EXPORT __attribute__((visibility("default")))
#else
#define KV_MOFMKLIB_EXPORT
#endif

inline constexpr int MOF_ERR_PARAM = -1;
inline constexpr int MOF_ERR_IO = -2;
inline constexpr int MOF_ERR_FORMAT = -3;
inline constexpr int MOF_ERR_LONGPATH = -4;
inline constexpr int MOF_ERR_EXISTS = -5;

extern "C" {
// Makes `documentPath` ("<name>.htm") with "<name>.files" holding copies of the `count` listed
// files, in list order (entries 520 bytes apart, path in the first 260). The document is a new
// one: an existing document or companion folder gives -5.
KV_MOFMKLIB_EXPORT int Create_MOF(const char* documentPath, const char* list, int count);
// The number of pages of the document named by the record's path.
KV_MOFMKLIB_EXPORT int GetFiles_MOF(IMG_MOFCONTENTS* record);
// Fills `count` entries of `list` (pages beyond the document's are zeroed). 0 on success.
KV_MOFMKLIB_EXPORT int GetFilesName_MOF(IMG_MOFCONTENTS* record, char* list, int count);
// After the document was moved from `documentPath` to `newFileName` in the same folder (or moves
// it when it is still there): renames the companion folder to match and rewrites the page.
KV_MOFMKLIB_EXPORT int ReName_MOF(const char* documentPath, const char* newFileName);
// 1 when `path` is a document of this maker, else 0.
KV_MOFMKLIB_EXPORT int Check_MOF(const char* path);
// Renames the page file `pageFile` (its name or full path in the companion folder) to the plain
// name `newName` in the same folder and records the new name; its page stays where it is.
KV_MOFMKLIB_EXPORT int FileReName_MOF(const char* documentPath, const char* pageFile, const char* newName);
// Removes the `count` listed page files (entries 520 bytes apart, path in the first 260: a name or
// full path in the companion folder) from the document and deletes them. Every listed file must be
// a page of the document, else -1 and nothing changes. The document is rewritten before any file
// is deleted, so it never names a missing file.
KV_MOFMKLIB_EXPORT int FilesDelete_MOF(const char* documentPath, const char* list, int count);
// Copies `file` into the companion folder as page `page` (1-based; a page beyond the last, or
// below 1, appends). The source is left as it is.
KV_MOFMKLIB_EXPORT int AddFile_MOF(const char* documentPath, const char* file, int page);

// 1 when `path` is an image document: a document of this maker marked as one (image=1) whose
// every page is an image file (an extension the suite's image readers take), so that its pages
// can stand as documents of their own; else 0.
KV_MOFMKLIB_EXPORT int CheckImage_MOF(const char* path);
// The page files of the document: *count entries of 520 bytes {companion folder[260], plain
// name[260]} in page order, in a block from malloc() that the caller frees with free() (none
// for a document without pages). `flag` is 1. 0 on success.
KV_MOFMKLIB_EXPORT int GetFileList_MOF(const char* documentPath, int flag, int* count, char** list);
// After the shell copied or moved a document under a new name together with its companion folder
// ("<new name>.files"): rewrites the page to show the pages from that folder. -2 when the folder
// is missing.
KV_MOFMKLIB_EXPORT int CopyFix_MOF(const char* documentPath);

// Takes page `page` (1-based) out of the document into a file of its own beside the document,
// named like the page file (or "stem_2.ext", ... when that is taken); its full path goes to
// outPath (260 bytes). The page file is copied out before the document is rewritten without it,
// and removed last. A document keeps at least one page: taking out its only page is -1.
KV_MOFMKLIB_EXPORT int PickUp_MOF(const char* documentPath, int page, char* outPath);

// The document's current page (the page it opens at), 1-based; negative on failure.
KV_MOFMKLIB_EXPORT int GetCurrent_MOF(const char* documentPath);
// Makes `page` (1..page count) the document's current page.
KV_MOFMKLIB_EXPORT int SetCurrent_MOF(const char* documentPath, int page);

using CheckMofProc = int (*)(const char* path);
using PickUpMofProc = int (*)(const char* documentPath, int page, char* outPath);
using CheckImageMofProc = int (*)(const char* path);
using GetFileListMofProc = int (*)(const char* documentPath, int flag, int* count, char** list);
using CopyFixMofProc = int (*)(const char* documentPath);
using FileReNameMofProc = int (*)(const char* documentPath, const char* pageFile, const char* newName);
using FilesDeleteMofProc = int (*)(const char* documentPath, const char* list, int count);
using AddFileMofProc = int (*)(const char* documentPath, const char* file, int page);
}
