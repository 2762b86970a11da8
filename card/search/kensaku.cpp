/*
 * Keeps the search hand-over values and works on the condition record: it clears and compares
 * records and moves the extended conditions between record and dialog. Reading, writing, comparing
 * and the lookup by code walk the same tables, whose rows tie a control name to a code and a
 * record field, so a text box added as a row is covered by all four. A refused box is reported as
 * its code, which the functions near the end turn into a control name and a page.
 */
#include "card/search/kensaku.h"

#include <exception>

// These are references, so writing KenCancel changes SearchResult itself.
int16_t& KenCancel = SearchResult;
int32_t& KenCardId = SearchCardId;
std::string& KenFoldStr = SearchFoldStr;

// Starts out as cancelled: a window that closes without setting KenCancel then counts as no choice
// and hands no card over.
void KenHandOverReset()
{
    KenCancel = 1;
    KenCardId = 0;
    KenFoldStr.clear();
}

const char* const kYomiItemText[kYomiItems] = {"全 ", "ｱ行", "ｶ行", "ｻ行", "ﾀ行", "ﾅ行", "ﾊ行",
                                               "ﾏ行", "ﾔ行", "ﾗ行", "ﾜ行", "A",   "他"};
// Runs parallel to kYomiItemText: item 1, ｱ行, gives 1 and item 11, A, gives 11, while 全 gives -1
// and 他, the last item, gives 0.
const int16_t kYomiItemRow[kYomiItems] = {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};

namespace {

enum class CheckKind { Search, Phone, Date };

// field points to a member of the record, so one loop can serve boxes with different fields. code
// must lie in the range that SearchCondPageOfCode expects for the box's page.
struct ExtraBox {
    const char* name;
    int16_t code;
    CheckKind check;
    std::string KpSearchCond::*field;
};

// The extended text boxes in the order they are read.
const ExtraBox kFirstPage[] = {
    {"txt役職", 11, CheckKind::Search, &KpSearchCond::Yakushoku},
    {"txt〒", 12, CheckKind::Search, &KpSearchCond::Zip},
    {"txt住所", 13, CheckKind::Search, &KpSearchCond::Address},
    {"txtTEL", 14, CheckKind::Phone, &KpSearchCond::Tel},
    {"txtFAX", 15, CheckKind::Phone, &KpSearchCond::Fax},
    {"txtMail", 16, CheckKind::Search, &KpSearchCond::Mail},
};
const ExtraBox kSecondPage[] = {
    {"txt〒2", 21, CheckKind::Search, &KpSearchCond::Zip2},
    {"txt住所2", 22, CheckKind::Search, &KpSearchCond::Address2},
    {"txtTEL2", 23, CheckKind::Phone, &KpSearchCond::Tel2},
    {"txtTEL3", 24, CheckKind::Phone, &KpSearchCond::Tel3},
    {"txtFAX2", 25, CheckKind::Phone, &KpSearchCond::Fax2},
    {"txtFAX3", 26, CheckKind::Phone, &KpSearchCond::Fax3},
    {"txtMail2", 27, CheckKind::Search, &KpSearchCond::Mail2},
    {"txtMemo2", 28, CheckKind::Search, &KpSearchCond::Memo2},
};

// mode takes 1 when the prev box is ticked, 2 for the next box and 0 for neither; with both
// ticked, prev wins.
struct DateBox {
    const char* name;
    const char* prev;
    const char* next;
    int16_t code;
    std::string KpSearchCond::*field;
    int16_t KpSearchCond::*mode;
};
const DateBox kDates[] = {
    {"txt日付1", "chk日付1_Prev", "chk日付1_Next", 31, &KpSearchCond::Date1, &KpSearchCond::Date1Op},
    {"txt日付2", "chk日付2_Prev", "chk日付2_Next", 32, &KpSearchCond::Date2, &KpSearchCond::Date2Op},
};

int16_t KpSearchCond::*const kChecks[6] = {&KpSearchCond::Check1, &KpSearchCond::Check2, &KpSearchCond::Check3,
                                           &KpSearchCond::Check4, &KpSearchCond::Check5, &KpSearchCond::Check6};

std::string checkName(int k) { return "chkCHECK" + std::to_string(k + 1); }

int16_t runCheck(CheckKind kind, const std::string& text, int16_t& pos, int16_t& length)
{
    switch (kind) {
    case CheckKind::Search: return CheckSearchChars(text, pos, length);
    case CheckKind::Phone: return CheckPhoneChars(text, pos, length);
    case CheckKind::Date: return CheckDateText(text, pos, length);
    }
    return 0;
}

bool sameTexts(const KpSearchCond& a, const KpSearchCond& b)
{
    return a.FoldStr == b.FoldStr && a.FoldChild == b.FoldChild && a.AnyMatch == b.AnyMatch &&
           a.NameText == b.NameText && a.YomiIndex == b.YomiIndex && a.YomiOne == b.YomiOne &&
           a.YomiText == b.YomiText && a.CompText == b.CompText && a.PostText == b.PostText &&
           a.MemoText == b.MemoText && a.EntryOp == b.EntryOp && a.EntryText == b.EntryText &&
           a.UpdateOp == b.UpdateOp && a.UpdateText == b.UpdateText && a.ExtraOn == b.ExtraOn;
}

bool sameExtra(const KpSearchCond& a, const KpSearchCond& b)
{
    for (const ExtraBox& box : kFirstPage)
        if (a.*box.field != b.*box.field) return false;
    for (const ExtraBox& box : kSecondPage)
        if (a.*box.field != b.*box.field) return false;
    if (a.Kakunin != b.Kakunin) return false;
    for (const DateBox& d : kDates)
        if (a.*d.mode != b.*d.mode || a.*d.field != b.*d.field) return false;
    for (auto check : kChecks)
        if (a.*check != b.*check) return false;
    return true;
}

} // namespace

void SearchCondClear(KpSearchCond& cond)
{
    cond = KpSearchCond {};
    cond.YomiRow = 0;
}

// Returns -1 for equal and 0 for different. sameTexts has already made sure that both records
// agree on ExtraOn; unless it is 1 the extended fields do not count, so two records with ExtraOn 0
// that differ just in Tel are equal.
int16_t SearchCondComp(const KpSearchCond& a, const KpSearchCond& b)
{
    if (!sameTexts(a, b)) return 0;
    if (a.ExtraOn != 1) return -1;
    return sameExtra(a, b) ? -1 : 0;
}

// Stops at the first refused box and returns its code. A refused txtTEL2 gives 23, with the fields
// read before it, up to Address2, already written and ExtraOn unchanged. ExtraOn becomes 1 once
// everything has been read; an exception sets it to 0 and returns -1.
int16_t GetSearchCondEx(KpSearchCond& cond, const SearchCondControls& dialog, int16_t& errorPos, int16_t& errorLength)
{
    try {
        auto readBoxes = [&](const auto& boxes) -> int16_t {
            for (const ExtraBox& box : boxes) {
                const std::string t = dialog.text(box.name);
                if (runCheck(box.check, t, errorPos, errorLength) != 0) return box.code;
                cond.*box.field = t;
            }
            return 0;
        };
        if (const int16_t code = readBoxes(kFirstPage)) return code;
        cond.Kakunin = dialog.value("chk確認") != 0 ? 1 : 0;
        if (const int16_t code = readBoxes(kSecondPage)) return code;
        for (const DateBox& d : kDates) {
            const std::string t = dialog.text(d.name);
            if (CheckDateText(t, errorPos, errorLength) != 0) return d.code;
            cond.*d.field = t;
            cond.*d.mode = dialog.value(d.prev) == 1 ? 1 : dialog.value(d.next) == 1 ? 2 : 0;
        }
        for (int k = 0; k < 6; ++k) cond.*kChecks[k] = dialog.value(checkName(k)) != 0 ? 1 : 0;
        cond.ExtraOn = 1;
        return 0;
    } catch (const std::exception&) {
        cond.ExtraOn = 0;
        return -1;
    }
}

// Ticks are set but not removed, so a box ticked before the call stays ticked. The result is 0
// even when an exception ended the writing early.
int16_t SetSearchCondEx(const KpSearchCond& cond, SearchCondControls& dialog)
{
    try {
        for (const ExtraBox& box : kFirstPage) dialog.setText(box.name, cond.*box.field);
        for (const ExtraBox& box : kSecondPage) dialog.setText(box.name, cond.*box.field);
        if (cond.Kakunin == 1) dialog.setValue("chk確認", 1);
        for (const DateBox& d : kDates) {
            dialog.setText(d.name, cond.*d.field);
            if (cond.*d.mode == 1) dialog.setValue(d.prev, 1);
            else if (cond.*d.mode == 2) dialog.setValue(d.next, 1);
        }
        for (int k = 0; k < 6; ++k)
            if (cond.*kChecks[k] == 1) dialog.setValue(checkName(k), 1);
    } catch (const std::exception&) {
        // The writing stops where a control could not be reached.
    }
    return 0;
}

std::string SearchCondBoxOfCode(int16_t code)
{
    for (const ExtraBox& box : kFirstPage)
        if (box.code == code) return box.name;
    for (const ExtraBox& box : kSecondPage)
        if (box.code == code) return box.name;
    for (const DateBox& d : kDates)
        if (d.code == code) return d.name;
    return {};
}

// Goes by range without checking that the code exists: 14 gives page 0, 23 page 1 and 31 page 2,
// but -1 gives 0 as well.
int SearchCondPageOfCode(int16_t code)
{
    return code < 20 ? 0 : code < 30 ? 1 : 2;
}

// 全 on its own passes without the character check and leaves errorPos and errorLength untouched;
// longer texts that contain it are checked.
int16_t CheckYomiInitial(const std::string& text, int16_t& errorPos, int16_t& errorLength)
{
    if (text == "全") return 0;
    return CheckSearchChars(text, errorPos, errorLength);
}
