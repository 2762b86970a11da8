// The recognition view's image area under the offscreen platform: layout rules as a table, the
// drawing with its bitmap cache, scrolling and the freeing of the card image record.

#include "card/recognition/imageview.h"

#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/memory/memory.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace kv::ui::forms;
using namespace vbftest;

namespace {

TEST(ImageLayout, RulesOfTheImageArea)
{
    struct Case {
        const char* name;
        int a, b, w, h;
        bool hBar, vBar;
        int hMax, hSmall, hLarge, canvasLeft;
    } const cases[] = {
        {"taller: vertical bar, then horizontal", 400, 300, 390, 310, true, true, 6, 1, 1, 0},
        {"fits", 400, 300, 390, 290, false, false, 0, 0, 0, 5},
        {"exactly as large: no bar", 400, 300, 400, 300, false, false, 0, 0, 0, 0},
        {"Max 15", 400, 300, 415, 200, true, false, 15, 1, 2, 0},
        {"Max 400", 400, 300, 800, 200, true, false, 400, 21, 41, 0},
        {"narrow canvas centred", 401, 300, 200, 100, false, false, 0, 0, 0, 100},
    };
    for (const Case& c : cases) {
        const NinImageLayout l = NinImageLayoutFor(c.a, c.b, c.w, c.h, 16);
        EXPECT_EQ(l.hBar, c.hBar) << c.name;
        EXPECT_EQ(l.vBar, c.vBar) << c.name;
        EXPECT_EQ(l.hMax, c.hMax) << c.name;
        EXPECT_EQ(l.hSmall, c.hSmall) << c.name;
        EXPECT_EQ(l.hLarge, c.hLarge) << c.name;
        EXPECT_EQ(l.canvasLeft, c.canvasLeft) << c.name;
    }
    EXPECT_EQ(ImgZoomFit(400, 300, 800, 500), 2);
    EXPECT_EQ(ImgZoomFit(300, 200, 6400, 4000), 4);
    EXPECT_EQ(ImgZoomFit(400, 300, 399, 299), 0);
}

class ImageViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "imageview_test";
        static char* argv[] = {name};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        m_form = std::make_unique<Form>("frmNinshiki_Main");
        m_form->setClientSize(820, 620);
        m_area = &NinImageAreaBuild(*m_form);
        m_area->picNin_Base->move(0, 0, 800, 600);
        m_area->cmdSizeBar->move(300, 0, 6, 400);
        RecgViewLeft = 0;
        NinImageResize();
        m_area->picNin_Image->move(309, 0, 100, 100);
        m_blocks = kv::memory::liveBlocks();
    }
    void TearDown() override
    {
        ImgInfFree(NinImageRec);
        EXPECT_EQ(kv::memory::liveBlocks(), m_blocks);
        EXPECT_EQ(VbfBitmapCount(), 0u);
        m_form->unload();
        m_form.reset();
    }
    // What the card display does: the loaded image, and slot 0 as its own copy.
    void load(const Picture& p)
    {
        save(p, m_scratch.path / "card.bmp");
        NinImageInf& r = NinImageRec;
        ASSERT_EQ(ImageLoadPath(m_scratch.file("card.bmp").c_str(), &r.Mem, &r.Info, &r.Mem2), 0);
        if (r.Info.resolution == 0)
            r.Info.resolution = 400;
        r.Loaded = 1;
        ASSERT_NE(CreateTurnBitmap(0, 0, 0, &r.Slot[0].Mem, &r.Slot[0].Info, &r.Mem, &r.Info), 0);
        r.Slot[0].Valid = 1;
        NowImageInfo = r.Slot[0].Info;
    }
    Scratch m_scratch;
    std::unique_ptr<Form> m_form;
    NinImageArea* m_area = nullptr;
    std::size_t m_blocks = 0;
};

TEST_F(ImageViewTest, NoImageHidesBarsAndCanvas)
{
    EXPECT_EQ(CreateNinImage(0, 0), 0);
    EXPECT_FALSE(m_area->picNin_Meishi->visible());
    EXPECT_FALSE(m_area->vsbNin_ImgWScrol->visible());
    EXPECT_FALSE(m_area->vsbNin_ImgHScrol->visible());
    NinImageRec.Loaded = 1;
    NinImageRec.Error = 1;
    EXPECT_EQ(CreateNinImage(0, 0), 0);
    EXPECT_FALSE(m_area->picNin_Meishi->visible());
    NinImageRec = NinImageInf{};
    ImgInfFree(NinImageRec); // nothing held: only zeroed
    EXPECT_EQ(NinImageRec.Loaded, 0);
}

TEST_F(ImageViewTest, DrawsCachesTurnsAndScrolls)
{
    Picture p(1000, 600, 1, 400);
    p.fill(0, 0, 40, 20, 1);
    p.fill(900, 500, 100, 100, 1);
    load(p);
    ASSERT_EQ(CreateNinImage(0, 0), 0);
    PictureBox& canvas = *m_area->picNin_Meishi;
    EXPECT_TRUE(canvas.visible());
    EXPECT_EQ(canvas.width(), 1000);
    EXPECT_TRUE(m_area->vsbNin_ImgWScrol->visible());
    EXPECT_TRUE(m_area->vsbNin_ImgHScrol->visible());
    EXPECT_EQ(canvas.backColor(), QColor(255, 255, 255));
    // At zoom 0 the canvas, as grabbed from the screen, shows the image pixel for pixel.
    m_form->show();
    QApplication::processEvents();
    const QImage shown = canvas.widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(1000, 600));
    int differ = 0;
    for (int y = 0; y < 600; y += 3)
        for (int x = 0; x < 1000; x += 3)
            differ += (shown.pixelColor(x, y) == QColor(0, 0, 0)) != (p.at(x, y) == 1);
    EXPECT_EQ(differ, 0);

    // The same orientation and zoom again: no new bitmap.
    const std::size_t bitmaps = VbfBitmapCount();
    ASSERT_EQ(CreateNinImage(0, 0), 0);
    EXPECT_EQ(VbfBitmapCount(), bitmaps);
    // A zoom step down: grey background, a new bitmap, a smaller canvas.
    ASSERT_EQ(CreateNinImage(0, 2), 0);
    EXPECT_EQ(canvas.width(), 250);
    EXPECT_EQ(canvas.backColor(), QColor(192, 192, 192));
    EXPECT_EQ(VbfBitmapCount(), bitmaps + 1);
    // A quarter turn fills slot 1; turning back reuses slot 0 and its bitmap.
    ASSERT_EQ(CreateNinImage(1, 2), 0);
    EXPECT_EQ(NinImageRec.Slot[1].Valid, 1);
    EXPECT_EQ(NowImageInfo.width, 600);
    EXPECT_EQ(NinImageRec.Turn, 1);
    const std::size_t turned = VbfBitmapCount();
    ASSERT_EQ(CreateNinImage(-1, 2), 0);
    EXPECT_EQ(NinImageRec.Turn, 0);
    EXPECT_EQ(NowImageInfo.width, 1000);
    EXPECT_EQ(VbfBitmapCount(), turned);
    EXPECT_EQ(NinImageRec.Slot[2].Valid, 0);
    EXPECT_EQ(NinImageRec.Slot[3].Valid, 0);

    // Scrolling moves the canvas; CreateNinImage2 keeps the position within the new range.
    ASSERT_EQ(CreateNinImage(0, 0), 0);
    ScrollBar& h = *m_area->vsbNin_ImgWScrol;
    h.setValue(300);
    EXPECT_EQ(canvas.left(), -300);
    ASSERT_EQ(CreateNinImage2(0, 1), 0);
    EXPECT_EQ(h.value(), std::min(300, h.max()));
    ASSERT_EQ(CreateNinImage2(0, 0), 0);
    h.setValue(300);
    ASSERT_EQ(CreateNinImage2(0, 1), 0);
    const int clamped = h.value();
    EXPECT_LT(h.max(), 300);
    EXPECT_EQ(clamped, h.max());
    EXPECT_EQ(canvas.left(), -clamped);
    // CreateNinImage starts at the top left.
    ASSERT_EQ(CreateNinImage(0, 0), 0);
    EXPECT_EQ(h.value(), 0);
    EXPECT_EQ(canvas.left(), 0);

    // A resize keeps the position in proportion to the range.
    h.setValue(200);
    const int oldMax = h.max();
    m_area->cmdSizeBar->move(150, 0, 6, 400);
    NinImageResize();
    EXPECT_EQ(h.value(), 200 * h.max() / oldMax);
    EXPECT_EQ(canvas.left(), -h.value());
    EXPECT_EQ(m_area->picNin_Image->left(), 159);

    // The field's area is drawn in magenta, the character at the caret in blue.
    EXPECT_EQ(m_area->shpNin_ItemRect->borderColor(), QColor(255, 0, 255));
    EXPECT_EQ(m_area->shpNin_CharRect->borderColor(), QColor(0, 0, 255));

    // A rectangle already in view leaves the position; one outside is brought in.
    Shape& rect = *m_area->shpNin_CharRect;
    ScrollBar& v = *m_area->vsbNin_ImgHScrol;
    v.setValue(0);
    rect.move(10, 10, 20, 20);
    CharRectScroll();
    EXPECT_EQ(v.value(), 0);
    rect.move(900, 560, 20, 20);
    CharRectScroll();
    EXPECT_EQ(v.value(), (560 + 10) * v.max() / 600);
    EXPECT_EQ(h.value(), (900 + 10) * h.max() / 1000);
}

} // namespace
