// qv_ftp: the FTP publishing client: its start-up spine, its batch side (command files, the
// checks of every start, the result file and error log) and, for a start without arguments,
// the main window.
#include "ftp/client/mainwindow.h"
#include "ftp/client/startup.h"
#include "ftp/shellfolder/kvraftp.h"
#include "platform/paths/paths.h"
#include "platform/ui/forms/forms.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The loop the FTP components' sockets and timers are delivered on.
    const bool interactive = args.empty();
    // Only the command-file starts run without a window.
    const bool windowed = interactive || (args[0] != "/c" && args[0] != "/c+");
    std::unique_ptr<QCoreApplication> app;
    if (windowed)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName("Kelvara Pro FTP");
    const bool fullMode = imsf_CheckFullMode() == 1;
    const bool second = interactive && qvftp::isSecondInstance();

    qvftp::BatchSettings base;
    base.workFolder = kv::paths::tempDir();
    base.wait = [](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            kv::ui::forms::doEvents();
            if (ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < end);
    };
    // The hand-over file of drags between windows lives in the private runtime folder; a first
    // instance finds none left over.
    std::error_code ec;
    if (!second)
        std::filesystem::remove(kv::paths::runtimeDir() / "$FTPDD.dat", ec);
    const auto mainWindow = [&](qvftp::ClientSettings& settings, const std::filesystem::path& workFolder,
                                qvftp::StartArguments& arguments, qvftp::BatchOutcome& outcome) {
        qvftp::MainWindow window(settings, kv::paths::configDir(), fullMode, arguments.state, second);
        window.workFolder = workFolder;
        window.keepFolder = kv::paths::dataDir() / "qv_ftp";
        window.runtimeFolder = kv::paths::runtimeDir();
        window.setStart(arguments, outcome);
        window.show();
        app->exec();
        window.formClose();
    };
    return qvftp::runHeadless(args, kv::paths::configDir(), "qv_ftp", base, mainWindow, second);
}
