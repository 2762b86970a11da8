// The mail plug-in's dialogs: 101 "メールソフト起動画面", 102 "起動オプション設定" and the browsing
// for a mail program; and the registry choices they start from and write.
#include "output/plugins/qvoutmail/mail_p.h"

#include "platform/mail/mail.h"
#include "platform/process/process.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

namespace kv::qvoutmail {

using kv::outplug::report;
using namespace kv::ui::mfc;

namespace {

constexpr int kDialogMail = 101, kDialogOptions = 102, kDialogTransport = 103;
constexpr int kIdProgramName = 1000, kIdArchive = 1001, kIdBrowse = 1002, kIdOptionText = 1003,
              kIdOptionButton = 1004, kIdIcon = 1009, kIdQuote = 1010, kIdHelp = 1011, kIdStandard = 1012,
              kIdCompress = 1013, kIdGuide = 1014, kIdArchiveLabel = 1015, kIdManual = 1016, kIdNoDsp = 1017,
              kIdTransport = 1018;
// The way the standard mail system sends (dialog 103).
constexpr int kIdDesktop = 1020, kIdSmtp = 1021, kIdSmtpHost = 1022, kIdSmtpPort = 1023, kIdSmtpSender = 1024,
              kIdSmtpRecipient = 1025, kIdSmtpUser = 1026, kIdSmtpGroup = 1027;

void registerTemplates()
{
    // The templates are registered once per loaded plug-in, however often the dialog is shown.
    static bool done = false;
    if (done)
        return;
    done = true;
    // Automatic layout: a group box holds the items after it, so the manual selection is a group
    // of its own between the mail-system choice and the attachment choices.
    registerTemplate(DlgTemplate(kDialogMail, "メールソフト起動画面",
                                 {
                                     {-1, ItemKind::GroupBox, ""},
                                     {kIdStandard, ItemKind::CheckBox, "標準のメールソフトを使用　（Outlook Expressなど）"},
                                     {kIdTransport, ItemKind::PushButton, "送信方法の設定(&T)..."},
                                     {kIdManual, ItemKind::GroupBox, "メールソフト手動選択"},
                                     {kIdIcon, ItemKind::Static, ""},
                                     {kIdProgramName, ItemKind::Edit, "", kItemReadOnly},
                                     {kIdBrowse, ItemKind::PushButton, "参照(&B)..."},
                                     {kIdOptionButton, ItemKind::PushButton, "オプション設定(&S)..."},
                                     {-1, ItemKind::GroupBox, ""},
                                     {kIdCompress, ItemKind::CheckBox, "添付ファイルを圧縮する"},
                                     {kIdArchiveLabel, ItemKind::Static, "圧縮ファイル名"},
                                     {kIdArchive, ItemKind::Edit, ""},
                                     {kIdGuide, ItemKind::CheckBox, "「添付ファイルの開き方」を添付する"},
                                     {kIdNoDsp, ItemKind::CheckBox, "次回から、この画面を表示しない"},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                     {kIdHelp, ItemKind::PushButton, "ヘルプ(&H)"},
                                 }));
    registerTemplate(DlgTemplate(kDialogOptions, "起動オプション設定",
                                 {
                                     {-1, ItemKind::Static, "起動オプション"},
                                     {kIdOptionText, ItemKind::Edit, ""},
                                     {kIdQuote, ItemKind::CheckBox,
                                      "添付ファイル名を二重引用符で囲む( 例 \"c:\\temp\\file.ｚｉｐ\" )"},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                 }));
    // The two radio buttons form the group that the dialog reads and sets as one range of ids, so
    // their ids must stay next to each other.
    registerTemplate(DlgTemplate(kDialogTransport, "送信方法の設定",
                                 {
                                     {kIdDesktop, ItemKind::RadioButton, "デスクトップのメールソフトでメールを作成する(&D)",
                                      kItemGroup},
                                     {kIdSmtp, ItemKind::RadioButton, "SMTPサーバからメールを送信する(&M)"},
                                     {kIdSmtpGroup, ItemKind::GroupBox, "SMTPサーバ"},
                                     {-1, ItemKind::Static, "サーバ名(&S)"},
                                     {kIdSmtpHost, ItemKind::Edit, ""},
                                     {-1, ItemKind::Static, "ポート番号(&P)"},
                                     {kIdSmtpPort, ItemKind::Edit, "", kItemNumber},
                                     {-1, ItemKind::Static, "差出人のアドレス(&F)"},
                                     {kIdSmtpSender, ItemKind::Edit, ""},
                                     {-1, ItemKind::Static, "宛先のアドレス(&A)"},
                                     {kIdSmtpRecipient, ItemKind::Edit, ""},
                                     {-1, ItemKind::Static, "ユーザー名(&U)"},
                                     {kIdSmtpUser, ItemKind::Edit, ""},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                 }));
}

// A zero handle becomes a null owner, so a dialog can also be opened without an owner window.
Wnd* ownerWnd(HWND h) { return h ? Wnd::FromHandle(h) : nullptr; }
std::string helpFile() { return (pluginFolder() / "qvoutmail.hlp").string(); }

// The program the dialog works with until OK.
struct Program {
    std::string folder;
    std::string file;
    ProgramOptions options;
};

// Edits the options of the caller in place, but only on OK; a cancel leaves them untouched. The
// referenced options must outlive the dialog.
class OptionsDialog : public Dialog {
public:
    OptionsDialog(ProgramOptions& options, Wnd* owner) : Dialog(kDialogOptions, owner), m_options(options) {}
    BOOL OnInitDialog() override
    {
        LimitText(kIdOptionText, 256);
        SetDlgItemText(kIdOptionText, m_options.optionText);
        // Only the exact value 1 counts as set. OK writes back 0 or 1, so any other stored number
        // is normalised there. The blank option has no item here and passes through unchanged.
        CheckDlgButton(kIdQuote, m_options.quote == 1 ? 1 : 0);
        return TRUE;
    }
    void OnOK() override
    {
        m_options.optionText = GetDlgItemText(kIdOptionText);
        m_options.quote = IsDlgButtonChecked(kIdQuote) ? 1 : 0;
        EndDialog(IDOK);
    }

private:
    ProgramOptions& m_options;
};

// How the standard mail system sends: the desktop's mail program, or an SMTP relay. Stored for
// every program of the user (the mail module's settings); a password stays in its private file.
class TransportDialog : public Dialog {
public:
    explicit TransportDialog(Wnd* owner) : Dialog(kDialogTransport, owner)
    {
        // Choosing a way to send only enables or disables the relay fields; their texts stay, so
        // switching back and forth loses nothing that was typed.
        onClicked(kIdDesktop, [this] { relayControls(false); });
        onClicked(kIdSmtp, [this] { relayControls(true); });
    }
    BOOL OnInitDialog() override
    {
        // The settings are read whole and kept. OK overwrites the parts shown in the dialog, so
        // whatever else the structure holds is written back as it was read.
        m_settings = kv::mail::readSettings();
        const bool smtp = m_settings.transport == kv::mail::Transport::Smtp;
        CheckRadioButton(kIdDesktop, kIdSmtp, smtp ? kIdSmtp : kIdDesktop);
        SetDlgItemText(kIdSmtpHost, m_settings.smtp.host);
        SetDlgItemInt(kIdSmtpPort, m_settings.smtp.port);
        SetDlgItemText(kIdSmtpSender, m_settings.smtp.sender);
        SetDlgItemText(kIdSmtpRecipient, m_settings.smtp.recipient);
        SetDlgItemText(kIdSmtpUser, m_settings.smtp.user);
        // Brings the fields into line with the stored choice before the user has clicked anything.
        relayControls(smtp);
        return TRUE;
    }
    void OnOK() override
    {
        // Fields are collected whichever way is chosen, disabled ones included. A relay entered
        // earlier is therefore kept when the user changes to the desktop program.
        const bool smtp = GetCheckedRadioButton(kIdDesktop, kIdSmtp) == kIdSmtp;
        m_settings.transport = smtp ? kv::mail::Transport::Smtp : kv::mail::Transport::Desktop;
        m_settings.smtp.host = GetDlgItemText(kIdSmtpHost);
        bool ok = false;
        const int port = GetDlgItemInt(kIdSmtpPort, &ok);
        // Text that is no number, 0 or anything above 65535 becomes 25 without a message: 70000 is
        // stored as 25, 587 stays 587.
        m_settings.smtp.port = ok && port > 0 && port < 65536 ? port : 25;
        m_settings.smtp.sender = GetDlgItemText(kIdSmtpSender);
        m_settings.smtp.recipient = GetDlgItemText(kIdSmtpRecipient);
        m_settings.smtp.user = GetDlgItemText(kIdSmtpUser);
        // Server, sender and recipient are required only for the relay; the user name may stay
        // empty. Until writeSettings() runs the values live only in this dialog, so a refused OK
        // stores nothing, and the next OK reads all fields again.
        if (smtp && (m_settings.smtp.host.empty() || m_settings.smtp.sender.empty() || m_settings.smtp.recipient.empty())) {
            kv::ui::messageBox(GetSafeHwnd(), "サーバ名、差出人のアドレスと宛先のアドレスを入力してください。", "送信方法の設定",
                               MB_OK | MB_ICONWARNING);
            // The focus goes to the first empty one of the three, in the order they stand in the
            // dialog.
            GotoDlgCtrl(m_settings.smtp.host.empty() ? kIdSmtpHost
                        : m_settings.smtp.sender.empty() ? kIdSmtpSender
                                                          : kIdSmtpRecipient);
            return;
        }
        // When storing fails the dialog stays open, so the user can try again or cancel without
        // typing everything anew.
        if (!kv::mail::writeSettings(m_settings)) {
            report("TransportDlgProc", "Point01", kErrRegWrite);
            return;
        }
        EndDialog(IDOK);
    }

private:
    void relayControls(bool on)
    {
        for (int id : {kIdSmtpHost, kIdSmtpPort, kIdSmtpSender, kIdSmtpRecipient, kIdSmtpUser})
            EnableItem(id, on);
    }
    kv::mail::Settings m_settings;
};

// The main dialog. It works on its own copy of the program and its options and changes the session
// only at the end of OnOK(), so a cancel leaves the session as readChoices() filled it. The
// sending settings are an exception: TransportDialog stores them on its own OK, and cancelling
// here does not undo that.
class MailDialog : public Dialog {
public:
    MailDialog(MailSession& s, Wnd* owner) : Dialog(kDialogMail, owner), m_s(s)
    {
        // The values are matched by position, so the order here has to follow the members of
        // Program and of ProgramOptions.
        m_program = {s.programFolder, s.programFile, {s.optionText, s.blank, s.quote}};
        onClicked(kIdStandard, [this] { standardToggled(); });
        onClicked(kIdCompress, [this] { showArchive(IsDlgButtonChecked(kIdCompress) != 0); });
        onClicked(kIdBrowse, [this] { browse(); });
        onClicked(kIdOptionButton, [this] {
            // Changes the dialog's copy, not the session; they reach the session with the OK of
            // this dialog. Choosing another program afterwards replaces them.
            OptionsDialog options(m_program.options, this);
            options.DoModal();
        });
        onClicked(kIdHelp, [] { kv::ui::showHelp(helpFile(), HELP_INDEX, 0); });
        onClicked(kIdTransport, [this] {
            TransportDialog transport(this);
            transport.DoModal();
        });
    }

    BOOL OnInitDialog() override
    {
        SetDlgItemText(kIdProgramName, m_program.file);
        CheckDlgButton(kIdStandard, m_s.useStandard == 1);
        CheckDlgButton(kIdCompress, m_s.compress == 1);
        CheckDlgButton(kIdGuide, m_s.guide == 1);
        // The manual group is the opposite of the standard choice: it shows for every stored value
        // other than 1, just as the check box is ticked only for 1.
        manualControls(m_s.useStandard != 1);
        LimitText(kIdArchive, 256);
        // The proposed archive name comes from the first attachment. Without files the field
        // starts empty, and OK then insists on a name if compression is on.
        SetDlgItemText(kIdArchive, m_s.files.empty() ? std::string() : baseName(m_s.files.front().name));
        showArchive(m_s.compress == 1);
        // The dialog may be skipped next time only if there is something to start without asking:
        // the standard mail system or a known program. showDialog() applies the same condition.
        // The box starts without a tick, so pressing OK without touching it stores 0.
        noDsp(m_s.useStandard == 1 || !m_program.file.empty(), false);
        return TRUE;
    }

    // Everything that can refuse comes first: the archive name, the key, then the write of NoDsp.
    // Each failure returns with the dialog still open and the session unchanged. NoDsp is stored
    // from here; the other four values are written by showDialog() after the dialog has closed.
    void OnOK() override
    {
        const bool compress = IsDlgButtonChecked(kIdCompress) != 0;
        const std::string typed = GetDlgItemText(kIdArchive);
        const std::string caption = kv::outplug::recordText(m_s.head.caller, sizeof m_s.head.caller);
        // An empty name is accepted while compression is off, since the field is hidden then and
        // the user could not fill it in.
        if (compress && typed.empty()) {
            kv::ui::messageBox(GetSafeHwnd(), kTextNoArchiveName, caption, MB_OK | MB_ICONWARNING);
            GotoDlgCtrl(kIdArchive);
            return;
        }
        const auto key = m_s.zuv.key(kKeySuffix);
        if (!key) {
            report("MailDlgProc", "Point01", kErrRegRead);
            return;
        }
        if (!m_s.zuv.writeDword(*key, "NoDsp", IsDlgButtonChecked(kIdNoDsp) ? 1 : 0)) {
            report("MailDlgProc", "Point02", kErrRegWrite);
            return;
        }
        // From here on nothing can refuse any more, so the session takes over all the choices
        // together.
        m_s.enteredArchive = archiveNameFromInput(typed);
        m_s.useStandard = IsDlgButtonChecked(kIdStandard) ? 1 : 0;
        m_s.compress = compress ? 1 : 0;
        m_s.guide = IsDlgButtonChecked(kIdGuide) ? 1 : 0;
        m_s.programFolder = m_program.folder;
        m_s.programFile = m_program.file;
        m_s.optionText = m_program.options.optionText;
        m_s.blank = m_program.options.blank;
        m_s.quote = m_program.options.quote;
        EndDialog(IDOK);
    }

private:
    // True means manual selection. The items are disabled as well as hidden, while the button for
    // the sending settings works the other way round, because it matters only to the standard mail
    // system.
    void manualControls(bool on)
    {
        for (int id : {kIdManual, kIdProgramName, kIdBrowse, kIdOptionButton, kIdIcon}) {
            ShowItem(id, on);
            EnableItem(id, on);
        }
        // The standard mail system's own choice: how it sends.
        EnableItem(kIdTransport, !on);
    }
    void showArchive(bool on)
    {
        for (int id : {kIdArchive, kIdArchiveLabel}) {
            ShowItem(id, on);
            EnableItem(id, on);
        }
    }
    void noDsp(bool enable, bool uncheck)
    {
        EnableItem(kIdNoDsp, enable);
        // A disabled box is cleared too, because OnOK() reads the tick without asking whether the
        // box is enabled. A tick left behind would otherwise be stored and suppress the dialog.
        if (!enable || uncheck)
            CheckDlgButton(kIdNoDsp, 0);
    }
    void standardToggled()
    {
        const bool standard = IsDlgButtonChecked(kIdStandard) != 0;
        manualControls(!standard);
        // Three cases: the standard system allows skipping the dialog; manual selection without a
        // program forbids it and clears the tick; manual selection with a program changes nothing,
        // as the box is already enabled. The name is read from the field, which browse() keeps
        // equal to the copy in m_program.
        if (standard)
            noDsp(true, false);
        else if (GetDlgItemText(kIdProgramName).empty())
            noDsp(false, true);
    }
    void browse()
    {
        const std::string caption = kv::outplug::recordText(m_s.head.caller, sizeof m_s.head.caller);
        auto chosen = browseProgram(GetSafeHwnd(), caption);
        if (!chosen)
            return;
        const fs::path p(*chosen);
        // The test runs before anything is assigned, so a refused program leaves the name, folder
        // and options as they were.
        if (isMapiOnlyProgram(p.filename().string())) {
            kv::ui::messageBox(GetSafeHwnd(), kTextMapiOnly, caption, MB_OK | MB_ICONWARNING);
            return; // the previous program stays
        }
        // The path is kept in two parts and joined again by showDialog(): "/usr/bin/prog" becomes
        // "/usr/bin" and "prog". The options are looked up by the file name alone, so edits made
        // for the previous program are dropped here.
        m_program.folder = p.parent_path().string();
        m_program.file = p.filename().string();
        m_program.options = readProgramOptions(m_program.file);
        SetDlgItemText(kIdProgramName, m_program.file);
        // A program is now known, so skipping the dialog becomes possible; an existing tick is
        // kept.
        if (IsDlgButtonChecked(kIdStandard) || !m_program.file.empty())
            noDsp(true, false);
    }

    // Only a reference: the session must live as long as the dialog.
    MailSession& m_s;
    Program m_program;
};

} // namespace

void pumpMessages() { PumpWaitingMessages(); }

// Fills the session from the registry. Only an unreadable key is an error; it is reported under
// the caller's operation name and the session stays as it was. A single missing value takes its
// default. The caller may pass null for noDsp when it does not need that value.
bool readChoices(MailSession& s, const char* operation, int* noDsp)
{
    const auto key = s.zuv.key(kKeySuffix);
    if (!key) {
        report(operation, "Point01", kErrRegRead);
        return false;
    }
    // A missing value and an empty one are treated alike: no program has been chosen, and folder
    // and file are both empty.
    const std::string exePath = s.zuv.readString(*key, "ExePath").value_or("");
    const fs::path program(exePath);
    s.programFolder = exePath.empty() ? std::string() : program.parent_path().string();
    s.programFile = exePath.empty() ? std::string() : program.filename().string();
    // With nothing stored yet the choices are the standard mail system, no compression, the guide
    // attached and the dialog shown.
    s.useStandard = int(s.zuv.readDword(*key, "CHKDFMAIL").value_or(1));
    s.compress = int(s.zuv.readDword(*key, "zip").value_or(0));
    s.guide = int(s.zuv.readDword(*key, "shortcut").value_or(1));
    if (noDsp)
        *noDsp = int(s.zuv.readDword(*key, "NoDsp").value_or(0));
    const ProgramOptions options = readProgramOptions(s.programFile);
    s.optionText = options.optionText;
    s.blank = options.blank;
    s.quote = options.quote;
    return true;
}

// Returns the program's path, or nullopt both when the user cancels and when no program is found
// for the choice. Only the second case shows a message, so the caller can simply stop on nullopt.
std::optional<std::string> browseProgram(HWND owner, std::string caption)
{
    kv::ui::FileDialogRequest request;
    request.mode = kv::ui::FileDialogRequest::Mode::Open;
    // Programs here carry no extension: the filter offers every file.
    request.filter = "プログラム (*)|*";
    request.initDir = "/usr/bin";
    request.fileMustExist = true;
    (void)owner;
    const auto result = kv::ui::showFileDialog(request);
    if (!result.accepted)
        return std::nullopt;
    // The path picked is resolved once more, and what is returned is the result of that lookup,
    // not the text from the file dialog.
    const std::string found = kv::process::findProgram(result.path());
    if (found.empty()) {
        kv::ui::messageBox(owner, kTextNoProgram, caption, MB_OK | MB_ICONWARNING);
        return std::nullopt;
    }
    return found;
}

// Returns 1 when sending can go on with the choices in the session, 0 when it should stop. A 0
// follows either a cancel, which reports nothing, or a failure that has already been reported.
int showDialog(MailSession& s, int fileCount, HWND owner)
{
    (void)fileCount;
    int noDsp = 0;
    if (!readChoices(s, "mailShowDialog", &noDsp))
        return 0;
    // Without a program and without the standard system there is nothing to start, so the dialog
    // comes up even if it was switched off. Example: CHKDFMAIL 0, an empty ExePath and NoDsp 1
    // still show it, while CHKDFMAIL 1 with NoDsp 1 returns 1 at once with the stored choices.
    const bool mustShow = s.programFile.empty() && s.useStandard != 1;
    if (!mustShow && noDsp == 1)
        return 1;
    // The templates must be registered before a dialog that refers to them by number is opened.
    registerTemplates();
    MailDialog dialog(s, ownerWnd(owner));
    if (dialog.DoModal() != IDOK)
        return 0; // cancelled: no error
    const auto key = s.zuv.key(kKeySuffix);
    if (!key)
        return report("mailShowDialog", "Point02", kErrRegRead);
    // An empty program is written as an empty text and not as a bare folder, so the next
    // readChoices() finds no program again.
    const std::string exePath = s.programFile.empty() ? std::string() : (fs::path(s.programFolder) / s.programFile).string();
    // The writes stop at the first failure: if CHKDFMAIL fails, ExePath is already stored while
    // shortcut and zip keep their old values. NoDsp was stored earlier, by the dialog's OK.
    if (!s.zuv.writeString(*key, "ExePath", exePath) || !s.zuv.writeDword(*key, "CHKDFMAIL", uint32_t(s.useStandard)) ||
        !s.zuv.writeDword(*key, "shortcut", uint32_t(s.guide)) || !s.zuv.writeDword(*key, "zip", uint32_t(s.compress)))
        return report("mailShowDialog", "Point03", kErrRegWrite);
    // Set only after the dialog was confirmed and all writes succeeded; the early return for a
    // skipped dialog leaves it alone.
    s.dialogDone = true;
    return 1;
}

} // namespace kv::qvoutmail
