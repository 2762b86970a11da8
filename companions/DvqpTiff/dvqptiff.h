#pragma once
// DvqpTiff, the multi-page TIFF writer: inserts the first page of one TIFF file into another at a
// page position, the compressed data copied as it stands (no decoding, so pages keep their exact
// bytes and compression). Every page copied, removed around or inserted keeps its annotation block
// (tag 32932, the marks on the page) byte for byte, whichever way its image goes over. Hosts load
// "DvqpTiff.so" by name from the component folder and bind the entries by name or ordinal
// (1 StartImage, 2 EndImage, 7 DeletePage, 9 InsertPage).
//
// A session is framed by StartImage and EndImage on a caller-owned state of 552 bytes. InsertPage
// writes the combined file as a new sibling temporary file, fsyncs it and renames it over the
// target, so the target is never left half written; the inserted page file is not touched (the
// caller deletes it). Striped images of any compression libtiff knows are copied; tiled images
// are refused. An old-style JPEG page (compression 6), which no writer makes any more, is written
// new-style (compression 7) with its whole stream as the page's one strip: the block behind
// JPEGInterchangeFormat and its strips, each strip of several one restart interval (its restart
// marker supplied where the strip has none, as libtiff reads such pages), not coded again. An
// old-style page whose stored data makes no one stream (no such block, strips that are streams
// of their own) is coded again from its pixels as libtiff reads them, at a quality that keeps them.
//
// Results: 0 success; -1 bad argument or state, -2 a file cannot be read, -3 the result cannot be
// written, -4 an image layout that cannot be copied (tiles).

#include <cstdint>

#if defined(KV_DVQPTIFF_BUILDING)
#define KV_DVQPTIFF_EXPORT __attribute__((visibility("default")))
#else
#define KV_DVQPTIFF_EXPORT
#endif

inline constexpr int kDvqpStateSize = 552;
inline constexpr int DVQP_ERR_PARAM = -1;
inline constexpr int DVQP_ERR_READ = -2;
inline constexpr int DVQP_ERR_WRITE = -3;
inline constexpr int DVQP_ERR_LAYOUT = -4;

extern "C" {
// state: kDvqpStateSize bytes of the caller.
KV_DVQPTIFF_EXPORT int Dvqp_tif_StartImage(void* state);
KV_DVQPTIFF_EXPORT int Dvqp_tif_EndImage(void* state);
// Inserts page 1 of pageFile into target so that it becomes page `position` (0-based; a position
// at or past the end appends). The reserved arguments are 0, 0, 1.
KV_DVQPTIFF_EXPORT int Dvqp_tif_InsertPage(void* state, const char* target, const char* pageFile, int position,
                                           int reserved1, int reserved2, int reserved3);

// Removes pages firstPage..lastPage (1-based, inclusive) of target. pageCount is the caller's idea
// of the file's page count and must be the file's: a file that changed meanwhile is left alone.
// The rest is written as a new sibling file that replaces target in one rename; removing every
// page is refused (DVQP_ERR_PARAM).
KV_DVQPTIFF_EXPORT int Dvqp_tif_DeletePage(void* state, const char* target, int pageCount, int firstPage,
                                           int lastPage);
// Copies page `page` (1-based; at most pageCount when that is above 0) of the TIFF file source
// into pageFile as a one-page TIFF, its compressed data as it stands; pageFile is written beside
// and renamed into place. The reserved arguments are 1, 1.
KV_DVQPTIFF_EXPORT int Dvqp_tif_CopyPageAuto(void* state, const char* source, const char* pageFile, int pageCount,
                                             int page, int reserved1, int reserved2);

using DvqpStartImageProc = int (*)(void* state);
using DvqpEndImageProc = int (*)(void* state);
using DvqpInsertPageProc = int (*)(void* state, const char* target, const char* pageFile, int position, int, int,
                                   int);
using DvqpDeletePageProc = int (*)(void* state, const char* target, int pageCount, int firstPage, int lastPage);
using DvqpCopyPageAutoProc = int (*)(void* state, const char* source, const char* pageFile, int pageCount, int page,
                                     int, int);
}
