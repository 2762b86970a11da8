// The search engine: conditions to catalog searches over a folder tree, and the similar-image
// search over a folder's analysed pages.
#include "filing/Q7rmcfnd/q7rmcfnd.h"

#include "filing/Q7rmcfnd/progress.h"
#include "filing/catalog/zuvcatalog.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace {

// One clock for the whole process, shared by all engines; while it is empty, nowSeconds takes the
// system time.
std::function<int64_t()>& findClock()
{
    static std::function<int64_t()> now;
    return now;
}

int64_t nowSeconds() { return findClock() ? findClock()() : int64_t(std::time(nullptr)); }

// Relies on mktime to carry a month or day outside its range, so callers may add and subtract
// freely: 2001-03-32 becomes 1 April 2001, and month 0 becomes December of the year before.
int64_t localMidnight(int year, int month, int day)
{
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // Negative lets mktime work out whether daylight saving time applies on that day; 0 would
    // shift summer midnights by an hour where it does.
    t.tm_isdst = -1;
    return int64_t(mktime(&t));
}

// The folders a search covers: the folder, then (when asked) every folder below it in name
// order, without following links and without hidden folders.
std::vector<std::string> folderTree(const std::string& root, bool subfolders)
{
    std::vector<std::string> out{root};
    if (!subfolders)
        return out;
    std::error_code ec;
    std::vector<std::string> below;
    // The error-code forms keep the walk from throwing; a failing increment ends it, and the
    // folders gathered up to then are still searched.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        if (e.path().filename().string().starts_with('.')) {
            // Skipping the entry alone would still let the iterator go down into a hidden folder.
            if (e.is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        if (e.is_symlink(ec)) {
            continue;
        }
        if (e.is_directory(ec))
            below.push_back(e.path().string());
    }
    // Sorts whole paths, so a parent comes before what lies below it; the root is already first in
    // out and is not sorted.
    std::sort(below.begin(), below.end());
    out.insert(out.end(), below.begin(), below.end());
    return out;
}

// A catalog bound to one folder for one search: the control's own object for its folder,
// otherwise one made for the call and opened read-only.
class BoundCatalog {
public:
    BoundCatalog(CZuvCatalog* own, const std::string& ownFolder, const std::string& folder, int trashShown)
    {
        // Two ways to bind. The control's own object is reused for its folder and closed again
        // only if it was opened here; for another folder, or without an own object, a private one
        // is made. Callers must check ok() first, since the pointer may be null.
        if (own && folder == ownFolder) {
            m_catalog = own;
            int writable = 0;
            own->GetOpenMode(0, &writable);
            if (writable) {
                // Open by the control for a refresh: used as it stands, left open.
                m_ok = true;
                return;
            }
            // The control keeps its catalog open only while it shows the folder.
            if (own->CatalogPath().empty() && own->SetDBName(folder.c_str(), trashShown) != 0)
                return;
            m_opened = own->OpenDatabase(folder.c_str(), 0, trashShown, 0) == 0;
            m_ok = m_opened;
            return;
        }
        m_made = std::make_unique<CZuvCatalog>();
        int mode = 0;
        if (m_made->GetMode(folder.c_str(), 0, &mode, trashShown, 0, 0) != 0)
            return;
        m_ok = m_made->OpenDatabase(folder.c_str(), 0, 0, 0) == 0;
        m_opened = m_ok;
        m_catalog = m_made.get();
    }
    ~BoundCatalog()
    {
        // m_opened is false for a catalog that the control already had open for writing, so that
        // one stays open. An object made here is closed first and freed afterwards, with m_made.
        if (m_opened && m_catalog)
            m_catalog->CloseDatabase(0);
    }
    bool ok() const { return m_ok; }
    CZuvCatalog* operator->() const { return m_catalog; }
    CZuvCatalog* get() const { return m_catalog; }

private:
    CZuvCatalog* m_catalog = nullptr;
    std::unique_ptr<CZuvCatalog> m_made;
    bool m_ok = false;
    bool m_opened = false;
};

// A result database in the private temporary folder, removed after the search.
class ResultDb {
public:
    // Two steps that must both succeed: create the database in the temporary folder, then open it
    // as kind 2. If either fails, ok() stays false and the search gives up with -1.
    ResultDb()
    {
        const std::string temp = kv::paths::tempDir().string();
        if (temp.empty() || m_catalog.CreateResultDB(temp.c_str()) != 0)
            return;
        m_ok = m_catalog.OpenDatabase(nullptr, 2, 0, 1) == 0;
    }
    ~ResultDb()
    {
        // Closed before it is deleted, so the file is no longer in use when it goes.
        m_catalog.CloseDatabase(2);
        m_catalog.DeleteResultDB();
    }
    bool ok() const { return m_ok; }
    CZuvCatalog& catalog() { return m_catalog; }

private:
    CZuvCatalog m_catalog;
    bool m_ok = false;
};

} // namespace

bool zuv_FindDateRange(const ZUV_FILEATTR& attr, int64_t now, int64_t* from, int64_t* to)
{
    // The relative kinds count from the local calendar day of now; the time of day plays no part.
    const time_t t = time_t(now);
    struct tm today{};
    localtime_r(&t, &today);
    const int y = today.tm_year + 1900, m = today.tm_mon + 1, d = today.tm_mday;
    switch (attr.dateKind) {
    // The day after the end day is the open upper bound, so the whole end day counts: an end of
    // 2001-03-31 gives 1 April 2001, 00:00.
    case 1:
        *from = localMidnight(attr.start.year, attr.start.month, attr.start.day);
        *to = localMidnight(attr.end.year, attr.end.month, attr.end.day + 1);
        return true;
    // With today 2024-06-01 and count 6 the month becomes 0, which localMidnight turns into 1
    // December 2023; the range ends at 2 June 2024, 00:00.
    case 2:
        *from = localMidnight(y, m - attr.count, d);
        *to = localMidnight(y, m, d + 1);
        return true;
    // With today 2024-06-01 and count 10 the day becomes -9, which is 22 May 2024; today itself is
    // included as well.
    case 4:
        *from = localMidnight(y, m, d - attr.count);
        *to = localMidnight(y, m, d + 1);
        return true;
    // Any other kind leaves from and to untouched, so the caller has to set them itself.
    default:
        return false;
    }
}

namespace {
std::function<void(const ZuvFindCall&)>& recorder()
{
    static std::function<void(const ZuvFindCall&)> r;
    return r;
}
} // namespace

// Hands back the previous recorder so that a caller can put it back later; an empty function turns
// recording off.
std::function<void(const ZuvFindCall&)> zuv_SetFindCallRecorder(std::function<void(const ZuvFindCall&)> r)
{
    auto old = std::move(recorder());
    recorder() = std::move(r);
    return old;
}

void CZuvFind::setClock(std::function<int64_t()> now) { findClock() = std::move(now); }

CZuvFind::CZuvFind(IKvessaCtrl* control, IKvessaView* view, CWnd* mainWindow, const char* folder,
                   int trashShown, CZuvCatalog* catalog, int openMode, const char* extensions, int arg, void* idList,
                   int dspFileKind, unsigned long mode)
    : m_control(control), m_view(view), m_mainWindow(mainWindow), m_folder(folder ? folder : ""),
      m_trashShown(trashShown), m_catalog(catalog), m_openMode(openMode), m_extensions(extensions ? extensions : ""),
      m_arg(arg), m_idList(idList), m_dspFileKind(dspFileKind), m_mode(mode)
{
}

CZuvFind::~CZuvFind() = default;

long CZuvFind::Execute(int subfolders, int useFileInfo, ZUV_FILEATTR* attr, int useKeyword, char* keywordText)
{
    if (recorder()) {
        ZuvFindCall call;
        call.kind = 1;
        call.subfolders = subfolders;
        call.useFileInfo = useFileInfo;
        if (attr)
            call.attr = *attr;
        call.useKeyword = useKeyword;
        if (useKeyword && keywordText)
            call.keywordText = keywordText;
        recorder()(call);
    }
    // With file information off, a zeroed record stands in: no name patterns and date kind 0, so
    // the record sets no condition.
    ZUV_FILEATTR none{};
    return run(subfolders, useFileInfo ? attr : &none, useKeyword ? keywordText : nullptr);
}

long CZuvFind::Execute3(int subfolders, ZUV_FILEATTR* attr)
{
    if (recorder()) {
        ZuvFindCall call;
        call.kind = 3;
        call.subfolders = subfolders;
        if (attr)
            call.attr = *attr;
        recorder()(call);
    }
    return run(subfolders, attr, nullptr);
}

// Shared by Execute and Execute3. Each folder gets its own catalog, fragment and result database,
// while m_hits gathers over all of them and is presented once at the end, also after a cancel or a
// failure.
long CZuvFind::run(int subfolders, const ZUV_FILEATTR* attr, const char* keywordText)
{
    m_hits.clear();
    // Only the exact value 1 asks for subfolders, and it counts only for a catalog that is not the
    // trash and has open mode 0; otherwise the list holds just m_folder.
    const bool below = subfolders == 1 && !m_trashShown && m_openMode == 0;
    int64_t from = 0, to = 0;
    // Worked out once before the loop, so every folder is held to the same range even if midnight
    // passes meanwhile. Both at 0 means no date limit.
    if (attr && !zuv_FindDateRange(*attr, nowSeconds(), &from, &to))
        from = to = 0;
    const std::vector<std::string> folders = folderTree(m_folder, below);
    kv::zuvfind::Progress progress(nullptr, int(folders.size()));
    long result = 0;
    for (const std::string& folder : folders) {
        if (progress.cancelled()) {
            result = 1;
            break;
        }
        progress.step(folder);
        BoundCatalog cat(m_catalog, m_folder, folder, folder == m_folder ? m_trashShown : 0);
        // A folder whose catalog cannot be opened is passed over and does not change the result.
        if (!cat.ok())
            continue;
        std::string fragment;
        if (attr && attr->useName == 1 && attr->patterns[0]) {
            const std::string names = cat->SetFindFilename(attr->patterns);
            if (!names.empty())
                fragment = "(" + names + ")";
        }
        // Names N and keywords K give "(N) AND (K)"; keywords alone give "(K)".
        if (keywordText && *keywordText) {
            const std::string keys = cat->SetFindKeyword(keywordText);
            if (!keys.empty())
                fragment += (fragment.empty() ? "(" : " AND (") + keys + ")";
        }
        // A date alone still needs a fragment before its " AND ".
        if (fragment.empty() && (from || to))
            fragment = "(ﾌｧｲﾙ名 Like \"*\")";
        ResultDb results;
        // No result database ends the search with -1, but the hits of earlier folders are still
        // presented below.
        if (!results.ok()) {
            result = -1;
            break;
        }
        // The record points at fragment rather than owning the text, so fragment must stay
        // unchanged until FindCatalog returns.
        ZUV_FILEATR condition{&fragment, from, to};
        unsigned long count = 0;
        // An empty fragment here means neither names, keywords nor dates; the null condition then
        // selects the whole folder.
        const short r = cat->FindCatalog(folder.c_str(), fragment.empty() ? nullptr : &condition, nullptr, 0, &count,
                                         &results.catalog());
        if (r != 0 || count == 0)
            continue;
        std::vector<ZUV_RESFILE> found(count);
        if (results.catalog().GetFindResultPath(folder.c_str(), found.data(), count) != 0)
            continue;
        for (const ZUV_RESFILE& f : found)
            if (f.path[0])
                m_hits.push_back({f.path, f.page, 0.0});
    }
    present();
    return result;
}

long CZuvFind::Execute2(const char* samplePath, unsigned long samplePage, unsigned long, const ISCOND* condition,
                        const ISENV* env)
{
    if (recorder()) {
        ZuvFindCall call;
        call.kind = 2;
        if (env)
            call.env = *env;
        recorder()(call);
    }
    // Cleared before the checks, so a call that fails leaves no hits from an earlier search.
    m_hits.clear();
    if (!samplePath)
        return -1;
    BoundCatalog sampleCat(m_catalog, m_folder, fs::path(samplePath).parent_path().string(), 0);
    ISFTR sample{};
    ZUV_GDATA g{};
    std::strncpy(g.path, samplePath, sizeof g.path - 1);
    // Page 0 is taken as the first page.
    g.page = uint32_t(samplePage ? samplePage : 1);
    if (!sampleCat.ok() || sampleCat->GetAtrCatalog2(&g, &sample, nullptr) != 0)
        return -1;
    // The first four feature bytes are put together as a little-endian number, whatever the
    // machine's byte order. A sample without the expected mark has no features to compare, and the
    // search fails.
    const uint32_t magic = uint32_t(sample.bytes[0]) | uint32_t(sample.bytes[1]) << 8 |
                           uint32_t(sample.bytes[2]) << 16 | uint32_t(sample.bytes[3]) << 24;
    if (magic != kIsftrMagic)
        return -1;

    kv::zuvfind::Progress progress(nullptr, 1);
    progress.step(m_folder);
    BoundCatalog cat(m_catalog, m_folder, m_folder, m_trashShown);
    ResultDb results;
    if (!cat.ok() || !results.ok())
        return -1;
    unsigned long count = 0;
    // The null condition collects every row of the folder as a candidate. An empty folder, like a
    // failed search here, counts as done without hits.
    if (cat->FindCatalog(m_folder.c_str(), nullptr, nullptr, 0, &count, &results.catalog()) != 0 || count == 0) {
        present();
        return 0;
    }
    std::vector<ZUV_RESFILE> rows(count);
    results.catalog().GetFindResultPath(m_folder.c_str(), rows.data(), count);
    for (const ZUV_RESFILE& row : rows) {
        if (progress.cancelled())
            return 1;
        if (!row.path[0])
            continue;
        ZUV_GDATA d{};
        std::memcpy(d.path, row.path, sizeof d.path);
        d.page = row.page;
        ISFTR f{};
        if (cat->GetAtrCatalog2(&d, &f, nullptr) != 0)
            continue;
        const double s = gazou_ruijido2(sample.bytes, kIsftrSize, f.bytes, kIsftrSize, condition);
        if (s < 0)
            continue;   // a page without features (never analysed, or the 1-byte placeholder)
        // Scores go into the result database, which then does the threshold and the ranking;
        // nothing is sorted here.
        results.catalog().SetResemblePercent(row.path, row.page, s);
    }
    // With the flag set the caller's count is the limit: flag 1 and count 10 keep at most 10
    // pages. Without it, or without env, there is room for every candidate row.
    const unsigned long capacity = env && env->flag ? env->count : count;
    // At least one element, so that data() points at real storage; with capacity 0 the query below
    // is skipped and no page is kept.
    std::vector<ZUV_RESFILE> best(std::max<unsigned long>(capacity, 1));
    unsigned long filled = 0;
    const double threshold = gazou_kensaku_threshold(condition);
    if (capacity > 0 &&
        results.catalog().GetResembleResultPath(best.data(), capacity, threshold, &filled, nullptr, 0) == 0) {
        // Keeps the order in which the result database returned the pages; that order carries the
        // ranking, as the similarity field stays 0.
        for (unsigned long i = 0; i < filled; ++i)
            m_hits.push_back({best[i].path, best[i].page, 0.0});
    }
    present();
    return 0;
}
