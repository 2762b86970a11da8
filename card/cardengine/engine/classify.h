#pragma once
// The card classifier: turns the text lines read from a card into the twenty items of a card
// recognition result (1 name, 2 reading, 3 company, 4 department, 5 title, 6 and 7 postal codes,
// 8 and 9 addresses, 10-12 telephone, 13-15 fax, 16 and 17 memo, 19 and 20 e-mail; 18 stays
// empty). It works from labels (TEL, FAX, 〒, E-mail), patterns (numbers, addresses, mail
// addresses), keywords (company forms, department and title words), the size of the characters
// and their position on the card. Lines it cannot place go to the memo items.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace q7rmcrec::engine {

struct Box {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
};

Box unite(const Box& a, const Box& b);

// One character as read: the UTF-8 character, its box in deskewed-image pixels, the reader's
// confidence (0..100), candidates (the read character first) and its status byte.
struct Glyph {
    std::string ch;
    Box box;
    float confidence = 0;
    std::vector<std::string> candidates;
    uint8_t status = 0;
    bool placed = true; // false for a blank the classifier put between words
};

// The blank put between words: not placed, its one candidate itself.
inline Glyph blankGlyph()
{
    Glyph b;
    b.ch = " ";
    b.placed = false;
    b.candidates = {" "};
    return b;
}

struct Line {
    std::vector<Glyph> glyphs;
    Box box;
    bool vertical = false;
    int charSize = 0; // typical character height (width for vertical lines)
    // A column the reader made little sense of (worn print read as strokes and stray
    // characters): it stays in the card's text but is no memo.
    bool unsure = false;
    // The character cells its ink makes along it (a short line's), where the reader's boxes
    // of its characters may stand off: empty where not looked for.
    std::vector<Box> cells;
    std::string text() const;
};

struct Item {
    std::vector<Glyph> glyphs;
    std::string text() const;
};

using Items = std::array<Item, 20>; // item number n at index n - 1

// language 0 Japanese, 1 English.
Items classify(const std::vector<Line>& lines, int language);

// Item numbers.
enum : int {
    kName = 1, kReading, kCompany, kDepartment, kTitle, kZip, kZip2, kAddress, kAddress2,
    kTel, kTel2, kTel3, kFax, kFax2, kFax3, kMemo, kMemo2, kUnused18, kMail, kMail2
};

// Status bytes.
inline constexpr uint8_t kSure = 0;
inline constexpr uint8_t kDoubtful = 255;
inline constexpr uint8_t kCorrected = 2;

// A kana reading in the romanisation cards print names in: Hepburn without long marks
// ("いとう" is "ito", "いのうえ" "inoue"); empty where a character is no kana.
std::string romanised(const std::string& kana);

// The romanised name (a memo line) and the mail user (the family name on most cards) spell
// the name again: where read with a letter or two worn, they are put right from the reading.
// For items whose reading is known.
void mendRomanisedName(Items& items);

// A dash set in a column between upright digits is a short upright stroke, which the reader
// takes for a comma, a quote, a dot or a bar ("450,0002", "052',759"): in a vertical line, a run
// of up to three such marks between two digits is one dash, marked as corrected.
void mendColumnDashes(Line& line);

// A dash set upright between upright digits in a column is a short thin stroke, which the
// reader takes for a one or leaves out. runs: the column's runs of ink top to bottom (the
// picture's inkRuns). Where the line's characters align with the runs (each digit or letter
// one run, each kanji or kana one to three), a one standing in such a stroke between digits
// is a dash, and a stroke left out between two digits a dash put in, marked as corrected; a
// column that aligns badly (worn, specks) stays as read.
void mendColumnTicks(Line& line, const std::vector<Box>& runs);

// The characters of a UTF-8 text, one string each (a broken sequence is cut where its lead byte says).
std::vector<std::string> utf8Chars(const std::string& utf8);

// The number of characters to change, put in or leave out to make a into b (any sequence of
// comparable characters: bytes, or the strings utf8Chars makes).
template <class Sequence>
std::size_t editDistance(const Sequence& a, const Sequence& b)
{
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

} // namespace q7rmcrec::engine
