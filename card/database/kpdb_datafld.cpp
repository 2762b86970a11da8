/*
 * Opens, walks and closes card lists, and builds the folder keys, filters and sort texts they rest
 * on. An open turns the key into a filter and the sort mode into a sort text, makes a new set from
 * the shared RsCard and stands on the first card. The list then carries RecPos, RecCount and
 * CardId beside the set's own cursor, and moves must keep them in step. Closing wipes the key and
 * texts, so a reopen copies them first. The kFldFlag2 column holds temporary row numbers with
 * which a list can be reopened in its present order.
 */
#include "card/database/kpdb_datafld.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_util_p.h"
#include "card/frame/rterror.h"

using namespace kv::dao;

KpDbDataFld CurDataFld;

// The position of a name is part of the sort mode: mode 3 or -3 means entry 2. KpDB_SortText also
// treats entries 1 and kRegDateField specially, so reordering the table changes what stored modes
// mean.
const char* const kCardFieldColumns[kCardFieldCount] = {
    "名前", "名前ﾖﾐ", "会社", "部署", "役職", "〒", "〒2", "住所", "住所2", "TEL",
    "TEL2", "TEL3", "FAX", "FAX2", "FAX3", "E-MAIL", "E-MAIL2", "ﾒﾓ", "ﾒﾓ2", "登録日",
    "更新日", "確認", "日付1", "日付2", "ﾁｪｯｸ1", "ﾁｪｯｸ2", "ﾁｪｯｸ3", "ﾁｪｯｸ4", "ﾁｪｯｸ5", "ﾁｪｯｸ6",
};

using kpdb::readLong;

namespace {

const std::string kSortFlag2 = "[" + std::string(kFldFlag2) + "] ASC";

// A new dynaset over the card table with this filter and sort; RsCard's properties are shared
// state, so they are set back to empty whatever happens.
std::unique_ptr<Recordset> openCards(KpDbBase& db, const std::string& filter, const std::string& sort)
{
    // The card table's set was fixed when the database opened, and a set made from it holds only
    // its rows: cards added since through a list would be missing without a fresh keyset.
    if (db.RsCard->Requery() != 0) return nullptr;
    // Sort and Filter act only on a set opened from RsCard afterwards, so both must be in place
    // before OpenRecordset.
    db.RsCard->Sort = sort;
    db.RsCard->Filter = filter;
    auto rs = db.RsCard->OpenRecordset();
    db.RsCard->Sort.clear();
    db.RsCard->Filter.clear();
    return rs;
}

// Marks the list open on rs and stands on its first record.
int takeOver(KpDbDataFld& list, std::unique_ptr<Recordset> rs)
{
    list.Rs = std::move(rs);
    // The list counts as open before the first move, so that listFailed closes the set if one of
    // the steps below fails.
    list.OpenFlag = kListOpenFlag;
    // A dynaset counts only the rows visited so far. This first count just tells an empty set from
    // a filled one; the true number is read after MoveLast.
    list.RecCount = static_cast<int32_t>(list.Rs->RecordCount());
    if (list.RecCount == 0) {
        list.RecPos = 0;
        list.CardId = -1;
        return 0;
    }
    if (int e = list.Rs->MoveLast()) return e;
    list.RecCount = static_cast<int32_t>(list.Rs->RecordCount());
    if (int e = list.Rs->MoveFirst()) return e;
    list.RecPos = 1;
    return readLong(*list.Rs, kFldCardId, list.CardId);
}

int16_t listFailed(KpDbDataFld& list, int number)
{
    KpDB_EngineFailed(number);
    // Closing can fail too and record its own number, so the number of the first failure is kept
    // and put back for the caller to read.
    const int16_t saved = DbLastError;
    if (list.isOpen()) KpDB_DataFldClose(list);
    DbLastError = saved;
    return kKpEngineError;
}

// An empty key gives an empty filter, hence all cards, and leaves FoldStr empty. The key must not
// be a reference to list.FoldStr, because the close below clears that string before the filter is
// built. The old list is gone even when the new open fails.
int16_t openList(KpDbDataFld& list, const std::string& key, KpDbBase& db, int16_t sortMode, int16_t filterMode)
{
    if (!db.loaded()) return kKpNotOpen;
    if (list.isOpen()) KpDB_DataFldClose(list);
    const std::string sort = KpDB_SortText(sortMode);
    const std::string filter = KpDB_FoldFilter(key, filterMode);
    auto rs = openCards(db, filter, sort);
    if (!rs) return listFailed(list, Err().Number);
    if (int e = takeOver(list, std::move(rs))) return listFailed(list, e);
    KpDB_SetFoldKey(list, key);
    list.FilterStr = filter;
    list.SortStr = sort;
    list.SortMode = sortMode;
    list.AddFlag = 0;
    return 0;
}

} // namespace

int32_t KpDB_SlashVal(const std::string& text, int element)
{
    // For "2/15/40" and element 3 the loop steps over two slashes, start ends at 5 and the part is
    // "40". Element 4 finds no further slash and gives 0.
    if (element < 1) return 0;
    size_t start = 0;
    for (int i = 1; i < element; ++i) {
        const size_t slash = text.find('/', start);
        if (slash == std::string::npos) return 0;
        start = slash + 1;
    }
    const size_t end = text.find('/', start);
    std::string_view part = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t b = part.find_first_not_of(' ');
    if (b == std::string_view::npos) return 0;
    part = part.substr(b, part.find_last_not_of(' ') - b + 1);
    // A plain number of up to nine digits, as keys hold them, is read as it stands.
    if (part.size() <= 9 && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int32_t v = 0;
        for (char c : part) v = v * 10 + (c - '0');
        return v;
    }
    const std::string item(part);
    char* stop = nullptr;
    // Signs, decimals and exponents come this way: "2.5" gives 2, "3.5" gives 4 and "1e3" gives
    // 1000. Trailing text as in "12x", or a value beyond 32 bits, gives 0.
    const double v = std::strtod(item.c_str(), &stop);
    if (stop == item.c_str() || *stop != '\0' || !std::isfinite(v)) return 0;
    const double rounded = std::nearbyint(v);  // halves to the even neighbour
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return 0;
    return static_cast<int32_t>(rounded);
}

// Element 1 is the depth, so the id of level n is element n + 1. "2/15/40" gives depth 2, ids 15
// and 40, and 0 for the three missing levels.
void KpDB_FoldKeyParts(const std::string& key, int32_t& depth, int32_t& id1, int32_t& id2, int32_t& id3, int32_t& id4,
                       int32_t& id5)
{
    depth = KpDB_SlashVal(key, 1);
    id1 = KpDB_SlashVal(key, 2);
    id2 = KpDB_SlashVal(key, 3);
    id3 = KpDB_SlashVal(key, 4);
    id4 = KpDB_SlashVal(key, 5);
    id5 = KpDB_SlashVal(key, 6);
}

void KpDB_SetFoldKey(KpDbDataFld& list, const std::string& key)
{
    // An empty key leaves the list's present key and ids as they are; it does not reset them.
    if (key.empty()) return;
    list.FoldStr = key;
    KpDB_FoldKeyParts(key, list.FoldLevel, list.FoldId1, list.FoldId2, list.FoldId3, list.FoldId4, list.FoldId5);
}

// Mode 1 selects a folder with everything below it, any other mode the folder alone. The depth in
// the key is not used; the ids decide.
std::string KpDB_FoldFilter(const std::string& key, int16_t mode)
{
    if (key.empty()) return {};
    int32_t ids[5], depth;
    KpDB_FoldKeyParts(key, depth, ids[0], ids[1], ids[2], ids[3], ids[4]);
    auto col = [](int level) { return "[" + std::string(kFldCabinet[level]) + "]"; };
    std::string text;
    if (mode == 1) {
        // Without a first-level id there is nothing to narrow by, so the result is the empty
        // filter, which takes in all cards.
        if (ids[0] == 0) return {};
        text = "(" + col(0) + " = " + std::to_string(ids[0]) + ")";
        // The first zero id ends the text, which leaves the deeper levels open: "2/15/40/0/0/0"
        // tests only the first two columns, for 15 and 40.
        for (int level = 1; level < 5 && ids[level] != 0; ++level)
            text += " And (" + col(level) + " = " + std::to_string(ids[level]) + ")";
        return text;
    }
    text = "(" + col(0) + " = " + std::to_string(ids[0]) + ")";
    // Here a zero id still adds a condition on its column. For "2/15/40/0/0/0" the third to fifth
    // columns are tested as well, so a card filed under a third-level folder stays out.
    for (int level = 1; level < 5; ++level) {
        if (ids[level] != 0) text += " AND (" + col(level) + " = " + std::to_string(ids[level]) + ")";
        else text += " AND (" + col(level) + " = 0 OR " + col(level) + " = Null)";
    }
    return text;
}

// The size of mode picks the column and its sign the direction; 0 or a size above 30 falls back to
// the first column. Mode -3 gives the third column DESC, then kFldYomi ASC, then kFldCardId ASC.
std::string KpDB_SortText(int16_t mode)
{
    // Widened to int first, because the absolute value of -32768 does not fit 16 bits.
    const int m = mode;
    int k = std::abs(m) - 1;
    if (m == 0 || k < 0 || k >= kCardFieldCount) k = 0;
    const std::string dir = m < 0 ? "DESC" : "ASC";
    std::string text = "[" + std::string(kCardFieldColumns[k]) + "] " + dir;
    // Entry 1 is the reading itself and needs no second reading key. The registration date goes
    // straight to the card id, which follows the date's direction, so mode -20 is the exact
    // reverse of mode 20.
    if (k != 1 && k != kRegDateField) text += ",[" + std::string(kFldYomi) + "] ASC";
    text += ",[" + std::string(kFldCardId) + (k == kRegDateField && m < 0 ? "] DESC" : "] ASC");
    return text;
}

int16_t KpDB_DataFldOpen(KpDbDataFld& list, const std::string& key, KpDbBase& db, int16_t sortMode)
{
    return openList(list, key, db, sortMode, 0);
}

// Sort mode 1 and filter mode 1: the cards of the folder and of the folders below it, by name.
int16_t KpDB_DataFldOpenTree(KpDbDataFld& list, const std::string& key, KpDbBase& db)
{
    return openList(list, key, db, 1, 1);
}

// Rebuilds an open list from its own filter and sort texts, which brings in cards added since. It
// ends on the first card; the former position is not kept.
int16_t KpDB_DataFldOpenOrder(KpDbDataFld& list, KpDbBase& db)
{
    if (!db.loaded() || !list.isOpen()) return kKpNotOpen;
    const std::string key = list.FoldStr, filter = list.FilterStr, sort = list.SortStr;
    const int16_t sortMode = list.SortMode, addFlag = list.AddFlag;
    KpDB_DataFldClose(list);
    // With AddFlag set the rows follow their kFldFlag2 numbers, while SortStr still keeps the
    // list's regular sort text.
    auto rs = openCards(db, filter, addFlag != 0 ? kSortFlag2 : sort);
    if (!rs) return listFailed(list, Err().Number);
    if (int e = takeOver(list, std::move(rs))) return listFailed(list, e);
    KpDB_SetFoldKey(list, key);
    list.FilterStr = filter;
    list.SortStr = sort;
    list.SortMode = sortMode;
    list.AddFlag = addFlag;
    return 0;
}

// Opens newList on the folder of oldList with another sort. The two must be different lists, since
// newList is closed before the key is copied from oldList.
int16_t KpDB_DataFldOpenExproSort(KpDbDataFld& newList, KpDbBase& db, KpDbDataFld& oldList, int16_t sortMode)
{
    if (!oldList.isOpen()) return kKpNotOpen;
    if (newList.isOpen()) KpDB_DataFldClose(newList);
    const std::string key = oldList.FoldStr;
    int16_t r = KpDB_DataFldOpen(newList, key, db, sortMode);
    // Both sets are normally open side by side. When the engine has no room for another table or
    // database, oldList is given up and the open is tried once more, so the caller must not assume
    // that oldList is still open.
    if (r == kKpEngineError && (DbLastError == kv::dao::kJetTooManyTables || DbLastError == kv::dao::kJetTooManyDatabases)) {
        KpDB_DataFldClose(oldList);
        r = KpDB_DataFldOpen(newList, key, db, sortMode);
    }
    return r;
}

// Reopens the list only if the folder differs, keeping its sort mode, and then looks for the card.
// A card missing from the folder gives kKpSoft with the list on its last card.
int16_t KpDB_DataFldOpenSeek(KpDbBase& db, KpDbDataFld& list, const std::string& key, int32_t cardId)
{
    if (!db.loaded()) return kKpNotOpen;
    if (!list.isOpen()) return kKpInconsistent;
    if (key != list.FoldStr)
        if (const int16_t r = KpDB_DataFldOpen(list, key, db, list.SortMode)) return r;
    if (list.CardId == cardId) return 0;
    return KpDB_DataFldFindCardId(list, cardId);
}

int16_t KpDB_DataFldClose(KpDbDataFld& list)
{
    int16_t result = 0;
    if (list.isOpen() && list.Rs) {
        if (int e = list.Rs->Close()) {
            KpDB_Host().PlainMessage(Err().Description);
            result = KpDB_EngineFailed(e);
        }
    }
    // The fields are reset even if the engine's close failed, so the list can be opened again.
    // Calling this on a closed list is harmless and gives 0.
    list.Rs.reset();
    list.OpenFlag = 0;
    list.CardId = 0;
    list.RecPos = 0;
    list.RecCount = 0;
    list.FoldId1 = list.FoldId2 = list.FoldId3 = list.FoldId4 = list.FoldId5 = 0;
    list.FoldLevel = 0;
    list.SortMode = 0;
    list.AddFlag = 0;
    list.FoldStr.clear();
    list.FilterStr.clear();
    list.SortStr.clear();
    return result;
}

// Steps past either end do nothing and still return 0, and an unknown command only rereads the
// current card id. RecPos changes only after the engine's move succeeded, so it matches the
// cursor.
int16_t KpDB_DataFldMove(KpDbDataFld& list, const std::string& command, int32_t position)
{
    if (!list.isOpen()) return kKpNotOpen;
    Recordset& rs = *list.Rs;
    // A different count means the set gained or lost rows since RecCount was taken, so RecPos
    // could no longer be relied on.
    if (rs.RecordCount() != list.RecCount) return kKpInconsistent;
    if (list.RecCount == 0) {
        list.CardId = 0;
        list.RecPos = 0;
        return 0;
    }
    int e = 0;
    if (command == "MoveFirst") {
        e = rs.MoveFirst();
        if (!e) list.RecPos = 1;
    } else if (command == "MovePrevious") {
        if (list.RecPos > 1) {
            e = rs.MovePrevious();
            if (!e) --list.RecPos;
        }
    } else if (command == "MoveNext") {
        if (list.RecPos < list.RecCount) {
            e = rs.MoveNext();
            if (!e) ++list.RecPos;
        }
    } else if (command == "MoveLast") {
        e = rs.MoveLast();
        if (!e) list.RecPos = list.RecCount;
    } else if (command == "MovePosition") {
        e = rs.MoveFirst();
        if (!e) list.RecPos = 1;
        // The position is held within the list: with 5 cards, position 9 ends on card 5, and 0 or
        // less stays on card 1.
        for (int32_t i = 1; !e && i < position; ++i) {
            if (list.RecPos < list.RecCount) {
                e = rs.MoveNext();
                if (!e) ++list.RecPos;
            }
        }
    }
    if (!e) e = readLong(rs, kFldCardId, list.CardId);
    return e ? KpDB_EngineFailed(e) : 0;
}

int16_t KpDB_DataFldFindCardId(KpDbDataFld& list, int32_t cardId)
{
    if (!list.isOpen()) return kKpNotOpen;
    Recordset& rs = *list.Rs;
    // Going to the end and back makes RecordCount complete before it bounds the walk.
    if (int e = rs.MoveLast()) return KpDB_EngineFailed(e);
    if (int e = rs.MoveFirst()) return KpDB_EngineFailed(e);
    list.RecCount = static_cast<int32_t>(rs.RecordCount());
    list.RecPos = 1;
    for (int32_t i = 1; i <= list.RecCount; ++i) {
        int32_t id = 0;
        if (int e = readLong(rs, kFldCardId, id)) return KpDB_EngineFailed(e);
        if (id == cardId) {
            list.CardId = cardId;
            list.RecPos = i;
            return 0;
        }
        if (int e = rs.MoveNext()) return KpDB_EngineFailed(e);
    }
    // Not found: the walk has run off the end, so the cursor returns to the last row and CardId
    // and RecPos are set to match it.
    if (int e = rs.MoveLast()) return KpDB_EngineFailed(e);
    if (int e = readLong(rs, kFldCardId, list.CardId)) return KpDB_EngineFailed(e);
    list.RecPos = list.RecCount;
    return kKpSoft;
}

// Reopens the list in the order it has now, even where the sort text would order the cards
// differently. It numbers the rows, opens a fresh set sorted on the numbers, clears them and
// returns to the former card. The result is kKpInconsistent if the count or position came out
// different.
int16_t KpDB_DataFldOpenNowState(KpDbDataFld& list, KpDbBase& db)
{
    if (!db.loaded() || !list.isOpen()) return kKpNotOpen;
    if (list.RecCount < 1) return 0;
    // Filled by position, so this must follow the field order of KpDbDataFld. The set itself
    // cannot be copied and stays null.
    const KpDbDataFld saved {0,
                             list.FoldId1, list.FoldId2, list.FoldId3, list.FoldId4, list.FoldId5,
                             list.FoldLevel, list.FoldStr, nullptr,
                             list.RecCount, list.RecPos, list.CardId,
                             list.FilterStr, list.SortStr, list.SortMode, list.AddFlag};
    auto fail = [&](int number) {
        db.RsCard->Sort.clear();
        db.RsCard->Filter.clear();
        return listFailed(list, number);
    };
    Recordset* rs = list.Rs.get();
    if (int e = rs->MoveLast()) return fail(e);
    if (int e = rs->MoveFirst()) return fail(e);
    list.RecCount = static_cast<int32_t>(rs->RecordCount());
    // The counter is a 16-bit Integer: stepping past 32767 is the run time's overflow, never a
    // wrap to negative numbers that would scramble the order.
    for (int32_t i = 0; i < list.RecCount && !rs->IsEOF(); ++i) {
        if (int e = rs->Edit()) return fail(e);
        if (int e = rs->SetFieldValue(kFldFlag2, Value(int{i}))) return fail(e);
        if (int e = rs->Update()) { rs->CancelUpdate(); return fail(e); }
        if (!rs->IsEOF())
            if (int e = rs->MoveNext()) return fail(e);
        // The test comes after the row numbered 32767, which is the 32768th, so a list of 32767
        // cards is the longest that passes.
        if (i == INT16_MAX) return fail(kpcard::kErrOverflow);
    }
    if (const int16_t r = KpDB_DataFldClose(list)) return r;
    auto fresh = openCards(db, saved.FilterStr, kSortFlag2);
    if (!fresh) return fail(Err().Number);
    if (int e = takeOver(list, std::move(fresh))) return fail(e);
    list.FoldId1 = saved.FoldId1;
    list.FoldId2 = saved.FoldId2;
    list.FoldId3 = saved.FoldId3;
    list.FoldId4 = saved.FoldId4;
    list.FoldId5 = saved.FoldId5;
    list.FoldLevel = saved.FoldLevel;
    list.FoldStr = saved.FoldStr;
    list.FilterStr = saved.FilterStr;
    list.SortStr = saved.SortStr;
    list.SortMode = saved.SortMode;
    list.AddFlag = saved.AddFlag;
    rs = list.Rs.get();
    // The numbers have done their work once the set is built. An open dynaset keeps its row order,
    // so clearing the sort column does not disturb the walk.
    for (int32_t i = 0; i < list.RecCount && !rs->IsEOF(); ++i) {
        if (int e = rs->Edit()) return fail(e);
        if (int e = rs->SetFieldValue(kFldFlag2, Value())) return fail(e);
        if (int e = rs->Update()) { rs->CancelUpdate(); return fail(e); }
        if (int e = rs->MoveNext()) return fail(e);
    }
    if (const int16_t r = KpDB_DataFldFindCardId(list, saved.CardId)) return r;
    return list.RecCount == saved.RecCount && list.RecPos == saved.RecPos ? 0 : kKpInconsistent;
}

// A mode other than 0 numbers the rows from 1 in the set's order; mode 0 clears the numbers. An
// empty set gives kKpSoft. On success the cursor is left on the first row, not where the caller
// had it.
int16_t KpDB_Flag2Number(Recordset& rs, int16_t mode, Database* db)
{
    if (rs.RecordCount() <= 0) return kKpSoft;
    auto fail = [&](int number) {
        // A failure between Edit and Update leaves an edit pending, which is dropped so the caller
        // gets the set back without it.
        if (rs.EditMode() != dbEditNone) rs.CancelUpdate();
        return KpDB_EngineFailed(number);
    };
    if (int e = rs.MoveLast()) return fail(e);
    if (int e = rs.MoveFirst()) return fail(e);
    const int64_t n = rs.RecordCount();
    if (mode == 0 && db) {
        // Read row by row, each mark cost a statement and a file lock of its own: the marks are
        // read together, and the rows that carry one are cleared afterwards.
        std::vector<int64_t> marked;
        {
            // The scope ends with this block, before the first write. Bookmarks then lead back to
            // the marked rows, so 3 marks among 5000 cards cost 3 updates.
            ReadScope scope(db);
            for (int64_t i = 0; !rs.IsEOF() && i < n; ++i) {
                Value v;
                if (int e = rs.GetFieldValue(kFldFlag2, v)) return fail(e);
                if (!v.isNull()) marked.push_back(rs.Bookmark());
                if (int e = rs.MoveNext()) return fail(e);
            }
        }
        for (const int64_t row : marked) {
            if (int e = rs.SetBookmark(row)) return fail(e);
            if (int e = rs.Edit()) return fail(e);
            if (int e = rs.SetFieldValue(kFldFlag2, Value())) return fail(e);
            if (int e = rs.Update()) return fail(e);
        }
        if (int e = rs.MoveFirst()) return fail(e);
        return 0;
    }
    for (int64_t i = 0; !rs.IsEOF() && i < n; ++i) {
        if (mode != 0) {
            if (int e = rs.Edit()) return fail(e);
            if (int e = rs.SetFieldValue(kFldFlag2, Value(i + 1))) return fail(e);
            if (int e = rs.Update()) return fail(e);
        } else {
            Value v;
            if (int e = rs.GetFieldValue(kFldFlag2, v)) return fail(e);
            if (!v.isNull()) {
                if (int e = rs.Edit()) return fail(e);
                if (int e = rs.SetFieldValue(kFldFlag2, Value())) return fail(e);
                if (int e = rs.Update()) return fail(e);
            }
        }
        if (int e = rs.MoveNext()) return fail(e);
    }
    if (int e = rs.MoveFirst()) return fail(e);
    return 0;
}

// Confirms that the list still stands where the caller believes: first against the list's own
// fields, then against the current row read anew. The cursor is not moved.
int16_t KpDB_FoldDataFldCheck(KpDbDataFld& list, const std::string& key, int32_t cardId, int32_t recCount, int32_t recPos)
{
    if (!list.isOpen()) return kKpNotOpen;
    if (key != list.FoldStr) return kKpInconsistent;
    const int32_t d = KpDB_SlashVal(key, 1);
    // The id at the key's own depth: "2/15/40/0/0/0" has depth 2, so element 3 gives 40, to be
    // compared with FoldId2 and the second folder column.
    const int32_t e = KpDB_SlashVal(key, d + 1);
    std::string_view column = kFldCabinet[0];
    int32_t listId = list.FoldId1;
    switch (d) {
    case 2: column = kFldCabinet[1]; listId = list.FoldId2; break;
    case 3: column = kFldCabinet[2]; listId = list.FoldId3; break;
    case 4: column = kFldCabinet[3]; listId = list.FoldId4; break;
    case 5: column = kFldCabinet[4]; listId = list.FoldId5; break;
    default: break;
    }
    if (e != listId || cardId != list.CardId || recCount != list.RecCount || recPos != list.RecPos) return kKpInconsistent;
    int32_t value = 0, id = 0;
    if (int err = readLong(*list.Rs, column, value)) return KpDB_EngineFailed(err);
    if (int err = readLong(*list.Rs, kFldCardId, id)) return KpDB_EngineFailed(err);
    return value == e && id == cardId ? 0 : kKpInconsistent;
}

int16_t KpDB_DataFldFoldKey(Recordset& rs, std::string& key)
{
    Value v[5];
    for (int level = 0; level < 5; ++level)
        if (int e = rs.GetFieldValue(kFldCabinet[level], v[level])) return KpDB_EngineFailed(e);
    // The depth is the deepest level with a nonzero id, so 15, 40, 0, 0, 0 gives "2/15/40/0/0/0".
    // A Null first level gives depth 0. The caller's key is written only after all five reads
    // succeeded.
    int depth = v[0].isNull() ? 0 : 1;
    if (depth == 1)
        for (int level = 1; level < 5; ++level)
            if (v[level].toLong() != 0) depth = level + 1;
    std::string text = std::to_string(depth);
    for (const Value& id : v) text += "/" + std::to_string(id.toLong());
    key = text;
    return 0;
}

std::string MakeFoldStr(const std::string& key, int16_t level, int32_t foldId, int16_t count)
{
    try {
        std::string text = std::to_string(level);
        for (int j = 1; j <= count; ++j) {
            // Levels above the new one come from key, the new one is foldId and deeper ones are 0:
            // key "1/15/0/0/0/0", level 2, foldId 40 and count 5 give "2/15/40/0/0/0".
            const int32_t id = j < level ? KpDB_SlashVal(key, j + 1) : j == level ? foldId : 0;
            text += "/" + std::to_string(id);
        }
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

std::string MakeChildFoldStr(const std::string& parentKey, int32_t childId)
{
    int32_t parts[6];
    KpDB_FoldKeyParts(parentKey, parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
    const int32_t depth = parts[0] + 1;
    // Folders go five levels deep, so a parent at depth 5 has no child key and the result is
    // empty. An empty parent key reads as depth 0, and child 7 then gives "1/7/0/0/0/0".
    if (depth < 1 || depth > 5) return {};
    parts[0] = depth;
    parts[depth] = childId;
    std::string text = std::to_string(parts[0]);
    for (int j = 1; j < 6; ++j) text += "/" + std::to_string(parts[j]);
    return text;
}
