#pragma once
// The check of a folder name typed into the folder tree or the card list, before the sibling
// check and the database write that need the tree.

#include <cstdint>
#include <optional>
#include <string>

inline constexpr int16_t kMsgFoldNameBad = 1402;
inline constexpr int16_t kMsgFoldNameTaken = 1403;
inline constexpr int16_t kMsgDbReadOnly = 2910;
inline constexpr int16_t kMsgFoldTooMany = 8001;
inline constexpr int16_t kMsgFoldTooManyChildren = 8002;
inline constexpr int16_t kMsgFoldTooDeep = 8003;
inline constexpr int16_t kMsgFoldCreateFailed = 8050;
inline constexpr int16_t kMsgFoldRenameFailed = 8051;
// A name typed into the tree is kept to this many code-page-932 bytes.
inline constexpr std::size_t kFoldNameBytes = 30;

struct NinFoldName {
    // The edit ends with the old name and no message (Esc, or nothing left of the typed text).
    bool keepOld = false;
    // A refused name: the message and its error number; the edit starts again.
    int16_t message = 0;
    int16_t errorNumber = 0;
    // The name to store: trimmed of spaces, cut to 30 bytes without splitting a character.
    std::string name;
};

// typed is nullopt when the edit was abandoned with Esc.
NinFoldName NinFoldName_Check(const std::optional<std::string>& typed);
