// What the component sets up in its host while it is loaded: its message boxes go through the
// platform's presenter (a window inside a host with a QApplication, the log otherwise), and the
// host's application name is the component's, as every window and box of the component shows it,
// until the module is unloaded and the previous name comes back. While the scanner program runs,
// the host's events are dispatched, as the frame's message loop did between its waits.
#include "viewcomp/frame/objects_p.h"
#include "viewcomp/frame/reporter.h"

#include "platform/ui/msgbox.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

namespace {

struct ComponentApplication {
    ComponentApplication()
    {
        ostcimgi::setMessageDisplay([](const std::string& text, const std::string& caption, UINT flags) {
            return kv::ui::messageBox(text, caption, flags);
        });
        ostcimgi::setScanPump([] {
            if (QCoreApplication::instance() != nullptr)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        });
        m_previousName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QString::fromUtf8(ostcimgi::kAppTitle));
    }
    ~ComponentApplication()
    {
        QCoreApplication::setApplicationName(m_previousName);
        ostcimgi::setMessageDisplay(nullptr);
        ostcimgi::setScanPump(nullptr);
    }
    QString m_previousName;
};

const ComponentApplication kApplication;

} // namespace
