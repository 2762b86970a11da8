/*
 * Shows where recognised text lies on the card image and which characters were candidates for it.
 * KouhoBarSet is the entry for a caret position: it decides by side, settings and orientation what
 * may be shown, frames the field through ItemRectSet, fills the candidate panels and frames the
 * character through CharRectSet. The positions come from the field boxes, which RifLoad fills from
 * the result file and RifClear empties, so a load has to come first. The remaining functions write
 * the status bar and set the focus.
 */
#include "card/recognition/recogdisplay.h"

#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/frame/viewstate.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imagerecord.h"
#include "card/recognition/imageview.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "card/KV5CARD/kvkouho.h"
#include "card/KV5CARD/recogdata.h"
#include "platform/fileops/fileops.h"
#include "platform/ui/forms/controls.h"

#include <filesystem>

#include <QMainWindow>

#include <exception>
#include <stdexcept>
#include <vector>

namespace {

using namespace kv::ui::forms;

// Throws without a form, for callers that cannot go on; viewShape and candidateBar answer null
// instead.
Form& viewForm()
{
    Form* f = NinViewForm();
    if (!f)
        throw std::logic_error("the recognition view has no form");
    return *f;
}

Shape* viewShape(const char* name)
{
    Form* f = NinViewForm();
    return f ? f->findAs<Shape>(name) : nullptr;
}

kv5card::KvEdit& fieldBox(int field)
{
    if (kv5card::KvEdit* b = NinFieldBox(field))
        return *b;
    return viewForm().get<kv5card::KvEdit>("txtNin_Khn_Text", field);
}

kv5card::KvKouho* candidateBar()
{
    Form* f = NinViewForm();
    return f ? f->findAs<kv5card::KvKouho>("KouhoBar") : nullptr;
}

void hideShape(const char* name)
{
    if (Shape* s = viewShape(name))
        s->setVisible(false);
}

void clearCandidateBar()
{
    hideShape("shpNin_CharRect");
    kv5card::KvKouho* bar = candidateBar();
    // Panel 1 speaks for the whole bar: when it is hidden, the other panels are not touched.
    if (bar && bar->panelsVisible(1))
        for (int i = 1; i <= kv5card::KvKouho::kPanels; ++i) {
            bar->setPanelsVisible(i, false);
            bar->setPanelsState(i, 1);
        }
}

// The order top before left matters, since rectAtZoom fills the members by position.
struct RectGeometry {
    int top, left, width, height, border;
};

// VB's integer division truncates toward zero, as C++'s does.
RectGeometry rectAtZoom(int l, int t, int w, int h)
{
    // Grows the scaled rectangle so the frame lies around it: at step 1, left 100, top 60 and size
    // 40 x 20 give left 50 - 2 - 1 = 47, top 27 and size 24 x 14. At step 0 the border is 2, so
    // left is 95 and the width 48.
    const int step = std::clamp<int>(NinZoomMode, 0, 4);
    const int d = 1 << step;
    const int b = step == 0 ? 2 : 1;
    return {t / d - 2 * b - 1, l / d - 2 * b - 1, w / d + 4 * b, h / d + 4 * b, b};
}

void placeShape(Shape& s, const RectGeometry& g)
{
    s.move(g.left, g.top, g.width, g.height);
    s.setBorder(s.borderColor(), g.border);
}

bool imageAreaBuilt() { return NinImageAreaOf().picNin_Meishi != nullptr; }

} // namespace

bool NinRecogDataValid()
{
    // Without a deskewed image only orientation 0 matches the positions, so this can be true where
    // DeskewedIsShown is false.
    const NinImageSlot& d = NinImageRec.Slot[kDeskewedSlot];
    return d.Valid != 0 ? d.Turn == NinImageRec.Turn : NinImageRec.Turn == 0;
}

int16_t CharRectSet(uint8_t show, int32_t caret, int16_t field)
{
    Shape* s = viewShape("shpNin_CharRect");
    // Kept before hiding, because show = 0 means leaving the visibility as it was.
    const bool wasVisible = s && s->visible();
    if (s)
        s->setVisible(false);
    if (!NinRecogDataValid()) {
        if (kv5card::KvKouho* bar = candidateBar())
            for (int i = 1; i <= kv5card::KvKouho::kPanels; ++i)
                bar->setPanelsVisible(i, false);
        return -1;
    }
    kv5card::KvEdit& box = fieldBox(field);
    // The caller has to pass a caret within the box's entries; KouhoBarSet tests this before it
    // calls.
    if (caret < 0 || caret >= box.charCount())
        throw std::out_of_range("caret beyond the character entries");
    const int l = box.charLeft(caret), t = box.charTop(caret), w = box.charWidth(caret), h = box.charHeight(caret);
    if (!s || (l <= 0 && t <= 0 && w <= 0 && h <= 0))
        return 0;
    placeShape(*s, rectAtZoom(l, t, w, h));
    s->setVisible(w <= 0 ? false : (show != 0 ? true : wasVisible));
    if (imageAreaBuilt())
        CharRectScroll();
    return 0;
}

int16_t ItemRectSet(uint8_t show, int16_t field)
{
    if (field == -1)
        return 0;
    Shape* s = viewShape("shpNin_ItemRect");
    if (!s)
        return 0;
    const bool wasVisible = s->visible();
    kv5card::KvEdit& box = fieldBox(field);
    // Only the first area is framed; a field without one, or with no value above 0 in it, falls
    // through to the hiding at the end.
    if (box.areaCount() > 0) {
        const int l = box.areaLeft(0), t = box.areaTop(0), w = box.areaWidth(0), h = box.areaHeight(0);
        if (l > 0 || t > 0 || w > 0 || h > 0) {
            const RectGeometry g = rectAtZoom(l, t, w, h);
            const bool differs = g.top != s->top() || g.left != s->left() || g.width != s->width() ||
                                 g.height != s->height() || g.border != s->borderWidth();
            const bool visible = show != 0 ? true : wasVisible;
            // Moving and scrolling happen only when the frame changes. Otherwise each caret step
            // in a field would pull the view back to it after the user had scrolled away.
            if (differs) {
                s->setVisible(false);
                placeShape(*s, g);
                s->setVisible(visible);
                if (imageAreaBuilt())
                    ItemRectScroll();
            } else {
                s->setVisible(visible);
            }
            return 0;
        }
    }
    s->setVisible(false);
    return 0;
}

// Answers -1 when it went through to the panels and the character frame, and 0 on every other
// path, exceptions included.
int16_t KouhoBarSet(int32_t caret, int16_t field)
{
    try {
        hideShape("shpNin_CharRect");
        if (BackShown != 0) {
            hideShape("shpNin_ItemRect");
            clearCandidateBar();
            return 0;
        }
        const KoumokuTable& table = CardKoumokuTable();
        const bool valid = NinRecogDataValid();
        const int sv = KpcardIni.RecogSv;
        // With settings 1 to 4 the field frame follows the caret even if the candidates are then
        // refused; other settings leave that frame alone here.
        if (sv >= 1 && sv <= 4) {
            if (valid)
                ItemRectSet(1, field);
            else
                hideShape("shpNin_ItemRect");
            if (!valid) {
                clearCandidateBar();
                return 0;
            }
        } else if (!(field < table.RecogCount && caret >= 0 && DeskewedIsShown(NinImageRec))) {
            // Outside 1 to 4 the field must be a recognised one and the deskewed image must be on
            // view.
            clearCandidateBar();
            return 0;
        }

        Form& form = viewForm();
        Menu* kouho = form.findAs<Menu>("mnuNin_V_Kouho");
        kv5card::KvEdit& box = fieldBox(field);
        // This test keeps the caret inside the entries before charCandidates and CharRectSet use
        // it.
        if (!kouho || !kouho->checked() || caret < 0 || caret >= box.charCount()) {
            clearCandidateBar();
            return 0;
        }
        const std::vector<std::string> chars = kv5card::candidateChars(box.charCandidates(caret));
        if (kv5card::KvKouho* bar = candidateBar())
            for (int i = 1; i <= kv5card::KvKouho::kPanels; ++i) {
                bar->setPanelsState(i, 1);
                const std::size_t k = std::size_t(i - 1);
                // With two candidates panels 1 and 2 are shown and the others hidden, so nothing
                // remains from the character before.
                if (k < chars.size() && !chars[k].empty()) {
                    bar->setPanelsCaption(i, chars[k]);
                    bar->setPanelsVisible(i, true);
                } else {
                    bar->setPanelsVisible(i, false);
                }
            }
        CharRectSet(1, caret, field);
        return -1;
    } catch (const std::exception&) {
        try {
            clearCandidateBar();
        } catch (const std::exception&) {
        }
        return 0;
    }
}

int16_t RifModeOf(int recogSv)
{
    // Each higher mode holds the bits of the lower one (1, 3, 7); a setting outside 1 to 4 gives
    // 0.
    switch (recogSv) {
    case 1:
    case 2:
        return 1;
    case 3:
        return 3;
    case 4:
        return 7;
    default:
        return 0;
    }
}

namespace {

// RifLoad with the file's bytes, or nothing when it cannot be read.
bool rifLoad(int16_t mode, KoumokuTable& table, const std::string& path, const std::string* bytes)
{
    try {
        // All boxes are emptied before the bytes are looked at, so a file that cannot be used
        // leaves no old positions behind. True means that no exception came up, not that data was
        // found.
        std::vector<kv5card::KvEdit*> boxes;
        for (int i = 0; i < table.RecogCount; ++i) {
            kv5card::KvEdit& b = fieldBox(i);
            b.areaClear();
            b.charClear();
            b.setRecogFile(path);
            boxes.push_back(&b);
        }
        // The boxes share one file: it is read and checked once, then each box takes its
        // section; a missing, damaged or unreadable file loads nothing, as each box's own load
        // would.
        if (!bytes)
            return true;
        auto content = kv5card::parseRif(*bytes);
        if (!content)
            return true;
        for (int i = 0; i < table.RecogCount; ++i) {
            // Sections are found by box index; a box with none in the file gets an empty one.
            auto it = content->find(i);
            boxes[std::size_t(i)]->recogApply(it == content->end() ? kv5card::RifSection{}
                                                                   : kv5card::maskSection(it->second, mode));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool RifLoad(int16_t mode, KoumokuTable& table, const std::string& path)
{
    auto bytes = kv::fileops::readFile(path);
    return rifLoad(mode, table, path, bytes ? &*bytes : nullptr);
}

bool RifLoadRead(int16_t mode, KoumokuTable& table, const std::string& path, const std::string& bytes)
{
    return rifLoad(mode, table, path, &bytes);
}

bool RifSave(int16_t mode, KoumokuTable& table, const std::string& path)
{
    try {
        // All boxes name the shared file before the first of them saves. Their single results are
        // dropped, so true means only that nothing threw.
        for (int i = 0; i < table.RecogCount; ++i)
            fieldBox(i).setRecogFile(path);
        for (int i = 0; i < table.RecogCount; ++i)
            (void)fieldBox(i).recogSave(mode);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool RifClear()
{
    try {
        const KoumokuTable& table = CardKoumokuTable();
        for (int i = 0; i < table.RecogCount; ++i) {
            kv5card::KvEdit& b = fieldBox(i);
            b.areaClear();
            b.charClear();
            b.setRecogFile("");
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void StatusItemSet(Form& form, int16_t field, KoumokuTable& table)
{
    if (ViewMode != 2)
        return;
    try {
        const KoumokuItem& item = table.item(field);
        std::string label, text;
        // Fields without recognition carry their label in a panel, the others in a button; a check
        // field shows a mark instead of text.
        if (item.Flags & kKoumokuNoRecog) {
            label = form.get<Panel3D>("sspnlNin_Khn_Panel2", field).caption();
            if (item.isCheck())
                text = form.get<CheckBox>("chkConf", field).value() != 0 ? "○" : "－";
            else
                text = StrCmn_DelCr(form.get<kv5card::KvEdit>("txtNin_Khn_Text", field).text());
        } else {
            label = form.get<CommandButton>("sspnlNin_Khn_Panel", field).caption();
            text = StrCmn_DelCr(form.get<kv5card::KvEdit>("txtNin_Khn_Text", field).text());
        }
        // Label and text are complete before the bar is touched, so a missing control leaves both
        // panels as they were.
        auto& bar = form.get<StatusBar>("stbNin_Status");
        bar.setPanelText(1, label);
        bar.setPanelText(2, text);
    } catch (const std::exception&) {
    }
}

void StatusImageSet(Form& form, const std::string& imagePath)
{
    if (ViewMode != 2)
        return;
    if (auto* bar = form.findAs<StatusBar>("stbNin_Status"))
        bar->setPanelText(3, imagePath);
}

void KoumokuSetFocus(Form& form, int16_t field, KoumokuTable& table)
{
    try {
        if (!form.isVisible() || !form.window() || !form.window()->isEnabled())
            return;
        // A field of -1 is taken as field 1.
        if (field == -1)
            field = 1;
        Control* target = table.item(field).isCheck() ? form.find("chkConf", field) : form.find("txtNin_Khn_Text", field);
        if (target && target->visible() && target->effectiveEnabled())
            target->setFocus();
    } catch (const std::exception&) {
    }
}
