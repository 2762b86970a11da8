// The layout checks of the window crawl: what a person would see as cut off, out of place or
// covered, on small windows made for the purpose, and nothing on a window laid out well.
#include "platform/ui/accesskeys_p.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/layoutcheck_p.h"
#include "platform/ui/testing/qtenv.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

using kv::ui::checkLayout;
using kv::ui::LayoutFinding;

std::vector<LayoutFinding> shownAndChecked(QWidget& window)
{
    window.show();
    QApplication::processEvents();
    return checkLayout(&window);
}

QString describe(const std::vector<LayoutFinding>& findings)
{
    QStringList lines;
    for (const auto& f : findings)
        lines << f.kind + ": " + f.detail;
    return lines.join("\n");
}

TEST(LayoutCheck, FindsWhatAPersonSeesOutOfPlace)
{
    struct Case {
        const char* name;
        std::function<void(QDialog&)> make;
        const char* kind;
        const char* detail;   // a part of the finding's detail
    };
    const std::vector<Case> cases = {
        {"label cut off", [](QDialog& d) {
             auto* l = new QLabel("ここで指定したメールアドレスはパスワードとして使われます", &d);
             l->setGeometry(10, 10, 120, 20);
         }, "clipped-text", "QLabel"},
        {"label lower than its line", [](QDialog& d) {
             auto* l = new QLabel("パス：", &d);
             l->setGeometry(10, 10, 80, 6);
         }, "clipped-text", "QLabel"},
        {"check box text cut off", [](QDialog& d) {
             (new QCheckBox("ダウンロード時に上書き確認ダイアログを表示する", &d))->setGeometry(10, 10, 90, 24);
         }, "clipped-text", "QCheckBox"},
        {"button text cut off", [](QDialog& d) {
             (new QPushButton("バージョン情報を表示する", &d))->setGeometry(10, 10, 50, 26);
         }, "clipped-text", "QPushButton"},
        {"group caption cut off", [](QDialog& d) {
             (new QGroupBox("同姓同名時のメッセージ出力", &d))->setGeometry(10, 10, 40, 60);
         }, "clipped-text", "QGroupBox"},
        {"read-only field cut off", [](QDialog& d) {
             auto* e = new QLineEdit("Qt (The Qt Company), libtiff, libjpeg-turbo, libpng, SQLite, SANE", &d);
             e->setReadOnly(true);
             e->setGeometry(10, 10, 120, 22);
         }, "clipped-text", "QLineEdit"},
        {"button past the window", [](QDialog& d) {
             (new QPushButton("OK", &d))->setGeometry(170, 10, 80, 26);
         }, "control-outside", "QPushButton \"OK\""},
        {"field past its group", [](QDialog& d) {
             auto* g = new QGroupBox("読取り範囲", &d);
             g->setGeometry(10, 10, 150, 100);
             (new QLineEdit(g))->setGeometry(100, 40, 100, 22);
         }, "control-outside", "QGroupBox"},
        {"buttons over each other", [](QDialog& d) {
             (new QPushButton("追加", &d))->setGeometry(10, 10, 80, 26);
             (new QPushButton("削除", &d))->setGeometry(60, 20, 80, 26);
         }, "overlap", "QPushButton \"追加\" and QPushButton \"削除\""},
        {"field over a group's caption", [](QDialog& d) {
             (new QGroupBox("ファイル形式", &d))->setGeometry(10, 10, 180, 100);
             (new QLineEdit(&d))->setGeometry(20, 8, 100, 22);
         }, "overlap", "caption of QGroupBox"},
        {"list with an empty column header", [](QDialog& d) {
             auto* list = new QTreeWidget(&d);
             list->setHeaderLabels({""});
             list->setGeometry(10, 10, 150, 100);
         }, "blank-header", "QTreeWidget"},
        {"arrow buttons too narrow for their arrows", [](QDialog& d) {
             auto* up = new QToolButton(&d);
             up->setArrowType(Qt::UpArrow);
             up->setGeometry(10, 10, 10, 22);
         }, "blank-button", "arrow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog d;
        d.setFixedSize(200, 150);
        c.make(d);
        const auto findings = shownAndChecked(d);
        bool found = false;
        for (const auto& f : findings)
            found = found || (f.kind == c.kind && f.detail.contains(QString::fromUtf8(c.detail)));
        EXPECT_TRUE(found) << "findings:\n" << describe(findings).toStdString();
    }
}

TEST(LayoutCheck, AWindowLaidOutByItsLayoutsHasNoFinding)
{
    QDialog d;
    auto* column = new QVBoxLayout(&d);
    auto* form = new QFormLayout;
    form->addRow("ホスト名称(&S)", new QLineEdit);
    auto* spin = new QSpinBox;
    spin->setRange(1, 999);
    form->addRow("線幅(ピクセル)：", spin);
    auto* combo = new QComboBox;
    combo->addItems({"白黒2値", "フルカラー"});
    form->addRow("読取りモード", combo);
    column->addLayout(form);
    auto* group = new QGroupBox("タイトル行出力");
    auto* inGroup = new QVBoxLayout(group);
    inGroup->addWidget(new QRadioButton("する(&O)"));
    inGroup->addWidget(new QRadioButton("しない(&W)"));
    inGroup->addWidget(new QCheckBox("サブフォルダまで検索する"));
    column->addWidget(group);
    auto* wrapped = new QLabel("ここで指定したメールアドレスはanonymous FTPサーバのパスワードとして使用されます。");
    wrapped->setWordWrap(true);
    column->addWidget(wrapped);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(new QPushButton("OK"));
    buttons->addWidget(new QPushButton("キャンセル"));
    buttons->addWidget(new QPushButton("ヘルプ(&H)"));
    column->addLayout(buttons);
    const auto findings = shownAndChecked(d);
    EXPECT_TRUE(findings.empty()) << describe(findings).toStdString();
}

// A status bar's path panel takes the free width and elides what is wider, as a status bar may:
// that is no finding, however long the path. A label holding the same path cut at its edge still
// is one.
TEST(LayoutCheck, AStatusBarPanelElidesAPathWhereALabelIsCut)
{
    using namespace kv::ui::forms;
    const std::string path = "/tmp/" + std::string(160, 'k') + "/Card/KVCARD/00000001.tif";
    Form form("frmStatus");
    form.setClientSize(400, 80);
    auto& bar = form.add<StatusBar>("stbStatus");
    bar.move(0, 56, 400, 24);
    bar.addPanel(80, "ﾃﾞｽｸﾄｯﾌﾟ");
    bar.addPanel(120);
    bar.setPanelSpring(2, true);
    bar.setPanelText(2, path);
    form.show();
    QApplication::processEvents();
    auto findings = checkLayout(form.window());
    EXPECT_TRUE(findings.empty()) << describe(findings).toStdString();
    // The panel shows the path's head and its file name, the middle given up for an ellipsis.
    QLabel* panel = nullptr;
    for (auto* l : bar.widget()->findChildren<QLabel*>())
        if (l->text() == QString::fromStdString(path))
            panel = l;
    ASSERT_NE(panel, nullptr);
    EXPECT_LT(panel->width(), QFontMetrics(panel->font()).horizontalAdvance(panel->text()));

    auto& label = form.add<Label>("lblPath");
    label.move(0, 0, 300, 20);
    label.setCaption(path);
    QApplication::processEvents();
    findings = checkLayout(form.window());
    ASSERT_EQ(findings.size(), 1u) << describe(findings).toStdString();
    EXPECT_EQ(findings[0].kind, "clipped-text");
    EXPECT_TRUE(findings[0].detail.startsWith("QLabel")) << findings[0].detail.toStdString();
}

// Keys bound twice as Qt decides them: a document window's own keys are live only while it has
// the focus, so its close key in two document windows is no clash; the same key in the main
// window's menu and a document window is.
TEST(LayoutCheck, AKeyIsBoundTwiceOnlyWhereBothCommandsAreLiveAtOnce)
{
    QMainWindow window;
    auto* area = new QMdiArea;
    window.setCentralWidget(area);
    for (int i = 0; i < 2; ++i) {
        QMdiSubWindow* sub = area->addSubWindow(new QLabel("ページ"));
        // The close of each document window's own menu, on the key of the menu bar's close.
        for (QAction* a : sub->systemMenu()->actions())
            if (a->shortcut() == QKeySequence(QKeySequence::Close))
                a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        sub->show();
    }
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(kv::ui::checkShortcuts(&window).empty()) << describe(kv::ui::checkShortcuts(&window)).toStdString();

    QMenu* file = window.menuBar()->addMenu("ファイル(&F)");
    file->addAction("閉じる(&C)")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    const auto findings = kv::ui::checkShortcuts(&window);
    ASSERT_EQ(findings.size(), 1u) << describe(findings).toStdString();
    EXPECT_EQ(findings[0].kind, "shortcut-twice");
    EXPECT_TRUE(findings[0].detail.startsWith("Ctrl+W: ")) << findings[0].detail.toStdString();
}

// Two shown items of one menu on one access key are a finding, whatever the letter's case; a
// hidden item, a separator, "&&" and the same key in another menu are none.
TEST(LayoutCheck, TwoItemsOfOneMenuOnOneAccessKey)
{
    struct Case {
        const char* name;
        std::vector<const char*> items;   // "" a separator; a leading "!" a hidden item
        std::vector<std::string> findings;
    } const cases[] = {
        {"each its own key", {"開く(&O)", "送信(&N)...", "", "削除(&D)\tDelete"}, {}},
        {"one key twice", {"送信(&D)...", "削除(&D)\tDelete"}, {"送信(&D)... and 削除(&D) (D)"}},
        {"case does not matter", {"検索(&F)...", "FTP接続環境の設定(&f)..."}, {"検索(&F)... and FTP接続環境の設定(&f)... (F)"}},
        {"a hidden item has no key", {"削除(&E)", "!ホスト削除(&E)"}, {}},
        {"a doubled & is no key", {"A&&B(&E)", "E&&F"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMenu menu;
        for (const char* item : c.items) {
            const std::string t(item);
            if (t.empty()) {
                menu.addSeparator();
                continue;
            }
            QAction* a = menu.addAction(QString::fromStdString(t[0] == '!' ? t.substr(1) : t));
            a->setVisible(t[0] != '!');
        }
        std::vector<std::string> got;
        for (const auto& f : kv::ui::checkAccessKeys(menu.actions())) {
            EXPECT_EQ(f.kind, "same-access-key");
            got.push_back(f.detail.toStdString());
        }
        EXPECT_EQ(got, c.findings);
    }
}

} // namespace
