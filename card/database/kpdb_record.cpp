/*
 * Reads, writes, adds and deletes single cards, either through the whole card table (RsCard, found
 * by card id) or through an open list whose cursor, CardId, RecPos and RecCount describe the
 * current card. List functions first check that the id passed is the list's current one, and many
 * also read the id from the record itself before changing it. A write then runs as Edit or AddNew,
 * field assignments and Update, and a failing step cancels the pending edit and keeps its number
 * in DbLastError. Card values travel between the record and the installed field panel by the index
 * of the field table.
 */
#include "card/database/kpdb_record.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_panel.h"
#include "card/database/kpdb_util_p.h"
#include "card/frame/koumoku.h"
#include "platform/text/text.h"

using namespace kv::dao;
using kpdb::readLong;
using kpdb::readText;
using kpdb::textOrNull;
using kpdb::trimBoth;
using kpdb::trimRight;

namespace {

constexpr std::string_view kFldCompany = "会社";
constexpr std::string_view kFldPost = "部署";
constexpr std::string_view kFldTitle = "役職";
constexpr std::string_view kFldRegDate = "登録日";
constexpr std::string_view kFldRegStamp = "登録日2";
constexpr std::string_view kFldUpdDate = "更新日";
constexpr std::string_view kFldUpdStamp = "更新日2";

// Run-time error numbers of the card program's language: 9 subscript out of range, 91 object
// not set, 5 any other invalid call.
constexpr int kRtSubscript = 9;
constexpr int kRtNoObject = 91;
constexpr int kRtInvalidCall = 5;

// Has a type of its own so that runTimeNumber can tell a missing panel from other run-time errors
// and report it as 91.
struct NoPanel : std::runtime_error {
    NoPanel() : std::runtime_error("no field panel") {}
};

int runTimeNumber(const std::exception& e)
{
    // The specific types are tested first; whatever is left, a failed conversion for example,
    // becomes 5.
    if (dynamic_cast<const std::out_of_range*>(&e)) return kRtSubscript;
    if (dynamic_cast<const NoPanel*>(&e)) return kRtNoObject;
    return kRtInvalidCall;
}

KpDbHost& host() { return KpDB_Host(); }

// Not owned: nothing here deletes the panel, so whoever installs one must keep it alive until it
// is replaced.
KpFieldPanel* g_panel = nullptr;

KpFieldPanel& panel()
{
    // Throws instead of returning null, so callers use it inside their try block and the missing
    // panel ends up in their normal error path.
    KpFieldPanel* p = KpDB_FieldPanel();
    if (!p) throw NoPanel();
    return *p;
}

// A failure of a recordset step: the pending edit is cancelled, the number kept.
int16_t failOn(Recordset* rs, int number)
{
    KpDB_EngineFailed(number);
    // Saved across the cancel, so that an error of the cancel itself cannot replace the number of
    // the step that failed. A null rs means there is no edit to cancel.
    const int16_t saved = DbLastError;
    if (rs) kpdb::cancelPending(*rs);
    DbLastError = saved;
    return kKpEngineError;
}

int16_t failRunTime(Recordset* rs, const std::exception& e)
{
    return failOn(rs, runTimeNumber(e));
}

// An assignment the engine refuses as too large for the record is left out; the rest goes on.
int setSkippingTooLarge(Recordset& rs, std::string_view field, const Value& v)
{
    const int e = rs.SetFieldValue(field, v);
    return e == kJetRecordTooLarge ? 0 : e;
}

// The first character (code point) of a UTF-8 text; 0 for the empty text.
char32_t firstChar(std::string_view s)
{
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    // A length of 0 marks a byte that cannot start a character. That and a sequence longer than
    // the text give 0xFFFD, which lies in no kana row.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || static_cast<size_t>(len) > s.size()) return 0xFFFD;
    // Keeps the payload bits of the lead byte; each following byte adds six. For ｱ (EF BD B1) this
    // runs 0xF, 0x3FD, 0xFF71.
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// ﾌﾗｸﾞ1 from the reading now in the record's edit buffer.
int setKanaRow(Recordset& rs)
{
    // Must run after the reading has been assigned and before Update, otherwise the row number
    // would belong to the old reading. A null reading gives row 0.
    Value yomi;
    if (int e = rs.GetFieldValue(kFldYomi, yomi)) return e;
    const int16_t row = yomi.isNull() ? 0 : KpDB_KanaRow(yomi.toText());
    return setSkippingTooLarge(rs, kFldFlag1, Value(int{row}));
}

// The record under the list's cursor is the card with this id.
bool recordIs(KpDbDataFld& list, int32_t cardId, int& error)
{
    int32_t id = 0;
    // Callers need both results: false with error 0 means the cursor stands on another card, false
    // with a number means the id could not be read.
    error = readLong(*list.Rs, kFldCardId, id);
    return error == 0 && id == cardId;
}

// FindFirst on RsCard by id: found when the set stands on that very card.
int findCard(KpDbBase& db, int32_t cardId, bool& found)
{
    found = false;
    Recordset& rs = *db.RsCard;
    // This moves the cursor of the shared RsCard, so the record it stood on before is no longer
    // current for other users of the set.
    if (int e = rs.FindFirst(std::string(kFldCardId) + " = " + std::to_string(cardId))) return e;
    if (rs.IsBOF() || rs.IsEOF()) return 0;
    // The id is read back, because a search without a hit must not be taken for a find on whatever
    // record is current.
    int32_t id = 0;
    if (int e = readLong(rs, kFldCardId, id)) return e;
    found = id == cardId;
    return 0;
}

const std::string& columnOf(const KoumokuItem& item) { return item.DbName; }

// Cut to the entry limit in CP932 bytes without splitting a character.
std::string cutToLimit(const std::string& s, int limit)
{
    // A limit of 0 or less means no limit. Otherwise the limit counts CP932 bytes while the cut is
    // made in UTF-8: with limit 5, three kanji of two bytes each are cut to two, since the third
    // would need byte 6.
    if (limit <= 0) return s;
    return s.substr(0, kv::text::fitCp932Bytes(s, static_cast<size_t>(limit)));
}

// Filled by position at both callers, so the order of the members must match the order of the
// arguments there. The targets belong to the caller.
struct SameNameOut {
    std::string *name, *yomi, *comp, *post, *title, *regDate, *updDate;
    int32_t* cardId;
};

// The cards of the list's set that pass filter; outputs as the two same-name lookups give them.
int16_t sameNameLookup(KpDbDataFld& list, const std::string& filter, const SameNameOut& out)
{
    Recordset& rs = *list.Rs;
    // Filter does not narrow the list itself, only a recordset opened from it. It is cleared right
    // after the open so that later opens from the list see all its cards.
    rs.Filter = filter;
    auto found = rs.OpenRecordset();
    rs.Filter.clear();
    if (!found) return KpDB_EngineFailed(Err().Number);
    auto fail = [&](int e) {
        KpDB_EngineFailed(e);
        found->Close();
        return kKpEngineError;
    };
    // No match returns 0 and leaves the outputs as they were.
    if (found->RecordCount() < 1) {
        found->Close();
        return 0;
    }
    // Needed for the full count, and it decides whose values are returned: with several matches,
    // name and reading come from the last one.
    if (int e = found->MoveLast()) return fail(e);
    const int64_t n = found->RecordCount();
    std::string v;
    if (int e = readText(*found, kFldName, v)) return fail(e);
    *out.name = trimRight(v);
    if (int e = readText(*found, kFldYomi, v)) return fail(e);
    *out.yomi = trimRight(v);
    // Company, post, title, dates and id are given only for a single match, since they could not
    // stand for several cards. With two or more the caller's values stay untouched.
    if (n == 1) {
        const std::pair<std::string_view, std::string*> more[] = {
            {kFldCompany, out.comp}, {kFldPost, out.post}, {kFldTitle, out.title},
            {kFldRegDate, out.regDate}, {kFldUpdDate, out.updDate}};
        for (const auto& [field, target] : more) {
            if (int e = readText(*found, field, v)) return fail(e);
            *target = trimRight(v);
        }
        if (int e = readLong(*found, kFldCardId, *out.cardId)) return fail(e);
    }
    found->Close();
    // Capped so that a very large count cannot wrap to a negative number and look like an error.
    return static_cast<int16_t>(n > 32767 ? 32767 : n);
}

// "[名前] = <the trimmed name>": a value compared, never a pattern, and a quote in the name can
// never end the literal (the layer binds it as a parameter).
std::string nameEquals(const std::string& name)
{
    return "[" + std::string(kFldName) + "] = " + kpdb::jetQuoted(trimBoth(name));
}

} // namespace

// ---- Kana rows --------------------------------------------------------------------------------

int16_t KpDB_KanaRow(const std::string& text)
{
    // Only the first character counts. ｶﾞ in half-width is ｶ followed by a mark, so a voiced
    // reading falls in the same row as its base: ｶﾞﾓｳ gives 2.
    const char32_t c = firstChar(text);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 11;
    if (c >= 0xFF71 && c <= 0xFF75) return 1;      // ｱ .. ｵ
    if (c >= 0xFF67 && c <= 0xFF6B) return 1;      // ｧ .. ｫ
    if (c >= 0xFF76 && c <= 0xFF7A) return 2;      // ｶ .. ｺ
    if (c >= 0xFF7B && c <= 0xFF7F) return 3;      // ｻ .. ｿ
    if (c >= 0xFF80 && c <= 0xFF84) return 4;      // ﾀ .. ﾄ
    if (c >= 0xFF85 && c <= 0xFF89) return 5;      // ﾅ .. ﾉ
    if (c >= 0xFF8A && c <= 0xFF8E) return 6;      // ﾊ .. ﾎ
    if (c >= 0xFF8F && c <= 0xFF93) return 7;      // ﾏ .. ﾓ
    if (c >= 0xFF94 && c <= 0xFF96) return 8;      // ﾔ ﾕ ﾖ
    if (c >= 0xFF6C && c <= 0xFF6E) return 8;      // ｬ ｭ ｮ
    if (c >= 0xFF97 && c <= 0xFF9B) return 9;      // ﾗ .. ﾛ
    if (c == 0xFF9C || c == 0xFF66 || c == 0xFF9D) return 10;  // ﾜ ｦ ﾝ
    // Row 0 takes everything else: the empty text, digits, kanji and full-width kana or letters.
    return 0;
}

bool KpDB_HasFieldArea(int16_t kind)
{
    try {
        KpFieldPanel& p = panel();
        const KoumokuTable& table = CardKoumokuTable();
        int items = 0, chars = 0;
        // Only the first RecogCount entries are looked at.
        for (int i = 0; i < table.RecogCount; ++i) {
            if (p.ItemArea(i) > 0) ++items;
            if (p.CharCount(i) > 0) ++chars;
        }
        // Kind 1 asks for item rectangles, 2 for character positions, 3 accepts either. Any other
        // kind gives false, as does a missing panel through the catch.
        return ((kind == 1 || kind == 3) && items > 0) || ((kind == 2 || kind == 3) && chars > 0);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Card table -------------------------------------------------------------------------------

int16_t KpDBApoRecMove(KpDbBase& db, int32_t cardId)
{
    try {
        if (!db.RsCard) return kKpInconsistent;
        bool found = false;
        // Engine failures and a card that is not there give the same code, and DbLastError is not
        // set by this function. On success RsCard stands on the card, ready for an edit.
        if (findCard(db, cardId, found) != 0 || !found) return kKpInconsistent;
        return 0;
    } catch (const std::exception&) {
        return kKpInconsistent;
    }
}

int16_t KpDB_GetFieldById(KpDbBase& db, int32_t cardId, const std::string& column, std::string& value)
{
    value.clear();
    if (!db.loaded()) return kKpNotOpen;
    try {
        bool found = false;
        if (int e = findCard(db, cardId, found)) return KpDB_EngineFailed(e);
        // An unknown card returns 0 with an empty value, so the caller cannot tell it from a card
        // whose field is blank.
        if (!found) return 0;
        std::string v;
        if (int e = readText(*db.RsCard, column, v)) return KpDB_EngineFailed(e);
        value = trimBoth(v);
        return 0;
    } catch (const std::exception& e) {
        return KpDB_EngineFailed(runTimeNumber(e));
    }
}

int16_t KpDB_DeleteCardId(KpDbBase& db, int32_t cardId, std::string& image, std::string& regDate,
                          std::string& regStamp, std::string& updDate, std::string& updStamp)
{
    if (!db.loaded()) return kKpNotOpen;
    try {
        bool found = false;
        if (int e = findCard(db, cardId, found)) return KpDB_EngineFailed(e);
        // A card that is already gone counts as success; the outputs then keep what the caller had
        // in them.
        if (!found) return 0;
        Recordset& rs = *db.RsCard;
        // Read before the delete, because the fields of a deleted record can no longer be read.
        const std::pair<std::string_view, std::string*> outs[] = {
            {kFldImage, &image}, {kFldRegDate, &regDate}, {kFldRegStamp, &regStamp},
            {kFldUpdDate, &updDate}, {kFldUpdStamp, &updStamp}};
        std::string v;
        for (const auto& [field, target] : outs) {
            if (int e = readText(rs, field, v)) return KpDB_EngineFailed(e);
            *target = trimBoth(v);
        }
        if (int e = rs.Delete()) return KpDB_EngineFailed(e);
        return 0;
    } catch (const std::exception& e) {
        return KpDB_EngineFailed(runTimeNumber(e));
    }
}

int16_t KpDbUpdateLst(KpDbBase& db, const std::string& cell, int16_t entry, int32_t)
{
    // The function does not search: it edits the record RsCard stands on, so the caller must have
    // moved there first, as KpDBApoRecMove does.
    Recordset* rs = db.RsCard.get();
    // Unlike the list functions, a failure here is shown to the user and returned as
    // kKpInconsistent, after the pending edit is cancelled. The null check is needed because the
    // first use is for a missing recordset.
    auto report = [&](int number) {
        if (rs) kpdb::cancelPending(*rs);
        host().ErrMsgShow(9999, static_cast<int16_t>(number), "KpDbUpdateLst");
        return kKpInconsistent;
    };
    try {
        if (!rs) return report(kRtNoObject);
        const KoumokuTable& table = CardKoumokuTable();
        const KoumokuItem& item = table.item(entry);
        if (int e = rs->Edit()) return report(e);
        const std::string s = trimRight(cell);
        Value v;
        // A check column is true for exactly the mark ○; any other cell text, blank included,
        // stores false.
        if (item.isCheck()) v = Value::boolean(s == "○");
        // Cut to the entry limit as the panel write cuts, so a cell can store no more than the panel.
        else v = textOrNull(cutToLimit(s, item.MaxLen));
        if (int e = rs->SetFieldValue(columnOf(item), v)) return report(e);
        std::string date, stamp;
        KpDB_NowTexts(date, stamp);
        if (int e = rs->SetFieldValue(columnOf(table.item(table.UpdDateIndex)), Value(date))) return report(e);
        if (int e = rs->SetFieldValue(kFldUpdStamp, Value(stamp))) return report(e);
        // Runs for every column, so the row number follows when the edited cell is the reading.
        if (int e = setKanaRow(*rs)) return report(e);
        if (int e = rs->Update()) return report(e);
        return 0;
    } catch (const std::exception& e) {
        return report(runTimeNumber(e));
    }
}

// ---- Current card and the panel ---------------------------------------------------------------

int16_t KpDb_DataFldCurrent(KpDbDataFld& list, int32_t cardId, const KoumokuTable& table, std::string& image)
{
    if (!list.isOpen()) return kKpNotOpen;
    // Only the list's own CardId is compared; the id in the record is not read here, so the cursor
    // has to stand on that card already.
    if (cardId != list.CardId) return kKpInconsistent;
    try {
        KpFieldPanel& p = panel();
        Recordset& rs = *list.Rs;
        // The table index is also the panel index. A failure partway leaves the fields before it
        // already showing the new card.
        for (int i = 0; i < table.Count; ++i) {
            const KoumokuItem& item = table.item(i);
            Value v;
            if (int e = rs.GetFieldValue(columnOf(item), v)) return KpDB_EngineFailed(e);
            if (item.isCheck()) {
                p.SetChecked(i, v.toLong() != 0);
            } else {
                p.ShowText(i, v.isNull() ? std::string() : trimRight(v.toText()));
            }
        }
        std::string v;
        if (int e = readText(rs, kFldImage, v)) return KpDB_EngineFailed(e);
        image = trimBoth(v);
        return 0;
    } catch (const std::exception& e) {
        // No edit is pending in a read, hence no recordset to cancel on.
        return failRunTime(nullptr, e);
    }
}

int16_t KpDB_IsTextCheng(KpDbDataFld& list, const KoumokuTable& table, int32_t cardId)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (cardId != list.CardId) return kKpInconsistent;
    try {
        Recordset& rs = *list.Rs;
        int e = 0;
        if (!recordIs(list, cardId, e)) return e ? KpDB_EngineFailed(e) : kKpInconsistent;
        for (int i = 0; i < table.Count; ++i) {
            const KoumokuItem& item = table.item(i);
            Value v;
            if (int err = rs.GetFieldValue(columnOf(item), v)) return KpDB_EngineFailed(err);
            if (item.isCheck()) {
                // Compares with the texts kept in the field table, not with the panel, so the
                // caller must have brought these up to date. A check item holds "1" when set.
                const bool panelChecked = trimBoth(item.Text) == "1";
                if ((v.toLong() != 0) != panelChecked) return 1;
            } else if (v.isNull()) {
                // A null field and a blank text count as equal, and trailing blanks never count as
                // a change. The first difference ends the loop with 1.
                if (!trimRight(item.Text).empty()) return 1;
            } else if (trimRight(v.toText()) != trimRight(item.Text)) {
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        return failRunTime(nullptr, e);
    }
}

int16_t KpDb_DataFldUpdate(KpDbDataFld& list, const KoumokuTable& table, int32_t cardId, int16_t& nameChanged,
                           const std::string& updStamp)
{
    nameChanged = 0;
    if (!list.isOpen()) return kKpNotOpen;
    if (cardId != list.CardId) return kKpInconsistent;
    Recordset* rs = list.Rs.get();
    try {
        int e = 0;
        if (!recordIs(list, cardId, e)) return e ? KpDB_EngineFailed(e) : kKpInconsistent;
        // Fetched before Edit, so a missing panel fails while no edit is pending.
        KpFieldPanel& p = panel();
        if ((e = rs->Edit())) return failOn(rs, e);
        for (int i = 0; i < table.Count; ++i) {
            const KoumokuItem& item = table.item(i);
            Value v;
            if (item.isCheck()) {
                v = Value::boolean(p.Checked(i));
            } else {
                const std::string s = trimRight(p.Text(i));
                // Entry 0 decides nameChanged. The stored value has to be read before the
                // assignment below, since afterwards the edit buffer would return the new text. An
                // emptied entry 0 leaves the flag at 0.
                if (!s.empty() && i == 0) {
                    Value stored;
                    if ((e = rs->GetFieldValue(columnOf(item), stored))) return failOn(rs, e);
                    if (stored.isNull() || stored.toText() != s) nameChanged = -1;
                }
                v = textOrNull(cutToLimit(s, item.MaxLen));
            }
            if ((e = setSkippingTooLarge(*rs, columnOf(item), v))) return failOn(rs, e);
        }
        // Stands after the loop because the loop has just put the new reading in the edit buffer.
        if ((e = setKanaRow(*rs))) return failOn(rs, e);
        if ((e = setSkippingTooLarge(*rs, kFldUpdStamp, textOrNull(updStamp)))) return failOn(rs, e);
        if ((e = rs->Update())) return failOn(rs, e);
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(rs, ex);
    }
}

int16_t KpDb_DataFldUpdateChenge(KpDbDataFld& list, int32_t cardId, const std::string& regDate,
                                 const std::string& regStamp, const std::string&, const std::string&)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (cardId != list.CardId) return kKpInconsistent;
    Recordset* rs = list.Rs.get();
    try {
        int e = 0;
        if (!recordIs(list, cardId, e)) return e ? KpDB_EngineFailed(e) : kKpInconsistent;
        if ((e = rs->Edit())) return failOn(rs, e);
        // Only the two registration fields are written; the update date and stamp of the record
        // stay as they are.
        if ((e = setSkippingTooLarge(*rs, kFldRegDate, textOrNull(trimRight(regDate))))) return failOn(rs, e);
        if ((e = setSkippingTooLarge(*rs, kFldRegStamp, textOrNull(trimRight(regStamp))))) return failOn(rs, e);
        if ((e = rs->Update())) return failOn(rs, e);
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(rs, ex);
    }
}

int16_t KpDB_DataFldSetUpdDate(KpDbDataFld& list, int32_t cardId, const std::string& updDate,
                               const std::string& updStamp)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (cardId != list.CardId) return kKpInconsistent;
    Recordset* rs = list.Rs.get();
    try {
        int e = 0;
        if (!recordIs(list, cardId, e)) return e ? KpDB_EngineFailed(e) : kKpInconsistent;
        if ((e = rs->Edit())) return failOn(rs, e);
        // Assigned directly, so a value refused as too large ends the write here and cancels the
        // edit, where KpDb_DataFldUpdate would leave the field out and go on.
        if ((e = rs->SetFieldValue(kFldUpdDate, textOrNull(updDate)))) return failOn(rs, e);
        if ((e = rs->SetFieldValue(kFldUpdStamp, textOrNull(updStamp)))) return failOn(rs, e);
        if ((e = rs->Update())) return failOn(rs, e);
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(rs, ex);
    }
}

// ---- Image names ------------------------------------------------------------------------------

int16_t KpDB_DataFldGetImage(KpDbDataFld& list, int32_t cardId, std::string& image)
{
    image.clear();
    // A closed list gives kKpInconsistent here, not kKpNotOpen as in most of the functions around
    // it.
    if (!list.isOpen() || cardId != list.CardId) return kKpInconsistent;
    try {
        int e = 0;
        if (!recordIs(list, cardId, e)) return e ? KpDB_EngineFailed(e) : kKpInconsistent;
        Value v;
        if ((e = list.Rs->GetFieldValue(kFldImage, v))) return KpDB_EngineFailed(e);
        // A null image field is reported as inconsistent, while an empty text returns 0 with an
        // empty name.
        if (v.isNull()) return kKpInconsistent;
        image = trimBoth(v.toText());
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(nullptr, ex);
    }
}

int16_t KpDB_DataFldCurrentImgFileName(KpDbDataFld& list, int32_t cardId, const std::string& key, std::string& image,
                                       std::string& name)
{
    if (!list.isOpen()) return kKpNotOpen;
    // The key must be the folder the list was opened for, which rejects a call made for a list
    // that has since changed to another folder.
    if (cardId != list.CardId || key != list.FoldStr) return kKpInconsistent;
    try {
        std::string v;
        if (int e = readText(*list.Rs, kFldImage, v)) return KpDB_EngineFailed(e);
        // Already handed out when the name is read, so after a failure there image is set and name
        // is not.
        image = trimBoth(v);
        if (int e = readText(*list.Rs, kFldName, v)) return KpDB_EngineFailed(e);
        name = trimBoth(v);
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(nullptr, ex);
    }
}

int16_t KpDb_DataFldCurrentImgFileNameSet(KpDbDataFld& list, int32_t cardId, const std::string& key,
                                          const std::string& image)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (cardId != list.CardId || key != list.FoldStr) return kKpInconsistent;
    Recordset* rs = list.Rs.get();
    try {
        // Relies on the check of CardId and key above; the id in the record is not read again
        // before the edit.
        if (int e = rs->Edit()) return failOn(rs, e);
        if (int e = rs->SetFieldValue(kFldImage, textOrNull(trimBoth(image)))) return failOn(rs, e);
        if (int e = rs->Update()) return failOn(rs, e);
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(rs, ex);
    }
}

int16_t KpDB_DataFldGetImageChk(KpDbDataFld& list, const std::string& newImage, std::string& oldImage)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (list.RecCount <= 0) return kKpInconsistent;
    Recordset* rs = list.Rs.get();
    try {
        int e = 0;
        // Takes no id from the caller, so the list's CardId is checked against the record to make
        // sure the cursor has not moved off it.
        if (!recordIs(list, list.CardId, e)) return e ? KpDB_EngineFailed(e) : kKpInconsistent;
        std::string v;
        if ((e = readText(*rs, kFldImage, v))) return KpDB_EngineFailed(e);
        // The old name must be taken before the field is overwritten. It is handed out even if the
        // write then fails, so the caller should act on it only when 0 is returned.
        oldImage = trimBoth(v);
        if ((e = rs->Edit())) return failOn(rs, e);
        if ((e = setSkippingTooLarge(*rs, kFldImage, textOrNull(newImage)))) return failOn(rs, e);
        if ((e = rs->Update())) return failOn(rs, e);
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(rs, ex);
    }
}

// ---- Deletes ----------------------------------------------------------------------------------

int16_t KpDB_DataFldDeleteCur(KpDbDataFld& list, int32_t cardId, std::string& image)
{
    try {
        if (!list.Rs) return KpDB_EngineFailed(kRtNoObject);
        Recordset& rs = *list.Rs;
        int e = 0;
        if (!recordIs(list, cardId, e)) return e ? KpDB_EngineFailed(e) : kKpInconsistent;
        // The place in the list is worked out before the delete, while RecPos and RecCount still
        // describe the same state.
        const bool only = list.RecCount == 1;
        const bool last = list.RecPos == list.RecCount;
        const bool first = list.RecPos == 1;
        if ((e = readText(rs, kFldImage, image))) return KpDB_EngineFailed(e);
        if ((e = rs.Delete())) return KpDB_EngineFailed(e);
        list.RecCount = static_cast<int32_t>(rs.RecordCount());
        // With no card left, position and id go to 0 and no move is tried, since a move on an
        // empty set would fail.
        if (list.RecCount == 0 || only) {
            list.RecPos = 0;
            list.CardId = 0;
            return 0;
        }
        // After a delete the set has no valid current record until it moves. With 5 cards,
        // deleting the fifth steps back to the new last one and RecPos becomes 4.
        if (last) {
            if ((e = rs.MoveLast())) return KpDB_EngineFailed(e);
            list.RecPos = list.RecCount;
        } else if (first) {
            if ((e = rs.MoveFirst())) return KpDB_EngineFailed(e);
            list.RecPos = 1;
        } else {
            // In the middle the next card slides into the gap, so RecPos stays: deleting card 3 of
            // 5 makes the old fourth card number 3 of 4.
            if ((e = rs.MoveNext())) return KpDB_EngineFailed(e);
        }
        if ((e = readLong(rs, kFldCardId, list.CardId))) return KpDB_EngineFailed(e);
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(nullptr, ex);
    }
}

int16_t KpDB_DataFldDelete(KpDbDataFld& list, int32_t deleteId, std::string& image, std::string& regDate,
                           std::string& regStamp, std::string& updDate, std::string& updStamp, int32_t stayId,
                           int16_t& side)
{
    try {
        // Kept before the search below moves the list, as side is measured against the place of
        // the card that was current.
        const int32_t p = list.RecPos;
        if (const int16_t r = KpDB_DataFldFindCardId(list, deleteId)) return r;
        // With the current card at 7, deleting number 4 gives 1 and deleting number 9 gives 2.
        // Deleting the current card itself also gives 2.
        side = list.RecPos < p ? 1 : 2;
        int e = 0;
        // If the cursor is on a different card after the search, nothing is deleted and the
        // outputs stay as they were; the list still goes to stayId.
        if (recordIs(list, deleteId, e)) {
            Recordset& rs = *list.Rs;
            const std::pair<std::string_view, std::string*> outs[] = {
                {kFldImage, &image}, {kFldRegDate, &regDate}, {kFldRegStamp, &regStamp},
                {kFldUpdDate, &updDate}, {kFldUpdStamp, &updStamp}};
            for (const auto& [field, target] : outs)
                if ((e = readText(rs, field, *target))) return KpDB_EngineFailed(e);
            if ((e = rs.Delete())) return KpDB_EngineFailed(e);
        } else if (e) {
            return KpDB_EngineFailed(e);
        }
        // Puts the list back on the card to stay on. The result is that of this search, so a
        // nonzero return does not mean the delete was undone.
        return KpDB_DataFldFindCardId(list, stayId);
    } catch (const std::exception& ex) {
        return failRunTime(nullptr, ex);
    }
}

int16_t KpDB_DataFldDeleteRec(KpDbDataFld& list, std::string& image)
{
    try {
        if (!list.Rs) return KpDB_EngineFailed(kRtNoObject);
        int e = 0;
        if (!recordIs(list, list.CardId, e)) return e ? KpDB_EngineFailed(e) : kKpInconsistent;
        if ((e = readText(*list.Rs, kFldImage, image))) return KpDB_EngineFailed(e);
        // RecCount, RecPos and CardId are not adjusted and the cursor is left on the deleted
        // record; the caller must reposition or reopen the list before using it again.
        if ((e = list.Rs->Delete())) return KpDB_EngineFailed(e);
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(nullptr, ex);
    }
}

// ---- Same-name lookups ------------------------------------------------------------------------

int16_t KpDB_DataFldFindYomi(KpDbDataFld& list, const std::string& name, const std::string&, int32_t ownId,
                             std::string& outName, std::string& outYomi, std::string& outComp,
                             std::string& outPost, std::string& outTitle, std::string& outRegDate,
                             std::string& outUpdDate, int32_t& outCardId)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (list.RecCount < 0) return kKpInconsistent;
    try {
        // The own card is excluded, so a card being edited does not find itself. KpDB_SameNameFind
        // leaves this part out and counts every card with the name.
        const std::string filter = nameEquals(name) + " AND [" + std::string(kFldCardId) + "] <> " + std::to_string(ownId);
        return sameNameLookup(list, filter,
                              {&outName, &outYomi, &outComp, &outPost, &outTitle, &outRegDate, &outUpdDate, &outCardId});
    } catch (const std::exception& ex) {
        // An exception between setting and clearing the filter would otherwise leave it on the
        // list and narrow every later open from it.
        list.Rs->Filter.clear();
        return failRunTime(nullptr, ex);
    }
}

int16_t KpDB_SameNameFind(KpDbDataFld& list, const std::string& name, const std::string&, std::string& outName,
                          std::string& outYomi, std::string& outComp, std::string& outPost, std::string& outTitle,
                          std::string& outRegDate, std::string& outUpdDate, int32_t& outCardId)
{
    if (!list.isOpen()) return kKpNotOpen;
    // An empty list has no namesake, so this returns before a recordset is opened.
    if (list.RecCount < 1) return 0;
    try {
        return sameNameLookup(list, nameEquals(name),
                              {&outName, &outYomi, &outComp, &outPost, &outTitle, &outRegDate, &outUpdDate, &outCardId});
    } catch (const std::exception& ex) {
        list.Rs->Filter.clear();
        return failRunTime(nullptr, ex);
    }
}

// ---- Adding -----------------------------------------------------------------------------------

int16_t KpDb_DataFldAddNew(KpDbDataFld& list, int32_t& cardId, const std::string& key, std::string& imagePath,
                           int16_t imageFlag)
{
    Recordset* rs = list.Rs.get();
    try {
        if (!rs) return KpDB_EngineFailed(kRtNoObject);
        int e = 0;
        // Skipped for an empty list, where there is no last record to move to.
        if (list.RecCount > 0 && (e = rs->MoveLast())) return failOn(rs, e);
        if ((e = rs->AddNew())) return failOn(rs, e);
        int32_t depth, ids[5];
        KpDB_FoldKeyParts(key, depth, ids[0], ids[1], ids[2], ids[3], ids[4]);
        int32_t previous = 0;
        bool stored = false;
        // One AddNew serves all attempts. Every try sets all fields again, since id, image name
        // and time change with it, until Update succeeds or 1502 tries are used up.
        for (int t = 0; t <= 1501 && !stored; ++t) {
            std::string date, stamp;
            KpDB_NowTexts(date, stamp);
            const int64_t base = host().GetIdToTime();
            // The time is read anew each round. The second try takes the first id plus 1; from the
            // third on the round number is added. With a time value of 1000 throughout, the tries
            // are 1000, 1001, 1002.
            const int64_t next = (t == 1 && previous > 0) ? int64_t{previous} + 1 : base + t;
            // The step through uint32_t makes an overflow wrap: 2147483648 becomes -2147483648, so
            // negative ids are possible.
            const int32_t candidate = static_cast<int32_t>(static_cast<uint32_t>(next));
            // Written on each attempt, as is imagePath below, so after a failure they hold the
            // last values tried and not a stored card.
            cardId = candidate;
            previous = candidate;
            if (candidate == 0 || candidate == -1) continue;
            const std::string name = GetImageFileName(candidate);
            imagePath = GetImageFullPath(candidate);
            host().DoEvents();
            std::error_code ec;
            // An id whose image path is already taken is passed over, so a new card never picks up
            // a file left there by another. symlink_status does not follow links, so a link with a
            // missing target counts as taken too.
            if (std::filesystem::exists(std::filesystem::symlink_status(imagePath, ec))) continue;
            if ((e = rs->SetFieldValue(kFldCardId, Value(int64_t{candidate})))) return failOn(rs, e);
            // Only the levels the key has are written: depth 2 sets the first two cabinet columns
            // and leaves the other three alone.
            for (int level = 0; level < 5; ++level)
                if (depth >= level + 1 && (e = rs->SetFieldValue(kFldCabinet[level], Value(int64_t{ids[level]}))))
                    return failOn(rs, e);
            if ((e = rs->SetFieldValue(kFldFlag1, Value(0)))) return failOn(rs, e);
            // With imageFlag 0 the image field stays null, though imagePath is still returned to
            // the caller.
            if ((e = rs->SetFieldValue(kFldImage, imageFlag != 0 ? Value(name) : Value()))) return failOn(rs, e);
            for (auto field : {kFldRegDate, kFldUpdDate})
                if ((e = rs->SetFieldValue(field, Value(date)))) return failOn(rs, e);
            for (auto field : {kFldRegStamp, kFldUpdStamp})
                if ((e = rs->SetFieldValue(field, Value(stamp)))) return failOn(rs, e);
            const int16_t r = KpDB_RecUpdate(*rs);
            // kKpSoft leads to another try with the next id; any other failure cancels the new
            // record and returns the number that KpDB_RecUpdate left in DbLastError.
            if (r == kKpOk) stored = true;
            else if (r != kKpSoft) return failOn(rs, DbLastError);
        }
        if (!stored) {
            rs->CancelUpdate();
            return kKpNoFreeId;
        }
        // Update does not make the new record current, so the list moves to its end, where added
        // records are expected.
        if ((e = rs->MoveLast())) return KpDB_EngineFailed(e);
        list.RecCount = static_cast<int32_t>(rs->RecordCount());
        int32_t lastId = 0;
        if ((e = readLong(*rs, kFldCardId, lastId))) return KpDB_EngineFailed(e);
        // The card is stored, but another record stands at the end. RecCount is already new while
        // CardId and RecPos still describe the old card, so on 1 the caller has to find the card
        // by its id.
        if (lastId != cardId) return 1;
        list.CardId = cardId;
        list.RecPos = list.RecCount;
        list.AddFlag = 1;
        return 0;
    } catch (const std::exception& ex) {
        return failRunTime(rs, ex);
    }
}

// ---- The field panel --------------------------------------------------------------------------

KpFieldPanel* KpDB_SetFieldPanel(KpFieldPanel* panel)
{
    // The previous panel is returned so that a temporary one can be swapped out again; nullptr
    // removes the panel.
    KpFieldPanel* previous = g_panel;
    g_panel = panel;
    return previous;
}

KpFieldPanel* KpDB_FieldPanel() { return g_panel; }
