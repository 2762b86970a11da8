// PrtIniGet and PrtIniSave over the program's INI file.
#include "card/printing/prtsettings.h"

#include "card/frame/kankyou.h"
#include "platform/base/log.h"
#include "platform/print/printctl.h"
#include "platform/profile/profile.h"

#include <string_view>

namespace {

// Carries the lasting part of the print settings between the program's one record and three INI
// sections. Reading replaces a number outside its range by a default, turns flags into -1 or 0 and
// takes a stored font only if the printer control accepts it. Saving writes the same keys back,
// with texts padded to a fixed width. Both directions walk one table of sender keys, so a sender
// text added there is read and saved alike.
constexpr const char* kPos = "PRINTPOS";
constexpr const char* kInf = "PRINTINF";
constexpr const char* kUsr = "USERINF";

int readNumber(const char* section, const char* key)
{
    return kv::profile::readInt(IniFilePath, section, key, 0);
}

// Text of at most buffer - 1 code page 932 bytes, blanks trimmed.
std::string readText(const char* section, const std::string& key, std::size_t buffer)
{
    return kv::profile::readString(IniFilePath, section, key, "", buffer - 1);
}

// A value out of range is replaced, not moved to the nearer bound: a stored font size of 30 gives
// 8, not 24. A missing key reads as 0, which for the size also ends at 8.
int16_t inRange(int v, int lo, int hi, int otherwise) { return int16_t(v >= lo && v <= hi ? v : otherwise); }

// The text cut to 256 characters and filled up with blanks to 256.
std::string field256(const std::string& text)
{
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < 256; ++chars) {
        std::size_t n = 1;
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte of a UTF-8 sequence gives its length, so the limit counts characters, not
        // bytes: "佐藤" is 6 bytes but 2 characters and gets 254 blanks. A sequence cut short at the
        // end is appended as far as it goes and ends the loop.
        n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.append(text, i, n);
        i += n;
    }
    out.append(256 - chars, ' ');
    return out;
}

// The buffer counts one byte more than the text may hold, since readText subtracts it: 42 allows
// 41 bytes.
struct UserKey {
    const char* word;
    std::size_t buffer;
    std::array<std::string, 4> PrintSettingsRecord::* field;
};
constexpr UserKey kUserKeys[] = {
    {"NAME", 42, &PrintSettingsRecord::UserName},  {"YUBN", 10, &PrintSettingsRecord::UserZip},
    {"ADDR", 122, &PrintSettingsRecord::UserAddr}, {"COMP", 122, &PrintSettingsRecord::UserComp},
    {"POST", 122, &PrintSettingsRecord::UserPost}, {"TITL", 122, &PrintSettingsRecord::UserTitle},
    {"TELH", 42, &PrintSettingsRecord::UserTel},
};

} // namespace

PrintSettingsRecord& PrintSettings()
{
    static PrintSettingsRecord record;
    return record;
}

void PrtIniGet(kv::print::PrinterControl& ctl)
{
    PrintSettingsRecord& s = PrintSettings();
    s.PrtPosH = inRange(readNumber(kPos, "HORIZON"), -20, 20, 0);
    s.PrtPosV = inRange(readNumber(kPos, "VIRTICAL"), -20, 20, 0);
    s.PrtFontSize = inRange(readNumber(kInf, "FONTSIZE"), 8, 24, 8);
    const std::string font = readText(kInf, "FONTNAME", 122);
    s.PrtFontName = kDefaultPrintFont;
    if (!font.empty()) {
        // The control is asked by trial: the name counts as accepted only if it reads back
        // unchanged. The control keeps whatever font this leaves it with.
        ctl.setFontName(font);
        if (ctl.FontName() == font)
            s.PrtFontName = font;
    }
    s.PrtFontBold = readNumber(kInf, "FONTBOLD") != 0 ? -1 : 0;
    s.PrtFontItalic = readNumber(kInf, "FONTITALIC") != 0 ? -1 : 0;
    for (int n = 1; n <= 3; ++n) {
        const std::string prefix = "U" + std::to_string(n);
        const bool defined = readNumber(kUsr, (prefix + "FLAG").c_str()) != 0;
        s.UserFlag[std::size_t(n - 1)] = defined ? -1 : 0;
        for (const UserKey& k : kUserKeys)
            (s.*k.field)[std::size_t(n - 1)] = defined ? readText(kUsr, prefix + k.word, k.buffer) : std::string();
    }
}

void PrtIniSave()
{
    const PrintSettingsRecord& s = PrintSettings();
    bool failed = false;
    // A failed write is only noted, so the remaining keys are still tried.
    auto put = [&](const char* section, const std::string& key, const std::string& value) {
        if (!kv::profile::writeString(IniFilePath, section, key, value))
            failed = true;
    };
    put(kPos, "HORIZON", std::to_string(s.PrtPosH));
    put(kPos, "VIRTICAL", std::to_string(s.PrtPosV));
    put(kInf, "FONTSIZE", std::to_string(s.PrtFontSize));
    put(kInf, "FONTNAME", field256(s.PrtFontName));
    put(kInf, "FONTBOLD", s.PrtFontBold ? "1" : "0");
    put(kInf, "FONTITALIC", s.PrtFontItalic ? "1" : "0");
    for (int n = 1; n <= 3; ++n) {
        const std::string prefix = "U" + std::to_string(n);
        // An undefined sender's texts are saved empty even if the record still holds some, and the
        // next PrtIniGet clears them there too.
        const bool defined = s.UserFlag[std::size_t(n - 1)] != 0;
        put(kUsr, prefix + "FLAG", defined ? "1" : "0");
        for (const UserKey& k : kUserKeys)
            put(kUsr, prefix + k.word, defined ? field256((s.*k.field)[std::size_t(n - 1)]) : std::string());
    }
    // The settings dialog has no message for this; a lost setting must at least leave a trace.
    if (failed)
        kv::log::warning("print", "the print settings could not be written to " + IniFilePath);
}
