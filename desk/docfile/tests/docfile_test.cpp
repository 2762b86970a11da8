// The document file I/O library over the image-file service, the document libraries and the TIFF
// page library gathered into one component folder: path rules, displayable extensions, the
// program of a file, files into documents (images and the printer route), fax re-saving.
#include "desk/docfile/imfile.h"
#include "desk/docfile/improgress_p.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "imaging/thumbnails/tests/zuvservice.h"
#include "platform/base/testing/process.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;
using namespace kv::docfile;

namespace {

// A fake virtual printer: two page copies of FAKE_PAGE named from the job keys, Result 2.
constexpr const char* kFakeDriver = R"(#!/usr/bin/python3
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
for i in range(2):
    name = keys['OutName'] + '_' + str(int(keys['start_num']) + i).zfill(int(keys['keta'])) + '.tif'
    shutil.copy(os.environ['FAKE_PAGE'], os.path.join(keys['OutFolder'], name))
out = []
for line in lines:
    out.append(line)
    if line.strip() == '[Direct]':
        out += ['Result=2', 'extstring=tif']
open(ini + '.new', 'w', encoding='utf-8').write('\n'.join(out) + '\n')
os.replace(ini + '.new', ini)
)";

// Stands in for the message boxes: it keeps each text and gives a preset answer. The default is
// No, so a question is declined until a test sets IDYES.
struct Box : kv::ui::MessagePresenter {
    std::vector<std::string> texts;
    int answer = IDNO;
    int present(const kv::ui::MessageRequest& r) override
    {
        texts.push_back(r.text);
        return answer;
    }
};

// A program that exits with an error yields "<failed>", which matches none of the expected outputs
// and so shows up in the failing comparison.
std::string capture(const std::vector<std::string>& argv)
{
    std::string out;
    return kv::testing::runProgram(argv, &out) == 0 ? out : std::string("<failed>");
}

// Gives each test a "target" folder to convert into and an "other" folder to take sources from,
// with message boxes answered by Box.
class DocFile : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "docfile_"; }
    void SetUp() override
    {
        // The base fixture goes first because the folders below are made under its dir.
        ServiceFixture::SetUp();
        fs::create_directories(dir / "target");
        fs::create_directories(dir / "other");
        box = std::make_shared<Box>();
        // The presenter is global to the process; the former one is kept here so that TearDown can
        // put it back.
        previous = kv::ui::setMessagePresenter(box);
    }
    void TearDown() override
    {
        kv::ui::setMessagePresenter(previous);
        ServiceFixture::TearDown();
    }
    // ASSERT in a helper leaves just the helper, so a failed write is reported but the calling
    // test runs on.
    void setDesk(const char* name, uint32_t value)
    {
        ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, std::string(kZuvSuiteKey) + "\\Desk",
                                             name, value));
    }
    // Converts into "target" with a fresh CImFile, so the object carries nothing over between
    // calls. The paths are copied into strings because the call takes writable buffers. The zeroed
    // out buffer makes document empty when the call writes no name.
    short convert(const fs::path& source, std::string& document)
    {
        CImFile file(nullptr);
        std::string src = source.string(), target = (dir / "target").string();
        char out[260] = {};
        const short rc = file.AllFileCnvImage(src.data(), target.data(), out);
        document = out;
        return rc;
    }
    // The page files of a document, without subfolders such as "thumbs". The folder order is
    // unspecified, so the paths are sorted; they stand in page order as far as the file names sort
    // that way. The companion folder has to exist, since this iterator throws otherwise.
    std::vector<std::string> pagesOf(const std::string& document)
    {
        std::vector<std::string> pages;
        for (const auto& e : fs::directory_iterator(companionFolder(document)))
            if (e.is_regular_file())
                pages.push_back(e.path().string());
        std::sort(pages.begin(), pages.end());
        return pages;
    }
    // The fake virtual printer, printing two copies of page.tif.
    void installPrinter()
    {
        // The temporary stream closes at the end of the statement, so the script is complete
        // before it can be run.
        std::ofstream(dir / "kviwrt") << kFakeDriver;
        ::chmod((dir / "kviwrt").c_str(), 0755);
        ::setenv("FAKE_PAGE", makeTiff(dir / "page.tif", 1).c_str(), 1);
        setPrinter((dir / "kviwrt").string());
    }
    // Names the program of the virtual printer. A path to a file that does not exist plays the
    // part of a printer that is not installed.
    void setPrinter(const std::string& program)
    {
        ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine,
                                              std::string(kZuvSuiteKey) + "\\DovovIduvid", "ProgramPath", program));
    }
    std::shared_ptr<Box> box;
    std::shared_ptr<kv::ui::MessagePresenter> previous;
};

// The dots in the folder "/a.b" check that an extension is looked for in the file name alone.
// Without an extension there is no companion folder name, hence the empty string.
TEST(DocFilePaths, Rules)
{
    EXPECT_EQ(joinPath("/", "doc.htm"), "/doc.htm");
    EXPECT_EQ(joinPath("/a/b", "doc.htm"), "/a/b/doc.htm");
    EXPECT_EQ(joinPath("/a/b/", "doc.htm"), "/a/b/doc.htm");
    EXPECT_EQ(replaceExtension("/a.b/scan.tiff", ".tif"), "/a.b/scan.tif");
    EXPECT_EQ(replaceExtension("/a.b/scan", ".htm"), "/a.b/scan.htm");
    EXPECT_EQ(companionFolder("/a/doc.htm"), "/a/doc.files");
    EXPECT_EQ(companionFolder("/a.b/doc"), "");
    EXPECT_EQ(numberedPageName("/x/scan.tif", 2), "/x/scan_2.tif");
    EXPECT_EQ(fileNameOf("/x/y/scan.tif"), "scan.tif");
}

TEST_F(DocFile, FreeDocumentNames)
{
    const fs::path t = dir / "target";
    const std::string wanted = (t / "doc.htm").string();
    EXPECT_EQ(freeDocumentName(wanted), wanted);
    fs::create_directories(t / "doc.files"); // the companion folder alone takes the name
    EXPECT_EQ(freeDocumentName(wanted), (t / "doc_1.htm").string());
    std::ofstream(t / "doc_1.htm") << "x";
    // Here the document alone takes the name: doc_1.files does not exist, yet doc_1.htm is passed
    // over.
    EXPECT_EQ(freeDocumentName(wanted), (t / "doc_2.htm").string());
    // Past 98 the search goes on, and a taken name is never handed out.
    for (int n = 2; n <= 99; ++n)
        std::ofstream(t / ("doc_" + std::to_string(n) + ".htm")) << "x";
    // doc_1 to doc_99 are taken by now, so 100 is the first free number.
    EXPECT_EQ(freeDocumentName(wanted), (t / "doc_100.htm").string());
}

TEST_F(DocFile, DisplayableExtensionsAndTheProgramOfAFile)
{
    // The rows cover an extension in capitals, a double extension of which the last part counts,
    // no extension, and a dot that belongs to the folder rather than to the file.
    struct Case {
        const char* path;
        int displayable;
    } cases[] = {{"/a/b.KVP", 1}, {"/a/b.tar.gz", 0}, {"/a/noext", 0}, {"/a.tif/noext", 0}, {"/a/b.html", 1},
                 {"/a/b.pdf", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(im_CheckExt(c.path), c.displayable) << c.path;
    // The stored list takes the place of the built-in one. Its two blanks enclose an empty entry,
    // which keeps "tif" from being reached.
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, std::string(kZuvSuiteKey) + "\\Desk",
                                          "DispExtension", "bmp  tif"));
    EXPECT_EQ(im_CheckExt("/a/b.BMP"), 1);
    EXPECT_EQ(im_CheckExt("/a/b.tif"), 0) << "an empty entry ends the list";

    // The desktop's default application for the file's type, from a fixture of XDG folders.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // An optional tells a variable that was unset from one that was empty, so that the last loop
    // of the test can restore either state.
    for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "PATH"})
        saved.emplace_back(v, std::getenv(v) ? std::optional<std::string>(std::getenv(v)) : std::nullopt);
    const fs::path x = dir / "xdg";
    fs::create_directories(x / "share/mime");
    fs::create_directories(x / "share/applications");
    fs::create_directories(x / "bin");
    // A globs2 line holds weight, MIME type and pattern. It ties *.odt to the type that
    // writer.desktop declares below.
    std::ofstream(x / "share/mime/globs2") << "50:application/vnd.oasis.opendocument.text:*.odt\n";
    std::ofstream(x / "share/applications/writer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Writer\nExec=writer %U\n"
           "MimeType=application/vnd.oasis.opendocument.text;\n";
    // The expected answer is the full path of this file, so it has to exist in the fixture's PATH
    // and be executable.
    std::ofstream(x / "bin/writer") << "#!/bin/sh\n";
    ::chmod((x / "bin/writer").c_str(), 0755);
    ::setenv("XDG_DATA_HOME", (x / "share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (x / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (x / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (x / "none").c_str(), 1);
    ::setenv("PATH", (x / "bin").c_str(), 1);
    // The marker text shows whether the buffer was written: the lookup that finds no program has
    // to leave it alone.
    char program[260] = "untouched";
    EXPECT_EQ(im_GetRelationAppPath("/docs/Letter.odt", program), 1);
    EXPECT_EQ(std::string(program), (x / "bin/writer").string());
    std::strcpy(program, "untouched");
    EXPECT_EQ(im_GetRelationAppPath("/docs/unknown.qqq", program), 0);
    EXPECT_EQ(std::string(program), "untouched");
    // The environment belongs to the whole process, and other tests find their image tools through
    // PATH, so it has to be put back.
    for (const auto& [name, value] : saved)
        value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
}

// A three-page TIFF from another folder becomes a document with one page file for each page.
TEST_F(DocFile, ImageFilesBecomeDocuments)
{
    const fs::path src = makeTiff(dir / "other/doc.tif", 3, 64, 48);
    std::string document;
    ASSERT_EQ(convert(src, document), 0);
    EXPECT_EQ(document, (dir / "target/doc.htm").string());
    const auto pages = pagesOf(document);
    ASSERT_EQ(pages.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        std::string ae;
        // The AE metric counts differing pixels, so "0" means the same picture. The frame index in
        // brackets starts at 0, as p does.
        kv::testing::runProgram({"compare", "-metric", "AE", src.string() + "[" + std::to_string(p) + "]",
                                 pages[std::size_t(p)], "null:"},
                                &ae, true);
        EXPECT_EQ(ae, "0") << "page " << p;
    }
    // The default setting leaves the source in its own folder; the modes that copy or move it are
    // tested separately.
    EXPECT_TRUE(fs::exists(src)) << "a source from another folder stays";
    for (int p = 1; p <= 3; ++p)
        EXPECT_FALSE(fs::exists(dir / "target" / ("doc_" + std::to_string(p) + ".tif"))) << "page files taken over";
    // The name is taken now: the next document is doc_1.htm.
    ASSERT_EQ(convert(src, document), 0);
    // doc.htm exists from the first conversion, so freeDocumentName moves on to number 1.
    EXPECT_EQ(document, (dir / "target/doc_1.htm").string());
}

// Sources that are turned away, each with its own code, and the modes that bring the original into
// the target folder.
TEST_F(DocFile, RefusalsAndBringingIn)
{
    std::string document;
    std::ofstream(dir / "other/link.url") << "[InternetShortcut]\n";
    // An internet shortcut and an LZW-compressed TIFF both give -5, while an extension with no way
    // to convert it gives -11.
    EXPECT_EQ(convert(dir / "other/link.url", document), -5);
    const fs::path lzw = dir / "other/lzw.tif";
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", "-c", "lzw", makeTiff(dir / "other/plain.tif", 1).string(), lzw.string()}), 0);
    EXPECT_EQ(convert(lzw, document), -5);
    std::ofstream(dir / "other/data.qqq") << "?";
    EXPECT_EQ(convert(dir / "other/data.qqq", document), -11);

    // Mode 1 copies the original in; a file of that name there already gives -10.
    setDesk("InputOrgMode", 1);
    const fs::path a = makeTiff(dir / "other/a.tif", 1);
    // The text "mine" lets the test see that the refused copy did not overwrite the file already
    // there.
    std::ofstream(dir / "target/a.tif") << "mine";
    EXPECT_EQ(convert(a, document), -10);
    EXPECT_EQ(capture({"cat", (dir / "target/a.tif").string()}), "mine");
    // Mode 2 moves it.
    setDesk("InputOrgMode", 2);
    const fs::path b = makeTiff(dir / "other/b.tif", 1);
    // With this at 0 the moved original is expected to stay beside the document after the
    // conversion.
    setDesk("CurImgDelMode", 0);
    ASSERT_EQ(convert(b, document), 0);
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(dir / "target/b.tif")) << "the single-page original serves in place and is kept";
    EXPECT_EQ(pagesOf(document).size(), 1u);
}

// Two cases of re-saving: a "tiff" source that lies in the target folder itself, and a TIFF whose
// two resolutions differ.
TEST_F(DocFile, SameFolderImagesAndResaving)
{
    // "tiff" is re-saved through the service; with CurImgDelMode 1 a same-folder source is removed
    // once its document exists.
    const fs::path scan = makeTiff(dir / "target/scan.tiff", 2, 64, 48);
    std::string document;
    ASSERT_EQ(convert(scan, document), 0);
    EXPECT_EQ(pagesOf(document).size(), 2u);
    EXPECT_TRUE(fs::exists(document));
    EXPECT_FALSE(fs::exists(scan));
    // Fax resolution (about twice as wide as high) is re-saved; the other way round is not.
    struct Case {
        float x, y;
        bool resaved;
    } cases[] = {{204, 98, true}, {98, 204, false}, {200, 200, false}};
    for (const auto& c : cases) {
        const fs::path fax = makeTiff(dir / "other/fax.tif", 1, 64, 48, c.x, c.y);
        struct stat before{};
        ::stat(fax.c_str(), &before);
        CImFile file(nullptr);
        std::string path = fax.string();
        EXPECT_EQ(file.Fax2Normal(path.data()), 0) << c.x;
        struct stat after{};
        ::stat(fax.c_str(), &after);
        // A re-saved file replaces the old one and so has another inode; an untouched file keeps
        // its own. The return value is 0 in both cases and could not tell them apart.
        EXPECT_EQ(before.st_ino != after.st_ino, c.resaved) << c.x << "x" << c.y;
        // The re-saving keeps the pixel size, whatever becomes of the resolution.
        EXPECT_EQ(capture({"identify", "-format", "%wx%h", fax.string()}), "64x48");
        fs::remove(fax);
    }
}

// Follows a PDF through the printer route: no printer, a declined question, colour and monochrome
// jobs, a cancelled job and one that runs into the time limit. The steps build on each other,
// because the documents made earlier take names and the box's answer stays set.
TEST_F(DocFile, PrinterRoute)
{
    std::ofstream(dir / "other/Memo.pdf") << "%PDF-1.4\n";
    std::string document;
    const std::string pdf = (dir / "other/Memo.pdf").string();
    // No printer installed: the warning and -9.
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, std::string(kZuvSuiteKey) + "\\DovovIduvid",
                                          "ProgramPath", (dir / "none/kviwrt").string()));
    EXPECT_EQ(convert(pdf, document), -9);
    // One message and no more: the missing printer is reported a single time.
    ASSERT_EQ(box->texts.size(), 1u);
    EXPECT_NE(box->texts[0].find("インストールされていない"), std::string::npos);

    installPrinter();
    // Colour at 600 dpi asks first; No leaves the folder as it was.
    std::vector<uint8_t> mode(156, 0);
    // The resolution is stored low byte first: 600 is 88 + 2 * 256. The byte after it is 2 for
    // colour here and 1 for the monochrome job further down.
    mode[58] = 600 & 0xff;
    mode[59] = 600 >> 8;
    mode[60] = 2;
    const std::string key = std::string(kZuvSuiteKey) + "\\Desk";
    // The size is stored apart from the data and has to equal the length of the vector, 156.
    ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, "DEVMODESIZE", 156));
    ASSERT_TRUE(kv::registry::writeValue(kv::registry::Hive::CurrentUser, key, "DEVMODEDATA", kv::registry::Type::Binary, mode));
    box->texts.clear();
    // Box still answers No, so the one question ends the conversion with -9 before anything is
    // written.
    EXPECT_EQ(convert(pdf, document), -9);
    EXPECT_EQ(box->texts.size(), 1u);
    EXPECT_TRUE(fs::is_empty(dir / "target"));
    // The progress windows: 101 over the print job, its line telling the stored setting, then 102
    // over the making of the document.
    std::vector<std::string> windows;
    bool pressCancel = false;
    // ProgressWindow::show() calls this once the window has been shown. The lambda holds
    // references to locals of this test, so it has to be removed before they go.
    setProgressObserver([&](kv::ui::mfc::Dialog& d) {
        std::string line;
        // The order on screen, left to right, which is not the order of the numbers. Window 102
        // has none of these controls, so its entry is expected to be the bare title.
        for (int id : {kIdColourLabel, kIdColour, kIdResolutionLabel, kIdResolution})
            line += d.GetDlgItemText(id);
        windows.push_back(d.GetWindowText() + line);
        // Presses Cancel as a user would. The dialog just sets its flag, and the waiting job
        // learns of it through cancelled().
        if (pressCancel && d.templateId() == kDlgConverting)
            d.notify(IDCANCEL, BN_CLICKED);
    });
    // Yes stays set for the rest of the test, so the later jobs are not stopped by a question.
    box->answer = IDYES;
    ASSERT_EQ(convert(pdf, document), 0);
    EXPECT_EQ(document, (dir / "target/Memo.htm").string());
    // The fake driver prints two copies of its page whatever the PDF holds.
    EXPECT_EQ(pagesOf(document).size(), 2u);
    EXPECT_EQ(windows, (std::vector<std::string>{"イメージ変換中( 色数:カラー、解像度:600 dpi )", "イメージファイル作成中"}));
    {
        // Each printed page is linked to the file it was printed from, with that file's time.
        void* ed = ::dlopen((serviceDir / "Mofedlib.so").c_str(), RTLD_NOW);
        ASSERT_NE(ed, nullptr);
        // The entry is taken from the library in the service folder and called directly, so the
        // link is read back from the finished document.
        auto link = reinterpret_cast<MofGetPageLinkProc>(::dlsym(ed, "Mof_GetPageLink"));
        ASSERT_NE(link, nullptr);
        struct stat st{};
        ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
        // Page numbers count from 1 here.
        for (int page : {1, 2}) {
            char linked[260] = {};
            uint32_t time = 0;
            ASSERT_EQ(link(document.c_str(), page, linked, &time), 0) << page;
            EXPECT_EQ(std::string(linked), pdf) << page;
            // The link keeps the time in 32 bits, so the file's time is narrowed in the same way
            // before comparing.
            EXPECT_EQ(time, uint32_t(st.st_mtime)) << page;
        }
        ::dlclose(ed);
    }
    // A monochrome setting; then a job that hangs, ended by Cancel of window 101 long before the
    // time limit, makes no document.
    mode[60] = 1;
    // 300 is 44 + 1 * 256. DEVMODESIZE stays as stored above, because the length has not changed.
    mode[58] = 300 & 0xff;
    mode[59] = 300 >> 8;
    ASSERT_TRUE(kv::registry::writeValue(kv::registry::Hive::CurrentUser, key, "DEVMODEDATA", kv::registry::Type::Binary, mode));
    windows.clear();
    ASSERT_EQ(convert(pdf, document), 0);
    // Memo.htm exists from the colour job, so this document gets the next free name.
    EXPECT_EQ(document, (dir / "target/Memo_1.htm").string());
    EXPECT_EQ(windows.at(0), "イメージ変換中( 色数:モノクロ、解像度:300 dpi )");
    // Overwriting keeps the file's execute permission. With exec the sleep takes the place of the
    // shell, so ending the job's process ends the sleep itself.
    std::ofstream(dir / "kviwrt") << "#!/bin/sh\nexec sleep 60\n";
    pressCancel = true;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(convert(pdf, document), -9);
    // Half the sixty seconds the script sleeps: staying below it shows that Cancel ended the job
    // and not the end of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(dir / "target/Memo_2.htm"));
    // Left alone, the job ends at the printer's time limit.
    pressCancel = false;
    // One second instead of the usual limit, so that the hanging script reaches it quickly.
    ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, std::string(kZuvSuiteKey) + "\\DovovIduvid",
                                         "DriverWaitSeconds", 1));
    EXPECT_EQ(convert(pdf, document), -9);
    EXPECT_FALSE(fs::exists(dir / "target/Memo_2.htm"));
    // An empty function removes the observer while the variables it refers to are still alive.
    setProgressObserver({});
    // rfind with position 0 can match at the start of the name alone, so 0 means the name begins
    // with the prefix of a print folder.
    for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
        EXPECT_NE(e.path().filename().string().rfind("kvmfio-", 0), 0u) << "print folder left";
}

} // namespace

namespace {

// Derives all the numbers from left, so an entry can be recognised by any of them: left 10 gives
// top 11, right 110, bottom 150 and time 1010.
MIF_INFO sheet(const char* name, int left)
{
    MIF_INFO m{};
    std::strcpy(m.name, name);
    m.left = left;
    m.top = left + 1;
    m.right = left + 100;
    m.bottom = left + 140;
    m.datetime = 1000 + left;
    return m;
}

// Writes, finds, deletes and moves the entries of a layout file, then compares the file's whole
// text, so the order of the keys is tested as well.
TEST_F(DocFile, LayoutFileEntries)
{
    const std::string folder = (dir / "target").string();
    CImMif mif(folder.c_str());
    for (auto [name, left] : {std::pair{"one.htm", 10}, std::pair{"two.htm", 20}, std::pair{"three.htm", 30}}) {
        MIF_INFO m = sheet(name, left);
        EXPECT_EQ(mif.SetFileInfo(&m), 0);
    }
    MIF_INFO found{};
    std::strcpy(found.name, "TWO.HTM"); // names match ignoring case
    ASSERT_EQ(mif.GetFileInfo(&found), 0);
    EXPECT_EQ(found.left, 20);
    EXPECT_EQ(mif.IsFixedMof("Three.htm"), 1);
    // Deleting a name that has no entry counts as success.
    EXPECT_EQ(mif.DelFileInfo("nothere.htm"), 0);
    // Deletes the middle entry: three.htm has to move from FILE3 to FILE2, and FILENUM has to drop
    // to 2.
    ASSERT_EQ(mif.DelFileInfo("two.htm"), 0);
    EXPECT_EQ(capture({"cat", (dir / "target/Kvra.MIF").string()}),
              "[MIF]\nFILENUM=2\n"
              "[FILE1]\nNAME=one.htm\nLEFT=10\nTOP=11\nRIGHT=110\nBOTTOM=150\nDATETIME=1010\n"
              "[FILE2]\nNAME=three.htm\nLEFT=30\nTOP=31\nRIGHT=130\nBOTTOM=170\nDATETIME=1030\n");
    // The path lies in another folder, so the entry is found by the file name alone. The four
    // numbers are left, top, right and bottom.
    const RECT moved{1, 2, 3, 4};
    mif.UpdateRectInfo("/elsewhere/three.htm", &moved);
    MIF_INFO* all = nullptr;
    ASSERT_EQ(mif.GetAllFileInfo(&all), 2);
    // The array belongs to the caller and is released with delete[], hence the array form of
    // unique_ptr.
    std::unique_ptr<MIF_INFO[]> owned(all);
    EXPECT_STREQ(all[1].name, "three.htm");
    EXPECT_EQ(all[1].bottom, 4);
    for (const auto& e : fs::directory_iterator(dir / "target"))
        EXPECT_EQ(e.path().filename().string().find(".Kvra"), std::string::npos) << "work file left";

    // A folder the renumbered file cannot be written to: -1, the old file kept.
    if (::geteuid() != 0) {
        // Skipped for root, for whom the missing write permission would have no effect.
        const std::string before = capture({"cat", (dir / "target/Kvra.MIF").string()});
        fs::permissions(dir / "target", fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_EQ(mif.DelFileInfo("one.htm"), -1);
        // Put back at once, since what follows, the clearing away of the folder included, needs to
        // write here.
        fs::permissions(dir / "target", fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(capture({"cat", (dir / "target/Kvra.MIF").string()}), before);
    }
}

// Fixed objects are found by name, ignoring case, and by time. The names with "|" check that a
// stored value is split at its last bar.
TEST_F(DocFile, LayoutFileFixedObjects)
{
    const std::string folder = (dir / "target").string();
    CImMif mif(folder.c_str());
    auto object = [](const char* name, int32_t time) {
        OBJ_INFO o{};
        std::strcpy(o.name, name);
        o.time = time;
        return o;
    };
    // The same name is entered twice with different times; both entries are kept, as the count
    // after the deletion shows.
    for (auto o : {object("/d/a|b.bmp", 1000), object("/d/c.bmp", 2000), object("/d/a|b.bmp", 3000),
                   object("/d/e.bmp", 4000)})
        mif.SetObjInfo(&o);
    // The answer is 2 when name and time match an entry, 1 when just the name does and 0 when the
    // name is absent. "/d/a|b.bmp" at 1000 matches the first of its two entries.
    struct Case {
        const char* name;
        int32_t time;
        short answer;
    } cases[] = {{"/D/C.BMP", 2000, 2}, {"/d/c.bmp", 2001, 1}, {"/d/a|b.bmp", 1000, 2}, {"/d/x.bmp", 2000, 0}};
    for (const auto& c : cases) {
        OBJ_INFO o = object(c.name, c.time);
        EXPECT_EQ(mif.IsFixedAndSameObj(&o), c.answer) << c.name;
        // The two narrower questions have to agree with the combined answer: fixed for 1 and 2,
        // same time for 2 alone.
        EXPECT_EQ(mif.IsFixedObj(&o), c.answer != 0) << c.name;
        EXPECT_EQ(mif.IsSameTimeObj(&o), c.answer == 2) << c.name;
    }
    // Both entries of the name go; the rest move down without gaps.
    OBJ_INFO gone = object("/D/A|B.BMP", 0);
    mif.DelObjInfo(&gone);
    // Four entries less the two of that name. e.bmp was the fourth and now stands as OBJ2.
    EXPECT_EQ(mif.obj_GetObjNum(), 2);
    OBJ_INFO read{};
    mif.obj_GetObjInfo(&read, "OBJ2");
    EXPECT_STREQ(read.name, "/d/e.bmp");
    EXPECT_EQ(read.time, 4000);
    // Looks for a leftover key: a lower count alone would not show that the old entries are gone
    // from the file.
    EXPECT_FALSE(kv::profile::find(dir / "target/Kvra.MIF", "FIXOBJLIST", "OBJ3"));
}

} // namespace

namespace {

// The number of differing pixels as text, "0" for equal pictures. The exit code is ignored because
// compare also fails when the pictures merely differ.
std::string pixelsDiffer(const std::string& a, const std::string& b)
{
    std::string ae;
    kv::testing::runProgram({"compare", "-metric", "AE", a, b, "null:"}, &ae, true);
    return ae;
}

// The whole file, unchanged by text conversion. A file that cannot be opened gives an empty
// string.
std::string bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Exports a five-page document in several formats, then tests a plain copy against a re-encoded
// one, and last an export that fails.
TEST_F(DocFile, ExportsOfDocuments)
{
    const fs::path src = makeTiff(dir / "other/doc.tif", 5, 64, 48);
    std::string document;
    ASSERT_EQ(convert(src, document), 0);
    MOF_PATH doc{};
    std::strcpy(doc.path, document.c_str());
    // Pages count from 1, so this is frame [2] of the source TIFF.
    doc.currentPage = 3;
    doc.pageCount = 5;
    fs::create_directories(dir / "out");
    std::string out = (dir / "out").string();
    CImFile file(nullptr);
    // Type 1 writes the current page and type 4 all five pages, both under the name doc.tif, so
    // the second run also shows that an existing export is replaced.
    struct Case {
        char type;
        const char* name;
        const char* format; // identify's name
        int pages;
    } cases[] = {{1, "doc.tif", "TIFF", 1}, {4, "doc.tif", "TIFF", 5}, {0, "doc.bmp", "BMP", 1},
                 {7, "doc.pcx", "PCX", 1}, {8, "doc.jpg", "JPEG", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::to_string(c.type));
        FILE_PATH* files = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(file.Mof2Image(&doc, out.data(), c.type, &files, &count), 0);
        // The list of files is allocated for the caller; the guard frees it even when an assertion
        // below leaves the loop.
        std::unique_ptr<FILE_PATH[]> owned(files);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(std::string(files[0].path), (dir / "out" / c.name).string());
        // identify prints a line for each frame, so the number of line ends is the number of
        // pages.
        std::string formats = capture({"identify", "-format", "%m\n", files[0].path});
        EXPECT_EQ(std::count(formats.begin(), formats.end(), '\n'), c.pages) << formats;
        EXPECT_TRUE(formats.starts_with(c.format)) << formats;
        if (c.type == 1) { // the current page, exactly
            EXPECT_EQ(pixelsDiffer(src.string() + "[2]", files[0].path), "0");
        }
    }
    // Mode 0 copies a one-page document's page file as it is; mode 1 re-encodes it.
    const fs::path one = makeTiff(dir / "other/one.tif", 1, 64, 48);
    ASSERT_EQ(convert(one, document), 0);
    MOF_PATH single{};
    std::strcpy(single.path, document.c_str());
    single.currentPage = single.pageCount = 1;
    const std::string page = pagesOf(document)[0];
    FILE_PATH* files = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(file.Mof2Tiff(&single, out.data(), &files, &count, nullptr), 0);
    std::unique_ptr<FILE_PATH[]> first(files);
    // Equal bytes, not just equal pixels, show that the page file was copied and not encoded anew.
    EXPECT_EQ(bytes(files[0].path), bytes(page));
    file.m_convMode = 1;
    char target[260] = {};
    std::strcpy(target, (dir / "out/recoded.tif").c_str());
    ASSERT_EQ(file.im_Mof2Tiff(&single, target), 0);
    // Re-encoding may change the bytes of the file, so this time the pixels are compared.
    EXPECT_EQ(pixelsDiffer(page, target), "0");
    // A five-page document into one file, and a failed export that keeps the older file.
    file.m_convMode = 0;
    std::strcpy(target, (dir / "out/all.tif").c_str());
    ASSERT_EQ(file.im_Mof2Tiff(&doc, target), 0);
    // %p prints the index of each frame; five lines from 0 to 4 mean that all the pages are in the
    // file.
    EXPECT_EQ(capture({"identify", "-format", "%p\n", target}), "0\n1\n2\n3\n4\n");
    const std::string before = bytes(target);
    // Takes away the fourth page file, so the export fails with part of the pages already read.
    // The earlier result has to survive byte for byte.
    fs::remove(pagesOf(doc.path)[3]);
    EXPECT_EQ(file.im_Mof2Tiff(&doc, target), -1);
    EXPECT_EQ(bytes(target), before);
    // Work files are given names that start with a dot; none may remain, not even after the failed
    // export.
    for (const auto& e : fs::directory_iterator(dir / "out"))
        EXPECT_NE(e.path().filename().string()[0], '.') << "work file left: " << e.path();
}

} // namespace

#include "desk/docfile/imwatch_p.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Tests the choice of the file on made-up snapshots, with no folder or timing involved. Times are
// compared as plain text, so values like "t" or "x" are enough. In the rename row only the case of
// the name changes, which counts as one file gone and one new.
TEST(DocFileWatch, WhichFileACheckTakes)
{
    const Snapshot base = {{"a.htm", "2001/04/20 08:51:22"}, {"b.tif", "2001/04/20 08:51:23"}};
    struct Case {
        const char* what;
        Snapshot after;
        std::optional<std::string> taken;
    } cases[] = {
        {"one added", {base[0], base[1], {"c.htm", "2001/04/20 09:00:00"}}, "c.htm"},
        {"two added", {base[0], base[1], {"c.htm", "t"}, {"d.htm", "t"}}, std::nullopt},
        {"one removed", {base[0]}, std::nullopt},
        {"one renamed", {base[0], {"B.tif", base[1].time}}, std::nullopt},
        {"one changed", {base[0], {"b.tif", "2001/04/20 10:00:00"}}, "b.tif"},
        {"two changed", {{"a.htm", "x"}, {"b.tif", "y"}}, std::nullopt},
        {"nothing", base, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(takenName(base, c.after), c.taken) << c.what;
}

// Runs the real watch on a folder and tells by the recorded names which changes led to a refresh.
TEST_F(DocFile, FolderWatch)
{
    // The action and the observer run on the watch's thread, so what they share with the test is
    // guarded by this mutex.
    std::mutex m;
    std::vector<std::string> taken;
    setWatchAction([&](const std::string& folder, const std::string& name) {
        std::lock_guard<std::mutex> lock(m);
        taken.push_back(fs::path(folder).filename().string() + "/" + name);
    });
    // Waits until n names have been taken, for at most about 5 seconds: 500 rounds of 10 ms. The
    // lock is released before each sleep so that the action can get in.
    auto waitFor = [&](std::size_t n) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (taken.size() >= n)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // Made before the watch opens, so it is part of the first snapshot and its later removal can
    // be noticed.
    std::ofstream(dir / "target/old.tif") << "x";
    // The failed start leaves no folder set, which is why the next call can succeed.
    EXPECT_EQ(OpenDirThumbCheck(7, (dir / "nowhere").c_str()), 0) << "a watch that cannot start";
    ASSERT_EQ(OpenDirThumbCheck(7, (dir / "target").c_str()), 1);
    EXPECT_EQ(OpenDirThumbCheck(7, (dir / "other").c_str()), 0) << "one watch at a time";
    // Renames and several files at once are the table's above: whether their events arrive in one
    // batch is the kernel's timing. One added file, one removed and one whose write time changed
    // are one event each.
    std::ofstream(dir / "other/ignored.htm") << "<html>";
    // Written elsewhere and moved in: one event, the file complete.
    std::ofstream(dir / "other/new.htm") << "<html>";
    fs::rename(dir / "other/new.htm", dir / "target/new.htm");
    EXPECT_TRUE(waitFor(1));
    // A removal is seen by a check and refreshes nothing.
    bool removalSeen = false;
    // The snapshot is searched instead of the taken name, because a removal takes none.
    setWatchCheckObserver([&](const Snapshot& now, const std::optional<std::string>&) {
        std::lock_guard<std::mutex> lock(m);
        removalSeen = removalSeen || std::none_of(now.begin(), now.end(), [](const SnapshotEntry& e) { return e.name == "old.tif"; });
    });
    fs::remove(dir / "target/old.tif");
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (removalSeen)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Removed here because the remaining steps need just the action.
    setWatchCheckObserver({});
    // A file saved over (a new write time) refreshes.
    fs::last_write_time(dir / "target/new.htm", fs::last_write_time(dir / "target/new.htm") + std::chrono::hours(1));
    EXPECT_TRUE(waitFor(2));
    // Closing joins the worker, so no callback runs after this line. The second call finds nothing
    // open and returns 0.
    EXPECT_EQ(CloseDirThumbCheck(), 1);
    EXPECT_EQ(CloseDirThumbCheck(), 0);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(removalSeen);
    // Exactly two entries: the file moved in and its new write time. The removal of old.tif added
    // none.
    EXPECT_EQ(taken, (std::vector<std::string>{"target/new.htm", "target/new.htm"}));
    // Brings back the library's own refresh; the lambda refers to variables that end with this
    // test.
    setWatchAction({});
}

} // namespace

#include "platform/ui/dialogs.h"

namespace {

// The open dialog answered by a script: the chosen file, or Cancel.
struct ScriptedDialogs : kv::ui::DialogPresenter {
    std::string answer; // empty: Cancel
    std::string initDir;
    std::string pattern; // the filter whose patterns hold this one is chosen ("*.tif")
    // Notes the folder the dialog would open in, then accepts with the preset file, or cancels
    // when there is none.
    kv::ui::FileDialogResult fileDialog(const kv::ui::FileDialogRequest& r) override
    {
        initDir = r.initDir;
        kv::ui::FileDialogResult res;
        res.accepted = !answer.empty();
        if (res.accepted)
            res.paths = {answer};
        // "name|patterns|name|patterns..."
        std::vector<std::string> parts;
        std::stringstream filter(r.filter);
        for (std::string part; std::getline(filter, part, '|');)
            parts.push_back(part);
        // Patterns stand at the odd positions: position 1 belongs to filter 1 and position 3 to
        // filter 2, which is i / 2 + 1. Without a pattern the result keeps its default filter.
        for (std::size_t i = 1; !pattern.empty() && i < parts.size(); i += 2)
            if (parts[i].find(pattern) != std::string::npos) {
                res.filterIndex = int(i / 2) + 1;
                break;
            }
        return res;
    }
    kv::ui::FolderResult folderDialog(const kv::ui::FolderRequest&) override { return {}; }
    kv::ui::ColorResult colorDialog(const kv::ui::ColorRequest&) override { return {}; }
    kv::ui::FontResult fontDialog(const kv::ui::FontRequest&) override { return {}; }
};

// Reads a file chosen in the open dialog into a document, using one CImFile for the whole test.
TEST_F(DocFile, FileReadCommand)
{
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto before = kv::ui::setDialogPresenter(dialogs);
    std::string target = (dir / "target").string();
    char out[260] = {};
    CImFile file(nullptr);
    // With no answer set the dialog reports Cancel, which gives -9.
    EXPECT_EQ(file.FileRead(target.data(), out), -9) << "cancelled";
    dialogs->answer = makeTiff(dir / "other/read.tif", 1).string();
    ASSERT_EQ(file.FileRead(target.data(), out), 0);
    EXPECT_EQ(std::string(out), (dir / "target/read.htm").string());
    // The next dialog starts in the folder of the file read.
    EXPECT_EQ(file.FileRead(target.data(), out), 0);
    // initDir is recorded anew with each request, so this is the value the second dialog was
    // opened with.
    EXPECT_EQ(dialogs->initDir, (dir / "other").string());
    // A name that would make too long a path in the target folder is refused.
    dialogs->answer = makeTiff(dir / "other" / (std::string(120, 'n') + ".tif"), 1).string();
    // The name has 124 characters with its extension. The refusal gives the same -9 as a cancelled
    // dialog.
    EXPECT_EQ(file.FileRead(target.data(), out), -9);
    kv::ui::setDialogPresenter(before);
}

// Saves one document as a TIFF file, as a new document and over itself, with the steps sharing the
// scripted dialog and the message box.
TEST_F(DocFile, SaveAsCommand)
{
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto before = kv::ui::setDialogPresenter(dialogs);
    const fs::path src = makeTiff(dir / "other/doc.tif", 3, 64, 48);
    std::string document;
    ASSERT_EQ(convert(src, document), 0);
    MOF_PATH doc{};
    std::strcpy(doc.path, document.c_str());
    doc.currentPage = 1;
    doc.pageCount = 3;
    fs::create_directories(dir / "out");
    // Documents made from the pages hold byte copies of them.
    auto contents = [&](const std::string& document) {
        std::vector<std::string> all;
        // Relies on the sorted order of pagesOf, so two documents compare page by page.
        for (const auto& page : pagesOf(document))
            all.push_back(bytes(page));
        return all;
    };
    const std::vector<std::string> original = contents(document);
    ASSERT_EQ(original.size(), 3u);
    CImFile file(nullptr);
    EXPECT_EQ(file.FileSave(&doc, 1), -9) << "cancelled";

    // Another format: the service writes the pages into one TIFF file.
    dialogs->answer = (dir / "out/saved.tif").string();
    dialogs->pattern = "*.tif";
    ASSERT_EQ(file.FileSave(&doc, 1), 0);
    EXPECT_EQ(capture({"identify", "-format", "%p\n", dialogs->answer}), "0\n1\n2\n");
    // Checks the second page, which would differ if the pages had been written in another order or
    // one page repeated.
    EXPECT_EQ(pixelsDiffer(src.string() + "[1]", dialogs->answer + "[1]"), "0");
    // An existing file: No keeps it, Yes replaces it.
    std::ofstream(dialogs->answer) << "mine";
    box->texts.clear();
    // Box still answers No, and declining to replace the file is reported like a cancelled dialog.
    EXPECT_EQ(file.FileSave(&doc, 1), -9);
    ASSERT_EQ(box->texts.size(), 1u);
    EXPECT_NE(box->texts[0].find("既に存在します"), std::string::npos);
    EXPECT_EQ(bytes(dialogs->answer), "mine");
    // Yes stays set from here on, so the later saves over existing documents go through.
    box->answer = IDYES;
    ASSERT_EQ(file.FileSave(&doc, 1), 0);
    EXPECT_EQ(capture({"identify", "-format", "%p\n", dialogs->answer}), "0\n1\n2\n");

    // The service cannot write there.
    dialogs->answer = (dir / "missing/saved.tif").string();
    // A failed write gives -1, distinct from the -9 of a user who declines.
    EXPECT_EQ(file.FileSave(&doc, 1), -1);

    // An HTML name: a new document of copies of the pages; the original keeps its own.
    dialogs->answer = (dir / "out/copy.html").string();
    // The script still asks for the "*.tif" filter, so it is the .html name that makes this a
    // document.
    ASSERT_EQ(file.FileSave(&doc, 1), 0);
    EXPECT_EQ(contents(dialogs->answer), original);
    EXPECT_EQ(contents(document), original);
    // Replacing that document, and saving a document over itself: the new one is complete before
    // the old one goes, so the pages survive.
    std::ofstream(dir / "out/copy.files/stale.txt") << "old";
    ASSERT_EQ(file.FileSave(&doc, 1), 0);
    // The stale file belonged to the old companion folder; its absence shows that the folder was
    // replaced as a whole and not merged.
    EXPECT_FALSE(fs::exists(dir / "out/copy.files/stale.txt"));
    EXPECT_EQ(contents(dialogs->answer), original);
    dialogs->answer = document;
    // Source and target are the same document here, so removing the old pages first would lose
    // them.
    ASSERT_EQ(file.FileSave(&doc, 1), 0);
    EXPECT_EQ(contents(document), original);
    // Both folders are searched, since documents were replaced in each of them.
    for (const fs::path& folder : {dir / "out", dir / "target"})
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_NE(e.path().filename().string()[0], '.') << "work document left: " << e.path();
    kv::ui::setDialogPresenter(before);
}

} // namespace

namespace {

// A document of the maker that holds other files than images: each member becomes pages, all
// in one document named after the HTML file.
TEST_F(DocFile, DocumentOfOtherFiles)
{
    // The PDF member needs the printer route, which prints it as two pages.
    installPrinter();
    const fs::path pic = makeTiff(dir / "other/pic.tif", 1, 64, 48);
    std::ofstream(dir / "other/Memo.pdf") << "%PDF-1.4\n";
    std::string album = (dir / "other/album.htm").string(), folder = (dir / "other").string();
    {
        // Zeroed, so the part of each path buffer behind the copied name is empty.
        FILE_PATH files[2] = {};
        std::strcpy(files[0].path, pic.c_str());
        std::strcpy(files[1].path, (dir / "other/Memo.pdf").c_str());
        CImFile file(nullptr);
        char path[260] = {};
        std::strcpy(path, album.c_str());
        ASSERT_EQ(file.ManyTiffFileCnvImage(files, 2, folder.data(), path, 0), 0);
    }
    // Marked as no image document, as the maker marks an album of other files.
    std::string html = bytes(album);
    const auto mark = html.find("image=1");
    ASSERT_NE(mark, std::string::npos);
    // The mark has seven characters and so has its replacement; the rest of the document keeps its
    // place.
    html.replace(mark, 7, "image=0");
    std::ofstream(album, std::ios::binary | std::ios::trunc) << html;
    std::string document;
    ASSERT_EQ(convert(album, document), 0);
    EXPECT_EQ(document, (dir / "target/album.htm").string());
    const auto pages = pagesOf(document);
    ASSERT_EQ(pages.size(), 3u) << "the picture, then the two printed pages";
    // One page equals the picture byte for byte, so it was taken over as it is and just once.
    EXPECT_EQ(std::count_if(pages.begin(), pages.end(), [&](const std::string& p) { return bytes(p) == bytes(pic); }), 1);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "target"))
        names.insert(e.path().filename().string());
    // The whole content of the folder: the documents made for the single members would show up
    // here under their own names.
    EXPECT_EQ(names, (std::set<std::string>{"album.htm", "album.files"})) << "the members' documents are joined";
    // A member that fails ends the conversion, and the documents made so far go.
    fs::remove_all(dir / "target");
    // An empty folder again, so that whatever is found after the failure comes from that
    // conversion.
    fs::create_directories(dir / "target");
    // The picture can still be converted but the PDF cannot, so the failure comes after the first
    // member's document was made.
    setPrinter((dir / "none/kviwrt").string());
    EXPECT_EQ(convert(album, document), -9);
    EXPECT_TRUE(fs::is_empty(dir / "target"));
}

// Page thumbnails of the folder's documents: made for every page whose thumbnail is not fixed,
// by the check of a folder, of one document, and by the watch when a file comes in.
TEST_F(DocFile, PageThumbnails)
{
    std::string a, b;
    ASSERT_EQ(convert(makeTiff(dir / "other/a.tif", 2, 300, 150), a), 0);
    ASSERT_EQ(convert(makeTiff(dir / "other/b.tif", 1, 64, 48), b), 0);
    // The file name of a page, counted from 1: it steps over that many "member=" marks and reads
    // up to the next bar. The page has to exist, as a failed search is not handled.
    auto pageFile = [](const std::string& document, int page) {
        std::string html = bytes(document), needle = "member=";
        std::size_t at = 0;
        for (int i = 0; i < page; ++i)
            at = html.find(needle, at) + needle.size();
        return html.substr(at, html.find('|', at) - at);
    };
    // Puts a line in front of the closing "-->", so it becomes part of the comment that holds the
    // document's data.
    auto mark = [](const std::string& document, const std::string& line) {
        std::string html = bytes(document);
        html.insert(html.find("-->"), line + "\n");
        std::ofstream(document, std::ios::binary | std::ios::trunc) << html;
    };
    // A thumbnail lies in "thumbs" under the companion folder and is named after the page file
    // with ".bmp" added.
    auto thumb = [&](const std::string& document, int page) {
        return fs::path(companionFolder(document)) / "thumbs" / (pageFile(document, page) + ".bmp");
    };
    // Fixes the second page of a alone and b as a whole, so page 1 of a is the one thumbnail the
    // check should make.
    mark(a, "thumbfixedpage=" + pageFile(a, 2));
    mark(b, "thumbfixed=1");
    const std::string target = (dir / "target").string();
    EXPECT_EQ(im_CheckDirThumb(target.c_str()), 1);
    // 300 by 150 is reduced to a width of 128, and the height follows in proportion: 150 * 128 /
    // 300 = 64.
    EXPECT_EQ(capture({"identify", "-format", "%wx%h", thumb(a, 1).string()}), "128x64");
    EXPECT_FALSE(fs::exists(thumb(a, 2))) << "a fixed page";
    EXPECT_FALSE(fs::exists(thumb(b, 1))) << "a fixed document";
    // A page file changed by another program: its thumbnail follows.
    const std::string page1 = (fs::path(companionFolder(a)) / pageFile(a, 1)).string();
    // Replaces the page behind the document's back with a picture of another shape, so a thumbnail
    // left over from before would be told by its size.
    fs::copy_file(makeTiff(dir / "other/tall.tif", 1, 50, 100), page1, fs::copy_options::overwrite_existing);
    EXPECT_EQ(im_CheckFileThumb(a.c_str()), 1);
    EXPECT_EQ(capture({"identify", "-format", "%wx%h", thumb(a, 1).string()}), "50x100") << "a small page keeps its size";
    std::string notDocument = (dir / "other/a.tif").string();
    // A TIFF is not a document; the check still answers 1 and has nothing to do.
    EXPECT_EQ(im_CheckFileThumb(notDocument.c_str()), 1);

    // The live watch: one file moved in makes the documents' thumbnails.
    fs::remove(thumb(a, 1));
    // The watch runs with the library's own action here, not with a replacement as in the test
    // above.
    ASSERT_EQ(OpenDirThumbCheck(0, target.c_str()), 1);
    std::ofstream(dir / "other/new.htm") << "<html>";
    // new.htm has no pages itself. The thumbnail of a comes back because the refresh goes on from
    // the taken file to the whole folder.
    fs::rename(dir / "other/new.htm", dir / "target/new.htm");
    bool made = false;
    // At most about 5 seconds, ended as soon as the thumbnail is there.
    for (int i = 0; i < 500 && !made; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        made = fs::exists(thumb(a, 1));
    }
    // Stops the worker before the next step, which changes the page file and must not be met by a
    // check from the watch.
    EXPECT_EQ(CloseDirThumbCheck(), 1);
    EXPECT_TRUE(made);
    // A page file that is no picture makes no thumbnail and leaves nothing behind.
    std::ofstream(page1, std::ios::trunc) << "damaged";
    fs::remove(thumb(a, 1));
    EXPECT_EQ(im_CheckFileThumb(a.c_str()), 1);
    EXPECT_FALSE(fs::exists(thumb(a, 1)));
    // Searches the subfolders too, because thumbnails are written below the companion folder.
    for (const auto& e : fs::recursive_directory_iterator(dir / "target"))
        EXPECT_NE(e.path().filename().string()[0], '.') << "work file left: " << e.path();
}

// Takes in HTML files made elsewhere: a real document is copied with its pages, and a plain web
// page with another page inside its folder is turned away.
TEST_F(DocFile, DocumentsAndHtmlFromElsewhere)
{
    // A document of image pages is copied into the target folder, under a free name.
    std::string made;
    {
        CImFile file(nullptr);
        std::string src = makeTiff(dir / "other/pic.tif", 2).string(), folder = (dir / "other").string();
        char out[260] = {};
        // Makes the document in its own source folder first, so the conversion below starts from a
        // finished document.
        ASSERT_EQ(file.ImageFileCnvImage(src.data(), folder.data(), out), 0);
        made = out;
    }
    std::ofstream(dir / "target/pic.htm") << "mine";
    std::string document;
    ASSERT_EQ(convert(made, document), 0);
    // pic.htm in the target folder is a foreign file, yet it takes the name, and the copy becomes
    // pic_1.htm.
    EXPECT_EQ(document, (dir / "target/pic_1.htm").string());
    EXPECT_EQ(pagesOf(document).size(), 2u);
    EXPECT_TRUE(fs::exists(made)) << "the original document stays";
    // The file that held the name is left as it was.
    EXPECT_EQ(capture({"cat", (dir / "target/pic.htm").string()}), "mine");
    // HTML that is no document, with a page of its own in its companion folder, is refused.
    std::ofstream(dir / "other/page.htm") << "<html></html>";
    fs::create_directories(dir / "other/page.files");
    std::ofstream(dir / "other/page.files/inner.htm") << "<html></html>";
    EXPECT_EQ(convert(dir / "other/page.htm", document), -5);
}

} // namespace
