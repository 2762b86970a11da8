#pragma once
// Routines shared by the files of the filing control library (not exported).

#include "filing/control/zuvctrl.h"
#include "filing/control/zuvdisp.h"
#include "filing/control/zuvmanage.h"

#include <memory>
#include <string>

class CZuvCatalog;

namespace zuvctl {

// Message numbers of the filing layer (V7idized); kinds 0 OK, 1 OK/Cancel, 3 Yes/No/Cancel, 4 Yes/No,
// 5 Retry/Cancel.
enum : int {
    kMsgNoMemory = 4353,
    kMsgDiskFull = 4354,
    kMsgStepFailed = 4355,
    kMsgThumbDiskFull = 4356,
    kMsgNoImageFile = 4865,
    kMsgFileMissing = 4866,
    kMsgCatalogRead = 5377,
    kMsgCatalogWrite = 5378,
    kMsgCatalogInUse = 5386,
    kMsgOldLayout = 5387,
    kMsgNewerLayout = 5389,
    kMsgCatalogRebuilt = 5397,
    kMsgRestoreCollision = 4915,
};
int message(int number, int kind = 0, const char* context = nullptr);

// Waits before a catalog retry (kv::dao::WaitMilliseconds, which tests replace).
void retryWait(int ms);

// -1 failure, 0 opened an existing catalog, 1 opened one made by this call.
int OpenCatalog(CZuvCatalog* catalog, const char* folder, int kind, int* mode, int trash, int create, int writable,
                int32_t* openFlag, int showMessages, int noProbe);
int CloseCatalog(CZuvCatalog* catalog, int kind, int32_t* openFlag, int showMessages);
// 0 when the manage object's current control object shows that folder, else 1.
int IsCurrentFolder(CZuvManage* manage, int trash, const char* folder);

// Folder comparison "ignoring case": the same folder on disk (canonical paths), else equal texts.
bool sameFolder(const char* a, const char* b);

const std::string& trashFolder();

// Record builders: -1 after message 4866 (file missing) or a failed page count.
int MakeDataInfImage(const char* path, ZUV_DATAINF* record, CFileStatus* status, CZuvManage* manage, void* handle);
int MakeDataInfPlain(const char* path, ZUV_DATAINF* record, CFileStatus* status);
int MakeDataInfMof(const char* path, ZUV_DATAINF* record, CFileStatus* status);
void MakeDataInfPage(const char* path, unsigned long page, ZUV_DATAINF* record);
// A display record's figures from a catalog row (page, pages, paper, colours) and the file's status.
void ShowFigures(CZuvDisp* display, const ZUV_DATAINF& record, const CFileStatus* status);

// Row writers of the refresh cycle: 0, -1, -3.
int WriteImageRows(CZuvCtrl* ctrl, CZuvCatalog* catalog, int update, const char* path, const char* origin,
                   CZuvImage* image, ISTOPIC* topic, ZUV_FILEINF* info, CZuvDisp* display, CFileStatus* status,
                   unsigned long totalPages);
int WriteInfoRows(CZuvCtrl* ctrl, CZuvCatalog* catalog, int update, const char* path, const char* origin,
                  CZuvDisp* display, CFileStatus* status);
int WriteMofRows(CZuvCtrl* ctrl, CZuvCatalog* catalog, int update, const char* path, const char* origin,
                 CZuvDisp* display, CFileStatus* status, unsigned long totalPages);
CZuvImage* MakeCatalogThumb(const char* path, int page, void* handle, CZuvManage* manage, ZUV_FILEINF* info,
                            ISFTR* features, ISTOPIC* topic);
int ExtractFeature(CZuvImage* image, ISFTR* features, ISTOPIC* topic);

} // namespace zuvctl

// How many page thumbnails this process has made for catalogs (for tests and diagnostics).
extern "C" KV_Q7RMCCTL_EXPORT long zuvctl_ThumbnailsMade();
// How many catalog opens this process has made through the shared open routine.
extern "C" KV_Q7RMCCTL_EXPORT long zuvctl_CatalogOpens();

namespace zuvctl {

// Reads a per-user number of the filing settings; writes `def` back when it cannot be read.
int32_t readSettingInt(const char* name, int32_t def, bool writeBack);

// A picture made from a thumbnail: 0, -1 bad header, -4 no memory (zuv_MkCBitmap's results).
short makeBitmap(CBitmap** out, const CZuvImage& image, CWnd* window);
void deleteBitmap(CBitmap*& bitmap);

bool copyText(char* out, size_t size, const char* text);

struct ImageDeleter {
    void operator()(CZuvImage* p) const { delete p; }
};
using ImagePtr = std::unique_ptr<CZuvImage, ImageDeleter>;

} // namespace zuvctl
