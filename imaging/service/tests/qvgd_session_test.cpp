// Sessions, the format table and the entry's checks, each in a module folder laid out for it.
#include "imaging/service/tests/qvgdtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

using namespace qvt;

// Keeps the order of the table, so comparing with a list of ids checks the position of each row as
// well.
std::vector<int> formatIds(const Session& s)
{
    std::vector<int> ids;
    for (int i = 0; i < s.open.formatCount; ++i)
        ids.push_back(s.open.formats[i].formatId);
    return ids;
}

// Each case lays out its own folder and expects the full list of ids in order: plug-in rows first,
// then the built-in rows where the id-10 plug-in is present, and the HTML row last.
TEST(QvgdSessionTest, FormatTableOfModuleFolder)
{
    struct Case {
        const char* name;
        unsigned plugins;
        std::vector<int> ids;
    } const cases[] = {
        {"no plug-ins: the HTML row only", 0, {10000}},
        {"TIFF only", kTiff, {20, 10000}},
        {"all", kTiff | kBmp | kJpg | kT40 | kT60 | kT70,
         {10, 20, 30, 40, 60, 70, 210, 230, 240, 250, 260, 270, 280, 10000}},
        {"the id-10 plug-in brings the seven built-in rows", kTiff | kT10 | kT40,
         {10, 20, 40, 210, 230, 240, 250, 260, 270, 280, 10000}},
    };
    for (const Case& c : cases) {
        ModuleFolder folder(c.plugins);
        Session s(folder);
        ASSERT_TRUE(s.ok) << c.name;
        // The session of the previous case ended with its loop round, so handle 1 is free again.
        EXPECT_EQ(s.handle, 1) << c.name;
        EXPECT_EQ(formatIds(s), c.ids) << c.name;
        EXPECT_EQ(s.open.one, 1);
        EXPECT_EQ(s.open.defaultSaveRow, 0);
        const int32_t fixed[6] = {0, 1, 1000, 1, 0, -4};
        EXPECT_EQ(std::memcmp(s.open.fixed, fixed, sizeof fixed), 0) << c.name;
        const IMG_FORMATDESC& html = s.open.formats[s.open.formatCount - 1];
        EXPECT_EQ(html.documentFlag, 1);
        EXPECT_STREQ(html.extensions[0], "htm");
        EXPECT_STREQ(html.extensions[1], "html");
    }
}

TEST(QvgdSessionTest, HtmlRowTakesTheTiffCodes)
{
    ModuleFolder folder(kTiff);
    Session s(folder);
    ASSERT_TRUE(s.ok);
    // With the TIFF plug-in alone, row 0 is TIFF and row 1 is HTML.
    const IMG_FORMATDESC& html = s.open.formats[1];
    // Must stop the test on a smaller count, because the next line reads three codes.
    ASSERT_EQ(html.compressionCount, 3);
    EXPECT_EQ(std::vector<int>(html.compression, html.compression + 3), (std::vector<int>{40, 80, 63}));
}

TEST(QvgdSessionTest, BuiltInRowsShareTheHostPlugin)
{
    ModuleFolder folder(kT10);
    // Stays open during the test, so the checks below run on a session that is the second user of
    // the plug-in.
    Session first(folder);
    Session s(folder);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.open.formatCount, 9) << "one plug-in + 7 built-in rows + the HTML row";
    // Row 0 is the plug-in's own, rows 1 to 7 are the built-in ones with ids 210 to 280, and row 8
    // is HTML; so index 6 is id 270 and index 7 is id 280.
    const IMG_FORMATDESC& pcd = s.open.formats[6];
    EXPECT_EQ(pcd.formatId, 270);
    EXPECT_EQ(pcd.canSave, 0);
    EXPECT_STREQ(pcd.extensions[0], "pcd");
    EXPECT_STREQ(s.open.formats[1].extensions[1], "dcx");
    // FPX keeps its id but is offered for neither open nor save: the imaging kit has no codec.
    const IMG_FORMATDESC& fpx = s.open.formats[7];
    EXPECT_EQ(fpx.formatId, 280);
    EXPECT_EQ(fpx.canLoad, 0);
    EXPECT_EQ(fpx.canSave, 0);
    // A file the id-10 plug-in claims is claimed through its row, asked first.
    std::ofstream(folder.dir() / "ten.qvt") << "QVT 10:10\n";
    IMG_PAGEIO p{};
    std::strcpy(p.path, (folder.dir() / "ten.qvt").c_str());
    p.page = 1;
    ASSERT_EQ(s.call(QVGD_CMD_GETFILEINFO, &p), 1) << s.lastError();
    EXPECT_EQ(p.formatId, 10);
}

// The first session sees the TIFF plug-in and ends before its file is deleted. The second finds
// the HTML row alone, yet that row still has the three TIFF codes, so they must outlive the
// session that read them.
TEST(QvgdSessionTest, HtmlRowKeepsTheFirstTiffCodes)
{
    ModuleFolder folder(kTiff);
    {
        Session s(folder);
        ASSERT_TRUE(s.ok);
    }
    fs::remove(folder.dir() / "qvimgtif.so");
    Session s(folder);
    ASSERT_EQ(s.open.formatCount, 1);
    EXPECT_EQ(s.open.formats[0].compressionCount, 3);
    EXPECT_EQ(s.open.formats[0].compression[0], 40);
}

TEST(QvgdSessionTest, SessionsSharePluginsAndReuseHandles)
{
    ModuleFolder folder(kTiff | kT40);
    EXPECT_FALSE(folder.pluginLoaded("qvimgtif.so"));
    // Held by pointer, so that each session can be closed at a chosen moment while the other goes
    // on.
    auto a = std::make_unique<Session>(folder);
    ASSERT_TRUE(a->ok);
    EXPECT_TRUE(folder.pluginLoaded("qvimgtif.so"));
    auto b = std::make_unique<Session>(folder);
    ASSERT_TRUE(b->ok);
    EXPECT_EQ(a->handle, 1);
    EXPECT_EQ(b->handle, 2);
    EXPECT_EQ(formatIds(*b), formatIds(*a));

    a->close();
    EXPECT_TRUE(folder.pluginLoaded("qvimgtif.so")) << "the second session keeps the plug-ins";
    // The second session still reads through its plug-in session.
    kvtest::writeTiff(folder.dir() / "p.tif", kvtest::tiffSpec(16, 8, 1, 1, 0, 1), std::vector<uint8_t>(16, 0));
    IMG_PAGEIO page{};
    std::strcpy(page.path, (folder.dir() / "p.tif").c_str());
    page.page = 1;
    EXPECT_EQ(b->call(QVGD_CMD_GETFILEINFO, &page), 1) << b->lastError();
    EXPECT_EQ(page.formatId, 20);

    // Handle 1 was given back by the first session while 2 is still in use, so the new session
    // fills the gap instead of getting 3.
    Session c(folder);
    EXPECT_EQ(c.handle, 1) << "the lowest free handle is given again";
    c.close();
    // With the other two closed, this is the last session and the plug-ins have to go with it.
    b->close();
    EXPECT_FALSE(folder.pluginLoaded("qvimgtif.so")) << "the last close frees the plug-ins";
    EXPECT_FALSE(folder.pluginLoaded("V7azovur.so"));

    Session d(folder);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(formatIds(d), (std::vector<int>{20, 40, 10000})) << "discovered again";
}

// Each row breaks one condition of opening and leaves the others in order, so the code in the log
// points to that condition.
TEST(QvgdSessionTest, OpenFailures)
{
    struct Case {
        const char* name;
        bool deskew, mof;
        const char* caption;
        int errorDisplay;
        int code;
    } const cases[] = {
        {"empty caption", true, true, "", 0, 1002},
        {"error display 2", true, true, "test", 2, 1003},
        {"no deskew library", false, true, "test", 0, 1522},
        {"no document maker", true, false, "test", 0, 1522},
    };
    for (const Case& c : cases) {
        ModuleFolder folder(kTiff, c.deskew, c.mof);
        removeLog();
        Session s(folder, c.errorDisplay, c.caption);
        EXPECT_FALSE(s.ok) << c.name;
        EXPECT_NE(logText().find("AppErr=" + std::to_string(c.code) + "\r\n"), std::string::npos) << c.name;
        EXPECT_NE(logText().find("QvgdfDllOpen\r\n"), std::string::npos) << c.name;
        ASSERT_EQ(boxes().boxes.size(), 1u) << c.name << ": a failed open always shows its box";
        EXPECT_EQ(boxes().boxes[0].caption, "qvgd_file") << c.name;
        // No slot was taken.
        Session t(folder);
        // After a failure caused by the caption or the error display, a normal open works and must
        // get handle 1. In the two 1522 cases the folder still lacks its library, so a second open
        // has no handle to compare.
        if (c.code != 1522) {
            EXPECT_EQ(t.handle, 1) << c.name;
        }
    }
}

// Bad handles and a null param are reported in the log and a box, and leave the session's last
// error alone. An unknown command on a valid handle does the opposite: it sets the last error and
// stays silent.
TEST(QvgdSessionTest, EntryChecks)
{
    ModuleFolder folder(0);
    Session s(folder, 0, "caller");
    ASSERT_TRUE(s.ok);
    int32_t out[4] = {};

    struct Case {
        const char* name;
        int command;
        int handle;
        bool nullParam;
        int code;     // the code the entry reports
        bool logged;  // a log record and a "qvgd_file" box
    } const cases[] = {
        {"handle 0", 3, 0, false, 1001, true},
        {"closed handle", 3, 7, false, 1001, true},
        {"handle 1000", 3, 1000, false, 1001, true},
        {"negative handle", 3, -5, false, 1001, true},
        {"huge handle", 3, 1 << 30, false, 1001, true},
        {"null param", 10, 1, true, 1004, true},
        {"command 5", 5, 1, false, 1005, false},
        {"command 20", 20, 1, false, 1005, false},
        {"command 0", 0, 1, false, 1005, false},
    };
    for (const Case& c : cases) {
        removeLog();
        boxes().boxes.clear();
        // A known last error, to see whether the entry changed it.
        IMG_PAGEIO missing{};
        std::strcpy(missing.path, "/nonexistent/x.tif");
        missing.page = 1;
        // Meant to fail: it leaves 1532 as the last error, a code that no case below expects.
        ASSERT_EQ(s.call(QVGD_CMD_GETFILEINFO, &missing), 0);
        ASSERT_EQ(s.lastError(), 1532);
        // The failed call above may have left its own log and boxes; they go now, so that what
        // follows is due to the case alone.
        boxes().boxes.clear();
        removeLog();

        // Goes through the folder instead of the session, because the case supplies its own
        // handle.
        EXPECT_EQ(folder.call(c.command, c.handle, c.nullParam ? nullptr : out), 0) << c.name;
        const std::string log = logText();
        if (c.logged) {
            EXPECT_NE(log.find("QvgdFileEntry\r\n"), std::string::npos) << c.name;
            EXPECT_NE(log.find("AppErr=" + std::to_string(c.code)), std::string::npos) << c.name;
            ASSERT_EQ(boxes().boxes.size(), 1u) << c.name;
            EXPECT_EQ(boxes().boxes[0].caption, "qvgd_file") << c.name << ": shown whatever the error display";
            EXPECT_EQ(s.lastError(), 1532) << c.name << ": the session's last error is untouched";
        } else {
            EXPECT_TRUE(log.empty()) << c.name;
            EXPECT_TRUE(boxes().boxes.empty()) << c.name;
            EXPECT_EQ(s.lastError(), c.code) << c.name;
            // Reading the error is itself a command, so the second read shows that the first did
            // not reset it.
            EXPECT_EQ(s.lastError(), c.code) << c.name << ": command 4 does not clear";
        }
    }
    EXPECT_EQ(folder.call(QVGD_CMD_CLOSE, s.handle, nullptr), 1) << "close takes no param";
    // The handle was closed directly through the entry, so the session object must not keep it.
    s.handle = 0;
}

// The same failure runs with both settings: the return value, the last error and the log record
// are the same, and the box with the caller's caption appears for 1 but not for 0.
TEST(QvgdSessionTest, BoxesFollowTheErrorDisplay)
{
    ModuleFolder folder(0);
    for (int display : {0, 1}) {
        Session s(folder, display, "Caller");
        ASSERT_TRUE(s.ok);
        // Boxes are collected in one shared list, so it is emptied before they are counted.
        boxes().boxes.clear();
        const auto file = folder.dir() / "any.bin";
        kvtest::writeBytes(file, std::vector<uint8_t>(64, 7));
        IMG_PAGEIO page{};
        std::strcpy(page.path, file.c_str());
        page.page = 1;
        EXPECT_EQ(s.call(QVGD_CMD_GETFILEINFO, &page), 0);
        EXPECT_EQ(s.lastError(), 1521) << "no plug-in claims the file";
        EXPECT_NE(logText().find("QvgdfGetFileInfo\r\n"), std::string::npos);
        if (display == 1) {
            ASSERT_EQ(boxes().boxes.size(), 1u);
            EXPECT_EQ(boxes().boxes[0].caption, "Caller");
            EXPECT_NE(boxes().boxes[0].text.find("サポートされていないファイル形式です。"), std::string::npos);
        } else {
            EXPECT_TRUE(boxes().boxes.empty());
        }
    }
}

TEST(QvgdSessionTest, NoHandleBeyond999)
{
    ModuleFolder folder(0);
    // The vector keeps the sessions alive; a session that ended within the loop would give its
    // handle back and the limit would not be reached.
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 1; i <= 999; ++i) {
        sessions.push_back(std::make_unique<Session>(folder));
        ASSERT_EQ(sessions.back()->handle, i);
    }
    Session extra(folder);
    EXPECT_FALSE(extra.ok);
    EXPECT_NE(logText().find("AppErr=1507\r\n"), std::string::npos);
    // Index 499 holds handle 500, since handles start at 1. The failed open above took no slot, so
    // 500 is the one free handle.
    sessions[499].reset();
    Session again(folder);
    EXPECT_EQ(again.handle, 500);
}

TEST(QvgdSessionTest, Version)
{
    ModuleFolder folder(0);
    Session s(folder);
    // Filled with -1, so a call that returns 1 without writing leaves a sum of -4 and fails the
    // check.
    int32_t v[4] = {-1, -1, -1, -1};
    ASSERT_EQ(s.call(QVGD_CMD_GETVERSION, v), 1);
    EXPECT_GT(v[0] + v[1] + v[2] + v[3], 0);
}

} // namespace
