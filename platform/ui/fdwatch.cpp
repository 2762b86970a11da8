/*
 * Reports readiness of a file descriptor, runs timers and queues calls, all through Qt's event
 * loop. The watch and the timer each keep their state in an Impl that their Qt handlers reach by
 * raw pointer, so every handler first checks a shared flag that the destructor clears. Qt objects
 * are created on first use and then reused, and without a QCoreApplication none are made.
 */
#include "platform/ui/fdwatch.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace kv::ui {

struct FdWatch::Impl {
    int fd = -1;
    unsigned events = 0;
    std::function<void(unsigned)> ready;
    // The notifiers are deleted later: a watch may be destroyed from the notifier's own signal.
    QSocketNotifier* notifiers[3] = {nullptr, nullptr, nullptr};
    // Handlers hold this weakly and must test it before touching the Impl. The value counts as
    // well as the lifetime, since a handler still running keeps the flag itself alive.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace {
constexpr QSocketNotifier::Type kNotifierTypes[3] = {QSocketNotifier::Read, QSocketNotifier::Write,
                                                     QSocketNotifier::Exception};
// Runs parallel to kNotifierTypes and Impl::notifiers: one index picks the same event in all
// three.
constexpr unsigned kNotifierEvents[3] = {kFdRead, kFdWrite, kFdUrgent};
} // namespace

FdWatch::FdWatch(int fd, std::function<void(unsigned)> ready) : d(std::make_unique<Impl>())
{
    d->fd = fd;
    d->ready = std::move(ready);
}

FdWatch::~FdWatch()
{
    *d->alive = false;
    for (auto*& n : d->notifiers) {
        if (n) {
            // Deletion waits for the event loop, so the notifier is disabled now to stop further
            // signals.
            n->setEnabled(false);
            n->deleteLater();
            n = nullptr;
        }
    }
}

void FdWatch::watch(unsigned events)
{
    d->events = events;
    if (!QCoreApplication::instance() || d->fd < 0)
        return;
    for (int i = 0; i < 3; ++i) {
        const bool on = (events & kNotifierEvents[i]) != 0;
        if (on && !d->notifiers[i]) {
            auto* n = new QSocketNotifier(qintptr(d->fd), kNotifierTypes[i]);
            d->notifiers[i] = n;
            const unsigned ev = kNotifierEvents[i];
            Impl* impl = d.get();
            std::weak_ptr<bool> alive = d->alive;
            QObject::connect(n, &QSocketNotifier::activated, n, [impl, alive, ev, n] {
                auto a = alive.lock();
                if (!a || !*a)
                    return;
                if (ev == kFdWrite) {
                    // Write readiness is reported once per arming, as FD_WRITE is.
                    n->setEnabled(false);
                    // After watch(kFdRead | kFdWrite), the first write report leaves watched() at
                    // kFdRead; write is reported again only after another watch() that includes
                    // kFdWrite.
                    impl->events &= ~kFdWrite;
                }
                auto ready = impl->ready; // the callback may destroy the watch
                if (ready)
                    ready(ev);
            });
        }
        if (d->notifiers[i])
            d->notifiers[i]->setEnabled(on);
    }
}

unsigned FdWatch::watched() const { return d->events; }
int FdWatch::fd() const { return d->fd; }

struct LoopTimer::Impl {
    QTimer* timer = nullptr;
    std::function<void()> fire;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

LoopTimer::LoopTimer() : d(std::make_unique<Impl>()) {}

LoopTimer::~LoopTimer()
{
    *d->alive = false;
    if (d->timer) {
        d->timer->stop();
        d->timer->deleteLater();
    }
}

void LoopTimer::start(int ms, bool periodic, std::function<void()> fire)
{
    // Replaces the callback even while the timer runs, as the handler looks it up at each timeout.
    d->fire = std::move(fire);
    if (!QCoreApplication::instance())
        return;
    if (!d->timer) {
        d->timer = new QTimer;
        Impl* impl = d.get();
        std::weak_ptr<bool> alive = d->alive;
        QObject::connect(d->timer, &QTimer::timeout, d->timer, [impl, alive] {
            auto a = alive.lock();
            if (!a || !*a)
                return;
            auto f = impl->fire; // the callback may restart or destroy the timer
            if (f)
                f();
        });
    }
    d->timer->setSingleShot(!periodic);
    // Restarts a running timer; a negative delay counts as 0.
    d->timer->start(ms < 0 ? 0 : ms);
}

void LoopTimer::stop()
{
    if (d->timer)
        d->timer->stop();
}

bool LoopTimer::active() const { return d->timer && d->timer->isActive(); }

// The call is queued even from the application's own thread, so it never runs before this returns.
// With no application it is dropped, which loopAvailable() lets callers check first.
void postToLoop(std::function<void()> call)
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [c = std::move(call)] { c(); }, Qt::QueuedConnection);
}

bool loopAvailable() { return QCoreApplication::instance() != nullptr; }

} // namespace kv::ui
