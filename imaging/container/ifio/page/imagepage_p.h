#pragma once
// The page object's class, shared by its source files only (the server reaches it through
// imagepage.h).

#include "imaging/container/ifio/page/imagepage.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kv::ifio {

inline constexpr size_t kBitmapInfoBlock = 1064; // BITMAPINFOHEADER and 256 palette entries

bool isTextType(BYTE t);
bool isAreaType(BYTE t);
bool isLineType(BYTE t);
bool isImageType(BYTE t);
// Types the page's object table holds; every other type goes to the kept-object table.
bool isTableType(BYTE t);

// Bytes of the object's block (type data and extra block); 0 when the record is unusable.
size_t objectBlockSize(const ANNOTOBJ& o);
// Packed-bitmap sizes of an image object's bitmap: the bytes it uses and the room for either
// orientation. False when the header is not a usable DIB.
bool imageBitmapSizes(const BITMAPINFOHEADER& h, size_t& actual, size_t& room);
// A deep copy (index 1), or nullptr: *noMemory tells a memory failure from an unusable record.
ANNOTOBJ* copyObject(const ANNOTOBJ& o, bool* noMemory);

inline void setDetail(DWORD* detail, DWORD value)
{
    if (detail)
        *detail = value;
}

// A file closed when it goes out of scope.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class CImagePage final : public IImagePage {
public:
    CImagePage();
    CImagePage(const CImagePage&) = delete;
    CImagePage& operator=(const CImagePage&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE ReadImage(RECT* rect, BYTE* buffer, DWORD reserved, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE WriteImage(RECT* rect, RECT* reservedRect, BYTE* buffer, DWORD reserved,
                                         DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE Clone(IImagePage** page, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IImagePage** page, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE CopyObject(ANNOTOBJ* object, ANNOTOBJ** copy, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE GetObjectCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetObject(DWORD index, ANNOTOBJ** object, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE RotateObject(DWORD angle, ANNOTOBJ** object, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE GetBitCount(DWORD* bits) override;
    HRESULT STDMETHODCALLTYPE GetSize(SIZE* size, BOOL displayed) override;
    HRESULT STDMETHODCALLTYPE GetImageSize(DWORD* bytes) override;
    HRESULT STDMETHODCALLTYPE GetColorCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetPalette(RGBQUAD** palette) override;
    HRESULT STDMETHODCALLTYPE SetPalette(const RGBQUAD* palette) override;
    HRESULT STDMETHODCALLTYPE SetBitmapInfo(const BITMAPINFO* info) override;
    HRESULT STDMETHODCALLTYPE GetImageHeader(BITMAPINFO** info) override;
    HRESULT STDMETHODCALLTYPE GetBitmapInfoSize(DWORD* bytes) override;
    HRESULT STDMETHODCALLTYPE GetBitmapInfo(BITMAPINFO** info) override;
    HRESULT STDMETHODCALLTYPE GetResolution(DWORD* x, DWORD* y, BOOL displayed) override;
    HRESULT STDMETHODCALLTYPE Rotate(DWORD angle, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE GetRotation(DWORD* angle) override;
    HRESULT STDMETHODCALLTYPE HasObjects(BOOL* has) override;
    HRESULT STDMETHODCALLTYPE GetPolarity(BYTE* polarity) override;
    HRESULT STDMETHODCALLTYPE SetMirror(DWORD axis, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE GetMirror(DWORD* axis) override;
    HRESULT STDMETHODCALLTYPE SetDeskew(DWORD value, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE GetDeskew(DWORD* value) override;
    HRESULT STDMETHODCALLTYPE SetDespeckle(DWORD value, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE GetDespeckle(DWORD* value) override;
    HRESULT STDMETHODCALLTYPE SetPageCount(DWORD count) override;
    HRESULT STDMETHODCALLTYPE SetProcessed(DWORD value, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE GetProcessed(DWORD* value) override;
    HRESULT STDMETHODCALLTYPE LoadAnnotations(HWND owner, const char* path, DWORD page, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE SaveAnnotations(HWND owner, const char* path, DWORD page, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE LoadBitmapFile(const char* path, DWORD kind, DWORD pageCount, DWORD pageNumber,
                                             DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE SetFiles(const char* imageFile, const char* pixelFile, DWORD kind, DWORD pageCount,
                                       DWORD pageNumber, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE LoadKvpPage(const char* path, DWORD kind, DWORD pageCount, DWORD pageNumber,
                                          DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE GetImageFile(char* path) override;
    HRESULT STDMETHODCALLTYPE GetPixelFile(char* path) override;
    HRESULT STDMETHODCALLTYPE GetKind(DWORD* kind) override;
    HRESULT STDMETHODCALLTYPE GetPageCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE DeleteFiles() override;
    HRESULT STDMETHODCALLTYPE AddObject(ANNOTOBJ** object, DWORD* index, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE DeleteObject(DWORD index, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE EraseMask(RECT* rect, BYTE* buffer, const BITMAPINFO* mask, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE PasteImage(RECT* rect, BYTE* buffer, const BITMAPINFO* image, const BITMAPINFO* mask,
                                         DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE BurnIn(const DWORD* indices, DWORD count, BOOL listed, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE Crop(RECT* rect, const POINT* offset, const BYTE* pixels, DWORD reserved,
                                   DWORD keepCount, const DWORD* keepList, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE ReorderObject(DWORD* index, DWORD how, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE MoveObject(DWORD from, DWORD to, DWORD* detail) override;
    HRESULT STDMETHODCALLTYPE SetObjectText(DWORD index, const char* text, const LOGFONTA* font,
                                            const COLORREF* color, DWORD* detail) override;

private:
    ~CImagePage();

    // Geometry from the bitmap info (0 when there is none).
    const BITMAPINFOHEADER* header() const;
    int32_t width() const;
    int32_t height() const;
    int bitCount() const;
    size_t fileStride() const;
    bool isKvp() const { return isKvpKind(m_kind); }
    // The file holding the rows: the pixel file of a KVP page, the image file of a bitmap page.
    const std::string& storageFile() const { return isKvp() ? m_pixelFile : m_imageFile; }
    bool storageExists() const;
    uint64_t rowsOffset() const { return isKvp() ? 0 : m_fileHeader.bfOffBits; }
    // Writes the whole page from the buffer (rows of the file stride) at the start of the pixel
    // storage: 0 or a detail code.
    DWORD storeWholePage(const BYTE* buffer, size_t stride, int32_t rows);
    bool ensureInfo();
    void freeObjects();
    void freeKept();
    void resetForLoad();
    HRESULT turnImageObject(DWORD angle, ANNOTOBJ_IMAGE** object, DWORD* detail);
    // Copies the image into rows in displayed orientation under the mask (PasteImage's step 4):
    // false with the detail set when the arguments do not describe a paste.
    bool pasteDisplayed(RECT* rect, BYTE* rows, const BITMAPINFO* image, const BITMAPINFO* mask, DWORD* detail);
    HRESULT burnImageObject(const ANNOTOBJ_IMAGE& o, BYTE* pageRows, DWORD* detail);
    DWORD loadKvp(const char* path);

    std::atomic<ULONG> m_refs{1};
    DWORD m_kind = 0;
    DWORD m_pageCount = 0;
    DWORD m_pageNumber = 0;
    std::vector<ANNOTOBJ*> m_objects; // index 1 at [0]; at most kAnnotObjMax
    std::vector<ANNOTOBJ*> m_kept;
    DWORD m_colours = 0;
    BITMAPFILEHEADER m_fileHeader{};
    BITMAPINFO* m_info = nullptr; // kBitmapInfoBlock bytes when set
    DWORD m_infoSize = 0;
    DWORD m_xRes = 0;
    DWORD m_yRes = 0;
    DWORD m_rotation = 0;
    DWORD m_keepRects = 0;
    DWORD m_mirror = kMirrorNone;
    DWORD m_deskew = 0;
    DWORD m_despeckle = 0;
    BYTE m_polarity = 0;
    std::string m_imageFile;
    std::string m_pixelFile;
    DWORD m_processed = 0;
};

} // namespace kv::ifio
