#pragma once
// The stitching wizard's work apart from its windows: the search for the offset at which two
// pages fit, the joined picture (image 2 over image 1 where they overlap, optionally with a band of
// image 1 along image 2's inner edges), the name of the result file and the choice of the pages.
// Pictures are 24-bit packed DIBs; rectangles are places on the joined canvas.

#include "viewer/docs/kvviewdoc.h"

#include "platform/base/wintypes.h"
#include "platform/imagekit/transform.h"

#include <functional>
#include <string>

namespace kvview {

struct StitchPlacement {
    RECT first{}, second{};
    int coarseScored = 0, fineScored = 0; // candidates scored in each pass
};

// SearchStitchOffset: image 2 is tried at every offset within +-range of its place (coarse steps
// of min(sides) / 100 first, then one pixel around the best), image 1 staying; the rectangles are
// moved so that the union starts at (0, 0). `precise` compares the overlap row by row at the same
// canvas point; otherwise the overlap's four edge lines with image 1's pixels just outside
// image 2. The smallest mean luminance difference wins (a perfect fit scores 0); without any
// overlap the places stay. `progress` advances once per scored candidate.
StitchPlacement searchStitchOffset(std::span<const uint8_t> first, std::span<const uint8_t> second, RECT r1, RECT r2,
                                   int range, bool precise, const std::function<void()>& progress = {});

// The rectangles moved so that their union starts at (0, 0).
void normalizePlacement(RECT& r1, RECT& r2);

// The joined picture: a white canvas of the union, image 1 at r1, image 2 at r2 over it, and with
// `seam` > 0 a band of that many lines of image 1 along image 2's edges that lie inside image 1.
kv::Expected<kv::imagekit::PackedDib> joinPictures(std::span<const uint8_t> first, std::span<const uint8_t> second,
                                                   RECT r1, RECT r2, int seam);

// The result's name in `folder`: "Untitled<n>.bmp" with the first n from 1 for which neither that
// file nor "Untitled<n>.tif" exists and no open document has the path (`isOpen`).
std::string stitchFileName(const std::string& folder, const std::function<bool(const std::string&)>& isOpen);

// The page chooser of step 2: the item chosen as the second page; the first page again gives
// message 8002 and keeps `second`. Returns the second page's item.
int chooseSecondPage(int first, int second, int chosen, const std::function<void(int)>& message);

// The wizard's options of its last step.
struct StitchOptions {
    bool fineAdjust = false;
    int range = 10;        // 1 to 100
    bool precise = false;
    int seam = 0;          // 0 none, else 1 to 5 lines
};

// CStitchDlg::DoStitch: the two pages as shown, joined at r1 and r2 (places of the preview at 1:1),
// become a new modified page document ("Untitled<n>.bmp" of the temporary folder, asking for a name
// when saved). The new document, or null after a message (4355, 5641, 259, 263, 4353).
CKvViewDoc* StitchPages(CKvViewDocs& docs, DocHost& host, CKvViewDoc& first, CKvViewDoc& second, RECT r1, RECT r2,
                        const StitchOptions& options, const std::function<void()>& progress = {});

} // namespace kvview
