// The print item dialog "項目選択": which output-list items fill the lines of a label, in which
// order, with blank lines among them; no more items than lines fit on a label.
#include "card/frame/errmsg.h"
#include "card/frame/koumoku.h"
#include "card/printing/prtformutil.h"
#include "card/printing/prtforms.h"
#include "card/printing/prtsettings.h"
#include "platform/ui/forms/controls.h"

#include <algorithm>
#include <exception>
#include <vector>

using namespace kv::ui::forms;

namespace {

// The item set holds 31 ids at most, whatever number of lines a label has.
constexpr int kItemRoom = 31;

// An item moves between the two lists instead of being copied, so each id sits in one of them. can
// stays sorted by id, while the row order of dsp is the order in which the ids are saved.
// PrtItemIds is written only by ok(), so cancel keeps the earlier choice.
struct PrtItemDialog {
    explicit PrtItemDialog(const PrintGrid& grid) : grid(grid) {}

    Form form{"frmPrtItem"};
    const PrintGrid& grid;
    ListBox *can = nullptr, *dsp = nullptr;
    CommandButton *add = nullptr, *del = nullptr, *up = nullptr, *down = nullptr, *okButton = nullptr;

    // A PrtItemMax below 0 counts as 0, which keeps add off, and one above 31, say 40, counts as
    // 31.
    int itemMax() const { return std::min<int>(std::max<int>(PrintSettings().PrtItemMax, 0), kItemRoom); }

    // A negative at appends. The id goes to the row the text landed on, which after an append is
    // the last one.
    static void insert(ListBox& list, int at, const std::string& text, long id)
    {
        list.addItem(text, at);
        list.setItemData(at < 0 ? list.listCount() - 1 : at, id);
    }
    static int firstSelected(const ListBox& list)
    {
        for (int i = 0; i < list.listCount(); ++i)
            if (list.selected(i))
                return i;
        return -1;
    }

    void ButtonSet()
    {
        const bool addOn = can->selCount() > 0 && dsp->listCount() < itemMax();
        const bool delOn = dsp->selCount() > 0;
        bool upOn = false, downOn = false;
        // A selection that includes the first row blocks up, and one that includes the last row
        // blocks down, so a group moves whole or not at all.
        if (dsp->listCount() > 1 && dsp->selCount() > 0) {
            upOn = !dsp->selected(0);
            downOn = !dsp->selected(dsp->listCount() - 1);
        }
        // The focus is moved off a button before that button is disabled further down.
        Control* focus = form.activeControl();
        if (focus == add && !addOn)
            (delOn ? static_cast<Control*>(del) : dsp)->setFocus();
        else if (focus == del && !delOn)
            dsp->setFocus();
        else if (focus == up && !upOn && downOn)
            down->setFocus();
        else if ((focus == up && !upOn) || (focus == down && !downOn))
            dsp->setFocus();
        add->setEnabled(addOn);
        del->setEnabled(delOn);
        up->setEnabled(upOn);
        down->setEnabled(downOn);
    }

    void addClick()
    {
        // New items go above the first selected row of dsp, or to the end when none is selected.
        int at = firstSelected(*dsp);
        if (at < 0)
            at = dsp->listCount();
        // Counts the selected items that don't fit. The loop runs from the bottom, so the lowest
        // ones are passed over: with room for 5, 3 already chosen and 4 selected, skip is 2 and
        // the upper two move.
        int skip = std::max(0, can->selCount() + dsp->listCount() - itemMax());
        for (int i = can->listCount() - 1; i >= 0 && dsp->listCount() < itemMax(); --i) {
            if (!can->selected(i))
                continue;
            if (skip > 0) {
                --skip;
                continue;
            }
            // Inserting at the same row while walking upwards keeps the order: with B and D
            // selected, D goes in first and B lands above it. The rows below i are already done,
            // so the removal doesn't disturb the walk.
            insert(*dsp, at, can->list(i), can->itemData(i));
            can->removeItem(i);
        }
        ButtonSet();
    }

    void delClick()
    {
        for (int i = dsp->listCount() - 1; i >= 0; --i) {
            if (!dsp->selected(i))
                continue;
            const long id = dsp->itemData(i);
            int at = 0;
            // Finds the first row with a larger id, which keeps can sorted: id 3 returning to 1,
            // 4, 101 lands at row 1.
            while (at < can->listCount() && can->itemData(at) <= id)
                ++at;
            insert(*can, at, dsp->list(i), id);
            dsp->removeItem(i);
        }
        ButtonSet();
    }

    // The target row to is counted after the removal. The reinserted row is selected again, so
    // repeated clicks go on moving the same items.
    void move(int i, int to)
    {
        const std::string text = dsp->list(i);
        const long id = dsp->itemData(i);
        dsp->removeItem(i);
        insert(*dsp, to, text, id);
        dsp->setSelected(to, true);
    }

    void upClick()
    {
        // Top down, so a selected block keeps its order: with B and C selected in A B C the steps
        // are B A C, then B C A. Row 0 has nowhere to go, and ButtonSet() keeps up off while it is
        // selected.
        for (int i = 1; i < dsp->listCount(); ++i)
            if (dsp->selected(i))
                move(i, i - 1);
        ButtonSet();
    }

    void downClick()
    {
        // Bottom up, because in the other direction a moved row would be met again at i + 1 and
        // carried on to the end.
        for (int i = dsp->listCount() - 2; i >= 0; --i)
            if (dsp->selected(i))
                move(i, i + 1);
        ButtonSet();
    }

    void ok()
    {
        PrintSettingsRecord& s = PrintSettings();
        if (dsp->listCount() == 0) {
            ErrMsg_Show(5011, 1, "frmPrtItem_cmdOK");
            can->setFocus();
            return;
        }
        // Can happen without any add: load() doesn't compare the saved choice with itemMax(), so
        // 10 saved items stay 10 when a label now holds 6.
        if (dsp->listCount() > itemMax()) {
            ErrMsg_Show(5019, 1, "frmPrtItem_cmdOK");
            dsp->setFocus();
            return;
        }
        std::vector<int32_t> ids;
        for (int i = 0; i < dsp->listCount(); ++i)
            ids.push_back(int32_t(dsp->itemData(i)));
        const bool same = int(ids.size()) == s.WorkItemCount &&
                          std::equal(ids.begin(), ids.end(), s.WorkItemIds.begin());
        if (!same) {
            // Clears the slots past the new count as well, because load() stops reading at the
            // first 0.
            s.WorkItemIds.fill(0);
            s.PrtItemIds.fill(0);
            std::copy(ids.begin(), ids.end(), s.WorkItemIds.begin());
            std::copy(ids.begin(), ids.end(), s.PrtItemIds.begin());
            s.WorkItemCount = int32_t(ids.size());
            s.PrtItemCount = int32_t(ids.size());
        }
        form.unload();
    }

    void load()
    {
        PrintSettingsRecord& s = PrintSettings();
        s.WorkItemIds.fill(0);
        const int count = std::clamp<int>(s.PrtItemCount, 0, kItemRoom);
        std::copy_n(s.PrtItemIds.begin(), count, s.WorkItemIds.begin());
        s.WorkItemCount = count;
        const int n = grid.Cols();
        // Column items get ids 1 to n - 2 and the heading of column i + 1; the remaining numbers,
        // raised by 100, are blank lines. With 10 columns that gives 1 to 8 for columns 2 to 9 and
        // five blanks, 109 to 113.
        for (int i = 1; i <= n + 3; ++i) {
            if (i <= n - 2)
                insert(*can, -1, grid.text(0, i + 1), i);
            else
                insert(*can, -1, "空白", i + 100);
        }
        for (int slot = 0; slot < 32 && slot < n + 3; ++slot) {
            const int32_t id = s.WorkItemIds[std::size_t(slot)];
            if (id == 0)
                break;
            for (int k = 0; k < can->listCount(); ++k)
                if (can->itemData(k) == id) {
                    insert(*dsp, -1, can->list(k), id);
                    can->removeItem(k);
                    break;
                }
        }
        ButtonSet();
    }

    void build()
    {
        form.setCaption("項目選択");
        form.setFixedDialog(true);
        form.setClientSize(433, 264);
        form.place<Label>("sspnlDsn_KDsp", -1, nullptr, 8, 8, 120, 16).setCaption("項目一覧(&V)　");
        can = &form.place<ListBox>("lstDsn_KCan", -1, nullptr, 8, 24, 81, 196);
        can->setMultiSelect(1);
        auto& p0 = form.place<PictureBox>("picCtrlBase", 0, nullptr, 92, 60, 93, 57);
        add = &form.place<CommandButton>("cmdAdd", -1, &p0, 4, 4, 85, 21);
        add->setCaption("追加(&A) >>");
        del = &form.place<CommandButton>("cmdDel", -1, &p0, 4, 32, 85, 21);
        del->setCaption("<< 削除(&E)");
        form.place<Label>("sspnlDsn_KCan", -1, nullptr, 188, 8, 140, 16).setCaption("選択項目順一覧(&S)　");
        dsp = &form.place<ListBox>("lstDsn_KDsp", -1, nullptr, 188, 24, 81, 196);
        dsp->setMultiSelect(1);
        auto& p1 = form.place<PictureBox>("picCtrlBase", 1, nullptr, 272, 60, 53, 69);
        up = &form.place<CommandButton>("cmdUp", -1, &p1, 4, 4, 45, 21);
        up->setCaption("↑");
        form.place<Label>("lblMove", -1, &p1, 16, 28, 30, 14).setCaption("移動");
        down = &form.place<CommandButton>("cmdDown", -1, &p1, 4, 44, 45, 21);
        down->setCaption("↓");
        auto& p2 = form.place<PictureBox>("picCtrlBase", 2, nullptr, 336, 4, 93, 85);
        okButton = &form.place<CommandButton>("cmdOK", -1, &p2, 4, 4, 85, 21);
        okButton->setCaption("OK");
        okButton->setDefault(true);
        auto& cancel = form.place<CommandButton>("cmdCancel", -1, &p2, 4, 32, 85, 21);
        cancel.setCaption("ｷｬﾝｾﾙ");
        auto& help = form.place<CommandButton>("cmdHelp", -1, &p2, 4, 60, 85, 21);
        help.setCaption("ﾍﾙﾌﾟ(&H)");

        add->on.click = [this](Control&) { addClick(); };
        del->on.click = [this](Control&) { delClick(); };
        up->on.click = [this](Control&) { upClick(); };
        down->on.click = [this](Control&) { downClick(); };
        okButton->on.click = [this](Control&) { ok(); };
        cancel.on.click = [this](Control&) { form.unload(); };
        help.on.click = [](Control&) { prtforms::showHelp(48230); };
        for (Control* c : {static_cast<Control*>(can), static_cast<Control*>(dsp)}) {
            c->on.click = [this](Control&) { ButtonSet(); };
            c->on.gotFocus = [this](Control&) { ButtonSet(); };
            c->on.lostFocus = [this](Control&) { ButtonSet(); };
        }
        for (int i = 0; i < 3; ++i)
            form.get<PictureBox>("picCtrlBase", i).on.click = [this](Control&) { ButtonSet(); };
        form.get<Label>("lblMove").on.click = [this](Control&) { ButtonSet(); };
        form.on.click = [this](Form&) { ButtonSet(); };
        prtforms::dialogKeys(
            form, [] { prtforms::showHelp(48230); }, [this] { ok(); }, [this] { form.unload(); });
        form.on.load = [this](Form&) {
            try {
                load();
            } catch (const std::exception&) {
                // ButtonSet() doesn't touch okButton, so no later click or focus change enables it
                // again; cancel and help are left as they were.
                ErrMsg_ShowVar(9999, 1, "Form_Load");
                for (Control* c : {static_cast<Control*>(add), static_cast<Control*>(del), static_cast<Control*>(up),
                                   static_cast<Control*>(down), static_cast<Control*>(okButton)})
                    c->setEnabled(false);
            }
        };
    }
};

} // namespace

// build() must come first, since loading the form fills the lists it creates. The handlers capture
// the dialog's this, which stays valid because d lives until showModal() has returned.
void FrmPrtItem_ShowModal(const PrintGrid& grid)
{
    PrtItemDialog d(grid);
    d.build();
    d.form.showModal();
}
