/*
 * A process-wide count of calls makes one chosen call fail. FaultInjector fills the shared state
 * and disarms it again, and the file operations ask injectedFault before the call it stands for.
 * With nth = 2 the first call at the armed point passes, the second sets errno and returns the
 * code, and the third passes.
 */
#include "platform/fileops/faultinject.h"
#include "platform/fileops/fileops_p.h"

#include <atomic>
#include <cerrno>

namespace kv::fileops {

namespace {

struct FaultState {
    std::atomic<bool> armed{false};
    std::atomic<int> point{0};
    std::atomic<int> nth{0};
    std::atomic<int> code{0};
    std::atomic<int> calls{0};
};

FaultState& faultState()
{
    static FaultState s;
    return s;
}

} // namespace

namespace detail {

int injectedFault(testing::FaultPoint point)
{
    FaultState& s = faultState();
    if (!s.armed.load(std::memory_order_relaxed) || s.point.load() != int(point))
        return 0;
    // Counted from 1, because fetch_add returns the count before this call.
    const int n = s.calls.fetch_add(1) + 1;
    if (n != s.nth.load())
        return 0;
    errno = s.code.load();
    return s.code.load();
}

} // namespace detail

namespace testing {

FaultInjector::FaultInjector(FaultPoint point, int nth, int errorCode)
{
    FaultState& s = faultState();
    s.point = int(point);
    s.nth = nth;
    s.code = errorCode;
    s.calls = 0;
    s.armed = true;
}

FaultInjector::~FaultInjector()
{
    faultState().armed = false;
}

int FaultInjector::calls() const
{
    return faultState().calls.load();
}

bool FaultInjector::fired() const
{
    const FaultState& s = faultState();
    return s.nth.load() > 0 && s.calls.load() >= s.nth.load();
}

} // namespace testing

} // namespace kv::fileops
