// cardgen2 DIR --seed S [--cards N] [--families A,B,...]
// A second card generator, made apart from cardrecog_synth so that the engine can be measured
// on cards it was never shaped on. Each card is drawn once at 400 dpi in grey and written three
// ways: clean grey PNG (<stem>_grey.png), the same thresholded to 1 bit (<stem>_bw.bmp) and a
// degraded scan (<stem>_deg.tif, 1-bit G4: skew, blur, noise, a threshold that thins or thickens
// the strokes, specks). DIR/truth.json holds the fields as printed (labels left out) and the
// text in reading order, in the form cardrecog_score takes.
//
// What the cards hold: real prefecture, city and ward names with invented block numbers and
// buildings, invented people and companies; five horizontal templates and vertical cards; names
// set plain or letter-spaced ("田 中　　一 郎"); postal codes from the place, business codes the
// town index does not hold, and codes of another place (code and address disagree); full-width
// digits and dashes; one or two offices; free-dial and direct-line numbers; every Japanese font
// fontconfig finds among the Debian families listed below (or those given by --families A,B,...).

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The pixel constants below follow from this figure: 91 mm × 400 / 25.4 gives 1433 and 55 mm gives
// 866. They are written out rather than computed, as are the margins and offsets in the drawing
// functions, so a new resolution means changing them too. Only font sizes and the stored
// resolution use kDpi directly.
constexpr int kDpi = 400;
constexpr int kLong = 1433; // 91 mm
constexpr int kShort = 866; // 55 mm

using Rng = std::mt19937;

// The distribution includes both ends, so the result runs from 0 to n - 1 and n must be at least
// 1.
int pick(Rng& r, int n) { return std::uniform_int_distribution<int>(0, n - 1)(r); }
double uni(Rng& r, double a, double b) { return std::uniform_real_distribution<double>(a, b)(r); }
bool chance(Rng& r, double p) { return uni(r, 0, 1) < p; }
// The list must not be empty. The result is a reference into v, so when v is a temporary list it
// has to be used within the same expression.
template <class T> const T& any(Rng& r, const std::vector<T>& v) { return v[static_cast<std::size_t>(pick(r, static_cast<int>(v.size())))]; }

// One row ties together the parts that must agree on a card. makeOffice takes the address, the
// telephone area code and usually the postal code from the same row.
struct Place {
    const char* pref;
    const char* city; // city and ward
    const char* town;
    const char* code; // the town's own code
    const char* area; // telephone area code
};

const std::vector<Place> kPlaces = {
    {"東京都", "千代田区", "丸の内", "100-0005", "03"},
    {"東京都", "港区", "芝浦", "108-0023", "03"},
    {"東京都", "新宿区", "西新宿", "160-0023", "03"},
    {"東京都", "中央区", "日本橋本町", "103-0023", "03"},
    {"東京都", "渋谷区", "道玄坂", "150-0043", "03"},
    {"大阪府", "大阪市北区", "梅田", "530-0001", "06"},
    {"大阪府", "大阪市中央区", "本町", "541-0053", "06"},
    {"福岡県", "福岡市博多区", "博多駅前", "812-0011", "092"},
    {"福岡県", "福岡市中央区", "天神", "810-0001", "092"},
    {"愛知県", "名古屋市中区", "栄", "460-0008", "052"},
    {"愛知県", "名古屋市中村区", "名駅", "450-0002", "052"},
    {"北海道", "札幌市中央区", "北一条西", "060-0001", "011"},
    {"神奈川県", "横浜市西区", "みなとみらい", "220-0012", "045"},
    {"神奈川県", "川崎市川崎区", "駅前本町", "210-0007", "044"},
    {"兵庫県", "神戸市中央区", "三宮町", "650-0021", "078"},
    {"宮城県", "仙台市青葉区", "一番町", "980-0811", "022"},
    {"広島県", "広島市中区", "紙屋町", "730-0031", "082"},
    {"静岡県", "静岡市葵区", "追手町", "420-0853", "054"},
    {"長野県", "松本市", "中央", "390-0811", "0263"},
    {"埼玉県", "さいたま市大宮区", "桜木町", "330-0854", "048"},
    {"千葉県", "千葉市中央区", "富士見", "260-0015", "043"},
    {"新潟県", "新潟市中央区", "万代", "950-0088", "025"},
    {"岡山県", "岡山市北区", "駅前町", "700-0023", "086"},
    {"熊本県", "熊本市中央区", "手取本町", "860-0808", "096"},
    {"鹿児島県", "鹿児島市", "山下町", "892-0816", "099"},
    {"石川県", "金沢市", "広坂", "920-0962", "076"},
    {"香川県", "高松市", "番町", "760-0017", "087"},
    {"京都府", "京都市中京区", "烏丸通", "604-8005", "075"},
    {"群馬県", "高崎市", "八島町", "370-0849", "027"},
    {"岐阜県", "岐阜市", "金町", "500-8842", "058"},
};

// The three spellings of one name stay together: kanji for the name line, kana for the reading and
// roman letters for the mail address.
struct Person {
    const char* kanji;
    const char* kana;
    const char* roman;
};

const std::vector<Person> kFamily = {
    {"佐藤", "さとう", "sato"},       {"鈴木", "すずき", "suzuki"},     {"高橋", "たかはし", "takahashi"},
    {"田中", "たなか", "tanaka"},     {"伊藤", "いとう", "ito"},        {"渡辺", "わたなべ", "watanabe"},
    {"山本", "やまもと", "yamamoto"}, {"中村", "なかむら", "nakamura"}, {"小林", "こばやし", "kobayashi"},
    {"加藤", "かとう", "kato"},       {"吉田", "よしだ", "yoshida"},    {"山田", "やまだ", "yamada"},
    {"松本", "まつもと", "matsumoto"}, {"井上", "いのうえ", "inoue"},   {"木村", "きむら", "kimura"},
    {"清水", "しみず", "shimizu"},    {"森", "もり", "mori"},           {"池田", "いけだ", "ikeda"},
    {"橋本", "はしもと", "hashimoto"}, {"石川", "いしかわ", "ishikawa"}, {"前田", "まえだ", "maeda"},
    {"藤田", "ふじた", "fujita"},     {"岡田", "おかだ", "okada"},      {"後藤", "ごとう", "goto"},
    {"長谷川", "はせがわ", "hasegawa"}, {"村上", "むらかみ", "murakami"}, {"近藤", "こんどう", "kondo"},
    {"坂本", "さかもと", "sakamoto"}, {"遠藤", "えんどう", "endo"},     {"青木", "あおき", "aoki"},
    {"西村", "にしむら", "nishimura"}, {"原", "はら", "hara"},          {"小野寺", "おのでら", "onodera"},
};

const std::vector<Person> kGiven = {
    {"一郎", "いちろう", "ichiro"}, {"健太", "けんた", "kenta"},   {"直樹", "なおき", "naoki"},
    {"翔太", "しょうた", "shota"},  {"大輔", "だいすけ", "daisuke"}, {"美咲", "みさき", "misaki"},
    {"陽子", "ようこ", "yoko"},     {"恵子", "けいこ", "keiko"},   {"真由美", "まゆみ", "mayumi"},
    {"裕子", "ゆうこ", "yuko"},     {"浩二", "こうじ", "koji"},    {"誠", "まこと", "makoto"},
    {"聡", "さとし", "satoshi"},    {"彩", "あや", "aya"},         {"拓也", "たくや", "takuya"},
    {"和也", "かずや", "kazuya"},   {"明美", "あけみ", "akemi"},   {"隆", "たかし", "takashi"},
    {"亮", "りょう", "ryo"},        {"雅人", "まさと", "masato"},  {"由紀", "ゆき", "yuki"},
    {"修", "おさむ", "osamu"},      {"千尋", "ちひろ", "chihiro"}, {"博之", "ひろゆき", "hiroyuki"},
};

// The roman spelling goes into the domain of the mail and web addresses, the kanji into the
// company name. makeOffice also borrows kCompanyStem for building names.
struct Stem {
    const char* kanji;
    const char* roman;
};
const std::vector<Stem> kCompanyStem = {
    {"萩原", "hagiwara"}, {"白鷺", "shirasagi"}, {"椿", "tsubaki"},   {"藍染", "aizome"},
    {"茜", "akane"},      {"鶯谷", "uguisudani"}, {"楓", "kaede"},    {"桔梗", "kikyo"},
    {"翡翠", "hisui"},    {"若葉", "wakaba"},    {"東和", "towa"},   {"丸栄", "maruei"},
    {"大和", "yamato"},   {"北斗", "hokuto"},    {"朝日", "asahi"},  {"青葉", "aoba"},
    {"三光", "sanko"},    {"富士見", "fujimi"},  {"菖蒲", "shobu"},  {"鴇", "toki"},
    {"中央", "chuo"},     {"新星", "shinsei"},   {"瑞穂", "mizuho"}, {"桜川", "sakuragawa"},
};
const std::vector<Stem> kCompanyKind = {
    {"産業", "sangyo"}, {"工業", "kogyo"},   {"商事", "shoji"},       {"電機", "denki"},
    {"物産", "bussan"}, {"設計", "sekkei"},  {"精工", "seiko"},       {"印刷", "insatsu"},
    {"建設", "kensetsu"}, {"化学", "kagaku"}, {"システムズ", "systems"}, {"運輸", "unyu"},
};
// pick is even over the entries, so repeating one is how it gets its weight: three of five makes
// 株式会社 60 percent of the draws.
const std::vector<QString> kForms = {"株式会社", "株式会社", "株式会社", "有限会社", "合同会社"};
const std::vector<QString> kDepartments = {
    "営業部",          "営業部 第二営業課", "技術開発部",   "総務部",       "経理部",
    "品質保証部",      "海外事業本部",      "製造部 生産管理課", "設計部",  "人事部 人材開発課",
    "情報システム部", "企画室",            "購買部",       "東日本営業本部", "研究開発センター",
};
const std::vector<QString> kTitles = {
    "部長",   "課長", "主任",     "係長",   "代表取締役社長", "取締役",
    "部長代理", "課長補佐", "マネージャー", "主査", "専務取締役", "所長",
};
const std::vector<QString> kBuildings = {"ビル", "タワー", "第二ビル", "センタービル", "会館"};
const std::vector<QString> kBranches = {"支店", "営業所", "工場", "研究所"};

// These are candidates only. availableFamilies drops the ones that are not installed, so the fonts
// used, and with them the images, depend on the machine.
const std::vector<QString> kFontFamilies = {
    "IPAGothic",        "IPAMincho",          "IPAPGothic",         "IPAPMincho", "IPAexGothic",
    "IPAexMincho",      "Noto Sans CJK JP",   "Noto Serif CJK JP",  "VL Gothic",  "TakaoGothic",
    "TakaoMincho",      "M+ 1p",              "Ume Gothic",         "Sawarabi Mincho", "Sawarabi Gothic",
    "TakaoPGothic",     "VL PGothic",         "Ume Mincho",         "Ume P Gothic", "UmePlus Gothic",
    "BIZ UDGothic",     "BIZ UDMincho",       "BIZ UDPGothic",      "BIZ UDPMincho", "MotoyaLCedar",
    "MotoyaLMaru",      "MMCedar",            "MigMix 1P",          "MigMix 2P",  "Migu 1P",
    "Konatu",           "Komatuna",           "HanaMinA",           "IPAmjMincho", "Monapo",
};

// Digits move to U+FF10 and up, "-" becomes U+FF0D, and all else passes through. "3丁目12-7" keeps
// its 丁目 while its figures and dash turn wide.
QString fullWidth(const QString& s)
{
    QString out;
    for (QChar c : s) {
        if (c >= '0' && c <= '9') out += QChar(0xFF10 + (c.unicode() - '0'));
        else if (c == '-') out += QChar(0xFF0D);
        else out += c;
    }
    return out;
}

// Leading zeros are possible; callers that can't have one replace the first digit themselves.
QString digits(Rng& r, int n)
{
    QString s;
    for (int i = 0; i < n; ++i) s += QChar('0' + pick(r, 10));
    return s;
}

// A telephone number of ten digits under the area code.
QString phone(Rng& r, const QString& area)
{
    // The area code with its leading 0 counts towards the ten digits, and the exchange takes what
    // the last four leave: "03" leaves 8, so 4+4; "092" leaves 7, so 3+4; "0263" leaves 6, so 2+4.
    // The first exchange digit is forced away from 0.
    const int rest = 10 - static_cast<int>(area.size());
    const int exch = rest == 8 ? 4 : (rest == 7 ? 3 : 2);
    QString ex = digits(r, exch);
    if (ex[0] == '0') ex[0] = '5';
    return area + "-" + ex + "-" + digits(r, 4);
}

// Each item is kept twice where print and truth differ. The plain members go to fieldsOf, and the
// printed ones, with mark, label or wide digits, go to the drawing code.
struct Office {
    QString label; // 本社, 大阪支店... or empty
    QString code;  // as printed digits "100-0005" (truth)
    QString codePrinted;
    QString address; // truth
    QStringList addressLines; // as printed (address may break after the block number)
    QString tel, fax;
    QString telPrinted, faxPrinted;
};

// Everything about a card that does not depend on layout. makeCard fills it, fieldsOf turns it
// into truth and the two draw functions print it. An empty string means the item is absent, and
// the drawing code then leaves out its line.
struct Card {
    QString family, given, familyKana, givenKana, familyRoman, givenRoman;
    bool spaced = false, readingShown = false;
    QString company, department, title;
    std::vector<Office> offices;
    QString mobile, freeDial, direct;
    QString mail, web;
};

Office makeOffice(Rng& r, const Place& p, const QString& label, bool wide)
{
    Office o;
    o.label = label;
    // One draw split into ranges: below 0.6 the town's own code, up to 0.8 a code such as
    // "100-8123" built on the first three digits, and above that a code drawn from the whole place
    // list.
    const double k = uni(r, 0, 1);
    if (k < 0.6) o.code = p.code;
    else if (k < 0.8) o.code = QString(p.code).left(3) + "-8" + digits(r, 3); // a large office's own code
    else o.code = any(r, kPlaces).code; // another place's code: code and address disagree
    const int block = 1 + pick(r, 9), ban = 1 + pick(r, 20), go = 1 + pick(r, 30);
    QString number;
    // With block 3, ban 12 and go 7 the three forms are "3-12-7", "3丁目12番7号" and "3丁目12-7".
    switch (pick(r, 3)) {
    case 0: number = QString("%1-%2-%3").arg(block).arg(ban).arg(go); break;
    case 1: number = QString("%1丁目%2番%3号").arg(block).arg(ban).arg(go); break;
    default: number = QString("%1丁目%2-%3").arg(block).arg(ban).arg(go); break;
    }
    // Widening happens before the address is put together, so the truth address carries the
    // full-width figures as printed. Postal code and telephone differ: their truth stays
    // half-width and only the printed copy is widened.
    if (wide) number = fullWidth(number);
    QString building;
    if (chance(r, 0.5)) {
        const QString floor = chance(r, 0.5) ? QString("%1F").arg(2 + pick(r, 12)) : QString("%1階").arg(2 + pick(r, 12));
        building = QString(any(r, kCompanyStem).kanji) + any(r, kBuildings) + " " + (wide ? fullWidth(floor) : floor);
    }
    // The choice is made once for both truth and print, so a card that leaves out the prefecture
    // has none in its truth address either.
    const bool prefShown = chance(r, 0.8);
    const QString place = (prefShown ? QString(p.pref) : QString()) + p.city + p.town;
    o.address = place + number + (building.isEmpty() ? QString() : " " + building);
    // When the building goes on a line of its own, the truth still joins the two parts with a
    // space. In both branches the list has at least one entry, which contactLines relies on when
    // it takes addressLines[0].
    if (!building.isEmpty() && chance(r, 0.6)) o.addressLines = {place + number, building};
    else o.addressLines = {o.address};
    // Four equally likely cases: bare code, "〒" joined, "〒" with a space, and "〒" joined again,
    // which makes the joined form half of all cards.
    const int mark = pick(r, 4);
    QString c = wide ? fullWidth(o.code) : o.code;
    o.codePrinted = mark == 0 ? c : (mark == 1 ? "〒" + c : (mark == 2 ? "〒 " + c : "〒" + c));
    o.tel = phone(r, p.area);
    o.fax = chance(r, 0.8) ? phone(r, p.area) : QString();
    // Half of the fax numbers share the telephone's exchange: with "03-5123-4567" the part up to
    // the last dash, "03-5123-", is kept and four new digits follow. This replaces the independent
    // number drawn just before.
    if (chance(r, 0.5) && !o.fax.isEmpty()) o.fax = o.tel.left(o.tel.lastIndexOf('-') + 1) + digits(r, 4);
    return o;
}

// Declared ahead because makeCard ends in it on both of its return paths.
Card finishLabels(Card& c, Rng& r, bool wide);

// Each choice uses up draws from r, so adding, removing or moving one changes everything drawn
// after it and gives other cards for the same seed.
Card makeCard(Rng& r)
{
    Card c;
    const Person& f = any(r, kFamily);
    const Person& g = any(r, kGiven);
    c.family = f.kanji;
    c.given = g.kanji;
    c.familyKana = f.kana;
    c.givenKana = g.kana;
    c.familyRoman = f.roman;
    c.givenRoman = g.roman;
    c.spaced = chance(r, 0.45);
    c.readingShown = chance(r, 0.3);
    const Stem& s = any(r, kCompanyStem);
    const Stem& kind = any(r, kCompanyKind);
    const QString form = any(r, kForms);
    const QString core = QString(s.kanji) + kind.kanji;
    c.company = chance(r, 0.6) ? form + core : core + form;
    c.department = chance(r, 0.8) ? any(r, kDepartments) : QString();
    c.title = chance(r, 0.85) ? any(r, kTitles) : QString();
    // Decided once per card, so two offices on one card do not mix full-width and half-width
    // figures.
    const bool wide = chance(r, 0.2);
    const Place& p = any(r, kPlaces);
    const bool two = chance(r, 0.25);
    c.offices.push_back(makeOffice(r, p, two ? "本社" : QString(), wide));
    if (two) {
        const Place& q = any(r, kPlaces);
        QString city = q.city;
        // The branch is named after the city without 市: "大阪市北区" gives 大阪 and "さいたま市大宮区" gives
        // さいたま. The Tokyo wards have no 市, indexOf returns -1, and the first two characters are
        // used, so "港区" stays whole.
        const int shi = static_cast<int>(city.indexOf(QChar(u'市')));
        const QString branchPlace = shi > 0 ? city.left(shi) : city.left(2);
        c.offices.push_back(makeOffice(r, q, branchPlace + any(r, kBranches), wide));
    }
    // Mail and web share this one domain, for example "hagiwara-sangyo.co.jp" or
    // "hagiwarasangyo.jp".
    const QString domain = QString(s.roman) + (chance(r, 0.5) ? "-" : "") + kind.roman + (chance(r, 0.7) ? ".co.jp" : ".jp");
    if (chance(r, 0.85)) {
        const int style = pick(r, 3);
        const QString user = style == 0 ? QString(g.roman[0]) + "-" + f.roman
                             : style == 1 ? QString(g.roman) + "." + f.roman
                                          : QString(f.roman) + "@";
        // For 佐藤 健太 the three styles give "k-sato", "kenta.sato" and "sato" before the "@". Style
        // 2 takes the family name directly, because user already ends in "@" there and would
        // double the sign.
        c.mail = (style == 2 ? QString(f.roman) : user) + "@" + domain;
    }
    if (chance(r, 0.55)) c.web = (chance(r, 0.5) ? "https://www." : "www.") + domain;
    // The first digit after the prefix is overwritten with 3, so "0412" becomes "3412". The list
    // given to any is a temporary, which lives long enough because arg copies the text within the
    // same statement.
    if (chance(r, 0.3)) c.mobile = QString("0%1-").arg(any(r, std::vector<QString>{"90", "80", "70"})) + digits(r, 4).replace(0, 1, "3") + "-" + digits(r, 4);
    if (two) {
        // Two offices fill two telephone slots: at most one further number.
        if (chance(r, 0.3)) c.mobile = "090-" + digits(r, 4).replace(0, 1, "3") + "-" + digits(r, 4);
        return finishLabels(c, r, wide);
    }
    // The else makes free dial and direct line exclude each other. With the office telephone and a
    // mobile that makes three numbers at most, which is how many TEL slots the truth has. The
    // direct line shares the office's exchange.
    if (chance(r, 0.12)) c.freeDial = "0120-" + digits(r, 3).replace(0, 1, "5") + "-" + digits(r, 3);
    else if (chance(r, 0.1)) c.direct = c.offices[0].tel.left(c.offices[0].tel.lastIndexOf('-') + 1) + digits(r, 4);
    return finishLabels(c, r, wide);
}

// Changes the card in place and also returns a copy of it. Only the printed strings are built
// here; tel and fax keep the bare half-width numbers that fieldsOf reads.
Card finishLabels(Card& c, Rng& r, bool wide)
{
    for (Office& o : c.offices) {
        const QString t = wide ? fullWidth(o.tel) : o.tel;
        const QString fx = wide ? fullWidth(o.fax) : o.fax;
        // One index serves both label tables, so an office's TEL and FAX labels match in style.
        // The tables must stay the same length as the range of this draw.
        const int lab = pick(r, 5);
        static const char* telLabels[] = {"TEL ", "Tel. ", "TEL：", "電話 ", "T. "};
        static const char* faxLabels[] = {"FAX ", "Fax. ", "FAX：", "FAX ", "F. "};
        o.telPrinted = QString::fromUtf8(telLabels[lab]) + t;
        // A missing fax must give an empty string and not a lone label, since the drawing code
        // tests faxPrinted to decide whether there is a fax to draw.
        o.faxPrinted = o.fax.isEmpty() ? QString() : QString::fromUtf8(faxLabels[lab]) + fx;
    }
    return c;
}

// One line of the card as it is drawn.
struct Line {
    // The drawing code fills these fields by position, as in {name, big, 0, bold, sp}, so their
    // order must not change.
    QString text;
    double pt = 8;
    int align = 0; // 0 left, 1 centre, 2 right
    bool bold = false;
    // Any value above 0 makes drawBlock place the characters one at a time instead of drawing the
    // string whole.
    double spacing = 0; // extra space after each character, in ems
};

// Returns the name as printed and hands the extra letter spacing back through the pointer. The
// truth does not use this string: fieldsOf joins family and given name with one plain space
// however the card shows them.
QString nameShown(const Card& c, Rng& r, double* spacing)
{
    if (c.spaced) {
        QString fam, giv;
        for (QChar ch : c.family) fam += (fam.isEmpty() ? "" : " ") + QString(ch);
        for (QChar ch : c.given) giv += (giv.isEmpty() ? "" : " ") + QString(ch);
        // Single characters are spread with spaces; the gap between the names is wider.
        *spacing = uni(r, 0.05, 0.3);
        return fam + "　　" + giv;
    }
    *spacing = 0;
    return c.family + (chance(r, 0.7) ? "　" : " ") + c.given;
}

// fieldsOf fills the fields before anything is drawn. The text is gathered by the drawing
// functions line by line, so the order of their calls is the reading order written to truth.json.
struct Truth {
    QJsonObject fields;
    QStringList text;
};

// Puts v into the first slot that is still empty: with TEL taken, the next number lands in TEL2.
// When all the slots are taken, v is dropped without a message, so makeCard has to limit how many
// numbers a card gets.
void setField(QJsonObject& f, const char* base, const QStringList& keys, const QString& v)
{
    Q_UNUSED(base);
    for (const QString& k : keys)
        if (f.value(k).toString().isEmpty()) {
            f[k] = v;
            return;
        }
}

Truth fieldsOf(const Card& c)
{
    Truth t;
    const char* keys[] = {"名前", "名前ﾖﾐ", "会社", "部署", "役職", "〒", "〒2", "住所", "住所2", "TEL",
                          "TEL2", "TEL3", "FAX", "FAX2", "FAX3", "E-MAIL", "E-MAIL2", "ﾒﾓ", "ﾒﾓ2"};
    // Each key is created blank first, so a card lists all nineteen fields even where it prints
    // nothing, and setField has empty slots to look for.
    for (const char* k : keys) t.fields[QString::fromUtf8(k)] = "";
    t.fields["名前"] = c.family + " " + c.given;
    // The reading is what the card program stores, printed or not (it fills it from its dictionaries).
    t.fields["名前ﾖﾐ"] = c.familyKana + " " + c.givenKana;
    t.fields["会社"] = c.company;
    t.fields["部署"] = c.department;
    t.fields["役職"] = c.title;
    // Index 0 goes to the plain keys and any later one to the "2" keys, so there is room for two
    // offices; a third would overwrite the second's code and address.
    for (std::size_t i = 0; i < c.offices.size(); ++i) {
        const Office& o = c.offices[i];
        t.fields[i ? "〒2" : "〒"] = o.code;
        t.fields[i ? "住所2" : "住所"] = o.address;
        setField(t.fields, "TEL", {"TEL", "TEL2", "TEL3"}, o.tel);
        if (!o.fax.isEmpty()) setField(t.fields, "FAX", {"FAX", "FAX2", "FAX3"}, o.fax);
    }
    // Office telephones are already in place, so these take the slots left over. The order is that
    // of contactLines: a card with a direct line and a mobile has the office in TEL, the direct
    // line in TEL2 and the mobile in TEL3.
    for (const QString& extra : {c.direct, c.freeDial, c.mobile})
        if (!extra.isEmpty()) setField(t.fields, "TEL", {"TEL", "TEL2", "TEL3"}, extra);
    t.fields["E-MAIL"] = c.mail;
    t.fields["ﾒﾓ"] = c.web;
    return t;
}

// All sizes of a card shrink together where its lines would not fit.
double gScale = 1.0;
// drawBlock and drawColumn raise it, main sets it back to 0 before each attempt and compares it
// with the card's height afterwards to decide on a smaller redraw.
double gBottom = 0; // the lowest ink drawn so far

QFont fontFor(const QString& family, double pt, bool bold)
{
    QFont f(family);
    // Sizes are set in pixels, so they don't depend on the resolution Qt assumes for the screen. 9
    // pt at full scale is 9 × 400 / 72 = 50 pixels, and at a gScale of 0.92 it is 46.
    f.setPixelSize(std::max(8, static_cast<int>(std::lround(pt * gScale * kDpi / 72.0))));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double advance(const QString& s, const QFont& f, double spacingEm)
{
    const QFontMetricsF m(f);
    // The extra space counts between characters only: four characters at 50 pixels with 0.2 em
    // gain 3 × 10 = 30 pixels. The max keeps an empty string from counting -1 gaps.
    return m.horizontalAdvance(s) + spacingEm * f.pixelSize() * std::max<qsizetype>(0, s.size() - 1);
}

// Draws a block of lines from the top y between x0 and x1; returns the y below it.
double drawBlock(QPainter& p, const std::vector<Line>& lines, const QString& family, double x0, double x1, double y,
                 double leading, QStringList& text)
{
    for (const Line& l : lines) {
        QFont f = fontFor(family, l.pt, l.bold);
        double w = advance(l.text, f, l.spacing);
        // A line too wide for its box shrinks by itself, two pixels at a time, while the others
        // keep their size. The loop gives up at about 20 pixels, and a line still too wide then
        // runs over. Width never causes a redraw of the card; only height does.
        while (w > x1 - x0 && f.pixelSize() > 20) {
            f.setPixelSize(f.pixelSize() - 2);
            w = advance(l.text, f, l.spacing);
        }
        const QFontMetricsF m(f);
        const double x = l.align == 0 ? x0 : (l.align == 1 ? (x0 + x1 - w) / 2 : x1 - w);
        // y is the top of the line, but drawText wants the baseline, hence the ascent.
        const double base = y + m.ascent();
        p.setFont(f);
        if (l.spacing > 0) {
            double cx = x;
            for (QChar ch : l.text) {
                p.drawText(QPointF(cx, base), QString(ch));
                cx += m.horizontalAdvance(QString(ch)) + l.spacing * f.pixelSize();
            }
        } else {
            p.drawText(QPointF(x, base), l.text);
        }
        // Recorded exactly as drawn, with labels and spaces, unlike the fields, which hold the
        // bare values.
        text << l.text;
        gBottom = std::max(gBottom, base + m.descent());
        y += m.height() * leading;
    }
    return y;
}

// Builds the lines without drawing them, so the caller can place the whole block. The draws made
// here come from the layout generator, which main restarts for each attempt, so a redraw breaks
// the lines the same way.
std::vector<Line> contactLines(const Card& c, Rng& r, double pt, int align)
{
    std::vector<Line> out;
    for (const Office& o : c.offices) {
        const bool codeOwnLine = chance(r, 0.35);
        // The office label stands in front of the postal code, whether the code has its own line
        // or shares it with the address. It is part of the text but not of the fields.
        QString lead = o.label.isEmpty() ? QString() : o.label + "　";
        if (codeOwnLine) {
            out.push_back({lead + o.codePrinted, pt, align});
            lead.clear();
            for (const QString& a : o.addressLines) out.push_back({a, pt, align});
        } else {
            out.push_back({lead + o.codePrinted + " " + o.addressLines[0], pt, align});
            for (int i = 1; i < o.addressLines.size(); ++i) out.push_back({o.addressLines[i], pt, align});
        }
        // With no fax the test stops early and falls to the else branch, where only the telephone
        // line is added.
        if (!o.faxPrinted.isEmpty() && chance(r, 0.6)) out.push_back({o.telPrinted + "　" + o.faxPrinted, pt, align});
        else {
            out.push_back({o.telPrinted, pt, align});
            if (!o.faxPrinted.isEmpty()) out.push_back({o.faxPrinted, pt, align});
        }
    }
    if (!c.direct.isEmpty()) out.push_back({"DIRECT " + c.direct, pt, align});
    if (!c.freeDial.isEmpty()) out.push_back({"フリーダイヤル " + c.freeDial, pt, align});
    if (!c.mobile.isEmpty()) out.push_back({(chance(r, 0.5) ? "携帯 " : "Mobile ") + c.mobile, pt, align});
    // Half of the cards with mail print "E-mail: ", a quarter "Mail " and a quarter the bare
    // address.
    if (!c.mail.isEmpty()) out.push_back({(chance(r, 0.5) ? "E-mail: " : (chance(r, 0.5) ? "Mail " : "")) + c.mail, pt, align});
    if (!c.web.isEmpty()) out.push_back({(chance(r, 0.3) ? "URL " : "") + c.web, pt, align});
    return out;
}

// Horizontal card in one of five templates; the lines drawn go to text in reading order.
void drawHorizontal(QPainter& p, const Card& c, Rng& r, const QString& family, QStringList& text)
{
    const int tpl = pick(r, 5);
    const double small = uni(r, 7, 9), mid = uni(r, 8.5, 11), big = uni(r, 16, 22);
    double sp = 0;
    // The name gets its own generator because nameShown makes a different number of draws for
    // spaced and plain names. Exactly one draw is taken from r here, so the rest of the layout
    // does not shift with the kind of name.
    Rng nr(r());
    const QString name = nameShown(c, nr, &sp);
    const double m = 70;
    Line nameLine{name, big, 0, chance(r, 0.3), sp};
    Line reading{c.familyKana + " " + c.givenKana, small, 0};
    std::vector<Line> head;
    // A missing department or title leaves no blank line. With both missing, head stays empty and
    // drawBlock returns y unchanged.
    if (!c.department.isEmpty() || !c.title.isEmpty()) {
        if (!c.department.isEmpty() && !c.title.isEmpty() && chance(r, 0.6))
            head.push_back({c.department + "　" + c.title, small, 0});
        else {
            if (!c.department.isEmpty()) head.push_back({c.department, small, 0});
            if (!c.title.isEmpty()) head.push_back({c.title, small, 0});
        }
    }
    // Works on its own copy of the lines, so the caller's list keeps its alignment.
    auto aligned = [](std::vector<Line> v, int a) {
        for (Line& l : v) l.align = a;
        return v;
    };
    const double lead = uni(r, 1.15, 1.45);
    switch (tpl) {
    case 0: { // company top left, name centred, contact bottom left
        double y = m;
        y = drawBlock(p, {{c.company, mid, 0, true}}, family, m, kLong - m, y, lead, text);
        y = drawBlock(p, head, family, m, kLong - m, y + 20, lead, text);
        nameLine.align = 1;
        reading.align = 1;
        if (c.readingShown) y = drawBlock(p, {reading}, family, m, kLong - m, y + 10, 1.1, text);
        y = drawBlock(p, {nameLine}, family, m, kLong - m, y + 10, 1.2, text);
        // The contact block starts at 420 or lower, about half-way down the 866-pixel card. Cards
        // with little above it show a gap, and fuller ones push it down.
        drawBlock(p, contactLines(c, r, small, 0), family, m, kLong - m, std::max(y + 10, 420.0), lead, text);
        break;
    }
    case 1: { // name left big, company right top, contact bottom right
        double yl = 200;
        if (c.readingShown) yl = drawBlock(p, {reading}, family, m, kLong / 2.0, yl, 1.1, text);
        yl = drawBlock(p, head, family, m, kLong / 2.0, yl, lead, text);
        yl = drawBlock(p, {nameLine}, family, m, kLong * 0.6, yl + 10, 1.2, text);
        double yr = m;
        yr = drawBlock(p, {{c.company, mid, 2, true}}, family, kLong * 0.6, kLong - m, yr, lead, text);
        // This box starts at 0.45 of the width while the name may reach 0.6, so the two overlap
        // sideways. Starting below the lower of both columns keeps long contact lines from running
        // into the name or company.
        drawBlock(p, aligned(contactLines(c, r, small, 2), 2), family, kLong * 0.45, kLong - m, std::max(yl, yr) + 20, lead, text);
        break;
    }
    case 2: { // all centred
        double y = m;
        y = drawBlock(p, {{c.company, mid, 1, true}}, family, m, kLong - m, y, lead, text);
        y = drawBlock(p, aligned(head, 1), family, m, kLong - m, y + 10, lead, text);
        nameLine.align = 1;
        reading.align = 1;
        if (c.readingShown) y = drawBlock(p, {reading}, family, m, kLong - m, y + 5, 1.1, text);
        y = drawBlock(p, {nameLine}, family, m, kLong - m, y + 5, 1.2, text);
        drawBlock(p, aligned(contactLines(c, r, small, 1), 1), family, m, kLong - m, y + 10, lead, text);
        break;
    }
    case 3: { // a square mark and the company, name below left, contact below
        const double s = 90;
        p.fillRect(QRectF(m, m, s, s), QColor(40, 40, 40));
        double y = m + 10;
        y = drawBlock(p, {{c.company, mid, 0, true}}, family, m + s + 30, kLong - m, y, lead, text);
        // The mark ends at 160 and one line of company name may end higher, so the larger of the
        // two is taken to keep the next lines clear of the mark.
        y = std::max(y, m + s) + 30;
        y = drawBlock(p, head, family, m, kLong - m, y, lead, text);
        if (c.readingShown) y = drawBlock(p, {reading}, family, m, kLong - m, y, 1.1, text);
        y = drawBlock(p, {nameLine}, family, m, kLong - m, y + 5, 1.2, text);
        drawBlock(p, contactLines(c, r, small, 0), family, m, kLong - m, y + 10, lead, text);
        break;
    }
    default: { // name right-aligned at the top, company and contact left at the bottom, a rule
        double y = m;
        y = drawBlock(p, aligned(head, 2), family, m, kLong - m, y, lead, text);
        reading.align = 2;
        nameLine.align = 2;
        if (c.readingShown) y = drawBlock(p, {reading}, family, m, kLong - m, y, 1.1, text);
        y = drawBlock(p, {nameLine}, family, m, kLong - m, y + 5, 1.2, text);
        // The rule covers y + 10 to y + 14, and the company starts at y + 35, below it.
        p.fillRect(QRectF(m, y + 10, kLong - 2 * m, 4), QColor(60, 60, 60));
        y = drawBlock(p, {{c.company, mid, 0, true}}, family, m, kLong - m, y + 35, lead, text);
        drawBlock(p, contactLines(c, r, small, 0), family, m, kLong - m, y + 5, lead, text);
        break;
    }
    }
}

// A vertical column from the top at x (its centre), characters upright; dashes and long vowels
// turned. Returns the column's bottom.
double drawColumn(QPainter& p, const QString& s, const QFont& f0, double x, double y, double spacingEm, double limit = kLong - 200)
{
    QFont f = f0;
    double units = 0;
    for (QChar ch : s) units += ch == ' ' ? 0.5 : 1.0;
    while (f.pixelSize() > 20 && y + units * f.pixelSize() * (1.0 + spacingEm) > limit) f.setPixelSize(f.pixelSize() - 2);
    const QFontMetricsF m(f);
    const double step = f.pixelSize() * (1.0 + spacingEm);
    p.setFont(f);
    for (QChar ch : s) {
        if (ch == ' ' || ch == QChar(0x3000)) {
            y += step * (ch == ' ' ? 0.5 : 1.0);
            continue;
        }
        const QString cs(ch);
        // Upright, these strokes would lie across the column, so they are turned to run along it.
        // Digits and letters stay upright.
        const bool turn = ch == '-' || ch == QChar(0xFF0D) || ch == QChar(0x30FC) || ch == QChar(0x2015);
        const double w = m.horizontalAdvance(cs);
        if (turn) {
            p.save();
            // The ink's centre, not the character's origin, is put on the turning point in the
            // middle of the cell. Otherwise the rotated stroke would land beside the column's
            // axis.
            const QRectF ink = m.tightBoundingRect(cs);
            p.translate(x, y + f.pixelSize() / 2.0);
            p.rotate(90);
            p.drawText(QPointF(-ink.center().x(), -ink.center().y()), cs);
            p.restore();
        } else {
            // Centres the font's ascent and descent on a cell one font size high. At 50 pixels
            // with ascent 44 and descent 14 the surplus is 8, half of it is taken off, and the
            // baseline lies 40 below the cell's top.
            p.drawText(QPointF(x - w / 2, y + m.ascent() - (m.ascent() + m.descent() - f.pixelSize()) / 2), cs);
        }
        y += step;
    }
    gBottom = std::max(gBottom, y);
    return y;
}

// Columns run from right to left, and x is the centre of the current one. Each call to column
// draws, records the text and moves x on, so the order of the calls sets both the layout and the
// reading order.
void drawVertical(QPainter& p, const Card& c, Rng& r, const QString& family, QStringList& text)
{
    const double small = uni(r, 7.5, 9), big = uni(r, 17, 22);
    const QFont fs = fontFor(family, small, false), fb = fontFor(family, big, false), fc = fontFor(family, uni(r, 9, 11), true);
    double x = kShort - 90;
    constexpr double top = 90;
    auto column = [&](const QString& s, const QFont& f, double spacing = 0, double yTop = 90) {
        drawColumn(p, s, f, x, yTop, spacing);
        text << s;
        // The value is twice the card's height, and since later columns only raise gBottom it
        // stays above main's limit and forces another attempt. This is how running out of width is
        // reported through a measure of height.
        if (x < f.pixelSize()) gBottom = kLong * 2; // ran off the left: draw smaller
        x -= f.pixelSize() * 1.5;
    };
    column(c.company, fc);
    x -= 20;
    if (!c.department.isEmpty()) column(c.department, fs, 0, top + 120);
    if (!c.title.isEmpty()) column(c.title, fs, 0, top + 120);
    x -= 20;
    double sp = 0;
    Rng nr(r());
    const QString name = nameShown(c, nr, &sp);
    if (c.readingShown) {
        const QFont fk = fontFor(family, 6.5, false);
        // Goes through drawColumn directly because column would move x. The reading sits small to
        // the right of the name column, and its text is recorded before the name.
        drawColumn(p, c.familyKana + " " + c.givenKana, fk, x + fb.pixelSize() * 0.85, top + 260, 0);
        text << c.familyKana + " " + c.givenKana;
    }
    column(name, fb, sp, top + 250);
    x -= 30;
    for (const Office& o : c.offices) {
        if (!o.label.isEmpty()) column(o.label, fs, 0, top + 200);
        // The mark is cut off with the space that may follow it: two characters for "〒 ", one for
        // "〒". The digits stay as printed, full-width ones included.
        column(o.codePrinted.startsWith("〒") ? o.codePrinted.mid(o.codePrinted.startsWith("〒 ") ? 2 : 1) : o.codePrinted, fs, 0, top + 200);
        for (const QString& a : o.addressLines) column(a, fs, 0, top + 200);
        column(o.telPrinted, fs, 0, top + 200);
        if (!o.faxPrinted.isEmpty()) column(o.faxPrinted, fs, 0, top + 200);
    }
    // Mail and web set horizontally along the bottom, as vertical cards mostly do.
    QStringList bottom;
    if (!c.mail.isEmpty()) bottom << c.mail;
    if (!c.web.isEmpty()) bottom << c.web;
    // Counted up from the bottom edge. Two lines with a column font of 50 pixels start at 1433 -
    // 70 - 130 = 1233, which is just where drawColumn's default limit ends the columns. These
    // lines do not raise gBottom.
    double y = kLong - 70 - bottom.size() * fs.pixelSize() * 1.3;
    const QFont fl = fontFor(family, 6.5, false);
    for (const QString& b : bottom) {
        QFont f = fl;
        while (QFontMetricsF(f).horizontalAdvance(b) > kShort - 100 && f.pixelSize() > 20) f.setPixelSize(f.pixelSize() - 2);
        p.setFont(f);
        p.drawText(QPointF(50, y + QFontMetricsF(f).ascent()), b);
        text << b;
        y += f.pixelSize() * 1.4;
    }
}

// Truth for a vertical card: the code column is printed without its mark.
QImage toMono(const QImage& grey, int threshold)
{
    QImage out(grey.size(), QImage::Format_Mono);
    // Index 1 must be black: writeG4 copies the bits as they are under MINISWHITE, and degrade
    // adds its specks by setting pixels to 1.
    out.setColor(0, qRgb(255, 255, 255));
    out.setColor(1, qRgb(0, 0, 0));
    out.fill(0);
    for (int y = 0; y < grey.height(); ++y) {
        // Reads one byte per pixel, so the input must be an 8-bit grey image. The comparison is
        // strict: at threshold 140 a value of 139 turns black and 140 stays white.
        const uchar* s = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (s[x] < threshold) out.setPixel(x, y, 1);
    }
    // Qt keeps the resolution per metre: 400 / 0.0254 rounds to 15748.
    out.setDotsPerMeterX(static_cast<int>(std::lround(kDpi / 0.0254)));
    out.setDotsPerMeterY(out.dotsPerMeterX());
    return out;
}

QImage degrade(const QImage& clean, Rng& r, int* threshold)
{
    // Skew onto a slightly larger bed, blur, noise.
    const double angle = uni(r, -2.0, 2.0);
    // The 30 pixels added on each side leave room for the turn. At 2 degrees the ends of a
    // 1433-pixel card move up or down by about 25 pixels, so no corner is cut off.
    QImage bed(clean.width() + 60, clean.height() + 60, QImage::Format_Grayscale8);
    bed.fill(250);
    {
        // The enclosing block ends the painter before bed is copied and its rows are read.
        QPainter p(&bed);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(bed.width() / 2.0, bed.height() / 2.0);
        p.rotate(angle);
        p.drawImage(QPointF(-clean.width() / 2.0, -clean.height() / 2.0), clean);
    }
    const int radius = pick(r, 2); // 0..1
    // Blurring reads from bed and writes to blurred. The two share pixels until scanLine detaches
    // the copy, so averages are taken from unblurred neighbours and not from values already
    // changed.
    QImage blurred = bed;
    if (radius > 0) {
        for (int y = 0; y < bed.height(); ++y) {
            uchar* d = blurred.scanLine(y);
            for (int x = 0; x < bed.width(); ++x) {
                int sum = 0, n = 0;
                for (int dy = -radius; dy <= radius; ++dy) {
                    // Past the border the edge pixel is repeated, so a radius of 1 averages nine
                    // values everywhere.
                    const int yy = std::clamp(y + dy, 0, bed.height() - 1);
                    const uchar* s = bed.constScanLine(yy);
                    for (int dx = -radius; dx <= radius; ++dx) {
                        sum += s[std::clamp(x + dx, 0, bed.width() - 1)];
                        ++n;
                    }
                }
                d[x] = static_cast<uchar>(sum / n);
            }
        }
    }
    std::normal_distribution<double> noise(0, uni(r, 4, 16));
    for (int y = 0; y < blurred.height(); ++y) {
        uchar* d = blurred.scanLine(y);
        // Without the clamp, noise on near-white paper would pass 255 and the cast to a byte would
        // no longer give a light grey.
        for (int x = 0; x < blurred.width(); ++x) d[x] = static_cast<uchar>(std::clamp(d[x] + noise(r), 0.0, 255.0));
    }
    *threshold = static_cast<int>(uni(r, 110, 175));
    // The threshold decides the stroke weight: an edge pixel of grey 150 is lost at 110 and turns
    // black at 170.
    QImage mono = toMono(blurred, *threshold);
    // Specks and a few dropped pixels.
    const int specks = pick(r, 200);
    for (int i = 0; i < specks; ++i) {
        // The margin of 4 keeps the largest speck, three pixels square, inside the image wherever
        // its corner falls.
        const int x = pick(r, mono.width() - 4), y = pick(r, mono.height() - 4), s = 1 + pick(r, 3);
        for (int dy = 0; dy < s; ++dy)
            for (int dx = 0; dx < s; ++dx) mono.setPixel(x + dx, y + dy, 1);
    }
    return mono;
}

// Returns false if the file can't be opened or a row fails. After a failed row the loop stops, but
// the file is still closed.
bool writeG4(const QImage& mono, const QString& path)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(mono.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(mono.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(mono.height()));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(kDpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(kDpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // TIFF rows are packed to whole bytes, while Qt pads its rows to four. A width of 1493 needs
    // 187 bytes where Qt holds 188, so only the first 187 are copied. The buffer also gives
    // TIFFWriteScanline the writable pointer it asks for.
    std::vector<uchar> row(static_cast<std::size_t>((mono.width() + 7) / 8));
    bool ok = true;
    for (int y = 0; y < mono.height() && ok; ++y) {
        // Qt's Format_Mono with colour 1 black: bit 1 is black, as MINISWHITE wants.
        std::memcpy(row.data(), mono.constScanLine(y), row.size());
        ok = TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

// Names must match exactly. The order of the request is kept, and a name given twice stays twice
// and so is drawn more often. The font database needs the QGuiApplication made at the start of
// main.
QStringList availableFamilies(const QStringList& wanted)
{
    QStringList out;
    const QStringList known = QFontDatabase::families();
    for (const QString& f : wanted)
        if (known.contains(f)) out << f;
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: cardgen2 DIR --seed S [--cards N] [--families A,B,...]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    unsigned seed = 1;
    int cards = 40;
    QStringList wanted;
    for (const QString& f : kFontFamilies) wanted << f;
    // Options are read in pairs, so an unknown one is skipped with its value and a last word
    // without a partner is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::stoul(argv[i + 1]));
        else if (std::strcmp(argv[i], "--cards") == 0) cards = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--families") == 0)
            wanted = QString::fromUtf8(argv[i + 1]).split(',', Qt::SkipEmptyParts);
    }
    const QStringList families = availableFamilies(wanted);
    if (families.isEmpty()) {
        std::fprintf(stderr, "cardgen2: no Japanese font found\n");
        return 1;
    }
    QJsonObject truthAll;
    for (int i = 0; i < cards; ++i) {
        // Each card has its own generator, seeded from the seed and its index: seed 1, card 2
        // gives 7919 + 209458 + 17 = 217394. A card therefore does not depend on those before it,
        // and a larger --cards adds cards without changing the earlier ones.
        Rng r(seed * 7919u + static_cast<unsigned>(i) * 104729u + 17u);
        Card c = makeCard(r);
        const bool vertical = i % 4 == 3; // a quarter of the cards vertical
        if (vertical) {
            // Vertical cards here hold one office and its own numbers.
            c.offices.resize(1);
            // The removal has to come before fieldsOf, or the truth would list numbers that a
            // vertical card does not print.
            c.mobile.clear();
            c.freeDial.clear();
            c.direct.clear();
        }
        const QString family = families[pick(r, static_cast<int>(families.size()))];
        const int paper = static_cast<int>(uni(r, 238, 255));
        const int ink = static_cast<int>(uni(r, 0, 50));
        // Drawn once and kept, so each attempt below starts its layout generator from the same
        // point. Template, line breaks and labels repeat, and only gScale differs.
        const unsigned layoutSeed = r();
        QImage img(vertical ? kShort : kLong, vertical ? kLong : kShort, QImage::Format_Grayscale8);
        Truth t = fieldsOf(c);
        // Draw; where the ink runs off the card, draw again smaller.
        for (gScale = 1.0;; gScale *= 0.92) {
            img.fill(paper);
            // Each attempt starts from blank paper, an empty text and a zero bottom; otherwise
            // lines of a rejected attempt would appear twice in the truth.
            t.text.clear();
            gBottom = 0;
            Rng lr(layoutSeed);
            QPainter p(&img);
            p.setRenderHint(QPainter::TextAntialiasing);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QColor(ink, ink, ink));
            if (vertical) drawVertical(p, c, lr, family, t.text);
            else drawHorizontal(p, c, lr, family, t.text);
            // Accepts the drawing when 40 pixels stay free at the bottom. The scale falls by 0.92
            // each time, so the eighth attempt, at about 0.56, is the last and is kept even if it
            // still runs over. Leaving the loop body also ends the painter before the image is
            // saved.
            if (gBottom <= img.height() - 40 || gScale < 0.6) break;
        }
        img.setDotsPerMeterX(static_cast<int>(std::lround(kDpi / 0.0254)));
        img.setDotsPerMeterY(img.dotsPerMeterX());
        // The index is padded to two digits: seed 1, card 3 gives "g2s1_03", and card 100 simply
        // takes three.
        const QString stem = QString("g2s%1_%2").arg(seed).arg(i, 2, 10, QChar('0'));
        img.save(dir + "/" + stem + "_grey.png");
        toMono(img, 140).save(dir + "/" + stem + "_bw.bmp");
        int threshold = 0;
        // The damage gets its own generator, apart from the content and the layout. The degraded
        // scan starts from the grey image, not from the 1-bit one.
        Rng dr(r());
        writeG4(degrade(img, dr, &threshold), dir + "/" + stem + "_deg.tif");
        // The same truth is entered three times, once per file written, under the file's name
        // without extension. Only the degraded flag differs, so results can be compared between
        // conditions for one card.
        for (const char* cond : {"_grey", "_bw", "_deg"}) {
            QJsonObject o;
            o["fields"] = t.fields;
            o["text"] = t.text.join("\n");
            o["vertical"] = vertical;
            o["degraded"] = std::strcmp(cond, "_deg") == 0;
            o["font"] = family;
            truthAll[stem + cond] = o;
        }
    }
    // Written once, after all the cards. DIR has to exist already, since it is not created here;
    // without it the open fails and the program ends with 1.
    QFile f(dir + "/truth.json");
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(QJsonDocument(truthAll).toJson());
    std::fprintf(stderr, "cardgen2: %d cards of seed %u in %s (%lld fonts)\n", cards, seed, argv[1],
                 static_cast<long long>(families.size()));
    return 0;
}
