/*
 * Wraps one iconv run for the listing code: the whole input converts to UTF-8, or the caller gets
 * nullopt and can try another encoding.
 */
#include "platform/ftp/iconv_p.h"

#include <cerrno>
#include <iconv.h>

namespace kv::ftp {

std::optional<std::string> convertToUtf8(std::string_view bytes, const char* encoding)
{
    iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    // The second call, without input, flushes what the converter still holds. A full buffer also
    // counts as failure.
    bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace kv::ftp
