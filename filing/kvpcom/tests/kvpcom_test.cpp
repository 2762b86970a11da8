// The KVP COM class, reached as the filing control reaches it: registered, created by class id,
// OpenFile, GetPageCount, GetImageIF and the page object's slots.

#include "filing/kvpcom/kvpcom.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/tests/kvtestutil.h"
#include "imaging/container/zave01.h"
#include "platform/com/com.h"
#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kvpcom_test {

namespace {

class KvpCom : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static std::string home = std::filesystem::temp_directory_path().string() + "/kvpcom-" + std::to_string(::getpid());
        ::setenv("KELVARA_HOME", home.c_str(), 1);
        HMODULE m = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
        ASSERT_NE(m, 0);
        auto reg = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(m, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        std::filesystem::remove_all(std::getenv("KELVARA_HOME"), ec);
    }
    IKvpFile* create()
    {
        void* p = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_KvpFile, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IKvpFile, &p),
                  S_OK);
        return static_cast<IKvpFile*>(p);
    }
    kvtest::ScratchDir m_dir;
};

TEST_F(KvpCom, PagesOfAContainer)
{
    const auto pic = kvtest::makePicture(30, 20);
    kvtest::Bytes file = kvtest::header(1, 3, 1);
    kvtest::append(file, kvtest::fullColourBlock(1, pic));
    kvtest::append(file, kvtest::paletteBlock(2, 16, 8));
    kvtest::append(file, kvtest::rawBlock(0xF0, 64, 2, 1));  // a deleted block is passed over
    kvtest::append(file, kvtest::bilevelBlock(3));
    const std::string path = m_dir.file("three.kvp");
    kvtest::writeFile(path, file);

    IKvpFile* f = create();
    ASSERT_NE(f, nullptr);
    long status = 0;
    ASSERT_EQ(f->OpenFile(path.c_str(), 1, &status), S_OK);
    long count = 0;
    ASSERT_EQ(f->GetPageCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    struct Case {
        long page, bits, colours, width, height;
    } const cases[] = {{1, 24, 0, 30, 20}, {2, 8, 256, 16, 8}};
    for (const Case& c : cases) {
        IKvpPage* p = nullptr;
        long kind = 0;
        ASSERT_EQ(f->GetImageIF(c.page, &p, &kind, &status), S_OK) << c.page;
        EXPECT_EQ(kind, 18);
        long v = 0, w = 0, h = 0;
        p->GetBitCount(&v);
        EXPECT_EQ(v, c.bits) << c.page;
        p->GetColorCount(&v);
        EXPECT_EQ(v, c.colours) << c.page;
        p->GetSize(&w, &h, 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        p->GetRotateLock(&v);
        EXPECT_EQ(v, 0);
        if (c.page == 1) {
            std::vector<uint8_t> rows(pic.bgr.size());
            ASSERT_EQ(p->ReadImage(nullptr, rows.data(), 0, &status), S_OK);
            EXPECT_EQ(rows, pic.bgr);
        }
        p->Release();
    }
    IKvpPage* none = nullptr;
    EXPECT_LT(f->GetImageIF(4, &none, nullptr, &status), 0);
    EXPECT_EQ(none, nullptr);
    f->CloseFile();
    f->Release();
}

// Pages written back and saved by position: into a new container (position 0 then n) and over a
// page of an existing one, the rest of the file kept byte for byte.
TEST_F(KvpCom, PagesWrittenAndSavedByPosition)
{
    const auto pic = kvtest::makePicture(30, 20);
    const kvtest::Bytes colour = kvtest::fullColourBlock(1, pic), palette = kvtest::paletteBlock(2, 16, 8);
    // A colour page coded by the container's own codec: its rows are not the object's to write.
    kvtest::Bytes bilevel = kvtest::fullColourBlock(3, kvtest::makePicture(8, 8));
    std::memcpy(bilevel.data() + 52, "ZAVE01", 6);
    kvtest::Bytes file = kvtest::header(1, 3, 1);
    for (const kvtest::Bytes* b : {&colour, &palette, static_cast<const kvtest::Bytes*>(&bilevel)})
        kvtest::append(file, *b);
    const std::string src = m_dir.file("src.kvp");
    kvtest::writeFile(src, file);

    IKvpFile* f = create();
    long status = 0;
    ASSERT_EQ(f->OpenFile(src.c_str(), 1, &status), S_OK);
    IKvpPage* p1 = nullptr;
    IKvpPage* p3 = nullptr;
    ASSERT_EQ(f->GetImageIF(1, &p1, nullptr, &status), S_OK);
    ASSERT_EQ(f->GetImageIF(3, &p3, nullptr, &status), S_OK);

    std::vector<uint8_t> rows(pic.bgr.size());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(~pic.bgr[i]);
    const KVP_RECT part {0, 0, 10, 20}, whole {0, 0, 30, 20};
    EXPECT_EQ(p1->WriteImage(&part, &part, rows.data(), 0, &status), E_INVALIDARG) << "whole pages only";
    EXPECT_LT(p3->WriteImage(nullptr, nullptr, rows.data(), 0, &status), 0) << "a coded page";
    EXPECT_EQ(status, 1);
    EXPECT_LT(p1->Deskew(1, &status), 0) << "two-colour pages only";
    EXPECT_EQ(status, 2);
    EXPECT_LT(p1->RemoveDust(1, &status), 0);
    ASSERT_EQ(p1->WriteImage(&whole, &whole, rows.data(), 0, &status), S_OK);

    char work[260] = "x";
    EXPECT_EQ(p1->GetWorkFile1(work), S_OK);
    EXPECT_STREQ(work, "") << "the page is held in memory: no work file to delete";
    std::strcpy(work, "x");
    EXPECT_EQ(p1->GetWorkFile2(work), S_OK);
    EXPECT_STREQ(work, "");

    // Refused saves leave the file as it was.
    EXPECT_LT(f->SaveFile(p1, 5, 0, 18, &status), 0) << "past one beyond the last page";
    EXPECT_LT(f->SaveFile(p1, 1, 0, 2, &status), 0) << "not a KVP format code";
    EXPECT_EQ(kvtest::readFile(src), file);

    // A new container built the way a file is rebuilt from its pages: position 0, then n.
    const std::string made = m_dir.file("made.kvp");
    IKvpFile* g = create();
    ASSERT_EQ(g->OpenFile(made.c_str(), 0, &status), S_OK);
    ASSERT_EQ(g->SaveFile(p3, 0, 0, 18, &status), S_OK);
    ASSERT_EQ(g->SaveFile(p1, 2, 0, 18, &status), S_OK);
    g->Release();

    // Page 1 of the source replaced by its written rows.
    ASSERT_EQ(f->SaveFile(p1, 1, 0, 18, &status), S_OK);
    p1->Release();
    p3->Release();
    f->Release();

    struct Case {
        std::string path;
        long pages, rowsPage;
        size_t bilevelPage;
    } const cases[] = {{made, 2, 2, 1}, {src, 3, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        IKvpFile* r = create();
        ASSERT_EQ(r->OpenFile(c.path.c_str(), 1, &status), S_OK);
        long count = 0;
        r->GetPageCount(&count);
        EXPECT_EQ(count, c.pages);
        IKvpPage* p = nullptr;
        ASSERT_EQ(r->GetImageIF(c.rowsPage, &p, nullptr, &status), S_OK);
        std::vector<uint8_t> back(rows.size());
        ASSERT_EQ(p->ReadImage(nullptr, back.data(), 0, &status), S_OK);
        EXPECT_EQ(back, rows);
        p->Release();
        ASSERT_EQ(r->GetImageIF(long(c.bilevelPage), &p, nullptr, &status), S_OK);
        long w = 0, h = 0;
        p->GetSize(&w, &h, 0);
        EXPECT_EQ(w, 8) << "the coded page kept";
        p->Release();
        r->Release();
    }
    // The untouched pages of the source are still its own bytes, in their places.
    const kvtest::Bytes after = kvtest::readFile(src);
    ASSERT_EQ(after.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin() + long(file.size() - bilevel.size() - palette.size()), file.end(),
                           after.begin() + long(file.size() - bilevel.size() - palette.size())));
    for (const auto& e : std::filesystem::directory_iterator(m_dir.path))
        EXPECT_EQ(e.path().filename().string().find(".kvp."), std::string::npos) << "work file left: " << e.path();
}

// A page's annotation blocks go with its page object: saved into a new container in another order
// they follow each page's image block, numbered for its new place; a page saved over another takes
// that page's annotations' place; deleted blocks and those of a page that is not there stay behind.
TEST_F(KvpCom, AnnotationBlocksTravelWithTheirPages)
{
    const kvtest::Bytes p1 = kvtest::paletteBlock(1, 16, 8), p2 = kvtest::paletteBlock(2, 24, 4),
                        p3 = kvtest::paletteBlock(3, 8, 8);
    const kvtest::Bytes n1 = kvtest::annotationBlock(1, 2), n2a = kvtest::annotationBlock(2, 1),
                        n2b = kvtest::annotationBlock(2, 3);
    kvtest::Bytes file = kvtest::header(1, 3, 1);
    // Page 1's block in front of its image block (where the image-file server writes it), page 2's
    // two blocks behind it, a deleted one of page 3 and one of a page 4 the file does not hold.
    for (const kvtest::Bytes* b : {&n1, &p1, &p2, &n2a, &n2b, &p3})
        kvtest::append(file, *b);
    kvtest::Bytes deleted = kvtest::annotationBlock(3, 1);
    deleted[0] = 0xF0;
    kvtest::append(file, deleted);
    kvtest::append(file, kvtest::annotationBlock(4, 1));
    const std::string src = m_dir.file("noted.kvp");
    kvtest::writeFile(src, file);
    const auto as = [](kvtest::Bytes b, uint16_t page) {
        kv::kvp::putWord(&b[5], page);
        return b;
    };
    const auto container = [](uint16_t pages, std::initializer_list<kvtest::Bytes> blocks) {
        kvtest::Bytes want = kvtest::header(1, pages, 1);
        std::fill(want.begin() + 6, want.end(), 0);  // a new container's header: level, pages, page 1
        for (const kvtest::Bytes& b : blocks) kvtest::append(want, b);
        return want;
    };

    IKvpFile* f = create();
    long status = 0;
    ASSERT_EQ(f->OpenFile(src.c_str(), 1, &status), S_OK);
    IKvpPage* page[4] = {};
    for (long n = 1; n <= 3; ++n) ASSERT_EQ(f->GetImageIF(n, &page[n], nullptr, &status), S_OK) << n;
    f->Release();

    const std::string made = m_dir.file("made.kvp");
    IKvpFile* g = create();
    ASSERT_EQ(g->OpenFile(made.c_str(), 0, &status), S_OK);
    ASSERT_EQ(g->SaveFile(page[2], 0, 0, 18, &status), S_OK);
    ASSERT_EQ(g->SaveFile(page[3], 2, 0, 18, &status), S_OK);
    ASSERT_EQ(g->SaveFile(page[1], 3, 0, 18, &status), S_OK);
    g->Release();
    EXPECT_EQ(kvtest::readFile(made),
              container(3, {as(p2, 1), as(n2a, 1), as(n2b, 1), as(p3, 2), as(p1, 3), as(n1, 3)}));

    // Page 3 saved over page 1 of that file: page 2's annotations go with the page it replaced.
    IKvpFile* h = create();
    ASSERT_EQ(h->OpenFile(made.c_str(), 1, &status), S_OK);
    ASSERT_EQ(h->SaveFile(page[3], 1, 0, 18, &status), S_OK);
    h->Release();
    EXPECT_EQ(kvtest::readFile(made), container(3, {as(p3, 1), as(p3, 2), as(p1, 3), as(n1, 3)}));
    for (long n = 1; n <= 3; ++n) page[n]->Release();
}

// A two-colour page of w x h pixels, 40 bytes a row, stored bottom-up: lines of 260 pixels rising
// by `degrees`, and optionally 2 x 2 specks far from them. `kind` 1: a set bit is black; 0: clear.
struct TwoColourPage {
    static constexpr int w = 320, h = 200, stride = 40;
    std::vector<uint8_t> rows;
    BYTE kind;
    TwoColourPage(BYTE k, double degrees, bool specks) : rows(size_t(stride) * h, k ? 0x00 : 0xFF), kind(k)
    {
        const double slope = std::tan(degrees * 3.14159265358979 / 180);
        for (int line = 0; line < 4; ++line)
            for (int x = 30; x < 290; ++x)
                for (int t = 0; t < 3; ++t)
                    ink(x, 40 + line * 40 + t + int(std::lround((x - 160) * slope)));
        if (specks)
            for (const auto& [x, y] : {std::pair {10, 10}, {300, 190}, {160, 100}, {5, 60}})
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        ink(x + dx, y + dy);
    }
    void ink(int x, int y)
    {
        uint8_t& b = rows[size_t(h - 1 - y) * stride + size_t(x / 8)];
        const uint8_t bit = uint8_t(0x80 >> (x % 8));
        b = kind ? uint8_t(b | bit) : uint8_t(b & ~bit);
    }
    static bool black(const std::vector<uint8_t>& r, int rowStride, BYTE kind, int x, int storedRow)
    {
        const bool set = r[size_t(storedRow) * size_t(rowStride) + size_t(x / 8)] & (0x80 >> (x % 8));
        return kind ? set : !set;
    }
    // The most black pixels in any one row: a straight line of 260 pixels fills a row.
    static int fullestRow(const std::vector<uint8_t>& r, long width, long height, BYTE kind)
    {
        const int rs = int(kvpRowBytes(width));
        int best = 0;
        for (int y = 0; y < height; ++y) {
            int n = 0;
            for (int x = 0; x < width; ++x)
                n += black(r, rs, kind, x, y);
            best = std::max(best, n);
        }
        return best;
    }
    static size_t kvpRowBytes(long width) { return size_t((width + 31) / 32) * 4; }
    // The page as the container holds it: head, a small reduced image, size record, T.6 rows.
    kvtest::Bytes block() const
    {
        kvtest::Bytes b = kvtest::bilevelBlock(1);
        b.resize(120 + 16);
        b[83] = kind;
        kvtest::Bytes record(10, 0);
        kv::kvp::putDword(&record[0], w);
        kv::kvp::putDword(&record[4], h);
        kv::kvp::putWord(&record[8], stride);
        kvtest::append(b, record);
        std::vector<uint8_t> coded(rows.size() * 6 + 1024);
        size_t n = 0;
        kv::fax::EncodeParams e;
        e.width = stride * 8;
        e.height = h;
        e.stride = stride;
        EXPECT_EQ(kv::fax::encode(e, rows, coded, n), kv::fax::kOk);
        b.insert(b.end(), coded.begin(), coded.begin() + long(n));
        kv::kvp::putDword(&b[88], DWORD(n));
        kv::kvp::putDword(&b[1], DWORD(b.size()));
        return b;
    }
};

// Deskew and dust removal of a two-colour page, asked for before the page is written back and
// saved as the page of its file, for both bit senses of black.
TEST_F(KvpCom, TwoColourPagesStraightenedAndCleaned)
{
    struct Case {
        BYTE kind;
        bool deskew;
    } const cases[] = {{1, true}, {0, true}, {1, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << (c.deskew ? " deskew" : " dust"));
        const TwoColourPage page(c.kind, c.deskew ? 3.0 : 0.0, !c.deskew);
        kvtest::Bytes file = kvtest::header(1, 1, 1);
        kvtest::append(file, page.block());
        const std::string path = m_dir.file("two.kvp");
        kvtest::writeFile(path, file);

        IKvpFile* f = create();
        long status = 0;
        ASSERT_EQ(f->OpenFile(path.c_str(), 1, &status), S_OK);
        IKvpPage* p = nullptr;
        ASSERT_EQ(f->GetImageIF(1, &p, nullptr, &status), S_OK);
        long bits = 0, w = 0, h = 0;
        p->GetBitCount(&bits);
        EXPECT_EQ(bits, 1);
        std::vector<uint8_t> buffer(page.rows.size() * 2);
        ASSERT_EQ(p->ReadImage(nullptr, buffer.data(), 0, &status), S_OK);
        ASSERT_TRUE(std::equal(page.rows.begin(), page.rows.end(), buffer.begin())) << "decoded as coded";
        ASSERT_EQ(c.deskew ? p->Deskew(1, &status) : p->RemoveDust(1, &status), S_OK);
        ASSERT_EQ(p->WriteImage(nullptr, nullptr, buffer.data(), 0, &status), S_OK);
        ASSERT_EQ(f->SaveFile(p, 0, 0, 18, &status), S_OK);
        p->Release();
        f->Release();

        IKvpFile* r = create();
        ASSERT_EQ(r->OpenFile(path.c_str(), 1, &status), S_OK);
        ASSERT_EQ(r->GetImageIF(1, &p, nullptr, &status), S_OK);
        p->GetSize(&w, &h, 0);
        std::vector<uint8_t> back(TwoColourPage::kvpRowBytes(w) * size_t(h));
        ASSERT_EQ(p->ReadImage(nullptr, back.data(), 0, &status), S_OK);
        if (c.deskew) {
            EXPECT_GE(w, TwoColourPage::w);
            EXPECT_GE(h, TwoColourPage::h);
            EXPECT_LT(TwoColourPage::fullestRow(page.rows, TwoColourPage::w, TwoColourPage::h, c.kind), 60);
            EXPECT_GT(TwoColourPage::fullestRow(back, w, h, c.kind), 240) << "the lines come back level";
        } else {
            EXPECT_EQ(back, TwoColourPage(c.kind, 0.0, false).rows) << "the specks gone, the lines kept";
        }
        p->Release();
        r->Release();
    }
}

// Pages saved as BMP files (format code 1), as a grouping hands them to the image-file service:
// the rows as stored, the colours of the page's kind, and a page coded by the container's codec
// decoded to full colour. A container opened for reading is never overwritten by a picture.
TEST_F(KvpCom, PagesSavedAsBitmapFiles)
{
    const auto pic = kvtest::makePicture(40, 24);
    kvtest::Bytes coded = kvtest::fullColourBlock(5, pic);
    {
        std::vector<uint8_t> stream;
        ASSERT_EQ(kv::zave::encodeImage(pic.bgr.data(), pic.width, pic.height, kv::zave::rowBytes24(pic.width), stream),
                  kv::zave::kOk);
        coded.resize(coded.size() - pic.bgr.size());
        coded.insert(coded.end(), stream.begin(), stream.end());
        std::memcpy(coded.data() + kv::kvp::kImgCodecTag, "ZAVE01", 6);
        kv::kvp::putDword(&coded[kv::kvp::kImgSize2], DWORD(stream.size()));
        kv::kvp::putDword(&coded[kv::kvp::kBlkSize], DWORD(coded.size()));
    }
    const TwoColourPage black1(1, 0.0, false), black0(0, 0.0, false);
    kvtest::Bytes file = kvtest::header(2, 5, 1);
    kvtest::Bytes second = black0.block();
    kv::kvp::putWord(&second[kv::kvp::kBlkPage], 2);
    for (const kvtest::Bytes& b : {black1.block(), second, kvtest::paletteBlock(3, 20, 12),
                                   kvtest::fullColourBlock(4, pic), coded})
        kvtest::append(file, b);
    const std::string src = m_dir.file("five.kvp");
    kvtest::writeFile(src, file);

    struct Case {
        long page;
        int bits;
        uint32_t colours;
        uint32_t firstColour;  // 0x00RRGGBB of colour 0
        const std::vector<uint8_t>* rows;  // the rows expected as they are, or null
    } const cases[] = {
        {1, 1, 2, 0xFFFFFF, &black1.rows},
        {2, 1, 2, 0x000000, &black0.rows},
        {3, 8, 256, 0x00FF00, nullptr},
        {4, 24, 0, 0, &pic.bgr},
        {5, 24, 0, 0, nullptr},
    };
    IKvpFile* f = create();
    long status = 0;
    ASSERT_EQ(f->OpenFile(src.c_str(), 1, &status), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        IKvpPage* p = nullptr;
        ASSERT_EQ(f->GetImageIF(c.page, &p, nullptr, &status), S_OK);
        long w = 0, h = 0;
        p->GetSize(&w, &h, 0);
        const std::string bmp = m_dir.file("page.bmp");
        IKvpFile* out = create();
        ASSERT_EQ(out->OpenFile(bmp.c_str(), 0, &status), S_OK);
        ASSERT_EQ(out->SaveFile(p, 0, 0, 1, &status), S_OK);
        EXPECT_LT(out->SaveFile(p, 0, 0, 1, &status), 0) << "a BMP file holds one page";
        out->Release();
        p->Release();

        const kvtest::Bytes b = kvtest::readFile(bmp);
        ASSERT_GE(b.size(), 54u);
        ASSERT_EQ(b[0], 'B');
        ASSERT_EQ(b[1], 'M');
        const DWORD offBits = kv::kvp::getDword(&b[10]);
        EXPECT_EQ(kv::kvp::getDword(&b[2]), b.size());
        EXPECT_EQ(long(kv::kvp::getDword(&b[18])), w);
        EXPECT_EQ(long(kv::kvp::getDword(&b[22])), h) << "bottom-up rows";
        EXPECT_EQ(kv::kvp::getWord(&b[28]), c.bits);
        EXPECT_EQ(kv::kvp::getDword(&b[46]), c.colours);
        EXPECT_EQ(kv::kvp::getDword(&b[38]), 7874u) << "200 dots per inch";
        ASSERT_EQ(offBits, 54 + 4 * c.colours);
        const size_t stride = (size_t(w) * size_t(c.bits) + 31) / 32 * 4;
        ASSERT_EQ(b.size(), offBits + stride * size_t(h));
        if (c.colours) {
            const uint32_t first = uint32_t(b[56]) << 16 | uint32_t(b[55]) << 8 | b[54];
            EXPECT_EQ(first, c.firstColour);
        }
        const kvtest::Bytes rows(b.begin() + offBits, b.end());
        if (c.rows) {
            EXPECT_EQ(rows, *c.rows);
        } else if (c.page == 3) {
            // The palette page's own indices: ((x / 8) + (row / 8) * 3).
            int wrong = 0;
            for (long y = 0; y < h; ++y)
                for (long x = 0; x < w; ++x) wrong += rows[size_t(y) * stride + size_t(x)] != uint8_t((x / 8) + (y / 8) * 3);
            EXPECT_EQ(wrong, 0);
        } else {
            EXPECT_GT(kvtest::psnr(rows.data(), pic.bgr.data(), pic.width, pic.height, uint32_t(stride)), 30.0)
                << "decoded by the container's codec";
        }
    }

    // Never over a container opened for reading, never at a later position.
    IKvpPage* p = nullptr;
    ASSERT_EQ(f->GetImageIF(1, &p, nullptr, &status), S_OK);
    IKvpFile* same = create();
    ASSERT_EQ(same->OpenFile(src.c_str(), 1, &status), S_OK);
    EXPECT_LT(same->SaveFile(p, 0, 0, 1, &status), 0);
    same->Release();
    EXPECT_EQ(kvtest::readFile(src), file);
    IKvpFile* later = create();
    ASSERT_EQ(later->OpenFile(m_dir.file("later.bmp").c_str(), 0, &status), S_OK);
    EXPECT_LT(later->SaveFile(p, 2, 0, 1, &status), 0);
    later->Release();
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("later.bmp")));
    p->Release();
    f->Release();
}

TEST_F(KvpCom, DamagedContainersAreRefused)
{
    kvtest::Bytes good = kvtest::header(1, 1, 1);
    kvtest::append(good, kvtest::fullColourBlock(1, kvtest::makePicture(12, 10)));
    const std::string path = m_dir.file("cut.kvp");
    for (size_t cut = 0; cut < good.size(); cut += 13) {
        kvtest::writeFile(path, kvtest::Bytes(good.begin(), good.begin() + long(cut)));
        IKvpFile* f = create();
        ASSERT_NE(f, nullptr);
        long status = 0;
        EXPECT_LT(f->OpenFile(path.c_str(), 1, &status), 0) << cut;
        f->Release();
    }
    IKvpFile* f = create();
    long status = 0;
    EXPECT_LT(f->OpenFile(m_dir.file("missing.kvp").c_str(), 1, &status), 0);
    long count = 0;
    EXPECT_LT(f->GetPageCount(&count), 0) << "nothing open";
    f->Release();
}

} // namespace

} // namespace kvpcom_test
