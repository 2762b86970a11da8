// Klaunchz: the launcher bar. Refuses to start beside the family's other launcher or the open
// environment tool, hands a second start over to the running bar, and otherwise lives in the tray.
#include "launcher/bar.h"
#include "launcher/startup.h"

#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"

#include <QApplication>
#include <QSessionManager>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The bar hides into the tray: closing windows is no end.
    QApplication::setQuitOnLastWindowClosed(false);
    const klaunchz::LaunchIni ini = klaunchz::readLaunchIni((kv::paths::configDir() / "klaunchz.ini").string());
    klaunchz::StartCheck start = klaunchz::checkStart(ini);
    if (start.outcome != klaunchz::StartOutcome::Run) {
        if (!start.message.empty()) {
            kv::ui::MessageRequest r;
            r.text = start.message;
            r.caption = ini.launchCaption;
            r.flags = MB_OK | MB_ICONINFORMATION;
            kv::ui::messageBox(r);
        }
        return 0;
    }
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8("Kelvara ﾗﾝﾁ"));
    klaunchz::Launcher launcher(ini, klaunchz::desktopOutside());
    launcher.onClosed = [] { QCoreApplication::quit(); };
    if (!launcher.create(std::move(start.mutex)))
        return 0;
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(ini.launchCaption.c_str()));
    // The desktop's log-out, as WM_ENDSESSION reached the bar.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&launcher](QSessionManager&) { launcher.onEndSession(); });
    return app.exec();
}
