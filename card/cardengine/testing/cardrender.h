#pragma once
// Business cards drawn with the IPA fonts, with their ground truth, for the engine's tests and
// the recognition benchmark tools. Needs a QGuiApplication (QT_QPA_PLATFORM=offscreen will do).

#include <QImage>

#include <map>
#include <string>
#include <vector>

namespace cardrender {

// The nineteen fields of a card as the tools key them.
extern const std::vector<std::string> kFieldKeys; // 名前, 名前ﾖﾐ, 会社, ... ﾒﾓ2

struct Card {
    std::map<std::string, std::string> fields; // key -> text as printed (without labels)
    bool english = false;
    bool printReading = true; // false: 名前ﾖﾐ is truth only (the reading the dictionaries give)
};

struct Look {
    std::string font = "IPAGothic"; // IPAGothic, IPAPGothic, IPAMincho
    bool vertical = false;
    int dpi = 300;
};

struct Degrade {
    double skewDegrees = 0;
    int quarterTurns = 0;   // clockwise
    int specks = 0;         // dots of one to three pixels
    int dropouts = 0;       // white scratches through the strokes
    double blur = 0;        // passes of a 1-2-1 blur (a scanner's optics)
    int noise = 0;          // grey noise amplitude
    bool frame = false;     // a dark card edge around the card
};

// Makes sure a QGuiApplication exists (fonts need one).
void ensureGui();

// The sample cards the tests and tools use (deterministic).
std::vector<Card> sampleCards();

// Grey picture of the card (Format_Grayscale8, white background). lines, when given, receives
// the card's text as drawn, one entry per line or column in reading order.
QImage render(const Card& card, const Look& look, const Degrade& degrade = {}, unsigned seed = 1,
              std::vector<std::string>* lines = nullptr);

// A drawn card (Format_Grayscale8) as a scanner gives it back: scratches, blur, skew on a dark
// bed, specks and noise, as d asks; the same seed gives the same picture.
QImage degrade(QImage card, const Degrade& d, unsigned seed, int dpi);

// 1-bit rows as the engine takes them: top-down, padded to 4 bytes, MSB first, 1 black.
std::vector<uint8_t> toRows1(const QImage& grey, int threshold = 128);
// 8-bit rows: top-down, padded to 4 bytes.
std::vector<uint8_t> toRows8(const QImage& grey);

} // namespace cardrender
