// Rebuilding a PDF of the plug-in page by page: the work behind the page editing exports.

#include "imaging/plugins/qvimgpdf/pdfedit.h"

#include "platform/memory/memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::pdf {
namespace {

void freeHandles(IMG_PAGEIO2& r)
{
    for (HGLOBAL* h : {&r.raw, &r.extra, &r.annotation, &r.dib}) {
        if (*h && *h != HGLOBAL(0xFFFFFFFF))
            GlobalFree(*h);
        *h = 0;
    }
    r.rawSize = 0;
    r.annotationSize = 0;
}

// Stored data that command 12 writes unchanged; anything else goes through a bitmap.
bool storable(const IMG_PAGEIO2& r)
{
    if (r.orientation > 1) // a PDF image cannot carry the rows' orientation
        return false;
    if (r.header.biBitCount == 1)
        return r.kind == IMG_KIND_MH || r.kind == IMG_KIND_MR || r.kind == IMG_KIND_MMR;
    return (r.header.biBitCount == 4 || r.header.biBitCount == 8 || r.header.biBitCount == 24) &&
           (r.kind == IMG_KIND_JPEG || r.kind == IMG_KIND_JPEG_ALT);
}

// The temporary file beside the edited one, so that the final rename stays on one file system.
class Rebuild {
public:
    explicit Rebuild(const char* target) : m_target(target)
    {
        const std::filesystem::path t(target);
        std::string name = (t.parent_path() / "~pdfXXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) {
            ::close(fd);
            m_temp = name;
        }
    }
    ~Rebuild()
    {
        if (!m_temp.empty())
            ::unlink(m_temp.c_str());
    }
    Rebuild(const Rebuild&) = delete;
    Rebuild& operator=(const Rebuild&) = delete;
    bool ok() const { return !m_temp.empty(); }
    const std::string& temp() const { return m_temp; }
    int next() { return ++m_written; }
    int written() const { return m_written; }

    // Puts the rebuilt file in place of the edited one, keeping its permissions.
    bool commit()
    {
        struct stat st {};
        if (::stat(m_target.c_str(), &st) == 0)
            ::chmod(m_temp.c_str(), st.st_mode & 07777);
        if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
            return false;
        m_temp.clear();
        return true;
    }

private:
    std::string m_target;
    std::string m_temp;
    int m_written = 0;
};

// Command 10 then 11 for `page` of the record's loadPath, with the load flags the page's kind
// calls for. The palette is cleared first: it carries the page's /BlackIs1 marking from the
// loader to the saver and must never come from an earlier page.
int loadPage(const PageCommands& cmd, IMG_PAGEIO2& r, int page)
{
    r.loadPage = WORD(page);
    std::memset(r.palette, 0, sizeof r.palette);
    if (!cmd.getFileInfo2(r))
        return 0;
    r.flags = r.kind != IMG_KIND_NONE ? IMG_LOAD_RAW : IMG_LOAD_DIB;
    if (!cmd.openFile2(r))
        return 0;
    if (r.flags == IMG_LOAD_RAW && !storable(r)) {
        // Stored data command 12 cannot write as such: copy the page through a bitmap instead.
        freeHandles(r);
        r.flags = IMG_LOAD_DIB;
        r.kind = IMG_KIND_NONE;
        std::memset(r.palette, 0, sizeof r.palette);
        if (!cmd.openFile2(r))
            return 0;
    }
    return 1;
}

// Command 12 of what the record holds as the next page of the rebuilt file.
int savePage(const PageCommands& cmd, IMG_PAGEIO2& r, Rebuild& out)
{
    std::snprintf(r.savePath, sizeof r.savePath, "%s", out.temp().c_str());
    const int n = out.next();
    r.savePage = WORD(n);
    r.saveTotalPages = WORD(n);
    r.compressionCount = 0;
    r.flags = r.dib && r.kind == IMG_KIND_NONE ? IMG_SAVE_DIB : storable(r) ? IMG_SAVE_RAW : IMG_SAVE_DIB;
    const int ok = cmd.saveFile2(r);
    freeHandles(r);
    return ok;
}

int copyPage(const PageCommands& cmd, IMG_PAGEIO2& r, int page, Rebuild& out)
{
    return loadPage(cmd, r, page) && savePage(cmd, r, out);
}

int refuse(const PageCommands& cmd, const char* function, const char* point)
{
    cmd.report(IMG_ERR_CANCEL, function, point, errno);
    return 0;
}

} // namespace

int deletePages(const PageCommands& cmd, const char* pdfPath, int firstPage, int lastPage)
{
    static const char* const fn = "Dvqp_pdf_DeletePage";
    Rebuild out(pdfPath);
    IMG_PAGEIO2 r{};
    std::snprintf(r.loadPath, sizeof r.loadPath, "%s", pdfPath);
    r.loadPage = 1;
    if (!cmd.getFileInfo2(r))
        return 0;
    const int count = r.loadTotalPages;
    if (count < firstPage)
        return refuse(cmd, fn, "Point1");
    if (count < lastPage)
        return refuse(cmd, fn, "Point2");
    if (lastPage < firstPage)
        return refuse(cmd, fn, "Point3");
    if (firstPage <= 1 && lastPage >= count)
        return refuse(cmd, fn, "Point4");
    if (!out.ok()) {
        cmd.report(IMG_ERR_PATH, fn, "Point5", errno);
        return 0;
    }
    for (int i = 1; i <= count; ++i) {
        if (i >= firstPage && i <= lastPage)
            continue;
        if (!copyPage(cmd, r, i, out)) {
            freeHandles(r);
            return 0;
        }
    }
    if (!out.commit()) {
        cmd.report(IMG_ERR_WRITE, fn, "Point6", errno);
        return 0;
    }
    return 1;
}

int insertPages(const PageCommands& cmd, const char* dstPdf, const char* srcPdf, int atPage, int firstPage,
                int lastPage)
{
    static const char* const fn = "Dvqp_pdf_InsertPage";
    Rebuild out(dstPdf);
    IMG_PAGEIO2 a{};
    std::snprintf(a.loadPath, sizeof a.loadPath, "%s", dstPdf);
    a.loadPage = 1;
    if (!cmd.getFileInfo2(a))
        return 0;
    const int dcount = a.loadTotalPages;
    if (dcount < atPage || atPage < 0)
        return refuse(cmd, fn, "Point1");
    IMG_PAGEIO2 b{};
    std::snprintf(b.loadPath, sizeof b.loadPath, "%s", srcPdf);
    b.loadPage = 1;
    if (!cmd.getFileInfo2(b))
        return 0;
    const int scount = b.loadTotalPages;
    if (firstPage == 0) {
        firstPage = 1;
        lastPage = scount;
    }
    // A range that is reversed or reaches past the source would insert fewer pages than asked
    // (or none) and still succeed; a caller that replaces a page by insert-then-delete would
    // then lose it.
    if (firstPage < 1 || lastPage < firstPage || lastPage > scount)
        return refuse(cmd, fn, "Point4");
    if (!out.ok()) {
        cmd.report(IMG_ERR_PATH, fn, "Point2", errno);
        return 0;
    }

    // Every source page moves from record B to record A with its own data, header and palette.
    auto insertSource = [&] {
        for (int i = 1; i <= scount; ++i) {
            if (i < firstPage || i > lastPage)
                continue;
            if (!loadPage(cmd, b, i)) {
                freeHandles(b);
                return 0;
            }
            freeHandles(a);
            a.dib = b.dib;
            a.rawSize = b.rawSize;
            a.extra = b.extra;
            a.kind = b.kind;
            a.raw = b.raw;
            a.header = b.header;
            std::memcpy(a.palette, b.palette, sizeof a.palette);
            b.dib = b.extra = b.raw = 0;
            freeHandles(b);
            if (!savePage(cmd, a, out))
                return 0;
        }
        return 1;
    };

    for (int c = 1; c <= dcount; ++c) {
        if (c == atPage && !insertSource())
            return 0;
        if (!copyPage(cmd, a, c, out)) {
            freeHandles(a);
            return 0;
        }
    }
    if (atPage == 0 && !insertSource())
        return 0;
    if (!out.commit()) {
        cmd.report(IMG_ERR_WRITE, fn, "Point3", errno);
        return 0;
    }
    return 1;
}

} // namespace kv::pdf
