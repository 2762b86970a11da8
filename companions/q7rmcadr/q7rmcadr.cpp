/*
 * Converts a Japanese postal code in the caller's buffer between its seven-digit and five-digit
 * forms. Mode 1 cuts seven digits down without a lookup; mode 0 looks the address up in the postal
 * dictionary and takes a listed code that starts with the given digits. The buffer changes only
 * when the result is 1; 0 means nothing was converted and -1 a bad argument or a failure.
 */
#include "companions/q7rmcadr/q7rmcadr.h"

#include "companions/q7rmiacp/postalindex.h"
#include "companions/q7rmiacp/q7rmiacp.h"
#include "platform/text/text.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The code as the caller's buffer holds it: up to its NUL, within the buffer.
std::string codeText(const char* code)
{
    const void* end = std::memchr(code, '\0', kAddrCodeBufferSize);
    const std::size_t n = end ? std::size_t(static_cast<const char*>(end) - code) : std::size_t(kAddrCodeBufferSize);
    return std::string(code, n);
}

// Callers pass at most eight characters, as in "100-0005", so text and NUL need nine bytes of the
// buffer.
int32_t write(char* code, const std::string& text)
{
    std::memcpy(code, text.data(), text.size());
    code[text.size()] = '\0';
    return 1;
}

// The seven-digit codes the dictionary lists for the address; empty when there are none.
std::vector<std::string> codesFor(char* address, bool& failed)
{
    std::vector<std::string> out;
    const int32_t h = propen();
    if (h <= 0) {
        failed = true;
        return out;
    }
    std::vector<char> buffer(kPrBufferSize, '\0');
    const int32_t n = prkj_pn(h, address, buffer.data());
    prclose(h);
    // The buffer holds n strings back to back, each ended by a NUL; a count of zero or less leaves
    // the list empty.
    const char* p = buffer.data();
    for (int32_t i = 0; i < n; ++i) {
        out.emplace_back(p);
        p += out.back().size() + 1;
    }
    return out;
}

} // namespace

extern "C" int32_t Addr_Yubin(char* code, char* address, int16_t mode)
{
    if (!code || !address || (mode != 0 && mode != 1))
        return -1;
    try {
        auto text = kv::text::fromCp932(codeText(code));
        if (!text)
            return 0;   // not a code this library can read: left as it is
        const std::string digits = q7rmiacp::normalizeCode(*text);
        if (mode == 1) {
            if (digits.size() != 7)
                return 0;
            return write(code, digits.substr(0, 3) + "-" + digits.substr(3, 2));
        }
        if (digits.size() != 3 && digits.size() != 5)
            return 0;
        bool failed = false;
        const std::vector<std::string> codes = codesFor(address, failed);
        if (failed)
            return -1;
        // The first match wins: digits "10000" accept "1000005" and give "100-0005", while
        // "1020072" is passed over.
        for (const std::string& c : codes)
            if (c.size() == 7 && c.compare(0, digits.size(), digits) == 0)
                return write(code, c.substr(0, 3) + "-" + c.substr(3));
        return 0;
    } catch (...) {
        return -1;
    }
}
