/*
 * Draws sample business cards with Qt, wears them as a scan would, and packs the result into the
 * pixel rows the engine reads. render sizes a white grey picture, has the rows or the columns of
 * text drawn on it, records each drawn text if asked, and passes the picture on to degrade.
 * toRows1 and toRows8 then turn a finished picture into padded rows. A QGuiApplication has to
 * exist before text is drawn, which ensureGui sees to.
 */
#include "card/cardengine/testing/cardrender.h"

#include <QFont>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace cardrender {

const std::vector<std::string> kFieldKeys = {"名前", "名前ﾖﾐ", "会社", "部署", "役職", "〒", "〒2", "住所", "住所2", "TEL",
                                            "TEL2", "TEL3", "FAX", "FAX2", "FAX3", "E-MAIL", "E-MAIL2", "ﾒﾓ", "ﾒﾓ2"};

// Does nothing where the program already has an application. Qt keeps references to argc and argv
// for as long as the application lives, hence the statics; the application itself is not deleted.
void ensureGui()
{
    if (QGuiApplication::instance()) return;
    static int argc = 1;
    static char name[] = "cardrender";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

std::vector<Card> sampleCards()
{
    std::vector<Card> cards;
    cards.push_back({{{"名前", "山田 太郎"}, {"名前ﾖﾐ", "やまだ たろう"}, {"会社", "株式会社テスト商事"},
                      {"部署", "営業部"}, {"役職", "課長"}, {"〒", "100-0001"},
                      {"住所", "東京都千代田区千代田一丁目一番"}, {"TEL", "03-1234-5678"}, {"FAX", "03-1234-5679"},
                      {"E-MAIL", "yamada@example.co.jp"}},
                     false});
    cards.push_back({{{"名前", "佐藤 花子"}, {"会社", "有限会社中央設計"}, {"部署", "設計部"}, {"役職", "主任"},
                      {"〒", "530-0001"}, {"住所", "大阪府大阪市北区梅田三丁目"}, {"TEL", "06-6345-1200"},
                      {"FAX", "06-6345-1201"}, {"E-MAIL", "hanako.sato@chuo-sekkei.jp"}},
                     false});
    cards.push_back({{{"名前", "鈴木 一郎"}, {"名前ﾖﾐ", "すずき いちろう"}, {"会社", "北日本物産株式会社"},
                      {"部署", "総務部"}, {"役職", "部長"}, {"〒", "060-0042"}, {"住所", "北海道札幌市中央区大通西"},
                      {"TEL", "011-222-3333"}, {"FAX", "011-222-3334"}, {"E-MAIL", "suzuki@kitanihon.co.jp"}},
                     false});
    cards.push_back({{{"名前", "John Smith"}, {"会社", "Example Trading Co., Ltd."}, {"役職", "Sales Manager"},
                      {"住所", "1-1 Chiyoda, Chiyoda-ku, Tokyo"}, {"〒", "100-0001"}, {"TEL", "03-5555-0100"},
                      {"FAX", "03-5555-0101"}, {"E-MAIL", "john.smith@example.com"}},
                     true});
    return cards;
}

namespace {

// A point is 1/72 inch: 18 points at 300 dpi are 75 pixels.
double px(double points, int dpi) { return points * dpi / 72.0; }

// A missing field reads as an empty string, which the drawing code takes as nothing to print.
std::string get(const Card& c, const std::string& k)
{
    auto it = c.fields.find(k);
    return it == c.fields.end() ? std::string() : it->second;
}

QFont fontOf(const Look& look, double points)
{
    QFont f(QString::fromStdString(look.font));
    // Set in pixels, so that the size follows look.dpi and not the resolution Qt assumes for the
    // device: 7.5 points at 300 dpi are 31.25, rounded to 31. Tiny sizes are held at 6 pixels.
    f.setPixelSize(std::max(6, static_cast<int>(std::lround(px(points, look.dpi)))));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void drawHorizontal(QPainter& p, const Card& c, const Look& look, int W, int H, std::vector<std::string>* drawn)
{
    const double m = px(18, look.dpi); // margin
    double y = m;
    // y is the top of the next line: it moves down by the ascent to the baseline, where drawText
    // places text, then by the descent and a gap given as a share of the font's height. An empty
    // text takes no space and is not recorded, so drawn lists just what is on the card.
    auto line = [&](const std::string& text, double points, double gapAfter = 0.5, double x = -1) {
        if (text.empty()) return;
        if (drawn) drawn->push_back(text);
        const QFont f = fontOf(look, points);
        p.setFont(f);
        QFontMetrics fm(f);
        y += fm.ascent();
        p.drawText(QPointF(x < 0 ? m : x, y), QString::fromStdString(text));
        y += fm.descent() + fm.height() * gapAfter;
    };
    line(get(c, "会社"), 10, 0.4);
    std::string dt = get(c, "部署");
    if (!get(c, "役職").empty()) dt += (dt.empty() ? "" : "  ") + get(c, "役職");
    line(dt, 8, 0.6);
    if (c.printReading) line(get(c, "名前ﾖﾐ"), 7, 0.2);
    line(get(c, "名前"), 20, 0.0);
    // the contact block from the bottom up
    const double small = 7.5;
    QFontMetrics fm(fontOf(look, small));
    std::vector<std::string> bottom;
    const std::string zip = get(c, "〒"), addr = get(c, "住所");
    if (c.english) {
        if (!addr.empty()) bottom.push_back(addr + (zip.empty() ? "" : " " + zip));
    } else if (!zip.empty() || !addr.empty()) {
        bottom.push_back("〒" + zip + "  " + addr);
    }
    std::string phones;
    if (!get(c, "TEL").empty()) phones += "TEL " + get(c, "TEL");
    if (!get(c, "FAX").empty()) phones += (phones.empty() ? "" : "   ") + std::string("FAX ") + get(c, "FAX");
    if (!phones.empty()) bottom.push_back(phones);
    if (!get(c, "E-MAIL").empty()) bottom.push_back("E-mail " + get(c, "E-MAIL"));
    // Each contact line takes its height plus a gap of 0.35 of it, so 1.35 heights per line put
    // the end of the block on the bottom margin. The factor must change together with the gap
    // passed below.
    y = H - m - fm.height() * 1.35 * bottom.size();
    for (const auto& b : bottom) line(b, small, 0.35);
    (void)W;
}

// Tells whether a column text is set turned. Plain ASCII is; otherwise the first byte outside
// ASCII decides, and only a text starting with 〒 and holding no UTF-8 lead byte 0xE4 to 0xE9 (most
// kanji) after it is turned. So "〒100-0001" is turned and "営業部" stands upright.
bool sideways(const std::string& s)
{
    for (unsigned char ch : s)
        if (ch >= 0x80) return s.rfind("〒", 0) == 0 && s.find_first_of("\xe4\xe5\xe6\xe7\xe8\xe9", 3) == std::string::npos;
    return true;
}

// One column from the top: CJK characters upright one under the other, Latin runs sideways.
void drawColumn(QPainter& p, const std::string& text, const QFont& f, double xCenter, double top)
{
    p.setFont(f);
    QFontMetrics fm(f);
    const QString s = QString::fromStdString(text);
    if (sideways(text)) {
        p.save();
        // After the quarter turn clockwise the baseline runs down the page with the ascent to its
        // right. Moving it left by half of ascent minus descent puts the middle of the letters on
        // xCenter.
        p.translate(xCenter - (fm.ascent() - fm.descent()) / 2.0, top);
        p.rotate(90);
        p.drawText(QPointF(0, 0), s);
        p.restore();
        return;
    }
    double y = top;
    // Each character is centred by its own width and takes 1.05 font heights; a blank takes half a
    // height and draws nothing.
    for (const QChar ch : s) {
        if (ch == ' ') {
            y += fm.height() * 0.5;
            continue;
        }
        const double w = fm.horizontalAdvance(ch);
        y += fm.ascent();
        p.drawText(QPointF(xCenter - w / 2, y), QString(ch));
        y += fm.descent() + fm.height() * 0.05;
    }
}

void drawVertical(QPainter& p, const Card& c, const Look& look, int W, int H, std::vector<std::string>* drawn)
{
    const double m = px(16, look.dpi);
    double x = W - m;
    // x is the right edge of the next column and moves left by the column's width plus its gap, so
    // the order of the calls below is the reading order, right to left. A negative top means the
    // margin. An empty text leaves x where it is.
    auto column = [&](const std::string& text, double points, double gapAfter = 0.6, double top = -1) {
        if (text.empty()) return;
        if (drawn) drawn->push_back(text);
        const QFont f = fontOf(look, points);
        QFontMetrics fm(f);
        const double w = fm.height();
        drawColumn(p, text, f, x - w / 2, top < 0 ? m : top);
        x -= w * (1 + gapAfter);
    };
    column(get(c, "会社"), 9, 0.4);
    column(get(c, "部署") + (get(c, "役職").empty() ? "" : "  " + get(c, "役職")), 8, 1.2);
    if (c.printReading) column(get(c, "名前ﾖﾐ"), 6.5, 0.1, m + px(20, look.dpi));
    column(get(c, "名前"), 18, 1.2, m + px(14, look.dpi));
    if (!get(c, "〒").empty()) column("〒" + get(c, "〒"), 7, 0.3);
    column(get(c, "住所"), 7, 0.6);
    if (!get(c, "TEL").empty()) column("TEL " + get(c, "TEL"), 7, 0.4);
    if (!get(c, "FAX").empty()) column("FAX " + get(c, "FAX"), 7, 0.4);
    if (!get(c, "E-MAIL").empty()) column(get(c, "E-MAIL"), 7, 0.4);
    (void)H;
}

} // namespace

QImage render(const Card& card, const Look& look, const Degrade& d, unsigned seed, std::vector<std::string>* lines)
{
    // 91 x 55 mm, the Japanese business-card size.
    const int W = static_cast<int>(std::lround(91 / 25.4 * look.dpi));
    // At 300 dpi the card is 1075 by 650 pixels.
    const int H = static_cast<int>(std::lround(55 / 25.4 * look.dpi));
    QImage img(W, H, QImage::Format_Grayscale8);
    img.fill(255);
    {
        // The painter lives in its own block because it must finish with img before the picture is
        // moved into degrade.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setPen(Qt::black);
        if (lines) lines->clear();
        if (look.vertical) drawVertical(p, card, look, W, H, lines);
        else drawHorizontal(p, card, look, W, H, lines);
    }
    return degrade(std::move(img), d, seed, look.dpi);
}

// The steps run in the order a scan would add them: scratches are blurred and turned with the
// print, while specks and noise come last and stay sharp. The steps share one generator, so
// switching one that draws from it on or off changes the random values the later ones get.
QImage degrade(QImage img, const Degrade& d, unsigned seed, int dpi)
{
    const int W = img.width(), H = img.height();
    std::mt19937 rng(seed);
    if (d.dropouts > 0) {
        QPainter p(&img);
        p.setPen(QPen(Qt::white, std::max(1, dpi / 300)));
        for (int i = 0; i < d.dropouts; ++i) {
            const int x = rng() % W, y = rng() % H;
            p.drawLine(x, y, x + static_cast<int>(rng() % 40), y + static_cast<int>(rng() % 3));
        }
    }
    if (d.blur > 0) {
        // A scanner's optics: a 1-2-1 kernel each way, repeated blur times.
        for (int pass = 0; pass < static_cast<int>(std::lround(d.blur)); ++pass) {
            // Each pass reads from a copy, since pixels already written would otherwise feed into
            // their neighbours.
            QImage src = img.copy();
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int sum = 0, n = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int xx = x + dx, yy = y + dy;
                            // Neighbours outside the picture are left out and the sum is divided
                            // by the weights used: 16 inside, 9 in a corner. A white edge
                            // therefore stays white.
                            if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
                            const int w = (dx ? 1 : 2) * (dy ? 1 : 2);
                            sum += src.constScanLine(yy)[xx] * w;
                            n += w;
                        }
                    img.scanLine(y)[x] = static_cast<uchar>(sum / n);
                }
        }
    }
    if (d.skewDegrees != 0 || d.quarterTurns % 4 != 0 || d.frame) {
        // Scanned on a bigger bed (dark with a frame): the card turned and skewed on it.
        QTransform t;
        // A positive angle turns clockwise. The alpha format leaves the corners that the turned
        // card does not cover transparent, so the bed's colour shows there: dark with a frame,
        // else white.
        t.rotate(d.quarterTurns * 90.0 + d.skewDegrees);
        const QImage turned =
            img.convertToFormat(QImage::Format_ARGB32_Premultiplied).transformed(t, Qt::SmoothTransformation);
        const int margin = d.frame ? dpi / 20 : 0;
        QImage bed(turned.width() + 2 * margin, turned.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
        bed.fill(d.frame ? QColor(40, 40, 40) : QColor(Qt::white));
        {
            QPainter p(&bed);
            p.drawImage(margin, margin, turned);
        }
        img = bed.convertToFormat(QImage::Format_Grayscale8);
    }
    if (d.specks > 0) {
        for (int i = 0; i < d.specks; ++i) {
            // A speck is a square of one or two pixels a side, cut off at the right and bottom
            // edges by the loops below.
            const int x = rng() % img.width(), y = rng() % img.height(), s = 1 + rng() % 2;
            for (int yy = y; yy < std::min(img.height(), y + s); ++yy)
                for (int xx = x; xx < std::min(img.width(), x + s); ++xx) img.scanLine(yy)[xx] = 0;
        }
    }
    if (d.noise > 0) {
        std::uniform_int_distribution<int> n(-d.noise, d.noise);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const int v = img.scanLine(y)[x] + n(rng);
                // Without the clamp a white pixel raised by 5 would be 260 and wrap to 4, nearly
                // black.
                img.scanLine(y)[x] = static_cast<uchar>(std::clamp(v, 0, 255));
            }
    }
    return img;
}

std::vector<uint8_t> toRows1(const QImage& grey, int threshold)
{
    const int W = grey.width(), H = grey.height();
    // Whole 32-bit words per row: 1075 pixels need 34 words, 136 bytes. Unused bits stay 0, which
    // is white here.
    const std::size_t stride = ((static_cast<std::size_t>(W) + 31) / 32) * 4;
    std::vector<uint8_t> out(stride * H, 0);
    // A pixel equal to the threshold stays white. Pixel 10 is bit 0x20 of the row's second byte.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (grey.constScanLine(y)[x] < threshold) out[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return out;
}

std::vector<uint8_t> toRows8(const QImage& grey)
{
    const int W = grey.width(), H = grey.height();
    const std::size_t stride = ((static_cast<std::size_t>(W) + 3) / 4) * 4;
    // Filled with 255 so that the padding is white: a row of 1075 pixels takes 1076 bytes.
    std::vector<uint8_t> out(stride * H, 255);
    // Copied row by row, as QImage's own row length need not equal stride.
    for (int y = 0; y < H; ++y) std::memcpy(out.data() + y * stride, grey.constScanLine(y), W);
    return out;
}

} // namespace cardrender
