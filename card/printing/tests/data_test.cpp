// The print data file: bytes read back through iconv from code page 932.
#include "card/printing/prtpreview.h"
#include "card/printing/tests/prtfixture.h"

#include "platform/paths/paths.h"

namespace {

// Builds print data files from small grids and compares their exact text after conversion from
// code page 932. The fixture's grid call also sets the shared column roles through TitleNum, so it
// has to come before the builder is used. The tests then set the print kind and options in the
// shared record, call the save method of that kind and check its return value, the file and the
// messages. Files that were written are removed by the tests themselves, because other checks
// count what is left in the temporary directory.
class DataFile : public PrintingTest {
protected:
    PrintGrid grid(std::vector<std::vector<std::string>> cards)
    {
        PrintGrid g;
        g.titles = {"削", "番号", "名前", "〒", "住所", "会社", "部署", "役職"};
        g.cards = std::move(cards);
        TitleNum(g);
        return g;
    }
    std::string readBack(const std::string& path)
    {
        std::string out;
        // A byte sequence that is not valid in code page 932 makes iconv exit with an error, so a
        // badly encoded file fails here already.
        EXPECT_EQ(kv::testing::runProgram({"iconv", "-f", "CP932", "-t", "UTF-8", path}, &out), 0);
        return out;
    }
    int dataFiles()
    {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kv::paths::tempDir(), ec))
            n += e.path().filename().string().rfind("~kvcdprt", 0) == 0;
        return n;
    }
};

TEST_F(DataFile, LabelLines)
{
    PrintSettingsRecord& s = PrintSettings();
    s.PrtKind = 1;
    // Items 1 and 3 are 名前 and 住所, counted after the two fixed columns; 101 comes out as a blank
    // item.
    s.PrtItemIds = {1, 101, 3};
    s.PrtItemCount = 3;
    struct Case {
        const char* name;
        std::vector<std::string> card;
        int16_t honor;
        // Two TABs end an item and a single TAB separates the lines of an address. An empty item
        // is written as one blank, without an honorific. With honorific 5 the full-width space
        // after the name stays.
        const char* line;
    } cases[] = {
        {"name, blank, address", {"", "1", "山田太郎", "100-0001", "東京都千代田区丸の内1-1"}, 0,
         "山田太郎　様\t\t \t\t東京都千代田区\t丸の内1-1\t\t"},
        {"no honorific", {"", "2", "山田太郎"}, 5, "山田太郎　\t\t \t\t \t\t"},
        {"empty cells and a cell of CR LF alone", {"", "3", "\r\n"}, 0, " \t\t \t\t \t\t"},
        // A TAB or a line break inside a value becomes a blank: the name stays one item, and the
        // address breaks there into its lines.
        {"TAB and line break inside values", {"", "4", "山田\t太郎", "", "港区\n芝公園"}, 1,
         "山田 太郎　殿\t\t \t\t港区\t芝公園\t\t"},
    };
    for (const Case& c : cases) {
        s.RabelHonor = c.honor;
        const PrintGrid g = grid({c.card});
        kv::print::PrinterControl ctl;
        PreviewBuilder b(ctl, g);
        ASSERT_EQ(b.TableSave(), 1) << c.name;
        EXPECT_EQ(fs::path(b.PrtFilePath).parent_path(), kv::paths::tempDir());
        EXPECT_EQ(readBack(b.PrtFilePath), std::string(c.line) + "\r\n") << c.name;
        fs::remove(b.PrtFilePath);
    }
    EXPECT_EQ(s.RabelNameLine, 1);
    EXPECT_TRUE(m_messages->texts.empty());
}

TEST_F(DataFile, PostcardLinesHoldThirteenItems)
{
    PrintSettingsRecord& s = PrintSettings();
    s.PrtKind = 2;
    // The postcard line keeps thirteen places whatever is switched on: six for the addressee and
    // seven for the sender. Without a sender those seven are blanks. With sender 1 the 部署 and 役職
    // places are blank, so the name stays twelfth and the telephone thirteenth.
    s.HgkComp = s.HgkPost = s.HgkTitle = 1;
    s.HagakiHonor = 0;
    s.UserFlag[0] = -1;
    s.UserName[0] = "差出人";
    s.UserZip[0] = "987-6543";
    s.UserAddr[0] = "大阪府大阪市北区梅田1-1";
    s.UserComp[0] = "株式会社\t見本";
    s.UserTel[0] = "06-1234-5678";
    s.HgkUsrComp = 1;
    s.HgkUsrTel = 1;
    const std::vector<std::string> card = {"", "1", "山田太郎", "〒123-4567", "東京都千代田区丸の内1-1", "見本\t商事",
                                           "営業部", "課長"};
    struct Case {
        const char* name;
        // Vertical cards turn address and telephone digits into full-width forms, 1-1 into １－１,
        // while postal codes are cut to bare digits in both directions: 〒123-4567 gives 1234567.
        int16_t direct, user;
        const char* line;
    } cases[] = {
        {"vertical with sender 1", 0, 1,
         "1234567\t\t東京都千代田区\t丸の内１－１\t\t見本 商事\t\t営業部\t\t課長\t\t山田太郎　様\t\t"
         "9876543\t\t大阪府大阪市北区\t梅田１－１\t\t株式会社 見本\t\t \t\t \t\t差出人\t\tＴＥＬ　０６－１２３４－５６７８\t\t"},
        {"horizontal without sender", 1, 0,
         "1234567\t\t東京都千代田区\t丸の内1-1\t\t見本 商事\t\t営業部\t\t課長\t\t山田太郎　様\t\t"
         " \t\t \t\t \t\t \t\t \t\t \t\t \t\t"},
    };
    for (const Case& c : cases) {
        s.HagakiDirect = c.direct;
        s.HagakiUser = c.user;
        const PrintGrid g = grid({card});
        kv::print::PrinterControl ctl;
        PreviewBuilder b(ctl, g);
        ASSERT_EQ(b.TableSave2(), 1) << c.name;
        EXPECT_EQ(readBack(b.PrtFilePath), std::string(c.line) + "\r\n") << c.name;
        fs::remove(b.PrtFilePath);
    }
}

TEST_F(DataFile, RefusalsAndFailures)
{
    PrintSettingsRecord& s = PrintSettings();
    s.PrtItemIds = {1};
    s.PrtItemCount = 1;
    kv::print::PrinterControl ctl;
    const PrintGrid g = grid({{"", "1", "山田😀"}});
    PreviewBuilder b(ctl, g);
    // A save method called for another kind returns 0 without a message or a file.
    s.PrtKind = 2;
    EXPECT_EQ(b.TableSave(), 0) << "not the label kind";
    s.PrtKind = 1;
    EXPECT_EQ(b.TableSave3(), 0) << "not the image kind";
    EXPECT_TRUE(m_messages->texts.empty());
    EXPECT_EQ(dataFiles(), 0);

    // A card with a value that has no code page 932 form is named and left out; with no card
    // left nothing is written.
    EXPECT_EQ(b.TableSave(), 0);
    ASSERT_EQ(m_messages->texts.size(), 1u);
    EXPECT_NE(m_messages->texts[0].find("印刷できません"), std::string::npos) << m_messages->texts[0];
    // This grid has no card ids, so the message falls back to the row number; the grid with ids
    // below is reported by 名刺ID.
    EXPECT_NE(m_messages->texts[0].find("行 1: 名前"), std::string::npos) << m_messages->texts[0];
    EXPECT_TRUE(b.PrtFilePath.empty());
    EXPECT_EQ(dataFiles(), 0);

    // The other cards are written; the left-out one is named by its card.
    m_messages->texts.clear();
    PrintGrid two = grid({{"", "1", "山田😀"}, {"", "2", "Café"}, {"", "3", "佐藤"}});
    two.ids = {"7", "8", "9"};
    PreviewBuilder b2(ctl, two);
    EXPECT_EQ(b2.TableSave(), 1);
    EXPECT_EQ(readBack(b2.PrtFilePath), "佐藤　様\t\t\r\n");
    ASSERT_EQ(m_messages->texts.size(), 1u);
    EXPECT_NE(m_messages->texts[0].find("名刺ID 7: 名前\n名刺ID 8: 名前"), std::string::npos) << m_messages->texts[0];
    fs::remove(b2.PrtFilePath);
}

TEST_F(DataFile, ImageListHoldsExistingImagesOnly)
{
    CardDbPath = (m_home / "db" / "card.kvdb").string();
    // The image name is the card id in upper-case hexadecimal beside the database: 26 is 1A and
    // 255 is FF. Id 27 would be 1B, which does not exist, and an empty id is passed over.
    writeFile(m_home / "db" / "1A.tif", "x");
    writeFile(m_home / "db" / "FF.tif", "x");
    PrintSettings().PrtKind = 3;
    // The cards have no cells, because the image list is built from the ids.
    PrintGrid g = grid({{}, {}, {}, {}});
    g.ids = {"26", "", "27", "255"};
    kv::print::PrinterControl ctl;
    PreviewBuilder b(ctl, g);
    ASSERT_EQ(b.TableSave3(), 1);
    EXPECT_EQ(readBack(b.PrtFilePath),
              (m_home / "db" / "1A.tif").string() + "\r\n" + (m_home / "db" / "FF.tif").string() + "\r\n");
    fs::remove(b.PrtFilePath);

    g.ids = {"27", ""};
    PreviewBuilder none(ctl, g);
    // With no image at all the result is -1 and a message, unlike the silent 0 of a wrong kind.
    EXPECT_EQ(none.TableSave3(), -1);
    ASSERT_EQ(m_messages->texts.size(), 1u);
    EXPECT_EQ(m_messages->texts[0], "イメージ印刷するためのイメージデータが存在しません。");
    EXPECT_EQ(dataFiles(), 0);
}

} // namespace
