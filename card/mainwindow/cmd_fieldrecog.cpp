// The field panel's label buttons and the pop-up list of fields: the text in the rectangle drawn
// on the card image is recognised into the field whose label is clicked (or chosen from the list).

#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/imagerect.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"

#include "card/database/kpdb_base.h"
#include "card/frame/errmsg.h"
#include "card/frame/koumoku.h"
#include "card/frame/strcmn.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/imageview.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/recogrun.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"

#include <QString>

#include <exception>

using namespace kv::ui::forms;

namespace {

constexpr const char* kLabelProc = "sspnlNin_Khn_Panel_Click";
// A rectangle must cover more than this many pixels of the card image each way.
constexpr int kMinRecogPixels = 16;

// Focus to the field and its GotFocus handling, also when it already had the focus.
void labelRecogFocus(Form& f, kv5card::KvEdit& box)
{
    const bool had = f.activeControl() == &box;
    box.setFocus();
    if (had && box.on.gotFocus)
        box.on.gotFocus(box);
}

void labelRecog(FrmNinshiki_Main& w, int16_t index)
{
    NinBusy busy(kLabelProc);
    struct PanelMark {
        int16_t flag = BusyProcSet(kLabelProc) ? -1 : 0;
        ~PanelMark() { BusyProcClear(flag); }
    } panel;
    try {
        if (DbReadOnly == -1) {
            ErrMsg_Show(2910, 0, kLabelProc);
            return;
        }
        Form& f = w.form();
        KoumokuTable& table = CardKoumokuTable();
        auto* box = f.findAs<kv5card::KvEdit>("txtNin_Khn_Text", index);
        if (!box)
            return;
        for (int i = 0; i < table.Count; ++i)
            if (auto* other = i != index ? f.findAs<kv5card::KvEdit>("txtNin_Khn_Text", i) : nullptr) {
                other->setSelStart(0);
                other->setSelLength(0);
            }
        auto* rect = f.findAs<Shape>("shpNin_RecogRect");
        const int32_t scale = NinZoomDivisor(NinZoomMode);
        const bool counts =
            rect && rect->height() * scale > kMinRecogPixels && rect->width() * scale > kMinRecogPixels;
        if (!counts || !rect->visible() || index >= table.RecogCount) {
            if (rect) {
                // Too small to read: the rectangle goes; hidden: only its field is forgotten.
                if (!counts)
                    rect->setVisible(false);
                rect->setTag("");
            }
            labelRecogFocus(f, *box);
            return;
        }
        box->setFocus();
        rect->setTag(std::to_string(index));
        doEvents();
        // The result replaces a selection or goes in at the caret; with neither, the whole text.
        const int head = box->selStart();
        if (box->selLength() > 0 || head > 0) {
            RecogTargetField = index;
            RecogTargetCaret = int16_t(head);
        } else {
            RecogTargetField = -1;
            RecogTargetCaret = -1;
        }
        FrmRecog_ShowModal();
        box->setSelStart(RecogTargetField == -1 ? 0 : RecogTargetCaret);
        if (BackShown == 1) {
            // The back of the card keeps no character data.
            box->charClear();
            box->areaClear();
        }
        CurFieldIndex = index;
        box->setFocus();
        KouhoBarSet(box->selStart(), index);
    } catch (const std::exception&) {
    }
}

} // namespace

void NinFieldRecog_Install(FrmNinshiki_Main& w)
{
    Form& f = w.form();
    for (int i : f.indexes("sspnlNin_Khn_Panel"))
        if (Control* label = f.find("sspnlNin_Khn_Panel", i))
            label->on.click = [&w](Control& c) { labelRecog(w, int16_t(c.index())); };
    for (int i : f.indexes("mnuNin_I_Item"))
        if (Control* item = f.find("mnuNin_I_Item", i))
            item->on.click = [&w](Control& c) {
                auto& m = static_cast<Menu&>(c);
                if (!m.visible() || m.caption().empty() || m.tag().empty())
                    return;
                const int a = Kankyou_IntVal(m.tag());
                if (a >= 0 && a < CardKoumokuTable().RecogCount)
                    labelRecog(w, int16_t(a));
            };
}
