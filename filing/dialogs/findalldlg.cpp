// The combined search dialog "検索と絞込み" and the library's entry zuv_DspFindDlg.
#include "filing/dialogs/finddialogs.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "platform/com/module.h"
#include "platform/paths/paths.h"
#include "platform/ui/services.h"

#include <cstring>
#include <new>

// Runs the library's search dialogs behind one exported C function, which opens either the
// combined dialog or the file search dialog and returns its result, or 0 when it could not run.
// The combined dialog gathers its conditions from two modeless pages, created on first use and
// kept after closing so that they can be shown again. A search takes the file conditions from that
// page, or from the stored settings when it was never created, and hands them to CZuvFind. The
// settings are read into m_set when the dialog opens and written back in OnCancel.
KV_EXPORT_ORDINALS({1, "zuv_DspFindDlg"});

namespace kv::finddlg {

using namespace kv::ui::mfc;

namespace {

// The framework's help context of the dialog: the resource help base plus its template number.
constexpr DWORD kFaHelpContext = 135517;  // 0x20000 + 4445
constexpr int kFaStart = 1001, kFaImageSet = 1003, kFaFileSet = 1004, kFaKeySet = 1005, kFaSubfolders = 1006, kFaImage = 1007,
              kFaFileInfo = 1008, kFaKeyword = 1009;

} // namespace

CFindAllDlg::CFindAllDlg(CZuvManage* manage, CZuvFind* find, Wnd* parent)
    : Dialog(kTemplateFindAll, parent), m_manage(manage), m_find(find)
{
    onClicked(kFaFileInfo, [this] { onFileSwitch(); });
    onClicked(kFaKeyword, [this] { onKeySwitch(); });
    onClicked(kFaFileSet, [this] { showFilePage(); });
    onClicked(kFaKeySet, [this] { showKeyPage(); });
    onClicked(kFaStart, [this] { onSearch(); });
    onClicked(kIdHelpCommand, [] {
        const std::string file = (kv::paths::programDir() / "kvessa.hlp").string();
        kv::ui::showHelp(file, HELP_CONTEXT, kFaHelpContext);
    });
}

// The pages hold a raw pointer to this dialog, so they go first, while m_set and the base class
// still exist. Left to the implicit order, m_set would be destroyed before them, being declared
// later.
CFindAllDlg::~CFindAllDlg()
{
    m_file.reset();
    m_key.reset();
}

// Starts from everything unchecked and disabled, then restores the boxes from the stored mode
// bits. CheckDlgButton raises no click, so the Set and Start buttons must be enabled here by hand.
// An unavailable condition stays unchecked even if its bit was stored.
BOOL CFindAllDlg::OnInitDialog()
{
    Dialog::OnInitDialog();
    for (int id : {kFaFileInfo, kFaImage, kFaKeyword, kFaSubfolders})
        CheckDlgButton(id, BST_UNCHECKED);
    for (int id : {kFaFileSet, kFaImageSet, kFaKeySet, kFaStart})
        EnableItem(id, false);
    m_set = ZUV_FINDSET{};
    ReadFindSettings(&m_set);
    if ((m_set.mode & kFindImage) && m_exeType == 1) {
        CheckDlgButton(kFaImage, BST_CHECKED);
        EnableItem(kFaImageSet, true);
        EnableItem(kFaStart, true);
    }
    if (m_set.mode & kFindFileInfo) {
        CheckDlgButton(kFaFileInfo, BST_CHECKED);
        EnableItem(kFaFileSet, true);
        EnableItem(kFaStart, true);
    }
    if ((m_set.mode & kFindKeyword) && m_keywordUnavailable != 1) {
        CheckDlgButton(kFaKeyword, BST_CHECKED);
        EnableItem(kFaKeySet, true);
        EnableItem(kFaStart, true);
    }
    if (m_keywordUnavailable == 1)
        EnableItem(kFaKeyword, false);
    if ((m_set.mode & kFindSubfolders) && m_subfolderUnavailable != 1)
        CheckDlgButton(kFaSubfolders, BST_CHECKED);
    if (m_subfolderUnavailable == 1)
        EnableItem(kFaSubfolders, false);
    // The focus is set here, and FALSE tells the dialog manager not to move it to the default
    // control.
    GotoDlgCtrl(kFaStart);
    return FALSE;
}

void CFindAllDlg::updateStart()
{
    EnableItem(kFaStart, IsDlgButtonChecked(kFaFileInfo) || IsDlgButtonChecked(kFaKeyword) || IsDlgButtonChecked(kFaImage));
}

// Returns true when the page is gone or was not open, false when its input is refused and it must
// stay. m_file itself survives, so showFilePage can show the same page again and onSearch can
// still read it.
bool CFindAllDlg::closeFilePage()
{
    if (!(m_shown & 0x02) || !m_file)
        return true;
    if (m_file->nameSwitchOn() && m_file->nameText().empty()) {
        showMessage(kMsgMissing);
        m_file->selectNameBox();
        return false;
    }
    // The values are thrown away; the call is made for its check, which shows its own message on
    // failure.
    ZUV_FILEATTR scratch{};
    if (m_file->GetFileAttr(&scratch) != 1)
        return false;
    m_file->EndDialog(0);
    m_shown &= uint8_t(~0x02);
    return true;
}

void CFindAllDlg::onFileSwitch()
{
    // Unchecking the box closes the page. If the page refuses, the check mark is put back, so box
    // and open page keep agreeing.
    if (!IsDlgButtonChecked(kFaFileInfo) && (m_shown & 0x02)) {
        if (!closeFilePage()) {
            CheckDlgButton(kFaFileInfo, BST_CHECKED);
            return;
        }
    }
    EnableItem(kFaFileSet, IsDlgButtonChecked(kFaFileInfo) == BST_CHECKED);
    updateStart();
}

void CFindAllDlg::onKeySwitch()
{
    // Unlike the file page, the keyword page closes without a check of its input.
    if (!IsDlgButtonChecked(kFaKeyword) && (m_shown & 0x04) && m_key) {
        m_key->EndDialog(0);
        m_shown &= uint8_t(~0x04);
    }
    EnableItem(kFaKeySet, IsDlgButtonChecked(kFaKeyword) == BST_CHECKED);
    updateStart();
}

void CFindAllDlg::showFilePage()
{
    if (m_file) {
        m_file->show();
        m_shown |= 0x02;
        return;
    }
    // The page stays in a local pointer until Create succeeds. On failure it is freed and m_file
    // remains null, so the next click tries again.
    std::unique_ptr<CFileCon> page(new (std::nothrow) CFileCon());
    if (!page) {
        showMessage(kMsgNoWindow);
        return;
    }
    page->setOwner(this);
    if (!page->Create(this)) {
        showMessage(kMsgNoWindow);
        return;
    }
    page->ShowWindow(SW_SHOW);
    m_file = std::move(page);
    m_shown |= 0x02;
}

void CFindAllDlg::showKeyPage()
{
    if (m_key) {
        m_key->show();
        m_shown |= 0x04;
        return;
    }
    std::unique_ptr<CKeyCon> page(new (std::nothrow) CKeyCon());
    if (!page) {
        showMessage(kMsgNoWindow);
        return;
    }
    // Both pointers are set before Create, so they are in place when the page initialises.
    page->setManage(m_manage);
    page->setOwner(this);
    if (!page->Create(this)) {
        showMessage(kMsgNoWindow);
        return;
    }
    page->ShowWindow(SW_SHOW);
    m_key = std::move(page);
    m_shown |= 0x04;
}

// Builds the conditions from m_set when no file page exists. The caller must pass a zeroed attr:
// strncpy stops one byte short of the buffer and relies on the last byte already being 0.
void CFindAllDlg::attrFromSettings(ZUV_FILEATTR* attr)
{
    if (m_set.mode & kFindName) {
        attr->useName = 1;
        const std::string& p = m_set.history[0];
        std::strncpy(attr->patterns, p.c_str(), sizeof attr->patterns - 1);
    } else {
        attr->useName = 0;
    }
    attr->dateKind = 0;
    if (m_set.mode & kFindDate) {
        // The mask isolates the part of mode that tells the date choices apart. An unknown value
        // leaves dateKind at 0, as if no date had been set.
        switch (m_set.mode & 0x00F00000) {
        case kFindDateRange:
            attr->dateKind = 1;
            attr->start = splitStoredDate(m_set.startDate);
            attr->end = splitStoredDate(m_set.endDate);
            break;
        case kFindPastMonths:
            attr->dateKind = 2;
            attr->count = m_set.pastMonths;
            break;
        case kFindPastDays:
            attr->dateKind = 4;
            attr->count = m_set.pastDays;
            break;
        default:
            break;
        }
    }
}

void CFindAllDlg::onSearch()
{
    // Start is disabled while the search runs, so every early return below goes through stop() to
    // enable it again.
    EnableItem(kFaStart, false);
    auto stop = [this] { EnableItem(kFaStart, true); };
    ZUV_FILEATTR attr{};
    char keywordText[260] = {};
    const bool useFile = IsDlgButtonChecked(kFaFileInfo) == BST_CHECKED;
    // A page that was once created supplies the conditions even when it is closed now; its input
    // is newer than m_set.
    if (m_file) {
        if (m_file->nameSwitchOn() && m_file->nameText().empty()) {
            showMessage(kMsgMissing);
            m_file->selectNameBox();
            return stop();
        }
        if (m_file->GetFileAttr(&attr) != 1)
            return stop();
    } else {
        attrFromSettings(&attr);
        // Stored dates have not passed the page's checks, so the years and the order are tested
        // here. Equal start and end dates are accepted.
        if (attr.dateKind == 1) {
            const auto inYears = [](const ZUV_FINDDATE& d) { return d.year >= 1971 && d.year <= 2037; };
            if (!inYears(attr.start) || !inYears(attr.end) || !compareFindDates(attr.start, attr.end)) {
                showMessage(kMsgInvalid);
                return stop();
            }
        }
    }
    if (attr.useName == 1 && attr.patterns[0] == '\0') {
        showMessage(kMsgMissing);
        return stop();
    }
    const bool useKeyword = IsDlgButtonChecked(kFaKeyword) == BST_CHECKED;
    if (useKeyword) {
        if (!m_key) {
            showMessage(kMsgMissing);
            return stop();
        }
        std::string condition;
        if (!m_key->GetCondition(&condition))
            return stop();
        // The buffer is zeroed, so at most 259 bytes are copied and the text stays terminated.
        std::strncpy(keywordText, condition.c_str(), sizeof keywordText - 1);
    }
    if (m_find)
        m_find->Execute(IsDlgButtonChecked(kFaSubfolders) == BST_CHECKED ? 1 : 0, useFile ? 1 : 0, &attr,
                        useKeyword ? 1 : 0, keywordText);
    m_result = 1;
    EnableItem(kFaStart, true);
    EndDialog(IDOK);
}

// Stores the state and closes, unless an open file page refuses its input; then the dialog stays
// open and nothing is written. Each page stores its values into m_set before its window is
// destroyed, and the box states are merged into mode before the single write.
void CFindAllDlg::OnCancel()
{
    if (IsDlgButtonChecked(kFaImage))
        m_set.mode |= kFindImage;
    else
        m_set.mode &= ~kFindImage;
    if (m_file) {
        if (!closeFilePage())
            return;
        m_file->StoreSettings(&m_set);
        m_file->DestroyWindow();
        m_file.reset();
    }
    if (IsDlgButtonChecked(kFaFileInfo))
        m_set.mode |= kFindFileInfo;
    else
        m_set.mode &= ~kFindFileInfo;
    if (m_key) {
        if (m_shown & 0x04) {
            m_key->EndDialog(0);
            m_shown &= uint8_t(~0x04);
        }
        m_key->StoreSettings(&m_set);
        m_key->DestroyWindow();
        m_key.reset();
    }
    m_set.mode = IsDlgButtonChecked(kFaKeyword) ? (m_set.mode | kFindKeyword) : (m_set.mode & ~kFindKeyword);
    m_set.mode = IsDlgButtonChecked(kFaSubfolders) ? (m_set.mode | kFindSubfolders) : (m_set.mode & ~kFindSubfolders);
    WriteFindSettings(&m_set);
    EndDialog(IDCANCEL);
}

} // namespace kv::finddlg

extern "C" int zuv_DspFindDlg(CZuvManage* manage, CZuvFind* find, CWnd*, int keywordUnavailable,
                              int subfolderUnavailable, int mode)
{
    using namespace kv::finddlg;
    // The dialogs name their templates by number, so the templates are registered before one is
    // built.
    registerFindTemplates();
    CZuvCommon common;
    const int exeType = common.GetExeType();
    int result = 0;
    try {
        if (mode == 1) {
            CFindAllDlg dialog(manage, find, nullptr);
            // Only the low byte of each flag survives, and the dialog compares it with exactly 1:
            // 0x101 counts as unavailable, 2 does not.
            dialog.setFlags(uint8_t(keywordUnavailable & 0xFF), uint8_t(subfolderUnavailable & 0xFF), exeType);
            dialog.DoModal();
            result = dialog.result();
        } else {
            CFileConSpeed dialog(find, nullptr);
            dialog.DoModal();
            result = dialog.result();
        }
    } catch (...) {
        // Nothing crosses the library's boundary; a dialog that could not run searched nothing.
        result = 0;
    }
    return result;
}
