#pragma once
// The image-file server Q7rmIfio: an in-process COM server of one class through which the image
// viewer opens, reads and saves page files. Four objects, each with one private interface:
//   IImageFileOwner  the client's owner window, kept module-wide (last call wins)
//   IImageFileIO     one file operation: OpenFile, ReadPage... or SaveFile..., CloseFile
//   IImagePath       a path holder nothing reads
//   IImagePage       one page (imaging/container/ifio/page/imagepage.h)
// Clients bind by slot: the virtual functions below are declared in slot order (0 to 2 are
// IUnknown's) and the interfaces have no virtual destructor. Objects live in the client's
// apartment; none of them takes a lock.
//
// Every method that can fail returns S_OK or E_FAIL and reports the reason through its last
// DWORD* argument (the IFIO_ERR_* codes); success leaves that argument untouched.

#include "imaging/container/ifio/page/imagepage.h"
#include "platform/base/wintypes.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/winerror.h"

// The class (CLSID_ImageFile) and the page's interface (IID_IImagePage) are declared with the page;
// the other three interfaces (all share the tail -8F10-11D4-81B2-00104B0829F2):
inline constexpr IID IID_IImageFileOwner = kv::com::guid("{987F1121-8F10-11D4-81B2-00104B0829F2}");
inline constexpr IID IID_IImageFileIO = kv::com::guid("{987F1122-8F10-11D4-81B2-00104B0829F2}");
inline constexpr IID IID_IImagePath = kv::com::guid("{987F1123-8F10-11D4-81B2-00104B0829F2}");

// The class key as the server writes it under HKEY_CLASSES_ROOT\CLSID: the registry keeps this
// spelling, with the lower-case "d" in the third group.
inline constexpr const char* kImageFileClassKey = "{987F1120-8F10-11d4-81B2-00104B0829F2}";
inline constexpr const char* kImageFileClassName = "Kelvara Vessa ImageViewer:File I/O interface";

// Kind codes of page files, shared with the image viewer.
inline constexpr int ZUV_FILE_BMP = 1;
inline constexpr int ZUV_FILE_PCX = 2;
inline constexpr int ZUV_FILE_DCX = 3;       // read only
inline constexpr int ZUV_FILE_JFIF = 4;
inline constexpr int ZUV_FILE_EXIF = 5;      // read only
inline constexpr int ZUV_FILE_TIF_NONE = 6;
inline constexpr int ZUV_FILE_TIF_G3 = 7;
inline constexpr int ZUV_FILE_TIF_G4 = 8;
inline constexpr int ZUV_FILE_TIF_PACK = 9;  // read only
inline constexpr int ZUV_FILE_TIF_ELSE = 10; // read only
inline constexpr int ZUV_FILE_JTIF = 11;
inline constexpr int ZUV_FILE_WMF = 12;
inline constexpr int ZUV_FILE_PSD = 13;
inline constexpr int ZUV_FILE_PNG = 14;
inline constexpr int ZUV_FILE_TGA = 15;
inline constexpr int ZUV_FILE_PCD = 16;      // read only
inline constexpr int ZUV_FILE_FPX = 17;
inline constexpr int ZUV_FILE_KVP_10 = 18;   // KVP container, level 1 (plain)
inline constexpr int ZUV_FILE_KVP_20 = 19;   // KVP container, level 2 (ZAVE01-coded)
inline constexpr int ZUV_FILE_TIF_COLOR = 21;

// Error codes stored through the err argument.
inline constexpr DWORD IFIO_ERR_MEMORY = 1;
inline constexpr DWORD IFIO_ERR_ARGUMENT = 2;
inline constexpr DWORD IFIO_ERR_FORMAT = 0x10001;      // format not supported
inline constexpr DWORD IFIO_ERR_NOT_FOUND = 0x10002;   // the file to read does not exist
inline constexpr DWORD IFIO_ERR_DISK_FULL = 0x10004;
inline constexpr DWORD IFIO_ERR_LOAD = 0x10005;        // the control failed to load or save a page
inline constexpr DWORD IFIO_ERR_DEPTH = 0x10006;       // bit depth not writable in the kind
inline constexpr DWORD IFIO_ERR_OPEN = 0x10007;        // the source cannot be opened or read
inline constexpr DWORD IFIO_ERR_WORK_FILE = 0x10008;   // reading or writing a work file failed
inline constexpr DWORD IFIO_ERR_ANNOTATION = 0x10009;  // fetching an annotation object failed
inline constexpr DWORD IFIO_ERR_WRITE = 0x1000A;       // writing the target failed
inline constexpr DWORD IFIO_ERR_MISSING = 0x1000B;     // a file that must exist is missing
inline constexpr DWORD IFIO_ERR_DEEP_PAGE = 0x1000C;   // 16 or 32 bits per pixel
inline constexpr DWORD IFIO_ERR_DAMAGED = 0x1000D;     // bad width/height, damaged block
inline constexpr DWORD IFIO_ERR_GENERAL = 0x9999;

struct IImageFileOwner : IUnknown {
    // Slot 3: keeps the window (and the client's window object for it, when it has one) as the
    // owner of every window the server makes; S_OK.
    virtual HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND window) = 0;

protected:
    ~IImageFileOwner() = default;
};

struct IImageFileIO : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OpenFile(const char* path, BOOL read, DWORD* err) = 0;    // 3
    virtual HRESULT STDMETHODCALLTYPE CloseFile() = 0;                                          // 4
    virtual HRESULT STDMETHODCALLTYPE SaveFile(IImagePage* page, UINT pageNo, DWORD reserved, int kind,
                                               DWORD* err) = 0;                                 // 5
    virtual HRESULT STDMETHODCALLTYPE GetPageCount(int* count) = 0;                             // 6
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPage(int* page) = 0;                            // 7
    virtual HRESULT STDMETHODCALLTYPE ReadPage(UINT pageNo, IImagePage** page, int* kind, DWORD* err) = 0; // 8
    virtual HRESULT STDMETHODCALLTYPE SetSaveOption(int value) = 0;                             // 9
    virtual HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND window) = 0;                          // 10

protected:
    ~IImageFileIO() = default;
};

struct IImagePath : IUnknown {
    // Slot 3: keeps a copy of path (at most 259 characters); the second argument is not read.
    virtual HRESULT STDMETHODCALLTYPE SetPath(const char* path, DWORD reserved) = 0;
    // Slots 4 to 9 take one argument each, read none and return S_OK.
    virtual HRESULT STDMETHODCALLTYPE Reserved1(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved3(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6(DWORD) = 0;

protected:
    ~IImagePath() = default;
};

// Slot counts (IUnknown's three included).
inline constexpr int kImageFileOwnerSlots = 4;
inline constexpr int kImageFileIOSlots = 11;
inline constexpr int kImagePathSlots = 10;
