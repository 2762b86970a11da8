// The export of every card (MakeWorkFile, source -1, CSV with quoted values and a title row, the
// default output items) on 10,000 cards, against raw SQLite in the same run: a prepared SELECT of
// the same columns in the same order, each value's line breaks dropped and its quotes doubled,
// each row converted to code page 932 with iconv(3) and the file written beside the target and
// renamed over it. The set-up checks that both sides write the same bytes.
//
//   ninja -C build/release cardexport_bench
//   build/release/bench/cardexport_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_query.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/output/cardexport.h"
#include "platform/base/testing/process.h"

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Fixture {
    std::string dir, db;
    sqlite3* raw = nullptr;

    Fixture()
    {
        char tmpl[] = "/tmp/kvexportbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KELVARA_HOME", (dir + "/home").c_str(), 1);
        db = dir + "/KVCARD.MDB";
        if (KpDB_Create(db, 0, "") != 0) std::abort();
        // Names sort alike in both engines (ASCII digits after one common character); every
        // 13th memo has two lines and every 17th company a quote.
        kv::testing::sqlite3Tool(db,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
            " INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 会社, 〒, 住所, TEL, FAX, [E-MAIL], ﾒﾓ)"
            " SELECT i, 1, printf('山%05d 太郎', 10000 - i), printf('ﾔﾏ%05d', i),"
            " CASE WHEN i % 17 = 0 THEN '株式会社\"A\"' ELSE '株式会社ケルバラ' END, '100-0001',"
            " '東京都千代田区千代田1-' || i, '03-1234-5678', '03-1234-5679', 'user' || i || '@example.jp',"
            " CASE WHEN i % 13 = 0 THEN '一行目' || char(13,10) || '二行目' ELSE 'メモ' END FROM n;");
        CardDbPath = db;
        KoumokuTableInit(CardKoumokuTable());
        NinshikiParseIdList(kDefaultLstList, CardKoumokuTable(), KpcardIni.LstList);
        CardApp.MODEL = kModelCsv;
        CardApp.TEXT = 0;
        CardApp.TITLE = 0;
        CurDataFld.SortMode = 0;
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

std::string toCp932(iconv_t cd, const std::string& in)
{
    std::string out(in.size() * 2 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    if (::iconv(cd, &src, &srcLeft, &dst, &dstLeft) == std::size_t(-1)) std::abort();
    out.resize(out.size() - dstLeft);
    return out;
}

// The raw writer: the same columns, quoting and line ends, the same order as the main card list.
void rawExport(sqlite3* db, const std::string& target)
{
    const KoumokuList& list = KpcardIni.LstList;
    std::string sql = "SELECT ", title;
    for (int i = 0; i < list.Count; ++i) {
        const KoumokuItem& item = CardKoumokuTable().item(list.Item[std::size_t(i)]);
        sql += std::string(i ? "," : "") + "\"" + item.DbName + "\"";
        title += std::string(i ? "," : "") + "\"" + item.Label + "\"";
    }
    sql += " FROM 名刺ﾃﾞｰﾀ ORDER BY 名前 ASC, 名前ﾖﾐ ASC, 名刺ID ASC";
    iconv_t cd = ::iconv_open("CP932", "UTF-8");
    const std::string temp = target + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    const std::string head = toCp932(cd, title + "\r\n");
    std::fwrite(head.data(), 1, head.size(), f);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::string row;
    while (sqlite3_step(st) == SQLITE_ROW) {
        row.clear();
        for (int c = 0; c < list.Count; ++c) {
            const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            row += c ? ",\"" : "\"";
            for (const char* p = t ? t : ""; *p; ++p) {
                if (*p == '\r' || *p == '\n') continue;
                row += *p;
                if (*p == '"') row += '"';
            }
            row += '"';
        }
        row += "\r\n";
        const std::string bytes = toCp932(cd, row);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    sqlite3_finalize(st);
    std::fclose(f);
    ::iconv_close(cd);
    std::rename(temp.c_str(), target.c_str());
}

std::string fileBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void BM_ExportAll_Layer(benchmark::State& state)
{
    Fixture& fx = fixture();
    const std::string target = fx.dir + "/layer.csv";
    for (auto _ : state)
        if (MakeWorkFile(target, kExportSourceAll) != 0) std::abort();
}

void BM_ExportAll_RawSqlite(benchmark::State& state)
{
    Fixture& fx = fixture();
    const std::string target = fx.dir + "/raw.csv";
    static const bool checked = [&] {
        rawExport(fx.raw, target);
        if (MakeWorkFile(fx.dir + "/layer.csv", kExportSourceAll) != 0) std::abort();
        if (fileBytes(target) != fileBytes(fx.dir + "/layer.csv")) {
            std::fprintf(stderr, "the two writers differ\n");
            std::abort();
        }
        return true;
    }();
    (void)checked;
    for (auto _ : state) rawExport(fx.raw, target);
}

BENCHMARK(BM_ExportAll_Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportAll_RawSqlite)->Unit(benchmark::kMillisecond);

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
