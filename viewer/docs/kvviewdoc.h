#pragma once
// The viewer's page documents: one CKvViewDoc per page of an open image file, holding the page
// object of the image-file server, and the set of them (CKvViewDocs) that opens files page by page,
// keeps the open-files list of the page bar, the page limit and the page display mode, and finds
// the document of a page. Files are read only through the image-file server: every open makes its
// own IImageFileIO object and releases it at the end.
//
// Windows are the host's: the set asks its DocHost to make, activate and close page windows and
// to show numbered messages, so that the rules run in a test without a display. The host's
// fatalExit reports an internal error after its message; the call returns and the operation that
// met it fails, so the other files' pages keep their work.

#include "imaging/container/ifio/ifio.h"
#include "viewer/docs/settings.h"
#include "viewer/logic/annotations.h"
#include "viewer/logic/pasteblocks.h"
#include "viewer/logic/selection.h"
#include "viewer/logic/viewutil.h"

#include "platform/imagekit/lead.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kvview {

struct ImageInfo;

// A floating piece's file: the size it is to be drawn at, the size it was drawn at last, and the
// bitmap file of its pixels (viewer/docs/piecefiles.h).
struct PieceRecord {
    int32_t targetWidth = 0, targetHeight = 0;
    int32_t renderedWidth = 0, renderedHeight = 0;
    std::string path; // empty while no file was written
};

// A pasted or dropped piece floating over the page until the next commit places it: its outline
// in page coordinates (as shown) and its file, already at the page's depth.
struct PastedPiece {
    Outline outline;
    PieceRecord record;
};

class CKvViewDoc {
public:
    explicit CKvViewDoc(IImagePage* page) : Page(page) {}
    ~CKvViewDoc();
    CKvViewDoc(const CKvViewDoc&) = delete;
    CKvViewDoc& operator=(const CKvViewDoc&) = delete;

    std::string PathName;      // canonical path of the file
    int FileKind = 0;
    int SplitCount = 0;        // pages saved alone as new files
    std::string BaseTitle;     // the file name
    int PageCount = 1;
    int PageNumber = 1;
    int CurrentPage = 1;
    bool IsNew = false;
    bool IsScanned = false;
    bool HasWindow = true;
    bool Modified = false;
    bool SavePageAlone = false;        // Save As of one page of a multi-page file
    bool SaveAllPagesTogether = false; // Save As of a multi-page file as kind 22
    uint32_t LastDetail = 0;
    IImagePage* Page = nullptr; // owned
    int PendingErase = 0;       // 0 none, 1 inside, 2 outside
    bool PendingPaste = false;
    // The floating pieces, bottom first (at most kMaxPastedPieces); their files go with them.
    std::vector<PastedPiece> Pieces;
    const BITMAPINFO* EraseMask = nullptr; // the view's 1-bit selection mask for the pending erase
    std::string BackupFile1, BackupFile2;  // undo backups of the work files ("~KP" names)
    std::vector<uint8_t> HeaderCopy;       // header and colour table kept by a backup
    std::vector<RGBQUAD> ColourTableCopy;
    // The objects as they were before a change of the whole page (rotation), for its undo.
    std::vector<AnnotPtr> UndoObjects;

    // The caption with the scale code (UpdateTitle).
    std::string titleFor(int scale) const;
};

class DocHost {
public:
    virtual ~DocHost() = default;
    // zuvDspMessage: the button pressed.
    virtual int message(int number, int style, const std::string& text) = 0;
    virtual void fatalExit(const std::string& context) = 0;
    // The page window of a document, made and shown; false when it cannot be made.
    virtual bool createWindow(CKvViewDoc& doc) = 0;
    virtual void destroyWindow(CKvViewDoc& doc) = 0;
    virtual void activateWindow(CKvViewDoc& doc) = 0;
    // The document of the active page window, or null.
    virtual CKvViewDoc* activeDocument() = 0;
    // The open-files list or the page bar changed.
    virtual void pagesChanged() {}
    // The save dialog for a page (CImageFileDialog in save mode): 1 OK with path and kind, 2
    // Cancel, anything else a failure.
    virtual int askSaveName(CKvViewDoc& doc, std::string& path, int& kind) = 0;
    // The page image changed (burnt-in annotations): its window repaints.
    virtual void pageImageChanged(CKvViewDoc&) {}
    // The page's pixels changed in place, its size kept (pending edits committed, annotations burnt
    // in): its window shows the page anew where it stands, scrolled as it was.
    virtual void pagePixelsChanged(CKvViewDoc&) {}
    // The recent-file list changed.
    virtual void recentFilesChanged() { }
    // A document's path or title changed.
    virtual void titleChanged(CKvViewDoc&) {}
    // A Yes/No/Cancel question of the toolkit with its own text: 6, 7 or 2.
    virtual int question(const std::string& text) = 0;
    // The linked-pages dialog (CLinkedPageDlg) of an output of a file of several pages: 1 the page
    // shown, 0 all pages, -1 Cancel.
    virtual int askLinkedPages() { return 1; }
    // An information box with the text of a string resource of the viewer (1027, 1032), its %s
    // filled with the argument.
    virtual void information(int stringId, const std::string& argument) { (void)stringId, (void)argument; }
    // The density dialog (5323) for a colour piece pasted into a 1-bit page: the density chosen
    // (0 to 255) from `density` on, or -1 for Cancel. `piece` is a packed DIB of 4, 8 or 24 bits.
    virtual int askDensity(const std::vector<uint8_t>& piece, int density) { return (void)piece, density; }
    // The view of a page ends what it holds in progress before the page's edits leave it (save,
    // page change, outputs, close): the text being typed becomes its object and the undo record is
    // released, so objects deleted or burnt in while it lasted go for good. Nothing for a page
    // without a window.
    virtual void finishEditing(CKvViewDoc&) {}
};

// File New's page: size in pixels, resolution and colour code (1 two colours, 6 256 greys, 4 full
// colour, 3 256 colours) from the registry's NEWSIZE, NEWCOLORTYPE and NEWDPI.
struct NewPageLayout {
    int width = 0, height = 0, dpi = 200, colourCode = 4;
};
NewPageLayout newPageLayout(uint32_t newSize, uint32_t colourType, uint32_t dpi);

// Makes the server's file object (IImageFileIO), or null.
using FileIoFactory = std::function<IImageFileIO*()>;
IImageFileIO* createFileIo();

class CKvViewDocs {
public:
    CKvViewDocs(DocHost& host, FileIoFactory factory = createFileIo);
    ~CKvViewDocs();

    // CKvViewApp::OpenDocumentFile: the last document handled, or null.
    CKvViewDoc* OpenDocumentFile(const std::string& path);

    CKvViewDoc* FindPageDocument(const std::string& path, int page) const;
    // All documents, or those with a window.
    int CountPageDocuments(bool all) const;
    bool AllPagesOpen(const CKvViewDoc& doc) const;
    bool AnyPageModified(const CKvViewDoc& doc) const;

    // Closes every document of the file (their windows first).
    void CloseDocumentsOfFile(const std::string& path);
    void CloseAllDocuments();

    // Saving (CKvViewDoc::DoFileSave, OnFileSaveAs, DoSave, OnSaveDocument, SavePage). Every save
    // writes a sibling temporary file and puts it in place of the target only after every page was
    // written: a failure or a Cancel leaves the target as it was.
    bool DoFileSave(CKvViewDoc& doc);
    bool OnFileSaveAs(CKvViewDoc& doc);
    bool DoSave(CKvViewDoc& doc, const std::string* path);
    bool OnSaveDocument(CKvViewDoc& doc, const std::string& path);
    CKvViewDoc* DuplicatePageDocument(CKvViewDoc& doc, const std::string& path, int kind);
    void ClearFileModified(const CKvViewDoc& doc, bool modified);
    // CKvViewDoc::SaveModified: whether the file may close; CKvViewApp::SaveAllModified.
    bool SaveModified(CKvViewDoc& doc);
    bool SaveAllModified();
    // Before the program ends after an internal error: every changed file is offered for saving
    // once, whatever the answer or the save's result for another.
    void OfferAllModified();
    // CKvViewApp::OnFileNew.
    CKvViewDoc* OnFileNew();
    // The free-space query of the page commands (a test puts a full disk in).
    std::function<FreeSpace(const std::string&)> FreeSpaceOf = GetDriveFreeSpace;
    // Folder of the outside libraries loaded by name (Z7ezuror); empty: the program's own.
    std::string LibraryFolder;

    // Page operations (CKvViewDoc): the area read in displayed coordinates, committing pending
    // transforms, backups for undo, the reload of a page a linked program edited, and the writing
    // of a page or a file for the outputs.
    bool ReadArea(CKvViewDoc& doc, RECT rect, BYTE* buffer);
    void CommitEdits(CKvViewDoc& doc, bool applyTransforms, bool finishAlways, bool placePieces);
    // CKvViewDoc::GetSelectionImage: the pixels of a polygon's bounding box (its points moved by the
    // view's image origin, displayed coordinates) as a packed DIB with the page's header and colour
    // table. False when the box is empty or cannot be read; 4353 without memory.
    bool GetSelectionImage(CKvViewDoc& doc, std::span<const POINT> polygon, POINT origin, std::vector<uint8_t>& dib);
    int MakeBackup(CKvViewDoc& doc, bool copy);
    int RestoreBackup1(CKvViewDoc& doc, bool restore);
    int RestoreBackups(CKvViewDoc& doc, bool restore);
    int RestoreBackupWithHeader(CKvViewDoc& doc);
    // CKvViewDoc::RestoreOriginal (undo of a trim): every object goes, the backup image comes back
    // with its header, then the objects kept before the trim. 1, or 0 when an object cannot be
    // deleted, or cannot be put back (message 4353).
    int RestoreOriginal(CKvViewDoc& doc);
    // The page `page` of the file a linked program changed, in place of the document's page.
    int ReloadFromFile(CKvViewDoc& doc, const std::string& path, int page = 1);
    int SaveForOutput(CKvViewDoc& doc, const std::string& path, int mode, int kind);

    // Annotation objects of a page (numbers from 1). AddObject: the page takes the record and its
    // number goes to `number`; -1 when the page holds 10000 objects already (the record stays the
    // caller's), -2 on failure.
    uint32_t GetObjectCount(const CKvViewDoc& doc) const;
    ANNOTOBJ* GetObject(const CKvViewDoc& doc, int number) const;
    int AddObject(CKvViewDoc& doc, AnnotPtr& record, int* number);
    int DeleteObject(CKvViewDoc& doc, int number);
    // What the view's selection needs of every object; numbers in `hidden` are marked hidden.
    std::vector<ObjectInfo> ObjectInfos(const CKvViewDoc& doc, std::span<const int> hidden = {}) const;
    // The common steps of making an object (the view's Create... operations): the 10000 limit
    // (information 1027, -1), the page takes the record, the new object becomes the only selected
    // one, the page's edits are committed. 0, -1, or -2 when the page refuses the record.
    int CreateObject(CKvViewDoc& doc, AnnotPtr record, ObjectSelection& selection);

    // CKvViewView::RotateByAngle: turns the page image clockwise by hundredths of a degree through
    // an imaging object, growing the page with white corners. The previous image stays in the
    // document's backups with its header and objects for RestoreBackupPage. 1, or 0 after the
    // message (5889, 4865, 259, 4353, 4621, 263, 5641); a failure leaves the page as it was.
    // `progress` gets the percentage for the status bar (null: none shown).
    int RotateByAngle(CKvViewDoc& doc, int32_t hundredths, const std::function<void(int)>& progress = {});
    // CResizeDlg's OK on the page: resized to exactly width x height as shown (a turned page is
    // resized as shown), objects that start beyond the new size deleted after message 5644 (answer 2
    // keeps the page); the previous image stays for RestoreBackupPage. 1 (also when the size is the
    // same), or 0 after the message.
    int ResizePage(CKvViewDoc& doc, int width, int height, const std::function<void(int)>& progress = {});
    // The page image into an imaging object as the page commands load it: the work file, or on KVP
    // pages the header in front of the pixel file's rows. 1, or 0 after message 5889, 259, 4353 or
    // 4621.
    int LoadPageImage(CKvViewDoc& doc, CLead& lead);
    // CKvViewView::OnImageInfo's facts of the page (viewer/docs/imageinfo.h). 1, or 0 after the
    // message of LoadPageImage.
    int CollectImageInfo(CKvViewDoc& doc, ImageInfo& info);
    // The common road of both: the page image into an imaging object, `transform` on it (the
    // kit's status; progress events are the transform's to switch on), `afterUndoCopy` once the undo
    // copy is made (false abandons), the result in place of the page's file.
    int TransformPage(CKvViewDoc& doc, const std::function<short(CLead&)>& transform,
                      const std::function<bool()>& afterUndoCopy, const std::function<void(int)>& progress);
    // CKvViewView::OnRotate90's page work: code 90 (left), 180 or 270 (right); the image turns and
    // every object with it. 1 or 0 as RotateByAngle.
    int RotatePage90(CKvViewDoc& doc, int code);
    // CKvViewDoc::RestoreBackupPage (undo kinds 12 and 13): the backup image comes back with its
    // header and objects, and the page's window reads it again. 1, or 0 when the backups are gone
    // (their names are cleared).
    int RestoreBackupPage(CKvViewDoc& doc);
    // Releases the backups and object copies of undo kinds 12 and 13.
    void ReleaseBackupPage(CKvViewDoc& doc);

    // CMainFrame::GoToPage: 0, or -1 when the target has no document or no window can be made.
    int GoToPage(int how, int page);
    // CMainFrame::SetPageMode; 8001 refuses showing all pages beyond the page limit.
    int SetPageMode(bool single);

    // The page a window became active on (CChildFrame::OnMDIActivate): the file's CurrentPage.
    void pageActivated(CKvViewDoc& doc);

    const std::vector<std::unique_ptr<CKvViewDoc>>& documents() const { return m_docs; }
    // Open-files list: one entry per file, newest first.
    const std::vector<CKvViewDoc*>& openFiles() const { return m_openFiles; }
    int selectedFile() const { return m_selectedFile; }
    void selectFileOf(const CKvViewDoc& doc);

    bool SinglePageMode = false;
    int PageLimit = 50;
    // The File menu's recent files: page 1 of an opened file, a file saved under a new name and a
    // duplicated page enter it, except while SuppressRecentList is set (scanned, new and joined
    // pages, which live in temporary files).
    RecentFileList Recent;
    bool SuppressRecentList = false;
    bool SwitchingPages = false;

private:
    bool SavePage(IImageFileIO*& io, CKvViewDoc& doc, int index);
    // Before a page's pending edits leave its window (page change, mode switch, Save As of one
    // page): the view finishes its editing; a modified page asks 5634 over floating pieces (false:
    // the user keeps them floating and nothing changed) and commits everything pending.
    bool commitLeaving(CKvViewDoc& doc, bool ask);
    // Floating pieces wait in the page: 5634 (Yes/No) before they are placed.
    bool piecesMayBePlaced(CKvViewDoc& doc);
    void removeDocument(CKvViewDoc* doc);
    void removeFileEntry(const std::string& path);

    DocHost& m_host;
    FileIoFactory m_factory;
    std::vector<std::unique_ptr<CKvViewDoc>> m_docs; // creation order
    std::vector<CKvViewDoc*> m_openFiles;
    int m_selectedFile = -1;
};

} // namespace kvview
