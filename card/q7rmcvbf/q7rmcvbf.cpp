/*
 * Copies text within a byte limit, turns clock readings into 32-bit seconds since 2000-01-01 UTC
 * and manages memory blocks known by an id. The clock functions clamp or wrap what does not fit
 * their range. A block is made by GetMemory, copied by its id with CpyMemory and given back
 * through FreeMemory, which also clears the caller's record.
 */
#include "card/q7rmcvbf/q7rmcvbf.h"

#include "platform/memory/memory.h"
#include "platform/text/text.h"

#include <algorithm>
#include <climits>
#include <ctime>

#include <chrono>
#include <cstring>

extern "C" int32_t StrCopyLen(char* buffer, const char* text, int32_t bytes)
{
    if (!buffer || !text || bytes < 0)
        return -1;
    // With bytes 4, two kanji fill the limit and take 6 UTF-8 bytes, while four half-width
    // katakana take 12, the full 3 * 4, and the NUL then lands at index 12.
    std::size_t n = kv::text::fitCp932Bytes(text, std::size_t(bytes), 3 * std::size_t(bytes));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return 0;
}

extern "C" int32_t GetIdToTime()
{
    using namespace std::chrono;
    constexpr int64_t kEpoch = 946684800;
    int64_t s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - kEpoch;
    // A clock at or before the start of 2000 gives 1, not 0 or a negative number.
    if (s < 1)
        s = 1;
    return int32_t(s % 2147483647);
}

// ---- clock ------------------------------------------------------------------------------------

namespace {
constexpr int64_t kEpoch2000 = 946684800;
}

extern "C" int32_t GetKvpTimeToId(int32_t cardId)
{
    return cardId < 0 ? 0 : cardId;
}

extern "C" int32_t GetKvpTimeNow()
{
    using namespace std::chrono;
    const int64_t s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - kEpoch2000;
    // Values past the 32-bit range stay at INT32_MAX here, whereas GetIdToTime wraps.
    return s < 0 ? 0 : int32_t(std::min<int64_t>(s, INT32_MAX));
}

extern "C" void GetSysTime(VbfSysTime* out)
{
    if (!out)
        return;
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    out->year = uint16_t(tm.tm_year + 1900);
    out->month = uint16_t(tm.tm_mon + 1);
    out->dayOfWeek = uint16_t(tm.tm_wday);
    out->day = uint16_t(tm.tm_mday);
    out->hour = uint16_t(tm.tm_hour);
    out->minute = uint16_t(tm.tm_min);
    out->second = uint16_t(tm.tm_sec);
    // Taken from the same clock reading as the fields above, so it belongs to that second.
    out->milliseconds = uint16_t(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
}

extern "C" int32_t GetKvpTimeToTime(const VbfSysTime* t)
{
    if (!t || t->year < 2000 || t->month < 1 || t->month > 12 || t->day < 1 || t->day > 31 || t->hour > 23 ||
        t->minute > 59 || t->second > 60)
        return 0;
    std::tm tm{};
    tm.tm_year = t->year - 1900;
    tm.tm_mon = t->month - 1;
    tm.tm_mday = t->day;
    tm.tm_hour = t->hour;
    tm.tm_min = t->minute;
    tm.tm_sec = t->second;
    // timegm normalises dates the check lets through: 31 April counts as 1 May. 2000-01-02
    // 00:00:00 gives 86400.
    const int64_t s = int64_t(timegm(&tm)) - kEpoch2000;
    return s < 0 ? 0 : int32_t(std::min<int64_t>(s, INT32_MAX));
}

// ---- memory blocks ----------------------------------------------------------------------------

extern "C" int32_t GetMemory(VbfMemory* block, int32_t size)
{
    if (!block || size < 0)
        return 0;
    HGLOBAL h = GlobalAlloc(GHND, SIZE_T(size));
    if (!h)
        return 0;
    // Written only on success; a failed call leaves the record as it was.
    block->handle = int32_t(h);
    block->address = int32_t(h);
    return 1;
}

extern "C" int32_t CpyMemory(int32_t to, int32_t from, int32_t size)
{
    if (size < 0 || SIZE_T(size) > GlobalSize(HGLOBAL(to)) || SIZE_T(size) > GlobalSize(HGLOBAL(from)))
        return -1;
    void* d = GlobalLock(HGLOBAL(to));
    const void* s = GlobalLock(HGLOBAL(from));
    // Both ids may name the same block, hence memmove.
    if (d && s)
        std::memmove(d, s, SIZE_T(size));
    // Each lock that succeeded is undone, even when the other one failed.
    if (d)
        GlobalUnlock(HGLOBAL(to));
    if (s)
        GlobalUnlock(HGLOBAL(from));
    return d && s ? 0 : -1;
}

extern "C" void FreeMemory(VbfMemory* block)
{
    if (!block || block->handle == 0)
        return;
    GlobalFree(HGLOBAL(block->handle));
    // With the handle zeroed, a second call on this record does nothing; copies of the record keep
    // the old id.
    block->handle = 0;
    block->address = 0;
}
