/*
 * Cuts text to a code page 932 byte limit and makes numbers from the clock.
 */
#include "companions/q7rmcvbf/q7rmcvbf.h"

#include "platform/text/text.h"

#include <chrono>
#include <cstring>

extern "C" int32_t StrCopyLen(char* buffer, const char* text, int32_t bytes)
{
    if (!buffer || !text || bytes < 0)
        return -1;
    std::size_t n = kv::text::fitCp932Bytes(text, std::size_t(bytes), 3 * std::size_t(bytes));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return 0;
}

extern "C" int32_t GetIdToTime()
{
    using namespace std::chrono;
    constexpr int64_t kEpoch2000 = 946684800;
    int64_t s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - kEpoch2000;
    // A clock set at or before the start of 2000 gives 1 instead of zero or a negative number.
    if (s < 1)
        s = 1;
    return int32_t(s % 2147483647);
}
