// The file I/O object: opening a page file, handing its pages out as page objects over work
// files, and closing (which keeps a saved result or puts the file written over back).
//
// Three families of sources, by extension: ".kvp" containers through CKvFile (each page becomes a
// one-page plain container), ".tif" through the TIFF annotation library (each page a bitmap file
// with its annotations), everything else through the imaging control (each page a bitmap file).

#include "imaging/container/ifio/fileio_p.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kv::ifio;

namespace {

// Mode words for KvOpen. Sources are opened with the first; the second serves both for a ".kvp"
// target in OpenFile and for the one-page work file in extractKvpPage.
constexpr UINT kKvReadExclusive = 0x10;  // read, share-exclusive
constexpr UINT kKvCreateExclusive = 0x1012; // create + read/write + share-exclusive
constexpr UINT kConvBuffer = 0x200000;    // 2 MiB: the container copies go in pieces of this size
// The first four bytes of a DCX file read as a little-endian number, so the file starts with B1 68
// DE 3A. ReadPage assembles the bytes in that order before comparing.
constexpr uint32_t kDcxMagic = 987654321; // 0x3ADE68B1

// An empty path stands for "no work file" and is passed over, so callers need not test for it. The
// result is dropped because callers are cleaning up and already have their own result to report.
void removeQuietly(const std::string& path)
{
    if (!path.empty())
        (void)kv::fileops::removeFile(path);
}

// Container results of indexing one page.
DWORD mapIndexResult(short r)
{
    // extractKvpPage calls this with negative results only. For example -25 becomes
    // IFIO_ERR_DISK_FULL and -22 IFIO_ERR_WORK_FILE, while an unlisted value such as -5 ends as
    // IFIO_ERR_GENERAL.
    switch (r) {
    case -31: case -25: return IFIO_ERR_DISK_FULL;
    case -27: case -26: case -24: case -23: case -22: case -21: return IFIO_ERR_WORK_FILE;
    case -14: case -13: return IFIO_ERR_DAMAGED;
    case -12: case -11: return IFIO_ERR_FORMAT;
    case -3: return IFIO_ERR_MEMORY;
    default: return IFIO_ERR_GENERAL;
    }
}

// The read-only attribute of ".fpx" sources is set while the control reads them and cleared
// again on every way out, failures included.
class ReadOnlyWhileReading {
public:
    // With `active` false the object does nothing, so callers can declare it unconditionally and
    // pass the extension test as the flag. It has to be declared before the first read and stay in
    // scope until the last.
    ReadOnlyWhileReading(const std::string& path, bool active) : m_path(path), m_active(active)
    {
        if (m_active)
            m_set = kv::fileops::setReadOnly(m_path, true).has_value();
    }
    ~ReadOnlyWhileReading()
    {
        // Only an attribute that was really set is cleared again; when setReadOnly failed in the
        // constructor, the file is left alone.
        if (m_set)
            (void)kv::fileops::setReadOnly(m_path, false);
    }

private:
    std::string m_path;
    bool m_active;
    bool m_set = false;
};

// Turns the control's format number, and for format 3 its compression name, into a ZUV_FILE_ kind.
// 0 means the page is not supported, and classifyPage turns that into IFIO_ERR_FORMAT. Files named
// ".tif" do not come here, but ".tiff" does, since its last four characters are "tiff".
int kindOfControlFormat(int format, const std::string& compression, int pageCount)
{
    switch (format) {
    // The control has one number for both formats, so the page count decides: 1 page gives PCX, 3
    // pages give DCX. A DCX with a single page is therefore reported as PCX here, and ReadPage
    // corrects that from the file's first bytes.
    case 1: return pageCount == 1 ? ZUV_FILE_PCX : ZUV_FILE_DCX;
    case 3:
        // LZW is refused by name; a compression name that is not listed falls through to
        // ZUV_FILE_TIF_ELSE and stays readable.
        if (compression == "LZW")
            return 0;
        if (compression == "Run Length")
            return ZUV_FILE_TIF_PACK;
        if (compression == "CCITT Group 3 Fax")
            return ZUV_FILE_TIF_G3;
        if (compression == "CCITT Group 4 Fax")
            return ZUV_FILE_TIF_G4;
        if (compression == "None")
            return ZUV_FILE_TIF_NONE;
        return ZUV_FILE_TIF_ELSE;
    case 4: return ZUV_FILE_TGA;
    case 6: return ZUV_FILE_BMP;
    case 10: return ZUV_FILE_JFIF;
    case 11: return ZUV_FILE_JTIF;
    case 15: return ZUV_FILE_WMF;
    case 57: return ZUV_FILE_PCD;
    case 75: return ZUV_FILE_PNG;
    case 76: return ZUV_FILE_PSD;
    case 80: return ZUV_FILE_FPX;
    case 98: return ZUV_FILE_EXIF;
    default: return 0;
    }
}

} // namespace

// ---- Module helpers ---------------------------------------------------------------------------

const AnnotationLibrary* kv::ifio::annotationLibrary()
{
    // Loaded on first use and kept for the life of the process. `tried` also remembers a failure,
    // so a library that is absent at the first call is not looked for again.
    static AnnotationLibrary library;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const fs::path path = outsideLibraryPath("Z7ezuror.so");
        HMODULE module = LoadLibraryA(path.c_str());
        if (module != 0) {
            // The entry points are fetched by ordinal, not by name: 7, 8 and 9 must stay in step
            // with the library's export table and with the function types declared in
            // AnnotationLibrary.
            library.pageInfo = reinterpret_cast<decltype(library.pageInfo)>(GetProcAddress(module, MAKEINTRESOURCEA(7)));
            library.readPage = reinterpret_cast<decltype(library.readPage)>(GetProcAddress(module, MAKEINTRESOURCEA(8)));
            library.writePage =
                reinterpret_cast<decltype(library.writePage)>(GetProcAddress(module, MAKEINTRESOURCEA(9)));
        }
    }
    // All three functions or none: a library lacking one of them counts as absent, so callers test
    // a single pointer and may then call each function without a further check.
    if (!library.pageInfo || !library.readPage || !library.writePage)
        return nullptr;
    return &library;
}

// Writes the local date as four bytes: year low byte, year high byte, month from 1, day. 5 March
// 2024 becomes E8 07 03 05, because 2024 is 0x07E8 and tm_mon counts March as 2.
void kv::ifio::todayKvpDate(uint8_t out[4])
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int year = local.tm_year + 1900;
    out[0] = uint8_t(year & 0xFF);
    out[1] = uint8_t(year >> 8);
    out[2] = uint8_t(local.tm_mon + 1);
    out[3] = uint8_t(local.tm_mday);
}

// ---- Object -----------------------------------------------------------------------------------

CImageFileIO::CImageFileIO()
{
    moduleCounts().objectCreated();
}

CImageFileIO::~CImageFileIO()
{
    // Released without CloseFile: a file opened for writing is treated as not saved, so the file
    // written over comes back.
    if (m_opened) {
        if (!m_read)
            m_saved = false;
        CloseFile();
    }
    dropWorkFile();
    moduleCounts().objectDestroyed();
}

HRESULT CImageFileIO::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IImageFileIO) {
        *ppv = static_cast<IImageFileIO*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CImageFileIO::AddRef()
{
    return ++m_refs;
}

ULONG CImageFileIO::Release()
{
    if (--m_refs == 0) {
        delete this;
        // Returned as a literal because m_refs went away with the object on the line before.
        return 0;
    }
    return m_refs;
}

HRESULT CreateImageFileIO(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // The interface is checked before anything is allocated. IID_IUnknown is refused here although
    // QueryInterface itself answers it.
    if (!(riid == IID_IImageFileIO))
        return E_NOINTERFACE;
    auto* object = new (std::nothrow) CImageFileIO;
    if (object == nullptr)
        return E_OUTOFMEMORY;
    // A temporary reference held across QueryInterface. The Release after it leaves the caller's
    // reference as the one that keeps the object, or destroys the object when QueryInterface gave
    // none out.
    object->AddRef();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

HRESULT CImageFileIO::GetPageCount(int* count)
{
    if (count)
        *count = m_pageCount;
    return S_OK;
}

// The number comes from the ".kvp" container when it is opened; ReadPage does not move it.
HRESULT CImageFileIO::GetCurrentPage(int* page)
{
    if (page)
        *page = m_currentPage;
    return S_OK;
}

HRESULT CImageFileIO::SetSaveOption(int value)
{
    m_saveOption = value;
    return S_OK;
}

HRESULT CImageFileIO::SetOwnerWindow(HWND window)
{
    m_ownerWindow = window;
    return S_OK;
}

// The imaging control gets its parent from the shared owner window object, or 0 when there is
// none. The window given to SetOwnerWindow is a different one: it goes to the annotation library
// calls.
HWND CImageFileIO::controlOwner() const
{
    const OwnerWindow* owner = ownerWindowObject();
    return owner ? owner->window : 0;
}

DWORD CImageFileIO::makeControl()
{
    m_control = CLead::create(controlOwner());
    return m_control ? 0 : IFIO_ERR_MEMORY;
}

void CImageFileIO::destroyControl()
{
    m_control.reset();
}

void CImageFileIO::dropWorkFile()
{
    m_workPath.clear();
}

// ---- OpenFile ---------------------------------------------------------------------------------

HRESULT CImageFileIO::OpenFile(const char* path, BOOL read, DWORD* err)
{
    auto fail = [&](DWORD code) {
        if (err)
            *err = code;
        return E_FAIL;
    };
    if (path == nullptr || *path == '\0')
        return fail(IFIO_ERR_ARGUMENT);
    const std::string target(path);
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // missing.
    const bool exists = fs::exists(target, ec);
    if (!exists && read)
        return fail(IFIO_ERR_NOT_FOUND);

    // The family is chosen by the last four characters in lower case: "SCAN.TIF" gives ".tif",
    // while "a.jpeg" gives "jpeg", which matches no special case and goes to the imaging control.
    // A name shorter than four characters is taken whole.
    m_extension = target.size() >= 4 ? target.substr(target.size() - 4) : target;
    std::transform(m_extension.begin(), m_extension.end(), m_extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    m_backupPath.clear();
    m_backupMade = false;
    m_read = read;

    if (exists && !read) {
        // The file about to be written over is moved aside under a name taken exclusively beside
        // it; CloseFile deletes it once the new file is kept, or puts it back.
        fs::path folder = fs::path(target).parent_path();
        if (folder.empty())
            folder = fs::current_path(ec);
        auto backup = kv::fileops::uniqueTempName(folder, "~bk");
        if (!backup)
            return fail(IFIO_ERR_OPEN);
        // Replace is needed because the backup name is already taken on disk. If the move fails,
        // that placeholder is removed and the target is still in its place, so nothing has to be
        // undone and m_opened is not set.
        if (!kv::fileops::moveFile(target, *backup, kv::fileops::Overwrite::Replace)) {
            removeQuietly(backup->string());
            return fail(IFIO_ERR_OPEN);
        }
        m_backupPath = backup->string();
        m_backupMade = true;
    }
    // From here CloseFile has something to undo; the target's name is kept so that a failed open
    // for writing still gets the earlier file back.
    m_filePath = target;
    m_opened = true;
    // CloseFile keeps a written file only when m_saved has been set and m_anySaveFailed has not,
    // so a file opened and closed without a saved page is rolled back.
    m_saved = false;
    m_anySaveFailed = false;

    if (m_extension == ".kvp") {
        m_container = true;
        if (read) {
            if (m_source.KvOpen(path, kKvReadExclusive, 1) != 0)
                return fail(IFIO_ERR_OPEN);
            m_pageCount = short(m_source.GetKvFileTotalPage());
            m_currentPage = short(m_source.GetKvFileCurrentPage());
            if (m_pageCount == 0) {
                // Closed here by hand because m_sourceOpen is not set yet, and CloseFile closes
                // the source only when it is.
                m_source.KvClose(0);
                return fail(IFIO_ERR_OPEN);
            }
            m_sourceOpen = true;
        } else {
            if (m_target.KvOpen(path, kKvCreateExclusive, 1) != 0)
                return fail(IFIO_ERR_OPEN);
            m_targetOpen = true;
        }
        if (DWORD e = makeControl())
            return fail(e);
        return S_OK;
    }

    m_container = false;
    // For the other families opening to write ends here: an existing target has been moved aside,
    // and no new file has been created yet.
    if (!read)
        return S_OK;
    if (m_extension == ".tif") {
        const AnnotationLibrary* ezr = annotationLibrary();
        IMG_PAGEIO info{};
        if (ezr == nullptr || ezr->pageInfo(path, 1, &info, m_ownerWindow) != 0)
            return fail(IFIO_ERR_OPEN);
        if (info.compression[0] == 70)
            return fail(IFIO_ERR_FORMAT);
        m_pageCount = short(info.totalPages);
        return S_OK;
    }
    // The control must exist before GetFileInfo and stays in m_control after a successful open,
    // because classifyPage and makeBitmapWorkFile use it for each page.
    if (DWORD e = makeControl())
        return fail(e);
    ReadOnlyWhileReading readOnly(target, m_extension == ".fpx");
    if (m_extension == ".pdf")
        return fail(IFIO_ERR_FORMAT);
    const int16_t r = m_control->GetFileInfo(path, 999);
    // A dispatch error means the call itself failed, and the reason is in lastError. Errors other
    // than the format one fall through to the page count below, where a count of 0 still fails the
    // open.
    if (r == kLeadDispatchError) {
        if (m_control->lastError() == kLeadErrorFormat)
            return fail(IFIO_ERR_FORMAT);
        // Any other control error is passed over, as the control's callers always did.
    } else if (r != 0) {
        return fail(IFIO_ERR_OPEN);
    }
    m_pageCount = m_control->InfoPages();
    if (m_pageCount == 0)
        return fail(IFIO_ERR_OPEN);
    return S_OK;
}

// ---- ReadPage ---------------------------------------------------------------------------------

DWORD CImageFileIO::extractKvpPage(UINT pageNo)
{
    // Positions the source on the page; it has to come before GetKvFileVL and KvConv. Negative
    // results are errors.
    const short indexed = m_source.KvSetBlockInfo(2, 0, WORD(pageNo));
    if (indexed < 0)
        return mapIndexResult(indexed);
    m_kind = m_source.GetKvFileVL() == 1 ? ZUV_FILE_KVP_10 : ZUV_FILE_KVP_20;

    // On success m_workPath is left set for ReadPage to hand to the page object; every failure
    // below deletes the file and clears the name. m_target can be borrowed for the copy because
    // ReadPage runs only on objects opened for reading, where it holds no destination file.
    m_workPath = newWorkFile("~vsa").string();
    if (m_workPath.empty() || m_target.KvOpen(m_workPath.c_str(), kKvCreateExclusive, 0) != 0) {
        removeQuietly(m_workPath);
        m_workPath.clear();
        return IFIO_ERR_GENERAL;
    }
    m_targetOpen = true;
    auto* buffer = new (std::nothrow) uint8_t[kConvBuffer];
    if (buffer == nullptr) {
        m_target.KvClose(0);
        m_targetOpen = false;
        removeQuietly(m_workPath);
        m_workPath.clear();
        return IFIO_ERR_MEMORY;
    }
    WORD level = 0;
    const short r = m_source.KvConv(&m_target, 1, 2, 0, WORD(pageNo), buffer, kConvBuffer, kConvBuffer, &level,
                                    nullptr, 0, 100);
    delete[] buffer;
    // The work file is opened share-exclusive, so it must be closed before LoadKvpPage gets its
    // name. Clearing m_targetOpen keeps CloseFile from closing it a second time.
    m_target.KvClose(0);
    m_targetOpen = false;
    // A copy counts only if KvConv returned 0 and also set `level` to 1; a 0 result with another
    // level is treated as a general failure.
    if (r != 0 || level != 1) {
        removeQuietly(m_workPath);
        m_workPath.clear();
        if (r == -31 || r == -25)
            return IFIO_ERR_DISK_FULL;
        if (r == -3)
            return IFIO_ERR_MEMORY;
        return IFIO_ERR_GENERAL;
    }
    return 0;
}

DWORD CImageFileIO::classifyPage(UINT pageNo)
{
    m_kind = 0;
    if (m_extension == ".tif") {
        const AnnotationLibrary* ezr = annotationLibrary();
        IMG_PAGEIO info{};
        if (ezr == nullptr || ezr->pageInfo(m_filePath.c_str(), short(pageNo), &info, m_ownerWindow) != 0)
            return IFIO_ERR_FORMAT;
        // The first compression value picks the kind: 20 and 30 both give G3, 40 gives G4, and an
        // unlisted value passes as ZUV_FILE_TIF_NONE. 70 is refused here just as in OpenFile,
        // since later pages can differ from the first.
        switch (info.compression[0]) {
        case 70: return IFIO_ERR_FORMAT;
        case 20: case 30: m_kind = ZUV_FILE_TIF_G3; break;
        case 40: m_kind = ZUV_FILE_TIF_G4; break;
        case 60: m_kind = ZUV_FILE_TIF_COLOR; break;
        default: m_kind = ZUV_FILE_TIF_NONE; break;
        }
        return 0;
    }
    if (!m_control)
        return IFIO_ERR_GENERAL;
    m_control->SetEnableMethodErrors(0);
    (void)m_control->GetFileInfo(m_filePath.c_str(), int16_t(pageNo));
    m_kind = kindOfControlFormat(m_control->InfoFormat(), m_control->InfoCompress(), m_pageCount);
    return m_kind == 0 ? IFIO_ERR_FORMAT : 0;
}

// The page as a Windows bitmap file: the 14-byte file header, then the packed DIB's info header,
// palette and rows exactly as delivered.
DWORD CImageFileIO::writeDibWorkFile(HGLOBAL dib)
{
    const SIZE_T blockSize = GlobalSize(dib);
    auto* packed = static_cast<const uint8_t*>(GlobalLock(dib));
    if (packed == nullptr || blockSize < sizeof(BITMAPINFOHEADER)) {
        if (packed)
            GlobalUnlock(dib);
        return IFIO_ERR_OPEN;
    }
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, packed, sizeof bih);
    // makeBitmapWorkFile makes the same refusal for pages from the control, so both routes report
    // IFIO_ERR_DEEP_PAGE.
    if (bih.biBitCount == 16 || bih.biBitCount == 32) {
        GlobalUnlock(dib);
        return IFIO_ERR_DEEP_PAGE;
    }
    // biClrUsed 0 means the full palette for the depth: 2, 16 or 256 entries, and none for 24
    // bits.
    uint32_t colours = bih.biClrUsed;
    if (colours == 0)
        colours = bih.biBitCount == 1 ? 2 : bih.biBitCount == 4 ? 16 : bih.biBitCount == 8 ? 256 : 0;
    // Rows are padded to 4 bytes. A 1-bit page of 100 by 50 pixels has a stride of ((100 + 31) /
    // 32) * 4 = 16, so imageSize is 40 + 8 + 800 = 848, the file is 862 bytes long and its rows
    // start at offset 62.
    const uint64_t stride = ((uint64_t(uint32_t(bih.biWidth)) * bih.biBitCount + 31) / 32) * 4;
    // A negative height marks a top-down bitmap. It is widened before the sign is turned, because
    // the lowest 32-bit value has no positive counterpart.
    const uint64_t height = uint64_t(bih.biHeight < 0 ? -int64_t(bih.biHeight) : int64_t(bih.biHeight));
    const uint64_t imageSize = 40 + 4 * uint64_t(colours) + stride * height;
    // The header's claims are checked against the real block before anything is read by them: the
    // rows must lie inside the memory block, and the total must fit the file header's 32-bit size
    // field.
    if (colours > 256 || imageSize > blockSize || imageSize + 14 > 0xFFFFFFFFu) {
        GlobalUnlock(dib);
        return IFIO_ERR_OPEN;
    }

    m_workPath = newWorkFile("~vsa").string();
    bool ok = !m_workPath.empty();
    if (ok) {
        // Bytes 6 to 9, the reserved fields of the file header, stay zero from the initializer.
        uint8_t head[14] = {'B', 'M'};
        const uint32_t fileSize = uint32_t(imageSize + 14);
        const uint32_t offset = 54 + 4 * colours;
        std::memcpy(head + 2, &fileSize, 4);
        std::memcpy(head + 10, &offset, 4);
        // There is no O_CREAT: the file behind the name from newWorkFile must already exist, and
        // only its content is replaced.
        const int fd = ::open(m_workPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ok = fd >= 0;
        // Writes in pieces of at most 1 GiB and carries on after a short write. It does nothing
        // once `ok` is false, so a failed open never leads to a write on a bad descriptor.
        auto writeAll = [&](const uint8_t* p, uint64_t n) {
            while (ok && n > 0) {
                const ssize_t w = ::write(fd, p, size_t(std::min<uint64_t>(n, 1u << 30)));
                if (w <= 0)
                    ok = false;
                else {
                    p += w;
                    n -= uint64_t(w);
                }
            }
        };
        writeAll(head, sizeof head);
        writeAll(packed, imageSize);
        // Some write errors only show when the file is closed, so a failing close also discards
        // the work file.
        if (fd >= 0 && ::close(fd) != 0)
            ok = false;
    }
    // `packed` points into the locked block, so the unlock has to wait until the rows are written.
    // The block itself is freed by the caller.
    GlobalUnlock(dib);
    if (!ok) {
        removeQuietly(m_workPath);
        m_workPath.clear();
        return IFIO_ERR_WORK_FILE;
    }
    return 0;
}

DWORD CImageFileIO::makeBitmapWorkFile(UINT pageNo)
{
    if (m_extension == ".tif") {
        const AnnotationLibrary* ezr = annotationLibrary();
        IMG_PAGEIO info{};
        if (ezr == nullptr || ezr->readPage(m_filePath.c_str(), short(pageNo), &info, m_ownerWindow) != 0) {
            m_workPath.clear();
            return IFIO_ERR_OPEN;
        }
        // Only the bitmap is used here; the annotations are loaded later by the page object
        // through LoadAnnotations. 0 and 0xFFFFFFFF are not treated as handles and so are not
        // freed.
        if (info.annotation != 0 && info.annotation != 0xFFFFFFFFu)
            GlobalFree(info.annotation);
        if (info.dib == 0)
            return IFIO_ERR_OPEN;
        const DWORD e = writeDibWorkFile(info.dib);
        GlobalFree(info.dib);
        return e;
    }

    if (!m_control)
        return IFIO_ERR_GENERAL;
    m_control->SetEnableMethodErrors(0);
    (void)m_control->GetFileInfo(m_filePath.c_str(), int16_t(pageNo));
    const int bits = m_control->BitsPerPixel();
    if (bits == 16 || bits == 32)
        return IFIO_ERR_DEEP_PAGE;
    m_workPath = newWorkFile("~vsa").string();
    auto dropWork = [&] {
        removeQuietly(m_workPath);
        m_workPath.clear();
    };
    const int16_t loaded = m_control->Load(m_filePath.c_str(), 0, int16_t(pageNo), m_pageCount);
    if (loaded == kLeadDispatchError) {
        dropWork();
        return m_control->lastError() == kLeadErrorSize ? IFIO_ERR_DAMAGED : IFIO_ERR_MEMORY;
    }
    if (loaded != 0) {
        dropWork();
        return isLeadNoMemory(loaded) ? IFIO_ERR_MEMORY : IFIO_ERR_LOAD;
    }
    // A missing work file is reported only after the load, so a page that cannot be loaded gives
    // its own error first.
    if (m_workPath.empty())
        return IFIO_ERR_WORK_FILE;
    // Format 6 is the number that kindOfControlFormat maps to ZUV_FILE_BMP. The page is saved at
    // the depth it was read with.
    const int16_t saved = m_control->Save(m_workPath.c_str(), 6, int16_t(bits), 0, FALSE);
    if (saved == kLeadDispatchError) {
        dropWork();
        return IFIO_ERR_WORK_FILE;
    }
    if (saved != 0) {
        dropWork();
        return isLeadNoMemory(saved) ? IFIO_ERR_MEMORY : IFIO_ERR_LOAD;
    }
    return 0;
}

HRESULT CImageFileIO::ReadPage(UINT pageNo, IImagePage** page, int* kind, DWORD* err)
{
    auto fail = [&](DWORD code) {
        if (err)
            *err = code;
        return E_FAIL;
    };
    if (page)
        *page = nullptr;
    if (page == nullptr || kind == nullptr)
        return fail(IFIO_ERR_ARGUMENT);
    // The comparison is made in 64 bits so that the unsigned page number and the signed count are
    // compared by value.
    if (int64_t(pageNo) > m_pageCount)
        return fail(IFIO_ERR_ARGUMENT);
    if (!m_opened || !m_read)
        return fail(IFIO_ERR_GENERAL);

    if (m_container) {
        if (!m_sourceOpen)
            return fail(IFIO_ERR_GENERAL);
        if (DWORD e = extractKvpPage(pageNo))
            return fail(e);
        *kind = m_kind;
    } else {
        // Covers both the classification and the load, and ends with this block, before the page
        // object is created.
        ReadOnlyWhileReading readOnly(m_filePath, m_extension == ".fpx");
        if (DWORD e = classifyPage(pageNo))
            return fail(e);
        *kind = m_kind;
        if (m_kind == ZUV_FILE_PCX) {
            // A DCX file holds one page too sometimes: its magic number tells it from a PCX.
            FILE* f = std::fopen(m_filePath.c_str(), "rb");
            uint8_t magic[4];
            const bool got = f && std::fread(magic, 1, 4, f) == 4;
            if (f)
                std::fclose(f);
            if (!got)
                return fail(IFIO_ERR_WORK_FILE);
            // The last byte is converted to unsigned before the shift, since shifting a byte of
            // 0x80 or more by 24 does not fit an int. Only the reported kind changes to DCX;
            // m_kind stays ZUV_FILE_PCX.
            if (uint32_t(magic[0] | magic[1] << 8 | magic[2] << 16 | uint32_t(magic[3]) << 24) == kDcxMagic)
                *kind = ZUV_FILE_DCX;
        }
        if (DWORD e = makeBitmapWorkFile(pageNo))
            return fail(e);
    }

    IImagePage* created = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IImagePage,
                                reinterpret_cast<void**>(&created))) ||
        created == nullptr) {
        // No page object has taken the work file over yet, so it is deleted here. When loading
        // fails further down, the page's own DeleteFiles does that instead.
        removeQuietly(m_workPath);
        m_workPath.clear();
        return fail(IFIO_ERR_GENERAL);
    }
    DWORD e = 0;
    const HRESULT loaded = m_container
        ? created->LoadKvpPage(m_workPath.c_str(), DWORD(*kind), DWORD(m_pageCount), pageNo, &e)
        : created->LoadBitmapFile(m_workPath.c_str(), DWORD(*kind), DWORD(m_pageCount), pageNo, &e);
    if (FAILED(loaded)) {
        created->DeleteFiles();
        created->Release();
        m_workPath.clear();
        return fail(e);
    }
    // The page owns its work file from here.
    m_workPath.clear();

    if (m_container) {
        DWORD count = 0, x = 0, y = 0;
        created->GetObjectCount(&count);
        created->GetResolution(&x, &y, FALSE);
        if (x == 0)
            x = 150;
        // Objects are numbered from 1. One that cannot be fetched is skipped and does not fail the
        // page.
        for (DWORD i = 1; i <= count; ++i) {
            ANNOTOBJ* object = nullptr;
            DWORD detail = 0;
            if (FAILED(created->GetObject(i, &object, &detail)) || object == nullptr)
                continue;
            // Only these four types have the ANNOTOBJ_TEXT layout, so the cast holds for them
            // alone. The scale follows from the horizontal resolution: 300 dpi gives 240, and the
            // fallback of 150 gives 480. Without the fallback a resolution of 0 would divide by
            // zero.
            if (object->type == 1 || object->type == 4 || object->type == 20 || object->type == 23)
                reinterpret_cast<ANNOTOBJ_TEXT*>(object)->scale = int32_t(72000u / x);
        }
    }
    // Annotations of these kinds are read from the original file, because the bitmap work file
    // does not carry them. The result is ignored, so a page whose annotations fail to load is
    // still delivered.
    switch (m_kind) {
    case 6: case 7: case 8: case 9: case 10: case 11: case 21: {
        DWORD detail = 0;
        (void)created->LoadAnnotations(m_ownerWindow, m_filePath.c_str(), pageNo, &detail);
        break;
    }
    default:
        break;
    }
    *page = created;
    return S_OK;
}

// ---- CloseFile --------------------------------------------------------------------------------

HRESULT CImageFileIO::CloseFile()
{
    // The containers are closed before the target is moved, replaced or deleted below. Each flag
    // is cleared with its close, so calling CloseFile again does not close twice.
    if (m_sourceOpen) {
        m_source.KvClose(0);
        m_sourceOpen = false;
    }
    if (m_targetOpen) {
        m_target.KvClose(0);
        m_targetOpen = false;
    }
    destroyControl();
    if (!m_opened || m_read) {
        m_opened = false;
        return S_OK;
    }
    // Cleared before the outcome is handled, so a second CloseFile, or the destructor after an
    // explicit one, returns early and does not repeat the rollback.
    m_opened = false;
    // Without a backup there was no earlier file, so whatever was written is simply deleted. With
    // one, the move back replaces the partial file in a single step.
    if (!m_saved || m_anySaveFailed) {
        // Nothing was saved, or a page failed: the earlier file comes back.
        if (!m_filePath.empty() && !m_backupMade)
            removeQuietly(m_filePath);
        if (m_backupMade) {
            if (kv::fileops::moveFile(m_backupPath, m_filePath, kv::fileops::Overwrite::Replace))
                m_backupMade = false;
        }
        // The names are forgotten only when no backup is left over. If the move back failed,
        // m_backupMade and both names stay set, and the earlier file remains on disk under its
        // backup name.
        if (!m_backupMade) {
            m_backupPath.clear();
            m_filePath.clear();
        }
        m_workPath.clear();
        return S_OK;
    }
    if (m_backupMade) {
        // The creation time of the file written over cannot be given to the new file here; its
        // modification time becomes now.
        (void)kv::fileops::setModificationTime(m_filePath, kv::fileops::Clock::now());
        // The earlier file is deleted only here, once the new one is known to be complete.
        removeQuietly(m_backupPath);
        m_backupPath.clear();
        m_backupMade = false;
    }
    return S_OK;
}
