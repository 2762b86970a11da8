#pragma once
// The save commands of qvimgpdf apart from the entry: command 9 (`ImgSaveFile`, a DIB as a
// page) and command 12 (`ImgSaveFile2`, a DIB or already coded MH/MR/MMR/JPEG data as a page).
// The entry owns sessions and logging; these functions hand every report to the entry's sink in
// the order they occur (a saver's own report, then the command's 1508), so the session's last
// error and the log end with the final one.

#include "imaging/plugins/imgentry.h"
#include "imaging/family/Q7RMTPRS/q7rmtprs.h"

#include <functional>

namespace kv::pdf {

struct Report {
    int code = 0;
    const char* function = "";
    const char* point = "";
    int api = 0;
};
using Reporter = std::function<void(const Report&)>;

// The fax coder bound by name from the plug-in's folder at open (Q7RMTPRS `Encode`); null while
// unbound, and then MH/MR/MMR pages from bitmaps fail cleanly. Stored fax data needs no coder.
void setFaxEncoder(EncodeProc encode);

// Command 9. Returns 1, or 0 after reporting. The caller's DIB holds the same rows, colours and
// palette afterwards; only the header's resolution and image size fields may be normalised.
int ImgSaveFile(IMG_PAGEIO& io, const Reporter& report);

// Command 12. Returns 1, or 0 after reporting; flags without 0x100/0x400 and stored data of a
// kind that cannot be written fail with 1005.
int ImgSaveFile2(IMG_PAGEIO2& io, const Reporter& report);

} // namespace kv::pdf
