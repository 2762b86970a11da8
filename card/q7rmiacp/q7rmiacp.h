#pragma once
// q7rmiacp: the card program's postal dictionary. Postal codes to addresses and addresses to
// postal codes over the postal index (postalindex.h), as the postal-code dialog calls it.
// Texts cross the calls as code page 932 bytes; buffers are the caller's 1024-byte buffers.

#include <cstdint>
#include <filesystem>

// The size of the caller's buffers: no call writes more (the final NUL included).
inline constexpr int32_t kPrBufferSize = 1024;

extern "C" {
// Opens the dictionary: a handle above 0, or -1 when the index cannot be read.
int32_t propen(void);
// The codes for the address (NUL-terminated): seven-digit codes written one after the other, each
// ending with NUL, as many as fit; returns their number, 0 when there is none, -1 for a bad
// handle or address.
int32_t prkj_pn(int32_t handle, const char* address, char* buffer);
// One address for the code (3, 5 or 7 digits, with or without "-", half- or full-width digits)
// per call: 1 with the next address in buffer (NUL-terminated), 0 when there are no more (the
// next call starts over), -1 for a bad handle. The code is rewritten in place to its digits.
int32_t prpn_kj(int32_t handle, char* code, char* buffer);
// Closes a handle; 0, or -1 when it was not open.
int32_t prclose(int32_t handle);
}

namespace q7rmiacp {
// The index file propen reads; defaultPostalIndexPath() until set. An empty path restores it.
void setPostalIndexPath(const std::filesystem::path& file);
// The index file propen reads now.
std::filesystem::path postalIndexPath();
} // namespace q7rmiacp
