/*
 * Builds the classic set: 36 Japanese and 2 English cards, each an Entry holding the fields to
 * print, the look, the file format and any scan damage. entries walks font, direction and
 * condition in fixed loops and takes the content from japaneseCard or englishCard, which choose
 * from the tables by card number and draw only telephone digits from a generator seeded with that
 * number. Nothing is kept between calls, so the same limit gives the same cards. Pictures are not
 * made here.
 */
#include "tools/cardrecog/synthset.h"

#include <random>

namespace synthset {

namespace {

struct Person {
    const char* name;
    const char* reading;
    const char* romaji;
};
const Person kPeople[] = {
    {"山田 太郎", "やまだ たろう", "yamada"},   {"佐藤 花子", "さとう はなこ", "hanako.sato"},
    {"鈴木 一郎", "すずき いちろう", "suzuki"}, {"高橋 美咲", "たかはし みさき", "m.takahashi"},
    {"田中 健太", "たなか けんた", "tanaka"},   {"伊藤 陽子", "いとう ようこ", "yoko.ito"},
    {"渡辺 誠", "わたなべ まこと", "watanabe"}, {"中村 直樹", "なかむら なおき", "n.nakamura"},
};
const char* const kCompanies[] = {"株式会社テスト商事", "有限会社中央設計", "北日本物産株式会社",
                                  "株式会社みらい技研", "東西電機株式会社", "株式会社青空出版"};
const char* const kDomains[] = {"example.co.jp", "chuo-sekkei.jp", "kitanihon.co.jp", "mirai-giken.jp",
                                "tozai.co.jp", "aozora.jp"};
const char* const kDepartments[] = {"営業部", "設計部", "総務部", "開発部", "企画課", "技術本部"};
const char* const kTitles[] = {"課長", "主任", "部長", "係長", "取締役", "マネージャー"};
struct Place {
    const char* zip;
    const char* address;
    const char* area; // the telephone area code
};
const Place kPlaces[] = {
    {"100-0001", "東京都千代田区千代田一丁目", "03"},   {"530-0001", "大阪府大阪市北区梅田三丁目", "06"},
    {"060-0042", "北海道札幌市中央区大通西", "011"},   {"460-0008", "愛知県名古屋市中区栄二丁目", "052"},
    {"810-0001", "福岡県福岡市中央区天神一丁目", "092"}, {"980-0021", "宮城県仙台市青葉区中央", "022"},
    {"220-0012", "神奈川県横浜市西区みなとみらい", "045"},
};
struct English {
    const char* name;
    const char* company;
    const char* title;
    const char* mail;
};
const English kEnglish[] = {
    {"John Smith", "Example Trading Co., Ltd.", "Sales Manager", "john.smith@example.com"},
    {"Mary Johnson", "Northern Systems Inc.", "Director", "mary.johnson@northern.example.com"},
};

std::string digits(std::mt19937& rng, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
}

cardrender::Card japaneseCard(int i)
{
    std::mt19937 rng(1000 + i);
    const Person& p = kPeople[i % std::size(kPeople)];
    // Company and domain share the index c, so kCompanies and kDomains must stay parallel. The
    // other tables are stepped with different strides to vary the combinations: card 1 takes
    // company 0, place 3, department 1 and title 1.
    const std::size_t c = (i * 5 + 1) % std::size(kCompanies);
    const Place& pl = kPlaces[(i * 3) % std::size(kPlaces)];
    const std::string area = pl.area;
    // Area code and number together make ten digits: "03" leaves 8, printed as 4 and 4, while
    // "011" leaves 7, printed as 3 and 4.
    const int rest = 10 - static_cast<int>(area.size());
    const std::string local = digits(rng, rest - 4);
    const std::string tel = area + "-" + local + "-" + digits(rng, 4);
    std::string fax = tel;
    // The fax number differs from the telephone number in its last digit only; a 9 wraps to 0 so
    // that the length stays the same.
    fax.back() = fax.back() == '9' ? '0' : static_cast<char>(fax.back() + 1);
    cardrender::Card card;
    card.fields = {{"名前", p.name},
                   {"会社", kCompanies[c]},
                   {"部署", kDepartments[(i * 7) % std::size(kDepartments)]},
                   {"役職", kTitles[(i * 11 + 2) % std::size(kTitles)]},
                   {"〒", pl.zip},
                   {"住所", pl.address},
                   {"TEL", tel},
                   {"FAX", fax},
                   {"E-MAIL", std::string(p.romaji) + "@" + kDomains[c]}};
    // Every other card prints the reading; on the others it is what the name dictionaries give.
    card.fields["名前ﾖﾐ"] = p.reading;
    card.printReading = i % 2 == 0;
    return card;
}

cardrender::Card englishCard(int i)
{
    std::mt19937 rng(2000 + i);
    const English& e = kEnglish[i % std::size(kEnglish)];
    // Only the first two places are used, because the Latin addresses below are written out for
    // them. Both have two-digit area codes, so 4 and 4 more digits make ten.
    const Place& pl = kPlaces[i % 2];
    cardrender::Card card;
    card.english = true;
    const std::string tel = std::string(pl.area) + "-" + digits(rng, 4) + "-" + digits(rng, 4);
    card.fields = {{"名前", e.name}, {"会社", e.company}, {"役職", e.title},
                   {"〒", pl.zip},   {"住所", i % 2 ? "3-1 Umeda, Kita-ku, Osaka" : "1-1 Chiyoda, Chiyoda-ku, Tokyo"},
                   {"TEL", tel},     {"E-MAIL", e.mail}};
    return card;
}

} // namespace

std::vector<Entry> entries(int limit)
{
    std::vector<Entry> out;
    const char* const fonts[] = {"IPAGothic", "IPAPGothic", "IPAMincho"};
    const char* const fontTags[] = {"gothic", "pgothic", "mincho"};
    int n = 0;
    // Two cards per font, direction and condition; the English cards horizontal only.
    for (int f = 0; f < 3; ++f)
        for (int vertical = 0; vertical < 2; ++vertical)
            for (int cond = 0; cond < 3; ++cond)
                for (int k = 0; k < 2; ++k) {
                    Entry e;
                    // n has the parity of k, so each pair for one font, direction and condition
                    // holds one card with the reading printed and one without.
                    e.card = japaneseCard(n);
                    e.look.font = fonts[f];
                    e.look.vertical = vertical == 1;
                    e.seed = 100 + n;
                    static const char* const condTags[] = {"grey", "bw", "scan"};
                    if (cond == 0) { e.extension = "png"; e.bitsPerPixel = 8; }
                    if (cond == 1) { e.extension = "bmp"; e.bitsPerPixel = 1; }
                    if (cond == 2) {
                        e.extension = "tif";
                        e.bitsPerPixel = 1;
                        std::mt19937 rng(e.seed);
                        // A skew from -2.0 to 2.0 degrees in steps of 0.1: a remainder of 5 gives
                        // -1.5. The cast to int comes before the subtraction, which would wrap in
                        // unsigned arithmetic.
                        e.degrade.skewDegrees = (static_cast<int>(rng() % 41) - 20) / 10.0;
                        e.degrade.specks = 150;
                        e.degrade.dropouts = 25;
                        e.degrade.blur = 1;
                        e.degrade.noise = 18;
                        e.degrade.frame = true;
                    }
                    e.stem = std::string("card") + (n < 10 ? "0" : "") + std::to_string(n) + "_" + fontTags[f] +
                             (vertical ? "_v_" : "_h_") + condTags[cond];
                    out.push_back(std::move(e));
                    ++n;
                }
    for (int k = 0; k < 2; ++k) {
        Entry e;
        e.card = englishCard(k);
        e.look.font = k ? "IPAPGothic" : "IPAGothic";
        e.extension = "png";
        e.bitsPerPixel = 8;
        e.seed = 500 + k;
        e.stem = "card" + std::to_string(n) + "_en_h_grey";
        out.push_back(std::move(e));
        ++n;
    }
    // A short set (the CTest's) still covers a vertical, a degraded and an English card.
    if (limit > 0 && static_cast<std::size_t>(limit) < out.size()) {
        std::vector<Entry> pick;
        // Indices into the full list: 0 is horizontal grey, 6 vertical grey, 4 a horizontal scan
        // and the last one English, so a limit of 4 already covers all these kinds. A change to
        // the loops above moves these positions.
        const std::size_t order[] = {0, 6, 4, out.size() - 1, 2, 8, 1, 7, 10, 3};
        for (std::size_t i : order)
            if (pick.size() < static_cast<std::size_t>(limit)) pick.push_back(out[i]);
        return pick;
    }
    return out;
}

} // namespace synthset
