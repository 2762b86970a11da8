// Build-time tool: renders the face images of the sample cards that a first card database
// gets ("sample1.TIF", "sample2.TIF" of the card program's data folder). Each face is drawn
// from the sample card's own fields, as a scanner would deliver a business card: 91 x 55 mm
// at 300 dpi, bilevel, coded with T.6 (G4) through the family's image library.
//
//   kpcard_samplecards <data folder>
//
// Runs under any Qt platform (the build uses the offscreen one); the Japanese face is the IPA
// Gothic font.

#include "card/database/kpdb_layout.h"
#include "card/Q7RMMLIB/q7rmmlib.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kDpi = 300;
constexpr int kWidth = 1075;   // 91 mm
constexpr int kHeight = 650;   // 55 mm

// The card's face: its name large in the middle, a rule under it, and the card number small in
// a corner, black on white.
QImage renderFace(const KpDbSampleCard& card)
{
    QImage face(kWidth, kHeight, QImage::Format_Grayscale8);
    face.fill(255);
    QPainter p(&face);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setPen(Qt::black);
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(72);
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    const QString name = QString::fromUtf8(card.name.data(), qsizetype(card.name.size()));
    const QRect nameBox(40, 200, kWidth - 80, 140);
    p.drawText(nameBox, Qt::AlignCenter, name);
    p.fillRect(QRect(120, 360, kWidth - 240, 6), Qt::black);
    font.setPixelSize(36);
    p.setFont(font);
    p.drawText(QRect(40, kHeight - 90, kWidth - 80, 50), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("No. %1").arg(card.id));
    p.end();
    return face;
}

bool writeFace(const QImage& face, const std::filesystem::path& path)
{
    // A bottom-up 1-bit DIB: palette entry 0 black, 1 white.
    const int32_t rowBytes = (kWidth + 31) / 32 * 4;
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD), 0);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = kWidth;
    h.biHeight = kHeight;
    h.biPlanes = 1;
    h.biBitCount = 1;
    h.biSizeImage = DWORD(rowBytes * kHeight);
    h.biXPelsPerMeter = h.biYPelsPerMeter = LONG(kDpi * 10000 / 254);
    h.biClrUsed = 2;
    std::memcpy(info.data(), &h, sizeof h);
    const RGBQUAD white{255, 255, 255, 0};
    std::memcpy(info.data() + sizeof h + sizeof(RGBQUAD), &white, sizeof white);
    std::vector<uint8_t> bits(size_t(rowBytes) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        const uchar* src = face.constScanLine(y);
        uint8_t* row = bits.data() + size_t(kHeight - 1 - y) * size_t(rowBytes);
        for (int x = 0; x < kWidth; ++x)
            if (src[x] >= 128)
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    MLIB_DIB dib{};
    dib.info = info.data();
    dib.bits = bits.data();
    dib.rowBytes = rowBytes;
    dib.xDpi = dib.yDpi = kDpi;
    BYTE options[20] = {50, 0};
    BYTE resolution[24] = {};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            resolution[at + i] = BYTE(v >> (8 * i));
    };
    put32(0, kDpi);
    put32(4, 1);
    put32(8, kDpi);
    put32(12, 1);
    resolution[16] = 1;
    put32(20, 20);
    DWORD written = 0;
    BYTE status[8] = {};
    return MlibWriteTiff(path.c_str(), &dib, 256, options, 0, 0, resolution, &written, 0, status) != 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kpcard_samplecards <data folder>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (const KpDbSampleCard& card : kSampleCards) {
        const auto path = folder / std::string(card.imageSource);
        if (!writeFace(renderFace(card), path)) {
            std::fprintf(stderr, "kpcard_samplecards: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
