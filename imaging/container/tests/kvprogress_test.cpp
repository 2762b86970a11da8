// The conversion's own progress window: shown over the owner (disabled meanwhile), Cancel reaches
// the conversion, and the owner is usable again afterwards.
#include "imaging/container/kvfile.h"
#include "imaging/container/tests/kvtestutil.h"

#include "platform/ui/mfc/dialog.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kvtest;

namespace {

QWidget* progressWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().startsWith(QString::fromUtf8("圧縮中 - ")))
            return w;
    return nullptr;
}

struct Watch {
    bool seen = false;
    bool ownerDisabled = false;
    bool pressCancel = false;
};

// Looks at the screen from inside the conversion, which handles waiting events between steps.
void watchWhileConverting(Watch& watch, kv::ui::mfc::Wnd& owner)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [&watch, &owner, timer] {
        QWidget* w = progressWindow();
        if (!w)
            return;
        watch.seen = true;
        watch.ownerDisabled = !owner.IsWindowEnabled();
        if (watch.pressCancel)
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == QString::fromUtf8("ｷｬﾝｾﾙ"))
                    b->click();
        timer->deleteLater();
        timer->stop();
    });
    timer->start(0);
}

TEST(KvProgressWindow, ShowsOverTheOwnerAndPassesCancel)
{
    int argc = 1;
    char name[] = "kvprogress_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    ScratchDir home;
    const std::string path = home.file("sample.kvp");
    // Enough pages that the conversion asks for Cancel many times after the window shows.
    Bytes f = header(1, 12, 1, "sample");
    for (uint16_t p = 1; p <= 12; ++p)
        append(f, fullColourBlock(p, makePicture(160, 120, p)));
    writeFile(path, f);

    kv::ui::mfc::Dialog owner(kv::ui::mfc::DlgTemplate(900, "owner", {}));
    ASSERT_TRUE(owner.Create());

    Watch cancelled;
    cancelled.pressCancel = true;
    watchWhileConverting(cancelled, owner);
    EXPECT_EQ(KvFileConvChenge(path.c_str(), 2, owner.GetSafeHwnd(), 1), 10);
    EXPECT_TRUE(cancelled.seen);
    EXPECT_TRUE(cancelled.ownerDisabled);
    EXPECT_EQ(readFile(path), f);
    EXPECT_TRUE(owner.IsWindowEnabled());
    EXPECT_EQ(progressWindow(), nullptr);

    Watch done;
    watchWhileConverting(done, owner);
    EXPECT_EQ(KvFileConvChenge(path.c_str(), 2, owner.GetSafeHwnd(), 1), 0);
    EXPECT_TRUE(done.seen);
    EXPECT_NE(readFile(path), f);
    EXPECT_TRUE(owner.IsWindowEnabled());
    EXPECT_EQ(progressWindow(), nullptr);
}

} // namespace
