// The folder view component in a test host of its own (loaded by file name as Kvessa loads it):
// the keyword page of the properties dialog writing the catalog, and files dropped from another
// program (copied) or with Shift (moved), thumbnails dragged with their files, on a folder of real
// files made here.

#include "filing/folderview/kvessaview.h"

#include "platform/base/testing/files.h"
#include "platform/base/testing/process.h"
#include "platform/com/module.h"
#include "platform/paths/paths.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QApplication>
#include <QDialog>
#include <QDrag>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

namespace fs = std::filesystem;

class FolderViewHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One per-user folder for the whole program (the filing layer keeps the trash's place once
        // found); each test works in a folder of its own inside it.
        static const std::string base = [] {
            std::string tmpl = fs::temp_directory_path().string() + "/kvview-XXXXXX";
            if (!::mkdtemp(tmpl.data())) return std::string();
            ::setenv("KELVARA_HOME", tmpl.c_str(), 1);
            return tmpl;
        }();
        ASSERT_FALSE(base.empty());
        m_home = base + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_folder = m_home + "/folder";
        m_outside = m_home + "/outside";
        fs::create_directories(m_folder);
        fs::create_directories(m_home);
        fs::create_directories(m_outside);
        run({"convert", "-size", "80x60", "xc:red", m_folder + "/red.jpg"});
        run({"convert", "-size", "60x80", "xc:blue", m_outside + "/blue.png"});
        run({"convert", "-size", "60x80", "xc:green", m_outside + "/green.png"});
        m_boxes = std::make_shared<kv::ui::testing::ScriptedMessages>();
        m_previous = kv::ui::setMessagePresenter(m_boxes);
        const char* module = std::getenv("Q7RMVIEW_MODULE");
        ASSERT_NE(module, nullptr);
        HMODULE lib = LoadLibraryA(module);
        ASSERT_TRUE(lib) << module;
        auto getClass = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(lib, "DllGetClassObject"));
        ASSERT_NE(getClass, nullptr);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClass(CLSID_KvessaFolderView, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKvessaView, reinterpret_cast<void**>(&m_view)), S_OK);
        factory->Release();
        ASSERT_EQ(m_view->QueryInterface(IID_IKvessaViewHost, reinterpret_cast<void**>(&m_host)), S_OK);
        m_window = new QWidget;
        new QVBoxLayout(m_window);
        m_window->resize(800, 600);
        m_window->show();
        ASSERT_EQ(m_view->CreateViewWindow(m_window, m_folder.c_str(), "View Folder", 1), S_OK);
    }
    void TearDown() override
    {
        if (m_host) m_host->Release();
        if (m_view) {
            m_view->DestroyViewWindow();
            m_view->Release();
        }
        delete m_window;
        kv::ui::setMessagePresenter(m_previous);
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    void run(const std::vector<std::string>& argv)
    {
        std::string out;
        ASSERT_EQ(kv::testing::runProgram(argv, &out, true), 0) << out;
    }
    std::string sql(const std::string& query)
    {
        std::string out;
        kv::testing::runProgram({"sqlite3", "-cmd", ".timeout 20000", m_folder + "/~IMCatDB.cdb", query}, &out, true);  // waits for the view's write lock
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    bool lists(const std::string& path)
    {
        unsigned long count = 0;
        m_view->GetItems(nullptr, 0, &count);
        std::vector<char> all(count * 600 + 16);
        if (m_view->GetItems(all.data(), static_cast<unsigned long>(all.size()), &count) != S_OK) return false;
        for (const char* p = all.data(); *p; p += std::strlen(p) + 1)
            if (path == p) return true;
        return false;
    }
    void drop(const std::vector<std::string>& paths, Qt::KeyboardModifiers mods)
    {
        auto* list = m_window->findChild<QTreeWidget*>("list");
        ASSERT_NE(list, nullptr);
        QMimeData mime;
        QList<QUrl> urls;
        for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        mime.setUrls(urls);
        const QPointF at = list->viewport()->rect().center();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, mods);
        QApplication::sendEvent(list->viewport(), &enter);
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, mods);
        QApplication::sendEvent(list->viewport(), &dropped);
    }
    bool same(const std::string& a, const std::string& b)
    {
        return kv::testing::sameBytes(a, b);
    }

    std::string m_home, m_folder, m_outside;
    std::shared_ptr<kv::ui::testing::ScriptedMessages> m_boxes;
    std::shared_ptr<kv::ui::MessagePresenter> m_previous;
    IKvessaView* m_view = nullptr;
    IKvessaViewHost* m_host = nullptr;
    QWidget* m_window = nullptr;
};

TEST_F(FolderViewHost, KeywordsFromThePropertiesDialogReachTheCatalog)
{
    const std::string red = m_folder + "/red.jpg";
    ASSERT_TRUE(lists(red));
    const std::string selection = red + '\0' + '\0';
    ASSERT_EQ(m_host->SelectPaths(selection.data()), S_OK);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        auto* table = dlg->findChild<QTableWidget*>("keywords");
        if (!table) return dlg->reject();
        seen = table->isEnabled();
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("取引先")));
        table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("見積")));
        dlg->accept();
    });
    ASSERT_EQ(m_host->TypeKeys("Alt+Return", 0), S_OK);
    EXPECT_TRUE(seen) << "the keyword table is editable";
    EXPECT_EQ(sql("SELECT k.分類 || '=' || k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i ON i.画像ID = k.画像ID "
                  "WHERE i.ﾌｧｲﾙ名 = 'red.jpg'"),
              "取引先=見積");
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "unexpected message: " << m.text;
}

TEST_F(FolderViewHost, DropFromAnotherProgramCopiesAndShiftMoves)
{
    const std::string blue = m_outside + "/blue.png";
    const std::string green = m_outside + "/green.png";
    run({"cp", blue, m_home + "/blue.pristine"});
    drop({blue}, Qt::NoModifier);
    EXPECT_TRUE(same(m_folder + "/blue.png", m_home + "/blue.pristine"));
    EXPECT_TRUE(fs::exists(blue)) << "another program's file is copied";
    EXPECT_TRUE(lists(m_folder + "/blue.png"));
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'blue.png'"), "1");

    drop({green}, Qt::ShiftModifier);
    EXPECT_TRUE(fs::exists(m_folder + "/green.png"));
    EXPECT_FALSE(fs::exists(green)) << "Shift moves";
    EXPECT_TRUE(lists(m_folder + "/green.png"));
    // The drop is the operation the undo takes back.
    char caption[260] = {};
    ASSERT_EQ(m_host->GetUndoCaption(caption, sizeof caption), S_OK);
    EXPECT_STRNE(caption, "");
    ASSERT_EQ(m_host->TypeKeys("Ctrl+Z", 0), S_OK);
    EXPECT_TRUE(fs::exists(green));
    EXPECT_FALSE(fs::exists(m_folder + "/green.png"));
    EXPECT_FALSE(lists(m_folder + "/green.png"));
}

// Deleted files wait in the trash, which a view made without a folder shows: restore puts a
// file back with its rows, delete for good (confirmed) removes it from the trash.
TEST_F(FolderViewHost, TrashShowsDeletedFilesToRestoreOrDeleteForGood)
{
    run({"convert", "-size", "50x50", "xc:yellow", m_folder + "/yellow.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    run({"cp", m_folder + "/red.jpg", m_home + "/red.pristine"});
    const std::string both = m_folder + "/red.jpg" + '\0' + m_folder + "/yellow.jpg" + '\0' + '\0';
    ASSERT_EQ(m_host->SelectPaths(both.data()), S_OK);
    ASSERT_EQ(m_host->TypeKeys("Delete", 0), S_OK);
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
    ASSERT_FALSE(fs::exists(m_folder + "/red.jpg"));
    ASSERT_FALSE(lists(m_folder + "/red.jpg"));

    IKvessaView* trash = nullptr;
    ASSERT_EQ(m_view->QueryInterface(IID_IKvessaView, reinterpret_cast<void**>(&trash)), S_OK);
    trash->Release();
    // A second view of the component on the trash.
    IClassFactory* factory = nullptr;
    auto getClass = reinterpret_cast<PFN_DllGetClassObject>(
        GetProcAddress(LoadLibraryA(std::getenv("Q7RMVIEW_MODULE")), "DllGetClassObject"));
    ASSERT_EQ(getClass(CLSID_KvessaFolderView, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKvessaView, reinterpret_cast<void**>(&trash)), S_OK);
    factory->Release();
    IKvessaViewHost* trashHost = nullptr;
    ASSERT_EQ(trash->QueryInterface(IID_IKvessaViewHost, reinterpret_cast<void**>(&trashHost)), S_OK);
    QWidget box;
    new QVBoxLayout(&box);
    ASSERT_EQ(trash->CreateViewWindow(&box, "", "View Folder", 1), S_OK);
    unsigned long count = 0;
    std::vector<char> all(8192);
    ASSERT_EQ(trash->GetItems(all.data(), static_cast<unsigned long>(all.size()), &count), S_OK);
    std::string red, yellow;
    for (const char* p = all.data(); *p; p += std::strlen(p) + 1) {
        const std::string name = fs::path(p).filename().string();
        if (name.rfind("red", 0) == 0) red = p;
        if (name.rfind("yellow", 0) == 0) yellow = p;
    }
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(yellow.empty());
    // Outside the trash these are greyed; inside, copy and rename are.
    const std::string one = red + '\0' + '\0';
    ASSERT_EQ(trashHost->SelectPaths(one.data()), S_OK);
    EXPECT_EQ(trashHost->CommandState(kKvessaCmdRestore), S_OK);
    EXPECT_EQ(trashHost->CommandState(kKvessaCmdRename), S_FALSE);
    EXPECT_EQ(m_host->CommandState(kKvessaCmdRestore), S_FALSE);
    ASSERT_EQ(trashHost->ChooseMenu(kKvessaCmdRestore), S_OK);
    EXPECT_TRUE(same(m_folder + "/red.jpg", m_home + "/red.pristine"));
    EXPECT_FALSE(fs::exists(red));
    EXPECT_TRUE(lists(m_folder + "/red.jpg")) << "the folder's view follows";
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'red.jpg'"), "1");

    const std::string other = yellow + '\0' + '\0';
    ASSERT_EQ(trashHost->SelectPaths(other.data()), S_OK);
    m_boxes->answer(IDYES);
    ASSERT_EQ(trashHost->TypeKeys("Shift+Del", 0), S_OK);
    EXPECT_FALSE(fs::exists(yellow));
    EXPECT_FALSE(fs::exists(m_folder + "/yellow.jpg"));
    trashHost->Release();
    trash->DestroyViewWindow();
    trash->Release();
}

// Renaming onto a name that is taken, or to a name with a slash, is refused with a message and
// changes nothing.
TEST_F(FolderViewHost, RenameRefusesTakenAndInvalidNames)
{
    run({"convert", "-size", "50x50", "xc:yellow", m_folder + "/yellow.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    run({"cp", m_folder + "/red.jpg", m_home + "/red.pristine"});
    run({"cp", m_folder + "/yellow.jpg", m_home + "/yellow.pristine"});
    for (const char* name : {"a/b.jpg", "yellow.jpg"}) {
        SCOPED_TRACE(name);
        m_view->DestroyViewWindow();
        ASSERT_EQ(m_view->CreateViewWindow(m_window, m_folder.c_str(), "View Folder", 1), S_OK);
        const std::string one = m_folder + "/red.jpg" + '\0' + '\0';
        ASSERT_EQ(m_host->SelectPaths(one.data()), S_OK);
        const size_t before = m_boxes->shown.size();
        ASSERT_EQ(m_host->TypeKeys("F2", 0), S_OK);
        ASSERT_EQ(m_host->TypeKeys("Ctrl+A", 0), S_OK);
        ASSERT_EQ(m_host->TypeKeys(name, 1), S_OK);
        ASSERT_EQ(m_host->TypeKeys("Return", 0), S_OK);
        QCoreApplication::processEvents();
        EXPECT_EQ(m_boxes->shown.size(), before + 1) << "the refusal is said";
        EXPECT_TRUE(same(m_folder + "/red.jpg", m_home + "/red.pristine"));
        EXPECT_TRUE(same(m_folder + "/yellow.jpg", m_home + "/yellow.pristine"));
        EXPECT_TRUE(lists(m_folder + "/red.jpg"));
    }
}

// Ctrl+F opens the file search dialog; the view then shows the files found, the others left out.
TEST_F(FolderViewHost, SearchShowsTheFilesFound)
{
    run({"convert", "-size", "50x50", "xc:yellow", m_folder + "/yellow.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    kv::ui::mfc::testing::MfcDriver driver;
    bool shown = false;
    driver.onDialog(143, [&](kv::ui::mfc::Dialog& d) {
        shown = true;
        ASSERT_TRUE(driver.press(d, 1017));  // by name
        ASSERT_TRUE(driver.type(d, 1007, "yel*"));
        ASSERT_TRUE(driver.press(d, IDOK));
    });
    ASSERT_EQ(m_host->TypeKeys("Ctrl+F", 0), S_OK);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(driver.cancelledDialogs.empty());
    EXPECT_TRUE(lists(m_folder + "/yellow.jpg"));
    EXPECT_FALSE(lists(m_folder + "/red.jpg")) << "not found, not shown";
    for (const auto& m : driver.messages().shown) ADD_FAILURE() << "message: " << m.text;
}

// Two pictures made into an HTML document from the context menu: the document is listed and
// selected with a page for each picture, and its rows are in the catalog.
TEST_F(FolderViewHost, HtmlDocumentOfTwoPictures)
{
    run({"convert", "-size", "50x50", "xc:yellow", m_folder + "/yellow.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    const std::string both = m_folder + "/red.jpg" + '\0' + m_folder + "/yellow.jpg" + '\0' + '\0';
    ASSERT_EQ(m_host->SelectPaths(both.data()), S_OK);
    ASSERT_EQ(m_host->ChooseMenu(kKvessaCmdMakeHtml), S_OK);
    char selected[4096] = {};
    unsigned long count = 0;
    ASSERT_EQ(m_host->GetSelection(selected, sizeof selected, &count), S_OK);
    ASSERT_EQ(count, 1u);
    const std::string document = selected;
    EXPECT_TRUE(document.ends_with(".htm") || document.ends_with(".html")) << document;
    EXPECT_TRUE(fs::exists(document));
    EXPECT_TRUE(lists(document));
    unsigned long pages = 0;
    ASSERT_EQ(m_host->GetItemPages(document.c_str(), &pages), S_OK);
    EXPECT_EQ(pages, 2u);
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + fs::path(document).filename().string() + "'"), "2");
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
}

// Two refused renames one after the other in the same window: each is said, nothing changes.
TEST_F(FolderViewHost, RefusedRenameRightAfterAnotherIsSaidToo)
{
    run({"convert", "-size", "50x50", "xc:yellow", m_folder + "/yellow.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    const std::string one = m_folder + "/red.jpg" + '\0' + '\0';
    for (const char* name : {"a/b.jpg", "yellow.jpg", "a/b.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(m_host->SelectPaths(one.data()), S_OK);
        const size_t before = m_boxes->shown.size();
        ASSERT_EQ(m_host->TypeKeys("F2", 0), S_OK);
        ASSERT_EQ(m_host->TypeKeys("Ctrl+A", 0), S_OK);
        ASSERT_EQ(m_host->TypeKeys(name, 1), S_OK);
        ASSERT_EQ(m_host->TypeKeys("Return", 0), S_OK);
        QCoreApplication::processEvents();
        EXPECT_EQ(m_boxes->shown.size(), before + 1) << "the refusal is said";
        EXPECT_TRUE(lists(m_folder + "/red.jpg"));
        EXPECT_TRUE(fs::exists(m_folder + "/yellow.jpg"));
    }
}

// Grouping is undone by the session that grouped; one started later (the undo record left by a
// program that has ended) refuses clearly, and the grouped file keeps every page and keyword.
TEST_F(FolderViewHost, GroupingOfAnEndedSessionIsNotUndoneAndNothingIsLost)
{
    run({"convert", "-size", "50x50", "xc:yellow", m_folder + "/yellow.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    sql("INSERT INTO ｷｰﾜｰﾄﾞ (画像ID, 分類, ｷｰﾜｰﾄﾞ) SELECT 画像ID, '分類', '見積' FROM 画像V30L10 "
        "WHERE ﾌｧｲﾙ名 = 'yellow.jpg'");
    const std::string both = m_folder + "/red.jpg" + '\0' + m_folder + "/yellow.jpg" + '\0' + '\0';
    ASSERT_EQ(m_host->SelectPaths(both.data()), S_OK);
    ASSERT_EQ(m_host->TypeKeys("Ctrl+G", 0), S_OK);
    const std::string grouped = m_folder + "/red.tif";
    ASSERT_TRUE(fs::exists(grouped));
    ASSERT_FALSE(fs::exists(m_folder + "/yellow.jpg"));
    // The record as a session that has ended leaves it.
    const fs::path record = kv::paths::tempDir() / "GROUPINFO.INI";
    std::string text;
    {
        std::ifstream in(record, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = text.find("Session=");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 8, "ended-");
    std::ofstream(record, std::ios::binary | std::ios::trunc) << text;

    char caption[260] = {};
    ASSERT_EQ(m_host->GetUndoCaption(caption, sizeof caption), S_OK);
    EXPECT_STRNE(caption, "");
    const size_t before = m_boxes->shown.size();
    ASSERT_EQ(m_host->TypeKeys("Ctrl+Z", 0), S_OK);
    ASSERT_EQ(m_boxes->shown.size(), before + 1) << "the refusal is said";
    EXPECT_NE(m_boxes->shown.back().text.find("元に戻せません"), std::string::npos) << m_boxes->shown.back().text;
    EXPECT_TRUE(fs::exists(grouped));
    EXPECT_FALSE(fs::exists(m_folder + "/red.jpg"));
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'red.tif'"), "2");
    EXPECT_EQ(sql("SELECT k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i ON i.画像ID = k.画像ID WHERE i.ﾌｧｲﾙ名 = 'red.tif'"),
              "見積");
    ASSERT_EQ(m_host->GetUndoCaption(caption, sizeof caption), S_OK);
    EXPECT_STREQ(caption, "") << "nothing is left to undo";
}

// A long refresh shows its progress; its cancel button breaks the refresh off, and the rows of
// every file stay in the catalog whichever mark the cycle had. F5 starts the refresh as a person
// does.
TEST_F(FolderViewHost, CancelledRefreshKeepsTheRowsOfEveryFile)
{
    constexpr int kFiles = 160;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/copy%03d.jpg", i);
        fs::copy_file(m_folder + "/red.jpg", m_folder + name);
    }
    ASSERT_EQ(m_view->Refresh(), S_OK);
    const std::string all = std::to_string(kFiles + 1);
    ASSERT_EQ(sql("SELECT count(DISTINCT ﾌｧｲﾙ名) FROM 画像V30L10"), all);
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        // Cancel is pressed once the progress has moved on from the first files.
        bool pressed = false;
        std::function<void()> pressCancel = [&] {
            auto* progress = m_window->findChild<QProgressDialog*>("refreshProgress");
            if (progress && progress->isVisible() && progress->value() >= 32) {
                for (QPushButton* b : progress->findChildren<QPushButton*>())
                    if (b->text().contains(QStringLiteral("キャンセル"))) {
                        b->click();
                        pressed = true;
                        return;
                    }
            }
            QTimer::singleShot(0, pressCancel);
        };
        QTimer::singleShot(0, pressCancel);
        ASSERT_EQ(m_host->TypeKeys("F5", 0), S_OK);
        ASSERT_TRUE(pressed);
        unsigned long listed = 0;
        m_view->GetItems(nullptr, 0, &listed);
        EXPECT_LT(listed, static_cast<unsigned long>(kFiles + 1)) << "the refresh was broken off";
        EXPECT_EQ(sql("SELECT count(DISTINCT ﾌｧｲﾙ名) FROM 画像V30L10"), all) << "every file keeps its rows";
        EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10"), all) << "and one set of them";
    }
    // The progress went with the refresh; a refresh to its end lists every file again.
    EXPECT_EQ(m_window->findChild<QProgressDialog*>("refreshProgress"), nullptr);
    ASSERT_EQ(m_view->Refresh(), S_OK);
    EXPECT_TRUE(lists(m_folder + "/copy159.jpg"));
}

// The thumbnail pane draws each file's picture as it comes in sight: the pictures of the first
// files and, once scrolled to, that of the last (green among red) show; the properties of a file
// never in sight give its picture's size.
TEST_F(FolderViewHost, ThumbnailsShowAsTheyComeInSight)
{
    for (int i = 0; i < 80; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/a%03d.jpg", i);
        fs::copy_file(m_folder + "/red.jpg", m_folder + name);
    }
    run({"convert", "-size", "80x60", "xc:#00ff00", m_folder + "/zz.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    auto* thumbs = m_window->findChild<QListWidget*>("thumbnails");
    ASSERT_NE(thumbs, nullptr);
    QListWidgetItem* last = nullptr;
    for (int i = 0; i < thumbs->count(); ++i)
        if (thumbs->item(i)->text().startsWith(QStringLiteral("zz.jpg"))) last = thumbs->item(i);
    ASSERT_NE(last, nullptr);
    // The share of the pane's pixels near the colour (the pictures went through JPEG).
    auto share = [&](QRgb colour) {
        const QImage shot = thumbs->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        qint64 n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                if (std::abs(qRed(p) - qRed(colour)) < 40 && std::abs(qGreen(p) - qGreen(colour)) < 40 &&
                    std::abs(qBlue(p) - qBlue(colour)) < 40)
                    ++n;
            }
        return double(n) / double(shot.width() * shot.height());
    };
    QApplication::processEvents();  // the pane lays its items out
    EXPECT_GT(share(qRgb(255, 0, 0)), 0.05) << "the first files' pictures";
    ASSERT_FALSE(thumbs->visualItemRect(last).intersects(thumbs->viewport()->rect())) << "the pane is too tall";
    thumbs->scrollToItem(last);
    EXPECT_GT(share(qRgb(0, 255, 0)), 0.002) << "the last file's picture once in sight";

    // A file never shown: its properties name the picture's size all the same.
    const std::string far = m_folder + "/a040.jpg";
    QListWidgetItem* hidden = nullptr;
    for (int i = 0; i < thumbs->count(); ++i)
        if (thumbs->item(i)->text().startsWith(QStringLiteral("a040.jpg"))) hidden = thumbs->item(i);
    ASSERT_NE(hidden, nullptr);
    ASSERT_FALSE(thumbs->visualItemRect(hidden).intersects(thumbs->viewport()->rect()));
    const std::string selection = far + '\0' + '\0';
    ASSERT_EQ(m_host->SelectPaths(selection.data()), S_OK);
    thumbs->scrollToItem(last);
    QString size;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        for (QLabel* l : dlg->findChildren<QLabel*>())
            if (l->text().contains(QStringLiteral(" x "))) size = l->text();
        dlg->reject();
    });
    ASSERT_EQ(m_host->TypeKeys("Alt+Return", 0), S_OK);
    EXPECT_FALSE(size.isEmpty());
    EXPECT_NE(size, QStringLiteral("0 x 0"));
}

// A press on a thumbnail's picture and a move drag the selected files, as from the list (the
// drag's data names them and lets the drop move or copy them); a press between the thumbnails
// and a move still select by a rubber band.
TEST_F(FolderViewHost, ThumbnailDragCarriesTheSelectedFiles)
{
    for (const char* name : {"/b.jpg", "/c.jpg"}) fs::copy_file(m_folder + "/red.jpg", m_folder + name);
    ASSERT_EQ(m_view->Refresh(), S_OK);
    auto* thumbs = m_window->findChild<QListWidget*>("thumbnails");
    ASSERT_NE(thumbs, nullptr);
    QApplication::processEvents();  // the pane lays its items out
    auto itemOf = [&](const char* name) -> QListWidgetItem* {
        for (int i = 0; i < thumbs->count(); ++i)
            if (thumbs->item(i)->text().startsWith(QString::fromUtf8(name))) return thumbs->item(i);
        return nullptr;
    };
    QListWidgetItem* b = itemOf("b.jpg");
    QListWidgetItem* c = itemOf("c.jpg");
    ASSERT_TRUE(b && c);
    const std::string pair = m_folder + "/b.jpg" + '\0' + m_folder + "/c.jpg" + '\0' + '\0';
    QWidget* surface = thumbs->viewport();
    // Pressed at from and moved well past the distance at which a drag starts: the files dragged.
    auto pressAndMove = [&](QPoint from, QPoint by) -> std::vector<std::string> {
        std::vector<std::string> dragged;
        QMouseEvent press(QEvent::MouseButtonPress, from, surface->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(surface, &press);
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + by * step / 4;
            QMouseEvent move(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(surface, &move);
            // The drag is over at once on this platform (its object waits for the event loop to
            // go); the release then ends it where it is dropped, not on the pane.
            if (auto* drag = thumbs->findChild<QDrag*>(QString(), Qt::FindDirectChildrenOnly)) {
                EXPECT_EQ(drag->supportedActions(), Qt::CopyAction | Qt::MoveAction);
                EXPECT_TRUE(drag->mimeData()->hasFormat(kKvessaItemsMime));
                for (const QUrl& url : drag->mimeData()->urls()) dragged.push_back(url.toLocalFile().toStdString());
                delete drag;
                return dragged;
            }
        }
        const QPoint end = from + by;
        QMouseEvent release(QEvent::MouseButtonRelease, end, surface->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(surface, &release);
        return dragged;
    };

    ASSERT_EQ(m_host->SelectPaths(pair.data()), S_OK);
    const QRect box = thumbs->visualItemRect(c);
    const QPoint picture(box.center().x(), box.top() + thumbs->iconSize().height() / 2);
    EXPECT_EQ(pressAndMove(picture, QPoint(0, 60)),
              (std::vector<std::string> {m_folder + "/b.jpg", m_folder + "/c.jpg"}));
    unsigned long selected = 0;
    ASSERT_EQ(m_host->GetSelection(nullptr, 0, &selected), S_OK);
    EXPECT_EQ(selected, 2u) << "the drag leaves the selection as it was";

    // Below the last row of thumbnails nothing is pressed: the rubber band takes in what it crosses.
    ASSERT_EQ(m_host->SelectPaths("\0"), S_OK);
    const QPoint below(box.right() + 4, box.bottom() + 30);
    EXPECT_TRUE(pressAndMove(below, QPoint(-box.width() - 8, -box.height())).empty());
    ASSERT_EQ(m_host->GetSelection(nullptr, 0, &selected), S_OK);
    EXPECT_GE(selected, 1u) << "a rubber band from the blank selects";
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "unexpected message: " << m.text;
}

} // namespace
