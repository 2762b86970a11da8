#pragma once
// Private parts of the database layer, shared by its sources and its tests.

#include <sqlite3.h>

#include "platform/dao/dao.h"

namespace kv::dao {

// The file kind mark: "KVDB" in PRAGMA application_id.
inline constexpr int kApplicationId = 0x4B564442;
// The page size of a file made with dbLargePages.
inline constexpr int kLargePageSize = 16384;

struct DatabaseAccess {
    static sqlite3* handle(Database& db);
};

} // namespace kv::dao
