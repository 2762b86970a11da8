// The page list's page operations and outputs over the real document, file I/O object, image-file
// service and output plug-in manager: splitting and joining orders, deskewing and noise removal,
// replacing marks, and the command sequences each output sends to a recording plug-in.
#include "viewcomp/pages/thumbview.h"

#include "viewcomp/frame/objects_p.h"

#include "companions/kvmanout/outplugin.h"
#include "output/qvoutftp/ftpscramble.h"
#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/base/testing/loopback.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/base/testing/process.h"
#include "platform/mail/mail.h"
#include "platform/memory/memory.h"
#include "platform/print/print.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace pagelist_ops_test {

// Gives each test a temporary folder that holds its page files, its plug-in folder and the record
// of the commands a plug-in received. The environment variables steer the recording plug-in, so
// they must be in place before the view that uses it is made.
class PageListOpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-ops-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        ostcimgi::setComponentFolder((fs::path(std::getenv("KV_BINARY_DIR")) / "bin").string());
        // The manager folder starts out empty, so a test has no output plug-in until openView
        // copies the modules in or the test names another folder.
        fs::create_directories(m_dir / "manager");
        ostcimgi::setOutputManagerFolder((m_dir / "manager").string());
        m_record = m_dir / "record.txt";
        setenv("KV_PAGES_RECORD", m_record.c_str(), 1);
        // Environment variables outlive a test in the same process, so a failure or choice set by
        // an earlier one is cleared here.
        unsetenv("KV_PAGES_RECORDER_FAIL");
        unsetenv("KV_PAGES_RECORDER_CHOICE");
    }
    void TearDown() override
    {
        // The view goes first, while its files and the plug-in folder still exist; the folder is
        // removed last. The error_code form of remove_all keeps a failed removal from throwing.
        closeView();
        ostcimgi::setOutputManagerFolder("");
        unsetenv("KV_PAGES_RECORD");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A page list; with `pluginKind` the manager and the recording plug-in of that kind are there.
    // With `reuse` the last one is emptied and taken again when it was made for the same kind
    // (making one loads the image service and the plug-ins).
    IThumbView* openView(int32_t pluginKind = 0, bool reuse = false)
    {
        // The kind has to match because the recorder is given its kind before the view is made. A
        // kept view can't be turned into one for another kind, so a different kind falls through
        // to a new view.
        if (reuse && m_view != nullptr && pluginKind == m_kind) {
            m_view->ClearDocument(0);
            // Without this the commands of the previous case would stand in front of those of the
            // next one. Removing a file that does not exist is no error, so a case that recorded
            // nothing is fine.
            fs::remove(m_record);
            return m_view;
        }
        closeView();
        m_kind = pluginKind;
        // The modules are copied once per test folder. Later views with another kind find the same
        // files, and the variable set below tells the recorder what to be.
        if (pluginKind != 0 && !fs::exists(m_dir / "manager" / "kvmanout.so")) {
            fs::copy_file(KV_KVMANOUT_MODULE, m_dir / "manager" / "kvmanout.so");
            fs::copy_file(KV_PAGES_RECORDER_MODULE, m_dir / "manager" / "qvoutrec.so");
        }
        // Set ahead of CreateThumbView, since making the view is what loads the plug-ins.
        setenv("KV_PAGES_RECORDER_KIND", std::to_string(pluginKind).c_str(), 1);
        EXPECT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&m_view)), S_OK);
        m_view->SetHostMode(HOST_IMAGE_PROGRAM);
        const HRESULT hr = m_view->CreateCWnd("", 0, 0, 0, 235, 400, nullptr, 1, nullptr);
        // 0x8007007E is the Windows code for a module that was not found. It is accepted beside
        // S_OK, and the tests go on using the view after it.
        EXPECT_TRUE(hr == S_OK || hr == HRESULT(0x8007007E)) << std::hex << hr;
        EXPECT_EQ(m_view->SetTempFolder(m_dir.c_str()), 1);
        // Drops whatever the plug-in recorded while the view was being made, so that recorded()
        // shows the commands of the test body alone.
        fs::remove(m_record);
        return m_view;
    }
    // Clearing the pointer makes a second call harmless, which matters because both openView and
    // TearDown come through here.
    void closeView()
    {
        if (m_view)
            m_view->Release();
        m_view = nullptr;
    }

    // A TIFF of `pages` grey pages of 80 x 60 pixels at 200 dpi.
    std::string tiff(const std::string& name, int pages, const char* type = "Grayscale")
    {
        const std::string path = (m_dir / name).string();
        // ImageMagick once per kind of fixture; later ones are copies.
        const fs::path made = m_dir / "fixtures" / (std::to_string(pages) + type + ".tif");
        // The page count and the type name form the key, such as 2Grayscale.tif, so fixtures of
        // different kinds don't replace one another.
        if (!fs::exists(made)) {
            fs::create_directories(made.parent_path());
            // The pages get gray20, gray40, gray60 and so on, so they differ from one another.
            // Five pages is the limit, because the colour names end at gray100.
            std::vector<std::string> argv = {"convert"};
            for (int i = 0; i < pages; ++i)
                argv.insert(argv.end(), {"-size", "80x60", "xc:gray" + std::to_string(20 + 20 * i)});
            argv.insert(argv.end(), {"-units", "PixelsPerInch", "-density", "200", "-type", type, "-depth", "8",
                                     "-compress", "none", made.string()});
            EXPECT_EQ(kv::testing::runProgram(argv), 0);
        }
        // Overwriting gives a case that asks for the same name again a fresh file, whatever an
        // earlier case did to the previous one.
        fs::copy_file(made, path, fs::copy_options::overwrite_existing);
        return path;
    }

    // Each page as "file:page in file", in page order.
    std::vector<std::string> order()
    {
        std::vector<std::string> out;
        for (int32_t p = 1; p <= m_view->GetPageCount(); ++p)
            out.push_back(fs::path(m_view->GetSourcePath(p)).filename().string() + ":" +
                          std::to_string(m_view->GetFilePage(p)));
        return out;
    }

    // The recorded commands, a line each, with the folders of the files left out.
    std::string recorded(std::vector<std::string>* paths = nullptr) const
    {
        // If no plug-in wrote a record, the stream fails to open, the loop does not run and the
        // result is an empty string. That is what the cases without a plug-in expect.
        std::ifstream in(m_record);
        std::string line, out;
        while (std::getline(in, line)) {
            // Command 60 carries a full path with a temporary folder in it that differs between
            // runs. A line such as "60 /tmp/a/~temp001.tif" becomes "60 ~temp001.tif", and the
            // full path goes to the caller's list when one is given.
            if (line.rfind("60 ", 0) == 0) {
                if (paths)
                    paths->push_back(line.substr(3));
                line = "60 " + fs::path(line.substr(3)).filename().string();
            }
            out += line + "\n";
        }
        return out;
    }

    fs::path m_dir, m_record;
    // Owned by the fixture: openView hands out the same pointer, and a test must not release it
    // itself.
    IThumbView* m_view = nullptr;
    // Starts at a value that is none of the kinds the tests ask for.
    int32_t m_kind = -1;
};

// The new files of a split or a join: TIFF in the format's own compression.
constexpr IMG_FORMATDESC kTiff = [] {
    IMG_FORMATDESC d{};
    d.formatId = 20;
    return d;
}();

TEST_F(PageListOpsTest, SplittingAndJoiningPlaceTheNewPages)
{
    struct Step {
        int32_t mode, b, c;
    };
    struct Case {
        const char* name;
        int pages;
        std::vector<Step> steps;
        std::vector<std::string> order;
    };
    // In the first case the halves take the place of page 2, and the page they came from moves to
    // the end. In the second, the first split gives PartFile_000, PartFile_001, doc:2, doc:1;
    // splitting page 1 again puts 002 and 003 in front and sends 000 to the end. A join moves both
    // sources to the end, the later one first, so no page is lost from the list.
    const Case cases[] = {
        {"split page 2 of 4", 4, {{0, 2, 0}},
         {"doc.tif:1", "PartFile_000.tif:1", "PartFile_001.tif:1", "doc.tif:3", "doc.tif:4", "doc.tif:2"}},
        {"two splits number on", 2, {{0, 1, 0}, {0, 1, 0}},
         {"PartFile_002.tif:1", "PartFile_003.tif:1", "PartFile_001.tif:1", "doc.tif:2", "doc.tif:1", "PartFile_000.tif:1"}},
        {"join pages 1 and 2 of 3", 3, {{1, 1, 2}}, {"CompFile_000.tif:1", "doc.tif:3", "doc.tif:2", "doc.tif:1"}},
        {"other modes do nothing", 2, {{2, 1, 2}}, {"doc.tif:1", "doc.tif:2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case, as the expected names start again at _000 in each of them.
        openView();
        ASSERT_EQ(m_view->AddPage(tiff("doc.tif", c.pages).c_str(), 1), S_OK);
        for (const Step& s : c.steps)
            ASSERT_EQ(m_view->MargeDivide(s.mode, 1, s.b, s.c, &kTiff), 0);
        EXPECT_EQ(order(), c.order);
    }
    // The halves are pages of their own, each smaller than the page they came from.
    openView();
    ASSERT_EQ(m_view->AddPage(tiff("doc.tif", 1).c_str(), 1), S_OK);
    ASSERT_EQ(m_view->MargeDivide(0, 1, 1, 0, &kTiff), 0);
    for (int32_t p = 1; p <= 2; ++p) {
        IMG_PAGEIO info{};
        std::strncpy(info.path, m_view->GetSourcePath(p), sizeof info.path - 1);
        // Each half lies in a file of its own, so its page number in the file is 1 whatever its
        // place in the list.
        info.page = 1;
        ASSERT_EQ(m_view->GetSelectFileInfo(&info), S_OK);
        // The areas are compared rather than the sides, so the check holds whichever way the page
        // was cut. The whole page has 80 x 60 = 4800 pixels.
        EXPECT_LT(int64_t(info.header.biWidth) * info.header.biHeight, 80 * 60);
    }
    EXPECT_NE(m_view->MargeDivide(1, 1, 1, 9, &kTiff), 0) << "a page that does not exist";
}

// The new page files of a split or a join keep a grey page grey and its pixels as they were, in
// a compression that loses nothing, whatever the format's compression for full colour says.
TEST_F(PageListOpsTest, SplitAndJoinKeepGreyPagesGreyAndLossless)
{
    // A grey page of 80 x 60 whose every pixel differs from its neighbours.
    const std::string grey = (m_dir / "grey.tif").string();
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "80x60", "gradient:gray10-gray90", "-swirl", "90", "-units",
                                       "PixelsPerInch", "-density", "200", "-type", "Grayscale", "-depth", "8",
                                       "-compress", "none", grey}),
              0);
    // Joins three tags of the tiffinfo output into one line, so that a single comparison covers
    // them. A missing tag other than the sample count shows as a question mark and fails the
    // comparison.
    auto described = [](const std::string& file) {
        std::string info;
        EXPECT_EQ(kv::testing::runProgram({"tiffinfo", file}, &info, true), 0);
        std::string out;
        for (const char* key : {"Samples/Pixel: ", "Bits/Sample: ", "Photometric Interpretation: "}) {
            const size_t at = info.find(key);
            // A file without the samples tag has one sample a pixel.
            if (at == std::string::npos)
                out += key + std::string(std::string(key) == "Samples/Pixel: " ? "1" : "?");
            else
                out += info.substr(at, info.find('\n', at) - at);
            out += "; ";
        }
        return out;
    };
    // Pixels that differ between a part of a file and a part of the grey page.
    auto differing = [&](const std::string& file, const std::string& part, const std::string& greyPart) {
        std::string out;
        // The exit code is not checked, because compare also ends with a non-zero code when the
        // pictures merely differ; the printed count decides. The repage option drops the offset
        // left by the crop, so both parts are compared from their own corner.
        kv::testing::runProgram({"compare", "-metric", "AE", "(", file, "-crop", part, "+repage", ")", "(", grey,
                                 "-crop", greyPart, "+repage", ")", "null:"},
                                &out, true);
        return out;
    };
    const std::string greyPage = "Samples/Pixel: 1; Bits/Sample: 8; Photometric Interpretation: min-is-black; ";
    // Checks the source itself first, so that a later mismatch points to the split or the join and
    // not to the fixture.
    ASSERT_EQ(described(grey), greyPage);
    openView();
    ASSERT_EQ(m_view->AddPage(grey.c_str(), 1), S_OK);
    // The page is added twice so that one copy is left whole after the split and can be used with
    // the split original in the join below.
    ASSERT_EQ(m_view->AddPage(grey.c_str(), 1), S_OK);
    // Top and bottom halves, as the split dialog's 上下に分ける asks: the upper half first.
    ASSERT_EQ(m_view->MargeDivide(0, 1, 1, 0, &kTiff), 0);
    // The halves stand at 1 and 2, the untouched copy at 3, and the page that was split at 4. The
    // join below relies on these places when it takes pages 3 and 4.
    ASSERT_EQ(order(),
              (std::vector<std::string>{"PartFile_000.tif:1", "PartFile_001.tif:1", "grey.tif:1", "grey.tif:1"}));
    EXPECT_EQ(described(m_view->GetSourcePath(1)), greyPage);
    EXPECT_EQ(differing(m_view->GetSourcePath(1), "80x30+0+0", "80x30+0+0"), "0");
    // The second file must hold rows 30 to 59 of the source, so its own top is compared with the
    // source from row 30 on.
    EXPECT_EQ(differing(m_view->GetSourcePath(2), "80x30+0+0", "80x30+0+30"), "0");
    // The page joined to its copy on the right.
    ASSERT_EQ(m_view->MargeDivide(1, 3, 3, 4, &kTiff), 0);
    EXPECT_EQ(described(m_view->GetSourcePath(3)), greyPage);
    EXPECT_EQ(differing(m_view->GetSourcePath(3), "80x60+0+0", "80x60+0+0"), "0");
    // Both joined pages show the same picture, so the right half, starting at column 80, is
    // compared with the full source just like the left one.
    EXPECT_EQ(differing(m_view->GetSourcePath(3), "80x60+80+0", "80x60+0+0"), "0");
    std::string size;
    kv::testing::runProgram({"identify", "-format", "%w %h", m_view->GetSourcePath(3)}, &size, true);
    // Two pages of 80 columns side by side make 160, and the height stays at 60.
    EXPECT_EQ(size, "160 60");
}

TEST_F(PageListOpsTest, DeskewAndNoiseRemovalReplacePagesAgainAndAgain)
{
    openView();
    ASSERT_EQ(m_view->AddPage(tiff("doc.tif", 2).c_str(), 1), S_OK);
    // The second round takes the files written by the first as its input and must end with the
    // same two names. A run therefore has to cope with output files that carry the names of the
    // pages it is reading.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(m_view->DeskewPages(0, 0, 0), 0);
        EXPECT_EQ(order(), (std::vector<std::string>{"~tmpdsk000.tif:1", "~tmpdsk001.tif:1"}));
        // Replacing a page clears its flags, so the next run deskews again.
        EXPECT_EQ(m_view->IsDeskewed(1), 0);
        std::string info;
        EXPECT_EQ(kv::testing::runProgram({"tiffinfo", m_view->GetSourcePath(2)}, &info, true), 0);
        // The page is a plain grey area with nothing to straighten, so its width has to stay at
        // 80.
        EXPECT_NE(info.find("Image Width: 80"), std::string::npos) << info;
    }
    // Only the selected page, and only once while its flag stands.
    m_view->DeselectAll();
    m_view->SelectPage(2);
    // Page 2 is selected but already flagged, so the run below finds nothing to do and the order
    // stays the same.
    m_view->MarkDespeckled(2);
    ASSERT_EQ(m_view->DespecklePages(1, 0, 1), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"~tmpdsk000.tif:1", "~tmpdsk001.tif:1"}));
    // Page 2 stays selected as well, yet only page 1 gets a new file because the flag on page 2
    // still stands.
    m_view->SelectPage(1);
    ASSERT_EQ(m_view->DespecklePages(1, 0, 1), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"~tmpswp000.tif:1", "~tmpdsk001.tif:1"}));
}

TEST_F(PageListOpsTest, SetMarkAndSetMarksReplaceTheDrawableMarks)
{
    openView();
    // A page whose block holds a rectangle.
    IImageFileIo* io = nullptr;
    // A separate service object writes the fixture, and it is closed before the view opens the
    // file.
    ASSERT_EQ(ostcimgi::CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&io)), S_OK);
    ASSERT_EQ(io->Open(0, "Kelvara Pro Image", 0), 1);
    const std::string plain = tiff("plain.tif", 1);
    IMG_PAGEIO page{};
    std::strncpy(page.path, plain.c_str(), sizeof page.path - 1);
    page.page = 1;
    ASSERT_EQ(io->GetFileInfo(&page), 1);
    ANNOT_MARK rect;
    rect.kind = MARK_RECT;
    rect.bounds = {10, 10, 40, 30};
    ANNOT_MARK* one[] = {&rect};
    HGLOBAL block = 0;
    uint32_t length = 0;
    // The block is a written form of the mark, so rect can stay on the stack. The block itself has
    // to live until SaveDocument has taken it into the file.
    ASSERT_EQ(WriteAnnotationBlock(one, 1, &block, &length), 0);
    page.annotation = block;
    page.annotationSize = int32_t(length);
    IMG_FORMATDESC* format = nullptr;
    ASSERT_EQ(io->FindFormatById(20, &format), 1);
    const std::string marked = (m_dir / "marked.tif").string();
    ASSERT_EQ(io->SaveDocument(marked.c_str(), format, 1, &page), 1);
    GlobalFree(block);
    io->Close();
    io->Release();

    ASSERT_EQ(m_view->AddPage(marked.c_str(), 1), S_OK);
    // A non-zero start value means that the 0 expected after SetMark must have been written by one
    // of the calls.
    int32_t error = 7, count = 0;
    ASSERT_EQ(m_view->LoadMarks(0, marked.c_str(), 1, &error), S_OK);
    m_view->GetMarkCount(&count);
    ASSERT_EQ(count, 1);

    // The mark is made with new and not deleted here, because the view keeps this very pointer, as
    // the comparison with GetMark shows. The refused mark further down lives on the stack and
    // stays the test's own.
    auto* line = new ANNOT_MARK;
    line->kind = MARK_LINE;
    line->bounds = {0, 0, 20, 20};
    line->points = {{0, 0}, {20, 20}};
    EXPECT_EQ(m_view->SetMark(1, line, &error), S_OK);
    EXPECT_EQ(error, 0);
    ANNOT_MARK* got = nullptr;
    ASSERT_EQ(m_view->GetMark(1, &got, &error), S_OK);
    EXPECT_EQ(got, line);
    ANNOT_MARK outside;
    // Mark numbers start at 1. With one mark on the page, both 2 and 0 are out of range, so
    // SetMark replaces marks and does not append them.
    EXPECT_EQ(m_view->SetMark(2, &outside, &error), E_FAIL);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(m_view->SetMark(0, &outside, &error), E_FAIL);

    // SetMarks with the line again and a new marker: the page's data block lists both.
    auto* marker = new ANNOT_MARK;
    marker->kind = MARK_MARKER;
    marker->bounds = {5, 5, 15, 15};
    marker->highlight = TRUE;
    // The list holds a mark the view already owns beside a new one. SetMarks must therefore not
    // destroy the old marks before it has looked for them in the new list, or the line would be
    // gone when it is saved below.
    ANNOT_MARK* both[] = {line, marker};
    ASSERT_EQ(m_view->SetMarks(2, both), S_OK);
    m_view->GetMarkCount(&count);
    EXPECT_EQ(count, 2);
    int32_t dataCount = 0;
    // The view writes the mark pointers into this array, in page order from index 0, so index 1
    // must be the marker. The room for 128 is far more than the two entries expected.
    std::vector<intptr_t> data(128);
    m_view->GetSelectedPageData(&dataCount, data.data());
    EXPECT_EQ(dataCount, 2);
    EXPECT_EQ(data[1], reinterpret_cast<intptr_t>(marker));

    // Written back: the block holds the two in that order.
    HGLOBAL saved = 0;
    int32_t size = 0;
    ASSERT_EQ(m_view->SaveMarks(0, marked.c_str(), 1, &error, &saved, &size), S_OK);
    // ReadAnnotationBlock is given no array size, so the array must have room for kMaxMarks
    // entries. The marks it returns are new objects, released with FreeMarks.
    ANNOT_MARK* read[kMaxMarks] = {};
    int readCount = 0;
    ASSERT_EQ(ReadAnnotationBlock(saved, uint32_t(size), read, &readCount, AnnotKitService()), 0);
    ASSERT_EQ(readCount, 2);
    EXPECT_EQ(read[0]->kind, MARK_LINE);
    EXPECT_EQ(read[1]->kind, MARK_MARKER);
    FreeMarks(read, readCount);
}

TEST_F(PageListOpsTest, OutputsSendTheirCommandsAndCleanUp)
{
    // A case gives the kind of plug-in present, the number of pages, the command the recorder is
    // to refuse (-1 for none), the call, its result and the exact commands expected.
    struct Case {
        const char* name;
        int32_t kind;
        int pages;
        int failing;
        std::function<int32_t(IThumbView*)> run;
        int32_t result;
        std::string commands;
    };
    // The files under this prefix are not created. The outputs that take them pass the names on as
    // they are, and the recorder shows them unchanged.
    const std::string prefix = (m_dir / "given").string();
    // The file list is a row of fixed slots of 260 bytes, so the second name starts at offset 260
    // whatever the length of the first.
    char two[520] = {};
    std::snprintf(two, 260, "%s1.tif", prefix.c_str());
    std::snprintf(two + 260, 260, "%s2.tif", prefix.c_str());
    // Every recorded sequence starts with 10 and ends with 20, even when a file is refused; in
    // that case the 30 before the end is left out. In the print, fax and mail outputs 70 carries
    // the number of pages, which is 0 when nothing is selected, and the sequence still runs.
    const Case cases[] = {
        {"print all", OUT_KIND_PRINT, 2, -1, [](IThumbView* v) { return v->OutPrint(1); }, 0,
         "10\n50\n70 2\n60 ~temp001.tif\n60 ~temp002.tif\n30\n20\n"},
        {"print the selection, none selected", OUT_KIND_PRINT, 2, -1,
         [](IThumbView* v) {
             v->DeselectAll();
             return v->OutPrint(0);
         },
         0, "10\n50\n70 0\n30\n20\n"},
        {"fax the selected page", OUT_KIND_FAX, 3, -1,
         [](IThumbView* v) {
             // An argument of 0 takes the selected pages and 1 takes all of them. The temporary
             // file is numbered by the page and not by its place in the output, so page 2 of 3
             // goes out as ~temp002.tif.
             v->DeselectAll();
             v->SelectPage(2);
             return v->OutFax(0);
         },
         0, "10\n50\n70 1\n60 ~temp002.tif\n30\n20\n"},
        {"a refused file still closes", OUT_KIND_PRINT, 2, 60, [](IThumbView* v) { return v->OutPrint(1); },
         0x20019999, "10\n50\n70 2\n60 ~temp001.tif\n20\n"},
        {"no plug-in of the kind", OUT_KIND_MAIL, 1, -1, [](IThumbView* v) { return v->OutPrint(1); }, -1, ""},
        {"mail", OUT_KIND_MAIL, 2, -1, [](IThumbView* v) { return v->OutMail(1); }, 0,
         "10\n50\n70 2\n60 doc.tif\n30\n20\n"},
        {"ftp of several pages", OUT_KIND_FTP, 2, -1, [](IThumbView* v) { return v->OutFtp(1); }, 0,
         "10\n1140 5 doc\n1150\n1130\n50\n60 doc001.bmp\n60 doc002.bmp\n1020\n1110\n1120 1\n30\n20\n"},
        {"ftp of a single page offers four forms", OUT_KIND_FTP, 1, -1, [](IThumbView* v) { return v->OutFtp(1); },
         0, "10\n1140 4 doc\n1150\n1130\n50\n60 doc.bmp\n1020\n1110\n1120 1\n30\n20\n"},
        {"print files as given", OUT_KIND_PRINT, 1, -1, [&](IThumbView* v) { return v->PrintFiles(2, two); }, 0,
         "10\n50\n60 given1.tif\n60 given2.tif\n1020\n30\n20\n"},
        {"upload files", OUT_KIND_FTP, 1, -1, [&](IThumbView* v) { return v->UploadFiles(two, 1); }, 0,
         "10\n1020\n50\n60 given1.tif\n1120 1\n30\n20\n"},
        {"no FTP plug-in for an upload", OUT_KIND_PRINT, 1, -1, [&](IThumbView* v) { return v->UploadFiles(two, 1); },
         -1, ""},
        {"mail parameters", OUT_KIND_MAIL, 1, -1,
         [](IThumbView* v) {
             // Asking for the parameters opens and closes the plug-in without sending it a file.
             OUT_PARAMITEM item{};
             return v->GetMailParameter(&item);
         },
         0, "10\n80 1\n20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failing > 0)
            setenv("KV_PAGES_RECORDER_FAIL", std::to_string(c.failing).c_str(), 1);
        else
            unsetenv("KV_PAGES_RECORDER_FAIL");
        // Neighbouring cases of the same kind share one view, which saves loading the plug-ins
        // again; a change of kind makes a new one.
        openView(c.kind, true);
        ASSERT_EQ(m_view->AddPage(tiff("doc.tif", c.pages).c_str(), 1), S_OK);
        m_view->SetDocumentName((m_dir / "doc.tif").c_str());
        EXPECT_EQ(c.run(m_view), c.result);
        // The full paths are needed for the check below. A file sent by an output lies in a folder
        // that must be gone afterwards, while the given names lie in the test's folder, which must
        // stay. The mail case shows that its doc.tif is a temporary copy, not the source file.
        std::vector<std::string> paths;
        EXPECT_EQ(recorded(&paths), c.commands);
        // The temporary files went with their folder; the caller's own files stay.
        for (const std::string& p : paths)
            EXPECT_EQ(fs::exists(fs::path(p).parent_path()), p.rfind(prefix, 0) == 0) << p;
    }
    unsetenv("KV_PAGES_RECORDER_FAIL");
}

TEST_F(PageListOpsTest, UploadListGoesOutWithoutDialogs)
{
    openView(OUT_KIND_FTP);
    // Colour pages go out as one JPEG each. The three pages are added twice, once by AddPage and
    // once by AddFile, which makes the six files expected from MakeUploadList.
    ASSERT_EQ(m_view->AddPage(tiff("doc.tif", 3, "TrueColor").c_str(), 1), S_OK);
    ASSERT_EQ(m_view->AddFile(0, (m_dir / "doc.tif").c_str(), 0), S_OK);
    char folder[260] = {};
    ASSERT_EQ(m_view->MakeUploadList(folder, sizeof folder, 0), 6);
    int32_t sent = 0;
    ASSERT_EQ(m_view->LC_OutFtp("ftp://127.0.0.1", "in", "user", "secret", 21, 1, 0, 0, &sent), 0);
    EXPECT_EQ(sent, 6);
    std::vector<std::string> paths;
    const std::string r = recorded(&paths);
    // The first 13 characters reach up to the first file command. The sequence has none of the
    // 1140, 1150, 1130 and 1110 commands that the interactive FTP output records.
    EXPECT_EQ(r.substr(0, 13), "10\n1020\n50\n60") << r;
    // The numbering starts at 000, so 005 is the sixth and last file, followed by the closing
    // commands.
    EXPECT_NE(r.find("60 ~ScanImage005.jpg\n1120 1\n30\n20\n"), std::string::npos) << r;
    // The caller owns the upload folder: it stays.
    ASSERT_FALSE(paths.empty());
    EXPECT_TRUE(fs::exists(paths.front()));
    fs::remove_all(folder);
}

TEST_F(PageListOpsTest, LaunchOutputSavesLocallyOrRegistersByFtp)
{
    IImageFileIo* io = nullptr;
    ASSERT_EQ(ostcimgi::CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&io)), S_OK);
    ASSERT_EQ(io->Open(0, "Kelvara Pro Image", 0), 1);
    IMG_FORMATDESC* tiffFormat = nullptr;
    ASSERT_EQ(io->FindFormatById(20, &tiffFormat), 1);
    OUTPUT_FORMAT format{};
    // The descriptor is copied by value, so the format stays valid after the service that handed
    // out the pointer is closed.
    format.desc = *tiffFormat;
    format.desc.documentFlag = 1; // one multi-page file
    io->Close();
    io->Release();
    const fs::path local = m_dir / "local";
    fs::create_directories(local);

    struct Case {
        uint32_t stopPoint;
        int32_t result;
        int localFiles;
        std::string commands;
    };
    const Case cases[] = {
        {3, 0, 1, ""},
        {4, 0, 0, "10\n1020\n50\n60 scan\n1120 1\n30\n20\n"},
        {2, 0, 0, ""}, // reading only: nothing to put out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopPoint);
        openView(OUT_KIND_FTP);
        ASSERT_EQ(m_view->AddPage(tiff("doc.tif", 2).c_str(), 1), S_OK);
        // The local and the FTP settings are both filled in for all cases, so the stop point alone
        // decides where the pages go: 3 saves locally, 4 uploads and 2 does neither.
        LAUNCH_SETTING launch{};
        launch.StopPoint = c.stopPoint;
        std::snprintf(launch.L_Folder, sizeof launch.L_Folder, "%s", local.c_str());
        std::strcpy(launch.L_FileName, "scan");
        std::strcpy(launch.F_FileName, "scan");
        std::strcpy(launch.FtpAddress, "ftp://127.0.0.1");
        std::strcpy(launch.FtpPort, "2121");
        int32_t options[10] = {};
        ASSERT_EQ(m_view->PrepareLaunchScan(options, nullptr, &launch, &format, nullptr), S_OK);
        EXPECT_EQ(m_view->RunLaunchOutput(), c.result);
        std::vector<std::string> paths;
        std::string r = recorded(&paths);
        // The uploaded file's name can have more after its base name, so it is cut to the first
        // four letters of its stem. Any name that starts with "scan" then compares equal to "60
        // scan".
        for (const std::string& p : paths) {
            const std::string name = fs::path(p).filename().string();
            r.replace(r.find(name), name.size(), fs::path(p).stem().string().substr(0, 4));
            EXPECT_FALSE(fs::exists(fs::path(p).parent_path())) << "the temporary folder stays: " << p;
        }
        EXPECT_EQ(r, c.commands);
        int files = 0;
        // The files are removed while they are counted, so the next case finds the local folder
        // empty and its count does not include those of this one.
        for (const auto& e : fs::directory_iterator(local)) {
            ++files;
            std::string dump;
            EXPECT_EQ(kv::testing::runProgram({"tiffinfo", e.path().string()}, &dump, true), 0);
            size_t directories = 0;
            // tiffinfo prints this heading once for each page, so counting it counts the pages in
            // the file.
            for (size_t at = dump.find("TIFF Directory"); at != std::string::npos; at = dump.find("TIFF Directory", at + 1))
                ++directories;
            EXPECT_EQ(directories, 2u) << "both pages in the one file";
            fs::remove(e.path());
        }
        EXPECT_EQ(files, c.localFiles);
    }
    // Without a scanner binding a scan brings nothing: -1.
    int32_t options[10] = {};
    // Uses the view left over from the last case. The failing scan has to reset the count from 5
    // to 0 but must leave the caller's path as it was.
    ASSERT_EQ(m_view->PrepareScan(0, options), S_OK);
    char path[260] = "untouched";
    int32_t count = 5;
    EXPECT_EQ(m_view->Scan(0, path, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(path, "untouched");
}

TEST_F(PageListOpsTest, MarksThatCannotBeReadFailTheSavingSlots)
{
    // A page whose annotation block is no block: its marks cannot be loaded.
    IImageFileIo* io = nullptr;
    ASSERT_EQ(ostcimgi::CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&io)), S_OK);
    ASSERT_EQ(io->Open(0, "Kelvara Pro Image", 0), 1);
    const std::string plain = tiff("plain.tif", 1);
    IMG_PAGEIO pages[2]{};
    for (IMG_PAGEIO& page : pages) {
        std::strncpy(page.path, plain.c_str(), sizeof page.path - 1);
        page.page = 1;
        ASSERT_EQ(io->GetFileInfo(&page), 1);
        // Given to both pages here; the second one is replaced by the junk block below, so the
        // file has one page with unreadable marks among its two.
        page.annotation = HGLOBAL(0xFFFFFFFFu);
    }
    // The bytes are all 0x5A, so the block has a real size and address but no annotation content
    // that could be read.
    HGLOBAL junk = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    std::memset(GlobalLock(junk), 0x5A, 64);
    GlobalUnlock(junk);
    pages[1].annotation = junk;
    pages[1].annotationSize = 64;
    IMG_FORMATDESC* format = nullptr;
    ASSERT_EQ(io->FindFormatById(20, &format), 1);
    const std::string broken = (m_dir / "broken.tif").string();
    ASSERT_EQ(io->SaveDocument(broken.c_str(), format, 2, pages), 1);
    GlobalFree(junk);
    io->Close();
    io->Release();

    struct Case {
        const char* name;
        std::function<int32_t(IThumbView*)> run;
    };
    // Five different ways of saving the same document. Each has to stop with the code 1065 instead
    // of leaving out the marks it could not read.
    const Case cases[] = {
        {"output files", [](IThumbView* v) { return v->MakeOutputFiles(); }},
        {"FTP files", [](IThumbView* v) {
             // MakeFtpFiles takes a modifiable buffer for the base name, so a literal can't be
             // passed directly.
             char base[260] = "doc";
             v->OutFtp(1); // no FTP plug-in: only stores the range
             return v->MakeFtpFiles(base, "TIFファイル連番", ".tif", 2);
         }},
        {"mail files", [](IThumbView* v) { return v->MakeMailFiles(1, 20, 0); }},
        {"the document", [](IThumbView* v) { return v->SaveDocument(2); }},
        {"one TIFF of the pages", [&](IThumbView* v) { return v->SaveFileName((m_dir / "out.tif").c_str(), 1, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One view serves all five cases and is emptied in between, so a page that failed in one
        // case is not still listed in the next.
        openView(0, true);
        ASSERT_EQ(m_view->AddPage(broken.c_str(), 1), S_OK);
        EXPECT_EQ(c.run(m_view), 1065) << "never a save with fewer pages";
    }
    // The refusal has to come before the target is put in place, so not even a partial file may be
    // found under its name.
    EXPECT_FALSE(fs::exists(m_dir / "out.tif"));
}

TEST_F(PageListOpsTest, HtmlDocumentOfTheOutputFiles)
{
    openView();
    ASSERT_EQ(m_view->AddPage(tiff("doc.tif", 3).c_str(), 1), S_OK);
    // One run makes the output files, and the three documents written below are all built after it
    // without making them again.
    ASSERT_EQ(m_view->MakeOutputFiles(), 0);
    const std::string all = (m_dir / "all.htm").string(), some = (m_dir / "some.htm").string();
    ASSERT_EQ(m_view->CreateMofDocument(all.c_str(), 0, 3), 0);
    m_view->DeselectAll();
    m_view->SelectPage(3);
    // With 1 as the last argument the document holds the selected page alone, although the output
    // files exist for all three.
    ASSERT_EQ(m_view->CreateMofDocument(some.c_str(), 0, 1), 0);
    // Sixteen 32-bit words with the page count in the first; the test looks at nothing else in it.
    struct {
        uint32_t pageCount;
        uint32_t reserved[15];
    } info{};
    ASSERT_EQ(m_view->GetMofInfo(all.c_str(), &info), 0);
    EXPECT_EQ(info.pageCount, 3u);
    ASSERT_EQ(m_view->GetMofInfo(some.c_str(), &info), 0);
    EXPECT_EQ(info.pageCount, 1u);
    // An existing document is written anew (here of the selected page only), and the work of
    // the swap leaves nothing behind.
    ASSERT_EQ(m_view->CreateMofDocument(all.c_str(), 0, 1), 0);
    ASSERT_EQ(m_view->GetMofInfo(all.c_str(), &info), 0);
    EXPECT_EQ(info.pageCount, 1u);
    std::vector<std::string> left;
    // The whole temporary folder is searched, because the names of the swap's work files are known
    // only by how they begin, and not where they would lie.
    for (const auto& e : fs::recursive_directory_iterator(m_dir))
        if (const std::string name = e.path().filename().string();
            name.rfind("~dumyhtml", 0) == 0 || name.rfind("~newhtml", 0) == 0)
            left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "the old document or the new one's work copy stays";
}

TEST_F(PageListOpsTest, FaxGoesToTheMailRelayAsOneClassFFile)
{
    // Trying the import is the test for the module: a non-zero exit means it is missing, and the
    // test is skipped instead of failing.
    if (kv::testing::runProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}) != 0)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    const int port = kv::testing::freeLoopbackPort();
    const fs::path maildir = m_dir / "maildir";
    auto server = kv::process::start({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l",
                                      "127.0.0.1:" + std::to_string(port), "-c", "aiosmtpd.handlers.Mailbox",
                                      maildir.string()});
    ASSERT_TRUE(server);
    // Starting the process does not mean that it listens yet. The loop tries up to 200 times with
    // 25 ms between the tries, about 5 seconds, and the ASSERT after it reports a server that did
    // not come up.
    for (int i = 0; i < 200 && !kv::testing::acceptsOnLoopback(port); ++i)
        ::usleep(25000);
    ASSERT_TRUE(kv::testing::acceptsOnLoopback(port));
    using kv::registry::Hive;
    // These settings send the mail to the local relay, so they must be written before OutFax runs.
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "Transport", "smtp"));
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpHost", "127.0.0.1"));
    EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpPort", uint32_t(port)));
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::mail::kSettingsKey, "SmtpSender", "scan@example.org"));

    // The installed plug-ins beside the build's manager; the FAX dialog takes the address.
    ostcimgi::setOutputManagerFolder((fs::path(std::getenv("KV_BINARY_DIR")) / "bin").string());
    kv::ui::mfc::testing::MfcDriver driver;
    // The handler is registered before OutFax, which opens the dialog and waits for an answer. It
    // types the address as a user would and confirms.
    driver.onDialog(101, [&](kv::ui::mfc::Dialog& d) {
        EXPECT_TRUE(driver.type(d, 1000, "fax=0312345678@ifax.example.org"));
        EXPECT_TRUE(driver.press(d, IDOK));
    });
    openView();
    ASSERT_NE(m_view->GetPluginId(16), 0);
    ASSERT_EQ(m_view->AddPage(tiff("doc.tif", 2).c_str(), 1), S_OK);
    ASSERT_EQ(m_view->OutFax(1), 0);
    server.value().terminate(2000);

    // The one attachment, saved for the TIFF tools.
    const char* script = R"(
import email, email.policy, glob, sys
path = glob.glob(sys.argv[1] + '/new/*')[0]
msg = email.message_from_binary_file(open(path, 'rb'), policy=email.policy.default)
parts = list(msg.iter_attachments())
print(msg['to'], len(parts), parts[0].get_filename())
open(sys.argv[2], 'wb').write(parts[0].get_payload(decode=True))
)";
    // The script prints the addressee, the number of attachments and the file name in one line, so
    // the comparison of the report checks the three at once. It also saves the attachment for
    // tiffinfo.
    const std::string received = (m_dir / "received.tif").string();
    std::string report;
    ASSERT_EQ(kv::testing::runProgram({"/usr/bin/python3", "-c", script, maildir.string(), received}, &report, true), 0)
        << report;
    EXPECT_EQ(report, "fax=0312345678@ifax.example.org 1 fax.tif\n");
    std::string info;
    ASSERT_EQ(kv::testing::runProgram({"tiffinfo", received}, &info, true), 0);
    // Pages and Group 3 entries are counted separately. Both must be 2, which shows that neither
    // page was written in another compression.
    size_t pages = 0, mh = 0;
    for (size_t at = info.find("TIFF Directory"); at != std::string::npos; at = info.find("TIFF Directory", at + 1))
        ++pages;
    for (size_t at = info.find("CCITT Group 3"); at != std::string::npos; at = info.find("CCITT Group 3", at + 1))
        ++mh;
    EXPECT_EQ(pages, 2u);
    EXPECT_EQ(mh, 2u) << info;
    // The source pages are just 80 pixels wide, so the output must have placed them on the full
    // fax line of 1728 dots and changed the resolution from 200 to 204 x 196.
    EXPECT_NE(info.find("Image Width: 1728"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 204, 196 pixels/inch"), std::string::npos) << info;
    EXPECT_EQ(info.find("Group 3 Options: 2-d"), std::string::npos) << "one-dimensional coding";
}

// The colour (0xRRGGBB) of pixel (x, y), y from the top, of a 24-bit bottom-up packed DIB.
uint32_t pixelOf(HGLOBAL dib, int x, int y)
{
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(dib));
    BITMAPINFOHEADER h{};
    std::memcpy(&h, bytes, sizeof h);
    // DIB rows are rounded up to a multiple of 4 bytes: a width of 130 takes 390 bytes and is
    // stored in 392.
    const size_t stride = (size_t(h.biWidth) * 3 + 3) & ~size_t(3);
    // The rows are stored from the bottom up, so y = 0 is the last one in memory. This needs a
    // positive biHeight and no colour table between the header and the pixels.
    const uint8_t* p = bytes + sizeof h + stride * size_t(h.biHeight - 1 - y) + size_t(x) * 3;
    // A pixel is stored as blue, green, red, so the third byte becomes the high part of the
    // result.
    const uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    GlobalUnlock(dib);
    return rgb;
}

TEST_F(PageListOpsTest, ThumbnailsShowTheMarksOverTheReversedOrPlainPage)
{
    // A white 400 x 300 page at 200 dpi with a red filled rectangle in its middle.
    const std::string white = (m_dir / "white.tif").string();
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "400x300", "xc:white", "-units", "PixelsPerInch", "-density",
                                       "200", "-type", "TrueColor", "-compress", "none", white}),
              0);
    IImageFileIo* io = nullptr;
    ASSERT_EQ(ostcimgi::CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&io)), S_OK);
    ASSERT_EQ(io->Open(0, "Kelvara Pro Image", 0), 1);
    IMG_PAGEIO page{};
    std::strncpy(page.path, white.c_str(), sizeof page.path - 1);
    page.page = 1;
    ASSERT_EQ(io->GetFileInfo(&page), 1);
    ANNOT_MARK rect;
    rect.kind = MARK_FILLED_RECT;
    // The rectangle covers the centre of the page at (200, 150) and stays clear of the corners, so
    // one pixel of each kind can be tested in the thumbnail.
    rect.bounds = {100, 100, 300, 200};
    rect.color = {0, 0, 255, 0};
    ANNOT_MARK* one[] = {&rect};
    HGLOBAL block = 0;
    uint32_t length = 0;
    ASSERT_EQ(WriteAnnotationBlock(one, 1, &block, &length), 0);
    page.annotation = block;
    page.annotationSize = int32_t(length);
    IMG_FORMATDESC* format = nullptr;
    ASSERT_EQ(io->FindFormatById(20, &format), 1);
    const std::string marked = (m_dir / "marked.tif").string();
    ASSERT_EQ(io->SaveDocument(marked.c_str(), format, 1, &page), 1);
    GlobalFree(block);
    io->Close();
    io->Release();

    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        // A new view for each round, so the reversal and the marks already read don't carry over
        // from the first one.
        openView();
        ASSERT_EQ(m_view->AddPage(marked.c_str(), 1), S_OK);
        if (reversed)
            m_view->ToggleReverse(1);
        HGLOBAL thumb = ostcimgi::pages::thumbnailOfPage(m_view, 1);
        ASSERT_NE(thumb, HGLOBAL(0));
        BITMAPINFOHEADER h{};
        std::memcpy(&h, GlobalLock(thumb), sizeof h);
        GlobalUnlock(thumb);
        EXPECT_LE(h.biWidth, 130);
        EXPECT_GE(h.biWidth, 125);
        EXPECT_EQ(h.biBitCount, 24);
        // The mark must be red in both rounds. If it were drawn before the page is reversed, the
        // second round would show it in cyan.
        EXPECT_EQ(pixelOf(thumb, h.biWidth / 2, h.biHeight / 2), 0xFF0000u) << "the mark";
        // At roughly a third of the page's size, pixel (5, 5) lies near (16, 16) on the page, well
        // outside the mark, so it shows the bare page: white, or black once reversed.
        EXPECT_EQ(pixelOf(thumb, 5, 5), reversed ? 0x000000u : 0xFFFFFFu) << "the page";
        GlobalFree(thumb);
        EXPECT_EQ(m_view->GetPageValue(1), 1) << "the page's marks were read";
    }
}

TEST_F(PageListOpsTest, APageWithMoreMarksThanCanBeReadIsNotWrittenBackWithFewer)
{
    IImageFileIo* io = nullptr;
    ASSERT_EQ(ostcimgi::CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&io)), S_OK);
    ASSERT_EQ(io->Open(0, "Kelvara Pro Image", 0), 1);
    const std::string plain = tiff("plain.tif", 1);
    IMG_PAGEIO page{};
    std::strncpy(page.path, plain.c_str(), sizeof page.path - 1);
    page.page = 1;
    ASSERT_EQ(io->GetFileInfo(&page), 1);
    // The vector gets its full size at once, because the list below stores pointers to its
    // elements and a later growth would leave them dangling.
    std::vector<ANNOT_MARK> rects(130);
    std::vector<ANNOT_MARK*> list;
    for (int i = 0; i < 130; ++i) {
        rects[size_t(i)].kind = MARK_RECT;
        // The remainders keep all the rectangles on the 80 x 60 page: the largest right edge is 39
        // + 10 = 49 and the largest bottom edge 29 + 10 = 39.
        rects[size_t(i)].bounds = {i % 40, i % 30, i % 40 + 10, i % 30 + 10};
        list.push_back(&rects[size_t(i)]);
    }
    HGLOBAL block = 0;
    uint32_t length = 0;
    // Writing takes all 130 marks, although reading stops at 128. That is how a file with more
    // marks than a page can hold in memory comes about.
    ASSERT_EQ(WriteAnnotationBlock(list.data(), 130, &block, &length), 0);
    page.annotation = block;
    page.annotationSize = int32_t(length);
    IMG_FORMATDESC* format = nullptr;
    ASSERT_EQ(io->FindFormatById(20, &format), 1);
    const std::string crowded = (m_dir / "crowded.tif").string();
    ASSERT_EQ(io->SaveDocument(crowded.c_str(), format, 1, &page), 1);
    GlobalFree(block);
    io->Close();
    io->Release();

    openView();
    ASSERT_EQ(m_view->AddPage(crowded.c_str(), 1), S_OK);
    int32_t error = 0, count = 0;
    ASSERT_EQ(m_view->LoadMarks(0, crowded.c_str(), 1, &error), S_OK);
    m_view->GetMarkCount(&count);
    // Loading succeeds with the first 128 marks, so the call's result alone does not tell that two
    // were left out. The saves below must notice it.
    EXPECT_EQ(count, 128);
    HGLOBAL saved = 0;
    int32_t size = 0;
    // Writing back the 128 marks would drop the other two from the file, so the save is refused
    // with 1065 and no block is handed out.
    EXPECT_EQ(m_view->SaveMarks(0, crowded.c_str(), 1, &error, &saved, &size), E_FAIL);
    EXPECT_EQ(error, 1065);
    EXPECT_EQ(saved, HGLOBAL(0));
    EXPECT_EQ(m_view->MakeOutputFiles(), 1065);

    // The page view keeps the page as it is too.
    IImageView* pageView = nullptr;
    ASSERT_EQ(ostcimgi::CreateImageView(IID_IImageView, reinterpret_cast<void**>(&pageView)), S_OK);
    pageView->SetHostMode(HOST_IMAGE_PROGRAM);
    ASSERT_EQ(pageView->CreateCWnd("", 0, 0, 0, 500, 400, nullptr, 2, nullptr), S_OK);
    // Taken before the save is tried, so that an unchanged time afterwards shows that the refused
    // save did not rewrite the file.
    const auto before = fs::last_write_time(crowded);
    ASSERT_EQ(pageView->LoadMarks(0, crowded.c_str(), 1, &error), S_OK);
    EXPECT_EQ(pageView->SaveMarks(0, crowded.c_str(), 1, &error, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(error, 1065);
    EXPECT_EQ(fs::last_write_time(crowded), before);
    pageView->Release();
}

TEST_F(PageListOpsTest, UploadListReachesAnFtpServerThroughTheFtpPlugin)
{
    if (kv::ftp::testing::VsftpdServer::program().empty())
        GTEST_SKIP() << "vsftpd is not installed";
    // A real server stands in place of the recorder here, so the test covers the plug-in's own
    // transfer and not just the commands it is sent.
    kv::ftp::testing::VsftpdServer server;
    std::string why;
    ASSERT_EQ(server.start(&why), kv::ftp::testing::VsftpdServer::StartResult::Started) << why;
    // Has to come before openView, because the view loads its plug-ins while it is made. The
    // folder replaces the empty one set in SetUp.
    ostcimgi::setOutputManagerFolder((fs::path(std::getenv("KV_BINARY_DIR")) / "bin").string());
    openView();
    ASSERT_NE(m_view->GetPluginId(1), 0) << "the FTP plug-in";
    ASSERT_EQ(m_view->AddPage(tiff("doc.tif", 3).c_str(), 1), S_OK);
    char folder[260] = {};
    // Three grey pages give one file, where the colour pages of the upload list test give one file
    // each.
    ASSERT_EQ(m_view->MakeUploadList(folder, sizeof folder, 0), 1) << "one multi-page TIFF of gray pages";
    int32_t sent = 0;
    // The password is passed in its scrambled form. The strings built in the argument list live
    // until the whole statement ends, so their pointers stay valid during the upload.
    ASSERT_EQ(m_view->LC_OutFtp(("ftp://" + server.host()).c_str(), "", server.user().c_str(),
                                kv::ftpscramble::Scrambled(server.password()).c_str(), server.port(), 1, 0, 0,
                                &sent),
              0)
        << server.log();
    EXPECT_EQ(sent, 1);
    const fs::path stored = server.root() / "ScanImage.tif";
    ASSERT_TRUE(fs::exists(stored)) << server.log();
    // The upload folder must still be there for this comparison and is removed only afterwards,
    // since it belongs to the caller.
    EXPECT_EQ(fs::file_size(stored), fs::file_size(fs::path(folder) / "ScanImage.tif"));
    fs::remove_all(folder);
    server.stop();
}

// The print dialog answered as a user who takes the PDF device.
class PdfPrintDialog : public kv::print::PrintDialogPresenter {
public:
    // Answers without showing anything. The last page is set to the highest the request allows, so
    // the print covers the document to its end.
    kv::print::PrintDialogResult present(const kv::print::PrintDialogRequest& request) override
    {
        kv::print::PrintDialogResult r;
        r.accepted = true;
        r.printer = kv::print::kPdfDevice;
        r.toPage = request.maxPage;
        return r;
    }
};

TEST_F(PageListOpsTest, PrintOfAllPagesReachesThePdfDevice)
{
    using kv::registry::Hive;
    const fs::path pdf = m_dir / "out.pdf";
    // The output file, the paper and the resolution are read from the settings, so they are
    // written before the print is started.
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", pdf.string()));
    EXPECT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfPaper", "A4"));
    EXPECT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kv::print::kSettingsKey, "PdfResolution", 200));
    // The presenter is shared by the whole process, so it is taken out again right after the
    // print.
    kv::print::setPrintDialogPresenter(std::make_shared<PdfPrintDialog>());
    kv::ui::mfc::testing::MfcDriver driver;
    driver.onDialog(102, [&](kv::ui::mfc::Dialog& d) { EXPECT_TRUE(driver.press(d, IDOK)); });
    ostcimgi::setOutputManagerFolder((fs::path(std::getenv("KV_BINARY_DIR")) / "bin").string());
    openView();
    ASSERT_NE(m_view->GetPluginId(2), 0) << "the print plug-in";
    ASSERT_EQ(m_view->AddPage(tiff("doc.tif", 3).c_str(), 1), S_OK);
    // An EXPECT on purpose: a failed ASSERT would leave the test here and skip the line that takes
    // the presenter out.
    EXPECT_EQ(m_view->OutPrint(1), 0);
    kv::print::setPrintDialogPresenter(nullptr);
    std::string info;
    ASSERT_EQ(kv::testing::runProgram({"pdfinfo", pdf.string()}, &info, true), 0) << info;
    const size_t at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos) << info;
    // The number follows the six characters of "Pages:", and atoi skips the blanks in front of it.
    EXPECT_EQ(std::atoi(info.c_str() + at + 6), 3) << info;
}

TEST_F(PageListOpsTest, SaveDocumentThroughTheSaveDialog)
{
    kv::ui::mfc::testing::MfcDriver driver;
    openView();
    ASSERT_EQ(m_view->AddPage(tiff("doc.tif", 3).c_str(), 1), S_OK);
    m_view->SetDocumentName((m_dir / "doc.tif").c_str());
    // A change count other than 0 is needed to see that a successful save resets it.
    m_view->SetChangeCount(2);
    const std::string target = (m_dir / "saved.tif").string();
    // The answer has to be queued before SaveDocument, which opens the file dialog and takes it
    // from there.
    driver.dialogs().answerFile({target});
    ASSERT_EQ(m_view->SaveDocument(3), 0);
    // After the save the document carries the new name, which is what makes the second attempt
    // below a save onto itself.
    EXPECT_EQ(std::string(m_view->GetDocumentName()), target);
    EXPECT_EQ(m_view->GetChangeCount(), 0);
    std::string info;
    ASSERT_EQ(kv::testing::runProgram({"tiffinfo", target}, &info, true), 0) << info;
    size_t pages = 0;
    for (size_t at = info.find("TIFF Directory"); at != std::string::npos; at = info.find("TIFF Directory", at + 1))
        ++pages;
    EXPECT_EQ(pages, 3u);

    // The same name again: nothing is saved and the document stays changed.
    m_view->SetChangeCount(5);
    // The dialog gives back the document's own name this time. The call answers 1 instead of 0,
    // and the count of 5 shows that the changes are still treated as unsaved.
    driver.dialogs().answerFile({target});
    EXPECT_EQ(m_view->SaveDocument(3), 1);
    EXPECT_EQ(m_view->GetChangeCount(), 5);
}

} // namespace pagelist_ops_test
