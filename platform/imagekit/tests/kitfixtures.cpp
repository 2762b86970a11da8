/*
 * Supplies test pictures and the means to judge them. sampleDib builds a packed DIB in memory and
 * pixelRgb reads colours back from one, whatever its row order. writePpm goes through pixelRgb to
 * turn a DIB into a file that outside programs can open. The ImageMagick wrappers then take file
 * paths, run a child process and reduce its exit status or printed text to a simple result.
 * TempDir holds the files in between, so it must outlive the calls that use its paths.
 */
#include "platform/imagekit/tests/kitfixtures.h"

#include "platform/base/testing/process.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kittest {

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so it needs this writable string and not a
    // temporary path.
    std::string templ = (std::filesystem::temp_directory_path() / "kvkit.XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp");
    m_path = templ;
}

TempDir::~TempDir()
{
    // Setting the variable, even to an empty value, leaves the folder behind for inspection.
    if (std::getenv("KV_KEEP_TEMP"))
        return;
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::vector<uint8_t> sampleDib(int32_t w, int32_t h, unsigned bits, bool grey, int dpi)
{
    // Rows are padded to four bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
    // 12 bytes.
    const std::size_t stride = ((std::size_t(w) * bits + 31) / 32) * 4;
    const unsigned entries = bits <= 8 ? 1u << bits : 0;
    std::vector<uint8_t> d(40 + 4 * entries + stride * std::size_t(h), 0);
    BITMAPINFOHEADER hd{};
    hd.biSize = 40;
    hd.biWidth = w;
    hd.biHeight = h;
    hd.biPlanes = 1;
    hd.biBitCount = WORD(bits);
    hd.biSizeImage = DWORD(stride * std::size_t(h));
    // Dots per inch to pixels per metre in whole numbers: 200 * 10000 / 254 = 7874.
    hd.biXPelsPerMeter = hd.biYPelsPerMeter = LONG(dpi * 10000 / 254);
    std::memcpy(d.data(), &hd, 40);
    for (unsigned i = 0; i < entries; ++i) {
        const unsigned level = entries > 1 ? i * 255 / (entries - 1) : 0;
        RGBQUAD q = grey ? RGBQUAD{BYTE(level), BYTE(level), BYTE(level), 0}
                         : RGBQUAD{BYTE((i * 53) & 0xFF), BYTE((i * 101 + 7) & 0xFF), BYTE((i * 29 + 90) & 0xFF), 0};
        // One bit without `grey` still gets plain black and white; the colour formula above would
        // give two dark tints.
        if (bits == 1 && !grey)
            q = i ? RGBQUAD{255, 255, 255, 0} : RGBQUAD{0, 0, 0, 0};
        std::memcpy(d.data() + 40 + 4 * i, &q, 4);
    }
    uint8_t* rows = d.data() + 40 + 4 * entries;
    for (int32_t y = 0; y < h; ++y) {
        // Bottom-up storage: picture row 0 goes into the last row of the block.
        uint8_t* r = rows + std::size_t(h - 1 - y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            const unsigned v = unsigned(x * 7 + y * 3 + ((x - y) % 11 == 0 ? 100 : 0) + (x / 5 + y / 4) * 13);
            switch (bits) {
            case 1:
                if ((x / 3 + y / 2) % 2 == 0 || x == y)
                    r[x >> 3] |= uint8_t(0x80 >> (x & 7));
                break;
            case 4: r[x >> 1] |= uint8_t((v & 15) << ((x & 1) ? 0 : 4)); break;
            case 8: r[x] = uint8_t(v); break;
            default:
                // The max keeps a one-pixel-wide picture from dividing by zero.
                r[3 * x] = uint8_t(x * 255 / std::max(1, w - 1));
                r[3 * x + 1] = uint8_t(y * 255 / std::max(1, h - 1));
                r[3 * x + 2] = uint8_t(v);
            }
        }
    }
    return d;
}

uint32_t pixelRgb(std::span<const uint8_t> dib, int32_t x, int32_t y)
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), 40);
    const unsigned bits = h.biBitCount;
    // A biClrUsed of 0 stands for the full table, 256 entries at 8 bits.
    const unsigned entries = bits <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << bits) : 0;
    const std::size_t stride = ((std::size_t(h.biWidth) * bits + 31) / 32) * 4;
    const int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const uint8_t* rows = dib.data() + h.biSize + 4 * entries;
    // A positive biHeight means bottom-up rows, a negative one top-down, so y counts from the top
    // in both cases.
    const uint8_t* r = rows + std::size_t(h.biHeight > 0 ? height - 1 - y : y) * stride;
    auto quad = [&](unsigned i) {
        const uint8_t* q = dib.data() + h.biSize + 4 * i;
        return uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
    };
    switch (bits) {
    case 1: return quad((r[x >> 3] >> (7 - (x & 7))) & 1);
    case 4: return quad((x & 1) ? r[x >> 1] & 15 : r[x >> 1] >> 4);
    case 8: return quad(r[x]);
    case 24: return uint32_t(r[3 * x + 2]) << 16 | uint32_t(r[3 * x + 1]) << 8 | r[3 * x];
    case 32: return uint32_t(r[4 * x + 2]) << 16 | uint32_t(r[4 * x + 1]) << 8 | r[4 * x];
    default: return 0;
    }
}

void writePpm(std::span<const uint8_t> dib, const std::filesystem::path& path)
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), 40);
    const int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    std::string out = "P6\n" + std::to_string(h.biWidth) + " " + std::to_string(height) + "\n255\n";
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < h.biWidth; ++x) {
            const uint32_t c = pixelRgb(dib, x, y);
            out.push_back(char(c >> 16));
            out.push_back(char(c >> 8));
            out.push_back(char(c));
        }
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool magick(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kv::testing::runProgram(argv) == 0;
}

std::string identify(const std::filesystem::path& path, const std::string& format)
{
    std::string out;
    kv::testing::runProgram({"identify", "-format", format, path.string()}, &out);
    return out;
}

long differingPixels(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::string out;
    // compare exits with 0 for similar pictures, 1 for differing ones and 2 for an error, so 1 is
    // still a usable answer.
    const int rc = kv::testing::runProgram({"compare", "-metric", "AE", a.string(), b.string(), "null:"}, &out, true);
    if (rc != 0 && rc != 1)
        return -1;
    try {
        // stod also accepts exponent form and throws when the text has no leading number, which
        // becomes -1.
        return long(std::stod(out));
    } catch (...) {
        return -1;
    }
}

double psnr(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::string out;
    const int rc = kv::testing::runProgram({"compare", "-metric", "PSNR", a.string(), b.string(), "null:"}, &out, true);
    if (rc != 0 && rc != 1)
        return -1;
    // Identical pictures have no error and so an infinite PSNR; 1000 keeps the result finite for
    // threshold checks.
    if (out.rfind("inf", 0) == 0)
        return 1000;
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

} // namespace kittest
