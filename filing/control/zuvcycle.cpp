// The refresh cycle of a folder: DispStart opens the catalog and marks its rows, CheckGetDispInf
// keeps one file's rows in step, DispComplete drops the rows of files not seen and closes.

#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvforeign_p.h"
#include "filing/control/zuvpath.h"

#include "filing/Q7RMKFET/q7rmkfet.h"
#include "filing/folderview/kvessaview.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvmof.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

namespace {
// Keeps a folder's catalog rows in step with its files and makes their page thumbnails. For each
// file a ZUV_DATAINF record is built from its status and page count and compared with the catalog;
// then either the stored figures go to the display record, or one of three row writers (image,
// info, document) stores new or updated rows. DispStart has to come first, because the steps after
// it rely on the m_catalog, m_openMode and m_catalogEmpty it sets. Writers answer -1 for a failure
// of one file and -3 for one that spoils the cycle; m_cycleBroken carries the latter to
// DispComplete, which then drops no rows.
long g_thumbnailsMade = 0;
// How much of a refresh a crash may lose: the rows of about this long are kept at once.
constexpr int kRefreshBatchMilliseconds = 2000;
} // namespace

// The count rises once a picture has been drawn, before its features are extracted, so a thumbnail
// thrown away because that extraction failed is still counted.
extern "C" long zuvctl_ThumbnailsMade() { return g_thumbnailsMade; }

namespace zuvctl {

namespace {

// Clears the whole record first, so page, page count, paper and colours are 0 afterwards; callers
// must set their page count after this call, not before.
void fillRecord(ZUV_DATAINF* record, const char* path, const CFileStatus& st)
{
    std::memset(record, 0, sizeof *record);
    copyText(record->path, sizeof record->path, path);
    record->created = st.m_ctime;
    record->modified = st.m_mtime;
}

// Fills `local` whether or not the caller asked for the status: with a `status` pointer the file
// is read into that and copied, without one it is read straight into `local`. Callers can
// therefore go on with `local` alone.
bool statusOf(const char* path, CFileStatus* status, CFileStatus& local)
{
    CFileStatus& st = status ? *status : local;
    if (!CFileStatus::GetStatus(path, st)) {
        message(kMsgFileMissing, 0, path);
        return false;
    }
    if (status) local = *status;
    return true;
}

// A document is an HTML file: only those are asked whether they are one.
bool isDocument(const char* path) { return zuv_IsExtensionHtml(path) && Check_MOFW(path) == 1; }

// Sets a display record from figures already at hand, without asking the catalog. The bitmap
// pointer is overwritten, not freed. With no status the size and modified time keep their earlier
// values.
void fillDisplay(CZuvDisp* display, uint32_t page, uint32_t total, short bits, unsigned char paper,
                 const CFileStatus* status)
{
    if (!display) return;
    display->m_bitmap = nullptr;
    display->m_page = page;
    display->m_totalPages = total;
    display->SetColorStr(bits);
    display->SetPaperSizeStr(paper);
    if (status) {
        // The display holds 32 bits of size, so larger files stop at the maximum: 5368709120 bytes
        // show as 4294967295 instead of wrapping round to 1073741824.
        display->m_size = uint32_t(std::min<uint64_t>(status->m_size, 0xFFFFFFFFu));
        display->m_modified = status->m_mtime;
    }
}

// A failed row write: -4 memory (-3), -3 disk full (-3), anything else -1 with 5378.
int writeFailure(short r, const char* diskFullContext, const char* path)
{
    // Memory and disk space would fail the next file too, so both answer -3 and break the cycle;
    // other failures concern this file alone and answer -1, which lets the cycle go on.
    if (r == ZUV_CAT_NO_MEMORY) {
        message(kMsgNoMemory);
        return -3;
    }
    if (r == ZUV_CAT_DISK_FULL) {
        message(kMsgDiskFull, 0, diskFullContext);
        return -3;
    }
    message(kMsgCatalogWrite, 0, path);
    return -1;
}

} // namespace

// Adds the page count to the plain record. The image-file service is asked first and the foreign
// reader only when that fails; if neither gives a count, the file fails with -1.
int MakeDataInfImage(const char* path, ZUV_DATAINF* record, CFileStatus* status, CZuvManage* manage, void* handle)
{
    CFileStatus local;
    if (!statusOf(path, status, local)) return -1;
    fillRecord(record, path, local);
    if (!handle) return -1;
    short pages = 0;
    if (zuv_GetFileInf(path, 0, &pages, manage ? manage->MainWindow() : nullptr, handle) != 0) {
        // What the image-file service does not read (a PDF of another writer) may be read here.
        const int foreign = ForeignPageCount(path);
        if (foreign <= 0) return -1;
        // The count is held in a short, so it is limited before the conversion: 40000 pages become
        // 32767, where a bare cast would give -25536 and the next step would turn that into 0.
        pages = short(std::min(foreign, 0x7FFF));
    }
    record->totalPages = uint32_t(std::max<short>(pages, 0));
    return 0;
}

// Page and page count stay 0, which matches the single row WriteInfoRows stores for a file shown
// without page thumbnails.
int MakeDataInfPlain(const char* path, ZUV_DATAINF* record, CFileStatus* status)
{
    CFileStatus local;
    if (!statusOf(path, status, local)) return -1;
    fillRecord(record, path, local);
    return 0;
}

int MakeDataInfMof(const char* path, ZUV_DATAINF* record, CFileStatus* status)
{
    CFileStatus local;
    if (!statusOf(path, status, local)) return -1;
    fillRecord(record, path, local);
    // A negative answer is stored as 0 pages; WriteMofRows refuses such a document with message
    // 5378.
    record->totalPages = uint32_t(std::max(GetFiles_MOFW(path), 0));
    return 0;
}

// Names one page of a file without touching the disk. The times and the page count stay 0.
void MakeDataInfPage(const char* path, unsigned long page, ZUV_DATAINF* record)
{
    std::memset(record, 0, sizeof *record);
    copyText(record->path, sizeof record->path, path);
    record->page = uint32_t(page);
}

// Answers 1 for success and 0 for failure, unlike the 0 and -1 of the routines around it. Callers
// pass null for `features` or `topic` when they do not want that part. An unusable picture gives 0
// without a message; a failed extraction shows the memory message.
int ExtractFeature(CZuvImage* image, ISFTR* features, ISTOPIC* topic)
{
    ZUV_IMAGE* img = image ? static_cast<ZUV_IMAGE*>(*image) : nullptr;
    // The header size is tested before any header field is read, since the width, height and bit
    // depth below come straight from that block.
    if (!img || !img->header || !img->bits || img->headerSize < sizeof(BITMAPINFOHEADER)) return 0;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(img->header);
    const int32_t bits = h->biBitCount;
    const int32_t width = h->biWidth, height = h->biHeight;
    // Bytes per row of a bitmap: the bits are rounded up to whole bytes, then to a multiple of 4.
    // A row of 10 pixels at 24 bits is 240 bits, 30 bytes, so 32; a row of 33 pixels at 1 bit is 5
    // bytes, so 8.
    const int32_t stride = ((width * bits + 7) / 8 + 3) & ~3;
    int32_t colours = 0;
    const KV_RGBQUAD* palette = nullptr;
    if (bits <= 8) {
        // A colour count of 0 in the header means the full palette for the depth: 2, 16 or 256
        // entries.
        colours = h->biClrUsed ? int32_t(h->biClrUsed) : bits == 1 ? 2 : bits == 4 ? 16 : 256;
        // The palette has to lie inside the header block, or the extraction would read past it. An
        // 8-bit picture with all 256 colours needs 40 + 1024 = 1064 bytes.
        if (img->headerSize < sizeof(BITMAPINFOHEADER) + 4u * uint32_t(colours)) return 0;
        palette = reinterpret_cast<const KV_RGBQUAD*>(static_cast<const uint8_t*>(img->header) + h->biSize);
    }
    if (gazou_tokutyou_tyuusyutu(static_cast<const uint8_t*>(img->bits), width, height, stride, bits, palette, colours,
                                 features, topic) != 0) {
        message(kMsgNoMemory);
        return 0;
    }
    return 1;
}

// Draws one page (counted from 1) and extracts its features and topic. The caller owns the
// returned image and must delete it, which the callers here do by putting it in an ImagePtr. Null
// means failure.
CZuvImage* MakeCatalogThumb(const char* path, int page, void* handle, CZuvManage* manage, ZUV_FILEINF* info,
                            ISFTR* features, ISTOPIC* topic)
{
    ImagePtr image(new (std::nothrow) CZuvImage());
    if (!image) {
        message(kMsgNoMemory);
        return nullptr;
    }
    const ZUV_AREA size = manage ? manage->GetCreateImageSize() : ZUV_AREA {240, 240};
    // Results -4 (memory) and -3 (disk full) are final. After another failure a file of a foreign
    // kind gets a second try, whose result replaces this one, so the messages below speak of the
    // last attempt.
    int r = zuv_THM_MkThumbData2(path, short(page), int(size.cx), int(size.cy), image.get(),
                                 manage ? manage->MainWindow() : nullptr, info, handle, 0);
    // KVP containers and PDFs of other writers are not the image-file service's to draw.
    if (r != 0 && r != -4 && r != -3 && IsForeignKind(path))
        r = ForeignPagePicture(path, page, int(std::max(size.cx, size.cy)), image.get(), info);
    // Result -5 gives null without a message; the other failures are told to the user here, so
    // callers add none of their own.
    if (r != 0) {
        if (r == -4) message(kMsgNoMemory);
        else if (r == -3) message(kMsgThumbDiskFull);
        else if (r != -5) message(kMsgStepFailed, 0, "MkThumbData");
        return nullptr;
    }
    ++g_thumbnailsMade;
    if (!ExtractFeature(image.get(), features, topic)) return nullptr;
    // Ownership passes to the caller only here; on the earlier returns the ImagePtr frees the
    // picture.
    return image.release();
}

// Writes page 1 from the caller's picture or from one made here, then draws and writes pages 2 to
// totalPages in order. With `update` the existing rows are rewritten in place; without it rows are
// added and finally completed by WriteCatalogEnd.
int WriteImageRows(CZuvCtrl* ctrl, CZuvCatalog* catalog, int update, const char* path, const char* origin,
                   CZuvImage* image, ISTOPIC* topic, ZUV_FILEINF* info, CZuvDisp* display, CFileStatus* status,
                   unsigned long totalPages)
{
    CZuvManage* manage = ctrl->m_manage;
    if (display) display->m_bitmap = nullptr;
    void* handle = manage ? manage->GetLeadTools() : nullptr;
    if (!handle) return -1;
    // Features are stored unless the setting is 1. A setting that cannot be read counts as 0, so
    // features are then wanted.
    const bool wantFeatures = readSettingInt("ImageFind", 0, true) != 1;
    ISFTR blob {};
    ISTOPIC localTopic {};
    ZUV_FILEINF localInfo {};
    ImagePtr made;
    CZuvImage* thumb = image;
    if (ctrl->m_pageStep && totalPages > 1) ctrl->m_pageStep(1, totalPages);
    if (image) {
        // A caller that hands over its picture has usually extracted the topic already, and then
        // only the features are still missing; a null argument leaves out the part not needed.
        if (!ExtractFeature(image, wantFeatures ? &blob : nullptr, topic ? nullptr : &localTopic)) return -1;
    } else {
        made.reset(MakeCatalogThumb(path, 1, handle, manage, &localInfo, wantFeatures ? &blob : nullptr, &localTopic));
        if (!made) return -1;
        thumb = made.get();
    }
    // The caller's file information describes the caller's picture, so it is used only together
    // with that picture; otherwise the figures come from the thumbnail made here.
    const ZUV_FILEINF& fi = info && image ? *info : localInfo;
    ISTOPIC* useTopic = topic ? topic : &localTopic;

    ZUV_DATAINF record {};
    copyText(record.path, sizeof record.path, path);
    record.page = 1;
    record.totalPages = uint32_t(totalPages);
    record.paperSize = fi.paperCode;
    record.colourBits = fi.colourBits;
    record.mark = 1;
    record.created = status ? status->m_ctime : 0;
    record.modified = status ? status->m_mtime : 0;
    // The topic goes with page 1 alone; later pages pass null for it. The origin is handed over
    // only for new rows, as an update has no parameter for it.
    short r = update ? catalog->UpdateCatalog(&record, useTopic, wantFeatures ? &blob : nullptr, thumb, 1)
                     : catalog->WriteCatalog(&record, useTopic, wantFeatures ? &blob : nullptr, thumb, origin);
    // Frees page 1's picture, if it was made here, before the others are drawn, so a long file
    // does not hold two at once. `thumb` may point at it and must not be used below this line.
    made.reset();
    uint32_t failedPage = 0;
    int result = 0;
    if (r != 0) {
        result = writeFailure(r, catalog->CatalogFolder().c_str(), path);
        failedPage = 1;
    } else {
        // The display record takes page 1's figures as soon as that row is stored, so it is filled
        // even when a later page fails.
        fillDisplay(display, 1, uint32_t(totalPages), fi.colourBits, fi.paperCode, status);
        for (unsigned long page = 2; page <= totalPages; ++page) {
            if (ctrl->m_pageStep) ctrl->m_pageStep(page, totalPages);
            ZUV_FILEINF pi {};
            ISFTR pageBlob {};
            ImagePtr t(MakeCatalogThumb(path, int(page), handle, manage, &pi, wantFeatures ? &pageBlob : nullptr, nullptr));
            // A page that cannot be drawn ends the loop but leaves `result` at 0: the rows written
            // so far stay and the file counts as done. A row that cannot be written, below, does
            // make the file fail.
            if (!t) {
                failedPage = uint32_t(page);
                break;
            }
            // One record serves all pages: path, times, mark and total stay the same, and only the
            // page number, paper and colours change from row to row.
            record.page = uint32_t(page);
            record.paperSize = pi.paperCode;
            record.colourBits = pi.colourBits;
            r = update ? catalog->UpdateCatalog(&record, nullptr, wantFeatures ? &pageBlob : nullptr, t.get(), 1)
                       : catalog->WriteCatalog(&record, nullptr, wantFeatures ? &pageBlob : nullptr, t.get(), origin);
            if (r != 0) {
                result = writeFailure(r, catalog->CatalogFolder().c_str(), path);
                failedPage = uint32_t(page);
                break;
            }
        }
    }
    // Only added rows need completing; rows updated in place skip this.
    if (!update) {
        ZUV_DATAINF end {};
        copyText(end.path, sizeof end.path, path);
        end.page = 1;
        // Rows written before a page failed are completed with the count that was reached.
        end.totalPages = failedPage ? failedPage : uint32_t(totalPages);
        end.created = record.created;
        end.modified = record.modified;
        const short e = catalog->WriteCatalogEnd(&end);
        // A failure to complete is reported only if nothing failed before, so the user does not
        // get a second message for the same file.
        if (e != 0 && result == 0 && failedPage == 0) return writeFailure(e, catalog->CatalogFolder().c_str(), path);
    }
    return result;
}

// Stores a single row with page 0, no pages, no picture and paper code 127. It serves files that
// cannot be displayed, TIFFs with LZW pages and HTML files that are not documents.
int WriteInfoRows(CZuvCtrl*, CZuvCatalog* catalog, int update, const char* path, const char* origin,
                  CZuvDisp* display, CFileStatus* status)
{
    ZUV_DATAINF record {};
    copyText(record.path, sizeof record.path, path);
    record.paperSize = 127;
    record.mark = 1;
    record.created = status ? status->m_ctime : 0;
    record.modified = status ? status->m_mtime : 0;
    short r = update ? catalog->UpdateCatalog(&record, nullptr, nullptr, nullptr, 1)
                     : catalog->WriteCatalog2(&record, origin);
    // The same record completes the row, but only when the row went in and is a new one.
    if (r == 0 && !update) r = catalog->WriteCatalogEnd(&record);
    if (r != 0) return writeFailure(r, path, path);
    fillDisplay(display, 0, 0, 0, 127, status);
    return 0;
}

// Treats each file listed in the document as one page and draws that file's first page as the
// thumbnail. Unlike WriteImageRows it counts the rows actually stored, so that the completing
// record can carry that number.
int WriteMofRows(CZuvCtrl* ctrl, CZuvCatalog* catalog, int update, const char* path, const char* origin,
                 CZuvDisp* display, CFileStatus* status, unsigned long totalPages)
{
    CZuvManage* manage = ctrl->m_manage;
    if (display) display->m_bitmap = nullptr;
    const bool wantFeatures = readSettingInt("ImageFind", 0, true) != 1;
    std::vector<MOF_FilePathW> items(std::max<unsigned long>(totalPages, 1));
    // The page count is tested first, so the list is not asked for with a count of 0. An empty or
    // unreadable list shows message 5378 and writes nothing.
    if (totalPages == 0 || GetFilesName_MOFW(path, items.data(), int(totalPages)) != 0) {
        message(kMsgCatalogWrite, 0, path);
        return -1;
    }
    void* handle = manage ? manage->GetLeadTools() : nullptr;
    if (!handle) return -1;
    ZUV_DATAINF record {};
    copyText(record.path, sizeof record.path, path);
    record.totalPages = uint32_t(totalPages);
    record.mark = 1;
    record.created = status ? status->m_ctime : 0;
    record.modified = status ? status->m_mtime : 0;
    uint32_t reached = 0;
    int result = 0;
    for (unsigned long page = 1; page <= totalPages; ++page) {
        if (ctrl->m_pageStep && totalPages > 1) ctrl->m_pageStep(page, totalPages);
        // Pages count from 1, the list from 0.
        const char* member = items[page - 1].path;
        record.page = uint32_t(page);
        short r;
        short bits = 0;
        unsigned char paper = 127;
        // A member that cannot be displayed, or is HTML itself, still gets a row, with no picture
        // and paper code 127, so that the page numbers keep matching the places in the list.
        if (!zuv_CheckExtension(member) || zuv_IsExtensionHtml(member)) {
            record.paperSize = 127;
            record.colourBits = 0;
            r = update ? catalog->UpdateCatalog(&record, nullptr, nullptr, nullptr, 1)
                       : catalog->WriteCatalog2(&record, origin);
        } else {
            ZUV_FILEINF fi {};
            ISFTR blob {};
            ISTOPIC topic {};
            ImagePtr t(MakeCatalogThumb(member, 1, handle, manage, &fi, wantFeatures ? &blob : nullptr,
                                        page == 1 ? &topic : nullptr));
            // Members after one that cannot be drawn are not tried; `result` stays 0.
            if (!t) break;
            record.paperSize = fi.paperCode;
            record.colourBits = fi.colourBits;
            bits = fi.colourBits;
            paper = fi.paperCode;
            r = update ? catalog->UpdateCatalog(&record, page == 1 ? &topic : nullptr, wantFeatures ? &blob : nullptr,
                                                t.get(), 1)
                       : catalog->WriteCatalog(&record, page == 1 ? &topic : nullptr, wantFeatures ? &blob : nullptr,
                                               t.get(), origin);
        }
        if (r != 0) {
            result = writeFailure(r, catalog->CatalogFolder().c_str(), path);
            break;
        }
        // Set only after the row is stored, so it is the number of the last page that has one.
        reached = uint32_t(page);
        if (page == 1) fillDisplay(display, 1, uint32_t(totalPages), bits, paper, status);
    }
    // With five members and a failed write on page 4, `reached` is 3 and the completing record
    // says page 1 of 3, not of 5. If no row was stored there is nothing to complete.
    if (!update && reached > 0) {
        ZUV_DATAINF end = record;
        end.page = 1;
        end.totalPages = reached;
        catalog->WriteCatalogEnd(&end);
    }
    return result;
}

} // namespace zuvctl

using namespace zuvctl;

// An empty result can mean an empty trash or a trash that could not be listed; the caller cannot
// tell which.
std::vector<std::string> zuv_ListTrashFiles()
{
    std::vector<std::string> out;
    auto listed = kv::fileops::listTrash();
    if (!listed) return out;
    for (const kv::fileops::TrashItem& t : *listed) {
        std::error_code ec;
        // The error code form does not throw: an item that vanished or cannot be examined since
        // the listing is just left out.
        if (std::filesystem::is_regular_file(t.trashedPath, ec)) out.push_back(t.trashedPath.string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Answers the open mode (1 is read-only) or -1. It replaces the object's catalog, opens or creates
// the file, settles its state in the loop below and prepares the row marks; the catalog then stays
// open until DispComplete.
long CZuvCtrl::DispStart(int noProbe, unsigned long order)
{
    // An empty folder name is what marks the trash, so this has to be read before the trash path
    // is copied into m_folder below.
    m_trash = m_folder[0] == 0 ? 1 : 0;
    m_cancel = 0;
    m_cycleBroken = 0;
    // An object driven through its interface does not make itself the manage object's current
    // control object.
    if (!m_interfaceDriven && m_manage) {
        m_manage->m_ctrl = this;
        m_manage->m_trashShown = m_trash;
    }
    // The new catalog object is made before the old one is given up, so running out of memory here
    // leaves the object with the catalog it had.
    CZuvCatalog* catalog = new (std::nothrow) CZuvCatalog();
    if (!catalog) {
        message(kMsgNoMemory);
        return -1;
    }
    // The old catalog is closed before it is deleted, without messages, because its file may be
    // the one opened next.
    if (m_catalog && m_catalogOpen) CloseCatalog(m_catalog, 0, &m_catalogOpen, 0);
    delete m_catalog;
    m_catalog = catalog;
    if (m_trash) copyText(m_folder, sizeof m_folder, trashFolder().c_str());

    // A catalog the engine cannot read (cut short by a crash or a full disk, overwritten) would
    // leave the folder without a listing for good: it is kept aside and a new one made.
    std::string keptAside;
    const std::string catalogFile = std::string(m_folder) + (m_trash ? "/~IMTrsDB.cdb" : "/~IMCatDB.cdb");
    // If the damaged file could not be moved aside, the name is cleared and the message about a
    // rebuilt catalog is not shown.
    if (zuv_IsCatalogDamaged(catalogFile) && zuv_SetDamagedCatalogAside(catalogFile, &keptAside) != 0) keptAside.clear();

    int mode = 0;
    const int opened = OpenCatalog(catalog, m_folder, 0, &mode, m_trash, 1, 1, &m_catalogOpen, 1, noProbe);
    if (opened < 0) return -1;
    // What the old catalog held of the user's (keywords) is gone: said, never silently.
    if (!keptAside.empty()) message(kMsgCatalogRebuilt, 0, keptAside.c_str());
    m_openMode = mode;
    m_noProbe = noProbe;
    // A catalog made just now has no rows to compare with, so CheckGetDispInfStep skips the lookup
    // and writes at once.
    m_catalogEmpty = opened == 1 ? 1 : 0;

    auto fail = [&]() {
        CloseCatalog(catalog, 0, &m_catalogOpen, 1);
        return -1L;
    };
    // Checks the opened catalog until it can be used. Only a converted old layout goes round
    // again; the other results leave the loop or end the call.
    for (;;) {
        long version = 0;
        const short r = catalog->CheckInit(m_folder, &mode, m_trash, 1, &version);
        if (r == 0) break;
        // These results count as a catalog without rows, the same as one just made.
        if (r == 2 || r == ZUV_CAT_NOT_FOUND) {
            m_catalogEmpty = 1;
            break;
        }
        if (r == ZUV_CAT_OTHER_FOLDER) {
            // The catalog carries another folder's name. The name is replaced and the rows stay in
            // use, so the thumbnails need not be made again.
            const short u = catalog->UpdateFolderName(m_folder);
            if (u == 0) break;
            if (u == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
            else if (u == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, m_folder);
            else message(kMsgCatalogRead, 0, m_folder);
            return fail();
        }
        if (r == ZUV_CAT_NEWER) {
            message(kMsgNewerLayout, 0, m_folder);
            return fail();
        }
        if (r == ZUV_CAT_OLDER) {
            // The message has Yes and No buttons and 6 is Yes. With any other answer the catalog
            // is closed quietly and the folder is not started.
            if (message(kMsgOldLayout, 4, m_folder) != 6) {
                CloseCatalog(catalog, 0, &m_catalogOpen, 0);
                return -1;
            }
            const short s = catalog->ShiftFromV11L10ToV30L10();
            if (s != 0) {
                if (s == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
                else if (s == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, m_folder);
                else message(kMsgCatalogWrite, 0, m_folder);
                return fail();
            }
            int listMode = 0;
            // The converted folder's second database is opened just to delete its condition table.
            // It is opened without the open flag, so m_catalogOpen goes on describing the main
            // catalog.
            if (OpenCatalog(catalog, m_folder, 1, &listMode, 0, 1, 1, nullptr, 0, 0) < 0) {
                message(kMsgCatalogWrite, 0, m_folder);
                return fail();
            }
            catalog->DeleteConditionTable();
            catalog->CloseDatabase(1);
            // The converted catalog goes through the same check again, so a remaining problem is
            // still caught.
            continue;
        }
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL)
            message(kMsgDiskFull, 0, mode == 2 ? kv::paths::tempDir().c_str() : m_folder);
        else message(kMsgCatalogRead, 0, m_folder);
        return fail();
    }
    const long mark = catalog->RefreshMark();
    // Order 1 passes on the mark the catalog has now. Other orders pass a different one: a mark of
    // 0 gives -1, and a mark of -1 gives 0.
    catalog->CheckClear(order == 1 ? mark : (mark == 0 ? -1 : 0));
    // The rows of the whole listing are written in batches of about two seconds' work (one write
    // of the catalog file each, not one per file); closing the catalog keeps the last one.
    if (m_openMode != 1) catalog->BeginBatch();
    return m_openMode;
}

// Runs the step and adds what its result means for the cycle: -3 is remembered in m_cycleBroken,
// and -1 for a file that still exists protects its rows. The step itself returns from many places,
// so both are done here once.
long CZuvCtrl::CheckGetDispInf(const char* path, CZuvDisp* display, const char* origin)
{
    const long r = CheckGetDispInfStep(path, display, origin);
    if (r == -3) m_cycleBroken = 1;
    // A file that is there but cannot be read now (still being written, pages gone bad) keeps
    // the rows it has, keywords and all, until it reads again: the cycle's end deletes only the
    // rows of files that are gone.
    CFileStatus status;
    if (r == -1 && m_catalog && m_catalogOpen && CFileStatus::GetStatus(path, status)) m_catalog->KeepFileRows(path);
    return r;
}

// Classifies the file, builds its record, compares that with the catalog and then either reads the
// stored figures or writes rows. After the lookup, `code` tells whether rows are added (not found)
// or updated in place (changed).
long CZuvCtrl::CheckGetDispInfStep(const char* path, CZuvDisp* display, const char* origin)
{
    const int html = zuv_IsExtensionHtml(path);
    const int displayable = zuv_CheckExtension(path);
    const bool document = html && Check_MOFW(path) == 1;
    void* handle = m_manage ? m_manage->GetLeadTools() : nullptr;
    if (!handle || !m_catalog) return -1;
    // Only displayable files other than HTML are looked at for LZW. A TIFF with such pages is then
    // `plain` and gets an info row without a picture.
    int lzw = displayable && !html ? zuv_IsExistLZW(path, handle, nullptr, nullptr) : 0;
    const bool plain = !displayable || lzw == 1 || html;

    ZUV_DATAINF record {};
    CFileStatus status;
    // Documents are tested first because they are HTML and would otherwise pass as plain, losing
    // their page count.
    int built = document ? MakeDataInfMof(path, &record, &status)
              : plain    ? MakeDataInfPlain(path, &record, &status)
                         : MakeDataInfImage(path, &record, &status, m_manage, handle);
    if (built != 0) return -1;
    if (display) display->m_bitmap = nullptr;
    CZuvCatalog* catalog = m_catalog;
    // The batch is saved here, before this file's rows are touched, so a save made by this call
    // falls between two files and not in the middle of one. If it fails the cycle cannot go on,
    // hence -3.
    if (const short saved = catalog->SaveBatch(kRefreshBatchMilliseconds); saved != 0) {
        if (saved == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (saved == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, path);
        else message(kMsgCatalogWrite, 0, path);
        return -3;
    }

    short code = ZUV_CAT_NOT_FOUND;
    bool replacing = false;
    ImagePtr thumb;
    ISTOPIC topic {};
    ZUV_FILEINF info {};
    bool haveThumb = false;
    if (m_catalogEmpty) {
        if (m_openMode == 1) return -2;
    } else {
        int32_t thumbFlag = 0;
        ZUV_DATAINF shown {};
        int shownFound = 0;
        const short r = catalog->CheckCatalog(&record, 1, &thumbFlag, &shown, &shownFound);
        if (r == 0) {
            // The file is unchanged, but its thumbnails may be missing; then they are made now,
            // with update 1 because the rows exist. A memory or disk failure in there sets
            // m_cycleBroken, which turns the answer into -3.
            if (!IsThumbExist(&record, catalog, 1, path, origin, nullptr, nullptr, nullptr, display, &status,
                              record.totalPages, lzw, thumbFlag))
                return m_cycleBroken ? -3 : -1;
            // Rows with all their thumbnails were not written since the check: the figures of the
            // page last shown came with it.
            if (thumbFlag && shownFound) {
                if (display) display->m_bitmap = nullptr;
                ShowFigures(display, shown, &status);
            } else if (GetDispInf(path, display, &status, 0, 0) != 0) {
                return -1;
            }
            return m_dspKind == 0 && lzw == 1 ? 1 : 0;
        }
        if (r == ZUV_CAT_NOT_FOUND) {
            if (m_openMode == 1) return -2;
        } else if (r == ZUV_CAT_CHANGED) {
            if (m_openMode == 1) return -2;
            // The stored page count is looked up with a copy whose times are 0; `record` keeps the
            // file's new times and page count for the rows written later.
            ZUV_DATAINF copy = record;
            copy.created = 0;
            copy.modified = 0;
            const short g = catalog->GetThumbCatalog(&copy, nullptr);
            if (g != 0) {
                if (g == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
                else if (g == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, path);
                else message(kMsgCatalogRead, 0, path);
                return -1;
            }
            // A file that had 3 pages and still has 3 is updated row by row. One that grew from 3
            // to 5 has no rows for pages 4 and 5, so it gets a new set.
            if (copy.totalPages == record.totalPages) {
                code = ZUV_CAT_CHANGED;
            } else {
                // New rows are written beside the old ones, which hand over the user's keywords
                // before they go; until then (a thumbnail that cannot be made) the old rows stay.
                const short d = catalog->BeginReplaceRows(path);
                if (d != 0) {
                    message(d == ZUV_CAT_NO_MEMORY ? kMsgNoMemory : kMsgCatalogRead, 0,
                            d == ZUV_CAT_NO_MEMORY ? nullptr : path);
                    return -1;
                }
                // From here EndReplaceRows must be reached, whatever happens to the writing; there
                // is no return between this point and that call.
                replacing = true;
                code = ZUV_CAT_NOT_FOUND;
            }
        } else if (r == ZUV_CAT_NO_ROWS) {
            // A read-only catalog can neither take rows over under a new name nor get new ones:
            // no thumbnail is made for nothing.
            if (m_openMode == 1) return -2;
            const bool infoOnly = (m_dspKind != 0 && !displayable) || html || document;
            if (!infoOnly) {
                // A new TIFF with LZW pages gets one set of plain rows: the rows of a file found
                // under another name take the new name instead, and otherwise the plain rows are
                // written once, below (never a second set).
                thumb.reset(MakeCatalogThumb(path, 1, handle, m_manage, &info, nullptr, &topic));
                if (!thumb) {
                    // A TIFF with LZW pages needs no picture for its plain row, so it goes on
                    // without one; other files fail here.
                    if (lzw != 1) return -1;
                } else {
                    haveThumb = true;
                    // Result 0 means the rows of a renamed file were found: no rows are written
                    // and the display figures are read from the catalog.
                    const short f = catalog->CheckCatalog(&record, topic, 1);
                    if (f == 0) {
                        thumb.reset();
                        if (GetDispInf(path, display, &status, 0, 0) != 0) return -1;
                        return m_dspKind == 0 && lzw == 1 ? 1 : 0;
                    }
                    if (f == ZUV_CAT_NOT_FOUND) {
                        if (m_openMode == 1) return -2;
                    } else {
                        if (f == 3 || f == 4 || f == 5) message(kMsgStepFailed, 0, "Check-ImgAtr");
                        else if (f == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
                        else if (f == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, record.path);
                        return -1;
                    }
                }
            } else if (m_openMode == 1) {
                return -2;
            }
        } else {
            if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
            else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, record.path);
            else message(kMsgCatalogRead, 0, path);
            // After a catalog failure the marks say nothing reliable about which files were seen,
            // so they are reset before -3 is given back.
            catalog->CheckClear(0);
            return -3;
        }
    }

    const int update = code == ZUV_CAT_CHANGED ? 1 : 0;
    int w;
    // The same order as when the record was built: a document is also `plain`, so it must be
    // tested first. A thumbnail made for the search above serves as page 1 of an image, which
    // saves drawing it twice.
    if (document) w = WriteMofRows(this, catalog, update, path, origin, display, &status, record.totalPages);
    else if (plain) w = WriteInfoRows(this, catalog, update, path, origin, display, &status);
    else
        w = WriteImageRows(this, catalog, update, path, origin, haveThumb ? thumb.get() : nullptr,
                           haveThumb ? &topic : nullptr, haveThumb ? &info : nullptr, display, &status,
                           record.totalPages);
    thumb.reset();
    if (replacing) {
        // 1 puts the new rows in place of the old, 0 gives them up. A failure here becomes the
        // file's result only if the writing itself went well.
        const short e = catalog->EndReplaceRows(w == 0 ? 1 : 0);
        if (w == 0 && e != 0) w = writeFailure(e, catalog->CatalogFolder().c_str(), path);
    }
    if (w != 0) return w;
    if (display) display->m_realThumb = plain ? 0 : 1;
    return m_dspKind == 0 && lzw == 1 ? 1 : 0;
}

// Settles the marks first and closes afterwards, since both ways of settling them need the open
// catalog. Without a catalog it answers -1.
long CZuvCtrl::DispComplete(int keepRows)
{
    if (!m_catalog) return -1;
    long result = 0;
    // The rows written by this cycle are in the catalog now: later reflections compare with them.
    m_catalogEmpty = 0;
    // Resetting the marks keeps the rows; CheckEnd is the branch that drops those of files not
    // seen. A broken cycle takes the first branch even when the caller did not ask to keep rows.
    if (keepRows || m_cycleBroken) {
        m_catalog->CheckClear(0);
    } else {
        const short r = m_catalog->CheckEnd();
        // Not found is no error here: the cycle ends well.
        if (r != 0 && r != ZUV_CAT_NOT_FOUND) {
            if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
            message(kMsgCatalogRead, 0, m_folder);
            result = -1;
        }
    }
    // A cycle broken by a catalog failure has said so: the rows it could not keep are the same
    // failure, not a second one to say.
    if (CloseCatalog(m_catalog, 0, &m_catalogOpen, m_cycleBroken ? 0 : 1) != 0) return -1;
    // The catalog object stays in m_catalog, only closed, so that ReflectImageStart and
    // GetOnlyDispInf can open it again.
    m_catalogOpen = 0;
    return result;
}

// Opens the catalog for a few files outside a full refresh; ReflectImage for each file and then
// ReflectImageEnd must follow. It answers 1 for success and 0 for failure, and opens without
// messages. The row marks are not touched, and no rows of other files are dropped at the end.
int CZuvCtrl::ReflectImageStart(const char*)
{
    if (!m_catalog) return 0;
    // A reflection compares every file with its rows: one already listed keeps one set of rows.
    m_catalogEmpty = 0;
    m_cycleBroken = 0;
    int mode = m_openMode;
    if (OpenCatalog(m_catalog, m_folder, 0, &mode, m_trash, 1, 1, &m_catalogOpen, 0, 0) < 0) return 0;
    if (mode != 1) m_catalog->BeginBatch();  // kept by ReflectImageEnd's close
    return 1;
}

// Turns the result round: 0 from CheckGetDispInf becomes 1. No origin is passed, so new rows are
// written without one.
int CZuvCtrl::ReflectImage(const char* path, CZuvDisp* display)
{
    return CheckGetDispInf(path, display, nullptr) == 0 ? 1 : 0;
}

// Closing also keeps the rows of the last batch, so a failed close answers 0 even if each file
// went well.
int CZuvCtrl::ReflectImageEnd()
{
    // As at the end of a cycle: a failure already said is not said again.
    return m_catalog && CloseCatalog(m_catalog, 0, &m_catalogOpen, m_cycleBroken ? 0 : 1) == 0 ? 1 : 0;
}

// Reads the thumbnail flag for the record's path, page and page count, then leaves the rest to the
// other overload. A flag that cannot be read counts as no thumbnail and gives 0 after a message.
int CZuvCtrl::IsThumbExist(ZUV_DATAINF* record, CZuvManage*, CZuvCatalog* catalog, int update, const char* path,
                           const char* origin, CZuvImage* image, ISTOPIC* topic, ZUV_FILEINF* info, CZuvDisp* display,
                           CFileStatus* status, unsigned long totalPages, long lzw)
{
    ZUV_GDATA data {};
    copyText(data.path, sizeof data.path, record->path);
    data.page = record->page;
    data.count = record->totalPages;
    int32_t flag = 0;
    const short r = catalog->GetThmubDataFlag(data, &flag);
    if (r != 0) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, path);
        else message(kMsgCatalogWrite, 0, path);
        if (display) display->m_realThumb = 0;
        return 0;
    }
    return IsThumbExist(record, catalog, update, path, origin, image, topic, info, display, status, totalPages, lzw, flag);
}

// Despite its name this makes what is missing: with the flag clear it writes the file's rows on
// the spot. 1 means the thumbnails were there or the writing succeeded.
int CZuvCtrl::IsThumbExist(ZUV_DATAINF*, CZuvCatalog* catalog, int update, const char* path, const char* origin,
                           CZuvImage* image, ISTOPIC* topic, ZUV_FILEINF* info, CZuvDisp* display, CFileStatus* status,
                           unsigned long totalPages, long lzw, int32_t flag)
{
    if (flag) {
        if (display) display->m_realThumb = 1;
        return 1;
    }
    if (display) display->m_realThumb = 0;
    const int html = zuv_IsExtensionHtml(path);
    int w;
    // Documents come first here too, as they would also pass the HTML test of the next branch.
    if (isDocument(path)) w = WriteMofRows(this, catalog, update, path, origin, display, status, totalPages);
    else if ((m_dspKind != 0 && !zuv_CheckExtension(path)) || lzw == 1 || html)
        w = WriteInfoRows(this, catalog, update, path, origin, display, status);
    else w = WriteImageRows(this, catalog, update, path, origin, image, topic, info, display, status, totalPages);
    // Rows that could not be written end the cycle, as a new file's do.
    if (w == -3) m_cycleBroken = 1;
    return w == 0 ? 1 : 0;
}

// Reads one file's figures outside a refresh. A file of another folder is served by a temporary
// control object, and a catalog that is not open is opened for this read alone, without creating
// one or asking to write.
long CZuvCtrl::GetOnlyDispInf(const char* path, CZuvDisp* display, long infoOnly)
{
    if (display) display->m_bitmap = nullptr;
    CFileStatus status;
    if (!CFileStatus::GetStatus(path, status)) {
        message(kMsgFileMissing, 0, path);
        return -1;
    }
    char folder[260];
    if (zuv_GetParentPath(path, folder, sizeof folder) < 0) return -1;
    std::unique_ptr<CZuvCtrl> temporary;
    CZuvCtrl* serving = this;
    const int trashShown = m_manage ? m_manage->TrashShown() : 0;
    // While the trash is shown this object serves the file itself, because trashed files can lie
    // in folders other than m_folder.
    if (!sameFolder(folder, m_folder) && !trashShown) {
        temporary.reset(new (std::nothrow) CZuvCtrl(folder, m_manage));
        if (!temporary) {
            message(kMsgNoMemory);
            return -1;
        }
        if (temporary->InitCatalog(folder) != S_OK) return -1;
        serving = temporary.get();
    }
    if (!serving->m_catalog) {
        if (serving->InitCatalog(serving->m_folder) != S_OK) return -1;
    }
    bool opened = false;
    // A catalog already open belongs to a running cycle and is used as it is; `opened` makes sure
    // that only one opened here is closed again.
    if (!serving->m_catalogOpen) {
        int mode = 0;
        if (OpenCatalog(serving->m_catalog, serving->m_folder, 0, &mode, trashShown, 0, 0, &serving->m_catalogOpen, 1,
                        serving->m_noProbe) < 0)
            return -1;
        opened = true;
    }
    // A picture is fetched only for displayable files other than HTML, and not when the caller
    // wants the figures alone (infoOnly 1).
    const int wantBitmap = zuv_CheckExtension(path) && infoOnly != 1 && !zuv_IsExtensionHtml(path);
    long r = serving->GetDispInf(path, display, &status, 0, wantBitmap);
    // A failed close turns a good read into -1, although the display record may already be filled.
    if (opened && CloseCatalog(serving->m_catalog, 0, &serving->m_catalogOpen, 1) != 0) r = -1;
    return r;
}

// Answers 0 for a missing thumbnail, a failed read and a null argument alike; only the failed read
// shows a message. It opens nothing itself.
int CZuvCtrl::GetThumbFlag(ZUV_GDATA* file)
{
    if (!m_catalog || !file) return 0;
    int32_t flag = 0;
    const short r = m_catalog->GetThmubDataFlag(*file, &flag);
    if (r != 0) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, file->path);
        else message(kMsgCatalogWrite, 0, file->path);
        return 0;
    }
    return flag ? 1 : 0;
}

// Completes the rows of a file whose pages are already written, then gives the view an item for
// it. The catalog comes first, so a file whose rows could not be completed is not shown.
long CZuvCtrl::CompleteFile(const char* path, IKvessaView* view, unsigned long totalPages, CZuvImage*, short colourBits,
                            unsigned char paper)
{
    CFileStatus status;
    if (!CFileStatus::GetStatus(path, status) || !m_catalog) {
        message(kMsgFileMissing, 0, path);
        return -1;
    }
    ZUV_DATAINF record {};
    copyText(record.path, sizeof record.path, path);
    record.page = 1;
    record.totalPages = uint32_t(totalPages);
    record.created = status.m_ctime;
    record.modified = status.m_mtime;
    const short r = m_catalog->WriteCatalogEnd(&record);
    if (r != 0) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull, 0, record.path);
        else message(kMsgCatalogWrite, 0, path);
        return -1;
    }
    CZuvDisp* display = nullptr;
    // The rows are complete by now and stay so, even if the view cannot take the item.
    if (!view || view->CreateDispInfo(&display) < 0 || !display) {
        message(kMsgNoMemory);
        return -1;
    }
    fillDisplay(display, 1, uint32_t(totalPages), colourBits, paper, &status);
    if (view->AddItem(path, nullptr, display) < 0) {
        // The display record came from the view and goes back to it when the item is refused.
        // After a successful AddItem it is not released here.
        view->DeleteDispInfo(display);
        message(kMsgCatalogWrite, 0, path);
        return -1;
    }
    return 0;
}

// Fronts and backs take turns, as when two one-sided scans make up two-sided sheets. With total 6,
// first 3 and second 3 the order is 1, 6, 2, 5, 3, 4, or 1, 4, 2, 5, 3, 6 with the upward flag.
// `order` must have room for `total` entries.
void CZuvCtrl::MakeSortOrder(unsigned long total, unsigned long first, unsigned long second, unsigned long flag,
                             long* order)
{
    if (!order) return;
    const bool upwards = flag == 0x40000000;
    // Gives the page number of the k-th back. With total 6 and first 3, k = 1 is page 6 counting
    // down or page 4 counting up.
    auto back = [&](unsigned long k) -> long { return long(upwards ? first + k : total - k + 1); };
    unsigned long n = 0;
    if (first == second) {
        // The test comes down to n < total, so an odd total drops the last back: total 5 with 3
        // and 3 gives 1, 5, 2, 4, 3.
        for (unsigned long k = 1; k <= first && n + 1 < total + 1; ++k) {
            order[n++] = long(k);
            if (n < total) order[n++] = back(k);
        }
    } else if (second < first) {
        // Entries beyond first + second are not filled below and read as 0.
        for (unsigned long i = 0; i < total; ++i) order[i] = 0;
        unsigned long k = 1;
        for (; k <= second && n < total; ++k) {
            order[n++] = long(k);
            if (n < total) order[n++] = back(k);
        }
        // The fronts left over follow in order: total 5, first 3 and second 2 give 1, 5, 2, 4 and
        // then 3.
        for (; k <= first && n < total; ++k) order[n++] = long(k);
    } else {
        unsigned long k = 1;
        for (; k <= first && n < total; ++k) {
            order[n++] = long(k);
            if (n < total) order[n++] = back(k);
        }
        // The backs left over fill the array up to `total`: first 2 and second 3 of total 5 give
        // 1, 5, 2, 4, 3, or 1, 3, 2, 4, 5 upwards. k goes on from the loop above, so no back is
        // repeated.
        for (; n < total; ++k) order[n++] = back(k);
    }
}
