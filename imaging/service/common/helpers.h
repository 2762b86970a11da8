#pragma once
// Small routines the image-file service, its format plug-ins and the output plug-ins share.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv::imgcommon {

// The integer part, plus 1 when the first decimal digit is 5 or more (5905.5117 -> 5906).
int RoundHalfUp(float value);

// Pixels per metre -> dots per inch, rounded half up at the first decimal (5906 -> 150).
int PpmToDpi(int pixelsPerMetre);

// Reverses the bit order of one byte in place (FillOrder 2 data).
void ReverseBits(BYTE& byte);

inline constexpr int kFromStart = 1;
inline constexpr int kFromEnd = 2;

// Index of the n-th `ch` in a CP932 string, walking it character by character so that the second
// byte of a double-byte character never matches (a 0x5C trail byte is not a backslash).
// direction kFromEnd counts matches backwards, and a match at index 0 counts as none.
// -1 when there is no such match (or n < 1), -2 for another direction.
int FindCharDbcs(std::string_view cp932, char ch, int n, int direction);

// The folder of the module that holds addressInModule (a function or object of the caller).
// 1 and the folder, or 0 when the module cannot be found.
int GetModuleFolder(const void* addressInModule, std::string& folder);

// The version text ("5, 5, 34, 1") of the module file at path, with its terminating NUL, into
// buffer. 1 on success; 0 when the file has no version or the buffer cannot hold text and NUL.
int GetFileVersionString(const std::filesystem::path& path, char* buffer, std::size_t bufferSize);

// The four numbers of the version text of the module that holds addressInModule, as a plug-in's
// command 4 hands them out. 0 on success; 1 when the module's file is unknown (the plug-in
// reports its path error), 2 when the file has no version text (its version error).
int GetModuleVersionNumbers(const void* addressInModule, int32_t out[4]);

} // namespace kv::imgcommon
