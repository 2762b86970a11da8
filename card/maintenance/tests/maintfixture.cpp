/*
 * Builds throwaway input for the card maintenance tests and reads the results back. A picture
 * computed from pixel coordinates is packed into a container block, blocks are appended to a
 * header, and the bytes go to disk inside a temporary folder. Because the readers' expected pixels
 * come from the same picture function, a change to the pattern moves both sides together. Card
 * tables are written and read through the database layer, while external tools run as child
 * processes whose standard output is captured.
 */
#include "card/maintenance/tests/maintfixture.h"

#include "card/database/kpdb_layout.h"
#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/container/kvformat.h"
#include "platform/dao/dao.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mainttest {

using namespace kv::kvp;

Scratch::Scratch()
{
    char tmpl[] = "/tmp/kvmaint-XXXXXX";
    path = ::mkdtemp(tmpl);
    // The folder exists before KELVARA_HOME names it. The variable belongs to the whole process,
    // so of two live Scratch objects the later one decides the home.
    fs::create_directories(path / "home");
    ::setenv("KELVARA_HOME", (path / "home").c_str(), 1);
}

Scratch::~Scratch()
{
    std::error_code ec;
    // Owner rights come back first, since a folder that can't be read can't be walked. Each
    // subfolder gets its rights in the loop body, before the increment descends into it.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

// A failed ASSERT leaves this helper but not the calling test, which carries on with a partly
// filled database.
void makeCardDb(const fs::path& path, const std::vector<Card>& cards)
{
    ASSERT_EQ(KpDB_Create(path.string(), 0, ""), 0);
    kv::dao::Workspace ws;
    auto* db = ws.OpenDatabase(path.string());
    ASSERT_NE(db, nullptr);
    auto rs = db->OpenRecordset(std::string(kTblCard), kv::dao::dbOpenDynaset);
    ASSERT_NE(rs, nullptr);
    for (const auto& c : cards) {
        ASSERT_EQ(rs->AddNew(), 0);
        ASSERT_EQ(rs->SetFieldValue(kFldCardId, kv::dao::Value(c.id)), 0);
        ASSERT_EQ(rs->SetFieldValue(kFldName, kv::dao::Value("名前" + std::to_string(c.id))), 0);
        // Without an image the field is never set, which imageFields later reports as nullopt.
        if (c.image) {
            ASSERT_EQ(rs->SetFieldValue(kFldImage, kv::dao::Value(*c.image)), 0);
        }
        ASSERT_EQ(rs->Update(), 0);
    }
    rs->Close();
    db->Close();
}

std::vector<std::optional<std::string>> imageFields(const fs::path& path)
{
    std::vector<std::optional<std::string>> out;
    kv::dao::Workspace ws;
    auto* db = ws.OpenDatabase(path.string(), false, true);
    if (!db)
        return out;
    auto rs = db->OpenRecordset("SELECT * FROM " + std::string(kTblCard) + " ORDER BY " + std::string(kFldCardId),
                                kv::dao::dbOpenDynaset);
    // An empty table skips the loop and gives an empty vector, the same answer as a database that
    // can't be opened.
    if (rs && rs->RecordCount() > 0 && rs->MoveFirst() == 0)
        for (; !rs->IsEOF(); rs->MoveNext()) {
            kv::dao::Value v = rs->Fields(kFldImage);
            out.push_back(v.isNull() ? std::nullopt : std::optional<std::string>(v.toText()));
        }
    if (rs)
        rs->Close();
    db->Close();
    return out;
}

std::vector<uint8_t> pagePicture(const Page& p)
{
    std::vector<uint8_t> pic(std::size_t(p.width) * p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            // A block in the top-left corner and a stripe along the top edge: any turn shows.
            uint8_t v = (x < p.width / 4 && y < p.height / 4) || y == 0 ? 1 : 0;
            // Grey and colour pages get a gradient, with the top bit marking corner and stripe. On
            // a 30x20 page, pixel (10,2) is 70+6=76, while (3,2) lies in the corner and becomes
            // 27|0x80=155.
            if (p.colourKind >= 3)
                v = uint8_t((x * 7 + y * 3) & 0xFF) | (v ? 0x80 : 0);
            pic[std::size_t(y) * p.width + x] = v;
        }
    return pic;
}

// The values aren't checked against each other, so tests can ask for impossible headers such as
// page 2 of 1.
Bytes containerHeader(uint16_t level, uint16_t total, uint16_t current)
{
    Bytes h(kHeaderSize, 0);
    putWord(h.data() + kHdrLevel, level);
    putWord(h.data() + kHdrTotalPages, total);
    putWord(h.data() + kHdrCurrentPage, current);
    return h;
}

Bytes imageBlock(uint16_t pageNo, const Page& p)
{
    const unsigned bits = bitsForColourKind(p.colourKind);
    const uint32_t rowBytes = uint32_t(rowBytesFor(p.width, bits));
    const auto pic = pagePicture(p);
    // Stored rows are bottom-up.
    Bytes rows(std::size_t(rowBytes) * p.height, 0);
    for (uint32_t y = 0; y < p.height; ++y) {
        uint8_t* r = rows.data() + std::size_t(rowBytes) * (p.height - 1 - y);
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t v = pic[std::size_t(y) * p.width + x];
            if (bits == 1) {
                // Kind 1: bit 1 is black; kind 0 stores the opposite polarity.
                const bool set = p.colourKind == 1 ? v != 0 : v == 0;
                if (set)
                    r[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else if (bits == 8) {
                r[x] = v;
            } else {
                // The three bytes of a pixel always differ, so swapped channels show: 76 is stored
                // as 76, 25, 179.
                r[3 * x] = v;
                r[3 * x + 1] = uint8_t(v ^ 0x55);
                r[3 * x + 2] = uint8_t(255 - v);
            }
        }
    }
    Bytes full;
    if (bits == 1) {
        full.resize(rows.size() * 4 + 1024);
        std::size_t written = 0;
        // The coded width is the whole padded row, not p.width, so the padding bits are coded as
        // pixels too.
        const kv::fax::EncodeParams ep{kv::fax::Mode::Mmr, 0, rowBytes * 8, p.height, rowBytes};
        // ASSERT can't be used here because it needs a function returning void.
        EXPECT_EQ(kv::fax::encode(ep, rows, full, written), kv::fax::kOk);
        full.resize(written);
    } else {
        full = rows;
    }
    const uint16_t entries = bits == 8 ? 256 : bits == 1 ? 2 : 0;
    Bytes palette;
    if (bits == 8) {
        for (int i = 0; i < 256; ++i)
            palette.insert(palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
        palette.resize(palette.size() + 2 * 256, 0);
    }
    const Bytes fixed(16, 0x11);   // a token fixed-resolution image
    Bytes block(kImageHeadSize, 0);
    block.insert(block.end(), palette.begin(), palette.end());
    block.insert(block.end(), fixed.begin(), fixed.end());
    Bytes sizeRecord(kSizeRecordSize, 0);
    putDword(sizeRecord.data(), p.width);
    putDword(sizeRecord.data() + 4, p.height);
    putWord(sizeRecord.data() + 8, uint16_t(rowBytes));
    block.insert(block.end(), sizeRecord.begin(), sizeRecord.end());
    block.insert(block.end(), full.begin(), full.end());
    // The head is filled in last: the block size is known only now, and an earlier pointer could
    // dangle after an insert reallocates the vector.
    uint8_t* h = block.data();
    h[kBlkStatus] = kStatusLive;
    putDword(h + kBlkSize, uint32_t(block.size()));
    putWord(h + kBlkPage, pageNo);
    h[kBlkKind] = kKindImage;
    h[kImgRotation] = p.rotation;
    h[kImgColourKind] = p.colourKind;
    putDword(h + kImgSize1, uint32_t(fixed.size()));
    putDword(h + kImgSize2, uint32_t(full.size()));
    h[kImgMarker] = 127;
    putWord(h + kImgPageHeight, p.pageHeightTenths);
    putWord(h + kImgResolution, p.resolution);
    putWord(h + kImgPaletteEntries, entries);
    return block;
}

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void writeKim(const fs::path& path, const std::vector<Page>& pages)
{
    // The current page is fixed at 1, so an empty page list gives a header whose current page
    // exceeds its total.
    Bytes file = containerHeader(kLevelPlain, uint16_t(pages.size()), 1);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Bytes b = imageBlock(uint16_t(i + 1), pages[i]);
        file.insert(file.end(), b.begin(), b.end());
    }
    writeBytes(path, file);
}

// argv must hold at least the program name, which is looked up on PATH. Standard error isn't
// captured.
std::string run(const std::vector<std::string>& argv, int* status)
{
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFd[1]);
    std::string out;
    std::array<char, 4096> buf;
    ssize_t n;
    // End of file arrives only when no write end is left open, which is why the parent closed its
    // own copy first.
    while (rc == 0 && (n = ::read(pipeFd[0], buf.data(), buf.size())) > 0)
        out.append(buf.data(), std::size_t(n));
    ::close(pipeFd[0]);
    // Waiting comes after the output is drained, since a child blocked on a full pipe would never
    // exit.
    int st = -1;
    if (rc == 0)
        ::waitpid(pid, &st, 0);
    // A command that couldn't start or was ended by a signal gives -1.
    if (status)
        *status = rc == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

} // namespace mainttest
