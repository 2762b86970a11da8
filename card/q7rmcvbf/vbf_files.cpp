// Checks, loads, the G4 writers, the cut-out entries and the stamp.

#include "card/q7rmcvbf/vbf_p.h"

#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/tifcore.h"
#include "platform/memory/dib.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

#include <tiffio.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vbf {

namespace {

// Atomic, so two threads that stamp the same file at once still get different work names.
std::atomic<unsigned> g_tempSerial{0};

// A sibling name for a file being written, unique in this process and unlikely elsewhere.
std::string siblingTemp(const std::string& target)
{
    // The shape must stay in step with stampWriterPid, which reads it back: "a.tif" in process 812
    // with serial 3 gives "a.tif.~vbf812_3". Keeping the target's folder lets the later rename
    // replace the file in one step.
    return target + ".~vbf" + std::to_string(::getpid()) + "_" + std::to_string(g_tempSerial++);
}

// The writer's process id in such a name ("<file>.~vbf<pid>_<n>"), 0 when the name is not one.
int stampWriterPid(const std::string& name)
{
    // The last mark counts, because the target's own name may contain the same text.
    const std::size_t at = name.rfind(".~vbf");
    if (at == std::string::npos)
        return 0;
    const std::size_t under = name.find('_', at);
    // Skips the five characters of the mark. In "a.tif.~vbf812_3" the mark is at 5 and the
    // underscore at 13, so 13 - 5 - 5 = 3 characters give "812". Without an underscore the pid
    // stays empty and is turned down below.
    const std::string pid = name.substr(at + 5, under == std::string::npos ? 0 : under - at - 5);
    const std::string serial = under == std::string::npos ? std::string() : name.substr(under + 1);
    auto digits = [](const std::string& t) {
        // Ten digits hold any 32-bit number and keep stoll below from overflowing and throwing.
        return !t.empty() && t.size() <= 10 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(pid) || !digits(serial))
        return 0;
    const long long v = std::stoll(pid);
    // Ten digits can still exceed an int, so "9999999999" counts as no pid, as does "0".
    return v > 0 && v <= INT32_MAX ? int(v) : 0;
}

// A stamp killed in the middle leaves its work file beside the card image; the first stamp of
// this process in that folder removes those whose writer is gone.
void sweepStampWorkFiles(const fs::path& folder)
{
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> hold(lock);
        // The folder is noted before it is swept and the lock is released first, so a slow sweep
        // does not hold up stamps elsewhere. The path is compared as text: two spellings of one
        // folder are swept once each.
        if (!swept.insert(folder.string()).second)
            return;
    }
    static const kv::fileops::WorkFileNaming naming{
        [](const std::string& name) { return stampWriterPid(name) != 0; },
        [](const std::string& name) { return stampWriterPid(name); }};
    (void)kv::fileops::removeStaleWorkFiles(folder.empty() ? fs::path(".") : folder, naming);
}

// A used-up quota counts as a full disk. Callers must save errno before any clean-up, since
// closing or removing files may change it.
int16_t writeFailure(int err)
{
    return err == ENOSPC || err == EDQUOT ? kDiskFull : kNotWritable;
}

// The libtiff handlers are process-wide. The static initialiser sets them on the first call, even
// when several threads arrive together, and later calls leave them alone.
void quietTiff()
{
    static const bool once = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)once;
}

void fillInfo(const Page& page, VbfImageInfo* info)
{
    if (!info)
        return;
    std::memset(info, 0, sizeof *info);
    info->infoSize = sizeof(VbfImageInfo);
    info->sourceFormat = page.format;
    info->sourcePage = 1;
    info->colorTable = page.bits == 8 ? 1 : 0;
    info->width = page.width;
    info->height = page.height;
    // Row padding is counted: a 1-bit page 100 pixels wide needs 13 bytes a row, padded to 16, so
    // 50 rows give 800.
    info->size = int32_t(strideOf(page.width, page.bits) * std::size_t(page.height));
    info->bitsPerPixel = page.bits;
    info->resolution = page.dpi;
    info->colorEntries = page.bits == 8 ? 256 : 0;
    info->yResolution = page.ydpi;
}

// Shared end of both cut-out entries. The page is moved into the cut-out table last, because the
// search and the confirmation still need its pixels. With mode 0 the rectangles are stored
// unasked; otherwise the result 1 means that no confirm callback is set or that it declined, and
// nothing is stored.
int16_t cutFrom(Page&& page, int32_t owner, VbfCutData* cut, int16_t mode)
{
    std::vector<CutRect> rects = findCards(page);
    if (mode != 0) {
        CutConfirm confirm = cutConfirm();
        if (!confirm)
            return 1;
        VbfMemory block{};
        VbfImageInfo info{};
        // This block exists for the callback alone and is freed as soon as it returns, whatever
        // the answer.
        if (int16_t e = pageToBlock(page, &block, &info))
            return e;
        const bool ok = confirm(owner, info, rects.data(), int(rects.size()));
        FreeMemory(&block);
        if (!ok)
            return 1;
    }
    return cutStore(std::move(page), std::move(rects), cut);
}

} // namespace

int16_t writeG4(const Page& source, const std::string& target) { return writeG4Page(source, target, 1); }

int16_t writeG4Page(const Page& source, const std::string& target, int pageNo)
{
    if (target.empty())
        return kNotWritable;
    // Declared outside the branch because the reference below may point to it; a 1-bit source is
    // used in place without a copy.
    Page converted;
    if (source.bits != 1)
        converted = binarise(source);
    const Page& page = source.bits == 1 ? source : converted;
    // Conversion reports no code of its own, so a page without width is taken as a failed
    // allocation.
    if (page.width <= 0)
        return kNoMemory;
    // A missing vertical resolution follows the horizontal one: 300 and 0 are written as 300 by
    // 300, 0 and 0 as 400 by 400.
    const int dpi = page.dpi > 0 ? page.dpi : 400;
    const int ydpi = page.ydpi > 0 ? page.ydpi : dpi;
    kv::tif::DibPage dib;
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = page.width;
    dib.header.biHeight = -page.height; // top-down, as the rows are kept
    dib.header.biPlanes = 1;
    dib.header.biBitCount = 1;
    dib.header.biSizeImage = DWORD(page.rows.size());
    dib.header.biXPelsPerMeter = kv::dib::dpiToPelsPerMeter(dpi);
    dib.header.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(ydpi);
    // Index 0 white, 1 black: the pixel-block convention.
    dib.palette = {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}};
    dib.bits = page.rows;
    // A first page is written whole into a hidden sibling, fsynced and renamed over the target
    // (the folder synced after), so no second temporary layer is needed here.
    if (auto failed = kv::tif::savePage(target, pageNo, dib, IMG_COMP_MMR, {}))
        return writeFailure(failed->api);
    return kOk;
}

} // namespace vbf

using namespace vbf;

// Decodes the page in full and then judges it. The description is cleared first, so a load that
// fails leaves zeros, but it is filled before checkPage runs, so a page that loads and is then
// turned down is still described.
extern "C" int16_t ImageLoadCheck(const char* path, VbfImageInfo* info)
{
    if (info)
        std::memset(info, 0, sizeof *info);
    if (!path || !*path)
        return kNotFound;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return kNotFound;
    Page page;
    if (isContainerPath(path)) {
        VbfKvpFile c{};
        if (int16_t e = vbfOpenKvp(path, &c)) {
            // The detail code is more exact than the result, so it decides first. A refusal
            // becomes kCannotRead only together with kContainer; whatever else remains is reported
            // as damage.
            switch (c.detail) {
            case kDetailNotContainer: return kNotFormat;
            case kDetailMissing: return kNotFound;
            case kDetailNoMemory: return kNoMemory;
            default: return e == kContainer && c.detail == kDetailRefused ? kCannotRead : kDamaged;
            }
        }
        const int16_t r = containerPage(c, c.currentPage, page);
        // Closed before the result is looked at, so a page that fails to load does not leave the
        // container open.
        vbfCloseKvp(&c);
        if (r)
            return r;
    } else if (int16_t e = loadFilePage(path, 1, page)) {
        return e;
    }
    fillInfo(page, info);
    return checkPage(page);
}

extern "C" int16_t ImageLoadPath(const char* path, VbfMemory* block, VbfImageInfo* info, VbfMemory* second)
{
    if (second)
        std::memset(second, 0, sizeof *second);
    if (!path || !block || !info)
        return kNotFound;
    std::memset(block, 0, sizeof *block);
    return loadFileBlock(path, block, info);
}

extern "C" int16_t ImageLoadPathKvp(const char* path, VbfKvpFile* container, VbfMemory* block, VbfImageInfo* info,
                                    VbfMemory* second, int32_t)
{
    if (second)
        std::memset(second, 0, sizeof *second);
    if (!block || !info)
        return kNotFound;
    std::memset(block, 0, sizeof *block);
    VbfKvpFile own{};
    VbfKvpFile* c = container;
    // A container that is already open (id not 0) is used as it is and path is ignored; otherwise
    // path is opened for this call alone.
    if (!c || c->id == 0) {
        if (int16_t e = vbfOpenKvp(path, &own))
            return e;
        c = &own;
    }
    Page page;
    const int16_t r = containerPage(*c, c->currentPage, page);
    // Only the container opened here is closed; the caller's stays open for its next page.
    if (c == &own)
        vbfCloseKvp(&own);
    if (r)
        return r;
    return pageToBlock(page, block, info);
}

extern "C" int16_t vbfGetCutDatafromPath(const char* path, int32_t owner, VbfCutData* cut, int16_t mode, const char*)
{
    if (!cut)
        return kNotFormat;
    std::memset(cut, 0, sizeof *cut);
    if (!path)
        return kNotFound;
    Page page;
    if (int16_t e = loadFilePage(path, 1, page))
        return e;
    return cutFrom(std::move(page), owner, cut, mode);
}

extern "C" int16_t vbfGetCutDatafromKvp(VbfKvpFile* container, int16_t page, int32_t owner, VbfCutData* cut,
                                        int16_t mode, const char*)
{
    if (!cut || !container)
        return kNotFormat;
    std::memset(cut, 0, sizeof *cut);
    Page p;
    if (int16_t e = containerPage(*container, page, p))
        return e;
    return cutFrom(std::move(p), owner, cut, mode);
}

extern "C" int16_t CreateG4TIFFfromPath(const char* target, const char* source)
{
    if (!target || !source)
        return kNotFound;
    Page page;
    if (int16_t e = loadFilePage(source, 1, page))
        return e;
    return writeG4(page, target);
}

extern "C" int16_t vbfCreateG4TIFFfromKvp(VbfKvpFile* container, int16_t page, const char* target, int32_t)
{
    if (!container || !target)
        return kNotFound;
    Page p;
    if (int16_t e = containerPage(*container, page, p))
        return e;
    return writeG4(p, target);
}

extern "C" int16_t vbfCreateG4TIFFfromCut(VbfCutData* cut, int16_t card, const char* target, int32_t)
{
    int32_t l = 0, t = 0, w = 0, h = 0;
    // A nonzero result from vbfGetCutRect means there is no such rectangle, so a wrong card number
    // ends here as kNotFormat.
    if (!cut || !target || vbfGetCutRect(cut, card, &l, &t, &w, &h))
        return kNotFormat;
    const Page* page = cutPage(cut->id);
    if (!page)
        return kNotFormat;
    // The crop keeps the page's depth, so a grey or colour card is thresholded in writeG4 from its
    // own pixels, not those of the whole page.
    const Page part = crop(*page, l, t, w, h);
    if (part.width <= 0)
        return kNoMemory;
    return writeG4(part, target);
}

// Target pages follow the order of the list, not of the source: {3, 1} makes source page 3 the
// first page and page 1 the second. A number may be repeated, as each entry is loaded afresh.
extern "C" int16_t vbfCopyPages(const char* source, const int16_t* pages, int16_t count, const char* target)
{
    if (!source || !target || !pages || count < 1)
        return kNotFound;
    std::error_code ec;
    // symlink_status does not follow links, so a link that points nowhere also counts as an
    // existing target.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
        return kNotWritable;
    // Written beside the target under a name of its own and put in place whole.
    const std::string work = std::string(target) + ".part";
    // The work name is fixed, so a leftover of an earlier run has to go before page 1 is written.
    std::filesystem::remove(work, ec);
    for (int16_t i = 0; i < count; ++i) {
        Page p;
        int16_t e = loadFilePage(source, pages[i], p);
        if (e == kOk)
            e = writeG4Page(p, work, i + 1);
        if (e != kOk) {
            std::filesystem::remove(work, ec);
            return e;
        }
    }
    // link fails with EEXIST if the target has appeared since the check above, where rename would
    // silently replace it. After success the file has two names, and removing the work name leaves
    // the target.
    if (::link(work.c_str(), target) != 0) {
        const int err = errno;
        std::filesystem::remove(work, ec);
        return err == EEXIST ? kNotWritable : writeFailure(err);
    }
    std::filesystem::remove(work, ec);
    return kOk;
}

extern "C" int16_t CreateG4TIFF(const VbfImageInfo* info, const char* target)
{
    if (!info || !target)
        return kNotFormat;
    Page page;
    if (int16_t e = pageFromBlock(*info, page))
        return e;
    return writeG4(page, target);
}

// Rewrites the image with new description tags by copying the compressed strips undecoded into a
// sibling file, which then replaces the original. Pixels are thus not recompressed, but the tags
// that tell how to decode them must be carried over exactly.
extern "C" int16_t vbfSetKvpInfo(const char* path, int32_t cardId, const char* name, int32_t created,
                                 int32_t modified)
{
    if (!path)
        return kNotFound;
    quietTiff();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return kNotFound;
    TIFF* in = TIFFOpen(path, "r");
    if (!in)
        return kNotFormat;
    sweepStampWorkFiles(fs::path(path).parent_path());
    const std::string temp = siblingTemp(path);
    TIFF* out = TIFFOpen(temp.c_str(), "w");
    if (!out) {
        // The file may have been made before its header could not be written (a full disk).
        const int err = errno;
        TIFFClose(in);
        fs::remove(temp, ec);
        return writeFailure(err);
    }
    bool ok = true;
    // TIFFGetField writes through an untyped pointer, so the variable must have the tag's own
    // width; hence one helper per type. A tag absent from the input is skipped, and one failed set
    // keeps ok false to the end.
    auto copy16 = [&](ttag_t tag) {
        uint16_t v = 0;
        if (TIFFGetField(in, tag, &v))
            ok = ok && TIFFSetField(out, tag, v);
    };
    auto copy32 = [&](ttag_t tag) {
        uint32_t v = 0;
        if (TIFFGetField(in, tag, &v))
            ok = ok && TIFFSetField(out, tag, v);
    };
    auto copyF = [&](ttag_t tag) {
        float v = 0;
        // Set as a double, which is how a float travels through a variable argument list.
        if (TIFFGetField(in, tag, &v))
            ok = ok && TIFFSetField(out, tag, double(v));
    };
    copy32(TIFFTAG_IMAGEWIDTH);
    copy32(TIFFTAG_IMAGELENGTH);
    copy16(TIFFTAG_BITSPERSAMPLE);
    copy16(TIFFTAG_SAMPLESPERPIXEL);
    copy16(TIFFTAG_COMPRESSION);
    copy16(TIFFTAG_PHOTOMETRIC);
    // Raw strips keep their bit order, so without this tag a reader could take the bits of each
    // byte the wrong way round.
    copy16(TIFFTAG_FILLORDER);
    copy16(TIFFTAG_PLANARCONFIG);
    copy16(TIFFTAG_RESOLUTIONUNIT);
    copyF(TIFFTAG_XRESOLUTION);
    copyF(TIFFTAG_YRESOLUTION);
    // The strips are copied one for one, so their height must match the input's.
    copy32(TIFFTAG_ROWSPERSTRIP);
    uint32_t g4opts = 0;
    // libtiff knows this tag only once the Group 4 compression is set, so it must come after the
    // compression tag; for other compressions the read finds nothing.
    if (TIFFGetField(in, TIFFTAG_GROUP4OPTIONS, &g4opts))
        ok = ok && TIFFSetField(out, TIFFTAG_GROUP4OPTIONS, g4opts);

    char hex[16];
    // The cast prints a negative id as its 32-bit pattern: -1 gives FFFFFFFF, 255 gives FF.
    std::snprintf(hex, sizeof hex, "%X", uint32_t(cardId));
    const std::string description = std::string("KVCARD ID=") + hex + " CREATED=" + std::to_string(created) +
                                    " MODIFIED=" + std::to_string(modified);
    ok = ok && TIFFSetField(out, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    if (name && *name) {
        auto cp = kv::text::toCp932(name);
        // A name without a code page 932 form is left out rather than stored half.
        if (cp && !cp->empty())
            ok = ok && TIFFSetField(out, TIFFTAG_DOCUMENTNAME, cp->c_str());
    }
    {
        // modified counts seconds from the start of 2000 in UTC: 0 gives "2000:01:01 00:00:00" and
        // 86400 the same time a day later. The text is 19 characters, which with its end fills
        // stamp exactly.
        const std::time_t t = std::time_t(946684800) + std::time_t(modified);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char stamp[20];
        std::strftime(stamp, sizeof stamp, "%Y:%m:%d %H:%M:%S", &tm);
        ok = ok && TIFFSetField(out, TIFFTAG_DATETIME, stamp);
    }
    const tstrip_t strips = TIFFNumberOfStrips(in);
    std::vector<uint8_t> buf;
    for (tstrip_t s = 0; ok && s < strips; ++s) {
        const tmsize_t n = TIFFRawStripSize(in, s);
        // Checked before the resize, as a damaged file can claim a negative or huge strip size.
        if (n < 0 || uint64_t(n) > (uint64_t(1) << 31)) {
            ok = false;
            break;
        }
        buf.resize(std::size_t(n));
        if (TIFFReadRawStrip(in, s, buf.data(), n) != n || TIFFWriteRawStrip(out, s, buf.data(), n) != n)
            ok = false;
    }
    const int err = errno;
    TIFFClose(in);
    // Closing writes the directory of the new file, so it must come before the rename.
    TIFFClose(out);
    if (!ok) {
        fs::remove(temp, ec);
        return strips == 0 ? kDamaged : writeFailure(err);
    }
    if (std::rename(temp.c_str(), path) != 0) {
        const int e2 = errno;
        fs::remove(temp, ec);
        return writeFailure(e2);
    }
    return kOk;
}
