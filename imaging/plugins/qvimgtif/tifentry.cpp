// OstrelImageEntry of qvimgtif: sessions, the command handlers and the error reporting.
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/qvimgtif/compdialog.h"
#include "imaging/plugins/qvimgtif/tiffcore.h"
#include "imaging/plugins/qvimgtif/tifwindows.h"
#include "imaging/service/common/errorlog.h"
#include "imaging/service/common/helpers.h"

#include "platform/com/module.h"
#include "platform/com/version.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

KV_MODULE_VERSION("5, 5, 34, 1");

namespace {

using kv::tif::Failure;
using kv::tif::Outcome;

// The session record, private to this plug-in; its first fields are copied into the open record.
struct Session {
    // Parent of the error boxes, and of the compression dialog when its record names no owner.
    HWND hwndOwner;
    // CP932 bytes from the host, converted only when a box is shown.
    char caption[256];
    // 1 shows error boxes, 0 keeps the session silent; dllOpen refuses other values.
    int32_t errorDisplay;
    int32_t available;
    int32_t handle;
    IMG_FORMATDESC desc;
};

// Slot 0 is not handed out, which leaves handles 1 to 999. It takes the last error of commands
// that come with a dead handle.
constexpr int kSlots = 1000;

struct Slot {
    // Holds the Session and stays locked from open to close, so that the session pointer remains
    // valid; nonzero marks the slot as taken.
    HGLOBAL block = 0;
    Session* session = nullptr; // non-null: the handle is live
    // Cleared at the start of each command on a live handle except the one that reads it.
    int32_t lastError = 0;
};

Slot g_slots[kSlots];
// Slot of the running command. The reporter callbacks get no handle, so dispatch has to set this
// before a handler can report.
int g_current = 0;
IMG_COMPPARAM g_work{}; // the compression dialog's working copy

IMG_FORMATDESC tiffDescriptor()
{
    IMG_FORMATDESC d{};
    d.formatId = IMG_FORMAT_TIFF;
    d.canLoad = 1;
    d.canSave = 1;
    d.documentFlag = 1;
    d.published[0] = 1000;
    d.published[1] = 1000;
    d.minReduction = -5;
    d.extensionCount = 2;
    std::strcpy(d.extensions[0], "tif");
    std::strcpy(d.extensions[1], "tiff");
    const auto description = kv::text::toCp932("TIFFファイル");
    // The text is 12 bytes in CP932, four ASCII letters and four two-byte katakana; it is copied
    // without a terminator because d starts zeroed.
    std::memcpy(d.description, description->data(), std::min<std::size_t>(description->size(), 255));
    d.compressionCount = 3;
    d.compression[0] = IMG_COMP_MMR;
    d.compression[1] = IMG_COMP_PACKBITS;
    d.compression[2] = IMG_COMP_JPEG_NORMAL;
    return d;
}

// Null for 0, for numbers out of range and for closed handles. dispatch asks this first, so the
// handlers behind it index g_slots without a check of their own.
Session* liveSession(int handle)
{
    if (handle < 1 || handle >= kSlots)
        return nullptr;
    return g_slots[handle].session;
}

// The static initialiser runs on the first command only. dispatch calls this before its own
// checks, as those already report.
void installReporter()
{
    static const bool installed = [] {
        kv::imgcommon::ModuleReporter r;
        r.moduleName = "qvimgtif";
        r.table = kv::imgcommon::MessageTable::TiffPlugin;
        r.storeLastError = [](int32_t code) { g_slots[g_current].lastError = code; };
        r.showMessage = [](const std::string& text, bool information) {
            Session* s = liveSession(g_current);
            // Without a live session, or with boxes switched off, nothing is shown; the error code
            // is stored by the other callback.
            if (!s || !s->errorDisplay)
                return;
            const std::string caption(s->caption, strnlen(s->caption, sizeof s->caption));
            // Owned by the host's window, as the session was opened with it.
            kv::tif::showErrorBox(s->hwndOwner, text, kv::text::fromCp932(caption).value_or(caption), information);
        };
        kv::imgcommon::setModuleReporter(std::move(r));
        return true;
    }();
    (void)installed;
}

// Returns 0, the failure answer of the commands, so that a handler can report and leave in one
// statement.
int report(const Failure& f)
{
    kv::imgcommon::ReportError(f.function, f.point, f.code, f.api);
    return 0;
}
int report(int code, const char* function, const char* point, int api = 0)
{
    return report(kv::tif::failure(code, function, point, api));
}

// Frees the blocks of sessions a host left open when the module goes away. Made on the first
// open, after the memory table exists, so it is destroyed before that table.
struct SessionCleanup {
    ~SessionCleanup()
    {
        for (Slot& s : g_slots) {
            if (s.block) {
                // Undoes the lock that dllOpen keeps for the life of the session.
                GlobalUnlock(s.block);
                GlobalFree(s.block);
            }
            s = Slot{};
        }
    }
};

// Accepts 1 to 259 bytes. A 260-byte field without a terminator measures 260 and is refused, so
// later code can treat the path as a C string.
bool validPath(const char* path)
{
    const std::size_t n = strnlen(path, 260);
    return n >= 1 && n <= 259;
}

// Copies bytes into a new movable block and returns it unlocked; the caller owns it. A 0 answer
// means failure, with the reason in f, which is otherwise left alone.
HGLOBAL toGlobal(std::span<const uint8_t> bytes, Failure& f, const char* function)
{
    // Empty input still gets a block of one byte, because a 0 handle would read as a failure.
    HGLOBAL h = GlobalAlloc(GHND, bytes.empty() ? 1 : bytes.size());
    if (!h) {
        f = kv::tif::failure(IMG_ERR_ALLOC, function, "Point02");
        return 0;
    }
    void* p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        f = kv::tif::failure(IMG_ERR_LOCK, function, "Point03");
        return 0;
    }
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Both 0 and 0xFFFFFFFF stand for no annotation. openFile writes the second, so a record it filled
// can go straight to saveFile.
bool noAnnotation(HGLOBAL h) { return h == 0 || h == HGLOBAL(0xFFFFFFFFu); }

// ---- command 1, 2 -----------------------------------------------------------------------

int dllOpen(IMG_OPENPARAM& p)
{
    if (p.errorDisplay != 0 && p.errorDisplay != 1)
        return report(IMG_ERR_ERRORDISPLAY, "ImgDllOpen", "Point02");
    // Takes the lowest free slot from 1 on; handles of closed sessions are therefore used again.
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
    // From here the handle is live; the assignment also clears the last error left in this slot.
    g_slots[slot] = Slot{block, s, 0};
    *s = Session{};
    std::strcpy(s->caption, "qvimgtif");
    s->errorDisplay = 1;
    s->available = 1;
    s->handle = slot;
    s->desc = tiffDescriptor();
    const std::size_t captionLength = strnlen(p.caption, sizeof p.caption);
    // At most 255 bytes plus the terminator fit the 256-byte caption. An empty or unterminated
    // caption gets the default name instead.
    if (captionLength >= 1 && captionLength <= 255)
        std::memcpy(s->caption, p.caption, captionLength + 1);
    else
        std::strcpy(s->caption, "Qvimgtif.dll");
    s->hwndOwner = p.hwndOwner;
    s->errorDisplay = p.errorDisplay;
    p.available = s->available;
    p.handle = s->handle;
    p.desc = s->desc;
    return 1;
}

// Relies on the check in dispatch that the handle is live. The last error goes with the slot, so
// it cannot be read after closing.
int dllClose(int handle)
{
    Slot& s = g_slots[handle];
    GlobalUnlock(s.block);
    GlobalFree(s.block);
    s = Slot{};
    return 1;
}

// ---- command 3 --------------------------------------------------------------------------

int correctCode(int code, int cls)
{
    auto in = [code](std::initializer_list<int> set) { return std::find(set.begin(), set.end(), code) != set.end(); };
    // cls is the index in the compression array: 0 for 1-bit pages, 1 for 4 and 8 bits, 2 for 24
    // bits. Code 61, for example, is kept in class 2 and becomes the default in the other two.
    switch (cls) {
    case 0: return in({10, 20, 30, 40, 80}) ? code : IMG_COMP_MMR;
    case 1: return in({10, 80}) ? code : IMG_COMP_PACKBITS;
    default: return in({10, 61, 62, 63, 64, 65, 80}) ? code : IMG_COMP_JPEG_NORMAL;
    }
}

int getParameter(Session& session, IMG_COMPPARAM& p)
{
    // Only mode 2 shows the dialog; the others get a fixed set of codes, with no compression for
    // the middle class.
    if (p.mode != 2) {
        p.desc.compressionCount = 3;
        p.desc.compression[0] = IMG_COMP_MMR;
        p.desc.compression[1] = IMG_COMP_NONE;
        p.desc.compression[2] = IMG_COMP_JPEG_NORMAL;
        return 1;
    }
    // A caller that brings codes has them corrected class by class and shown as the preset. With a
    // count of 0 the dialog starts from the session's descriptor, which holds the plug-in's
    // defaults.
    if (p.desc.compressionCount != 0) {
        for (int i = 0; i < 3; ++i)
            p.desc.compression[i] = correctCode(p.desc.compression[i], i);
        p.desc.compressionCount = 3;
        g_work = p;
    } else {
        g_work.mode = 2;
        g_work.desc = session.desc;
    }
    std::string folder;
    kv::imgcommon::GetModuleFolder(reinterpret_cast<const void*>(&getParameter), folder);
    const HWND owner = g_work.owner ? g_work.owner : session.hwndOwner;
    if (!kv::tif::runCompressionDialog(g_work, owner, folder)) {
        // Stored directly and not through report, so that a user's Cancel does not raise an error
        // box.
        g_slots[g_current].lastError = IMG_ERR_CANCEL;
        return 0;
    }
    // The dialog works on g_work, so its choice reaches the caller's record only after OK.
    p.desc.compressionCount = g_work.desc.compressionCount;
    std::memcpy(p.desc.compression, g_work.desc.compression, sizeof p.desc.compression);
    return 1;
}

// ---- command 4 --------------------------------------------------------------------------

int getVersion(int32_t* out)
{
    // Answers 1 and 2 of the helper are its failures, for the module's path and for its version
    // data.
    switch (kv::imgcommon::GetModuleVersionNumbers(reinterpret_cast<const void*>(&getVersion), out)) {
    case 1: return report(IMG_ERR_PATH, "ImgGetVersion", "Point01");
    case 2: return report(IMG_ERR_VERSION, "ImgGetVersion", "Point02");
    default: return 1;
    }
}

// ---- commands 7, 8 ----------------------------------------------------------------------

// Uncompressed strips that hold fewer bytes than their rows need: no load reads the page (the
// own decoders and the general reader refuse it), so the information step refuses it as well and
// every road to the page - information, full and reduced loads, thumbnails, the imaging kit's
// reader - gives the same read error. The strips of the rows of one plane follow each other;
// with separate planes each plane has strips of its own. The count of a page's only strip of
// interleaved samples is not held to its rows: libtiff, and with it the general reader, takes it
// as wrong and reads the rows the page needs from the strip's offset.
Outcome stripsShort(const kv::tif::ByteSource& src, const kv::tif::PageInfo& info)
{
    // Only uncompressed strips of classic TIFF are checked. Tiled pages, BigTIFF, other
    // compressions and pages without a count array pass here unexamined.
    if (info.bigTiff || info.compression != 1 || info.tileOffsets || !info.stripCounts || info.height == 0)
        return std::nullopt;
    constexpr const char* fn = "ImgGetFileInfo";
    std::vector<uint32_t> counts;
    if (auto f = kv::tif::readArray(src, info, *info.stripCounts, counts, fn, "Point06"))
        return f;
    const bool separate = info.planar == 2;
    // A value of 0 or of at least the height means one strip per plane. With height 1000 and 300
    // rows per strip there are (1000 + 299) / 300 = 4 strips.
    const uint64_t perStrip = info.rowsPerStrip && info.rowsPerStrip < info.height ? info.rowsPerStrip : info.height;
    const uint64_t stripsPerPlane = (uint64_t(info.height) + perStrip - 1) / perStrip;
    if (!separate && stripsPerPlane == 1)
        return std::nullopt;
    // Bytes of `rows` rows of one strip. Subsampled YCbCr rows are stored in blocks of h x v
    // pixels: h x v luma samples and one of each chroma (TIFF 6.0 section 21; 2 x 2 by default).
    uint32_t h = 1, v = 1;
    if (info.photometric == 6 && !separate && info.samples == 3) {
        h = v = 2;
        for (const kv::tif::Entry& e : info.entries)
            if (e.tag == 530) {
                std::vector<uint32_t> sampling;
                // A pair that is unreadable, has a zero or is not two values long leaves 2 x 2 in
                // force. A pair of 1 and 1 leads to the plain row formula below.
                if (!kv::tif::readArray(src, info, e, sampling, fn, "Point06") && sampling.size() == 2 &&
                    sampling[0] && sampling[1]) {
                    h = sampling[0];
                    v = sampling[1];
                }
            }
    }
    // Bits of one pixel within a strip: all samples when interleaved, a single one when each plane
    // has its own strips.
    const uint64_t bits = uint64_t(info.bitsPerSample) * (separate ? 1 : uint64_t(std::max(info.samples, 1)));
    auto stripBytes = [&](uint64_t rows) -> uint64_t {
        if (h > 1 || v > 1) {
            // Partial blocks at the right and lower edge are stored whole. Width 5 and 3 rows at 2
            // x 2 make 3 x 2 = 6 blocks of 6 samples, 36 bytes at 8 bits.
            const uint64_t blocks = ((uint64_t(info.width) + h - 1) / h) * ((rows + v - 1) / v);
            return (blocks * (uint64_t(h) * v + 2) * uint64_t(info.bitsPerSample) + 7) / 8;
        }
        // Each row is padded to a full byte: 1701 pixels of 1 bit take 213 bytes.
        return rows * ((uint64_t(info.width) * bits + 7) / 8);
    };
    // Looks only at counts that exist and belong to the page; a count array of another length is
    // not refused here.
    const uint64_t strips = std::min<uint64_t>(counts.size(), stripsPerPlane * (separate ? uint64_t(info.samples) : 1));
    for (uint64_t i = 0; i < strips; ++i) {
        // The remainder restarts the row count for each plane. With height 1000 and 300 rows per
        // strip, strip 3 starts at row 900 and has to hold 100 rows, not 300.
        const uint64_t first = (i % stripsPerPlane) * perStrip;
        if (uint64_t(counts[std::size_t(i)]) < stripBytes(std::min<uint64_t>(perStrip, info.height - first)))
            return kv::tif::failure(IMG_ERR_READ, fn, "Point09");
    }
    return std::nullopt;
}

// The information step on an open file: fills the page fields of io.
Outcome pageInfo(const kv::tif::ByteSource& src, IMG_PAGEIO& io, kv::tif::PageInfo& info)
{
    // Has to run first, since the strip check and the fields of io are all taken from info. When
    // either check fails, io is left as it came.
    if (auto f = kv::tif::readPageInfo(src, io.page, info))
        return f;
    if (auto f = stripsShort(src, info))
        return f;
    io.header = info.shownHeader();
    io.totalPages = info.totalPages;
    io.annotationSize = int32_t(info.annotationSize);
    io.compressionTag = kv::tif::reportedCompressionTag(info);
    const auto codes = kv::tif::pageChoiceCodes(info);
    for (int i = 0; i < 3; ++i)
        io.compression[i] = codes[std::size_t(i)];
    // Index 3 is the dialog's keep flag, not a code, and starts switched off.
    io.compression[3] = 0;
    // Reported but not returned: the fields are filled and the step still succeeds, so the caller
    // learns of the separate planes from the error report alone.
    if (info.planar != 1)
        report(IMG_ERR_UNSUPPORTED, "ImgGetFileInfo", "Point05");
    return std::nullopt;
}

// Opens the record's file and reads its page into info and io.
Outcome openPage(kv::tif::FileSource& src, IMG_PAGEIO& io, kv::tif::PageInfo& info)
{
    if (int err = src.open(io.path))
        return kv::tif::failure(IMG_ERR_OPEN, "GetTotalPages", "Point01", err);
    return pageInfo(src, io, info);
}

// The file-information commands' common part: 1, or 0 with the failure reported.
int readFileInfo(IMG_PAGEIO& io, kv::tif::FileSource& src, kv::tif::PageInfo& info)
{
    // Checked before the file is touched. src and info belong to the caller, because getFileInfo2
    // still needs info for the page kind.
    if (!validPath(io.path) || io.page < 1)
        return report(IMG_ERR_PARAM, "ImgGetFileInfo", "Point01");
    if (auto f = openPage(src, io, info))
        return report(*f);
    return 1;
}

int getFileInfo(IMG_PAGEIO& io)
{
    kv::tif::FileSource src;
    kv::tif::PageInfo info;
    return readFileInfo(io, src, info);
}

// Reads the compression tags listed in the ini file beside the module: num = 2 in section tag
// takes jbig01 and jbig02. An empty list is a normal answer, so a failure shows only in f.
std::vector<int> jbigTags(Failure& f)
{
    std::string folder;
    if (!kv::imgcommon::GetModuleFolder(reinterpret_cast<const void*>(&jbigTags), folder)) {
        f = kv::tif::failure(IMG_ERR_PATH, "ImgOpenFile", "Point02");
        return {};
    }
    const std::filesystem::path ini = std::filesystem::path(folder) / "qvimgtif.ini";
    std::vector<int> tags;
    const int n = kv::profile::readInt(ini, "tag", "num", 0);
    // The cap of 99 keeps the keys at two digits, whatever num says.
    for (int i = 1; i <= n && i <= 99; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "jbig%02d", i);
        tags.push_back(kv::profile::readInt(ini, "tag", key, 0));
    }
    return tags;
}

int openFile(IMG_PAGEIO& io)
{
    if (!validPath(io.path) || io.page < 1 || io.mode < 0 || io.mode > 2)
        return report(IMG_ERR_PARAM, "ImgOpenFile", "Point01");
    kv::tif::FileSource src;
    kv::tif::PageInfo info;
    if (auto f = openPage(src, io, info))
        return report(*f);

    // Starts from the marker for no annotation; the next block replaces it when the page has one.
    if (io.mode == IMG_MODE_IMAGE_ANNOTATION) {
        io.annotation = HGLOBAL(0xFFFFFFFFu);
        io.annotationSize = 0;
    }
    // Runs before the image is decoded, so that a request for the annotation alone can stop right
    // after it.
    if (io.mode != IMG_MODE_IMAGE && info.annotation) {
        std::vector<uint8_t> block;
        if (auto f = kv::tif::readAnnotation(src, info, block))
            return report(*f);
        Failure f;
        HGLOBAL h = toGlobal(block, f, "ImgOpenFile");
        if (!h)
            return report(f);
        io.annotation = h;
        io.annotationSize = int32_t(block.size());
    }
    // Ends well for a page without annotation too; io.dib is not touched in this mode.
    if (io.mode == IMG_MODE_ANNOTATION)
        return 1;

    Failure iniFailure;
    const std::vector<int> tags = jbigTags(iniFailure);
    // Tested by code, because an empty tag list is no error.
    if (iniFailure.code)
        return report(iniFailure);
    io.dib = 0;
    std::vector<uint8_t> dib;
    // loadPage can answer in two ways: with bytes in dib, or with a finished global block here,
    // which spares the copy.
    HGLOBAL direct = 0;
    Failure ownFailure;
    if (auto f = kv::tif::loadPage(src, info, io.page, io.reductionMode, io.reductionStep, tags, dib, &direct,
                                   &ownFailure))
        return report(*f);
    // The general reader loaded what the own decoder failed on: the page is returned, and the
    // decoder's failure is logged and stays the last error until the next command.
    if (ownFailure.code)
        report(ownFailure);
    // Replaces the tag that pageInfo entered: a tag listed in the ini file is given as 9, any
    // other as the file has it.
    const bool mapped = std::find(tags.begin(), tags.end(), info.compression) != tags.end();
    io.compressionTag = mapped ? 9 : info.compression;
    Failure f;
    // The block from either way now belongs to the host.
    io.dib = direct ? direct : toGlobal(dib, f, "ImgOpenFile");
    if (!io.dib)
        return report(f);
    return 1;
}

// ---- command 9 --------------------------------------------------------------------------

struct Locked {
    HGLOBAL h = 0;
    void* p = nullptr;
    // Holds a lock for the length of a scope. p is null for a 0 handle as well as for a failed
    // lock, so users test p alone; the block itself stays the host's.
    explicit Locked(HGLOBAL handle) : h(handle), p(handle ? GlobalLock(handle) : nullptr) {}
    ~Locked()
    {
        if (p)
            GlobalUnlock(h);
    }
    // A copy would release the same lock twice.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

int saveFile(IMG_PAGEIO& io)
{
    constexpr const char* fn = "ImgSaveFile";
    if (!validPath(io.path) || io.page < 1 || (io.mode != 0 && io.mode != 1))
        return report(IMG_ERR_PARAM, fn, "Point01");
    // Each of the three image classes needs a code; any other count is answered as a cancelled
    // choice.
    if (io.compressionCount != 3)
        return report(IMG_ERR_CANCEL, fn, "Point01");
    if (!io.dib)
        return report(IMG_ERR_PARAM, fn, "Point02");
    Locked dibLock(io.dib);
    if (!dibLock.p)
        return report(IMG_ERR_LOCK, fn, "Point03");
    // The view is bounded by the size of the block, not by what the header claims. Only
    // uncompressed DIBs go on.
    auto view = kv::dib::view(std::span<uint8_t>(static_cast<uint8_t*>(dibLock.p), GlobalSize(io.dib)));
    if (!view || view->header->biCompression != BI_RGB)
        return report(IMG_ERR_PARAM, fn, "Point02");
    // A reference into the host's locked block, which is how the correction below reaches the
    // caller. 5906 pixels per metre are 150 dpi (150 / 0.0254 = 5905.5), and 393701 are 10000 dpi.
    BITMAPINFOHEADER& h = *view->header;
    // Resolutions out of range are taken as 150 dpi, in the caller's DIB as well.
    for (LONG* r : {&h.biXPelsPerMeter, &h.biYPelsPerMeter})
        if (*r < 1 || *r >= 393701)
            *r = 5906;

    // The page's depth picks which of the three codes counts; the other two are ignored.
    int code = 0;
    switch (h.biBitCount) {
    case 1: code = correctCode(io.compression[0], 0); break;
    // Decided without correctCode: whatever is not None is written as PackBits.
    case 4: case 8: code = io.compression[1] == IMG_COMP_NONE ? IMG_COMP_NONE : IMG_COMP_PACKBITS; break;
    case 24: code = correctCode(io.compression[2], 2); break;
    default: return report(IMG_ERR_DATAFORMAT, fn, "Point03");
    }

    std::vector<uint8_t> annotation;
    if (io.mode == IMG_MODE_IMAGE_ANNOTATION && !noAnnotation(io.annotation)) {
        Locked a(io.annotation);
        // The sign is tested before the cast, since a negative size would turn into a huge
        // unsigned one.
        if (!a.p || io.annotationSize < 0 || std::size_t(io.annotationSize) > GlobalSize(io.annotation))
            return report(IMG_ERR_ANNOTATION, fn, "Point02");
        const auto* b = static_cast<const uint8_t*>(a.p);
        // Copied, because the lock ends with this block while savePage needs the bytes later.
        annotation.assign(b, b + io.annotationSize);
    }

    kv::tif::DibPage page;
    page.header = h;
    if (view->palette)
        page.palette.assign(view->palette, view->palette + view->paletteCount);
    // Points into the locked DIB without a copy, so dibLock has to live until savePage returns.
    page.bits = std::span<const uint8_t>(view->bits, view->stride * std::size_t(view->height));
    kv::tif::LosslessCoding lossless;
    if (io.saveFlags & (IMG_SAVEFLAG_LZW | IMG_SAVEFLAG_DEFLATE)) {
        // 5 and 8 are the TIFF compression tags of LZW and Deflate. LZW wins when both flags are
        // set, and differencing counts only together with one of them.
        lossless.compression = (io.saveFlags & IMG_SAVEFLAG_LZW) ? 5 : 8;
        lossless.differencing = (io.saveFlags & IMG_SAVEFLAG_DIFFERENCING) != 0;
    }
    if (auto f = kv::tif::savePage(io.path, io.page, page, code, annotation,
                                   (io.saveFlags & IMG_SAVEFLAG_HOST_TEMPORARY) != 0, lossless)) {
        // Write errors get one common point, whichever step of the save they came from.
        if (f->code == IMG_ERR_WRITE)
            f->point = "Point08";
        return report(*f);
    }
    return 1;
}

// ---- commands 10 to 13 ------------------------------------------------------------------

IMG_PAGEIO loadRecord(const IMG_PAGEIO2& p)
{
    // The fields not copied stay 0, and the mode is left for the caller to set.
    IMG_PAGEIO io{};
    std::memcpy(io.path, p.loadPath, sizeof io.path);
    io.page = p.loadPage;
    return io;
}

int getFileInfo2(IMG_PAGEIO2& p)
{
    IMG_PAGEIO io = loadRecord(p);
    kv::tif::FileSource src;
    kv::tif::PageInfo info;
    if (!readFileInfo(io, src, info))
        return 0;
    // The field has 16 bits: 70000 pages are given as 65535 and not wrapped to 4464.
    p.loadTotalPages = WORD(std::min(io.totalPages, 0xFFFF));
    p.annotationSize = io.annotationSize;
    p.header = io.header;
    p.compressionCount = 0;
    std::memset(p.compression, 0, sizeof p.compression);
    for (int i = 0; i < 3; ++i)
        p.compression[i] = io.compression[i];
    p.kind = WORD(kv::tif::pageKind(info));
    return 1;
}

int openFile2(IMG_PAGEIO2& p)
{
    const WORD what = p.flags & 0xFF;
    // Frees and zeroes the handles of all requested parts, including those loaded before the
    // failure, so that a failed call hands out nothing. A handle the host passed in for a
    // requested part is freed too; parts not asked for keep theirs.
    auto fail = [&]() {
        auto drop = [](HGLOBAL& h) {
            // The 0xFFFFFFFF marker is no block and must not reach GlobalFree.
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
    IMG_PAGEIO io = loadRecord(p);
    io.reductionMode = p.reductionMode;
    if (what & IMG_LOAD_DIB) {
        io.mode = IMG_MODE_IMAGE;
        if (!openFile(io))
            return fail();
        p.dib = io.dib;
        p.header = io.header;
    }
    if (what & IMG_LOAD_ANNOTATION) {
        // A record of its own keeps the image request in io unchanged. The size is asked first, so
        // a page without annotation succeeds with size 0.
        IMG_PAGEIO a = loadRecord(p);
        if (!getFileInfo(a))
            return fail();
        if (a.annotationSize > 0) {
            a.mode = IMG_MODE_ANNOTATION;
            if (!openFile(a))
                return fail();
            p.annotation = a.annotation;
        }
        p.annotationSize = a.annotationSize;
    }
    if (what & IMG_LOAD_RAW) {
        // This part does not go through openFile, so it repeats the check of path and page.
        if (!validPath(io.path) || io.page < 1)
            return fail();
        kv::tif::FileSource src;
        kv::tif::PageInfo info;
        if (openPage(src, io, info))
            return fail();
        // Pages whose stored data cannot be written back as the same page (kinds 1000 and
        // 1001) are not handed out: the host decodes and re-encodes them.
        const int kind = kv::tif::pageKind(info);
        if (kind == IMG_KIND_MULTISTRIP || kind == IMG_KIND_OTHER)
            return fail();
        std::vector<uint8_t> raw;
        std::array<RGBQUAD, 256> palette{};
        if (kv::tif::loadRawData(src, info, raw, palette))
            return fail();
        Failure f;
        p.raw = toGlobal(raw, f, "ImgOpenFile2");
        if (!p.raw)
            return fail();
        // The true length; the block can be larger, as it has one byte even for empty data.
        p.rawSize = uint32_t(raw.size());
        p.kind = WORD(kind);
        // The stored rows with their orientation: the copy keeps both.
        p.header = info.header();
        p.orientation = WORD(info.orientation);
        std::memcpy(p.palette, palette.data(), sizeof p.palette);
    }
    return 1;
}

int saveFile2(IMG_PAGEIO2& p)
{
    constexpr const char* fn = "ImgSaveFile2";
    // Tested first, so the DIB is saved and the raw data ignored when both flags are set.
    if (p.flags & IMG_SAVE_DIB) {
        // Translates the request into the record of command 9, so that saveFile's checks hold here
        // as well. The only save flag passed on is the one for host temporary files.
        IMG_PAGEIO io{};
        std::memcpy(io.path, p.savePath, sizeof io.path);
        io.page = p.savePage;
        io.totalPages = p.saveTotalPages;
        io.annotationSize = p.annotationSize;
        io.annotation = p.annotation;
        io.dib = p.dib;
        io.header = p.header;
        io.reductionMode = p.reductionMode;
        io.reductionStep = p.reductionStep;
        io.compressionCount = p.compressionCount;
        std::memcpy(io.compression, p.compression, sizeof io.compression);
        io.mode = (p.flags & IMG_SAVE_ANNOTATION) ? IMG_MODE_IMAGE_ANNOTATION : IMG_MODE_IMAGE;
        if (p.flags & IMG_SAVE_HOST_TEMPORARY)
            io.saveFlags = IMG_SAVEFLAG_HOST_TEMPORARY;
        return saveFile(io);
    }
    if (!(p.flags & IMG_SAVE_RAW))
        return 0;
    if (!validPath(p.savePath) || p.savePage < 1)
        return report(IMG_ERR_PARAM, fn, "Point01");
    if (!p.raw)
        return report(IMG_ERR_PARAM, fn, "Point03");
    Locked raw(p.raw);
    // The claimed size must lie within the block, since page.data spans it without a further
    // check.
    if (!raw.p || p.rawSize > GlobalSize(p.raw))
        return report(IMG_ERR_PARAM, fn, "Point03");
    // A bad annotation does not stop the page: the page is written without it.
    std::vector<uint8_t> annotation;
    if ((p.flags & IMG_SAVE_ANNOTATION) && !noAnnotation(p.annotation) && p.annotationSize > 0) {
        Locked a(p.annotation);
        if (a.p && std::size_t(p.annotationSize) <= GlobalSize(p.annotation)) {
            const auto* b = static_cast<const uint8_t*>(a.p);
            annotation.assign(b, b + p.annotationSize);
        }
    }
    kv::tif::RawPage page;
    page.header = p.header;
    page.palette = p.palette;
    page.kind = p.kind;
    // Orientation 0 counts as unset and becomes 1, the TIFF default.
    page.orientation = p.orientation == 0 ? 1 : p.orientation;
    // Refers to the host's block, so the lock in raw has to last until saveRawPage returns.
    page.data = std::span<const uint8_t>(static_cast<const uint8_t*>(raw.p), p.rawSize);
    if (auto f = kv::tif::saveRawPage(p.savePath, p.savePage, page, annotation,
                                      (p.flags & IMG_SAVE_HOST_TEMPORARY) != 0)) {
        // The host sees one error code for any failure of a raw save; function and point still
        // tell where it arose.
        f->code = IMG_ERR_PARAM;
        return report(*f);
    }
    return 1;
}

int getSupportKind(IMG_SUPPORTKIND& k)
{
    k = IMG_SUPPORTKIND{};
    const int load[] = {0, 1, 2, 3, 4, 10, 20, 30};
    const int save[] = {0, 1, 2, 3, 4, 10, 30};
    // Both counts have to match the lists above. Kind 20 can be loaded but not saved, which makes
    // 8 and 7.
    k.loadCount = 8;
    std::copy(std::begin(load), std::end(load), k.loadKinds);
    k.saveCount = 7;
    std::copy(std::begin(save), std::end(save), k.saveKinds);
    return 1;
}

int dispatch(int command, int handle, void* param)
{
    installReporter();
    // Open is the one command that needs no live handle.
    if (command != IMG_CMD_OPEN && !liveSession(handle)) {
        // Slot 0 has no session, so the error is stored there and no box appears.
        g_current = 0;
        return report(IMG_ERR_BADKEY, "OstrelImageEntry", "Point01");
    }
    // For an open the handle is whatever the host passed, so it is held to the range before it
    // serves as an index.
    g_current = (handle >= 0 && handle < kSlots) ? handle : 0;
    if (command != IMG_CMD_CLOSE && !param)
        return report(IMG_ERR_PARAM, "OstrelImageEntry", "Point02");
    // Reading the last error must not erase it first.
    if (command != IMG_CMD_GETLASTERROR)
        g_slots[g_current].lastError = 0;
    switch (command) {
    case IMG_CMD_OPEN: return dllOpen(*static_cast<IMG_OPENPARAM*>(param));
    case IMG_CMD_CLOSE: return dllClose(handle);
    case IMG_CMD_GETPARAMETER: return getParameter(*liveSession(handle), *static_cast<IMG_COMPPARAM*>(param));
    case IMG_CMD_GETVERSION: return getVersion(static_cast<int32_t*>(param));
    case IMG_CMD_GETLASTERROR:
        *static_cast<int32_t*>(param) = g_slots[handle].lastError;
        return 1;
    case IMG_CMD_CHECKFILE: {
        auto& id = *static_cast<IMG_IDENTIFY*>(param);
        // Looks only at the byte order mark, II or MM; the rest of the header is left to the later
        // commands.
        const bool tiff = (id.head[0] == 'I' && id.head[1] == 'I') || (id.head[0] == 'M' && id.head[1] == 'M');
        id.answer = tiff ? 10 : 0; // 10: the file is in this plug-in's format
        return 1;
    }
    case IMG_CMD_GETFILEINFO: return getFileInfo(*static_cast<IMG_PAGEIO*>(param));
    case IMG_CMD_OPENFILE: return openFile(*static_cast<IMG_PAGEIO*>(param));
    case IMG_CMD_SAVEFILE: return saveFile(*static_cast<IMG_PAGEIO*>(param));
    case IMG_CMD_GETFILEINFO2: return getFileInfo2(*static_cast<IMG_PAGEIO2*>(param));
    case IMG_CMD_OPENFILE2: return openFile2(*static_cast<IMG_PAGEIO2*>(param));
    case IMG_CMD_SAVEFILE2: return saveFile2(*static_cast<IMG_PAGEIO2*>(param));
    case IMG_CMD_GETSUPPORTKIND: return getSupportKind(*static_cast<IMG_SUPPORTKIND*>(param));
    default:
        // Stored without a report, so an unknown command does not open a box.
        g_slots[g_current].lastError = IMG_ERR_FUNCTION;
        return 0;
    }
}

} // namespace

// Exceptions must not cross the C boundary into the host, so they become reports. g_current still
// names the session, and locks held by Locked objects are released on the way out.
extern "C" __attribute__((visibility("default"))) int OstrelImageEntry(int command, int handle, void* param)
{
    try {
        return dispatch(command, handle, param);
    } catch (const std::bad_alloc&) {
        return report(IMG_ERR_ALLOC, "OstrelImageEntry", "Point03");
    } catch (...) {
        return report(IMG_ERR_PARAM, "OstrelImageEntry", "Point03");
    }
}
