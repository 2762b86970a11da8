/*
 * Keeps the frame's settings and the recent-file list in the registry. The section helpers build a
 * key path and pass the library a small record that points at the value's name and data, and
 * loading and saving are long lists of calls to them. Reading has a side effect: when a section
 * getter's read fails, it stores the fallback, so a first load also fills the registry. Values
 * without a section sit in the program's key itself, and loadFrameSettings writes their defaults.
 * The recent-file list goes through kv::registry instead, with its full key path, and rewrites its
 * slots after a change.
 */
#include "viewer/docs/settings.h"

#include "companions/Z7ADERUR/zuvcommon.h"
#include "platform/registry/registry.h"

#include <algorithm>

namespace kvview {

namespace {

// The registry library's program key and a section's path under it (GetKvviewAppKey for the
// machine hive + "\\" + section). Values read and written with no root key: the library keeps
// them in the user's hive.
std::string sectionKey(std::string_view section)
{
    // Zeroed, so that the path starts as an empty string even if the call leaves the buffer
    // untouched.
    char key[260] = {};
    CZuvCommon().GetKvviewAppKey(HKEY_LOCAL_MACHINE, key);
    std::string path = key;
    // An empty section adds no backslash: the result is the program's key itself, which
    // writeDefaultDword relies on.
    if (!section.empty())
        path += "\\" + std::string(section);
    return path;
}

} // namespace

// A nonzero result of the read counts as a missing value, whatever its cause, and the fallback
// then replaces what is stored.
uint32_t GetSectionDword(std::string_view section, std::string_view name, uint32_t fallback)
{
    // Copied into named strings because the record keeps bare pointers: they need a terminating
    // zero, which a string_view does not promise, and must live until the call returns.
    const std::string key = sectionKey(section), value(name);
    uint32_t read = 0;
    ZUV_REGINF record{value.c_str(), 4, &read, 4};
    if (CZuvCommon().MyGetRegData(&record, 0, key.c_str()) == 0)
        return read;
    // The outcome of this write is not looked at: the caller gets the fallback even if nothing
    // could be stored.
    SetSectionDword(section, name, fallback);
    return fallback;
}

std::string GetSectionString(std::string_view section, std::string_view name, std::string_view fallback)
{
    const std::string key = sectionKey(section), value(name);
    char buffer[260] = {};
    ZUV_REGINF record{value.c_str(), 1, buffer, sizeof buffer};
    if (CZuvCommon().MyGetRegData(&record, 0, key.c_str()) == 0)
        return buffer;
    SetSectionString(section, name, fallback);
    return std::string(fallback);
}

void SetSectionDword(std::string_view section, std::string_view name, uint32_t value)
{
    const std::string key = sectionKey(section), valueName(name);
    ZUV_REGINF record{valueName.c_str(), 4, &value, 4};
    (void)CZuvCommon().SetRegData(&record, 0, key.c_str());
}

void SetSectionString(std::string_view section, std::string_view name, std::string_view text)
{
    const std::string key = sectionKey(section), valueName(name), value(text);
    // The size is the text's byte count without its terminating zero. The cast is needed because
    // the same record type also describes the buffer that a read fills.
    ZUV_REGINF record{valueName.c_str(), 1, const_cast<char*>(value.c_str()), int32_t(value.size())};
    (void)CZuvCommon().SetRegData(&record, 0, key.c_str());
}

// The values of no section: neither a root key nor a key path (the library's program key).
std::optional<uint32_t> readDefaultDword(std::string_view name)
{
    const std::string valueName(name);
    uint32_t read = 0;
    ZUV_REGINF record{valueName.c_str(), 4, &read, 4};
    if (CZuvCommon().MyGetRegData(&record, 0, nullptr) != 0)
        return std::nullopt;
    // A stored 0 comes back as 0, not as nothing, so callers can tell it from a missing value.
    return read;
}

void writeDefaultDword(std::string_view name, uint32_t value)
{
    SetSectionDword({}, name, value);
}

} // namespace kvview

namespace kvview {

namespace {

// A colour is kept as its blue, green and red values; in memory red is the low byte.
uint32_t readColour(const char* section, const std::string& stem, uint32_t b, uint32_t g, uint32_t r)
{
    // The three parts are separate values, each with its own fallback. The mask keeps an oversized
    // one out of its neighbour's bits: a stored 256 counts as 0.
    const uint32_t blue = GetSectionDword(section, stem + "B", b) & 0xFF;
    const uint32_t green = GetSectionDword(section, stem + "G", g) & 0xFF;
    const uint32_t red = GetSectionDword(section, stem + "R", r) & 0xFF;
    return red | (green << 8) | (blue << 16);
}

void writeColour(const char* section, const std::string& stem, uint32_t c)
{
    // The inverse of readColour: 0x00FFFF is stored as R 255, G 255, B 0. The bits above the third
    // byte are dropped.
    SetSectionDword(section, stem + "R", c & 0xFF);
    SetSectionDword(section, stem + "G", (c >> 8) & 0xFF);
    SetSectionDword(section, stem + "B", (c >> 16) & 0xFF);
}

FontSetting readFont(const char* section)
{
    FontSetting f;
    // Signed numbers travel as their 32-bit pattern: -27 is stored as 4294967269 and the cast
    // turns it back into -27.
    f.height = int32_t(GetSectionDword(section, "Height", uint32_t(f.height)));
    f.width = int32_t(GetSectionDword(section, "Width", 0));
    f.escapement = int32_t(GetSectionDword(section, "Escapement", 0));
    f.orientation = int32_t(GetSectionDword(section, "Orientation", 0));
    // The fallbacks from here on repeat the member defaults of FontSetting; a change to one
    // belongs in the other too.
    f.weight = int32_t(GetSectionDword(section, "Weight", 400));
    // The one-byte fields take the low byte.
    f.italic = uint8_t(GetSectionDword(section, "Italic", 0));
    f.underline = uint8_t(GetSectionDword(section, "Underline", 0));
    f.strikeOut = uint8_t(GetSectionDword(section, "StrikeOut", 0));
    f.charSet = uint8_t(GetSectionDword(section, "CharSet", 128));
    f.outPrecision = uint8_t(GetSectionDword(section, "OutPrecision", 3));
    f.clipPrecision = uint8_t(GetSectionDword(section, "ClipPrecision", 2));
    f.quality = uint8_t(GetSectionDword(section, "Quality", 1));
    f.pitchAndFamily = uint8_t(GetSectionDword(section, "PitchAndFamily", 49));
    f.faceName = GetSectionString(section, "FaceName", "ＭＳ ゴシック");
    f.colour = readColour(section, "FontColor", 0, 0, 0);
    return f;
}

void writeFont(const char* section, const FontSetting& f)
{
    // The value names must match those in readFont, or a saved font comes back as the defaults.
    SetSectionDword(section, "Height", uint32_t(f.height));
    SetSectionDword(section, "Width", uint32_t(f.width));
    SetSectionDword(section, "Escapement", uint32_t(f.escapement));
    SetSectionDword(section, "Orientation", uint32_t(f.orientation));
    SetSectionDword(section, "Weight", uint32_t(f.weight));
    SetSectionDword(section, "Italic", f.italic);
    SetSectionDword(section, "Underline", f.underline);
    SetSectionDword(section, "StrikeOut", f.strikeOut);
    SetSectionDword(section, "CharSet", f.charSet);
    SetSectionDword(section, "OutPrecision", f.outPrecision);
    SetSectionDword(section, "ClipPrecision", f.clipPrecision);
    SetSectionDword(section, "Quality", f.quality);
    SetSectionDword(section, "PitchAndFamily", f.pitchAndFamily);
    SetSectionString(section, "FaceName", f.faceName);
    writeColour(section, "FontColor", f.colour);
}

std::string twoDigits(int i)
{
    // Gives 7 as "07" and 12 as "12", so the custom colours are stored under names such as
    // "CustColor07R".
    return (i < 10 ? "0" : "") + std::to_string(i);
}

// The position in this list is the index into FrameSettings::bars. Reordering it would hand one
// bar's stored state to another.
const char* const kBarNames[5] = {"Bar0", "Bar1", "Bar2", "Bar3", "Bar4"};

} // namespace

FrameSettings loadFrameSettings()
{
    FrameSettings s;
    // A missing place is stored as 0xFFFFFFFF and reads back as -1, the same "not set" value that
    // FrameSettings starts with.
    s.x = int(GetSectionDword("POS", "X", uint32_t(-1)));
    s.y = int(GetSectionDword("POS", "Y", uint32_t(-1)));
    s.cx = int(GetSectionDword("POS", "CX", uint32_t(-1)));
    s.cy = int(GetSectionDword("POS", "CY", uint32_t(-1)));
    // Only 1 counts as maximized, while the next line takes a nonzero value as true: a stored 2
    // gives false here and true there.
    s.maximized = GetSectionDword("POS", "MAXIMIZED", 0) == 1;
    s.showAnnotations = GetSectionDword("POS", "HJ", 1) != 0;
    for (int i = 0; i < 5; ++i)
        s.bars[i] = GetSectionDword("Bar_State", kBarNames[i], 1) != 0;
    s.straightLineWidth = int(GetSectionDword("LINEINF", "StraightLineWidth", 3));
    s.freeLineWidth = int(GetSectionDword("LINEINF", "FreeLineWidth", 3));
    s.lineArrow = int(GetSectionDword("LINEINF", "LineArrow", 0));
    s.lineColor = readColour("LINEINF", "LineColor", 0, 0, 0);
    // The fallbacks are given as blue, green, red: 0, 255, 255 is yellow, 0x00FFFF in memory.
    s.markColor = readColour("MARK", "MarkColor", 0, 255, 255);
    s.hollowWidth = int(GetSectionDword("HOLLOW", "HollowWidth", 1));
    s.hollowColor = readColour("HOLLOW", "HollowColor", 0, 255, 255);
    s.fillColor = readColour("FILL", "FillColor", 0, 255, 255);
    s.labelBkColor = readColour("LABELBK", "LabelBKColor", 255, 255, 255);
    s.stickyFont = readFont("FUSENFONT");
    s.stringFont = readFont("STRINGFONT");
    s.fileFont = readFont("FILEFONT");
    for (int i = 0; i < 16; ++i)
        s.customColours[i] = readColour("CustColor", "CustColor" + twoDigits(i), 255, 255, 255);
    // STOM and PageLimit belong to no section: missing values are written with their defaults.
    const auto stom = readDefaultDword("STOM");
    if (!stom)
        writeDefaultDword("STOM", 0);
    // The same exact test for 1 as for MAXIMIZED; a missing value counts as 0.
    s.singlePageMode = stom.value_or(0) == 1;
    const auto limit = readDefaultDword("PageLimit");
    if (!limit)
        writeDefaultDword("PageLimit", 50);
    // Only a missing limit becomes 50; a stored 0 stays 0.
    s.pageLimit = int(limit.value_or(50));
    return s;
}

void saveFrameSettings(const FrameSettings& s)
{
    SetSectionDword("POS", "X", uint32_t(s.x));
    SetSectionDword("POS", "Y", uint32_t(s.y));
    SetSectionDword("POS", "CX", uint32_t(s.cx));
    SetSectionDword("POS", "CY", uint32_t(s.cy));
    SetSectionDword("POS", "MAXIMIZED", s.maximized ? 1 : 0);
    SetSectionDword("POS", "HJ", s.showAnnotations ? 1 : 0);
    for (int i = 0; i < 5; ++i)
        SetSectionDword("Bar_State", kBarNames[i], s.bars[i] ? 1 : 0);
    SetSectionDword("LINEINF", "StraightLineWidth", uint32_t(s.straightLineWidth));
    SetSectionDword("LINEINF", "FreeLineWidth", uint32_t(s.freeLineWidth));
    SetSectionDword("LINEINF", "LineArrow", uint32_t(s.lineArrow));
    writeColour("LINEINF", "LineColor", s.lineColor);
    writeColour("MARK", "MarkColor", s.markColor);
    SetSectionDword("HOLLOW", "HollowWidth", uint32_t(s.hollowWidth));
    writeColour("HOLLOW", "HollowColor", s.hollowColor);
    writeColour("FILL", "FillColor", s.fillColor);
    writeColour("LABELBK", "LabelBKColor", s.labelBkColor);
    writeFont("FUSENFONT", s.stickyFont);
    writeFont("STRINGFONT", s.stringFont);
    writeFont("FILEFONT", s.fileFont);
    for (int i = 0; i < 16; ++i)
        writeColour("CustColor", "CustColor" + twoDigits(i), s.customColours[i]);
    // Written as 0 or 1 because loading tests for exactly 1.
    writeDefaultDword("STOM", s.singlePageMode ? 1 : 0);
    writeDefaultDword("PageLimit", uint32_t(s.pageLimit));
    writeDefaultDword("Oparation ToolBar", s.operationBar ? 1 : 0);
}

namespace {

// The same path as kViewerKey plus the list's own subkey; the two must change together.
constexpr const char* kRecentKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\KvView\\Recent File List";

} // namespace

void RecentFileList::load()
{
    // Starting from an empty list lets load be called again. Missing or empty slots are skipped:
    // with only File1 and File3 stored, the list has two entries, and the gap closes in the
    // registry at the next save.
    m_entries.clear();
    for (std::size_t i = 1; i <= kSize; ++i)
        if (auto path =
                kv::registry::readString(kv::registry::Hive::CurrentUser, kRecentKey, "File" + std::to_string(i));
            path && !path->empty())
            m_entries.push_back(*path);
}

void RecentFileList::add(const std::string& path)
{
    if (path.empty())
        return;
    // The old place is erased before the insertion, so the path cannot be listed twice: adding C
    // to A, B, C gives C, A, B. Paths are compared exactly, including letter case.
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), path), m_entries.end());
    m_entries.insert(m_entries.begin(), path);
    // A sixth path pushes out the oldest one.
    if (m_entries.size() > kSize)
        m_entries.resize(kSize);
    save();
}

void RecentFileList::remove(const std::string& path)
{
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), path), m_entries.end());
    save();
}

void RecentFileList::save() const
{
    // All five slots are gone through, not just the used ones: with three entries, File4 and File5
    // are deleted, otherwise a removed path would return at the next load. Failures are ignored
    // and the list in memory stays as it is.
    for (std::size_t i = 1; i <= kSize; ++i) {
        const std::string name = "File" + std::to_string(i);
        if (i <= m_entries.size())
            (void)kv::registry::writeString(kv::registry::Hive::CurrentUser, kRecentKey, name, m_entries[i - 1]);
        else
            (void)kv::registry::deleteValue(kv::registry::Hive::CurrentUser, kRecentKey, name);
    }
}

} // namespace kvview
