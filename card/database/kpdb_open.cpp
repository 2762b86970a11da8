#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>
#include <filesystem>
#include <system_error>

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_query.h"
#include "card/database/kpdb_layout.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

using namespace kv::dao;
namespace fs = std::filesystem;

KpDbBase MainDb;
int16_t DbOpened = 0;
int16_t DbReadOnly = 0;
std::string DbWorkCopyPath;
int16_t RecogEngineState = 0;
KpDbFoldFld DbTestFoldFld;
std::string DbDamagedPath;

namespace {

constexpr const char* kSetDbPathProc = "KpDB_SetDBPath";

std::string trimRight(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string trimBoth(const std::string& s)
{
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool endsWithCardDbName(const std::string& path)
{
    if (path.size() < kCardDbFileName.size()) return false;
    return kv::paths::equalsIgnoringCase(std::string_view(path).substr(path.size() - kCardDbFileName.size()),
                                         kCardDbFileName);
}

bool isPlainFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

std::string joinPath(const std::string& folder, std::string_view name)
{
    if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

// A new folder under parent named wanted, or wanted followed by 0 .. 999 when that is taken.
bool makeFreeFolder(const std::string& parent, const std::string& wanted, std::string& made)
{
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(parent, ec)) return false;
    for (int k = -1; k <= 999; ++k) {
        const std::string name = k < 0 ? wanted : wanted + std::to_string(k);
        const std::string candidate = joinPath(parent, name);
        if (fs::exists(fs::symlink_status(candidate, ec))) continue;
        if (fs::create_directory(candidate, ec)) {
            made = candidate;
            return true;
        }
        if (ec && ec != std::errc::file_exists) return false;
    }
    return false;
}

// The card database of the first folder makeFreeFolder would have made before, if any: parent's
// wanted folder, then wanted0 .. wanted999.
std::string madeBefore(const std::string& parent)
{
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(parent, ec)) return {};
    for (int k = -1; k <= 999; ++k) {
        const std::string candidate = joinPath(joinPath(parent, k < 0 ? "Card" : "Card" + std::to_string(k)),
                                               std::string(kCardDbFileName));
        if (isPlainFile(candidate)) return candidate;
    }
    return {};
}

// Closing the program's workspace is ignored, as DAO ignores closing its default workspace; a
// workspace left without databases keeps no transaction either, so the next open does not start
// inside a stale one.
void closeWorkspace(Workspace* ws)
{
    if (!ws) return;
    if (ws->DatabaseCount() == 0) {
        while (ws->TransactionLevel() > 0 && ws->Rollback() == 0) {}
        KpDB_ImgFilesForget(ws);
    }
    if (ws != &KpDB_Workspace()) ws->Close();
}

void removeWorkCopy()
{
    if (DbWorkCopyPath.empty()) return;
    std::error_code ec;
    fs::remove(DbWorkCopyPath, ec);
    fs::remove(DbWorkCopyPath + "-journal", ec);
    DbWorkCopyPath.clear();
}

} // namespace

Workspace& KpDB_Workspace()
{
    // Never destroyed: databases still open at exit are left to the process end, and no
    // destructor runs after the engine's per-thread state is gone.
    static Workspace* ws = new Workspace;
    return *ws;
}

std::string KpDB_UserDbPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) return {};
    return path.substr(0, slash + 1) + "cnameusr.mdb";
}

namespace {

std::function<int32_t()>& workFileClock()
{
    static std::function<int32_t()> clock;
    return clock;
}

int32_t systemSecondsOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// Work files live only as long as the program: the linked application and the host library
// read them while it runs; at exit they go.
std::vector<fs::path>& givenWorkFiles()
{
    // Never destroyed: the end handler below reads it after the static destructors may have run.
    static auto* files = new std::vector<fs::path>;
    return *files;
}

void removeGivenWorkFiles()
{
    for (const fs::path& f : givenWorkFiles()) {
        std::error_code ec;
        fs::remove(f, ec);
    }
}

void rememberWorkFile(const fs::path& file)
{
    static const bool registered = (std::atexit(removeGivenWorkFiles), true);
    (void)registered;
    givenWorkFiles().push_back(file);
}

} // namespace

void KpDB_SetWorkFileClock(std::function<int32_t()> secondsOfDay)
{
    workFileClock() = std::move(secondsOfDay);
}

int16_t GetWorkFileName(std::string& ext)
{
    const fs::path folder = kv::paths::tempDir();
    if (folder.empty()) return -1;
    const int32_t seconds = workFileClock() ? workFileClock()() : systemSecondsOfDay();
    uint32_t counter = static_cast<uint32_t>(seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60);
    static const char kHex[] = "0123456789ABCDEF";
    // Taken names are skipped, never deleted: they may belong to another instance.
    for (int tries = 0; tries < 0x10000; ++tries, ++counter) {
        std::string hex;
        for (uint32_t v = counter; v != 0 && hex.size() < 4; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
        if (hex.empty()) hex = "0";
        const fs::path candidate = folder / ("~kp" + hex + ext);
        // Made exclusively (mode 0600) under a random name, then moved to a name nobody has.
        auto created = kv::fileops::createTempFile("~kpw", ".tmp", folder);
        if (!created) return -1;
        const auto moved = kv::fileops::moveFile(*created, candidate, kv::fileops::Overwrite::Fail);
        if (moved) {
            rememberWorkFile(candidate);
            ext = candidate.string();
            return 0;
        }
        std::error_code ec;
        fs::remove(*created, ec);
        if (moved.error().code != EEXIST) return -1;
    }
    return -1;
}

int16_t KpDB_OpenDialog(const std::string& fileName, const std::string& startPath, std::string& chosen)
{
    std::string startFolder;
    const size_t slash = startPath.rfind('/');
    if (slash != std::string::npos) startFolder = slash == 0 ? "/" : startPath.substr(0, slash);
    const int16_t r = KpDB_Host().OpenFileDialog("名刺ﾃﾞｰﾀﾍﾞｰｽを開く", "名刺ﾃﾞｰﾀﾍﾞｰｽ(*.MDB)|*.mdb", startFolder,
                                                   fileName, chosen);
    if (r == 0) return 0;
    chosen.clear();
    return r == 1 ? 1 : -1;
}

int16_t KpDB_SetDBPath(std::string& pathArg)
{
    KpDbHost& host = KpDB_Host();
    std::string working = trimRight(pathArg);
    const bool askSamples = trimBoth(pathArg).empty();
    enum class Step { Check, Create, Folder };
    Step step = Step::Check;
    if (working == "-0") {
        host.ErrMsgShow(2510, 10, kSetDbPathProc);
        step = Step::Folder;
    } else if (working.empty() && !(working = madeBefore(host.DefaultDbParent())).empty()) {
        // A database made by an earlier first start (whose path was lost) is opened again rather
        // than hidden behind a new set of samples.
        step = Step::Check;
    } else if (working.empty()) {
        std::string folder;
        if (!makeFreeFolder(host.DefaultDbParent(), "Card", folder)) {
            host.ErrMsgShow(2510, 4, kSetDbPathProc);
            step = Step::Folder;
        } else {
            working = joinPath(folder, kCardDbFileName);
            step = Step::Create;
        }
    }
    for (;;) {
        switch (step) {
        case Step::Check: {
            if (isPlainFile(working) && endsWithCardDbName(working)) {
                pathArg = working;
                return 0;
            }
            host.ErrMsgShow(2501, 1, kSetDbPathProc);
            if (host.Tavrin() == 0) return 1;
            std::string chosen;
            const int16_t r = KpDB_OpenDialog(std::string(kCardDbFileName), working, chosen);
            if (r == 0) {
                working = chosen;
            } else if (r == 1) {
                host.ErrMsgShow(2510, 2, kSetDbPathProc);
                working.clear();
                step = Step::Folder;
            } else {
                host.ErrMsgShow(1002, 3, kSetDbPathProc);
                return 1;
            }
            break;
        }
        case Step::Create: {
            const int16_t r = KpDB_Create(working, askSamples ? -1 : 0, host.InstallDir());
            if (r == 0) {
                pathArg = trimBoth(working);
                return 0;
            }
            if (r == -1 || r == -3) {
                host.ErrMsgShow(1002, 6, kSetDbPathProc);
                return 1;
            }
            if (r != kKpEngineError) {
                host.ErrMsgShow(1002, 9, kSetDbPathProc);
                return 1;
            }
            if (KpDB_IsOutOfMemory(DbLastError)) {
                host.ErrMsgShow(2519, 7, kSetDbPathProc);
                return 1;
            }
            if (!KpDB_IsDiskFull(DbLastError)) {
                host.ErrMsgShow(2523, DbLastError, kSetDbPathProc);
                return 1;
            }
            host.ErrMsgShow(2512, 8, kSetDbPathProc);
            working.clear();
            step = Step::Folder;
            break;
        }
        case Step::Folder: {
            std::string folder = trimBoth(host.DefaultDbParent());
            if (!host.ChooseFolder(folder)) return 1;
            working = joinPath(folder, kCardDbFileName);
            std::error_code ec;
            if (!fs::exists(working, ec)) {
                step = Step::Create;
                break;
            }
            // The file that just failed as damaged is not offered again.
            if (!DbDamagedPath.empty() && kv::paths::samePath(working, DbDamagedPath)) {
                host.ErrMsgShow(2516, 11, kSetDbPathProc);
                break;
            }
            if (host.ErrMsgShow(2511, 5, kSetDbPathProc) == 6) {
                pathArg = trimBoth(working);
                return 0;
            }
            break;
        }
        }
    }
}

int16_t KpDB_RecogOpen(const std::string& cardDbPath)
{
    try {
        if (RecogEngineState == 2) {
            KpDB_Host().CardClose();
            RecogEngineState = 0;
        }
        if (RecogEngineState != 0) return 0;
        const int16_t r = KpDB_Host().CardOpen(KpDB_UserDbPath(cardDbPath));
        if (r != 0) return r;
        RecogEngineState = 1;
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int16_t KpDB_Open(KpDbBase& base, KpDbFoldFld& view, std::string& path, bool readOnly)
{
    path = trimRight(path);
    if (KpDB_SetDBPath(path) != 0) return 1;

    int state = 0;
    // Step 12 of the road: an engine or run-time failure closes by state, in reverse.
    auto failHard = [&](int number) -> int16_t {
        DbLastError = static_cast<int16_t>(number);
        removeWorkCopy();
        KpDB_FoldFldClose(view);
        for (int s = state; s >= 3; --s) {
            auto& rs = s == 3 ? base.RsCard : base.RsFold[s - 4];
            if (rs) rs->Close();
            rs.reset();
        }
        if (state >= 2 && base.Database) base.Database->Close();
        base.Database = nullptr;
        if (state >= 1) closeWorkspace(base.Workspace);
        base.Workspace = nullptr;
        base.Status = 0;
        DbLastError = static_cast<int16_t>(number);
        return kKpEngineError;
    };
    // Step 11: ending with a status.
    auto failWith = [&](int16_t status) -> int16_t {
        const int16_t saved = DbLastError;
        const bool wasLoaded = base.loaded();
        removeWorkCopy();
        KpDB_Close(base);
        if (!wasLoaded) {
            for (auto& rs : base.RsFold) rs.reset();
            base.RsCard.reset();
            if (base.Database) base.Database->Close();
            base.Database = nullptr;
            closeWorkspace(base.Workspace);
            base.Workspace = nullptr;
            base.Status = 0;
        }
        DbLastError = saved;
        return status;
    };

    try {
        base.Status = kDbStatusOpening;
        base.Workspace = &KpDB_Workspace();
        state = 1;
        Database* db = nullptr;
        if (!readOnly) {
            // Exclusive use first proves nobody else has the file open; then share it.
            db = base.Workspace->OpenDatabase(path, true, false);
            if (!db) return failHard(Err().Number);
            db->Close();
            db = base.Workspace->OpenDatabase(path, false, false);
        } else {
            std::string copy = ".mdb";
            if (GetWorkFileName(copy) != 0) return failHard(kDbErrWorkCopy);
            DbWorkCopyPath = copy;
            if (!kv::fileops::copyFile(path, copy, kv::fileops::Overwrite::Replace)) return failHard(kDbErrWorkCopy);
            std::error_code ec;
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
            if (ec) return failHard(kDbErrWorkCopy);
            db = base.Workspace->OpenDatabase(copy, true, true);
        }
        if (!db) return failHard(Err().Number);
        base.Database = db;
        state = 2;

        // The checks and the opening of the sets only read: each reading span is one read
        // transaction, so the file is locked and its header read once instead of once per
        // statement. A span ends before any failure is handled (that may close the database).
        int16_t layout = 0;
        {
            const ReadScope reading(db);
            layout = KpDB_SchemaCheck(*db);
        }
        if (layout < 0) return failWith(layout);
        if (layout == kLayoutSingleLevel || layout == kLayoutFiveLevels) {
            int16_t unused = 0;
            if (const int16_t r = KpDB_SchemaUpgrade(*base.Workspace, *db, unused)) return failWith(r);
        }

        auto openSets = [&]() -> int {
            base.RsCard = db->OpenRecordset(kTblCard, dbOpenDynaset);
            if (!base.RsCard) return Err().Number;
            state = 3;
            for (int level = 0; level < 5; ++level) {
                auto& rs = base.RsFold[level];
                rs = db->OpenRecordset(kTblFold[level], dbOpenDynaset);
                if (!rs) return Err().Number;
                state = 4 + level;
                base.CntFold[level] = 0;
                if (rs->RecordCount() > 0) {
                    if (int e = rs->MoveLast()) return e;
                    base.CntFold[level] = static_cast<int32_t>(rs->RecordCount());
                    if (int e = rs->MoveFirst()) return e;
                }
            }
            return 0;
        };
        int opened = 0;
        {
            const ReadScope reading(db);
            opened = openSets();
        }
        if (opened) return failHard(opened);
        base.Status |= kDbStatusLoaded;

        if (const int16_t r = KpDB_FoldFldOpenTop(view, base)) return failWith(r);
        if (readOnly) {
            KpDB_FoldFldClose(view);
            DbOpened = -1;
            return 0;
        }

        // Write test: a database that opens but cannot be written fails here. The mark is
        // written inside a transaction and rolled back: the update takes the write lock and
        // writes the rollback journal beside the file (so a write-protected file, a folder that
        // takes no journal or another writer all fail here), while the file itself keeps its
        // bytes and modification time, and a start that changes nothing costs no sync.
        if (const int16_t r = KpDB_BeginTrans(base)) return failWith(r);
        if (int e = view.Rs->Edit()) { KpDB_Rollback(base); return failHard(e); }
        if (int e = view.Rs->SetFieldValue(kFldFlag2, Value(1))) { KpDB_Rollback(base); return failHard(e); }
        if (int e = view.Rs->Update()) {
            view.Rs->CancelUpdate();
            KpDB_Rollback(base);
            return failHard(e);
        }
        if (const int16_t r = KpDB_Rollback(base)) return failWith(r);
        KpDB_FoldFldClose(view);
        DbOpened = -1;
        DbDamagedPath.clear();
        return 0;
    } catch (const std::exception&) {
        return failHard(kDbErrWorkCopy);
    }
}

int16_t KpDB_Close(KpDbBase& base)
{
    KpDbHost& host = KpDB_Host();
    int16_t result = 0;
    auto failed = [&](int number) {
        DbLastError = static_cast<int16_t>(number);
        result = kKpEngineError;
        if (number == kv::dao::kJetDiskFull) host.ErrMsgShow(1006, 1, "KpDB_Close");
    };
    try { host.CloseQuerySlots(); } catch (const std::exception&) { failed(kDbErrWorkCopy); }
    KpDB_CloseQuerySlots();
    if (KpDB_DataFldClose(CurDataFld) != 0) result = kKpEngineError;
    if (KpDB_FoldFldClose(DbTestFoldFld) != 0) result = kKpEngineError;
    if (base.loaded()) {
        base.Status = 0;
        for (int level = 4; level >= 0; --level) {
            if (base.RsFold[level] && base.RsFold[level]->Close()) failed(Err().Number);
            base.RsFold[level].reset();
        }
        if (base.RsCard && !DbReadOnly && base.Database && base.Database->Updatable())
            if (KpDB_Flag2Number(*base.RsCard, 0, base.Database) == kKpEngineError) failed(DbLastError);
        if (base.RsCard && base.RsCard->Close()) failed(Err().Number);
        base.RsCard.reset();
        if (base.Database && base.Database->Close()) failed(Err().Number);
        base.Database = nullptr;
        closeWorkspace(base.Workspace);
        base.Workspace = nullptr;
    }
    for (int32_t& c : base.CntFold) c = 0;
    removeWorkCopy();
    DbReadOnly = 0;
    DbOpened = 0;
    return result;
}
