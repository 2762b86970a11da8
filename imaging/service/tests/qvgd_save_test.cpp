// Saving (commands 8 and 19) checked with libtiff and by bytes, and merging (command 14).
#include "imaging/service/tests/qvgdtest.h"

#include "platform/fileops/fileops.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <tiffio.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace qvt;

// Returns -1 when libtiff cannot open the file, so a missing or damaged target fails a comparison
// with the expected page count instead of crashing the test. Each page is one TIFF directory.
int tiffPages(const fs::path& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return -1;
    const int n = TIFFNumberOfDirectories(t);
    TIFFClose(t);
    return n;
}

// Gives the strip's bytes as they lie in the file, without decoding, so two files can be compared
// for identical compressed data. A file that cannot be opened, or that has more or fewer than one
// strip, gives an empty vector; callers must check for that, since two empty results compare
// equal.
std::vector<uint8_t> rawStrip(const fs::path& path)
{
    std::vector<uint8_t> out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    if (TIFFNumberOfStrips(t) == 1) {
        // The buffer has to have its full size before the read, because libtiff writes straight
        // into it.
        out.resize(TIFFRawStripSize(t, 0));
        TIFFReadRawStrip(t, 0, out.data(), tmsize_t(out.size()));
    }
    TIFFClose(t);
    return out;
}

// Binary mode keeps every byte as stored, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Unpacks the list of written files that a save hands back: slots of 260 bytes, each a
// zero-terminated path, so the third name starts at byte 520. The count comes from savedCount,
// which is why comparing the result with an expected vector checks the number of files and their
// order too.
std::vector<std::string> names(const IMG_SAVEFILE& rec)
{
    std::vector<std::string> out;
    // A save that wrote no list leaves the handle 0, and there is nothing to unpack.
    if (!rec.savedNames)
        return out;
    const auto bytes = bytesOf(rec.savedNames);
    for (int i = 0; i < rec.savedCount; ++i)
        out.emplace_back(reinterpret_cast<const char*>(bytes.data()) + 260 * i);
    return out;
}

// Pages given as DIBs (the caller's; freed by the fixture).
struct Pages {
    // A request points straight into this vector, so add all pages before calling request(); a
    // later push_back may move the records and leave the request with a stale pointer.
    std::vector<IMG_PAGEIO> records;
    // File records keep dib at 0 from their value initialisation and are skipped. The object owns
    // its DIB handles, so it must outlive the save that reads them, and a copy of it would free
    // them twice.
    ~Pages()
    {
        for (auto& r : records)
            if (r.dib)
                GlobalFree(r.dib);
    }
    void addDib(int bits)
    {
        IMG_PAGEIO p{};
        // For one bit the palette makes index 0 white and index 1 black; other depths get 256 grey
        // levels.
        const std::vector<uint32_t> pal = bits == 1 ? std::vector<uint32_t>{0xFFFFFF, 0} : greyPalette(256);
        p.dib = globalDib(64, 32, bits, kvtest::samplePicture(64, 32, bits), pal);
        records.push_back(p);
    }
    void addFile(const fs::path& path, int page = 1)
    {
        IMG_PAGEIO p{};
        std::strcpy(p.path, path.c_str());
        p.page = page;
        records.push_back(p);
    }
};

// Builds a save request without a dialog. The pages are borrowed, not copied: they must stay alive
// and unchanged until the call returns. The codes are copied into the record's fixed array, so
// there may be no more of them than it holds; an empty list gives a count of 0.
IMG_SAVEFILE request(const fs::path& path, Pages& pages, int formatId, std::vector<int> codes = {40, 80, 63})
{
    IMG_SAVEFILE r{};
    // Mode 2 saves straight to the path in the record; the dialog case further down switches to
    // mode 1.
    r.saveMode = 2;
    // The last byte is left alone and is already 0 from the initialisation, so even a path that is
    // cut off stays terminated.
    std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
    r.pageCount = int(pages.records.size());
    r.pages = pages.records.data();
    r.desc.formatId = formatId;
    r.desc.compressionCount = int(codes.size());
    std::copy(codes.begin(), codes.end(), r.desc.compression);
    return r;
}

void release(IMG_SAVEFILE& r)
{
    if (r.savedNames)
        GlobalFree(r.savedNames);
    // Clearing the handle makes a second release of the same request harmless.
    r.savedNames = 0;
}

// Each row gives a requested path with numbering options and the exact files that must result.
// With start 1, increment 2 and 4 digits, three pages get 0001, 0003 and 0005. Format 20 puts all
// pages in one file when serial is 0, while format 40 numbers its files even then.
TEST(QvgdSaveTest, NamesAndNumbering)
{
    ModuleFolder folder(kTiff | kT40);
    Session s(folder);
    const fs::path d = folder.dir();
    struct Case {
        const char* name;
        const char* path;
        int formatId;
        int pages;
        int serial, digits, start, increment;
        std::vector<std::string> files;
        int tiffPagesOfFirst; // -1: not a TIFF
    } const cases[] = {
        {"three TIFF pages without numbering: one file", "three", 20, 3, 0, 4, 1, 1, {"three.tif"}, 3},
        {"numbered from 1 by 2", "doc.xyz", 20, 3, 1, 4, 1, 2, {"doc.xyz_0001.tif", "doc.xyz_0003.tif", "doc.xyz_0005.tif"}, 1},
        {"scan.bmp becomes scan.bmp.tif", "scan.bmp", 20, 1, 0, 3, 1, 1, {"scan.bmp.tif"}, 1},
        {"scan.TIF stays", "scan.TIF", 20, 1, 0, 3, 1, 1, {"scan.TIF"}, 1},
        {"digits 12 write no number", "twelve", 20, 1, 1, 12, 1, 1, {"twelve.tif"}, 1},
        {"a single-page format is numbered anyway, and dithered", "dots", 40, 3, 0, 3, 0, 1,
         {"dots_000.t40", "dots_001.t40", "dots_002.t40"}, -1},
    };
    for (const Case& c : cases) {
        Pages pages;
        // The pages are 8-bit in every case, so a file that reports one bit per pixel shows that
        // the save reduced them.
        for (int i = 0; i < c.pages; ++i)
            pages.addDib(8);
        IMG_SAVEFILE r = request(d / c.path, pages, c.formatId);
        // The values go in by position: serial, digits, start, increment.
        r.options = IMG_SAVEOPTION{c.serial, c.digits, c.start, c.increment, {}};
        ASSERT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 1) << c.name << " " << s.lastError();
        std::vector<std::string> expected;
        for (const auto& f : c.files)
            expected.push_back((d / f).string());
        EXPECT_EQ(names(r), expected) << c.name;
        for (const auto& f : expected)
            EXPECT_TRUE(fs::exists(f)) << c.name << " " << f;
        if (c.tiffPagesOfFirst > 0) {
            EXPECT_EQ(tiffPages(expected[0]), c.tiffPagesOfFirst) << c.name;
        } else {
            // The space after the 1 is part of the search, so that a depth such as 16 cannot
            // match.
            EXPECT_NE(readAll(expected[0]).find("bits=1 "), std::string::npos) << c.name << ": ordered dither";
        }
        release(r);
    }
    // No temporary files are left beside the targets.
    for (const auto& e : fs::directory_iterator(d))
        EXPECT_NE(e.path().filename().string().rfind(".~qvgd", 0), 0u) << e.path();
}

// A save killed in the middle leaves its work file beside the target; the next save in that
// folder removes it. The work file of a save still running (held by its writer) and the
// person's own files stay.
TEST(QvgdSaveTest, TheNextSaveRemovesTheWorkFileOfAKilledOne)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    const fs::path d = folder.dir();
    // The killed save: a process that made its work file as a save does and was killed.
    int p[2];
    // The pipe lets the parent wait until the child has its work file; without it the kill could
    // come before the file exists and the test would prove nothing.
    ASSERT_EQ(::pipe(p), 0);
    // The child never returns from its branch: it would otherwise run the rest of the tests a
    // second time. It pauses until SIGKILL ends it, which runs no destructors, so its work file
    // stays behind.
    const pid_t writer = ::fork();
    if (writer == 0) {
        // The object stays in scope while the child pauses, so the child still holds the file when
        // it is killed.
        auto made = kv::fileops::createWorkFile(".~qvgd", ".tif", d);
        // A failed check inside the child would not reach the parent's test result, so the outcome
        // travels as one byte.
        const char c = made ? 'y' : 'n';
        (void)!::write(p[1], &c, 1);
        for (;;)
            ::pause();
    }
    char c = 0;
    // Blocks until the child has reported.
    ASSERT_EQ(::read(p[0], &c, 1), 1);
    ::close(p[0]);
    ::close(p[1]);
    ASSERT_EQ(c, 'y');
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Held by this process until the test ends, so to the save below it belongs to a writer that
    // is still alive.
    auto running = kv::fileops::createWorkFile(".~qvgd", ".tif", d);
    ASSERT_TRUE(running);
    // This name has no leading dot and so falls outside the work file prefix, though it looks much
    // like one.
    std::ofstream(d / "~qvgdmine.tif") << "the person's";
    // Counts names that start with the prefix: rfind with position 0 can match at the start alone,
    // and the comparison adds 0 or 1.
    auto workFiles = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(d))
            n += e.path().filename().string().rfind(".~qvgd", 0) == 0;
        return n;
    };
    // One from the killed child and one held here; the removal below means something only if both
    // exist first.
    ASSERT_EQ(workFiles(), 2);

    Pages pages;
    pages.addDib(8);
    IMG_SAVEFILE r = request(d / "page.tif", pages, 20);
    ASSERT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 1) << s.lastError();
    release(r);
    // The one left is the running writer's. The count also shows that the save cleared away any
    // work file of its own.
    EXPECT_EQ(workFiles(), 1);
    EXPECT_TRUE(fs::exists(running->path));
    EXPECT_TRUE(fs::exists(d / "~qvgdmine.tif"));
    EXPECT_TRUE(fs::exists(d / "page.tif"));
}

// A save of several pages pumps messages for its progress box, and a save with a dialog for the
// dialog; a handler that saves through the same session meanwhile (a window painting a new
// thumbnail) leaves the first save its own target and pages.
TEST(QvgdSaveTest, SaveStartedDuringASaveLeavesItsTarget)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    const fs::path d = folder.dir();
    int tiffFilter = 0; // the save dialog's filter of the TIFF row
    // The filter index counts savable rows from 1, not table rows. The comma expression raises n
    // for each savable row and then tests the id, so a TIFF row preceded by one savable and one
    // load-only row would get filter 2.
    for (int i = 0, n = 0; i < s.open.formatCount; ++i)
        if (s.open.formats[i].canSave && (++n, s.open.formats[i].formatId == 20))
            tiffFilter = n;
    ASSERT_GT(tiffFilter, 0);
    struct Case {
        const char* name;
        bool dialog;
        const char* target;
    } const cases[] = {{"while its progress box shows", false, "document.tif"},
                       {"from its save dialog", true, "chosen.tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each case keeps the dialog handler and answer of one case out of the
        // next.
        kv::ui::mfc::testing::MfcDriver driver;
        Pages outer, inner;
        // Two pages outside and one inside: the page counts checked at the end then show whether
        // either save picked up the other's pages.
        outer.addDib(8);
        outer.addDib(8);
        inner.addDib(8);
        IMG_SAVEFILE nested = request(d / "thumb.tif", inner, 20);
        // The value -1 tells a handler that did not run from a nested save that ran and failed
        // with 0.
        int nestedResult = -1;
        auto nestedSave = [&] { nestedResult = s.call(QVGD_CMD_SAVEFILE, &nested); };
        IMG_SAVEFILE r = request(d / "document.tif", outer, 20);
        if (c.dialog) {
            // Mode 1 asks for the target through the dialog. The request still carries
            // document.tif while the answer is chosen.tif, so the check of the names shows which
            // of the two was used.
            r.saveMode = 1;
            driver.dialogs().onFileDialog([&](const kv::ui::FileDialogRequest&, QWidget*) { nestedSave(); });
            driver.dialogs().answerFile({(d / c.target).string()}, tiffFilter);
        } else {
            // A zero timer fires once events are processed, and the next thing to do so is the
            // outer save itself. If that save did not pump messages, nestedResult would stay -1.
            QTimer::singleShot(0, nestedSave);
        }
        ASSERT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 1) << s.lastError();
        EXPECT_EQ(nestedResult, 1) << "the handler ran while the document was saved";
        // The nested save wrote thumb.tif in between; that name must not appear in the outer
        // save's list.
        EXPECT_EQ(names(r), std::vector<std::string>{(d / c.target).string()});
        EXPECT_EQ(tiffPages(d / c.target), 2);
        EXPECT_EQ(tiffPages(d / "thumb.tif"), 1);
        release(r);
        release(nested);
    }
}

// A save of several pages shows its 保存中 window while it runs (it was made and left hidden):
// on the screen with the target's name, gone once the save is done.
TEST(QvgdSaveTest, SavingSeveralPagesShowsTheProgressWindow)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    const fs::path d = folder.dir();
    kv::ui::mfc::testing::MfcDriver driver;
    Pages pages;
    pages.addDib(8);
    pages.addDib(8);
    IMG_SAVEFILE r = request(d / "document.tif", pages, 20);
    bool seen = false;
    QString file;
    // Looked at each time the save lets its window paint.
    QTimer look;
    // An interval of 0 fires on each pass of the event loop, so a window that shows for a short
    // time is still caught. The call below blocks this function, and the timer can run just
    // because the save processes events.
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral("保存中")) {
                seen = true;
                for (QLabel* l : w->findChildren<QLabel*>())
                    if (l->text().contains(QStringLiteral("document")))
                        file = l->text();
            }
    });
    look.start();
    ASSERT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 1) << s.lastError();
    // Stopped before the results are checked, so that seen and file describe the time of the save
    // alone.
    look.stop();
    EXPECT_TRUE(seen) << "no 保存中 window on the screen during the save";
    EXPECT_TRUE(file.contains(QStringLiteral("document"))) << file.toStdString();
    // A window that was destroyed and one that was merely hidden both pass; what counts is that
    // none is visible.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && w->windowTitle() == QStringLiteral("保存中")) << "left on the screen";
    release(r);
}

TEST(QvgdSaveTest, G4PageIsCopiedAsStored)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    const fs::path src = folder.dir() / "g4.tif";
    // The last argument, 4, is TIFF's compression code for CCITT Group 4.
    kvtest::writeTiff(src, kvtest::tiffSpec(200, 120, 1, 1, 0, 4), kvtest::samplePicture(200, 120, 1));
    for (int command : {QVGD_CMD_SAVEFILE, QVGD_CMD_SAVEFILE2}) {
        const fs::path out = folder.dir() / (command == QVGD_CMD_SAVEFILE ? "copy8.tif" : "copy19.tif");
        // Starting with no log means that the search below sees this round's records alone, not
        // those of the other command.
        removeLog();
        IMG_SAVEFILE r{};
        Pages pages;
        // Command 19 reads its pages as IMG_PAGEIO2 records instead of IMG_PAGEIO. The record is
        // declared in the loop body so that it is still there when the call is made.
        IMG_PAGEIO2 page2{};
        if (command == QVGD_CMD_SAVEFILE) {
            pages.addFile(src);
            r = request(out, pages, 20);
        } else {
            std::strcpy(page2.loadPath, src.c_str());
            page2.loadPage = 1;
            page2.flags = IMG_LOAD_RAW;
            r = request(out, pages, 20);
            // The request was built from an empty page list, so its count is 0 and must be set by
            // hand together with the pointer.
            r.pageCount = 1;
            r.pages = &page2;
        }
        ASSERT_EQ(s.call(command, &r), 1) << command << " " << s.lastError();
        EXPECT_EQ(s.lastError(), 0) << command;
        EXPECT_EQ(logText().find("AppErr=1532"), std::string::npos) << command << ": a new target is no missing file";
        EXPECT_EQ(rawStrip(out), rawStrip(src)) << command << ": the G4 data is copied, not coded again";
        // Without this check the comparison above would also pass if neither file had exactly one
        // strip.
        EXPECT_FALSE(rawStrip(out).empty());
        release(r);
    }
}

TEST(QvgdSaveTest, PicturesOfOtherFormatsBecomeTiffPages)
{
    ModuleFolder folder(kTiff | kBmp | kJpg);
    Session s(folder);
    const auto grey = kvtest::makeDib(64, 32, 8, kvtest::samplePicture(64, 32, 8), greyPalette(256));
    // A 24-bit row of 64 pixels takes 192 bytes, so an 8-bit sample 192 wide supplies exactly the
    // bytes needed; 192 is a multiple of 4, so no row padding is missing.
    const auto colour = kvtest::makeDib(64, 32, 24, kvtest::samplePicture(64 * 3, 32, 8), {});
    kv::imagekit::SaveOptions jpeg;
    jpeg.format = kv::imagekit::kFormatJfif;
    ASSERT_TRUE(kv::imagekit::savePage(folder.dir() / "grey.jpg", grey, jpeg));
    ASSERT_TRUE(kv::imagekit::savePage(folder.dir() / "colour.jpg", colour, jpeg));
    kv::imagekit::SaveOptions bmp;
    bmp.format = kv::imagekit::kFormatBmp;
    ASSERT_TRUE(kv::imagekit::savePage(folder.dir() / "pic.bmp", colour, bmp));
    kv::imagekit::SaveOptions png;
    png.format = kv::imagekit::kFormatPng;
    ASSERT_TRUE(kv::imagekit::savePage(folder.dir() / "pic.png", grey, png));

    Pages pages;
    for (const char* f : {"grey.jpg", "colour.jpg", "pic.bmp", "pic.png"})
        pages.addFile(folder.dir() / f);
    // The 8-bit JPEG page is decoded and coded again although JPEG is asked for grey pages.
    IMG_SAVEFILE r = request(folder.dir() / "mixed.tif", pages, 20, {40, 63, 63});
    ASSERT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 1) << s.lastError();
    ASSERT_EQ(tiffPages(folder.dir() / "mixed.tif"), 4);
    TIFF* t = TIFFOpen((folder.dir() / "mixed.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    // These are bits per sample, not per pixel, so the 24-bit colour pages count as 8 as well.
    const int expectedBits[4] = {8, 8, 8, 8};
    for (int i = 0; i < 4; ++i) {
        uint32_t w = 0;
        uint16_t bits = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        EXPECT_EQ(w, 64u) << i;
        EXPECT_EQ(bits, expectedBits[i]) << i;
        // TIFFOpen has already read the first directory, so the step to the next one comes at the
        // end of the round. After the fourth page there is none left and the result does not
        // matter.
        TIFFReadDirectory(t);
    }
    TIFFClose(t);
    release(r);

    // The same pages each saved on their own as PNG through the built-in row, numbered.
    IMG_SAVEFILE p = request(folder.dir() / "each.png", pages, 250, {});
    // Serial is 0, yet four files result because PNG holds one page. The fourth number is 1 + 3 *
    // 1 = 4, written with three digits as 004.
    p.options = IMG_SAVEOPTION{0, 3, 1, 1, {}};
    ASSERT_EQ(s.call(QVGD_CMD_SAVEFILE, &p), 1) << s.lastError();
    // Has to stop the test on a wrong count, since the next line reads the fourth name.
    ASSERT_EQ(p.savedCount, 4);
    EXPECT_EQ(names(p)[3], (folder.dir() / "each_004.png").string());
    for (const auto& n : names(p)) {
        const auto info = kv::imagekit::fileInfo(n, 1);
        ASSERT_TRUE(info) << n;
        EXPECT_EQ(info.value().format, kv::imagekit::kFormatPng) << n;
        EXPECT_EQ(info.value().width, 64) << n;
    }
    release(p);
}

TEST(QvgdSaveTest, HtmlDocument)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    const fs::path doc = folder.dir() / "book.htm";
    // The second round saves over the document and page folder left by the first, so both a new
    // target and a replacement are covered.
    for (int round = 0; round < 2; ++round) {
        Pages pages;
        pages.addDib(1);
        pages.addDib(8);
        IMG_SAVEFILE r = request(folder.dir() / "book", pages, 10000, {});
        // Lets the second round replace the document without asking.
        r.overwrite = 1;
        ASSERT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 1) << round << " " << s.lastError();
        EXPECT_EQ(names(r), std::vector<std::string>{doc.string()}) << round;
        EXPECT_EQ(tiffPages(folder.dir() / "book.files" / "page_001.tif"), 1) << round;
        EXPECT_EQ(tiffPages(folder.dir() / "book.files" / "page_002.tif"), 1) << round;
        // The extension must be added to the name once, not twice.
        EXPECT_FALSE(fs::exists(doc.string() + ".htm")) << round;
        EXPECT_FALSE(fs::exists(doc.string() + ".~old")) << round;
        release(r);
    }
    // The temporary pages and their folder are gone.
    for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
        EXPECT_NE(e.path().filename().string().rfind("~qvgd", 0), 0u) << e.path();
}

TEST(QvgdSaveTest, ExistingTargets)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    const fs::path target = folder.dir() / "old.tif";
    // A row of 16 one-bit pixels takes 2 bytes, and 8 rows make the 16 bytes given.
    kvtest::writeTiff(target, kvtest::tiffSpec(16, 8, 1, 1, 0, 1), std::vector<uint8_t>(16, 0xAA));
    const std::string original = readAll(target);

    // Answering No keeps the earlier file, and the command succeeds.
    {
        Pages pages;
        pages.addDib(8);
        IMG_SAVEFILE r = request(target, pages, 20);
        // The answer is shared by all boxes, so it is set back to 0 right after the call; later
        // saves would otherwise be answered No as well.
        boxes().answer = IDNO;
        EXPECT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 1);
        boxes().answer = 0;
        // A declined save also returns 1, so the count of 0 is what tells the caller that nothing
        // was written.
        EXPECT_EQ(r.savedCount, 0);
        ASSERT_FALSE(boxes().boxes.empty());
        EXPECT_NE(boxes().boxes.back().text.find("すでにファイルが存在します。"), std::string::npos);
        EXPECT_EQ(readAll(target), original);
        release(r);
    }
    // A save that fails on its second page leaves the old file byte for byte.
    {
        Pages pages;
        pages.addDib(8);
        // The first page is good, so the failure comes after the save has accepted part of its
        // input; the target may not be touched until every page has succeeded.
        pages.addFile(folder.dir() / "missing.tif");
        IMG_SAVEFILE r = request(target, pages, 20);
        r.overwrite = 1;
        EXPECT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 0);
        EXPECT_EQ(s.lastError(), 1512);
        EXPECT_EQ(readAll(target), original);
        EXPECT_EQ(r.savedNames, 0u);
    }
    // A saved file takes the target's name as a new file, whether the service or the caller syncs
    // it: a second name of the old file (a hard link) keeps the old bytes, and no temporary file
    // is left beside it.
    for (const int callerSyncs : {0, 1}) {
        const fs::path second = folder.dir() / "second-name.tif";
        fs::remove(second);
        // Both names now lead to the same file data. Writing into the target in place would change
        // what the second name shows, while putting a new file under the target's name leaves it
        // alone.
        fs::create_hard_link(target, second);
        // Read again in each round, because the first round has already replaced the target.
        const std::string before = readAll(target);
        // The saved file keeps the mode the old one had (0644 here, 0640 the second time).
        const fs::perms mode = callerSyncs ? fs::perms(0640) : fs::perms(0644);
        fs::permissions(target, mode);
        Pages pages;
        pages.addDib(8);
        pages.addDib(8);
        IMG_SAVEFILE r = request(target, pages, 20);
        r.overwrite = 1;
        r.callerSyncs = callerSyncs;
        ASSERT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 1) << callerSyncs << " " << s.lastError();
        EXPECT_EQ(tiffPages(target), 2) << callerSyncs;
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, mode) << callerSyncs;
        EXPECT_EQ(readAll(second), before) << callerSyncs;
        for (const auto& e : fs::directory_iterator(folder.dir()))
            EXPECT_NE(e.path().filename().string().rfind(".~qvgd", 0), 0u) << e.path();
        fs::remove(second);
        release(r);
    }
    // Overwrite-protected names are refused before anything is written, by both commands.
    for (int command : {QVGD_CMD_SAVEFILE, QVGD_CMD_SAVEFILE2}) {
        // This file does not exist yet, so the refusal can come from the protected list alone, and
        // overwrite = 1 shows that the list outweighs that permission.
        const fs::path fresh = folder.dir() / "fresh.tif";
        Pages pages;
        pages.addDib(8);
        IMG_PAGEIO2 page2{};
        std::strcpy(page2.loadPath, target.c_str());
        page2.loadPage = 1;
        IMG_SAVEFILE r = request(fresh, pages, 20);
        if (command == QVGD_CMD_SAVEFILE2)
            r.pages = &page2;
        r.overwrite = 1;
        r.protectedCount = 2;
        // Two slots of 260 bytes, laid out like the list of saved names. GHND gives zeroed,
        // movable memory, so it has to be locked to get an address.
        r.protectedNames = GlobalAlloc(GHND, 520);
        auto* list = static_cast<char*>(GlobalLock(r.protectedNames));
        std::strcpy(list, "/elsewhere/x.tif");
        // The matching name is in the second slot, so a check that looks at the first entry alone
        // would miss it.
        std::strcpy(list + 260, fresh.c_str());
        GlobalUnlock(r.protectedNames);
        EXPECT_EQ(s.call(command, &r), 0) << command;
        EXPECT_EQ(s.lastError(), 1506) << command;
        EXPECT_FALSE(fs::exists(fresh)) << command;
        GlobalFree(r.protectedNames);
    }
    // A built name longer than 259 bytes is refused before anything is written.
    {
        Pages pages;
        pages.addDib(8);
        // Folder, separator and name come to 251 bytes. With .tif that is 255 and would fit; the
        // underscore and ten digits raise it to 266, so it is the numbering that passes the limit.
        // The folder's own path must be shorter than 250 bytes for the subtraction to work.
        const std::string longName(250 - folder.dir().string().size(), 'n');
        IMG_SAVEFILE r = request(folder.dir() / longName, pages, 20);
        r.options = IMG_SAVEOPTION{1, 10, 1, 1, {}};
        EXPECT_EQ(s.call(QVGD_CMD_SAVEFILE, &r), 0);
        EXPECT_EQ(s.lastError(), 1004);
        EXPECT_TRUE(fs::is_empty(folder.dir()) || !fs::exists(folder.dir() / (longName + "_0000000001.tif")));
    }
}

TEST(QvgdSaveTest, MergeAndDivide)
{
    ModuleFolder folder(0);
    Session s(folder);
    // A row of 30 one-bit pixels is padded to 4 bytes. All bits are set, so each pixel has index
    // 1, which this palette makes black.
    HGLOBAL mono = globalDib(30, 10, 1, std::vector<uint8_t>(4 * 10, 0xFF), {0xFFFFFF, 0});
    HGLOBAL grey = globalDib(20, 16, 8, std::vector<uint8_t>(20 * 16, 200), greyPalette(256));

    // The order is whole, part 1, part 2, the direction (1 joins, 0 divides) and the arrangement.
    // The joined page comes back in whole as a handle the caller frees; the parts remain the
    // caller's too, and grey is used again below.
    IMG_MARGEDEVIDE m{0, mono, grey, 1, 3};
    ASSERT_EQ(s.call(QVGD_CMD_MARGEDEVIDE, &m), 1) << s.lastError();
    // A two-colour page and a grey page meet on a grey page (the grey level is the pixel's index).
    auto whole = bytesOf(m.whole);
    EXPECT_EQ(headerOf(whole).biBitCount, 8);
    // The widths add up, 30 + 20 = 50, while the height is that of the taller part, 16.
    EXPECT_EQ(headerOf(whole).biWidth, 50);
    EXPECT_EQ(headerOf(whole).biHeight, 16);
    EXPECT_EQ(pixel(whole, 0, 0), 0u) << "part 1 at column 0 (black)";
    EXPECT_EQ(pixel(whole, 30, 0), 0xC8u) << "part 2 at column 30";
    EXPECT_EQ(pixel(whole, 0, 12), 0xFFu) << "the canvas below part 1 is white";

    // Dividing cuts at the middle, not where the parts once met: 50 columns give 25 and 25,
    // although part 1 was 30 wide. The whole stays valid and is used again below.
    IMG_MARGEDEVIDE d{m.whole, 0, 0, 0, 3};
    ASSERT_EQ(s.call(QVGD_CMD_MARGEDEVIDE, &d), 1) << s.lastError();
    EXPECT_EQ(headerOf(bytesOf(d.part1)).biWidth, 25);
    EXPECT_EQ(headerOf(bytesOf(d.part2)).biWidth, 25);
    // Column 5 of the second half is column 25 + 5 = 30 of the whole, the first column of the grey
    // page.
    EXPECT_EQ(pixel(bytesOf(d.part2), 5, 0), 0xC8u);

    // A colour page and a grey page meet in full colour.
    HGLOBAL colour = globalDib(10, 16, 24, std::vector<uint8_t>(32 * 16, 0x40), {});
    IMG_MARGEDEVIDE c{0, colour, grey, 1, 3};
    ASSERT_EQ(s.call(QVGD_CMD_MARGEDEVIDE, &c), 1) << s.lastError();
    EXPECT_EQ(headerOf(bytesOf(c.whole)).biBitCount, 24);
    // Column 10 is where the grey page starts; its level 200 (C8) turns into three equal colour
    // values.
    EXPECT_EQ(pixel(bytesOf(c.whole), 10, 0), 0xC8C8C8u);
    GlobalFree(c.whole);
    GlobalFree(colour);
    GlobalFree(d.part1);
    GlobalFree(d.part2);

    // The page itself is valid, so the refusal is due to arrangement 5, which lies outside 1 to 4.
    IMG_MARGEDEVIDE bad{m.whole, 0, 0, 0, 5};
    EXPECT_EQ(s.call(QVGD_CMD_MARGEDEVIDE, &bad), 0);
    EXPECT_EQ(s.lastError(), 1004);
    GlobalFree(m.whole);
    GlobalFree(mono);
    GlobalFree(grey);
}

// Dividing undoes joining: a page made of part 1 and part 2 in one arrangement, divided in the same
// arrangement, gives part 1 first and part 2 second (a person who joins page "1" above page "2" and
// splits the result top and bottom gets "1", "2" again).
TEST(QvgdSaveTest, DivideGivesThePartsJoinedInTheSameArrangement)
{
    ModuleFolder folder(0);
    Session s(folder);
    const struct {
        const char* name;
        int32_t arrangement;
    } cases[] = {
        {"1: part 1 above part 2", 1},
        {"2: part 2 above part 1", 2},
        {"3: part 1 left of part 2", 3},
        {"4: part 2 left of part 1", 4},
    };
    for (const auto& c : cases) {
        // Both pages have the same size, so the cut in the middle falls exactly on the line where
        // they were joined. Their levels, 0 and 200, tell them apart afterwards.
        HGLOBAL black = globalDib(20, 10, 8, std::vector<uint8_t>(20 * 10, 0), greyPalette(256));
        HGLOBAL light = globalDib(20, 10, 8, std::vector<uint8_t>(20 * 10, 200), greyPalette(256));
        IMG_MARGEDEVIDE m{0, black, light, 1, c.arrangement};
        ASSERT_EQ(s.call(QVGD_CMD_MARGEDEVIDE, &m), 1) << c.name << ": " << s.lastError();
        IMG_MARGEDEVIDE d{m.whole, 0, 0, 0, c.arrangement};
        ASSERT_EQ(s.call(QVGD_CMD_MARGEDEVIDE, &d), 1) << c.name << ": " << s.lastError();
        const auto first = bytesOf(d.part1), second = bytesOf(d.part2);
        EXPECT_EQ(headerOf(first).biWidth, 20) << c.name;
        // The sign of a DIB's height gives the order of its rows; either order is accepted here.
        EXPECT_EQ(std::abs(headerOf(first).biHeight), 10) << c.name;
        EXPECT_EQ(pixel(first, 10, 5), 0u) << c.name << ": part 1 is the black page";
        EXPECT_EQ(pixel(second, 10, 5), 0xC8u) << c.name << ": part 2 is the light page";
        // Joining and dividing each return new handles, so five have to be freed: two parts, the
        // whole and two halves.
        for (HGLOBAL h : {black, light, m.whole, d.part1, d.part2})
            GlobalFree(h);
    }
}

} // namespace
