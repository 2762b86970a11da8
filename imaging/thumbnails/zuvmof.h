#pragma once
// Document wrappers: the folder view's and the filing control's way to make and edit the suite's
// HTML documents of page images ("<name>.htm" with its companion folder "<name>.files") through
// the document maker Mofmklib, which this library loads from its own folder.
//
// Files are handed over as MOF_FilePathW records. With `convert` other than 1 the listed files
// themselves go into the document, and files from outside the document's companion folder are
// moved: deleted once the maker reports success and every one of them is a page of the document
// (a failed make keeps every source). With `convert` 1 each kind-1 entry's page is turned into a
// JPEG work file (named by the entry, in the sources' folder) through the image-file object
// (`lead`, with the drawing road its caller gave it, or a temporary one), and the work file goes
// into the document; the work files are removed afterwards when the sources lie outside the
// document, and when they lie inside it the converted sources are deleted once the document holds
// every page. A page that cannot be converted ends the call with -1, the work files removed and
// the maker not called.

#include "imaging/thumbnails/zuvimage.h"

#include <cstddef>
#include <cstdint>

class CWnd;

// One file handed to the wrappers (members in this order).
struct MOF_FilePathW {
    int32_t kind;    // 1 page `page` of `path` into the work file `name`; 2 `path` and `name` as
                     // they are; other values `path` alone
    char path[260];
    char name[260];
    int32_t page;
    int32_t spare;
};
static_assert(offsetof(MOF_FilePathW, name) == 264 && offsetof(MOF_FilePathW, page) == 524);
static_assert(sizeof(MOF_FilePathW) == 532);

extern "C" {
KV_Q7RMTHUM_EXPORT int Create_MOFW(const char* document, MOF_FilePathW* files, int count, int convert, CWnd* owner,
                                   void* lead);
KV_Q7RMTHUM_EXPORT int Check_MOFW(const char* path);
KV_Q7RMTHUM_EXPORT int AddFile_MOFW(const char* document, MOF_FilePathW* files, int count, int convert,
                                    CWnd* owner, void* lead, int position);
KV_Q7RMTHUM_EXPORT int GetFiles_MOFW(const char* document);
KV_Q7RMTHUM_EXPORT int GetFilesName_MOFW(const char* document, MOF_FilePathW* out, int count);
KV_Q7RMTHUM_EXPORT int ReName_MOFW(const char* document, const char* newFileName);
KV_Q7RMTHUM_EXPORT int FileReName_MOFW(const char* document, const char* pageFile, const char* newName);
KV_Q7RMTHUM_EXPORT int FilesDelete_MOFW(const char* document, MOF_FilePathW* files, int count);
}
