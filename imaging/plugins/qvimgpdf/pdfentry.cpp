// OstrelImageEntry of qvimgpdf: sessions, the command handlers and the error reporting.
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/qvimgpdf/pdfdialog.h"
#include "imaging/plugins/qvimgpdf/pdfload.h"
#include "imaging/plugins/qvimgpdf/pdfread.h"
#include "imaging/plugins/qvimgpdf/pdfedit.h"
#include "imaging/plugins/qvimgpdf/pdfsave.h"
#include "imaging/service/common/errorlog.h"
#include "imaging/service/common/helpers.h"

#include "imaging/family/Q7RMTPRS/q7rmtprs.h"
#include "platform/com/module.h"
#include "platform/com/version.h"
#include "platform/memory/memory.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

KV_MODULE_VERSION("5, 5, 33, 1");

namespace {

namespace rd = kv::pdf::reader;

// The session record, private to this plug-in; its first fields are copied into the open record.
struct Session {
    // Owner window for the compression dialog when command 3 names none.
    HWND hwndOwner;
    // CP932 text, used as the title of message boxes.
    char caption[256];
    // 0 suppresses the message boxes of this session.
    int32_t errorDisplay;
    // 0 when the fax codec could not be bound at the open.
    int32_t available;
    // Equals the index of the session's slot in g_slots.
    int32_t handle;
    IMG_FORMATDESC desc;
};

// Slot 0 is never given to a session, so valid handles run from 1 to 999.
constexpr int kSlots = 1000;

// The block stays locked from open to close, which keeps the session pointer into it valid. Block
// and session are set and cleared together.
struct Slot {
    HGLOBAL block = 0;
    Session* session = nullptr; // non-null: the handle is live
    int32_t lastError = 0;
};

Slot g_slots[kSlots];
// The slot that receives reported codes: the handle of the running command, or 0 while an open is
// in progress or after a bad handle.
int g_current = 0;
IMG_COMPPARAM g_work{}; // the compression dialog's working copy

// The fax codec, bound by name from the plug-in's folder at the first open that finds it and
// kept for the life of the module.
HMODULE g_fax = 0;
// Filled together with g_fax by bindFaxCodec; openFile hands it to the page loader.
rd::FaxDecoder g_decoder;

// The description every new session starts with. Its three compression entries are the defaults
// for two-colour, 16/256-colour and full-colour pages, the order the dialog and getParameter use.
IMG_FORMATDESC pdfDescriptor()
{
    IMG_FORMATDESC d{};
    d.formatId = IMG_FORMAT_PDF;
    d.canLoad = 1;
    d.canSave = 1;
    d.documentFlag = 1;
    d.minReduction = -3;
    d.extensionCount = 1;
    std::strcpy(d.extensions[0], "pdf");
    const auto description = kv::text::toCp932("PDFファイル");
    // Copies the text without a terminator; the zero-initialised d supplies it.
    std::memcpy(d.description, description->data(), std::min<std::size_t>(description->size(), 255));
    d.compressionCount = 3;
    d.compression[0] = IMG_COMP_MMR;
    d.compression[1] = IMG_COMP_JPEG_NORMAL;
    d.compression[2] = IMG_COMP_JPEG_NORMAL;
    return d;
}

// The session behind a handle, or nullptr for slot 0, an index out of range or a closed handle.
Session* liveSession(int handle)
{
    if (handle < 1 || handle >= kSlots)
        return nullptr;
    return g_slots[handle].session;
}

// Registers the module's reporter on the first call; later calls do nothing. The callbacks read
// g_current when a report arrives, so a single registration serves every session.
void installReporter()
{
    static const bool installed = [] {
        kv::imgcommon::ModuleReporter r;
        r.moduleName = "qvimgpdf";
        r.table = kv::imgcommon::MessageTable::PdfPlugin;
        r.storeLastError = [](int32_t code) { g_slots[g_current].lastError = code; };
        r.showMessage = [](const std::string& text, bool information) {
            // Slot 0 has no session, so a failed open or a bad handle shows no message box.
            Session* s = liveSession(g_current);
            if (!s || !s->errorDisplay)
                return;
            const std::string caption(s->caption, strnlen(s->caption, sizeof s->caption));
            // Text that does not convert from CP932 is shown with its original bytes.
            kv::ui::messageBox(text, kv::text::fromCp932(caption).value_or(caption),
                               MB_OK | (information ? MB_ICONINFORMATION : MB_ICONWARNING));
        };
        kv::imgcommon::setModuleReporter(std::move(r));
        return true;
    }();
    (void)installed;
}

// Answers 0, the failure result of the command handlers, so that a handler can report and fail in
// one return statement.
int report(int code, const char* function, const char* point, int api = 0)
{
    kv::imgcommon::ReportError(function, point, code, api);
    return 0;
}
int report(const rd::Failure& f) { return report(f.code, f.function, f.point, f.api); }

// Passes the address of this very function to identify the module, so the folder is the plug-in's
// and not the host program's.
std::string moduleFolder()
{
    std::string folder;
    kv::imgcommon::GetModuleFolder(reinterpret_cast<const void*>(&moduleFolder), folder);
    return folder;
}

// Frees the blocks of sessions a host left open when the module goes away. Made on the first
// open, after the memory table exists, so it is destroyed before that table.
struct SessionCleanup {
    // Unlocks before freeing because dllOpen leaves each session block locked.
    ~SessionCleanup()
    {
        for (Slot& s : g_slots) {
            if (s.block) {
                GlobalUnlock(s.block);
                GlobalFree(s.block);
            }
            s = Slot{};
        }
    }
};

// Accepts 1 to 259 bytes. A 260-byte field without a terminator measures 260 and is refused, so
// the path can then be used as a C string.
bool validPath(const char* path)
{
    const std::size_t n = strnlen(path, 260);
    return n >= 1 && n <= 259;
}

// A new moveable block holding bytes, or 0 after reporting.
HGLOBAL toGlobal(const std::vector<uint8_t>& bytes, const char* function, const char* allocPoint, const char* lockPoint)
{
    // An empty vector still gets one byte: a moveable block of size 0 is created discarded and
    // could not be locked.
    HGLOBAL h = GlobalAlloc(GHND, bytes.empty() ? 1 : bytes.size());
    if (!h) {
        report(IMG_ERR_ALLOC, function, allocPoint);
        return 0;
    }
    void* p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        report(IMG_ERR_LOCK, function, lockPoint);
        return 0;
    }
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Binds the fax codec from the plug-in's own folder; false when it is not there.
bool bindFaxCodec()
{
    // g_fax marks a finished binding. A failed attempt leaves it 0, so the next open tries again.
    if (g_fax)
        return true;
    const std::string folder = moduleFolder();
    if (folder.empty())
        return false;
    const std::string path = (std::filesystem::path(folder) / "Q7RMTPRS.so").string();
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m)
        return false;
    auto encode = reinterpret_cast<EncodeProc>(GetProcAddress(m, "Encode"));
    auto decode = reinterpret_cast<DecodeZoomProc>(GetProcAddress(m, "DecodeZoom"));
    auto end = reinterpret_cast<EndDecodeProc>(GetProcAddress(m, "EndDecode"));
    // All three entry points are required. Nothing is stored before they are found, so the decoder
    // and encoder are never half bound.
    if (!encode || !decode || !end) {
        FreeLibrary(m);
        return false;
    }
    g_fax = m;
    g_decoder = rd::FaxDecoder{decode, end};
    // The writer gets its encoder here, so saving fax-coded pages also depends on an earlier open
    // having bound the codec.
    kv::pdf::setFaxEncoder(encode);
    return true;
}

// ---- command 1, 2 -----------------------------------------------------------------------

int dllOpen(IMG_OPENPARAM& p)
{
    // A result of 256 means the caption has no terminator; it is refused like an empty one.
    const std::size_t captionLength = strnlen(p.caption, sizeof p.caption);
    if (captionLength < 1 || captionLength > 255)
        return report(IMG_ERR_APPNAME, "ImgDllOpen", "Point01");
    if (p.errorDisplay != 0 && p.errorDisplay != 1)
        return report(IMG_ERR_ERRORDISPLAY, "ImgDllOpen", "Point02");
    // Takes the lowest free slot, so a closed handle number is soon given out again.
    int slot = 1;
    while (slot < kSlots && g_slots[slot].block)
        ++slot;
    if (slot == kSlots) // every handle in use: no block for a further session
        return report(IMG_ERR_ALLOC, "ImgDllOpen", "Point03");
    HGLOBAL block = GlobalAlloc(GHND, sizeof(Session));
    if (!block)
        return report(IMG_ERR_ALLOC, "ImgDllOpen", "Point03");
    static SessionCleanup cleanup;
    auto* s = static_cast<Session*>(GlobalLock(block));
    if (!s) {
        GlobalFree(block);
        return report(IMG_ERR_LOCK, "ImgDllOpen", "Point04");
    }
    // The slot becomes live here. Reports still go to slot 0 until dispatch switches to the new
    // handle after success.
    g_slots[slot] = Slot{block, s, 0};
    *s = Session{};
    s->available = 1;
    s->handle = slot;
    s->desc = pdfDescriptor();
    // Copies the terminator too, at most 256 bytes, which just fills the session's caption.
    std::memcpy(s->caption, p.caption, captionLength + 1);
    s->hwndOwner = p.hwndOwner;
    s->errorDisplay = p.errorDisplay;
    // Without the fax codec in its folder the plug-in is not usable; the open still succeeds.
    if (!bindFaxCodec())
        s->available = 0;
    // The caller learns from available whether the codec was found, since the result is 1 either
    // way.
    p.available = s->available;
    p.handle = s->handle;
    p.desc = s->desc;
    return 1;
}

// Expects a handle dispatch has found live. Resetting the slot drops the stored error and frees
// the number for a later open; the Session pointer is invalid from here on.
int dllClose(int handle)
{
    Slot& s = g_slots[handle];
    GlobalUnlock(s.block);
    GlobalFree(s.block);
    s = Slot{};
    return 1;
}

// ---- command 3 --------------------------------------------------------------------------

bool jpegChoice(int code) { return code == 10 || (code >= 61 && code <= 65); }

// Settles the three compression codes: a count of 0 starts from the session's defaults, any other
// count from the caller's checked codes. Mode 1 returns them at once, mode 2 lets the user change
// them first. The session's own description is not altered, so a choice lasts only in the caller's
// record.
int getParameter(Session& session, IMG_COMPPARAM& p)
{
    constexpr const char* fn = "ImgGetParameter";
    if (p.mode != 1 && p.mode != 2)
        return report(IMG_ERR_PARAM, fn, "Point01");
    if (p.desc.compressionCount == 0) {
        g_work.mode = p.mode;
        g_work.desc = session.desc;
    } else {
        // The session's count is 3, so once this test passes, the three entries checked below are
        // the whole selection.
        if (p.desc.compressionCount != session.desc.compressionCount)
            return report(IMG_ERR_PARAM, fn, "Point02");
        const int mono = p.desc.compression[0];
        if ((mono != 10 && mono != 20 && mono != 30 && mono != 40) || !jpegChoice(p.desc.compression[1]))
            return report(IMG_ERR_PARAM, fn, "Point03");
        if (!jpegChoice(p.desc.compression[2]))
            return report(IMG_ERR_PARAM, fn, "Point04");
        g_work = p;
    }
    if (p.mode == 2) {
        const HWND owner = p.owner ? p.owner : session.hwndOwner;
        if (!kv::pdf::runCompressionDialog(g_work, owner, moduleFolder())) {
            // Stored directly and not reported, so a cancelled dialog brings up no message box.
            g_slots[g_current].lastError = IMG_ERR_CANCEL;
            return 0;
        }
    }
    // Only the count and the codes go back; the other fields of p keep the caller's values.
    p.desc.compressionCount = g_work.desc.compressionCount;
    std::memcpy(p.desc.compression, g_work.desc.compression, sizeof p.desc.compression);
    return 1;
}

// ---- command 4 --------------------------------------------------------------------------

int getVersion(int32_t* out)
{
    // Result 1 means a path failure and 2 a version failure; anything else counts as success, with
    // the numbers in out.
    switch (kv::imgcommon::GetModuleVersionNumbers(reinterpret_cast<const void*>(&getVersion), out)) {
    case 1: return report(IMG_ERR_PATH, "ImgGetVersion", "Point01");
    case 2: return report(IMG_ERR_VERSION, "ImgGetVersion", "Point02");
    default: return 1;
    }
}

// ---- command 6 --------------------------------------------------------------------------

int checkFile(IMG_IDENTIFY& id)
{
    // The answer is preset to 0 and the command returns 1 even when reading fails: the verdict is
    // in answer, the failure in the last error.
    id.answer = 0;
    // Tests the first two bytes the caller already read, so files of other formats are not opened
    // at all.
    if (id.head[0] != '%' || id.head[1] != 'P')
        return 1;
    // The zeroed extra byte ends a path that fills a 260-byte field completely.
    char path[261] = {};
    std::memcpy(path, id.path, sizeof id.path);
    const auto r = rd::GetProducer(path);
    if (r.failure)
        report(*r.failure);
    // Needs both that the producer was reached and that it is this plug-in's own; PDF files from
    // other programs get 0.
    id.answer = r.reached && r.own ? 10 : 0;
    return 1;
}

// ---- commands 7, 10 ---------------------------------------------------------------------

// The information step: opens the file and locates the page; 1, or 0 after reporting.
int readInfo(const char* path, int page, const char* function, rd::FileSource& src, rd::PageInfo& info)
{
    if (!validPath(path) || page < 1)
        return report(IMG_ERR_PARAM, function, "Point01");
    // The source's error value travels along as the api code of the report.
    if (int err = src.open(path))
        return report(IMG_ERR_OPEN, function, "Point02", err);
    if (auto f = rd::readPageInfo(src, page, function, info))
        return report(*f);
    return 1;
}

// Leaves src open and info filled for the caller, so openFile can load the page without locating
// it a second time. The record is written only after success.
int getFileInfo(IMG_PAGEIO& io, rd::FileSource& src, rd::PageInfo& info)
{
    if (!readInfo(io.path, io.page, "ImgGetFileInfo", src, info))
        return 0;
    io.header = rd::pageHeader(info.image);
    io.totalPages = info.totalPages;
    io.compressionTag = info.image.filter;
    return 1;
}

int getFileInfo(IMG_PAGEIO& io)
{
    rd::FileSource src;
    rd::PageInfo info;
    return getFileInfo(io, src, info);
}

// The counterpart for the larger record. It also derives kind from the page's filter, on which
// openFile2 then decides.
int getFileInfo2(IMG_PAGEIO2& p, rd::FileSource& src, rd::PageInfo& info)
{
    char path[261] = {};
    std::memcpy(path, p.loadPath, sizeof p.loadPath);
    if (!readInfo(path, p.loadPage, "ImgGetFileInfo2", src, info))
        return 0;
    p.loadTotalPages = WORD(info.totalPages);
    p.header = rd::pageHeader(info.image);
    p.kind = WORD(rd::kindOf(info.image.filter));
    return 1;
}

// ---- commands 8, 11 ---------------------------------------------------------------------

int openFile(IMG_PAGEIO& io)
{
    constexpr const char* fn = "ImgOpenFile";
    // readInfo makes the same test, but doing it here first reports the refusal under ImgOpenFile.
    if (!validPath(io.path) || io.page < 1)
        return report(IMG_ERR_PARAM, fn, "Point01");
    rd::FileSource src;
    rd::PageInfo info;
    if (!getFileInfo(io, src, info))
        return 0;
    // 0 and negative results are two different refusals; a positive result is the divisor for both
    // sides.
    const int factor = rd::reductionFactor(io.reductionMode, io.reductionStep);
    if (factor == 0)
        return report(IMG_ERR_PARAM, fn, "Point02");
    if (factor < 0)
        return report(IMG_ERR_PARAM, fn, "Point03");
    // Integer division: with a factor of 4, a page 3 lines high would be left with 0 lines and is
    // refused.
    if (info.image.height / factor == 0 || info.image.width / factor == 0)
        return report(IMG_ERR_REDUCTION, fn, "Point04");
    io.compressionTag = info.image.filter;
    // Cleared before loading so that a failure from here on leaves no old handle in the record.
    io.dib = 0;
    std::vector<uint8_t> dib;
    BITMAPINFOHEADER header{};
    // A failure with code 0 ends the command without a report.
    if (auto f = rd::loadPage(src, info, factor, g_decoder, dib, header))
        return f->code ? report(*f) : 0;
    io.dib = toGlobal(dib, fn, "Point06", "Point07");
    if (!io.dib)
        return 0;
    // Replaces the page's header with that of the loaded, possibly reduced, bitmap.
    io.header = header;
    return 1;
}

// Serves two requests by flag: a bitmap, loaded through openFile with a temporary record, and the
// page's coded data. When both flags are set, the coded data is what the caller receives. Blocks
// returned in dib or raw belong to the caller.
int openFile2(IMG_PAGEIO2& p)
{
    constexpr const char* fn = "ImgOpenFile2";
    if (!validPath(p.loadPath) || p.loadPage < 1)
        return report(IMG_ERR_PARAM, fn, "Point01");
    int result = 1;
    HGLOBAL loaded = 0;
    if (p.flags & IMG_LOAD_DIB) {
        IMG_PAGEIO io{};
        std::memcpy(io.path, p.loadPath, sizeof io.path);
        io.page = p.loadPage;
        io.totalPages = p.loadTotalPages;
        io.reductionMode = p.reductionMode; // step 0: always full size
        result = openFile(io);
        if (result) {
            p.dib = loaded = io.dib;
            p.header = io.header;
        }
    }
    // With neither flag set, the answer is 1 and the record is unchanged.
    if (!(p.flags & IMG_LOAD_RAW))
        return result;
    // The raw request takes the record for itself: a DIB this call loaded is given back first;
    // whatever else the record held in `dib` is the caller's and only cleared.
    if (loaded)
        GlobalFree(loaded);
    p.dib = 0;
    rd::FileSource src;
    rd::PageInfo info;
    if (!getFileInfo2(p, src, info))
        return 0;
    switch (p.kind) {
    // An uncompressed page has no coded data to hand over; this answers 0 without a report.
    case IMG_KIND_NONE: return 0;
    case IMG_KIND_MH:
    case IMG_KIND_CCITT_RLE:
    case IMG_KIND_MR:
    case IMG_KIND_MMR:
        // The fax codings describe two-colour pages, so any other depth contradicts the filter.
        if (p.header.biBitCount != 1)
            return report(IMG_ERR_UNSUPPORTED, "Load3M", "Point01");
        break;
    case IMG_KIND_JPEG: break;
    default:
        p.kind = IMG_KIND_OTHER;
        return report(IMG_ERR_UNSUPPORTED, fn, "Point05");
    }
    std::vector<uint8_t> raw;
    bool refused = false;
    if (auto f = rd::loadRaw(src, info, raw, refused))
        return report(*f);
    // A refusal gives 0 with no report from here, unlike a failure.
    if (refused)
        return 0;
    const HGLOBAL h = toGlobal(raw, fn, "Point05", "Point06");
    if (!h)
        return 0;
    p.raw = h;
    p.rawSize = uint32_t(raw.size());
    // Where 1 bits are black, entry 0 becomes white and entry 1 black. For other pages the palette
    // stays as the caller passed it.
    if (p.kind != IMG_KIND_JPEG && info.image.blackIs1) {
        p.palette[0] = RGBQUAD{255, 255, 255, 0};
        p.palette[1] = RGBQUAD{0, 0, 0, 0};
    }
    return 1;
}

// ---- commands 9, 12 ---------------------------------------------------------------------

const kv::pdf::Reporter& saveReporter()
{
    // Passes the writer's reports on to report(), so save errors reach the same slot and message
    // box as load errors.
    static const kv::pdf::Reporter r = [](const kv::pdf::Report& x) { report(x.code, x.function, x.point, x.api); };
    return r;
}
int saveFile(IMG_PAGEIO& io) { return kv::pdf::ImgSaveFile(io, saveReporter()); }
int saveFile2(IMG_PAGEIO2& p) { return kv::pdf::ImgSaveFile2(p, saveReporter()); }

// ---- command 13 -------------------------------------------------------------------------

int getSupportKind(IMG_SUPPORTKIND& k)
{
    // The same five kinds apply to loading and saving; both counts have to follow the length of
    // this array.
    const int kinds[] = {0, 1, 3, 4, 30};
    k.loadCount = 5;
    std::copy(std::begin(kinds), std::end(kinds), k.loadKinds);
    k.saveCount = 5;
    std::copy(std::begin(kinds), std::end(kinds), k.saveKinds);
    return 1;
}

// Runs one command: checks the handle, selects the slot for reports, checks param, clears the old
// error and calls the handler. The order matters, since a report made before g_current is set
// would land in another session's slot.
int dispatch(int command, int handle, void* param)
{
    installReporter();
    if (command != IMG_CMD_OPEN && !liveSession(handle)) {
        // Slot 0: no session can read it, and the previous call's session keeps its own code.
        g_current = 0;
        return report(IMG_ERR_BADKEY, "OstrelImageEntry", "Point01");
    }
    // An open has no handle yet, so its errors are kept in slot 0.
    g_current = command == IMG_CMD_OPEN ? 0 : handle;
    // Close is the one command that takes no record.
    if (command != IMG_CMD_CLOSE && !param)
        return report(IMG_ERR_PARAM, "OstrelImageEntry", "Point02");
    // Reading the last error must not erase it; every other command starts from 0.
    if (command != IMG_CMD_GETLASTERROR)
        g_slots[g_current].lastError = 0;
    // param is cast by command number alone, so the caller has to pass the record type that
    // belongs to the command.
    switch (command) {
    case IMG_CMD_OPEN: {
        auto& open = *static_cast<IMG_OPENPARAM*>(param);
        const int r = dllOpen(open);
        // From here on reports belong to the new session; after a failed open they stay with slot
        // 0.
        if (r)
            g_current = open.handle;
        return r;
    }
    case IMG_CMD_CLOSE: return dllClose(handle);
    case IMG_CMD_GETPARAMETER: return getParameter(*liveSession(handle), *static_cast<IMG_COMPPARAM*>(param));
    case IMG_CMD_GETVERSION: return getVersion(static_cast<int32_t*>(param));
    case IMG_CMD_GETLASTERROR:
        *static_cast<int32_t*>(param) = g_slots[handle].lastError;
        return 1;
    case IMG_CMD_CHECKFILE: return checkFile(*static_cast<IMG_IDENTIFY*>(param));
    case IMG_CMD_GETFILEINFO: return getFileInfo(*static_cast<IMG_PAGEIO*>(param));
    case IMG_CMD_OPENFILE: return openFile(*static_cast<IMG_PAGEIO*>(param));
    case IMG_CMD_SAVEFILE: return saveFile(*static_cast<IMG_PAGEIO*>(param));
    case IMG_CMD_GETFILEINFO2: {
        rd::FileSource src;
        rd::PageInfo info;
        return getFileInfo2(*static_cast<IMG_PAGEIO2*>(param), src, info);
    }
    case IMG_CMD_OPENFILE2: return openFile2(*static_cast<IMG_PAGEIO2*>(param));
    case IMG_CMD_SAVEFILE2: return saveFile2(*static_cast<IMG_PAGEIO2*>(param));
    case IMG_CMD_GETSUPPORTKIND: return getSupportKind(*static_cast<IMG_SUPPORTKIND*>(param));
    default:
        // Stored directly, so an unknown command shows no message box.
        g_slots[g_current].lastError = IMG_ERR_FUNCTION;
        return 0;
    }
}

} // namespace

namespace kv::pdf {

// The page editing exports run commands 10, 11 and 12 without a session of their own: their
// reports go to the slot of the current handle, as every report does.
const PageCommands* entryPageCommands()
{
    // An editing export may be the first call into the module, before dispatch has installed the
    // reporter.
    installReporter();
    // Static, so the returned pointer stays valid. The commands bypass dispatch: the current
    // handle is kept and its last error is not cleared between them.
    static const PageCommands commands{
        [](IMG_PAGEIO2& p) {
            rd::FileSource src;
            rd::PageInfo info;
            return getFileInfo2(p, src, info);
        },
        [](IMG_PAGEIO2& p) { return openFile2(p); },
        [](IMG_PAGEIO2& p) { return saveFile2(p); },
        [](int code, const char* function, const char* point, int api) { report(code, function, point, api); },
    };
    return &commands;
}

} // namespace kv::pdf

extern "C" __attribute__((visibility("default"))) int OstrelImageEntry(int command, int handle, void* param)
{
    // The handlers use strings and vectors that can throw, and no exception may cross the C
    // interface into the host; each one becomes a reported error and the answer 0.
    try {
        return dispatch(command, handle, param);
    } catch (const std::bad_alloc&) {
        return report(IMG_ERR_ALLOC, "OstrelImageEntry", "Point03");
    } catch (...) {
        return report(IMG_ERR_PARAM, "OstrelImageEntry", "Point03");
    }
}
