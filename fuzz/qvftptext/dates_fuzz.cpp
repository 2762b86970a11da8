// Listing dates come from outside: every text converts or gives an empty date.
#include "ftp/client/listdate.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int index : {0, 22, 23, 24, 46}) {
        (void)qvftp::unixListDate(text, qvftp::DateContext{index, true, {2024, 12, 31}});
        (void)qvftp::unixListDate(text, qvftp::DateContext{index, false, {2024, 1, 1}});
        (void)qvftp::dosListDate(text, index);
    }
    (void)qvftp::sortableDate(text);
    (void)qvftp::nextDay(text, '/');
    (void)qvftp::previousDay(text, '-');
    return 0;
}
