/*
 * Recognises PDFs with one fixed layout and extracts what is needed to load a page. Reading goes
 * from the end of the file: the trailer gives the object count, startxref leads to the
 * cross-reference table, and the table gives the offset of each object. The information dictionary
 * must then carry the own-file marker before pageInfoIn parses a page's image and page objects.
 * The parsers are plain line scanners over small windows, so strict checks on counts, offsets and
 * dictionary lines surround them. Access goes through Source, backed here by a file or by memory.
 */
#include "imaging/plugins/qvimgpdf/pdfread.h"

#include "imaging/plugins/imgentry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::pdf::reader {

namespace {

// Every line-oriented parser: lines run to the next CR LF; the scan stops when none follows or
// when a line would start at or beyond `limit`. f returns false to stop.
template <typename F>
void forEachLine(std::string_view text, std::size_t limit, F&& f)
{
    std::size_t pos = 0;
    // The limit applies to where a line starts, not where it ends: with 256, a line starting at
    // 255 is still passed whole.
    while (pos < limit && pos < text.size()) {
        // Text after the last CR LF is never handed to f, so a line cut off by the end of a window
        // is not parsed as if it were complete.
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos)
            return;
        if (!f(text.substr(pos, end - pos), pos))
            return;
        pos = end + 2;
    }
}

bool has(std::string_view line, std::string_view key) { return line.find(key) != std::string_view::npos; }

// atoi: leading blanks, an optional sign, digits up to the first non-digit; held within int32.
int64_t toInt(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' || s[i] == '\f' || s[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    int64_t v = 0;
    // Capping at 2^32 after each digit keeps long digit strings from overflowing: 99999999999
    // gives 4294967296. The result can therefore exceed 32 bits, and callers clamp it or test its
    // range.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t(1) << 32);
    return negative ? -v : v;
}

std::string_view from(std::string_view line, std::size_t at, std::size_t count = std::string_view::npos)
{
    // substr throws when the start lies beyond the end; an empty view is returned instead, which
    // toInt reads as 0.
    return at < line.size() ? line.substr(at, count) : std::string_view{};
}

int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Reads up to n bytes at offset; short reads give what was read, zero-filled to n.
bool readWindow(const Source& src, uint64_t offset, std::size_t n, std::vector<uint8_t>& out)
{
    // The zeros behind a short read contain no CR LF, so the line scanners stop there. The result
    // is false just for an offset at or past the end or a read error, not for a short read.
    out.assign(n, 0);
    if (offset >= src.size())
        return false;
    const long long got = src.readAt(offset, out);
    if (got < 0)
        return false;
    return true;
}

// The view points into the buffer, so it must be used up before the buffer is filled again, as
// readLayout does several times with one buffer.
std::string_view text(const std::vector<uint8_t>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Offsets are kept in 32 bits, so files of this size or more are turned away.
constexpr uint64_t k4GiB = uint64_t(1) << 32;
// The largest cross-reference section of the writer: header lines, the free entry, 3p+3 entries.
constexpr std::size_t kXrefWindow = 64 + 20 * std::size_t(lastObjectFor(kMaxPages) + 1) + 16;

struct Layout {
    Trailer trailer;
    std::vector<uint32_t> offsets; // by object number, [0] unused
    int pages = 0;
};

// The tail, trailer and cross-reference table. nullopt when the file does not have the writer's
// layout; `declaredPages` says whether /Size was one of ours at all.
std::optional<Layout> readLayout(const Source& src, bool& declaredOurs)
{
    declaredOurs = false;
    const uint64_t size = src.size();
    std::vector<uint8_t> buf;
    // The lower bound keeps size - 256 from wrapping below zero.
    if (size < 256 || size >= k4GiB || !readWindow(src, size - 256, 256, buf))
        return std::nullopt;
    Layout l;
    l.trailer = ParsePDFTrailer(text(buf));
    const int64_t s = l.trailer.size;
    // A file of p pages has 3p + 3 objects, and /Size also counts the free entry: one page gives
    // 7, and (7 - 4) / 3 = 1. Any other remainder or too many pages means another layout.
    if (s - 4 <= 0 || (s - 4) % 3 != 0 || (s - 4) / 3 > kMaxPages)
        return std::nullopt;
    declaredOurs = true;
    if (!readWindow(src, size - kTailBytes, kTailBytes, buf))
        return std::nullopt;
    const auto xref = ParsePDFStartXref(text(buf));
    // An offset at or past the end would make the subtraction for the window size meaningless.
    if (!xref || *xref >= size)
        return std::nullopt;
    // Sized from /Size and from the file's own table alike: the whole section of the largest file.
    const std::size_t window = std::size_t(std::min<uint64_t>(size - *xref, kXrefWindow));
    if (!readWindow(src, *xref, window, buf))
        return std::nullopt;
    // The limit is the object count of the largest accepted file, so a table with more entries is
    // rejected while it is being read.
    auto offsets = ParsePDFXref(text(buf), std::size_t(lastObjectFor(kMaxPages)));
    if (!offsets)
        return std::nullopt;
    const std::size_t count = offsets->size() - 1;
    // The entries found in the table must agree with /Size, so later code can index offsets by 3 *
    // page + 3 for each page up to the last.
    if (count < 6 || (count - 3) % 3 != 0 || int64_t(count) + 1 != s)
        return std::nullopt;
    l.pages = int((count - 3) / 3);
    l.offsets = std::move(*offsets);
    return l;
}

// Digits only (the writer's numbers carry no sign, blank or fraction), at most ten of them.
bool plainNumber(std::string_view s, int64_t& v)
{
    // Ten digits reach at most 9999999999, which fits in 64 bits, so the loop cannot overflow.
    if (s.empty() || s.size() > 10)
        return false;
    v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

// substr shortens to what is there, so a line shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The image dictionary in the writer's own vocabulary: every line one the writer makes, each key
// once, and only the combinations it writes (no filter, the fax filter with its /Decode and
// /DecodeParms, or DCT; grey or RGB; 1 or 8 bits). A file that passes the layout tests but says
// anything else (another filter, colour space, depth or /Decode, a key the writer never writes)
// was made or changed by another program, and reading it as if it were ours gives wrong pixels.
bool writerImageDict(std::string_view dict, int objectNo)
{
    // One bit for each key, so that the set of keys found can be compared with the exact set each
    // kind of image needs.
    enum : unsigned { kType = 1, kSubtype = 2, kName = 4, kFilter = 8, kWidth = 16, kHeight = 32, kBits = 64,
                      kSpace = 128, kLength = 256, kDecode = 512, kParms = 1024 };
    unsigned seen = 0;
    bool fax = false, dct = false, rgb = false;
    int64_t width = 0, bits = 0, columns = -1;
    int step = 0; // 0 the object line, 1 "<<", 2 the keys, 3 "stream" after ">>", 4 done
    bool ok = true;
    // A key seen twice fails the dictionary, because ParsePDFImageDict would let a later line
    // override or multiply an earlier value.
    auto once = [&](unsigned key) {
        if (seen & key)
            ok = false;
        seen |= key;
    };
    // Like the looser parser, this takes lines that start in the first 256 bytes; if the stream
    // line lies further on, step never reaches 4 and the dictionary is refused.
    forEachLine(dict, 256, [&](std::string_view line, std::size_t) {
        int64_t v = 0;
        switch (step) {
        case 0:
            // The number must be the one the caller derived from the page, so an offset that leads
            // to another object is caught: page 2 expects "7 0 obj".
            ok = line == std::to_string(objectNo) + " 0 obj";
            break;
        case 1: ok = line == "<<"; break;
        case 3: ok = line == "stream"; break;
        default:
            if (line == ">>") {
                // Returns at once so that the increment below does not skip the stream step. Key
                // lines also return before it, which keeps step at 2 until the dictionary closes.
                step = 3;
                return true;
            }
            if (line == "/Type /XObject")
                once(kType);
            else if (line == "/Subtype /Image")
                once(kSubtype);
            else if (startsWith(line, "/Name /im") && plainNumber(line.substr(9), v))
                once(kName);
            else if (line == "/Filter /DCTDecode" || line == "/Filter /CCITTFaxDecode") {
                once(kFilter);
                dct = line == "/Filter /DCTDecode";
                fax = !dct;
            } else if (startsWith(line, "/Width ") && plainNumber(line.substr(7), width))
                once(kWidth);
            else if (startsWith(line, "/Height ") && plainNumber(line.substr(8), v))
                once(kHeight);
            else if (line == "/BitsPerComponent 1" || line == "/BitsPerComponent 8") {
                once(kBits);
                // The line has just been matched in full, so its last character is 1 or 8.
                bits = line.back() - '0';
            } else if (line == "/ColorSpace /DeviceGray" || line == "/ColorSpace /DeviceRGB") {
                once(kSpace);
                rgb = line == "/ColorSpace /DeviceRGB";
            } else if (startsWith(line, "/Length ") && plainNumber(line.substr(8), v))
                once(kLength);
            else if (line == "/Decode [ 1 0 ]")
                once(kDecode);
            else if (startsWith(line, "/DecodeParms << /K ")) {
                once(kParms);
                // The prefix is 19 characters long. From "-1 /Columns 1728 /BlackIs1 true >>" the
                // /K value is cut from the front, then the closing and the optional /BlackIs1 from
                // the back, which leaves "/Columns 1728".
                std::string_view rest = line.substr(19);
                if (startsWith(rest, "0 ") || startsWith(rest, "1 "))
                    rest.remove_prefix(2);
                else if (startsWith(rest, "-1 "))
                    rest.remove_prefix(3);
                else
                    ok = false;
                if (rest.size() >= 3 && rest.substr(rest.size() - 3) == " >>")
                    rest.remove_suffix(3);
                else
                    ok = false;
                if (rest.size() >= 15 && rest.substr(rest.size() - 15) == " /BlackIs1 true")
                    rest.remove_suffix(15);
                if (!startsWith(rest, "/Columns ") || !plainNumber(rest.substr(9), columns))
                    ok = false;
            } else
                ok = false;
            return ok;
        }
        ++step;
        return ok && step < 4;
    });
    // Without step 4 the scan ended before the stream line, so the keys seen may be incomplete.
    if (!ok || step != 4)
        return false;
    constexpr unsigned kAlways = kType | kSubtype | kName | kWidth | kHeight | kBits | kSpace | kLength;
    // A fax image must have its filter, /Decode and /DecodeParms together, be 1-bit grey, and code
    // its rows at the width of the image.
    if (fax)
        return seen == (kAlways | kFilter | kDecode | kParms) && bits == 1 && !rgb && columns == width;
    if (seen != (kAlways | (dct ? kFilter : 0u)))
        return false;
    // 8 bits go with grey or RGB, filtered by DCT or not; 1 bit is left for unfiltered grey.
    return bits == 8 || (!dct && !rgb);
}

// The information dictionary carries the own-file marker.
bool ownInfo(const Source& src, const Layout& layout)
{
    const int64_t info = layout.trailer.info;
    // Slot 0 is not an object, hence the lower bound of 1. An unusable table entry holds
    // UINT32_MAX, which is past the end of any accepted file and fails here as well.
    if (info < 1 || uint64_t(info) >= layout.offsets.size() || layout.offsets[std::size_t(info)] >= src.size())
        return false;
    std::vector<uint8_t> buf;
    return readWindow(src, layout.offsets[std::size_t(info)], 1024, buf) && ParsePDFProducer(text(buf));
}

} // namespace

// ---- sources ----------------------------------------------------------------------------------

FileSource::~FileSource()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int FileSource::open(const char* path)
{
    // Returns 0 or an errno value, which GetProducer passes on in its failure.
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return errno ? errno : EIO;
    struct stat st {};
    // Opening a directory for reading can succeed, so the type is tested as well; the other code
    // needs a fixed size and reads at offsets.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Taken before close, which may change errno.
        const int err = errno ? errno : EISDIR;
        ::close(fd_);
        // Marks the descriptor as gone, so the destructor does not close it a second time.
        fd_ = -1;
        return err;
    }
    size_ = uint64_t(st.st_size);
    return 0;
}

long long FileSource::readAt(uint64_t offset, std::span<uint8_t> out) const
{
    std::size_t done = 0;
    while (done < out.size()) {
        // pread takes its own offset and leaves the file position alone, so reads at different
        // offsets do not depend on each other. It may return less than asked, hence the loop.
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of file: the count so far is returned, and the caller sees the short read by
        // comparing it with what it asked for.
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return (long long)done;
}

long long MemorySource::readAt(uint64_t offset, std::span<uint8_t> out) const
{
    // Tested first so that the subtraction below cannot wrap.
    if (offset >= bytes_.size())
        return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - std::size_t(offset));
    std::copy_n(bytes_.data() + offset, n, out.data());
    return (long long)n;
}

// ---- parsers ----------------------------------------------------------------------------------

Trailer ParsePDFTrailer(std::string_view lastBytes)
{
    Trailer t;
    // The last bytes usually begin in the middle of a line; that fragment is scanned too, but it
    // matters just when it contains one of the keys.
    forEachLine(lastBytes, 256, [&](std::string_view line, std::size_t) {
        if (has(line, "startxref"))
            return false;
        // The key is searched anywhere in the line, but the number is read from column 6, so the
        // line has to start with the key: "/Size 7" gives 7. If the key occurs again, the later
        // line wins.
        if (has(line, "/Size "))
            t.size = toInt(from(line, 6, 20));
        if (has(line, "/Info "))
            t.info = toInt(from(line, 6));
        return true;
    });
    return t;
}

std::optional<uint64_t> ParsePDFStartXref(std::string_view tail)
{
    const std::size_t key = tail.find("startxref");
    if (key == std::string_view::npos)
        return std::nullopt;
    const std::size_t lineEnd = tail.find("\r\n", key);
    const std::size_t eof = tail.find(kEndMarker, key);
    // The end marker must come after the line break, or the length computed below would wrap to a
    // huge value.
    if (lineEnd == std::string_view::npos || eof == std::string_view::npos || eof < lineEnd + 2)
        return std::nullopt;
    std::string_view number = tail.substr(lineEnd + 2, eof - lineEnd - 2);
    while (!number.empty() && (number.front() == ' ' || number.front() == '\t'))
        number.remove_prefix(1);
    // Rules out a sign or a further line break, which toInt would accept.
    if (number.empty() || number.front() < '0' || number.front() > '9')
        return std::nullopt;
    const int64_t v = toInt(number);
    // toInt stops at 2^32, which is this very limit, so a number with too many digits is refused
    // and not mistaken for a valid offset.
    if (v < 0 || v >= int64_t(k4GiB))
        return std::nullopt;
    return uint64_t(v);
}

std::optional<std::vector<uint32_t>> ParsePDFXref(std::string_view text, std::size_t maxObjects)
{
    // Slot 0 stands for the free entry, so that the index equals the object number.
    std::vector<uint32_t> offsets(1, 0);
    bool tooMany = false;
    forEachLine(text, text.size(), [&](std::string_view line, std::size_t) {
        if (has(line, "trailer"))
            return false;
        // An entry is ten digits, a blank, five digits, a blank and the type letter, which puts
        // the letter at index 17. Free entries are skipped without taking a slot, so the numbering
        // holds as long as object 0 is the only free one.
        if (line.size() > 17 && line[17] == 'n') {
            // The size includes slot 0, so exactly maxObjects entries fit and the next one rejects
            // the table.
            if (offsets.size() > maxObjects) {
                tooMany = true;
                return false;
            }
            const int64_t v = toInt(line.substr(0, 10));
            // An offset out of range keeps its slot with a value past any accepted file, so the
            // objects after it are not renumbered and users of this one fail their bounds test.
            offsets.push_back(v < 0 || v >= int64_t(k4GiB) ? UINT32_MAX : uint32_t(v));
        }
        return true;
    });
    if (tooMany)
        return std::nullopt;
    return offsets;
}

void ParsePDFImageDict(std::string_view text, PDFImageInfo& info)
{
    forEachLine(text, 256, [&](std::string_view line, std::size_t start) {
        if (has(line, "stream")) {
            // "stream" and its CR LF take 8 bytes, so the data begins that far after the start of
            // the line. The offset counts from the start of the window, and pageInfoIn adds the
            // object's position.
            info.dataOffset = int32_t(start + 8);
            return false;
        }
        if (has(line, "/Width "))
            info.width = clamp32(toInt(from(line, 7)));
        if (has(line, "/Height "))
            info.height = clamp32(toInt(from(line, 8)));
        if (has(line, "/BitsPerComponent ")) {
            // The key with its blank is 18 characters long, so index 18 is the depth digit. A
            // missing or non-numeric one gives 0, which pageInfoIn refuses as an unknown depth.
            const char d = line.size() > 18 ? line[18] : '0';
            info.bitsPerPixel *= (d >= '0' && d <= '9') ? d - '0' : 0;
        }
        // The depth is a product, so the two lines may come in either order: starting from 1, 8
        // bits in RGB give 1 * 8 * 3 = 24.
        if (has(line, "/DeviceRGB"))
            info.bitsPerPixel *= 3;
        if (has(line, "/DecodeParms << /K 0"))
            info.filter = kMH;
        else if (has(line, "/DecodeParms << /K 1"))
            info.filter = kMR;
        else if (has(line, "/DecodeParms << /K -1"))
            info.filter = kMMR;
        else if (has(line, "/DCTDecode"))
            info.filter = kJpeg;
        if (has(line, "/BlackIs1 true"))
            info.blackIs1 = 1;
        // Must follow the filter tests, as it refines a kMH that may have been set from this same
        // line.
        if (info.filter == kMH && has(line, "/EndOfLine true"))
            info.filter = kMHEol;
        if (has(line, "/Length "))
            info.length = clamp32(toInt(from(line, 8)));
        return true;
    });
}

bool ParsePDFPage(std::string_view text, PDFImageInfo& info)
{
    int64_t w = 0, h = 0;
    forEachLine(text, 256, [&](std::string_view line, std::size_t) {
        if (has(line, "/Contents "))
            return false;
        if (has(line, "/MediaBox [ 0 0 ")) {
            // The key is 16 characters long, so rest starts at the page width: "612 792 ]" gives w
            // = 612, and the number after the first blank gives h = 792.
            const std::string_view rest = from(line, 16);
            w = toInt(rest);
            const std::size_t blank = rest.find(' ');
            h = blank == std::string_view::npos ? 0 : toInt(rest.substr(blank + 1));
        }
        return true;
    });
    // Keeps a missing or empty box from dividing by zero below.
    if (w <= 0 || h <= 0)
        return false;
    // Box units are 1/72 inch, so 1700 pixels across 612 units are 1700 * 72 / 612 = 200 dpi. The
    // pixel size must already be in info, so the image dictionary is parsed first.
    info.xDpi = clamp32(int64_t(info.width) * 72 / w);
    info.yDpi = clamp32(int64_t(info.height) * 72 / h);
    return true;
}

bool ParsePDFProducer(std::string_view text)
{
    bool own = false;
    forEachLine(text, 256, [&](std::string_view line, std::size_t) {
        if (line.size() >= 256 || has(line, "endobj"))
            return false;
        const std::size_t key = line.find("/Producer (");
        if (key != std::string_view::npos) {
            // The closing bracket must follow within 20 characters of the opening one. An unclosed
            // or empty value ends the scan as not own, even after an earlier match.
            const std::string_view window = from(line, key + 11, 20);
            const std::size_t close = window.find(')');
            if (close == std::string_view::npos || close == 0) {
                own = false;
                return false;
            }
            // The marker counts just inside the brackets, and a later /Producer line replaces the
            // answer of an earlier one.
            own = window.substr(0, close).find(kOwnFileMarker) != std::string_view::npos;
        }
        return true;
    });
    return own;
}

// ---- identification ---------------------------------------------------------------------------

ProducerResult GetProducer(const Source& src)
{
    ProducerResult r;
    const uint64_t size = src.size();
    if (size >= k4GiB)
        return r;
    if (size < 256) {
        r.failure = Failure{IMG_ERR_READ, "GetProducer", "Point03", 0};
        return r;
    }
    bool declaredOurs = false;
    const auto layout = readLayout(src, declaredOurs);
    // A file with another layout is an ordinary answer, not an error, so the result carries no
    // failure of its own.
    if (!layout)
        return r;
    const int64_t info = layout->trailer.info;
    if (info < 1 || uint64_t(info) >= layout->offsets.size() || layout->offsets[std::size_t(info)] >= size) {
        r.failure = Failure{IMG_ERR_READ, "GetProducer", "Point13", 0};
        return r;
    }
    std::vector<uint8_t> buf;
    if (!readWindow(src, layout->offsets[std::size_t(info)], 1024, buf))
        return r;
    // Set once the information dictionary could be read, which separates a marker that was looked
    // for and not found from a check that never got that far.
    r.reached = true;
    r.own = ParsePDFProducer(text(buf));
    return r;
}

ProducerResult GetProducer(const char* path)
{
    // The scan stops at 260 characters, so a path without an end in that range gives 260 and is
    // refused with the empty one.
    const std::size_t n = strnlen(path, 260);
    if (n < 1 || n > 259)
        return ProducerResult{false, false, Failure{IMG_ERR_PARAM, "GetProducer", "Point01", 0}};
    FileSource src;
    if (int err = src.open(path))
        return ProducerResult{false, false, Failure{IMG_ERR_OPEN, "GetProducer", "Point02", err}};
    return GetProducer(src);
}

// ---- page information -------------------------------------------------------------------------

namespace {

// One page of a file whose layout and own-file marker were found.
Outcome pageInfoIn(const Source& src, const Layout& layout, int page, const char* function,
                   PageInfo& out)
{
    out = PageInfo{};
    auto refuse = [function](const char* point) { return Failure{IMG_ERR_READ, function, point, 0}; };
    // Filled in before the page number is tested, so a caller asking for a page out of range still
    // learns how many there are.
    out.totalPages = layout.pages;
    if (page < 1 || page > layout.pages)
        return Failure{IMG_ERR_PARAM, function, "Point01", 0};
    const uint64_t size = src.size();
    // Objects 1 to 3 belong to the whole file and each page adds three: page 1 has its image in
    // object 4 and its page object in 6. readLayout has matched the table size to the page count,
    // so both indexes exist.
    const uint32_t imageAt = layout.offsets[std::size_t(3 * page + 1)];
    const uint32_t pageAt = layout.offsets[std::size_t(3 * page + 3)];
    if (imageAt >= size)
        return refuse("Point13");
    if (pageAt >= size)
        return refuse("Point15");

    std::vector<uint8_t> buf;
    if (!readWindow(src, imageAt, 512, buf))
        return refuse("Point14");
    PDFImageInfo& info = out.image;
    ParsePDFImageDict(text(buf), info);
    // The loose parser above fills info; this strict pass decides whether those values may be
    // used.
    if (!writerImageDict(text(buf), 3 * page + 1))
        return refuse("Point14");
    const bool knownFilter = info.filter == kNone || (info.filter >= kMHEol && info.filter <= kMMR) || info.filter == kJpeg;
    const bool knownDepth = info.bitsPerPixel == 1 || info.bitsPerPixel == 4 || info.bitsPerPixel == 8 ||
                            info.bitsPerPixel == 24;
    // The fax codec and the bitmap header take 16-bit sides; the writer never makes larger pages.
    if (info.dataOffset <= 0 || info.length <= 0 || info.width <= 0 || info.height <= 0 || info.width > 0xFFFF ||
        info.height > 0xFFFF || !knownFilter || !knownDepth)
        return refuse("Point14");
    out.dataOffset = uint64_t(imageAt) + uint64_t(info.dataOffset);
    // The sum is taken in 64 bits, so a large length cannot wrap round and appear to fit.
    if (out.dataOffset + uint64_t(info.length) > size)
        return refuse("Point14");
    // Raw rows must all be present, since loadUncompressed steps through them without looking at
    // the length: 100 by 50 pixels at 1 bit need 13 * 50 = 650 bytes. Coded data has no size that
    // could be worked out here.
    if (info.filter == kNone &&
        uint64_t(info.length) < uint64_t(info.height) * ((uint64_t(info.bitsPerPixel) * uint64_t(info.width) + 7) / 8))
        return refuse("Point14");

    if (!readWindow(src, pageAt, 256, buf) || !ParsePDFPage(text(buf), info))
        return refuse("Point16");
    return std::nullopt;
}

// The layout, when the file has the writer's and carries the own-file marker: only the writer's
// own files are read, as another program's PDF of the same shape may say anything in its
// dictionaries.
std::optional<Layout> ownLayout(const Source& src)
{
    bool declaredOurs = false;
    auto layout = readLayout(src, declaredOurs);
    if (!layout || !ownInfo(src, *layout))
        return std::nullopt;
    return layout;
}

} // namespace

Outcome readPageInfo(const Source& src, int page, const char* function, PageInfo& out)
{
    const auto layout = ownLayout(src);
    if (!layout) {
        // Clears values from an earlier call, as pageInfoIn does on its own path.
        out = PageInfo{};
        return Failure{IMG_ERR_READ, function, "Point13", 0};
    }
    return pageInfoIn(src, *layout, page, function, out);
}

bool readableAsOwn(const Source& src)
{
    const auto layout = ownLayout(src);
    if (!layout)
        return false;
    PageInfo info;
    // The layout is read once and shared by the pages; the first page that fails settles the
    // answer. Dictionaries and sizes are checked, but no pixel data is decoded.
    for (int page = 1; page <= layout->pages; ++page)
        if (pageInfoIn(src, *layout, page, "", info))
            return false;
    return true;
}

LONG dpiToPpm(int32_t dpi)
{
    const uint32_t d = uint32_t(dpi);
    uint32_t ppm = d * 3937u / 100u;
    // One metre is 39.37 inches. The second product keeps one more decimal digit, which decides
    // the rounding: 96 dpi gives 3779 with a next digit of 5, so 3780.
    if ((d * 39370u / 100u) % 10u >= 5u)
        ++ppm;
    return LONG(ppm);
}

BITMAPINFOHEADER pageHeader(const PDFImageInfo& info)
{
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = info.width;
    h.biHeight = info.height;
    h.biPlanes = 1;
    h.biBitCount = WORD(info.bitsPerPixel);
    h.biCompression = BI_RGB;
    // Computed in 64 bits and then capped, because a page of 65535 by 65535 pixels at 24 bits
    // needs about 12.9 billion bytes, more than the 32-bit field can hold.
    const uint64_t image = (uint64_t(info.bitsPerPixel) * uint64_t(info.width) + 31) / 32 * 4 * uint64_t(info.height);
    h.biSizeImage = DWORD(std::min<uint64_t>(image, UINT32_MAX));
    h.biXPelsPerMeter = dpiToPpm(info.xDpi);
    h.biYPelsPerMeter = dpiToPpm(info.yDpi);
    return h;
}

int kindOf(int32_t filter)
{
    switch (filter) {
    case kNone: return IMG_KIND_NONE;
    case kMHEol: return IMG_KIND_CCITT_RLE;
    case kMH: return IMG_KIND_MH;
    case kMR: return IMG_KIND_MR;
    case kMMR: return IMG_KIND_MMR;
    case kJpeg: return IMG_KIND_JPEG;
    // An unknown filter gets a kind of its own here and is not an error; refusing it is left to
    // pageInfoIn and loadPage.
    default: return IMG_KIND_OTHER;
    }
}

} // namespace kv::pdf::reader
