#pragma once
// Private helpers of the catalog library, shared by its sources.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filing/catalog/zuvcatalog.h"
#include "platform/dao/dao.h"

namespace zuvcat {

using kv::dao::Database;
using kv::dao::Date;
using kv::dao::Recordset;
using kv::dao::Value;

inline constexpr const char* kImage = "画像V30L10";
inline constexpr const char* kKeyword = "ｷｰﾜｰﾄﾞ";
inline constexpr const char* kSearch = "検索";
inline constexpr const char* kVersion = "ﾊﾞｰｼﾞｮﾝ";
inline constexpr const char* kList = "一覧";
inline constexpr const char* kResult = "結果";
inline constexpr const char* kOldImage = "画像";
inline constexpr const char* kAttrIndex = "画像属性情報検索ｲﾝﾃﾞｯｸｽ";
inline constexpr const char* kDateIndex = "作成日付検索ｲﾝﾃﾞｯｸｽ";
inline constexpr const char* kSimilarityIndex = "一致度検索ｲﾝﾃﾞｯｸｽ";
// How folder and trash catalogs are made (and old ones rewritten on a writable open, which keeps
// their page size). Large pages: every image row carries a thumbnail of about 127 KiB, eight
// overflow pages instead of 32.
inline constexpr int kCatalogOptions = kv::dao::dbVersion30 | kv::dao::dbFixedSizeIntegers | kv::dao::dbLargePages;

inline constexpr const char* kCatalogName = "~IMCatDB.cdb";
inline constexpr const char* kTrashName = "~IMTrsDB.cdb";
inline constexpr const char* kProbeName = "~IMTstDB.cdb";
inline constexpr const char* kListName = "~IMLstDB.cdb";

// A Jet error number as the catalog's short code: disk full -3, memory -4, otherwise `other`.
short fromJet(int jet, short other);

struct SplitPath {
    std::string folder;  // up to the last '/', without it; empty when there is none
    std::string name;
};
SplitPath splitPath(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name);

// time_t <-> the stored local-time date to the second.
Date toDate(int64_t t);
int64_t fromDate(Date d);
// Midnight of the local day of t.
Date dayOf(int64_t t);

// Null for an empty text: Text fields hold Null or at least one character.
Value text(const std::string& s);

// "ﾊﾟｽ名 = ExactText(?) AND ﾌｧｲﾙ名 = ExactText(?)" (or the name alone) with its values.
std::string keyCondition(const SplitPath& p, bool withFolder, std::vector<Value>& args,
                         const char* folderField = "ﾊﾟｽ名", const char* nameField = "ﾌｧｲﾙ名");

// A Like pattern that matches exactly the text, folded (Jet's wildcards bracketed).
std::string likeExactly(const std::string& s);

std::unique_ptr<Recordset> query(Database* db, const std::string& jet, const std::vector<Value>& args, int options, int& err);

// The locked-row retry: the step is tried up to five times while it answers 3260, with a wait
// of 3000 ms after each locked try. The last answer is returned.
int retryLocked(const std::function<int()>& step);

// Puts the current row into editing (locked-row retry), lets `set` fill the fields and saves it
// (the engine reports another writer's lock at the save; it is waited out the same way). 0 when
// saved; otherwise the Jet number, with editFailed telling a refused edit from a failed save (whose
// buffer is cancelled).
int editRow(Recordset& rs, const std::function<void()>& set, bool& editFailed);
// The short code of a failed save: disk full -3, row deleted 4102, memory -4, otherwise 5.
short saveCode(int jet);

// A transaction of the object's workspace: finished by commit or rollback; left unfinished, it
// keeps what was done.
class Txn {
public:
    explicit Txn(kv::dao::Workspace& ws);
    ~Txn();
    // Commits; a commit refused for a full disk gives -3 and rolls back.
    short commit(short code);
    short rollback(short code);

private:
    kv::dao::Workspace& m_ws;
    bool m_active = false;
};

// Ends a member: codes that leave the work half-done through a failure of the engine roll back,
// the others keep what was done.
short finish(Txn& txn, short code);

bool fileExists(const std::string& path);
void removeDatabaseFile(const std::string& path);
std::string privateTempFolder();

} // namespace zuvcat
