#pragma once
// Small functions that several parts of the viewer call: path comparison and canonical paths, the
// free space of the file system under a path, numbered file names, the rectangle touch test that
// treats thin rectangles as lines, and text replacement. No state.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvview {

// CanonicalPath: the real path of the folder (symbolic links, "." and ".." resolved) followed by
// the file name as it stands, so that a file that does not exist yet has one too. Empty when the
// folder cannot be resolved (the caller keeps its path).
std::string CanonicalPath(const std::string& path);

// SamePath: two names of the same file. The canonical forms are compared byte for byte (the file
// system decides about letter case); paths whose folder cannot be resolved compare as given.
bool SamePath(const std::string& a, const std::string& b);

// GetDriveFreeSpace: total and free bytes of the file system holding the path (free = what the
// caller may use), each capped at the largest 32-bit value. Results: 0; 7 when free bytes were
// capped, 8 when the total was capped too (callers treat both as success); -2 for a path that is
// not absolute; -9 when the query fails. `message` is the numbered message to show for a failure
// (259), else 0.
struct FreeSpace {
    int result = 0;
    uint32_t total = 0, free = 0;
    int message = 0;
};
FreeSpace GetDriveFreeSpace(const std::string& path);

// MakeNumberedFileName: folder + "/" (left out when the folder ends with "/") + stem + n + "." +
// the first three characters of the extension ("kim" when none), for the first n of 1..9999 whose
// file does not exist. Empty when all 9999 exist.
std::string MakeNumberedFileName(const std::string& folder, const std::string& stem, const char* extension);

// RectTouchesRect: both normalised; a rectangle of zero height is a horizontal segment, of zero
// width a vertical one, both ends included.
bool RectTouchesRect(RECT a, RECT b);

// ReplaceText: every occurrence of pattern, left to right and not overlapping, replaced; the
// number of replacements through `count`.
std::string ReplaceText(std::string_view source, std::string_view pattern, std::string_view replacement,
                        int* count = nullptr);

// CKvViewDoc::ReadArea's mapping: a rectangle in displayed coordinates (top-down, rotation
// applied; normalised first) as the stored rectangle (bottom-up rows, no rotation) of a page shown
// W x H at the rotation.
RECT storedRect(RECT display, int rotation, LONG W, LONG H);

} // namespace kvview
