/*
 * Loads, rotates and saves image pages through an image-file service bound at run time, and
 * answers the exported questions about page counts and image types. One object holds the sessions
 * of the service and of its TIFF and PDF plug-ins, plus at most one current page in m_hImage.
 * Create has to come before any call that reaches the service. Loading, taking or rotating a page
 * replaces the current one only once the new one is ready, so a failure keeps the old page. Saving
 * goes straight to the plug-in for TIFF and PDF and through the service for other formats.
 */
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvthumb_p.h"

#include "imaging/family/Q7rmtkvp/q7rmtkvp.h"
#include "companions/Z7ADERUR/z7aderur.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"

#include <mutex>
#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

CKvessaFrame::~CKvessaFrame() = default;

namespace {

constexpr const char* kCaller = "Kelvara";

// The folder of the image-file service: "Com_path" under the suite's machine-wide key, else the
// folder of this library.
fs::path serviceFolder()
{
    if (auto v = kv::registry::readString(kv::registry::Hive::LocalMachine, kZuvSuiteKey, "Com_path"); v && !v->empty())
        return fs::path(*v);
    // The address of this very function tells modulePathOf which module is meant.
    return kv::com::modulePathOf(reinterpret_cast<const void*>(&serviceFolder)).parent_path();
}

// Returns 1 when a session is open, 0 when the module is not in the process and -1 when it is
// there but cannot be used. After -1 the entry is null, so later code that tests the entry skips
// the plug-in.
int openPlugin(const char* module, OstrelImageEntryProc& entry, int& session, HWND owner)
{
    const HMODULE m = GetModuleHandleA(module);
    if (!m)
        return 0;  // not loaded: nothing to open
    entry = reinterpret_cast<OstrelImageEntryProc>(GetProcAddress(m, "OstrelImageEntry"));
    if (!entry)
        return -1;
    std::vector<char> record(928, 0);  // the service passes the longer record too
    auto* open = reinterpret_cast<IMG_OPENPARAM*>(record.data());
    open->hwndOwner = owner;
    std::strcpy(open->caption, kCaller);
    open->errorDisplay = 0;
    if (entry(IMG_CMD_OPEN, 0, open) != 1) {
        entry = nullptr;
        return -1;
    }
    session = open->handle;
    return 1;
}

// Clearing the handle makes a second release do nothing, which ReleasePage and the error paths
// rely on.
void freeBlock(HGLOBAL& h)
{
    if (h) {
        GlobalFree(h);
        h = 0;
    }
}

// The packed DIB's total size: header, colour table and rows.
size_t packedSize(const BITMAPINFOHEADER& h)
{
    // A colour count of 0 stands for the full table at up to 8 bits per pixel, and for no table
    // above that.
    unsigned colours = h.biClrUsed;
    if (!colours && h.biBitCount <= 8)
        colours = 1u << h.biBitCount;
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    // Rows are rounded up to 32 bits. A 1-bit page of 100 x 10 with a 40-byte header and biClrUsed
    // 0 takes 40 + 4 x 2 + 16 x 10 = 208 bytes, since (100 + 31) / 32 is 4 words, or 16 bytes, a
    // row.
    return h.biSize + 4 * size_t(colours) + (size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4 * size_t(height);
}

// The KVP reader beside this library, bound by ordinal once per process; null when missing.
KvpGetFileInfoProc kvpReader()
{
    static KvpGetFileInfoProc entry = nullptr;
    static std::once_flag once;
    // A failed lookup is remembered as well: a reader that appears later is not found until the
    // process starts again.
    std::call_once(once, [] {
        static const int anchor = 0;
        const fs::path path = kv::paths::moduleDir(&anchor) / "Q7rmtkvp.so";
        HMODULE module = ::access(path.c_str(), F_OK) == 0 ? LoadLibraryA(path.c_str()) : 0;
        if (module)
            entry = reinterpret_cast<KvpGetFileInfoProc>(GetProcAddress(module, MAKEINTRESOURCEA(13)));
    });
    return entry;
}

}  // namespace

CKvessaImageFile::CKvessaImageFile() = default;

CKvessaImageFile::~CKvessaImageFile()
{
    // Sessions are closed while the service library is still loaded, because m_entry points into
    // it. The plug-ins were found with GetModuleHandleA, which adds no reference of its own, so
    // they too are closed before FreeLibrary.
    ReleasePage();
    if (m_tiff && m_tiffSession)
        m_tiff(IMG_CMD_CLOSE, m_tiffSession, nullptr);
    if (m_pdf && m_pdfSession)
        m_pdf(IMG_CMD_CLOSE, m_pdfSession, nullptr);
    if (m_entry && m_session)
        m_entry(QVGD_CMD_CLOSE, m_session, nullptr);
    if (m_service)
        FreeLibrary(m_service);
}

// Returns 1 when ready, 0 when the service cannot be used, and kFailed when the service is open
// but a loaded plug-in refused its session. After kFailed the object still works for whatever does
// not need that plug-in. A repeated call returns 1 without opening anything again.
int CKvessaImageFile::Create(HWND owner)
{
    if (m_session)
        return 1;
    m_service = LoadLibraryA((serviceFolder() / "qvgd_file.so").c_str());
    if (!m_service)
        return 0;
    m_entry = reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(m_service, "QvgdFileEntry"));
    IMG_SVC_OPENPARAM open{};
    open.hwndOwner = owner;
    std::strcpy(open.caption, kCaller);
    open.errorDisplay = 0;
    if (!m_entry || m_entry(QVGD_CMD_OPEN, 0, &open) != 1) {
        m_entry = nullptr;
        FreeLibrary(m_service);
        m_service = 0;
        return 0;
    }
    m_session = open.handle;
    // openPlugin finds only modules already in the process, so it runs after the service has been
    // opened. A plug-in that is not loaded is no failure here; save refuses its format later.
    const int tiff = openPlugin("qvimgtif.dll", m_tiff, m_tiffSession, owner);
    const int pdf = openPlugin("qvimgpdf.dll", m_pdf, m_pdfSession, owner);
    return tiff < 0 || pdf < 0 ? kFailed : 1;
}

int CKvessaImageFile::Call(int command, void* param)
{
    // Without a session the answer is 0, which callers take as failure because they test for 1.
    return m_entry && m_session ? m_entry(command, m_session, param) : 0;
}

// Returns 0 on success. When the service gives no bitmap, m_drawer, if set, may supply one, and
// the object then owns that handle just like one from the service.
int CKvessaImageFile::LoadPage(const char* path, int page)
{
    IMG_PAGEIO io{};
    if (!path || std::strlen(path) >= sizeof io.path)
        return kFailed;
    std::strcpy(io.path, path);
    io.page = page;
    if (Call(QVGD_CMD_GETDIB, &io) != 1 || !io.dib) {
        // The value 0xFFFFFFFF is a marker and not a memory handle, so it must not reach
        // GlobalFree.
        if (io.annotation && io.annotation != HGLOBAL(0xFFFFFFFF))
            GlobalFree(io.annotation);
        const HGLOBAL drawn = m_drawer ? m_drawer(path, page) : 0;
        if (!drawn)
            return kFailed;
        ReleasePage();
        m_hImage = drawn;
        return 0;
    }
    if (io.annotation && io.annotation != HGLOBAL(0xFFFFFFFF))
        GlobalFree(io.annotation);
    ReleasePage();
    m_hImage = io.dib;
    return 0;
}

void CKvessaImageFile::ReleasePage() { freeBlock(m_hImage); }

int CKvessaImageFile::FileInfo(const char* path, int page)
{
    IMG_PAGEIO io{};
    if (!path || std::strlen(path) >= sizeof io.path)
        return kFailed;
    std::strcpy(io.path, path);
    // A page outside 1 to 998 is asked for as page 1, so 0 or 1200 both describe the first page.
    // The stored details change only when the service answers.
    io.page = page < 1 || page > 998 ? 1 : page;
    if (Call(QVGD_CMD_GETFILEINFO, &io) != 1)
        return kFailed;
    m_totalPages = io.totalPages;
    m_width = io.header.biWidth;
    m_height = io.header.biHeight;
    m_bits = io.header.biBitCount;
    m_xppm = io.header.biXPelsPerMeter;
    m_yppm = io.header.biYPelsPerMeter;
    m_format = KitFormatOf(io.formatId);
    m_compression = CompressionNameOf(io.compressionTag);
    m_compressionTag = io.compressionTag;
    return 0;
}

// Picks the save code that keeps a TIFF page in its present compression. For example, a 1-bit page
// with tag 4 gives 29, which SaveFormatOf turns into format 20 with compression 40; the same tag
// at another depth keeps the plain TIFF code 3.
int CKvessaImageFile::SameFormatCode() const
{
    if (m_format != KitFormatOf(20))
        return m_format;
    // The lossless TIFF compressions SaveFormatOf knows how to write: Group 3 (one-dimensional),
    // Group 4, PackBits. A JPEG page is not coded again (each round would lose more of it).
    switch (m_compressionTag) {
    case 3: return m_bits == 1 ? 27 : m_format;
    case 4: return m_bits == 1 ? 29 : m_format;
    case 32773: return 87;
    default: return m_format;
    }
}

// The caller owns the returned copy and frees it; 0 means there is no page or no memory for it.
HGLOBAL CKvessaImageFile::CopyPage() const
{
    if (!m_hImage)
        return 0;
    const SIZE_T size = GlobalSize(m_hImage);
    const HGLOBAL copy = GlobalAlloc(GMEM_FIXED, size);
    void* to = copy ? GlobalLock(copy) : nullptr;
    const void* from = GlobalLock(m_hImage);
    if (!to || !from) {
        if (from)
            GlobalUnlock(m_hImage);
        if (copy)
            GlobalFree(copy);
        return 0;
    }
    std::memcpy(to, from, size);
    GlobalUnlock(copy);
    GlobalUnlock(m_hImage);
    return copy;
}

// Takes a copy, so the caller keeps its own handle whatever the result.
int CKvessaImageFile::TakePage(HGLOBAL dib)
{
    const void* from = dib ? GlobalLock(dib) : nullptr;
    if (!from)
        return kFailed;
    const SIZE_T size = GlobalSize(dib);
    // The size of the block is tested before its header is read, and the header may not describe
    // more bytes than the block holds; otherwise later code would read past its end.
    const bool sane = size >= sizeof(BITMAPINFOHEADER) &&
                      packedSize(*static_cast<const BITMAPINFOHEADER*>(from)) <= size;
    const HGLOBAL copy = sane ? GlobalAlloc(GMEM_MOVEABLE, size) : 0;
    void* to = copy ? GlobalLock(copy) : nullptr;
    if (!to) {
        GlobalUnlock(dib);
        if (copy)
            GlobalFree(copy);
        return kFailed;
    }
    std::memcpy(to, from, size);
    GlobalUnlock(copy);
    GlobalUnlock(dib);
    ReleasePage();
    m_hImage = copy;
    return 0;
}

int CKvessaImageFile::ConvertColour() { return 0; }

int CKvessaImageFile::Rotate(int hundredthsOfDegree)
{
    if (!m_hImage)
        return kFailed;
    IMG_MAKEDIB make{};
    make.ops.dib = m_hImage;
    // Only the three quarter turns are carried out: 9000 becomes 90, while 4500 becomes 0 and
    // returns success with the page as it was.
    make.ops.rotation = hundredthsOfDegree == 9000 ? 90 : hundredthsOfDegree == 18000 ? 180
                        : hundredthsOfDegree == 27000 ? 270 : 0;
    if (make.ops.rotation == 0)
        return 0;
    if (Call(QVGD_CMD_MAKEDIB, &make) != 1 || !make.result)
        return kFailed;
    ReleasePage();
    m_hImage = make.result;
    return 0;
}

// Turns a kit code into the service's format and, for TIFF (20), a compression code. Several kit
// codes share one format, so the way back through KitFormatOf can give another code: 17 becomes
// 20, which becomes 3. A compression of 0 means no particular one, and an unknown kit code returns
// false.
bool CKvessaImageFile::SaveFormatOf(int kitFormat, int& serviceFormat, int& compression)
{
    compression = 0;
    switch (kitFormat) {
    case 1: serviceFormat = 210; return true;
    case 3: case 17: serviceFormat = 20; compression = 10; return true;
    case 4: serviceFormat = 260; return true;
    case 6: serviceFormat = 10; return true;
    case 10: case 21: case 23: case 96: case 98: serviceFormat = 30; return true;
    case 11: case 22: case 24: serviceFormat = 20; compression = 63; return true;
    case 15: serviceFormat = 230; return true;
    case 25: serviceFormat = 20; compression = 15; return true;
    case 27: serviceFormat = 20; compression = 20; return true;
    case 28: serviceFormat = 20; compression = 30; return true;
    case 29: serviceFormat = 20; compression = 40; return true;
    case 50: serviceFormat = 50; return true;
    case 57: serviceFormat = 270; return true;
    case 75: serviceFormat = 250; return true;
    case 76: serviceFormat = 240; return true;
    case 80: case 81: case 82: case 83: serviceFormat = 280; return true;
    case 87: serviceFormat = 20; compression = 80; return true;
    case 115: serviceFormat = 40; return true;
    default: return false;
    }
}

// Fetches a page in its stored form in two steps: the first call describes it, and the second
// reads the data only if its kind is the wanted one. On success the caller owns stored.raw and has
// to free it; the other handles are already released.
bool CKvessaImageFile::LoadStoredPage(const char* path, int page, int wantedKind, IMG_PAGEIO2& stored)
{
    stored = IMG_PAGEIO2{};
    // The page number travels in a 16-bit field, hence the upper limit.
    if (!path || std::strlen(path) >= sizeof stored.loadPath || page < 1 || page > 0xFFFF)
        return false;
    std::strcpy(stored.loadPath, path);
    stored.loadPage = WORD(page);
    if (Call(QVGD_CMD_GETFILEINFO2, &stored) != 1 || stored.kind != wantedKind)
        return false;
    // The handles are cleared before the second call, so that the cleanup after a failure frees
    // nothing but what that call set.
    stored.flags = IMG_LOAD_RAW;
    stored.raw = 0;
    stored.extra = 0;
    stored.annotation = 0;
    stored.dib = 0;
    if (Call(QVGD_CMD_GETFILEDATA, &stored) != 1 || !stored.raw) {
        for (HGLOBAL* h : {&stored.raw, &stored.extra, &stored.dib})
            freeBlock(*h);
        return false;
    }
    freeBlock(stored.extra);
    freeBlock(stored.dib);
    if (stored.annotation && stored.annotation != HGLOBAL(0xFFFFFFFF))
        GlobalFree(stored.annotation);
    stored.annotation = 0;
    // A stated size beyond the real block would let whoever uses raw read past its end.
    if (stored.rawSize > GlobalSize(stored.raw)) {
        freeBlock(stored.raw);
        return false;
    }
    return true;
}

int CKvessaImageFile::SaveStoredPage(const char* path, const IMG_PAGEIO2& stored, int page, bool workFile)
{
    if (!m_tiff || !m_tiffSession || !stored.raw || !path || std::strlen(path) >= 260 || page < 1 || page > 0xFFFF)
        return kFailed;
    // The changes go into a copy of the record, so the caller's one stays as it was; both name the
    // same raw block.
    IMG_PAGEIO2 w = stored;
    std::memset(w.savePath, 0, sizeof w.savePath);
    std::strcpy(w.savePath, path);
    // The page is written as the last one: page 3 is saved as page 3 of 3. Pages therefore have to
    // be saved in rising order.
    w.savePage = WORD(page);
    w.saveTotalPages = WORD(page);
    w.saveFormatId = WORD(20);
    w.flags = WORD(IMG_SAVE_RAW | (workFile ? IMG_SAVE_HOST_TEMPORARY : 0));
    w.annotation = HGLOBAL(0xFFFFFFFF);
    w.annotationSize = 0;
    w.dib = 0;
    return m_tiff(IMG_CMD_SAVEFILE2, m_tiffSession, &w) == 1 ? 0 : kFailed;
}

int CKvessaImageFile::SavePage(const char* path, int kitFormat, bool append, int page, bool workFile)
{
    return save(path, kitFormat, append, page, workFile, 0);
}

// Takes the compression and predictor as TIFF tag values: 5 is LZW, 8 and 32946 are Deflate, and
// predictor 2 is horizontal differencing. Any other compression fails, while any other predictor
// just leaves the differencing flag out.
int CKvessaImageFile::SaveLosslessPage(const char* path, int compression, int predictor, bool append, int page,
                                       bool workFile)
{
    int32_t flags = 0;
    if (compression == 5) flags = IMG_SAVEFLAG_LZW;
    else if (compression == 8 || compression == 32946) flags = IMG_SAVEFLAG_DEFLATE;
    else return kFailed;
    if (predictor == 2) flags |= IMG_SAVEFLAG_DIFFERENCING;
    // TIFF with the uncompressed codes: what a plug-in that does not know the flags writes.
    return save(path, KitFormatOf(20), append, page, workFile, flags);
}

// Common end of SavePage and SaveLosslessPage. It settles the format, chooses between writing in
// place and writing a work file, calls the plug-in or the service, and then moves the work file
// over the target. The current page stays held by the object.
int CKvessaImageFile::save(const char* path, int kitFormat, bool append, int page, bool workFile, int32_t pluginFlags)
{
    int format = 0, compression = 0;
    if (!m_hImage || !path || std::strlen(path) >= 260 || !SaveFormatOf(kitFormat, format, compression))
        return kFailed;
    const fs::path target = path;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // A page added to an existing file goes in place; anything else is written beside the target
    // and renamed over it, so a failed write never leaves a half-written or lost file.
    const bool inPlace = append && fs::exists(target);
    fs::path work = target, placeholder;
    if (!inPlace) {
        // The placeholder keeps the number taken while the work file (same number, the target's
        // extension, which the savers go by) is written.
        auto name = kv::fileops::uniqueTempName(folder, "~sv");
        if (!name)
            return kFailed;
        placeholder = *name;
        work = fs::path(placeholder).replace_extension(target.extension());
    }
    bool ok = false;
    OstrelImageEntryProc plugin = format == 20 ? m_tiff : format == 50 ? m_pdf : nullptr;
    // For formats other than TIFF and PDF this holds the PDF session, but plugin is null then and
    // it is not used.
    const int pluginSession = format == 20 ? m_tiffSession : m_pdfSession;
    if (plugin && pluginSession) {
        IMG_PAGEIO io{};
        std::strcpy(io.path, work.c_str());
        io.page = 1;
        // A page number of 0 or less means "after the last": a file of 4 pages gets page 5. If the
        // file cannot be read, page 1 is used. A file written anew starts at page 1 whatever
        // number was passed.
        if (inPlace)
            io.page = page > 0 ? page : (FileInfo(path, 1) == 0 ? TotalPages() + 1 : 1);
        io.dib = m_hImage;
        io.annotation = HGLOBAL(0xFFFFFFFF);
        io.mode = IMG_MODE_IMAGE;
        io.compressionCount = 3;
        // Plain TIFF and PDF saves reach this with 0 or 10 and both end as 10. The same code goes
        // in all three entries, so it makes no difference which of them the plug-in picks.
        const int code = compression ? compression : 10;
        io.compression[0] = io.compression[1] = io.compression[2] = code;
        // The lossless flags are meant for the TIFF plug-in and are not handed to the PDF one.
        io.saveFlags = format == 20 ? pluginFlags : 0;
        if (workFile && inPlace)
            io.saveFlags |= IMG_SAVEFLAG_HOST_TEMPORARY;
        ok = plugin(IMG_CMD_SAVEFILE, pluginSession, &io) == 1;
    } else if (format == 20 || format == 50) {
        ok = false;  // the plug-in is not loaded in this process
    } else {
        IMG_PAGEIO io{};
        io.page = 1;
        io.dib = m_hImage;
        io.annotation = HGLOBAL(0xFFFFFFFF);
        IMG_SAVEFILE save{};
        save.saveMode = 2;
        std::strcpy(save.path, work.c_str());
        save.pageCount = 1;
        save.pages = &io;
        save.useCallerFormat = 1;
        save.useCallerOptions = 1;
        save.desc.formatId = format;
        save.desc.compressionCount = 3;
        save.desc.compression[0] = 40;
        save.desc.compression[1] = 80;
        save.desc.compression[2] = 63;
        save.overwrite = 1;
        // A success code alone is not enough: the work file must exist, since it is renamed over
        // the target next.
        ok = Call(QVGD_CMD_SAVEFILE, &save) == 1 && fs::exists(work);
        if (save.savedNames)
            GlobalFree(save.savedNames);
    }
    if (!inPlace) {
        std::error_code ec;
        // A failed replacement counts as a failed save, so the work file is removed then too. The
        // placeholder goes in either case.
        if (ok)
            ok = kv::fileops::replaceFile(target, work).has_value();
        if (!ok)
            fs::remove(work, ec);
        fs::remove(placeholder, ec);
    }
    return ok ? 0 : kFailed;
}

// Every code returned here for a known format leads back to the same service format through
// SaveFormatOf. An unknown format gives 0, which SaveFormatOf rejects.
int CKvessaImageFile::KitFormatOf(int serviceFormat)
{
    switch (serviceFormat) {
    case 10: return 6;
    case 20: return 3;
    case 30: return 10;
    case 40: return 115;
    case 50: return 50;
    case 210: return 1;
    case 230: return 15;
    case 240: return 76;
    case 250: return 75;
    case 260: return 4;
    case 270: return 57;
    case 280: return 80;
    default: return 0;
    }
}

// The argument is the compression tag read from the file, not the compression code that
// SaveFormatOf yields. The names are string constants, so nobody frees them.
const char* CKvessaImageFile::CompressionNameOf(int serviceCompression)
{
    switch (serviceCompression) {
    case 2: return "CCITT EXT";
    case 3: return "CCITT Group 3 Fax";
    case 4: return "CCITT Group 4 Fax";
    case 5: return "LZW";
    case 6:
    case 7: return "JPEG";
    case 32773: return "Run Length";
    default: return "None";
    }
}

// ---- exports ----------------------------------------------------------------------------------

extern "C" void* zuv_NewLead(CWnd* /*owner*/)
{
    auto* lead = new (std::nothrow) CKvessaImageFile;
    if (!lead)
        return nullptr;
    // The owner is only handed on as the sessions' owner window; no window here has a handle.
    if (lead->Create(0) == 0) {
        delete lead;
        return nullptr;
    }
    return lead;
}

extern "C" void* zuv_DeleteLead(void* lead)
{
    // Null is accepted, as deleting null does nothing. The returned pointer is the old value and
    // must not be used as an object any more.
    delete static_cast<CKvessaImageFile*>(lead);
    return lead;
}

// Whether the file's folder lies on a full disk: -3 when it is, else 0. Asked of the file system
// only: no file is made in the user's folder (folder watchers, other programs and backups would
// see it come and go on every call), and the file itself is left as it is.
short zuv::zuv_ProbeFolder(const char* path)
{
    const fs::path file = path;
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    struct statvfs room {};
    // If the file system cannot be asked, the folder does not count as full, and the later read of
    // the file reports its own error.
    if (::statvfs(folder.c_str(), &room) != 0)
        return 0;
    // The blocks kept for the administrator are there for a process that runs as one.
    const fsblkcnt_t blocks = ::geteuid() == 0 ? room.f_bfree : room.f_bavail;
    // Some file systems state no file limit and report f_files as 0; their zero free count does
    // not mean full.
    const bool noFiles = room.f_files != 0 && room.f_favail == 0;
    return blocks == 0 || noFiles ? -3 : 0;
}

// Writes the page count to pages and returns 0, or returns a negative code: -3 for a full disk, -1
// for missing arguments or an unreadable file, and others from the branches below. The disk test
// comes before the memo, so a full disk is reported even for a file already counted.
extern "C" short zuv_GetFileInf(const char* path, short, short* pages, CWnd* owner, void* lead)
{
    if (!path || !pages)
        return -1;
    if (const short probe = zuv::zuv_ProbeFolder(path); probe != 0)
        return probe;
    // A refresh asks this of every image in the folder, each time it is shown: the count of a
    // file that has not changed since it was last counted is not read again.
    static kv::fileops::FileMemo counted;
    // The stamp is taken before the file is read. If the file changes during the count, the result
    // is kept under the old stamp and the next call counts again.
    const kv::fileops::FileMemo::Stamp stamp = kv::fileops::FileMemo::stampOf(path);
    if (const auto known = counted.recall(path, stamp)) {
        *pages = static_cast<short>(*known);
        return 0;
    }
    short result = -1;
    const size_t length = std::strlen(path);
    // Only the last three characters are compared, in either case.
    if (length >= 3 && strcasecmp(path + length - 3, "KVP") == 0) {
        // Containers are counted by the KVP reader.
        KVP_FILEINFO info{};
        const KvpGetFileInfoProc reader = kvpReader();
        if (reader && reader(&info, path, 0) == 1) {
            *pages = info.totalPages;
            result = 0;
            counted.keep(path, stamp, *pages);
        } else {
            // The reader's codes are shifted for callers: its -4 becomes -5 and its -3 becomes -4;
            // a missing reader or any other error gives -1.
            result = !reader ? -1 : info.error == -4 ? -5 : info.error == -3 ? -4 : -1;
        }
        return result;
    }
    // Other files through the image-file object.
    auto* object = static_cast<CKvessaImageFile*>(lead);
    CKvessaImageFile* temporary = nullptr;
    if (!object) {
        object = temporary = static_cast<CKvessaImageFile*>(zuv_NewLead(owner));
        if (!object)
            return -4;
    }
    if (object->FileInfo(path, 1) == 0) {
        *pages = static_cast<short>(object->TotalPages());
        result = 0;
    } else if (auto kit = kv::imagekit::fileInfo(path)) {
        // What the service cannot read, the imaging kit may.
        *pages = static_cast<short>(kit->pages);
        result = 0;
    }
    delete temporary;
    // Failures are not remembered, so an unreadable file is tried again on the next call.
    if (result == 0)
        counted.keep(path, stamp, *pages);
    return result;
}

// Answers from the extension alone, without opening the file, except for a PDF. A name without a
// dot gives 0.
extern "C" int zuv_IsImageFile(const char* path)
{
    static constexpr const char* kExtensions = "bmp tif tiff dcx pcx jpg jpeg wmf psd png tga pcd fpx kvp jbg jbig pdf";
    if (!path)
        return 0;
    const char* dot = std::strrchr(path, '.');
    if (!dot)
        return 0;
    std::string ext(dot + 1);
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "pdf") {
        // Only a PDF that a plug-in of the already loaded service claims qualifies.
        const HMODULE service = GetModuleHandleA("qvgd_file.dll");
        auto entry = service ? reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(service, "QvgdFileEntry")) : nullptr;
        if (!entry)
            return 0;
        IMG_SVC_OPENPARAM open{};
        std::strcpy(open.caption, kCaller);
        if (entry(QVGD_CMD_OPEN, 0, &open) != 1)
            return 0;
        IMG_PAGEIO io{};
        int ok = 0;
        if (std::strlen(path) < sizeof io.path) {
            std::strcpy(io.path, path);
            io.page = 1;
            ok = entry(QVGD_CMD_GETFILEINFO, open.handle, &io) == 1;
        }
        // The session is closed whether or not the file was recognised, also when the path was too
        // long to ask about.
        entry(QVGD_CMD_CLOSE, open.handle, nullptr);
        return ok;
    }
    std::istringstream words(kExtensions);
    // Whole words are compared, so "jp" does not match "jpg".
    for (std::string word; words >> word;)
        if (word == ext)
            return 1;
    return 0;
}
