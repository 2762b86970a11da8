#pragma once
// The keep-alive of the interactive connection: while it is on, every `Timer` seconds a NOOP goes
// out on the connection unless the window is busy, so that servers do not drop an idle session.
// The period follows the forms runtime's time scale.

#include "platform/ftp/component.h"
#include "platform/ui/fdwatch.h"

#include <functional>

namespace qvftp {

class KeepAlive {
public:
    explicit KeepAlive(kv::ftp::FtpComponent& ftp, std::function<bool()> busy = {})
        : m_ftp(ftp), m_busy(std::move(busy))
    {
    }
    // Restarts with the interval in seconds; 0 or less stops.
    void start(int seconds);
    void stop() { m_timer.stop(); }
    bool running() const { return m_timer.active(); }

private:
    kv::ftp::FtpComponent& m_ftp;
    std::function<bool()> m_busy;
    kv::ui::LoopTimer m_timer;
};

} // namespace qvftp
