// Page operations of the page document: reading an area, committing pending transforms, the
// backups that undo restores, reloading a page that a linked program edited, and writing a page
// or a file for the outputs. Work files are replaced by renaming a finished file over them, never
// by deleting them first.

#include "viewer/docs/kvviewdoc.h"
#include "viewer/docs/pagefiles_p.h"
#include "viewer/docs/paste.h"
#include "viewer/logic/viewutil.h"

#include "platform/paths/paths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace kvview {

namespace {

using pagefiles::isKvp;
using pagefiles::moveOver;
using pagefiles::newTempName;
using pagefiles::workFile;

void removeFile(const std::string& path)
{
    std::error_code ec;
    if (!path.empty())
        fs::remove(path, ec);
}

// Size of a bitmap whose rows are padded to whole 32-bit units. At 1 bit, a row of 100 pixels
// gives (100 + 31) / 32 = 4 units, so 16 bytes, and 33 such rows take 528 bytes.
size_t imageBytes(LONG w, LONG h, int bits)
{
    return (size_t(w) * size_t(bits) + 31) / 32 * 4 * size_t(h);
}

// Clips the box to a page of w by h and asks whether any area is left. The comparisons are strict,
// so a box that only touches an edge doesn't meet the page: with left equal to w, both sides of
// the first test are w and it fails.
bool boxesMeet(const RECT& a, LONG w, LONG h)
{
    return std::max<LONG>(a.left, 0) < std::min<LONG>(a.right, w) && std::max<LONG>(a.top, 0) < std::min<LONG>(a.bottom, h);
}

// Releases its interface on whichever return path leaves the scope; a null pointer is allowed.
struct Released {
    IUnknown* p = nullptr;
    ~Released()
    {
        if (p)
            p->Release();
    }
};

} // namespace

// The rectangle comes in the coordinates of the page as shown and is mapped back to the stored
// ones before reading. The buffer receives stored rows, so the caller must size it for the stored
// orientation. LastDetail is set on success too.
bool CKvViewDocs::ReadArea(CKvViewDoc& doc, RECT rect, BYTE* buffer)
{
    SIZE shown{};
    DWORD rotation = 0;
    doc.Page->GetSize(&shown, TRUE);
    doc.Page->GetRotation(&rotation);
    RECT stored = storedRect(rect, int(rotation), shown.cx, shown.cy);
    DWORD detail = 0;
    const bool ok = doc.Page->ReadImage(&stored, buffer, 0, &detail) == S_OK;
    doc.LastDetail = detail;
    return ok;
}

// Builds a packed DIB, header and colour table followed by the rows, of the polygon's bounding box
// moved by origin. The polygon does not mask anything: pixels of the box outside it are included.
// The right and bottom edges are exclusive, so a single point or a straight upright or level line
// has no area and gives false.
bool CKvViewDocs::GetSelectionImage(CKvViewDoc& doc, std::span<const POINT> polygon, POINT origin,
                                    std::vector<uint8_t>& dib)
{
    if (!doc.Page || polygon.empty())
        return false;
    RECT box{polygon[0].x, polygon[0].y, polygon[0].x, polygon[0].y};
    for (const POINT& p : polygon) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    box.left += origin.x, box.right += origin.x;
    box.top += origin.y, box.bottom += origin.y;
    const LONG width = box.right - box.left, height = box.bottom - box.top;
    DWORD headerSize = 0, bits = 0, rotation = 0;
    BITMAPINFO* info = nullptr;
    doc.Page->GetBitmapInfoSize(&headerSize);
    doc.Page->GetBitmapInfo(&info);
    doc.Page->GetBitCount(&bits);
    doc.Page->GetRotation(&rotation);
    if (!info || headerSize < sizeof(BITMAPINFOHEADER) || width <= 0 || height <= 0)
        return false;
    // The page gives its stored rows: on a page shown turned the block is read at its stored size
    // and then turned as shown (read into a block of the shown size, a quarter turn would write
    // past its end).
    const bool quarter = rotation == 90 || rotation == 270;
    const LONG storedWidth = quarter ? height : width, storedHeight = quarter ? width : height;
    // The row length follows the stored width. A 100 by 33 selection on a 1-bit page turned by 90
    // is read as 33 by 100, with rows of 8 bytes instead of 16.
    const std::size_t rowBytes = (std::size_t(storedWidth) * bits + 31) / 32 * 4;
    try {
        dib.assign(headerSize + rowBytes * std::size_t(storedHeight), 0);
    } catch (const std::bad_alloc&) {
        m_host.message(4353, 0, {});
        return false;
    }
    // The page's header describes the whole page, so after the copy its width, height and image
    // size are replaced by those of the block; depth and colours stay as they are.
    std::memcpy(dib.data(), info, headerSize);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    header->biWidth = storedWidth;
    header->biHeight = storedHeight;
    header->biSizeImage = DWORD(rowBytes * std::size_t(storedHeight));
    if (!ReadArea(doc, box, dib.data() + headerSize))
        return false;
    if (rotation == 0)
        return true;
    // Angles are in hundredths of a degree. Rotation 0 has already returned, so the last value,
    // 9000, belongs to 270.
    const int32_t toShown = rotation == 90 ? 27000 : rotation == 180 ? 18000 : 9000;
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, SIZE_T(dib.size()));
    if (!block) {
        m_host.message(4353, 0, {});
        return false;
    }
    std::memcpy(GlobalLock(block), dib.data(), dib.size());
    GlobalUnlock(block);
    CLead lead;
    const bool turned = lead.SetDib(block) == 0 && lead.Rotate(toShown, TRUE, 0x00FFFFFF) == 0;
    GlobalFree(block);
    HGLOBAL result = turned ? lead.GetDib() : 0;
    if (!result)
        return false;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(result));
    // The turned picture brings its own header and row length, so it replaces the whole vector and
    // not just the pixels. The block from GetDib is freed here once copied.
    dib.assign(p, p + GlobalSize(result));
    GlobalUnlock(result);
    GlobalFree(result);
    return true;
}

// Makes pending changes part of the stored pixels by reading the whole page and writing it back. A
// mirror alone starts this only with applyTransforms, and floating pieces only with placePieces.
// When there is nothing to do, finishAlways still marks the page processed and the document
// modified. Without a window the call does nothing.
void CKvViewDocs::CommitEdits(CKvViewDoc& doc, bool applyTransforms, bool finishAlways, bool placePieces)
{
    if (!doc.HasWindow)
        return;
    DWORD mirror = kMirrorNone, deskew = 0, despeckle = 0, detail = 0;
    doc.Page->GetMirror(&mirror);
    doc.Page->GetDeskew(&deskew);
    doc.Page->GetDespeckle(&despeckle);
    const bool pieces = placePieces && doc.PendingPaste;
    const bool work = deskew || despeckle || doc.PendingErase || pieces || (applyTransforms && mirror != kMirrorNone);
    if (!work) {
        if (finishAlways) {
            doc.Page->SetProcessed(1, &detail);
            doc.Modified = true;
        }
        return;
    }
    SIZE stored{}, shown{};
    DWORD bits = 0;
    doc.Page->GetSize(&stored, FALSE);
    doc.Page->GetSize(&shown, TRUE);
    doc.Page->GetBitCount(&bits);
    // The buffer must hold the page in either orientation, because row padding makes the sizes
    // differ: at 1 bit, 100 by 33 needs 528 bytes but 33 by 100 needs 800. Deskew doubles the
    // larger of the two, and 2097152 bytes is the least ever asked for.
    size_t bytes = std::max(imageBytes(stored.cx, stored.cy, int(bits)), imageBytes(shown.cx, shown.cy, int(bits)));
    if (deskew)
        bytes *= 2;
    bytes = std::max<size_t>(bytes, 2097152);
    std::vector<BYTE> buffer;
    try {
        buffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        m_host.message(4353, 0, {});
        return;
    }
    RECT all{0, 0, stored.cx, stored.cy};
    if (doc.Page->ReadImage(&all, buffer.data(), 0, &detail) != S_OK) {
        doc.LastDetail = detail;
        return;
    }
    // The write comes before erasing and placing pieces, so both of those work on a page whose
    // transforms are already in its pixels, with the same buffer.
    if (deskew || despeckle || mirror != kMirrorNone) {
        RECT again = all;
        if (doc.Page->WriteImage(&all, &again, buffer.data(), 0, &detail) != S_OK) {
            doc.LastDetail = detail;
            return;
        }
    }
    if (doc.PendingErase) {
        doc.PendingErase = 0;
        if (doc.EraseMask)
            doc.Page->EraseMask(&all, buffer.data(), doc.EraseMask, &detail);
    }
    if (pieces) {
        // A piece that cannot be placed ends the commit; it and those after it keep floating.
        doc.PendingPaste = false;
        if (!PlacePastedPieces(doc, buffer.data(), m_host)) {
            doc.PendingPaste = !doc.Pieces.empty();
            // Pieces before the one that failed may already have changed the page, so the view is
            // told here as well.
            m_host.pagePixelsChanged(doc);
            return;
        }
    }
    doc.Page->SetProcessed(1, &detail);
    doc.Modified = true;
    m_host.pagePixelsChanged(doc);
}

// Keeps the header and colour table in memory and the work files under new temporary names,
// replacing any earlier backup. With copy the work files stay in use; without it they are renamed
// away, and the page has no work file until one is written or restored. Returns 1 on success and 0
// as soon as a name or file operation fails.
int CKvViewDocs::MakeBackup(CKvViewDoc& doc, bool copy)
{
    DWORD size = 0;
    BITMAPINFO* info = nullptr;
    doc.Page->GetBitmapInfoSize(&size);
    doc.Page->GetBitmapInfo(&info);
    if (info && size)
        doc.HeaderCopy.assign(reinterpret_cast<const uint8_t*>(info), reinterpret_cast<const uint8_t*>(info) + size);
    DWORD colours = 0;
    RGBQUAD* table = nullptr;
    doc.Page->GetColorCount(&colours);
    doc.Page->GetPalette(&table);
    doc.ColourTableCopy.clear();
    if (table && colours)
        doc.ColourTableCopy.assign(table, table + colours);

    removeFile(doc.BackupFile1);
    removeFile(doc.BackupFile2);
    doc.BackupFile1 = newTempName();
    doc.BackupFile2 = newTempName();
    DWORD kind = 0;
    doc.Page->GetKind(&kind);
    // A KVP page keeps its pixels in the second work file; the container is backed up beside it.
    const std::string first = workFile(doc.Page, isKvp(int(kind)));
    const std::string second = isKvp(int(kind)) ? workFile(doc.Page, false) : std::string();
    if (doc.BackupFile1.empty() || doc.BackupFile2.empty())
        return 0;
    std::error_code ec;
    // Only a KVP page has a second file. For other pages its name is empty and the pair is
    // skipped, which is why RestoreBackups looks at BackupFile2 only for KVP pages.
    for (const auto& [from, to] : {std::pair{first, doc.BackupFile1}, std::pair{second, doc.BackupFile2}}) {
        if (from.empty())
            continue;
        // newTempName leaves a file under the name it gives, so the copy has to be allowed to
        // overwrite it; a rename replaces it anyway.
        if (copy)
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        else
            fs::rename(from, to, ec);
        if (ec)
            return 0;
    }
    return 1;
}

// Puts back only the first work file: the pixel file of a KVP page, the image file of any other.
// With restore false the backup is deleted instead and the answer is 1.
int CKvViewDocs::RestoreBackup1(CKvViewDoc& doc, bool restore)
{
    if (!restore) {
        removeFile(doc.BackupFile1);
        return 1;
    }
    DWORD kind = 0;
    doc.Page->GetKind(&kind);
    if (doc.BackupFile1.empty() || !fs::exists(doc.BackupFile1))
        return 0;
    return moveOver(doc.BackupFile1, workFile(doc.Page, isKvp(int(kind)))) ? 1 : 0;
}

int CKvViewDocs::RestoreBackups(CKvViewDoc& doc, bool restore)
{
    if (!restore) {
        removeFile(doc.BackupFile1);
        removeFile(doc.BackupFile2);
        return 1;
    }
    DWORD kind = 0;
    doc.Page->GetKind(&kind);
    const bool kvp = isKvp(int(kind));
    std::error_code ec;
    // All the backups needed are checked before anything is changed, so a missing one leaves the
    // page's colours and files as they are.
    if (doc.BackupFile1.empty() || !fs::exists(doc.BackupFile1, ec) ||
        (kvp && (doc.BackupFile2.empty() || !fs::exists(doc.BackupFile2, ec))))
        return 0;
    // The colour table kept with the backup (a page without one has nothing to put back).
    DWORD colours = 0;
    doc.Page->GetColorCount(&colours);
    if (colours && !doc.ColourTableCopy.empty())
        doc.Page->SetPalette(doc.ColourTableCopy.data());
    if (!moveOver(doc.BackupFile1, workFile(doc.Page, kvp)))
        return 0;
    if (kvp && !moveOver(doc.BackupFile2, workFile(doc.Page, false)))
        return 0;
    return 1;
}

int CKvViewDocs::RestoreBackupWithHeader(CKvViewDoc& doc)
{
    // The header goes back first, because RestoreBackups then asks the page for its colour count
    // to decide whether to set the palette.
    if (!doc.HeaderCopy.empty())
        doc.Page->SetBitmapInfo(reinterpret_cast<const BITMAPINFO*>(doc.HeaderCopy.data()));
    return RestoreBackups(doc, true);
}

int CKvViewDocs::RestoreOriginal(CKvViewDoc& doc)
{
    // Deleting from the last number down keeps the remaining numbers valid. The unsigned counter
    // ends the loop at 0, so a page without objects skips it.
    for (uint32_t n = GetObjectCount(doc); n >= 1; --n)
        if (DeleteObject(doc, int(n)) != 0)
            return 0;
    RestoreBackupWithHeader(doc);
    // The objects as they were; one the page refuses is not lost silently.
    int result = 1;
    // AddObject takes over each record the page accepts. After the first refusal the rest are not
    // tried, and clearing the list frees whatever is still in it.
    for (AnnotPtr& o : doc.UndoObjects)
        if (result == 1 && AddObject(doc, o, nullptr) != 0) {
            m_host.message(4353, 0, {});
            result = 0;
        }
    doc.UndoObjects.clear();
    doc.Modified = true;
    m_host.pageImageChanged(doc);
    return result;
}

// Returns 0 when the page was replaced, 1 when the user chose to keep the old one, and otherwise
// the library's detail code or -1.
int CKvViewDocs::ReloadFromFile(CKvViewDoc& doc, const std::string& path, int page)
{
    // The page is read anew: floating pieces of the old one go.
    RemovePieces(doc, 0);
    doc.PendingPaste = false;
    IImageFileIO* io = m_factory();
    if (!io)
        return -1;
    Released ioHolder{io};
    DWORD detail = 0;
    if (io->OpenFile(path.c_str(), TRUE, &detail) != S_OK)
        return detail ? int(detail) : -1;
    IImagePage* fresh = nullptr;
    int freshKind = 0;
    const HRESULT read = io->ReadPage(UINT(std::max(page, 1)), &fresh, &freshKind, &detail);
    io->CloseFile();
    if (read != S_OK || !fresh)
        return detail ? int(detail) : -1;
    // This holder is declared after the one for the file object, so the page is released before
    // the object that read it.
    Released freshHolder{fresh};

    SIZE newSize{};
    fresh->GetSize(&newSize, TRUE);
    DWORD objects = 0, freshObjects = 0;
    doc.Page->GetObjectCount(&objects);
    fresh->GetObjectCount(&freshObjects);
    // The old objects are carried over only when the new page brings none, so nothing is doubled.
    // The user is asked first if any object would lie wholly outside the new size; any answer but
    // 1 drops the edited file and keeps the page.
    if (objects && !freshObjects) {
        bool outside = false;
        for (DWORD i = 1; i <= objects; ++i) {
            ANNOTOBJ* o = nullptr;
            if (doc.Page->GetObject(i, &o, &detail) == S_OK && o && !boxesMeet(o->rect, newSize.cx, newSize.cy))
                outside = true;
        }
        if (outside && m_host.message(1291, 1, {}) != 1) {
            removeFile(path);
            return 1;
        }
        for (DWORD i = 1; i <= objects; ++i) {
            ANNOTOBJ* o = nullptr;
            ANNOTOBJ* copy = nullptr;
            DWORD index = 0;
            if (doc.Page->GetObject(i, &o, &detail) != S_OK || !o)
                continue;
            if (!boxesMeet(o->rect, newSize.cx, newSize.cy))
                continue;
            // The old page keeps its own object, so the new page is given a copy. If it refuses
            // the copy, the copy still belongs to this code and is freed; free accepts the null
            // left by a failed CopyObject.
            if (doc.Page->CopyObject(o, &copy, &detail) != S_OK || !copy ||
                fresh->AddObject(&copy, &index, &detail) != S_OK) {
                std::free(copy);
                removeFile(path);
                return -1;
            }
        }
    }
    doc.Modified = true;

    // The new image as the page's work file: written beside, then renamed over the old one.
    DWORD kind = 0, count = 0;
    // Kind and page count are read from the old page because loading the new work file below needs
    // them again.
    doc.Page->GetKind(&kind);
    doc.Page->GetPageCount(&count);
    const bool kvp = isKvp(int(kind));
    const std::string temp = newTempName();
    IImageFileIO* writer = temp.empty() ? nullptr : m_factory();
    Released writerHolder{writer};
    bool ok = writer && writer->OpenFile(temp.c_str(), FALSE, &detail) == S_OK;
    if (ok) {
        ok = writer->SaveFile(fresh, 0, 0, kvp ? ZUV_FILE_KVP_10 : ZUV_FILE_BMP, &detail) == S_OK;
        writer->CloseFile();
    }
    const std::string target = workFile(doc.Page, false);
    // The pixel file's name is taken before loading, since the page may name a different one
    // afterwards. The old file is removed only if the name really changed; otherwise the file in
    // use would be deleted.
    const std::string oldPixels = kvp ? workFile(doc.Page, true) : std::string();
    ok = ok && !target.empty() && moveOver(temp, target);
    if (ok && kvp) {
        ok = doc.Page->LoadKvpPage(target.c_str(), kind, count, DWORD(doc.PageNumber), &detail) == S_OK;
        if (ok && oldPixels != workFile(doc.Page, true))
            removeFile(oldPixels);
    } else if (ok) {
        ok = doc.Page->LoadBitmapFile(target.c_str(), kind, count, DWORD(doc.PageNumber), &detail) == S_OK;
        DWORD rotation = 0;
        doc.Page->GetRotation(&rotation);
        // The new picture is already the right way up, so the page's rotation is brought back to
        // zero by completing the turn: a page at 90 is turned by another 270.
        if (ok && rotation)
            doc.Page->Rotate(360 - rotation, &detail);
        DWORD n = 0;
        fresh->GetObjectCount(&n);
        // A BMP can't carry annotation objects, so they are copied over from the page that was
        // read. The KVP branch loads its container instead and needs no such step.
        for (DWORD i = 1; ok && i <= n; ++i) {
            ANNOTOBJ* o = nullptr;
            ANNOTOBJ* copy = nullptr;
            DWORD index = 0;
            if (fresh->GetObject(i, &o, &detail) == S_OK && o && fresh->CopyObject(o, &copy, &detail) == S_OK && copy)
                if (doc.Page->AddObject(&copy, &index, &detail) != S_OK)
                    std::free(copy);
        }
    }
    if (!ok) {
        removeFile(temp);
        removeFile(path);
        return -1;
    }
    m_host.pageImageChanged(doc);
    return 0;
}

// Mode 200 writes all pages, mode 100 asks the user when there are several, and mode 300 writes
// just the given page. Returns 1 for a single page, the page count for all pages and -1 on failure
// or cancel.
int CKvViewDocs::SaveForOutput(CKvViewDoc& doc, const std::string& path, int mode, int kind)
{
    if (mode != 100 && mode != 200 && mode != 300)
        return -1;
    bool allPages = mode == 200 && doc.PageCount > 1;
    if (mode == 100 && doc.PageCount > 1) {
        // The linked-pages dialog, preset to the page shown.
        const int pages = m_host.askLinkedPages();
        if (pages < 0)
            return -1;
        allPages = pages == 0;
    }
    // Turns a detail code into the user's message and always answers -1, so callers can return it
    // directly. Codes not listed give no message.
    auto failed = [&](DWORD detail) {
        switch (detail) {
        case IFIO_ERR_MEMORY: m_host.message(4353, 0, {}); break;
        case IFIO_ERR_GENERAL: m_host.message(4355, 0, "OnSaveDocument,OpenFile()"); break;
        case IFIO_ERR_FORMAT: m_host.message(4615, 0, {}); break;
        case IFIO_ERR_DISK_FULL: m_host.message(4356, 0, {}); break;
        case IFIO_ERR_DEPTH: m_host.message(4616, 0, {}); break;
        case IFIO_ERR_OPEN:
        case IFIO_ERR_WRITE: m_host.message(4622, 0, {}); break;
        default: break;
        }
        return -1;
    };
    auto saveOne = [&](IImageFileIO* io, CKvViewDoc& page, UINT index, int as, bool option) {
        // Objects deleted while the undo record lasts must not reach the export.
        m_host.finishEditing(page);
        // Pending edits are committed, floating pieces included, so that the written page matches
        // what is shown. Unmodified pages skip this.
        if (page.Modified)
            CommitEdits(page, true, true, true);
        if (option)
            io->SetSaveOption(1);
        DWORD detail = 0;
        if (io->SaveFile(page.Page, index, 0, as, &detail) != S_OK)
            return failed(detail);
        return 0;
    };
    // On failure the object is released and the pointer cleared. On success the caller has to
    // close and release it.
    auto openFor = [&](IImageFileIO*& io) {
        io = m_factory();
        DWORD detail = 0;
        if (!io)
            return -1;
        if (io->OpenFile(path.c_str(), FALSE, &detail) != S_OK) {
            io->Release();
            io = nullptr;
            return failed(detail);
        }
        return 0;
    };

    if (!allPages) {
        IImageFileIO* io = nullptr;
        if (openFor(io) != 0)
            return -1;
        const int r = saveOne(io, doc, 0, kind, false);
        io->CloseFile();
        io->Release();
        return r == 0 ? 1 : -1;
    }
    // All pages, through one server object, page i as index i. TIFF pages (kinds 3, 6, 7, 8), and
    // KVP pages asked for as TIFF, are written as the asked TIFF kind, or as G3 (7) when the asked
    // kind is no TIFF kind; KVP pages otherwise in the asked kind. (The server builds a multi-page
    // file from the page indexes of one object; it has no append to a closed file.)
    const bool tiffTarget = kind == 6 || kind == 7 || kind == 8;
    IImageFileIO* shared = nullptr;
    if (openFor(shared) != 0)
        return -1;
    int result = doc.PageCount;
    for (int i = 1; i <= doc.PageCount; ++i) {
        // Each page has to be found as a document of its own under the same path. The first one
        // that is absent or can't be written ends the loop, and the result becomes -1 instead of
        // the page count.
        CKvViewDoc* page = FindPageDocument(doc.PathName, i);
        if (!page) {
            m_host.message(4355, 0, "OnSaveDocument(pp==page)");
            result = -1;
            break;
        }
        const int k = page->FileKind;
        // Kind 3 counts as TIFF for a page but not as a target: a page of kind 3 asked for as 3 is
        // written as 7, and asked for as 6 it is written as 6.
        const bool tiffPage = k == 3 || k == 6 || k == 7 || k == 8;
        int as = kind;
        if (tiffPage || (isKvp(k) && tiffTarget))
            as = tiffTarget ? kind : 7;
        else if (!isKvp(k)) {
            // Pages of other kinds are never written: the output ends here without looping.
            result = -1;
            break;
        }
        if (saveOne(shared, *page, UINT(i), as, false) != 0) {
            result = -1;
            break;
        }
    }
    // The loop leaves by break and never by return, so the shared object is closed and released
    // after a failure too.
    shared->CloseFile();
    shared->Release();
    return result;
}

} // namespace kvview
