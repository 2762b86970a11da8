#pragma once
// The one status convention of the card database operations: a small signed status, and for an
// engine failure the engine's error number in DbLastError.

#include <cstdint>

inline constexpr int16_t kKpOk = 0;
inline constexpr int16_t kKpSoft = 1;           // duplicate key, not found, cancelled, empty set
inline constexpr int16_t kKpNotOpen = -1;       // tables not loaded, or the list/view is not open
inline constexpr int16_t kKpInconsistent = -2;  // not the record the caller expected
inline constexpr int16_t kKpNoFreeId = -3;      // also: KpDB_Create cannot replace an existing file
inline constexpr int16_t kKpEngineError = -10;  // number in DbLastError

// Numbers the program sets itself.
inline constexpr int16_t kDbErrWorkCopy = 9999;    // the read-only work copy could not be made
inline constexpr int16_t kDbErrNoItem = 3265;      // item not in the collection; empty top folder table

// Error number of the last failure. A caller that closes objects after a failure keeps the number
// it had before the closing.
extern int16_t DbLastError;

// Stores the number of the engine's last error (kv::dao::Err()) and returns -10.
int16_t KpDB_EngineFailed();
// Stores a number the program chose and returns -10.
int16_t KpDB_EngineFailed(int number);
