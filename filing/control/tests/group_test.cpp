// Grouping files into one TIFF and undoing it on a real folder: pages checked with tiffdump,
// files with cmp, rows and keywords with the sqlite3 tool.

#include "filing/control/tests/grouptest.h"

#include "imaging/container/tests/kvtestutil.h"
#include "platform/ui/progressdlg.h"

namespace {

using namespace ctltest;

TEST_F(GroupTest, GroupsCopyingStoredPagesAndUndoGivesEverythingBack)
{
    const std::string rowsBefore = rowsOf(m_folder);
    ZUV_GROUP2 record {};
    fill(record, m_folder + "/group.tif");
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.Group(&record, 1), 0);
    EXPECT_STREQ(record.target, (m_folder + "/group.tif").c_str());
    const auto pages = pagesOf(m_folder + "/group.tif");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].first, "4") << "the G4 page is copied as it is stored";
    EXPECT_EQ(pages[0].second, pagesOf(m_dir + "/g4.tif").at(0).second) << "same stored bytes";
    EXPECT_EQ(pages[1].first, "4") << "the uncompressed two-colour page is coded MMR";
    EXPECT_TRUE(pages[2].first == "6" || pages[2].first == "7") << "the JPEG page stays JPEG: " << pages[2].first;
    for (const char* n : kMembers) EXPECT_FALSE(fs::exists(m_folder + "/" + n)) << n;
    EXPECT_EQ(rowsOf(m_folder), "group.tif|1|3\ngroup.tif|2|3\ngroup.tif|3|3");
    EXPECT_EQ(keywords(), "group.tif|1|図面");
    EXPECT_EQ(record.targetDisplay.GetTotalPage(), 3u);
    for (const auto& m : m_members) EXPECT_TRUE(fs::exists(m.backup)) << m.backup;

    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoGroup(&record), 0);
    EXPECT_TRUE(membersIntact());
    EXPECT_FALSE(fs::exists(m_folder + "/group.tif"));
    EXPECT_EQ(rowsOf(m_folder), rowsBefore);
    EXPECT_EQ(keywords(), "g4.tif|1|図面");
    for (const auto& m : m_members) EXPECT_EQ(m.backup[0], 0) << "backups are dropped once used";
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

TEST_F(GroupTest, ForeignFileAtTheTargetStaysAndReadOnlyResultBlocksTheUndo)
{
    std::ofstream(m_folder + "/group.tif") << "someone else's";
    ZUV_GROUP2 record {};
    fill(record, m_folder + "/group.tif");
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.Group(&record, 1), 0);
    EXPECT_STREQ(record.target, (m_folder + "/group (2).tif").c_str());
    std::ifstream in(m_folder + "/group.tif");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");

    ASSERT_TRUE(fo::setReadOnly(record.target, true));
    CZuvGroup undo(nullptr, 0);
    EXPECT_EQ(undo.UndoGroup(&record), -1);
    EXPECT_TRUE(fs::exists(record.target));
    for (const char* n : kMembers) EXPECT_FALSE(fs::exists(m_folder + "/" + n));
    EXPECT_TRUE(m_messages.shown.empty()) << "refused without a message";
}

TEST_F(GroupTest, SettingsGiveTheFormatCodes)
{
    struct Case {
        const char* name;
        int bw;
        int code;
    } const cases[] = {{"missing", -1, 6}, {"MMR", 2, 8}, {"KVP", 5, 18}, {"unknown", 9, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char key[260] = {};
        ASSERT_GE(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        if (c.bw < 0) {
            (void)kv::registry::deleteValue(kv::registry::Hive::CurrentUser, key, "BWIMG");
        } else {
            ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, "BWIMG", uint32_t(c.bw)));
        }
        CZuvGroup group(nullptr, 0);
        EXPECT_EQ(group.TwoColourCode(), c.code);
        EXPECT_EQ(group.GroupingCode(), 6);
    }
}

TEST_F(GroupTest, IsExistLzwAsksTheKitPageByPage)
{
    const std::string raw = m_dir + "/raw.tif";
    const std::string lzw = m_dir + "/lzw.tif";
    const std::string mixed = m_dir + "/mixed.tif";
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", "-c", "lzw", raw, lzw}, nullptr, true), 0);
    ASSERT_EQ(kv::testing::runProgram({"tiffcp", m_dir + "/g4.tif", lzw, mixed}, nullptr, true), 0);
    struct Case {
        const char* name;
        std::string path;
        int pages;
        short lzw;
    } const cases[] = {
        {"LZW page", lzw, 1, 1},
        {"LZW second page", mixed, 2, 1},
        {"only the first page asked", mixed, 1, 0},
        {"no page asked", lzw, 0, 0},
        {"G4 page", m_dir + "/g4.tif", 1, 0},
        {"JPEG file", m_dir + "/photo.jpg", 1, 0},
        {"page past the end ends the question", m_dir + "/g4.tif", 3, 0},
        {"missing file", m_dir + "/gone.tif", 1, 0},
    };
    CZuvGroup group(nullptr, 0);
    for (const Case& c : cases) EXPECT_EQ(group.IsExistLZW(c.path.c_str(), c.pages), c.lzw) << c.name;
}

// Cancel in the grouping's progress window before the new file is built changes nothing.
TEST_F(GroupTest, CancelBeforeTheNewFileChangesNothing)
{
    const std::string rowsBefore = rowsOf(m_folder);
    auto previous = kv::ui::setProgressHook([](kv::ui::CProgressDlg& dlg) {
        if (dlg.pos() == 2) dlg.Cancel();
    });
    ZUV_GROUP2 record {};
    fill(record, m_folder + "/group.tif");
    CZuvGroup group(nullptr, 0);
    const short grouped = group.Group(&record, 1);
    kv::ui::setProgressHook(previous);
    EXPECT_EQ(grouped, -1);
    EXPECT_TRUE(membersIntact());
    EXPECT_FALSE(fs::exists(m_folder + "/group.tif"));
    EXPECT_EQ(rowsOf(m_folder), rowsBefore);
    for (const auto& m : m_members) EXPECT_EQ(m.backup[0], 0) << "the backups made go again";
    EXPECT_TRUE(m_messages.shown.empty()) << "a cancel shows no message";
}

// A KVP container among the members is not grouped (its pages reach a TIFF file only through a
// KVP class that writes other formats): the grouping fails with nothing changed.
TEST_F(GroupTest, KvpMemberFailsTheGroupingWithNothingChanged)
{
    kvtest::Bytes file = kvtest::header(1, 1, 1);
    kvtest::append(file, kvtest::paletteBlock(1, 16, 8));
    kvtest::writeFile(m_folder + "/k.kvp", file);
    kvtest::writeFile(m_dir + "/k.kvp", file);
    const std::string rowsBefore = rowsOf(m_folder);
    ZUV_GROUP2 record {};
    fill(record, m_folder + "/group.tif");
    std::snprintf(m_pages[2].source, 260, "%s/k.kvp", m_folder.c_str());
    std::snprintf(m_members[2].path, 260, "%s/k.kvp", m_folder.c_str());
    CZuvGroup group(nullptr, 0);
    EXPECT_EQ(group.Group(&record, 1), -1);
    EXPECT_FALSE(m_messages.shown.empty()) << "the failure is reported";
    for (const char* n : {"g4.tif", "raw.tif", "k.kvp"}) EXPECT_TRUE(same(m_folder + "/" + n, m_dir + "/" + n)) << n;
    EXPECT_FALSE(fs::exists(m_folder + "/group.tif"));
    EXPECT_EQ(rowsOf(m_folder), rowsBefore);
    for (const auto& m : m_members) EXPECT_EQ(m.backup[0], 0) << "no backup stays behind";
}

} // namespace
