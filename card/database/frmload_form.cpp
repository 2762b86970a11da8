#include "card/database/frmload_form.h"

#include "card/database/kpdb_host.h"
#include "card/frame/formutil.h"
#include "card/frame/kankyou.h"
#include "card/frame/rterror.h"
#include "platform/base/log.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <exception>

using namespace kv::ui::forms;


namespace {

// Client area of the window, in pixels.
constexpr int kClientWidth = 360;
constexpr int kClientHeight = 88;
constexpr int kTimLoadInterval = 500;

// What KpDB_OpenDialog asks of the dialog: hide the read-only box, the path and the file must
// exist, long names.
constexpr int32_t kOpenDialogFlags = kCmnDlgHideReadOnly | kCmnDlgPathMustExist | kCmnDlgFileMustExist | kCmnDlgLongNames;

// While the form runs its job, an open asks for another database file through the form's own
// dialog (the dialog then stands over the progress window); everything else goes to the host the
// program installed.
class LoadJobHost : public KpDbHost {
public:
    LoadJobHost(KvCmnDlg& dialog) : m_dialog(dialog), m_inner(KpDB_Host()) { m_previous = KpDB_SetHost(this); }
    ~LoadJobHost() override { KpDB_SetHost(m_previous); }
    LoadJobHost(const LoadJobHost&) = delete;
    LoadJobHost& operator=(const LoadJobHost&) = delete;

    int16_t OpenFileDialog(const std::string& title, const std::string& filter, const std::string& startFolder,
                           const std::string& fileName, std::string& chosen) override
    {
        chosen.clear();
        try {
            m_dialog.DialogTitle = title;
            m_dialog.FileName = fileName;
            m_dialog.Filter = filter;
            m_dialog.FilterIndex = 0;
            m_dialog.Flags = kOpenDialogFlags;
            m_dialog.InitDir = startFolder;
            m_dialog.DefaultExt.clear();
            m_dialog.CancelError = true;
            m_dialog.ShowOpen();
            chosen = m_dialog.FileName;
            return 0;
        } catch (const kpcard::RuntimeError& e) {
            return e.number() == kErrDialogCancel ? 1 : -1;
        } catch (const std::exception&) {
            return -1;
        }
    }

    int16_t ErrMsgShow(int16_t number, int16_t errorNumber, const std::string& procName) override
    {
        return m_inner.ErrMsgShow(number, errorNumber, procName);
    }
    void PlainMessage(const std::string& text) override { m_inner.PlainMessage(text); }
    std::string InstallDir() override { return m_inner.InstallDir(); }
    int16_t Tavrin() override { return m_inner.Tavrin(); }
    std::string DefaultDbParent() override { return m_inner.DefaultDbParent(); }
    bool ChooseFolder(std::string& folder) override { return m_inner.ChooseFolder(folder); }
    int16_t CardOpen(const std::string& userDbPath) override { return m_inner.CardOpen(userDbPath); }
    void CardClose() override { m_inner.CardClose(); }
    void CloseQuerySlots() override { m_inner.CloseQuerySlots(); }
    int32_t GetIdToTime() override { return m_inner.GetIdToTime(); }
    void DoEvents() override { m_inner.DoEvents(); }
    int32_t NinCurCardId() override { return m_inner.NinCurCardId(); }
    std::vector<std::string> ListedCardIds() override { return m_inner.ListedCardIds(); }
    void LvwInit() override { m_inner.LvwInit(); }
    void TreeCreate() override { m_inner.TreeCreate(); }
    int16_t LoadImages() override { return m_inner.LoadImages(); }
    int16_t LoadImagesWith(LoadFormView& view) override { return m_inner.LoadImagesWith(view); }
    int16_t ChangeZip(int16_t direction) override { return m_inner.ChangeZip(direction); }

private:
    KvCmnDlg& m_dialog;
    KpDbHost& m_inner;
    KpDbHost* m_previous = nullptr;
};

} // namespace

FrmLoad_Main::FrmLoad_Main(std::string& cardDbPath, const Form* owner)
    : Form("frmLoad_Main"),
      m_logic(*this, cardDbPath),
      m_owner(owner),
      m_picture(add<PictureBox>("picLoad")),
      m_sspnlComment(add<Panel3D>("sspnlComment")),
      m_pgrLoadbar(add<kv::ui::forms::ProgressBar>("pgrLoadbar")),
      m_txtWork(add<TextBox>("txtWork")),
      m_timLoad(add<Timer>("timLoad"))
{
    // A fixed dialog frame with a title only: no system menu, close, minimise or maximise
    // buttons, and no task-bar entry.
    setFixedDialog(true);
    QMainWindow* w = window();
    w->setWindowFlags((w->windowFlags() | Qt::CustomizeWindowHint)
                      & ~(Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint));
    setClientSize(kClientWidth, kClientHeight);
    w->setFixedSize(w->size());

    const QColor face = w->palette().color(QPalette::Window);
    m_picture.setBackColor(face);
    m_picture.setPicture(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32).toImage());
    m_picture.move(12, 12, 32, 32);
    m_sspnlComment.move(56, 12, 292, 32);
    m_pgrLoadbar.move(12, 56, 336, 18);
    m_txtWork.move(0, 0, 1, 1);
    m_txtWork.setVisible(false);

    m_timLoad.setEnabled(false);
    m_timLoad.setInterval(kTimLoadInterval);
    m_timLoad.on.timer = [this](Control&) { timLoad_Timer(); };

    kpcard::swallowF1(*this);
    on.load = [this](Form&) { formLoad(); };
    // Only the form ends itself: a close request while the job is pending or running would leave
    // the caller without a result and the job without its window.
    on.unload = [this](Form&, int& cancel) {
        if (!m_finished)
            cancel = 1;
    };
}

void FrmLoad_Main::formLoad()
{
    try {
        centreOnOwner();
        m_logic.Form_Load();
        m_timLoad.setEnabled(true);
    } catch (const std::exception& e) {
        kv::log::error("kpcard", std::string("frmLoad_Main Load: ") + e.what());
        LoadResult = -1;
        m_finished = true;
        // Without its timer the form would never end; leave once the modal loop runs.
        post([this] { unload(); });
    }
}

void FrmLoad_Main::timLoad_Timer()
{
    m_timLoad.setEnabled(false);
    {
        LoadJobHost host(m_cmndlgLoad);
        m_logic.timLoad_Timer();
    }
    m_finished = true;
    unload();
}

void FrmLoad_Main::centreOnOwner()
{
    QMainWindow* w = window();
    QRect area;
    if (m_owner)
        area = m_owner->window()->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isEmpty())
        return;
    // The frame's size is known once the window system window exists.
    (void)w->winId();
    const QRect own = w->frameGeometry();
    w->move(area.left() + area.width() / 2 - own.width() / 2, area.top() + area.height() / 2 - own.height() / 2);
}

void FrmLoad_Main::SetCaption(const std::string& caption) { setCaption(caption); }
void FrmLoad_Main::SetComment(const std::string& comment) { m_sspnlComment.setCaption(comment); }
void FrmLoad_Main::SetProgress(int percent) { m_pgrLoadbar.setValue(percent); }

void LoadForm_ShowModal(const Form* owner)
{
    FrmLoad_Main form(CardDbPath, owner);
    form.showModal();
}
