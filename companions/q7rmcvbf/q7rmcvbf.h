#pragma once
// q7rmcvbf, the card image and time helpers of the card program (the calls the program makes so
// far).

#include <cstdint>

extern "C" {
// Copies the longest start of text whose code page 932 form takes at most bytes bytes, never
// splitting a character, into buffer as UTF-8 with a NUL. buffer must hold 3 * bytes + 1 bytes
// (a character of one or two CP932 bytes takes up to three in UTF-8). 0, or -1 for a bad
// argument. A character without a CP932 form counts as two bytes.
int32_t StrCopyLen(char* buffer, const char* text, int32_t bytes);
// A positive number from the present time (seconds since 2000-01-01 UTC); consecutive calls may
// give the same value.
int32_t GetIdToTime();
}
