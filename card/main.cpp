// Kpcard, the card program: the frame's start (single instance, hand-over, settings, extension
// menu) over the card main window frmNinshiki_Main.

#include "card/database/kpdb_apphost.h"
#include "card/frame/kankyou.h"
#include "card/frame/mainwin.h"
#include "card/frame/startup.h"
#include "card/frame/subclass.h"
#include "card/maintenance/cardsafe/backuprun.h"
#include "card/mainwindow/ninmain.h"
#include "card/output/frmoutput2.h"
#include "card/printing/prtforms.h"
#include "card/search/entries.h"

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A card backup or restore killed while it ran left the database read-only and its folder
    // half filled; a restore killed after it named the restored database, the old data behind.
    (void)cardsafe::RecoverInterruptedRun();
    // The database layer's messages, questions and folder chooser are the program's own.
    KpDB_InstallProgramHost();
    // The menu commands of the search and output windows.
    CardSearch_RegisterEntries();
    CardOutput_RegisterEntries();
    // The output list's 印刷 command opens the print dialog.
    PrintInstallOutputList();
    setScreenSizeProvider([](int32_t& w, int32_t& h) {
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            w = s->geometry().width();
            h = s->geometry().height();
        }
    });
    std::unique_ptr<NinMainWindow> window;
    FrmNinshiki_Main* mainWindow = nullptr;
    StartOutcome outcome = Kankyou_StartRoad(
        Kankyou_CommandLine(argc, argv),
        [&mainWindow] {
            auto w = std::make_unique<FrmNinshiki_Main>();
            mainWindow = w.get();
            return w;
        },
        window);
    if (outcome != StartOutcome::Running)
        return 0;
    mainWindow->startFinished();
    kv::ipc::Window* endpoint = SubClass_Endpoint();
    QSocketNotifier notifier(endpoint->fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [endpoint] { endpoint->dispatch(0); });
    // A close request answered during the load (WM_CLOSE from another program) ends the
    // program once the load is done; the event loop was not running to see the window go.
    int rc = mainWindow && mainWindow->closed() ? 0 : app.exec();
    // The database is closed before the settings name it for the next start.
    bool wasOpen = false;
    bool wasReadOnly = false;
    window->closeDatabase(wasOpen, wasReadOnly);
    NinMain_FormUnload(*window);
    return rc;
}
