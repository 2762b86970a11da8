/*
 * Gathers what the program must know about itself at start into global values and classifies its
 * command line. EXE_Init works in a fixed order: product information, field table, stored paths,
 * screen size, settings; a step that returns a nonzero code ends the start with that code.
 * Command-line text goes through Kankyou_NextWord, which cuts words off the front, and
 * Kankyou_CmdLineCheck, which makes a kind and an argument of them.
 */
#include "card/frame/kankyou.h"

#include "card/frame/koumoku.h"
#include "card/frame/rterror.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/q7rmcom/q7rmcom.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cctype>
#include <exception>

std::string IniFilePath;
std::string AppTitle;
std::string HelpFilePath;
std::string ProductName;
std::string ProductVersion;
std::string MakerName;
std::string InstallDir;
std::string CardDbPath;
int16_t KpcardEng = 0;
int16_t KpcardImgDivMode = 0;
int16_t KpcardTavrin = 0;
int32_t ScreenWidth = 0;
int32_t ScreenHeight = 0;

namespace {

// The function-local static is built on first use, so a provider can be installed whatever the
// order in which globals are constructed.
std::function<void(int32_t&, int32_t&)>& screenProvider()
{
    static std::function<void(int32_t&, int32_t&)> provider;
    return provider;
}

std::string upper(std::string s)
{
    // toupper is undefined for negative values other than EOF, and bytes of non-ASCII text can be
    // negative in a plain char.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmedValue(std::string_view s) { return std::string(kv::text::trim(s)); }

} // namespace

// ---- Command line ----

bool Kankyou_NextWord(std::string& rest, std::string& word)
{
    rest = trimmedValue(rest);
    if (rest.empty()) {
        word.clear();
        return false;
    }
    std::size_t q = rest.find('"');
    std::size_t s = rest.find(' ');
    if (s == std::string::npos) {
        // A last word without a blank keeps its quotes; Kankyou_CmdLineCheck takes them off the
        // argument.
        word = rest;
        rest.clear();
    } else if (q == std::string::npos || s < q) {
        // With -D "/a b.tif" the blank at 2 comes before the quote at 3, so the word is -D. On the
        // next call the quote at 0 comes first, and the word is /a b.tif without its quotes.
        word = rest.substr(0, s);
        rest = rest.substr(s + 1);
    } else {
        std::size_t close = rest.find('"', q + 1);
        if (close != std::string::npos) {
            word = rest.substr(q + 1, close - q - 1);
            rest = rest.substr(close + 1);
        } else {
            // Without a closing quote the whole remainder is the word; the added quote gives
            // Kankyou_Unquote a pair to strip.
            word = rest + "\"";
            rest.clear();
        }
    }
    return true;
}

std::string Kankyou_CommandLine(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!line.empty())
            line += ' ';
        line += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
    }
    return line;
}

std::string Kankyou_Unquote(const std::string& text)
{
    if (text.empty() || text[0] != '"')
        return text;
    std::size_t close = text.find('"', 1);
    return close == std::string::npos ? text.substr(1) : text.substr(1, close - 1);
}

int16_t Kankyou_CmdLineCheck(std::string& text)
{
    std::string rest = text;
    std::string word;
    std::string argument;
    int16_t kind = kCmdNone;
    if (Kankyou_NextWord(rest, word)) {
        // Switches match in either case, but the argument is taken from word, so a path keeps its
        // spelling.
        std::string w = upper(word);
        if (w == "-LS" || w == "/F1" || w == "/F2") {
            kind = kCmdScan;
        } else if (w == "-D") {
            kind = kCmdOpenDelete;
            std::string next;
            if (Kankyou_NextWord(rest, next))
                argument = next;
        } else if (w.empty()) {
            // Reached when the line starts with an empty pair of quotes followed by a blank.
            kind = kCmdNone;
        } else if (w.compare(0, 4, "-STI") == 0 || w.compare(0, 4, "/STI") == 0) {
            kind = kCmdScan;
        } else {
            kind = kCmdOpen;
            argument = word;
        }
    }
    // The caller's text is replaced in every case: it becomes empty for kCmdNone and kCmdScan, and
    // for -D with no file after it.
    text = Kankyou_Unquote(argument);
    return kind;
}

// ---- Environment ----

int16_t Kankyou_GetProductInfo()
{
    try {
        char ini[264] = {};
        char title[64] = {};
        if (com_getini(ini, title, 1) < 0) {
            AppTitle = "CARD";
            return -1;
        }
        AppTitle = StrCmn_CutNul(std::string_view(title, sizeof title));
        IniFilePath = StrCmn_CutNul(std::string_view(ini, sizeof ini));
        if (IniFilePath.empty())
            return -1;
        // Only the bare file name for now; EXE_Init puts InstallDir in front once that is known.
        HelpFilePath = "kpcard.hlp";
        char product[64] = {};
        char version[64] = {};
        char maker[64] = {};
        if (com_VBgetvlinf(product, version, maker, 1) < 0) {
            ProductName = "CARD";
            ProductVersion = "V1.1L10";
            MakerName = "Ostrel Limited";
            return -1;
        }
        ProductName = StrCmn_CutNul(std::string_view(product, sizeof product));
        ProductVersion = StrCmn_CutNul(std::string_view(version, sizeof version));
        MakerName = StrCmn_CutNul(std::string_view(maker, sizeof maker));
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int16_t Kankyou_GetOsType()
{
    // The NT 4 class: no caller has anything to work around on this platform.
    return 4;
}

int16_t Kankyou_PathNoop(const std::string&)
{
    return 0;
}

bool Kankyou_IsRootedPath(const std::string& value)
{
    std::string v = trimmedValue(value);
    return !v.empty() && v[0] == '/';
}

void setScreenSizeProvider(std::function<void(int32_t&, int32_t&)> provider)
{
    screenProvider() = std::move(provider);
}

void GetScreenSize()
{
    int32_t w = 1024;
    int32_t h = 768;
    // The defaults are set beforehand, so a provider that leaves a value alone keeps 1024 or 768.
    if (screenProvider())
        screenProvider()(w, h);
    ScreenWidth = w;
    ScreenHeight = h;
}

int16_t EXE_Init()
{
    try {
        int16_t r = Kankyou_GetProductInfo();
        if (r != 0)
            return r;
        KoumokuTableInit(CardKoumokuTable());
        r = NinshikiIniGet(InstallDir, CardDbPath);
        if (r != 0)
            return r;
        // Trimmed before the join, or a trailing blank would end up in the middle of the help
        // path.
        InstallDir = trimmedValue(InstallDir);
        HelpFilePath = InstallDir + "/" + HelpFilePath;
        if (Kankyou_PathNoop(InstallDir) != 0)
            return -1;
        GetScreenSize();
        EXE_IniLoad();
        CardDbPath = trimmedValue(CardDbPath);
        // A stored database path wins; DBHIST1 stands in only when that path is blank.
        if (CardDbPath.empty() && !trimmedValue(CardCommon.DBHIST1).empty())
            CardDbPath = trimmedValue(CardCommon.DBHIST1);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int16_t EXE_End()
{
    try {
        EXE_IniSave();
        NinshikiIniSave();
    } catch (const std::exception&) {
    }
    // A failed save is not reported, so it cannot hold up the end of the program.
    return 0;
}
