// Kltool: the launcher's environment tool as a program, started by the launcher without arguments.
#include "launcher/Kltool/kltool.h"

#include "platform/paths/paths.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const auto lib = klaunchz::bindSettingsLibrary();
    if (!lib)
        return 1;
    const klaunchz::LaunchIni ini = klaunchz::readLaunchIni((kv::paths::configDir() / "klaunchz.ini").string());
    kltool::runKltool(*lib, ini);
    klaunchz::unbindSettingsLibrary();
    return 0;
}
