#pragma once
// Code tables of the ITU-T fax codings and the lookup tables built from them at compile time.
// Private to the codec.

#include <array>
#include <cstdint>

namespace kv::fax::tables {

struct Code {
    uint16_t run;   // run length, or the mode for the two-dimensional codes
    uint8_t length; // bits
    uint16_t bits;  // code, right-aligned
};

// T.4 Table 2, terminating codes, white runs 0..63.
inline constexpr std::array<Code, 64> kWhiteTerminating{{
    {0, 8, 0x35}, {1, 6, 0x07}, {2, 4, 0x07}, {3, 4, 0x08}, {4, 4, 0x0B}, {5, 4, 0x0C},
    {6, 4, 0x0E}, {7, 4, 0x0F}, {8, 5, 0x13}, {9, 5, 0x14}, {10, 5, 0x07}, {11, 5, 0x08},
    {12, 6, 0x08}, {13, 6, 0x03}, {14, 6, 0x34}, {15, 6, 0x35}, {16, 6, 0x2A}, {17, 6, 0x2B},
    {18, 7, 0x27}, {19, 7, 0x0C}, {20, 7, 0x08}, {21, 7, 0x17}, {22, 7, 0x03}, {23, 7, 0x04},
    {24, 7, 0x28}, {25, 7, 0x2B}, {26, 7, 0x13}, {27, 7, 0x24}, {28, 7, 0x18}, {29, 8, 0x02},
    {30, 8, 0x03}, {31, 8, 0x1A}, {32, 8, 0x1B}, {33, 8, 0x12}, {34, 8, 0x13}, {35, 8, 0x14},
    {36, 8, 0x15}, {37, 8, 0x16}, {38, 8, 0x17}, {39, 8, 0x28}, {40, 8, 0x29}, {41, 8, 0x2A},
    {42, 8, 0x2B}, {43, 8, 0x2C}, {44, 8, 0x2D}, {45, 8, 0x04}, {46, 8, 0x05}, {47, 8, 0x0A},
    {48, 8, 0x0B}, {49, 8, 0x52}, {50, 8, 0x53}, {51, 8, 0x54}, {52, 8, 0x55}, {53, 8, 0x24},
    {54, 8, 0x25}, {55, 8, 0x58}, {56, 8, 0x59}, {57, 8, 0x5A}, {58, 8, 0x5B}, {59, 8, 0x4A},
    {60, 8, 0x4B}, {61, 8, 0x32}, {62, 8, 0x33}, {63, 8, 0x34},
}};

// T.4 Table 2, terminating codes, black runs 0..63.
inline constexpr std::array<Code, 64> kBlackTerminating{{
    {0, 10, 0x37}, {1, 3, 0x02}, {2, 2, 0x03}, {3, 2, 0x02}, {4, 3, 0x03}, {5, 4, 0x03},
    {6, 4, 0x02}, {7, 5, 0x03}, {8, 6, 0x05}, {9, 6, 0x04}, {10, 7, 0x04}, {11, 7, 0x05},
    {12, 7, 0x07}, {13, 8, 0x04}, {14, 8, 0x07}, {15, 9, 0x18}, {16, 10, 0x17}, {17, 10, 0x18},
    {18, 10, 0x08}, {19, 11, 0x67}, {20, 11, 0x68}, {21, 11, 0x6C}, {22, 11, 0x37}, {23, 11, 0x28},
    {24, 11, 0x17}, {25, 11, 0x18}, {26, 12, 0xCA}, {27, 12, 0xCB}, {28, 12, 0xCC}, {29, 12, 0xCD},
    {30, 12, 0x68}, {31, 12, 0x69}, {32, 12, 0x6A}, {33, 12, 0x6B}, {34, 12, 0xD2}, {35, 12, 0xD3},
    {36, 12, 0xD4}, {37, 12, 0xD5}, {38, 12, 0xD6}, {39, 12, 0xD7}, {40, 12, 0x6C}, {41, 12, 0x6D},
    {42, 12, 0xDA}, {43, 12, 0xDB}, {44, 12, 0x54}, {45, 12, 0x55}, {46, 12, 0x56}, {47, 12, 0x57},
    {48, 12, 0x64}, {49, 12, 0x65}, {50, 12, 0x52}, {51, 12, 0x53}, {52, 12, 0x24}, {53, 12, 0x37},
    {54, 12, 0x38}, {55, 12, 0x27}, {56, 12, 0x28}, {57, 12, 0x58}, {58, 12, 0x59}, {59, 12, 0x2B},
    {60, 12, 0x2C}, {61, 12, 0x5A}, {62, 12, 0x66}, {63, 12, 0x67},
}};

// T.4 Table 3, make-up codes, white runs 64..1728.
inline constexpr std::array<Code, 27> kWhiteMakeUp{{
    {64, 5, 0x1B}, {128, 5, 0x12}, {192, 6, 0x17}, {256, 7, 0x37}, {320, 8, 0x36},
    {384, 8, 0x37}, {448, 8, 0x64}, {512, 8, 0x65}, {576, 8, 0x68}, {640, 8, 0x67},
    {704, 9, 0xCC}, {768, 9, 0xCD}, {832, 9, 0xD2}, {896, 9, 0xD3}, {960, 9, 0xD4},
    {1024, 9, 0xD5}, {1088, 9, 0xD6}, {1152, 9, 0xD7}, {1216, 9, 0xD8}, {1280, 9, 0xD9},
    {1344, 9, 0xDA}, {1408, 9, 0xDB}, {1472, 9, 0x98}, {1536, 9, 0x99}, {1600, 9, 0x9A},
    {1664, 6, 0x18}, {1728, 9, 0x9B},
}};

// T.4 Table 3, make-up codes, black runs 64..1728.
inline constexpr std::array<Code, 27> kBlackMakeUp{{
    {64, 10, 0x0F}, {128, 12, 0xC8}, {192, 12, 0xC9}, {256, 12, 0x5B}, {320, 12, 0x33},
    {384, 12, 0x34}, {448, 12, 0x35}, {512, 13, 0x6C}, {576, 13, 0x6D}, {640, 13, 0x4A},
    {704, 13, 0x4B}, {768, 13, 0x4C}, {832, 13, 0x4D}, {896, 13, 0x72}, {960, 13, 0x73},
    {1024, 13, 0x74}, {1088, 13, 0x75}, {1152, 13, 0x76}, {1216, 13, 0x77}, {1280, 13, 0x52},
    {1344, 13, 0x53}, {1408, 13, 0x54}, {1472, 13, 0x55}, {1536, 13, 0x5A}, {1600, 13, 0x5B},
    {1664, 13, 0x64}, {1728, 13, 0x65},
}};

// T.4 Table 3 (continued), extended make-up codes 1792..2560, the same for both colours.
inline constexpr std::array<Code, 13> kExtendedMakeUp{{
    {1792, 11, 0x08}, {1856, 11, 0x0C}, {1920, 11, 0x0D}, {1984, 12, 0x12}, {2048, 12, 0x13},
    {2112, 12, 0x14}, {2176, 12, 0x15}, {2240, 12, 0x16}, {2304, 12, 0x17}, {2368, 12, 0x1C},
    {2432, 12, 0x1D}, {2496, 12, 0x1E}, {2560, 12, 0x1F},
}};

// End of line, T.4 section 4.1.2: eleven zeros and a one.
inline constexpr uint32_t kEolBits = 0x001;
inline constexpr int kEolLength = 12;

// Modes of the two-dimensional coding.
enum TwoDMode : uint8_t {
    kModeInvalid = 0,
    kModePass,
    kModeHorizontal,
    kModeV0,
    kModeVR1,
    kModeVR2,
    kModeVR3,
    kModeVL1,
    kModeVL2,
    kModeVL3,
    kModeExtension, // T.4 Table 4 extension, 0000001xxx; uncompressed mode is not supported
    kModeEolPrefix, // seven zeros: an EOL (MR) or an EOFB (MMR), or an error
};

// T.4 Table 4, two-dimensional code table (the same codes in T.6 Table 1).
inline constexpr std::array<Code, 10> kTwoDCodes{{
    {kModePass, 4, 0x1},
    {kModeHorizontal, 3, 0x1},
    {kModeV0, 1, 0x1},
    {kModeVR1, 3, 0x3},
    {kModeVR2, 6, 0x03},
    {kModeVR3, 7, 0x03},
    {kModeVL1, 3, 0x2},
    {kModeVL2, 6, 0x02},
    {kModeVL3, 7, 0x02},
    {kModeExtension, 7, 0x01},
}};

// ---- Decoding lookup tables ----------------------------------------------------------------
// A run code is looked up on the next kShortBits bits first; codes longer than that (rare on
// real pages: long black runs and the extended make-up codes) go to a table on the next 13 bits.
// Entry: run in bits 0-11, code length in bits 12-15, kind in bits 16-17.

enum RunKind : uint32_t { kRunInvalid = 0, kRunTerminating = 1, kRunMakeUp = 2, kRunLong = 3 };

inline constexpr int kShortBits = 9;
inline constexpr int kLongBits = 13;

constexpr uint32_t runEntry(uint32_t run, uint32_t length, RunKind kind)
{
    return run | (length << 12) | (uint32_t(kind) << 16);
}
constexpr uint32_t entryRun(uint32_t e) { return e & 0xFFF; }
constexpr int entryLength(uint32_t e) { return int((e >> 12) & 0xF); }
constexpr RunKind entryKind(uint32_t e) { return RunKind(e >> 16); }

template <size_t Bits, size_t N>
constexpr void fillCodes(std::array<uint32_t, size_t(1) << Bits>& table, const std::array<Code, N>& codes,
                         RunKind kind, bool& overlap)
{
    for (const Code& c : codes) {
        if (c.length > Bits) {
            // Too long for this table: mark every slot its prefix reaches so the caller looks
            // further.
            const uint32_t prefix = uint32_t(c.bits) >> (c.length - Bits);
            if (entryKind(table[prefix]) != kRunInvalid && entryKind(table[prefix]) != kRunLong)
                overlap = true;
            table[prefix] = runEntry(0, 0, kRunLong);
            continue;
        }
        const uint32_t shift = uint32_t(Bits - c.length);
        const uint32_t first = uint32_t(c.bits) << shift;
        for (uint32_t i = 0; i < (uint32_t(1) << shift); ++i) {
            if (table[first + i] != 0)
                overlap = true;
            table[first + i] = runEntry(c.run, c.length, kind);
        }
    }
}

template <size_t Bits>
constexpr std::array<uint32_t, size_t(1) << Bits> buildRunTable(bool white, bool& overlap)
{
    std::array<uint32_t, size_t(1) << Bits> table{};
    fillCodes<Bits>(table, white ? kWhiteTerminating : kBlackTerminating, kRunTerminating, overlap);
    fillCodes<Bits>(table, white ? kWhiteMakeUp : kBlackMakeUp, kRunMakeUp, overlap);
    fillCodes<Bits>(table, kExtendedMakeUp, kRunMakeUp, overlap);
    return table;
}

template <size_t Bits>
struct RunTable {
    std::array<uint32_t, size_t(1) << Bits> entries{};
    bool overlap = false;
    constexpr explicit RunTable(bool white) { entries = buildRunTable<Bits>(white, overlap); }
};

inline constexpr RunTable<kShortBits> kWhiteShort{true};
inline constexpr RunTable<kShortBits> kBlackShort{false};
inline constexpr RunTable<kLongBits> kWhiteLong{true};
inline constexpr RunTable<kLongBits> kBlackLong{false};
static_assert(!kWhiteShort.overlap && !kBlackShort.overlap && !kWhiteLong.overlap && !kBlackLong.overlap,
              "the run codes of a colour must form a prefix code");

// Horizontal mode's two runs at once, when both are terminating codes and take at most kPairBits
// bits together: entries [0, 2^kPairBits) for a white run then a black one, the next as many
// for a black run then a white one, looked up on the bits after the mode code. Entry: first run
// in bits 0-5, second run in bits 6-11, the two codes' length in bits 12-15; 0 for no such pair.
inline constexpr int kPairBits = 12;

struct PairTable {
    std::array<uint16_t, size_t(2) << kPairBits> entries{};
    bool overlap = false;
    constexpr PairTable()
    {
        for (int order = 0; order < 2; ++order) {
            const auto& first = order == 0 ? kWhiteTerminating : kBlackTerminating;
            const auto& second = order == 0 ? kBlackTerminating : kWhiteTerminating;
            for (const Code& a : first) {
                for (const Code& b : second) {
                    const int length = a.length + b.length;
                    if (length > kPairBits)
                        continue;
                    const uint32_t shift = uint32_t(kPairBits - length);
                    const uint32_t bits = ((uint32_t(a.bits) << b.length) | b.bits) << shift;
                    const size_t base = size_t(order) << kPairBits;
                    for (uint32_t i = 0; i < (1u << shift); ++i) {
                        if (entries[base + bits + i] != 0)
                            overlap = true;
                        entries[base + bits + i] = uint16_t(a.run | (b.run << 6) | (length << 12));
                    }
                }
            }
        }
    }
};
inline constexpr PairTable kPairs{};
static_assert(!kPairs.overlap, "the terminating codes of a colour must form a prefix code");

// Two-dimensional codes on the next 7 bits, as the decoder's row loop takes them: what to do (a
// TwoDStep), the code's length and, for a vertical code or pass mode, which of b1 and b2 a0 goes
// to, whether that makes a changing element, an offset and a step, each a byte of its own so the
// loop reads it as it stands. A vertical code takes a0 to b1 + offset, a changing element, and
// the colour turns: the candidate for the next b1 is the entry after b1 (step 1) when a0 lies on or right
// of b1 (V0, VR), since every entry of that parity before it lies left of b1; it is the entry
// before b1 (step -1) when a0 lies left of b1 (VL), as that entry may lie right of a0. Pass mode
// takes a0 to b2, no changing element, and the candidate two entries on (step 2). Four V0
// codes in a row (1111...) have a step of their own, so the loop looks for a run of them only
// there: shorter runs, common on pages of short runs, go code by code, where the loop's
// branches guess right more often than on a choice between the two ways. Every pattern of 7
// bits is a code or a prefix of the extension or of an EOL.
enum TwoDStep : uint8_t { kStepMove, kStepV0Run, kStepHorizontal, kStepOther };

struct TwoDEntry {
    TwoDStep step = kStepOther;
    uint8_t length = 0;
    uint8_t from = 0;    // a0 goes to b1 (0) or b2 (1), plus the offset
    uint8_t changes = 0; // 1 for a vertical code, 0 for pass mode
    int8_t offset = 0;
    int8_t advance = 0;  // the step of the b1 candidate
    uint8_t unused[2] = {};
};

constexpr TwoDEntry stepEntry(TwoDStep step, uint32_t length, int offset, int advance, bool changes = false)
{
    TwoDEntry e;
    e.step = step;
    e.length = uint8_t(length);
    e.from = uint8_t(!changes);
    e.changes = uint8_t(changes);
    e.offset = int8_t(offset);
    e.advance = int8_t(advance);
    return e;
}

struct StepTable {
    std::array<TwoDEntry, 128> entries{};
    bool overlap = false;
    bool gap = false;
    constexpr StepTable()
    {
        std::array<bool, 128> taken{};
        for (const Code& c : kTwoDCodes) {
            const uint32_t shift = 7u - c.length;
            for (uint32_t i = 0; i < (1u << shift); ++i) {
                const uint32_t slot = (uint32_t(c.bits) << shift) + i;
                if (taken[slot])
                    overlap = true;
                taken[slot] = true;
                TwoDEntry e = stepEntry(kStepOther, c.length, 0, 0);
                switch (c.run) {
                case kModeV0:
                    e = stepEntry(slot >= 0x78 ? kStepV0Run : kStepMove, c.length, 0, 1, true);
                    break;
                case kModeVR1: e = stepEntry(kStepMove, c.length, 1, 1, true); break;
                case kModeVR2: e = stepEntry(kStepMove, c.length, 2, 1, true); break;
                case kModeVR3: e = stepEntry(kStepMove, c.length, 3, 1, true); break;
                case kModeVL1: e = stepEntry(kStepMove, c.length, -1, -1, true); break;
                case kModeVL2: e = stepEntry(kStepMove, c.length, -2, -1, true); break;
                case kModeVL3: e = stepEntry(kStepMove, c.length, -3, -1, true); break;
                case kModePass: e = stepEntry(kStepMove, c.length, 0, 2); break;
                case kModeHorizontal: e = stepEntry(kStepHorizontal, c.length, 0, 0); break;
                default: break;
                }
                entries[slot] = e;
            }
        }
        // Seven zeros: an EOL, an EOFB or an error.
        taken[0] = true;
        entries[0] = stepEntry(kStepOther, 7, 0, 0);
        for (bool t : taken)
            gap = gap || !t;
    }
};
inline constexpr StepTable kSteps{};
static_assert(!kSteps.overlap && !kSteps.gap, "the two-dimensional codes must form a complete prefix code");

// ---- Encoding tables ------------------------------------------------------------------------

struct Emit {
    uint16_t bits;
    uint8_t length;
};

struct EncodeTables {
    std::array<Emit, 64> terminating[2]{};
    // Make-up codes by run / 64, 1..40 (64..2560).
    std::array<Emit, 41> makeUp[2]{};
    constexpr EncodeTables()
    {
        for (int colour = 0; colour < 2; ++colour) {
            const auto& term = colour == 0 ? kWhiteTerminating : kBlackTerminating;
            for (const Code& c : term)
                terminating[colour][c.run] = {c.bits, c.length};
            const auto& make = colour == 0 ? kWhiteMakeUp : kBlackMakeUp;
            for (const Code& c : make)
                makeUp[colour][c.run / 64] = {c.bits, c.length};
            for (const Code& c : kExtendedMakeUp)
                makeUp[colour][c.run / 64] = {c.bits, c.length};
        }
    }
};
inline constexpr EncodeTables kEncode{};

} // namespace kv::fax::tables
