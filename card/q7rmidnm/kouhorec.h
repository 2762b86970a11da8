#pragma once
// TblKouhoRec: the record the card program exchanges with the name and reading dictionaries
// (dispname, get_yomilist, get_yomilistpos), in its code page 932 form, 3708 bytes. Texts are
// fixed byte fields, blank-padded; the candidate area holds fixed-length pieces of 7 characters
// (names) or 14 characters (readings), blank-padded, one after the other.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#pragma pack(push, 1)
struct TblKouhoRec {
    char SrcText[64];     // the text the candidates are derived from (first 40 characters)
    char DstText[64];     // the target field's text (first 40 characters)
    char KouhoText[3570]; // candidates, written by the dictionary
    char Reserved1[2];
    uint8_t KouhoCount;   // number of candidates
    uint8_t SelFrom;      // 1-based first character of DstText a candidate replaces
    uint8_t SelTo;        // 1-based last character of that range
    uint8_t Caret;        // 1-based caret position in SrcText
    uint8_t Flag;
    uint8_t Reserved2;
    char Reserved3[2];
};
#pragma pack(pop)
static_assert(sizeof(TblKouhoRec) == 3708);
static_assert(offsetof(TblKouhoRec, DstText) == 64);
static_assert(offsetof(TblKouhoRec, KouhoText) == 128);
static_assert(offsetof(TblKouhoRec, KouhoCount) == 3700);
static_assert(offsetof(TblKouhoRec, SelFrom) == 3701);
static_assert(offsetof(TblKouhoRec, SelTo) == 3702);
static_assert(offsetof(TblKouhoRec, Caret) == 3703);
static_assert(offsetof(TblKouhoRec, Flag) == 3704);

namespace q7rmidnm {

inline constexpr std::size_t kNamePieceChars = 7;
inline constexpr std::size_t kReadingPieceChars = 14;

// A text field as UTF-8: cut at its first NUL, never inside a double-byte character, trailing
// blanks removed. Bytes that are no code page 932 text give "".
std::string fieldText(const char* field, std::size_t size);

// Writes text (UTF-8) into a fixed field: code page 932, cut at a character boundary, padded
// with blanks. False when the text has a character without a code page 932 form.
bool setFieldText(char* field, std::size_t size, const std::string& text);

// Fills KouhoText with the candidates as pieces of pieceChars characters, blank-padded, while
// they fit its 3570 bytes and 255 pieces; candidates longer than a piece or without a code page
// 932 form are left out. Sets and returns KouhoCount.
int setCandidates(TblKouhoRec& rec, const std::vector<std::string>& candidates, std::size_t pieceChars);

// The candidates as the card program reads them back: the record's text in characters, cut into
// KouhoCount pieces of pieceChars characters, blanks trimmed.
std::vector<std::string> candidates(const TblKouhoRec& rec, std::size_t pieceChars);

// Blank-separated words of a text (ASCII blank and U+3000), with their 1-based character range.
struct Word {
    std::size_t from = 0; // first character, 1-based
    std::size_t to = 0;   // last character
    std::string text;
};
std::vector<Word> splitWords(std::string_view utf8);
std::size_t charLength(std::string_view utf8);

// The word a 1-based caret position (the character after the caret) belongs to: the word holding
// that character, else the last word ending before it, else the first word; -1 without words.
int wordAtCaret(const std::vector<Word>& words, int caret);

} // namespace q7rmidnm
