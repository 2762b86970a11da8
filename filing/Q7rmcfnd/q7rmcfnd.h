#pragma once
// Q7rmcfnd, the filing family's search engine: the object that the filing control makes for the
// folder being searched and that the search dialog hands the user's conditions to.
//
// Execute and Execute3 search the folder and, unless subfolders cannot be searched there (the
// trash, a read-only or a temporary catalog), every folder below it. Per folder the engine binds
// that folder's catalog (the control's own object for the control's folder), makes a result
// database in the private temporary folder, builds the catalog fragment from the file-name
// patterns and the keyword condition, turns the date kinds into a last-write range [from, to)
// and runs the catalog search. The hits are kept (hits()) and, when a view was given, each file
// is shown once through the view's AddItem with a display record filled by the control
// (GetDispInfEx when a thumbnail cache folder was set by Find3, GetDispInf otherwise).
//
// Execute2 scores every analysed page of the folder against the sample's features with the
// feature library's similarity under the conditions of ISCOND, and keeps at most the ISENV count
// of the best pages at or above the ISCOND threshold.
//
// A progress window with Cancel (platform/ui) is shown while folders are searched; a cancelled
// search keeps the hits found so far. Results: 0 done (also with no hit), 1 cancelled, -1 failed.
// Nothing is thrown; messages go through the numbered message library. One thread.

#include "filing/Q7RMKFET/q7rmkfet.h"
#include "platform/base/wintypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#define KV_Q7RMCFND_EXPORT __attribute__((visibility("default")))

class CZuvCatalog;
class CZuvDisp;
class CWnd;   // the caller's main window; only handed on
struct IKvessaCtrl;
struct IKvessaView;

// The search condition record that the search dialog fills (292 bytes, little-endian).
struct ZUV_FINDDATE {
    int16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t zero[4];
};
static_assert(sizeof(ZUV_FINDDATE) == 8);

struct ZUV_FILEATTR {
    int32_t useName;       // 1: the file-name patterns apply
    int32_t dateKind;      // 0 none, 1 date range, 2 past N months, 4 past N days
    uint8_t zero1[2];
    char patterns[260];    // UTF-8, zero-terminated
    ZUV_FINDDATE start;
    ZUV_FINDDATE end;
    uint8_t zero2[2];
    int32_t count;         // N for kinds 2 and 4
};
static_assert(sizeof(ZUV_FILEATTR) == 292);
static_assert(offsetof(ZUV_FILEATTR, dateKind) == 4);
static_assert(offsetof(ZUV_FILEATTR, patterns) == 10);
static_assert(offsetof(ZUV_FILEATTR, start) == 270);
static_assert(offsetof(ZUV_FILEATTR, end) == 278);
static_assert(offsetof(ZUV_FILEATTR, count) == 288);

// One page found.
struct ZuvFindHit {
    std::string path;
    uint32_t page = 0;
    double similarity = 0.0;
};

class KV_Q7RMCFND_EXPORT CZuvFind {
public:
    // control and view may be null (a search whose hits are only kept); catalog is the control's
    // open catalog object of folder, used as it stands for that folder.
    CZuvFind(IKvessaCtrl* control, IKvessaView* view, CWnd* mainWindow, const char* folder,
             int trashShown, CZuvCatalog* catalog, int openMode, const char* extensions, int arg,
             void* idList, int dspFileKind, unsigned long mode);
    virtual ~CZuvFind();
    CZuvFind(const CZuvFind&) = delete;
    CZuvFind& operator=(const CZuvFind&) = delete;

    // The combined dialog's search: keywordText is read only when useKeyword is 1.
    long Execute(int subfolders, int useFileInfo, ZUV_FILEATTR* attr, int useKeyword, char* keywordText);
    // The file search dialog's search.
    long Execute3(int subfolders, ZUV_FILEATTR* attr);
    // Pages similar to page samplePage of samplePath.
    long Execute2(const char* samplePath, unsigned long samplePage, unsigned long sampleTotalPages,
                  const ISCOND* condition, const ISENV* env);

    const std::vector<ZuvFindHit>& hits() const { return m_hits; }
    // What the engine was made with (the control records it; tests read it).
    const std::string& folder() const { return m_folder; }
    int openMode() const { return m_openMode; }
    int trashShown() const { return m_trashShown; }
    int dspFileKind() const { return m_dspFileKind; }
    unsigned long mode() const { return m_mode; }
    int arg() const { return m_arg; }

    // Today for the relative date kinds; tests fix it.
    static void setClock(std::function<int64_t()> now);
    // Hits are shown with display records from the thumbnail cache (GetDispInfEx) rather than
    // the catalog (GetDispInf): set by the control's Find3.
    void UseThumbnailCache(int on) { m_useCache = on; }

private:
    long run(int subfolders, const ZUV_FILEATTR* attr, const char* keywordText);
    void present();

    IKvessaCtrl* m_control;
    IKvessaView* m_view;
    CWnd* m_mainWindow;
    std::string m_folder;
    int m_trashShown;
    CZuvCatalog* m_catalog;
    int m_openMode;
    std::string m_extensions;
    int m_arg;
    void* m_idList;
    int m_dspFileKind;
    unsigned long m_mode;
    std::vector<ZuvFindHit> m_hits;
    int m_useCache = 0;
};

// What a dialog handed over, as the engine received it (kind 1 Execute, 3 Execute3). A recorder
// hears every call before the search runs (kind 2 Execute2); tests of the callers install one.
struct ZuvFindCall {
    int kind = 0;
    int subfolders = 0;
    int useFileInfo = 0;
    ZUV_FILEATTR attr{};
    int useKeyword = 0;
    std::string keywordText;
    ISENV env{};   // kind 2 (Execute2)
};
KV_Q7RMCFND_EXPORT std::function<void(const ZuvFindCall&)> zuv_SetFindCallRecorder(
    std::function<void(const ZuvFindCall&)> recorder);

// The range [from, to) of last-write times (time_t, local days) that a condition record selects;
// false for kind 0. Kind 1 runs from the start day to the day after the end day; kinds 2 and 4
// run from N months or N days before today up to tomorrow.
KV_Q7RMCFND_EXPORT bool zuv_FindDateRange(const ZUV_FILEATTR& attr, int64_t now, int64_t* from, int64_t* to);
