// The main window's field panel: editing, candidates, metrics, text size and zoom.

#include "card/mainwindow/ninmain_p.h"

// ---- Field editing and candidates ------------------------------------------------------------------
// The combined view (mode 3) edits the same field panel as the recognition view: both track the
// caret and the candidates alike.

namespace {

// A field box's text as its positions count it: a line break is one character.
QString boxChars(const kv5card::KvEdit& box)
{
    return QString::fromStdString(box.text()).remove(QChar('\r'));
}

bool isBlank(QChar c) { return c == QChar(' ') || c == QChar(0x3000); }

} // namespace

void FrmNinshiki_Main::Impl::wireFields()
{
    const KoumokuTable& table = CardKoumokuTable();
    for (int i = 0; i < table.Count; ++i) {
        kv5card::KvEdit* box = NinFieldBox(i);
        if (!box)
            continue;
        const auto index = int16_t(i);
        box->on.change = [this, index](Control&) { fieldChange(index); };
        box->on.click = [this, index](Control&) {
            if (recogView())
                koumokuCurrentSet(index);
        };
        box->on.gotFocus = [this, index](Control&) {
            if (recogView() && ModeChanging == 0)
                koumokuCurrentSet(index);
        };
        box->on.keyDown = [this, index](Control&, int& keyCode, int shift) { fieldKeyDown(index, keyCode, shift); };
        box->on.keyUp = [this, index](Control&, int& keyCode, int shift) { fieldKeyUp(index, keyCode, shift); };
        // Typed text is black, whatever colour recognition gave the text around it.
        box->on.keyPress = [](Control& c, int&) { static_cast<kv5card::KvEdit&>(c).setSelColor(0); };
        box->on.lostFocus = [this, index](Control&) { fieldLostFocus(index); };
        box->imeConvert = [this, index](kv5card::KvEdit&, int mode, const std::string& typed, const std::string& conv) {
            if (index == 0)
                fieldImeConvert(mode, typed, conv);
        };
        box->mouseAction = [this, index](kv5card::KvEdit& b, int button, int action, int) {
            if (button != kLeftButton || (action != 2 && action != 3))
                return;
            koumokuCurrentSet(index);
            if (action == 3 && index < CardKoumokuTable().RecogCount) {
                fieldLookup(index, true);
                CurFieldSelLength = b.selLength();
            }
        };
    }
    // The field panel's vertical scroll bar: the panel moves up by its value.
    auto& vsb = form.add<ScrollBar>("vsbNin_TxtHScrol", -1, nullptr, true);
    vsb.setVisible(false);
    vsb.on.change = [this](Control& bar) {
        if (kihonScrolling || !bar.visible())
            return;
        kihonScroll = static_cast<ScrollBar&>(bar).value();
        placeKihon();
    };
    for (int i = 0; i < table.Count; ++i) {
        Control* chk = table.item(i).isCheck() ? form.find("chkConf", i) : nullptr;
        if (!chk)
            continue;
        const auto index = int16_t(i);
        auto live = [this](Control& c) { return recogView() && ModeChanging != -1 && c.visible() && c.effectiveEnabled(); };
        chk->on.click = [this, index, live](Control& c) {
            if (!live(c))
                return;
            CurFieldIndex = index;
            StatusItemSet(form, index, CardKoumokuTable());
        };
        chk->on.gotFocus = [this, index, live](Control& c) {
            if (live(c))
                checkGotFocus(index);
        };
    }
    // The plain labels and the panel itself give the focus back to the current field.
    auto toField = [this](Control&) {
        if (form.isVisible())
            KoumokuSetFocus(form, CurFieldIndex, CardKoumokuTable());
    };
    for (int i = 0; i < table.Count; ++i)
        if (Control* label = form.find("sspnlNin_Khn_Panel2", i))
            label->on.click = toField;
    if (Control* kihon = form.find("picNin_Kihon"))
        kihon->on.gotFocus = toField;
    // Either 〒変換 button runs the postal-code conversion of the focused field.
    for (int g = 0; g < 2; ++g)
        if (Control* zip = form.find("cmdZipChg", g))
            zip->on.click = [this](Control&) { dispatch("mnuNin_R_Zip"); };
    if (auto* bar = form.findAs<kv5card::KvKouho>("KouhoBar")) {
        bar->panelClick = [this](kv5card::KvKouho&, int panel) { kouhoPanelClick(panel); };
        // The bar never keeps the focus: it goes back to the current field.
        bar->on.gotFocus = [this](Control&) { KoumokuSetFocus(form, CurFieldIndex, CardKoumokuTable()); };
    }
}

// Step 7 of the current-field update: the candidates of the character at the caret, none while
// more than one character is selected or the caret stands before a line break.
void FrmNinshiki_Main::Impl::kouhoRefresh(kv5card::KvEdit& box, int16_t index)
{
    const QString chars = boxChars(box);
    const int start = box.selStart();
    int32_t pos = -1;
    if (box.selLength() <= 1 && !(start < chars.size() && chars[start] == QChar('\n')))
        pos = start - int32_t(chars.left(start).count(QChar('\n')));
    KouhoBarSet(pos, index);
}

void FrmNinshiki_Main::Impl::koumokuCurrentSet(int16_t index)
{
    if (RecogRunning != 0 || ModeChanging != 0)
        return;
    try {
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box)
            return;
        koumokuScrollSet(index);
        fieldButtonsSet(index);
        if (index != CurFieldIndex)
            StatusItemSet(form, index, CardKoumokuTable());
        if (box->selStart() == CurFieldSelStart && box->selLength() == CurFieldSelLength && index == CurFieldIndex)
            return;
        CurFieldIndex = index;
        CurFieldSelStart = box->selStart();
        // No other box keeps a selection.
        const KoumokuTable& table = CardKoumokuTable();
        for (int i = 0; i < table.Count; ++i)
            if (kv5card::KvEdit* other = i != index ? NinFieldBox(i) : nullptr)
                other->setSelStart(0);
        kouhoRefresh(*box, index);
        CurFieldSelLength = box->selLength();
    } catch (const std::exception&) {
    }
}

void FrmNinshiki_Main::Impl::fieldChange(int16_t index)
{
    // Text the program writes (lists, dialogs, recognition, a card shown) moves no candidates.
    if (!recogView() || !BusyProcName.empty() || RecogRunning != 0)
        return;
    try {
        if (!form.isVisible() || !form.window() || !form.window()->isEnabled())
            return;
        fieldButtonsSet(index);
        CurFieldIndex = index;
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box || !box->visible() || index >= CardKoumokuTable().RecogCount)
            return;
        if (box->selStart() == CurFieldSelStart && box->selLength() == CurFieldSelLength)
            return;
        CurFieldSelStart = box->selStart();
        CurFieldSelLength = box->selLength();
        kouhoRefresh(*box, index);
    } catch (const std::exception&) {
    }
}

// Enter in a field, or a double click: the name's readings, the reading's names, the address
// of a postal code (when its conversion button is offered).
void FrmNinshiki_Main::Impl::fieldLookup(int16_t index, bool byMouse)
{
    kv::ui::forms::doEvents();
    if (index == 0) {
        dispatch("mnuNin_R_YTbl");
    } else if (index == 1) {
        dispatch("mnuNin_R_Table");
    } else {
        int group = -1;
        if (index == 5 || (byMouse && index == 7))
            group = 0;
        else if (index == 6 || (byMouse && index == 8))
            group = 1;
        if (group >= 0)
            if (Control* zip = form.find("cmdZipChg", group); zip && zip->effectiveEnabled())
                zip->fireClick();
    }
}

void FrmNinshiki_Main::Impl::fieldKeyDown(int16_t index, int& keyCode, int shift)
{
    try {
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box)
            return;
        if (keyCode == 13)
            fieldLookup(index, false);
        else if (keyCode == 229)
            box->setSelColor(0);
        if (shift != kCtrlMask)
            return;
        if (keyCode == 'V') {
            // The box does not paste by itself: Ctrl+V is the Edit menu's paste.
            keyCode = 0;
        } else if (keyCode == 'Z') {
            if (box->canUndo())
                editCommand("mnuNin_E_Undo");
        } else if (keyCode >= 37 && keyCode <= 40) {
            auto* bar = form.findAs<kv5card::KvKouho>("KouhoBar");
            const int key = keyCode;
            keyCode = 0;
            if (!bar || !bar->panelsVisible(1))
                return;
            int shown = 0, highlighted = 0;
            while (shown < kv5card::KvKouho::kPanels && bar->panelsVisible(shown + 1))
                ++shown;
            for (int i = 1; i <= shown && !highlighted; ++i)
                if (bar->panelsState(i) == 2)
                    highlighted = i;
            const NinKouhoKeyStep step = NinKouhoKey(key, shown, highlighted);
            if (step.highlight) {
                if (highlighted)
                    bar->setPanelsState(highlighted, 1);
                bar->setPanelsState(step.highlight, 2);
            }
            if (step.apply)
                kouhoPanelClick(step.apply);
        }
    } catch (const std::exception&) {
    }
}

void FrmNinshiki_Main::Impl::fieldKeyUp(int16_t index, int keyCode, int shift)
{
    try {
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box)
            return;
        // Deleting the whole name deletes its reading with it.
        if (index == 0 && (keyCode == 8 || keyCode == 46) && box->text().empty())
            if (kv5card::KvEdit* reading = NinFieldBox(1))
                reading->setText("");
        const bool nav = (keyCode >= 33 && keyCode <= 36) || keyCode == 46 || (keyCode >= 37 && keyCode <= 40 && shift != kCtrlMask);
        if (!nav)
            return;
        if (box->selStart() != CurFieldSelStart || box->selLength() != CurFieldSelLength || index != CurFieldIndex) {
            CurFieldIndex = index;
            CurFieldSelStart = box->selStart();
            kouhoRefresh(*box, index);
            CurFieldSelLength = box->selLength();
        }
    } catch (const std::exception&) {
    }
}

void FrmNinshiki_Main::Impl::fieldLostFocus(int16_t index)
{
    if (!recogView())
        return;
    try {
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box)
            return;
        const std::string cut = GetStrCopyLen(box->text(), int16_t(CardKoumokuTable().item(index).MaxLen));
        if (cut != box->text())
            box->setText(cut);
    } catch (const std::exception&) {
    }
}

// IMEConvert of the name box: the reading as typed goes into the reading box where the
// dictionary says the converted part's reading stands.
void FrmNinshiki_Main::Impl::fieldImeConvert(int mode, const std::string& typed, const std::string& converted)
{
    try {
        kv5card::KvEdit* name = NinFieldBox(0);
        kv5card::KvEdit* reading = NinFieldBox(1);
        if (!name || !reading)
            return;
        const QString nameChars = boxChars(*name);
        const QString readChars = boxChars(*reading);
        const QString conv = QString::fromStdString(converted);
        const int gap = name->selStart() - int(conv.size());
        auto caretTo = [reading](int start, int length) {
            reading->setSelStart(start);
            reading->setSelLength(length);
        };
        if (conv == " " || conv == QString(QChar(0x3000))) {
            // A blank adds one blank to the reading, at its end or start, unless one is there.
            if (gap > 0) {
                if (!readChars.isEmpty() && isBlank(readChars.back()))
                    return;
                caretTo(int(readChars.size()), 0);
            } else {
                if (!readChars.isEmpty() && isBlank(readChars.front()))
                    return;
                caretTo(0, 0);
            }
        } else if (mode != 0 && mode != 1) {
            caretTo(int(readChars.size()), 0);
        } else {
            std::memset(&TblKouho, 0, sizeof TblKouho);
            q7rmidnm::setFieldText(TblKouho.SrcText, sizeof TblKouho.SrcText, nameChars.left(40).toStdString());
            q7rmidnm::setFieldText(TblKouho.DstText, sizeof TblKouho.DstText, readChars.left(40).toStdString());
            q7rmidnm::setFieldText(TblKouho.KouhoText, sizeof TblKouho.KouhoText, "0");
            const int cursor = gap > 0 ? gap + 1 : 1;
            TblKouho.Caret = uint8_t(std::min(cursor, 255));
            (void)get_yomilistpos(&TblKouho);
            const int from = TblKouho.SelFrom, to = TblKouho.SelTo;
            if (from == 0 && to == 0) {
                caretTo(0, 0);
            } else if (!readChars.isEmpty() && readChars.size() < from - 1) {
                caretTo(int(readChars.size()), 0);
            } else {
                const QChar before = cursor < 2 ? QChar(0x3000) : (cursor - 2 < nameChars.size() ? nameChars.at(cursor - 2) : QChar(0x3000));
                if (!isBlank(before))
                    caretTo(to, 0);   // the new text continues a word: its reading follows the part found
                else
                    caretTo(from - 1, to - from + 1);   // it starts a word: its reading replaces the part
            }
        }
        reading->setSelColor(0);
        reading->setSelText(typed);
    } catch (const std::exception&) {
    }
}

void FrmNinshiki_Main::Impl::kouhoPanelClick(int panel)
{
    auto* bar = form.findAs<kv5card::KvKouho>("KouhoBar");
    if (!bar || bar->panelsCaption(panel).empty() || !bar->visible())
        return;
    NinBusy busy("KouhoBar_PanelClick");
    kv5card::KvEdit* box = NinFieldBox(CurFieldIndex);
    if (!box)
        return;
    const int s = box->selStart(), l = box->selLength();
    if (l == 0)
        box->setSelLength(1);
    box->setSelColor(0);
    box->setSelText(bar->panelsCaption(panel));
    // With a selection the user steps on to the next character; without one the caret moves
    // past the replaced character.
    box->setSelStart(s + 1);
    box->setSelLength(l != 0 ? 1 : 0);
    CurFieldSelStart = box->selStart();
    kouhoRefresh(*box, CurFieldIndex);
    CurFieldSelLength = box->selLength();
}

// ---- Field panel metrics, text size and zoom ------------------------------------------------------

void FrmNinshiki_Main::Impl::layoutMetrics(int16_t mode)
{
    if (mode == 0 && layoutMetricsDone)
        return;
    int checkedItem = -1;
    for (int i = 0; i <= 4 && checkedItem < 0; ++i)
        if (surface.checked("mnuNin_V_T_Size(" + std::to_string(i) + ")"))
            checkedItem = i;
    // The panel's face; the platform maps it to the installed Japanese proportional Gothic. A
    // card's values (kana, kanji, Latin letters, digits) need no glyph shaping: the boxes lay out
    // each card's values without it.
    QFont font = kv::ui::makeFont("ＭＳ Ｐゴシック", NinTextSizePoints(checkedItem));
    font.setStyleStrategy(QFont::PreferNoShaping);
    const QFontMetrics fm(font);
    metrics = NinFieldMetricsFor(fm.horizontalAdvance(QString::fromUtf8("　電子ﾒｰﾙ2　")), fm.height(),
                                 fm.horizontalAdvance(QStringLiteral("  (999)999-9999  ")));
    auto fontTo = [&font](Control* c) {
        if (c && c->widget())
            c->widget()->setFont(font);
    };
    if (Control* kihon = form.find("picNin_Kihon"))
        fontTo(kihon);
    const KoumokuTable& table = CardKoumokuTable();
    for (int i = 0; i < table.Count; ++i) {
        const KoumokuItem& item = table.item(i);
        try {
            Control* label = form.find((item.Flags & 0x01) ? "sspnlNin_Khn_Panel2" : "sspnlNin_Khn_Panel", i);
            if (label) {
                label->move(3, label->top(), metrics.labelWidth, metrics.rowHeight);
                if (auto* b = dynamic_cast<CommandButton*>(label))
                    b->setCaption(std::string(kv::text::trim(item.Label)));
                else if (auto* p = dynamic_cast<Panel3D*>(label))
                    p->setCaption(std::string(kv::text::trim(item.Label)));
                fontTo(label);
            }
            if (item.isCheck()) {
                if (Control* chk = form.find("chkConf", i))
                    chk->setLeft(metrics.labelWidth + 6);
            } else if (kv5card::KvEdit* box = NinFieldBox(i)) {
                box->move(metrics.labelWidth + 6, box->top(), box->width(), metrics.rowHeight * std::max<int>(1, item.Lines));
                box->setMaxLength(item.MaxLen);
                fontTo(box);
            }
        } catch (const std::exception&) {
            // A control that cannot be set keeps its old size; the others go on.
        }
    }
    for (const char* name : {"cmdZipChg", "cmdDial"})
        for (int k = 0; k < 3; ++k)
            if (Control* b = form.find(name, k)) {
                b->move(b->left(), b->top(), metrics.labelWidth, metrics.rowHeight);
                fontTo(b);
            }
    if (mode == 0)
        layoutMetricsDone = true;
}

// picNin_Kihon Resize: names, addresses and notes fill the panel; postal codes, dates and the
// 〒変換 buttons keep their width.
void FrmNinshiki_Main::Impl::kihonResize()
{
    Control* kihon = form.find("picNin_Kihon");
    kv5card::KvEdit* box0 = NinFieldBox(0);
    if (!LayoutReady || !kihon || !box0)
        return;
    const int32_t room = kihon->width() - box0->left() - 3;
    const int32_t shortWidth = std::min(metrics.shortWidth, room);
    const KoumokuTable& table = CardKoumokuTable();
    for (int i = 0; i < table.Count; ++i) {
        const KoumokuItem& item = table.item(i);
        kv5card::KvEdit* box = item.isCheck() ? nullptr : NinFieldBox(i);
        if (!box)
            continue;
        box->setWidth(std::max(1, NinFieldBoxWidth(item.Flags, room, metrics.shortWidth)));
        if (item.Flags & 0x10) {
            const int group = (item.Flags & 0x04) ? 0 : (item.Flags & 0x08) ? 1 : -1;
            if (Control* zip = group >= 0 ? form.find("cmdZipChg", group) : nullptr)
                zip->setLeft(box->left() + shortWidth + 3);
        }
    }
}

void FrmNinshiki_Main::Impl::koumokuLayoutRefresh()
{
    RecogRunning = -1;
    int16_t focused = -1;
    if (Control* a = form.activeControl(); a && (a->name() == "txtNin_Khn_Text" || a->name() == "chkConf"))
        focused = int16_t(a->index());
    try {
        KoumokuLayoutSet();
        ItemMenuSet(CardKoumokuTable());
        layoutPanes();
        kihonResize();
        kv::ui::forms::doEvents();
    } catch (const std::exception&) {
    }
    RecogRunning = 0;
    if (focused < 0)
        return;
    const KoumokuTable& table = CardKoumokuTable();
    Control* c = form.find(table.item(focused).isCheck() ? "chkConf" : "txtNin_Khn_Text", focused);
    if (c && c->visible())
        KoumokuSetFocus(form, focused, CardKoumokuTable());
    else if (KpcardIni.NinList.Count > 0)
        KoumokuSetFocus(form, int16_t(KpcardIni.NinList.Item[0]), CardKoumokuTable());
}

void FrmNinshiki_Main::Impl::fieldButtonsSet(int16_t index)
{
    kv5card::KvEdit* box = NinFieldBox(index);
    const NinFieldButtons b = NinFieldButtonsFor(index, box ? box->text() : std::string());
    surface.setEnabled("mnuNin_R_Zip", b.zipMenu);
    for (int g = 0; g < 2; ++g)
        if (Control* zip = form.find("cmdZipChg", g))
            zip->setEnabled(b.zip[g]);
    surface.setEnabled("mnuNin_O_Dial", b.dialMenu);
    for (int d = 0; d < 3; ++d)
        if (Control* dial = form.find("cmdDial", d))
            dial->setEnabled(b.dial[d]);
}

// 文字ｻｲｽﾞ: the panel measured and laid out again at the chosen size, even when it was chosen
// already.
void FrmNinshiki_Main::Impl::textSizeClick(int16_t index)
{
    Control* kihon = form.find("picNin_Kihon");
    const bool shown = kihon && kihon->visible();
    if (kihon)
        kihon->setVisible(false);
    for (int i = 0; i <= 4; ++i)
        surface.setChecked("mnuNin_V_T_Size(" + std::to_string(i) + ")", i == index);
    layoutMetrics(1);
    koumokuLayoutRefresh();
    formResize();
    kihonResize();
    if (kihon)
        kihon->setVisible(shown);
    KoumokuSetFocus(form, CurFieldIndex, CardKoumokuTable());
}

void FrmNinshiki_Main::Impl::zoomClick(int16_t index)
{
    NinBusy busy("mnuNin_V_Zoom_Click");
    const int16_t old = NinZoomMode;
    const NinZoomStep step = NinZoomChange(old, index);
    // Beyond either end nothing changes: the step exists only between 1/1 and 1/16.
    if (!step.changed)
        return;
    NinZoomMode = step.mode;
    surface.setEnabled("mnuNin_V_Zoom(0)", step.enlargeEnabled);
    surface.setEnabled("tlbNin_ToolBar2/SizeUp", step.enlargeEnabled);
    surface.setEnabled("mnuNin_V_Zoom(1)", step.reduceEnabled);
    surface.setEnabled("tlbNin_ToolBar2/SizeDown", step.reduceEnabled);
    auto* rect = form.findAs<Shape>("shpNin_RecogRect");
    const bool shown = rect && rect->visible();
    if (shown)
        rect->setVisible(false);
    kv5card::KvEdit* box = NinFieldBox(CurFieldIndex);
    try {
        CreateNinImage(0, NinZoomMode);
        ItemRectSet(0, CurFieldIndex);
        CharRectSet(0, box ? box->selStart() : 0, CurFieldIndex);
    } catch (const std::exception&) {
    }
    // The hidden rectangle keeps its place on the card at the new scale.
    if (shown)
        rect->move(NinZoomScale(rect->left(), old, NinZoomMode), NinZoomScale(rect->top(), old, NinZoomMode),
                   NinZoomScale(rect->width(), old, NinZoomMode), NinZoomScale(rect->height(), old, NinZoomMode));
}

// The field panel in its viewport: moved up by the scroll value and cut to the viewport, so the
// rows scrolled out of it stay hidden.
void FrmNinshiki_Main::Impl::placeKihon()
{
    Control* kihon = form.find("picNin_Kihon");
    if (!kihon)
        return;
    const NinRect& v = kihonViewport;
    kihon->move(v.left, v.top - kihonScroll, v.width, kihon->height());
    if (QWidget* w = kihon->widget())
        w->setMask(QRegion(0, kihonScroll, std::max(1, v.width), std::max(1, v.height)));
}

void FrmNinshiki_Main::Impl::koumokuScrollSet(int16_t index)
{
    auto* vsb = form.findAs<ScrollBar>("vsbNin_TxtHScrol");
    if (!vsb || !vsb->visible())
        return;
    const KoumokuTable& table = CardKoumokuTable();
    Control* c = form.find(table.item(index).isCheck() ? "chkConf" : "txtNin_Khn_Text", index);
    if (!c || !c->visible())
        return;
    const std::optional<int32_t> v = NinFieldScrollValue(c->top(), c->height(), kihonViewport.height, kihonScroll);
    if (v)
        vsb->setValue(std::clamp(int(*v), vsb->min(), vsb->max()));
}

// A check field taking the focus becomes the current field, with no caret and no candidates.
void FrmNinshiki_Main::Impl::checkGotFocus(int16_t index)
{
    koumokuScrollSet(index);
    if (index == CurFieldIndex)
        return;
    CurFieldIndex = index;
    CurFieldSelStart = 0;
    CurFieldSelLength = 0;
    StatusItemSet(form, index, CardKoumokuTable());
    const KoumokuTable& table = CardKoumokuTable();
    for (int i = 0; i < table.Count; ++i)
        if (kv5card::KvEdit* box = NinFieldBox(i))
            box->setSelStart(0);
    KouhoBarSet(0, index);
    CurFieldSelLength = 0;
}
