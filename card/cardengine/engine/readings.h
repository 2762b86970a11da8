#pragma once
// Two readings of one text line made into one.

#include "card/cardengine/engine/classify.h"

#include <vector>

namespace q7rmcrec::engine {

// The characters of primary and second, read from the same line by two models, aligned by
// their text: where both read the same character the surer one stands; where they differ, the
// run (between characters both agree on) read surer on average. The primary's run stays where
// either run holds a digit (a worn digit is read as another digit with no less confidence, and
// numbers are checked against their shapes later, not here) and where the second reading has
// characters the primary has none for (the second model makes up characters from specks).
// Where the two disagree, the run taken keeps the other's characters among its candidates
// (run for run of as many characters).
std::vector<Glyph> mergeReadings(const std::vector<Glyph>& primary, const std::vector<Glyph>& second);

// The characters of other, a second reading of the line chosen was read as, put among the
// candidates of chosen's characters where the two disagree in runs of as many characters (the
// text of chosen stays as it is).
void offerSecondReading(std::vector<Glyph>& chosen, const std::vector<Glyph>& other);

} // namespace q7rmcrec::engine
