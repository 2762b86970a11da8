// The Qt presenters themselves, with a QApplication on the offscreen platform.
#include "platform/ui/dialogs.h"
#include "platform/ui/filelist_p.h"
#include "platform/ui/testing/qtenv.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/owner.h"
#include "platform/ui/services.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/testing/driver.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QGuiApplication>
#include <QScreen>
#include <QLineEdit>
#include <QMainWindow>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

namespace fs = std::filesystem;
using namespace kv::ui;

namespace {

// Runs fn on the next modal dialog of type T once it is up.
template <class T>
void whenModal(std::function<void(T*)> fn)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            fn(d);
        }
    });
    timer->start();
}

QPushButton* buttonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// The suite's help window, with no browser on the offscreen desktop: the page, then its help
// file's contents by the 目次 button, back and forward, a missing context shown as the contents,
// the window following a modal box that asks for help, HELP_QUIT closing it.
TEST(HelpWindow, ShowsPagesWithContentsBackAndForward)
{
    char tmpl[] = "/tmp/kvhelpwin-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    fs::create_directories(dir / "kvtest");
    std::ofstream(dir / "kvtest" / "index.html")
        << "<html><head><title>テストの目次</title></head><body><a href=\"48010.html\">検索</a></body></html>";
    std::ofstream(dir / "kvtest" / "48010.html")
        << "<html><head><title>検索</title></head><body><p>名刺を探します。</p></body></html>";
    const std::string hlp = (dir / "kvtest.hlp").string();
    auto old = setHelpPresenter(nullptr);

    auto window = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "kvHelpWindow" && w->isVisible())
                return w;
        return static_cast<QWidget*>(nullptr);
    };
    auto browser = [&window] { return window() ? window()->findChild<QTextBrowser*>("kvHelpBrowser") : nullptr; };
    auto action = [&window](const char* text) -> QAction* {
        for (QAction* a : window()->findChildren<QAction*>())
            if (a->text() == QString::fromUtf8(text))
                return a;
        return nullptr;
    };

    showHelp(hlp, HELP_CONTEXT, 48010);
    ASSERT_NE(browser(), nullptr);
    EXPECT_EQ(browser()->documentTitle(), "検索");
    EXPECT_EQ(window()->windowTitle(), "ヘルプ - 検索");
    action("目次")->trigger();
    EXPECT_EQ(browser()->documentTitle(), "テストの目次");
    ASSERT_TRUE(action("戻る")->isEnabled());
    action("戻る")->trigger();
    EXPECT_EQ(browser()->documentTitle(), "検索");
    ASSERT_TRUE(action("進む")->isEnabled());
    action("進む")->trigger();
    EXPECT_EQ(browser()->documentTitle(), "テストの目次");

    showHelp(hlp, HELP_CONTEXT, 99999);
    EXPECT_EQ(browser()->documentTitle(), "テストの目次");
    showHelp(hlp, HELP_CONTEXT, 48010);
    EXPECT_EQ(browser()->documentTitle(), "検索");

    // Asked for from a modal box: the window belongs to the box, so the box does not block it.
    QWidget* parentDuringBox = nullptr;
    whenModal<QMessageBox>([&](QMessageBox* box) {
        buttonWithText(box, "ヘルプ")->click();
        QApplication::processEvents();
        parentDuringBox = window() ? window()->parentWidget() : nullptr;
        EXPECT_EQ(parentDuringBox, box);
        EXPECT_EQ(browser()->documentTitle(), "テストの目次");
        showHelp(hlp, HELP_QUIT, 0);
        EXPECT_EQ(window(), nullptr);
        buttonWithText(box, "OK")->click();
    });
    messageBox("テスト", "名刺", MB_OK | 16384, hlp, 12345);
    EXPECT_NE(parentDuringBox, nullptr);

    setHelpPresenter(old);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Windows that no program places, where no window manager places them: the help window over the
// window that asked for it (centred on the screen without one), and a modal form with no window
// of its program to stand over (Kltool on its own) in the screen's centre, not at its top left.
TEST(UnplacedWindows, StandOverTheirOwnerOrTheScreensCentre)
{
    char tmpl[] = "/tmp/kvplace-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    fs::create_directories(dir / "kvtest");
    std::ofstream(dir / "kvtest" / "index.html") << "<html><head><title>目次</title></head><body>目次</body></html>";
    const std::string hlp = (dir / "kvtest.hlp").string();
    auto old = setHelpPresenter(nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    auto helpWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "kvHelpWindow" && w->isVisible())
                return w;
        return static_cast<QWidget*>(nullptr);
    };
    for (const bool withOwner : {true, false}) {
        SCOPED_TRACE(withOwner ? "from a window" : "alone");
        QMainWindow main;
        if (withOwner) {
            main.setGeometry(screen.left() + 20, screen.top() + 30, 700, 620);
            main.show();
            main.activateWindow();
            QApplication::setActiveWindow(&main);
        }
        showHelp(hlp, HELP_CONTEXT, 1);
        QWidget* help = helpWindow();
        ASSERT_NE(help, nullptr);
        const QPoint centre = withOwner ? main.frameGeometry().center() : screen.center();
        EXPECT_LE((help->frameGeometry().center() - centre).manhattanLength(), 4)
            << "at " << help->x() << "," << help->y();
        showHelp(hlp, HELP_QUIT, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    setHelpPresenter(old);

    forms::Form alone("frmAlone");
    alone.setCaption("ランチャー環境設定");
    alone.setClientSize(420, 300);
    QPoint at;
    QTimer::singleShot(0, [&] {
        at = alone.window()->frameGeometry().center();
        alone.hide();
    });
    alone.showModal();
    EXPECT_LE((at - screen.center()).manhattanLength(), 4) << at.x() << "," << at.y();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(QtMessageBox, HelpShowsTopicAndKeepsTheBoxOpen)
{
    auto help = std::make_shared<kv::ui::testing::RecordingHelp>();
    auto oldHelp = setHelpPresenter(help);
    bool stillOpen = false;
    QString defaultText;
    whenModal<QMessageBox>([&](QMessageBox* box) {
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        buttonWithText(box, "ヘルプ")->click();
        QApplication::processEvents();
        stillOpen = box->isVisible();
        buttonWithText(box, "はい(&Y)")->click();
    });
    int answer = messageBox("フォルダを削除します。よろしいですか？", "名刺", 4 + 32 + 256 + 16384, "/x/kpcard.hlp", 25156);
    setHelpPresenter(oldHelp);
    EXPECT_EQ(answer, IDYES);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(defaultText, "いいえ(&N)");
    ASSERT_EQ(help->shown.size(), 1u);
    EXPECT_EQ(help->shown[0].context, 25156u);
    EXPECT_EQ(help->shown[0].helpFile, "/x/kpcard.hlp");
}

// Esc answers a box with its escape button: a lone OK with ヘルプ beside it is still escaped with OK.
TEST(QtMessageBox, EscAnswersTheEscapeButtonBesideHelp)
{
    auto help = std::make_shared<kv::ui::testing::RecordingHelp>();
    auto oldHelp = setHelpPresenter(help);
    struct Case {
        const char* name;
        UINT flags;
        int answer;
        bool closesOnEsc;
    } cases[] = {
        {"OK and help", MB_OK | MB_ICONEXCLAMATION | 16384, IDOK, true},
        {"OK alone", MB_OK, IDOK, true},
        {"OK/Cancel and help", MB_OKCANCEL | 16384, IDCANCEL, true},
    };
    for (const auto& c : cases) {
        bool closed = false;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &esc);
            QApplication::processEvents();
            closed = !box->isVisible();
            if (!closed)
                box->done(0);
        });
        EXPECT_EQ(messageBox("ディスクがいっぱいです。", "名刺", c.flags, "/x/kpcard.hlp", 2501), c.answer) << c.name;
        EXPECT_EQ(closed, c.closesOnEsc) << c.name;
    }
    setHelpPresenter(oldHelp);
    EXPECT_TRUE(help->shown.empty());
}

// A box given a window handle of ours stands over that window, as MessageBox(hWnd, ...) does;
// a handle nobody registered (another program's window) leaves it over the active window.
TEST(QtMessageBox, StandsOverItsOwnerWindow)
{
    QWidget owner;
    owner.show();
    registerWindowHandle(4711, &owner);
    struct Case {
        const char* name;
        HWND handle;
        QWidget* expected;
    } cases[] = {
        {"registered owner", 4711, &owner},
        {"unknown handle", 4712, nullptr},
        {"no owner", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* parent = &owner;
        bool shown = false;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            shown = true;
            parent = box->parentWidget();
            buttonWithText(box, "OK")->click();
        });
        // Without an owner the box goes over the active window; none is active once the owner
        // is hidden.
        if (!c.expected)
            owner.hide();
        EXPECT_EQ(messageBox(c.handle, "ファイルが見つかりません。", "TIFF", MB_OK), IDOK);
        EXPECT_TRUE(shown);
        EXPECT_EQ(parent, c.expected);
    }
    owner.show();
    // A form given the handle is a transient window of the owner.
    kv::ui::forms::Form form("frmOwned");
    form.setOwnerWindow(4711);
    form.show();
    ASSERT_NE(form.window()->windowHandle(), nullptr);
    EXPECT_EQ(form.window()->windowHandle()->transientParent(), owner.windowHandle());
    form.hide();
    unregisterWindowHandle(4711);
    EXPECT_EQ(widgetForHandle(4711), nullptr);
}

TEST(QtFileDialog, ExtraWidgetsAndAcceptHookRunInTheRealDialog)
{
    std::string t = (fs::temp_directory_path() / "kvui-XXXXXX").string();
    fs::path dir = mkdtemp(t.data());
    std::ofstream(dir / "card.csv") << "x";

    FileDialogRequest r;
    r.title = "ｲﾝﾎﾟｰﾄﾌｧｲﾙを開く";
    r.filter = "CSV|*.csv|すべて|*.*";
    r.filterIndex = 1;
    r.initDir = dir.string();
    r.applyFlags(0x201804);
    QCheckBox* extra = nullptr;
    r.extraWidgets = [&](QWidget* box) {
        auto* lay = new QVBoxLayout(box);
        extra = new QCheckBox("見出し行を読む", box);
        lay->addWidget(extra);
    };
    int hookCalls = 0;
    r.acceptHook = [&](const std::vector<std::string>&) { return ++hookCalls > 1; };
    bool stayedOpen = false;
    std::string typed;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        // Typed as a user would, so the answer does not wait for the folder model.
        if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit"))
            edit->setText("card.csv");
        typed = d->selectedFiles().join('|').toStdString();
        QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);   // the hook refuses the first time
        stayedOpen = d->isVisible();
        QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
        if (d->isVisible())
            d->reject();   // fail, never hang
    });
    FileDialogResult res = showFileDialog(r);
    fs::remove_all(dir);
    ASSERT_TRUE(res.accepted) << typed;
    EXPECT_TRUE(stayedOpen);
    EXPECT_NE(extra, nullptr);
    EXPECT_EQ(res.path(), (dir / "card.csv").string());
    EXPECT_EQ(res.filterIndex, 1);
}

// Controls a caller places at their own places (a dialog template made as a child, no layout) show
// in the dialog, below its own; a save dialog asked for without a title bears the usual one.
TEST(QtFileDialog, PlacedExtraControlsShowAndAnUntitledSaveHasItsTitle)
{
    FileDialogRequest r;
    r.mode = FileDialogRequest::Mode::Save;
    r.filter = "TIFF|*.tif";
    r.initDir = fs::temp_directory_path().string();
    QPushButton* placed = nullptr;
    QPushButton* laidOut = nullptr;
    r.extraWidgets = [&](QWidget* box) {
        auto* child = new QWidget(box);
        child->setGeometry(0, 0, 300, 460);
        placed = new QPushButton("連番指定(&C)...", child);
        placed->setGeometry(200, 430, 90, 24);   // below the dialog's own first size
        // A child laid out inside itself, at its widget's first size.
        auto* other = new QWidget(box);
        other->move(0, 460);
        auto* lay = new QVBoxLayout(other);
        lay->addWidget(new QCheckBox("連番で保存する", other));
        lay->addWidget(laidOut = new QPushButton("パラメータ(&P)...", other));
    };
    QString title;
    bool shown = false, shownLaidOut = false;
    auto whole = [](QWidget* w) { return w && w->isVisible() && w->visibleRegion().boundingRect().size() == w->size(); };
    whenModal<QFileDialog>([&](QFileDialog* d) {
        title = d->windowTitle();
        shown = whole(placed);
        shownLaidOut = whole(laidOut);
        d->reject();
    });
    showFileDialog(r);
    EXPECT_TRUE(shown) << "the placed button is cut away";
    EXPECT_TRUE(shownLaidOut) << "the laid out button is cut away";
    EXPECT_EQ(title.toStdString(), "名前を付けて保存");
}

// A folder's path typed into the name box and Enter opens that folder, as a person expects; the
// dialog stays open for the file.
TEST(QtFileDialog, AFolderTypedOpensThatFolder)
{
    std::string t = (fs::temp_directory_path() / "kvui-XXXXXX").string();
    fs::path dir = mkdtemp(t.data());
    fs::create_directories(dir / "inner");
    FileDialogRequest r;
    r.title = "開く";
    r.filter = "すべてのファイル|*.*";
    r.initDir = dir.string();
    r.applyFlags(OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    QString opened;
    bool stayed = false;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit"))
            edit->setText(QString::fromStdString((dir / "inner").string()));
        QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
        stayed = d->isVisible();
        opened = d->directory().absolutePath();
        d->reject();
    });
    const FileDialogResult res = showFileDialog(r);
    fs::remove_all(dir);
    EXPECT_FALSE(res.accepted);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(opened.toStdString(), (dir / "inner").string());
}

// A folder's path typed into the name box as a person types it, and Enter: the dialog opens that
// folder, and the list of matching names does not stay open over the dialog and its type box, in
// the layer's open and save dialogs and in one a program makes itself; the person's next typing
// is offered names again.
TEST(QtFileDialog, AFolderTypedClosesTheListOfMatchingNames)
{
    std::string t = (fs::temp_directory_path() / "kvui-XXXXXX").string();
    const fs::path dir = mkdtemp(t.data());
    auto layers = [&](FileDialogRequest::Mode mode, const fs::path& in) {
        FileDialogRequest r;
        r.mode = mode;
        r.filter = "BMP|*.bmp|TIFF|*.tif;*.tiff";
        r.filterIndex = 2;
        r.initDir = in.string();
        r.fileMustExist = mode == FileDialogRequest::Mode::Open;
        (void)showFileDialog(r);
    };
    struct Case {
        const char* what;
        bool standsThere; // the dialog opens in the folder that is typed
        std::function<void(const fs::path& folder)> open;
    } const cases[] = {
        {"the layer's open dialog", false, [&](const fs::path&) { layers(FileDialogRequest::Mode::Open, dir); }},
        {"the layer's save dialog", false, [&](const fs::path&) { layers(FileDialogRequest::Mode::Save, dir); }},
        {"the layer's save dialog, in the folder typed", true,
         [&](const fs::path& folder) { layers(FileDialogRequest::Mode::Save, folder); }},
        {"a program's own dialog", false,
         [&](const fs::path&) {
             QFileDialog own(nullptr, QStringLiteral("ファイルを開く"), QString::fromStdString(dir.string()));
             own.setOption(QFileDialog::DontUseNativeDialog);
             own.setFileMode(QFileDialog::ExistingFiles);
             own.setNameFilters({QStringLiteral("BMP (*.bmp)"), QStringLiteral("TIFF (*.tif *.tiff)")});
             own.selectNameFilter(QStringLiteral("TIFF (*.tif *.tiff)"));
             own.exec();
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder the dialog has not read yet, as a person's is: Enter comes before its names;
        // or the folder the dialog stands in, whose names show as the person types.
        const fs::path folder = dir / std::to_string(++n) / "pages";
        fs::create_directories(folder);
        std::ofstream(folder / "page.tif") << "x";
        bool listAfter = true, stayed = false, listBack = false;
        QString opened, type;
        QRect typeBox, over;
        whenModal<QFileDialog>([&](QFileDialog* d) {
            auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
            auto* files = d->findChild<QFileSystemModel*>();
            if (!edit || !edit->completer() || !files) {
                d->reject();
                return;
            }
            QAbstractItemView* names = edit->completer()->popup();
            bool read = false;
            QObject::connect(files, &QFileSystemModel::directoryLoaded, d, [&](const QString& path) {
                read = read || path == QString::fromStdString(folder.string());
            });
            // The person's keys go to the box in the active dialog.
            d->activateWindow();
            (void)QTest::qWaitForWindowActive(d);
            edit->setFocus();
            edit->clear();
            QTest::keyClicks(edit, QString::fromStdString(folder.string() + "/"));
            if (c.standsThere) {
                read = true;
                const QDeadlineTimer shown(10000);
                while (!names->isVisible() && !shown.hasExpired())
                    QApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            // Enter: the dialog's OK, the default button (a key given to the box on this
            // platform stays in the box).
            QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
            // The folder is read and its names come in; then whatever follows them.
            const QDeadlineTimer deadline(10000);
            while (!read && !deadline.hasExpired())
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            listAfter = names->isVisible();
            stayed = d->isVisible();
            opened = d->directory().absolutePath();
            if (auto* types = d->findChild<QComboBox*>("fileTypeCombo")) {
                type = types->currentText();
                typeBox = QRect(types->mapToGlobal(QPoint(0, 0)), types->size());
            }
            if (listAfter)
                over = QRect(names->mapToGlobal(QPoint(0, 0)), names->size());
            // The person types again: the names of the folder now open are offered.
            edit->clear();
            QTest::keyClicks(edit, QString::fromStdString(folder.string() + "/pa"));
            const QDeadlineTimer again(10000);
            while (!names->isVisible() && !again.hasExpired())
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            listBack = names->isVisible();
            d->reject();
        });
        c.open(folder);
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(stayed);
        EXPECT_EQ(opened.toStdString(), folder.string());
        EXPECT_FALSE(listAfter) << "the list of names stays open over the dialog";
        EXPECT_FALSE(over.intersects(typeBox)) << "the type box is hidden under the list";
        EXPECT_EQ(type.toStdString(), "TIFF (*.tif *.tiff)");
        EXPECT_TRUE(listBack) << "typing offers names no more";
    }
    fs::remove_all(dir);
}

// The list of a file dialog, the layer's or one a program makes itself: its column headers, sizes,
// kinds and times in Japanese whatever the locale (this program runs under an English one), each
// of those columns as wide as its widest text, the name the rest.
TEST(QtFileDialog, ListShowsSizesKindsAndTimesInJapaneseAndWhole)
{
    struct Text {
        QString shown, expected;
    } texts[] = {
        {fileSizeText(944), QStringLiteral("944 バイト")},
        {fileSizeText(1536), QStringLiteral("1.5 KB")},
        {fileSizeText(5 * 1024 * 1024), QStringLiteral("5.0 MB")},
        {fileKindText(QStringLiteral("letter.txt"), false), QStringLiteral("平文テキストドキュメント")},
        {fileKindText(QStringLiteral("photo.PNG"), false), QStringLiteral("PNG 画像")},
        {fileKindText(QStringLiteral("data.zzq"), false), QStringLiteral("ZZQ ファイル")},
        {fileKindText(QStringLiteral("zzqq"), false), QStringLiteral("ファイル")},
        {fileKindText(QStringLiteral("pages"), true), QStringLiteral("フォルダー")},
        {fileTimeText(QDateTime(QDate(2023, 12, 18), QTime(12, 50, 49))), QStringLiteral("2023/12/18 12:50")},
    };
    for (const Text& t : texts)
        EXPECT_EQ(t.shown, t.expected);

    std::string t = (fs::temp_directory_path() / "kvui-XXXXXX").string();
    fs::path dir = mkdtemp(t.data());
    std::ofstream(dir / "letter.txt") << std::string(944, 'x');
    std::ofstream(dir / "a rather long name of a picture taken.png") << "png";
    std::ofstream(dir / "data.zzq") << "z";
    fs::create_directories(dir / "pages");

    // What the list lays out once the folder's files are in: each column's width and the
    // widest text it shows (the header's title among them).
    struct Columns {
        int rows = 0;
        int width[4] = {};
        int needed[4] = {};
        int viewWidth = 0;
        QStringList headers;
    };
    auto measure = [](QFileDialog* d) {
        Columns c;
        auto* list = d->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!list)
            return c;
        const QFontMetrics metrics(list->font());
        // The folder's files come in, and the header's sizes follow them, a moment later.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            const QModelIndex root = list->rootIndex();
            c.rows = list->model()->rowCount(root);
            c.viewWidth = list->viewport()->width();
            c.headers.clear();
            for (int column = 0; column < 4; ++column) {
                c.width[column] = list->header()->sectionSize(column);
                c.headers << list->model()->headerData(column, Qt::Horizontal).toString();
            }
            for (int column = 1; column < 4; ++column) {
                c.needed[column] = metrics.horizontalAdvance(
                    list->model()->headerData(column, Qt::Horizontal).toString());
                for (int row = 0; row < c.rows; ++row) {
                    const QString name = list->model()->index(row, 0, root).data().toString();
                    const QFileInfo file(d->directory(), name);
                    const QString text = column == 1   ? (file.isDir() ? QString() : fileSizeText(file.size()))
                                         : column == 2 ? fileKindText(name, file.isDir())
                                                       : fileTimeText(file.lastModified());
                    c.needed[column] = std::max(c.needed[column], metrics.horizontalAdvance(text));
                }
            }
            if (c.rows >= 4 && std::all_of(c.width + 1, c.width + 4, [&](const int& w) {
                    return w >= c.needed[&w - c.width];
                }))
                break;
        }
        return c;
    };
    struct Case {
        const char* what;
        std::function<void()> open;
    } cases[] = {
        {"the layer's open dialog",
         [&] {
             FileDialogRequest r;
             r.title = "開く";
             r.filter = "すべてのファイル|*.*";
             r.initDir = dir.string();
             (void)showFileDialog(r);
         }},
        {"a program's own dialog",
         [&] {
             QFileDialog own(nullptr, QStringLiteral("ファイルを開く"), QString::fromStdString(dir.string()));
             own.setOption(QFileDialog::DontUseNativeDialog);
             own.exec();
         }},
        {"a folder chooser",
         [&] {
             (void)QFileDialog::getExistingDirectory(nullptr, QStringLiteral("フォルダの指定"),
                                                     QString::fromStdString(dir.string()),
                                                     QFileDialog::DontUseNativeDialog);
         }},
    };
    for (const Case& k : cases) {
        Columns seen;
        whenModal<QFileDialog>([&](QFileDialog* d) {
            seen = measure(d);
            d->reject();
        });
        k.open();
        EXPECT_EQ(seen.rows, 4) << k.what;
        EXPECT_EQ(seen.headers.join('|').toStdString(), "名前|サイズ|タイプ|更新日") << k.what;
        for (int column = 1; column < 4; ++column)
            EXPECT_GE(seen.width[column], seen.needed[column]) << k.what << ": column " << column << " cut";
        EXPECT_GE(seen.width[0], 120) << k.what << ": the name column has room";
        EXPECT_GE(seen.width[0] + seen.width[1] + seen.width[2] + seen.width[3], seen.viewWidth - 2)
            << k.what << ": the name takes the rest";
    }
    fs::remove_all(dir);
}

TEST(QtFolderDialog, AddedListOffersItsEntriesAndGivesTheChosenOne)
{
    std::string t = (fs::temp_directory_path() / "kvui-XXXXXX").string();
    fs::path dir = mkdtemp(t.data());
    FolderRequest r;
    r.title = "フォルダの指定";
    r.initialDir = dir.string();
    r.choices = {"BMPファイル", "TIFFファイル", "すべてのファイル"};
    r.choice = 1;
    QStringList offered;
    int shown = -1;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        if (auto* list = d->findChild<QComboBox*>("folderChoices")) {
            for (int i = 0; i < list->count(); ++i)
                offered << list->itemText(i);
            shown = list->currentIndex();
            list->setCurrentIndex(2);
        }
        // Chosen as a user would: standing in the folder with no name typed. selectFile() is no
        // stand-in for that: it leaves the name box alone whenever the box has the focus, which
        // depends on when the window was activated, and the dialog then answers the parent folder.
        d->setDirectory(QString::fromStdString(dir.string()));
        if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit"))
            edit->clear();
        QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
        if (d->isVisible())
            d->reject(); // fail, never hang
    });
    const FolderResult res = showFolderDialog(r);
    fs::remove_all(dir);
    EXPECT_EQ(offered, (QStringList{"BMPファイル", "TIFFファイル", "すべてのファイル"}));
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(res.accepted);
    EXPECT_EQ(fs::path(res.path), dir);
    EXPECT_EQ(res.choice, 2);
}

TEST(QtColorDialog, CustomColoursComeInAndGoBackOnOkAndCancel)
{
    struct Case {
        const char* name;
        bool ok;
    } const cases[] = {{"OK", true}, {"Cancel", false}};
    for (const Case& c : cases) {
        ColorRequest r;
        r.initial = 0x00102030; // red 0x30, green 0x20, blue 0x10
        r.title = "色の設定";
        r.customColors.assign(16, 0x00FFFFFF);
        r.customColors[3] = 0x00ABCDEF;
        QColor offered, initial;
        whenModal<QColorDialog>([&](QColorDialog* d) {
            offered = QColorDialog::customColor(3);
            initial = d->currentColor();
            QColorDialog::setCustomColor(5, QColor(0x66, 0x55, 0x44)); // as the dialog's "add" does
            if (c.ok)
                d->accept();
            else
                d->reject();
        });
        const ColorResult res = showColorDialog(r);
        EXPECT_EQ(offered, QColor(0xEF, 0xCD, 0xAB)) << c.name;
        EXPECT_EQ(initial, QColor(0x30, 0x20, 0x10)) << c.name;
        EXPECT_EQ(res.accepted, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(res.color, COLORREF(0x00102030)) << c.name;
        }
        ASSERT_EQ(res.customColors.size(), 16u) << c.name;
        EXPECT_EQ(res.customColors[3], COLORREF(0x00ABCDEF)) << c.name;
        EXPECT_EQ(res.customColors[5], COLORREF(0x00445566)) << c.name;
        EXPECT_EQ(res.customColors[0], COLORREF(0x00FFFFFF)) << c.name;
    }
}

TEST(QtFileDialog, FilterChangesReachTheCallback)
{
    FileDialogRequest r;
    r.mode = FileDialogRequest::Mode::Save;
    r.filter = "TIFF|*.tif|JPEG|*.jpg|PNG|*.png";
    r.filterIndex = 2;
    std::vector<int> seen;
    bool found = false;
    r.filterChanged = [&](int index) { seen.push_back(index); };
    whenModal<QFileDialog>([&](QFileDialog* d) {
        // The user picks the third type in the combo box, then cancels.
        auto* combo = d->findChild<QComboBox*>("fileTypeCombo");
        found = combo != nullptr;
        if (combo) {
            combo->setCurrentIndex(2);
            emit combo->activated(2); // what QComboBox sends for a user's choice
            emit combo->textActivated(combo->itemText(2));
        }
        d->reject();
    });
    FileDialogResult res = showFileDialog(r);
    EXPECT_FALSE(res.accepted);
    EXPECT_TRUE(found);
    EXPECT_EQ(seen, (std::vector<int>{2, 3})) << "the initial filter, then the user's";
}

TEST(QtClipboard, TextAndImageRoundTrip)
{
    setClipboardText("名刺データ");
    EXPECT_EQ(clipboardText(), "名刺データ");
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(Qt::red);
    setClipboardImage(img);
    QImage back = clipboardImage();
    ASSERT_EQ(back.size(), img.size());
    EXPECT_EQ(back.pixel(1, 1), img.pixel(1, 1));
    {
        BusyCursor outer;
        {
            BusyCursor inner;
            EXPECT_EQ(busyDepth(), 2);
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace

namespace {

// The layer's font dialog as the callers open it: on the caller's face (the suite's name shown as
// the face standing in for it, and handed back under its own name when kept), the installed
// Japanese faces offered where fixed pitch is asked (they are fixed pitch with double-width
// characters), only the sizes allowed, and the colour where effects are asked for.
TEST(FontDialog, OpensOnTheCallersFontWithTheJapaneseFacesTheSizesAllowedAndTheColour)
{
    struct Case {
        const char* what;
        FontRequest request;
        int colourSteps;
        const char* preselected;   // the face shown chosen
        std::vector<std::string> sizes;
        bool colourOffered;
        FontChoice answer;
    };
    FontRequest print;
    print.title = "ﾌｫﾝﾄ設定";
    print.initial = {"ＭＳ 明朝", 10, false, false, false, false, 0};
    print.minSize = 8;
    print.maxSize = 24;
    print.fixedPitchOnly = print.scalableOnly = true;
    FontRequest note;
    note.title = "フォント";
    note.initial = {"ＭＳ ゴシック", 12, true, false, false, false, 0x0000FF}; // red
    note.scalableOnly = true;
    note.effects = true;
    const Case cases[] = {
        {"card print", print, 0, "IPAMincho", {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24"}, false,
         {"ＭＳ 明朝", 10, false, false, false, false, 0}},
        // Three steps down the list from 赤: 黄緑, 黄, 青.
        {"note", note, 3, "IPAGothic",
         {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48", "72"}, true,
         {"ＭＳ ゴシック", 12, true, false, false, false, 0xFF0000}},
    };
    for (const Case& k : cases) {
        kv::ui::testing::RealFontDialog dialog;
        dialog.answer(k.colourSteps);
        const FontResult r = showFontDialog(k.request);
        ASSERT_TRUE(dialog.opened()) << k.what;
        const kv::ui::testing::FontDialogView& v = *dialog.seen;
        EXPECT_EQ(v.family, k.preselected) << k.what;
        EXPECT_TRUE(std::any_of(v.families.begin(), v.families.end(), kv::ui::testing::isJapaneseFace))
            << k.what << ": no Japanese face offered";
        EXPECT_EQ(v.sizes, k.sizes) << k.what;
        EXPECT_EQ(v.size, std::to_string(int(k.request.initial.pointSize))) << k.what;
        EXPECT_EQ(v.colourOffered, k.colourOffered) << k.what;
        ASSERT_TRUE(r.accepted) << k.what;
        EXPECT_EQ(r.font.faceName, k.answer.faceName) << k.what;
        EXPECT_EQ(r.font.pointSize, k.answer.pointSize) << k.what;
        EXPECT_EQ(r.font.bold, k.answer.bold) << k.what;
        EXPECT_EQ(r.font.color, k.answer.color) << k.what;
    }
    // Cancel hands nothing back.
    kv::ui::testing::RealFontDialog dialog;
    dialog.cancel();
    EXPECT_FALSE(showFontDialog(print).accepted);
    EXPECT_TRUE(dialog.opened());
}

} // namespace
