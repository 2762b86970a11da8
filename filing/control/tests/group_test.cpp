// Grouping files into one TIFF and undoing it on a real folder: pages checked with tiffdump,
// files with cmp, rows and keywords with the sqlite3 tool.

#include "filing/control/tests/grouptest.h"
#include "filing/control/tests/kvpannotated.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "filing/control/zuvkvporient.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/tests/kvtestutil.h"
#include "imaging/thumbnails/zuvlead.h"
#include "platform/com/module.h"
#include "platform/memory/memory.h"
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
    EXPECT_EQ(pages[2].first, "7") << "the JPEG page stays JPEG, stored new-style";
    EXPECT_EQ(tiffannotation::describeFile(m_folder + "/group.tif"),
              tiffannotation::describe({kG4Marks, kRawMarks, {}}))
        << "the marks of the copied and of the coded page go with them";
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

// The JPEG page of a grouped file is taken out again: the page editor rewrites the rest.
TEST_F(GroupTest, JpegPageOfAGroupedFileIsTakenOut)
{
    ZUV_GROUP2 record {};
    fill(record, m_folder + "/group.tif");
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.Group(&record, 1), 0);
    ZUV_TAKEOUT2 rec {};
    std::snprintf(rec.source, sizeof rec.source, "%s", record.target);
    rec.pageCount = 3;
    rec.page = 3;
    CZuvGroup takeOut(nullptr, 0);
    ASSERT_EQ(takeOut.TakeOut(&rec, 1), 0);
    std::unique_ptr<ZUV_TAKEOUT_PAGE[]> taken(rec.pages);
    EXPECT_EQ(pagesOf(record.target).size(), 2u);
    const auto out = pagesOf(rec.target);
    ASSERT_EQ(out.size(), 1u) << rec.target;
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

// A 24-bit BMP page is coded JPEG by the TIFF writer as it is grouped: the page goes in new-style
// (compression 7), so that either page can be taken out again, the page editor copying the other
// as it is stored.
TEST_F(GroupTest, EitherPageOfACodedColourPageAndAG4PageIsTakenOut)
{
    auto run = [](const std::vector<std::string>& args) {
        std::string out;
        kv::testing::runProgram(args, &out, true);
        return out;
    };
    // ImageMagick's normalised root mean square error between a page and a reference picture.
    auto error = [&](const std::string& file, const std::string& reference) {
        const std::string out = run({"compare", "-quiet", "-metric", "RMSE", file, reference, "null:"});
        const auto open = out.find('(');
        return open == std::string::npos ? 1.0 : std::stod(out.substr(open + 1));
    };
    const std::string colour = s_images + "/colour.bmp";
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "64x48", "gradient:yellow-navy", "-type", "TrueColor",
                                       "BMP3:" + colour}, nullptr, true), 0);
    for (int page : {1, 2}) {
        SCOPED_TRACE("page " + std::to_string(page) + " taken out");
        reset();
        fs::copy_file(colour, m_folder + "/colour.bmp");
        {
            CZuvManage manage(nullptr);
            CZuvCtrl ctrl(m_folder.c_str(), &manage);
            RecordingView v;
            kvessa::browse(ctrl, v, 1);
        }
        ZUV_GROUP2 record {};
        fill(record, m_folder + "/group.tif");
        record.memberCount = record.pageCount = 2;
        for (int i = 0; i < 2; ++i) {
            const std::string path = m_folder + "/" + (i == 0 ? "colour.bmp" : "g4.tif");
            std::snprintf(m_pages[i].source, 260, "%s", path.c_str());
            std::snprintf(m_members[i].path, 260, "%s", path.c_str());
        }
        CZuvGroup group(nullptr, 0);
        ASSERT_EQ(group.Group(&record, 1), 0);
        const auto grouped = pagesOf(record.target);
        ASSERT_EQ(grouped.size(), 2u);
        EXPECT_EQ(grouped[0].first, "7") << "the colour page is coded JPEG new-style";

        ZUV_TAKEOUT2 rec {};
        std::snprintf(rec.source, sizeof rec.source, "%s", record.target);
        rec.pageCount = 2;
        rec.page = page;
        CZuvGroup takeOut(nullptr, 0);
        ASSERT_EQ(takeOut.TakeOut(&rec, 1), 0);
        std::unique_ptr<ZUV_TAKEOUT_PAGE[]> taken(rec.pages);
        const std::string colourFile = page == 1 ? rec.target : rec.source;
        const std::string g4File = page == 1 ? rec.source : rec.target;
        ASSERT_EQ(pagesOf(colourFile).size(), 1u);
        EXPECT_EQ(pagesOf(colourFile)[0].first, "7");
        EXPECT_LT(error(colourFile, colour), 0.03) << "the colour page within JPEG's loss";
        // The suite's own reader shows it as the bitmap within the same loss.
        const PagePixels shown = pagePixels(colourFile, 1), bitmap = pagePixels(colour, 1);
        ASSERT_EQ(shown.width, 64);
        ASSERT_EQ(shown.height, 48);
        int worst = 0;
        for (int row = 0; row < 48; ++row)
            for (int x = 0; x < 64; ++x)
                for (int shift : {0, 8, 16})
                    worst = std::max(worst, std::abs(int(shown.at(x, row) >> shift & 255) -
                                                     int(bitmap.at(x, row) >> shift & 255)));
        EXPECT_LE(worst, 16);
        ASSERT_EQ(pagesOf(g4File).size(), 1u);
        EXPECT_EQ(pagesOf(g4File)[0].first, "4");
        EXPECT_EQ(run({"compare", "-quiet", "-metric", "AE", g4File, s_images + "/g4.tif", "null:"}), "0");
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        m_messages.shown.clear();
    }
}

// KVP containers join a grouping page by page (through the KVP class as BMP pages, coded again
// like any decoded page), in the order the record asks; their rows and keywords move with them,
// and the undo gives the container back byte for byte.
TEST_F(GroupTest, KvpMemberPagesJoinTheGroupAndUndoGivesThemBack)
{
    registerKvpClass();
    kvtest::Bytes file = kvtest::header(1, 2, 1);
    kvtest::append(file, twoColourPage(1));
    kvtest::append(file, kvtest::paletteBlock(2, 20, 12));
    kvtest::writeFile(m_folder + "/k.kvp", file);
    kvtest::writeFile(m_dir + "/k.kvp", file);
    const std::string rowsBefore = rowsOf(m_folder);
    const std::string keywordsBefore = keywords();

    // g4.tif, then the container's pages the other way round, then raw.tif.
    const struct {
        const char* file;
        int total, page;
    } order[] = {{"g4.tif", 1, 1}, {"k.kvp", 2, 2}, {"k.kvp", 2, 1}, {"raw.tif", 1, 1}};
    ZUV_GROUP_PAGE pages[4] {};
    for (int i = 0; i < 4; ++i) {
        std::snprintf(pages[i].source, 260, "%s/%s", m_folder.c_str(), order[i].file);
        pages[i].sourceTotal = order[i].total;
        pages[i].page = order[i].page;
        pages[i].displayPage = 1;
    }
    ZUV_GROUP_MEMBER members[3] {};
    const std::pair<const char*, int> memberFiles[] = {{"g4.tif", 1}, {"k.kvp", 2}, {"raw.tif", 1}};
    for (int m = 0; m < 3; ++m) {
        std::snprintf(members[m].path, 260, "%s/%s", m_folder.c_str(), memberFiles[m].first);
        members[m].pageCount = memberFiles[m].second;
        members[m].displayPage = 1;
    }
    ZUV_GROUP2 record {};
    std::snprintf(record.target, sizeof record.target, "%s/group.tif", m_folder.c_str());
    record.memberCount = 3;
    record.pageCount = 4;
    record.pages = pages;
    record.members = members;
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.Group(&record, 1), 0);
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;

    const std::string grouped = m_folder + "/group.tif";
    const auto stored = pagesOf(grouped);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].first, "4") << "the G4 page is still copied as it is stored";
    EXPECT_EQ(stored[1].first, "32773") << "the palette page is coded PackBits";
    EXPECT_EQ(stored[2].first, "4") << "the two-colour page is coded MMR";
    // Every pixel of both container pages, the right way up and the right way round.
    const PagePixels palette = pagePixels(grouped, 2), bw = pagePixels(grouped, 3);
    ASSERT_EQ(palette.width, 20);
    ASSERT_EQ(palette.height, 12);
    ASSERT_EQ(bw.width, kBwWidth);
    ASSERT_EQ(bw.height, kBwHeight);
    int wrong = 0;
    for (int row = 0; row < 12; ++row)
        for (int x = 0; x < 20; ++x) {
            const unsigned i = unsigned((x / 8) + (row / 8) * 3) & 0xFF;  // the fixture's index and colours
            const uint32_t want = uint32_t((i * 5) & 0xFF) << 16 | uint32_t(255 - i) << 8 | i;
            wrong += palette.at(x, row) != want;
        }
    for (int row = 0; row < kBwHeight; ++row)
        for (int x = 0; x < kBwWidth; ++x) wrong += bw.at(x, row) != (blackAt(x, row) ? 0x000000u : 0xFFFFFFu);
    EXPECT_EQ(wrong, 0);
    for (const char* n : {"g4.tif", "k.kvp", "raw.tif"}) EXPECT_FALSE(fs::exists(m_folder + "/" + n)) << n;
    EXPECT_NE(rowsOf(m_folder).find("group.tif|4|4"), std::string::npos);
    EXPECT_EQ(rowsOf(m_folder).find("k.kvp"), std::string::npos);
    EXPECT_EQ(keywords(), "group.tif|1|図面");

    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoGroup(&record), 0);
    for (const char* n : {"g4.tif", "k.kvp", "raw.tif"}) EXPECT_TRUE(same(m_folder + "/" + n, m_dir + "/" + n)) << n;
    EXPECT_FALSE(fs::exists(grouped));
    // The folder's refresh makes no rows for containers; the undo gives the container's pages the
    // plain rows they had in the grouped file, and every other row back as it was.
    std::string rows = rowsOf(m_folder);
    EXPECT_NE(rows.find("k.kvp|1|2\nk.kvp|2|2\n"), std::string::npos) << "both pages ended, whatever their order: "
                                                                      << rows;
    rows = std::regex_replace(rows, std::regex("k\\.kvp\\|[^\n]*\n"), "");
    EXPECT_EQ(rows, rowsBefore);
    EXPECT_EQ(keywords(), keywordsBefore);
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

// A catalogued container: each of its pages' own rows (thumbnail, colour, paper, attributes,
// features) and keywords move to the page of the new file it becomes, as any member's do, and the
// undo gives them back to the container's pages.
TEST_F(GroupTest, KvpMemberRowsAndKeywordsMoveWithItsPages)
{
    registerKvpClass();
    kvtest::Bytes file = kvtest::header(1, 2, 1);
    kvtest::append(file, twoColourPage(1));
    kvtest::append(file, kvtest::paletteBlock(2, 20, 12));
    kvtest::writeFile(m_folder + "/k.kvp", file);
    kvtest::writeFile(m_dir + "/k.kvp", file);
    {
        // The container's pages catalogued each with its own thumbnail, attributes and features
        // (written here: the folder's refresh makes no thumbnail of a container), and a keyword.
        CZuvCatalog cat;
        openCatalog(cat, m_folder);
        ISTOPIC topic {};
        topic.brightness = 0.25;
        topic.spectrumX = 3.5;
        const auto written = fs::last_write_time(m_folder + "/k.kvp").time_since_epoch();
        const auto mtime = int64_t(written / std::chrono::seconds(1));
        writeFile(cat, m_folder + "/k.kvp", 2, mtime, mtime, &topic);
        ASSERT_GE(cat.GetMode(nullptr, 1, nullptr, 0, 1, 0), 0);
        ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
        for (int page : {1, 2}) {
            CZuvKeyword list;
            list.Init();
            list.SetKeyword("頁", page == 1 ? "一頁目" : "二頁目");
            ZUV_GDATA g = gdata(m_folder + "/k.kvp", uint32_t(page), 2);
            ASSERT_EQ(cat.SetKeyCatalog(&g, &list, 1, 0), 0);
            list.End();
        }
        cat.CloseDatabase(1);
        cat.CloseDatabase(0);
    }
    // Everything a page's row carries but its name and times.
    auto rowOf = [&](const char* name, int page) {
        return sql(catalogOf(m_folder), std::string("SELECT 色数, 用紙ｻｲｽﾞ, 明度, 特徴色, ｽﾍﾟｸﾄﾙ中心X, ｽﾍﾟｸﾄﾙ中心Y, "
                                                    "hex(ｻﾑﾈｲﾙのBITMAOPINFO構造体), hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ), "
                                                    "hex(Ostrel特徴情報) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '") +
                                            name + "' AND 頁 = " + std::to_string(page));
    };
    auto pageKeywords = [&] {
        return sql(catalogOf(m_folder), "SELECT i.ﾌｧｲﾙ名, i.頁, k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i "
                                        "ON i.画像ID = k.画像ID ORDER BY i.ﾌｧｲﾙ名, i.頁");
    };
    const std::string kvp1 = rowOf("k.kvp", 1), kvp2 = rowOf("k.kvp", 2);
    ASSERT_EQ(kvp1.rfind("24|2|0.25|", 0), 0u) << kvp1;
    ASSERT_NE(kvp1, kvp2) << "each page has a thumbnail and features of its own";
    const std::string rowsBefore = rowsOf(m_folder);
    const std::string keywordsBefore = pageKeywords();
    ASSERT_EQ(keywordsBefore, "g4.tif|1|図面\nk.kvp|1|一頁目\nk.kvp|2|二頁目");

    // g4.tif, then the container's pages the other way round.
    const struct {
        const char* file;
        int total, page;
    } order[] = {{"g4.tif", 1, 1}, {"k.kvp", 2, 2}, {"k.kvp", 2, 1}};
    ZUV_GROUP_PAGE pages[3] {};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(pages[i].source, 260, "%s/%s", m_folder.c_str(), order[i].file);
        pages[i].sourceTotal = order[i].total;
        pages[i].page = order[i].page;
        pages[i].displayPage = 1;
    }
    ZUV_GROUP_MEMBER members[2] {};
    std::snprintf(members[0].path, 260, "%s/g4.tif", m_folder.c_str());
    std::snprintf(members[1].path, 260, "%s/k.kvp", m_folder.c_str());
    members[0].pageCount = 1;
    members[1].pageCount = 2;
    members[0].displayPage = members[1].displayPage = 1;
    ZUV_GROUP2 record {};
    std::snprintf(record.target, sizeof record.target, "%s/group.tif", m_folder.c_str());
    record.memberCount = 2;
    record.pageCount = 3;
    record.pages = pages;
    record.members = members;
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.Group(&record, 1), 0);
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
    EXPECT_EQ(rowOf("group.tif", 2), kvp2);
    EXPECT_EQ(rowOf("group.tif", 3), kvp1);
    EXPECT_EQ(rowOf("k.kvp", 1), "") << "the container's rows are gone with it";
    EXPECT_EQ(pageKeywords(), "group.tif|1|図面\ngroup.tif|2|二頁目\ngroup.tif|3|一頁目");

    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoGroup(&record), 0);
    EXPECT_TRUE(same(m_folder + "/k.kvp", m_dir + "/k.kvp"));
    EXPECT_EQ(rowOf("k.kvp", 1), kvp1);
    EXPECT_EQ(rowOf("k.kvp", 2), kvp2);
    EXPECT_EQ(rowsOf(m_folder), rowsBefore) << "both container pages ended, whatever their order";
    EXPECT_EQ(pageKeywords(), keywordsBefore);
    EXPECT_EQ(members[1].displayEntry, 2) << "the container's shown page is the record's third";
    EXPECT_EQ(members[1].display.GetTotalPage(), 2u);
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

// A container page turned by its quarter-turn code joins the group as it is shown: sizes swapped
// for a quarter turn, every pixel where the turn puts it.
// Groups the one page of a file into `target` without a catalog, and removes the member's backup.
void groupOnePage(const std::string& source, const std::string& target)
{
    ZUV_GROUP_PAGE page {};
    std::snprintf(page.source, 260, "%s", source.c_str());
    page.sourceTotal = page.page = page.displayPage = 1;
    ZUV_GROUP_MEMBER member {};
    std::snprintf(member.path, 260, "%s", source.c_str());
    member.pageCount = member.displayPage = 1;
    ZUV_GROUP2 record {};
    std::snprintf(record.target, sizeof record.target, "%s", target.c_str());
    record.memberCount = record.pageCount = 1;
    record.pages = &page;
    record.members = &member;
    CZuvGroup group(nullptr, 1);
    ASSERT_EQ(group.Group(&record, 1), 0);
    ::unlink(member.backup);
}

// A turned container page joins as the viewer and the thumbnails show it: a right turn (9000)
// shows it a quarter turn clockwise.
TEST_F(GroupTest, TurnedKvpPageJoinsAsShown)
{
    registerKvpClass();
    struct Case {
        int angle;      // the turn given to the stored page (quarter-turn code 0, 1, 2, 3)
        int clockwise;  // how the page is shown, in degrees clockwise from stored
    } const cases[] = {{0, 0}, {9000, 90}, {18000, 180}, {27000, 270}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        kvtest::Bytes bytes = kvtest::header(1, 1, 1);
        kvtest::append(bytes, twoColourPage(1));
        std::string file(bytes.begin(), bytes.end());
        ASSERT_EQ(zuvctl::zuv_TurnKvpOrientation(file, c.angle, 0), c.angle ? 1 : 0);
        kvtest::writeFile(m_folder + "/t.kvp", kvtest::Bytes(file.begin(), file.end()));
        const std::string target = m_folder + "/turned" + std::to_string(c.angle) + ".tif";
        ASSERT_NO_FATAL_FAILURE(groupOnePage(m_folder + "/t.kvp", target));
        const PagePixels shown = pagePixels(target, 1);
        const bool quarter = c.clockwise % 180 != 0;
        ASSERT_EQ(shown.width, quarter ? kBwHeight : kBwWidth);
        ASSERT_EQ(shown.height, quarter ? kBwWidth : kBwHeight);
        int wrong = 0;
        for (int y = 0; y < shown.height; ++y)      // from the top, as shown
            for (int x = 0; x < shown.width; ++x) {
                // The stored pixel (sx, sy from the top) that the clockwise turn brings here.
                int sx = x, sy = y;
                if (c.clockwise == 90) sx = y, sy = kBwHeight - 1 - x;
                if (c.clockwise == 180) sx = kBwWidth - 1 - x, sy = kBwHeight - 1 - y;
                if (c.clockwise == 270) sx = kBwWidth - 1 - y, sy = x;
                const uint32_t want = blackAt(sx, kBwHeight - 1 - sy) ? 0x000000u : 0xFFFFFFu;
                wrong += shown.at(x, shown.height - 1 - y) != want;
            }
        EXPECT_EQ(wrong, 0);
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        m_messages.shown.clear();
    }
}

// A container page's annotations lie on the page as it is shown. With HjSave 1 (as the settings
// sheet writes it, and when it is missing) they become part of the page's picture in the group,
// where they were placed whatever the page's turn; with 0 (or a value the sheet shows as 0) they
// are left out. The annotation block lies in front of its page's image block, where the
// image-file server writes it.
TEST_F(GroupTest, KvpAnnotationsBurnedAsShownOrLeftOut)
{
    registerKvpClass();
    struct Case {
        const char* name;
        int hjSave;  // -1: no value
        int angle;   // the stored page's turn
        bool burned;
    } const cases[] = {
        {"no value", -1, 0, true},
        {"1, page turned a quarter", 1, 9000, true},
        {"1, page turned three quarters", 1, 27000, true},
        {"0", 0, 9000, false},
        {"2, which the settings sheet shows as 0", 2, 0, false},
    };
    // A freehand line 3 pixels wide along row 6 of the shown page, from x 4 to 22.
    std::vector<POINT> line;
    for (LONG x = 4; x <= 22; x += 2) line.push_back(POINT {x, 6});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char key[260] = {};
        ASSERT_GE(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        if (c.hjSave < 0) {
            (void)kv::registry::deleteValue(kv::registry::Hive::CurrentUser, key, "HjSave");
        } else {
            ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, "HjSave", uint32_t(c.hjSave)));
        }
        kvtest::Bytes bytes = kvtest::header(1, 1, 1);
        kvtest::append(bytes, annotationsOf(1, {freehandLine(line, 3)}));
        kvtest::append(bytes, whitePage(1, 64, 32));
        std::string file(bytes.begin(), bytes.end());
        ASSERT_EQ(zuvctl::zuv_TurnKvpOrientation(file, c.angle, 0), c.angle ? 1 : 0);
        kvtest::writeFile(m_folder + "/a.kvp", kvtest::Bytes(file.begin(), file.end()));
        const std::string target = m_folder + (c.burned ? "/burned.tif" : "/left.tif");
        ASSERT_NO_FATAL_FAILURE(groupOnePage(m_folder + "/a.kvp", target));
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        m_messages.shown.clear();

        const PagePixels shown = pagePixels(target, 1);
        ASSERT_EQ(shown.width, c.angle ? 32 : 64);
        ASSERT_EQ(shown.height, c.angle ? 64 : 32);
        int onLine = 0, elsewhere = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x) {
                if (shown.shown(x, y) != 0x000000u) continue;
                (x >= 2 && x <= 24 && y >= 3 && y <= 9 ? onLine : elsewhere) += 1;
            }
        EXPECT_EQ(elsewhere, 0) << "black only where the line was placed";
        if (c.burned) {
            for (int x = 6; x <= 20; ++x) EXPECT_EQ(shown.shown(x, 6), 0x000000u) << x;
        } else {
            EXPECT_EQ(onLine, 0);
        }
        ::unlink(target.c_str());
    }
}

// A container page the KVP class cannot give fails the grouping with nothing changed, the failing
// call named.
TEST_F(GroupTest, UnreadableKvpMemberFailsTheGroupingWithNothingChanged)
{
    registerKvpClass();
    kvtest::Bytes container = kvtest::header(1, 1, 1);
    kvtest::append(container, kvtest::paletteBlock(1, 16, 8));
    // A colour page marked as coded by the container's codec whose bytes are no such stream.
    kvtest::Bytes undecodable = kvtest::header(2, 1, 1);
    kvtest::Bytes page = kvtest::fullColourBlock(1, kvtest::makePicture(16, 8));
    std::memcpy(page.data() + kv::kvp::kImgCodecTag, "ZAVE01", 6);
    kvtest::append(undecodable, page);
    const struct {
        const char* name;
        kvtest::Bytes file;
        int page;
        const char* call;
    } cases[] = {
        {"damaged container", kvtest::Bytes {'n', 'o', 't', ' ', 'a', ' ', 'k', 'v', 'p'}, 1, "OpenFile"},
        {"page past the end", container, 2, "GetImageIF"},
        {"page that cannot be decoded", undecodable, 1, "SaveFile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        kvtest::writeFile(m_folder + "/k.kvp", c.file);
        kvtest::writeFile(m_dir + "/k.kvp", c.file);
        const std::string rowsBefore = rowsOf(m_folder);
        ZUV_GROUP2 record {};
        fill(record, m_folder + "/group.tif");
        std::snprintf(m_pages[2].source, 260, "%s/k.kvp", m_folder.c_str());
        m_pages[2].page = c.page;
        std::snprintf(m_members[2].path, 260, "%s/k.kvp", m_folder.c_str());
        m_messages.shown.clear();
        CZuvGroup group(nullptr, 0);
        EXPECT_EQ(group.Group(&record, 1), -1);
        ASSERT_FALSE(m_messages.shown.empty()) << "the failure is reported";
        EXPECT_EQ(m_messages.shown.back().context, c.call);
        for (const char* n : {"g4.tif", "raw.tif", "k.kvp"}) EXPECT_TRUE(same(m_folder + "/" + n, m_dir + "/" + n)) << n;
        EXPECT_FALSE(fs::exists(m_folder + "/group.tif"));
        EXPECT_EQ(rowsOf(m_folder), rowsBefore);
        for (const auto& m : m_members) EXPECT_EQ(m.backup[0], 0) << "no backup stays behind";
    }
}

} // namespace

namespace ctltest {

// The sample documents a new user's folder starts with, every one selected and grouped in the
// list's order: a form container, a three-page letter, a photograph and a two-page scanned report.
// Every page is one the image-file service reads: the eight pages join one file, in that order,
// with a row each, and the members go.
TEST_F(GroupTest, WholeSampleFolderGroupsIntoOneFile)
{
    registerKvpClass();
    const char* samples = std::getenv("KV_SAMPLES_DIR");
    ASSERT_NE(samples, nullptr);
    const std::pair<const char*, int> files[] = {
        {"sample-form.kvp", 2}, {"sample-letter.tif", 3}, {"sample-photo.jpg", 1}, {"sample-report.pdf", 2}};
    for (const auto& [name, pages] : files) fs::copy_file(fs::path(samples) / name, m_folder + "/" + name);
    {
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        RecordingView v;
        kvessa::browse(ctrl, v, 1);
    }
    ZUV_GROUP_PAGE pages[8] {};
    ZUV_GROUP_MEMBER members[4] {};
    int k = 0, m = 0;
    for (const auto& [name, count] : files) {
        std::snprintf(members[m].path, 260, "%s/%s", m_folder.c_str(), name);
        members[m].pageCount = count;
        members[m++].displayPage = 1;
        for (int p = 1; p <= count; ++p, ++k) {
            std::snprintf(pages[k].source, 260, "%s/%s", m_folder.c_str(), name);
            pages[k].sourceTotal = count;
            pages[k].page = p;
            pages[k].displayPage = 1;
        }
    }
    ZUV_GROUP2 record {};
    std::snprintf(record.target, sizeof record.target, "%s/sample-form.tif", m_folder.c_str());
    record.memberCount = m;
    record.pageCount = k;
    record.pages = pages;
    record.members = members;
    m_messages.shown.clear();
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.Group(&record, 1), 0);
    for (const auto& msg : m_messages.shown) ADD_FAILURE() << msg.number << " " << msg.context;
    EXPECT_EQ(pagesOf(m_folder + "/sample-form.tif").size(), 8u);
    EXPECT_NE(rowsOf(m_folder).find("sample-form.tif|8|8"), std::string::npos) << rowsOf(m_folder);
    for (const auto& [name, count] : files)
        if (std::string(name) != "sample-form.kvp") {
            EXPECT_FALSE(fs::exists(m_folder + "/" + name)) << name;
        }
}

} // namespace ctltest
