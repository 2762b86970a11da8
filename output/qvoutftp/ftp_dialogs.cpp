// The FTP plug-in's two dialogs: the connection settings (command 70) and the upload form
// (command 1150).
#include "output/qvoutftp/ftp_p.h"
#include "output/qvoutftp/ftpscramble.h"

#include "platform/ui/mfc/dialog.h"

#include <QApplication>
#include <QProgressDialog>

#include <algorithm>
#include <cstring>

namespace kv::qvoutftp {

using namespace kv::ui::mfc;

namespace {

constexpr int kDialogSettings = 30701, kDialogChoice = 30702;
constexpr int kIdServer = 1001, kIdFolder = 1002, kIdUser = 1003, kIdPassword = 1004, kIdPort = 1005,
              kIdTitle = 1011, kIdFirst = 1012, kIdForm = 1013;

// Both entry points call this before they build a dialog, since the dialogs refer to their
// templates by number. The flag keeps the templates from being registered twice.
void registerTemplates()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    registerTemplate(DlgTemplate(kDialogSettings, "サーバの設定",
                                 {
                                     {-1, ItemKind::Static, "サーバ(&S) (ftp:// または ftps://)"},
                                     {kIdServer, ItemKind::Edit, ""},
                                     {-1, ItemKind::Static, "フォルダ(&D)"},
                                     {kIdFolder, ItemKind::Edit, ""},
                                     {-1, ItemKind::Static, "ユーザ名(&U)"},
                                     {kIdUser, ItemKind::Edit, ""},
                                     {-1, ItemKind::Static, "パスワード(&P)"},
                                     {kIdPassword, ItemKind::Edit, "", kItemPassword},
                                     {-1, ItemKind::Static, "ポート(&O) (0: 標準)"},
                                     {kIdPort, ItemKind::Edit, "", kItemNumber},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                 }));
    registerTemplate(DlgTemplate(kDialogChoice, "サーバ登録",
                                 {
                                     {-1, ItemKind::Static, "ファイル名(&N)"},
                                     {kIdTitle, ItemKind::Edit, ""},
                                     {-1, ItemKind::Static, "開始番号(&B)"},
                                     {kIdFirst, ItemKind::Edit, "", kItemNumber},
                                     {-1, ItemKind::Static, "形式(&F)"},
                                     {kIdForm, ItemKind::ComboBox, ""},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                 }));
}

// Edits the referenced record directly during the data exchange, so the caller must pass a copy if
// a cancelled dialog is to leave the original alone.
class SettingsDialog : public Dialog {
public:
    explicit SettingsDialog(Settings& s) : Dialog(kDialogSettings), m_s(s) {}
    void DoDataExchange(DataExchange& dx) override
    {
        ddxText(dx, kIdServer, m_s.server);
        ddxText(dx, kIdFolder, m_s.folder);
        ddxText(dx, kIdUser, m_s.user);
        // The edit alone shows the password itself.
        std::string password = kv::ftpscramble::Scrambled(m_s.password);
        ddxText(dx, kIdPassword, password);
        // The same function scrambles and unscrambles, so this exchange also works when the dialog
        // is being filled: the password is unscrambled, shown and scrambled back to its stored
        // form.
        m_s.password = kv::ftpscramble::Scrambled(password);
        // Overwrites the readable password in this local string. It has to come after the line
        // above, which still needs the text.
        std::fill(password.begin(), password.end(), '\0');
        int port = m_s.port;
        ddxText(dx, kIdPort, port);
        ddvMinMaxInt(dx, kIdPort, port, 0, 65535);
        // Stored only after the range check. Zero is allowed and stands for the standard port, as
        // the label says.
        m_s.port = port;
    }

private:
    Settings& m_s;
};

class ChoiceDialog : public Dialog {
public:
    explicit ChoiceDialog(FTP_CHOICE& c) : Dialog(kDialogChoice), m_c(c) {}
    BOOL OnInitDialog() override
    {
        // The count comes from the caller's record, so it is limited before it is used as an index
        // into the choices.
        const int count = std::clamp<int>(m_c.choiceCount, 0, 127);
        for (int i = 0; i < count; ++i)
            AddString(kIdForm, kv::outplug::recordText(m_c.choices[i].name, sizeof m_c.choices[i].name));
        m_title = kv::outplug::recordText(m_c.title, sizeof m_c.title);
        m_first = m_c.firstNumber;
        // The record counts choices from 1 and the combo box from 0. A value outside the list
        // moves to the nearest entry: with three choices, 0 selects the first and 5 the last. The
        // inner max keeps the range valid when there are no choices.
        m_form = std::clamp<int>(m_c.chosen - 1, 0, std::max(count - 1, 0));
        // The base class comes last because, as in MFC, it fills the controls from the members.
        // The list entries and members must be ready by then.
        return Dialog::OnInitDialog();
    }
    void DoDataExchange(DataExchange& dx) override
    {
        ddxText(dx, kIdTitle, m_title);
        ddxText(dx, kIdFirst, m_first);
        ddvMinMaxInt(dx, kIdFirst, m_first, 0, 999999);
        ddxCBIndex(dx, kIdForm, m_form);
    }
    void OnOK() override
    {
        // When the exchange or the range check fails, the dialog stays open and the record is not
        // touched.
        if (!UpdateData(true))
            return;
        kv::outplug::setRecordText(m_c.title, sizeof m_c.title, m_title);
        m_c.firstNumber = m_first;
        m_c.chosen = m_form + 1;
        EndDialog(IDOK);
    }

private:
    FTP_CHOICE& m_c;
    std::string m_title;
    int m_first = 1;
    int m_form = 0;
};

} // namespace

UploadProgress::UploadProgress()
{
    // Without a GUI application no window can be created. The pointer then stays empty, and
    // update() lets the upload run on without showing progress.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    m_dialog = std::make_unique<QProgressDialog>(QString::fromUtf8("サーバに転送しています..."),
                                                 QString::fromUtf8("キャンセル"), 0, 1000);
    m_dialog->setWindowTitle(QString::fromUtf8("サーバ登録"));
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->setMinimumDuration(500); // short uploads finish before a window would flash up
    m_dialog->setValue(0);
}

// Defined here because the unique_ptr needs the complete QProgressDialog type to delete it.
UploadProgress::~UploadProgress() = default;

// Returns false once the user has cancelled, which tells the caller to stop. An empty name leaves
// the previous label in place.
bool UploadProgress::update(uint64_t done, uint64_t total, const std::string& current)
{
    if (!m_dialog)
        return true;
    if (!current.empty())
        m_dialog->setLabelText(QString::fromUtf8("サーバに転送しています...\n") + QString::fromStdString(current));
    // Progress is shown in thousandths, so 512 of 2048 bytes gives 250. An unknown total of 0
    // shows no progress and avoids a division by zero.
    m_dialog->setValue(total ? int(done * 1000 / total) : 0);
    // A click on the cancel button is an event, so pending events are handled before the flag is
    // read.
    QCoreApplication::processEvents();
    return !m_dialog->wasCanceled();
}

int editSettings(Settings& s, HWND)
{
    registerTemplates();
    // The dialog works on a copy that is written back only after OK, so cancelling keeps the
    // caller's settings. The result is 1 for OK and 0 otherwise.
    Settings edited = s;
    SettingsDialog d(edited);
    if (d.DoModal() != IDOK)
        return 0;
    s = edited;
    return 1;
}

int askChoice(FTP_CHOICE& c, HWND)
{
    registerTemplates();
    // As in editSettings, the caller's record changes only when the dialog ends with OK.
    FTP_CHOICE edited = c;
    ChoiceDialog d(edited);
    if (d.DoModal() != IDOK)
        return 0;
    c = edited;
    return 1;
}

} // namespace kv::qvoutftp
