// The reporter's log record byte for byte, the one-record log file, and the message tables.

#include "imaging/service/common/errorlog.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace errorlog_test {

namespace {

namespace fs = std::filesystem;
using namespace kv::imgcommon;

// Turns each pair of hex digits into one byte, so "8142" gives 0x81 0x42. An odd last digit is
// dropped.
std::string fromHex(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Binary mode keeps the bytes as stored, CR LF included. A file that cannot be opened reads as an
// empty string, so a missing log shows up as a failed comparison.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private KELVARA_HOME per test, and the injected clock.
class ErrorLog : public ::testing::Test {
protected:
    // The home variable has to be set before a test asks for logPath or reports an error, or the
    // log would land outside the temporary folder.
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "imgcommon-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so pattern holds the real folder name only after
        // this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        const char* old = getenv("KELVARA_HOME");
        // The value is copied because the setenv below may invalidate the pointer from getenv.
        // Unset and empty are both kept as "", and TearDown unsets the variable in either case.
        m_oldHome = old ? old : "";
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        // One-digit fields make the zero padding of the time stamp visible.
        setClockForTesting([] { return LocalTime{2001, 2, 3, 9, 5, 3}; });
    }
    void TearDown() override
    {
        // The reporters in these tests capture local variables by reference, and those are gone
        // once the test body ends, so the registration must not outlive the test.
        setModuleReporter({});
        setClockForTesting(nullptr);
        if (m_oldHome.empty())
            unsetenv("KELVARA_HOME");
        else
            setenv("KELVARA_HOME", m_oldHome.c_str(), 1);
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(m_home, ec);
    }
    fs::path m_home;
    std::string m_oldHome;
};

TEST_F(ErrorLog, RecordIsByteExact)
{
    // CP932 bytes of the message and of the time stamp, as iconv gives them.
    const std::string expected = fromHex("957390b382c8834c815b82aa8e7792e882b382ea82dc82b582bd8142") + "\r\n" +
                                 "OstrelImageEntry\r\n"
                                 "Point01\r\n"
                                 "AppErr=1001\r\n"
                                 "ApiErr=0\r\n" +
                                 fromHex("32303031944e30328c8e303393fa30398e9e303595aa30339562") + "\r\n\r\n";
    EXPECT_EQ(formatLogRecord(messageText(MessageTable::TiffPlugin, 1001), "OstrelImageEntry", "Point01", 1001, 0,
                              LocalTime{2001, 2, 3, 9, 5, 3}),
              expected);

    // The service's form: "Line%08d", negative codes as %d prints them.
    const std::string service = formatLogRecord("x", "QvgdFileEntry", serviceSite(42), 1501, -5,
                                                 LocalTime{1999, 12, 31, 23, 59, 58});
    // The first 45 bytes are the four lines up to AppErr with their line ends: 3 + 15 + 14 + 13.
    // Comparing them as a block pins the order of the lines as well as their text.
    EXPECT_EQ(service.substr(0, 45), "x\r\nQvgdFileEntry\r\nLine00000042\r\nAppErr=1501\r\n");
    EXPECT_NE(service.find("ApiErr=-5\r\n"), std::string::npos);
}

// Covers codes present in a table, codes absent from it, and codes whose meaning depends on the
// module, such as 1505 and 2006.
TEST(ErrorMessages, TablesAndFallback)
{
    struct Case {
        const char* name;
        MessageTable table;
        int32_t code;
        std::string_view text;
    };
    const Case cases[] = {
        {"plug-in text", MessageTable::TiffPlugin, 1507, "ファイルの読込みに失敗しました。"},
        {"2006 in the TIFF plug-in", MessageTable::TiffPlugin, 2006, "未サポートのデータ形式"},
        {"no 2006 in the PDF plug-in", MessageTable::PdfPlugin, 2006, kMissingMessage},
        {"1590 has no text", MessageTable::TiffPlugin, 1590, kMissingMessage},
        {"1601 has no text", MessageTable::PdfPlugin, 1601, kMissingMessage},
        {"service text with line breaks", MessageTable::Service, 2002, "すでにファイルが存在します。\n\n上書きしますか？"},
        {"service 1527", MessageTable::Service, 1527, "キャンセルされました。"},
        {"service 1533 has no text", MessageTable::Service, 1533, kMissingMessage},
        {"same code, other module", MessageTable::Service, 1505,
         "ファイルの読み込みに失敗しました。\n\n\nファイルが存在するか、または壊れていないか確認して、\n再度実行してください。"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageText(c.table, c.code), c.text) << c.name;
}

TEST(ErrorMessages, EveryTextHasACp932Form)
{
    // A message that cannot be converted would be logged as '?'s.
    for (MessageTable table : {MessageTable::TiffPlugin, MessageTable::PdfPlugin, MessageTable::Service}) {
        // The range spans every code of the tables, 1001 to 2006, and passes over the gaps between
        // them. An entry added outside it would go unchecked.
        for (int32_t code = 1000; code < 2100; ++code) {
            const auto text = findMessage(table, code);
            if (!text)
                continue;
            const std::string record = formatLogRecord(*text, "f", "p", code, 0, {});
            // A '?' can only come from a failed conversion. The other fields contain none, the
            // full-width question mark of service message 2002 becomes 0x81 0x48, and 0x3F is
            // never the second byte of a CP932 character.
            EXPECT_EQ(record.find('?'), std::string::npos) << code;
        }
    }
}

TEST_F(ErrorLog, ReportKeepsOnlyTheLastRecordAndRunsEveryStep)
{
    std::vector<int32_t> stored;
    std::vector<std::pair<std::string, bool>> shown;
    setModuleReporter({"qvimgtif", MessageTable::TiffPlugin, [&](int32_t code) { stored.push_back(code); },
                       [&](const std::string& text, bool info) { shown.emplace_back(text, info); }});

    // The first report uses a code with a text, the second one without, so the log must end up
    // with kMissingMessage.
    ReportError("ImgOpenFile", "Point01", 1005, 0);
    ReportError("ImgSaveFile", "Point04", 1590, 2, true);

    const fs::path log = m_home / "state" / "qvimgtif.log";
    EXPECT_EQ(log, logPath("qvimgtif"));
    const std::string record = readFile(log);
    // Comparing the whole file, not searching it, proves that the second record replaced the first
    // instead of following it.
    EXPECT_EQ(record, formatLogRecord(kMissingMessage, "ImgSaveFile", "Point04", 1590, 2, {2001, 2, 3, 9, 5, 3}));
    EXPECT_EQ(stored, (std::vector<int32_t>{1005, 1590}));
    // Fatal on purpose: the lines below index both elements.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].first, std::string(kMissingMessage));
    EXPECT_TRUE(shown[1].second);
    EXPECT_FALSE(shown[0].second);
    // Only the module's own file.
    EXPECT_FALSE(fs::exists(m_home / "state" / "qvimgpdf.log"));
}

TEST_F(ErrorLog, UnwritableLogStillStoresAndShows)
{
    // The state folder is a file: the log cannot be created.
    fs::create_directories(m_home);
    { std::ofstream(m_home / "state") << "x"; }
    int32_t stored = 0;
    int shown = 0;
    setModuleReporter({"qvgd_file", MessageTable::Service, [&](int32_t code) { stored = code; },
                       [&](const std::string&, bool) { ++shown; }});
    // The write fails because its parent is a regular file. An exception there would end the
    // report before the message box, so shown == 1 also proves that the failed write was skipped
    // quietly.
    ReportError("QvgdFileEntry", serviceSite(7), 1501, 2);
    EXPECT_EQ(stored, 1501);
    EXPECT_EQ(shown, 1);
}

} // namespace

}  // namespace errorlog_test
