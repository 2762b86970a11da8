#pragma once
// The print texts of the card program's address library (Card_Conv, Card_Part, Card_Ncopy) as
// pure functions over code page 932 bytes, so that they are fuzzed without the postal index.
//
// cardConvBytes modes: 0 and 2 give the text back; 1 (a text written in a vertical column) turns
// half-width digits, Latin letters and "-" into their full-width forms so that they stand upright;
// 3 (a postal code) keeps only the digits, made half-width, one per code box.
// cardPartBytes breaks an address after its municipality (the division of Card_Addr) and at the
// blanks it holds, each line followed by one full-width space; mode 1 converts the lines as
// cardConvBytes mode 1 does.

#include "card/q7rmcadr/addrsplit.h"

#include <cstddef>
#include <cstdint>

namespace q7rmcadr {

inline constexpr std::size_t kConvBufferSize = 258;   // Card_Conv's output and Card_Part's fourth
inline constexpr std::size_t kPartBufferSize = 122;   // Card_Part's first three outputs
inline constexpr std::size_t kPartMaxChars = 60;      // the longest address Card_Part takes

// 0 converted (out holds the text and its NUL); 1 an unknown mode; 2 the result does not fit
// 258 bytes; 3 bytes that are not code page 932; -1 a missing argument. out is untouched unless 0.
int32_t cardConvBytes(int32_t mode, const char* text, char* out);

// 0 split: out1 the prefecture, out2 the municipality, out3 the rest (each cut to fit 122 bytes)
// and out4 the lines; 1 nothing to split (an empty address); 2 the lines do not fit 258 bytes or
// the address is longer than 60 characters; 3 not code page 932; -1 a missing argument.
int32_t cardPartBytes(const char* address, char* out1, char* out2, char* out3, char* out4, int32_t mode,
                      const MunicipalityNames& names);

// The longest leading part of source that fits n bytes without splitting a double-byte
// character, then NUL: dest must hold n + 1 bytes (1 when n <= 0).
void cardNcopyBytes(const char* source, char* dest, int32_t n);

} // namespace q7rmcadr
