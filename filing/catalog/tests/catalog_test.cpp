/*
 * Exercises the life of a catalog: creating and opening it, the refresh cycle, writing, reading,
 * renaming and deleting rows, and batches. A refresh cycle runs CheckInit, CheckClear, one
 * CheckCatalog for each file and CheckEnd, which removes the rows not confirmed in between. The
 * tests drive CZuvCatalog and then read the file with the sql helper, so they verify what is
 * stored and not just what the object reports. Many of them rely on object lifetime, since the
 * destructor closes the catalog and deletes one that is left empty.
 */
#include "filing/catalog/tests/catalogtest.h"

#include <algorithm>

namespace {
using namespace kvcattest;

// ---------------------------------------------------------------------------------------------

TEST_F(CatalogTest, NewCatalogSchemaAsTheStockToolAndTheLayerSeeIt)
{
    {
        CZuvCatalog cat;
        // Set to a value that is no mode, so the 0 below must come from GetMode.
        int mode = -1;
        // GetMode creates the missing catalog and says so with 2; for one already there it gives
        // 0. OpenDatabase comes after it and works on the path it bound.
        ASSERT_EQ(cat.GetMode(m_folder.c_str(), 0, &mode, 0, 1, 0), 2);
        EXPECT_EQ(mode, 0);
        EXPECT_EQ(cat.CatalogPath(), catalogFile());
        ASSERT_EQ(cat.OpenDatabase(m_folder.c_str(), 0, 0, 1), 0);
        long version = 0;
        // The code 4097 stands for a catalog of the current version that has no rows yet.
        EXPECT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 4097);
        writeFile(cat, m_folder + "/keep.tif", 1, kT0, kT0);  // so the destructor keeps the file
    }
    const std::string f = catalogFile();
    // Ordering by rowid lists the tables as they were created, so the order of creation is checked
    // as well as the names.
    EXPECT_EQ(sql(f, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY rowid"),
              "画像V30L10\nｷｰﾜｰﾄﾞ\n検索\nﾊﾞｰｼﾞｮﾝ");
    EXPECT_EQ(sql(f, "SELECT group_concat(name, ',') FROM pragma_table_info('画像V30L10')"),
              "画像ID,ﾊﾟｽ名,ﾌｧｲﾙ名,作成時刻,更新時刻,総頁数,頁,表示頁,明度,特徴色,ｽﾍﾟｸﾄﾙ中心X,ｽﾍﾟｸﾄﾙ中心Y,ｻﾑﾈｲﾙのBITMAOPINFO構造体,"
              "ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ,ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ,ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ,用紙ｻｲｽﾞ,色数,ﾃｷｽﾄ名,元ﾊﾟｽ名,元ﾌｧｲﾙ名,"
              "削除時刻,Ostrel特徴情報,ｻﾑﾈｲﾙ情報有無,存在ﾁｪｯｸ");
    EXPECT_EQ(sql(f, "SELECT group_concat(name, ',') FROM pragma_table_info('ｷｰﾜｰﾄﾞ')"), "画像ID,分類,ｷｰﾜｰﾄﾞ");
    EXPECT_EQ(sql(f, "SELECT group_concat(name, ',') FROM pragma_table_info('検索')"),
              "ID,ﾊﾟｽ名,ﾌｧｲﾙ名,元ﾊﾟｽ名,元ﾌｧｲﾙ名,総頁数,頁番号,作成日,更新日,キー0,キー1,キー2,キー3,キー4");
    EXPECT_EQ(sql(f, "SELECT * FROM ﾊﾞｰｼﾞｮﾝ"), "3149824");
    EXPECT_EQ(sql(f, "PRAGMA integrity_check"), "ok");
    // In SQLite's schema format 4 the integers 0 and 1 take no bytes in a row, while -1 takes one.
    // In format 1 each of them takes one byte, so turning a mark between 0 and -1 leaves the row's
    // length alone.
    EXPECT_EQ(schemaFormat(f), 1) << "0 and -1 marks of one size";
    EXPECT_EQ(sql(f, "PRAGMA page_size"), "16384") << "a thumbnail of about 127 KiB spans eight pages, not 32";

    kv::dao::Workspace ws;
    kv::dao::Database* db = ws.OpenDatabase(f, true, true);
    ASSERT_TRUE(db);
    struct Want {
        const char* table;
        std::vector<std::string> indexes;  // name: fields with "-" for descending
    } const wants[] = {
        {"画像V30L10", {"画像属性情報検索ｲﾝﾃﾞｯｸｽ: -作成時刻 -更新時刻 -明度 -特徴色 -ｽﾍﾟｸﾄﾙ中心X -ｽﾍﾟｸﾄﾙ中心Y", "作成日付検索ｲﾝﾃﾞｯｸｽ: 作成時刻"}},
        {"ｷｰﾜｰﾄﾞ", {}},
        {"検索", {}},
        {"ﾊﾞｰｼﾞｮﾝ", {}},
    };
    // 検索 is expected without indexes although the last test in this file finds
    // kv_internal~検索~names on it: the layer does not list that internal index, so it must not be
    // added to the expectations here.
    for (const Want& w : wants) {
        kv::dao::TableDef* td = db->TableDefs(w.table);
        ASSERT_TRUE(td) << w.table;
        std::vector<std::string> got;
        for (int i = 0; i < td->IndexCount(); ++i) {
            const kv::dao::Index* x = td->Indexes(i);
            std::string s = x->Name + ":";
            // Writes an index as one line, for example "name: -field", with a minus for a
            // descending field, so that the order and direction of the fields are compared
            // together with the name.
            for (const auto& fld : x->Fields) s += std::string(" ") + ((fld.Attributes & kv::dao::dbDescending) ? "-" : "") + fld.Name;
            EXPECT_FALSE(x->Primary || x->Unique || x->IgnoreNulls) << s;
            got.push_back(s);
        }
        EXPECT_EQ(got, w.indexes) << w.table;
    }
    EXPECT_TRUE(db->TableDefs("画像V30L10")->Fields("画像ID")->Attributes & kv::dao::dbAutoIncrField);
    // The ID of a search row is no counter of its own; it repeats the 画像ID of its image row, and
    // the two are joined on it.
    EXPECT_FALSE(db->TableDefs("検索")->Fields("ID")->Attributes & kv::dao::dbAutoIncrField);
    EXPECT_EQ(db->TableDefs("検索")->Fields("キー0")->Size, 255);
}

TEST_F(CatalogTest, ResultDatabasesAreNumberedWithGapsReused)
{
    CZuvCatalog cat;
    const std::string r = m_dir + "/R";
    fs::create_directories(r);
    // Each call takes the lowest free number, and the object then remembers the newest file alone,
    // so the earlier ones stay on disk.
    for (const char* want : {"~IMReDB0.cdb", "~IMReDB1.cdb", "~IMReDB2.cdb"}) {
        ASSERT_EQ(cat.CreateResultDB(r.c_str()), 0);
        EXPECT_EQ(cat.ResultPath(), r + "/" + want);
    }
    // Files 1 and 2 are still there, so the next number could be 3; getting 0 shows that the gap
    // is filled first.
    fs::remove(r + "/~IMReDB0.cdb");
    ASSERT_EQ(cat.CreateResultDB(r.c_str()), 0);
    EXPECT_EQ(cat.ResultPath(), r + "/~IMReDB0.cdb");
    EXPECT_EQ(sql(cat.ResultPath(), "SELECT group_concat(name, ',') FROM pragma_table_info('結果')"),
              "ID,ﾌｫﾙﾀﾞ,ﾌｧｲﾙ,総頁数,頁番号,キー0,キー1,キー2,キー3,キー4,類似度,ﾌﾗｸﾞ");
    // Deletes the file the object holds at that moment and forgets its path; the other result
    // files are not its concern.
    cat.DeleteResultDB();
    EXPECT_FALSE(fs::exists(r + "/~IMReDB0.cdb"));
    EXPECT_TRUE(cat.ResultPath().empty());
}

TEST_F(CatalogTest, CreatingOnAFullDiskGivesMinus3AndLeavesNoFile)
{
    const std::string full = mountTmpfs("full", 64);
    if (full.empty()) GTEST_SKIP() << "needs root and tmpfs";
    // Fill the disk but for a few pages, so the probe file still fits and the database does not.
    {
        std::ofstream fill(full + "/fill", std::ios::binary);
        std::string block(4096, 'x');
        // The flush in the condition matters: a write may end in the stream's buffer and succeed,
        // and the lack of space shows when the buffer goes out.
        while (fill.write(block.data(), block.size()) && fill.flush()) {}
    }
    // Gives back 8192 bytes, less than a single 16384-byte page of a new catalog, so creation
    // starts and then fails part-way.
    fs::resize_file(full + "/fill", fs::file_size(full + "/fill") - 8192);
    CZuvCatalog cat;
    int mode = -1;
    EXPECT_EQ(cat.GetMode(full.c_str(), 0, &mode, 0, 1, 0), -3);
    // A half-made catalog or a leftover journal would be found by the next GetMode, so both must
    // be gone after the failure.
    EXPECT_FALSE(fs::exists(full + "/~IMCatDB.cdb"));
    EXPECT_FALSE(fs::exists(full + "/~IMCatDB.cdb-journal"));
}

TEST_F(CatalogTest, OpenModes)
{
    // The callback fills the folder while it can still be written. The maker object ends with the
    // callback, and the row it wrote keeps its destructor from deleting the catalog.
    const std::string withCatalog = unwritableFolder("roWith", [&](const std::string& at) {
        CZuvCatalog maker;
        int mode = 0;
        ASSERT_EQ(maker.GetMode(at.c_str(), 0, &mode, 0, 1, 0), 2);
        ASSERT_EQ(maker.OpenDatabase(at.c_str(), 0, 0, 1), 0);
        writeFile(maker, at + "/a.tif", 1, kT0, kT0);
    });
    const std::string without = unwritableFolder("roWithout", [](const std::string&) {});
    if (withCatalog.empty() || without.empty()) GTEST_SKIP() << "no read-only folder could be made";
    {
        CZuvCatalog cat;
        int mode = -1;
        EXPECT_EQ(cat.GetMode(withCatalog.c_str(), 0, &mode, 0, 1, 0), 0);
        EXPECT_EQ(mode, 1) << "read-only catalog of its own folder";
        EXPECT_EQ(cat.OpenDatabase(withCatalog.c_str(), 0, 0, 0), 0);
        // Starts at 1, so the 0 below shows that GetOpenMode really wrote its answer.
        int writable = 1;
        EXPECT_EQ(cat.GetOpenMode(0, &writable), 0);
        EXPECT_EQ(writable, 0);
    }
    EXPECT_TRUE(fs::exists(withCatalog + "/~IMCatDB.cdb")) << "mode 1 never deletes";
    std::string substitute;
    {
        CZuvCatalog cat;
        int mode = -1;
        // A folder that has no catalog and cannot take one gets a substitute in the temporary
        // directory, reported as mode 2, with 2 for newly created.
        EXPECT_EQ(cat.GetMode(without.c_str(), 0, &mode, 0, 1, 0), 2);
        EXPECT_EQ(mode, 2);
        substitute = cat.CatalogPath();
        EXPECT_EQ(substitute, zuv_GetSubstituteCatalogPath(without));
        EXPECT_EQ(fs::path(substitute).parent_path(), kv::paths::tempDir());
        EXPECT_TRUE(fs::exists(substitute));
        // Another read-only folder has a substitute of its own.
        EXPECT_NE(zuv_GetSubstituteCatalogPath(withCatalog), substitute);
    }
    EXPECT_FALSE(fs::exists(substitute)) << "an empty substitute goes with its object";
    {
        CZuvCatalog cat;
        // With create 0 a missing catalog gives 1 and nothing is made; the pointer for the mode
        // may be null here.
        EXPECT_EQ(cat.GetMode(m_folder.c_str(), 0, nullptr, 0, 0, 0), 1) << "create 0 on a folder without catalog";
        EXPECT_FALSE(fs::exists(catalogFile()));
        // Unlike the call above, SetDBName makes the catalog and binds the object to it. A second
        // call for another folder gives 0 as well but changes nothing, so a caller cannot read the
        // bound folder from the code.
        EXPECT_EQ(cat.SetDBName(m_folder.c_str(), 0), 0);
        EXPECT_TRUE(fs::exists(catalogFile()));
        EXPECT_EQ(cat.SetDBName((m_dir + "/other").c_str(), 0), 0);
        EXPECT_EQ(cat.CatalogPath(), catalogFile()) << "a bound object stays bound";
    }
    EXPECT_FALSE(fs::exists(catalogFile())) << "an empty catalog is removed by the destructor";
    {
        CZuvCatalog first;
        openCatalog(first, m_folder);
        {
            CZuvCatalog second;
            int mode = 0;
            ASSERT_EQ(second.GetMode(m_folder.c_str(), 0, &mode, 0, 1, 0), 0);
            // The first object holds the catalog for itself, so a second one can bind to it but
            // gets 8 on opening.
            EXPECT_EQ(second.OpenDatabase(m_folder.c_str(), 0, 0, 1), 8) << "opened exclusively";
        }
        EXPECT_TRUE(fs::exists(catalogFile())) << "an empty catalog another object has open stays";
    }
}

TEST_F(CatalogTest, DisplayableExtensionsFromTheMachineRegistry)
{
    const char* key = "Software\\Ostrel\\Kelvara Vessa\\V4.0L10\\ENV";
    struct Case {
        const char* name;
        const char* value;  // nullptr: missing
        const char* path;
        int want;
    } const cases[] = {
        {"default has tif", nullptr, "/x/A.TIF", 1},
        {"default has no htm", nullptr, "/x/a.htm", 0},
        {"two words", "tif jpg", "/x/A.JPG", 1},
        {"jp is not jpg", "tif jpg", "/x/a.jp", 0},
        {"not listed", "tif jpg", "/x/a.png", 0},
        {"two blanks end the list", "tif  jpg", "/x/a.jpg", 0},
        {"before the two blanks", "tif  jpg", "/x/a.tif", 1},
        {"no dot", "tif jpg", "/x/tif", 0},
        {"pdf needs the loaded service", nullptr, "/x/a.pdf", 0},
    };
    // The registry value outlasts an iteration, so each case either sets it or removes it;
    // otherwise a case for the default list would read the words of the one before.
    for (const Case& c : cases) {
        if (c.value) ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, key, "dispextension", c.value));
        else (void)kv::registry::deleteValue(kv::registry::Hive::LocalMachine, key, "dispextension");
        CZuvCatalog cat;
        // The ending must equal a whole word of the list, whatever its case: A.JPG matches jpg,
        // while jp does not. Words are split at single blanks and an empty word ends the list, so
        // "tif  jpg" holds tif alone.
        EXPECT_EQ(cat.CheckExtension(c.path), c.want) << c.name;
    }
}

// Three refresh cycles over one folder, as the filing control runs them.
TEST_F(CatalogTest, RefreshCycles)
{
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    int mode = 0;
    long version = 0;
    const std::string a = m_folder + "/a.tif", b = m_folder + "/b.tif", c = m_folder + "/c.tif";
    // Cycle 1: empty catalog, mark 0; three files written.
    ASSERT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 4097);
    EXPECT_EQ(cat.RefreshMark(), 0);
    ISTOPIC topicC {{1, 2, 3, 4}, {}, 0.5, 0.25, -0.125};
    // The third argument is the number of pages, and each page is one row: a.tif gives two, b.tif
    // and c.tif one each, four in all.
    writeFile(cat, a, 2, kT0, kT0 + 10);
    writeFile(cat, b, 1, kT0, kT0 + 20);
    writeFile(cat, c, 1, kT0 + 5, kT0 + 30, &topicC);
    ASSERT_EQ(cat.CheckEnd(), 0);
    EXPECT_EQ(sql(catalogFile(), "SELECT count(*), min(存在ﾁｪｯｸ), max(存在ﾁｪｯｸ) FROM 画像V30L10"), "4|0|0");

    // Cycle 2: mark -1. a unchanged, b changed time, c renamed to d (same times and topic).
    ASSERT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 0);
    // The mark alternates between 0 and -1. The rows hold 0 from the first cycle, so this cycle
    // uses the other value.
    EXPECT_EQ(cat.RefreshMark(), -1);
    ASSERT_EQ(cat.CheckClear(0), 0);
    ZUV_DATAINF ra = record(a, 1, 2, kT0, kT0 + 10);
    int32_t thumbFlag = -1;
    EXPECT_EQ(cat.CheckCatalog(&ra, 1, &thumbFlag), 0);
    EXPECT_EQ(thumbFlag, 1) << "both pages carry their thumbnail";
    EXPECT_EQ(sql(catalogFile(), "SELECT group_concat(存在ﾁｪｯｸ) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'a.tif'"), "0,0")
        << "an unchanged file's rows are not rewritten (a row is written whole, thumbnails and all)";
    // The code 4098 tells the caller that the stored rows do not serve for this file, whether
    // because it was already checked or because its times or page count differ, as the next two
    // checks show.
    EXPECT_EQ(cat.CheckCatalog(&ra, 1), 4098) << "checked twice in one cycle";
    ZUV_DATAINF rb = record(b, 1, 1, kT0, kT0 + 21);
    EXPECT_EQ(cat.CheckCatalog(&rb, 1), 4098) << "modified one second later";
    ZUV_DATAINF rbPages = record(b, 1, 2, kT0, kT0 + 20);
    EXPECT_EQ(cat.CheckCatalog(&rbPages, 1), 4098) << "one page more";
    // d.tif has the times of c.tif. The check by name finds no rows and gives 4101; the overload
    // with the image's topic then looks for rows with the same times and topic and gives them the
    // new name.
    ZUV_DATAINF rd = record(m_folder + "/d.tif", 1, 1, kT0 + 5, kT0 + 30);
    EXPECT_EQ(cat.CheckCatalog(&rd, 1), 4101);
    EXPECT_EQ(cat.CheckCatalog(&rd, topicC, 1), 0) << "rows of the renamed file taken over";
    ZUV_DATAINF rc = record(c, 1, 1, kT0 + 5, kT0 + 30);
    EXPECT_EQ(cat.CheckCatalog(&rc, 1), 4101) << "the old name has no rows";
    // b's keywords must go with its rows.
    ZUV_GDATA gb = gdata(b, 1);
    CZuvKeyword list;
    list.Init();
    list.SetKeyword("資料", "見積");
    ASSERT_EQ(cat.GetMode(nullptr, 1, nullptr, 0, 0, 0), 0) << "makes the keyword list";
    ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
    ASSERT_EQ(cat.SetKeyCatalog(&gb, &list, 1, 0), 0);
    ASSERT_EQ(cat.CheckEnd(), 0);
    // The rows kept hold one mark again: the smaller group (d's row, marked when taken over) took
    // the value of the rows seen unchanged.
    EXPECT_EQ(sql(catalogFile(), "SELECT ﾌｧｲﾙ名, 頁, 存在ﾁｪｯｸ FROM 画像V30L10 ORDER BY ﾌｧｲﾙ名, 頁"), "a.tif|1|0\na.tif|2|0\nd.tif|1|0");
    EXPECT_EQ(cat.CheckCatalog(&ra, 1), 4098) << "after the cycle's end, a file counts as checked in it";
    EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM ｷｰﾜｰﾄﾞ"), "0");
    // Joins through the ids to show that the search rows left belong to image rows left; the count
    // below shows that there are no others.
    EXPECT_EQ(sql(catalogFile(), "SELECT group_concat(ﾌｧｲﾙ名) FROM 検索 WHERE ID IN (SELECT 画像ID FROM 画像V30L10)"), "a.tif,a.tif,d.tif");
    EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM 検索"), "3");

    // Cycle 3: mark -1 again over rows at 0; a cycle broken off ends with CheckClear(0) and
    // deletes nothing.
    ASSERT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 0);
    EXPECT_EQ(cat.RefreshMark(), -1);
    ASSERT_EQ(cat.CheckClear(0), 0);
    // The flag read with the check agrees with GetThmubDataFlag when a page lost its thumbnail.
    sql(catalogFile(), "UPDATE 画像V30L10 SET ｻﾑﾈｲﾙ情報有無 = 0 WHERE ﾌｧｲﾙ名 = 'a.tif' AND 頁 = 2");
    int32_t separate = -1;
    ASSERT_EQ(cat.GetThmubDataFlag(gdata(a, 0, 2), &separate), 0);
    EXPECT_EQ(separate, 0);
    ZUV_DATAINF ra2 = record(a, 1, 2, kT0, kT0 + 10);
    thumbFlag = -1;
    EXPECT_EQ(cat.CheckCatalog(&ra2, 1, &thumbFlag), 0);
    EXPECT_EQ(thumbFlag, separate);
    // Gives up the cycle: the rows go back to one mark, and since CheckEnd is not called, b.tif's
    // absence and the unchecked d.tif cost no rows.
    ASSERT_EQ(cat.CheckClear(0), 0);
    EXPECT_EQ(sql(catalogFile(), "SELECT count(*), min(存在ﾁｪｯｸ), max(存在ﾁｪｯｸ) FROM 画像V30L10"), "3|0|0");

    // A catalog that moved with its folder reports the other path before touching a row.
    EXPECT_EQ(cat.CheckInit((m_dir + "/elsewhere").c_str(), &mode, 0, 0, &version), 4100);
}

// A new file with the times and image attributes of a file that is still there (a copy that kept
// its times, a twin) is no renamed file: the other file keeps its rows and keywords.
TEST_F(CatalogTest, TwinOfAFileStillThereIsNotTakenForARename)
{
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    int mode = 0;
    long version = 0;
    ASSERT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 4097);
    const ISTOPIC topic {{9, 8, 7, 6}, {}, 0.75, 0.5, 0.25};
    const std::string x = m_folder + "/x.tif", y = m_folder + "/y.tif";
    // Puts a real file on disk beside its rows, because the takeover looks at whether the earlier
    // file still exists, not just at the rows.
    std::ofstream(x) << "x";
    writeFile(cat, x, 1, kT0, kT0 + 10, &topic);
    ASSERT_EQ(cat.CheckEnd(), 0);
    // The ids are kept along with the names, so rows that were deleted and written anew would show
    // as a difference.
    const std::string before = sql(catalogFile(), "SELECT 画像ID, ﾌｧｲﾙ名 FROM 画像V30L10");
    ASSERT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 0);
    ASSERT_EQ(cat.CheckClear(0), 0);
    ZUV_DATAINF twin = record(y, 1, 1, kT0, kT0 + 10);
    EXPECT_EQ(cat.CheckCatalog(&twin, 1), 4101);
    // The twin matches in times and topic, but the owner of those rows exists, so the answer is
    // 4097 and the caller has to write new rows for the twin.
    EXPECT_EQ(cat.CheckCatalog(&twin, topic, 1), 4097) << "x.tif is still there";
    EXPECT_EQ(sql(catalogFile(), "SELECT 画像ID, ﾌｧｲﾙ名 FROM 画像V30L10"), before);
    // Once x.tif is gone, its rows are the renamed file's.
    fs::remove(x);
    // The same call with the same arguments now succeeds; the removal of x.tif is the one thing
    // that changed. The rows are renamed in place.
    EXPECT_EQ(cat.CheckCatalog(&twin, topic, 1), 0);
    EXPECT_EQ(sql(catalogFile(), "SELECT ﾌｧｲﾙ名 FROM 画像V30L10"), "y.tif");
}

// The start of a cycle gives every row the mark, whatever it held (Null, another number, the
// value itself), and changes nothing else of the rows.
TEST_F(CatalogTest, CycleStartMarksEveryRowWhateverItHeld)
{
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    int mode = 0;
    long version = 0;
    ASSERT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 4097);
    writeFile(cat, m_folder + "/a.tif", 2, kT0, kT0 + 10);
    writeFile(cat, m_folder + "/b.tif", 2, kT0, kT0 + 20);
    ASSERT_EQ(cat.CheckEnd(), 0);
    // Leaves the mark out of the list on purpose: everything named here must be the same before
    // and after the marks are set.
    const std::string rows = "SELECT ﾌｧｲﾙ名, 頁, 更新時刻, hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ), hex(Ostrel特徴情報) FROM 画像V30L10 ORDER BY 画像ID";
    const std::string before = sql(catalogFile(), rows);
    for (const long value : {-1L, 0L, -1L}) {
        SCOPED_TRACE(value);
        // Gives the four rows four kinds of start: NULL, 7, the wanted mark itself and the
        // opposite one. The opposite is -1 - value, so -1 gives 0 and 0 gives -1.
        sql(catalogFile(), "UPDATE 画像V30L10 SET 存在ﾁｪｯｸ = CASE 頁 WHEN 1 THEN NULL ELSE 7 END WHERE ﾌｧｲﾙ名 = 'a.tif';"
                           "UPDATE 画像V30L10 SET 存在ﾁｪｯｸ = CASE 頁 WHEN 1 THEN " + std::to_string(value) + " ELSE " +
                               std::to_string(-1 - value) + " END WHERE ﾌｧｲﾙ名 = 'b.tif';");
        ASSERT_EQ(cat.CheckClear(value), 0);
        // IS also gives a definite answer for NULL, so a row left unset simply fails to match and
        // the count falls below 4.
        EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM 画像V30L10 WHERE 存在ﾁｪｯｸ IS " + std::to_string(value)), "4");
        EXPECT_EQ(sql(catalogFile(), rows), before);
    }
}

// A catalog whose integers 0 and 1 take no bytes (as the stock tool's VACUUM writes it) is
// rewritten on its first writable open, not on a read-only one, with every row, value, row id
// and counter kept; afterwards a mark flip leaves each row its size.
TEST_F(CatalogTest, OldRowFormRewrittenOnFirstWritableOpen)
{
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        int mode = 0;
        long version = 0;
        ASSERT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 4097);
        writeFile(cat, m_folder + "/a.tif", 2, kT0, kT0 + 10);
        writeFile(cat, m_folder + "/b.tif", 1, kT0, kT0 + 20);
        writeFile(cat, m_folder + "/c.tif", 1, kT0, kT0 + 30);
        ASSERT_EQ(cat.CheckEnd(), 0);
        // The rows have the ids 1 to 4, and c.tif held 4. After this deletion the highest row is 3
        // while the counter still says 4, a difference that the rewrite must not lose.
        ASSERT_EQ(cat.DeleteCatalog((m_folder + "/c.tif").c_str(), 0), 0) << "the id counter stays past the last row";
    }
    const std::string f = catalogFile();
    // A catalog as made before: the old row form in 4 KiB pages.
    sql(f, "UPDATE 画像V30L10 SET 存在ﾁｪｯｸ = CASE 頁 WHEN 1 THEN 0 ELSE NULL END; PRAGMA page_size = 4096; VACUUM;");
    ASSERT_EQ(schemaFormat(f), 4);
    ASSERT_EQ(sql(f, "PRAGMA page_size"), "4096");
    // Covers what a rewrite could lose: values with their types, blobs, row order, the id
    // counters, the table definitions and the two numbers in the file's header.
    const std::string everything =
        "SELECT 画像ID, ﾊﾟｽ名, ﾌｧｲﾙ名, 作成時刻, 更新時刻, 総頁数, 頁, 表示頁, 明度, 特徴色, typeof(明度), hex(ｻﾑﾈｲﾙのBITMAOPINFO構造体),"
        " hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ), hex(Ostrel特徴情報), 存在ﾁｪｯｸ, typeof(存在ﾁｪｯｸ) FROM 画像V30L10 ORDER BY rowid;"
        "SELECT ID, ﾌｧｲﾙ名, 頁番号 FROM 検索 ORDER BY rowid; SELECT * FROM ﾊﾞｰｼﾞｮﾝ; SELECT name, seq FROM sqlite_sequence;"
        "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid; PRAGMA application_id; PRAGMA user_version;";
    const std::string before = sql(f, everything);

    {
        CZuvCatalog cat;
        // The third argument 0 asks for a read-only open; left out, it means writable, as in the
        // open further down that does rewrite the file.
        openCatalog(cat, m_folder, 0);
        EXPECT_EQ(schemaFormat(f), 4) << "a read-only open changes nothing";
    }
    // Without room for the rewrite the catalog opens as it is and keeps its rows.
    if (const std::string small = mountTmpfs("small", 1024); !small.empty()) {
        fs::copy_file(f, small + "/~IMCatDB.cdb");
        {
            std::ofstream fill(small + "/fill", std::ios::binary);
            const std::string block(4096, 'x');
            while (fill.write(block.data(), block.size()) && fill.flush()) {}
        }
        // Leaves 16384 bytes free, four pages of this catalog, which is too little for a second
        // copy of the rows.
        fs::resize_file(small + "/fill", fs::file_size(small + "/fill") - 16384);
        CZuvCatalog cat;
        openCatalog(cat, small);
        EXPECT_EQ(schemaFormat(small + "/~IMCatDB.cdb"), 4);
        EXPECT_EQ(sql(small + "/~IMCatDB.cdb", everything), before);
    }
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    EXPECT_EQ(schemaFormat(f), 1);
    EXPECT_EQ(sql(f, everything), before);
    EXPECT_EQ(sql(f, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sql(f, "PRAGMA page_size"), "4096") << "the rewrite keeps the catalog's page size";

    // The cycle goes on over the rewritten rows, and a new row takes the next id.
    int mode = 0;
    long version = 0;
    ASSERT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), 0);
    // dbstat reports how many payload bytes each leaf page of the table carries, so a row that
    // grew, shrank or moved to another page would change the list.
    const std::string sizes = "SELECT group_concat(payload) FROM dbstat WHERE name = '画像V30L10' AND pagetype = 'leaf'";
    // Brings the rows to one mark before measuring, since the rewrite kept NULL in one of them and
    // NULL takes no byte.
    ASSERT_EQ(cat.CheckClear(0), 0);
    const std::string sizesBefore = sql(f, sizes);
    for (const long value : {-1L, 0L}) {
        ASSERT_EQ(cat.CheckClear(value), 0);
        EXPECT_EQ(sql(f, "SELECT count(*) FROM 画像V30L10 WHERE 存在ﾁｪｯｸ = " + std::to_string(value)), "3");
        EXPECT_EQ(sql(f, sizes), sizesBefore) << "rows keep their size when the mark turns to " << value;
    }
    writeFile(cat, m_folder + "/d.tif", 1, kT0, kT0 + 40);
    // The next id is 5, not 4, because the counter kept the number of the deleted c.tif.
    EXPECT_EQ(sql(f, "SELECT max(画像ID) FROM 画像V30L10"), "5");
}

TEST_F(CatalogTest, VersionsAndReadOnlyCatalogs)
{
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        writeFile(cat, m_folder + "/A.TIF", 1, kT0, kT0);
    }
    struct Case {
        int32_t version;
        short want;
    } const cases[] = {{0x00111000, 7}, {0x00400000, 6}};
    // The current version is 3149824, or 0x00301000. The lower 0x00111000 gives 7 and the higher
    // 0x00400000 gives 6, and in both cases the number found is still handed back.
    for (const Case& c : cases) {
        sql(catalogFile(), "UPDATE ﾊﾞｰｼﾞｮﾝ SET バージョン情報 = " + std::to_string(c.version));
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        long version = 0;
        int mode = 0;
        EXPECT_EQ(cat.CheckInit(m_folder.c_str(), &mode, 0, 0, &version), c.want);
        EXPECT_EQ(version, c.version);
    }
    // Puts the current version back, as the copy below has to pass the version check.
    sql(catalogFile(), "UPDATE ﾊﾞｰｼﾞｮﾝ SET バージョン情報 = 3149824");

    // A catalog made under another folder, read where it cannot be written: matched by name.
    const std::string copy = unwritableFolder("moved", [&](const std::string& at) { fs::copy_file(catalogFile(), at + "/~IMCatDB.cdb"); });
    if (copy.empty()) GTEST_SKIP() << "no read-only folder could be made";
    CZuvCatalog cat;
    int mode = -1;
    ASSERT_EQ(cat.GetMode(copy.c_str(), 0, &mode, 0, 1, 0), 0);
    ASSERT_EQ(mode, 1);
    ASSERT_EQ(cat.OpenDatabase(copy.c_str(), 0, 0, 0), 0);
    long version = 0;
    EXPECT_EQ(cat.CheckInit(copy.c_str(), &mode, 0, 0, &version), 0) << "read-only: no folder comparison";
    ZUV_DATAINF r = record(copy + "/A.TIF", 1, 1, kT0, kT0);
    EXPECT_EQ(cat.CheckCatalog(&r, 1), 0);
    ZUV_DATAINF lower = record(copy + "/a.tif", 1, 1, kT0, kT0);
    EXPECT_EQ(cat.CheckCatalog(&lower, 1), 4101) << "names match exactly, as on the disk";
    // Times and page total of 0 mean that they are not compared, so page 1 is found by its name
    // and page number.
    ZUV_DATAINF thumb = record(copy + "/A.TIF", 1, 0, 0, 0);
    CZuvImage img;
    EXPECT_EQ(cat.GetThumbCatalog(&thumb, &img), 0);
    EXPECT_EQ(cat.CheckEnd(), 0);
    // From here on the writing calls report 0 without writing, so callers need no separate path
    // for a read-only catalog. The row count and name read at the end prove that nothing changed.
    EXPECT_EQ(cat.WriteCatalog2(&r, nullptr), 0);
    ZUV_GDATA g = gdata(copy + "/A.TIF", 1);
    EXPECT_EQ(cat.SetLastDspPage(&g), 0);
    EXPECT_EQ(cat.UpdateFileName((copy + "/A.TIF").c_str(), (copy + "/B.TIF").c_str()), 0);
    EXPECT_EQ(sql(copy + "/~IMCatDB.cdb", "SELECT count(*), group_concat(ﾌｧｲﾙ名) FROM 画像V30L10"), "1|A.TIF");
}

TEST_F(CatalogTest, WritersAndReaders)
{
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    const std::string p = m_folder + "/three.tif";
    // The last argument is the page last shown. It is stored in each of the three rows, and a read
    // for page 0 later depends on it.
    writeFile(cat, p, 3, kT0, kT0 + 60, nullptr, 2);
    EXPECT_EQ(sql(catalogFile(), "SELECT 画像ID, 頁, 総頁数, 表示頁, 作成時刻 = (SELECT 作成日 FROM 検索 WHERE ID = 画像ID), ｻﾑﾈｲﾙ情報有無, "
                                 "length(Ostrel特徴情報) FROM 画像V30L10 ORDER BY 頁"),
              "1|1|3|2|1|1|536\n2|2|3|2|1|1|536\n3|3|3|2|1|1|536");
    EXPECT_EQ(sql(catalogFile(), "SELECT group_concat(ID) FROM 検索"), "1,2,3");

    ZUV_DATAINF none = record(m_folder + "/x.tif", 1, 1, kT0, kT0);
    ISFTR f = feature(1);
    // Without a thumbnail WriteCatalog refuses with 9 and leaves no row, which is why completing
    // the file finds nothing and gives 4097.
    EXPECT_EQ(cat.WriteCatalog(&none, nullptr, &f, nullptr, nullptr), 9) << "no thumbnail";
    EXPECT_EQ(cat.WriteCatalogEnd(&none), 4097);
    // WriteCatalog2 is the way to store a page that has no thumbnail: it writes one-byte
    // placeholder blocks and keeps the name from the second argument as 元ﾌｧｲﾙ名.
    ASSERT_EQ(cat.WriteCatalog2(&none, (m_dir + "/old/x0.tif").c_str()), 0);
    EXPECT_EQ(sql(catalogFile(), "SELECT ｻﾑﾈｲﾙ情報有無, ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ, ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ, 元ﾌｧｲﾙ名 FROM 画像V30L10 "
                                 "WHERE ﾌｧｲﾙ名 = 'x.tif'"),
              "1|1|1|x0.tif");

    // Page 0 reads the page last shown; the thumbnail blocks come back byte for byte.
    ZUV_DATAINF q = record(p, 0, 0, 0, 0);
    // Page 0 is replaced by the page found, 2, and the zero fields are filled from the row. Byte
    // 39 of the header block carries the page number and the first byte of the bits is one higher,
    // which shows that the right page's blocks came back.
    CZuvImage img;
    ASSERT_EQ(cat.GetThumbCatalog(&q, &img), 0);
    EXPECT_EQ(q.page, 2u);
    EXPECT_EQ(q.totalPages, 3u);
    EXPECT_EQ(q.created, kT0);
    EXPECT_EQ(q.modified, kT0 + 60);
    const ZUV_IMAGE* rec = img;
    ASSERT_EQ(rec->headerSize, 40u);
    EXPECT_EQ(static_cast<uint8_t*>(rec->header)[39], 2);
    EXPECT_EQ(static_cast<uint8_t*>(rec->bits)[0], 3);
    ZUV_DATAINF placeholder = record(m_folder + "/x.tif", 1, 0, 0, 0);
    CZuvImage empty;
    ASSERT_EQ(cat.GetThumbCatalog(&placeholder, &empty), 0);
    // The one-byte placeholder is not handed out as a picture: the call succeeds, but the header
    // pointer is null, and callers must test for that.
    EXPECT_EQ(static_cast<const ZUV_IMAGE*>(empty)->header, nullptr);
    ZUV_DATAINF wrongTime = record(p, 1, 0, kT0 + 1, 0);
    EXPECT_EQ(cat.GetThumbCatalog(&wrongTime, nullptr), 4097);

    // Features and topic, and the thumbnail-made flag.
    ZUV_GDATA g = gdata(p, 2, 3);
    // Filled with 0xEE beforehand; byte 535 is the last of the 536, so a copy that stopped short
    // would leave 0xEE there.
    ISFTR out = feature(0xEE);
    ASSERT_EQ(cat.GetAtrCatalog(&g, nullptr, &out, 0), 0);
    EXPECT_EQ(out.bytes[535], 2);
    int32_t flag = -1;
    EXPECT_EQ(cat.GetThmubDataFlag(gdata(p, 0, 3), &flag), 0);
    EXPECT_EQ(flag, 1);
    // The total is part of the lookup: three.tif has three pages, so asking with 4 finds nothing.
    EXPECT_EQ(cat.GetThmubDataFlag(gdata(p, 0, 4), &flag), 4097);

    // UpdateCatalog with only a thumbnail changes those fields and the modified time.
    ZUV_DATAINF upd = record(p, 1, 3, 0, kT0 + 99);
    // Zero in a field of the record, like the null topic and features below, means leave the
    // stored value alone; the creation time is passed as 0 for the same reason.
    upd.colourBits = 0;
    CZuvImage newThumb;
    makeThumb(newThumb, 0x40);
    const std::string before = sql(catalogFile(), "SELECT 作成時刻, 明度, 特徴色, 色数, hex(Ostrel特徴情報), 存在ﾁｪｯｸ FROM 画像V30L10 WHERE 頁 = 1 AND ﾌｧｲﾙ名 = 'three.tif'");
    ASSERT_EQ(cat.UpdateCatalog(&upd, nullptr, nullptr, &newThumb, 0), 0);
    EXPECT_EQ(sql(catalogFile(), "SELECT 作成時刻, 明度, 特徴色, 色数, hex(Ostrel特徴情報), 存在ﾁｪｯｸ FROM 画像V30L10 WHERE 頁 = 1 AND ﾌｧｲﾙ名 = 'three.tif'"), before);
    EXPECT_EQ(sql(catalogFile(), "SELECT hex(substr(ｻﾑﾈｲﾙのBITMAOPINFO構造体, 1, 1)), 更新時刻 <> 作成時刻 FROM 画像V30L10 WHERE 頁 = 1 AND ﾌｧｲﾙ名 = 'three.tif'"), "40|1");

    // Two registrations of one name (different creation times), as a copy meets them.
    writeFile(cat, m_folder + "/copy.tif", 1, kT0 + 3600, kT0 + 3600);
    // Renaming onto a name that exists merges nothing. Both sets of rows remain under one name,
    // and the creation time is what tells them apart.
    ASSERT_EQ(cat.UpdateFileName((m_folder + "/copy.tif").c_str(), p.c_str()), 0);
    EXPECT_EQ(cat.GetDataNum(p.c_str()), 2);
    ZUV_DATAINF regs[2] {};
    ASSERT_EQ(cat.GetInfCatalog(p.c_str(), 2, regs, 1), 0);
    // Adds the two creation times, so the check holds whichever registration comes first.
    EXPECT_EQ(regs[0].created + regs[1].created, 2 * kT0 + 3600);
    // A creation time limits the deletion to that registration; 0, two lines below, takes every
    // registration of the name.
    ASSERT_EQ(cat.DeleteCatalog(p.c_str(), kT0 + 3600), 0);
    EXPECT_EQ(cat.GetDataNum(p.c_str()), 1);
    ASSERT_EQ(cat.DeleteCatalog(p.c_str(), 0), 0);
    EXPECT_EQ(cat.GetDataNum(p.c_str()), 0);
    EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM 検索 WHERE ﾌｧｲﾙ名 = 'three.tif'"), "0");
}

// A page carried from another catalog in one write holds what reading it (GetThumbCatalog,
// GetAtrCatalog) and writing and completing it (WriteCatalog or WriteCatalog2, WriteCatalogEnd)
// give, field by field, search row included.
TEST_F(CatalogTest, CarriedPageHoldsWhatWritingAndCompletingItGives)
{
    const std::string other = m_dir + "/B";
    fs::create_directories(other);
    CZuvCatalog from, to;
    openCatalog(from, m_folder);
    openCatalog(to, other);
    ISTOPIC topic {};
    topic.colour[0] = 0xF1;  // the packed colour's top bit set
    topic.colour[3] = 7;
    topic.brightness = 0.25;
    topic.spectrumX = -3.5;
    topic.spectrumY = 12.125;
    writeFile(from, m_folder + "/two.tif", 2, kT0, kT0 + 60, &topic);
    // Gives each page a paper size and colour depth of its own, so a value taken from the wrong
    // page or left at its default would show in the comparison.
    sql(catalogFile(), "UPDATE 画像V30L10 SET 用紙ｻｲｽﾞ = 頁 + 4, 色数 = 8 * 頁");
    // Rows without a thumbnail (a document's page, a plain file): the placeholder bytes.
    for (uint32_t p = 1; p <= 2; ++p) {
        ZUV_DATAINF r = record(m_folder + "/doc.htm", p, 2, 0, 0);
        // These rows are written without times; WriteCatalogEnd puts the times into them
        // afterwards.
        ASSERT_EQ(from.WriteCatalog2(&r, nullptr), 0);
    }
    ZUV_DATAINF docEnd = record(m_folder + "/doc.htm", 1, 2, kT0, kT0);
    ASSERT_EQ(from.WriteCatalogEnd(&docEnd), 0);
    // A stored thumbnail longer than its blob: only the blob's bytes are real.
    sql(catalogFile(), "UPDATE 画像V30L10 SET ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ = 99 WHERE ﾌｧｲﾙ名 = 'two.tif' AND 頁 = 2");

    struct Case {
        const char* what;
        const char* name;
        int document;
        int features;
        short code;
    } const cases[] = {
        {"image pages", "two.tif", 0, 1, 0},
        {"document pages without thumbnails", "doc.htm", 1, 1, 0},
        {"a plain file's rows carried as an image's", "doc.htm", 0, 1, 0},
        {"no feature blob for an analysed page", "two.tif", 0, 0, ZUV_CAT_NO_IMAGE},
        {"no feature blob for a document page without a thumbnail", "doc.htm", 1, 0, 0},
        {"no such rows", "none.tif", 0, 1, ZUV_CAT_NOT_FOUND},
    };
    const std::string fields =
        "頁, 総頁数, 表示頁, 作成時刻, 更新時刻, 用紙ｻｲｽﾞ, 色数, 明度, 特徴色, ｽﾍﾟｸﾄﾙ中心X, ｽﾍﾟｸﾄﾙ中心Y, "
        "hex(ｻﾑﾈｲﾙのBITMAOPINFO構造体), ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ, hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ), "
        "ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ, hex(Ostrel特徴情報), 存在ﾁｪｯｸ, 元ﾊﾟｽ名, 元ﾌｧｲﾙ名, ｻﾑﾈｲﾙ情報有無, "
        "(SELECT group_concat(s.ﾊﾟｽ名 = i.ﾊﾟｽ名 AND s.ﾌｧｲﾙ名 = i.ﾌｧｲﾙ名) || '|' || group_concat(頁番号) || '|' || "
        "group_concat(s.総頁数) || '|' || group_concat(作成日) || '|' || group_concat(更新日) || '|' || "
        "ifnull(group_concat(s.元ﾌｧｲﾙ名), '-') FROM 検索 s WHERE s.ID = i.画像ID)";
    const std::string origin = m_dir + "/trash/x.tif";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = m_folder + "/" + c.name;
        const std::string carried = other + "/carried" + std::to_string(n) + ".tif";
        const std::string written = other + "/written" + std::to_string(n++) + ".tif";
        const int64_t created = kT0 + 7200, modified = kT0 + 7260;
        for (uint32_t p = 1; p <= 2; ++p) {
            ZUV_DATAINF r = record(carried, p, 2, created, modified);
            // Paper size and colour depth are 0 in the request, so the values in the new row can
            // come from the source row alone.
            r.paperSize = 0;
            r.colourBits = 0;
            ASSERT_EQ(to.CarryPage(from, source.c_str(), &r, c.features, c.document, origin.c_str()), c.code);
        }
        if (c.code != 0) {
            // A refused page must leave nothing behind, neither an image row nor half of a file.
            EXPECT_EQ(to.GetDataNum(carried.c_str()), 0) << "nothing written";
            continue;
        }
        // The same page as the copy wrote it before: read, written, completed.
        for (uint32_t p = 1; p <= 2; ++p) {
            ZUV_DATAINF key = record(source, p, 0, 0, 0);
            CZuvImage thumb;
            ASSERT_EQ(from.GetThumbCatalog(&key, &thumb), 0);
            ZUV_DATAINF row = key;
            // The record read from the source is reused for writing with just the path exchanged.
            // It still has the source's times, which WriteCatalogEnd replaces with the new ones
            // below.
            std::snprintf(row.path, sizeof row.path, "%s", written.c_str());
            const ZUV_IMAGE* img = thumb;
            // Only a document page without a picture takes the placeholder route; the same rows
            // carried as an image's go through the topic and features.
            if (c.document && (!img->header || !img->bits)) {
                ASSERT_EQ(to.WriteCatalog2(&row, origin.c_str()), 0);
            } else {
                ISTOPIC t {};
                ISFTR f {};
                ZUV_GDATA g = gdata(source, p, 2);
                ASSERT_EQ(from.GetAtrCatalog(&g, &t, &f, 0), 0);
                ASSERT_EQ(to.WriteCatalog(&row, &t, c.features ? &f : nullptr, &thumb, origin.c_str()), 0);
            }
        }
        ZUV_DATAINF end = record(written, 1, 2, created, modified);
        ASSERT_EQ(to.WriteCatalogEnd(&end), 0);
        const std::string file = other + "/~IMCatDB.cdb";
        const std::string a = sql(file, "SELECT " + fields + " FROM 画像V30L10 i WHERE ﾌｧｲﾙ名 = '" + fs::path(carried).filename().string() + "' ORDER BY 頁");
        EXPECT_EQ(a, sql(file, "SELECT " + fields + " FROM 画像V30L10 i WHERE ﾌｧｲﾙ名 = '" + fs::path(written).filename().string() + "' ORDER BY 頁"));
        // Two rows are separated by one line break. Without this check two empty results would
        // compare equal and the case would pass without testing anything.
        EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 1) << a;
    }
}

// Page 0 names the page last shown: its row's figures are the same whether the thumbnail is read
// with them or not (the refresh reads the figures alone).
TEST_F(CatalogTest, ShownPageFiguresWithOrWithoutTheThumbnail)
{
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    const std::string p = m_folder + "/three.tif";
    writeFile(cat, p, 3, kT0, kT0 + 60, nullptr, 2);
    writeFile(cat, m_folder + "/one.tif", 1, kT0, kT0);
    sql(catalogFile(), "UPDATE 画像V30L10 SET 色数 = 頁 * 8, 用紙ｻｲｽﾞ = 頁");
    struct Case {
        const char* what;
        int64_t created;
        const char* before;  // a change of the rows made first
        short code;
        uint32_t page;
    };
    // The order matters, as changes made by the later cases stay in the rows: the first three need
    // page 2 as the page last shown, and the last one points at a page 5 that does not exist.
    const Case cases[] = {
        {"any registration", 0, nullptr, 0, 2},
        {"the registration's time", kT0, nullptr, 0, 2},
        {"another registration's time", kT0 + 1, nullptr, 4097, 0},
        {"the first page shown", 0, "UPDATE 画像V30L10 SET 表示頁 = 1 WHERE ﾌｧｲﾙ名 = 'three.tif'", 0, 1},
        {"a shown page without its row", 0, "UPDATE 画像V30L10 SET 表示頁 = 5 WHERE ﾌｧｲﾙ名 = 'three.tif'", 4097, 0},
    };
    for (const Case& c : cases) {
        if (c.before) sql(catalogFile(), c.before);
        for (const bool withThumbnail : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (withThumbnail ? ", with the thumbnail" : ", figures alone"));
            ZUV_DATAINF q = record(p, 0, 0, c.created, 0);
            CZuvImage img;
            // A null image pointer asks for the figures alone. The lookup must give the same code
            // and the same record either way.
            ASSERT_EQ(cat.GetThumbCatalog(&q, withThumbnail ? &img : nullptr), c.code);
            if (c.code != 0) continue;
            EXPECT_EQ(q.page, c.page);
            EXPECT_EQ(q.totalPages, 3u);
            EXPECT_EQ(q.created, kT0);
            EXPECT_EQ(q.modified, kT0 + 60);
            EXPECT_EQ(q.colourBits, int16_t(c.page * 8));
            EXPECT_EQ(q.paperSize, uint8_t(c.page));
            if (withThumbnail) {
                EXPECT_EQ(static_cast<uint8_t*>(static_cast<const ZUV_IMAGE*>(img)->header)[39], c.page);
            }
        }
    }
}

TEST_F(CatalogTest, RenamesPagesAndTheLockedRowRetry)
{
    CZuvCatalog cat;
    openCatalog(cat, m_folder);
    const std::string other = m_dir + "/G";
    writeFile(cat, m_folder + "/a.tif", 2, kT0, kT0);
    // The same name in capitals and the same name in another folder stand beside a.tif, so a
    // rename that ignored case or folder would change too many rows.
    writeFile(cat, m_folder + "/A.TIF", 1, kT0, kT0);
    writeFile(cat, other + "/a.tif", 1, kT0, kT0);
    // Renaming a file that has no rows counts as success.
    EXPECT_EQ(cat.UpdateFileName((m_folder + "/none.tif").c_str(), (m_folder + "/x.tif").c_str()), 0);
    ASSERT_EQ(cat.UpdateFileName((m_folder + "/a.tif").c_str(), (m_folder + "/b.tif").c_str()), 0);
    EXPECT_EQ(sql(catalogFile(), "SELECT ﾌｧｲﾙ名, count(*) FROM 画像V30L10 GROUP BY ﾊﾟｽ名, ﾌｧｲﾙ名 ORDER BY ﾊﾟｽ名, ﾌｧｲﾙ名"),
              "A.TIF|1\nb.tif|2\na.tif|1") << "the same name in another folder and in other case untouched";
    EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM 検索 WHERE ﾌｧｲﾙ名 = 'b.tif'"), "2");

    ZUV_GDATA order = gdata(m_folder + "/b.tif", 0, 2);
    // Entry i holds the new number of page i + 1: page 1 becomes 2 and page 2 becomes 1. Listed by
    // id, the pages then read 2,1, so the rows stay and just their numbers change.
    const int32_t swap[] = {2, 1};
    ASSERT_EQ(cat.SortPage(&order, swap), 0);
    EXPECT_EQ(sql(catalogFile(), "SELECT group_concat(頁) FROM (SELECT 頁 FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'b.tif' ORDER BY 画像ID)"), "2,1");
    int32_t n = -1;
    // The two readers treat an unknown file differently: GetTotalPage gives 0 and sets the number
    // to 0, GetDispPage gives 4097 and leaves the number as it was.
    EXPECT_EQ(cat.GetTotalPage((m_folder + "/none.tif").c_str(), &n), 0);
    EXPECT_EQ(n, 0);
    n = 77;
    EXPECT_EQ(cat.GetDispPage((m_folder + "/none.tif").c_str(), &n), 4097);
    EXPECT_EQ(n, 77);
    ZUV_GDATA show = gdata(m_folder + "/b.tif", 2);
    ASSERT_EQ(cat.SetLastDspPage(&show), 0);
    EXPECT_EQ(cat.GetDispPage((m_folder + "/b.tif").c_str(), &n), 0);
    EXPECT_EQ(n, 2);

    // A row held by another writer the whole time: five tries, five waits of 3000 ms, then 5.
    sqlite3Tool(catalogFile(), "SELECT 1");  // the file is readable by another process
    kv::testing::runProgram({"true"});
    std::string lockScript = m_dir + "/lock.sh";
    {
        std::ofstream s(lockScript);
        // BEGIN IMMEDIATE takes the write lock at once, and the sleep keeps it held. exec puts
        // sqlite3 in the shell's place, so the kill below ends the process that owns the lock.
        s << "exec sqlite3 '" << catalogFile() << "' \"BEGIN IMMEDIATE; SELECT 1;\" \".shell sleep 4\"\n";
    }
    pid_t holder = ::fork();
    if (holder == 0) {
        ::execlp("sh", "sh", lockScript.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(400 * 1000);
    const short r = cat.SetLastDspPage(&show);
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(r, 5);
    // The waits are noted in g_waits rather than slept through: five real waits of 3000 ms would
    // outlast the 4 seconds the lock is held, and a later try would succeed.
    EXPECT_EQ(g_waits, (std::vector<int>(5, 3000)));
}

} // namespace

// The rows of a list written in one batch: kept together or undone together, keyword-list writes
// included although the list is closed and opened again inside; the list is free for another
// writer once the batch ends.
TEST_F(CatalogTest, BatchKeepsOrUndoesEveryRowOfTheList)
{
    for (int keep : {1, 0}) {
        SCOPED_TRACE(keep);
        // Each pass starts from a new catalog, or the rows kept by the first pass would be counted
        // in the second.
        fs::remove(catalogFile());
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        writeFile(cat, m_folder + "/before.tif", 1, kT0, kT0);
        ASSERT_EQ(cat.BeginBatch(), 0);
        // The keyword list lies outside the catalog and outlasts a pass, so each pass uses a word
        // of its own and can look for that word alone.
        const std::string word = "語" + std::to_string(keep);
        for (const char* name : {"a.tif", "b.tif"}) {
            writeFile(cat, m_folder + "/" + name, 2, kT0, kT0);
            ASSERT_EQ(cat.GetMode(nullptr, 1, nullptr, 0, 1, 0), 0);
            ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
            CZuvKeyword list;
            list.Init();
            list.SetKeyword("分類", word.c_str());
            // The keyword goes on page 2 of each file, which gives two keyword rows for two files
            // but one entry in the vocabulary.
            ZUV_GDATA g = gdata(m_folder + "/" + name, 2, 2);
            ASSERT_EQ(cat.SetKeyCatalog(&g, &list, 1, 0), 0);
            ASSERT_EQ(cat.CloseDatabase(1), 0);
        }
        // A deletion is part of the batch as well: when the batch is undone, before.tif has to be
        // there again.
        ASSERT_EQ(cat.DeleteCatalog((m_folder + "/before.tif").c_str(), 0), 0);
        ASSERT_EQ(cat.EndBatch(keep), 0);
        EXPECT_EQ(cat.EndBatch(1), ZUV_CAT_FAIL) << "no batch open";
        // Closes the catalog so that the rows are read as they are left on disk.
        cat.CloseDatabase(0);
        EXPECT_EQ(sql(catalogFile(), "SELECT ﾌｧｲﾙ名, 頁 FROM 画像V30L10 ORDER BY ﾌｧｲﾙ名, 頁"), keep ? "a.tif|1\na.tif|2\nb.tif|1\nb.tif|2" : "before.tif|1");
        EXPECT_EQ(sql(catalogFile(), "SELECT count(*) FROM ｷｰﾜｰﾄﾞ"), keep ? "2" : "0");
        EXPECT_EQ(sql(zuv_GetKeywordListPath(), "SELECT count(*) FROM 一覧 WHERE ｷｰﾜｰﾄﾞ文字列 = '" + word + "'"),
                  keep ? "1" : "0");
        CZuvCatalog other;
        EXPECT_EQ(other.OpenDatabase(nullptr, 1, 0, 1), 0) << "the keyword list closed with the batch";
    }
}

// A long batch saved part-way: the work before a save that was due stays when the rest is undone;
// a save not yet due, or asked inside a nested batch, keeps nothing early.
TEST_F(CatalogTest, SavedBatchKeepsTheWorkBeforeTheSave)
{
    struct Case {
        const char* name;
        int wait;     // milliseconds of work the save asks for
        bool nested;  // the save is asked inside a second batch
        const char* rows;
    } const cases[] = {
        {"save due", 0, false, "a.tif"},
        {"save not due", 3600 * 1000, false, ""},
        {"nested", 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(catalogFile());
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        ASSERT_EQ(cat.BeginBatch(), 0);
        if (c.nested) {
            ASSERT_EQ(cat.BeginBatch(), 0);
        }
        writeFile(cat, m_folder + "/a.tif", 1, kT0, kT0);
        // The save gives 0 even when it keeps nothing, because it is not yet due or the batch is
        // nested. The code says that nothing failed, not that the work is now on disk.
        EXPECT_EQ(cat.SaveBatch(c.wait), 0);
        writeFile(cat, m_folder + "/b.tif", 1, kT0, kT0);
        if (c.nested) {
            // Ending the inner batch with 1 does not make its rows final; the outer batch, ended
            // with 0, undoes them.
            ASSERT_EQ(cat.EndBatch(1), 0);
        }
        ASSERT_EQ(cat.EndBatch(0), 0);
        EXPECT_EQ(cat.InBatch(), 0);
        EXPECT_EQ(sql(catalogFile(), "SELECT group_concat(ﾌｧｲﾙ名) FROM 画像V30L10"), c.rows);
        cat.CloseDatabase(0);
    }
}

// A copy or a rename looks up the search rows of every file by its folder and name: through an
// index in new catalogs, and in older ones from their first writable open.
TEST_F(CatalogTest, SearchRowsOfAFileAreFoundThroughAnIndex)
{
    const std::string plan = "EXPLAIN QUERY PLAN SELECT rowid FROM 検索 WHERE ﾊﾟｽ名 = 'f' AND ﾌｧｲﾙ名 = 'a.tif'";
    // Asks SQLite how it would run the lookup and searches the answer for the index name, so the
    // test depends on the plan and not on timing.
    auto indexed = [&](const std::string& f) { return sql(f, plan).find("INDEX kv_internal~検索~names") != std::string::npos; };
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        writeFile(cat, m_folder + "/a.tif", 1, kT0, kT0);
    }
    const std::string f = catalogFile();
    EXPECT_TRUE(indexed(f)) << sql(f, plan);
    // Makes the catalog look like one from before the index; the check after it ensures that the
    // later result is not just the old index still in place.
    sql(f, "DROP INDEX \"kv_internal~検索~names\"");
    ASSERT_FALSE(indexed(f)) << "the index was not dropped";
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder, 0);
    }
    EXPECT_FALSE(indexed(f)) << "a read-only open changes nothing";
    {
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        // The renamed file's rows, the image row and its search row alike.
        ASSERT_EQ(cat.UpdateFileName((m_folder + "/a.tif").c_str(), (m_folder + "/b.tif").c_str()), 0);
    }
    EXPECT_TRUE(indexed(f)) << sql(f, plan);
    // The join shows that the renamed image row and search row still share one id, so the two
    // tables were changed together.
    EXPECT_EQ(sql(f, "SELECT ﾌｧｲﾙ名 FROM 画像V30L10; SELECT ﾌｧｲﾙ名 FROM 検索; SELECT count(*) FROM 画像V30L10 JOIN 検索 ON ID = 画像ID"),
              "b.tif\nb.tif\n1");
}
