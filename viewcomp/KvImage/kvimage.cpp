// KvImage [/m:<host mode>] [/p] [file ...]
//   /m:   the host mode the frame runs in, decimal or 0x-hexadecimal (default: the image program's)
//   /p    prints the files on the default printer and ends, as the shell's print verb asks
// Without /p the files are opened into one document and the window stays until the user closes
// it. The exit status is 0 when the frame ran, 1 when the component cannot be made.
#include "viewcomp/frame/ostcimgi.h"

#include "platform/base/log.h"
#include "platform/com/com.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWsVisible = 0x10000000;

struct Arguments {
    int32_t mode = HOST_IMAGE_PROGRAM;
    bool print = false;
    std::vector<std::string> files;
};

bool parse(int argc, char** argv, Arguments& out)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "/p" || a == "/P") {
            out.print = true;
        } else if (a.rfind("/m:", 0) == 0 || a.rfind("/M:", 0) == 0) {
            char* end = nullptr;
            const unsigned long mode = std::strtoul(a.c_str() + 3, &end, 0);
            if (end == a.c_str() + 3 || *end != 0)
                return false;
            out.mode = int32_t(mode);
        } else {
            out.files.push_back(a);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Arguments args;
    if (!parse(argc, argv, args)) {
        std::fprintf(stderr, "usage: KvImage [/m:<host mode>] [/p] [file ...]\n");
        return 2;
    }
    // Started from a suite that was never set up, the component is registered from this folder.
    kv::com::registerServerIfMissing(CLSID_OstcImage, "Ostcimgi.so");
    IImageFrame* frame = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_OstcImage, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFrame,
                                        reinterpret_cast<void**>(&frame));
    if (FAILED(hr) || frame == nullptr) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
        kv::log::error("KvImage", std::string("the viewer component cannot be made: ") + code);
        return 1;
    }
    HWND window = 0;
    // A first size that shows the page list beside the page, within a small screen, centred.
    const QRect area = app.primaryScreen() ? app.primaryScreen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const int width = std::min(1000, area.width() * 9 / 10), height = std::min(700, area.height() * 9 / 10);
    const int left = area.x() + (area.width() - width) / 2, top = area.y() + (area.height() - height) / 2;
    if (FAILED(frame->SetHostMode(args.mode)) ||
        FAILED(frame->CreateHWND("Kelvara Pro Image", args.print ? 0 : kWsVisible, left, top, width, height, 0, 0, &window)) ||
        FAILED(frame->CreateClient())) {
        frame->Release();
        return 1;
    }
    if (args.print) {
        std::vector<char> paths(args.files.size() * 260, 0);
        for (size_t i = 0; i < args.files.size(); ++i)
            std::snprintf(paths.data() + i * 260, 260, "%s", args.files[i].c_str());
        frame->CmdPrint(int32_t(args.files.size()), paths.data());
    } else {
        for (const std::string& file : args.files)
            frame->OpenFile(file.c_str());
    }
    // The frame ends the loop: when its window closes, or after printing.
    app.exec();
    frame->Release();
    CoFreeUnusedLibraries();
    return 0;
}
