#pragma once
// The page object of the image-file server Q7rmIfio: one page of an opened image file, handed to
// the image viewer as the interface IImagePage. The page keeps its pixels in work files (never
// whole in memory): a bitmap page in one BMP file ("image file"), a KVP page (kinds 18 and 19) in
// a one-page KVP file plus a file of its uncompressed rows ("pixel file"). It also keeps the
// bitmap header and palette, the display state (rotation, pending mirror, deskew, despeckle) and
// up to kAnnotObjMax annotation objects (ANNOTOBJ, imaging/container/annotobj.h), index 1 first.
//
// Contract the viewer and the server rely on:
// - The interface is bound by slot: the virtual functions below are in slot order (IUnknown's
//   three first) and their number is kImagePageSlots. Nothing may be inserted or reordered.
// - Every slot that can fail takes a last `detail` out-parameter and returns S_OK or E_FAIL with
//   one of the kDetail* codes; AddObject on a full table is S_OK with detail 2 (callers check the
//   detail). BurnIn on a page without objects is S_FALSE. Getters always return S_OK.
// - Rectangles of ReadImage, WriteImage, EraseMask and Crop are in stored coordinates (rows in
//   stored order, bottom-up); PasteImage takes displayed coordinates, top-down.
// - Work files are made exclusively in the private temporary folder (platform/paths tempDir):
//   "~vsa<n>.tmp", n the first free number from 1 (newWorkFile). The page deletes its work files
//   when it is destroyed; CopyTo makes a page that shares them (whichever goes first deletes).
// - Objects handed out by GetObject stay the page's; objects given to AddObject become the page's.
//   Every object block is made with std::malloc and freed with std::free.
// - One apartment thread: no locks. No exception leaves a slot.

#include "imaging/container/annotobj.h"
#include "platform/base/wintypes.h"
#include "platform/com/unknown.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The server's class and the page's interface.
inline constexpr CLSID CLSID_ImageFile = kv::com::guid("{987F1120-8F10-11D4-81B2-00104B0829F2}");
inline constexpr IID IID_IImagePage = kv::com::guid("{987F1124-8F10-11D4-81B2-00104B0829F2}");

// Detail codes of the page's slots.
inline constexpr DWORD kDetailNoMemory = 1;
inline constexpr DWORD kDetailArgument = 2;      // index or argument out of range, buffer missing, table full
inline constexpr DWORD kDetailFailure = 39321;   // 0x9999: file, decode, library or creation failure
inline constexpr DWORD kDetailDiskFull = 65540;  // 0x10004: disk or directory full while a KVP page is read
inline constexpr DWORD kDetailReadPixels = 65544;  // 0x10008
inline constexpr DWORD kDetailWritePixels = 65545; // 0x10009
inline constexpr DWORD kDetailNoWorkFile = 65547;  // 0x1000B: the pixel storage file does not exist

// File kinds the page tells apart: the two KVP levels; every other kind is a bitmap page.
inline constexpr DWORD kKindKvp1 = 18;
inline constexpr DWORD kKindKvp2 = 19;
inline constexpr bool isKvpKind(DWORD kind) { return kind == kKindKvp1 || kind == kKindKvp2; }

inline constexpr DWORD kMirrorNone = 2;
inline constexpr int kPathChars = 260; // MAX_PATH: the out-parameter of GetImageFile/GetPixelFile

struct IImagePage : IUnknown {
    // 3..6: pixels
    virtual HRESULT STDMETHODCALLTYPE ReadImage(RECT* rect, BYTE* buffer, DWORD reserved, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteImage(RECT* rect, RECT* reservedRect, BYTE* buffer, DWORD reserved,
                                                 DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IImagePage** page, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IImagePage** page, DWORD* detail) = 0;
    // 7..10: objects
    virtual HRESULT STDMETHODCALLTYPE CopyObject(ANNOTOBJ* object, ANNOTOBJ** copy, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObject(DWORD index, ANNOTOBJ** object, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE RotateObject(DWORD angle, ANNOTOBJ** object, DWORD* detail) = 0;
    // 11..21: header
    virtual HRESULT STDMETHODCALLTYPE GetBitCount(DWORD* bits) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSize(SIZE* size, BOOL displayed) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImageSize(DWORD* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPalette(RGBQUAD** palette) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPalette(const RGBQUAD* palette) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBitmapInfo(const BITMAPINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImageHeader(BITMAPINFO** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBitmapInfoSize(DWORD* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBitmapInfo(BITMAPINFO** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResolution(DWORD* x, DWORD* y, BOOL displayed) = 0;
    // 22..34: display state
    virtual HRESULT STDMETHODCALLTYPE Rotate(DWORD angle, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRotation(DWORD* angle) = 0;
    virtual HRESULT STDMETHODCALLTYPE HasObjects(BOOL* has) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPolarity(BYTE* polarity) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMirror(DWORD axis, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMirror(DWORD* axis) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDeskew(DWORD value, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeskew(DWORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDespeckle(DWORD value, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDespeckle(DWORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPageCount(DWORD count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProcessed(DWORD value, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProcessed(DWORD* value) = 0;
    // 35..44: files
    virtual HRESULT STDMETHODCALLTYPE LoadAnnotations(HWND owner, const char* path, DWORD page, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAnnotations(HWND owner, const char* path, DWORD page, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadBitmapFile(const char* path, DWORD kind, DWORD pageCount, DWORD pageNumber,
                                                     DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFiles(const char* imageFile, const char* pixelFile, DWORD kind,
                                               DWORD pageCount, DWORD pageNumber, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadKvpPage(const char* path, DWORD kind, DWORD pageCount, DWORD pageNumber,
                                                  DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImageFile(char* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelFile(char* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKind(DWORD* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteFiles() = 0;
    // 45..53: editing
    virtual HRESULT STDMETHODCALLTYPE AddObject(ANNOTOBJ** object, DWORD* index, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteObject(DWORD index, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE EraseMask(RECT* rect, BYTE* buffer, const BITMAPINFO* mask, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE PasteImage(RECT* rect, BYTE* buffer, const BITMAPINFO* image,
                                                 const BITMAPINFO* mask, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE BurnIn(const DWORD* indices, DWORD count, BOOL listed, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE Crop(RECT* rect, const POINT* offset, const BYTE* pixels, DWORD reserved,
                                           DWORD keepCount, const DWORD* keepList, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReorderObject(DWORD* index, DWORD how, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveObject(DWORD from, DWORD to, DWORD* detail) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetObjectText(DWORD index, const char* text, const LOGFONTA* font,
                                                    const COLORREF* color, DWORD* detail) = 0;

protected:
    ~IImagePage() = default;
};

// Slots of IImagePage, IUnknown's included. The test checks every method's slot against its
// place in the list above (vtable offsets of the Itanium C++ ABI).
inline constexpr int kImagePageSlots = 54;
static_assert(sizeof(IImagePage) == sizeof(void*), "an interface holds only its vtable pointer");

namespace kv::ifio {

// The server module's live-object and lock counts (DllCanUnloadNow): each page object counts
// from construction to destruction.
kv::com::ModuleCounts& moduleCounts();

// The owner-window object of the server (kept by the path holder): the page hands it to the KVP
// page writer (Crop) and takes the owner window from it for the imaging control and burn-in.
// nullptr when none is kept.
struct OwnerWindow {
    HWND window = 0;
};
void setOwnerWindowObject(OwnerWindow* owner);
OwnerWindow* ownerWindowObject();

// Folder in which the outside libraries the page loads by name (Q7rmsfmg, Z7ezuror) are looked
// up; empty (the default): the folder of the server module itself, as the suite installs them.
void setOutsideLibraryFolder(const std::filesystem::path& folder);
std::filesystem::path outsideLibraryPath(const char* fileName);

// A new work file "<prefix><n>.tmp" in the private temporary folder, n the first number from 1
// whose name can be created exclusively (O_EXCL): two processes never share one. The file is
// created empty; an empty path when the temporary folder cannot be had or no name is free.
// The process keeps each work file open while its name lives (what tells another process's sweep
// that its maker lives); the first work file of a process removes the "~vsa<n>.tmp" and
// "~tp<n>.tmp" files that no living process has open (a viewer killed with pages open).
std::filesystem::path newWorkFile(const char* prefix = "~vsa");
// Lets go of the work files whose names are gone (called after work files are deleted).
void forgetWorkFiles();

} // namespace kv::ifio

// CreateImagePage: the server's class factory makes page objects only through this. IID_IImagePage
// gives a new empty page with one reference; any other IID (IUnknown too) E_NOINTERFACE; an
// allocation failure E_OUTOFMEMORY (0x8007000E). *page is null on failure.
HRESULT CreateImagePage(REFIID riid, void** page);
