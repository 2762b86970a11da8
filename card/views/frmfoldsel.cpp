/*
 * Shows a modal copy of the main folder tree and hands the chosen folder back through global
 * exchange values. Loading copies the tree and preselects a node; clicks and collapses then move
 * the current node, and OK writes the result if that node has changed. The caller has to register
 * the main tree and set the exchange values before showing the dialog.
 */
#include "card/views/frmfoldsel.h"

#include "card/frame/cmndlg.h"
#include "card/frame/errmsg_tree.h"
#include "card/frame/formutil.h"
#include "card/frame/kankyou.h"
#include "card/views/mdltreeview.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <cstdlib>
#include <string>

using namespace kv::ui::forms;

int16_t FoldSelResult = -1;
int32_t FoldSelIndex = 0;
int32_t FoldSelLeft = 0;
int32_t FoldSelTop = 0;
int16_t FoldSelRootOk = 0;

namespace {

// Returns the static pointer by reference, so the setter can assign through it.
TreeView*& mainTree()
{
    static TreeView* tree = nullptr;
    return tree;
}

// The walk starts at the parent, so a node does not count as its own ancestor; a null node gives
// false.
bool isAncestor(const Node* ancestor, const Node* n)
{
    for (const Node* p = n ? n->parent() : nullptr; p; p = p->parent())
        if (p == ancestor)
            return true;
    return false;
}

} // namespace

void FoldSel_SetMainTree(TreeView* tree) { mainTree() = tree; }

FrmFoldSel::FrmFoldSel()
    : Form("frmFoldSel"),
      m_tree(add<TreeView>("tvSelectTreeView")),
      m_timUnload(add<Timer>("timUnload"))
{
    setCaption("フォルダ選択");
    setFixedDialog(true);
    setKeyPreview(true);
    setClientSize(400, 300);
    m_tree.move(8, 8, 280, 250);
    auto& lbl = add<Label>("lblDsp", 0);
    lbl.setCaption("ﾌｫﾙﾀﾞ名 ：");
    lbl.move(8, 268, 70, 20);
    add<Label>("lblFoldName").move(80, 268, 312, 20);

    auto& pic = add<PictureBox>("picButtons");
    pic.move(296, 8, 96, 110);
    const char* names[] = {"cmdOK", "cmdCancel", "cmdHelp"};
    const char* captions[] = {"OK", "ｷｬﾝｾﾙ", "ﾍﾙﾌﾟ(&H)"};
    for (int i = 0; i < 3; ++i) {
        auto& b = add<CommandButton>(names[i], -1, &pic);
        b.setCaption(captions[i]);
        b.move(4, 4 + i * 34, 88, 26);
    }
    get<CommandButton>("cmdOK").setDefault(true);
    m_timUnload.setInterval(100);
    m_timUnload.setEnabled(false);

    get<CommandButton>("cmdOK").on.click = [this](Control&) { okClick(); };
    get<CommandButton>("cmdCancel").on.click = [this](Control&) { unload(); };
    get<CommandButton>("cmdHelp").on.click = [this](Control&) { showHelp(); };
    // Stopped before unloading, so it fires once. It closes the dialog after a failed load.
    m_timUnload.on.timer = [this](Control&) {
        m_timUnload.setEnabled(false);
        unload();
    };
    m_tree.nodeClick = [this](TreeView&, Node& n) { nodeClick(n); };
    m_tree.collapse = [this](TreeView&, Node& n) { collapse(n); };
    on.keyDown = [this](Form&, int& keyCode, int shift) {
        if (keyCode == kpcard::kKeyF1 && shift == 0) {
            keyCode = 0;
            // With a command button focused, Enter is left to that button; elsewhere it acts as
            // OK.
            showHelp();
        } else if (keyCode == 13 && shift == 0 && !dynamic_cast<CommandButton*>(activeControl())) {
            keyCode = 0;
            okClick();
        } else if (keyCode == kpcard::kKeyEscape && shift == 0) {
            keyCode = 0;
            unload();
        }
    };
    on.load = [this](Form&) { formLoad(); };
}

void FrmFoldSel::formLoad()
{
    // Preset to cancelled, so every way out except an OK with a changed folder leaves -1.
    FoldSelResult = -1;
    moveTwips(FoldSelLeft, FoldSelTop);
    int32_t out = 0;
    TreeView* source = mainTree();
    if (!source || TreeCopy(m_tree, *source, FoldSelIndex, out) != 0) {
        kv::ui::messageBox("コピーエラー", caption(), MB_OK);
        m_timUnload.setEnabled(true);
        return;
    }
    // An index outside the copy falls back to the root, node 1.
    if (out <= 0 || out > m_tree.count())
        out = 1;
    Node* n = m_tree.node(out);
    ErrMsg_EnsureVisible(n);
    m_tree.setSelectedItem(n);
    if (out != 1)
        n->setImage(kPicOpen);
    n->setExpanded(true);
    // Remembering the starting node lets okClick tell whether the choice changed.
    m_initial = m_current = out;
    get<Label>("lblFoldName").setCaption(n->text);
}

void FrmFoldSel::nodeClick(Node& node)
{
    const int32_t index = node.index();
    if (index == m_current)
        return;
    // The root keeps its own picture; other nodes switch between open and closed.
    if (m_current != 1)
        if (Node* cur = m_tree.node(m_current))
            cur->setImage(kPicClosed);
    auto& ok = get<CommandButton>("cmdOK");
    if (index != 1) {
        node.setImage(kPicOpen);
        if (!ok.enabled())
            ok.setEnabled(true);
    } else if (FoldSelRootOk == 0) {
        ok.setEnabled(false);
    }
    m_current = index;
    get<Label>("lblFoldName").setCaption(node.text);
}

void FrmFoldSel::collapse(Node& node)
{
    // Hiding the current folder moves the selection to the collapsed node, as a click would.
    Node* cur = m_tree.node(m_current);
    // With folder A > B > C and C current, collapsing A makes A current, since C would no longer
    // be visible.
    if (m_tree.selectedItem() == &node || isAncestor(&node, cur)) {
        m_tree.setSelectedItem(&node);
        nodeClick(node);
    }
}

void FrmFoldSel::okClick()
{
    // Enter calls this directly, without the button, so the root has to be refused here as well as
    // by disabling OK.
    if (FoldSelRootOk == 0 && m_current == 1)
        return;
    if (m_current != m_initial) {
        FoldSelResult = 0;
        // The copied node's tag carries the index of the matching node in the main tree; the
        // copy's own index may differ.
        if (Node* n = m_tree.node(m_current))
            FoldSelIndex = int32_t(std::strtol(n->tag.c_str(), nullptr, 10));
    }
    unload();
}

void FrmFoldSel::showHelp()
{
    KvCmnDlg help;
    help.HelpFile = std::string(kv::text::trim(HelpFilePath));
    help.HelpCommand = 1;
    help.HelpContext = kFoldSelHelpTopic;
    help.ShowHelp();
}

void FrmFoldSel_ShowModal()
{
    FrmFoldSel form;
    form.showModal();
}
