// qv_ftp: the FTP publishing client. This build runs its start-up spine and its batch side
// (command files, the checks of every start, the result file and error log); the main window
// with its views and registration pages is added on top of it.
#include "ftp/client/startup.h"
#include "ftp/shellfolder/kvraftp.h"
#include "platform/paths/paths.h"
#include "platform/ui/forms/forms.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The loop the FTP components' sockets and timers are delivered on.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Kelvara Pro FTP");
    (void)imsf_CheckFullMode(); // the function mode matters to the main window only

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
    // The hand-over file of drags between windows lives in the private runtime folder; a new
    // start finds none left over.
    std::error_code ec;
    std::filesystem::remove(kv::paths::runtimeDir() / "$FTPDD.dat", ec);
    return qvftp::runHeadless(args, kv::paths::configDir(), "qv_ftp", base);
}
