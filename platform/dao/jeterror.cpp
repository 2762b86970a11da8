/*
 * Gives Jet error numbers their texts and turns SQLite result codes into Jet numbers. Both are
 * plain lookups without state: a constant table serves the first, while the second tries the exact
 * extended code, then its low byte and, for the general SQLITE_ERROR, the words of the message.
 * The steps run from the most specific to the least, so an earlier match hides what a later one
 * would say. A number without an entry gets the reserved error's text, and a result code that no
 * case names becomes 3000, never success.
 */
#include "platform/dao/jeterror.h"

#include <sqlite3.h>

namespace kv::dao {

namespace {
// The text views a string literal, so a description handed out by jetDescription() stays valid for
// the whole process and needs no copy.
struct Entry {
    int number;
    std::string_view text;
};

// Position 1 is fixed: jetDescription() falls back to kDescriptions[1], so the reserved error must
// stay the second entry. The entries after it may stand in any order, because the search goes by
// number.
constexpr Entry kDescriptions[] = {
    {kJetOutOfMemory, "Out of memory."},
    {kJetReserved, "Reserved error; there is no message for this error."},
    {kJetTableExists, "Table already exists."},
    {kJetTooManyTables, "Can't open any more tables."},
    {kJetNotAnIndex, "Isn't an index in this table."},
    {kJetNoIndexSet, "Operation invalid without a current index."},
    {kJetUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit."},
    {kJetNoCurrentRecord, "No current record."},
    {kJetDuplicateKey, "The changes you requested to the table were not successful because they would create duplicate values in the index, primary key, or relationship."},
    {kJetNoTransaction, "You tried to commit or rollback without first beginning a transaction."},
    {kJetCannotExecuteSelect, "Cannot execute a select query."},
    {kJetNoFieldDefined, "No field defined; cannot append TableDef or Index."},
    {kJetFileNotFound, "Couldn't find file."},
    {kJetDiskFull, "Not enough space on disk."},
    {kJetReadOnly, "Cannot update. Database or object is read-only."},
    {kJetTooManyDatabases, "Can't open any more tables or queries."},
    {kJetDiskIo, "Disk or network error."},
    {kJetInvalidPath, "Isn't a valid path."},
    {kJetFileInUse, "Couldn't use the file; file already in use."},
    {kJetRecordTooLarge, "Record is too large."},
    {kJetCannotOpen, "Couldn't open the file. It is write-protected or you need permission to change its data."},
    {kJetNullInIndex, "Index or primary key can't contain a Null value."},
    {kJetUnknownField, "The database engine doesn't recognize the name as a valid field name or expression."},
    {kJetSyntaxInExpression, "Syntax error in query expression."},
    {kJetUnknownTable, "The database engine can't find the input table or query."},
    {kJetUndefinedFunction, "Undefined function in expression."},
    {kJetInvalidSql, "Invalid SQL statement."},
    {kJetFieldTooSmall, "The field is too small to accept the amount of data you attempted to add."},
    {kJetRecordDeleted, "Record is deleted."},
    {kJetFieldExists, "Can't define field more than once."},
    {kJetDatabaseExists, "Database already exists."},
    {kJetInvalidOperation, "Invalid operation."},
    {kJetOperationNotSupported, "Operation is not supported for this type of object."},
    {kJetRecordLocked, "Couldn't update; currently locked."},
    {kJetTableLocked, "Couldn't lock table; currently in use."},
    {kJetItemNotFound, "Item not found in this collection."},
    {kJetIndexExists, "Index already exists."},
    {kJetNullNotAllowed, "The field can't contain a Null value."},
    {kJetZeroLength, "The field can't be a zero-length string."},
    {kJetUnrecognizedFormat, "Unrecognized database format."},
    {kJetNumericOverflow, "Numeric field overflow."},
    {kJetOpenedExclusively, "The database is already opened exclusively by another user."},
    {kJetObjectInvalid, "Object invalid or no longer set."},
};

// The match is case-sensitive, so the phrases tested below have to be spelled as SQLite writes
// them.
bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }
} // namespace

std::string_view jetDescription(int number)
{
    for (const auto& e : kDescriptions)
        if (e.number == number) return e.text;
    // kJetOk has no entry either, so 0 yields the reserved error's text; callers have to test for
    // success first.
    return kDescriptions[1].text;
}

int jetErrorFromSqlite(int extendedCode, std::string_view msg)
{
    // Exact codes come first because masking would lose them: SQLITE_CONSTRAINT_NOTNULL is 1299,
    // whose low byte is 19, plain SQLITE_CONSTRAINT, and that would answer 3022 instead of 3314.
    switch (extendedCode) {
    case SQLITE_OK: case SQLITE_ROW: case SQLITE_DONE: return kJetOk;
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_ROWID: return kJetDuplicateKey;
    case SQLITE_CONSTRAINT_CHECK: return kJetZeroLength;  // the only CHECK the layer declares
    case SQLITE_CONSTRAINT_NOTNULL: return kJetNullNotAllowed;
    case SQLITE_READONLY_ROLLBACK:
    case SQLITE_READONLY_DBMOVED: return kJetCannotOpen;
    case SQLITE_IOERR_NOMEM: return kJetOutOfMemory;
    default: break;
    }
    // The low byte of an extended code is its primary code, so SQLITE_BUSY_SNAPSHOT (517 = 2 * 256
    // + 5) lands on SQLITE_BUSY and gives 3260. A plain primary code passes through the mask
    // unchanged.
    switch (extendedCode & 0xFF) {
    case SQLITE_NOMEM: return kJetOutOfMemory;
    case SQLITE_FULL: return kJetDiskFull;
    case SQLITE_BUSY: case SQLITE_LOCKED: return kJetRecordLocked;
    case SQLITE_READONLY: case SQLITE_PERM: return kJetCannotOpen;
    case SQLITE_NOTADB: case SQLITE_CORRUPT: case SQLITE_FORMAT: return kJetUnrecognizedFormat;
    case SQLITE_CANTOPEN: return kJetFileNotFound;
    case SQLITE_TOOBIG: return kJetRecordTooLarge;
    case SQLITE_IOERR: return kJetDiskIo;
    // Takes the constraint kinds not singled out above, and a bare SQLITE_CONSTRAINT from a caller
    // that has no extended code.
    case SQLITE_CONSTRAINT: return kJetDuplicateKey;
    case SQLITE_MISMATCH: case SQLITE_RANGE: return kJetInvalidOperation;
    // One code covers many causes here, so the message decides: "no such table: T" gives 3078, and
    // a text with none of these phrases ends as 3129.
    case SQLITE_ERROR:
        if (contains(msg, "no such table")) return kJetUnknownTable;
        if (contains(msg, "no such column")) return kJetUnknownField;
        if (contains(msg, "no such function") || contains(msg, "wrong number of arguments")) return kJetUndefinedFunction;
        if (contains(msg, "already exists")) return contains(msg, "index") ? kJetIndexExists : kJetTableExists;
        if (contains(msg, "duplicate column")) return kJetFieldExists;
        if (contains(msg, "syntax error")) return kJetSyntaxInExpression;
        return kJetInvalidSql;
    default: return kJetReserved;
    }
}

} // namespace kv::dao
