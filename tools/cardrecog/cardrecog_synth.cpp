// cardrecog_synth OUTDIR [--limit N] [--seed S]
// Draws a recognition test set into OUTDIR: grey PNG, clean 1-bit BMP and degraded 1-bit G4
// TIFF cards, and truth.json with each card's nineteen fields and its text in reading order.
// Without --seed the classic set (--limit cards of it, all by default); with --seed the varied
// set of that seed, --limit cards (60 by default). The same arguments always give the same files.

#include "tools/cardrecog/jsonout.h"
#include "tools/cardrecog/synthset.h"

#include <tiffio.h>

#include <QImage>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool writeG4(const std::string& path, const QImage& grey, int dpi)
{
    // A scanner's line-art threshold leans to black so that hairlines survive.
    const std::vector<uint8_t> rows = cardrender::toRows1(grey, 160);
    const std::size_t stride = ((static_cast<std::size_t>(grey.width()) + 31) / 32) * 4;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(grey.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(grey.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE); // bit 1 black, as the rows
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(grey.height()));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    bool ok = true;
    std::vector<uint8_t> row(stride);
    for (int y = 0; y < grey.height() && ok; ++y) {
        std::memcpy(row.data(), rows.data() + y * stride, stride);
        ok = TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: cardrecog_synth OUTDIR [--limit N] [--seed S]\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    int limit = 0;
    long seed = -1;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--limit") == 0) limit = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--seed") == 0) seed = std::atol(argv[i + 1]);
    }
    if (seed == 0 || seed < -1 || seed > 100000) {
        std::fprintf(stderr, "cardrecog_synth: the seed is a number from 1 to 100000\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    cardrender::ensureGui();
    std::string truth = "{\n";
    bool first = true;
    const std::vector<synthset::Entry> set =
        seed > 0 ? synthset::variedEntries(static_cast<unsigned>(seed), limit > 0 ? limit : 60) : synthset::entries(limit);
    for (const synthset::Entry& e : set) {
        std::vector<std::string> lines;
        const QImage img = synthset::draw(e, &lines);
        const std::string file = (dir / (e.stem + "." + e.extension)).string();
        bool ok = false;
        if (e.extension == "png") ok = img.save(QString::fromStdString(file), "PNG");
        else if (e.extension == "bmp")
            ok = img.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither).save(QString::fromStdString(file), "BMP");
        else ok = writeG4(file, img, e.look.dpi);
        if (!ok) {
            std::fprintf(stderr, "cardrecog_synth: cannot write %s\n", file.c_str());
            return 1;
        }
        std::string text;
        for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
        truth += std::string(first ? "" : ",\n") + "  " + jsonout::quote(e.stem) + ": {\"fields\": {";
        bool firstField = true;
        for (const auto& key : cardrender::kFieldKeys) {
            auto it = e.card.fields.find(key);
            truth += std::string(firstField ? "" : ", ") + jsonout::quote(key) + ": " +
                     jsonout::quote(it == e.card.fields.end() ? std::string() : it->second);
            firstField = false;
        }
        truth += "}, \"text\": " + jsonout::quote(text) + ", \"vertical\": " + (e.look.vertical ? "true" : "false") +
                 ", \"degraded\": " + (e.extension == "tif" ? "true" : "false") + "}";
        first = false;
    }
    truth += "\n}\n";
    std::ofstream(dir / "truth.json") << truth;
    return 0;
}
