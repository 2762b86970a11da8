// KvraMan, the document desk: a folder tree of the desk folder beside a paper view with one tile
// per document of the shown folder, a tool bar and a status line (selection count, folder). One
// desk runs at a time: a second start raises the first (and asks it to scan) and ends. Starting
// closes the filing manager; closing writes the desk's state to the registry and removes the
// desk's temporary folders. Every menu command goes through the command table (kvracommands.h).

#include "desk/program/deskwindow.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "desk/program/deskregistry.h"
#include "desk/program/kvracmdline.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/paths/samples.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM (the session ending, a shutdown) reaches the event loop through a socket pair: the
// handler only writes a byte, the loop then ends the desk as the session manager's quit does.
int g_termPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    (void)!::write(g_termPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kvraman;
    // ExeType: a negative value ends the start silently; a missing one is written as 1.
    int32_t exeType = 1;
    if (!readDeskDword("ExeType", exeType)) exeType = 1;
    if (exeType < 0) return 0;
    writeDeskDword("ExeType", exeType);

    int32_t deskRunning = 0;
    readDeskDword("Desk Exec", deskRunning);

    // The filing manager closes when the desk starts.
    for (HWND manager : kv::ipc::windows(kZuvManagerWindow.className, kZuvManagerWindow.title))
        (void)kv::ipc::postMessage(manager, WM_CLOSE, 0, 0);

    const CKvraCommandLineInfo commandLine = parseKvraCommandLine(argc, argv);
    if (HWND running = kv::ipc::findWindow(kZuvDeskWindow.className, kZuvDeskWindow.title);
        running && deskRunning == 1) {
        // Sent with a time limit: a desk that hangs must not hang this start too.
        (void)kv::ipc::sendMessage(running, kMsgRaise, 0, 0, {}, 5000);
        if (commandLine.scanRequest) (void)kv::ipc::postMessage(running, kMsgScan, 0, 0);
        return 0;
    }
    writeDeskDword("Desk Exec", 1);
    if (OpenMofedlib() < 0) return 1;

    QApplication app(argc, argv);
    kv::ui::installFontSubstitutions();
    // A new user's desk (no desk folder set yet) starts with the sample documents of the kinds it
    // makes documents of.
    if (readDeskString("UF0").empty())
        kv::paths::seedSamples(kv::paths::dataDir() / "KvraDesk", "desk", {".tif", ".jpg"});
    DeskWindow window(commandLine);

    auto endpoint = kv::ipc::Window::create(kZuvDeskWindow.className, kZuvDeskWindow.title,
                                            [&](const kv::ipc::Message& m) -> LRESULT {
                                                if (m.msg == WM_CLOSE) {
                                                    QTimer::singleShot(0, &window, &QWidget::close);
                                                    return 0;
                                                }
                                                return window.answerMessage(m.msg, m.wParam, m.lParam, m.data);
                                            });
    if (!endpoint) {
        std::fprintf(stderr, "KvraMan: the main window cannot be registered\n");
        return 1;
    }
    QSocketNotifier notifier((*endpoint)->fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&]() { (*endpoint)->dispatch(0); });

    // The end of the session: what a close writes, and the magnifier mode, before the desk goes.
    window.followSessionManager(app);
    std::unique_ptr<QSocketNotifier> termNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termPipe) == 0) {
        termNotifier = std::make_unique<QSocketNotifier>(g_termPipe[0], QSocketNotifier::Read);
        QObject::connect(termNotifier.get(), &QSocketNotifier::activated, [&]() {
            char byte;
            (void)!::read(g_termPipe[0], &byte, 1);
            window.endSession();
            if (QApplication::activeModalWidget()) {
                // A box of some command is open: its own loop outlives quit(), and the command may
                // open the next box. The pending work is committed and the state saved: end here.
                CloseMofedlib();
                ::_exit(0);
            }
            QCoreApplication::quit();
        });
        struct sigaction action{};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
    }

    window.start();
    const int result = app.exec();
    window.saveState();
    CloseMofedlib();
    return result;
}
