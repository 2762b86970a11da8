// The annotation block of tag 32932: blocks are built here byte by byte from the published layout
// (header, named blocks, 164-byte attribute records), read, written, and the written bytes walked
// again with the test's own walker.

#include "imaging/plugins/annotblock/annotblock.h"

#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace annotblock_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Assembles four bytes in little-endian order, so p needs no alignment; the caller must guarantee
// four readable bytes. The casts keep the shift by 24 in unsigned arithmetic: 0x80 as the top byte
// would overflow a signed int.
uint32_t rd(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// ---- Building blocks from the layout ----
struct BlockBuilder {
    Bytes v;
    // The 8-byte header is two words, 0 and 1. walk() checks both and starts at offset 8.
    BlockBuilder() { u(0), u(1); }
    BlockBuilder& u(uint32_t x)
    {
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    // Appends 20 bytes plus the data: type, the constant 12 (8 name bytes and the 4-byte length
    // that follows them), the name, the data length, the data. "OiGroup" with "g\0" takes 22
    // bytes.
    BlockBuilder& named(uint32_t type, std::string_view name, std::string_view data)
    {
        u(type).u(12);
        char n[8]{};
        // A shorter name is padded with zeros by the cleared array, while one of eight characters
        // such as "OiAnoDat" fills the field without a NUL. Readers of the field must therefore
        // bound the name at 8.
        std::memcpy(n, name.data(), std::min<std::size_t>(8, name.size()));
        v.insert(v.end(), n, n + 8);
        u(uint32_t(data.size()));
        v.insert(v.end(), data.begin(), data.end());
        return *this;
    }
    // The type 2 blocks stand before the first attribute record, and the count is stored as text.
    // The explicit length 7 keeps the closing NUL, which a plain literal would lose. Together they
    // take 27 + 30 bytes, which with the 8-byte header gives the 65 used in
    // WrittenSizeFollowsTheFormula.
    BlockBuilder& defaults(int count = 1) { return named(2, "OiGroup", std::string("[\x96\xb3\x91\xe8]\0", 7)).named(2, "OiIndex", index(count)); }
    // Callers fill this with designated initialisers, which must follow the declaration order, so
    // reordering members breaks them. type has no default and is given each time.
    struct Attr {
        uint32_t type;
        RECT bounds{10, 20, 110, 220};
        uint32_t colour1 = 0, colour2 = 0, highlight = 0, lineSize = 0;
        int32_t fontPoints = 0;
        uint32_t arrow = 0;
    };
    // Appends 172 bytes: an 8-byte head (5, 164) and the record. Fields without a put() below stay
    // zero because resize() clears the new bytes.
    BlockBuilder& attr(const Attr& a)
    {
        u(5).u(164);
        // Taken after the head is written, so the offsets given to put() count from the start of
        // the record. It is an index, not a pointer, because the resize may move the buffer.
        const std::size_t at = v.size();
        v.resize(at + 164);
        auto put = [&](std::size_t off, uint32_t x) {
            for (int i = 0; i < 4; ++i)
                v[at + off + i] = uint8_t(x >> (8 * i));
        };
        put(0, a.type);
        put(4, uint32_t(a.bounds.left)), put(8, uint32_t(a.bounds.top)), put(12, uint32_t(a.bounds.right)),
            put(16, uint32_t(a.bounds.bottom));
        put(20, a.colour1), put(24, a.colour2), put(28, a.highlight), put(36, a.lineSize);
        put(48, uint32_t(a.fontPoints));
        put(112, 1700000000u), put(116, 1), put(120, 0x000FF83F), put(124, a.arrow);
        return *this;
    }
    // Ends a mark with its group and its position as text. OiIndex has to come last: for marks of
    // unknown type the reader takes it as the end of the mark.
    BlockBuilder& tail(std::string_view group, int position)
    {
        return named(6, "OiGroup", std::string(group) + '\0').named(6, "OiIndex", index(position));
    }
    static std::string index(int n)
    {
        // Decimal text padded with NULs to exactly 10 bytes: 7 becomes '7' and nine zeros. A
        // number of ten digits would fill the field and leave no NUL.
        std::string s = std::to_string(n);
        s.resize(10, '\0');
        return s;
    }
    static std::string ints(std::initializer_list<int32_t> xs)
    {
        std::string s;
        for (int32_t x : xs)
            for (int i = 0; i < 4; ++i)
                s.push_back(char(uint32_t(x) >> (8 * i)));
        return s;
    }
    static std::string text(std::string_view t, int32_t orientation = 0)
    {
        // A 16-byte head (orientation, 1000, 480, length), the text, then three NULs that the
        // length does not count. "note" gives length 4 and 16 + 4 + 3 = 23 bytes.
        return ints({orientation, 1000, 480, int32_t(t.size())}) + std::string(t) + std::string(3, '\0');
    }
};

// A packed DIB with a header of headerBytes (40 or 108): 2 x 3 pixels of 8 bits, 4 colours.
std::string dib(uint32_t headerBytes, int32_t w = 2, int32_t h = 3)
{
    // Zeroed, so biCompression is 0 (BI_RGB) and the pixels are plain rows. With the default 2 x 3
    // size and a 40-byte header the result is 40 + 16 + 3 * 4 = 68 bytes.
    BITMAPINFOHEADER bh{};
    bh.biSize = headerBytes;
    bh.biWidth = w;
    bh.biHeight = h;
    bh.biPlanes = 1;
    bh.biBitCount = 8;
    bh.biClrUsed = 4;
    std::string s(reinterpret_cast<const char*>(&bh), sizeof bh);
    // Does nothing for 40. For 108 it adds 68 filler bytes, so a reader that expects the colour
    // table right after the first 40 bytes picks up 0x55 instead of colours.
    s.resize(headerBytes, '\x55');
    for (int i = 0; i < 4; ++i)
        s += std::string{char(i * 60), char(i * 10), char(i), 0};
    // Rows are padded to a multiple of four bytes: 2 pixels are 16 bits, (16 + 31) / 32 * 4 = 4.
    const int stride = (w * 8 + 31) / 32 * 4;
    // With a positive height the first row written is the bottom one. For 2 x 3 the stored rows
    // are 0 1, 2 3 and 0 1, each followed by two padding bytes.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride; ++x)
            s.push_back(x < w ? char((y * w + x) % 4) : 0);
    return s;
}

// Rows top-down of an 8-bit packed DIB's pixels.
std::vector<std::vector<uint8_t>> pixels(HGLOBAL h)
{
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    BITMAPINFOHEADER bh;
    std::memcpy(&bh, p, sizeof bh);
    const int stride = (bh.biWidth * bh.biBitCount + 31) / 32 * 4;
    // The pixels start behind a header of biSize bytes and a table of biClrUsed entries, so the
    // DIB must state its colour count; a 0 there would be taken as no table at all.
    const uint8_t* bits = p + bh.biSize + 4 * bh.biClrUsed;
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < bh.biHeight; ++y) {
        // The DIB is bottom-up, so the top row is the last one stored: with 3 rows of stride 4, y
        // = 0 reads at offset 8.
        const uint8_t* r = bits + std::size_t(bh.biHeight - 1 - y) * stride;
        // Copies one byte per pixel and leaves the row padding out, so results can be compared
        // whatever the padding holds.
        rows.emplace_back(r, r + bh.biWidth);
    }
    GlobalUnlock(h);
    return rows;
}

// The caller owns the handle until it passes it on. ReadAnnotationBlock takes it over: the tests
// free no block given to it, on success or failure, and still expect the live count to return to
// its start.
HGLOBAL toGlobal(const Bytes& b)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, b.size());
    std::memcpy(GlobalLock(h), b.data(), b.size());
    GlobalUnlock(h);
    return h;
}

// Holds what a read returned and hands it to FreeMarks when the scope ends. It must not be copied,
// as both copies would hand over the same pointers. Tests that compare live blocks keep it in an
// inner scope, or expect it to be empty by then.
struct Marks {
    ANNOT_MARK* m[kMaxMarks]{};
    int count = 0;
    int rc = 0;
    ~Marks() { FreeMarks(m, count); }
};

void read(const Bytes& b, Marks& out) { out.rc = ReadAnnotationBlock(toGlobal(b), uint32_t(b.size()), out.m, &out.count, AnnotKitService()); }

// Also checks the writer's contract: result 0, a block of exactly len bytes, and a handle that the
// caller must free. The checks are EXPECT because ASSERT cannot be used in a function that returns
// a value.
Bytes write(ANNOT_MARK* const* marks, int count)
{
    HGLOBAL h = 0;
    uint32_t len = 0;
    EXPECT_EQ(WriteAnnotationBlock(marks, count, &h, &len), 0);
    if (!h)
        return {};
    EXPECT_EQ(GlobalSize(h), len);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    Bytes b(p, p + len);
    GlobalUnlock(h);
    GlobalFree(h);
    return b;
}

// ---- Walking a written block with the layout ----
struct Named {
    uint32_t type;
    std::string name;
    std::string data;
};
// Named blocks of type 2 go to defaults; the others belong to the attribute record last seen.
struct Walked {
    std::vector<Named> defaults;
    struct Mark {
        Bytes attr;
        std::vector<Named> named;
    };
    std::vector<Mark> marks;
    bool ok = true;
};

Walked walk(const Bytes& b)
{
    Walked w;
    std::size_t off = 8;
    EXPECT_EQ(rd(&b[0]), 0u);
    EXPECT_EQ(rd(&b[4]), 1u);
    while (off + 8 <= b.size()) {
        const uint32_t type = rd(&b[off]), size = rd(&b[off + 4]);
        if (type == 5) {
            EXPECT_EQ(size, 164u);
            w.marks.push_back({Bytes(b.begin() + off + 8, b.begin() + off + 172), {}});
            // 8 bytes of head and the 164-byte record.
            off += 172;
            continue;
        }
        EXPECT_EQ(size, 12u);
        // The data length lies behind type, size and the 8-byte name, at 4 + 4 + 8 = 16, and the
        // data starts at 20.
        const uint32_t n = rd(&b[off + 16]);
        // strnlen stops at 8 because a full-length name has no NUL. Any type but 2 is added to
        // marks.back(), so a written block must have an attribute record before its first
        // mark-level named block.
        Named nb{type, std::string(reinterpret_cast<const char*>(&b[off + 8]), strnlen(reinterpret_cast<const char*>(&b[off + 8]), 8)),
                 std::string(reinterpret_cast<const char*>(&b[off + 20]), n)};
        (type == 2 ? w.defaults : w.marks.back().named).push_back(nb);
        off += 20 + n;
    }
    // The steps must land exactly on the end: a wrong length or stray trailing bytes leave off
    // short of the size or beyond it.
    EXPECT_EQ(off, b.size());
    return w;
}

// Returns the first match or nullptr. The pointer goes into v, so the Walked it came from has to
// outlive it.
const Named* find(const std::vector<Named>& v, std::string_view name)
{
    for (const auto& n : v)
        if (n.name == name)
            return &n;
    return nullptr;
}

// Cuts at the first NUL. Without one, find() gives npos and the whole string is returned.
std::string cstr(const std::string& s) { return s.substr(0, s.find('\0')); }

// ---- The cases of the stored block ----

TEST(AnnotationBlock, HundredThirtyMarksGiveTheFirst128)
{
    BlockBuilder b;
    b.defaults(130);
    for (int i = 0; i < 130; ++i)
        b.attr({.type = 5, .bounds = {i, i, i + 10, i + 10}, .lineSize = 3}).tail("g", i);
    Marks m;
    bool unread = false;
    // Called directly because the read() helper does not pass the unread flag.
    m.rc = ReadAnnotationBlock(toGlobal(b.v), uint32_t(b.v.size()), m.m, &m.count, AnnotKitService(), &unread);
    ASSERT_EQ(m.rc, 0);
    ASSERT_EQ(m.count, 128);
    EXPECT_TRUE(unread) << "the two marks left unread are told";
    BlockBuilder exact;
    exact.defaults(128);
    for (int i = 0; i < 128; ++i)
        exact.attr({.type = 5, .bounds = {i, i, i + 10, i + 10}, .lineSize = 3}).tail("g", i);
    Marks all;
    // unread is still true from the first read, so the check below also shows that the reader
    // clears the flag.
    all.rc = ReadAnnotationBlock(toGlobal(exact.v), uint32_t(exact.v.size()), all.m, &all.count, AnnotKitService(), &unread);
    EXPECT_EQ(all.count, 128);
    EXPECT_FALSE(unread) << "128 marks are all of them";
    EXPECT_EQ(m.m[127]->bounds.left, 127);
    // number counts from 1, so the mark at index 127 has number 128.
    EXPECT_EQ(m.m[127]->number, 128);
    EXPECT_EQ(m.m[0]->kind, MARK_RECT);
    EXPECT_EQ(m.m[0]->lineWidth, 3);
}

TEST(AnnotationBlock, GroupNames)
{
    // stored is CP932 and kept is UTF-8. In the last case 18 letters and a two-byte character make
    // 20 bytes; a cut at 19 would split the character, so it is dropped whole and 18 letters
    // remain.
    struct Case {
        const char* name;
        std::string stored;
        std::string kept;
    } cases[] = {
        {"25 characters keep 19", "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRS"},
        {"empty", "", ""},
        {"CP932 read as UTF-8", "[\x96\xb3\x91\xe8]", "[無題]"},
        {"cut between whole characters", std::string(18, 'a') + "\x96\xb3", std::string(18, 'a')},
    };
    for (const auto& c : cases) {
        BlockBuilder b;
        b.defaults().attr({.type = 5}).tail(c.stored, 0);
        Marks m;
        read(b.v, m);
        ASSERT_EQ(m.rc, 0) << c.name;
        EXPECT_EQ(m.m[0]->group, c.kept) << c.name;
    }
}

TEST(AnnotationBlock, NoteColoursAndFontRoundTrip)
{
    const uint32_t yellow = 0x00FFFF80, black = 0; // RGBQUAD: blue 0x80, green and red 0xFF
    BlockBuilder b;
    b.defaults().attr({.type = 10, .colour1 = yellow, .colour2 = black, .fontPoints = 12})
        .named(6, "OiAnText", BlockBuilder::text("note"))
        .tail("g", 0);
    Marks m;
    read(b.v, m);
    ASSERT_EQ(m.rc, 0);
    const ANNOT_MARK& n = *m.m[0];
    EXPECT_EQ(n.kind, MARK_NOTE);
    EXPECT_EQ(n.backColor.rgbRed, 0xFF);
    EXPECT_EQ(n.backColor.rgbGreen, 0xFF);
    EXPECT_EQ(n.backColor.rgbBlue, 0x80);
    EXPECT_EQ(n.textColor.rgbRed | n.textColor.rgbGreen | n.textColor.rgbBlue, 0);
    // 12 points at 96 dots per inch are 12 * 96 / 72 = 16 pixels; a negative lfHeight asks for
    // character height rather than cell height. The write below must turn -16 back into 12.
    EXPECT_EQ(n.font.lfHeight, -16);
    EXPECT_EQ(n.text, "note");
    const Walked w = walk(write(m.m, m.count));
    ASSERT_EQ(w.marks.size(), 1u);
    EXPECT_EQ(rd(&w.marks[0].attr[20]), yellow);
    EXPECT_EQ(rd(&w.marks[0].attr[24]), black);
    EXPECT_EQ(int32_t(rd(&w.marks[0].attr[48])), 12);
}

TEST(AnnotationBlock, UnknownTypesStayOpaque)
{
    for (uint32_t type : {11u, 80u, 81u, 200u, 0u}) {
        BlockBuilder b;
        b.defaults(2).attr({.type = 5}).tail("a", 0);
        // Marks where the unknown mark begins, so its bytes can be cut out and compared with the
        // end of the written block.
        const std::size_t start = b.v.size();
        b.attr({.type = type}).named(6, "Custom", "xyz").tail("b", 7);
        const Bytes raw(b.v.begin() + start, b.v.end());
        Marks m;
        read(b.v, m);
        ASSERT_EQ(m.rc, 0) << type;
        ASSERT_EQ(m.count, 2) << type;
        // Types 11 to 80 map to a kind of their own: 11 gives 58 and 80 gives 127. The types 0, 81
        // and 200 share MARK_OPAQUE_WIDE, so their type number can come back only from the kept
        // bytes, which the last check of the loop reads.
        EXPECT_EQ(m.m[1]->kind, type >= 11 && type <= 80 ? type + 47 : MARK_OPAQUE_WIDE) << type;
        const Bytes out = write(m.m, m.count);
        // Written back whole with type and the fresh OiIndex "1".
        Bytes expected = raw;
        // The last 10 bytes are the OiIndex text. The stored "7" has to become "1", the mark's
        // zero-based place in the written list; the rest must come back byte for byte.
        std::memset(&expected[expected.size() - 10], 0, 10);
        expected[expected.size() - 10] = '1';
        // Must be an ASSERT: stepping back from out.end() below would leave the buffer if the
        // output were shorter.
        ASSERT_GE(out.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.end() - std::ptrdiff_t(expected.size()))) << type;
        EXPECT_EQ(rd(&out[out.size() - expected.size() + 8]), type);
    }
}

TEST(AnnotationBlock, UnknownMarkEndsAtTheOiIndexAfterItsRecord)
{
    BlockBuilder b;
    b.defaults(2);
    const std::size_t start = b.v.size();
    b.attr({.type = 11});
    // A search for the name that began inside the record would stop at this decoy, 84 bytes into
    // the mark, and split the mark there. The search has to start after the 172 bytes.
    std::memcpy(&b.v[start + 8 + 48 + 28], "OiIndex", 7); // inside the font's face name
    b.tail("g", 0).attr({.type = 5}).tail("g", 1);
    Marks m;
    read(b.v, m);
    ASSERT_EQ(m.rc, 0);
    ASSERT_EQ(m.count, 2);
    // For an unknown type, link keeps the raw mark: 172 for the record, 20 + 2 for OiGroup with
    // "g\0" and 20 + 10 for OiIndex, 224 bytes in all.
    EXPECT_EQ(m.m[0]->link.size(), 172u + 20 + 2 + 30);
    EXPECT_EQ(m.m[1]->kind, MARK_RECT);
    EXPECT_EQ(walk(write(m.m, m.count)).marks.size(), 2u);
}

TEST(AnnotationBlock, FailedAllocationLeavesNothing)
{
    BlockBuilder b;
    b.defaults(2).attr({.type = 5}).tail("g", 0).attr({.type = 1}).named(6, "OiDIB", dib(40)).tail("g", 1);
    // Counted before the input block is made, so the later comparison also requires the reader to
    // release its input when it fails.
    const std::size_t live = kv::memory::liveBlocks();
    HGLOBAL h = toGlobal(b.v);
    // Armed after toGlobal(), so that the failure is left for the reader and not used up while the
    // input is built.
    kv::memory::failNext(kv::memory::Operation::Allocate);
    Marks m;
    m.rc = ReadAnnotationBlock(h, uint32_t(b.v.size()), m.m, &m.count, AnnotKitService());
    EXPECT_EQ(m.rc, -2);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(kv::memory::liveBlocks(), live);
    ANNOT_MARK r;
    r.kind = MARK_RECT;
    ANNOT_MARK* list[] = {&r};
    HGLOBAL out = 0;
    uint32_t len = 0;
    // The first armed failure was spent on the read; the writer needs its own.
    kv::memory::failNext(kv::memory::Operation::Allocate);
    EXPECT_EQ(WriteAnnotationBlock(list, 1, &out, &len), -2);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(kv::memory::liveBlocks(), live);
}

TEST(AnnotationBlock, LinePointsAndCapacity)
{
    // capacity is the number of point slots stored, not the number in use: 150 freehand points get
    // 200 slots, 100 get 100, and a straight line gets two. The data is 8 + 8 * capacity bytes,
    // 1608 for the first case.
    struct Case {
        const char* name;
        uint8_t kind;
        int points;
        uint32_t capacity;
    } cases[] = {{"freehand of 150", MARK_FREEHAND, 150, 200}, {"straight line", MARK_LINE, 2, 2}, {"freehand of 100", MARK_FREEHAND, 100, 100}};
    for (const auto& c : cases) {
        ANNOT_MARK mk;
        mk.kind = c.kind;
        mk.bounds = {50, 60, 500, 600};
        mk.arrow = 2;
        mk.lineWidth = 4;
        for (int i = 0; i < c.points; ++i)
            mk.points.push_back({50 + i, 60 + 2 * i});
        ANNOT_MARK* list[] = {&mk};
        const Bytes out = write(list, 1);
        const Walked w = walk(out);
        const Named* d = find(w.marks.at(0).named, "OiAnoDat");
        ASSERT_TRUE(d) << c.name;
        ASSERT_EQ(d->data.size(), 8 + 8 * c.capacity) << c.name;
        const auto* p = reinterpret_cast<const uint8_t*>(d->data.data());
        EXPECT_EQ(rd(p), c.capacity) << c.name;
        EXPECT_EQ(rd(p + 4), uint32_t(c.points)) << c.name;
        // Points are stored relative to the top left corner of bounds. For 150 points the last y
        // is 60 + 2 * 149 = 358, stored as 298; it is read at 8 + 8 * 149 + 4 = 1204.
        EXPECT_EQ(rd(p + 8 + 8 * (c.points - 1) + 4), uint32_t(2 * (c.points - 1))) << c.name; // relative
        EXPECT_EQ(rd(&w.marks[0].attr[124]), 2u) << c.name;
        Marks back;
        read(out, back);
        ASSERT_EQ(back.rc, 0);
        EXPECT_EQ(back.m[0]->points.size(), std::size_t(c.points)) << c.name;
        // The reader adds the corner back: 298 + 60 = 358.
        EXPECT_EQ(back.m[0]->points.back().y, 60 + 2 * (c.points - 1)) << c.name;
        EXPECT_EQ(back.m[0]->arrow, 2) << c.name;
    }
}

TEST(AnnotationBlock, ImagesAreNormalisedAndTurnedUpright)
{
    struct Case {
        const char* name;
        uint32_t header;
        int32_t code;
    } cases[] = {{"108-byte header", 108, 1}, {"rotation code 3", 40, 3}};
    for (const auto& c : cases) {
        BlockBuilder b;
        const std::string stored = dib(c.header);
        b.defaults().attr({.type = 1})
            .named(6, "OiFilNam", "pic.bmp\0")
            .named(6, "MarkBnds", std::string(16, '\0'))
            .named(6, "OiDIB", stored)
            .named(6, "OiAnoDat", BlockBuilder::ints({c.code, 1000, 2, 3, 3780, 3780, 0, 0, 0, 0, 0, 0, 0, 0}))
            .tail("g", 0);
        Marks m;
        read(b.v, m);
        ASSERT_EQ(m.rc, 0) << c.name;
        ANNOT_MARK& im = *m.m[0];
        EXPECT_EQ(im.kind, MARK_IMAGE);
        EXPECT_EQ(im.fileName, "pic.bmp");
        EXPECT_EQ(im.placement[0], 1) << c.name;
        ASSERT_TRUE(im.image);
        auto* p = static_cast<uint8_t*>(GlobalLock(im.image));
        EXPECT_EQ(rd(p), 40u) << c.name;
        // The table moves from behind the stored header to offset 40. 16 bytes are the four
        // colours.
        EXPECT_EQ(0, std::memcmp(p + 40, stored.data() + c.header, 16)) << c.name; // colour table
        GlobalUnlock(im.image);
        const auto rows = pixels(im.image);
        // Stored rows top-down: row y holds (y * 2 + x) % 4.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x) {
                // Code 3 stands for a half turn, so both axes are mirrored: the pixel at 0,0 must
                // be the stored one at x = 1, y = 2. Code 1 leaves the pixels where they are.
                const int sy = c.code == 3 ? 2 - y : y, sx = c.code == 3 ? 1 - x : x;
                // 2 - sy converts a top-down row to the stored bottom-up one. In the turned case,
                // position 0,0 gives (0 * 2 + 1) % 4 = 1.
                EXPECT_EQ(rows[y][x], ((2 - sy) * 2 + sx) % 4) << c.name << " " << x << "," << y;
            }
        // The writer takes its pixels from saveImage and refuses an image mark without one, so a
        // mark just read needs this before it can be written.
        im.saveImage = im.image;
        const Walked w = walk(write(m.m, 1));
        const Named* d = find(w.marks.at(0).named, "OiAnoDat");
        ASSERT_TRUE(d);
        // The pixels were turned upright on reading, so the written code must be 1; keeping 3
        // would turn the image again at the next read.
        EXPECT_EQ(rd(reinterpret_cast<const uint8_t*>(d->data.data())), 1u) << c.name;
        EXPECT_EQ(find(w.marks[0].named, "OiDIB")->data.size(), 40u + 16 + 3 * 4) << c.name;
        EXPECT_EQ(cstr(find(w.marks[0].named, "OiFilNam")->data), "pic.bmp");
    }
}

TEST(AnnotationBlock, TypesTwelveThirteenAndTwoAreDropped)
{
    BlockBuilder b;
    // The stored count says 4, yet one mark survives. Dropped types are not an error: the result
    // stays 0 and the later marks are still read.
    b.defaults(4)
        .attr({.type = 2}).named(6, "OiFilNam", "x\0").tail("g", 0)
        .attr({.type = 12}).named(6, "OiAnoDat", std::string(56, '\0')).tail("g", 1)
        .attr({.type = 13}).named(6, "OiAnText", BlockBuilder::text("t")).tail("g", 2)
        .attr({.type = 6, .highlight = 1}).tail("g", 3);
    Marks m;
    read(b.v, m);
    ASSERT_EQ(m.rc, 0);
    ASSERT_EQ(m.count, 1);
    EXPECT_EQ(m.m[0]->kind, MARK_MARKER);
    EXPECT_EQ(walk(write(m.m, m.count)).marks.size(), 1u);
}

// A half of an outlined image without its partner keeps its common fields only and is not
// written back: it has nothing of its own to store.
TEST(AnnotationBlock, LoneOutlineHalf)
{
    BlockBuilder b;
    // The data is a complete list of one point, so the one thing this mark lacks is the type 46
    // record that should follow it.
    b.defaults(2).attr({.type = 45, .bounds = {1, 2, 3, 4}}).named(6, "OiAnoDat", BlockBuilder::ints({1, 1, 0, 0})).tail("g", 0)
        .attr({.type = 5}).tail("g", 1);
    Marks m;
    read(b.v, m);
    ASSERT_EQ(m.rc, 0);
    ASSERT_EQ(m.count, 2);
    EXPECT_EQ(m.m[0]->kind, MARK_NONE);
    EXPECT_EQ(m.m[0]->bounds.right, 3);
    EXPECT_EQ(walk(write(m.m, m.count)).marks.size(), 1u);
}

TEST(AnnotationBlock, TextAreas)
{
    // area is the number of bytes behind the 16-byte head, length the value stored in it. Typed
    // text and notes add three NULs that are not counted (5 + 3 = 8, length 5), text from a file
    // adds one that is (6, length 6), and stamps always fill 260. In the long stamp 258 letters
    // and a two-byte character make 260 bytes, over the limit of 259, so the character goes whole.
    struct Case {
        const char* name;
        uint8_t kind;
        std::string text;
        std::size_t area;
        uint32_t length;
        std::string stored;
    } cases[] = {
        {"typed text", MARK_TEXT, "hello", 8, 5, "hello"},
        {"note", MARK_NOTE, "hello", 8, 5, "hello"},
        {"text from a file", MARK_FILE_TEXT, "hello", 6, 6, "hello"},
        {"text stamp", MARK_STAMP_TEXT, "hello", 260, 260, "hello"},
        {"long stamp cut at 259 bytes", MARK_STAMP_TEXT, std::string(258, 'a') + "題", 260, 260, std::string(258, 'a')},
        {"CP932 text", MARK_TEXT, "無題", 7, 4, "\x96\xb3\x91\xe8"},
    };
    for (const auto& c : cases) {
        ANNOT_MARK mk;
        mk.kind = c.kind;
        mk.text = c.text;
        mk.font.lfHeight = -16;
        ANNOT_MARK* list[] = {&mk};
        const Walked w = walk(write(list, 1));
        const Named* t = find(w.marks.at(0).named, "OiAnText");
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->data.size(), 16 + c.area) << c.name;
        const auto* p = reinterpret_cast<const uint8_t*>(t->data.data());
        EXPECT_EQ(rd(p + 12), c.length) << c.name;
        EXPECT_EQ(rd(p + 4), 1000u) << c.name;
        EXPECT_EQ(cstr(t->data.substr(16)), c.stored) << c.name;
        EXPECT_EQ(int32_t(rd(&w.marks[0].attr[48])), 12) << c.name;
    }
}

TEST(AnnotationBlock, IndexTexts)
{
    ANNOT_MARK a, b, c, outlined;
    for (ANNOT_MARK* m : {&a, &b, &c})
        m->kind = MARK_RECT;
    std::string pic = dib(40);
    // Owned by the test and lent to the mark through saveImage. It is freed at the very end
    // because the writes and the pixel comparison still need it.
    HGLOBAL img = toGlobal(Bytes(pic.begin(), pic.end()));
    outlined.kind = MARK_OUTLINED_IMAGE;
    outlined.bounds = {100, 100, 200, 200};
    outlined.points = {{100, 100}, {200, 100}, {150, 200}};
    outlined.saveImage = img;
    // defaultIndex counts stored records, not marks: an outlined image is stored as two, so three
    // marks give "4" and the indexes run from 0 to 3.
    struct Case {
        const char* name;
        std::vector<ANNOT_MARK*> list;
        std::string defaultIndex;
        std::vector<std::string> indexes;
    } cases[] = {
        {"three marks", {&a, &b, &c}, "3", {"0", "1", "2"}},
        {"an outlined image among three", {&a, &outlined, &b}, "4", {"0", "1", "2", "3"}},
    };
    for (const auto& cs : cases) {
        const Bytes out = write(cs.list.data(), int(cs.list.size()));
        const Walked w = walk(out);
        EXPECT_EQ(cstr(find(w.defaults, "OiIndex")->data), cs.defaultIndex) << cs.name;
        EXPECT_EQ(cstr(find(w.defaults, "OiGroup")->data), "[\x96\xb3\x91\xe8]") << cs.name;
        ASSERT_EQ(w.marks.size(), cs.indexes.size()) << cs.name;
        for (std::size_t i = 0; i < w.marks.size(); ++i)
            EXPECT_EQ(cstr(find(w.marks[i].named, "OiIndex")->data), cs.indexes[i]) << cs.name << " " << i;
        Marks back;
        read(out, back);
        ASSERT_EQ(back.rc, 0) << cs.name;
        // The two halves must be joined again on reading, so four records come back as three
        // marks.
        EXPECT_EQ(back.count, int(cs.list.size())) << cs.name;
        for (int i = 0; i < back.count; ++i)
            EXPECT_EQ(back.m[i]->kind, cs.list[i]->kind) << cs.name << " " << i;
        if (cs.list[1] == &outlined) {
            ASSERT_EQ(back.m[1]->points.size(), 3u);
            EXPECT_EQ(back.m[1]->points[2].x, 150);
            EXPECT_EQ(back.m[1]->points[2].y, 200);
            ASSERT_TRUE(back.m[1]->image);
            EXPECT_EQ(pixels(back.m[1]->image), pixels(img));
        }
    }
    // The outlined image's halves: outline (45, red, size 1, capacity 100) then image (46).
    const Walked w = walk(write(cases[1].list.data(), 3));
    EXPECT_EQ(rd(&w.marks[1].attr[0]), 45u);
    EXPECT_EQ(rd(&w.marks[1].attr[20]), 0x00FF0000u);
    EXPECT_EQ(rd(&w.marks[1].attr[36]), 1u);
    // Three points get 100 slots of 8 bytes behind the two counts.
    EXPECT_EQ(find(w.marks[1].named, "OiAnoDat")->data.size(), 8u + 800);
    EXPECT_EQ(rd(&w.marks[2].attr[0]), 46u);
    // This mark was given no file name, so the writer stores this fixed text in its place.
    EXPECT_EQ(cstr(find(w.marks[2].named, "OiFilNam")->data), "There is not any file name");
    GlobalFree(img);
}

// The size of a written block: 65 + per mark 172 + 51 + group (+ 20 + link) + the type's blocks.
TEST(AnnotationBlock, WrittenSizeFollowsTheFormula)
{
    ANNOT_MARK rect, line, text, file, stamp, image;
    rect.kind = MARK_RECT;
    rect.group = "grp";
    rect.link = "LINKDATA";
    line.kind = MARK_FREEHAND;
    line.points.assign(150, POINT{1, 1});
    text.kind = MARK_TEXT;
    text.text = "abcde";
    file.kind = MARK_FILE_TEXT;
    file.text = "abcde";
    stamp.kind = MARK_STAMP_TEXT;
    stamp.text = "abc";
    const std::string pic = dib(40);
    HGLOBAL img = toGlobal(Bytes(pic.begin(), pic.end()));
    image.kind = MARK_IMAGE;
    image.fileName = "a.bmp";
    image.saveImage = img;
    ANNOT_MARK* list[] = {&rect, &line, &text, &file, &stamp, &image};
    // 51 is OiGroup with its NUL (21) and OiIndex (30). The 28 is a block head and two counts; 39
    // and 37 are a block head, the 16-byte text head and 3 or 1 NULs; 296 is the same two heads
    // and 260. The 153 equals a file name block with its NUL (21), MarkBnds (36), the OiDIB head
    // (20) and OiAnoDat (76). With the 68-byte DIB the total is 3670.
    const std::size_t expected = 65 + (172 + 51 + 3 + 20 + 8) + (172 + 51 + 28 + 8 * 200) + (172 + 51 + 39 + 5) +
                                 (172 + 51 + 37 + 5) + (172 + 51 + 296) + (172 + 51 + 153 + 5 + pic.size());
    EXPECT_EQ(write(list, 6).size(), expected);
    GlobalFree(img);
}

TEST(AnnotationBlock, TurnMarks)
{
    // Mode tells whether w and h are the page size before (0) or after (1) the turn. The turn is
    // clockwise: at 90 a point x, y goes to height - y, x, so left is 2000 - 400 = 1600 and top is
    // 100. At 270 it goes to y, width - x, so top is 1000 - 300 = 700. Orientation is in tenths of
    // a degree and falls by the angle, modulo 3600: 0 - 900 gives 2700.
    struct Case {
        const char* name;
        int mode, angle;
        int32_t w, h;
        RECT expected;
        int32_t orientation;
    } cases[] = {
        {"90, size before", 0, 90, 1000, 2000, {1600, 100, 1800, 300}, 2700},
        {"90, size after", 1, 90, 2000, 1000, {1600, 100, 1800, 300}, 2700},
        {"180", 0, 180, 1000, 2000, {700, 1600, 900, 1800}, 1800},
        {"180, size after", 1, 180, 1000, 2000, {700, 1600, 900, 1800}, 1800},
        {"270", 0, 270, 1000, 2000, {200, 700, 400, 900}, 900},
    };
    for (const auto& c : cases) {
        ANNOT_MARK t;
        t.kind = MARK_TEXT;
        t.bounds = {100, 200, 300, 400};
        EXPECT_EQ(TurnMark(c.mode, c.angle, &t, c.w, c.h, AnnotKitService(), nullptr), 0) << c.name;
        EXPECT_EQ(t.bounds.left, c.expected.left) << c.name;
        EXPECT_EQ(t.bounds.top, c.expected.top) << c.name;
        EXPECT_EQ(t.bounds.right, c.expected.right) << c.name;
        EXPECT_EQ(t.bounds.bottom, c.expected.bottom) << c.name;
        EXPECT_EQ(t.orientation, c.orientation) << c.name;
    }
    ANNOT_MARK t;
    t.kind = MARK_NOTE;
    t.orientation = 900;
    EXPECT_EQ(TurnMark(0, 90, &t, 10, 10, AnnotKitService(), nullptr), 0);
    EXPECT_EQ(t.orientation, 0);
    // 45 is not a quarter turn and is refused.
    EXPECT_EQ(TurnMark(0, 45, &t, 10, 10, AnnotKitService(), nullptr), E_FAIL);
}

TEST(AnnotationBlock, TurnMovesPointsAndImages)
{
    const std::string pic = dib(40); // 2 x 3
    for (uint8_t kind : {MARK_FREEHAND, MARK_OUTLINED_IMAGE, MARK_IMAGE}) {
        ANNOT_MARK m;
        m.kind = kind;
        m.bounds = {100, 200, 300, 400};
        m.points = {{100, 200}, {300, 400}};
        if (kind != MARK_FREEHAND)
            m.image = toGlobal(Bytes(pic.begin(), pic.end()));
        ASSERT_EQ(TurnMark(0, 90, &m, 1000, 2000, AnnotKitService(), nullptr), 0);
        if (kind != MARK_IMAGE) {
            // 2000 - 200 = 1800, and the old x of 100 becomes y.
            EXPECT_EQ(m.points[0].x, 1800) << int(kind);
            EXPECT_EQ(m.points[0].y, 100) << int(kind);
            EXPECT_EQ(m.points[1].x, 1600) << int(kind);
            EXPECT_EQ(m.points[1].y, 300) << int(kind);
        }
        if (m.image) {
            const auto rows = pixels(m.image);
            // The 2 x 3 image becomes 3 wide and 2 high.
            EXPECT_EQ(rows.size(), 2u) << int(kind);
            EXPECT_EQ(rows[0].size(), 3u) << int(kind);
        }
    }
    // An image that cannot be turned leaves the mark unchanged.
    ANNOT_MARK m;
    m.kind = MARK_IMAGE;
    m.bounds = {1, 2, 3, 4};
    m.image = toGlobal(Bytes(pic.begin(), pic.end()));
    // A default service in place of AnnotKitService(), with which the image cannot be turned. The
    // bounds may therefore change only once the image has been turned.
    ANNOT_SERVICE none;
    EXPECT_EQ(TurnMark(0, 90, &m, 10, 10, &none, nullptr), E_FAIL);
    EXPECT_EQ(m.bounds.left, 1);
}

// Blocks that lie about their lengths give -2, leave no marks and no blocks behind.
TEST(AnnotationBlock, BadBlocks)
{
    // Gives each case a fresh builder with valid default blocks, so the one thing wrong is what
    // the case adds.
    auto base = [] {
        BlockBuilder b;
        b.defaults();
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        int rc;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than the header", {0, 0, 0, 0}, -2});
    cases.push_back({"header only", BlockBuilder().v, 0});
    {
        BlockBuilder b;
        // The size is read after named() has appended, so this drops the single data byte while
        // the stored length still says 1.
        b.named(2, "OiGroup", "x").v.resize(b.v.size() - 1);
        cases.push_back({"default block past the end", b.v, -2});
    }
    {
        BlockBuilder b = base();
        b.u(5).u(164).u(5);
        cases.push_back({"attribute record cut short", b.v, -2});
    }
    {
        BlockBuilder b = base();
        b.attr({.type = 5}).u(6).u(13);
        // Leaves room for the claimed 13 bytes, so the size itself is what gets refused and not
        // the end of the block.
        b.v.resize(b.v.size() + 16);
        cases.push_back({"named block size not 12", b.v, -2});
    }
    {
        BlockBuilder b = base();
        b.attr({.type = 5}).tail("g", 0);
        // The last 10 bytes are the text and the 4 before them its length, so this changes the low
        // byte from 10 to 255.
        b.v[b.v.size() - 14] = 0xFF; // OiIndex data length
        cases.push_back({"data length past the end", b.v, -2});
    }
    {
        BlockBuilder b = base();
        // Claims 100 slots but holds a single point. The next case has one slot and claims two
        // points.
        b.attr({.type = 4}).named(6, "OiAnoDat", BlockBuilder::ints({100, 5, 1, 1})).tail("g", 0);
        cases.push_back({"point capacity past the data", b.v, -2});
    }
    {
        BlockBuilder b = base();
        b.attr({.type = 4}).named(6, "OiAnoDat", BlockBuilder::ints({1, 2, 1, 1})).tail("g", 0);
        cases.push_back({"point count above capacity", b.v, -2});
    }
    {
        BlockBuilder b = base();
        b.attr({.type = 7}).named(6, "OiAnText", BlockBuilder::ints({0, 1000})).tail("g", 0);
        cases.push_back({"text head cut short", b.v, -2});
    }
    {
        BlockBuilder b = base();
        // The length says 9 but three bytes follow and no NUL. This is accepted: the text ends
        // where the data does.
        b.attr({.type = 7}).named(6, "OiAnText", BlockBuilder::ints({0, 1000, 480, 9}) + "abc").tail("g", 0);
        cases.push_back({"text without NUL ends with its data", b.v, 0});
    }
    {
        BlockBuilder b = base();
        // 60 of the 68 bytes are left: header, colour table and one of the three rows.
        b.attr({.type = 1}).named(6, "OiDIB", dib(40).substr(0, 60)).tail("g", 0);
        cases.push_back({"DIB bits past its data", b.v, -2});
    }
    {
        BlockBuilder b = base();
        std::string d = dib(40);
        d[0] = char(200);
        b.attr({.type = 1}).named(6, "OiDIB", d).tail("g", 0);
        cases.push_back({"DIB header size past its data", b.v, -2});
    }
    {
        BlockBuilder b = base();
        b.attr({.type = 11}).named(6, "OiGroup", "g\0");
        // Written by hand without the type and size words: the full 8-byte name, then two of the
        // four length bytes. The name is found but its length runs off the end.
        b.v.insert(b.v.end(), {'O', 'i', 'I', 'n', 'd', 'e', 'x', 0, 10, 0});
        cases.push_back({"OiIndex of an unknown mark past the end", b.v, -2});
    }
    {
        BlockBuilder b = base();
        b.attr({.type = 11}).named(6, "OiGroup", "g\0");
        cases.push_back({"unknown mark without OiIndex", b.v, -2});
    }
    {
        BlockBuilder b = base();
        b.attr({.type = 5}).tail("\x85\x40", 0);
        cases.push_back({"group that is not CP932", b.v, -2});
    }
    {
        BlockBuilder b = base();
        b.attr({.type = 5}).tail("g", 0).attr({.type = 5});
        // The first mark is already complete when the second fails, and it has to be given up as
        // well: the count must be 0.
        b.v.resize(b.v.size() - 10);
        cases.push_back({"second mark cut short: nothing half-made", b.v, -2});
    }
    const std::size_t live = kv::memory::liveBlocks();
    for (const auto& c : cases) {
        Marks m;
        read(c.bytes, m);
        EXPECT_EQ(m.rc, c.rc) << c.name;
        if (c.rc != 0) {
            EXPECT_EQ(m.count, 0) << c.name;
        }
    }
    EXPECT_EQ(kv::memory::liveBlocks(), live);
    ANNOT_MARK* none[kMaxMarks];
    // Starts at 9 so that the reset to 0 can be seen even when the call is refused for its
    // arguments.
    int count = 9;
    EXPECT_EQ(ReadAnnotationBlock(0, 10, none, &count, AnnotKitService()), -5);
    EXPECT_EQ(count, 0);
    // A length of 0 is refused with -5, but the block is still taken over, as the live count below
    // shows.
    EXPECT_EQ(ReadAnnotationBlock(toGlobal({0, 0, 0, 0, 1, 0, 0, 0}), 0, none, &count, AnnotKitService()), -5);
    EXPECT_EQ(kv::memory::liveBlocks(), live);
}

TEST(AnnotationBlock, WriterRefusesWhatItCannotStore)
{
    // The group case differs from reading: the reader shortens a long stored group to 19 bytes,
    // while the writer refuses one of 20.
    struct Case {
        const char* name;
        uint8_t kind;
        std::string text;
        std::string group;
    } cases[] = {
        {"text with no CP932 form", MARK_TEXT, "\xF0\x9F\x98\x80", ""},
        {"group over 19 bytes", MARK_RECT, "", std::string(20, 'g')},
        {"image without a save image", MARK_IMAGE, "", ""},
        {"kind without a stored type", 3, "", ""},
    };
    const std::size_t live = kv::memory::liveBlocks();
    for (const auto& c : cases) {
        ANNOT_MARK m;
        m.kind = c.kind;
        m.text = c.text;
        m.group = c.group;
        ANNOT_MARK* list[] = {&m};
        // Set to a non-zero value to show that a refused write clears the handle.
        HGLOBAL h = 7;
        uint32_t len = 7;
        EXPECT_EQ(WriteAnnotationBlock(list, 1, &h, &len), -2) << c.name;
        EXPECT_EQ(h, 0u) << c.name;
    }
    EXPECT_EQ(kv::memory::liveBlocks(), live);
}

// Mutations of a block holding every kind: every result is 0 or -2, and nothing leaks.
TEST(AnnotationBlockCorpus, MutatedBlocks)
{
    BlockBuilder b;
    const std::string pic = dib(108);
    // Eight records with indexes 0 to 7. The records of type 45 and 46 are neighbours and join
    // into one outlined image, which is why seven marks are expected below.
    b.defaults(8)
        .attr({.type = 10, .fontPoints = 12}).named(6, "OiAnText", BlockBuilder::text("note")).named(6, "OiHypLnk", "link").tail("g", 0)
        .attr({.type = 4}).named(6, "OiAnoDat", BlockBuilder::ints({100, 2, 1, 2, 3, 4}) + std::string(8 * 98, '\0')).tail("g", 1)
        .attr({.type = 1}).named(6, "OiFilNam", "p\0").named(6, "MarkBnds", std::string(16, '\0')).named(6, "OiDIB", pic)
        .named(6, "OiAnoDat", BlockBuilder::ints({2, 1000, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).tail("g", 2)
        .attr({.type = 45}).named(6, "OiAnoDat", BlockBuilder::ints({100, 1, 5, 5}) + std::string(8 * 99, '\0')).tail("g", 3)
        .attr({.type = 46}).named(6, "OiDIB", pic).named(6, "OiAnoDat", std::string(56, '\0')).tail("g", 4)
        .attr({.type = 11}).tail("g", 5)
        .attr({.type = 9}).named(6, "OiAnText", BlockBuilder::ints({0, 1000, 480, 260}) + std::string(260, 'a')).tail("g", 6)
        .attr({.type = 6, .highlight = 1}).tail("g", 7);
    {
        Marks m;
        read(b.v, m);
        ASSERT_EQ(m.rc, 0);
        ASSERT_EQ(m.count, 7);
    }
    // Counted after the inner scope has freed the marks of the unchanged block.
    const std::size_t live = kv::memory::liveBlocks();
    // A fixed seed: the generator's sequence is laid down by the standard, so a failing index i
    // can be run again.
    std::mt19937 rng(20);
    int ok = 0, bad = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes v = b.v;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % v.size();
            // Three kinds of damage: a random byte; 0xFF or a small number in the first byte of an
            // aligned word, which is the low byte of any length or count lying there; and a cut.
            // The cut keeps at least one byte, so the modulo above never divides by zero.
            switch (rng() % 3) {
            case 0: v[at] = uint8_t(rng()); break;
            case 1: v[at & ~std::size_t(3)] = uint8_t(rng() % 2 ? 0xFF : rng() % 16); break;
            default: v.resize(at + 1); break;
            }
        }
        Marks m;
        read(v, m);
        ASSERT_TRUE(m.rc == 0 || m.rc == -2) << i;
        if (m.rc == 0) {
            ++ok;
            // Without this the writer would refuse every image mark and the second round trip
            // would hardly be reached.
            for (int k = 0; k < m.count; ++k)
                m.m[k]->saveImage = m.m[k]->image;
            HGLOBAL h = 0;
            uint32_t len = 0;
            // The writer may refuse a damaged mark, so its result is not checked. When it
            // succeeds, h passes to the reader, which frees it.
            if (WriteAnnotationBlock(m.m, m.count, &h, &len) == 0) {
                Marks again;
                ReadAnnotationBlock(h, len, again.m, &again.count, AnnotKitService());
            }
        } else {
            ++bad;
            EXPECT_EQ(m.count, 0);
        }
    }
    // Guards the test itself: if all mutations were accepted or all refused, one of the two paths
    // would have gone unused.
    EXPECT_GT(ok, 0);
    EXPECT_GT(bad, 0);
    EXPECT_EQ(kv::memory::liveBlocks(), live);
}

} // namespace

}  // namespace annotblock_test
