#pragma once
// CLead: the imaging control object through which the viewer and the thumbnail library do their
// pixel work. It stands in for the hidden imaging control window the Windows programs created
// (control id 107) and drives the kit's file side (imagekit.h) and transforms (transform.h).
//
// Contract the callers rely on:
// - The object holds at most one image, a packed DIB in a global memory block that it owns.
//   Every operation works on that image; an operation that fails leaves it as it was.
// - Images cross as packed DIBs in global memory: `SetDib` copies the caller's block (the caller
//   keeps and frees it), `GetDib` hands out a new block holding a copy (the caller frees it).
// - Every operation answers a 16-bit status: 0 success, otherwise one of the kit's negative error
//   codes (imagekit.h: kErrParam for a bad argument or no image, kErrBits for a depth an operation
//   does not take, kErrNoMemory, kUnknownFormat for a file of no known format, kErrOpen/kErrRead/
//   kErrWrite for files).
// - No exception leaves the object (the control's dispatch failures have no counterpart here:
//   an object that exists always answers).
// - Progress: while progress events are enabled, long operations (Rotate, Resize) call the sink
//   with the percentage done (0 to 100, rising); with events disabled the sink is never called.
//   The sink runs on the caller's thread, inside the operation.
// - Angles are hundredths of a degree, clockwise positive as the picture is shown.
//
// Not thread safe: one object belongs to one thread at a time.

#include "platform/base/wintypes.h"
#include "platform/memory/memory.h"

#include <cstdint>
#include <functional>

// The thumbnail library derives its exported image-file object from this class, so the class is
// visible from every module that includes it, whatever that module's default visibility.
class __attribute__((visibility("default"))) CLead {
public:
    // The control id and event number under which the hidden controls reported progress; kept for
    // the callers' event tables.
    static constexpr int kControlId = 107;
    static constexpr int kProgressEvent = 4;

    // Resize modes: 0 takes the pixel under each new pixel's centre (1-bit pages stay sharp), 1
    // averages the area a new pixel covers.
    static constexpr short kResizeNearest = 0;
    static constexpr short kResizeArea = 1;

    using ProgressSink = std::function<void(short percent)>;

    CLead();
    virtual ~CLead();
    CLead(const CLead&) = delete;
    CLead& operator=(const CLead&) = delete;

    // The control's bitmap handle property: writing 0 releases the image (callers do so on a
    // fresh object before giving it an image). Other values are not handles this object knows
    // and are ignored.
    void SetBitmapHandle(int32_t value);
    void EnableProgressEvents(BOOL enable);
    // The event sink of the progress event (event 4 of control 107).
    void SetProgressSink(ProgressSink sink);

    // Page count of the file of the last successful GetFileInfo (0 before one).
    short GetInfoPageCount() const;
    // Reads the file's page information; page 999 asks about the whole file.
    short GetFileInfo(const char* path, short page);
    // Loads page `firstPage` (from 1) of the file as the image. `bits` 0 keeps the stored depth,
    // 24 widens a palette page; any other depth is kErrBits. `pages` is the number of pages
    // asked for: the object holds one image, so only 1 (or 0 for 1) is accepted.
    short Load(const char* path, short bits, short firstPage, short pages);
    // Writes the image as `path` in kit format `format` (imagekit.h codes; 6 BMP); `bits` 0 is the
    // image's own depth. `quality` is the kit's JPEG quality factor; `multiPage` appends a page to
    // a multi-page format.
    short Save(const char* path, short format, short bits, short quality, BOOL multiPage);

    // A new white image of width x height (rounded to whole pixels, at least 1) at 1, 4, 8 or 24
    // bits (palette images get a grey ramp) at 96 dpi, replacing the old one.
    short CreateBitmap(float width, float height, short bits);
    // The whole image takes the colour (0x00BBGGRR); palette images take its nearest entry.
    short Fill(COLORREF colour);

    // A copy of the caller's packed DIB becomes the image; kErrParam for a block that is not one.
    short SetDib(HGLOBAL dib);
    // A new block with a copy of the image; 0 when the object holds none.
    HGLOBAL GetDib() const;

    // Turns the image; with `resize` the canvas grows to hold the turned picture, and the corners
    // the picture does not cover take `fill`. Quarter turns move pixels exactly.
    short Rotate(int32_t hundredths, BOOL resize, COLORREF fill);
    // Scales the image to exactly width x height (rounded to whole pixels) with mode 0 or 1.
    short Resize(float width, float height, short mode);
    // Negative of every colour.
    short Invert();
    // The image becomes an 8-bit grey picture (ITU-R BT.601 luma).
    short GrayScale();
    // Number of different colours the image uses; 0 without an image.
    int32_t GetColourCount() const;

    // Width, height and depth of the image; 0 without one.
    int32_t ImageWidth() const;
    int32_t ImageHeight() const;
    int ImageBits() const;

protected:
    // The image block owned by the object (0 when none). The thumbnail library's object passes it
    // to the image-file service directly.
    HGLOBAL m_hImage = 0;

private:
    void ReportProgress(int percent);

    bool m_progressEvents = false;
    ProgressSink m_sink;
    short m_infoPages = 0;
};
