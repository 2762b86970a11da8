// The both-ways synchronisation (OutlookSync type 2, no questions) over 5,000 cards and 5,000
// contacts of which 2,500 share a name and a change time with a card: 2,500 contacts become
// cards, 2,500 cards become contacts, the matched pairs change nothing. Against the input cost
// of the run in the same run: every contact file read and parsed, and the card table read once
// through the database layer. Both timed in the benchmark thread's CPU (system time included).
//   ours  the run as the program makes it: the folder and the card table read, the pairs
//         matched, 2,500 cards added (a transaction per 500), 2,500 contact files written as one
//         batch (each checked, staged beside its name, the file system flushed once, then put in
//         place).
//   peer  every contact file read and parsed, and the seven fields of every card the run reads
//         (id, name, e-mail address, company, telephone number, the two change times), through
//         the database layer in one read transaction as the run reads them.
// Each run starts from a fresh copy of the database and the folder, flushed to disk (not timed):
// neither side meets the copy's writes in its own.
//
//   ninja -C build/release olsync_bench
//   build/release/bench/olsync_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/output/mdlolsync.h"
#include "card/output/mdloutlook.h"
#include "platform/base/testing/process.h"
#include "platform/contacts/contacts.h"
#include "platform/profile/profile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr int kCards = 5000;

struct Fixture {
    std::string dir, pristineDb, pristineFolder, db, folder;

    Fixture()
    {
        char tmpl[] = "/tmp/kvolsyncbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KELVARA_HOME", (dir + "/home").c_str(), 1);
        pristineDb = dir + "/pristine.mdb";
        pristineFolder = dir + "/pristine";
        db = dir + "/run/KVCARD.MDB";
        folder = dir + "/contacts";
        fs::create_directories(dir + "/run");
        if (KpDB_Create(pristineDb, 0, "") != 0) std::abort();
        kv::testing::sqlite3Tool(pristineDb,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
            " INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 会社, 住所, TEL, [E-MAIL], 更新日, 更新日2)"
            " SELECT i, 1, '山田 ' || i, 'ﾔﾏﾀﾞ ' || i, '株式会社ケルバラ', '東京都千代田区千代田1-' || i,"
            " '03-1234-5678', 'user' || i || '@example.jp', '2001.01.01', '2001.01.01 00:00:00' FROM n;");
        fs::create_directories(pristineFolder);
        std::time_t t = 0;
        if (!OlParseCardTime("2001.01.01 00:00:00", t)) std::abort();
        const std::string rev = kv::contacts::formatRev(t);
        for (int j = kCards / 2 + 1; j <= kCards / 2 * 3; ++j) {
            std::ofstream(pristineFolder + "/" + std::to_string(100000 + j) + ".vcf", std::ios::binary)
                << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" << j << "\r\nN:山田;" << j << ";;;\r\nFN:山田 " << j
                << "\r\nORG:株式会社ケルバラ;営業部\r\nTEL;TYPE=WORK,VOICE:03-1234-5678\r\nEMAIL:user" << j
                << "@example.jp\r\nREV:" << rev << "\r\nEND:VCARD\r\n";
        }
        IniFilePath = dir + "/kpcard.ini";
        if (!kv::profile::writeString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", folder)) std::abort();
        KoumokuTableInit(CardKoumokuTable());
        fresh();
    }
    // A fresh copy of the database and the folder, the database open.
    void fresh()
    {
        if (MainDb.Database) KpDB_Close(MainDb);
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::copy(pristineFolder, folder);
        fs::copy_file(pristineDb, db, fs::copy_options::overwrite_existing);
        // The copies on disk before the run: neither side pays for the fixture's writes (a
        // journal full of them, a flush of them at the run's own commit).
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) std::abort();
        ::close(fd);
        CardDbPath = db;
        if (KpDB_Open(MainDb, DbTestFoldFld, db, false) != 0) std::abort();
    }
    void close()
    {
        KpDB_Close(MainDb);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture* g_fixture = nullptr;

Fixture& fixture()
{
    if (!g_fixture) g_fixture = new Fixture;
    return *g_fixture;
}

void BM_SyncBothWays(benchmark::State& state)
{
    Fixture& fx = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        fx.fresh();
        state.ResumeTiming();
        if (OutlookSync(2, 1, 1) != kCards / 2) std::abort();
    }
}

// What any run must do: read every contact and the card table once.
void BM_InputCost(benchmark::State& state)
{
    Fixture& fx = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        fx.fresh();
        state.ResumeTiming();
        auto store = kv::contacts::ContactStore::open(fx.folder);
        if (!store || !store->load() || store->items().size() != kCards) std::abort();
        kv::dao::Recordset& rs = *MainDb.RsCard;
        int n = 0;
        // As the run reads the table: in one read transaction, the fields its matching uses.
        kv::dao::ReadScope reading(MainDb.Database);
        for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext(), ++n) {
            kv::dao::Value v;
            for (const char* f : {"名刺ID", "名前", "E-MAIL", "会社", "TEL", "更新日", "更新日2"})
                if (rs.GetFieldValue(f, v) != 0) std::abort();
        }
        if (n != kCards) std::abort();
    }
}

BENCHMARK(BM_SyncBothWays)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_InputCost)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_fixture) g_fixture->close();
    return 0;
}
