#pragma once
// Packed images of annotated pages: exact-size resizing and quarter turns of packed DIBs, loading
// a page with its marks, and a packed DIB kept in an open file. Through the image-file service of
// the file I/O object; where the service cannot give the exact size (it never enlarges, and it
// keeps the aspect) the imaging kit resamples to it.
//
// A packed DIB is one moveable block: 40-byte header, colour table, bits; its size is always
// computed from the header, never taken from biSizeImage. Inputs stay the caller's; returned
// blocks are the caller's to free; failures leave no block behind.

#include "viewcomp/frame/ostcimgi.h"

#include "imaging/plugins/annotblock/annotblock.h"

namespace ostcimgi::pages {

// The service entry and the session handle the file I/O object owns.
struct ServiceBinding {
    QvgdFileEntryProc entry = nullptr;
    int32_t handle = 0;
};
ServiceBinding bindingOf(IImageFileIo* io);

// A page record with the marks of its annotation block.
struct PAGE_MARKS_RECORD {
    IMG_PAGEIO page;
    int32_t count;
    ANNOT_MARK* marks[kMaxMarks];
};

HGLOBAL ResizePackedDib(HGLOBAL dib, int32_t width, int32_t height, const ServiceBinding* service);
// angle 0, 90, 180 or 270 clockwise; 0 for any other.
HGLOBAL TurnPackedDib(HGLOBAL dib, int32_t angle, const ServiceBinding* service);
// mode 0 the image with its marks, 1 the image only: 0, or -1 (nothing left in the record).
int LoadPageWithMarks(PAGE_MARKS_RECORD* record, const ServiceBinding* service, int mode);
int ReadPageFileInfo(IMG_PAGEIO* page, const ServiceBinding* service);
// The packed DIB from offset 0 of the open file `fd`: 0, or -1.
int WritePackedDibFile(int fd, HGLOBAL dib);
// The packed DIB of the open file at width x height (resized when stored at another size).
HGLOBAL ReadPackedDibFile(int fd, int32_t width, int32_t height, const ServiceBinding* service);

} // namespace ostcimgi::pages
