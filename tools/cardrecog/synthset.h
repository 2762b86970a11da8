#pragma once
// The deterministic sets of drawn cards the recognition tools work on, with their truth: the
// classic set (three IPA fonts, one layout each way) and the varied set of a seed (layouts,
// fonts, sizes, labels and decorations drawn from the seed), each in clean grey, clean 1-bit and
// degraded 1-bit scans.

#include "card/cardengine/testing/cardrender.h"

#include <memory>
#include <string>
#include <vector>

namespace synthset {

struct Design; // the drawing of a card of the varied set

struct Entry {
    std::string stem;        // file name without extension; "_en" marks an English card
    std::string extension;   // "png" (grey), "bmp" (clean 1-bit), "tif" (degraded 1-bit, G4)
    cardrender::Card card;
    cardrender::Look look;
    cardrender::Degrade degrade;
    unsigned seed = 1;
    int bitsPerPixel = 8;
    std::shared_ptr<const Design> design; // a card of the varied set; else drawn by cardrender
};

// The first limit entries (all when limit <= 0), always in the same order.
std::vector<Entry> entries(int limit = 0);

// count cards of the varied set of seed, the conditions in turn (grey, 1-bit, degraded), about
// a quarter vertical and a tenth of the horizontal ones English. Seed 1 is the set the engine
// is tuned on; seed 2 is held out to measure it.
std::vector<Entry> variedEntries(unsigned seed, int count);

// The card's picture (degraded as the entry asks); lines receives its text in reading order.
QImage draw(const Entry& e, std::vector<std::string>* lines = nullptr);

} // namespace synthset
