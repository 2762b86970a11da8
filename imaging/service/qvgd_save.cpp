// Saving: serial names, command 8 (pages as page records or DIBs, HTML documents), command 19
// (pages as stored data) and command 14 (merge and divide).
//
// A target is never damaged by a failed save: the pages of each file are written to a sibling
// temporary file that replaces the target only after its last page; an HTML document is swapped
// in, and the old one put back when that fails.
#include "imaging/service/qvgd_p.h"

#include "imaging/service/dib/dibops.h"
#include "platform/fileops/fileops.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::qvgd {

namespace fs = std::filesystem;

namespace {

// Writes pages to files under planned names, either by passing stored data on to a plug-in or by
// decoding, processing and coding a page again, and also joins two bitmaps into one or cuts one in
// two. Both save commands copy their request, settle the target row and the names, then send pages
// through a TargetFile and collect finished names in SavedNames. saveFile tries tryDirectCopy for
// unchanged pages and falls back to writeDecoded; an HTML target goes to saveDocument instead.
// Small guard structs release handles, folders and the progress box on the early returns.
void removeQuietly(const fs::path& p) { (void)kv::fileops::removeTree(p); }

// The count is capped at 10 and each entry is read as at most 16 bytes, so neither a large count
// nor an entry without a terminator leads outside the table.
bool extensionOf(const IMG_FORMATDESC& d, const std::string& ext)
{
    for (int i = 0; i < std::min(d.extensionCount, 10); ++i)
        if (kv::paths::equalsIgnoringCase(std::string(d.extensions[i], strnlen(d.extensions[i], 16)), ext))
            return true;
    return false;
}

// Has to agree with the nothing-to-do test in makeDib. A page for which this is false may be
// copied as stored data, so an operation added there but not here would silently be skipped.
bool anyOperation(const IMG_PAGEOPS& o)
{
    return o.rotation || o.mirror || o.flip || o.deskew || o.despeckle || o.invert || o.binarize || o.canvasWidth ||
           o.canvasHeight || o.faxConvert || !(o.scaleMode == 0 || (o.scaleMode == 1 && o.scaleValue == 1000) ||
                                               (o.scaleMode == 2 && o.scaleValue == 0));
}

// Copies the first bytes of the page record, which relies on IMG_PAGEIO starting with the same
// fields in the same layout as IMG_PAGEOPS. A field moved in one of them must move in the other.
IMG_PAGEOPS opsOf(const IMG_PAGEIO& page)
{
    IMG_PAGEOPS o;
    std::memcpy(&o, &page, sizeof o);
    return o;
}

// Compression kind that a TIFF or PDF target writes for a choice code.
int kindOfChoice(int code)
{
    // tryDirectCopy compares the result with the kind of the stored page. Code 40 gives 4, for
    // example, and 61 to 65 all give 30, the kind that is also required for a JPEG target.
    switch (code) {
    case 10: return 0;
    case 15: return 2;
    case 20: return 1;
    case 30: return 3;
    case 31: return 31;
    case 40: return 4;
    case 50: return 20;
    case 61: case 62: case 63: case 64: case 65: return 30;
    case 80: return 10;
    default: return -1;
    }
}

// Index into the compression codes, which hold one choice per depth class: 1 bit uses entry 0, 4
// or 8 bits entry 1, and 24 bits entry 2.
int classOfDepth(int bits) { return bits <= 1 ? 0 : bits <= 8 ? 1 : 2; }

// The pages of one target file go to a sibling work file first, held while it is written.
constexpr const char* kWorkPrefix = ".~qvgd";
// Recognises leftovers by the same prefix that createWorkFile is given, so both must keep using
// kWorkPrefix or stale files would no longer be found.
const kv::fileops::WorkFileNaming kWorkFiles{
    [](const std::string& name) { return name.rfind(kWorkPrefix, 0) == 0; }, {}};

// One target at a time: begin, let the plug-in write to temp(), then commit. After a commit the
// object is empty again and can begin the next file, which is how a serial save uses a single
// object for its many files.
class TargetFile {
public:
    ~TargetFile() { abort(); }

    // 1, or an errno value.
    int begin(const fs::path& target, bool keepExisting)
    {
        m_target = target;
        std::string ext = target.extension().string();
        // A save killed in the middle left its work file here: it goes before this one is made.
        (void)kv::fileops::removeStaleWorkFiles(target.parent_path(), kWorkFiles);
        // Created in the target's own folder, so the final rename stays within one file system,
        // and with the target's extension.
        auto temp = kv::fileops::createWorkFile(kWorkPrefix, ext, target.parent_path());
        if (!temp)
            return temp.error().code;
        m_temp = temp->path;
        m_hold = std::move(temp->lock);
        // Appending needs the existing pages in the work file, because the work file later takes
        // the place of the whole target.
        if (keepExisting) {
            const auto st = kv::fileops::copyFile(target, m_temp);
            if (!st)
                return st.error().code;
        }
        return 1;
    }
    const fs::path& temp() const { return m_temp; }
    // False before begin and after a commit or abort; saveFile2 uses it to avoid beginning a file
    // twice.
    bool active() const { return !m_temp.empty(); }
    // Puts the temporary file in place of the target. The plug-ins write it without waiting for
    // the disk: its data is synced once here, after its last page, then the rename and the folder;
    // unless the caller syncs them itself (callerSyncs), when only the rename is done.
    int commit(bool callerSyncs)
    {
        if (callerSyncs) {
            // The file that replaces the target keeps the target's mode, a new one the umask's.
            if (const auto st = kv::fileops::adoptTargetMode(m_temp, m_target); !st)
                return st.error().code;
            // rename puts the new file in place of an existing target in one step, so the name
            // does not go missing in between.
            if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
                return errno;
            m_temp.clear();
            m_hold.release();
            return 1;
        }
        if (const auto st = kv::fileops::syncFileData(m_temp); !st)
            return st.error().code;
        const auto st = kv::fileops::replaceFile(m_target, m_temp);
        if (!st)
            return st.error().code;
        // Clearing the path marks the work as done. With it still set, the destructor would try to
        // remove a file that is now the target.
        m_temp.clear();
        m_hold.release();
        return 1;
    }
    // Also reached through the destructor, so a save that returns early or whose commit failed
    // leaves no work file behind. With an empty path it does nothing.
    void abort()
    {
        if (!m_temp.empty()) {
            std::error_code ec;
            fs::remove(m_temp, ec);
            m_temp.clear();
            m_hold.release();
        }
    }

private:
    fs::path m_target;
    fs::path m_temp;
    kv::fileops::WorkFileLock m_hold;
};

// savedNames of the request, allocated by the command and owned by the caller.
class SavedNames {
public:
    // GHND gives zeroed memory, and add fills at most 259 of the 260 bytes of a name, so each name
    // stays terminated. `site` is logged for a failed allocation and site + 1 for a failed lock.
    int allocate(int count, const char* log, int site)
    {
        m_handle = GlobalAlloc(GHND, std::size_t(count) * 260);
        if (!m_handle)
            return fail(log, site, QVGD_ERR_MEMORY);
        m_names = static_cast<char*>(GlobalLock(m_handle));
        if (!m_names) {
            GlobalFree(m_handle);
            m_handle = 0;
            return fail(log, site + 1, QVGD_ERR_LOCK);
        }
        return 1;
    }
    // May be called at most `count` times after allocate. The savers allocate one entry per page
    // and add one name per finished file, and there are never more files than pages.
    void add(const std::string& path)
    {
        std::strncpy(m_names + 260 * std::size_t(m_count++), path.c_str(), 259);
    }
    int count() const { return m_count; }
    // Ends the lock and passes the block to the caller; the zeroed handle keeps the destructor
    // from freeing it. Nothing may be added afterwards, since m_names points into the unlocked
    // block.
    HGLOBAL give()
    {
        GlobalUnlock(m_handle);
        const HGLOBAL h = m_handle;
        m_handle = 0;
        return h;
    }
    ~SavedNames()
    {
        if (m_handle) {
            GlobalUnlock(m_handle);
            GlobalFree(m_handle);
        }
    }

private:
    HGLOBAL m_handle = 0;
    char* m_names = nullptr;
    int m_count = 0;
};

// True when `path` is one of the request's overwrite-protected names.
bool isProtected(const IMG_SAVEFILE& rec, const std::string& path)
{
    if (rec.protectedCount <= 0 || !rec.protectedNames)
        return false;
    const auto* names = static_cast<const char*>(GlobalLock(rec.protectedNames));
    if (!names)
        return false;
    // The count comes from the request, so the search also stops at the number of whole 260-byte
    // names that the block really holds.
    const std::size_t capacity = GlobalSize(rec.protectedNames) / 260;
    bool found = false;
    for (std::size_t i = 0; i < std::size_t(rec.protectedCount) && i < capacity && !found; ++i) {
        // A name may fill its 260 bytes without a terminator, hence the bounded length. Empty
        // entries are skipped, and the plain comparison spares the path comparison when the texts
        // are equal.
        const std::string name(names + 260 * i, strnlen(names + 260 * i, 260));
        found = !name.empty() && (name == path || kv::paths::samePath(name, path));
    }
    GlobalUnlock(rec.protectedNames);
    return found;
}

// The names of a save, checked before anything is written: too long 1004, protected 1506.
int plannedNames(const IMG_SAVEFILE& rec, const IMG_FORMATDESC& row, bool serial, int files,
                 std::vector<std::string>& names, const char* log)
{
    // The caller's decision overrides the request here: saveFile may have forced serial names,
    // while saveDocument asks for a plain one. The copy keeps the request unchanged.
    IMG_SAVEOPTION options = rec.options;
    options.serial = serial ? 1 : 0;
    // All the names are built and checked before the first page is written, so a problem with the
    // last one stops the save while no file has been touched yet.
    for (int p = 0; p < files; ++p) {
        std::string name;
        if (!MakeSaveFileName(rec.path, row, options, p, name))
            return fail(log, 1201, QVGD_ERR_PARAM, ENAMETOOLONG);
        if (isProtected(rec, name))
            return fail(log, 1202, QVGD_ERR_SAVE, EACCES);
        names.push_back(std::move(name));
    }
    return 1;
}

bool exists(const std::string& path)
{
    // With the error code overload a path that cannot be examined counts as absent instead of
    // throwing.
    std::error_code ec;
    return fs::exists(path, ec);
}

// Asks before a file is replaced: true to go on.
bool mayReplace(const IMG_SAVEFILE& rec, const std::string& path)
{
    // The box appears only for an existing file without the overwrite setting. On any answer but
    // yes the callers end the save as a success and report the names finished so far.
    if (!exists(path) || rec.overwrite == 1)
        return true;
    return showMessage(QVGD_MSG_OVERWRITE, MB_YESNO) == IDYES;
}

void compressionFor(const IMG_SAVEFILE& rec, const IMG_FORMATDESC& row, int32_t& count, int32_t* codes)
{
    // The request's own choices win as soon as it has any; otherwise the format row supplies them.
    // The whole array is copied whatever the count says, so `codes` must have room for all of it.
    const IMG_FORMATDESC& from = rec.desc.compressionCount ? rec.desc : row;
    count = from.compressionCount;
    std::memcpy(codes, from.compression, sizeof from.compression);
}

// Two values stand for no annotation, 0 and all bits set. Both must be ruled out before such a
// handle is used or freed.
bool hasAnnotation(HGLOBAL h) { return h != 0 && h != HGLOBAL(0xFFFFFFFFu); }

// Direct copy of a page's stored data (command 8, step 2). 1 when the page was written.
int tryDirectCopy(const IMG_PAGEIO& page, int targetRow, const IMG_SAVEFILE& rec, const fs::path& file, int pageNo,
                  int totalPages)
{
    const IMG_FORMATDESC& row = current().tableB[targetRow];
    const int target = row.formatId;
    // A return of 0 in this function is a refusal and not an error of the save: saveFile then
    // decodes the page and codes it again.
    if (target != QVGD_FORMAT_TIFF && target != QVGD_FORMAT_PDF && target != QVGD_FORMAT_JPEG)
        return 0;
    IMG_PAGEIO2 info{};
    std::memcpy(info.loadPath, page.path, sizeof info.loadPath);
    info.loadPage = WORD(page.page);
    if (!getFileInfo2(info))
        return 0;
    const int source = info.loadFormatId;
    const int bits = info.header.biBitCount;
    if (source != QVGD_FORMAT_TIFF && source != QVGD_FORMAT_JPEG && source != QVGD_FORMAT_PDF)
        return 0;
    if (source == QVGD_FORMAT_JPEG && bits == 8)
        return 0;
    int32_t count = 0, codes[16] = {};
    compressionFor(rec, row, count, codes);
    // The stored data can be kept only if it already has the compression the target would write. A
    // 1-bit page with codes[0] = 40 needs kind 4, so stored data of another kind is refused.
    const int writes = target == QVGD_FORMAT_JPEG ? 30 : kindOfChoice(codes[classOfDepth(bits)]);
    if (writes != info.kind)
        return 0;
    if (target == QVGD_FORMAT_JPEG && bits != 24)
        return 0;
    if (target == QVGD_FORMAT_TIFF && codes[0] == 60 && bits != 24)
        return 0;

    IMG_PAGEIO2 data = info;
    data.flags = IMG_LOAD_RAW;
    if (!getFileData(data, "QvgdfGetFileData"))
        return 0;
    // Declared right after the load, so the refusal below and the return at the end both free the
    // loaded blocks. The annotation written further down belongs to the caller's page and is
    // therefore not listed.
    struct Free {
        HGLOBAL a, b, c;
        ~Free()
        {
            for (HGLOBAL h : {a, b, c})
                if (h && h != HGLOBAL(0xFFFFFFFFu))
                    GlobalFree(h);
        }
    } release{data.raw, data.extra, data.dib};
    // A two-colour TIFF target whose source has a dark colour 0 is coded again.
    if (target == QVGD_FORMAT_TIFF && bits == 1 && data.palette[0].rgbBlue == 0 && data.palette[0].rgbRed == 0 &&
        data.palette[0].rgbGreen == 0)
        return 0;

    // Starts from the loaded record, so that raw data, header and palette travel on to the
    // plug-in; the lines below then change the fields that concern the save.
    IMG_PAGEIO2 w = data;
    std::memset(w.savePath, 0, sizeof w.savePath);
    std::strncpy(w.savePath, file.c_str(), sizeof w.savePath - 1);
    w.savePage = WORD(pageNo);
    w.saveTotalPages = WORD(totalPages);
    w.saveFormatId = WORD(target);
    w.compressionCount = count;
    std::memcpy(w.compression, codes, sizeof w.compression);
    w.flags = IMG_SAVE_RAW;
    w.dib = 0;
    if (hasAnnotation(page.annotation)) {
        w.flags |= IMG_SAVE_ANNOTATION;
        w.annotation = page.annotation;
        w.annotationSize = page.annotationSize;
    } else {
        // Says expressly that there is no annotation, replacing whatever handle the load may have
        // left in the record.
        w.annotation = HGLOBAL(0xFFFFFFFFu);
        w.annotationSize = 0;
    }
    return callPlugin(targetRow, IMG_CMD_SAVEFILE2, &w) == 1 ? 1 : 0;
}

// Re-encoding of a page (command 8, step 3). 1, or 0 after logging.
// `intoTemporary`: file is a TargetFile's temporary file, which the plug-in may write as it stands.
int writeDecoded(const IMG_PAGEIO& page, int targetRow, const IMG_SAVEFILE& rec, const fs::path& file, int pageNo,
                 int totalPages, int pluginRow, const char* log, bool intoTemporary)
{
    const IMG_FORMATDESC& row = current().tableB[targetRow];
    IMG_PAGEOPS ops = opsOf(page);
    HGLOBAL dib = page.dib;
    bool own = false;
    // A page without a bitmap is read from its file. A bitmap that came with the page stays the
    // caller's, so `own` is set for the loaded one alone.
    if (!dib) {
        IMG_PAGEIO load = page;
        load.dib = 0;
        // Cleared because an annotation found in the record after the load is freed below. The
        // caller's handle left in here could be freed by mistake.
        load.annotation = 0;
        load.annotationSize = 0;
        if (!getDib(load))
            return fail(log, 1211, QVGD_ERR_GETBITMAP);
        if (hasAnnotation(load.annotation))
            GlobalFree(load.annotation);
        dib = load.dib;
        own = true;
        // The load applied the record's scale already.
        ops.scaleMode = 0;
        // With a request of 500 thousandths, scaling again in makeDib would give 0.5 x 0.5, a
        // quarter of the size.
        ops.scaleValue = 0;
    }
    // Each stage may produce a new bitmap while `dib` points at the latest one. The three holders
    // free them after the plug-in has written the page, and the caller's own bitmap is never put
    // into one.
    struct Owned {
        HGLOBAL h = 0;
        ~Owned()
        {
            if (h)
                GlobalFree(h);
        }
    } loaded, worked, widened;
    if (own)
        loaded.h = dib;
    // This target takes two-colour pages, so the binarise step is forced whatever the page asked
    // for.
    if (row.formatId == QVGD_FORMAT_DITHERED)
        ops.binarize = 1;
    HGLOBAL result = 0;
    if (!makeDib(ops, dib, &result))
        return fail(log, 1212, QVGD_ERR_MAKEBITMAP);
    // A zero result means that makeDib had nothing to do, and the bitmap at hand is written as it
    // is.
    if (result) {
        worked.h = result;
        dib = result;
    }
    int32_t count = 0, codes[16] = {};
    compressionFor(rec, row, count, codes);
    // These targets are given 24-bit pixels. When the conversion succeeds without a new block,
    // `dib` simply stays.
    if (row.formatId == QVGD_FORMAT_JPEG || (row.formatId == QVGD_FORMAT_TIFF && codes[0] == 60)) {
        HGLOBAL wide = 0;
        if (kv::imgdib::CombertTo24(dib, &wide) != 1)
            return 0;
        if (wide) {
            widened.h = wide;
            dib = wide;
        }
    }
    IMG_PAGEIO w{};
    std::strncpy(w.path, file.c_str(), sizeof w.path - 1);
    w.page = pageNo;
    w.totalPages = totalPages;
    w.compressionCount = count;
    std::memcpy(w.compression, codes, sizeof w.compression);
    w.formatId = row.formatId;
    w.mode = IMG_MODE_IMAGE_ANNOTATION;
    w.saveFlags = intoTemporary ? IMG_SAVEFLAG_HOST_TEMPORARY : 0;
    w.dib = dib;
    if (hasAnnotation(page.annotation)) {
        w.annotation = page.annotation;
        w.annotationSize = page.annotationSize;
    }
    if (callPlugin(pluginRow, IMG_CMD_SAVEFILE, &w) != 1) {
        // The plug-in keeps the reason for the failure, so it is asked for its last error, which
        // goes into the log record.
        int32_t pluginError = 0;
        callPlugin(pluginRow, IMG_CMD_GETLASTERROR, &pluginError);
        return fail(log, 1213, QVGD_ERR_SAVE, pluginError);
    }
    return 1;
}

// Takes off the last extension only: "/x/doc.htm.htm" becomes "/x/doc.htm". saveDocument adds
// \".files\" to this to get the name of a document's folder.
std::string withoutExtension(const std::string& path)
{
    const fs::path p(path);
    return (p.parent_path() / p.stem()).string();
}

// The HTML document of command 8 (step 6).
int saveDocument(IMG_SAVEFILE& rec, const IMG_PAGEIO* pages, int htmlRow, SavedNames& saved)
{
    constexpr const char* kLog = "QvgdfSaveFile";
    // The pages of an HTML document are first written as single TIFF files, so the format table
    // must have a TIFF row.
    const int tiffRow = rowOfFormat(QVGD_FORMAT_TIFF);
    if (tiffRow < 0)
        return fail(kLog, 1301, QVGD_ERR_UNSUPPORTED);
    const IMG_FORMATDESC& html = current().tableB[htmlRow];
    std::vector<std::string> names;
    if (!plannedNames(rec, html, false, 1, names, kLog))
        return 0;
    const std::string document = names[0];
    // Declining is no failure: no name has been added, so the caller reports a count of 0.
    if (!mayReplace(rec, document))
        return 1;

    auto folder = kv::fileops::createTempFolder("~qvgd", current().tempFolder);
    if (!folder)
        return fail(kLog, 1302, QVGD_ERR_MAKEFOLDER, folder.error().code);
    struct RemoveFolder {
        fs::path p;
        ~RemoveFolder() { removeQuietly(p); }
    } removeFolder{folder.value()};

    // One zeroed entry of kEntrySize bytes per page. Paths are limited to 259 bytes, so each entry
    // ends in a zero and createMof can be given the plain block.
    std::vector<char> list(std::size_t(rec.pageCount) * kEntrySize, '\0');
    const IMG_FORMATDESC& tiff = current().tableB[tiffRow];
    for (int k = 1; k <= rec.pageCount; ++k) {
        char name[32];
        // Page 7 becomes page_007 with the first TIFF extension. From page 1000 on the number just
        // grows wider, so the names stay distinct.
        std::snprintf(name, sizeof name, "page_%03u.%s", unsigned(k), tiff.extensions[0]);
        const fs::path file = folder.value() / name;
        if (file.string().size() > 259)
            return fail(kLog, 1303, QVGD_ERR_PARAM, ENAMETOOLONG);
        // Each page is page 1 of 1 in a file of its own. The last argument is false because the
        // file is not the work file of a TargetFile.
        if (!writeDecoded(pages[k - 1], tiffRow, rec, file, 1, 1, tiffRow, kLog, false))
            return 0;
        std::strncpy(&list[std::size_t(k - 1) * kEntrySize], file.c_str(), 259);
    }

    if (!exists(document)) {
        const int rc = g_outside.createMof(document.c_str(), list.data(), rec.pageCount);
        if (rc < 0)
            return fail(kLog, 1304, QVGD_ERR_HTMLMAKE, rc);
    } else {
        // The new document is made beside the old one, the old one (and its ".files" folder) moved
        // aside, the new one moved in; only then is the old one removed.
        std::string temp = document + ".htm";
        // The name grows until neither the document nor its folder exists: for doc.htm it tries
        // doc.htm.htm with the folder doc.htm.files, then doc.htm.htm.htm, and so on. This keeps
        // unrelated files from being overwritten.
        while (exists(temp) || exists(withoutExtension(temp) + ".files"))
            temp += ".htm";
        int rc = g_outside.createMof(temp.c_str(), list.data(), rec.pageCount);
        if (rc < 0)
            return fail(kLog, 1305, QVGD_ERR_HTMLMAKE, rc);
        const std::string oldFolder = withoutExtension(document) + ".files";
        const std::string asideDoc = document + ".~old", asideFolder = oldFolder + ".~old";
        // Leftovers under the aside names go first, since a folder cannot be renamed onto one that
        // still has contents.
        removeQuietly(asideDoc);
        removeQuietly(asideFolder);
        std::error_code ec;
        // The new document keeps the old one's mode; a new one gets the umask's.
        (void)kv::fileops::adoptTargetMode(temp, document);
        fs::rename(document, asideDoc, ec);
        const bool hadFolder = exists(oldFolder);
        // From here each step runs only if the ones before it succeeded, so `ec` still holds the
        // first error when the outcome is judged.
        if (!ec && hadFolder)
            fs::rename(oldFolder, asideFolder, ec);
        if (!ec)
            fs::rename(temp, document, ec);
        // A failed rename and a failed reNameMof both end up as a negative rc, so one branch
        // undoes either.
        rc = ec ? -1 : g_outside.reNameMof(temp.c_str(), fs::path(document).filename().c_str());
        if (rc < 0) {
            // Put the old document back; the new one goes.
            std::error_code ignore;
            // The aside copy proves that the old document was moved away, so what now bears its
            // name is the new one. If the very first rename failed there is no aside copy, and the
            // file here is still the old one and must stay.
            if (exists(document) && exists(asideDoc))
                fs::remove(document, ignore);
            removeQuietly(withoutExtension(temp) + ".files");
            removeQuietly(temp);
            if (exists(asideDoc)) {
                // The same proof for the folder: it is removed only when the old folder is waiting
                // aside to take its place.
                if (exists(oldFolder) && exists(asideFolder))
                    removeQuietly(oldFolder);
                fs::rename(asideDoc, document, ignore);
                if (exists(asideFolder))
                    fs::rename(asideFolder, oldFolder, ignore);
            }
            // Logs the system's error if a rename failed, otherwise the code that reNameMof
            // returned.
            return fail(kLog, 1306, QVGD_ERR_HTMLMAKE, ec ? ec.value() : rc);
        }
        removeQuietly(asideDoc);
        removeQuietly(asideFolder);
    }
    saved.add(document);
    return 1;
}

} // namespace

int MakeSaveFileName(const char* path, const IMG_FORMATDESC& row, const IMG_SAVEOPTION& options, int page,
                     std::string& out)
{
    const std::string full(path, strnlen(path, 260));
    const std::size_t slash = full.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = full.rfind('.');
    std::string stem = full, ext;
    // A dot counts as the start of an extension only within the last part of the path and with
    // something after it. In "/a.b/scan" the dot belongs to the folder, and in "scan." nothing
    // follows.
    if (dot != std::string::npos && dot >= nameStart && dot + 1 < full.size()) {
        stem = full.substr(0, dot);
        ext = full.substr(dot + 1);
    }
    if (ext.empty()) {
        // A trailing dot is dropped, so "scan." becomes "scan.tif" and not "scan..tif" when tif is
        // the row's first extension.
        if (!stem.empty() && stem.back() == '.')
            stem.pop_back();
        ext = row.extensions[0];
    } else if (!extensionOf(row, ext)) {
        // An extension that the format does not know is treated as part of the name: "scan.v2"
        // saved with the first extension tif becomes "scan.v2.tif".
        stem = full;
        ext = row.extensions[0];
    }
    if (options.serial == 1 && options.digits >= 3 && options.digits <= 10) {
        char number[32];
        // With start 1, increment 2 and 3 digits, page index 4 gives 1 + 4 x 2 = 9 and the suffix
        // "_009". Unsigned arithmetic wraps on very large values instead of overflowing.
        const unsigned value = unsigned(options.startNumber) + unsigned(page) * unsigned(options.increment);
        std::snprintf(number, sizeof number, "_%0*u", options.digits, value);
        stem += number;
    }
    out = stem + "." + ext;
    // 259 bytes plus the terminator fill the 260-byte name fields. `out` is set even when the name
    // is refused, so the result has to be tested.
    return out.size() <= 259 ? 1 : 0;
}

int saveFile(IMG_SAVEFILE& caller)
{
    constexpr const char* kLog = "QvgdfSaveFile";
    if (caller.saveMode < 1 || caller.saveMode > 3)
        return fail(kLog, 1101, QVGD_ERR_PARAM);
    if (caller.pageCount < 1 || !caller.pages)
        return fail(kLog, 1102, QVGD_ERR_PARAM);
    // Mode 2 saves straight from the request; the other modes first go through selectSave, and a 0
    // from it ends the command before the session is touched.
    if (caller.saveMode != 2 && !selectSave(caller))
        return 0;

    Session& s = current();
    // The loop pumps messages for its progress box, and the save dialog its own: a window's
    // handler may save through the same session meanwhile (a page list painting a new thumbnail).
    // The loop works on a copy of its own, and the session's record is left as it was found.
    const IMG_SAVEFILE found = s.save;
    // Holds a reference to `found`, so `found` must be declared first: locals are destroyed in
    // reverse order, and the record is still alive when it is written back.
    struct Restore {
        Session& s;
        const IMG_SAVEFILE& record;
        ~Restore() { s.save = record; }
    } restore{s, found};
    s.save = caller;
    IMG_SAVEFILE rec = s.save;
    // An unknown format id falls back to the first row of the table.
    int targetRow = rowOfFormat(rec.desc.formatId);
    if (targetRow < 0)
        targetRow = 0;
    const IMG_FORMATDESC& row = s.tableB[targetRow];
    // A format that cannot hold several pages in one document gets one numbered file per page,
    // even if the request did not ask for serial names.
    if (rec.pageCount > 1 && !row.documentFlag)
        rec.options.serial = 1;
    const bool serial = rec.options.serial == 1;
    const auto* pages = static_cast<const IMG_PAGEIO*>(rec.pages);

    SavedNames saved;
    if (!saved.allocate(rec.pageCount, kLog, 1103))
        return 0;
    progressOpen(rec.pageCount);
    // Declared after the box is opened, so that it closes on each way out, failures included.
    struct Close {
        ~Close() { progressClose(); }
    } closeProgress;

    // Hands the block of names to the caller's record and is used on the successful ways out only.
    // After a failure the destructor of SavedNames frees the block, and the caller's fields stay
    // as they were.
    auto finish = [&] {
        rec.savedCount = saved.count();
        rec.savedNames = saved.give();
        caller.savedCount = rec.savedCount;
        caller.savedNames = rec.savedNames;
        return 1;
    };

    if (row.formatId == QVGD_FORMAT_HTML) {
        progressFile(rec.path);
        if (!saveDocument(rec, pages, targetRow, saved))
            return 0;
        return finish();
    }

    std::vector<std::string> names;
    // Three pages saved serially need three names; as one document they need one, which names[0]
    // then supplies for all pages.
    if (!plannedNames(rec, row, serial, serial ? rec.pageCount : 1, names, kLog))
        return 0;

    TargetFile file;
    for (int p = 0; p < rec.pageCount; ++p) {
        const std::string& name = names[serial ? std::size_t(p) : 0];
        // In a serial save each page is page 1 of 1 of its own file; otherwise page p + 1 of
        // pageCount. The tests for the first and the last page below work for both cases because
        // of this.
        const int pageNo = serial ? 1 : p + 1;
        const int total = serial ? 1 : rec.pageCount;
        if (rec.pageCount > 1)
            progressPage(p + 1);
        progressFile(name);
        if (pageNo == 1) {
            // Declining at the third file of a serial save keeps the first two, which are already
            // in place and are reported as saved.
            if (!mayReplace(rec, name))
                return finish();
            if (const int rc = file.begin(name, false); rc != 1)
                return fail(kLog, 1104, QVGD_ERR_SAVE, rc);
        }
        const IMG_PAGEIO& page = pages[p];
        bool written = false;
        // Stored data can be taken over only when the page comes from a file and nothing is to be
        // changed in it.
        if (!page.dib && !anyOperation(opsOf(page))) {
            written = tryDirectCopy(page, targetRow, rec, file.temp(), pageNo, total) == 1;
            // A refused copy is no failure of the save: the page is coded again.
            g_slots[g_current].lastError = 0;
        }
        // If this fails, the return destroys `file`, which removes the work file; the target still
        // has its old contents.
        if (!written && !writeDecoded(page, targetRow, rec, file.temp(), pageNo, total, targetRow, kLog, true))
            return 0;
        // The target is replaced only once its last page is written, and its name is reported only
        // after that. A serial save gets here with every page.
        if (pageNo == total) {
            if (const int rc = file.commit(rec.callerSyncs == 1); rc != 1)
                return fail(kLog, 1105, QVGD_ERR_SAVE, rc);
            saved.add(name);
        }
    }
    return finish();
}

int saveFile2(IMG_SAVEFILE& caller)
{
    constexpr const char* kLog = "QvgdfSaveFile2";
    if (caller.saveMode < 1 || caller.saveMode > 3)
        return fail(kLog, 1401, QVGD_ERR_PARAM);
    if (caller.pageCount < 1 || !caller.pages)
        return fail(kLog, 1402, QVGD_ERR_PARAM);
    if (caller.saveMode != 2 && !selectSave(caller))
        return 0;

    Session& s = current();
    // A copy of its own, and the session's record left as found, as in saveFile.
    const IMG_SAVEFILE found = s.save2;
    struct Restore {
        Session& s;
        const IMG_SAVEFILE& record;
        ~Restore() { s.save2 = record; }
    } restore{s, found};
    s.save2 = caller;
    IMG_SAVEFILE rec = s.save2;
    int targetRow = rowOfFormat(rec.desc.formatId);
    if (targetRow < 0)
        targetRow = 0;
    const IMG_FORMATDESC& row = s.tableB[targetRow];
    // This command hands stored page data to a plug-in, while an HTML document is built from files
    // by saveDocument, so that format is refused.
    if (row.formatId == QVGD_FORMAT_HTML)
        return fail(kLog, 1403, QVGD_ERR_PARAM);
    if (rec.pageCount > 1 && !row.documentFlag)
        rec.options.serial = 1;
    const bool serial = rec.options.serial == 1;
    const auto* pages = static_cast<const IMG_PAGEIO2*>(rec.pages);

    SavedNames saved;
    if (!saved.allocate(rec.pageCount, kLog, 1404))
        return 0;
    progressOpen(rec.pageCount);
    struct Close {
        ~Close() { progressClose(); }
    } closeProgress;
    auto finish = [&] {
        rec.savedCount = saved.count();
        rec.savedNames = saved.give();
        caller.savedCount = rec.savedCount;
        caller.savedNames = rec.savedNames;
        return 1;
    };

    std::vector<std::string> names;
    if (!plannedNames(rec, row, serial, serial ? rec.pageCount : 1, names, kLog))
        return 0;

    TargetFile file;
    for (int p = 0; p < rec.pageCount; ++p) {
        const IMG_PAGEIO2& page = pages[p];
        IMG_PAGEIO2 w = page;
        // The caller's annotation is taken out of the working record for the load and put back
        // afterwards. Otherwise its handle could end up in `loaded` below and be freed although it
        // is the caller's.
        if (page.annotationSize) {
            w.flags = WORD(w.flags & ~0x0202);
            w.annotation = 0;
            w.annotationSize = 0;
        }
        // Lives for one turn of the loop, so a page's loaded blocks are freed after the plug-in
        // has written it and before the next page is loaded.
        struct Free {
            HGLOBAL h[3] = {};
            ~Free()
            {
                for (HGLOBAL x : h)
                    if (x && x != HGLOBAL(0xFFFFFFFFu))
                        GlobalFree(x);
            }
        } loaded;
        // A page that brings its raw data needs no load. `loaded` then stays empty and the
        // caller's handles are not freed.
        if (!page.raw) {
            if (!getFileData(w))
                return fail(kLog, 1405, QVGD_ERR_LOADDATA);
            loaded.h[0] = w.raw;
            loaded.h[1] = w.extra;
            loaded.h[2] = w.annotation;
        }
        if (page.annotationSize) {
            w.flags = WORD(0x0202 | page.flags);
            w.annotationSize = page.annotationSize;
            w.annotation = page.annotation;
        }
        const std::string& name = names[serial ? std::size_t(p) : 0];
        int savePage = serial ? 1 : p + 1;
        int total = serial ? 1 : rec.pageCount;
        if (p == 0 && rec.pageCount == 1 && !serial && exists(name)) {
            // Appending one page after the last page of an existing file.
            IMG_PAGEIO2 info{};
            std::strncpy(info.loadPath, name.c_str(), sizeof info.loadPath - 1);
            info.loadPage = 1;
            // With 4 pages in the file and a requested savePage of 5 the page is appended as page
            // 5 of 5. Any other number leaves page 1 of 1, and the file is replaced.
            if (getFileInfo2(info) && page.savePage == info.loadTotalPages + 1) {
                savePage = page.savePage;
                total = page.savePage;
            }
            // The look into the existing file is only a question; an error it left behind must not
            // show up as an error of the save.
            g_slots[g_current].lastError = 0;
        }
        if (rec.pageCount > 1)
            progressPage(p + 1);
        progressFile(name);
        // A new file starts at page 1 and may need the overwrite question. An append begins with a
        // copy of the existing file and asks nothing, as its pages are kept; further pages of a
        // document find the file already active.
        if (savePage == 1) {
            if (!mayReplace(rec, name))
                return finish();
            if (const int rc = file.begin(name, false); rc != 1)
                return fail(kLog, 1406, QVGD_ERR_SAVEDATA, rc);
        } else if (!file.active()) {
            if (const int rc = file.begin(name, true); rc != 1)
                return fail(kLog, 1406, QVGD_ERR_SAVEDATA, rc);
        }
        std::memset(w.savePath, 0, sizeof w.savePath);
        std::strncpy(w.savePath, file.temp().c_str(), sizeof w.savePath - 1);
        w.savePage = WORD(savePage);
        w.saveTotalPages = WORD(total);
        compressionFor(rec, row, w.compressionCount, w.compression);
        w.flags = WORD(w.flags | IMG_SAVE_RAW | IMG_SAVE_ANNOTATION);
        // An annotation that came with the load is still recorded in `loaded`, so overwriting the
        // handle here does not lose it.
        if (!page.annotationSize)
            w.annotation = HGLOBAL(0xFFFFFFFFu);
        w.saveFormatId = WORD(row.formatId);
        if (callPlugin(targetRow, IMG_CMD_SAVEFILE2, &w) != 1)
            return fail(kLog, 1407, QVGD_ERR_SAVEDATA);
        // Appending handles a single page, so it too ends here with p + 1 equal to pageCount.
        const bool lastOfFile = serial || p + 1 == rec.pageCount;
        if (lastOfFile) {
            if (const int rc = file.commit(rec.callerSyncs == 1); rc != 1)
                return fail(kLog, 1408, QVGD_ERR_SAVEDATA, rc);
            if (savePage == 1 || !serial)
                saved.add(name);
        }
    }
    return finish();
}

namespace {

// Whether a packed DIB is a page of grey: a colour table (8 bits or fewer) of grey entries only.
bool greyParts(const std::vector<uint8_t>& d)
{
    const auto v = kv::dib::view(std::span<const uint8_t>(d));
    // Bitmaps without a colour table hold their colours in the pixels and are not examined
    // further; they count as not grey.
    if (!v || v.value().bitCount > 8 || !v.value().palette || v.value().paletteCount == 0)
        return false;
    for (uint32_t i = 0; i < v.value().paletteCount; ++i) {
        const RGBQUAD& c = v.value().palette[i];
        if (c.rgbRed != c.rgbGreen || c.rgbGreen != c.rgbBlue)
            return false;
    }
    return true;
}

// A grey page as an 8-bit DIB over the grey ramp from black (index = grey level), pixel for
// pixel; empty when it cannot be read.
std::vector<uint8_t> toGreyRamp(const std::vector<uint8_t>& d)
{
    const auto in = kv::dib::view(std::span<const uint8_t>(d));
    if (!in)
        return {};
    const kv::dib::ConstView& v = in.value();
    // DIB rows are padded to a multiple of 4 bytes, so a row of 10 grey pixels takes 12. The
    // padding stays zero from the initial fill.
    const std::size_t stride = kv::dib::rowStride(v.width, 8);
    std::vector<uint8_t> out(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD) + stride * std::size_t(v.height), 0);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = v.width;
    h.biHeight = v.height;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(stride * std::size_t(v.height));
    h.biXPelsPerMeter = v.header->biXPelsPerMeter;
    h.biYPelsPerMeter = v.header->biYPelsPerMeter;
    h.biClrUsed = 256;
    std::memcpy(out.data(), &h, sizeof h);
    auto* ramp = reinterpret_cast<RGBQUAD*>(out.data() + sizeof h);
    for (int i = 0; i < 256; ++i)
        ramp[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    uint8_t* rows = out.data() + sizeof h + 256 * sizeof(RGBQUAD);
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* src = v.row(y);
        // The rows go in from the last one backwards: with a height of 100, row 0 of the view
        // lands in stored row 99.
        uint8_t* dst = rows + std::size_t(v.height - 1 - y) * stride;  // bottom-up
        for (int32_t x = 0; x < v.width; ++x) {
            // Several pixels share a byte at the lower depths, the leftmost in the highest bits:
            // at 4 bits pixel 0 is the upper half of byte 0, and at 1 bit pixel 9 is bit 6 of byte
            // 1.
            unsigned index = 0;
            if (v.bitCount == 8)
                index = src[x];
            else if (v.bitCount == 4)
                index = x % 2 ? src[x / 2] & 0x0F : src[x / 2] >> 4;
            else if (v.bitCount == 1)
                index = (src[x / 8] >> (7 - x % 8)) & 1;
            else
                return {};
            // The palette entry is grey, so its red value is the level and also the index in the
            // ramp. A 1-bit page whose colour 0 is white thus turns index 0 into 255. An index
            // beyond the table becomes black.
            dst[x] = index < v.paletteCount ? v.palette[index].rgbRed : 0;
        }
    }
    return out;
}

} // namespace

int margeDevide(IMG_MARGEDEVIDE& rec)
{
    constexpr const char* kLog = "QvgdfMargeDevide";
    if (rec.arrangement < 1 || rec.arrangement > 4)
        return fail(kLog, 1501, QVGD_ERR_PARAM);
    if (rec.operation != 0 && rec.operation != 1)
        return 0;

    auto bytesOf = [](HGLOBAL h) {
        std::vector<uint8_t> out;
        const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
        if (p) {
            out.assign(p, p + GlobalSize(h));
            GlobalUnlock(h);
        }
        return out;
    };
    auto toGlobal = [](const std::vector<uint8_t>& bytes) -> HGLOBAL {
        HGLOBAL h = GlobalAlloc(GHND, bytes.size());
        void* p = h ? GlobalLock(h) : nullptr;
        if (!p) {
            if (h)
                GlobalFree(h);
            return 0;
        }
        std::memcpy(p, bytes.data(), bytes.size());
        GlobalUnlock(h);
        return h;
    };

    if (rec.operation == 0) {
        // The fields to be filled must be empty, so that no handle of the caller's is overwritten
        // and lost; the merge below demands the same of `whole`.
        if (!rec.whole || rec.part1 || rec.part2)
            return fail(kLog, 1502, QVGD_ERR_PARAM);
        const std::vector<uint8_t> whole = bytesOf(rec.whole);
        if (whole.empty())
            return fail(kLog, 1503, QVGD_ERR_LOCK);
        const auto v = kv::dib::view(std::span<const uint8_t>(whole));
        if (!v)
            return fail(kLog, 1504, QVGD_ERR_CONVERT);
        // Halves are rounded up: a width of 101 gives w = 51, and a height of 7 gives h = 4, which
        // leaves 3 rows for the upper part.
        const int64_t W = v.value().width, H = v.value().height, w = (W + 1) / 2, h = (H + 1) / 2;
        struct Rect {
            int64_t x, y, cx, cy;
        };
        Rect first{}, second{};
        // The inverse of the merge below: arrangement 1 has part 1 above part 2, 2 part 2 above
        // part 1. The halves are counted in rows from the bottom, as a bitmap stores them: the
        // lower half has h rows and, of an odd height, the upper one a row less (trim counts rows
        // from the top).
        switch (rec.arrangement) {
        case 1: first = {0, 0, W, H - h}; second = {0, H - h, W, h}; break;
        case 2: first = {0, H - h, W, h}; second = {0, 0, W, H - h}; break;
        case 3: first = {0, 0, w, H}; second = {w, 0, w, H}; break;
        default: first = {w, 0, w, H}; second = {0, 0, w, H}; break;
        }
        HGLOBAL parts[2] = {};
        const Rect* rects[2] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            // Of an odd width, the part from column w onward is a column narrower.
            const Rect& r = *rects[i];
            // Limits the second part to what is left: with a width of 101 it starts at column 51,
            // and min(51, 101 - 51) makes it 50 wide.
            const int64_t cx = std::min(r.cx, W - r.x), cy = std::min(r.cy, H - r.y);
            auto part = kv::imagekit::trim(whole, r.x, r.y, cx, cy);
            if (!part) {
                // When the second part fails, the first one is already a block and has to be freed
                // here, as the request does not know it yet.
                if (parts[0])
                    GlobalFree(parts[0]);
                return fail(kLog, 1505, QVGD_ERR_TRIM, part.error().code);
            }
            parts[i] = toGlobal(part.value());
            if (!parts[i]) {
                if (parts[0])
                    GlobalFree(parts[0]);
                return fail(kLog, 1506, QVGD_ERR_CONVERT);
            }
        }
        // Both handles are stored together after both parts succeeded, so the caller never
        // receives just one half.
        rec.part1 = parts[0];
        rec.part2 = parts[1];
        return 1;
    }

    if (rec.whole || !rec.part1 || !rec.part2)
        return fail(kLog, 1507, QVGD_ERR_PARAM);
    std::vector<uint8_t> p1 = bytesOf(rec.part1), p2 = bytesOf(rec.part2);
    if (p1.empty() || p2.empty())
        return fail(kLog, 1508, QVGD_ERR_LOCK);
    // 0 stands for a block that cannot be read as a DIB, which is no valid depth here and stops
    // the merge.
    auto depth = [](const std::vector<uint8_t>& d) {
        const auto v = kv::dib::view(std::span<const uint8_t>(d));
        return v ? int(v.value().bitCount) : 0;
    };
    const int d1 = depth(p1), d2 = depth(p2);
    if (!d1 || !d2)
        return fail(kLog, 1509, QVGD_ERR_CONVERT);
    // Grey parts (colour tables of grey entries only) meet in 8-bit grey: widened to 24 bits they
    // would become a colour page, which savers code as one (a lossy colour JPEG in TIFF). Two 1-bit
    // parts stay 1-bit.
    const bool keepGrey = !(d1 == 1 && d2 == 1) && greyParts(p1) && greyParts(p2);
    if (keepGrey) {
        p1 = toGreyRamp(p1);
        p2 = toGreyRamp(p2);
        if (p1.empty() || p2.empty())
            return fail(kLog, 1509, QVGD_ERR_CONVERT);
    }
    // Other parts of different kinds meet in 24 bits.
    auto widen = [&](HGLOBAL h, std::vector<uint8_t>& bytes) {
        HGLOBAL wide = 0;
        if (kv::imgdib::CombertTo24(h, &wide) != 1)
            return false;
        // Without a new block the bytes already at hand stay in use.
        if (wide) {
            bytes = bytesOf(wide);
            GlobalFree(wide);
        }
        return !bytes.empty();
    };
    // Depths 8 and 1 widen both parts, 24 and 1 widen only the 1-bit one, and two 1-bit or two
    // 24-bit parts stay as they are. Afterwards both have the same depth, that of the canvas.
    if (!keepGrey && ((d1 != 1 && d1 != 24) || (d1 == 1 && d2 != 1)))
        if (!widen(rec.part1, p1))
            return 0;
    if (!keepGrey && ((d2 != 1 && d2 != 24) || (d2 == 1 && d1 != 1)))
        if (!widen(rec.part2, p2))
            return 0;
    // The views point into p1 and p2, so neither vector may change from here on.
    const auto v1 = kv::dib::view(std::span<const uint8_t>(p1));
    const auto v2 = kv::dib::view(std::span<const uint8_t>(p2));
    const int64_t w1 = v1.value().width, h1 = v1.value().height, w2 = v2.value().width, h2 = v2.value().height;
    int64_t W, H, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // Stacked parts add their heights and take the greater width. With 100 x 50 and 80 x 30 in
    // arrangement 1 the canvas is 100 x 80 and part 2 starts at y 50; in arrangement 2 part 1
    // starts at y 30.
    if (rec.arrangement <= 2) {
        W = std::max(w1, w2);
        H = h1 + h2;
        if (rec.arrangement == 1)
            y2 = h1;
        else
            y1 = h2;
    } else {
        W = w1 + w2;
        H = std::max(h1, h2);
        if (rec.arrangement == 3)
            x2 = w1;
        else
            x1 = w2;
    }
    // The canvas takes its colour table and resolution from part 1. After the grey conversion both
    // parts share the same ramp.
    const std::span<const RGBQUAD> palette(v1.value().palette, v1.value().paletteCount);
    auto canvas = kv::imagekit::createBitmap(W, H, v1.value().bitCount, palette, v1.value().header->biXPelsPerMeter,
                                             v1.value().header->biYPelsPerMeter);
    if (!canvas)
        return fail(kLog, 1510, QVGD_ERR_CANVAS, canvas.error().code);
    const bool redZero = v1.value().paletteCount == 0 || v1.value().palette[0].rgbRed == 0;
    // Parts of unequal size leave some of the canvas uncovered. The fill covers the full area, so
    // it has to run before the parts are copied in.
    if (redZero) {
        const auto st = kv::imagekit::combine(canvas.value(), 0, 0, W, H, p1, 0, 0, kv::imagekit::kCombineWhite);
        if (!st)
            return fail(kLog, 1511, QVGD_ERR_COMBINE, st.error().code);
    }
    auto st = kv::imagekit::combine(canvas.value(), x1, y1, w1, h1, p1, 0, 0, kv::imagekit::kCombineCopy);
    if (st)
        st = kv::imagekit::combine(canvas.value(), x2, y2, w2, h2, p2, 0, 0, kv::imagekit::kCombineCopy);
    if (!st)
        return fail(kLog, 1512, QVGD_ERR_COMBINE, st.error().code);
    const HGLOBAL whole = toGlobal(canvas.value());
    if (!whole)
        return fail(kLog, 1513, QVGD_ERR_CONVERT);
    // Set as the last step, so a failed merge leaves the request as it was. The two parts remain
    // the caller's blocks; only copies of them were used.
    rec.whole = whole;
    return 1;
}

} // namespace kv::qvgd
