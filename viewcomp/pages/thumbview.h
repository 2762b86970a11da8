#pragma once
// The page list object (IThumbView) of the viewer component. The window layer comes with the frame;
// until then the object keeps the client size that SetWindowPos gives it, and its thumbnails are
// reached through the functions below (the paint of the window calls the same).

#include "viewcomp/frame/ostcimgi.h"

namespace ostcimgi::pages {

// The thumbnail DIB of a page as the paint draws it: the cached file loaded and turned when the
// page's thumbnail is valid, else made (and cached) anew. 0 on failure. The caller frees it.
HGLOBAL thumbnailOfPage(IThumbView* view, int32_t page);

// A drop of page `source` (the pressed page of a drag the view started; 0 for one it did not)
// on page `target`, as the page list's drop target does it.
void dropPage(IThumbView* view, int32_t source, int32_t target);

// The page list's grid as its last layout left it (columns, rows and scroll size).
struct GridState {
    int32_t columns;
    int32_t rows;
    SIZE total;
    POINT scroll;
};
GridState gridOf(IThumbView* view);

} // namespace ostcimgi::pages

namespace ostcimgi::pages {

// What the page view shows: its display (and scroll) size, its marks and whether a reduced image
// stands in for the page below 100 %.
struct PageViewState {
    SIZE display;
    int32_t marks;
    int32_t editableMarks;
    bool reduced;
};
PageViewState pageViewState(IImageView* view);

} // namespace ostcimgi::pages
