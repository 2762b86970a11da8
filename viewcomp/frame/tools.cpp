// The annotation tool commands of the frame: tools, default colours, fonts and widths, the colour, font and
// width of the selection, arrows, stacking, showing the marks, the annotation menu's property submenu, and the
// colour, font and line width dialogs.
#include "viewcomp/frame/tools.h"

#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/mfc/frame.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ostcimgi {

using kv::ui::mfc::Dialog;
using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::ItemKind;
using kv::ui::mfc::MenuItem;
using kv::ui::mfc::Wnd;

namespace {

// The platform colour dialog with the caller's caption, start colour and custom colours.
class CKvColorDialog {
public:
    // The custom colours are held by reference, not copied: the caller's array must outlive the
    // dialog, and an accepted DoModal writes into it.
    CKvColorDialog(std::string caption, COLORREF (&custom)[16], DWORD helpContext, COLORREF color, DWORD flags)
        : m_caption(std::move(caption)), m_custom(custom), m_color(color)
    {
        (void)helpContext; // 0 in every use: the dialog has no help page
        (void)flags;       // always starts from the given colour
    }
    // After a cancel both the colour and the caller's custom colours are as they were, so a caller
    // can simply return.
    int DoModal()
    {
        kv::ui::ColorRequest request;
        request.initial = m_color;
        request.title = m_caption;
        request.customColors.assign(std::begin(m_custom), std::end(m_custom));
        const kv::ui::ColorResult r = kv::ui::showColorDialog(request);
        if (!r.accepted)
            return IDCANCEL;
        m_color = r.color;
        // A result with fewer than 16 custom colours replaces only the leading entries; the rest
        // of the caller's array keeps its old values.
        for (size_t i = 0; i < 16 && i < r.customColors.size(); ++i)
            m_custom[i] = r.customColors[i];
        return IDOK;
    }
    COLORREF GetColor() const { return m_color; }

private:
    std::string m_caption;
    COLORREF (&m_custom)[16];
    COLORREF m_color;
};

// The view is bounded by the field's size, so a face name that fills the field without a NUL is
// not read past its end. Bytes that are not CP932 give an empty name.
std::string faceOf(const LOGFONTA& font)
{
    auto utf8 = kv::text::fromCp932(kv::text::untilNul(std::string_view(font.lfFaceName, sizeof font.lfFaceName)));
    return utf8 ? *utf8 : std::string();
}

constexpr int kLineWidthDialog = 181;
constexpr int kWidthEdit = 780;
constexpr int kWidthSpin = 1092;
constexpr int kWidthPreview = 1093;
constexpr int kLineWidthHelp = 9;

// The edit field holds the value while the dialog is open: the spin control writes to it and the
// preview reads from it. m_width takes it over only in a saving data exchange that passes the
// range check.
class CLineWidthDialog final : public Dialog {
public:
    CLineWidthDialog(Wnd* parent, int32_t width)
        : Dialog(DlgTemplate(kLineWidthDialog, "線幅",
                             {{-1, ItemKind::Static, "線幅"},
                              {kWidthEdit, ItemKind::Edit, "", kv::ui::mfc::kItemNumber},
                              {kWidthSpin, ItemKind::Spin},
                              {kWidthPreview, ItemKind::Static},
                              {IDOK, ItemKind::DefPushButton, "OK"},
                              {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                              {kLineWidthHelp, ItemKind::PushButton, "ヘルプ"}}),
                 parent),
          m_width(shownLineWidth(width))
    {
        on(kWidthEdit, EN_CHANGE, [this] { drawPreview(); });
        // The step is added to the number in the field and then limited, so a step of -1 at 1
        // stays at 1 and a step of +1 at 999 stays at 999.
        on(kWidthSpin, SPN_DELTA, [this] {
            const int32_t now = GetDlgItemInt(kWidthEdit);
            SetDlgItemInt(kWidthEdit, std::clamp(now + lastDelta(), 1, int(kMaxLineWidth)));
        });
    }
    int32_t width() const { return m_width; }

protected:
    BOOL OnInitDialog() override
    {
        // Three digits are enough for the largest width, 999.
        LimitText(kWidthEdit, 3);
        // drawPreview relies on this minimum for its picture size when the label is still smaller.
        if (QWidget* w = GetDlgItem(kWidthPreview))
            w->setMinimumSize(160, 40);
        return Dialog::OnInitDialog();
    }
    void DoDataExchange(kv::ui::mfc::DataExchange& dx) override
    {
        int value = m_width;
        kv::ui::mfc::ddxText(dx, kWidthEdit, value);
        kv::ui::mfc::ddvMinMaxInt(dx, kWidthEdit, value, 1, kMaxLineWidth);
        // A rejected entry leaves m_width alone, so width() never returns a number that failed the
        // check.
        if (dx.saving() && !dx.failed())
            m_width = value;
    }

private:
    void drawPreview()
    {
        auto* label = qobject_cast<QLabel*>(GetDlgItem(kWidthPreview));
        if (label == nullptr)
            return;
        // Taking the larger of the two sizes in each direction gives a picture that can be painted
        // even before the layout has sized the label; a pixmap of zero size could not be painted
        // on.
        const QSize size = label->size().expandedTo(label->minimumSize());
        QPixmap picture(size);
        picture.fill(label->palette().window().color());
        const PreviewLine line = previewLine(GetDlgItemInt(kWidthEdit), size.width(), size.height());
        QPainter p(&picture);
        // The flat cap ends the stroke exactly at x1 and x2. A square cap would lengthen it by
        // half the pen at each end, 7 pixels for a pen of 14.
        p.setPen(QPen(QColor(255, 0, 0), line.pen, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(line.x1, line.y, line.x2, line.y);
        // Painting must end before the label takes the pixmap, which should not be shared while a
        // painter is active on it.
        p.end();
        label->setPixmap(picture);
    }
    int32_t m_width;
};

// Three top-level entries, as many as propertyCommands returns: SwapPropertyMenu exchanges one set
// for the other with a fixed count of 3.
std::vector<MenuItem> propertyPopups()
{
    return {
        {"色の設定(&C)",
         0,
         {{"線色(&L)", 32985},
          {"マーカ色(&M)", 32829},
          {"付箋紙の背景色(&F)", 32912},
          {"四角形色(&H)", 32910},
          {"塗りつぶし四角形色(&I)", 32909}}},
        {"フォント(&F)", 0, {{"付箋紙(&F)", 32986}, {"文字列(&S)", 32945}, {"ファイルからテキストコピー(&T)", 32987}}},
        {"線幅(&W)", 0, {{"直線(&L)", 32929}, {"自由線(&F)", 32998}, {"四角形(&H)", 32999}}}};
}

// These entries act on the selected marks; install binds their ids to selectionColor,
// selectionFont and selectionWidth.
std::vector<MenuItem> propertyCommands()
{
    return {
        {"色(&C)...", ID_SELECTION_COLOR}, {"フォント(&F)...", ID_SELECTION_FONT}, {"線幅(&W)...", ID_SELECTION_WIDTH}};
}

} // namespace

// The font is copied whole, so the fields DoModal does not set, such as the character set, come
// back as the caller gave them.
CKvFontDialog::CKvFontDialog(std::string caption, COLORREF color, DWORD helpContext, const LOGFONTA& font, DWORD flags)
    : m_caption(std::move(caption)), m_color(color), m_font(font), m_flags(flags)
{
    (void)helpContext; // 0 in every use
}

int CKvFontDialog::DoModal()
{
    kv::ui::FontRequest request;
    request.title = m_caption;
    request.initial.faceName = faceOf(m_font);
    request.initial.pointSize = kv::ui::fontPointsOfHeight(m_font.lfHeight);
    // Only bold or not bold passes through the dialog. A weight of 600 starts as not bold and,
    // left alone, comes back from an OK as 400; a weight of 900 comes back as 700.
    request.initial.bold = m_font.lfWeight >= 700;
    request.initial.italic = m_font.lfItalic != 0;
    request.initial.underline = m_font.lfUnderline != 0;
    request.initial.strikeOut = m_font.lfStrikeOut != 0;
    request.initial.color = m_color;
    request.scalableOnly = (m_flags & 0x20000) != 0;
    request.effects = true; // the caller's flags plus effects: the text's colour is chosen here
    const kv::ui::FontResult r = kv::ui::showFontDialog(request);
    if (!r.accepted)
        return IDCANCEL;
    const kv::ui::FontChoice& c = r.font;
    // At 96 dpi, 12 points are 16 pixels, which gives a height of -16.
    m_font.lfHeight = LONG(kv::ui::fontHeightOfPoints(c.pointSize));
    m_font.lfWeight = c.bold ? 700 : 400;
    m_font.lfItalic = c.italic;
    m_font.lfUnderline = c.underline;
    m_font.lfStrikeOut = c.strikeOut;
    // Clearing the whole field removes the tail of a longer old name and supplies the terminator:
    // the copy below is limited to one byte less than the field.
    std::memset(m_font.lfFaceName, 0, sizeof m_font.lfFaceName);
    // A face CP932 cannot write is left empty, and so becomes the system font.
    if (auto cut = kv::text::cutToCp932Bytes(c.faceName, sizeof m_font.lfFaceName - 1))
        if (auto bytes = kv::text::toCp932(*cut))
            std::memcpy(m_font.lfFaceName, bytes->data(), bytes->size());
    m_color = c.color;
    return IDOK;
}

// The empty optional marks a cancel, so no width value has to stand for it.
std::optional<int32_t> askLineWidth(Wnd* parent, int32_t width)
{
    CLineWidthDialog dialog(parent, width);
    if (dialog.DoModal() != IDOK)
        return std::nullopt;
    return dialog.width();
}

// ---- FrameTools -------------------------------------------------------------------------------------

void FrameTools::install(FrameWnd& wnd, ToolHost host)
{
    // The window is kept as a pointer and the handlers below capture this object, so both must
    // stay alive and in place as long as the commands can run.
    m_wnd = &wnd;
    m_host = std::move(host);
    // Reads the stored m_host, since the parameter has been moved from by now. A host without a
    // command function gets no handlers.
    auto command = [this](UINT id, std::function<void()> fn) {
        if (m_host.command)
            m_host.command(id, std::move(fn));
    };
    // The handlers in these loops capture copies of the table values, not the loop's reference,
    // which ends with each pass.
    for (const ToolCommand& c : toolCommands())
        command(c.id, [this, tool = c.tool] { chooseTool(tool); });
    for (const DefaultColorCommand& c : defaultColorCommands())
        command(c.id, [this, c] { defaultColor(c); });
    for (const DefaultFontCommand& c : defaultFontCommands())
        command(c.id, [this, c] { defaultFont(c); });
    for (const CommandValue& c : defaultWidthCommands())
        command(c.id, [this, property = c.value] { defaultWidth(property); });
    for (const CommandValue& c : arrowCommands())
        command(c.id, [this, style = c.value] { arrow(style); });
    for (const CommandValue& c : stackingCommands())
        command(c.id, [this, n = c.value] {
            // The page view is asked for at each run instead of being captured, so the command
            // acts on the view of that moment and does nothing without one.
            if (IImageView* v = view())
                v->ChangeZOrder(n);
        });
    command(ID_SELECTION_COLOR, [this] { selectionColor(); });
    command(ID_SELECTION_FONT, [this] { selectionFont(); });
    command(ID_SELECTION_WIDTH, [this] { selectionWidth(); });
    command(ID_SHOW_MARKS, [this] { toggleMarks(); });
    command(ID_STAMPS, [this] { stamps(); });
}

int32_t FrameTools::currentTool() const
{
    int32_t tool = kToolSelect;
    readProperty(view(), PROP_TOOL, tool);
    return tool;
}

bool FrameTools::marksShown() const
{
    // The preset counts as the answer when the read is refused: marks are then taken as shown, and
    // toggleMarks would write 0.
    int32_t shown = 1;
    readProperty(view(), PROP_SHOW_MARKS, shown);
    return shown != 0;
}

bool FrameTools::printPluginPresent() const
{
    IThumbView* thumbs = m_host.thumbView ? m_host.thumbView() : nullptr;
    return thumbs != nullptr && thumbs->GetPluginId(2) != 0;
}

QMenu* FrameTools::annotationMenu() const
{
    if (m_wnd == nullptr)
        return nullptr;
    // The last top-level menu whose first item is the show-marks command.
    int menus = 0;
    // The menus are counted first because the search below runs from the last one back.
    while (m_wnd->menuBarMenu(menus) != nullptr)
        ++menus;
    for (int i = menus - 1; i >= 0; --i)
        if (FrameWnd::GetMenuItemID(m_wnd->menuBarMenu(i), 0) == ID_SHOW_MARKS)
            return m_wnd->menuBarMenu(i);
    return nullptr;
}

void FrameTools::keepAnnotationMenu(bool enabled, bool direct)
{
    QMenu* annotation = annotationMenu();
    if (annotation == nullptr)
        return;
    const auto items = annotation->actions();
    // Positions count separators too, as QMenu lists them among its actions. A shorter menu is
    // left alone where a position is missing.
    for (int position : {2, 4})
        if (position < items.size())
            items[position]->setEnabled(enabled);
    // A grayed submenu keeps the set it has; the right one is put in at the next call with the
    // menu enabled.
    if (enabled)
        SwapPropertyMenu(direct);
}

int FrameTools::SwapPropertyMenu(bool direct)
{
    QMenu* annotation = annotationMenu();
    if (annotation == nullptr || annotation->actions().size() <= 4 || annotation->actions()[4]->menu() == nullptr)
        return 0;
    // m_directItems records which set is in the menu and starts as false, so the menu must start
    // with the pop-ups. A call for the set already there changes nothing and still returns 1.
    if (direct != m_directItems) {
        m_wnd->ReplaceMenuItems(annotation->actions()[4]->menu(), 0, 3, direct ? propertyCommands() : propertyPopups());
        m_directItems = direct;
    }
    return 1;
}

void FrameTools::chooseTool(int32_t tool)
{
    if (currentTool() != tool)
        writeProperty(view(), PROP_TOOL, tool);
    // The bars are refreshed after the write, and also when the tool was already current and
    // nothing was written.
    if (m_host.hostMode && m_host.hostMode() == HOST_IMAGE_PROGRAM && m_host.refreshBars)
        m_host.refreshBars();
}

void FrameTools::defaultColor(const DefaultColorCommand& command)
{
    COLORREF custom[16]{};
    COLORREF color = 0;
    readProperty(view(), PROP_CUSTOM_COLORS, custom);
    readProperty(view(), command.property, color);
    CKvColorDialog dialog(command.caption, custom, 0, color, 1);
    if (dialog.DoModal() != IDOK)
        return;
    writeProperty(view(), command.property, dialog.GetColor());
    // The dialog has put its edited custom colours into this array, so they are stored for the
    // next colour dialog. A cancel stores neither property.
    writeProperty(view(), PROP_CUSTOM_COLORS, custom);
}

void FrameTools::defaultFont(const DefaultFontCommand& command)
{
    LOGFONTA font{};
    COLORREF color = 0;
    readProperty(view(), command.font, font);
    readProperty(view(), command.color, color);
    CKvFontDialog dialog("フォント", color, 0, font, 0x20000);
    if (dialog.DoModal() != IDOK)
        return;
    LOGFONTA chosen = dialog.GetLogFont();
    // Runs before the write so that an empty face, as left by a name CP932 lacks, is stored as
    // "System".
    settleChosenFont(chosen);
    writeProperty(view(), command.font, chosen);
    writeProperty(view(), command.color, dialog.GetColor());
}

void FrameTools::defaultWidth(int32_t property)
{
    // When the read is refused the preset 0 reaches the dialog, which shows it as 1.
    int32_t width = 0;
    readProperty(view(), property, width);
    if (auto chosen = askLineWidth(m_wnd, width))
        writeProperty(view(), property, *chosen);
}

void FrameTools::selectionColor()
{
    IImageView* v = view();
    COLORREF custom[16]{};
    readProperty(v, PROP_CUSTOM_COLORS, custom);
    const MarkSelection selection = readSelection(v);
    if (selection.size() == 0)
        return;
    // The qualified name is needed: inside the class, the member selectionColor hides the free
    // function.
    CKvColorDialog dialog("色の設定", custom, 0, ostcimgi::selectionColor(selection), 1);
    if (dialog.DoModal() != IDOK)
        return;
    writeProperty(v, PROP_CUSTOM_COLORS, custom);
    // ApplyProperty is told only what to apply, not the value, so the colour must be in its
    // property first.
    writeProperty(v, PROP_SELECTION_COLOR, dialog.GetColor());
    v->ApplyProperty(APPLY_COLOR);
}

void FrameTools::selectionFont()
{
    IImageView* v = view();
    if (v == nullptr)
        return;
    const MarkSelection selection = readSelection(v);
    int32_t editOpen = 0;
    readProperty(v, PROP_EDIT_OPEN, editOpen);
    COLORREF color = 0;
    LOGFONTA font{};
    // An empty selection does not end this command. With an edit open the dialog starts from that
    // edit's font and colour, otherwise from the note defaults.
    if (editOpen != 0) {
        readProperty(v, PROP_SELECTION_COLOR, color);
        readProperty(v, PROP_EDIT_FONT, font);
    } else {
        readProperty(v, PROP_NOTE_TEXT_COLOR, color);
        readProperty(v, PROP_NOTE_FONT, font);
        // Must follow the two reads above: it replaces the defaults only when a text mark is
        // selected.
        ostcimgi::selectionFont(selection, font, color);
    }
    CKvFontDialog dialog("フォント", color, 0, font, 0x20000);
    if (dialog.DoModal() != IDOK)
        return;
    LOGFONTA chosen = dialog.GetLogFont();
    settleChosenFont(chosen);
    writeProperty(v, PROP_EDIT_FONT, chosen);
    writeProperty(v, PROP_SELECTION_COLOR, dialog.GetColor());
    v->ApplyProperty(APPLY_FONT);
}

void FrameTools::selectionWidth()
{
    IImageView* v = view();
    const MarkSelection selection = readSelection(v);
    if (selection.size() == 0)
        return;
    const auto chosen = askLineWidth(m_wnd, ostcimgi::selectionWidth(selection));
    if (!chosen)
        return;
    // Each kind has its own width property, so a mixed selection fills several of them before the
    // single ApplyProperty. Two marks of one kind just write the same value twice.
    for (int32_t i = 0; i < selection.size(); ++i) {
        const ANNOT_MARK* m = selection.selected(i);
        if (m == nullptr)
            return; // a missing mark ends the command: nothing is applied
        // Marks of a kind without a width give 0 and are passed over.
        if (const int32_t property = selectionWidthProperty(m->kind))
            writeProperty(v, property, *chosen);
    }
    v->ApplyProperty(APPLY_WIDTH);
}

void FrameTools::arrow(int32_t style)
{
    IImageView* v = view();
    int32_t selected = 0;
    readProperty(v, PROP_SEL_COUNT, selected);
    // With marks selected the style goes to them and the arrow for new lines stays unchanged. A
    // refused count leaves 0 and so sets the arrow for new lines.
    if (selected > 0) {
        writeProperty(v, PROP_SEL_ARROW, style);
        v->ApplyProperty(APPLY_ARROW);
    } else {
        writeProperty(v, PROP_ARROW, style);
    }
}

void FrameTools::toggleMarks()
{
    IImageView* v = view();
    const int32_t shown = marksShown() ? 0 : 1;
    writeProperty(v, PROP_SHOW_MARKS, shown);
    if (m_host.hostMode && m_host.hostMode() == HOST_IMAGE_PROGRAM && m_host.refreshBars)
        m_host.refreshBars();
    int32_t marks = 0;
    // The view is redrawn only when the count can be read and is not 0; a page without marks looks
    // the same either way.
    if (readProperty(v, PROP_MARK_COUNT, marks) && marks != 0)
        v->InvalidateView(nullptr, TRUE);
}

void FrameTools::stamps()
{
    IImageView* v = view();
    // Holds the full 32 records, 11008 bytes, whatever the count, since the table is read and
    // written as one property.
    std::vector<STAMP_INFO> table(kMaxStamps, STAMP_INFO{});
    int32_t count = 0, index = 0;
    // A page view that cannot give its table leaves the dialog on the stored one: an OK on an empty
    // list would otherwise replace the stored stamps.
    if (readProperty(v, PROP_STAMPS, table.data(), propertySize(PROP_STAMPS)) &&
        readProperty(v, PROP_STAMP_COUNT, count))
        readProperty(v, PROP_STAMP_INDEX, index);
    else
        count = LoadStampTable(table.data(), &index);
    if (!editStamps(m_wnd, table.data(), &count, &index, m_host.helpFile ? m_host.helpFile() : std::string()))
        return;
    // The size is passed explicitly because the template overload would take the size of the
    // pointer instead of the table's. The registry copy is already written by editStamps, so only
    // the page view is updated here.
    writeProperty(v, PROP_STAMPS, table.data(), propertySize(PROP_STAMPS));
    writeProperty(v, PROP_STAMP_COUNT, count);
    writeProperty(v, PROP_STAMP_INDEX, index);
}

} // namespace ostcimgi
