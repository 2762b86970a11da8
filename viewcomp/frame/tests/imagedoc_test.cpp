// The document object's page list: numbering, moves, deletion, double-sided orders, flips, sizes,
// undo, and the page numbers and data indexes it refuses.
#include "viewcomp/frame/objects_p.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Holds the one reference that CreateImageDoc hands out and releases it at the end of the scope.
// Tests rely on that moment: closing an inner block ends the document, so what it does to its
// folder can be checked on the next line.
struct DocPtr {
    IImageDoc* p = nullptr;
    // EXPECT is used because a fatal gtest assertion cannot stand in a constructor. After a failed
    // creation p stays null, which the destructor checks for.
    DocPtr() { EXPECT_EQ(ostcimgi::CreateImageDoc(IID_IImageDoc, reinterpret_cast<void**>(&p)), S_OK); }
    ~DocPtr()
    {
        if (p)
            p->Release();
    }
    IImageDoc* operator->() const { return p; }
};

// A document of n pages "p1.tif" ... "pn.tif" added the way the page list adds them.
void addPages(IImageDoc* doc, int n)
{
    // Names count from 1 like the page numbers, so page n starts as "pn.tif" and an expected list
    // reads directly as the old numbers in their new order.
    for (int i = 1; i <= n; ++i)
        doc->AddPage(1, ("p" + std::to_string(i) + ".tif").c_str(), 1, 0);
}

// Page paths in number order: what the page list shows.
std::vector<std::string> shown(IImageDoc* doc)
{
    std::vector<std::string> out;
    // A null path becomes "?", since a std::string must not be built from null; a page without a
    // path then shows up as a mismatch in the list.
    for (int n = 1; n <= doc->GetPageCount(); ++n)
        out.push_back(doc->GetPath(n) ? doc->GetPath(n) : "?");
    return out;
}

using Pages = std::vector<std::string>;

TEST(ImageDoc, PageListEdits)
{
    // Each row edits a fresh document of `pages` pages. The expected current page is 0 where the
    // edit never calls SetCurrent.
    struct Case {
        const char* name;
        int pages;
        std::function<void(IImageDoc*)> edit;
        // The old pages in their new order. For Reorder(1) with six pages the scans 1 to 6 are
        // taken as pages 1, 3, 5, 6, 4, 2; page 2 is thus the sixth scan and page 3 the second,
        // which gives p1, p6, p2, p5, p3, p4.
        Pages expected;
        int current;
    } cases[] = {
        {"MovePage(5, 2) moves page 5 before page 2", 6, [](IImageDoc* d) { d->MovePage(5, 2); },
         {"p1.tif", "p5.tif", "p2.tif", "p3.tif", "p4.tif", "p6.tif"}, 0},
        {"MovePage(2, 5) moves page 2 behind page 5", 6, [](IImageDoc* d) { d->MovePage(2, 5); },
         {"p1.tif", "p3.tif", "p4.tif", "p5.tif", "p2.tif", "p6.tif"}, 0},
        {"Reorder(1): scan order 1 ... N becomes 1-3-5 ... 6-4-2", 6, [](IImageDoc* d) { d->Reorder(1); },
         {"p1.tif", "p6.tif", "p2.tif", "p5.tif", "p3.tif", "p4.tif"}, 0},
        {"Reorder(2): 1-3-5 ... 2-4-6", 6, [](IImageDoc* d) { d->Reorder(2); },
         {"p1.tif", "p4.tif", "p2.tif", "p5.tif", "p3.tif", "p6.tif"}, 0},
        {"Reorder(3) reverses, the current page moves with its record", 6,
         [](IImageDoc* d) {
             // Reversing six pages sends page n to 7 - n, so the current page 2 is expected at 5.
             d->SetCurrent(2);
             d->Reorder(3);
         },
         {"p6.tif", "p5.tif", "p4.tif", "p3.tif", "p2.tif", "p1.tif"}, 5},
        {"Reorder with another kind changes nothing", 3, [](IImageDoc* d) { d->Reorder(4); },
         {"p1.tif", "p2.tif", "p3.tif"}, 0},
        {"DeleteSelected closes the gap and selects the page after", 4,
         [](IImageDoc* d) {
             // Page 2 is deleted along with page 3 although only 3 is passed to Select: SetCurrent
             // selects its page too. Old page 4 closes up to number 2 and becomes current.
             d->SetCurrent(2);
             d->Select(3);
             d->DeleteSelected(0);
         },
         {"p1.tif", "p4.tif"}, 2},
        {"KeepFirst(2, 5) drops pages 4 and 5", 5, [](IImageDoc* d) { d->KeepFirst(2, 5); },
         {"p1.tif", "p2.tif", "p3.tif"}, 0},
        {"SaveUndo then Undo brings the deleted page back", 3,
         [](IImageDoc* d) {
             // The undo point has to be taken before the edit, because Undo returns to the state
             // saved here.
             d->SaveUndo(1, 0);
             d->Select(2);
             d->DeleteSelected(0);
             d->Undo();
         },
         {"p1.tif", "p2.tif", "p3.tif"}, 0},
    };
    for (const Case& c : cases) {
        DocPtr doc;
        addPages(doc.p, c.pages);
        c.edit(doc.p);
        EXPECT_EQ(shown(doc.p), c.expected) << c.name;
        EXPECT_EQ(doc->GetCurrent(), c.current) << c.name;
    }
}

TEST(ImageDoc, DeleteSelectedKeepOddKeepsTheRecordsNumbers)
{
    // No page is moved: the kept page keeps its number, the deleted ones stay in the list.
    DocPtr doc;
    addPages(doc.p, 4);
    doc->Select(1);
    doc->Select(2);
    doc->Select(3);
    // Three pages are selected and the last of them is spared, so only two go. GetPageCount falls
    // from 4 to 2 while GetRecordCount stays at 4, as the former leaves out deleted records.
    EXPECT_EQ(doc->DeleteSelectedKeepOdd(1), 1);
    EXPECT_EQ(doc->GetPageCount(), 2);
    EXPECT_EQ(doc->IsDeleted(1), 1);
    EXPECT_EQ(doc->IsDeleted(2), 1);
    EXPECT_EQ(doc->IsDeleted(3), 0);
    EXPECT_EQ(doc->IsDeleted(4), 0);
    EXPECT_EQ(doc->GetRecordCount(), 4);
}

TEST(ImageDoc, PageStateRows)
{
    struct Case {
        const char* name;
        std::function<void(IImageDoc*)> edit;
        int rotation, flip1, flip2, filePage;
    } cases[] = {
        {"ToggleFlip1 with flip 2 set is a half turn", [](IImageDoc* d) {
             // Two flips together equal a half turn, so they are folded into the rotation: 270 +
             // 180 = 450, less 360 is 90, and both flip flags end at 0.
             d->AddRotation(1, 270);
             d->ToggleFlip2(1);
             d->ToggleFlip1(1);
         }, 90, 0, 0, 1},
        {"ToggleFlip1 twice", [](IImageDoc* d) {
             d->ToggleFlip1(1);
             d->ToggleFlip1(1);
         }, 0, 0, 0, 1},
        {"AddRotation reduces below 360", [](IImageDoc* d) {
             // 270 + 180 = 450 is stored as 90.
             d->AddRotation(1, 270);
             d->AddRotation(1, 180);
         }, 90, 0, 0, 1},
        {"SetRotation clears the flips", [](IImageDoc* d) {
             d->ToggleFlip1(1);
             d->SetRotation(1, 180);
         }, 180, 0, 0, 1},
    };
    for (const Case& c : cases) {
        DocPtr doc;
        addPages(doc.p, 1);
        c.edit(doc.p);
        EXPECT_EQ(doc->GetRotation(1), c.rotation) << c.name;
        EXPECT_EQ(doc->GetFlip1(1), c.flip1) << c.name;
        EXPECT_EQ(doc->GetFlip2(1), c.flip2) << c.name;
        EXPECT_EQ(doc->GetFilePage(1), c.filePage) << c.name;
    }

    DocPtr doc;
    addPages(doc.p, 5);
    // A PDF path makes the file page follow the page's own number, here 4, and the extension is
    // matched in capitals too. Any other expected value would hide a mix-up: 4 differs from the
    // default 1 and from the page count 5.
    doc->SetPagePath(4, "/scans/x.PDF");
    EXPECT_EQ(doc->GetFilePage(4), 4);
    EXPECT_STREQ(doc->GetPath(4), "/scans/x.PDF");
    // With a .jpg path the file page falls back to 1, even though the page is still number 4.
    doc->SetPagePath(4, "/scans/x.jpg");
    EXPECT_EQ(doc->GetFilePage(4), 1);
}

TEST(ImageDoc, SizesFollowTheQuarterTurns)
{
    // The size is set before the rotation, so 100 x 200 must read back as 200 x 100 at 90 and 270
    // degrees. For 45 degrees the row expects the -1 that w and h were preset to, meaning no size
    // is reported.
    struct Case {
        int rotation, w, h;
    } cases[] = {{0, 100, 200}, {90, 200, 100}, {180, 100, 200}, {270, 200, 100}, {45, -1, -1}};
    for (const Case& c : cases) {
        DocPtr doc;
        addPages(doc.p, 1);
        doc->SetSizeA(1, 100, 200);
        doc->SetRotation(1, c.rotation);
        int32_t w = -1, h = -1;
        doc->GetSizeA(1, &w, &h);
        EXPECT_EQ(w, c.w) << c.rotation;
        EXPECT_EQ(h, c.h) << c.rotation;
    }
}

TEST(ImageDoc, FirstPageAndTheTemporaryFolder)
{
    std::string base = (fs::temp_directory_path() / "ostcimgi-doc-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string itself, so from here on base holds the real
    // folder name.
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    // Declared outside the block because the path is needed after the document is gone.
    fs::path folder;
    {
        DocPtr doc;
        ASSERT_EQ(doc->CreateTempFolder(base.c_str()), 1);
        char out[260] = {};
        doc->GetTempFolderPath(out);
        folder = out;
        EXPECT_EQ(folder.parent_path(), fs::path(base));
        // rfind with position 0 is a prefix test: it finds "~Ol" at the start of the name or not
        // at all.
        EXPECT_EQ(folder.filename().string().rfind("~Ol", 0), 0u);
        EXPECT_TRUE(fs::is_directory(folder));

        doc->AddPage(1, "/scan/a.tif", 1, 0);
        EXPECT_EQ(doc->GetPageCount(), 1);
        // Thumbnail files are numbered from 0, so page 1 has ~thum00000.bmp.
        EXPECT_EQ(fs::path(doc->GetThumbPath(1)), folder / "~thum00000.bmp");
        // The test writes the thumbnail itself. The unnamed stream closes at the end of the
        // statement, so the file is complete before the next check.
        std::ofstream(folder / "~thum00000.bmp") << "bmp";

        // Deleting the only page clears the document and keeps the thumbnails' files.
        EXPECT_EQ(doc->DeleteRecord(1), 1);
        EXPECT_EQ(doc->GetPageCount(), 0);
        EXPECT_EQ(doc->GetRecordCount(), 0);
        EXPECT_TRUE(fs::exists(folder / "~thum00000.bmp"));

        // Clear(0) empties the folder but leaves sub-folders alone.
        fs::create_directory(folder / "sub");
        std::ofstream(folder / "sub" / "keep") << "x";
        EXPECT_EQ(doc->Clear(0), 1);
        EXPECT_FALSE(fs::exists(folder / "~thum00000.bmp"));
        EXPECT_TRUE(fs::exists(folder / "sub" / "keep"));
    }
    // Releasing the document removes the folder with everything in it, including the sub-folder
    // that Clear(0) had left.
    EXPECT_FALSE(fs::exists(folder)) << "the document's own folder goes with it";
    EXPECT_TRUE(fs::exists(base));

    {
        // A folder named by the caller is the caller's.
        DocPtr doc;
        doc->SetTempFolderPath(base.c_str());
    }
    EXPECT_TRUE(fs::exists(base));
    fs::remove_all(base);
}

// A program killed with a document open leaves the document's folder of thumbnails; the next
// document's folder made there removes it, and never the folder of a document that is open.
TEST(ImageDoc, FoldersOfKilledDocumentsAreSwept)
{
    std::string base = (fs::temp_directory_path() / "ostcimgi-doc-XXXXXX").string();
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    auto folderOf = [](DocPtr& doc) {
        char out[260] = {};
        doc->GetTempFolderPath(out);
        return fs::path(out);
    };
    // Stays open to the end of the test, so its folder is the one the sweep must spare.
    DocPtr open;
    ASSERT_EQ(open->CreateTempFolder(base.c_str()), 1);
    const fs::path living = folderOf(open);
    std::ofstream(living / "~thum00000.bmp") << "bmp";
    // The killed program's document, in a process of its own that ends without a word.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    // The child leaves through _exit, which runs no destructors: its document is never released
    // and the folder stays behind, as after a kill. The inherited copy of `open` is not released
    // there either.
    if (pid == 0) {
        DocPtr doc;
        doc->CreateTempFolder(base.c_str());
        // The folder's name is known only in the child, so it goes to the parent through the pipe,
        // which had to be made before the fork.
        const std::string folder = folderOf(doc).string();
        std::ofstream(fs::path(folder) / "~thum00000.bmp") << "bmp";
        (void)!::write(p[1], folder.data(), folder.size());
        ::_exit(0);
    }
    ::close(p[1]);
    // Zeroed and read one byte short of its size, so the name is terminated whatever length
    // arrives.
    char got[260] = {};
    (void)!::read(p[0], got, sizeof got - 1);
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    // waitpid has already reaped the child at this point, so the next document meets a folder
    // whose owner is completely gone.
    const fs::path killed = got;
    // Shows that the folder outlived its process; without this, its absence below would not prove
    // a sweep.
    ASSERT_TRUE(fs::exists(killed / "~thum00000.bmp"));

    {
        DocPtr next;
        ASSERT_EQ(next->CreateTempFolder(base.c_str()), 1);
        EXPECT_FALSE(fs::exists(killed)) << "the killed program's folder stays";
        EXPECT_TRUE(fs::exists(living / "~thum00000.bmp")) << "the open document's folder was taken";
    }
    fs::remove_all(base);
}

TEST(ImageDoc, UndoCountsChanges)
{
    DocPtr doc;
    addPages(doc.p, 2);
    EXPECT_EQ(doc->CanUndo(), 0);
    // The change count runs 0, 1, 2 over the two SaveUndo calls and back to 1 with Undo. Kind 1
    // both counts and stores a state to return to.
    doc->SaveUndo(2, 0);
    EXPECT_EQ(doc->CanUndo(), 0) << "kind 2 only counts";
    EXPECT_EQ(doc->GetChangeCount(), 1);
    doc->SaveUndo(1, 0);
    EXPECT_EQ(doc->CanUndo(), 1);
    EXPECT_EQ(doc->GetChangeCount(), 2);
    doc->SetThumbValid(1, 1);
    doc->Undo();
    EXPECT_EQ(doc->CanUndo(), 0);
    EXPECT_EQ(doc->GetChangeCount(), 1);
    EXPECT_EQ(doc->GetThumbValid(1), 0) << "thumbnails are made again after an undo";
    doc->SaveUndo(1, 0);
    // Setting the change count to 0 also drops the undo point just taken.
    doc->SetChangeCount(0);
    EXPECT_EQ(doc->CanUndo(), 0);
}

TEST(ImageDoc, PageInformationRecord)
{
    DocPtr doc;
    addPages(doc.p, 3);
    // p3.tif becomes page 1 but keeps its third record, which is why the record below reports page
    // 1 and a total of 3. The edits that follow go by page number and so reach p3.tif.
    doc->MovePage(3, 1);
    doc->AddRotation(1, 90);
    doc->ToggleFlagC(1);
    doc->SetFlagD(1);
    IMG_PAGEIO info{};
    ASSERT_EQ(doc->GetPageInfo(1, &info), 0);
    EXPECT_STREQ(info.path, "p3.tif");
    EXPECT_EQ(info.page, 1);
    EXPECT_EQ(info.totalPages, 3) << "record index + 1";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    // Reads a 32-bit value at a raw byte offset, which pins down the binary layout of IMG_PAGEIO;
    // memcpy avoids alignment and aliasing trouble.
    auto at = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    EXPECT_EQ(at(320), 1);
    EXPECT_EQ(at(324), 90);
    EXPECT_EQ(at(344), 1) << "flag C";
    EXPECT_EQ(at(428), 5) << "halftone kind";
}

TEST(ImageDoc, OutOfRangeNumbersAreRefused)
{
    // One document serves all rows here, because a refused call must leave it as it was; the page
    // list is compared after the loop. Valid numbers are pages 1 to 2 and data indexes 1 to 128.
    DocPtr doc;
    addPages(doc.p, 2);
    intptr_t value = 7;
    struct Case {
        const char* name;
        std::function<int32_t(IImageDoc*)> call;
    } cases[] = {
        {"GetRotation(0)", [](IImageDoc* d) { return d->GetRotation(0); }},
        {"GetRotation(3)", [](IImageDoc* d) { return d->GetRotation(3); }},
        {"SetCurrent(-1)", [](IImageDoc* d) { return d->SetCurrent(-1); }},
        {"MovePage(1, 9)", [](IImageDoc* d) { return d->MovePage(1, 9); }},
        {"MovePage(9, 1)", [](IImageDoc* d) { return d->MovePage(9, 1); }},
        {"DeleteRecord(3)", [](IImageDoc* d) { return d->DeleteRecord(3); }},
        {"AddPage(-1) past the list", [](IImageDoc* d) { return d->AddPage(-1, "x.tif", 9, 0); }},
        {"KeepFirst(1, 5)", [](IImageDoc* d) { return d->KeepFirst(1, 5); }},
        {"GetDataValue k = 0", [&](IImageDoc* d) { return d->GetDataValue(1, 0, &value); }},
        {"GetDataValue k = 129", [&](IImageDoc* d) { return d->GetDataValue(1, 129, &value); }},
        {"SetDataValue k = 129", [](IImageDoc* d) { return d->SetDataValue(1, 129, 1); }},
        {"SetDataCount 129", [](IImageDoc* d) { return d->SetDataCount(1, 129); }},
        {"GetPageInfo(3)", [](IImageDoc* d) {
             IMG_PAGEIO info{};
             return d->GetPageInfo(3, &info);
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(doc.p), E_INVALIDARG) << c.name;
    // GetPath has no error code to return, so its refusal is a null pointer.
    EXPECT_EQ(doc->GetPath(3), nullptr);
    EXPECT_EQ(shown(doc.p), (Pages{"p1.tif", "p2.tif"})) << "nothing changed";

    // Index 128 is the last one accepted. A pointer is stored because a slot of only 32 bits would
    // lose its upper half on a 64-bit platform.
    ASSERT_EQ(doc->SetDataValue(2, 128, intptr_t(&value)), 0);
    intptr_t back = 0;
    ASSERT_EQ(doc->GetDataValue(2, 128, &back), 0);
    EXPECT_EQ(back, intptr_t(&value)) << "the data block keeps a whole pointer";
}

} // namespace
