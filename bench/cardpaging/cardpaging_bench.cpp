// PageMove to the next card of a folder of two cards: the shown (unchanged) card goes through
// the store's change check, the list moves, and the next card is shown with its .rif and its
// 400 dpi G4 face image, drawn at the zoom that fits the view. The peer decodes the same G4
// file with libtiff in the same run.
//
//   ninja -C build/release cardpaging_bench
//   QT_QPA_PLATFORM=offscreen build/release/bench/cardpaging_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imageview.h"
#include "card/recognition/paging.h"
#include "card/KV5CARD/kvedit.h"
#include "card/KV5CARD/recogdata.h"
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/base/testing/process.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

struct Fixture {
    Fixture()
    {
        char tmpl[] = "/tmp/kvpagingbench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KELVARA_HOME", (dir + "/home").c_str(), 1);
        std::string db = dir + "/KVCARD.MDB";
        if (KpDB_Create(db, 0, "") != 0)
            std::abort();
        kv::testing::sqlite3Tool(db, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 会社, 確認, ｲﾒｰｼﾞ) VALUES"
                                     " (1, 1, '山田', 'ﾔﾏﾀﾞ', 'Abc', 0, '00000001.tif'),"
                                     " (2, 1, '佐藤', 'ｻﾄｳ', 'Def', 0, '00000002.tif');");
        vbftest::save(vbftest::cardPicture(1456, 880, 400), dir + "/card.bmp");
        for (const char* name : {"/00000001.tif", "/00000002.tif"})
            if (CreateG4TIFFfromPath((dir + name).c_str(), (dir + "/card.bmp").c_str()) != 0)
                std::abort();
        kv5card::RifSection s;
        for (int i = 0; i < 4; ++i)
            s.chars.push_back({100 + 20 * i, 40, 18, 30, 0, 1, "AB"});
        s.areas.push_back({96, 36, 100, 40});
        for (const char* rif : {"/00000001.rif", "/00000002.rif"})
            (void)kv5card::saveRifSection(dir + rif, 0, s, 7);

        CardDbPath = db;
        KoumokuTableInit(CardKoumokuTable());
        NinshikiParseIdList(kDefaultNinList, CardKoumokuTable(), KpcardIni.NinList);
        KpcardIni.RecogSv = 4;
        if (KpDB_Open(MainDb, DbTestFoldFld, db, false) != 0)
            std::abort();
        form = std::make_unique<kv::ui::forms::Form>("frmNinshiki_Main");
        NinFieldPanelBuild(*form, CardKoumokuTable());
        // The boxes' face, size and shaping as the main window sets them (no text size chosen:
        // 9 points).
        QFont face = kv::ui::makeFont("ＭＳ Ｐゴシック", 9);
        face.setStyleStrategy(QFont::PreferNoShaping);
        for (int i = 0; i < CardKoumokuTable().Count; ++i)
            if (kv5card::KvEdit* e = NinFieldBox(i))
                e->editor()->setFont(face);
        KoumokuLayoutSet();
        NinImageArea& area = NinImageAreaBuild(*form);
        area.picNin_Base->move(0, 0, 900, 600);
        area.cmdSizeBar->move(330, 0, 6, 560);
        NinImageResize();
        KpDB_SetFieldPanel(&panel);
        if (KpDB_DataFldOpen(CurDataFld, "1/1/0/0/0/0", MainDb, 2) != 0)
            std::abort();
        ShownCardFoldStr = "1/1/0/0/0/0";
        ShownCardId = CurDataFld.CardId;
        ShownCardPos = CurDataFld.RecPos;
        ShownCardCount = CurDataFld.RecCount;
        if (EXE_DataDisp(ShownCardId, ShownCardFoldStr) != 0)
            std::abort();
        peerPath = dir + "/00000002.tif";
        TIFFSetWarningHandler(nullptr);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
    std::string dir, peerPath;
    NinFieldPanel panel;
    std::unique_ptr<kv::ui::forms::Form> form;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_PageMoveNextCard(benchmark::State& state)
{
    Fixture& f = fixture();
    int32_t position = 0;
    for (auto _ : state) {
        // Two cards: the next card, then back to the first; each move shows the other card.
        PageMove(CurDataFld.RecPos == 1 ? "NextPage" : "TopPage", position);
        benchmark::DoNotOptimize(NinImageRec.Slot[0].Valid);
    }
    if (NinImageRec.Slot[0].Valid == 0)
        state.SkipWithError("the card image was not shown");
    (void)f;
}
BENCHMARK(BM_PageMoveNextCard)->Unit(benchmark::kMillisecond);

void BM_LibtiffDecodeSameImage(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        TIFF* t = TIFFOpen(f.peerPath.c_str(), "r");
        uint32_t h = 0;
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
        for (uint32_t y = 0; y < h; ++y)
            TIFFReadScanline(t, row.data(), y);
        benchmark::DoNotOptimize(row.data());
        TIFFClose(t);
    }
}
BENCHMARK(BM_LibtiffDecodeSameImage)->Unit(benchmark::kMillisecond);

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
