#pragma once
// One opened engine: the models it has loaded, the deskewed card of the last Card_Image and the
// characters of the last result, which Card_Quest answers from.

#include "card/cardengine/cardrecog.h"
#include "card/cardengine/engine/classify.h"
#include "card/cardengine/engine/vision.h"

#include "platform/base/wintypes.h"

#include <map>
#include <memory>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace q7rmcrec::engine {

// Engine codes; the program shows them as message 4000 + |code|.
inline constexpr int32_t kErrRecogData = -1;
inline constexpr int32_t kErrMemory = -2;
inline constexpr int32_t kErrReading = -3;
inline constexpr int32_t kErrKnowledgeMissing = -4;
inline constexpr int32_t kErrKnowledgeBroken = -5;
inline constexpr int32_t kErrKnowledge = -6;
inline constexpr int32_t kErrImage = -8;
inline constexpr int32_t kErrCard = -9;

struct Model;
struct ReadCache;

struct Instance {
    Instance();
    ~Instance();
    std::string userDb;
    std::string dataPath; // empty: Tesseract's own folder
    std::unique_ptr<Model> jpn, vert, eng, osd;
    std::unique_ptr<Model> script; // the script model "Japanese": a second reading, where installed
    bool osdFailed = false;
    std::unique_ptr<ReadCache> readCache; // lines read on the current picture

    PixPtr deskewed;          // the upright 1-bit card of the last Card_Image
    // The pictures a card's lines are read from, pixel for pixel where its layout pictures
    // stand: a grey card's grey picture, a 1-bit card's picture before its specks went.
    std::map<const Pix*, PixPtr> readFrom;
    float lean = 0;           // degrees the card's columns leaned before they were set upright
    // A sheared card's reading pictures as scanned: its horizontal lines are read from them
    // (moved by the shear a row at a time, a line's upper rows would step against its lower).
    std::map<const Pix*, PixPtr> unsheared;
    HGLOBAL block = 0;        // its rows, handed to the program
    Box area;                 // the recognition area in deskewed pixels
    int areaKind = 0;
    int areaItem = 0;
    int originLeft = 0, originTop = 0; // added to positions of area 2
    Items items;              // the characters of the last result
    std::string text;         // the lines of the last read, in reading order
    std::vector<Line> lines;  // and their characters
    bool haveResult = false;

    void releaseImage();
};

// The instance an engine record names, or nullptr.
Instance* instanceOf(const CardRecogEngine* engine);

// Reading: every text line of the area, read with the model that fits it.
int32_t readLines(Instance& in, int language, int direction, std::vector<Line>& lines);

// The model of a language ("jpn", "jpn_vert", "eng", "osd", "Japanese"), loaded at first use; nullptr
// when its data cannot be loaded.
tesseract::TessBaseAPI* model(Instance& in, const char* language);

// How well the biggest lines of the picture read (mean confidence): tells a turned card from
// an upright one where the orientation detector is unsure (vertical cards with Latin set
// sideways look turned to it).
float orientationScore(Instance& in, Pix* pix, int language);

// Drops the lines remembered by orientationScore and readLines (a new picture comes).
void forgetReadings(Instance& in);

// The card's turn as the orientation detector sees it: 0, 90, 180 or 270 degrees clockwise.
int detectTurn(Instance& in, Pix* bin);

// Dictionary work of Card_Dic on the items (postal codes, addresses, readings).
void applyDictionaries(Instance& in, Items& items, int language);
int32_t postToAddress(Instance& in, const std::string& code, std::string& address);
int32_t addressToPost(Instance& in, const std::string& company, const std::string& address, std::string& code);

} // namespace q7rmcrec::engine
