/*
 * Finds readings for the word of a name at the caret and works out which characters of the reading
 * field they would replace. Both exported functions go through lookup, which copies name and
 * reading out of the record, asks readingsForName, fills in the candidates if wanted and stores
 * the range from readingRange. Positions count characters from 1.
 */
#include "card/q7rmiyom/q7rmiyom.h"

#include "card/q7rmidnm/namedict.h"
#include "platform/text/text.h"

#include <algorithm>

namespace {

using namespace q7rmidnm;

// A reading in the reading field's form: half-width katakana.
std::string fieldReading(const std::string& hiragana)
{
    return kv::text::toHalfWidth(kv::text::hiraganaToKatakana(hiragana));
}

// Characters of the longest prefix of word (in the field's own form) that reads as one of
// readings (hiragana); 0 for none.
std::size_t longestPrefix(const std::string& word, const std::vector<std::string>& readings)
{
    std::size_t best = 0, n = 0;
    // Goes on after a miss, because a longer prefix may still match. In ﾔﾏﾀﾞﾀﾛｳ with the reading
    // やまだ, ﾔﾏﾀ fails as やまた, then ﾔﾏﾀﾞ matches with n = 4, the voiced mark counting as a
    // character.
    for (std::size_t end = 1; end <= word.size(); ++end) {
        if (end < word.size() && (uint8_t(word[end]) & 0xC0) == 0x80)
            continue; // inside a character
        ++n;
        std::string part = toHiraganaReading(word.substr(0, end));
        if (std::find(readings.begin(), readings.end(), part) != readings.end())
            best = n;
    }
    return best;
}

struct Range {
    std::size_t from = 0, to = 0;
};

// The part of the reading that belongs to the name's word w.
Range readingRange(const std::vector<Word>& nwords, int w, const std::string& reading,
                   const std::vector<std::string>& wordReadings)
{
    auto rwords = splitWords(reading);
    if (rwords.empty())
        return {};
    if (rwords.size() == nwords.size())
        return {rwords[w].from, rwords[w].to};
    if (w == 0) {
        std::size_t fam = longestPrefix(rwords[0].text, wordReadings);
        return {rwords[0].from, fam ? rwords[0].from + fam - 1 : rwords[0].to};
    }
    if (std::size_t(w) < rwords.size())
        return {rwords[w].from, rwords[w].to};
    if (rwords.size() == 1) {
        // Splits a reading written without a blank. For 山田 太郎 with ﾔﾏﾀﾞﾀﾛｳ and w = 1, fam is 4 of
        // 7 characters, so the range is 5 to 7.
        std::size_t fam = longestPrefix(rwords[0].text, readingsForName(nwords[0].text));
        if (fam > 0 && fam < charLength(rwords[0].text))
            return {rwords[0].from + fam, rwords[0].to};
    }
    // The reading lacks this word. After ﾔﾏﾀﾞ, 4 characters, the range is 6 to 6, leaving 5 for a
    // blank.
    std::size_t len = charLength(reading);
    return {len + 2, len + 2};
}

// Returns 0 even when no reading is found. Without withCandidates the record's existing candidates
// stay untouched.
int32_t lookup(TblKouhoRec* rec, bool withCandidates)
{
    if (rec == nullptr)
        return -1;
    try {
        const std::string name = fieldText(rec->SrcText, sizeof rec->SrcText);
        const std::string reading = fieldText(rec->DstText, sizeof rec->DstText);
        rec->SelFrom = rec->SelTo = 0;
        if (withCandidates)
            rec->KouhoCount = 0;
        auto nwords = splitWords(name);
        int w = wordAtCaret(nwords, rec->Caret);
        if (w < 0)
            return 0;
        std::vector<std::string> readings = readingsForName(nwords[w].text);
        if (withCandidates) {
            std::vector<std::string> shown;
            for (const auto& r : readings)
                shown.push_back(fieldReading(r));
            setCandidates(*rec, shown, kReadingPieceChars);
        }
        Range r = readingRange(nwords, w, reading, readings);
        rec->SelFrom = uint8_t(std::min<std::size_t>(r.from, 255));
        rec->SelTo = uint8_t(std::min<std::size_t>(r.to, 255));
        return 0;
    } catch (...) {
        // Exceptions end here, as they must not cross the C interface.
        return -1;
    }
}

} // namespace

extern "C" int32_t get_yomilist(TblKouhoRec* rec)
{
    return lookup(rec, true);
}

extern "C" int32_t get_yomilistpos(TblKouhoRec* rec)
{
    return lookup(rec, false);
}
