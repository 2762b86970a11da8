// Kvessa, the filing manager: a main view of the filed folder ("View Folder") beside the work pane
// ("Pane View Folder"), both made by the folder view component Q7RMVIEW, which is loaded by file
// name from the program's folder. Its main window answers the viewer's notices.

#include "filing/manager/kvessa.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/ipc/ipc.h"

#include <QApplication>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

namespace {

const CLSID kKvpClass = kv::com::guid("{202C7872-8030-4692-99CC-A7BDD4040F1E}");

// The KVP class the filing layer creates by class id: registered from the program's folder
// when the registration is missing or names a module that is gone.
void registerCompanions()
{
    const std::string path = kv::com::inprocServerPath(kKvpClass);
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec)) return;
    HMODULE module = LoadLibraryA("kvpcom.so");
    if (!module) return;
    if (auto reg = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"))) reg();
}

IKvessaView* makeView(PFN_DllGetClassObject getClass)
{
    IClassFactory* factory = nullptr;
    if (getClass(CLSID_KvessaFolderView, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK || !factory)
        return nullptr;
    IKvessaView* view = nullptr;
    factory->CreateInstance(nullptr, IID_IKvessaView, reinterpret_cast<void**>(&view));
    factory->Release();
    return view;
}

QWidget* paneBox(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    // A desk that started the manager closes now.
    for (HWND desk : kv::ipc::windows(kZuvDeskWindow.className, kZuvDeskWindow.title))
        (void)kv::ipc::postMessage(desk, WM_CLOSE, 0, 0);

    registerCompanions();
    HMODULE component = LoadLibraryA("Q7RMVIEW.so");
    auto getClass = component ? reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(component, "DllGetClassObject"))
                              : nullptr;
    if (!getClass) {
        std::fprintf(stderr, "Kvessa: the folder view component Q7RMVIEW cannot be loaded\n");
        return 1;
    }

    CZuvCommon common;
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8(common.GetWindowTitle(0)));
    auto* split = new QSplitter(Qt::Horizontal, &window);
    QWidget* mainBox = paneBox(split);
    QWidget* workBox = paneBox(split);
    window.setCentralWidget(split);
    window.resize(1000, 700);

    kvessa::ManagerPanes panes;
    panes.main = makeView(getClass);
    panes.work = makeView(getClass);
    if (!panes.main || !panes.work) {
        std::fprintf(stderr, "Kvessa: the folder view component makes no view\n");
        return 1;
    }
    const std::string mainFolder = kvessa::paneFolder("View Folder", "Sample");
    const std::string workFolder = kvessa::paneFolder("Pane View Folder", "work");
    panes.main->CreateViewWindow(mainBox, mainFolder.c_str(), "View Folder",
                                 static_cast<unsigned long>(kvessa::settingInt("DSPFILEKIND", 1)));
    panes.work->CreateViewWindow(workBox, workFolder.c_str(), "Pane View Folder",
                                 static_cast<unsigned long>(kvessa::settingInt("WorkFileMode", 1)));

    auto endpoint = kv::ipc::Window::create(kZuvManagerWindow.className, common.GetWindowTitle(0),
                                            [&](const kv::ipc::Message& m) -> LRESULT {
                                                if (m.msg == WM_CLOSE) {
                                                    QTimer::singleShot(0, &window, &QWidget::close);
                                                    return 0;
                                                }
                                                return kvessa::answerMessage(panes, m.msg, m.wParam, m.lParam, m.data);
                                            });
    if (!endpoint) {
        std::fprintf(stderr, "Kvessa: the main window cannot be registered\n");
        return 1;
    }
    QSocketNotifier notifier((*endpoint)->fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&]() { (*endpoint)->dispatch(0); });
    window.show();
    const int result = app.exec();
    panes.main->DestroyViewWindow();
    panes.work->DestroyViewWindow();
    panes.main->Release();
    panes.work->Release();
    return result;
}
