/*
 * Checks how the extra menu is set up from its ini file and how its actions run around closing and
 * reopening the database. The tests write a configuration into a temporary home, call
 * ExtraMenu_Init or ExtraMenu_Exec on a FakeMainWindow and compare its fields and event list. The
 * command line splitter is tested on its own, without a window.
 */
#include "card/frame/extramenu.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/q7rmcadm/q7rmcadm.h"
#include "card/q7rmcudb/q7rmcudb.h"
#include "fake_window.h"
#include "temp_home.h"

#include <algorithm>

namespace {

class ExtraMenu : public TempHome {
protected:
    // ExtraMenu_Init can change the version text and the help path, so both globals are set again
    // before each test.
    void SetUp() override
    {
        TempHome::SetUp();
        m_config = home() / "config" / "kpcard-extramenu.ini";
        ProductVersion = "V1.1L10";
        HelpFilePath = "/opt/kp/kpcard.hlp";
    }
    void configure(const std::string& text)
    {
        writeFile(m_config, text);
        (void)kv::profile::flush();
    }
    fs::path m_config;
};

TEST_F(ExtraMenu, NotConfiguredLeavesEverything)
{
    FakeMainWindow w;
    EXPECT_EQ(ExtraMenu_Init(w), 0);
    EXPECT_FALSE(w.extraVisible);
    EXPECT_EQ(ProductVersion, "V1.1L10");
    EXPECT_EQ(ExtraMenu_Exec(w, 0), 0);
    EXPECT_TRUE(w.events.empty());
}

TEST_F(ExtraMenu, SlotWithoutCaptionIsHidden)
{
    // ENTRY1 has an action but no caption, which must be enough to hide its slot.
    configure("[MENU]\nTITLE=拡張\nABOUT=Ext 2\nHELP=/opt/ext/ext.hlp\n"
              "[ENTRY0]\nCAPTION=転送\nACTION0=true\n[ENTRY1]\nACTION0=true\n");
    FakeMainWindow w;
    EXPECT_EQ(ExtraMenu_Init(w), 0);
    EXPECT_TRUE(w.extraVisible);
    EXPECT_EQ(w.extraCaption, "拡張");
    EXPECT_EQ(w.slots[0], (std::pair<std::string, bool>{"転送", true}));
    EXPECT_FALSE(w.slots[1].second);
    EXPECT_EQ(ProductVersion, "V1.1L10 Ext 2");
    EXPECT_EQ(HelpFilePath, "/opt/ext/ext.hlp");
}

TEST_F(ExtraMenu, ActionsRunInOrderWithArgumentsAndAreWaitedFor)
{
    fs::path out = home() / "out dir";
    fs::create_directories(out);
    std::string tooLong(300, 'x');
    // The delay exposes an action that is not waited for: the copy would start before the log
    // exists. ACTION1, 300 characters long, must not keep ACTION2 from running, and the names with
    // blanks show that a quoted argument stays whole.
    configure("[MENU]\nTITLE=T\n[ENTRY0]\nCAPTION=C\nCLOSEDB=1\n"
              "ACTION0=sh -c \"sleep 0.3; echo first >> '" + (out / "log").string() + "'\"\n"
              "ACTION1=" + tooLong + "\n"
              "ACTION2=cp \"" + (out / "log").string() + "\" \"" + (out / "copy of log").string() + "\"\n");
    FakeMainWindow w;
    w.mode = 2;
    w.cardId = 77;
    // The blanks around the key must be gone both in LASTFOLDSTR and in the folder selected after
    // the reload.
    w.folder = " 2/1/3/0/0/0 ";
    CardDbPath = "/data/cards/KVCARD.MDB";
    std::vector<std::string> userDbCalls;
    q7rmcudb::setCreateHook([&](const char* u, const char* c) {
        userDbCalls.push_back(std::string(u) + "|" + c);
        return 0;
    });
    EXPECT_EQ(ExtraMenu_Exec(w, 0), 0);
    // The hook refers to the local vector, so it has to be removed before this test returns.
    q7rmcudb::setCreateHook({});

    // The first action had ended (and written) before the third copied its output.
    std::ifstream copy(out / "copy of log");
    std::string line;
    std::getline(copy, line);
    EXPECT_EQ(line, "first");
    // The window's close rebuilds the user name database; the menu asks for no second one.
    EXPECT_TRUE(userDbCalls.empty());
    EXPECT_EQ(CardCommon.LASTVIEWMODE, 2);
    EXPECT_EQ(CardCommon.LASTCARDID, 77);
    EXPECT_EQ(CardCommon.LASTFOLDSTR, "2/1/3/0/0/0");
    // View mode 0 while the database is open (it stores the shown card), then the close.
    const std::vector<std::string> want = {"RunNinFunc 2 0", "free image", "closedb", "clear", "disable", "hide", "show", "enable", "raise",
                                           "loaddb", "menus on", "select 2/1/3/0/0/0"};
    EXPECT_EQ(w.events, want);
}

TEST_F(ExtraMenu, CommandLineSplitting)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(q7rmcadm::splitCommandLine("prog a  \"b c\" d"), (V{"prog", "a", "b c", "d"}));
    // An empty pair of quotes still counts as an argument, whereas a run of blanks produces none.
    EXPECT_EQ(q7rmcadm::splitCommandLine("prog \"\""), (V{"prog", ""}));
    EXPECT_EQ(q7rmcadm::splitCommandLine("  "), V{});
    // Shell syntax is an ordinary argument: nothing is expanded or chained.
    EXPECT_EQ(q7rmcadm::splitCommandLine("echo $HOME; rm x"), (V{"echo", "$HOME;", "rm", "x"}));
}

} // namespace
