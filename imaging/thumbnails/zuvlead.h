#pragma once
// The image-file object and image file access for thumbnails.
//
// CKvessaImageFile speaks to the image-file service qvgd_file (loaded by file name from the folder
// named by "Com_path" under the suite's machine-wide key, else from this library's folder) and to
// the TIFF and PDF plug-ins that the service has loaded (looked up, never loaded). It holds at most
// one page as a packed DIB in global memory: the image of its imaging object (CLead), so callers
// that get the object from zuv_NewLead have the imaging operations on the page too. Members
// return 0 on success and 20000 on failure; no exception leaves them.
//
// Callers pass an object around as an untyped image-file handle; null makes a called function use
// a temporary one.

#include "imaging/plugins/imgentry.h"
#include "imaging/service/qvgdfile.h"
#include "imaging/thumbnails/zuvimage.h"
#include "platform/imagekit/lead.h"
#include "platform/base/wintypes.h"

#include <string>

class CWnd;

// The view's frame window as the thumbnail library borrows it: an open service session with its
// entry, and the remake flag (1 = ignore cached thumbnails).
class KV_Q7RMTHUM_EXPORT CKvessaFrame {
public:
    virtual ~CKvessaFrame();
    virtual IMG_SVC_OPENPARAM* ServiceOpenRecord() = 0;
    virtual QvgdFileEntryProc ServiceEntry() = 0;
    virtual int32_t& RemakeFlag() = 0;
};

class KV_Q7RMTHUM_EXPORT CKvessaImageFile : public CLead {
public:
    // The imaging object's whole operation set (resize, free rotation, files in the kit's formats)
    // works on the same page that the service commands below load and save.
    using CLead::Rotate;

    static constexpr int kFailed = 20000;

    CKvessaImageFile();
    ~CKvessaImageFile();
    CKvessaImageFile(const CKvessaImageFile&) = delete;
    CKvessaImageFile& operator=(const CKvessaImageFile&) = delete;

    // 1 all sessions open, 0 the service could not be loaded or opened, 20000 a plug-in session failed.
    int Create(HWND owner);

    int LoadPage(const char* path, int page);  // service command 9, the page held
    // A drawing road for pages the service does not read (files that the layers above draw
    // themselves, such as containers): LoadPage falls back on it when the service fails. It
    // returns the page as a packed DIB in a new global block, which the object takes over, or 0
    // when it cannot draw the page either. Null (the default) leaves LoadPage to the service.
    using PageDrawer = HGLOBAL (*)(const char* path, int page);
    void SetPageDrawer(PageDrawer drawer) { m_drawer = drawer; }
    void ReleasePage();
    int FileInfo(const char* path, int page);  // service command 10; a page outside 1..998 is 1
    HGLOBAL CopyPage() const;                  // a new fixed block with the page held, 0 when none
    int TakePage(HGLOBAL dib);                 // keeps a copy of the packed DIB
    // Asks for a conversion to 24 bits per pixel: the page stays as it is (the savers take every
    // depth), so this always answers 0.
    int ConvertColour();
    // Turns the page held by 9000, 18000 or 27000 hundredths of a degree (any other angle: 0)
    // through service command 11; 0 or 20000.
    int Rotate(int hundredthsOfDegree);
    // Saves the page held under `path` in the imaging kit's format `kitFormat`. TIFF pages go
    // through the TIFF plug-in, PDF pages through the PDF plug-in, other formats through service
    // command 8. Without `append` the file is written beside the target and replaces it in one
    // step; with it the page is added after the last page (`page` -1) or as page `page`.
    // 0, 20000 on failure (unknown format, no page held, a write that failed).
    // workFile: `path` is the caller's own work file, made new for this run, which the caller
    // syncs before it puts the file in place: pages added to it do not wait for the disk each.
    int SavePage(const char* path, int kitFormat, bool append, int page = -1, bool workFile = false);
    // SavePage of a TIFF page coded as the kit formats have no code for, as its file stored it:
    // LZW (TIFF compression 5) or Deflate (8, or its older number 32946), with the horizontal
    // differencing of a page that had it (`predictor` 2). 20000 for any other compression.
    int SaveLosslessPage(const char* path, int compression, int predictor, bool append, int page = -1,
                         bool workFile = false);

    // A page's data as it is stored (service commands 17 and 18), for pages that can be written
    // back as they are: `stored` gets the page's kind, its header as stored, its Orientation and
    // a new global block with the data (raw, rawSize) that the caller frees. False, with nothing
    // to free, when the page's kind is not `wantedKind` or its data cannot be handed out (the
    // page must be decoded).
    bool LoadStoredPage(const char* path, int page, int wantedKind, IMG_PAGEIO2& stored);
    // Writes stored data (of `stored.kind`, with its header and Orientation) as page `page` of the
    // TIFF file `path` through the TIFF plug-in: page 1 makes the file, a later page must follow
    // the file's last. workFile as for SavePage. 0, or 20000.
    int SaveStoredPage(const char* path, const IMG_PAGEIO2& stored, int page, bool workFile);

    int TotalPages() const { return m_totalPages; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BitsPerPixel() const { return m_bits; }
    int FormatCode() const { return m_format; }  // the imaging kit's code of the file's format
    // The kit format that saves a page again as the file stores the page FileInfo read: a TIFF
    // page keeps its compression where the TIFF writer has it (uncompressed otherwise, as
    // FormatCode gives); any other file's format is FormatCode.
    int SameFormatCode() const;
    const std::string& CompressionName() const { return m_compression; }
    // The page's compression as the service reports it (for TIFF pages the TIFF tag's value).
    int CompressionTag() const { return m_compressionTag; }
    int XResolution() const { return m_xppm; }
    int YResolution() const { return m_yppm; }

    // The service session, for the library's own commands (8 to 11).
    int Call(int command, void* param);

    static int KitFormatOf(int serviceFormat);
    // The service format and TIFF compression code that a kit format is saved as; false when the
    // kit format is not one the object saves.
    static bool SaveFormatOf(int kitFormat, int& serviceFormat, int& compression);
    static const char* CompressionNameOf(int serviceCompression);

private:
    int save(const char* path, int kitFormat, bool append, int page, bool workFile, int32_t pluginFlags);

    HMODULE m_service = 0;
    QvgdFileEntryProc m_entry = nullptr;
    int m_session = 0;
    int m_tiffSession = 0, m_pdfSession = 0;
    OstrelImageEntryProc m_tiff = nullptr, m_pdf = nullptr;
    PageDrawer m_drawer = nullptr;
    int m_totalPages = 0, m_width = 0, m_height = 0, m_bits = 0, m_format = 0, m_xppm = 0, m_yppm = 0;
    int m_compressionTag = 0;
    std::string m_compression;
};

extern "C" {
// Makes an image-file object with open sessions; null when the service cannot be opened.
KV_Q7RMTHUM_EXPORT void* zuv_NewLead(CWnd* owner);
// Destroys the object (null is allowed); returns the pointer given.
KV_Q7RMTHUM_EXPORT void* zuv_DeleteLead(void* lead);
// Page count of an image file: 0, -1 unreadable, -3 the folder's disk is full, -4 no image-file
// object, -5 a KVP container the reader cannot read. The file's attributes are never changed.
KV_Q7RMTHUM_EXPORT short zuv_GetFileInf(const char* path, short unused, short* pages, CWnd* owner, void* lead);
// 1 when a thumbnail can be made from the file (by its extension; a PDF must be claimed by a
// plug-in of the service already loaded in the process), else 0.
KV_Q7RMTHUM_EXPORT int zuv_IsImageFile(const char* path);
}
