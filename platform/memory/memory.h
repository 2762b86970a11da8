#pragma once
// Global memory blocks with the Windows semantics the suite's code is written against: DIBs,
// tag blocks, file lists and drag data travel between modules as HGLOBAL handles, and whoever
// receives a handle frees it.
//
// Handles are 32-bit ids from a process-wide, thread-safe handle table, so records that hold one
// keep their 32-bit layout. Unlike Windows, a GMEM_FIXED handle is not the block's address: every
// caller reaches the bytes through GlobalLock, and GlobalHandle maps an address back.
//
// - GlobalLock of a moveable block counts locks (GlobalFlags reports the count, at most 255) and
//   returns the block's address; a moveable block of size 0 has no memory and cannot be locked.
//   A fixed block is never counted.
// - GlobalUnlock returns TRUE while the block stays locked, FALSE when the count reaches zero or
//   the block was not locked.
// - GlobalFree returns 0 on success and the handle itself on failure (an unknown handle). It
//   frees a locked block too, as Windows does.
// - GlobalReAlloc never moves a block whose address a caller may hold: a locked moveable block,
//   or a fixed block unless GMEM_MOVEABLE is passed, is resized only when it fits where it is,
//   else the call fails and the block is untouched. The handle stays the same when it succeeds.
//   With GMEM_MODIFY only the flags change (fixed to moveable).
//
// Tests can make the next allocations or locks fail with kv::memory::failNext.

#include "platform/base/wintypes.h"

#include <cstddef>

using SIZE_T = std::size_t;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_NOCOMPACT = 0x0010;
inline constexpr UINT GMEM_NODISCARD = 0x0020;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_MODIFY = 0x0080;
inline constexpr UINT GMEM_DISCARDABLE = 0x0100;
inline constexpr UINT GMEM_DDESHARE = 0x2000;
inline constexpr UINT GMEM_SHARE = 0x2000;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// GlobalFlags results.
inline constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
inline constexpr UINT GMEM_DISCARDED = 0x4000;
inline constexpr UINT GMEM_INVALID_HANDLE = 0x8000;

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
void* GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
HGLOBAL GlobalHandle(const void* pMem);
// Lock count in the low byte, GMEM_DISCARDED for a moveable block of size 0,
// GMEM_INVALID_HANDLE for an unknown handle.
UINT GlobalFlags(HGLOBAL hMem);

namespace kv::memory {

enum class Operation {
    Allocate, // GlobalAlloc, and a GlobalReAlloc that needs new memory
    Lock,     // GlobalLock
};

// Makes the next `count` calls of the operation fail, in any thread; 0 cancels.
void failNext(Operation op, unsigned count = 1);

// Blocks allocated and not yet freed, so tests can check that every handle was freed.
std::size_t liveBlocks();

} // namespace kv::memory
