#pragma once
// Readiness of file descriptors, one-shot and periodic timers and posted calls, all delivered on
// the user-interface loop: what Windows programs get from WSAAsyncSelect, SetTimer and
// PostMessage to a hidden window. Callbacks run from the loop (the forms runtime's doEvents
// included), never inside the call that armed them. A watch or timer may be destroyed from its
// own callback.
//
// Needs the process's application object (the loop); without one nothing is delivered.

#include <cstdint>
#include <functional>
#include <memory>

namespace kv::ui {

inline constexpr unsigned kFdRead = 1;
inline constexpr unsigned kFdWrite = 2;
inline constexpr unsigned kFdUrgent = 4;

class FdWatch {
public:
    // `ready` receives one of kFdRead, kFdWrite, kFdUrgent per call.
    FdWatch(int fd, std::function<void(unsigned event)> ready);
    ~FdWatch();
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

    // The events watched from now on (0 = none). Read and urgent data are level-triggered: the
    // callback comes again while data waits. Write readiness comes once per arming.
    void watch(unsigned events);
    unsigned watched() const;
    int fd() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class LoopTimer {
public:
    LoopTimer();
    ~LoopTimer();
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    // Restarts the timer; `periodic` false fires once. A negative interval counts as 0.
    void start(int ms, bool periodic, std::function<void()> fire);
    void stop();
    bool active() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Runs `call` from the loop after the current event (PostMessage).
void postToLoop(std::function<void()> call);

// True when the process has an application object to deliver from.
bool loopAvailable();

} // namespace kv::ui
