/*
 * Runs the field-layout dialog on a model of two lists, m_cand and m_shown, with the list boxes as
 * their display. Opening fills the model from the settings; a move button then copies the
 * selections into the model, changes it, redraws the boxes and sets the buttons again. The
 * settings are handed over for change on OK, so Cancel has nothing to undo. The outcome leaves
 * through the global FieldLayoutChanged, which NinDesign_Run reads once the dialog is gone to
 * decide whether to rebuild the field panel.
 */
#include "card/mainwindow/frmdesign.h"

#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"

#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/fieldpanel.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

using namespace kv::ui::forms;

int16_t FieldLayoutChanged = 0;

namespace {

constexpr int kFieldCount = 30;
constexpr uint32_t kDesignHelpContext = 48040;

} // namespace

FrmDesign_Main::FrmDesign_Main(const Form* owner)
    : Form("frmDesign_Main"),
      m_owner(owner),
      m_lstCan(add<ListBox>("lstDsn_KCan")),
      m_lstDsp(add<ListBox>("lstDsn_KDsp")),
      m_add(add<CommandButton>("cmdAdd")),
      m_del(add<CommandButton>("cmdDel")),
      m_up(add<CommandButton>("cmdUp")),
      m_down(add<CommandButton>("cmdDown")),
      m_ok(add<CommandButton>("cmdOK")),
      m_cancel(add<CommandButton>("cmdCancel")),
      m_help(add<CommandButton>("cmdHelp")),
      m_link(add<CheckBox>("chkLink"))
{
    setCaption("フォーム定義");
    setFixedDialog(true);
    setKeyPreview(true);
    setClientSize(440, 330);
    add<Label>("sspnlDsn_KDsp").setCaption("項目一覧(&V)\u3000");
    add<Label>("sspnlDsn_KCan").setCaption("選択項目順一覧(&S)\u3000");
    add<Label>("lblMove").setCaption("移動");
    find("sspnlDsn_KDsp")->move(10, 8, 150, 18);
    find("sspnlDsn_KCan")->move(250, 8, 150, 18);
    m_lstCan.move(10, 28, 150, 230);
    m_lstDsp.move(250, 28, 150, 230);
    m_lstCan.setMultiSelect(1);
    m_lstDsp.setMultiSelect(1);
    m_add.setCaption("追加(&A) >>");
    m_del.setCaption("<< 削除(&E)");
    m_add.move(168, 90, 76, 26);
    m_del.move(168, 124, 76, 26);
    m_up.setCaption("↑");
    m_down.setCaption("↓");
    m_up.move(406, 100, 26, 26);
    find("lblMove")->move(406, 130, 30, 18);
    m_down.move(406, 152, 26, 26);
    m_link.setCaption("出力項目に反映する(&L)");
    m_link.move(10, 266, 250, 20);
    m_ok.setCaption("OK");
    m_ok.setDefault(true);
    m_cancel.setCaption("ｷｬﾝｾﾙ");
    m_cancel.setCancel(true);
    m_help.setCaption("ﾍﾙﾌﾟ(&H)");
    m_ok.move(186, 296, 76, 26);
    m_cancel.move(270, 296, 76, 26);
    m_help.move(354, 296, 76, 26);

    // The order matters: the user's selection lives in the list boxes until collect() copies it,
    // the operation works on that copy, and show() then clears the boxes and refills them from the
    // changed model.
    auto step = [this](auto op) {
        return [this, op](Control&) {
            collect();
            op();
            show();
            buttonSet();
        };
    };
    m_add.on.click = step([this] { NinDesignAdd(m_cand, m_shown); });
    m_del.on.click = step([this] { NinDesignRemove(m_cand, m_shown); });
    m_up.on.click = step([this] { NinDesignUp(m_shown); });
    m_down.on.click = step([this] { (void)NinDesignDown(m_shown); });
    for (ListBox* l : {&m_lstCan, &m_lstDsp}) {
        l->on.click = [this](Control&) { buttonSet(); };
        l->on.gotFocus = [this](Control&) { buttonSet(); };
        l->on.lostFocus = [this](Control&) { buttonSet(); };
    }
    m_ok.on.click = [this](Control&) { ok(); };
    m_cancel.on.click = [this](Control&) {
        FieldLayoutChanged = 0;
        unload();
    };
    m_help.on.click = [this](Control&) { help(); };
    // Code 112 without shift keys is F1; zeroing it keeps the key from being handled further.
    on.keyDown = [this](Form&, int& keyCode, int shift) {
        if (keyCode == 112 && shift == 0) {
            keyCode = 0;
            help();
        }
    };
    on.load = [this](Form&) { load(); };
}

void FrmDesign_Main::load()
{
    FieldLayoutChanged = 0;
    // If the lists cannot be filled, the four move buttons and OK go off, so that a half-filled
    // model cannot be stored; Cancel and Help stay usable.
    try {
        NinDesignFill(KpcardIni.NinList, kFieldCount, m_cand, m_shown);
        show();
        buttonSet();
        m_link.setValue(KpcardIni.LinkFlag == 1 ? 1 : 0);
    } catch (const std::exception&) {
        ErrMsg_ShowVar(kMsgUnexpected, 1, "Form_Load");
        for (CommandButton* b : {&m_add, &m_del, &m_up, &m_down, &m_ok})
            b->setEnabled(false);
    }
    if (m_owner)
        moveTwips(m_owner->leftTwips() + 300, m_owner->topTwips() + 300);
}

void FrmDesign_Main::show()
{
    const KoumokuTable& table = CardKoumokuTable();
    auto fill = [&table](ListBox& box, const NinDesignList& items) {
        box.clear();
        for (const NinDesignItem& d : items) {
            box.addItem(std::string(kv::text::rtrim(table.item(d.field).Label)));
            // Rows follow the model's order, not the field table's, so each row carries its field
            // number.
            box.setItemData(box.listCount() - 1, d.field);
            box.setSelected(box.listCount() - 1, d.selected);
        }
    };
    fill(m_lstCan, m_cand);
    fill(m_lstDsp, m_shown);
}

// Pairs row i with model item i, which holds only if show() has run since the model last changed;
// that is why a step redraws before it calls buttonSet(), which collects again.
void FrmDesign_Main::collect()
{
    for (size_t i = 0; i < m_cand.size(); ++i)
        m_cand[i].selected = m_lstCan.selected(int(i));
    for (size_t i = 0; i < m_shown.size(); ++i)
        m_shown[i].selected = m_lstDsp.selected(int(i));
}

void FrmDesign_Main::buttonSet()
{
    // Needed here as well, since a click or focus change in a list arrives without going through a
    // step.
    collect();
    const NinDesignButtons b = NinDesignButtonState(m_cand, m_shown);
    // The focus leaves a button before it is disabled.
    if (Control* a = activeControl()) {
        const std::string& n = a->name();
        // With Add going off, the focus passes to Delete if that is to be enabled, otherwise to
        // the right-hand list; Up hands over to Down or else to the check box.
        if (n == "cmdAdd" && !b.add)
            (b.del ? static_cast<Control&>(m_del) : m_lstDsp).setFocus();
        else if (n == "cmdDel" && !b.del)
            m_lstDsp.setFocus();
        else if (n == "cmdUp" && !b.up)
            (b.down ? static_cast<Control&>(m_down) : m_link).setFocus();
        else if (n == "cmdDown" && !b.down)
            m_link.setFocus();
    }
    m_add.setEnabled(b.add);
    m_del.setEnabled(b.del);
    m_up.setEnabled(b.up);
    m_down.setEnabled(b.down);
}

void FrmDesign_Main::ok()
{
    collect();
    const int16_t r = NinDesignOk(m_shown, m_link.value() == 1, kFieldCount, KpcardIni.NinList, KpcardIni.LstList,
                                  KpcardIni.LinkFlag);
    // A result of 1 keeps the dialog open after the message; of the others, only -1 is reported as
    // a new layout.
    if (r == 1) {
        ErrMsg_ShowVar(2001, 1, "cmdOK_Click");
        m_lstCan.setFocus();
        return;
    }
    FieldLayoutChanged = r == -1 ? -1 : 0;
    unload();
}

void FrmDesign_Main::help()
{
    try {
        kv::ui::showHelp(std::string(kv::text::trim(HelpFilePath)), 1, kDesignHelpContext);
    } catch (const std::exception&) {
    }
}

void NinDesign_Run(FrmNinshiki_Main& w)
{
    NinBusy busy("mnuNin_V_Design_Click");
    // The shown card keeps its edits across the new layout.
    if (!NinStoreShownCard())
        return;
    FieldLayoutChanged = 0;
    {
        // The inner scope destroys the dialog before the panel is rebuilt; its result survives in
        // the global.
        FrmDesign_Main dialog(&w.form());
        dialog.showModal();
    }
    if (FieldLayoutChanged != -1)
        return;
    // The window's own layout, so that the panel keeps its place below the bars.
    w.koumokuLayoutRefresh();
    if ((ViewMode == 2 || ViewMode == 3) && ShownCardId != 0 && ShownCardId != -1)
        w.recViewShow(ShownCardId);
}
