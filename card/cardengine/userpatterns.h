#pragma once
// The user's character patterns: characters the user taught the recognition engine, each with
// the 1-bit cut-out it was taught from. The card program's image helper (vbfUserDic) adds to
// them; the engine, when the engine record asks for them (offset 41), matches every character
// it read with little confidence against them and takes the taught character when the shapes
// agree.
//
// One store per user: <per-user data folder>/kpcard/userchar.kvup. The file is written whole and
// atomically; a damaged or foreign file is refused when read, never read past its end.
//
// Layout, little-endian: "KVUP", uint32 version 1, uint32 count, then count records of
// uint8 n, n bytes of the character (UTF-8, one character), uint16 width, uint16 height
// (1..1024 each), ((width + 31) / 32) * 4 * height bytes of rows (top-down, MSB first, bit 1
// black).

#include "platform/base/expected.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace q7rmcrec {

inline constexpr int kErrBadPatterns = 1101; // not a pattern store, or a damaged one
inline constexpr int kMaxPatternSide = 1024;

struct UserPattern {
    std::string ch;            // one character, UTF-8
    int width = 0, height = 0; // pixels
    std::vector<uint8_t> rows; // top-down, padded to 4 bytes, bit 1 black
};

std::filesystem::path userPatternPath();

// The store's bytes for the patterns; patterns that do not fit the layout are an error.
kv::Expected<std::string> serializeUserPatterns(const std::vector<UserPattern>& patterns);
kv::Expected<std::vector<UserPattern>> parseUserPatterns(std::string_view bytes);

// A missing store reads as no patterns.
kv::Expected<std::vector<UserPattern>> readUserPatterns(const std::filesystem::path& file);
kv::Status writeUserPatterns(const std::filesystem::path& file, const std::vector<UserPattern>& patterns);

// How alike a cut-out is to a pattern, 0..1: both scaled to the pattern's size, the share of
// black pixels they have in common (intersection over union).
double patternLikeness(const UserPattern& pattern, const UserPattern& cutOut);

} // namespace q7rmcrec
