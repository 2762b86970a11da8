// Pages the image-file service does not read, for the refresh: KVP containers through the KVP COM
// class, PDF files of other writers through Ghostscript (its safe mode, the file handed over as a
// defined string, never as program text).

#include "filing/control/zuvforeign_p.h"
#include "filing/control/zuvkvpfile_p.h"
#include "filing/control/zuvkvporient.h"

#include "imaging/thumbnails/zuvutil.h"
#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace zuvctl {

namespace {

std::string extensionOf(const char* path)
{
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    if (!dot || (slash && dot < slash)) return {};
    return dot + 1;
}

bool isKvp(const char* path) { return kv::paths::equalsIgnoringCase(extensionOf(path), "kvp"); }
bool isPdf(const char* path) { return kv::paths::equalsIgnoringCase(extensionOf(path), "pdf"); }

// The resolution PDF pages are drawn at for thumbnails: an A4 page comes out about 280 pixels
// high, enough for the catalog's 240-pixel thumbnails.
constexpr int kPdfDpi = 24;
// The resolution PDF pages are drawn at as whole pages (for page files of their own).
constexpr int kPdfPageDpi = 150;
// KVP pages carry no resolution this reader sees: they are taken as scanned at 200 dpi.
constexpr int kKvpDpi = 200;

std::vector<std::string> ghostscript(std::vector<std::string> options, const char* path)
{
    std::vector<std::string> argv {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", std::string("-sFile=") + path,
                                   std::string("--permit-file-read=") + path};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// The page count a PDF states in its page tree: the greatest /Count of its /Type /Pages
// dictionaries (the root's), when they are written in the clear; 0 when none is found (a file
// whose objects are all compressed, or no PDF).
int statedPageCount(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    char head[5] = {};
    const bool pdf = std::fread(head, 1, 5, f) == 5 && std::memcmp(head, "%PDF-", 5) == 0;
    std::string data;
    if (pdf) {
        std::vector<char> buffer(1 << 16);
        while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), f)) {
            data.append(buffer.data(), n);
            if (data.size() > (size_t(64) << 20)) {  // a large file is left to Ghostscript
                data.clear();
                break;
            }
        }
    }
    std::fclose(f);
    int best = 0;
    for (size_t at = data.find("/Type"); at != std::string::npos; at = data.find("/Type", at + 5)) {
        size_t p = at + 5;
        while (p < data.size() && std::isspace(static_cast<unsigned char>(data[p]))) ++p;
        if (data.compare(p, 6, "/Pages") != 0) continue;
        // The dictionary around it: from its opening "<<" to its closing ">>".
        const size_t open = data.rfind("<<", at);
        const size_t close = data.find(">>", at);
        if (open == std::string::npos || close == std::string::npos) continue;
        const size_t count = data.find("/Count", open);
        if (count == std::string::npos || count > close) continue;
        size_t d = count + 6;
        while (d < close && std::isspace(static_cast<unsigned char>(data[d]))) ++d;
        int n = 0, digits = 0;
        while (d < close && std::isdigit(static_cast<unsigned char>(data[d])) && digits < 6) {
            n = n * 10 + (data[d++] - '0');
            ++digits;
        }
        best = std::max(best, n);
    }
    return best;
}

int pdfPageCount(const char* path)
{
    if (const int stated = statedPageCount(path); stated > 0) return stated;
    kv::process::StartOptions so;
    so.stderrPath = "/dev/null";
    so.stdinPath = "/dev/null";
    auto out = kv::process::capture(
        ghostscript({"-dNODISPLAY", "-c", "File (r) file runpdfbegin pdfpagecount = quit"}, path), so);
    if (!out || out->exitCode != 0) return 0;
    // The count is the last line Ghostscript writes.
    std::string text = out->text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t line = text.find_last_of('\n');
    const std::string last = line == std::string::npos ? text : text.substr(line + 1);
    if (last.empty() || last.size() > 6 || !std::all_of(last.begin(), last.end(), ::isdigit)) return 0;
    return std::stoi(last);
}

int kvpPageCount(const char* path)
{
    ZuvKvpFile kvp(path, 1);
    long n = 0;
    if (!kvp.open || kvp.file->GetPageCount(&n) < 0) return 0;
    return int(std::max(0L, n));
}

// A page picture as rows of 24-bit pixels, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * 3 per row
};

// Fits the picture into side (area averages, so a page of text comes out grey, not speckled),
// as a bottom-up 24-bit image.
int fitInto(const Picture& p, int side, CZuvImage* out)
{
    if (p.width < 1 || p.height < 1) return -5;
    int w = side, h = side;
    if (p.width >= p.height) h = std::max(1, int(int64_t(side) * p.height / p.width));
    else w = std::max(1, int(int64_t(side) * p.width / p.height));
    w = std::min(w, p.width);
    h = std::min(h, p.height);
    const unsigned long stride = (unsigned long)((w * 3 + 3) & ~3);
    IMVESSA_ERR e {};
    out->FreeMemory(3);
    if (out->GetMemory(CZuvImage::kHeaderBlock, 40, e) != 1 ||
        out->GetMemory(CZuvImage::kPixelBlock, stride * (unsigned long)h, e) != 1) {
        out->FreeMemory(3);
        return -4;
    }
    unsigned long size = 0;
    auto* header = static_cast<BITMAPINFOHEADER*>(out->GetAddress(CZuvImage::kHeaderBlock, size, e));
    std::memset(header, 0, 40);
    header->biSize = 40;
    header->biWidth = w;
    header->biHeight = h;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biSizeImage = DWORD(stride * (unsigned long)h);
    auto* bits = static_cast<uint8_t*>(out->GetAddress(CZuvImage::kPixelBlock, size, e));
    std::memset(bits, 0, stride * (unsigned long)h);
    for (int y = 0; y < h; ++y) {
        const int y0 = int(int64_t(y) * p.height / h), y1 = std::max(y0 + 1, int(int64_t(y + 1) * p.height / h));
        uint8_t* row = bits + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const int x0 = int(int64_t(x) * p.width / w), x1 = std::max(x0 + 1, int(int64_t(x + 1) * p.width / w));
            uint64_t sum[3] = {};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += p.rgb[(size_t(sy) * p.width + sx) * 3 + c];
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            row[x * 3 + 0] = uint8_t(sum[2] / n);  // blue first
            row[x * 3 + 1] = uint8_t(sum[1] / n);
            row[x * 3 + 2] = uint8_t(sum[0] / n);
        }
    }
    return 0;
}

// Reads a binary PPM ("P6", maxval 255) as written by Ghostscript's ppmraw device.
bool readPpm(const std::string& data, Picture& p)
{
    size_t at = 0;
    auto token = [&]() -> std::string {
        while (at < data.size()) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
                ++at;
            } else {
                break;
            }
        }
        const size_t start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        return data.substr(start, at - start);
    };
    if (token() != "P6") return false;
    const std::string w = token(), h = token(), max = token();
    if (w.empty() || h.empty() || max != "255" || w.size() > 6 || h.size() > 6) return false;
    if (!std::all_of(w.begin(), w.end(), ::isdigit) || !std::all_of(h.begin(), h.end(), ::isdigit)) return false;
    ++at;  // the one white space after the header
    p.width = std::stoi(w);
    p.height = std::stoi(h);
    const size_t bytes = size_t(p.width) * size_t(p.height) * 3;
    if (p.width < 1 || p.height < 1 || data.size() < at + bytes) return false;
    p.rgb.assign(data.begin() + long(at), data.begin() + long(at + bytes));
    return true;
}

int pdfPicture(const char* path, int page, int dpi, Picture& p)
{
    kv::process::StartOptions so;
    so.stderrPath = "/dev/null";
    so.stdinPath = "/dev/null";
    const std::string n = std::to_string(page);
    std::vector<std::string> argv {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
                                   "-r" + std::to_string(dpi), "-dFirstPage=" + n, "-dLastPage=" + n,
                                   "-sOutputFile=-", "--", path};
    auto out = kv::process::capture(argv, so);
    if (!out || out->exitCode != 0 || !readPpm(out->text, p)) return -5;
    return 0;
}

// The picture turned clockwise by `quarters` quarter turns.
void turnClockwise(Picture& p, int quarters)
{
    quarters = ((quarters % 4) + 4) % 4;
    if (quarters == 0) return;
    const int w = p.width, h = p.height;
    const int tw = quarters == 2 ? w : h, th = quarters == 2 ? h : w;
    std::vector<uint8_t> out(p.rgb.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int tx = 0, ty = 0;
            if (quarters == 1) {
                tx = h - 1 - y;
                ty = x;
            } else if (quarters == 2) {
                tx = w - 1 - x;
                ty = h - 1 - y;
            } else {
                tx = y;
                ty = w - 1 - x;
            }
            std::memcpy(&out[(size_t(ty) * size_t(tw) + size_t(tx)) * 3],
                        &p.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3], 3);
        }
    p.rgb.swap(out);
    p.width = tw;
    p.height = th;
}

// What a container page's image head says about showing its rows: the quarter-turn code the page
// operations set (the page shows turned clockwise by that many quarter turns), and, for a
// two-colour page, whether a set bit is black (colour kind 1) or white (kind 0).
struct KvpShow {
    int quarters = 0;
    bool setBitBlack = false;
};
KvpShow kvpShow(const char* path, int page)
{
    KvpShow show;
    std::ifstream in(path, std::ios::binary);
    if (!in) return show;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int code = zuv_KvpPageOrientation(data, page);
    show.quarters = code >= 0 && code <= 3 ? code : 0;
    show.setBitBlack = zuv_KvpPageColourKind(data, page) == 1;
    return show;
}

int kvpPicture(const char* path, int page, Picture& p, int& bits)
{
    ZuvKvpFile kvp(path, 1);
    if (!kvp.open) return -5;
    IKvpPage* pg = nullptr;
    long kind = 0, status = 0;
    if (kvp.file->GetImageIF(page, &pg, &kind, &status) < 0 || !pg) return -5;
    struct Release {
        IKvpPage* p;
        ~Release() { p->Release(); }
    } release {pg};
    long w = 0, h = 0, b = 0;
    if (pg->GetSize(&w, &h, 0) < 0 || pg->GetBitCount(&b) < 0 || w < 1 || h < 1 || w > 30000 || h > 30000) return -5;
    if (b != 1 && b != 4 && b != 8 && b != 24) return -5;
    const size_t stride = (size_t(w) * size_t(b) + 31) / 32 * 4;
    std::vector<uint8_t> rows;
    try {
        rows.resize(stride * size_t(h));
        p.rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) {
        return -4;
    }
    if (pg->ReadImage(nullptr, rows.data(), 0, &status) < 0) return -5;
    p.width = int(w);
    p.height = int(h);
    bits = int(b);
    const KvpShow show = kvpShow(path, page);
    for (long y = 0; y < h; ++y) {
        const uint8_t* src = rows.data() + size_t(h - 1 - y) * stride;  // stored bottom-up
        uint8_t* dst = p.rgb.data() + size_t(y) * size_t(w) * 3;
        for (long x = 0; x < w; ++x) {
            uint8_t r, g, bl;
            if (b == 24) {
                bl = src[x * 3];
                g = src[x * 3 + 1];
                r = src[x * 3 + 2];
            } else if (b == 1) {
                // Rows come as stored: a set bit is white, or black on a page of colour kind 1.
                const bool set = (src[x / 8] & (0x80 >> (x % 8))) != 0;
                r = g = bl = set != show.setBitBlack ? 255 : 0;
            } else if (b == 4) {
                const uint8_t v = (x % 2 ? src[x / 2] & 0x0F : src[x / 2] >> 4);
                r = g = bl = uint8_t(v * 17);
            } else {
                r = g = bl = src[x];
            }
            dst[x * 3] = r;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = bl;
        }
    }
    // The rows are stored as scanned; the page is shown as it was turned since.
    turnClockwise(p, show.quarters);
    return 0;
}

} // namespace

bool IsForeignKind(const char* path) { return isKvp(path) || isPdf(path); }

int ForeignPageCount(const char* path)
{
    if (!path || !IsForeignKind(path)) return 0;
    static kv::fileops::FileMemo counted;
    const kv::fileops::FileMemo::Stamp stamp = kv::fileops::FileMemo::stampOf(path);
    if (!stamp.valid) return 0;
    if (const auto known = counted.recall(path, stamp)) return int(*known);
    const int pages = isKvp(path) ? kvpPageCount(path) : pdfPageCount(path);
    counted.keep(path, stamp, pages);
    return pages;
}

int ForeignPagePicture(const char* path, int page, int side, CZuvImage* out, ZUV_FILEINF* info)
{
    if (!path || !out || page < 1 || side < 1 || !IsForeignKind(path)) return -5;
    const int total = ForeignPageCount(path);
    if (page > total) return -5;
    Picture p;
    int bits = 24;
    int dpi = kPdfDpi;
    const int r = isKvp(path) ? kvpPicture(path, page, p, bits) : pdfPicture(path, page, kPdfDpi, p);
    if (r != 0) return r;
    if (isKvp(path)) dpi = kKvpDpi;
    if (info) {
        info->totalPages = uint16_t(std::min(total, 0xFFFF));
        info->colourBits = int16_t(bits);
        info->width = uint32_t(p.width);
        info->height = uint32_t(p.height);
        const int ppm = int(dpi * 10000 / 254);
        info->paperCode = uint8_t(zuv_FLGetPapersz(p.width, p.height, ppm, ppm));
    }
    return fitInto(p, side, out);
}

HGLOBAL ForeignPageDib(const char* path, int page)
{
    if (!path || page < 1 || !IsForeignKind(path) || page > ForeignPageCount(path)) return 0;
    Picture p;
    int bits = 24;
    const int dpi = isKvp(path) ? kKvpDpi : kPdfPageDpi;
    if ((isKvp(path) ? kvpPicture(path, page, p, bits) : pdfPicture(path, page, dpi, p)) != 0) return 0;
    const size_t stride = (size_t(p.width) * 3 + 3) & ~size_t(3);
    const size_t size = sizeof(BITMAPINFOHEADER) + stride * size_t(p.height);
    const HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* bytes = dib ? static_cast<uint8_t*>(GlobalLock(dib)) : nullptr;
    if (!bytes) {
        if (dib) GlobalFree(dib);
        return 0;
    }
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(bytes);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = p.width;
    header->biHeight = p.height;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biSizeImage = DWORD(stride * size_t(p.height));
    header->biXPelsPerMeter = header->biYPelsPerMeter = LONG(dpi * 10000 / 254);
    uint8_t* rows = bytes + sizeof(BITMAPINFOHEADER);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* src = p.rgb.data() + size_t(y) * size_t(p.width) * 3;
        uint8_t* dst = rows + size_t(p.height - 1 - y) * stride;  // bottom-up
        for (int x = 0; x < p.width; ++x) {
            dst[x * 3] = src[x * 3 + 2];  // blue first
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3];
        }
    }
    GlobalUnlock(dib);
    return dib;
}

} // namespace zuvctl
