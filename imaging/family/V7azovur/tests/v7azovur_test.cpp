// The deskew library through its loaded entries: skew measured on pages that ImageMagick turned,
// and the pages straightened (leptonica's skew finder is the oracle of straightness); specks
// cleared and strokes kept; each mirror undone by itself.

#include "imaging/family/V7azovur/tests/textpage.h"
#include "imaging/family/V7azovur/v7azovur.h"
#include "platform/base/testing/process.h"
#include "platform/com/module.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace v7azovur_test {

namespace fs = std::filesystem;
using kv::v7::testing::Bilevel;
using kv::v7::testing::blankPage;
using kv::v7::testing::textPage;

namespace {

// Loads V7azovur.so and looks up its four entries by their plain names. A failed load or a missing
// name leaves a null pointer, which bound() reports, so a test checks that before calling
// anything. The library is released when the object goes, and the pointers are dead from then on.
class V7azovur {
public:
    V7azovur()
    {
        const char* dir = std::getenv("KV_V7AZOVUR_DIR");
        const std::string path = std::string(dir ? dir : ".") + "/V7azovur.so";
        m_module = LoadLibraryA(path.c_str());
        if (m_module) {
            deSkew = reinterpret_cast<DeSkewProc>(GetProcAddress(m_module, "DeSkew"));
            deSpeck = reinterpret_cast<DeSpeckProc>(GetProcAddress(m_module, "DeSpeck"));
            mirrorX = reinterpret_cast<MirrorProc>(GetProcAddress(m_module, "kyouzou_x_jiku"));
            mirrorY = reinterpret_cast<MirrorProc>(GetProcAddress(m_module, "kyouzou_y_jiku"));
        }
    }
    ~V7azovur()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    bool bound() const { return deSkew && deSpeck && mirrorX && mirrorY; }

    DeSkewProc deSkew = nullptr;
    DeSpeckProc deSpeck = nullptr;
    MirrorProc mirrorX = nullptr;
    MirrorProc mirrorY = nullptr;

private:
    HMODULE m_module = 0;
};

// One copy is loaded at the first call and shared by the tests until the process ends.
V7azovur& library()
{
    static V7azovur lib;
    return lib;
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/v7azovur_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

void writePbm(const fs::path& file, const Bilevel& p)
{
    std::ofstream out(file, std::ios::binary);
    out << "P4\n" << p.width << ' ' << p.height << '\n';
    // PBM pads rows to whole bytes and Bilevel to four, so only the front of each row is written:
    // 107 of 108 bytes for a width of 850. Bit order and 1 = black are the same in both.
    const size_t rowBytes = (size_t(p.width) + 7) / 8;
    for (int y = 0; y < p.height; ++y)
        out.write(reinterpret_cast<const char*>(&p.bits[size_t(y) * p.stride]), std::streamsize(rowBytes));
}

// A DIB's rows: the same page bottom-up.
std::vector<uint8_t> bottomUp(const Bilevel& p)
{
    std::vector<uint8_t> rows(p.bits.size());
    for (int y = 0; y < p.height; ++y)
        std::copy_n(&p.bits[size_t(y) * p.stride], p.stride, &rows[size_t(p.height - 1 - y) * p.stride]);
    return rows;
}

// The inverse of bottomUp. The stride must be the one blankPage derives from the width, as each
// row is copied whole into a row of that length.
Bilevel fromBottomUp(const uint8_t* rows, int width, int height, size_t stride)
{
    Bilevel p = blankPage(width, height);
    for (int y = 0; y < height; ++y)
        std::copy_n(rows + size_t(height - 1 - y) * stride, stride, &p.bits[size_t(y) * p.stride]);
    return p;
}

// Leptonica's skew of a page, in degrees.
float leptonicaSkew(const Bilevel& p)
{
    PIX* pix = pixCreate(p.width, p.height, 1);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < p.height; ++y)
        for (int k = 0; k < wpl; ++k) {
            // Leptonica keeps the leftmost pixel in the top bit of a 32-bit word, so the four
            // bytes are joined by shifts, independent of the host's byte order: 80 00 00 01
            // becomes 0x80000001. Both sides pad rows to 32 bits, so k * 4 stays within the row.
            const uint8_t* b = &p.bits[size_t(y) * p.stride + size_t(k) * 4];
            data[y * wpl + k] = (l_uint32(b[0]) << 24) | (l_uint32(b[1]) << 16) | (l_uint32(b[2]) << 8) | b[3];
        }
    l_float32 angle = 0, conf = 0;
    pixFindSkew(pix, &angle, &conf);
    pixDestroy(&pix);
    return angle;
}

// What one DeSkew call returned. The rows are bottom-up, and only the first stride * height bytes
// belong to the picture; the rest is unused room.
struct Deskewed {
    int result = -1;
    int width = 0, height = 0, stride = 0;
    double angle = 0;
    std::vector<uint8_t> rows;
};

// DeSkew with the output room the service gives (twice the page), checked for writes beyond it.
Deskewed deskew(std::vector<uint8_t> rows, int width, int height, int stride, int polarity)
{
    Deskewed d;
    const size_t room = 2 * rows.size();
    std::vector<uint8_t> out(room + 64, 0xA5);
    d.result = library().deSkew(rows.data(), width, height, stride, out.data(), &d.width, &d.height, &d.stride,
                                &d.angle, polarity);
    for (size_t i = room; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xA5) << "written beyond twice the page at " << i;
    out.resize(room);
    d.rows = std::move(out);
    return d;
}

} // namespace

TEST(V7azovurTest, EntriesAreBoundByTheirPlainNames)
{
    ASSERT_TRUE(library().bound());
}

// ---- DeSkew ---------------------------------------------------------------------------------------

struct TurnCase {
    // Becomes the end of the test's name, where gtest takes only letters, digits and underscores;
    // hence 0_5 for 0.5 and cw or ccw for the sign.
    const char* name;
    int dpi;
    double turn; // ImageMagick -rotate: degrees clockwise
};

// The pages of one resolution, turned by every angle of the table in one ImageMagick run (its
// start-up costs more than the turns).
const Bilevel& turnedPage(int dpi, double turn);

class DeskewTurnedPage : public ::testing::TestWithParam<TurnCase> {};

// Checks the measurement and the picture apart: the reported angle against the known turn, then
// the output with leptonica. A correct angle applied the wrong way would pass the first check, yet
// leave a page turned by 7 degrees leaning by 14.
TEST_P(DeskewTurnedPage, MeasuresTheTurnAndStraightensThePage)
{
    ASSERT_TRUE(library().bound());
    const TurnCase c = GetParam();
    const Bilevel& turned = turnedPage(c.dpi, c.turn);
    // An image that could not be made or read arrives as an empty page and stops the test here.
    ASSERT_GT(turned.width, 0);

    const Deskewed d = deskew(bottomUp(turned), turned.width, turned.height, int(turned.stride), 1);
    ASSERT_EQ(d.result, 0);
    // The page was turned clockwise by c.turn; straightening turns it back counter-clockwise.
    EXPECT_NEAR(d.angle, -c.turn, 0.1);
    EXPECT_GE(d.width, turned.width);
    EXPECT_GE(d.height, turned.height);
    EXPECT_EQ(d.stride, (d.width + 31) / 32 * 4);
    ASSERT_LE(size_t(d.stride) * size_t(d.height), d.rows.size());

    const Bilevel straight = fromBottomUp(d.rows.data(), d.width, d.height, size_t(d.stride));
    EXPECT_NEAR(leptonicaSkew(straight), 0.0, 0.1) << "the straightened page still leans";
}

// turnedPage renders only the entries with 200 or 300 dpi and names its files by position in this
// table. Pairs of dpi and turn are the lookup keys, so they must differ from one another, and the
// in-place test relies on the pair 200, 6.5.
const TurnCase kTurnCases[] = {
    {"dpi300_cw0_5", 300, 0.5},   {"dpi300_ccw1_25", 300, -1.25}, {"dpi300_ccw3_5", 300, -3.5},
    {"dpi300_cw7", 300, 7.0},     {"dpi300_cw10", 300, 10.0},     {"dpi300_ccw10", 300, -10.0},
    {"dpi200_ccw0_5", 200, -0.5}, {"dpi200_cw2", 200, 2.0},       {"dpi200_cw6_5", 200, 6.5},
    {"dpi200_ccw8", 200, -8.0},   {"dpi200_cw10", 200, 10.0},     {"dpi200_ccw10", 200, -10.0},
};
INSTANTIATE_TEST_SUITE_P(Pages, DeskewTurnedPage, ::testing::ValuesIn(kTurnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ImageMagick's turned page as a PGM (it keeps the page's depth: maxval 1), black below half.
Bilevel readPgmAsBilevel(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Exactly one whitespace byte ends the header; skipping more could swallow pixels whose value
    // looks like whitespace.
    in.get();
    if (magic != "P5" || w <= 0 || h <= 0 || maxval < 1 || maxval > 255)
        return {};
    Bilevel p = blankPage(w, h);
    std::vector<uint8_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        in.read(reinterpret_cast<char*>(row.data()), std::streamsize(w));
        // With maxval 1, 0 is black and 1 white; with 255, 127 (254 < 255) is still black and 128
        // is white.
        for (int x = 0; x < w; ++x)
            if (row[size_t(x)] * 2 < maxval)
                p.set(x, y);
    }
    // A file that ends early puts the stream in a failed state, and an empty page is returned
    // instead of a half-filled one.
    return in ? p : Bilevel{};
}

// The first call makes the pages for the whole table and later calls look them up. The map lives
// until the process ends, so the returned reference stays valid. A pair outside the table yields
// an empty page.
const Bilevel& turnedPage(int dpi, double turn)
{
    static std::map<std::pair<int, double>, Bilevel> pages;
    if (pages.empty()) {
        TempDir dir;
        // One ImageMagick run per resolution, both at once: its start-up costs more than the turns.
        std::vector<std::thread> runs;
        for (const int d : {200, 300}) {
            // Letter width and a fifth of its height keep the test quick.
            const std::string page = (dir.path / ("page" + std::to_string(d) + ".pbm")).string();
            writePbm(page, textPage(d * 17 / 2, d * 11 / 5, d, 7));
            // White fills the corners a turn uncovers, so they bring in no black to be measured.
            std::vector<std::string> argv{"convert", page, "-background", "white"};
            for (size_t i = 0; i < std::size(kTurnCases); ++i) {
                if (kTurnCases[i].dpi != d)
                    continue;
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", kTurnCases[i].turn);
                const std::string out = (dir.path / ("turned" + std::to_string(i) + ".pgm")).string();
                // Each bracketed group turns a fresh clone and deletes it after writing, so every
                // turn starts from the unturned page and turns do not add up.
                argv.insert(argv.end(), {"(", "+clone", "-rotate", text, "-write", out, "+delete", ")"});
            }
            argv.push_back("null:");
            // The thread holds its own copy of argv, since the loop's vector may be gone before
            // the run ends.
            runs.emplace_back([argv] { EXPECT_EQ(kv::testing::runProgram(argv), 0); });
        }
        // The files are complete only after the joins, and they are read before dir goes out of
        // scope and removes them.
        for (std::thread& t : runs)
            t.join();
        for (size_t i = 0; i < std::size(kTurnCases); ++i)
            pages[{kTurnCases[i].dpi, kTurnCases[i].turn}] =
                readPgmAsBilevel(dir.path / ("turned" + std::to_string(i) + ".pgm"));
    }
    return pages[{dpi, turn}];
}

// A straight page, a blank one and one of scattered dots (no lines to measure) come back as they are.
TEST(V7azovurTest, DeskewOfAStraightBlankOrLinelessPageCopiesIt)
{
    ASSERT_TRUE(library().bound());
    Bilevel dots = blankPage(850, 1100);
    std::mt19937 rng(2);
    for (int n = 0; n < 850 * 1100 / 50; ++n)
        dots.set(int(rng() % 850), int(rng() % 1100));
    for (const Bilevel& page : {textPage(850, 1100, 200, 3), blankPage(850, 1100), dots}) {
        const std::vector<uint8_t> rows = bottomUp(page);
        const Deskewed d = deskew(rows, page.width, page.height, int(page.stride), 1);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.angle, 0.0);
        EXPECT_EQ(d.width, page.width);
        EXPECT_EQ(d.height, page.height);
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), d.rows.begin()));
    }
}

// Lines drawn leaning by 8 degrees on a page far taller than wide: the turned page's box would not
// fit in twice the page, so the canvas is cut around its centre.
TEST(V7azovurTest, DeskewCutsACanvasThatWouldNotFitAroundItsCentre)
{
    ASSERT_TRUE(library().bound());
    // 12 bytes a row and 4000 rows allow 96,000 bytes of output. Turned by 8 degrees the page's
    // box is about 652 pixels wide, 84 bytes a row, which over 4000 rows would need 336,000.
    Bilevel page = blankPage(96, 4000);
    const double slope = std::tan(8.0 * M_PI / 180.0);
    for (int line = 0; line < 4000; line += 40)
        for (int x = 0; x < 96; ++x)
            for (int t = 0; t < 4; ++t) {
                // At the right edge, x = 95, the line has climbed 13 rows. Straightening it is a
                // clockwise turn, hence the positive angle expected below.
                const int y = line + t - int(std::lround(x * slope)); // rises to the right (top-down rows)
                // set does not clip, and the line that starts at row 0 leaves the page as it
                // climbs.
                if (y >= 0 && y < 4000)
                    page.set(x, y);
            }
    const Deskewed d = deskew(bottomUp(page), 96, 4000, int(page.stride), 1);
    ASSERT_EQ(d.result, 0);
    EXPECT_NEAR(d.angle, 8.0, 0.5); // 96 pixels across measure coarsely
    EXPECT_GE(d.width, 96);
    EXPECT_GE(d.height, 4000);
    EXPECT_LE(size_t(d.stride) * size_t(d.height), 2 * page.bits.size());
}

TEST(V7azovurTest, DeskewWorksInPlaceAndWithEitherPolarity)
{
    ASSERT_TRUE(library().bound());
    const Bilevel& turned = turnedPage(200, 6.5);
    const std::vector<uint8_t> rows = bottomUp(turned);
    const Deskewed apart = deskew(rows, turned.width, turned.height, int(turned.stride), 1);
    ASSERT_EQ(apart.result, 0);

    // The page object hands one buffer of twice the page as source and output.
    std::vector<uint8_t> buffer(2 * rows.size());
    std::copy(rows.begin(), rows.end(), buffer.begin());
    int w = 0, h = 0, s = 0;
    double angle = 0;
    // Source and output are the same buffer here, and the polarity is 0xFF instead of 1 because
    // any nonzero value has to mean the same. The results must match the separate-buffer run
    // exactly, angle included.
    ASSERT_EQ(library().deSkew(buffer.data(), turned.width, turned.height, int(turned.stride), buffer.data(), &w, &h,
                               &s, &angle, 0xFF),
              0);
    EXPECT_EQ(angle, apart.angle);
    EXPECT_EQ(w, apart.width);
    EXPECT_EQ(h, apart.height);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + size_t(s) * size_t(h), apart.rows.begin()));

    // Colour 0 dark: clear bits are black. The inverted page measures the same and comes out inverted.
    std::vector<uint8_t> inverted = rows;
    for (uint8_t& b : inverted)
        b = uint8_t(~b);
    const Deskewed dark = deskew(inverted, turned.width, turned.height, int(turned.stride), 0);
    ASSERT_EQ(dark.result, 0);
    EXPECT_EQ(dark.angle, apart.angle);
    ASSERT_EQ(dark.width, apart.width);
    const Bilevel a = fromBottomUp(apart.rows.data(), apart.width, apart.height, size_t(apart.stride));
    const Bilevel b = fromBottomUp(dark.rows.data(), dark.width, dark.height, size_t(dark.stride));
    int notInverted = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            notInverted += a.get(x, y) == b.get(x, y);
    EXPECT_EQ(notInverted, 0);
}

TEST(V7azovurTest, BadArgumentsFailWithoutWriting)
{
    ASSERT_TRUE(library().bound());
    std::vector<uint8_t> bits(64, 0), out(128, 0x5A);
    int w = 7, h = 7, s = 7;
    double a = 7;
    struct Case {
        const char* name;
        int width, height, stride;
        bool nullOut;
    } const cases[] = {
        {"zero width", 0, 4, 4, false}, {"negative height", 8, -1, 4, false}, {"stride below the width", 40, 4, 4, false},
        {"no output", 8, 4, 4, true},
    };
    // Only DeSkew has an output buffer, so the no-output case (8 x 4, stride 4) is valid for
    // deSpeck and mirrorY and they return 0. The stride case fails for all three: 40 pixels need 5
    // bytes and 4 are given.
    for (const Case& c : cases) {
        EXPECT_EQ(library().deSkew(bits.data(), c.width, c.height, c.stride, c.nullOut ? nullptr : out.data(), &w, &h,
                                   &s, &a, 1),
                  -1)
            << c.name;
        EXPECT_EQ(library().deSpeck(bits.data(), c.width, c.height, c.stride, 1), c.nullOut ? 0 : -1) << c.name;
        EXPECT_EQ(library().mirrorY(bits.data(), c.width, c.height, c.stride, 1), c.nullOut ? 0 : -1) << c.name;
    }
    EXPECT_EQ(w, 7);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(out, std::vector<uint8_t>(128, 0x5A));
    EXPECT_EQ(library().mirrorX(bits.data(), 4, 4, 4, 2), -1) << "2 bits per pixel";
}

// ---- DeSpeck --------------------------------------------------------------------------------------

Bilevel fromRows(const std::vector<std::string>& rows)
{
    // The first string sets the width, so the list must not be empty and no string may be longer
    // than the first.
    Bilevel p = blankPage(int(rows[0].size()), int(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            p.set(int(x), int(y), rows[y][x] == '#');
    return p;
}

std::vector<std::string> toRows(const Bilevel& p)
{
    std::vector<std::string> rows;
    for (int y = 0; y < p.height; ++y) {
        std::string r;
        for (int x = 0; x < p.width; ++x)
            r += p.get(x, y) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

TEST(V7azovurTest, DespeckClearsIsolatedGroupsUpToThreeByThree)
{
    ASSERT_TRUE(library().bound());
    // The limit is the size of the group's box, not its pixel count: nine pixels in a full 3 x 3
    // block go, while four in a row or on a diagonal stay, being 4 long. In the edge case the
    // blank middle row keeps four small groups apart.
    struct Case {
        const char* name;
        std::vector<std::string> before, after;
    } const cases[] = {
        {"single pixel", {".....", "..#..", "....."}, {".....", ".....", "....."}},
        {"full 3x3 block", {".....", ".###.", ".###.", ".###.", "....."}, {".....", ".....", ".....", ".....", "....."}},
        {"two pixels touching at a corner are one speck", {"#.....", ".#....", "......"}, {"......", "......", "......"}},
        {"a run of four is a stroke", {"......", ".####.", "......"}, {"......", ".####.", "......"}},
        {"a 4-high diagonal is a stroke", {"#...", ".#..", "..#.", "...#"}, {"#...", ".#..", "..#.", "...#"}},
        {"a speck two pixels from a stroke goes, the stroke stays",
         {"..........", ".#..#####.", ".........."},
         {"..........", "....#####.", ".........."}},
        {"a speck touching a stroke is part of it", {"........", ".######.", ".......#"}, {"........", ".######.", ".......#"}},
        {"specks at the page's edges", {"#......#", "........", "##.....#"}, {"........", "........", "........"}},
    };
    for (const Case& c : cases) {
        Bilevel p = fromRows(c.before);
        ASSERT_EQ(library().deSpeck(p.bits.data(), p.width, p.height, int(p.stride), 1), 0) << c.name;
        EXPECT_EQ(toRows(p), c.after) << c.name;

        // The same page with colour 0 dark: clear bits are black.
        Bilevel q = fromRows(c.before);
        // Inverting turns the padding bits too; inverting again after the call lets the same
        // expected strings serve both polarities.
        for (uint8_t& b : q.bits)
            b = uint8_t(~b);
        ASSERT_EQ(library().deSpeck(q.bits.data(), q.width, q.height, int(q.stride), 0), 0) << c.name;
        for (uint8_t& b : q.bits)
            b = uint8_t(~b);
        EXPECT_EQ(toRows(q), c.after) << c.name << " (colour 0 dark)";
    }
}

TEST(V7azovurTest, DespeckClearsSaltNoiseAndKeepsTheText)
{
    ASSERT_TRUE(library().bound());
    // At 300 dpi the shapes hold nothing that fits in 3 x 3: stems are at least 25 high, bars at
    // least 15 wide, and the rows of a diagonal join over 25 rows. The clean page can therefore be
    // the expected result.
    const Bilevel clean = textPage(1275, 1650, 300, 11);
    Bilevel noisy = clean;
    std::mt19937 rng(4);
    int added = 0;
    for (int n = 0; n < 3000; ++n) {
        const int w = 1 + int(rng() % 3), h = 1 + int(rng() % 3);
        // x lies in 2 to 1268 and a speck is at most 3 wide, so its white ring ends at column 1271
        // of 1275; get does not check bounds. y is kept in the same way.
        const int x = 2 + int(rng() % unsigned(clean.width - 8)), y = 2 + int(rng() % unsigned(clean.height - 8));
        bool free = true; // white around the speck on the noisy page so far
        // Without the ring, two specks could join into a group larger than 3 x 3, or one could
        // join a letter, and would rightly stay.
        for (int yy = y - 1; yy <= y + h && free; ++yy)
            for (int xx = x - 1; xx <= x + w && free; ++xx)
                free = !noisy.get(xx, yy);
        if (!free)
            continue;
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx)
                if (rng() % 4 != 0 || (yy == y && xx == x))
                    noisy.set(xx, yy);
        ++added;
    }
    ASSERT_GT(added, 2000);
    ASSERT_EQ(library().deSpeck(noisy.bits.data(), noisy.width, noisy.height, int(noisy.stride), 1), 0);
    EXPECT_TRUE(noisy.bits == clean.bits) << "specks left or strokes touched";
}

// ---- Mirrors --------------------------------------------------------------------------------------

TEST(V7azovurTest, EachMirrorTwiceIsTheIdentity)
{
    ASSERT_TRUE(library().bound());
    for (const int bits : {1, 4, 8, 24}) {
        // 13 pixels leave padding inside a byte at 1 and 4 bits; 32 fill the row at every depth.
        for (const int width : {1, 13, 32}) {
            const int height = 5;
            const int stride = (width * bits + 31) / 32 * 4;
            std::vector<uint8_t> page(size_t(stride * height));
            std::mt19937 rng(unsigned(bits * 100 + width));
            // Padding gets random bits as well, so that a change to it shows.
            for (uint8_t& b : page)
                b = uint8_t(rng());
            auto pixel = [&](const std::vector<uint8_t>& p, int x, int y) {
                uint32_t v = 0;
                for (int i = 0; i < bits; ++i) {
                    const int bit = x * bits + i;
                    v = (v << 1) | ((p[size_t(y * stride + bit / 8)] >> (7 - bit % 8)) & 1);
                }
                return v;
            };
            const std::string row = std::to_string(bits) + " bits, width " + std::to_string(width);

            std::vector<uint8_t> once = page;
            ASSERT_EQ(library().mirrorY(once.data(), width, height, stride, bits), 0) << row;
            // Checked after a single call as well, because a routine that did nothing would pass
            // the twice-is-identity test.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(pixel(once, x, y), pixel(page, width - 1 - x, y)) << row << " at " << x << "," << y;
            // Padding after the last pixel stays as it was.
            for (int y = 0; y < height; ++y)
                for (int bit = width * bits; bit < stride * 8; ++bit) {
                    // Bit by bit, because padding can start inside a byte: 13 one-bit pixels leave
                    // bits 13 to 31.
                    const size_t i = size_t(y * stride + bit / 8);
                    ASSERT_EQ((once[i] >> (7 - bit % 8)) & 1, (page[i] >> (7 - bit % 8)) & 1) << row;
                }
            ASSERT_EQ(library().mirrorY(once.data(), width, height, stride, bits), 0);
            EXPECT_EQ(once, page) << row << ": left-right twice";

            ASSERT_EQ(library().mirrorX(once.data(), width, height, stride, bits), 0) << row;
            // The two mirrorY calls above have brought once back to page. Whole rows are compared,
            // so the padding has to move with its row.
            for (int y = 0; y < height; ++y)
                ASSERT_TRUE(std::equal(&once[size_t(y * stride)], &once[size_t(y * stride + stride)],
                                       &page[size_t((height - 1 - y) * stride)]))
                    << row << " row " << y;
            ASSERT_EQ(library().mirrorX(once.data(), width, height, stride, bits), 0);
            EXPECT_EQ(once, page) << row << ": top-bottom twice";
        }
    }
}

} // namespace v7azovur_test
