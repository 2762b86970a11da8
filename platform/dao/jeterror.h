#pragma once
// Jet error numbers. Callers route on these numbers, so every number the layer produces is
// listed here, once, with its description; SQLite results are turned into them only by
// jetErrorFromSqlite().

#include <string>
#include <string_view>

namespace kv::dao {

enum JetError : int {
    kJetOk = 0,
    kJetOutOfMemory = 7,
    kJetReserved = 3000,
    kJetTableExists = 3010,
    kJetTooManyTables = 3014,        // unreachable on SQLite; kept for callers that route on it
    kJetNotAnIndex = 3015,
    kJetUpdateWithoutEdit = 3020,
    kJetNoCurrentRecord = 3021,
    kJetNoTransaction = 3034,
    kJetCannotExecuteSelect = 3065,
    kJetNoFieldDefined = 3264,
    kJetDuplicateKey = 3022,
    kJetFileNotFound = 3024,
    kJetDiskFull = 3026,
    kJetReadOnly = 3027,
    kJetTooManyDatabases = 3037,     // unreachable on SQLite
    kJetDiskIo = 3043,
    kJetInvalidPath = 3044,
    kJetFileInUse = 3045,
    kJetRecordTooLarge = 3047,
    kJetCannotOpen = 3051,
    kJetNullInIndex = 3058,
    kJetUnknownField = 3070,
    kJetSyntaxInExpression = 3075,
    kJetUnknownTable = 3078,
    kJetUndefinedFunction = 3085,
    kJetInvalidSql = 3129,
    kJetFieldTooSmall = 3163,
    kJetRecordDeleted = 3167,
    kJetFieldExists = 3191,
    kJetDatabaseExists = 3204,
    kJetInvalidOperation = 3219,
    kJetOperationNotSupported = 3251,
    kJetNoIndexSet = 3019,
    kJetRecordLocked = 3260,
    kJetTableLocked = 3262,
    kJetItemNotFound = 3265,
    kJetIndexExists = 3284,
    kJetNullNotAllowed = 3314,
    kJetZeroLength = 3315,
    kJetUnrecognizedFormat = 3343,
    kJetNumericOverflow = 3349,
    kJetOpenedExclusively = 3356,
    kJetObjectInvalid = 3420,
};

std::string_view jetDescription(int number);

// The Jet number for an SQLite result (extended code preferred) and its message.
int jetErrorFromSqlite(int extendedCode, std::string_view sqliteMessage);

} // namespace kv::dao
