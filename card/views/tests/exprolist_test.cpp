// The card list's columns from the field table, the stored widths and the sort setting.
#include "card/views/exprolist.h"

#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kv::ui::forms;

namespace {

class Columns : public ::testing::Test {
protected:
    void SetUp() override
    {
        KoumokuTableInit(CardKoumokuTable());
        KpcardIni.ExlList = {};
        const int16_t fields[] = {0, 2, 4, 6};
        for (int16_t f : fields)
            KpcardIni.ExlList.Item[size_t(KpcardIni.ExlList.Count++)] = f;
        LvwColumnsBuilt = false;
        m_form = std::make_unique<Form>("frmListTest");
        m_list = &m_form->add<ListView>("lvListView");
        m_list->move(10, 20, 300, 200);
        m_cover = &m_form->add<PictureBox>("picListViewDummy");
        m_cover->setVisible(false);
    }
    static std::string label(int index) { return std::string(CardKoumokuTable().item(index).Label); }
    static int defaultWidth(int index) { return CardKoumokuTable().item(index).ExplWidth; }
    std::unique_ptr<Form> m_form;
    ListView* m_list = nullptr;
    PictureBox* m_cover = nullptr;
};

TEST_F(Columns, StoredWidthsApplyOnlyWithinTheList)
{
    // 2 is too narrow, 500 wider than the list less 10; the fourth entry is missing.
    LvwColumnsCreate(*m_list, "2/500/70");
    ASSERT_EQ(m_list->columnCount(), 4);
    const int fields[] = {0, 2, 4, 6};
    const int widths[] = {defaultWidth(0), defaultWidth(2), 70, defaultWidth(6)};
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(m_list->column(k)->tag, std::to_string(fields[k - 1]));
        EXPECT_EQ(m_list->column(k)->width, widths[k - 1]) << k;
    }
}

TEST_F(Columns, InitMarksTheSortedColumnAndBuildsOncePerRun)
{
    struct Case {
        int16_t colsort;
        int16_t after;
        int marked;
    };
    // A sort column that no longer exists falls back to the first; the sign is the direction.
    const Case cases[] = {{9, 1, 1}, {0, 1, 1}, {-3, -3, 3}, {2, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colsort);
        SetUp();
        CardCommon.COLSORT = c.colsort;
        m_list->add(0, {}, "a card");
        ASSERT_EQ(LvwInit(*m_list, "", *m_cover), 0);
        EXPECT_EQ(CardCommon.COLSORT, c.after);
        EXPECT_EQ(m_list->count(), 0);
        EXPECT_TRUE(m_cover->visible());
        EXPECT_EQ(m_cover->width(), 299);
        EXPECT_EQ(m_cover->height(), 199);
        const int fields[] = {0, 2, 4, 6};
        for (int k = 1; k <= 4; ++k) {
            const std::string plain = label(fields[k - 1]);
            EXPECT_EQ(m_list->column(k)->text, k == c.marked ? plain + " *" : plain) << k;
        }
    }
    // Later loads keep the columns: only the items go.
    ASSERT_EQ(LvwInit(*m_list, "", *m_cover), 0);
    EXPECT_EQ(m_list->columnCount(), 4);
}

} // namespace
