#pragma once
// q7rmcadr: the card program's address library. Addr_Yubin turns a card's postal code between
// the seven-digit and the old five-digit form, over the postal dictionary (q7rmiacp); Card_Addr
// divides an address into prefecture, municipality and rest (addrsplit.h), taking the
// municipality names from the same postal index when it can be read. Texts cross the calls as
// code page 932 bytes.

#include <cstdint>

// The size of the code buffer the caller passes: the new code and its NUL always fit.
inline constexpr int32_t kAddrCodeBufferSize = 128;

extern "C" {
// code: the caller's kAddrCodeBufferSize-byte buffer holding the card's code (NUL-terminated or
// padded with blanks); address: the card's address of the same pair (NUL-terminated).
// mode 1: a seven-digit code becomes its first five digits ("123-45").
// mode 0: a three- or five-digit code becomes the seven-digit code under it whose listed address
//         the card's address starts with ("123-4567").
// 1 the buffer holds the new code ending with NUL; 0 nothing to change (a code already in the
// wanted form, no code, or no listed address that matches); -1 a bad argument or no dictionary.
int32_t Addr_Yubin(char* code, char* address, int16_t mode);

// address: NUL-terminated; prefecture, municipality, rest: the caller's kCardAddrPartSize-byte
// buffers. 0: divided, each buffer holds its part NUL-terminated (the prefecture empty when the
// address names none). Not divided (buffers untouched): 1 no municipality found, 2 a part too
// long for its buffer, 3 bytes that are not code page 932, -1 a missing argument.
int32_t Card_Addr(const char* address, char* prefecture, char* municipality, char* rest);

// The print texts (cardtext.h): out is the caller's 258-byte buffer, read up to its NUL.
// 0: converted; any other result: the caller keeps its own text. Modes: 0 horizontal texts,
// 1 texts of a vertical column (digits, Latin letters and "-" made full-width), 2 names and
// companies, 3 postal codes (the digits alone, half-width).
int32_t Card_Conv(int32_t mode, const char* text, char* out);
// Breaks an address (at most 60 characters) after its municipality and at its blanks: out4
// (258 bytes) holds the lines, each followed by a full-width space; out1..out3 (122 bytes each)
// the prefecture, municipality and rest. Mode 0 horizontal, 1 vertical. 0: split; any other
// result: the caller writes the address as one line.
int32_t Card_Part(const char* address, char* out1, char* out2, char* out3, char* out4, int32_t mode);
// The longest leading part of source that fits n bytes without splitting a double-byte
// character, then NUL (dest holds n + 1 bytes).
void Card_Ncopy(const char* source, char* dest, int32_t n);
}

inline constexpr int32_t kCardAddrPartSize = 122;

#include <string>
#include <string_view>

namespace q7rmcadr {
// Card_Addr over UTF-8 text, for callers that hold the address in UTF-8: parts[0..2] receive the
// prefecture, municipality and rest as Card_Addr's buffers read back from code page 932 give
// them, with the same results (parts untouched unless 0). Text without a code page 932 form and
// malformed UTF-8 give 3, as their bytes would.
int32_t cardAddrText(std::string_view address, std::string parts[3]);
} // namespace q7rmcadr
