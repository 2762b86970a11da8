#pragma once
// Workspaces, databases, table definitions and recordsets with DAO's shape and Jet's behaviour,
// kept in SQLite files.
//
// Errors: every operation returns 0 or a Jet error number (jeterror.h) and leaves the number
// and its description in Err(), the thread's last error, as the callers test Err.Number.
// Operations that hand out an object return nullptr on failure. Databases belong to their
// workspace: Database::Close() destroys the object, and recordsets still open on it answer 3420.
//
// Behaviour callers rely on (each pinned by a test):
//  - A dynaset is a keyset fixed when it opens: editing sort or filter fields neither reorders
//    nor drops rows; AddNew appends the new row as the last record; after Delete the position
//    stays on the deleted row (reading it gives 3167) and MoveNext goes on from there;
//    RecordCount is exact and changes only through the set's own AddNew/Delete, or when
//    FindFirst on a miss picks up rows added to the table since the set opened.
//  - FindFirst/FindNext miss: NoMatch() is true and the set stands at EOF.
//  - A failed Update leaves the edit or add buffer pending.
//  - Booleans are never Null and read -1 (True) or 0.
//  - Text(n) sizes count characters; a longer text gives 3163.
//  - Dates are whole seconds since 1899-12-30 (value.h).
//  - Texts compare, match and sort in the JPN order (jpn.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dao/jeterror.h"
#include "platform/dao/value.h"

namespace kv::dao {

struct DaoError {
    int Number = 0;
    std::string Description;
};
const DaoError& Err();
void ErrClear();

enum FieldType : int {
    dbBoolean = 1, dbByte = 2, dbInteger = 3, dbLong = 4, dbDouble = 7, dbDate = 8,
    dbText = 10, dbLongBinary = 11, dbMemo = 12,
};
enum FieldAttributes : int { dbFixedField = 1, dbVariableField = 2, dbAutoIncrField = 16, dbUpdatableField = 32 };
enum IndexFieldAttributes : int { dbDescending = 1 };
enum RecordsetType : int { dbOpenTable = 1, dbOpenDynaset = 2, dbOpenSnapshot = 4, dbOpenForwardOnly = 8 };
enum RecordsetOption : int { dbDenyWrite = 1, dbReadOnly = 4, dbAppendOnly = 8, dbPessimistic = 2, dbOptimistic = 3 };
enum EditModeEnum : int { dbEditNone = 0, dbEditInProgress = 1, dbEditAdd = 2 };
enum DatabaseVersion : int { dbVersion30 = 32 };
inline constexpr std::string_view dbLangJapanese = ";LANGID=0x0411;CP=932;COUNTRY=0";
// A creation option, beside the version in CreateDatabase's options (and for Compact): rows
// store the integers 0 and 1 in one byte like any small integer instead of in none, so a row
// whose Long field turns from 0 to -1 keeps its size and the engine overwrites it in place
// instead of writing it anew with its binary fields. Files without it store 0 and 1 in no bytes.
inline constexpr int dbFixedSizeIntegers = 0x100;
// A creation option: the file is made of 16 KiB pages instead of 4 KiB ones, for files whose
// rows carry values of a hundred kilobytes or so (a value larger than a page is chained over as
// many overflow pages, each read and written on its own). Larger pages would save little more
// and make every file, even an empty one, bigger. Only the new file is shaped by it: an existing
// file, and its Compact, keep the page size it has. Every reader reads either size.
inline constexpr int dbLargePages = 0x200;

struct Field {
    std::string Name;
    int Type = dbText;
    int Size = 0;          // Text: characters; others: the type's byte size
    int Attributes = dbUpdatableField;
    bool AllowZeroLength = false;
    bool Required = false;
    int OrdinalPosition = 0;
};
Field CreateField(std::string_view name, int type, int size = 0);

struct IndexField {
    std::string Name;
    int Attributes = 0;  // dbDescending
};
struct Index {
    std::string Name;
    bool Primary = false;
    bool Unique = false;
    bool IgnoreNulls = false;
    std::vector<IndexField> Fields;
    void AppendField(std::string_view name, int attributes = 0) { Fields.push_back({std::string(name), attributes}); }
};

class Database;
class Recordset;
class Workspace;

class TableDef {
public:
    const std::string& Name() const { return m_name; }
    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    const Field* Fields(std::string_view name) const;   // nullptr and 3265 when missing
    const Field* Fields(int position) const;
    int IndexCount() const { return static_cast<int>(m_indexes.size()); }
    const Index* Indexes(std::string_view name) const;
    const Index* Indexes(int position) const;
    Index CreateIndex(std::string_view name) const { Index i; i.Name = std::string(name); return i; }
    // Before the table is appended these collect; afterwards they change the stored table.
    int AppendField(const Field& field);
    int AppendIndex(const Index& index);
    int64_t RecordCount() const;

private:
    friend class Database;
    friend class Recordset;
    std::string m_name;
    std::vector<Field> m_fields;
    std::vector<Index> m_indexes;
    Database* m_db = nullptr;  // set once the table exists
};

class Database {
public:
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& Name() const { return m_path; }
    bool Updatable() const { return !m_readOnly; }
    int CollatingOrder() const { return m_langId; }  // 0x0411 for Japanese

    std::unique_ptr<Recordset> OpenRecordset(std::string_view source, int type = 0, int options = 0);
    // The same with "?" parameters (jetsql.h): values reach the engine bound, never as text.
    std::unique_ptr<Recordset> OpenRecordset(std::string_view source, int type, int options, const std::vector<Value>& args);
    int Execute(std::string_view jetSql);
    // The same with "?" parameters, bound as for OpenRecordset.
    int Execute(std::string_view jetSql, const std::vector<Value>& args);
    int64_t RecordsAffected() const { return m_recordsAffected; }

    TableDef* TableDefs(std::string_view name);  // nullptr and 3265 when missing
    int TableDefCount();
    TableDef* TableDefs(int position);
    std::unique_ptr<TableDef> CreateTableDef(std::string_view name);
    int AppendTableDef(std::unique_ptr<TableDef> def);
    int DeleteTableDef(std::string_view name);

    // An index kept for the engine's speed only: lookups use it, but TableDefs and Indexes do not
    // list it, so the schema callers see stays the one they made. Made when missing (no error
    // when it exists); dropped with its table.
    int CreateInternalIndex(std::string_view table, const Index& index);

    // Copies rows of a table (all, or those passing a Jet filter) into the same-named table of
    // another database of this workspace; columns are matched by name.
    int ExportTable(std::string_view table, Database& target, std::string_view jetFilter = {});
    // A consistent copy of this live database into a new file (replaced atomically).
    int Backup(const std::string& path);
    // The creation options of the stored file that shape its rows (dbFixedSizeIntegers or 0).
    int StorageOptions() const;
    // Rewrites the whole file in the form `options` ask for (dbFixedSizeIntegers or 0): tables,
    // indexes, rows with their bookmarks, counters and values stay as they were. One step that a
    // crash undoes whole; the file keeps its identity, so the open stays valid. Only outside
    // transactions and with no recordset open; the work copy goes to the private temp folder.
    int Compact(int options);

    int Close();

    // The layer's own state; opaque to callers.
    struct Impl;
    std::unique_ptr<Impl> d;

private:
    friend class Workspace;
    friend class Recordset;
    friend class TableDef;
    explicit Database(Workspace* ws);
    // Re-reads the cached table definitions after a rollback; vanished ones are retired, not
    // freed, so pointers callers hold stay valid until Close.
    void reloadTableDefs();
    Workspace* m_ws;
    std::string m_path;
    bool m_readOnly = false;
    int m_langId = 0;
    int64_t m_recordsAffected = 0;
    std::vector<std::unique_ptr<TableDef>> m_tableDefs;
    std::vector<std::unique_ptr<TableDef>> m_retiredTableDefs;
    friend struct DatabaseAccess;
    friend class ReadScope;
};

// Reads that belong together (a list filled row by row from a dynaset) in one read transaction of
// the engine: the file lock is taken once for the span instead of once per row, and the rows are
// one consistent state, so a set walked forward inside it reads its next rows in one statement
// (with the fields the walk has read) instead of one row at a time. For spans that only read:
// the connection is query-only while the scope lives, so a write inside it fails at once instead
// of being held back to the scope's end. Does nothing for a null database or when a transaction
// is already open. The database must outlive the scope.
class ReadScope {
public:
    explicit ReadScope(Database* db);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    Database* m_db = nullptr;
};

class Workspace {
public:
    Workspace() = default;
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    Database* OpenDatabase(const std::string& path, bool exclusive = false, bool readOnly = false);
    Database* CreateDatabase(const std::string& path, std::string_view locale, int options = dbVersion30);
    int BeginTrans();
    int CommitTrans();
    int Rollback();
    int TransactionLevel() const { return m_depth; }
    int DatabaseCount() const { return static_cast<int>(m_databases.size()); }
    int Close();

private:
    friend class Database;
    std::vector<std::unique_ptr<Database>> m_databases;
    int m_depth = 0;
    void forget(Database* db);
};

// DBEngine.Workspaces(0): the default workspace of the process.
Workspace& DefaultWorkspace();

// Waiting between retries of a locked row (Jet callers sleep and try the edit again). Callers
// wait through WaitMilliseconds, so a test installs a hook that records the waits instead of
// sleeping; nullptr restores the real sleep. Process-wide.
using WaitHook = void (*)(int milliseconds);
void SetWaitHook(WaitHook hook);
void WaitMilliseconds(int milliseconds);

class Recordset {
public:
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    int Type() const { return m_type; }
    bool IsBOF() const;
    bool IsEOF() const;
    int64_t RecordCount() const;
    int MoveFirst();
    int MoveLast();
    int MoveNext();
    int MovePrevious();

    int FieldCount() const;
    const Field* FieldInfo(int position) const;
    const Field* FieldInfo(std::string_view name) const;
    int GetFieldValue(std::string_view name, Value& out);
    int GetFieldValue(int position, Value& out);
    int SetFieldValue(std::string_view name, const Value& v);
    int SetFieldValue(int position, const Value& v);
    // A text or binary value passed this way is moved into the row, not copied.
    int SetFieldValue(std::string_view name, Value&& v);
    int SetFieldValue(int position, Value&& v);
    // Convenience for rs.Fields("x").Value: Null when the read fails (Err() says why).
    Value Fields(std::string_view name);

    int Edit();
    int AddNew();
    int Update();
    int CancelUpdate();
    int Delete();
    int EditMode() const { return m_editMode; }

    int FindFirst(std::string_view criteria);
    int FindNext(std::string_view criteria);
    int FindLast(std::string_view criteria);
    int FindPrevious(std::string_view criteria);
    bool NoMatch() const { return m_noMatch; }

    // Bookmarks are the row identity; LastModified is the row of the last Update.
    int64_t Bookmark() const;
    int SetBookmark(int64_t bookmark);
    int64_t LastModified() const { return m_lastModified; }

    std::string Sort;
    std::string Filter;
    // A new set of this set's rows that pass Filter, in Sort order (or this set's order).
    std::unique_ptr<Recordset> OpenRecordset(int type = dbOpenDynaset, int options = 0);

    // Table-type sets.
    int SetCurrentIndex(std::string_view indexName);
    int Seek(std::string_view comparison, const std::vector<Value>& keys);

    int Requery();
    int Close();

    // The layer's own state; opaque to callers.
    struct Impl;
    std::unique_ptr<Impl> d;

private:
    friend class Database;
    explicit Recordset(Database* db);
    int m_type = dbOpenDynaset;
    int m_editMode = dbEditNone;
    bool m_noMatch = false;
    int64_t m_lastModified = 0;
};

} // namespace kv::dao
