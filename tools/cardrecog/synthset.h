#pragma once
// The deterministic set of drawn cards the recognition tools work on: three IPA fonts,
// horizontal and vertical, clean grey, clean 1-bit and degraded 1-bit scans, with their truth.

#include "card/cardengine/testing/cardrender.h"

#include <string>
#include <vector>

namespace synthset {

struct Entry {
    std::string stem;        // file name without extension; "_en" marks an English card
    std::string extension;   // "png" (grey), "bmp" (clean 1-bit), "tif" (degraded 1-bit, G4)
    cardrender::Card card;
    cardrender::Look look;
    cardrender::Degrade degrade;
    unsigned seed = 1;
    int bitsPerPixel = 8;
};

// The first limit entries (all when limit <= 0), always in the same order.
std::vector<Entry> entries(int limit = 0);

} // namespace synthset
