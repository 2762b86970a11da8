// Kpcard, the card program. The main window is a placeholder until the main-window subsystem
// stands: it carries the frame (start, hand-over, settings, extension menu), opens the card
// database through the load form (making the first one, with the sample cards, when none is
// set) and lists the files handed to it, which it does not load yet.

#include "card/database/frmload_form.h"
#include "card/database/kpdb_apphost.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_load.h"
#include "card/frame/kankyou.h"
#include "card/frame/mainwin.h"
#include "card/frame/startup.h"
#include "card/frame/subclass.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include <memory>

namespace {

class PlaceholderWindow : public NinMainWindow {
public:
    PlaceholderWindow()
    {
        m_window.setCentralWidget(&m_list);
        m_window.resize(640, 480);
    }
    std::string busyProc() const override { return {}; }
    bool fileMenuEnabled() const override { return true; }
    int16_t viewMode() const override { return m_mode; }
    void RunNinFunc(int32_t func, int32_t param) override
    {
        if (func == 2)
            m_mode = int16_t(param);
    }
    void doEvents() override { QCoreApplication::processEvents(); }
    int16_t Image_Click(int16_t, int16_t, const std::string& path, bool) override
    {
        // Nothing is loaded yet, so nothing may be deleted: report no card added.
        m_list.addItem(QString::fromStdString(path));
        return 0;
    }
    void startLaunchTimer() override {}
    void mainWindowSet() override { m_window.setWindowTitle(QString::fromStdString(AppTitle)); }
    void showWindow() override { m_window.show(); }
    void restoreAndRaise() override
    {
        m_window.showNormal();
        m_window.raise();
        m_window.activateWindow();
    }
    void close() override
    {
        m_closed = true;
        m_window.close();
    }
    // A close that came while the window was still loading (before the event loop ran).
    bool closed() const { return m_closed; }
    bool loadDatabase() override
    {
        LoadMode = 1;
        LoadResult = -1;
        LoadForm_ShowModal();
        return LoadResult == 0;
    }
    void closeDatabase(bool& wasOpen, bool& wasReadOnly) override
    {
        wasOpen = DbOpened != 0;
        wasReadOnly = DbReadOnly != 0;
        (void)KpDB_Close(MainDb);
    }

    QMainWindow& window() { return m_window; }

private:
    QMainWindow m_window;
    QListWidget m_list;
    int16_t m_mode = 0;
    bool m_closed = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The database layer's messages, questions and folder chooser are the program's own.
    KpDB_InstallProgramHost();
    setScreenSizeProvider([](int32_t& w, int32_t& h) {
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            w = s->geometry().width();
            h = s->geometry().height();
        }
    });
    std::unique_ptr<NinMainWindow> window;
    PlaceholderWindow* placeholder = nullptr;
    StartOutcome outcome = Kankyou_StartRoad(
        Kankyou_CommandLine(argc, argv),
        [&placeholder] {
            auto w = std::make_unique<PlaceholderWindow>();
            placeholder = w.get();
            return w;
        },
        window);
    if (outcome != StartOutcome::Running)
        return 0;
    kv::ipc::Window* endpoint = SubClass_Endpoint();
    QSocketNotifier notifier(endpoint->fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [endpoint] { endpoint->dispatch(0); });
    // A close request answered during the load (WM_CLOSE from another program) ends the
    // program once the load is done; the event loop was not running to see the window go.
    int rc = placeholder && placeholder->closed() ? 0 : app.exec();
    // The database is closed before the settings name it for the next start.
    bool wasOpen = false;
    bool wasReadOnly = false;
    window->closeDatabase(wasOpen, wasReadOnly);
    NinMain_FormUnload(*window);
    return rc;
}
