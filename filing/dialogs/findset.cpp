// The search dialogs' stored conditions: one value per field under the filing settings key.
#include "filing/dialogs/q7rmsdlg.h"
#include "filing/dialogs/settingsio.h"

#include "platform/text/text.h"

#include <cstring>
#include <ctime>

namespace {

// Loads and saves the search dialogs' last conditions as one ZUV_FINDSET, one settings value per
// field, with both functions using the same key and the same text limits. A value that cannot be
// read falls back to its default, so reading an empty store still fills the whole set. findNow
// takes the time from the function held here when one is set, and from the system clock otherwise.
std::function<int64_t()>& findClock()
{
    static std::function<int64_t()> clock;
    return clock;
}

} // namespace

namespace kv::finddlg {

int64_t findNow()
{
    if (findClock())
        return findClock()();
    return int64_t(std::time(nullptr));
}

} // namespace kv::finddlg

void zuv_SetFindDlgClock(std::function<int64_t()> now) { findClock() = std::move(now); }

int ReadFindSettings(ZUV_FINDSET* set)
{
    using namespace kv::envreg;
    // A null set is ignored and still answers 1.
    if (!set)
        return 1;
    const std::string key = filingKey();
    uint32_t mode = 0;
    set->mode = readDword(key, "SDLGAllMode", &mode) ? mode : 0;
    uint32_t v = 0;
    set->picDegree = readDword(key, "PicDegree", &v) ? int16_t(v & 0xFFFF) : int16_t(50);
    set->picConName = readText(key, "PicConName", 128).value_or("");
    for (int n = 0; n < 10; ++n)
        set->history[n] = readText(key, ("FileFileNm" + std::to_string(n)).c_str(), 260).value_or("");
    set->startDate = readText(key, "FileStartDate", 12).value_or("");
    set->endDate = readText(key, "FileEndDate", 12).value_or("");
    set->pastMonths = readDword(key, "FilePastMonth", &v) ? int16_t(v & 0xFFFF) : int16_t(1);
    set->pastDays = readDword(key, "FilePastDay", &v) ? int16_t(v & 0xFFFF) : int16_t(1);
    // A category holds 20 bytes and its terminator: read with room for that and never split.
    set->keyCategory = readText(key, "KeyCategory", 21).value_or("");
    return 1;
}

int WriteFindSettings(ZUV_FINDSET* set)
{
    using namespace kv::envreg;
    if (!set)
        return 1;
    const std::string key = filingKey();
    writeDword(key, "SDLGAllMode", set->mode);
    // Widening through int32_t keeps the sign: -1 is stored as 0xFFFFFFFF, and the 16-bit mask on
    // reading turns it back into -1.
    writeDword(key, "PicDegree", uint32_t(int32_t(set->picDegree)));
    writeText(key, "PicConName", set->picConName, 128);
    // An empty slot is skipped, so a value already stored under its number stays.
    for (int n = 0; n < 10; ++n)
        if (!set->history[n].empty())
            writeText(key, ("FileFileNm" + std::to_string(n)).c_str(), set->history[n], 260);
    writeText(key, "FileStartDate", set->startDate, 12);
    writeText(key, "FileEndDate", set->endDate, 12);
    writeDword(key, "FilePastMonth", uint32_t(int32_t(set->pastMonths)));
    writeDword(key, "FilePastDay", uint32_t(int32_t(set->pastDays)));
    writeText(key, "KeyCategory", set->keyCategory, 21);
    return 1;
}
