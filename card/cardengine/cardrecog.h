#pragma once
// The five records the card program exchanges with the recognition engine q7rmcrec, in the byte
// layouts they have while they cross the call, and the program's own forms of them.
//
// The byte layouts (CardRecogParam, CardRecogEngine, CardRecogResult with its twenty
// CardRecogItem entries, CardRecogQuest) are what the engine reads and writes: little-endian
// integers, texts in code page 932 padded with NUL bytes. The program keeps each record in its
// "W" form, whose text fields are UTF-8, converts it to the byte layout before each engine call
// and back after it, so that the engine's writes become visible. Everything the engine did not
// write comes back unchanged: fields the program does not interpret are carried as raw bytes.
//
// A text is cut to its field at a character boundary (a double-byte character is never split);
// a shorter one is padded with NUL bytes. A character without a CP932 form is left out.
//
// Memory blocks: the fields that hold an address in the byte layout (CardRecogParam offsets 0
// and 24) carry 32-bit memory-block ids of platform/memory (HGLOBAL) so the documented sizes
// hold; the receiver reaches the bytes with GlobalLock. Pixel rows are top-down and padded to
// 4 bytes; 1 bit per pixel with the most significant bit first and bit 1 black, or 8-bit grey
// with 0 black.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

static_assert(std::endian::native == std::endian::little, "the engine records are little-endian");

// ---- Byte layouts, as they cross the call ----

#pragma pack(push, 1)

struct CardRecogParam {
    int32_t image;        // 0: memory block of the source pixels
    int32_t imageHandle;  // 4: handle of that block
    uint8_t bitsPerPixel; // 8
    uint8_t zero;         // 9
    uint8_t orientation;  // 10: out: 0 upright, 1 turned a quarter anticlockwise, 3 clockwise, 2 half
    uint8_t reserved11;   // 11
    int16_t width;        // 12: in: source width; out: deskewed width
    int16_t height;       // 14: in: source height; out: deskewed height
    int16_t resolution;   // 16: dots per inch
    char reserved18[6];   // 18
    int32_t deskewed;     // 24: out: memory block of the deskewed 1-bit image
    int32_t reserved28;   // 28
    char reserved32[32];  // 32
};

struct CardRecogEngine {
    uint8_t own[28];       // 0: the engine's own data, written by Card_Open
    uint8_t direction;     // 28: 0 automatic, 1 horizontal, 2 vertical
    uint8_t area;          // 29: 0 whole card, 1 rectangle, 2 rectangle for one item
    int16_t areaItem;      // 30: area 2: the item number
    int16_t rectLeft;      // 32: in pixels of the source image
    int16_t rectTop;       // 34
    int16_t rectWidthM1;   // 36: width - 1
    int16_t rectHeightM1;  // 38: height - 1
    uint8_t language;      // 40: 0 Japanese, 1 English
    uint8_t userPatterns;  // 41: 1 use the user's character patterns
    char reserved42[30];   // 42
};

struct CardRecogItem {
    int16_t count;          // 0: characters read
    int16_t reserved2;      // 2
    char text[120];         // 4: CP932
    int16_t reserved124[10];// 124
    uint8_t status[60];     // 144: per character: 0 sure, 255 doubtful, 2 dictionary-corrected
    int16_t areaValid;      // 204: 1 when the area below holds
    int16_t reserved206[3]; // 206
    int16_t areaLeft;       // 212: in pixels of the deskewed image
    int16_t areaTop;        // 214
    int16_t areaWidth;      // 216
    int16_t areaHeight;     // 218
};

struct CardRecogResult {
    CardRecogItem item[20]; // item number n at index n - 1
};

struct CardRecogQuest {
    int16_t position;      // 0: in: character position, from 0
    int16_t itemNo;        // 2: in: item number 1..20
    char reserved4[8];     // 4
    int16_t charLeft;      // 12: out: in pixels of the deskewed image
    int16_t charTop;       // 14
    int16_t charWidth;     // 16
    int16_t charHeight;    // 18
    char candidates[22];   // 20: out: CP932, one character per candidate, the read one first
    char reserved42[18];   // 42
};

#pragma pack(pop)

static_assert(sizeof(CardRecogParam) == 64);
static_assert(offsetof(CardRecogParam, orientation) == 10 && offsetof(CardRecogParam, width) == 12 &&
              offsetof(CardRecogParam, resolution) == 16 && offsetof(CardRecogParam, deskewed) == 24 &&
              offsetof(CardRecogParam, reserved32) == 32);
static_assert(sizeof(CardRecogEngine) == 72);
static_assert(offsetof(CardRecogEngine, direction) == 28 && offsetof(CardRecogEngine, areaItem) == 30 &&
              offsetof(CardRecogEngine, rectLeft) == 32 && offsetof(CardRecogEngine, rectHeightM1) == 38 &&
              offsetof(CardRecogEngine, language) == 40 && offsetof(CardRecogEngine, userPatterns) == 41);
static_assert(sizeof(CardRecogItem) == 220);
static_assert(offsetof(CardRecogItem, text) == 4 && offsetof(CardRecogItem, reserved124) == 124 &&
              offsetof(CardRecogItem, status) == 144 && offsetof(CardRecogItem, areaValid) == 204 &&
              offsetof(CardRecogItem, areaLeft) == 212 && offsetof(CardRecogItem, areaHeight) == 218);
static_assert(sizeof(CardRecogResult) == 4400);
static_assert(sizeof(CardRecogQuest) == 60);
static_assert(offsetof(CardRecogQuest, charLeft) == 12 && offsetof(CardRecogQuest, candidates) == 20 &&
              offsetof(CardRecogQuest, reserved42) == 42);

// ---- The program's forms: texts in UTF-8; the fields the program does not use stay raw bytes ----

struct CardRecogParamW {
    int32_t image = 0;
    int32_t imageHandle = 0;
    uint8_t bitsPerPixel = 0;
    uint8_t zero = 0;
    uint8_t orientation = 0;
    uint8_t reserved11 = 0;
    int16_t width = 0;
    int16_t height = 0;
    int16_t resolution = 0;
    std::array<char, 6> reserved18{};
    int32_t deskewed = 0;
    int32_t reserved28 = 0;
    std::array<char, 32> reserved32{};
    bool operator==(const CardRecogParamW&) const = default;
};

struct CardRecogEngineW {
    std::array<uint8_t, 28> own{};
    uint8_t direction = 0;
    uint8_t area = 0;
    int16_t areaItem = 0;
    int16_t rectLeft = 0;
    int16_t rectTop = 0;
    int16_t rectWidthM1 = 0;
    int16_t rectHeightM1 = 0;
    uint8_t language = 0;
    uint8_t userPatterns = 0;
    std::array<char, 30> reserved42{};
    bool operator==(const CardRecogEngineW&) const = default;
};

struct CardRecogItemW {
    int16_t count = 0;
    int16_t reserved2 = 0;
    std::string text;
    std::array<int16_t, 10> reserved124{};
    std::array<uint8_t, 60> status{};
    int16_t areaValid = 0;
    std::array<int16_t, 3> reserved206{};
    int16_t areaLeft = 0;
    int16_t areaTop = 0;
    int16_t areaWidth = 0;
    int16_t areaHeight = 0;
    bool operator==(const CardRecogItemW&) const = default;
};

struct CardRecogResultW {
    std::array<CardRecogItemW, 20> item{};
    bool operator==(const CardRecogResultW&) const = default;
};

struct CardRecogQuestW {
    int16_t position = 0;
    int16_t itemNo = 0;
    std::array<char, 8> reserved4{};
    int16_t charLeft = 0;
    int16_t charTop = 0;
    int16_t charWidth = 0;
    int16_t charHeight = 0;
    std::string candidates;
    std::array<char, 18> reserved42{};
    bool operator==(const CardRecogQuestW&) const = default;
};

namespace cardrecog {

// UTF-8 -> a NUL-padded CP932 field of n bytes, cut at a character boundary.
void putText(char* field, std::size_t n, const std::string& utf8);
// A CP932 field -> UTF-8, up to its first NUL. Bytes CP932 does not define read as "?".
std::string getText(const char* field, std::size_t n);

CardRecogParam toBytes(const CardRecogParamW& w);
CardRecogEngine toBytes(const CardRecogEngineW& w);
CardRecogItem toBytes(const CardRecogItemW& w);
CardRecogResult toBytes(const CardRecogResultW& w);
CardRecogQuest toBytes(const CardRecogQuestW& w);

CardRecogParamW fromBytes(const CardRecogParam& b);
CardRecogEngineW fromBytes(const CardRecogEngine& b);
CardRecogItemW fromBytes(const CardRecogItem& b);
CardRecogResultW fromBytes(const CardRecogResult& b);
CardRecogQuestW fromBytes(const CardRecogQuest& b);

} // namespace cardrecog
