#pragma once
// Z7ezuror, the TIFF annotation library, bound by ordinal (loaded as "Z7ezuror.so"):
//   3 ezr_ReadAnnotations   a page's annotation objects, read from its tag-32932 block
//   4 ezr_WriteAnnotations  a page's annotation objects, written as its tag-32932 block
//   5 ezr_ReadStamps        the user's stamp list (imaging/family/Z7ezuror/stamplist.h)
//   6 ezr_WriteStamps       the stamp list written back
//   7 ezr_GetPageInfo       page information through the TIFF plug-in (command 7)
//   8 ezr_ReadPage          the page as a packed DIB through the TIFF plug-in (command 8)
//   9 ezr_WritePage         a packed DIB written as a page through the TIFF plug-in (command 9)
// Every call returns 0 on success and a negative value on failure; no exception leaves them.
// The TIFF plug-in "qvimgtif.so" is loaded by name from this library's folder.

#include "imaging/container/annotobj.h"
#include "imaging/plugins/imgentry.h"
#include "platform/base/wintypes.h"

// Compression codes of ordinals 7 and 9: 10 none, 20 and 30 CCITT Group 3 (1-D, 2-D), 40 CCITT
// Group 4, 60 JPEG, 70 a compression the suite does not take.
inline constexpr int EZR_COMP_NONE = 10;
inline constexpr int EZR_COMP_G3 = 20;
inline constexpr int EZR_COMP_G3_2D = 30;
inline constexpr int EZR_COMP_G4 = 40;
inline constexpr int EZR_COMP_JPEG = 60;
inline constexpr int EZR_COMP_REFUSED = 70;

extern "C" {
// Objects made with std::malloc, in drawing order, into list[0 .. *count); list has room for
// kAnnotObjMax. A page without a block gives 0 objects. -1 bad arguments, -2 the file or page
// cannot be read, -3 a bad block, -4 no memory.
using EzrReadAnnotationsProc = int (*)(const char* path, int page, ANNOTOBJ** list, int* count, HWND owner);
// Replaces the page's block by one made of the objects (none: the block is removed); at most
// kMaxMarks (128) objects, as the block holds. The last page takes the block in place (its
// directory written anew at the end of the file); for another page the file is rebuilt page by
// page into a sibling file that replaces it once complete. Every page keeps its stored data
// (a page the plug-in cannot hand over raw is decoded and coded again with its own compression).
// -1 bad arguments or objects, -2 the file cannot be read, -3 it cannot be
// written (the file is then unchanged), -4 no memory.
using EzrWriteAnnotationsProc = int (*)(const char* path, int page, ANNOTOBJ* const* list, int count,
                                        HWND owner);
// The plug-in's command 7 on the record; compression[0] (byte 360) is then the page's code above.
using EzrGetPageInfoProc = int (*)(const char* path, short page, IMG_PAGEIO* info, HWND owner);
// The plug-in's command 8 on the record; dib (byte 272) is then the caller's packed DIB.
using EzrReadPageProc = int (*)(const char* path, short page, IMG_PAGEIO* info, HWND owner);
// Writes the DIB (only locked) as page `page`, with a compression code above (70 refused: -1).
// The 11008-byte stamp list with its count and chosen stamp; a missing or damaged list reads as the
// built-in one.
using EzrReadStampsProc = int (*)(struct IMSSTAMP* stamps, LONG* count, LONG* choice);
using EzrWriteStampsProc = int (*)(const struct IMSSTAMP* stamps, LONG count, LONG choice);
using EzrWritePageProc = int (*)(const char* path, HGLOBAL dib, int page, int compression, HWND owner);
}
