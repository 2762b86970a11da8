/*
 * Supplies the FTP library's user interface through four functions: edit the settings, confirm an
 * upload, report progress and end progress. The first two each run a modal form and answer false
 * when it closes without being accepted or when there is no display. The last two share one
 * progress window, which the first report creates and the end call destroys. Both forms sit over
 * the owner window taken from the library's call info and get their buttons and keys from one
 * helper.
 */
#include "card/output/frmtwcftp.h"

#include "card/frame/formutil.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progressdlg.h"
#include "platform/ui/services.h"

#include <QLineEdit>

#include <memory>

using namespace kv::ui::forms;

namespace {

constexpr const char* kEnvCaption = "接続情報設定";
constexpr const char* kCardCaption = "ﾎｽﾄ登録";

// The library's Help: its topic in the help file the caller passed.
void twcHelp()
{
    const TwcFtpCallInfo call = TwcFTP_CallInfo();
    kv::ui::showHelp(call.helpFile, HELP_CONTEXT, DWORD(call.helpId));
}

// OK, ｷｬﾝｾﾙ and ﾍﾙﾌﾟ along the bottom; F1 is Help, Esc is Cancel.
void placeButtons(Form& f, int top, const char* okCaption, std::function<void()> ok)
{
    // Positions count back from the right edge, so the row follows the form's width: at 420 the
    // buttons start at 168, 252 and 336, each 76 wide with gaps of 8.
    CommandButton& okButton = f.place<CommandButton>("cmdOK", -1, nullptr, f.scaleWidth() - 252, top, 76, 26);
    okButton.setCaption(okCaption);
    okButton.setDefault(true);
    okButton.on.click = [ok = std::move(ok)](Control&) { ok(); };
    CommandButton& cancel = f.place<CommandButton>("cmdCancel", -1, nullptr, f.scaleWidth() - 168, top, 76, 26);
    cancel.setCaption("ｷｬﾝｾﾙ");
    cancel.on.click = [&f](Control&) { f.unload(); };
    CommandButton& help = f.place<CommandButton>("cmdHelp", -1, nullptr, f.scaleWidth() - 84, top, 76, 26);
    help.setCaption("ﾍﾙﾌﾟ(&H)");
    help.on.click = [](Control&) { twcHelp(); };
    f.setKeyPreview(true);
    // Both keys go through the buttons' own click handlers, so key and mouse take the same path.
    // Setting key to 0 marks the stroke as used up.
    f.on.keyDown = [&help, &cancel](Form&, int& key, int shift) {
        if (key == kpcard::kKeyF1 && shift == 0) {
            key = 0;
            help.fireClick();
        } else if (key == kpcard::kKeyEscape && shift == 0) {
            key = 0;
            cancel.fireClick();
        }
    };
}

Label& placeLabel(Form& f, const std::string& name, int top, const std::string& caption, int left = 8, int width = 110)
{
    // The 3 added to top lowers the caption towards the middle of a 22-high text box placed at the
    // same top.
    Label& l = f.place<Label>(name, -1, nullptr, left, top + 3, width, 20);
    l.setCaption(caption);
    return l;
}

std::string trimmed(const std::string& s) { return std::string(kv::text::trim(s)); }

// The upload's progress window; one upload at a time runs on the user-interface thread.
std::unique_ptr<kv::ui::CProgressDlg>& progressWindow()
{
    // Empty while no upload is being reported; twcProgress fills it and twcProgressEnd empties it
    // again.
    static std::unique_ptr<kv::ui::CProgressDlg> window;
    return window;
}

bool twcEdit(TwcFtpSettings& settings)
{
    if (!kv::ui::hasGui())
        return false;
    FrmTwcFTP_Env form(settings);
    form.showModal();
    if (!form.accepted())
        return false;
    // The caller's settings change only here, so a cancelled dialog leaves them as they were.
    settings = form.settings();
    return true;
}

bool twcConfirm(const TwcFtpSettings& settings, int32_t cardCount)
{
    if (!kv::ui::hasGui())
        return false;
    FrmTwcFTP_Card form(settings, cardCount);
    form.showModal();
    return form.accepted();
}

// Returns false once Cancel was pressed in the window, true to carry on.
bool twcProgress(uint64_t done, uint64_t total)
{
    auto& window = progressWindow();
    if (!window) {
        window = std::make_unique<kv::ui::CProgressDlg>();
        window->Create(HWND(TwcFTP_CallInfo().owner), 1);
        window->SetWindowText(kCardCaption);
        window->SetRange(0, 100);
    }
    window->SetStatus("送信中 " + std::to_string(done) + " / " + std::to_string(total) + " ﾊﾞｲﾄ");
    // Whole per cent, rounded down: 512 of 2048 bytes gives 25. A total of 0 shows 0 instead of
    // dividing by zero.
    window->SetPos(total ? int(done * 100 / total) : 0);
    return !window->CheckCancelButton();
}

void twcProgressEnd()
{
    if (auto& window = progressWindow()) {
        // The window is destroyed before its object is released, and the emptied pointer makes the
        // next upload build a new one. Without a window the call does nothing.
        window->DestroyWindow();
        window.reset();
    }
}

} // namespace

FrmTwcFTP_Env::FrmTwcFTP_Env(const TwcFtpSettings& settings) : Form("frmTwcFTP_Env"), m_settings(settings)
{
    setCaption(kEnvCaption);
    setFixedDialog(true);
    setClientSize(420, 190);
    setOwnerWindow(HWND(TwcFTP_CallInfo().owner));
    struct Row {
        const char* label;
        const char* box;
        int top;
        // A reference into m_settings, which outlives the table; the rows are used only inside
        // this constructor.
        const std::string& value;
    };
    const Row rows[] = {
        {"サーバー(&S):", "txtUrl", 10, m_settings.url},
        {"ユーザー名(&U):", "txtUser", 62, m_settings.user},
        {"パスワード(&P):", "txtPassword", 90, m_settings.password},
        {"フォルダ(&F):", "txtFolder", 118, m_settings.folder},
    };
    int tab = 0;
    for (const Row& r : rows) {
        // Skipping the three letters "txt" derives the label's name from the box's: "txtUrl" gives
        // "lblUrl".
        placeLabel(*this, std::string("lbl") + (r.box + 3), r.top, r.label);
        TextBox& box = place<TextBox>(r.box, -1, nullptr, 124, r.top, 288, 22);
        box.setMaxLength(255);
        box.setText(r.value);
        box.setTabIndex(tab++);
    }
    // Fills the gap left between the server box at 10 and the user box at 62, aligned with the
    // boxes' left edge.
    placeLabel(*this, "lblUrlHint", 34, "例: ftp://ホスト名:ポート または ftps://...", 124, 288);
    // Masking is set on the Qt widget itself; the cast gives null for another kind of widget, and
    // the mode is then not set.
    if (auto* e = qobject_cast<QLineEdit*>(get<TextBox>("txtPassword").widget()))
        e->setEchoMode(QLineEdit::Password);
    placeButtons(*this, 154, "OK", [this] { okClick(); });
}

void FrmTwcFTP_Env::okClick()
{
    // Collected in a local copy, so a refused server leaves m_settings and m_accepted untouched
    // and the dialog open.
    TwcFtpSettings s;
    s.url = trimmed(get<TextBox>("txtUrl").text());
    s.user = trimmed(get<TextBox>("txtUser").text());
    s.password = get<TextBox>("txtPassword").text();   // blanks may belong to a password
    s.folder = trimmed(get<TextBox>("txtFolder").text());
    if (!TwcFTP_UsableUrl(s.url)) {
        kv::ui::messageBox("サーバーは ftp:// または ftps:// で始まる形で入力してください。", kEnvCaption,
                           MB_OK | MB_ICONEXCLAMATION);
        TextBox& url = get<TextBox>("txtUrl");
        url.setFocus();
        url.setSelStart(0);
        // The length is counted in QString's UTF-16 units, not in the UTF-8 bytes of the
        // std::string: "サ" is one unit but three bytes.
        url.setSelLength(int(QString::fromStdString(url.text()).size()));
        return;
    }
    m_settings = s;
    m_accepted = true;
    unload();
}

FrmTwcFTP_Card::FrmTwcFTP_Card(const TwcFtpSettings& settings, int32_t cardCount) : Form("frmTwcFTP_Card")
{
    setCaption(kCardCaption);
    setFixedDialog(true);
    setClientSize(420, 130);
    setOwnerWindow(HWND(TwcFTP_CallInfo().owner));
    std::string where = settings.url;
    if (!settings.folder.empty())
        where += (where.ends_with('/') ? "" : "/") + settings.folder;
    placeLabel(*this, "lblServer", 8, "接続先:");
    placeLabel(*this, "lblServerValue", 8, where, 124, 288);
    placeLabel(*this, "lblUser", 32, "ユーザー名:");
    placeLabel(*this, "lblUserValue", 32, settings.user, 124, 288);
    placeLabel(*this, "lblCount", 56, "登録する名刺:");
    placeLabel(*this, "lblCountValue", 56, std::to_string(cardCount) + " 件", 124, 288);
    placeButtons(*this, 94, "接続(&C)", [this] {
        // Set only here, so leaving by Cancel or Esc keeps it false and twcConfirm answers no.
        m_accepted = true;
        unload();
    });
}

void FrmTwcFTP_Install() { TwcFTP_SetWindows(twcEdit, twcConfirm, twcProgress, twcProgressEnd); }

bool FrmTwcFTP_ProgressShown()
{
    const auto& window = progressWindow();
    return window && window->window() != nullptr;
}
