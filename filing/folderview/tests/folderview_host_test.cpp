// The folder view component in a test host of its own (loaded by file name as Kvessa loads it):
// the keyword page of the properties dialog writing the catalog, and files dropped from another
// program (copied) or with Shift (moved), thumbnails dragged with their files, on a folder of real
// files made here.

#include "filing/folderview/kvessaview.h"
#include "filing/Q7RMKFET/q7rmkfet.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/registry/registry.h"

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

#include <cmath>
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
    std::string keywordsOf(const std::string& file)
    {
        return sql("SELECT group_concat(k.ｷｰﾜｰﾄﾞ) FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i ON i.画像ID = k.画像ID "
                   "WHERE i.ﾌｧｲﾙ名 = '" + file + "'");
    }
    void select(const std::vector<std::string>& paths)
    {
        std::string all;
        for (const std::string& p : paths) all += p + '\0';
        all += '\0';
        ASSERT_EQ(m_host->SelectPaths(all.data()), S_OK);
    }
    // The filing backups waiting in the undo folder.
    static int backupsWaiting()
    {
        int n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(kv::paths::stateDir() / "undo", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".bak") ++n;
        return n;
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

// A file its folder will not give up (here made immutable) is not deleted: the view says so, the
// file stays listed and the trash holds nothing of it.
TEST_F(FolderViewHost, FileThatCannotBeDeletedIsSaid)
{
    const std::string red = m_folder + "/red.jpg";
    std::string out;
    if (kv::testing::runProgram({"chattr", "+i", red}, &out, true) != 0) GTEST_SKIP() << "chattr refused: " << out;
    struct Mutable {
        std::string path;
        ~Mutable() { (void)kv::testing::runProgram({"chattr", "-i", path}, nullptr, true); }
    } undo {red};
    ASSERT_EQ(m_view->Refresh(), S_OK);
    select({red});
    ASSERT_EQ(m_host->TypeKeys("Delete", 0), S_OK);
    ASSERT_EQ(m_boxes->shown.size(), 1u);
    EXPECT_NE(m_boxes->shown[0].text.find("削除できません"), std::string::npos) << m_boxes->shown[0].text;
    EXPECT_NE(m_boxes->shown[0].text.find("red.jpg"), std::string::npos) << m_boxes->shown[0].text;
    EXPECT_TRUE(fs::exists(red));
    EXPECT_TRUE(lists(red));
    std::error_code ec;
    const fs::path trashed = fs::path(std::getenv("KELVARA_HOME")) / "Trash" / "files";
    EXPECT_TRUE(!fs::exists(trashed, ec) || fs::is_empty(trashed, ec)) << "no copy in the trash";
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

    // F2 on the document: its companion folder goes along, and it still shows its two pages.
    const std::string renamed = m_folder + "/renamed.htm";
    ASSERT_EQ(m_host->TypeKeys("F2", 0), S_OK);
    ASSERT_EQ(m_host->TypeKeys("Ctrl+A", 0), S_OK);
    ASSERT_EQ(m_host->TypeKeys("renamed.htm", 1), S_OK);
    ASSERT_EQ(m_host->TypeKeys("Return", 0), S_OK);
    QCoreApplication::processEvents();
    ASSERT_TRUE(fs::exists(renamed));
    EXPECT_TRUE(fs::is_directory(m_folder + "/renamed.files"));
    EXPECT_FALSE(fs::exists(fs::path(document).replace_extension(".files")));
    ASSERT_EQ(m_view->Refresh(), S_OK);
    pages = 0;
    ASSERT_EQ(m_host->GetItemPages(renamed.c_str(), &pages), S_OK);
    EXPECT_EQ(pages, 2u) << "the renamed document finds its pages";
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'renamed.htm'"), "2");

    // F2 on a page in the companion folder: the document names the page anew.
    std::string page;
    for (const auto& e : fs::directory_iterator(m_folder + "/renamed.files"))
        if (e.path().extension() == ".jpg") page = e.path().string();
    ASSERT_FALSE(page.empty());
    m_view->DestroyViewWindow();
    ASSERT_EQ(m_view->CreateViewWindow(m_window, (m_folder + "/renamed.files").c_str(), "View Folder", 1), S_OK);
    select({page});
    ASSERT_EQ(m_host->TypeKeys("F2", 0), S_OK);
    ASSERT_EQ(m_host->TypeKeys("Ctrl+A", 0), S_OK);
    ASSERT_EQ(m_host->TypeKeys("first.jpg", 1), S_OK);
    ASSERT_EQ(m_host->TypeKeys("Return", 0), S_OK);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fs::exists(m_folder + "/renamed.files/first.jpg"));
    std::ifstream in(renamed);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("renamed.files/first.jpg"), std::string::npos) << text;
    EXPECT_EQ(text.find("renamed.files/" + fs::path(page).filename().string()), std::string::npos) << text;
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;

    // Delete on that page, the question answered Yes: the page leaves the document, which keeps
    // its other page and names no page that is gone.
    m_boxes->answer(IDYES);
    select({m_folder + "/renamed.files/first.jpg"});
    ASSERT_EQ(m_host->TypeKeys("Delete", 0), S_OK);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_boxes->shown.size(), 1u) << "asked first";
    EXPECT_FALSE(fs::exists(m_folder + "/renamed.files/first.jpg"));
    std::ifstream again(renamed);
    const std::string after((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(after.find("first.jpg"), std::string::npos) << after;
    EXPECT_NE(after.find("renamed.files/yellow.jpg"), std::string::npos) << after;
    const fs::path trashed = fs::path(std::getenv("KELVARA_HOME")) / "Trash" / "files" / "first.jpg";
    EXPECT_FALSE(fs::exists(trashed)) << "not a loose file in the trash";
}

// With the binding page set to HTML (DDFileFormat 0), grouping (Ctrl+G) binds the pictures into
// an HTML document, each page the file as it was, moved into the document.
TEST_F(FolderViewHost, GroupingBindsIntoHtmlWhenTheSettingsSaySo)
{
    run({"convert", "-size", "50x50", "xc:yellow", m_folder + "/yellow.jpg"});
    char key[260] = {};
    ASSERT_EQ(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
    ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, "DDFileFormat", 0).has_value());
    run({"cp", m_folder + "/yellow.jpg", m_home + "/yellow.pristine"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    select({m_folder + "/red.jpg", m_folder + "/yellow.jpg"});
    ASSERT_EQ(m_host->TypeKeys("Ctrl+G", 0), S_OK);
    (void)kv::registry::deleteValue(kv::registry::Hive::CurrentUser, key, "DDFileFormat");
    char selected[4096] = {};
    unsigned long count = 0;
    ASSERT_EQ(m_host->GetSelection(selected, sizeof selected, &count), S_OK);
    ASSERT_EQ(count, 1u);
    const std::string document = selected;
    EXPECT_TRUE(document.ends_with(".htm")) << document;
    unsigned long pages = 0;
    ASSERT_EQ(m_host->GetItemPages(document.c_str(), &pages), S_OK);
    EXPECT_EQ(pages, 2u);
    EXPECT_FALSE(fs::exists(m_folder + "/yellow.jpg")) << "moved into the document";
    EXPECT_TRUE(same(fs::path(document).replace_extension(".files") / "yellow.jpg", m_home + "/yellow.pristine"))
        << "the page is the file as it was";
    EXPECT_FALSE(fs::exists(m_folder + "/red.tif"));
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
}

// A PDF of another writer (img2pdf) shows in the folder, but the image-file service reads none of
// its pages: the page commands are greyed for it, and stay on for a picture the service reads.
TEST_F(FolderViewHost, PageCommandsGreyForPagesTheServiceCannotRead)
{
    run({"convert", "-size", "60x40", "xc:navy", m_home + "/page.png"});
    run({"img2pdf", "-o", m_folder + "/other.pdf", m_home + "/page.png", m_home + "/page.png"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    const unsigned commands[] = {kKvessaCmdRotateLeft, kKvessaCmdRotateRight, kKvessaCmdRotateHalf, kKvessaCmdHalftone,
                                 kKvessaCmdUngroup, kKvessaCmdTakeOut};
    select({m_folder + "/other.pdf"});
    for (unsigned id : commands) EXPECT_EQ(m_host->CommandState(id), S_FALSE) << id;
    select({m_folder + "/other.pdf", m_folder + "/red.jpg"});
    EXPECT_EQ(m_host->CommandState(kKvessaCmdGroup), S_FALSE);
    select({m_folder + "/red.jpg"});
    EXPECT_EQ(m_host->CommandState(kKvessaCmdRotateLeft), S_OK);
    EXPECT_EQ(m_host->CommandState(kKvessaCmdHalftone), S_OK);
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

// Hidden files (the image-file service's work file beside the file it writes, a person's own
// dot-files) are never listed: not by a refresh, not by the watcher, not when the writer of the
// folder names them; the files beside them are.
TEST_F(FolderViewHost, HiddenFilesAreNeverListed)
{
    const std::string work = m_folder + "/.~qvgd0a1b2c.tif", own = m_folder + "/.notes.jpg";
    fs::copy_file(m_folder + "/red.jpg", own);
    std::ofstream(work) << "";  // the service's work file as it is made: empty
    ASSERT_EQ(m_view->Refresh(), S_OK);
    EXPECT_TRUE(lists(m_folder + "/red.jpg"));
    EXPECT_FALSE(lists(work));
    EXPECT_FALSE(lists(own));
    char named[2][260] = {};
    std::snprintf(named[0], sizeof named[0], "%s", work.c_str());
    std::snprintf(named[1], sizeof named[1], "%s", own.c_str());
    m_view->ReflectFiles(named, 2);
    EXPECT_FALSE(lists(work)) << "named by the folder's writer";
    EXPECT_FALSE(lists(own));
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 LIKE '.%'"), "0");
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

// A JPEG file turned into a halftone TIFF keeps its keywords and the rest of its rows under the
// new name, through the refreshes that follow; the undo brings the JPEG file back with them.
TEST_F(FolderViewHost, HalftoneOfAJpegKeepsItsRowsAndUndoBringsThemBack)
{
    const std::string red = m_folder + "/red.jpg";
    run({"cp", red, m_home + "/red.pristine"});
    ASSERT_TRUE(lists(red));
    sql("INSERT INTO ｷｰﾜｰﾄﾞ (画像ID, 分類, ｷｰﾜｰﾄﾞ) SELECT 画像ID, '分類', '見積' FROM 画像V30L10 "
        "WHERE ﾌｧｲﾙ名 = 'red.jpg'");
    select({red});
    ASSERT_EQ(m_host->ChooseMenu(kKvessaCmdHalftone), S_OK);
    const std::string tif = m_folder + "/red.TIF";
    ASSERT_TRUE(fs::exists(tif));
    ASSERT_FALSE(fs::exists(red));
    ASSERT_EQ(m_view->Refresh(), S_OK);
    EXPECT_TRUE(lists(tif));
    EXPECT_EQ(keywordsOf("red.TIF"), "見積");
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10"), "1") << "one set of rows";

    ASSERT_EQ(m_host->TypeKeys("Ctrl+Z", 0), S_OK);
    EXPECT_TRUE(same(red, m_home + "/red.pristine"));
    EXPECT_FALSE(fs::exists(tif));
    ASSERT_EQ(m_view->Refresh(), S_OK);
    EXPECT_EQ(keywordsOf("red.jpg"), "見積");
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10"), "1");
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
}

// Each new undo record takes the place of the one before, and the backups that one held go with
// it: turning twice keeps one backup, an operation without a backup keeps none.
TEST_F(FolderViewHost, ReplacedUndoRecordsTakeTheirBackupsAlong)
{
    const std::string red = m_folder + "/red.jpg";
    select({red});
    ASSERT_EQ(m_host->TypeKeys("Ctrl+R", 0), S_OK);
    EXPECT_EQ(backupsWaiting(), 1);
    select({red});
    ASSERT_EQ(m_host->TypeKeys("Ctrl+R", 0), S_OK);
    EXPECT_EQ(backupsWaiting(), 1) << "the first turn's backup went with its record";
    // Its undo still works with the one kept.
    run({"cp", red, m_home + "/turned-once"});
    ASSERT_EQ(m_host->TypeKeys("Ctrl+R", 0), S_OK);
    ASSERT_EQ(m_host->TypeKeys("Ctrl+Z", 0), S_OK);
    EXPECT_TRUE(same(red, m_home + "/turned-once"));
    EXPECT_EQ(backupsWaiting(), 0) << "the undo used it up";
    select({red});
    ASSERT_EQ(m_host->TypeKeys("Ctrl+R", 0), S_OK);
    ASSERT_EQ(m_host->ChooseMenu(kKvessaCmdNewFolder), S_OK);
    EXPECT_EQ(backupsWaiting(), 0) << "a new folder's record holds no backup";
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
}

// The properties name the picture's own size, not its thumbnail's.
TEST_F(FolderViewHost, PropertiesNameThePicturesOwnSize)
{
    run({"convert", "-size", "1200x800", "xc:gray", m_folder + "/photo.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    select({m_folder + "/photo.jpg"});
    QString size;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        for (QLabel* l : dlg->findChildren<QLabel*>())
            if (l->text().contains(QStringLiteral(" x "))) size = l->text();
        dlg->reject();
    });
    ASSERT_EQ(m_host->TypeKeys("Alt+Return", 0), S_OK);
    EXPECT_EQ(size.toStdString(), "1200 x 800");
}

// Restored from the trash view, a file of two pages takes its rows out of the trash's catalog
// and back into its folder's, keywords and all.
TEST_F(FolderViewHost, RestoreMovesTheRowsWholeOutOfTheTrash)
{
    run({"convert", "-size", "40x40", "xc:white", "xc:black", "-monochrome", "-compress", "Group4", m_folder + "/two.tif"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    ASSERT_EQ(sql("SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'two.tif'"), "2");
    sql("INSERT INTO ｷｰﾜｰﾄﾞ (画像ID, 分類, ｷｰﾜｰﾄﾞ) SELECT 画像ID, '分類', '請求' FROM 画像V30L10 "
        "WHERE ﾌｧｲﾙ名 = 'two.tif' AND 頁 = 1");
    select({m_folder + "/two.tif"});
    ASSERT_EQ(m_host->TypeKeys("Delete", 0), S_OK);
    ASSERT_FALSE(fs::exists(m_folder + "/two.tif"));

    IClassFactory* factory = nullptr;
    auto getClass = reinterpret_cast<PFN_DllGetClassObject>(
        GetProcAddress(LoadLibraryA(std::getenv("Q7RMVIEW_MODULE")), "DllGetClassObject"));
    ASSERT_EQ(getClass(CLSID_KvessaFolderView, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IKvessaView* trash = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKvessaView, reinterpret_cast<void**>(&trash)), S_OK);
    factory->Release();
    IKvessaViewHost* trashHost = nullptr;
    ASSERT_EQ(trash->QueryInterface(IID_IKvessaViewHost, reinterpret_cast<void**>(&trashHost)), S_OK);
    QWidget box;
    new QVBoxLayout(&box);
    ASSERT_EQ(trash->CreateViewWindow(&box, "", "View Folder", 1), S_OK);
    unsigned long count = 0;
    std::vector<char> all(16384);
    ASSERT_EQ(trash->GetItems(all.data(), static_cast<unsigned long>(all.size()), &count), S_OK);
    std::string trashed;
    for (const char* p = all.data(); *p; p += std::strlen(p) + 1)
        if (fs::path(p).filename().string().rfind("two", 0) == 0) trashed = p;
    ASSERT_FALSE(trashed.empty());
    // The filing trash's catalog (the trashed files themselves lie in the user's trash).
    const std::string trashCatalog = (kv::paths::dataDir() / "Trash" / "~IMTrsDB.cdb").string();
    ASSERT_TRUE(fs::exists(trashCatalog));
    auto trashRows = [&] {
        // An empty trash's catalog may be gone altogether.
        if (!fs::exists(trashCatalog)) return std::string("0");
        std::string out;
        kv::testing::runProgram({"sqlite3", "-cmd", ".timeout 20000", trashCatalog,
                                 "SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" +
                                     fs::path(trashed).filename().string() + "'"},
                                &out, true);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    EXPECT_EQ(trashRows(), "2") << "the trash's catalog holds the trashed file's rows";
    const std::string one = trashed + '\0' + '\0';
    ASSERT_EQ(trashHost->SelectPaths(one.data()), S_OK);
    ASSERT_EQ(trashHost->ChooseMenu(kKvessaCmdRestore), S_OK);
    ASSERT_TRUE(fs::exists(m_folder + "/two.tif"));
    ASSERT_EQ(trash->Refresh(), S_OK);
    EXPECT_EQ(trashRows(), "0") << "no row is left behind in the trash";
    ASSERT_EQ(m_view->Refresh(), S_OK);
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'two.tif'"), "2");
    EXPECT_EQ(keywordsOf("two.tif"), "請求");
    trashHost->Release();
    trash->DestroyViewWindow();
    trash->Release();
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
}

// Keywords entered once for several selected files are added to each file's own.
TEST_F(FolderViewHost, KeywordsForSeveralFilesAtOnce)
{
    run({"convert", "-size", "50x50", "xc:yellow", m_folder + "/yellow.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    sql("INSERT INTO ｷｰﾜｰﾄﾞ (画像ID, 分類, ｷｰﾜｰﾄﾞ) SELECT 画像ID, '分類', '既存' FROM 画像V30L10 "
        "WHERE ﾌｧｲﾙ名 = 'red.jpg'");
    select({m_folder + "/red.jpg", m_folder + "/yellow.jpg"});
    EXPECT_EQ(m_host->CommandState(kKvessaCmdProperties), S_OK);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        auto* table = dlg->findChild<QTableWidget*>("keywords");
        if (!table) return dlg->reject();
        seen = true;
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("取引先")));
        table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("共通")));
        dlg->accept();
    });
    ASSERT_EQ(m_host->ChooseMenu(kKvessaCmdProperties), S_OK);
    ASSERT_TRUE(seen);
    EXPECT_EQ(sql("SELECT group_concat(k.ｷｰﾜｰﾄﾞ, ',') FROM (SELECT k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i "
                  "ON i.画像ID = k.画像ID WHERE i.ﾌｧｲﾙ名 = 'red.jpg' ORDER BY k.ｷｰﾜｰﾄﾞ) k"),
              "共通,既存");
    EXPECT_EQ(keywordsOf("yellow.jpg"), "共通");
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
}

// Deskew of a two-colour page from the context menu straightens it; the undo gives the file
// back byte for byte. A colour picture alone has nothing to straighten: the command is greyed.
TEST_F(FolderViewHost, DeskewOfTwoColourPagesAndItsUndo)
{
    const std::string skew = m_folder + "/skew.tif";
    run({"convert", "-size", "400x300", "xc:white", "-fill", "black", "-draw", "rectangle 40,40 360,56", "-draw",
         "rectangle 40,120 360,136", "-draw", "rectangle 40,200 360,216", "-background", "white", "-rotate", "3",
         "-threshold", "50%", "-monochrome", "-compress", "Group4", skew});
    run({"cp", skew, m_home + "/skew.pristine"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    auto angle = [&] {
        std::string out;
        kv::testing::runProgram({"convert", skew, "-deskew", "40%", "-format", "%[deskew:angle]", "info:"}, &out, true);
        return std::abs(std::stod(out));
    };
    ASSERT_GT(angle(), 2.0);
    select({m_folder + "/red.jpg"});
    EXPECT_EQ(m_host->CommandState(kKvessaCmdDeskew), S_FALSE);
    EXPECT_EQ(m_host->ChooseMenu(kKvessaCmdDeskew), S_FALSE);
    select({skew});
    ASSERT_EQ(m_host->ChooseMenu(kKvessaCmdDeskew), S_OK);
    EXPECT_LT(angle(), 0.5);
    char caption[260] = {};
    ASSERT_EQ(m_host->GetUndoCaption(caption, sizeof caption), S_OK);
    EXPECT_STREQ(caption, "元に戻す - 傾き補正(&U)");
    ASSERT_EQ(m_host->TypeKeys("Ctrl+Z", 0), S_OK);
    EXPECT_TRUE(same(skew, m_home + "/skew.pristine"));
    EXPECT_EQ(backupsWaiting(), 0);
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
}

// The work pane keeps the thumbnail cache within the settings' limit: at 4, a cache of six
// folders' entries is cut to the newest when the pane shows a folder.
TEST_F(FolderViewHost, WorkPaneKeepsTheThumbnailCacheWithinItsLimit)
{
    const fs::path root = m_home + "/thumbs", images = m_home + "/images";
    fs::create_directories(root);
    {
        std::ofstream index(root / "kvfolder.inf");
        index << "[FOLDERINF]\nTotalNum=6\n";
        for (int i = 1; i <= 6; ++i) {
            const fs::path folder = images / ("img" + std::to_string(i));
            fs::create_directories(folder);
            fs::create_directories(root / ("thum" + std::to_string(i)));
            std::ofstream(root / ("thum" + std::to_string(i)) / "marker") << i;
            index << "[thum" << i << "]\nPath=" << folder.string() << "\nSize=100\nTime=0\n";
        }
    }
    char key[260] = {};
    ASSERT_EQ(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
    ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, "ThumbFolderLimit", 4).has_value());
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, key, "ThumbFolder", root.string()).has_value());
    m_view->DestroyViewWindow();
    ASSERT_EQ(m_view->CreateViewWindow(m_window, m_folder.c_str(), "Pane View Folder", 1), S_OK);
    int folders = 0;
    for (const auto& e : fs::directory_iterator(root))
        if (e.is_directory()) ++folders;
    (void)kv::registry::deleteValue(kv::registry::Hive::CurrentUser, key, "ThumbFolder");
    (void)kv::registry::deleteValue(kv::registry::Hive::CurrentUser, key, "ThumbFolderLimit");
    EXPECT_LE(folders, 4) << "the cache stays within its limit";
    std::string first;
    std::ifstream(root / "thum1" / "marker") >> first;
    EXPECT_EQ(first, "5") << "the oldest entries went first, the newest took their numbers";
}

// Pictures added to an HTML document from the context menu (the document and the pictures
// selected) become its last pages, with their rows.
TEST_F(FolderViewHost, PicturesAddedToAnHtmlDocument)
{
    run({"convert", "-size", "50x50", "xc:yellow", m_folder + "/yellow.jpg"});
    run({"convert", "-size", "50x50", "xc:green", m_folder + "/green.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    select({m_folder + "/red.jpg", m_folder + "/yellow.jpg"});
    ASSERT_EQ(m_host->ChooseMenu(kKvessaCmdMakeHtml), S_OK);
    char selected[4096] = {};
    unsigned long count = 0;
    ASSERT_EQ(m_host->GetSelection(selected, sizeof selected, &count), S_OK);
    const std::string document = selected;
    select({m_folder + "/green.jpg"});
    EXPECT_EQ(m_host->CommandState(kKvessaCmdAddHtml), S_FALSE) << "no document selected";
    select({document, m_folder + "/green.jpg"});
    ASSERT_EQ(m_host->ChooseMenu(kKvessaCmdAddHtml), S_OK);
    unsigned long pages = 0;
    ASSERT_EQ(m_host->GetItemPages(document.c_str(), &pages), S_OK);
    EXPECT_EQ(pages, 3u);
    EXPECT_EQ(sql("SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + fs::path(document).filename().string() + "'"), "3");
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
}

// A document without a picture of its own gets one printed by the virtual printer (here a script
// that reads its job keys and writes the page as the printer's back end does, after a stand-in
// office converter made the PDF): the first page goes into the file's row and the pane shows it.
TEST_F(FolderViewHost, ThumbnailOfADocumentPrintedOnTheVirtualPrinter)
{
    const std::string fake = m_home + "/fake";
    auto script = [](const std::string& file, const char* text) {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file) << text;
        fs::permissions(file, fs::perms::owner_all);
    };
    script(fake + "/kviwrt", R"(#!/usr/bin/python3
import os, shutil
ini = os.path.join(os.environ['KELVARA_HOME'], 'config', 'kviwrt.ini')
lines = open(ini, encoding='utf-8').read().splitlines()
keys, section = {}, None
for line in lines:
    if line.startswith('['):
        section = line.strip('[]')
    elif section == 'Direct' and '=' in line:
        k, v = line.split('=', 1)
        keys.setdefault(k.strip(), v.strip())
name = keys['OutName']
if keys['save_seq'] == '1':
    name += '_' + str(int(keys['start_num'])).zfill(int(keys['keta']))
shutil.copy(os.environ['FAKE_PAGE'], os.path.join(keys['OutFolder'], name + '.tif'))
out = []
for line in lines:
    out.append(line)
    if line.strip() == '[Direct]':
        out += ['Result=1', 'extstring=tif']
open(ini + '.new', 'w', encoding='utf-8').write('\n'.join(out) + '\n')
os.replace(ini + '.new', ini)
)");
    script(fake + "/bin/soffice", R"(#!/usr/bin/python3
import os, sys
args = sys.argv[1:]
out = args[args.index('--outdir') + 1]
stem = os.path.splitext(os.path.basename(args[-1]))[0]
open(os.path.join(out, stem + '.pdf'), 'w').write('%PDF-1.4\n')
)");
    run({"convert", "-size", "120x160", "xc:white", "-fill", "black", "-draw", "rectangle 10,10 110,60", "-monochrome",
         fake + "/page.pbm"});
    run({"convert", fake + "/page.pbm", fake + "/page.tif"});
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, std::string(kZuvSuiteKey) + "\\DovovIduvid",
                                          "ProgramPath", fake + "/kviwrt").has_value());
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (fake + "/bin:" + oldPath).c_str(), 1);
    ::setenv("FAKE_PAGE", (fake + "/page.tif").c_str(), 1);
    std::ofstream(m_folder + "/memo.doc") << "a letter\n";
    ASSERT_EQ(m_view->Refresh(), S_OK);
    auto* thumbs = m_window->findChild<QListWidget*>("thumbnails");
    ASSERT_NE(thumbs, nullptr);
    auto iconOf = [&](const char* name) {
        for (int i = 0; i < thumbs->count(); ++i)
            if (thumbs->item(i)->text().startsWith(QString::fromUtf8(name)))
                return thumbs->item(i)->icon().pixmap(200, 200).toImage();
        return QImage();
    };
    QApplication::processEvents();
    const QImage before = iconOf("memo.doc");
    select({m_folder + "/red.jpg"});
    EXPECT_EQ(m_host->CommandState(kKvessaCmdMakeThumb), S_FALSE) << "a picture has its own";
    select({m_folder + "/memo.doc"});
    ASSERT_EQ(m_host->ChooseMenu(kKvessaCmdMakeThumb), S_OK);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_NE(sql("SELECT length(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'memo.doc'"), "");
    QApplication::processEvents();
    const QImage after = iconOf("memo.doc");
    ASSERT_FALSE(after.isNull());
    EXPECT_NE(before, after) << "the pane shows the printed page";
    // Kept through a refresh.
    ASSERT_EQ(m_view->Refresh(), S_OK);
    QApplication::processEvents();
    EXPECT_EQ(iconOf("memo.doc"), after);
    for (const auto& m : m_boxes->shown) ADD_FAILURE() << "message: " << m.text;
}

// Pictures like the selected one, from the context menu: the feature library's condition
// dialog, then the view shows the pictures found, a picture far from the sample left out.
TEST_F(FolderViewHost, SimilarPicturesOfASample)
{
    run({"convert", "-size", "80x60", "xc:#f01010", m_folder + "/red2.jpg"});
    run({"convert", "-size", "80x60", "xc:blue", m_folder + "/blue.jpg"});
    ASSERT_EQ(m_view->Refresh(), S_OK);
    kv::ui::mfc::testing::MfcDriver driver;
    bool shown = false;
    driver.onDialog(kIscondTemplate, [&](kv::ui::mfc::Dialog& d) {
        shown = true;
        ASSERT_TRUE(driver.press(d, IDOK));
    });
    select({m_folder + "/red.jpg", m_folder + "/blue.jpg"});
    EXPECT_EQ(m_host->CommandState(kKvessaCmdFindSimilar), S_FALSE) << "one sample at a time";
    select({m_folder + "/red.jpg"});
    ASSERT_EQ(m_host->ChooseMenu(kKvessaCmdFindSimilar), S_OK);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(lists(m_folder + "/red2.jpg"));
    EXPECT_FALSE(lists(m_folder + "/blue.jpg")) << "not like the sample";
    for (const auto& m : driver.messages().shown) ADD_FAILURE() << "message: " << m.text;
}

} // namespace
