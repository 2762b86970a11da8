// The card main window as a person sees it, on the offscreen platform over the fixture card
// database: its layout in each view mode and text size read back by OCR, the card picture fitted
// to its pane, the double click back to the list and the splitters. A process of its own, so that
// the first window it grabs is a first start.
#include "cmdwin_fixture.h"

#include "card/mainwindow/commands.h"
#include "card/mainwindow/toolpictures.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/imageview.h"

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>

#include <set>

namespace {

using cmdwin_test::Commands;
namespace fs = std::filesystem;
using namespace kv::ui::forms;

} // namespace

namespace {

// The faults a person sees in a laid-out window: a shown control outside its pane, or lying over
// a button of either tool bar (other than the strip it belongs to).
std::vector<std::string> misplaced(Form& f)
{
    std::vector<std::string> out;
    struct Button {
        std::string key;
        QRect r;
        QWidget* strip;
    };
    std::vector<Button> buttons;
    for (const char* name : {"tlbNin_ToolBar", "tlbNin_ToolBar2"}) {
        auto* bar = f.findAs<Toolbar>(name);
        if (!bar || !bar->widget() || !bar->widget()->isVisible())
            continue;
        for (int i = 1; i <= bar->buttonCount(); ++i) {
            ToolbarButton* b = bar->button(i);
            if (b && b->widget && b->widget->isVisible() && b->style != 3 && b->style != 4)
                buttons.push_back({b->key, QRect(b->widget->mapToGlobal(QPoint(0, 0)), b->widget->size()), bar->widget()});
        }
    }
    // Canvases that scroll inside their frame may stand out of it.
    // The pane area lies under the panes.
    const std::set<std::string> scrolling = {"picNin_Meishi", "picNin_Kihon", "picExpro"};
    for (Control* c : f.controls()) {
        QWidget* w = c->widget();
        if (!w || !w->isVisible() || scrolling.count(c->name()))
            continue;
        const std::string id = c->index() < 0 ? c->name() : c->name() + "(" + std::to_string(c->index()) + ")";
        if (QWidget* parent = w->parentWidget(); parent && !parent->rect().contains(w->geometry()))
            out.push_back(id + " outside its pane: " + std::to_string(w->geometry().x()) + "," + std::to_string(w->geometry().y()) + " " + std::to_string(w->width()) + "x" + std::to_string(w->height()) + " in " + std::to_string(parent->width()) + "x" + std::to_string(parent->height()));
        const QRect g(w->mapToGlobal(QPoint(0, 0)), w->size());
        for (const Button& b : buttons) {
            if (w == b.strip || w->isAncestorOf(b.strip) || b.strip->isAncestorOf(w))
                continue;
            if (g.intersects(b.r))
                out.push_back(id + " over the button " + b.key);
        }
    }
    return out;
}

} // namespace

// The window as a person sees it in each view mode and text size: every shown control inside its
// pane and clear of the tool bar buttons, the card count " / N" right of the card number, the
// "No Image" panel centred in the image frame for a card without a picture, distinct button
// pictures; the grabs read back by OCR.
TEST_F(Commands, MainWindowAsSeenInEachViewAndTextSize)
{
    // A first start opens at a size that shows the field panel beside the card, centred.
    QMainWindow* win = form().window();
    ASSERT_NE(win, nullptr);
    EXPECT_GE(win->width(), std::min<int>(1000, ScreenWidth) - 16);
    EXPECT_GE(win->height(), std::min<int>(700, ScreenHeight) - 48);

    // Every button its own picture.
    std::vector<std::pair<std::string, QImage>> seen;
    for (const auto* table : {&NinToolBarTable(), &NinToolBar2Table()})
        for (const NinButtonDef& b : *table) {
            if (!*b.key || b.style == 3 || b.style == 4)
                continue;
            const QImage img = NinToolPicture(b.key);
            EXPECT_EQ(img.size(), QSize(16, 16));
            int inked = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    inked += qAlpha(img.pixel(x, y)) > 0;
            EXPECT_GT(inked, 12) << b.key;
            for (const auto& [key, other] : seen)
                EXPECT_NE(img, other) << b.key << " looks like " << key;
            seen.emplace_back(b.key, img);
        }

    fs::create_directories(m_dir / "grabs");
    std::vector<std::string> pngs;
    struct Shot {
        int16_t mode;
        int size;   // mnuNin_V_T_Size item; -1 as it is
    } shots[] = {{0, -1}, {1, -1}, {2, 1}, {2, 2}, {2, 3}};
    for (const Shot& s : shots) {
        SCOPED_TRACE(std::to_string(s.mode) + " " + std::to_string(s.size));
        (void)m_driver.clickMenu(form(), "mnuNin_V_Mode", s.mode);
        if (s.size >= 0) {
            ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_T_Size", s.size));
        }
        ASSERT_EQ(ViewMode, s.mode);
        const std::string png = (m_dir / "grabs" / ("main-" + std::to_string(s.mode) + "-" + std::to_string(s.size) + ".png")).string();
        // The status bar shows the test's own temporary folder, a new name each run, which sways
        // how OCR cuts the window into lines: the picture read stops above the bar.
        const QImage shot = m_driver.grabImage(form());
        const QWidget* bar = form().get<StatusBar>("stbNin_Status").widget();
        ASSERT_NE(bar, nullptr);
        const int above = bar->isVisible() ? bar->mapTo(form().window(), QPoint(0, 0)).y() : shot.height();
        ASSERT_TRUE(shot.copy(0, 0, shot.width(), above).save(QString::fromStdString(png), "PNG"));
        pngs.push_back(png);
        EXPECT_EQ(misplaced(form()), std::vector<std::string>{});
        if (s.mode >= 2) {
            // The card 青木 has an image file that is no picture: the start panel stands in for it.
            auto& count = form().get<Label>("sspnlNin_CNum");
            auto& number = form().get<TextBox>("txtNin_CNumSet");
            EXPECT_EQ(count.caption(), " / 2");
            if (s.mode == 2) {
                EXPECT_TRUE(count.widget()->isVisible());
                EXPECT_EQ(count.left(), number.left() + number.width());
                EXPECT_EQ(count.top(), number.top());
                EXPECT_TRUE(form().get<Panel3D>("sspnlNin_NowFolder").widget()->isVisible());
            }
            auto& start = form().get<Panel3D>("ImgStartImage");
            auto& frame = form().get<PictureBox>("picNin_Image");
            EXPECT_EQ(start.caption(), "No Image");
            EXPECT_TRUE(start.widget()->isVisible());
            EXPECT_EQ(start.container(), &frame);
            EXPECT_LE(std::abs(start.left() - (frame.width() - start.width()) / 2), 1);
            EXPECT_LE(std::abs(start.top() - (frame.height() - start.height()) / 2), 1);
        }
    }
    const std::vector<std::string> read = cmdwin_test::readPictures(pngs, m_dir / "grabs" / "list.txt");
    ASSERT_GE(read.size(), pngs.size()) << "tesseract read nothing";
    const std::vector<std::vector<const char*>> words = {
        {"編集(E)", "表示(V)"}, {"編集(E)", "NoImage"}, {"役職", "〒変換"}, {"名前", "〒変換"}, {"名前", "役職"},
    };
    for (std::size_t i = 0; i < pngs.size(); ++i)
        for (const char* w : words[i])
            EXPECT_NE(read[i].find(w), std::string::npos) << w << " in: " << read[i] << " (" << pngs[i] << ")";
}

// The card picture as a person works with it: opened fitted to the image pane (fitted again when
// the window grows, until the zoom is stepped), a double click back to the list with the list
// focused, the splitter's ghost following a drag, and the picture left of the fields with
// RECGVIEW=1.
TEST_F(Commands, CardPictureFitsGoesBackAndSplits)
{
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "1050x600", "xc:white", "-fill", "black", "-draw",
                                       "rectangle 60,60 700,140", "-draw", "rectangle 60,300 980,340", "-monochrome",
                                       "-units", "PixelsPerInch", "-density", "300", (m_dir / "db" / "1A.tif").string()}),
              0);
    ZoomFitted = 0;
    QMainWindow* win = form().window();
    win->resize(700, 500);
    QApplication::processEvents();
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);
    auto& canvas = form().get<PictureBox>("picNin_Meishi");
    auto& frame = form().get<PictureBox>("picNin_Image");
    auto fitted = [&] {
        return canvas.visible() && canvas.width() <= frame.width() && canvas.height() <= frame.height()
               && (canvas.width() * 2 > frame.width() || canvas.height() * 2 > frame.height());
    };
    EXPECT_TRUE(fitted()) << canvas.width() << "x" << canvas.height() << " in " << frame.width() << "x" << frame.height();
    const int16_t small = NinZoomMode;
    win->resize(1400, 1000);
    QApplication::processEvents();
    EXPECT_TRUE(fitted()) << canvas.width() << "x" << canvas.height() << " in " << frame.width() << "x" << frame.height();
    EXPECT_LT(NinZoomMode, small);
    // Once stepped, the zoom stays the user's.
    ASSERT_TRUE(m_driver.pressButton(form(), "tlbNin_ToolBar2", "SizeDown"));
    const int16_t chosen = NinZoomMode;
    win->resize(700, 500);
    QApplication::processEvents();
    EXPECT_EQ(NinZoomMode, chosen);

    // Double click on the card: back to the details list, which takes the keys.
    m_driver.mouse(canvas, kv::ui::testing::Driver::Mouse::Press, 3, 3);
    m_driver.mouse(canvas, kv::ui::testing::Driver::Mouse::Release, 3, 3);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(3, 3), canvas.widget()->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas.widget(), &dbl);
    EXPECT_EQ(ViewMode, 0);
    ASSERT_NE(form().activeControl(), nullptr);
    EXPECT_EQ(form().activeControl()->name(), "lvListView");

    // The splitter: the ghost follows the drag, the drop moves the tree's edge.
    auto& split = form().get<PictureBox>("picSplitAria");
    auto& ghost = form().get<PictureBox>("picSplitter");
    auto& treeView = tree();
    const int treeWidth = treeView.width();
    m_driver.mouse(split, kv::ui::testing::Driver::Mouse::Press, 1, 40);
    EXPECT_TRUE(ghost.visible());
    const int ghostStart = ghost.left();
    m_driver.mouse(split, kv::ui::testing::Driver::Mouse::Move, 120, 40);
    EXPECT_GT(ghost.left(), ghostStart);
    EXPECT_EQ(treeView.width(), treeWidth);
    m_driver.mouse(split, kv::ui::testing::Driver::Mouse::Release, 120, 40);
    EXPECT_FALSE(ghost.visible());
    EXPECT_GT(treeView.width(), treeWidth);

    // RECGVIEW=1: the picture stands left of the size bar, the fields right of it.
    ASSERT_TRUE(kv::profile::writeString(m_ini, "CARDCOMMON", "RECGVIEW", "1").has_value());
    (void)kv::profile::flush();
    EXE_IniLoad();
    m_window->mainWindowSet();
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    auto& bar = form().get<CommandButton>("cmdSizeBar");
    EXPECT_LT(frame.left() + frame.width(), bar.left() + 1);
    EXPECT_GT(form().get<PictureBox>("picNin_Kihon").left(), form().get<PictureBox>("picNin_Base").left() + bar.left());
    RecgViewLeft = 0;
}
