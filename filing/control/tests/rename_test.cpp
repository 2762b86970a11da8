// Renames of filed files and folders, and keyword properties.

#include "filing/control/tests/controltest.h"
#include "filing/control/zuvchangename.h"
#include "filing/control/zuvproperty.h"

namespace {

using namespace ctltest;

// Sets up two catalogued folders with one image each, so every test can compare a rename in the
// folder on view with one elsewhere.
class RenameTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        m_other = m_dir + "/Other";
        fs::create_directories(m_other);
        image("a.jpg", {"-size", "40x40", "xc:red"});
        image(m_other + "/b.jpg", {"-size", "40x40", "xc:blue"});
        refresh(1);
        // refresh covers m_folder only, so the other folder is browsed through a control of its
        // own, which is gone before the test body starts.
        CZuvManage manage(nullptr);
        CZuvCtrl other(m_other.c_str(), &manage);
        RecordingView v;
        kvessa::browse(other, v, 1);
    }
    // Joins the stored folder and file name into full paths, so a stale folder part shows up as
    // well as a stale file name.
    std::string names(const std::string& folder)
    {
        return sql(catalogOf(folder), "SELECT ﾊﾟｽ名 || '/' || ﾌｧｲﾙ名 FROM 画像V30L10 ORDER BY ﾌｧｲﾙ名");
    }
    std::string m_other;
};

// ChangeName brings the catalog in line with a rename the caller makes on disk itself: Start, then
// fs::rename, then ChangeName with the new path, then End.
TEST_F(RenameTest, FilesKeepTheirRowsUnderTheNewName)
{
    struct Case {
        const char* name;
        bool shown;  // the renamed file's folder is the one the view shows
    } const cases[] = {{"in the shown folder", true}, {"in another folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZuvManage manage(nullptr);
        CZuvCtrl shown(m_folder.c_str(), &manage);
        RecordingView v;
        kvessa::browse(shown, v, 1);  // the view shows m_folder; its cycle has ended
        const std::string folder = c.shown ? m_folder : m_other;
        const std::string from = folder + (c.shown ? "/a.jpg" : "/b.jpg");
        const std::string to = folder + (c.shown ? "/renamed-a.jpg" : "/renamed-b.jpg");
        // Each folder holds a single image, so this yields one ID without naming the file.
        const std::string id = sql(catalogOf(folder), "SELECT 画像ID FROM 画像V30L10");
        CZuvChangeName rename(0, from.c_str(), &manage, 0);
        rename.Start();
        fs::rename(from, to);
        EXPECT_EQ(rename.ChangeName(to.c_str()), 0);
        rename.End();
        EXPECT_EQ(names(folder), to);
        EXPECT_EQ(sql(catalogOf(folder), "SELECT 画像ID FROM 画像V30L10"), id) << "the same row";
        EXPECT_EQ(shown.m_catalogOpen, 0) << "closed after the rename";
    }
    EXPECT_TRUE(m_messages.shown.empty());
}

// The catalog lies inside the folder and moves with it, but its rows still carry the old path
// until ChangeName rewrites them. The control on view must follow only when its own folder was the
// one renamed.
TEST_F(RenameTest, FoldersTakeTheirCatalogAlong)
{
    struct Case {
        const char* name;
        bool shown;
    } const cases[] = {{"the shown folder", true}, {"another folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZuvManage manage(nullptr);
        CZuvCtrl shown(m_folder.c_str(), &manage);
        RecordingView v;
        kvessa::browse(shown, v, 1);
        const std::string from = c.shown ? m_folder : m_other;
        const std::string to = from + "-new";
        // The first argument is 1 for a folder and 0 for a file.
        CZuvChangeName rename(1, from.c_str(), &manage, 0);
        fs::rename(from, to);
        EXPECT_EQ(rename.ChangeName(to.c_str()), 0);
        EXPECT_EQ(sql(catalogOf(to), "SELECT DISTINCT ﾊﾟｽ名 FROM 画像V30L10"), to);
        EXPECT_EQ(std::string(shown.GetFolder()), c.shown ? to : m_folder);
        EXPECT_FALSE(fs::exists(from)) << "no catalog made at the old path";
        // The second case browses m_folder again, so the fixture has to know the new path.
        if (c.shown) m_folder = to;
        else m_other = to;
    }
}

TEST_F(RenameTest, NothingToDo)
{
    CZuvManage manage(nullptr);
    {
        // The last argument set to 1 makes ChangeName return 0 without touching the rows; no file
        // is renamed on disk here.
        CZuvChangeName skip(0, (m_folder + "/a.jpg").c_str(), &manage, 1);
        EXPECT_EQ(skip.ChangeName((m_folder + "/zzz.jpg").c_str()), 0);
        EXPECT_EQ(names(m_folder), m_folder + "/a.jpg") << "skip set: untouched";
    }
    sql(catalogOf(m_folder), "UPDATE ﾊﾞｰｼﾞｮﾝ SET バージョン情報 = " + std::to_string(0x00111000));
    CZuvChangeName older(0, (m_folder + "/a.jpg").c_str(), &manage, 0);
    fs::rename(m_folder + "/a.jpg", m_folder + "/b2.jpg");
    // Success is reported although the row still says a.jpg while the file is now b2.jpg.
    EXPECT_EQ(older.ChangeName((m_folder + "/b2.jpg").c_str()), 0);
    EXPECT_EQ(names(m_folder), m_folder + "/a.jpg") << "a catalog of the older layout keeps its rows";
}

// Follows one file through no keywords, two, none again and two again, then asks for the largest
// keyword count over several files.
TEST_F(RenameTest, KeywordProperties)
{
    CZuvManage manage(nullptr);
    const std::string a = m_folder + "/a.jpg";
    CZuvProperty prop(&manage, a.c_str());
    CZuvKeyword none;
    none.Init();
    // Starts at 99 so that a count of 0 can only come from the call.
    unsigned long count = 99;
    EXPECT_EQ(prop.GetKeyword(1, &count, &none), 0);
    EXPECT_EQ(count, 0u) << "a file without keywords";

    CZuvKeyword two;
    two.Init();
    two.SetKeyword("place", "Osaka");
    two.SetKeyword("kind", "invoice");
    ASSERT_EQ(prop.SetKeyword(1, 2, &two), 0);
    CZuvKeyword back;
    back.Init();
    ASSERT_EQ(prop.GetKeyword(1, &count, &back), 0);
    EXPECT_EQ(count, 2u);
    char cat[kZuvCategoryBytes], key[kZuvKeywordBytes];
    // Either slot will do, as the order in which keywords come back is not fixed here.
    ASSERT_TRUE(back.GetKeyword(0, cat, key) || back.GetKeyword(1, cat, key));
    // Sorted inside the subquery to make the joined text predictable; capitals sort before small
    // letters, so Osaka precedes invoice.
    EXPECT_EQ(sql(catalogOf(m_folder), "SELECT group_concat(ｷｰﾜｰﾄﾞ) FROM (SELECT ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ ORDER BY 1)"),
              "Osaka,invoice");

    CZuvKeyword empty;
    empty.Init();
    ASSERT_EQ(prop.SetKeyword(1, 0, &empty), 0);
    ASSERT_EQ(prop.GetKeyword(1, &count, &back), 0);
    EXPECT_EQ(count, 0u) << "count 0 clears";

    // Files of folders B, A, B: each catalog is opened once.
    ASSERT_EQ(prop.SetKeyword(1, 2, &two), 0);
    ZUV_GDATA files[3] {};
    std::snprintf(files[0].path, 260, "%s/b.jpg", m_other.c_str());
    std::snprintf(files[1].path, 260, "%s", a.c_str());
    std::snprintf(files[2].path, 260, "%s/b.jpg", m_other.c_str());
    for (auto& f : files) {
        f.page = 1;
        f.count = 1;
    }
    const long opens = zuvctl_CatalogOpens();
    unsigned long max = 0;
    EXPECT_EQ(prop.GetMaxKeyNum2(files, 3, &max, nullptr), 0);
    EXPECT_EQ(max, 2u);
    // Three files but two opens: the second file from folder B must not open its catalog again,
    // even with A in between.
    EXPECT_EQ(zuvctl_CatalogOpens() - opens, 2);
    EXPECT_TRUE(m_messages.shown.empty());
}

} // namespace
