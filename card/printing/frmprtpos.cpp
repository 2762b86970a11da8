// The print position dialog "印刷位置調整": whole-millimetre offsets of labels and postcards, each
// typed into a box or set with its scroll bar, checked against the range of the current kind.
#include "card/printing/prtforms.h"

#include "card/frame/errmsg.h"
#include "card/printing/prtformutil.h"
#include "card/printing/prtsettings.h"
#include "platform/ui/forms/controls.h"

#include <string>

using namespace kv::ui::forms;

namespace {

struct PosRange {
    int hMin, hMax, vMin, vMax;
    const char* text;       // the range text in front of message 5017
    const char* hLabel;     // the unit labels
    const char* vLabel;
};

// The range of the current kind; nullptr when the kind has none (list, card images).
const PosRange* posRange()
{
    static const PosRange gb863{-1, 1, -1, 1, "ラベルGB863は水平方向（-1～1）、垂直方向（-1～1）", "mm (-1～ 1)", "mm (-1～ 1)"};
    static const PosRange gb861{-18, 14, -18, 20, "ラベルGB861は水平方向（-18～14）、垂直方向（-18～20）", "mm (-18～ 14)",
                                "mm (-18～ 20)"};
    static const PosRange kansei{-1, 3, -6, 1, "官製はがきは水平方向（-1～3）、垂直方向（-6～1）", "mm (-1～  3)", "mm (-6～  1)"};
    static const PosRange nenga{-1, 3, -6, 12, "年賀はがきは水平方向（-1～3）、垂直方向（-6～12）", "mm (-1～  3)", "mm (-6～ 12)"};
    const PrintSettingsRecord& s = PrintSettings();
    if (s.PrtKind == 1)
        return s.RabelType == 1 ? &gb863 : &gb861;
    if (s.PrtKind == 2)
        return s.HagakiType == 1 ? &kansei : &nenga;
    return nullptr;
}

struct PosDialog {
    Form form{"frmPrtPos"};
    TextBox* box[2] = {};
    ScrollBar* bar[2] = {};
    int16_t p_chgdt = 0;   // the box with an uncommitted edit: 0 none, 1 horizon, 2 virtical
    int16_t p_focus = 0;   // the box posFocusChg commits: 0 none, 1 horizon, else virtical

    // Commits the edit of the box p_focus names onto its scroll bar.
    void posFocusChg()
    {
        p_chgdt = 0;
        if (p_focus == 0)
            return;
        const int k = p_focus == 1 ? 0 : 1;
        TextBox& b = *box[k];
        if (b.text().empty())
            b.setText("0");
        // Text that is no whole number reads as its leading number (0 when it has none).
        long a = prtforms::leadingNumber(b.text());
        if (a == 0)
            b.setText("0");
        if (a < -20) {
            b.setText("-20");
            a = -20;
        } else if (a > 20) {
            b.setText("20");
            a = 20;
        }
        bar[k]->setValue(int(a));
        p_focus = 0;
    }

    void barChange(int k)
    {
        if (p_chgdt != 0) {
            p_focus = p_chgdt;
            posFocusChg();
        }
        box[k]->setText(std::to_string(bar[k]->value()));
        p_chgdt = 0;
    }

    void ok()
    {
        if (p_chgdt != 0) {
            p_focus = p_chgdt;
            posFocusChg();
        }
        const int16_t r = PrtPosCheck(int16_t(bar[0]->value()), int16_t(bar[1]->value()));
        if (r != 0) {
            ErrMsg_Show(5017, 1, "frmPrtPos_Ok_Click");
            box[r == 1 ? 0 : 1]->setFocus();
            return;
        }
        PrintSettings().PrtPosH = int16_t(bar[0]->value());
        PrintSettings().PrtPosV = int16_t(bar[1]->value());
        form.unload();
    }

    void build()
    {
        form.setCaption("印刷位置調整");
        form.setFixedDialog(true);
        form.setClientSize(430, 115);
        const char* captions[2] = {"水平方向", "垂直方向"};
        const char* boxNames[2] = {"horizon", "virtical"};
        const char* unitNames[2] = {"Label_hor", "Label_vir"};
        const char* barNames[2] = {"HScroll", "VScroll"};
        const PosRange* range = posRange();
        const int16_t start[2] = {PrintSettings().PrtPosH, PrintSettings().PrtPosV};
        for (int k = 0; k < 2; ++k) {
            const int y = 10 + k * 34;
            form.place<Label>(k ? "Label3" : "Label1", -1, nullptr, 10, y + 3, 70, 20).setCaption(captions[k]);
            box[k] = &form.place<TextBox>(boxNames[k], -1, nullptr, 80, y, 50, 24);
            box[k]->setMaxLength(3);
            Label& unit = form.place<Label>(unitNames[k], -1, nullptr, 136, y + 3, 110, 20);
            unit.setFont("ＭＳ ゴシック", 9);
            unit.setCaption(range ? (k ? range->vLabel : range->hLabel) : "mm");
            bar[k] = &form.place<ScrollBar>(barNames[k], -1, nullptr, 250, y + 2, 170, 20);
            bar[k]->setRange(-20, 20);
            bar[k]->setSmallChange(1);
            bar[k]->setLargeChange(5);
            bar[k]->setValue(start[k]);
            box[k]->setText(std::to_string(start[k]));
        }
        auto& okButton = form.place<CommandButton>("btn_ok", -1, nullptr, 150, 80, 80, 26);
        okButton.setCaption("OK");
        okButton.setDefault(true);
        auto& can = form.place<CommandButton>("btn_can", -1, nullptr, 240, 80, 80, 26);
        can.setCaption("ｷｬﾝｾﾙ");
        auto& help = form.place<CommandButton>("btn_help", -1, nullptr, 330, 80, 80, 26);
        help.setCaption("ﾍﾙﾌﾟ(&H)");
        // The load's own writes count as edits: nothing is pending once it is done.
        p_chgdt = 0;
        p_focus = 0;

        for (int k = 0; k < 2; ++k) {
            box[k]->on.change = [this, k](Control&) { p_chgdt = int16_t(k + 1); };
            box[k]->on.lostFocus = [this, k](Control&) {
                if (p_chgdt == k + 1) {
                    p_focus = int16_t(k + 1);
                    posFocusChg();
                } else {
                    p_focus = 0;
                }
            };
            bar[k]->on.change = [this, k](Control&) { barChange(k); };
        }
        okButton.on.click = [this](Control&) { ok(); };
        can.on.click = [this](Control&) { form.unload(); };
        help.on.click = [](Control&) { prtforms::showHelp(48240); };
        prtforms::dialogKeys(
            form, [] { prtforms::showHelp(48240); }, [this] { ok(); }, [this] { form.unload(); });
    }
};

} // namespace

int16_t PrtPosCheck(int16_t horizontal, int16_t vertical)
{
    const PosRange* r = posRange();
    if (!r)
        return 0;
    int16_t result = 0;
    if (horizontal < r->hMin || horizontal > r->hMax)
        result = 1;
    else if (vertical < r->vMin || vertical > r->vMax)
        result = 2;
    if (result != 0)
        ErrMsgInsert = r->text;
    return result;
}

void FrmPrtPos_ShowModal()
{
    PosDialog d;
    d.build();
    d.form.showModal();
}
