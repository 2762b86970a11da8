// CZuvFileOperate: deskew and dust removal of two-colour pages, and their undo.

#include "filing/control/zuvfileope.h"

#include "filing/catalog/zuvcatalog.h"
#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvmkhtml.h"
#include "filing/control/zuvpagecoding_p.h"
#include "filing/control/zuvpagerows_p.h"

#include "imaging/family/V7azovur/v7azovur.h"
#include "filing/kvpcom/kvpcom.h"
#include "filing/control/zuvkvpfile_p.h"
#include "platform/com/com.h"
#include "imaging/thumbnails/zuvlead.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/fileops/undo.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace zuvctl;
namespace fs = std::filesystem;
namespace fo = kv::fileops;

namespace {

// The two entry points taken from V7azovur.so. Either stays null when the library or its symbol
// cannot be found, so they have to be tested before a call.
struct FileOpDeskew {
    DeSkewProc deskew = nullptr;
    DeSpeckProc despeck = nullptr;
};

// The library is looked up beside the module that holds this very function, whose address
// identifies it. The static local runs the lookup once per process and keeps its result, a failed
// load included, so a library put in place later is not noticed until a restart. The module is not
// unloaded here, which keeps the pointers valid.
const FileOpDeskew& fileOpDeskew()
{
    static const FileOpDeskew lib = [] {
        FileOpDeskew l;
        const fs::path folder = kv::paths::moduleDir(reinterpret_cast<const void*>(&fileOpDeskew));
        if (HMODULE m = LoadLibraryA((folder / "V7azovur.so").c_str())) {
            l.deskew = reinterpret_cast<DeSkewProc>(GetProcAddress(m, "DeSkew"));
            l.despeck = reinterpret_cast<DeSpeckProc>(GetProcAddress(m, "DeSpeck"));
        }
        return l;
    }();
    return lib;
}

bool fileOpExtIs(const char* extension, const char* wanted) { return ::strcasecmp(extension, wanted) == 0; }

// The page held by the image-file object, deskewed (kind 1) or cleared of specks (other kinds),
// as a new packed DIB handed back to the object. False when the page cannot be processed.
bool fileOpProcessPage(int kind, CKvessaImageFile& lead)
{
    // Both entry points are demanded although one call uses just one of them: a library with
    // DeSkew alone makes dust removal and deskew fail alike.
    const FileOpDeskew& lib = fileOpDeskew();
    if (!lib.deskew || !lib.despeck) return false;
    HGLOBAL page = lead.CopyPage();
    if (!page) return false;
    // Frees the page copy on every way out. Unlocking is still done by hand, so a new early return
    // after the GlobalLock below needs its own GlobalUnlock.
    struct Free {
        HGLOBAL h;
        ~Free()
        {
            if (h) GlobalFree(h);
        }
    } freePage {page};
    auto* bytes = static_cast<uint8_t*>(GlobalLock(page));
    if (!bytes) return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    const SIZE_T size = GlobalSize(page);
    const INT width = header.biWidth, height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // One-bit rows are padded to whole 32-bit words: a width of 1728 gives 54 words or 216 bytes,
    // a width of 1729 gives 55 words or 220 bytes.
    const INT stride = ((width + 31) / 32) * 4;
    // A biClrUsed of 0 stands for the full palette, which is two entries at one bit per pixel.
    // With a 40-byte header the rows then start at 40 + 4 * 2 = 48.
    const size_t colours = header.biClrUsed ? header.biClrUsed : 2;
    const size_t rowsAt = header.biSize + 4 * colours;
    // Besides the depth, this checks that palette and rows really lie inside the block. The copies
    // further down rely on it and do no bounds checks of their own.
    if (header.biBitCount != 1 || width < 1 || height < 1 || colours > 2 ||
        rowsAt + size_t(stride) * size_t(height) > size) {
        GlobalUnlock(page);
        return false;
    }
    // Colour 0 light: a set bit is black.
    const INT polarity = bytes[header.biSize] != 0 ? 1 : 0;
    // The processing works in a buffer of at least twice the page (the deskewed canvas may be
    // larger than the page) and 2 MiB.
    const size_t pageBytes = size_t(stride) * size_t(height);
    // For a page of 1728 x 2200 the rows take 216 * 2200 = 475200 bytes; twice that is 950400, so
    // the 2 MiB minimum decides. The page's own rows go to the front of the buffer.
    std::vector<BYTE> work(std::max<size_t>(2 * pageBytes, size_t(2) << 20));
    std::memcpy(work.data(), bytes + rowsAt, pageBytes);
    // Dust removal reports no new size, so these starting values are what describes its result;
    // deskew overwrites them with the size of its canvas.
    INT outWidth = width, outHeight = height, outStride = stride;
    if (kind == 1) {
        double angle = 0;
        // Deskew reads from one buffer and writes to another, hence the separate source copy. Dust
        // removal changes the rows in place and needs none.
        std::vector<BYTE> source(work.begin(), work.begin() + long(pageBytes));
        if (lib.deskew(source.data(), width, height, stride, work.data(), &outWidth, &outHeight, &outStride, &angle,
                       polarity) != 0) {
            GlobalUnlock(page);
            return false;
        }
    } else if (lib.despeck(work.data(), width, height, stride, polarity) != 0) {
        GlobalUnlock(page);
        return false;
    }
    // Computed from the size after processing, since a deskewed page may have other dimensions and
    // another stride than the one read.
    const size_t outBytes = size_t(outStride) * size_t(outHeight);
    HGLOBAL result = GlobalAlloc(GMEM_MOVEABLE, rowsAt + outBytes);
    auto* out = result ? static_cast<uint8_t*>(GlobalLock(result)) : nullptr;
    if (!out) {
        GlobalUnlock(page);
        if (result) GlobalFree(result);
        return false;
    }
    // Header and palette are taken over first and the header is then replaced by the adjusted one,
    // so colours, resolution and the remaining header fields stay those of the source page.
    std::memcpy(out, bytes, rowsAt);
    BITMAPINFOHEADER made = header;
    made.biWidth = outWidth;
    // The sign carries the row order and has to survive: a page stored with height -2200 that
    // comes back 2300 rows high gets -2300.
    made.biHeight = header.biHeight < 0 ? -outHeight : outHeight;
    made.biSizeImage = DWORD(outBytes);
    std::memcpy(out, &made, sizeof made);
    std::memcpy(out + rowsAt, work.data(), outBytes);
    GlobalUnlock(result);
    GlobalUnlock(page);
    const bool taken = lead.TakePage(result) == 0;
    GlobalFree(result);
    return taken;
}

// Holds one page reference and releases it when the scope ends, so the early returns and each turn
// of a page loop need no Release of their own.
struct ZuvKvpFilePage {
    IKvpPage* page = nullptr;
    ~ZuvKvpFilePage()
    {
        if (page) page->Release();
    }
};

// Gives 0 when the page or its depth cannot be had. As 0 is not 1, the search for two-colour pages
// passes over such a page instead of failing.
long fileOpKvpBits(IKvpFile* file, long page)
{
    ZuvKvpFilePage p;
    long kind = 0, status = 0, bits = 0;
    if (file->GetImageIF(page, &p.page, &kind, &status) < 0 || !p.page || p.page->GetBitCount(&bits) < 0) return 0;
    return bits;
}

} // namespace

CZuvFileOperate::CZuvFileOperate(CWnd* owner, int noCatalog) : m_owner(owner), m_noCatalog(noCatalog)
{
    // The setting is an index that picks which of three sizes to read. A value outside 0 to 2
    // leaves the member at its initial 100.
    const int which = readSettingInt("THUMBSIZE", 0, true);
    if (which == 0) m_thumbSize = readSettingInt("ThumbSize0", 100, true);
    else if (which == 1) m_thumbSize = readSettingInt("ThumbSize1", 160, true);
    else if (which == 2) m_thumbSize = readSettingInt("ThumbSize2", 50, true);
}

CZuvFileOperate::~CZuvFileOperate() = default;

void CZuvFileOperate::SeparateFile(const char* path, char* folder, char* name, char* extension)
{
    CZuvMkHtml::SeparateFile(path, folder, name, extension);
}

// 1 rewritten, 0 left as it was (copy dropped), -1 after a message (copy kept when made).
int CZuvFileOperate::processFile(int kind, ZUV_FILEOPE_ENTRY& entry, CKvessaImageFile& lead, int stepMessage)
{
    char folder[260], name[260], extension[260];
    SeparateFile(entry.path, folder, name, extension);
    // Emptied before any early return, because UndoFileOperate takes an empty path as the sign
    // that the file was left alone and skips the entry.
    entry.temporary[0] = 0;
    if (fileOpExtIs(extension, "DCX") || fileOpExtIs(extension, "PCD") || entry.pageCount < 1) return 0;
    if (fileOpExtIs(extension, "KVP")) return processKvpFile(kind, entry, stepMessage);
    // Only a file with a two-colour page is touched.
    bool any = false;
    // The search stops at the first two-colour page. A page whose information cannot be read
    // merely does not count here, but it ends the operation with a message once the file is being
    // rewritten below.
    for (int page = 1; page <= entry.pageCount && !any; ++page)
        any = lead.FileInfo(entry.path, page) == 0 && lead.BitsPerPixel() == 1;
    if (!any) return 0;
    auto copy = fo::makeVerifiedBackup(entry.path, "~fo");
    if (!copy) {
        message(stepMessage, 0, "Save");
        return -1;
    }
    // Noted as soon as the copy exists, so that the entry still names it when a later step fails.
    copyText(entry.temporary, sizeof entry.temporary, copy->c_str());
    auto made = fo::createTempFile("~fo", std::string(".") + extension);
    if (!made) {
        message(stepMessage, 0, "Save");
        return -1;
    }
    // Removes the half-built work file on every failing return. Once the work file has replaced
    // the original, its path is cleared so that nothing is unlinked.
    struct Work {
        fs::path path;
        ~Work()
        {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } work {*made};
    ::unlink(work.path.c_str());
    // Every page is written back in the coding its file stored it in (a Group 4 page stays Group 4,
    // an LZW page LZW); a TIFF page that is not processed and whose stored data the file hands out
    // (a JPEG page) goes over as it is stored, not coded again.
    const bool tiff = fileOpExtIs(extension, "tif") || fileOpExtIs(extension, "tiff");
    std::unique_ptr<TiffPageCodings> codings;
    if (tiff) codings = std::make_unique<TiffPageCodings>(entry.path);
    // Pages count from 1 and pageFlags from 0, so page 3 sets pageFlags[2].
    for (int page = 1; page <= entry.pageCount; ++page) {
        lead.ReleasePage();
        if (lead.FileInfo(entry.path, page) != 0) {
            message(stepMessage, 0, "Load");
            return -1;
        }
        const bool twoColour = lead.BitsPerPixel() == 1;
        if (tiff && !twoColour) {
            IMG_PAGEIO2 stored {};
            // When the stored data is not available as JPEG, control falls through to the ordinary
            // path below, where the page is loaded and saved again.
            if (lead.LoadStoredPage(entry.path, page, IMG_KIND_JPEG, stored)) {
                HeldBlock data {stored.raw};
                if (lead.SaveStoredPage(work.path.c_str(), stored, page, false) != 0) {
                    message(stepMessage, 0, "Save");
                    return -1;
                }
                continue;
            }
        }
        if (lead.LoadPage(entry.path, page) != 0) {
            message(stepMessage, 0, "Load");
            return -1;
        }
        if (twoColour) {
            if (!fileOpProcessPage(kind, lead)) {
                message(stepMessage, 0, "WriteImage");
                return -1;
            }
            if (entry.pageFlags) entry.pageFlags[page - 1] = 1;
        }
        const int saved = codings ? codings->Save(lead, page, 0, work.path.string(), page, false)
                                  : lead.SavePage(work.path.c_str(), lead.SameFormatCode(), page > 1);
        // Done before the save result is tested, so the page is let go on failure too.
        lead.ReleasePage();
        if (saved != 0) {
            message(stepMessage, 0, "Save");
            return -1;
        }
    }
    struct stat st {};
    // The mode has to be read before the replacement, because afterwards the path names the new
    // file. The mask used later drops the file type and keeps the permission bits: 0100644 becomes
    // 0644.
    const bool known = ::stat(entry.path, &st) == 0;
    // Up to this call the user's file has only been read, so each earlier failure leaves its
    // content as it was.
    if (!fo::replaceFile(entry.path, work.path)) {
        message(stepMessage, 0, "Save");
        return -1;
    }
    work.path.clear();
    if (known) ::chmod(entry.path, st.st_mode & 07777);
    return 1;
}

// A KVP file through the KVP COM class: each two-colour page read, straightened (kind 1) or
// cleared of specks, written back and every page saved in order into a new container beside the
// file, which then replaces it in one rename.
int CZuvFileOperate::processKvpFile(int kind, ZUV_FILEOPE_ENTRY& entry, int stepMessage)
{
    long count = 0;
    bool any = false;
    {
        // The search has a scope of its own, so this container object is gone before the copy is
        // made and the file is opened again.
        ZuvKvpFile source(entry.path, 1);
        if (!source.open) {
            message(stepMessage, 0, "OpenFile");
            return -1;
        }
        // If the count cannot be read it stays 0, the loop finds nothing and the file is left
        // alone.
        source.file->GetPageCount(&count);
        count = std::min<long>(count, entry.pageCount);
        for (long page = 1; page <= count && !any; ++page) any = fileOpKvpBits(source.file, page) == 1;
    }
    if (!any) return 0;
    auto copy = fo::makeVerifiedBackup(entry.path, "~fo");
    if (!copy) {
        message(stepMessage, 0, "Save");
        return -1;
    }
    copyText(entry.temporary, sizeof entry.temporary, copy->c_str());
    auto made = fo::createTempFile("~fo", ".kvp");
    if (!made) {
        message(stepMessage, 0, "Save");
        return -1;
    }
    struct Work {
        fs::path path;
        ~Work()
        {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } work {*made};
    {
        // Both containers live only within this block: they must be closed before the work file
        // takes the place of the source.
        ZuvKvpFile source(entry.path, 1);
        ZuvKvpFile target(work.path.c_str(), 0);
        if (!source.open || !target.open) {
            message(stepMessage, 0, "OpenFile");
            return -1;
        }
        for (long page = 1; page <= count; ++page) {
            ZuvKvpFilePage p;
            long format = 0, status = 0, bits = 0;
            if (source.file->GetImageIF(page, &p.page, &format, &status) < 0 || !p.page) {
                message(stepMessage, 0, "GetImageIF");
                return -1;
            }
            // A failure here leaves bits at 0, and the page is then saved without processing.
            p.page->GetBitCount(&bits);
            if (bits == 1) {
                long width = 0, height = 0;
                p.page->GetSize(&width, &height, 0);
                const size_t pageBytes = size_t((width + 31) / 32) * 4 * size_t(height);
                std::vector<BYTE> buffer(std::max<size_t>(2 * pageBytes, size_t(2) << 20));
                if (p.page->ReadImage(nullptr, buffer.data(), 0, &status) < 0) {
                    message(stepMessage, 0, "ReadImage");
                    return -1;
                }
                // The order is read, request, write. A refused request skips WriteImage through
                // the short circuit, and either failure ends the file with the same message.
                const HRESULT asked = kind == 1 ? p.page->Deskew(1, &status) : p.page->RemoveDust(1, &status);
                if (asked < 0 || p.page->WriteImage(nullptr, nullptr, buffer.data(), 0, &status) < 0) {
                    message(stepMessage, 0, "WriteImage");
                    return -1;
                }
                if (entry.pageFlags) entry.pageFlags[page - 1] = 1;
            }
            if (count > 1) p.page->SetPageCount(count);
            // The first page is passed as 0 and later ones by their number, so three pages give 0,
            // 2, 3.
            if (target.file->SaveFile(p.page, page == 1 ? 0 : page, 0, 18, &status) < 0) {
                message(stepMessage, 0, "SaveFile");
                return -1;
            }
            // The page object's own work files go with it.
            char name[260];
            // Runs after SaveFile, which comes first in case it still needs the files. The name is
            // looked at only when its getter succeeded, since the buffer is otherwise unset.
            for (HRESULT (STDMETHODCALLTYPE IKvpPage::*get)(char*) : {&IKvpPage::GetWorkFile1, &IKvpPage::GetWorkFile2})
                if ((p.page->*get)(name) >= 0 && name[0]) ::unlink(name);
        }
    }
    struct stat st {};
    const bool known = ::stat(entry.path, &st) == 0;
    if (!fo::replaceFile(entry.path, work.path)) {
        message(stepMessage, 0, "Save");
        return -1;
    }
    work.path.clear();
    if (known) ::chmod(entry.path, st.st_mode & 07777);
    return 1;
}

short CZuvFileOperate::FileOperate(int kind, ZUV_FILEOPE_INFO* info)
{
    if (!info || info->count < 1 || !info->entries) return -1;
    const int step = kind == 1 ? 5635 : 5638;
    char folder[260], name[260], extension[260];
    SeparateFile(info->entries[0].path, folder, name, extension);
    // One catalog, that of the first entry's folder, serves the whole call. With m_noCatalog set
    // the pointer stays null, and the row updates are skipped while the files are still processed.
    std::unique_ptr<CZuvCatalog> catalog;
    if (!m_noCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (OpenPageCatalog(*catalog, folder, step, "CatalogError") != 0) return -1;
    }
    // Nothing closes the catalog automatically in this function, so every return after this point
    // calls close first.
    auto close = [&] {
        if (catalog) catalog->CloseDatabase(0);
    };
    std::unique_ptr<CKvessaImageFile> lead(static_cast<CKvessaImageFile*>(zuv_NewLead(m_owner)));
    if (!lead) {
        close();
        message(kMsgNoMemory);
        return -1;
    }
    for (int i = 0; i < info->count; ++i) {
        ZUV_FILEOPE_ENTRY& e = info->entries[i];
        e.done = 0;
        // The first failure ends the call: earlier entries keep done at 1, and info->count still
        // holds the number of entries because it is updated only at the end.
        const int r = processFile(kind, e, *lead, step);
        if (r < 0) {
            close();
            return -1;
        }
        if (r == 0) continue;
        // Follows the replacement of the file, since the rows are to describe the new content. The
        // undo goes by the entry's temporary path, not by done, so an entry that fails here can
        // still be restored.
        if (catalog && RebuildPageRows(*catalog, e.path, e.pageCount, e.pageFlags, lead.get(), m_owner, step) != 0) {
            close();
            return -1;
        }
        e.done = 1;
    }
    close();
    int done = 0;
    for (int i = 0; i < info->count; ++i) done += info->entries[i].done == 1;
    info->count = done;
    return 0;
}

short CZuvFileOperate::UndoFileOperate(int kind, ZUV_FILEOPE_INFO* info)
{
    if (!info || info->count < 1 || !info->entries) return -1;
    const int step = kind == 1 ? 5635 : 5638;
    // Every copy is checked before any file is touched.
    for (int i = 0; i < info->count; ++i) {
        const ZUV_FILEOPE_ENTRY& e = info->entries[i];
        if (!e.temporary[0]) continue;
        struct stat st {};
        // The check asks only that each copy exists as a regular file; one missing copy refuses
        // the whole undo while every file is still unchanged.
        if (::stat(e.temporary, &st) != 0 || !S_ISREG(st.st_mode)) {
            message(step, 0, "Load");
            return -1;
        }
    }
    char folder[260], name[260], extension[260];
    SeparateFile(info->entries[0].path, folder, name, extension);
    std::unique_ptr<CZuvCatalog> catalog;
    if (!m_noCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (OpenPageCatalog(*catalog, folder, step, "Open") != 0) return -1;
    }
    auto close = [&] {
        if (catalog) catalog->CloseDatabase(0);
    };
    std::unique_ptr<CKvessaImageFile> lead(static_cast<CKvessaImageFile*>(zuv_NewLead(m_owner)));
    for (int i = 0; i < info->count; ++i) {
        ZUV_FILEOPE_ENTRY& e = info->entries[i];
        if (!e.temporary[0]) continue;  // a file the operation left alone
        if (!fo::restoreBackup(e.temporary, e.path)) {
            close();
            message(step, 0, "Save");
            return -1;
        }
        ::unlink(e.temporary);
        // Cleared once the copy has been used up, so a repeated call after a later failure skips
        // this entry and goes on with those not yet restored.
        e.temporary[0] = 0;
        // The extra file's catalog entry goes before the file itself. Without a catalog the file
        // is still removed.
        if (e.removeExtra == 1) {
            if (catalog) catalog->DeleteCatalog(e.extra, 0);
            ::unlink(e.extra);
        } else if (catalog &&
                   RebuildPageRows(*catalog, e.path, e.pageCount, e.pageFlags, lead.get(), m_owner, step) != 0) {
            close();
            return -1;
        }
    }
    close();
    return 0;
}
