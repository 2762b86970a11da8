// No edit is lost on the way out of a page window: for each kind of pending edit (one that waits
// in the window until a commit) and each way the page leaves the window, the file written
// afterwards holds the edit. Saves keep symbolic and hard links and the file's mode, and an
// internal error of one window leaves the other windows' work.

#include "viewer/tests/kvviewtesting.h"
#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/app/annotedit.h"
#include "viewer/app/linkbar.h"
#include "viewer/app/resizedlg.h"
#include "viewer/logic/pagenav.h"
#include "viewer/Q7rmdisp/dispscale.h"
#include "companions/V7idized/V7idized.h"

#include "platform/imagekit/imagekit.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"
#include "platform/ui/toolpictures.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTest>
#include <QToolBar>
#include <QMenuBar>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives the "bin" folder under KV_BINARY_DIR, or an empty string when the variable is unset.
// SetUpTestSuite hands the result to the view as its library folder.
std::string keepBinDir()
{
    // getenv gives null for an unset variable, and building a std::string from null is undefined,
    // hence the test on the next line.
    const char* bin = std::getenv("KV_BINARY_DIR");
    return bin ? std::string(bin) + "/bin" : std::string();
}

// The two sides differ on purpose: a quarter turn makes the page 90 wide instead of 120, so the
// width alone tells whether a turn was saved.
constexpr int kWidth = 120, kHeight = 90;

// A TIFF of two 24-bit pages: page 1 black on its left half and white on its right, page 2 white.
fs::path twoPageTiff(const fs::path& path)
{
    // Rows of a DIB are padded to a multiple of four bytes. For 120 pixels that is 360 bytes,
    // already a multiple, so no padding arises here.
    const size_t stride = (size_t(kWidth) * 3 + 3) / 4 * 4;
    for (int p = 0; p < 2; ++p) {
        // One block holds the 40-byte header and the rows after it. The 0xFF fill makes each pixel
        // white; the header bytes are overwritten below.
        std::vector<uint8_t> dib(40 + stride * size_t(kHeight), 0xFF);
        BITMAPINFOHEADER header{};
        header.biSize = 40;
        header.biWidth = kWidth;
        // A positive height means the rows are stored bottom-up. Each page has identical rows, so
        // the order makes no difference to the picture.
        header.biHeight = kHeight;
        header.biPlanes = 1;
        header.biBitCount = 24;
        // Pixels per metre: 7874 × 0.0254 is about 200 dots per inch.
        header.biXPelsPerMeter = header.biYPelsPerMeter = 7874;
        std::memcpy(dib.data(), &header, sizeof header);
        // Clears the first 60 pixels (180 bytes) of each row, so x from 0 to 59 is black and x
        // from 60 to 119 stays white.
        if (p == 0)
            for (int y = 0; y < kHeight; ++y)
                std::memset(dib.data() + 40 + size_t(y) * stride, 0, size_t(kWidth / 2) * 3);
        kv::imagekit::SaveOptions o;
        o.format = kv::imagekit::kFormatTiff;
        // The first save starts the file; the second has multiPage set, so its page joins the
        // first one instead of replacing it.
        o.multiPage = p > 0;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return the path.
        EXPECT_TRUE(kv::imagekit::savePage(path, dib, o).has_value());
    }
    return path;
}

// The colour (0xRRGGBB) of a pixel of a page of a file, top-down coordinates; -1 when unreadable.
long pixel(const fs::path& path, int page, int x, int y)
{
    auto dib = kv::imagekit::loadPage(path, page);
    if (!dib)
        return -1;
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib->data());
    // Another depth or a point beyond the right or lower edge also gives -1, which no real colour
    // equals. Negative x or y are not checked, so callers pass coordinates from 0 up.
    if (h->biBitCount != 24 || x >= h->biWidth || y >= std::abs(h->biHeight))
        return -1;
    const size_t stride = (size_t(h->biWidth) * 3 + 3) / 4 * 4;
    // Turns the top-down y into the stored row. In a bottom-up page of height 90, y = 20 lies in
    // row 69; a negative height means the rows are already top-down.
    const int row = h->biHeight > 0 ? h->biHeight - 1 - y : y;
    // A 24-bit DIB made here has no palette, so the rows start directly after the header.
    const uint8_t* p = dib->data() + h->biSize + size_t(row) * stride + size_t(x) * 3;
    // The bytes are stored blue, green, red. A pure blue pixel, FF 00 00 in memory, therefore
    // comes out as 0x0000FF.
    return long(p[2]) << 16 | long(p[1]) << 8 | p[0];
}

// The width in pixels as the file's own information gives it, without decoding the page; -1 when
// it cannot be read, which matches neither kWidth nor kHeight.
int pageWidth(const fs::path& path, int page)
{
    auto info = kv::imagekit::fileInfo(path, page);
    return info ? int(info->width) : -1;
}

// The annotation objects the image-file server reads from a page of a file.
int objectsIn(const fs::path& path, int page)
{
    // The count comes through the image-file server and not from the viewer's own document, so it
    // tells what was really written to the file.
    IImageFileIO* io = kvview::createFileIo();
    if (!io)
        return -1;
    DWORD detail = 0, count = 0;
    // Stays -1 when the file or the page cannot be opened. A failed read can thus not pass for the
    // 0 objects that the deletion row expects.
    int result = -1;
    if (io->OpenFile(path.c_str(), TRUE, &detail) == S_OK) {
        IImagePage* p = nullptr;
        int kind = 0;
        if (io->ReadPage(UINT(page), &p, &kind, &detail) == S_OK && p) {
            p->GetObjectCount(&count);
            result = int(count);
            // The page is released before its file is closed, and the server last of all.
            p->Release();
        }
        io->CloseFile();
    }
    io->Release();
    return result;
}

// Sends one mouse event straight to the widget, handled before the call returns, so no event loop
// has to run. `buttons` are those held after the event: the left one on press and move, none on
// release.
void keepMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    // A move carries no button of its own, as in real Qt events; press and release name the left
    // button.
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A whole left-button drag in the widget's coordinates. It moves in two steps, by way of the
// middle point: from (70,20) to (110,50) it passes (90,35).
void keepDrag(QWidget* w, QPoint from, QPoint to)
{
    keepMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    keepMouse(w, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    keepMouse(w, QEvent::MouseMove, to, Qt::LeftButton);
    keepMouse(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// A command as its menu gives it: the menu computes the states when it opens.
QAction* keepAction(QWidget& w, const QString& text)
{
    // The caption must match exactly, with its mnemonic such as "(&S)". The first action found
    // with that text is taken.
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == text) {
            // Emitting aboutToShow runs the same state update as opening the menu by hand. Without
            // it an action could still be disabled from an earlier state, and triggering a
            // disabled action does nothing.
            for (QObject* o : a->associatedObjects())
                if (auto* menu = qobject_cast<QMenu*>(o))
                    emit menu->aboutToShow();
            return a;
        }
    // Null when no action has this caption. Many callers trigger the result at once, so a caption
    // changed in the menu has to be changed here too.
    return nullptr;
}

// Answers the numbered messages: floating pieces placed (5634) and objects deleted (5898) are
// agreed to; every number shown is kept.
struct AgreeingMessages {
    // Installs itself as the message sink for its lifetime and keeps the one before. The sink
    // holds `this`, so the object must stay where it was built.
    AgreeingMessages()
    {
        previous = zuvSetMessageSink([this](const ZuvMessage& m) {
            shown.push_back(m.number);
            // The low four bits of `kind` choose the button set as in Win32, where 4 is Yes/No.
            // The two agreed numbers get Yes (6) or OK (1). Other messages get No (7) for a Yes/No
            // box, OK (1) for a plain one and Cancel (2) for the rest, so an unexpected question
            // is declined.
            if (m.number == 5634 || m.number == 5898)
                return (m.kind & 0xF) == 4 ? 6 : 1;
            return (m.kind & 0xF) == 4 ? 7 : (m.kind & 0xF) ? 2 : 1;
        });
    }
    // Puts the earlier sink back, so these objects have to end in the reverse order of their
    // making, as locals in a scope do.
    ~AgreeingMessages() { zuvSetMessageSink(std::move(previous)); }
    std::vector<int> shown;
    ZuvMessageSink previous;
};

// Gives each test a working folder of its own and scripted answers for message boxes. Numbered
// messages go another way and need an AgreeingMessages in the test.
class KeepTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Done once, before any test makes a window, since opening files and showing pages need
        // both servers.
        kvview_testing::registerBuildServers({"Q7rmIfio.so", "Q7rmdisp.so"});
        CKvViewView::s_libraryFolder = keepBinDir();
    }
    void SetUp() override
    {
        // The process id keeps runs going on at the same time apart. Tests within one process
        // share the name, which works because TearDown removes the folder after each of them.
        dir = fs::temp_directory_path() / ("kvview_keep_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        boxes = std::make_shared<kv::ui::testing::ScriptedMessages>();
        // From here on message boxes take their answers from `boxes`, so a test queues an answer
        // before the step that asks.
        previousBoxes = kv::ui::setMessagePresenter(boxes);
    }
    void TearDown() override
    {
        kv::ui::setMessagePresenter(previousBoxes);
        // With an error code, remove_all does not throw, so a file that cannot be deleted does not
        // fail the test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::shared_ptr<kv::ui::testing::ScriptedMessages> boxes;
    std::shared_ptr<kv::ui::MessagePresenter> previousBoxes;
};

// One kind of change: `make` does it in the window without saving, and `held` judges the written
// file alone, never the window.
struct Edit {
    const char* name;
    // Starts with a saved rectangle object on page 1 (the deletion needs one in the file).
    bool withObject;
    std::function<void(CMainFrame&, CKvViewView&)> make;
    // Whether page 1 of a written file holds the edit.
    std::function<bool(const fs::path&)> held;
};

// One way for the page to leave. `singlePage` is applied before the file is opened, and `leave`
// names the file to examine because some ways write a copy.
struct WayOut {
    const char* name;
    bool singlePage;
    // Takes the page out of its window; the file that must hold the edit.
    std::function<fs::path(CMainFrame&, kvview::CKvViewDoc&, const fs::path& file, const fs::path& dir)> leave;
};

} // namespace

// Runs each edit with each way out, 6 × 6 = 36 rows, every one with a fresh file and a newly
// opened document. A new kind of pending edit needs just one more row in `edits` to be tried
// against all the ways.
TEST_F(KeepTest, EveryPendingEditReachesTheFileWhicheverWayThePageLeaves)
{
    const Edit edits[] = {
        {"erase inside an area", false,
         [](CMainFrame& frame, CKvViewView& view) {
             // The square lies in the black half, so the check wants (20,20) white and (40,40),
             // outside it, still black. An erase of the whole page would fail too.
             view.editing()->Areas.addRectangle(RECT{10, 10, 30, 30});
             keepAction(frame, QStringLiteral("選択範囲の内側消去(&I)"))->trigger();
         },
         [](const fs::path& f) { return pixel(f, 1, 20, 20) == 0xFFFFFF && pixel(f, 1, 40, 40) == 0; }},
        {"pasted piece", false,
         [](CMainFrame&, CKvViewView& view) {
             // A 16 × 16 blue square; blue occurs nowhere in the page, so a blue pixel at (5,5)
             // can come only from the piece.
             QImage blue(16, 16, QImage::Format_RGB32);
             blue.fill(QColor(0, 0, 255));
             QGuiApplication::clipboard()->setImage(blue);
             // A fatal assertion here leaves just the lambda. The row then goes on to its way out
             // and its check, which reports the missing edit as well.
             ASSERT_EQ(view.PasteFromClipboard(), 1);
             ASSERT_FALSE(view.document().Pieces.empty());
         },
         [](const fs::path& f) { return pixel(f, 1, 5, 5) == 0x0000FF; }},
        {"horizontal mirror", false,
         [](CMainFrame& frame, CKvViewView&) { keepAction(frame, QStringLiteral("水平方向(&F)"))->trigger(); },
         [](const fs::path& f) { return pixel(f, 1, 10, 45) == 0xFFFFFF && pixel(f, 1, 110, 45) == 0; }},
        {"deleted object", true,
         [](CMainFrame& frame, CKvViewView& view) {
             // Relies on the rectangle that the test saved into the file because `withObject` is
             // set. Message 5898 about the deletion is agreed to by AgreeingMessages.
             view.editing()->SelectAll();
             keepAction(frame, QStringLiteral("削除(&D)"))->trigger();
             // The deleted object is still kept in Hidden, which shows that the deletion is
             // waiting and has not reached the file.
             ASSERT_FALSE(view.editing()->Hidden.empty());
         },
         [](const fs::path& f) { return objectsIn(f, 1) == 0; }},
        {"note being typed", false,
         [](CMainFrame&, CKvViewView& view) {
             view.chooseTool(1);
             // Draws the note in the white half; the drag ends with the text editor open.
             keepDrag(view.viewport(), {70, 20}, {110, 50});
             ASSERT_NE(view.textEditor(), nullptr);
             // The editor is left open on purpose: the way out itself has to turn the typed text
             // into an object. The check counts that object and does not read its text.
             QTest::keyClicks(view.textEditor(), "memo");
         },
         [](const fs::path& f) { return objectsIn(f, 1) == 1; }},
        {"left turn", false,
         [](CMainFrame& frame, CKvViewView&) { keepAction(frame, QStringLiteral("左90度回転(&L)"))->trigger(); },
         [](const fs::path& f) { return pageWidth(f, 1) == kHeight; }},
    };
    const WayOut ways[] = {
        {"save", false,
         [](CMainFrame& frame, kvview::CKvViewDoc&, const fs::path& file, const fs::path&) {
             keepAction(frame, QStringLiteral("上書き保存(&S)"))->trigger();
             return file;
         }},
        {"save as of the page alone", false,
         [](CMainFrame& frame, kvview::CKvViewDoc& doc, const fs::path&, const fs::path& dir) {
             // The destination is handed to DoSave, so the row writes a second file and the check
             // looks there, not at the file opened.
             const std::string to = (dir / "alone.tif").string();
             doc.SavePageAlone = true;
             EXPECT_TRUE(frame.documents().DoSave(doc, &to));
             // The flag belongs to the document, so it is put back for whatever is done with the
             // document later.
             doc.SavePageAlone = false;
             return fs::path(to);
         }},
        {"next page in single-page mode, then save", true,
         [](CMainFrame& frame, kvview::CKvViewDoc&, const fs::path& file, const fs::path&) {
             // The edit is on page 1, but the save below is given with page 2 shown. It passes
             // only if the page change took the edit along instead of dropping it.
             EXPECT_EQ(frame.documents().GoToPage(kvview::kNextPage, 0), 0);
             EXPECT_EQ(frame.activeDocument()->PageNumber, 2);
             keepAction(frame, QStringLiteral("上書き保存(&S)"))->trigger();
             return file;
         }},
        {"close, answering Yes", false,
         [this](CMainFrame& frame, kvview::CKvViewDoc&, const fs::path& file, const fs::path&) {
             // The answer is queued first, because close() asks its question before it returns.
             boxes->answer(IDYES);
             frame.findChild<QMdiArea*>()->activeSubWindow()->close();
             QApplication::processEvents();
             // Shows that the window really closed. A refused close would leave the document in
             // the list.
             EXPECT_EQ(frame.documents().documents().size(), 0u) << "the file closed";
             return file;
         }},
        {"export of the page shown", false,
         [](CMainFrame& frame, kvview::CKvViewDoc& doc, const fs::path&, const fs::path& dir) {
             const fs::path to = dir / "export.tif";
             // The expected result is 1 for the page shown, against 2 in the next row, which hands
             // over both pages of the file.
             EXPECT_EQ(frame.documents().SaveForOutput(doc, to.string(), 300, 6), 1);
             return to;
         }},
        {"program hand-over of all pages", false,
         [](CMainFrame& frame, kvview::CKvViewDoc& doc, const fs::path&, const fs::path& dir) {
             const fs::path to = dir / "all.tif";
             EXPECT_EQ(frame.documents().SaveForOutput(doc, to.string(), 200, 6), 2);
             return to;
         }},
    };

    // Declared before the frame and so destroyed after it: messages shown while the frame is taken
    // down still find this sink.
    AgreeingMessages messages;
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    auto& docs = frame.documents();
    // Numbers the files, so no row opens a file that an earlier row has changed.
    int n = 0;
    for (const Edit& edit : edits)
        for (const WayOut& way : ways) {
            const std::string row = std::string(edit.name) + " / " + way.name;
            SCOPED_TRACE(row);
            const fs::path file = twoPageTiff(dir / ("keep" + std::to_string(n++) + ".tif"));
            // Set before opening, so that the document is opened in the mode the row wants.
            docs.SinglePageMode = way.singlePage;
            kvview::CKvViewDoc* doc = docs.OpenDocumentFile(file.string());
            ASSERT_NE(doc, nullptr);
            CKvViewView* view = frame.activeView();
            ASSERT_NE(view, nullptr);
            ASSERT_EQ(view->document().PageNumber, 1);
            // At scale 1 one view pixel is one page pixel, so the mouse positions and areas of the
            // edits can be written in page coordinates.
            ASSERT_EQ(view->scale(), 1);
            kvview::CKvViewDoc& page = view->document();
            // Puts a rectangle into the file and saves it before the edit. The count of 1 checked
            // here makes a later 0 mean a deletion and not an object that was never there.
            if (edit.withObject) {
                kvview::AnnotPtr box = kvview::makeAreaRecord(kvview::kKindRectangle, RECT{70, 10, 100, 40},
                                                              kvview::AnnotationDefaults{}, kvview::RecordStamp{1, 1});
                // The record moves into the document, so `box` must not be used after this call.
                ASSERT_EQ(docs.CreateObject(page, std::move(box), view->editing()->Selection), 0);
                ASSERT_TRUE(docs.DoFileSave(page));
                ASSERT_EQ(objectsIn(file, 1), 1);
            }
            edit.make(frame, *view);
            // One way closes the document, so after this line only the returned path is used, not
            // `page` or `view`.
            const fs::path written = way.leave(frame, page, file, dir);
            EXPECT_TRUE(edit.held(written)) << "file " << written;
            // Each row starts with no document open; otherwise the active window could belong to
            // the row before.
            docs.CloseAllDocuments();
            docs.SinglePageMode = false;
            QApplication::processEvents();
            std::error_code ec;
            // These names are used again by later rows. If one stayed, a way that wrote nothing
            // could pass on an old copy. The error code swallows the case of a file that was not
            // made.
            for (const char* extra : {"alone.tif", "export.tif", "all.tif"})
                fs::remove(dir / extra, ec);
        }
}

// The counterpart of the close row above: the same waiting erase, answered with No.
TEST_F(KeepTest, AWindowLeftWithoutSavingAsksAndNoKeepsTheFileAsItWas)
{
    AgreeingMessages messages;
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    const fs::path file = twoPageTiff(dir / "no.tif");
    ASSERT_NE(frame.documents().OpenDocumentFile(file.string()), nullptr);
    CKvViewView* view = frame.activeView();
    view->editing()->Areas.addRectangle(RECT{10, 10, 30, 30});
    keepAction(frame, QStringLiteral("選択範囲の内側消去(&I)"))->trigger();
    boxes->answer(IDNO);
    frame.findChild<QMdiArea*>()->activeSubWindow()->close();
    QApplication::processEvents();
    // Exactly one question: none would mean the waiting erase was not seen as a change, and more
    // would mean it was asked twice.
    ASSERT_EQ(boxes->shown.size(), 1u) << "the erase waiting in the window is a change";
    EXPECT_EQ(frame.documents().documents().size(), 0u);
    // Black as made. An unreadable file would give -1 and fail as well.
    EXPECT_EQ(pixel(file, 1, 20, 20), 0) << "No writes nothing";
}

// Opens a file by one name, saves a turned page, then looks at it by its other name. A save that
// put a new file in place of the old would break the link or lose the mode.
TEST_F(KeepTest, SavesKeepSymbolicAndHardLinksAndTheMode)
{
    AgreeingMessages messages;
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    auto& docs = frame.documents();
    const fs::path target = twoPageTiff(dir / "target.tif");
    const fs::path link = dir / "link.tif";
    // The link stores the full path of the target, and the check at the end compares that text.
    fs::create_symlink(target, link);
    const fs::path hard = twoPageTiff(dir / "hard.tif");
    const fs::path other = dir / "other-name.tif";
    fs::create_hard_link(hard, other);
    ::chmod(target.c_str(), 0640);
    ::chmod(hard.c_str(), 0604);

    // `opened` is the name the viewer gets, `seenThrough` the other name of the same file, by
    // which the result is judged. The two modes differ, so one fixed mode could not satisfy both
    // rows.
    struct Case {
        const char* name;
        fs::path opened;
        fs::path seenThrough;
        mode_t mode;
    } const cases[] = {
        {"symbolic link", link, target, 0640},
        {"hard link", hard, other, 0604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat before{};
        // Taken before the save, as the link count afterwards is compared with it.
        ASSERT_EQ(::stat(c.seenThrough.c_str(), &before), 0);
        kvview::CKvViewDoc* doc = docs.OpenDocumentFile(c.opened.string());
        ASSERT_NE(doc, nullptr);
        keepAction(frame, QStringLiteral("左90度回転(&L)"))->trigger();
        keepAction(frame, QStringLiteral("上書き保存(&S)"))->trigger();
        docs.CloseAllDocuments();
        // If the save had replaced the file under the opened name, the other name would still show
        // the old width of 120 instead of 90.
        EXPECT_EQ(pageWidth(c.seenThrough, 1), kHeight) << "the other name sees the saved page";
        struct stat after{};
        ASSERT_EQ(::stat(c.seenThrough.c_str(), &after), 0);
        // The mask drops the file type and keeps the permission bits with set-id and sticky.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
    }
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(link), target);
    // True only while both names lead to the same file on the disk; equal contents would not be
    // enough.
    EXPECT_TRUE(fs::equivalent(hard, other)) << "the hard links still share the file";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    // The four are target, link, hard and other-name; a fifth would be something a save left in
    // the folder.
    EXPECT_EQ(left.size(), 4u) << "no temporary file stays behind";
}

namespace {

// A shown main window whose program end is recorded in `ended` instead of taken.
void showRecordingEnd(CMainFrame& frame, int& ended)
{
    // The end code goes into the caller's variable, which starts at -1 so that "not ended yet"
    // differs from any code the tests expect.
    frame.setProgramEnd([&ended](int code) { ended = code; });
    frame.resize(800, 600);
    frame.show();
}

// Opens `file` in its own window and turns its page, leaving the change unsaved.
void openTurned(CMainFrame& frame, const fs::path& file)
{
    // A failed assertion returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_NE(frame.documents().OpenDocumentFile(file.string()), nullptr);
    keepAction(frame, QStringLiteral("左90度回転(&L)"))->trigger();
}

} // namespace

TEST_F(KeepTest, AnInternalErrorOffersEveryChangedFileForSavingThenEndsTheProgram)
{
    AgreeingMessages messages;
    CMainFrame frame;
    int ended = -1;
    showRecordingEnd(frame, ended);
    auto& docs = frame.documents();
    const fs::path kept = twoPageTiff(dir / "kept.tif"), broken = twoPageTiff(dir / "broken.tif");
    ASSERT_NO_FATAL_FAILURE(openTurned(frame, kept));
    ASSERT_NO_FATAL_FAILURE(openTurned(frame, broken));
    // The file opened last has the active window, so this is the broken one.
    CKvViewView* brokenView = frame.activeView();

    // Message 4355, then both changed files offered (Yes) and saved, then the end with code 1.
    boxes->answer(IDYES);
    boxes->answer(IDYES);
    // Reports the error directly instead of provoking one, so the page itself can still be saved.
    frame.internalError(brokenView->document(), "GetImageCount()");
    // The end is put off to the event loop. Ending within the call would destroy windows whose
    // code is still running, so nothing may have happened before processEvents.
    EXPECT_EQ(ended, -1) << "not inside the failing event";
    QApplication::processEvents();
    ASSERT_FALSE(messages.shown.empty());
    // The error is told before anything else is shown as a numbered message.
    EXPECT_EQ(messages.shown.front(), 4355);
    EXPECT_EQ(pageWidth(broken, 1), kHeight) << "the broken window's turn was saved";
    EXPECT_EQ(pageWidth(kept, 1), kHeight) << "the other window's turn was saved";
    EXPECT_TRUE(docs.documents().empty()) << "the documents closed, their work files gone";
    EXPECT_EQ(ended, 1);
}

// A save that fails with an internal error (its page's work file gone) ends the program, but
// only after every changed file was offered: neither the answer for the failed file nor its
// second failure keeps the other file's change from being offered and saved.
TEST_F(KeepTest, AFailedSaveStillOffersEveryOtherChangedFile)
{
    // The rows differ in the answer to the failed file's question. With Yes its save is tried and
    // fails again, hence 4355 twice; with Cancel it is not tried and the number appears once.
    struct Case {
        const char* name;
        int answerForFailed;
        std::vector<int> messages; // the numbered messages, in order
    } const cases[] = {
        {"the failed file saved again (Yes): it fails once more", IDYES, {4355, 4355}},
        {"the failed file's question cancelled", IDCANCEL, {4355}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgreeingMessages messages;
        CMainFrame frame;
        int ended = -1;
        showRecordingEnd(frame, ended);
        auto& docs = frame.documents();
        // Both rows use the same names; the files are written anew here, so the turn saved by the
        // first row does not carry over to the second.
        const fs::path broken = twoPageTiff(dir / "broken.tif"), kept = twoPageTiff(dir / "kept.tif");
        ASSERT_NO_FATAL_FAILURE(openTurned(frame, broken));
        CKvViewView* brokenView = frame.activeView();
        ASSERT_NO_FATAL_FAILURE(openTurned(frame, kept));
        // Removing the page's work file makes its save fail for real, while the file opened and
        // the other document stay intact.
        char work[kPathChars] = {};
        brokenView->document().Page->GetImageFile(work);
        ASSERT_TRUE(fs::remove(work)) << "the broken page's work file " << work;

        // The kept file was opened last and is active. The save command acts on the active
        // document, so the broken one is brought forward first.
        frame.activateWindow(brokenView->document());
        // The questions of this row alone, each file's name kept.
        auto questions = std::make_shared<kv::ui::testing::ScriptedMessages>();
        const auto previous = kv::ui::setMessagePresenter(questions);
        std::vector<std::string> asked;
        // Two answers in the order of asking: the row's answer for the broken file, then Yes for
        // the kept one. Each records the text of its question, so the file names can be checked
        // below.
        for (int answer : {c.answerForFailed, int(IDYES)})
            questions->answerWith([&asked, answer](const kv::ui::MessageRequest& r) {
                asked.push_back(r.text);
                return answer;
            });
        keepAction(frame, QStringLiteral("上書き保存(&S)"))->trigger();
        // The end comes through the event loop and may take several rounds; the limit of 20 keeps
        // a program that never ends from hanging the test.
        for (int i = 0; i < 20 && ended < 0; ++i) QApplication::processEvents();
        // Restored before the assertions, so a fatal failure below cannot leave this row's
        // presenter in place.
        kv::ui::setMessagePresenter(previous);
        EXPECT_EQ(messages.shown, c.messages);
        ASSERT_EQ(asked.size(), 2u) << "both changed files offered";
        EXPECT_NE(asked[0].find("broken.tif"), std::string::npos) << asked[0];
        EXPECT_NE(asked[1].find("kept.tif"), std::string::npos) << asked[1];
        EXPECT_EQ(pageWidth(kept, 1), kHeight) << "the other file was offered and its turn saved";
        // Still 120 wide, the unturned page: neither failed save touched the file.
        EXPECT_EQ(pageWidth(broken, 1), kWidth) << "the broken file stays as it was";
        EXPECT_TRUE(docs.documents().empty());
        EXPECT_EQ(ended, 1);
    }
}

// Checks the picture on the screen, where the tests above check the file: a waiting erase must
// already be seen, and a mirror must carry it along.
TEST_F(KeepTest, AWaitingEraseAndAMirrorShowAtOnce)
{
    AgreeingMessages messages;
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    ASSERT_NE(frame.documents().OpenDocumentFile(twoPageTiff(dir / "shown.tif").string()), nullptr);
    CKvViewView* view = frame.activeView();
    ASSERT_EQ(view->scale(), 1);
    // Draws the viewport into a picture and reads one pixel; the mask takes off the alpha byte so
    // that colours compare as 0xRRGGBB.
    auto shown = [&](int x, int y) { return view->viewport()->grab().toImage().pixel(x, y) & 0xFFFFFF; };
    ASSERT_EQ(shown(20, 20), 0u);
    view->editing()->Areas.addRectangle(RECT{10, 10, 30, 30});
    keepAction(frame, QStringLiteral("選択範囲の内側消去(&I)"))->trigger();
    ASSERT_NE(view->document().PendingErase, 0) << "the erase still waits";
    EXPECT_EQ(shown(20, 20), 0xFFFFFFu) << "inside the area";
    EXPECT_EQ(shown(40, 40), 0u) << "outside it";
    // Takes the area away, leaving only the erase to be seen in the pictures that follow.
    view->editing()->Areas.clear();
    keepAction(frame, QStringLiteral("水平方向(&F)"))->trigger();
    EXPECT_EQ(shown(10, 60), 0xFFFFFFu);
    EXPECT_EQ(shown(110, 60), 0u) << "the black half is on the right";
    // A mirror sends x to 119 - x, so (20,20) goes to (99,20), which lies in the now black right
    // half. White there can come only from the erase.
    EXPECT_EQ(shown(120 - 1 - 20, 20), 0xFFFFFFu) << "the erased square turned with it";
    frame.documents().CloseAllDocuments();
}

namespace {

// A one-page TIFF, 24 bits, black all over.
fs::path blackPage(const fs::path& path, int width, int height)
{
    // Here the padding counts: a width of 301 gives 903 bytes, rounded up to 904.
    const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    // Zero bytes are black pixels; only the header has to be filled in after this.
    std::vector<uint8_t> dib(40 + stride * size_t(height), 0);
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biXPelsPerMeter = header.biYPelsPerMeter = 7874;
    std::memcpy(dib.data(), &header, sizeof header);
    kv::imagekit::SaveOptions o;
    o.format = kv::imagekit::kFormatTiff;
    EXPECT_TRUE(kv::imagekit::savePage(path, dib, o).has_value());
    return path;
}

// The smallest rectangle (edges included) holding every white pixel of page 1 of a 24-bit file;
// left > right when there is none.
RECT whiteBox(const fs::path& path)
{
    // Starts inside out, so the first white pixel found sets all four edges. An unreadable file
    // returns this value unchanged.
    RECT box{INT32_MAX, INT32_MAX, -1, -1};
    auto dib = kv::imagekit::loadPage(path, 1);
    if (!dib)
        return box;
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib->data());
    const int height = std::abs(h->biHeight);
    const size_t stride = (size_t(h->biWidth) * 3 + 3) / 4 * 4;
    // The depth is tested in the loop condition: a page that is not 24 bits is not scanned and
    // gives the empty box.
    for (int y = 0; y < height && h->biBitCount == 24; ++y) {
        const uint8_t* row = dib->data() + h->biSize + size_t(h->biHeight > 0 ? height - 1 - y : y) * stride;
        for (int x = 0; x < h->biWidth; ++x)
            if (row[3 * x] == 255 && row[3 * x + 1] == 255 && row[3 * x + 2] == 255)
                box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x),
                       std::max<LONG>(box.bottom, y)};
    }
    return box;
}

// The same of a picture of the view, in view pixels.
QRect whiteBox(const QImage& picture)
{
    // A null rectangle joined with another gives that other one, so the first white pixel needs no
    // special case. The result stays null when there is none.
    QRect box;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

TEST_F(KeepTest, AWaitingEraseShowsWhatTheSavedFileHolds)
{
    // A black page of an odd size, an area whose edges fall inside the blocks of page pixels that
    // one view pixel shows: the waiting erase looks, pixel for pixel, as the page once saved, and
    // the file is white exactly over the area.
    AgreeingMessages messages;
    CMainFrame frame;
    frame.resize(900, 700);
    frame.show();
    // The edges are inclusive. The area fits the page both as made, 301 × 223, and after a turn,
    // 223 × 301.
    const RECT area{37, 20, 130, 101};
    // `scale` is the viewer's zoom code: 3 stands for 1/3, 8 for 1/8, 200 for double size and 1
    // for full size, as the names of the rows say.
    struct Case {
        const char* name;
        int scale;
        bool turned;
    } const cases[] = {{"1/3", 3, false}, {"1/3 after a right turn", 3, true}, {"1/8", 8, false},
                       {"2x after a right turn", 200, true}, {"1:1", 1, false}};
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = blackPage(dir / ("erase" + std::to_string(file++) + ".tif"), 301, 223);
        ASSERT_NE(frame.documents().OpenDocumentFile(path.string()), nullptr);
        CKvViewView* view = frame.activeView();
        // The turn comes before the area is set, so the area is in coordinates of the turned page,
        // and whiteBox finds it at the same place in the saved file.
        if (c.turned)
            keepAction(frame, QStringLiteral("右90度回転(&R)"))->trigger();
        view->SetZoom(c.scale);
        ASSERT_EQ(view->scale(), c.scale);
        // Both bars at their start put the page's corner at the viewport's corner. The expected
        // rectangle below is counted from there.
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
        view->editing()->Areas.addRectangle(area);
        keepAction(frame, QStringLiteral("選択範囲の内側消去(&I)"))->trigger();
        ASSERT_NE(view->document().PendingErase, 0) << "the erase waits";
        view->editing()->Areas.clear(); // its outline is not the erase
        // Taken while the erase still waits; the same view is taken again after the save and the
        // two must agree.
        const QImage preview = view->viewport()->grab().toImage();
        keepAction(frame, QStringLiteral("上書き保存(&S)"))->trigger();
        ASSERT_EQ(view->document().PendingErase, 0) << "the save did the erase";
        // Gives the view time to draw itself again from the saved page before the second picture
        // is taken.
        QTest::qWait(50);
        const QImage saved = view->viewport()->grab().toImage();

        const RECT held = whiteBox(path);
        EXPECT_EQ(std::vector<LONG>({held.left, held.top, held.right, held.bottom}),
                  std::vector<LONG>({area.left, area.top, area.right, area.bottom}))
            << "the file is white over the area, as the page was shown";
        // Wholly white: the view pixels whose every page pixel was erased.
        const kv::disp::Scale pairs = kv::disp::scaleFromCode(c.scale);
        // Tells whether the page pixels shown by one view pixel all lie in the area. The end of
        // the span is exclusive, hence `last + 1`. For edges 37 and 130, a span from 39 to 42
        // passes, one from 36 to 39 starts too early, and one from 129 to 132 ends beyond 131.
        auto inside = [](int v, int divisor, int factor, LONG first, LONG last, int length) {
            const kv::disp::Span s = kv::disp::sourceSpan(v, divisor, factor, length);
            return s.first >= first && s.last <= last + 1;
        };
        QRect expected;
        // 700 view pixels each way are enough: the largest page, turned and doubled, measures 446
        // × 602. The page lengths given to `inside` change places after a turn.
        for (int v = 0; v < 700; ++v)
            for (int u = 0; u < 700; ++u)
                if (inside(u, pairs.reduction.x, pairs.enlargement.x, area.left, area.right, c.turned ? 223 : 301) &&
                    inside(v, pairs.reduction.y, pairs.enlargement.y, area.top, area.bottom, c.turned ? 301 : 223))
                    expected |= QRect(u, v, 1, 1);
        // The view may show less than the whole page, so the expected rectangle is cut to the size
        // of the picture.
        EXPECT_EQ(whiteBox(preview), expected & QRect(QPoint(0, 0), preview.size()));
        EXPECT_EQ(whiteBox(saved), expected & QRect(QPoint(0, 0), saved.size())) << "the page once saved shows its erase";
        int differ = 0;
        QPoint first;
        // Compares the pictures everywhere, so a partly erased pixel at the edge of the area must
        // have the same shade in both. Only the first difference is remembered, for the message.
        for (int y = 0; y < std::min(preview.height(), saved.height()); ++y)
            for (int x = 0; x < std::min(preview.width(), saved.width()); ++x)
                if ((preview.pixel(x, y) & 0xFFFFFF) != (saved.pixel(x, y) & 0xFFFFFF) && differ++ == 0)
                    first = QPoint(x, y);
        EXPECT_EQ(differ, 0) << "the first at " << first.x() << "," << first.y();
        frame.documents().CloseAllDocuments();
    }
}

namespace {

// The text tesseract reads (Japanese) from a picture, blanks removed; empty when it cannot run.
std::string readBack(const QImage& picture, const fs::path& dir, const std::string& name)
{
    const fs::path png = dir / (name + ".png");
    // Drawn at twice the size, since small screen lettering is hard for tesseract to recognise.
    picture.scaled(picture.width() * 2, picture.height() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .save(QString::fromStdString(png.string()));
    const fs::path out = dir / name;
    // Tesseract adds ".txt" to the output name itself. The paths stand in single quotes, so they
    // must not hold one; `--psm 6` reads the picture as one block of text.
    const std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + png.string() + "' '" + out.string() + "' -l jpn --psm 6 >/dev/null 2>&1";
    // With tesseract or its Japanese data absent the result is empty, and the caller's search for
    // words then fails.
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(out.string() + ".txt");
    std::string text((std::istreambuf_iterator<char>(in)), {}), compact;
    // Recognised Japanese often has blanks between its characters, which would split the words
    // looked for. Working by bytes is fine, as neither value occurs inside a multi-byte UTF-8
    // character.
    for (char c : text)
        if (c != ' ' && c != '\n')
            compact += c;
    return compact;
}

} // namespace

TEST_F(KeepTest, TheBarsShowTheirButtons)
{
    CMainFrame frame;
    frame.resize(1400, 600);
    frame.show();
    ASSERT_NE(frame.documents().OpenDocumentFile(twoPageTiff(dir / "bars.tif").string()), nullptr);
    QTest::qWait(400); // the bars take their states while the program is idle
    struct Bar {
        const char* name;
        // Counted without the separators.
        int buttons;
        std::vector<const char*> read; // words tesseract must find on the bar's grab (enabled buttons)
    } const bars[] = {
        {"StandardBar", 6, {"開く", "保存", "閉じる", "ヘルプ"}},
        {"ImageBar", 12, {"水平方向", "回転"}},
        {"AnnotationBar", 11, {"付箋紙", "直線"}},
    };
    for (const Bar& b : bars) {
        SCOPED_TRACE(b.name);
        auto* bar = frame.findChild<QToolBar*>(QString::fromLatin1(b.name));
        ASSERT_NE(bar, nullptr);
        int buttons = 0;
        for (QAction* a : bar->actions())
            buttons += a->isSeparator() ? 0 : 1;
        EXPECT_EQ(buttons, b.buttons);
        // Each bar on a row of its own, wide enough for all its buttons.
        bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        frame.insertToolBarBreak(bar);
        frame.resize(2600, 600);
        QApplication::processEvents();
        // A toolbar narrower than its size hint moves buttons behind the extension arrow, where
        // the picture taken below would miss them.
        EXPECT_GE(bar->width(), bar->sizeHint().width()) << "no button hidden behind the extension";
        const std::string text = readBack(bar->grab(QRect(QPoint(0, 0), bar->sizeHint())).toImage(), dir, b.name);
        for (const char* word : b.read)
            EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    }
    frame.documents().CloseAllDocuments();
}

// The first window as a person meets it: at its first-start size every bar stands whole (no
// button behind the extension arrow), inside the window, every button with a picture, and the
// page moves are menu commands with keys.
TEST(FirstWindow, EveryBarIsWholeWithAPicturePerButtonAndThePagesMoveByKey)
{
    // Only the place is reset; the other settings are loaded and written back as they were. With
    // -1 in all four the window opens as if no place had been stored.
    kvview::FrameSettings none = kvview::loadFrameSettings();
    none.x = none.y = none.cx = none.cy = -1;
    none.maximized = false;
    kvview::saveFrameSettings(none);
    CMainFrame frame;
    frame.show();
    QApplication::processEvents();
    const QRect inside = frame.rect();
    for (const char* name : {"StandardBar", "ImageBar", "AnnotationBar", "PageBar"}) {
        SCOPED_TRACE(name);
        auto* bar = frame.findChild<QToolBar*>(QString::fromLatin1(name));
        ASSERT_NE(bar, nullptr);
        EXPECT_GE(bar->width(), bar->sizeHint().width()) << "buttons hidden behind the extension";
        for (QAction* a : bar->actions()) {
            // Separators and embedded widgets are not buttons with a picture, so they are passed
            // over.
            if (a->isSeparator() || qobject_cast<QWidgetAction*>(a))
                continue;
            QWidget* button = bar->widgetForAction(a);
            ASSERT_NE(button, nullptr) << a->text().toStdString();
            EXPECT_TRUE(button->isVisible()) << a->text().toStdString();
            // The button's corner is converted to the frame's coordinates, in which `inside` is
            // given; the whole button must lie in it, not just a part.
            EXPECT_TRUE(inside.contains(QRect(button->mapTo(&frame, QPoint(0, 0)), button->size())))
                << a->text().toStdString();
            EXPECT_TRUE(kv::ui::iconDrawable(a->icon())) << a->text().toStdString();
        }
    }
    const char* const moves[] = {"最初のページ(&F)", "前のページ(&P)", "次のページ(&X)", "最後のページ(&E)"};
    for (const char* caption : moves) {
        QAction* found = nullptr;
        // Looks at the direct entries of the top-level menus; a page move placed in a submenu
        // would not be found.
        for (QAction* top : frame.menuBar()->actions())
            if (QMenu* m = top->menu())
                for (QAction* a : m->actions())
                    if (a->text() == QString::fromUtf8(caption))
                        found = a;
        ASSERT_NE(found, nullptr) << caption;
        EXPECT_FALSE(found->shortcut().isEmpty()) << caption;
        // The bar has a widget only for an action that was added to it, so this proves that menu
        // and bar share one action and not two with the same caption.
        EXPECT_NE(frame.findChild<QToolBar*>(QStringLiteral("PageBar"))->widgetForAction(found), nullptr)
            << caption << " is the page bar's button too";
    }
}

// A user's first window, with no place stored, opens centred on the screen at a size that shows a
// page with the bars and fits the screen; the place it has when it closes is the next window's.
TEST(FramePlace, TheFirstWindowIsCentredAndTheClosedWindowsPlaceIsKept)
{
    kvview::FrameSettings none = kvview::loadFrameSettings();
    none.x = none.y = none.cx = none.cy = -1;
    none.maximized = false;
    kvview::saveFrameSettings(none);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Set off from the corner by uneven amounts, and 600 wide, under the 640 that a first window
    // takes on a large enough screen. Centring afresh could then not give this place by chance.
    const QRect kept(area.x() + 31, area.y() + 42, 600, 420);
    {
        CMainFrame first;
        const QRect g = first.geometry();
        EXPECT_TRUE(area.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
        // On a small screen 640 would not fit, so nine tenths of the width will do: a screen 600
        // wide asks for 540.
        EXPECT_GE(g.width(), std::min(640, area.width() * 9 / 10));
        EXPECT_GE(g.height(), std::min(400, area.height() * 9 / 10));
        // One pixel is allowed, because halving an odd difference rounds.
        EXPECT_LE(std::abs(g.center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(g.center().y() - area.center().y()), 1);
        first.show();
        first.setGeometry(kept);
        QCoreApplication::processEvents();
        // Closing stores the place. The inner block then destroys this window before the next one
        // reads the settings.
        ASSERT_TRUE(first.close());
    }
    CMainFrame next;
    EXPECT_EQ(next.geometry(), kept);
}

namespace {

// What the status bar's progress did while a command ran: shown, the values it took, hidden again.
class ProgressWatch : public QObject {
public:
    // Filters the whole application instead of one bar, so a progress bar that the command creates
    // only while running is caught too.
    explicit ProgressWatch(QWidget& frame) : m_frame(frame) { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }
    bool shown = false, hiddenAfter = false;
    std::vector<int> values;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* bar = qobject_cast<QProgressBar*>(o);
        // Bars of other windows, such as a dialog's own, are left out; only those inside the frame
        // count.
        if (bar == nullptr || bar->window() != &m_frame)
            return false;
        if (e->type() == QEvent::Show) {
            shown = true;
            // A bar shown again has to be hidden again: only a hide after the latest show counts.
            hiddenAfter = false;
            // Connects on the first show of each bar only; a second connection would record each
            // value twice.
            if (m_watched.insert(bar).second)
                connect(bar, &QProgressBar::valueChanged, this, [this](int v) { values.push_back(v); });
        } else if (e->type() == QEvent::Hide && shown) {
            hiddenAfter = true;
        }
        // Never consumes the event; the watch must not change what it observes.
        return false;
    }

private:
    QWidget& m_frame;
    std::set<QProgressBar*> m_watched;
};

} // namespace

// Free rotation and resize, the long page operations, show their progress in the status bar while
// they run and take it away when they end; the page is changed.
TEST_F(KeepTest, FreeRotationAndResizeShowTheirProgress)
{
    struct Case {
        const char* command;
        // Runs inside the command's modal loop and finds the dialog as the active modal widget.
        std::function<void()> answer; // the command's dialog, as the user fills it
        int width;                     // of the page afterwards
    } const cases[] = {
        {"任意角度回転(&A)",
         [] {
             auto* dlg = dynamic_cast<CRotateAngleDlg*>(QApplication::activeModalWidget());
             ASSERT_NE(dlg, nullptr);
             dlg->right()->setChecked(true);
             // A right turn by 90 degrees swaps the sides, so the width afterwards is 90 and easy
             // to foretell.
             dlg->angle()->setValue(90);
             dlg->accept();
         },
         kHeight},
        {"サイズ変更(&A)...",
         [] {
             auto* dlg = dynamic_cast<CResizeDlg*>(QApplication::activeModalWidget());
             ASSERT_NE(dlg, nullptr);
             dlg->findChildren<QRadioButton*>().back()->setChecked(true); // 新しく指定するサイズ
             // 60 × 45 is half of 120 × 90 and keeps the proportions.
             dlg->widthField()->setText(QStringLiteral("60"));
             dlg->heightField()->setText(QStringLiteral("45"));
             dlg->accept();
         },
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        CMainFrame frame;
        frame.resize(800, 600);
        frame.show();
        kvview::CKvViewDoc* doc = frame.documents().OpenDocumentFile(twoPageTiff(dir / "long.tif").string());
        ASSERT_NE(doc, nullptr);
        // Made after the file is open, so progress shown while loading is not taken for that of
        // the command.
        ProgressWatch watch(frame);
        // Queued before the trigger, which does not return until the dialog is closed. The timer
        // fires in the dialog's own event loop and fills it in.
        QTimer::singleShot(0, c.answer);
        QAction* command = keepAction(frame, QString::fromUtf8(c.command));
        ASSERT_NE(command, nullptr);
        command->trigger();
        // Asks the page in the document, as the change is not saved to the file here.
        SIZE size{};
        doc->Page->GetSize(&size, TRUE);
        EXPECT_EQ(size.cx, c.width) << "the command ran";
        EXPECT_TRUE(watch.shown) << "no progress shown";
        EXPECT_FALSE(watch.values.empty()) << "the progress never moved";
        EXPECT_TRUE(watch.hiddenAfter) << "the progress stayed after the end";
        frame.documents().CloseAllDocuments();
    }
}

// Tools → 連携機能の設定 opens the application link's settings of the output functions over the
// viewer: a program added there stands on the connect bar afterwards, and goes when it is taken
// out; a cancel leaves the bar as it was.
TEST_F(KeepTest, TheLinkedFunctionSettingsChangeTheConnectBar)
{
    const char* shared = std::getenv("KELVARA_HOME");
    // Copied, because the pointer from getenv may no longer be valid once setenv below has changed
    // the variable.
    const std::string keep = shared ? shared : "";
    const fs::path home = dir / "home";
    fs::create_directories(home);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    const fs::path tool = dir / "tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    // The linked program has to be a file that can be run, so the script gets its execute
    // permission.
    fs::permissions(tool, fs::perms::owner_all);
    {
        CMainFrame frame;
        frame.show();
        CKvessaAppCntWin* bar = frame.connectBar();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->Refresh(), 1);
        // The bar already has entries of its own, so each step is measured against this count. At
        // least one is needed, as addTool selects the first row.
        const size_t before = bar->entries().size();
        ASSERT_GE(before, 1u);
        kv::ui::mfc::testing::MfcDriver driver;
        auto select = [](kv::ui::mfc::Dialog& d, int item) {
            d.listCtrl(1020)->SetItemState(item, kv::ui::mfc::LVIS_SELECTED, kv::ui::mfc::LVIS_SELECTED);
        };
        // Adds `tool` from the settings dialog. The handler for the inner dialog 202 is registered
        // before button 1003 is pressed, because the press opens that dialog and waits for it.
        auto addTool = [&](kv::ui::mfc::Dialog& d) {
            select(d, 0);
            driver.onDialog(202, [&](kv::ui::mfc::Dialog& e) {
                EXPECT_TRUE(driver.type(e, 1020, tool.string()));
                EXPECT_TRUE(driver.press(e, IDOK));
            });
            EXPECT_TRUE(driver.press(d, 1003));
        };
        // The steps build on each other and must run in this order: the cancelled addition leaves
        // the count alone, the second adds a program, and the third takes that same one out.
        struct Step {
            const char* what;
            std::function<void(kv::ui::mfc::Dialog&)> act;
            int answer;
            size_t entries;
        } const steps[] = {
            {"added, cancelled", addTool, IDCANCEL, before},
            {"added", addTool, IDOK, before + 1},
            {"taken out",
             [&](kv::ui::mfc::Dialog& d) {
                 // The new program stands in row 1, after the selected row 0, under the name of
                 // its file.
                 EXPECT_EQ(d.listCtrl(1020)->GetItemText(1, 0), "tool");
                 select(d, 1);
                 EXPECT_TRUE(driver.press(d, 1004));
             },
             IDOK, before},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            bool opened = false;
            // Registered before the command is triggered, since the dialog is answered while
            // trigger() is still running. `opened` proves that the handler was really called.
            driver.onDialog(201, [&](kv::ui::mfc::Dialog& d) {
                opened = true;
                s.act(d);
                EXPECT_TRUE(driver.press(d, s.answer));
            });
            QAction* settings = keepAction(frame, QStringLiteral("連携機能の設定(&L)..."));
            ASSERT_NE(settings, nullptr);
            settings->trigger();
            EXPECT_TRUE(opened);
            EXPECT_EQ(bar->entries().size(), s.entries);
        }
    }
    // The frame is gone by now, so nothing of it sees the change. A variable that was unset is
    // removed again and not left with an empty value.
    if (keep.empty())
        ::unsetenv("KELVARA_HOME");
    else
        ::setenv("KELVARA_HOME", keep.c_str(), 1);
}
