/*
 * Turns the command line into an Arguments value and drives the COM image frame with it.
 * parseArguments yields nothing for a line it cannot read; otherwise Host::start creates the
 * frame, sets its mode, gives it a window and client, and then prints or opens the files. A
 * requested scan is left to a zero timer, so the caller has to run the event loop after start
 * succeeds. Host holds one frame reference and, in the plug-in modes, the window around it, both
 * given up in its destructor.
 */
#include "viewcomp/KvImage/kvimagehost.h"

#include "platform/base/log.h"
#include "platform/com/com.h"
#include "platform/ui/mfc/frame.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvimage {
namespace {

constexpr DWORD kWsVisible = 0x10000000;
constexpr const char* kTitle = "Kelvara Pro Image";

// The text after a switch's colon, when the argument is that switch.
std::optional<std::string> valueOf(const std::string& arg, char name)
{
    // The name has to be given in lower case, since only the argument's letter is folded. "/o:"
    // passes with size 3 and gives an empty string, which differs from no match; "/o" alone does
    // not match.
    if (arg.size() < 3 || arg[0] != '/' || std::tolower(static_cast<unsigned char>(arg[1])) != name || arg[2] != ':')
        return std::nullopt;
    return arg.substr(3);
}

bool isSwitch(const std::string& arg, char name)
{
    return arg.size() == 2 && arg[0] == '/' && std::tolower(static_cast<unsigned char>(arg[1])) == name;
}

// Runs queued from OnClose. Without a running loop on this thread the exit would have no effect,
// so it is skipped.
void endLoop()
{
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

} // namespace

// The host's own window of the plug-in modes. The frame works in it; closing it ends the program
// (those modes keep nothing a closing window could lose: the frame asks nothing there).
class HostWindow final : public kv::ui::mfc::FrameWnd {
public:
    bool OnClose() override
    {
        // Queued, so the loop ends only after the close handling has returned.
        QMetaObject::invokeMethod(QCoreApplication::instance(), endLoop, Qt::QueuedConnection);
        return true;
    }
};

std::optional<Arguments> parseArguments(const std::vector<std::string>& args)
{
    Arguments out;
    // Accepts one scan request per command line; a second one, even of the same kind, fails the
    // whole parse.
    auto setScan = [&out](StartScan scan, std::string folder) {
        if (out.scan != StartScan::None)
            return false;
        out.scan = scan;
        out.folder = std::move(folder);
        return true;
    };
    for (const std::string& a : args) {
        if (isSwitch(a, 'p')) {
            out.print = true;
        } else if (isSwitch(a, 'd')) {
            if (!setScan(StartScan::Driver, {}))
                return std::nullopt;
        } else if (auto mode = valueOf(a, 'm')) {
            char* end = nullptr;
            // Base 0 takes decimal, 0x hex and leading-zero octal: "0x10" gives 16 and "010" gives
            // 8. Trailing text such as "12x" leaves end on the x and is rejected.
            const unsigned long value = std::strtoul(mode->c_str(), &end, 0);
            if (mode->empty() || *end != 0 || value > 0xFFFFFFFFul)
                return std::nullopt;
            // Values above 0x7FFFFFFF keep their bit pattern and turn negative: 0xFFFFFFFF becomes
            // -1.
            out.mode = int32_t(uint32_t(value));
        } else if (auto folder = valueOf(a, 'o')) {
            if (!setScan(StartScan::OpenFolder, *folder))
                return std::nullopt;
        } else if (auto folder = valueOf(a, 's')) {
            if (folder->empty() || !setScan(StartScan::IntoFolder, *folder))
                return std::nullopt;
        } else {
            // Whatever matches no switch counts as a file, so absolute paths starting with a slash
            // get through, and so does an unknown switch.
            out.files.push_back(a);
        }
    }
    if (out.print && out.scan != StartScan::None)
        return std::nullopt;
    return out;
}

bool usesOwnWindow(int32_t mode)
{
    return mode == HOST_IMAGE_PLUGIN || mode == HOST_SCAN_PLUGIN || mode == HOST_SCAN_PLUGIN_VIEW;
}

// Centres a window of at most 1000 by 700, limited to nine tenths of the area. For 1024 by 768 at
// the origin that is 921 by 691, placed at 51, 38.
QRect firstStartRect(const QRect& area)
{
    const int width = std::min(1000, area.width() * 9 / 10), height = std::min(700, area.height() * 9 / 10);
    return QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height);
}

Host::Host() = default;

Host::~Host()
{
    if (m_frame != nullptr) {
        // The frame is detached and released before the window it was attached to is destroyed.
        if (m_own)
            m_frame->AttachHWND(0);
        m_frame->Release();
    }
    m_own.reset();
}

HWND Host::window() const
{
    HWND window = 0;
    if (m_frame != nullptr)
        m_frame->GetHWND(&window);
    return window;
}

bool Host::start(const Arguments& args, const QRect& rect)
{
    // Started from a suite that was never set up, the component is registered from this folder.
    kv::com::registerServerIfMissing(CLSID_OstcImage, "Ostcimgi.so");
    const HRESULT hr = CoCreateInstance(CLSID_OstcImage, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFrame,
                                        reinterpret_cast<void**>(&m_frame));
    if (FAILED(hr) || m_frame == nullptr) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
        kv::log::error("KvImage", std::string("the viewer component cannot be made: ") + code);
        // Keeps the destructor from touching a frame that was not made. The later failures leave
        // m_frame set, and the destructor releases it.
        m_frame = nullptr;
        return false;
    }
    if (FAILED(m_frame->SetHostMode(args.mode))) {
        kv::log::error("KvImage", "the viewer component refuses the host mode");
        return false;
    }
    const DWORD style = args.print ? 0 : kWsVisible;
    HRESULT made;
    if (usesOwnWindow(args.mode)) {
        m_own = std::make_unique<HostWindow>();
        // A failed Create becomes E_FAIL, so both window branches share the check below.
        made = m_own->Create(kTitle) ? m_frame->AttachHWND(m_own->GetSafeHwnd()) : E_FAIL;
        if (SUCCEEDED(made)) {
            m_own->MoveWindow(rect.x(), rect.y(), rect.width(), rect.height());
            if (style & kWsVisible)
                m_own->ShowWindow(SW_SHOW);
        }
    } else {
        HWND window = 0;
        made = m_frame->CreateHWND(kTitle, style, rect.x(), rect.y(), rect.width(), rect.height(), 0, 0, &window);
    }
    if (FAILED(made) || FAILED(m_frame->CreateClient())) {
        kv::log::error("KvImage", "the viewer's window cannot be made");
        return false;
    }
    if (args.print) {
        // CmdPrint gets one block of 260-byte slots, one per file: the second path starts at
        // offset 260. Each slot holds up to 259 characters and a terminating zero.
        std::vector<char> paths(args.files.size() * 260, 0);
        for (size_t i = 0; i < args.files.size(); ++i)
            std::snprintf(paths.data() + i * 260, 260, "%s", args.files[i].c_str());
        m_frame->CmdPrint(int32_t(args.files.size()), paths.data());
        return true;
    }
    for (const std::string& file : args.files)
        m_frame->OpenFile(file.c_str());
    if (args.scan == StartScan::None)
        return true;
    // From inside the loop: a scan that stores its pages ends the window, and the end is taken
    // only by a running loop.
    IImageFrame* frame = m_frame;
    // This extra reference keeps the frame alive until the timer runs, whatever happens to the
    // Host; the lambda gives it back after the scan call. The folder is copied for the same
    // reason.
    frame->AddRef();
    QTimer::singleShot(0, [frame, scan = args.scan, folder = args.folder] {
        switch (scan) {
        case StartScan::OpenFolder: frame->SetOpenFolder(folder.c_str()); break;
        case StartScan::IntoFolder: frame->NotifyManager(3, folder.c_str()); break;
        case StartScan::Driver: frame->SetScanDriver(); break;
        case StartScan::None: break;
        }
        frame->Release();
    });
    return true;
}

} // namespace kvimage
