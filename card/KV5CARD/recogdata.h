#pragma once
// The recognition data a field box (KvEdit) carries beside its text, and the recognition-result
// file (.rif) the boxes keep it in. No Qt here: the box widget, the file's fuzz target and its
// corpus test all use this one model.
//
// Character entries: one per character position of the field text, in text order (a prefix of
// the text may carry entries and the rest none). Each holds the character's rectangle in pixels
// of the deskewed card image at zoom 1:1, a reserved value passed through unchanged, the
// engine's status byte and the 22-byte candidate field (CP932, one character per candidate,
// NUL bytes kept: a NUL candidate hides its panel). Item areas: rectangles of the field on the
// card.
//
// Edits keep the entries aligned with the text: removed characters lose their entries; typed or
// pasted characters get placeholder entries (rectangle -1, no candidates) when they land inside
// or right after the entries; text put in by code gets none (the caller inserts real ones).
//
// The .rif file is UTF-8 text, one file per card shared by all boxes of the card's field panel,
// a section per box:
//
//     KVRIF 1
//     [<box index>]
//     A <left> <top> <width> <height>                      item area
//     C <left> <top> <width> <height> <reserved> <status> <candidates hex or ->
//     K <RRGGBB> <RRGGBB> ...                              text colour per character
//
// The save mode is a mask of what is kept: 1 rectangles and areas, 2 candidates, 4 status and
// colours (modes 1, 3 and 7 are used). A box rewrites only its own section (the whole file is
// replaced by a sibling temporary file and a rename); a box with no data removes its section and
// the last section gone removes the file. A file that does not parse in full loads nothing.

#include "platform/base/expected.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv5card {

inline constexpr int kCandidateBytes = 22;
inline constexpr int kRifKeepRects = 1;
inline constexpr int kRifKeepCandidates = 2;
inline constexpr int kRifKeepStatus = 4;

// Bounds of what a .rif section may hold (a field holds at most a few hundred characters).
inline constexpr std::size_t kRifMaxEntries = 4096;
inline constexpr std::size_t kRifMaxAreas = 64;
inline constexpr int kRifMaxBoxIndex = 255;
inline constexpr std::size_t kRifMaxFileBytes = 4u << 20;

struct CharEntry {
    int32_t left = -1, top = -1, width = -1, height = -1;
    int32_t reserved = 0;
    int32_t status = 0;
    std::string candidates; // raw CP932, at most kCandidateBytes
    bool operator==(const CharEntry&) const = default;
};

struct Area {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Area&) const = default;
};

// The entry of a character without recognition data.
CharEntry placeholderEntry();

// CharInsertText's form "left/top/width/height/reserved/status/candidates" (candidates as
// written by the engine, possibly empty). False on a malformed text.
bool parseEntryText(std::string_view text, CharEntry& out);

// The candidate characters of a candidate field, in UTF-8: one string per candidate up to the
// last non-NUL byte, "" for a NUL candidate. A byte pair CP932 does not define reads as "?".
std::vector<std::string> candidateChars(std::string_view candidates);

class RecogData {
public:
    const std::vector<CharEntry>& chars() const { return m_chars; }
    const std::vector<Area>& areas() const { return m_areas; }
    int charCount() const { return int(m_chars.size()); }

    // index -1 or past the end appends. False when the entry list is full.
    bool insert(int index, CharEntry e);
    // count -1 removes to the end.
    void erase(int start, int count);
    void clearChars() { m_chars.clear(); }
    bool addArea(Area a);
    void clearAreas() { m_areas.clear(); }

    // A change of the text at character pos: `removed` characters replaced by `added` ones.
    // typed: the user typed, deleted or pasted (placeholders for the added characters).
    void textEdited(int pos, int removed, int added, bool typed);

private:
    std::vector<CharEntry> m_chars;
    std::vector<Area> m_areas;
};

// One box's section of a .rif file.
struct RifSection {
    std::vector<CharEntry> chars;
    std::vector<Area> areas;
    std::vector<uint32_t> colors; // 0xRRGGBB per text character; empty when not kept
    bool empty() const { return chars.empty() && areas.empty() && colors.empty(); }
    bool operator==(const RifSection&) const = default;
};
using RifContent = std::map<int, RifSection>;

// Parse errors: kv::Error code kRifDamaged with the line number in the message.
inline constexpr int kRifDamaged = 1;
kv::Expected<RifContent> parseRif(std::string_view bytes);
std::string formatRif(const RifContent& content);
// What a section keeps under a mode mask.
RifSection maskSection(RifSection s, int mode);

// Reads box `box`'s section (empty when the file or the section is missing). Fails when the file
// cannot be read or is damaged.
kv::Expected<RifSection> loadRifSection(const std::filesystem::path& file, int box, int mode);
// Replaces box `box`'s section. A damaged file is replaced as a whole.
kv::Status saveRifSection(const std::filesystem::path& file, int box, const RifSection& s, int mode);

} // namespace kv5card
