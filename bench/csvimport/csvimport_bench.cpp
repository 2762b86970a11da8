// The CSV import of 5,000 cards: the file read and split (code page 932), the records mapped to the
// card fields by the default column order and every card added in one transaction (the import
// command without its dialogs). The peer adds the same 5,000 records through the database layer
// alone: one dynaset, AddNew / SetFieldValue / Update per card in one transaction. Both start from
// the same empty card database (the rows of the last run deleted and committed outside the
// timing), both commit their transaction (journal and sync) inside it, and both are timed in the
// benchmark thread's CPU.
//
//   ninja -C build/release csvimport_bench
//   build/release/bench/csvimport_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/frame/koumoku.h"
#include "card/mainwindow/csvimport.h"
#include "card/KV5CARD/csvread.h"
#include "platform/dao/dao.h"
#include "platform/text/text.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 5000;

struct Fixture {
    Fixture()
    {
        char tmpl[] = "/tmp/kvcsvbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KELVARA_HOME", (dir + "/home").c_str(), 1);
        db = dir + "/KVCARD.MDB";
        if (KpDB_Create(db, 0, "") != 0)
            std::abort();
        std::string path = db;
        if (KpDB_Open(MainDb, DbTestFoldFld, path, false) != 0)
            std::abort();
        KoumokuTableInit(CardKoumokuTable());
        std::string text = "姓,空き,読み,空き,会社,部署,役職,〒,〒2,住所,住所2,TEL\r\n";
        for (int i = 0; i < kRecords; ++i) {
            const std::string n = std::to_string(i);
            text += "山田" + n + ",," + "ﾔﾏﾀﾞ" + n + ",,\"株式会社 " + n + "\",営業部,部長,100-0001,,\"東京都千代田区\n" + n +
                    "\",,03-0000-" + n + "\r\n";
        }
        csv = *kv::text::toCp932(text);
    }
    ~Fixture()
    {
        (void)KpDB_Close(MainDb);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void empty() { (void)MainDb.Database->Execute("DELETE FROM 名刺ﾃﾞｰﾀ"); }
    std::string dir, db, csv;
};

// Made on first use and removed at the end of main, while the database layer's per-thread state
// still exists (a static's destructor would run after it).
Fixture* g_fixture = nullptr;

Fixture& fixture()
{
    if (!g_fixture)
        g_fixture = new Fixture;
    return *g_fixture;
}

void BM_ImportCommand(benchmark::State& state)
{
    Fixture& f = fixture();
    const KoumokuTable& table = CardKoumokuTable();
    const NinImportOrder order = NinImportOrderDefault();
    for (auto _ : state) {
        const kv5card::CsvTable t = kv5card::readCsv(f.csv);
        std::vector<std::vector<std::pair<int, std::string>>> rows;
        rows.reserve(t.records.size());
        for (size_t r = 1; r < t.records.size(); ++r) {
            rows.emplace_back();
            if (!NinImportRecordFields(t.records[r].values, order, table, rows.back()))
                std::abort();
        }
        std::vector<int32_t> ids;
        if (NinImportCards(MainDb, std::string(kDesktopKey), rows, table, ids) != 0 || ids.size() != size_t(kRecords))
            std::abort();
        state.PauseTiming();
        f.empty();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_DatabaseLayerAlone(benchmark::State& state)
{
    Fixture& f = fixture();
    kv::dao::Database& db = *MainDb.Database;
    kv::dao::Workspace& ws = KpDB_Workspace();
    for (auto _ : state) {
        auto rs = db.OpenRecordset("名刺ﾃﾞｰﾀ", kv::dao::dbOpenDynaset);
        if (!rs || ws.BeginTrans() != 0)
            std::abort();
        for (int i = 0; i < kRecords; ++i) {
            const std::string n = std::to_string(i);
            rs->AddNew();
            rs->SetFieldValue("名刺ID", kv::dao::Value(int64_t{1000000 + i}));
            rs->SetFieldValue("ｷｬﾋﾞﾈｯﾄID", kv::dao::Value(1));
            rs->SetFieldValue("名前", kv::dao::Value("山田" + n));
            rs->SetFieldValue("名前ﾖﾐ", kv::dao::Value("ﾔﾏﾀﾞ" + n));
            rs->SetFieldValue("会社", kv::dao::Value("株式会社 " + n));
            rs->SetFieldValue("部署", kv::dao::Value("営業部"));
            rs->SetFieldValue("役職", kv::dao::Value("部長"));
            rs->SetFieldValue("〒", kv::dao::Value("100-0001"));
            rs->SetFieldValue("住所", kv::dao::Value("東京都千代田区\n" + n));
            rs->SetFieldValue("TEL", kv::dao::Value("03-0000-" + n));
            rs->SetFieldValue("登録日", kv::dao::Value("2026.12.15"));
            rs->SetFieldValue("更新日", kv::dao::Value("2026.12.15"));
            if (rs->Update() != 0)
                std::abort();
        }
        if (ws.CommitTrans() != 0)
            std::abort();
        rs.reset();
        state.PauseTiming();
        f.empty();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_ImportCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseLayerAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_fixture;
    return 0;
}
