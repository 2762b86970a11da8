// The folder picker over a main tree built in the test, answered through the test driver.
#include "card/views/frmfoldsel.h"

#include "card/frame/kankyou.h"
#include "card/views/mdltreeview.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using kv::ui::testing::Driver;
using namespace kv::ui::forms;

namespace {

// Checks the folder picker, a modal dialog that shows a copy of the main tree and reports back
// through globals. SetUp builds a small main tree and registers it with FoldSel_SetMainTree. The
// pick helper then sets FoldSelIndex and FoldSelRootOk, queues a script with the driver and opens
// the dialog, so the script clicks nodes while the modal call runs. Afterwards the tests read
// FoldSelResult, 0 for a new choice and -1 for a cancel, and FoldSelIndex, which counts nodes of
// the main tree.
class FoldSel : public ::testing::Test {
protected:
    void SetUp() override
    {
        HelpFilePath = "/opt/kpcard/kpcard.hlp";
        m_main = std::make_unique<Form>("frmMainTree");
        m_tree = &m_main->add<TreeView>("tvTreeView");
        // 1 root, 2 desktop, 3 X (removed below), 4 A, 5 A1 under A, 6 B: after the removal the
        // main tree's indexes are 1 root, 2 desktop, 3 A, 4 A1, 5 B.
        TreeAddNode(*m_tree, 0, kTreeRootText, kTreeRootTag, kPicRoot, 0);
        TreeAddNode(*m_tree, 4, kDesktopFoldName, kDesktopFoldStr, kPicClosed, 1);
        TreeAddNode(*m_tree, 4, "X", "1/3/0/0/0/0", kPicClosed, 1);
        TreeAddNode(*m_tree, 4, "A", "1/2/0/0/0/0", kPicClosed, 1);
        // The parent 4 is A's index at this moment, while X still holds 3.
        TreeAddNode(*m_tree, 4, "A1", "2/2/1/0/0/0", kPicClosed, 4);
        TreeAddNode(*m_tree, 4, "B", "1/4/0/0/0/0", kPicClosed, 1);
        m_tree->remove(m_tree->node(3));
        m_tree->setSelectedItem(m_tree->node(4));
        FoldSel_SetMainTree(m_tree);
        FoldSelLeft = 1500;
        FoldSelTop = 1200;
    }
    // Withdraws the tree while m_main still owns it, as the fixture's members are destroyed only
    // after TearDown.
    void TearDown() override { FoldSel_SetMainTree(nullptr); }
    // Shows the picker with the preselection and root rule; script runs on it.
    void pick(int32_t preselect, int16_t rootOk, std::function<void(FrmFoldSel&)> script)
    {
        FoldSelResult = -1;
        FoldSelIndex = preselect;
        FoldSelRootOk = rootOk;
        // Queued first because the modal call returns only once the dialog has closed.
        m_driver.onModal("frmFoldSel", [script](Form& f) { script(dynamic_cast<FrmFoldSel&>(f)); });
        FrmFoldSel_ShowModal();
    }
    static TreeView& tree(FrmFoldSel& f) { return f.get<TreeView>("tvSelectTreeView"); }
    static std::string label(FrmFoldSel& f) { return f.get<Label>("lblFoldName").caption(); }
    static CommandButton& ok(FrmFoldSel& f) { return f.get<CommandButton>("cmdOK"); }
    Driver m_driver;
    std::unique_ptr<Form> m_main;
    TreeView* m_tree = nullptr;
};

TEST_F(FoldSel, PreselectsAndReturnsMainTreeIndexes)
{
    struct Case {
        const char* name;
        int32_t preselect;
        int16_t rootOk;
        // A negative number clicks node 5 first and then the node of the opposite sign: -3 clicks
        // B, then A.
        int click;            // node of the copy to click, 0 none
        // Ending on the preselected folder counts as a cancel: 3 ending on 3 gives -1 and index 3,
        // while 3 ending on 2 gives 0 and 2.
        int32_t result, index;
        const char* shown;    // label when opened
    };
    const Case cases[] = {
        {"the main tree's selection", 0, 0, 5, 0, 5, "A1"},
        {"a given folder", 3, 0, 2, 0, 2, "A"},
        {"a folder beyond the tree opens on the root", 40, 1, 3, 0, 3, "名刺ﾌｫﾙﾀﾞ"},
        {"OK on the preselected folder is a cancel", 3, 0, 0, -1, 3, "A"},
        {"the root where it is allowed", 3, 1, 1, 0, 1, "A"},
        {"clicking back to the preselection", 3, 0, -3, -1, 3, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shown;
        pick(c.preselect, c.rootOk, [&](FrmFoldSel& f) {
            shown = label(f);
            if (c.click > 0) {
                tree(f).clickNode(tree(f).node(c.click));
            } else if (c.click < 0) {
                tree(f).clickNode(tree(f).node(5));
                tree(f).clickNode(tree(f).node(-c.click));
            }
            ok(f).fireClick();
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(FoldSelResult, c.result);
        EXPECT_EQ(FoldSelIndex, c.index);
    }
}

TEST_F(FoldSel, TheRootCannotBeChosenWhereItIsNotAllowed)
{
    pick(1, 0, [&](FrmFoldSel& f) {
        // Opening on the root leaves OK enabled, though pressing it has no effect. A later click
        // on the root disables it, and a click on another folder enables it again.
        EXPECT_TRUE(ok(f).enabled());
        ok(f).fireClick();
        EXPECT_TRUE(f.loaded());          // OK does nothing on the root
        tree(f).clickNode(tree(f).node(3));
        EXPECT_EQ(tree(f).node(3)->image, kPicOpen);
        tree(f).clickNode(tree(f).node(1));
        EXPECT_FALSE(ok(f).enabled());
        // A loses the open picture as soon as it is no longer current, whereas the root keeps its
        // own picture even when clicked.
        EXPECT_EQ(tree(f).node(3)->image, kPicClosed);
        EXPECT_EQ(tree(f).node(1)->image, kPicRoot);
        tree(f).clickNode(tree(f).node(5));
        EXPECT_TRUE(ok(f).enabled());
        EXPECT_EQ(label(f), "B");
        ok(f).fireClick();
    });
    EXPECT_EQ(FoldSelResult, 0);
    EXPECT_EQ(FoldSelIndex, 5);
}

TEST_F(FoldSel, CollapsingTheCurrentFoldersParentMakesItCurrent)
{
    pick(4, 0, [&](FrmFoldSel& f) {
        EXPECT_EQ(tree(f).node(4)->image, kPicOpen);
        auto* w = static_cast<QTreeWidget*>(tree(f).widget());
        // Qt counts children from 0, unlike node(): the root's child 0 is the desktop and child 1
        // is A.
        w->collapseItem(w->topLevelItem(0)->child(1));   // A, the parent of A1
        EXPECT_EQ(f.currentIndex(), 3);
        EXPECT_EQ(label(f), "A");
        EXPECT_EQ(tree(f).node(3)->image, kPicOpen);
        EXPECT_EQ(tree(f).node(4)->image, kPicClosed);
        ok(f).fireClick();
    });
    EXPECT_EQ(FoldSelResult, 0);
    // 3 differs from the preselected 4, so OK counts as a choice although no node was clicked.
    EXPECT_EQ(FoldSelIndex, 3);
}

TEST_F(FoldSel, AnEmptyMainTreeClosesTheDialogAsCancelled)
{
    TreeClear(*m_tree);
    // Starts at 0, not at -1 as in pick, so the -1 expected below must come from the dialog.
    FoldSelResult = 0;
    FoldSelIndex = 0;
    FoldSelRootOk = 1;
    FrmFoldSel_ShowModal();   // closes itself by its timer
    EXPECT_EQ(FoldSelResult, -1);
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(m_driver.messages().shown[0].text, "コピーエラー");
}

TEST_F(FoldSel, HelpOpensItsTopicOnF1AndTheButton)
{
    pick(3, 0, [&](FrmFoldSel& f) {
        // F1 with Ctrl must open nothing: only the plain F1 and the button make up the 2 entries
        // expected below.
        m_driver.key(tree(f), Qt::Key_F1, Qt::ControlModifier);
        m_driver.key(tree(f), Qt::Key_F1);
        f.get<CommandButton>("cmdHelp").fireClick();
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    ASSERT_EQ(m_driver.help().shown.size(), 2u);
    EXPECT_EQ(int(m_driver.help().shown[0].context), kFoldSelHelpTopic);
    EXPECT_EQ(FoldSelResult, -1);
}

} // namespace
