/*
 * Tests the guard that names the running command and the automatic output that replaces a file
 * with freshly written card data. Each output case registers a fake writer in the entry table,
 * sets the global settings, calls NinAutoOutput and then inspects the output file, the number of
 * files in its folder and the path the writer was given. The settings, the open-database flag and
 * the entry table are process-wide, so the fixture saves or resets them around every test.
 */
#include "card/mainwindow/state.h"

#include "card/database/kpdb_base.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "mainwin_fixture.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

using mainwin_test::MainWinHome;
namespace fs = std::filesystem;

// The guard is taken only while NinBusyProc is empty. A nested command finds a name there, gets
// took() false, and must leave that name in place when it goes out of scope.
TEST(NinBusyGuard, OnlyTheOutermostCommandFreesIt)
{
    NinBusyProc.clear();
    {
        NinBusy outer("mnuNin_F_Syou_Click");
        EXPECT_TRUE(outer.took());
        {
            NinBusy inner("tvTreeView_NodeClick");
            EXPECT_FALSE(inner.took());
            EXPECT_EQ(NinBusyProc, "mnuNin_F_Syou_Click");
        }
        EXPECT_EQ(NinBusyProc, "mnuNin_F_Syou_Click");
    }
    EXPECT_EQ(NinBusyProc, "");
    // A command that ends by an exception still frees the guard.
    try {
        // Stack unwinding destroys the guard before the handler runs, so the name is already
        // cleared when it is checked afterwards.
        NinBusy g("mnuNin_F_NewFold_Click");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(NinBusyProc, "");
}

// Sets up a state in which automatic output does run: database flag -1, AUTO and AUTOMODE 1, MODEL
// 0 and an existing output file holding "old". Each test changes only what its cases are about.
class AutoOutput : public MainWinHome {
protected:
    void SetUp() override
    {
        MainWinHome::SetUp();
        NinEntries_Reset();
        m_saved = CardApp;
        m_savedOpen = DbOpened;
        DbOpened = -1;
        m_out = (m_home / "out" / "cards.csv").string();
        fs::create_directories(m_home / "out");
        std::ofstream(m_out) << "old";
        CardApp.AUTO = 1;
        CardApp.AUTOPATH = m_out;
        CardApp.MODEL = 0;
        CardApp.AUTOMODE = 1;
    }
    void TearDown() override
    {
        CardApp = m_saved;
        DbOpened = m_savedOpen;
        // The registered writer captures this fixture, so the table must drop it before the
        // fixture is destroyed.
        NinEntries_Reset();
        MainWinHome::TearDown();
    }
    // The writer: writes "new" and answers result; records the path and source it was given.
    void useWriter(int32_t result, bool palm = false)
    {
        NinEntries e;
        // The result is captured by value because the writer is called after useWriter has
        // returned.
        auto w = [this, result](const std::string& path, int16_t source) {
            m_calls.push_back(path);
            m_source = source;
            // The file is written even when the result is a failure, so a failing case leaves
            // partial output that must not reach the real file.
            std::ofstream(path) << "new";
            return result;
        };
        (palm ? e.MakePalmWorkFile : e.MakeWorkFile) = w;
        NinEntries_Register(e);
    }
    std::string outText() const
    {
        std::ifstream in(m_out);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    size_t filesInOut() const
    {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_home / "out"))
            ++n;
        return n;
    }

    CardAppSettings m_saved;
    int16_t m_savedOpen = 0;
    std::string m_out;
    std::vector<std::string> m_calls;
    int16_t m_source = 0;
};

TEST_F(AutoOutput, ReplacesTheOldFileOnlyWhenTheWriteSucceeded)
{
    struct Case {
        const char* name;
        int32_t result;
        const char* text;       // the output file afterwards
        // Zero expects no message; any other value expects exactly one, with a text other than the
        // general failure's.
        int16_t message;        // 0: none
    } cases[] = {
        {"written", 0, "new", 0},
        {"disk full", 61, "old", 1006},
        {"drive not ready", 68, "old", 1007},
        {"drive not ready (71)", 71, "old", 1007},
        {"bad path", 76, "old", 1005},
        {"other failure", 5, "old", 6005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(m_out) << "old";
        NinEntries_Reset();
        useWriter(c.result);
        m_rec->shown.clear();
        m_calls.clear();
        EXPECT_EQ(NinAutoOutput(), c.result);
        ASSERT_EQ(m_calls.size(), 1u);
        // The writer gets a path in the output's own folder. It cannot be the output itself, since
        // failing cases write "new" there and still expect "old" in the output.
        EXPECT_EQ(fs::path(m_calls[0]).parent_path(), fs::path(m_out).parent_path());
        EXPECT_EQ(m_source, -1);
        EXPECT_EQ(outText(), c.text);
        EXPECT_EQ(filesInOut(), 1u);  // no temporary file left behind
        if (c.message == 0) {
            EXPECT_TRUE(m_rec->shown.empty());
        } else {
            ASSERT_EQ(m_rec->shown.size(), 1u);
            EXPECT_NE(m_rec->shown[0].text, "プログラムが誤動作しました。");
        }
    }
}

// The output is the person's file: a new one gets 0666 less the umask, as a saved file does, and
// one written again keeps the mode the person gave it.
TEST_F(AutoOutput, TheOutputTakesTheModeOfThePersonsFiles)
{
    struct Case {
        const char* name;
        int oldMode;   // -1: no file before
        mode_t umask;
        // For a new file this is 0666 with the umask bits removed: 022 gives 0644 and 002 gives
        // 0664. An existing 0640 file stays 0640.
        fs::perms expect;
    } const cases[] = {
        {"new file, umask 022", -1, 022, fs::perms(0644)},
        {"new file, umask 002", -1, 002, fs::perms(0664)},
        {"file made 0640 by the person", 0640, 022, fs::perms(0640)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_out);
        if (c.oldMode >= 0) {
            std::ofstream(m_out) << "old";
            // Set explicitly, because the mode of a file made by ofstream depends on the current
            // umask.
            fs::permissions(m_out, fs::perms(c.oldMode));
        }
        NinEntries_Reset();
        useWriter(0);
        // The umask belongs to the whole process, so it is changed for this one call and put back
        // before any check.
        const mode_t saved = ::umask(c.umask);
        const int32_t result = NinAutoOutput();
        ::umask(saved);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(outText(), "new");
        EXPECT_EQ(fs::status(m_out).permissions() & fs::perms::all, c.expect);
        EXPECT_EQ(filesInOut(), 1u);
    }
}

TEST_F(AutoOutput, WritesNothingUnlessAskedFor)
{
    struct Case {
        const char* name;
        int16_t dbOpened, autoOn, model, autoMode;
        // Empty stands for the fixture's output path, and "+\t" for that path followed by a NUL
        // and a TAB.
        std::string path;
        bool written;
        bool palm;
    } cases[] = {
        {"no database", 0, 1, 0, 1, "", false, false},
        {"AUTO off", -1, 0, 0, 1, "", false, false},
        {"path under 8 characters", -1, 1, 0, 1, "/o.csv ", false, false},
        {"not Palm and AUTOMODE off", -1, 1, 16, 0, "", false, false},
        {"Palm ignores AUTOMODE", -1, 1, 2048, 0, "", true, true},
        {"path with trailing NUL and TAB", -1, 1, 0, 1, "+\t", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NinEntries_Reset();
        // Only one of the two writer entries is filled, so the Palm case passes only if the Palm
        // entry is the one called.
        useWriter(0, c.palm);
        std::ofstream(m_out) << "old";
        m_calls.clear();
        DbOpened = c.dbOpened;
        CardApp.AUTO = c.autoOn;
        CardApp.MODEL = c.model;
        CardApp.AUTOMODE = c.autoMode;
        CardApp.AUTOPATH = c.path == "+\t" ? m_out + std::string(1, '\0') + "\t" : c.path.empty() ? m_out : c.path;
        // Skipping the output also returns 0, so only the call count and the file's text tell the
        // cases apart.
        EXPECT_EQ(NinAutoOutput(), 0);
        EXPECT_EQ(m_calls.size(), c.written ? 1u : 0u);
        EXPECT_EQ(outText(), c.written ? "new" : "old");
    }
}

} // namespace
