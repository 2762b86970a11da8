/*
 * Moves the card program's settings between the INI file named by IniFilePath and the globals
 * CardCommon, KpcardIni and CardApp, with field widths and list lines going into the card field
 * table. Loading checks most values and replaces an unusable one with a fixed choice, so a value
 * put right at load is the one a later save writes back. NinshikiIniGet has to come before
 * EXE_IniLoad, because it reads the KpcardImgDivMode that decides AUTODIV. Field lists and width
 * lists are "/"-terminated texts, taken apart by one shared walker. CardDbPathSave writes just the
 * database path and the recent list, between the full saves.
 */
#include "card/frame/settings.h"

#include "card/frame/kankyou.h"
#include "card/frame/rterror.h"
#include "card/frame/strcmn.h"
#include "platform/base/log.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

// Holds zeros and empty texts until EXE_IniLoad has run; a save before that would write those
// blanks over the stored values.
CardCommonSettings CardCommon;

namespace {

constexpr std::size_t kTextReadBytes = 255;

std::string trimmedText(std::string_view s) { return std::string(kv::text::trim(s)); }

int readNumber(const char* key, int def)
{
    return kv::profile::readInt(IniFilePath, kCardCommonSection, key, def);
}

// A stored number beyond the 16-bit range leaves the value as it was.
void read16(const char* key, int def, int16_t& target)
{
    int v = readNumber(key, def);
    if (v >= INT16_MIN && v <= INT16_MAX)
        target = int16_t(v);
}

std::string readText(const char* key, const char* def)
{
    return kv::profile::readString(IniFilePath, kCardCommonSection, key, def, kTextReadBytes);
}

std::string textRule(const char* key, const char* def)
{
    return trimmedText(readText(key, def));
}

// The person's documents folder (~/Documents) when it exists, else the home folder.
std::string documentsFolder()
{
    // An unset HOME and an empty one both lead to "/". The error_code form of is_directory keeps
    // an unreadable folder from throwing, so the result is then simply the home folder.
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = home && *home ? home : "/";
    std::error_code ec;
    return std::filesystem::is_directory(base / "Documents", ec) ? (base / "Documents").string() : base.string();
}

// Paths: a stored folder loses its trailing "/" (the root stays "/"). An empty one, or the
// program's own folder (read-only, where an older default left the dialogs), is the person's:
// the card data folder for the card files, the documents folder for images, imports and saves.
std::string pathRule(const char* key, const std::string& byDefault)
{
    std::string v = readText(key, "");
    // One slash goes, not several: "/a/" becomes "/a", while "/a//" becomes "/a/". The size test
    // is what keeps the root from turning into an empty text and then into the default.
    if (v.size() > 1 && v.back() == '/')
        v.pop_back();
    const std::string install = trimmedText(InstallDir);
    // The comparison is made only when InstallDir holds something, so an InstallDir not yet set
    // cannot push out a stored folder.
    if (v.empty() || (!install.empty() && kv::paths::samePath(v, install)))
        v = byDefault;
    return v;
}

// The pair differs in how a stray number is read: a stored 2 is off under oneOrZero and on under
// zeroOrOne. Choose by which side an unexpected value should fall on.
uint8_t oneOrZero(int v) { return v == 1 ? 1 : 0; }
uint8_t zeroOrOne(int v) { return v == 0 ? 0 : 1; }

int32_t clampPlace(int32_t v, int32_t low, int32_t high)
{
    if (v < low)
        return low;
    if (v > high)
        return high;
    return v;
}

// The failure goes to the log and not to the caller, so the remaining keys of a save are still
// attempted after one of them fails.
void write(const char* key, const std::string& value)
{
    auto st = kv::profile::writeString(IniFilePath, kCardCommonSection, key, value);
    if (!st)
        kv::log::warning("kpcard", std::string("settings: ") + key + " not written: " + st.error().message);
}

// The uint8_t and int16_t fields arrive here widened to long, so a one-byte 1 is written as the
// digit "1" and not as a character code.
void write(const char* key, long value) { write(key, std::to_string(value)); }

} // namespace

// Each key is read with its own default and then forced into its allowed set. ScreenWidth,
// ScreenHeight, InstallDir and KpcardImgDivMode take part in the checks, so running this before
// they are set gives wrong limits, not an error.
void EXE_IniLoad()
{
    CardCommonSettings& c = CardCommon;
    c.AUTODIV = oneOrZero(readNumber("AUTODIV", 0));
    // The stored AUTODIV counts only in mode 1; in any other mode it is forced on, and EXE_IniSave
    // later stores that forced 1.
    if (KpcardImgDivMode != 1)
        c.AUTODIV = 1;
    c.TOOLBAR = oneOrZero(readNumber("TOOLBAR", 0));
    c.STATSBAR = oneOrZero(readNumber("STATSBAR", 0));
    c.KOHOBAR = oneOrZero(readNumber("KOHOBAR", 0));
    read16("SPLIT", 50, c.SPLIT);
    // The clamp is needed even after read16, which only guards the 16-bit range. On a first load a
    // stored 70000 leaves SPLIT at its initial 0, which becomes 10 here; a stored 95 becomes 90.
    c.SPLIT = int16_t(clampPlace(c.SPLIT, 10, 90));
    c.WINDOW = readNumber("WINDOW", 2) == 0 ? 0 : 2;
    // The top-left corner stays at least 100 units inside the right and bottom edges, so part of
    // the window remains reachable when the screen is smaller than at the last exit.
    c.WDTOP = clampPlace(readNumber("WDTOP", 0), 0, ScreenHeight - 100);
    c.WDLEFT = clampPlace(readNumber("WDLEFT", 0), 0, ScreenWidth - 100);
    // A missing size reads as 0 and is raised to 200, the smallest height and width accepted.
    c.WDHEIGHT = clampPlace(readNumber("WDHEIGHT", 0), 200, ScreenHeight);
    c.WDWIDTH = clampPlace(readNumber("WDWIDTH", 0), 200, ScreenWidth);
    // Kept in an int until checked: narrowing first would let 258 wrap to 2 in a uint8_t and pass
    // as a valid type.
    int openType = readNumber("IOPENTYPE", 1);
    c.IOPENTYPE = uint8_t(openType >= 2 && openType <= 4 ? openType : 1);
    c.IOPENPATH = pathRule("IOPENPATH", documentsFolder());
    c.SAVEPATH = pathRule("SAVEPATH", documentsFolder());
    c.READRECOG = zeroOrOne(readNumber("READRECOG", 1));
    c.NAMECHECK = zeroOrOne(readNumber("NAMECHECK", 1));
    c.COLWIDTH = textRule("COLWIDTH", kDefaultColWidth);
    c.TREEWIDTH = readNumber("TREEWIDTH", 120);
    read16("TEXTFONTSIZE", 2, c.TEXTFONTSIZE);
    read16("COLSORT", 8, c.COLSORT);
    c.AUTOCONNECT = oneOrZero(readNumber("AUTOCONNECT", 0));
    // The default of 1 serves only a missing key; any stored number other than 1 switches this
    // off.
    c.USETWAIN = oneOrZero(readNumber("USETWAIN", 1));
    c.IMPORTPATH = pathRule("IMPORTPATH", documentsFolder());
    c.EXPORTPATH = pathRule("EXPORTPATH", kv::paths::dataDir().string());
    c.RECGVIEW = oneOrZero(readNumber("RECGVIEW", 0));
    c.DBHIST1 = textRule("DBHIST1", "");
    c.DBHIST2 = textRule("DBHIST2", "");
    c.DBHIST3 = textRule("DBHIST3", "");
    c.DBHIST4 = textRule("DBHIST4", "");
    c.DBHIST5 = textRule("DBHIST5", "");
    c.SCANBOTH = oneOrZero(readNumber("SCANBOTH", 0));
    int lastView = readNumber("LASTVIEWMODE", 2);
    c.LASTVIEWMODE = uint8_t(lastView == 0 || lastView == 1 ? lastView : 2);
    c.LASTCARDID = readNumber("LASTCARDID", 1);
    c.LASTFOLDSTR = textRule("LASTFOLDSTR", "1/1/0/0/0/0");
    int syncType = readNumber("OLSYNCTYPE", 2);
    c.OLSYNCTYPE = int16_t(syncType == 0 || syncType == 1 ? syncType : 2);
    c.OLSYNCMSG = oneOrZero(readNumber("OLSYNCMSG", 0));
    int syncDef = readNumber("OLSYNCDEF", 0);
    c.OLSYNCDEF = int16_t(syncDef == 1 || syncDef == 2 ? syncDef : 0);
}

// Numbers go out as memory holds them, without a new range check; EXE_IniLoad does the checking at
// the next start.
void EXE_IniSave()
{
    const CardCommonSettings& c = CardCommon;
    write("AUTODIV", c.AUTODIV);
    write("TOOLBAR", c.TOOLBAR);
    write("STATSBAR", c.STATSBAR);
    write("KOHOBAR", c.KOHOBAR);
    write("SPLIT", c.SPLIT);
    write("WINDOW", c.WINDOW);
    write("WDTOP", c.WDTOP);
    write("WDLEFT", c.WDLEFT);
    write("WDHEIGHT", c.WDHEIGHT);
    write("WDWIDTH", c.WDWIDTH);
    write("IOPENTYPE", c.IOPENTYPE);
    write("IOPENPATH", trimmedText(c.IOPENPATH));
    write("SAVEPATH", c.SAVEPATH);
    write("READRECOG", c.READRECOG);
    write("NAMECHECK", c.NAMECHECK);
    write("COLWIDTH", trimmedText(c.COLWIDTH));
    write("TREEWIDTH", c.TREEWIDTH);
    write("TEXTFONTSIZE", c.TEXTFONTSIZE);
    write("COLSORT", c.COLSORT);
    write("AUTOCONNECT", c.AUTOCONNECT);
    write("USETWAIN", c.USETWAIN);
    write("IMPORTPATH", trimmedText(c.IMPORTPATH));
    write("EXPORTPATH", trimmedText(c.EXPORTPATH));
    write("DBHIST1", trimmedText(c.DBHIST1));
    write("DBHIST2", trimmedText(c.DBHIST2));
    write("DBHIST3", trimmedText(c.DBHIST3));
    write("DBHIST4", trimmedText(c.DBHIST4));
    write("DBHIST5", trimmedText(c.DBHIST5));
    write("SCANBOTH", c.SCANBOTH);
    write("LASTVIEWMODE", c.LASTVIEWMODE);
    write("LASTCARDID", c.LASTCARDID);
    write("LASTFOLDSTR", trimmedText(c.LASTFOLDSTR));
    write("OLSYNCTYPE", c.OLSYNCTYPE);
    write("OLSYNCMSG", c.OLSYNCMSG);
    write("OLSYNCDEF", c.OLSYNCDEF);
}

// ---- [KPCARD] and [CARDAPP] ----

KpcardSettings KpcardIni;
CardAppSettings CardApp;

namespace {

// The profile functions' 256-byte buffer: at most 255 bytes of text.
std::string kpText(const char* section, const char* key, const char* def)
{
    return trimmedText(kv::profile::readString(IniFilePath, section, key, def, kTextReadBytes));
}

int kpInt(const char* key, int def)
{
    return kv::profile::readInt(IniFilePath, kKpcardSection, key, def);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts once
// at its lead byte: "é", stored as C3 A9, gives 1.
std::size_t charCount(std::string_view s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The first n characters.
std::string leftChars(const std::string& s, std::size_t n)
{
    // Stops at the lead byte of character n + 1, so a multi-byte character is never split. For
    // "aéb" and n = 2 the loop passes a, C3 and A9, breaks at b with i = 3 and returns "aé". A
    // shorter text comes back whole.
    std::size_t i = 0;
    for (std::size_t k = 0; i < s.size(); ++i) {
        if ((uint8_t(s[i]) & 0xC0) != 0x80 && k++ == n)
            break;
    }
    return s.substr(0, i);
}

// Walks a "/"-terminated list: calls take(element) for each non-empty element closed by "/".
template <class Take>
void walkSlashList(const std::string& text, Take take)
{
    // The callback returns true to go on and false to end the walk early. "1//2/3" hands over "1"
    // and "2": the double slash gives no empty element, and the 3 has no closing slash.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t slash = text.find('/', pos);
        if (slash == std::string::npos)
            return; // an element not closed by "/" is ignored
        if (slash == pos) {
            ++pos;
            continue;
        }
        if (!take(text.substr(pos, slash - pos)))
            return;
        pos = slash + 1;
    }
}

// Like write above, but with the file and section free, since MDB goes into two files and
// CardDbPathSave also writes [CARDCOMMON] keys.
void kpWrite(const std::filesystem::path& file, const char* section, const char* key, const std::string& value)
{
    auto st = kv::profile::writeString(file, section, key, value);
    if (!st)
        kv::log::warning("kpcard", std::string("settings: ") + section + " " + key + " not written: " + st.error().message);
}

bool oneOf(int v, std::initializer_list<int> allowed)
{
    for (int a : allowed)
        if (v == a)
            return true;
    return false;
}

} // namespace

// Turns stored field ids into table indexes, in the order of the text. Unusable ids are dropped
// without notice and duplicates are kept.
void NinshikiParseIdList(const std::string& text, const KoumokuTable& table, KoumokuList& list)
{
    // Emptied first, so the text replaces the old list; if an element throws, the entries accepted
    // before it remain.
    list.Count = 0;
    walkSlashList(text, [&](const std::string& element) {
        // The length test comes before the conversion, so "abc" is skipped quietly while "ab"
        // reaches Kankyou_IntVal and throws.
        if (charCount(element) > 2)
            return true;
        int v = Kankyou_IntVal(element); // a letter: run-time error 13
        // Id 19 is refused here and also left out by the width reader and the writer. A "-1"
        // passes the length test and is dropped by this one.
        if (v < 0 || v > table.Count || v == 19)
            return true;
        int index = koumokuIdToIndex(v);
        if (index < 0)
            return true;
        // Checked before the store, as Item has only kKoumokuSlots places; dropped elements do not
        // use one up.
        if (list.Count >= kKoumokuSlots)
            throw kpcard::RuntimeError(kpcard::kErrSubscript, "Subscript out of range: more than 36 fields in a list");
        list.Item[std::size_t(list.Count++)] = int16_t(index);
        return true;
    });
}

// Values carry no id of their own: the position among the accepted ones decides the field. With
// limit 120, "16/200/20/" gives field 0 width 16, drops 200 and gives field 1, not field 2, width
// 20. Fields the text does not reach keep the width they had.
void NinshikiParseWidthList(const std::string& text, int limit, KoumokuTable& table)
{
    int n = 0; // field id of the next accepted value
    walkSlashList(text, [&](const std::string& element) {
        // Ids run from 0 to table.Count inclusive; values beyond that end the walk.
        if (n > table.Count)
            return false;
        if (charCount(element) > 3)
            return true;
        int v = Kankyou_IntVal(element);
        if (v < 0 || v >= limit)
            return true; // dropped; later values move to lower ids
        // The value in the place of id 19 is used up but not stored, so the values after it still
        // line up with their ids. A text without that filler would shift fields 20 and up by one.
        if (n != 19) {
            int index = koumokuIdToIndex(n);
            if (index >= 0) {
                // The limit doubles as the choice of target: exactly 120 means ListWidth, and any
                // other limit means ExplWidth.
                if (limit == 120)
                    table.item(index).ListWidth = int16_t(v);
                else
                    table.item(index).ExplWidth = int16_t(v);
            }
        }
        ++n;
        return true;
    });
}

// The reverse of NinshikiParseIdList. Indexes without an id are left out, so the text can be
// empty; NinshikiIniSave then stores the default list instead.
std::string NinshikiIdListText(const KoumokuList& list)
{
    std::string out;
    for (int i = 0; i < list.Count && i < kKoumokuSlots; ++i) {
        int id = koumokuIndexToId(list.Item[std::size_t(i)]);
        if (id >= 0)
        {
            out.append(std::to_string(id));
            out.push_back('/');
        }
    }
    return out;
}

// Values are stored as they are read, so a throw partway leaves the earlier keys already changed
// in the globals and the field table.
int16_t NinshikiIniGet(std::string& installDir, std::string& dbPath)
{
    KoumokuTable& table = CardKoumokuTable();
    KpcardSettings& k = KpcardIni;
    CardAppSettings& a = CardApp;

    KpcardEng = int16_t(kpInt("ENG", 0));
    KpcardImgDivMode = int16_t(kpInt("IMGDIVMODE", 0));

    // INSTALL names the data folder: an absolute path (the "3 bytes or more" of a drive path).
    std::string install = kpText(kKpcardSection, "INSTALL", " ");
    // ENG and IMGDIVMODE are read above this exit on purpose of order: whatever the result, the
    // frame has both values. The blank default makes a missing INSTALL fail this test.
    if (!Kankyou_IsRootedPath(install))
        return -1;
    if (install.size() > 1 && install.back() == '/')
        install.pop_back();

    std::string nin = kpText(kKpcardSection, "NIN", kDefaultNinList);
    // A usable list needs at least one digit and its slash, so a text under two bytes is replaced
    // by the default. A longer text whose ids are all dropped is not replaced and leaves the list
    // empty.
    NinshikiParseIdList(nin.size() < 2 ? kDefaultNinList : nin, table, k.NinList);
    std::string exl = kpText(kKpcardSection, "EXL", "");
    NinshikiParseIdList(exl.empty() ? kDefaultExlList : exl, table, k.ExlList);
    std::string exlwid = kpText(kKpcardSection, "EXLWID", "");
    NinshikiParseWidthList(exlwid.empty() ? kDefaultExlwid : exlwid, 300, table);
    std::string lst = kpText(kKpcardSection, "LST", kDefaultLstList);
    NinshikiParseIdList(lst.size() < 2 ? kDefaultLstList : lst, table, k.LstList);
    k.LinkFlag = kpText(kKpcardSection, "LINK", "") == "LINK" ? 1 : 0;
    const std::string llin = kpText(kKpcardSection, "LLIN", "1");
    // More than two bytes means 1 without a conversion, so a long word does no harm, while a
    // two-letter one throws. "3" gives 3 lines; "9" is outside 1 to 5 and gives 1.
    int lines = llin.empty() || llin.size() > 2 ? 1 : Kankyou_IntVal(llin);
    table.ListLines = int16_t(lines >= 1 && lines <= 5 ? lines : 1);
    std::string lwid = kpText(kKpcardSection, "LWID", kDefaultLwid);
    NinshikiParseWidthList(lwid.empty() ? kDefaultLwid : lwid, 120, table);
    // MDB: a path of the card database (absolute; the "3 bytes or more" restated), else none.
    std::string mdb = kpText(kKpcardSection, "MDB", " ");
    if (!Kankyou_IsRootedPath(mdb))
        mdb.clear();

    a.APPNAME = StrCmn_TrimNulTab(kpText(kCardAppSection, "APPNAME", ""));
    // Read as text and converted by Kankyou_IntVal, so letters stop the start with an error, an
    // empty text counts as 0, and a number outside the set below falls back to 0.
    int model = Kankyou_IntVal(kpText(kCardAppSection, "MODEL", "0"));
    a.MODEL = int16_t(oneOf(model, {0, 1, 16, 17, 32, 64, 128, 256, 512, 1024, 2048}) ? model : 0);
    int text = Kankyou_IntVal(kpText(kCardAppSection, "TEXT", "0"));
    a.TEXT = int16_t(text == 1 ? 1 : 0);
    int title = Kankyou_IntVal(kpText(kCardAppSection, "TITLE", "0"));
    a.TITLE = int16_t(title == 1 ? 1 : 0);
    a.AUTO = Kankyou_IntVal(kpText(kCardAppSection, "AUTO", "0"));
    a.AUTOPATH = leftChars(StrCmn_TrimNulTab(kpText(kCardAppSection, "AUTOPATH", "")), 256);
    a.AUTOMODE = Kankyou_IntVal(kpText(kCardAppSection, "AUTOMODE", "0"));
    a.AddressKind = 0;

    k.UsrDic = kpText(kKpcardSection, "USRDIC", "1") == "0" ? 0 : 1;
    int tavrin = kpInt("TAVRIN", 0);
    KpcardTavrin = int16_t(tavrin == 1 || tavrin == 2 ? tavrin : 0);
    int import = kpInt("IMPORT", 0);
    k.Import = uint8_t(import == 1 || import == 2 ? import : 0);
    int recogsv = kpInt("RECOGSV", 1);
    // A missing key gives 1, but a stored number outside 1 to 4 gives 0, so the fallback here is
    // not the default.
    k.RecogSv = uint8_t(recogsv >= 1 && recogsv <= 4 ? recogsv : 0);
    k.SelCursor = kpInt("SELCURSOR", 1) == 1 ? 1 : 0;
    k.W3Pain = kpInt("W3PAIN", 0) == 1 ? 1 : 0;
    k.EngAutoRec = kpInt("ENGAUTOREC", 0) == 1 ? 1 : 0;

    // The outputs are assigned last, so both the early return and a throw above leave the caller's
    // texts as they were.
    installDir = install;
    dbPath = mdb;
    return 0;
}

// Builds the list and width texts from memory in the form NinshikiIniGet reads, so a change to
// either side must be made in both.
int16_t NinshikiIniSave()
{
    const KoumokuTable& table = CardKoumokuTable();
    const KpcardSettings& k = KpcardIni;
    const CardAppSettings& a = CardApp;
    const std::filesystem::path ini = IniFilePath;

    std::string nin = NinshikiIdListText(k.NinList);
    kpWrite(ini, kKpcardSection, "NIN", nin.empty() ? kDefaultNinList : nin);
    std::string lst = NinshikiIdListText(k.LstList);
    kpWrite(ini, kKpcardSection, "LST", lst.empty() ? kDefaultLstList : lst);
    kpWrite(ini, kKpcardSection, "LINK", k.LinkFlag == 1 ? "LINK" : "");
    // Only the lower bound is put right here; a number above 5 would be written and then read back
    // as 1.
    kpWrite(ini, kKpcardSection, "LLIN", std::to_string(table.ListLines < 1 ? 1 : table.ListLines));

    std::string lwid;
    bool widthsOk = true;
    for (int id = 0; id <= 30; ++id) {
        // Id 19 has no width of its own but must fill its place, because the reader counts
        // positions. Without this entry the width of field 20 would be read as that of 19 and
        // lost.
        if (id == 19) {
            lwid.append("30/", 3);
            continue;
        }
        // The index is used unchecked, so every id from 0 to 30 other than 19 must have a place in
        // the table.
        int w = table.item(koumokuIdToIndex(id)).ListWidth;
        // One width outside 1 to 119 makes the whole list fall back to kDefaultLwid. This is
        // stricter than the reader, which also takes 0.
        widthsOk = widthsOk && w >= 1 && w <= 119;
        lwid.append(std::to_string(w));
        lwid.push_back('/');
    }
    kpWrite(ini, kKpcardSection, "LWID", widthsOk ? lwid : kDefaultLwid);

    const std::string mdb = trimmedText(CardDbPath);
    kpWrite(ini, kKpcardSection, "MDB", mdb);
    kpWrite(kSharedDbIniFile, kKpcardSection, "MDB", mdb);

    kpWrite(ini, kCardAppSection, "APPNAME", a.APPNAME);
    kpWrite(ini, kCardAppSection, "MODEL", std::to_string(a.MODEL));
    kpWrite(ini, kCardAppSection, "TEXT", std::to_string(a.TEXT));
    kpWrite(ini, kCardAppSection, "TITLE", std::to_string(a.TITLE));
    kpWrite(ini, kCardAppSection, "AUTO", std::to_string(a.AUTO));
    kpWrite(ini, kCardAppSection, "AUTOPATH", StrCmn_TrimNulTab(a.AUTOPATH));
    kpWrite(ini, kKpcardSection, "USRDIC", k.UsrDic == 0 ? "0" : "1");
    return 0;
}

// Unlike NinshikiIniSave, which also writes an empty path, this returns on an empty one and leaves
// both files and the recent list untouched.
void CardDbPathSave()
{
    const std::string mdb = trimmedText(CardDbPath);
    if (mdb.empty())
        return;
    const std::filesystem::path ini = IniFilePath;
    kpWrite(ini, kKpcardSection, "MDB", mdb);
    kpWrite(kSharedDbIniFile, kKpcardSection, "MDB", mdb);
    // The order of the pointers sets the key numbers: entry 0 is written as DBHIST1 and entry 4 as
    // DBHIST5. CardCommon must be loaded by now, or blanks replace the stored list.
    const std::string* hist[5] = {&CardCommon.DBHIST1, &CardCommon.DBHIST2, &CardCommon.DBHIST3, &CardCommon.DBHIST4,
                                  &CardCommon.DBHIST5};
    for (int i = 0; i < 5; ++i)
        kpWrite(ini, kCardCommonSection, ("DBHIST" + std::to_string(i + 1)).c_str(), trimmedText(*hist[i]));
}
