#pragma once
// Helpers the print layouts share (private to card/printing).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::print {
class PrinterControl;
}

namespace prtcommon {

// Prints the finished document the way every program's print ends (kv::print::printDocument):
// on the built-in PDF printer the file is asked for first (a free numbered name in the documents
// folder offered; Cancel prints nothing), and a message says where the pages went or why none
// were printed. True when the document was printed.
bool printDocument(kv::print::PrinterControl& control);


// Millimetres to the printer control's twips, as every layout of the card program converts them.
inline constexpr double kTwipsPerMm = 56.7;
inline double mm(double millimetres) { return millimetres * kTwipsPerMm; }

// The shrink loops stop here: a smaller size no longer prints legibly, and without a floor a
// text that never fits would drive the size to zero.
inline constexpr double kMinFontPoints = 4.0;

// The print data file's lines (UTF-8), without the CR LF ends; nullopt when it cannot be read or
// is not code page 932.
std::optional<std::vector<std::string>> readDataFile(const std::string& path);

// A line cut into its items at every TAB TAB pair; the piece after the last pair is one more
// item.
std::vector<std::string> itemsOf(const std::string& line);
// An item's parts at single TABs, empty parts left out.
std::vector<std::string> segmentsOf(const std::string& item);

// UTF-8 characters of a text, each as its own string.
std::vector<std::string> charsOf(const std::string& text);

} // namespace prtcommon
