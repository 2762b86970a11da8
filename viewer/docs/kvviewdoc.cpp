/*
 * Turns an image file into one document per page and keeps that set consistent while pages are
 * opened, activated, switched and closed. Documents belong to m_docs; m_openFiles only borrows one
 * pointer per file, so a file's entry has to go before its documents do. CurrentPage is stored in
 * each document of a file and is copied to all of them whenever it changes, while HasWindow
 * records which pages the host shows. Before page or mode switching destroys a window,
 * commitLeaving moves its unfinished edits into the page.
 */
#include "viewer/docs/kvviewdoc.h"

#include "viewer/logic/pagenav.h"
#include "viewer/logic/viewutil.h"
#include "viewer/logic/zoom.h"

#include "platform/com/com.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace kvview {

CKvViewDoc::~CKvViewDoc()
{
    if (Page)
        Page->Release();
    // The error_code overload keeps a missing or locked file from throwing out of the destructor;
    // failures are ignored.
    std::error_code ec;
    for (const std::string* backup : {&BackupFile1, &BackupFile2})
        if (!backup->empty())
            std::filesystem::remove(*backup, ec);
    for (const PastedPiece& piece : Pieces)
        if (!piece.record.path.empty())
            std::filesystem::remove(piece.record.path, ec);
}

std::string CKvViewDoc::titleFor(int scale) const
{
    // The same PageCount > 1 test picks the format here and the argument list below, so the two
    // must change together or snprintf reads the wrong arguments.
    const std::string format(scaleTitleFormat(scale, PageCount > 1));
    // Integer division drops the remainder: 250 gives 2 and 100 gives 1, while 99 is passed on as
    // 99.
    const int shown = scale < 100 ? scale : scale / 100;
    char buffer[1024];
    if (PageCount > 1)
        std::snprintf(buffer, sizeof buffer, format.c_str(), BaseTitle.c_str(), PageNumber, PageCount, shown);
    else
        std::snprintf(buffer, sizeof buffer, format.c_str(), BaseTitle.c_str(), shown);
    return buffer;
}

IImageFileIO* createFileIo()
{
    IImageFileIO* io = nullptr;
    // On success the caller holds the reference and has to release it, as FileIo does.
    if (CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFileIO,
                         reinterpret_cast<void**>(&io)) != S_OK)
        return nullptr;
    return io;
}

CKvViewDocs::CKvViewDocs(DocHost& host, FileIoFactory factory) : m_host(host), m_factory(std::move(factory)) {}

CKvViewDocs::~CKvViewDocs() = default;

namespace {

// The server's file object for one call: closed and released at the end.
struct FileIo {
    IImageFileIO* io = nullptr;
    // Set only after OpenFile succeeds, so that an object whose open failed is released without
    // CloseFile.
    bool opened = false;
    ~FileIo()
    {
        if (io) {
            if (opened)
                io->CloseFile();
            io->Release();
        }
    }
};

} // namespace

CKvViewDoc* CKvViewDocs::FindPageDocument(const std::string& path, int page) const
{
    for (const auto& d : m_docs)
        if (d->PageNumber == page && SamePath(d->PathName, path))
            return d.get();
    return nullptr;
}

int CKvViewDocs::CountPageDocuments(bool all) const
{
    return int(std::count_if(m_docs.begin(), m_docs.end(), [all](const auto& d) { return all || d->HasWindow; }));
}

bool CKvViewDocs::AllPagesOpen(const CKvViewDoc& doc) const
{
    // Page numbers are summed instead of compared one by one: a 4-page file needs 1+2+3+4 = 10,
    // and with page 3 absent the sum is 7. This relies on no page having two documents.
    long sum = 0;
    for (const auto& d : m_docs)
        if (SamePath(d->PathName, doc.PathName))
            sum += d->PageNumber;
    const long n = doc.PageCount;
    return sum == n * (n + 1) / 2;
}

bool CKvViewDocs::AnyPageModified(const CKvViewDoc& doc) const
{
    for (const auto& d : m_docs)
        if (d->Modified && SamePath(d->PathName, doc.PathName))
            return true;
    return false;
}

void CKvViewDocs::selectFileOf(const CKvViewDoc& doc)
{
    // If the file is not in the list, the selection stays as it was.
    for (size_t i = 0; i < m_openFiles.size(); ++i)
        if (SamePath(m_openFiles[i]->PathName, doc.PathName)) {
            m_selectedFile = int(i);
            return;
        }
}

CKvViewDoc* CKvViewDocs::OpenDocumentFile(const std::string& given)
{
    if (given.empty()) {
        m_host.message(4619, 0, given);
        return nullptr;
    }
    std::string path = CanonicalPath(given);
    if (path.empty())
        path = given;

    FileIo file;
    file.io = m_factory();
    if (!file.io)
        file.io = m_factory(); // tried once more
    if (!file.io) {
        m_host.message(4355, 0, "OpenDocumentFile,OpenFile()");
        return nullptr;
    }
    DWORD detail = 0;
    if (file.io->OpenFile(path.c_str(), TRUE, &detail) != S_OK) {
        switch (detail) {
        case IFIO_ERR_GENERAL:
            m_host.message(4355, 0, "OpenDocumentFile,OpenFile()");
            m_host.fatalExit("OpenDocumentFile,OpenFile()");
            break;
        case IFIO_ERR_NOT_FOUND: m_host.message(4619, 0, path); break;
        case IFIO_ERR_MEMORY: m_host.message(4353, 0, {}); break;
        case IFIO_ERR_FORMAT: m_host.message(4615, 0, path); break;
        default: m_host.message(4621, 0, {}); break;
        }
        return nullptr;
    }
    file.opened = true;
    int count = 0;
    file.io->GetPageCount(&count);
    if (count <= 0) {
        m_host.message(4615, 0, {});
        return nullptr;
    }
    // The page limit counts what would be shown.
    const bool over = SinglePageMode ? CountPageDocuments(false) + 1 > PageLimit
                                     : CountPageDocuments(true) + count > PageLimit;
    // Taken before the loop, which adds page 1 itself; afterwards a newly opened file could not be
    // told from one that was open already.
    const bool alreadyOpen = FindPageDocument(path, 1) != nullptr;
    if (over) {
        m_host.message(8001, 0, std::to_string(PageLimit));
        return nullptr;
    }

    CKvViewDoc* last = nullptr;
    const std::string title = std::filesystem::path(path).filename().string();
    // Counting down makes page 1 the last one handled, so `last` is page 1's document when the
    // loop runs to its end.
    for (int n = count; n >= 1; --n) {
        if (CKvViewDoc* open = FindPageDocument(path, n)) {
            // Already open: show it and stop.
            selectFileOf(*open);
            // In single-page mode the loop passes over pages without a window until it meets the
            // one shown: with page 2 of 5 visible, pages 5, 4 and 3 are skipped. Otherwise the
            // file's current page is looked up directly.
            CKvViewDoc* shown = SinglePageMode ? open : FindPageDocument(path, open->CurrentPage);
            if (shown && shown->HasWindow) {
                m_host.activateWindow(*shown);
                m_host.pagesChanged();
                return shown;
            }
            last = open;
            continue;
        }
        IImagePage* page = nullptr;
        int kind = 0;
        detail = 0;
        if (file.io->ReadPage(UINT(n), &page, &kind, &detail) != S_OK || !page) {
            switch (detail) {
            case IFIO_ERR_MEMORY: m_host.message(4353, 0, {}); break;
            case IFIO_ERR_DISK_FULL: m_host.message(4356, 0, {}); break;
            case IFIO_ERR_FORMAT: m_host.message(4615, 0, path); break;
            case 0x10005:
            case IFIO_ERR_GENERAL:
                m_host.message(4355, 0, "CKvViewApp::OpenDocumentFile");
                m_host.fatalExit("CKvViewApp::OpenDocumentFile");
                break;
            case 0x1000C:
            case 0x1000D: m_host.message(4615, 0, {}); break;
            default: m_host.message(4621, 0, {}); break;
            }
            // One unreadable page gives up the whole file, including the higher pages already
            // added to m_docs.
            CloseDocumentsOfFile(path);
            return nullptr;
        }
        // The document takes over the page reference and releases it in its destructor.
        auto doc = std::make_unique<CKvViewDoc>(page);
        doc->PathName = path;
        doc->FileKind = kind;
        doc->BaseTitle = title;
        doc->PageNumber = n;
        doc->PageCount = count;
        // Tested on page 1 so that a file of many pages enters the list once, after its other
        // pages have been handled.
        if (n == 1 && !SuppressRecentList) {
            Recent.add(path);
            m_host.recentFilesChanged();
        }
        if (!SinglePageMode) {
            doc->HasWindow = true;
        } else if (kind == ZUV_FILE_KVP_10 || kind == ZUV_FILE_KVP_20) {
            int current = 1;
            file.io->GetCurrentPage(&current);
            // A stored page outside the file would match no document and leave it without a
            // window; with 5 pages, 0 becomes 1 and 9 becomes 5.
            doc->CurrentPage = std::clamp(current, 1, count);
            doc->HasWindow = n == doc->CurrentPage;
        } else {
            doc->HasWindow = n == 1;
        }
        // The pointer stays valid after the move, because growth of m_docs moves the unique_ptrs
        // and not the documents.
        CKvViewDoc* made = doc.get();
        m_docs.push_back(std::move(doc));
        if (made->HasWindow && !m_host.createWindow(*made)) {
            m_host.message(4355, 0, "CKvViewApp::OpenDocumentFile");
            m_host.fatalExit("CKvViewApp::OpenDocumentFile");
            CloseDocumentsOfFile(path);
            return nullptr;
        }
        last = made;
    }
    // Every page of the file keeps the current page of the first (last-page) document.
    if (last && !alreadyOpen) {
        const int current = last->CurrentPage;
        for (const auto& d : m_docs)
            if (SamePath(d->PathName, path))
                d->CurrentPage = current;
        // Only a newly opened file gets an entry, which keeps the list at one entry per file.
        m_openFiles.insert(m_openFiles.begin(), last);
        m_selectedFile = 0;
    }
    m_host.pagesChanged();
    return last;
}

void CKvViewDocs::removeFileEntry(const std::string& path)
{
    // The comparison reads the path through the borrowed pointer, so this has to run while the
    // file's documents still exist.
    const auto it = std::find_if(m_openFiles.begin(), m_openFiles.end(),
                                 [&](CKvViewDoc* d) { return SamePath(d->PathName, path); });
    if (it != m_openFiles.end())
        m_openFiles.erase(it);
    // The selection falls back to the newest file even when the closed one was not selected, or to
    // -1 when none remain.
    m_selectedFile = m_openFiles.empty() ? -1 : 0;
}

void CKvViewDocs::removeDocument(CKvViewDoc* doc)
{
    // The host is given the document while it is still alive; the erase below destroys it.
    if (doc->HasWindow)
        m_host.destroyWindow(*doc);
    m_docs.erase(std::remove_if(m_docs.begin(), m_docs.end(), [doc](const auto& d) { return d.get() == doc; }),
                 m_docs.end());
}

void CKvViewDocs::CloseDocumentsOfFile(const std::string& path)
{
    removeFileEntry(path);
    // Collected first, because removeDocument erases from m_docs and would invalidate a loop
    // running over it.
    std::vector<CKvViewDoc*> ofFile;
    for (const auto& d : m_docs)
        if (SamePath(d->PathName, path))
            ofFile.push_back(d.get());
    for (CKvViewDoc* d : ofFile)
        removeDocument(d);
    m_host.pagesChanged();
}

void CKvViewDocs::CloseAllDocuments()
{
    // The path is copied because the document it comes from is destroyed during the call.
    while (!m_docs.empty())
        CloseDocumentsOfFile(std::string(m_docs.front()->PathName));
}

void CKvViewDocs::pageActivated(CKvViewDoc& doc)
{
    for (const auto& d : m_docs)
        if (SamePath(d->PathName, doc.PathName))
            d->CurrentPage = doc.PageNumber;
    selectFileOf(doc);
    m_host.pagesChanged();
}

int CKvViewDocs::GoToPage(int how, int page)
{
    CKvViewDoc* d = m_host.activeDocument();
    if (!d)
        return -1;
    const int target = pageTarget(how, page, d->PageNumber, d->PageCount);
    if (target == d->CurrentPage)
        return 0;
    CKvViewDoc* t = FindPageDocument(d->PathName, target);
    if (!t)
        return -1;
    if (!SinglePageMode) {
        m_host.activateWindow(*t);
        return 0;
    }
    // Every way out below has to clear this flag again.
    SwitchingPages = true;
    // The page's window goes: what waits in it (floating pieces, an erase, a mirror, a typed
    // text, deleted objects) is put into the page first.
    if (!commitLeaving(*d, true)) {
        SwitchingPages = false;
        // A refusal to place the pieces counts as a handled request: the page stays and the result
        // is 0, not -1.
        return 0;
    }
    m_host.destroyWindow(*d);
    d->HasWindow = false;
    if (!m_host.createWindow(*t)) {
        SwitchingPages = false;
        return -1;
    }
    t->HasWindow = true;
    SwitchingPages = false;
    // The switch is finished by hand here: all documents of the file take the new CurrentPage and
    // the page bar is told.
    pageActivated(*t);
    return 0;
}

int CKvViewDocs::SetPageMode(bool single)
{
    if (single == SinglePageMode)
        return 0;
    if (CountPageDocuments(false) == 0) {
        SinglePageMode = single;
        return 0;
    }
    if (!single) {
        // All documents count here, since each would get a window: with a limit of 50, 50 pages
        // pass and 51 are refused.
        if (CountPageDocuments(true) > PageLimit) {
            m_host.message(8001, 0, std::to_string(PageLimit));
            return 8001;
        }
        // Remembered because making windows may change which one is active.
        CKvViewDoc* kept = m_host.activeDocument();
        for (const auto& d : m_docs)
            if (!d->HasWindow && d->PageNumber != d->CurrentPage && m_host.createWindow(*d))
                d->HasWindow = true;
        SinglePageMode = false;
        if (kept)
            m_host.activateWindow(*kept);
        return 0;
    }
    SwitchingPages = true;
    // One question for the floating pieces of every window that goes; No changes nothing.
    for (const auto& d : m_docs)
        if (d->HasWindow && d->PageNumber != d->CurrentPage && d->Modified && d->PendingPaste && !d->Pieces.empty()) {
            if (!piecesMayBePlaced(*d)) {
                SwitchingPages = false;
                return 0;
            }
            // The first Yes covers all the windows, so the commits below are called without
            // asking.
            break;
        }
    // Each file keeps the window of its CurrentPage: at page 3 of 5, the windows of pages 1, 2, 4
    // and 5 go.
    for (const auto& d : m_docs)
        if (d->HasWindow && d->PageNumber != d->CurrentPage) {
            commitLeaving(*d, false);
            m_host.destroyWindow(*d);
            d->HasWindow = false;
        }
    SinglePageMode = true;
    SwitchingPages = false;
    m_host.pagesChanged();
    return 0;
}

bool CKvViewDocs::piecesMayBePlaced(CKvViewDoc&)
{
    // Style 4 is a Yes/No box and 6 its Yes button; any other answer counts as No.
    return m_host.message(5634, 4, {}) == 6;
}

bool CKvViewDocs::commitLeaving(CKvViewDoc& doc, bool ask)
{
    // Must come before Modified is read, since typed text may only now become an object of the
    // page.
    m_host.finishEditing(doc);
    if (!doc.Modified)
        return true;
    // False is returned only from here, before CommitEdits, so the pieces are still floating. With
    // `ask` false the caller has already settled the question.
    if (ask && doc.PendingPaste && !doc.Pieces.empty() && !piecesMayBePlaced(doc))
        return false;
    CommitEdits(doc, true, true, true);
    return true;
}

} // namespace kvview
