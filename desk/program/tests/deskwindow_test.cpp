// The desk's main window in-process under the offscreen platform: the menus built from the
// command table follow its rules as the selection and the folder change.
#include "desk/program/deskwindow.h"

#include "imaging/family/D7IDODAZ/zovprt.h"
#include "imaging/family/Mofedlib/mofedlib.h"
#include "companions/V7idized/V7idized.h"
#include "desk/applink/q7rmmcon.h"
#include "desk/program/deskdrag.h"
#include "desk/program/deskoutput.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "desk/program/deskregistry.h"
#include "platform/fileops/fileops.h"
#include "platform/ui/dragdrop.h"
#include "platform/ui/mfc/docview.h"
#include "platform/paths/paths.h"
#include "platform/print/print.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/com/module.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "desk/docfile/imfile.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "desk/program/deskedit.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/toolpictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QMimeData>
#include <QLabel>
#include <QElapsedTimer>
#include <QThread>
#include <QTreeView>
#include <QDragEnterEvent>
#include <QScrollArea>
#include <QSessionManager>
#include <QScrollBar>
#include <QLineEdit>
#include <QKeyEvent>
#include <QToolBar>
#include <QToolButton>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace kvraman;

class DeskWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char t[] = "/tmp/kvraman_windowXXXXXX";
        s_home = ::mkdtemp(t);
        ::setenv("KELVARA_HOME", s_home.c_str(), 1);
        static int argc = 1;
        static char name[] = "kvraman_offscreen_test";
        static char* argv[] = {name};
        s_app = new QApplication(argc, argv);
        OpenMofedlib();
        // Two documents of one page and one of three in the desk folder.
        const fs::path desk = kv::paths::dataDir() / "KvraDesk";
        fs::create_directories(desk);
        fs::create_directories(s_home / "pages");
        const std::pair<const char*, int> docs[] = {{"a", 1}, {"b", 1}, {"c", 3}};
        for (const auto& [doc, pages] : docs) {
            std::vector<char> list(size_t(pages) * 520, '\0');
            for (int p = 0; p < pages; ++p) {
                const fs::path page = s_home / "pages" / (std::string(doc) + std::to_string(p) + ".bmp");
                writeBmp(page);
                std::strcpy(list.data() + p * 520, page.c_str());
            }
            Mof_CreateMof((desk / (std::string(doc) + ".htm")).c_str(), list.data(), pages, 1);
        }
        fs::create_directories(desk / "Sub");
    }
    static void TearDownTestSuite()
    {
        CloseMofedlib();
        delete s_app;
        s_app = nullptr;
        std::error_code ec;
        fs::remove_all(s_home, ec);
    }
    // A 24-bit 16 x 16 white BMP.
    static void writeBmp(const fs::path& file)
    {
        const uint32_t rowBytes = 48, size = 54 + rowBytes * 16;
        unsigned char h[54] = {'B', 'M'};
        auto put = [&](int at, uint32_t v) { std::memcpy(h + at, &v, 4); };
        put(2, size), put(10, 54), put(14, 40), put(18, 16), put(22, 16);
        h[26] = 1, h[28] = 24;
        put(34, rowBytes * 16);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<char*>(h), 54);
        const std::string white(rowBytes * 16, '\xff');
        out.write(white.data(), std::streamsize(white.size()));
    }
    // Every menu command as the user sees it when the menus open: id -> enabled.
    static std::map<unsigned, bool> menuStates(QMainWindow& window)
    {
        std::map<unsigned, bool> out;
        std::function<void(QMenu*)> walk = [&](QMenu* menu) {
            emit menu->aboutToShow();
            for (QAction* a : menu->actions()) {
                if (a->menu()) walk(a->menu());
                else if (a->data().isValid()) out[a->data().toUInt()] = a->isEnabled();
            }
        };
        for (QAction* top : window.menuBar()->actions())
            if (top->menu()) walk(top->menu());
        return out;
    }
    static inline fs::path s_home;
    static inline QApplication* s_app = nullptr;
};

TEST_F(DeskWindowTest, MenusFollowTheSelection)
{
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    ASSERT_EQ(window.paper().list().size(), 3u);

    struct Step {
        const char* name;
        std::function<void()> act;
        std::map<unsigned, bool> expected;
    } steps[] = {
        {"nothing selected", [] {},
         {{40006, false}, {40007, false}, {40029, false}, {40040, true}, {40002, true}, {40003, true}, {40000, true},
          {40034, true}, {40037, false} /* the desk folder keeps its name */, {57664, true}, {32867, true}}},
        {"all selected (Ctrl+A)", [&] { window.runCommand(32871); },
         {{40006, true}, {40007, true}, {40029, true}, {40030, true}, {40022, false}, {40018, false}}},
        {"one single-page document", [&] {
             window.deselectAll();
             window.paper().list().SetSelected(window.paper().list().FindByFileName("a.htm"), true);
         },
         {{40022, true}, {40018, true}, {40029, false}, {40030, false}, {40031, false}}},
    };
    for (const Step& st : steps) {
        st.act();
        const auto states = menuStates(window);
        for (const auto& [id, enabled] : st.expected) {
            ASSERT_TRUE(states.count(id)) << st.name << ": " << id << " is in the menus";
            EXPECT_EQ(states.at(id), enabled) << st.name << ": " << id;
        }
        // Every item the user can choose, in the menu bar, the pop-up menus, the tool bar or by a
        // key, reaches a handler of the frame.
        for (const auto& [id, enabled] : states) {
            if (enabled) {
                EXPECT_TRUE(window.hasHandler(uint16_t(id))) << st.name << ": menu item " << id;
            }
        }
        for (int menu : {152, 153, 154, 155}) {
            ASSERT_FALSE(deskPopupMenu(menu).empty()) << menu;
            for (uint16_t id : deskPopupMenu(menu)) {
                if (id == 0) continue;
                const DeskCommand* c = findDeskCommand(id);
                ASSERT_NE(c, nullptr) << "pop-up menu " << menu << ": " << id;
                if (deskCommandEnabled(*c, window.commandState())) {
                    EXPECT_TRUE(window.hasHandler(id)) << st.name << ": pop-up menu " << menu << " item " << id;
                }
            }
        }
        for (const DeskCommand& c : deskCommands()) {
            if (deskCommandEnabled(c, window.commandState())) {
                EXPECT_TRUE(window.hasHandler(c.id)) << st.name << ": command " << c.id;
            }
        }
    }
    window.runCommand(32867);
    EXPECT_EQ(window.paper().list().size(), 3u) << "refresh shows the same documents";
    window.saveState();
}

TEST_F(DeskWindowTest, EditCommandsUndoAndCloseCommits)
{
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    std::vector<int> asked;
    int answer = 7;
    const ZuvMessageSink previous = zuvSetMessageSink([&](const ZuvMessage& m) {
        asked.push_back(m.number);
        return answer;
    });
    {
        DeskWindow window(CKvraCommandLineInfo{});
        window.start();
        CKvraDeskNameList& list = window.paper().list();
        auto selectOnly = [&](const char* name) {
            window.deselectAll();
            list.SetSelected(list.FindByFileName(name), true);
        };
        selectOnly("a.htm");
        EXPECT_FALSE(window.runCommand(40019)) << "nothing to undo";
        ASSERT_TRUE(window.runCommand(40020));
        ASSERT_TRUE(fs::exists(desk / "a_1.htm"));
        EXPECT_EQ(menuStates(window).at(40019), true);

        // The Delete key on the paper deletes documents after the question; No keeps them.
        selectOnly("a_1.htm");
        window.runCommand(32870);
        EXPECT_EQ(asked, std::vector<int>{4914});
        EXPECT_FALSE(list.FindByFileName("a_1.htm")->inert());
        EXPECT_EQ(menuStates(window).at(40019), false) << "the copy was committed before the question";
        answer = 6;
        window.runCommand(32870);
        EXPECT_TRUE(list.FindByFileName("a_1.htm")->inert());
        EXPECT_TRUE(fs::exists(desk / "a_1.htm")) << "deleted only at the commit";
        ASSERT_TRUE(window.runCommand(40019));
        EXPECT_FALSE(list.FindByFileName("a_1.htm")->inert());

        // Ungroup and its undo leave the three-page document as it was.
        selectOnly("c.htm");
        ASSERT_TRUE(window.runCommand(40030));
        EXPECT_TRUE(fs::exists(desk / "c_3.htm"));
        ASSERT_TRUE(window.runCommand(40019));
        EXPECT_FALSE(fs::exists(desk / "c_2.htm"));
        MOF_INF info{};
        ASSERT_EQ(Mof_GetMofInf((desk / "c.htm").c_str(), &info), 0);
        EXPECT_EQ(info.pageCount, 3u);

        selectOnly("a_1.htm");
        window.runCommand(32870);
        window.saveState(); // closing commits the delete
    }
    zuvSetMessageSink(previous);
    EXPECT_FALSE(fs::exists(desk / "a_1.htm"));
    EXPECT_FALSE(fs::exists(desk / "a_1.files"));
    EXPECT_TRUE(fs::exists(desk / "a.htm"));
}

// The session manager asks the desk to commit (the user logs out) while a delete is pending: the
// delete is committed and the state saved then, with the desk still running, as the session may
// end without another word to it.
TEST_F(DeskWindowTest, SessionManagerCommitRequestCommitsAndSaves)
{
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    auto* manager = qApp->findChild<QSessionManager*>();
    ASSERT_NE(manager, nullptr) << "the application has no session manager object";
    const ZuvMessageSink previous = zuvSetMessageSink([](const ZuvMessage&) { return IDYES; });
    writeDeskDword("EndWindow", 0);
    writeDeskDword("Desk Exec", 1);
    writeDeskDword("Magnify Window", -1);
    {
        DeskWindow window(CKvraCommandLineInfo{});
        window.followSessionManager(*qApp);
        window.start();
        CKvraDeskNameList& list = window.paper().list();
        window.deselectAll();
        list.SetSelected(list.FindByFileName("b.htm"), true);
        ASSERT_TRUE(window.runCommand(40020));
        ASSERT_TRUE(fs::exists(desk / "b_1.htm"));
        window.deselectAll();
        list.SetSelected(list.FindByFileName("b_1.htm"), true);
        window.runCommand(32870);
        ASSERT_TRUE(list.FindByFileName("b_1.htm")->inert());
        ASSERT_TRUE(fs::exists(desk / "b_1.htm")) << "deleted only at the commit";

        emit qApp->commitDataRequest(*manager);
        EXPECT_FALSE(fs::exists(desk / "b_1.htm")) << "the pending delete was committed";
        EXPECT_FALSE(fs::exists(desk / "b_1.files"));
        EXPECT_TRUE(fs::exists(desk / "b.htm"));
        int32_t value = -1;
        EXPECT_TRUE(readDeskDword("EndWindow", value));
        EXPECT_EQ(value, 1);
        EXPECT_TRUE(readDeskDword("Desk Exec", value));
        EXPECT_EQ(value, 0);
        EXPECT_TRUE(readDeskDword("Magnify Window", value));
        EXPECT_EQ(value, 0) << "the end of a session keeps the magnifier mode";
        EXPECT_FALSE(window.runCommand(40019)) << "nothing is left to undo";
    }
    zuvSetMessageSink(previous);
    EXPECT_FALSE(fs::exists(desk / "b_1.htm"));
}

// A window of another program that takes the dragged files at the drop.
class FileTaker final : public IDropTarget {
public:
    std::vector<std::string> files;
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* e) override
    {
        *e = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* e) override
    {
        *e = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* e) override
    {
        FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (data->GetData(&f, &m) == S_OK) {
            files = kv::ui::dragdrop::readDropFiles(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        *e = DROPEFFECT_COPY;
        return S_OK;
    }
};

// Drags played by the drag hand: over the paper, the keys of the press decide (Ctrl copies after
// it is released) and no file is exported; over a window of another program that asks for files,
// each document becomes one multi-page TIFF.
TEST_F(DeskWindowTest, DocumentDragsOnTheDeskAndOut)
{
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    auto exportFolders = [] {
        auto found = kv::fileops::glob(kv::paths::tempDir(), "~kvtmp*");
        return found ? found->size() : 0u;
    };
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    CKvraDeskNameList& list = window.paper().list();
    window.deselectAll();
    list.SetSelected(list.FindByFileName("c.htm"), true);
    const RECT c = list.FindByFileName("c.htm")->rect;
    const HWND paper = window.paperWindow();
    ASSERT_NE(paper, 0u);
    const std::size_t foldersBefore = exportFolders();

    window.drag().setPressKeys(kDragKeyControl);
    window.drag().SetAnchor(POINT{c.left + 2, c.top + 2});
    kv::ui::dragdrop::setDragHand({{paper, MK_LBUTTON | MK_CONTROL, false, {c.left + 2, c.top + 2}},
                                   {paper, MK_LBUTTON, false, {c.left + 62, c.top + 52}},
                                   {paper, 0, false, {c.left + 62, c.top + 52}}});
    window.startDocumentDrag();
    ASSERT_NE(list.FindByFileName("c_1.htm"), nullptr) << "Ctrl at the press copies";
    EXPECT_EQ(list.FindByFileName("c_1.htm")->rect.left, c.left + 60);
    EXPECT_EQ(exportFolders(), foldersBefore) << "a drop on the desk exports nothing";
    ASSERT_TRUE(window.runCommand(40019));
    EXPECT_FALSE(fs::exists(desk / "c_1.htm"));

    // The file service of the export is the one built beside the program.
    const char* bin = std::getenv("KVRAMAN_BIN");
    ASSERT_NE(bin, nullptr);
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, kZuvSuiteKey, "Com_path",
                                          fs::path(bin).parent_path().string()));
    kv::ui::mfc::View other;
    ASSERT_TRUE(other.Create(nullptr));
    FileTaker taker;
    ASSERT_EQ(RegisterDragDrop(other.GetSafeHwnd(), &taker), S_OK);
    window.deselectAll();
    list.SetSelected(list.FindByFileName("a.htm"), true);
    list.SetSelected(list.FindByFileName("c.htm"), true);
    window.drag().setPressKeys(0);
    kv::ui::dragdrop::setDragHand({{other.GetSafeHwnd()}, {other.GetSafeHwnd(), 0}});
    window.startDocumentDrag();
    kv::ui::dragdrop::setDragHand({});
    RevokeDragDrop(other.GetSafeHwnd());
    ASSERT_EQ(taker.files.size(), 2u);
    const std::pair<const char*, int> expected[] = {{"a.TIF", 1}, {"c.TIF", 3}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(fs::path(taker.files[i]).filename(), expected[i].first);
        auto info = kv::process::capture({"tiffinfo", taker.files[i]});
        int pages = 0;
        for (std::size_t at = 0; info && (at = info->text.find("TIFF Directory", at)) != std::string::npos; ++at) ++pages;
        EXPECT_EQ(pages, expected[i].second) << taker.files[i];
    }
    fs::remove_all(fs::path(taker.files[0]).parent_path());
    EXPECT_TRUE(fs::exists(desk / "a.htm") && fs::exists(desk / "c.htm")) << "a copy out leaves the documents";
    window.saveState();
}

// The rename inside a tile: 40022 opens the edit over the name band; Enter commits, Escape
// cancels, a refused name keeps the edit open, and the rename is undone by 40019.
// A move drag resting near the bottom of a small window scrolls the paper a line per drag over;
// the drop itself does not scroll, and the tile lands where the cursor stands on the paper.
TEST_F(DeskWindowTest, DragNearTheEdgeScrollsThePaper)
{
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    window.show();
    window.resize(420, 300);
    QApplication::processEvents();
    CKvraDeskNameList& list = window.paper().list();
    window.deselectAll();
    DeskTile* a = list.FindByFileName("a.htm");
    ASSERT_NE(a, nullptr);
    list.SetSelected(a, true);
    const RECT r = a->rect;
    QScrollArea* area = window.paperArea();
    ASSERT_EQ(area->verticalScrollBar()->value(), 0);
    const int line = window.drag().scrollLine.cy;
    const int low = area->viewport()->height() - 5; // inside the move drag's 20-pixel margin
    ASSERT_GT(line, 0);
    ASSERT_GE(area->verticalScrollBar()->maximum(), 2 * line + 1) << "the paper must be taller than the window";

    const HWND paper = window.paperWindow();
    window.drag().setPressKeys(0);
    window.drag().SetAnchor(POINT{r.left + 30, r.top + 2});
    // The hand's points are on the paper: the cursor stays `low` pixels down the viewport as it scrolls.
    kv::ui::dragdrop::setDragHand({{paper, MK_LBUTTON, false, {r.left + 30, r.top + 2}},
                                   {paper, MK_LBUTTON, false, {r.left + 30, low}},
                                   {paper, MK_LBUTTON, false, {r.left + 30, low + line}},
                                   {paper, 0, false, {r.left + 30, low + 2 * line}}});
    window.startDocumentDrag();
    kv::ui::dragdrop::setDragHand({});
    EXPECT_EQ(area->verticalScrollBar()->value(), 2 * line);
    const int paperHeight = area->widget()->height();
    const int height = r.bottom - r.top;
    EXPECT_EQ(a->rect.top, std::min(r.top + low + 2 * line - (r.top + 2), paperHeight - 3 - height));
    EXPECT_EQ(a->rect.left, r.left);

    // The rubber band pulled below the view scrolls a line per move.
    QWidget* sheet = area->widget();
    const int before = area->verticalScrollBar()->value();
    ASSERT_GE(area->verticalScrollBar()->maximum(), before + line + 1) << "room for one more line";
    const QPoint from(5, before + 5), below(5, before + area->viewport()->height() + 10);
    QMouseEvent press(QEvent::MouseButtonPress, from, sheet->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &press);
    QMouseEvent move(QEvent::MouseMove, below, sheet->mapToGlobal(below), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &move);
    EXPECT_EQ(area->verticalScrollBar()->value(), before + line);
    QMouseEvent release(QEvent::MouseButtonRelease, below, sheet->mapToGlobal(below), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &release);
    window.saveState();
}

TEST_F(DeskWindowTest, RenameInsideTheTile)
{
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    std::vector<int> shown;
    const ZuvMessageSink previous = zuvSetMessageSink([&](const ZuvMessage& m) {
        shown.push_back(m.number);
        return IDOK;
    });
    {
        DeskWindow window(CKvraCommandLineInfo{});
        window.start();
        CKvraDeskNameList& list = window.paper().list();
        struct Case {
            const char* name;
            std::string text;
            Qt::Key key;
            bool staysOpen;
            const char* file; // the document's name afterwards
            std::vector<int> messages;
        } cases[] = {
            {"escape", "other", Qt::Key_Escape, false, "b.htm", {}},
            {"same name in another case", "B", Qt::Key_Return, false, "b.htm", {}},
            {"too long for the folder", std::string(256, 'n'), Qt::Key_Return, true, "b.htm", {4910}},
            {"a new name", "renamed", Qt::Key_Return, false, "renamed.htm", {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            shown.clear();
            if (!window.renamingTile()) {
                window.deselectAll();
                DeskTile* tile = list.FindByFileName("b.htm");
                ASSERT_NE(tile, nullptr);
                list.SetSelected(tile, true);
                ASSERT_TRUE(window.runCommand(40022));
            }
            QLineEdit* edit = window.renameEdit();
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(edit->isVisible());
            edit->setText(QString::fromStdString(c.text));
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
            QApplication::sendEvent(edit, &press);
            EXPECT_EQ(window.renamingTile() != nullptr, c.staysOpen);
            EXPECT_TRUE(fs::exists(desk / c.file));
            EXPECT_EQ(shown, c.messages);
        }
        EXPECT_FALSE(fs::exists(desk / "b.htm"));
        // The rename is undone by the bar's button and its key, which follow at once (no menu
        // opened, no selection changed since).
        QAction* undo = nullptr;
        for (QAction* a : window.findChildren<QAction*>())
            if (a->data().isValid() && a->data().toUInt() == 40019) undo = a;
        ASSERT_NE(undo, nullptr);
        EXPECT_TRUE(undo->isEnabled()) << "元に戻す after a rename in place";
        ASSERT_TRUE(window.runCommand(40019));
        EXPECT_TRUE(fs::exists(desk / "b.htm") && fs::exists(desk / "b.files"));
        EXPECT_FALSE(fs::exists(desk / "renamed.htm"));
        window.saveState();
    }
    zuvSetMessageSink(previous);
}

// The name above a tile shows whole, selected or not: it has all the ink the same name has drawn
// alone in the tile's font, none of it lost under the tile's frame.
TEST_F(DeskWindowTest, TileNameShowsWholeAboveTheThumbnail)
{
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    CKvraDeskNameList& list = window.paper().list();
    DeskTile* tile = list.FindByFileName("a.htm");
    ASSERT_NE(tile, nullptr);
    auto* widget = static_cast<QWidget*>(tile->window);
    ASSERT_NE(widget, nullptr);
    const std::string before = tile->displayName;
    tile->displayName = "Tall"; // a capital and ascenders, the first inked rows of a line
    const QColor paper = widget->palette().window().color();
    // Dark pixels of each row, inside the tile's two-pixel side frames.
    auto inkRows = [&](const QImage& image) {
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y) {
            int n = 0;
            for (int x = 2; x < image.width() - 2; ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() < 128 && c.green() < 128 && c.blue() < 128;
            }
            rows.push_back(n);
        }
        return rows;
    };
    QImage alone(widget->width(), QFontMetrics(widget->font()).height(), QImage::Format_RGB32);
    alone.fill(paper);
    {
        QPainter p(&alone);
        p.setFont(widget->font());
        p.setPen(widget->palette().windowText().color());
        p.drawText(alone.rect(), Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("Tall"));
    }
    std::vector<int> want = inkRows(alone);
    while (!want.empty() && want.front() == 0) want.erase(want.begin());
    while (!want.empty() && want.back() == 0) want.pop_back();
    ASSERT_FALSE(want.empty());
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "not selected");
        window.deselectAll();
        list.SetSelected(tile, selected);
        // The name's rows run from the top to the thumbnail's outline, the first row inked across
        // the thumbnail's width.
        std::vector<int> drawn = inkRows(widget->grab().toImage());
        const auto outline = std::find_if(drawn.begin(), drawn.end(), [&](int n) { return n >= tile->thumbWidth; });
        drawn.erase(outline, drawn.end());
        while (!drawn.empty() && drawn.front() == 0) drawn.erase(drawn.begin());
        while (!drawn.empty() && drawn.back() == 0) drawn.pop_back();
        EXPECT_EQ(drawn, want);
    }
    tile->displayName = before;
}

// The magnifier shows the tile's page at 100 % when it fits the screen, below the tile, and the
// pointer at the thumbnail's top shows the picture's first row; a command forgets it.
TEST_F(DeskWindowTest, MagnifierShowsTheShownPage)
{
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    window.show();
    ASSERT_TRUE(window.runCommand(40041));
    EXPECT_TRUE(window.magnifierMode());
    DeskTile* tile = window.paper().list().FindByFileName("c.htm");
    ASSERT_NE(tile, nullptr);
    window.showMagnifier(*tile);
    int zoom = 0, row = -1;
    QRect placed;
    ASSERT_TRUE(window.magnifierShown(&zoom, &placed, &row));
    EXPECT_EQ(zoom, 25600) << "a 16-pixel page fits";
    EXPECT_EQ(placed.size(), QSize(16, 16)) << "the frame shrinks to the picture";
    window.trackMagnifier(tile->thumbHeight, 0);
    ASSERT_TRUE(window.magnifierShown(nullptr, nullptr, &row));
    EXPECT_EQ(row, 0);
    window.runCommand(40040);
    EXPECT_FALSE(window.magnifierShown(nullptr, nullptr, nullptr)) << "the next command forgets it";
    ASSERT_TRUE(window.runCommand(40041));
    window.saveState();
}

class AcceptingPrintDialog : public kv::print::PrintDialogPresenter {
public:
    kv::print::PrintDialogResult present(const kv::print::PrintDialogRequest&) override
    {
        kv::print::PrintDialogResult r;
        r.accepted = true;
        r.printer = kv::print::kPdfDevice;
        return r;
    }
};

TEST_F(DeskWindowTest, PrintHandsEveryPageOfTheSelectedDocumentsToThePrinter)
{
    const fs::path pdf = s_home / "out.pdf";
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", pdf.string()));
    const auto previous = kv::print::setPrintDialogPresenter(std::make_shared<AcceptingPrintDialog>());
    std::vector<int> messages;
    const ZuvMessageSink sink = zuvSetMessageSink([&](const ZuvMessage& m) {
        messages.push_back(m.number);
        return 1;
    });
    {
        DeskWindow window(CKvraCommandLineInfo{});
        window.start();
        CKvraDeskNameList& list = window.paper().list();
        window.deselectAll();
        list.SetSelected(list.FindByFileName("b.htm"), true);
        list.SetSelected(list.FindByFileName("c.htm"), true);
        // Files of other programs dropped on the print button are refused; the desk's own
        // documents dropped there print the selection.
        QAction* print = nullptr;
        for (QAction* a : window.outputBar()->actions())
            if (a->property("outputKind").toInt() == 256) print = a;
        ASSERT_NE(print, nullptr);
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QString::fromStdString((s_home / "pages" / "a0.bmp").string()))});
        EXPECT_FALSE(window.dropOnOutputButton(print, files));
        EXPECT_FALSE(fs::exists(pdf));
        QMimeData documents;
        documents.setData(QStringLiteral("application/x-qt-windows-mime;value=\"Kelvara\""), QByteArray(2, '\0'));
        ASSERT_TRUE(window.dropOnOutputButton(print, documents));
        window.saveState();
    }
    zuvSetMessageSink(sink);
    kv::print::setPrintDialogPresenter(previous);
    EXPECT_TRUE(messages.empty());
    auto info = kv::process::capture({"pdfinfo", pdf.string()});
    ASSERT_TRUE(info && info->exitCode == 0) << "no PDF written";
    EXPECT_NE(info->text.find("Pages:           4"), std::string::npos) << info->text;
}

// FAX hands the same pages to the print library's fax queue; the window reads the fax state at
// its start.
TEST_F(DeskWindowTest, FaxGoesToTheFaxQueue)
{
    const fs::path pdf = s_home / "fax.pdf";
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", pdf.string()));
    const auto previous = kv::print::setPrintDialogPresenter(std::make_shared<AcceptingPrintDialog>());
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, kZovPrtKey, "FaxPrinter", "No Such Fax"));
    {
        DeskWindow window(CKvraCommandLineInfo{});
        window.start();
        EXPECT_FALSE(window.faxAvailable());
        window.saveState();
    }
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, kZovPrtKey, "FaxPrinter", "kelvara pdf"));
    {
        DeskWindow window(CKvraCommandLineInfo{});
        window.start();
        EXPECT_TRUE(window.faxAvailable());
        CKvraDeskNameList& list = window.paper().list();
        window.deselectAll();
        list.SetSelected(list.FindByFileName("c.htm"), true);
        ASSERT_TRUE(window.runCommand(40009));
        window.saveState();
    }
    EXPECT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, kZovPrtKey, "FaxPrinter", ""));
    kv::print::setPrintDialogPresenter(previous);
    auto info = kv::process::capture({"pdfinfo", pdf.string()});
    ASSERT_TRUE(info && info->exitCode == 0) << "nothing reached the fax queue";
    EXPECT_NE(info->text.find("Pages:           3"), std::string::npos) << info->text;
}

TEST_F(DeskWindowTest, OutputBarFromTheOutputFunctionList)
{
    // No valid list (a count above 25): the defaults are written (print, mail, FAX and the
    // installed programs) and the bar shows those the desk can use.
    writeDeskDword("FUNCNUM", 99);
    ASSERT_EQ(CZovFnc().GetFncNum(), -1);
    {
        DeskWindow window(CKvraCommandLineInfo{});
        window.start();
        EXPECT_GE(CZovFnc().GetFncNum(), 1) << "the default list was written";
        const std::vector<int> kinds = window.outputBarKinds();
        EXPECT_FALSE(kinds.empty());
        EXPECT_LE(kinds.size(), size_t(CZovFnc().GetFncNum()));
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), 256), kinds.end()) << "print is always there";
        EXPECT_EQ(std::find(kinds.begin(), kinds.end(), 8192), kinds.end()) << "scrap never";
        // The pop-up menu of the print button: 追加 and 設定 only.
        QAction* print = nullptr;
        for (QAction* a : window.outputBar()->actions())
            if (a->property("outputKind").toInt() == 256) print = a;
        ASSERT_NE(print, nullptr);
        std::vector<bool> enabled;
        window.m_popMenuProbe = [&](QMenu& menu) {
            for (QAction* item : menu.actions()) enabled.push_back(item->isEnabled());
        };
        EXPECT_EQ(window.showPopMenu(print, popMenuDisabledMask(256, true), QPoint()), -1) << "nothing chosen";
        EXPECT_EQ(enabled, (std::vector<bool>{true, false, false, true}));
        window.m_popMenuProbe = {};
        ASSERT_TRUE(window.runCommand(40038));
        window.saveState();
    }
    int32_t stored = -1;
    ASSERT_TRUE(readDeskDword("Desk AppCnt ToolBar", stored));
    EXPECT_EQ(stored, 0) << "40038 hid the bar and the close wrote it";
}

// The output bar's buttons as a person sees them: each kind's icon (the print button the print
// picture, the FAX button the FAX picture) on a 40 x 40 face in a raised 3D frame (white top and
// left edges, black bottom and right), pressed the other way round with the icon moved.
TEST_F(DeskWindowTest, OutputButtonsShowTheirIconInARaisedOrPressedFrame)
{
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    window.show();
    QApplication::processEvents();
    std::map<int, QToolButton*> buttons;
    for (QAction* a : window.outputBar()->actions())
        if (auto* b = qobject_cast<QToolButton*>(window.outputBar()->widgetForAction(a)))
            buttons[a->property("outputKind").toInt()] = b;
    ASSERT_TRUE(buttons.count(256) && buttons.count(1024)) << "print and FAX are always there";
    auto same = [](const QIcon& a, const QIcon& b) {
        return a.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32) ==
               b.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    EXPECT_TRUE(same(buttons[256]->icon(), kv::ui::toolPicture("print")));
    EXPECT_TRUE(same(buttons[1024]->icon(), kv::ui::toolPicture("fax")));
    EXPECT_FALSE(same(buttons[256]->icon(), buttons[1024]->icon()));
    for (const auto& [kind, button] : buttons) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << "a picture, not words";
        EXPECT_TRUE(kv::ui::iconDrawable(button->icon()));
        EXPECT_EQ(button->size(), QSize(40, 40));
    }
    QToolButton* print = buttons[256];
    const QImage raised = print->grab().toImage();
    const int mid = raised.height() / 2, right = raised.width() - 1, bottom = raised.height() - 1;
    EXPECT_EQ(raised.pixel(0, mid), qRgb(255, 255, 255)) << "raised: the left edge white";
    EXPECT_EQ(raised.pixel(mid, 0), qRgb(255, 255, 255)) << "raised: the top edge white";
    EXPECT_EQ(raised.pixel(right, mid), qRgb(0, 0, 0)) << "raised: the right edge black";
    EXPECT_EQ(raised.pixel(mid, bottom), qRgb(0, 0, 0)) << "raised: the bottom edge black";
    print->setDown(true);
    const QImage pressed = print->grab().toImage();
    print->setDown(false);
    EXPECT_EQ(pressed.pixel(0, mid), qRgb(0, 0, 0)) << "pressed: the left edge black";
    EXPECT_EQ(pressed.pixel(right, mid), qRgb(255, 255, 255)) << "pressed: the right edge white";
    EXPECT_NE(pressed.copy(2, 2, 36, 36), raised.copy(2, 2, 36, 36)) << "pressed: the icon moved";
}

// Drops on a folder of the tree: the desk's own documents move there with their companion
// folders (the paper forgets them), other programs' files are copied with Ctrl and moved without.
// Documents dragged over a collapsed tree folder open it once the drag has rested there (the
// delay cut to nothing here; the tick still runs on the window's event loop).
TEST_F(DeskWindowTest, DragRestingOnATreeFolderOpensIt)
{
    const fs::path sub = kv::paths::dataDir() / "KvraDesk" / "Sub";
    fs::create_directories(sub / "Inner");
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    window.show();
    window.setTreeHoverTiming(1, 0);
    QTreeView* tree = window.folderTree();
    auto waitFor = [](const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return done();
    };
    QModelIndex index;
    ASSERT_TRUE(waitFor([&] {
        index = window.treeIndexOf(sub.string());
        if (index.isValid()) tree->scrollTo(index);
        return index.isValid() && tree->visualRect(index).isValid();
    })) << "the tree shows the folder";
    tree->collapse(index);
    ASSERT_FALSE(tree->isExpanded(index));

    QMimeData documents;
    documents.setData(QStringLiteral("application/x-qt-windows-mime;value=\"Kelvara\""), QByteArray(2, '\0'));
    const QPoint at = tree->visualRect(index).center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &documents, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The tree's filter sorts again as folders load: hold the index across that.
    const QPersistentModelIndex held(index);
    EXPECT_TRUE(waitFor([&] { return tree->isExpanded(held); }));
    QDragLeaveEvent leave;
    QApplication::sendEvent(tree->viewport(), &leave);
    window.saveState();
    fs::remove_all(sub / "Inner");
}

// The way to the filing manager's file view is named as the filing manager's settings sheet
// names that screen, in the menu, its prompt and the tool bar's tip: no placeholder name shows.
TEST_F(DeskWindowTest, FileViewCommandNamesTheFileViewScreen)
{
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    window.show();
    int found = 0;
    for (QAction* action : window.findChildren<QAction*>()) {
        const QString texts = action->text() + action->toolTip() + action->statusTip();
        EXPECT_FALSE(texts.contains(QStringLiteral("vadovir"))) << texts.toStdString();
        if (action->data().toUInt() != 40000 || action->isSeparator()) continue;
        ++found;
        if (!action->text().isEmpty()) {
            EXPECT_TRUE(action->text().startsWith(QString::fromUtf8("ファイルビュー画面の表示"))) << action->text().toStdString();
        }
        EXPECT_EQ(action->statusTip().toStdString(), "ファイルビュー画面を表示します。");
    }
    EXPECT_GT(found, 0) << "the command is in the menus";
    const DeskPrompt prompt = deskPrompt(40000);
    EXPECT_EQ(prompt.prompt, "ファイルビュー画面を表示します。");
    EXPECT_EQ(prompt.tip, "ファイルビュー画面の表示");
}

// An open menu turns the status bar into one pane with the highlighted command's prompt; the
// selection written meanwhile shows once the menu closes. Opened and walked as a person does:
// a click on the menu bar's title, the arrow keys, Escape.
TEST_F(DeskWindowTest, OpenMenuShowsPromptsInTheStatusBar)
{
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* selection = window.findChild<QLabel*>(QStringLiteral("selectionPane"));
    auto* folder = window.findChild<QLabel*>(QStringLiteral("folderPane"));
    auto* help = window.findChild<QLabel*>(QStringLiteral("menuHelpPane"));
    ASSERT_TRUE(selection && folder && help);
    const QString folderText = folder->text();
    ASSERT_FALSE(folderText.isEmpty());

    auto openMenu = [&](int index) -> QMenu* {
        QAction* title = window.menuBar()->actions().value(index);
        if (!title || !title->menu()) return nullptr;
        QTest::mouseClick(window.menuBar(), Qt::LeftButton, {}, window.menuBar()->actionGeometry(title).center());
        QTest::qWait(20);
        return title->menu()->isVisible() ? title->menu() : nullptr;
    };
    // Every command of every menu (and of the nested popups) shows its prompt when highlighted.
    int shown = 0;
    for (int m = 0; m < window.menuBar()->actions().size(); ++m) {
        QMenu* menu = openMenu(m);
        ASSERT_NE(menu, nullptr) << "menu " << m << " opens from the menu bar";
        EXPECT_TRUE(window.menuHelpMode());
        EXPECT_TRUE(help->isVisibleTo(&window) && !selection->isVisibleTo(&window) && !folder->isVisibleTo(&window));
        std::vector<std::pair<QMenu*, QAction*>> items;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            if (!a->menu()) {
                items.emplace_back(menu, a);
                continue;
            }
            for (QAction* inner : a->menu()->actions())
                if (!inner->isSeparator()) items.emplace_back(a->menu(), inner);
        }
        for (const auto& [owner, item] : items) {
            const uint16_t id = uint16_t(item->data().toUInt());
            if (owner != menu && !owner->isVisible()) {
                // The popup is opened with the keyboard from its entry.
                if (QMenu* open = menu->activeAction() ? menu->activeAction()->menu() : nullptr)
                    if (open->isVisible()) QTest::keyClick(open, Qt::Key_Left);
                menu->setActiveAction(owner->menuAction());
                QTest::keyClick(menu, Qt::Key_Right);
            } else if (owner == menu) {
                if (QMenu* open = menu->activeAction() ? menu->activeAction()->menu() : nullptr)
                    if (open->isVisible()) QTest::keyClick(open, Qt::Key_Left);
            }
            owner->setActiveAction(item);
            QTest::qWait(5);
            const DeskPrompt prompt = deskPrompt(id);
            EXPECT_FALSE(prompt.prompt.empty()) << "command " << id << " has a prompt";
            EXPECT_TRUE(QString::fromStdString(prompt.prompt).endsWith(QString::fromUtf8("。"))) << id;
            EXPECT_FALSE(prompt.tip.empty()) << id;
            EXPECT_EQ(item->statusTip().toStdString(), prompt.prompt) << "command " << id;
            // A greyed command cannot be highlighted with this style.
            if (owner->activeAction() != item) continue;
            EXPECT_EQ(help->text().toStdString(), prompt.prompt) << "command " << id;
            ++shown;
        }
        // The keyboard moves the highlight too.
        QTest::keyClick(menu, Qt::Key_Home);
        QTest::keyClick(menu, Qt::Key_Down);
        if (QAction* active = menu->activeAction(); active && !active->menu()) {
            EXPECT_EQ(help->text().toStdString(), deskPrompt(uint16_t(active->data().toUInt())).prompt);
        }
        QTest::keyClick(menu, Qt::Key_Escape);
        QTest::keyClick(window.menuBar(), Qt::Key_Escape);
        for (int i = 0; i < 10 && window.menuHelpMode(); ++i) QTest::qWait(10);
        EXPECT_FALSE(window.menuHelpMode()) << "menu " << m << " closed";
    }
    EXPECT_GT(shown, 15) << "enabled commands shown with their prompts";

    // A selection written while a menu is open shows when it closes; both panes are back.
    QMenu* menu = openMenu(0);
    ASSERT_NE(menu, nullptr);
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_FALSE(help->text().isEmpty());
    CKvraDeskNameList& list = window.paper().list();
    window.deselectAll();
    list.SetSelected(list.FindByFileName("a.htm"), true);
    window.updateSelectionText();
    EXPECT_FALSE(selection->isVisibleTo(&window));
    QTest::keyClick(menu, Qt::Key_Escape);
    QTest::keyClick(window.menuBar(), Qt::Key_Escape);
    for (int i = 0; i < 10 && window.menuHelpMode(); ++i) QTest::qWait(10);
    EXPECT_FALSE(window.menuHelpMode());
    EXPECT_TRUE(selection->isVisibleTo(&window) && folder->isVisibleTo(&window) && !help->isVisibleTo(&window));
    EXPECT_EQ(selection->text().toStdString(), selectionText(1));
    EXPECT_EQ(folder->text(), folderText);

    // The paper's pop-up menu shows its prompts the same way, and gives the panes back.
    QString popupPrompt;
    bool popupHelpMode = false;
    QTimer::singleShot(50, [&]() {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QTest::keyClick(popup, Qt::Key_Down);
            popupPrompt = help->text();
            popupHelpMode = window.menuHelpMode() && !selection->isVisibleTo(&window);
            QTest::keyClick(popup, Qt::Key_Escape);
        }
    });
    EXPECT_EQ(window.showContextMenu(154, window.mapToGlobal(window.rect().center())), 0);
    EXPECT_TRUE(popupHelpMode);
    EXPECT_EQ(popupPrompt.toStdString(), deskPrompt(40002).prompt) << "ファイル読込み first on the paper's menu";
    EXPECT_FALSE(window.menuHelpMode());
    EXPECT_TRUE(selection->isVisibleTo(&window) && folder->isVisibleTo(&window));
    EXPECT_EQ(selection->text().toStdString(), selectionText(1));

    // The link-target prompt is the one given; a tool-bar button's tip is its short form, and
    // pointing at it leaves the two panes as they are.
    EXPECT_EQ(deskPrompt(32864).prompt, "Kelvaraデスクトップのリンク先を変更します。");
    EXPECT_EQ(deskPrompt(32864).tip, "リンク先の変更");
    auto* bar = window.findChild<QToolBar*>(QStringLiteral("Regular"));
    ASSERT_NE(bar, nullptr);
    for (uint16_t id : deskToolBar()) {
        if (id == 0) continue;
        for (QAction* a : bar->actions()) {
            if (a->data().toUInt() == id) {
                EXPECT_EQ(a->toolTip().toStdString(), deskPrompt(id).tip) << id;
            }
        }
    }
    QStatusTipEvent tip(QString::fromStdString(deskPrompt(40040).prompt));
    QApplication::sendEvent(bar, &tip);
    EXPECT_EQ(selection->text().toStdString(), selectionText(1));
    EXPECT_TRUE(selection->isVisibleTo(&window) && window.statusBar()->currentMessage().isEmpty());
    window.saveState();
}

TEST_F(DeskWindowTest, DropsOnTreeFolders)
{
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    const fs::path sub = desk / "Sub";
    const fs::path outside = s_home / "outside.txt";
    std::ofstream(outside) << "from another program";
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    CKvraDeskNameList& list = window.paper().list();
    window.deselectAll();
    list.SetSelected(list.FindByFileName("b.htm"), true);

    QMimeData documents;
    documents.setData(QStringLiteral("application/x-qt-windows-mime;value=\"Kelvara\""), QByteArray(2, '\0'));
    ASSERT_TRUE(DeskWindow::treeDropAccepts(documents));
    EXPECT_EQ(window.dropOnTree(sub.string(), documents, false, false), 0);
    EXPECT_TRUE(fs::exists(sub / "b.htm") && fs::exists(sub / "b.files"));
    EXPECT_FALSE(fs::exists(desk / "b.htm"));
    EXPECT_EQ(list.FindByFileName("b.htm"), nullptr);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(outside.string()))});
    EXPECT_EQ(window.dropOnTree(sub.string(), files, true, false), 0);
    EXPECT_TRUE(fs::exists(sub / "outside.txt") && fs::exists(outside)) << "Ctrl copies";
    EXPECT_FALSE(DeskWindow::treeDropAccepts(QMimeData()));

    // Back where it was: a file list dropped on the desk folder moves.
    QMimeData back;
    back.setUrls({QUrl::fromLocalFile(QString::fromStdString((sub / "b.htm").string()))});
    EXPECT_EQ(window.dropOnTree(desk.string(), back, false, false), 0);
    EXPECT_TRUE(fs::exists(desk / "b.htm") && fs::exists(desk / "b.files"));
    fs::remove(sub / "outside.txt");
    window.saveState();
}


// A program that writes its arguments, one a line, to "<itself>.args" and ends.
fs::path argumentRecorder(const fs::path& path)
{
    std::ofstream(path) << "#!/bin/sh\n: > \"$0.part\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.part\"; done\n"
                           "mv \"$0.part\" \"$0.args\"\n";
    fs::permissions(path, fs::perms::owner_all);
    fs::remove(path.string() + ".args");
    return path;
}

// The arguments the recorder was last started with (waits for its start: the desk does not).
std::vector<std::string> recordedArguments(const fs::path& recorder)
{
    const fs::path args = recorder.string() + ".args";
    for (int i = 0; i < 400 && !fs::exists(args); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::vector<std::string> out;
    std::ifstream in(args);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    fs::remove(args);
    return out;
}

// The desktop's file associations of the test: .bmp and .txt files open with `program`.
struct Associations {
    Associations(const fs::path& home, const fs::path& program)
    {
        const fs::path data = home / "xdg-data", config = home / "xdg-config";
        fs::create_directories(data / "mime");
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        std::ofstream(data / "mime" / "globs2") << "50:image/bmp:*.bmp\n50:text/plain:*.txt\n";
        std::ofstream(data / "applications" / "recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << program.string()
            << " %F\nMimeType=image/bmp;text/plain;\n";
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\nimage/bmp=recorder.desktop\ntext/plain=recorder.desktop\n";
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            saved.emplace_back(v, std::getenv(v) ? std::optional<std::string>(std::getenv(v)) : std::nullopt);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (home / "no-system-data").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (home / "no-system-config").c_str(), 1);
    }
    ~Associations()
    {
        for (const auto& [name, value] : saved)
            value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

void mouseOn(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

std::vector<std::string> pageFiles(const fs::path& document)
{
    MOF_INF info{};
    std::vector<std::string> out;
    if (Mof_GetMofInf(document.c_str(), &info) != 0) return out;
    for (int p = 1; p <= int(info.pageCount); ++p) {
        char file[260] = {};
        Mof_GetPageInf(document.c_str(), p, file, nullptr);
        out.push_back((fs::path(document).replace_extension(".files") / file).string());
    }
    return out;
}

// A double click on a tile or Enter opens the document: with the image program (the document
// itself), or without one with the program associated with the page images (every page image,
// page 1 first). A press on a tile first commits the pending operation.
TEST_F(DeskWindowTest, DocumentsOpenByDoubleClickAndEnter)
{
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    const fs::path image = argumentRecorder(s_home / "image");
    const fs::path associated = argumentRecorder(s_home / "associated");
    Associations associations(s_home, associated);
    // Installed (the desk's check at its start) and named by the application paths.
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, std::string(kZuvSuiteKey) + "\\Image",
                                          "ProgramPath", image.string()));
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, kZuvAppPathsKey, "12", image.string()));
    const ZuvMessageSink previous = zuvSetMessageSink([](const ZuvMessage&) { return IDYES; });
    {
        DeskWindow window(CKvraCommandLineInfo{});
        window.start();
        CKvraDeskNameList& list = window.paper().list();
        window.deselectAll();
        list.SetSelected(list.FindByFileName("a.htm"), true);
        ASSERT_TRUE(window.runCommand(40020));
        ASSERT_EQ(window.edits().pending().kind, kUndoCopy);

        auto* tile = static_cast<QWidget*>(list.FindByFileName("c.htm")->window);
        ASSERT_NE(tile, nullptr);
        const QPoint middle = tile->rect().center();
        mouseOn(tile, QEvent::MouseButtonPress, middle);
        mouseOn(tile, QEvent::MouseButtonRelease, middle);
        EXPECT_EQ(window.edits().pending().kind, kUndoNone) << "the press committed the copy";
        EXPECT_TRUE(fs::exists(desk / "a_1.htm"));
        mouseOn(tile, QEvent::MouseButtonDblClick, middle);
        EXPECT_EQ(recordedArguments(image), std::vector<std::string>{(desk / "c.htm").string()}) << "double click";

        window.deselectAll();
        list.SetSelected(list.FindByFileName("b.htm"), true);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        ASSERT_TRUE(window.paperArea()->hasFocus()) << "the press gave the paper the keys";
        QApplication::sendEvent(window.paperArea(), &enter);
        EXPECT_EQ(recordedArguments(image), std::vector<std::string>{(desk / "b.htm").string()}) << "Enter";

        // The image program's file missing: the program of the page images takes every page.
        ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, kZuvAppPathsKey, "12",
                                              (s_home / "no-image").string()));
        mouseOn(tile, QEvent::MouseButtonDblClick, middle);
        EXPECT_EQ(recordedArguments(associated), pageFiles(desk / "c.htm")) << "associated program";

        window.deselectAll();
        list.SetSelected(list.FindByFileName("a_1.htm"), true);
        ASSERT_TRUE(window.runCommand(40021));
        window.saveState();
    }
    zuvSetMessageSink(previous);
    EXPECT_FALSE(fs::exists(desk / "a_1.htm"));
}


// The pop-up menus of a tile (153), the paper (154) and the keyboard (155) offer their commands
// and each runs: the magnifier, the linked file opened with its program (the desk waits for it),
// save as, file import, scan and arrange; the link icon opens the linked file and, when it
// changed, first makes a new document of it; 40014 changes the output-function list.
TEST_F(DeskWindowTest, ContextMenusRunTheirCommands)
{
    using kv::ui::mfc::testing::MfcDriver;
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    const fs::path recorder = argumentRecorder(s_home / "linkprogram");
    Associations associations(s_home, recorder);
    const fs::path linked = s_home / "linked.bmp";
    writeBmp(linked);
    ASSERT_EQ(Mof_SetPageLink((desk / "a.htm").c_str(), 1, linked.c_str(), 4000000000u), 0);
    vscn::ScanEnv env;
    env.resolution = 75, env.area = true, env.width = 200, env.height = 300;
    ASSERT_TRUE(vscn::saveScanEnv(env));
    auto ids = [](const std::vector<kv::ui::mfc::MenuItem>& items) {
        std::vector<unsigned> out;
        for (const auto& i : items) out.push_back(i.id);
        return out;
    };
    auto documents = [&]() {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(desk))
            if (e.path().extension() == ".htm") out.insert(e.path().filename().string());
        return out;
    };
    const std::set<std::string> before = documents();
    // The image-file service shows the save dialog; the driver keeps that dialog's request (with
    // the service's callbacks) until its end, so the service stays loaded as long.
    static const HMODULE service =
        LoadLibraryA((fs::path(std::getenv("KVRAMAN_BIN")).parent_path() / "qvgd_file.so").c_str());
    ASSERT_NE(service, 0u);
    MfcDriver driver;
    const ZuvMessageSink previous = zuvSetMessageSink([](const ZuvMessage&) { return IDOK; });
    {
        DeskWindow window(CKvraCommandLineInfo{});
        window.start();
        CKvraDeskNameList& list = window.paper().list();
        DeskTile* a = list.FindByFileName("a.htm");
        auto* tile = static_cast<QWidget*>(a->window);
        ASSERT_NE(tile, nullptr);
        auto rightClick = [&](QWidget* w, QPoint at) {
            mouseOn(w, QEvent::MouseButtonPress, at, Qt::RightButton);
            mouseOn(w, QEvent::MouseButtonRelease, at, Qt::RightButton);
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
            QApplication::sendEvent(w, &menu);
        };
        const QPoint middle = tile->rect().center();

        driver.answerPopup(40041);
        rightClick(tile, middle);
        ASSERT_FALSE(driver.popupsShown.empty());
        EXPECT_EQ(ids(driver.popupsShown.back()), (std::vector<unsigned>{32862, 0, 40006, 0, 40041}));
        EXPECT_EQ(window.paper().list().SelectedShownCount(), 1) << "the right press selected the tile alone";
        EXPECT_TRUE(window.magnifierMode());
        driver.answerPopup(40041);
        rightClick(tile, middle);
        EXPECT_FALSE(window.magnifierMode());

        driver.answerPopup(32862);
        rightClick(tile, middle);
        EXPECT_EQ(recordedArguments(recorder), std::vector<std::string>{linked.string()}) << "32862";

        driver.dialogs().answerFile({(s_home / "saved.htm").string()});
        driver.answerPopup(40006);
        rightClick(tile, middle);
        EXPECT_TRUE(fs::exists(s_home / "saved.htm")) << "save as";

        QWidget* paper = window.paperArea()->widget();
        const QPoint empty(paper->width() - 5, paper->height() - 5);
        driver.dialogs().answerFile({(s_home / "pages" / "b0.bmp").string()});
        driver.answerPopup(40002);
        rightClick(paper, empty);
        EXPECT_EQ(ids(driver.popupsShown.back()), (std::vector<unsigned>{40002, 40003, 0, 40040}));
        EXPECT_EQ(documents().size(), before.size() + 1) << "file import";
        driver.answerPopup(40003);
        rightClick(paper, empty);
        EXPECT_EQ(documents().size(), before.size() + 2) << "scan";
        driver.answerPopup(40040);
        rightClick(paper, empty);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const DeskTile& t = list.tile(i);
            MIF_INFO info{};
            std::strcpy(info.name, t.fileName.c_str());
            CImMif mif(desk.c_str());
            ASSERT_EQ(mif.GetFileInfo(&info), 0) << t.fileName;
            EXPECT_EQ(std::make_pair(info.left, info.top), std::make_pair(t.rect.left, t.rect.top))
                << "arranged and written: " << t.fileName;
        }

        // The keyboard's menu for the selection.
        window.deselectAll();
        list.SetSelected(list.FindByFileName("a.htm"), true);
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), window.mapToGlobal(QPoint(0, 0)));
        window.paperArea()->setFocus();
        QApplication::sendEvent(&window, &key);
        EXPECT_EQ(ids(driver.popupsShown.back()), (std::vector<unsigned>{32862, 0, 40006}));

        // The link icon: the linked file changed since the link was made, so the desk offers a
        // new document of it; the page lets go of the file, which opens with its program.
        ASSERT_EQ(Mof_SetPageLink((desk / "a.htm").c_str(), 1, linked.c_str(), 1u), 0);
        ASSERT_TRUE(window.runCommand(32867)); // the tiles read their pages again
        a = list.FindByFileName("a.htm");
        tile = static_cast<QWidget*>(a->window);
        tile->repaint();
        const QRect icon = window.linkIconRect(*a);
        ASSERT_TRUE(icon.isValid()) << "the tile shows the link icon";
        driver.messages().answer(IDYES);
        mouseOn(tile, QEvent::MouseButtonDblClick, icon.center());
        EXPECT_EQ(recordedArguments(recorder), std::vector<std::string>{linked.string()}) << "link icon";
        EXPECT_EQ(documents().size(), before.size() + 3) << "a new document of the changed file";
        char link[260] = "x";
        EXPECT_EQ(Mof_GetPageLink((desk / "a.htm").c_str(), 1, link, nullptr), 0);
        EXPECT_STREQ(link, "");

        // 40014 from the File menu: the first output function moved down and kept.
        int32_t first = 0, second = 0;
        char path[262] = {}, name[ZOV_NAME_SIZE] = {};
        ASSERT_EQ(CZovFnc().GetInf(0, &first, path, nullptr, name, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(CZovFnc().GetInf(1, &second, path, nullptr, name, nullptr, nullptr, nullptr), 0);
        driver.onDialog(201, [&](kv::ui::mfc::Dialog& d) {
            d.listCtrl(1020)->SetItemState(0, kv::ui::mfc::LVIS_SELECTED, kv::ui::mfc::LVIS_SELECTED);
            ASSERT_TRUE(driver.press(d, 1002));
            ASSERT_TRUE(driver.press(d, IDOK));
        });
        ASSERT_TRUE(window.runCommand(40014));
        int32_t now = 0;
        ASSERT_EQ(CZovFnc().GetInf(0, &now, path, nullptr, name, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(now, second);
        EXPECT_NE(first, second);

        // A link to a file that is gone leaves the page at the next double click on its icon, and
        // nothing is started.
        const fs::path gone = s_home / "gone.bmp";
        writeBmp(gone);
        ASSERT_EQ(Mof_SetPageLink((desk / "c.htm").c_str(), 1, gone.c_str(), 1u), 0);
        ASSERT_TRUE(window.runCommand(32867));
        DeskTile* c = list.FindByFileName("c.htm");
        auto* cTile = static_cast<QWidget*>(c->window);
        cTile->repaint();
        const QRect cIcon = window.linkIconRect(*c);
        ASSERT_TRUE(cIcon.isValid());
        // The folder's layout file holds the linked file as a fixed object, beside one that
        // stays; once the file is gone, the next redraw takes its entry out of the file on disk.
        const fs::path kept = s_home / "kept.bmp";
        writeBmp(kept);
        {
            CImMif mif(desk.c_str());
            for (const fs::path& p : {kept, gone}) {
                OBJ_INFO o{};
                std::snprintf(o.name, sizeof o.name, "%s", p.c_str());
                o.time = 1000;
                ASSERT_EQ(mif.SetObjInfo(&o), 0);
            }
        }
        auto layoutText = [&] {
            std::ifstream in(desk / "Kvra.MIF", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        ASSERT_NE(layoutText().find(gone.string()), std::string::npos);
        cTile->repaint();
        EXPECT_NE(layoutText().find(gone.string()), std::string::npos) << "the file is still there";
        fs::remove(gone);
        cTile->repaint();
        EXPECT_EQ(layoutText().find(gone.string()), std::string::npos) << layoutText();
        EXPECT_NE(layoutText().find(kept.string() + "|1000"), std::string::npos) << layoutText();
        mouseOn(cTile, QEvent::MouseButtonDblClick, cIcon.center());
        QCoreApplication::processEvents();
        EXPECT_EQ(Mof_GetPageLink((desk / "c.htm").c_str(), 1, link, nullptr), 0);
        EXPECT_STREQ(link, "");
        EXPECT_FALSE(fs::exists(recorder.string() + ".args"));

        // About: the product, the version and the rights of the settings library.
        std::map<int, std::string> about;
        driver.onDialog(100, [&](kv::ui::mfc::Dialog& d) {
            for (int item : {1001, 1002, 1003}) about[item] = d.GetDlgItemText(item);
            EXPECT_TRUE(driver.press(d, IDOK));
        });
        ASSERT_TRUE(window.runCommand(57664));
        EXPECT_EQ(about[1001], "Kelvara Pro Veduriz (rirevev)");
        EXPECT_EQ(about[1002], "V5.5L10");
        EXPECT_FALSE(about[1003].empty()) << "the legal notice";
        EXPECT_EQ(window.toolBarArea(window.outputBar()), Qt::RightToolBarArea) << "the output bar stands on the right";
        window.saveState();
    }
    zuvSetMessageSink(previous);
    for (const std::string& made : documents())
        if (!before.count(made)) {
            fs::remove(desk / made);
            fs::remove_all((desk / made).replace_extension(".files"));
        }
}


// The trash entry below the folder tree takes the desk's documents: they leave the desk for the
// trash, Undo brings them back, and a drop of the trashed document on a folder restores it. A
// folder is renamed in the tree's own label edit, and Undo gives it its name back.
TEST_F(DeskWindowTest, TrashEntryAndFolderNamesInTheTree)
{
    const fs::path desk = kv::paths::dataDir() / "KvraDesk";
    auto trashed = [](const fs::path& original) {
        std::vector<kv::fileops::TrashItem> out;
        if (auto items = kv::fileops::listTrash())
            for (const auto& t : *items)
                if (t.originalPath == original) out.push_back(t);
        return out;
    };
    DeskWindow window(CKvraCommandLineInfo{});
    window.start();
    CKvraDeskNameList& list = window.paper().list();
    auto dropOnTrash = [&]() {
        window.deselectAll();
        list.SetSelected(list.FindByFileName("b.htm"), true);
        QMimeData documents;
        documents.setData(QStringLiteral("application/x-qt-windows-mime;value=\"Kelvara\""), QByteArray(2, '\0'));
        QWidget* trash = window.trashEntry();
        const QPoint at(5, 5);
        QDragEnterEvent enter(at, Qt::MoveAction, &documents, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(trash, &enter);
        EXPECT_TRUE(enter.isAccepted()) << "the trash entry takes the desk's documents";
        QDropEvent drop(QPointF(at), Qt::MoveAction, &documents, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(trash, &drop);
        EXPECT_FALSE(fs::exists(desk / "b.htm"));
        EXPECT_FALSE(fs::exists(desk / "b.files"));
        EXPECT_EQ(trashed(desk / "b.htm").size(), 1u) << "the trash holds the document";
        EXPECT_EQ(list.FindByFileName("b.htm"), nullptr);
    };
    dropOnTrash();
    ASSERT_TRUE(window.runCommand(40019)) << "the drop can be undone";
    EXPECT_TRUE(fs::exists(desk / "b.htm") && fs::exists(desk / "b.files"));
    EXPECT_TRUE(trashed(desk / "b.htm").empty());
    EXPECT_NE(list.FindByFileName("b.htm"), nullptr) << "the paper shows it again";

    dropOnTrash();
    const auto items = trashed(desk / "b.htm");
    ASSERT_EQ(items.size(), 1u);
    QMimeData back;
    back.setUrls({QUrl::fromLocalFile(QString::fromStdString(items.front().trashedPath.string()))});
    EXPECT_EQ(window.dropOnTree(desk.string(), back, false, false), 0);
    EXPECT_TRUE(fs::exists(desk / "b.htm") && fs::exists(desk / "b.files")) << "dropped back out of the trash";
    EXPECT_TRUE(trashed(desk / "b.htm").empty());
    EXPECT_TRUE(trashed(desk / "b.files").empty()) << "the pages came back with their document";

    // The folder's name edited in the tree.
    std::vector<int> shown;
    const ZuvMessageSink previous = zuvSetMessageSink([&](const ZuvMessage& m) {
        shown.push_back(m.number);
        return IDOK;
    });
    QTreeView* tree = window.folderTree();
    tree->setCurrentIndex(window.treeIndexOf((desk / "Sub").string()));
    ASSERT_TRUE(window.runCommand(40037));
    QLineEdit* edit = window.folderRenameEdit();
    ASSERT_NE(edit, nullptr) << "the label edit is open in the tree";
    EXPECT_EQ(edit->text().toStdString(), "Sub");
    edit->setText(QStringLiteral("Renamed"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    // The edit commits after the key, and the rename runs once it has closed.
    for (int i = 0; i < 20 && !fs::exists(desk / "Renamed"); ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(fs::exists(desk / "Renamed"));
    EXPECT_FALSE(fs::exists(desk / "Sub"));
    ASSERT_TRUE(window.runCommand(40019));
    EXPECT_TRUE(fs::exists(desk / "Sub"));
    EXPECT_FALSE(fs::exists(desk / "Renamed"));
    EXPECT_EQ(shown, std::vector<int>{}) << "no message on the way";
    zuvSetMessageSink(previous);
    window.saveState();
}

} // namespace
