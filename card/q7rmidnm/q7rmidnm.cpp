#include "card/q7rmidnm/q7rmidnm.h"

#include "card/q7rmidnm/namedict.h"

namespace {

using namespace q7rmidnm;

// The length in characters of the longest of candidates the text starts with; 0 for none.
std::size_t longestPrefix(const std::string& text, const std::vector<std::string>& candidates)
{
    std::size_t best = 0;
    for (const auto& c : candidates)
        if (text.compare(0, c.size(), c) == 0)
            best = std::max(best, charLength(c));
    return best;
}

void setRange(TblKouhoRec& rec, std::size_t from, std::size_t to)
{
    rec.SelFrom = uint8_t(std::min<std::size_t>(from, 255));
    rec.SelTo = uint8_t(std::min<std::size_t>(to, 255));
}

} // namespace

extern "C" int32_t dispname(TblKouhoRec* rec)
{
    if (rec == nullptr)
        return -1;
    try {
        const std::string reading = fieldText(rec->SrcText, sizeof rec->SrcText);
        const std::string name = fieldText(rec->DstText, sizeof rec->DstText);
        rec->KouhoCount = 0;
        rec->SelFrom = rec->SelTo = 0;
        auto rwords = splitWords(reading);
        int w = wordAtCaret(rwords, rec->Caret);
        if (w < 0)
            return 0;
        std::vector<std::string> found = namesForReading(rwords[w].text);
        if (setCandidates(*rec, found, kNamePieceChars) == 0)
            return 0;

        // The part of the name the candidates replace.
        auto nwords = splitWords(name);
        const std::size_t nameLen = charLength(name);
        if (nwords.empty()) {
            setRange(*rec, 1, 1);
        } else if (nwords.size() == rwords.size()) {
            setRange(*rec, nwords[w].from, nwords[w].to);
        } else if (w == 0) {
            // Family name: the written family name the name starts with, else its first word.
            std::size_t fam = longestPrefix(nwords[0].text, found);
            setRange(*rec, nwords[0].from, fam ? nwords[0].from + fam - 1 : nwords[0].to);
        } else if (std::size_t(w) < nwords.size()) {
            setRange(*rec, nwords[w].from, nwords[w].to);
        } else {
            // A later word the name does not have yet: the given name written straight after a
            // known family name, else a new word after the name.
            std::size_t fam = nwords.size() == 1 ? longestPrefix(nwords[0].text, namesForReading(rwords[0].text)) : 0;
            if (fam > 0 && fam < charLength(nwords[0].text))
                setRange(*rec, nwords[0].from + fam, nwords[0].to);
            else
                setRange(*rec, nameLen + 2, nameLen + 2);
        }
        return rec->KouhoCount;
    } catch (...) {
        return -1;
    }
}
