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
std::vector<Glyph> mergeReadings(const std::vector<Glyph>& primary, const std::vector<Glyph>& second);

} // namespace q7rmcrec::engine
