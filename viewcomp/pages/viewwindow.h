#pragma once
// The windows of the page list and the page view: scroll views of platform/ui/mfc made under the
// window the frame passes, handing their paint, mouse, keys, focus, tips and timers to the views'
// functions of thumbview.h. The view objects own their windows.

#include "viewcomp/frame/ostcimgi.h"

#include "platform/ui/mfc/wnd.h"

#include <memory>
#include <string>
#include <vector>

namespace ostcimgi::pages {

// The page list's window under `parent` at (x, y, cx, cy); nullptr without a parent window. It is
// the page list's drop target and answers messages 1124 and 1125, in this process and, through an
// endpoint of class kOstcThumbViewClass titled `title`, from other programs.
std::unique_ptr<kv::ui::mfc::Wnd> createPageListWindow(IThumbView* view, CWnd* parent, const std::string& title,
                                                       DWORD style, RECT r);
// The page view's window: its mouse goes to pageViewMouse first, its widget to setPageViewWidget.
std::unique_ptr<kv::ui::mfc::Wnd> createPageViewWindow(IImageView* view, CWnd* parent, DWORD style, RECT r);

// After the view changed its layout, size or scroll position: the window's scroll bars follow and
// the window paints again.
void viewWindowChanged(kv::ui::mfc::Wnd& window);

// The context menus of the two views (menu resources 302 and 303): their first pop-up.
std::vector<kv::ui::mfc::MenuItem> viewMenuResource(UINT menu);

} // namespace ostcimgi::pages
