// Registered texts and mails come from users and third parties: every text converts, and the
// converter only adds markup around what it was given.
#include "ftp/client/articlepage.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool mail : {false, true})
        if (qvftp::makeLinks(text, mail).size() < text.size())
            std::abort();
    (void)qvftp::sjis::position(text, "@");
    (void)qvftp::relativePrefix(text);
    return 0;
}
