#pragma once
// CZuvRotate: turning pages of filed image files by a quarter, half or three-quarter turn, and
// converting them to halftone, written back into the same file; the changed pages get new catalog
// rows (thumbnail, attributes, feature blob).
//
// Safety: every page is written into an exclusive work file, and the file is replaced in one
// step (a sibling renamed over it). Turning one page of a multi-page file builds the whole new
// file (turned page in, old page out) on a work copy, so the file is either the old one or the
// new one, never one holding both pages. A KVP container is not decoded: the quarter-turn codes
// of its image heads are changed in a copy that replaces the file.

#include "filing/control/zuvctl.h"

#include <functional>
#include <string>

class CKvessaFrame;
class CKvessaImageFile;
namespace zuvctl {
class TiffPageCodings;
}

struct ZUV_ROTATE_INFO {
    char path[260];
    char newPath[260];    // out (halftone of a JPEG file): the TIFF that replaces it
    int32_t converted;    // out (halftone): 1 when the file became a new TIFF
    char backup[260];     // out (halftone): the copy of the file made before the change
    int32_t pageCount;
    int32_t callers;      // the caller's; not used here
    int32_t done;         // out: 1 when the file was changed
    int32_t page;         // the selected page (1-based) when only one page is turned
};

class KV_Q7RMCCTL_EXPORT CZuvRotate {
public:
    CZuvRotate(CWnd* owner, int withoutCatalog);
    virtual ~CZuvRotate();
    CZuvRotate(const CZuvRotate&) = delete;
    CZuvRotate& operator=(const CZuvRotate&) = delete;

    // The view's frame, whose remake flag is set after a change (it then ignores cached thumbnails).
    void SetFrame(CKvessaFrame* frame) { m_frame = frame; }

    // angle: 9000, 18000 or 27000 hundredths of a degree. 0, -1 after a message (a page replacement
    // in a PDF file that failed: without a message).
    short Rotate(ZUV_ROTATE_INFO* entries, int count, short angle, int selectedPageOnly);
    // Each file's pages become two-colour halftone pages; the file is first backed up by a verified
    // copy (the entry's backup path, kept for the caller's undo). A JPEG file becomes a TIFF file
    // (the entry's new path; converted 1). 0, or -1 without a message.
    short Halftone(ZUV_ROTATE_INFO* entries, int count, int unused);

    int ThumbSize() const { return m_thumbSize; }

protected:
    // 1 when the KVP file may be turned: no page object's rotation lock (slot 21) is 1.
    int EnableRotate(const char* path, int pageCount);
    static void SeparateFile(const char* path, char* folder, char* name, char* extension);

private:
    int rotateKvp(ZUV_ROTATE_INFO& entry, int angle, int selectedPageOnly);
    int rotateImage(ZUV_ROTATE_INFO& entry, CKvessaImageFile& lead, int angle, int selectedPageOnly,
                    const std::function<void(int page)>& step);
    int rotatePage(const char* path, int page, CKvessaImageFile& lead, int angle, const zuvctl::TiffPageCodings* codings,
                   const std::string& work, int into);
    int replacePage(ZUV_ROTATE_INFO& entry, const char* turnedPage, bool pdf);
    int halftoneFile(ZUV_ROTATE_INFO& entry, CKvessaImageFile& lead);

    CWnd* m_owner;
    int m_thumbSize = 100;
    int m_withoutCatalog;
    CKvessaFrame* m_frame = nullptr;
};
