#pragma once
// The catalog database of a filed folder (library Q7RMCTIO): one database per folder with a row
// per page of every filed file (thumbnail, attributes, feature blob, search keys), the keyword
// rows, the installation-wide keyword list and the result databases of a search.
//
// Files: "~IMCatDB.cdb" in the filed folder; "~IMTrsDB.cdb" in the trash folder
// (zuv_GetTrashFolder); "~IMLstDB.cdb", the keyword list, in the per-user data folder; result
// databases "~IMReDB<n>.cdb" in a folder the search engine gives. A folder that cannot be
// written gets a substitute catalog in the private temporary folder, named after the folder's
// path ("~IMTmpDB-<hash>.cdb"), made exclusively and never shared by two folders. Files keep the
// engine's rollback journal ("-journal"); zuv_IsCatalogFile names every such file so that
// listings leave them out.
//
// Databases are the Jet tables of the catalog kept by platform/dao. Every value reaches the
// engine as a bound parameter; only the search fragments of SetFindFilename/SetFindKeyword are
// Jet text, in which a double quote inside a word is doubled so it stays one literal. Path keys
// (folder and file name) compare byte for byte, as the file system does; keywords, categories
// and Like patterns compare in the Japanese folded order.
//
// Each member's writes are one transaction of the object's own workspace (an image row never
// lacks its search row); CheckClear and CheckEnd are one each. A row locked by another writer is
// retried five times, 3000 ms apart (kv::dao::WaitMilliseconds, which tests replace).
//
// Results are the short codes below; nothing is shown to the user. Times are 64-bit seconds
// (time_t); rows store them as local-time dates to the second. Paths are UTF-8 with '/'.
// Not thread-safe; one object per folder, used on one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "filing/Q7RMKFET/q7rmkfet.h"

#define KV_Q7RMCTIO_EXPORT __attribute__((visibility("default")))

class CZuvImage;
namespace kv::dao {
class Workspace;
class Database;
} // namespace kv::dao

// Return codes of the catalog members.
inline constexpr short ZUV_CAT_OK = 0;
inline constexpr short ZUV_CAT_NOT_EXIST = 1;        // GetMode: no catalog and none to be made; readers: file missing
inline constexpr short ZUV_CAT_CREATED = 2;
inline constexpr short ZUV_CAT_OPEN_ERR = 3;
inline constexpr short ZUV_CAT_READ_ERR = 4;
inline constexpr short ZUV_CAT_WRITE_ERR = 5;
inline constexpr short ZUV_CAT_NEWER = 6;
inline constexpr short ZUV_CAT_OLDER = 7;
inline constexpr short ZUV_CAT_IN_USE = 8;
inline constexpr short ZUV_CAT_NO_IMAGE = 9;
inline constexpr short ZUV_CAT_FAIL = -1;
inline constexpr short ZUV_CAT_DISK_FULL = -3;
inline constexpr short ZUV_CAT_NO_MEMORY = -4;
inline constexpr short ZUV_CAT_SETDB_DISK_FULL = 3026;
inline constexpr short ZUV_CAT_NOT_FOUND = 4097;
inline constexpr short ZUV_CAT_CHANGED = 4098;
inline constexpr short ZUV_CAT_OTHER_FOLDER = 4100;
inline constexpr short ZUV_CAT_NO_ROWS = 4101;
inline constexpr short ZUV_CAT_VANISHED = 4102;
inline constexpr short ZUV_CAT_NO_KEYWORDS = 8193;
inline constexpr short ZUV_CAT_NO_SEARCH_ROW = 16385;
inline constexpr short ZUV_CAT_NO_HIT = 20481;

inline constexpr int32_t ZUV_CATALOG_V30L10 = 0x00301000;
inline constexpr int32_t ZUV_CATALOG_V11L10 = 0x00111000;

// One page of one file (filled by the filing control, read or filled by the catalog).
struct ZUV_DATAINF {
    char path[260];
    uint32_t page;
    uint32_t totalPages;
    int64_t created;   // time_t; 0 = none
    int64_t modified;
    int32_t mark;
    uint8_t paperSize;
    int16_t colourBits;
};

// A file reference: path, and two numbers whose meaning depends on the member.
struct ZUV_GDATA {
    char path[260];
    uint32_t page;
    uint32_t count;
};

// The condition of FindCatalog: a fragment and a last-write range [from, to).
struct ZUV_FILEATR {
    const std::string* condition;  // may be null
    int64_t from;                  // 0 = no lower bound
    int64_t to;                    // 0 = no upper bound
};

struct ZUV_RESFILE {
    char path[260];
    uint32_t page;
};

// Vocabulary entries. The texts are UTF-8; the limits are the code-page-932 limits of a category
// (20 bytes) and a keyword (40 bytes), whose UTF-8 forms these buffers hold.
inline constexpr size_t kZuvCategoryBytes = 64;
inline constexpr size_t kZuvKeywordBytes = 128;
struct ZUV_CATEGORY_LIST {
    char category[kZuvCategoryBytes];
};
struct ZUV_KEYWORD_LIST {
    char keyword[kZuvKeywordBytes];
};

// The in-memory list of up to 30 (category, keyword) pairs through which keywords are handed in
// and out. Never copied.
class KV_Q7RMCTIO_EXPORT CZuvKeyword {
public:
    CZuvKeyword();
    ~CZuvKeyword();
    CZuvKeyword(const CZuvKeyword&) = delete;
    CZuvKeyword& operator=(const CZuvKeyword&) = delete;

    int Init();
    int End();
    // 0 when 30 pairs are held, memory runs out, or a text is longer than its limit (20/40
    // bytes of code page 932) or has no code-page-932 form.
    int SetKeyword(const char* category, const char* keyword);
    // Buffers of kZuvCategoryBytes and kZuvKeywordBytes.
    int GetKeyword(unsigned long index, char* category, char* keyword) const;
    unsigned long GetMaxKeyNum() const { return 30; }
    unsigned long GetNowKeyNum() const { return m_count; }

private:
    struct Entry;
    uint32_t m_count;
    Entry** m_table;
};

class KV_Q7RMCTIO_EXPORT CZuvCatalog {
public:
    CZuvCatalog();
    ~CZuvCatalog();
    // Not copied: a copy would share the open databases and close them twice (no caller copies).
    CZuvCatalog(const CZuvCatalog&) = delete;
    CZuvCatalog& operator=(const CZuvCatalog&) = delete;

    // Binding, opening (kinds: 0 image catalog, 1 keyword list, 2 result database).
    short GetMode(const char* folder, int kind, int* mode, int trash, int create, int noProbe);
    // The image catalog of a folder on a full disk (GetMode answered ZUV_CAT_DISK_FULL), bound as
    // that of a folder that cannot be written: its own catalog read-only (mode 1) when it has
    // one, else a substitute made in the private temp folder (mode 2, ZUV_CAT_CREATED). Nothing
    // is written into the folder.
    short BindWithoutWriting(const char* folder, int* mode);
    short OpenDatabase(const char* folder, int kind, int trash, int writable);
    short CloseDatabase(int kind);
    short GetOpenMode(int kind, int* writable);
    // One transaction around the members called for a whole list of files (a copy, a move):
    // each member's own transaction nests in it, and nothing reaches the files until EndBatch
    // keeps it, so a list costs one write of each file instead of one per member. A database
    // closed inside stays open (its writes are part of the batch) until EndBatch, and opening it
    // again there takes it up as it is. EndBatch(1) keeps the work (a commit the engine refuses
    // rolls everything back and gives -3 or 5); EndBatch(0) undoes all of it. Batches nest.
    short BeginBatch();
    short EndBatch(int keep);
    int InBatch() const;
    // For a long batch (a refresh): keeps what the outermost batch did so far once it holds more
    // than `milliseconds` of work, and goes on in a new one, so a crash loses little. 0, or the
    // short code of a refused commit (the work since the last save is then undone).
    short SaveBatch(int milliseconds);
    short SetDBName(const char* folder, int trash);
    void SetResDir(const char* path);
    void DeleteResultDB();
    void DeleteCatalogFile();
    short CreateResultDB(const char* folder);
    short CreateTableV30L10();

    // Refresh cycle.
    short CheckInit(const char* folder, int* mode, int trash, int flag, long* version);
    short CheckCatalog(ZUV_DATAINF* record, int update);
    // The same, and for an unchanged file what GetThmubDataFlag would answer for it (page 0, its
    // page count) from the same read of its rows.
    short CheckCatalog(ZUV_DATAINF* record, int update, int32_t* thumbFlag);
    // And the figures GetThumbCatalog gives for page 0 without the thumbnail (shownFound 1), read
    // before the rows are marked; shownFound 0 when the page last shown has no row.
    short CheckCatalog(ZUV_DATAINF* record, int update, int32_t* thumbFlag, ZUV_DATAINF* shown, int* shownFound);
    short CheckCatalog(ZUV_DATAINF* record, ISTOPIC topic, int update);
    short CheckClear(long value);
    short CheckEnd();

    // Writing rows.
    short WriteCatalog(ZUV_DATAINF* record, const ISTOPIC* topic, const ISFTR* features, CZuvImage* thumbnail,
                       const char* sourcePath);
    short WriteCatalog2(ZUV_DATAINF* record, const char* sourcePath);
    short WriteCatalogEnd(ZUV_DATAINF* record);
    // One page of a file carried from another catalog (a copy or a move; `from` may be this
    // object) written whole: the image row and its search row as WriteCatalog (a document's page
    // without a thumbnail: WriteCatalog2) and WriteCatalogEnd leave them together, in one write
    // of each and with no WriteCatalogEnd to follow. The page is fromPath's row of page
    // record->page in `from`: its thumbnail blocks, paper size, colour count, attributes and
    // feature blob go along. record gives the new path, the file's page count and its times;
    // the page shown is 1. features 0 (no feature blob to carry) refuses a page with its
    // analysis with 9, as WriteCatalog does. 0, 4097 (no such row in `from`), or a code of the
    // writers.
    short CarryPage(CZuvCatalog& from, const char* fromPath, const ZUV_DATAINF* record, int features, int document,
                    const char* sourcePath);
    short UpdatePageofCatalog(const char* path, int oldPage, int newPage);
    short DeleteCatalog(const char* path, int64_t created);
    short UpdateCatalog(ZUV_DATAINF* record, const ISTOPIC* topic, const ISFTR* features, CZuvImage* thumbnail, int mark);

    // New rows for a file whose page count changed, written beside its old rows (which keep the
    // user's keywords): BeginReplaceRows notes the old rows and what they show and starts a
    // transaction of its own; the new rows are then written as for a new file (WriteCatalog and
    // its companions); EndReplaceRows(1) carries the old rows' keywords and properties over to
    // the new rows (a page's to the new page of that number, pages past the new last page to the
    // last page) and deletes the old rows with their keyword and search rows, all kept at once;
    // EndReplaceRows(0), or a failure of the carrying, undoes the new rows and leaves the old
    // ones as they were, marked seen in the cycle so that its end keeps them. 0 or a short code.
    short BeginReplaceRows(const char* path);
    short EndReplaceRows(int keep);
    // Marks every row of the file seen in this refresh cycle.
    short KeepFileRows(const char* path);

    // Renames and page bookkeeping.
    short UpdateFileName(const char* oldPath, const char* newPath);
    short UpdateFolderName(const char* folder);
    short SetLastDspPage(ZUV_GDATA* data);
    short GetTotalPage(const char* path, int32_t* total);
    short GetDispPage(const char* path, int32_t* page);
    short SortPage(ZUV_GDATA* data, const int32_t* order);
    short GetOldPath(const char* trashFolder, const char* path, char* out, size_t outSize);

    // Reading rows.
    short GetThumbCatalog(ZUV_DATAINF* record, CZuvImage* thumbnail);
    short GetAtrCatalog(ZUV_GDATA* data, ISTOPIC* topic, ISFTR* features, int64_t created);
    short GetAtrCatalog2(ZUV_GDATA* data, ISFTR* features, void* window);
    short GetInfCatalog(const char* path, int32_t count, ZUV_DATAINF* out, int firstPage);
    int32_t GetDataNum(const char* path);
    short GetThmubDataFlag(ZUV_GDATA data, int32_t* flag);

    // Keywords.
    short GetKeyCatalog(ZUV_GDATA* data, CZuvKeyword* list, uint32_t* count, int64_t created);
    short SetKeyCatalog(ZUV_GDATA* data, CZuvKeyword* list, uint32_t number, int64_t created);
    short DelKeyCatalog(ZUV_GDATA* data);
    uint32_t GetKeywordNumFromFile(ZUV_GDATA data);
    int32_t GetCategoryNum();
    int GetCategoryStr(ZUV_CATEGORY_LIST* out, int32_t number);
    int32_t GetKeywordNum(const char* category);
    int GetKeywordStr(ZUV_KEYWORD_LIST* out, int32_t number, const char* category);
    short DeleteLstKey(const char* category, const char* keyword);

    // Search.
    short FindCatalog(const char* folder, const ZUV_FILEATR* condition, const std::string* narrowing, int unused,
                      unsigned long* hits, CZuvCatalog* resultCatalog);
    std::string SetFindFilename(const char* expression) const;
    std::string SetFindKeyword(const char* expression) const;
    short GetFindResultPath(const char* folder, ZUV_RESFILE* out, unsigned long number);
    short SetResemblePercent(const char* path, unsigned long page, double similarity);
    short GetResembleResultPath(ZUV_RESFILE* out, unsigned long capacity, double threshold, unsigned long* filled,
                                void* window, int noCheck);

    // Old layout.
    short ShiftFromV11L10ToV30L10();
    int DeleteConditionTable();

    // What the filing control reads back.
    const std::string& CatalogPath() const { return m_catalogPath; }
    const std::string& CatalogFolder() const { return m_catalogFolder; }
    const std::string& ResultPath() const { return m_resultPath; }
    long RefreshMark() const { return m_mark; }
    int OpenModeValue() const { return m_openMode; }

    // The displayable-extension test and the LZW test (as the filing control's own).
    int CheckExtension(const char* path) const;
    short IsExistLZW(const char* path, void* window) const;

    struct Impl;

private:
    short CreateCatalogDB(const std::string& path);
    short CreateListDB(const std::string& path);
    void DeleteCatalogDB();

    std::string m_folder;
    std::string m_catalogFolder;
    std::string m_catalogPath;
    std::string m_resultFolder;
    std::string m_resultPath;
    long m_mark;
    // The files whose rows the running cycle has found unchanged: they count as holding m_mark
    // without being rewritten (a row is written whole, its thumbnails with it).
    std::unordered_set<std::string> m_seen;
    bool m_allSeen = false;  // every row counts as holding m_mark (the cycle's end left them so)
    int m_openMode;
    int m_trash;
    std::string m_extensions[32];  // displayable extensions; an empty entry ends the list
    std::unique_ptr<kv::dao::Workspace> m_ws;
    kv::dao::Database* m_db[3];
    int m_open[3];
    int m_batch = 0;
    int64_t m_batchSince = 0;  // steady-clock milliseconds of the outermost batch's first unsaved work
    bool m_closeAfterBatch[3] = {};
    // The file whose rows BeginReplaceRows set aside, its old rows' identities and page shown.
    std::string m_replacePath;
    std::vector<int64_t> m_replaceIds;
    int64_t m_replaceShown = 1;
    bool m_replacing = false;
};

// The one trash folder: the per-user "Trash" value of the filing settings, else the per-user
// data folder + "/Trash". The filing control binds the same folder.
KV_Q7RMCTIO_EXPORT std::string zuv_GetTrashFolder();
// The keyword list's path.
KV_Q7RMCTIO_EXPORT std::string zuv_GetKeywordListPath();
// The substitute catalog of a folder that cannot be written.
KV_Q7RMCTIO_EXPORT std::string zuv_GetSubstituteCatalogPath(const std::string& folder);
// True for the catalog's own files in a filed folder (catalogs, their journals, the probe, damaged
// catalogs kept aside), which listings of the folder leave out.
KV_Q7RMCTIO_EXPORT bool zuv_IsCatalogFile(const char* name);
// 1 when the catalog file at path is no catalog the engine can read: empty (a crash or a full disk
// while it was made), cut short or overwritten, or without its version row. 0 when it reads, is
// missing, or cannot be judged (another process holds it).
KV_Q7RMCTIO_EXPORT int zuv_IsCatalogDamaged(const std::string& path);
// Renames a damaged catalog (and its journal) aside in its folder under a name no file has,
// "<name without .cdb>-damaged-<n>.cdb", so that a new catalog can be made and the old one is
// still there to be looked into. 0 with the new path in keptAs, else ZUV_CAT_FAIL.
KV_Q7RMCTIO_EXPORT short zuv_SetDamagedCatalogAside(const std::string& path, std::string* keptAs);
