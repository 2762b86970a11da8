// The file-name and date conditions: the page of the combined dialog (CFileCon) and the file
// search dialog (CFileConSpeed).
#include "filing/dialogs/finddialogs.h"

#include "companions/V7idized/V7idized.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

#include <algorithm>
#include <ctime>

namespace kv::finddlg {

using namespace kv::ui::mfc;

namespace {

// The three date radios must stay consecutive, range 1008, months 1009, days 1010, because
// CheckRadioButton and GetCheckedRadioButton are called with kFcRange and kFcDays as the ends of
// the range.
constexpr int kFcName = 1017, kFcNameBox = 1007, kFcDate = 1018, kFcDays = 1010, kFcDaysEdit = 1015, kFcDaysSpin = 1016,
              kFcMonths = 1009, kFcMonthsEdit = 1013, kFcMonthsSpin = 1014, kFcRange = 1008, kFcStart = 1011, kFcEnd = 1012,
              kFcSubfolders = 1006;
// The part of the mode word that holds the kind of date condition. It lies inside the 0x00FF0000
// mask that StoreSettings clears before writing new bits.
constexpr uint32_t kFcDateBits = 0x00F00000;
constexpr DWORD kFcHelpContext = 135527;
// The help of the pages and the combined dialog is the framework's: the resource help base
// (0x20000) plus the dialog's template number.
constexpr DWORD kFcPageHelpContext = 131202;  // 0x20000 + 130

// The edit that a date choice leads to.
int editOf(int choice) { return choice == kFcRange ? kFcStart : choice == kFcMonths ? kFcMonthsEdit : kFcDaysEdit; }

// Cuts UTF-8 text after a number of characters, not bytes, so that no character is split. The lead
// byte gives the length: for "あb1" and 2 characters, i goes to 3 and then 4, and 4 bytes are kept.
// A stray continuation byte counts as one character, and the final min covers a sequence cut off
// at the end of the text.
std::string cutChars(const std::string& text, size_t chars)
{
    size_t i = 0, n = 0;
    while (i < text.size() && n < chars) {
        const auto c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        ++n;
    }
    return text.substr(0, std::min(i, text.size()));
}

} // namespace

void showMessage(int number, const char* context) { zuvDspMessage(number, 0, context, 0); }

// Wires the controls that both dialogs share. The speed flag only adds the subfolder switch and
// changes the context text of the failure message.
CFileConBase::CFileConBase(int templateId, Wnd* parent, bool speed) : Dialog(templateId, parent), m_speed(speed)
{
    onClicked(kFcName, [this] { onNameSwitch(); });
    onClicked(kFcDate, [this] { onDateSwitch(); });
    for (int id : {kFcRange, kFcMonths, kFcDays})
        onClicked(id, [this, id] { onChoice(id); });
    on(kFcMonthsSpin, SPN_DELTA, [this] { onSpin(kFcMonthsSpin); });
    on(kFcDaysSpin, SPN_DELTA, [this] { onSpin(kFcDaysSpin); });
    for (int id : {kFcStart, kFcEnd, kFcMonthsEdit, kFcDaysEdit})
        on(id, EN_CHANGE, [this, id] { filter(id); });
    on(kFcNameBox, CBN_EDITCHANGE, [this] { filter(kFcNameBox); });
    // Moves a picked history entry to the front, because GetFileAttr reads the pattern from entry
    // 0. Picking C from A, B, C gives C, A, B. An index of 0 is already in front and a negative
    // one means no selection, so neither moves anything.
    on(kFcNameBox, CBN_SELCHANGE, [this] {
        const int sel = GetCurSel(kFcNameBox);
        if (sel <= 0)
            return;
        const std::string text = GetLBText(kFcNameBox, sel);
        DeleteString(kFcNameBox, sel);
        InsertString(kFcNameBox, 0, text);
        SetCurSel(kFcNameBox, 0);
    });
}

// Fills the controls from settings(), which must therefore be ready before this runs. It starts
// with all date controls disabled and then enables those that the stored mode calls for.
BOOL CFileConBase::OnInitDialog()
{
    Dialog::OnInitDialog();
    ZUV_FINDSET& set = settings();
    LimitText(kFcNameBox, 256);
    LimitText(kFcStart, 10);
    LimitText(kFcEnd, 10);
    // Three digits keep the counts at 999 or below, the upper bound that onSpin also uses.
    LimitText(kFcMonthsEdit, 3);
    LimitText(kFcDaysEdit, 3);
    for (int id : {kFcStart, kFcEnd, kFcMonthsEdit, kFcDaysEdit, kFcMonthsSpin, kFcDaysSpin, kFcRange, kFcMonths, kFcDays})
        EnableItem(id, false);
    if (set.mode & kFindName) {
        CheckDlgButton(kFcName, BST_CHECKED);
    } else {
        CheckDlgButton(kFcName, BST_UNCHECKED);
        EnableItem(kFcNameBox, false);
    }
    if (m_speed)
        CheckDlgButton(kFcSubfolders, (set.mode & kFindSubfolders) ? BST_CHECKED : BST_UNCHECKED);
    for (int n = 0; n < 10; ++n) {
        if (set.history[n].empty())
            continue;
        // An entry after an empty one goes to the end of the list rather than failing.
        const int at = std::min(n, GetCount(kFcNameBox));
        // With slots 0 and 2 filled and slot 1 empty, slot 2 is inserted at index 1, the current
        // count.
        if (InsertString(kFcNameBox, at, set.history[n]) < 0) {
            showMessage(kMsgFailed, m_speed ? "CFileConSpeed::OnInitDialog()" : "CFileCon::OnInitDialog()");
            EndDialog(-1);
            return FALSE;
        }
    }
    SetCurSel(kFcNameBox, 0);
    if (set.mode & kFindDate) {
        CheckDlgButton(kFcDate, BST_CHECKED);
        for (int id : {kFcRange, kFcMonths, kFcDays})
            EnableItem(id, true);
    } else {
        CheckDlgButton(kFcDate, BST_UNCHECKED);
    }
    // Translates the stored kind into a radio id; 0 means that none of the three kinds is stored,
    // and the range radio is then checked.
    const uint32_t kind = set.mode & kFcDateBits;
    const int choice = kind == kFindDateRange ? kFcRange : kind == kFindPastMonths ? kFcMonths
                     : kind == kFindPastDays  ? kFcDays : 0;
    if (choice) {
        CheckRadioButton(kFcRange, kFcDays, choice);
        m_choice = choice;
        if (IsDlgButtonChecked(kFcDate))
            enableChoice(choice, true);
    } else {
        CheckRadioButton(kFcRange, kFcDays, kFcRange);
        m_choice = kFcRange;
    }
    // The dates are used only as a pair: if either one is empty, both are replaced by defaults
    // worked out from today.
    if (!set.startDate.empty() && !set.endDate.empty()) {
        SetDlgItemText(kFcStart, set.startDate);
        SetDlgItemText(kFcEnd, set.endDate);
    } else {
        const time_t now = time_t(findNow());
        struct tm t{};
        localtime_r(&now, &t);
        // tm counts years from 1900 and months from 0, hence the two corrections.
        const auto [start, end] = defaultFindDates(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        SetDlgItemText(kFcStart, start);
        SetDlgItemText(kFcEnd, end);
    }
    SetDlgItemText(kFcMonthsEdit, std::to_string(set.pastMonths));
    SetDlgItemText(kFcDaysEdit, std::to_string(set.pastDays));
    // Set directly as well, because filter takes over a number only when it parses to something
    // other than 0.
    m_months = set.pastMonths;
    m_days = set.pastDays;
    focusFirst();
    // FALSE tells the framework that the focus has already been set, so it does not move it to the
    // first control.
    return FALSE;
}

// Goes to the first condition that is switched on, name before date, and selects its text so that
// typing replaces it. With neither switched on, the focus goes to the cancel button.
void CFileConBase::focusFirst()
{
    if (IsDlgButtonChecked(kFcName)) {
        selectNameBox();
    } else if (IsDlgButtonChecked(kFcDate)) {
        const int checked = GetCheckedRadioButton(kFcRange, kFcDays);
        if (checked) {
            SetSel(editOf(checked), 0, -1);
            GotoDlgCtrl(editOf(checked));
        } else {
            GotoDlgCtrl(IDCANCEL);
        }
    } else {
        GotoDlgCtrl(IDCANCEL);
    }
}

void CFileConBase::onShown()
{
    SetCurSel(kFcNameBox, 0);
    focusFirst();
}

bool CFileConBase::nameSwitchOn() const { return IsDlgButtonChecked(kFcName) == BST_CHECKED; }
std::string CFileConBase::nameText() const { return GetDlgItemText(kFcNameBox); }

void CFileConBase::selectNameBox()
{
    SetSel(kFcNameBox, 0, -1);
    GotoDlgCtrl(kFcNameBox);
}

// Makes the typed text part of the history list and rebuilds the box from it. Empty text leaves
// the list as it was, so entry 0 is then an older pattern; callers that need a name check
// nameText() themselves.
void CFileConBase::commitNameBox()
{
    const std::string text = GetDlgItemText(kFcNameBox);
    if (text.empty())
        return;
    std::vector<std::string> entries;
    for (int i = 0; i < GetCount(kFcNameBox); ++i)
        entries.push_back(GetLBText(kFcNameBox, i));
    updateHistory(entries, text);
    ResetContent(kFcNameBox);
    for (const auto& e : entries)
        InsertString(kFcNameBox, -1, e);
    SetCurSel(kFcNameBox, 0);
}

// Shows the message, then puts the focus on the offending field with its text selected. The return
// value 0 is GetFileAttr's failure code, so callers there can return it directly.
int CFileConBase::fail(int message, int id)
{
    showMessage(message);
    GotoDlgCtrl(id);
    SetSel(id, 0, -1);
    return 0;
}

// Checks the controls and fills attr, returning 1, or 0 after a message. Dates and counts are
// checked even when the date condition is off, so those fields must stay valid at all times. On
// failure attr may be partly filled. It also changes state: the name box is committed, and
// m_months and m_days take the parsed numbers.
int CFileConBase::GetFileAttr(ZUV_FILEATTR* attr)
{
    commitNameBox();
    if (IsDlgButtonChecked(kFcName)) {
        attr->useName = 1;
        const std::string p = GetCount(kFcNameBox) > 0 ? GetLBText(kFcNameBox, 0) : std::string();
        const size_t n = kv::text::fitCp932Bytes(p, sizeof attr->patterns - 1, sizeof attr->patterns - 1);
        // Clearing the whole buffer first, with limits one below its size, leaves a terminating
        // zero after the copied pattern.
        std::fill(std::begin(attr->patterns), std::end(attr->patterns), '\0');
        std::copy_n(p.data(), n, attr->patterns);
    } else {
        attr->useName = 0;
    }
    const std::string start = GetDlgItemText(kFcStart);
    if (start.empty())
        return fail(kMsgMissing, kFcStart);
    if (!parseFindDate(start, &attr->start))
        return fail(kMsgInvalid, kFcStart);
    const std::string end = GetDlgItemText(kFcEnd);
    if (end.empty())
        return fail(kMsgMissing, kFcEnd);
    if (!parseFindDate(end, &attr->end))
        return fail(kMsgInvalid, kFcEnd);
    // A rejected order of the two dates is reported on the start field, though each date is valid
    // on its own.
    if (!compareFindDates(attr->start, attr->end))
        return fail(kMsgInvalid, kFcStart);
    // A result of 0 stands for a number that cannot be used, so 0 itself is not accepted as a
    // count.
    const int months = parseFindNumber(GetDlgItemText(kFcMonthsEdit));
    if (!months)
        return fail(kMsgInvalid, kFcMonthsEdit);
    m_months = int16_t(months);
    const int days = parseFindNumber(GetDlgItemText(kFcDaysEdit));
    if (!days)
        return fail(kMsgInvalid, kFcDaysEdit);
    m_days = int16_t(days);
    // Both stay 0 when the date condition is off. A range gives kind 1 with count 0, six months
    // give kind 2 with count 6, and ten days give kind 4 with count 10.
    attr->dateKind = 0;
    attr->count = 0;
    if (IsDlgButtonChecked(kFcDate)) {
        const int checked = GetCheckedRadioButton(kFcRange, kFcDays);
        if (checked == kFcRange) {
            attr->dateKind = 1;
        } else if (checked == kFcMonths) {
            attr->dateKind = 2;
            attr->count = m_months;
        } else if (checked == kFcDays) {
            attr->dateKind = 4;
            attr->count = m_days;
        }
    }
    return 1;
}

// Switches only the edits and spin buttons of one choice; the radios themselves are left to
// onDateSwitch.
void CFileConBase::enableChoice(int id, bool enable)
{
    if (id == kFcRange) {
        EnableItem(kFcStart, enable);
        EnableItem(kFcEnd, enable);
    } else if (id == kFcMonths) {
        EnableItem(kFcMonthsEdit, enable);
        EnableItem(kFcMonthsSpin, enable);
    } else if (id == kFcDays) {
        EnableItem(kFcDaysEdit, enable);
        EnableItem(kFcDaysSpin, enable);
    }
}

void CFileConBase::onNameSwitch()
{
    if (IsDlgButtonChecked(kFcName)) {
        EnableItem(kFcNameBox, true);
        selectNameBox();
    } else {
        EnableItem(kFcNameBox, false);
    }
}

// The box has already changed when this runs, so a failed check has to put the old state back.
// GetFileAttr is called for its check and messages, and the attributes in scratch are dropped.
void CFileConBase::onDateSwitch()
{
    ZUV_FILEATTR scratch{};
    const bool ok = GetFileAttr(&scratch) == 1;
    if (IsDlgButtonChecked(kFcDate)) {
        if (!ok) {
            CheckDlgButton(kFcDate, BST_UNCHECKED);
            return;
        }
        for (int id : {kFcRange, kFcMonths, kFcDays})
            EnableItem(id, true);
        const int checked = GetCheckedRadioButton(kFcRange, kFcDays);
        if (checked) {
            enableChoice(checked, true);
            SetSel(editOf(checked), 0, -1);
            GotoDlgCtrl(editOf(checked));
        }
    } else {
        if (!ok) {
            CheckDlgButton(kFcDate, BST_CHECKED);
            return;
        }
        // Switching the condition off also disables the radios. Their checked state stays, so
        // switching it on again brings back the same choice.
        for (int id : {kFcStart, kFcEnd, kFcMonthsEdit, kFcDaysEdit, kFcMonthsSpin, kFcDaysSpin, kFcRange, kFcMonths, kFcDays})
            EnableItem(id, false);
    }
}

// m_choice still holds the previous radio here, which serves both to restore it when a field is
// invalid and to disable its edits on a change. A click on the current choice does nothing, not
// even the check.
void CFileConBase::onChoice(int id)
{
    if (id == m_choice)
        return;
    ZUV_FILEATTR scratch{};
    if (GetFileAttr(&scratch) != 1) {
        CheckRadioButton(kFcRange, kFcDays, m_choice);
        return;
    }
    enableChoice(m_choice, false);
    m_choice = id;
    enableChoice(id, true);
    SetSel(editOf(id), 0, -1);
    GotoDlgCtrl(editOf(id));
}

// Steps the count in the edit beside the spin button, keeps it between 1 and 999, and stores it in
// m_months or m_days as well as in the edit.
void CFileConBase::onSpin(int id)
{
    const int edit = id == kFcMonthsSpin ? kFcMonthsEdit : kFcDaysEdit;
    int16_t& value = id == kFcMonthsSpin ? m_months : m_days;
    const std::string text = cutChars(GetDlgItemText(edit), 3);
    // An empty edit steps from the last held value: with m_months at 12, the upper arrow gives 13.
    // Text that parses to 0 gives 1.
    int v = value;
    if (!text.empty())
        v = parseFindNumber(text);
    // The platform reports +1 for the upper arrow (Windows' -1).
    if (lastDelta() > 0)
        v = v >= 999 ? 999 : v + 1;
    else
        v = v >= 999 ? 999 : std::max(1, v - 1);
    v = std::max(1, v);
    value = int16_t(v);
    SetDlgItemText(edit, std::to_string(v));
}

// Removes characters that the field does not accept, beeps and restores the selection that
// filterField worked out. It runs on each edit change, so m_months and m_days follow the typing.
void CFileConBase::filter(int id)
{
    if (m_filtering)
        return;
    const FieldFilter kind = id == kFcNameBox ? FieldFilter::FileName
                           : (id == kFcStart || id == kFcEnd) ? FieldFilter::Date : FieldFilter::Number;
    const auto [s, e] = GetSel(id);
    const Filtered f = filterField(kind, GetDlgItemText(id), s, e);
    if (f.removed) {
        // Setting the text raises another change notification, and the flag stops that one from
        // entering the filter again.
        m_filtering = true;
        SetDlgItemText(id, f.text);
        m_filtering = false;
        kv::ui::messageBeep(0xFFFFFFFF);
        SetSel(id, f.selStart, f.selEnd);
    }
    if (kind == FieldFilter::Number) {
        // A 0 is not stored, so the last usable number is still there for onSpin and
        // StoreSettings.
        if (const int v = parseFindNumber(f.text)) {
            (id == kFcMonthsEdit ? m_months : m_days) = int16_t(v);
        }
    }
}

// Writes the controls into set without validating them; GetFileAttr is the method that checks.
void CFileConBase::StoreSettings(ZUV_FINDSET* set)
{
    commitNameBox();
    uint32_t bits = 0;
    if (IsDlgButtonChecked(kFcName))
        bits |= kFindName;
    if (IsDlgButtonChecked(kFcDate)) {
        bits |= kFindDate;
        const int checked = GetCheckedRadioButton(kFcRange, kFcDays);
        bits |= checked == kFcRange ? kFindDateRange : checked == kFcMonths ? kFindPastMonths
              : checked == kFcDays  ? kFindPastDays : 0;
    }
    // Replaces only the condition bits and keeps the rest of mode. With the date switch off, the
    // kind bits are cleared too, so the next opening checks the range radio.
    set->mode = (set->mode & ~0x00FF0000u) | bits;
    set->startDate = cutChars(GetDlgItemText(kFcStart), 11);
    set->endDate = cutChars(GetDlgItemText(kFcEnd), 11);
    // Taken from the members, not the edits, so an empty edit stores the last usable number.
    set->pastMonths = m_months;
    set->pastDays = m_days;
    const int count = std::min(GetCount(kFcNameBox), 10);
    for (int i = 0; i < count; ++i)
        set->history[i] = GetLBText(kFcNameBox, i);
    if (m_speed) {
        if (IsDlgButtonChecked(kFcSubfolders))
            set->mode |= kFindSubfolders;
        else
            set->mode &= ~kFindSubfolders;
    }
}

// ---- CFileCon --------------------------------------------------------------------------------

CFileCon::CFileCon() : CFileConBase(kTemplateFileCon, nullptr, false)
{
    onClicked(kIdHelpCommand, [] {
        const std::string file = (kv::paths::programDir() / "kvessa.hlp").string();
        kv::ui::showHelp(file, HELP_CONTEXT, kFcPageHelpContext);
    });
}

ZUV_FINDSET& CFileCon::settings() { return m_owner->settings(); }

// The selection and focus are set again at each showing, after the window is visible.
void CFileCon::show()
{
    ShowWindow(SW_SHOW);
    onShown();
}

// Closing the page keeps its conditions, so they must be valid first; otherwise the page stays
// open.
void CFileCon::OnCancel()
{
    // Checked before GetFileAttr, which would pass over an empty name and use the first history
    // entry.
    if (nameSwitchOn() && nameText().empty()) {
        showMessage(kMsgMissing);
        selectNameBox();
        return;
    }
    ZUV_FILEATTR scratch{};
    if (GetFileAttr(&scratch) != 1)
        return;
    // Clears bit 0x02 in the owner's shown bits and leaves the others; the cast brings the int
    // result of ~ back to eight bits.
    m_owner->shownBits() &= uint8_t(~0x02);
    EndDialog(IDCANCEL);
}

// ---- CFileConSpeed ---------------------------------------------------------------------------

CFileConSpeed::CFileConSpeed(CZuvFind* find, Wnd* parent)
    : CFileConBase(kTemplateFileConSpeed, parent, true), m_find(find)
{
    onClicked(kIdHelpCommand, [] {
        const std::string file = (kv::paths::programDir() / "kvessa.hlp").string();
        kv::ui::showHelp(file, HELP_CONTEXT, kFcHelpContext);
    });
}

// The settings have to be read before the base class runs, because it fills the controls from
// them.
BOOL CFileConSpeed::OnInitDialog()
{
    m_set = ZUV_FINDSET{};
    ReadFindSettings(&m_set);
    return CFileConBase::OnInitDialog();
}

void CFileConSpeed::OnOK()
{
    commitNameBox();
    if (nameSwitchOn() && nameText().empty()) {
        showMessage(kMsgMissing);
        selectNameBox();
        return;
    }
    StoreSettings(&m_set);
    WriteFindSettings(&m_set);
    ZUV_FILEATTR attr{};
    if (GetFileAttr(&attr) != 1)
        return;
    // Without a CZuvFind object no search is started, but the dialog still ends with IDOK and
    // m_result 1.
    if (m_find)
        m_find->Execute3(IsDlgButtonChecked(kFcSubfolders) == BST_CHECKED ? 1 : 0, &attr);
    m_result = 1;
    EndDialog(IDOK);
}

} // namespace kv::finddlg
