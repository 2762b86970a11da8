// The viewer settings: value tables with their ranges, the per-mode orders of loading and saving,
// and the two registry paths.
#include "viewcomp/frame/settings.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

namespace ostcimgi {
namespace {

namespace fs = std::filesystem;
namespace reg = kv::registry;

constexpr const char* kUntitled = "無題";
constexpr const char* kDefaultFtpFolder = "/filer/１．受信箱/スキャナから";
// The four plugin modes share this launch key; only their env keys differ.
constexpr const char* kPluginLaunchKey = "Software\\Ostrel\\Kelvara Pro\\V5.0L10\\Image";

// ---- range rules of numbers ------------------------------------------------------------------
struct NumRule {
    // Any accepts everything, UpTo replaces values above a maximum, Range takes both its ends as
    // valid, OneOf accepts the listed values, and NonZero refuses only zero.
    enum Kind { Any, UpTo, Range, OneOf, NonZero } kind = Any;
    // Used when no value could be read, and also for values refused by Range, OneOf and NonZero.
    // UpTo has its own replacement in b.
    uint32_t def = 0;
    uint32_t a = 0, b = 0; // UpTo: max, value for larger ones; Range: lo, hi
    // Only the first setCount slots are meaningful; the others stay zero and must not be compared.
    std::array<uint32_t, 8> set{};
    size_t setCount = 0;
};

constexpr NumRule any(uint32_t def) { return {NumRule::Any, def, 0, 0, {}, 0}; }
// The replacement for too large values and the default for missing ones are separate arguments, so
// they may differ.
constexpr NumRule upTo(uint32_t max, uint32_t larger, uint32_t def) { return {NumRule::UpTo, def, max, larger, {}, 0}; }
constexpr NumRule range(uint32_t lo, uint32_t hi, uint32_t def) { return {NumRule::Range, def, lo, hi, {}, 0}; }
constexpr NumRule nonZero(uint32_t def) { return {NumRule::NonZero, def, 0, 0, {}, 0}; }
// The list must not be longer than the eight slots of set, because the loop does not check. The
// longest list used here has seven values.
NumRule oneOf(std::initializer_list<uint32_t> values, uint32_t def)
{
    NumRule r{NumRule::OneOf, def, 0, 0, {}, 0};
    for (uint32_t v : values)
        r.set[r.setCount++] = v;
    return r;
}

// Turns a stored number into an accepted one. With range(900, 999, 997) a stored 1000 becomes 997
// while 999 stays; with upTo(3, 0, 0) a stored 7 becomes 0.
uint32_t fix(const NumRule& r, uint32_t v)
{
    switch (r.kind) {
    case NumRule::Any: return v;
    case NumRule::UpTo: return v > r.a ? r.b : v;
    case NumRule::Range: return v >= r.a && v <= r.b ? v : r.def;
    case NumRule::NonZero: return v == 0 ? r.def : v;
    // The search ends at setCount, otherwise the unused zero slots would make 0 acceptable. For
    // kSingleExt a stored 0 therefore becomes 2.
    case NumRule::OneOf: return std::find(r.set.begin(), r.set.begin() + r.setCount, v) != r.set.begin() + r.setCount ? v : r.def;
    }
    return v;
}

const NumRule kSingleExt = oneOf({1, 2, 3, 13, 14}, 2);
const NumRule kMultiExt = oneOf({13, 101, 102, 103, 104, 201, 202}, 201);
const NumRule kReadExt = oneOf({1, 2, 3, 13, 50}, 50);
const NumRule kJpeg = oneOf({5, 25, 50, 75, 100}, 50);
// Unlike kJpeg this list accepts 0 and falls back to it, so a stored 60 becomes 0 here but 50
// there.
const NumRule kTempJpeg = oneOf({0, 5, 25, 50, 75, 100}, 0);

// ---- defaults of texts -------------------------------------------------------------------------
enum class TextDefault { None, KeepOnMissing, CurrentDir, TempDir, Fixed };

// Says what a text field receives when the store has no usable text. KeepOnMissing leaves the
// record's present text alone, and fixed is read only for the kind Fixed.
struct TextRule {
    TextDefault kind = TextDefault::None;
    const char* fixed = "";
    size_t maxLength = 0; // 0: the field's size - 1
    // Drops a single '/' from the end of a stored text before the check for emptiness.
    bool dropTrailingSeparator = false;
};

// ---- one value ---------------------------------------------------------------------------------
template <class R>
struct Field {
    // Serves both as the value's name in the store and as the key by which fieldNamed finds the
    // row, so renaming it changes what is read and written.
    const char* name;
    // One of num and text is set and the other is null; loadValue and saveValue tell the two sorts
    // apart by num alone. The pointer must lead to four bytes, since exactly four are copied
    // through it.
    void* (*num)(R&);  // a 4-byte number, or null
    char* (*text)(R&); // a text field, or null
    size_t size;       // the text field's bytes
    NumRule rule;
    TextRule trule;
    // Sends the text through readSecret and writeSecret, so it goes to a file of its own instead
    // of the registry.
    bool secret = false;
    // In program mode a number that was read is taken as it stands, without its range rule. The
    // default still applies when nothing was read.
    bool keepsAnyInProgramMode = false;
    uint32_t saveZeroAs = 0; // a zero is saved as this (0: as it is)
};

// Builds a number row; the text parts stay null or empty. Name the record type explicitly, as the
// tables do, because a lambda does not let the compiler deduce R through the function pointer.
template <class R>
Field<R> num(const char* name, void* (*f)(R&), NumRule rule, uint32_t saveZeroAs = 0, bool keepsAny = false)
{
    return {name, f, nullptr, 0, rule, {}, false, keepsAny, saveZeroAs};
}
// Builds a text row. The size is given by hand and must match the real array, because setText
// clears that many bytes.
template <class R>
Field<R> text(const char* name, char* (*f)(R&), size_t size, TextRule rule, bool secret = false)
{
    return {name, nullptr, f, size, {}, rule, secret, false, 0};
}

// The lambda captures nothing, so it converts to the plain function pointer kept in Field. The
// expression has to name the record as s.
#define KV_NUM(R, expr) [](R& s) -> void* { return &(expr); }
#define KV_TEXT(R, expr) [](R& s) -> char* { return (expr); }

// Rows for the values under the env key. Their position here has no effect on loading or saving:
// the order arrays below pick them by name, and a row that no array names is not used by
// loadSettings or saveSettings.
const std::vector<Field<ViewerSettings>>& envFields()
{
    using S = ViewerSettings;
    static const std::vector<Field<S>> fields = {
        num<S>("StopPoint", KV_NUM(S, s.StopPoint), any(2), 2),
        num<S>("Show", KV_NUM(S, s.env.Show), any(3), 3),
        num<S>("mixWidth", KV_NUM(S, s.env.mixWidth), any(190), 170),
        num<S>("ToolBar", KV_NUM(S, s.env.ToolBar), any(19)),
        num<S>("Top", KV_NUM(S, s.env.Top), any(0)),
        num<S>("Left", KV_NUM(S, s.env.Left), any(0)),
        num<S>("Width", KV_NUM(S, s.env.Width), any(0)),
        num<S>("Length", KV_NUM(S, s.env.Length), any(0)),
        num<S>("WinState2", KV_NUM(S, s.env.WinState2), any(0)),
        num<S>("Zoom", KV_NUM(S, s.Zoom), nonZero(25600)),
        num<S>("Fit", KV_NUM(S, s.Fit), any(0)),
        num<S>("AutoZoom", KV_NUM(S, s.AutoZoom), any(1)),
        num<S>("SlideLoop", KV_NUM(S, s.SlideLoop), any(1)),
        num<S>("SlideTime", KV_NUM(S, s.SlideTime), any(2000)),
        num<S>("Close", KV_NUM(S, s.env.options.Close), upTo(1, 1, 1)),
        num<S>("ScanDsp", KV_NUM(S, s.env.options.ScanDsp), upTo(1, 0, 0)),
        num<S>("Twain", KV_NUM(S, s.env.options.Twain), upTo(1, 0, 0)),
        num<S>("Mode", KV_NUM(S, s.env.options.Mode), upTo(1, 1, 1)),
        num<S>("Keyword", KV_NUM(S, s.env.options.Keyword), upTo(1, 0, 0)),
        num<S>("CompTIFF", KV_NUM(S, s.env.options.CompTIFF), upTo(3, 3, 3)),
        num<S>("CompJPEG", KV_NUM(S, s.env.options.CompJPEG), kJpeg, 0, true),
        num<S>("CompBW", KV_NUM(S, s.env.options.CompBW), upTo(3, 0, 0), 0, true),
        num<S>("CompGray", KV_NUM(S, s.env.options.CompGray), kTempJpeg, 0, true),
        num<S>("CompColor", KV_NUM(S, s.env.options.CompColor), kTempJpeg, 0, true),
        num<S>("White", KV_NUM(S, s.env.options.White), range(900, 999, 997)),
        num<S>("Keta", KV_NUM(S, s.env.options.Keta), range(3, 5, 3)),
        num<S>("FtpExtS", KV_NUM(S, s.env.options.FtpExtS), kSingleExt),
        num<S>("FtpExtM", KV_NUM(S, s.env.options.FtpExtM), kMultiExt),
        num<S>("WriteExtS", KV_NUM(S, s.env.options.WriteExtS), kSingleExt),
        num<S>("WriteExtM", KV_NUM(S, s.env.options.WriteExtM), kMultiExt),
        num<S>("ReadExt", KV_NUM(S, s.env.options.ReadExt), kReadExt),
        num<S>("FolderExt", KV_NUM(S, s.env.options.FolderExt), kReadExt),
        text<S>("WriteFile", KV_TEXT(S, s.env.options.WriteFile), 260, {TextDefault::CurrentDir}),
        text<S>("ReadFile", KV_TEXT(S, s.env.options.ReadFile), 260, {TextDefault::CurrentDir}),
        text<S>("FolderPath", KV_TEXT(S, s.env.options.FolderPath), 260, {TextDefault::CurrentDir}),
        text<S>("TmpPath", KV_TEXT(S, s.env.options.TmpPath), 260, {TextDefault::TempDir, "", 0, true}),
        text<S>("MruFile1", KV_TEXT(S, s.MruFile[0]), 260, {TextDefault::KeepOnMissing}),
        text<S>("MruFile2", KV_TEXT(S, s.MruFile[1]), 260, {TextDefault::KeepOnMissing}),
        text<S>("MruFile3", KV_TEXT(S, s.MruFile[2]), 260, {TextDefault::KeepOnMissing}),
        text<S>("MruFile4", KV_TEXT(S, s.MruFile[3]), 260, {TextDefault::KeepOnMissing}),
        text<S>("TempFileName", KV_TEXT(S, s.TempFileName), 260, {TextDefault::Fixed, "(ファイル名).tif"}),
        text<S>("MailExt", KV_TEXT(S, s.mail.desc.extensions[0]), 16, {TextDefault::Fixed, "tif"}),
        text<S>("FTPExt", KV_TEXT(S, s.ftp.desc.extensions[0]), 16, {TextDefault::Fixed, "tif"}),
        text<S>("LocalExt", KV_TEXT(S, s.local.desc.extensions[0]), 16, {TextDefault::Fixed, "tif"}),
    };
    return fields;
}

// Rows for one launch record, used for the current launch in plugin modes and for each of the ten
// entries in program mode. Here the position does matter, because both loading and saving walk
// this table directly.
const std::vector<Field<LAUNCH_SETTING>>& launchFields()
{
    using L = LAUNCH_SETTING;
    static const std::vector<Field<L>> fields = {
        num<L>("StopPoint", KV_NUM(L, s.StopPoint), range(1, 4, 2)),
        num<L>("L_CompTIFF", KV_NUM(L, s.L_CompTIFF), upTo(3, 3, 3)),
        num<L>("L_CompJPEG", KV_NUM(L, s.L_CompJPEG), kJpeg),
        num<L>("L_Keta", KV_NUM(L, s.L_Keta), range(3, 5, 3)),
        num<L>("L_StartNum", KV_NUM(L, s.L_StartNum), any(1)),
        num<L>("L_Ext", KV_NUM(L, s.L_Ext), oneOf({13, 101, 102, 103, 104, 201, 202}, 101)),
        num<L>("L_UseTime", KV_NUM(L, s.L_UseTime), upTo(1, 1, 1)),
        num<L>("F_CompTIFF", KV_NUM(L, s.F_CompTIFF), upTo(3, 3, 3)),
        num<L>("F_CompJPEG", KV_NUM(L, s.F_CompJPEG), kJpeg),
        num<L>("F_Keta", KV_NUM(L, s.F_Keta), range(3, 5, 3)),
        num<L>("F_StartNum", KV_NUM(L, s.F_StartNum), any(1)),
        num<L>("F_Ext", KV_NUM(L, s.F_Ext), oneOf({13, 101, 102, 103, 104, 201, 202}, 101)),
        num<L>("F_UseTime", KV_NUM(L, s.F_UseTime), upTo(1, 1, 1)),
        text<L>("L_FileName", KV_TEXT(L, s.L_FileName), 260, {TextDefault::Fixed, kUntitled}),
        text<L>("L_Folder", KV_TEXT(L, s.L_Folder), 260, {TextDefault::TempDir}),
        text<L>("F_FileName", KV_TEXT(L, s.F_FileName), 260, {TextDefault::Fixed, kUntitled}),
        text<L>("F_Folder", KV_TEXT(L, s.F_Folder), 260, {TextDefault::Fixed, kDefaultFtpFolder}),
        text<L>("FtpAddress", KV_TEXT(L, s.FtpAddress), 260, {TextDefault::Fixed, ""}),
        text<L>("FtpLogin", KV_TEXT(L, s.FtpLogin), 16, {TextDefault::Fixed, "anonymous", 15}),
        text<L>("FtpPasswrd", KV_TEXT(L, s.FtpPasswrd), 16, {TextDefault::Fixed, "", 15}, true),
        text<L>("FtpPort", KV_TEXT(L, s.FtpPort), 16, {TextDefault::Fixed, "21", 15}),
    };
    return fields;
}

// Order counts when loading, since the first failure stops it and leaves the later values
// untouched. Both load orders leave out Top, Left, Width, Length and WinState2, which the save
// orders do write, so loadSettings keeps whatever the record holds for these five.
const char* const kPluginEnvOrder[] = {
    "Show", "mixWidth", "Close", "ScanDsp", "Twain", "Mode", "Keyword", "CompTIFF", "CompJPEG", "CompBW",
    "CompGray", "CompColor", "White", "FtpExtS", "FtpExtM", "WriteExtS", "WriteExtM", "ReadExt", "FolderExt",
    "Keta", "ToolBar", "WriteFile", "ReadFile", "FolderPath", "TmpPath", "MruFile1", "MruFile2", "MruFile3",
    "MruFile4"};
// Beyond the plugin list, program mode also handles StopPoint, the zoom and slide values,
// TempFileName and the three extension texts. A new env value must be added to each order that
// should carry it.
const char* const kProgramEnvOrder[] = {
    "StopPoint", "Show", "mixWidth", "ToolBar", "Zoom", "Fit", "Close", "ScanDsp", "Twain", "Mode", "Keyword",
    "CompTIFF", "CompJPEG", "CompBW", "CompGray", "CompColor", "White", "FtpExtS", "FtpExtM", "WriteExtS",
    "WriteExtM", "ReadExt", "FolderExt", "Keta", "AutoZoom", "SlideLoop", "SlideTime", "WriteFile", "ReadFile",
    "FolderPath", "TmpPath", "MruFile1", "MruFile2", "MruFile3", "MruFile4", "TempFileName", "MailExt", "FTPExt",
    "LocalExt"};
const char* const kPluginEnvSaveOrder[] = {
    "Show", "mixWidth", "Top", "Left", "Width", "Length", "WinState2", "Close", "ScanDsp", "Twain", "Mode",
    "Keyword", "CompTIFF", "CompJPEG", "CompBW", "CompGray", "CompColor", "White", "FtpExtS", "FtpExtM",
    "WriteExtS", "WriteExtM", "ReadExt", "FolderExt", "Keta", "ToolBar", "WriteFile", "ReadFile", "FolderPath",
    "TmpPath", "MruFile1", "MruFile2", "MruFile3", "MruFile4"};
const char* const kProgramEnvSaveOrder[] = {
    "StopPoint", "Show", "mixWidth", "Top", "Left", "Width", "Length", "WinState2", "ToolBar", "Zoom", "Fit",
    "Close", "ScanDsp", "Twain", "Mode", "Keyword", "CompTIFF", "CompJPEG", "CompBW", "CompGray", "CompColor",
    "White", "FtpExtS", "FtpExtM", "WriteExtS", "WriteExtM", "ReadExt", "FolderExt", "Keta", "AutoZoom",
    "SlideLoop", "SlideTime", "WriteFile", "ReadFile", "FolderPath", "TmpPath", "MruFile1", "MruFile2",
    "MruFile3", "MruFile4", "TempFileName", "MailExt", "FTPExt", "LocalExt"};

// A linear search by text. The reference points into a table that lives until the program ends, so
// it may be kept. A misspelt name in an order array shows up only when that order is walked, and
// then ends the process.
template <class R>
const Field<R>& fieldNamed(const std::vector<Field<R>>& fields, const char* name)
{
    for (const Field<R>& f : fields)
        if (std::strcmp(f.name, name) == 0)
            return f;
    std::abort(); // the orders above name only fields of the tables
}

// Clears the whole field before copying, so no bytes of a longer earlier text remain and the
// result is always terminated. A 300-byte text in a 260-byte field keeps its first 259 bytes. The
// size must be at least 1, or size - 1 wraps round.
void setText(char* field, size_t size, const std::string& text)
{
    const size_t n = std::min(text.size(), size - 1);
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), n);
}

// Removes every trailing separator but keeps a lone one, so "/tmp//" gives "/tmp" and "/" stays
// "/".
std::string tempFolderText()
{
    std::string t = kv::paths::tempDir().string();
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    return t;
}

enum class Mode { Plugin, Program };

// Loads one value; false stops the loading.
template <class R>
bool loadValue(R& record, const Field<R>& f, SettingsStore& store, const std::string& key, Mode mode)
{
    using Read = SettingsStore::Read;
    // Numbers are finished in this branch. A missing value is no failure and yields the rule's
    // default; only a read error in a plugin mode can stop the loading, and then the record's
    // field is unchanged.
    if (f.num != nullptr) {
        uint32_t v = 0;
        const Read r = store.readDword(key, f.name, v);
        // Preset with the default, which stays in place for a missing value and for every read
        // error that does not return below. In plugin modes Show and mixWidth are exempt from that
        // return, so an unreadable one takes its default.
        uint32_t out = f.rule.def;
        // A stored CompJPEG of 60 stays 60 in program mode but becomes 50 in a plugin mode, where
        // the range rule applies to every field.
        if (r == Read::Ok)
            out = mode == Mode::Program && f.keepsAnyInProgramMode ? v : fix(f.rule, v);
        else if (r == Read::Error && mode == Mode::Plugin && std::strcmp(f.name, "Show") != 0 &&
                 std::strcmp(f.name, "mixWidth") != 0)
            return false;
        std::memcpy(f.num(record), &out, 4);
        return true;
    }
    std::string t;
    // The field size goes along so that the store can refuse a text that would not fit together
    // with its terminator.
    const Read r = f.secret ? store.readSecret(key, f.name, f.size, t) : store.readText(key, f.name, f.size, t);
    if (r == Read::Error && mode == Mode::Plugin)
        return false;
    const bool have = r == Read::Ok;
    // Leaves before setText, so the record keeps its earlier text. In program mode a read error
    // ends here too.
    if (!have && f.trule.kind == TextDefault::KeepOnMissing)
        return true;
    // The usable length leaves one byte for the terminator, so a 260-byte field takes 259 bytes
    // unless the rule sets its own limit.
    const size_t max = f.trule.maxLength ? f.trule.maxLength : f.size - 1;
    // A text that is too long is dropped as a whole, not cut, and then gets the default as if it
    // had been empty. A shortened path would name a different place.
    if (!have || t.size() > max)
        t.clear();
    // The length test keeps the root folder: "/tmp/" becomes "/tmp", while "/" is left alone.
    if (f.trule.dropTrailingSeparator && t.size() > 1 && t.back() == '/')
        t.pop_back();
    // A stored but empty text gets the default as well. For KeepOnMissing there is none, so an
    // empty stored text clears the field, whereas a missing one keeps it.
    if (t.empty() || (!have && f.trule.kind != TextDefault::None)) {
        switch (f.trule.kind) {
        case TextDefault::CurrentDir: {
            // With an error code current_path reports failure instead of throwing. The failure
            // ends the loading in both modes, unlike a read error, which program mode passes over.
            std::error_code ec;
            const fs::path cwd = fs::current_path(ec);
            if (ec)
                return false; // a failed folder lookup ends the loading
            t = cwd.string();
            break;
        }
        case TextDefault::TempDir:
            t = tempFolderText();
            if (t.empty())
                return false;
            break;
        case TextDefault::Fixed:
            t = f.trule.fixed;
            break;
        case TextDefault::None:
        case TextDefault::KeepOnMissing:
            break;
        }
    }
    setText(f.text(record), f.size, t);
    return true;
}

template <class R>
bool saveValue(R& record, const Field<R>& f, SettingsStore& store, const std::string& key)
{
    // Numbers are written without their range rule, so a value out of range is stored as it is and
    // corrected only by a later load.
    if (f.num != nullptr) {
        uint32_t v = 0;
        std::memcpy(&v, f.num(record), 4);
        // A StopPoint of 0, for example, is stored as 2, while the record itself keeps its 0.
        if (v == 0 && f.saveZeroAs != 0)
            v = f.saveZeroAs;
        return store.writeDword(key, f.name, v);
    }
    const char* t = f.text(record);
    // The length is bounded by the field size, so a field without a terminator is not read past
    // its end.
    const std::string_view text(t, strnlen(t, f.size));
    return f.secret ? store.writeSecret(key, f.name, text) : store.writeText(key, f.name, text);
}

// The output formats' values in their stored order: "0".."15", then the named ones; each for ftp,
// local and mail.
struct FormatValue {
    std::string name;
    void* (*at)(ViewerSettings&, int kind, const std::string& name);
};

// Finds the four bytes behind a stored name. The kinds 0, 1 and 2 mean ftp, local and mail, the
// same order as the params keys in settingsKeys, and the two must change together.
void* formatField(ViewerSettings& s, int kind, const std::string& name)
{
    OUTPUT_FORMAT& f = kind == 0 ? s.ftp : kind == 1 ? s.local : s.mail;
    // A name that starts with a digit is an index into the compression array, so "15" leads to
    // compression[15]. The index is not checked; the names come from formatValueNames, which stops
    // at 15.
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])))
        return &f.desc.compression[std::stoi(name)];
    if (name == "id") return &f.desc.formatId;
    if (name == "num") return &f.desc.compressionCount;
    if (name == "seqnum") return &f.options.serial;
    if (name == "keta") return &f.options.digits;
    if (name == "startnum") return &f.options.startNumber;
    if (name == "increment") return &f.options.increment;
    // This number lies outside the format record, in an array of the settings indexed by kind.
    // loadSettings later uses it to choose a launch entry.
    if (name == "numinfo") return &s.numinfo[kind];
    return &f.desc.documentFlag; // "multi"
}

// Gives 24 names, so walking them for three kinds touches 72 values. Each name needs its own
// branch in formatField, because an unknown one would fall through to the "multi" field.
std::vector<std::string> formatValueNames()
{
    std::vector<std::string> names;
    for (int n = 0; n < 16; ++n)
        names.push_back(std::to_string(n));
    for (const char* n : {"id", "num", "seqnum", "keta", "startnum", "increment", "numinfo", "multi"})
        names.push_back(n);
    return names;
}

// Defaults exist for the mail format only. A name without one gives nullopt, and the record then
// keeps its present value.
std::optional<uint32_t> mailDefault(const std::string& name)
{
    if (name == "id") return 20;
    if (name == "seqnum" || name == "startnum" || name == "increment") return 1;
    if (name == "keta") return 3;
    return std::nullopt;
}

// Has to agree with settingsKeys: a mode that gets a launch key there must be listed here, or it
// would be loaded along the program path with empty entry and param keys.
bool isPluginMode(int32_t mode)
{
    return mode == HOST_IMAGE_PLUGIN || mode == HOST_SCAN_PLUGIN || mode == HOST_SCAN_VIEWER ||
           mode == HOST_SCAN_PLUGIN_VIEW;
}

// ---- stores --------------------------------------------------------------------------------------
class RegistryStore final : public SettingsStore {
public:
    // Missing and Error are kept apart because loadValue treats them differently: the first leads
    // to the default, the second can stop loading in plugin modes.
    Read readDword(const std::string& key, const char* name, uint32_t& out) override
    {
        auto v = reg::readDword(reg::Hive::CurrentUser, key, name);
        if (v) {
            out = *v;
            return Read::Ok;
        }
        return v.error().code == reg::kNotFound ? Read::Missing : Read::Error;
    }
    Read readText(const std::string& key, const char* name, size_t field, std::string& out) override
    {
        auto v = reg::readString(reg::Hive::CurrentUser, key, name);
        if (!v)
            return v.error().code == reg::kNotFound ? Read::Missing : Read::Error;
        // The added 1 is the terminator, so a field of 260 accepts at most 259 bytes.
        if (v->size() + 1 > field)
            return Read::Missing; // refused like the settings library refuses it: the default
        out = *v;
        return Read::Ok;
    }
    bool writeDword(const std::string& key, const char* name, uint32_t value) override
    {
        return bool(reg::writeDword(reg::Hive::CurrentUser, key, name, value));
    }
    bool writeText(const std::string& key, const char* name, std::string_view text) override
    {
        return bool(reg::writeString(reg::Hive::CurrentUser, key, name, text));
    }
};

class LibraryStore final : public SettingsStore {
public:
    // The library works through a descriptor that points at the caller's variable, so the number
    // arrives in out directly.
    Read readDword(const std::string& key, const char* name, uint32_t& out) override
    {
        ZUV_REGINF r{name, REG_DWORD, &out, 4};
        return result(kv::zuvreg::getRegData(&r, key.c_str(), HKEY_CURRENT_USER));
    }
    Read readText(const std::string& key, const char* name, size_t field, std::string& out) override
    {
        // The buffer is one byte longer than the size told to the library and starts out zeroed,
        // so it stays terminated even if all the announced bytes are filled. The assignment below
        // then copies up to the first zero byte.
        std::vector<char> buffer(field + 1, '\0');
        ZUV_REGINF r{name, REG_SZ, buffer.data(), int32_t(field)};
        const Read read = result(kv::zuvreg::getRegData(&r, key.c_str(), HKEY_CURRENT_USER));
        if (read == Read::Ok)
            out = buffer.data();
        return read;
    }
    bool writeDword(const std::string& key, const char* name, uint32_t value) override
    {
        ZUV_REGINF r{name, REG_DWORD, &value, 4};
        return kv::zuvreg::setRegData(&r, key.c_str(), HKEY_CURRENT_USER) >= 0;
    }
    bool writeText(const std::string& key, const char* name, std::string_view text) override
    {
        // A string_view need not end in a zero byte. The copy supplies one, along with the
        // writable memory that the descriptor points at.
        std::string copy(text);
        ZUV_REGINF r{name, REG_SZ, copy.data(), 4};
        return kv::zuvreg::setRegData(&r, key.c_str(), HKEY_CURRENT_USER) >= 0;
    }

private:
    // Any result from zero upwards is a success; among the negative ones only kZuvMissing means
    // that the value does not exist.
    static Read result(short r) { return r >= 0 ? Read::Ok : r == kZuvMissing ? Read::Missing : Read::Error; }
};

} // namespace

// ---- secrets -------------------------------------------------------------------------------------
std::string secretFilePath(const std::string& key, const char* name)
{
    // One file per key and value: the key's text hex-encoded, so no key can name a path.
    std::string id;
    // Two hex digits and the terminator. The loop takes unsigned char so that bytes from 0x80
    // upwards also print as exactly two digits; a backslash, for instance, becomes "5c".
    char hex[3];
    for (unsigned char c : key + "\\" + name) {
        std::snprintf(hex, sizeof hex, "%02x", c);
        id += hex;
    }
    return (kv::paths::configDir() / "ostcimgi-secrets" / id).string();
}

// Neither store class here overrides the secret functions, so a secret saved through one can be
// read through the other, given the same key and name.
SettingsStore::Read SettingsStore::readSecret(const std::string& key, const char* name, size_t field,
                                              std::string& out)
{
    const std::string path = secretFilePath(key, name);
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link. That counts as
    // Error, since only ENOENT is taken as Missing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? Read::Missing : Read::Error;
    // The read asks for the full field size, one byte more than the longest text that fits, so an
    // oversized file can be noticed. With a field of 16, up to 15 bytes are accepted and 16 count
    // as too long.
    std::string text(field, '\0');
    const ssize_t n = ::read(fd, text.data(), field);
    ::close(fd);
    if (n < 0)
        return Read::Error;
    if (size_t(n) >= field)
        return Read::Missing; // does not fit its field: the default
    text.resize(size_t(n));
    out = text;
    return Read::Ok;
}

// Writes a temporary file and renames it over the real one, so a reader finds either the old
// secret or the complete new one. On failure the old file stays as it was.
bool SettingsStore::writeSecret(const std::string& key, const char* name, std::string_view text)
{
    const fs::path path = secretFilePath(key, name);
    std::error_code ec;
    // The error code is not looked at here, because the chmod that follows fails if the folder
    // does not exist.
    fs::create_directories(path.parent_path(), ec);
    if (::chmod(path.parent_path().c_str(), 0700) != 0)
        return false;
    // The temporary file sits beside its target, which keeps the rename within one file system.
    // mkstemp replaces the X characters in place, so the string must be writable.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    // A short write counts as a failure, so a cut secret never replaces the earlier one.
    ok = ok && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // The data is flushed before the rename, so that the new name does not come to stand for
    // contents that have not reached the disk.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// One shared object, created on first use. The caller gets a reference and must not destroy it.
SettingsStore& registryStore()
{
    static RegistryStore store;
    return store;
}

SettingsStore& settingsLibraryStore()
{
    static LibraryStore store;
    return store;
}

// Gives an empty string when the library does not report 0, so a caller can tell that no key was
// found before passing the text on as viewerKeyText.
std::string viewerKey()
{
    char key[260] = {};
    return kv::zuvreg::getRegKey(kZuvImage, HKEY_CURRENT_USER, key) == 0 ? std::string(key) : std::string();
}

// Plugin modes have fixed keys and ignore viewerKeyText; they fill env and launch only. Program
// mode builds all its keys below viewerKeyText and fills env, entries and params, leaving launch
// empty.
std::optional<SettingsKeys> settingsKeys(int32_t hostMode, std::string_view viewerKeyText)
{
    SettingsKeys k;
    switch (hostMode) {
    case HOST_IMAGE_PLUGIN: k.env = "Software\\Ostrel\\QvImage_Plugin\\env"; break;
    case HOST_SCAN_PLUGIN: k.env = "Software\\Ostrel\\OlScan_Plugin\\V2.1L10\\Image"; break;
    case HOST_SCAN_VIEWER: k.env = "Software\\Ostrel\\Orlenta Veduriz\\V2.1L10\\Image"; break;
    case HOST_SCAN_PLUGIN_VIEW: k.env = "Software\\Ostrel\\DoRodu_Ruvidi\\V2.1L10\\Image"; break;
    case HOST_IMAGE_PROGRAM: {
        const std::string K(viewerKeyText);
        k.env = K + "\\env";
        // Key names count from 1 and the array from 0, so entries[0] belongs to "launch1" and
        // entries[9] to "launch10".
        for (int i = 0; i < 10; ++i)
            k.entries[i] = K + "\\launch\\launch" + std::to_string(i + 1);
        k.params[0] = K + "\\param\\ftp";
        k.params[1] = K + "\\param\\local";
        k.params[2] = K + "\\param\\mail";
        return k;
    }
    // An unknown mode gives no keys, and loadSettings and saveSettings then return false before
    // touching the record or the store.
    default: return std::nullopt;
    }
    k.launch = kPluginLaunchKey;
    return k;
}

// Maps a stored entry number to its record. Both 0 and 1 give the first entry and 10 gives the
// last, at index 9; -1 or 11 gives null, which callers must check. The pointer leads into s and
// lives no longer than it.
LAUNCH_SETTING* launchEntry(ViewerSettings& s, int32_t number)
{
    if (number < 0 || number > 10)
        return nullptr;
    return &s.entries[number <= 1 ? 0 : number - 1];
}

// Fills the record value by value and returns false at the first failure, so after a false result
// s may be partly loaded.
bool loadSettings(ViewerSettings& s, int32_t hostMode, SettingsStore& store, std::string_view viewerKeyText)
{
    const std::optional<SettingsKeys> keys = settingsKeys(hostMode, viewerKeyText);
    if (!keys)
        return false;
    if (isPluginMode(hostMode)) {
        for (const char* name : kPluginEnvOrder) {
            if (!loadValue(s, fieldNamed(envFields(), name), store, keys->env, Mode::Plugin))
                return false;
            // Writes the folder back at once, so the store then holds the text actually in use,
            // such as the temporary folder chosen by default or a path without its trailing
            // separator. A failed write does not stop the loading.
            if (std::strcmp(name, "TmpPath") == 0)
                store.writeText(keys->env, "TmpPath", s.env.options.TmpPath);
        }
        for (const Field<LAUNCH_SETTING>& f : launchFields())
            if (!loadValue(s.launch, f, store, keys->launch, Mode::Plugin))
                return false;
        return true;
    }

    for (const char* name : kProgramEnvOrder)
        if (!loadValue(s, fieldNamed(envFields(), name), store, keys->env, Mode::Program))
            return false;
    // StopPoint is skipped for the entries, because program mode has a single one under the env
    // key and copies it into the current launch record below.
    for (int i = 0; i < 10; ++i)
        for (const Field<LAUNCH_SETTING>& f : launchFields())
            if (std::strcmp(f.name, "StopPoint") != 0 &&
                !loadValue(s.entries[i], f, store, keys->entries[i], Mode::Program))
                return false;
    for (const std::string& name : formatValueNames())
        for (int kind = 0; kind < 3; ++kind) {
            // Only a successful read changes the field here; a read error is treated like a
            // missing value. A missing "keta" thus becomes 3 for mail, while ftp and local keep
            // what the record held.
            uint32_t v = 0;
            if (store.readDword(keys->params[kind], name.c_str(), v) == SettingsStore::Read::Ok)
                std::memcpy(formatField(s, kind, name), &v, 4);
            else if (const std::optional<uint32_t> def = mailDefault(name); kind == 2 && def)
                std::memcpy(formatField(s, kind, name), &*def, 4);
        }

    // The current launch record: StopPoint from "\env", the F_ part from the FTP entry, the L_ part
    // from the local entry.
    s.launch.StopPoint = uint32_t(s.StopPoint);
    // Must come after the loops above, which load the entries and the number used here. A number
    // outside 0 to 10 leaves the F_ and Ftp fields of the current launch unchanged.
    if (const LAUNCH_SETTING* f = launchEntry(s, s.numinfo[0])) {
        s.launch.F_CompTIFF = f->F_CompTIFF;
        s.launch.F_CompJPEG = f->F_CompJPEG;
        s.launch.F_Keta = f->F_Keta;
        s.launch.F_StartNum = f->F_StartNum;
        s.launch.F_Ext = f->F_Ext;
        s.launch.F_UseTime = f->F_UseTime;
        // Both sides are the same record type, so copying the whole array is enough and brings the
        // terminator along.
        std::memcpy(s.launch.F_FileName, f->F_FileName, sizeof f->F_FileName);
        std::memcpy(s.launch.F_Folder, f->F_Folder, sizeof f->F_Folder);
        std::memcpy(s.launch.FtpAddress, f->FtpAddress, sizeof f->FtpAddress);
        std::memcpy(s.launch.FtpLogin, f->FtpLogin, sizeof f->FtpLogin);
        std::memcpy(s.launch.FtpPasswrd, f->FtpPasswrd, sizeof f->FtpPasswrd);
        std::memcpy(s.launch.FtpPort, f->FtpPort, sizeof f->FtpPort);
    }
    // The local entry is chosen on its own number, so the two halves of the current launch may
    // come from different entries.
    if (const LAUNCH_SETTING* l = launchEntry(s, s.numinfo[1])) {
        s.launch.L_CompTIFF = l->L_CompTIFF;
        s.launch.L_CompJPEG = l->L_CompJPEG;
        s.launch.L_Keta = l->L_Keta;
        s.launch.L_StartNum = l->L_StartNum;
        s.launch.L_Ext = l->L_Ext;
        s.launch.L_UseTime = l->L_UseTime;
        std::memcpy(s.launch.L_FileName, l->L_FileName, sizeof l->L_FileName);
        std::memcpy(s.launch.L_Folder, l->L_Folder, sizeof l->L_Folder);
    }
    return true;
}

// Stops at the first failed write and returns false; the values written before it stay in the
// store. The record is not const because ReadFile may be replaced below.
bool saveSettings(ViewerSettings& s, int32_t hostMode, SettingsStore& store, std::string_view viewerKeyText,
                  const char* currentFile)
{
    const std::optional<SettingsKeys> keys = settingsKeys(hostMode, viewerKeyText);
    if (!keys)
        return false;
    // Remembers the folder of the open file: "/a/b.tif" stores "/a". A name without a separator,
    // or a file directly under the root, stores an empty text, which the next load turns into the
    // current folder. Without a current file ReadFile is saved as it stands.
    if (currentFile != nullptr && *currentFile != '\0') {
        const std::string file = currentFile;
        const size_t slash = file.rfind('/');
        setText(s.env.options.ReadFile, 260, slash == std::string::npos ? std::string() : file.substr(0, slash));
    }
    // In plugin modes the current launch record is itself what gets stored, with its StopPoint.
    if (isPluginMode(hostMode)) {
        for (const char* name : kPluginEnvSaveOrder)
            if (!saveValue(s, fieldNamed(envFields(), name), store, keys->env))
                return false;
        for (const Field<LAUNCH_SETTING>& f : launchFields())
            if (!saveValue(s.launch, f, store, keys->launch))
                return false;
        return true;
    }
    for (const char* name : kProgramEnvSaveOrder)
        if (!saveValue(s, fieldNamed(envFields(), name), store, keys->env))
            return false;
    // Program mode stores the ten entries and not s.launch, so a change made only in the current
    // launch record is not kept. StopPoint is left out as it is when loading.
    for (int i = 0; i < 10; ++i)
        for (const Field<LAUNCH_SETTING>& f : launchFields())
            if (std::strcmp(f.name, "StopPoint") != 0 && !saveValue(s.entries[i], f, store, keys->entries[i]))
                return false;
    // Uses the same names, kinds and keys as the loading loop, which is what makes each value
    // return to its own field.
    for (const std::string& name : formatValueNames())
        for (int kind = 0; kind < 3; ++kind) {
            uint32_t v = 0;
            std::memcpy(&v, formatField(s, kind, name), 4);
            if (!store.writeDword(keys->params[kind], name.c_str(), v))
                return false;
        }
    return true;
}

} // namespace ostcimgi

// The next file of a compile batch must not see this file's macros.
#undef KV_NUM
#undef KV_TEXT
