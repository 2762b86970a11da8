#pragma once
// A page of a KVP container as a picture of another format: what grouping, ungrouping and taking
// out give the image-file service when a container page leaves its container (not exported).

#include "filing/control/zuvkvpfile_p.h"

namespace zuvctl {

// The page object of one page of an opened KVP container, told that its file will have one page:
// nullptr, or the name of the call that failed.
const char* kvpOnePageOf(const ZuvKvpFile& from, long page, IKvpPage*& pageImage);

// The colour count of one page of a KVP container as its page object reports it (2, 16, 256, 0 for
// full colour): nullptr, or the name of the call that failed.
const char* kvpPageColours(const char* source, long page, long* colours);

// One page of a KVP container as a BMP file through the KVP class, as the page is shown: turned by
// its quarter-turn code and, with `burnAnnotations`, its annotation objects drawn into it in that
// orientation (where they were placed); without it they are left out. nullptr, or the name of the
// call that failed.
const char* kvpPageToBitmap(const char* source, long page, const char* bitmap, bool burnAnnotations);

} // namespace zuvctl
