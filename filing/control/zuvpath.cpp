// Path and file-kind helpers.

#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvpath.h"

#include "filing/control/zuvforeign_p.h"
#include "filing/kvpcom/kvpcom.h"
#include "imaging/service/qvgdfile.h"
#include "imaging/thumbnails/zuvlead.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/imagekit/imagekit.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using zuvctl::copyText;

namespace {

// Only a dot after the last slash counts: "/d/scan.TIF" gives "TIF", while "/a.b/scan" gives an
// empty string. Case is kept, so callers compare through extIs.
std::string extensionOf(const char* path)
{
    if (!path) return {};
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    if (!dot || (slash && dot < slash)) return {};
    return dot + 1;
}

bool extIs(const std::string& ext, const char* what) { return kv::paths::equalsIgnoringCase(ext, what); }

// The KVP COM class, made for one call.
struct KvpFile {
    IKvpFile* file = nullptr;
    bool open = false;
    // Construction can stop at two points: file stays null when the object cannot be created, and
    // open stays false when the file cannot be opened. Callers test open before they use file.
    explicit KvpFile(const char* path)
    {
        void* p = nullptr;
        if (CoCreateInstance(CLSID_KvpFile, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IKvpFile, &p) < 0)
            return;
        file = static_cast<IKvpFile*>(p);
        long status = 0;
        open = file->OpenFile(path, 1, &status) >= 0;
    }
    ~KvpFile()
    {
        if (!file) return;
        // The document is closed before the interface is released, and only if it was opened.
        if (open) file->CloseFile();
        file->Release();
    }
};

} // namespace

extern "C" {

// Both buffers must hold 260 bytes, as they are cleared in full first. "/d/scan.tif" gives "/d"
// and "scan.tif"; a path without a slash is all name, and a file directly under the root gets an
// empty folder.
void zuv_SeparatePath(const char* path, char* folder, char* name)
{
    if (folder) std::memset(folder, 0, 260);
    if (name) std::memset(name, 0, 260);
    if (!path) return;
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        if (name) copyText(name, 260, path);
        return;
    }
    if (folder) {
        // At most 259 bytes are copied, so the last zero of the cleared buffer ends the string.
        const size_t n = std::min<size_t>(size_t(slash - path), 259);
        std::memcpy(folder, path, n);
    }
    if (name) copyText(name, 260, slash + 1);
}

void zuv_GetExtent(const char* path, char* ext)
{
    if (!ext) return;
    std::memset(ext, 0, 260);
    if (!path) return;
    const char* dot = std::strrchr(path, '.');
    // A path without any dot is handed back whole, where extensionOf would give an empty string.
    copyText(ext, 260, dot ? dot + 1 : path);
}

int zuv_IsExtensionHtml(const char* path)
{
    const std::string e = extensionOf(path);
    return extIs(e, "htm") || extIs(e, "html") ? 1 : 0;
}

int zuv_IsExtensionKVP(const char* path) { return extIs(extensionOf(path), "kvp") ? 1 : 0; }

void zuv_MakeFilesFolderName(const char* path, char* out)
{
    if (!out) return;
    std::memset(out, 0, 260);
    if (!path) return;
    std::string s = path;
    const size_t dot = s.rfind('.');
    const size_t slash = s.rfind('/');
    // The dot is kept and what follows it replaced: "/d/scan.htm" and "/d/scan" both become
    // "/d/scan.files". A dot in a folder name is not taken for the extension's.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) s.erase(dot + 1);
    else s += '.';
    s += "files";
    copyText(out, 260, s.c_str());
}

int zuv_IsExistFilesFolder(const char* path)
{
    // An empty path is turned away here, since the name built from it would be ".files".
    if (!path || !*path) return 0;
    char folder[260];
    zuv_MakeFilesFolderName(path, folder);
    CFileStatus st;
    return CFileStatus::GetStatus(folder, st) ? 1 : 0;
}

short zuv_GetParentPath(const char* path, char* out, unsigned long size)
{
    if (out && size) std::memset(out, 0, size);
    if (!path || !out || size == 0) return -1;
    const char* slash = std::strrchr(path, '/');
    if (!slash) return -1;
    // The root's parent is the root itself ("/a" -> "/").
    const size_t n = slash == path ? 1 : size_t(slash - path);
    // A parent that does not fit with its terminator is refused, not cut: "/a/b" needs a buffer of
    // 3 bytes for "/a". The output is then left empty.
    if (n >= size) return -1;
    std::memcpy(out, path, n);
    return 0;
}

int zuv_CheckExtension(const char* path)
{
    const char* list = zuv_GetDispExtensionText();
    if (!list || !*list || !path) return 0;
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    if (!dot || (slash && dot < slash)) return 0;
    const std::string ext = dot + 1;
    if (extIs(ext, "pdf")) {
        // Displayable only when the image-file service already loaded in this process reads it;
        // the library never loads the service itself, and without it a PDF is not shown.
        // A PDF another program wrote is not the service's: it is read through Ghostscript.
        HMODULE service = GetModuleHandleA("qvgd_file.so");
        // GetModuleHandle finds the service without loading it. Wherever the service is absent or
        // cannot open or read the file, the answer rests on whether ForeignPageCount finds pages.
        if (!service) return zuvctl::ForeignPageCount(path) > 0 ? 1 : 0;
        auto entry = reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(service, "QvgdFileEntry"));
        if (!entry || std::strlen(path) >= 260) return zuvctl::ForeignPageCount(path) > 0 ? 1 : 0;
        IMG_SVC_OPENPARAM open {};
        std::strcpy(open.caption, "Kelvara");
        if (entry(QVGD_CMD_OPEN, 0, &open) != 1) return zuvctl::ForeignPageCount(path) > 0 ? 1 : 0;
        IMG_PAGEIO io {};
        std::snprintf(io.path, sizeof io.path, "%s", path);
        io.page = 1;
        const int ok = entry(QVGD_CMD_GETFILEINFO, open.handle, &io) == 1;
        // The handle is closed before the result is looked at, so a PDF the service cannot read
        // leaves no open handle behind.
        entry(QVGD_CMD_CLOSE, open.handle, nullptr);
        return ok || zuvctl::ForeignPageCount(path) > 0 ? 1 : 0;
    }
    const char* p = list;
    while (*p) {
        const char* end = std::strchr(p, ' ');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        // The list is separated by spaces and each word is compared whole, ignoring case: with
        // "tiff bmp", "tif" does not match, but "BMP" does.
        if (n == ext.size() && kv::paths::equalsIgnoringCase(std::string_view(p, n), ext)) return 1;
        p += n;
        while (*p == ' ') ++p;
    }
    return 0;
}

int zuv_IsExistLZW(const char* path, void*, int* flag1, int* flag2)
{
    if (flag1) *flag1 = 0;
    if (flag2) *flag2 = 0;
    const std::string e = extensionOf(path);
    if (!extIs(e, "tif") && !extIs(e, "tiff")) return 0;
    // A refresh asks this of every TIFF in the folder, each time it is shown: the answer for a
    // file that has not changed since it was last read is not read again.
    static kv::fileops::FileMemo answered;
    // The stamp is taken before the file is read. If the file changes in between, the answer is
    // kept under the old stamp and the next call reads the file again.
    const kv::fileops::FileMemo::Stamp stamp = kv::fileops::FileMemo::stampOf(path);
    if (const auto known = answered.recall(path, stamp)) return int(*known);
    // The pages' directories are read in one walk, their data not at all.
    kv::imagekit::tiff::FileSource source;
    // Failures return 0 without being kept, so a file that cannot be read now is tried again on
    // the next call.
    if (source.open(path) != 0) return 0;
    const std::vector<uint16_t> kinds = kv::imagekit::tiff::compressions(source);
    if (kinds.empty()) return 0;
    // One page is enough: compression codes 4, 5, 4 give 1, as 5 is TIFF's code for LZW.
    const int lzw = std::find(kinds.begin(), kinds.end(), uint16_t(5)) != kinds.end() ? 1 : 0;
    answered.keep(path, stamp, lzw);
    return lzw;
}

// Returns 0 when the count cannot be had. Kinds that are not KVP, TIFF, DCX or PDF count as one
// page without the file being touched, so a 1 does not prove that it exists. Apart from KVP, the
// multi-page kinds need the caller's image-file object in handle.
short zuv_GetTotalPageFromPath(const char* path, void* handle)
{
    const std::string e = extensionOf(path);
    if (extIs(e, "kvp")) {
        KvpFile kvp(path);
        long n = 0;
        if (!kvp.open || kvp.file->GetPageCount(&n) < 0) return 0;
        return short(n);
    }
    if (!extIs(e, "tif") && !extIs(e, "tiff") && !extIs(e, "dcx") && !extIs(e, "pdf")) return 1;
    auto* file = static_cast<CKvessaImageFile*>(handle);
    if (!file) return 0;
    file->ReleasePage();
    if (file->FileInfo(path, 999) != 0) return 0;
    return short(file->TotalPages());
}

// Returns 1 only when the page itself could be looked up. The page count is written earlier, so it
// may be set even when the result is 0, for instance when page lies beyond the end.
int zuv_GetPageAndColorFromPath(const char* path, unsigned long page, void* handle, int* pages, short* colourBits)
{
    if (pages) *pages = 0;
    if (colourBits) *colourBits = 0;
    const std::string e = extensionOf(path);
    if (extIs(e, "kvp")) {
        KvpFile kvp(path);
        if (!kvp.open) return 0;
        long n = 0;
        kvp.file->GetPageCount(&n);
        if (pages) *pages = int(n);
        IKvpPage* p = nullptr;
        long kind = 0, status = 0;
        if (kvp.file->GetImageIF(long(page), &p, &kind, &status) < 0 || !p) return 0;
        long bits = 0;
        p->GetBitCount(&bits);
        // The page interface is released here, before the KvpFile holder closes its document at
        // the end of the block.
        p->Release();
        if (colourBits) *colourBits = short(bits);
        return 1;
    }
    auto* file = static_cast<CKvessaImageFile*>(handle);
    if (!file) return 0;
    file->ReleasePage();
    if (file->FileInfo(path, 999) != 0) return 0;
    const bool multi = extIs(e, "tif") || extIs(e, "tiff") || extIs(e, "dcx");
    if (pages) *pages = multi ? file->TotalPages() : 1;
    // The object is asked a second time, now for the wanted page, so that BitsPerPixel describes
    // that page. The total was taken from the first call.
    if (file->FileInfo(path, int(page)) != 0) return 0;
    if (colourBits) *colourBits = short(file->BitsPerPixel());
    return 1;
}

} // extern "C"
