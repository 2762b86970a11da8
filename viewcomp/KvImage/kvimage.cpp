// KvImage: the command line is described in kvimagehost.h. The exit status is 0 when the frame
// ran, 1 when the component or its window cannot be made, 2 for a command line it cannot read.
#include "viewcomp/KvImage/kvimagehost.h"

#include "platform/com/com.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const auto args = kvimage::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!args) {
        std::fprintf(stderr, "usage: KvImage [/m:<host mode>] [/p] [/o:[<folder>]] [/s:<folder>] [/d] [file ...]\n");
        return 2;
    }
    const QRect area = app.primaryScreen() ? app.primaryScreen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect rect = kvimage::firstStartRect(area);
    int status = 0;
    {
        kvimage::Host host;
        if (!host.start(*args, rect))
            status = 1;
        else
            app.exec(); // the frame ends the loop: when its window closes, after printing or a stored scan
    }
    CoFreeUnusedLibraries();
    return status;
}
