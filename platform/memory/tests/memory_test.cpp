/*
 * Exercises the global memory functions through their public interface: lock counting, the mapping
 * between handles and addresses, resizing, zero filling, the failure hook and use from several
 * threads. The handle table and the failure counters are shared by the whole process. Tests
 * therefore compare liveBlocks with a count taken at their start instead of with 0, and use up or
 * cancel the failures they request, so that later tests are not affected.
 */
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace memory_test {

namespace {

// A step on one block and what the caller sees afterwards.
enum class Op { Lock, Unlock };
// lockCount is read after the step, so a wrong count shows at the step that caused it and not only
// at the end.
struct Step {
    Op op;
    bool result;       // Lock: a non-null address; Unlock: the BOOL returned
    UINT lockCount;    // GlobalFlags & GMEM_LOCKCOUNT after the step
};
// The steps run in order on one block, and each builds on the lock count left by the one before.
struct LockCase {
    const char* name;
    UINT flags;
    SIZE_T size;
    std::vector<Step> steps;
};

TEST(GlobalMemory, LockCountsFollowWindows)
{
    // In the first case the count goes 1, 2, 1, 0. The unlock that reaches 0 returns FALSE, and so
    // does the extra one after it, which must not take the count below 0.
    const LockCase cases[] = {
        {"moveable counts locks", GMEM_MOVEABLE, 16,
         {{Op::Lock, true, 1}, {Op::Lock, true, 2}, {Op::Unlock, true, 1}, {Op::Unlock, false, 0},
          {Op::Unlock, false, 0}}},
        {"unlock of an unlocked block is FALSE", GHND, 16, {{Op::Unlock, false, 0}, {Op::Lock, true, 1}}},
        {"fixed block is never counted", GMEM_FIXED, 16,
         {{Op::Lock, true, 0}, {Op::Lock, true, 0}, {Op::Unlock, false, 0}}},
        {"moveable of size 0 cannot be locked", GMEM_MOVEABLE, 0, {{Op::Lock, false, 0}, {Op::Unlock, false, 0}}},
        {"fixed of size 0 has an address", GPTR, 0, {{Op::Lock, true, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL h = GlobalAlloc(c.flags, c.size);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(GlobalSize(h), c.size);
        void* first = nullptr;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            if (s.op == Op::Lock) {
                void* p = GlobalLock(h);
                EXPECT_EQ(p != nullptr, s.result);
                // The first address obtained is the reference for later locks, including locks
                // taken after the count has fallen.
                if (p && first) {
                    EXPECT_EQ(p, first) << "a block must not move between locks";
                }
                if (p && !first)
                    first = p;
            } else {
                EXPECT_EQ(GlobalUnlock(h), s.result ? TRUE : FALSE);
            }
            EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, s.lockCount);
        }
        // Some cases end with the block still locked, so this also shows that a lock does not stop
        // GlobalFree.
        EXPECT_EQ(GlobalFree(h), 0u);
    }
}

TEST(GlobalMemory, HandleAndAddressMapBothWaysUntilFreed)
{
    // Taken before the allocation, so blocks held elsewhere in the process do not disturb the
    // comparisons.
    const std::size_t before = kv::memory::liveBlocks();
    HGLOBAL h = GlobalAlloc(GHND, 64);
    ASSERT_NE(h, 0u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p[i], 0) << "GMEM_ZEROINIT";
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_EQ(GlobalHandle(p + 1), 0u) << "only the block's start maps back";
    EXPECT_EQ(kv::memory::liveBlocks(), before + 1);

    // Windows frees a locked block too; afterwards the handle is dead everywhere.
    EXPECT_EQ(GlobalFree(h), 0u);
    // p is now only a lookup key; its memory has been released and must not be read.
    EXPECT_EQ(GlobalHandle(p), 0u);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFlags(h), GMEM_INVALID_HANDLE);
    EXPECT_EQ(GlobalFree(h), h) << "a second free fails by returning the handle";
    EXPECT_EQ(kv::memory::liveBlocks(), before);

    // Ids advance by 4 with each allocation and start over only after the last one, so the freed
    // id is not the next in line.
    HGLOBAL next = GlobalAlloc(GMEM_MOVEABLE, 8);
    EXPECT_NE(next, h) << "a freed id is not handed out again at once";
    GlobalFree(next);
}

// locked says whether the caller's lock is still held during the resize. When succeeds is false,
// the block must come through with its size, address and contents usable.
struct ReAllocCase {
    const char* name;
    UINT allocFlags;
    bool locked;
    UINT reallocFlags;
    SIZE_T newSize;
    bool succeeds;
};

TEST(GlobalMemory, ReAllocNeverMovesAnAddressACallerHolds)
{
    constexpr SIZE_T kSize = 32;
    // Blocks start at 32 bytes, so 4096 needs new memory while 8 and 4 fit in place. That is why a
    // locked or fixed block can shrink but not grow. The size of 9 MiB + 3 is no multiple of 2
    // MiB, so its allocation is rounded up to 10 MiB while GlobalSize must still report the size
    // requested.
    const ReAllocCase cases[] = {
        {"moveable unlocked grows", GMEM_MOVEABLE, false, GMEM_MOVEABLE, 4096, true},
        {"moveable unlocked grows, zero flag", GMEM_MOVEABLE, false, GMEM_ZEROINIT, 4096, true},
        {"moveable locked cannot grow", GMEM_MOVEABLE, true, GMEM_MOVEABLE, 4096, false},
        {"moveable locked shrinks in place", GMEM_MOVEABLE, true, 0, 8, true},
        {"fixed cannot grow without MOVEABLE", GMEM_FIXED, false, 0, 4096, false},
        {"fixed grows with MOVEABLE", GMEM_FIXED, false, GMEM_MOVEABLE | GMEM_ZEROINIT, 4096, true},
        {"fixed shrinks in place", GMEM_FIXED, false, 0, 4, true},
        // Past 4 MiB a block is laid out for huge pages; what the caller sees stays the same.
        {"moveable grows to a page's pixels, zero flag", GMEM_MOVEABLE, false, GMEM_ZEROINIT, (SIZE_T(9) << 20) + 3, true},
        {"fixed grows to a page's pixels", GMEM_FIXED, false, GMEM_MOVEABLE, SIZE_T(5) << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL h = GlobalAlloc(c.allocFlags, kSize);
        ASSERT_NE(h, 0u);
        auto* p = static_cast<unsigned char*>(GlobalLock(h));
        ASSERT_NE(p, nullptr);
        // The values run from 1 to 32, never 0, so copied bytes cannot be mistaken for zeroed
        // ones.
        for (SIZE_T i = 0; i < kSize; ++i)
            p[i] = static_cast<unsigned char>(i + 1);
        // Only moveable blocks count this lock; for a fixed block the unlock returns FALSE and
        // changes nothing.
        if (!c.locked)
            GlobalUnlock(h);

        const HGLOBAL r = GlobalReAlloc(h, c.newSize, c.reallocFlags);
        if (!c.succeeds) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(GlobalSize(h), kSize);
            EXPECT_EQ(GlobalHandle(p), h) << "the held address is still the block";
            p[kSize - 1] = 0xAB; // still writable (ASan checks)
        } else {
            EXPECT_EQ(r, h);
            EXPECT_EQ(GlobalSize(h), c.newSize);
            // Locked again because a successful resize may have moved the block and left p
            // dangling. In the locked case this raises the count to 2, and the two unlocks below
            // bring it back to 0.
            auto* q = static_cast<unsigned char*>(GlobalLock(h));
            ASSERT_NE(q, nullptr);
            for (SIZE_T i = 0; i < std::min(kSize, c.newSize); ++i)
                ASSERT_EQ(q[i], i + 1) << "contents kept at " << i;
            // Without the flag the added bytes have no defined value, so they are not checked.
            if (c.reallocFlags & GMEM_ZEROINIT) {
                for (SIZE_T i = kSize; i < c.newSize; ++i)
                    ASSERT_EQ(q[i], 0) << "new bytes zeroed at " << i;
            }
            // Writes the last byte, to show that the whole new size is usable.
            q[c.newSize - 1] = 0xCD;
            GlobalUnlock(h);
        }
        if (c.locked)
            GlobalUnlock(h);
        EXPECT_EQ(GlobalFree(h), 0u);
    }
}

// A zero-initialised block is zero whatever its size, on memory an earlier block left dirty.
TEST(GlobalMemory, ZeroInitClearsBlocksOfEverySize)
{
    // The sizes lie on both sides of 4 MiB, where allocation changes from calloc to aligned memory
    // cleared by memset. One byte below the limit takes the first way; the limit itself and 9 MiB
    // + 5 take the second.
    for (const SIZE_T size : {SIZE_T(1), SIZE_T(4096), (SIZE_T(4) << 20) - 1, SIZE_T(4) << 20, (SIZE_T(9) << 20) + 5}) {
        SCOPED_TRACE(size);
        HGLOBAL dirty = GlobalAlloc(GMEM_FIXED, size);
        ASSERT_NE(dirty, 0u);
        std::memset(GlobalLock(dirty), 0xA5, size);
        // Freed before the next allocation, so the allocator can hand the same dirty memory back.
        GlobalFree(dirty);
        HGLOBAL h = GlobalAlloc(GHND, size);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(GlobalSize(h), size);
        auto* p = static_cast<unsigned char*>(GlobalLock(h));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(GlobalHandle(p), h);
        EXPECT_TRUE(std::all_of(p, p + size, [](unsigned char b) { return b == 0; }));
        GlobalUnlock(h);
        EXPECT_EQ(GlobalFree(h), 0u);
    }
}

TEST(GlobalMemory, MoveableResizedToZeroIsDiscardedAndCanGrowAgain)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    // An unlocked moveable block resized to 0 loses its memory but keeps its handle, which the
    // later calls go on using.
    ASSERT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
    // Compares the whole value, so the lock count in the low byte must be 0 as well.
    EXPECT_EQ(GlobalFlags(h), GMEM_DISCARDED);
    EXPECT_EQ(GlobalLock(h), nullptr);
    // Nothing is left to copy from a discarded block, so the zero flag must clear all 10 bytes and
    // not just a tail.
    ASSERT_EQ(GlobalReAlloc(h, 10, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, std::string(10, '\0').data(), 10), 0);
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalUnlock(h);

    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 4);
    // GMEM_MODIFY is handled before the size is looked at, so the 0 neither discards nor shrinks
    // the block.
    ASSERT_EQ(GlobalReAlloc(fixed, 0, GMEM_MODIFY | GMEM_MOVEABLE), fixed);
    EXPECT_EQ(GlobalSize(fixed), 4u) << "GMEM_MODIFY changes flags only";
    ASSERT_NE(GlobalLock(fixed), nullptr);
    EXPECT_EQ(GlobalFlags(fixed) & GMEM_LOCKCOUNT, 1u) << "now moveable, so locks count";
    GlobalUnlock(fixed);

    GlobalFree(h);
    GlobalFree(fixed);
}

TEST(GlobalMemory, FailureHookFailsExactlyTheNextCalls)
{
    const std::size_t before = kv::memory::liveBlocks();

    kv::memory::failNext(kv::memory::Operation::Allocate);
    EXPECT_EQ(GlobalAlloc(GHND, 16), 0u);
    EXPECT_EQ(kv::memory::liveBlocks(), before) << "a failed allocation leaves no block";
    HGLOBAL h = GlobalAlloc(GHND, 16);
    ASSERT_NE(h, 0u);

    // Two failures are requested and two locks fail; the third lock below proves that the counter
    // ran out.
    kv::memory::failNext(kv::memory::Operation::Lock, 2);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u) << "a failed lock is not counted";
    ASSERT_NE(GlobalLock(h), nullptr);
    GlobalUnlock(h);

    // A reallocation that needs new memory is an allocation; the block survives its failure.
    kv::memory::failNext(kv::memory::Operation::Allocate);
    // 1 MiB exceeds the block's 16 bytes, so new memory is requested and the pending failure is
    // used up here. A resize that fits in place would leave it pending.
    EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE), 0u);
    EXPECT_EQ(GlobalSize(h), 16u);

    kv::memory::failNext(kv::memory::Operation::Lock, 5);
    // failNext replaces the pending count and does not add to it, so 0 drops all five failures.
    kv::memory::failNext(kv::memory::Operation::Lock, 0);
    EXPECT_NE(GlobalLock(h), nullptr) << "a count of 0 cancels";
    GlobalUnlock(h);

    GlobalFree(h);
    EXPECT_EQ(kv::memory::liveBlocks(), before);
}

TEST(GlobalMemory, ThreadsGetDistinctBlocks)
{
    const std::size_t before = kv::memory::liveBlocks();
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    // One slot per thread, so no two threads write the same element and no lock is needed.
    std::vector<int> errors(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([t, &errors] {
            std::vector<HGLOBAL> mine;
            for (int i = 0; i < kRounds; ++i) {
                HGLOBAL h = GlobalAlloc(GHND, 8);
                auto* p = static_cast<int*>(GlobalLock(h));
                if (!p) {
                    ++errors[t];
                    continue;
                }
                // Thread and round together mark each block, so memory shared by two live handles
                // would show up as a wrong value.
                p[0] = t;
                p[1] = i;
                GlobalUnlock(h);
                mine.push_back(h);
            }
            // Starts only after this thread's 500 rounds, so its blocks are all live together and
            // a clash has time to appear.
            for (std::size_t i = 0; i < mine.size(); ++i) {
                auto* p = static_cast<int*>(GlobalLock(mine[i]));
                // The position in mine equals the round number as long as no earlier round failed;
                // a failed round has already been counted as an error.
                if (!p || p[0] != t || p[1] != int(i))
                    ++errors[t];
                GlobalUnlock(mine[i]);
                if (GlobalFree(mine[i]) != 0)
                    ++errors[t];
            }
        });
    }
    // Joining first makes every thread's writes to errors visible here and ensures that all its
    // blocks have been freed before they are counted.
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(errors[t], 0) << "thread " << t;
    EXPECT_EQ(kv::memory::liveBlocks(), before);
}

} // namespace

}  // namespace memory_test
