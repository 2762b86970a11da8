// PrtIniGet / PrtIniSave against the program's INI file.
#include "card/printing/tests/prtfixture.h"

#include "platform/base/log.h"

namespace {

using Settings = PrintingTest;

// The fixture leaves the font size at 10, so the 8 expected here shows that PrtIniGet puts its
// default over what the record held before.
TEST_F(Settings, MissingFileGivesDefaultsAndSaveWritesThem)
{
    kv::print::PrinterControl ctl;
    PrtIniGet(ctl);
    const PrintSettingsRecord& s = PrintSettings();
    EXPECT_EQ(s.PrtPosH, 0);
    EXPECT_EQ(s.PrtPosV, 0);
    EXPECT_EQ(s.PrtFontName, "ＭＳ 明朝");
    EXPECT_EQ(s.PrtFontSize, 8);
    EXPECT_EQ(s.PrtFontBold, 0);
    EXPECT_EQ(s.PrtFontItalic, 0);
    for (int u = 0; u < 3; ++u) {
        EXPECT_EQ(s.UserFlag[std::size_t(u)], 0);
        // Joined together, the three texts equal the empty string only if each of them is empty.
        EXPECT_EQ(s.UserName[std::size_t(u)] + s.UserAddr[std::size_t(u)] + s.UserTel[std::size_t(u)], "");
    }
    PrtIniSave();
    (void)kv::profile::flush();
    EXPECT_EQ(kv::profile::find(iniFile(), "PRINTPOS", "HORIZON"), "0");
    EXPECT_EQ(kv::profile::find(iniFile(), "PRINTPOS", "VIRTICAL"), "0");
    EXPECT_EQ(kv::profile::find(iniFile(), "PRINTINF", "FONTSIZE"), "8");
    // The lookup gives the name without padding, although the file holds it in a 256-character
    // field; SaveWritesFlagsFieldsAndEmptiesUndefinedUsers reads the raw bytes for that.
    EXPECT_EQ(kv::profile::find(iniFile(), "PRINTINF", "FONTNAME"), "ＭＳ 明朝");
    EXPECT_EQ(kv::profile::find(iniFile(), "USERINF", "U3FLAG"), "0");
    EXPECT_EQ(kv::profile::find(iniFile(), "USERINF", "U3TELH"), "");
}

// A number outside its range falls back to the default and is not moved to the nearest limit:
// position 21 becomes 0, not 20, and font size 25 becomes 8, not 24. Text that is no number and a
// font that is not found also give the default.
TEST_F(Settings, ValuesAreReadWithinTheirRanges)
{
    struct Case {
        const char* section;
        const char* key;
        const char* value;   // nullptr: no key
        // Turns the one field under test into text, so that numbers and strings share a single
        // comparison in the loop.
        std::function<std::string(const PrintSettingsRecord&)> get;
        const char* expected;
    };
    auto posH = [](const PrintSettingsRecord& s) { return std::to_string(s.PrtPosH); };
    auto size = [](const PrintSettingsRecord& s) { return std::to_string(s.PrtFontSize); };
    auto font = [](const PrintSettingsRecord& s) { return s.PrtFontName; };
    // Texts are cut to their field and lose trailing spaces: the 50-digit name keeps 41
    // characters, and 123-4567-890 keeps nine, ending in the second hyphen. The last row shows
    // that a name is ignored while its user's flag is 0.
    const Case cases[] = {
        {"PRINTPOS", "HORIZON", "-20", posH, "-20"},
        {"PRINTPOS", "HORIZON", "21", posH, "0"},
        {"PRINTPOS", "HORIZON", "-21", posH, "0"},
        {"PRINTPOS", "HORIZON", "99999", posH, "0"},
        {"PRINTPOS", "VIRTICAL", "7", [](const PrintSettingsRecord& s) { return std::to_string(s.PrtPosV); }, "7"},
        {"PRINTINF", "FONTSIZE", "24", size, "24"},
        {"PRINTINF", "FONTSIZE", "25", size, "8"},
        {"PRINTINF", "FONTSIZE", "7", size, "8"},
        {"PRINTINF", "FONTSIZE", "abc", size, "8"},
        {"PRINTINF", "FONTBOLD", "5", [](const PrintSettingsRecord& s) { return std::to_string(s.PrtFontBold != 0); }, "1"},
        {"PRINTINF", "FONTNAME", "", font, "ＭＳ 明朝"},
        {"PRINTINF", "FONTNAME", "No Such Face 99", font, "ＭＳ 明朝"},
        {"PRINTINF", "FONTNAME", "ＭＳ ゴシック          ", font, "ＭＳ ゴシック"},
        {"USERINF", "U1NAME", "12345678901234567890123456789012345678901234567890", [](const PrintSettingsRecord& s) { return s.UserName[0]; }, "12345678901234567890123456789012345678901"},
        {"USERINF", "U1YUBN", "123-4567-890", [](const PrintSettingsRecord& s) { return s.UserZip[0]; }, "123-4567-"},
        {"USERINF", "U1ADDR", "東京都千代田区   ", [](const PrintSettingsRecord& s) { return s.UserAddr[0]; }, "東京都千代田区"},
        {"USERINF", "U2NAME", "山田", [](const PrintSettingsRecord& s) { return s.UserName[1]; }, ""},
    };
    for (const Case& c : cases) {
        // Each row starts without a file, so a value left by the row before cannot pass for this
        // one's.
        fs::remove(iniFile());
        (void)kv::profile::flush();
        const std::string users = "[USERINF]\nU1FLAG=1\nU2FLAG=0\n";
        const std::string line = std::string(c.key) + "=" + c.value + "\n";
        // A USERINF key is appended straight after the flags because that section is still open;
        // another section gets its own header. The first row thus writes the two flags under
        // [USERINF], then [PRINTPOS] and HORIZON=-20.
        writeFile(iniFile(), std::string(c.section) == "USERINF" ? users + line
                                                                  : users + "[" + c.section + "]\n" + line);
        (void)kv::profile::flush();
        kv::print::PrinterControl ctl;
        PrtIniGet(ctl);
        EXPECT_EQ(c.get(PrintSettings()), c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(Settings, SaveWritesFlagsFieldsAndEmptiesUndefinedUsers)
{
    writeFile(iniFile(), "[PRINTINF]\nFONTBOLD=5\n[USERINF]\nU1FLAG=1\nU2FLAG=0\nU2NAME=山田\n");
    (void)kv::profile::flush();
    kv::print::PrinterControl ctl;
    PrtIniGet(ctl);
    PrintSettingsRecord& s = PrintSettings();
    EXPECT_NE(s.UserFlag[0], 0) << "U1FLAG alone defines user 1";
    EXPECT_EQ(s.UserName[0], "");
    s.PrtPosH = -3;
    s.PrtPosV = 5;
    s.UserName[0] = "差出 人";
    PrtIniSave();
    (void)kv::profile::flush();
    // Read as raw bytes, since the padding and the line ends are part of what is checked.
    std::ifstream in(iniFile(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("HORIZON=-3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VIRTICAL=5\n"), std::string::npos);
    EXPECT_NE(text.find("FONTBOLD=1\n"), std::string::npos) << "a nonzero flag is written as 1";
    // The padding counts characters, not bytes: this name has five, so 251 spaces follow, and the
    // sender's name below has four, so 252 follow.
    EXPECT_NE(text.find("FONTNAME=ＭＳ 明朝" + std::string(256 - 5, ' ') + "\n"), std::string::npos)
        << "a 256-character field\n" << text;
    EXPECT_NE(text.find("U1NAME=差出 人" + std::string(256 - 4, ' ') + "\n"), std::string::npos);
    EXPECT_NE(text.find("U2FLAG=0\n"), std::string::npos);
    EXPECT_NE(text.find("U2NAME=\n"), std::string::npos) << "an undefined user's texts are written empty";
}

// Kept at namespace scope because the sink is a free function with no test object to store into;
// the test clears it before use.
std::vector<std::string> g_logged;
void captureLog(kv::log::Level, std::string_view component, std::string_view text)
{
    g_logged.push_back(std::string(component) + ": " + std::string(text));
}

// The INI path points into a folder that does not exist, so the write must fail. There is no flush
// here, unlike in the other tests: the log line has to be out by the time PrtIniSave returns. The
// sink is taken off before the checks, so later logging does not reach g_logged.
TEST_F(Settings, FailedSaveIsLogged)
{
    IniFilePath = (m_home / "no such folder" / "KVPROCD.INI").string();
    g_logged.clear();
    kv::log::setSink(captureLog);
    PrtIniSave();
    kv::log::setSink(nullptr);
    bool logged = false;
    for (const std::string& l : g_logged)
        logged |= l.find("print settings could not be written") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace
