// The page tools of the frame: noise removal, marking pages for black-and-white
// conversion, inverting the page selection, the automatic zoom, and the timed
// slide show.
#include "viewcomp/frame/frame_p.h"
#include "viewcomp/frame/reporter.h"

#include <algorithm>
#include <cstdio>

namespace ostcimgi {
namespace {

// Compared with the compression tag the image service reports; despeckle and markMonochrome both
// stop with message 1056 at a page that has it.
constexpr int32_t kLzw = 5;
// The shortest interval a show ticks at: the settings sheet never stores less,
// and a stored 0 would keep the window busy with ticks.
constexpr int32_t kShortestSlideTime = 100;

// The page's file information as the image service reads it from its file.
HRESULT fileInfo(IThumbView& thumbs, int32_t page, IMG_PAGEIO& r)
{
    // Zeroed first, so a field the service leaves unset reads as 0 and not as stack garbage. A
    // null source path becomes an empty string, and snprintf cuts a path longer than the buffer
    // but still terminates it.
    r = IMG_PAGEIO{};
    const char* path = thumbs.GetSourcePath(page);
    std::snprintf(r.path, sizeof r.path, "%s", path != nullptr ? path : "");
    r.page = thumbs.GetFilePage(page);
    return thumbs.GetSelectFileInfo(&r);
}

} // namespace

// Turns a menu command into the show kind that startShow takes, which is also its timer id. An id
// outside the four cases, 32969 among them, gives 0, and startShow refuses that.
int32_t slideKind(UINT command)
{
    switch (command) {
    case 32967: return 1;
    case 32968: return 2;
    case 32970: return 3;
    case 32971: return 4;
    default: return 0;
    }
}

// Pages count from 1 and wrap at both ends: kinds 3 and 4 step forward, every other kind steps
// back. With 5 pages, kind 3 goes from 5 to 1 and kind 1 goes from 1 to 5. The count must be at
// least 1, which tick checks before it calls.
int32_t nextSlidePage(int32_t kind, int32_t current, int32_t count)
{
    if (kind == 3 || kind == 4)
        return current + 1 > count ? 1 : current + 1;
    return current - 1 < 1 ? count : current - 1;
}

// Works in two passes: the loop only reads and may refuse, and the undo point and the removal
// follow once every covered page has passed. A refusal therefore leaves the pages and the undo
// history as they were.
void PageTools::despeckle(bool selectedOnly)
{
    IThumbView* thumbs = m_frame.thumbs();
    if (thumbs == nullptr)
        return;
    // Every page the command covers is checked before anything changes.
    const int32_t count = thumbs->GetPageCount();
    for (int32_t i = 1; i <= count; ++i) {
        // Pages outside the selection and pages already despeckled are not tested, so they cannot
        // block the command.
        if ((selectedOnly && !thumbs->IsSelected(i)) || thumbs->IsDespeckled(i))
            continue;
        if (thumbs->GetPageValue(i) != 0) {
            ShowErrorAndLog("OnCompose", "Poin_002", 1079, 0,
                            0); // its annotations would be lost
            return;
        }
        IMG_PAGEIO r;
        const HRESULT hr = fileInfo(*thumbs, i, r);
        // Tested ahead of the result code, so a page with this tag gets its own message even if
        // the call also returned an error.
        if (r.compressionTag == kLzw) {
            ShowErrorAndLog("OnFileOpenNew", "GlobalLock", 1056, 0, 0);
            return;
        }
        // Only one-bit pages qualify, or pages that already carry the halftone mark which
        // markMonochrome sets. A 24-bit page without the mark ends the command here.
        if (hr == 0 && r.header.biBitCount != 1 && !thumbs->IsHalftone(i)) {
            ShowErrorAndLog("OnDeskewSelect", "m_lpThumbView->GetSelectFileInfo", 1078, 0, 0);
            if (kv::ui::mfc::StatusBar* status = m_frame.statusPanes())
                status->SetPaneText(0, "");
            return;
        }
        if (hr != 0) {
            ReportServiceError("OnEditReverse", "m_lpThumbView->GetSelectFileInfo", hr, 0, 0);
            return;
        }
    }
    thumbs->SaveUndo(1, 0);
    if (const HRESULT hr = thumbs->DespecklePages(1, 0, selectedOnly ? 1 : 0); hr != 0) {
        ReportServiceError("OnEditReverse", "m_lpThumbView->GetSelectFileInfo", hr, 0, 0);
        return;
    }
    // The current page may be among the changed ones, so its information is read again and handed
    // to the page view before both views repaint.
    IMG_PAGEIO r{};
    thumbs->GetCurrentPageInfo(&r);
    if (IImageView* view = m_frame.pageViewer()) {
        view->SetFileInfo(&r);
        view->InvalidateView(nullptr, TRUE);
    }
    thumbs->InvalidateRect(nullptr, TRUE);
    if (m_frame.host() == HOST_IMAGE_PROGRAM)
        m_frame.barsRefresh();
}

// Unlike despeckle, this tests and marks in a single pass: when page 4 fails, the marks set on
// pages 1 to 3 stay, and the undo point taken before the loop covers them.
void PageTools::markMonochrome(bool selectedOnly)
{
    IThumbView* thumbs = m_frame.thumbs();
    if (thumbs == nullptr)
        return;
    // One undo point covers the pages marked before a later page fails.
    thumbs->SaveUndo(1, 0);
    const int32_t count = thumbs->GetPageCount();
    for (int32_t i = 1; i <= count; ++i) {
        // A page that already has the mark is skipped before its file information is read.
        if ((selectedOnly && !thumbs->IsSelected(i)) || thumbs->IsHalftone(i))
            continue;
        IMG_PAGEIO r;
        const HRESULT hr = fileInfo(*thumbs, i, r);
        if (r.compressionTag == kLzw) {
            ShowErrorAndLog("OnFileOpenNew", "GlobalLock", 1056, 0, 0);
            return;
        }
        if (hr != 0) {
            ReportServiceError("OnEditHalftone", "m_lpThumbView->GetSelectFileInfo", hr, 0, 0);
            return;
        }
        if (r.header.biBitCount != 1)
            thumbs->MarkHalftone(i); // black-and-white pages need no conversion
    }
    IMG_PAGEIO r{};
    if (const HRESULT hr = thumbs->GetCurrentPageInfo(&r); FAILED(hr)) {
        ReportComError("OnEditHalftone", "m_lpThumbView->GetCurrentPageInfo", hr, 0, 0);
        return;
    }
    if (IImageView* view = m_frame.pageViewer()) {
        view->SetFileInfo(&r);
        view->InvalidateView(nullptr, TRUE);
    }
    thumbs->InvalidateRect(nullptr, TRUE);
    if (m_frame.host() == HOST_IMAGE_PROGRAM)
        m_frame.barsRefresh();
}

void PageTools::invertSelection()
{
    IThumbView* thumbs = m_frame.thumbs();
    if (thumbs == nullptr)
        return;
    const int32_t count = thumbs->GetPageCount();
    // Without this return an empty list would reach the test after the loop with 0 == 0 and ask
    // for page 1, which does not exist.
    if (count < 1)
        return;
    int32_t deselected = 0;
    bool chosen = false;
    for (int32_t i = 1; i <= count; ++i) {
        if (thumbs->IsSelected(i)) {
            thumbs->DeselectPage(i);
            ++deselected;
        } else {
            thumbs->SelectPage(i);
            // Only the first newly selected page becomes the current one. With pages 2 and 3 of 4
            // selected, the result is 1 and 4 selected, and 1 is current.
            if (!chosen) {
                chosen = true;
                thumbs->SetCurrentNumber(i);
                thumbs->RecalcLayout();
            }
        }
    }
    // Every page was selected, so none is now and the loop has set no current page; page 1 takes
    // that place.
    if (deselected == count) {
        thumbs->SetPage(1);
        thumbs->RecalcLayout();
    }
    refresh();
}

// Asks the view for the default scale of the current page and makes it the stored zoom. Both
// refresh and tick call this when AutoZoom is on and Fit is off, so the scale is worked out anew
// for the page shown.
void PageTools::autoZoom()
{
    IThumbView* thumbs = m_frame.thumbs();
    IImageView* view = m_frame.pageViewer();
    if (thumbs == nullptr || view == nullptr)
        return;
    IMG_PAGEIO r{};
    thumbs->GetPageInfo(thumbs->GetCurrentPage(), &r);
    int32_t scale = 0;
    if (FAILED(view->SetDefaultScale(&scale, &r)))
        return;
    // The settings change only after the scale is known; a failed call leaves the previous zoom
    // mode in force. Fit has to be cleared because refresh and tick test it before AutoZoom, and a
    // nonzero value would win.
    ViewerSettings& s = m_frame.viewerSettings();
    s.AutoZoom = 1;
    s.Zoom = scale;
    s.Fit = 0;
    view->SetFitMode(0);
    view->FitToWindow(0);
    view->InvalidateView(nullptr, TRUE);
    if (m_frame.host() == HOST_SCAN_VIEWER || m_frame.host() == HOST_IMAGE_PROGRAM) {
        int32_t effective = 0;
        view->GetEffectiveScale(&effective);
        m_frame.zoomText(effective);
        m_frame.barsRefresh();
    }
}

// Brings the page view, the zoom text, the page box, the bars and the status line in step with the
// current page. False means that a view was missing or refused the page; a scale that cannot be
// set is reported, but the rest still runs and the result is true.
bool PageTools::refresh()
{
    IThumbView* thumbs = m_frame.thumbs();
    IImageView* view = m_frame.pageViewer();
    if (thumbs == nullptr || view == nullptr)
        return false;
    IMG_PAGEIO r{};
    thumbs->GetCurrentPageInfo(&r);
    if (FAILED(view->SetFileInfo(&r))) {
        ShowErrorAndLog("OnPageNext", "m_lpImageView->SetFileInfo", 1013, 0, 0);
        return false;
    }
    // One mode applies, in the order fit, automatic zoom, fixed zoom. A stored zoom of 0 or less
    // leaves the view's scale alone.
    const ViewerSettings& s = m_frame.viewerSettings();
    if (s.Fit != 0) {
        IMG_PAGEIO page{};
        thumbs->GetPageInfo(thumbs->GetCurrentPage(), &page);
        view->FitToWindowEx(s.Fit, &page);
    } else if (s.AutoZoom != 0) {
        autoZoom();
    } else if (s.Zoom > 0 && FAILED(view->SetScale(1, s.Zoom))) {
        ShowErrorAndLog("OnZoom75", "m_lpImageView->SetScale", 1037, 0, 0);
    }
    int32_t effective = 0;
    view->GetEffectiveScale(&effective);
    m_frame.zoomText(effective);
    m_frame.pageBoxShows(thumbs->GetCurrentPage());
    m_frame.barsRefresh();
    m_frame.statusShowsPages();
    view->InvalidateView(nullptr, TRUE);
    thumbs->InvalidateRect(nullptr, TRUE);
    return true;
}

void PageTools::startShow(int32_t kind)
{
    kv::ui::mfc::FrameWnd* wnd = m_frame.window();
    if (wnd == nullptr || kind < 1 || kind > 4)
        return;
    if (m_kind != 0 && m_kind != kind)
        wnd->KillTimer(UINT(m_kind)); // one show at a time: its timer would tick on unheard
    // The kind doubles as the timer id, which is how tick recognises its own timer and how
    // stopShow knows which one to kill.
    m_kind = kind;
    // A stored interval of 50 becomes 100 here; 3000 is used as it is.
    wnd->SetTimer(UINT(kind), UINT(std::max(m_frame.viewerSettings().SlideTime, kShortestSlideTime)));
    m_frame.barsRefresh();
}

// Does nothing when no show runs, so it may be called at any time. Clearing the tick count matters
// because tick compares it with the page count to find the end of the next show.
void PageTools::stopShow()
{
    if (m_kind == 0)
        return;
    if (kv::ui::mfc::FrameWnd* wnd = m_frame.window())
        wnd->KillTimer(UINT(m_kind));
    m_kind = 0;
    m_ticks = 0;
    m_frame.barsRefresh();
}

// The result says whether the timer belonged to the running show, not whether a page was turned:
// an id of another timer gives false, while a skipped or failed tick still gives true.
bool PageTools::tick(UINT id)
{
    if (m_kind == 0 || id != UINT(m_kind))
        return false;
    // A message box of a failing tick runs its own loop, where the next ticks
    // arrive: they wait.
    if (m_inTick)
        return true;
    IThumbView* thumbs = m_frame.thumbs();
    IImageView* view = m_frame.pageViewer();
    if (thumbs == nullptr || view == nullptr)
        return true;
    const int32_t count = thumbs->GetPageCount();
    const ViewerSettings& s = m_frame.viewerSettings();
    // Without repeating, the show ends back on the page it started from; nothing
    // to show ends it.
    if ((s.SlideLoop == 0 && m_ticks == count) || count < 1) {
        stopShow();
        return true;
    }
    // Each return below this line has to clear the flag again, or all later ticks would be
    // swallowed.
    m_inTick = true;
    const int32_t next = nextSlidePage(m_kind, thumbs->GetCurrentPage(), count);
    thumbs->SetPage(next);
    thumbs->InvalidateRect(nullptr, TRUE);
    IMG_PAGEIO r{};
    thumbs->GetCurrentPageInfo(&r);
    if (FAILED(view->SetFileInfo(&r))) {
        ShowErrorAndLog("OnPageNext", "m_lpImageView->SetFileInfo", 1013, 0, 0);
        m_inTick = false;
        return true; // the timer runs on; this tick does not count
    }
    // Only the modes that depend on the page are applied again; a fixed zoom is not set anew on
    // each tick, as refresh would do.
    if (s.Fit != 0) {
        IMG_PAGEIO page{};
        thumbs->GetPageInfo(next, &page);
        view->FitToWindowEx(s.Fit, &page);
        int32_t effective = 0;
        view->GetEffectiveScale(&effective);
        m_frame.zoomText(effective);
    } else if (s.AutoZoom != 0) {
        autoZoom();
    }
    view->ResetScroll(0);
    view->InvalidateView(nullptr, TRUE);
    m_frame.pageBoxShows(next);
    m_frame.barsRefresh();
    m_frame.statusShowsPages();
    ++m_ticks;
    m_inTick = false;
    return true;
}

} // namespace ostcimgi
