/*
 * Exercises the two memory blocks behind CZuvImage, the header block (type 1) and the pixel block
 * (type 2), through the ZUV_IMAGE record the object converts to. Blocks are allocated by type,
 * looked up with their sizes, released by flag bits and handed over by assignment. Results come
 * back twice, as a return value and as a code in IMVESSA_ERR, and the tests check both.
 */
#include "imaging/thumbnails/zuvimage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CZuvImage, BlockOperationsAndTheirCodes)
{
    struct Case {
        const char* name;
        unsigned int type;
        unsigned long size;
        int result;
        int code;
    } const cases[] = {
        {"header block", 1, 40 + 2 * 4, 1, 0},
        {"pixel block", 2, 8 * 4, 1, 0},
        {"unknown type 0", 0, 16, 0, -1},
        {"unknown type 3", 3, 16, 0, -1},
        {"larger than a 32-bit size", 1, 0x1'0000'0000UL, 0, -4},
    };
    for (const Case& c : cases) {
        CZuvImage img;
        // Starts at 99 so that a final 0 proves GetMemory wrote the success code instead of
        // leaving the field alone.
        IMVESSA_ERR err{99};
        EXPECT_EQ(img.GetMemory(c.type, c.size, err), c.result) << c.name;
        EXPECT_EQ(err.code, c.code) << c.name;
        ZUV_IMAGE* rec = img;
        const bool header = c.type == 1 && c.result == 1, bits = c.type == 2 && c.result == 1;
        EXPECT_EQ(rec->header != nullptr, header) << c.name << ": nothing allocated on failure";
        EXPECT_EQ(rec->bits != nullptr, bits) << c.name;
        if (c.result) {
            unsigned long size = 0;
            auto* p = static_cast<unsigned char*>(img.GetAddress(c.type, size, err));
            EXPECT_EQ(size, c.size) << c.name;
            for (unsigned long i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << c.name << ": zero-filled";
        }
    }
}

TEST(CZuvImage, EdgeCasesOfAFreshObject)
{
    CZuvImage img;
    // 3 is 1 | 2, so both blocks are named at once; releasing blocks that were never allocated
    // still returns 1.
    EXPECT_EQ(img.FreeMemory(3), 1);
    ZUV_IMAGE* rec = img;
    EXPECT_EQ(rec->header, nullptr);
    EXPECT_EQ(rec->headerSize, 0u);
    unsigned long size = 77;
    IMVESSA_ERR err{5};
    // A known type without a block gives null, size 0 and code 0, so a null pointer by itself is
    // no error: callers must look at the code.
    EXPECT_EQ(img.GetAddress(1, size, err), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(err.code, 0);
    size = 77;
    EXPECT_EQ(img.GetAddress(9, size, err), nullptr);
    EXPECT_EQ(size, 77u) << "an unknown type leaves the size alone";
    EXPECT_EQ(err.code, -1);
}

TEST(CZuvImage, FreeByFlagsAndAssignmentMovesOwnership)
{
    CZuvImage a;
    IMVESSA_ERR err{};
    ASSERT_EQ(a.GetMemory(1, 48, err), 1);
    ASSERT_EQ(a.GetMemory(2, 64, err), 1);
    std::memset(static_cast<ZUV_IMAGE*>(a)->bits, 0xAB, 64);
    EXPECT_EQ(a.FreeMemory(1), 1);
    ZUV_IMAGE* ra = a;
    EXPECT_EQ(ra->header, nullptr);
    EXPECT_EQ(ra->headerSize, 0u);
    EXPECT_NE(ra->bits, nullptr) << "bit 1 only releases the pixel block";
    {
        CZuvImage b;
        // The source is emptied although it is an ordinary lvalue; ra still points at a's live
        // record and shows the loss below.
        b = a;
        ZUV_IMAGE* rb = b;
        ASSERT_NE(rb->bits, nullptr);
        EXPECT_EQ(static_cast<unsigned char*>(rb->bits)[63], 0xAB);
        EXPECT_EQ(rb->bitsSize, 64u);
        EXPECT_EQ(ra->bits, nullptr) << "one owner: two destructors never release one block";
    }
}

} // namespace
