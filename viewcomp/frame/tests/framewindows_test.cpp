// The frame with the windows of its two views: they stand in its client area on either side of the
// splitter, and a click or a context-menu command in the page list acts on the frame's document.
#include "viewcomp/frame/ostcimgi.h"
#include "viewcomp/frame/tests/frame_testing.h"

#include "platform/base/testing/process.h"
#include "platform/com/com.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace frame_windows_test {

namespace fs = std::filesystem;
using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::testing::MfcDriver;

class FrameWindowsTest : public frame_test::ComponentTest {
protected:
    void SetUp() override
    {
        ComponentTest::SetUp();
        if (HasFatalFailure())
            return;
        m_wnd = openFrame();
        ASSERT_NE(m_wnd, nullptr);
        const std::string path = (m_dir / "three.tif").string();
        ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "64x48", "xc:white", "xc:white", "xc:white", "-units",
                                           "PixelsPerInch", "-density", "100", "-type", "TrueColor", "-compress",
                                           "none", path}),
                  0);
        ASSERT_EQ(m_frame->OpenFile(path.c_str()), S_OK);
        QCoreApplication::processEvents();
        ASSERT_TRUE(m_driver.messages().shown.empty());
    }

    // The views' windows in the client area, left to right: the page list, then the page view.
    std::vector<QAbstractScrollArea*> views() const
    {
        QWidget* client = m_wnd->mainWindow()->centralWidget();
        const QList<QAbstractScrollArea*> children =
            client->findChildren<QAbstractScrollArea*>(Qt::FindDirectChildrenOnly);
        std::vector<QAbstractScrollArea*> found(children.begin(), children.end());
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        return found;
    }
    std::string pagesPane() const { return m_wnd->GetStatusBar()->GetPaneText(3); }

    MfcDriver m_driver; // answers what the frame asks, so that no box waits for a user
    FrameWnd* m_wnd = nullptr;
};

TEST_F(FrameWindowsTest, ViewsStandBesideTheSplitterAndActOnTheDocument)
{
    const std::vector<QAbstractScrollArea*> v = views();
    ASSERT_EQ(v.size(), 2u);
    const QWidget* client = m_wnd->mainWindow()->centralWidget();
    const int listWidth = v[0]->width(); // the stored splitter position
    EXPECT_GT(listWidth, 0);
    EXPECT_EQ(v[0]->geometry(), QRect(0, 0, listWidth, client->height()));
    EXPECT_EQ(v[1]->geometry(), QRect(listWidth + 3, 0, client->width() - listWidth - 3, client->height()))
        << "past the splitter";
    EXPECT_TRUE(v[0]->isVisible() && v[1]->isVisible());

    // One column of pages: a click on the second makes it the frame's page.
    EXPECT_EQ(pagesPane(), "1 / 3 ページ");
    QTest::mouseClick(v[0]->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(75, 225));
    EXPECT_EQ(pagesPane(), "2 / 3 ページ");

    // The page list's context menu runs the frame's delete on the selected page.
    m_driver.answerPopup(32786);
    QTest::mouseClick(v[0]->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(75, 75));
    ASSERT_EQ(m_driver.popupsShown.size(), 1u);
    EXPECT_EQ(pagesPane().substr(pagesPane().find('/')), "/ 2 ページ");

    // A splitter drag shows its strip over the page view's window, and only while it lasts.
    QWidget* clientArea = m_wnd->mainWindow()->centralWidget(); // the frame takes the drag here
    auto strips = [&] {
        std::vector<QWidget*> shown;
        for (QWidget* w : clientArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible() && qobject_cast<QAbstractScrollArea*>(w) == nullptr)
                shown.push_back(w);
        return shown;
    };
    QTest::mousePress(clientArea, Qt::LeftButton, Qt::NoModifier, QPoint(listWidth + 1, 10));
    QTest::mouseMove(clientArea, QPoint(listWidth + 61, 10));
    ASSERT_EQ(strips().size(), 1u);
    EXPECT_TRUE(v[1]->geometry().contains(strips()[0]->geometry()));
    EXPECT_EQ(clientArea->children().back(), strips()[0]) << "it stands above the views";
    QTest::mouseRelease(clientArea, Qt::LeftButton, Qt::NoModifier, QPoint(listWidth + 61, 10));
    EXPECT_TRUE(strips().empty());
    EXPECT_EQ(v[0]->width(), listWidth + 60);

    // The client area shrinks (a bar shown, the window made smaller): the views follow it.
    m_wnd->mainWindow()->resize(m_wnd->mainWindow()->width() - 40, m_wnd->mainWindow()->height() - 30);
    QCoreApplication::processEvents();
    EXPECT_EQ(v[0]->height(), client->height());
    EXPECT_EQ(v[1]->geometry().right(), client->width() - 1);

    // The layout commands show one view alone across the client area.
    ASSERT_TRUE(m_driver.runCommand(*m_wnd, 32787)); // the page list only
    EXPECT_FALSE(v[1]->isVisible());
    EXPECT_EQ(v[0]->geometry(), QRect(0, 0, client->width(), client->height()));
}

} // namespace frame_windows_test
