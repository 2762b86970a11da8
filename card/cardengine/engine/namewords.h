#pragma once
// Words known by their reading, and the company name put right from the card's own domain.
//
// Companies take their names from plants, birds, old colours and places (桔梗, 鶯谷, 白鷺, 菖蒲)
// whose kanji the reader knows too little to offer even among its candidates; the card prints
// the same name again romanised in its mail and web addresses ("kikyo-kensetsu.co.jp"). Where
// the company as read does not sound like its domain, a word that does, and that differs from
// what was read only in characters the reader was unsure of, is the word printed.

#include "card/cardengine/engine/classify.h"

#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

namespace q7rmcrec::engine {

// Words (nouns of two to four characters, or a single kanji) by their romanised reading, as
// romanised() writes it ("ききょう" "kikyo"), long vowels written once ("chuo" finds 中央).
class WordsByReading {
public:
    // cost: how rare the word is (MeCab's word cost; lower is commoner)
    void add(const std::string& word, const std::string& kanaReading, int cost = 0);
    const std::vector<std::string>& find(const std::string& romanisedReading) const;
    bool knows(const std::string& word) const { return cost_.count(word) > 0; }
    int cost(const std::string& word) const;
    bool empty() const { return words_.empty(); }

private:
    std::unordered_map<std::string, std::vector<std::string>> words_;
    std::unordered_map<std::string, int> cost_;
    std::unordered_map<std::string, std::string> romanisedOf_;
};

// The nouns of the MeCab system dictionary's word lists (ipadic's CSV, where installed beside
// the compiled dictionary), loaded at the first call; empty where none is found.
const WordsByReading& dictionaryWords();

// The reading of a text as MeCab reads it first, in hiragana (empty where MeCab is missing or
// a part has no reading).
std::string plainReading(const std::string& text);

// The registrable names of the card's mail and web hosts ("kikyo-kensetsu" of
// "endo@kikyo-kensetsu.co.jp"), lower case, each once.
std::vector<std::string> domainNames(const Items& items);

// The company's name before or after its form put right from the card's domain name: where
// the name as read does not sound like the domain, the first word of the name (up to four
// characters) is replaced by the one word of words that sounds like the domain's start (the
// rest of the name sounding like its end, or the domain parting there at a dash) and differs
// from the word read only in characters the reader was unsure of (one character read surely
// may change where the word as read holds one read unsure and is no word: "枯梗" for 桔梗). Of
// several such words, the one whose changed characters the reader offered, else the one
// keeping most of the characters read, and of those the commonest. Nothing changes where the
// name sounds right, where no word fits or several fit as well, or where more would change.
// words is asked for only where the name does not sound like the domain (the dictionary's
// lists take a moment to load).
// lines, the card's lines as read: a word the classifier left off before the company on its
// line (taken for a logo standing off: "朝日 工業合同会社") is the company's first word again
// where with it the name sounds like the domain, or is put right to. Returns whether the
// company changed.
bool mendCompanyFromDomain(Items& items, const std::function<const WordsByReading&()>& words,
                           const std::vector<Line>* lines = nullptr);

// A part of a name, g[from, to), that is no name as read (isName tells a name): a character read
// unsure (a big lone kanji: 亮 read as 売, with 亮 offered beside it) is the first of its
// alternatives, in the reader's order, that makes the part a name, the least sure character
// tried first; else, in a part of three characters or more, an unsure character at either end
// without which the part is a name goes (the reader saw 和 in the gap of a name set with
// letter-spacing before 裕子). Characters read surely, or put right already, stay. Returns
// whether g changed.
bool mendNamePart(std::vector<Glyph>& g, std::size_t from, std::size_t to,
                  const std::function<bool(const std::string&)>& isName);

// A kanji of a name read twice in a row ("長谷川川健太", "石川川博之": the column reader reads one
// twice now and then): where the name without the second is a name (isName) and with it is not,
// the less sure of the two goes. Returns whether g changed.
bool dropKanjiReadTwice(std::vector<Glyph>& g, const std::function<bool(const std::string&)>& isName);

// The given name a mail address spells beside the family name: the user's other part where one
// of its two parts (parted at a dot, dash or underscore) is one of the family name's romanised
// readings ("kazuya" of "kazuya.maeda@…" where 前田 romanises to "maeda"; "r" of "r-kondo@…");
// empty where there is no such part, or it is of two letters (neither an initial nor a name).
std::string givenFromMailUser(const std::string& mail, const std::vector<std::string>& romanisedFamilies);

// A given name, g[from, to), read as another name or none ("和志" for 和也) where the mail
// spells it (spelt: the romanised name, or its initial alone): unless one of its readings
// already romanises so, a character read unsure becomes the first of the reader's alternatives,
// the least sure character first, that makes a given name reading so; else, where the mail
// spells the name in full, the one given name of words that reads so, is as long, and differs
// from the name read only in characters read unsure (of several, those keeping most characters
// read, then the commonest; nothing where that leaves a tie). readings tells the readings of a
// given name (none where it is no given name). Characters read surely stay. Returns whether g
// changed.
bool mendGivenFromMail(std::vector<Glyph>& g, std::size_t from, std::size_t to, const std::string& spelt,
                       const std::function<std::vector<std::string>(const std::string&)>& readings,
                       const std::function<const WordsByReading&()>& words);

} // namespace q7rmcrec::engine
