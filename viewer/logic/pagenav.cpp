/*
 * Computes page targets, command states and number texts from the values passed in, with no state
 * kept between calls.
 */
#include "viewer/logic/pagenav.h"

#include <algorithm>

namespace kvview {

int pageTarget(int how, int given, int number, int count)
{
    // An empty document counts as one page; std::clamp below needs its upper bound to be at least
    // 1.
    count = std::max(count, 1);
    switch (how) {
    case kFirstPage: return 1;
    case kPreviousPage: return std::max(number - 1, 1);
    case kNextPage: return std::min(number + 1, count);
    case kLastPage: return count;
    case kGivenPage: return std::clamp(given, 1, count);
    default: return 1;
    }
}

PageCommandStates pageCommandStates(bool hasWindow, int number, int count)
{
    PageCommandStates s;
    if (!hasWindow)
        return s;
    // On page 1 of 3 this enables next and last only.
    s.first = number != 1;
    s.last = number != count;
    s.next = number < count;
    s.previous = number > 1;
    return s;
}

std::string pageNumberText(int n)
{
    return n >= 1 && n <= 999 ? std::to_string(n) : std::string(" ");
}

std::string pageCountText(int n)
{
    return n >= 1 && n <= 999 ? " / " + std::to_string(n) : std::string(" /");
}

int clampTypedPage(int n, int count)
{
    return std::clamp(n, 1, std::max(count, 1));
}

std::string filterPageDigits(const std::string& typed)
{
    std::string out;
    // Digits past the third are dropped, not shifted in: "1a2345" gives "123".
    for (char c : typed)
        if (c >= '0' && c <= '9' && out.size() < 3)
            out += c;
    return out;
}

} // namespace kvview
