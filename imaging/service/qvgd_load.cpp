// Commands that read files: page information (10, 17), a page as a DIB (9), a page's stored data
// (18), the whiteness of a page (13) and the page files of a document (12).
#include "imaging/service/qvgd_p.h"

#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cstring>

namespace kv::qvgd {

int getFileInfo(IMG_PAGEIO& rec)
{
    constexpr const char* kLog = "QvgdfGetFileInfo";
    int row = 0;
    // A failed identification has already been reported, so the commands here only pass the 0 on.
    if (!identify(kLog, rec.path, rec.page, row))
        return 0;
    if (callPlugin(row, IMG_CMD_GETFILEINFO, &rec) != 1)
        return fail(kLog, 401, QVGD_ERR_FILEINFO);
    // The id comes from the service's table, as several rows can be served by one plug-in.
    rec.formatId = current().tableB[row].formatId;
    // Tested after the plug-in has filled the record, so a refused 16 or 32 bit page still leaves
    // its header there.
    if (rec.header.biBitCount == 16 || rec.header.biBitCount == 32)
        return fail(kLog, 402, QVGD_ERR_UNSUPPORTED);
    return 1;
}

namespace {

// Per mille of the full size that command 9 asks for; -1 for a request it cannot serve.
int askedSize(const IMG_PAGEIO& rec, int row)
{
    switch (rec.reductionMode) {
    case 0: return 1000;
    case 1: return rec.reductionStep > 0 ? std::min(rec.reductionStep, 1000) : -1;
    case 2: {
        // Each negative step halves: -2 gives 1000, 500, 250. Nine halvings still give 1, the
        // tenth gives 0 and is refused; a step of 0 or more means full size.
        int s = 1000;
        for (int step = rec.reductionStep; step < 0 && s > 0; ++step)
            s /= 2;
        return s > 0 ? s : -1;
    }
    case 3: {
        if (rec.reductionStep <= 0)
            return -1;
        // A copy that asks for no reduction, so the plug-in is asked about the full-size page and
        // the caller's record stays unchanged.
        IMG_PAGEIO info = rec;
        info.reductionMode = 0;
        info.reductionStep = 0;
        if (callPlugin(row, IMG_CMD_GETFILEINFO, &info) != 1)
            return -2;
        // The height of a top-down bitmap is negative, hence the absolute value.
        const int64_t longer = std::max(info.header.biWidth, std::abs(info.header.biHeight));
        if (longer <= 0)
            return -2;
        // The step is the wanted length of the longer side in pixels: 800 for a page of 3200 gives
        // 250. The cap at 1000 means a small page is not enlarged. The result -2 marks unreadable
        // page information, which getDib reports apart from a bad request.
        const int64_t s = int64_t(rec.reductionStep) * 1000 / longer;
        return s < 1 ? -1 : int(std::min<int64_t>(s, 1000));
    }
    default: return -1;
    }
}

// Turns the page record into an operations record that does nothing but scale. The bytes are
// copied whole, which relies on both records having the same size, and the other operations are
// then switched off.
IMG_PAGEOPS scaleOnly(const IMG_PAGEIO& rec, int mode, int value, bool clearBinarize)
{
    IMG_PAGEOPS ops;
    static_assert(sizeof ops == sizeof rec);
    std::memcpy(&ops, &rec, sizeof ops);
    ops.reservedFlag = 0;
    ops.rotation = ops.mirror = ops.flip = ops.deskew = ops.despeckle = ops.invert = 0;
    ops.scaleMode = mode;
    ops.scaleValue = value;
    if (clearBinarize)
        ops.binarize = 0;
    return ops;
}

} // namespace

// Scales in two stages: halvings first, by the plug-in while loading if it can and otherwise by
// makeDib, then one last scaling by the rest. The caller's record changes only on success, and the
// bitmap then belongs to the caller.
int getDib(IMG_PAGEIO& rec)
{
    constexpr const char* kLog = "QvgdfGetDib";
    int row = 0;
    if (!identify(kLog, rec.path, rec.page, row))
        return 0;
    const int asked = askedSize(rec, row);
    if (asked == -2)
        return fail(kLog, 501, QVGD_ERR_FILEINFO);
    if (asked < 0)
        return fail(kLog, 502, QVGD_ERR_PARAM);

    // A negative value is the deepest halving step the plug-in can do while loading. For the
    // others the page is loaded in full and halved here, four times at most.
    const int minReduction = current().tableA[row].minReduction;
    const bool pluginReduces = minReduction < 0;
    const int floorStep = pluginReduces ? minReduction : -4;
    int e = 1000, step = 0;
    // Halves only while the result is no smaller than asked, so the last stage never has to
    // enlarge. Asked 300 stops at 500 with step -1 and leaves a rest of 600; asked 100 stops at
    // 125 with step -3 and leaves 800. As asked is at least 1, e cannot reach 0 before the
    // division.
    while (step > floorStep && e / 2 >= asked) {
        e /= 2;
        --step;
    }
    const int rest = int(int64_t(asked) * 1000 / e);

    IMG_PAGEIO load = rec;
    load.dib = 0;
    load.reductionMode = pluginReduces ? 2 : 0;
    load.reductionStep = pluginReduces ? step : 0;
    if (callPlugin(row, IMG_CMD_OPENFILE, &load) != 1) {
        // The open call tells only that it failed, so the plug-in is asked for the reason, which
        // goes into the report.
        int32_t pluginError = 0;
        callPlugin(row, IMG_CMD_GETLASTERROR, &pluginError);
        return fail(kLog, 503, QVGD_ERR_OPEN, pluginError);
    }
    HGLOBAL dib = load.dib;
    if (!pluginReduces && step < 0) {
        HGLOBAL halved = 0;
        if (!makeDib(scaleOnly(rec, 2, step, false), dib, &halved)) {
            GlobalFree(dib);
            return fail(kLog, 504, QVGD_ERR_MAKEBITMAP);
        }
        // Success with a zero handle means that no new bitmap was made and the present one is
        // kept. Otherwise the old one is freed, so that one bitmap is owned at a time.
        if (halved) {
            GlobalFree(dib);
            dib = halved;
        }
    }
    HGLOBAL scaled = 0;
    if (!makeDib(scaleOnly(rec, 1, rest, true), dib, &scaled)) {
        GlobalFree(dib);
        return fail(kLog, 505, QVGD_ERR_MAKEBITMAP);
    }
    if (scaled) {
        GlobalFree(dib);
        dib = scaled;
    }
    // The plug-in was given its own reduction values; the caller's are put back after its record
    // is copied over.
    const int32_t mode = rec.reductionMode, value = rec.reductionStep;
    rec = load;
    rec.reductionMode = mode;
    rec.reductionStep = value;
    rec.dib = dib;
    return 1;
}

int getFileInfo2(IMG_PAGEIO2& rec)
{
    constexpr const char* kLog = "QvgdfGetFileInfo2";
    int row = 0;
    // One byte longer than the longest path and zeroed, so the copy ends in a terminator even when
    // the field is full.
    char path[261] = {};
    std::memcpy(path, rec.loadPath, sizeof rec.loadPath);
    if (!identify(kLog, path, rec.loadPage, row))
        return 0;
    const int id = current().tableB[row].formatId;
    // Only these three formats are asked for stored-data details; for the rest kind 0 is the
    // answer and the command still succeeds.
    if (id == QVGD_FORMAT_TIFF || id == QVGD_FORMAT_JPEG || id == QVGD_FORMAT_PDF) {
        if (callPlugin(row, IMG_CMD_GETFILEINFO2, &rec) != 1)
            return fail(kLog, 601, QVGD_ERR_FILEINFO);
    } else {
        rec.kind = 0;
    }
    rec.loadFormatId = WORD(id);
    return 1;
}

int getFileData(IMG_PAGEIO2& rec, const char* identifyLog)
{
    int row = 0;
    char path[261] = {};
    std::memcpy(path, rec.loadPath, sizeof rec.loadPath);
    if (!identify(identifyLog, path, rec.loadPage, row))
        return 0;
    // The plug-in works on a copy, so a failed read leaves the caller's record as it was.
    IMG_PAGEIO2 copy = rec;
    if (callPlugin(row, IMG_CMD_OPENFILE2, &copy) != 1) {
        int32_t pluginError = 0;
        callPlugin(row, IMG_CMD_GETLASTERROR, &pluginError);
        return fail("QvgdfGetDib", 701, QVGD_ERR_OPEN, pluginError);
    }
    rec = copy;
    return 1;
}

// Gives the lightness of a page per mille, from 0 for black to 1000 for white. A bitmap passed in
// is used and left to the caller; without one the page is loaded at full size and freed again.
int checkWhite(IMG_CHECKWHITE& rec)
{
    constexpr const char* kLog = "QvgdfCheckWhite";
    HGLOBAL dib = rec.dib;
    bool loaded = false;
    if (!dib) {
        IMG_PAGEIO page{};
        std::memcpy(page.path, rec.path, sizeof rec.path);
        page.page = rec.page;
        if (!getDib(page))
            return 0;
        dib = page.dib;
        loaded = true;
        // The value with all 32 bits set is not a handle and must not be freed.
        if (page.annotation && page.annotation != HGLOBAL(0xFFFFFFFFu))
            GlobalFree(page.annotation);
    }
    // Frees a loaded bitmap on every return below; the paths that locked it unlock it first.
    struct Release {
        HGLOBAL h;
        bool own;
        ~Release()
        {
            if (own)
                GlobalFree(h);
        }
    } release{dib, loaded};

    auto* p = static_cast<uint8_t*>(GlobalLock(dib));
    if (!p)
        return fail(kLog, 801, QVGD_ERR_LOCK);
    const auto view = kv::dib::view(std::span<const uint8_t>(p, GlobalSize(dib)));
    if (!view) {
        GlobalUnlock(dib);
        return fail(kLog, 802, QVGD_ERR_BITMAP);
    }
    const kv::dib::ConstView& v = view.value();
    const double w = v.width, h = v.height;
    double whiteness = 0;
    // Sum of the three colours, 0 to 765. An index beyond the palette counts as black instead of
    // reading past its end.
    auto entry = [&](unsigned i) -> double {
        if (i >= v.paletteCount)
            return 0;
        return double(v.palette[i].rgbBlue) + v.palette[i].rgbGreen + v.palette[i].rgbRed;
    };
    switch (v.bitCount) {
    case 1: {
        // Pages of 8 pixels and more count the whole bytes of each row; narrower pages (whose row
        // has no whole byte) count their pixels one by one.
        double set = 0;
        const int32_t bytes = v.width / 8;
        for (int32_t y = 0; y < v.height; ++y) {
            const uint8_t* r = v.row(y);
            if (bytes > 0) {
                for (int32_t i = 0; i < bytes; ++i)
                    set += __builtin_popcount(r[i]);
            } else {
                for (int32_t x = 0; x < v.width; ++x)
                    set += (r[0] >> (7 - x)) & 1;
            }
        }
        // Share of set bits per mille; the factor 0.125 turns bytes into pixels. With 40 bits set
        // in 10 rows of 2 bytes: 40 * 1000 / 10 / 2 * 0.125 = 250.
        const double b = bytes > 0 ? set * 1000 / h / bytes * 0.125 : set * 1000 / h / w;
        // If colour 0 has any blue it is taken as the light one, so set bits are dark and 250
        // becomes 750. Without a palette, set bits count as light.
        const bool lightZero = v.paletteCount > 0 && v.palette[0].rgbBlue != 0;
        whiteness = lightZero ? 1000 - b : b;
        break;
    }
    case 4: {
        double sum = 0;
        for (int32_t y = 0; y < v.height; ++y) {
            const uint8_t* r = v.row(y);
            for (int32_t i = 0; i < v.width / 2; ++i)
                sum += entry(r[i] >> 4) + entry(r[i] & 0x0F);
        }
        // 765 is three times 255, the sum of a white pixel.
        whiteness = sum * 1000 / h / w / 765;
        break;
    }
    case 8: {
        double sum = 0;
        for (int32_t y = 0; y < v.height; ++y) {
            const uint8_t* r = v.row(y);
            for (int32_t x = 0; x < v.width; ++x)
                sum += entry(r[x]);
        }
        whiteness = sum * 1000 / h / w / 765;
        break;
    }
    case 24: {
        double sum = 0;
        for (int32_t y = 0; y < v.height; ++y) {
            const uint8_t* r = v.row(y);
            // Counts the colour bytes only, so the padding at the end of a row stays out of the
            // sum.
            for (int32_t i = 0; i < v.width * 3; ++i)
                sum += r[i];
        }
        whiteness = sum * 1000 / h / w / 765;
        break;
    }
    default:
        GlobalUnlock(dib);
        return fail(kLog, 803, QVGD_ERR_BITMAP);
    }
    GlobalUnlock(dib);
    // The fraction is cut off, so 999.9 is given as 999.
    rec.whiteness = int32_t(whiteness);
    return 1;
}

// Asks the document maker for the number of files first, then for their names in a block of that
// size. The list belongs to the session: the host may read it until this command runs again or the
// session is closed.
int getMofContents(IMG_MOFCONTENTS& rec)
{
    constexpr const char* kLog = "QvgdfGetMofContents";
    Session& s = current();
    if (s.mofList) {
        GlobalUnlock(s.mofList);
        GlobalFree(s.mofList);
        s.mofList = 0;
    }
    rec.list = nullptr;
    const int count = g_outside.getFilesMof(&rec);
    if (count < 0)
        return fail(kLog, 901, QVGD_ERR_HTMLINFO, count);
    rec.count = count;
    // A document without files is a success and needs no block.
    if (count == 0)
        return 1;
    HGLOBAL h = GlobalAlloc(GHND, std::size_t(count) * kEntrySize);
    auto* list = h ? static_cast<char*>(GlobalLock(h)) : nullptr;
    if (!list) {
        if (h)
            GlobalFree(h);
        return fail(kLog, 902, QVGD_ERR_LOCK);
    }
    // Handed to the session before the names are fetched, so that if this fails the block is still
    // freed by the next call or the close.
    s.mofList = h;
    rec.list = list;
    const int rc = g_outside.getFilesNameMof(&rec, list, count);
    if (rc < 0)
        return fail(kLog, 903, QVGD_ERR_HTMLINFO, rc);
    return 1;
}

} // namespace kv::qvgd
