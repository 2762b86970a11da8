#pragma once
// q7rmcudb: rebuilds the user-name database beside a card database. The recognition subsystem
// installs the rebuild; until then the call does nothing and succeeds.

#include <cstdint>
#include <functional>

extern "C" {
// 0 on success.
int32_t CreateUserDb(const char* userDbPath, const char* cardDbPath);
}

namespace q7rmcudb {
using CreateHook = std::function<int32_t(const char* userDbPath, const char* cardDbPath)>;
void setCreateHook(CreateHook hook);
} // namespace q7rmcudb
