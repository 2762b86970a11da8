/*
 * Moves text between the record's fixed code page 932 fields and UTF-8 strings, and finds the word
 * at a caret. setCandidates packs a list into equal pieces and candidates cuts it apart again, so
 * both need the same pieceChars. Lengths and positions count characters, not bytes; splitWords
 * produces the 1-based ranges that wordAtCaret searches.
 */
#include "card/q7rmidnm/kouhorec.h"

#include "platform/text/text.h"

#include <algorithm>
#include <cstring>

namespace q7rmidnm {

std::string fieldText(const char* field, std::size_t size)
{
    std::string_view bytes = kv::text::untilNul(std::string_view(field, size));
    // Drops half of a double-byte character at the end, which would otherwise spoil the conversion
    // of the whole field.
    bytes = bytes.substr(0, kv::text::cp932PrefixLength(bytes, bytes.size()));
    auto text = kv::text::fromCp932(bytes);
    if (!text)
        return {};
    return std::string(kv::text::rtrim(*text));
}

bool setFieldText(char* field, std::size_t size, const std::string& text)
{
    auto cut = kv::text::cutToCp932Bytes(text, size);
    auto bytes = cut ? kv::text::toCp932(*cut) : kv::Expected<std::string>(kv::fail(0));
    // Blanked before the check, so a failed conversion leaves an all-blank field. No NUL is added:
    // a text of exactly size bytes fills the field.
    std::memset(field, ' ', size);
    if (!bytes)
        return false;
    std::memcpy(field, bytes->data(), bytes->size());
    return true;
}

namespace {
std::size_t charCount(std::string_view utf8)
{
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}
} // namespace

int setCandidates(TblKouhoRec& rec, const std::vector<std::string>& list, std::size_t pieceChars)
{
    std::memset(rec.KouhoText, ' ', sizeof rec.KouhoText);
    std::size_t used = 0;
    int count = 0;
    for (const auto& cand : list) {
        // KouhoCount is one byte.
        if (count == 255)
            break;
        std::size_t chars = charCount(cand);
        if (chars == 0 || chars > pieceChars)
            continue;
        // Pads by characters, so pieces differ in bytes: in a 7-character piece, two kanji take 4
        // + 5 = 9 bytes and seven take 14.
        auto bytes = kv::text::toCp932(cand + std::string(pieceChars - chars, ' '));
        if (!bytes)
            continue;
        // 255 pieces of 14 bytes fill the 3570 bytes exactly; with 28-byte pieces 127 fit. Filling
        // stops at the first piece that does not.
        if (used + bytes->size() > sizeof rec.KouhoText)
            break;
        std::memcpy(rec.KouhoText + used, bytes->data(), bytes->size());
        used += bytes->size();
        ++count;
    }
    rec.KouhoCount = uint8_t(count);
    return count;
}

std::vector<std::string> candidates(const TblKouhoRec& rec, std::size_t pieceChars)
{
    std::string_view bytes(rec.KouhoText, sizeof rec.KouhoText);
    bytes = bytes.substr(0, kv::text::cp932PrefixLength(bytes, bytes.size()));
    auto text = kv::text::fromCp932(bytes);
    std::vector<std::string> out;
    if (!text)
        return out;
    // Characters of the text, then pieces of pieceChars characters.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text->size(); ++i)
        if ((uint8_t((*text)[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    // The end offset closes the last piece and makes the character count starts.size() - 1.
    starts.push_back(text->size());
    for (std::size_t k = 0; k < rec.KouhoCount; ++k) {
        std::size_t a = k * pieceChars;
        // The piece would begin at or behind the end of the text.
        if (a + 1 >= starts.size())
            break;
        std::size_t b = std::min(a + pieceChars, starts.size() - 1);
        out.emplace_back(kv::text::trim(std::string_view(*text).substr(starts[a], starts[b] - starts[a])));
    }
    return out;
}

std::size_t charLength(std::string_view utf8)
{
    return charCount(utf8);
}

std::vector<Word> splitWords(std::string_view utf8)
{
    std::vector<Word> words;
    std::size_t pos = 0; // characters before i
    Word cur;
    bool in = false;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t len = 1;
        auto b = uint8_t(utf8[i]);
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        // Keeps a sequence cut off at the end inside the text.
        len = std::min(len, utf8.size() - i);
        std::string_view ch = utf8.substr(i, len);
        bool blank = ch == " " || ch == "\xE3\x80\x80";
        ++pos;
        if (blank) {
            if (in)
                words.push_back(cur);
            in = false;
        } else {
            if (!in) {
                cur = Word{pos, pos, {}};
                in = true;
            }
            cur.to = pos;
            cur.text += ch;
        }
        i += len;
    }
    if (in)
        words.push_back(cur);
    return words;
}

int wordAtCaret(const std::vector<Word>& words, int caret)
{
    if (words.empty())
        return -1;
    int best = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (caret >= int(words[k].from) && caret <= int(words[k].to))
            return int(k);
        // Remembers the last word ending before the caret. With words 1 to 2 and 4 to 5, caret 3
        // gives index 0 and caret 6 gives index 1.
        if (int(words[k].to) < caret)
            best = int(k);
    }
    return best;
}

} // namespace q7rmidnm
