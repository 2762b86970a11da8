#pragma once
// q7rmcrec, the card recognition engine, as far as the card program's frame calls it: opening
// and closing the engine on its context record. The recognition subsystem installs the engine;
// until then opening succeeds and closing does nothing.

#include <cstdint>
#include <functional>

extern "C" {
// 0, or the engine's (negative) code.
int32_t Card_Open(void* engine, const char* userDbPath);
int32_t Card_Close(void* engine);
}

namespace q7rmcrec {
struct Hooks {
    std::function<int32_t(void* engine, const char* userDbPath)> open;
    std::function<int32_t(void* engine)> close;
};
void setHooks(Hooks hooks);
} // namespace q7rmcrec
