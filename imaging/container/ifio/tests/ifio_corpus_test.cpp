// A mutated corpus of KVP files with annotation blocks, read through the file I/O object as the
// image viewer reads them: every mutant is read or refused with one of the server's error codes,
// never a crash, and no work file is left behind. The sanitizer build runs it.

#include "imaging/container/ifio/page/kvpannot.h"
#include "imaging/container/ifio/tests/ifiotest.h"
#include "imaging/container/outp/q7rmoutp.h"
#include "platform/paths/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace ifio_corpus_test {

using namespace ifiotest;

namespace {

// The initialiser runs before main, so the environment is in place before a test can start. Only
// the effect of the call matters, hence maybe_unused.
[[maybe_unused]] HomeEnvironment* const g_home = HomeEnvironment::install();

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error.
Bytes readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& path, const Bytes& bytes)
{
    // Truncation matters because every mutant goes to the same path: without it a short mutant
    // would keep the tail of a longer one before it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// A packed DIB of w x h at 1 or 24 bits with a little drawing on it.
Bytes dib(int w, int h, int bits)
{
    const int colours = bits == 1 ? 2 : 0;
    const size_t stride = size_t((w * bits + 31) / 32) * 4;
    Bytes d(40 + 4 * colours + stride * size_t(h), 0);
    BITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = w;
    bih.biHeight = h;
    bih.biPlanes = 1;
    bih.biBitCount = WORD(bits);
    // 7874 pixels per metre are 200 dpi (200 * 39.37).
    bih.biXPelsPerMeter = bih.biYPelsPerMeter = 7874;
    std::memcpy(d.data(), &bih, sizeof bih);
    // Entry 0 occupies bytes 40 to 43 and stays black from the zero fill; entry 1 starts at 44.
    if (bits == 1)
        d[44] = d[45] = d[46] = 255; // entry 1 white
    uint8_t* rows = d.data() + 40 + 4 * colours;
    // The pattern depends on the byte index alone, so the seeds are the same in every run. It
    // covers the row padding too.
    for (size_t i = 0; i < stride * size_t(h); ++i)
        rows[i] = uint8_t((i * 37) ^ (i >> 5));
    return d;
}

ANNOTOBJ* textObject(const char* text)
{
    // The length is in bytes, not characters. Both the text and its terminating zero have to fit
    // behind the structure, while textLength leaves the zero out.
    const size_t n = std::strlen(text);
    auto* o = static_cast<ANNOTOBJ_TEXT*>(std::calloc(1, sizeof(ANNOTOBJ_TEXT) + n + 1));
    o->common.type = 4;
    o->common.rect = RECT{2, 3, 30, 14};
    o->textLength = WORD(n);
    o->font.lfHeight = -12;
    std::memcpy(o->text, text, n + 1);
    return &o->common;
}

ANNOTOBJ* lineObject(int points)
{
    auto* o = static_cast<ANNOTOBJ_LINE*>(std::calloc(1, sizeof(ANNOTOBJ_LINE) + sizeof(POINT) * size_t(points)));
    o->common.type = 16;
    // The rectangle is fixed and not worked out from the points. With the 4 points used here the
    // last one is (9, 6), well inside it.
    o->common.rect = RECT{0, 0, 40, 30};
    o->lineWidth = 2;
    o->pointCount = WORD(points);
    for (int i = 0; i < points; ++i)
        o->points[i] = POINT{i * 3, i * 2};
    return &o->common;
}

ANNOTOBJ* areaObject()
{
    auto* o = static_cast<ANNOTOBJ_AREA*>(std::calloc(1, sizeof(ANNOTOBJ_AREA)));
    o->common.type = 2;
    o->common.rect = RECT{5, 5, 20, 20};
    o->color = 0xFF00;
    return &o->common;
}

// The seed containers: pages written by the page writer, each with an annotation block in front
// of its image block, as the server writes them.
std::vector<Bytes> seeds(const fs::path& dir)
{
    std::vector<Bytes> out;
    const struct {
        const char* name;
        std::vector<int> bits; // one entry per page
    } files[] = {{"mono.kvp", {1}}, {"colour.kvp", {24}}, {"two.kvp", {1, 24}}};
    for (const auto& f : files) {
        const fs::path path = dir / f.name;
        for (size_t i = 0; i < f.bits.size(); ++i) {
            // Page widths differ as well as depths: the second page of two.kvp is 56 wide against
            // 48 for the first.
            Bytes d = dib(48 + int(i) * 8, 36, f.bits[i]);
            EXPECT_GE(zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(d.data()), path.c_str(), i == 0 ? 1 : 2,
                                 WORD(i + 1)),
                      0);
        }
        Bytes bytes = readAll(path);
        // Insert a block before every image block, last first so the offsets hold.
        std::vector<size_t> imageBlocks;
        // Walks the chain of blocks behind the 128-byte file header. A block's size stands at
        // offset 1 and covers the whole block, head included; the byte at offset 7 is 1 for an
        // image block. The loop condition keeps both reads inside the file.
        for (size_t at = 128; at + 8 <= bytes.size();) {
            uint32_t size;
            // The size field lies at an odd offset within the head, so it is copied out and not
            // read through a cast pointer.
            std::memcpy(&size, &bytes[at + 1], 4);
            if (bytes[at + 7] == 1)
                imageBlocks.push_back(at);
            // A size of zero would leave at where it is and the loop would never end.
            if (size == 0)
                break;
            at += size;
        }
        // The index is tested before it is lowered, so with two blocks the body sees 1 and then 0
        // and the unsigned value is never used after wrapping. Page numbers count from 1, hence k
        // + 1 below.
        for (size_t k = imageBlocks.size(); k-- > 0;) {
            ANNOTOBJ* objects[3] = {textObject("メモ memo"), lineObject(4), areaObject()};
            Bytes block;
            EXPECT_TRUE(kv::ifio::writeKvpAnnotationBlock(objects, 3, WORD(k + 1), block));
            // The block holds its own bytes by now, so the objects can go; free matches the calloc
            // they came from.
            for (ANNOTOBJ* o : objects)
                std::free(o);
            bytes.insert(bytes.begin() + long(imageBlocks[k]), block.begin(), block.end());
        }
        out.push_back(bytes);
    }
    return out;
}

// Returns a changed copy of the seed after one to four edits, each working on the result of the
// one before. A cut at offset 0 can leave nothing, and the loop then stops, because a remainder by
// a limit of zero is undefined.
Bytes mutate(const Bytes& seed, std::mt19937& rng)
{
    Bytes b = seed;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !b.empty(); ++e) {
        // Mostly the header, the block heads and the annotation records, where the counts, sizes
        // and lengths live.
        const size_t limit = (rng() % 4 == 0) ? b.size() : std::min<size_t>(b.size(), 128 + 34 + 200);
        // In about three draws of four the limit is 362 bytes (128 + 34 + 200), or the file's
        // length if that is shorter; otherwise the edit can fall anywhere in the file.
        const size_t at = rng() % limit;
        switch (rng() % 6) {
        case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: b[at] = uint8_t(rng()); break;
        case 2: b[at] = (rng() & 1) ? 0xFF : 0x00; break;
        case 3: b.resize(at); break;
        case 4:
            // A two-byte value needs two bytes of room; at the last byte this edit changes
            // nothing.
            if (at + 2 <= b.size()) {
                const uint16_t v = uint16_t(rng() % 3 == 0 ? 0xFFFF : rng() % 20000);
                std::memcpy(&b[at], &v, 2);
            }
            break;
        // An inserted byte moves everything behind it, so stored sizes and offsets no longer match
        // the places they describe.
        default: b.insert(b.begin() + long(at), uint8_t(rng())); break;
        }
    }
    return b;
}

// A failed open or save must give one of these codes, or the test fails. ReadPage is allowed three
// further values, listed where it is called.
const std::set<DWORD> kServerCodes{IFIO_ERR_MEMORY,   IFIO_ERR_ARGUMENT, IFIO_ERR_FORMAT,     IFIO_ERR_NOT_FOUND,
                                   IFIO_ERR_DISK_FULL, IFIO_ERR_LOAD,    IFIO_ERR_DEPTH,      IFIO_ERR_OPEN,
                                   IFIO_ERR_WORK_FILE, IFIO_ERR_ANNOTATION, IFIO_ERR_WRITE,   IFIO_ERR_MISSING,
                                   IFIO_ERR_DEEP_PAGE, IFIO_ERR_DAMAGED, IFIO_ERR_GENERAL};

size_t workFilesLeft()
{
    // newWorkFile creates its files in this same folder, with the prefix at the front of the name.
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
        if (e.path().filename().string().rfind("~vsa", 0) == 0)
            ++n;
    return n;
}

TEST(IfioCorpus, MutatedContainersWithAnnotationsAreReadOrRefused)
{
    ASSERT_EQ(runRegsvr(false), 0);
    const fs::path dir = HomeEnvironment::home() / "corpus";
    fs::create_directories(dir);
    const std::vector<Bytes> corpus = seeds(dir);
    ASSERT_EQ(corpus.size(), 3u);

    // The seeds read whole, annotations included.
    std::mt19937 rng(20261214);
    int read = 0, refused = 0;
    const int kMutantsPerSeed = 45;
    // One generator serves all seeds in turn, so a change to mutate or to the number of mutants
    // also changes every file made after it.
    for (size_t s = 0; s < corpus.size(); ++s) {
        // Round -1 reads the seed unchanged, which makes 46 files per seed and 138 in all.
        for (int m = -1; m < kMutantsPerSeed; ++m) {
            const Bytes bytes = m < 0 ? corpus[s] : mutate(corpus[s], rng);
            const fs::path path = dir / "mutant.kvp";
            writeAll(path, bytes);
            Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
            DWORD err = 0;
            if (io->OpenFile(path.c_str(), TRUE, &err) != S_OK) {
                EXPECT_TRUE(kServerCodes.count(err)) << "seed " << s << " mutant " << m << ": open " << err;
                ++refused;
                // The object is closed after a refused open too, before the next file is tried.
                io->CloseFile();
                continue;
            }
            int pages = 0;
            io->GetPageCount(&pages);
            // A damaged header can claim any number of pages, so at most three are read; a count
            // of zero or less skips the loop.
            for (int p = 1; p <= std::min(pages, 3); ++p) {
                Ref<IImagePage> page;
                int kind = 0;
                err = 0;
                if (io->ReadPage(UINT(p), page.out(), &kind, &err) != S_OK) {
                    EXPECT_TRUE(kServerCodes.count(err) || err == 39321 || err == 65540 || err == 65544)
                        << "seed " << s << " mutant " << m << " page " << p << ": " << err;
                    // A refused read must not hand out a page, since the caller would take it for
                    // a good one.
                    EXPECT_EQ(page.p, nullptr);
                    ++refused;
                    continue;
                }
                ASSERT_NE(page.p, nullptr);
                ++read;
                // Only the unchanged seeds have a known number of objects, the three that seeds()
                // put on every page; a mutant may have lost some.
                if (m < 0) {
                    DWORD objects = 0;
                    page->GetObjectCount(&objects);
                    EXPECT_EQ(objects, 3u) << "seed " << s << " page " << p;
                }
                // The pixels of what was read can be had.
                SIZE size{};
                DWORD bits = 0;
                page->GetSize(&size, FALSE);
                page->GetBitCount(&bits);
                // The size comes from a file that may be damaged. The limits keep the buffer
                // bounded: 4095 pixels at 24 bits are 12288 bytes a row, about 50 MB for the
                // largest page.
                if (size.cx > 0 && size.cy > 0 && size.cx < 4096 && size.cy < 4096) {
                    const size_t stride = size_t((size.cx * int(bits) + 31) / 32) * 4;
                    Bytes rows(stride * size_t(size.cy) + 16);
                    RECT all{0, 0, size.cx, size.cy};
                    // The result of the read is dropped, so damaged pixel data may be refused;
                    // what counts is that the call comes back.
                    DWORD detail = 0;
                    (void)page->ReadImage(&all, rows.data(), 0, &detail);
                }
                // What was read can be saved again (every other page, to keep the run short).
                if ((read & 1) == 0) {
                    Ref<IImageFileIO> out(create<IImageFileIO>(IID_IImageFileIO));
                    const fs::path target = dir / "saved.kvp";
                    DWORD saveErr = 0;
                    // SaveFile runs only if the target could be opened for writing, and the code
                    // is checked when the save itself fails.
                    if (out->OpenFile(target.c_str(), FALSE, &saveErr) == S_OK &&
                        out->SaveFile(page.p, 0, 0, kind, &saveErr) != S_OK) {
                        EXPECT_TRUE(kServerCodes.count(saveErr)) << "seed " << s << " mutant " << m << ": save " << saveErr;
                    }
                    out->CloseFile();
                }
            }
            io->CloseFile();
        }
    }
    // The unchanged seeds hold four pages between them, so this is met even if every mutant is
    // refused. The next check makes sure that the edits really do lead to refusals.
    EXPECT_GT(read, 3);
    EXPECT_GT(refused, 10);
    // Counted after the loops, when the pages and file objects declared inside them have gone out
    // of scope; a page still alive would rightly keep its file.
    EXPECT_EQ(workFilesLeft(), 0u) << "every work file goes with its page or its failure";
    // The document folder is searched as well, because workFilesLeft sees only the temporary
    // folder and one prefix.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.rfind("~bk", 0) != 0 && name.rfind("~tp", 0) != 0 && name.rfind("mwm", 0) != 0)
            << name << " was left behind";
    }
}

} // namespace

}  // namespace ifio_corpus_test
