// The keyword condition page of the combined search dialog.
#include "filing/dialogs/finddialogs.h"

#include "filing/Q7rmAlcl/q7rmalcl.h"
#include "companions/V7idized/V7idized.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

#include <new>

namespace kv::finddlg {

using namespace kv::ui::mfc;

namespace {

// The framework's help context of the page: the resource help base plus its template number.
constexpr DWORD kKcHelpContext = 135516;  // 0x20000 + 4444
// Lets the user build a keyword condition by typing it or by double-clicking keywords of a chosen
// category. OnInitDialog opens the keyword list and loads the categories, fillKeywords loads the
// keywords of the current one, and typed text passes through onFilter. The syntax is checked only
// when the page is closed or when GetCondition asks for the text. m_current is the selected
// position in the category box, and m_category is its name as StoreSettings saves it.
constexpr int kKcCondition = 2000, kKcAnd = 1016, kKcOr = 1017, kKcCategory = 1018, kKcKeywords = 5963, kKcDelete = 1013;

// Keeps at most 20 CP932 bytes, for example ten double-byte characters, which is what the stored
// category has room for.
std::string category20(const std::string& text)
{
    return text.substr(0, kv::text::fitCp932Bytes(text, 20));
}

// An empty text counts as spaces only too.
bool spacesOnly(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

} // namespace

CKeyCon::CKeyCon() : Dialog(kTemplateKeyCon, nullptr)
{
    on(kKcCategory, CBN_SELCHANGE, [this] { onCategory(); });
    on(kKcKeywords, LBN_SELCHANGE, [this] {
        if (m_keys)
            EnableItem(kKcDelete, true);
    });
    on(kKcKeywords, LBN_DBLCLK, [this] { onDoubleClick(); });
    onClicked(kKcDelete, [this] { onDelete(); });
    onClicked(kIdHelpCommand, [] {
        const std::string file = (kv::paths::programDir() / "kvessa.hlp").string();
        kv::ui::showHelp(file, HELP_CONTEXT, kKcHelpContext);
    });
    on(kKcCondition, EN_CHANGE, [this] { onFilter(); });
}

CKeyCon::~CKeyCon() = default;

BOOL CKeyCon::OnInitDialog()
{
    Dialog::OnInitDialog();
    m_keys.reset(new (std::nothrow) CZuvAlKey(m_manage));
    if (!m_keys) {
        showMessage(kMsgNoWindow);
        EndDialog(-1);
        return FALSE;
    }
    LimitText(kKcCondition, 256);
    CheckRadioButton(kKcAnd, kKcOr, (m_owner->settings().mode & kFindKeyOr) ? kKcOr : kKcAnd);
    auto failInit = [this](const char* context) {
        showMessage(kMsgFailed, context);
        m_keys.reset();
        EndDialog(-1);
        return FALSE;
    };
    m_categories = m_keys->GetCategoryNum();
    if (m_categories < 0)
        return failInit("CZuvAlKey::GetCategoryNum()");
    // The first category stays selected when no name matches the stored one.
    m_current = 0;
    const std::string stored = m_owner->settings().keyCategory;
    for (int i = 0; i < m_categories; ++i) {
        const char* name = m_keys->GetCategoryStr(i);
        if (!name)
            return failInit("CZuvAlKey::GetCategoryStr()");
        // Position -1 appends, so the categories keep the order of the keyword list.
        const int at = InsertString(kKcCategory, -1, name);
        if (at < 0)
            return failInit("CComboBox::InsertString()");
        // fillKeywords reads this index back to ask for the category's keywords, so it must be set
        // for each entry.
        if (SetItemData(kKcCategory, at, uintptr_t(i)) < 0)
            return failInit("CComboBox::SetItemData()");
        if (kv::text::equalsNoCase(name, stored))
            m_current = at;
    }
    if (m_categories > 0) {
        SetCurSel(kKcCategory, m_current);
        m_category = category20(GetLBText(kKcCategory, m_current));
        if (!fillKeywords()) {
            m_keys.reset();
            EndDialog(-1);
            return FALSE;
        }
    }
    EnableItem(kKcDelete, false);
    SetSel(kKcCondition, 0, -1);
    GotoDlgCtrl(kKcCondition);
    return FALSE;
}

// Only appends to the list box: a caller that reloads must empty the box first. A failure has
// already been reported to the user when this returns false.
bool CKeyCon::fillKeywords()
{
    if (!m_keys || m_categories <= 0)
        return true;
    const int index = int(GetItemData(kKcCategory, m_current));
    const int n = m_keys->GetKeywordNum(index);
    for (int i = 0; i < n; ++i) {
        const char* k = m_keys->GetKeywordStr(i);
        if (!k) {
            showMessage(kMsgFailed, "CZuvAlKey::GetKeywordStr()");
            return false;
        }
        // An entry that is a single space is not offered as a keyword.
        if (std::string(k) == " ")
            continue;
        if (AddString(kKcKeywords, k) < 0) {
            showMessage(kMsgFailed, "CListBox::AddString()");
            return false;
        }
    }
    return true;
}

void CKeyCon::onCategory()
{
    if (!m_keys || m_categories <= 0)
        return;
    const int sel = GetCurSel(kKcCategory);
    if (sel < 0) {
        showMessage(kMsgFailed, "CComboBox::GetCurSel()");
        // Puts the box back on the category whose keywords are still listed.
        SetCurSel(kKcCategory, m_current);
        return;
    }
    if (sel == m_current)
        return;
    // Has to be set before fillKeywords, which takes the category from m_current.
    m_current = sel;
    ResetContent(kKcKeywords);
    if (!fillKeywords())
        return;
    EnableItem(kKcDelete, false);
    m_category = category20(GetDlgItemText(kKcCategory));
}

// The position is a 1-based CP932 byte. In a text of three double-byte characters, position 3 is
// the byte range 2 to 3, which selects the second character.
void CKeyCon::selectBytes(int position)
{
    const auto [a, b] = charRangeOfBytes(GetDlgItemText(kKcCondition), position - 1, position);
    SetSel(kKcCondition, a, b);
}

void CKeyCon::onDoubleClick()
{
    const int sel = GetCurSel(kKcKeywords);
    if (sel < 0) {
        showMessage(kMsgFailed, "CZuvAlKey::GetCurSel()");
        return;
    }
    const std::string keyword = GetLBText(kKcKeywords, sel);
    const std::string text = GetDlgItemText(kKcCondition);
    // Keeps the result within the edit's limit of 256, with 3 bytes set aside besides the two
    // texts: 200 and 53 bytes still pass, 200 and 54 only beep.
    if (cp932Bytes(text) + cp932Bytes(keyword) + 3 > 256) {
        kv::ui::messageBeep(0xFFFFFFFF);
        return;
    }
    const auto [s, e] = GetSel(kKcCondition);
    const InsertDecision d = getInsertMode(text, s, e);
    // The text stays as it is; only the selection moves, to where the decision points.
    if (d.mode == InsertMode::Refused) {
        SetSel(kKcCondition, d.selStart, d.selEnd);
        showMessage(kMsgInvalid);
        return;
    }
    const char op = IsDlgButtonChecked(kKcAnd) ? '&' : '|';
    const Inserted r = insertKeyword(text, s, keyword, d.mode, op);
    // Makes onFilter return at once if setting the text raises a change notice, so the inserted
    // text is not filtered.
    m_filtering = true;
    SetDlgItemText(kKcCondition, r.text);
    m_filtering = false;
    SetSel(kKcCondition, r.caret, r.caret);
    GotoDlgCtrl(kKcCondition);
}

void CKeyCon::onDelete()
{
    if (zuvDspMessage(kMsgAskDelete, 1, nullptr, 0) == 2)
        return;
    const int sel = GetCurSel(kKcKeywords);
    if (sel < 0) {
        showMessage(kMsgFailed, "CListBox::GetCurSel()");
        return;
    }
    const std::string keyword = GetLBText(kKcKeywords, sel);
    m_category = category20(GetDlgItemText(kKcCategory));
    if (!m_keys || !m_keys->DeleteKeyword(m_category.c_str(), keyword.c_str())) {
        showMessage(kMsgFailed, "CZuvAlKey::DeleteKeyword()");
        return;
    }
    // The list is emptied and loaded again from the keyword object, since fillKeywords only adds.
    ResetContent(kKcKeywords);
    SetCurSel(kKcCategory, m_current);
    fillKeywords();
    GotoDlgCtrl(kKcCondition);
    EnableItem(kKcDelete, false);
}

void CKeyCon::onFilter()
{
    if (m_filtering)
        return;
    const auto [s, e] = GetSel(kKcCondition);
    const Filtered f = filterField(FieldFilter::Condition, GetDlgItemText(kKcCondition), s, e);
    // Text with nothing to remove is not set again, which leaves the user's caret alone.
    if (!f.removed)
        return;
    m_filtering = true;
    SetDlgItemText(kKcCondition, f.text);
    m_filtering = false;
    kv::ui::messageBeep(0xFFFFFFFF);
    SetSel(kKcCondition, f.selStart, f.selEnd);
}

void CKeyCon::show()
{
    ShowWindow(SW_SHOW);
    SetSel(kKcCondition, 0, -1);
    GotoDlgCtrl(kKcCondition);
}

// The close button ends up here, so this accepts the page rather than discarding it. An invalid
// condition keeps the page open with the faulty character selected.
void CKeyCon::OnCancel()
{
    const std::string text = GetDlgItemText(kKcCondition);
    if (const int p = checkKeyCondition(text, 10)) {
        showMessage(kMsgInvalid);
        selectBytes(p);
        GotoDlgCtrl(kKcCondition);
        return;
    }
    m_condition = spacesOnly(text) ? std::string() : text;
    m_category = category20(GetDlgItemText(kKcCategory));
    m_owner->shownBits() &= uint8_t(~0x04);
    EndDialog(IDCANCEL);
}

// Stricter than closing the page: an empty text is refused with a message. On failure out is left
// untouched; a text of spaces that passes the check gives an empty condition and true.
bool CKeyCon::GetCondition(std::string* out)
{
    m_condition = GetDlgItemText(kKcCondition);
    if (m_condition.empty()) {
        showMessage(kMsgMissing);
        SetSel(kKcCondition, -1, -1);
        GotoDlgCtrl(kKcCondition);
        return false;
    }
    if (const int p = checkKeyCondition(m_condition, 10)) {
        showMessage(kMsgInvalid);
        selectBytes(p);
        GotoDlgCtrl(kKcCondition);
        return false;
    }
    if (spacesOnly(m_condition))
        m_condition.clear();
    *out = m_condition;
    return true;
}

void CKeyCon::StoreSettings(ZUV_FINDSET* set)
{
    // Replaces the whole top byte, which holds the and/or flags, and keeps the rest: 0x02010004
    // with "and" checked becomes 0x01010004.
    set->mode = (set->mode & 0x00FFFFFFu) | (IsDlgButtonChecked(kKcAnd) ? kFindKeyAnd : kFindKeyOr);
    set->keyCategory = m_category;
}

} // namespace kv::finddlg
