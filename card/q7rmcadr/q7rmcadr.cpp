/*
 * Moves card texts between a C interface and the address rules, and rewrites postal codes in the
 * caller's own buffer. Card_Addr, Card_Part and cardAddrText fetch the municipality names first
 * and hand them to the splitting code; the names are cached in one mutex-guarded place that these
 * calls share. Addr_Yubin instead opens the postal dictionary for one lookup and closes it again.
 * The calls that return a result turn an exception into -1, so none crosses the C boundary.
 */
#include "card/q7rmcadr/q7rmcadr.h"

#include "card/q7rmcadr/addrsplit.h"
#include "card/q7rmcadr/cardtext.h"

#include "card/q7rmiacp/postalindex.h"
#include "card/q7rmiacp/q7rmiacp.h"
#include "platform/text/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The code as the caller's buffer holds it: up to its NUL, within the buffer.
std::string codeText(const char* code)
{
    // The search stops at the buffer size, so a code without a NUL is taken as all 128 bytes,
    // blanks included.
    const void* end = std::memchr(code, '\0', kAddrCodeBufferSize);
    const std::size_t n = end ? std::size_t(static_cast<const char*>(end) - code) : std::size_t(kAddrCodeBufferSize);
    return std::string(code, n);
}

// The caller's buffer must hold the text and its NUL; the longest text written here is "123-4567",
// 9 bytes. The 1 is Addr_Yubin's own result.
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
    // Only a dictionary that does not open counts as failure; an address with no codes gives an
    // empty list, which Addr_Yubin answers with 0 instead of -1.
    if (h <= 0) {
        failed = true;
        return out;
    }
    std::vector<char> buffer(kPrBufferSize, '\0');
    const int32_t n = prkj_pn(h, address, buffer.data());
    prclose(h);
    const char* p = buffer.data();
    // The codes lie one after another, each ending in NUL, so the step is the code's length plus
    // one. A count of zero or less reads nothing.
    for (int32_t i = 0; i < n; ++i) {
        out.emplace_back(p);
        p += out.back().size() + 1;
    }
    return out;
}

// The municipality names of the postal index: its codes ending in "00" list a prefecture with a
// municipality and no town area ("2995100 千葉県夷隅郡御宿町"). Read once per index file; an index
// that cannot be read leaves the rules alone.
std::shared_ptr<const q7rmcadr::MunicipalityNames> municipalityNames()
{
    static std::mutex mutex;
    static std::filesystem::path loadedFrom;
    static std::shared_ptr<const q7rmcadr::MunicipalityNames> names;
    // Held through the read as well, so two threads cannot fill the cache at once. The shared
    // pointer returned keeps a list alive for its user after another path replaces it.
    std::lock_guard lock(mutex);
    const std::filesystem::path file = q7rmiacp::postalIndexPath();
    if (names && loadedFrom == file)
        return names;
    std::vector<std::string> full;
    if (auto index = q7rmiacp::PostalIndex::open(file)) {
        for (int prefix = 0; prefix < 1000; ++prefix) {
            char code[4];
            std::snprintf(code, sizeof code, "%03d", prefix);
            for (const q7rmiacp::PostalEntry& e : index->findByCode(code)) {
                // "2995100" passes, "2995102" does not.
                if (e.code.size() != 7 || e.code.compare(5, 2, "00") != 0)
                    continue;
                const std::string_view a = e.address;
                for (std::string_view end : {"市", "区", "町", "村"})
                    if (a.size() > end.size() && a.substr(a.size() - end.size()) == end)
                        full.push_back(e.address);
            }
        }
    }
    // Stored even when the index did not open: the empty list then serves until the path changes.
    names = std::make_shared<const q7rmcadr::MunicipalityNames>(full);
    loadedFrom = file;
    return names;
}

} // namespace

extern "C" int32_t Card_Addr(const char* address, char* prefecture, char* municipality, char* rest)
{
    try {
        return q7rmcadr::cardAddrBytes(address, SIZE_MAX, prefecture, municipality, rest, *municipalityNames());
    } catch (...) {
        return -1;
    }
}

int32_t q7rmcadr::cardAddrText(std::string_view address, std::string parts[3])
{
    try {
        AddressParts got;
        const int r = cardAddrUtf8(address, got, *municipalityNames());
        // Parts are moved out only on 0, so the caller's strings stay as they were otherwise.
        if (r == 0) {
            parts[0] = std::move(got.prefecture);
            parts[1] = std::move(got.municipality);
            parts[2] = std::move(got.rest);
        }
        return r;
    } catch (...) {
        return -1;
    }
}

extern "C" int32_t Card_Conv(int32_t mode, const char* text, char* out)
{
    try {
        return q7rmcadr::cardConvBytes(mode, text, out);
    } catch (...) {
        return -1;
    }
}

extern "C" int32_t Card_Part(const char* address, char* out1, char* out2, char* out3, char* out4, int32_t mode)
{
    try {
        return q7rmcadr::cardPartBytes(address, out1, out2, out3, out4, mode, *municipalityNames());
    } catch (...) {
        return -1;
    }
}

extern "C" void Card_Ncopy(const char* source, char* dest, int32_t n)
{
    q7rmcadr::cardNcopyBytes(source, dest, n);
}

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
            // A code already cut to five digits stops here, so a repeated call changes nothing.
            // "1000005" becomes "100-00" without the dictionary.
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
        // The first listed code that begins with the card's digits wins: "100" with "1000004"
        // listed gives "100-0004".
        for (const std::string& c : codes)
            if (c.size() == 7 && c.compare(0, digits.size(), digits) == 0)
                return write(code, c.substr(0, 3) + "-" + c.substr(3));
        return 0;
    } catch (...) {
        return -1;
    }
}
