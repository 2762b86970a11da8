#pragma once
// The page list object (IThumbView) of the viewer component. Its window (made by CreateCWnd under
// a parent window; without one the object keeps only the client size that SetWindowPos gives it)
// hands its paint and input to the functions below.

#include "viewcomp/frame/ostcimgi.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QPainter;
class QWidget;

namespace ostcimgi::pages {

// The class of the page list window's endpoint that other programs send their messages to (1124:
// a scan's result is ready), under the host's title.
inline constexpr const char* kOstcThumbViewClass = "OstcThumbViewClass";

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

// The page list's window events as its window layer hands them over, in client coordinates.
// A press on a page remembers it (true: the drop-marker timer and the capture start); a release
// on the same page selects it with Ctrl, else makes it the frame's page.
bool pageListButtonDown(IThumbView* view, POINT client);
void pageListButtonUp(IThumbView* view, POINT client, bool ctrl);
void pageListKillFocus(IThumbView* view);
// Scroll keys scroll (true); every other key, and every key with Ctrl, goes to the frame.
bool pageListKey(IThumbView* view, UINT key, UINT repeat, UINT flags, bool ctrl);
// Message 1124, a scan's result: the file named in the per-user "qvdg_scan.ini" is opened by the
// frame when the scan was to fill the page list. 1.
int32_t pageListScanResult(IThumbView* view);
// The tool tip of the page under a client point ("%dページ"), empty off the pages.
std::string pageListTip(IThumbView* view, POINT client);
// Paints the part `update` (client coordinates) of the page list: the face colour, each page's
// thumbnail centred in its cell at its display size, a selected page framed in the shadow colour.
void paintPageList(IThumbView* view, QPainter& painter, const RECT& update);
// The drag timer's tick while a page is pressed: the drop-position marker for the cursor at
// `cursor` (client coordinates) painted over the page list.
void pageListDragTimer(IThumbView* view, QPainter& painter, POINT cursor);
// The scroll position the page list keeps.
void setPageListScroll(IThumbView* view, POINT position);
// The page list's client area got this size: its grid is laid out again and the single selected
// page kept in sight.
void pageListSized(IThumbView* view, SIZE client);
// The window that takes the commands of the page list's context menu; nullptr in the host modes
// that show none.
CWnd* pageListMenuOwner(IThumbView* view);

// Marks edited on pages and not saved yet, as the stored block each page's file would hold (an
// empty block: the page keeps no marks). The document owns them: the page view puts a page's marks
// here when it shows another one and reads them back from here, the page list's outputs and saves
// take them from here before the file; nothing reaches the user's file until the document is
// saved, and closing without saving leaves the files as they were.
class PendingMarks {
public:
    bool has(const std::string& path, int32_t page) const { return m_blocks.count({path, page}) != 0; }
    const std::vector<uint8_t>* find(const std::string& path, int32_t page) const
    {
        const auto it = m_blocks.find({path, page});
        return it == m_blocks.end() ? nullptr : &it->second;
    }
    void put(const std::string& path, int32_t page, std::vector<uint8_t> block)
    {
        m_blocks[{path, page}] = std::move(block);
    }
    void clear() { m_blocks.clear(); }
    void dropFile(const std::string& path)
    {
        for (auto it = m_blocks.begin(); it != m_blocks.end();)
            it = it->first.first == path ? m_blocks.erase(it) : std::next(it);
    }
    bool empty() const { return m_blocks.empty(); }

private:
    std::map<std::pair<std::string, int32_t>, std::vector<uint8_t>> m_blocks;
};
// The pending marks of the page list's document (never nullptr for a page list).
PendingMarks* pendingMarksOf(IThumbView* view);
// The document was saved as `path`: the pending marks of pages read from that file are in it now
// (pages read from other files keep theirs).
void pendingMarksSaved(IThumbView* view, const std::string& path);

} // namespace ostcimgi::pages

namespace ostcimgi::pages {

// What the page view shows: its display (and scroll) size, its marks and whether a reduced image
// stands in for the page below 100 %.
struct PageViewState {
    SIZE display;
    int32_t marks;
    int32_t editableMarks;
    bool reduced;
    int32_t rangeRects; // range rectangles kept
};
PageViewState pageViewState(IImageView* view);

// The page view's window layer: its paint of the visible part (client coordinates) and its keys
// (scroll keys scroll, true; the rest go to the frame).
void paintPageView(IImageView* view, QPainter& painter, const RECT& client);
bool pageViewKey(IImageView* view, UINT key, UINT repeat, UINT flags, bool ctrl);
POINT pageViewScroll(IImageView* view);
void setPageViewScroll(IImageView* view, POINT position);
// The window that takes the commands of the page view's context menu; nullptr in the host modes
// that show none.
CWnd* pageViewMenuOwner(IImageView* view);

// The page view's mouse as its window hands it over: client coordinates and MK_* flags. true when
// the view used the event (an annotation tool or a mark being edited), false when it is the
// window's to handle (scrolling, the frame's commands).
enum class PageViewMouse { Down, Move, Up, DoubleClick, RightDown };
bool pageViewMouse(IImageView* view, PageViewMouse kind, UINT flags, POINT client);
// The widget of the page view's window (nullptr: none yet, or gone): the in-place text edit of a
// text mark opens over it.
void setPageViewWidget(IImageView* view, QWidget* widget);
// Puts the marks edited on the page shown among the document's pending marks (showing another page
// does so too): before the document is saved or output. Nothing is written to the page's file.
// false when they could not be kept (the frame has shown why); marks of a damaged stored block are
// never kept to be written over it.
bool flushPageViewMarks(IImageView* view);
// Where the page view's window sends the commands of its menus (the in-place edit's
// "フォントの指定(&F)..." is 61210): the frame's command route.
void setPageViewCommandTarget(IImageView* view, std::function<void(UINT)> target);

} // namespace ostcimgi::pages
