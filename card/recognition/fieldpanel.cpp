#include "card/recognition/fieldpanel.h"

#include "card/frame/settings.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "card/KV5CARD/kvkouho.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"

#include <QFontMetrics>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using namespace kv::ui::forms;

Control* panelControl(const char* name, int index = -1)
{
    Form* f = NinViewForm();
    return f ? f->find(name, index) : nullptr;
}

// The label of a field: the plain panel for fields without recognition, else the label button.
Control* fieldLabel(const KoumokuItem& item, int i)
{
    return panelControl((item.Flags & kKoumokuNoRecog) ? "sspnlNin_Khn_Panel2" : "sspnlNin_Khn_Panel", i);
}

Control* fieldValue(const KoumokuItem& item, int i)
{
    return panelControl(item.isCheck() ? "chkConf" : "txtNin_Khn_Text", i);
}

std::string trimBlanks(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && s[b] == ' ')
        ++b;
    return s.substr(b);
}

// The first n characters of UTF-8 text.
std::string firstChars(const std::string& s, std::size_t n)
{
    std::size_t i = 0, chars = 0;
    while (i < s.size() && chars < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    return s.substr(0, std::min(i, s.size()));
}

// The field boxes of the panel built last, by field: a card display asks for every box several
// times, and a lookup by name costs more than the work most of those calls do. The view form
// being set again (to this form or another) drops them.
struct BuiltBoxes {
    Form* form = nullptr;
    std::vector<kv5card::KvEdit*> boxes;
};
BuiltBoxes g_built;

// What the fields showed of the card put in last, field by field: the text KoumokuTextGet would
// collect from them, and for a box its text revision then, for a check box the check. `plain`
// stays true while every value comes back from its box as the card has it, so that fields left
// as shown need no comparison with the card to be known unchanged.
struct ShownField {
    bool set = false;
    std::string text;
    unsigned revision = 0;
    bool checked = false;
};
struct ShownCard {
    int32_t cardId = 0;
    bool plain = true;
    std::vector<ShownField> fields;
};
ShownCard g_shown;

} // namespace

void NinFieldBoxesForget()
{
    g_built = BuiltBoxes{};
    // Boxes of another form hold nothing of the card shown.
    g_shown.cardId = 0;
}

void NinFieldPanelBuild(Form& form, const KoumokuTable& table)
{
    NinViewSetForm(&form);
    std::vector<kv5card::KvEdit*> boxes(std::size_t(std::max<int>(table.Count, 0)), nullptr);
    auto& kihon = form.add<PictureBox>("picNin_Kihon");
    kihon.move(0, 0, kNinLabelWidth + kNinBoxWidth + 40, 400);
    for (int i = 0; i < table.Count; ++i) {
        const KoumokuItem& item = table.item(i);
        if (item.Flags & kKoumokuNoRecog) {
            auto& l = form.add<Panel3D>("sspnlNin_Khn_Panel2", i, &kihon);
            l.setCaption(item.Label);
            l.move(3, 0, kNinLabelWidth, kNinRowHeight);
            l.setVisible(false);
        } else {
            auto& l = form.add<CommandButton>("sspnlNin_Khn_Panel", i, &kihon);
            l.setCaption(item.Label);
            l.move(3, 0, kNinLabelWidth, kNinRowHeight);
            l.setVisible(false);
        }
        if (item.isCheck()) {
            auto& c = form.add<CheckBox>("chkConf", i, &kihon);
            c.move(kNinLabelWidth + 6, 0, 16, 16);
            c.setVisible(false);
        } else {
            auto& e = form.add<kv5card::KvEdit>("txtNin_Khn_Text", i, &kihon);
            e.move(kNinLabelWidth + 6, 0, kNinBoxWidth, kNinRowHeight * std::max<int>(1, item.Lines));
            e.setMaxLength(item.MaxLen);
            // A field of one panel row is a one-line box; taller fields take line breaks.
            e.setMultiLine(item.Lines > 1);
            e.setVisible(false);
            boxes[std::size_t(i)] = &e;
        }
    }
    for (int g = 0; g < 2; ++g) {
        auto& b = form.add<CommandButton>("cmdZipChg", g, &kihon);
        b.setCaption("〒変換");
        b.move(kNinLabelWidth + kNinBoxWidth + 8, 0, 30, kNinRowHeight);
        b.setVisible(false);
    }
    for (int d = 0; d < 3; ++d) {
        auto& b = form.add<CommandButton>("cmdDial", d, &kihon);
        b.setCaption("ﾀﾞｲﾔﾙ");
        b.move(kNinLabelWidth + kNinBoxWidth + 8, 0, 30, kNinRowHeight);
        b.setVisible(false);
    }
    form.add<kv5card::KvKouho>("KouhoBar").move(0, 0, 300, 22);
    auto& status = form.add<StatusBar>("stbNin_Status");
    // The second panel holds the list's counts ("フォルダ数 ... 名刺データ数 ..."): wide enough for
    // the largest ones in the bar's own font, so that the card count is never cut off.
    const QFontMetrics metrics(status.widget()->font());
    const int countsWidth = metrics.horizontalAdvance(QString::fromUtf8(kStatusCountsWidest)) + 16;
    status.addPanel(120);
    status.addPanel(std::max(120, countsWidth));
    status.addPanel(300);
    form.add<TextBox>("txtNin_CNumSet").setMaxLength(4);
    form.add<Label>("sspnlNin_CNum");
    // The start panel stands in the image frame instead of a card picture; the frame's owner
    // centres it.
    auto& start = form.add<Panel3D>("ImgStartImage", -1, form.find("picNin_Image"));
    start.setCaption("No Image");
    start.move(0, 0, 120, 40);
    form.add<TextBox>("txtWork").setVisible(false);
    form.add<ComboBox>("cmbNin_Group");
    Menu& items = form.addMenu("mnuNin_Item", "ｱｲﾃﾑ");
    items.setVisible(false);
    for (int i = 0; i < kNinItemMenuItems; ++i)
        form.addMenu("mnuNin_I_Item", "", &items, i).setVisible(i == 0);
    g_built = BuiltBoxes{&form, std::move(boxes)};
}

kv5card::KvEdit* NinFieldBox(int index)
{
    Form* f = NinViewForm();
    if (!f)
        return nullptr;
    const std::size_t i = std::size_t(index);
    if (f == g_built.form && index >= 0 && i < g_built.boxes.size() && g_built.boxes[i])
        return g_built.boxes[i];
    return f->findAs<kv5card::KvEdit>("txtNin_Khn_Text", index);
}

void KoumokuLayoutSet()
{
    KoumokuTable& table = CardKoumokuTable();
    for (int i = 0; i < table.Count; ++i) {
        const KoumokuItem& item = table.item(i);
        if (Control* l = fieldLabel(item, i))
            l->setVisible(false);
        if (Control* v = fieldValue(item, i))
            v->setVisible(false);
    }
    int groupCount[2] = {0, 0};
    for (int g = 0; g < 2; ++g)
        if (Control* b = panelControl("cmdZipChg", g))
            b->setVisible(false);

    Control* box0 = panelControl("txtNin_Khn_Text", 0);
    const int box0Height = box0 ? box0->height() : kNinRowHeight;
    int top = 5;
    int tab = 0;
    const KoumokuList& nin = KpcardIni.NinList;
    for (int k = 0; k < nin.Count; ++k) {
        const int f = nin.Item[std::size_t(k)];
        const KoumokuItem& item = table.item(f);
        if (Control* l = fieldLabel(item, f)) {
            l->setVisible(true);
            l->setTop(top);
            l->setTabIndex(tab++);
        }
        int rowHeight = box0Height;
        if (Control* v = fieldValue(item, f)) {
            v->setVisible(true);
            if (item.isCheck()) {
                v->setTop(top + (box0Height - v->height()) / 2);
            } else {
                v->setTop(top);
                rowHeight = v->height();
            }
            v->setTabIndex(tab++);
        }
        int group = (item.Flags & kKoumokuAddr1) ? 0 : (item.Flags & kKoumokuAddr2) ? 1 : -1;
        if (group >= 0) {
            ++groupCount[group];
            if (item.Flags & kKoumokuZip)
                if (Control* b = panelControl("cmdZipChg", group)) {
                    b->setTop(top);
                    b->setTabIndex(tab++);
                }
        }
        if (item.Flags & kKoumokuPhone)
            if (Control* b = panelControl("cmdDial", f - 9)) {
                b->setTop(top);
                b->setTabIndex(tab++);
            }
        top += rowHeight + 5;
    }
    for (int g = 0; g < 2; ++g)
        if (Control* b = panelControl("cmdZipChg", g))
            b->setVisible(groupCount[g] == 2);
    if (Control* kihon = panelControl("picNin_Kihon"))
        kihon->move(kihon->left(), 0, kihon->width(), top);
}

void ItemMenuSet(KoumokuTable& table)
{
    Form* form = NinViewForm();
    if (!form)
        return;
    for (int i : form->indexes("mnuNin_I_Item")) {
        auto* m = form->findAs<Menu>("mnuNin_I_Item", i);
        if (!m)
            return;
        m->setVisible(i == 0);
        m->setCaption("");
        m->setTag("");
    }
    int next = 0;
    const KoumokuList& nin = KpcardIni.NinList;
    for (int k = 0; k < nin.Count; ++k) {
        const int f = nin.Item[std::size_t(k)];
        if (f >= table.Count || f >= table.RecogCount)
            continue;
        auto* m = form->findAs<Menu>("mnuNin_I_Item", next++);
        if (!m)
            return; // more entries than items: stop silently
        m->setVisible(true);
        m->setCaption(trimBlanks(table.item(f).Label));
        m->setTag(std::to_string(f));
    }
}

namespace {

// The field boxes (by index) whose emptying waits for the card's value.
std::vector<char> g_emptyPending;


void forgetShown(const KoumokuTable& table)
{
    g_shown.cardId = 0;
    g_shown.plain = true;
    g_shown.fields.assign(std::size_t(std::max<int>(table.Count, 0)), ShownField{});
}

ShownField* shownField(int index)
{
    if (index < 0 || std::size_t(index) >= g_shown.fields.size())
        return nullptr;
    return &g_shown.fields[std::size_t(index)];
}

// A value the box gives back byte for byte (its text read as the stored text, trailing blanks
// cut, at most the table's characters): valid UTF-8 without control characters and without
// those the text document turns into line breaks or blanks (no-break space, line and paragraph
// separators, frame marks).
bool comesBackAsShown(std::string_view s)
{
    if (s.empty())
        return true;
    if (s.back() == ' ' || !kv::text::isValidUtf8(s))
        return false;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80)
            ++chars;
        if (c < 0x20 || c == 0x7F)
            return false;
        const auto next = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
        if (c == 0xC2 && next(1) == 0xA0)
            return false;
        if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9))
            return false;
        if (c == 0xEF && next(1) == 0xB7 && (next(2) == 0x90 || next(2) == 0x91))
            return false;
    }
    return chars <= std::size_t(kKoumokuTextChars);
}

void emptyBox(kv5card::KvEdit& e)
{
    e.setText("");
    e.emptyUndo();
    e.setSelColor(0);
}

void clearFields(KoumokuTable& table, bool boxesWait)
{
    int16_t took = BusyProcSet("KoumokuAllClear") ? 1 : 0;
    forgetShown(table);
    for (int i = 0; i < table.Count; ++i) {
        table.item(i).Text.clear();
        table.item(i).RecogText.clear();
    }
    g_emptyPending.assign(boxesWait ? std::size_t(std::max<int>(table.Count, 0)) : 0, 0);
    for (int i = 0; i < table.Count; ++i) {
        const KoumokuItem& item = table.item(i);
        if (item.isCheck()) {
            if (Form* f = NinViewForm())
                if (auto* c = f->findAs<CheckBox>("chkConf", i))
                    c->setValue(0);
        } else if (kv5card::KvEdit* e = NinFieldBox(i)) {
            if (boxesWait)
                g_emptyPending[std::size_t(i)] = 1;
            else
                emptyBox(*e);
        }
    }
    BusyProcClear(took);
}

} // namespace

void KoumokuAllClear(KoumokuTable& table) { clearFields(table, false); }
void KoumokuAllClearForCard(KoumokuTable& table) { clearFields(table, true); }

void KoumokuClearPending()
{
    if (std::find(g_emptyPending.begin(), g_emptyPending.end(), 1) == g_emptyPending.end()) {
        g_emptyPending.clear();
        return;
    }
    int16_t took = BusyProcSet("KoumokuAllClear") ? 1 : 0;
    const std::vector<char> pending = std::exchange(g_emptyPending, {});
    for (std::size_t i = 0; i < pending.size(); ++i)
        if (pending[i])
            if (kv5card::KvEdit* e = NinFieldBox(int(i)))
                emptyBox(*e);
    BusyProcClear(took);
}

void KoumokuTextGet(KoumokuTable& table)
{
    for (int i = 0; i < table.Count; ++i) {
        KoumokuItem& item = table.item(i);
        if (item.isCheck()) {
            Form* f = NinViewForm();
            auto* c = f ? f->findAs<CheckBox>("chkConf", i) : nullptr;
            item.Text = c && c->value() != 0 ? "1" : "0";
        } else if (kv5card::KvEdit* e = NinFieldBox(i)) {
            std::string t = e->text();
            while (!t.empty() && t.back() == ' ')
                t.pop_back();
            item.Text = firstChars(t, kKoumokuTextChars);
        }
    }
}

void NinFieldsShownFor(int32_t cardId)
{
    const bool all = std::all_of(g_shown.fields.begin(), g_shown.fields.end(), [](const ShownField& f) { return f.set; });
    g_shown.cardId = all && !g_shown.fields.empty() ? cardId : 0;
}

bool NinFieldsUnchangedGet(int32_t cardId, KoumokuTable& table)
{
    if (cardId == 0 || cardId != g_shown.cardId || !g_shown.plain || std::size_t(std::max<int>(table.Count, 0)) != g_shown.fields.size())
        return false;
    Form* f = NinViewForm();
    for (int i = 0; i < table.Count; ++i) {
        const ShownField& s = g_shown.fields[std::size_t(i)];
        if (table.item(i).isCheck()) {
            auto* c = f ? f->findAs<CheckBox>("chkConf", i) : nullptr;
            if ((c && c->value() != 0) != s.checked)
                return false;
        } else if (kv5card::KvEdit* e = NinFieldBox(i); e && e->textRevision() != s.revision) {
            return false;
        }
    }
    for (int i = 0; i < table.Count; ++i)
        table.item(i).Text = g_shown.fields[std::size_t(i)].text;
    return true;
}

std::string NinFieldPanel::Text(int index)
{
    kv5card::KvEdit* e = NinFieldBox(index);
    return e ? e->text() : std::string();
}

void NinFieldPanel::SetText(int index, const std::string& text)
{
    if (kv5card::KvEdit* e = NinFieldBox(index))
        e->setText(text);
}

namespace {

void setNextColor(kv5card::KvEdit& e, int red, int green, int blue)
{
    // The caret goes to the end (positions are clamped to the text). In an empty box it is there
    // already, with nothing selected: moving it would make the box lay out again.
    if (!e.textEmpty())
        e.setSelStart(1 << 30);
    e.setSelColor(uint32_t(red & 0xFF) | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF) << 16);
}

} // namespace

void NinFieldPanel::SetTextColor(int index, int red, int green, int blue)
{
    if (kv5card::KvEdit* e = NinFieldBox(index))
        setNextColor(*e, red, green, blue);
}

void NinFieldPanel::ShowText(int index, const std::string& text)
{
    kv5card::KvEdit* e = NinFieldBox(index);
    ShownField* shown = shownField(index);
    if (shown) {
        // Without a box the field collects as empty.
        g_shown.plain = g_shown.plain && (e ? comesBackAsShown(text) : text.empty());
        shown->set = true;
        shown->text = e ? text : std::string();
    }
    if (!e)
        return;
    if (index >= 0 && std::size_t(index) < g_emptyPending.size() && g_emptyPending[std::size_t(index)]) {
        g_emptyPending[std::size_t(index)] = 0;
        e->showText(text, 0);
    } else {
        e->setText("");
        setNextColor(*e, 0, 0, 0);
        if (!text.empty())
            e->setText(text);
    }
    if (shown)
        shown->revision = e->textRevision();
}

int32_t NinFieldPanel::ItemArea(int index)
{
    kv5card::KvEdit* e = NinFieldBox(index);
    return e ? e->areaCount() : 0;
}

int32_t NinFieldPanel::CharCount(int index)
{
    kv5card::KvEdit* e = NinFieldBox(index);
    return e ? e->charCount() : 0;
}

bool NinFieldPanel::Checked(int index)
{
    Form* f = NinViewForm();
    auto* c = f ? f->findAs<CheckBox>("chkConf", index) : nullptr;
    return c && c->value() != 0;
}

void NinFieldPanel::SetChecked(int index, bool checked)
{
    Form* f = NinViewForm();
    auto* c = f ? f->findAs<CheckBox>("chkConf", index) : nullptr;
    if (c)
        c->setValue(checked ? 1 : 0);
    if (ShownField* shown = shownField(index)) {
        // Without a check box the field collects as unchecked.
        g_shown.plain = g_shown.plain && (c || !checked);
        shown->set = true;
        shown->checked = c && checked;
        shown->text.assign(1, shown->checked ? '1' : '0');
    }
}
