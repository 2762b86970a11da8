#pragma once
// CZuvCtrl: the control object of one folder. The view makes one for the folder it shows and
// runs the folder's refresh cycle through it (SetDspKind, DispStart, CheckGetDispInf per file,
// DispComplete); other code makes short-lived ones for files of other folders. It is the only
// object that keeps a folder's catalog open, and only from DispStart to DispComplete.
//
// It speaks IKvessaCtrl (the interface pointer is the object itself): the reference count starts
// at 0, Release at 0 deletes the object, FreeInterface deletes one whatever its count.
//
// Results of CheckGetDispInf: 1 done (a TIFF with LZW pages at display kind 0), 0 done, -1 this
// file failed (a file that is there keeps the rows it had), -2 the catalog is read-only and the
// file is new or changed (nothing written), -3 catalog failure (every row's mark reset; end the
// cycle with DispComplete(1), which keeps every row: a cycle in which a file answered -3 keeps
// every row even when ended with DispComplete(0), since it has not seen every file).

#include "filing/control/zuvctl.h"
#include "filing/catalog/zuvcatalog.h"
#include "imaging/thumbnails/zuvthumb.h"
#include "platform/com/unknown.h"

#include <functional>
#include <string>
#include <vector>

class CZuvManage;
class CZuvDisp;
class CZuvFind;
struct IKvessaView;

inline constexpr IID IID_IKvessaCtrl = kv::com::guid("{9E70F341-AEAE-11D1-8E41-0000F430D39F}");

struct IKvessaCtrl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CheckStart() = 0;
    virtual HRESULT STDMETHODCALLTYPE Check(const char* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckComplete() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNewInterface(const char* folder, IKvessaCtrl** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeInterface(IKvessaCtrl* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCatalog(CZuvCatalog** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitCatalog(const char* folder) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDispInf(const char* path, CZuvDisp* display, unsigned long page) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDispInfEx(const char* path, CZuvDisp* display, unsigned long page) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallCopyFolder(const char* path, char* out, unsigned long size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDispSub(CZuvDisp* display) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallCheckExt(const char* path, int* out) = 0;

protected:
    ~IKvessaCtrl() = default;
};

// The files in the trash (the trashed paths of every trash the system lists, files only), sorted:
// what a refresh of the trash goes through, so that rows of items emptied from the trash by any
// program go at the cycle's end and those still there stay.
KV_Q7RMCCTL_EXPORT std::vector<std::string> zuv_ListTrashFiles();

class KV_Q7RMCCTL_EXPORT CZuvCtrl : public IKvessaCtrl {
public:
    CZuvCtrl();
    CZuvCtrl(const char* folder, CZuvManage* manage);
    virtual ~CZuvCtrl();
    // Shallow, as the record is: the catalog and search pointers are shared with the source.
    CZuvCtrl(const CZuvCtrl& other);
    CZuvCtrl& operator=(const CZuvCtrl& other);

    // IUnknown and IKvessaCtrl.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CheckStart() override;
    HRESULT STDMETHODCALLTYPE Check(const char* path) override;
    HRESULT STDMETHODCALLTYPE CheckComplete() override;
    HRESULT STDMETHODCALLTYPE GetNewInterface(const char* folder, IKvessaCtrl** out) override;
    HRESULT STDMETHODCALLTYPE FreeInterface(IKvessaCtrl* object) override;
    HRESULT STDMETHODCALLTYPE GetCatalog(CZuvCatalog** out) override;
    HRESULT STDMETHODCALLTYPE InitCatalog(const char* folder) override;
    HRESULT STDMETHODCALLTYPE GetDispInf(const char* path, CZuvDisp* display, unsigned long page) override;
    HRESULT STDMETHODCALLTYPE GetDispInfEx(const char* path, CZuvDisp* display, unsigned long page) override;
    HRESULT STDMETHODCALLTYPE CallCopyFolder(const char* path, char* out, unsigned long size) override;
    HRESULT STDMETHODCALLTYPE SetDispSub(CZuvDisp* display) override;
    HRESULT STDMETHODCALLTYPE CallCheckExt(const char* path, int* out) override;

    char* GetFolder() { return m_folder; }
    void SetCancelFlg() { m_cancel = 1; }
    void SetDspKind(unsigned long kind) { m_dspKind = uint32_t(kind); }

    // The refresh cycle.
    long DispStart(int noProbe, unsigned long order);
    long CheckGetDispInf(const char* path, CZuvDisp* display, const char* trashOrigin);
    long DispComplete(int keepRows);
    int ReflectImageStart(const char* ignored);
    int ReflectImage(const char* path, CZuvDisp* display);
    int ReflectImageEnd();
    long GetOnlyDispInf(const char* path, CZuvDisp* display, long infoOnly);
    int GetThumbFlag(ZUV_GDATA* file);

    // Display reads.
    long ChangePage(const char* path, CZuvDisp* display, unsigned long page);
    long ChangePageEx(const char* path, CZuvDisp* display, unsigned long page, const char* cacheFolder, long boxSize,
                      void* handle);

    // Search hand-over (zuvsearch.cpp): the search dialog for this folder, or the search for
    // images similar to a sample. shellFolder is not used.
    long Find(CWnd* parent, void* shellFolder, IKvessaView* view, int arg, void* idList, unsigned long mode);
    long Find3(CWnd* parent, void* shellFolder, IKvessaView* view, int arg, void* idList, unsigned long mode,
               char* cacheFolder, unsigned long boxSize);
    long Find2(CWnd* parent, void* shellFolder, IKvessaView* view, int arg, void* idList, char* samplePath,
               unsigned long samplePage, CZuvDisp* sampleDisplay);
    long OCR(char* path);
    long GetOrgNameInTrash(const char* path, char* out);

    // Members in the order of the record.
    int32_t m_refs;
    CZuvCatalog* m_catalog;
    CZuvManage* m_manage;
    int32_t m_catalogOpen;
    int32_t m_trash;
    uint32_t m_dspKind;
    int32_t m_openMode;
    int32_t m_catalogEmpty;
    CWnd* m_window;
    char m_folder[260];
    CZuvFind* m_find;
    int32_t m_cancel;
    int32_t m_interfaceDriven;
    int32_t m_noProbe;
    char m_settingsKey[260];
    char m_cacheFolder[260];
    uint32_t m_cacheBox;
    // A file of the running cycle answered -3: the cycle cannot tell gone files from unseen ones.
    int32_t m_cycleBroken = 0;
    // Told (page, pages) before each page's row of a file is made, while the rows of a file of
    // many pages are written: a refresh shows how far it is into a long file. Not copied.
    std::function<void(unsigned long page, unsigned long pages)> m_pageStep;

protected:
    long CheckGetDispInfStep(const char* path, CZuvDisp* display, const char* trashOrigin);
    long GetDispInf(const char* path, CZuvDisp* display, CFileStatus* status, unsigned long page, int withBitmap);
    long CompleteFile(const char* path, IKvessaView* view, unsigned long totalPages, CZuvImage* unused,
                      short colourBits, unsigned char paper);
    int IsThumbExist(ZUV_DATAINF* record, CZuvManage* manage, CZuvCatalog* catalog, int update, const char* path,
                     const char* originPath, CZuvImage* image, ISTOPIC* topic, ZUV_FILEINF* info, CZuvDisp* display,
                     CFileStatus* status, unsigned long totalPages, long lzw);
    // The same with the thumbnail flag already read (the refresh reads it with the row's check).
    int IsThumbExist(ZUV_DATAINF* record, CZuvCatalog* catalog, int update, const char* path, const char* originPath,
                     CZuvImage* image, ISTOPIC* topic, ZUV_FILEINF* info, CZuvDisp* display, CFileStatus* status,
                     unsigned long totalPages, long lzw, int32_t flag);
    // The page order that merges `first` front pages with `second` back pages (numbered from
    // total downwards, or from first + 1 upwards when flag is 0x40000000).
    static void MakeSortOrder(unsigned long total, unsigned long first, unsigned long second, unsigned long flag,
                              long* order);
};
