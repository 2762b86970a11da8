#pragma once
// Passwords in the desktop's secret store.
//
// A secret is found by three texts: the service that keeps it (one per kind of settings), the
// host it belongs to and the user it logs in as. Items carry a schema of the suite's own, so they
// are told apart from other programs' items and the desktop's password manager shows them under
// a label the caller gives.
//
// When no secret service answers (no session bus, no service on it, a locked store the user
// cannot be asked to open) every call says so, and the caller keeps the password in its own
// private file as it did before there was a store. Nothing here ever writes a secret to a log,
// an error text or a file.

#include <optional>
#include <string>
#include <string_view>

namespace kv::secrets {

struct Key {
    std::string service; // e.g. "ftp-hosts"
    std::string host;    // the entry's own name; empty in clear(): every host of the service
    std::string user;    // empty in clear(): every user of the host
};

enum class Status {
    Done,        // stored, found, or cleared (also when there was nothing to clear)
    NotFound,    // lookup: the store answered, and holds no such item
    Unavailable, // no secret service answers
    Failed,      // the service answered with an error (a locked store, a refused item)
};

// Whether a session bus can be reached at all. False means every call below answers Unavailable
// at once (no bus is started for it).
bool busReachable();

// Stores `secret` (UTF-8 text without NUL) under the key, replacing an item of the same key.
Status store(const Key& key, std::string_view secret, std::string_view label);

// The secret of the key; a value only with Done.
Status lookup(const Key& key, std::string& secret);

// Removes the items of the key; an empty host or user matches every value.
Status clear(const Key& key);

} // namespace kv::secrets
