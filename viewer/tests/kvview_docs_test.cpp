// The page documents without windows: a multi-page TIFF read through the image-file server becomes
// one document per page, made last page first; the page limit, opening again, page modes and page
// navigation, with a host that records windows and messages.

#include "viewer/docs/kvviewdoc.h"
#include "viewer/tests/kvviewtesting.h"
#include "viewer/docs/kvviewedit.h"
#include "viewer/docs/formersizes.h"
#include "viewer/docs/imageinfo.h"
#include "viewer/docs/scancmds.h"
#include "viewer/docs/outputs.h"
#include "viewer/docs/colourcmds.h"
#include "viewer/docs/linkbar.h"
#include "viewer/docs/stitch.h"
#include "viewer/docs/piecefiles.h"
#include "viewer/docs/clipcopy.h"
#include "platform/memory/dib.h"
#include "desk/applink/q7rmmcon.h"
#include "companions/Z7ADERUR/zuvcommon.h"
#include "filing/catalog/zuvcatalog.h"
#include "platform/base/testing/process.h"
#include "viewer/docs/settings.h"
#include "viewer/logic/ddeopen.h"
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/tests/kitfixtures.h"

#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <tiffio.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <filesystem>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kvview;

namespace {

// Stands in for the window side of the viewer: the calls a document collection makes on its host
// are noted in plain members, and each dialog answers from a member the test sets beforehand. The
// CKvViewDoc pointers in windows and active are borrowed from the collection, so they hold only
// while the document is open. Each test declares its host before its CKvViewDocs, which means the
// host is destroyed after the collection that refers to it.
struct RecordingHost : DocHost {
    std::vector<std::pair<int, std::string>> messages;
    std::vector<std::string> fatal;
    // The width is that of the page as shown. Because writeTiff gives each page its own width,
    // this pair proves that a window got its own page's image and not just the right page number.
    std::vector<std::pair<int, int>> made; // (page, width) in order of creation
    std::vector<CKvViewDoc*> windows;
    CKvViewDoc* active = nullptr;

    // Notes the number and the text and leaves out the unnamed second argument, so a test compares
    // message numbers and never what accompanies them in that argument.
    int message(int number, int, const std::string& text) override
    {
        messages.emplace_back(number, text);
        // The scripted answers are used up from the front, one for each message. Once they run
        // out, the result is 1, which the tests treat as OK. Setting answers to {2} therefore
        // cancels just the next question, and the same command run again goes through without
        // further set-up.
        if (!answers.empty()) {
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        return 1;
    }
    std::vector<int> answers; // scripted answers, then OK
    void fatalExit(const std::string& context) override { fatal.push_back(context); }
    bool createWindow(CKvViewDoc& doc) override
    {
        // The size is asked of the page object while the window is being made, so this also
        // requires that a document has its image before its window is created. TRUE asks for the
        // size as shown, after any turn.
        SIZE size{};
        doc.Page->GetSize(&size, TRUE);
        made.emplace_back(doc.PageNumber, int(size.cx));
        windows.push_back(&doc);
        active = &doc;
        return true;
    }
    void destroyWindow(CKvViewDoc& doc) override
    {
        // A document that never had a window is simply not found, and the list stays as it is. The
        // order of the others is kept, which the choice of the next active window below relies on.
        windows.erase(std::remove(windows.begin(), windows.end(), &doc), windows.end());
        // The newest remaining window becomes active when the active one goes, and null when none
        // is left, so active does not keep pointing at a closed document.
        if (active == &doc)
            active = windows.empty() ? nullptr : windows.back();
    }
    void activateWindow(CKvViewDoc& doc) override { active = &doc; }
    CKvViewDoc* activeDocument() override { return active; }
    int askSaveName(CKvViewDoc&, std::string& path, int& kind) override
    {
        // The path and the kind are filled in even when saveAnswer stands for Cancel. The caller
        // has to look at the returned value before it uses either of them.
        ++dialogs;
        path = savePath;
        kind = saveKind;
        return saveAnswer;
    }
    int question(const std::string& text) override
    {
        questions.push_back(text);
        return questionAnswer;
    }
    std::vector<std::string> questions;
    // The answers are the usual Win32 button codes: 2 is Cancel and 7 is No. With the default, a
    // test that forgets to script the question gets a refused close, not a silent one.
    int questionAnswer = 2;
    int askLinkedPages() override
    {
        ++linkedAsked;
        return linkedAnswer;
    }
    // The count is what shows whether the dialog came up at all. It runs on from one command to
    // the next, so a test with several cases sets it back to 0 before each.
    int linkedAnswer = 1, linkedAsked = 0;
    // What the save dialog answers.
    std::string savePath;
    int saveKind = 0, saveAnswer = 1, dialogs = 0;
};

// Reads a whole file for comparing byte by byte. A file that cannot be opened gives an empty
// vector, so a file that has disappeared compares unequal to its earlier, non-empty content.
std::vector<uint8_t> bytesOf(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Pages of a TIFF file and the compression of its first, as libtiff reads them.
std::pair<int, int> tiffPages(const fs::path& p)
{
    // A file that cannot be opened gives the pair 0, 0. The tables below use this as the expected
    // value where a command must not have written a file.
    TIFF* t = TIFFOpen(p.c_str(), "r");
    if (!t)
        return {0, 0};
    // libtiff stores this tag through an untyped pointer as 16 bits, so the variable has to be
    // exactly uint16_t. It starts at 0 because the call leaves it alone when the tag is absent.
    uint16_t compression = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    const int pages = TIFFNumberOfDirectories(t);
    TIFFClose(t);
    return {pages, compression};
}

// Looks for work files of a save directly in the folder, not in folders below it. rfind with
// position 0 is a test for the beginning of the name: ".~KV12_1_a.tif" counts, "a.~KV" does not.
bool noTempLeft(const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".~KV", 0) == 0)
            return false;
    return true;
}

// A TIFF of `pages` 1-bit (or 24-bit colour) pages; page n is 40 + 8n pixels wide.
std::string writeTiff(const fs::path& path, int pages, bool colourPages = false, int lastColourPage = 1000)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    for (int p = 1; p <= pages; ++p) {
        // The width tells the pages apart: 48, 56 and 64 pixels for pages 1 to 3. A test can then
        // see from a size alone which page it was given.
        const uint32_t w = 40 + 8 * uint32_t(p), h = 32;
        // Pages after lastColourPage are 1-bit even in a colour file. writeTiff(path, 3, true, 2)
        // gives two colour pages and a bitonal third, which a save to JPEG can write only as far
        // as page 2.
        const bool colour = colourPages && p <= lastColourPage;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, colour ? 8 : 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        // The resolution is passed as a double because TIFFSetField takes variable arguments and
        // reads floating-point tags as doubles. An integer 200 here would be misread.
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // The tag takes two 16-bit values, the page number counted from 0 and the total, so the
        // first page of three is written as 0 of 3.
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(p - 1), uint16_t(pages));
        // A 1-bit row is packed eight pixels to a byte and rounded up, so 48 pixels take 6 bytes;
        // a colour row takes three bytes a pixel. The fill value differs from page to page: 40,
        // 80, 120, cut to eight bits for long files.
        std::vector<uint8_t> row(colour ? w * 3 : (w + 7) / 8, uint8_t(p * 40));
        for (uint32_t y = 0; y < h; ++y)
            TIFFWriteScanline(t, row.data(), y, 0);
        // Ends the page and starts an empty one. Without it the tags and rows of the next page
        // would go into the same directory. As it is also called after the last page, TIFFClose
        // has no further page to write.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return path.string();
}

// Gives each test an empty folder of its own. The process number in the name keeps test programs
// running at the same time apart; tests within one program run one after another and may reuse the
// name, because TearDown removes the folder each time.
class DocsTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Opening a file goes through the image-file
    // server, so it must be registered before a test calls OpenDocumentFile.
    static void SetUpTestSuite()
    {
        kvview_testing::registerBuildServers({"Q7rmIfio.so"});
    }
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kvview_docs_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The form with an error code does not throw, so a file that cannot be removed does not
        // turn a passed test into a failed one.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

} // namespace

// Follows one file from opening to closing and checks at each stage that three things agree: the
// page documents, the list of open files, which has one entry per file and not per page, and the
// host's windows.
TEST_F(DocsTest, AMultiPageFileOpensLastPageFirstWithOneListEntry)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const std::string tif = writeTiff(dir / "three.tif", 3);
    CKvViewDoc* doc = docs.OpenDocumentFile(tif);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(host.messages.empty());
    // Made for pages 3, 2, 1: page 1 ends on top; each window shows its own page.
    const std::vector<std::pair<int, int>> made{{3, 64}, {2, 56}, {1, 48}};
    // The widths follow from writeTiff: 40 + 8 x 3 = 64 for the page made first, down to 48 for
    // page 1, made last. createWindow activates each window it makes, which is why page 1 ends up
    // active.
    EXPECT_EQ(host.made, made);
    EXPECT_EQ(host.active->PageNumber, 1);
    ASSERT_EQ(docs.openFiles().size(), 1u);
    EXPECT_EQ(docs.openFiles()[0]->BaseTitle, "three.tif");
    // The title joins the file name, the page out of the total, and the scale as a ratio. An
    // argument of 3 reads as one to three and 200 as two to one, so small and large arguments are
    // not read in the same unit.
    EXPECT_EQ(doc->titleFor(3), "three.tif(1/3ページ)[1:3]");
    EXPECT_EQ(doc->titleFor(200), "three.tif(1/3ページ)[2:1]");
    EXPECT_TRUE(docs.AllPagesOpen(*doc));

    // Again, under another name of the same file: no new document, the open window comes up.
    host.made.clear();
    fs::create_directories(dir / "sub");
    // The folder "sub" has to exist for the path to lead through it and back. The two spellings
    // differ as text, so the match with the open file cannot rest on comparing the strings as
    // given.
    EXPECT_NE(docs.OpenDocumentFile((dir / "sub" / ".." / "three.tif").string()), nullptr);
    EXPECT_TRUE(host.made.empty());
    EXPECT_EQ(docs.CountPageDocuments(true), 3);
    EXPECT_EQ(docs.openFiles().size(), 1u);

    // Failures: an empty path, a missing file, text that is no image.
    docs.OpenDocumentFile("");
    docs.OpenDocumentFile((dir / "missing.tif").string());
    std::FILE* f = std::fopen((dir / "note.tif").c_str(), "w");
    std::fputs("not an image", f);
    std::fclose(f);
    docs.OpenDocumentFile((dir / "note.tif").string());
    // One message for each of the three attempts, in order. For the unreadable image the test asks
    // only for some message number, while an empty path and a missing file must both give 4619.
    ASSERT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(host.messages[0].first, 4619);
    EXPECT_EQ(host.messages[1].first, 4619);
    EXPECT_NE(host.messages[2].first, 0);
    // A file that cannot be opened is an ordinary failure: it is told to the person and must not
    // end the program, nor disturb the three pages already open.
    EXPECT_TRUE(host.fatal.empty());
    EXPECT_EQ(docs.CountPageDocuments(true), 3);

    // Closing by file takes every page with it. The list entry of the file must go in the same
    // step, otherwise a later opening would find a file without pages.
    docs.CloseDocumentsOfFile(tif);
    EXPECT_EQ(docs.CountPageDocuments(true), 0);
    EXPECT_TRUE(docs.openFiles().empty());
    EXPECT_TRUE(host.windows.empty());
}

TEST_F(DocsTest, PageLimitRefusesWhatWouldExceedIt)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    docs.PageLimit = 5;
    ASSERT_NE(docs.OpenDocumentFile(writeTiff(dir / "a.tif", 3)), nullptr);
    // 3 open + 3 pages > 5: refused with the limit as text; nothing made.
    EXPECT_EQ(docs.OpenDocumentFile(writeTiff(dir / "b.tif", 3)), nullptr);
    // The refused opening must give exactly one message, with the limit as its text, and must not
    // leave part of the file open: all three pages of b.tif are turned away together.
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], (std::pair<int, std::string>{8001, "5"}));
    EXPECT_EQ(docs.CountPageDocuments(true), 3);
    // Single-page mode counts windows: one more window fits.
    docs.SinglePageMode = true;
    EXPECT_NE(docs.OpenDocumentFile(dir / "b.tif"), nullptr);
    // The flag chooses what is counted. With false it is the pages that have a window: 3 of a.tif
    // and 1 of b.tif. With true it is all page documents, 3 + 3 = 6, since single-page mode makes
    // a document for a page without giving it a window.
    EXPECT_EQ(docs.CountPageDocuments(false), 4);
    EXPECT_EQ(docs.CountPageDocuments(true), 6);
    // Showing all pages now would exceed the limit.
    EXPECT_EQ(docs.SetPageMode(false), 8001);
    EXPECT_TRUE(docs.SinglePageMode);
}

// In single-page mode all five pages have documents, but one window is on show and changes its
// page. The test counts windows after each step, because a step that made the new window without
// destroying the old one would still show the right page.
TEST_F(DocsTest, SinglePageModeStepsThroughTheFile)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    docs.SinglePageMode = true;
    ASSERT_NE(docs.OpenDocumentFile(writeTiff(dir / "five.tif", 5)), nullptr);
    ASSERT_EQ(host.windows.size(), 1u);
    EXPECT_EQ(host.active->PageNumber, 1);
    EXPECT_EQ(docs.CountPageDocuments(true), 5);

    EXPECT_EQ(docs.GoToPage(3 /*next*/, 0), 0);
    ASSERT_EQ(host.windows.size(), 1u);
    EXPECT_EQ(host.active->PageNumber, 2);
    EXPECT_EQ(docs.GoToPage(4 /*last*/, 0), 0);
    EXPECT_EQ(host.active->PageNumber, 5);
    EXPECT_EQ(host.windows.size(), 1u);
    // The current page is noted in every page document of the file, not only in the one on show,
    // so all five must agree after a step.
    for (const auto& d : docs.documents())
        EXPECT_EQ(d->CurrentPage, 5);
    // Next on the last page changes nothing.
    EXPECT_EQ(docs.GoToPage(3, 0), 0);
    EXPECT_EQ(host.active->PageNumber, 5);

    // Multi-page mode shows all pages; back to single keeps only the current page's window.
    EXPECT_EQ(docs.SetPageMode(false), 0);
    EXPECT_EQ(host.windows.size(), 5u);
    // The host only records, so the test plays the part of a person clicking another window: it
    // sets the active document and then reports it with pageActivated. Going back to single-page
    // mode must then keep page 3 and not page 5, which was on show before.
    host.active = docs.FindPageDocument(docs.documents()[0]->PathName, 3);
    docs.pageActivated(*host.active);
    EXPECT_EQ(docs.SetPageMode(true), 0);
    ASSERT_EQ(host.windows.size(), 1u);
    EXPECT_EQ(host.windows[0]->PageNumber, 3);
}

TEST(SettingsTest, SectionValuesAreWrittenWithTheirDefaultsOnFirstRead)
{
    // A section of the test's own, so that parallel tests sharing the store do not meet it.
    const std::string section = "TEST_" + std::to_string(::getpid());
    EXPECT_EQ(GetSectionDword(section, "Bar2", 1), 1u);
    // The second call names another default, 7, and still gets 1. Reading a value that is absent
    // therefore changes the store, and the default of the first reader wins from then on.
    EXPECT_EQ(GetSectionDword(section, "Bar2", 7), 1u) << "the first read wrote the default";
    SetSectionDword(section, "Bar2", 0);
    EXPECT_EQ(GetSectionDword(section, "Bar2", 1), 0u);
    EXPECT_EQ(GetSectionString(section, "FaceName", "ＭＳ ゴシック"), "ＭＳ ゴシック");
    EXPECT_EQ(GetSectionString(section, "FaceName", "x"), "ＭＳ ゴシック");
    const std::string name = "NoSuch_" + std::to_string(::getpid());
    // readDefaultDword, unlike the section functions, must not write: an absent value stays absent
    // and is told apart from a stored 0. The process number in the name makes it likely that
    // nothing has stored the value before.
    EXPECT_FALSE(readDefaultDword(name).has_value());
    writeDefaultDword(name, 7);
    EXPECT_EQ(readDefaultDword(name).value_or(0), 7u);
}

TEST(HandOverTest, ASecondStartHandsItsPathsToTheRunningViewerAndEnds)
{
    // This test is the running viewer: it holds the instance mutex and serves the DDE service.
    auto instance = kv::ipc::SingleInstance::acquire(kInstanceMutex);
    ASSERT_TRUE(instance);
    // The mutex must be free when the test starts and held before the program is launched. If a
    // viewer were already running, the program would hand its paths to that one and the test would
    // wait for a command that never comes.
    ASSERT_TRUE(instance->isFirst()) << "another viewer runs for this user";
    std::vector<std::string> received;
    // The handler only collects the commands as text. They are taken apart after the program has
    // ended, by the same parser the viewer uses.
    auto server = kv::ipc::DdeServer::create(kDdeService, [&](std::string_view c) { received.emplace_back(c); });
    ASSERT_TRUE(server);

    const char* bin = std::getenv("KV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    kv::process::StartOptions options;
    // Lets the program start on a machine without a display.
    options.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    // Started in another folder: its relative paths are read there, not in the running viewer's.
    fs::create_directories(fs::temp_directory_path() / ("kvview-second-" + std::to_string(::getpid())));
    // The temporary folder can be reached through a symbolic link, while a program that asks for
    // its working folder gets the real path. Resolving it here makes the comparison of strings
    // below hold on such machines.
    const fs::path folder = fs::canonical(fs::temp_directory_path() / ("kvview-second-" + std::to_string(::getpid())));
    options.workingDir = folder.string();
    auto second = kv::process::start(
        {std::string(bin) + "/bin/KvView", "/d/one page.tif", "/d/two.bmp", "three.tif", "sub/../four.jpg"}, options);
    ASSERT_TRUE(second);
    // The program must end by itself within the limit. One that took itself for the first viewer
    // would open a window and stay, and this is where that shows.
    ASSERT_TRUE(second->wait(20000)) << "the second start did not end";
    EXPECT_EQ(second->exitCode(), 0);
    // Stops at the first command and after at most 100 rounds, so a command that got lost fails
    // the size check below and does not hang the test.
    for (int i = 0; i < 100 && received.empty(); ++i)
        (*server)->dispatch(50);
    ASSERT_EQ(received.size(), 1u);
    const DdeOpen open = parseDdeOpen(received[0]);
    EXPECT_TRUE(open.complete);
    // Absolute paths arrive unchanged, the one with a space included. Relative ones arrive as full
    // paths below the folder of the second start, and "sub/../four.jpg" has lost its detour
    // although no folder "sub" exists there.
    EXPECT_EQ(open.paths, (std::vector<std::string>{"/d/one page.tif", "/d/two.bmp", (folder / "three.tif").string(),
                                                    (folder / "four.jpg").string()}));
    fs::remove_all(folder);
}

// The cases build on one another: the pages of four.tif move to all.tif and are later refused
// there as read-only. The order of the sections therefore matters, and so does setting saveAnswer
// back to 1 after the cancelled dialog.
TEST_F(DocsTest, SavingWritesEveryPageOrLeavesTheFileAsItWas)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path four = dir / "four.tif";
    writeTiff(four, 4, true);
    // Kept as the reference twice: for the source after Save As, and later for keep.tif, which
    // starts as a copy of this file.
    const std::vector<uint8_t> original = bytesOf(four);
    ASSERT_NE(docs.OpenDocumentFile(four.string()), nullptr);
    CKvViewDoc* page2 = docs.FindPageDocument(four.string(), 2);
    ASSERT_NE(page2, nullptr);

    // Save As of page 2 to JPEG: a fifth, one-page document; the source stays as it was.
    host.savePath = (dir / "two.jpg").string();
    host.saveKind = 4;
    // A file kind that holds one page takes page 2 alone. The result is opened as a document of
    // its own, which makes 4 + 1 = 5, while page 2 stays a page of the four-page file.
    EXPECT_TRUE(docs.OnFileSaveAs(*page2));
    EXPECT_EQ(docs.CountPageDocuments(true), 5);
    CKvViewDoc* copy = docs.FindPageDocument((dir / "two.jpg").string(), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->PageCount, 1);
    EXPECT_EQ(docs.openFiles().size(), 2u);
    EXPECT_EQ(bytesOf(four), original);
    EXPECT_TRUE(fs::exists(dir / "two.jpg"));
    // The mark that only this page is to be written must be taken back after the save. Left on, it
    // would make a later save of the file write one page where four are due.
    EXPECT_FALSE(page2->SavePageAlone);

    // Kind 22: one uncompressed 4-page TIFF, and all page documents move to it.
    host.savePath = (dir / "all.tif").string();
    host.saveKind = 22;
    EXPECT_TRUE(docs.OnFileSaveAs(*page2));
    // Read back with libtiff and not with the viewer, so the page count and the compression do not
    // rest on the code under test.
    EXPECT_EQ(tiffPages(dir / "all.tif"), (std::pair<int, int>{4, COMPRESSION_NONE}));
    for (int n = 1; n <= 4; ++n) {
        CKvViewDoc* d = docs.FindPageDocument((dir / "all.tif").string(), n);
        ASSERT_NE(d, nullptr) << n;
        EXPECT_EQ(d->BaseTitle, "all.tif");
        // The kind chosen in the dialog, 22, is not the kind the pages have afterwards. They
        // become kind 6, the one an uncompressed TIFF gets when it is opened.
        EXPECT_EQ(d->FileKind, 6);
    }
    EXPECT_EQ(docs.FindPageDocument(four.string(), 1), nullptr);
    EXPECT_EQ(docs.openFiles().size(), 2u);

    // Cancel in the dialog writes nothing and counts as done.
    host.saveAnswer = 2;
    host.savePath = (dir / "never.tif").string();
    // The return value tells whether the caller may go on, not whether a file was written. The
    // dialog's path was filled in, so a save that ignored the answer would leave never.tif behind.
    EXPECT_TRUE(docs.OnFileSaveAs(*page2));
    EXPECT_FALSE(fs::exists(dir / "never.tif"));
    host.saveAnswer = 1;

    // A save whose later page fails (a 1-bit page cannot be JPEG) leaves the existing target
    // untouched.
    const fs::path mixed = dir / "mixed.tif";
    // Pages 1 and 2 are colour and page 3 is 1-bit. The failure comes after two pages have already
    // been written, which is the case that would leave a half-written target if the save wrote
    // straight into it.
    writeTiff(mixed, 3, true, 2);
    ASSERT_NE(docs.OpenDocumentFile(mixed.string()), nullptr);
    const fs::path target = dir / "keep.tif";
    fs::copy_file(four, target);
    const std::string targetPath = target.string();
    for (int n = 1; n <= 3; ++n)
        docs.FindPageDocument(mixed.string(), n)->FileKind = 4;
    // Opening may have left messages of its own, so the list is emptied to make the count below
    // belong to the save.
    host.messages.clear();
    EXPECT_FALSE(docs.DoSave(*docs.FindPageDocument(mixed.string(), 1), &targetPath));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].first == 4616 || host.messages[0].first == 4622) << host.messages[0].first;
    // The target began as a copy of four.tif and must still hold the same bytes. The next check
    // asks that the work file is gone too: a failed save leaves neither a changed target nor
    // remains beside it.
    EXPECT_EQ(bytesOf(target), original);
    EXPECT_TRUE(noTempLeft(dir));
    EXPECT_TRUE(host.fatal.empty());
    docs.CloseDocumentsOfFile(mixed.string());

    // A read-only multi-page file is refused by Save with 4618.
    for (int n = 1; n <= 4; ++n)
        docs.FindPageDocument((dir / "all.tif").string(), n)->FileKind = 6;
    // All three write bits are taken away, so the file is read-only whichever class of user the
    // test runs as.
    fs::permissions(dir / "all.tif", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    host.messages.clear();
    EXPECT_FALSE(docs.DoFileSave(*docs.FindPageDocument((dir / "all.tif").string(), 1)));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, 4618);
}

// A save killed in the middle leaves its work file ".~KV<pid>_..." beside the file; the next
// save there removes it once that viewer is gone, and keeps the work file of a viewer still
// saving and the person's own files.
TEST_F(DocsTest, TheNextSaveRemovesTheWorkFileOfAKilledViewer)
{
    // Gets a process number that certainly belonged to a process and no longer does. _exit leaves
    // at once, without running the parent's exit handlers in the copy. Without waitpid the ended
    // child would remain as a zombie, and its number would still count as in use.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path stale = dir / (".~KV" + std::to_string(gone) + "_1_four.tif");
    // The parent of the test program is alive while the test runs, so a file with its number looks
    // like that of a viewer still saving.
    const fs::path running = dir / (".~KV" + std::to_string(::getppid()) + "_1_four.tif");
    // Begins like a work file but has no number after the prefix. A clean-up that went by the
    // prefix alone would delete it.
    const fs::path mine = dir / ".~KVnotes_four.tif";
    for (const fs::path& p : {stale, running, mine})
        std::ofstream(p) << "half";
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path four = dir / "four.tif";
    writeTiff(four, 2, true);
    ASSERT_NE(docs.OpenDocumentFile(four.string()), nullptr);
    CKvViewDoc* page1 = docs.FindPageDocument(four.string(), 1);
    ASSERT_NE(page1, nullptr);
    host.savePath = (dir / "one.tif").string();
    host.saveKind = 6;
    // The save goes to another file in the same folder. The clean-up covers the folder being saved
    // into and is not limited to work files of the file name being written.
    EXPECT_TRUE(docs.OnFileSaveAs(*page1));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(mine));
}

TEST_F(DocsTest, AMissingPageFailsTheSaveAndKeepsTheProgram)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path three = dir / "three.tif";
    writeTiff(three, 3);
    const std::vector<uint8_t> original = bytesOf(three);
    ASSERT_NE(docs.OpenDocumentFile(three.string()), nullptr);
    CKvViewDoc* page1 = docs.FindPageDocument(three.string(), 1);
    // Marks the page as changed, so the save has something to write.
    page1->Modified = true;
    // The document of page 2 goes away behind the file's back.
    docs.FindPageDocument(three.string(), 2)->PageNumber = 7;
    EXPECT_FALSE(docs.DoFileSave(*page1));
    ASSERT_EQ(host.messages.size(), 1u);
    // The text names the place that failed. The error stays a message: no fatal exit, all three
    // windows still there, and the file and folder as they were before.
    EXPECT_EQ(host.messages[0], (std::pair<int, std::string>{4355, "CKvViewDoc::OnSaveDocument(PAGE_NAI)"}));
    EXPECT_TRUE(host.fatal.empty());
    EXPECT_EQ(host.windows.size(), 3u);
    EXPECT_EQ(bytesOf(three), original);
    EXPECT_TRUE(noTempLeft(dir));
}

// Empties the viewer's key, reads the settings once, and then checks the store itself and not just
// the returned structure, because the first load also has to write the defaults. Afterwards it
// changes a few values and reads them back.
TEST(SettingsTest, FirstStartWritesTheFrameDefaults)
{
    // An empty viewer key, as on a first start.
    using kv::registry::Hive;
    const std::string key = kViewerKey;
    if (auto subs = kv::registry::subKeys(Hive::CurrentUser, key))
        for (const std::string& sub : *subs)
            (void)kv::registry::deleteKey(Hive::CurrentUser, key + "\\" + sub);
    (void)kv::registry::deleteKey(Hive::CurrentUser, key);

    // The one call whose side effect the rest of the test examines. It must come after the key was
    // emptied, or old values would take the place of the defaults.
    const FrameSettings s = loadFrameSettings();
    EXPECT_EQ(s.x, -1);
    EXPECT_FALSE(s.singlePageMode);
    EXPECT_EQ(s.pageLimit, 50);
    // Colours are held as one number with red in the lowest byte but stored as three values. Here
    // 0x00FFFF must appear in the table below as MarkColorR 255, MarkColorG 255 and MarkColorB 0.
    EXPECT_EQ(s.markColor, 0x00FFFFu) << "yellow: red and green, red in the low byte";
    EXPECT_EQ(s.labelBkColor, 0xFFFFFFu);
    EXPECT_EQ(s.stringFont.height, -27);
    // What the store holds afterwards, value by value as the settings table gives it.
    struct Value {
        const char* section;
        const char* name;
        uint32_t value;
    } written[] = {
        {"POS", "X", 0xFFFFFFFFu},       {"POS", "CY", 0xFFFFFFFFu},      {"POS", "MAXIMIZED", 0},
        {"POS", "HJ", 1},                {"Bar_State", "Bar0", 1},        {"Bar_State", "Bar4", 1},
        {"LINEINF", "StraightLineWidth", 3}, {"LINEINF", "LineArrow", 0}, {"LINEINF", "LineColorR", 0},
        {"MARK", "MarkColorB", 0},       {"MARK", "MarkColorG", 255},     {"MARK", "MarkColorR", 255},
        {"HOLLOW", "HollowWidth", 1},    {"LABELBK", "LabelBKColorB", 255}, {"FUSENFONT", "Height", 0xFFFFFFE5u},
        {"FILEFONT", "CharSet", 128},    {"STRINGFONT", "PitchAndFamily", 49}, {"CustColor", "CustColor15B", 255},
        {"CustColor", "CustColor00R", 255},
    };
    for (const Value& v : written) {
        const auto got = kv::registry::readDword(Hive::CurrentUser, key + "\\" + v.section, v.name);
        ASSERT_TRUE(got) << v.section << "\\" << v.name;
        EXPECT_EQ(*got, v.value) << v.section << "\\" << v.name;
    }
    EXPECT_EQ(kv::registry::readString(Hive::CurrentUser, key + "\\FILEFONT", "FaceName").value_or(""), "ＭＳ ゴシック");
    // The fallback 9 differs from the expected 0 on purpose, so an absent value fails the check
    // and is not mistaken for a stored 0.
    EXPECT_EQ(readDefaultDword("STOM").value_or(9), 0u);
    EXPECT_EQ(readDefaultDword("PageLimit").value_or(0), 50u);

    // STOM other than 1 is multi-page mode; 1 is single-page mode; a saved colour reads back.
    writeDefaultDword("STOM", 7);
    // Anything but 1 means multi-page, so a value outside the two known ones falls back to the
    // default mode.
    EXPECT_FALSE(loadFrameSettings().singlePageMode);
    FrameSettings changed = s;
    changed.singlePageMode = true;
    changed.lineColor = 0x123456;
    changed.bars[2] = false;
    // Saves a full set of settings in which three fields differ from the defaults. The colour
    // 0x123456 is split on the way, which the last check shows: its lowest byte, 0x56, is stored
    // as red.
    saveFrameSettings(changed);
    const FrameSettings again = loadFrameSettings();
    EXPECT_TRUE(again.singlePageMode);
    EXPECT_EQ(again.lineColor, 0x123456u);
    EXPECT_FALSE(again.bars[2]);
    EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, key + "\\LINEINF", "LineColorR").value_or(0), 0x56u);
}

// Checks the page size on its own first, by table, and then the command that uses it. The settings
// NEWSIZE, NEWDPI and NEWCOLORTYPE are read from the store at the time of the command, so writing
// them is how the test fills in the dialog.
TEST_F(DocsTest, FileNewMakesABlankPageThatAsksBeforeClosing)
{
    struct Case {
        uint32_t size, colours, dpi;
        int width, height, colourCode;
    } layouts[] = {
        {1, 3, 100, 1159, 819, 4}, // each side one less than nominal: single-precision 0.01
        {0, 0, 200, 1639, 2319, 1},
        {9, 1, 0, 1639, 2319, 6},  // unknown size is A4, resolution 0 is 200
        {7, 2, 100, 1649, 1159, 3},
        {4, 3, 5, 20, 29, 4},
    };
    for (const Case& c : layouts) {
        // The colour setting and the resulting code are different numberings: 0, 1, 2 and 3 become
        // 1, 6, 3 and 4. The second and third rows give the same size, because an unknown size and
        // a resolution of 0 fall back to what the second row names outright.
        const NewPageLayout s = newPageLayout(c.size, c.colours, c.dpi);
        EXPECT_EQ(s.width, c.width) << c.size << " " << c.dpi;
        EXPECT_EQ(s.height, c.height) << c.size << " " << c.dpi;
        EXPECT_EQ(s.colourCode, c.colourCode) << c.colours;
    }

    RecordingHost host;
    CKvViewDocs docs(host);
    docs.LibraryFolder = std::string(std::getenv("KV_BINARY_DIR")) + "/bin";
    writeDefaultDword("NEWSIZE", 1);
    writeDefaultDword("NEWDPI", 100);
    writeDefaultDword("NEWCOLORTYPE", 3);
    CKvViewDoc* doc = docs.OnFileNew();
    ASSERT_NE(doc, nullptr) << (host.messages.empty() ? 0 : host.messages[0].first);
    SIZE size{};
    doc->Page->GetSize(&size, FALSE);
    // The first row of the table above once more, now as a real page: size 1 at 100 dots per inch.
    // Colour setting 3 gives 24 bits.
    EXPECT_EQ(size.cx, 1159);
    EXPECT_EQ(size.cy, 819);
    DWORD bits = 0;
    doc->Page->GetBitCount(&bits);
    EXPECT_EQ(bits, 24u);
    EXPECT_EQ(doc->BaseTitle.rfind("Untitled", 0), 0u);
    EXPECT_TRUE(doc->IsNew);
    EXPECT_TRUE(doc->Modified);
    // The document keeps the path although the file has been deleted, so PathName of a new page
    // must not be read as a file that exists.
    EXPECT_FALSE(fs::exists(doc->PathName)) << "the temporary file is gone";

    // Closing asks the new-file question; Cancel keeps it, No lets it close.
    host.questionAnswer = 2;
    // Answer 2 is Cancel and makes the close fail, so the caller must keep the document. Answer 7
    // is No: the page may go without being saved, and SaveAllModified succeeds.
    EXPECT_FALSE(docs.SaveModified(*doc));
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], "新規作成ファイル " + doc->BaseTitle + " を保存しますか？");
    host.questionAnswer = 7;
    EXPECT_TRUE(docs.SaveAllModified());

    // Too small a page is refused with 520 and nothing is made.
    writeDefaultDword("NEWDPI", 5);
    writeDefaultDword("NEWSIZE", 4);
    host.messages.clear();
    // Size 4 at 5 dots per inch is the last row of the table, 20 x 29 pixels. The layout is still
    // computed for such a page; it is the command that refuses it. The one document counted below
    // is the page made earlier.
    EXPECT_EQ(docs.OnFileNew(), nullptr);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, 520);
    EXPECT_EQ(docs.CountPageDocuments(true), 1);
}

namespace {

// A 24-bit BMP whose pixel (x, y), y from the top, has the value (x << 8 | y) in green and blue.
fs::path writeBmp(const fs::path& path, int w, int h)
{
    // BMP rows are padded to a multiple of four bytes. A row 6 pixels wide has 18 bytes of colour
    // and takes 20.
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> b(54 + stride * size_t(h), 0);
    // Copies the number as it lies in memory. BMP fields have their low byte first, so this writes
    // the right order on a little-endian machine.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    // The pixels start after the 14 bytes of the file header and the 40 of the information header.
    // A 24-bit picture has no palette in between, hence 54.
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    // The resolution is given in pixels per metre: 3937 is 100 dots per inch.
    put32(38, 3937);
    put32(42, 3937);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A positive height means that the bottom row is stored first. For a picture 4 rows
            // high, the top row y = 0 is therefore at stored row 4 - 1 - 0 = 3.
            uint8_t* p = &b[54 + size_t(h - 1 - y) * stride + size_t(x) * 3];
            // The row goes into blue and the column into green, each cut to eight bits, and red
            // stays 0. In pictures up to 256 pixels a side, a single pixel tells where it came
            // from.
            p[0] = uint8_t(y);
            p[1] = uint8_t(x);
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

ANNOTOBJ* markerAt(RECT box)
{
    // The memory comes from calloc, so fields not set here are zero. Callers pass the record to
    // the page with AddObject and do not free it afterwards. The returned pointer is to the common
    // part at the start of the record, which is how all kinds of objects are handed around.
    auto* o = static_cast<ANNOTOBJ_AREA*>(std::calloc(1, sizeof(ANNOTOBJ_AREA)));
    o->common.type = 2;
    o->common.rect = box;
    o->common.flagC = 1;
    o->color = 0x00FFFF;
    return &o->common;
}

} // namespace

// A container keeps a row's bytes in 16 bits: a colour page wider than 21,845 pixels cannot go
// into one, and Save As says the page cannot be saved in that format, not that saving failed.
TEST_F(DocsTest, AColourPageTooWideForAContainerSaysWhy)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    // One pixel past the limit: 21,846 x 3 = 65,538 bytes in a row, where 16 bits end at 65,535. A
    // width of 21,845 would give exactly 65,535 and still fit.
    CKvViewDoc* wide = docs.OpenDocumentFile(writeBmp(dir / "wide.bmp", 21846, 2).string());
    ASSERT_NE(wide, nullptr);
    host.savePath = (dir / "wide.kvp").string();
    host.saveKind = 19;
    host.messages.clear();
    EXPECT_FALSE(docs.OnFileSaveAs(*wide));
    ASSERT_EQ(host.messages.size(), 1u);
    // Number 4616 is one of the two that the failed mixed save may give. Here it must be this one,
    // and no file of the chosen name may be left.
    EXPECT_EQ(host.messages[0].first, 4616);
    EXPECT_FALSE(fs::exists(dir / "wide.kvp"));
    EXPECT_TRUE(host.fatal.empty());
}

TEST_F(DocsTest, ReadAreaReadsTheStoredPixelsOfTheShownPlace)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* doc = docs.OpenDocumentFile(writeBmp(dir / "p.bmp", 6, 4).string());
    ASSERT_NE(doc, nullptr);
    // Stored 6 x 4; shown turned, the picture's pixel at the shown place is the engine's.
    for (int rotation : {0, 90, 180, 270}) {
        DWORD now = 0, d = 0;
        doc->Page->GetRotation(&now);
        // Rotate adds to the present turn, so the step is the difference between the wanted turn
        // and the current one. Adding 360 before taking the remainder keeps it from going
        // negative.
        doc->Page->Rotate((rotation - int(now) + 360) % 360, &d);
        SIZE shown{};
        // For 90 and 270 degrees the shown page is 4 x 6 while the stored one remains 6 x 4, so
        // the loops have to run over the shown size.
        doc->Page->GetSize(&shown, TRUE);
        for (LONG dy = 0; dy < shown.cy; ++dy)
            for (LONG dx = 0; dx < shown.cx; ++dx) {
                LONG sx = dx, sy = dy; // stored, top-down
                // A quarter turn to the left brings the stored right-hand column to the top: shown
                // (0, 0) is stored (5, 0), and shown (0, 5) is stored (0, 0). The other two turns
                // are worked out in the same way.
                if (rotation == 90) { sx = 6 - 1 - dy; sy = dx; }
                if (rotation == 180) { sx = 6 - 1 - dx; sy = 4 - 1 - dy; }
                if (rotation == 270) { sx = dy; sy = 4 - 1 - dx; }
                BYTE px[4] = {};
                ASSERT_TRUE(docs.ReadArea(*doc, RECT{dx, dy, dx + 1, dy + 1}, px));
                // The fixture wrote the row into blue and the column into green, so the two bytes
                // spell out the stored place the pixel was read from.
                ASSERT_EQ(px[0], sy) << rotation << " at " << dx << "," << dy;
                ASSERT_EQ(px[1], sx) << rotation << " at " << dx << "," << dy;
            }
    }
    // Nothing pending: the commit resets the transform state and marks the page modified.
    doc->Modified = false;
    // The page is marked as modified even though no edit was waiting, so calling this is itself a
    // change as far as saving is concerned.
    docs.CommitEdits(*doc, false, true, false);
    EXPECT_TRUE(doc->Modified);
    DWORD processed = 0;
    doc->Page->GetProcessed(&processed);
    EXPECT_EQ(processed, 1u);
}

TEST_F(DocsTest, BackupsRestoreOrdinaryAndKvpPages)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* bmp = docs.OpenDocumentFile(writeBmp(dir / "b.bmp", 40, 30).string());
    ASSERT_NE(bmp, nullptr);
    // A KVP page: the BMP written as a one-page container and opened.
    ASSERT_EQ(docs.SaveForOutput(*bmp, (dir / "k.kvp").string(), 300, 18), 1);
    CKvViewDoc* kvp = docs.OpenDocumentFile((dir / "k.kvp").string());
    ASSERT_NE(kvp, nullptr);
    ASSERT_EQ(kvp->FileKind, 18);

    for (CKvViewDoc* doc : {bmp, kvp}) {
        char image[kPathChars] = {}, pixels[kPathChars] = {};
        doc->Page->GetImageFile(image);
        doc->Page->GetPixelFile(pixels);
        // The two sorts of page keep their pixels in different places: an ordinary page in its
        // image file, a container page in a separate pixel file. The backup has to cover whichever
        // of them an edit rewrites.
        const std::string edited = doc == kvp ? pixels : image;
        const std::vector<uint8_t> before = bytesOf(edited), container = bytesOf(image);
        ASSERT_EQ(docs.MakeBackup(*doc, true), 1) << doc->BaseTitle;
        EXPECT_EQ(fs::path(doc->BackupFile1).filename().string().rfind("~KP", 0), 0u);
        // The page's pixels change, then the backup comes back over them.
        std::vector<uint8_t> changed = before;
        // Only the second half is inverted, so the headers at the start stay intact. Exclusive or
        // with 0xFF changes every byte it touches, whatever its value, so the file is certain to
        // differ from the backup.
        for (size_t i = changed.size() / 2; i < changed.size(); ++i)
            changed[i] ^= 0xFF;
        std::ofstream(edited, std::ios::binary).write(reinterpret_cast<const char*>(changed.data()),
                                                      std::streamsize(changed.size()));
        // Restoring uses the backup up: its file is gone afterwards, and a second call finds
        // nothing and returns 0. For the container page the container itself must be unchanged
        // too.
        ASSERT_EQ(docs.RestoreBackups(*doc, true), 1) << doc->BaseTitle;
        EXPECT_EQ(bytesOf(edited), before) << doc->BaseTitle;
        EXPECT_EQ(bytesOf(image), container) << doc->BaseTitle;
        EXPECT_FALSE(fs::exists(doc->BackupFile1));
        // Without a backup there is nothing to restore.
        EXPECT_EQ(docs.RestoreBackups(*doc, true), 0);
    }
}

TEST_F(DocsTest, OutputsWriteThePageOrTheWholeFile)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* tif = docs.OpenDocumentFile(writeTiff(dir / "three.tif", 3));
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(tif->FileKind, 6);
    // The mode decides how many pages go out: 200 all pages, 300 the page shown, 100 whatever the
    // dialog answers. The result is the number of pages written, or -1 for Cancel. A kind that
    // does not name a TIFF compression falls back to G3 when all pages are written.
    struct Case {
        const char* name;
        int mode, kind;
        int linkedAnswer; // what the linked-pages dialog answers: 1 the page shown, 0 all, -1 Cancel
        int result, pages, compression;
        int asked;
    } cases[] = {
        {"all pages as G4", 200, 8, 1, 3, 3, COMPRESSION_CCITTFAX4, 0},
        {"all pages, a kind that is no TIFF: G3", 200, 1, 1, 3, 3, COMPRESSION_CCITTFAX3, 0},
        {"the page shown", 300, 6, 1, 1, 1, COMPRESSION_NONE, 0},
        {"asked: the page shown", 100, 6, 1, 1, 1, COMPRESSION_NONE, 1},
        {"asked: all pages", 100, 8, 0, 3, 3, COMPRESSION_CCITTFAX4, 1},
        {"asked: cancelled writes nothing", 100, 7, -1, -1, 0, 0, 1},
    };
    int file = 0;
    for (const Case& c : cases) {
        // Each case writes to a new name. For the cancelled case this matters most, as a file left
        // by an earlier case would look like something written by this one.
        const fs::path out = dir / ("out_" + std::to_string(file++) + ".tif");
        host.linkedAnswer = c.linkedAnswer;
        host.linkedAsked = 0;
        EXPECT_EQ(docs.SaveForOutput(*tif, out.string(), c.mode, c.kind), c.result) << c.name;
        // libtiff is the judge here as well. For the cancelled case the expected 0, 0 is what
        // tiffPages gives when there is no file.
        EXPECT_EQ(tiffPages(out), (std::pair<int, int>{c.pages, c.compression})) << c.name;
        EXPECT_EQ(host.linkedAsked, c.asked) << c.name;
    }
    // KVP pages: all into one container of the asked kind.
    ASSERT_EQ(docs.SaveForOutput(*tif, (dir / "k3.kvp").string(), 200, 8), 3);
    ASSERT_EQ(docs.SaveForOutput(*tif, (dir / "one.kvp").string(), 300, 18), 1);
    CKvViewDoc* kvp = docs.OpenDocumentFile((dir / "one.kvp").string());
    ASSERT_NE(kvp, nullptr);
    EXPECT_EQ(docs.SaveForOutput(*kvp, (dir / "kvp.tif").string(), 300, 7), 1);
    EXPECT_EQ(tiffPages(dir / "kvp.tif").first, 1);
    // A file of one page is never asked about.
    host.linkedAsked = 0;
    // Mode 100 would normally ask, but a file of one page leaves nothing to choose, so the page is
    // written without the dialog.
    EXPECT_EQ(docs.SaveForOutput(*kvp, (dir / "kvp1.tif").string(), 100, 7), 1);
    EXPECT_EQ(host.linkedAsked, 0);
    EXPECT_TRUE(host.fatal.empty());
}

TEST_F(DocsTest, ReloadWithAnObjectOutsideAsksAndCancelDeletesTheEditedFile)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* doc = docs.OpenDocumentFile(writeBmp(dir / "wide.bmp", 200, 100).string());
    ASSERT_NE(doc, nullptr);
    ANNOTOBJ* inside = markerAt(RECT{10, 10, 40, 40});
    // Starts at x = 150, beyond the 100 columns of the narrower picture that is loaded later,
    // while the first marker ends at 40 and fits either way.
    ANNOTOBJ* outside = markerAt(RECT{150, 10, 190, 40});
    DWORD index = 0, d = 0;
    ASSERT_EQ(doc->Page->AddObject(&inside, &index, &d), S_OK);
    ASSERT_EQ(doc->Page->AddObject(&outside, &index, &d), S_OK);
    char work[kPathChars] = {};
    // The page does not work on the opened file itself but on this work file, so this is the file
    // that must stay as it was when the reload is cancelled.
    doc->Page->GetImageFile(work);
    const std::vector<uint8_t> before = bytesOf(work);

    // The linked program made the page narrower: the second object would be lost.
    const fs::path edited = writeBmp(dir / "edited.bmp", 100, 100);
    host.messages.clear();
    host.answers = {2}; // Cancel
    // The return value is 1 for a cancelled reload and 0 for one carried out. After Cancel the
    // edited file is deleted, which is why the test has to write it again before the second try.
    EXPECT_EQ(docs.ReloadFromFile(*doc, edited.string()), 1);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, 1291);
    EXPECT_FALSE(fs::exists(edited));
    EXPECT_EQ(bytesOf(work), before);
    DWORD objects = 0;
    doc->Page->GetObjectCount(&objects);
    EXPECT_EQ(objects, 2u);

    // OK keeps the object inside; the new image replaces the work file in place.
    writeBmp(edited, 100, 100);
    EXPECT_EQ(docs.ReloadFromFile(*doc, edited.string()), 0);
    SIZE size{};
    doc->Page->GetSize(&size, TRUE);
    EXPECT_EQ(size.cx, 100);
    // The scripted answers are used up, so the question is answered with OK. The object starting
    // at 150 goes, and the one inside is still there under the new picture.
    doc->Page->GetObjectCount(&objects);
    EXPECT_EQ(objects, 1u);
    char now[kPathChars] = {};
    doc->Page->GetImageFile(now);
    // The name must stay the same because others hold it: the new picture is written into the
    // existing work file and does not replace it by another one.
    EXPECT_STREQ(now, work) << "the work file keeps its name";
    EXPECT_TRUE(doc->Modified);
}

TEST_F(DocsTest, AnnotationsOnABitmapAreBurntInOrTheSaveIsCancelled)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path bmp = writeBmp(dir / "marked.bmp", 80, 60);
    const std::vector<uint8_t> original = bytesOf(bmp);
    CKvViewDoc* doc = docs.OpenDocumentFile(bmp.string());
    ASSERT_NE(doc, nullptr);
    ANNOTOBJ* marker = markerAt(RECT{10, 10, 30, 30});
    DWORD index = 0, d = 0;
    ASSERT_EQ(doc->Page->AddObject(&marker, &index, &d), S_OK);
    doc->Modified = true;

    // HJSAVE 0: the question 5898; Cancel writes nothing.
    writeDefaultDword("HJSAVE", 0);
    host.answers = {2};
    EXPECT_FALSE(docs.DoFileSave(*doc));
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages[0].first, 5898);
    EXPECT_EQ(bytesOf(bmp), original);
    EXPECT_TRUE(noTempLeft(dir));

    // HJSAVE 1: the marker is burnt into the saved pixels and the page keeps no objects.
    writeDefaultDword("HJSAVE", 1);
    host.messages.clear();
    EXPECT_TRUE(docs.DoFileSave(*doc));
    EXPECT_TRUE(host.messages.empty());
    DWORD objects = 9;
    doc->Page->GetObjectCount(&objects);
    EXPECT_EQ(objects, 0u);
    const std::vector<uint8_t> saved = bytesOf(bmp);
    // Size and depth are unchanged, so both files have the same layout and the same offset means
    // the same pixel in each.
    ASSERT_EQ(saved.size(), original.size());
    const size_t stride = (80 * 3 + 3) / 4 * 4;
    // Gives red, green and blue from the file's blue, green, red order, with y counted from the
    // top: row 0 is the last of the 60 stored rows.
    const auto pixel = [&](const std::vector<uint8_t>& b, int x, int y) {
        const uint8_t* p = &b[54 + size_t(60 - 1 - y) * stride + size_t(x) * 3];
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    // The point (20, 20) lies inside the marker's box from 10 to 30, while (60, 50) is far
    // outside. Together they show that the marker was drawn and that the rest of the picture was
    // not touched by it.
    EXPECT_NE(pixel(saved, 20, 20), pixel(original, 20, 20)) << "the marker is in the pixels";
    EXPECT_EQ(pixel(saved, 60, 50), pixel(original, 60, 50)) << "outside it nothing changed";
    EXPECT_FALSE(doc->Modified);
}

TEST_F(DocsTest, AnnotationsOnATiffPageStayObjectsInTheFile)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path tif = dir / "one.tif";
    writeTiff(tif, 1, true);
    CKvViewDoc* doc = docs.OpenDocumentFile(tif.string());
    ASSERT_NE(doc, nullptr);
    ANNOTOBJ* marker = markerAt(RECT{5, 5, 20, 20});
    DWORD index = 0, d = 0;
    ASSERT_EQ(doc->Page->AddObject(&marker, &index, &d), S_OK);
    doc->Modified = true;
    writeDefaultDword("HJSAVE", 1);
    // The setting that burns objects into a bitmap has no such effect here, because a TIFF page
    // can carry its objects along in the file.
    EXPECT_TRUE(docs.DoFileSave(*doc));
    DWORD objects = 0;
    doc->Page->GetObjectCount(&objects);
    EXPECT_EQ(objects, 1u) << "a TIFF page keeps its objects";
    // The annotation block of the page: private tag 32932, as libtiff reads the directory.
    TIFF* t = TIFFOpen(tif.c_str(), "r");
    ASSERT_NE(t, nullptr);
    bool found = false;
    // Goes through the directory entries that libtiff has no field of its own for. That is enough
    // to show that the block was written; its content is checked by reopening the file in the next
    // test.
    const int count = TIFFGetTagListCount(t);
    for (int i = 0; i < count; ++i)
        found = found || TIFFGetTagListEntry(t, i) == 32932;
    TIFFClose(t);
    EXPECT_TRUE(found);
}

namespace {

// Notices shown through information are kept apart from messages, by their string number only, so
// a test can ask that one sort came up and the other did not.
struct InformingHost : RecordingHost {
    std::vector<int> information_;
    void information(int stringId, const std::string&) override { information_.push_back(stringId); }
};

} // namespace

// Makes one record with each drawing tool, saves, closes everything, and reads the file with a new
// collection. What is compared at the end can then only have come from the file, not from memory.
TEST_F(DocsTest, EveryToolsRecordSurvivesATiffAndReopening)
{
    InformingHost host;
    const fs::path tif = dir / "notes.tif";
    writeTiff(tif, 1, true);
    AnnotationDefaults d;
    d.hollowWidth = 4;
    d.straightLineWidth = 3;
    d.lineArrow = 3;
    LOGFONTA font{};
    font.lfHeight = -20;
    std::strcpy(font.lfFaceName, "IPAMincho");
    const auto stampDib = kittest::sampleDib(12, 8, 24);
    const POINT stroke[] = {{30, 5}, {10, 25}, {35, 30}};
    {
        CKvViewDocs docs(host);
        CKvViewDoc* doc = docs.OpenDocumentFile(tif.string());
        ASSERT_NE(doc, nullptr);
        const RecordStamp s{993600303u, 1};
        ObjectSelection selection;
        // The order counts: objects are numbered from 1 in the order they are added, and the
        // tables of kinds and boxes further down follow the same order.
        AnnotPtr records[] = {
            makeAreaRecord(kKindMarker, {20, 20, 5, 5}, d, s),
            makeAreaRecord(kKindRectangle, {10, 10, 40, 30}, d, s),
            makeAreaRecord(kKindFilledRectangle, {2, 2, 9, 9}, d, s),
            makeLineRecord({45, 10}, {5, 30}, d, s),
            makeFreehandRecord(stroke, d, s),
            makeTextRecord(kKindSticky, {5, 5, 45, 25}, "付箋の文\r\n二行目", font, 0x000000FF, d.labelBkColor, 200, s),
            makeTextRecord(kKindString, {1, 30, 40, 40}, "文字列", font, 0x00FF0000, 0x00FFFFFF, 200, s),
            makeTextRecord(kKindTextStamp, {1, 1, 30, 8}, "2001/06/27 09:05:03", font, 0x000000FF, 0, 200, s),
            makeTextRecord(kKindFileText, {3, 3, 44, 20}, "ファイルの文", font, 0x00000000, 0, 200, s),
            makeImageStampRecord({20, 20, 32, 28}, "/stamps/seal.bmp", stampDib, s),
        };
        int n = 0;
        for (AnnotPtr& r : records) {
            ASSERT_TRUE(r) << n;
            // The record is moved into the page, so the entry in the array must not be used again.
            // A result of 0 means it was added, and the selection then holds just the new number.
            ASSERT_EQ(docs.CreateObject(*doc, std::move(r), selection), 0) << n;
            ++n;
            EXPECT_EQ(selection.selected(), std::vector<int>{n}) << "the new object alone is selected";
        }
        writeDefaultDword("HJSAVE", 1);
        ASSERT_TRUE(docs.DoFileSave(*doc));
        // All documents are closed before the collection itself goes, so the second opening below
        // cannot find the file still open and bring up the old pages.
        docs.CloseAllDocuments();
    }
    CKvViewDocs docs(host);
    CKvViewDoc* doc = docs.OpenDocumentFile(tif.string());
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(docs.GetObjectCount(*doc), 10u);
    const int kinds[] = {2, 18, 24, 8, 16, 1, 4, 20, 23, 21};
    // The boxes are in order even where the drawing was not. The marker dragged from (20, 20) back
    // to (5, 5) is stored as 5, 5, 20, 20, and the freehand box is the extent of its three points:
    // x from 10 to 35, y from 5 to 30.
    const RECT boxes[] = {{5, 5, 20, 20},  {10, 10, 40, 30}, {2, 2, 9, 9},  {5, 10, 45, 30},  {10, 5, 35, 30},
                          {5, 5, 45, 25},  {1, 30, 40, 40},  {1, 1, 30, 8}, {3, 3, 44, 20},   {20, 20, 32, 28}};
    for (int i = 0; i < 10; ++i) {
        const ANNOTOBJ* o = docs.GetObject(*doc, i + 1);
        ASSERT_NE(o, nullptr) << i;
        EXPECT_EQ(o->type, kinds[i]) << i;
        EXPECT_EQ(o->rect.left, boxes[i].left) << i;
        EXPECT_EQ(o->rect.top, boxes[i].top) << i;
        EXPECT_EQ(o->rect.right, boxes[i].right) << i;
        EXPECT_EQ(o->rect.bottom, boxes[i].bottom) << i;
    }
    // Which structure lies behind the common part depends on the type, so these casts are valid
    // only because the loop above has checked the kind of each object.
    const auto* rect = reinterpret_cast<const ANNOTOBJ_AREA*>(docs.GetObject(*doc, 2));
    EXPECT_EQ(rect->lineWidth, 4);
    EXPECT_EQ(rect->color, d.hollowColor);
    const auto* line = reinterpret_cast<const ANNOTOBJ_LINE*>(docs.GetObject(*doc, 4));
    ASSERT_EQ(line->pointCount, 2);
    // The box has lost the direction of the line, so the points have to keep it: the arrow's place
    // depends on which end was drawn first.
    EXPECT_EQ(line->points[0].x, 45) << "a line drawn right to left keeps its start point";
    EXPECT_EQ(line->arrow, 3);
    EXPECT_EQ(line->lineWidth, 3);
    const auto* freehand = reinterpret_cast<const ANNOTOBJ_LINE*>(docs.GetObject(*doc, 5));
    ASSERT_EQ(freehand->pointCount, 3);
    EXPECT_EQ(freehand->points[1].x, 10);
    const auto* sticky = reinterpret_cast<const ANNOTOBJ_TEXT*>(docs.GetObject(*doc, 6));
    EXPECT_STREQ(sticky->text, "付箋の文\r\n二行目");
    EXPECT_EQ(sticky->textColor, 0x000000FFu);
    EXPECT_STREQ(sticky->font.lfFaceName, "IPAMincho");
    const auto* stamp = reinterpret_cast<const ANNOTOBJ_IMAGE*>(docs.GetObject(*doc, 10));
    EXPECT_EQ(stamp->bitmap.biWidth, 12);
    EXPECT_EQ(stamp->bitmap.biHeight, 8);
    EXPECT_TRUE(host.information_.empty());
}

TEST_F(DocsTest, TenThousandObjectsStopEveryTool)
{
    InformingHost host;
    CKvViewDocs docs(host);
    const fs::path tif = dir / "full.tif";
    writeTiff(tif, 1, true);
    CKvViewDoc* doc = docs.OpenDocumentFile(tif.string());
    ASSERT_NE(doc, nullptr);
    // Fills the page through the page object directly, one tiny marker after another, up to the
    // limit. The commands tried afterwards therefore meet a page that is exactly full.
    for (int i = 0; i < kAnnotObjMax; ++i) {
        ANNOTOBJ* marker = markerAt(RECT{1, 1, 5, 5});
        DWORD index = 0, d = 0;
        ASSERT_EQ(doc->Page->AddObject(&marker, &index, &d), S_OK);
    }
    ObjectSelection selection;
    // Some selection has to exist beforehand, otherwise a command that cleared it on failure would
    // go unnoticed.
    selection.selectOnly(7, kKindMarker);
    const AnnotationDefaults d;
    EXPECT_EQ(docs.CreateObject(*doc, makeAreaRecord(kKindRectangle, {1, 1, 9, 9}, d, {}), selection), -1);
    EXPECT_EQ(host.information_, std::vector<int>{1027});
    EXPECT_EQ(selection.selected(), std::vector<int>{7}) << "the selection stays";
    EXPECT_EQ(docs.GetObjectCount(*doc), uint32_t(kAnnotObjMax));
    AnnotPtr more = makeLineRecord({1, 1}, {5, 5}, d, {});
    // The record is passed as an owning pointer and is taken over only on success. On -1 the
    // caller still owns it and may use it or let it go.
    EXPECT_EQ(docs.AddObject(*doc, more, nullptr), -1);
    EXPECT_TRUE(more) << "a refused record stays the caller's";
}

namespace {

// Declared ahead because the turning test uses it before its definition further down.
std::vector<uint8_t> pagePixels(CKvViewDoc& doc);

// The page as the page object holds it, as a PPM for the oracle.
void writePagePpm(CKvViewDoc& doc, const fs::path& path)
{
    // FALSE asks for the stored size, so a page that is only shown turned is written in its stored
    // position. Tests that compare the page as shown have to turn the result themselves.
    SIZE stored{};
    doc.Page->GetSize(&stored, FALSE);
    DWORD infoSize = 0;
    BITMAPINFO* info = nullptr;
    doc.Page->GetBitmapInfoSize(&infoSize);
    doc.Page->GetBitmapInfo(&info);
    const int bits = info->bmiHeader.biBitCount;
    // Rows of a bitmap are rounded up to 32 bits. A 1-bit row of 70 pixels needs 3 words, so (70 +
    // 31) / 32 x 4 = 12 bytes.
    const size_t stride = (size_t(stored.cx) * size_t(bits) + 31) / 32 * 4;
    // Builds a packed bitmap: the header with its palette first, and the rows straight after it.
    // infoSize covers the palette, so the same offset works for all depths.
    std::vector<uint8_t> dib(infoSize + stride * size_t(stored.cy));
    std::memcpy(dib.data(), info, infoSize);
    RECT all{0, 0, stored.cx, stored.cy};
    DWORD detail = 0;
    // A failed ASSERT leaves only this helper and not the test that called it; the caller goes on
    // with whatever file is there.
    ASSERT_EQ(doc.Page->ReadImage(&all, dib.data() + infoSize, 0, &detail), S_OK);
    kittest::writePpm(dib, path);
}

fs::path writeKitBmp(const fs::path& path, int w, int h, unsigned bits)
{
    const auto dib = kittest::sampleDib(w, h, bits);
    kv::imagekit::SaveOptions o;
    o.format = kv::imagekit::kFormatBmp;
    EXPECT_TRUE(kv::imagekit::savePage(path, dib, o).has_value());
    return path;
}

} // namespace

TEST_F(DocsTest, QuarterTurnsEqualImageMagickTurnTheObjectsAndUndo)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    // The command's code counts turns to the left, ImageMagick counts them to the right. A left
    // turn of 90 is therefore compared with -90, and the command's 270 with 90.
    struct Case {
        const char* name;
        unsigned bits;
        bool kvp;
        int code;
        const char* degrees;
    } const cases[] = {
        {"1-bit left", 1, false, 90, "-90"},   {"1-bit 180", 1, false, 180, "180"},
        {"24-bit right", 24, false, 270, "90"}, {"24-bit KVP left", 24, true, 90, "-90"},
    };
    int file = 0;
    for (const Case& c : cases) {
        const fs::path bmp = writeKitBmp(dir / ("p" + std::to_string(file++) + ".bmp"), 70, 40, c.bits);
        CKvViewDoc* doc = docs.OpenDocumentFile(bmp.string());
        ASSERT_NE(doc, nullptr) << c.name;
        if (c.kvp) {
            // The container is written from the bitmap just opened, so both sorts of page start
            // from the same picture and can be judged against the same reference.
            const fs::path kvp = dir / ("p" + std::to_string(file++) + ".kvp");
            ASSERT_EQ(docs.SaveForOutput(*doc, kvp.string(), 300, 18), 1) << c.name;
            doc = docs.OpenDocumentFile(kvp.string());
            ASSERT_NE(doc, nullptr) << c.name;
        }
        writePagePpm(*doc, dir / "before.ppm");
        const auto pixels = pagePixels(*doc);
        ANNOTOBJ* marker = markerAt(RECT{5, 5, 20, 10});
        DWORD index = 0, d = 0;
        ASSERT_EQ(doc->Page->AddObject(&marker, &index, &d), S_OK);

        ASSERT_EQ(docs.RotatePage90(*doc, c.code), 1) << c.name;
        SIZE size{};
        doc->Page->GetSize(&size, FALSE);
        // A quarter turn swaps the stored sides, 70 x 40 becoming 40 x 70. The half turn keeps
        // them, which is why only the code 180 expects 70.
        EXPECT_EQ(size.cx, c.code == 180 ? 70 : 40) << c.name;
        writePagePpm(*doc, dir / "after.ppm");
        ASSERT_TRUE(kittest::magick({(dir / "before.ppm").string(), "-rotate", c.degrees, (dir / "ref.ppm").string()}));
        EXPECT_EQ(kittest::differingPixels(dir / "after.ppm", dir / "ref.ppm"), 0) << c.name;
        const RECT turned = docs.GetObject(*doc, 1)->rect;
        // The box 5, 5, 20, 10 is turned with the page of 70 x 40. To the left, the old y becomes
        // x and the new y is 70 minus the old x: 5, 50, 10, 65. The half turn gives 50, 30, 65, 35
        // and the right turn 30, 5, 35, 20.
        const RECT expected = c.code == 90    ? RECT{5, 70 - 20, 10, 70 - 5}
                              : c.code == 180 ? RECT{70 - 20, 40 - 10, 70 - 5, 40 - 5}
                                              : RECT{40 - 10, 5, 40 - 5, 20};
        EXPECT_EQ(turned.left, expected.left) << c.name;
        EXPECT_EQ(turned.top, expected.top) << c.name;
        EXPECT_EQ(turned.right, expected.right) << c.name;
        EXPECT_EQ(turned.bottom, expected.bottom) << c.name;

        // Undo gives back the pixels, the size and the object; a second undo has nothing left.
        ASSERT_EQ(docs.RestoreBackupPage(*doc), 1) << c.name;
        doc->Page->GetSize(&size, FALSE);
        EXPECT_EQ(size.cx, 70) << c.name;
        EXPECT_EQ(pagePixels(*doc), pixels) << c.name;
        ASSERT_EQ(docs.GetObjectCount(*doc), 1u);
        EXPECT_EQ(docs.GetObject(*doc, 1)->rect.left, 5) << c.name;
        EXPECT_EQ(docs.GetObject(*doc, 1)->rect.bottom, 10) << c.name;
        EXPECT_EQ(docs.RestoreBackupPage(*doc), 0) << c.name;
        docs.CloseAllDocuments();
    }
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(DocsTest, TurnByAnAngleGrowsWithWhiteCornersOrKeepsThePageOnAFullDisk)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    // ImageMagick turns by three shears, which can add a pixel or two to the exact bounds on some
    // sizes; at this one its bounds are the exact ones within a pixel.
    const fs::path bmp = writeKitBmp(dir / "turn.bmp", 160, 100, 24);
    CKvViewDoc* doc = docs.OpenDocumentFile(bmp.string());
    ASSERT_NE(doc, nullptr);
    char image[kPathChars] = {};
    doc->Page->GetImageFile(image);
    const std::vector<uint8_t> before = bytesOf(image);

    // A disk without room: message 263, the work file and the page as they were, no backup left.
    docs.FreeSpaceOf = [](const std::string&) { return FreeSpace{0, 1u << 20, 1000, 0}; };
    // The angle is in hundredths of a degree, and negative is to the left, so -3000 is 30 degrees
    // left. The result is 0 on failure and 1 on success.
    EXPECT_EQ(docs.RotateByAngle(*doc, -3000), 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, 263);
    EXPECT_EQ(bytesOf(image), before);
    SIZE size{};
    doc->Page->GetSize(&size, FALSE);
    EXPECT_EQ(size.cx, 160);
    // An empty name means there is nothing to undo. If a backup name stayed behind after the
    // failed turn, the undo command would offer a step that never took place.
    EXPECT_TRUE(doc->BackupFile1.empty());

    // With room: 30 degrees to the left, the size ImageMagick gives and white corners.
    docs.FreeSpaceOf = GetDriveFreeSpace;
    std::vector<int> seen;
    EXPECT_EQ(docs.RotateByAngle(*doc, -3000, [&](int p) { seen.push_back(p); }), 1);
    writePagePpm(*doc, dir / "after.ppm");
    // The reference is made from the bytes of the work file taken before the turn, so both
    // programs start from the same pixels.
    kittest::writeFile(dir / "src.bmp", before);
    ASSERT_TRUE(kittest::magick({(dir / "src.bmp").string(), "-background", "white", "-rotate", "-30", "+repage",
                                 (dir / "ref.ppm").string()}));
    const std::string refSize = kittest::identify(dir / "ref.ppm", "%w %h");
    doc->Page->GetSize(&size, FALSE);
    // The exact bounds are 160 x cos 30 + 100 x sin 30 = 188.6 across and 160 x sin 30 + 100 x cos
    // 30 = 166.6 down. Rounding differs between the programs, hence the tolerance of one pixel.
    EXPECT_NEAR(size.cx, std::stoi(refSize), 1);
    EXPECT_NEAR(size.cy, std::stoi(refSize.substr(refSize.find(' ') + 1)), 1);
    // The first and the last pixel of the turned page lie outside the slanted picture. Their
    // colours are printed one after the other, so white in both corners reads as twelve times F.
    EXPECT_EQ(kittest::identify(dir / "after.ppm", "%[hex:p{0,0}]%[hex:p{" + std::to_string(size.cx - 1) + "," +
                                                       std::to_string(size.cy - 1) + "}]"),
              "FFFFFFFFFFFF");
    ASSERT_FALSE(seen.empty());
    // Progress may repeat a value but must not go back, and it must reach 100, or a progress bar
    // would stop short.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(fs::exists(doc->BackupFile1));
}

namespace {

// The stored pixels of the whole page.
std::vector<uint8_t> pagePixels(CKvViewDoc& doc)
{
    SIZE stored{};
    doc.Page->GetSize(&stored, FALSE);
    DWORD bits = 0;
    doc.Page->GetBitCount(&bits);
    // Holds the rows alone, padded to 32 bits, without header or palette. Two pages with equal
    // rows but different palettes would compare equal, so tests that change colours look at the
    // palette separately.
    std::vector<uint8_t> rows((size_t(stored.cx) * bits + 31) / 32 * 4 * size_t(stored.cy));
    RECT all{0, 0, stored.cx, stored.cy};
    DWORD detail = 0;
    // Uses EXPECT and not ASSERT because the function returns a value, and ASSERT may only be used
    // where the function returns nothing.
    EXPECT_EQ(doc.Page->ReadImage(&all, rows.data(), 0, &detail), S_OK);
    return rows;
}

std::vector<std::string> objectBoxes(CKvViewDocs& docs, CKvViewDoc& doc)
{
    std::vector<std::string> out;
    // Writes each object as its type and box, such as "2:5,5,20,15", in the page's order.
    // Comparing whole lists of strings checks number, order, kinds and places together, and a
    // failure prints them readably.
    for (uint32_t n = 1; n <= docs.GetObjectCount(doc); ++n) {
        const RECT r = docs.GetObject(doc, int(n))->rect;
        out.push_back(std::to_string(docs.GetObject(doc, int(n))->type) + ":" + std::to_string(r.left) + "," +
                      std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom));
    }
    return out;
}

void addMarker(CKvViewDoc& doc, RECT box)
{
    // The page takes the record over when it is added, so the pointer is not used again here.
    ANNOTOBJ* marker = markerAt(box);
    DWORD index = 0, d = 0;
    ASSERT_EQ(doc.Page->AddObject(&marker, &index, &d), S_OK);
}

} // namespace

// Runs every command that can be undone through the same steps on a fresh page with two markers:
// change, undo, commit, compare. The point is that nothing of the change may come back with the
// commit.
TEST_F(DocsTest, EveryUndoKindGivesBackPixelsAndObjects)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    struct Case {
        const char* name;
        int kind;
        // Each entry performs its command and tells whether it took effect. The commands that work
        // on a selection click at (10, 10) first, which lies in the first marker only.
        std::function<bool(CKvViewEdit&)> run;
    } const cases[] = {
        {"erase inside", 1, [](CKvViewEdit& e) { e.Areas.addRectangle({4, 4, 30, 20}); return e.Erase(true); }},
        {"despeckle", 4, [](CKvViewEdit& e) { return e.Despeckle(); }},
        {"deskew", 5, [](CKvViewEdit& e) { return e.Deskew(); }},
        {"delete", 7, [](CKvViewEdit& e) { e.Selection.click(e.objects(), {10, 10}, false); return e.DeleteSelected(); }},
        {"duplicate", 10, [](CKvViewEdit& e) { e.Selection.click(e.objects(), {10, 10}, false); return e.Duplicate(); }},
        {"rotate left", 12, [](CKvViewEdit& e) { return e.Rotate90(90) == 1; }},
        {"turn by 30", 12, [](CKvViewEdit& e) { return e.RotateByAngle(3000) == 1; }},
        {"burn in all", 15, [](CKvViewEdit& e) { return e.BurnIn(); }},
    };
    int file = 0;
    for (const Case& c : cases) {
        const fs::path bmp = writeKitBmp(dir / ("u" + std::to_string(file++) + ".bmp"), 64, 48, 1);
        CKvViewDoc* doc = docs.OpenDocumentFile(bmp.string());
        ASSERT_NE(doc, nullptr) << c.name;
        addMarker(*doc, {5, 5, 25, 15});
        addMarker(*doc, {30, 20, 50, 40});
        const auto pixels = pagePixels(*doc);
        const auto boxes = objectBoxes(docs, *doc);
        CKvViewEdit edit(docs, *doc, host);
        ASSERT_TRUE(c.run(edit)) << c.name;
        EXPECT_EQ(edit.undoKind(), c.kind) << c.name;
        EXPECT_TRUE(edit.canUndo()) << c.name;
        edit.UndoLast();
        // Undo is one level deep, so after it the command must be unavailable. The emptied list of
        // hidden objects shows that a deletion taken back leaves no object waiting for removal.
        EXPECT_FALSE(edit.canUndo()) << c.name << ": a second undo is greyed";
        EXPECT_TRUE(edit.Hidden.empty()) << c.name;
        // What the next commit would write is what the page held before.
        edit.Commit(true, true, true);
        EXPECT_EQ(pagePixels(*doc), pixels) << c.name;
        EXPECT_EQ(objectBoxes(docs, *doc), boxes) << c.name;
        docs.CloseAllDocuments();
    }
}

TEST_F(DocsTest, EditsOfObjectsAndAreas)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path bmp = writeKitBmp(dir / "edit.bmp", 100, 80, 24);
    CKvViewDoc* doc = docs.OpenDocumentFile(bmp.string());
    ASSERT_NE(doc, nullptr);
    addMarker(*doc, {85, 65, 95, 75}); // 1, at the bottom-right edge
    addMarker(*doc, {5, 5, 20, 15});   // 2
    CKvViewEdit edit(docs, *doc, host);
    EXPECT_FALSE(edit.noVisibleObjects()) << "mirror is greyed while an object shows";

    // Duplicates: the copy of the object at the edge goes 10 left and up, and so does every later one.
    edit.SelectAll();
    // The selection lists the newest object first, so two objects read as 2, 1.
    ASSERT_EQ(edit.Selection.selected(), (std::vector<int>{2, 1}));
    ASSERT_TRUE(edit.Duplicate());
    // Object 3 is the copy of object 1 and 4 the copy of 2, so the copies are made in page order
    // although the selection runs the other way. Both are shifted by -10: 85, 65 becomes 75, 55,
    // and 5, 5 becomes -5, -5, past the page's edge.
    EXPECT_EQ(objectBoxes(docs, *doc), (std::vector<std::string>{"2:85,65,95,75", "2:5,5,20,15", "2:75,55,85,65",
                                                                 "2:-5,-5,10,5"}));
    EXPECT_EQ(edit.Selection.selected(), (std::vector<int>{4, 3}));
    edit.UndoLast();
    EXPECT_EQ(docs.GetObjectCount(*doc), 2u);

    // Delete hides; undo shows again; the next edit makes a delete final.
    edit.Selection.click(edit.objects(), {10, 10}, false);
    host.answers = {2};
    // The script holds a single answer, so this first attempt is cancelled and the same call below
    // gets the default OK.
    EXPECT_FALSE(edit.DeleteSelected()) << "Cancel of 5898";
    EXPECT_EQ(host.messages.back().first, 5898);
    ASSERT_TRUE(edit.DeleteSelected());
    EXPECT_EQ(edit.Hidden, std::vector<int>{2});
    // A deleted object still counts and keeps its number until the commit. Code that draws or hits
    // objects has to look at hidden and cannot rely on the count.
    EXPECT_EQ(docs.GetObjectCount(*doc), 2u);
    EXPECT_TRUE(edit.objects()[1].hidden);
    edit.UndoLast();
    EXPECT_FALSE(edit.objects()[1].hidden);
    edit.Selection.click(edit.objects(), {10, 10}, false);
    ASSERT_TRUE(edit.DeleteSelected());
    // Now the hidden object is really removed, and after this it cannot be brought back by showing
    // it again.
    edit.Commit(true, true, true);
    EXPECT_EQ(objectBoxes(docs, *doc), std::vector<std::string>{"2:85,65,95,75"});

    // Burn-in of all hides n..1 and changes pixels only inside the objects' boxes; the mirror
    // becomes available.
    const auto before = pagePixels(*doc);
    ASSERT_TRUE(edit.BurnIn());
    // Burning in draws the objects into the pixels and then hides the records, so they are not
    // drawn a second time on top of their own picture. The commit below removes them.
    EXPECT_EQ(edit.Hidden, std::vector<int>{1});
    EXPECT_TRUE(edit.noVisibleObjects());
    const auto after = pagePixels(*doc);
    ASSERT_EQ(after.size(), before.size());
    const size_t stride = (100 * 24 + 31) / 32 * 4;
    int changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i])
            continue;
        ++changed;
        // Turns a byte offset back into a pixel. A row has 300 bytes, so offset 3255 is in stored
        // row 10, byte 255: x = 85 and y = 79 - 10 = 69.
        const int x = int((i % stride) / 3), y = 79 - int(i / stride); // rows bottom-up
        EXPECT_TRUE(x >= 85 && x <= 95 && y >= 65 && y <= 75) << x << "," << y;
    }
    // Without this the loop would also pass if the burn-in had drawn nothing at all.
    EXPECT_GT(changed, 0);

    // Erase outside: nothing changes until the commit, then only what no shape covers.
    edit.Commit(true, true, true);
    const auto burnt = pagePixels(*doc);
    edit.Areas.addRectangle({10, 10, 40, 30});
    // With false the area outside the shapes is erased. Until the commit the stored pixels must
    // not change, so the person can still undo the step without a copy of the page.
    ASSERT_TRUE(edit.Erase(false));
    EXPECT_EQ(pagePixels(*doc), burnt);
    edit.Commit(true, true, true);
    const auto erased = pagePixels(*doc);
    // Two corners of the page and two points one pixel beyond the rectangle's left and right
    // sides. Together with the points checked next, they fix the border exactly.
    for (auto [x, y] : {std::pair{0, 0}, {99, 79}, {9, 20}, {41, 20}}) {
        const uint8_t* p = erased.data() + size_t(79 - y) * stride + size_t(x) * 3;
        EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y << " outside is white";
    }
    // The corners (10, 10) and (40, 30) are kept, so the right and bottom edges of a shape belong
    // to its inside when the outside is erased.
    for (auto [x, y] : {std::pair{10, 10}, {25, 20}, {40, 30}}) {
        const size_t at = size_t(79 - y) * stride + size_t(x) * 3;
        EXPECT_EQ(std::vector<uint8_t>(erased.begin() + ptrdiff_t(at), erased.begin() + ptrdiff_t(at + 3)),
                  std::vector<uint8_t>(burnt.begin() + ptrdiff_t(at), burnt.begin() + ptrdiff_t(at + 3)))
            << x << "," << y << " inside is kept";
    }
}

TEST_F(DocsTest, TrimKeepsTheAreaShownOnATurnedPageAndUndoGivesTheWholePageBack)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path bmp = writeKitBmp(dir / "trim.bmp", 90, 60, 24);
    CKvViewDoc* doc = docs.OpenDocumentFile(bmp.string());
    ASSERT_NE(doc, nullptr);
    DWORD d = 0;
    ASSERT_EQ(doc->Page->Rotate(90, &d), S_OK); // shown a quarter turn to the left: 60 x 90
    // Objects and areas are given in the coordinates of the page as shown, here 60 x 90, although
    // the file holds 90 x 60.
    addMarker(*doc, {15, 25, 30, 35});           // inside the box
    addMarker(*doc, {50, 80, 55, 85});           // outside
    const auto pixels = pagePixels(*doc);
    const auto boxes = objectBoxes(docs, *doc);
    CKvViewEdit edit(docs, *doc, host);
    edit.Areas.addRectangle({10, 20, 40, 50});

    // Cancel of 5644 (an object would go) changes nothing.
    host.answers = {2};
    EXPECT_FALSE(edit.Trim());
    // Trimming takes away objects that lie outside the area, so it asks first. Cancel must be
    // decided before a pixel or an object has changed.
    EXPECT_EQ(host.messages.back().first, 5644);
    EXPECT_EQ(pagePixels(*doc), pixels);
    EXPECT_EQ(objectBoxes(docs, *doc), boxes);

    ASSERT_TRUE(edit.Trim());
    EXPECT_EQ(edit.undoKind(), 8);
    SIZE shown{};
    doc->Page->GetSize(&shown, TRUE);
    EXPECT_EQ(shown.cx, 30);
    EXPECT_EQ(shown.cy, 30);
    // The remaining object moves with the new origin: 15, 25, 30, 35 minus (10, 20) gives 5, 5,
    // 20, 15. The other one, starting at (50, 80), is outside the box and has gone.
    EXPECT_EQ(objectBoxes(docs, *doc), std::vector<std::string>{"2:5,5,20,15"});
    // The page as shown against ImageMagick's crop of the turned picture.
    writePagePpm(*doc, dir / "stored.ppm");
    // The page is stored in its original position and shown turned, so the stored picture has to
    // be turned before it can be compared with the crop of the turned original.
    ASSERT_TRUE(kittest::magick({(dir / "stored.ppm").string(), "-rotate", "-90", (dir / "shown.ppm").string()}));
    ASSERT_TRUE(kittest::magick({bmp.string(), "-rotate", "-90", "-crop", "30x30+10+20", "+repage",
                                 (dir / "ref.ppm").string()}));
    EXPECT_EQ(kittest::differingPixels(dir / "shown.ppm", dir / "ref.ppm"), 0);

    edit.UndoLast();
    EXPECT_EQ(pagePixels(*doc), pixels);
    EXPECT_EQ(objectBoxes(docs, *doc), boxes);
    doc->Page->GetSize(&shown, TRUE);
    EXPECT_EQ(shown.cx, 60);

    // A polygon trim whitens what lies outside the polygon within its box.
    ASSERT_TRUE(edit.Areas.startPolygon({0, 0}));
    // The three points make a right-angled triangle with its long side from (40, 0) to (0, 40). A
    // point is inside while x + y is below 40.
    edit.Areas.releasePolygon({40, 0});
    ASSERT_TRUE(edit.Areas.closePolygon({0, 40}));
    host.answers = {1};
    ASSERT_TRUE(edit.Trim());
    writePagePpm(*doc, dir / "stored.ppm");
    ASSERT_TRUE(kittest::magick({(dir / "stored.ppm").string(), "-rotate", "-90", (dir / "poly.ppm").string()}));
    ASSERT_TRUE(kittest::magick({bmp.string(), "-rotate", "-90", "-crop", "40x40+0+0", "+repage",
                                 (dir / "whole.ppm").string()}));
    const auto poly = kittest::readFile(dir / "poly.ppm"), whole = kittest::readFile(dir / "whole.ppm");
    ASSERT_EQ(poly.size(), whole.size());
    // Both files end with 40 x 40 x 3 = 4800 bytes of pixels. Whatever comes before is the PPM
    // header, so its length need not be read from the text.
    const size_t head = poly.size() - 40 * 40 * 3;
    auto at = [&](const std::vector<uint8_t>& p, int x, int y) {
        const uint8_t* q = p.data() + head + (size_t(y) * 40 + size_t(x)) * 3;
        return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
    };
    // At (35, 35) the sum is 70, well outside; at (5, 5) it is 10, well inside. The last check
    // makes sure that the white at the first point comes from the trim and was not in the picture
    // already.
    EXPECT_EQ(at(poly, 35, 35), 0xFFFFFFu) << "outside the triangle";
    EXPECT_EQ(at(poly, 5, 5), at(whole, 5, 5)) << "inside it";
    EXPECT_NE(at(whole, 35, 35), 0xFFFFFFu) << "the fixture is not white there";
}

TEST_F(DocsTest, ResizeEqualsImageMagickAsksAboutObjectsAndUndoes)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    // A smooth picture: resampling methods agree on it closely.
    auto dib = kittest::sampleDib(240, 160, 24);
    // A row of 240 colour pixels is 720 bytes, already a multiple of four, so no padding has to be
    // added.
    const size_t stride = 240 * 3;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            uint8_t* p = dib.data() + 40 + size_t(159 - y) * stride + size_t(x) * 3;
            // The first two channels rise evenly from 0 to 255 across and down the page, and the
            // third is a slow wave between 38 and 218. There are no sharp edges, where methods of
            // resampling would differ most.
            p[0] = uint8_t(x * 255 / 239);
            p[1] = uint8_t(y * 255 / 159);
            p[2] = uint8_t(128 + 90 * std::sin(x / 17.0) * std::cos(y / 23.0));
        }
    const fs::path bmp = dir / "smooth.bmp";
    kv::imagekit::SaveOptions o;
    ASSERT_TRUE(kv::imagekit::savePage(bmp, dib, o).has_value());
    CKvViewDoc* doc = docs.OpenDocumentFile(bmp.string());
    ASSERT_NE(doc, nullptr);
    addMarker(*doc, {10, 10, 30, 30});    // stays
    addMarker(*doc, {90, 50, 200, 60});   // reaches over the new right edge: stays
    addMarker(*doc, {150, 20, 160, 30});  // starts beyond it: goes
    const auto pixels = pagePixels(*doc);
    const auto boxes = objectBoxes(docs, *doc);
    CKvViewEdit edit(docs, *doc, host);

    host.answers = {2};
    EXPECT_EQ(edit.Resize(130, 100), 0);
    EXPECT_EQ(host.messages.back().first, 5644);
    EXPECT_EQ(pagePixels(*doc), pixels);
    EXPECT_EQ(objectBoxes(docs, *doc), boxes);
    // A cancelled command must leave nothing to undo. An undo kind other than 0 here would offer
    // to take back a change that was never made.
    EXPECT_EQ(edit.undoKind(), 0);

    ASSERT_EQ(edit.Resize(130, 100), 1);
    EXPECT_EQ(edit.undoKind(), 13);
    // Resizing scales the picture but not the objects: the boxes keep their numbers. What decides
    // is the left edge against the new width of 130: 90 is below it and stays, 150 is beyond it
    // and goes.
    EXPECT_EQ(objectBoxes(docs, *doc), (std::vector<std::string>{"2:10,10,30,30", "2:90,50,200,60"}));
    writePagePpm(*doc, dir / "out.ppm");
    // The exclamation mark makes ImageMagick take the size as given. Without it the result would
    // keep the proportions of 240 x 160 and not be 130 x 100.
    ASSERT_TRUE(kittest::magick({bmp.string(), "-resize", "130x100!", (dir / "ref.ppm").string()}));
    EXPECT_EQ(kittest::identify(dir / "out.ppm", "%w %h"), "130 100");
    EXPECT_GT(kittest::psnr(dir / "out.ppm", dir / "ref.ppm"), 30.0);

    edit.UndoLast();
    EXPECT_EQ(pagePixels(*doc), pixels);
    EXPECT_EQ(objectBoxes(docs, *doc), boxes);
    // The same size changes nothing and leaves nothing to undo.
    EXPECT_EQ(edit.Resize(240, 160), 1);
    EXPECT_EQ(edit.undoKind(), 0);
    EXPECT_EQ(pagePixels(*doc), pixels);

    // Former sizes: newest first, twenty at most, the same size listed twice.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Bitmap Size" + std::to_string(i), text = "横 " + std::to_string(200 - i) + " × 縦 50";
        // The record only points to the name and the text, so both strings must live until
        // SetRegData has returned.
        ZUV_REGINF value{name.c_str(), 1, const_cast<char*>(text.c_str()), int32_t(text.size())};
        ASSERT_EQ(CZuvCommon().SetRegData(&value, 0, nullptr), 0);
    }
    recordFormerSize(200, 50);
    const auto sizes = readFormerSizes();
    // The twenty stored widths run from 200 down to 181. Putting a new 200 in front moves each one
    // down a place, so the last entry is now 182 and 181 has dropped out. The equal entry already
    // there is not removed.
    ASSERT_EQ(sizes.size(), 20u);
    EXPECT_EQ(sizes[0], "横 200 × 縦 50");
    EXPECT_EQ(sizes[1], "横 200 × 縦 50");
    EXPECT_EQ(sizes[2], "横 199 × 縦 50");
    EXPECT_EQ(sizes[19], "横 182 × 縦 50");
}

TEST_F(DocsTest, KeywordsOfNotesAndAStringReachTheCatalogInOrder)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    docs.LibraryFolder = std::string(std::getenv("KV_BINARY_DIR")) + "/bin";
    const fs::path filed = dir / "filed", loose = dir / "loose";
    fs::create_directories(filed);
    fs::create_directories(loose);
    for (const fs::path& folder : {filed, loose})
        writeTiff(folder / "page.tif", 1, true);
    CKvViewDoc* doc = docs.OpenDocumentFile((filed / "page.tif").string());
    CKvViewDoc* other = docs.OpenDocumentFile((loose / "page.tif").string());
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(other, nullptr);
    {
        // The filed folder's catalog with a row for the page.
        CZuvCatalog catalog;
        int mode = 0;
        // Only the first of the two folders gets a catalog. The other holds the same file and the
        // same objects, so the catalog is the one thing that can make the command differ between
        // them.
        ASSERT_EQ(catalog.GetMode(filed.c_str(), 0, &mode, 0, 1, 0), ZUV_CAT_CREATED);
        ASSERT_EQ(catalog.OpenDatabase(filed.c_str(), 0, 0, 1), 0);
        ZUV_DATAINF row{};
        // The row takes the path as the document spells it, since the keywords have to be matched
        // to this very row.
        std::snprintf(row.path, sizeof row.path, "%s", doc->PathName.c_str());
        row.page = 1;
        row.totalPages = 1;
        row.created = row.modified = 1000000000;
        row.mark = 1;
        row.colourBits = 24;
        ASSERT_EQ(catalog.WriteCatalog2(&row, nullptr), 0);
    }
    LOGFONTA font{};
    font.lfHeight = -12;
    const AnnotationDefaults d;
    for (CKvViewDoc* page : {doc, other}) {
        ObjectSelection ignored;
        // A string first, then the lower note, then the upper one, then a rectangle.
        ASSERT_EQ(docs.CreateObject(*page, makeTextRecord(kKindString, {5, 5, 40, 12}, "文字列の語", font, 0, 0xFFFFFF, 200, {}), ignored), 0);
        ASSERT_EQ(docs.CreateObject(*page, makeTextRecord(kKindSticky, {5, 30, 40, 40}, "下の付箋", font, 0, 0, 200, {}), ignored), 0);
        ASSERT_EQ(docs.CreateObject(*page, makeTextRecord(kKindSticky, {20, 10, 40, 20}, "上の付箋\r\n二行目", font, 0, 0, 200, {}), ignored), 0);
        ASSERT_EQ(docs.CreateObject(*page, makeAreaRecord(kKindRectangle, {1, 1, 9, 9}, d, {}), ignored), 0);
    }
    CKvViewEdit edit(docs, *doc, host);
    CKvViewEdit elsewhere(docs, *other, host);
    for (CKvViewEdit* e : {&edit, &elsewhere})
        e->SelectAll();
    EXPECT_FALSE(elsewhere.KeywordCommandEnabled()) << "a folder without a catalog";
    // The command needs two things: a catalog in the page's folder and a text object in the
    // selection. The end of the test takes away the second one.
    ASSERT_TRUE(edit.KeywordCommandEnabled());
    ASSERT_EQ(edit.RegisterKeywords(), 0);
    std::string out;
    // Reads the database with a separate program. Ordering by rowid gives the keywords in the
    // order they were written.
    ASSERT_EQ(kv::testing::runProgram({"sqlite3", (filed / "~IMCatDB.cdb").string(),
                                       "SELECT group_concat(ｷｰﾜｰﾄﾞ, '|') FROM (SELECT ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ ORDER BY rowid)"},
                                      &out),
              0);
    // Notes come before strings, although the string stands highest on the page. Among the notes
    // the one with its top at 10 comes before the one at 30, and each line of a note becomes a
    // keyword of its own.
    EXPECT_EQ(out, "上の付箋|二行目|下の付箋|文字列の語\n");
    // Only text objects count for the command.
    edit.Selection.clear();
    // The point (3, 3) lies in the rectangle from 1 to 9, while the text objects begin at x = 5 or
    // further right.
    edit.Selection.click(edit.objects(), {3, 3}, false);
    EXPECT_FALSE(edit.KeywordCommandEnabled());
}

TEST_F(DocsTest, TextEditsTransparencyAndDrawingOrder)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path tif = dir / "order.tif";
    writeTiff(tif, 1, true);
    CKvViewDoc* doc = docs.OpenDocumentFile(tif.string());
    ASSERT_NE(doc, nullptr);
    LOGFONTA font{};
    font.lfHeight = -12;
    ObjectSelection ignored;
    const AnnotationDefaults d;
    ASSERT_EQ(docs.CreateObject(*doc, makeTextRecord(kKindSticky, {5, 5, 40, 20}, "元の文", font, 0, 0, 200, {}), ignored), 0);
    ASSERT_EQ(docs.CreateObject(*doc, makeAreaRecord(kKindMarker, {10, 10, 30, 30}, d, {}), ignored), 0);
    ASSERT_EQ(docs.CreateObject(*doc, makeAreaRecord(kKindRectangle, {12, 12, 28, 28}, d, {}), ignored), 0);
    CKvViewEdit edit(docs, *doc, host);

    // An edited note takes its new text; emptied, it goes.
    ASSERT_TRUE(edit.ApplyText(1, "新しい文\r\n二行目", font, 0x000000FF));
    EXPECT_STREQ(reinterpret_cast<const ANNOTOBJ_TEXT*>(docs.GetObject(*doc, 1))->text, "新しい文\r\n二行目");
    // A note without text would be invisible and could not be selected again, so emptying it
    // removes it. The objects behind it move up: the marker is number 1 from here on.
    ASSERT_TRUE(edit.ApplyText(1, "", font, 0));
    EXPECT_EQ(objectBoxes(docs, *doc), (std::vector<std::string>{"2:10,10,30,30", "18:12,12,28,28"}));

    // Transparency: the marker becomes an opaque filled rectangle and back.
    edit.Selection.click(edit.objects(), {10, 10}, false);
    ASSERT_EQ(edit.Selection.selected(), std::vector<int>{1});
    // The kind itself changes along with flagA, so other code that goes by the type sees another
    // sort of object after the command.
    ASSERT_TRUE(edit.ToggleTransparency());
    EXPECT_EQ(docs.GetObject(*doc, 1)->type, kKindFilledRectangle);
    EXPECT_EQ(docs.GetObject(*doc, 1)->flagA, 0);
    ASSERT_TRUE(edit.ToggleTransparency());
    EXPECT_EQ(docs.GetObject(*doc, 1)->type, kKindMarker);
    EXPECT_EQ(docs.GetObject(*doc, 1)->flagA, 1);

    // To the front: the marker is drawn last and stays selected under its new number.
    ASSERT_TRUE(edit.Reorder(0));
    EXPECT_EQ(objectBoxes(docs, *doc), (std::vector<std::string>{"18:12,12,28,28", "2:10,10,30,30"}));
    EXPECT_EQ(edit.Selection.selected(), std::vector<int>{2});
    // The opposite direction: the marker becomes number 1 and is drawn first, below the rectangle.
    ASSERT_TRUE(edit.Reorder(1));
    EXPECT_EQ(docs.GetObject(*doc, 1)->type, kKindMarker);
}

namespace {

std::string linePoints(CKvViewDocs& docs, CKvViewDoc& doc, int n)
{
    // Gives the points of object n in drawing order, such as "10,60 50,20". The object must be a
    // line or a freehand stroke, because its record is read as one without looking at the type.
    const auto* l = reinterpret_cast<const ANNOTOBJ_LINE*>(docs.GetObject(doc, n));
    std::string out;
    for (WORD i = 0; i < l->pointCount; ++i)
        out += (i ? " " : "") + std::to_string(l->points[i].x) + "," + std::to_string(l->points[i].y);
    return out;
}

} // namespace

TEST_F(DocsTest, DragsAndPropertyCommandsChangeOnlyTheSelectedKinds)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path tif = dir / "drags.tif";
    writeTiff(tif, 1, true);
    CKvViewDoc* doc = docs.OpenDocumentFile(tif.string());
    ASSERT_NE(doc, nullptr);
    LOGFONTA font{};
    font.lfHeight = -12;
    ObjectSelection ignored;
    const AnnotationDefaults d;
    ASSERT_EQ(docs.CreateObject(*doc, makeTextRecord(kKindSticky, {5, 5, 40, 20}, "付箋", font, 0, 0x80FFFF, 200, {}), ignored), 0);
    ASSERT_EQ(docs.CreateObject(*doc, makeLineRecord({10, 40}, {30, 20}, d, {}), ignored), 0);
    ASSERT_EQ(docs.CreateObject(*doc, makeAreaRecord(kKindRectangle, {50, 10, 70, 30}, d, {}), ignored), 0);
    ASSERT_EQ(docs.CreateObject(*doc, makeTextRecord(kKindString, {5, 50, 40, 60}, "文字", font, 0, 0xFFFFFF, 200, {}), ignored), 0);
    CKvViewEdit edit(docs, *doc, host);

    // A handle drag of the line: its bottom-right handle to (50, 60) doubles it about the top-left.
    edit.Selection.selectAt(edit.objects(), {30, 20, 30, 20});
    ASSERT_EQ(edit.Selection.selected(), std::vector<int>{2});
    // Handle 2 is the bottom-right corner. The box grows from 20 x 20 to 40 x 40 with its top-left
    // fixed at (10, 20), so every distance from that corner doubles: the point (10, 40) becomes
    // (10, 60) and (30, 20) becomes (50, 20).
    ASSERT_TRUE(edit.ResizeSelected(resizedBox({10, 20, 30, 40}, 2, {50, 60}), 2));
    EXPECT_EQ(objectBoxes(docs, *doc)[1], "8:10,20,50,60");
    EXPECT_EQ(linePoints(docs, *doc, 2), "10,60 50,20");
    // Dragged past the opposite corner it turns over.
    ASSERT_TRUE(edit.ResizeSelected(resizedBox({10, 20, 50, 60}, 0, {70, 60}), 0));
    EXPECT_EQ(objectBoxes(docs, *doc)[1], "8:50,60,70,60");
    EXPECT_EQ(linePoints(docs, *doc, 2), "70,60 50,60");
    // A flat line stays flat whatever height its box is given: the points have no height to scale.
    ASSERT_TRUE(edit.ResizeSelected(resizedBox({50, 60, 70, 60}, 2, {30, 40}), 2));
    EXPECT_EQ(objectBoxes(docs, *doc)[1], "8:30,40,50,60");
    EXPECT_EQ(linePoints(docs, *doc, 2), "30,60 50,60");
    // Two objects selected: no handle drag.
    edit.Selection.selectAt(edit.objects(), {55, 15, 55, 15});
    // selectAt adds to what is already selected, so the line chosen before stays selected beside
    // the rectangle. That is why the selection is cleared first further down.
    ASSERT_EQ(edit.Selection.selected(), (std::vector<int>{3, 2}));
    EXPECT_FALSE(edit.ResizeSelected({0, 0, 5, 5}, 2));

    // A move takes boxes and points past the page's edge; a move by nothing changes nothing.
    EXPECT_FALSE(edit.MoveSelected({0, 0}));
    // Boxes and points have to move together. The line's box goes from 30, 40, 50, 60 to -25, 45,
    // -5, 65, and its points go with it. Places off the page are allowed and not pulled back.
    ASSERT_TRUE(edit.MoveSelected({-55, 5}));
    EXPECT_EQ(objectBoxes(docs, *doc), (std::vector<std::string>{"1:5,5,40,20", "8:-25,45,-5,65", "18:-5,15,15,35",
                                                                 "4:5,50,40,60"}));
    EXPECT_EQ(linePoints(docs, *doc, 2), "-25,65 -5,65");

    // Colour, width, arrow and font each reach only the kinds that carry them.
    edit.Selection.clear();
    edit.Selection.selectAt(edit.objects(), {-100, -100, 1000, 1000});
    ASSERT_EQ(edit.Selection.selected(), (std::vector<int>{4, 3, 2, 1}));
    // The question what the dialog should show at first is answered in selection order. Colour and
    // width look on until an object has one; the arrow looks at the first selected object alone.
    EXPECT_EQ(edit.FirstSelectedColour(), d.hollowColor) << "the string has none; the rectangle is next";
    EXPECT_EQ(edit.FirstSelectedLineWidth(), d.hollowWidth);
    EXPECT_EQ(edit.FirstSelectedArrow(), -1) << "the first selected object is no line";
    ASSERT_TRUE(edit.SetColour(0x00123456));
    // The three widths are meant for different kinds. The straight line takes the 3 and the hollow
    // rectangle the 7; none of the four selected objects takes the 5.
    ASSERT_TRUE(edit.SetLineWidths(3, 5, 7));
    ASSERT_TRUE(edit.SetArrow(2));
    LOGFONTA big = font;
    big.lfHeight = -30;
    ASSERT_TRUE(edit.SetFont(big, 0x000000FF));
    const auto* note = reinterpret_cast<const ANNOTOBJ_TEXT*>(docs.GetObject(*doc, 1));
    const auto* line = reinterpret_cast<const ANNOTOBJ_LINE*>(docs.GetObject(*doc, 2));
    const auto* rect = reinterpret_cast<const ANNOTOBJ_AREA*>(docs.GetObject(*doc, 3));
    const auto* string = reinterpret_cast<const ANNOTOBJ_TEXT*>(docs.GetObject(*doc, 4));
    EXPECT_EQ(note->backColor, 0x00123456u);
    EXPECT_EQ(note->textColor, 0x000000FFu);
    EXPECT_EQ(note->font.lfHeight, -30);
    EXPECT_EQ(line->color, 0x00123456u);
    EXPECT_EQ(line->lineWidth, 3);
    EXPECT_EQ(line->arrow, 2);
    EXPECT_EQ(rect->color, 0x00123456u);
    EXPECT_EQ(rect->lineWidth, 7);
    // A note takes the colour as its background and a string does not take it at all, although
    // both are kept in the same kind of record.
    EXPECT_EQ(string->backColor, 0x00FFFFFFu) << "a string's background is not its colour";
    EXPECT_EQ(string->font.lfHeight, -30);
    EXPECT_EQ(objectBoxes(docs, *doc)[3], "4:5,50,40,60") << "a new font keeps the box";
    // Nothing selected: nothing changes and nothing is committed.
    edit.Selection.clear();
    EXPECT_FALSE(edit.SetColour(0));
    EXPECT_FALSE(edit.SetArrow(1));
}

namespace {

// A 24-bit TIFF of w x h at xdpi x ydpi: four colour blocks, so that the colours in use are known.
fs::path writeColourTiff(const fs::path& path, uint32_t w, uint32_t h, float xdpi, float ydpi)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    // The two resolutions may differ, which the information test uses to see whether they change
    // places when the page is shown turned.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, xdpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, ydpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(w * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // The four quarters get four different colours: (30, 60, 90), (220, 60, 160), (30,
            // 200, 160) and (220, 200, 90). The picture must be at least 2 pixels wide and high
            // for all of them to occur.
            const bool right = x >= w / 2, lower = y >= h / 2;
            row[x * 3] = right ? 220 : 30;
            row[x * 3 + 1] = lower ? 200 : 60;
            row[x * 3 + 2] = right == lower ? 90 : 160;
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    // No directory is written explicitly for this one page; closing the file writes the one that
    // is still open.
    TIFFClose(t);
    return path;
}

} // namespace

TEST_F(DocsTest, ImageInformationGivesTheShownSizeTheColoursInUseAndTheExifFacts)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path tif = writeColourTiff(dir / "info.tif", 60, 40, 300, 150);
    // The same picture as an Exif JPEG, its facts written by exiftool.
    const fs::path jpg = dir / "info.jpg";
    // The JPEG is made from the TIFF, so both have the same size and resolution, and only the Exif
    // facts tell them apart in the table.
    ASSERT_TRUE(kittest::magick({tif.string(), "-quality", "95", jpg.string()}));
    ASSERT_EQ(kv::testing::runProgram({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2001:06:27 09:05:03",
                                       "-Make=Kamera Werk", "-Model=KW-10", "-Copyright=Taro Yamada",
                                       "-ImageDescription=Harbour at dusk", jpg.string()}),
              0);
    const fs::path bitonal = writeKitBmp(dir / "info1.bmp", 50, 30, 1);

    const std::string none = kNoExifText;
    struct Case {
        const char* name;
        fs::path file;
        int turn; // the page shown turned by this many degrees
        int width, height, xdpi, ydpi, bits;
        bool exif;
        std::array<std::string, 5> texts; // TIME, MAKE, MODEL, PEOPLE, TITLE
    } cases[] = {
        {"exif jpeg", jpg, 0, 60, 40, 300, 150, 24, true,
         {"2001:06:27 09:05:03", "Kamera Werk", "KW-10", "Taro Yamada", "Harbour at dusk"}},
        {"tiff of the same picture", tif, 0, 60, 40, 300, 150, 24, false, {none, none, none, none, none}},
        {"tiff turned a quarter", tif, 90, 40, 60, 150, 300, 24, false, {none, none, none, none, none}},
        {"1-bit page", bitonal, 0, 50, 30, 200, 200, 1, false, {none, none, none, none, none}},
    };
    for (const Case& c : cases) {
        CKvViewDoc* doc = docs.OpenDocumentFile(c.file.string());
        ASSERT_NE(doc, nullptr) << c.name;
        DWORD d = 0;
        if (c.turn) {
            // Turned by a quarter, 60 x 40 at 300 x 150 must read as 40 x 60 at 150 x 300. If only
            // the sides were swapped, the printed size worked out from them would be wrong.
            ASSERT_EQ(doc->Page->Rotate(DWORD(c.turn), &d), S_OK);
        }
        ImageInfo info;
        ASSERT_EQ(docs.CollectImageInfo(*doc, info), 1) << c.name;
        EXPECT_EQ(std::vector<int>({info.width, info.height, info.xdpi, info.ydpi, info.bits}),
                  std::vector<int>({c.width, c.height, c.xdpi, c.ydpi, c.bits}))
            << c.name;
        EXPECT_EQ(info.exif, c.exif) << c.name;
        EXPECT_EQ((std::array<std::string, 5>{info.time, info.make, info.model, info.people, info.title}), c.texts)
            << c.name;
        // How many of the two colours a 1-bit sample uses is left open. The plain TIFFs are
        // compared with ImageMagick's count, and the JPEG is left out, because decoding it does
        // not give back the four exact colours.
        if (c.bits == 1) {
            EXPECT_GE(info.usedColours, 1) << c.name;
            EXPECT_LE(info.usedColours, 2) << c.name;
        } else if (!c.exif) {
            EXPECT_EQ(std::to_string(info.usedColours), kittest::identify(c.file, "%k")) << c.name;
        }
        // The same TIFF is used by two cases. Without closing it, the second opening would only
        // bring up the document that is already there.
        docs.CloseDocumentsOfFile(doc->PathName);
    }
    EXPECT_TRUE(host.messages.empty());

    // The depth texts of the dialog, other depths by the general one.
    const std::pair<int, const char*> depths[] = {{1, "2 色"},  {4, "16 色カラー"}, {8, "256 色カラー"},
                                                  {24, "16777216 色(24ビットフルカラー)"},
                                                  {32, "16777216 色(24ビットフルカラー)"}, {16, "色数"}};
    for (const auto& [bits, text] : depths)
        EXPECT_EQ(colourDepthText(bits), text) << bits;
}

TEST_F(DocsTest, AFailedWriteOfATurnedKvpPageKeepsThePageReadable)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* bmp = docs.OpenDocumentFile(writeKitBmp(dir / "kt.bmp", 90, 60, 24).string());
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(docs.SaveForOutput(*bmp, (dir / "kt.kvp").string(), 300, 18), 1);
    CKvViewDoc* kvp = docs.OpenDocumentFile((dir / "kt.kvp").string());
    ASSERT_NE(kvp, nullptr);
    char image[kPathChars] = {}, pixels[kPathChars] = {};
    kvp->Page->GetImageFile(image);
    kvp->Page->GetPixelFile(pixels);
    // Both files of the container page are remembered: the container, and the separate file with
    // the pixel rows that the turn has to rewrite.
    const std::vector<uint8_t> container = bytesOf(image), rows = bytesOf(pixels);
    ASSERT_FALSE(rows.empty());

    // The file-size limit makes the write of the turned rows fail (EFBIG) as a full disk would,
    // whoever runs the test; the signal it raises is ignored so the write reports the error.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = before;
    // Only the soft limit is lowered. The hard limit stays, so the process can put the old value
    // back without special rights.
    tiny.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The result is kept and checked after the limit is lifted again. The limit holds for every
    // file the process writes, so a failure reported in between could itself be cut off in a log
    // file.
    const int turned = docs.RotateByAngle(*kvp, -3000);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(turned, 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, 5641);
    EXPECT_EQ(bytesOf(pixels), rows) << "the former pixel file is back";
    EXPECT_EQ(bytesOf(image), container) << "the page's own file never moved";
    SIZE size{};
    kvp->Page->GetSize(&size, FALSE);
    EXPECT_EQ(size.cx, 90);
    // The backup was used up in putting the page back, and its name is forgotten, so there is no
    // undo for the turn that failed.
    EXPECT_TRUE(kvp->BackupFile2.empty());
    const std::vector<uint8_t> shown = pagePixels(*kvp);
    EXPECT_FALSE(shown.empty());

    // Without the limit the same turn succeeds.
    EXPECT_EQ(docs.RotateByAngle(*kvp, -3000), 1);
    kvp->Page->GetSize(&size, FALSE);
    // The successful turn shows that the failure left nothing in the way. The new width is about
    // 90 x cos 30 + 60 x sin 30 = 108.
    EXPECT_GT(size.cx, 90);
}

TEST_F(DocsTest, SelectionImageIsThePolygonsBoxOfThePageShown)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    struct Case {
        const char* name;
        unsigned bits;
        int turn;           // the page shown turned left by this many degrees
        const char* rotate; // ImageMagick's turn of the stored picture to the one shown
    } const cases[] = {
        {"colour page", 24, 0, "0"},
        {"two-colour page", 1, 0, "0"},
        {"colour page shown turned left", 24, 90, "-90"},
        {"two-colour page shown turned right", 1, 270, "90"},
        {"colour page shown upside down", 24, 180, "180"},
    };
    // A triangle whose box is 40 x 35 at (10, 5) once moved by the origin (4, 2).
    const std::vector<POINT> triangle{{6, 13}, {46, 3}, {26, 38}};
    int file = 0;
    for (const Case& c : cases) {
        const fs::path bmp = writeKitBmp(dir / ("sel" + std::to_string(file++) + ".bmp"), 80, 60, c.bits);
        CKvViewDoc* doc = docs.OpenDocumentFile(bmp.string());
        ASSERT_NE(doc, nullptr) << c.name;
        DWORD d = 0;
        if (c.turn) {
            ASSERT_EQ(doc->Page->Rotate(DWORD(c.turn), &d), S_OK);
        }
        std::vector<uint8_t> dib;
        ASSERT_TRUE(docs.GetSelectionImage(*doc, triangle, {4, -2}, dib)) << c.name;
        BITMAPINFOHEADER h{};
        std::memcpy(&h, dib.data(), sizeof h);
        // The picture has the size of the box and keeps the depth of the page: a two-colour page
        // gives a 1-bit piece.
        EXPECT_EQ(std::vector<LONG>({h.biWidth, h.biHeight, LONG(h.biBitCount)}), std::vector<LONG>({40, 35, LONG(c.bits)}))
            << c.name;
        kittest::writePpm(dib, dir / "piece.ppm");
        ASSERT_TRUE(kittest::magick({bmp.string(), "-rotate", c.rotate, "-crop", "40x35+10+1", "+repage",
                                     (dir / "ref.ppm").string()}));
        // The reference is a plain rectangular crop and must match in every pixel. The function
        // therefore gives the whole box and does not whiten what lies outside the triangle.
        EXPECT_EQ(kittest::differingPixels(dir / "piece.ppm", dir / "ref.ppm"), 0) << c.name;
        docs.CloseDocumentsOfFile(doc->PathName);
    }
    std::vector<uint8_t> none;
    CKvViewDoc* doc = docs.OpenDocumentFile(writeKitBmp(dir / "flat.bmp", 20, 20, 24).string());
    ASSERT_NE(doc, nullptr);
    const std::vector<POINT> flat{{2, 5}, {12, 5}};
    // Two points on one line have a box 10 wide and 0 high. The refusal is quiet: the function
    // returns false and the host shows no message.
    EXPECT_FALSE(docs.GetSelectionImage(*doc, flat, {0, 0}, none)) << "a box without height";
    EXPECT_TRUE(host.messages.empty());
}

TEST(ScannerCommandsTest, OptionsToggleFromTheirLow16BitsAndShowTheirMarks)
{
    using kv::registry::Hive;
    char key[260] = {};
    CZuvCommon().GetKvviewAppKey(HKEY_LOCAL_MACHINE, key);
    // Toggling and showing follow different rules. The toggle looks at the low 16 bits, writing 1
    // when they are 0 and 0 otherwise. The mark of DSPMODE shows for any value but 0 in all 32
    // bits, and the mark of FACESORT for anything but 1, an absent value included.
    struct Case {
        const char* name;
        std::optional<uint32_t> before;
        uint32_t written;
        bool checkedBefore, checkedAfter;
    } cases[] = {
        {"DSPMODE", std::nullopt, 1, false, true},
        {"DSPMODE", 0u, 1, false, true},
        {"DSPMODE", 0x10000u, 1, true, true}, // set, but its low half is 0
        {"DSPMODE", 1u, 0, true, false},
        {"DSPMODE", 7u, 0, true, false},
        {"FACESORT", std::nullopt, 1, true, false}, // a fresh installation shows the mark
        {"FACESORT", 1u, 0, false, true},
        {"FACESORT", 2u, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.before ? std::to_string(*c.before) : "missing"));
        (void)kv::registry::deleteValue(Hive::CurrentUser, key, c.name);
        if (c.before)
            writeDefaultDword(c.name, *c.before);
        // Asks the store again at each call, so the same function serves for the state before and
        // after the toggle.
        const auto checked = [&] { return std::string(c.name) == "DSPMODE" ? ScannerScreenChecked() : FaceSortChecked(); };
        EXPECT_EQ(checked(), c.checkedBefore);
        EXPECT_EQ(ToggleScannerOption(c.name), c.written);
        EXPECT_EQ(readDefaultDword(c.name), std::optional<uint32_t>(c.written));
        EXPECT_EQ(checked(), c.checkedAfter);
    }
}

TEST(ScannerCommandsTest, SelectionFailuresShowTheirMessages)
{
    struct Case {
        int result;
        std::vector<std::pair<int, std::string>> messages;
    } cases[] = {
        {0, {}},
        {-2, {{4353, ""}}},
        {-1, {{4355, "TwSelect"}}},
        {-3, {{4355, "TwSelect"}}},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        std::string title;
        // The library call is handed in as a function, so its results can be played without a
        // scanner. 0 says nothing, -2 has a message of its own, and the other two failures share
        // one that names the call.
        SelectScanner(host, [&](const char* t) {
            title = t;
            return c.result;
        });
        EXPECT_EQ(title, "VESSA") << "no scanner title in the registry library";
        EXPECT_EQ(host.messages, c.messages) << c.result;
    }
}

TEST_F(DocsTest, ScannedFilesOpenAsModifiedScannedPagesUntilOneFails)
{
    const std::string two = writeTiff(dir / "scan1.tif", 2), one = writeTiff(dir / "scan2.tif", 1);
    // The counts separate files from pages. Two files with 2 + 1 pages open as 2 files and 3
    // documents. When the second of three paths fails, the first stays open and the third is not
    // tried.
    struct Case {
        const char* what;
        int count;
        std::vector<std::string> paths;
        int opened, documents;
        std::vector<int> messages;
    } cases[] = {
        {"two files", 2, {two, one}, 2, 3, {}},
        {"a missing file ends the run", 3, {one, (dir / "gone.tif").string(), two}, 1, 1, {4619}},
        {"the library failed", -31, {}, 0, 0, {513}},
        {"cancelled", 0, {}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        CKvViewDocs docs(host);
        std::vector<bool> ui;
        const int opened = ScanIntoDocuments(
            docs, host,
            [&](char* buffer) {
                // At the time of the scan there must have been exactly one call, with false. A
                // second look afterwards asks for the matching true.
                EXPECT_TRUE(ui.size() == 1 && !ui[0]) << "the frame is disabled while the scan runs";
                for (size_t i = 0; i < c.paths.size(); ++i)
                    std::strcpy(buffer + i * kScanPathSize, c.paths[i].c_str());
                return c.count;
            },
            [&](bool on) { ui.push_back(on); });
        EXPECT_EQ(opened, c.opened);
        // The frame must be enabled again in all four cases, also when the scan failed or was
        // cancelled; otherwise the viewer would stay locked.
        EXPECT_EQ(ui, (std::vector<bool>{false, true}));
        ASSERT_EQ(int(docs.documents().size()), c.documents);
        for (const auto& d : docs.documents())
            EXPECT_TRUE(d->Modified && d->IsScanned) << d->PathName << " page " << d->PageNumber;
        std::vector<int> numbers;
        for (const auto& m : host.messages)
            numbers.push_back(m.first);
        EXPECT_EQ(numbers, c.messages);
        docs.CloseAllDocuments();
    }

    // No at closing deletes the scanned file; Yes would have saved it.
    RecordingHost host;
    CKvViewDocs docs(host);
    // The comma expression copies one path into the first slot and then returns 1 as the number of
    // files.
    ASSERT_EQ(ScanIntoDocuments(
                  docs, host, [&](char* buffer) { return std::strcpy(buffer, one.c_str()), 1; }, [](bool) {}),
              1);
    // No at closing means the scan is not wanted, so the file goes as well. This differs from an
    // ordinary modified file, where No only gives up the changes.
    host.questionAnswer = 7;
    ASSERT_TRUE(docs.SaveModified(*docs.documents().front()));
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_NE(host.questions[0].find("スキャナ読取りイメージ"), std::string::npos);
    EXPECT_FALSE(fs::exists(one));
    docs.CloseAllDocuments();
}

namespace {

// A 1-bit BMP, every pixel black, its palette white first or black first.
fs::path blackBmp1(const fs::path& path, int w, int h, bool whiteFirst)
{
    const size_t stride = (size_t(w) + 31) / 32 * 4;
    // The rows start after 54 bytes of headers and two palette entries of 4 bytes. With white
    // first, black is entry 1 and all bits are set; with black first, black is entry 0 and all
    // bits are clear.
    std::vector<uint8_t> b(62 + stride * size_t(h), whiteFirst ? 0xFF : 0x00);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    // The vector was filled with the pixel value from its first byte, so the headers and the
    // palette must be cleared before their fields are written.
    std::memset(b.data(), 0, 62);
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 62);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 1;
    // In pixels per metre again: 7874 is 200 dots per inch.
    put32(38, 7874);
    put32(42, 7874);
    put32(whiteFirst ? 54 : 58, 0x00FFFFFF);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

// Whether pixel (x, y), y = 0 the top, of a 1-bit BMP file is white by its palette.
bool whiteAt(const std::vector<uint8_t>& bmp, int x, int y)
{
    int32_t w = 0, h = 0;
    uint32_t offset = 0;
    std::memcpy(&offset, &bmp[10], 4);
    std::memcpy(&w, &bmp[18], 4);
    std::memcpy(&h, &bmp[22], 4);
    const size_t stride = (size_t(w) + 31) / 32 * 4;
    // The offset of the rows is read from the file, and the bottom row comes first. In a 1-bit row
    // the leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
    const uint8_t byte = bmp[offset + size_t(h - 1 - y) * stride + size_t(x) / 8];
    const int index = (byte >> (7 - x % 8)) & 1;
    // Looks the bit up in the palette, so the answer does not depend on which entry is white. One
    // byte of the entry is enough to tell black from white.
    return bmp[54 + size_t(index) * 4] == 255;
}

// The outputs' link: the application link's own names and tables, the hand-overs recorded.
struct RecordedLink {
    OutputLink link;
    std::vector<std::vector<IMAGE_PRT_INFO>> printed;
    std::vector<int> faxes;
    long printResult = 0;
    std::optional<MailEntry> mail;
    struct Sent {
        std::string file;
        int pageCount;
        int32_t format;
        int convert;
        // Read during the hand-over itself, because after a failed one the file may already be
        // deleted when the test gets to look at it.
        std::vector<uint8_t> bytes; // the file as it was handed over
    };
    std::vector<Sent> mails;
    int32_t sendResult = 0;
    struct Rec {
        int32_t kind;
        std::string file;
        int pageCount, pageNumber;
        std::vector<uint8_t> bytes;
    };
    std::vector<Rec> recognised;
    int32_t recResult = 0;

    RecordedLink()
    {
        link.print = [this](IMAGE_PRT_INFO* e, unsigned long n, int fax) {
            // The entries are copied, as the array belongs to the caller and is only good for the
            // length of the call.
            printed.emplace_back(e, e + n);
            faxes.push_back(fax);
            return printResult;
        };
        link.mailEntry = [this] { return mail; };
        link.checkFileType = zovCheckFileType;
        link.extByType = zovGetExtByType;
        link.tempName = zovGetTempName;
        link.sendMail = [this](const std::string& f, int pages, int32_t format, int convert) {
            mails.push_back({f, pages, format, convert, bytesOf(f)});
            return sendResult;
        };
        link.recognise = [this](int32_t kind, const std::string& f, int pages, int page) {
            recognised.push_back({kind, f, pages, page, bytesOf(f)});
            return recResult;
        };
    }
};

} // namespace

TEST_F(DocsTest, PrintingHandsEveryOpenPageOfTheFileOrNothingWhenPiecesAreRefused)
{
    const std::string two = writeTiff(dir / "two.tif", 2);
    // A refused question about floating pieces is not an error: nothing is printed, yet the result
    // is 0, as for a print that went well. Only a failure of the library gives -1.
    struct Case {
        const char* what;
        bool singlePage;
        long printResult;
        bool piecesPending;
        int pieceAnswer;
        size_t entries;
        long result;
        std::vector<int> messages;
    } cases[] = {
        {"both pages open", false, 0, false, 1, 2, 0, {}},
        {"single-page mode: the pages without a window go too", true, 0, false, 1, 2, 0, {}},
        {"the library fails", false, kZovPrtJobFailed, false, 1, 2, -1, {5646}},
        {"floating pieces fixed", false, 0, true, 1, 2, 0, {5634}},
        {"floating pieces refused", false, 0, true, 2, 0, 0, {5634}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        CKvViewDocs docs(host);
        // The mode must be set before the file is opened, since it decides how many windows are
        // made.
        docs.SinglePageMode = c.singlePage;
        CKvViewDoc* doc = docs.OpenDocumentFile(two);
        ASSERT_NE(doc, nullptr);
        RecordedLink rec;
        rec.printResult = c.printResult;
        CKvViewEdit edit(docs, *doc, host);
        // Both marks together make the page one with pasted pieces still floating, which is what
        // brings up question 5634 before printing.
        doc->Modified = c.piecesPending;
        doc->PendingPaste = c.piecesPending;
        host.answers = {c.pieceAnswer};
        CKvViewOutputs out(docs, *doc, edit, host, rec.link, [] { return 1; });
        EXPECT_EQ(out.OnFilePrint(), c.result);
        std::vector<int> numbers;
        for (const auto& m : host.messages)
            numbers.push_back(m.first);
        EXPECT_EQ(numbers, c.messages);
        ASSERT_EQ(rec.printed.size(), c.entries ? 1u : 0u);
        if (c.entries) {
            const auto& entries = rec.printed[0];
            ASSERT_EQ(entries.size(), c.entries);
            std::set<IImagePage*> pages;
            for (size_t i = 0; i < entries.size(); ++i) {
                const IMAGE_PRT_INFO& e = entries[i];
                // Page documents are made from the last page to the first, so the entries have to
                // be put in page order. This also requires a page object for a page that has no
                // window.
                EXPECT_EQ(e.page, docs.FindPageDocument(doc->PathName, int(i) + 1)->Page) << "in page order";
                EXPECT_EQ(e.pageCount, 2);
                EXPECT_EQ(e.currentPage, doc->PageNumber);
                EXPECT_TRUE(SamePath(e.path, two));
                EXPECT_NE(e.page, nullptr);
                pages.insert(e.page);
            }
            EXPECT_EQ(pages.size(), entries.size()) << "each page with its own page object";
            EXPECT_EQ(rec.faxes, (std::vector<int>{0}));
        }
        docs.CloseAllDocuments();
    }
}

TEST_F(DocsTest, MailExportsThePageOrTheFileIntoAKpFile)
{
    const std::string bmp = writeBmp(dir / "m.bmp", 40, 30).string(), tif = writeTiff(dir / "m.tif", 2);
    const std::string kvp = (dir / "m.kvp").string();
    {
        RecordingHost host;
        CKvViewDocs docs(host);
        CKvViewDoc* page = docs.OpenDocumentFile(bmp);
        ASSERT_NE(page, nullptr);
        // The container for the KVP cases is written once beforehand, with documents of its own
        // that are closed again before the table starts.
        ASSERT_EQ(docs.SaveForOutput(*page, kvp, 300, 18), 1);
        docs.CloseAllDocuments();
    }
    // The entry's two numbers decide whether the file goes as it is or converted. The container is
    // refused in its own form with 4615, before a file is made, but goes through when a conversion
    // is asked for.
    struct Case {
        const char* what;
        std::string file;
        std::optional<MailEntry> entry;
        int32_t sendResult;
        const char* extension; // of the file handed over, "" when none is
        int tiffPages;         // of a TIFF handed over
        std::vector<int> messages;
    } cases[] = {
        {"no MAIL entry: nothing", bmp, std::nullopt, 0, "", 0, {}},
        {"a BMP page as it is", bmp, MailEntry{127, 0}, 0, ".BMP", 0, {}},
        {"a TIFF file as it is: every page", tif, MailEntry{127, 0}, 0, ".TIF", 2, {}},
        {"a BMP page converted to G3", bmp, MailEntry{3, 1}, 0, ".TIF", 1, {}},
        {"a KVP page cannot go as it is", kvp, MailEntry{127, 0}, 0, "", 0, {4615}},
        {"a KVP page converted to a BMP", kvp, MailEntry{1, 1}, 0, ".BMP", 0, {}},
        {"the sending fails", bmp, MailEntry{127, 0}, -1, ".BMP", 0, {5891}},
        {"the person cancels the mail: nothing said", bmp, MailEntry{127, 0}, kMailCancelled, ".BMP", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        CKvViewDocs docs(host);
        CKvViewDoc* doc = docs.OpenDocumentFile(c.file);
        ASSERT_NE(doc, nullptr);
        CKvViewEdit edit(docs, *doc, host);
        RecordedLink rec;
        rec.mail = c.entry;
        rec.sendResult = c.sendResult;
        CKvViewOutputs out(docs, *doc, edit, host, rec.link);
        // True only if a file was handed over and the sending succeeded. Without a MAIL entry
        // nothing happens, and that counts as false too.
        EXPECT_EQ(out.OnMailSend(), c.sendResult == 0 && *c.extension);
        std::vector<int> numbers;
        for (const auto& m : host.messages)
            numbers.push_back(m.first);
        EXPECT_EQ(numbers, c.messages);
        if (!*c.extension) {
            EXPECT_TRUE(rec.mails.empty());
            EXPECT_TRUE(out.madeFiles().empty());
        } else {
            ASSERT_EQ(rec.mails.size(), 1u);
            const fs::path sent = rec.mails[0].file;
            // What goes out is an exported copy with a temporary name and not the opened file, so
            // the mail program cannot touch the original.
            EXPECT_EQ(sent.filename().string().rfind("~KP", 0), 0u);
            EXPECT_EQ(sent.extension().string(), c.extension);
            EXPECT_EQ(rec.mails[0].pageCount, doc->PageCount);
            EXPECT_EQ(rec.mails[0].format, c.entry->format);
            EXPECT_EQ(rec.mails[0].convert, c.entry->convert);
            const std::vector<uint8_t>& bytes = rec.mails[0].bytes;
            ASSERT_GT(bytes.size(), 4u);
            if (c.tiffPages) {
                EXPECT_EQ(tiffPages(sent).first, c.tiffPages);
            } else {
                EXPECT_TRUE(bytes[0] == 'B' && bytes[1] == 'M');
            }
            // After a success the file has to stay, because the mail program may still read it.
            // After a failure or a cancelled mail it is removed at once, and the two differ only
            // in whether a message is shown.
            EXPECT_EQ(fs::exists(sent), c.sendResult == 0) << "a failed hand-over leaves no file behind";
            std::error_code ec;
            fs::remove(sent, ec);
        }
        docs.CloseAllDocuments();
    }
}

TEST_F(DocsTest, RecognitionHandsTheFileOrTheSelectionWhiteOutside)
{
    // A 1-bit page, all black: the selection's BMP keeps black inside and is white outside.
    for (bool whiteFirst : {true, false}) {
        // Both palette orders are run, because white outside the triangle is a set bit in one and
        // a clear bit in the other. Code that simply filled with ones would pass only one of the
        // two.
        SCOPED_TRACE(whiteFirst ? "white first" : "black first");
        RecordingHost host;
        CKvViewDocs docs(host);
        CKvViewDoc* doc = docs.OpenDocumentFile(blackBmp1(dir / "black.bmp", 64, 48, whiteFirst).string());
        ASSERT_NE(doc, nullptr);
        CKvViewEdit edit(docs, *doc, host);
        RecordedLink rec;
        CKvViewOutputs out(docs, *doc, edit, host, rec.link);

        // No selection, and the 1 x 1 rectangle at the origin: the whole file as a TIFF, which the
        // hand-over's image-file service reads (it reads no KVP container).
        ASSERT_TRUE(out.Recognise(kRecogniseOcr));
        // A rectangle of 1 x 1 at the origin counts as no selection, so this call hands over the
        // whole file like the one before it.
        ASSERT_TRUE(edit.Areas.addRectangle({0, 0, 1, 1}));
        ASSERT_TRUE(out.Recognise(kRecogniseCard));
        ASSERT_EQ(rec.recognised.size(), 2u);
        for (const auto& r : rec.recognised) {
            EXPECT_EQ(fs::path(r.file).extension(), ".TIF");
            ASSERT_GE(r.bytes.size(), 4u);
            // The length is given explicitly because the fourth byte is zero, where a plain C
            // string would end. These are the first bytes of a TIFF with the low byte first.
            EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 4), std::string("II*\0", 4)) << "a TIFF file";
            EXPECT_EQ(r.pageCount, 1);
            EXPECT_EQ(r.pageNumber, 1);
        }
        EXPECT_EQ(rec.recognised[0].kind, kRecogniseOcr);
        EXPECT_EQ(rec.recognised[1].kind, kRecogniseCard);

        // A triangle: its box, black inside, white outside.
        edit.Areas.clear();
        // The right angle is at (10, 10) and the long side runs from (50, 10) to (10, 40). Within
        // the box of 40 x 30 a point is inside while x / 40 + y / 30 is below 1.
        ASSERT_TRUE(edit.Areas.startPolygon({10, 10}));
        ASSERT_TRUE(edit.Areas.releasePolygon({50, 10}));
        ASSERT_TRUE(edit.Areas.closePolygon({10, 40}));
        ASSERT_TRUE(out.Recognise(kRecogniseOcr));
        ASSERT_EQ(rec.recognised.size(), 3u);
        const auto& bmp = rec.recognised[2].bytes;
        ASSERT_EQ(fs::path(rec.recognised[2].file).extension(), ".BMP");
        int32_t w = 0, h = 0;
        std::memcpy(&w, &bmp[18], 4);
        std::memcpy(&h, &bmp[22], 4);
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 30);
        EXPECT_FALSE(whiteAt(bmp, 2, 2)) << "inside the triangle";
        EXPECT_TRUE(whiteAt(bmp, 38, 28)) << "outside, by the far corner";
        // Here the sum is 30 / 40 + 20 / 30 = 1.42, beyond the slope. For (10, 10) it is 0.58, so
        // that point keeps its black.
        EXPECT_TRUE(whiteAt(bmp, 30, 20)) << "outside, past the slope";
        EXPECT_FALSE(whiteAt(bmp, 10, 10)) << "inside, before the slope";
        EXPECT_TRUE(host.messages.empty());
        // The recognition programs read the files after the hand-over: they stay while the viewer
        // runs and go when it ends.
        const std::vector<std::string> handed = CKvViewOutputs::handedOverFiles();
        ASSERT_GE(handed.size(), 3u);
        for (const auto& r : rec.recognised) {
            EXPECT_NE(std::find(handed.begin(), handed.end(), r.file), handed.end()) << r.file;
            EXPECT_TRUE(fs::exists(r.file)) << r.file;
        }
        CKvViewOutputs::removeHandedOverFiles();
        for (const auto& r : rec.recognised)
            EXPECT_FALSE(fs::exists(r.file)) << r.file;
        for (const std::string& f : out.madeFiles()) {
            std::error_code ec;
            fs::remove(f, ec);
        }
        docs.CloseAllDocuments();
    }

    // A colour page is refused with the command's name; a failed hand-over shows 5891.
    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* colour = docs.OpenDocumentFile(writeBmp(dir / "c.bmp", 20, 20).string());
    ASSERT_NE(colour, nullptr);
    CKvViewEdit edit(docs, *colour, host);
    RecordedLink rec;
    CKvViewOutputs out(docs, *colour, edit, host, rec.link);
    EXPECT_FALSE(out.Recognise(kRecogniseCard));
    ASSERT_EQ(host.messages.size(), 1u);
    // The text is the name of the command, so the same message number serves for both kinds of
    // recognition.
    EXPECT_EQ(host.messages[0], (std::pair<int, std::string>{261, "名刺管理"}));
    CKvViewDoc* mono = docs.OpenDocumentFile(blackBmp1(dir / "m1.bmp", 16, 16, true).string());
    CKvViewEdit monoEdit(docs, *mono, host);
    rec.recResult = -1;
    CKvViewOutputs monoOut(docs, *mono, monoEdit, host, rec.link);
    EXPECT_FALSE(monoOut.Recognise(kRecogniseOcr));
    EXPECT_EQ(host.messages.back().first, 5891);
    // The file is still listed among those made, but it no longer exists: a failed hand-over
    // removes it at once and does not leave it for the end of the program.
    ASSERT_EQ(monoOut.madeFiles().size(), 1u);
    EXPECT_FALSE(fs::exists(monoOut.madeFiles()[0]));
    docs.CloseAllDocuments();
}

namespace {

std::vector<RGBQUAD> palettePage(CKvViewDoc& doc)
{
    DWORD count = 0;
    RGBQUAD* p = nullptr;
    doc.Page->GetColorCount(&count);
    doc.Page->GetPalette(&p);
    // The entries are copied, as the pointer belongs to the page and the palette changes with the
    // next command. A page without a palette gives an empty list.
    return p ? std::vector<RGBQUAD>(p, p + count) : std::vector<RGBQUAD>{};
}

bool samePalette(std::span<const RGBQUAD> a, std::span<const RGBQUAD> b)
{
    // Compares red, green and blue and leaves out the fourth byte, which carries no colour. Sizes
    // must match too, so a short palette does not pass as the beginning of a long one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RGBQUAD& x, const RGBQUAD& y) {
               return x.rgbRed == y.rgbRed && x.rgbGreen == y.rgbGreen && x.rgbBlue == y.rgbBlue;
           });
}

} // namespace

TEST_F(DocsTest, NegativeEqualsImageMagicksAndASecondNegativeOrTheUndoGivesThePageBack)
{
    // The three depths differ in where colours live: a 24-bit page has them in its pixels, the
    // others in a palette. The comparison is therefore made on pictures with their final colours.
    for (unsigned bits : {24u, 8u, 1u}) {
        SCOPED_TRACE(bits);
        RecordingHost host;
        CKvViewDocs docs(host);
        const fs::path source = writeKitBmp(dir / ("n" + std::to_string(bits) + ".bmp"), 37, 23, bits);
        CKvViewDoc* doc = docs.OpenDocumentFile(source.string());
        ASSERT_NE(doc, nullptr);
        CKvViewEdit edit(docs, *doc, host);
        CKvViewColour colour(docs, *doc, edit, host);
        const std::vector<uint8_t> before = pagePixels(*doc);
        std::vector<int> progress;
        ASSERT_TRUE(colour.Negative([&](int p) { progress.push_back(p); }));
        // This command has an undo kind of its own, since it needs no copy of the page: applying
        // it twice gives back the original.
        EXPECT_EQ(edit.undoKind(), 14);
        EXPECT_TRUE(doc->Modified);
        EXPECT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
        ASSERT_TRUE(kittest::magick({source.string(), "-negate", (dir / "negate.ppm").string()}));
        writePagePpm(*doc, dir / "page.ppm");
        EXPECT_EQ(kittest::differingPixels(dir / "page.ppm", dir / "negate.ppm"), 0);
        // The undo is a second negative; so is the command run again.
        edit.UndoLast();
        EXPECT_EQ(pagePixels(*doc), before);
        writePagePpm(*doc, dir / "back.ppm");
        ASSERT_TRUE(kittest::magick({source.string(), (dir / "source.ppm").string()}));
        EXPECT_EQ(kittest::differingPixels(dir / "back.ppm", dir / "source.ppm"), 0);
        // Run twice as a command and not as an undo, the result must be the source again, with no
        // rounding left over.
        ASSERT_TRUE(colour.Negative());
        ASSERT_TRUE(colour.Negative());
        writePagePpm(*doc, dir / "twice.ppm");
        EXPECT_EQ(kittest::differingPixels(dir / "twice.ppm", dir / "source.ppm"), 0);
        EXPECT_TRUE(host.messages.empty());
        docs.CloseAllDocuments();
    }
}

TEST_F(DocsTest, ColourDepthChangesTakeTheirPalettesAndUndoGivesThePageBack)
{
    const std::array<RGBQUAD, 256> fixed = fixedPalette256();
    EXPECT_EQ(fixed[0].rgbRed + fixed[0].rgbGreen + fixed[0].rgbBlue, 0);
    EXPECT_EQ(fixed[255].rgbRed & fixed[255].rgbGreen & fixed[255].rgbBlue, 255);
    // The command's number and the resulting depth are separate columns, because they are not
    // always equal: command 1 gives a grey page, which has 8 bits.
    struct Case {
        unsigned sourceBits;
        int command;
        int bits;
        enum { Fixed256, Own16ThenFixed, Sixteen, None, Grey } palette;
    } cases[] = {
        {1, 8, 8, Case::Fixed256},       // a 2-colour page uses the whole 256-colour palette
        {4, 8, 8, Case::Own16ThenFixed}, // a 16-colour page keeps its colours as entries 0 to 15
        {24, 4, 4, Case::Sixteen},
        {8, 24, 24, Case::None},
        {24, 1, 8, Case::Grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceBits) + " -> " + std::to_string(c.command));
        RecordingHost host;
        CKvViewDocs docs(host);
        const fs::path source = writeKitBmp(dir / ("d" + std::to_string(c.sourceBits) + ".bmp"), 41, 29, c.sourceBits);
        CKvViewDoc* doc = docs.OpenDocumentFile(source.string());
        ASSERT_NE(doc, nullptr);
        CKvViewEdit edit(docs, *doc, host);
        // Taken before the change, since afterwards the page has its new palette. The 16-colour
        // case needs the old one to check that its entries were carried over.
        const std::vector<RGBQUAD> own = palettePage(*doc);
        const std::vector<uint8_t> before = pagePixels(*doc);
        ASSERT_TRUE(CKvViewColour(docs, *doc, edit, host).ChangeColourDepth(c.command));
        EXPECT_EQ(edit.undoKind(), 12);
        DWORD bits = 0;
        doc->Page->GetBitCount(&bits);
        EXPECT_EQ(int(bits), c.bits);
        const std::vector<RGBQUAD> now = palettePage(*doc);
        switch (c.palette) {
        case Case::Fixed256: EXPECT_TRUE(samePalette(now, fixed)); break;
        case Case::Own16ThenFixed:
            ASSERT_EQ(now.size(), 256u);
            // Entries 0 to 15 must be the page's own, so its pixel values stay valid without being
            // recomputed. Entries 16 to 255 are filled from the fixed palette at the same places.
            EXPECT_TRUE(samePalette(std::span(now).first(16), std::span(own).first(16)));
            EXPECT_TRUE(samePalette(std::span(now).subspan(16), std::span(fixed).subspan(16)));
            break;
        case Case::Sixteen: EXPECT_TRUE(samePalette(now, kSixteenColours)); break;
        case Case::None: {
            // Full colour keeps every colour.
            writePagePpm(*doc, dir / "page.ppm");
            ASSERT_TRUE(kittest::magick({source.string(), (dir / "source.ppm").string()}));
            EXPECT_EQ(kittest::differingPixels(dir / "page.ppm", dir / "source.ppm"), 0);
            break;
        }
        case Case::Grey: {
            writePagePpm(*doc, dir / "page.ppm");
            ASSERT_TRUE(kittest::magick({source.string(), "-grayscale", "Rec601Luma", (dir / "grey.ppm").string()}));
            // Grey is a weighted sum that each program may round in its own way, so the pictures
            // are compared by closeness and not for equality.
            EXPECT_GT(kittest::psnr(dir / "page.ppm", dir / "grey.ppm"), 40.0);
            break;
        }
        }
        edit.UndoLast();
        doc->Page->GetBitCount(&bits);
        // The undo has to bring back the depth as well as the rows, because the size of a row
        // depends on it.
        EXPECT_EQ(bits, c.sourceBits);
        EXPECT_EQ(pagePixels(*doc), before);
        EXPECT_TRUE(host.messages.empty());
        docs.CloseAllDocuments();
    }
}

TEST(ColourCommandsTest, EachCommandIsEnabledForTheDepthsItChanges)
{
    using C = ColourCommand;
    struct Case {
        C command;
        // For example "1 k" means enabled for a 1-bit ordinary page and for no depth of a
        // container page. Both commands that lead to 16 colours are empty after the k, so a
        // container page never becomes a 4-bit one through them.
        const char* enabledFor; // the depths of a non-KVP page, then "k" and those of a KVP page
    } cases[] = {
        {C::Negative, "1 4 8 24 k 1 4 8 24"},  {C::Grey, "1 4 8 24 k 1 4 8 24"},
        {C::Sixteen, "1 k"},                   {C::TwoFiftySix, "1 4 k 1 4"},
        {C::FullColour, "1 4 8 k 1 4 8"},      {C::ReduceTo2, "4 8 24 k 4 8 24"},
        {C::ReduceTo16, "8 24 k"},             {C::ReduceTo256, "24 k 24"},
        {C::Adjust, "4 8 24 k 4 8 24"},        {C::Effects, "4 8 24 k 4 8 24"},
    };
    for (const Case& c : cases) {
        std::string got;
        // Builds the same notation from the function's answers, ordinary pages first, and compares
        // the text. A failure then shows the full set of depths and not just one wrong answer.
        for (bool kvp : {false, true}) {
            if (kvp)
                got += got.empty() ? "k" : " k";
            for (int bits : {1, 4, 8, 24})
                if (colourCommandEnabled(c.command, bits, kvp))
                    got += (got.empty() ? "" : " ") + std::to_string(bits);
        }
        EXPECT_EQ(got, c.enabledFor) << int(c.command);
    }
}

TEST_F(DocsTest, TheColourDialogsWriteTheirResultIntoThePageAndUndo)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    const fs::path source = writeKitBmp(dir / "adjust.bmp", 40, 28, 24);
    CKvViewDoc* doc = docs.OpenDocumentFile(source.string());
    ASSERT_NE(doc, nullptr);
    CKvViewEdit edit(docs, *doc, host);
    CKvViewColour colour(docs, *doc, edit, host);
    const std::vector<uint8_t> before = pagePixels(*doc);

    // OK without a change is Cancel: nothing is written and nothing can be undone.
    EXPECT_FALSE(colour.AdjustLevels(0, 0, 100));
    EXPECT_FALSE(colour.ApplyEffects(EffectSettings{}));
    EXPECT_EQ(edit.undoKind(), 0);
    EXPECT_FALSE(doc->Modified);

    std::vector<int> progress;
    // The units can be read off the reference below: 300 and 200 are 30 and 20 per cent, so
    // tenths, while 120 is a gamma of 1.2, so hundredths.
    ASSERT_TRUE(colour.AdjustLevels(300, 200, 120, [&](int p) { progress.push_back(p); }));
    EXPECT_EQ(edit.undoKind(), 12);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    writePagePpm(*doc, dir / "page.ppm");
    // The three in turn, as the dialog's three phases run them.
    ASSERT_TRUE(kittest::magick({source.string(), "-brightness-contrast", "30x0", "-brightness-contrast", "0x20",
                                 "-gamma", "1.2", (dir / "m.ppm").string()}));
    EXPECT_GT(kittest::psnr(dir / "page.ppm", dir / "m.ppm"), 38.0);
    edit.UndoLast();
    EXPECT_EQ(pagePixels(*doc), before);

    // Reduced to the 16 fixed colours with a dither: a 4-bit page of those colours.
    ASSERT_TRUE(colour.ReduceColours(4, kv::imagekit::PaletteKind::Fixed, kv::imagekit::Dither::FloydSteinberg, 16));
    DWORD bits = 0;
    doc->Page->GetBitCount(&bits);
    EXPECT_EQ(bits, 4u);
    EXPECT_TRUE(samePalette(palettePage(*doc), kv::imagekit::fixedPalette(4)));
    edit.UndoLast();
    EXPECT_EQ(pagePixels(*doc), before);
    EXPECT_TRUE(host.messages.empty());
    docs.CloseAllDocuments();
}

TEST_F(DocsTest, EffectsRunInTheirOrderWithSharedProgressOnThePageAsShown)
{
    // Two effects share the bar: the first fills it to 50, the second to 100.
    const auto dib = kittest::sampleDib(20, 20, 24);
    EffectSettings two;
    // The other fields keep their defaults. The reference below calls the two functions with 34
    // and 2, so the defaults of posterize and mosaic have to agree with these numbers.
    two.posterize = two.mosaic = true;
    std::vector<int> progress;
    ASSERT_TRUE(applyEffects(dib, two, [&](int p) { progress.push_back(p); }).has_value());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    // The bar is shared out evenly, so with two effects one ends at 50 and the next starts there.
    // The value must be reported itself, not merely passed over.
    EXPECT_NE(std::find(progress.begin(), progress.end(), 50), progress.end());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Posterize before mosaic: the squares' means of the posterized levels, not levels again.
    auto once = kv::imagekit::mosaic(*kv::imagekit::posterize(dib, 34), 2);
    // The order matters: the mean of a square of posterized pixels is in general not a posterized
    // level. Done the other way round, the result would hold only such levels.
    EXPECT_EQ(*applyEffects(dib, two), *once);

    // A page turned by 90: the mosaic's squares start at the corner shown top-left, and the page
    // keeps its stored size and turn.
    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* doc = docs.OpenDocumentFile(writeKitBmp(dir / "turned.bmp", 10, 7, 24).string());
    ASSERT_NE(doc, nullptr);
    DWORD d = 0;
    // A left turn puts the stored right-hand edge on top. As 10 is no multiple of 4, squares
    // counted from the stored corner would lie differently from those counted from the shown one,
    // so a mix-up shows.
    doc->Page->Rotate(90, &d);
    CKvViewEdit edit(docs, *doc, host);
    EffectSettings mosaic;
    mosaic.mosaic = true;
    mosaic.size = 4;
    ASSERT_TRUE(CKvViewColour(docs, *doc, edit, host).ApplyEffects(mosaic));
    SIZE stored{}, shown{};
    doc->Page->GetSize(&stored, FALSE);
    doc->Page->GetSize(&shown, TRUE);
    EXPECT_EQ(stored.cx, 10);
    EXPECT_EQ(stored.cy, 7);
    DWORD rotation = 0;
    doc->Page->GetRotation(&rotation);
    EXPECT_EQ(rotation, 90u);
    auto shownPixel = [&](LONG x, LONG y) {
        BYTE px[4] = {};
        // Reads one pixel through the same function that copies areas, in shown coordinates, so
        // the loop below need not know how the page is stored.
        EXPECT_TRUE(docs.ReadArea(*doc, RECT{x, y, x + 1, y + 1}, px));
        return uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16;
    };
    for (LONG y = 0; y < shown.cy; ++y)
        for (LONG x = 0; x < shown.cx; ++x)
            ASSERT_EQ(shownPixel(x, y), shownPixel(x / 4 * 4, y / 4 * 4)) << x << "," << y;
    docs.CloseAllDocuments();
}

TEST(LinkBarTest, ButtonsFollowTheListTheOutputChecksAndThePrograms)
{
    // The cases drive the building of the bar through a source made of functions, so neither a
    // registry nor installed programs are needed. A count of -1 stands for a list that was never
    // written.
    struct Case {
        const char* what;
        short count;
        std::vector<BarEntry> list; // index order; kind -1: the entry cannot be read
        OutputFlags flags;
        std::vector<int32_t> kinds; // of the buttons made; "nullopt" when {-9}
        bool restored;
    };
    const OutputFlags all{true, true, true, true};
    // Fills in what a case does not mention: no path, no icon and the name "n".
    auto entry = [](int32_t kind, std::string path = {}, uint32_t icon = 0, std::string name = "n") {
        BarEntry e;
        e.kind = kind;
        e.path = std::move(path);
        e.icon = icon;
        e.name = std::move(name);
        return e;
    };
    const Case cases[] = {
        {"the default list is written and five entries read; the missing ones get no button", -1,
         {entry(kBarPrint), entry(kBarMail), entry(kBarFax), entry(-1), entry(-1)}, all,
         {kBarPrint, kBarMail, kBarFax}, true},
        {"no entry: no buttons and no layout", 0, {}, all, {-9}, false},
        {"the OCR flag clear drops the OCR button", 3, {entry(kBarPrint), entry(kBarOcr), entry(kBarCard)},
         OutputFlags{true, true, false, true}, {kBarPrint, kBarCard}, false},
        {"scrap gets none; server registration and postcard a blank one", 3,
         {entry(kBarScrap), entry(1280), entry(0x8100)}, all, {0, 0}, false},
        {"a mail program that is neither there nor has an icon", 2,
         {entry(kBarMail, "/nowhere/mailer"), entry(kBarMail, "/bin/sh")}, all, {kBarMail}, false},
        {"a program needs its icon or its file", 3,
         {entry(kBarProgram, "/nowhere/p"), entry(kBarProgram, "/nowhere/q", 7), entry(kBarProgram, "/bin/sh")}, all,
         {kBarProgram, kBarProgram}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool restored = false;
        BarSource source;
        source.count = [&] { return c.count; };
        source.restoreDefaults = [&] { restored = true; };
        source.read = [&](short i, BarEntry& e) {
            // An index past the end and an entry marked -1 both fail to read. The builder skips
            // such entries and goes on with the next one.
            if (size_t(i) >= c.list.size() || c.list[size_t(i)].kind == -1)
                return false;
            e = c.list[size_t(i)];
            return true;
        };
        source.fileExists = [](const std::string& p) { return fs::exists(p); };
        // No program file has an icon here, so a button can come only from an icon given in the
        // entry or from the file being there.
        source.programIcon = [](const std::string&) { return 0u; };
        const auto built = buildBarEntries(source, c.flags);
        EXPECT_EQ(restored, c.restored);
        // No bar at all is different from a bar without buttons. The marker -9 in the table asks
        // for the first of these.
        if (c.kinds == std::vector<int32_t>{-9}) {
            EXPECT_FALSE(built.has_value());
            continue;
        }
        ASSERT_TRUE(built.has_value());
        std::vector<int32_t> kinds;
        for (const BarEntry& e : *built)
            kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.kinds);
    }

    // Layout: 44 pixels a button from 4, centred; a blank button has no menu and tells its name.
    EXPECT_EQ(barButtonRect(1, 70, 0).top - barButtonRect(0, 70, 0).top, 44);
    // Button 2 in a bar 70 wide that is scrolled by 10. The button is 40 square, so its left side
    // is (70 - 40) / 2 = 15 and its top 4 + 2 x 44 - 10 = 82.
    const RECT r = barButtonRect(2, 70, 10);
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 4 - 10 + 88);
    EXPECT_EQ(r.bottom - r.top, 40);
    // Five buttons of 44 and the margin of 4 at the top: 5 x 44 + 4 = 224.
    EXPECT_EQ(barScrollHeight(5), 224);
    EXPECT_EQ(barGreyMask(0), -1);
    EXPECT_EQ(barGreyMask(kBarFax), 6);
    EXPECT_EQ(barGreyMask(kBarProgram), 0);
    EXPECT_EQ(barToolTip(entry(0, {}, 0, "サーバ登録")), "サーバ登録");
    // A known kind has a fixed text and ignores the name in the entry. Only a blank button, kind
    // 0, shows its own name.
    EXPECT_EQ(barToolTip(entry(kBarOcr, {}, 0, "x")), "活字認識");
    const std::vector<BarEntry> mixed{entry(kBarPrint), entry(kBarProgram), entry(kBarMail), entry(kBarProgram)};
    // Gives the number of the entry among the program buttons alone: entry 3 is the second
    // program, hence 1. An entry of another kind and an index outside the list both give -1.
    EXPECT_EQ(barProgramIndex(mixed, 3), 1);
    EXPECT_EQ(barProgramIndex(mixed, 0), -1);
    EXPECT_EQ(barProgramIndex(mixed, 4), -1);
}

TEST_F(DocsTest, AProgramButtonTakesTheChangedFileBackOrSaysTheDocumentIsGone)
{
    const fs::path page = writeBmp(dir / "app.bmp", 20, 10), changed = writeKitBmp(dir / "changed.bmp", 20, 10, 24);
    BarEntry program;
    program.kind = kBarProgram;
    program.path = "/usr/bin/true";
    program.format = 127;
    program.reflect = 1;
    for (bool closeMeanwhile : {false, true}) {
        SCOPED_TRACE(closeMeanwhile ? "closed while the program ran" : "still open");
        RecordingHost host;
        CKvViewDocs docs(host);
        CKvViewDoc* doc = docs.OpenDocumentFile(page.string());
        ASSERT_NE(doc, nullptr);
        // Held by pointer so that the pretended program can destroy it in the middle of the
        // hand-over, as closing the window would.
        auto edit = std::make_unique<CKvViewEdit>(docs, *doc, host);
        RecordedLink rec;
        std::string handed;
        rec.link.runProgram = [&](const std::string& p, const std::string& file, int pageNumber, int pages, int32_t format,
                                  int reflect, int) {
            EXPECT_EQ(p, program.path);
            EXPECT_EQ(pageNumber, 1);
            EXPECT_EQ(pages, 1);
            EXPECT_EQ(format, 127);
            EXPECT_EQ(reflect, 1);
            handed = file;
            // Stands for what the program does: it writes its result over the file it was given,
            // under the same name.
            fs::copy_file(changed, file, fs::copy_options::overwrite_existing);
            if (closeMeanwhile) {
                // The editing state refers to the document, so it has to go first. After this, the
                // outputs object still holds references to both, and BarHandOver must find out
                // that the document has gone before it uses either.
                edit.reset(); // the page window goes with its view's editing state
                docs.CloseAllDocuments();
            }
            return 1;
        };
        CKvViewOutputs out(docs, *doc, *edit, host, rec.link);
        // True if the changed picture was taken back. If the document was closed meanwhile, there
        // is no page to put it into, and the person is told so with 5890.
        EXPECT_EQ(out.BarHandOver(program), !closeMeanwhile);
        EXPECT_EQ(fs::path(handed).extension(), ".BMP") << "the page in its own type";
        if (closeMeanwhile) {
            ASSERT_EQ(host.messages.size(), 1u);
            EXPECT_EQ(host.messages[0].first, 5890);
        } else {
            EXPECT_TRUE(host.messages.empty());
            writePagePpm(*doc, dir / "reloaded.ppm");
            ASSERT_TRUE(kittest::magick({changed.string(), (dir / "changed.ppm").string()}));
            EXPECT_EQ(kittest::differingPixels(dir / "reloaded.ppm", dir / "changed.ppm"), 0);
        }
        edit.reset();
        docs.CloseAllDocuments();
        std::error_code ec;
        fs::remove(handed, ec);
    }
}

// A program handed all pages of a multi-page file gives every page back into its own page, and the
// exported file goes once the program has ended.
TEST_F(DocsTest, AProgramHandedAllPagesPutsEachPageBackIntoItsOwnPage)
{
    const std::string two = writeTiff(dir / "two.tif", 2);
    // The program's result: pages 100 and 120 pixels wide.
    const fs::path changed = dir / "changed.tif";
    TIFF* t = TIFFOpen(changed.c_str(), "w");
    ASSERT_NE(t, nullptr);
    // The original pages are 48 and 56 pixels wide. The two new widths differ from these and from
    // each other, so a page that was not replaced, or got the other's picture, would show.
    for (uint32_t w : {100u, 120u}) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32u);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::vector<uint8_t> row((w + 7) / 8, 0);
        for (uint32_t y = 0; y < 32; ++y)
            TIFFWriteScanline(t, row.data(), y, 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);

    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* doc = docs.OpenDocumentFile(two);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->PageNumber, 1);
    auto edit = std::make_unique<CKvViewEdit>(docs, *doc, host);
    BarEntry program;
    program.kind = kBarProgram;
    program.path = "/usr/bin/true";
    program.reflect = 1;
    RecordedLink rec;
    std::string handed;
    rec.link.runProgram = [&](const std::string&, const std::string& file, int, int pages, int32_t, int, int) {
        // The program gets the file with all its pages and not only the page in the active window,
        // so its result can hold a page for each document.
        EXPECT_EQ(pages, 2) << "all pages handed over";
        handed = file;
        fs::copy_file(changed, file, fs::copy_options::overwrite_existing);
        return 1;
    };
    CKvViewOutputs out(docs, *doc, *edit, host, rec.link);
    ASSERT_TRUE(out.BarHandOver(program));
    // Page 2 is checked through its own document, although the hand-over was started from page 1.
    for (auto [page, width] : {std::pair(1, 100), std::pair(2, 120)}) {
        CKvViewDoc* d = docs.FindPageDocument(doc->PathName, page);
        ASSERT_NE(d, nullptr);
        SIZE size{};
        d->Page->GetSize(&size, TRUE);
        EXPECT_EQ(size.cx, width) << "page " << page;
    }
    EXPECT_FALSE(handed.empty());
    // With the program ended and its result read, nobody needs the exported file any more. This
    // differs from mail and recognition, where the file stays after a success.
    EXPECT_FALSE(fs::exists(handed)) << "the exported file is gone";
    edit.reset();
    docs.CloseAllDocuments();
}

namespace {

// A 24-bit picture of random colours, and a cut-out of it.
kv::imagekit::PackedDib noisePicture(int32_t w, int32_t h, unsigned seed)
{
    // Noise is used because it looks different at every offset, so the search can have only one
    // exact match. The sequence depends on the seed alone, which makes the picture the same in
    // every run.
    kv::imagekit::PackedDib dib = *kv::imagekit::createBitmap(w, h, 24, {});
    auto v = *kv::dib::view(std::span<uint8_t>(dib));
    uint32_t state = seed;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * 3; ++x) {
            state = state * 1664525u + 1013904223u;
            // The highest byte is taken, because the low bits of such a generator repeat after few
            // steps.
            v.row(y)[x] = uint8_t(state >> 24);
        }
    return dib;
}

kv::imagekit::PackedDib cutOut(const kv::imagekit::PackedDib& dib, int32_t left, int32_t top, int32_t w, int32_t h)
{
    // The result is used without a check, so the rectangle must lie inside the picture.
    return *kv::imagekit::trim(dib, left, top, w, h);
}

std::vector<uint32_t> picturePixels(const kv::imagekit::PackedDib& dib)
{
    // Lists the colours row by row from the top, so two pictures can be compared without their
    // headers and row padding.
    auto v = *kv::dib::view(std::span<const uint8_t>(dib));
    std::vector<uint32_t> px;
    for (int32_t y = 0; y < v.height; ++y)
        for (int32_t x = 0; x < v.width; ++x)
            px.push_back(kittest::pixelRgb(dib, x, y));
    return px;
}

} // namespace

// Cuts two overlapping parts from one known picture and places them wrongly by a few pixels. The
// search must find the true distance again, and joining must then give back the original exactly.
TEST(StitchTest, OverlappingCutOutsPlacedNearTheirOffsetJoinExactly)
{
    const auto original = noisePicture(120, 90, 7);
    // Image 1 the left part, image 2 the right part reaching lower: their true places on the canvas.
    const auto one = cutOut(original, 0, 0, 80, 70), two = cutOut(original, 45, 15, 75, 75);
    struct Case {
        LONG dx, dy;
        bool precise;
    } cases[] = {{7, -5, true}, {-9, 9, true}, {0, 0, true}, {10, 10, true}, {3, -2, false}};
    // The shifts are added to the true place of the second part, 45, 15. The search range is 10,
    // so {10, 10} is the farthest misplacement that can still be put right, and {0, 0} must stay
    // where it is.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy) + (c.precise ? " precise" : " fast"));
        const RECT r1{0, 0, 80, 70}, r2{45 + c.dx, 15 + c.dy, 120 + c.dx, 90 + c.dy};
        const StitchPlacement p = searchStitchOffset(one, two, r1, r2, 10, c.precise);
        if (!c.precise) {
            // The fast mode compares seams, not the same points: it finds a place near the truth.
            EXPECT_LE(std::abs((p.second.left - p.first.left) - 45), 3);
            continue;
        }
        // Only the distance between the two parts is checked, as it does not matter for the result
        // which of them was moved.
        EXPECT_EQ(p.second.left - p.first.left, 45);
        EXPECT_EQ(p.second.top - p.first.top, 15);
        const auto joined = joinPictures(one, two, p.first, p.second, 0);
        ASSERT_TRUE(joined.has_value());
        // The canvas is the union: the original wherever either cut-out lies, white elsewhere.
        auto v = *kv::dib::view(std::span<const uint8_t>(*joined));
        ASSERT_EQ(v.width, 120);
        ASSERT_EQ(v.height, 90);
        for (int32_t y = 0; y < 90; ++y)
            for (int32_t x = 0; x < 120; ++x) {
                // The first part covers x below 80 and y below 70, the second x from 45 and y from
                // 15. Two corners of the canvas belong to neither and must be white: the top right
                // above 15 and the bottom left below 70.
                const bool covered = (x < 80 && y < 70) || (x >= 45 && y >= 15);
                ASSERT_EQ(kittest::pixelRgb(*joined, x, y), covered ? kittest::pixelRgb(original, x, y) : 0xFFFFFFu)
                    << x << "," << y;
            }
        // A seam band changes nothing when both show the same picture.
        EXPECT_EQ(picturePixels(*joinPictures(one, two, p.first, p.second, 3)), picturePixels(*joined));
    }
}

TEST(StitchTest, SearchStepsNamesAndTheSecondPage)
{
    // 250 x 300 pages: steps of 2 over +-20 (21 x 21 places), then 5 x 5 around the best.
    const auto a = noisePicture(250, 300, 1), b = noisePicture(250, 300, 2);
    const StitchPlacement p = searchStitchOffset(a, b, RECT{0, 0, 250, 300}, RECT{100, 0, 350, 300}, 20, true);
    // The numbers of places tried are part of the expected result, so a change that makes the
    // search slower is noticed even when it finds the same place.
    EXPECT_EQ(p.coarseScored, 21 * 21);
    EXPECT_EQ(p.fineScored, 5 * 5);
    // Without any overlap the places stay.
    const StitchPlacement apart = searchStitchOffset(a, b, RECT{0, 0, 250, 300}, RECT{400, 0, 650, 300}, 5, true);
    EXPECT_EQ(apart.second.left, 400);

    kittest::TempDir dir;
    kittest::writeFile(dir / "Untitled1.bmp", std::vector<uint8_t>{1});
    kittest::writeFile(dir / "Untitled3.tif", std::vector<uint8_t>{1});
    const std::string open2 = (dir / "Untitled2.bmp").string();
    // Names are tried in turn. 1 is taken by a bitmap, so 2 is next. In the second call 2 is open,
    // though not on disk, and 3 is taken by a TIFF of that name: any extension blocks a number.
    EXPECT_EQ(fs::path(stitchFileName(dir.path().string(), [](const std::string&) { return false; })).filename(),
              "Untitled2.bmp");
    EXPECT_EQ(fs::path(stitchFileName(dir.path().string(), [&](const std::string& p) { return p == open2; })).filename(),
              "Untitled4.bmp") << "2 is open, 3 has a TIFF";

    std::vector<int> messages;
    // Choosing the page that is already the first one is refused with 8002 and the former choice,
    // 1, stays. Choosing 2 is accepted and adds no message.
    EXPECT_EQ(chooseSecondPage(0, 1, 0, [&](int m) { messages.push_back(m); }), 1);
    EXPECT_EQ(messages, (std::vector<int>{8002}));
    EXPECT_EQ(chooseSecondPage(0, 1, 2, [&](int m) { messages.push_back(m); }), 2);
}

TEST_F(DocsTest, StitchingTwoOpenPagesMakesANewModifiedPage)
{
    const auto original = noisePicture(100, 60, 11);
    kv::imagekit::SaveOptions bmp;
    bmp.format = kv::imagekit::kFormatBmp;
    // The parts cover columns 0 to 70 and 40 to 100, so they share 30 columns, and the true place
    // of the right one is (40, 0).
    ASSERT_TRUE(kv::imagekit::savePage(dir / "left.bmp", cutOut(original, 0, 0, 70, 60), bmp).has_value());
    ASSERT_TRUE(kv::imagekit::savePage(dir / "right.bmp", cutOut(original, 40, 0, 60, 60), bmp).has_value());
    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* left = docs.OpenDocumentFile((dir / "left.bmp").string());
    CKvViewDoc* right = docs.OpenDocumentFile((dir / "right.bmp").string());
    ASSERT_TRUE(left && right);
    StitchOptions o;
    o.fineAdjust = true;
    o.precise = true;
    o.range = 8;

    // A full disk: message 263 and no document.
    docs.FreeSpaceOf = [](const std::string&) { return FreeSpace{0, 100000000, 1000}; };
    // The right part is put at (46, -3), off by 6 and 3 and so within the range of 8. The full
    // disk must be found before a document is made, which the null result and the single message
    // show.
    EXPECT_EQ(StitchPages(docs, host, *left, *right, RECT{0, 0, 70, 60}, RECT{46, -3, 106, 57}, o), nullptr);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, 263);
    docs.FreeSpaceOf = GetDriveFreeSpace;

    CKvViewDoc* joined = StitchPages(docs, host, *left, *right, RECT{0, 0, 70, 60}, RECT{46, -3, 106, 57}, o);
    ASSERT_NE(joined, nullptr);
    EXPECT_TRUE(joined->Modified && joined->IsNew);
    EXPECT_EQ(fs::path(joined->PathName).filename().string().rfind("Untitled", 0), 0u);
    EXPECT_FALSE(fs::exists(joined->PathName)) << "the temporary file went once the page held its picture";
    SIZE size{};
    joined->Page->GetSize(&size, TRUE);
    // The size is that of the uncut original, which comes out only if the misplacement was
    // corrected. The uncorrected places would give a wider and higher canvas.
    EXPECT_EQ(size.cx, 100);
    EXPECT_EQ(size.cy, 60);
    // Looks at a sample of the pixels, every seventh row and every third column, as each one costs
    // a call of its own.
    for (LONG y = 0; y < 60; y += 7)
        for (LONG x = 0; x < 100; x += 3) {
            BYTE px[4] = {};
            ASSERT_TRUE(docs.ReadArea(*joined, RECT{x, y, x + 1, y + 1}, px));
            const uint32_t rgb = uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
            ASSERT_EQ(rgb, kittest::pixelRgb(original, x, y)) << x << "," << y;
        }
    docs.CloseAllDocuments();
}

TEST_F(DocsTest, PieceFilesTheirLayoutNamesAndReductionSteps)
{
    RecordingHost host;
    auto roomy = [](const std::string&) { return FreeSpace{0, 1u << 30, 1u << 30}; };
    // The sizes follow the bitmap layout: 54 bytes of headers, four for each palette entry, and
    // rows padded to four bytes. For 5 x 2 at 8 bits this is 54 + 1024 + 2 x 8 = 1094.
    struct Case {
        int32_t w, h;
        uint16_t bits;
        size_t fileSize;
        uint32_t pixelsAt;
    } cases[] = {
        {100, 40, 1, 702, 62}, // 54 + 8 + 16 x 40
        {3, 1, 24, 66, 54},    // a row of 9 bytes padded to 12
        {5, 2, 8, 54 + 1024 + 16, 54 + 1024},
    };
    std::vector<std::string> made;
    for (const Case& c : cases) {
        // The extra 4096 bytes are more than any of the rows need; the largest case takes 16 x 40
        // = 640. What is written must follow from the header and not from the length of the block.
        std::vector<uint8_t> block(40 + 4 * (c.bits <= 8 ? 1u << c.bits : 0u) + 4096, 0x5A);
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = c.w;
        h.biHeight = c.h;
        h.biPlanes = 1;
        h.biBitCount = c.bits;
        std::memcpy(block.data(), &h, 40);
        PieceRecord piece;
        ASSERT_EQ(WritePieceBitmapFile(piece, reinterpret_cast<const BITMAPINFO*>(block.data()), nullptr, host, roomy,
                                       dir.string()),
                  0);
        const std::vector<uint8_t> file = bytesOf(piece.path);
        EXPECT_EQ(file.size(), c.fileSize) << c.w << "x" << c.h;
        uint32_t size = 0, at = 0;
        std::memcpy(&size, &file[2], 4);
        std::memcpy(&at, &file[10], 4);
        EXPECT_EQ(size, c.fileSize);
        EXPECT_EQ(at, c.pixelsAt);
        std::vector<uint8_t> info;
        // Starts with a value that no case expects, so a call that does not set it is noticed.
        uint32_t palette = 99;
        ASSERT_EQ(ReadPieceHeader(piece.path, info, &palette, host), 0);
        EXPECT_EQ(palette, c.bits <= 8 ? 1u << c.bits : 0u);
        made.push_back(fs::path(piece.path).filename().string());
    }
    // The numbers go up with each piece. The refused one below must not leave a file under the
    // next number, 4.
    EXPECT_EQ(made, (std::vector<std::string>{"~SRP1.TMP", "~SRP2.TMP", "~SRP3.TMP"}));
    // Too little room: 263 and no file.
    PieceRecord none;
    std::vector<uint8_t> small(40 + 8 + 16, 0);
    reinterpret_cast<BITMAPINFOHEADER*>(small.data())->biWidth = 8;
    reinterpret_cast<BITMAPINFOHEADER*>(small.data())->biHeight = 2;
    reinterpret_cast<BITMAPINFOHEADER*>(small.data())->biBitCount = 1;
    EXPECT_EQ(WritePieceBitmapFile(none, reinterpret_cast<const BITMAPINFO*>(small.data()), nullptr, host,
                                   [](const std::string&) { return FreeSpace{0, 100, 10}; }, dir.string()),
              -3);
    EXPECT_EQ(host.messages.back().first, 263);
    // An empty path means that the piece has no file, so whoever cleans up later does not try to
    // delete one.
    EXPECT_TRUE(none.path.empty());
    EXPECT_FALSE(fs::exists(dir / "~SRP4.TMP"));

    // The intermediate size is the target size times the factor of the code: code 4 gives 320 x 16
    // = 5120, code 6 gives 320 x 24 = 7680 and code 7 gives 32 x 48 = 1536. The codes are not in
    // order of their factors. Code 0 means no reduction, and the size is then the target itself.
    struct Step {
        int32_t a, b, c, d;
        int code;
        LONG iw, ih;
    } steps[] = {
        {2400, 3200, 300, 400, 3, 2400, 3200}, // r = 60
        {100, 100, 101, 50, 0, 101, 50},       // wider than the source: no reduction
        {320, 320, 320, 320, 0, 320, 320},
        {640, 640, 320, 320, 1, 640, 640},    // r = 4
        {4800, 4800, 320, 320, 4, 5120, 5120}, // r = 225
        {6400, 6400, 320, 320, 6, 7680, 7680}, // r = 400: code 6 is the factor 24
        {12800, 6400, 320, 320, 5, 10240, 10240}, // r = 800: code 5 the factor 32
        {32000, 6400, 32, 32, 7, 1536, 1536},
    };
    for (const Step& s : steps) {
        SIZE inter{};
        int code = -9;
        ASSERT_EQ(ChooseReductionStep(s.a, s.b, s.c, s.d, inter, code), 0);
        SCOPED_TRACE(std::to_string(s.a) + "x" + std::to_string(s.b));
        EXPECT_EQ(code, s.code);
        EXPECT_EQ(inter.cx, s.iw);
        EXPECT_EQ(inter.cy, s.ih);
    }
    // The width is rounded up for drawing, and a width that already fits is not made larger.
    EXPECT_EQ(pieceRenderWidth(101), 104);
    EXPECT_EQ(pieceRenderWidth(104), 104);
}

TEST_F(DocsTest, CopyGivesTheBoxOfTheShapesAndTheirOutlines)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    CKvViewDoc* doc = docs.OpenDocumentFile(writeBmp(dir / "copy.bmp", 60, 40).string());
    ASSERT_NE(doc, nullptr);
    CKvViewEdit edit(docs, *doc, host);
    EXPECT_FALSE(CopySelection(docs, *doc, edit, host).has_value()) << "nothing selected";
    // The two shapes overlap only in part, so the copied box has to be worked out from both of
    // them.
    ASSERT_TRUE(edit.Areas.addRectangle({10, 5, 30, 20}));
    ASSERT_TRUE(edit.Areas.startPolygon({25, 15}));
    ASSERT_TRUE(edit.Areas.releasePolygon({40, 15}));
    ASSERT_TRUE(edit.Areas.closePolygon({40, 30}));
    const auto copied = CopySelection(docs, *doc, edit, host);
    ASSERT_TRUE(copied.has_value());
    // The box of both shapes: (10, 5) to (40, 30); the fixture's pixel (x, y) holds green x, blue y.
    EXPECT_EQ(kittest::pixelRgb(copied->dib, 0, 0), (10u << 8) | 5u);
    // The last pixel of the copy, (29, 24), comes from (39, 29) on the page. The box runs up to 40
    // and 30 without including them, which gives 30 x 25.
    EXPECT_EQ(kittest::pixelRgb(copied->dib, 29, 24), (39u << 8) | 29u);
    auto v = *kv::dib::view(std::span<const uint8_t>(copied->dib));
    EXPECT_EQ(v.width, 30);
    EXPECT_EQ(v.height, 25);
    const auto outlines = readOutlineFormat(copied->outlines);
    ASSERT_TRUE(outlines.has_value());
    // The outlines are counted from the corner of the copied box and not of the page: the
    // polygon's first point (25, 15) minus (10, 5) is (15, 10).
    EXPECT_TRUE(sameOutlines(*outlines, {rectangleOutline(RECT{0, 0, 20, 15}), Outline{{15, 10}, {30, 10}, {30, 25}}}));
    EXPECT_TRUE(host.messages.empty());
    docs.CloseAllDocuments();
}

TEST_F(DocsTest, TheRecentFileListKeepsTheLastFiveOpenedOrSavedButNoNewPage)
{
    RecordingHost host;
    CKvViewDocs docs(host);
    docs.LibraryFolder = std::string(std::getenv("KV_BINARY_DIR")) + "/bin";
    docs.Recent.load();
    // The list lives in the store and may still hold files from earlier runs, so it is emptied
    // before the order of the entries can be checked.
    while (!docs.Recent.entries().empty())
        docs.Recent.remove(docs.Recent.entries().front());
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        const fs::path p = writeBmp(dir / ("recent" + std::to_string(i) + ".bmp"), 20, 10);
        ASSERT_NE(docs.OpenDocumentFile(p.string()), nullptr);
        // Uses the path as the document spells it, since this is what the list is compared with.
        paths.push_back(docs.documents().back()->PathName);
    }
    // Six files were opened and five are kept, newest first; the first one, paths[0], has dropped
    // out.
    EXPECT_EQ(docs.Recent.entries(), (std::vector<std::string>{paths[5], paths[4], paths[3], paths[2], paths[1]}));
    // A file opened again comes to the top; a file of several pages enters once.
    docs.CloseDocumentsOfFile(paths[2]);
    ASSERT_NE(docs.OpenDocumentFile(paths[2]), nullptr);
    EXPECT_EQ(docs.Recent.entries().front(), paths[2]);
    const std::string tiff = writeTiff(dir / "recent.tif", 3);
    ASSERT_NE(docs.OpenDocumentFile(tiff), nullptr);
    const std::string tiffPath = docs.Recent.entries().front();
    EXPECT_EQ(fs::path(tiffPath).filename(), "recent.tif");
    // Three page documents were made for this file, and still it is entered once.
    EXPECT_EQ(std::count(docs.Recent.entries().begin(), docs.Recent.entries().end(), tiffPath), 1);
    // A new page lives in a temporary file: it does not enter.
    writeDefaultDword("NEWSIZE", 4);
    writeDefaultDword("NEWDPI", 20);
    writeDefaultDword("NEWCOLORTYPE", 4);
    CKvViewDoc* blank = docs.OnFileNew();
    // The page is made small but large enough to be accepted: the same size 4 at 5 dots per inch
    // is refused in the test of the command.
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(docs.Recent.entries().front(), tiffPath);
    // Saved under a name, it does.
    host.savePath = (dir / "named.bmp").string();
    host.saveKind = 1;
    ASSERT_TRUE(docs.OnFileSaveAs(*blank));
    // Save As gives the document its new path, and that is the path the list takes up.
    EXPECT_EQ(docs.Recent.entries().front(), blank->PathName);
    // The list is kept for the next start.
    RecentFileList again;
    again.load();
    EXPECT_EQ(again.entries(), docs.Recent.entries());
    EXPECT_EQ(again.entries().size(), RecentFileList::kSize);
    docs.CloseAllDocuments();
}
