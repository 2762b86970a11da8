// The annotation records of a KVP page: what the writer stores reads back, and damaged records
// (cut anywhere, bytes changed, unknown types, texts that are not CP932) give a result code and
// never a read outside the bytes.
#include "imaging/container/ifio/page/kvpannot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace kvpannot_test {

using kv::ifio::AnnotRecords;

namespace {

// Three hand-built annotation objects go through writeKvpAnnotationBlock and come back through
// readKvpAnnotationRecords, once untouched and then with the bytes cut or altered in between. The
// objects vary in size, so allocate takes a byte count, rounds it up to a multiple of 8 and
// returns zeroed memory. freeAll hands both these and the reader's objects to std::free, so the
// reader has to allocate from the malloc family as well. Its list needs freeing after a failed
// read too, since records made before the failure may be in it.
template <class T>
T* allocate(size_t size)
{
    return static_cast<T*>(std::calloc(1, (size + 7) & ~size_t(7)));
}

// Makes one object for each of three layouts (text, area, line), which the caller releases with
// freeAll. Fields not set here stay zero from calloc; the line's rect is one of them, and it is
// still compared after reading.
std::vector<ANNOTOBJ*> sampleObjects()
{
    std::vector<ANNOTOBJ*> v;
    const char* text = "注記 note";
    // The text lies inline at the end of the struct, so the size is its offset plus 11 UTF-8 bytes
    // and the terminator.
    auto* t = allocate<ANNOTOBJ_TEXT>(offsetof(ANNOTOBJ_TEXT, text) + std::strlen(text) + 1);
    t->common.type = 1;
    t->common.rect = {1, 2, 3, 4};
    t->textColor = 0x123456;
    t->textLength = WORD(std::strlen(text));
    std::strcpy(t->font.lfFaceName, "Mincho");
    std::strcpy(t->text, text);
    // common has to sit at offset 0, because this pointer is later passed to std::free and cast
    // back to the full type.
    v.push_back(&t->common);
    auto* a = allocate<ANNOTOBJ_AREA>(sizeof(ANNOTOBJ_AREA));
    a->common.type = 2;
    a->common.rect = {-5, 6, 7, 8};
    a->color = 0xABCDEF;
    v.push_back(&a->common);
    auto* l = allocate<ANNOTOBJ_LINE>(offsetof(ANNOTOBJ_LINE, points) + 3 * sizeof(POINT));
    l->common.type = 16;
    l->color = 7;
    l->lineWidth = 4;
    l->penStyle = 1;
    l->arrow = 3;
    l->pointCount = 3;
    l->points[0] = {1, 1};
    // 70000 does not fit in 16 bits, so a narrower stored y would fail the check after reading.
    l->points[1] = {-2, 70000};
    l->points[2] = {3, 3};
    v.push_back(&l->common);
    return v;
}

void freeAll(std::vector<ANNOTOBJ*>& v)
{
    for (ANNOTOBJ* o : v)
        std::free(o);
    v.clear();
}

TEST(KvpAnnotationRecords, WhatIsWrittenReadsBack)
{
    std::vector<ANNOTOBJ*> objects = sampleObjects();
    std::vector<uint8_t> block;
    ASSERT_TRUE(kv::ifio::writeKvpAnnotationBlock(objects.data(), unsigned(objects.size()), 4, block));
    // Bytes 1 to 4 hold the block's length, low byte first, with the head counted in.
    EXPECT_EQ(block.size(), size_t(block[1] | (block[2] << 8) | (block[3] << 16) | (block[4] << 24)));
    EXPECT_EQ(4, block[5]);
    EXPECT_EQ(2, block[7]);
    EXPECT_EQ(3, block[8]);
    std::vector<ANNOTOBJ*> read;
    size_t consumed = 0;
    ASSERT_EQ(AnnotRecords::Ok,
              kv::ifio::readKvpAnnotationRecords(std::span(block).subspan(kv::ifio::kKvpAnnotHeadSize), 3, 42, read,
                                                 &consumed));
    EXPECT_EQ(block.size() - kv::ifio::kKvpAnnotHeadSize, consumed);
    ASSERT_EQ(3u, read.size());
    for (int i = 0; i < 3; ++i) {
        // The index counts from 1 and the time is the 42 passed in; the sample objects set
        // neither.
        EXPECT_EQ(i + 1, read[size_t(i)]->index);
        EXPECT_EQ(42u, read[size_t(i)]->time);
        EXPECT_EQ(0, std::memcmp(&objects[size_t(i)]->rect, &read[size_t(i)]->rect, sizeof(RECT)));
    }
    const auto* t = reinterpret_cast<ANNOTOBJ_TEXT*>(read[0]);
    EXPECT_STREQ("注記 note", t->text);
    EXPECT_STREQ("Mincho", t->font.lfFaceName);
    EXPECT_EQ(0x123456u, t->textColor);
    EXPECT_EQ(0xABCDEFu, reinterpret_cast<ANNOTOBJ_AREA*>(read[1])->color);
    const auto* l = reinterpret_cast<ANNOTOBJ_LINE*>(read[2]);
    EXPECT_EQ(70000, l->points[1].y);
    EXPECT_EQ(3, l->arrow);
    // A text with no CP932 form is not written.
    std::strcpy(reinterpret_cast<ANNOTOBJ_TEXT*>(objects[0])->text, "\xF0\x9F\x98\x80");
    reinterpret_cast<ANNOTOBJ_TEXT*>(objects[0])->textLength = 4;
    // block still holds the earlier result, so a failed write also has to empty it.
    EXPECT_FALSE(kv::ifio::writeKvpAnnotationBlock(objects.data(), 1, 1, block));
    EXPECT_TRUE(block.empty());
    freeAll(objects);
    freeAll(read);
}

TEST(KvpAnnotationRecords, DamagedRecordsGiveAResult)
{
    std::vector<ANNOTOBJ*> objects = sampleObjects();
    std::vector<uint8_t> block;
    ASSERT_TRUE(kv::ifio::writeKvpAnnotationBlock(objects.data(), unsigned(objects.size()), 1, block));
    freeAll(objects);
    const std::vector<uint8_t> records(block.begin() + kv::ifio::kKvpAnnotHeadSize, block.end());

    // Cut at every length: the records before the cut are made, then Truncated.
    for (size_t n = 0; n < records.size(); ++n) {
        std::vector<uint8_t> cut(records.begin(), records.begin() + ptrdiff_t(n));
        std::vector<ANNOTOBJ*> read;
        // At n = 0 there are no bytes, yet three records are asked for, so even empty input is
        // Truncated and not Ok.
        EXPECT_EQ(AnnotRecords::Truncated, kv::ifio::readKvpAnnotationRecords(cut, 3, 0, read)) << n;
        EXPECT_LT(read.size(), 3u);
        freeAll(read);
    }
    // Unknown types and texts that are not CP932.
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
        AnnotRecords result;
    } cases[] = {
        {"type 18", 0, 18, AnnotRecords::UnknownType},
        {"type 0", 0, 0, AnnotRecords::UnknownType},
        {"lead byte at the end of the text", 19 + 4 + 2 + 60 + 8, 0x81, AnnotRecords::BadText},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = records;
        bad[c.offset] = c.value;
        std::vector<ANNOTOBJ*> read;
        EXPECT_EQ(c.result, kv::ifio::readKvpAnnotationRecords(bad, 3, 0, read)) << c.name;
        freeAll(read);
    }
    // Changed bytes anywhere: any result, never a crash (the sanitizer build watches).
    std::mt19937 rng(11);
    // The fixed seed makes a failing round repeat with the same bytes.
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bad = records;
        // The limit is drawn again on each pass, which gives one to four changes per round.
        for (int k = 0; k < 1 + int(rng() % 4); ++k)
            bad[rng() % bad.size()] = uint8_t(rng());
        std::vector<ANNOTOBJ*> read;
        // Asks for 1 to 5 records where three were written, so the count can disagree with the
        // data in both directions.
        const AnnotRecords r = kv::ifio::readKvpAnnotationRecords(bad, 1 + rng() % 5, 0, read);
        EXPECT_TRUE(r == AnnotRecords::Ok || r == AnnotRecords::Truncated || r == AnnotRecords::UnknownType ||
                    r == AnnotRecords::BadText);
        for (ANNOTOBJ* o : read) {
            // Types 1 and 4 share the text layout. Even after a failed read, textLength must match
            // the terminated string, or code trusting the length would run past the text or cut it
            // short.
            if (o->type == 1 || o->type == 4) {
                EXPECT_EQ(std::strlen(reinterpret_cast<ANNOTOBJ_TEXT*>(o)->text),
                          reinterpret_cast<ANNOTOBJ_TEXT*>(o)->textLength);
            }
        }
        freeAll(read);
    }
}

} // namespace

}  // namespace kvpannot_test
