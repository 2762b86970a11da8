// The engine on cards drawn with the IPA fonts, through the calls the card program makes
// (Card_Open, Card_Image, Card_Char, Card_Dic, Card_Quest), with Leptonica as the oracle for
// what is left of a skew.

#include "card/cardengine/engine/classify.h"
#include "card/cardengine/testing/cardrender.h"
#include "card/cardengine/tests/enginerun.h"
#include "card/cardengine/userpatterns.h"
#include "platform/base/testing/process.h"

#include <QPainter>

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace engine_test {

namespace {

using cardrender::Card;
using q7rmcrec::engine::utf8Chars;
using cardrender::Degrade;
using cardrender::Look;

constexpr int kName = 1, kReading = 2, kCompany = 3, kDepartment = 4, kZip = 6, kAddress = 8, kTel = 10, kFax = 13, kMemo = 16,
              kMemo2 = 17, kMail = 19;

enginerun::Run runCard(const Card& card, const Look& look, const Degrade& d = {}, int bpp = 1,
                       const enginerun::Options& o = {})
{
    cardrender::ensureGui();
    const QImage img = cardrender::render(card, look, d);
    const auto rows = bpp == 1 ? cardrender::toRows1(img) : cardrender::toRows8(img);
    return enginerun::run(rows, img.width(), img.height(), bpp, o);
}

std::string truth(const Card& c, const std::string& key)
{
    auto it = c.fields.find(key);
    return it == c.fields.end() ? std::string() : it->second;
}

// Every character the engine places lies inside its item's area, and its first candidate is the
// character read.
void expectCharactersInTheirAreas(const enginerun::Run& r, const std::string& row)
{
    for (int n = 1; n <= 20; ++n) {
        const CardRecogItemW& item = r.result.item[n - 1];
        const std::vector<std::string> text = utf8Chars(item.text);
        ASSERT_EQ(static_cast<std::size_t>(item.count), text.size()) << row << " item " << n;
        if (item.count == 0) continue;
        int placed = 0;
        for (int t = 0; t < item.count; ++t) {
            const enginerun::Char& c = r.chars[n - 1][t];
            if (c.rc != 0) continue;
            ++placed;
            ASSERT_EQ(item.areaValid, 1) << row << " item " << n;
            EXPECT_GE(c.left, item.areaLeft) << row << " item " << n << " char " << t;
            EXPECT_GE(c.top, item.areaTop) << row << " item " << n << " char " << t;
            EXPECT_LE(c.left + c.width, item.areaLeft + item.areaWidth) << row << " item " << n << " char " << t;
            EXPECT_LE(c.top + c.height, item.areaTop + item.areaHeight) << row << " item " << n << " char " << t;
            ASSERT_FALSE(c.candidates.empty()) << row << " item " << n << " char " << t;
            EXPECT_EQ(utf8Chars(c.candidates).front(), text[t]) << row << " item " << n << " char " << t;
        }
        // an item the dictionaries wrote (a reading, a postal code put right) has no places
        bool fromDictionary = true;
        for (int t = 0; t < item.count; ++t) fromDictionary = fromDictionary && item.status[t] == 2;
        if (!fromDictionary) {
            EXPECT_GT(placed, 0) << row << " item " << n << ": no character placed";
        }
    }
}

// A clean card as an image program draws it: 1433 x 866 white, Noto Sans CJK JP Regular, the
// company at 60 points over the name at 110, the address and the telephone line at 44 under it,
// cut to 1 bit and written at 400 dpi as a G4 TIFF (ImageMagick); read from that file as the card
// program reads it, with its resolution.
enginerun::Run runMagickCard(const Card& card)
{
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "engine_magick_card.tif";
    const int drawn = kv::testing::runProgram(
        {"convert", "-size", "1433x866", "xc:white", "-font", "Noto-Sans-CJK-JP", "-fill", "black",
         "-pointsize", "60", "-annotate", "+100+250", truth(card, "会社"),
         "-pointsize", "110", "-annotate", "+100+390", truth(card, "名前"),
         "-pointsize", "44", "-annotate", "+100+500", "〒" + truth(card, "〒") + " " + truth(card, "住所"),
         "-annotate", "+100+570", "TEL " + truth(card, "TEL"),
         "-threshold", "50%", "-type", "bilevel", "-density", "400", "-units", "PixelsPerInch",
         "-compress", "Group4", file.string()});
    EXPECT_EQ(drawn, 0) << "ImageMagick drew no card";
    Pix* pix = pixRead(file.string().c_str());
    std::filesystem::remove(file);
    if (!pix) {
        ADD_FAILURE() << "the drawn card does not read";
        return {};
    }
    EXPECT_EQ(pixGetDepth(pix), 1);
    EXPECT_EQ(pixGetXRes(pix), 400);
    // Leptonica keeps 1-bit rows in native 32-bit words, 1 black: as bytes, most significant
    // pixel first, once swapped on this machine.
    pixEndianByteSwap(pix);
    const int w = pixGetWidth(pix), h = pixGetHeight(pix);
    const auto* data = reinterpret_cast<const uint8_t*>(pixGetData(pix));
    const std::vector<uint8_t> rows(data, data + std::size_t(pixGetWpl(pix)) * 4 * h);
    enginerun::Options o;
    o.resolution = static_cast<int16_t>(pixGetXRes(pix));
    pixDestroy(&pix);
    return enginerun::run(rows, w, h, 1, o);
}

TEST(EngineCards, CleanCardsGiveContactFieldsExactly)
{
    const auto cards = cardrender::sampleCards();
    Card magick;
    magick.fields = {{"名前", "山田 太郎"}, {"会社", "株式会社テスト商事"}, {"〒", "100-0001"},
                     {"住所", "東京都千代田区千代田1-1"}, {"TEL", "03-1234-5678"}};
    struct Case {
        const char* row;
        const Card& card;
        const char* font; // nullptr: the card drawn by ImageMagick (runMagickCard)
        bool vertical;
        int bpp;
        bool zip; // whether the postal code is checked (Latin addresses have no dictionary)
    } cases[] = {
        {"horizontal Gothic 1-bit", cards[0], "IPAGothic", false, 1, true},
        {"horizontal P Gothic grey", cards[1], "IPAPGothic", false, 8, true},
        {"horizontal Mincho 1-bit", cards[2], "IPAMincho", false, 1, true},
        {"vertical Gothic 1-bit", cards[0], "IPAGothic", true, 1, true},
        {"English P Gothic 1-bit", cards[3], "IPAPGothic", false, 1, true},
        // 郎 set large in Noto Sans, shrunk to the reader's size, reads surely as 朗.
        {"ImageMagick Noto Sans 1-bit G4 at 400 dpi, name at 110 points", magick, nullptr, false, 1, true},
    };
    for (const Case& c : cases) {
        const Card& card = c.card;
        Look look;
        look.font = c.font ? c.font : "";
        look.vertical = c.vertical;
        enginerun::Options o;
        o.language = card.english ? 1 : 0;
        const enginerun::Run r = c.font ? runCard(card, look, {}, c.bpp, o) : runMagickCard(card);
        ASSERT_EQ(r.imageRc, 0) << c.row;
        ASSERT_EQ(r.charRc, 0) << c.row;
        EXPECT_EQ(r.param.orientation, 0) << c.row;
        EXPECT_EQ(r.item(kTel), truth(card, "TEL")) << c.row;
        EXPECT_EQ(r.item(kFax), truth(card, "FAX")) << c.row;
        EXPECT_EQ(r.item(kMail), truth(card, "E-MAIL")) << c.row;
        if (c.zip) {
            EXPECT_EQ(r.item(kZip), truth(card, "〒")) << c.row;
        }
        if (!c.vertical) {
            EXPECT_EQ(r.item(kName), truth(card, "名前")) << c.row;
        }
        EXPECT_FALSE(r.item(kAddress).empty()) << c.row;
        EXPECT_EQ(r.result.item[17].count, 0) << c.row << ": item 18 stays empty";
        expectCharactersInTheirAreas(r, c.row);
    }
}

// The share of the reference's black pixels that are black in the rows too.
double blackKept(const std::vector<uint8_t>& ref, const std::vector<uint8_t>& rows)
{
    long black = 0, kept = 0;
    for (std::size_t i = 0; i < ref.size() && i < rows.size(); ++i) {
        black += __builtin_popcount(ref[i]);
        kept += __builtin_popcount(ref[i] & rows[i]);
    }
    return black ? double(kept) / black : 0;
}

// The engine clears from its own copy of a card what is no print to read: a dark area at the
// card's edge wider or taller than a third of it (a band, a logo, a photograph), and specks. The
// picture it hands back is the card's own, deskewed: the program stores it over the card's
// image, and a cleared band would be lost for good. The fields still read from the cleaned copy.
TEST(EngineCards, TheHandedBackPictureKeepsWhatTheReadingLeavesOut)
{
    const Card card = cardrender::sampleCards()[0];
    struct Case {
        const char* row;
        double skew;
        bool fields; // whether the card's fields are printed (and must read)
        std::function<void(QPainter&, int W, int H)> draw;
        std::function<QRect(int W, int H)> area; // inside what was drawn, away from its edges
    } cases[] = {
        {"a black band along the bottom edge, white text in it", 0, true,
         [](QPainter& p, int W, int H) {
             p.fillRect(0, H - 60, W, 60, Qt::black);
             p.setPen(Qt::white);
             p.setFont(QFont("IPAGothic", 24));
             p.drawText(QRect(0, H - 60, W, 60), Qt::AlignCenter, "www.example.co.jp");
         },
         [](int W, int H) { return QRect(30, H - 45, W - 60, 30); }},
        {"a logo at the top right edge", 0, true,
         [](QPainter& p, int W, int H) {
             p.fillRect(W - 180, 0, 180, H * 2 / 5, Qt::black);
             p.setBrush(Qt::white);
             p.drawEllipse(W - 150, 40, 120, 120);
         },
         [](int W, int H) { return QRect(W - 160, 20, 140, H * 2 / 5 - 40); }},
        {"a photograph at the right edge", 0, true,
         [](QPainter& p, int W, int) {
             // ordered-dither grey: diagonal dots that join into one area
             for (int y = 150; y < 430; ++y)
                 for (int x = W - 200; x < W; ++x)
                     if ((x + y) % 2 == 0 || (x * 7 + y * 3) % 5 == 0) p.fillRect(x, y, 1, 1, Qt::black);
         },
         [](int W, int) { return QRect(W - 180, 170, 160, 240); }},
        {"a checkerboard page", 0, false,
         [](QPainter& p, int W, int H) {
             for (int y = 0; y < H; y += 8)
                 for (int x = 0; x < W; x += 8)
                     if ((x / 8 + y / 8) % 2 == 0) p.fillRect(x, y, 8, 8, Qt::black);
         },
         [](int W, int H) { return QRect(40, 40, W - 80, H - 80); }},
        {"a black band along the bottom edge, scanned skewed", 1.5, true,
         [](QPainter& p, int W, int H) { p.fillRect(0, H - 60, W, 60, Qt::black); },
         [](int W, int H) { return QRect(60, H - 45, W - 120, 30); }},
    };
    // The share of the area's pixels that are black in 1-bit rows of width W.
    auto blackShare = [](const std::vector<uint8_t>& rows, int W, const QRect& a) {
        const int stride = (W + 31) / 32 * 4;
        long black = 0;
        for (int y = a.top(); y <= a.bottom(); ++y)
            for (int x = a.left(); x <= a.right(); ++x)
                black += (rows[static_cast<std::size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
        return double(black) / (double(a.width()) * a.height());
    };
    cardrender::ensureGui();
    for (const Case& c : cases) {
        QImage img = cardrender::render(c.fields ? card : Card{}, Look{}).convertToFormat(QImage::Format_RGB32);
        const int W = img.width(), H = img.height();
        {
            QPainter p(&img);
            c.draw(p, W, H);
        }
        const double drawn = blackShare(cardrender::toRows1(img.convertToFormat(QImage::Format_Grayscale8)), W, c.area(W, H));
        ASSERT_GT(drawn, 0.3) << c.row;
        if (c.skew != 0) {
            QImage turned(W, H, QImage::Format_RGB32);
            turned.fill(Qt::white);
            QPainter p(&turned);
            p.translate(W / 2.0, H / 2.0);
            p.rotate(c.skew);
            p.translate(-W / 2.0, -H / 2.0);
            p.drawImage(0, 0, img);
            p.end();
            img = turned;
        }
        const auto rows = cardrender::toRows1(img.convertToFormat(QImage::Format_Grayscale8));
        const enginerun::Run r = enginerun::run(rows, W, H, 1);
        ASSERT_EQ(r.imageRc, 0) << c.row;
        ASSERT_EQ(r.deskewedWidth, W) << c.row;
        ASSERT_EQ(r.deskewedHeight, H) << c.row;
        // Deskewed, what was drawn is where it was drawn, black as before.
        EXPECT_GT(blackShare(r.deskewed, W, c.area(W, H)), drawn * 0.9) << c.row;
        if (c.fields) {
            EXPECT_EQ(r.item(kTel), truth(card, "TEL")) << c.row;
        }
    }
}

// A postal code printed on the card is what the user wants, even where the index lists it
// for another address; the index fills a code the card does not print.
TEST(EngineCards, PrintedPostalCodesStayAndMissingOnesAreFilled)
{
    Card card = cardrender::sampleCards()[0];
    // The code and the address as printed, whatever place the index gives the code; the city's
    // kanji read as another ("東京都寺代田区") is the place the index knows.
    struct Printed {
        const char* zip;
        const char* address;
        int bpp;
    } printedCases[] = {
        {"981-3221", "宮城県仙台市青葉区中央一丁目", 1}, // the index's code of 宮城県仙台市泉区根白石
        {"812-8577", "東京都千代田区丸の内1丁目1-1", 8},   // an office's code in 福岡
    };
    for (const Printed& c : printedCases) {
        card.fields["〒"] = c.zip;
        card.fields["住所"] = c.address;
        const enginerun::Run printed = runCard(card, Look{}, {}, c.bpp);
        ASSERT_EQ(printed.charRc, 0);
        EXPECT_EQ(printed.item(kZip), c.zip) << c.address;
        std::string address = printed.item(kAddress);
        std::erase(address, ' ');
        EXPECT_EQ(address, c.address);
    }

    card.fields.erase("〒");
    card.fields["住所"] = "宮城県仙台市泉区根白石";
    const enginerun::Run missing = runCard(card, Look{});
    ASSERT_EQ(missing.charRc, 0);
    EXPECT_EQ(missing.item(kZip), "981-3221");
}

// A card that prints no reading gets the name's usual one, also where the analyser ranks a
// rarer reading of the given name first (智子: ともこ before さとこ, 亮: りょう before あきら); a name the reader took
// for no one's name (浩 in Mincho reads as 洗) comes back as printed, while a name the analyser
// knows (一朗 beside 一郎) stays as read.
TEST(EngineCards, UnprintedReadingsAndNamesMisreadIntoNoName)
{
    struct Case {
        const char* font;
        const char* name;
        const char* reading;
        bool blankSeen = true; // (the reader may not see the blank before a given name of one character)
    } cases[] = {{"IPAGothic", "青木 智子", "あおき ともこ"},
                 {"IPAGothic", "近藤 亮", "こんどう りょう", false},
                 {"IPAGothic", "山田 亮", "やまだ りょう", false},
                 {"IPAMincho", "坂本 浩", "さかもと ひろし"},
                 {"IPAGothic", "高橋 一朗", "たかはし いちろう"}};
    for (const Case& c : cases) {
        Card card = cardrender::sampleCards()[0];
        card.fields["名前"] = c.name;
        card.printReading = false;
        Look look;
        look.font = c.font;
        const enginerun::Run r = runCard(card, look);
        ASSERT_EQ(r.charRc, 0) << c.name;
        std::string name = r.item(kName), want = c.name;
        if (!c.blankSeen) {
            std::erase(name, ' ');
            std::erase(want, ' ');
        }
        EXPECT_EQ(name, want);
        EXPECT_EQ(r.item(kReading), c.reading) << c.name;
    }
}

// A printed reading one or two characters from a reading the name can have is that reading
// (what a worn print of it reads as), MeCab's first where two are as close (美咲: みさき before
// びさき); one the name can have stays as printed, whichever it is.
TEST(EngineCards, APrintedReadingCloseToTheNamesReadingIsIt)
{
    struct Case {
        const char* name;
        const char* printed;
        const char* expect;
    } cases[] = {{"遠藤 智子", "えんどう とるもこ", "えんどう ともこ"},
                 {"遠藤 智子", "えんどう さとこ", "えんどう さとこ"},
                 {"青木 美咲", "あおき のさき", "あおき みさき"}};
    for (const Case& c : cases) {
        Card card = cardrender::sampleCards()[0];
        card.fields["名前"] = c.name;
        card.fields["名前ﾖﾐ"] = c.printed;
        const enginerun::Run r = runCard(card, Look{});
        ASSERT_EQ(r.charRc, 0) << c.printed;
        std::string name = r.item(kName), want = c.name; // (whether the reader sees the blank does not count here)
        std::erase(name, ' ');
        std::erase(want, ' ');
        EXPECT_EQ(name, want) << c.printed;
        EXPECT_EQ(r.item(kReading), c.expect) << c.printed;
    }
}

TEST(EngineCards, TurnedCardsComeBackUprightWithTheirOrientationCode)
{
    cardrender::ensureGui();
    const Card card = cardrender::sampleCards()[0];
    const Look look;
    const QImage upright = cardrender::render(card, look);
    const auto reference = cardrender::toRows1(upright);
    // The program turns its orientation by 1 for code 3, by 3 for code 1, by 2 for code 2: a
    // card lying a quarter clockwise comes back with a quarter anticlockwise, code 1.
    struct Case {
        int quarterTurns;
        int code;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    // The Japanese reading takes a card whose lines read surely as upright without asking the
    // orientation detector; the Latin reading always asks it. Both must find every turn.
    for (const uint8_t language : {uint8_t(0), uint8_t(1)})
    for (const Case& c : cases) {
        SCOPED_TRACE(language == 0 ? "Japanese reading" : "Latin reading");
        Degrade d;
        d.quarterTurns = c.quarterTurns;
        const QImage img = cardrender::render(card, look, d);
        CardRecogEngine& e = enginerun::engine();
        e.area = 0;
        e.language = language;
        const auto rows = cardrender::toRows1(img);
        const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, rows.size());
        std::memcpy(GlobalLock(block), rows.data(), rows.size());
        GlobalUnlock(block);
        CardRecogParam p{};
        p.image = p.imageHandle = static_cast<int32_t>(block);
        p.bitsPerPixel = 1;
        p.width = static_cast<int16_t>(img.width());
        p.height = static_cast<int16_t>(img.height());
        p.resolution = 300;
        ASSERT_EQ(q7rmcrec::Card_Image(p, e), 0) << c.quarterTurns;
        EXPECT_EQ(p.orientation, c.code) << "turned " << c.quarterTurns;
        ASSERT_EQ(p.width, upright.width()) << c.quarterTurns;
        ASSERT_EQ(p.height, upright.height()) << c.quarterTurns;
        const HGLOBAL out = static_cast<HGLOBAL>(p.deskewed);
        ASSERT_GE(GlobalSize(out), reference.size());
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(out));
        ASSERT_NE(bytes, nullptr);
        const std::vector<uint8_t> got(bytes, bytes + reference.size());
        GlobalUnlock(out);
        EXPECT_GT(blackKept(reference, got), 0.95) << "turned " << c.quarterTurns << ": not upright";
        GlobalFree(block);
    }
}

// Leptonica's skew finder as the oracle for what is left.
double skewOf(const std::vector<uint8_t>& rows, int w, int h)
{
    Pix* pix = pixCreate(w, h, 1);
    const std::size_t stride = ((w + 31) / 32) * 4;
    auto* data = reinterpret_cast<uint8_t*>(pixGetData(pix));
    for (int y = 0; y < h; ++y) std::memcpy(data + y * pixGetWpl(pix) * 4, rows.data() + y * stride, stride);
    pixEndianByteSwap(pix);
    l_float32 angle = 0, conf = 0;
    pixFindSkew(pix, &angle, &conf);
    pixDestroy(&pix);
    return angle;
}

TEST(EngineCards, SkewIsTakenOut)
{
    const Card card = cardrender::sampleCards()[0];
    for (double skew : {1.5, -1.5}) {
        Degrade d;
        d.skewDegrees = skew;
        cardrender::ensureGui();
        const QImage img = cardrender::render(card, Look{}, d);
        const auto rows = cardrender::toRows1(img);
        const double before = skewOf(rows, img.width(), img.height());
        ASSERT_GT(std::fabs(before), 1.2) << "the drawn card is skewed " << skew;
        const enginerun::Run r = enginerun::run(rows, img.width(), img.height(), 1);
        ASSERT_EQ(r.imageRc, 0);
        const double after = skewOf(r.deskewed, r.deskewedWidth, r.deskewedHeight);
        EXPECT_LT(std::fabs(after), 0.3) << "skew " << skew << " left " << after;
        EXPECT_EQ(r.item(kTel), truth(card, "TEL")) << "skew " << skew;
    }
}

// A worn 1-bit card scanned skewed: its strokes are thin and broken, and a turn of the 1-bit
// picture drops the pixels that fall between the turned grid; its lines must still read.
TEST(EngineCards, WornSkewedCardsReadTheirFields)
{
    const Card card = cardrender::sampleCards()[0];
    for (double skew : {1.5, -1.5}) {
        Degrade d;
        d.skewDegrees = skew;
        d.blur = 2;
        d.dropouts = 20;
        cardrender::ensureGui();
        const QImage img = cardrender::render(card, Look{"IPAMincho"}, d);
        const auto rows = cardrender::toRows1(img, 160);
        const enginerun::Run r = enginerun::run(rows, img.width(), img.height(), 1);
        ASSERT_EQ(r.imageRc, 0) << "skew " << skew;
        // (its Mincho kanji wear past reading, as does the mail's small "l"; the numbers must
        // come back whole: turned as 1-bit, the fax line was lost)
        EXPECT_EQ(r.item(kTel), truth(card, "TEL")) << "skew " << skew;
        EXPECT_EQ(r.item(kFax), truth(card, "FAX")) << "skew " << skew;
    }
}

// Worn Mincho rows whose thin strokes the 1-bit threshold broke read as other kanji and kana the
// reader may still call nearly sure; read smaller and with their strokes grown upright as well,
// the likeliest Japanese of the readings stands (the department read as no word was lost).
TEST(EngineCards, WornRowsKeepTheirLikeliestReading)
{
    Card card = cardrender::sampleCards()[0];
    card.fields["会社"] = "株式会社テスト商事";
    card.fields["部署"] = "企画課";
    card.fields["役職"] = "副部長";
    Degrade d;
    d.blur = 2;
    d.dropouts = 20;
    cardrender::ensureGui();
    const QImage img = cardrender::render(card, Look{"IPAMincho"}, d);
    const enginerun::Run r = enginerun::run(cardrender::toRows1(img, 125), img.width(), img.height(), 1);
    ASSERT_EQ(r.imageRc, 0);
    EXPECT_EQ(r.item(kCompany), truth(card, "会社"));
    EXPECT_EQ(r.item(kDepartment), truth(card, "部署"));
}

// Small print on a 1-bit card: the dots of a mail address are no bigger than the specks the
// layout leaves out, and must still be read.
TEST(EngineCards, SmallPrintKeepsItsDots)
{
    const Card card = cardrender::sampleCards()[0];
    Look small;
    small.dpi = 150;
    const enginerun::Run r = runCard(card, small);
    ASSERT_EQ(r.imageRc, 0);
    ASSERT_NE(truth(card, "E-MAIL").find('.'), std::string::npos);
    EXPECT_EQ(r.item(kMail), truth(card, "E-MAIL"));
}

// A grey card is read from its grey picture: that picture must follow the card's deskew and
// quarter turn pixel for pixel, or every line is read from the wrong place.
TEST(EngineCards, GreyCardsTurnedOrSkewedReadTheirFields)
{
    const Card card = cardrender::sampleCards()[0];
    struct Case {
        const char* row;
        double skew;
        int quarterTurns;
        int code;
    } cases[] = {
        {"skewed", 1.5, 0, 0},
        {"a quarter clockwise", 0, 1, 1},
        {"upside down and skewed", -1.5, 2, 2},
    };
    for (const Case& c : cases) {
        Degrade d;
        d.skewDegrees = c.skew;
        d.quarterTurns = c.quarterTurns;
        const enginerun::Run r = runCard(card, Look{}, d, 8);
        ASSERT_EQ(r.imageRc, 0) << c.row;
        ASSERT_EQ(r.charRc, 0) << c.row;
        EXPECT_EQ(r.param.orientation, c.code) << c.row;
        EXPECT_EQ(r.item(kName), truth(card, "名前")) << c.row;
        EXPECT_EQ(r.item(kTel), truth(card, "TEL")) << c.row;
        EXPECT_EQ(r.item(kFax), truth(card, "FAX")) << c.row;
        EXPECT_EQ(r.item(kMail), truth(card, "E-MAIL")) << c.row;
        expectCharactersInTheirAreas(r, c.row);
    }
}

// The postal code and the place it names put each other right where the reader was unsure,
// never where it read the print surely. The index's spelling of the place a known code names
// mends characters read unsure at the start of the address; a place printed otherwise and read
// surely stays as printed, as does an address of another place than its code's. A code read
// whole and surely stays though it names another place; a code the reader made no whole code
// of is the address's own.
TEST(EngineCards, TheCodeAndItsPlaceMendEachOther)
{
    struct Case {
        const char* zip;
        const char* printed;
        const char* zipOut;
        const char* addressOut; // null: as printed
    } cases[] = {
        {"730-0011", "広鳥県広島市中区基町2丁目", "730-0011", "広島県広島市中区基町2丁目"},
        {"981-3221", "宮城県仙台市青葉区中央一丁目", "981-3221", nullptr},
        // a place printed otherwise, read surely, is what the card says
        {"981-3221", "官域県山合市衆区恨白石2丁目20-1", "981-3221", nullptr},
        {"981-3221", "官域県山合市衆区恨白石", "981-3221", nullptr},
        {"981-3221", "千葉県千葉市中央区新町3丁目14-22", "981-3221", nullptr},
        {"981-3222", "宮城県仙台市泉区根白石2丁目7番6号", "981-3222", nullptr}, // 住吉台東's code, read whole
        {"400-0008", "愛知県名古屋市中区栄4-1-15", "460-0008", nullptr},        // read as no whole code
        {"981-3221", "台市泉区根白石2丁目20-1", "981-3221", nullptr},
        {"981-3221", "区根白石2丁目20-1", "981-3221", nullptr},
        // a kanji between the place read whole and its block number is a speck
        {"390-0811", "長野県松本市中央火5丁目19-6", "390-0811", "長野県松本市中央5丁目19-6"},
        // one character of a long place read otherwise is the reader's slip
        {"390-0811", "長野県松本市中内5-12-9", "390-0811", "長野県松本市中央5-12-9"},
        {"420-0857", "削則県前岡市炎和御款釘3-7-6", "420-0857", nullptr},
        // a code worn into letters: read as their digits, its one wrong digit chosen by the place
        {"S10-0001", "福岡県福岡市中央区天神3丁目2-22", "810-0001", nullptr},
        // a large office's own code (no town's) worn likewise keeps its eight, and the town stays
        {"420-B946", "静岡県静岡市葵区追手町7丁目9番7号", "420-8946", nullptr},
    };
    for (const Case& c : cases) {
        Card card = cardrender::sampleCards()[0];
        card.fields["〒"] = c.zip;
        card.fields["住所"] = c.printed;
        const enginerun::Run r = runCard(card, Look{});
        ASSERT_EQ(r.charRc, 0) << c.printed;
        EXPECT_EQ(r.item(kZip), c.zipOut) << c.printed;
        std::string address = r.item(kAddress); // the blanks the reader puts do not count here
        std::erase(address, ' ');
        EXPECT_EQ(address, c.addressOut ? c.addressOut : c.printed) << c.printed;
        expectCharactersInTheirAreas(r, c.printed);
    }
}

// A column of a vertical card holds its address whole: the number's digits set upright are
// narrower than the kanji above them and its dashes thin strokes with gaps about them.
TEST(EngineCards, VerticalAddressColumnsKeepTheirNumber)
{
    Card card = cardrender::sampleCards()[0];
    card.fields["住所"] = "広島県広島市中区基町2丁目6-15";
    Look look;
    look.vertical = true;
    for (const int bpp : {1, 8}) {
        const enginerun::Run r = runCard(card, look, {}, bpp);
        ASSERT_EQ(r.charRc, 0) << bpp;
        EXPECT_EQ(r.item(kAddress), truth(card, "住所")) << bpp << "-bit";
        EXPECT_EQ(r.item(kZip), truth(card, "〒")) << bpp << "-bit";
    }
}

TEST(EngineCards, AreaRunsReadOnlyTheirRectangle)
{
    const Card card = cardrender::sampleCards()[0];
    const enginerun::Run whole = runCard(card, Look{});
    ASSERT_EQ(whole.charRc, 0);
    const CardRecogItemW tel = whole.result.item[kTel - 1];
    ASSERT_EQ(tel.areaValid, 1);

    // Area 2: one item from a rectangle around the telephone number. Positions come back so
    // that the program's subtraction of the rectangle's origin lands them on the characters.
    enginerun::Options o;
    o.area = 2;
    o.areaItem = kTel;
    o.left = static_cast<int16_t>(tel.areaLeft - 120);
    o.top = static_cast<int16_t>(tel.areaTop - 8);
    o.width = static_cast<int16_t>(tel.areaWidth + 130);
    o.height = static_cast<int16_t>(tel.areaHeight + 16);
    const enginerun::Run one = runCard(card, Look{}, {}, 1, o);
    ASSERT_EQ(one.charRc, 0);
    EXPECT_EQ(one.item(kTel), truth(card, "TEL"));
    for (int n = 1; n <= 20; ++n)
        if (n != kTel) {
            EXPECT_EQ(one.result.item[n - 1].count, 0) << "item " << n;
        }
    ASSERT_EQ(one.chars[kTel - 1].size(), whole.chars[kTel - 1].size());
    for (std::size_t t = 0; t < one.chars[kTel - 1].size(); ++t) {
        const auto& c = one.chars[kTel - 1][t];
        const auto& ref = whole.chars[kTel - 1][t];
        ASSERT_EQ(c.rc, 0);
        EXPECT_NEAR(c.left - o.left, ref.left, 3) << "char " << t;
        EXPECT_NEAR(c.top - o.top, ref.top, 3) << "char " << t;
    }
    EXPECT_NEAR(one.result.item[kTel - 1].areaLeft - o.left, tel.areaLeft, 3);

    // Area 1: the lower part of the card, classified as a card.
    enginerun::Options lower;
    lower.area = 1;
    lower.left = 0;
    lower.top = static_cast<int16_t>(tel.areaTop - 60);
    lower.width = static_cast<int16_t>(whole.deskewedWidth);
    lower.height = static_cast<int16_t>(whole.deskewedHeight - lower.top);
    const enginerun::Run part = runCard(card, Look{}, {}, 1, lower);
    ASSERT_EQ(part.charRc, 0);
    EXPECT_EQ(part.item(kTel), truth(card, "TEL"));
    EXPECT_EQ(part.item(kMail), truth(card, "E-MAIL"));
    EXPECT_EQ(part.item(kName), "") << "the name lies outside the rectangle";
    EXPECT_NEAR(part.result.item[kTel - 1].areaLeft, tel.areaLeft, 3) << "area 1 positions are not moved";
}

TEST(EngineCards, TheUsersCharacterPatternsAreUsedWhenAsked)
{
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "kv-cardengine-patterns";
    std::filesystem::remove_all(home);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    const Card card = cardrender::sampleCards()[0]; // 山田 太郎
    const enginerun::Run plain = runCard(card, Look{});
    ASSERT_EQ(plain.item(kName), "山田 太郎");
    // Teach the shape of 太 as 犬: its cut-out from the deskewed card.
    const enginerun::Char& c = plain.chars[kName - 1][3];
    ASSERT_EQ(c.rc, 0);
    q7rmcrec::UserPattern p;
    p.ch = "犬";
    p.width = c.width;
    p.height = c.height;
    const std::size_t stride = ((p.width + 31) / 32) * 4, srcStride = ((plain.deskewedWidth + 31) / 32) * 4;
    p.rows.assign(stride * p.height, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int sx = c.left + x, sy = c.top + y;
            if ((plain.deskewed[sy * srcStride + sx / 8] >> (7 - sx % 8)) & 1) p.rows[y * stride + x / 8] |= 0x80 >> (x % 8);
        }
    ASSERT_EQ(q7rmcrec::userPatternPath().string().rfind(home.string(), 0), 0u) << "the store is the user's";
    ASSERT_TRUE(q7rmcrec::writeUserPatterns(q7rmcrec::userPatternPath(), {p}).has_value());

    enginerun::Options use;
    use.userPatterns = 1;
    const enginerun::Run taught = runCard(card, Look{}, {}, 1, use);
    EXPECT_EQ(taught.item(kName), "山田 犬郎");
    EXPECT_EQ(taught.result.item[kName - 1].status[3], 2) << "marked as corrected";
    EXPECT_EQ(utf8Chars(taught.chars[kName - 1][3].candidates).front(), "犬");
    const enginerun::Run unused = runCard(card, Look{});
    EXPECT_EQ(unused.item(kName), "山田 太郎") << "offset 41 = 0 leaves the patterns alone";
    std::filesystem::remove_all(home);
}

TEST(EngineCards, MissingRecognitionDataGivesMessage4001sCode)
{
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "kv-cardengine-empty-tessdata";
    std::filesystem::create_directories(empty);
    enginerun::engine(); // binds the module of the build tree
    for (const std::string& value : {empty.string(), std::string()}) {
        ::setenv("TESSDATA_PREFIX", value.c_str(), 1);
        CardRecogEngine e{};
        const int32_t code = q7rmcrec::Card_Open(e, "");
        EXPECT_EQ(4000 + std::abs(code), 4001) << "TESSDATA_PREFIX='" << value << "'";
        q7rmcrec::Card_Close(e);
    }
    ::unsetenv("TESSDATA_PREFIX");
    std::filesystem::remove_all(empty);
}

} // namespace

// Worn Mincho columns: the scan wore their thin horizontal strokes away and the column model
// read the company and department as other kanji (商噴, 営迷部, 総李部) or as nothing, and the
// address as noise; read again set as a row, the characters come back.
TEST(EngineCards, WornMinchoColumnsReadTheirCompanyDepartmentAndAddress)
{
    const std::vector<Card> cards = cardrender::sampleCards();
    struct Case {
        const char* row;
        int card;
        std::vector<std::pair<int, std::string>> items;
    } cases[] = {
        {"company and department", 0, {{kCompany, "株式会社テスト商事"}, {kDepartment, "営業部"}}},
        {"company lost, department and address", 2,
         {{kCompany, "北日本物産株式会社"}, {kDepartment, "総務部"}, {kAddress, "北海道札幌市中央区大通西"}}},
    };
    for (const Case& c : cases) {
        Degrade d;
        d.blur = 2;
        d.dropouts = 20;
        d.specks = 30;
        Look look{"IPAMincho"};
        look.vertical = true;
        cardrender::ensureGui();
        const QImage img = cardrender::render(cards[c.card], look, d);
        const enginerun::Run r = enginerun::run(cardrender::toRows1(img, 160), img.width(), img.height(), 1);
        ASSERT_EQ(r.charRc, 0) << c.row;
        for (const auto& [item, text] : c.items) EXPECT_EQ(r.item(item), text) << c.row << " item " << item;
    }
}

// A clean card at 400 dpi, grey or cut to 1 bit, with its resolution given to the engine.
enginerun::Run runClean(const Card& card, const char* font, int bpp, bool vertical = false)
{
    cardrender::ensureGui();
    const QImage img = cardrender::render(card, Look{font, vertical, 400});
    const auto rows = bpp == 1 ? cardrender::toRows1(img) : cardrender::toRows8(img);
    return enginerun::run(rows, img.width(), img.height(), bpp);
}

std::string withoutBlanks(std::string s)
{
    std::erase(s, ' ');
    return s;
}

bool allMarked(const enginerun::Run& r, int item)
{
    const CardRecogItemW& it = r.result.item[item - 1];
    if (it.count == 0) return false;
    for (int t = 0; t < it.count; ++t)
        if (it.status[t] != 2 && it.text.substr(0, 1) != " ") return false;
    return true;
}

// A code printed whole and read surely is what the person wants stored, whether or not the
// postal index holds it (the codes of large offices, post-office boxes and new codes are not
// in it) and whatever town of the city the address names: the index neither puts a coarser
// code ("812-0000") or a neighbour in its place, nor rewrites the printed town after the code.
// Where the code and the address disagree both stay as printed and the code is marked for the
// person to check; where they agree, nothing is marked.
TEST(EngineCards, PrintedCodesAndPlacesStayAsPrinted)
{
    struct Case {
        const char* zip;
        const char* address;
        int marked; // -1: either
    } cases[] = {
        {"812-8577", "福岡県福岡市博多区博多駅前2丁目1-1", -1}, // an office's own code, not the town's
        {"150-0043", "東京都渋谷区神南1丁目2-3", 1},            // 道玄坂's code beside 神南
        {"530-0001", "大阪府大阪市北区梅田3丁目1-1", 0},
    };
    for (const Case& c : cases) {
        Card card = cardrender::sampleCards()[0];
        card.fields["〒"] = c.zip;
        card.fields["住所"] = c.address;
        for (int bpp : {8}) {
            const enginerun::Run r = runClean(card, "IPAGothic", bpp);
            ASSERT_EQ(r.charRc, 0) << c.address;
            EXPECT_EQ(r.item(kZip), c.zip) << c.address << " " << bpp;
            EXPECT_EQ(withoutBlanks(r.item(kAddress)), c.address) << bpp;
            if (c.marked >= 0) {
                EXPECT_EQ(allMarked(r, kZip), c.marked == 1) << c.address << " " << bpp;
            }
        }
    }
}

// Clean print reads exactly: lines the plain reading reads surely are never replaced by a
// re-reading or a mend (a telephone number's last digit, a FAX label read as "Q3").
TEST(EngineCards, CleanLinesReadExactly)
{
    struct Case {
        const char* name;
        const char* tel;
        const char* fax;
        const char* mail;
        const char* company; // (read right, whatever its domain sounds like)
    } cases[] = {
        {"山田 太郎", "03-1234-5678", "03-1234-5679", "yamada@example.co.jp", "株式会社テスト商事"},
        {"佐藤 花子", "06-6345-1200", "06-6345-1201", "hanako.sato@chuo-sekkei.jp", "有限会社中央設計"},
        {"高橋 健一", "092-712-3456", "092-712-3457", "k-takahashi@hakata-shoji.co.jp", "博多商事株式会社"},
        {"渡辺 美咲", "045-223-9087", "045-223-9088", "m.watanabe@minato-denki.jp", "株式会社三光電機"},
    };
    for (const Case& c : cases) {
        Card card = cardrender::sampleCards()[0];
        card.fields["名前"] = c.name;
        card.fields.erase("名前ﾖﾐ");
        card.fields["TEL"] = c.tel;
        card.fields["FAX"] = c.fax;
        card.fields["E-MAIL"] = c.mail;
        card.fields["会社"] = c.company;
        for (const auto& [font, bpp] : {std::pair{"IPAGothic", 8}, std::pair{"IPAMincho", 8}, std::pair{"IPAGothic", 1}}) {
                const enginerun::Run r = runClean(card, font, bpp);
                ASSERT_EQ(r.charRc, 0);
                const std::string row = std::string(c.name) + " " + font + " " + std::to_string(bpp);
                EXPECT_EQ(r.item(kName), c.name) << row;
                EXPECT_EQ(r.item(kTel), c.tel) << row;
                EXPECT_EQ(r.item(kFax), c.fax) << row;
                EXPECT_EQ(r.item(kMail), c.mail) << row;
                EXPECT_EQ(withoutBlanks(r.item(kCompany)), c.company) << row;
            }
    }
}

// A name set with letter-spacing, each character apart and a wide gap between the family and
// the given name, is the one name, with one blank between its parts.
TEST(EngineCards, LetterSpacedNamesAreOneName)
{
    struct Case {
        const char* printed;
        const char* name;
        bool vertical;
    } cases[] = {
        {"田 中　一 郎", "田中 一郎", false},
        {"青 木　　隆", "青木 隆", false},
        {"長谷川　真由美", "長谷川 真由美", false},
        {"青 木　　隆", "青木 隆", true},
        {"森　　彩", "森 彩", true},
    };
    for (const Case& c : cases) {
        Card card = cardrender::sampleCards()[0];
        card.fields["名前"] = c.printed;
        card.fields.erase("名前ﾖﾐ");
        {
            const bool vertical = c.vertical;
            const enginerun::Run r = runClean(card, "IPAMincho", 8, vertical);
            ASSERT_EQ(r.charRc, 0);
            EXPECT_EQ(r.item(kName), c.name) << c.printed << (vertical ? " vertical" : "");
        }
    }
}

// A company named after a bird or a plant whose kanji the reader misreads even in clean print
// is the word that sounds like the card's mail domain; a company read right stays as read.
TEST(EngineCards, CompaniesSoundLikeTheirDomain)
{
    struct Case {
        const char* company;
        const char* mail;
        const char* font;
    } cases[] = {
        {"株式会社鶯谷工業", "y-aoki@uguisudanikogyo.co.jp", "IPAGothic"},
        {"株式会社鶯谷工業", "y-aoki@uguisudanikogyo.co.jp", "IPAMincho"},
        {"菖蒲運輸株式会社", "maeda@shobuunyu.co.jp", "IPAGothic"},
        {"有限会社桔梗建設", "endo@kikyo-kensetsu.co.jp", "IPAMincho"},
        {"白鷺物産合同会社", "mori@shirasagi-bussan.co.jp", "IPAMincho"},
        {"有限会社中央設計", "hanako.sato@chuo-sekkei.jp", "IPAMincho"},
        {"株式会社新生システムズ", "info@shinsei-systems.jp", "IPAGothic"},
        {"朝日工業合同会社", "okada@asahi-kogyo.co.jp", "IPAGothic"},
        {"富士見建設株式会社", "info@fujimi-kensetsu.co.jp", "IPAMincho"},
    };
    for (const Case& c : cases) {
        Card card = cardrender::sampleCards()[0];
        card.fields["会社"] = c.company;
        card.fields["E-MAIL"] = c.mail;
        const enginerun::Run r = runClean(card, c.font, 8);
        ASSERT_EQ(r.charRc, 0);
        EXPECT_EQ(withoutBlanks(r.item(kCompany)), c.company) << c.font;
    }
}

// A card of the lines given (text, size in points, left and top in millimetres; a column set
// one character under the other, spacing its size apart, its dashes turned upright where
// turned) drawn in one font on a card of 91 by 55 millimetres at 400 dpi, upright where
// portrait.
struct Drawn {
    const char* text;
    double points, left, top;
    bool column = false;
    bool turned = false;
    double spacing = 0.05;
};

enginerun::Run runDrawn(const std::vector<Drawn>& lines, const char* font, int bpp, bool portrait = false)
{
    cardrender::ensureGui();
    const double perMm = 400 / 25.4;
    QImage img(static_cast<int>((portrait ? 55 : 91) * perMm), static_cast<int>((portrait ? 91 : 55) * perMm),
               QImage::Format_Grayscale8);
    img.fill(255);
    QPainter p(&img);
    p.setPen(Qt::black);
    for (const Drawn& l : lines) {
        QFont f(font);
        f.setPixelSize(static_cast<int>(std::lround(l.points * 400 / 72)));
        p.setFont(f);
        const QFontMetricsF m(f);
        if (!l.column) {
            p.drawText(QPointF(l.left * perMm, l.top * perMm + m.ascent()), QString::fromUtf8(l.text));
            continue;
        }
        double y = l.top * perMm + m.ascent();
        for (const uint c : QString::fromUtf8(l.text).toUcs4()) {
            const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
            if (l.turned && (c == u'－' || c == u'-')) {
                // (turned about its ink's middle, set in the middle of its square)
                const QRectF ink = m.tightBoundingRect(ch);
                p.save();
                p.translate(l.left * perMm + f.pixelSize() / 2.0, y - m.ascent() + f.pixelSize() / 2.0);
                p.rotate(90);
                p.drawText(QPointF(-ink.center().x(), -ink.center().y()), ch);
                p.restore();
            } else {
                p.drawText(QPointF(l.left * perMm + (f.pixelSize() - m.horizontalAdvance(ch)) / 2, y), ch);
            }
            y += f.pixelSize() * (1 + l.spacing);
        }
    }
    p.end();
    const auto rows = bpp == 1 ? cardrender::toRows1(img) : cardrender::toRows8(img);
    return enginerun::run(rows, img.width(), img.height(), bpp);
}

// A reading printed apart from the name (at the top of the card, over the department) is the
// reading, as printed (a reading the name can have, whichever it is), and no memo.
TEST(EngineCards, AReadingPrintedApartFromTheNameIsTheReadingAndNoMemo)
{
    struct Case {
        const char* reading;
        const char* name;
    } cases[] = {{"わたなべ いちろう", "渡辺　一郎"}, {"こんどう あきら", "近藤　亮"}};
    for (const Case& c : cases)
        for (int bpp : {8, 1}) {
            const enginerun::Run r = runDrawn({{c.reading, 7, 8, 5},
                                               {"東日本営業本部", 8, 8, 10},
                                               {"部長代理", 8, 8, 14.5},
                                               {c.name, 16, 8, 19},
                                               {"株式会社丸栄建設", 9, 8, 28},
                                               {"〒450-8813 名古屋市中村区名駅2丁目9番1号", 7, 8, 36},
                                               {"Tel. 052-322-2470　Fax. 052-573-1239", 7, 8, 41},
                                               {"Mail watanabe@maruei-kensetsu.jp", 7, 8, 46}},
                                              "IPAexGothic", bpp);
            ASSERT_EQ(r.charRc, 0);
            const std::string row = std::string(c.reading) + " " + std::to_string(bpp);
            EXPECT_EQ(withoutBlanks(r.item(kReading)), withoutBlanks(c.reading)) << row;
            EXPECT_EQ(r.item(kMemo), "") << row;
            EXPECT_EQ(r.item(kMemo2), "") << row;
        }
}

// A card whose name is set letter-spaced: its characters spacing character widths apart and
// its family and given name a full-width blank further, as large as the card allows up to 20
// points, among lines of small print in the same font.
enginerun::Run runSpacedName(const char* family, const char* given, double spacing, const char* font, int bpp)
{
    const QString fam = QString::fromUtf8(family), giv = QString::fromUtf8(given);
    const qsizetype n = fam.size() + giv.size();
    const double ems = n + (n - 1) * spacing + 1;
    const double em = std::min(20 * 25.4 / 72, 75.0 / ems); // millimetres
    std::vector<std::string> chars; // the texts of the name's one-character lines
    for (qsizetype i = 0; i < n; ++i)
        chars.push_back((i < fam.size() ? fam.mid(i, 1) : giv.mid(i - fam.size(), 1)).toStdString());
    std::vector<Drawn> lines = {{"株式会社テスト商事", 10, 8, 6},
                                {"東日本営業本部　部長", 8, 8, 12},
                                {"〒100-0005 東京都千代田区丸の内1丁目2番3号", 7, 8, 38},
                                {"TEL 03-1234-5678　FAX 03-1234-5679", 7, 8, 43}};
    double x = 8;
    for (qsizetype i = 0; i < n; ++i) {
        lines.push_back({chars[static_cast<std::size_t>(i)].c_str(), em * 72 / 25.4, x, 21});
        x += em * (1 + spacing + (i + 1 == fam.size() ? 1 : 0));
    }
    return runDrawn(lines, font, bpp);
}

// A name set letter-spaced is the one name, family and given name with one blank between them,
// whatever its spacing: a lone character of the given name read alone is no other character or
// noise, a big character standing alone that falls apart into its parts (青, 二, the flat
// stroke of 一) is read whole, and no blank stands inside the family name.
TEST(EngineCards, LetterSpacedNameLinesReadExactly)
{
    struct Case {
        const char* family;
        const char* given;
        double spacing; // in character widths
        const char* font;
        int bpp;
    } cases[] = {
        {"山田", "亮", 0.5, "IPAexGothic", 8},
        {"山田", "亮", 3, "IPAexGothic", 1},
        {"後藤", "亮", 2, "IPAexGothic", 8},
        {"後藤", "亮", 1, "IPAGothic", 1},
        {"近藤", "亮", 2, "IPAMincho", 8},
        {"橋本", "一郎", 1, "IPAexGothic", 8},
        {"橋本", "一郎", 2, "IPAGothic", 8},
        {"橋本", "一郎", 0.5, "IPAMincho", 1},
        {"鈴木", "浩二", 1, "IPAexMincho", 1},
        {"渡辺", "浩二", 0.5, "IPAGothic", 8},
        {"青木", "陽子", 2, "IPAPGothic", 8},
        {"森", "誠", 3, "IPAMincho", 8},
    };
    for (const Case& c : cases) {
        const enginerun::Run r = runSpacedName(c.family, c.given, c.spacing, c.font, c.bpp);
        ASSERT_EQ(r.charRc, 0);
        EXPECT_EQ(r.item(kName), std::string(c.family) + " " + c.given)
            << c.font << " " << c.bpp << " spacing " << c.spacing;
    }
}

// A printed reading the name can have keeps its characters as printed and has its one blank
// after the family name's reading, wherever the reader set blanks ("わたなべ こ う じ") or none.
TEST(EngineCards, APrintedReadingHasItsBlankAfterTheFamilysReading)
{
    struct Case {
        const char* reading;
        const char* name;
        const char* font;
    } cases[] = {
        {"わたなべ こうじ", "渡辺　浩二", "IPAexGothic"},
        {"はしもと まこと", "橋本　誠", "IPAGothic"},
        {"もり みさき", "森　美咲", "IPAMincho"},
    };
    for (const Case& c : cases) {
        const enginerun::Run r = runDrawn({{"株式会社テスト商事", 10, 8, 6},
                                           {"課長補佐", 8, 8, 13},
                                           {c.reading, 8, 8, 18},
                                           {c.name, 16, 8, 22},
                                           {"〒100-0005 東京都千代田区丸の内1丁目2番3号", 7, 8, 38},
                                           {"TEL 03-1234-5678", 7, 8, 43}},
                                          c.font, 8);
        ASSERT_EQ(r.charRc, 0);
        EXPECT_EQ(r.item(kReading), c.reading) << c.font;
    }
}

// A name printed without a blank, or with one too narrow to tell from the spacing of its
// characters, has its one blank where a family name the dictionary knows ends before a given
// name it knows.
TEST(EngineCards, ANameSetCloseHasItsBlankAfterTheFamilyName)
{
    struct Case {
        const char* printed;
        const char* name;
        const char* font;
    } cases[] = {
        {"遠藤大輔", "遠藤 大輔", "IPAexGothic"},
        {"伊藤 陽子", "伊藤 陽子", "IPAMincho"},
    };
    for (const Case& c : cases) {
        const enginerun::Run r = runDrawn({{"株式会社テスト商事", 10, 8, 6},
                                           {"営業部　部長", 8, 8, 13},
                                           {c.printed, 16, 8, 20},
                                           {"〒100-0005 東京都千代田区丸の内1丁目2番3号", 7, 8, 38},
                                           {"TEL 03-1234-5678", 7, 8, 43}},
                                          c.font, 8);
        ASSERT_EQ(r.charRc, 0);
        EXPECT_EQ(r.item(kName), c.name) << c.font;
    }
}

// A name the plain reading gives nothing for, set large in a light face, is read again.
TEST(EngineCards, ALargeNameTheReaderGaveNothingForIsReadAgain)
{
    Card card = cardrender::sampleCards()[0];
    card.fields["名前"] = "森 誠";
    card.fields.erase("名前ﾖﾐ");
    const enginerun::Run r = runClean(card, "IPAexMincho", 8);
    ASSERT_EQ(r.charRc, 0);
    EXPECT_EQ(withoutBlanks(r.item(kName)), "森誠");
}

// A vertical card's columns run down close to the mail and web lines set across the card under
// them: an address column ending a little above them is read all the same.
TEST(EngineCards, AColumnEndingCloseAboveTheLatinLinesIsRead)
{
    struct Case {
        const char* address;
        double points, gap; // the gap between the column's end and the mail line, in millimetres
        int bpp;
    } cases[] = {{"愛知県名古屋市中村区名駅９丁目１５番１６号", 7.5, 1.8, 8},
                 {"広島県広島市中区紙屋町６丁目１番１０号　萩原ビル", 7, 1.5, 1}};
    for (const Case& c : cases) {
        const double length = QString::fromUtf8(c.address).toUcs4().size() * c.points * 25.4 / 72 * 1.05;
        const enginerun::Run r = runDrawn({{"株式会社青葉運輸", 11, 46, 5, true},
                                           {"部長代理", 8, 40, 13, true},
                                           {"木村　浩二", 16, 32, 22, true},
                                           {"〒４５０－８９４９", 8, 23, 17, true},
                                           {c.address, c.points, 17.5, 80 - c.gap - length, true},
                                           {"電話　０５２－５０４－９２３９", 8, 12, 17, true},
                                           {"koji.kimura@aobaunyu.co.jp", 7, 3.5, 80},
                                           {"https://www.aobaunyu.co.jp", 7, 3.5, 84}},
                                          "IPAexMincho", c.bpp, true);
        ASSERT_EQ(r.charRc, 0);
        const QString printed = QString::fromUtf8(c.address).normalized(QString::NormalizationForm_KC);
        EXPECT_EQ(withoutBlanks(r.item(kAddress)), withoutBlanks(printed.toStdString())) << c.address;
    }
}

// The postal code, address and telephone columns set close beside each other, the address
// running down to just above the mail and web lines: each column is read alone, none across
// the others.
TEST(EngineCards, CloseSetColumnsAboveTheLatinLinesAreReadEachAlone)
{
    struct Case {
        const char* font;
        double gap; // between the address column's end and the mail line, in millimetres
        int bpp;
    } cases[] = {{"IPAexGothic", 1.8, 8}, {"IPAGothic", 1.5, 1}, {"IPAMincho", 1.8, 1}};
    const char* address = "熊本県熊本市中央区手取本町５丁目１０番１１号";
    for (const Case& c : cases) {
        const double length = QString::fromUtf8(address).toUcs4().size() * 7 * 25.4 / 72 * 1.05;
        const enginerun::Run r = runDrawn({{"翡翠化学株式会社", 10, 47, 6, true},
                                           {"経理部", 8, 40, 14, true},
                                           {"岡田　恵子", 18, 28, 22, true},
                                           {"８６０－０８０８", 7, 17.5, 19, true},
                                           {address, 7, 12.5, 80 - c.gap - length, true},
                                           {"ＴＥＬ　０９６－８３３－３９６２", 7, 8, 19, true},
                                           {"ＦＡＸ　０９６－１６０－９７２７", 7, 3.5, 19, true},
                                           {"okada@hisuikagaku.co.jp", 7, 3.5, 80},
                                           {"www.hisuikagaku.co.jp", 7, 3.5, 84}},
                                          c.font, c.bpp, true);
        ASSERT_EQ(r.charRc, 0);
        const std::string row = std::string(c.font) + " " + std::to_string(c.bpp);
        const QString printed = QString::fromUtf8(address).normalized(QString::NormalizationForm_KC);
        EXPECT_EQ(withoutBlanks(r.item(kAddress)), withoutBlanks(printed.toStdString())) << row;
        EXPECT_EQ(r.item(kZip), "860-0808") << row;
        EXPECT_EQ(r.item(kTel), "096-833-3962") << row;
    }
}

// A column of digits whose dashes are set upright as short thin strokes: where a dash stands
// between two ones ("2831-1500") the column's ink thins to a tick over more than a character,
// and the column is still read whole.
TEST(EngineCards, ADigitColumnThinAtAnUprightDashIsReadWhole)
{
    const enginerun::Run r = runDrawn({{"北斗設計株式会社", 10, 47, 6, true},
                                       {"総務部", 8, 40, 14, true},
                                       {"橋本　真由美", 18, 28, 22, true},
                                       {"渋谷区道玄坂２丁目４番５号", 7, 18, 19, true},
                                       {"TEL:03-2831-0020", 8, 12.5, 19, true, true, 0.3},
                                       {"FAX:03-2831-1500", 8, 7, 19, true, true, 0.3},
                                       {"hashimoto@hokutosekkei.co.jp", 7, 3.5, 84}},
                                      "IPAGothic", 8, true);
    ASSERT_EQ(r.charRc, 0);
    EXPECT_EQ(r.item(kFax), "03-2831-1500");
    EXPECT_EQ(r.item(kTel), "03-2831-0020");
}

// An address printed without its prefecture: the city's characters read unsure are put right as
// the postal index spells the code's place, and the address still starts with the city (the
// index adds no prefecture the card left out).
TEST(EngineCards, AnAddressWithoutItsPrefectureIsMendedWithoutOne)
{
    struct Case {
        const char* zip;
        const char* printed;
        const char* addressOut;
    } cases[] = {
        {"730-0011", "広鳥市中区基町2丁目", "広島市中区基町2丁目"},
        {"460-0008", "名古尾市中区栄4-1-15", "名古屋市中区栄4-1-15"},
    };
    for (const Case& c : cases) {
        Card card = cardrender::sampleCards()[0];
        card.fields["〒"] = c.zip;
        card.fields["住所"] = c.printed;
        const enginerun::Run r = runCard(card, Look{});
        ASSERT_EQ(r.charRc, 0) << c.printed;
        EXPECT_EQ(withoutBlanks(r.item(kAddress)), c.addressOut) << c.printed;
    }
}

} // namespace engine_test
