#pragma once
// Text helpers for the places where the suite stores or exchanges Japanese text as code page 932
// bytes, or limits a text by its byte count in that code page. Text in memory is UTF-8; CP932 is
// only ever the form on the wire or on disk.
//
// The conversion is glibc iconv's "CP932" (the Windows code page), never "SHIFT_JIS": the two
// disagree on 0x8160 (U+FF5E), 0x817C (U+FF0D) and 0x815C (U+2015), and stored files depend on
// the Windows mapping. A character that has no CP932 form is an error the caller sees; nothing
// is dropped or replaced silently.

#include "platform/base/expected.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::text {

// Error codes (kv::Error::code) of this module.
inline constexpr int kErrUnmappable = 1;   // a UTF-8 character without a CP932 form
inline constexpr int kErrInvalidInput = 2; // bytes that are not valid in the source encoding
inline constexpr int kErrNoConverter = 3;  // iconv has no CP932 converter on this system

// ---- Code page 932 ----

// UTF-8 -> CP932 bytes. Fails with kErrUnmappable (message names the character and its byte
// offset) or kErrInvalidInput for malformed UTF-8.
Expected<std::string> toCp932(std::string_view utf8);

// CP932 bytes -> UTF-8. Fails with kErrInvalidInput on a byte sequence CP932 does not define
// (a lone lead byte at the end, an undefined double-byte code).
Expected<std::string> fromCp932(std::string_view cp932);

// The UTF-8 text as it reads after toCp932 and then fromCp932: the same text but for the
// characters the encoder maps one way (U+301C comes back as U+FF5E). Fails like toCp932.
Expected<std::string> cp932RoundTrip(std::string_view utf8);

// True when bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// A first byte of a double-byte CP932 character: 0x81-0x9F or 0xE0-0xFC.
constexpr bool isLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Number of bytes the UTF-8 text takes in CP932 (1 for ASCII and half-width katakana, 2 for the
// rest). Fails like toCp932 when a character has no CP932 form.
Expected<std::size_t> cp932Length(std::string_view utf8);

// CP932 bytes of one code point: 1 or 2, or 0 when it has no CP932 form.
int cp932Width(char32_t codePoint);

// The length of the longest prefix of the CP932 bytes that is at most maxBytes long and does not
// end inside a double-byte character.
std::size_t cp932PrefixLength(std::string_view cp932, std::size_t maxBytes);

// The longest prefix of the UTF-8 text whose CP932 form is at most maxBytes bytes; a character
// that would straddle the limit is left out whole. Fails like toCp932.
Expected<std::string> cutToCp932Bytes(std::string_view utf8, std::size_t maxBytes);

// The byte length of the longest prefix of the UTF-8 text that takes at most maxCp932 bytes in
// CP932 and at most maxUtf8 bytes as UTF-8, never splitting a character. For reading stored
// text back into a bounded buffer, so it does not fail: a character without a CP932 form counts
// as two bytes and a malformed byte as one.
std::size_t fitCp932Bytes(std::string_view utf8, std::size_t maxCp932,
                          std::size_t maxUtf8 = std::string_view::npos);

// The text up to (not including) its first NUL, as fixed byte fields and C buffers end.
std::string_view untilNul(std::string_view bytes);

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ---- Width and kana ----

// Half-width -> full-width: ASCII 0x21-0x7E to U+FF01-U+FF5E, space to U+3000, half-width
// katakana and its punctuation to the full-width forms; a half-width voiced or semi-voiced mark
// after a letter that has a combined full-width form joins it (ｶﾞ -> ガ, ﾊﾟ -> パ, ｳﾞ -> ヴ).
// Everything else is kept as it is.
std::string toFullWidth(std::string_view utf8);

// Full-width -> half-width, the reverse: voiced and semi-voiced katakana split into the letter
// and the half-width mark (ガ -> ｶﾞ). Full-width characters with no half-width form (ヮ, ヵ,
// kanji, hiragana) are kept.
std::string toHalfWidth(std::string_view utf8);

// Hiragana U+3041-U+3096 and the iteration marks ゝゞ -> the katakana of the same sound, and back.
// Katakana without a hiragana form (ヷ-ヺ, half-width) are kept.
std::string hiraganaToKatakana(std::string_view utf8);
std::string katakanaToHiragana(std::string_view utf8);

// ---- Case-insensitive compare and search ----
// Only ASCII letters and full-width Latin letters (Ａ-Ｚ / ａ-ｚ) fold; the two widths stay
// different characters. Invalid UTF-8 bytes compare as themselves.

// The text with those letters in lower case; same byte length, so offsets carry over. Two texts
// are equal ignoring case exactly when their folded forms are equal (a key for hash maps).
std::string foldCase(std::string_view utf8);

// <0, 0, >0 like strcmp, on the texts with letters folded to lower case.
int compareNoCase(std::string_view a, std::string_view b);
bool equalsNoCase(std::string_view a, std::string_view b);

// Byte offset of the first occurrence of needle in haystack at or after from, ignoring case;
// std::string_view::npos when there is none. An empty needle is found at from.
std::size_t findNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// ---- Trims, as the forms runtime's LTrim/RTrim/Trim: ASCII spaces (0x20) only; tabs, line
// breaks and the ideographic space U+3000 are kept. ----
std::string_view ltrim(std::string_view s);
std::string_view rtrim(std::string_view s);
std::string_view trim(std::string_view s);

} // namespace kv::text
