// CZuvRotate: rotation and halftone of filed image files.

#include "filing/control/zuvrotate.h"

#include "filing/catalog/zuvcatalog.h"
#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvkvporient.h"
#include "filing/control/zuvmkhtml.h"
#include "filing/control/zuvpagecoding_p.h"
#include "filing/control/zuvpagerows_p.h"

#include "companions/DvqpTiff/dvqptiff.h"
#include "filing/kvpcom/kvpcom.h"
#include "imaging/service/qvgdfile.h"
#include "imaging/thumbnails/zuvlead.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/fileops/undo.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/ui/progressdlg.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace zuvctl;
namespace fs = std::filesystem;
namespace fo = kv::fileops;

namespace {

constexpr int kMsgRotateNoStatus = 4619;
constexpr int kMsgRotateStep = 5652;

// The KVP COM class, made for one call (the file opened for reading).
struct RotateKvpFile {
    IKvpFile* file = nullptr;
    bool open = false;
    explicit RotateKvpFile(const char* path)
    {
        void* p = nullptr;
        if (CoCreateInstance(CLSID_KvpFile, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IKvpFile, &p) < 0)
            return;
        file = static_cast<IKvpFile*>(p);
        long status = 0;
        open = file->OpenFile(path, 1, &status) >= 0;
    }
    ~RotateKvpFile()
    {
        if (!file) return;
        if (open) file->CloseFile();
        file->Release();
    }
};

// The TIFF page library's entries, loaded once from this library's folder.
struct RotateTiffPages {
    DvqpStartImageProc start = nullptr;
    DvqpEndImageProc end = nullptr;
    DvqpInsertPageProc insert = nullptr;
    DvqpDeletePageProc remove = nullptr;
};

const RotateTiffPages& rotateTiffPages()
{
    static const RotateTiffPages pages = [] {
        RotateTiffPages p;
        const fs::path folder = kv::paths::moduleDir(reinterpret_cast<const void*>(&rotateTiffPages));
        if (HMODULE m = LoadLibraryA((folder / "DvqpTiff.so").c_str())) {
            p.start = reinterpret_cast<DvqpStartImageProc>(GetProcAddress(m, MAKEINTRESOURCEA(1)));
            p.end = reinterpret_cast<DvqpEndImageProc>(GetProcAddress(m, MAKEINTRESOURCEA(2)));
            p.remove = reinterpret_cast<DvqpDeletePageProc>(GetProcAddress(m, MAKEINTRESOURCEA(7)));
            p.insert = reinterpret_cast<DvqpInsertPageProc>(GetProcAddress(m, MAKEINTRESOURCEA(9)));
        }
        return p;
    }();
    return pages;
}

bool rotateExtIs(const char* extension, const char* wanted) { return ::strcasecmp(extension, wanted) == 0; }

// An exclusive work file in the private temporary folder, removed with this holder unless taken.
struct RotateWork {
    fs::path path;
    ~RotateWork()
    {
        if (!path.empty()) ::unlink(path.c_str());
    }
    bool make(const char* extension)
    {
        auto made = fo::createTempFile("~ro", std::string(".") + extension);
        if (!made) return false;
        path = *made;
        return true;
    }
};

// A stored JPEG page turned as coded data: without loss where its picture is whole coding units,
// else coded again at its own quality and sampling. The turned page's header as stored. False when
// the page's data is not one stream the coder reads, or stands turned by its Orientation (its
// rows are not the page as shown).
bool rotateStoredJpeg(const IMG_PAGEIO2& stored, int quarters, IMG_PAGEIO2& turned, HeldBlock& data)
{
    if (stored.orientation > 1) return false;
    const void* p = GlobalLock(stored.raw);
    if (!p) return false;
    std::vector<uint8_t> out;
    const bool ok = kv::imagekit::jpeg::turn({static_cast<const uint8_t*>(p), stored.rawSize}, quarters, out);
    GlobalUnlock(stored.raw);
    if (!ok || !(data.h = BlockOf(out))) return false;
    turned = stored;
    turned.raw = data.h;
    turned.rawSize = uint32_t(out.size());
    turned.orientation = 1;
    if (quarters % 2) {
        std::swap(turned.header.biWidth, turned.header.biHeight);
        std::swap(turned.header.biXPelsPerMeter, turned.header.biYPelsPerMeter);
    }
    return true;
}

// The file replaced by the work file in one step; the work file is consumed.
bool rotatePutInPlace(const char* path, RotateWork& work)
{
    // The replacement keeps the user's permission bits.
    struct stat st {};
    const bool known = ::stat(path, &st) == 0;
    if (!fo::replaceFile(path, work.path)) return false;
    if (known) ::chmod(path, st.st_mode & 07777);
    work.path.clear();
    return true;
}

} // namespace

CZuvRotate::CZuvRotate(CWnd* owner, int withoutCatalog) : m_owner(owner), m_withoutCatalog(withoutCatalog)
{
    const int which = readSettingInt("THUMBSIZE", 0, true);
    if (which == 0) m_thumbSize = readSettingInt("ThumbSize0", 100, true);
    else if (which == 1) m_thumbSize = readSettingInt("ThumbSize1", 160, true);
    else if (which == 2) m_thumbSize = readSettingInt("ThumbSize2", 50, true);
    else m_thumbSize = 100;  // no size value is chosen; the stored settings stay as they are
}

CZuvRotate::~CZuvRotate() = default;

void CZuvRotate::SeparateFile(const char* path, char* folder, char* name, char* extension)
{
    CZuvMkHtml::SeparateFile(path, folder, name, extension);
}

int CZuvRotate::EnableRotate(const char* path, int pageCount)
{
    for (int page = 1; page <= pageCount; ++page) {
        RotateKvpFile kvp(path);
        // A file the class cannot open cannot be shown as locked either; the walk checks it.
        if (!kvp.open) continue;
        IKvpPage* object = nullptr;
        long kind = 0, status = 0;
        if (kvp.file->GetImageIF(page, &object, &kind, &status) < 0 || !object) continue;
        long lock = 0;
        const HRESULT r = object->GetRotateLock(&lock);
        object->Release();
        if (r >= 0 && lock == 1) return 0;
    }
    return 1;
}

int CZuvRotate::rotateKvp(ZUV_ROTATE_INFO& entry, int angle, int selectedPageOnly)
{
    CFileStatus status;
    if (!CFileStatus::GetStatus(entry.path, status)) {
        message(kMsgRotateNoStatus, 0, entry.path);
        return -1;
    }
    auto data = fo::readFile(entry.path);
    if (!data) {
        message(kMsgRotateStep, 0, "Open");
        return -1;
    }
    // The pages turn by their codes; the annotation objects on them, placed on the page as it is
    // shown, turn with them.
    std::string turned = *data;
    if (zuv_TurnKvpPages(turned, angle, selectedPageOnly ? entry.page : 0) < 0) {
        message(kMsgRotateStep, 0, "Open");
        return -1;
    }
    if (turned == *data) return 0;
    if (!fo::writeFileAtomic(entry.path, turned)) {
        message(kMsgRotateStep, 0, "Save");
        return -1;
    }
    return 0;
}

// Puts the turned page in place of the entry's page: on a work copy of the file, the turned page
// goes in after the old one and the old one out, and the copy then replaces the file.
int CZuvRotate::replacePage(ZUV_ROTATE_INFO& entry, const char* turnedPage, bool pdf)
{
    char folder[260], name[260], extension[260];
    SeparateFile(entry.path, folder, name, extension);
    RotateWork copy;
    if (!copy.make(extension) || !fo::copyFile(entry.path, copy.path, fo::Overwrite::Replace)) {
        message(kMsgRotateStep, 0, "Save");
        return -1;
    }
    if (pdf) {
        using InsertProc = int (*)(const char*, const char*, int, int, int);
        using DeleteProc = int (*)(const char*, int, int);
        HMODULE plugin = GetModuleHandleA("qvimgpdf.so");
        auto insert = plugin ? reinterpret_cast<InsertProc>(GetProcAddress(plugin, "Dvqp_pdf_InsertPage")) : nullptr;
        auto remove = plugin ? reinterpret_cast<DeleteProc>(GetProcAddress(plugin, "Dvqp_pdf_DeletePage")) : nullptr;
        if (!insert || !remove || insert(copy.path.c_str(), turnedPage, entry.page, 1, 1) == 0 ||
            remove(copy.path.c_str(), entry.page + 1, entry.page + 1) == 0)
            return -1;
    } else {
        const RotateTiffPages& t = rotateTiffPages();
        char state[kDvqpStateSize] = {};
        if (!t.start || !t.end || !t.insert || !t.remove || t.start(state) != 0) {
            message(kMsgRotateStep, 0, "DocTiff:DeletePage");
            return -1;
        }
        const bool ok = t.insert(state, copy.path.c_str(), turnedPage, entry.page, 0, 0, 1) == 0 &&
                        t.remove(state, copy.path.c_str(), entry.pageCount + 1, entry.page, entry.page) == 0;
        t.end(state);
        if (!ok) {
            message(kMsgRotateStep, 0, "DocTiff:DeletePage");
            return -1;
        }
    }
    if (!rotatePutInPlace(entry.path, copy)) {
        message(kMsgRotateStep, 0, "Save");
        return -1;
    }
    return 0;
}

// One page turned into the work file as page `into`. A TIFF page keeps its coding: a JPEG page stays
// JPEG (turned as coded data where it is stored as one stream, else coded again at its own quality),
// an LZW or Deflate page stays so with its differencing, a two-colour page keeps its fax coding, a
// PackBits page its PackBits. `codings` is the TIFF file's, null for any other file. 0, or -1
// after the message.
int CZuvRotate::rotatePage(const char* path, int page, CKvessaImageFile& lead, int angle,
                           const TiffPageCodings* codings, const std::string& work, int into)
{
    const int quarters = angle / 9000;
    if (codings) {
        IMG_PAGEIO2 stored {}, turned {};
        if (lead.LoadStoredPage(path, page, IMG_KIND_JPEG, stored)) {
            HeldBlock data, source {stored.raw};
            if (rotateStoredJpeg(stored, quarters, turned, data)) {
                if (lead.SaveStoredPage(work.c_str(), turned, into, true) == 0) return 0;
                message(kMsgRotateStep, 0, "Save");
                return -1;
            }
        }
    }
    lead.ReleasePage();
    if (lead.LoadPage(path, page) != 0 || lead.FileInfo(path, page) != 0) {
        message(kMsgRotateStep, 0, "Load");
        return -1;
    }
    if (lead.Rotate(angle) != 0) {
        message(kMsgRotateStep, 0, "Rotate");
        return -1;
    }
    const int saved = codings ? codings->Save(lead, page, quarters, work, into, true)
                              : lead.SavePage(work.c_str(), lead.FormatCode(), into > 1, into, true);
    lead.ReleasePage();
    if (saved != 0) {
        message(kMsgRotateStep, 0, "Save");
        return -1;
    }
    return 0;
}

int CZuvRotate::rotateImage(ZUV_ROTATE_INFO& entry, CKvessaImageFile& lead, int angle, int selectedPageOnly,
                            const std::function<void(int page)>& step)
{
    char folder[260], name[260], extension[260];
    SeparateFile(entry.path, folder, name, extension);
    RotateWork work;
    if (!work.make(extension)) {
        message(kMsgRotateStep, 0, "Save");
        return -1;
    }
    ::unlink(work.path.c_str());
    const bool onePage = entry.pageCount > 1 && selectedPageOnly;
    const int first = onePage ? entry.page : 1;
    const int last = onePage ? entry.page : std::max(entry.pageCount, 1);
    if (onePage && (entry.page < 1 || entry.page > entry.pageCount)) return -1;
    std::unique_ptr<TiffPageCodings> codings;
    if (rotateExtIs(extension, "tif") || rotateExtIs(extension, "tiff"))
        codings = std::make_unique<TiffPageCodings>(entry.path);
    for (int page = first; page <= last; ++page) {
        if (step) step(page);
        if (rotatePage(entry.path, page, lead, angle, codings.get(), work.path.string(), page - first + 1) != 0)
            return -1;
    }
    // The pages went in without waiting for the disk: the work file is on it before it counts.
    if (!fo::syncFileData(work.path)) {
        message(kMsgRotateStep, 0, "Save");
        return -1;
    }
    if (onePage) return replacePage(entry, work.path.c_str(), rotateExtIs(extension, "pdf"));
    if (!rotatePutInPlace(entry.path, work)) {
        message(kMsgRotateStep, 0, "Save");
        return -1;
    }
    return 0;
}

short CZuvRotate::Rotate(ZUV_ROTATE_INFO* entries, int count, short angle, int selectedPageOnly)
{
    if (!entries || count < 1) return -1;
    char folder[260], name[260], extension[260];
    SeparateFile(entries[0].path, folder, name, extension);
    std::unique_ptr<CZuvCatalog> catalog;
    if (!m_withoutCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (OpenPageCatalog(*catalog, folder, kMsgRotateStep, "Catalog") != 0) return -1;
    }
    auto fail = [&] {
        if (catalog) catalog->CloseDatabase(0);
        return short(-1);
    };
    std::unique_ptr<CKvessaImageFile> lead(static_cast<CKvessaImageFile*>(zuv_NewLead(m_owner)));
    if (!lead) {
        message(kMsgRotateStep, 0, "Create");
        return fail();
    }
    // Each page is counted twice: turned, and its row made again.
    int total = 0;
    for (int i = 0; i < count; ++i) total += 2 * std::max(entries[i].pageCount, 1);
    kv::ui::CProgressDlg progress(107);
    progress.SetWindowText("ﾌｧｲﾙを回転しています...");
    progress.Create(0, 0);
    progress.SetRange(0, total);
    int done = 0;
    auto show = [&](const char* path, const char* doing, int page, int pages) {
        progress.SetPos(done++);
        std::string text = fs::path(path).filename().string() + " " + doing;
        if (pages > 1) text += " (" + std::to_string(page) + "/" + std::to_string(pages) + ")";
        progress.SetStatus(text);
    };
    for (int i = 0; i < count; ++i) {
        ZUV_ROTATE_INFO& e = entries[i];
        e.done = 0;
        SeparateFile(e.path, folder, name, extension);
        const int pages = std::max(e.pageCount, 1);
        auto turning = [&](int page) { show(e.path, "を回転中...", page, pages); };
        if (rotateExtIs(extension, "kvp")) {
            if (!EnableRotate(e.path, e.pageCount)) {
                done += 2 * pages;
                continue;
            }
            turning(1);
            if (rotateKvp(e, angle, selectedPageOnly) != 0) return fail();
            done += pages - 1;
        } else {
            const int before = done;
            if (rotateImage(e, *lead, angle, selectedPageOnly, turning) != 0) return fail();
            done = before + pages;
        }
        auto rows = [&](int page) { show(e.path, "のイメージ情報を処理中...", page, e.pageCount); };
        if (catalog &&
            RebuildPageRows(*catalog, e.path, e.pageCount, nullptr, lead.get(), m_owner, kMsgRotateStep, rows) != 0)
            return fail();
        e.done = 1;
        if (m_frame) m_frame->RemakeFlag() = 1;
    }
    if (catalog) catalog->CloseDatabase(0);
    return 0;
}

// The halftone conversion of one file: pages turned into two-colour pages (the service's operation
// code 5) and written through service command 8. A JPEG file becomes a TIFF file beside it, named
// "name.TIF" or "name_NN.TIF" with the first free counter, and goes once that file is there; other
// files are rewritten in their own format through a work file that replaces them in one step.
int CZuvRotate::halftoneFile(ZUV_ROTATE_INFO& entry, CKvessaImageFile& lead)
{
    char folder[260], name[260], extension[260];
    SeparateFile(entry.path, folder, name, extension);
    auto backup = fo::makeVerifiedBackup(entry.path, "~ha");
    if (!backup) return -1;
    copyText(entry.backup, sizeof entry.backup, backup->c_str());
    auto dropBackup = [&] {
        ::unlink(entry.backup);
        entry.backup[0] = 0;
        return -1;
    };
    const bool jpeg = rotateExtIs(extension, "jpg") || rotateExtIs(extension, "jpeg");
    entry.converted = jpeg ? 1 : 0;
    const int pages = jpeg ? 1 : std::max(entry.pageCount, 1);
    if (lead.FileInfo(entry.path, 1) != 0) return dropBackup();
    int serviceFormat = QVGD_FORMAT_TIFF, compression = 0;
    if (!jpeg && !CKvessaImageFile::SaveFormatOf(lead.FormatCode(), serviceFormat, compression)) return dropBackup();
    std::vector<IMG_PAGEIO> io(size_t(pages), IMG_PAGEIO {});
    for (int k = 0; k < pages; ++k) {
        IMG_PAGEOPS ops {};
        copyText(ops.pageFields, 260, entry.path);
        std::memcpy(&io[size_t(k)], &ops, sizeof ops);
        io[size_t(k)].page = k + 1;
        io[size_t(k)].annotation = HGLOBAL(0xFFFFFFFFu);
        IMG_PAGEOPS* withOps = reinterpret_cast<IMG_PAGEOPS*>(&io[size_t(k)]);
        withOps->binarize = 5;
    }
    std::string target;
    RotateWork work;
    if (jpeg) {
        for (int k = 0; k < 36 * 36 && target.empty(); ++k) {
            static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
            const std::string candidate = std::string(folder) + "/" + name +
                                          (k ? std::string("_") + digits[k / 36] + digits[k % 36] : std::string()) + ".TIF";
            if (!CZuvMkHtml::IsExistFile(candidate.c_str())) target = candidate;
        }
        if (target.empty()) return dropBackup();
    } else {
        if (!work.make(extension)) return dropBackup();
        ::unlink(work.path.c_str());
        target = work.path.string();
    }
    IMG_SAVEFILE save {};
    save.saveMode = 2;
    copyText(save.path, sizeof save.path, target.c_str());
    save.pageCount = pages;
    save.pages = io.data();
    save.desc.formatId = serviceFormat;
    if (serviceFormat == QVGD_FORMAT_TIFF) {
        // Two-colour pages as G4 (the other classes do not occur after the conversion).
        save.desc.compressionCount = 3;
        save.desc.compression[0] = 40;
        save.desc.compression[1] = 80;
        save.desc.compression[2] = 63;
    } else {
        save.desc.compressionCount = 1;
        save.desc.compression[0] = compression;
    }
    save.overwrite = 1;
    const int saved = lead.Call(QVGD_CMD_SAVEFILE, &save);
    if (save.savedNames) GlobalFree(save.savedNames);
    // The result must be readable with every page before it takes the file's place.
    if (saved != 1 || lead.FileInfo(target.c_str(), 1) != 0 || lead.TotalPages() != pages) {
        if (jpeg) ::unlink(target.c_str());
        return dropBackup();
    }
    if (jpeg) {
        copyText(entry.newPath, sizeof entry.newPath, target.c_str());
        ::unlink(entry.path);
        return 0;
    }
    return rotatePutInPlace(entry.path, work) ? 0 : dropBackup();
}

short CZuvRotate::Halftone(ZUV_ROTATE_INFO* entries, int count, int)
{
    if (!entries || count < 1) return -1;
    char folder[260], name[260], extension[260];
    SeparateFile(entries[0].path, folder, name, extension);
    std::unique_ptr<CZuvCatalog> catalog;
    if (!m_withoutCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (OpenPageCatalog(*catalog, folder, kMsgRotateStep, "Catalog") != 0) return -1;
    }
    auto fail = [&] {
        if (catalog) catalog->CloseDatabase(0);
        return short(-1);
    };
    std::unique_ptr<CKvessaImageFile> lead(static_cast<CKvessaImageFile*>(zuv_NewLead(m_owner)));
    if (!lead) return fail();
    for (int i = 0; i < count; ++i) {
        ZUV_ROTATE_INFO& e = entries[i];
        e.done = 0;
        e.newPath[0] = e.backup[0] = 0;
        if (halftoneFile(e, *lead) != 0) return fail();
        e.done = 1;
        // A JPEG file's rows move to its TIFF with the caller.
        if (catalog && !e.converted &&
            RebuildPageRows(*catalog, e.path, e.pageCount, nullptr, lead.get(), m_owner, kMsgRotateStep) != 0)
            return fail();
    }
    if (catalog) catalog->CloseDatabase(0);
    if (m_frame) m_frame->RemakeFlag() = 1;
    return 0;
}
