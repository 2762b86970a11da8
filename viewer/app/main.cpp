// KvView, the image viewer: start-up (CKvViewApp::InitInstance). One instance per user: a second
// start hands its file arguments to the running one through the DDE service "KvView" and ends.
// The image-file server and the display engine are registered from the program's folder when
// their registration is missing, so the program starts straight from the build tree.

#include "viewer/app/mainframe.h"
#include "viewer/logic/ddeopen.h"
#include "viewer/docs/outputs.h"

#include "viewer/Q7rmdisp/dispengine.h"
#include "companions/V7idized/V7idized.h"
#include "imaging/container/ifio/ifio.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/ipc/ipc.h"
#include "platform/ui/owner.h"

#include <QApplication>
#include <QSocketNotifier>

#include <filesystem>
#include <string>
#include <vector>

namespace {

template <class T>
struct Held {
    T* p = nullptr;
    ~Held()
    {
        if (p)
            p->Release();
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> paths(argv + 1, argv + argc);
    auto instance = kv::ipc::SingleInstance::acquire(kvview::kInstanceMutex);
    if (instance && !instance->isFirst()) {
        // A failure of the hand-over is silent; the second start ends anyway.
        std::error_code ec;
        const std::string here = std::filesystem::current_path(ec).string();
        (void)kv::ipc::ddeExecute(kvview::kDdeService, kvview::makeDdeOpenCommand(kvview::absoluteArguments(paths, here)));
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvara Pro DarezIrovad"));
    kv::com::registerServerIfMissing(CLSID_ImageFile, "Q7rmIfio.so");
    kv::com::registerServerIfMissing(CLSID_KvDisplayEngine, "Q7rmdisp.so");

    CMainFrame frame;
    // The frame's handle for the boxes and dialogs of the server and the libraries: registered in
    // this process's window table, where nothing else of the viewer takes a handle.
    constexpr HWND kFrameHandle = 0x4B560001;
    kv::ui::registerWindowHandle(kFrameHandle, &frame);
    // CKvViewApp::InitComServers: the display engine's application object and the server's owner.
    Held<IKvPageServer> pageServer;
    Held<IImageFileOwner> fileOwner;
    DWORD lastDetail = 0;
    if (CoCreateInstance(CLSID_KvDisplayEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IKvPageServer,
                         reinterpret_cast<void**>(&pageServer.p)) != S_OK ||
        pageServer.p->SetMainWindow(kFrameHandle, &lastDetail) != S_OK ||
        CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFileOwner,
                         reinterpret_cast<void**>(&fileOwner.p)) != S_OK) {
        zuvDspMessage(4355, 0, "InitInstance()", 0);
        return 1;
    }
    fileOwner.p->SetOwnerWindow(kFrameHandle);

    // The execute interface of the running instance.
    std::unique_ptr<kv::ipc::DdeServer> dde;
    if (auto server = kv::ipc::DdeServer::create(kvview::kDdeService, [&frame](std::string_view command) {
            const kvview::DdeOpen open = kvview::parseDdeOpen(command);
            if (!open.handled)
                return;
            if (frame.isMinimized())
                frame.showNormal();
            frame.raise();
            frame.QWidget::activateWindow();
            for (const std::string& path : open.paths)
                frame.documents().OpenDocumentFile(path);
        }))
        dde = std::move(*server);
    std::unique_ptr<QSocketNotifier> ddeNotifier;
    if (dde) {
        ddeNotifier = std::make_unique<QSocketNotifier>(dde->fd(), QSocketNotifier::Read);
        QObject::connect(ddeNotifier.get(), &QSocketNotifier::activated, [&dde] { dde->dispatch(0); });
    }

    frame.show();
    for (const std::string& path : paths)
        frame.documents().OpenDocumentFile(path);
    const int rc = app.exec();
    // The files handed to mail, recognition and programs were read while the viewer ran.
    kvview::CKvViewOutputs::removeHandedOverFiles();
    return rc;
}
