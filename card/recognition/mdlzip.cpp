/*
 * Looks up postal codes and addresses in a dictionary that each lookup opens, queries and closes
 * again, and lets the recognition engine add to the answer or stand in for a missing one. A lookup
 * goes through ZipDicOpen, which keeps one handle in shared state, and ends in ZipDicClose. Calls
 * go to the functions set by NinSetZipCalls where present and to the libraries otherwise. Engine
 * failures, exceptions included, count as nothing found, so the dictionary's own answer stands.
 */
#include "card/recognition/mdlzip.h"

#include "card/database/kpdb_base.h"
#include "card/frame/kankyou.h"
#include "card/frame/strcmn.h"
#include "card/cardengine/q7rmcrec.h"
#include "card/recognition/recogrun.h"
#include "card/q7rmiacp/q7rmiacp.h"
#include "platform/text/text.h"

#include <exception>

int16_t PZipActive = 0;

namespace {

NinZipCalls g_zip;
bool g_zipOpen = false;
int32_t g_zipHandle = -1;

// A buffer of 1024 blanks, as each dictionary call gets.
std::string blankBuffer() { return std::string(kPrBufferSize, ' '); }

// Takes the bytes before the first NUL, as the rest is blank filling; text that cannot be
// converted gives an empty string.
std::string fromBuffer(const std::string& b)
{
    auto u = kv::text::fromCp932(kv::text::untilNul(b));
    return u ? *u : std::string();
}

std::string toAnsi(const std::string& utf8)
{
    auto c = kv::text::toCp932(utf8);
    return c ? *c : std::string();
}

// The program's one engine record, open over the database's user dictionary: the database layer
// opens it, and a record it left closed is opened here.
bool zipEngineOpen()
{
    try {
        if (g_zip.engineOpen)
            return g_zip.engineOpen() == 0;
        // The second open runs only after the first has answered 0, and both must succeed.
        return KpDB_RecogOpen(CardDbPath) == 0 && NinEngineOpen(KpDB_UserDbPath(CardDbPath)) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void NinSetZipCalls(NinZipCalls calls) { g_zip = std::move(calls); }

int32_t ZipDicOpen()
{
    try {
        // An open dictionary is reused, so there is one handle to close; a failed open changes
        // nothing and the next call tries again.
        if (!g_zipOpen) {
            const int32_t h = g_zip.open ? g_zip.open() : propen();
            if (h == -1)
                return -1;
            g_zipHandle = h;
            g_zipOpen = true;
        }
        return g_zipHandle;
    } catch (const std::exception&) {
        return -1;
    }
}

void ZipDicClose()
{
    try {
        if (g_zipOpen)
            (void)(g_zip.close ? g_zip.close(g_zipHandle) : prclose(g_zipHandle));
    } catch (const std::exception&) {
    }
    // Reset even when closing threw, so the next lookup opens afresh.
    g_zipOpen = false;
    g_zipHandle = -1;
}

int16_t GetZipFromAddr(const std::string& address, std::string& list, const std::string& company)
{
    if (ZipDicOpen() == -1)
        return -1;
    const std::string addr = StrCmn_DelCr(address);
    const std::string comp = StrCmn_CutNulTrim(StrCmn_DelCr(company));
    std::string buffer = blankBuffer();
    const std::string ansi = toAnsi(addr);
    int32_t n = g_zip.codesForAddress ? g_zip.codesForAddress(g_zipHandle, ansi.c_str(), buffer.data())
                                      : prkj_pn(g_zipHandle, ansi.c_str(), buffer.data());
    // Without a code from the dictionary the engine is not asked and list keeps what it held.
    if (n > 0) {
        list = buffer;
        const bool engine = zipEngineOpen();
        if (!comp.empty() && engine) {
            std::string code;
            int32_t c = 0;
            try {
                c = g_zip.engineCode ? g_zip.engineCode(comp, addr, code)
                                     : q7rmcrec::Card_Dic_CompAdr2Post(NinRecogEngine(), comp, addr, code);
            } catch (const std::exception&) {
                c = 0;
            }
            if (c > 0) {
                // Cuts the buffer at its NULs, which drops the blank filling after the last code,
                // and puts the engine's code at the end: A and B with n = 2 and engine code C
                // become A, B, C, each followed by NUL, and 3 is returned.
                std::string joined;
                std::size_t pos = 0;
                for (int32_t k = 0; k < n && pos < buffer.size(); ++k) {
                    std::size_t end = buffer.find('\0', pos);
                    if (end == std::string::npos)
                        end = buffer.size();
                    const std::string part = buffer.substr(pos, end - pos);
                    if (!part.empty())
                        joined += part + '\0';
                    pos = end + 1;
                }
                joined += StrCmn_DigitsOnly(StrCmn_CutNulTrim(code)) + '\0';
                list = joined;
                ++n;
            }
        }
    }
    ZipDicClose();
    return int16_t(n > 0 ? n : 0);
}

int16_t GetAddrFromZip(const std::string& codeText, std::vector<std::string>& addresses)
{
    if (ZipDicOpen() == -1)
        return -1;
    // The dictionary takes code page 932 text, as it does for addresses: a code typed in
    // full-width digits or with the postal mark reaches it as the user wrote it.
    std::string code = toAnsi(codeText);
    code.push_back('\0');
    int16_t count = 0;
    for (;;) {
        // The same code is asked again with a fresh buffer until the dictionary answers below 1;
        // each answer adds one address after those the caller already had in the list.
        std::string buffer = blankBuffer();
        const int32_t r = g_zip.addressForCode ? g_zip.addressForCode(g_zipHandle, code.data(), buffer.data())
                                               : prpn_kj(g_zipHandle, code.data(), buffer.data());
        if (r >= 1) {
            addresses.push_back(StrCmn_TrimNulTab(StrCmn_CutNulTrim(fromBuffer(buffer))));
            ++count;
            continue;
        }
        const std::string digits(kv::text::untilNul(codeText));
        // The engine is asked only when the dictionary had nothing and the text holds exactly
        // seven digits; it gets the digits alone.
        if (count == 0 && StrCmn_CountDigits(digits) == 7 && zipEngineOpen()) {
            std::string address;
            int32_t a = 0;
            try {
                a = g_zip.engineAddress ? g_zip.engineAddress(StrCmn_DigitsOnly(digits), address)
                                        : q7rmcrec::Card_Dic_Post2Adr(NinRecogEngine(), StrCmn_DigitsOnly(digits), address);
            } catch (const std::exception&) {
                a = 0;
            }
            if (a == 1) {
                addresses.push_back(std::string(kv::text::untilNul(address)));
                count = 1;
            }
        }
        break;
    }
    ZipDicClose();
    return count;
}
