// Band transfers: area clamping, band limits, file kinds, image-block positioning, read-only
// files, exclusive opens, turned bands, truncated files and a full disk.

#include "imaging/container/outp/q7rmoutp.h"

#include "imaging/container/kvformat.h"
#include "platform/fileops/fileops.h"

#include "imaging/container/tests/filesizelimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace outp_band_test {

namespace fs = std::filesystem;

namespace {

constexpr LONG kDataOffset = 136; // the first block's image head in a KVP file

// The test tables fill this by position, so the order of the fields matters. The defaults give a
// 1-bit image of 100 x 10.
struct Image {
    LONG width = 100, height = 10;
    BYTE colourKind = 0;   // head byte 83
    WORD entries = 0;      // palette count at head offset 118
    uint32_t size1 = 37;   // the fixed-resolution image, skipped
    unsigned bits = 1;     // bits per pixel of the stored rows
    // Rows are padded to whole 4-byte units: 100 pixels at 1 bit give 131 / 32 * 4 = 16 bytes, and
    // at 4 bits 431 / 32 * 4 = 52.
    size_t stride() const { return (size_t(bits) * size_t(width) + 31) / 32 * 4; }
};

// Row r of the stored image is filled with byte r + 1.
std::vector<BYTE> rowsOf(const Image& im)
{
    std::vector<BYTE> rows(im.stride() * size_t(im.height));
    // Counting from 1 keeps a stored row from looking like a zeroed buffer. Heights above 255
    // would wrap to 0 and lose that.
    for (LONG r = 0; r < im.height; ++r)
        std::memset(rows.data() + size_t(r) * im.stride(), r + 1, im.stride());
    return rows;
}

// A file holding an image block at kDataOffset: head, palette, first data area, size record,
// then the full image's rows (none when withRows is false).
std::string imageBlock(const Image& im, bool withRows = true)
{
    // Each area before the rows has its own filler byte, none of them a row value of a ten-row
    // image, so a read from the wrong offset shows which area it hit.
    std::string f(kDataOffset, '\x11');
    std::string head(kv::kvp::kImageHeadSize, '\0');
    head[kv::kvp::kImgColourKind] = char(im.colourKind);
    std::memcpy(head.data() + kv::kvp::kImgSize1, &im.size1, 4);
    std::memcpy(head.data() + kv::kvp::kImgPaletteEntries, &im.entries, 2);
    f += head;
    // An entry takes 6 bytes, the 4 of the palette and the 2 of the index table that paletteBlock
    // writes, so 256 entries take 1536. Other kinds get none, even when the head states a count.
    if (im.colourKind == 2 || im.colourKind == 3)
        f += std::string(6u * im.entries, '\x22');
    f += std::string(im.size1, '\x33');
    f += std::string(kv::kvp::kSizeRecordSize, '\x44');
    if (withRows) {
        const auto rows = rowsOf(im);
        f.append(rows.begin(), rows.end());
    }
    return f;
}

// Gives each test an empty folder of its own, with helpers that write and read whole files in it.
class OutpBand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test binaries that run at the same time apart, and remove_all
        // clears what an earlier run with the same id left behind.
        dir_ = fs::temp_directory_path() / ("outp_band_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // Files made read-only by a test get their write permission back before the folder is
        // removed.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_, ec))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(dir_);
    }
    fs::path write(const std::string& name, const std::string& bytes)
    {
        const fs::path p = dir_ / name;
        // The temporary stream closes at the end of this statement, so the bytes have reached the
        // file before the routine under test opens it.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

// Each case builds a file, asks for an area of it and checks four things: the returned row count,
// the area as the call changed it, the rows in the buffer, and that the file is unchanged.
TEST_F(OutpBand, ReadsClampedAreaAndAtMostTheBand)
{
    struct Case {
        const char* name;
        const char* file;
        Image im;
        BYTE depth;
        RECT area;
        LONG bandRows;
        LONG result;
        // The call cuts the caller's RECT to the image in place, so {-5, -3, 50, 4} comes back as
        // {0, 0, 50, 4}. The band limit does not show here: {0, 1, 100, 10} stays as it is though
        // only 3 rows are read.
        RECT clamped;
        LONG firstRow; // stored row expected first in the buffer
    } cases[] = {
        {"middle rows", "a.kim", {}, 0, {0, 2, 100, 6}, 10, 4, {0, 2, 100, 6}, 2},
        {"negative values become 0", "a.kim", {}, 1, {-5, -3, 50, 4}, 10, 4, {0, 0, 50, 4}, 0},
        {"bottom and right cut to the image", "a.KIM", {}, 0, {0, 7, 500, 50}, 10, 3, {0, 7, 100, 10}, 7},
        {"only the band rows", "a.kim", {}, 0, {0, 1, 100, 10}, 3, 3, {0, 1, 100, 10}, 1},
        {"top at the image end", "a.kim", {}, 0, {0, 10, 100, 12}, 10, 0, {0, 10, 100, 10}, -1},
        {"16 colours: 4 bits, palette skipped", "a.kim", {100, 10, 2, 16, 5, 4}, 2, {0, 4, 100, 6}, 10, 2,
         {0, 4, 100, 6}, 4},
        {"256 colours, palette skipped", "a.kim", {100, 10, 3, 256, 0, 8}, 3, {0, 0, 100, 2}, 10, 2,
         {0, 0, 100, 2}, 0},
        {"full colour has no palette", "a.kim", {33, 10, 4, 256, 9, 24}, 4, {0, 8, 33, 10}, 10, 2, {0, 8, 33, 10},
         8},
        {"bitmap rows at the data offset", "a.bmp", {}, 0, {0, 5, 100, 7}, 10, 2, {0, 5, 100, 7}, 5},
        {"temporary rows at the data offset", "a.TmP", {}, 0, {0, 0, 100, 1}, 10, 1, {0, 0, 100, 1}, 0},
        {"top below bottom", "a.kim", {}, 0, {0, 8, 100, 4}, 10, -1, {0, 8, 100, 4}, -1},
        {"negative band rows", "a.kim", {}, 0, {0, 0, 100, 4}, -2, -1, {0, 0, 100, 4}, -1},
        {"depth code without meaning", "a.kim", {}, 5, {0, 0, 100, 4}, 10, -1, {0, 0, 100, 4}, -1},
        {"kvp is not read", "a.kvp", {}, 0, {0, 0, 100, 4}, 10, -1, {0, 0, 100, 4}, -1},
        {"jpg refused", "a.jpg", {}, 0, {0, 0, 100, 4}, 10, -1, {0, 0, 100, 4}, -1},
        {"four-letter extension refused", "a.bmpx", {}, 0, {0, 0, 100, 4}, 10, -1, {0, 0, 100, 4}, -1},
        {"no extension", "kim", {}, 0, {0, 0, 100, 4}, 10, -1, {0, 0, 100, 4}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Picks the bitmap and temporary-file cases by the letters in their names. Their rows
        // start right at the offset passed in, while the other files get a full image block there.
        const bool plain = std::string(c.file).find(".b") != std::string::npos ||
                           std::string(c.file).find(".T") != std::string::npos;
        std::string bytes;
        LONG offset = kDataOffset;
        if (plain) {
            const auto rows = rowsOf(c.im);
            bytes = std::string(62, '\x55') + std::string(rows.begin(), rows.end());
            offset = 62;
        } else {
            bytes = imageBlock(c.im);
        }
        const fs::path p = write(c.file, bytes);
        // Twelve rows for images of ten leave at least two that no read should touch, so the check
        // just past the last counted row stays inside the buffer.
        std::vector<BYTE> buffer(c.im.stride() * 12, 0xCD);
        const std::string path = p.string();
        IMFD_PARTINFO part{};
        part.path = path.c_str();
        part.bandRows = c.bandRows;
        part.rowBuffer = buffer.data();
        // The call writes to the RECT it is given, so it gets a copy and the case table stays as
        // it is.
        RECT area = c.area;
        EXPECT_EQ(imfd_partread(&part, offset, c.im.width, c.im.height, c.depth, &area, 0), c.result);
        if (c.result >= 0) {
            EXPECT_EQ(area.left, c.clamped.left);
            EXPECT_EQ(area.top, c.clamped.top);
            EXPECT_EQ(area.right, c.clamped.right);
            EXPECT_EQ(area.bottom, c.clamped.bottom);
        }
        // A row is known by its first byte: for the middle rows, stored rows 2 to 5 must arrive as
        // 3, 4, 5, 6. A result of -1 checks no rows, but the next check still proves that the
        // buffer was not written.
        for (LONG r = 0; r < std::max<LONG>(c.result, 0); ++r)
            EXPECT_EQ(buffer[size_t(r) * c.im.stride()], BYTE(c.firstRow + r + 1)) << "row " << r;
        // Nothing is read past the rows the result counts.
        EXPECT_EQ(buffer[size_t(std::max<LONG>(c.result, 0)) * c.im.stride()], 0xCD);
        EXPECT_EQ(read(p), bytes) << "a read leaves the file as it was";
        fs::remove(p);
    }
}

// The expected file is worked out from the bytes before the call and compared as a whole, so a
// stray write into the head, palette or first image fails the case as well.
TEST_F(OutpBand, WritesIntoTheImageBlockOnly)
{
    struct Case {
        const char* name;
        const char* file;
        Image im;      // bits: the written rows' bits per pixel
        BYTE depth;
        RECT area;
        LONG bandRows;
        LONG result;
    } cases[] = {
        {"middle rows of a kvp", "w.kvp", {}, 0, {0, 3, 100, 6}, 10, 3},
        {"band limit", "w.KIM", {}, 1, {-1, -9, 100, 10}, 4, 4},
        {"bottom cut to the image", "w.tmp", {}, 0, {0, 8, 100, 99}, 10, 2},
        {"16 colours are written in 8 bits", "w.kvp", {100, 10, 2, 16, 7, 8}, 2, {0, 1, 100, 3}, 10, 2},
        {"full colour", "w.kvp", {21, 10, 4, 0, 3, 24}, 4, {0, 0, 21, 10}, 10, 10},
        {"top below bottom", "w.kvp", {}, 0, {0, 6, 100, 3}, 10, -1},
        {"bmp is not written", "w.bmp", {}, 0, {0, 0, 100, 3}, 10, -1},
        {"no extension", "w", {}, 0, {0, 0, 100, 3}, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = imageBlock(c.im);
        const fs::path p = write(c.file, before);
        // 0xAB is not a value that rowsOf or the fillers produce here, so written rows stand out
        // from stored ones.
        std::vector<BYTE> buffer(c.im.stride() * 10, 0xAB);
        const std::string path = p.string();
        IMFD_PARTINFO part{};
        part.path = path.c_str();
        part.bandRows = c.bandRows;
        part.rowBuffer = buffer.data();
        RECT area = c.area;
        // Here the area comes before the depth code, the other way round from imfd_partread.
        ASSERT_EQ(imfd_partwrite(&part, kDataOffset, c.im.width, c.im.height, &area, c.depth, 0), c.result);
        std::string expected = before;
        if (c.result > 0) {
            // The rows end the file, so their place is counted back from its end, whatever the
            // palette and first image take up. For the middle rows that is 160 bytes back and 3 *
            // 16 = 48 forward. It uses the area after the call, so a top of -9 has already become
            // 0.
            const size_t at = before.size() - c.im.stride() * size_t(c.im.height) + size_t(area.top) * c.im.stride();
            std::memset(expected.data() + at, 0xAB, size_t(c.result) * c.im.stride());
        }
        // A refused call leaves expected equal to before, so the file must not have changed at
        // all.
        EXPECT_EQ(read(p), expected);
        fs::remove(p);
    }
}

TEST_F(OutpBand, WritingExtendsTheBlockAndReadsBack)
{
    const Image im;
    // The file stops after the size record, so every band lands at its end and makes it longer.
    const fs::path p = write("new.kim", imageBlock(im, false));
    const std::string path = p.string();
    const auto rows = rowsOf(im);
    std::vector<BYTE> out(rows.size());
    IMFD_PARTINFO part{};
    part.path = path.c_str();
    part.bandRows = 4;
    // Band by band, as the KVP writers loop over a page.
    for (LONG top = 0; top < im.height;) {
        // The buffer's first row belongs to the top of the area, not to row 0 of the image, so the
        // pointer moves along with top.
        part.rowBuffer = const_cast<BYTE*>(rows.data()) + size_t(top) * im.stride();
        // The bottom is always the image height and bandRows does the cutting: tops 0, 4 and 8
        // return 4, 4 and 2 rows.
        RECT area{0, top, im.width, im.height};
        const LONG n = imfd_partwrite(&part, kDataOffset, im.width, im.height, &area, 0, 0);
        // This also stops the test on a result of 0, with which the loop would never end.
        ASSERT_GT(n, 0);
        top += n;
    }
    // The limit of 4 has to be raised first, or the read back would return only the first band.
    part.bandRows = im.height;
    part.rowBuffer = out.data();
    RECT all{0, 0, im.width, im.height};
    ASSERT_EQ(imfd_partread(&part, kDataOffset, im.width, im.height, 0, &all, 0), im.height);
    EXPECT_EQ(out, rows);
}

TEST_F(OutpBand, TruncatedFilesGiveNoRows)
{
    const Image im;
    const std::string whole = imageBlock(im);
    struct Case {
        const char* name;
        size_t keep;
    } cases[] = {
        {"band cut in its last row", whole.size() - 1},
        {"band cut after its first rows", whole.size() - 5 * im.stride()},
        {"image head cut", kDataOffset + 60},
    };
    // A cut file gives -1 and no partial count: one missing byte refuses all ten rows, and so do
    // five missing rows although the first five are whole. With 60 bytes of head, the palette
    // count at head offset 118 cannot be read either.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = write("cut.kim", whole.substr(0, c.keep));
        const std::string path = p.string();
        std::vector<BYTE> buffer(im.stride() * 10, 0);
        IMFD_PARTINFO part{};
        part.path = path.c_str();
        part.bandRows = 10;
        part.rowBuffer = buffer.data();
        RECT area{0, 0, im.width, im.height};
        EXPECT_EQ(imfd_partread(&part, kDataOffset, im.width, im.height, 0, &area, 0), -1);
    }
    // A write needs the image head to find the rows.
    const fs::path p = write("cut.kvp", whole.substr(0, kDataOffset + 60));
    const std::string path = p.string();
    std::vector<BYTE> buffer(im.stride() * 10, 0);
    IMFD_PARTINFO part{};
    part.path = path.c_str();
    part.bandRows = 10;
    part.rowBuffer = buffer.data();
    RECT area{0, 0, im.width, im.height};
    EXPECT_EQ(imfd_partwrite(&part, kDataOffset, im.width, im.height, &area, 0, 0), -1);
    // The refused write must not have made the file longer.
    EXPECT_EQ(read(p), whole.substr(0, kDataOffset + 60));
}

// The write and the read must succeed on a read-only file and leave it read-only, also when the
// file cannot be opened because another handle holds its lock.
TEST_F(OutpBand, ReadOnlyFilesStayReadOnlyAndOpensAreExclusive)
{
    const Image im;
    const fs::path p = write("ro.kim", imageBlock(im));
    const std::string path = p.string();
    ASSERT_TRUE(kv::fileops::setReadOnly(p, true));
    std::vector<BYTE> buffer(im.stride() * 10, 0x7E);
    IMFD_PARTINFO part{};
    part.path = path.c_str();
    part.bandRows = 10;
    part.rowBuffer = buffer.data();

    RECT area{0, 0, im.width, 2};
    // The write succeeds although the file is read-only, and the flag must be back when the call
    // returns.
    EXPECT_EQ(imfd_partwrite(&part, kDataOffset, im.width, im.height, &area, 0, 0), 2);
    EXPECT_EQ(kv::fileops::isReadOnly(p).value_or(false), true);
    area = {0, 0, im.width, 3};
    EXPECT_EQ(imfd_partread(&part, kDataOffset, im.width, im.height, 0, &area, 0), 3);
    EXPECT_EQ(kv::fileops::isReadOnly(p).value_or(false), true);
    EXPECT_EQ(buffer[0], 0x7E);
    // The write replaced rows 0 and 1 with 0x7E, so row 2 must still hold its stored value 2 + 1 =
    // 3.
    EXPECT_EQ(buffer[2 * im.stride()], 3);

    // Another holder of the file: both routines fail to open it, and read-only comes back.
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock belongs to the open file and not to the process, so this lock also shuts out opens
    // made by the same process.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    area = {0, 0, im.width, 2};
    EXPECT_EQ(imfd_partread(&part, kDataOffset, im.width, im.height, 0, &area, 0), -1);
    EXPECT_EQ(imfd_partwrite(&part, kDataOffset, im.width, im.height, &area, 0, 0), -1);
    EXPECT_EQ(kv::fileops::isReadOnly(p).value_or(false), true);
    ::close(holder);
    // Closing the holder dropped its lock, so the same read works again.
    EXPECT_EQ(imfd_partread(&part, kDataOffset, im.width, im.height, 0, &area, 0), 2);

    // A missing file: -1 and nothing made.
    const std::string missing = (dir_ / "none.kim").string();
    part.path = missing.c_str();
    // The write must not create the file it fails to find.
    EXPECT_EQ(imfd_partwrite(&part, kDataOffset, im.width, im.height, &area, 0, 0), -1);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(OutpBand, TurnedBands)
{
    // 8-bit, 3 x 2 image: stored bottom-up, row 0 = {1 2 3}, row 1 = {4 5 6} (4-byte strides).
    Image im{3, 2, 3, 0, 0, 8};
    // The block is built without rows so that the six known pixels can follow as its only picture
    // data.
    std::string bytes = imageBlock(im, false);
    const BYTE stored[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    bytes.append(reinterpret_cast<const char*>(stored), sizeof stored);
    const fs::path p = write("turn.kim", bytes);
    const std::string path = p.string();
    std::vector<BYTE> rows(16, 0xEE), work(16, 0xEE);
    IMFD_PARTINFO part{};
    part.path = path.c_str();
    part.bandRows = 2;
    part.rowBuffer = rows.data();
    part.workBuffer = work.data();

    // Half turn: the band reversed both ways.
    RECT area{0, 0, 3, 2};
    // The last argument is the turn: 0 in the other tests leaves the rows as stored, 2 is a half
    // turn and 3 a quarter turn clockwise. A turn also needs the work buffer.
    ASSERT_EQ(imfd_partread(&part, kDataOffset, 3, 2, 3, &area, 2), 2);
    // Only three bytes of each 4-byte row are pixels, so the padding byte is left out of the
    // comparison.
    EXPECT_EQ(std::vector<BYTE>(rows.begin(), rows.begin() + 3), (std::vector<BYTE>{6, 5, 4}));
    EXPECT_EQ(std::vector<BYTE>(rows.begin() + 4, rows.begin() + 7), (std::vector<BYTE>{3, 2, 1}));
    // Writing it back with the same half turn restores the stored rows.
    std::fill(work.begin(), work.end(), 0);
    // rows still holds {6 5 4} and {3 2 1}, and a second half turn brings back {1 2 3} and {4 5
    // 6}. The whole file is compared, so the padding bytes must be 0 again too.
    ASSERT_EQ(imfd_partwrite(&part, kDataOffset, 3, 2, &area, 3, 2), 2);
    EXPECT_EQ(read(p), bytes);

    // Quarter turn: the band becomes 2 wide and 3 tall (rows of 4 bytes).
    ASSERT_EQ(imfd_partread(&part, kDataOffset, 3, 2, 3, &area, 3), 2);
    // The result of the quarter turn still counts the 2 rows taken from the file, while the buffer
    // now holds 3 rows with 2 pixels each.
    std::vector<std::vector<BYTE>> turned;
    for (int r = 0; r < 3; ++r)
        turned.push_back({rows[size_t(r) * 4], rows[size_t(r) * 4 + 1]});
    // Top-down the picture is {4 5 6 / 1 2 3}; clockwise it is {1 4 / 2 5 / 3 6} top-down,
    // stored bottom-up.
    EXPECT_EQ(turned, (std::vector<std::vector<BYTE>>{{3, 6}, {2, 5}, {1, 4}}));

    // A turned band that would overrun the stated buffer size is refused.
    part.bufferSize = 8;
    // The turned band needs 3 rows of 4 bytes, 12 in all, which is more than the stated 8.
    EXPECT_EQ(imfd_partread(&part, kDataOffset, 3, 2, 3, &area, 3), -1);
    // A size of 0, as in the calls above, means that no limit is stated, so the next refusal can
    // only come from the missing work buffer.
    part.bufferSize = 0;
    part.workBuffer = nullptr;
    EXPECT_EQ(imfd_partread(&part, kDataOffset, 3, 2, 3, &area, 1), -1) << "no work buffer";
}

// A disk that fills up while the band is written (the file-size limit stands in for it).
TEST_F(OutpBand, FullDiskGivesMinusThree)
{
    // The folder lies inside dir_, so TearDown removes it with the rest.
    const fs::path mnt = dir_ / "small";
    fs::create_directories(mnt);
    const Image im{1024, 200, 3, 0, 0, 8}; // 200 KiB of rows
    std::ofstream(mnt / "full.kvp", std::ios::binary) << imageBlock(im, false);
    const std::string path = (mnt / "full.kvp").string();
    std::vector<BYTE> rows(im.stride() * size_t(im.height), 0x5A);
    IMFD_PARTINFO part{};
    part.path = path.c_str();
    // The whole image goes out as one band, so a single call has to run into the limit.
    part.bandRows = im.height;
    part.rowBuffer = rows.data();
    RECT area{0, 0, im.width, im.height};
    // The limit is set only after the starting file is written, so that just the band meets it:
    // 204800 bytes of rows against 65536.
    kvtest::FileSizeLimit full(64 * 1024);
    ASSERT_TRUE(full.active());
    // A write that runs out of room gives -3, which sets it apart from the -1 of a refused request
    // or a file that cannot be opened.
    EXPECT_EQ(imfd_partwrite(&part, kDataOffset, im.width, im.height, &area, 3, 0), -3);
}

} // namespace

}  // namespace outp_band_test
