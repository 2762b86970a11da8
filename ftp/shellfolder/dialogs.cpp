// Connection settings, host and new-folder dialogs.
#include "ftp/shellfolder/dialogs.h"

#include "companions/Z7ADERUR/z7aderur.h"
#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/objects.h"
#include "ftp/shellfolder/uiobjects.h"
#include "platform/ipc/ipc.h"
#include "platform/shell/shell.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QWidget>

#include <cstring>
#include <strings.h>

using namespace kv::ui::mfc;

namespace kvraftp {

namespace {

constexpr int kIdHelp = 57670;
constexpr const char* kEnvTitle = "接続環境設定";
constexpr const char* kHostTitle = "接続情報設定";
// Used both for the test and in the message of CNewFDLG::OnOK(), so the characters shown to the
// user are the ones refused.
constexpr const char* kNameRuleChars = "\\/:,;*?\"<>|";

// The subkey under HKEY_CURRENT_USER. The buffer starts zeroed, so the result is an empty string
// if nothing is filled in.
std::string ftpKey()
{
    char key[260] = {};
    zuv_GetRegKey(11, HKEY_CURRENT_USER, key);
    return key;
}

void showFtpHelp()
{
    kv::ui::showHelp(ftpProgramFolder() + "/Set_ftp.hlp", HELP_FINDER, 0);
}

} // namespace

// A value that cannot be read yields the fallback, so callers cannot tell a missing setting from
// one that equals it.
DWORD readFtpDword(const char* name, DWORD fallback)
{
    std::string key = ftpKey();
    DWORD v = fallback;
    ZUV_REGINF inf{name, 4, &v, sizeof v};
    if (zuv_GetRegData(&inf, key.c_str(), HKEY_CURRENT_USER) < 0)
        return fallback;
    return v;
}

bool writeFtpDword(const char* name, DWORD value)
{
    std::string key = ftpKey();
    ZUV_REGINF inf{name, 4, &value, sizeof value};
    return zuv_SetRegData(&inf, key.c_str(), HKEY_CURRENT_USER) >= 0;
}

// Returns an empty string both for a missing setting and for an empty one.
std::string readFtpString(const char* name)
{
    std::string key = ftpKey();
    char buf[260] = {};
    ZUV_REGINF inf{name, 1, buf, sizeof buf};
    if (zuv_GetRegData(&inf, key.c_str(), HKEY_CURRENT_USER) < 0)
        return {};
    // Ends the text even if the stored value filled the whole buffer.
    buf[259] = 0;
    return buf;
}

bool writeFtpString(const char* name, const std::string& value)
{
    std::string key = ftpKey();
    // The settings record takes a writable pointer, so the text is copied instead of casting away
    // const.
    std::string copy = value;
    // The size the dialog passes is 4; the settings library stores the whole text.
    ZUV_REGINF inf{name, 1, copy.data(), 4};
    return zuv_SetRegData(&inf, key.c_str(), HKEY_CURRENT_USER) >= 0;
}

// Each dialog constructor calls this before its base class is given a template id; the static flag
// makes later calls return at once. Item ids are unique only within a template: 1009 is the change
// button in the settings dialog and the anonymous box in the host dialog.
void registerFtpTemplates()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    registerTemplate(DlgTemplate(kTmplEnv, kEnvTitle,
                                 {
                                     {1007, ItemKind::Tree},
                                     {1008, ItemKind::PushButton, "追加"},
                                     {1009, ItemKind::PushButton, "変更"},
                                     {1010, ItemKind::PushButton, "削除"},
                                     {1013, ItemKind::CheckBox, "登録先指定画面をフル機能モードにする。"},
                                     {IDOK, ItemKind::DefPushButton, "閉じる"},
                                     {kIdHelp, ItemKind::PushButton, "ヘルプ"},
                                     {1011, ItemKind::PushButton, "バージョン情報"},
                                 }));
    // The labels of the port and time rows have ids of their own, unlike the other labels with -1,
    // because showDetail() hides them together with their fields.
    registerTemplate(DlgTemplate(kTmplHost, kHostTitle,
                                 {
                                     {-1, ItemKind::Static, "ホスト名称"},
                                     {1001, ItemKind::Edit},
                                     {-1, ItemKind::Static, "ホストアドレス"},
                                     {1002, ItemKind::Edit},
                                     {-1, ItemKind::Static, "初期フォルダ"},
                                     {1003, ItemKind::Edit},
                                     {-1, ItemKind::Static, "ユーザー名"},
                                     {1004, ItemKind::Edit},
                                     {1009, ItemKind::CheckBox, "anonymous"},
                                     {-1, ItemKind::Static, "パスワード"},
                                     {1005, ItemKind::Edit, "", kItemPassword},
                                     {1010, ItemKind::CheckBox, "詳細設定"},
                                     {1016, ItemKind::Static, "ポート番号"},
                                     {1006, ItemKind::Edit},
                                     {1017, ItemKind::Static, "時差設定"},
                                     {1011, ItemKind::DropList},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                     {kIdHelp, ItemKind::PushButton, "ヘルプ"},
                                 }));
    registerTemplate(DlgTemplate(kTmplNewFolder, "新しいフォルダ",
                                 {
                                     {-1, ItemKind::Static, "フォルダ名"},
                                     {1012, ItemKind::Edit},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ"},
                                 }));
    registerTemplate(DlgTemplate(kTmplVersion, "バージョン情報",
                                 {
                                     {-1, ItemKind::Static, "Kelvara Pro FTP"},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                 }));
}

// ---- Connection settings --------------------------------------------------------------------

namespace {

// The class name of a dialog box's window on Windows, under which the open dialog is found.
constexpr const char* kDialogClass = "#32770";

// Another connection settings dialog is open, in this process or another (FindWindow by the
// title, as the folder did): the window title finds it.
bool envDialogOpen()
{
    // Finds the endpoint that an open dialog creates in OnInitDialog(). The constructor asks
    // before its own endpoint exists, so a dialog does not find itself.
    if (kv::ipc::findWindow(std::nullopt, kEnvTitle) != 0)
        return true;
    // Widgets can be listed only under a QApplication; with no application object, or a plain
    // QCoreApplication, the search ends here.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    // Covers an open dialog in this process whose endpoint could not be created.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromUtf8(kEnvTitle))
            return true;
    return false;
}

} // namespace

// The comma expression registers the templates before the base class receives the id, which a call
// in the constructor's body would be too late for.
CFtpEnvDlg::CFtpEnvDlg(Wnd* parent) : Dialog((registerFtpTemplates(), kTmplEnv), parent)
{
    // A constructor cannot call the dialog off, so it leaves a flag for OnInitDialog() to act on
    // and connects no handlers.
    if (envDialogOpen()) {
        m_closeAtOnce = true;
        return;
    }
    // A plain coloured square serves as the host icon; it is image 0, the index refill() passes
    // for each row.
    QImage host(16, 16, QImage::Format_ARGB32);
    host.fill(Qt::darkCyan);
    m_images.Add(host);
    onClicked(1008, [this] { onAdd(); });
    onClicked(1009, [this] { onChange(); });
    onClicked(1010, [this] { onDelete(); });
    // The choice is stored at the click, so it lasts even if the dialog is not closed through
    // OnOK().
    onClicked(1013, [this] { writeFtpDword("ENV_MODECHECK", IsDlgButtonChecked(1013) == BST_CHECKED ? 1 : 0); });
    onClicked(1011, [this] {
        Dialog version(kTmplVersion, this);
        version.DoModal();
    });
    onClicked(kIdHelp, [] { showFtpHelp(); });
}

CFtpEnvDlg::~CFtpEnvDlg() = default;

BOOL CFtpEnvDlg::OnInitDialog()
{
    // Ends the second copy before it creates an endpoint or fills the tree.
    if (m_closeAtOnce) {
        EndDialog(IDCANCEL);
        return FALSE;
    }
    // Nobody sends it messages: it only makes the open dialog findable by other processes. A
    // failed registration leaves the dialog usable (only the second-copy check is weaker).
    if (auto w = kv::ipc::Window::create(kDialogClass, kEnvTitle, [](const kv::ipc::Message&) -> LRESULT { return 0; }))
        m_endpoint = std::move(*w);
    if (TreeCtrl* tree = treeCtrl(1007)) {
        tree->SetImageList(&m_images);
        // This is where the change and delete buttons get enabled, as refill() disables them each
        // time. The handler is therefore set before the first refill(), whose selection should
        // already reach it.
        tree->notify = [this](UINT code) {
            if (code == TVN_SELCHANGED) {
                EnableItem(1009, true);
                EnableItem(1010, true);
            }
        };
    }
    refill();
    return TRUE;
}

// The list's names are CP932 bytes and the tree shows them as text: the stored name of the
// host a tree row shows (the first whose text matches), or the text's stored form.
static std::string storedHostName(const std::string& shown)
{
    int count = CountHosts();
    for (int i = 0; i < count; ++i) {
        char name[260] = {};
        GetHostNameAt(static_cast<std::uint16_t>(i), name);
        if (hostListText(name) == shown)
            return name;
    }
    return hostListStored(shown);
}

// Rebuilds the tree from the stored hosts and then picks the selection. m_selectLast wins, then
// the row whose text matches m_remembered without regard to case, and the first row when nothing
// is remembered. With hosts A, B and C, a remembered "b" selects B. If the remembered name is
// gone, no row is selected and change and delete stay disabled.
void CFtpEnvDlg::refill()
{
    TreeCtrl* tree = treeCtrl(1007);
    if (!tree)
        return;
    tree->DeleteAllItems();
    EnableItem(1009, false);
    EnableItem(1010, false);
    int count = CountHosts();
    HTREEITEM select = 0, last = 0;
    for (int i = 0; i < count; ++i) {
        char name[260] = {};
        GetHostNameAt(static_cast<std::uint16_t>(i), name);
        const std::string shown = hostListText(name);
        HTREEITEM item = tree->InsertItem(shown, 0, 0);
        if (!select && !m_selectLast && !m_remembered.empty() && strcasecmp(shown.c_str(), m_remembered.c_str()) == 0)
            select = item;
        if (i == 0 && m_remembered.empty() && !m_selectLast)
            select = item;
        last = item;
    }
    // The request for the last row holds for one refill only; left set, it would override the
    // remembered row from then on.
    if (m_selectLast) {
        select = last;
        m_selectLast = false;
    }
    if (select)
        tree->SelectItem(select);
    CheckDlgButton(1013, readFtpDword("ENV_MODECHECK") == 1 ? BST_CHECKED : BST_UNCHECKED);
}

std::string CFtpEnvDlg::selectedText() const
{
    TreeCtrl* tree = treeCtrl(1007);
    if (!tree || !tree->GetSelectedItem())
        return {};
    return tree->GetItemText(tree->GetSelectedItem());
}

// Remembers the current row so that a cancelled dialog returns to it. After OK the last row is
// selected instead, which relies on a new host being listed at the end.
void CFtpEnvDlg::onAdd()
{
    m_remembered = selectedText();
    CFtpHostDlg dlg(1, {}, this);
    if (dlg.DoModal() == IDOK)
        m_selectLast = true;
    refill();
}

void CFtpEnvDlg::onChange()
{
    m_remembered = selectedText();
    // The tree gives display text, while the host dialog needs the stored bytes to find the entry,
    // hence the conversion.
    CFtpHostDlg dlg(0, storedHostName(m_remembered), this);
    dlg.DoModal();
    refill();
}

void CFtpEnvDlg::onDelete()
{
    TreeCtrl* tree = treeCtrl(1007);
    if (!tree || !tree->GetSelectedItem())
        return;
    HTREEITEM item = tree->GetSelectedItem();
    if (kv::ui::messageBox(GetSafeHwnd(), "接続情報を削除しますか？", kEnvTitle, MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
        std::string name = storedHostName(tree->GetItemText(item));
        DeleteHostEntry(name.c_str());
        // Deleting the entry leaves the tree as it was until refill(), so the old row can still
        // name its neighbour. Deleting B from A, B, C selects C; deleting C selects B, the new
        // last row.
        HTREEITEM next = tree->GetNextSiblingItem(item);
        if (next) {
            m_remembered = tree->GetItemText(next);
        } else {
            m_selectLast = true;
            m_remembered.clear();
        }
    }
    refill();
}

void CFtpEnvDlg::OnOK()
{
    writeFtpDword("ENV_MODECHECK", IsDlgButtonChecked(1013) == BST_CHECKED ? 1 : 0);
    // Tells the shell's views to reread their contents, as hosts may have changed; SHCNF_FLUSH
    // waits until the notice is delivered.
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, nullptr, nullptr);
    EndDialog(IDOK);
}

// ---- Host ------------------------------------------------------------------------------------

CFtpHostDlg::CFtpHostDlg(int mode, const std::string& name, Wnd* parent)
    : Dialog((registerFtpTemplates(), kTmplHost), parent), m_mode(mode), m_name(name), m_openedName(name)
{
    // Ticking the box fills in the user name and leaves the password alone; clearing it empties
    // both, so that no anonymous login data stays behind.
    onClicked(1009, [this] {
        if (IsDlgButtonChecked(1009) == BST_CHECKED) {
            SetDlgItemText(1004, "anonymous");
        } else {
            SetDlgItemText(1004, "");
            SetDlgItemText(1005, "");
        }
    });
    onClicked(1010, [this] { showDetail(IsDlgButtonChecked(1010) == BST_CHECKED); });
    onClicked(kIdHelp, [] { showFtpHelp(); });
}

void CFtpHostDlg::showDetail(bool on)
{
    // The detail part holds the port and time-difference rows; without it the window is cut
    // above them.
    // Each row with its label: a label without its field reads as a broken window.
    for (int id : {1016, 1006, 1017, 1011})
        ShowItem(id, on);
}

BOOL CFtpHostDlg::OnInitDialog()
{
    for (int id : {1001, 1002, 1003, 1004, 1005})
        LimitText(id, 258);
    // Five digits are enough for the highest port, 65535.
    LimitText(1006, 5);
    ResetContent(1011);
    // The row index is the hour difference plus 23: row 0 is -23:00, row 23 no difference, row 32
    // +09:00. The index is what gets stored, so changing this range or order would change the
    // meaning of saved entries.
    for (int h = -23; h <= 23; ++h) {
        char text[16];
        if (h == 0)
            std::snprintf(text, sizeof text, "時差なし");
        else
            std::snprintf(text, sizeof text, "%c%02d:00", h < 0 ? '-' : '+', h < 0 ? -h : h);
        AddString(1011, text);
    }
    bool detail = readFtpDword("ENV_DETAIL") == 1;
    CheckDlgButton(1010, detail ? BST_CHECKED : BST_UNCHECKED);
    showDetail(detail);
    // Mode 1 is a new host with port 21 and no time difference; otherwise the fields are loaded
    // from the entry stored under m_name.
    if (m_mode == 1) {
        for (int id : {1001, 1002, 1003, 1004, 1005})
            SetDlgItemText(id, "");
        CheckDlgButton(1009, BST_UNCHECKED);
        SetDlgItemText(1006, "21");
        SetCurSel(1011, 23);
    } else {
        FtpHostEntry e{};
        ReadHostEntry(m_name.c_str(), &e);
        SetDlgItemText(1001, hostListText(m_name));
        SetDlgItemText(1002, hostListText(e.address));
        SetDlgItemText(1003, hostListText(e.initialFolder));
        SetDlgItemText(1004, hostListText(e.user));
        SetDlgItemText(1005, hostListText(e.password));
        CheckDlgButton(1009, std::atoi(e.anonymous) ? BST_CHECKED : BST_UNCHECKED);
        SetDlgItemText(1006, e.port);
        SetCurSel(1011, std::atoi(e.timeDifference));
        // These four values have no control in the dialog. They are kept so that OnOK() writes
        // them back unchanged; for a new host they stay as the members start.
        m_kept7 = e.firstFlag;
        m_download = e.downloadFolder;
        m_web = e.webHost;
        m_kept10 = e.secondFlag;
    }
    GotoDlgCtrl(1001);
    // FALSE tells the dialog code that the focus has been set here; TRUE would let it move the
    // focus to its default control.
    return FALSE;
}

// Shows the message first and moves the focus to the field after it is closed. The callers' select
// argument leaves out an empty text, where there is nothing to mark. The result is always false,
// and OnOK() returns by itself.
bool CFtpHostDlg::refuse(int id, const char* field, bool select)
{
    kv::ui::messageBox(GetSafeHwnd(),
                       std::string("接続情報の設定内容に誤りがあります(") + field + ")。設定し直してください。",
                       kHostTitle, MB_OK | MB_ICONINFORMATION);
    GotoDlgCtrl(id);
    if (select)
        SetSel(id, 0, -1);
    return false;
}

// Checks the fields one by one and stops at the first bad one, leaving the dialog open. The host
// list is not touched until every check has passed, so a refused entry changes nothing there.
void CFtpHostDlg::OnOK()
{
    const std::string name = GetDlgItemText(1001), address = GetDlgItemText(1002), folder = GetDlgItemText(1003),
                      user = GetDlgItemText(1004), password = GetDlgItemText(1005), port = GetDlgItemText(1006);
    auto hasComma = [](const std::string& s) { return s.find(',') != std::string::npos; };
    if (name.empty() || hasComma(name)) {
        refuse(1001, "ホスト名称", !name.empty());
        return;
    }
    if (address.empty() || hasComma(address)) {
        refuse(1002, "ホストアドレス", !address.empty());
        return;
    }
    // The folder must be absolute and end without a slash, except for the root itself: "/" and
    // "/pub" pass, "pub" and "/pub/" are refused.
    if (folder.empty() || folder[0] != '/' || hasComma(folder) || (folder.size() > 1 && folder.back() == '/')) {
        refuse(1003, "初期フォルダ", !folder.empty());
        return;
    }
    if (user.empty() || hasComma(user)) {
        refuse(1004, "ユーザー名", !user.empty());
        return;
    }
    const bool detail = IsDlgButtonChecked(1010) == BST_CHECKED;
    // Stored before the remaining checks, so the choice of view is remembered even if the entry is
    // refused afterwards.
    writeFtpDword("ENV_DETAIL", detail ? 1 : 0);
    bool ok = false;
    // An empty or overlong text becomes 0 and fails the range test below.
    long portNumber = port.empty() || port.size() > 5 ? 0 : std::strtol(port.c_str(), nullptr, 10);
    // The digit test is needed beside the range, as strtol() would take "+21" or "21x" as 21.
    // "65536" passes the digit test and fails the range.
    ok = port.find_first_not_of("0123456789") == std::string::npos && portNumber >= 1 && portNumber <= 65535;
    if (!ok) {
        refuse(1006, "ポート番号", true);
        return;
    }
    // The file holds CP932: a text with no CP932 form is refused like any other bad entry. (The
    // password is kept as UTF-8 then, as the client does: it is never shown in a list.)
    bool exact = true;
    // Each conversion is checked before the next one reuses the flag, so the message names the
    // right field.
    const std::string storedName = hostListStored(name, &exact);
    if (!exact) {
        refuse(1001, "ホスト名称", true);
        return;
    }
    const std::string storedAddress = hostListStored(address, &exact);
    if (!exact) {
        refuse(1002, "ホストアドレス", true);
        return;
    }
    const std::string storedFolder = hostListStored(folder, &exact);
    if (!exact) {
        refuse(1003, "初期フォルダ", true);
        return;
    }
    const std::string storedUser = hostListStored(user, &exact);
    if (!exact) {
        refuse(1004, "ユーザー名", true);
        return;
    }
    const std::string openedText = hostListText(m_openedName);
    // A change of case only, such as "Host" to "HOST", does not count as a rename here: the search
    // below ignores case and would find the entry itself. The write further down compares the
    // stored bytes exactly, so it still goes through RenameHostEntry().
    const bool rename = m_mode == 0 && strcasecmp(name.c_str(), openedText.c_str()) != 0;
    if (m_mode == 1 || rename) {
        int count = CountHosts();
        for (int i = 0; i < count; ++i) {
            char other[260] = {};
            GetHostNameAt(static_cast<std::uint16_t>(i), other);
            // Compared as display text, not as stored bytes: the second byte of a CP932 character
            // can be an ASCII letter, which strcasecmp() would fold and so could take two
            // different names as equal.
            if (strcasecmp(hostListText(other).c_str(), name.c_str()) == 0) {
                kv::ui::messageBox(GetSafeHwnd(),
                                   "'" + name + "'" + "の接続情報は既に存在します。別のホスト名を指定してください。",
                                   kHostTitle, MB_OK | MB_ICONINFORMATION);
                GotoDlgCtrl(1001);
                return;
            }
        }
    }
    FtpHostEntry e{};
    // Cuts a text at the size of its field and still terminates it.
    auto copy = [](char* out, std::size_t size, const std::string& text) {
        std::snprintf(out, size, "%s", text.c_str());
    };
    copy(e.address, sizeof e.address, storedAddress);
    copy(e.initialFolder, sizeof e.initialFolder, storedFolder);
    copy(e.user, sizeof e.user, storedUser);
    copy(e.password, sizeof e.password, hostListStored(password));
    copy(e.port, sizeof e.port, port);
    copy(e.firstFlag, sizeof e.firstFlag, m_kept7);
    copy(e.downloadFolder, sizeof e.downloadFolder, m_download);
    copy(e.webHost, sizeof e.webHost, m_web);
    copy(e.secondFlag, sizeof e.secondFlag, m_kept10);
    copy(e.anonymous, sizeof e.anonymous, IsDlgButtonChecked(1009) == BST_CHECKED ? "1" : "0");
    // Stores the row index, not the hours: +09:00 is written as "32". The max() keeps a negative
    // index, which means no selection, out of the entry.
    copy(e.timeDifference, sizeof e.timeDifference, std::to_string(std::max(0, GetCurSel(1011))));
    copy(e.dialogFlag, sizeof e.dialogFlag, detail ? "1" : "0");
    // A rename writes the new line and drops the old one in one rewrite: a failed write loses
    // neither.
    int written = m_mode == 0 && storedName != m_openedName
                      ? RenameHostEntry(m_openedName.c_str(), storedName.c_str(), &e)
                      : WriteHostEntry(storedName.c_str(), &e);
    // On a failed write the dialog stays open with its contents, so the user can try again.
    if (!written) {
        errorBox("接続情報を保存できませんでした。");
        return;
    }
    // m_name now holds the saved name, while m_openedName keeps the one the dialog was opened
    // with.
    m_name = storedName;
    EndDialog(IDOK);
}

} // namespace kvraftp

// ---- New folder ------------------------------------------------------------------------------

CNewFDLG::CNewFDLG(Wnd* parent) : Dialog((kvraftp::registerFtpTemplates(), kvraftp::kTmplNewFolder), parent) {}

CNewFDLG::~CNewFDLG() = default;

// Nothing is bound here: the handlers read and write the edit field directly.
void CNewFDLG::DoDataExchange(DataExchange&) {}

BOOL CNewFDLG::OnInitDialog()
{
    // One less than the 260-byte buffer into which CFtpContextMenu::newFolder() reads the name,
    // leaving room for the terminator.
    LimitText(1012, 259);
    SetDlgItemText(1012, "");
    return TRUE;
}

// Hands the name over through the NewDirName setting, which newFolder() reads after the program
// has ended. A refused name leaves the dialog open and the setting as it was.
void CNewFDLG::OnOK()
{
    const std::string name = GetDlgItemText(1012);
    if (name.empty()) {
        kv::ui::messageBox(GetSafeHwnd(), "フォルダ名が指定されていません。フォルダ名を指定してください。", kFtpCaption,
                           MB_OK | MB_ICONINFORMATION);
        GotoDlgCtrl(1012);
        SetSel(1012, 0, -1);
        return;
    }
    // Set by newFolder() before the program starts. If it is not zero, the space and the
    // characters .#%& are refused as well: "my.dir" passes without it and fails with it.
    const bool filer = kvraftp::readFtpDword("FILERMODE") != 0;
    const std::string shortMessage = std::string("ファイル名には次の文字は使えません。\n     ") + kvraftp::kNameRuleChars;
    bool bad = name.find_first_of(kvraftp::kNameRuleChars) != std::string::npos;
    if (filer)
        bad = bad || name.find_first_of(" .#%&") != std::string::npos;
    if (bad) {
        // The longer message lists the extra characters only when they apply, with the space
        // written out because it could not be seen.
        kv::ui::messageBox(filer ? shortMessage + "(半角空白)#.%& " : shortMessage, kFtpCaption, MB_OK | MB_ICONERROR);
        return;
    }
    kvraftp::writeFtpString("NewDirName", name);
    EndDialog(IDOK);
}

// Writes no setting. newFolder() has emptied NewDirName beforehand, so it finds no name and makes
// no folder.
void CNewFDLG::OnCancel()
{
    SetDlgItemText(1012, "");
    EndDialog(IDCANCEL);
}
