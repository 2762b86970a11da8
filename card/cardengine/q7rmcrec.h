#pragma once
// The card program's side of the recognition engine q7rmcrec: the engine is the module
// "q7rmcrec.so" beside the program, loaded and bound by name at the first call of each entry
// (platform/com), as the program binds every outside library. The records cross the call in
// their byte layouts (cardrecog.h); the caller converts its own forms before and after.
//
// A module that cannot be loaded throws BindError 53 (file not found); a module without the
// entry throws BindError 453 (entry point not found). The card program reports both as its
// run-time errors. Once bound, an entry stays bound until the module is released.
//
// Texts: company, address and postal code are UTF-8 here and cross the call as NUL-terminated
// code page 932 strings; the user dictionary's path crosses as UTF-8, since a path is never
// round-tripped through CP932.
//
// One thread, the program's user-interface thread, makes every call.

#include "card/cardengine/cardrecog.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace q7rmcrec {

inline constexpr int kErrFileNotFound = 53;
inline constexpr int kErrEntryNotFound = 453;

class BindError : public std::runtime_error {
public:
    BindError(int number, const std::string& what) : std::runtime_error(what), m_number(number) {}
    int number() const { return m_number; }

private:
    int m_number;
};

// The file name LoadLibraryA is given; "q7rmcrec.so" unless changed (tests bind the module of
// the build tree by its full path). Changing it releases the module bound so far.
void setModuleName(const std::string& fileName);
// Releases the module; the next call binds again.
void unbind();

// 0, or the engine's (negative) code.
int32_t Card_Open(CardRecogEngine& engine, const std::string& userDbPath);
int32_t Card_Close(CardRecogEngine& engine);
int32_t Card_Image(CardRecogParam& param, CardRecogEngine& engine);
int32_t Card_Char(CardRecogParam& param, CardRecogEngine& engine, CardRecogResult& result);
int32_t Card_Dic(CardRecogParam& param, CardRecogEngine& engine, CardRecogResult& result);
int32_t Card_Quest(CardRecogQuest& quest, CardRecogEngine& engine, CardRecogResult& result);
// > 0 when a postal code was written to code (seven digits).
int32_t Card_Dic_CompAdr2Post(CardRecogEngine& engine, const std::string& company, const std::string& address,
                              std::string& code);
// 1 when an address was written to address.
int32_t Card_Dic_Post2Adr(CardRecogEngine& engine, const std::string& code, std::string& address);

} // namespace q7rmcrec
