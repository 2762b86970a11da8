/*
 * Runs the file dialog for CmnDlgRequest. CmnDlg_ShowModal shows a host form whose load event
 * starts a timer; the timer copies the request into the dialog control, runs it and writes the
 * answer back. Unloading the form then ends the modal call. The record is shared, so its outputs
 * must be read before the next request.
 */
#include "card/frame/cmndlg.h"

#include "card/frame/formutil.h"
#include "card/frame/kankyou.h"
#include "card/frame/rterror.h"
#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/services.h"

#include <QMainWindow>

#include <exception>

CmnDlgRecord CmnDlgRequest;

void KvCmnDlg::ShowOpen() { run(false); }
void KvCmnDlg::ShowSave() { run(true); }

void KvCmnDlg::ShowHelp()
{
    kv::ui::showHelp(HelpFile, UINT(HelpCommand), DWORD(HelpContext));
}

// The output properties are written only after an accepted dialog; a cancelled one leaves FileName
// as it was.
void KvCmnDlg::run(bool save)
{
    kv::ui::FileDialogRequest r;
    r.mode = save ? kv::ui::FileDialogRequest::Mode::Save : kv::ui::FileDialogRequest::Mode::Open;
    r.title = DialogTitle;
    r.filter = Filter;
    // The index is 1-based, so 0 or less becomes the first filter.
    r.filterIndex = FilterIndex < 1 ? 1 : FilterIndex;
    r.initDir = InitDir;
    // A pattern such as "*.csv" only narrows the listing; it is never offered as the name.
    if (FileName.find_first_of("*?") == std::string::npos)
        r.fileName = FileName;
    r.defaultExt = DefaultExt;
    r.applyFlags(DWORD(uint32_t(Flags)));
    if (Flags & kCmnDlgShowHelp) {
        r.helpFile = HelpFile;
        r.helpContext = DWORD(HelpContext);
    }
    kv::ui::FileDialogResult answer = kv::ui::showFileDialog(r);
    if (!answer.accepted || answer.paths.empty()) {
        if (CancelError)
            throw kpcard::RuntimeError(kErrDialogCancel, "Cancel was selected.");
        return;
    }
    FileName = answer.path();
    FileTitle = answer.fileTitle();
    Folder = answer.folder();
    FilterIndex = answer.filterIndex;
}

FrmCmndlg::FrmCmndlg() : Form("frmCmndlg"), m_timShow(add<kv::ui::forms::Timer>("timShow"))
{
    // A hidden host: the dialog is the only thing the user sees.
    window()->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    m_timShow.setEnabled(false);
    m_timShow.setInterval(200);
    m_timShow.on.timer = [this](kv::ui::forms::Control&) { timShow_Timer(); };
    kpcard::swallowF1(*this);
    on.load = [this](Form&) {
        // In twips: the host lands 4000 right of and 2500 below the caller's corner, with no size
        // of its own.
        moveTwips(CmnDlgRequest.CallerLeft + 4000, CmnDlgRequest.CallerTop + 2500, 0, 0);
        m_timShow.setEnabled(true);
    };
}

void FrmCmndlg::timShow_Timer()
{
    // Stopped first: the dialog runs its own event loop, and another tick would open a second one.
    m_timShow.setEnabled(false);
    CmnDlgRecord& q = CmnDlgRequest;
    try {
        m_cmnDlg.DialogTitle = q.DialogTitle;
        m_cmnDlg.FileName = q.FileName;
        m_cmnDlg.Filter = q.Filter;
        m_cmnDlg.Flags = q.Flags;
        m_cmnDlg.DefaultExt = q.DefaultExt;
        // Makes a cancel throw, so that it skips the copies below and reaches the catch.
        m_cmnDlg.CancelError = true;
        m_cmnDlg.FilterIndex = q.FilterIndex;
        m_cmnDlg.InitDir = q.InitDir;
        m_cmnDlg.HelpCommand = q.HelpCommand;
        m_cmnDlg.HelpFile = std::string(kv::text::trim(HelpFilePath));
        m_cmnDlg.HelpContext = q.HelpContext;
        if (q.Mode == kCmnDlgSave)
            m_cmnDlg.ShowSave();
        else
            m_cmnDlg.ShowOpen();
        q.FileName = m_cmnDlg.FileName;
        q.FileTitle = m_cmnDlg.FileTitle;
        q.Folder = m_cmnDlg.Folder;
        q.Result = -1;
    } catch (const std::exception&) {
        // A cancel is an answer like any other: the caller sees Result 0 and says nothing.
        q.Result = 0;
    }
    // Reached after success and failure alike; without it the modal call would not return.
    unload();
}

void CmnDlg_ShowModal()
{
    FrmCmndlg form;
    form.showModal();
}
