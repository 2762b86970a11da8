#pragma once
// Q7RMS4CM, the family's settings-path library. The card backup program binds ordinal 5 only:
// where a card product that moved its settings out of the shared settings folder keeps them.

#include <cstdint>

#define Q7RMS4CM_API __attribute__((visibility("default")))

extern "C" {
// Ordinal 5. request 1 asks for the settings file path of the moved card product; the buffer
// (260 bytes) receives it, NUL-terminated. Its folder part (up to the last '/') is the folder of
// the product's settings file. 0 on success, -1 for another request, a null buffer or a path
// that does not fit (the buffer is then left as it was).
Q7RMS4CM_API int32_t S4cmGetSettingsPath(int32_t request, char* buffer);
}
