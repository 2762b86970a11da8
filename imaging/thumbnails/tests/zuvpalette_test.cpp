// Palette pictures through the thumbnail maker and the thumbnail cache, checked against
// ImageMagick's reading of the same source file.

#include "imaging/thumbnails/zuvcache.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvthumb.h"
#include "imaging/thumbnails/tests/zuvservice.h"

#include "platform/process/process.h"

#include <png.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using Rgb = std::array<int, 3>;

// The source: four quarters, each filled with one palette index; the indices are chosen so that
// the first and last entries and two from the middle all show.
constexpr int kWidth = 320, kHeight = 240;

int quarterIndex(int x, int y, int entries)
{
    const int quarter = (y < kHeight / 2 ? 0 : 2) + (x < kWidth / 2 ? 0 : 1);
    const int chosen[4] = {0, entries - 1, entries / 3, 2 * entries / 3};
    return entries == 2 ? (quarter == 0 || quarter == 3 ? 0 : 1) : chosen[quarter];
}

// Two entries are black and white; more entries are colours of their own, so that an index
// taken for a colour (or a grey level) shows.
std::vector<Rgb> makePalette(int entries, bool reversed, bool colour2 = false)
{
    if (colour2)
        return reversed ? std::vector<Rgb>{{250, 240, 100}, {200, 30, 30}} : std::vector<Rgb>{{200, 30, 30}, {250, 240, 100}};
    std::vector<Rgb> p(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const int at = reversed ? entries - 1 - i : i;
        p[size_t(i)] = entries == 2 ? Rgb{at * 255, at * 255, at * 255}
                                    : Rgb{(at * 255) / (entries - 1), (at * 97 + 40) % 256, 255 - (at * 255) / (entries - 1)};
    }
    return p;
}

bool writePalettePng(const fs::path& file, int depth, const std::vector<Rgb>& palette)
{
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (const Rgb& c : palette)
        colours.push_back(png_color{png_byte(c[0]), png_byte(c[1]), png_byte(c[2])});
    png_set_PLTE(png, info, colours.data(), int(colours.size()));
    png_write_info(png, info);
    std::vector<png_byte> row(size_t((kWidth * depth + 7) / 8));
    for (int y = 0; y < kHeight; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < kWidth; ++x) {
            const int v = quarterIndex(x, y, int(palette.size()));
            const int bit = x * depth;
            row[size_t(bit / 8)] |= png_byte(v << (8 - depth - bit % 8));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool writePaletteBmp(const fs::path& file, int depth, const std::vector<Rgb>& palette)
{
    const size_t stride = (size_t(kWidth) * size_t(depth) + 31) / 32 * 4;
    const uint32_t offset = uint32_t(54 + 4 * palette.size());
    std::vector<uint8_t> out(offset + stride * kHeight, 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, uint32_t(out.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);
    put16(26, 1);
    put16(28, uint16_t(depth));
    put32(38, 2835);
    put32(42, 2835);
    put32(46, uint32_t(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i) {
        out[54 + 4 * i] = uint8_t(palette[i][2]);
        out[55 + 4 * i] = uint8_t(palette[i][1]);
        out[56 + 4 * i] = uint8_t(palette[i][0]);
    }
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = out.data() + offset + size_t(kHeight - 1 - y) * stride;
        for (int x = 0; x < kWidth; ++x) {
            const int bit = x * depth;
            row[bit / 8] |= uint8_t(quarterIndex(x, y, int(palette.size())) << (8 - depth - bit % 8));
        }
    }
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return fs::file_size(file) == out.size();
}

// A picture as RGB rows, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const
    {
        const uint8_t* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {p[0], p[1], p[2]};
    }
};

// ImageMagick's reading of a file, through a binary PPM.
Picture magickRead(const fs::path& file, const fs::path& work)
{
    Picture pic;
    const fs::path ppm = work / (file.filename().string() + ".ppm");
    auto r = kv::process::run({"convert", file.string(), "-depth", "8", "ppm:" + ppm.string()});
    if (!r || *r != 0)
        return pic;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> pic.width >> pic.height >> maxval;
    in.get();
    pic.rgb.resize(size_t(pic.width) * size_t(pic.height) * 3);
    in.read(reinterpret_cast<char*>(pic.rgb.data()), std::streamsize(pic.rgb.size()));
    if (magic != "P6" || maxval != 255 || !in)
        pic = {};
    return pic;
}

// A thumbnail's pixels through its own palette, top row first.
Picture dibPicture(CZuvImage& image)
{
    Picture pic;
    IMVESSA_ERR e{};
    unsigned long size = 0;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(image.GetAddress(CZuvImage::kHeaderBlock, size, e));
    const auto* bits = static_cast<const uint8_t*>(image.GetAddress(CZuvImage::kPixelBlock, size, e));
    if (!h || !bits)
        return pic;
    const int depth = h->biBitCount;
    const bool bottomUp = h->biHeight > 0;
    pic.width = h->biWidth;
    pic.height = bottomUp ? h->biHeight : -h->biHeight;
    const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + h->biSize);
    const size_t stride = (size_t(pic.width) * size_t(depth) + 31) / 32 * 4;
    pic.rgb.resize(size_t(pic.width) * size_t(pic.height) * 3);
    for (int y = 0; y < pic.height; ++y) {
        const uint8_t* row = bits + size_t(bottomUp ? pic.height - 1 - y : y) * stride;
        for (int x = 0; x < pic.width; ++x) {
            uint8_t* out = pic.rgb.data() + (size_t(y) * size_t(pic.width) + size_t(x)) * 3;
            if (depth == 24) {
                out[0] = row[x * 3 + 2];
                out[1] = row[x * 3 + 1];
                out[2] = row[x * 3];
                continue;
            }
            const int bit = x * depth;
            const int index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
            out[0] = palette[index].rgbRed;
            out[1] = palette[index].rgbGreen;
            out[2] = palette[index].rgbBlue;
        }
    }
    return pic;
}

// Each quarter's middle in `thumb` against the same place of `source`, within `tolerance`.
std::string quarterDifferences(const Picture& source, const Picture& thumb, int tolerance)
{
    std::ostringstream out;
    if (thumb.width < 8 || thumb.height < 8)
        return "no thumbnail";
    for (int q = 0; q < 4; ++q) {
        const int fx = q % 2 ? 3 : 1, fy = q / 2 ? 3 : 1;
        const Rgb want = source.at(source.width * fx / 4, source.height * fy / 4);
        const Rgb got = thumb.at(thumb.width * fx / 4, thumb.height * fy / 4);
        for (int c = 0; c < 3; ++c)
            if (std::abs(want[size_t(c)] - got[size_t(c)]) > tolerance) {
                out << "quarter " << q << ": want " << want[0] << "," << want[1] << "," << want[2] << " got " << got[0]
                    << "," << got[1] << "," << got[2] << "; ";
                break;
            }
    }
    return out.str();
}

class PaletteThumbnails : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "zuvpalette_test_"; }
};

// Two entries (black and white, or two colours), 16 and 256 entries, each palette in both orders,
// as PNG (1, 4 and 8 bits; 8 bits with two entries too) and as BMP files: the thumbnail the folder
// refresh makes, the same scaled to the view's box, and the cache's thumbnail (made, written as a
// file and read back) show the source's colours as ImageMagick reads them.
TEST_F(PaletteThumbnails, ReducedAndCachedThumbnailsShowThePaletteColours)
{
    struct Case {
        const char* name;
        const char* format;  // "png" or "bmp"
        int depth, entries;
        bool reversed;
        bool colour2 = false;  // two colours other than black and white
    } const cases[] = {
        {"bw1", "png", 1, 2, false},       {"wb1", "png", 1, 2, true},        {"bw8", "png", 8, 2, false},
        {"wb8", "png", 8, 2, true},        {"ry1", "png", 1, 2, false, true}, {"yr1", "png", 1, 2, true, true},
        {"ry8", "png", 8, 2, false, true}, {"c16", "png", 4, 16, false},      {"c16r", "png", 4, 16, true},
        {"c256", "png", 8, 256, false},    {"c256r", "png", 8, 256, true},    {"bw1", "bmp", 1, 2, false},
        {"wb1", "bmp", 1, 2, true},        {"ry1", "bmp", 1, 2, false, true}, {"yr1", "bmp", 1, 2, true, true},
        {"c16", "bmp", 4, 16, false},      {"c16r", "bmp", 4, 16, true},      {"c256", "bmp", 8, 256, false},
        {"c256r", "bmp", 8, 256, true},
    };
    const fs::path images = dir / "images", root = dir / "cache", work = dir / "work";
    fs::create_directories(images);
    fs::create_directories(root);
    fs::create_directories(work);
    std::string rootText = root.string();
    CZuvThumb cache(nullptr, rootText.data(), ZUV_AREA{160, 160}, nullptr);
    for (const Case& c : cases) {
        const std::string label = std::string(c.name) + "." + c.format;
        SCOPED_TRACE(label);
        const fs::path source = images / label;
        const auto palette = makePalette(c.entries, c.reversed, c.colour2);
        ASSERT_TRUE(std::string(c.format) == "png" ? writePalettePng(source, c.depth, palette)
                                                   : writePaletteBmp(source, c.depth, palette));
        const Picture expected = magickRead(source, work);
        ASSERT_EQ(expected.width, kWidth);

        // The refresh's thumbnail, and the view's fitting of it into a smaller box.
        CZuvImage reduced;
        ZUV_FILEINF info{};
        ASSERT_EQ(zuv_THM_MkThumbData2(source.c_str(), 1, 160, 160, &reduced, nullptr, &info, nullptr, 0), 0);
        EXPECT_EQ(info.colourBits, c.depth);
        const Picture made = dibPicture(reduced);
        EXPECT_EQ(made.width, 160);
        EXPECT_EQ(made.height, 120);
        EXPECT_EQ(quarterDifferences(expected, made, 8), "") << "reduced";
        ASSERT_EQ(zuv_THM_ResizeDataUseQvgd(&reduced, 96, 0, nullptr, nullptr), 0);
        EXPECT_EQ(quarterDifferences(expected, dibPicture(reduced), 8), "") << "fitted to the view's box";

        // The cache: the thumbnail made and written, its file, and the thumbnail read back.
        std::string path = source.string();
        CZuvImage first, again;
        ZUV_FILEINF_KP kp{};
        ASSERT_EQ(cache.zuv_THM_MkThumbData_Kp(path.data(), 1, &first, &kp, 0, nullptr, nullptr), 0);
        EXPECT_EQ(quarterDifferences(expected, dibPicture(first), 8), "") << "made for the cache";
        const fs::path file = fs::path(cache.SubFolder()) / ("1$_" + label + ".jpg");
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(quarterDifferences(expected, magickRead(file, work), 24), "") << "cache file";
        ASSERT_EQ(cache.zuv_THM_MkThumbData_Kp(path.data(), 1, &again, &kp, 1, nullptr, nullptr), 0);
        EXPECT_EQ(quarterDifferences(expected, dibPicture(again), 24), "") << "read from the cache";

        // The cache's bitmap writer given the source's own rows and palette (a BMP file less its
        // file header is the packed picture).
        if (std::string(c.format) == "bmp") {
            std::ifstream in(source, std::ios::binary);
            std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)), {});
            packed.erase(packed.begin(), packed.begin() + 14);
            auto* header = reinterpret_cast<BITMAPINFO*>(packed.data());
            std::string written = (work / (label + ".written.bmp")).string();
            ASSERT_EQ(cache.zuv_SaveFile_Kp(written.data(), header, packed.data() + 40 + 4 * palette.size(), 0), 0);
            EXPECT_EQ(quarterDifferences(expected, magickRead(written, work), 0), "") << "bitmap written";
        }
    }
}

}  // namespace
