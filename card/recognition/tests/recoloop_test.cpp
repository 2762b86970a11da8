// Continuous recognition over a folder of three cards with a scripted engine: empty cards are
// read and stored as the view pages on, a filled card is passed over, Cancel ends the loop after
// the card being read, a folder of one card is not read at all.

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imageview.h"
#include "card/recognition/recogrun.h"
#include "card/recognition/recoloop.h"
#include "card/recognition/viewcommands.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "card/KV5CARD/kvedit.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <filesystem>

using namespace kv::ui::forms;
namespace fs = std::filesystem;

namespace {

// Three cards in id order 0x41, 0x42, 0x43 (no readings); the second already has a name.
const char* const kLoopCards =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 確認, ｲﾒｰｼﾞ) VALUES"
    " (65, 1, NULL, NULL, 0, '00000041.tif'),"
    " (66, 1, '佐藤', NULL, 0, '00000042.tif'),"
    " (67, 1, NULL, NULL, 0, '00000043.tif');";

class RecoLoop : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kLoopCards);
        KpDB_SetFieldPanel(&m_nin);
        NinshikiParseIdList(kDefaultNinList, CardKoumokuTable(), KpcardIni.NinList);
        KpcardIni.RecogSv = 4;
        CardCommon.NAMECHECK = 0;
        ViewMode = 2;
        ZoomFitted = -1;
        NinZoomMode = 2;
        m_form = std::make_unique<Form>("frmNinshiki_Main");
        NinFieldPanelBuild(*m_form, CardKoumokuTable());
        NinImageArea& area = NinImageAreaBuild(*m_form);
        area.picNin_Base->move(0, 0, 800, 600);
        area.cmdSizeBar->move(300, 0, 6, 400);
        NinImageResize();
        vbftest::save(vbftest::cardPicture(364, 220, 400), path("card.bmp"));
        for (const char* n : {"00000041.tif", "00000042.tif", "00000043.tif"})
            fs::copy_file(path("card.bmp"), path(n));

        NinEngineCalls calls;
        calls.open = [](CardRecogEngine&, const std::string&) { return 0; };
        calls.image = [](CardRecogParam& p, CardRecogEngine&) {
            CardRecogParamW w = cardrecog::fromBytes(p);
            w.deskewed = w.image;
            w.orientation = 0;
            p = cardrecog::toBytes(w);
            return 0;
        };
        calls.readChars = [this](CardRecogParam&, CardRecogEngine&, CardRecogResult& r) {
            ++m_reads;
            if (m_onRead)
                m_onRead();
            CardRecogResultW w;
            w.item[0].text = "認識" + std::to_string(ShownCardId);
            w.item[0].count = 0;
            r = cardrecog::toBytes(w);
            return 0;
        };
        calls.dic = [](CardRecogParam&, CardRecogEngine&, CardRecogResult&) { return 0; };
        calls.quest = [](CardRecogQuest&, CardRecogEngine&, CardRecogResult&) { return -1; };
        NinSetEngineCalls(calls);

        ASSERT_EQ(KpDB_DataFldOpen(CurDataFld, "1/1/0/0/0/0", MainDb, 2), 0);
        ShownCardFoldStr = "1/1/0/0/0/0";
        ShownCardId = CurDataFld.CardId;
        ShownCardPos = CurDataFld.RecPos;
        ShownCardCount = CurDataFld.RecCount;
        ASSERT_EQ(EXE_DataDisp(ShownCardId, ShownCardFoldStr), 0);
    }
    void TearDown() override
    {
        NinSetEngineCalls({});
        ImgInfFree(NinImageRec);
        KpDB_DataFldClose(CurDataFld);
        NinViewSetForm(nullptr);
        m_form->unload();
        m_form.reset();
        NinImageAreaOf() = NinImageArea{};
        OpenDbTest::TearDown();
    }
    std::string names() { return query("SELECT group_concat(ifnull(名前, '-')) FROM (SELECT 名前 FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)"); }

    kv::ui::testing::Driver m_driver;
    NinFieldPanel m_nin;
    std::unique_ptr<Form> m_form;
    int m_reads = 0;
    std::function<void()> m_onRead;
};

TEST_F(RecoLoop, ReadsEmptyCardsSkipsFilledOnesAndStoresAsItPages)
{
    NinStartRecoLoop();
    EXPECT_EQ(m_reads, 2);
    // The last card is read but stays shown: it is stored when the user leaves it.
    EXPECT_EQ(ShownCardId, 67);
    EXPECT_EQ(names(), "認識65,佐藤,-");
    EXPECT_EQ(NinFieldBox(0)->text(), "認識67");
    EXPECT_EQ(RecoLoopActive, 0);
}

TEST_F(RecoLoop, CancelEndsAfterTheCardBeingRead)
{
    m_onRead = [] {
        RecoLoopCancel = 1; // as the cancel button does while the card is read
    };
    NinStartRecoLoop();
    EXPECT_EQ(m_reads, 1);
    EXPECT_EQ(ShownCardId, 65);
    EXPECT_EQ(NinFieldBox(0)->text(), "認識65");
}

TEST_F(RecoLoop, OneCardIsNotRead)
{
    ShownCardCount = 1;
    NinStartRecoLoop();
    EXPECT_EQ(m_reads, 0);
}

} // namespace
