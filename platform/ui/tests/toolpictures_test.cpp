// Tool bar buttons as a person sees them: a picture or a text, never a blank face.
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/qtenv.h"
#include "platform/ui/toolpictures.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace kv::ui;

namespace {

// Pixels of the button's face that stand out from its background (the top-left corner).
int inkPixels(QWidget* w)
{
    const QImage face = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = face.pixel(0, 0);
    int ink = 0;
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x) {
            const QRgb c = face.pixel(x, y);
            if (std::abs(qGray(c) - qGray(background)) > 60 || std::abs(qRed(c) - qBlue(c)) > 60)
                ++ink;
        }
    return ink;
}

} // namespace

// Every drawing shipped in the pictures' folder is read and draws something.
TEST(ToolPictures, EveryShippedPictureDraws)
{
    const QDir dir(QString::fromStdString(toolPictureDir().string()));
    const QStringList files = dir.entryList({QStringLiteral("*.svg"), QStringLiteral("*.png")}, QDir::Files);
    ASSERT_GE(files.size(), 40) << toolPictureDir();
    for (const QString& f : files) {
        const QIcon icon = toolPicture(QFileInfo(f).completeBaseName().toStdString());
        ASSERT_TRUE(iconDrawable(icon)) << f.toStdString();
        QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GE(opaque, 12) << f.toStdString();
    }
    EXPECT_TRUE(toolPicture("no-such-command").isNull());
    EXPECT_TRUE(toolPicture("../toolbar/print").isNull()) << "a name, never a path";
}

// The buttons of a bar made with whatever the caller had: each shows a picture or a text.
TEST(ToolPictures, NoBarButtonIsBlank)
{
    struct Case {
        const char* name;
        std::function<QAction*(QToolBar&)> make;
        bool picture;    // shows the suite's picture (else a text)
    } const cases[] = {
        {"named picture, no icon", [](QToolBar& bar) {
             QAction* a = bar.addAction(QStringLiteral("次のページ"));
             setToolPicture(a, "page-next");
             return a;
         }, true},
        {"picture named by the object name", [](QToolBar& bar) {
             QAction* a = bar.addAction(QString());
             a->setObjectName(QStringLiteral("print"));
             return a;
         }, true},
        {"text only", [](QToolBar& bar) { return bar.addAction(QStringLiteral("開く")); }, false},
        {"a theme icon this desktop lacks, a tip only", [](QToolBar& bar) {
             QAction* a = bar.addAction(QIcon::fromTheme(QStringLiteral("kv-no-such-theme-icon")), QString());
             a->setToolTip(QStringLiteral("閉じる"));
             return a;
         }, false},
        {"a picture not shipped, a tip with mnemonic", [](QToolBar& bar) {
             QAction* a = bar.addAction(QString());
             setToolPicture(a, "kv-not-drawn");
             a->setToolTip(QStringLiteral("削除(&D)"));
             return a;
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMainWindow window;
        QToolBar* bar = window.addToolBar(QStringLiteral("bar"));
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        QAction* a = c.make(*bar);
        window.resize(400, 200);
        window.show();
        QApplication::processEvents();
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(iconDrawable(a->icon()), c.picture);
        if (!c.picture) {
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
            EXPECT_FALSE(button->text().isEmpty());
            EXPECT_FALSE(button->text().contains(QLatin1Char('&')));
        }
        EXPECT_GE(inkPixels(button), 12) << "the button's face shows nothing";
    }
}

// A bar too long for its window keeps the rest behind its overflow ("»"): those buttons are named,
// the last ones in the bar's order; a bar that fits, or a hidden one, names none.
TEST(ToolPictures, ButtonsBehindTheOverflowAreNamed)
{
    QMainWindow window;
    QToolBar* bar = window.addToolBar(QStringLiteral("long"));
    QToolBar* small = window.addToolBar(QStringLiteral("short"));
    window.insertToolBarBreak(small);
    std::vector<QAction*> actions;
    for (int i = 0; i < 30; ++i) {
        actions.push_back(bar->addAction(QStringLiteral("b%1").arg(i)));
        setToolPicture(actions.back(), "print");
    }
    bar->addSeparator();
    setToolPicture(small->addAction(QStringLiteral("one")), "print");
    window.resize(300, 200);
    window.show();
    QApplication::processEvents();
    const QList<QAction*> behind = overflowedToolActions(bar);
    ASSERT_FALSE(behind.isEmpty());
    EXPECT_LT(behind.size(), 30) << "some fit";
    EXPECT_EQ(behind.back(), actions.back());
    EXPECT_TRUE(overflowedToolActions(small).isEmpty());

    window.resize(1400, 200);
    QApplication::processEvents();
    EXPECT_TRUE(overflowedToolActions(bar).isEmpty()) << "a window wide enough";
    window.resize(300, 200);
    bar->hide();
    QApplication::processEvents();
    EXPECT_TRUE(overflowedToolActions(bar).isEmpty()) << "a hidden bar";
}

// A button on its own (not in a bar) with an icon this desktop cannot draw reads as its tip; a
// picture given later brings the picture back.
TEST(ToolPictures, LoneButtonsAndLatePictures)
{
    QWidget host;
    auto* lone = new QToolButton(&host);
    lone->setIcon(QIcon::fromTheme(QStringLiteral("kv-no-such-theme-icon")));
    lone->setToolTip(QStringLiteral("メール"));
    lone->setGeometry(0, 0, 80, 30);
    host.show();
    QApplication::processEvents();
    EXPECT_EQ(lone->text(), QStringLiteral("メール"));
    EXPECT_GE(inkPixels(lone), 12);
    lone->setIcon(toolPicture("mail"));
    EXPECT_TRUE(dressToolButton(lone));
    EXPECT_EQ(lone->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

// The forms tool bar: a button without picture is as wide as its text; one with a picture keeps
// the bar's button size.
TEST(ToolPictures, FormsToolbarButtonsShowTextOrPicture)
{
    forms::Form form("frmBars");
    auto& bar = form.add<forms::Toolbar>("tlbBar");
    bar.addButton("Refresh", 0, "最新の情報に更新");
    bar.addButton("Help", 0, "ヘルプ");
    bar.setButtonSize(23, 22);
    bar.setButtonPicture("Help", "help");
    form.load();
    form.show();
    QApplication::processEvents();
    auto* text = static_cast<QToolButton*>(bar.button("Refresh")->widget);
    auto* picture = static_cast<QToolButton*>(bar.button("Help")->widget);
    EXPECT_EQ(text->text(), QStringLiteral("最新の情報に更新"));
    EXPECT_GE(bar.button("Refresh")->width, text->fontMetrics().horizontalAdvance(text->text()));
    EXPECT_GE(inkPixels(text), 12);
    EXPECT_EQ(bar.button("Help")->width, 23);
    EXPECT_TRUE(iconDrawable(picture->icon()));
    EXPECT_GE(inkPixels(picture), 12);
    form.unload();
}

// Qt's own dialogs speak Japanese whatever the locale: the test's environment runs this program
// under an English one, for which Qt has a catalogue of its own.
TEST(QtTranslations, LoadedAtStartUp)
{
    EXPECT_EQ(qtTranslationLoaded(), "qtbase_ja");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QString::fromUtf8("開く(&O)"));
}
