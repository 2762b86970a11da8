// SaveFile: one page object written into the file OpenFile opened for writing, in the kind the
// client names. Page 0 writes the page as a file of its own; pages 1, 2, ... build a multi-page
// file one call at a time, in ascending order, on one object.
//
// KVP targets are made by the page writer (zuv_kvpmk) from a bitmap, or by the container's
// conversion from the page's one-page work container; later pages are appended block by block and
// their heads edited in place (page number, rotation byte, modification date). TIFF kinds go
// through the annotation library's page writer; every other kind through the imaging control.

#include "imaging/container/ifio/fileio_p.h"
#include "imaging/container/ifio/page/kvpannot.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/outp/q7rmoutp.h"
#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kv::ifio;

namespace {

// The create mode is the read-write mode with 0x1000 added, so a container opened with it can be
// written and then read back through the same handle, as appendLevel2 does with its "~tp"
// container.
constexpr UINT kKvReadExclusive = 0x10;
constexpr UINT kKvReadWriteExclusive = 0x12;
constexpr UINT kKvCreateExclusive = 0x1012;
// Used both as the length of the buffers handed to KvConv and as the largest piece read in one go.
// The allocations and the sizes passed along must stay equal.
constexpr UINT kConvBuffer = 0x200000;
constexpr size_t kAnnotationCopyPiece = 512000;

// The error_code overload keeps a failed lookup from throwing: it reads as "not there", as does a
// folder or an empty path.
bool fileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Cleanup only. The result is dropped so that a failed removal cannot replace the error the caller
// is about to return.
void removeQuietly(const std::string& path)
{
    if (!path.empty())
        (void)kv::fileops::removeFile(path);
}

// These kinds are written by the annotation library, so SaveFile creates no imaging control for
// them and the routes test for them before touching m_control.
bool isTiffKind(int k)
{
    return k == 6 || k == 7 || k == 8 || k == 21;
}

bool isKvpKind(int k)
{
    return k == ZUV_FILE_KVP_10 || k == ZUV_FILE_KVP_20;
}

// The code belongs to one of two separate numberings, so 10 for kind 6 and 10 for kind 4 go to
// different writers and must not be mixed.
struct Selection {
    int code = 0;
    int bits = 0;
};

// Strict format selection: the code (annotation library compression for the TIFF kinds, control
// format for the others) and the bits to write, or 0x10006.
DWORD strictSelect(int kind, int b, Selection& out)
{
    // The fields are filled in even when the depth is then refused, so a caller must look at the
    // return value before using them.
    out.bits = b;
    switch (kind) {
    case 1: out.code = 6; return 0;
    case 2: out.code = 1; return 0;
    case 4: out.code = 10; return (b == 1 || b == 4) ? IFIO_ERR_DEPTH : 0;
    case 6: out.code = 10; return 0;
    case 7:
        // Only 1-bit pages get the kind's own compression; a page of another depth falls back to
        // code 10, the same code as kind 6.
        out.code = b == 1 ? 20 : 10;
        return 0;
    case 8:
        out.code = b == 1 ? 40 : 10;
        return 0;
    case 12: out.code = 15; return (b == 8 || b == 24) ? 0 : IFIO_ERR_DEPTH;
    case 13: out.code = 76; return b == 4 ? IFIO_ERR_DEPTH : 0;
    case 14: out.code = 75; return 0;
    case 15: out.code = 4; return (b == 1 || b == 4) ? IFIO_ERR_DEPTH : 0;
    case 17:
        out.code = 83;
        out.bits = 24;
        return b == 24 ? 0 : IFIO_ERR_DEPTH;
    case 21:
        out.code = b == 24 ? 60 : 10;
        return 0;
    default: return IFIO_ERR_DEPTH;
    }
}

// Page-by-page selection (control kinds, pages of a non-KVP source).
DWORD pageByPageSelect(int kind, int b, Selection& out)
{
    // Unlike strictSelect, no depth is refused here and kind 11 is accepted. The TIFF kinds are
    // absent because pageOfMultiPage sends them to tiffPage first.
    out.bits = b;
    switch (kind) {
    case 1: out.code = 6; return 0;
    case 2: out.code = 1; return 0;
    case 4: out.code = 10; return 0;
    case 11: out.code = 11; return 0;
    case 12: out.code = 15; return 0;
    case 13: out.code = 76; return 0;
    case 14: out.code = 75; return 0;
    case 15: out.code = 4; return 0;
    case 17: out.code = 83; return 0;
    default: return IFIO_ERR_DEPTH;
    }
}

// Checks the page's depth before anything is loaded. It differs from strictSelect, which runs
// later: an 8-bit page for kind 4 is refused here although strictSelect would take it, while a
// 1-bit page for kind 12 passes here and is refused there. An unlisted kind gives the format
// error, not the depth error.
DWORD depthCheck(int kind, int b)
{
    switch (kind) {
    case 4: case 17: return (b == 1 || b == 4 || b == 8) ? IFIO_ERR_DEPTH : 0;
    case 15: return (b == 1 || b == 4) ? IFIO_ERR_DEPTH : 0;
    case 13: return b == 4 ? IFIO_ERR_DEPTH : 0;
    case 1: case 2: case 6: case 7: case 8: case 12: case 14: case 21: return 0;
    default: return IFIO_ERR_FORMAT;
    }
}

// Takes the control's format code, not the client's kind: kinds 4 and 17 arrive here as 10 and 83.
int quality(int code)
{
    return (code == 10 || code == 83) ? 2 : 0;
}

// The control turns a page by the opposite angle, in hundredths of a degree.
int32_t controlTurn(DWORD rotation)
{
    // A page rotation of 90 becomes 360 - 90 = 270 degrees, hence 27000. Zero also stands for an
    // unsupported rotation, and callers then skip the Rotate call.
    switch (rotation) {
    case 90: return 27000;
    case 180: return 18000;
    case 270: return 9000;
    default: return 0;
    }
}

// The rotation byte of a KVP image head; -1 leaves it as it is.
int rotationByte(DWORD rotation)
{
    // The byte counts quarter turns the opposite way: 90 gives (360 - 90) / 90 = 3 and 270 gives
    // 1. Callers must test for -1 before narrowing the result to a byte.
    switch (rotation) {
    case 0: return 0;
    case 90: return 3;
    case 180: return 2;
    case 270: return 1;
    default: return -1;
    }
}

// Positive results count as success too; only negative ones are errors.
DWORD mapWriterResult(LONG r)
{
    if (r >= 0)
        return 0;
    if (r == -4)
        return IFIO_ERR_MEMORY;
    if (r == -3)
        return IFIO_ERR_DISK_FULL;
    return IFIO_ERR_GENERAL;
}

// Call this only with a failed result: zero would come out as the general error.
DWORD mapConvResult(short r)
{
    if (r == -31 || r == -25)
        return IFIO_ERR_DISK_FULL;
    if (r == -3)
        return IFIO_ERR_MEMORY;
    return IFIO_ERR_GENERAL;
}

// As with mapConvResult, zero is not treated as success, so callers test for a nonzero result
// first.
DWORD mapWriteResult(short r)
{
    return r == -25 ? IFIO_ERR_DISK_FULL : IFIO_ERR_WRITE;
}

std::string pageString(IImagePage* page, HRESULT (STDMETHODCALLTYPE IImagePage::*getter)(char*))
{
    // The buffer is zeroed and one longer than the longest path, so the string is always bounded.
    // The getter's result is ignored: if it writes nothing the string is empty, which fileExists
    // rejects.
    char buffer[kPathChars + 1] = {};
    (page->*getter)(buffer);
    return std::string(buffer, strnlen(buffer, kPathChars));
}

DWORD pageBits(IImagePage* page)
{
    DWORD bits = 0;
    page->GetBitCount(&bits);
    return bits;
}

// A container page keeps its row bytes (padded to 4) in 16 bits: a 24-bit page wider than 21,844
// pixels has no stored form. Refused as a page the kind cannot hold, so that callers can say why, instead
// of the writer's general failure.
bool tooWideForContainer(IImagePage* page)
{
    // At 21,845 pixels a row takes 65,535 bytes, padded to 65,536, one more than 16 bits hold;
    // 21,844 pixels take 65,532 and fit. The test for a positive width comes before the cast to
    // unsigned, where a negative width would turn huge.
    SIZE size{};
    page->GetSize(&size, FALSE);
    return pageBits(page) == 24 && size.cx > 0 && kv::kvp::rowBytesFor(uint64_t(size.cx), 24) > 0xFFFF;
}

DWORD pageRotation(IImagePage* page)
{
    DWORD rotation = 0;
    page->GetRotation(&rotation);
    return rotation;
}

// A whole file into fixed global memory, from `skip` bytes on (the bitmap file header of a page's
// image file), or after `prefix` bytes that the caller fills.
HGLOBAL loadIntoMemory(const std::string& path, uint64_t skip, const void* prefix, size_t prefixSize, DWORD& err)
{
    // On success the caller owns the returned block and must free it. On a null return err has
    // been set.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = IFIO_ERR_MISSING;
        return 0;
    }
    // The size is compared with skip first, because the subtraction is unsigned and would wrap for
    // a shorter file. The second test keeps prefix and body together within 2 GB.
    if (uint64_t(st.st_size) < skip || uint64_t(st.st_size) - skip + prefixSize > 0x7FFFFFFFu) {
        err = IFIO_ERR_WORK_FILE;
        return 0;
    }
    const size_t body = size_t(uint64_t(st.st_size) - skip);
    HGLOBAL memory = GlobalAlloc(GMEM_FIXED, prefixSize + body);
    if (memory == 0) {
        err = IFIO_ERR_MEMORY;
        return 0;
    }
    auto* p = static_cast<uint8_t*>(GlobalLock(memory));
    bool ok = p != nullptr;
    if (ok && prefixSize)
        std::memcpy(p, prefix, prefixSize);
    const int fd = ok ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    ok = ok && fd >= 0;
    size_t done = 0;
    // Short reads are continued from where they stopped. A read of zero before the body is
    // complete means the file shrank after stat, and that is a failure rather than a half-filled
    // block.
    while (ok && done < body) {
        const ssize_t r = ::pread(fd, p + prefixSize + done, std::min<size_t>(body - done, kConvBuffer), off_t(skip + done));
        if (r <= 0)
            ok = false;
        else
            done += size_t(r);
    }
    if (fd >= 0)
        ::close(fd);
    if (p)
        GlobalUnlock(memory);
    // The lock and the descriptor are released above on both outcomes, so only the block itself is
    // left to give back.
    if (!ok) {
        GlobalFree(memory);
        err = IFIO_ERR_WORK_FILE;
        return 0;
    }
    return memory;
}

// RAII for a global block this object made.
struct GlobalBlock {
    // Code that frees the block by hand must set this to 0, or the destructor frees it a second
    // time.
    HGLOBAL h = 0;
    ~GlobalBlock()
    {
        if (h)
            GlobalFree(h);
    }
};

// Reads up to `count` bytes at the file's position; at the end of the file `got` is short (0 at
// the very end). The container class refuses a read that would pass the end, so ask no more than
// is there.
short readSome(CKvFile& file, void* buffer, UINT count, UINT* got)
{
    // With a length of 1000, a position of 990 and a count of 128, only 10 bytes are requested. A
    // position at or past the end gives 0, which the copy loops take as their end.
    const DWORD length = file.GetKvFileLength();
    const DWORD position = file.GetKvFilePosition();
    const UINT left = position >= length ? 0 : UINT(std::min<DWORD>(length - position, count));
    *got = 0;
    if (left == 0)
        return 0;
    return file.KvRead(buffer, left, got);
}

bool writeAll(int fd, const uint8_t* p, size_t n)
{
    // write may accept fewer bytes than offered, so the rest is offered again; zero or an error
    // ends the attempt.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

// ---- SaveFile ---------------------------------------------------------------------------------

HRESULT CImageFileIO::SaveFile(IImagePage* page, UINT pageNo, DWORD, int kind, DWORD* err)
{
    // A missing page is reported as an argument error even when the object is also in the wrong
    // state. The client's err is written only on failure.
    DWORD e = 0;
    if (page == nullptr || !m_opened || m_read)
        e = page == nullptr ? IFIO_ERR_ARGUMENT : IFIO_ERR_GENERAL;
    // The control is made at the first save that needs it and reused afterwards. KVP kinds need it
    // too, because refreshWorkContainer renders a processed page to a bitmap through it.
    if (e == 0 && !isTiffKind(kind) && !m_control)
        e = makeControl();
    if (e == 0) {
        m_saved = true;
        e = saveRoute(page, pageNo, kind);
    }
    if (e != 0) {
        m_saved = false;
        // This flag is not cleared by a later success, so one failed page marks the whole run,
        // while m_saved describes only the latest call.
        m_anySaveFailed = true;
        if (err)
            *err = e;
        return E_FAIL;
    }
    // For these kinds the page writes its own annotations once the picture is in the file. The
    // result is ignored, so the save still succeeds without them. KVP targets are left out because
    // their objects travel inside the container.
    switch (kind) {
    case 6: case 7: case 8: case 9: case 10: case 11: case 21: {
        DWORD detail = 0;
        (void)page->SaveAnnotations(m_ownerWindow, m_filePath.c_str(), pageNo == 0 ? 1 : pageNo, &detail);
        break;
    }
    default:
        break;
    }
    return S_OK;
}

// Picks the writer from three facts: the target kind, whether the source page is a KVP page, and
// whether pageNo is 0. It also sets m_workPath and m_pageCount, which the methods below rely on,
// so they must not be called without it.
DWORD CImageFileIO::saveRoute(IImagePage* page, UINT pageNo, int kind)
{
    m_workPath = pageString(page, &IImagePage::GetImageFile);
    DWORD count = 0;
    page->GetPageCount(&count);
    m_pageCount = short(count);
    if (!fileExists(m_workPath))
        return IFIO_ERR_MISSING;
    DWORD sourceKind = 0;
    page->GetKind(&sourceKind);
    const bool kvpSource = isKvpKind(int(sourceKind));
    // Both sides are widened to 64 bits for the page checks, so a signed count is never compared
    // with an unsigned page number.
    const int64_t n = m_pageCount;

    if (kind == ZUV_FILE_KVP_10 || kind == ZUV_FILE_KVP_20) {
        const bool level1 = kind == ZUV_FILE_KVP_10;
        // A page from another kind of source can only become a one-page container; there is no
        // append path for it.
        if (!kvpSource)
            return pageNo == 0 ? (level1 ? newLevel1(page) : newLevel2(page)) : IFIO_ERR_ARGUMENT;
        if (pageNo == 0)
            return convertTo(page, level1 ? 1 : 2);
        // Appending needs a source of the same level as the target. Only a page saved on its own,
        // with pageNo 0, can change level.
        if (int(sourceKind) != kind || int64_t(pageNo) > n)
            return IFIO_ERR_ARGUMENT;
        return level1 ? appendLevel1(page, pageNo) : appendLevel2(page, pageNo);
    }
    if (kvpSource)
        return kvpSourcePage(page, pageNo, kind);
    if (pageNo == 0)
        return fileOfItsOwn(page, kind);
    if (int64_t(pageNo) > n)
        return IFIO_ERR_ARGUMENT;
    return pageOfMultiPage(page, pageNo, kind);
}

// ---- Through the control and the annotation library --------------------------------------------

DWORD CImageFileIO::tiffPage(const char* target, HGLOBAL dib, UINT pageNo, int kind, DWORD bits)
{
    // The block stays the caller's and is freed by its GlobalBlock. Only the code is used here, as
    // the writer takes no bit count.
    Selection sel;
    if (DWORD e = strictSelect(kind, int(bits), sel))
        return e;
    const AnnotationLibrary* ezr = annotationLibrary();
    if (ezr == nullptr)
        return IFIO_ERR_WRITE;
    return ezr->writePage(target, dib, int(pageNo), sel.code, m_ownerWindow) == 0 ? 0 : IFIO_ERR_WRITE;
}

// Turns the control's picture by the page rotation, then saves it to the file path.
DWORD CImageFileIO::controlSave(DWORD rotation, int format, int bits, BOOL multiPage, bool applyTurn)
{
    // kvpSourcePage passes false because it has already turned the picture; turning again here
    // would double the rotation.
    if (applyTurn) {
        if (const int32_t angle = controlTurn(rotation)) {
            const int16_t r = m_control->Rotate(angle, TRUE, 0xFFFFFF);
            if (isLeadNoMemory(r))
                return IFIO_ERR_MEMORY;
            if (r != 0)
                return IFIO_ERR_GENERAL;
        }
    }
    const int16_t saved =
        m_control->Save(m_filePath.c_str(), int16_t(format), int16_t(bits), int16_t(quality(format)), multiPage);
    if (saved == kLeadDispatchError) {
        // A half-written file is not left behind; CloseFile puts the earlier file back.
        removeQuietly(m_filePath);
        return IFIO_ERR_WRITE;
    }
    if (isLeadNoMemory(saved))
        return IFIO_ERR_MEMORY;
    return saved == 0 ? 0 : IFIO_ERR_WRITE;
}

// Rebuilds the picture from the page's header and its separate pixel file rather than from the KVP
// container, then hands it to the annotation library or the control. It writes to m_filePath,
// which refreshWorkContainer exploits by pointing that path at a scratch bitmap.
DWORD CImageFileIO::kvpSourcePage(IImagePage* page, UINT pageNo, int kind)
{
    const DWORD b = pageBits(page);
    if (DWORD e = depthCheck(kind, int(b)))
        return e;
    DWORD headerSize = 0;
    BITMAPINFO* header = nullptr;
    page->GetBitmapInfoSize(&headerSize);
    page->GetBitmapInfo(&header);
    const std::string pixelFile = pageString(page, &IImagePage::GetPixelFile);
    if (!fileExists(pixelFile))
        return IFIO_ERR_MISSING;
    // The upper bound leaves room for the 40-byte header and 256 colour entries of 4 bytes each:
    // 40 + 1024 = 1064.
    if (header == nullptr || headerSize < sizeof(BITMAPINFOHEADER) || headerSize > 1064)
        return IFIO_ERR_GENERAL;
    DWORD e = 0;
    // The pixel file holds no header of its own, so the page's header is placed in front of it to
    // form a complete DIB in one block.
    GlobalBlock memory{loadIntoMemory(pixelFile, 0, header, headerSize, e)};
    if (memory.h == 0)
        return e == IFIO_ERR_MISSING ? IFIO_ERR_MISSING : IFIO_ERR_MEMORY;
    // Page 0 means a file of its own, which for the TIFF writer is page 1.
    const UINT page1 = pageNo == 0 ? 1 : pageNo;

    if (isTiffKind(kind))
        return tiffPage(m_filePath.c_str(), memory.h, page1, kind, b);

    m_control->SetEnableMethodErrors(0);
    if (m_control->SetDIB(memory.h) != 0)
        return IFIO_ERR_GENERAL;
    // Freed early so that the picture is not held in memory here during the turn and the save.
    // Clearing the handle stops the destructor from freeing it again.
    GlobalFree(memory.h);
    memory.h = 0;
    Selection sel;
    if (DWORD s = strictSelect(kind, header->bmiHeader.biBitCount, sel))
        return s;
    DWORD x = 0, y = 0;
    page->GetResolution(&x, &y, TRUE);
    // The resolution is set after the turn, as the page shows.
    if (m_applyRotation) {
        if (const int32_t angle = controlTurn(pageRotation(page))) {
            const int16_t r = m_control->Rotate(angle, TRUE, 0xFFFFFF);
            if (isLeadNoMemory(r))
                return IFIO_ERR_MEMORY;
            if (r != 0)
                return IFIO_ERR_GENERAL;
        }
    }
    m_control->SetXResolution(int16_t(x));
    m_control->SetYResolution(int16_t(y));
    return controlSave(0, sel.code, sel.bits, m_saveOption, false);
}

// Writes pageNo 0 of a page whose source is not a KVP file. The depth is checked twice for control
// kinds: as the page states it before loading, and as the control reports it afterwards.
DWORD CImageFileIO::fileOfItsOwn(IImagePage* page, int kind)
{
    const DWORD b = pageBits(page);
    if (isTiffKind(kind)) {
        DWORD e = 0;
        // Skipping the 14-byte bitmap file header makes the block start at the info header, which
        // is where a DIB in memory has to start.
        GlobalBlock memory{loadIntoMemory(m_workPath, 14, nullptr, 0, e)};
        if (memory.h == 0)
            return e;
        return tiffPage(m_filePath.c_str(), memory.h, 1, kind, b);
    }
    if (DWORD e = depthCheck(kind, int(b)))
        return e;
    m_control->SetEnableMethodErrors(0);
    const int16_t loaded = m_control->Load(m_workPath.c_str(), 0, 1, 1);
    if (loaded == kLeadDispatchError)
        return IFIO_ERR_GENERAL;
    if (loaded != 0)
        return IFIO_ERR_WRITE;
    Selection sel;
    if (DWORD s = strictSelect(kind, m_control->BitsPerPixel(), sel))
        return s;
    return controlSave(pageRotation(page), sel.code, sel.bits, m_saveOption, true);
}

// Adds one page of a non-KVP source to a file being built up. The depth rules of depthCheck and
// strictSelect do not apply to the control kinds on this route.
DWORD CImageFileIO::pageOfMultiPage(IImagePage* page, UINT pageNo, int kind)
{
    if (isTiffKind(kind)) {
        DWORD e = 0;
        GlobalBlock memory{loadIntoMemory(m_workPath, 14, nullptr, 0, e)};
        if (memory.h == 0)
            return e;
        return tiffPage(m_filePath.c_str(), memory.h, pageNo, kind, pageBits(page));
    }
    m_control->SetEnableMethodErrors(0);
    if (m_control->Load(m_workPath.c_str(), 0, 1, 1) != 0)
        return IFIO_ERR_GENERAL;
    Selection sel;
    if (DWORD s = pageByPageSelect(kind, m_control->BitsPerPixel(), sel))
        return s;
    // Page 1 is saved with the multi-page flag off and later pages with it on. The client's save
    // option plays no part here.
    return controlSave(pageRotation(page), sel.code, sel.bits, pageNo != 1, true);
}

// ---- KVP targets ------------------------------------------------------------------------------

// Rewrites the page's work container from its pixels when the page was processed, so that the
// picture and objects that are saved are the page's current ones.
DWORD CImageFileIO::refreshWorkContainer(IImagePage* page)
{
    // An unprocessed page returns at once, leaving the work container and the open target
    // untouched.
    DWORD processed = 0;
    page->GetProcessed(&processed);
    if (processed == 0)
        return 0;
    // The two steps below take their paths from the members, so these are lent out and must be
    // restored before returning. With target T, container W and bitmap B: the pixels are saved to
    // B, then newLevel1 reads B and writes W, then the members go back to T and W.
    const std::string keptFile = m_filePath;
    const std::string keptWork = m_workPath;
    const fs::path bitmap = newWorkFile("~tp");
    if (bitmap.empty())
        return IFIO_ERR_WORK_FILE;
    m_filePath = bitmap.string();
    m_applyRotation = false;
    // The client's save option is meant for the target, so the scratch bitmap is written without
    // it.
    const int keptOption = m_saveOption;
    m_saveOption = 0;
    DWORD e = kvpSourcePage(page, 1, ZUV_FILE_BMP);
    m_saveOption = keptOption;
    m_applyRotation = true;
    if (e == 0) {
        m_filePath = keptWork;
        m_workPath = bitmap.string();
        // zuv_kvpmk writes the new container beside the old one and renames it over.
        e = newLevel1(page);
    }
    // Reached on success and failure alike, so the bitmap is removed and the borrowed paths are
    // put back in both cases.
    removeQuietly(bitmap.string());
    m_filePath = keptFile;
    m_workPath = keptWork;
    if (e != 0)
        return e;
    // newLevel1 closes m_target before it writes, so the real target has to be opened again. This
    // must come after m_filePath is restored, or the work container would be opened in its place.
    if (!m_targetOpen) {
        if (m_target.KvOpen(m_filePath.c_str(), kKvReadWriteExclusive, 1) != 0)
            return IFIO_ERR_OPEN;
        m_targetOpen = true;
    }
    DWORD detail = 0;
    // Cleared only once everything has succeeded. After a failure the page still counts as
    // processed, and the next save rebuilds the container again.
    page->SetProcessed(0, &detail);
    return 0;
}

// Makes a one-page level 1 container at m_filePath from the bitmap at m_workPath, stamps the
// rotation and adds the page's objects. It leaves m_target closed. It serves both as a route of
// its own and as the second half of refreshWorkContainer.
DWORD CImageFileIO::newLevel1(IImagePage* page)
{
    if (pageBits(page) == 4 || tooWideForContainer(page))
        return IFIO_ERR_DEPTH;
    // The steps below reach the file by its path, so the exclusive handle has to be released
    // first.
    if (m_targetOpen) {
        m_target.KvClose(0);
        m_targetOpen = false;
    }
    if (DWORD e = mapWriterResult(zuv_kvpmk(ownerWindowObject(), m_workPath.c_str(), m_filePath.c_str(), 1, 1)))
        return e;

    // The rotation byte of the first image block.
    const int rb = rotationByte(pageRotation(page));
    const int fd = ::open(m_filePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return IFIO_ERR_GENERAL;
    // Blocks begin right after the 128-byte container header. Within a block's head, byte 0 is a
    // status, bytes 1 to 4 the size, bytes 5 and 6 the page number and byte 7 the kind.
    off_t offset = 128;
    bool ok = false;
    for (;;) {
        uint8_t head[8];
        if (::pread(fd, head, 8, offset) != 8)
            break;
        uint32_t size;
        std::memcpy(&size, head + 1, 4);
        // A size below the 8-byte head cannot be right, and a size of 0 would keep the walk on the
        // same block forever.
        if (size < 8)
            break;
        // Kind 2 is an annotation block and is stepped over by its size: a 300-byte block at 128
        // puts the next head at 428.
        if (head[7] == 2) {
            offset += off_t(size);
            continue;
        }
        uint8_t rest[112];
        if (::pread(fd, rest, sizeof rest, offset + 8) != ssize_t(sizeof rest))
            break;
        // The buffer starts at byte 8 of the block, so head byte 82 is at index 74. For an
        // unsupported rotation the bytes are written back unchanged.
        if (rb >= 0)
            rest[82 - 8] = uint8_t(rb);
        ok = ::pwrite(fd, rest, sizeof rest, offset + 8) == ssize_t(sizeof rest);
        break;
    }
    // Closed before annotationBlockStep, which replaces the file by renaming; this descriptor
    // would otherwise still refer to the old one.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        return IFIO_ERR_GENERAL;
    return annotationBlockStep(page);
}

// Walks the target from offset 128 past annotation blocks to the first image block and writes
// the rotation byte there.
DWORD CImageFileIO::writeRotationInTarget(DWORD rotation)
{
    // The same walk as in newLevel1, but through the open m_target. A container without an image
    // block ends in the general error when a read falls short.
    const int rb = rotationByte(rotation);
    LONG offset = 128;
    for (;;) {
        uint8_t head[8];
        UINT got = 0;
        if (m_target.KvSeekRead(offset, CKvFile::begin, head, 8, &got) != 0 || got != 8)
            return IFIO_ERR_GENERAL;
        uint32_t size;
        std::memcpy(&size, head + 1, 4);
        if (size < 8)
            return IFIO_ERR_GENERAL;
        if (head[7] == 2) {
            offset += LONG(size);
            continue;
        }
        // Tested only after the image block has been found, so an unsupported rotation still
        // requires a well-formed container.
        if (rb < 0)
            return 0;
        const uint8_t byte = uint8_t(rb);
        return m_target.KvSeekWrite(offset + 82, CKvFile::begin, &byte, 1, 1) == 0 ? 0 : IFIO_ERR_GENERAL;
    }
}

// Works in two stages: the page writer makes a temporary level 1 container beside the target, and
// KvConv turns that into level 2 in m_target. Depths 1, 4 and 8 are refused up front.
DWORD CImageFileIO::newLevel2(IImagePage* page)
{
    const DWORD b = pageBits(page);
    if (b == 1 || b == 4 || b == 8 || tooWideForContainer(page))
        return IFIO_ERR_DEPTH;
    fs::path folder = fs::path(m_filePath).parent_path();
    // A bare file name has no parent path, and the temporary file then belongs in the current
    // folder.
    if (folder.empty())
        folder = ".";
    auto level1 = kv::fileops::uniqueTempName(folder, "~bk");
    if (!level1)
        return IFIO_ERR_WRITE;
    const std::string plain = level1->string();
    if (DWORD e = mapWriterResult(zuv_kvpmk(ownerWindowObject(), m_workPath.c_str(), plain.c_str(), 1, 1))) {
        removeQuietly(plain);
        return e;
    }
    DWORD e = 0;
    if (m_source.KvOpen(plain.c_str(), kKvReadExclusive, 0) != 0) {
        e = IFIO_ERR_GENERAL;
    } else {
        if (m_source.KvSetBlockInfo(2, 0, 1) < 0) {
            e = IFIO_ERR_GENERAL;
        } else if (auto* buffer = new (std::nothrow) uint8_t[kConvBuffer]) {
            WORD level = 0;
            const short r = m_source.KvConv(&m_target, 2, 2, 0, 1, buffer, kConvBuffer, kConvBuffer, &level, nullptr,
                                            0, 100);
            delete[] buffer;
            // A conversion can return 0 and still report another level than the one asked for, so
            // both results are checked.
            e = r != 0 ? mapConvResult(r) : level != 2 ? IFIO_ERR_WRITE : 0;
        } else {
            e = IFIO_ERR_MEMORY;
        }
        m_source.KvClose(0);
    }
    removeQuietly(plain);
    if (e != 0)
        return e;
    if (!m_targetOpen)
        return IFIO_ERR_GENERAL;
    if (DWORD r = writeRotationInTarget(pageRotation(page)))
        return r;
    // The rotation needed the target open; the annotation step needs it closed, because it swaps
    // in a new file under the same path.
    m_target.KvClose(0);
    m_targetOpen = false;
    return annotationBlockStep(page);
}

// Saves a KVP page as a container of its own at the requested level, straight from the work
// container. The target is left open here, unlike in newLevel1 and newLevel2.
DWORD CImageFileIO::convertTo(IImagePage* page, int level)
{
    // Must come first: it may rewrite the container that is about to be read, and it closes and
    // reopens the target while doing so.
    if (DWORD e = refreshWorkContainer(page))
        return e;
    const DWORD b = pageBits(page);
    if (b == 4 || (level == 2 && b == 8) || tooWideForContainer(page))
        return IFIO_ERR_DEPTH;
    if (!m_targetOpen)
        return IFIO_ERR_GENERAL;
    if (m_source.KvOpen(m_workPath.c_str(), kKvReadExclusive, 0) != 0)
        return IFIO_ERR_WRITE;
    if (m_source.KvSetBlockInfo(2, 0, 1) < 0) {
        m_source.KvClose(0);
        return IFIO_ERR_GENERAL;
    }
    auto* buffer = new (std::nothrow) uint8_t[kConvBuffer];
    if (buffer == nullptr) {
        m_source.KvClose(0);
        return IFIO_ERR_MEMORY;
    }
    WORD produced = 0;
    const short r = m_source.KvConv(&m_target, WORD(level), 2, 0, 1, buffer, kConvBuffer, kConvBuffer, &produced,
                                    nullptr, 0, 100);
    delete[] buffer;
    m_source.KvClose(0);
    if (r != 0)
        return mapConvResult(r);
    if (produced != WORD(level))
        return IFIO_ERR_WRITE;
    return writeRotationInTarget(pageRotation(page));
}

// From the target's current position: each block's page number becomes P; in the first image
// block the rotation byte and the modification date are written, and the walk stops.
DWORD CImageFileIO::renumberAndStamp(UINT pageNo, DWORD rotation, const uint8_t date[4])
{
    // The caller must have placed the target at the first block of the page. From a block start S,
    // the reads and writes below pass S+5 for the page number, S+7 for the kind, S+82 for the
    // rotation and S+96 for the date.
    const int rb = rotationByte(rotation);
    for (;;) {
        const DWORD start = m_target.GetKvFilePosition();
        uint8_t status = 0;
        UINT got = 0;
        if (readSome(m_target, &status, 1, &got) != 0)
            return IFIO_ERR_GENERAL;
        // The end of the file ends the walk without an error, even if no image block was met.
        if (got != 1)
            return 0;
        uint8_t sizeBytes[4];
        if (readSome(m_target, sizeBytes, 4, &got) != 0)
            return IFIO_ERR_GENERAL;
        if (got != 4)
            return 0;
        uint32_t size;
        std::memcpy(&size, sizeBytes, 4);
        // The low byte goes first: page 300 is 0x012C and is stored as 2C 01.
        const uint8_t pageWord[2] = {uint8_t(pageNo), uint8_t(pageNo >> 8)};
        if (short w = m_target.KvWrite(pageWord, 2, 2))
            return mapWriteResult(w);
        uint8_t kind = 0;
        if (readSome(m_target, &kind, 1, &got) != 0)
            return IFIO_ERR_GENERAL;
        if (got != 1)
            return 0;
        if (kind != 1) {
            // Seeks from the remembered start, since the size counts the whole block with its
            // 8-byte head. A smaller size would lead back into the same head.
            if (size < 8 || m_target.KvSeek(LONG(start + size), CKvFile::begin) != 0)
                return IFIO_ERR_GENERAL;
            continue;
        }
        // Eight bytes of the head have been consumed, so 74 more lead to byte 82, the rotation.
        if (m_target.KvSeek(74, CKvFile::current) != 0)
            return IFIO_ERR_WRITE;
        if (rb >= 0) {
            const uint8_t byte = uint8_t(rb);
            if (short w = m_target.KvWrite(&byte, 1, 1))
                return mapWriteResult(w);
        } else if (m_target.KvSeek(1, CKvFile::current) != 0) {
            return IFIO_ERR_WRITE;
        }
        if (m_target.KvSeek(13, CKvFile::current) != 0)
            return IFIO_ERR_WRITE;
        if (short w = m_target.KvWrite(date, 4, 4))
            return mapWriteResult(w);
        return 0;
    }
}

// Page 1 is converted into the target and so brings the container header with it; later pages are
// copied behind it block for block. Either way the target must stand at the new page's first block
// before renumberAndStamp runs.
DWORD CImageFileIO::appendLevel1(IImagePage* page, UINT pageNo)
{
    if (DWORD e = refreshWorkContainer(page))
        return e;
    uint8_t today[4];
    // Taken once, so the page's date and the header's date agree even if midnight passes during
    // the save.
    todayKvpDate(today);
    if (pageBits(page) == 4)
        return IFIO_ERR_DEPTH;
    if (int64_t(pageNo) > m_pageCount)
        return IFIO_ERR_ARGUMENT;
    if (!m_targetOpen)
        return IFIO_ERR_GENERAL;
    if (m_source.KvOpen(m_workPath.c_str(), kKvReadExclusive, 0) != 0)
        return IFIO_ERR_WRITE;
    // Closes the source on the many early returns below.
    struct CloseSource {
        CKvFile& f;
        ~CloseSource() { f.KvClose(0); }
    } closeSource{m_source};
    if (m_source.KvSetBlockInfo(2, 0, 1) < 0)
        return IFIO_ERR_GENERAL;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kConvBuffer]);
    if (!buffer)
        return IFIO_ERR_MEMORY;

    if (pageNo == 1) {
        WORD level = 0;
        const short r = m_source.KvConv(&m_target, 1, 2, 0, 1, buffer.get(), kConvBuffer, kConvBuffer, &level,
                                        nullptr, 0, 100);
        if (r != 0)
            return mapConvResult(r);
        if (level != 1)
            return IFIO_ERR_WRITE;
        if (m_target.KvSeek(128, CKvFile::begin) != 0)
            return IFIO_ERR_GENERAL;
    } else {
        if (m_target.KvSeek(0, CKvFile::end) != 0)
            return IFIO_ERR_GENERAL;
        // Remembered because the copy moves the position to the new end, while renumbering must
        // start at the first appended block.
        const DWORD copyStart = m_target.GetKvFilePosition();
        // The source's own 128-byte header is left out; the target keeps the one from page 1.
        if (m_source.KvSeek(128, CKvFile::begin) != 0)
            return IFIO_ERR_GENERAL;
        for (;;) {
            UINT got = 0;
            if (readSome(m_source, buffer.get(), kConvBuffer, &got) != 0)
                return IFIO_ERR_GENERAL;
            if (got == 0)
                break;
            if (short w = m_target.KvWrite(buffer.get(), got, got))
                return mapWriteResult(w);
        }
        if (m_target.KvSeek(LONG(copyStart), CKvFile::begin) != 0)
            return IFIO_ERR_GENERAL;
    }
    if (DWORD e = renumberAndStamp(pageNo, pageRotation(page), today))
        return e;
    // The header's total is written only with the last page. For a 3-page source, the call with
    // pageNo 3 stores 03 00 at offset 2; a run that stops earlier never gets there.
    if (int64_t(pageNo) == m_pageCount) {
        const uint8_t total[2] = {uint8_t(m_pageCount), uint8_t(uint16_t(m_pageCount) >> 8)};
        if (m_target.KvSeek(2, CKvFile::begin) != 0)
            return IFIO_ERR_GENERAL;
        if (short w = m_target.KvWrite(total, 2, 2))
            return mapWriteResult(w);
        if (m_target.KvSeek(12, CKvFile::begin) != 0)
            return IFIO_ERR_GENERAL;
        if (short w = m_target.KvWrite(today, 4, 4))
            return mapWriteResult(w);
    }
    return 0;
}

// Follows the same plan as appendLevel1, with two differences: later pages are first converted
// into a container of their own, and the decoded size in the target's header grows as blocks are
// added.
DWORD CImageFileIO::appendLevel2(IImagePage* page, UINT pageNo)
{
    if (DWORD e = refreshWorkContainer(page))
        return e;
    uint8_t today[4];
    todayKvpDate(today);
    const DWORD b = pageBits(page);
    if (b == 4 || b == 8)
        return IFIO_ERR_DEPTH;
    if (int64_t(pageNo) > m_pageCount)
        return IFIO_ERR_ARGUMENT;
    if (!m_targetOpen)
        return IFIO_ERR_GENERAL;
    if (m_source.KvOpen(m_workPath.c_str(), kKvReadExclusive, 0) != 0)
        return IFIO_ERR_GENERAL;
    if (m_source.KvSetBlockInfo(2, 0, 1) < 0) {
        m_source.KvClose(0);
        return IFIO_ERR_GENERAL;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kConvBuffer]);
    if (!buffer) {
        m_source.KvClose(0);
        return IFIO_ERR_MEMORY;
    }

    // Page 1 is converted straight into the target; later pages into a "~tp" container beside
    // it, whose blocks are then appended.
    CKvFile coded;
    std::string codedPath;
    CKvFile* into = &m_target;
    if (pageNo != 1) {
        fs::path folder = fs::path(m_filePath).parent_path();
        if (folder.empty())
            folder = ".";
        auto name = kv::fileops::uniqueTempName(folder, "~tp");
        if (!name) {
            m_source.KvClose(0);
            return IFIO_ERR_WRITE;
        }
        codedPath = name->string();
        if (coded.KvOpen(codedPath.c_str(), kKvCreateExclusive, 1) != 0) {
            m_source.KvClose(0);
            removeQuietly(codedPath);
            return IFIO_ERR_WRITE;
        }
        into = &coded;
    }
    WORD level = 0;
    const short r = m_source.KvConv(into, 2, 2, 0, 1, buffer.get(), kConvBuffer, kConvBuffer, &level, nullptr, 0, 100);
    m_source.KvClose(0);
    // Does nothing for page 1, where no "~tp" container exists. For later pages it has to run on
    // the way out of each branch, or the file stays beside the target.
    auto dropCoded = [&] {
        if (!codedPath.empty()) {
            coded.KvClose(0);
            removeQuietly(codedPath);
        }
    };
    // A 1-bit page may come back at another level and is still accepted; for other depths that is
    // a failure.
    if (r != 0 || (level != 2 && b != 1)) {
        dropCoded();
        return r != 0 ? mapConvResult(r) : IFIO_ERR_WRITE;
    }
    if (pageNo == 1) {
        // Since a 1-bit first page may not have come out as level 2, the header's level word is
        // set to 2 here. The code that maintains the decoded size tests for exactly these two
        // bytes, 02 00.
        const uint8_t two[2] = {2, 0};
        if (m_target.KvSeek(0, CKvFile::begin) != 0)
            return IFIO_ERR_WRITE;
        if (m_target.KvWrite(two, 2, 2) != 0)
            return IFIO_ERR_WRITE;
        if (m_target.KvSeek(128, CKvFile::begin) != 0)
            return IFIO_ERR_WRITE;
    } else {
        if (m_target.KvSeek(0, CKvFile::end) != 0) {
            dropCoded();
            return IFIO_ERR_GENERAL;
        }
        const DWORD copyStart = m_target.GetKvFilePosition();
        // What the appended blocks add to the size the container has once decoded: the "~tp"
        // container's own decoded size (its length when nothing in it is coded), less its header.
        uint8_t codedHeader[128];
        UINT headerBytes = 0;
        uint32_t addDecoded = coded.GetKvFileLength();
        if (coded.KvSeekRead(0, CKvFile::begin, codedHeader, 128, &headerBytes) == 0 && headerBytes == 128 &&
            codedHeader[0] == 2 && codedHeader[1] == 0)
            std::memcpy(&addDecoded, codedHeader + 124, 4);
        // The comparison keeps the unsigned subtraction from wrapping. A "~tp" container that
        // decodes to 500,128 bytes adds 500,000, so a target header of 800,128 becomes 1,300,128.
        addDecoded = addDecoded > 128 ? addDecoded - 128 : 0;
        DWORD e = coded.KvSeek(128, CKvFile::begin) == 0 ? 0 : IFIO_ERR_GENERAL;
        while (e == 0) {
            UINT got = 0;
            if (readSome(coded, buffer.get(), kConvBuffer, &got) != 0) {
                e = IFIO_ERR_GENERAL;
                break;
            }
            if (got == 0)
                break;
            if (short w = m_target.KvWrite(buffer.get(), got, got))
                e = mapWriteResult(w);
        }
        // The scratch container is finished with at this point, so it is dropped before the error
        // test and cannot be left behind by it.
        dropCoded();
        if (e != 0)
            return e;
        // The header keeps stating the decoded size of the whole container (a converted
        // container's invariant), page by page.
        uint8_t sizeBytes[4];
        UINT got = 0;
        if (m_target.KvSeekRead(124, CKvFile::begin, sizeBytes, 4, &got) != 0 || got != 4)
            return IFIO_ERR_GENERAL;
        uint32_t decoded;
        std::memcpy(&decoded, sizeBytes, 4);
        decoded += addDecoded;
        std::memcpy(sizeBytes, &decoded, 4);
        if (short w = m_target.KvSeekWrite(124, CKvFile::begin, sizeBytes, 4, 4))
            return mapWriteResult(w);
        // Updating the header moved the file position, so it is set back to the first appended
        // block for the renumbering.
        if (m_target.KvSeek(LONG(copyStart), CKvFile::begin) != 0)
            return IFIO_ERR_GENERAL;
    }
    if (DWORD e = renumberAndStamp(pageNo, pageRotation(page), today))
        return e;
    if (int64_t(pageNo) == m_pageCount) {
        uint8_t header[128];
        UINT got = 0;
        // The whole header is read and written back with only the page total changed, which
        // preserves the decoded size kept at offset 124.
        if (m_target.KvSeekRead(0, CKvFile::begin, header, 128, &got) != 0 || got != 128)
            return IFIO_ERR_GENERAL;
        header[2] = uint8_t(m_pageCount);
        header[3] = uint8_t(uint16_t(m_pageCount) >> 8);
        if (short w = m_target.KvSeekWrite(0, CKvFile::begin, header, 128, 128))
            return mapWriteResult(w);
    }
    return 0;
}

// ---- Annotation block -------------------------------------------------------------------------

// Puts the page's objects into the container at the file path as a kind-2 block in front of its
// blocks. The new container is written beside the old one and renamed over it, so a failure at
// any point leaves the container as it was.
DWORD CImageFileIO::annotationBlockStep(IImagePage* page)
{
    // Works on the file by its path, so callers close their handles to it first. A page without
    // objects leaves the file exactly as it is.
    DWORD n = 0;
    page->GetObjectCount(&n);
    if (n == 0)
        return 0;
    if (!fileExists(m_filePath))
        return IFIO_ERR_MISSING;
    const int in = ::open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return IFIO_ERR_OPEN;
    struct CloseFd {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closeIn{in};
    uint8_t header[128];
    if (::pread(in, header, sizeof header, 0) != ssize_t(sizeof header))
        return IFIO_ERR_OPEN;

    // Only the types a page makes objects of when it reads a block (1, 2, 4, 8, 16) are stored:
    // one record of another type makes the whole page unreadable, so such objects stay out.
    std::vector<ANNOTOBJ*> objects;
    std::vector<uint8_t> block;
    try {
        objects.reserve(n);
        // The page numbers its objects from 1. One that cannot be fetched fails the step instead
        // of being silently left out.
        for (DWORD i = 1; i <= n; ++i) {
            ANNOTOBJ* object = nullptr;
            DWORD detail = 0;
            if (FAILED(page->GetObject(i, &object, &detail)) || object == nullptr)
                return IFIO_ERR_ANNOTATION;
            const BYTE t = object->type;
            if (t == 1 || t == 2 || t == 4 || t == 8 || t == 16)
                objects.push_back(object);
        }
    } catch (const std::bad_alloc&) {
        return IFIO_ERR_MEMORY;
    }
    if (objects.empty())
        return 0;
    // The block is always made for page 1, as the container holds a single page here.
    // renumberAndStamp gives it the real number if it is later appended elsewhere.
    if (!writeKvpAnnotationBlock(objects.data(), unsigned(objects.size()), 1, block))
        return IFIO_ERR_ANNOTATION;

    // A converted (level-2) container states the size it has once decoded; the new block counts.
    if (header[0] == 2 && header[1] == 0) {
        uint32_t decoded;
        std::memcpy(&decoded, header + 124, 4);
        // A stated size of 0 is left at 0. Otherwise a 200-byte block turns 500,128 into 500,328.
        if (decoded != 0) {
            decoded += uint32_t(block.size());
            std::memcpy(header + 124, &decoded, 4);
        }
    }

    fs::path folder = fs::path(m_filePath).parent_path();
    if (folder.empty())
        folder = ".";
    // Created in the target's own folder so that the rename stays within one file system, where it
    // replaces the old file in a single step.
    auto temp = kv::fileops::createTempFile("mwm", ".tmp", folder);
    if (!temp)
        return IFIO_ERR_OPEN;
    const std::string tempPath = temp->string();
    const int out = ::open(tempPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // The order is the format: header, new block, then the old contents from offset 128 on.
    bool ok = out >= 0 && writeAll(out, header, sizeof header) && writeAll(out, block.data(), block.size());
    if (ok) {
        std::vector<uint8_t> piece(kAnnotationCopyPiece);
        off_t at = 128;
        for (;;) {
            const ssize_t r = ::pread(in, piece.data(), piece.size(), at);
            if (r < 0) {
                ok = false;
                break;
            }
            if (r == 0)
                break;
            if (!writeAll(out, piece.data(), size_t(r))) {
                ok = false;
                break;
            }
            at += r;
        }
    }
    if (out >= 0) {
        // The data is forced to disk before the rename, so that after a crash the name does not
        // lead to a file whose contents were never written.
        if (ok && ::fsync(out) != 0)
            ok = false;
        if (::close(out) != 0)
            ok = false;
    }
    if (ok) {
        struct stat st {};
        // The temporary file has permissions of its own, so the old file's are copied over.
        // Failing to do so is not held against the save.
        if (::fstat(in, &st) == 0)
            (void)::chmod(tempPath.c_str(), st.st_mode & 07777);
        ok = ::rename(tempPath.c_str(), m_filePath.c_str()) == 0;
    }
    if (!ok) {
        removeQuietly(tempPath);
        return IFIO_ERR_WRITE;
    }
    return 0;
}
