#pragma once
// KvImage, the suite's image program as the host of the viewer component: it reads its command
// line, makes the frame through the registered class, gives it a window (its own in the plug-in
// host modes, the frame's in the others), the client, the files, and the one scan it was asked to
// start with.
//
//   KvImage [/m:<host mode>] [/p] [/o:[<folder>]] [/s:<folder>] [/d] [file ...]
//   /m:  the host mode, decimal or 0x-hexadecimal (default: the image program's)
//   /p   prints the files on the default printer and ends, as the shell's print verb asks
//   /o:  the launch button's scan: with a folder, a new scan shown with that folder as the
//        document's folder; without one, the scan the stored launch settings describe
//   /s:  scans into the folder, stores the pages there, tells the host mode's filing manager of
//        the new files and ends
//   /d   scans with the scanner driver named in the user's qv_image.ini ([Driver] Twain)

#include "viewcomp/frame/ostcimgi.h"

#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvimage {

enum class StartScan { None, OpenFolder, IntoFolder, Driver };

struct Arguments {
    int32_t mode = HOST_IMAGE_PROGRAM;
    bool print = false;
    StartScan scan = StartScan::None;
    std::string folder; // of /o: and /s:
    std::vector<std::string> files;
};

// Nothing for a command line that cannot be read: an unreadable mode, /s: without a folder, two
// scans, a scan together with printing.
std::optional<Arguments> parseArguments(const std::vector<std::string>& args);

// The plug-in host modes, whose frame lives in a window of the host's (AttachHWND).
bool usesOwnWindow(int32_t mode);

// The window of the first start on a screen whose free area is given: it shows the page list
// beside the page, within a small screen, centred.
QRect firstStartRect(const QRect& area);

class HostWindow;

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Makes the frame with its window at the rectangle and its client, then opens or prints the
    // files. The scan asked for runs once the caller's event loop runs (a scan that stores its
    // pages ends that loop, which must be running to take the end). False when the frame cannot
    // be made; the reason is logged.
    bool start(const Arguments& args, const QRect& rect);

    IImageFrame* frame() const { return m_frame; }
    // The frame's window.
    HWND window() const;

private:
    IImageFrame* m_frame = nullptr;
    std::unique_ptr<HostWindow> m_own;
};

} // namespace kvimage
