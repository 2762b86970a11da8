/*
 * Turns the conditions of the search windows into SQL over the card table and keeps the results in
 * slots. A typed text is checked and split into terms, the terms become one clause per field, and
 * KpDbMakeSql joins the clauses behind a folder filter and adds the sort order. KpDbQuery runs a
 * finished text and leaves a snapshot with its record count in a slot, after closing what the slot
 * held. KpDbFoldQuery uses it to fill a whole set of slots: one for the folder and one for each
 * kana row.
 */
#include "card/database/kpdb_query.h"

#include <exception>
#include <string_view>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_util_p.h"

using namespace kv::dao;

KpDbQuerySlot SearchQuerySlot;
KpDbQuerySlot OutputQuerySlot;
KpDbQuerySlot ResultQuerySlots[7];
KpDbQuerySet EkenQuerySet;

namespace {

// The characters of a UTF-8 text, each as its own byte sequence.
std::vector<std::string_view> characters(std::string_view s)
{
    // The result holds views into the caller's text, so that text must outlive it.
    std::vector<std::string_view> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xE5 shifted right by 4 is 0xE, so three bytes belong
        // together. A byte that starts no sequence counts as one character, which keeps the loop
        // moving on malformed text.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off at the end of the text is shortened to the bytes that are there.
        if (i + len > s.size()) len = s.size() - i;
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

bool among(std::string_view c, std::initializer_list<std::string_view> set)
{
    for (std::string_view x : set)
        if (c == x) return true;
    return false;
}

// Half-width and full-width forms count alike. They are compared as whole characters, so a text
// has to go through characters() first.
bool isOperator(std::string_view c) { return among(c, {"&", "|", "＆", "｜"}); }
bool isAndOperator(std::string_view c) { return c == "&" || c == "＆"; }
bool isWildOrQuote(std::string_view c) { return among(c, {"*", "?", "＊", "？", "\""}); }
bool isParen(std::string_view c) { return among(c, {"(", ")", "（", "）"}); }

// The comparison behind a field name, with the value as a literal that can only ever be a value.
std::string comparisonText(const std::string& comparison, const std::string& value, bool bare)
{
    // The outer asterisks are added after the escaping, so they are the pattern characters of the
    // clause: 田中 gives LIKE "*田中*". The bare flag has no effect on this branch.
    if (comparison == "LIKE") return " LIKE \"*" + kpdb::jetLikeEscaped(value) + "*\"";
    // A bare value goes into the SQL unquoted. Keep that for fixed words such as the True of the
    // check box clauses, never for typed text.
    return " " + comparison + " " + (bare ? value : kpdb::jetQuoted(value));
}

const char* opOf(int16_t op) { return op == 1 ? "<=" : op == 2 ? ">=" : "="; }

int16_t checkChars(const std::string& text, int16_t& pos, int16_t& length, bool parentheses)
{
    // Counts characters, not bytes, because pos is the 1-based place of the character to select.
    // Both outputs stay untouched when nothing is refused.
    int16_t i = 0;
    for (std::string_view c : characters(text)) {
        ++i;
        if (isWildOrQuote(c) || isOperator(c) || (parentheses && isParen(c))) {
            pos = i;
            length = 1;
            return -1;
        }
    }
    return 0;
}

void closeSlot(KpDbQuerySlot& slot)
{
    // Copies of a slot share one Recordset, so closing it here ends the result for every copy, not
    // just for this slot.
    if (slot.Open == 1 && slot.Recordset) slot.Recordset->Close();
    slot.Recordset.reset();
    slot.Open = 0;
    slot.Count = 0;
}

} // namespace

void KpDB_CloseQuerySlots()
{
    closeSlot(SearchQuerySlot);
    closeSlot(OutputQuerySlot);
    for (KpDbQuerySlot& slot : ResultQuerySlots) closeSlot(slot);
    closeSlot(EkenQuerySet.ExtraSlot);
    // Slots 0 to 12 are the ones KpDbFoldQuery fills; its own closing loop has the same bound, so
    // change them together.
    for (int n = 0; n <= 12; ++n) closeSlot(EkenQuerySet.Slot[n]);
}

// ---- Search texts -----------------------------------------------------------------------------

int16_t SplitSearchText(const std::string& text, KpSearchTerms& terms, int16_t& errorPos)
{
    // Built on the side and copied out only on success, so a refused text leaves the caller's
    // terms as they were.
    KpSearchTerms out;
    const auto chars = characters(text);
    if (chars.empty()) {
        terms = out;
        return 0;
    }
    int ops = 0;
    bool lastWasOp = false;
    std::string term;
    for (size_t k = 0; k < chars.size(); ++k) {
        const std::string_view c = chars[k];
        const auto pos = static_cast<int16_t>(k + 1);
        if (isWildOrQuote(c) || isParen(c)) {
            errorPos = pos;
            return -1;
        }
        if (isOperator(c)) {
            // An operator needs a term on both sides: it is refused as first or last character,
            // straight after another operator, or as the third one. So a&b|c gives three terms,
            // while a&&b stops at position 3.
            if (k == 0 || k + 1 == chars.size() || lastWasOp || ops == 2) {
                errorPos = pos;
                return -1;
            }
            out.Term[ops] = term;
            out.Op[ops] = std::string(c);
            ++ops;
            term.clear();
            lastWasOp = true;
            continue;
        }
        term += c;
        lastWasOp = false;
    }
    // The last term has no operator behind it and is stored here, which makes the count one more
    // than the number of operators.
    out.Term[ops] = term;
    out.Count = static_cast<int16_t>(ops + 1);
    terms = out;
    return 0;
}

int16_t MakeWhereItems(const std::string& field, const std::string& comparison, const KpSearchTerms& terms,
                       std::string& clause)
{
    clause.clear();
    if (terms.Count <= 0) return -1;
    const int count = terms.Count > 3 ? 3 : terms.Count;
    // No parentheses are put around the joined terms; a caller that combines the clause with
    // others must add them, as add() in KpDbMakeSql does.
    std::string text = "[" + field + "]" + comparisonText(comparison, terms.Term[0], false);
    for (int i = 1; i < count; ++i) {
        text += " ";
        text += isAndOperator(terms.Op[i - 1]) ? "AND" : "OR";
        text += " " + field + comparisonText(comparison, terms.Term[i], false);
    }
    clause = text;
    return 0;
}

int16_t MakeWhereItem(const std::string& field, const std::string& comparison, const std::string& value,
                      std::string& clause, int16_t bare)
{
    clause.clear();
    if (value.empty()) return -1;
    clause = "[" + field + "]" + comparisonText(comparison, value, bare != 0);
    return 0;
}

int16_t CheckDateText(const std::string& text, int16_t& pos, int16_t& length)
{
    const auto chars = characters(text);
    if (chars.empty()) return 0;
    // Counted in characters, so the selection returned covers the whole text whatever its byte
    // length.
    if (chars.size() != 10) {
        pos = 1;
        length = static_cast<int16_t>(chars.size());
        return -1;
    }
    for (size_t k = 0; k < 10; ++k) {
        const std::string_view c = chars[k];
        const bool point = k == 4 || k == 7;
        // Positions 5 and 8 must be points and the rest ASCII digits. After this loop the text is
        // ten single bytes, so the byte offsets below match the character positions and stoi
        // cannot fail.
        const bool ok = point ? c == "." : (c.size() == 1 && c[0] >= '0' && c[0] <= '9');
        if (!ok) {
            pos = static_cast<int16_t>(k + 1);
            length = 1;
            return -1;
        }
    }
    const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    if (month < 1 || month > 12) {
        pos = 6;
        length = 2;
        return -1;
    }
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap years only when divisible by 400, so 2000.02.29 passes while
    // 1900.02.29 is refused with the day selected (position 9, length 2).
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = month == 2 && leap ? 29 : kDays[month - 1];
    if (day < 1 || day > last) {
        pos = 9;
        length = 2;
        return -1;
    }
    return 0;
}

int16_t SetSearchText(const std::string& date, KpSearchTerms& terms, int16_t& pos, int16_t& length)
{
    const int16_t r = CheckDateText(date, pos, length);
    // The terms are cleared in any case, so a refused date leaves no condition from an earlier
    // call behind.
    terms = KpSearchTerms {};
    if (r == 0 && !date.empty()) {
        terms.Count = 1;
        terms.Term[0] = date;
    }
    return r;
}

int16_t CheckSearchChars(const std::string& text, int16_t& pos, int16_t& length)
{
    return checkChars(text, pos, length, true);
}

int16_t CheckPhoneChars(const std::string& text, int16_t& pos, int16_t& length)
{
    // Parentheses pass here, unlike in CheckSearchChars, so a number written as (03) is accepted.
    return checkChars(text, pos, length, false);
}

// ---- SQL --------------------------------------------------------------------------------------

void KpDbMakeSql(std::string& sql, const KpSearchCond& cond, const std::string& sortKey1, int16_t sortAsc1,
                 const std::string& sortKey2, int16_t sortAsc2)
{
    try {
        const std::string head = "SELECT * FROM " + std::string(kTblCard) + " WHERE ";
        std::string text;
        // Both branches yield a complete condition behind WHERE, so the search clauses can simply
        // follow with AND, and an empty search still gives valid SQL.
        if (KpDB_SlashVal(cond.FoldStr, 1) == 0) text = head + "([" + std::string(kFldCabinet[0]) + "] <> -1)";
        else text = head + KpDB_FoldFilter(cond.FoldStr, cond.FoldChild == 1 ? 1 : 0);

        const std::string joiner = cond.AnyMatch != 0 ? "OR" : "AND";
        std::string c;
        // Each clause gets the joiner in front and its own parentheses, which keeps an OR between
        // terms from reaching into the next field. Empty clauses are dropped, so the MakeWhere
        // results need no check.
        auto add = [&](const std::string& clause) {
            if (!clause.empty()) c += " " + joiner + " (" + clause + ")";
        };
        std::string clause;
        MakeWhereItems("名前", "LIKE", cond.NameTerms, clause);
        add(clause);

        std::string initial;
        // A row number takes precedence over a single initial; 全 and an empty initial put no limit
        // on the reading. The initial's pattern has an asterisk only at its end, so it matches the
        // start of the reading.
        if (cond.YomiRow != -1) initial = std::string(kFldFlag1) + " = " + std::to_string(cond.YomiRow);
        else if (!cond.YomiOne.empty() && cond.YomiOne != "全")
            initial = std::string(kFldYomi) + " LIKE \"" + kpdb::jetLikeEscaped(cond.YomiOne) + "*\"";
        std::string reading;
        MakeWhereItems(std::string(kFldYomi), "LIKE", cond.YomiTerms, reading);
        // Initial and typed reading are always tied by AND and added as one clause, even when
        // AnyMatch joins the fields by OR.
        add(!initial.empty() && !reading.empty() ? initial + " AND (" + reading + ")" : initial.empty() ? reading : initial);

        MakeWhereItems("会社", "LIKE", cond.CompTerms, clause);
        add(clause);
        MakeWhereItems("部署", "LIKE", cond.PostTerms, clause);
        add(clause);
        MakeWhereItems("ﾒﾓ", "LIKE", cond.MemoTerms, clause);
        add(clause);
        MakeWhereItems("登録日", opOf(cond.EntryOp), cond.EntryTerms, clause);
        add(clause);
        MakeWhereItems("更新日", opOf(cond.UpdateOp), cond.UpdateTerms, clause);
        add(clause);

        if (cond.ExtraOn == 1) {
            const std::pair<const char*, const std::string*> extra[] = {
                {"役職", &cond.Yakushoku}, {"〒", &cond.Zip}, {"〒2", &cond.Zip2}, {"住所", &cond.Address},
                {"住所2", &cond.Address2}, {"TEL", &cond.Tel}, {"TEL2", &cond.Tel2}, {"TEL3", &cond.Tel3},
                {"FAX", &cond.Fax}, {"FAX2", &cond.Fax2}, {"FAX3", &cond.Fax3}, {"E-MAIL", &cond.Mail},
                {"E-MAIL2", &cond.Mail2}, {"ﾒﾓ2", &cond.Memo2}};
            for (const auto& [field, value] : extra) {
                MakeWhereItem(field, "LIKE", *value, clause, 0);
                add(clause);
            }
            if (cond.Kakunin == 1) {
                MakeWhereItem("確認", "=", "True", clause, 1);
                add(clause);
            }
            MakeWhereItem("日付1", opOf(cond.Date1Op), cond.Date1, clause, 0);
            add(clause);
            MakeWhereItem("日付2", opOf(cond.Date2Op), cond.Date2, clause, 0);
            add(clause);
            const int16_t checks[6] = {cond.Check1, cond.Check2, cond.Check3, cond.Check4, cond.Check5, cond.Check6};
            for (int k = 0; k < 6; ++k) {
                if (checks[k] != 1) continue;
                MakeWhereItem("ﾁｪｯｸ" + std::to_string(k + 1), "=", "True", clause, 1);
                add(clause);
            }
        }
        // Cuts the joiner in front of the first clause with its two spaces: 4 characters for " OR
        // ", 5 for " AND ". The outer parentheses keep an OR search inside the folder filter.
        if (!c.empty()) text += " AND (" + c.substr(joiner.size() + 2) + ")";

        if (!sortKey1.empty()) {
            // A column name with a hyphen, such as E-MAIL, would be read as a subtraction without
            // brackets.
            const bool bracket1 = sortKey1.find('-') != std::string::npos;
            text += bracket1 ? " ORDER BY [" + sortKey1 + "]" : " ORDER BY " + sortKey1;
            text += sortAsc1 != 0 ? " ASC" : " DESC";
            if (!sortKey2.empty()) {
                const bool bracket2 = sortKey2.find('-') != std::string::npos;
                text += bracket2 ? ", [" + sortKey2 + "]" : "," + sortKey2;
                text += sortAsc2 != 0 ? " ASC" : " DESC";
            }
            // The card id as last key gives cards with equal sort values a fixed order. It is
            // added only when there is a first sort key; a second key alone is ignored.
            text += "," + std::string(kFldCardId) + " ASC";
        }
        // Assigned last, so an exception on the way leaves the caller's text alone.
        sql = text;
    } catch (const std::exception&) {
        // The text is left as it was.
    }
}

// ---- Slots ------------------------------------------------------------------------------------

int16_t KpDbQuery(KpDbBase& base, KpDbQuerySlot& slot, const std::string& sql)
{
    // A step the engine refuses as on an object no longer valid is passed over; any other
    // failure is shown and ends the query.
    auto report = [&](int number) {
        KpDB_Host().ErrMsgShow(9999, static_cast<int16_t>(number), "KpDbQuery");
        return int16_t{-2};
    };
    try {
        if (slot.Open == 1) {
            if (slot.Recordset) slot.Recordset->Close();
            slot.Recordset.reset();
            slot.Open = 0;
        }
        slot.Count = 0;
        slot.Sql = sql;
        if (!base.Database) return report(kJetObjectInvalid);
        std::unique_ptr<Recordset> rs = base.Database->OpenRecordset(sql, dbOpenSnapshot);
        if (!rs) {
            const int e = Err().Number;
            // This one refusal returns -2 without a message.
            if (e != kJetObjectInvalid) return report(e);
            return -2;
        }
        slot.Recordset = std::move(rs);
        // Marked open before the first move, so that a result whose moves fail is still closed by
        // the next query or by closeSlot.
        slot.Open = 1;
        // A snapshot's RecordCount covers just the records visited so far, so the set is run to
        // its end before the count is read and then put back on the first record.
        if (int e = slot.Recordset->MoveLast()) {
            // No current record after MoveLast means an empty result; the slot is closed at once
            // and 1 tells it apart from a failure.
            if (e == kJetNoCurrentRecord) {
                slot.Recordset->Close();
                slot.Recordset.reset();
                slot.Open = 0;
                slot.Count = 0;
                return 1;
            }
            if (e != kJetObjectInvalid) return report(e);
        }
        slot.Count = static_cast<int32_t>(slot.Recordset->RecordCount());
        if (int e = slot.Recordset->MoveFirst(); e && e != kJetObjectInvalid) return report(e);
        return 0;
    } catch (const std::exception&) {
        return report(5);
    }
}

int16_t KpDbFoldQuery(KpDbBase& base, KpDbQuerySet& set, const std::string& foldStr, int16_t reset)
{
    const std::string order = " ORDER BY [" + std::string(kFldYomi) + "] ASC," + std::string(kFldCardId) + " ASC";
    const std::string b = "SELECT * FROM " + std::string(kTblCard) + " WHERE " + KpDB_FoldFilter(foldStr, 0);
    KpDbQuerySet fresh;
    // The whole-folder query runs into a fresh set first. An empty folder (1) counts as a reason
    // to stop just like a failure, and the caller's set is then still intact.
    if (const int16_t r = KpDbQuery(base, fresh.Slot[0], b + order)) return r;
    // Without reset the old results are let go but not closed, so copies of those slots held
    // elsewhere stay usable.
    if (reset == 1) {
        closeSlot(set.ExtraSlot);
        for (int n = 0; n <= 12; ++n) closeSlot(set.Slot[n]);
    }
    // The move also puts TabIdx and SortIdx back to 0.
    set = std::move(fresh);
    for (int n = 1; n <= 12; ++n) {
        // Slots 1 to 11 match the row numbers of KpDB_KanaRow; slot 12 takes row 0, the readings
        // that belong to no row.
        const int row = n <= 11 ? n : 0;
        // The result is ignored on purpose of the loop: a row without cards leaves its slot closed
        // with Count 0, and the other rows are still queried.
        KpDbQuery(base, set.Slot[n], b + " AND ([" + std::string(kFldFlag1) + "] = " + std::to_string(row) + ")" + order);
    }
    return 0;
}
