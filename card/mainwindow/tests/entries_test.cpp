#include "card/mainwindow/entries.h"

#include "mainwin_fixture.h"

#include <functional>

namespace {

using mainwin_test::MainWinHome;

class Entries : public MainWinHome {
protected:
    void SetUp() override
    {
        MainWinHome::SetUp();
        NinEntries_Reset();
    }
    void TearDown() override
    {
        NinEntries_Reset();
        MainWinHome::TearDown();
    }
};

// Every entry, called as the main window's commands call it when no module filled it: the
// general failure under the command's procedure name, and the command's fallback result.
TEST_F(Entries, EmptyEntryShowsTheGeneralMessageUnderTheCommandsName)
{
    const NinEntries& t = NinEntries_Table();
    KpSearchCond cond;
    std::string path = ".csv";
    struct Case {
        const char* proc;
        std::function<bool()> call;  // true when the command's entry ran
    } cases[] = {
        {"mnuNin_F_Syou_Click", [&] { return NinEntry_Run(t.frmKensaku_Main, "mnuNin_F_Syou_Click"); }},
        {"mnuNin_F_Easy_Click", [&] { return NinEntry_Run(t.frmEken_Main, "mnuNin_F_Easy_Click"); }},
        {"mnuNin_F_List_Click", [&] { return NinEntry_Run(t.SearchCondClear, "mnuNin_F_List_Click", cond); }},
        {"mnuNin_F_Ftype_Click", [&] { return NinEntry_Run(t.frmModel_Main, "mnuNin_F_Ftype_Click"); }},
        {"mnuNin_F_AppSet_Click", [&] { return NinEntry_Run(t.frmApp_Main, "mnuNin_F_AppSet_Click"); }},
        {"mnuNin_F_Save_Click", [&] { return NinEntry_Run(t.SaveAsFile, "mnuNin_F_Save_Click", int16_t(0)); }},
        {"mnuNin_F_AppExec_Click",
         [&] { return NinEntry_Run(t.ExecApp, "mnuNin_F_AppExec_Click", std::string("/bin/true"), int16_t(0)); }},
        {"mnuNin_T_OutlookSyncSet_Click", [&] { return NinEntry_Run(t.frmSyncSet, "mnuNin_T_OutlookSyncSet_Click"); }},
        {"Unload_MakeWorkFile",
         [&] { return NinEntry_Value(t.MakeWorkFile, int32_t(-1), "Unload_MakeWorkFile", std::string("/x"), int16_t(-1)) == 0; }},
        {"mnuNin_T_Host_Click",
         [&] { return NinEntry_Value(t.GetWorkFileName, int16_t(-1), "mnuNin_T_Host_Click", path) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc);
        m_rec->shown.clear();
        EXPECT_FALSE(c.call());
        ASSERT_EQ(m_rec->shown.size(), 1u);
        EXPECT_EQ(m_rec->shown[0].text, "プログラムが誤動作しました。");
        EXPECT_EQ(failedProc(), c.proc);
    }
    EXPECT_EQ(path, ".csv");  // an empty entry changes nothing it was given
}

// The search module and the output module register separately; neither wipes the other's
// entries, and a registered entry runs without a message.
TEST_F(Entries, RegistrationsMergeAndRegisteredEntriesRun)
{
    int kensaku = 0;
    int32_t written = 0;
    NinEntries search;
    search.frmKensaku_Main = [&] {
        ++kensaku;
        SearchResult = 0;
        SearchCardId = 42;
        SearchFoldStr = "2/1/0/0/0/0";
    };
    NinEntries output;
    output.MakeWorkFile = [&](const std::string&, int16_t source) {
        written = source;
        return int32_t(0);
    };
    NinEntries_Register(search);
    NinEntries_Register(output);

    const NinEntries& t = NinEntries_Table();
    EXPECT_TRUE(NinEntry_Run(t.frmKensaku_Main, "mnuNin_F_Syou_Click"));
    EXPECT_EQ(kensaku, 1);
    EXPECT_EQ(SearchCardId, 42);
    EXPECT_EQ(NinEntry_Value(t.MakeWorkFile, int32_t(-1), "Unload_MakeWorkFile", std::string("/x"), int16_t(-1)), 0);
    EXPECT_EQ(written, -1);
    EXPECT_TRUE(m_rec->shown.empty());
    // The easy search was never registered: still the general message.
    EXPECT_FALSE(NinEntry_Run(t.frmEken_Main, "mnuNin_F_Easy_Click"));
    EXPECT_EQ(m_rec->shown.size(), 1u);
}

} // namespace
