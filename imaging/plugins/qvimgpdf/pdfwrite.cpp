// The PDF file writer: object texts, cross-reference table, trailer and the append through a
// sibling temporary file.

#include "imaging/plugins/qvimgpdf/pdfwrite.h"

#include "imaging/plugins/qvimgpdf/pdfread.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::pdf {
namespace {

// Builds a PDF file one page at a time, each page holding one image, and reads back enough of such
// a file to extend it. The exported writePage sends page 1 to writeNew and later pages to
// writeAppend; both write a temporary file through DocWriter and rename it over the target.
// DocWriter tracks the current byte offset and the offset of each object, so the cross-reference
// table can be written last. For an append, ParsePDFStartXref and ParsePDFXref recover that state
// from the old file, whose bytes up to the page tree are copied before the new page and a fresh
// tail.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return {};
    // The returned length excludes the terminator, so 511 characters still fit the 512-byte buffer
    // and 512 take the second pass.
    if (std::size_t(n) < sizeof small)
        return std::string(small, std::size_t(n));
    // One byte more than the text, because vsnprintf also writes a terminator; the resize below
    // drops it again.
    std::string out(std::size_t(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started afresh before the
    // second call.
    va_start(ap, fmt);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    out.resize(std::size_t(n));
    return out;
}

// Loops because write may take fewer bytes than asked; an interrupted call is repeated. After a
// failure part of the data may already be in the file, which is tolerable here because the target
// is a temporary file.
bool writeAll(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// Fills the whole buffer or fails: end of file before n bytes counts as failure. pread leaves the
// descriptor's own position alone, so calls may come in any order.
bool readAt(int fd, uint64_t offset, void* dest, std::size_t n)
{
    auto* p = static_cast<uint8_t*>(dest);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, off_t(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= std::size_t(r);
        offset += uint64_t(r);
    }
    return true;
}

// Sole owner of a descriptor, closed on destruction; a negative value means there is nothing to
// close. Copying is disabled because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The document state of one save: where the next byte goes and where every object went.
class DocWriter {
public:
    // Slot 0 stands for the free entry of the table, and slots 1 to 3 wait for the information
    // dictionary, catalog and page tree, whose offsets are known once the tail is written.
    explicit DocWriter(int fd) : m_fd(fd), m_offsets(4, 0) {}

    // Continues after the pages of an existing file. The offset must equal the number of bytes
    // already copied to the descriptor, or the new table entries would point to the wrong places.
    // With one page present, the last object is 6, so the next page gets objects 7, 8 and 9 and
    // its image is called im2.
    void resume(const XrefTable& table, uint64_t offset)
    {
        m_offsets = table.offsets;
        m_lastObject = table.lastObject;
        m_pages = table.pages;
        m_imageCount = table.pages;
        m_offset = offset;
    }

    // The offset moves on only after a complete write, so it stays equal to the file position that
    // newObject and writeTail record.
    bool put(std::string_view text)
    {
        if (!writeAll(m_fd, text.data(), text.size()))
            return false;
        m_offset += text.size();
        return true;
    }
    bool putData(std::span<const uint8_t> data)
    {
        if (!writeAll(m_fd, data.data(), data.size()))
            return false;
        m_offset += data.size();
        return true;
    }

    // Writes one page as three objects in a fixed order, image, content stream and page, followed
    // by the whole tail. ParsePDFXref relies on three objects per page to count pages, and
    // writeTail on the page object's place in the group. Since the tail is written each time, call
    // this once per file being written.
    bool writePage(const PageImage& im, std::span<const uint8_t> data, const std::tm& when)
    {
        // Page size in points: 1700 by 2200 pixels at 200 dpi gives 612 by 792.
        const int32_t w = pointsFor(im.width, im.xDpi);
        const int32_t h = pointsFor(im.height, im.yDpi);

        // Image XObject.
        const int imageNo = newObject();
        ++m_imageCount;
        std::string t = format("%d 0 obj\r\n<<\r\n/Type /XObject\r\n/Subtype /Image\r\n", imageNo);
        switch (im.filter) {
        case Filter::Jpeg: t += format("/Name /im%d\r\n/Filter /DCTDecode\r\n", m_imageCount); break;
        case Filter::MH:
        case Filter::MR:
        case Filter::MMR: t += format("/Name /im%d\r\n/Filter /CCITTFaxDecode\r\n", m_imageCount); break;
        case Filter::None: t += format("/Name /im%d\r\n", m_imageCount); break;
        }
        t += format("/Width %d\r\n/Height %d\r\n/BitsPerComponent %d\r\n", im.width, im.height,
                    im.bitsPerPixel == 8 || im.bitsPerPixel == 24 ? 8 : 1);
        const auto length = unsigned(data.size());
        if (im.filter == Filter::None || im.filter == Filter::Jpeg) {
            t += format("/ColorSpace /%s\r\n/Length %u\r\n>>\r\n", im.bitsPerPixel == 24 ? "DeviceRGB" : "DeviceGray",
                        length);
        } else {
            // K selects the fax scheme for CCITTFaxDecode: 0 is one-dimensional, a positive value
            // mixed, a negative one purely two-dimensional. The Decode array turns sample 0 into
            // white and 1 into black. The filter by default delivers black as 0, so BlackIs1 is
            // what makes coded black pixels paint black.
            const int k = im.filter == Filter::MH ? 0 : im.filter == Filter::MR ? 1 : -1;
            t += format("/Decode [ 1 0 ]\r\n/ColorSpace /DeviceGray\r\n/Length %u\r\n/DecodeParms << /K %d /Columns "
                        "%d%s >>\r\n>>\r\n",
                        length, k, im.width, im.blackIs1 ? " /BlackIs1 true" : "");
        }
        t += "stream\r\n";
        // The line break before endstream is not part of the data and is not counted in Length;
        // the same holds for the content stream below.
        if (!put(t) || !putData(data) || !put("\r\nendstream\r\nendobj\r\n"))
            return false;

        // Content stream: the image scaled over the whole page.
        const int contentNo = newObject();
        // An image is drawn into a unit square, so the matrix stretches it to w by h points, the
        // same numbers as the MediaBox.
        const std::string draw = format("q\r\n%d 0 0 %d 0 0 cm\r\n/im%d Do\r\nQ", w, h, m_imageCount);
        if (!put(format("%d 0 obj\r\n<<\r\n/Length %zu\r\n>>\r\nstream\r\n%s\r\nendstream\r\nendobj\r\n", contentNo,
                        draw.size(), draw.c_str())))
            return false;

        // Page object.
        const int pageNo = newObject();
        t = format("%d 0 obj\r\n<<\r\n/Type /Page\r\n/Parent 3 0 R\r\n", pageNo);
        t += format("/Resources <<\r\n/XObject << /im%d %d 0 R >>\r\n/ProcSet [ /PDF /%s ]\r\n>>\r\n", m_imageCount,
                    imageNo, im.bitsPerPixel == 24 ? "ImageC" : "ImageB");
        t += format("/MediaBox [ 0 0 %d %d ]\r\n/Contents [ %d 0 R ]\r\n>>\r\nendobj\r\n", w, h, contentNo);
        if (!put(t))
            return false;
        ++m_pages;
        return writeTail(when);
    }

private:
    // Takes the next object number and records the current offset for it. Call it directly before
    // putting that object's text: bytes written in between would make the table entry wrong.
    int newObject()
    {
        const int no = ++m_lastObject;
        if (m_offsets.size() <= std::size_t(no))
            m_offsets.resize(std::size_t(no) + 1, 0);
        m_offsets[std::size_t(no)] = uint32_t(m_offset);
        return no;
    }

    // The page tree goes first and everything after it belongs to the tail. That order lets
    // writeAppend cut the old file at the page tree's offset and lose nothing but the parts
    // rewritten here.
    bool writeTail(const std::tm& when)
    {
        m_offsets[kPagesObject] = uint32_t(m_offset);
        std::string t = "3 0 obj\r\n<<\r\n/Kids[";
        for (int i = 0; i < m_pages; ++i)
            t += format("%d 0 R ", pageObject(i));
        t += format("]\r\n/Count %d\r\n/Type /Pages\r\n>>\r\nendobj\r\n", m_pages);
        if (!put(t))
            return false;

        m_offsets[kInfoObject] = uint32_t(m_offset);
        t = format("1 0 obj\r\n<<\r\n/CreationDate (D:%04d%02d%02d%02d%02d%02d)\r\n/Producer (", when.tm_year + 1900,
                   when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
        t += kProducer;
        t += ")\r\n>>\r\nendobj\r\n";
        if (!put(t))
            return false;

        m_offsets[kCatalogObject] = uint32_t(m_offset);
        if (!put("2 0 obj\r\n<<\r\n/Type /Catalog\r\n/Pages 3 0 R\r\n>>\r\nendobj\r\n"))
            return false;

        // Taken before the table is written, since startxref must give the offset of the word xref
        // itself.
        const uint64_t xref = m_offset;
        // The count includes the free entry for object 0: a one-page file has objects 1 to 6 and
        // so says 0 7.
        t = format("xref\r\n0 %d\r\n0000000000 65535 f\r\n", m_lastObject + 1);
        t.reserve(t.size() + kXrefEntryBytes * std::size_t(m_lastObject));
        // Entries have a fixed width of 20 bytes, line break included: ten digits, a space, five
        // digits, a space, the letter and CR LF. ParsePDFXref depends on these columns.
        for (int no = 1; no <= m_lastObject; ++no)
            t += format("%010u 00000 n\r\n", m_offsets[std::size_t(no)]);
        if (!put(t))
            return false;

        t = format("trailer\r\n<<\r\n/Size %d\r\n/Root 2 0 R\r\n/Info 1 0 R\r\n/ID [", m_lastObject + 1);
        t += kDocumentId;
        t += format("]\r\n>>\r\nstartxref\r\n%llu\r\n%s\r\n", static_cast<unsigned long long>(xref),
                    std::string(kEndMarker).c_str());
        return put(t);
    }

    int m_fd;
    uint64_t m_offset = 0;
    int m_imageCount = 0;
    int m_pages = 0;
    int m_lastObject = 3;
    std::vector<uint32_t> m_offsets;
};

std::tm localNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

// The default argument is evaluated at the call, so errno is captured before the destructors of
// the caller's local objects run close and unlink.
WriteResult failed(int err = errno) { return WriteResult{WriteStatus::Failed, err}; }

// Removes the temporary file unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target)
    {
        // The temporary name sits in the target's own directory, because rename cannot move a file
        // across file systems.
        std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        // The path is stored only if the file was created, so the destructor does not unlink a
        // name that was not made here.
        if (m_fd >= 0)
            m_path = name;
    }
    ~TempFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return m_fd; }
    // Puts the finished file in place. The mode must be set because mkostemp creates the file
    // readable by its owner alone, and the sync comes before the rename so the target name does
    // not receive data still unwritten. On any failure the path stays set and the destructor
    // removes the file.
    bool commit(const std::filesystem::path& target, mode_t mode)
    {
        if (::fchmod(m_fd, mode) != 0 || ::fsync(m_fd) != 0)
            return false;
        const int fd = m_fd;
        // Cleared before close, so a failing close is not repeated by the destructor.
        m_fd = -1;
        if (::close(fd) != 0 || ::rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        m_path.clear();
        return true;
    }

private:
    int m_fd = -1;
    std::string m_path;
};

// The mode a newly created file gets: 0666 less the process's umask, read without changing it.
mode_t newFileMode()
{
    // Used if the status file cannot be opened or has no such line; it gives mode 0644.
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, f)) {
            unsigned m = 0;
            if (std::sscanf(line, "Umask: %o", &m) == 1) {
                mask = mode_t(m);
                break;
            }
        }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// Page 1 makes a new file. It is written beside the target and renamed over it only when
// complete and synced: a failed write leaves whatever file had that name before.
WriteResult writeNew(const std::filesystem::path& path, const PageImage& image, std::span<const uint8_t> data,
                     const std::tm& when)
{
    struct stat st {};
    mode_t mode = 0;
    // An existing regular file passes its permission bits on to its replacement; a directory or
    // device is refused.
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return failed(EISDIR);
        mode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        mode = newFileMode();
    } else {
        return failed();
    }
    TempFile tmp(path);
    if (tmp.fd() < 0)
        return failed();
    DocWriter doc(tmp.fd());
    if (!doc.put(kHeader) || !doc.writePage(image, data, when))
        return failed();
    if (!tmp.commit(path, mode))
        return failed();
    return WriteResult{WriteStatus::Ok, 0};
}

// The file starts with the writer's header and its information dictionary (object 1, where the
// table says) carries the own-file marker.
bool ownFile(int fd, const XrefTable& table, uint64_t size)
{
    // Requires a table accepted by ParsePDFXref, which guarantees that the entry for object 1
    // exists.
    std::string head(kHeader.size(), '\0');
    if (!readAt(fd, 0, head.data(), head.size()) || head != kHeader)
        return false;
    const uint64_t infoAt = table.offsets[kInfoObject];
    if (infoAt >= size)
        return false;
    std::string info(std::size_t(std::min<uint64_t>(size - infoAt, 256)), '\0');
    if (!readAt(fd, infoAt, info.data(), info.size()))
        return false;
    if (info.rfind("1 0 obj\r\n<<\r\n", 0) != 0)
        return false;
    const std::size_t end = info.find("endobj");
    const std::size_t producer = info.find("\r\n/Producer (");
    if (producer == std::string::npos || (end != std::string::npos && producer > end))
        return false;
    // The 13 skipped characters are the searched text itself, from its line break to the opening
    // parenthesis, so the value starts right after it.
    const std::string_view value = std::string_view(info).substr(producer + 13);
    return value.substr(0, kOwnFileMarker.size()) == kOwnFileMarker;
}

// Every page reads as the writer wrote it: a file of ours whose pages another program changed
// is not extended either (the new file would carry pages no reader of ours takes).
bool readableAsOurs(const std::filesystem::path& path)
{
    reader::FileSource src;
    return src.open(path.c_str()) == 0 && reader::readableAsOwn(src);
}

WriteResult writeAppend(const std::filesystem::path& path, const PageImage& image, std::span<const uint8_t> data,
                        uint64_t imageSizeField, const std::tm& when)
{
    Fd src(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (src.get() < 0)
        return failed();
    struct stat st {};
    if (::fstat(src.get(), &st) != 0)
        return failed();
    const auto size = uint64_t(st.st_size);
    // Table offsets are held in 32 bits, so a file of 4 GiB or more is refused.
    if (!S_ISREG(st.st_mode) || size >= (uint64_t(1) << 32))
        return failed(EINVAL);
    // The limit is tested with the caller's size field, not data.size(), and the sum is returned
    // with the status. The page limit below reports the same sum.
    if (size + imageSizeField > kMaxFileBytes)
        return WriteResult{WriteStatus::SizeLimit, int64_t(size + imageSizeField)};

    const std::size_t tailLen = std::size_t(std::min<uint64_t>(size, kTailBytes));
    std::string tail(tailLen, '\0');
    if (tailLen == 0 || !readAt(src.get(), size - tailLen, tail.data(), tailLen))
        return failed(EINVAL);
    const auto xrefOffset = ParsePDFStartXref(tail);
    if (!xrefOffset || *xrefOffset >= size)
        return failed(EINVAL);
    // Reads a bounded window from the table on. If the trailer lies beyond it, ParsePDFXref finds
    // no trailer and the append fails.
    const std::size_t xrefLen =
        std::size_t(std::min<uint64_t>(size - *xrefOffset, kTextBufferBytes + kTailBytes + 256));
    std::string xrefText(xrefLen, '\0');
    if (!readAt(src.get(), *xrefOffset, xrefText.data(), xrefLen))
        return failed();
    const auto table = ParsePDFXref(xrefText);
    if (!table)
        return failed(EINVAL);
    if (table->pages >= kMaxPages)
        return WriteResult{WriteStatus::SizeLimit, int64_t(size + imageSizeField)};
    const uint64_t pagesAt = table->offsets[kPagesObject];
    // The page tree has to lie between the header and the table, since its offset decides how much
    // of the old file is copied.
    if (pagesAt < kHeader.size() || pagesAt > *xrefOffset)
        return failed(EINVAL);
    // Objects 1 to 3 are rewritten and everything from the page tree on is replaced: that is
    // only right for a file this writer made. Another program's PDF of the same shape is left.
    if (!ownFile(src.get(), *table, size) || !readableAsOurs(path))
        return failed(EINVAL);

    TempFile tmp(path);
    if (tmp.fd() < 0)
        return failed();
    // The pages already in the file are kept byte for byte; only the tail is written anew.
    std::vector<uint8_t> chunk(std::size_t(std::min<uint64_t>(pagesAt, 1u << 20)));
    for (uint64_t at = 0; at < pagesAt;) {
        const std::size_t n = std::size_t(std::min<uint64_t>(chunk.size(), pagesAt - at));
        if (!readAt(src.get(), at, chunk.data(), n) || !writeAll(tmp.fd(), chunk.data(), n))
            return failed();
        at += n;
    }
    DocWriter doc(tmp.fd());
    // The copy ended at pagesAt, so the new image object starts where the old page tree stood.
    doc.resume(*table, pagesAt);
    if (!doc.writePage(image, data, when))
        return failed();
    if (!tmp.commit(path, st.st_mode & 07777))
        return failed();
    return WriteResult{WriteStatus::Ok, 0};
}

} // namespace

// Converts pixels to points, 72 to the inch, rounding down. An absent or negative resolution
// counts as 72 dpi, one point per pixel. The product is formed in 64 bits to avoid overflow, and
// the result is at least 1 so that a tiny image still has a page area.
int32_t pointsFor(int32_t pixels, int32_t dpi)
{
    if (dpi <= 0)
        dpi = 72;
    const int64_t pt = int64_t(pixels) * 72 / dpi;
    return int32_t(std::clamp<int64_t>(pt, 1, INT32_MAX));
}

// A page number above 1 means append after the last page present; the number itself is not used
// further. Without a given time the local clock supplies the creation date.
WriteResult writePage(const std::filesystem::path& path, int page, const PageImage& image,
                      std::span<const uint8_t> data, uint64_t imageSizeField, const std::tm* when)
{
    if (data.size() > kMaxFileBytes || image.width <= 0 || image.height <= 0)
        return WriteResult{WriteStatus::Failed, EINVAL};
    const std::tm now = when ? *when : localNow();
    return page <= 1 ? writeNew(path, image, data, now) : writeAppend(path, image, data, imageSizeField, now);
}

std::optional<uint64_t> ParsePDFStartXref(std::string_view tail)
{
    // The last occurrence counts, and the end marker must follow it.
    const std::size_t key = tail.rfind("startxref");
    if (key == std::string_view::npos)
        return std::nullopt;
    const std::size_t eof = tail.find(kEndMarker, key);
    if (eof == std::string_view::npos)
        return std::nullopt;
    std::size_t from = key + 9;
    if (tail.substr(from, 2) == "\r\n")
        from += 2;
    else if (from < tail.size() && (tail[from] == '\n' || tail[from] == '\r'))
        from += 1;
    else
        return std::nullopt;
    std::string_view digits = tail.substr(from, eof - from);
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
        digits.remove_prefix(1);
    while (!digits.empty() && (digits.back() == '\r' || digits.back() == '\n'))
        digits.remove_suffix(1);
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits must fill the whole span: from_chars stops at the first other character, so a
    // trailing space or letter is rejected, as are an empty span and a value too large for 64
    // bits.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return value;
}

// Walks the table line by line until the trailer and collects offsets by object number, which
// works because the entries stand in number order from 1. The header lines and the free entry lack
// the n in its column and are skipped.
std::optional<XrefTable> ParsePDFXref(std::string_view text, int maxObjects)
{
    XrefTable table;
    table.offsets.push_back(0);
    std::size_t at = 0;
    bool sawTrailer = false;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos)
            break;
        const std::string_view line = text.substr(at, end - at);
        at = end + 2;
        if (line.find("trailer") != std::string_view::npos) {
            sawTrailer = true;
            break;
        }
        if (line.size() <= kXrefInUseIndex || line[kXrefInUseIndex] != 'n')
            continue;
        if (table.lastObject >= maxObjects)
            return std::nullopt;
        uint32_t offset = 0;
        // All ten columns must be digits and the value must fit 32 bits; otherwise the whole table
        // is refused.
        const auto [p, ec] = std::from_chars(line.data(), line.data() + 10, offset);
        if (ec != std::errc() || p != line.data() + 10)
            return std::nullopt;
        ++table.lastObject;
        table.offsets.push_back(offset);
    }
    // A missing trailer means the text was cut short. Three fixed objects and three per page make
    // 6 the smallest count and every valid count a multiple of 3: 9 entries give (9 - 3) / 3 = 2
    // pages.
    if (!sawTrailer || table.lastObject < 6 || table.lastObject % 3 != 0)
        return std::nullopt;
    table.pages = (table.lastObject - 3) / 3;
    return table;
}

} // namespace kv::pdf
