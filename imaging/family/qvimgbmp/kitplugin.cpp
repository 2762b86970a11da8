// OstrelImageEntry of the kit's format plug-ins: sessions, the command handlers over the imaging
// kit, and the error reporting of the plug-in family.
#include "imaging/family/qvimgbmp/kitplugin.h"

#include "imaging/service/common/errorlog.h"
#include "imaging/service/common/helpers.h"

#include "platform/com/module.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::kitplugin {

namespace {

namespace kit = kv::imagekit;

// Lives in a zeroed global block that stays locked from dllOpen to dllClose, so the pointer kept
// in its Slot is valid for that whole time. desc starts as the plug-in's descriptor and seeds the
// quality dialog when the host gives no codes.
struct Session {
    HWND hwndOwner;
    char caption[256];
    int32_t errorDisplay;
    int32_t available;
    int32_t handle;
    IMG_FORMATDESC desc;
};

// Handles are slot indices 1 to 999. Index 0 is never handed out; it takes the last error of calls
// that come without a valid handle.
constexpr int kSlots = 1000;

// block and session are set and cleared together: dllOpen takes a zero block as a free slot, while
// liveSession goes by session.
struct Slot {
    HGLOBAL block = 0;
    Session* session = nullptr; // non-null: the handle is live
    int32_t lastError = 0;
};

Slot g_slots[kSlots];
// dispatch sets this before a handler runs. The reporter reads it to find the slot for an error
// code and the session whose caption and display flag apply.
int g_current = 0;
IMG_COMPPARAM g_work{}; // the quality dialog's working copy

Session* liveSession(int handle)
{
    if (handle < 1 || handle >= kSlots)
        return nullptr;
    return g_slots[handle].session;
}

// Reached on each entry call but installs once. The lambdas capture nothing and look up g_current
// when they run, so one reporter serves whichever session is active.
void installReporter(const Plugin& plugin)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    kv::imgcommon::ModuleReporter r;
    r.moduleName = plugin.moduleName;
    // The plug-ins of the family share one string table.
    r.table = kv::imgcommon::MessageTable::TiffPlugin;
    r.storeLastError = [](int32_t code) { g_slots[g_current].lastError = code; };
    r.showMessage = [](const std::string& text, bool information) {
        // An error outside a live session (g_current 0) shows no box, nor does one in a session
        // opened with errorDisplay 0.
        Session* s = liveSession(g_current);
        if (!s || !s->errorDisplay)
            return;
        const std::string caption(s->caption, strnlen(s->caption, sizeof s->caption));
        // A caption that does not convert from CP932 is used as its raw bytes, so the message
        // still appears.
        kv::ui::messageBox(text, kv::text::fromCp932(caption).value_or(caption),
                           MB_OK | (information ? MB_ICONINFORMATION : MB_ICONWARNING));
    };
    kv::imgcommon::setModuleReporter(std::move(r));
}

// Returns 0, the entry's failure value, so a handler can report and leave in one statement. api
// carries the kit's code or errno, 0 when there is none.
int report(int code, const char* function, const char* point, int api = 0)
{
    kv::imgcommon::ReportError(function, point, code, api);
    return 0;
}

// The plug-in code of a kit failure while reading a file.
int readCode(const kv::Error& e)
{
    // kErrPage becomes a parameter error because the page number comes from the host's record. A
    // kit code without a case of its own counts as a read error.
    switch (e.code) {
    case kit::kErrOpen: return IMG_ERR_OPEN;
    case kit::kErrNoMemory: return IMG_ERR_ALLOC;
    case kit::kErrPage: return IMG_ERR_PARAM;
    default: return IMG_ERR_READ;
    }
}

// Releases sessions the host left open when the plug-in's statics are destroyed. dllOpen leaves
// each block locked, hence the unlock before the free.
struct SessionCleanup {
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

bool validPath(const char* path)
{
    // strnlen gives 260 when the first 260 bytes hold no terminator, which fails the upper bound.
    // A path of 259 bytes plus terminator is the longest accepted.
    const std::size_t n = strnlen(path, 260);
    return n >= 1 && n <= 259;
}

std::string pathOf(const char* path) { return std::string(path, strnlen(path, 260)); }

// Returns an unlocked block that the caller owns, or 0 with code set; code is untouched on
// success. An empty span still gets a one-byte block, so 0 means failure only.
HGLOBAL toGlobal(std::span<const uint8_t> bytes, int& code)
{
    HGLOBAL h = GlobalAlloc(GHND, bytes.empty() ? 1 : bytes.size());
    if (!h) {
        code = IMG_ERR_ALLOC;
        return 0;
    }
    void* p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        code = IMG_ERR_LOCK;
        return 0;
    }
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Holds a lock for one scope and neither owns nor frees the block. Copying is deleted because two
// copies would unlock a single lock twice.
struct Locked {
    HGLOBAL h = 0;
    void* p = nullptr;
    explicit Locked(HGLOBAL handle) : h(handle), p(handle ? GlobalLock(handle) : nullptr) {}
    ~Locked()
    {
        if (p)
            GlobalUnlock(h);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// ---- command 1, 2 -----------------------------------------------------------------------

int dllOpen(const Plugin& plugin, IMG_OPENPARAM& p)
{
    if (p.errorDisplay != 0 && p.errorDisplay != 1)
        return report(IMG_ERR_ERRORDISPLAY, "ImgDllOpen", "Point02");
    // Takes the lowest free index, so numbers are reused: with handles 1 and 3 open, the next open
    // gets 2.
    int slot = 1;
    while (slot < kSlots && g_slots[slot].block)
        ++slot;
    if (slot == kSlots)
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
    // The slot is claimed only once both allocation and lock have succeeded; no step after this
    // one can fail.
    g_slots[slot] = Slot{block, s, 0};
    *s = Session{};
    std::strncpy(s->caption, plugin.moduleName, sizeof s->caption - 1);
    s->errorDisplay = 1;
    s->available = 1;
    s->handle = slot;
    s->desc = plugin.descriptor;
    // A caption of 1 to 255 bytes is copied with its terminator, at most the 256 bytes of the
    // field. An empty or longer one gives way to the default, and strncpy zero-fills the rest over
    // the module name written above.
    const std::size_t captionLength = strnlen(p.caption, sizeof p.caption);
    if (captionLength >= 1 && captionLength <= 255)
        std::memcpy(s->caption, p.caption, captionLength + 1);
    else
        std::strncpy(s->caption, plugin.defaultCaption, sizeof s->caption - 1);
    s->hwndOwner = p.hwndOwner;
    s->errorDisplay = p.errorDisplay;
    p.available = s->available;
    p.handle = s->handle;
    p.desc = s->desc;
    return 1;
}

int dllClose(int handle)
{
    // Resetting the slot also drops its last error and frees the number for the next dllOpen.
    Slot& s = g_slots[handle];
    GlobalUnlock(s.block);
    GlobalFree(s.block);
    s = Slot{};
    return 1;
}

// ---- command 3 --------------------------------------------------------------------------

bool jpegCode(int code) { return code >= IMG_COMP_JPEG_BEST && code <= IMG_COMP_JPEG_SMALLEST; }

int getParameter(const Plugin& plugin, Session& session, IMG_COMPPARAM& p)
{
    if (!plugin.jpeg) {
        // The bitmap formats have no compression to choose.
        p.desc.compressionCount = 0;
        std::memset(p.desc.compression, 0, sizeof p.desc.compression);
        return 1;
    }
    // Modes other than 2 show no dialog and answer "normal" for all three image classes, whatever
    // the record held.
    if (p.mode != 2) {
        p.desc.compressionCount = 3;
        for (int i = 0; i < 3; ++i)
            p.desc.compression[i] = IMG_COMP_JPEG_NORMAL;
        return 1;
    }
    // The host's own codes seed the dialog, after those outside the JPEG range are replaced by
    // "normal" in the host's record itself. With a count of 0 the session's descriptor is the
    // seed.
    if (p.desc.compressionCount != 0) {
        for (int i = 0; i < 3; ++i)
            if (!jpegCode(p.desc.compression[i]))
                p.desc.compression[i] = IMG_COMP_JPEG_NORMAL;
        p.desc.compressionCount = 3;
        g_work = p;
    } else {
        g_work.mode = 2;
        g_work.desc = session.desc;
    }
    const HWND owner = g_work.owner ? g_work.owner : session.hwndOwner;
    if (!plugin.qualityDialog || !plugin.qualityDialog(g_work, owner)) {
        // Stored directly instead of through report, so the host can query the cancel but no error
        // is reported for it. A plug-in without a dialog ends here too.
        g_slots[g_current].lastError = IMG_ERR_CANCEL;
        return 0;
    }
    // Reached only after OK: until then the user's choice exists in g_work alone.
    p.desc.compressionCount = g_work.desc.compressionCount;
    std::memcpy(p.desc.compression, g_work.desc.compression, sizeof p.desc.compression);
    return 1;
}

// ---- command 4 --------------------------------------------------------------------------

int getVersion(int32_t* out)
{
    // The address of getVersion tells which module to query. This code is linked into each
    // plug-in, so that is the plug-in's own file and not the host's.
    switch (kv::imgcommon::GetModuleVersionNumbers(reinterpret_cast<const void*>(&getVersion), out)) {
    case 1: return report(IMG_ERR_PATH, "ImgGetVersion", "Point01");
    case 2: return report(IMG_ERR_VERSION, "ImgGetVersion", "Point02");
    default: return 1;
    }
}

// ---- command 6 --------------------------------------------------------------------------

// The kit's format of the file at the record's path (its head is enough), 0 when unreadable.
int formatOfFile(const IMG_IDENTIFY& id)
{
    const std::string path(id.path, strnlen(id.path, sizeof id.path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<uint8_t> head(8192);
    std::size_t done = 0;
    // A read can return less than asked or be interrupted, so the loop runs until the buffer is
    // full, the file ends or an error occurs.
    while (done < head.size()) {
        const ssize_t n = ::read(fd, head.data() + done, head.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
    // Cut to the bytes read, so that the zero filling behind a file shorter than 8192 bytes is not
    // identified as content.
    head.resize(done);
    const int f = kit::identify(head);
    return f == kit::kUnknownFormat ? 0 : f;
}

int checkFile(const Plugin& plugin, IMG_IDENTIFY& id)
{
    // Direct hosts leave leadFormat 0, so the plug-in looks at the file itself.
    int format = formatOfFile(id);
    // TGA files carry no signature: only a file that holds the picture its header describes is
    // taken for one.
    if (format == kit::kFormatTga && !kit::fileInfo(std::string(id.path, strnlen(id.path, sizeof id.path))))
        format = 0;
    // The verdict goes into answer; the call itself returns 1 even for a file that could not be
    // opened.
    const bool ours = std::find(plugin.answerFormats.begin(), plugin.answerFormats.end(), format) != plugin.answerFormats.end();
    id.answer = ours ? 10 : 0;
    return 1;
}

// ---- commands 7, 8 ----------------------------------------------------------------------

int classOf(int bits) { return bits == 1 ? 0 : bits <= 8 ? 1 : 2; }

// Shared by getFileInfo and openFile, so both describe a page alike. openFile later replaces the
// header by that of the DIB it loaded.
void fillPageFields(const Plugin& plugin, const kit::PageInfo& info, IMG_PAGEIO& io)
{
    io.header = BITMAPINFOHEADER{};
    io.header.biSize = 40;
    io.header.biWidth = info.width;
    io.header.biHeight = info.height;
    io.header.biPlanes = 1;
    io.header.biBitCount = WORD(info.bits);
    io.header.biCompression = BI_RGB;
    // Computed in 64 bits and capped at 0xFFFFFFFF, so a huge page cannot wrap round to a small
    // size. A negative height counts as 0.
    io.header.biSizeImage = DWORD(std::min<uint64_t>(uint64_t(kv::dib::rowStride(info.width, unsigned(info.bits))) *
                                                         uint64_t(std::max(info.height, 0)),
                                                     0xFFFFFFFFu));
    io.header.biXPelsPerMeter = kv::dib::dpiToPelsPerMeter(info.xDpi);
    io.header.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(info.yDpi);
    io.totalPages = info.pages;
    io.annotationSize = 0;
    // The page's own coding by image class: JPEG pages report "normal" quality, every other
    // page is uncompressed as far as the choice codes go.
    for (int i = 0; i < 3; ++i)
        io.compression[i] = IMG_COMP_NONE;
    // classOf gives 0 for 1 bit, 1 for up to 8 bits and 2 above: an 8-bit JPEG page sets
    // compression[1], a 24-bit one compression[2], and the other entries stay IMG_COMP_NONE.
    if (plugin.jpeg && info.bits >= 8)
        io.compression[classOf(info.bits)] = IMG_COMP_JPEG_NORMAL;
    io.compression[3] = 0;
    io.compressionTag = plugin.jpeg ? 7 : 1; // the TIFF Compression value of the coding
}

int getFileInfo(const Plugin& plugin, IMG_PAGEIO& io)
{
    if (!validPath(io.path) || io.page < 1)
        return report(IMG_ERR_PARAM, "ImgGetFileInfo", "Point01");
    auto info = kit::fileInfo(pathOf(io.path), io.page);
    if (!info)
        return report(readCode(info.error()), "ImgGetFileInfo", "Point02", info.error().code);
    fillPageFields(plugin, *info, io);
    return 1;
}

// Reduction divisor of the record (1, 2, 4, 8), 0 when refused.
int divisorOf(const Plugin& plugin, int mode, int step)
{
    if (mode == 0)
        return 1;
    // Mode 2 takes steps from 0 down to the descriptor's minimum, and never below -3: step -2
    // gives 1 << 2 = 4. With a minReduction of 0, as qvimgbmp has, only step 0 passes and the
    // divisor is 1.
    if (mode != 2 || step > 0 || step < plugin.descriptor.minReduction || step < -3)
        return 0;
    return 1 << -step;
}

int openFile(const Plugin& plugin, IMG_PAGEIO& io)
{
    constexpr const char* fn = "ImgOpenFile";
    if (!validPath(io.path) || io.page < 1 || io.mode < 0 || io.mode > 2)
        return report(IMG_ERR_PARAM, fn, "Point01");
    const int divisor = divisorOf(plugin, io.reductionMode, io.reductionStep);
    if (!divisor)
        return report(IMG_ERR_PARAM, fn, "Point02");
    auto info = kit::fileInfo(pathOf(io.path), io.page);
    if (!info)
        return report(readCode(info.error()), fn, "Point03", info.error().code);
    fillPageFields(plugin, *info, io);
    // These formats carry no annotation block.
    if (io.mode != IMG_MODE_IMAGE) {
        // All ones stands for "no annotations" and is not a block, so it must not be freed; drop
        // in openFile2 tests for it.
        io.annotation = HGLOBAL(0xFFFFFFFFu);
        io.annotationSize = 0;
    }
    // A request for annotations alone ends here with the page fields filled, before any picture is
    // decoded.
    if (io.mode == IMG_MODE_ANNOTATION)
        return 1;
    // Integer division: a page 7 pixels wide at divisor 8 would have 0 columns, so it is refused
    // before decoding.
    if (info->width / divisor == 0 || info->height / divisor == 0)
        return report(IMG_ERR_REDUCTION, fn, "Point04");
    io.dib = 0;
    kit::LoadOptions options;
    options.scaleDenom = divisor;
    auto dib = kit::loadPage(pathOf(io.path), io.page, options);
    if (!dib)
        return report(readCode(dib.error()), fn, "Point05", dib.error().code);
    // Replaces the header built from the file's page information, so that it matches the block
    // returned in io.dib.
    std::memcpy(&io.header, dib->data(), sizeof io.header);
    int code = 0;
    io.dib = toGlobal(*dib, code);
    if (!io.dib)
        return report(code, fn, "Point06");
    return 1;
}

// ---- command 9 --------------------------------------------------------------------------

int saveFile(const Plugin& plugin, IMG_PAGEIO& io)
{
    constexpr const char* fn = "ImgSaveFile";
    if (!validPath(io.path) || io.page < 1 || (io.mode != 0 && io.mode != 1))
        return report(IMG_ERR_PARAM, fn, "Point01");
    const std::string path = pathOf(io.path);
    // The extension alone picks the format. A type that can be read but has no row in
    // formatOfExtension, such as PCD, gives 0 and is refused.
    const int format = formatOfExtension(plugin, path);
    if (format == 0)
        return report(IMG_ERR_PARAM, fn, "Point02");
    // Only PCX files take further pages (they become DCX files).
    if (io.page > 1 && format != kit::kFormatPcx)
        return report(IMG_ERR_PARAM, fn, "Point02");
    if (!io.dib)
        return report(IMG_ERR_PARAM, fn, "Point03");
    // Held until return because bytes and view point into the block. The host keeps ownership; the
    // DIB is not freed here.
    Locked lock(io.dib);
    if (!lock.p)
        return report(IMG_ERR_LOCK, fn, "Point04");
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(lock.p), GlobalSize(io.dib));
    auto view = kv::dib::view(bytes);
    if (!view || view->header->biCompression != BI_RGB)
        return report(IMG_ERR_PARAM, fn, "Point03");
    kit::SaveOptions o;
    o.format = format;
    o.multiPage = io.page > 1;
    if (plugin.jpeg) {
        // The quality code is looked up by the DIB's own depth: 8 bits uses compression[1], 24
        // bits compression[2]. A code outside the JPEG range counts as "normal".
        const int code = io.compression[classOf(view->bitCount)];
        o.qualityFactor = kit::jpeg::factorOfChoice(jpegCode(code) ? code : IMG_COMP_JPEG_NORMAL);
        // JPEG holds grey and colour only: 1- and 4-bit pages are written in colour.
        if (view->bitCount < 8)
            o.bits = 24;
    }
    // The global block can be larger than the picture, so only the length that the header accounts
    // for is passed on.
    auto saved = kit::savePage(path, bytes.first(kv::dib::packedSize(*view->header)), o);
    if (!saved) {
        const int code = saved.error().code == kit::kErrBits   ? IMG_ERR_DATAFORMAT
                         : saved.error().code == kit::kErrPage ? IMG_ERR_PARAM
                         : saved.error().code == kit::kErrNoMemory ? IMG_ERR_ALLOC
                         : saved.error().code == kit::kErrFormat   ? IMG_ERR_DATAFORMAT
                                                                   : IMG_ERR_WRITE;
        return report(code, fn, "Point05", saved.error().code);
    }
    return 1;
}

// ---- commands 10 to 13 (JPEG) -----------------------------------------------------------

IMG_PAGEIO loadRecord(const IMG_PAGEIO2& p)
{
    // Zeroed first, so the mode, reduction and handle fields start at 0 and callers set just the
    // ones they need.
    IMG_PAGEIO io{};
    std::memcpy(io.path, p.loadPath, sizeof io.path);
    io.page = p.loadPage;
    return io;
}

int getFileInfo2(const Plugin& plugin, IMG_PAGEIO2& p)
{
    IMG_PAGEIO io = loadRecord(p);
    if (!getFileInfo(plugin, io))
        return 0;
    // The field is 16 bits wide: a count of 70000 is given as 65535 instead of wrapping to 4464.
    p.loadTotalPages = WORD(std::min(io.totalPages, 0xFFFF));
    p.annotationSize = 0;
    p.header = io.header;
    p.compressionCount = 0;
    std::memset(p.compression, 0, sizeof p.compression);
    for (int i = 0; i < 3; ++i)
        p.compression[i] = io.compression[i];
    p.kind = IMG_KIND_JPEG;
    return 1;
}

int openFile2(const Plugin& plugin, IMG_PAGEIO2& p)
{
    const WORD what = p.flags & 0xFF;
    // Undoes a partly finished load: if the raw data fails after the DIB was loaded, the DIB is
    // freed and its handle zeroed, so a failed call leaves no requested handle behind.
    // IMG_ERR_OPEN is reported in addition to any specific error that openFile or getFileInfo
    // reported before.
    auto fail = [&]() {
        auto drop = [](HGLOBAL& h) {
            if (h && h != HGLOBAL(0xFFFFFFFFu))
                GlobalFree(h);
            h = 0;
        };
        if (what & IMG_LOAD_DIB)
            drop(p.dib);
        if (what & IMG_LOAD_ANNOTATION)
            drop(p.annotation);
        if (what & IMG_LOAD_RAW)
            drop(p.raw);
        return report(IMG_ERR_OPEN, "ImgOpenFile2", "Point01");
    };
    if (what & IMG_LOAD_DIB) {
        IMG_PAGEIO io = loadRecord(p);
        io.reductionMode = p.reductionMode;
        io.mode = IMG_MODE_IMAGE;
        if (!openFile(plugin, io))
            return fail();
        p.dib = io.dib;
        p.header = io.header;
    }
    if (what & IMG_LOAD_ANNOTATION)
        p.annotationSize = 0; // JPEG files have none
    if (what & IMG_LOAD_RAW) {
        // The stored data of a JPEG page is the file's JPEG stream as it stands.
        IMG_PAGEIO io = loadRecord(p);
        // Fills io.header for the record below. Only page 1 is accepted, since the stored data
        // handed over is the whole file.
        if (!getFileInfo(plugin, io) || io.page != 1)
            return fail();
        const int fd = ::open(pathOf(p.loadPath).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail();
        struct stat st {};
        std::vector<uint8_t> raw;
        // Empty files and files above 0x7FFFFFFF bytes are refused before the buffer is sized from
        // st_size.
        bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) <= 0x7FFFFFFFu;
        if (ok) {
            raw.resize(std::size_t(st.st_size));
            std::size_t done = 0;
            while (ok && done < raw.size()) {
                const ssize_t n = ::read(fd, raw.data() + done, raw.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                // A read of 0 here means the file became shorter after fstat; that is a failure,
                // not a truncated stream.
                ok = n > 0;
                if (ok)
                    done += std::size_t(n);
            }
        }
        ::close(fd);
        if (!ok)
            return fail();
        int code = 0;
        p.raw = toGlobal(raw, code);
        if (!p.raw)
            return fail();
        p.rawSize = uint32_t(raw.size());
        p.kind = IMG_KIND_JPEG;
        p.header = io.header;
        std::memset(p.palette, 0, sizeof p.palette);
        // An 8-bit page gets a grey ramp, entry 128 being (128, 128, 128). Other depths leave the
        // palette zeroed.
        if (io.header.biBitCount == 8)
            for (int i = 0; i < 256; ++i)
                p.palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    return 1;
}

int saveFile2(const Plugin& plugin, IMG_PAGEIO2& p)
{
    constexpr const char* fn = "ImgSaveFile2";
    // With both save flags set the DIB is written and the raw data ignored.
    if (p.flags & IMG_SAVE_DIB) {
        IMG_PAGEIO io{};
        std::memcpy(io.path, p.savePath, sizeof io.path);
        io.page = p.savePage;
        io.totalPages = p.saveTotalPages;
        io.dib = p.dib;
        io.header = p.header;
        io.compressionCount = p.compressionCount;
        std::memcpy(io.compression, p.compression, sizeof io.compression);
        io.mode = IMG_MODE_IMAGE;
        return saveFile(plugin, io);
    }
    if (!(p.flags & IMG_SAVE_RAW))
        return 0;
    if (!validPath(p.savePath) || p.savePage != 1)
        return report(IMG_ERR_PARAM, fn, "Point01");
    if (!p.raw)
        return report(IMG_ERR_PARAM, fn, "Point03");
    if (p.kind != IMG_KIND_JPEG && p.kind != IMG_KIND_JPEG_ALT)
        return report(IMG_ERR_PARAM, fn, "Point04");
    Locked raw(p.raw);
    // rawSize comes from the host, so it is held against the block's real size before a span of
    // that length is formed.
    if (!raw.p || p.rawSize > GlobalSize(p.raw))
        return report(IMG_ERR_PARAM, fn, "Point03");
    const std::span<const uint8_t> data(static_cast<const uint8_t*>(raw.p), p.rawSize);
    // Written back byte for byte, but only a stream that is a JPEG picture.
    kit::jpeg::StreamInfo info;
    if (!kit::jpeg::readInfo(data, info))
        return report(IMG_ERR_PARAM, fn, "Point04");
    const std::string path = pathOf(p.savePath);
    // The temporary file goes into the target's own folder so that the rename stays within one
    // file system. For "/a.jpg" dir is empty and the template becomes "/.qvimgjpg.XXXXXX".
    const std::string dir = path.find('/') == std::string::npos ? std::string(".") : path.substr(0, path.rfind('/'));
    std::string tmpl = dir + "/.qvimgjpg.XXXXXX";
    // mkostemp writes the final name into tmpl, which rename and unlink use later. It creates the
    // file for its owner only, hence the fchmod that follows.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return report(IMG_ERR_WRITE, fn, "Point05", errno);
    ::fchmod(fd, 0644);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += std::size_t(n);
    }
    const int err = errno;
    // The data is flushed before the rename, so the target's name is not given to contents still
    // unwritten. close runs even after a failure, to release the descriptor.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // rename replaces the target in one step, so a failure up to here leaves an existing file as
    // it was and only the temporary one is removed.
    if (!ok || ::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int e = ok ? errno : err;
        ::unlink(tmpl.c_str());
        return report(IMG_ERR_WRITE, fn, "Point05", e);
    }
    return 1;
}

int getSupportKind(const Plugin& plugin, IMG_SUPPORTKIND& k)
{
    k = IMG_SUPPORTKIND{};
    if (plugin.jpeg) {
        k.loadCount = 1;
        k.loadKinds[0] = IMG_KIND_JPEG;
        k.saveCount = 1;
        k.saveKinds[0] = IMG_KIND_JPEG;
    }
    return 1;
}

int dispatch(const Plugin& plugin, int command, int handle, void* param)
{
    // Comes first because the handle check below may already need to report.
    installReporter(plugin);
    // Open alone needs no live handle. For the other commands this check is what lets the handlers
    // index g_slots[handle] and use the session without testing again.
    if (command != IMG_CMD_OPEN && !liveSession(handle)) {
        g_current = 0;
        return report(IMG_ERR_BADKEY, "OstrelImageEntry", "Point01");
    }
    g_current = (handle >= 0 && handle < kSlots) ? handle : 0;
    if (command != IMG_CMD_CLOSE && !param)
        return report(IMG_ERR_PARAM, "OstrelImageEntry", "Point02");
    // Reading the last error must not clear it; any other command starts from 0, so the code
    // belongs to the latest call.
    if (command != IMG_CMD_GETLASTERROR)
        g_slots[g_current].lastError = 0;
    const bool pageData = command == IMG_CMD_GETFILEINFO2 || command == IMG_CMD_OPENFILE2 || command == IMG_CMD_SAVEFILE2;
    if (pageData && !plugin.jpeg) {
        // The bitmap formats have no stored data to hand over: refused as an unknown command.
        g_slots[g_current].lastError = IMG_ERR_FUNCTION;
        return 0;
    }
    switch (command) {
    case IMG_CMD_OPEN: return dllOpen(plugin, *static_cast<IMG_OPENPARAM*>(param));
    case IMG_CMD_CLOSE: return dllClose(handle);
    case IMG_CMD_GETPARAMETER: return getParameter(plugin, *liveSession(handle), *static_cast<IMG_COMPPARAM*>(param));
    case IMG_CMD_GETVERSION: return getVersion(static_cast<int32_t*>(param));
    case IMG_CMD_GETLASTERROR:
        *static_cast<int32_t*>(param) = g_slots[handle].lastError;
        return 1;
    case IMG_CMD_CHECKFILE: return checkFile(plugin, *static_cast<IMG_IDENTIFY*>(param));
    case IMG_CMD_GETFILEINFO: return getFileInfo(plugin, *static_cast<IMG_PAGEIO*>(param));
    case IMG_CMD_OPENFILE: return openFile(plugin, *static_cast<IMG_PAGEIO*>(param));
    case IMG_CMD_SAVEFILE: return saveFile(plugin, *static_cast<IMG_PAGEIO*>(param));
    case IMG_CMD_GETFILEINFO2: return getFileInfo2(plugin, *static_cast<IMG_PAGEIO2*>(param));
    case IMG_CMD_OPENFILE2: return openFile2(plugin, *static_cast<IMG_PAGEIO2*>(param));
    case IMG_CMD_SAVEFILE2: return saveFile2(plugin, *static_cast<IMG_PAGEIO2*>(param));
    case IMG_CMD_GETSUPPORTKIND: return getSupportKind(plugin, *static_cast<IMG_SUPPORTKIND*>(param));
    default:
        g_slots[g_current].lastError = IMG_ERR_FUNCTION;
        return 0;
    }
}

} // namespace

int formatOfExtension(const Plugin& plugin, const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return 0;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    struct Row {
        const char* ext;
        int format;
        bool jpeg;
    } static const rows[] = {
        {"bmp", kit::kFormatBmp, false}, {"dib", kit::kFormatBmp, false}, {"pcx", kit::kFormatPcx, false},
        {"dcx", kit::kFormatPcx, false}, {"png", kit::kFormatPng, false}, {"psd", kit::kFormatPsd, false},
        {"tga", kit::kFormatTga, false}, {"wmf", kit::kFormatWmf, false}, {"jpg", kit::kFormatJfif, true},
        {"jpeg", kit::kFormatJfif, true}, {"jpe", kit::kFormatJfif, true},
    };
    // The row must also belong to the plug-in's kind: "jpg" gives 0 in a bitmap plug-in, and "bmp"
    // gives 0 in the JPEG one.
    for (const Row& r : rows)
        if (ext == r.ext && r.jpeg == plugin.jpeg)
            return r.format;
    return 0;
}

int entry(const Plugin& plugin, int command, int handle, void* param)
{
    try {
        // No exception may cross the C entry point, so whatever a handler throws becomes a
        // reported error and a return of 0.
        return dispatch(plugin, command, handle, param);
    } catch (const std::bad_alloc&) {
        return report(IMG_ERR_ALLOC, "OstrelImageEntry", "Point03");
    } catch (...) {
        return report(IMG_ERR_PARAM, "OstrelImageEntry", "Point03");
    }
}

} // namespace kv::kitplugin
