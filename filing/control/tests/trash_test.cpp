// The trash and its catalog: a restore onto a name that is taken asks what to do and loses
// nothing, and items that leave the trash (deleted for good here, emptied by another program)
// take their rows out of the trash's catalog, while those still there keep theirs.

#include "filing/control/tests/copytest.h"

#include "platform/fileops/fileops.h"

#include <optional>

namespace {

using namespace ctltest;

class TrashTest : public CopyTest {
protected:
    std::string trashCatalog() const { return std::string(zuv_GetTrashPath()) + "/~IMTrsDB.cdb"; }
    // Rows of the trash catalog under a trashed path.
    std::string trashRows(const std::string& trashed)
    {
        // A catalog left without rows is removed with its last user.
        if (!fs::exists(trashCatalog())) return "0";
        return sql(trashCatalog(), "SELECT count(*) FROM 画像V30L10 WHERE ﾊﾟｽ名 || '/' || ﾌｧｲﾙ名 = '" + trashed + "'");
    }
    // The trash view refreshed, as the folder view shows it.
    kvessa::BrowseResult refreshTrash(RecordingView& view)
    {
        CZuvManage manage(nullptr);
        CZuvCtrl trash("", &manage);
        return kvessa::browse(trash, view, 1);
    }
    // The newest trash entry of an original path, if any.
    std::optional<fo::TrashItem> inTrash(const std::string& original)
    {
        std::optional<fo::TrashItem> found;
        if (auto listed = fo::listTrash())
            for (const fo::TrashItem& t : *listed)
                if (t.originalPath == fs::path(original)) found = t;
        return found;
    }
};

TEST_F(TrashTest, RestoreOntoATakenNameAsksAndLosesNothing)
{
    struct Case {
        const char* name;
        int answer;            // 0: none scripted (no display: the box answers Cancel)
        const char* restored;  // where the trashed file comes back, "" when it stays in the trash
        const char* rows;
    } const cases[] = {
        {"cancel", 2, "", "x.jpg|1|1"},
        {"no display", 0, "", "x.jpg|1|1"},
        {"keep both", 7, "x (2).jpg", "x (2).jpg|1|1\nx.jpg|1|1"},
        {"overwrite: the file that had the name goes to the trash", 6, "x.jpg", "x.jpg|1|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ctrl.reset();
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        image("x.jpg", {"-size", "80x60", "xc:red"});
        fs::copy_file(m_folder + "/x.jpg", m_dir + "/red.jpg", fs::copy_options::overwrite_existing);
        std::vector<ZUV_COPYINF> info;
        ASSERT_EQ(run(2, {}, {m_folder + "/x.jpg"}, 0, &info), 0);
        ASSERT_EQ(info[0].done, 1);
        const std::string trashed = info[0].destination;
        image("x.jpg", {"-size", "40x60", "xc:blue"});
        fs::copy_file(m_folder + "/x.jpg", m_dir + "/blue.jpg", fs::copy_options::overwrite_existing);
        show(m_folder);
        m_messages.shown.clear();
        if (c.answer) m_messages.answer(c.answer);
        EXPECT_EQ(run(0, m_folder, {trashed}, 1, &info), 0);
        ASSERT_EQ(m_messages.numbers(), (std::vector<int> {4915}));
        EXPECT_EQ(m_messages.shown[0].kind, 3) << "yes, no, cancel";
        EXPECT_EQ(m_messages.shown[0].context, m_folder + "/x.jpg");
        const std::string restored = c.restored;
        if (restored.empty()) {
            EXPECT_EQ(info[0].done, 0);
            EXPECT_TRUE(same(trashed, m_dir + "/red.jpg")) << "still in the trash";
            EXPECT_TRUE(same(m_folder + "/x.jpg", m_dir + "/blue.jpg"));
            EXPECT_EQ(trashRows(trashed), "1") << "its rows stay with it";
        } else {
            EXPECT_EQ(info[0].done, 1);
            EXPECT_FALSE(fs::exists(trashed));
            EXPECT_TRUE(same(m_folder + "/" + restored, m_dir + "/red.jpg"));
            if (restored == "x.jpg") {
                bool kept = false;
                if (auto listed = fo::listTrash())
                    for (const fo::TrashItem& t : *listed)
                        kept = kept || (t.originalPath == fs::path(m_folder + "/x.jpg") && same(t.trashedPath, m_dir + "/blue.jpg"));
                EXPECT_TRUE(kept) << "the replaced file is in the trash";
            } else {
                EXPECT_TRUE(same(m_folder + "/x.jpg", m_dir + "/blue.jpg"));
            }
            EXPECT_EQ(trashRows(trashed), "0") << "its rows left the trash catalog with it";
        }
        EXPECT_EQ(rowsOf(m_folder), c.rows);
        EXPECT_EQ(registrations(m_folder, "x.jpg"), "1");
    }
}

TEST_F(TrashTest, ItemsLeavingTheTrashTakeTheirRowsAlong)
{
    image("a.jpg", {"-size", "80x60", "xc:red"});
    image("b.jpg", {"-size", "60x60", "xc:green"});
    std::vector<ZUV_COPYINF> a, b;
    ASSERT_EQ(run(2, {}, {m_folder + "/a.jpg"}, 0, &a), 0);
    ASSERT_EQ(run(2, {}, {m_folder + "/b.jpg"}, 0, &b), 0);
    const std::string ta = a[0].destination, tb = b[0].destination;
    ASSERT_EQ(trashRows(ta), "1");
    ASSERT_EQ(trashRows(tb), "1");

    // The trash shown: its items are listed and keep their rows, with their original names.
    RecordingView view;
    const auto shown = refreshTrash(view);
    EXPECT_GE(shown.start, 0);
    EXPECT_NE(view.item(ta), nullptr);
    EXPECT_NE(view.item(tb), nullptr);
    EXPECT_EQ(trashRows(ta), "1");
    EXPECT_EQ(trashRows(tb), "1");
    EXPECT_EQ(sql(trashCatalog(), "SELECT 元ﾊﾟｽ名 || '/' || 元ﾌｧｲﾙ名 FROM 画像V30L10 WHERE ﾊﾟｽ名 || '/' || ﾌｧｲﾙ名 = '" + ta + "'"),
              m_folder + "/a.jpg");

    // Deleted for good from the trash (the trash not shown): the file, its entry and its rows go.
    std::vector<ZUV_COPYINF> gone;
    EXPECT_EQ(run(3, {}, {ta}, 1, &gone), 0);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].done, 1);
    EXPECT_FALSE(fs::exists(ta));
    EXPECT_FALSE(fs::exists(m_folder + "/a.jpg")) << "not restored";
    EXPECT_FALSE(inTrash(m_folder + "/a.jpg")) << "no entry left behind";
    EXPECT_EQ(trashRows(ta), "0");
    EXPECT_EQ(trashRows(tb), "1");

    // Deleted for good from the trash shown: the view lets the item go too.
    image("c.jpg", {"-size", "50x60", "xc:blue"});
    std::vector<ZUV_COPYINF> c;
    ASSERT_EQ(run(2, {}, {m_folder + "/c.jpg"}, 0, &c), 0);
    const std::string tc = c[0].destination;
    show("");
    ASSERT_NE(m_view.item(tc), nullptr);
    EXPECT_EQ(run(3, {}, {tc}, 1, &gone), 0);
    EXPECT_FALSE(fs::exists(tc));
    EXPECT_EQ(trashRows(tc), "0");
    EXPECT_EQ(m_view.item(tc), nullptr);
    EXPECT_EQ(trashRows(tb), "1");
    m_ctrl.reset();

    // Emptied by another program: the trash's next refresh drops the rows.
    const auto item = inTrash(m_folder + "/b.jpg");
    ASSERT_TRUE(item);
    ASSERT_TRUE(fo::purgeFromTrash(*item));
    RecordingView again;
    refreshTrash(again);
    EXPECT_EQ(trashRows(tb), "0");
    EXPECT_EQ(again.item(tb), nullptr);
}

} // namespace
