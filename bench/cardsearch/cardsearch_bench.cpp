// The search dialog's query (the SQL made from a condition, the query into the search slot, then
// the seven listed columns of every row read) and the easy search's folder query set, on 10,000
// cards, each against raw SQLite in the same run: prepared statements with LIKE '%...%' and the
// same ORDER BY, every row stepped and the same columns copied. The fixture's texts sort and
// match alike on both sides; the set-up checks that both find the same card ids.
//
//   ninja -C build/release cardsearch_bench
//   build/release/bench/cardsearch_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_query.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "platform/base/testing/process.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kColumns[7] = {"名前", "名前ﾖﾐ", "会社", "部署", "ﾒﾓ", "登録日", "更新日"};

struct Fixture {
    std::string dir, db;
    sqlite3* raw = nullptr;

    Fixture()
    {
        char tmpl[] = "/tmp/kvsearchbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KELVARA_HOME", (dir + "/home").c_str(), 1);
        db = dir + "/KVCARD.MDB";
        if (KpDB_Create(db, 0, "") != 0) std::abort();
        // Every 7th card a 山田, every 5th of company A社, every 11th with the memo 至急; readings
        // unique and in code order, so both sides order alike.
        kv::testing::sqlite3Tool(db,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
            " INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, ﾌﾗｸﾞ1, 会社, 部署, ﾒﾓ, 登録日, 更新日)"
            " SELECT i, 1, CASE WHEN i % 7 = 0 THEN '山田' || i ELSE '佐藤' || i END,"
            " printf('ｶ%05d', 10000 - i), 2, CASE WHEN i % 5 = 0 THEN 'A社' ELSE 'B社' END, '営業部',"
            " CASE WHEN i % 11 = 0 THEN '至急' ELSE 'なし' END,"
            " printf('%04d.%02d.%02d', 1995 + i % 10, 1 + i % 12, 1 + i % 28), NULL FROM n;");
        CardDbPath = db;
        KoumokuTableInit(CardKoumokuTable());
        if (KpDB_Open(MainDb, DbTestFoldFld, db, false) != 0) std::abort();
        if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    }
    void close()
    {
        sqlite3_close(raw);
        KpDB_CloseQuerySlots();
        KpDB_Close(MainDb);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture* g_fixture = nullptr;

Fixture& fixture()
{
    if (!g_fixture) g_fixture = new Fixture;
    return *g_fixture;
}

KpSearchTerms terms(const std::string& text)
{
    KpSearchTerms t;
    int16_t pos = 0;
    SplitSearchText(text, t, pos);
    return t;
}

KpSearchCond baseCond()
{
    KpSearchCond c;
    c.FoldStr = "1/1/0/0/0/0";
    c.YomiRow = -1;
    c.YomiOne = "全";
    return c;
}

KpSearchCond nameCond()
{
    KpSearchCond c = baseCond();
    c.NameTerms = terms("山田");
    return c;
}

// Name AND company terms, OR-ed with a memo term and a date range.
KpSearchCond mixedCond()
{
    KpSearchCond c = baseCond();
    c.AnyMatch = 1;
    c.NameTerms = terms("山田&1");
    c.CompTerms = terms("A社");
    c.MemoTerms = terms("至急");
    c.EntryOp = 2;
    c.EntryTerms = terms("2004.01.01");
    return c;
}

const char* const kRawOrder = " ORDER BY 名前ﾖﾐ ASC, 登録日 ASC, 名刺ID ASC";
const std::string kRawName = std::string("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 1 AND 名前 LIKE '%山田%'") + kRawOrder;
const std::string kRawMixed =
    std::string("SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 1 AND ((名前 LIKE '%山田%' AND 名前 LIKE '%1%') OR 会社 LIKE '%A社%'"
                " OR ﾒﾓ LIKE '%至急%' OR 登録日 >= '2004.01.01')") + kRawOrder;

// The layer: SQL, query, every row's seven columns; the ids in order. Both sides stay functions of
// their own, so a profiler can count each search alone (callgrind --toggle-collect).
[[gnu::noinline]] std::vector<int> layerSearch(const KpSearchCond& cond, std::vector<std::string>& cells)
{
    std::string sql;
    KpDbMakeSql(sql, cond, "名前ﾖﾐ", 1, "登録日", 1);
    std::vector<int> ids;
    if (KpDbQuery(MainDb, SearchQuerySlot, sql) != 0) return ids;
    kv::dao::Recordset& rs = *SearchQuerySlot.Recordset;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
        ids.push_back(int(rs.Fields("名刺ID").toLong()));
        for (const char* col : kColumns) cells.push_back(rs.Fields(col).toText());
    }
    return ids;
}

[[gnu::noinline]] std::vector<int> rawSearch(sqlite3* db, const std::string& sql, std::vector<std::string>& cells)
{
    std::vector<int> ids;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
    int idx[7] = {};
    for (int c = 0; c < sqlite3_column_count(st); ++c)
        for (int k = 0; k < 7; ++k)
            if (std::string(sqlite3_column_name(st, c)) == kColumns[k]) idx[k] = c;
    int idCol = 0;
    for (int c = 0; c < sqlite3_column_count(st); ++c)
        if (std::string(sqlite3_column_name(st, c)) == "名刺ID") idCol = c;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int(st, idCol));
        for (int k = 0; k < 7; ++k) {
            const unsigned char* t = sqlite3_column_text(st, idx[k]);
            cells.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
    }
    sqlite3_finalize(st);
    return ids;
}

void checkSame(const KpSearchCond& cond, const std::string& raw)
{
    std::vector<std::string> a, b;
    if (layerSearch(cond, a) != rawSearch(fixture().raw, raw, b) || a.empty()) {
        std::fprintf(stderr, "the two sides found different cards\n");
        std::abort();
    }
}

void BM_SearchName_Layer(benchmark::State& state)
{
    checkSame(nameCond(), kRawName);
    for (auto _ : state) {
        std::vector<std::string> cells;
        benchmark::DoNotOptimize(layerSearch(nameCond(), cells));
    }
}
void BM_SearchName_RawSqlite(benchmark::State& state)
{
    checkSame(nameCond(), kRawName);
    for (auto _ : state) {
        std::vector<std::string> cells;
        benchmark::DoNotOptimize(rawSearch(fixture().raw, kRawName, cells));
    }
}
void BM_SearchMixed_Layer(benchmark::State& state)
{
    checkSame(mixedCond(), kRawMixed);
    for (auto _ : state) {
        std::vector<std::string> cells;
        benchmark::DoNotOptimize(layerSearch(mixedCond(), cells));
    }
}
void BM_SearchMixed_RawSqlite(benchmark::State& state)
{
    checkSame(mixedCond(), kRawMixed);
    for (auto _ : state) {
        std::vector<std::string> cells;
        benchmark::DoNotOptimize(rawSearch(fixture().raw, kRawMixed, cells));
    }
}

// The easy search's set: the folder's cards, then one query per reading group.
void BM_FolderSet_Layer(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(KpDbFoldQuery(MainDb, EkenQuerySet, "1/1/0/0/0/0", 1));
        benchmark::DoNotOptimize(EkenQuerySet.Slot[2].Count);
    }
}
void BM_FolderSet_RawSqlite(benchmark::State& state)
{
    fixture();
    const std::string base = "SELECT * FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 1";
    const std::string order = " ORDER BY 名前ﾖﾐ ASC, 名刺ID ASC";
    for (auto _ : state) {
        std::vector<std::string> cells;
        benchmark::DoNotOptimize(rawSearch(fixture().raw, base + order, cells));
        for (int n = 1; n <= 12; ++n)
            benchmark::DoNotOptimize(rawSearch(fixture().raw, base + " AND ﾌﾗｸﾞ1 = " + std::to_string(n <= 11 ? n : 0) + order, cells));
    }
}

BENCHMARK(BM_SearchName_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchName_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchMixed_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchMixed_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderSet_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderSet_RawSqlite)->Unit(benchmark::kMillisecond);

} // namespace

// The database closes before the program's own objects go.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_fixture) g_fixture->close();
    return 0;
}
