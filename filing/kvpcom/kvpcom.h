#pragma once
// The KVP COM class of the product family: an in-process server (kvpcom.so) that opens a KVP
// container and hands out one page object per page. One object per opened file; objects are
// created per use with CoCreateInstance and released after it.
//
// Results are HRESULT values: negative is failure. Slots not listed as implemented answer
// E_NOTIMPL.
//
// File object (IID_IKvpFile), by slot: 3 OpenFile (path, mode: 1 read an existing file, 0 create
// a new empty one, written at the first SaveFile; status out), 4 CloseFile, 5 SaveFile (page
// object, position: 0 the first page, n page n (replacing it, or appending when n is one past the
// last), flag, format code 18, status): the whole file is written beside itself and renamed over
// it; format code 1 writes the page as a BMP file instead (position 0 or 1, into a file opened
// with mode 0 and nothing saved yet; colour pages coded by the container's codec come out in full
// colour); 6 GetPageCount, 7 GetImageIF (1-based page, page object out, format code out (18 for KVP),
// status out). A page's annotation blocks (block kind 2) travel with its page object: SaveFile with
// format code 18 writes them unchanged behind the page's image block, numbered for its new place
// (the page saved over another takes that page's annotations' place); a BMP file carries none.
// Page object, by slot: 2 Release; 3 ReadImage and 4 WriteImage (rectangle or null for the whole
// page, buffer: rows bottom-up at the page's depth padded to 32 bits; 0; status): whole pages,
// colour pages of a plain container and two-colour pages (T.6-coded in the file); a page the
// object cannot code answers E_FAIL with status 1; 9 bits per pixel; 10 width and height;
// 12 colour count (2, 16, 256, 0 for full colour); 21 the rotation lock (1 forbids turning the
// file; always 0 here); 25 deskew and 27 dust removal (flag 1: the next WriteImage of a
// two-colour page straightens it / clears its specks; other pages: E_FAIL, status 2); 29 the
// page count the file will have (kept, no effect on reading); 34 and 35 the names of the page
// object's two work files (260-byte buffers): the object keeps its page in memory and uses none,
// so both names are empty and a caller that deletes them deletes nothing.

#include "platform/com/unknown.h"

#include <cstdint>

inline constexpr CLSID CLSID_KvpFile = kv::com::guid("{202C7872-8030-4692-99CC-A7BDD4040F1E}");
inline constexpr IID IID_IKvpFile = kv::com::guid("{8CA7BB0F-4107-458D-9D9C-2ADFAAD7746C}");
inline constexpr IID IID_IKvpPage = kv::com::guid("{8CA7BB10-4107-458D-9D9C-2ADFAAD7746C}");
inline constexpr const char* kKvpFileClsidText = "{202C7872-8030-4692-99CC-A7BDD4040F1E}";

struct KVP_RECT {
    int32_t left, top, right, bottom;
};

struct IKvpPage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ReadImage(const KVP_RECT* rect, void* buffer, long flag, long* status) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE WriteImage(const KVP_RECT* from, const KVP_RECT* to, const void* buffer,
                                                 long flag, long* status) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBitCount(long* bits) = 0;                      // 9
    virtual HRESULT STDMETHODCALLTYPE GetSize(long* width, long* height, long flag) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorCount(long* colours) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRotateLock(long* value) = 0;  // 21
    virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
    virtual HRESULT STDMETHODCALLTYPE Deskew(long flag, long* status) = 0;  // 25
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveDust(long flag, long* status) = 0;  // 27
    virtual HRESULT STDMETHODCALLTYPE Reserved28() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPageCount(long count) = 0;  // 29
    virtual HRESULT STDMETHODCALLTYPE Reserved30() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved31() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved32() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved33() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWorkFile1(char* path260) = 0;  // 34
    virtual HRESULT STDMETHODCALLTYPE GetWorkFile2(char* path260) = 0;  // 35

protected:
    ~IKvpPage() = default;
};

struct IKvpFile : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OpenFile(const char* path, long mode, long* status) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE CloseFile() = 0;                                          // 4
    virtual HRESULT STDMETHODCALLTYPE SaveFile(IKvpPage* page, long position, long flag, long kind,
                                               long* status) = 0;                               // 5
    virtual HRESULT STDMETHODCALLTYPE GetPageCount(long* count) = 0;                            // 6
    virtual HRESULT STDMETHODCALLTYPE GetImageIF(long page, IKvpPage** out, long* kind, long* status) = 0;  // 7

protected:
    ~IKvpFile() = default;
};
