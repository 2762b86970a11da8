// A refresh cycle over 5,000 unchanged files (CheckInit, CheckClear, 5,000 CheckCatalog,
// CheckEnd), and the same after 100 files changed (their rows deleted and written anew), against
// the same lookups and updates as raw SQLite prepared statements with the same transactions, in
// the same run. The catalog should stay within 1.5x of raw SQLite.
//
// The catalogs lie in $TMPDIR (or /tmp); run with TMPDIR on the disk the folders will be on.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "filing/catalog/zuvcatalog.h"

namespace {

// Times refresh cycles over a folder whose rows are already in the catalog, once through
// CZuvCatalog and once through plain SQL on a database built the same way. Both benchmarks get a
// fresh folder from makeFolder outside the timed loop. The files exist only as records with
// made-up times, so a file counts as changed when its record carries a new stamp. Each cycle flips
// a mark between 0 and -1, which tells the rows seen in this cycle from those left over.
constexpr int kFiles = 5000;
constexpr int64_t kBase = 1'000'000'000;

// An unset or empty TMPDIR falls back to /tmp. The result is an empty string if the folder can't
// be made.
std::string tempFolder()
{
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kvcat-bench-XXXXXX";
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// The creation time stays at kBase, so only the modified time can make a file look changed. The
// name pattern must match the one in BM_RawSqliteCycle, or its lookups find no rows.
ZUV_DATAINF record(const std::string& folder, int i, int64_t modified)
{
    ZUV_DATAINF r {};
    std::snprintf(r.path, sizeof r.path, "%s/f%05d.tif", folder.c_str(), i);
    r.page = 1;
    r.totalPages = 1;
    r.created = kBase;
    r.modified = modified;
    return r;
}

// One folder's catalog with kFiles one-page files, written through the catalog.
std::string makeFolder()
{
    const std::string folder = tempFolder();
    ::setenv("KELVARA_HOME", (folder + ".home").c_str(), 1);
    CZuvCatalog cat;
    int mode = 0;
    cat.GetMode(folder.c_str(), 0, &mode, 0, 1, 0);
    cat.OpenDatabase(folder.c_str(), 0, 0, 1);
    long version = 0;
    cat.CheckInit(folder.c_str(), &mode, 0, 0, &version);
    for (int i = 0; i < kFiles; ++i) {
        ZUV_DATAINF r = record(folder, i, kBase);
        cat.WriteCatalog2(&r, nullptr);
        cat.WriteCatalogEnd(&r);
    }
    return folder;
}

// The first `changed` files get the stamp, the rest keep kBase. The stamp must differ from the one
// of the cycle before, or those files would match their stored rows and nothing would be
// rewritten.
void catalogCycle(CZuvCatalog& cat, const std::string& folder, int changed, int64_t stamp)
{
    int mode = 0;
    long version = 0;
    cat.CheckInit(folder.c_str(), &mode, 0, 0, &version);
    // Passes the value opposite to the current mark, as the raw side does with its clear
    // statement.
    cat.CheckClear(cat.RefreshMark() == 0 ? -1 : 0);
    for (int i = 0; i < kFiles; ++i) {
        ZUV_DATAINF r = record(folder, i, i < changed ? stamp : kBase);
        const short c = cat.CheckCatalog(&r, 1);
        // Only this return value leads to a rewrite; after any other the row stays as CheckCatalog
        // left it.
        if (c == 4098) {
            cat.DeleteCatalog(r.path, 0);
            cat.WriteCatalog2(&r, nullptr);
            cat.WriteCatalogEnd(&r);
        }
    }
    cat.CheckEnd();
}

void BM_CatalogCycle(benchmark::State& state)
{
    const int changed = static_cast<int>(state.range(0));
    const std::string folder = makeFolder();
    CZuvCatalog cat;
    int mode = 0;
    cat.GetMode(folder.c_str(), 0, &mode, 0, 1, 0);
    cat.OpenDatabase(folder.c_str(), 0, 0, 1);
    int64_t stamp = kBase;
    // The stamp goes up before each pass, so the first one uses kBase + 1 and already differs from
    // what makeFolder wrote.
    for (auto _ : state) catalogCycle(cat, folder, changed, ++stamp);
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// The same work on raw SQLite: a keyed lookup per file, its mark written in one transaction per
// file; changed files deleted and inserted anew (image and search row) in their own transactions.
void BM_RawSqliteCycle(benchmark::State& state)
{
    const int changed = static_cast<int>(state.range(0));
    const std::string folder = makeFolder();
    sqlite3* db = nullptr;
    // Opens the database file the catalog has just written, so both sides work on the same tables
    // and rows.
    sqlite3_open((folder + "/~IMCatDB.cdb").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    auto prep = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        return st;
    };
    sqlite3_stmt* find = prep("SELECT rowid, 作成時刻, 更新時刻, 総頁数, 存在ﾁｪｯｸ FROM 画像V30L10 WHERE ﾊﾟｽ名 = ? AND ﾌｧｲﾙ名 = ?");
    sqlite3_stmt* mark = prep("UPDATE 画像V30L10 SET 存在ﾁｪｯｸ = ? WHERE rowid = ?");
    sqlite3_stmt* clear = prep("UPDATE 画像V30L10 SET 存在ﾁｪｯｸ = ?");
    sqlite3_stmt* first = prep("SELECT 存在ﾁｪｯｸ FROM 画像V30L10 LIMIT 1");
    sqlite3_stmt* gone = prep("SELECT 画像ID FROM 画像V30L10 WHERE 存在ﾁｪｯｸ = ?");
    sqlite3_stmt* delKw = prep("DELETE FROM ｷｰﾜｰﾄﾞ WHERE 画像ID = ?");
    sqlite3_stmt* delSearch = prep("DELETE FROM 検索 WHERE ID = ?");
    sqlite3_stmt* delImage = prep("DELETE FROM 画像V30L10 WHERE 画像ID = ?");
    sqlite3_stmt* addImage = prep("INSERT INTO 画像V30L10 (ﾊﾟｽ名, ﾌｧｲﾙ名, 作成時刻, 更新時刻, 頁, 存在ﾁｪｯｸ, ｻﾑﾈｲﾙ情報有無) VALUES (?, ?, 0, 0, 1, ?, 1)");
    sqlite3_stmt* addSearch = prep("INSERT INTO 検索 (ID, ﾊﾟｽ名, ﾌｧｲﾙ名, 頁番号) VALUES (?, ?, ?, 1)");
    sqlite3_stmt* end = prep("UPDATE 画像V30L10 SET 総頁数 = 1, 表示頁 = 1, 作成時刻 = ?, 更新時刻 = ? WHERE ﾊﾟｽ名 = ? AND ﾌｧｲﾙ名 = ?");
    // Steps to the end and resets, so that the statement can be bound again for the next file.
    auto run = [](sqlite3_stmt* st) {
        while (sqlite3_step(st) == SQLITE_ROW) {}
        sqlite3_reset(st);
    };
    auto exec = [&](const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
    int64_t stamp = kBase;
    for (auto _ : state) {
        ++stamp;
        sqlite3_step(first);
        // If the first row holds 0, this cycle marks with -1 and the clear below sets every row to
        // 0; in the next cycle the two values swap.
        const int64_t markValue = sqlite3_column_int64(first, 0) == 0 ? -1 : 0;
        sqlite3_reset(first);
        exec("BEGIN");
        sqlite3_bind_int64(clear, 1, markValue == 0 ? -1 : 0);
        run(clear);
        exec("COMMIT");
        char name[32];
        for (int i = 0; i < kFiles; ++i) {
            std::snprintf(name, sizeof name, "f%05d.tif", i);
            const int64_t modified = i < changed ? stamp : kBase;
            exec("BEGIN");  // the lookup and the mark in one transaction, as the catalog does
            // SQLITE_STATIC makes no copy, so folder and name must stay unchanged until the
            // statement has run. The name buffer is refilled only on the next turn of the loop.
            sqlite3_bind_text(find, 1, folder.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(find, 2, name, -1, SQLITE_STATIC);
            if (sqlite3_step(find) != SQLITE_ROW) {
                sqlite3_reset(find);
                exec("COMMIT");
                continue;
            }
            const int64_t rowid = sqlite3_column_int64(find, 0);
            // Compares differences, because rewritten rows hold 0 and modified - kBase instead of
            // full times. In the first pass a changed file has 0 stored against 1 wanted; after
            // the rewrite it has 1 stored, and the second pass wants 2.
            const bool same = sqlite3_column_int64(find, 2) - sqlite3_column_int64(find, 1) == modified - kBase;
            sqlite3_reset(find);
            if (same) {
                sqlite3_bind_int64(mark, 1, markValue);
                sqlite3_bind_int64(mark, 2, rowid);
                run(mark);
                exec("COMMIT");
                continue;
            }
            // Transactions don't nest, so the lookup's ends before the delete's begins. A changed
            // file takes four in all and an unchanged one takes one: with 100 changed, 4,900 + 400
            // per cycle, plus one each for the clear and the final sweep.
            exec("COMMIT");
            exec("BEGIN");
            // The rowid from the lookup serves as 画像ID and as the ID in 検索.
            for (sqlite3_stmt* st : {delKw, delSearch, delImage}) {
                sqlite3_bind_int64(st, 1, rowid);
                run(st);
            }
            exec("COMMIT");
            exec("BEGIN");
            sqlite3_bind_text(addImage, 1, folder.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(addImage, 2, name, -1, SQLITE_STATIC);
            sqlite3_bind_int64(addImage, 3, markValue);
            run(addImage);
            // Must be read before addSearch runs, as that insert sets a new last rowid.
            sqlite3_bind_int64(addSearch, 1, sqlite3_last_insert_rowid(db));
            sqlite3_bind_text(addSearch, 2, folder.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(addSearch, 3, name, -1, SQLITE_STATIC);
            run(addSearch);
            exec("COMMIT");
            exec("BEGIN");
            sqlite3_bind_int64(end, 1, 0);
            sqlite3_bind_int64(end, 2, modified - kBase);
            sqlite3_bind_text(end, 3, folder.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(end, 4, name, -1, SQLITE_STATIC);
            run(end);
            exec("COMMIT");
        }
        exec("BEGIN");
        // Rows still holding the cleared value were not met in this cycle. Their ids are collected
        // first, so no row is deleted while the SELECT is still stepping.
        sqlite3_bind_int64(gone, 1, markValue == 0 ? -1 : 0);
        std::vector<int64_t> ids;
        while (sqlite3_step(gone) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(gone, 0));
        sqlite3_reset(gone);
        for (int64_t id : ids)
            for (sqlite3_stmt* st : {delKw, delSearch, delImage}) {
                sqlite3_bind_int64(st, 1, id);
                run(st);
            }
        exec("COMMIT");
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (sqlite3_stmt* st : {find, mark, clear, first, gone, delKw, delSearch, delImage, addImage, addSearch, end}) sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// The argument is the number of changed files per cycle; both sides need the same values to be
// comparable.
BENCHMARK(BM_CatalogCycle)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqliteCycle)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
