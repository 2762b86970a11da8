// The varied card set: each card drawn from its own seed with what real cards vary: where the
// blocks stand and how they are aligned, one or two columns, logos, rules and bands of colour,
// eight Japanese font families and three Latin ones, sizes from 8 to 24 pt, English lines and
// romanised names, several telephone, fax, mail and web lines with and without labels, and
// vertical cards (mostly portrait) whose Latin parts stand sideways in a column or horizontal
// below the columns.

#include "tools/cardrecog/synthset.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <random>

namespace synthset {

// One line of text with all that is needed to set it. compose fills it in points at full size; the
// drawing code applies its own shrinking factor on top.
struct TLine {
    std::string text;
    double pt = 8;
    std::string font;
    bool bold = false;
    int grey = 0;            // ink
    std::string prefix;      // a smaller text before it on the same baseline (a title before the name)
    double prefixPt = 0;
    bool upright = true;     // vertical: characters one under the other; false: set sideways
};

// The plan of one card: compose chooses everything here, and the drawing functions only read it,
// so a design can be drawn again with the same result. Positions are not stored, since they follow
// from font metrics at drawing time.
struct Design {
    bool vertical = false, portrait = false, english = false;
    int layout = 0;          // horizontal: 0 stacked, 1 name first, 2 two columns, 3 centred
    int align[3] = {0, 0, 0}; // top, middle, bottom block: 0 left, 1 centre, 2 right
    std::vector<TLine> top, middle, bottom; // horizontal blocks; vertical: columns (top) and footer (bottom)
    int logo = 0;            // 0 none, 1 square, 2 disc, 3 ring, 4 a letter in a disc
    bool logoCorner = false; // the logo in the corner instead of beside the company
    int band = 0;            // 0 none, 1 top, 2 left edge, 3 bottom
    int bandGrey = 120;
    int rule = 0;            // 0 none, 1 a rule above the contacts, 2 under the company
    int ruleGrey = 0;
    double margin = 18;      // points
    // Counts from the right, as the columns are drawn from the right edge. Drawing gives this
    // column more room and a lower start.
    int nameColumn = 0;      // vertical: index of the name's column
};

namespace varied {

// kGiven uses this type for given names too, so giv.familyKana in compose is the reading of the
// given name.
struct Person {
    const char* family;
    const char* familyKana;
    const char* familyRoman;
};
const Person kFamilies[] = {
    {"山田", "やまだ", "Yamada"},   {"佐藤", "さとう", "Sato"},       {"鈴木", "すずき", "Suzuki"},
    {"高橋", "たかはし", "Takahashi"}, {"田中", "たなか", "Tanaka"},  {"伊藤", "いとう", "Ito"},
    {"渡辺", "わたなべ", "Watanabe"}, {"中村", "なかむら", "Nakamura"}, {"小林", "こばやし", "Kobayashi"},
    {"加藤", "かとう", "Kato"},     {"吉田", "よしだ", "Yoshida"},   {"山本", "やまもと", "Yamamoto"},
    {"松本", "まつもと", "Matsumoto"}, {"井上", "いのうえ", "Inoue"}, {"木村", "きむら", "Kimura"},
    {"斎藤", "さいとう", "Saito"},   {"清水", "しみず", "Shimizu"},   {"森", "もり", "Mori"},
    {"池田", "いけだ", "Ikeda"},     {"橋本", "はしもと", "Hashimoto"}, {"石川", "いしかわ", "Ishikawa"},
    {"前田", "まえだ", "Maeda"},     {"藤田", "ふじた", "Fujita"},    {"岡田", "おかだ", "Okada"},
    {"長谷川", "はせがわ", "Hasegawa"}, {"村上", "むらかみ", "Murakami"}, {"近藤", "こんどう", "Kondo"},
    {"坂本", "さかもと", "Sakamoto"}, {"遠藤", "えんどう", "Endo"},  {"青木", "あおき", "Aoki"},
};
const Person kGiven[] = {
    {"太郎", "たろう", "Taro"},     {"花子", "はなこ", "Hanako"},   {"一郎", "いちろう", "Ichiro"},
    {"美咲", "みさき", "Misaki"},   {"健太", "けんた", "Kenta"},    {"陽子", "ようこ", "Yoko"},
    {"誠", "まこと", "Makoto"},     {"直樹", "なおき", "Naoki"},    {"大輔", "だいすけ", "Daisuke"},
    {"裕子", "ゆうこ", "Yuko"},     {"翔太", "しょうた", "Shota"},  {"明美", "あけみ", "Akemi"},
    {"浩", "ひろし", "Hiroshi"},    {"恵子", "けいこ", "Keiko"},    {"隆", "たかし", "Takashi"},
    {"智子", "ともこ", "Tomoko"},   {"修", "おさむ", "Osamu"},      {"由美", "ゆみ", "Yumi"},
    {"拓也", "たくや", "Takuya"},   {"真理子", "まりこ", "Mariko"},
};
// The stem carries no legal form; compose puts one before or after it. The domain serves both the
// mail and the web address, so the two agree on a card.
struct Company {
    const char* stem;
    const char* english;
    const char* domain;
};
const Company kCompanies[] = {
    {"テスト商事", "Test Shoji", "tesuto-shoji.co.jp"},
    {"東宏ソリューションズ", "Toko Solutions", "toko-sol.co.jp"},
    {"中央設計", "Chuo Sekkei", "chuo-sekkei.jp"},
    {"みらい技研", "Mirai Giken", "mirai-giken.jp"},
    {"北日本物産", "Kitanihon Bussan", "kitanihon.co.jp"},
    {"青空出版", "Aozora Publishing", "aozora-pub.jp"},
    {"大和精機", "Yamato Seiki", "yamato-seiki.co.jp"},
    {"信州ネットワーク", "Shinshu Network", "shinshu-net.jp"},
    {"さくらシステム", "Sakura System", "sakura-sys.co.jp"},
    {"日本データサービス", "Nihon Data Service", "nds.co.jp"},
    {"光洋電機", "Koyo Denki", "koyo-denki.co.jp"},
    {"アルファ企画", "Alpha Kikaku", "alpha-kikaku.jp"},
    {"丸山建設", "Maruyama Kensetsu", "maruyama-k.co.jp"},
    {"ひかり総合研究所", "Hikari Research Institute", "hikari-ri.jp"},
};
const char* const kDepartments[] = {"営業部", "第一営業部", "営業本部 第二営業課", "設計部", "総務部 人事課",
                                    "開発部", "企画課", "技術本部", "システム開発部", "経理部",
                                    "東京支店 営業課", "品質管理室", "マーケティング部", "研究開発センター",
                                    "海外事業部"};
const char* const kTitles[] = {"課長", "主任", "部長", "係長", "取締役", "マネージャー", "代表取締役社長",
                               "部長代理", "課長補佐", "チーフエンジニア", "執行役員", "副部長"};
// One record keeps zip, address, area code and Latin address consistent with each other. The area
// code may have two to four digits, which phoneOf evens out.
struct Place {
    const char* zip;
    const char* address;
    const char* area;     // telephone area code
    const char* roman;    // the address in Latin letters, without the number
};
const Place kPlaces[] = {
    {"060-0042", "北海道札幌市中央区大通西", "011", "Odori-nishi, Chuo-ku, Sapporo"},
    {"100-0005", "東京都千代田区丸の内", "03", "Marunouchi, Chiyoda-ku, Tokyo"},
    {"220-0012", "神奈川県横浜市西区みなとみらい", "045", "Minatomirai, Nishi-ku, Yokohama"},
    {"260-0028", "千葉県千葉市中央区新町", "043", "Shinmachi, Chuo-ku, Chiba"},
    {"330-0063", "埼玉県さいたま市浦和区高砂", "048", "Takasago, Urawa-ku, Saitama"},
    {"390-0811", "長野県松本市中央", "0263", "Chuo, Matsumoto-shi, Nagano"},
    {"390-0815", "長野県松本市深志", "0263", "Fukashi, Matsumoto-shi, Nagano"},
    {"420-0857", "静岡県静岡市葵区御幸町", "054", "Miyukicho, Aoi-ku, Shizuoka"},
    {"460-0008", "愛知県名古屋市中区栄", "052", "Sakae, Naka-ku, Nagoya"},
    {"530-0001", "大阪府大阪市北区梅田", "06", "Umeda, Kita-ku, Osaka"},
    {"600-8216", "京都府京都市下京区東塩小路町", "075", "Higashishiokojicho, Shimogyo-ku, Kyoto"},
    {"650-0001", "兵庫県神戸市中央区加納町", "078", "Kanocho, Chuo-ku, Kobe"},
    {"730-0011", "広島県広島市中区基町", "082", "Motomachi, Naka-ku, Hiroshima"},
    {"760-0023", "香川県高松市寿町", "087", "Kotobukicho, Takamatsu-shi, Kagawa"},
    {"810-0001", "福岡県福岡市中央区天神", "092", "Tenjin, Chuo-ku, Fukuoka"},
    {"860-0806", "熊本県熊本市中央区花畑町", "096", "Hanabatacho, Chuo-ku, Kumamoto"},
    {"900-0015", "沖縄県那覇市久茂地", "098", "Kumoji, Naha-shi, Okinawa"},
    {"950-0087", "新潟県新潟市中央区東大通", "025", "Higashi-odori, Chuo-ku, Niigata"},
    {"980-0021", "宮城県仙台市青葉区中央", "022", "Chuo, Aoba-ku, Sendai"},
    {"981-3221", "宮城県仙台市泉区根白石", "022", "Nenoshiroishi, Izumi-ku, Sendai"},
};
const char* const kBuildings[] = {"中央ビル5F", "第2MKビル 3階", "ミナトタワー12F", "本町ビル2階", "駅前センタービル 8F",
                                  "グランドビル301"};
const char* const kJapaneseFonts[] = {"IPAGothic",   "IPAPGothic",  "IPAMincho",        "IPAPMincho",
                                      "IPAexGothic", "IPAexMincho", "Noto Sans CJK JP", "Noto Serif CJK JP"};
const char* const kLatinFonts[] = {"Nimbus Sans", "DejaVu Sans", "Nimbus Roman"};
const char* const kEnglishTitles[] = {"Sales Manager", "Director", "Senior Engineer", "General Manager",
                                      "Project Leader", "President"};

// The single source of chance for a card. The mt19937 sequence is fixed by the C++ standard, but
// the way uniform_real_distribution uses it is left to the library, so chance and range may give
// other values with another standard library.
struct Rng {
    std::mt19937 g;
    explicit Rng(unsigned s) : g(s) {}
    // Gives 0 to n - 1; n must be positive, as it is the divisor.
    int below(int n) { return static_cast<int>(g() % static_cast<unsigned>(n)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g) < p; }
    double range(double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); }
    template <class T, std::size_t N> const T& pick(const T (&a)[N]) { return a[below(N)]; }
};

std::string digits(Rng& r, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.below(10));
    return s;
}

// A Japanese number of ten digits with its area code.
std::string phoneOf(Rng& r, const std::string& area)
{
    // Ten digits in all: area code "03" is followed by 4 and 4 digits, "0263" by 2 and 4.
    return area + "-" + digits(r, 10 - static_cast<int>(area.size()) - 4) + "-" + digits(r, 4);
}

// Two of the three forms contain 丁目. The English branch of compose looks for that text to see
// whether the number can stand in a Latin address.
std::string streetNumber(Rng& r)
{
    switch (r.below(3)) {
    case 0: return std::to_string(1 + r.below(5)) + "-" + std::to_string(1 + r.below(20)) + "-" + std::to_string(1 + r.below(30));
    case 1: return std::to_string(1 + r.below(5)) + "丁目" + std::to_string(1 + r.below(20)) + "番" + std::to_string(1 + r.below(30)) + "号";
    default: return std::to_string(1 + r.below(5)) + "丁目" + std::to_string(1 + r.below(20)) + "-" + std::to_string(1 + r.below(30));
    }
}

// An empty value leaves no key behind, so a field the card lacks is absent from the truth rather
// than present and blank.
void put(cardrender::Card& c, const std::string& k, const std::string& v)
{
    if (!v.empty()) c.fields[k] = v;
}

// The content and look of one card, and its truth.
std::shared_ptr<const Design> compose(unsigned seed, bool vertical, bool english, cardrender::Card& truth)
{
    // Every choice below is taken from this one stream in order. Adding, removing or moving a draw
    // changes everything drawn after it, and with it the cards of existing seeds. Draws behind &&
    // or ?: happen only when that branch is reached.
    Rng r(seed);
    auto d = std::make_shared<Design>();
    d->vertical = vertical;
    d->english = english;
    d->portrait = vertical && r.chance(0.8);
    const std::string jfont = r.pick(kJapaneseFonts);
    // Half of the cards set their Latin text in the Japanese font as well. English cards replace
    // that choice further down.
    const std::string lfont = r.chance(0.5) ? jfont : std::string(r.pick(kLatinFonts));
    // Seven cards in ten are pure black; the others take a grey from 0 to 69. The one value is
    // used for all lines of the card.
    const int ink = r.chance(0.7) ? 0 : r.below(70);
    const Person& fam = r.pick(kFamilies);
    const Person& giv = r.pick(kGiven);
    const Company& co = r.pick(kCompanies);
    const Place& pl = r.pick(kPlaces);
    truth = {};
    truth.english = english;
    d->margin = r.range(12, 22);

    // Contents.
    std::string name, reading, roman = std::string(giv.familyRoman) + " " + fam.familyRoman;
    // Of five equally likely values, 0 joins the names, 1 puts a full-width space between them,
    // and 2 to 4 an ordinary space.
    const int nameSpace = r.below(5);
    name = std::string(fam.family) + (nameSpace == 0 ? "" : nameSpace == 1 ? "　" : " ") + giv.family;
    reading = std::string(fam.familyKana) + " " + giv.familyKana;
    std::string company;
    switch (r.below(6)) {
    case 0: case 1: company = std::string("株式会社") + co.stem; break;
    case 2: case 3: company = std::string(co.stem) + "株式会社"; break;
    case 4: company = std::string("有限会社") + co.stem; break;
    default: company = std::string("合同会社") + co.stem; break;
    }
    // The second draw is made only when the first fails, so the shares are 60% "Co., Ltd.", 20%
    // "Inc." and 20% "Corporation".
    const std::string englishCompany = std::string(co.english) + (r.chance(0.6) ? " Co., Ltd." : r.chance(0.5) ? " Inc." : " Corporation");
    std::string dept = r.chance(0.85) ? r.pick(kDepartments) : "";
    std::string title = r.chance(0.85) ? r.pick(kTitles) : "";
    // Setting bit 0x20 turns an ASCII capital into its small letter, so Taro Yamada gets
    // "t.yamada" or just "yamada" as his mail name.
    const std::string local = r.chance(0.5) ? std::string(1, giv.familyRoman[0] | 0x20) + "." : std::string();
    std::string mailUser = local + fam.familyRoman;
    for (char& ch : mailUser) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string mail = mailUser + "@" + co.domain;
    // Drawn before it is known whether the card has a web address at all, so this draw is used up
    // on every card.
    const int urlForm = r.below(3);
    const std::string url = !r.chance(0.55) ? std::string()
                            : urlForm == 0  ? std::string("https://www.") + co.domain
                            : urlForm == 1  ? std::string("www.") + co.domain
                                            : std::string("http://") + co.domain + "/";
    const std::string tel = phoneOf(r, pl.area);
    std::string fax = r.chance(0.8) ? tel : std::string();
    // The fax number is the telephone number with its last digit moved on by one, 9 becoming 0.
    // The two therefore look almost alike and can be told apart by that digit or the label.
    if (!fax.empty()) fax.back() = fax.back() == '9' ? '0' : static_cast<char>(fax.back() + 1);
    const std::string mobile = r.chance(0.3) ? std::string(r.chance(0.5) ? "090" : "080") + "-" + digits(r, 4) + "-" + digits(r, 4) : "";
    const std::string street = streetNumber(r);
    const std::string building = r.chance(0.4) ? r.pick(kBuildings) : "";

    // Common defaults for a line: the card's ink, and the Latin or Japanese font chosen above.
    // Bold, prefix and direction are set afterwards by those callers that need them.
    auto line = [&](const std::string& text, double pt, bool latin = false) {
        TLine l;
        l.text = text;
        l.pt = pt;
        l.font = latin ? lfont : jfont;
        l.grey = ink;
        return l;
    };

    if (english) {
        const std::string etitle = r.pick(kEnglishTitles);
        const std::string ename = roman;
        // A number written with 丁目 does not fit a Latin address, so the fixed 2-3-15 takes its
        // place; the plain hyphenated form is kept. The same string goes into the truth and onto
        // the card.
        const std::string eaddress = std::string(street.find("丁目") == std::string::npos ? street : "2-3-15") + " " + pl.roman;
        put(truth, "名前", ename);
        put(truth, "会社", englishCompany);
        put(truth, "役職", etitle);
        put(truth, "〒", pl.zip);
        put(truth, "住所", eaddress);
        put(truth, "TEL", tel);
        put(truth, "FAX", fax);
        put(truth, "E-MAIL", mail);
        put(truth, "ﾒﾓ", url);
        auto el = [&](const std::string& t, double pt) {
            TLine l = line(t, pt, true);
            // An English card must not use the Japanese font, so when both fonts are the same a
            // Latin one is drawn instead. That happens for each line, so one card may mix Latin
            // fonts.
            l.font = lfont == jfont ? std::string(r.pick(kLatinFonts)) : lfont;
            return l;
        };
        d->top.push_back(el(englishCompany, r.range(10, 15)));
        d->top.back().bold = r.chance(0.5);
        d->middle.push_back(el(ename, r.range(16, 24)));
        d->middle.push_back(el(etitle, r.range(8, 10)));
        d->bottom.push_back(el(eaddress + " " + pl.zip, r.range(7.5, 9)));
        const double small = r.range(7.5, 9);
        if (fax.empty()) d->bottom.push_back(el("Tel: " + tel, small));
        else d->bottom.push_back(el("Tel: " + tel + "   Fax: " + fax, small));
        d->bottom.push_back(el((r.chance(0.5) ? "Email: " : "E-mail ") + mail, small));
        if (!url.empty()) d->bottom.push_back(el(url, small));
        d->layout = r.below(4);
        for (int& a : d->align) a = r.below(3);
        // Layout 3 centres every block. The alignments are drawn first all the same, so the draws
        // that follow do not depend on the layout.
        if (d->layout == 3) for (int& a : d->align) a = 1;
        d->logo = r.chance(0.4) ? 1 + r.below(4) : 0;
        d->rule = r.chance(0.3) ? 1 + r.below(2) : 0;
        d->band = r.chance(0.25) ? 1 + r.below(3) : 0;
        // From 40 to 209. The horizontal drawing also takes the logo's shade from this value, even
        // on a card without a band.
        d->bandGrey = 40 + r.below(170);
        return d;
    }

    // Which of the extras this card prints.
    const bool printReading = r.chance(0.45);
    const bool printRoman = r.chance(0.35);
    const bool printEnglishCompany = r.chance(0.3);
    // Possible only on horizontal cards with a title, since the title then becomes the prefix of
    // the name line and has no line of its own.
    const bool titleBeforeName = !vertical && !title.empty() && r.chance(0.15);
    const bool zipOwnLine = r.chance(0.3);
    const bool zipMark = r.chance(0.85);
    truth.printReading = printReading;
    put(truth, "名前", name);
    // The reading is part of the truth whether it is printed or not; truth.printReading tells
    // which case this is.
    put(truth, "名前ﾖﾐ", reading);
    put(truth, "会社", company);
    put(truth, "部署", dept);
    put(truth, "役職", title);
    put(truth, "〒", pl.zip);
    // The truth holds the address as one string without spaces between its parts, although the
    // building is printed on its own line or column.
    put(truth, "住所", std::string(pl.address) + street + building);
    put(truth, "TEL", tel);
    put(truth, "TEL2", mobile);
    put(truth, "FAX", fax);
    put(truth, "E-MAIL", mail);
    // The memos: the web address first, then the English lines in reading order.
    std::vector<std::string> memos;
    if (!url.empty()) memos.push_back(url);
    if (printEnglishCompany) memos.push_back(englishCompany);
    if (printRoman) memos.push_back(roman);
    // The first memo present gets the first field and the rest are joined in the second. Without a
    // web address but with both English lines, ﾒﾓ is the English company and ﾒﾓ2 the romanised
    // name; with a single memo ﾒﾓ2 stays absent.
    if (!memos.empty()) put(truth, "ﾒﾓ", memos[0]);
    std::string memo2;
    for (std::size_t i = 1; i < memos.size(); ++i) memo2 += (memo2.empty() ? "" : " ") + memos[i];
    put(truth, "ﾒﾓ2", memo2);

    // Labels.
    static const char* const kTelLabels[][2] = {{"TEL ", "FAX "},   {"TEL:", "FAX:"},  {"Tel. ", "Fax. "},
                                                {"T ", "F "},       {"T.", "F."},      {"電話 ", "FAX "},
                                                {"TEL.", "FAX."},   {"TEL／", "FAX／"}, {"Tel ", "Fax "}};
    // Telephone and fax labels are picked as a pair so that both are written in the same style.
    const auto& tl = r.pick(kTelLabels);
    // Only a card with a single number may leave out the label; with a fax or mobile number beside
    // it nothing would show which is which.
    const bool unlabelledTel = fax.empty() && mobile.empty() && r.chance(0.4);
    static const char* const kMobileLabels[] = {"携帯 ", "Mobile ", "M.", "携帯:"};
    static const char* const kMailLabels[] = {"E-mail ", "E-mail:", "Mail ", "e-mail ", "Email:", "", "E-Mail "};
    static const char* const kUrlLabels[] = {"URL ", "URL:", "Web ", "", ""};
    const std::string mailLabel = r.pick(kMailLabels), urlLabel = r.pick(kUrlLabels);
    const std::string telText = (unlabelledTel ? "" : std::string(tl[0])) + tel;
    const std::string faxText = fax.empty() ? "" : std::string(tl[1]) + fax;
    const std::string mobileText = mobile.empty() ? "" : std::string(r.pick(kMobileLabels)) + mobile;
    const std::string mailText = mailLabel + mail;
    const std::string urlText = url.empty() ? "" : urlLabel + url;
    const std::string zipText = (zipMark ? "〒" : "") + std::string(pl.zip);
    const std::string addressText = std::string(pl.address) + street;

    // The company stays smaller than the name: its limit is 13 pt against a name of at least 16,
    // and rises to 16 only when the name is above 19.
    const double namePt = r.range(16, 24), companyPt = r.range(9, namePt > 19 && r.chance(0.5) ? 16 : 13);
    const double small = r.range(7.5, 9.5), deptPt = r.range(8, 10.5);

    if (!vertical) {
        // Top: the company (with its English name), middle: department, title, reading, name,
        // romanised name; bottom: the contacts.
        d->top.push_back(line(company, companyPt));
        d->top.back().bold = r.chance(0.5);
        // Six tenths of the company's size but not below 7 pt: 15 pt gives 9, while 10 pt would
        // give 6 and is raised to 7.
        if (printEnglishCompany) d->top.push_back(line(englishCompany, std::max(7.0, companyPt * 0.6), true));
        if (!titleBeforeName) {
            // One line for both when the draw says so or when one of them is missing, and no line
            // when both are. The draw stands first in the condition, so it is made in every case.
            if (r.chance(0.5) || dept.empty() || title.empty()) {
                if (!dept.empty() || !title.empty())
                    d->middle.push_back(line(dept + (dept.empty() || title.empty() ? "" : "  ") + title, deptPt));
            } else {
                d->middle.push_back(line(dept, deptPt));
                d->middle.push_back(line(title, deptPt));
            }
        } else if (!dept.empty()) {
            d->middle.push_back(line(dept, deptPt));
        }
        if (printReading) d->middle.push_back(line(reading, r.range(7, 8.5)));
        d->middle.push_back(line(name, namePt));
        d->middle.back().bold = r.chance(0.4);
        if (titleBeforeName) {
            // The name stays the line's text and the title travels as its prefix with its own
            // size. widthOf and the drawing code both allow for it, so the line is aligned as a
            // whole.
            d->middle.back().prefix = title;
            d->middle.back().prefixPt = deptPt;
        }
        if (printRoman) d->middle.push_back(line(roman, r.range(8, 10), true));
        if (zipOwnLine) {
            d->bottom.push_back(line(zipText, small));
            d->bottom.push_back(line(addressText, small));
        } else {
            d->bottom.push_back(line(zipText + (r.chance(0.5) ? " " : "  ") + addressText, small));
        }
        if (!building.empty()) d->bottom.push_back(line(building, small));
        const bool onePhoneLine = r.chance(0.5);
        // A card may carry telephone and fax on one line or on two, but the mobile number gets its
        // own line in both cases.
        if (onePhoneLine) {
            std::string s = telText;
            if (!faxText.empty()) s += "  " + faxText;
            d->bottom.push_back(line(s, small, true));
            if (!mobileText.empty()) d->bottom.push_back(line(mobileText, small, true));
        } else {
            d->bottom.push_back(line(telText, small, true));
            if (!faxText.empty()) d->bottom.push_back(line(faxText, small, true));
            if (!mobileText.empty()) d->bottom.push_back(line(mobileText, small, true));
        }
        if (!urlText.empty() && r.chance(0.3)) {
            d->bottom.push_back(line(mailText + "  " + urlText, small, true));
        } else {
            d->bottom.push_back(line(mailText, small, true));
            if (!urlText.empty()) d->bottom.push_back(line(urlText, small, true));
        }
        d->layout = r.below(4);
        for (int& a : d->align) a = r.below(3);
        if (d->layout == 3) for (int& a : d->align) a = 1;
        d->logo = r.chance(0.45) ? 1 + r.below(4) : 0;
        d->logoCorner = r.chance(0.3);
        d->rule = r.chance(0.35) ? 1 + r.below(2) : 0;
        d->ruleGrey = r.chance(0.5) ? 0 : 40 + r.below(100);
        d->band = r.chance(0.3) ? 1 + r.below(3) : 0;
        d->bandGrey = 40 + r.below(170);
        return d;
    }

    // Vertical: columns right to left, contacts sideways or below the columns.
    auto col = [&](const std::string& t, double pt, bool upright, bool latin = false) {
        TLine l = line(t, pt, latin);
        l.upright = upright;
        return l;
    };
    // Held to 12 pt because the company name, set one character under the other, has to fit the
    // height of the card.
    d->top.push_back(col(company, std::min(companyPt, 12.0), true));
    if (!dept.empty() || !title.empty()) {
        if (r.chance(0.5) || dept.empty() || title.empty()) {
            d->top.push_back(col(dept + (dept.empty() || title.empty() ? "" : "　") + title, deptPt, true));
        } else {
            d->top.push_back(col(dept, deptPt, true));
            d->top.push_back(col(title, deptPt, true));
        }
    }
    if (printReading) d->top.push_back(col(reading, r.range(6.5, 8), true));
    // Taken just before the name is added, so it is the index the name is about to get. A column
    // inserted above this point is counted; one inserted between these two lines would take over
    // the name's extra room.
    d->nameColumn = static_cast<int>(d->top.size());
    d->top.push_back(col(name, namePt, true));
    const bool uprightDigits = r.chance(0.5);
    if (zipOwnLine) {
        d->top.push_back(col(zipText, small, uprightDigits));
        d->top.push_back(col(addressText, small, true));
    } else {
        // Joined to the address, the zip code stands upright whatever uprightDigits says; only a
        // zip column of its own can be set sideways.
        d->top.push_back(col(zipText + "　" + addressText, small, true));
    }
    if (!building.empty()) d->top.push_back(col(building, small, true));
    // The Latin parts horizontal below the columns (always when columns would crowd the card).
    const int latinParts = 2 + !faxText.empty() + !mobileText.empty() + !urlText.empty() + printEnglishCompany + printRoman;
    const bool footer = r.chance(0.5) || static_cast<int>(d->top.size()) + latinParts > (d->portrait ? 10 : 14);
    // An upright column takes the Japanese label in place of a Latin one. An unlabelled number
    // stays unlabelled, since telText is then the bare number.
    const std::string vtel = uprightDigits && !unlabelledTel ? "電話 " + tel : telText;
    // Sends a Latin part either to the footer, as an ordinary horizontal line, or to a further
    // column set sideways. The order of the calls below becomes the reading order.
    auto latinLine = [&](const std::string& t) {
        if (footer) d->bottom.push_back(line(t, small, true));
        else d->top.push_back(col(t, small, false, true));
    };
    if (footer || !uprightDigits) latinLine(telText);
    else d->top.push_back(col(vtel, small, true));
    if (!faxText.empty()) {
        if (footer || !uprightDigits) latinLine(faxText);
        else d->top.push_back(col("FAX " + fax, small, true));
    }
    if (!mobileText.empty()) latinLine(mobileText);
    latinLine(mailText);
    if (!urlText.empty()) latinLine(urlText);
    if (printEnglishCompany) latinLine(englishCompany);
    if (printRoman) latinLine(roman);
    // Memo order follows the reading: the web address, then the English lines.
    d->logo = r.chance(0.3) ? 1 + r.below(4) : 0;
    d->logoCorner = true;
    // A vertical card knows only one rule, the line beside the name column.
    d->rule = r.chance(0.25) ? 1 : 0;
    return d;
}

// Points to pixels at 300 dots per inch, the resolution drawDesign sizes the card for: 12 pt is 50
// pixels. The two must change together.
double px(double pt) { return pt * 300.0 / 72.0; }

// The size is passed apart from the line, so the same line can be measured at a trial scale or for
// its prefix. A pixel size keeps the result free of the paint device's resolution, and 6 pixels is
// the lower limit.
QFont fontOf(const TLine& l, double pt)
{
    QFont f(QString::fromStdString(l.font));
    f.setPixelSize(std::max(6, static_cast<int>(std::lround(px(pt)))));
    f.setBold(l.bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// A line with its final position. Its sizes are already multiplied by the scale, so the code that
// draws it must not scale them again.
struct Placed {
    TLine line;
    double x = 0, baseline = 0, width = 0, ascent = 0, descent = 0;
    QRectF box() const { return QRectF(x, baseline - ascent, width, ascent + descent); }
};

double widthOf(const TLine& l, double scale)
{
    QFontMetricsF fm(fontOf(l, l.pt * scale));
    double w = fm.horizontalAdvance(QString::fromStdString(l.text));
    if (!l.prefix.empty()) {
        TLine p = l;
        QFontMetricsF pm(fontOf(p, l.prefixPt * scale));
        // The gap after the prefix is 0.6 of the main text size. The drawing code moves on by the
        // same amount; if the two differed, centred and right-aligned names would be out of place.
        w += pm.horizontalAdvance(QString::fromStdString(l.prefix)) + px(l.pt * scale) * 0.6;
    }
    return w;
}

void drawLogo(QPainter& p, int kind, const QRectF& r, int grey)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(grey, grey, grey));
    switch (kind) {
    case 1: p.drawRect(r); break;
    case 2: p.drawEllipse(r); break;
    case 3: {
        p.setPen(QPen(QColor(grey, grey, grey), std::max(3.0, r.width() / 8)));
        p.setBrush(Qt::NoBrush);
        // The outline is drawn half inside and half outside its path, so the path is moved in by a
        // tenth of the width. With a pen of an eighth, the outer half takes a sixteenth and stays
        // within r.
        p.drawEllipse(r.adjusted(r.width() / 10, r.width() / 10, -r.width() / 10, -r.width() / 10));
        break;
    }
    default: {
        p.drawEllipse(r);
        QFont f("Nimbus Sans");
        f.setBold(true);
        f.setPixelSize(std::max(6, static_cast<int>(r.height() * 0.6)));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, "K");
        break;
    }
    }
    p.restore();
}

// Horizontal card: the three blocks placed per layout, shrunk until nothing overlaps or leaves
// the card.
void drawHorizontalCard(QPainter& p, const Design& d, int W, int H, std::vector<std::string>* lines)
{
    double m = px(d.margin);
    double left = m, right = W - m, topY = m, bottomY = H - m;
    // Text keeps clear of a band by more than the band's own size: 12% of the height for a top
    // band of 9%, 7% of the width for a left one of 5%, and 10% for a bottom one of 7%.
    if (d.band == 1) topY += H * 0.12;
    if (d.band == 2) left += W * 0.07;
    if (d.band == 3) bottomY -= H * 0.1;
    std::vector<Placed> placed;
    QRectF logoBox;
    // Each try lays out the whole card afresh at a size 7% smaller, with the margins unchanged.
    // Scales run 1, 0.93, 0.865 and so on down to about 0.52; if none fits, the positions of the
    // last try are the ones drawn.
    for (double scale = 1.0; scale > 0.5; scale *= 0.93) {
        placed.clear();
        logoBox = {};
        // Must add up heights just as place moves down, with no gap before the first line and the
        // same gap factor, because blocks standing on the bottom edge are positioned from this
        // sum.
        auto blockHeight = [&](const std::vector<TLine>& b, double gap) {
            double h = 0;
            for (const auto& l : b) {
                QFontMetricsF fm(fontOf(l, l.pt * scale));
                h += fm.ascent() + fm.descent() + (h > 0 ? fm.height() * gap : 0);
            }
            return h;
        };
        auto place = [&](const std::vector<TLine>& b, double gap, double y, double x0, double x1, int align,
                         bool withLogo) {
            double yy = y;
            bool firstLine = true;
            for (const auto& l : b) {
                QFontMetricsF fm(fontOf(l, l.pt * scale));
                if (!firstLine) yy += fm.height() * gap;
                Placed pl;
                pl.line = l;
                // The scaled sizes are stored with the position, so the drawing below needs no
                // knowledge of the scale that won.
                pl.line.pt = l.pt * scale;
                pl.line.prefixPt = l.prefixPt * scale;
                pl.width = widthOf(l, scale);
                pl.ascent = fm.ascent();
                pl.descent = fm.descent();
                double lx0 = x0;
                if (withLogo && firstLine && d.logo && !d.logoCorner) {
                    const double s = (fm.ascent() + fm.descent()) * 1.2;
                    lx0 += s * 1.3;
                    // The logo needs 1.3 times its side. Left-aligned text moves right by all of
                    // it and centred text by half, 0.65, so that logo and text are centred
                    // together; right-aligned text stays and the logo goes to its left.
                    pl.x = align == 0 ? lx0 : align == 1 ? (x0 + x1 - pl.width) / 2 + s * 0.65 : x1 - pl.width;
                    logoBox = QRectF(pl.x - s * 1.3, yy + (fm.ascent() + fm.descent() - s) / 2, s, s);
                } else {
                    pl.x = align == 0 ? lx0 : align == 1 ? (x0 + x1 - pl.width) / 2 : x1 - pl.width;
                }
                pl.baseline = yy + fm.ascent();
                yy += fm.ascent() + fm.descent();
                placed.push_back(pl);
                firstLine = false;
            }
            return yy;
        };
        const double hTop = blockHeight(d.top, 0.3), hMid = blockHeight(d.middle, 0.35),
                     hBot = blockHeight(d.bottom, 0.3);
        if (d.layout == 2) {
            // Two columns: company and name on the left, contacts on the right.
            const double split = left + (right - left) * 0.5;
            // A right-aligned company would run up against the contacts in the other column, so it
            // is set left instead. For the same reason centred contacts are set right.
            place(d.top, 0.3, topY, left, split, d.align[0] == 2 ? 0 : d.align[0], true);
            // The name block is centred in the height but starts at least 8 pt below the company,
            // which wins when the company block is tall.
            place(d.middle, 0.35, std::max(topY + hTop + px(8), (topY + bottomY - hMid) / 2), left, split, 0, false);
            place(d.bottom, 0.3, bottomY - hBot, split - (right - split) * 0.15, right, d.align[2] == 1 ? 2 : d.align[2], false);
        } else if (d.layout == 1) {
            // The name first, the company just above the contacts.
            place(d.middle, 0.35, topY, left, right, d.align[1], false);
            // Here the middle block is placed before the top one, so placed holds middle, top,
            // bottom. The rule code below relies on that order.
            place(d.top, 0.3, bottomY - hBot - hTop - px(6), left, right, d.align[0], true);
            place(d.bottom, 0.3, bottomY - hBot, left, right, d.align[2], false);
        } else {
            place(d.top, 0.3, topY, left, right, d.align[0], true);
            const double midTop = topY + hTop, midBottom = bottomY - hBot;
            // Centred in the space between company and contacts. When that space is too small the
            // block overlaps its neighbours, the check below fails and a smaller scale is tried.
            place(d.middle, 0.35, midTop + (midBottom - midTop - hMid) / 2, left, right, d.align[1], false);
            place(d.bottom, 0.3, bottomY - hBot, left, right, d.align[2], false);
        }
        bool ok = true;
        for (std::size_t i = 0; i < placed.size() && ok; ++i) {
            const QRectF a = placed[i].box();
            // One pixel of tolerance at the edges absorbs rounding. Between lines the test is
            // stricter: a box is enlarged by 3 pixels above and below before it is compared with
            // the later ones.
            if (a.left() < left - 1 || a.right() > right + 1 || a.top() < topY - 1 || a.bottom() > bottomY + 1) ok = false;
            for (std::size_t j = i + 1; j < placed.size() && ok; ++j)
                if (a.adjusted(0, -3, 0, 3).intersects(placed[j].box())) ok = false;
            if (!logoBox.isEmpty() && logoBox.intersects(a)) ok = false;
        }
        if (ok) break;
    }
    // Decoration first, then the text.
    if (d.band) {
        const QColor c(d.bandGrey, d.bandGrey, d.bandGrey);
        if (d.band == 1) p.fillRect(QRectF(0, 0, W, H * 0.09), c);
        if (d.band == 2) p.fillRect(QRectF(0, 0, W * 0.05, H), c);
        if (d.band == 3) p.fillRect(QRectF(0, H - H * 0.07, W, H * 0.07), c);
    }
    if (d.logo) {
        if (d.logoCorner || logoBox.isEmpty()) {
            const double s = px(22);
            logoBox = QRectF(W - m - s, d.band == 1 ? H * 0.12 : m * 0.6, s, s);
            bool clash = false;
            // A corner logo is not part of the fitting above, so it is checked here and left out
            // if any text comes within 8 pixels of it.
            for (const auto& pl : placed) clash = clash || pl.box().intersects(logoBox.adjusted(-8, -8, 8, 8));
            if (clash) logoBox = {};
        }
        // A light band shade, 150 or more, is replaced by 60, so the logo stands out from the
        // paper and the white letter in a disc stays readable.
        if (!logoBox.isEmpty()) drawLogo(p, d.logo, logoBox, d.bandGrey < 150 ? d.bandGrey : 60);
    }
    if (d.rule && !placed.empty()) {
        // a rule above the contacts or under the company, where there is room
        const std::size_t nTop = d.top.size(), nMid = d.middle.size();
        const std::size_t first = d.layout == 1 ? 0 : 0;
        (void)first;
        const Placed* above = nullptr;
        const Placed* below = nullptr;
        // In either order of placing, the contacts start at nTop + nMid. With 2 company and 3 name
        // lines the rule goes between placed[4] and placed[5]. In two columns the contacts stand
        // beside the name, so rule 1 is handled as rule 2 there.
        if (d.rule == 1 && d.layout != 2) {
            above = &placed[d.layout == 1 ? nTop + nMid - 1 : nTop + nMid - 1];
            below = &placed[nTop + nMid];
        } else if (nTop > 0 && nTop < placed.size()) {
            above = &placed[d.layout == 1 ? nMid + nTop - 1 : nTop - 1];
            below = &placed[d.layout == 1 ? nMid + nTop : nTop];
        }
        if (above && below) {
            const double y0 = above->box().bottom(), y1 = below->box().top();
            // The rule is 3 pixels thick and is left out unless the gap is more than 12, so it
            // does not touch the text.
            if (y1 - y0 > 12) {
                p.fillRect(QRectF(left, (y0 + y1) / 2 - 1.5, right - left, 3), QColor(d.ruleGrey, d.ruleGrey, d.ruleGrey));
            }
        }
    }
    for (const auto& pl : placed) {
        const QColor ink(pl.line.grey, pl.line.grey, pl.line.grey);
        p.setPen(ink);
        double x = pl.x;
        if (!pl.line.prefix.empty()) {
            TLine pre = pl.line;
            // prefixPt was scaled along with pt, so it is used as it stands. Title and name share
            // one baseline in spite of their different sizes.
            const QFont pf = fontOf(pre, pl.line.prefixPt);
            p.setFont(pf);
            p.drawText(QPointF(x, pl.baseline), QString::fromStdString(pl.line.prefix));
            x += QFontMetricsF(pf).horizontalAdvance(QString::fromStdString(pl.line.prefix)) + px(pl.line.pt) * 0.6;
        }
        p.setFont(fontOf(pl.line, pl.line.pt));
        p.drawText(QPointF(x, pl.baseline), QString::fromStdString(pl.line.text));
    }
    if (lines) {
        // reading order: rows top to bottom, left to right within a row
        std::vector<const Placed*> order;
        for (const auto& pl : placed) order.push_back(&pl);
        std::stable_sort(order.begin(), order.end(), [](const Placed* a, const Placed* b) {
            const QRectF ra = a->box(), rb = b->box();
            // Two lines share a row when they overlap by more than half the height of the lower
            // box. Spans 0 to 40 and 30 to 60 overlap by 10, less than 15, and are separate rows.
            // In two columns this puts a contact line after the line to its left.
            const bool sameRow = std::min(ra.bottom(), rb.bottom()) - std::max(ra.top(), rb.top()) >
                                 0.5 * std::min(ra.height(), rb.height());
            return sameRow ? ra.left() < rb.left() : ra.top() < rb.top();
        });
        // The prefix is joined with one space, matching the gap that is drawn between title and
        // name.
        for (const Placed* pl : order) lines->push_back((pl->line.prefix.empty() ? "" : pl->line.prefix + " ") + pl->line.text);
    }
}

// Dashes and the long vowel mark run along the line of writing, so in an upright column they are
// turned by a quarter while other characters stay as they are.
bool rotatedInColumn(char32_t c)
{
    return c == '-' || c == u'ー' || c == u'－' || c == u'―' || c == u'‐';
}

// The length of a column and, when draw, the column drawn from top with its centre at xc.
double column(QPainter* p, const TLine& l, double scale, double xc, double top)
{
    // Measuring and drawing go through the same steps, so the length used to choose the scale is
    // the length drawn. The caller sets the pen colour; only the font is set here.
    const QFont f = fontOf(l, l.pt * scale);
    QFontMetricsF fm(f);
    const QString s = QString::fromStdString(l.text);
    if (!l.upright) {
        const double len = fm.horizontalAdvance(s);
        if (p) {
            p->save();
            p->setFont(f);
            // After the quarter turn the text runs downward with its ascent to the right. Setting
            // the baseline left of xc by half of ascent minus descent puts the middle of the line
            // on the column's centre.
            p->translate(xc - (fm.ascent() - fm.descent()) / 2.0, top);
            p->rotate(90);
            p->drawText(QPointF(0, 0), s);
            p->restore();
        }
        return len;
    }
    double y = top;
    const double step = fm.ascent() + fm.descent();
    // Goes by UTF-16 units, one cell each, so text for upright columns has to consist of
    // characters that take a single unit.
    for (const QChar ch : s) {
        if (ch == ' ' || ch == u'　') {
            // An ordinary space moves down half a cell and a full-width one a whole cell; nothing
            // is drawn for either.
            y += step * (ch == ' ' ? 0.5 : 1.0);
            continue;
        }
        if (p) {
            p->setFont(f);
            const double w = fm.horizontalAdvance(ch);
            if (rotatedInColumn(ch.unicode())) {
                p->save();
                // The origin moves to the middle of the cell before the turn, so the character
                // rotates in place and is then drawn centred on that point.
                p->translate(xc, y + step / 2);
                p->rotate(90);
                p->drawText(QPointF(-w / 2, (fm.ascent() - fm.descent()) / 2), QString(ch));
                p->restore();
            } else {
                p->drawText(QPointF(xc - w / 2, y + fm.ascent()), QString(ch));
            }
        }
        // Digits are set closer, at 0.8 of a cell: with cells of 40 pixels, two digits take 64.
        // The test for less than 0x80 comes first because std::isdigit accepts only values in the
        // range of unsigned char.
        y += step * (ch.unicode() < 0x80 && std::isdigit(ch.unicode()) ? 0.8 : 1.0);
    }
    return y - top;
}

void drawVerticalCard(QPainter& p, const Design& d, int W, int H, std::vector<std::string>* lines)
{
    const double m = px(d.margin * 0.9);
    double scale = 1.0;
    double footerH = 0;
    // Tries smaller sizes until three things hold: the columns fit side by side, the longest ends
    // above the footer, and the widest footer line fits between the margins.
    for (; scale > 0.45; scale *= 0.93) {
        footerH = 0;
        double footerW = 0;
        for (const auto& l : d.bottom) {
            QFontMetricsF fm(fontOf(l, l.pt * scale));
            footerH += (fm.ascent() + fm.descent()) * 1.3;
            footerW = std::max(footerW, widthOf(l, scale));
        }
        // Columns stop 4 pt above the footer; without a footer they may run down to the margin.
        const double colBottom = H - m - (footerH > 0 ? footerH + px(4) : 0);
        double width = 0, longest = 0;
        for (std::size_t i = 0; i < d.top.size(); ++i) {
            const TLine& l = d.top[i];
            QFontMetricsF fm(fontOf(l, l.pt * scale));
            // The factors 1.8 and 1.3 are the column advances used in the drawing loop below and
            // have to be the same there, or the measured width would not be the drawn one.
            width += (fm.ascent() + fm.descent()) * (static_cast<int>(i) == d.nameColumn ? 1.8 : 1.3);
            const double top = static_cast<int>(i) == d.nameColumn ? m + px(18) * scale : m;
            longest = std::max(longest, top + column(nullptr, l, scale, 0, 0));
        }
        if (width <= W - 2 * m && longest <= colBottom && footerW <= W - 2 * m) break;
    }
    if (d.logo) drawLogo(p, d.logo, QRectF(m * 0.6, m * 0.6, px(18), px(18)), 60);
    // Columns are laid from the right margin leftward in the order of top, which is how vertical
    // Japanese is read, so lines can be filled in the same loop.
    double x = W - m;
    for (std::size_t i = 0; i < d.top.size(); ++i) {
        const TLine& l = d.top[i];
        QFontMetricsF fm(fontOf(l, l.pt * scale));
        const double w = fm.ascent() + fm.descent();
        const bool name = static_cast<int>(i) == d.nameColumn;
        // The name starts 18 pt below the margin. The column just before it starts at 22 pt when
        // it is smaller than 8.6 pt, as a reading is, so that it stands beside the name; other
        // columns start at the margin.
        const double top = name ? m + px(18) * scale : (i + 1 == static_cast<std::size_t>(d.nameColumn) && l.pt < 8.6 ? m + px(22) * scale : m);
        p.setPen(QColor(l.grey, l.grey, l.grey));
        column(&p, l, scale, x - w / 2, top);
        if (lines) lines->push_back(l.text);
        x -= w * (name ? 1.8 : 1.3);
        if (d.rule && name) {
            // x has already moved on by 1.8 cells, so this lies half a cell left of the name's
            // characters, inside the extra room of that column. The line ends above the footer.
            p.fillRect(QRectF(x + w * 0.3, m, 3, H - 2 * m - footerH), QColor(0, 0, 0));
        }
    }
    double y = H - m - footerH;
    for (const auto& l : d.bottom) {
        const QFont f = fontOf(l, l.pt * scale);
        QFontMetricsF fm(f);
        p.setFont(f);
        p.setPen(QColor(l.grey, l.grey, l.grey));
        y += fm.ascent();
        p.drawText(QPointF(m, y), QString::fromStdString(l.text));
        // Ascent, descent and 0.3 of their sum add up to the 1.3 per line counted into footerH, so
        // the last line ends above the bottom margin.
        y += fm.descent() + (fm.ascent() + fm.descent()) * 0.3;
        if (lines) lines->push_back(l.text);
    }
}

} // namespace varied

QImage drawDesign(const Design& d, std::vector<std::string>* lines)
{
    // 91 by 55 mm at 300 dots per inch, which rounds to 1075 by 650 pixels. Portrait cards swap
    // the two.
    const int longSide = static_cast<int>(std::lround(91 / 25.4 * 300)), shortSide = static_cast<int>(std::lround(55 / 25.4 * 300));
    const int W = d.portrait ? shortSide : longSide, H = d.portrait ? longSide : shortSide;
    QImage img(W, H, QImage::Format_Grayscale8);
    img.fill(255);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // The drawing functions only append, so the list is emptied here and ends up with the text of
    // this card alone.
    if (lines) lines->clear();
    if (d.vertical) varied::drawVerticalCard(p, d, W, H, lines);
    else varied::drawHorizontalCard(p, d, W, H, lines);
    // Painting is finished explicitly because p is still in scope when the image is returned.
    p.end();
    return img;
}

std::vector<Entry> variedEntries(unsigned seed, int count)
{
    std::vector<Entry> out;
    // This stream decides direction, language and scan damage, while the content of each card
    // comes from its own cardSeed. Cards are made in order, so a larger count adds cards and
    // leaves the earlier ones as they were.
    varied::Rng r(seed * 7919u + 17u);
    static const char* const condTags[] = {"grey", "bw", "scan"};
    for (int n = 0; n < count; ++n) {
        Entry e;
        // Depends only on the set's seed and the card's number: seed 1 and card 2 give 100003 + 14
        // + 1 = 100018. Unsigned arithmetic wraps for large values, which is well defined.
        const unsigned cardSeed = seed * 100003u + static_cast<unsigned>(n) * 7u + 1u;
        const int cond = n % 3;
        const bool vertical = r.chance(0.25);
        // Drawn for horizontal cards only, so English cards come to about 7.5% of the whole set.
        const bool english = !vertical && r.chance(0.1);
        e.design = varied::compose(cardSeed, vertical, english, e.card);
        e.look.vertical = vertical;
        e.seed = cardSeed;
        if (cond == 0) { e.extension = "png"; e.bitsPerPixel = 8; }
        if (cond == 1) { e.extension = "bmp"; e.bitsPerPixel = 1; }
        if (cond == 2) {
            e.extension = "tif";
            e.bitsPerPixel = 1;
            // Only scan cards take these draws, and they come from the set's stream. Adding or
            // removing one alters the direction and damage of all later cards, though not their
            // seeds.
            e.degrade.skewDegrees = r.range(-2.5, 2.5);
            e.degrade.specks = 40 + r.below(220);
            e.degrade.dropouts = r.below(40);
            e.degrade.blur = r.chance(0.3) ? 2 : 1;
            e.degrade.noise = 8 + r.below(18);
            e.degrade.frame = r.chance(0.7);
        }
        char num[16];
        std::snprintf(num, sizeof num, "%03d", n);
        // Card 5 of seed 1, if horizontal and Japanese, is named s1_005_h_scan. Seed and number
        // together keep the names of different sets apart.
        e.stem = "s" + std::to_string(seed) + "_" + num + (english ? "_en" : "") + (vertical ? "_v_" : "_h_") + condTags[cond];
        out.push_back(std::move(e));
    }
    return out;
}

QImage draw(const Entry& e, std::vector<std::string>* lines)
{
    // Classic entries have no design, and render receives the damage settings and does the whole
    // job.
    if (!e.design) return cardrender::render(e.card, e.look, e.degrade, e.seed, lines);
    // A varied card is drawn clean and damaged afterwards, so lines holds the text as it was set.
    // The drawing is made at 300 dots per inch whatever e.look.dpi says; that value goes only to
    // degrade.
    return cardrender::degrade(drawDesign(*e.design, lines), e.degrade, e.seed, e.look.dpi);
}

} // namespace synthset
