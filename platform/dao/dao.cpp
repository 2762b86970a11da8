#include "platform/dao/dao.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <thread>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "platform/dao/dao_p.h"
#include "platform/dao/jetsql.h"
#include "platform/dao/jpn.h"
#include "platform/paths/paths.h"

namespace kv::dao {

// ---------------------------------------------------------------------------------------------
// Last error

namespace {
// The threads whose last error is set. Every successful call clears its thread's last error; as
// long as no thread holds one, a call learns that from this count alone and touches nothing of
// its own thread's (a thread-local look-up from a shared library is a call of its own, and a run
// of inserts makes six such calls a row). A thread counts itself in when its error is set and
// out when it is cleared or the thread ends.
std::atomic<int> g_errThreads{0};

struct LastError {
    DaoError err;
    bool set = false;
    ~LastError()
    {
        // Calls made after it (the default workspace closes its databases at exit, after the
        // main thread's records are gone) find nothing to clear.
        if (set) g_errThreads.fetch_sub(1, std::memory_order_relaxed);
        set = false;
    }
    DaoError& mark()
    {
        if (!set) {
            set = true;
            g_errThreads.fetch_add(1, std::memory_order_relaxed);
        }
        return err;
    }
    void clear()
    {
        err = {};
        if (set) {
            set = false;
            g_errThreads.fetch_sub(1, std::memory_order_relaxed);
        }
    }
};
thread_local LastError t_last;

int setErr(int number, std::string_view detail = {})
{
    DaoError& e = t_last.mark();
    e.Number = number;
    e.Description = std::string(jetDescription(number));
    if (!detail.empty()) {
        e.Description += " (";
        e.Description += detail;
        e.Description += ")";
    }
    return number;
}
int setErr(const kv::Error& error)
{
    DaoError& e = t_last.mark();
    e.Number = error.code;
    e.Description = error.message;
    return error.code;
}
[[gnu::noinline, gnu::cold]] int clearOwnErr()
{
    if (t_last.set) t_last.clear();
    return 0;
}
// Inline at every call: a row of a long run of AddNew passes through six of them.
[[gnu::always_inline]] inline int ok()
{
    // A thread's own count in the total is seen by that thread, so a set error is never missed.
    if (g_errThreads.load(std::memory_order_relaxed) != 0) [[unlikely]]
        return clearOwnErr();
    return 0;
}
int sqliteErr(sqlite3* db, int rc)
{
    const int ext = db ? sqlite3_extended_errcode(db) : rc;
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return setErr(jetErrorFromSqlite(ext ? ext : rc, msg ? msg : ""), msg ? msg : "");
}
} // namespace

const DaoError& Err() { return t_last.err; }
void ErrClear() { t_last.clear(); }

Field CreateField(std::string_view name, int type, int size)
{
    Field f;
    f.Name = std::string(name);
    f.Type = type;
    switch (type) {
    case dbBoolean: case dbByte: f.Size = 1; break;
    case dbInteger: f.Size = 2; break;
    case dbLong: f.Size = 4; break;
    case dbDouble: case dbDate: f.Size = 8; break;
    case dbText: f.Size = size > 0 ? size : 50; break;
    default: f.Size = 0; break;
    }
    f.Attributes = dbUpdatableField | (type == dbText || type == dbMemo || type == dbLongBinary ? dbVariableField : dbFixedField);
    return f;
}

// ---------------------------------------------------------------------------------------------
// Advisory locks. flock locks belong to an open file description, so a second open of the same
// file in this process conflicts like one from another process. Closing any descriptor of a file
// drops the POSIX locks SQLite holds on it, so a descriptor is closed only when no connection
// of this process still has the file open.

namespace {
struct LockTable {
    struct Entry {
        int users = 0;
        std::vector<int> parked;
    };
    std::map<std::pair<dev_t, ino_t>, Entry> files;

    void add(dev_t dev, ino_t ino) { ++files[{dev, ino}].users; }
    void release(dev_t dev, ino_t ino, int fd)
    {
        auto it = files.find({dev, ino});
        if (it == files.end()) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd >= 0) {
            ::flock(fd, LOCK_UN);
            it->second.parked.push_back(fd);
        }
        if (--it->second.users <= 0) {
            for (int p : it->second.parked) ::close(p);
            files.erase(it);
        }
    }
};
LockTable& lockTable()
{
    // Never destroyed: the default workspace closes its databases during static destruction.
    static LockTable* t = new LockTable;
    return *t;
}


constexpr std::string_view kIndexSep = "~";
constexpr std::string_view kInternalIndexPrefix = "kv_internal~";

std::string mangleIndex(std::string_view table, const Index& idx)
{
    std::string flags = idx.Primary ? "P" : (idx.Unique ? "U" : "N");
    if (idx.IgnoreNulls) flags += "I";
    return std::string(table) + std::string(kIndexSep) + flags + std::string(kIndexSep) + idx.Name;
}

bool unmangleIndex(std::string_view table, std::string_view stored, Index& idx)
{
    const std::string prefix = std::string(table) + std::string(kIndexSep);
    if (stored.substr(0, prefix.size()) != prefix) return false;
    stored.remove_prefix(prefix.size());
    const size_t sep = stored.find(kIndexSep);
    if (sep == std::string_view::npos) return false;
    const std::string_view flags = stored.substr(0, sep);
    idx.Name = std::string(stored.substr(sep + kIndexSep.size()));
    idx.Primary = flags.find('P') != std::string_view::npos;
    idx.Unique = idx.Primary || flags.find('U') != std::string_view::npos;
    idx.IgnoreNulls = flags.find('I') != std::string_view::npos;
    return true;
}

std::string declaredType(const Field& f)
{
    switch (f.Type) {
    case dbBoolean: return "BOOLEAN";
    case dbByte: return "TINYINT";
    case dbInteger: return "SMALLINT";
    case dbLong: return "INTEGER";
    case dbDouble: return "DOUBLE";
    case dbDate: return "DATETIME";
    case dbText: return "VARCHAR(" + std::to_string(f.Size > 0 ? f.Size : 50) + ")";
    case dbMemo: return "TEXT";
    case dbLongBinary: return "BLOB";
    default: return {};
    }
}

std::string zeroLengthCheck(const Field& f) { return "CHECK (" + quoteName(f.Name) + " <> '')"; }

std::string columnDefinition(const Field& f)
{
    std::string def = quoteName(f.Name) + " " + declaredType(f);
    if (f.Attributes & dbAutoIncrField) def += " PRIMARY KEY AUTOINCREMENT";
    if (f.Type == dbBoolean) def += " NOT NULL DEFAULT 0";
    else if (f.Required) def += " NOT NULL";
    if ((f.Type == dbText || f.Type == dbMemo) && !f.AllowZeroLength) def += " " + zeroLengthCheck(f);
    return def;
}

Field fieldFromDeclared(std::string name, std::string decl, bool pk, std::string_view tableSql)
{
    for (char& c : decl) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Field f;
    f.Name = std::move(name);
    int size = 0;
    if (decl == "BOOLEAN") f.Type = dbBoolean;
    else if (decl == "TINYINT") f.Type = dbByte;
    else if (decl == "SMALLINT") f.Type = dbInteger;
    else if (decl == "INTEGER") f.Type = dbLong;
    else if (decl == "DOUBLE") f.Type = dbDouble;
    else if (decl == "DATETIME") f.Type = dbDate;
    else if (decl.rfind("VARCHAR(", 0) == 0) { f.Type = dbText; size = std::atoi(decl.c_str() + 8); }
    else if (decl == "TEXT") f.Type = dbMemo;
    else if (decl == "BLOB") f.Type = dbLongBinary;
    // Files written by others: SQLite's affinity rules.
    else if (decl.find("INT") != std::string::npos) f.Type = dbLong;
    else if (decl.find("CHAR") != std::string::npos || decl.find("CLOB") != std::string::npos || decl.find("TEXT") != std::string::npos) f.Type = dbMemo;
    else if (decl.find("REAL") != std::string::npos || decl.find("FLOA") != std::string::npos || decl.find("DOUB") != std::string::npos) f.Type = dbDouble;
    else f.Type = dbLongBinary;
    Field made = CreateField(f.Name, f.Type, size);
    if (pk && f.Type == dbLong && tableSql.find("AUTOINCREMENT") != std::string_view::npos) made.Attributes |= dbAutoIncrField;
    if (made.Type == dbText || made.Type == dbMemo)
        made.AllowZeroLength = tableSql.find(zeroLengthCheck(made)) == std::string_view::npos;
    return made;
}

size_t charCount(std::string_view s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Gives the size of a binary value bound (0 for other kinds): Update counts the large values it
// writes (Database::Impl::wroteLarge). Inline where a row of a long run of AddNew binds its fields.
[[gnu::always_inline]] inline size_t bindInline(sqlite3_stmt* st, int i, const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::Null: sqlite3_bind_null(st, i); break;
    case Value::Kind::Long: sqlite3_bind_int64(st, i, *v.longPtr()); break;
    case Value::Kind::Double: sqlite3_bind_double(st, i, *v.doublePtr()); break;
    case Value::Kind::Date: sqlite3_bind_int64(st, i, v.toDate().seconds); break;
    // Every caller keeps the bound values alive until the statement is reset.
    case Value::Kind::Text: {
        const std::string& t = *v.textPtr();
        sqlite3_bind_text(st, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
        break;
    }
    case Value::Kind::Binary: {
        const Bytes& b = *v.bytesPtr();
        sqlite3_bind_blob(st, i, b.empty() ? "" : static_cast<const void*>(b.data()), static_cast<int>(b.size()), SQLITE_STATIC);
        return b.size();
    }
    }
    return 0;
}
[[gnu::hot]] size_t bindValue(sqlite3_stmt* st, int i, const Value& v) { return bindInline(st, i, v); }

// The column's value taken once and read through it: one checked column call per cell instead of
// one per type, length and content.
Value readColumn(sqlite3_stmt* st, int col, int type)
{
    sqlite3_value* v = sqlite3_column_value(st, col);
    const int ct = sqlite3_value_type(v);
    if (ct == SQLITE_NULL) return type == dbBoolean ? Value::boolean(false) : Value();
    switch (type) {
    case dbBoolean: return Value::boolean(sqlite3_value_int64(v) != 0);
    case dbByte: case dbInteger: case dbLong:
        if (ct == SQLITE_INTEGER) return Value(static_cast<int64_t>(sqlite3_value_int64(v)));
        break;
    case dbDouble: return Value(sqlite3_value_double(v));
    case dbDate:
        if (ct == SQLITE_INTEGER || ct == SQLITE_FLOAT) return Value(Date{sqlite3_value_int64(v)});
        break;
    case dbLongBinary: {
        const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
        return Value(Bytes(p, p + sqlite3_value_bytes(v)));
    }
    default: break;
    }
    switch (ct) {
    case SQLITE_INTEGER: return Value(static_cast<int64_t>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT: return Value(sqlite3_value_double(v));
    case SQLITE_BLOB: {
        const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
        return Value(Bytes(p, p + sqlite3_value_bytes(v)));
    }
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return Value::text(std::string_view(p ? p : "", p ? static_cast<size_t>(sqlite3_value_bytes(v)) : 0));
    }
    }
}

// Resets a cached statement however the scope is left. A statement whose every parameter is
// bound anew on each use (the row writes of Update, the lookups of Seek) keeps its bindings: they
// are never read before they are replaced, and clearing them cost a tenth of a row's insert.
struct StmtUse {
    sqlite3_stmt* st;
    bool clearBindings = true;
    ~StmtUse()
    {
        if (st) {
            sqlite3_reset(st);
            if (clearBindings) sqlite3_clear_bindings(st);
        }
    }
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Database

class RowStore;
class RowSorter;

// Where the engine's function kKeepRow (below) puts the rows it is called with while a set is
// copied: the rows, the fields they are read as, and the set's order terms where they are fields.
struct RowSink {
    RowStore* rows = nullptr;
    const std::vector<Field>* fields = nullptr;
    RowSorter* sorter = nullptr;            // null when the terms come from the statement
    const std::vector<size_t>* terms = nullptr;
};

struct Database::Impl {
    sqlite3* db = nullptr;
    int lockFd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    bool registered = false;
    std::string privateCopy;  // read-only work copy of a locked file, removed on close
    std::unordered_map<std::string, sqlite3_stmt*> cache;
    std::set<Recordset::Impl*> sets;
    // The parsed form of the SELECT texts opened lately (the same few texts are opened once per
    // file of a folder); texts that carry their values are many, so the memory is bounded.
    std::unordered_map<std::string, SimpleSelect> selects;
    // The open ReadScope's number (0 when none is open): rows a set read ahead in it stay the
    // rows of the file only while it lasts, as nothing can change them meanwhile.
    uint64_t readScope = 0;
    uint64_t scopesOpened = 0;
    // The copy kKeepRow serves; null otherwise (the function then fails).
    RowSink* rowSink = nullptr;
    // Bytes of binary values written since the file's pages were last handed to the disk.
    size_t unflushed = 0;

    // A transaction of rows with large values (thumbnails of a hundred kilobytes or more, a
    // thousand of them for a copy of a folder) has the engine write its pages to the file long
    // before the commit, as its cache fills; the kernel would keep them all until the commit's
    // sync and write them only then, while the sync waits. Every few megabytes of such values the
    // pages already in the file are handed to the disk, without waiting, so that the writing goes
    // on beside the rest of the transaction and the commit's sync finds little left. Nothing is
    // made durable here any sooner than it was: the commit still syncs as before.
    void wroteLarge(size_t bytes)
    {
        unflushed += bytes;
        if (unflushed < kWriteAheadBytes) return;
        unflushed = 0;
        // Not for a private work copy: the descriptor is the original file's.
        if (lockFd >= 0 && privateCopy.empty()) (void)::sync_file_range(lockFd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    static constexpr size_t kWriteAheadBytes = size_t{8} << 20;
    // Texts this layer ran that may change the schema or undo changes (DDL, rollbacks,
    // statements of Execute): rows changed by this connection are counted by the engine itself.
    uint64_t edits = 0;

    // The state of the file as far as rows read from it are concerned, taken without a lock: the
    // file change counter of the header, which every commit of another connection increments, and
    // what this connection changed itself (its rows, whether committed or not, and its other
    // texts). A commit that has ended is seen; one under way reads as the state before it, which
    // rows read before it still show. Unknown (`known` false) when the header cannot be read or
    // the file is in WAL mode, whose commits leave the counter alone.
    struct Stamp {
        bool known = false;
        uint32_t counter = 0;
        int64_t changes = 0;
        uint64_t edits = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const
    {
        Stamp s;
        unsigned char header[28];
        if (lockFd < 0 || !db || ::pread(lockFd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return s;
        // Bytes 18 and 19: the file format's read and write versions, 1 for a rollback journal.
        if (header[18] != 1 || header[19] != 1) return s;
        s.counter = uint32_t(header[24]) << 24 | uint32_t(header[25]) << 16 | uint32_t(header[26]) << 8 | header[27];
        s.changes = sqlite3_total_changes64(db);
        s.edits = edits;
        s.known = true;
        return s;
    }

    const SimpleSelect& simpleSelect(std::string_view jet)
    {
        constexpr size_t kKeptSelects = 64;
        auto it = selects.find(std::string(jet));
        if (it != selects.end()) return it->second;
        if (selects.size() >= kKeptSelects) selects.clear();
        return selects.emplace(std::string(jet), parseSimpleSelect(jet)).first->second;
    }

    sqlite3_stmt* prepare(const std::string& sql, int& err)
    {
        err = 0;
        auto it = cache.find(sql);
        if (it != cache.end()) return it->second;
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK) {
            err = sqliteErr(db, rc);
            return nullptr;
        }
        cache.emplace(sql, st);
        return st;
    }

    // One statement kept prepared and run to its end: the savepoints that begin and end every
    // transaction are a few texts run once per row or file of a long run.
    int runKept(const std::string& sql)
    {
        int err = 0;
        sqlite3_stmt* st = prepare(sql, err);
        if (!st) return err;
        const int rc = sqlite3_step(st);
        const int e = rc == SQLITE_DONE ? 0 : sqliteErr(db, rc);
        sqlite3_reset(st);
        return e;
    }

    int exec(const std::string& sql)
    {
        ++edits;
        char* msg = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        sqlite3_free(msg);
        return rc == SQLITE_OK ? 0 : sqliteErr(db, rc);
    }

    void finalizeAll()
    {
        for (auto& [k, st] : cache) sqlite3_finalize(st);
        cache.clear();
    }
};

// The rows of a copied set, packed into byte blocks of about 128 KB: a set of thousands of rows is
// a few dozen allocations, not one per row or per long text (which left the heap fragmented while
// other sets lived), and no block is big enough to be mapped and unmapped on its own (see
// tuneAllocator). A row is a table of cell offsets followed by its cells; a cell is its kind byte
// and its payload (8 bytes for numbers and dates, the bytes of a text or binary value). Reading a
// cell builds the Value; a row written anew (Update) is packed again at the end and the old copy
// is left unused. Blocks are not cleared when taken: every byte of a row is written before it is read
// (a refresh copies one small set per file, and clearing its block cost more than the rest).
class RowStore {
public:
    size_t size() const { return m_rows.size(); }

    Value get(size_t row, size_t col) const
    {
        if (col >= m_width) return Value();
        const char* p = m_rows[row];
        // A set read in its order goes to the next row next; after a sort the rows lie apart.
        if (row + 1 < m_rows.size()) __builtin_prefetch(m_rows[row + 1]);
        uint32_t at, end;
        std::memcpy(&at, p + col * 4, 4);
        std::memcpy(&end, p + (col + 1) * 4, 4);
        return decode(p + at, end - at);
    }
    void getRow(size_t row, std::vector<Value>& out) const
    {
        out.resize(m_width);
        for (size_t i = 0; i < m_width; ++i) out[i] = get(row, i);
    }
    // Every row of a set has the set's fields; the first row fixes the width.
    void push_back(const std::vector<Value>& row)
    {
        fixWidth(row.size());
        m_rows.push_back(pack(row));
    }
    void set(size_t row, const std::vector<Value>& values) { m_rows[row] = pack(values); }
    // Appends the statement's current row, columns first .. first + width - 1, read as
    // readColumn reads them.
    void appendFrom(sqlite3_stmt* st, int first, const std::vector<Field>& fields)
    {
        appendValues([&](size_t i) { return sqlite3_column_value(st, first + static_cast<int>(i)); }, fields);
    }
    // The same from the values a function of the engine was called with, one per field.
    void appendFrom(sqlite3_value** values, const std::vector<Field>& fields)
    {
        appendValues([&](size_t i) { return values[i]; }, fields);
    }
    // Puts the rows in the order given (a permutation of 0 .. size() - 1, or of some of them:
    // the others are dropped).
    void permute(const std::vector<uint32_t>& order)
    {
        std::vector<const char*> rows(order.size());
        for (size_t i = 0; i < order.size(); ++i) rows[i] = m_rows[order[i]];
        m_rows.swap(rows);
    }
    // Drops every row; the next row added fixes the width anew. The last block is kept for them.
    void clear()
    {
        m_rows.clear();
        if (m_blocks.size() > 1) m_blocks.erase(m_blocks.begin(), m_blocks.end() - 1);
        m_used = 0;
        m_width = 0;
    }

private:
    struct Cell {
        Value::Kind kind = Value::Kind::Null;
        int64_t number = 0;  // Long, Date; a Double's bits
        const void* data = nullptr;
        size_t size = 0;     // payload bytes
    };
    static Cell cellOf(const Value& v)
    {
        Cell c;
        c.kind = v.kind();
        switch (c.kind) {
        case Value::Kind::Null: break;
        case Value::Kind::Long: c.number = v.toLong(); c.size = 8; break;
        case Value::Kind::Date: c.number = v.toDate().seconds; c.size = 8; break;
        case Value::Kind::Double: {
            const double d = v.toDouble();
            std::memcpy(&c.number, &d, 8);
            c.size = 8;
            break;
        }
        case Value::Kind::Text: c.data = v.textPtr()->data(); c.size = v.textPtr()->size(); break;
        case Value::Kind::Binary: c.data = v.bytesPtr()->data(); c.size = v.bytesPtr()->size(); break;
        }
        return c;
    }
    static Value decode(const char* p, size_t n)
    {
        const auto kind = static_cast<Value::Kind>(p[0]);
        ++p;
        --n;
        int64_t number = 0;
        if (n == 8 && (kind == Value::Kind::Long || kind == Value::Kind::Date || kind == Value::Kind::Double))
            std::memcpy(&number, p, 8);
        switch (kind) {
        case Value::Kind::Null: return Value();
        case Value::Kind::Long: return Value(number);
        case Value::Kind::Date: return Value(Date{number});
        case Value::Kind::Double: {
            double d;
            std::memcpy(&d, &number, 8);
            return Value(d);
        }
        case Value::Kind::Text: return Value::text(std::string_view(p, n));
        case Value::Kind::Binary: {
            const auto* b = reinterpret_cast<const uint8_t*>(p);
            return Value(Bytes(b, b + n));
        }
        }
        return Value();
    }
    void fixWidth(size_t width)
    {
        if (m_rows.empty()) m_width = width;
        m_cells.resize(m_width);
    }
    // The same with the fields the cells are read as, kept by type for the row's loop.
    void fixWidth(const std::vector<Field>& fields)
    {
        if (m_rows.empty() || m_types.size() != m_width) {
            fixWidth(fields.size());
            m_types.assign(m_width, 0);
            for (size_t i = 0; i < m_width && i < fields.size(); ++i) m_types[i] = static_cast<uint8_t>(fields[i].Type);
        }
    }
    // Room for n bytes at the end of the last block (a new block when it is full).
    char* reserve(size_t n)
    {
        if (m_blocks.empty() || m_used + n > m_capacity) {
            m_capacity = std::max(kBlockSize, n);
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_capacity));
            m_used = 0;
        }
        char* p = m_blocks.back().get() + m_used;
        m_used += n;
        return p;
    }
    // The offset in the last block of a row begun at `start` with `used` bytes written, with room
    // for `need` bytes in all: the row moves to a new block when the block is too small.
    size_t room(size_t start, size_t used, size_t need)
    {
        if (!m_blocks.empty() && start + need <= m_capacity) return start;
        const char* old = m_blocks.empty() ? nullptr : m_blocks.back().get() + start;
        const size_t capacity = std::max(kBlockSize, need + kBlockSize / 4);
        auto block = std::make_unique_for_overwrite<char[]>(capacity);
        if (used) std::memcpy(block.get(), old, used);
        m_blocks.push_back(std::move(block));
        m_capacity = capacity;
        m_used = 0;
        return 0;
    }
    // Packs m_cells (m_width of them) as one row.
    const char* packCells()
    {
        const size_t head = (m_width + 1) * 4;
        size_t total = head;
        for (const Cell& c : m_cells) total += 1 + c.size;
        char* row = reserve(total);
        auto at = static_cast<uint32_t>(head);
        for (size_t i = 0; i < m_width; ++i) {
            const Cell& c = m_cells[i];
            std::memcpy(row + i * 4, &at, 4);
            row[at] = static_cast<char>(c.kind);
            if (c.data) std::memcpy(row + at + 1, c.data, c.size);
            else if (c.size == 8) std::memcpy(row + at + 1, &c.number, 8);
            at += static_cast<uint32_t>(1 + c.size);
        }
        std::memcpy(row + m_width * 4, &at, 4);
        return row;
    }
    const char* pack(const std::vector<Value>& values)
    {
        m_cells.resize(m_width);
        for (size_t i = 0; i < m_width; ++i) m_cells[i] = i < values.size() ? cellOf(values[i]) : Cell();
        return packCells();
    }

    template <class ValueAt>
    void appendValues(ValueAt valueAt, const std::vector<Field>& fields);

    static constexpr size_t kBlockSize = size_t(128) << 10;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    size_t m_used = 0, m_capacity = 0;
    std::vector<const char*> m_rows;
    std::vector<Cell> m_cells;  // the row being packed
    std::vector<uint8_t> m_types;  // per cell: the field type it is read as (appendValues)
    size_t m_width = 0;
};

template <class ValueAt>
void RowStore::appendValues(ValueAt valueAt, const std::vector<Field>& fields)
{
    // One pass over the statement's own values (one call per cell instead of a checked column
    // call per type, length and content; the connection has no mutex to take), written straight
    // into the block: room for the offsets and a number per cell is taken first, a text or binary
    // value asks for its length as it comes, and a row outgrowing the block moves to a new one.
    fixWidth(fields);
    const size_t head = (m_width + 1) * 4;
    size_t start = room(m_used, 0, head + m_width * 9);
    char* row = m_blocks.back().get() + start;
    uint32_t at = static_cast<uint32_t>(head);
    auto put = [&](size_t i, Value::Kind kind, const void* data, size_t size) {
        if (size > 8) {
            start = room(start, at, at + 1 + size + (m_width - i - 1) * 9);
            row = m_blocks.back().get() + start;
        }
        std::memcpy(row + i * 4, &at, 4);
        row[at] = static_cast<char>(kind);
        if (size) std::memcpy(row + at + 1, data, size);
        at += static_cast<uint32_t>(1 + size);
    };
    const uint8_t* types = m_types.data();
    for (size_t i = 0; i < m_width; ++i) {
        sqlite3_value* v = valueAt(i);
        const int type = types[i];
        const int ct = sqlite3_value_type(v);
        int64_t n = 0;
        if (ct == SQLITE_NULL && type != dbBoolean) {
            // Most cells of a wide row are empty: the offset and the kind, nothing to fetch.
            std::memcpy(row + i * 4, &at, 4);
            row[at++] = static_cast<char>(Value::Kind::Null);
        } else if (ct == SQLITE_NULL) {
            put(i, Value::Kind::Long, &n, 8);  // a Boolean left Null reads False
        } else if (type == dbBoolean) {
            n = sqlite3_value_int64(v) != 0 ? -1 : 0;
            put(i, Value::Kind::Long, &n, 8);
        } else if (ct == SQLITE_INTEGER && type != dbDouble && type != dbLongBinary) {
            n = sqlite3_value_int64(v);
            put(i, type == dbDate ? Value::Kind::Date : Value::Kind::Long, &n, 8);
        } else if (type == dbDouble || (ct == SQLITE_FLOAT && type != dbDate && type != dbLongBinary)) {
            const double d = sqlite3_value_double(v);
            put(i, Value::Kind::Double, &d, 8);
        } else if (type == dbDate && ct == SQLITE_FLOAT) {
            n = sqlite3_value_int64(v);
            put(i, Value::Kind::Date, &n, 8);
        } else {
            const bool binary = type == dbLongBinary || ct == SQLITE_BLOB;
            const void* data = binary ? sqlite3_value_blob(v) : sqlite3_value_text(v);
            put(i, binary ? Value::Kind::Binary : Value::Kind::Text, data, data ? static_cast<size_t>(sqlite3_value_bytes(v)) : 0);
        }
    }
    std::memcpy(row + m_width * 4, &at, 4);
    m_used = start + at;
    m_rows.push_back(row);
}

// The order of a copied set, taken in memory rather than by the engine's sorter: the engine's sort
// would carry every copied column through its records, where this sorts row numbers by the values
// of the order terms alone. The values are the stored ones, compared as the engine compares them
// (Null first, numbers by value, then texts by the term's collation, then binaries by bytes), and
// the row id breaks ties last, as in the SQL order of a set.
class RowSorter {
public:
    // Takes the translated ORDER BY list; false when a term is not a plain column (the engine
    // sorts those).
    bool parse(std::string_view orderSql)
    {
        m_terms.clear();
        size_t start = 0;
        bool quoted = false;
        for (size_t i = 0; i <= orderSql.size(); ++i) {
            if (i < orderSql.size() && orderSql[i] == '"') quoted = !quoted;
            if (i < orderSql.size() && (quoted || orderSql[i] != ',')) continue;
            if (!addTerm(orderSql.substr(start, i - start))) return false;
            start = i + 1;
        }
        return !m_terms.empty();
    }
    // The term columns to select after the set's own columns.
    std::string columns() const
    {
        std::string out;
        for (const Term& t : m_terms) out += ", " + t.expr;
        return out;
    }
    void append(sqlite3_stmt* st, int first, int64_t rowid)
    {
        append([&](size_t k) { return sqlite3_column_value(st, first + static_cast<int>(k)); }, rowid);
    }
    // The terms' positions among fields, when every term is one of them (else false).
    bool termFields(const std::vector<Field>& fields, std::string_view table, std::vector<size_t>& out) const
    {
        out.clear();
        const std::string prefix = quoteName(table) + ".";
        for (const Term& t : m_terms) {
            std::string_view name = t.expr;
            if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
            size_t i = 0;
            while (i < fields.size() && quoteName(fields[i].Name) != name) ++i;
            if (i == fields.size()) return false;
            out.push_back(i);
        }
        return true;
    }
    // The terms from values given one per term.
    template <class ValueAt>
    void append(ValueAt valueAt, int64_t rowid)
    {
        m_rowids.push_back(rowid);
        for (size_t k = 0; k < m_terms.size(); ++k) {
            sqlite3_value* v = valueAt(k);
            Cell c;
            c.type = sqlite3_value_type(v);
            if (c.type == SQLITE_INTEGER) {
                c.number = sqlite3_value_int64(v);
            } else if (c.type == SQLITE_FLOAT) {
                c.real = sqlite3_value_double(v);
            } else if (c.type != SQLITE_NULL) {
                const void* data = c.type == SQLITE_BLOB ? sqlite3_value_blob(v) : sqlite3_value_text(v);
                c.size = static_cast<uint32_t>(sqlite3_value_bytes(v));
                c.number = static_cast<int64_t>(m_bytes.size());
                if (c.size) m_bytes.append(static_cast<const char*>(data), c.size);
                // A text of the first term, when it is Japanese-ordered, carries its sort key right
                // after it: that term orders nearly every pair, later ones only its ties.
                if (c.type == SQLITE_TEXT && k == 0 && m_terms[0].jpn) {
                    const size_t before = m_bytes.size();
                    jpnSortKey(std::string_view(static_cast<const char*>(data), c.size), m_bytes);
                    c.keySize = static_cast<uint32_t>(m_bytes.size() - before);
                }
            }
            m_cells.push_back(c);
        }
    }
    std::vector<uint32_t> order() const
    {
        const size_t n = m_terms.size();
        auto before = [&](uint32_t a, uint32_t b) {
            for (size_t k = 0; k < n; ++k) {
                const int c = compare(m_cells[a * n + k], m_cells[b * n + k], m_terms[k].jpn, k == 0);
                if (c) return m_terms[k].descending ? c > 0 : c < 0;
            }
            return m_rowids[a] < m_rowids[b];
        };
        // Where the first term is a text on every row, each row carries the first eight bytes of
        // what that term compares (its sort key, or its bytes) as a number: most comparisons end
        // at the numbers, and only rows whose numbers are equal compare in full. Numbers that
        // differ order as the whole texts do, as a text that ends early counts as zero bytes.
        struct Head {
            uint64_t head;
            uint32_t row;
        };
        std::vector<Head> heads(m_rowids.size());
        bool texts = n > 0;
        for (size_t i = 0; i < heads.size() && texts; ++i) {
            const Cell& c = m_cells[i * n];
            if (c.type != SQLITE_TEXT) {
                texts = false;
                break;
            }
            const bool key = m_terms[0].jpn;
            const char* p = m_bytes.data() + c.number + (key ? c.size : 0);
            const size_t size = key ? c.keySize : c.size;
            uint64_t h = 0;
            for (size_t b = 0; b < 8; ++b) h = (h << 8) | (b < size ? static_cast<unsigned char>(p[b]) : 0u);
            heads[i].head = m_terms[0].descending ? ~h : h;
        }
        for (size_t i = 0; i < heads.size(); ++i) {
            heads[i].row = static_cast<uint32_t>(i);
            if (!texts) heads[i].head = 0;
        }
        std::sort(heads.begin(), heads.end(), [&](const Head& a, const Head& b) {
            if (a.head != b.head) return a.head < b.head;
            return before(a.row, b.row);
        });
        std::vector<uint32_t> idx(heads.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = heads[i].row;
        return idx;
    }

private:
    struct Term {
        std::string expr;
        bool jpn = false;
        bool descending = false;
    };
    struct Cell {
        int type = SQLITE_NULL;
        int64_t number = 0;  // an integer, or where a text or binary lies in m_bytes
        double real = 0;
        uint32_t size = 0;
        uint32_t keySize = 0;  // the sort key of a first term's Japanese-ordered text, stored after its bytes
    };

    bool addTerm(std::string_view t)
    {
        auto trim = [](std::string_view& v) {
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        };
        auto dropWord = [&](std::string_view& v, std::string_view word) {
            trim(v);
            if (v.size() <= word.size() || v[v.size() - word.size() - 1] != ' ') return false;
            for (size_t i = 0; i < word.size(); ++i)
                if (std::toupper(static_cast<unsigned char>(v[v.size() - word.size() + i])) != word[i]) return false;
            v.remove_suffix(word.size());
            trim(v);
            return true;
        };
        Term term;
        if (dropWord(t, "DESC")) term.descending = true;
        else dropWord(t, "ASC");
        term.jpn = dropWord(t, "JPN");
        if (term.jpn && !dropWord(t, "COLLATE")) return false;
        // What is left must be one column: quoted names joined by dots.
        if (t.empty()) return false;
        bool quoted = false;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '"') {
                quoted = !quoted;
                continue;
            }
            if (quoted) continue;
            if (t[i] != '.' || i == 0 || t[i - 1] != '"' || i + 1 == t.size() || t[i + 1] != '"') return false;
        }
        if (quoted || t.front() != '"' || t.back() != '"') return false;
        term.expr = std::string(t);
        m_terms.push_back(std::move(term));
        return true;
    }
    int compare(const Cell& a, const Cell& b, bool jpn, bool keyed) const
    {
        auto rank = [](int type) { return type == SQLITE_NULL ? 0 : type == SQLITE_TEXT ? 2 : type == SQLITE_BLOB ? 3 : 1; };
        const int ra = rank(a.type), rb = rank(b.type);
        if (ra != rb) return ra < rb ? -1 : 1;
        switch (ra) {
        case 0: return 0;
        case 1: {
            if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return a.number < b.number ? -1 : a.number > b.number;
            const long double x = a.type == SQLITE_INTEGER ? static_cast<long double>(a.number) : a.real;
            const long double y = b.type == SQLITE_INTEGER ? static_cast<long double>(b.number) : b.real;
            return x < y ? -1 : x > y;
        }
        default: {
            auto bytes = [](std::string_view x, std::string_view y) {
                const int c = x.empty() || y.empty() ? 0 : std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
                if (c) return c < 0 ? -1 : 1;
                return x.size() < y.size() ? -1 : static_cast<int>(x.size() > y.size());
            };
            const std::string_view x(m_bytes.data() + a.number, a.size), y(m_bytes.data() + b.number, b.size);
            if (ra == 2 && jpn) {
                if (!keyed) return jpnCompare(x, y);
                // The folds by their keys, then the bytes: the order of jpnCompare.
                if (const int c = bytes({x.data() + x.size(), a.keySize}, {y.data() + y.size(), b.keySize})) return c;
            }
            return bytes(x, y);
        }
        }
    }

    std::vector<Term> m_terms;
    std::vector<Cell> m_cells;  // the terms of each row, row after row
    std::vector<int64_t> m_rowids;
    std::string m_bytes;
};

struct Recordset::Impl {
    Database* db = nullptr;
    std::string table;        // empty for a set that is not kept on one table
    std::vector<Field> fields;
    std::string columnList;   // quoted, comma separated
    std::string rowSql;       // reads one row of the table by rowid
    bool updatable = true;
    bool appendOnly = false;
    bool forwardOnly = false;
    bool materialized = false;          // rows copied at open (snapshot, or a query on no single table)
    RowStore rows;                       // materialized rows, parallel to keys
    std::string whereSql;                // base condition (translated), may be empty
    std::vector<Value> whereParams;
    std::string orderSql;                // translated ORDER BY terms, may be empty
    std::string whereJet, orderJet;

    std::vector<int64_t> keys;
    std::vector<char> deleted;
    // Where each key stands, for bookmarks and seeks: filled up to the keys' end when first
    // asked (a long run of AddNew appends keys that are never looked up), so read it through
    // positions(). A key appended again (a rowid reused after its row was deleted) stands at its
    // later place.
    // A table's rowids mostly run without large gaps: the keys of that run find their place by
    // an index into an array, the others (and keys appended past it) through a hash.
    struct KeyPositions {
        int64_t base = 0;
        std::vector<int64_t> dense;                 // dense[k - base]: k's place, -1 none
        std::unordered_map<int64_t, size_t> sparse;  // keys outside dense's run
        void clear()
        {
            dense.clear();
            sparse.clear();
        }
        void put(int64_t k, size_t pos)
        {
            if (k >= base && static_cast<uint64_t>(k - base) < dense.size()) dense[static_cast<size_t>(k - base)] = static_cast<int64_t>(pos);
            else sparse[k] = pos;
        }
        // The key's place; -1 when it has none.
        int64_t find(int64_t k) const
        {
            if (k >= base && static_cast<uint64_t>(k - base) < dense.size()) return dense[static_cast<size_t>(k - base)];
            const auto it = sparse.find(k);
            return it == sparse.end() ? -1 : static_cast<int64_t>(it->second);
        }
    };
    KeyPositions posOf;
    size_t posOfCount = 0;  // keys[0, posOfCount) are in posOf
    const KeyPositions& positions()
    {
        if (posOfCount == 0 && !keys.empty()) {
            const auto [lo, hi] = std::minmax_element(keys.begin(), keys.end());
            const uint64_t span = static_cast<uint64_t>(*hi) - static_cast<uint64_t>(*lo);
            if (span < 2 * static_cast<uint64_t>(keys.size()) + 64) {
                posOf.base = *lo;
                posOf.dense.assign(static_cast<size_t>(span) + 1, -1);
            }
        }
        for (; posOfCount < keys.size(); ++posOfCount) posOf.put(keys[posOfCount], posOfCount);
        return posOf;
    }
    int64_t live = 0;
    int64_t pos = -1;  // -1 BOF, keys.size() EOF
    bool rowValid = false;
    std::vector<Value> row;
    // Rows read ahead of a walk that moves forward inside a read scope: the next keys' rows come
    // from one statement instead of one each, with only the fields the walk asked for so far.
    struct Ahead {
        std::vector<char> asked;     // per field: read since the set opened
        int64_t last = -2;           // the position read last
        int64_t from = -1;           // the position of keys[0]; -1 when nothing is held
        uint64_t scope = 0;          // the read scope the rows were read in
        // The file's state taken before the rows were read: while it stays, the rows are the
        // file's rows outside the scope too (a card view paging back and forth reads each row once).
        Database::Impl::Stamp stamp;
        // The position whose row was last found still valid by the stamp, and this connection's
        // state then: the fields read after it at the same position need no look at the file
        // (as a row read whole stays the row until the set moves). -1 after every move.
        int64_t checked = -1;
        int64_t checkedChanges = 0;
        uint64_t checkedEdits = 0;
        std::vector<int64_t> keys;   // the keys read, from `from` on
        std::vector<int32_t> at;     // per key: its row in rows, -1 when it was not found
        std::vector<int> colOf;      // per field: its column in rows, -1 when not read
        RowStore rows;
    } ahead;
    std::vector<Value> buffer;
    std::vector<char> dirty;
    std::vector<size_t> changedCols;  // Update's list of the dirty columns
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Case-insensitive names, folded to upper ASCII.
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> fieldIndex;
    // Names looked up lately, by where the caller keeps the text: a walk that reads the same
    // fields on every row finds each by one comparison. Each text has one place, chosen by its
    // address, so a walk over more fields than there are places still finds most of them.
    // Checked by content, so a reused buffer only misses.
    struct NameHint {
        const char* text = nullptr;
        size_t pos = 0;
    };
    mutable NameHint nameHints[64];
    static size_t hintPlace(const char* text)
    {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(text)) * 0x9E3779B97F4A7C15ull) >> 58);
    }

    const Index* currentIndex = nullptr;
    Index indexCopy;
    std::unordered_map<uint64_t, sqlite3_stmt*> insertStmts;  // owned by the database's cache
    // The insert of the last AddNew and the fields it set: a run of AddNew that sets the same
    // fields on every row finds its statement without a lookup.
    uint64_t lastInsertMask = 0;
    sqlite3_stmt* lastInsert = nullptr;
    std::vector<size_t> boolCols;  // the Boolean fields, False in a new row
    std::vector<size_t> primaryCols;
    bool primaryKnown = false;
    std::unordered_map<std::string, sqlite3_stmt*> seekPlans;  // statements owned by the database's cache
    sqlite3_stmt* lastSeek = nullptr;  // the statement of the last Seek, of this comparison and key shape
    char lastSeekOp = 0;
    char lastSeekShape[8] = {};
    size_t lastSeekShapeSize = 0;

    bool valid() const { return db != nullptr; }
};

sqlite3* DatabaseAccess::handle(Database& db) { return db.d ? db.d->db : nullptr; }

Database::Database(Workspace* ws) : d(std::make_unique<Impl>()), m_ws(ws) {}

Database::~Database()
{
    if (!d) return;
    for (Recordset::Impl* s : d->sets) s->db = nullptr;
    d->finalizeAll();
    if (d->db) sqlite3_close_v2(d->db);
    d->db = nullptr;
    if (d->registered) lockTable().release(d->dev, d->ino, d->lockFd);
    else if (d->lockFd >= 0) ::close(d->lockFd);
    if (!d->privateCopy.empty()) {
        ::unlink(d->privateCopy.c_str());
        ::unlink((d->privateCopy + "-journal").c_str());
    }
}

namespace {
// The engine hands rows with large binary fields (thumbnails of 100-200 KB) through buffers of
// that size, taken and freed on every statement. With glibc's sliding thresholds each free of
// such a buffer gives the top of the heap back to the kernel (brk, and a TLB flush on every CPU
// the process runs on), which cost more than the reads themselves. Buffers up to 4 MB stay on
// the heap and up to 16 MB of free heap is kept for the next row.
void tuneAllocator()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
    });
}

// kKeepRow(rowid, value, ...): adds the values as a row of the set being copied (and its order
// terms to the set's sorter, where they are fields) and gives the row's number. A copied row
// reaches the set this way straight from the engine's registers, instead of through one checked
// column call per cell, which cost as much as the rest of the copy.
constexpr std::string_view kKeepRow = "kv_keep_row";

void keepRowFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    RowSink* sink = static_cast<Database::Impl*>(sqlite3_user_data(ctx))->rowSink;
    if (!sink || static_cast<size_t>(argc) != sink->fields->size() + 1) {
        sqlite3_result_error(ctx, "kv_keep_row is for the copy of a set only", -1);
        return;
    }
    const auto row = static_cast<sqlite3_int64>(sink->rows->size());
    sqlite3_value** values = argv + 1;
    // Nothing may unwind through the engine: a copy that runs out of memory fails its step.
    try {
        sink->rows->appendFrom(values, *sink->fields);
        if (sink->sorter) sink->sorter->append([&](size_t k) { return values[(*sink->terms)[k]]; }, sqlite3_value_int64(argv[0]));
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    sqlite3_result_int64(ctx, row);
}

// Opens the connection, registers the JPN ordering and checks the file kind.
int openConnection(Database::Impl& d, const std::string& path, bool readOnly)
{
    tuneAllocator();
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(path.c_str(), &d.db, flags, nullptr);
    if (rc != SQLITE_OK) return sqliteErr(d.db, rc);
    sqlite3_extended_result_codes(d.db, 1);
    sqlite3_busy_timeout(d.db, 250);
    // A transaction begun inside another (a catalog row written within an operation's batch)
    // keeps the pages it changes in a statement journal so that it can be undone alone. As a
    // temporary file that journal took every changed page through the kernel (copying a
    // thousand catalogued files wrote a gigabyte to it); it lives only until the inner
    // transaction ends, so it is kept in memory. The outer transaction's own journal, which a
    // crash is rolled back from, stays a file beside the database.
    sqlite3_exec(d.db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    rc = registerJpn(d.db);
    if (rc == SQLITE_OK)
        // Not for a file's own schema (views, triggers): only this layer's statements call it.
        rc = sqlite3_create_function_v2(d.db, std::string(kKeepRow).c_str(), -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, &d,
                                        keepRowFunc, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return sqliteErr(d.db, rc);
    return 0;
}

int readPragmaInt(Database::Impl& d, const char* pragma, int& out)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(d.db, pragma, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            out = sqlite3_column_int(st, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(st);
    return rc == SQLITE_OK ? 0 : sqliteErr(d.db, rc);
}

int langIdFromLocale(std::string_view locale)
{
    std::string up(locale);
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = up.find("LANGID=");
    if (at == std::string::npos) return 0x0409;
    return static_cast<int>(std::strtol(up.c_str() + at + 7, nullptr, 0)) & 0xFFFF;
}
} // namespace

Database* Workspace::CreateDatabase(const std::string& path, std::string_view locale, int options)
{
    struct stat sb {};
    if (::stat(path.c_str(), &sb) == 0) return setErr(kJetDatabaseExists, path), nullptr;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        setErr(e == ENOSPC || e == EDQUOT ? kJetDiskFull : e == EACCES || e == EROFS || e == EPERM ? kJetCannotOpen : e == EEXIST ? kJetDatabaseExists : kJetInvalidPath, path);
        return nullptr;
    }
    auto db = std::unique_ptr<Database>(new Database(this));
    db->m_path = path;
    db->d->lockFd = fd;
    ::fstat(fd, &sb);
    db->d->dev = sb.st_dev;
    db->d->ino = sb.st_ino;
    ::flock(fd, LOCK_SH | LOCK_NB);
    lockTable().add(sb.st_dev, sb.st_ino);
    db->d->registered = true;
    auto cleanup = [&](int err) {
        db.reset();
        ::unlink(path.c_str());
        ::unlink((path + "-journal").c_str());
        return err;
    };
    if (int e = openConnection(*db->d, path, false)) return cleanup(e), nullptr;
    // The row form is fixed by the first table made, so it is chosen before any.
    if (options > 0 && (options & dbFixedSizeIntegers)) sqlite3_db_config(db->d->db, SQLITE_DBCONFIG_LEGACY_FILE_FORMAT, 1, nullptr);
    // The page size holds only while the file is still empty: it is set before the first write.
    if (options > 0 && (options & dbLargePages))
        if (int e = db->d->exec("PRAGMA page_size=" + std::to_string(kLargePageSize))) return cleanup(e), nullptr;
    db->m_langId = langIdFromLocale(locale);
    const int version = (options > 0 ? options : dbVersion30) & 0xFF;
    // The two header fields in one transaction: one commit (and its syncs) for the new file.
    const std::string init = "PRAGMA journal_mode=DELETE; BEGIN; PRAGMA application_id=" + std::to_string(kApplicationId) +
                             "; PRAGMA user_version=" + std::to_string((version << 16) | db->m_langId) + "; COMMIT;";
    if (int e = db->d->exec(init)) return cleanup(e), nullptr;
    for (int i = 1; i <= m_depth; ++i)
        if (int e = db->d->exec("SAVEPOINT kv" + std::to_string(i))) return cleanup(e), nullptr;
    m_databases.push_back(std::move(db));
    ok();
    return m_databases.back().get();
}

Database* Workspace::OpenDatabase(const std::string& path, bool exclusive, bool readOnly)
{
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) return setErr(errno == ENOENT ? kJetFileNotFound : kJetInvalidPath, path), nullptr;
    if (!S_ISREG(sb.st_mode)) return setErr(kJetInvalidPath, path), nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return setErr(errno == EACCES ? kJetCannotOpen : kJetFileNotFound, path), nullptr;
    auto db = std::unique_ptr<Database>(new Database(this));
    db->m_path = path;
    db->m_readOnly = readOnly;
    db->d->lockFd = fd;
    ::fstat(fd, &sb);
    db->d->dev = sb.st_dev;
    db->d->ino = sb.st_ino;
    lockTable().add(sb.st_dev, sb.st_ino);
    db->d->registered = true;

    std::string openPath = path;
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        // Someone holds the file: the shared opener finds it exclusive; the exclusive opener
        // finds it either in use (others share it) or exclusive.
        int number = kJetOpenedExclusively;
        if (exclusive && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            number = kJetFileInUse;
        }
        if (!readOnly) return setErr(number, path), nullptr;
        // Read-only: work on a private copy taken consistently through SQLite.
        const std::string folder = kv::paths::tempDir().string();
        if (folder.empty()) return setErr(kJetDiskIo, "no private temporary folder"), nullptr;
        std::string tmpl = folder + "/kvdao-XXXXXX";
        const int cfd = ::mkstemp(tmpl.data());
        if (cfd < 0) return setErr(kJetDiskIo, "temporary copy"), nullptr;
        ::fchmod(cfd, 0600);
        ::close(cfd);
        db->d->privateCopy = tmpl;
        sqlite3* src = nullptr;
        sqlite3* dst = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_open_v2(tmpl.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(src, 2000);
            sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
            rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(dst);
            if (b) sqlite3_backup_finish(b);
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        const int ext = rc != SQLITE_OK ? (src ? sqlite3_extended_errcode(src) : rc) : 0;
        if (dst && rc != SQLITE_OK && sqlite3_errcode(dst) != SQLITE_OK) rc = sqlite3_extended_errcode(dst);
        sqlite3_close_v2(src);
        sqlite3_close_v2(dst);
        if (rc != SQLITE_OK) return setErr(jetErrorFromSqlite(ext ? ext : rc, ""), path), nullptr;
        openPath = tmpl;
    }
    if (int e = openConnection(*db->d, openPath, readOnly)) return (void)e, nullptr;
    int appId = 0, version = 0;
    if (int e = readPragmaInt(*db->d, "PRAGMA application_id", appId)) return (void)e, nullptr;
    if (appId != kApplicationId) return setErr(kJetUnrecognizedFormat, path), nullptr;
    if (int e = readPragmaInt(*db->d, "PRAGMA user_version", version)) return (void)e, nullptr;
    db->m_langId = version & 0xFFFF;
    if (!readOnly) db->d->exec("PRAGMA journal_mode=DELETE");
    for (int i = 1; i <= m_depth; ++i)
        if (int e = db->d->exec("SAVEPOINT kv" + std::to_string(i))) return (void)e, nullptr;
    m_databases.push_back(std::move(db));
    ok();
    return m_databases.back().get();
}

ReadScope::ReadScope(Database* db)
{
    if (!db || !db->d->db || !sqlite3_get_autocommit(db->d->db)) return;
    if (sqlite3_exec(db->d->db, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    if (sqlite3_exec(db->d->db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db->d->db, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
        return;
    }
    m_db = db;
    db->d->readScope = ++db->d->scopesOpened;
}

ReadScope::~ReadScope()
{
    if (!m_db || !m_db->d->db) return;
    m_db->d->readScope = 0;
    // Nothing was written inside: ending the read transaction only drops its lock.
    if (!sqlite3_get_autocommit(m_db->d->db)) sqlite3_exec(m_db->d->db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db->d->db, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
}

int Workspace::BeginTrans()
{
    const std::string sp = "SAVEPOINT kv" + std::to_string(m_depth + 1);
    for (size_t i = 0; i < m_databases.size(); ++i) {
        if (int e = m_databases[i]->d->runKept(sp)) {
            for (size_t j = 0; j < i; ++j) m_databases[j]->d->exec("ROLLBACK TO kv" + std::to_string(m_depth + 1) + "; RELEASE kv" + std::to_string(m_depth + 1));
            return e;
        }
    }
    ++m_depth;
    return ok();
}

int Workspace::CommitTrans()
{
    if (m_depth == 0) return setErr(kJetNoTransaction);
    const std::string sp = "RELEASE kv" + std::to_string(m_depth);
    int first = 0;
    for (auto& db : m_databases) {
        const int e = db->d->runKept(sp);
        if (e && !first) first = e;
    }
    if (first) return first;  // the transaction stays open: the caller may retry or roll back
    --m_depth;
    return ok();
}

int Workspace::Rollback()
{
    if (m_depth == 0) return setErr(kJetNoTransaction);
    const std::string sp = "kv" + std::to_string(m_depth);
    int first = 0;
    for (auto& db : m_databases) {
        // The outermost level ends with a plain ROLLBACK: ROLLBACK TO and RELEASE of the
        // outermost savepoint would commit the emptied transaction, rewriting the touched pages
        // and the file's change counter although no data changed.
        const int e = db->d->exec(m_depth == 1 ? std::string("ROLLBACK") : "ROLLBACK TO " + sp + "; RELEASE " + sp);
        if (e && !first) first = e;
        for (Recordset::Impl* s : db->d->sets) {
            s->rowValid = false;
            s->ahead.from = -1;
        }
        db->reloadTableDefs();
    }
    --m_depth;
    return first ? t_last.err.Number : ok();
}

void Workspace::forget(Database* db)
{
    auto it = std::find_if(m_databases.begin(), m_databases.end(), [&](auto& p) { return p.get() == db; });
    if (it != m_databases.end()) m_databases.erase(it);
}

int Workspace::Close()
{
    while (!m_databases.empty()) m_databases.back()->Close();
    m_depth = 0;
    return ok();
}

Workspace::~Workspace() { Close(); }

namespace {
std::atomic<WaitHook> g_waitHook{nullptr};
}

void SetWaitHook(WaitHook hook) { g_waitHook.store(hook); }

void WaitMilliseconds(int milliseconds)
{
    if (WaitHook hook = g_waitHook.load()) {
        hook(milliseconds);
        return;
    }
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Workspace& DefaultWorkspace()
{
    // Never destroyed: a static destructor would run after the main thread's last-error record
    // is gone. Programs close their databases themselves; at exit SQLite needs nothing more.
    static Workspace* ws = new Workspace;
    return *ws;
}

// ---------------------------------------------------------------------------------------------
// Recordset implementation


namespace {
std::string upperAscii(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return u;
}

// A field's entry by name, ASCII letters in any case: a name read on every row of a walk is
// folded on the stack, not in a new string.
auto findField(const Recordset::Impl& r, std::string_view name)
{
    char buf[64];
    if (name.size() > sizeof buf) return r.fieldIndex.find(std::string_view(upperAscii(name)));
    bool lower = false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
            lower = true;
        }
        buf[i] = c;
    }
    return r.fieldIndex.find(lower ? std::string_view(buf, name.size()) : name);
}

// The position of a field by name, or -1.
int64_t fieldPosition(const Recordset::Impl& r, std::string_view name)
{
    Recordset::Impl::NameHint& hint = r.nameHints[Recordset::Impl::hintPlace(name.data())];
    if (hint.text == name.data() && hint.pos < r.fields.size() && r.fields[hint.pos].Name == name)
        return static_cast<int64_t>(hint.pos);
    const auto it = findField(r, name);
    if (it == r.fieldIndex.end()) return -1;
    hint.text = name.data();
    hint.pos = it->second;
    return static_cast<int64_t>(it->second);
}

void indexFields(Recordset::Impl& r)
{
    r.fieldIndex.clear();
    r.boolCols.clear();
    for (Recordset::Impl::NameHint& h : r.nameHints) h = {};
    r.columnList.clear();
    for (size_t i = 0; i < r.fields.size(); ++i) {
        r.fieldIndex.emplace(upperAscii(r.fields[i].Name), i);
        if (r.fields[i].Type == dbBoolean) r.boolCols.push_back(i);
        if (i) r.columnList += ", ";
        r.columnList += quoteName(r.fields[i].Name);
    }
    // Built once: a walk over a set reads each row with it.
    r.rowSql = "SELECT " + r.columnList + " FROM " + quoteName(r.table) + " WHERE rowid = ?";
    r.ahead.asked.assign(r.fields.size(), 0);
    r.ahead.from = -1;
}

void setKeys(Recordset::Impl& r, std::vector<int64_t> keys)
{
    r.keys = std::move(keys);
    r.deleted.assign(r.keys.size(), 0);
    r.posOf.clear();
    r.posOfCount = 0;
    r.live = static_cast<int64_t>(r.keys.size());
    r.rowValid = false;
    r.ahead.from = -1;
    r.ahead.last = -2;
    r.pos = r.keys.empty() ? 0 : 0;
}

int queryKeys(Recordset::Impl& r, const std::string& sql, const std::vector<Value>& params, std::vector<int64_t>& out)
{
    int err = 0;
    sqlite3_stmt* st = r.db->d->prepare(sql, err);
    if (!st) return err;
    StmtUse use{st};
    for (size_t i = 0; i < params.size(); ++i) bindValue(st, static_cast<int>(i + 1), params[i]);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    return rc == SQLITE_DONE ? 0 : sqliteErr(r.db->d->db, rc);
}

// The keys of the table's rows passing `where`, in `order` (translated ORDER BY terms, may be
// empty) and then by key. An order on plain columns is taken in memory (RowSorter): the engine's
// sorter would carry each row through its records and call the collation through them.
int orderedKeys(Recordset::Impl& r, const std::string& where, const std::vector<Value>& params, const std::string& order,
                std::vector<int64_t>& out)
{
    RowSorter sorter;
    if (order.empty() || !sorter.parse(order)) {
        std::string sql = "SELECT rowid FROM " + quoteName(r.table);
        if (!where.empty()) sql += " WHERE " + where;
        sql += " ORDER BY ";
        if (!order.empty()) sql += order + ", ";
        sql += "rowid";
        return queryKeys(r, sql, params, out);
    }
    std::string sql = "SELECT rowid" + sorter.columns() + " FROM " + quoteName(r.table);
    if (!where.empty()) sql += " WHERE " + where;
    int err = 0;
    sqlite3_stmt* st = r.db->d->prepare(sql, err);
    if (!st) return err;
    StmtUse use{st};
    for (size_t i = 0; i < params.size(); ++i) bindValue(st, static_cast<int>(i + 1), params[i]);
    std::vector<int64_t> keys;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        keys.push_back(sqlite3_column_int64(st, 0));
        sorter.append(st, 1, keys.back());
    }
    if (rc != SQLITE_DONE) return sqliteErr(r.db->d->db, rc);
    const std::vector<uint32_t> sorted = sorter.order();
    out.reserve(out.size() + sorted.size());
    for (uint32_t i : sorted) out.push_back(keys[i]);
    return 0;
}

std::string keysetSql(const Recordset::Impl& r, const std::string& extraWhere, const std::string& order)
{
    std::string sql = "SELECT rowid FROM " + quoteName(r.table);
    std::string where = r.whereSql;
    if (!extraWhere.empty()) where = where.empty() ? extraWhere : "(" + where + ") AND (" + extraWhere + ")";
    if (!where.empty()) sql += " WHERE " + where;
    sql += " ORDER BY ";
    if (!order.empty()) sql += order + ", ";
    sql += "rowid";
    return sql;
}

int loadRow(Recordset::Impl& r)
{
    if (r.rowValid) return 0;
    if (r.pos < 0 || r.pos >= static_cast<int64_t>(r.keys.size())) return setErr(kJetNoCurrentRecord);
    if (r.deleted[r.pos]) return setErr(kJetRecordDeleted);
    if (r.materialized) {
        r.rows.getRow(static_cast<size_t>(r.pos), r.row);
        r.rowValid = true;
        return 0;
    }
    int err = 0;
    sqlite3_stmt* st = r.db->d->prepare(r.rowSql, err);
    if (!st) return err;
    StmtUse use{st};
    sqlite3_bind_int64(st, 1, r.keys[r.pos]);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return setErr(kJetRecordDeleted);  // gone behind the set's back
    if (rc != SQLITE_ROW) return sqliteErr(r.db->d->db, rc);
    r.row.resize(r.fields.size());
    for (size_t i = 0; i < r.fields.size(); ++i) r.row[i] = readColumn(st, static_cast<int>(i), r.fields[i].Type);
    r.rowValid = true;
    r.ahead.last = r.pos;
    return 0;
}

// How many keys' rows one read ahead takes.
constexpr size_t kAheadRows = 64;
// Outside a read scope the walk is a person's (a card view paging on or back): fewer rows, some
// of them behind the current one.
constexpr size_t kLooseAheadRows = 16;
constexpr int64_t kLooseBehindRows = 4;

// Reads the rows of the keys from `start` on, with the fields asked so far.
int readAhead(Recordset::Impl& r, int64_t start, size_t count)
{
    Recordset::Impl::Ahead& a = r.ahead;
    a.from = -1;
    // Before the rows: a commit between the two makes the rows newer than the stamp, never older.
    a.stamp = r.db->d->stamp();
    std::vector<Field> fields;
    std::string sql = "SELECT rowid";
    a.colOf.assign(r.fields.size(), -1);
    for (size_t i = 0; i < r.fields.size(); ++i) {
        if (!a.asked[i]) continue;
        a.colOf[i] = static_cast<int>(fields.size());
        fields.push_back(r.fields[i]);
        sql += ", " + quoteName(r.fields[i].Name);
    }
    sql += " FROM " + quoteName(r.table) + " WHERE rowid IN (?";
    for (size_t i = 1; i < kAheadRows; ++i) sql += ", ?";
    sql += ")";
    int err = 0;
    sqlite3_stmt* st = r.db->d->prepare(sql, err);
    if (!st) return err;
    StmtUse use{st};
    const size_t n = std::min(count, r.keys.size() - static_cast<size_t>(start));
    a.keys.assign(r.keys.begin() + start, r.keys.begin() + start + static_cast<int64_t>(n));
    a.at.assign(n, -1);
    // The engine hands the rows back in key order; each finds its places through the sorted keys.
    std::vector<std::pair<int64_t, int32_t>> order(n);
    for (size_t i = 0; i < n; ++i) {
        order[i] = {a.keys[i], static_cast<int32_t>(i)};
        sqlite3_bind_int64(st, static_cast<int>(i + 1), a.keys[i]);
    }
    std::sort(order.begin(), order.end());
    a.rows.clear();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const int64_t key = sqlite3_column_int64(st, 0);
        auto it = std::lower_bound(order.begin(), order.end(), std::pair<int64_t, int32_t>{key, INT32_MIN});
        if (it == order.end() || it->first != key) continue;
        const auto row = static_cast<int32_t>(a.rows.size());
        a.rows.appendFrom(st, 1, fields);
        for (; it != order.end() && it->first == key; ++it) a.at[it->second] = row;
    }
    if (rc != SQLITE_DONE) return sqliteErr(r.db->d->db, rc);
    a.from = start;
    a.scope = r.db->d->readScope;
    return 0;
}

// True when the rows held were read in the open read scope, or the file and this connection are
// as they were when they were read (looked at once per position the set stands on).
bool aheadStillValid(Recordset::Impl& r)
{
    Recordset::Impl::Ahead& a = r.ahead;
    Database::Impl& d = *r.db->d;
    if (d.readScope && a.scope == d.readScope) return true;
    if (!a.stamp.known) return false;
    const int64_t changes = sqlite3_total_changes64(d.db);
    if (a.checked == r.pos && a.checkedChanges == changes && a.checkedEdits == d.edits) return true;
    if (!(d.stamp() == a.stamp)) return false;
    a.checked = r.pos;
    a.checkedChanges = changes;
    a.checkedEdits = d.edits;
    return true;
}

// The row of the current position among the rows read ahead (reading the next ones when the walk
// goes forward inside a read scope), or -1 when the row is to be read alone.
int64_t aheadRow(Recordset::Impl& r, size_t field)
{
    Recordset::Impl::Ahead& a = r.ahead;
    const uint64_t scope = r.db->d->readScope;
    if (r.table.empty() || r.pos < 0 || r.pos >= static_cast<int64_t>(r.keys.size()) || r.deleted[r.pos]) return -1;
    if (!a.asked[field]) {
        // A field new to the walk: the rows held lack it, the next read ahead takes it.
        a.asked[field] = 1;
        a.from = -1;
        return -1;
    }
    if (a.from >= 0 && r.pos >= a.from && r.pos < a.from + static_cast<int64_t>(a.keys.size()) && aheadStillValid(r)) {
        const size_t i = static_cast<size_t>(r.pos - a.from);
        if (a.keys[i] != r.keys[r.pos] || a.at[i] < 0 || a.colOf[field] < 0) return -1;
        a.last = r.pos;
        return a.at[i];
    }
    // A walk: forward by one inside a read scope; by one either way outside one.
    int64_t start = r.pos;
    size_t count = kAheadRows;
    if (!scope) {
        if (r.pos != a.last - 1 && r.pos != a.last + 1) return -1;
        start = std::max<int64_t>(0, r.pos - kLooseBehindRows);
        count = kLooseAheadRows;
    } else if (r.pos != a.last + 1) {
        return -1;
    }
    if (readAhead(r, start, count) != 0) return -1;
    a.last = r.pos;
    if (!scope) {
        // Read just now: valid at this position until the set moves or this connection writes.
        a.checked = r.pos;
        a.checkedChanges = sqlite3_total_changes64(r.db->d->db);
        a.checkedEdits = r.db->d->edits;
    }
    return a.at[static_cast<size_t>(r.pos - start)];
}

// A text for a text or memo field: within the field's size, empty only where allowed.
[[gnu::noinline]] int checkTextFully(const Field& f, const std::string& t)
{
    // A text of no more bytes than the size allows has no more characters either.
    if (f.Type == dbText && f.Size > 0 && t.size() > static_cast<size_t>(f.Size) && charCount(t) > static_cast<size_t>(f.Size))
        return setErr(kJetFieldTooSmall, f.Name);
    if (t.empty() && !f.AllowZeroLength) return setErr(kJetZeroLength, f.Name);
    return 0;
}
// The same, settled inline for a text that is neither empty nor longer in bytes than the size.
inline int checkText(const Field& f, const std::string& t)
{
    if (!t.empty() && (f.Type != dbText || f.Size <= 0 || t.size() <= static_cast<size_t>(f.Size))) return 0;
    return checkTextFully(f, t);
}

// Checks and converts a value for a field as Jet would on Update. `out` is written only when the
// value is taken.
int coerce(const Field& f, const Value& in, Value& out)
{
    if (in.isNull()) {
        if (f.Type == dbBoolean) { out = Value::boolean(false); return 0; }
        if (f.Required) return setErr(kJetNullNotAllowed, f.Name);
        out = Value();
        return 0;
    }
    auto range = [&](int64_t lo, int64_t hi) {
        if (in.kind() == Value::Kind::Text || in.kind() == Value::Kind::Binary) return setErr(kJetInvalidOperation, "type mismatch: " + f.Name);
        const int64_t v = in.toLong();
        if (v < lo || v > hi) return setErr(kJetNumericOverflow, f.Name);
        out = Value(v);
        return 0;
    };
    switch (f.Type) {
    case dbBoolean: out = Value::boolean(in.toBool()); return 0;
    case dbByte: return range(0, 255);
    case dbInteger: return range(-32768, 32767);
    case dbLong: return range(INT32_MIN, INT32_MAX);
    case dbDouble: out = Value(in.toDouble()); return 0;
    case dbDate: out = Value(in.toDate()); return 0;
    case dbText:
    case dbMemo: {
        std::string t = in.toText();
        if (int e = checkText(f, t)) return e;
        out = Value(std::move(t));
        return 0;
    }
    case dbLongBinary: out = Value(in.toBytes()); return 0;
    default: out = in; return 0;
    }
}

void moveTo(Recordset::Impl& r, int64_t pos)
{
    r.pos = pos;
    r.rowValid = false;
    r.ahead.checked = -1;
}

int64_t firstLive(const Recordset::Impl& r, int64_t from, int step)
{
    for (int64_t p = from; p >= 0 && p < static_cast<int64_t>(r.keys.size()); p += step)
        if (!r.deleted[p]) return p;
    return step > 0 ? static_cast<int64_t>(r.keys.size()) : -1;
}
} // namespace

Recordset::Recordset(Database* db) : d(std::make_unique<Impl>())
{
    d->db = db;
    db->d->sets.insert(d.get());
}

Recordset::~Recordset()
{
    if (d && d->db) d->db->d->sets.erase(d.get());
}

int Recordset::Close()
{
    if (d->db) d->db->d->sets.erase(d.get());
    d->db = nullptr;
    return ok();
}

#define KV_NEED_VALID() \
    if (!d->valid()) return setErr(kJetObjectInvalid)

bool Recordset::IsBOF() const { return d->live == 0 || d->pos < 0; }
bool Recordset::IsEOF() const { return d->live == 0 || d->pos >= static_cast<int64_t>(d->keys.size()); }
int64_t Recordset::RecordCount() const { return d->live; }

int Recordset::MoveFirst()
{
    KV_NEED_VALID();
    if (m_editMode != dbEditNone) CancelUpdate();
    if (d->forwardOnly && d->pos > firstLive(*d, 0, 1)) return setErr(kJetInvalidOperation, "forward-only");
    if (d->live == 0) return setErr(kJetNoCurrentRecord);
    moveTo(*d, firstLive(*d, 0, 1));
    return ok();
}

int Recordset::MoveLast()
{
    KV_NEED_VALID();
    if (m_editMode != dbEditNone) CancelUpdate();
    if (d->live == 0) return setErr(kJetNoCurrentRecord);
    moveTo(*d, firstLive(*d, static_cast<int64_t>(d->keys.size()) - 1, -1));
    return ok();
}

int Recordset::MoveNext()
{
    KV_NEED_VALID();
    if (m_editMode != dbEditNone) CancelUpdate();
    if (IsEOF()) return setErr(kJetNoCurrentRecord);
    moveTo(*d, firstLive(*d, d->pos + 1, 1));
    return ok();
}

int Recordset::MovePrevious()
{
    KV_NEED_VALID();
    if (d->forwardOnly) return setErr(kJetInvalidOperation, "forward-only");
    if (m_editMode != dbEditNone) CancelUpdate();
    if (IsBOF()) return setErr(kJetNoCurrentRecord);
    moveTo(*d, firstLive(*d, d->pos - 1, -1));
    return ok();
}

int Recordset::FieldCount() const { return static_cast<int>(d->fields.size()); }

const Field* Recordset::FieldInfo(int position) const
{
    if (position < 0 || position >= FieldCount()) return setErr(kJetItemNotFound), nullptr;
    return &d->fields[position];
}

const Field* Recordset::FieldInfo(std::string_view name) const
{
    auto it = findField(*d, name);
    if (it == d->fieldIndex.end()) return setErr(kJetItemNotFound, name), nullptr;
    return &d->fields[it->second];
}

[[gnu::hot]] int Recordset::GetFieldValue(int position, Value& out)
{
    KV_NEED_VALID();
    if (position < 0 || static_cast<size_t>(position) >= d->fields.size()) return setErr(kJetItemNotFound);
    if (m_editMode != dbEditNone) {
        out = d->buffer[position];
        return ok();
    }
    if (d->rowValid && d->ahead.asked[position]) {
        // The row at hand (a Seek reads it whole): read the fields one after another.
        out = d->row[position];
        return ok();
    }
    if (d->materialized) {
        // A copied set's rows are read where they are kept: no copy of the whole row per move.
        if (d->pos < 0 || d->pos >= static_cast<int64_t>(d->keys.size())) return setErr(kJetNoCurrentRecord);
        if (d->deleted[d->pos]) return setErr(kJetRecordDeleted);
        out = d->rows.get(static_cast<size_t>(d->pos), static_cast<size_t>(position));
        return ok();
    }
    if (!d->rowValid) {
        if (const int64_t row = aheadRow(*d, static_cast<size_t>(position)); row >= 0) {
            out = d->ahead.rows.get(static_cast<size_t>(row), static_cast<size_t>(d->ahead.colOf[position]));
            return ok();
        }
    } else if (!d->ahead.asked[position]) {
        d->ahead.asked[position] = 1;
        d->ahead.from = -1;
    }
    if (int e = loadRow(*d)) return e;
    out = d->row[position];
    return ok();
}

int Recordset::GetFieldValue(std::string_view name, Value& out)
{
    const int64_t pos = fieldPosition(*d, name);
    if (pos < 0) return setErr(kJetItemNotFound, name);
    return GetFieldValue(static_cast<int>(pos), out);
}

Value Recordset::Fields(std::string_view name)
{
    // A copied set's cell is made straight into the value handed back: a walk reads several
    // fields of every row this way.
    const int64_t pos = fieldPosition(*d, name);
    if (pos >= 0 && d->materialized && m_editMode == dbEditNone && d->valid() && d->pos >= 0 &&
        d->pos < static_cast<int64_t>(d->keys.size()) && !d->deleted[d->pos]) {
        ok();
        return d->rows.get(static_cast<size_t>(d->pos), static_cast<size_t>(pos));
    }
    Value v;  // one object, handed back without a copy
    if (pos < 0) setErr(kJetItemNotFound, name);
    else if (GetFieldValue(static_cast<int>(pos), v) != 0) v = Value();
    return v;
}

[[gnu::hot]] int Recordset::SetFieldValue(int position, const Value& v)
{
    KV_NEED_VALID();
    if (position < 0 || static_cast<size_t>(position) >= d->fields.size()) return setErr(kJetItemNotFound);
    if (m_editMode == dbEditNone) return setErr(kJetUpdateWithoutEdit);
    const Field& f = d->fields[position];
    if (f.Attributes & dbAutoIncrField) return setErr(kJetReadOnly, f.Name);
    // Converted straight into the edit buffer: coerce leaves it as it was when it refuses.
    if (int e = coerce(f, v, d->buffer[position])) return e;
    d->dirty[position] = 1;
    return ok();
}

[[gnu::hot]] int Recordset::SetFieldValue(int position, Value&& v)
{
    KV_NEED_VALID();
    Impl& r = *d;
    if (position < 0 || static_cast<size_t>(position) >= r.fields.size()) return setErr(kJetItemNotFound);
    const Field& f = r.fields[position];
    // A text or binary value handed over for a field of its kind is kept as it is (a row of a
    // long run sets several): checked, then moved into the edit buffer instead of copied. A
    // whole number for a Long field is taken the same way once it is in range, and a real for a
    // Double field (which coerce would make again as it is).
    bool take = false;
    if (m_editMode != dbEditNone && !(f.Attributes & dbAutoIncrField)) {
        switch (v.kind()) {
        case Value::Kind::Long: {
            const int64_t n = *v.longPtr();
            take = f.Type == dbLong && n >= INT32_MIN && n <= INT32_MAX;
            break;
        }
        case Value::Kind::Double: take = f.Type == dbDouble; break;
        case Value::Kind::Text:
            take = f.Type == dbText || f.Type == dbMemo;
            if (take)
                if (int e = checkText(f, *v.textPtr())) return e;
            break;
        case Value::Kind::Binary: take = f.Type == dbLongBinary; break;
        default: break;
        }
    }
    if (!take) return SetFieldValue(position, static_cast<const Value&>(v));
    // A number is copied (its eight bytes, inline); a text or bytes moved.
    Value& slot = r.buffer[position];
    if (v.kind() == Value::Kind::Long || v.kind() == Value::Kind::Double) slot = static_cast<const Value&>(v);
    else slot = std::move(v);
    r.dirty[position] = 1;
    return ok();
}

int Recordset::SetFieldValue(std::string_view name, const Value& v)
{
    const int64_t pos = fieldPosition(*d, name);
    if (pos < 0) return setErr(kJetItemNotFound, name);
    return SetFieldValue(static_cast<int>(pos), v);
}

int Recordset::SetFieldValue(std::string_view name, Value&& v)
{
    const int64_t pos = fieldPosition(*d, name);
    if (pos < 0) return setErr(kJetItemNotFound, name);
    return SetFieldValue(static_cast<int>(pos), std::move(v));
}

int Recordset::Edit()
{
    KV_NEED_VALID();
    if (!d->updatable || d->db->m_readOnly) return setErr(kJetReadOnly);
    if (int e = loadRow(*d)) return e;
    d->buffer = d->row;
    d->dirty.assign(d->fields.size(), 0);
    m_editMode = dbEditInProgress;
    return ok();
}

namespace {
// Every value of an edit buffer made Null where it stands: a run of AddNew and Update keeps the
// one buffer, and its texts and bytes are dropped as before.
inline void nullValues(std::vector<Value>& values)
{
    for (Value& v : values) {
        if (v.isNull()) continue;
        std::destroy_at(&v);
        std::construct_at(&v);
    }
}

// The edit buffer and flags made anew for a set whose last edit left them in another size.
[[gnu::noinline]] void freshBuffer(Recordset::Impl& r)
{
    const size_t n = r.fields.size();
    r.buffer.clear();
    r.buffer.resize(n);
    r.dirty.assign(n, 0);
}
} // namespace

[[gnu::hot]] int Recordset::AddNew()
{
    KV_NEED_VALID();
    Impl& r = *d;
    if (!r.updatable || r.db->m_readOnly) return setErr(kJetReadOnly);
    const size_t n = r.fields.size();
    // The buffer and the flags of the last row cleared where they stand.
    if (r.buffer.size() == n && r.dirty.size() == n) [[likely]] {
        Value* values = r.buffer.data();
        char* dirty = r.dirty.data();
        for (size_t i = 0; i < n; ++i) {
            dirty[i] = 0;
            if (!values[i].isNull()) [[unlikely]] {
                std::destroy_at(&values[i]);
                std::construct_at(&values[i]);
            }
        }
    } else {
        freshBuffer(r);
    }
    // Booleans are never Null: False in a new row.
    for (size_t i : r.boolCols) {
        std::destroy_at(&r.buffer[i]);
        std::construct_at(&r.buffer[i], Value::boolean(false));
    }
    m_editMode = dbEditAdd;
    return ok();
}

int Recordset::CancelUpdate()
{
    KV_NEED_VALID();
    if (m_editMode == dbEditNone) return setErr(kJetUpdateWithoutEdit);
    m_editMode = dbEditNone;
    d->buffer.clear();
    return ok();
}

namespace {
// The fields of the table's primary key, learnt at the first Update.
[[gnu::noinline]] void learnPrimaryCols(Recordset::Impl& r)
{
    if (TableDef* td = r.db->TableDefs(r.table)) {
        for (int i = 0; i < td->IndexCount(); ++i) {
            const Index& idx = *td->Indexes(i);
            if (!idx.Primary) continue;
            for (const IndexField& f : idx.Fields) {
                auto it = findField(r, f.Name);
                if (it != r.fieldIndex.end()) r.primaryCols.push_back(it->second);
            }
        }
    }
    r.primaryKnown = true;
}

// Jet refuses a Null in a primary key before it writes anything.
[[gnu::noinline]] int nullInPrimary(const Recordset::Impl& r, bool adding)
{
    for (size_t c : r.primaryCols)
        if (r.buffer[c].isNull() && (adding || r.dirty[c])) return setErr(kJetNullInIndex, r.fields[c].Name);
    return 0;
}

// The changed columns, in a list the set keeps: a long run of Updates takes no allocation per
// row for it.
void listChanged(Recordset::Impl& r)
{
    r.changedCols.clear();
    for (size_t i = 0; i < r.fields.size(); ++i)
        if (r.dirty[i]) r.changedCols.push_back(i);
}

// The insert of a new row's changed fields, prepared once per set of fields (`mask` for a table
// of up to 64 fields) and kept as the set's last insert; the list of the changed columns is made
// for a wider table, whose rows bind through it. Null (and err) when the engine refuses it.
[[gnu::noinline]] sqlite3_stmt* insertStatement(Recordset::Impl& r, uint64_t mask, int& err)
{
    err = 0;
    const bool cacheable = r.fields.size() <= 64;
    sqlite3_stmt* st = nullptr;
    if (cacheable) {
        auto it = r.insertStmts.find(mask);
        if (it != r.insertStmts.end()) st = it->second;
    }
    if (!st || !cacheable) listChanged(r);
    if (!st) {
        const std::vector<size_t>& cols = r.changedCols;
        std::string sql = "INSERT INTO " + quoteName(r.table);
        if (cols.empty()) {
            sql += " DEFAULT VALUES";
        } else {
            std::string names, marks;
            for (size_t k = 0; k < cols.size(); ++k) {
                names += (k ? ", " : "") + quoteName(r.fields[cols[k]].Name);
                marks += k ? ", ?" : "?";
            }
            sql += " (" + names + ") VALUES (" + marks + ")";
        }
        st = r.db->d->prepare(sql, err);
        if (!st) return nullptr;
        if (cacheable) r.insertStmts.emplace(mask, st);
    }
    if (cacheable) {
        r.lastInsert = st;
        r.lastInsertMask = mask;
    }
    return st;
}

// Update of an edited row: writes the changed fields to the row at the set's position.
[[gnu::noinline]] int writeEdit(Recordset::Impl& r, int64_t& lastModified)
{
    if (r.pos < 0 || r.pos >= static_cast<int64_t>(r.keys.size())) return setErr(kJetNoCurrentRecord);
    listChanged(r);
    const std::vector<size_t>& cols = r.changedCols;
    if (!cols.empty()) {
        std::string sql = "UPDATE " + quoteName(r.table) + " SET ";
        for (size_t k = 0; k < cols.size(); ++k) sql += (k ? ", " : "") + quoteName(r.fields[cols[k]].Name) + " = ?";
        sql += " WHERE rowid = ?";
        int err = 0;
        sqlite3_stmt* st = r.db->d->prepare(sql, err);
        if (!st) return err;
        StmtUse use{st, false};
        size_t large = 0;
        for (size_t k = 0; k < cols.size(); ++k) large += bindValue(st, static_cast<int>(k + 1), r.buffer[cols[k]]);
        sqlite3_bind_int64(st, static_cast<int>(cols.size() + 1), r.keys[r.pos]);
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) return sqliteErr(r.db->d->db, rc);
        if (large) r.db->d->wroteLarge(large);
        if (sqlite3_changes(r.db->d->db) == 0) return setErr(kJetRecordDeleted);
    }
    if (r.materialized) r.rows.set(static_cast<size_t>(r.pos), r.buffer);
    lastModified = r.keys[r.pos];
    r.rowValid = false;
    return 0;
}
} // namespace

// A new row of a long run of AddNew takes the short way: the insert it needs is the one of the
// row before (the same fields set), bound straight from the edit buffer. The rest is done apart.
[[gnu::hot]] int Recordset::Update()
{
    KV_NEED_VALID();
    if (m_editMode == dbEditNone) return setErr(kJetUpdateWithoutEdit);
    Impl& r = *d;
    if (!r.primaryKnown) [[unlikely]]
        learnPrimaryCols(r);
    if (!r.primaryCols.empty()) [[unlikely]]
        if (int e = nullInPrimary(r, m_editMode == dbEditAdd)) return e;
    if (m_editMode == dbEditAdd) {
        const size_t n = r.fields.size();
        const char* dirty = r.dirty.data();
        // A table of up to 64 fields keeps its inserts by the set of fields given, as a mask: the
        // fields bound are its bits, in the order of the insert's columns.
        uint64_t mask = 0;
        sqlite3_stmt* st = nullptr;
        if (n <= 64) {
            for (size_t i = 0; i < n; ++i) mask |= uint64_t{dirty[i] != 0} << i;
            if (r.lastInsert && r.lastInsertMask == mask) st = r.lastInsert;
        }
        if (!st) [[unlikely]] {
            int err = 0;
            st = insertStatement(r, mask, err);
            if (!st) return err;
        }
        // Every parameter is bound anew on each use, so the bindings are kept (see StmtUse).
        const Value* values = r.buffer.data();
        size_t large = 0;
        if (n <= 64) {
            int k = 0;
            for (uint64_t m = mask; m; m &= m - 1) large += bindInline(st, ++k, values[std::countr_zero(m)]);
        } else {
            const std::vector<size_t>& cols = r.changedCols;
            for (size_t k = 0; k < cols.size(); ++k) large += bindValue(st, static_cast<int>(k + 1), values[cols[k]]);
        }
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) [[unlikely]] {
            const int e = sqliteErr(r.db->d->db, rc);
            sqlite3_reset(st);
            return e;  // the buffer stays pending
        }
        sqlite3_reset(st);
        if (large) r.db->d->wroteLarge(large);
        const int64_t rowid = sqlite3_last_insert_rowid(r.db->d->db);
        const bool atEof = r.pos >= static_cast<int64_t>(r.keys.size());
        r.keys.push_back(rowid);
        r.deleted.push_back(0);
        if (r.materialized) r.rows.push_back(r.buffer);
        ++r.live;
        if (atEof) r.pos = static_cast<int64_t>(r.keys.size());
        m_lastModified = rowid;
    } else if (int e = writeEdit(r, m_lastModified)) {
        return e;
    }
    m_editMode = dbEditNone;
    nullValues(r.buffer);
    return ok();
}

int Recordset::Delete()
{
    KV_NEED_VALID();
    Impl& r = *d;
    if (!r.updatable || r.db->m_readOnly) return setErr(kJetReadOnly);
    if (r.pos < 0 || r.pos >= static_cast<int64_t>(r.keys.size())) return setErr(kJetNoCurrentRecord);
    if (r.deleted[r.pos]) return setErr(kJetRecordDeleted);
    int err = 0;
    sqlite3_stmt* st = r.db->d->prepare("DELETE FROM " + quoteName(r.table) + " WHERE rowid = ?", err);
    if (!st) return err;
    StmtUse use{st};
    sqlite3_bind_int64(st, 1, r.keys[r.pos]);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) return sqliteErr(r.db->d->db, rc);
    if (sqlite3_changes(r.db->d->db) == 0) return setErr(kJetRecordDeleted);
    r.deleted[r.pos] = 1;
    --r.live;
    r.rowValid = false;
    if (m_editMode != dbEditNone) m_editMode = dbEditNone;
    return ok();
}

int64_t Recordset::Bookmark() const
{
    if (d->pos < 0 || d->pos >= static_cast<int64_t>(d->keys.size())) return setErr(kJetNoCurrentRecord), 0;
    return d->keys[d->pos];
}

int Recordset::SetBookmark(int64_t bookmark)
{
    KV_NEED_VALID();
    const int64_t at = d->positions().find(bookmark);
    if (at < 0) return setErr(kJetInvalidOperation, "bookmark");
    if (d->deleted[static_cast<size_t>(at)]) return setErr(kJetRecordDeleted);
    if (m_editMode != dbEditNone) CancelUpdate();
    moveTo(*d, at);
    return ok();
}

namespace {
enum class FindDir { First, Next, Last, Previous };

int find(Recordset& rs, Recordset::Impl& r, std::string_view criteria, FindDir dir, bool& noMatch, int& editMode)
{
    if (!r.valid()) return setErr(kJetObjectInvalid);
    if (r.table.empty()) return setErr(kJetOperationNotSupported);
    if (r.forwardOnly) return setErr(kJetOperationNotSupported);
    auto crit = translateJet(criteria, JetTextKind::Expression);
    if (!crit) return setErr(crit.error());
    if (editMode != dbEditNone) rs.CancelUpdate();
    std::string sql = "SELECT rowid FROM " + quoteName(r.table);
    if (!crit->sql.empty()) sql += " WHERE " + crit->sql;
    std::vector<int64_t> hits;
    if (int e = queryKeys(r, sql, crit->params, hits)) return e;
    std::unordered_set<int64_t> match(hits.begin(), hits.end());
    const int64_t n = static_cast<int64_t>(r.keys.size());
    int64_t start = 0, step = 1;
    switch (dir) {
    case FindDir::First: start = 0; step = 1; break;
    case FindDir::Last: start = n - 1; step = -1; break;
    case FindDir::Next: start = r.pos + 1; step = 1; break;
    case FindDir::Previous: start = r.pos - 1; step = -1; break;
    }
    for (int64_t p = start; p >= 0 && p < n; p += step) {
        if (!r.deleted[p] && match.count(r.keys[p])) {
            noMatch = false;
            moveTo(r, p);
            return ok();
        }
    }
    // Rows added to the table since the set opened (through another set) are picked up when
    // they match and pass the set's own condition; they join the keyset at its end.
    if (!r.materialized && !match.empty()) {
        std::vector<int64_t> fresh;
        std::vector<Value> params = r.whereParams;
        params.insert(params.end(), crit->params.begin(), crit->params.end());
        if (int e = queryKeys(r, keysetSql(r, crit->sql, r.orderSql), params, fresh)) return e;
        for (int64_t k : fresh) {
            if (r.positions().find(k) >= 0) continue;
            r.keys.push_back(k);
            r.deleted.push_back(0);
            ++r.live;
            noMatch = false;
            moveTo(r, static_cast<int64_t>(r.keys.size()) - 1);
            return ok();
        }
    }
    noMatch = true;
    moveTo(r, n);
    return ok();
}
} // namespace

int Recordset::FindFirst(std::string_view c) { return find(*this, *d, c, FindDir::First, m_noMatch, m_editMode); }
int Recordset::FindNext(std::string_view c) { return find(*this, *d, c, FindDir::Next, m_noMatch, m_editMode); }
int Recordset::FindLast(std::string_view c) { return find(*this, *d, c, FindDir::Last, m_noMatch, m_editMode); }
int Recordset::FindPrevious(std::string_view c) { return find(*this, *d, c, FindDir::Previous, m_noMatch, m_editMode); }

std::unique_ptr<Recordset> Recordset::OpenRecordset(int type, int options)
{
    if (!d->valid()) return setErr(kJetObjectInvalid), nullptr;
    if (d->table.empty() || d->materialized) return setErr(kJetOperationNotSupported), nullptr;
    auto filter = translateJet(Filter, JetTextKind::Expression);
    if (!filter) return setErr(filter.error()), nullptr;
    auto sort = translateJet(Sort, JetTextKind::OrderList);
    if (!sort) return setErr(sort.error()), nullptr;

    std::vector<int64_t> hits;
    if (sort->sql.empty()) {
        // The keys keep this set's order: the passing ones are only looked up.
        std::string sql = "SELECT rowid FROM " + quoteName(d->table);
        if (!filter->sql.empty()) sql += " WHERE " + filter->sql;
        if (queryKeys(*d, sql, filter->params, hits) != 0) return nullptr;
    } else if (orderedKeys(*d, filter->sql, filter->params, sort->sql, hits) != 0) {
        return nullptr;
    }

    std::vector<int64_t> keys;
    if (!sort->sql.empty() && std::adjacent_find(d->keys.begin(), d->keys.end(), std::greater_equal<>()) == d->keys.end()) {
        // This set's keys ascend (a table's set in key order): each hit is found by a search.
        for (int64_t k : hits) {
            auto it = std::lower_bound(d->keys.begin(), d->keys.end(), k);
            if (it != d->keys.end() && *it == k && !d->deleted[static_cast<size_t>(it - d->keys.begin())]) keys.push_back(k);
        }
    } else if (!sort->sql.empty()) {
        const auto& positions = d->positions();
        for (int64_t k : hits) {
            const int64_t at = positions.find(k);
            if (at >= 0 && !d->deleted[static_cast<size_t>(at)]) keys.push_back(k);
        }
    } else {
        std::unordered_set<int64_t> pass(hits.begin(), hits.end());
        for (size_t i = 0; i < d->keys.size(); ++i)
            if (!d->deleted[i] && pass.count(d->keys[i])) keys.push_back(d->keys[i]);
    }
    auto rs = std::unique_ptr<Recordset>(new Recordset(d->db));
    Impl& n = *rs->d;
    n.table = d->table;
    n.fields = d->fields;
    n.updatable = d->updatable && !(options & dbReadOnly) && type != dbOpenSnapshot;
    n.forwardOnly = type == dbOpenForwardOnly;
    n.whereSql = d->whereSql;
    n.whereParams = d->whereParams;
    if (!filter->sql.empty()) {
        n.whereSql = n.whereSql.empty() ? filter->sql : "(" + n.whereSql + ") AND (" + filter->sql + ")";
        n.whereParams.insert(n.whereParams.end(), filter->params.begin(), filter->params.end());
    }
    n.orderSql = sort->sql.empty() ? d->orderSql : sort->sql;
    indexFields(n);
    setKeys(n, std::move(keys));
    if (type == dbOpenSnapshot || type == dbOpenForwardOnly) {
        n.materialized = true;
        for (size_t i = 0; i < n.keys.size(); ++i) {
            n.pos = static_cast<int64_t>(i);
            n.rowValid = false;
            n.materialized = false;
            const int e = loadRow(n);
            n.materialized = true;
            if (e) return nullptr;
            n.rows.push_back(n.row);
        }
    }
    rs->m_type = type;
    moveTo(n, firstLive(n, 0, 1));
    ok();
    return rs;
}

namespace {
// Only text sorts in the JPN order; other columns keep the plain order so their index serves.
std::string orderTerm(const Recordset::Impl& r, const std::string& name)
{
    auto it = findField(r, name);
    const bool text = it == r.fieldIndex.end() || r.fields[it->second].Type == dbText || r.fields[it->second].Type == dbMemo;
    return quoteName(name) + (text ? " COLLATE JPN" : "");
}
} // namespace

int Recordset::SetCurrentIndex(std::string_view indexName)
{
    KV_NEED_VALID();
    if (m_type != dbOpenTable) return setErr(kJetOperationNotSupported);
    TableDef* td = d->db->TableDefs(d->table);
    if (!td) return t_last.err.Number;
    const Index* idx = nullptr;
    for (const Index& i : td->m_indexes)
        if (upperAscii(i.Name) == upperAscii(indexName)) idx = &i;
    if (!idx) return setErr(kJetNotAnIndex, indexName);
    d->indexCopy = *idx;
    d->seekPlans.clear();
    d->lastSeek = nullptr;
    d->currentIndex = &d->indexCopy;
    std::string order;
    for (const IndexField& f : idx->Fields) {
        if (!order.empty()) order += ", ";
        order += orderTerm(*d, f.Name) + ((f.Attributes & dbDescending) ? " DESC" : "");
    }
    d->orderSql = order;
    return Requery();
}

[[gnu::hot]] int Recordset::Seek(std::string_view comparison, const std::vector<Value>& keys)
{
    KV_NEED_VALID();
    if (m_type != dbOpenTable) return setErr(kJetOperationNotSupported);
    if (!d->currentIndex) return setErr(kJetNoIndexSet);
    const Index& idx = *d->currentIndex;
    if (keys.empty() || keys.size() > idx.Fields.size()) return setErr(kJetInvalidOperation, "key count");
    // One of = >= > <= <, told by its characters (a lookup run makes thousands of Seeks).
    const size_t cn = comparison.size();
    const char c0 = cn ? comparison[0] : 0;
    const bool oneChar = cn == 1, withEq = cn == 2 && comparison[1] == '=';
    const bool eq = oneChar && c0 == '=';
    const bool ge = withEq && c0 == '>', gt = oneChar && c0 == '>', le = withEq && c0 == '<', lt = oneChar && c0 == '<';
    if (!(eq || ge || gt || le || lt)) return setErr(kJetInvalidOperation, comparison);
    const char op = eq ? '=' : ge ? 'G' : gt ? '>' : le ? 'L' : '<';
    if (m_editMode != dbEditNone) CancelUpdate();

    // The statement depends on the comparison and on which keys are texts or Null; it is
    // prepared once per shape and reused for every Seek of that shape. The shape of the last
    // Seek is kept apart: a run of lookups of one shape finds it without a lookup of its own.
    char shape[8];
    const size_t shapeSize = std::min(keys.size(), sizeof shape);
    for (size_t k = 0; k < shapeSize; ++k) shape[k] = keys[k].isNull() ? 'n' : (keys[k].kind() == Value::Kind::Text ? 't' : 'v');
    const bool sameShape = d->lastSeek && keys.size() <= sizeof shape && d->lastSeekOp == op && d->lastSeekShapeSize == shapeSize &&
                           std::memcmp(d->lastSeekShape, shape, shapeSize) == 0;
    std::string plan;
    if (!sameShape) {
        plan.assign(comparison);
        plan += '|';
        for (const Value& k : keys) plan += k.isNull() ? 'n' : (k.kind() == Value::Kind::Text ? 't' : 'v');
    }
    sqlite3_stmt* st = sameShape ? d->lastSeek : nullptr;
    if (!st)
        if (auto pit = d->seekPlans.find(plan); pit != d->seekPlans.end()) st = pit->second;
    if (!st) {
        auto col = [&](size_t k) {
            return quoteName(idx.Fields[k].Name) + (keys[k].kind() == Value::Kind::Text ? " COLLATE JPN" : "");
        };
        std::string where;
        if (eq) {
            for (size_t k = 0; k < keys.size(); ++k) where += (k ? " AND " : "") + col(k) + (keys[k].isNull() ? " IS NULL" : " = ?");
        } else {
            // Rows after (or before) the key in index order: a lexicographic comparison where a
            // descending field flips its operator.
            const bool forward = ge || gt;
            for (size_t k = 0; k < keys.size(); ++k) {
                std::string term = "(";
                for (size_t j = 0; j < k; ++j) term += col(j) + " = ? AND ";
                const bool desc = idx.Fields[k].Attributes & dbDescending;
                term += col(k) + ((forward != desc) ? " > ?" : " < ?") + ")";
                where += (k ? " OR " : "") + term;
            }
            if (ge || le) {
                where += " OR (";
                for (size_t k = 0; k < keys.size(); ++k) where += (k ? " AND " : "") + col(k) + " = ?";
                where += ")";
            }
        }
        std::string order;
        const bool backward = le || lt;
        for (const IndexField& f : idx.Fields) {
            const bool desc = (f.Attributes & dbDescending) != backward;
            order += orderTerm(*d, f.Name) + (desc ? " DESC, " : ", ");
        }
        order += backward ? "rowid DESC" : "rowid";
        const std::string sql = "SELECT rowid, " + d->columnList + " FROM " + quoteName(d->table) + " WHERE " + where +
                                " ORDER BY " + order + " LIMIT 1";
        int err = 0;
        st = d->db->d->prepare(sql, err);
        if (!st) return err;
        d->seekPlans.emplace(plan, st);
    }
    if (!sameShape && keys.size() <= sizeof shape) {
        d->lastSeek = st;
        d->lastSeekOp = op;
        d->lastSeekShapeSize = shapeSize;
        std::memcpy(d->lastSeekShape, shape, shapeSize);
    }
    StmtUse use{st, false};  // every parameter is bound below, on every Seek
    int n = 1;
    if (eq) {
        for (const Value& k : keys)
            if (!k.isNull()) bindValue(st, n++, k);
    } else {
        for (size_t k = 0; k < keys.size(); ++k)
            for (size_t j = 0; j <= k; ++j) bindValue(st, n++, keys[j]);
        if (ge || le)
            for (const Value& k : keys) bindValue(st, n++, k);
    }
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) {
        m_noMatch = true;
        moveTo(*d, static_cast<int64_t>(d->keys.size()));
        return ok();
    }
    if (rc != SQLITE_ROW) return sqliteErr(d->db->d->db, rc);
    const int64_t rowid = sqlite3_column_int64(st, 0);
    int64_t at = d->positions().find(rowid);
    if (at < 0 || d->deleted[static_cast<size_t>(at)]) {
        // A table-type set shows the live table: a row added meanwhile joins by a refresh.
        sqlite3_reset(st);
        if (int e = Requery()) return e;
        at = d->positions().find(rowid);
        if (at < 0) return setErr(kJetRecordDeleted);
    }
    m_noMatch = false;
    d->pos = at;
    d->row.resize(d->fields.size());
    if (sqlite3_stmt_busy(st)) {
        for (size_t i = 0; i < d->fields.size(); ++i) d->row[i] = readColumn(st, static_cast<int>(i + 1), d->fields[i].Type);
        d->rowValid = true;
    } else {
        d->rowValid = false;
    }
    return ok();
}

int Recordset::Requery()
{
    KV_NEED_VALID();
    if (d->table.empty() || d->materialized) return setErr(kJetOperationNotSupported);
    if (m_editMode != dbEditNone) CancelUpdate();
    std::vector<int64_t> keys;
    if (!d->appendOnly)
        if (int e = orderedKeys(*d, d->whereSql, d->whereParams, d->orderSql, keys)) return e;
    setKeys(*d, std::move(keys));
    moveTo(*d, firstLive(*d, 0, 1));
    return ok();
}

// ---------------------------------------------------------------------------------------------
// Database operations

std::unique_ptr<Recordset> Database::OpenRecordset(std::string_view source, int type, int options)
{
    return OpenRecordset(source, type, options, {});
}

std::unique_ptr<Recordset> Database::OpenRecordset(std::string_view source, int type, int options, const std::vector<Value>& args)
{
    if (!d->db) return setErr(kJetObjectInvalid), nullptr;
    std::string_view trimmed = source;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    if (trimmed.empty()) return setErr(kJetUnknownTable), nullptr;
    const bool isSql = trimmed.size() > 7 && upperAscii(trimmed.substr(0, 7)) == "SELECT ";
    if (type == 0) type = isSql ? dbOpenDynaset : dbOpenTable;
    if (type == dbOpenTable && isSql) return setErr(kJetInvalidOperation, "table-type set on a query"), nullptr;

    auto rs = std::unique_ptr<Recordset>(new Recordset(this));
    Recordset::Impl& r = *rs->d;
    rs->m_type = type;
    r.appendOnly = options & dbAppendOnly;
    r.forwardOnly = type == dbOpenForwardOnly;
    r.updatable = !(options & dbReadOnly) && type != dbOpenSnapshot && type != dbOpenForwardOnly && !m_readOnly;

    SimpleSelect simple;
    if (isSql) simple = d->simpleSelect(trimmed);
    else simple.table = std::string(trimmed.front() == '[' && trimmed.back() == ']' ? trimmed.substr(1, trimmed.size() - 2) : trimmed);

    if (!simple.table.empty()) {
        TableDef* td = TableDefs(simple.table);
        if (!td) return setErr(isSql ? kJetUnknownTable : kJetUnknownTable, simple.table), nullptr;
        r.table = td->Name();
        if (simple.columns.empty()) {
            r.fields = td->m_fields;
        } else {
            for (const std::string& c : simple.columns) {
                const Field* f = td->Fields(c);
                if (!f) return setErr(kJetUnknownField, c), nullptr;
                r.fields.push_back(*f);
            }
        }
        auto where = translateJet(simple.where, JetTextKind::Expression, args);
        if (!where) return setErr(where.error().code == kJetSyntaxInExpression ? kJetSyntaxInExpression : where.error().code, where.error().message), nullptr;
        auto order = translateJet(simple.orderBy, JetTextKind::OrderList);
        if (!order) return setErr(order.error()), nullptr;
        r.whereSql = where->sql;
        r.whereParams = where->params;
        r.orderSql = order->sql;
        indexFields(r);
        // A copied set is read inside one read transaction of its own (unless the caller's
        // transaction is open): the rows are one consistent state, and the engine takes its
        // file lock once instead of once per row.
        const bool copied = type == dbOpenSnapshot || type == dbOpenForwardOnly;
        struct ReadTransaction {
            sqlite3* db = nullptr;
            ~ReadTransaction()
            {
                if (db) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
        } readTx;
        if (copied && sqlite3_get_autocommit(d->db) && sqlite3_exec(d->db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
            readTx.db = d->db;
        if (copied && !r.appendOnly) {
            // Keys and rows come from one statement. An order on plain columns is taken here
            // (RowSorter), so the engine streams the rows instead of sorting whole copies. The
            // rows' values go to the set through kKeepRow where the engine takes that many
            // arguments; the statement hands back each row's number in the set.
            RowSorter sorter;
            const bool ownSort = sorter.parse(r.orderSql);
            const bool keep = !r.fields.empty() && r.fields.size() < static_cast<size_t>(sqlite3_limit(d->db, SQLITE_LIMIT_FUNCTION_ARG, -1));
            // Terms that are fields are taken from the kept row's values: the statement need not
            // hand them back again.
            std::vector<size_t> termFields;
            const bool termsKept = keep && ownSort && sorter.termFields(r.fields, r.table, termFields);
            const std::string cells = keep ? std::string(kKeepRow) + "(rowid, " + r.columnList + ")" : r.columnList;
            std::string sql;
            if (ownSort) {
                sql = "SELECT rowid, " + cells + (termsKept ? std::string() : sorter.columns()) + " FROM " + quoteName(r.table);
                if (!r.whereSql.empty()) sql += " WHERE " + r.whereSql;
            } else {
                sql = keysetSql(r, {}, r.orderSql);
                sql.replace(0, std::string_view("SELECT rowid").size(), "SELECT rowid, " + cells);
            }
            int err = 0;
            sqlite3_stmt* st = d->prepare(sql, err);
            if (!st) return nullptr;
            StmtUse use{st};
            for (size_t i = 0; i < r.whereParams.size(); ++i) bindValue(st, static_cast<int>(i + 1), r.whereParams[i]);
            RowSink rowSink{&r.rows, &r.fields, termsKept ? &sorter : nullptr, &termFields};
            struct SinkUse {
                Database::Impl* d = nullptr;
                ~SinkUse()
                {
                    if (d) d->rowSink = nullptr;
                }
            } sinkUse;
            if (keep) {
                sinkUse.d = d.get();
                d->rowSink = &rowSink;
            }
            std::vector<int64_t> keys;
            std::vector<uint32_t> kept;  // per row handed back: its row in the set
            bool keptInOrder = true;
            const int termsAt = keep ? 2 : 1 + static_cast<int>(r.fields.size());
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                keys.push_back(sqlite3_column_int64(st, 0));
                if (keep) {
                    const int64_t row = sqlite3_column_int64(st, 1);
                    if (row < 0 || static_cast<size_t>(row) >= r.rows.size()) return setErr(kJetInvalidOperation, "row not kept"), nullptr;
                    keptInOrder = keptInOrder && static_cast<size_t>(row) == kept.size();
                    kept.push_back(static_cast<uint32_t>(row));
                } else {
                    r.rows.appendFrom(st, 1, r.fields);
                }
                if (ownSort && !termsKept) sorter.append(st, termsAt, keys.back());
            }
            if (rc != SQLITE_DONE) return sqliteErr(d->db, rc), nullptr;
            // The engine calls the function as it meets the rows; where it hands them back in
            // another order (its own sort), or met rows it did not hand back, the set follows what
            // it handed back. Terms taken from the kept rows follow the rows as they were met, so
            // there the two orders must agree (a statement without ORDER BY hands rows back as it
            // meets them).
            if (keep && (!keptInOrder || r.rows.size() != kept.size())) {
                if (termsKept) return setErr(kJetInvalidOperation, "rows kept out of order"), nullptr;
                r.rows.permute(kept);
            }
            if (ownSort) {
                const std::vector<uint32_t> order = sorter.order();
                std::vector<int64_t> sorted(keys.size());
                for (size_t i = 0; i < order.size(); ++i) sorted[i] = keys[order[i]];
                keys.swap(sorted);
                r.rows.permute(order);
            }
            setKeys(r, std::move(keys));
            r.materialized = true;
            moveTo(r, firstLive(r, 0, 1));
            ok();
            return rs;
        }
        if (rs->Requery() != 0) return nullptr;
        if (copied) {
            for (size_t i = 0; i < r.keys.size(); ++i) {
                r.pos = static_cast<int64_t>(i);
                r.rowValid = false;
                if (loadRow(r) != 0) return nullptr;
                r.rows.push_back(r.row);
            }
            r.materialized = true;
            moveTo(r, firstLive(r, 0, 1));
        }
        ok();
        return rs;
    }

    // Any other SELECT (grouping, several tables, expressions): rows copied at open, read-only.
    auto t = translateJet(trimmed, JetTextKind::Statement, args);
    if (!t) return setErr(t.error()), nullptr;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(d->db, t->sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) return sqliteErr(d->db, rc), nullptr;
    if (!sqlite3_stmt_readonly(st)) {
        sqlite3_finalize(st);
        return setErr(kJetInvalidSql), nullptr;
    }
    for (size_t i = 0; i < t->params.size(); ++i) bindValue(st, static_cast<int>(i + 1), t->params[i]);
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) {
        const char* decl = sqlite3_column_decltype(st, i);
        Field f = fieldFromDeclared(sqlite3_column_name(st, i), decl ? decl : "", false, {});
        if (!decl) f.Type = 0;
        r.fields.push_back(f);
    }
    std::vector<int64_t> keys;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        r.rows.appendFrom(st, 0, r.fields);
        keys.push_back(static_cast<int64_t>(keys.size()));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return sqliteErr(d->db, rc), nullptr;
    indexFields(r);
    r.updatable = false;
    r.materialized = true;
    setKeys(r, std::move(keys));
    moveTo(r, firstLive(r, 0, 1));
    ok();
    return rs;
}

int Database::Execute(std::string_view jetSql) { return Execute(jetSql, {}); }

int Database::Execute(std::string_view jetSql, const std::vector<Value>& args)
{
    if (!d->db) return setErr(kJetObjectInvalid);
    auto t = translateJet(jetSql, JetTextKind::Statement, args);
    if (!t) return setErr(t.error());
    if (upperAscii(t->sql.substr(0, 6)) == "SELECT") return setErr(kJetCannotExecuteSelect);
    if (m_readOnly) return setErr(kJetReadOnly);
    ++d->edits;
    // A statement with bound values is one text however often it runs (the refresh marks each
    // file's rows with one): it is kept prepared. Texts that carry their values are not kept.
    const bool keep = !args.empty();
    sqlite3_stmt* st = nullptr;
    int rc = SQLITE_OK;
    if (keep) {
        int err = 0;
        st = d->prepare(t->sql, err);
        if (!st) return err;
    } else if ((rc = sqlite3_prepare_v2(d->db, t->sql.c_str(), -1, &st, nullptr)) != SQLITE_OK) {
        return sqliteErr(d->db, rc);
    }
    for (size_t i = 0; i < t->params.size(); ++i) bindValue(st, static_cast<int>(i + 1), t->params[i]);
    rc = sqlite3_step(st);
    const int err = rc == SQLITE_DONE ? 0 : sqliteErr(d->db, rc);
    if (!err) m_recordsAffected = sqlite3_changes64(d->db);
    if (keep) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    } else {
        sqlite3_finalize(st);
    }
    return err ? err : ok();
}

namespace {

// The directions of an index's key terms as its CREATE INDEX text gives them. Files whose small
// integers have a fixed size (dbFixedSizeIntegers) keep every index ascending inside, and the
// engine reports DESC there only through the text.
std::vector<bool> descendingTerms(std::string_view sql)
{
    std::vector<bool> out;
    bool quoted = false;
    int depth = 0;
    std::string term;
    auto endTerm = [&] {
        size_t e = term.find_last_not_of(" \t\n");
        const std::string t = e == std::string::npos ? std::string() : term.substr(0, e + 1);
        bool desc = t.size() >= 5 && std::isspace(static_cast<unsigned char>(t[t.size() - 5]));
        for (size_t k = 0; desc && k < 4; ++k) desc = std::toupper(static_cast<unsigned char>(t[t.size() - 4 + k])) == "DESC"[k];
        out.push_back(desc);
        term.clear();
    };
    for (char c : sql) {
        if (c == '"') quoted = !quoted;  // a doubled quote inside a name toggles twice
        if (!quoted && c == '(') {
            if (++depth == 1) continue;
        } else if (!quoted && c == ')') {
            if (--depth == 0) {
                endTerm();
                break;
            }
        } else if (!quoted && c == ',' && depth == 1) {
            endTerm();
            continue;
        }
        if (depth >= 1) term += c;
    }
    return out;
}
int loadTableDef(Database::Impl& d, const std::string& name, TableDef& td, std::vector<Field>& fields, std::vector<Index>& indexes)
{
    (void)td;
    int err = 0;
    sqlite3_stmt* st = d.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", err);
    if (!st) return err;
    std::string tableSql;
    {
        StmtUse use{st};
        sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_ROW) return setErr(kJetItemNotFound, name);
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        tableSql = p ? p : "";
    }
    sqlite3_stmt* info = nullptr;
    const std::string pragma = "PRAGMA table_info(" + quoteName(name) + ")";
    if (sqlite3_prepare_v2(d.db, pragma.c_str(), -1, &info, nullptr) != SQLITE_OK) return sqliteErr(d.db, SQLITE_ERROR);
    while (sqlite3_step(info) == SQLITE_ROW) {
        const auto* cname = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
        const auto* ctype = reinterpret_cast<const char*>(sqlite3_column_text(info, 2));
        Field f = fieldFromDeclared(cname ? cname : "", ctype ? ctype : "", sqlite3_column_int(info, 5) != 0, tableSql);
        f.Required = sqlite3_column_int(info, 3) != 0 && f.Type != dbBoolean;
        f.OrdinalPosition = sqlite3_column_int(info, 0);
        fields.push_back(f);
    }
    sqlite3_finalize(info);

    sqlite3_stmt* idx = nullptr;
    sqlite3_prepare_v2(d.db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL ORDER BY rowid", -1, &idx, nullptr);
    sqlite3_bind_text(idx, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(idx) == SQLITE_ROW) {
        const std::string stored = reinterpret_cast<const char*>(sqlite3_column_text(idx, 0));
        if (stored.rfind(kInternalIndexPrefix, 0) == 0) continue;  // the engine's own, not the caller's
        Index i;
        if (!unmangleIndex(name, stored, i)) {
            i.Name = stored;  // an index made by another tool keeps its own name
            i.Unique = false;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(idx, 1));
        const std::vector<bool> descending = descendingTerms(text ? text : "");
        sqlite3_stmt* xi = nullptr;
        const std::string xq = "PRAGMA index_xinfo(" + quoteName(stored) + ")";
        sqlite3_prepare_v2(d.db, xq.c_str(), -1, &xi, nullptr);
        while (xi && sqlite3_step(xi) == SQLITE_ROW) {
            if (sqlite3_column_int(xi, 5) == 0) continue;  // not a key column
            const auto* fname = reinterpret_cast<const char*>(sqlite3_column_text(xi, 2));
            const size_t k = i.Fields.size();
            const bool desc = sqlite3_column_int(xi, 3) != 0 || (k < descending.size() && descending[k]);
            i.AppendField(fname ? fname : "", desc ? dbDescending : 0);
        }
        sqlite3_finalize(xi);
        indexes.push_back(std::move(i));
    }
    sqlite3_finalize(idx);
    return 0;
}

int createIndexSql(Database::Impl& d, const std::string& table, const Index& idx)
{
    if (idx.Fields.empty()) return setErr(kJetNoFieldDefined, idx.Name);
    std::string sql = std::string("CREATE ") + (idx.Unique || idx.Primary ? "UNIQUE " : "") + "INDEX " +
                      quoteName(mangleIndex(table, idx)) + " ON " + quoteName(table) + " (";
    for (size_t k = 0; k < idx.Fields.size(); ++k)
        sql += (k ? ", " : "") + quoteName(idx.Fields[k].Name) + ((idx.Fields[k].Attributes & dbDescending) ? " DESC" : "");
    sql += ")";
    return d.exec(sql);
}
} // namespace

TableDef* Database::TableDefs(std::string_view name)
{
    if (!d->db) return setErr(kJetObjectInvalid), nullptr;
    for (auto& t : m_tableDefs)
        if (upperAscii(t->m_name) == upperAscii(name)) return t.get();
    // Jet names are case-insensitive; find the stored spelling first.
    int err = 0;
    sqlite3_stmt* st = d->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_'", err);
    if (!st) return nullptr;
    std::string stored;
    {
        StmtUse use{st};
        while (sqlite3_step(st) == SQLITE_ROW) {
            const std::string n = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (upperAscii(n) == upperAscii(name)) stored = n;
        }
    }
    if (stored.empty()) return setErr(kJetItemNotFound, name), nullptr;
    auto td = std::unique_ptr<TableDef>(new TableDef());
    td->m_name = stored;
    td->m_db = this;
    if (loadTableDef(*d, stored, *td, td->m_fields, td->m_indexes) != 0) return nullptr;
    m_tableDefs.push_back(std::move(td));
    return m_tableDefs.back().get();
}

int Database::TableDefCount()
{
    if (!d->db) return 0;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(d->db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_'", -1, &st, nullptr);
    int n = 0;
    if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n;
}

TableDef* Database::TableDefs(int position)
{
    if (!d->db) return setErr(kJetObjectInvalid), nullptr;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(d->db, "SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_' ORDER BY rowid LIMIT 1 OFFSET ?", -1, &st, nullptr);
    sqlite3_bind_int(st, 1, position);
    std::string name;
    if (position >= 0 && sqlite3_step(st) == SQLITE_ROW) name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    if (name.empty()) return setErr(kJetItemNotFound), nullptr;
    return TableDefs(name);
}

std::unique_ptr<TableDef> Database::CreateTableDef(std::string_view name)
{
    auto td = std::unique_ptr<TableDef>(new TableDef());
    td->m_name = std::string(name);
    return td;
}

int Database::AppendTableDef(std::unique_ptr<TableDef> def)
{
    if (!d->db) return setErr(kJetObjectInvalid);
    if (m_readOnly) return setErr(kJetReadOnly);
    if (!def || def->m_fields.empty()) return setErr(kJetNoFieldDefined);
    if (TableDefs(def->m_name)) return setErr(kJetTableExists, def->m_name);
    std::string sql = "CREATE TABLE " + quoteName(def->m_name) + " (";
    for (size_t i = 0; i < def->m_fields.size(); ++i) sql += (i ? ", " : "") + columnDefinition(def->m_fields[i]);
    sql += ")";
    // The table and its indexes appear together or not at all.
    if (int e = d->exec("SAVEPOINT kvddl")) return e;
    int e = d->exec(sql);
    for (size_t i = 0; !e && i < def->m_indexes.size(); ++i) e = createIndexSql(*d, def->m_name, def->m_indexes[i]);
    if (e) {
        const DaoError saved = t_last.err;
        d->exec("ROLLBACK TO kvddl; RELEASE kvddl");
        t_last.mark() = saved;
        return e;
    }
    if (int r = d->exec("RELEASE kvddl")) return r;
    return TableDefs(def->m_name) ? ok() : t_last.err.Number;
}

int Database::CreateInternalIndex(std::string_view table, const Index& index)
{
    TableDef* td = TableDefs(table);
    if (!td) return t_last.err.Number;
    if (m_readOnly) return setErr(kJetReadOnly);
    if (index.Fields.empty()) return setErr(kJetNoFieldDefined, index.Name);
    std::string sql = "CREATE INDEX IF NOT EXISTS " + quoteName(std::string(kInternalIndexPrefix) + td->m_name + "~" + index.Name) +
                      " ON " + quoteName(td->m_name) + " (";
    for (size_t k = 0; k < index.Fields.size(); ++k) {
        if (!td->Fields(index.Fields[k].Name)) return setErr(kJetUnknownField, index.Fields[k].Name);
        sql += (k ? ", " : "") + quoteName(index.Fields[k].Name) + ((index.Fields[k].Attributes & dbDescending) ? " DESC" : "");
    }
    sql += ")";
    if (int e = d->exec(sql)) return e;
    return ok();
}

int Database::DeleteTableDef(std::string_view name)
{
    TableDef* td = TableDefs(name);
    if (!td) return t_last.err.Number;
    if (m_readOnly) return setErr(kJetReadOnly);
    const std::string stored = td->m_name;
    if (int e = d->exec("DROP TABLE " + quoteName(stored))) return e;
    reloadTableDefs();
    return ok();
}

void Database::reloadTableDefs()
{
    const DaoError saved = t_last.err;
    std::vector<std::unique_ptr<TableDef>> kept;
    for (auto& td : m_tableDefs) {
        std::vector<Field> fields;
        std::vector<Index> indexes;
        if (loadTableDef(*d, td->m_name, *td, fields, indexes) == 0) {
            td->m_fields = std::move(fields);
            td->m_indexes = std::move(indexes);
            kept.push_back(std::move(td));
        } else {
            td->m_db = nullptr;
            m_retiredTableDefs.push_back(std::move(td));
        }
    }
    m_tableDefs = std::move(kept);
    t_last.mark() = saved;
}

int TableDef::AppendField(const Field& field)
{
    for (const Field& f : m_fields)
        if (upperAscii(f.Name) == upperAscii(field.Name)) return setErr(kJetFieldExists, field.Name);
    Field f = field;
    f.OrdinalPosition = static_cast<int>(m_fields.size());
    if (!m_db) {
        m_fields.push_back(f);
        return ok();
    }
    if (f.Attributes & dbAutoIncrField) return setErr(kJetOperationNotSupported, "auto-increment field on an existing table");
    if (m_db->m_readOnly) return setErr(kJetReadOnly);
    if (int e = m_db->d->exec("ALTER TABLE " + quoteName(m_name) + " ADD COLUMN " + columnDefinition(f))) return e;
    m_fields.push_back(f);
    return ok();
}

int TableDef::AppendIndex(const Index& index)
{
    for (const Index& i : m_indexes)
        if (upperAscii(i.Name) == upperAscii(index.Name)) return setErr(kJetIndexExists, index.Name);
    if (!m_db) {
        m_indexes.push_back(index);
        return ok();
    }
    if (m_db->m_readOnly) return setErr(kJetReadOnly);
    if (int e = createIndexSql(*m_db->d, m_name, index)) return e;
    Index stored = index;
    stored.Unique = index.Unique || index.Primary;
    m_indexes.push_back(stored);
    return ok();
}

namespace {
// Names compared as upperAscii compares them, without copying either.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}
} // namespace

const Field* TableDef::Fields(std::string_view name) const
{
    for (const Field& f : m_fields)
        if (sameName(f.Name, name)) return &f;
    return setErr(kJetItemNotFound, name), nullptr;
}

const Field* TableDef::Fields(int position) const
{
    if (position < 0 || position >= FieldCount()) return setErr(kJetItemNotFound), nullptr;
    return &m_fields[position];
}

const Index* TableDef::Indexes(std::string_view name) const
{
    for (const Index& i : m_indexes)
        if (sameName(i.Name, name)) return &i;
    return setErr(kJetItemNotFound, name), nullptr;
}

const Index* TableDef::Indexes(int position) const
{
    if (position < 0 || position >= IndexCount()) return setErr(kJetItemNotFound), nullptr;
    return &m_indexes[position];
}

int64_t TableDef::RecordCount() const
{
    if (!m_db || !m_db->d->db) return 0;
    int err = 0;
    sqlite3_stmt* st = m_db->d->prepare("SELECT count(*) FROM " + quoteName(m_name), err);
    if (!st) return 0;
    StmtUse use{st};
    return sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
}

int Database::ExportTable(std::string_view table, Database& target, std::string_view jetFilter)
{
    if (!d->db || !target.d->db) return setErr(kJetObjectInvalid);
    if (target.m_ws != m_ws) return setErr(kJetInvalidOperation, "target in another workspace");
    if (target.d->dev == d->dev && target.d->ino == d->ino) return setErr(kJetFileInUse, target.m_path);
    if (target.m_readOnly) return setErr(kJetReadOnly);
    TableDef* src = TableDefs(table);
    if (!src) return t_last.err.Number;
    TableDef* dst = target.TableDefs(table);
    if (!dst) return t_last.err.Number;
    auto filter = translateJet(jetFilter, JetTextKind::Expression);
    if (!filter) return setErr(filter.error());
    std::string cols;
    for (const Field& f : dst->m_fields) {
        if (!src->Fields(f.Name)) continue;
        cols += (cols.empty() ? "" : ", ") + quoteName(f.Name);
    }
    ok();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d->db, "ATTACH DATABASE ? AS kvexport", -1, &st, nullptr) != SQLITE_OK) return sqliteErr(d->db, SQLITE_ERROR);
    sqlite3_bind_text(st, 1, target.d->privateCopy.empty() ? target.m_path.c_str() : target.d->privateCopy.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return sqliteErr(d->db, rc);
    std::string sql = "INSERT INTO kvexport." + quoteName(dst->m_name) + " (" + cols + ") SELECT " + cols + " FROM main." + quoteName(src->m_name);
    if (!filter->sql.empty()) sql += " WHERE " + filter->sql;
    int result = 0;
    rc = sqlite3_prepare_v2(d->db, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        for (size_t i = 0; i < filter->params.size(); ++i) bindValue(st, static_cast<int>(i + 1), filter->params[i]);
        rc = sqlite3_step(st);
        m_recordsAffected = sqlite3_changes64(d->db);
        sqlite3_finalize(st);
    }
    if (rc != SQLITE_DONE && rc != SQLITE_OK) result = sqliteErr(d->db, rc);
    const DaoError saved = t_last.err;
    d->exec("DETACH DATABASE kvexport");
    t_last.mark() = saved;
    return result ? result : ok();
}

int Database::Backup(const std::string& path)
{
    if (!d->db) return setErr(kJetObjectInvalid);
    const size_t slash = path.rfind('/');
    std::string tmpl = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.kvbackup-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return setErr(errno == ENOSPC ? kJetDiskFull : kJetCannotOpen, path);
    ::close(fd);
    sqlite3* dst = nullptr;
    int rc = sqlite3_open_v2(tmpl.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* b = sqlite3_backup_init(dst, "main", d->db, "main");
        rc = b ? sqlite3_backup_step(b, -1) : sqlite3_extended_errcode(dst);
        const int fin = b ? sqlite3_backup_finish(b) : rc;
        rc = rc == SQLITE_DONE ? fin : rc;
    }
    const int ext = rc != SQLITE_OK && dst ? sqlite3_extended_errcode(dst) : rc;
    sqlite3_close_v2(dst);
    if (rc == SQLITE_OK) {
        const int f = ::open(tmpl.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = f >= 0 && ::fsync(f) == 0;
        if (f >= 0) ::close(f);
        if (synced && ::rename(tmpl.c_str(), path.c_str()) == 0) return ok();
        rc = SQLITE_IOERR;
    }
    ::unlink(tmpl.c_str());
    ::unlink((tmpl + "-journal").c_str());
    return setErr(jetErrorFromSqlite(ext ? ext : rc, ""), path);
}

namespace {
int execOn(sqlite3* db, const std::string& sql)
{
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : sqliteErr(db, rc);
}

// Copies every table, index, row (rowid included) and counter of the attached "kvsrc" into the
// empty main database of `dst`, keeping the order of the schema (table and index positions).
int copySchemaAndRows(sqlite3* dst)
{
    struct Entry {
        std::string type, name, sql;
    };
    std::vector<Entry> entries;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(dst,
                                "SELECT type, name, sql FROM kvsrc.sqlite_master WHERE sql IS NOT NULL AND "
                                "substr(name, 1, 7) <> 'sqlite_' ORDER BY rowid",
                                -1, &st, nullptr);
    if (rc != SQLITE_OK) return sqliteErr(dst, rc);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto col = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
        entries.push_back({col(0), col(1), col(2)});
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return sqliteErr(dst, rc);
    // Tables and indexes first (in their order), then the rows, then views and triggers, so no
    // trigger fires on the copied rows.
    for (const Entry& e : entries)
        if (e.type == "table" || e.type == "index")
            if (int err = execOn(dst, e.sql)) return err;
    for (const Entry& e : entries) {
        if (e.type != "table") continue;
        std::string cols = "rowid";
        rc = sqlite3_prepare_v2(dst, "SELECT name FROM pragma_table_info(?1, 'kvsrc')", -1, &st, nullptr);
        if (rc != SQLITE_OK) return sqliteErr(dst, rc);
        sqlite3_bind_text(st, 1, e.name.c_str(), -1, SQLITE_TRANSIENT);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) cols += ", " + quoteName(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return sqliteErr(dst, rc);
        const std::string table = quoteName(e.name);
        if (int err = execOn(dst, "INSERT INTO main." + table + " (" + cols + ") SELECT " + cols + " FROM kvsrc." + table)) return err;
    }
    rc = sqlite3_prepare_v2(dst, "SELECT 1 FROM kvsrc.sqlite_master WHERE name = 'sqlite_sequence'", -1, &st, nullptr);
    if (rc != SQLITE_OK) return sqliteErr(dst, rc);
    const bool counters = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (counters && execOn(dst, "DELETE FROM main.sqlite_sequence; INSERT INTO main.sqlite_sequence (name, seq) SELECT name, seq FROM kvsrc.sqlite_sequence"))
        return t_last.err.Number;
    for (const Entry& e : entries)
        if (e.type != "table" && e.type != "index")
            if (int err = execOn(dst, e.sql)) return err;
    for (const char* pragma : {"application_id", "user_version"}) {
        rc = sqlite3_prepare_v2(dst, (std::string("PRAGMA kvsrc.") + pragma).c_str(), -1, &st, nullptr);
        if (rc != SQLITE_OK) return sqliteErr(dst, rc);
        const int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
        sqlite3_finalize(st);
        if (int err = execOn(dst, std::string("PRAGMA main.") + pragma + " = " + std::to_string(v))) return err;
    }
    return 0;
}
} // namespace

int Database::StorageOptions() const
{
    // The schema format (a big-endian number at offset 44 of the header): from 4 on, the
    // integers 0 and 1 take no bytes in a row; an empty file has 0 there.
    unsigned char b[4] = {};
    if (d->lockFd < 0 || ::pread(d->lockFd, b, sizeof b, 44) != static_cast<ssize_t>(sizeof b)) return 0;
    const uint32_t format = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return format >= 1 && format < 4 ? dbFixedSizeIntegers : 0;
}

int Database::Compact(int options)
{
    if (!d->db) return setErr(kJetObjectInvalid);
    if (m_readOnly) return setErr(kJetReadOnly, m_path);
    if (m_ws && m_ws->m_depth > 0) return setErr(kJetInvalidOperation, "inside a transaction");
    if (!d->sets.empty()) return setErr(kJetInvalidOperation, "recordsets open");
    const std::string folder = kv::paths::tempDir().string();
    if (folder.empty()) return setErr(kJetDiskIo, "no private temporary folder");
    // The work copy and the journal of the copy back each take about the file's size: without
    // room for both nothing is started, rather than writing most of a copy to fail at the end.
    struct stat sb {};
    if (::fstat(d->lockFd, &sb) == 0) {
        const size_t slash = m_path.rfind('/');
        const std::string home = slash == std::string::npos ? std::string(".") : m_path.substr(0, slash + 1);
        for (const std::string& where : {folder, home}) {
            struct statvfs vs {};
            if (::statvfs(where.c_str(), &vs) == 0 &&
                static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize < static_cast<uint64_t>(sb.st_size) + (1u << 20))
                return setErr(kJetDiskFull, where);
        }
    }
    std::string tmpl = folder + "/kvdao-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return setErr(errno == ENOSPC || errno == EDQUOT ? kJetDiskFull : kJetDiskIo, "temporary copy");
    ::fchmod(fd, 0600);
    ::close(fd);
    sqlite3* tmp = nullptr;
    int err = 0;
    int rc = sqlite3_open_v2(tmpl.c_str(), &tmp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) err = sqliteErr(tmp, rc);
    if (!err) {
        sqlite3_db_config(tmp, SQLITE_DBCONFIG_LEGACY_FILE_FORMAT, (options & dbFixedSizeIntegers) ? 1 : 0, nullptr);
        // Texts compare in the JPN order in indexes: the copy builds them with the same one.
        rc = registerJpn(tmp);
        if (rc != SQLITE_OK) err = sqliteErr(tmp, rc);
    }
    // The work copy is thrown away on any failure, so it is written without a journal.
    sqlite3_stmt* st = nullptr;
    if (!err) err = execOn(tmp, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    if (!err && sqlite3_prepare_v2(d->db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        err = execOn(tmp, "PRAGMA page_size=" + std::to_string(sqlite3_column_int(st, 0)));
    sqlite3_finalize(st);
    if (!err) {
        rc = sqlite3_prepare_v2(tmp, "ATTACH ?1 AS kvsrc", -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            const char* file = sqlite3_db_filename(d->db, "main");
            sqlite3_bind_text(st, 1, file ? file : m_path.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(st);
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) err = sqliteErr(tmp, rc);
    }
    if (!err) err = execOn(tmp, "BEGIN");
    if (!err) err = copySchemaAndRows(tmp);
    if (!err) err = execOn(tmp, "COMMIT");
    else sqlite3_exec(tmp, "ROLLBACK", nullptr, nullptr, nullptr);
    if (!err) err = execOn(tmp, "DETACH kvsrc");
    if (!err) {
        // Page by page into the live file, inside one journalled write of its own.
        sqlite3_backup* b = sqlite3_backup_init(d->db, "main", tmp, "main");
        rc = b ? sqlite3_backup_step(b, -1) : sqlite3_extended_errcode(d->db);
        const int fin = b ? sqlite3_backup_finish(b) : rc;
        rc = rc == SQLITE_DONE ? fin : rc;
        if (rc != SQLITE_OK) err = sqliteErr(d->db, rc);
    }
    sqlite3_close_v2(tmp);
    ::unlink(tmpl.c_str());
    return err ? err : ok();
}

int Database::Close()
{
    for (Recordset::Impl* s : d->sets) s->db = nullptr;
    d->sets.clear();
    Workspace* ws = m_ws;
    ok();
    ws->forget(this);  // destroys this object
    return 0;
}

} // namespace kv::dao

// The next file of a compile batch must not see this file's macros.
#undef KV_NEED_VALID
