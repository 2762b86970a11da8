#pragma once
// String and number helpers every card subsystem calls. Positions are 1-based byte offsets into
// the UTF-8 text (a search text is a whole character sequence, so a hit never splits one);
// StrCmn_LenNoCr counts characters. Comparisons are exact. "Blanks" are ASCII spaces.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

std::string StrCmn_TrimNulTab(std::string_view text);
std::string StrCmn_CutNul(std::string_view text);
std::string StrCmn_CutNulTrim(std::string_view text);
// Every occurrence, left to right, without searching the replacement again. search is not empty.
std::string StrCmn_Replace(std::string_view text, std::string_view search, std::string_view replacement);
// Removes every CR, and the LF right after one; other characters after a CR stay.
std::string StrCmn_DelCr(std::string_view text);
// Characters of StrCmn_DelCr applied to the first count characters. count below 0 throws.
int StrCmn_LenNoCr(std::string_view text, int count);
// The position of the last occurrence that begins at or after start; 0 when none.
int StrCmn_InStrRev(int start, std::string_view text, std::string_view search);
// Element n (from 1) of a "/"-separated text; empty when n < 1 or there are fewer elements.
std::string StrCmn_SlashItem(std::string_view text, int n);
// Element n as a whole number (Kankyou_Val); no value when missing, empty or not a number.
std::optional<int32_t> StrCmn_SlashVal(std::string_view text, int n);
int32_t StrCmn_SlashValOrMinus(std::string_view text, int n);
// A database field value: Null (nullopt) gives the empty text.
std::string StrCmn_NullToStr(const std::optional<std::string>& value);
// True when any character of set occurs in text.
bool StrCmn_HasAnyChar(std::string_view text, std::string_view set);
int StrCmn_CountDigits(std::string_view text);
std::string StrCmn_DigitsOnly(std::string_view text);
// Shortens a path for display until measure() is no wider than limit: leading folders become
// "...", then the name loses characters from its end ("name..."). A path that fits comes back
// unchanged.
std::string StrCmn_PathEllipsis(std::string_view path, int limit,
                                const std::function<int(const std::string&)>& measure);

// Text to a whole number: blanks around it ignored, a fraction rounded half to even, "" gives 0.
// A text that is no number throws kpcard::RuntimeError 13, one out of range 6.
int32_t Kankyou_Val(std::string_view text);
int16_t Kankyou_IntVal(std::string_view text);
