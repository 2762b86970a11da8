#pragma once
// The postal lookups of the card program: addresses for a postal code and postal codes for an
// address, from the postal dictionary q7rmiacp, completed by the recognition engine's company
// and postal dictionaries through the program's engine record (opened over the open database's
// user dictionary). The dictionary is open only during one lookup.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern int16_t PZipActive;

// The dictionaries; members left empty call q7rmiacp and the q7rmcrec binding.
struct NinZipCalls {
    std::function<int32_t()> open;
    std::function<int32_t(int32_t, const char*, char*)> codesForAddress; // prkj_pn
    std::function<int32_t(int32_t, char*, char*)> addressForCode;        // prpn_kj
    std::function<int32_t(int32_t)> close;
    // Engine: a code for company and address (> 0 found); an address for a seven-digit code (1).
    std::function<int32_t(const std::string&, const std::string&, std::string&)> engineCode;
    std::function<int32_t(const std::string&, std::string&)> engineAddress;
    // KpDB_RecogOpen's answer: 0 when the engine is open.
    std::function<int16_t()> engineOpen;
};
void NinSetZipCalls(NinZipCalls calls);

int32_t ZipDicOpen();
void ZipDicClose();
// The number of codes in list (codes each followed by NUL), 0 none, -1 no dictionary.
int16_t GetZipFromAddr(const std::string& address, std::string& list, const std::string& company);
// The addresses found go to `addresses` (the active dialog's list); their number, -1 no dictionary.
int16_t GetAddrFromZip(const std::string& code, std::vector<std::string>& addresses);
