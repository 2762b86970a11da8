#pragma once
// Page navigation of the viewer: the target page of the navigation commands and of the page bar's
// number field, the enabling of the four page commands, the texts of the page number and total,
// and the filtering of what is typed into the number field.

#include <string>

namespace kvview {

// CMainFrame::GoToPage's `how`.
enum PageStep { kFirstPage = 1, kPreviousPage = 2, kNextPage = 3, kLastPage = 4, kGivenPage = 5 };
inline constexpr unsigned ID_PAGE_FIRST = 34862;
inline constexpr unsigned ID_PAGE_PREVIOUS = 34863;
inline constexpr unsigned ID_PAGE_NEXT = 32867;
inline constexpr unsigned ID_PAGE_LAST = 32866;
inline constexpr unsigned ID_PAGE_SINGLE = 32948; // シングルページ表示(&G)
inline constexpr unsigned ID_PAGE_MULTI = 32947;  // マルチページ表示(&U)

int pageTarget(int how, int given, int pageNumber, int pageCount);

struct PageCommandStates {
    bool first = false, previous = false, next = false, last = false;
};
PageCommandStates pageCommandStates(bool hasWindow, int pageNumber, int pageCount);

// CPageToolBar::SetPageNumber / SetPageCount texts.
std::string pageNumberText(int n);
std::string pageCountText(int n);
// CPageToolBar::GoToPage's clamp of a typed number.
int clampTypedPage(int n, int pageCount);
// The number field keeps digits only, at most 3 characters.
std::string filterPageDigits(const std::string& typed);

} // namespace kvview
