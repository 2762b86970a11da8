#pragma once
// q7rmcudb: rebuilds the user name dictionary "cnameusr.mdb" beside a card database from the
// names and readings of its cards, so that the name and reading dictionaries (q7rmidnm,
// q7rmiyom) and the recognition engine offer the user's own spellings first.

#include <cstdint>
#include <functional>

extern "C" {
// Rebuilds userDbPath from the cards of cardDbPath; the old dictionary is replaced in one step,
// and stays as it was when the rebuild fails. Empty or null paths (the call at program start)
// do nothing. 0 on success, else a database error number.
int32_t CreateUserDb(const char* userDbPath, const char* cardDbPath);
}

namespace q7rmcudb {
// Tests of callers replace the rebuild to watch the calls; an empty hook restores it.
using CreateHook = std::function<int32_t(const char* userDbPath, const char* cardDbPath)>;
void setCreateHook(CreateHook hook);

// The rebuild itself.
int32_t rebuildUserDb(const char* userDbPath, const char* cardDbPath);
} // namespace q7rmcudb
