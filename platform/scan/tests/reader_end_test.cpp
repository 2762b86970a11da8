// A scan must not end a backend's reader thread while that thread is still at work.
//
// SANE's test backend, like others built on SANE's thread helper, fills a pipe from a reader
// thread and cancels that thread (asynchronously) from the read that takes a page's last bytes.
// After its last write the thread frees its buffer; a cancel landing inside free() leaves the
// allocator's lock taken and the next pass hangs. This program makes the window wide and sees it:
// large frees on other threads than the main one take a while, and the cancel first gives the
// thread time to get into such a free, then counts the cancels that find one under way.

#include "platform/scan/scan.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

extern "C" void __libc_free(void*);

namespace {
std::atomic<int> g_slowFrees{0};
std::atomic<int> g_cancels{0};
std::atomic<int> g_cancelsInFree{0};
} // namespace

extern "C" void free(void* p)
{
    if (p && gettid() != getpid() && malloc_usable_size(p) >= 16 * 1024) {
        // Work, not a sleep: a thread asleep in the kernel may be cancelled.
        ++g_slowFrees;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        while (std::chrono::steady_clock::now() < until) {
        }
        __libc_free(p);
        --g_slowFrees;
        return;
    }
    __libc_free(p);
}

extern "C" int pthread_cancel(pthread_t thread)
{
    using Cancel = int (*)(pthread_t);
    static const auto real = reinterpret_cast<Cancel>(dlsym(RTLD_NEXT, "pthread_cancel"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++g_cancels;
    if (g_slowFrees > 0)
        ++g_cancelsInFree;
    return real(thread);
}

namespace {

// The test backend opened for grey pages of the source, resolution and size (mm).
void openGrey(kv::scan::Session& s, const char* source, int dpi, double width, double height)
{
    ASSERT_EQ(s.open(), kv::scan::Status::Good);
    kv::scan::Options o;
    o.source = source;
    o.mode = kv::scan::Mode::Grey;
    o.dpi = dpi;
    o.width = width;
    o.height = height;
    ASSERT_EQ(s.apply(o), kv::scan::Status::Good);
}

TEST(ScanReader, FeederPagesEndTheirReaderOnlyOnceItIsDone)
{
    kv::scan::Session s;
    ASSERT_NO_FATAL_FAILURE(openGrey(s, "Automatic Document Feeder", 200, 91, 55));
    int pages = 0;
    std::size_t bytes = 0;
    EXPECT_EQ(s.scan([&](kv::scan::Page&& p) {
        ++pages;
        bytes += p.rows.size();
        return true;
    }),
              kv::scan::Status::Good);
    EXPECT_EQ(pages, 10);
    EXPECT_GT(bytes, 0u);
    EXPECT_GE(g_cancels.load(), pages);
    EXPECT_EQ(g_cancelsInFree.load(), 0);
}

// A read that fails at once leaves the reader writing (a small page: it gets to its free()).
TEST(ScanReader, AFailedPassEndsItsReaderOnlyOnceItIsDone)
{
    kv::scan::Session s;
    ASSERT_NO_FATAL_FAILURE(openGrey(s, "Flatbed", 100, 20, 20));
    ASSERT_EQ(s.setOption("read-return-value", "SANE_STATUS_IO_ERROR"), kv::scan::Status::Good);
    const int before = g_cancels;
    EXPECT_EQ(s.scan([](kv::scan::Page&&) { return true; }), kv::scan::Status::IoError);
    EXPECT_GT(g_cancels.load(), before);
    EXPECT_EQ(g_cancelsInFree.load(), 0);
}

} // namespace
