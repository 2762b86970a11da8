#include "card/frame/settings.h"

#include "card/frame/kankyou.h"
#include "platform/base/log.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

#include <climits>
#include <optional>

CardCommonSettings CardCommon;

namespace {

constexpr std::size_t kTextReadBytes = 255;

std::string trimmed(std::string_view s) { return std::string(kv::text::trim(s)); }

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
    return trimmed(readText(key, def));
}

// Paths: a stored folder loses its trailing "/" (the root stays "/"); an empty one is the
// program's folder.
std::string pathRule(const char* key)
{
    std::string v = readText(key, "");
    if (v.size() > 1 && v.back() == '/')
        v.pop_back();
    else if (v.empty())
        v = trimmed(InstallDir);
    return v;
}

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

void write(const char* key, const std::string& value)
{
    auto st = kv::profile::writeString(IniFilePath, kCardCommonSection, key, value);
    if (!st)
        kv::log::warning("kpcard", std::string("settings: ") + key + " not written: " + st.error().message);
}

void write(const char* key, long value) { write(key, std::to_string(value)); }

} // namespace

void EXE_IniLoad()
{
    CardCommonSettings& c = CardCommon;
    c.AUTODIV = oneOrZero(readNumber("AUTODIV", 0));
    if (KpcardImgDivMode != 1)
        c.AUTODIV = 1;
    c.TOOLBAR = oneOrZero(readNumber("TOOLBAR", 0));
    c.STATSBAR = oneOrZero(readNumber("STATSBAR", 0));
    c.KOHOBAR = oneOrZero(readNumber("KOHOBAR", 0));
    read16("SPLIT", 50, c.SPLIT);
    c.SPLIT = int16_t(clampPlace(c.SPLIT, 10, 90));
    c.WINDOW = readNumber("WINDOW", 2) == 0 ? 0 : 2;
    c.WDTOP = clampPlace(readNumber("WDTOP", 0), 0, ScreenHeight - 100);
    c.WDLEFT = clampPlace(readNumber("WDLEFT", 0), 0, ScreenWidth - 100);
    c.WDHEIGHT = clampPlace(readNumber("WDHEIGHT", 0), 200, ScreenHeight);
    c.WDWIDTH = clampPlace(readNumber("WDWIDTH", 0), 200, ScreenWidth);
    int openType = readNumber("IOPENTYPE", 1);
    c.IOPENTYPE = uint8_t(openType >= 2 && openType <= 4 ? openType : 1);
    c.IOPENPATH = pathRule("IOPENPATH");
    c.SAVEPATH = pathRule("SAVEPATH");
    c.READRECOG = zeroOrOne(readNumber("READRECOG", 1));
    c.NAMECHECK = zeroOrOne(readNumber("NAMECHECK", 1));
    c.COLWIDTH = textRule("COLWIDTH", kDefaultColWidth);
    c.TREEWIDTH = readNumber("TREEWIDTH", 120);
    read16("TEXTFONTSIZE", 2, c.TEXTFONTSIZE);
    read16("COLSORT", 8, c.COLSORT);
    c.AUTOCONNECT = oneOrZero(readNumber("AUTOCONNECT", 0));
    c.USETWAIN = oneOrZero(readNumber("USETWAIN", 1));
    c.IMPORTPATH = pathRule("IMPORTPATH");
    c.EXPORTPATH = pathRule("EXPORTPATH");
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
    write("IOPENPATH", trimmed(c.IOPENPATH));
    write("SAVEPATH", c.SAVEPATH);
    write("READRECOG", c.READRECOG);
    write("NAMECHECK", c.NAMECHECK);
    write("COLWIDTH", trimmed(c.COLWIDTH));
    write("TREEWIDTH", c.TREEWIDTH);
    write("TEXTFONTSIZE", c.TEXTFONTSIZE);
    write("COLSORT", c.COLSORT);
    write("AUTOCONNECT", c.AUTOCONNECT);
    write("USETWAIN", c.USETWAIN);
    write("IMPORTPATH", trimmed(c.IMPORTPATH));
    write("EXPORTPATH", trimmed(c.EXPORTPATH));
    write("DBHIST1", trimmed(c.DBHIST1));
    write("DBHIST2", trimmed(c.DBHIST2));
    write("DBHIST3", trimmed(c.DBHIST3));
    write("DBHIST4", trimmed(c.DBHIST4));
    write("DBHIST5", trimmed(c.DBHIST5));
    write("SCANBOTH", c.SCANBOTH);
    write("LASTVIEWMODE", c.LASTVIEWMODE);
    write("LASTCARDID", c.LASTCARDID);
    write("LASTFOLDSTR", trimmed(c.LASTFOLDSTR));
    write("OLSYNCTYPE", c.OLSYNCTYPE);
    write("OLSYNCMSG", c.OLSYNCMSG);
    write("OLSYNCDEF", c.OLSYNCDEF);
}
