#pragma once
// Q7rmcdmy: the named lock of the card program. CreateMutexName answers 0 when another process
// holds the lock, -1 when the call failed, and otherwise a handle that holds it until
// CloseMutexName (or the end of the process).

#include <cstdint>

extern "C" {
int32_t CreateMutexName(const char* name);
void CloseMutexName(int32_t handle);
}
