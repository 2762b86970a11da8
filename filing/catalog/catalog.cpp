// The catalog object: binding a folder to its catalog, the three kinds of database, creating
// them, and the helpers every member shares.

#include "filing/catalog/catalog_p.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "imaging/service/qvgdfile.h"
#include "platform/com/module.h"
#include "platform/imagekit/imagekit.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"

using namespace kv::dao;

namespace zuvcat {

short fromJet(int jet, short other)
{
    if (jet == 0) return 0;
    if (jet == kJetDiskFull) return ZUV_CAT_DISK_FULL;
    if (jet == kJetOutOfMemory) return ZUV_CAT_NO_MEMORY;
    return other;
}

SplitPath splitPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string joinPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

Date toDate(int64_t t)
{
    const time_t tt = static_cast<time_t>(t);
    struct tm lt {};
    if (!localtime_r(&tt, &lt)) return Date{0};
    return makeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

int64_t fromDate(Date d)
{
    const DateParts p = splitDate(d);
    struct tm lt {};
    lt.tm_year = p.year - 1900;
    lt.tm_mon = p.month - 1;
    lt.tm_mday = p.day;
    lt.tm_hour = p.hour;
    lt.tm_min = p.minute;
    lt.tm_sec = p.second;
    lt.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&lt));
}

Date dayOf(int64_t t)
{
    const DateParts p = splitDate(toDate(t));
    return makeDate(p.year, p.month, p.day);
}

Value text(const std::string& s) { return s.empty() ? Value() : Value(s); }

std::string keyCondition(const SplitPath& p, bool withFolder, std::vector<Value>& args, const char* folderField,
                         const char* nameField)
{
    std::string c;
    if (withFolder) {
        // A file directly under the root has no folder part: its rows hold Null there.
        if (p.folder.empty()) {
            c = std::string(folderField) + " = Null AND ";
        } else {
            c = std::string(folderField) + " = ExactText(?) AND ";
            args.push_back(Value(p.folder));
        }
    }
    c += std::string(nameField) + " = ExactText(?)";
    args.push_back(Value(p.name));
    return c;
}

std::string likeExactly(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '*' || c == '?' || c == '#' || c == '[') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::unique_ptr<Recordset> query(Database* db, const std::string& jet, const std::vector<Value>& args, int options, int& err)
{
    err = 0;
    if (!db) {
        err = kJetObjectInvalid;
        return nullptr;
    }
    auto rs = db->OpenRecordset(jet, dbOpenDynaset, options, args);
    if (!rs) err = Err().Number ? Err().Number : kJetInvalidOperation;
    return rs;
}

int retryLocked(const std::function<int()>& step)
{
    int e = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        e = step();
        if (e != kJetRecordLocked) return e;
        WaitMilliseconds(3000);  // five tries, five waits: fifteen seconds per row at most
    }
    return e;
}

int editRow(Recordset& rs, const std::function<void()>& set, bool& editFailed)
{
    editFailed = false;
    int e = retryLocked([&] { return rs.Edit(); });
    if (e) {
        editFailed = true;
        return e;
    }
    set();
    e = retryLocked([&] { return rs.Update(); });
    if (e) rs.CancelUpdate();
    return e;
}

short saveCode(int jet)
{
    if (jet == kJetDiskFull) return ZUV_CAT_DISK_FULL;
    if (jet == kJetRecordDeleted) return ZUV_CAT_VANISHED;
    if (jet == kJetOutOfMemory) return ZUV_CAT_NO_MEMORY;
    return ZUV_CAT_WRITE_ERR;
}

Txn::Txn(Workspace& ws) : m_ws(ws) { m_active = m_ws.BeginTrans() == 0; }

Txn::~Txn()
{
    // A member that returns without finishing keeps what it did (nothing, on the paths that do
    // this): a commit, because a rollback makes the layer re-read every table definition.
    if (m_active && m_ws.CommitTrans() != 0) m_ws.Rollback();
}

short Txn::commit(short code)
{
    if (!m_active) return code;
    m_active = false;
    if (const int e = m_ws.CommitTrans()) {
        m_ws.Rollback();
        return fromJet(e, ZUV_CAT_WRITE_ERR);
    }
    return code;
}

short Txn::rollback(short code)
{
    if (m_active) m_ws.Rollback();
    m_active = false;
    return code;
}

short finish(Txn& txn, short code)
{
    if (code == ZUV_CAT_DISK_FULL || code == ZUV_CAT_NO_MEMORY) return txn.rollback(code);
    return txn.commit(code);
}

bool fileExists(const std::string& path)
{
    struct stat sb {};
    return !path.empty() && ::lstat(path.c_str(), &sb) == 0;
}

void removeDatabaseFile(const std::string& path)
{
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
}

std::string privateTempFolder() { return kv::paths::tempDir().string(); }

namespace {

constexpr const char* kEnvKey = "Software\\Ostrel\\Kelvara Vessa\\V4.0L10\\ENV";
constexpr const char* kDefaultExtensions = "bmp tif tiff dcx pcx jpg jpeg wmf psd png tga pcd fpx kvp jbg jbig pdf";
// The filing settings of the current user (component 3), where "Trash" names the trash folder.
constexpr const char* kFilingKey = "Software\\Ostrel\\Kelvara Vessa\\V4.0L10";

// Creates `path` as a new empty file to learn whether its folder can be written. 0 written,
// -3 disk full, 1 not writable.
int probeCreate(const std::string& path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return 0;
        }
        if (errno == ENOSPC || errno == EDQUOT) return -3;
        // A probe left by a process that died: a folder where it can be removed is writable.
        if (errno == EEXIST && attempt == 0 && ::unlink(path.c_str()) == 0) continue;
        return 1;
    }
    return 1;
}

uint64_t fnv1a(const std::string& s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

Field field(const char* name, int type, bool autoIncrement = false)
{
    Field f = CreateField(name, type, type == dbText ? 255 : 0);
    if (autoIncrement) f.Attributes |= dbAutoIncrField;
    return f;
}

// The refresh's check of a file reads its rows' figures, mark and thumbnail flag from this index
// alone: in the rows themselves the mark and the flag come after the thumbnail blocks, and
// reading them there reads every block's pages.
int refreshIndex(Database& db)
{
    Index figures;
    figures.Name = "refresh";
    for (const char* f : {"ﾊﾟｽ名", "ﾌｧｲﾙ名", "頁", "総頁数", "作成時刻", "更新時刻", "存在ﾁｪｯｸ", "ｻﾑﾈｲﾙ情報有無", "表示頁",
                          "用紙ｻｲｽﾞ", "色数"})
        figures.AppendField(f);
    return db.CreateInternalIndex(kImage, figures);
}

int appendImageTable(Database& db, bool withMarkInIndex)
{
    auto td = db.CreateTableDef(kImage);
    static const std::pair<const char*, int> kFields[] = {
        {"画像ID", dbLong}, {"ﾊﾟｽ名", dbText}, {"ﾌｧｲﾙ名", dbText}, {"作成時刻", dbDate}, {"更新時刻", dbDate},
        {"総頁数", dbLong}, {"頁", dbLong}, {"表示頁", dbLong}, {"明度", dbDouble}, {"特徴色", dbLong},
        {"ｽﾍﾟｸﾄﾙ中心X", dbDouble}, {"ｽﾍﾟｸﾄﾙ中心Y", dbDouble}, {"ｻﾑﾈｲﾙのBITMAOPINFO構造体", dbLongBinary},
        {"ｻﾑﾈｲﾙのBITMAOPINFO構造体のｻｲｽﾞ", dbLong}, {"ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ", dbLongBinary},
        {"ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀのｻｲｽﾞ", dbLong}, {"用紙ｻｲｽﾞ", dbByte}, {"色数", dbLong}, {"ﾃｷｽﾄ名", dbText},
        {"元ﾊﾟｽ名", dbText}, {"元ﾌｧｲﾙ名", dbText}, {"削除時刻", dbDate}, {"Ostrel特徴情報", dbLongBinary},
        {"ｻﾑﾈｲﾙ情報有無", dbLong}, {"存在ﾁｪｯｸ", dbLong}};
    bool first = true;
    for (const auto& [name, type] : kFields) {
        if (int e = td->AppendField(field(name, type, first))) return e;
        first = false;
    }
    Index attr = td->CreateIndex(kAttrIndex);
    for (const char* f : {"作成時刻", "更新時刻", "明度", "特徴色", "ｽﾍﾟｸﾄﾙ中心X", "ｽﾍﾟｸﾄﾙ中心Y"}) attr.AppendField(f, dbDescending);
    if (withMarkInIndex) attr.AppendField("存在ﾁｪｯｸ", dbDescending);
    if (int e = td->AppendIndex(attr)) return e;
    Index created = td->CreateIndex(kDateIndex);
    created.AppendField("作成時刻");
    if (int e = td->AppendIndex(created)) return e;
    if (int e = db.AppendTableDef(std::move(td))) return e;
    // The refresh cycle looks rows up by folder, name and page on every file.
    Index keys;
    keys.Name = "keys";
    keys.AppendField("ﾊﾟｽ名");
    keys.AppendField("ﾌｧｲﾙ名");
    keys.AppendField("頁");
    if (int e = db.CreateInternalIndex(kImage, keys)) return e;
    // The start and the end of a cycle pick rows by their mark; without an index each pick
    // reads every row to its last field, past the thumbnail blocks.
    Index mark;
    mark.Name = "mark";
    mark.AppendField("存在ﾁｪｯｸ");
    if (int e = db.CreateInternalIndex(kImage, mark)) return e;
    return refreshIndex(db);
}

int appendTable(Database& db, const char* name, std::initializer_list<std::pair<const char*, int>> fields, bool firstAuto = false)
{
    auto td = db.CreateTableDef(name);
    bool first = true;
    for (const auto& [f, type] : fields) {
        if (int e = td->AppendField(field(f, type, first && firstAuto))) return e;
        first = false;
    }
    return db.AppendTableDef(std::move(td));
}

int internalIndex(Database& db, const char* table, const char* field)
{
    Index i;
    i.Name = field;
    i.AppendField(field);
    return db.CreateInternalIndex(table, i);
}

// The search rows of a file are found by its folder and name when the file is renamed or copied
// (one look per file of an operation, which read every search row without it).
int searchNameIndex(Database& db)
{
    Index i;
    i.Name = "names";
    i.AppendField("ﾊﾟｽ名");
    i.AppendField("ﾌｧｲﾙ名");
    return db.CreateInternalIndex(kSearch, i);
}

// Makes the rest of a new catalog (tables, indexes, version row) in an open database.
int buildCatalog(Database& db)
{
    if (int e = appendImageTable(db, false)) return e;
    if (int e = appendTable(db, kKeyword, {{"画像ID", dbLong}, {"分類", dbText}, {"ｷｰﾜｰﾄﾞ", dbText}})) return e;
    if (int e = appendTable(db, kSearch,
                            {{"ID", dbLong}, {"ﾊﾟｽ名", dbText}, {"ﾌｧｲﾙ名", dbText}, {"元ﾊﾟｽ名", dbText}, {"元ﾌｧｲﾙ名", dbText},
                             {"総頁数", dbLong}, {"頁番号", dbLong}, {"作成日", dbDate}, {"更新日", dbDate}, {"キー0", dbText},
                             {"キー1", dbText}, {"キー2", dbText}, {"キー3", dbText}, {"キー4", dbText}}))
        return e;
    if (int e = appendTable(db, kVersion, {{"バージョン情報", dbLong}})) return e;
    if (int e = internalIndex(db, kSearch, "ID")) return e;
    if (int e = searchNameIndex(db)) return e;
    if (int e = internalIndex(db, kKeyword, "画像ID")) return e;
    auto rs = db.OpenRecordset("SELECT * FROM ﾊﾞｰｼﾞｮﾝ", dbOpenDynaset);
    if (!rs) return Err().Number;
    rs->AddNew();
    rs->SetFieldValue("バージョン情報", ZUV_CATALOG_V30L10);
    return rs->Update();
}

// Creates a database file with one builder; on any failure the half-made file is removed.
short createWith(const std::string& path, const std::function<int(Database&)>& build, int options = dbVersion30)
{
    Workspace ws;
    Database* db = ws.CreateDatabase(path, dbLangJapanese, options);
    if (!db) {
        const int e = Err().Number;
        if (e != kJetDatabaseExists) removeDatabaseFile(path);
        return fromJet(e, ZUV_CAT_FAIL);
    }
    // Tables, indexes and the first rows are one write of the new file (one sync, not one per
    // statement); a failure removes the file below whatever the transaction left.
    int e = ws.BeginTrans();
    if (!e) {
        e = build(*db);
        if (!e) e = ws.CommitTrans();
        if (e && ws.TransactionLevel() > 0) ws.Rollback();
    }
    const int closed = db->Close();
    if (e || closed) {
        removeDatabaseFile(path);
        return fromJet(e ? e : closed, ZUV_CAT_FAIL);
    }
    return ZUV_CAT_OK;
}

} // namespace
} // namespace zuvcat

using namespace zuvcat;

std::string zuv_GetTrashFolder()
{
    auto v = kv::registry::readString(kv::registry::Hive::CurrentUser, kFilingKey, "Trash");
    if (v && !v->empty()) {
        std::string t = *v;
        while (t.size() > 1 && t.back() == '/') t.pop_back();
        return t;
    }
    return (kv::paths::dataDir() / "Trash").string();
}

std::string zuv_GetKeywordListPath() { return (kv::paths::dataDir() / kListName).string(); }

std::string zuv_GetSubstituteCatalogPath(const std::string& folder)
{
    const std::string temp = privateTempFolder();
    if (temp.empty()) return {};
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(folder, ec);
    const std::string key = ec ? folder : canonical.string();
    char name[64];
    std::snprintf(name, sizeof name, "~IMTmpDB-%016llx.cdb", static_cast<unsigned long long>(fnv1a(key)));
    return joinPath(temp, name);
}

bool zuv_IsCatalogFile(const char* name)
{
    if (!name) return false;
    std::string n = kv::paths::fileName(name);
    if (n.size() > 8 && n.compare(n.size() - 8, 8, "-journal") == 0) n.resize(n.size() - 8);
    if (n == kCatalogName || n == kTrashName || n == kProbeName || n == kListName) return true;
    for (const char* base : {"~IMCatDB-damaged-", "~IMTrsDB-damaged-"})
        if (n.rfind(base, 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".cdb") == 0) return true;
    return n.rfind("~IMReDB", 0) == 0 && n.size() > 11 && n.compare(n.size() - 4, 4, ".cdb") == 0;
}

int zuv_IsCatalogDamaged(const std::string& path)
{
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return 0;
    if (sb.st_size == 0) return 1;
    Workspace ws;
    Database* db = ws.OpenDatabase(path, false, true);
    if (!db) return Err().Number == kJetUnrecognizedFormat ? 1 : 0;
    bool damaged = false;
    if (!db->TableDefs(kVersion)) {
        damaged = true;
    } else {
        auto rs = db->OpenRecordset("SELECT * FROM ﾊﾞｰｼﾞｮﾝ", dbOpenSnapshot, dbReadOnly);
        Value v;
        damaged = !rs ? Err().Number == kJetUnrecognizedFormat : rs->IsEOF() || rs->GetFieldValue("バージョン情報", v) != 0 || v.isNull();
    }
    db->Close();
    return damaged ? 1 : 0;
}

short zuv_SetDamagedCatalogAside(const std::string& path, std::string* keptAs)
{
    const SplitPath p = splitPath(path);
    std::string stem = p.name;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".cdb") == 0) stem.resize(stem.size() - 4);
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = joinPath(p.folder, stem + "-damaged-" + std::to_string(n) + ".cdb");
        if (fileExists(aside) || fileExists(aside + "-journal")) continue;
        // A link never replaces a file that appeared meanwhile; where the file system has none,
        // the name was just seen free.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0) {
                ::unlink(aside.c_str());
                return ZUV_CAT_FAIL;
            }
        } else if (errno == EEXIST) {
            continue;
        } else if (::rename(path.c_str(), aside.c_str()) != 0) {
            return ZUV_CAT_FAIL;
        }
        // Its journal belongs to it: left behind it would be played into the new catalog.
        if (fileExists(path + "-journal")) ::rename((path + "-journal").c_str(), (aside + "-journal").c_str());
        if (keptAs) *keptAs = aside;
        return 0;
    }
    return ZUV_CAT_FAIL;
}

CZuvCatalog::CZuvCatalog() : m_mark(0), m_openMode(0), m_trash(0), m_ws(std::make_unique<Workspace>()), m_db{}, m_open{}
{
    std::string list = kDefaultExtensions;
    auto values = kv::registry::values(kv::registry::Hive::LocalMachine, kEnvKey);
    if (values) {
        for (const auto& v : *values) {
            if (!kv::paths::equalsIgnoringCase(v.name, "DispExtension")) continue;
            if (v.value.type == kv::registry::Type::Sz && v.value.data.size() + 1 <= 259)
                list.assign(v.value.data.begin(), v.value.data.end());
            break;
        }
    }
    // Single blanks separate the words; two in a row end the list there (an empty word).
    size_t n = 0, at = 0;
    while (n < std::size(m_extensions) - 1 && at <= list.size()) {
        const size_t blank = list.find(' ', at);
        const std::string word = list.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        if (word.empty()) break;
        m_extensions[n++] = word;
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
}

CZuvCatalog::~CZuvCatalog()
{
    while (m_batch > 0) EndBatch(0);  // a batch nobody kept is undone
    for (int k = 0; k < 3; ++k) CloseDatabase(k);
    DeleteCatalogDB();
}

void CZuvCatalog::DeleteCatalogDB()
{
    if (m_openMode == 1 || !fileExists(m_catalogPath)) return;
    bool empty = false;
    {
        // Exclusive and writable: a catalog another object or process has open is in use and
        // stays (a read-only open would be served from a copy and say nothing of its users).
        Workspace ws;
        Database* db = ws.OpenDatabase(m_catalogPath, true, false);
        if (!db) return;
        TableDef* td = db->TableDefs(kImage);
        empty = td && td->RecordCount() == 0 && Err().Number == 0;
        db->Close();
    }
    if (empty) removeDatabaseFile(m_catalogPath);
}

// Every refresh turns each row's mark between 0 and -1; with integers of fixed size the row keeps
// its size and is overwritten in place, thumbnails untouched.
short CZuvCatalog::CreateCatalogDB(const std::string& path) { return createWith(path, buildCatalog, kCatalogOptions); }

short CZuvCatalog::CreateListDB(const std::string& path)
{
    return createWith(path, [](Database& db) { return appendTable(db, kList, {{"分類", dbText}, {"ｷｰﾜｰﾄﾞ文字列", dbText}}); });
}

short CZuvCatalog::CreateResultDB(const char* folder)
{
    const std::string f = folder ? folder : "";
    std::string path;
    for (int n = 0;; ++n) {
        path = joinPath(f, "~IMReDB" + std::to_string(n) + ".cdb");
        if (!fileExists(path)) break;
    }
    const short r = createWith(path, [](Database& db) {
        auto td = db.CreateTableDef(kResult);
        const std::pair<const char*, int> fields[] = {{"ID", dbLong}, {"ﾌｫﾙﾀﾞ", dbText}, {"ﾌｧｲﾙ", dbText}, {"総頁数", dbLong},
                                                      {"頁番号", dbLong}, {"キー0", dbText}, {"キー1", dbText}, {"キー2", dbText},
                                                      {"キー3", dbText}, {"キー4", dbText}, {"類似度", dbDouble}, {"ﾌﾗｸﾞ", dbLong}};
        bool first = true;
        for (const auto& [name, type] : fields) {
            if (int e = td->AppendField(field(name, type, first))) return e;
            first = false;
        }
        Index sim = td->CreateIndex(kSimilarityIndex);
        sim.AppendField("類似度", dbDescending);
        if (int e = td->AppendIndex(sim)) return e;
        return db.AppendTableDef(std::move(td));
    });
    if (r) return r;
    SetResDir(path.c_str());
    return 0;
}

short CZuvCatalog::CreateTableV30L10()
{
    Database* db = m_db[0];
    if (!db) return ZUV_CAT_FAIL;
    return fromJet(appendImageTable(*db, true), ZUV_CAT_FAIL);
}

short CZuvCatalog::GetMode(const char* folder, int kind, int* mode, int trash, int create, int noProbe)
{
    if (kind == 1) {
        const std::string list = zuv_GetKeywordListPath();
        if (!fileExists(list))
            if (short r = CreateListDB(list)) return r;
        return 0;
    }
    if (kind != 0) return 0;
    m_trash = trash;
    m_folder = folder ? folder : "";
    std::string path = joinPath(m_folder, trash ? kTrashName : kCatalogName);
    int openMode = 0;
    if (!noProbe && fileExists(path)) {
        const int probe = probeCreate(joinPath(m_folder, kProbeName));
        if (probe < 0) return ZUV_CAT_DISK_FULL;
        openMode = probe == 0 ? 0 : 1;
        if (mode) *mode = openMode;
        m_openMode = openMode;
        m_catalogFolder = m_folder;
        m_catalogPath = path;
        return 0;
    }
    if (!create) return ZUV_CAT_NOT_EXIST;
    std::string catalogFolder = m_folder;
    const int probe = probeCreate(path);
    if (probe < 0) return ZUV_CAT_DISK_FULL;
    if (probe > 0) {
        // The folder cannot be written: a substitute of this folder's own in the private temp
        // folder, made anew (never another folder's).
        path = zuv_GetSubstituteCatalogPath(m_folder);
        if (path.empty()) return ZUV_CAT_FAIL;
        if (fileExists(path) && ::unlink(path.c_str()) != 0) return ZUV_CAT_IN_USE;
        ::unlink((path + "-journal").c_str());
        catalogFolder = privateTempFolder();
        openMode = 2;
    }
    if (mode) *mode = openMode;
    m_openMode = openMode;
    if (short r = CreateCatalogDB(path)) return r;
    m_catalogFolder = catalogFolder;
    m_catalogPath = path;
    m_mark = 0;
    m_seen.clear();
    m_allSeen = false;
    return ZUV_CAT_CREATED;
}

short CZuvCatalog::BindWithoutWriting(const char* folder, int* mode)
{
    m_trash = 0;
    m_folder = folder ? folder : "";
    const std::string own = joinPath(m_folder, kCatalogName);
    if (fileExists(own) && !zuv_IsCatalogDamaged(own)) {
        if (mode) *mode = 1;
        m_openMode = 1;
        m_catalogFolder = m_folder;
        m_catalogPath = own;
        return ZUV_CAT_OK;
    }
    const std::string path = zuv_GetSubstituteCatalogPath(m_folder);
    if (path.empty()) return ZUV_CAT_FAIL;
    if (fileExists(path) && ::unlink(path.c_str()) != 0) return ZUV_CAT_IN_USE;
    ::unlink((path + "-journal").c_str());
    if (mode) *mode = 2;
    m_openMode = 2;
    if (short r = CreateCatalogDB(path)) return r;
    m_catalogFolder = privateTempFolder();
    m_catalogPath = path;
    m_mark = 0;
    m_seen.clear();
    m_allSeen = false;
    return ZUV_CAT_CREATED;
}

short CZuvCatalog::SetDBName(const char* folder, int trash)
{
    if (!m_catalogFolder.empty() || !m_catalogPath.empty()) return 0;
    m_trash = trash;
    std::string catalogFolder = trash ? zuv_GetTrashFolder() : std::string(folder ? folder : "");
    std::string path = joinPath(catalogFolder, trash ? kTrashName : kCatalogName);
    if (trash) {
        std::error_code ec;
        std::filesystem::create_directories(catalogFolder, ec);
    }
    if (!fileExists(path)) {
        const int probe = probeCreate(path);
        if (probe < 0) return ZUV_CAT_SETDB_DISK_FULL;
        if (probe > 0) {
            path = zuv_GetSubstituteCatalogPath(catalogFolder);
            if (path.empty()) return ZUV_CAT_FAIL;
            removeDatabaseFile(path);
            catalogFolder = privateTempFolder();
        }
        if (short r = CreateCatalogDB(path)) return r;
    }
    m_catalogFolder = catalogFolder;
    m_catalogPath = path;
    return 0;
}

short CZuvCatalog::OpenDatabase(const char* folder, int kind, int trash, int writable)
{
    if (kind < 0 || kind > 2) return ZUV_CAT_FAIL;
    std::string path;
    if (kind == 0) {
        path = trash ? joinPath(folder ? folder : "", kTrashName) : m_catalogPath;
        if (writable) {
            struct stat sb {};
            if (::stat(path.c_str(), &sb) == 0 && !(sb.st_mode & S_IWUSR)) ::chmod(path.c_str(), sb.st_mode | S_IWUSR);
        }
    } else if (kind == 1) {
        path = zuv_GetKeywordListPath();
    } else {
        path = m_resultPath;
    }
    if (m_closeAfterBatch[kind] && m_db[kind] && m_db[kind]->Name() == path && m_db[kind]->Updatable() == (writable != 0)) {
        // Closed inside the batch and asked for again as it was: its writes are still pending.
        m_closeAfterBatch[kind] = false;
        m_open[kind] = 1;
        return 0;
    }
    CloseDatabase(kind);
    if (m_db[kind]) return ZUV_CAT_IN_USE;  // held for a batch under another name or mode
    Database* db = m_ws->OpenDatabase(path, true, !writable);
    if (!db) {
        const int e = Err().Number;
        if (e == kJetFileInUse || e == kJetOpenedExclusively) return ZUV_CAT_IN_USE;
        return fromJet(e, ZUV_CAT_OPEN_ERR) == ZUV_CAT_NO_MEMORY ? ZUV_CAT_NO_MEMORY : ZUV_CAT_OPEN_ERR;
    }
    if (kind == 0 && writable && db->TableDefs(kImage)) {
        // Catalogs made with integers that can take no bytes are rewritten once in the form new
        // ones have. A failure (a full disk) leaves the catalog as it was, still usable.
        if (m_ws->TransactionLevel() == 0 && (db->StorageOptions() & dbFixedSizeIntegers) == 0) db->Compact(kCatalogOptions);
        // Catalogs made before the lookup indexes existed get them on their first writable open.
        Index keys;
        keys.Name = "keys";
        keys.AppendField("ﾊﾟｽ名");
        keys.AppendField("ﾌｧｲﾙ名");
        keys.AppendField("頁");
        db->CreateInternalIndex(kImage, keys);
        Index mark;
        mark.Name = "mark";
        mark.AppendField("存在ﾁｪｯｸ");
        db->CreateInternalIndex(kImage, mark);
        refreshIndex(*db);
        if (db->TableDefs(kSearch)) {
            internalIndex(*db, kSearch, "ID");
            searchNameIndex(*db);
        }
        if (db->TableDefs(kKeyword)) internalIndex(*db, kKeyword, "画像ID");
    }
    ErrClear();
    m_db[kind] = db;
    m_open[kind] = 1;
    return 0;
}

short CZuvCatalog::CloseDatabase(int kind)
{
    if (kind < 0 || kind > 2) return ZUV_CAT_FAIL;
    if (m_db[kind] && m_batch > 0) {
        // Closing the engine's file now would drop its part of the open transaction.
        m_closeAfterBatch[kind] = true;
        m_open[kind] = 0;
        return 0;
    }
    if (m_db[kind]) m_db[kind]->Close();
    m_db[kind] = nullptr;
    m_open[kind] = 0;
    m_closeAfterBatch[kind] = false;
    return 0;
}

namespace {
int64_t steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

short CZuvCatalog::BeginBatch()
{
    if (const int e = m_ws->BeginTrans()) return fromJet(e, ZUV_CAT_WRITE_ERR);
    if (m_batch++ == 0) m_batchSince = steadyMilliseconds();
    return 0;
}

short CZuvCatalog::SaveBatch(int milliseconds)
{
    // Only a batch at the outermost level can be kept part-way: a member's own transaction is
    // never open between two members.
    if (m_batch != 1 || m_ws->TransactionLevel() != 1) return 0;
    if (steadyMilliseconds() - m_batchSince < milliseconds) return 0;
    short code = 0;
    if (const int e = m_ws->CommitTrans()) {
        m_ws->Rollback();
        code = fromJet(e, ZUV_CAT_WRITE_ERR);
    }
    if (m_ws->BeginTrans() != 0) {
        // No new transaction: the batch is over, and its closes are done now.
        m_batch = 0;
        for (int k = 0; k < 3; ++k)
            if (m_closeAfterBatch[k]) CloseDatabase(k);
        return code ? code : ZUV_CAT_WRITE_ERR;
    }
    m_batchSince = steadyMilliseconds();
    return code;
}

short CZuvCatalog::EndBatch(int keep)
{
    if (m_batch == 0) return ZUV_CAT_FAIL;
    short code = 0;
    if (keep) {
        if (const int e = m_ws->CommitTrans()) {
            m_ws->Rollback();
            code = fromJet(e, ZUV_CAT_WRITE_ERR);
        }
    } else {
        m_ws->Rollback();
    }
    if (--m_batch == 0)
        for (int k = 0; k < 3; ++k)
            if (m_closeAfterBatch[k]) CloseDatabase(k);
    return code;
}

int CZuvCatalog::InBatch() const { return m_batch > 0 ? 1 : 0; }

short CZuvCatalog::GetOpenMode(int kind, int* writable)
{
    if (kind < 0 || kind > 2) return ZUV_CAT_FAIL;
    if (writable) *writable = m_db[kind] && m_db[kind]->Updatable() ? 1 : 0;
    return 0;
}

void CZuvCatalog::SetResDir(const char* path)
{
    m_resultPath = path ? path : "";
    m_resultFolder = splitPath(m_resultPath).folder;
}

void CZuvCatalog::DeleteResultDB()
{
    if (!m_resultPath.empty()) {
        if (m_db[2] && m_db[2]->Name() == m_resultPath) CloseDatabase(2);
        if (fileExists(m_resultPath)) removeDatabaseFile(m_resultPath);
    }
    m_resultPath.clear();
    m_resultFolder.clear();
}

void CZuvCatalog::DeleteCatalogFile()
{
    if (fileExists(m_catalogPath)) {
        if (m_db[0] && m_db[0]->Name() == m_catalogPath) CloseDatabase(0);
        removeDatabaseFile(m_catalogPath);
    }
}

int CZuvCatalog::CheckExtension(const char* path) const
{
    if (!path || m_extensions[0].empty()) return 0;
    const std::string name = kv::paths::fileName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return 0;
    const std::string ext = name.substr(dot + 1);
    if (kv::paths::equalsIgnoringCase(ext, "pdf")) {
        // Readable only when the image-file service, already loaded in this process, reads it.
        HMODULE service = GetModuleHandleA("qvgd_file.so");
        if (!service) return 0;
        auto entry = reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(service, "QvgdFileEntry"));
        if (!entry) return 0;
        IMG_SVC_OPENPARAM open {};
        std::strcpy(open.caption, "Kelvara");
        if (entry(QVGD_CMD_OPEN, 0, &open) != 1) return 0;
        IMG_PAGEIO io {};
        std::snprintf(io.path, sizeof io.path, "%s", path);
        io.page = 1;
        const int ok = std::strlen(path) < sizeof io.path && entry(QVGD_CMD_GETFILEINFO, open.handle, &io) == 1;
        entry(QVGD_CMD_CLOSE, open.handle, nullptr);
        return ok ? 1 : 0;
    }
    for (const std::string& e : m_extensions) {
        if (e.empty()) break;
        if (kv::paths::equalsIgnoringCase(e, ext)) return 1;
    }
    return 0;
}

short CZuvCatalog::IsExistLZW(const char* path, void*) const
{
    if (!path || !(kv::paths::hasExtension(path, "tif") || kv::paths::hasExtension(path, "tiff"))) return 0;
    auto whole = kv::imagekit::fileInfo(path);
    if (!whole) return 0;
    for (int page = 1; page <= whole->pages; ++page) {
        auto info = kv::imagekit::fileInfo(path, page);
        if (!info) return 0;
        if (info->compression == "LZW") return 1;
    }
    return 0;
}
