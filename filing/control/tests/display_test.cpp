// Display records, bitmaps, page changes, trash origins, the path and file-kind helpers, the page
// order helper and IKvessaCtrl's reference counts.

#include "filing/control/tests/controltest.h"

#include "imaging/container/tests/kvtestutil.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

namespace {

using namespace ctltest;

// Gives the expected texts as code page 932 bytes, so the comparisons with the display records are
// byte for byte. A literal that cannot be converted becomes "?", which equals none of the expected
// texts, so the test fails instead of reading an empty result.
std::string cp932(const char* utf8)
{
    auto r = kv::text::toCp932(utf8);
    return r ? *r : std::string("?");
}

TEST(DisplayTexts, ColourAndPaperTexts)
{
    // Only depths 1, 4, 8 and 24 have a text of their own; the other depths tried, 32 among them,
    // give the dash.
    struct Colour {
        short bits;
        const char* text;
    } const colours[] = {{1, "２"}, {4, "16"}, {8, "256"}, {24, "フル"}, {2, "－"}, {32, "－"}, {0, "－"}};
    CZuvDisp d;
    for (const Colour& c : colours) {
        d.SetColorStr(c.bits);
        // The text field is 8 bytes and may be full, so the length is capped at 8 instead of
        // trusting a terminator.
        EXPECT_EQ(std::string(d.GetColorNumStr(), strnlen(d.GetColorNumStr(), 8)), cp932(c.text)) << c.bits;
    }
    struct Paper {
        unsigned char code;
        const char* text;
    } const papers[] = {{1, "A3"},     {2, "A4"},   {3, "A5"},     {4, "B3"},   {5, "B4"},        {6, "B5"},
                        {96, "レター"}, {97, "名刺"}, {98, "ハガキ"}, {100, "写真"}, {101, "パノラマ"}, {127, "－"},
                        {0, "－"},      {7, "－"}};
    for (const Paper& p : papers) {
        d.SetPaperSizeStr(101);  // a longer text before: each setter clears its 8 bytes first
        d.SetPaperSizeStr(p.code);
        EXPECT_EQ(std::string(d.GetPaperSizeStr(), strnlen(d.GetPaperSizeStr(), 8)), cp932(p.text)) << int(p.code);
    }
    d.SetPaperSizeStr(101);
    // Four characters of two bytes each in code page 932 fill the field exactly, so a reader must
    // bound its read at 8 bytes.
    EXPECT_EQ(std::string(d.GetPaperSizeStr(), 8), cp932("パノラマ")) << "all 8 bytes, no NUL";

    // A copy takes the texts and numbers but not the bitmap its original deletes.
    d.m_bitmap = zuv_LoadDefaultBitmap();
    d.m_page = 4;
    {
        // The inner block destroys the copy before the original's bitmap is looked at again. If
        // the copy shared the pointer, its destructor could take away a bitmap that the original
        // still holds.
        CZuvDisp copy(d);
        EXPECT_EQ(copy.m_bitmap, nullptr);
        EXPECT_EQ(copy.GetPageNum(), 4u);
        EXPECT_EQ(std::string(copy.GetPaperSizeStr(), 8), std::string(d.GetPaperSizeStr(), 8));
    }
    EXPECT_TRUE(zuv_IsDefaultBitmap(d.m_bitmap)) << "still the original's";
}

TEST(PathHelpers, FileKindsAndPaths)
{
    // The rows fix the matching rules: case is ignored, the whole extension must match (.jpgx is
    // not .jpg), and a dot in a folder name, as in /d.x/name, starts no extension. HTML and KVP
    // files also count as displayable.
    struct Ext {
        const char* path;
        int displayable, html, kvp;
    } const exts[] = {
        {"/d/Photo.JPG", 1, 0, 0}, {"/d/notes.txt", 0, 0, 0}, {"/d/README", 0, 0, 0}, {"/d/a.tiff", 1, 0, 0},
        {"/d/doc.HTM", 1, 1, 0},   {"/d/doc.html", 1, 1, 0},  {"/d/c.Kvp", 1, 0, 1},  {"/d.x/name", 0, 0, 0},
        {"/d/a.jpgx", 0, 0, 0},    {"/d/a.pdf", 0, 0, 0},  // no image-file service in this process
    };
    for (const Ext& e : exts) {
        EXPECT_EQ(zuv_CheckExtension(e.path), e.displayable) << e.path;
        EXPECT_EQ(zuv_IsExtensionHtml(e.path), e.html) << e.path;
        EXPECT_EQ(zuv_IsExtensionKVP(e.path), e.kvp) << e.path;
    }
    char a[260], b[260];
    zuv_MakeFilesFolderName("/doc/report.htm", a);
    EXPECT_STREQ(a, "/doc/report.files");
    EXPECT_EQ(zuv_GetParentPath("/doc/report.htm", a, sizeof a), 0);
    EXPECT_STREQ(a, "/doc");
    // A path without a separator has no parent. The buffer still holds "/doc" from the call
    // before, so the empty text shows that the failing call clears it.
    EXPECT_EQ(zuv_GetParentPath("report.htm", a, sizeof a), -1);
    EXPECT_STREQ(a, "");
    zuv_SeparatePath("/doc/sub/x.tif", a, b);
    EXPECT_STREQ(a, "/doc/sub");
    EXPECT_STREQ(b, "x.tif");
    zuv_GetExtent("/doc/x.tar.GZ", a);
    EXPECT_STREQ(a, "GZ");
    // Without a dot the whole path comes back, so a caller cannot take a non-empty result as proof
    // of an extension. With several dots the text after the last one counts, its case kept.
    zuv_GetExtent("/doc/none", a);
    EXPECT_STREQ(a, "/doc/none");
}

TEST(SortOrder, MergesFrontAndBackRuns)
{
    struct Probe : CZuvCtrl {
        static std::vector<long> order(unsigned long total, unsigned long first, unsigned long second, unsigned long flag)
        {
            // Page numbers start at 1, so a slot that MakeSortOrder leaves unwritten keeps -7 and
            // shows up as a mismatch.
            std::vector<long> o(total, -7);
            MakeSortOrder(total, first, second, flag, o.data());
            return o;
        }
    };
    // The pages are a run of fronts followed by a run of backs, dealt out alternately. With 3 and
    // 3 the fronts are 1, 2, 3 and the backs 4, 5, 6; flag 0 takes the backs as 6, 5, 4, and
    // 0x40000000 takes them as 4, 5, 6. When one run is used up, the rest of the other follows:
    // with 2 fronts and 3 backs upwards, 1, 3, 2, 4 is followed by 5.
    struct Case {
        const char* name;
        unsigned long total, first, second, flag;
        std::vector<long> want;
    } const cases[] = {
        {"equal runs, backs from the end", 6, 3, 3, 0, {1, 6, 2, 5, 3, 4}},
        {"equal runs, backs upwards", 6, 3, 3, 0x40000000, {1, 4, 2, 5, 3, 6}},
        {"shorter back run", 5, 3, 2, 0, {1, 5, 2, 4, 3}},
        {"shorter front run", 5, 2, 3, 0, {1, 5, 2, 4, 3}},
        {"shorter front run upwards", 5, 2, 3, 0x40000000, {1, 3, 2, 4, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(Probe::order(c.total, c.first, c.second, c.flag), c.want) << c.name;
}

TEST(KvessaCtrlInterface, ReferenceCounts)
{
    // Static because the destructor of a local class cannot use an automatic variable of the
    // enclosing function, and the count must outlive the object.
    static int destroyed = 0;
    struct Counted : CZuvCtrl {
        using CZuvCtrl::CZuvCtrl;
        ~Counted() override { ++destroyed; }
    };
    CZuvManage manage(nullptr);
    auto* ctrl = new Counted("/tmp", &manage);
    // Starts non-null so that the refused query can be seen to set it to null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(ctrl->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // After this query the count stands at 1, so AddRef answers 2 and the second Release reaches 0
    // and destroys the object. It has to come from new for that reason, and ctrl must not be used
    // after the last Release.
    ASSERT_EQ(ctrl->QueryInterface(IID_IKvessaCtrl, &p), S_OK);
    EXPECT_EQ(p, static_cast<IKvessaCtrl*>(ctrl));
    EXPECT_EQ(ctrl->AddRef(), 2u);
    EXPECT_EQ(ctrl->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(ctrl->Release(), 0u);
    EXPECT_EQ(destroyed, 1) << "destroyed at the last release";

    CZuvCtrl owner("/tmp", &manage);
    IKvessaCtrl* made = nullptr;
    ASSERT_EQ(owner.GetNewInterface("/var", &made), S_OK);
    EXPECT_STREQ(static_cast<CZuvCtrl*>(made)->GetFolder(), "/var");
    // The extra references would keep the object alive through a single Release; FreeInterface is
    // still expected to succeed, and it accepts null as well.
    made->AddRef();
    made->AddRef();
    EXPECT_EQ(owner.FreeInterface(made), S_OK) << "whatever its count";
    EXPECT_EQ(owner.FreeInterface(nullptr), S_OK);
    CZuvCatalog* cat = reinterpret_cast<CZuvCatalog*>(1);
    EXPECT_EQ(owner.GetCatalog(&cat), E_FAIL);
    char out[260];
    // What comes back is the folder part of the path; no folder is copied.
    EXPECT_EQ(owner.CallCopyFolder("/a/b.tif", out, sizeof out), S_OK);
    EXPECT_STREQ(out, "/a");
    // Neither yes nor no, so the 1 read afterwards must have been written by the call.
    int ext = -1;
    owner.CallCheckExt("/a/b.tif", &ext);
    EXPECT_EQ(ext, 1);
}

TEST_F(ControlTest, MakeSizeComesFromVessaIni)
{
    {
        CZuvManage manage(nullptr);
        EXPECT_EQ(manage.GetCreateImageSize().cx, 240u) << "no Vessa.INI";
        EXPECT_EQ(manage.GetCreateImageSize().cy, 240u);
    }
    ASSERT_TRUE(kv::profile::writeString("Vessa.INI", "CUSTOM", "THUMBSIZE_CX", "160"));
    // A new manager is built after the setting is written, so the test holds whether the size is
    // read at construction or on request. Only the width is in the file; the height falls back to
    // 240 on its own.
    CZuvManage manage(nullptr);
    EXPECT_EQ(manage.GetCreateImageSize().cx, 160u);
    EXPECT_EQ(manage.GetCreateImageSize().cy, 240u);
}

TEST_F(ControlTest, PageCountsAndLzw)
{
    image("p.tif", {"-size", "60x80", "xc:white", "xc:gray", "xc:black", "-compress", "none"});
    image("one.bmp", {"-size", "20x20", "xc:red"});
    image("page2.tif", {"-size", "30x30", "xc:white", "-compress", "none"});
    std::string out;
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", "-c", "lzw", m_folder + "/page2.tif", m_folder + "/lzwpage.tif"}, &out, true), 0);
    // Without -c, tiffcp keeps each input's compression, so mixed.tif has an uncompressed first
    // page and an LZW second page. A check that looked at the first page only would answer 0.
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", m_folder + "/page2.tif", m_folder + "/lzwpage.tif", m_folder + "/mixed.tif"},
                                      &out, true), 0) << out;
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // file is opened for counting.
    std::ofstream(m_folder + "/broken.tif") << "II*\0garbage";
    CZuvManage manage(nullptr);
    void* lead = manage.GetLeadTools();
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(zuv_GetTotalPageFromPath((m_folder + "/p.tif").c_str(), lead), 3);
    EXPECT_EQ(zuv_GetTotalPageFromPath((m_folder + "/one.bmp").c_str(), lead), 1);
    EXPECT_EQ(zuv_GetTotalPageFromPath((m_folder + "/broken.tif").c_str(), lead), 0);
    int pages = 0;
    short bits = 0;
    // The return value 1 means success; the page count and the colour depth of the requested page
    // come back through the two pointers.
    EXPECT_EQ(zuv_GetPageAndColorFromPath((m_folder + "/p.tif").c_str(), 2, lead, &pages, &bits), 1);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(zuv_IsExistLZW((m_folder + "/mixed.tif").c_str(), lead, nullptr, nullptr), 1) << "second page alone";

    // A KVP container through the KVP COM class (registered from the build).
    HMODULE kvp = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
    ASSERT_NE(kvp, 0);
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(kvp, "DllRegisterServer"))(), S_OK);
    kvtest::Bytes file = kvtest::header(1, 3, 1);
    // One block is appended for each page after the header, numbered from 1, so the helpers must
    // find the same 3 pages as in the TIFF.
    for (uint16_t page = 1; page <= 3; ++page) kvtest::append(file, kvtest::paletteBlock(page, 16, 8));
    kvtest::writeFile(m_folder + "/three.kvp", file);
    EXPECT_EQ(zuv_GetTotalPageFromPath((m_folder + "/three.kvp").c_str(), lead), 3);
    EXPECT_EQ(zuv_GetPageAndColorFromPath((m_folder + "/three.kvp").c_str(), 2, lead, &pages, &bits), 1);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(bits, 8);
    std::ofstream(m_folder + "/bad.kvp") << "not a container";
    EXPECT_EQ(zuv_GetTotalPageFromPath((m_folder + "/bad.kvp").c_str(), lead), 0);
    EXPECT_EQ(zuv_IsExistLZW((m_folder + "/p.tif").c_str(), lead, nullptr, nullptr), 0);
    EXPECT_EQ(zuv_IsExistLZW((m_folder + "/one.bmp").c_str(), lead, nullptr, nullptr), 0);
}

TEST_F(ControlTest, BitmapsFromTheCatalog)
{
    image("wide.jpg", {"-size", "300x150", "xc:red"});
    image("tall.jpg", {"-size", "80x160", "xc:blue"});
    text("notes.txt");
    // The refresh has to follow the making of the files, since it writes the catalog rows that the
    // cases below read.
    refresh(1);
    CZuvManage manage(nullptr);
    CZuvCtrl ctrl(m_folder.c_str(), &manage);
    ctrl.InitCatalog(m_folder.c_str());
    // wide.jpg shrinks to 240 by 120 for the catalog, and 120 * 0.208 = 24.96 is cut to 24, not
    // rounded to 25. tall.jpg already fits 240, so 100/160 = 0.625 gives exactly 50 by 100. A file
    // without a row gets the default picture, while a row without a thumbnail gives null, so
    // callers must handle both.
    struct Case {
        const char* name;
        std::string path;
        uint32_t page;
        long box;
        bool isDefault;
        bool none;
        uint32_t width, height;
    } const cases[] = {
        // The service reduces in thousandths (50/240 -> 0.208): 120 rows become 24.
        {"landscape at 50", m_folder + "/wide.jpg", 1, 50, false, false, 50, 24},
        {"portrait at 100", m_folder + "/tall.jpg", 1, 100, false, false, 50, 100},
        {"no row for the file", m_folder + "/missing.jpg", 1, 50, true, false, 50, 50},
        {"a row without thumbnail", m_folder + "/notes.txt", 0, 50, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZuvDisp d;
        d.m_page = c.page;
        // Keeps the record from looking empty: notes.txt has page 0 and still answers null, not
        // the default picture that the untouched record further down receives.
        d.m_totalPages = 1;
        CBitmap* b = d.GetBitmap(nullptr, &ctrl, c.path.c_str(), 1, 0, c.box, manage.GetLeadTools());
        if (c.none) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(zuv_IsDefaultBitmap(b) != 0, c.isDefault);
        EXPECT_EQ(d.GetImageWidth(), c.width);
        EXPECT_EQ(d.GetImageHeight(), c.height);
        if (!c.isDefault) {
            // No imaging handle is passed and the same pointer is expected, so the bitmap must
            // come from the record. The record keeps ownership; the caller must not delete it.
            EXPECT_EQ(d.GetBitmap(nullptr, &ctrl, c.path.c_str(), 1, 0, c.box, nullptr), b) << "cached for the same box";
        }
    }
    // An empty record asked with checkEmpty gets the default picture without the catalog.
    CZuvDisp empty;
    CBitmap* b = empty.GetBitmap(nullptr, nullptr, "/nowhere/x.jpg", 1, 0, 50, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(zuv_IsDefaultBitmap(b));
    // The thumbnail cache answers nothing cached for a cached-only request.
    CZuvDisp cached;
    cached.m_page = 1;
    cached.m_totalPages = 1;
    // The 1 before the last argument asks for cached pictures only. A miss answers null, not the
    // default picture, and nothing is made.
    EXPECT_EQ(cached.GetBitmapEx(nullptr, nullptr, m_dir.c_str(), (m_folder + "/wide.jpg").c_str(), 0, 50, nullptr, 1,
                                 nullptr),
              nullptr);
    // Made once into the cache, it is then had cached only.
    const std::string cache = m_dir + "/cache";
    fs::create_directories(cache);
    CZuvDisp made;
    made.m_page = 1;
    made.m_totalPages = 1;
    CBitmap* fresh = made.GetBitmapEx(nullptr, nullptr, cache.c_str(), (m_folder + "/wide.jpg").c_str(), 0, 50,
                                      manage.GetLeadTools(), 0, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(zuv_IsDefaultBitmap(fresh));
    EXPECT_EQ(made.GetImageWidth(), 50u);
    // A fresh record holds no bitmap of its own, so a hit here can only come from what the
    // previous call left in the cache folder.
    CZuvDisp again;
    again.m_page = 1;
    again.m_totalPages = 1;
    CBitmap* hit = again.GetBitmapEx(nullptr, nullptr, cache.c_str(), (m_folder + "/wide.jpg").c_str(), 0, 50,
                                     manage.GetLeadTools(), 1, nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_FALSE(zuv_IsDefaultBitmap(hit));
    EXPECT_FALSE(ctrl.m_catalogOpen) << "opened for the call only";
    EXPECT_TRUE(m_messages.shown.empty()) << "bitmap requests show nothing";
}

TEST_F(ControlTest, ChangePage)
{
    image("p.tif", {"-size", "60x80", "xc:white", "xc:gray", "xc:black", "-compress", "none"});
    refresh(1);
    CZuvManage manage(nullptr);
    CZuvCtrl ctrl(m_folder.c_str(), &manage);
    CZuvDisp d;
    // The record starts with a bitmap so that the null checked below proves ChangePage dropped the
    // old page's picture.
    d.m_bitmap = zuv_LoadDefaultBitmap();
    ASSERT_EQ(ctrl.ChangePage((m_folder + "/p.tif").c_str(), &d, 2), 0);
    EXPECT_EQ(d.GetPageNum(), 2u);
    EXPECT_EQ(d.m_bitmap, nullptr) << "the view fetches the new page's picture";
    EXPECT_EQ(std::string(d.GetColorNumStr()), "256");
    // DISTINCT yields a single value only if every row of the file carries the new page, so a
    // partly updated row set would fail here.
    EXPECT_EQ(sql(catalogOf(m_folder), "SELECT DISTINCT 表示頁 FROM 画像V30L10"), "2");
    EXPECT_FALSE(ctrl.m_catalogOpen);

    // The same from the thumbnail cache: the page's picture is made into the cache.
    const std::string cache = m_dir + "/cache";
    fs::create_directories(cache);
    CZuvDisp x;
    // Unlike ChangePage, this variant leaves a picture in the record. The 60 by 80 page is reduced
    // until its longer side is 60.
    ASSERT_EQ(ctrl.ChangePageEx((m_folder + "/p.tif").c_str(), &x, 3, cache.c_str(), 60, manage.GetLeadTools()), 0);
    EXPECT_EQ(x.GetPageNum(), 3u);
    ASSERT_NE(x.m_bitmap, nullptr);
    EXPECT_EQ(std::max(x.m_bitmap->Width(), x.m_bitmap->Height()), 60);

    // Without an accessible catalog: the default picture, and no failure.
    CZuvCtrl elsewhere((m_dir + "/absent").c_str(), &manage);
    CZuvDisp e;
    // The result is 0 and the page number is set even though no catalog could store it, so success
    // does not tell a caller that the page was saved.
    EXPECT_EQ(elsewhere.ChangePage((m_dir + "/absent/p.tif").c_str(), &e, 3), 0);
    EXPECT_EQ(e.GetPageNum(), 3u);
    ASSERT_NE(e.m_bitmap, nullptr);
    EXPECT_TRUE(zuv_IsDefaultBitmap(e.m_bitmap));
}

TEST_F(ControlTest, TrashRowsKeepTheirOrigin)
{
    const std::string trash = zuv_GetTrashPath();
    ASSERT_FALSE(trash.empty());
    // The trash folder lies outside the test's own folder, so the process id in the name keeps
    // test processes running at the same time apart.
    const std::string name = "trashed-" + std::to_string(::getpid()) + ".jpg";
    image(trash + "/" + name, {"-size", "40x40", "xc:red"});
    CZuvManage manage(nullptr);
    CZuvCtrl ctrl("", &manage);
    // The display is started before the record is requested and ended by DispComplete after the
    // last lookup; the trash calls in between run inside that pair.
    ASSERT_GE(ctrl.DispStart(0, 1), 0);
    EXPECT_EQ(manage.TrashShown(), 1);
    CZuvDisp d;
    const std::string origin = m_folder + "/" + name;
    // The third argument is the path the file had before it was trashed. It is stored with the
    // row, and GetOrgNameInTrash reads it back by the trash path; a name without a row gives -1.
    EXPECT_EQ(ctrl.CheckGetDispInf((trash + "/" + name).c_str(), &d, origin.c_str()), 0);
    char out[260] = {};
    EXPECT_EQ(ctrl.GetOrgNameInTrash((trash + "/" + name).c_str(), out), 0);
    EXPECT_EQ(std::string(out), origin);
    EXPECT_EQ(ctrl.GetOrgNameInTrash((trash + "/never.jpg").c_str(), out), -1);
    EXPECT_EQ(ctrl.DispComplete(1), 0);
    fs::remove(trash + "/" + name);
}

} // namespace
