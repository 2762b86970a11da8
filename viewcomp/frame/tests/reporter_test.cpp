// The reporter's log bytes and message boxes, and the mappings of other modules' errors onto the
// component's message ids.
#include "viewcomp/frame/reporter.h"

#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One message box as the reporter asked for it, copied so that a test can inspect it after the
// call has returned.
struct Shown {
    std::string text, caption;
    UINT flags;
};

// Gives each test its own home directory and replaces the message display with one that only
// records, so no window opens and a test sees only its own log and boxes.
class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-log-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_home = templ;
        // The last argument overwrites the value left by the preceding test, whose directory
        // TearDown has already deleted. It has to be set before the first report is made.
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        // The lambda holds a raw this, so it must be taken off before the fixture dies. It answers
        // IDOK to every box, even one with Yes and No buttons.
        ostcimgi::setMessageDisplay([this](const std::string& text, const std::string& caption, UINT flags) {
            m_shown.push_back({text, caption, flags});
            return IDOK;
        });
    }
    void TearDown() override
    {
        ostcimgi::setMessageDisplay(nullptr);
        fs::remove_all(m_home);
    }
    // Reads the log as raw bytes because the expected texts mix \n and \r\n. A log that cannot be
    // opened gives an empty string, which fails an equality check but would pass a check that some
    // text is absent.
    static std::string log()
    {
        std::ifstream in(ostcimgi::logFilePath(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path m_home;
    std::vector<Shown> m_shown;
};

// Two reports are made and the log must equal the second alone, so each report replaces the file.
// Line breaks inside the message stay \n, while the lines the reporter adds end in \r\n, with two
// empty lines last.
TEST_F(ReporterTest, LogHoldsOnlyTheLastReportByteForByte)
{
    ostcimgi::ShowErrorAndLog("OnEditUndo", "m_lpThumbView->SetFileInfo", 1013, 5, 0);
    ostcimgi::ShowErrorAndLog("FolderSelect", "FolderDialog", 1055, 0, 1);
    EXPECT_EQ(log(), "フォルダの指定に失敗しました。\n\nアプリケーションを終了して再度実行してください。\r\n"
                     "FolderSelect\r\nFolderDialog\r\nAppErr=1055\r\nApiErr=0\r\n\r\n\r\n");
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(m_shown.size(), 2u);
    EXPECT_EQ(m_shown[0].flags, MB_OK | MB_ICONWARNING) << "flag 0: warning icon";
    EXPECT_EQ(m_shown[1].flags, MB_OK | MB_ICONINFORMATION) << "flag 1: information icon";
    EXPECT_EQ(m_shown[1].caption, "Kelvara Pro Image");
    // The box shows the message alone; the two labels and the error numbers go only to the log.
    EXPECT_EQ(m_shown[1].text, "フォルダの指定に失敗しました。\n\nアプリケーションを終了して再度実行してください。");
}

// An id without a text gets a general message, yet its number is still logged. The label of 300
// characters is cut to 259, which with a terminator fills 260 bytes.
TEST_F(ReporterTest, UnknownIdsAndLongLabels)
{
    ostcimgi::ShowErrorAndLog("F", std::string(300, 'p').c_str(), 999, 2, 0);
    EXPECT_EQ(log(), "エラーが発生しました。プログラムを終了し、再度実行してください。\r\nF\r\n" + std::string(259, 'p') +
                         "\r\nAppErr=999\r\nApiErr=2\r\n\r\n\r\n");
    // The caller passes only the buttons, and the display adds the information icon. The unknown
    // id 4242 gets another fallback text than the one ShowErrorAndLog used for 999.
    ostcimgi::ShowStringMessage(10001, MB_YESNO);
    ostcimgi::ShowStringMessage(4242, MB_OK);
    ASSERT_EQ(m_shown.size(), 3u);
    EXPECT_EQ(m_shown[1].text, "選んだページを削除します。\n削除してもよろしいですか。");
    EXPECT_EQ(m_shown[1].flags, MB_YESNO | MB_ICONINFORMATION);
    EXPECT_EQ(m_shown[2].text, "メッセージの取得に失敗しました。");
    EXPECT_EQ(log().find("AppErr=4242"), std::string::npos) << "the plain display logs nothing";
}

// Pairs of service error and message id. Several errors share one id, and 1001 and 0 both end at
// 1065. The two number ranges overlap: 1525 becomes 1004, but 1004 as an input becomes 1053, so a
// mapped value must not be mapped again.
TEST(ErrorMapping, ServiceErrors)
{
    const int cases[][2] = {{1004, 1053}, {1506, 1053}, {1524, 1053}, {1501, 1063}, {1502, 1025},
                            {1503, 1019}, {1523, 1019}, {1504, 1032}, {1505, 1034}, {1507, 1022},
                            {1508, 1022}, {1509, 1056}, {1521, 1056}, {1510, 1065}, {1511, 1013},
                            {1520, 1013}, {1528, 1013}, {1529, 1065}, {1522, 1057}, {1525, 1004},
                            {1526, 1004}, {1527, 1064}, {1532, 1069}, {1001, 1065}, {0, 1065}};
    for (const auto& c : cases)
        EXPECT_EQ(ostcimgi::MapServiceError(c[0]), c[1]) << c[0];
}

TEST(ErrorMapping, OutputErrorsByKind)
{
    using namespace ostcimgi;
    // Error, output kind, expected id. The kind decides for 1504 and 1510: 1504 gives 1046 for
    // FTP, 1071 for fax and 1065 for the unlisted kind 8. The table is not the service one: 1511
    // gives 1050 here and 1013 there.
    const int cases[][3] = {
        {1501, kOutputFtp, 1020},   {1502, kOutputMail, 1025},  {1503, kOutputPrint, 1019},
        {1504, kOutputFtp, 1046},   {1505, kOutputPrint, 1047}, {1506, kOutputMail, 1070},
        {1504, kOutputFax, 1071},   {1504, 8, 1065},            {1510, kOutputFtp, 1044},
        {1510, kOutputPrint, 1014}, {1510, kOutputMail, 1045},  {1510, kOutputFax, 1072},
        {1510, 0, 1065},            {1507, kOutputFax, 1022},   {1509, kOutputFtp, 1056},
        {1521, kOutputFtp, 1056},   {1511, kOutputFtp, 1050},   {1520, kOutputMail, 1050},
        {1528, kOutputFtp, 1065},   {1532, kOutputFtp, 1065},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapOutputError(c[0], c[1]), c[2]) << c[0] << " kind " << c[1];

    EXPECT_EQ(MapComError(E_NOINTERFACE), 1024);
    EXPECT_EQ(MapComError(CLASS_E_NOAGGREGATION), 1026);
    EXPECT_EQ(MapComError(REGDB_E_CLASSNOTREG), 1015);
    EXPECT_EQ(MapComError(E_OUTOFMEMORY), 1065);
}

// A missing text becomes an empty string through value_or, so it shows up as a failed comparison
// instead of an exception.
TEST(ComponentStrings, TableHoldsTheComponentsTexts)
{
    // Spot checks against the texts users see, including the odd ones kept as they stand.
    EXPECT_EQ(ostcimgi::LoadComponentString(1000).value_or(""), "エラー文字列の開始");
    EXPECT_EQ(ostcimgi::LoadComponentString(1007).value_or(""),
              "ウィンドウの作成に失敗しました。\n\nアプリケーションを終了して再度実行してかださい。");
    EXPECT_EQ(ostcimgi::LoadComponentString(1066).value_or(""),
              "ドライバの起動に失敗しました。\n\n装置の接続を確認して、再度実行してください。");
    EXPECT_EQ(ostcimgi::LoadComponentString(10007).value_or(""), "選択したスタンプを削除しますか？");
    // Ids just outside the table: 999 and 1083 enclose the run checked below, and 10008 follows
    // the last text checked above.
    for (int id : {999, 1083, 9999, 10008})
        EXPECT_FALSE(ostcimgi::LoadComponentString(id).has_value()) << id;
    for (int id = 1000; id <= 1082; ++id)
        EXPECT_TRUE(ostcimgi::LoadComponentString(id).has_value()) << id;
}

} // namespace
