// Paste and drag and drop in the page windows offscreen: the edit menu's Paste floats a piece that
// the mouse moves and the commit places, a colour piece for a black-and-white page asks its density,
// and drags (played by the drag-and-drop layer's test hand) copy to another window, move inside
// one, and offer a page dragged out whole as its file.

#include "viewer/app/kvviewview.h"
#include "viewer/tests/kvviewtesting.h"
#include "viewer/app/linkbar.h"
#include "viewer/app/mainframe.h"
#include "viewer/app/pastecmds.h"
#include "viewer/app/smalldlgs.h"
#include "companions/V7idized/V7idized_testing.h"

#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"
#include "platform/ui/dragdrop.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PasteWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kvview_testing::registerBuildServers({"Q7rmIfio.so", "Q7rmdisp.so"});
        CKvViewView::s_libraryFolder = kvview_testing::buildBinFolder();
    }
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kvview_pastewin_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        frame.resize(1000, 800);
        frame.show();
    }
    void TearDown() override
    {
        kv::ui::dragdrop::setDragHand({});
        frame.documents().CloseAllDocuments();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A page of w x h at 200 dpi: pixel (x, y) of (red 0, green x, blue y), or white.
    CKvViewView* open(const std::string& name, int w, int h, unsigned bits, bool white)
    {
        kv::imagekit::PackedDib dib = *kv::imagekit::createBitmap(w, h, bits, {}, 7874, 7874);
        if (!white) {
            auto v = *kv::dib::view(std::span<uint8_t>(dib));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    v.row(y)[3 * x] = uint8_t(y), v.row(y)[3 * x + 1] = uint8_t(x), v.row(y)[3 * x + 2] = 0;
        }
        kv::imagekit::SaveOptions o;
        o.format = kv::imagekit::kFormatBmp;
        EXPECT_TRUE(kv::imagekit::savePage(dir / name, dib, o).has_value());
        kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile((dir / name).string());
        return doc ? frame.activeView() : nullptr;
    }
    QAction* action(const QString& text)
    {
        for (QAction* a : frame.findChildren<QAction*>())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // An entry of the edit menu, its state taken as the menu takes it when it opens.
    QAction* editEntry(const QString& text)
    {
        for (QAction* top : frame.menuBar()->actions())
            if (top->menu() && top->text() == QStringLiteral("編集(&E)")) {
                emit top->menu()->aboutToShow();
                for (QAction* a : top->menu()->actions())
                    if (a->text() == text)
                        return a;
            }
        return nullptr;
    }
    static void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static void drag(QWidget* w, QPoint from, QPoint to)
    {
        mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
        mouse(w, QEvent::MouseMove, to, Qt::LeftButton);
        mouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    static RECT box(const kvview::CKvViewDoc& doc, size_t i) { return kvview::PieceBounds(doc.Pieces.at(i)); }
    uint32_t pageRgb(kvview::CKvViewDoc& doc, int x, int y)
    {
        uint8_t rows[4] = {};
        EXPECT_TRUE(frame.documents().ReadArea(doc, RECT{x, y, x + 1, y + 1}, rows));
        return uint32_t(rows[2]) << 16 | uint32_t(rows[1]) << 8 | rows[0];
    }
    CMainFrame frame;
    fs::path dir;
};

// Records what a drop brings.
struct RecordingTarget : DropTargetBase {
    std::vector<std::string> files;
    bool outlines = false;
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override
    {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override
    {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (data->GetData(&f, &m) == S_OK) {
            files = kv::ui::dragdrop::readDropFiles(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        FORMATETC o{CLIPFORMAT(outlineClipboardFormat()), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        outlines = data->QueryGetData(&o) == S_OK;
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
};

} // namespace

TEST_F(PasteWindowTest, PasteFloatsAPieceThatTheMouseMovesAndTheCommitPlaces)
{
    CKvViewView* source = open("source.bmp", 60, 40, 24, false);
    CKvViewView* target = open("target.bmp", 120, 100, 24, true);
    ASSERT_TRUE(source && target && source != target);
    kvview::CKvViewDoc& doc = target->document();
    frame.activateWindow(source->document());
    ASSERT_TRUE(source->editing()->Areas.addRectangle({10, 5, 30, 20}));
    action(QStringLiteral("コピー(&C)"))->trigger();
    frame.activateWindow(doc);
    QAction* paste = editEntry(QStringLiteral("貼り付け(&P)"));
    ASSERT_NE(paste, nullptr);
    EXPECT_TRUE(paste->isEnabled()) << "a picture on the clipboard";
    paste->trigger();
    ASSERT_EQ(doc.Pieces.size(), 1u);
    EXPECT_EQ(box(doc, 0).right, 20);
    EXPECT_EQ(box(doc, 0).bottom, 15);
    // The piece shows over the page: its rows are the copied area's (the display stretches its
    // width from a multiple of 8).
    const QImage shown = target->viewport()->grab().toImage();
    const QRgb inside = shown.pixel(2, 3);
    EXPECT_EQ(qRed(inside), 0);
    EXPECT_EQ(qBlue(inside), 8);
    EXPECT_GE(qGreen(inside), 10);
    EXPECT_LT(qGreen(inside), 30);
    EXPECT_EQ(shown.pixel(25, 3) & 0xFFFFFF, 0xFFFFFFu);

    // The mouse moves it by its body; released off the page it stays where it was.
    QWidget* vp = target->viewport();
    drag(vp, {5, 5}, {45, 25});
    EXPECT_EQ(box(doc, 0).left, 40);
    EXPECT_EQ(box(doc, 0).top, 20);
    EXPECT_EQ(target->editing()->SelectedPiece, 0);
    EXPECT_FALSE(target->editing()->canUndo()) << "a moved piece is no longer taken back";
    drag(vp, {45, 25}, {500, 500});
    EXPECT_EQ(box(doc, 0).left, 40);
    // Its bottom-right handle stretches it about the top-left corner.
    drag(vp, {60, 35}, {80, 45});
    EXPECT_EQ(box(doc, 0).left, 40);
    EXPECT_EQ(box(doc, 0).right, 80);
    EXPECT_EQ(box(doc, 0).bottom, 45);
    // A right click on it offers its menu; Delete is there for it.
    std::vector<int> menus;
    const auto keep = CKvViewView::s_trackPopup;
    CKvViewView::s_trackPopup = [&menus](CKvViewView&, int id, QPoint) { menus.push_back(id); };
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(50, 25), vp->mapToGlobal(QPointF(50, 25)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &right);
    CKvViewView::s_trackPopup = keep;
    EXPECT_EQ(menus, std::vector<int>{207});
    EXPECT_TRUE(editEntry(QStringLiteral("削除(&D)"))->isEnabled());
    // A second paste floats beside it; a double-click selects the first again without moving it.
    paste->trigger();
    ASSERT_EQ(doc.Pieces.size(), 2u);
    const int second = target->editing()->SelectedPiece;
    const size_t first = box(doc, 0).left == 40 ? 0 : 1;
    ASSERT_NE(second, int(first));
    target->chooseTool(32);
    mouse(vp, QEvent::MouseButtonDblClick, {50, 25}, Qt::LeftButton);
    EXPECT_EQ(target->editing()->SelectedPiece, int(first));
    EXPECT_EQ(box(doc, first).left, 40);
    mouse(vp, QEvent::MouseButtonDblClick, {90, 90}, Qt::LeftButton);
    EXPECT_EQ(target->editing()->SelectedPiece, int(first)) << "a double-click beside the pieces changes nothing";

    QGuiApplication::clipboard()->setText(QStringLiteral("text"));
    EXPECT_FALSE(editEntry(QStringLiteral("貼り付け(&P)"))->isEnabled()) << "text only";

    // The commit puts its pixels into the page there.
    target->editing()->Commit(true, true, true);
    EXPECT_TRUE(doc.Pieces.empty());
    EXPECT_EQ(pageRgb(doc, 40, 20), 0x000A05u);
    EXPECT_EQ(pageRgb(doc, 0, 0), 0x000A05u) << "the second piece too";
    EXPECT_EQ(pageRgb(doc, 79, 44), 0x001D13u);
    EXPECT_EQ(pageRgb(doc, 80, 20), 0xFFFFFFu);
    EXPECT_FALSE(editEntry(QStringLiteral("削除(&D)"))->isEnabled());
}

TEST_F(PasteWindowTest, AColourPictureForABlackAndWhitePageAsksTheDensityAt128)
{
    CKvViewView* view = open("mono.bmp", 80, 60, 1, true);
    ASSERT_NE(view, nullptr);
    QImage colour(16, 8, QImage::Format_RGB32);
    colour.fill(qRgb(60, 60, 60));
    colour.setDotsPerMeterX(7874);
    colour.setDotsPerMeterY(7874);
    QGuiApplication::clipboard()->setImage(colour);
    ZuvScriptedMessages messages;
    for (bool ok : {false, true}) {
        int shownAt = -1;
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<CDensityDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            shownAt = dialog->bar()->value();
            ok ? dialog->accept() : dialog->reject();
        });
        EXPECT_EQ(view->PasteFromClipboard(), ok ? 1 : 0);
        EXPECT_EQ(shownAt, 128);
        EXPECT_EQ(view->document().Pieces.size(), ok ? 1u : 0u);
    }
    EXPECT_EQ(messages.numbers(), std::vector<int>{5649}) << "Cancel pastes nothing";
}

TEST_F(PasteWindowTest, DragsCopyToAnotherWindowMoveInsideOneAndOfferAWholePageAsItsFile)
{
    using kv::ui::dragdrop::HandStep;
    CKvViewView* source = open("dsource.bmp", 60, 40, 24, false);
    CKvViewView* target = open("dtarget.bmp", 120, 100, 24, true);
    ASSERT_TRUE(source && target);
    frame.activateWindow(source->document());
    ASSERT_TRUE(source->editing()->Areas.addRectangle({10, 5, 30, 20}));

    // Dropped on the other window: copied there (the grab point stays under the pointer).
    kv::ui::dragdrop::setDragHand(
        {{target->dropWindow(), MK_LBUTTON, false, {50, 50}}, {target->dropWindow(), 0, false, {50, 50}}});
    drag(source->viewport(), {15, 10}, {40, 30});
    kvview::CKvViewDoc& there = target->document();
    ASSERT_EQ(there.Pieces.size(), 1u);
    EXPECT_EQ(box(there, 0).left, 45);
    EXPECT_EQ(box(there, 0).top, 45);
    EXPECT_EQ(source->document().PendingErase, 0) << "a copy leaves the source";
    EXPECT_EQ(target->editing()->undoKind(), 11);

    // Dropped in its own window: moved, the area it left is erased at the commit.
    kvview::CKvViewDoc& here = source->document();
    kv::ui::dragdrop::setDragHand(
        {{source->dropWindow(), MK_LBUTTON, false, {40, 25}}, {source->dropWindow(), 0, false, {40, 25}}});
    drag(source->viewport(), {15, 10}, {40, 30});
    ASSERT_EQ(here.Pieces.size(), 1u);
    EXPECT_EQ(here.PendingErase, 1);
    source->editing()->Commit(true, true, true);
    EXPECT_EQ(pageRgb(here, 35, 20), 0x000A05u);
    EXPECT_EQ(pageRgb(here, 12, 6), 0xFFFFFFu);

    // With the hand on a page shown whole the page itself leaves: the file, refused by page windows.
    QWidget probe;
    auto* recording = new RecordingTarget;
    auto* registration = new DropRegistration(&probe, std::unique_ptr<DropTargetBase>(recording));
    kv::ui::dragdrop::setDragHand(
        {{registration->handle(), MK_LBUTTON, false, {1, 1}}, {registration->handle(), 0, false, {1, 1}}});
    ASSERT_EQ(source->tool(), 35);
    drag(source->viewport(), {10, 10}, {30, 30});
    EXPECT_EQ(recording->files, std::vector<std::string>{here.PathName});
    EXPECT_TRUE(recording->outlines);
    EXPECT_FALSE(CKvViewView::s_fileDrag) << "the flag goes with the drag";
    kv::ui::dragdrop::setDragHand(
        {{target->dropWindow(), MK_LBUTTON, false, {5, 5}}, {target->dropWindow(), 0, false, {5, 5}}});
    drag(source->viewport(), {10, 10}, {30, 30});
    EXPECT_EQ(there.Pieces.size(), 1u) << "a page window takes no page";

    // The bar's buttons take pages, not areas.
    CKvessaAppCntWin* bar = frame.connectBar();
    ASSERT_EQ(bar->Refresh(), 1);
    DropRegistration* button = nullptr;
    for (QObject* child : bar->button(0)->children())
        button = button ? button : dynamic_cast<DropRegistration*>(child);
    ASSERT_NE(button, nullptr);
    IDropTarget* take = kv::ui::dragdrop::targetOf(button->handle());
    ASSERT_NE(take, nullptr);
    IDataObject* page = makeViewDragData([] { return std::vector<uint8_t>{}; }, here.PathName);
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    take->DragEnter(page, MK_LBUTTON, {1, 1}, &effect);
    EXPECT_EQ(effect, DROPEFFECT_NONE) << "an area drag";
    CKvViewView::s_fileDrag = true;
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    take->DragEnter(page, MK_LBUTTON, {1, 1}, &effect);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY)) << "a page drag";
    CKvViewView::s_fileDrag = false;
    page->Release();
}
