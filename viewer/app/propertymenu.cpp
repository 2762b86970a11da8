/*
 * Builds a submenu whose entries are made anew each time it is about to open, from what the active
 * view is doing at that moment: text being typed, objects selected, or neither. The handlers look
 * the view up again through the frame when they run, since it may have changed since the fill.
 * Without a selection a choice is stored in the frame's settings; with one it goes to the view's
 * editing state and the view is repainted. Fonts pass between the stored setting, LOGFONTA with a
 * CP932 face and the font dialog's UTF-8 request through the conversion functions near the end.
 */
#include "viewer/app/propertymenu.h"

#include "viewer/app/kvviewview.h"
#include "viewer/app/linewidthdlg.h"
#include "viewer/app/mainframe.h"

#include "platform/text/text.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Writes the face into the fixed field of LOGFONTA. A name with no CP932 form is replaced whole by
// "System". The field is zeroed first and its last byte is never written, so the result is
// terminated even when the name is cut.
void setFace(LOGFONTA& font, const std::string& utf8)
{
    auto cp932 = kv::text::toCp932(utf8);
    const std::string face = cp932 ? *cp932 : std::string("System");
    std::memset(font.lfFaceName, 0, sizeof font.lfFaceName);
    // Cut whole characters only: a lead byte of CP932 is never left without its trail byte.
    std::size_t n = 0;
    while (n < face.size()) {
        const unsigned char c = static_cast<unsigned char>(face[n]);
        // The two ranges are the CP932 lead bytes; the half-width katakana between them take one
        // byte. With a 32-byte field, sixteen two-byte characters stop at n = 30, because the next
        // one would need 32 of the 31 usable bytes.
        const std::size_t len = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        if (n + len > sizeof font.lfFaceName - 1)
            break;
        n += len;
    }
    std::memcpy(font.lfFaceName, face.data(), n);
}

std::string faceOf(const LOGFONTA& font)
{
    // strnlen bounds the read, since a face that fills the field has no terminator. A name that
    // cannot be decoded comes back empty, which logFontOf() for a font choice turns into "System".
    const std::string cp932(font.lfFaceName, strnlen(font.lfFaceName, sizeof font.lfFaceName));
    auto utf8 = kv::text::fromCp932(cp932);
    return utf8 ? *utf8 : std::string();
}

// The kinds whose records the font command reads as ANNOTOBJ_TEXT. A kind added here must have
// that record layout, because the cast relies on this test alone.
bool isTextKind(int kind)
{
    return kind == kvview::kKindSticky || kind == kvview::kKindString || kind == kvview::kKindTextStamp ||
           kind == kvview::kKindFileText;
}

// Every command of this menu acts on the active view that has its editing state.
template <typename F>
void onActive(CMainFrame& frame, F&& run)
{
    CKvViewView* view = frame.activeView();
    // Without a view or its editing state the command does nothing. The repaint follows whatever
    // `run` did, so a cancelled dialog costs one needless update but no change.
    if (view && view->editing()) {
        run(*view, *view->editing());
        view->viewport()->update();
    }
}

// The colour dialog with the frame's 16 custom colours, which it keeps as the dialog leaves them
// (on Cancel too, as the Windows dialog updates the caller's array in place).
std::optional<COLORREF> askColour(COLORREF initial, const char* title, uint32_t (&custom)[16])
{
    kv::ui::ColorRequest request{initial, title, std::vector<COLORREF>(std::begin(custom), std::end(custom))};
    const kv::ui::ColorResult r = kv::ui::showColorDialog(request);
    // Copied back before `accepted` is looked at, which is what keeps the custom colours after
    // Cancel. A shorter result leaves the remaining slots as they were.
    for (std::size_t i = 0; i < 16 && i < r.customColors.size(); ++i)
        custom[i] = r.customColors[i];
    return r.accepted ? std::optional<COLORREF>(r.color) : std::nullopt;
}

// `chosenColour` is written only when the dialog is accepted, so callers may read it only when a
// font is returned.
std::optional<LOGFONTA> askFont(const LOGFONTA& initial, COLORREF colour, COLORREF& chosenColour)
{
    kv::ui::FontRequest request;
    request.initial = fontChoiceOf(initial, colour);
    request.title = "フォント";
    request.scalableOnly = true;
    const kv::ui::FontResult r = kv::ui::showFontDialog(request);
    if (!r.accepted)
        return std::nullopt;
    chosenColour = r.font.color;
    return logFontOf(r.font);
}

std::optional<int> askWidth(QWidget* parent, int width)
{
    int result = 0;
    CLineWidthDlg dialog(parent, width, &result);
    return dialog.exec() == QDialog::Accepted ? std::optional<int>(result) : std::nullopt;
}

void fillProperties(CMainFrame& frame, QMenu* menu)
{
    menu->clear();
    // clear() removes the actions but not the submenus, which are child objects of the menu;
    // without this loop another set would pile up at each opening.
    for (QMenu* sub : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        sub->deleteLater();
    CKvViewView* view = frame.activeView();
    kvview::CKvViewEdit* edit = view ? view->editing() : nullptr;
    kvview::FrameSettings& s = frame.settings();
    // True only with a non-null `edit`, which is why the branches below dereference it without a
    // further check.
    const bool selected = edit && !edit->Selection.selected().empty();
    auto add = [&](QMenu* to, const char* caption, std::function<void()> run, bool enabled = true) {
        QAction* a = to->addAction(QString::fromUtf8(caption));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, &frame, std::move(run));
        return a;
    };
    // Typing comes before the selection: the font entry is then the whole menu, and the early
    // return leaves out the arrows too.
    if (view && view->textEditor()) {
        // The text being typed: its font and colour.
        add(menu, "フォント(&F)...", [&frame] {
            CKvViewView* v = frame.activeView();
            if (!v || !v->textEditor())
                return;
            const auto [font, colour] = v->textFont();
            COLORREF chosen = 0;
            if (auto f = askFont(font, colour, chosen))
                v->ChangeTextFont(*f, chosen);
        });
        return;
    }
    if (!selected) {
        QMenu* colours = menu->addMenu(QStringLiteral("色(&C)"));
        struct DefaultColour {
            const char* caption;
            const char* title;
            uint32_t kvview::FrameSettings::*field;
        } const defaults[] = {
            {"線色(&L)...", "色の設定［線］", &kvview::FrameSettings::lineColor},
            {"マーカ色(&M)...", "色の設定［マーカ］", &kvview::FrameSettings::markColor},
            {"付箋紙の背景色(&F)...", "色の設定［付箋紙の背景色］", &kvview::FrameSettings::labelBkColor},
            {"塗りつぶし四角形色(&S)...", "色の設定［塗りつぶし四角形］", &kvview::FrameSettings::fillColor},
            {"四角形色(&D)...", "色の設定［四角形］", &kvview::FrameSettings::hollowColor},
        };
        // The handler takes `d` by value, because the table is gone by the time the entry is
        // clicked. The member pointer in it lets one handler serve all five colours.
        for (const DefaultColour& d : defaults)
            add(colours, d.caption, [&s, d] {
                if (auto c = askColour(s.*d.field, d.title, s.customColours))
                    s.*d.field = *c;
            });
        QMenu* fonts = menu->addMenu(QStringLiteral("フォント(&F)"));
        for (auto [caption, field] : {std::pair{"付箋紙(&F)...", &kvview::FrameSettings::stickyFont},
                                      {"文字列(&S)...", &kvview::FrameSettings::stringFont},
                                      {"ファイルからテキストコピー(&T)...", &kvview::FrameSettings::fileFont}})
            add(fonts, caption, [&s, field] {
                COLORREF colour = 0;
                // The stored font seeds the dialog and the accepted one replaces the whole
                // setting, so fields the dialog does not carry are reset as in logFontOf().
                if (auto f = askFont(logFontOf(s.*field), (s.*field).colour, colour))
                    s.*field = fontSettingOf(*f, colour);
            });
        QMenu* widths = menu->addMenu(QStringLiteral("線幅(&W)"));
        for (auto [caption, field] : {std::pair{"直線(&S)...", &kvview::FrameSettings::straightLineWidth},
                                      {"自由線(&F)...", &kvview::FrameSettings::freeLineWidth},
                                      {"四角形(&R)...", &kvview::FrameSettings::hollowWidth}})
            add(widths, caption, [&frame, &s, field] {
                if (auto w = askWidth(&frame, s.*field))
                    s.*field = *w;
            });
    } else {
        // An entry is enabled as soon as one selected kind can use it. A sticky alone enables
        // colour and font but not width; a line together with a string enables all three.
        const kvview::SelectionKinds& k = edit->Selection.kinds();
        add(menu, "色の設定(&C)...",
            [&frame] {
                onActive(frame, [&frame](CKvViewView&, kvview::CKvViewEdit& e) {
                    if (auto c = askColour(e.FirstSelectedColour(), "色の設定", frame.settings().customColours))
                        e.SetColour(*c);
                });
            },
            k.line || k.freehand || k.filled || k.sticky || k.rectangle);
        add(menu, "フォント(&F)...",
            [&frame, &s] {
                onActive(frame, [&s](CKvViewView&, kvview::CKvViewEdit& e) {
                    LOGFONTA font = logFontOf(s.stickyFont);
                    COLORREF colour = s.stickyFont.colour;
                    // The dialog starts from the first selected text object in selection order. If
                    // no record qualifies, the sticky default set above stays.
                    for (int n : e.Selection.selected()) {
                        const ANNOTOBJ* o = e.objectRecord(n);
                        if (o && isTextKind(o->type)) {
                            const auto* t = reinterpret_cast<const ANNOTOBJ_TEXT*>(o);
                            font = t->font;
                            colour = t->textColor;
                            break;
                        }
                    }
                    COLORREF chosen = 0;
                    if (auto f = askFont(font, colour, chosen))
                        e.SetFont(*f, chosen);
                });
            },
            k.string || k.sticky || k.textStamp || k.fileText);
        add(menu, "線幅(&W)...",
            [&frame] {
                onActive(frame, [&frame](CKvViewView&, kvview::CKvViewEdit& e) {
                    // The dialog asks for one width, so the same number is passed for all three.
                    if (auto w = askWidth(&frame, e.FirstSelectedLineWidth()))
                        e.SetLineWidths(*w, *w, *w);
                });
            },
            k.line || k.freehand || k.rectangle);
    }
    menu->addSeparator();
    // Arrows: the selected lines' with objects selected, else the default of new lines.
    const int current = selected ? edit->FirstSelectedArrow() : s.lineArrow;
    const char* arrows[] = {"矢印無し(&N)", "開始点矢印(&S)", "終了点矢印(&E)", "両端矢印(&B)"};
    for (int kind = 0; kind < 4; ++kind) {
        // The loop index is itself the arrow value: the third entry, end arrow, stores 2. The
        // target is decided again on the click, and onActive() is not used because the default
        // must be settable with no view open.
        QAction* a = add(menu, arrows[kind], [&frame, &s, kind] {
            CKvViewView* v = frame.activeView();
            kvview::CKvViewEdit* e = v ? v->editing() : nullptr;
            if (e && !e->Selection.selected().empty()) {
                e->SetArrow(kind);
                v->viewport()->update();
            } else {
                s.lineArrow = kind;
            }
        });
        a->setCheckable(true);
        // A current value outside 0 to 3 leaves all four entries unchecked.
        a->setChecked(current == kind);
    }
}

} // namespace

// Carries colours, line widths and the arrow only; the fonts in the settings are not part of the
// result.
kvview::AnnotationDefaults annotationDefaults(const kvview::FrameSettings& s)
{
    kvview::AnnotationDefaults d;
    d.markColor = s.markColor;
    d.hollowColor = s.hollowColor;
    d.fillColor = s.fillColor;
    d.labelBkColor = s.labelBkColor;
    d.lineColor = s.lineColor;
    d.straightLineWidth = s.straightLineWidth;
    d.freeLineWidth = s.freeLineWidth;
    d.hollowWidth = s.hollowWidth;
    d.lineArrow = s.lineArrow;
    return d;
}

kv::ui::FontChoice fontChoiceOf(const LOGFONTA& font, COLORREF colour)
{
    kv::ui::FontChoice c;
    c.faceName = faceOf(font);
    c.pointSize = kv::ui::fontPointsOfHeight(font.lfHeight);
    // The dialog knows only bold or not, so a weight of 600 shows as regular and comes back from
    // logFontOf() as 400.
    c.bold = font.lfWeight >= 700;
    c.italic = font.lfItalic != 0;
    c.underline = font.lfUnderline != 0;
    c.strikeOut = font.lfStrikeOut != 0;
    c.color = colour;
    return c;
}

// Starts from a zeroed record, so width, escapement, orientation, precisions, quality and pitch
// come out as 0 whatever the font shown first had.
LOGFONTA logFontOf(const kv::ui::FontChoice& choice)
{
    LOGFONTA f{};
    f.lfHeight = LONG(kv::ui::fontHeightOfPoints(choice.pointSize));
    // A negative height means character height rather than cell height; 19 pixels at 96 dpi are
    // about 14 points.
    if (f.lfHeight == 0)
        f.lfHeight = -19;
    f.lfWeight = choice.bold ? 700 : 400;
    f.lfItalic = choice.italic;
    f.lfUnderline = choice.underline;
    f.lfStrikeOut = choice.strikeOut;
    // SHIFTJIS_CHARSET, in keeping with the CP932 bytes setFace() writes.
    f.lfCharSet = 128;
    setFace(f, choice.faceName.empty() ? std::string("System") : choice.faceName);
    return f;
}

// Copies field by field, with fontSettingOf() as its counterpart; a field added to one must be
// added to the other. The colour has no place in LOGFONTA, so callers take it from the setting
// themselves.
LOGFONTA logFontOf(const kvview::FontSetting& s)
{
    LOGFONTA f{};
    f.lfHeight = s.height;
    f.lfWidth = s.width;
    f.lfEscapement = s.escapement;
    f.lfOrientation = s.orientation;
    f.lfWeight = s.weight;
    f.lfItalic = s.italic;
    f.lfUnderline = s.underline;
    f.lfStrikeOut = s.strikeOut;
    f.lfCharSet = s.charSet;
    f.lfOutPrecision = s.outPrecision;
    f.lfClipPrecision = s.clipPrecision;
    f.lfQuality = s.quality;
    f.lfPitchAndFamily = s.pitchAndFamily;
    setFace(f, s.faceName);
    return f;
}

kvview::FontSetting fontSettingOf(const LOGFONTA& f, COLORREF colour)
{
    kvview::FontSetting s;
    s.height = f.lfHeight;
    s.width = f.lfWidth;
    s.escapement = f.lfEscapement;
    s.orientation = f.lfOrientation;
    s.weight = f.lfWeight;
    s.italic = f.lfItalic;
    s.underline = f.lfUnderline;
    s.strikeOut = f.lfStrikeOut;
    s.charSet = f.lfCharSet;
    s.outPrecision = f.lfOutPrecision;
    s.clipPrecision = f.lfClipPrecision;
    s.quality = f.lfQuality;
    s.pitchAndFamily = f.lfPitchAndFamily;
    // Back to UTF-8, the form setFace() expects when the setting is read again.
    s.faceName = faceOf(f);
    s.colour = colour;
    return s;
}

void addPropertyMenu(CMainFrame& frame, QMenu* annotationMenu)
{
    QMenu* properties = annotationMenu->addMenu(QStringLiteral("編集情報のプロパティ(&P)"));
    // The fill empties the menu first, so repeated openings do not add entries twice.
    QObject::connect(properties, &QMenu::aboutToShow, &frame, [&frame, properties] { fillProperties(frame, properties); });
    // Filled once now, so the submenu is not empty before it first opens.
    fillProperties(frame, properties);
}
