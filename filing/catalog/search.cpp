// The file-name, keyword and date search over a folder's catalog, and the result databases.

#include "filing/catalog/catalog_p.h"

#include <cstring>

#include "platform/dao/jetsql.h"

using namespace kv::dao;
using namespace zuvcat;

namespace {

// A word's bytes inside a Jet text literal: a double quote is doubled so the word stays one
// literal, and the bracket and the digit wildcard, which no name or keyword means as a pattern,
// are bracketed so they match themselves. "*" and "?" keep their Jet meaning.
std::string literalBytes(const std::string& word)
{
    std::string out;
    for (char c : word) {
        if (c == '"') out += "\"\"";
        else if (c == '[') out += "[[]";
        else if (c == '#') out += "[#]";
        else out += c;
    }
    return out;
}

void trimRight(std::string& s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Picks the blanks around a word so it matches as a whole blank-delimited entry unless the caller
// opened that side with "*": "abc" gives "* abc *", "*abc" gives "*abc *", "abc*" gives "* abc*",
// and "*abc*" stays as it is.
std::string keywordPattern(const std::string& w)
{
    if (w == "*") return "*";
    const bool head = !w.empty() && w.front() == '*', tail = w.size() > 1 && w.back() == '*';
    if (head && tail) return w;
    if (head) return w + " *";
    if (tail) return "* " + w;
    return "* " + w + " *";
}

// Disk full and out of memory keep their own codes; any other engine error becomes
// ZUV_CAT_OPEN_ERR.
short searchOpenCode(int err) { return err == kJetDiskFull ? ZUV_CAT_DISK_FULL : err == kJetOutOfMemory ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR; }

bool validFragment(const std::string& fragment)
{
    // A fragment is Jet text of the caller's: it must stand as one expression on its own (no
    // unbalanced literal, no parameter mark of its own) before it joins the query.
    return static_cast<bool>(translateJet(fragment, JetTextKind::Expression));
}

} // namespace

// Splits the expression at blanks and joins one Like test per word with OR: "a.tif b*" becomes
// (ﾌｧｲﾙ名 Like "a.tif") OR (ﾌｧｲﾙ名 Like "b*"). A null or blank expression gives an empty string.
// FindCatalog takes the result as a condition's fragment or as its narrowing.
std::string CZuvCatalog::SetFindFilename(const char* expression) const
{
    const std::string field = m_trash ? "元ﾌｧｲﾙ名" : "ﾌｧｲﾙ名";
    std::string fragment, word;
    bool any = false;
    auto endWord = [&] {
        if (word.empty()) return;
        if (any) fragment += " OR ";
        fragment += "(" + field + " Like \"" + literalBytes(word) + "\")";
        any = true;
        word.clear();
    };
    const std::string s = expression ? expression : "";
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ') {
            endWord();
            continue;
        }
        // A run of asterisks collapses to one, so "a**b" searches as "a*b".
        if (c == '*' && i > 0 && s[i - 1] == '*') continue;
        word += c;
    }
    endWord();
    trimRight(fragment);
    return fragment;
}

// Rewrites a keyword expression byte by byte. A word collects in word, its group's "(" is written
// at its first byte, and closeGroup writes the tests once a delimiter or the end is reached.
// "abc&def" becomes (キー0 Like "* abc *" OR キー1 Like "* abc *") AND (the same for def). The
// caller's own parentheses pass through, and two words need "&" or "|" between them, since a blank
// alone adds no operator.
std::string CZuvCatalog::SetFindKeyword(const char* expression) const
{
    const std::string s = expression ? expression : "";
    std::string fragment, word;
    // Leaves the group's ")" to the caller of the lambda, because what follows it differs: a blank
    // before an operator, nothing before the expression's own ")".
    auto closeGroup = [&] {
        const std::string pattern = literalBytes(keywordPattern(word));
        fragment += "キー0 Like \"" + pattern + "\" OR キー1 Like \"" + pattern + "\"";
        word.clear();
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const char prev = i ? s[i - 1] : '\0';
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        // Text is UTF-8 here: no byte of a multi-byte character is ever "&", "|", "(", ")" or a
        // blank, so the operators need no lead-byte test.
        if (c == '(') {
            fragment += "(";
        } else if (c == ' ') {
            // A blank before ")" is dropped with the word still pending, so the ")" branch closes
            // both the word's group and the caller's.
            if (prev == ' ' || next == ')') continue;
            if (!word.empty()) {
                closeGroup();
                fragment += ") ";
            } else {
                fragment += " ";
            }
        } else if (c == '&' || c == '|') {
            // After a blank, the word is already closed and its separator written, so "a & b" and
            // "a&b" give the same text.
            if (i != 0 && prev != ' ') {
                if (!word.empty()) {
                    closeGroup();
                    fragment += ") ";
                } else {
                    fragment += " ";
                }
            }
            fragment += c == '&' ? "AND" : "OR";
            if (next != '\0' && next != ' ') fragment += " ";
        } else if (c == ')') {
            if (!word.empty()) {
                closeGroup();
                fragment += ")";
            }
            fragment += ")";
        } else {
            if (c == '*' && prev == '*') continue;
            if (word.empty()) fragment += "(";
            word += c;
        }
    }
    if (!word.empty()) {
        closeGroup();
        fragment += ") ";
    }
    trimRight(fragment);
    return fragment;
}

// Copies the matching rows of this catalog's 検索 table into the 結果 table of resultCatalog. With a
// condition, its fragment and dates select the rows and narrowing is then applied to the copies;
// without one, narrowing itself is the WHERE clause, and with neither, each row is taken. *hits is
// written only when 0 is returned.
short CZuvCatalog::FindCatalog(const char* folder, const ZUV_FILEATR* condition, const std::string* narrowing, int,
                               unsigned long* hits, CZuvCatalog* resultCatalog)
{
    const std::string f = folder ? folder : "";
    const char* own = m_trash ? kTrashName : m_openMode == 2 ? nullptr : kCatalogName;
    const std::string expected = own ? joinPath(f, own) : zuv_GetSubstituteCatalogPath(f);
    // When the expected file is missing, the search still goes on if a substitute catalog exists
    // for the folder.
    if (!fileExists(expected)) {
        if (privateTempFolder().empty()) return ZUV_CAT_FAIL;
        if (!fileExists(zuv_GetSubstituteCatalogPath(f))) return ZUV_CAT_NOT_EXIST;
    }
    Database* db = m_db[0];
    Database* out = resultCatalog ? resultCatalog->m_db[2] : nullptr;
    if (!db || !out || !db->TableDefs(kSearch) || !out->TableDefs(kResult)) return ZUV_CAT_OPEN_ERR;
    const bool narrow = narrowing && !narrowing->empty();
    if (narrow && !validFragment(*narrowing)) return ZUV_CAT_OPEN_ERR;

    std::string jet;
    std::vector<Value> args;
    bool everyRow = false;
    // ﾌﾗｸﾞ value of the copied rows: 1 is a hit, 0 a candidate still to be tested against
    // narrowing. The readers of the results accept only 1.
    int mark = 1;
    if (!condition) {
        everyRow = !narrow;
        jet = everyRow ? "SELECT * FROM 検索" : "SELECT * FROM 検索 WHERE " + *narrowing;
    } else {
        jet = "SELECT * FROM 検索 WHERE ";
        const bool fragment = condition->condition && !condition->condition->empty();
        // A condition of nothing leaves the query ending in WHERE: an invalid condition.
        if (!fragment && !condition->from && !condition->to) return ZUV_CAT_OPEN_ERR;
        if (fragment) {
            if (!validFragment(*condition->condition)) return ZUV_CAT_OPEN_ERR;
            // The parentheses keep an OR inside the fragment from binding looser than the date
            // tests: x OR y AND date would let x through at any date.
            jet += "(" + *condition->condition + ")";
        }
        if (fragment && (condition->from || condition->to)) jet += " AND ";
        // The range includes from and excludes to: a row dated exactly to is not found. Values are
        // pushed in the order of their "?" marks, from before to.
        if (condition->from) {
            jet += "更新日 >= ?";
            args.push_back(Value(dayOf(condition->from)));
            if (condition->to) jet += " AND ";
        }
        if (condition->to) {
            jet += "更新日 < ?";
            args.push_back(Value(dayOf(condition->to)));
        }
        mark = narrow ? 0 : 1;
    }
    int err = 0;
    auto rs = query(db, jet, args, dbReadOnly, err);
    if (!rs) return searchOpenCode(err);
    // An empty catalog listed without any filter is a success with zero hits, while a filtered
    // search without rows is ZUV_CAT_NO_HIT and leaves *hits alone.
    if (rs->IsEOF()) {
        if (!everyRow) return ZUV_CAT_NO_HIT;
        if (hits) *hits = 0;
        return 0;
    }
    // The transaction belongs to the result catalog's workspace, because the rows are written
    // there and this catalog is only read.
    Txn txn(*resultCatalog->m_ws);
    unsigned long count = 0;
    {
        auto res = query(out, "SELECT * FROM 結果 WHERE ID = 0", {}, dbAppendOnly, err);
        if (!res) return finish(txn, searchOpenCode(err));
        for (; !rs->IsEOF(); rs->MoveNext()) {
            Value folderValue, name, total, page, keys[5];
            // In open mode 1 the folder is the one passed in, so ﾊﾟｽ名 is not read from the row.
            int e = m_openMode == 1 ? 0 : rs->GetFieldValue("ﾊﾟｽ名", folderValue);
            if (!e) e = rs->GetFieldValue("ﾌｧｲﾙ名", name);
            if (!e) e = rs->GetFieldValue("総頁数", total);
            if (!e) e = rs->GetFieldValue("頁番号", page);
            // Keys are copied only for a search with a condition, where the narrowing pass may
            // test them in 結果.
            for (int k = 0; condition && !e && k < 5; ++k) e = rs->GetFieldValue("キー" + std::to_string(k), keys[k]);
            // A row with an unreadable field is left out and not counted, and the search
            // continues.
            if (e) continue;
            res->AddNew();
            res->SetFieldValue("ﾌｫﾙﾀﾞ", m_openMode == 1 ? text(f) : folderValue);
            res->SetFieldValue("ﾌｧｲﾙ", name);
            res->SetFieldValue("総頁数", total);
            res->SetFieldValue("頁番号", page);
            for (int k = 0; condition && k < 5; ++k) res->SetFieldValue("キー" + std::to_string(k), keys[k]);
            // Starts at zero until SetResemblePercent stores a value for the row.
            res->SetFieldValue("類似度", 0.0);
            res->SetFieldValue("ﾌﾗｸﾞ", mark);
            if (int u = res->Update()) return finish(txn, u == kJetDiskFull ? ZUV_CAT_DISK_FULL : ZUV_CAT_WRITE_ERR);
            ++count;
        }
    }
    if (condition && narrow) {
        if (count == 0) return finish(txn, ZUV_CAT_NO_HIT);
        // Second pass: candidates that also meet narrowing are raised from 0 to 1, and the others
        // stay in the table with 0. The parentheses again protect the ﾌﾗｸﾞ test from an OR in the
        // fragment.
        auto pass = query(out, "SELECT ﾌﾗｸﾞ FROM 結果 WHERE ﾌﾗｸﾞ = 0 AND (" + *narrowing + ")", {}, dbPessimistic, err);
        if (!pass) return finish(txn, searchOpenCode(err));
        // Counting restarts so that *hits reports rows that passed: with 5 copied and 2 passing it
        // is 2. If none pass, the call still returns 0, with *hits at 0.
        count = 0;
        for (; !pass->IsEOF(); pass->MoveNext()) {
            bool editFailed = false;
            if (int e = editRow(*pass, [&] { pass->SetFieldValue("ﾌﾗｸﾞ", 1); }, editFailed))
                return finish(txn, editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e));
            ++count;
        }
    }
    const short r = finish(txn, 0);
    if (!r && hits) *hits = count;
    return r;
}

// Fills out with up to number hits of one folder, reading the rows FindCatalog marked 1. The
// caller provides at least number entries.
short CZuvCatalog::GetFindResultPath(const char* folder, ZUV_RESFILE* out, unsigned long number)
{
    if (!fileExists(m_resultPath)) return ZUV_CAT_NOT_EXIST;
    int err = 0;
    auto rs = query(m_db[2], "SELECT * FROM 結果 WHERE ﾌｫﾙﾀﾞ = ExactText(?) AND ﾌﾗｸﾞ = 1", {Value(std::string(folder ? folder : ""))},
                    dbReadOnly, err);
    if (!rs) return searchOpenCode(err) == ZUV_CAT_NO_MEMORY ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR;
    if (rs->IsEOF()) return ZUV_CAT_NO_HIT;
    // Entries past the last hit are left as they are.
    for (unsigned long i = 0; i < number && !rs->IsEOF(); ++i, rs->MoveNext()) {
        Value name, f, page;
        if (rs->GetFieldValue("ﾌｧｲﾙ", name) || rs->GetFieldValue("ﾌｫﾙﾀﾞ", f) || rs->GetFieldValue("頁番号", page)) continue;
        const std::string path = joinPath(f.toText(), name.toText());
        // The comparison is >= because the terminating zero needs a byte too; a path that does not
        // fit is skipped, not cut short.
        if (path.size() >= sizeof out[i].path) continue;
        std::memcpy(out[i].path, path.c_str(), path.size() + 1);
        out[i].page = static_cast<uint32_t>(page.toLong());
    }
    return 0;
}

// Stores the similarity in the result row with this folder, name and page, which must come from an
// earlier FindCatalog. ﾌﾗｸﾞ is not tested here; GetResembleResultPath leaves out the rows not
// marked 1.
short CZuvCatalog::SetResemblePercent(const char* path, unsigned long page, double similarity)
{
    if (!fileExists(m_resultPath)) return ZUV_CAT_NOT_EXIST;
    const SplitPath p = splitPath(path ? path : "");
    int err = 0;
    Txn txn(*m_ws);
    auto rs = query(m_db[2], "SELECT 類似度 FROM 結果 WHERE ﾌｫﾙﾀﾞ = ExactText(?) AND ﾌｧｲﾙ = ExactText(?) AND 頁番号 = ?",
                    {Value(p.folder), Value(p.name), Value(static_cast<int64_t>(page))}, dbPessimistic, err);
    if (!rs) return finish(txn, searchOpenCode(err));
    if (rs->IsEOF()) return ZUV_CAT_NO_HIT;
    bool editFailed = false;
    if (int e = editRow(*rs, [&] { rs->SetFieldValue("類似度", similarity); }, editFailed))
        return finish(txn, editFailed ? ZUV_CAT_WRITE_ERR : saveCode(e));
    return finish(txn, 0);
}

// Lists hits of any folder whose similarity reaches threshold, at most capacity of them, in the
// order of the similarity index. It returns 0 even if no entry qualifies, so the caller must look
// at *filled.
short CZuvCatalog::GetResembleResultPath(ZUV_RESFILE* out, unsigned long capacity, double threshold, unsigned long* filled,
                                         void* window, int noCheck)
{
    if (!fileExists(m_resultPath)) return ZUV_CAT_NOT_EXIST;
    if (!m_db[2]) return ZUV_CAT_OPEN_ERR;
    // Opened as a table because an index can be selected only on a table-type recordset.
    auto rs = m_db[2]->OpenRecordset(kResult, dbOpenTable, dbReadOnly);
    if (!rs) return searchOpenCode(Err().Number) == ZUV_CAT_NO_MEMORY ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR;
    if (rs->IsEOF()) return ZUV_CAT_NO_HIT;
    if (rs->SetCurrentIndex(kSimilarityIndex)) return ZUV_CAT_OPEN_ERR;
    unsigned long n = 0;
    for (; !rs->IsEOF() && n < capacity; rs->MoveNext()) {
        Value name, f, page, sim, flag;
        if (rs->GetFieldValue("ﾌｧｲﾙ", name) || rs->GetFieldValue("ﾌｫﾙﾀﾞ", f) || rs->GetFieldValue("頁番号", page) ||
            rs->GetFieldValue("類似度", sim) || rs->GetFieldValue("ﾌﾗｸﾞ", flag))
            continue;
        if (flag.toLong() != 1) continue;
        // Ending the loop here relies on the index giving the highest similarity first. With
        // threshold 0.8 and rows 0.95, 0.85, 0.7, the third row stops the scan; in another order,
        // later matches would be lost.
        if (sim.toDouble() < threshold) break;
        const std::string path = joinPath(f.toText(), name.toText());
        if (path.size() >= sizeof out[n].path) continue;
        // Unless noCheck is set, a file is dropped when its extension is not accepted or
        // IsExistLZW reports true for it.
        if (!noCheck && (!CheckExtension(path.c_str()) || IsExistLZW(path.c_str(), window))) continue;
        std::memcpy(out[n].path, path.c_str(), path.size() + 1);
        out[n].page = static_cast<uint32_t>(page.toLong());
        // Advances only for a written entry, so out has no gaps and skipped rows do not use up
        // capacity.
        ++n;
    }
    if (filled) *filled = n;
    return 0;
}
