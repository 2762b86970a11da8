#pragma once
// CImageFileIO, the file I/O object: one page file opened for reading (pages handed out as page
// objects over work files) or for writing (pages saved one SaveFile at a time). Reading is in
// fileio.cpp, saving in filesave.cpp.

#include "imaging/container/ifio/ifio_p.h"
#include "imaging/container/ifio/page/lead.h"
#include "imaging/container/kvfile.h"
#include "imaging/plugins/imgentry.h"

#include <memory>
#include <string>

namespace kv::ifio {

// The TIFF annotation library (Z7ezuror), bound by ordinal from the server's folder.
struct AnnotationLibrary {
    int (*pageInfo)(const char* path, short page, IMG_PAGEIO* info, HWND owner) = nullptr;  // 7
    int (*readPage)(const char* path, short page, IMG_PAGEIO* info, HWND owner) = nullptr;  // 8
    int (*writePage)(const char* path, HGLOBAL dib, int page, int compression, HWND owner) = nullptr; // 9
};
// nullptr when the library or one of its entries cannot be had.
const AnnotationLibrary* annotationLibrary();

// Today's local date as a KVP date field: WORD year, BYTE month, BYTE day.
void todayKvpDate(uint8_t out[4]);

} // namespace kv::ifio

class CImageFileIO final : public IImageFileIO {
public:
    CImageFileIO();
    ~CImageFileIO();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT OpenFile(const char* path, BOOL read, DWORD* err) override;
    HRESULT CloseFile() override;
    HRESULT SaveFile(IImagePage* page, UINT pageNo, DWORD reserved, int kind, DWORD* err) override;
    HRESULT GetPageCount(int* count) override;
    HRESULT GetCurrentPage(int* page) override;
    HRESULT ReadPage(UINT pageNo, IImagePage** page, int* kind, DWORD* err) override;
    HRESULT SetSaveOption(int value) override;
    HRESULT SetOwnerWindow(HWND window) override;

private:
    // Reading (each returns 0 or an error code).
    DWORD extractKvpPage(UINT pageNo);
    DWORD classifyPage(UINT pageNo);
    DWORD makeBitmapWorkFile(UINT pageNo);
    DWORD writeDibWorkFile(HGLOBAL dib);
    DWORD makeControl();
    void destroyControl();
    HWND controlOwner() const;
    void dropWorkFile();

    // Saving (filesave.cpp); each returns 0 or an error code.
    DWORD saveRoute(IImagePage* page, UINT pageNo, int kind);
    DWORD refreshWorkContainer(IImagePage* page);
    DWORD newLevel1(IImagePage* page);
    DWORD newLevel2(IImagePage* page);
    DWORD convertTo(IImagePage* page, int level);
    DWORD appendLevel1(IImagePage* page, UINT pageNo);
    DWORD appendLevel2(IImagePage* page, UINT pageNo);
    DWORD renumberAndStamp(UINT pageNo, DWORD rotation, const uint8_t date[4]);
    DWORD writeRotationInTarget(DWORD rotation);
    DWORD kvpSourcePage(IImagePage* page, UINT pageNo, int kind);
    DWORD fileOfItsOwn(IImagePage* page, int kind);
    DWORD pageOfMultiPage(IImagePage* page, UINT pageNo, int kind);
    DWORD tiffPage(const char* target, HGLOBAL dib, UINT pageNo, int kind, DWORD bits);
    DWORD controlSave(DWORD rotation, int format, int bits, BOOL multiPage, bool applyTurn);
    DWORD annotationBlockStep(IImagePage* page);

    ULONG m_refs = 0;
    std::string m_filePath;   // the source when reading, the target when writing
    std::string m_workPath;   // the current page work file, or while saving the page's image file
    std::string m_backupPath; // "~bk" copy of the file written over
    BOOL m_read = FALSE;
    bool m_opened = false;    // OpenFile reached the point where CloseFile has something to undo
    bool m_container = false;
    bool m_backupMade = false;
    bool m_saved = false;     // the last SaveFile succeeded
    bool m_anySaveFailed = false; // some SaveFile failed: the result is not kept
    short m_pageCount = 0;
    short m_currentPage = 1;
    std::unique_ptr<CLead> m_control;
    int m_kind = 0;
    CKvFile m_source;
    CKvFile m_target;
    bool m_sourceOpen = false;
    bool m_targetOpen = false;
    std::string m_extension;
    bool m_applyRotation = true;
    int m_saveOption = 0;
    HWND m_ownerWindow = 0;
};
