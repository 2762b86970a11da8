// Job settings of the virtual printer: the repair rules, the names of page and output files, the
// INI round trip of a program's request and the trace log's lines.
#include "output/vprinter/dialogs.h"
#include "output/vprinter/jobsettings.h"

#include "platform/profile/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace kv::vprinter;

namespace {

// Has to be built before the code under test asks for its home. The directory goes with the
// object, but KELVARA_HOME stays set to the removed path.
struct TempHome {
    TempHome()
    {
        char dir[] = "/tmp/kvjobXXXXXX";
        path = mkdtemp(dir);
        setenv("KELVARA_HOME", path.c_str(), 1);
    }
    ~TempHome() { fs::remove_all(path); }
    fs::path path;
};

// Builds a format entry with the codes 100, 101 and so on, so desc(20, "tif", 3) holds 100, 101,
// 102. The codes argument must not exceed the size of the compression array.
IMG_FORMATDESC desc(int id, const char* ext, int codes)
{
    // Zeroed first, so fields and codes not set below read as 0.
    IMG_FORMATDESC d{};
    d.formatId = id;
    std::strcpy(d.extensions[0], ext);
    d.compressionCount = codes;
    for (int i = 0; i < codes; ++i)
        d.compression[i] = 100 + i;
    return d;
}

TEST(JobSettingsTest, RepairRules)
{
    TempHome home;
    // The ids known to repair in this test. 777 and 0 are not among them and must fall back to 20.
    const IMG_FORMATDESC formats[] = {desc(20, "tif", 3), desc(30, "jpg", 1), desc(50, "pdf", 0)};
    struct Case {
        const char* name;
        // The order within the braces is serial, digits, start, increment: {1, 4, 12345, 1} starts
        // at 12345 with four digits.
        Numbering numbering;
        std::string outName, document;
        int formatId;
        int destination, overwrite;
        Numbering wantNumbering;
        std::string wantName, wantDocument;
        int wantFormat, wantOverwrite;
    };
    // One bad value replaces the whole block: {1, 4, 12345, 1} becomes {1, 9, 1, 1}, and the four
    // digits are lost too.
    const Numbering reset{1, 9, 1, 1};
    // The limits differ by field. A start may fill all its digits, as 998 does with three, while
    // an increment must be shorter: 1000 with four digits is reset. Forbidden characters are
    // replaced one for one, so eleven of them give eleven underscores.
    const Case cases[] = {
        {"keta 11", {1, 11, 1, 1}, "a", "d", 20, 0, 0, reset, "a", "d", 20, 0},
        {"start with more digits than keta", {1, 4, 12345, 1}, "a", "d", 20, 0, 0, reset, "a", "d", 20, 0},
        {"increment as long as keta", {1, 4, 1, 1000}, "a", "d", 20, 0, 0, reset, "a", "d", 20, 0},
        {"negative start", {1, 4, -1, 1}, "a", "d", 20, 0, 0, reset, "a", "d", 20, 0},
        {"good block kept", {0, 3, 998, 1}, "a", "d", 20, 0, 1, {0, 3, 998, 1}, "a", "d", 20, 1},
        {"forbidden characters", {1, 9, 1, 1}, "a/b:c", "d", 20, 0, 0, reset, "a_b_c", "d", 20, 0},
        {"every forbidden character", {1, 9, 1, 1}, "\"*,/:;<>?\\|", "d", 20, 0, 0, reset, "___________", "d", 20, 0},
        {"empty name", {1, 9, 1, 1}, "", "d", 20, 0, 0, reset, "無題", "d", 20, 0},
        {"Japanese name kept", {1, 9, 1, 1}, "見積書", "d", 20, 0, 0, reset, "見積書", "d", 20, 0},
        {"document extension cut", {1, 9, 1, 1}, "a", "report.doc", 20, 0, 0, reset, "a", "report", 20, 0},
        {"dot six from the end kept", {1, 9, 1, 1}, "a", "archive.backup", 20, 0, 0, reset, "a", "archive.backup", 20, 0},
        {"empty document", {1, 9, 1, 1}, "a", "", 20, 0, 0, reset, "a", "無題", 20, 0},
        {"format 0 becomes TIFF", {1, 9, 1, 1}, "a", "d", 0, 0, 0, reset, "a", "d", 20, 0},
        {"unknown format becomes TIFF", {1, 9, 1, 1}, "a", "d", 777, 0, 0, reset, "a", "d", 20, 0},
        {"overwrite forced for the desk", {1, 9, 1, 1}, "a", "d", 30, POID_KELVARA, 0, reset, "a", "d", 30, 1},
        {"overwrite forced for a plug-in", {1, 9, 1, 1}, "a", "d", 50, POID_MAIL, 0, reset, "a", "d", 50, 1},
    };
    for (const Case& c : cases) {
        JobSettings s;
        s.numbering = c.numbering;
        s.outName = c.outName;
        s.document = c.document;
        s.format.formatId = c.formatId;
        s.destination = c.destination;
        s.overwrite = c.overwrite;
        // A leftover result, so that the 0 expected below can only come from repair.
        s.result = 5;
        // Does not exist, so repair has to settle on a folder that does, with a slash at its end.
        s.outFolder = "/no/such/folder";
        // Given without the closing slash, which repair must add.
        s.tempFolder = home.path.string();
        // The 3 is the number of entries in formats and has to change with the array.
        repair(s, formats, 3, false);
        EXPECT_EQ(s.numbering.serial, c.wantNumbering.serial) << c.name;
        EXPECT_EQ(s.numbering.digits, c.wantNumbering.digits) << c.name;
        EXPECT_EQ(s.numbering.start, c.wantNumbering.start) << c.name;
        EXPECT_EQ(s.numbering.increment, c.wantNumbering.increment) << c.name;
        EXPECT_EQ(s.outName, c.wantName) << c.name;
        EXPECT_EQ(s.document, c.wantDocument) << c.name;
        EXPECT_EQ(s.format.formatId, c.wantFormat) << c.name;
        EXPECT_EQ(s.overwrite, c.wantOverwrite) << c.name;
        EXPECT_EQ(s.result, 0) << c.name;
        EXPECT_TRUE(fs::is_directory(s.outFolder)) << c.name << ": " << s.outFolder;
        EXPECT_EQ(s.outFolder.back(), '/') << c.name;
        EXPECT_EQ(s.tempFolder, home.path.string() + "/") << c.name;
    }
    // The codes of the INI replace the service's when the INI had any.
    JobSettings s;
    s.format.formatId = 20;
    s.iniCodes = true;
    // Unlike the service's 100, 101, 102 for format 20, so the source of each code can be told
    // apart.
    s.codes = {7, 8, 9};
    repair(s, formats, 3, false);
    EXPECT_EQ(s.format.compression[0], 7);
    EXPECT_EQ(s.format.compression[2], 9);
    // Only the id was set above, so the extension must have been filled in from the service's
    // entry even though the codes were not.
    EXPECT_STREQ(s.format.extensions[0], "tif");
}

TEST(JobSettingsTest, FileNames)
{
    JobSettings s;
    // One folder without and one with a closing slash; the names built from them must have exactly
    // one either way.
    s.tempFolder = "/t";
    s.outFolder = "/o/";
    s.outName = "scan";
    s.format = desc(30, "jpg", 1);
    // Page files take their extension from pageFormat and output files from format, hence .tif
    // beside .jpg for the same index.
    s.pageFormat = desc(20, "tif", 3);
    struct Case {
        const char* name;
        Numbering n;
        int index;
        const char* page;
        const char* output;
    };
    // A page number is index + 1 in nine digits, whatever the numbering says. An output number is
    // start + index * increment, padded to the digits: 10 + 2 * 5 gives 0020. Padding never cuts,
    // so 998 + 3 gives 1001 with three digits.
    const Case cases[] = {
        {"unnumbered", {0, 9, 1, 1}, 0, "/t/~_000000001.tif", "/o/scan.jpg"},
        {"numbered", {1, 9, 1, 1}, 2, "/t/~_000000003.tif", "/o/scan_000000003.jpg"},
        {"keta 3 at 998", {1, 3, 998, 1}, 0, "/t/~_000000001.tif", "/o/scan_998.jpg"},
        {"keta 3 past 999: no padding, no cut", {1, 3, 998, 1}, 3, "/t/~_000000004.tif", "/o/scan_1001.jpg"},
        {"increment 5", {1, 4, 10, 5}, 2, "/t/~_000000003.tif", "/o/scan_0020.jpg"},
    };
    for (const Case& c : cases) {
        s.numbering = c.n;
        EXPECT_EQ(pageFileName(s, c.index), c.page) << c.name;
        EXPECT_EQ(outputFileName(s, c.index), c.output) << c.name;
    }
    s.numbering = {1, 3, 998, 1};
    // Index 1 gives 998 + 1 = 999. The HTML page file carries the output name and number instead
    // of the ~_ name, yet lies in the temporary folder with the page extension.
    EXPECT_EQ(htmlFolderName(s, 1), "/o/scan_999.files");
    EXPECT_EQ(htmlPageFileName(s, 1), "/t/scan_999.tif");
}

TEST(JobSettingsTest, RequestRoundTripAndLog)
{
    TempHome home;
    JobSettings s;
    s.iniFolder = home.path.string() + "/";
    const fs::path ini = iniPath(s);
    // What a requesting program writes.
    ASSERT_TRUE(kv::profile::writeString(ini, "DlgFlag", "DlgFlag", "1"));
    // The first element spells out std::pair because the element type of the list is deduced from
    // it; the bare braces after it cannot supply one.
    for (const auto& [k, v] : {std::pair{"TempFolder", "/tmp/x/"}, {"OutFolder", "/out/"}, {"OutName", "thumb"},
                               {"save_seq", "1"}, {"keta", "3"}, {"start_num", "998"}, {"increment", "1"},
                               {"QvgdTypeID", "30"}, {"overwrite", "1"}, {"Result", "-9"}, {"OutLog", "1"}})
        ASSERT_TRUE(kv::profile::writeString(ini, "Direct", k, v));
    // The codes lie in a section named after the format id, so QvgdTypeID 30 leads readIni to
    // section 30, where key 0 holds 61.
    ASSERT_TRUE(kv::profile::writeString(ini, "30", "0", "61"));
    readIni(s);
    EXPECT_EQ(s.dlgFlag, 1);
    EXPECT_EQ(s.outName, "thumb");
    EXPECT_EQ(s.numbering.start, 998);
    EXPECT_EQ(s.overwrite, 1);
    EXPECT_EQ(s.format.formatId, 30);
    EXPECT_TRUE(s.iniCodes);
    EXPECT_EQ(s.codes[0], 61);
    // The caller's Result is read as it stands, negative values included.
    EXPECT_EQ(s.result, -9);
    EXPECT_EQ(s.deskFolder, "") << "nodata reads as empty";

    // The answer: Result and the job keys; -1 writes Result only.
    s.result = 4;
    s.destination = POID_LOCAL;
    // Replaces the format read above, so the first code changes from 61 to 100 and the check of
    // section 30 can tell a written value from the old one.
    s.format = desc(30, "jpg", 1);
    writeIni(s);
    // A call of its own after writeIni; it puts DlgFlag from the request's 1 back to 0.
    resetDialogFlag(s);
    (void)kv::profile::flush();
    EXPECT_EQ(kv::profile::readInt(ini, "Direct", "Result", 0), 4);
    // The default 9 makes a missing key fail, where a default of 0 would pass.
    EXPECT_EQ(kv::profile::readInt(ini, "DlgFlag", "DlgFlag", 9), 0);
    EXPECT_EQ(kv::profile::readInt(ini, "30", "0", 0), 100);

    // Trace lines only with OutLog 1; error lines always.
    s.outLog = 0;
    traceLog().restart(s, "Iwrt_StartDoc");
    traceLog().trace(s, "Iwrt_StartDoc", "(x)", 1);
    // Still expected in the file although outLog is 0, unlike the trace line before it.
    traceLog().error(s, "Iwrt_EndDoc", "ERR_ABORT", 3);
    // Opened in binary so that the CR LF pairs are compared as they were written.
    std::ifstream in(fs::path(s.iniFolder) / "kviwrt.log", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find("(x)"), std::string::npos);
    // An error line is set off by a blank line before it, and its name and text are padded with
    // spaces into columns.
    EXPECT_NE(text.find("\r\n\r\nIwrt_EndDoc        ERR_ABORT    3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("年"), std::string::npos);
}

// checkDestination returns the text for the message box, or an empty string when the settings are
// accepted.
TEST(JobSettingsTest, DestinationChecks)
{
    struct Case {
        const char* name;
        int destination;
        std::string outName, desk;
        int format;
        // Only the beginning of the message is compared.
        const char* startOfMessage; // empty: accepted
    };
    const Case cases[] = {
        {"print refused", POID_PRINT, "a", "/d/", 20, "出力先の選択で"},
        {"fax: empty name becomes 無題", POID_IFAX, "", "", 50, ""},
        {"empty name", POID_LOCAL, "", "", 20, "ファイル名が入力されていません"},
        {"desk without folder", POID_KELVARA, "a", "", 20, "出力先の選択で"},
        {"forbidden character", POID_LOCAL, "a?b", "", 20, "ファイル名に次の文字は使えません"},
        {"HTML with a blank", POID_LOCAL, "a b", "", QVGD_FORMAT_HTML, "htmファイル名に"},
        {"plain name", POID_LOCAL, "ab", "", 20, ""},
    };
    for (const Case& c : cases) {
        JobSettings s;
        s.destination = c.destination;
        s.outName = c.outName;
        s.deskFolder = c.desk;
        s.format.formatId = c.format;
        const std::string m = checkDestination(s, {});
        EXPECT_TRUE(m.starts_with(c.startOfMessage)) << c.name << ": " << m;
        // Each text starts with an empty string, so the check above proves nothing for an accepted
        // case and emptiness is tested here.
        if (!*c.startOfMessage) {
            EXPECT_TRUE(m.empty()) << c.name;
        }
        // For fax the check also changes the settings: the empty name that POID_LOCAL refuses
        // becomes 無題, and format 50 becomes 20.
        if (c.destination == POID_IFAX) {
            EXPECT_EQ(s.outName, "無題");
            EXPECT_EQ(s.format.formatId, 20);
        }
    }
}

} // namespace
