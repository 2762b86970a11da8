/*
 * Sends NOOPs on a scaled timer while connected and not busy; stopping first lets zero seconds
 * switch it off.
 */
#include "ftp/client/keepalive.h"

#include "platform/ui/forms/forms.h"

namespace qvftp {

void KeepAlive::start(int seconds)
{
    m_timer.stop();
    if (seconds <= 0)
        return;
    m_timer.start(int(seconds * 1000 * kv::ui::forms::timeScale()), true, [this] {
        if ((m_busy && m_busy()) || !m_ftp.Connected())
            return;
        m_ftp.Noop();
    });
}

} // namespace qvftp
