// Start of the card main window to an idle window on a card database of 10,000 cards (5,000 in
// ﾃﾞｽｸﾄｯﾌﾟ, opened in 詳細表示): the frame's load (settings, extension menu, window hook), the
// window's settings, the database opened through the load form (its 500 ms start timer scaled
// to 0), the folder tree, the desktop's card list and the menus. The peer fills a plain Qt tree
// and list of the same folders and cards by direct SQLite queries, in the same run.
//
//   ninja -C build/release mainwindow_bench
//   QT_QPA_PLATFORM=offscreen build/release/bench/mainwindow_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_apphost.h"
#include "card/frame/startup.h"
#include "card/mainwindow/ninmain.h"
#include "card/q7rmcom/q7rmcom.h"
#include "platform/profile/profile.h"
#include "platform/ui/forms/forms.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kCards = 10000;

struct Fixture {
    Fixture()
    {
        char tmpl[] = "/tmp/kvmainwinbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KELVARA_HOME", (dir + "/home").c_str(), 1);
        q7rmcom::setManifestPath(KV_BENCH_MANIFEST);
        db = dir + "/KVCARD.MDB";
        if (KpDB_Create(db, 0, "") != 0)
            std::abort();
        sqlite3* h = nullptr;
        if (sqlite3_open(db.c_str(), &h) != SQLITE_OK)
            std::abort();
        sqlite3_exec(h, "BEGIN; INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (2, '取引先', 1, 0);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h,
                           "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID,"
                           " 名前, 名前ﾖﾐ, 会社, 確認) VALUES (?, ?, 0, 0, 0, 0, ?, ?, ?, 0)",
                           -1, &st, nullptr);
        for (int i = 1; i <= kCards; ++i) {
            const std::string name = "名前" + std::to_string(i);
            const std::string yomi = "ﾅﾏｴ" + std::to_string(100000 + i);
            const std::string company = "会社" + std::to_string(i % 97);
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_int(st, 2, i <= kCards / 2 ? 1 : 2);
            sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, yomi.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, company.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_DONE)
                std::abort();
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(h, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(h);

        const fs::path ini = q7rmcom::settingsFolder() / "KVPROCD.INI";
        fs::create_directories(ini.parent_path());
        (void)kv::profile::writeString(ini, "KPCARD", "MDB", db);
        (void)kv::profile::writeString(ini, "CARDCOMMON", "LASTVIEWMODE", "0");
        (void)kv::profile::writeString(ini, "CARDCOMMON", "LASTFOLDSTR", "1/1/0/0/0/0");
        (void)kv::profile::flush();
        kv::ui::forms::setTimeScale(0);
        KpDB_InstallProgramHost();
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir, db;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_MainWindowStartToIdle(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        auto w = std::make_unique<FrmNinshiki_Main>();
        if (!NinMain_FormLoad(*w, ""))
            state.SkipWithError("the start failed");
        w->startFinished();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(w->currentListCount());
        state.PauseTiming();
        if (w->currentListCount() != kCards / 2)
            state.SkipWithError("the desktop's cards are not listed");
        // The database is closed without the user dictionary's rebuild of the program's exit:
        // the benchmark measures the start only.
        w->close();
        KpDB_DataFldClose(CurDataFld);
        (void)KpDB_Close(MainDb);
        NinMain_FormUnload(*w);
        w.reset();
        state.ResumeTiming();
    }
}
// Both in CPU of the whole process: Qt's pooled threads take a little of the start's work.
BENCHMARK(BM_MainWindowStartToIdle)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The peer: a tree of the folders and a list of the desktop's cards (ten columns, ordered by the
// reading), filled from the same file with direct queries, shown and settled. The two are laid
// out side by side over the window, as a main window shows them: the list paints the rows that
// fit in it, as ours does (unplaced, each child kept Qt's 100 x 30 pixels, and the list, under
// its header, painted no row at all). Its window is destroyed outside the timing, as ours is.
void BM_PlainQtTreeAndList(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        auto owner = std::make_unique<QWidget>();
        QWidget& window = *owner;
        auto* layout = new QHBoxLayout(&window);
        auto* tree = new QTreeWidget(&window);
        auto* list = new QTreeWidget(&window);
        layout->addWidget(tree, 1);
        layout->addWidget(list, 4);
        list->setColumnCount(10);
        sqlite3* h = nullptr;
        sqlite3_open_v2(fixture().db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, "SELECT ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名 FROM 名刺ﾌｫﾙﾀﾞ ORDER BY ﾌﾗｸﾞ1", -1, &st, nullptr);
        auto* root = new QTreeWidgetItem(tree, QStringList{QStringLiteral("名刺ﾌｫﾙﾀﾞ")});
        while (sqlite3_step(st) == SQLITE_ROW)
            new QTreeWidgetItem(root, QStringList{QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)))});
        sqlite3_finalize(st);
        std::string sql = "SELECT ";
        for (int c = 0; c < 10; ++c)
            sql += std::string(c ? ", " : "") + kCardFieldColumns[c];
        sql += " FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 1 ORDER BY 名前ﾖﾐ, 名刺ID";
        sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cols;
            for (int c = 0; c < 10; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                cols << (t ? QString::fromUtf8(reinterpret_cast<const char*>(t)) : QString());
            }
            new QTreeWidgetItem(list, cols);
            ++rows;
        }
        sqlite3_finalize(st);
        sqlite3_close(h);
        window.resize(1024, 768);
        window.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        if (rows != kCards / 2)
            state.SkipWithError("the peer listed another count");
        owner.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainQtTreeAndList)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
