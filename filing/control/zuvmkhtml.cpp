// CZuvMkHtml: HTML multi-image documents made from, and grown by, filed files.

#include "filing/control/zuvmkhtml.h"

#include "filing/control/zuvctl_p.h"
#include "filing/control/zuvforeign_p.h"
#include "filing/control/zuvpath.h"

#include "imaging/thumbnails/zuvlead.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace zuvctl;
namespace fs = std::filesystem;

namespace {

constexpr int kMsgItemsNoMemory = 257;
// Shown with the name of the step that failed as its context, such as "GetMode" or "CheckInit".
constexpr int kMsgHtmlStep = 4874;
constexpr int kMsgHtmlMakeFailed = 4882;
constexpr int kMsgHtmlAddFailed = 4883;
constexpr int kMsgHtmlKeywordsNotKept = 5391;
constexpr int kMsgHtmlImageObject = 5652;

// The two-character name suffixes in order: "01" ... "09", "0A" ... "0Z", "10" ... "ZZ" ("00" is
// never used). False past "ZZ".
bool htmlSuffix(int index, char out[3])
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (index < 1 || index >= 36 * 36) return false;
    // The index is written as two base-36 digits: 9 gives "09", 10 gives "0A", 35 gives "0Z", 36
    // gives "10" and 1295, the last one, gives "ZZ".
    out[0] = digits[index / 36];
    out[1] = digits[index % 36];
    out[2] = 0;
    return true;
}

// A thumbnail counts only with both its header and its bits. Reading uses this to decide whether
// to ask for the features, and writing to choose between a full row and a plain one.
bool htmlThumbComplete(const CZuvImage& image)
{
    const ZUV_IMAGE* img = image;
    return img && img->header && img->bits;
}

// Message for a failed catalog read of the rows.
void htmlReadFailed(short r, const char* folder)
{
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else message(kMsgCatalogRead, 0, folder);
}

// The folder's image catalog opened for reading the rows: 0, or -1 after the message.
int htmlOpenCatalog(CZuvCatalog& catalog, const char* folder)
{
    int mode = 0;
    short r = catalog.GetMode(folder, 0, &mode, 0, 1, 0);
    // The result of the open replaces that of GetMode, so the messages below serve both steps. A
    // catalog that was just created still has to be opened.
    if (r == 0 || r == ZUV_CAT_CREATED) r = catalog.OpenDatabase(folder, 0, 0, 1);
    if (r == 0) return 0;
    if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
    else if (r == ZUV_CAT_IN_USE) message(kMsgCatalogInUse, 5, folder);
    else message(kMsgCatalogRead, 0, folder);
    return -1;
}

// The keyword list opened beside the image catalog: 0, or -1 after the message (the image
// catalog is closed then).
int htmlOpenKeywordList(CZuvCatalog& catalog, const char* companion)
{
    int mode = 0;
    // Kind 1 is the keyword list. No folder is passed, so the image catalog must already be open
    // on this object; the companion path serves only as text for the messages.
    short r = catalog.GetMode(nullptr, 1, &mode, 0, 1, 0);
    if (r == 0 || r == ZUV_CAT_CREATED) {
        r = catalog.OpenDatabase(nullptr, 1, 0, 1);
        if (r == 0) return 0;
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_IN_USE) message(kMsgCatalogInUse, 5, companion);
        else message(kMsgCatalogRead, 0, companion);
    } else if (r == ZUV_CAT_NO_MEMORY) {
        message(kMsgNoMemory);
    } else if (r == ZUV_CAT_DISK_FULL) {
        message(kMsgDiskFull);
    } else {
        message(kMsgHtmlStep, 0, "GetMode");
    }
    // Closed here so that the callers can simply return after a failure.
    catalog.CloseDatabase(0);
    return -1;
}

// Results that mean "this page has no rows" and not "the catalog cannot be read". readRows goes on
// after these and stops on any other.
bool htmlNoRows(short r)
{
    return r == 1 || r == ZUV_CAT_NO_IMAGE || r == ZUV_CAT_NOT_FOUND || r == ZUV_CAT_VANISHED || r == ZUV_CAT_NO_KEYWORDS;
}

bool htmlExtensionIs(const char* extension, const char* wanted) { return ::strcasecmp(extension, wanted) == 0; }

} // namespace

CZuvMkHtml::CZuvMkHtml(CWnd* owner, int convertPages, int withoutCatalog)
    : m_owner(owner), m_convert(convertPages), m_withoutCatalog(withoutCatalog)
{
}

CZuvMkHtml::~CZuvMkHtml()
{
    if (m_lead) zuv_DeleteLead(m_lead);
}

// Pages the image-file service does not read (KVP containers, PDF files of other writers) are
// drawn as the folder's refresh draws them.
static HGLOBAL htmlDrawPage(const char* path, int page) { return ForeignPageDib(path, page); }

CKvessaImageFile* CZuvMkHtml::Service()
{
    // Made on first use and kept until the destructor. The page drawer is attached once, at that
    // moment. If the service cannot be made, the result is null and a later call tries again.
    if (!m_lead) {
        m_lead = zuv_NewLead(m_owner);
        if (m_lead) static_cast<CKvessaImageFile*>(m_lead)->SetPageDrawer(&htmlDrawPage);
    }
    return static_cast<CKvessaImageFile*>(m_lead);
}

// The first source whose page cannot be drawn as a picture (the reason a conversion failed),
// null when every page can be.
const char* CZuvMkHtml::UndrawableSource(const MOF_FilePathW* items, int count)
{
    // Without conversion no page is drawn, so there is nothing to test. Null is also the result
    // when the service cannot be made.
    CKvessaImageFile* lead = m_convert ? Service() : nullptr;
    if (!lead) return nullptr;
    for (int i = 0; i < count; ++i) {
        // Only kind 1 items are turned into JPEG; the others are taken over as files and cannot
        // fail in this way.
        if (items[i].kind != 1) continue;
        if (lead->LoadPage(items[i].path, items[i].page) != 0) return items[i].path;
        // A page that loaded is held by the service and must be released before the next one is
        // loaded.
        lead->ReleasePage();
    }
    return nullptr;
}

// Each buffer must hold 260 bytes. The dot is looked for in the file part only: "/a.b/scan.tar.gz"
// gives the folder "/a.b", the name "scan.tar" and the extension "gz". Without a slash the folder
// is empty, as it is for a file directly under "/".
void CZuvMkHtml::SeparateFile(const char* path, char* folder, char* name, char* extension)
{
    std::memset(folder, 0, 260);
    std::memset(name, 0, 260);
    std::memset(extension, 0, 260);
    const std::string p = path ? path : "";
    const auto slash = p.rfind('/');
    const std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    if (slash != std::string::npos) copyText(folder, 260, p.substr(0, slash).c_str());
    const auto dot = file.rfind('.');
    copyText(name, 260, (dot == std::string::npos ? file : file.substr(0, dot)).c_str());
    if (dot != std::string::npos) copyText(extension, 260, file.substr(dot + 1).c_str());
}

// A folder counts as existing too, which GetMofFileName relies on when it tests the companion
// folder.
int CZuvMkHtml::IsExistFile(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 ? 1 : 0;
}

int CZuvMkHtml::IsExistFileInStruct(const MOF_FilePathW* items, const char* name, int count)
{
    // The compare ignores case, so "A.jpg" blocks "a.jpg" within one request. Items without a name
    // yet are passed over.
    for (int i = 0; i < count; ++i)
        if (items[i].name[0] && ::strcasecmp(items[i].name, name) == 0) return 1;
    return 0;
}

int CZuvMkHtml::DeleteFolder(const char* folder)
{
    std::error_code ec;
    // A failure is reported in ec and dropped; the result is 1 in either case.
    fs::remove_all(folder, ec);
    return 1;
}

// On entry request->document is a path without extension; on success it becomes the full document
// path and request->companion is filled in. Both names must be free together: if "/a/doc.files"
// exists, "/a/doc.htm" is not used either and the pair becomes "/a/doc01.htm" and
// "/a/doc01.files". On -1 the request is unchanged.
int CZuvMkHtml::GetMofFileName(ZUV_HTML* request)
{
    const std::string base = request->document;
    for (int k = 0; k < 36 * 36; ++k) {
        char suffix[3] = {};
        if (k > 0 && !htmlSuffix(k, suffix)) break;
        const std::string document = base + suffix + ".htm", companion = base + suffix + ".files";
        // Stops at once, because the names still to be tried are at least as long as this one.
        if (document.size() >= 260 || companion.size() >= 260) return -1;
        if (IsExistFile(document.c_str()) || IsExistFile(companion.c_str())) continue;
        copyText(request->document, sizeof request->document, document.c_str());
        copyText(request->companion, sizeof request->companion, companion.c_str());
        return 0;
    }
    return -1;
}

// Finds a free member name and stores it twice: bare in the item, and with the companion folder in
// the entry. Returns 0 when the plain name was free, 1 when a suffix was added, -1 when nothing
// was free. Before the call items[0].path, the item's kind and request->companion must be set,
// since the search reads them. Entry and item are separate indexes because, without conversion,
// several entries can share one item.
int CZuvMkHtml::SetMemberFileNameSub(ZUV_HTML* request, MOF_FilePathW* items, const char* name,
                                     const char* extension, int count, int entry, int item)
{
    // A member converted to JPEG is first written as a work file of that name in the folder of
    // the first item's source; a name taken there would overwrite (and then remove) a user's file,
    // so such a name is not free either.
    char workFolder[260], unusedName[260], unusedExt[260];
    SeparateFile(items[0].path, workFolder, unusedName, unusedExt);
    auto taken = [&](const std::string& candidate) {
        const std::string inCompanion = std::string(request->companion) + "/" + candidate;
        // Names given to other items of this request are not on disk yet, so the list has to be
        // searched as well as the companion folder.
        if (IsExistFile(inCompanion.c_str()) || IsExistFileInStruct(items, candidate.c_str(), count)) return true;
        return items[item].kind == 1 && IsExistFile((std::string(workFolder) + "/" + candidate).c_str()) != 0;
    };
    ZUV_HTML_ENTRY& e = request->entries[entry];
    for (int k = 0; k < 36 * 36; ++k) {
        char suffix[3] = {};
        if (k > 0 && !htmlSuffix(k, suffix)) break;
        const std::string candidate = std::string(name) + suffix + "." + extension;
        if (candidate.size() >= 260 || taken(candidate)) continue;
        copyText(items[item].name, sizeof items[item].name, candidate.c_str());
        copyText(e.member, sizeof e.member, (std::string(request->companion) + "/" + candidate).c_str());
        // Callers turn the 1 into kind 2, which marks a member whose name differs from its
        // source's.
        return k == 0 ? 0 : 1;
    }
    return -1;
}

// Fills the items from the entries and gives each a kind: 0 for a file kept under its own name, 1
// for a page to be converted to JPEG, 2 for a file taken over under another name. Mode 2 keeps the
// source names without looking for free ones; modes 0 and 1 act alike here.
void CZuvMkHtml::SetMemberFileName(ZUV_HTML* request, MOF_FilePathW* items, int count, int mode)
{
    char folder[260], name[260], extension[260];
    const int entries = int(request->entryCount);
    if (!m_convert) {
        // One item per run of consecutive entries of one source.
        int item = -1, first = -1;
        for (int i = 0; i < entries; ++i) {
            ZUV_HTML_ENTRY& e = request->entries[i];
            // A further page of the same source reuses the member of the run's first entry.
            // Entries a.tif page 1, a.tif page 2 and b.jpg page 1 thus give two items. Only
            // neighbours are joined: a source that returns later starts a new item.
            if (first >= 0 && ::strcasecmp(e.source, request->entries[first].source) == 0) {
                copyText(e.member, sizeof e.member, request->entries[first].member);
                continue;
            }
            // The item list is full, so the remaining entries get no member name.
            if (item + 1 >= count) break;
            first = i;
            MOF_FilePathW& it = items[++item];
            copyText(it.path, sizeof it.path, e.source);
            it.page = e.page;
            it.spare = e.pageCount;
            SeparateFile(e.source, folder, name, extension);
            const int r = SetMemberFileNameSub(request, items, name, extension, count, i, item);
            it.kind = r == 1 ? 2 : 0;
        }
        return;
    }
    const int n = std::min(count, entries);
    // All paths are filled in before any name is chosen, because the name search takes the work
    // folder from the first item, whichever item is being named.
    for (int i = 0; i < n; ++i) {
        const ZUV_HTML_ENTRY& e = request->entries[i];
        copyText(items[i].path, sizeof items[i].path, e.source);
        items[i].page = e.page;
        items[i].spare = e.pageCount;
    }
    // Takes the source's name without a search. With recordSource the entry's member is the source
    // path itself, otherwise the place in the companion folder.
    auto keep = [&](int i, const char* nm, const char* ext, bool recordSource) {
        const std::string kept = std::string(nm) + "." + ext;
        copyText(items[i].name, sizeof items[i].name, kept.c_str());
        items[i].kind = 0;
        ZUV_HTML_ENTRY& e = request->entries[i];
        if (recordSource) copyText(e.member, sizeof e.member, e.source);
        else copyText(e.member, sizeof e.member, (std::string(request->companion) + "/" + kept).c_str());
    };
    // The order of the passes decides who keeps a plain name: .jpg files first, then .jpeg and
    // .jpe, then pages to be converted, then the rest. With photo.tif listed before photo.jpg in a
    // new document, photo.jpg still keeps its name and the converted page becomes photo01.jpg.
    for (int pass = 1; pass <= 4; ++pass) {
        for (int i = 0; i < n; ++i) {
            // Named by an earlier pass. An item whose search found nothing still has an empty name
            // and gets another try in pass 4.
            if (items[i].name[0]) continue;
            SeparateFile(items[i].path, folder, name, extension);
            const bool jpg = htmlExtensionIs(extension, "jpg");
            const bool jpeg = htmlExtensionIs(extension, "jpeg") || htmlExtensionIs(extension, "jpe");
            const bool displayable = zuv_CheckExtension(items[i].path) != 0;
            const bool html = zuv_IsExtensionHtml(items[i].path) != 0;
            if (pass == 1 && jpg) {
                if (mode == 2) {
                    keep(i, name, "jpg", true);
                } else {
                    const int r = SetMemberFileNameSub(request, items, name, "jpg", count, i, i);
                    items[i].kind = r == 1 ? 2 : 0;
                }
            } else if (pass == 2 && jpeg) {
                SetMemberFileNameSub(request, items, name, "jpg", count, i, i);
                // The extension changes to "jpg" even when no suffix was needed, so the result of
                // the search does not matter for the kind.
                items[i].kind = 2;
            } else if ((pass == 3 && displayable && !html) && !jpg && !jpeg) {
                // The kind is set before the search, which checks the work folder only for kind 1
                // items.
                items[i].kind = 1;  // the page becomes a JPEG work file of this name
                SetMemberFileNameSub(request, items, name, "jpg", count, i, i);
            } else if ((pass == 3 && displayable && html) || pass == 4) {
                if (mode == 2) {
                    keep(i, name, extension, false);
                } else {
                    // An item that found no name in pass 3 arrives here still marked for
                    // conversion. The kind is reset first, so that the search treats it as a file
                    // and skips the work folder.
                    items[i].kind = 0;
                    const int r = SetMemberFileNameSub(request, items, name, extension, count, i, i);
                    items[i].kind = r == 1 ? 2 : 0;
                }
            }
        }
    }
}

// Reads what the catalog knows about the sources into the entries. It runs before a document is
// made or changed, so a failure here leaves the files alone. On 0 the image catalog stays open and
// the caller must close it; on -1 it is closed.
int CZuvMkHtml::readRows(ZUV_HTML* request, const char* folder, CZuvCatalog& catalog)
{
    if (htmlOpenCatalog(catalog, folder) != 0) return -1;
    long version = 0;
    // An empty catalog (just made, or without rows) is no failure.
    if (const short init = catalog.CheckInit(folder, nullptr, 0, 1, &version);
        init != 0 && init != ZUV_CAT_CREATED && init != ZUV_CAT_NOT_FOUND) {
        message(kMsgHtmlStep, 0, "CheckInit");
        catalog.CloseDatabase(0);
        return -1;
    }
    for (uint32_t i = 0; i < request->entryCount; ++i) {
        ZUV_HTML_ENTRY& e = request->entries[i];
        // These defaults stay when no row is found, and colourBits 0 later makes writeRows write a
        // plain row.
        e.keywordCount = 0;
        e.paper = 127;
        e.colourBits = 0;
        std::memset(&e.features, 0, sizeof e.features);
        if (!e.source[0]) continue;
        ZUV_DATAINF info {};
        copyText(info.path, sizeof info.path, e.source);
        // Catalog pages count from 1, so an entry with page 0 reads the row of page 1.
        info.page = uint32_t(std::max(e.page, 1));
        info.totalPages = uint32_t(std::max(e.pageCount, 1));
        ZUV_GDATA g {};
        copyText(g.path, sizeof g.path, e.source);
        g.page = info.page;
        g.count = info.totalPages;
        if (zuv_CheckExtension(e.source)) {
            // A page the folder's refresh has not catalogued yet goes on without rows: its new
            // rows are plain ones, which the next refresh completes.
            short r = catalog.GetThumbCatalog(&info, &e.thumbnail);
            if (r == 0) {
                e.paper = info.paperSize;
                e.colourBits = info.colourBits;
                // Without a complete thumbnail the features are not asked for and stay zero, as
                // cleared above.
                r = catalog.GetAtrCatalog(&g, &e.topic, htmlThumbComplete(e.thumbnail) ? &e.features : nullptr, 0);
            }
            if (r != 0 && !htmlNoRows(r)) {
                htmlReadFailed(r, folder);
                catalog.CloseDatabase(0);
                return -1;
            }
        }
        CZuvKeyword list;
        list.Init();
        uint32_t n = 0;
        const short r = catalog.GetKeyCatalog(&g, &list, &n, 0);
        if (r == 0) {
            // At most 30 keyword pairs per page are carried over. writeRows goes by this count, so
            // any further ones do not reach the new document.
            e.keywordCount = std::min<uint32_t>(n, 30);
            for (uint32_t k = 0; k < e.keywordCount; ++k) list.GetKeyword(k, e.keywords[k][0], e.keywords[k][1]);
        } else if (!htmlNoRows(r)) {
            // The list is ended on each way out of the loop body, to match its Init.
            list.End();
            htmlReadFailed(r, folder);
            catalog.CloseDatabase(0);
            return -1;
        }
        list.End();
    }
    return 0;
}

// Rows of the document's pages from firstPage on: one per entry when pages are converted, else
// one per source file (its entry of page 0 or 1). -1 after the message, both databases closed.
int CZuvMkHtml::writeRows(ZUV_HTML* request, const char* document, int firstPage, int pageCount,
                          CZuvCatalog& catalog, bool& keywordsKept)
{
    // The number moves on only for entries that get a row. Without conversion, entries a page 1, a
    // page 2 and b page 1 with firstPage 4 give page 4 to a and page 5 to b.
    int page = firstPage;
    for (uint32_t i = 0; i < request->entryCount; ++i) {
        ZUV_HTML_ENTRY& e = request->entries[i];
        if (!e.source[0]) continue;
        if (!m_convert && e.page != 0 && e.page != 1) continue;
        ZUV_DATAINF info {};
        copyText(info.path, sizeof info.path, document);
        info.page = uint32_t(page++);
        info.totalPages = uint32_t(pageCount);
        info.paperSize = e.paper;
        info.colourBits = e.colourBits;
        const bool colour = e.colourBits == 1 || e.colourBits == 4 || e.colourBits == 8 || e.colourBits == 24;
        short r;
        // A full row needs both a known colour depth and a complete thumbnail. Everything else
        // gets a plain row, with the paper and colour values put back to the defaults readRows
        // uses.
        if (colour && htmlThumbComplete(e.thumbnail)) {
            uint32_t first = 0;
            std::memcpy(&first, e.features.bytes, sizeof first);
            // Features whose first four bytes are zero count as not read, and null is passed in
            // their place.
            r = catalog.WriteCatalog(&info, &e.topic, first ? &e.features : nullptr, &e.thumbnail, nullptr);
        } else {
            info.paperSize = 127;
            info.colourBits = 0;
            r = catalog.WriteCatalog2(&info, nullptr);
        }
        if (r != 0) {
            if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
            else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
            else message(kMsgCatalogWrite, 0, e.member);
            // The keyword list is closed before the image catalog, the reverse of the order of
            // opening.
            catalog.CloseDatabase(1);
            catalog.CloseDatabase(0);
            return -1;
        }
        if (e.keywordCount == 0) continue;
        CZuvKeyword list;
        list.Init();
        for (uint32_t k = 0; k < e.keywordCount; ++k)
            if (!list.SetKeyword(e.keywords[k][0], e.keywords[k][1])) {
                list.End();
                catalog.CloseDatabase(1);
                catalog.CloseDatabase(0);
                return -1;
            }
        ZUV_GDATA g {};
        copyText(g.path, sizeof g.path, document);
        g.page = info.page;
        g.count = info.totalPages;
        // Lost keywords do not stop the rows. The flag only makes htmlFinish show a message at the
        // end.
        if (catalog.SetKeyCatalog(&g, &list, e.keywordCount, 0) != 0) keywordsKept = false;
        list.End();
    }
    return 0;
}

// Ends the rows of a document (its page count, shown page and times) and closes both databases.
static int htmlFinish(CZuvCatalog& catalog, const char* document, int shownPage, int pageCount, bool keywordsKept)
{
    CFileStatus status;
    // Read after the document has been written, so that the catalog gets the times of the finished
    // file.
    CFileStatus::GetStatus(document, status);
    ZUV_DATAINF end {};
    copyText(end.path, sizeof end.path, document);
    end.page = uint32_t(shownPage);
    end.totalPages = uint32_t(pageCount);
    end.created = status.m_ctime;
    end.modified = status.m_mtime;
    const short r = catalog.WriteCatalogEnd(&end);
    // Both databases are closed before the result is looked at, so that the error paths below need
    // no clean-up. The codes for success and "not found" both count as a good end.
    catalog.CloseDatabase(1);
    catalog.CloseDatabase(0);
    if (r != 0 && r != ZUV_CAT_NOT_FOUND) {
        if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
        else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
        else message(kMsgCatalogWrite, 0, document);
        return -1;
    }
    if (!keywordsKept) message(kMsgHtmlKeywordsNotKept);
    return 0;
}

// Makes a new document in a fixed order: read the sources' rows, pick a free name pair, name the
// members, build the files, then write the rows. On entry request->document is the wanted path
// without extension. Returns 0 on success or a negative value.
int CZuvMkHtml::ZuvMkHtml(ZUV_HTML* request)
{
    if (!request || !request->entries || request->entryCount == 0 || !request->document[0]) return -1;
    char folder[260], name[260], extension[260];
    SeparateFile(request->document, folder, name, extension);
    std::unique_ptr<CZuvCatalog> catalog;
    if (!m_withoutCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (readRows(request, folder, *catalog) != 0) return -1;
    }
    auto closeCatalog = [&] {
        if (catalog) catalog->CloseDatabase(0);
    };
    // Must come before the members are named, because their names are checked against the
    // companion folder chosen here.
    if (GetMofFileName(request) != 0) {
        closeCatalog();
        message(kMsgHtmlMakeFailed);
        return -1;
    }
    const int count = m_convert ? int(request->entryCount) : std::max(request->fileCount, 1);
    std::vector<MOF_FilePathW> items;
    try {
        // The items start out zeroed; an empty name is how SetMemberFileName recognises one that
        // is still to be named.
        items.assign(size_t(count), MOF_FilePathW{});
    } catch (const std::bad_alloc&) {
        closeCatalog();
        message(kMsgItemsNoMemory);
        return -1;
    }
    SetMemberFileName(request, items.data(), count, 0);
    CKvessaImageFile* lead = nullptr;
    if (m_convert && !(lead = Service())) {
        closeCatalog();
        message(kMsgHtmlImageObject, 0, "Create");
        return -1;
    }
    const int made = Create_MOFW(request->document, items.data(), count, m_convert, m_convert ? m_owner : nullptr,
                                 m_convert ? lead : nullptr);
    // The maker's result -9 ends the call quietly: no message, no rows, and 0 for the caller.
    if (made == -9) {
        closeCatalog();
        return 0;
    }
    if (made < 0) {
        // The name pair was free before, so whatever lies there now is the maker's leftover.
        if (IsExistFile(request->companion)) DeleteFolder(request->companion);
        if (IsExistFile(request->document)) ::unlink(request->document);
        closeCatalog();
        // A page that cannot be drawn is named: the document is refused because of that file.
        if (const char* source = UndrawableSource(items.data(), count)) message(kMsgHtmlMakeFailed, 0, source);
        else message(kMsgHtmlMakeFailed);
        return made;
    }
    if (!catalog) return 0;

    // The files exist from here on. A failure in the catalog work returns -1 but leaves the
    // finished document on disk.
    if (htmlOpenKeywordList(*catalog, request->companion) != 0) return -1;
    bool keywordsKept = true;
    if (writeRows(request, request->document, 1, count, *catalog, keywordsKept) != 0) return -1;
    return htmlFinish(*catalog, request->document, 1, count, keywordsKept);
}

// Adds pages to an existing document, in the same order of steps as making one, but with the rows
// of the following pages moved up before the new ones are written. The caller's insertPage is
// where the first new page goes; with keepNames the members keep their sources' names.
int CZuvMkHtml::ZuvAddHtml(const char* document, ZUV_HTML* request, int keepNames)
{
    if (!document || !*document || !request || !request->entries || request->entryCount == 0) return -1;
    char folder[260], name[260], extension[260];
    SeparateFile(document, folder, name, extension);
    std::unique_ptr<CZuvCatalog> catalog;
    if (!m_withoutCatalog) {
        catalog = std::make_unique<CZuvCatalog>();
        if (readRows(request, folder, *catalog) != 0) return -1;
    }
    auto closeCatalog = [&] {
        if (catalog) catalog->CloseDatabase(0);
    };
    std::string doc = document;
    const auto dot = doc.rfind('.');
    const auto slash = doc.rfind('/');
    // A dot counts as the start of an extension only after the last slash: "/a/doc.htm" gives
    // "/a/doc.files", while "/a.b/doc" gives "/a.b/doc.files".
    const std::string companion =
        (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? doc : doc.substr(0, dot)) + ".files";
    copyText(request->companion, sizeof request->companion, companion.c_str());

    int count = m_convert ? int(request->entryCount) : std::max(request->fileCount, 1);
    std::vector<MOF_FilePathW> items;
    try {
        items.assign(size_t(count), MOF_FilePathW{});
    } catch (const std::bad_alloc&) {
        closeCatalog();
        message(kMsgItemsNoMemory);
        return -1;
    }
    SetMemberFileName(request, items.data(), count, keepNames ? 2 : 1);
    CKvessaImageFile* lead = nullptr;
    if (m_convert && !(lead = Service())) {
        closeCatalog();
        message(kMsgHtmlImageObject, 0, "Create");
        return -1;
    }
    // The document's own count, not the caller's idea of it, decides which rows make room.
    const int before = GetFiles_MOFW(document);
    const int lastPage = before >= 0 ? before : request->lastPage;
    // The wrappers add each item at the same position, so they would end in reverse order there:
    // before an existing page, and right after the last one too (the second item goes before the
    // first, which is a page by then). Handed over last first, they stand in the order chosen, as
    // their rows do. Only a position beyond that appends each item after the one before.
    if (request->insertPage >= 1 && request->insertPage <= lastPage + 1) std::reverse(items.begin(), items.end());
    const int added = AddFile_MOFW(document, items.data(), count, m_convert, m_convert ? m_owner : nullptr,
                                   m_convert ? lead : nullptr, request->insertPage);
    if (added != 0) {
        closeCatalog();
        if (const char* source = UndrawableSource(items.data(), count)) message(kMsgHtmlAddFailed, 0, source);
        else message(kMsgHtmlAddFailed);
        return added;
    }
    // Counted again after the addition, so that the rows carry the document's new total.
    const int pages = GetFiles_MOFW(document);
    if (!catalog) return 0;

    if (htmlOpenKeywordList(*catalog, companion.c_str()) != 0) return -1;
    // A page beyond the last appends: the new rows follow the last page then.
    const int insert = std::clamp(request->insertPage, 1, lastPage + 1);
    // Goes from the last page down, so that no row is moved onto one still waiting. With lastPage
    // 3, insert 2 and two items, 3 goes to 5 and 2 to 4, which frees 2 and 3.
    for (int j = lastPage; j >= insert; --j) {
        const short r = catalog->UpdatePageofCatalog(document, j, j + count);
        // A page that has no row yet reports "not found"; there is nothing to move for it.
        if (r != 0 && r != ZUV_CAT_NOT_FOUND) {
            if (r == ZUV_CAT_NO_MEMORY) message(kMsgNoMemory);
            else if (r == ZUV_CAT_DISK_FULL) message(kMsgDiskFull);
            else message(kMsgCatalogWrite, 0, document);
            catalog->CloseDatabase(1);
            catalog->CloseDatabase(0);
            return -1;
        }
    }
    bool keywordsKept = true;
    if (writeRows(request, document, insert, pages, *catalog, keywordsKept) != 0) return -1;
    // The first of the new pages becomes the document's shown page.
    return htmlFinish(*catalog, document, insert, pages, keywordsKept);
}
