// The card classifier on lines as the reader gives them (no reading here): which item each
// part of a card lands in.

#include "card/cardengine/engine/classify.h"

#include <gtest/gtest.h>

#include <map>

namespace classify_test {

namespace {

using namespace q7rmcrec::engine;
using Rect = q7rmcrec::engine::Box;

// A line of the text at row top with characters of the size given, read as surely as clean
// print reads; blanks become the reader's word gaps.
Line line(const std::string& text, int size, int top, float confidence = 99)
{
    Line l;
    int x = 10;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        Glyph g;
        g.ch = text.substr(i, len);
        g.candidates = {g.ch};
        g.confidence = confidence;
        if (g.ch == " ") g.placed = false;
        else g.box = {x, top, size, size};
        x += size;
        l.glyphs.push_back(g);
        i += len;
    }
    l.box = {10, top, x - 10, size};
    l.charSize = size;
    return l;
}

std::string text(const Items& items, int n) { return items[n - 1].text(); }

TEST(CardClassifier, CardsOfLinesFillTheirItems)
{
    struct Case {
        const char* row;
        std::vector<std::pair<std::string, int>> lines; // text, character size
        int language;
        std::map<int, std::string> expect;              // item -> text; every other item empty
    } cases[] = {
        {"a Japanese card",
         {{"株式会社テスト商事", 38}, {"営業部 課長", 29}, {"やまだ たろう", 24}, {"山田 太郎", 80},
          {"〒100-0001 東京都千代田区千代田1-1", 28}, {"TEL 03-1234-5678 FAX 03-1234-5679", 28},
          {"E-mail yamada@example.co.jp", 28}},
         0,
         {{kName, "山田 太郎"}, {kReading, "やまだ たろう"}, {kCompany, "株式会社テスト商事"},
          {kDepartment, "営業部"}, {kTitle, "課長"}, {kZip, "100-0001"}, {kAddress, "東京都千代田区千代田1-1"},
          {kTel, "03-1234-5678"}, {kFax, "03-1234-5679"}, {kMail, "yamada@example.co.jp"}}},
        {"offices' names before their codes are labels, as is a number's label set apart; 第ニ is 第二",
         {{"株式会社テスト商事", 38}, {"山田 太郎", 80}, {"本社　〒150-8073 東京都渋谷区道玄坂9丁目8番23号", 28},
          {"TEL 03-1234-5678", 28}, {"大阪支店 〒530-0001 大阪府大阪市北区梅田7丁目2番5号 桜川第ニビル13階", 28},
          {"TEL 06-1111-2222", 28}, {"フリーダイヤル", 28}, {"0120-123-456", 28}},
         0,
         {{kName, "山田 太郎"}, {kCompany, "株式会社テスト商事"}, {kZip, "150-8073"},
          {kAddress, "東京都渋谷区道玄坂9丁目8番23号"}, {kZip2, "530-0001"},
          {kAddress2, "大阪府大阪市北区梅田7丁目2番5号桜川第二ビル13階"}, {kTel, "03-1234-5678"},
          {kTel2, "06-1111-2222"}, {kTel3, "0120-123-456"}}},
        {"a full-width code whose dash was read as 一 with blanks beside it is the code",
         {{"山田 太郎", 80}, {"〒８１２ 一 ００１１ 福岡県福岡市博多区博多駅前2丁目1-1", 28}},
         0,
         {{kName, "山田 太郎"}, {kZip, "８１２-００１１"}, {kAddress, "福岡県福岡市博多区博多駅前2丁目1-1"}}},
        {"several numbers fill the slots in order; a mobile is a telephone",
         {{"佐藤 花子", 70}, {"TEL 06-1111-2222", 28}, {"携帯 090-1234-5678", 28}, {"TEL：06-1111-3333", 28},
          {"FAX 06-1111-2223", 28}, {"Email: sato@a.jp  Mail hanako@b.co.jp", 28}},
         0,
         {{kName, "佐藤 花子"}, {kTel, "06-1111-2222"}, {kTel2, "090-1234-5678"}, {kTel3, "06-1111-3333"},
          {kFax, "06-1111-2223"}, {kMail, "sato@a.jp"}, {kMail2, "hanako@b.co.jp"}}},
        {"a department and title read without a blank",
         {{"設計部主任", 29}, {"鈴木一郎", 80}}, 0, {{kDepartment, "設計部"}, {kTitle, "主任"}, {kName, "鈴木一郎"}}},
        {"a zero the reader took for a mark; dashes read as long vowels",
         {{"TEL @3ー1234ー5678", 28}, {"〒1OO-0001 東京都千代田区千代田", 28}},
         0,
         {{kTel, "03-1234-5678"}, {kZip, "100-0001"}, {kAddress, "東京都千代田区千代田"}}},
        {"丁目 misread after the block number",
         {{"〒100-0001 東京都千代田区千代田2」目3-4", 28}, {"〒530-0001 大阪府大阪市北区梅田5丁日1-1", 28}},
         0,
         {{kZip, "100-0001"}, {kAddress, "東京都千代田区千代田2丁目3-4"}, {kZip2, "530-0001"},
          {kAddress2, "大阪府大阪市北区梅田5丁目1-1"}}},
        {"丁目 with a blank the reader put inside it, 号 read as kana after 番, a code's dash read as marks",
         {{"〒650-0001 兵庫県神戸市中央区加納町2丁 日8番21お", 28}, {"980,'0021宮城県仙台市青葉区中央3」H5番2けミナトタワー", 28}},
         0,
         {{kZip, "650-0001"}, {kAddress, "兵庫県神戸市中央区加納町2丁目8番21号"}, {kZip2, "980-0021"},
          {kAddress2, "宮城県仙台市青葉区中央3丁目5番2号ミナトタワー"}}},
        {"目 fallen apart into its top stroke and the rest, read as 上 and 日; 上 alone after 丁目 stays",
         {{"〒150-8073 東京都渋谷区道玄坂9丁上日8番23号", 28}, {"〒390-0811 長野県松本市中央1]上日14-8 上野ビル", 28}},
         0,
         {{kZip, "150-8073"}, {kAddress, "東京都渋谷区道玄坂9丁目8番23号"}, {kZip2, "390-0811"},
          {kAddress2, "長野県松本市中央1丁目14-8 上野ビル"}}},
        {"block numbers whose dashes read as commas and quotes; a company form with one character misread",
         {{"有限会福北日本物産", 38}, {"〒600-8216 京都府京都市下京区東塩小路町4,'ll'19", 28},
          {"〒730-0011 広島県広島市中区基町3,'19-5", 28}},
         0,
         {{kCompany, "有限会社北日本物産"}, {kZip, "600-8216"}, {kAddress, "京都府京都市下京区東塩小路町4-11-19"},
          {kZip2, "730-0011"}, {kAddress2, "広島県広島市中区基町3-19-5"}}},
        {"full-width dashes read as the kanji one with blanks beside; a one before a word stays",
         {{"〒860-0806 熊本県熊本市中央区手取本町5-5 一6 桜川会館5F", 28},
          {"〒450-0002 愛知県名古屋市中村区名駅5-17 一 20 一番館", 28}},
         0,
         {{kZip, "860-0806"}, {kAddress, "熊本県熊本市中央区手取本町5-5-6 桜川会館5F"}, {kZip2, "450-0002"},
          {kAddress2, "愛知県名古屋市中村区名駅5-17-20 一番館"}}},
        {"a postal code glued to its address, its dash read as 一 and its digits parted",
         {{"〒 500一877 2 岐阜市金町5丁目4番7号", 28}, {"TEL 058-973-6182", 28}},
         0,
         {{kZip, "500-8772"}, {kAddress, "岐阜市金町5丁目4番7号"}, {kTel, "058-973-6182"}}},
        {"a postal code glued to its address, its dash read as 一",
         {{"500一8772岐阜市金町5丁目4番7号", 28}, {"TEL 058-973-6182", 28}},
         0,
         {{kZip, "500-8772"}, {kAddress, "岐阜市金町5丁目4番7号"}, {kTel, "058-973-6182"}}},
        {"two addresses, each after its postal code; a building line continues its address",
         {{"〒100-0001 東京都千代田区千代田1-1", 28}, {"テストビル5階", 28}, {"〒530-0001 大阪府大阪市北区梅田1-1", 28}},
         0,
         {{kZip, "100-0001"}, {kAddress, "東京都千代田区千代田1-1 テストビル5階"}, {kZip2, "530-0001"},
          {kAddress2, "大阪府大阪市北区梅田1-1"}}},
        {"a building line with blanks the reader set between its characters continues its address",
         {{"平野 修", 61}, {"〒980-0021 宮城県仙台 市青葉区中央5丁目7-9", 36}, {"サ ク ラ タ ワー8F", 32}},
         0,
         {{kName, "平野 修"}, {kZip, "980-0021"}, {kAddress, "宮城県仙台市青葉区中央5丁目7-9 サクラタワー8F"}}},
        {"one-letter and other labels leave the values; a web address goes to the memo whole",
         {{"株 式 会社東宏 ソ リューショ ンズ", 38}, {"Toko Solutions Co., Ltd.", 20}, {"第一営業部代表取締役社長", 29},
          {"近藤 翔太", 80}, {"T 0263-12-3456  F. 0263-12-3457", 28}, {"M:090-1111-2222", 28},
          {"Email:kondo@toko.co.jp URL:http://toko.co.jp/", 28}, {"Tel.0263-12-3458", 28}},
         0,
         {{kCompany, "株式会社東宏ソリューションズ"}, {kDepartment, "第一営業部"}, {kTitle, "代表取締役社長"},
          {kName, "近藤 翔太"}, {kTel, "0263-12-3456"}, {kTel2, "090-1111-2222"}, {kTel3, "0263-12-3458"},
          {kFax, "0263-12-3457"}, {kMail, "kondo@toko.co.jp"}, {kMemo, "http://toko.co.jp/"},
          {kMemo2, "Toko Solutions Co., Ltd."}}},
        {"the postal mark read as a T before a code; a code set upright whose dash read as 1",
         {{"T 530-0001", 28}, {"大阪府大阪市北区梅田1-1", 28}, {"22010012神奈川県横浜市西区みなとみらい", 28}},
         0,
         {{kZip, "530-0001"}, {kAddress, "大阪府大阪市北区梅田1-1"}, {kZip2, "220-0012"},
          {kAddress2, "神奈川県横浜市西区みなとみらい"}}},
        {"blanks the reader put in a web and a mail address; a mistaken domain end",
         {{"https www. toko-sol.co. Jp", 28}, {"E-Mailk.maeda@yamato.co.lp", 28}},
         0,
         {{kMemo, "https://www.toko-sol.co.jp"}, {kMail, "k.maeda@yamato.co.jp"}}},
        {"dots of web and mail addresses read as commas, a colon or a dash; a scheme misread",
         {{"URL hup:/mirai-giken.jp/", 28}, {"Web www,aozora-pub,.jp", 28}, {"E-mail y.ito@tesuto-shoji:co.jp", 28},
          {"http://www-hikari-ri.jp", 28}},
         0,
         {{kMemo, "http://mirai-giken.jp/"}, {kMemo2, "www.aozora-pub.jp http://www.hikari-ri.jp"},
          {kMail, "y.ito@tesuto-shoji.co.jp"}}},
        {"a dash set upright read as one: where only one number fits, it is that number",
         {{"山田 太郎", 80}, {"TEL 0481-569-5473", 28}, {"FAX 075196313686", 28}, {"TEL 048-1991-6137", 28},
          {"携帯 090-1111-2222", 28}},
         0,
         {{kName, "山田 太郎"}, {kTel, "048-569-5473"}, {kFax, "075-963-3686"}, {kTel2, "048-1991-6137"},
          {kTel3, "090-1111-2222"}}},
        {"a letter label before a number with a blank the reader put inside it",
         {{"村上 浩", 80}, {"T.011-249-7330", 22}, {"F.011-249- 7331", 22}},
         0,
         {{kName, "村上 浩"}, {kTel, "011-249-7330"}, {kFax, "011-249-7331"}}},
        {"a department holding a city's kanji is no address; an address with blanks inside its place names is one",
         {{"山田 太郎", 30}, {"市場開発部 部長", 28}, {"香 川県高松市寿 町1丁目6番1号", 28}},
         0,
         {{kName, "山田 太郎"}, {kDepartment, "市場開発部"}, {kTitle, "部長"}, {kAddress, "香川県高松市寿町1丁目6番1号"}}},
        {"a logo's two letters, bigger than the name, are no name",
         {{"ec", 87}, {"いけだ ゆみ", 19}, {"池田 由美", 43}},
         0,
         {{kName, "池田 由美"}, {kReading, "いけだ ゆみ"}}},
        {"a fax label worn into the kana it looks like",
         {{"山田 太郎", 80}, {"T 092-693-9196", 28}, {"ド092-693-9197", 28}},
         0,
         {{kName, "山田 太郎"}, {kTel, "092-693-9196"}, {kFax, "092-693-9197"}}},
        {"丁目 worn further: one of its two characters left, or 丁 gone; place names between numbers stay",
         {{"〒650-0001 兵庫県神戸市中央区加納町5耳目16-8", 28}, {"〒900-0015 沖縄県那覇市久茂地1日20番3号", 28}},
         0,
         {{kZip, "650-0001"}, {kAddress, "兵庫県神戸市中央区加納町5丁目16-8"}, {kZip2, "900-0015"},
          {kAddress2, "沖縄県那覇市久茂地1丁目20番3号"}}},
        {"blanks the reader set inside block numbers: beside 丁目, for a dash, for a lost 丁目",
         {{"〒981-3221 宮城県仙台市泉区根白石2 日 16-24", 28}, {"〒390-0811 長野県松本市中央2 16番13全", 28}},
         0,
         {{kZip, "981-3221"}, {kAddress, "宮城県仙台市泉区根白石2丁目16-24"}, {kZip2, "390-0811"},
          {kAddress2, "長野県松本市中央2丁目16番13号"}}},
        {"a dash worn to a blank after 丁目; 番 and 号 misread after it",
         {{"宮城県仙台市泉区根白石3丁目4 13", 28}, {"静岡県静岡市葵区御幸町4丁目18昌8呈", 28}},
         0,
         {{kAddress, "宮城県仙台市泉区根白石3丁目4-13"}, {kAddress2, "静岡県静岡市葵区御幸町4丁目18番8号"}}},
        {"丁目 worn in a column to a bracket, letters or a 7 before an equals sign",
         {{"〒860-0806 熊本県熊本市中央区花畑町5】=15番10号", 28}, {"〒390-0811 長野県松本市中央2jJ=8-1", 28}},
         0,
         {{kZip, "860-0806"}, {kAddress, "熊本県熊本市中央区花畑町5丁目15番10号"}, {kZip2, "390-0811"},
          {kAddress2, "長野県松本市中央2丁目8-1"}}},
        {"丁目 read as 上 between numbers, or lost to a blank before a number going on with a dash",
         {{"〒810-0001 福岡県福岡市中央区天神3上2-22", 28}, {"〒730-0011 広島県広島市中区基町1 7-1", 28}},
         0,
         {{kZip, "810-0001"}, {kAddress, "福岡県福岡市中央区天神3丁目2-22"}, {kZip2, "730-0011"},
          {kAddress2, "広島県広島市中区基町1丁目7-1"}}},
        {"丁目 read as a 7 and an equals sign after the block number, or as the sign alone",
         {{"〒860-0806 熊本県熊本市中央区花畑町47=13-1", 28}, {"〒390-0811 長野県松本市中央3=5-2", 28}},
         0,
         {{kZip, "860-0806"}, {kAddress, "熊本県熊本市中央区花畑町4丁目13-1"}, {kZip2, "390-0811"},
          {kAddress2, "長野県松本市中央3丁目5-2"}}},
        {"dashes of a postal code and of numbers worn to an r, colons, dots and quotes",
         {{"981r3221宮城県仙台市泉区根白石2丁目20-1", 28}, {"TEL 043-390'.3100 FAX:043:390.3101", 28}},
         0,
         {{kZip, "981-3221"}, {kAddress, "宮城県仙台市泉区根白石2丁目20-1"}, {kTel, "043-390-3100"},
          {kFax, "043-390-3101"}}},
        {"two numbers after a worn label, their dashes worn: the first is the telephone",
         {{"山田 太郎", 80}, {"起活043-390'.3100 043:390-3101", 28}},
         0,
         {{kName, "山田 太郎"}, {kTel, "043-390-3100"}, {kMemo, "起活 043:390-3101"}}},
        {"after the postal mark, a code worn into letters of like shape, or after a speck, then its address",
         {{"〒SIO)-00O1 福岡県福岡市中央区天神3丁目2-22", 28}, {"〒行860'08066熊本県熊本市中央区花畑町4丁目5番17号", 28}},
         0,
         {{kZip, "510-0001"}, {kAddress, "福岡県福岡市中央区天神3丁目2-22"}, {kZip2, "860-08066"},
          {kAddress2, "熊本県熊本市中央区花畑町4丁目5番17号"}}},
        {"a code read with two digits too many stays whole, for the postal index to mend by its address",
         {{"〒730'060611広島県広島市中区基町4丁目18番8号", 28}},
         0,
         {{kZip, "730-060611"}, {kAddress, "広島県広島市中区基町4丁目18番8号"}}},
        {"the postal mark worn to TF, F or a plus still starts a code",
         {{"TF 260-0028", 28}, {"千葉県千葉市中央区新町3-14", 28}, {"+ 530-0001 大阪府大阪市北区梅田1-1", 28}},
         0,
         {{kZip, "260-0028"}, {kAddress, "千葉県千葉市中央区新町3-14"}, {kZip2, "530-0001"},
          {kAddress2, "大阪府大阪市北区梅田1-1"}}},
        {"丁目 worn to two ones between blanks, or to a bracket before a gap",
         {{"〒330-0063 埼玉県さいたま市浦和区高砂4 11 18-22", 28}, {"〒900-0015 沖縄県那覇市久茂地5」 9-7", 28}},
         0,
         {{kZip, "330-0063"}, {kAddress, "埼玉県さいたま市浦和区高砂4丁目18-22"}, {kZip2, "900-0015"},
          {kAddress2, "沖縄県那覇市久茂地5丁目9-7"}}},
        {"丁目 worn to T and I; a one ending a number read as a bracket",
         {{"〒981-3221 宮城県仙台市泉区根白石2 TI16-24", 28}, {"〒650-0001 兵庫県神戸市中央区加納町5-15-]", 28}},
         0,
         {{kZip, "981-3221"}, {kAddress, "宮城県仙台市泉区根白石2丁目16-24"}, {kZip2, "650-0001"},
          {kAddress2, "兵庫県神戸市中央区加納町5-15-1"}}},
        {"a place name between two numbers is no worn 丁目",
         {{"〒060-0042 北海道札幌市中央区北3条西4-1", 28}, {"〒530-0001 大阪府大阪市北区梅田2」上9-7", 28}},
         0,
         {{kZip, "060-0042"}, {kAddress, "北海道札幌市中央区北3条西4-1"}, {kZip2, "530-0001"},
          {kAddress2, "大阪府大阪市北区梅田2丁目9-7"}}},
        {"a fax label worn into another word before a number, dashes read as gaps",
         {{"山田 太郎", 80}, {"TEL:025 699-3579  PAN:025 699 3570", 28}, {"FAN 052-162 1082", 28},
          {"JAPAN 03 1234 5678", 28}},
         0,
         {{kName, "山田 太郎"}, {kTel, "025-699-3579"}, {kFax, "025-699-3570"}, {kFax2, "052-162-1082"},
          {kTel2, "03-1234-5678"}, {kMemo, "JAPAN"}}},
        {"marks made of specks at the ends of fields; a mail label set apart from its address",
         {{"株式会社信州ネットワーク.", 38}, {"山田 太郎", 80}, {"‘Takashi Yamada", 20}, {"Shinshu Network Co., Ltd.Emait", 20},
          {"〒100-0001 東京都千代田区丸の内1-1中央ビル5F.", 28}, {"Emai)", 28}, {"yamada@shinshu-net.jp", 28}},
         0,
         {{kCompany, "株式会社信州ネットワーク"}, {kName, "山田 太郎"}, {kMemo, "Takashi Yamada"},
          {kMemo2, "Shinshu Network Co., Ltd."}, {kZip, "100-0001"}, {kAddress, "東京都千代田区丸の内1-1中央ビル5F"},
          {kMail, "yamada@shinshu-net.jp"}}},
        {"the dot after a mail user's initial read as a colon or with a comma",
         {{"E-Mail h:sato@shinshu-net.jp", 28}, {"Mail a,.watanabe@shinshu-net.jp", 28}},
         0,
         {{kMail, "h.sato@shinshu-net.jp"}, {kMail2, "a.watanabe@shinshu-net.jp"}}},
        {"a web label glued to the mail address before it; a zero doubled before a number",
         {{"山田 太郎", 80}, {"E-mail:mori@aozora-pubipWeb www.aozora-pub.jp", 28}, {"TEL 00263-45-1217", 28}},
         0,
         {{kName, "山田 太郎"}, {kMail, "mori@aozora-pub.jp"}, {kMemo, "www.aozora-pub.jp"}, {kTel, "0263-45-1217"}}},
        {"a web address glued to the mail address before it; a domain's j read as y",
         {{"Email:endo@ toko-sol.cojp Www.toko-sol.co.jp", 28}, {"Mail takahashi@mirai-gikenyp", 28}},
         0,
         {{kMail, "endo@toko-sol.co.jp"}, {kMemo, "www.toko-sol.co.jp"}, {kMail2, "takahashi@mirai-giken.jp"}}},
        {"what worn print and a rule read as is no memo",
         {{"山田 太郎", 80}, {"Takashi Yamada", 20}, {"“YO機帯:0N0GR734515", 20}, {"SOMAL AR) tite 中に んりト", 20},
          {"一-----------------", 20}},
         0,
         {{kName, "山田 太郎"}, {kMemo, "Takashi Yamada"}}},
        {"a label left alone on its line and a postal code read on a line of its own are no memo",
         {{"山田 太郎", 80}, {"TE12", 20}, {"ORL", 20}, {"FAN O", 20}, {"E-mai|‘", 20}, {"Takashi Yamada", 20},
          {"F 460-0008", 20}, {"愛知県名古屋市中区栄4-1-15", 28}, {"950) 0087", 20}},
         0,
         {{kName, "山田 太郎"}, {kMemo, "Takashi Yamada"}, {kZip, "460-0008"}, {kAddress, "愛知県名古屋市中区栄4-1-15"}}},
        {"English company forms worn at the line's end; a romanised word's capital read small",
         {{"株式会社光洋電機", 38}, {"山田 太郎", 80}, {"Koyo Denki Ine", 20}, {"Maruyama Kensetsu Co.. Lid", 20},
          {"ichiro Sakamoto", 20}, {"Yamato Seiki Co.、 Ltd", 20}},
         0,
         {{kCompany, "株式会社光洋電機"}, {kName, "山田 太郎"}, {kMemo, "Koyo Denki Inc."},
          {kMemo2, "Maruyama Kensetsu Co., Ltd. Ichiro Sakamoto Yamato Seiki Co., Ltd."}}},
        {"a reading printed with a dot for its blank; a band read as a row of one letter is no name",
         {{"eee ee ee", 90}, {"たかはし.たろう", 24}, {"高橋 太郎", 80}},
         0,
         {{kName, "高橋 太郎"}, {kReading, "たかはし たろう"}}},
        {"号 read as a third digit after 番; 階 after a building's floor misread; a lone dash before the building",
         {{"〒390-0811 長野県松本市中央2丁目16番135", 28}, {"〒860-0806 熊本県熊本市中央区花畑町3丁目8番4号 - テストビル 3隙", 28}},
         0,
         {{kZip, "390-0811"}, {kAddress, "長野県松本市中央2丁目16番13号"}, {kZip2, "860-0806"},
          {kAddress2, "熊本県熊本市中央区花畑町3丁目8番4号 テストビル 3階"}}},
        {"a floor's one read as a capital I after the building's name; 目's strokes read as ones after it",
         {{"〒460-0008 愛知県名古屋市中区栄3丁目2番5号ミナトタワーI2F", 28}, {"〒390-0811 長野県松本市中央2丁目1116番13号", 28}},
         0,
         {{kZip, "460-0008"}, {kAddress, "愛知県名古屋市中区栄3丁目2番5号ミナトタワー12F"}, {kZip2, "390-0811"},
          {kAddress2, "長野県松本市中央2丁目16番13号"}}},
        {"a floor's F read as the kana ド, or with a speck read after it",
         {{"〒420-0857 静岡県静岡市葵区御幸町2丁目16-24ミナトタワー12ド", 28}, {"〒330-0063 埼玉県さいたま市浦和区高砂3-12-7ミナトタワー12Ff", 28}},
         0,
         {{kZip, "420-0857"}, {kAddress, "静岡県静岡市葵区御幸町2丁目16-24ミナトタワー12F"}, {kZip2, "330-0063"},
          {kAddress2, "埼玉県さいたま市浦和区高砂3-12-7ミナトタワー12F"}}},
        {"a number of three digits after 番 without 丁目, a building's wing and a dash between numbers stay",
         {{"〒390-0811 長野県松本市中央16番135", 28}, {"〒860-0806 熊本県熊本市中央区花畑町3-8-4 テストビル 2号館", 28}},
         0,
         {{kZip, "390-0811"}, {kAddress, "長野県松本市中央16番135"}, {kZip2, "860-0806"},
          {kAddress2, "熊本県熊本市中央区花畑町3-8-4 テストビル 2号館"}}},
        {"a mail domain that lost its .jp; a worn mail label glued to the user",
         {{"E-mail sato@nds.co", 28}, {"e-marlkimura@nds.co.jp", 28}},
         0,
         {{kMail, "sato@nds.co.jp"}, {kMail2, "kimura@nds.co.jp"}}},
        {"a speck after the @; a domain of another country stays",
         {{"Mail m.ito@.hikari-ri.ne", 28}, {"info@example.com", 28}},
         0,
         {{kMail, "m.ito@hikari-ri.ne.jp"}, {kMail2, "info@example.com"}}},
        {"a speck after the @ read as a dash",
         {{"murakami@-koyo-denki.co.jp", 28}},
         0,
         {{kMail, "murakami@koyo-denki.co.jp"}}},
        {"a building's name holding a department's word is no department; set apart, it goes with its address",
         {{"山田 太郎", 80}, {"技術本部", 28}, {"〒100-0001 東京都千代田区丸の内1-1", 28}, {"TEL 03-1234-5678", 28},
          {"FAX 03-1234-5679", 28}, {"駅前センタービル 8F", 28}},
         0,
         {{kName, "山田 太郎"}, {kDepartment, "技術本部"}, {kZip, "100-0001"},
          {kAddress, "東京都千代田区丸の内1-1 駅前センタービル 8F"}, {kTel, "03-1234-5678"}, {kFax, "03-1234-5679"}}},
        {"marks glued before the company's form; 丁目 worn to a bracket and a one",
         {{"(O株式会社中央設計", 38}, {"〒260-0028 千葉県千葉市中央区新町4」118番5号", 28}},
         0,
         {{kCompany, "株式会社中央設計"}, {kZip, "260-0028"}, {kAddress, "千葉県千葉市中央区新町4丁目18番5号"}}},
        {"a mark left after a postal code is no address: the address read next is the first",
         {{"〒600-8216 -", 28}, {"京都府京都市下京区東塩小路町5丁目16-28", 28}},
         0,
         {{kZip, "600-8216"}, {kAddress, "京都府京都市下京区東塩小路町5丁目16-28"}}},
        {"what fits nowhere goes to the memos",
         {{"山田 太郎", 80}, {"URL http://www.example.co.jp", 28}, {"営業時間 平日のみ", 28}, {"担当 A", 28}},
         0,
         {{kName, "山田 太郎"}, {kMemo, "http://www.example.co.jp"}, {kMemo2, "営業時間 平日のみ 担当 A"}}},
        {"an English address keeps no quote at its start nor a bar after a comma",
         {{"John Smith", 62}, {"'2-3-15 Nenoshiroishi,|Izumi-ku, Sendai", 27}},
         1,
         {{kName, "John Smith"}, {kAddress, "2-3-15 Nenoshiroishi,Izumi-ku, Sendai"}}},
        {"a comma between the parts of an English address worn to a dot",
         {{"John Smith", 62}, {"2-3-15 Odori-nishi, Chuo-ku.Sapporo", 27}},
         1,
         {{kName, "John Smith"}, {kAddress, "2-3-15 Odori-nishi, Chuo-ku,Sapporo"}}},
        {"quotes the reader saw at the ends of an English title, and a dot for the blank between its words",
         {{"John Smith", 62}, {"‘Senior Sales.Manager’", 27}},
         1,
         {{kName, "John Smith"}, {kTitle, "Senior Sales Manager"}}},
        {"an English card",
         {{"Example Trading Co., Ltd.", 37}, {"Sales Manager", 28}, {"John Smith", 62},
          {"1-1 Chiyoda, Chiyoda-ku, Tokyo 100-0001", 27}, {"Tel +81-3-5555-0100", 24},
          {"E-mail john.smith@example.com", 27}},
         1,
         {{kCompany, "Example Trading Co., Ltd."}, {kTitle, "Sales Manager"}, {kName, "John Smith"},
          {kAddress, "1-1 Chiyoda, Chiyoda-ku, Tokyo"}, {kZip, "100-0001"}, {kTel, "+81-3-5555-0100"},
          {kMail, "john.smith@example.com"}}},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines;
        int top = 10;
        for (const auto& [t, size] : c.lines) {
            lines.push_back(line(t, size, top));
            top += size + 10;
        }
        const Items items = classify(lines, c.language);
        for (int n = 1; n <= 20; ++n) {
            auto it = c.expect.find(n);
            EXPECT_EQ(text(items, n), it == c.expect.end() ? std::string() : it->second) << c.row << ", item " << n;
        }
    }
}

TEST(CardClassifier, AWordBeforeTheCompanyIsALogoOnlyWhereItLooksLikeOne)
{
    // The company line as read: a first word of two characters, then the company's form;
    // the blank between them is gap characters wide.
    struct Case {
        const char* row;
        const char* first;
        double gap;
        float confidence; // of the first word
        const char* expect;
    } cases[] = {
        {"a name set close, read surely", "丸山", 0.5, 96, "丸山建設株式会社"},
        {"a mark standing off", "回", 1.0, 96, "建設株式会社"},
        {"a mark read unsure, close", "回", 0.5, 60, "建設株式会社"},
        {"a letter, close", "O", 0.5, 96, "建設株式会社"},
    };
    for (const Case& c : cases) {
        const int size = 30;
        Line company;
        int x = 10;
        auto put = [&](const std::string& ch, float confidence) {
            Glyph g;
            g.ch = ch;
            g.candidates = {ch};
            g.confidence = confidence;
            g.box = {x, 10, size, size};
            x += size;
            company.glyphs.push_back(g);
        };
        const std::string first = c.first;
        for (std::size_t i = 0; i < first.size();) {
            const std::size_t len = static_cast<unsigned char>(first[i]) >= 0xE0 ? 3 : 1;
            put(first.substr(i, len), c.confidence);
            i += len;
        }
        Glyph gap;
        gap.ch = " ";
        gap.placed = false;
        company.glyphs.push_back(gap);
        x += static_cast<int>(c.gap * size);
        for (const char* ch : {"建", "設", "株", "式", "会", "社"}) put(ch, 96);
        company.box = {10, 10, x - 10, size};
        company.charSize = size;
        const Items items = classify({company, line("山田 太郎", 80, 60)}, 0);
        EXPECT_EQ(text(items, kCompany), c.expect) << c.row;
    }
}

TEST(CardClassifier, ADashOnTheBaselineOfAMailUserIsADot)
{
    // "y-kimura@toko-sol.co.jp" in letters 14 high on baseline 40; the first dash as given.
    struct Case {
        const char* row;
        Rect dash;
        const char* expect;
    } cases[] = {
        {"a dot's square on the baseline", {0, 35, 5, 4}, "y.kimura@toko-sol.co.jp"},
        {"a hyphen at half the letters' height", {0, 31, 8, 3}, "y-kimura@toko-sol.co.jp"},
        {"a square high up", {0, 30, 4, 4}, "y-kimura@toko-sol.co.jp"},
    };
    for (const Case& c : cases) {
        Line l;
        int x = 10;
        for (const char ch : std::string("E-mail y-kimura@toko-sol.co.jp")) {
            Glyph g;
            g.ch = std::string(1, ch);
            g.candidates = {g.ch};
            g.confidence = 95;
            if (ch == ' ') g.placed = false;
            else g.box = {x, 26, 10, 14};
            if (ch == '.') g.box = {x, 36, 4, 4};
            x += 12;
            l.glyphs.push_back(g);
        }
        // the dash after "y" (the label's own dash comes first)
        Glyph& dash = l.glyphs[8];
        ASSERT_EQ(dash.ch, "-");
        dash.box = {dash.box.left, c.dash.top, c.dash.width, c.dash.height};
        l.box = {10, 26, x - 10, 14};
        l.charSize = 14;
        const Items items = classify({l, line("木村 一郎", 80, 60)}, 0);
        EXPECT_EQ(text(items, kMail), c.expect) << c.row;
    }
}

TEST(CardClassifier, AMailAddressTakesItsAtFromTheReadersAlternatives)
{
    struct Case {
        const char* row;
        const char* line;
        std::vector<std::size_t> withAt; // glyphs that have "@" among their alternatives
        const char* expect;
    } cases[] = {
        {"after a label, the one letter that can be the @", "Mail y.sakamotoG koyo-denki.co.jp", {15}, "y.sakamoto@koyo-denki.co.jp"},
        {"without a label", "i.aokiechuo-sekkei.jp", {6}, "i.aoki@chuo-sekkei.jp"},
        {"a web address whose label was lost has none", "Wwww.aozora-pub.jp", {6}, ""},
        {"two letters that can be it: neither is", "E-mail abcdexy.jp", {8, 10}, "abcdexy.jp"},
        {"an alternative where no address results", "E-mail tanaka.co.jp", {16}, "tanaka.co.jp"},
        {"a mail label glued to the address, its last letter misread", "e-maitkimura@tesuto-shoji.co.jp", {},
         "kimura@tesuto-shoji.co.jp"},
        {"a hyphened user name that is no label", "e-maiko@abc.co.jp", {}, "e-maiko@abc.co.jp"},
    };
    for (const Case& c : cases) {
        Line l = line(c.line, 14, 26);
        for (std::size_t i : c.withAt) {
            ASSERT_LT(i, l.glyphs.size()) << c.row;
            l.glyphs[i].candidates.push_back("@");
        }
        const Items items = classify({l, line("木村 一郎", 80, 60)}, 0);
        EXPECT_EQ(text(items, kMail), c.expect) << c.row;
    }
}

// A mark of a mail or web address worn away leaves a gap the reader sets a blank in: inside the
// host name the gap is a dash, or a dot before the last label; a narrow blank between letters
// set apart is no mark, nor is one splitting "co" of "co.jp".
TEST(CardClassifier, AGapInsideAHostIsTheMarkThatWoreAway)
{
    struct Case {
        const char* row;
        const char* line;
        bool narrow; // the blank stands where the letters barely part
        int item;
        const char* expect;
    } cases[] = {
        {"a dash in the mail's domain", "E-mail inoue@aozora pub.jp", false, kMail, "inoue@aozora-pub.jp"},
        {"a dash and the dot before jp in a web address", "URL https://www.alpha kikaku jp", false, kMemo,
         "https://www.alpha-kikaku.jp"},
        {"the dot before co.jp", "e-mail hashimoto@nds co.jp", false, kMail, "hashimoto@nds.co.jp"},
        {"co itself split", "Mail k.yamada@toko-sol.c o.jp", false, kMail, "k.yamada@toko-sol.co.jp"},
        {"letters set apart", "E-mail inoue@aozora pub.jp", true, kMail, "inoue@aozorapub.jp"},
        {"the user's part keeps no mark", "E-mail taro yamada@abc.co.jp", false, kMail, "taroyamada@abc.co.jp"},
    };
    for (const Case& c : cases) {
        Line l = line(c.line, 14, 26);
        if (c.narrow) {
            // the letters after the last blank close up to the one before it
            std::size_t blank = l.glyphs.size();
            while (blank > 0 && l.glyphs[blank - 1].ch != " ") --blank;
            for (std::size_t i = blank; i < l.glyphs.size(); ++i) l.glyphs[i].box.left -= 12;
        }
        const Items items = classify({line("木村 一郎", 80, 60), l}, 0);
        EXPECT_EQ(text(items, c.item), c.expect) << c.row;
    }
}

// Mail lines as cards print and wear them: labels in other cases, an "@" read as a look-alike,
// an address without its label whose domain lost the dot before "jp".
TEST(CardClassifier, MailLinesKeepTheirAddressThroughLabelsAndWear)
{
    const std::pair<const char*, const char*> cases[] = {
        {"EMail tanaka@maruyama-k.co.jp", "tanaka@maruyama-k.co.jp"},
        {"email hashimoto@nds.co.jp", "hashimoto@nds.co.jp"},
        {"Mail tanaka©toko-sol.co.jp", "tanaka@toko-sol.co.jp"},
        {"m.aoki @mirai-gikenyp", "m.aoki@mirai-giken.jp"},
        {"maiI:fujita@koyo-denki:co.jp", "fujita@koyo-denki.co.jp"},
    };
    for (const auto& [row, expect] : cases) {
        const Items items = classify({line("木村 一郎", 80, 60), line(row, 14, 100)}, 0);
        EXPECT_EQ(text(items, kMail), expect) << row;
    }
}

// "www" after a web address's scheme as worn print reads it, and a dot seen twice; a host that
// only starts with w's stays.
TEST(CardClassifier, AWornWwwIsWww)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://ww.nds.co.jp", "https://www.nds.co.jp"},
        {"https://avww.chuo-sekkei.jp", "https://www.chuo-sekkei.jp"},
        {"https://wavw.mirai-giken.jp", "https://www.mirai-giken.jp"},
        {"https://www“alpha-kikaku.jp", "https://www.alpha-kikaku.jp"},
        {"http://wa.example.jp", "http://wa.example.jp"},
        {"http://www.wwa.jp", "http://www.wwa.jp"},
        {"http://www..hikari-ri.jp", "http://www.hikari-ri.jp"},
    };
    for (const auto& [row, expect] : cases) {
        const Items items = classify({line("木村 一郎", 80, 60), line(row, 14, 100)}, 0);
        EXPECT_EQ(text(items, kMemo), expect) << row;
    }
}

// The company's name in Latin letters and its domain spell it again: a letter worn in the line
// is the domain's; a name further from it, or the domain's own words in another order, stays.
TEST(CardClassifier, AnEnglishCompanyLineAgreesWithItsDomain)
{
    struct Case {
        const char* company;
        const char* address;
        const char* expect;
    } cases[] = {
        {"Chao Sekkei Co., Ltd.", "E-mail sakamoto@chuo-sekkei.jp", "Chuo Sekkei Co., Ltd."},
        {"Mira:Giken Co., Ltd.", "URL https://www.mirai-giken.jp", "MiraiGiken Co., Ltd."},
        {"Yamato Serki Co., Ltd.", "URL http://yamato-seiki.co.jp/", "Yamato Seiki Co., Ltd."},
        {"Yamato Setko Co., Ltd.", "URL http://yamato-seiki.co.jp/", "Yamato Setko Co., Ltd."},
        {"Sekkei Chuo Inc.", "E-mail sakamoto@chuo-sekkei.jp", "Sekkei Chuo Inc."},
    };
    for (const Case& c : cases) {
        const Items items = classify(
            {line("株式会社テスト", 28, 10), line("山田 太郎", 80, 50), line(c.company, 20, 140), line(c.address, 14, 180)}, 0);
        const std::string memo = text(items, kMemo) + "|" + text(items, kMemo2);
        EXPECT_NE(memo.find(c.expect), std::string::npos) << c.company << " -> " << memo;
    }
}

// The domain a card prints twice tells where a mail address's worn "@" stood: at the gap before
// the web address's host, in the letter there that the reader offered a look-alike of "@" for.
// Without a web address only such a letter is taken; a domain that is not the web address's
// gives no "@".
TEST(CardClassifier, AMailWithoutItsAtTakesItWhereTheWebAddressRepeatsItsDomain)
{
    struct Case {
        const char* row;
        const char* mail;
        const char* web; // "" for none
        const char* alternative; // the look-alike offered for the letter before the first gap, or ""
        const char* expect;
    } cases[] = {
        {"the @ worn into a letter", "Email endow aozora pubjp", "URL https://www.aozora-pub.jp", "«",
         "endo@aozora-pub.jp"},
        {"the @ worn away", "E-Mail tanaka maruyama k.co.jp", "http://maruyama-k.co.jp/", "", "tanaka@maruyama-k.co.jp"},
        {"no web address: the letter offered as @", "E-mail fujitae mirai gikenjp", "", "@", "fujita@mirai-giken.jp"},
        {"no web address, no alternative", "E-Mail tanaka maruyama k.co.jp", "", "", "tanakamaruyamak.co.jp"},
        {"another domain", "E-Mail tanaka maruyama k.co.jp", "URL www.example.com", "", "tanakamaruyamak.co.jp"},
    };
    for (const Case& c : cases) {
        Line mail = line(c.mail, 14, 100);
        if (*c.alternative) {
            std::size_t gap = 0, words = 0;
            while (gap < mail.glyphs.size() && !(mail.glyphs[gap].ch == " " && ++words == 2)) ++gap;
            ASSERT_LT(gap, mail.glyphs.size()) << c.row;
            mail.glyphs[gap - 1].candidates.push_back(c.alternative);
        }
        std::vector<Line> lines = {line("山田 太郎", 80, 10), mail};
        if (*c.web) lines.push_back(line(c.web, 14, 140));
        const Items items = classify(lines, 0);
        EXPECT_EQ(text(items, kMail), c.expect) << c.row;
    }
}

// A title line with one character misread is the title word the reader's alternatives point
// to; where they point to none or to two, a long title that alone fits is taken, a short one
// stays as read.
TEST(CardClassifier, ATitleReadWithOneCharacterWrongIsTheTitleItFits)
{
    struct Case {
        const char* row;
        const char* line;
        std::vector<std::pair<std::size_t, const char*>> offered; // glyph, alternative
        const char* expect;                                        // the title item
        int unsure = -1;                                           // a glyph read at confidence 80
    } cases[] = {
        {"the alternative tells 副部長 from 本部長", "紅部長", {{0, "副"}}, "副部長"},
        {"without alternatives both fit: as read", "紅部長", {}, "紅部長"},
        {"alternatives for both: as read", "紅部長", {{0, "副"}, {0, "本"}}, "紅部長"},
        {"a two-character title from its alternative", "忠長", {{0, "課"}}, "課長"},
        {"a long title that alone fits", "窟行役員", {}, "執行役員"},
        {"a long title that alone fits, its last character misread", "課長補任", {}, "課長補佐"},
        {"a real title one character from another stays", "課長代行", {}, "課長代行"},
        {"a short title whose odd character was read unsure, no other title as close", "課民", {}, "課長", 1},
        {"the same read surely: no title", "課民", {}, ""},
        {"unsure, but many titles fit", "忠長", {}, "", 0},
        {"a title in kana read with a small kana for a full-size one", "マネージヤー", {}, "マネージャー"},
    };
    for (const Case& c : cases) {
        Line l = line(c.line, 24, 120);
        for (const auto& [i, alt] : c.offered) {
            ASSERT_LT(i, l.glyphs.size()) << c.row;
            l.glyphs[i].candidates.push_back(alt);
        }
        if (c.unsure >= 0) l.glyphs[static_cast<std::size_t>(c.unsure)].confidence = 80;
        const Items items = classify({line("株式会社テスト商事", 38, 10), line("木村 一郎", 80, 160), l}, 0);
        EXPECT_EQ(text(items, kTitle), c.expect) << c.row;
        EXPECT_EQ(text(items, kName), "木村 一郎") << c.row;
    }
}

TEST(CardClassifier, ADepartmentAndATitleOnOneLineArePartedAndTheirWornWordsPutRight)
{
    struct Case {
        const char* row;
        const char* line;
        int unsure;              // glyph read at confidence 80, or -1
        const char* alternative; // offered for that glyph, or null
        const char* department;
        const char* title;
        float confidence = 80; // of the unsure glyph
    } cases[] = {
        {"a dot between them", "企画課.係長", -1, nullptr, "企画課", "係長"},
        {"a title worn after the department without a blank", "技術本部係太", 5, nullptr, "技術本部", "係長"},
        {"a title worn after the department's words", "総務部 人事課 下任", 8, nullptr, "総務部人事課", "主任"},
        {"after a department, a character read less than surely", "技術本部 下任", 5, nullptr, "技術本部", "主任", 91},
        {"a unit word inside a word is no department's end for a worn title after it", "研究所株式 会仁", 7, nullptr,
         "研究所株式会仁", ""},
        {"the last unit word misread, the reader offering it", "総務部人事謀", 5, "課", "総務部人事課", ""},
        {"a department worn past its unit word before a title", "総務部人事麻 部長代理", 5, nullptr, "総務部人事麻",
         "部長代理"},
        {"a department worn before a title in kana with a small kana", "企画層 マネージヤー", 2, nullptr, "企画層",
         "マネージャー"},
        {"a title's last long vowel read twice", "企画課 マネージャーー", -1, nullptr, "企画課", "マネージャー"},
        {"a long vowel set upright read twice, with a comma or its kana again", "海外事業部マネー、ネージャー", -1,
         nullptr, "海外事業部", "マネージャー"},
        {"likewise, the kana and the long vowel again", "海外事業部マネーーネージャー", -1, nullptr, "海外事業部",
         "マネージャー"},
        {"likewise, the kana before the long vowel again", "マーケティング部マネネージャー", -1, nullptr,
         "マーケティング部", "マネージャー"},
        {"likewise, before a title's first long vowel", "開発部 リリーダー", -1, nullptr, "開発部", "リーダー"},
        {"words before a kana title without a blank are the title", "営業マネージャー", -1, nullptr, "", "営業マネージャー"},
        {"a title in two words is one title", "代表 取締役", -1, nullptr, "", "代表取締役"},
        {"a blank before a title in kanji after words without a unit word", "営業 部長", -1, nullptr, "", "営業部長"},
    };
    for (const Case& c : cases) {
        Line l = line(c.line, 24, 120);
        if (c.unsure >= 0) {
            Glyph& g = l.glyphs[static_cast<std::size_t>(c.unsure)];
            g.confidence = c.confidence;
            if (c.alternative) g.candidates.push_back(c.alternative);
        }
        const Items items = classify({line("株式会社テスト商事", 38, 10), line("木村 一郎", 80, 160), l}, 0);
        EXPECT_EQ(text(items, kDepartment), c.department) << c.row;
        EXPECT_EQ(text(items, kTitle), c.title) << c.row;
        EXPECT_EQ(text(items, kName), "木村 一郎") << c.row;
    }
}

// A worn kana read from a speck has a box of that speck, wholly below or above the long vowel
// after it: the gap between them is inside the title, not between two lines.
TEST(CardClassifier, ATitleWhoseWornCharactersStandOffTheRowIsStillATitle)
{
    Line l = line("総務部 人事課 マネ ージャー", 35, 120);
    l.glyphs[9].box = {l.glyphs[9].box.left + 10, 146, 6, 6};   // ネ: a dot at the foot of the row
    l.glyphs[11].box = {l.glyphs[11].box.left, 136, 32, 8};      // ー: the stroke at mid height
    const Items items = classify({line("青空出版株式会社", 39, 10), line("佐藤 恵子", 60, 50), l}, 0);
    EXPECT_EQ(text(items, kDepartment), "総務部人事課");
    EXPECT_EQ(text(items, kTitle), "マネージャー");
    EXPECT_EQ(text(items, kMemo), "");
}

// After 番 and its number only 号 comes: a kanji there is its worn shape where it ends the
// address, or where the reader was unsure of it before the building's name.
TEST(CardClassifier, AKanjiAfterTheNumberAfterBanIsAWornGo)
{
    struct Case {
        const char* printed;
        float confidence;
        const char* address;
    } cases[] = {
        {"東京都千代田区丸の内5丁目9番2 人", 99, "東京都千代田区丸の内5丁目9番2号"},
        {"東京都千代田区丸の内5丁目9番2 人 駅前センタービル8F", 86, "東京都千代田区丸の内5丁目9番2号駅前センタービル8F"},
        {"東京都千代田区丸の内5丁目9番2中央ビル8F", 99, "東京都千代田区丸の内5丁目9番2中央ビル8F"},
    };
    for (const Case& c : cases) {
        const Items items = classify({line("山田 太郎", 80, 10), line(std::string("〒100-0005 ") + c.printed, 28, 100, c.confidence)}, 0);
        EXPECT_EQ(text(items, kAddress), c.address) << c.printed;
    }
}

TEST(CardClassifier, TheReadingIsAKanaLineSetNextToTheName)
{
    // The name in characters 50 high at row 200; one kana line as given (text, size, top,
    // width of its box, 0 for as many characters as it holds), both from the left edge but
    // for the name moved right where a title stands before it.
    struct Case {
        const char* row;
        const char* kana;
        int size, top, width;
        const char* expect;
        int nameRight = 0;
    } cases[] = {
        {"right over the name", "やまだ はなこ", 16, 170, 0, "やまだ はなこ"},
        {"over the name a little more than its size off", "やまだ はなこ", 16, 130, 0, "やまだ はなこ"},
        {"right under the name", "やまだ はなこ", 16, 256, 0, "やまだ はなこ"},
        {"over a title set before the name on its row", "やまだ はなこ", 16, 170, 0, "やまだ はなこ", 190},
        {"far under the name: what specks came out as", "をきまがりり", 16, 450, 0, ""},
        {"tiny kana under the name", "まがりり", 8, 256, 0, ""},
        {"kana squeezed into a box too short for them", "まがりり", 16, 256, 20, ""},
    };
    for (const Case& c : cases) {
        Line kana = line(c.kana, c.size, c.top);
        if (c.width) kana.box.width = c.width;
        Line name = line("山田 花子", 50, 200);
        name.box.left += c.nameRight;
        for (Glyph& g : name.glyphs) g.box.left += c.nameRight;
        const Items items = classify({kana, name, line("TEL 03-1234-5678", 16, 600)}, 0);
        EXPECT_EQ(text(items, kReading), c.expect) << c.row;
        EXPECT_EQ(text(items, kName), "山田 花子") << c.row;
    }
}

TEST(CardClassifier, ABuildingLineUnderItsAddressContinuesItPastANameBeside)
{
    // The address block at the right, the big name at the left on a row between the address
    // and its building line in reading order.
    struct Case {
        const char* row;
        int buildingLeft, buildingTop;
        std::string address, memo;
    } cases[] = {
        {"right under the address", 760, 422, "東京都千代田区丸の内3-16-18 中央ビル5F", ""},
        {"under the name, away from the address", 76, 470, "東京都千代田区丸の内3-16-18", "中央ピル5F"},
    };
    for (const Case& c : cases) {
        auto at = [](Line l, int left) {
            const int dx = left - l.box.left;
            l.box.left += dx;
            for (Glyph& g : l.glyphs) g.box.left += dx;
            return l;
        };
        const std::vector<Line> lines = {at(line("〒100-0005 東京都千代田区丸の内3-16-18", 29, 360), 570),
                                         at(line("山田 一郎", 69, 374), 76),
                                         at(line("中央ピル5F", 27, c.buildingTop), c.buildingLeft)};
        const Items items = classify(lines, 0);
        EXPECT_EQ(text(items, kAddress), c.address) << c.row;
        EXPECT_EQ(text(items, kMemo), c.memo) << c.row;
        EXPECT_EQ(text(items, kName), "山田 一郎") << c.row;
    }
}

// Cards of two offices and worn columns: what lands where.
TEST(CardClassifier, SecondOfficesAndWornColumnsKeepTheirFields)
{
    struct Case {
        const char* row;
        std::vector<std::pair<std::string, int>> lines; // text, character size
        std::map<int, std::string> expect;              // item -> text; every other item empty
    } cases[] = {
        {"an office's name the reader set a blank in is a label before its code, with or without the mark",
         {{"山田 太郎", 80}, {"総務部 係長", 28}, {"本社 〒210-8029 川崎市川崎区駅前本町6丁目17-3", 28},
          {"川崎 研究所 〒760-0017 神奈川県川崎市川崎区駅前本町3丁目7番21号", 28}, {"中央 支店103-0023東京都中央区日本橋本町2丁目3番23号", 28}},
         {{kName, "山田 太郎"}, {kDepartment, "総務部"}, {kTitle, "係長"}, {kZip, "210-8029"},
          {kAddress, "川崎市川崎区駅前本町6丁目17-3"}, {kZip2, "760-0017"},
          {kAddress2, "神奈川県川崎市川崎区駅前本町3丁目7番21号"}}},
        {"full-width dashes read as two, or with blanks beside them; a trunk zero read as O",
         {{"高橋 健太", 80}, {"Tel O96 —-906-6732", 24}, {"Fax.096 ー 906一4459", 24}, {"T.075-754—-3582 F.075-744—-8431", 24}},
         {{kName, "高橋 健太"}, {kTel, "096-906-6732"}, {kFax, "096-906-4459"}, {kTel2, "075-754-3582"},
          {kFax2, "075-744-8431"}}},
        {"fax labels worn to FL and TAX",
         {{"田中 明美", 80}, {"FL 052-223-7037", 24}, {"電話076-521-3070 TAX 076-521-7434", 24}},
         {{kName, "田中 明美"}, {kFax, "052-223-7037"}, {kTel, "076-521-3070"}, {kFax2, "076-521-7434"}}},
        {"a free-dial label in big print, or read with a character added, is neither name, reading nor memo",
         {{"森 誠", 40}, {"フリーダイヤル", 44}, {"0120-526-221", 24}, {"フリーゲダイヤル", 24}, {"0120-538-741", 24}},
         {{kName, "森 誠"}, {kTel, "0120-526-221"}, {kTel2, "0120-538-741"}}},
        {"a fax label's F read twice, as F and ド, as a corner bracket, or before a middle dot",
         {{"坂本 誠", 80}, {"FF・054,588.9967", 24}, {"Fド・.076,877,3898", 24}, {"『. 092-681-2035", 24}},
         {{kName, "坂本 誠"}, {kFax, "054-588-9967"}, {kFax2, "076-877-3898"}, {kFax3, "092-681-2035"}}},
        {"a label set upright whose last letter was read twice",
         {{"中村 大輔", 80}, {"Tel・092-364-2668", 24}, {"FaxX.・092-364・1467", 24}, {"TELL 03-2540-0482", 24}},
         {{kName, "中村 大輔"}, {kTel, "092-364-2668"}, {kFax, "092-364-1467"}, {kTel2, "03-2540-0482"}}},
        {"dashes set upright in a column worn to runs of commas and quotes",
         {{"吉田 修", 80}, {"TEL・:092,711',9141", 24}, {"FAX:092,711','9049", 24}},
         {{kName, "吉田 修"}, {kTel, "092-711-9141"}, {kFax, "092-711-9049"}}},
        {"a department ending in センター before a title of two title words",
         {{"後藤 美咲", 80}, {"研究 開発センター 専務取締役", 28}},
         {{kName, "後藤 美咲"}, {kDepartment, "研究開発センター"}, {kTitle, "専務取締役"}}},
        {"a building whose name wore still ends with its floor; a 会館 is a building",
         {{"橋本 由紀", 80}, {"500-8842", 24}, {"岐阜市金町7丁目1-24", 28}, {"朝日タウー3F", 28},
          {"〒370-0849 群馬県高崎市八島町8丁目17番29号", 28}, {"三光会館4F", 28}},
         {{kName, "橋本 由紀"}, {kZip, "500-8842"}, {kAddress, "岐阜市金町7丁目1-24 朝日タウー3F"},
          {kZip2, "370-0849"}, {kAddress2, "群馬県高崎市八島町8丁目17番29号 三光会館4F"}}},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines;
        int top = 10;
        for (const auto& [t, size] : c.lines) {
            lines.push_back(line(t, size, top));
            top += size + 10;
        }
        const Items items = classify(lines, 0);
        for (int n = 1; n <= 20; ++n) {
            auto it = c.expect.find(n);
            EXPECT_EQ(text(items, n), it == c.expect.end() ? std::string() : it->second) << c.row << ", item " << n;
        }
    }
}

// Addresses as the reader hands their lines over on cards of one or two offices: each comes out
// whole in its own item, with its own code.
TEST(CardClassifier, AddressLayoutsComeOutExactly)
{
    struct Case {
        const char* row;
        std::vector<std::pair<std::string, int>> lines; // text, character size
        std::map<int, std::string> expect;              // item -> text; every other item empty
        bool vertical = false;                          // the lines are a vertical card's columns
    } cases[] = {
        {"a second office's code after a first address whose code the reader made no code of",
         {{"山本 健太", 80}, {"本社 〒 730 一 896 9 広島県広島市中区紙屋町4-12-18", 28}, {"TEL 082-355-2769", 24},
          {"新宿 営業所 〒160-0023", 28}, {"新宿区西新宿7丁目19-15 大和タワー 2F", 28}},
         {{kName, "山本 健太"}, {kZip, "730-8969"}, {kAddress, "広島県広島市中区紙屋町4-12-18"}, {kTel, "082-355-2769"},
          {kZip2, "160-0023"}, {kAddress2, "新宿区西新宿7丁目19-15 大和タワー 2F"}}},
        {"a second office's code after a first address printed without one",
         {{"山本 健太", 80}, {"広島県広島市中区紙屋町4-12-18", 28}, {"大阪支店 〒530-0001 大阪府大阪市北区梅田7丁目2番5号", 28}},
         {{kName, "山本 健太"}, {kAddress, "広島県広島市中区紙屋町4-12-18"}, {kZip2, "530-0001"},
          {kAddress2, "大阪府大阪市北区梅田7丁目2番5号"}}},
        {"a code worn past taking before the prefecture",
         {{"後藤 浩二", 80}, {"T60+ 8005 京都府京都市中京区烏丸通9丁目7番28号", 28}},
         {{kName, "後藤 浩二"}, {kAddress, "京都府京都市中京区烏丸通9丁目7番28号"}}},
        {"an office's label read with a character wrong, before its code on a line of its own",
         {{"後藤 浩二", 80}, {"本祉 812-8295", 28}, {"福岡県福岡市博多区博多駅前4-5-5 鴇ビル 6階", 28}},
         {{kName, "後藤 浩二"}, {kZip, "812-8295"}, {kAddress, "福岡県福岡市博多区博多駅前4-5-5 鴇ビル 6階"}}},
        {"a second office's postal mark read as another character",
         {{"山本 健太", 80}, {"〒812-8295 福岡県福岡市博多区博多駅前4-5-5", 28},
          {"静岡支店吉420-8992 静岡市葵区追手町3丁目18-30", 28}},
         {{kName, "山本 健太"}, {kZip, "812-8295"}, {kAddress, "福岡県福岡市博多区博多駅前4-5-5"}, {kZip2, "420-8992"},
          {kAddress2, "静岡市葵区追手町3丁目18-30"}}},
        {"an office's label before an address printed without its code",
         {{"後藤 浩二", 80}, {"本社 東京都渋谷区道玄坂9丁目8番23号", 28}},
         {{kName, "後藤 浩二"}, {kAddress, "東京都渋谷区道玄坂9丁目8番23号"}}},
        {"the postal mark of a column read as marks and letters",
         {{"森 千尋", 80}, {"220-0012", 28}, {"(((-^-.・4下 神奈川県横浜市西区みなとみらい9丁目19番2号大和第二ビル9階", 28}},
         {{kName, "森 千尋"}, {kZip, "220-0012"}, {kAddress, "神奈川県横浜市西区みなとみらい9丁目19番2号大和第二ビル9階"}}},
        {"the long vowel of a column read as a bar, alone or with a bracket beside it",
         {{"橋本 真由美", 80}, {"730-8237", 28}, {"広島県広島市中区紙屋町7丁目20-25", 28}, {"桔梗タワ[|6F", 28},
          {"TEL082-636-1279", 24}, {"810-0001", 28}, {"福岡市中央区天神7丁目16番20号", 28}, {"鶯谷センタ|ビル4階", 28}},
         {{kName, "橋本 真由美"}, {kZip, "730-8237"}, {kAddress, "広島県広島市中区紙屋町7丁目20-25 桔梗タワー6F"},
          {kTel, "082-636-1279"}, {kZip2, "810-0001"}, {kAddress2, "福岡市中央区天神7丁目16番20号 鶯谷センタービル4階"}},
         true},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines;
        int top = 10;
        for (const auto& [t, size] : c.lines) {
            lines.push_back(line(t, size, top));
            lines.back().vertical = c.vertical;
            top += size + 10;
        }
        const Items items = classify(lines, 0);
        for (int n = 1; n <= 20; ++n) {
            auto it = c.expect.find(n);
            EXPECT_EQ(text(items, n), it == c.expect.end() ? std::string() : it->second) << c.row << ", item " << n;
        }
    }
}

// A vertical card's title column and the reading column beside it read as one column: the
// title is the title and the kana the name's reading.
TEST(CardClassifier, AReadingReadOnToTheTitleIsTheReading)
{
    auto column = [](const std::string& text, int size, int left) {
        Line l = line(text, size, 40);
        int y = 40;
        for (Glyph& g : l.glyphs)
            if (g.placed) {
                g.box = {left, y, size, size};
                y += size;
            }
        l.box = {left, 40, size, y - 40};
        l.vertical = true;
        return l;
    };
    const Items items = classify({column("有限会社新星印刷", 52, 750), column("取締役よしだおさむ", 42, 585),
                                  column("吉田 修", 93, 472)},
                                 0);
    EXPECT_EQ(text(items, kTitle), "取締役");
    EXPECT_EQ(text(items, kReading), "よしだおさむ");
    EXPECT_EQ(text(items, kName), "吉田 修");
    EXPECT_EQ(text(items, kMemo), "");
    const Items dept = classify({column("有限会社桔梗建設", 52, 750), column("総務部えんどうみさき", 42, 651),
                                 column("遠藤 美咲", 93, 472)},
                                0);
    EXPECT_EQ(text(dept, kDepartment), "総務部");
    EXPECT_EQ(text(dept, kReading), "えんどうみさき");
    EXPECT_EQ(text(dept, kMemo), "");
}

// Numbers set upright in columns: a flat dash read as a one, a postal code alone in its column
// whose dash read as a one, the dash of an address's block number read as a one.
TEST(CardClassifier, DashesSetFlatInAColumnAreDashes)
{
    auto column = [](const std::string& text, int left, const std::vector<int>& heights) {
        Line l = line(text, 20, 40);
        int y = 40;
        std::size_t n = 0;
        for (Glyph& g : l.glyphs)
            if (g.placed) {
                const int h = n < heights.size() ? heights[n] : 20;
                g.box = {left, y, 20, h};
                y += h + 4;
                ++n;
            }
        l.box = {left, 40, 20, y - 40};
        l.vertical = true;
        return l;
    };
    // FAX・0 3 1 2 5 4 0 1 3 8 4 8: the ones after 03 and 2540 are cells two rows high
    const std::vector<int> fax = {20, 20, 20, 20, 20, 20, 2, 20, 20, 20, 20, 2, 20, 20, 20, 20};
    const std::vector<int> tel = {20, 20, 20, 20, 20, 20, 2, 20, 20, 20, 20, 20, 2, 20, 20, 20, 20};
    const Items items = classify({column("渡辺 和也", 300, {}), column("10310023", 250, {}),
                                  column("東京都中央区日本橋本町4丁目18-4", 200, {}),
                                  column("TEL・0311254010482", 150, tel), column("FAX・031254013848", 100, fax),
                                  column("携帯・090-1111-2222", 50, {})},
                                 0);
    EXPECT_EQ(text(items, kZip), "103-0023");
    EXPECT_EQ(text(items, kAddress), "東京都中央区日本橋本町4丁目18-4");
    EXPECT_EQ(text(items, kTel), "03-2540-0482");
    EXPECT_EQ(text(items, kFax), "03-2540-3848");
    EXPECT_EQ(text(items, kTel2), "090-1111-2222");
    EXPECT_EQ(text(items, kMemo), "");
    // the dash between the numbers after 丁目, upright in its column, read as a one; a building's
    // word read twice in a column
    const Items blocks = classify({column("山本 亮", 300, {}), column("〒541-0053 大阪府大阪市中央区本町8丁目513", 250, {}),
                                   column("〒730-0031 広島県広島市中区紙屋町7丁目20125桔梗タワアー6F", 200, {}),
                                   column("TEL・06-3391-3814", 150, {})},
                                  0);
    EXPECT_EQ(text(blocks, kAddress), "大阪府大阪市中央区本町8丁目5-3");
    EXPECT_EQ(text(blocks, kAddress2), "広島県広島市中区紙屋町7丁目20-25桔梗タワー6F");
    const Items twice = classify({column("山本 亮", 300, {}), column("〒450-0002 名古屋市中村区名駅8丁目11-13大和ビピル13階", 250, {}),
                                  column("TEL・06-3391-3814", 150, {})},
                                 0);
    EXPECT_EQ(text(twice, kAddress), "名古屋市中村区名駅8丁目11-13大和ビル13階");
    // a code and a number whose flat dashes were lost: the number takes them from the card's
    // other number of the same exchange
    const Items lost = classify({column("田中 雅人", 300, {}), column("2208357", 250, {}),
                                 column("神奈川県横浜市西区みなとみらい5-5-16", 200, {}), column("T・045,936,1552", 150, {}),
                                 column("F.・.0459361341", 100, {})},
                                0);
    EXPECT_EQ(text(lost, kZip), "220-8357");
    EXPECT_EQ(text(lost, kTel), "045-936-1552");
    EXPECT_EQ(text(lost, kFax), "045-936-1341");
    // (on a card of rows the one is printed as such)
    const Items rows = classify({line("山本 亮", 80, 10), line("〒541-0053 大阪府大阪市中央区本町8丁目513", 28, 100)}, 0);
    EXPECT_EQ(text(rows, kAddress), "大阪府大阪市中央区本町8丁目513");
}

TEST(CardClassifier, AColumnTheReaderMadeLittleSenseOfIsNoMemo)
{
    // A worn column read as stray kanji between a card's name and its English name line: the
    // English line is the first memo, the column stays out of the memos (the reader still
    // gives it with the card's text). Read sure, the same column is a memo.
    struct Case {
        const char* row;
        bool unsure;
        const char* memo;
        const char* memo2;
    } cases[] = {
        {"read unsure", true, "Tomoko Ito", ""},
        {"read sure", false, "品質竹昌人部良代時", "Tomoko Ito"},
    };
    for (const Case& c : cases) {
        Line column = line("品質竹昌人部良代時", 30, 300);
        column.vertical = true;
        column.unsure = c.unsure;
        const Items items = classify({line("伊藤 智子", 80, 100), column, line("Tomoko Ito", 20, 600)}, 0);
        EXPECT_EQ(text(items, kMemo), c.memo) << c.row;
        EXPECT_EQ(text(items, kMemo2), c.memo2) << c.row;
        EXPECT_EQ(text(items, kName), "伊藤 智子") << c.row;
    }
}

// A line the reader was unsure of throughout is what worn print, specks or a logo came out
// as, no memo; an English line read surely stays, though a character of it is doubtful.
TEST(CardClassifier, LinesReadUnsureThroughoutAreNoMemo)
{
    struct Case {
        const char* text;
        float confidence;
        bool doubtful; // one character read at 60
        bool kept;
    } cases[] = {
        {"Hikari Research Institute", 99, true, true},
        {"Yumi Ito", 97, false, true},
        {"みらい投信由式会社", 91, false, false},
        {"Sern", 95, false, false},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines = {line("山田 太郎", 80, 10), line(c.text, 20, 100, c.confidence)};
        if (c.doubtful) lines[1].glyphs[1].confidence = 60;
        const Items items = classify(lines, 0);
        EXPECT_EQ(text(items, kMemo), c.kept ? c.text : "") << c.text;
        EXPECT_EQ(text(items, kName), "山田 太郎") << c.text;
    }
}

// A line of marks, or of a big character fallen apart into strokes beside a rule, is no memo;
// a memo with a mark or a dash in it stays.
TEST(CardClassifier, MarksAndStrokesBesideARuleAreNoMemo)
{
    struct Case {
        const char* text;
        bool kept;
    } cases[] = {{"ニ---", false}, {"*生一ソロ--", false}, {"*営業時間 9:00-18:00", true}, {"#645", true}};
    for (const Case& c : cases) {
        const Items items = classify({line("山田 太郎", 80, 10), line(c.text, 30, 120)}, 0);
        EXPECT_EQ(text(items, kMemo), c.kept ? c.text : "") << c.text;
        EXPECT_EQ(text(items, kName), "山田 太郎") << c.text;
    }
}

// Characters read as look-alikes that cannot stand where they are: the kana エ alone after a
// kanji of a company or a department is 工 (katakana words stay), and the third digit of a
// number set 3-4-4, a mobile's 0, is 0 where the reader offered it.
TEST(CardClassifier, LookAlikesThatCannotStandWhereTheyAreArePutRight)
{
    struct Case {
        const char* row;
        const char* company;
        const char* department;
        const char* mobile;
        bool zeroOffered; // the reader offered 0 beside the mobile's third digit
        const char* wantCompany;
        const char* wantDepartment;
        const char* wantMobile;
    } cases[] = {
        {"エ ending a company, in a department", "合同会社中央精エ", "設備エ務部", "079-3723-9321", true, "合同会社中央精工", "設備工務部",
         "070-3723-9321"},
        {"katakana words stay; no 0 offered", "光エレクトロニクス株式会社", "営業部", "079-3723-9321", false,
         "光エレクトロニクス株式会社", "営業部", "079-3723-9321"},
        {"numbers set otherwise stay", "株式会社エース", "営業部", "092-723-9321", true, "株式会社エース", "営業部", "092-723-9321"},
    };
    for (const Case& c : cases) {
        Line mobile = line(std::string("携帯 ") + c.mobile, 20, 400);
        if (c.zeroOffered) mobile.glyphs[5].candidates.push_back("0");
        const Items items = classify({line(c.company, 38, 10), line(c.department, 24, 60), line("山田 太郎", 80, 100),
                                      line("〒100-0001 東京都千代田区千代田1-1", 20, 300), mobile},
                                     0);
        EXPECT_EQ(text(items, kCompany), c.wantCompany) << c.row;
        EXPECT_EQ(text(items, kDepartment), c.wantDepartment) << c.row;
        EXPECT_EQ(text(items, kTel), c.wantMobile) << c.row;
    }
}

// 第 takes a number: a character after it read unsure with a numeral among its alternatives
// lost the numeral into it ("第ビル", ビ offering ニ); one read surely, or offering none, stays.
TEST(CardClassifier, ABuildingsOrdinalTheReaderLostComesBackFromItsAlternatives)
{
    struct Case {
        const char* row;
        float confidence;
        std::vector<std::string> alternatives;
        const char* want;
    } cases[] = {
        {"ニ offered", 85, {"ニ", "志"}, "大阪府大阪市北区梅田7丁目2番5号桜川第二ビル 13階"},
        {"三 offered", 80, {"デ", "三"}, "大阪府大阪市北区梅田7丁目2番5号桜川第三ビル 13階"},
        {"read surely", 98, {"ニ"}, "大阪府大阪市北区梅田7丁目2番5号桜川第ビル 13階"},
        {"no numeral offered", 85, {"ピ"}, "大阪府大阪市北区梅田7丁目2番5号桜川第ビル 13階"},
    };
    for (const Case& c : cases) {
        Line address = line("〒530-0001 大阪府大阪市北区梅田7丁目2番5号 桜川第ビル 13階", 24, 300);
        for (Glyph& g : address.glyphs)
            if (g.ch == "ビ") {
                g.confidence = c.confidence;
                g.candidates.insert(g.candidates.end(), c.alternatives.begin(), c.alternatives.end());
            }
        const Items items = classify({line("山田 太郎", 80, 100), address}, 0);
        EXPECT_EQ(text(items, kAddress), c.want) << c.row;
    }
}

// Fields printed twice agree. The mail and the web address print the domain twice: a
// character worn in one is taken from the other where the other read it surer; domains further
// apart stay as read. Telephone and fax numbers share their area code and exchange on most
// cards: a digit of that part read unsure in one is taken from the other where that one read it
// surer; the last groups, and numbers read alike surely, stay.
TEST(CardClassifier, FieldsPrintedTwiceTakeTheSurerReading)
{
    struct Case {
        const char* first;
        const char* second;
        int wornFirst;  // index of a character read unsure in the first line (its label counted), or -1
        int wornSecond; // the same in the second line
        int firstItem, secondItem;
        const char* firstOut;
        const char* secondOut;
    } cases[] = {
        {"E-mail sakamoto@chuo-sckkei.jp", "URL https://www.chuo-sekkei.jp", 22, -1, kMail, kMemo,
         "sakamoto@chuo-sekkei.jp", "https://www.chuo-sekkei.jp"},
        {"E-mail h.sakamoto@manuyama-k.co.jp", "URL http://maruyama-kco.jp/", 20, -1, kMail, kMemo,
         "h.sakamoto@maruyama-k.co.jp", "http://maruyama-k.co.jp/"},
        {"E-mail endo@aozora-pub.jp", "URL www.aozora-pvb.jp", -1, 16, kMail, kMemo, "endo@aozora-pub.jp",
         "www.aozora-pub.jp"},
        {"E-mail ito@abc-trading.co.jp", "URL www.abc.jp", -1, -1, kMail, kMemo, "ito@abc-trading.co.jp", "www.abc.jp"},
        // a letter beside its double in one only: doubled by the reader or lost by the other
        {"E-mail y.kondo@sakura-sys.co.jp", "URL www.sakura-syss.co.jp", -1, -1, kMail, kMemo,
         "y.kondo@sakura-sys.co.jp", "www.sakura-syss.co.jp"},
        {"TEL 087-183-4763", "FAX 087-184-4764", 10, -1, kTel, kFax, "087-184-4763", "087-184-4764"},
        {"TEL 025-699-3579", "FAX 025-099-3570", -1, 8, kTel, kFax, "025-699-3579", "025-699-3570"},
        {"TEL 03-5555-1111", "FAX 03-5556-2222", -1, -1, kTel, kFax, "03-5555-1111", "03-5556-2222"},
        {"TEL 0263-41-6576", "FAX 026-341-6577", 6, -1, kTel, kFax, "0263-41-6576", "026-341-6577"},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines = {line("山田 太郎", 80, 10), line(c.first, 28, 100), line(c.second, 28, 140)};
        if (c.wornFirst >= 0) lines[1].glyphs[static_cast<std::size_t>(c.wornFirst)].confidence = 50;
        if (c.wornSecond >= 0) lines[2].glyphs[static_cast<std::size_t>(c.wornSecond)].confidence = 50;
        const Items items = classify(lines, 0);
        EXPECT_EQ(text(items, c.firstItem), c.firstOut) << c.first;
        EXPECT_EQ(text(items, c.secondItem), c.secondOut) << c.second;
    }
}

TEST(CardClassifier, ReadingsAreRomanisedAsCardsPrintNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"いとう", "ito"},   {"いのうえ", "inoue"}, {"おおの", "ono"},       {"ゆうこ", "yuko"},
        {"しょうた", "shota"}, {"はっとり", "hattori"}, {"きっちり", "kitchiri"}, {"ジュン", "jun"},
        {"やまだ1", ""},
    };
    for (const auto& [kana, roman] : cases) EXPECT_EQ(romanised(kana), roman) << kana;
}

// A romanised name and a mail user read with a letter or two worn are put right from the
// reading; the ways one name is romanised differently, and users that are no family name,
// stay as printed.
TEST(CardClassifier, ARomanisedNameWornIsPutRightFromTheReading)
{
    struct Case {
        const char* reading;
        const char* memo;
        const char* mail;
        const char* memoOut;
        const char* mailOut;
    } cases[] = {
        {"ふじた たくや", "Takuya Fuyta", "fajita@example.jp", "Takuya Fujita", "fujita@example.jp"},
        {"あおき はなこ", "https://www.example.jp Hanako Aok", "k.aokl@example.jp", "https://www.example.jp Hanako Aoki",
         "k.aoki@example.jp"},
        {"なかむら けん", "Nakamura Kcn", "k.nakamurad@example.jp", "Nakamura Ken", "k.nakamura@example.jp"},
        // printed otherwise: long vowels and h written out, m for n, an initial glued, no name
        {"いとう ゆうこ", "Yuuko Itoh", "itou@example.jp", "Yuuko Itoh", "itou@example.jp"},
        {"ほんま しんじ", "Sinji Homma", "tyamada@example.jp", "Sinji Homma", "tyamada@example.jp"},
        {"さとう けい", "Sales Dept", "info@example.jp", "Sales Dept", "info@example.jp"},
        {"あおき なおき", "Naoki Aoki", "aoki@example.jp", "Naoki Aoki", "aoki@example.jp"}, // either order
        // the dictionary's reading (not printed) of a given name is a guess: 浩 may be Hiroshi;
        // its family name's mends the family name
        {"*まえだ きよし", "Hiroshi Maeba", "maeba@example.jp", "Hiroshi Maeda", "maeda@example.jp"},
        // a sound voiced in one reading of a name and not in another (中田: Nakata, Nakada)
        {"なかた けん", "Ken Nakada", "nakada@example.jp", "Ken Nakada", "nakada@example.jp"},
    };
    for (const Case& c : cases) {
        Items items;
        auto put = [&](int n, const std::string& t, bool placed = true) {
            for (const std::string& ch : utf8Chars(t)) {
                Glyph g;
                g.ch = ch;
                g.confidence = 95;
                g.placed = placed;
                items[n - 1].glyphs.push_back(g);
            }
        };
        const std::string reading = c.reading;
        if (reading[0] == '*') put(kReading, reading.substr(1), false);
        else put(kReading, reading);
        put(kMemo, c.memo);
        put(kMail, c.mail);
        mendRomanisedName(items);
        EXPECT_EQ(text(items, kMemo), c.memoOut) << c.memo;
        EXPECT_EQ(text(items, kMail), c.mailOut) << c.mail;
    }
}

TEST(CardClassifier, CorrectedCharactersAreMarkedAndKeepTheirPlace)
{
    const Items items = classify({line("TEL Q3-1234-5678", 28, 10)}, 0);
    const Item& tel = items[kTel - 1];
    ASSERT_EQ(tel.text(), "03-1234-5678");
    EXPECT_EQ(tel.glyphs[0].status, kCorrected);
    EXPECT_EQ(tel.glyphs[0].candidates.front(), "0");
    EXPECT_TRUE(tel.glyphs[0].placed);
    EXPECT_EQ(tel.glyphs[1].status, kSure);
}

} // namespace

// A number read with its last dash lost ends in a subscriber number of four digits; numbers
// that part otherwise (free-dial, shared-cost) and numbers printed without dashes stay.
TEST(CardClassifier, ANumberThatLostItsLastDashEndsInFourDigits)
{
    struct Case {
        const char* printed;
        const char* want;
    } cases[] = {
        {"TEL 054-5934600", "054-593-4600"},
        {"TEL 0263-514699", "0263-51-4699"},
        {"携帯 090-33517494", "090-3351-7494"},
        {"TEL 054-593-4600", "054-593-4600"},
        {"TEL 0545934600", "0545934600"},
        {"TEL 0120-524817", "0120-524817"},
        {"TEL 0570-064555", "0570-064555"},
    };
    for (const Case& c : cases) {
        const Items items = classify({line("株式会社テスト商事", 38, 10), line("山田 太郎", 80, 60), line(c.printed, 28, 160)}, 0);
        EXPECT_EQ(text(items, kTel), c.want) << c.printed;
    }
}

// The card's text of a column keeps the dashes its upright digits stand around, however the
// reader took the short stroke a dash is in a column; marks elsewhere, and lines of a row, stay.
TEST(CardClassifier, MarksBetweenDigitsOfAColumnAreDashes)
{
    struct Case {
        const char* read;
        bool vertical;
        const char* want;
    } cases[] = {
        {"450,0002", true, "450-0002"},
        {"T・052','759,,7896", true, "T・052-759-7896"},
        {"名駅4・19’30白鷺ビル", true, "名駅4-19-30白鷺ビル"},
        {"０５２，７５９｜７８９６", true, "０５２－７５９－７８９６"},
        {"T・052", true, "T・052"},            // (a label's mark is no dash)
        {"4119-30", true, "4119-30"},           // (a one stays a one)
        {"12,,,,3", true, "12,,,,3"},           // (a run longer than a worn dash is no dash)
        {"1,000円 3.5", false, "1,000円 3.5"},  // (a row keeps its marks)
    };
    for (const Case& c : cases) {
        Line l = line(c.read, 20, 10);
        l.vertical = c.vertical;
        mendColumnDashes(l);
        EXPECT_EQ(l.text(), c.want) << c.read;
    }
    Line l = line("03,1234", 20, 10);
    l.vertical = true;
    mendColumnDashes(l);
    ASSERT_EQ(l.glyphs.size(), 7u);
    EXPECT_EQ(l.glyphs[2].status, kCorrected);
    EXPECT_EQ(l.glyphs[2].candidates.front(), "-");
    EXPECT_EQ(l.glyphs[3].status, kSure);
}

// The column reader now and then reads a katakana twice: of two in a row down a column one
// goes (katakana words hold no such pair); kanji (a department's last before a title), hiragana,
// digits and a row's characters stay.
TEST(CardClassifier, AKatakanaAColumnReadTwiceIsOneKatakana)
{
    struct Case {
        const char* read;
        bool vertical;
        const char* want;
    } cases[] = {
        {"大和第ニニビル9階", true, "大和第ニビル9階"},
        {"コンサルルタント", true, "コンサルタント"},
        {"東京支店営業課課長", true, "東京支店営業課課長"},
        {"佐々木 ささき", true, "佐々木 ささき"},
        {"4-11-19 〒100-0011", true, "4-11-19 〒100-0011"},
        {"大和第ニニビル", false, "大和第ニニビル"},
    };
    for (const Case& c : cases) {
        Line l = line(c.read, 20, 10);
        l.vertical = c.vertical;
        mendColumnDashes(l);
        EXPECT_EQ(l.text(), c.want) << c.read;
    }
}

// A dash set upright between upright digits in a column is a thin stroke shorter than the
// digits (or, full-width, far thinner than a one): the reader's one in its place is the dash,
// and a dash it left out is put in; a one of a digit's height stays, and a column whose
// characters do not align with its ink stays as read.
TEST(CardClassifier, AnUprightDashReadAsOneOrLostInAColumnIsADash)
{
    // runs of ink down a column 30 wide: K a kanji, D a digit, F a full-width one, O a one, t a
    // short stroke, L a long hairline, s a speck
    auto runs = [](const std::string& shape) {
        std::vector<Rect> out;
        int y = 40;
        for (char c : shape) {
            const Rect r = c == 'K' ? Rect{300, y, 30, 30}
                         : c == 'D' ? Rect{307, y, 17, 25}
                         : c == 'F' ? Rect{301, y, 27, 34}
                         : c == 'O' ? Rect{312, y, 7, 25}
                         : c == 't' ? Rect{314, y, 3, 12}
                         : c == 'L' ? Rect{314, y, 2, 26}
                                    : Rect{310, y, 3, 3};
            out.push_back(r);
            y += r.height + 6;
        }
        return out;
    };
    struct Case {
        const char* read;
        const char* shape;
        const char* want;
    } cases[] = {
        {"名駅4119-30白鷺", "KKDtOD tDDKK", "名駅4-19-30白鷺"},
        {"4500002", "DDDtDDDD", "450-0002"},
        {"０８２１６３６", "DDDLDDD", "０８２－６３６"},
        {"8丁目11113", "DKKOOtOD", "8丁目11-13"},
        {"F・.0527595044", "DsDDDtDDDtDDDD", "F・.052-759-5044"}, // (a mark read twice is no digit)
        {"TEL:03548419235", "DDDssDDtDDDDtDDDD", "TEL:03-5484-9235"}, // (a colon's two dots)
        {"0611340816475", "DDtDDDDtDDDD", "06-3408-6475"},             // (a stroke read as two ones)
        {"０５２１５０４", "FFFLFFF", "０５２－５０４"},
        {"名駅4119-30白鷺", "KKDOODtDDKK", "名駅4119-30白鷺"},  // (ones as tall as digits)
        {"TEL0311", "DDDtDDOO", "TEL0311"},                    // (a letter before the stroke)
        {"名駅4119-30", "KsKsDsstsOsDsstsDsDs", "名駅4119-30"}, // (specks: no alignment to trust)
    };
    for (const Case& c : cases) {
        Line l = line(c.read, 30, 40);
        l.vertical = true;
        std::string shape = c.shape;
        std::erase(shape, ' ');
        const std::vector<Rect> r = runs(shape);
        l.box = {300, 40, 30, r.back().bottom() - 40};
        mendColumnTicks(l, r);
        EXPECT_EQ(l.text(), c.want) << c.read << " " << c.shape;
    }
}

} // namespace classify_test
