// The database layer against the raw SQLite API on the same work, both in the benchmark thread's
// CPU: 10,000 inserts in one transaction into a new database (made and closed outside the
// timing), and 10,000 keyed lookups that read the whole row (the table filled before the timing),
// each lookup a statement of its own outside any transaction as a program's lookups are (its
// shared lock taken and dropped: system time both sides pay alike). The layer's lookup is a Seek
// on the table-type set's current index, the raw one the same SELECT the layer runs, prepared
// once. The layer should stay within 1.1x of raw SQLite on both.
//
// The layer sets the process's allocator when it opens its first database (freed heap is kept for
// the next rows, not handed back to the kernel after every close), and raw SQLite in the same
// process runs under that setting as well. Every benchmark puts it in force before it is timed:
// else raw runs timed before the layer's first open pay the page faults of regrowing a heap given
// back at each close (some 75 an iteration), and later ones do not, so the figure hung on the
// order the runs were drawn in.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dao/dao.h"

namespace {

using namespace kv::dao;
constexpr int kRows = 10000;

struct TempDir {
    std::string path;
    TempDir()
    {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kvdao-bench-XXXXXX";
        path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const char* const kRawSchema =
    "CREATE TABLE \"画像\" (\"ID\" INTEGER, \"ﾌｧｲﾙ名\" VARCHAR(255), \"明度\" DOUBLE, \"頁\" INTEGER);"
    "CREATE INDEX \"画像~N~ID\" ON \"画像\" (\"ID\");";

Database* createLayerDb(Workspace& ws, const std::string& file)
{
    Database* db = ws.CreateDatabase(file, dbLangJapanese);
    auto td = db->CreateTableDef("画像");
    td->AppendField(CreateField("ID", dbLong));
    td->AppendField(CreateField("ﾌｧｲﾙ名", dbText, 255));
    td->AppendField(CreateField("明度", dbDouble));
    td->AppendField(CreateField("頁", dbLong));
    Index idx = td->CreateIndex("ID");
    idx.AppendField("ID");
    td->AppendIndex(idx);
    db->AppendTableDef(std::move(td));
    return db;
}

std::string fileName(int i) { return "scan" + std::to_string(i) + ".tif"; }

// The process in the state the layer leaves it in, once, before anything is timed.
void layerProcessState()
{
    static const bool set = [] {
        TempDir dir;
        Workspace ws;
        createLayerDb(ws, dir.path + "/first.cdb");
        return ws.Close() == 0;
    }();
    if (!set) std::abort();
}

// Kept out of line, as rawInsert, so a profiler can count the inserts alone.
[[gnu::noinline]] void layerInsert(Database* db)
{
    Workspace& ws = DefaultWorkspace();
    (void)ws;
    auto rs = db->OpenRecordset("画像", dbOpenTable);
    for (int i = 0; i < kRows; ++i) {
        rs->AddNew();
        rs->SetFieldValue(0, i);
        rs->SetFieldValue(1, fileName(i));
        rs->SetFieldValue(2, i * 0.5);
        rs->SetFieldValue(3, 1);
        if (rs->Update() != 0) std::abort();
    }
}

[[gnu::noinline]] void rawInsert(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO \"画像\" (\"ID\", \"ﾌｧｲﾙ名\", \"明度\", \"頁\") VALUES (?, ?, ?, ?)", -1, &st, nullptr);
    for (int i = 0; i < kRows; ++i) {
        const std::string name = fileName(i);
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 3, i * 0.5);
        sqlite3_bind_int64(st, 4, 1);
        if (sqlite3_step(st) != SQLITE_DONE) std::abort();
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}

// 10,000 keyed lookups, each reading the whole row.
[[gnu::noinline]] int64_t layerLookups(Recordset& rs)
{
    Value v;
    int64_t sum = 0;
    for (int i = 0; i < kRows; ++i) {
        const int key = (i * 7919) % kRows;
        if (rs.Seek("=", {Value(key)}) != 0 || rs.NoMatch()) std::abort();
        for (int f = 0; f < 4; ++f) rs.GetFieldValue(f, v);
        sum += v.toLong();
    }
    return sum;
}

[[gnu::noinline]] int64_t rawLookups(sqlite3_stmt* st)
{
    int64_t sum = 0;
    for (int i = 0; i < kRows; ++i) {
        const int key = (i * 7919) % kRows;
        sqlite3_bind_int64(st, 1, key);
        if (sqlite3_step(st) != SQLITE_ROW) std::abort();
        const std::string name(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), static_cast<size_t>(sqlite3_column_bytes(st, 2)));
        benchmark::DoNotOptimize(name);
        sum += sqlite3_column_int64(st, 1) + static_cast<int64_t>(sqlite3_column_double(st, 3)) + sqlite3_column_int64(st, 4);
        sqlite3_reset(st);
    }
    return sum;
}

void BM_InsertLayer(benchmark::State& state)
{
    layerProcessState();
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        Workspace ws;
        Database* db = createLayerDb(ws, dir.path + "/a.cdb");
        state.ResumeTiming();
        ws.BeginTrans();
        layerInsert(db);
        if (ws.CommitTrans() != 0) std::abort();
        state.PauseTiming();
        ws.Close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertRaw(benchmark::State& state)
{
    layerProcessState();
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        sqlite3* db = nullptr;
        sqlite3_open((dir.path + "/a.db").c_str(), &db);
        sqlite3_exec(db, kRawSchema, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        rawInsert(db);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LookupLayer(benchmark::State& state)
{
    layerProcessState();
    TempDir dir;
    Workspace ws;
    Database* db = createLayerDb(ws, dir.path + "/a.cdb");
    ws.BeginTrans();
    layerInsert(db);
    ws.CommitTrans();
    auto rs = db->OpenRecordset("画像", dbOpenTable);
    rs->SetCurrentIndex("ID");
    for (auto _ : state) benchmark::DoNotOptimize(layerLookups(*rs));
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LookupRaw(benchmark::State& state)
{
    layerProcessState();
    TempDir dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir.path + "/a.db").c_str(), &db);
    sqlite3_exec(db, kRawSchema, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    rawInsert(db);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, \"ID\", \"ﾌｧｲﾙ名\", \"明度\", \"頁\" FROM \"画像\" WHERE \"ID\" = ? ORDER BY \"ID\", rowid LIMIT 1", -1, &st, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(rawLookups(st));
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_InsertLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupRaw)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
