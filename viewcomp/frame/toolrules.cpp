// The rules of the annotation tool commands and of the stamps: property sizes, command tables, the selection
// dialogs' starting values, the arrow command states, the stamp list and its registry storage, and the
// shortened paths the stamp list shows.
#include "viewcomp/frame/settings.h"
#include "viewcomp/frame/tools.h"

#include "platform/registry/registry.h"
#include "platform/text/text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ostcimgi {

// ---- properties -------------------------------------------------------------------------------------

int32_t propertySize(int32_t id)
{
    // The size a property's buffer must have, which readProperty and writeProperty compare with
    // the caller's. An id outside the known range gives 0, and both refuse a size of 0.
    switch (id) {
    case PROP_CUSTOM_COLORS: return 16 * 4;
    case PROP_NOTE_FONT:
    case PROP_TEXT_FONT:
    case PROP_FILE_TEXT_FONT:
    case PROP_EDIT_FONT: return int32_t(sizeof(LOGFONTA));
    case PROP_STAMPS: return kMaxStamps * int32_t(sizeof(STAMP_INFO));
    case PROP_SEL_INDEXES: return kMaxSelection * 4;
    // The view hands over pointers to marks, not the marks themselves, so this size follows the
    // pointer width of the build.
    case PROP_SEL_MARKS: return kMaxSelection * int32_t(sizeof(ANNOT_MARK*));
    // Every other id from PROP_SHOW_MARKS to PROP_ARROW is taken as a 4-byte value, so a new id of
    // another size inside that range needs its own case above.
    default: return id >= PROP_SHOW_MARKS && id <= PROP_ARROW ? 4 : 0;
    }
}

bool readProperty(IImageView* view, int32_t id, void* buffer, int32_t size)
{
    if (view == nullptr || buffer == nullptr || size <= 0 || size != propertySize(id))
        return false;
    // Read aside, so that a refusing view cannot leave half a value over the preset.
    std::vector<uint8_t> value(size_t(size), 0);
    if (view->GetProperty(id, value.data(), size) != S_OK)
        return false;
    std::memcpy(buffer, value.data(), value.size());
    return true;
}

bool writeProperty(IImageView* view, int32_t id, const void* buffer, int32_t size)
{
    if (view == nullptr || buffer == nullptr || size <= 0 || size != propertySize(id))
        return false;
    return view->SetProperty(id, buffer, size) == S_OK;
}

// ---- command tables ---------------------------------------------------------------------------------

namespace {

constexpr ToolCommand kToolCommands[] = {
    {32990, "編集", kToolSelect},
    {32995, "付箋紙", MARK_NOTE},
    {32992, "マーカ", MARK_MARKER},
    {32994, "文字列", MARK_TEXT},
    {32993, "直線", MARK_LINE},
    {32991, "自由線", MARK_FREEHAND},
    {32905, "四角形", MARK_RECT},
    {32906, "スタンプ", kToolStamp},
    {32907, "ファイルからテキスト", MARK_FILE_TEXT},
    {32908, "塗りつぶし四角形", MARK_FILLED_RECT},
    {33005, "四角形指定", 1010},
};

constexpr DefaultColorCommand kColorCommands[] = {
    {32985, PROP_LINE_COLOR, "色の設定［線］"},
    {32829, PROP_MARKER_COLOR, "色の設定［マーカ］"},
    {32912, PROP_NOTE_BACK_COLOR, "色の設定［付箋紙の背景色］"},
    {32910, PROP_RECT_COLOR, "色の設定［四角形］"},
    {32909, PROP_FILLED_COLOR, "色の設定塗りつぶし四角形］"},
};

// Each row ties a command to a font property, sized as a LOGFONTA, and to the text colour, which
// is a property of its own because LOGFONTA has no colour.
constexpr DefaultFontCommand kFontCommands[] = {
    {32986, PROP_NOTE_FONT, PROP_NOTE_TEXT_COLOR},
    {32945, PROP_TEXT_FONT, PROP_TEXT_COLOR},
    {32987, PROP_FILE_TEXT_FONT, PROP_FILE_TEXT_COLOR},
};

constexpr CommandValue kWidthCommands[] = {
    {32929, PROP_LINE_WIDTH}, {32998, PROP_FREEHAND_WIDTH}, {32999, PROP_RECT_WIDTH}};
constexpr CommandValue kArrowCommands[] = {{32833, 0}, {32834, 1}, {32835, 2}, {32836, 3}};
// The ids do not run in the order of the values (32914 is 0, 32913 is 1), so a value cannot be had
// by subtracting a base id.
constexpr CommandValue kStackingCommands[] = {{32914, 0}, {32913, 1}, {32915, 2}, {32916, 3}};

bool isLine(int kind)
{
    // The kinds that carry an arrow. A rectangle has a line width too but is no line here, so the
    // arrow commands pass over it.
    return kind == MARK_LINE || kind == MARK_FREEHAND;
}

} // namespace

std::span<const ToolCommand> toolCommands()
{
    // The span views a constant table of static lifetime, so callers may keep it.
    return kToolCommands;
}

int32_t toolOfCommand(UINT id)
{
    for (const ToolCommand& c : kToolCommands)
        if (c.id == id)
            return c.tool;
    // 0 means that the id is no tool command, so no row may use 0 as its tool.
    return 0;
}

std::span<const DefaultColorCommand> defaultColorCommands()
{
    return kColorCommands;
}
std::span<const DefaultFontCommand> defaultFontCommands()
{
    return kFontCommands;
}
std::span<const CommandValue> defaultWidthCommands()
{
    return kWidthCommands;
}
std::span<const CommandValue> arrowCommands()
{
    return kArrowCommands;
}
std::span<const CommandValue> stackingCommands()
{
    return kStackingCommands;
}

void settleChosenFont(LOGFONTA& font)
{
    // The 7 bytes are the six letters of the name and the closing zero.
    if (font.lfFaceName[0] == 0)
        std::memcpy(font.lfFaceName, "System", 7);
    // A negative lfHeight asks for a character height of 19 units, where a positive one would mean
    // the height of the whole cell.
    if (font.lfHeight == 0)
        font.lfHeight = -19;
}

// ---- the selection ----------------------------------------------------------------------------------

const ANNOT_MARK* MarkSelection::selected(int32_t i) const
{
    if (i < 0 || i >= size())
        return nullptr;
    // The i-th selected mark is found in two steps: indexes[i] gives a slot, and marks holds the
    // pointer in that slot. With indexes[0] = 5 the first selected mark is marks[5]. The slot
    // number comes from the view, so it is checked before use.
    const int32_t index = indexes[i];
    return index >= 0 && index < kMaxSelection ? marks[index] : nullptr;
}

MarkSelection readSelection(IImageView* view)
{
    MarkSelection s;
    // The three values are only of use together: if one cannot be read, the selection counts as
    // empty.
    if (!readProperty(view, PROP_SEL_COUNT, s.count) || !readProperty(view, PROP_SEL_INDEXES, s.indexes) ||
        !readProperty(view, PROP_SEL_MARKS, s.marks))
        s.count = 0;
    s.count = s.size();
    return s;
}

COLORREF selectionColor(const MarkSelection& selection)
{
    // The first mark that has a colour decides and text marks are passed over: a text followed by
    // a red line gives red. A note gives its background, since its text colour goes with the font
    // in selectionFont.
    for (int32_t i = 0; i < selection.size(); ++i) {
        const ANNOT_MARK* m = selection.selected(i);
        // A missing mark ends the search, so marks selected after it are not looked at.
        if (m == nullptr)
            break;
        if (m->kind == MARK_NOTE)
            return colorOf(m->backColor);
        if (m->kind == MARK_MARKER || isLine(m->kind) || m->kind == MARK_RECT || m->kind == MARK_FILLED_RECT)
            return colorOf(m->color);
    }
    // 0 is also the COLORREF of black, so a caller cannot tell "no coloured mark" from a black
    // one.
    return 0;
}

bool selectionFont(const MarkSelection& selection, LOGFONTA& font, COLORREF& color)
{
    // The first mark with text decides. Without one, font and color are left untouched, so
    // whatever the caller put there stays.
    for (int32_t i = 0; i < selection.size(); ++i) {
        const ANNOT_MARK* m = selection.selected(i);
        if (m == nullptr)
            break;
        if (m->kind == MARK_NOTE || m->kind == MARK_TEXT || m->kind == MARK_STAMP_TEXT || m->kind == MARK_FILE_TEXT) {
            font = m->font;
            color = colorOf(m->textColor);
            return true;
        }
    }
    return false;
}

int32_t selectionWidth(const MarkSelection& selection)
{
    for (int32_t i = 0; i < selection.size(); ++i) {
        const ANNOT_MARK* m = selection.selected(i);
        if (m == nullptr)
            break;
        // The property lookup doubles as the test for a kind that has a width, so the width shown
        // and the property written for a kind cannot disagree.
        if (selectionWidthProperty(m->kind) != 0)
            return m->lineWidth;
    }
    return 0;
}

int32_t selectionWidthProperty(int kind)
{
    switch (kind) {
    case MARK_LINE: return PROP_SEL_LINE_WIDTH;
    case MARK_FREEHAND: return PROP_SEL_FREEHAND_WIDTH;
    case MARK_RECT: return PROP_SEL_RECT_WIDTH;
    default: return 0;
    }
}

CommandState arrowCommandState(int32_t style, const MarkSelection& selection, int32_t newLineArrow)
{
    const int32_t n = selection.size();
    // With nothing selected the command stands for the arrow of lines still to be drawn, so it is
    // available and compared with newLineArrow.
    if (n == 0)
        return {true, newLineArrow == style};
    if (n == 1) {
        const ANNOT_MARK* m = selection.selected(0);
        if (m == nullptr || !isLine(m->kind))
            return {false, false};
        return {true, m->arrow == style};
    }
    // allStyle starts true and only a differing line clears it. Lines of styles 2 and 2 with a
    // rectangle between them give {true, true} for style 2; styles 2 and 1 give {true, false} for
    // each style.
    bool anyLine = false, allStyle = true;
    for (int32_t i = 0; i < n; ++i) {
        const ANNOT_MARK* m = selection.selected(i);
        if (m == nullptr)
            break;
        if (!isLine(m->kind))
            continue;
        anyLine = true;
        allStyle = allStyle && m->arrow == style;
    }
    // Without a line in the selection allStyle is still true, so anyLine has to guard the second
    // value as well.
    return {anyLine, anyLine && allStyle};
}

// ---- line width dialog ------------------------------------------------------------------------------

int32_t shownLineWidth(int32_t width)
{
    return width <= 0 ? 1 : std::min(width, kMaxLineWidth);
}

PreviewLine previewLine(int32_t width, int controlWidth, int controlHeight)
{
    // The line keeps 9 units from both sides, runs at half height and is drawn at most 14 thick:
    // width 20 in a 100 x 40 control gives {9, 91, 20, 14}.
    return {9, controlWidth - 9, controlHeight / 2, std::clamp(width, 1, 14)};
}

// ---- stamps -----------------------------------------------------------------------------------------

namespace {

std::string fieldText(const char* field, size_t size)
{
    // The text ends at the first zero or at the end of the field. Bytes that do not convert give
    // an empty string, the same as an empty field.
    auto utf8 = kv::text::fromCp932(kv::text::untilNul(std::string_view(field, size)));
    return utf8 ? *utf8 : std::string();
}

bool setField(char* field, size_t size, size_t limit, std::string_view utf8)
{
    // The limit counts CP932 bytes, not UTF-8 ones: a kana takes two in CP932 but three in UTF-8.
    auto cut = kv::text::cutToCp932Bytes(utf8, limit);
    if (!cut)
        return false;
    auto bytes = kv::text::toCp932(*cut);
    if (!bytes)
        return false;
    // The field changes only from here on, so a failed conversion keeps the old text. Clearing the
    // whole field removes the rest of a longer old text; limit must be below size for a closing
    // zero to remain.
    std::memset(field, 0, size);
    std::memcpy(field, bytes->data(), std::min(bytes->size(), limit));
    return true;
}

constexpr const char kStampGothic[] = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e"; // ＭＳ ゴシック

} // namespace

STAMP_INFO newTextStamp()
{
    STAMP_INFO s{};
    s.kind = kStampText;
    s.font.lfHeight = 20;
    s.font.lfWeight = 400;
    s.font.lfCharSet = 128;
    // sizeof counts the closing zero too: 13 bytes of name and one zero, well within lfFaceName.
    std::memcpy(s.font.lfFaceName, kStampGothic, sizeof kStampGothic);
    return s;
}

STAMP_INFO newImageStamp()
{
    STAMP_INFO s{};
    s.kind = kStampImage;
    return s;
}

std::string stampName(const STAMP_INFO& stamp)
{
    return fieldText(stamp.name, sizeof stamp.name);
}

std::string stampContent(const STAMP_INFO& stamp)
{
    return fieldText(stamp.content, sizeof stamp.content);
}

bool setStampName(STAMP_INFO& stamp, std::string_view utf8)
{
    return setField(stamp.name, sizeof stamp.name, kStampNameBytes, utf8);
}

bool setStampContent(STAMP_INFO& stamp, std::string_view utf8)
{
    return setField(stamp.content, sizeof stamp.content, kStampContentBytes, utf8);
}

StampList::StampList(const STAMP_INFO* table, int32_t count, int32_t index)
{
    count = std::clamp(count, 0, kMaxStamps);
    if (table != nullptr)
        m_stamps.assign(table, table + count);
    // A list with stamps always has one selected: of three stamps, an index of 5 or -1 selects the
    // first.
    if (!m_stamps.empty())
        m_selected = index >= 0 && index < this->count() ? index : 0;
}

int32_t StampList::insert(const STAMP_INFO& stamp)
{
    if (!canCreate())
        return -1;
    // The new stamp goes right after the selected one and becomes the selection: with stamp 1
    // selected it lands at 2 and the old 2 moves to 3. Without a selection it goes to the end.
    const int32_t at = m_selected >= 0 ? m_selected + 1 : count();
    m_stamps.insert(m_stamps.begin() + at, stamp);
    m_selected = at;
    return at;
}

void StampList::replace(int32_t index, const STAMP_INFO& stamp)
{
    if (index >= 0 && index < count())
        m_stamps[size_t(index)] = stamp;
}

bool StampList::remove()
{
    if (m_selected < 0)
        return false;
    m_stamps.erase(m_stamps.begin() + m_selected);
    // The index now names the stamp that followed the removed one. Removing the last of three
    // steps back from 2 to 1, and an emptied list has -1.
    m_selected = m_stamps.empty() ? -1 : std::min(m_selected, count() - 1);
    return true;
}

bool StampList::nameTaken(const char* name, int32_t except) const
{
    // Names are compared as CP932 bytes, so case matters. except leaves out one stamp, such as the
    // one being renamed; -1 leaves out none.
    for (int32_t i = 0; i < count(); ++i)
        if (i != except && std::strncmp(m_stamps[size_t(i)].name, name, sizeof(STAMP_INFO::name)) == 0)
            return true;
    return false;
}

void StampList::copyTo(STAMP_INFO* table, int32_t* count, int32_t* index) const
{
    if (table != nullptr) {
        // The whole table is cleared, so the caller must give room for kMaxStamps entries however
        // few stamps there are.
        std::memset(static_cast<void*>(table), 0, kMaxStamps * sizeof(STAMP_INFO));
        std::copy(m_stamps.begin(), m_stamps.end(), table);
    }
    if (count != nullptr)
        *count = this->count();
    // No selection is handed out as 0, not as -1.
    if (index != nullptr)
        *index = m_selected >= 0 ? m_selected : 0;
}

std::string stampKey()
{
    // Without the viewer's key the stamps go under the hive's root: a path that starts with a separator names
    // no key.
    const std::string base = viewerKey();
    return base.empty() ? std::string("Stamp") : base + "\\Stamp";
}

int32_t SaveStampTable(const STAMP_INFO* table, int32_t count, int32_t index)
{
    using namespace kv::registry;
    const std::string key = stampKey();
    count = table != nullptr ? std::clamp(count, 0, kMaxStamps) : 0;
    // Every slot is visited, not just the used ones: when five stamps shrink to three, Stamp3 and
    // Stamp4 must go, or loading would bring them back.
    for (int32_t i = 0; i < kMaxStamps; ++i) {
        const std::string name = "Stamp" + std::to_string(i);
        if (i < count) {
            // The record is the raw memory of STAMP_INFO, so a change to its size makes
            // LoadStampTable reject stamps stored earlier.
            const auto* bytes = reinterpret_cast<const uint8_t*>(&table[i]);
            (void)writeValue(Hive::CurrentUser, key, name, Type::Binary, {bytes, sizeof(STAMP_INFO)});
        } else {
            // A slot without a stamp holds nothing: a value without data would read back as a record of stale
            // or missing bytes.
            (void)deleteValue(Hive::CurrentUser, key, name);
        }
    }
    (void)writeDword(Hive::CurrentUser, key, "StampSelIndex", uint32_t(index));
    return 0;
}

int32_t LoadStampTable(STAMP_INFO* table, int32_t* index)
{
    using namespace kv::registry;
    if (table == nullptr)
        return 0;
    std::memset(static_cast<void*>(table), 0, kMaxStamps * sizeof(STAMP_INFO));
    const std::string key = stampKey();
    int32_t count = 0;
    for (; count < kMaxStamps; ++count) {
        auto value = readValue(Hive::CurrentUser, key, "Stamp" + std::to_string(count));
        // Loading ends at the first missing or unfit slot, so a bad Stamp2 also hides a good
        // Stamp3 and the table has no gaps.
        if (!value || value->type != Type::Binary || value->data.size() != sizeof(STAMP_INFO))
            break;
        STAMP_INFO s;
        std::memcpy(&s, value->data.data(), sizeof s);
        if (s.kind != kStampText && s.kind != kStampImage)
            break;
        // Every text ends inside its field, whatever the stored bytes hold.
        s.name[sizeof s.name - 1] = 0;
        s.content[sizeof s.content - 1] = 0;
        s.font.lfFaceName[sizeof s.font.lfFaceName - 1] = 0;
        table[count] = s;
    }
    if (index != nullptr) {
        // The stored index is unsigned: 0xFFFFFFFF reads back as -1 and, like an index past the
        // loaded stamps, becomes 0.
        auto stored = readDword(Hive::CurrentUser, key, "StampSelIndex");
        *index = stored && int32_t(*stored) >= 0 && int32_t(*stored) < count ? int32_t(*stored) : 0;
    }
    return count;
}

void loadStoredStamps(IImageView* view)
{
    if (view == nullptr)
        return;
    std::vector<STAMP_INFO> table(kMaxStamps);
    int32_t index = 0;
    const int32_t count = LoadStampTable(table.data(), &index);
    if (count == 0)
        return; // the page view's own empty table stays
    // The full table is written even for one stamp, because writeProperty accepts only the exact
    // property size. Count and index follow, so they refer to stamps already in place.
    writeProperty(view, PROP_STAMPS, table.data(), propertySize(PROP_STAMPS));
    writeProperty(view, PROP_STAMP_COUNT, count);
    writeProperty(view, PROP_STAMP_INDEX, index);
}

// ---- CompactPath ------------------------------------------------------------------------------------

namespace {

size_t characters(std::string_view s)
{
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "図.tif" has 7 bytes but 5
    // characters.
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

bool CompactPath(std::string_view path, std::string* out, int limit)
{
    if (out == nullptr || limit <= 0 || limit > 260)
        return false;
    const size_t n = size_t(limit);
    const size_t first = path.find_first_of("/\\");
    const size_t last = path.find_last_of("/\\");
    // With fewer than two separators there is no folder in between to drop, so the path is
    // returned whole even when it is longer than the limit.
    if (characters(path) <= n || first == std::string_view::npos || first == last) {
        *out = std::string(path);
        return true;
    }
    // The head is the part up to and including the first separator, such as "C:\". A path that
    // starts with a separator has no head, so its short form starts with the dots.
    const std::string head(path.substr(0, first == 0 ? 0 : first + 1));
    const std::string dots = std::string("...") + path[first];
    // The tail starts after a separator: the earliest one after the head whose folders still fit, else the file
    // name alone.
    size_t from = last + 1;
    // For "C:\docs\scans\June\page.tif" and limit 20, head and dots take 7. The tail from "scans"
    // would make 26, the one from "June" makes exactly 20, giving "C:\...\June\page.tif". If no
    // folder fits, the file name is kept whole and the result may exceed the limit.
    for (size_t i = first + 1; i < last; ++i)
        if (isSeparator(path[i]) && characters(head) + characters(dots) + characters(path.substr(i + 1)) <= n) {
            from = i + 1;
            break;
        }
    *out = head + dots + std::string(path.substr(from));
    return true;
}

} // namespace ostcimgi
