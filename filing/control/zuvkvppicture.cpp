// A page of a KVP container as a BMP file for the image-file service: made through the KVP class,
// turned as the page is shown and, when the settings ask for it, with the page's annotation objects
// burned in.

#include "filing/control/zuvkvppicture_p.h"

#include "filing/control/zuvkvporient.h"

#include "imaging/container/annotobj.h"
#include "imaging/container/ifio/page/kvpannot.h"
#include "imaging/family/Q7rmsfmg/q7rmsfmg.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/lead.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace zuvctl {

namespace {

// The annotation drawing library, loaded once by name from this library's folder.
Edit2ImageProc drawingLibrary()
{
    static const Edit2ImageProc draw = [] {
        const auto folder = kv::paths::moduleDir(reinterpret_cast<const void*>(&kvpPageToBitmap));
        const HMODULE m = LoadLibraryA((folder / "Q7rmsfmg.so").c_str());
        return m ? reinterpret_cast<Edit2ImageProc>(GetProcAddress(m, "imfd_edit2image")) : nullptr;
    }();
    return draw;
}

struct Objects {
    std::vector<ANNOTOBJ*> list;
    ~Objects()
    {
        for (ANNOTOBJ* o : list) std::free(o);
    }
};

// The objects of the page's annotation blocks, read as the image-file server's page reads them; a
// record that makes no object ends its block (the objects before it are kept). False without memory.
bool readObjects(const std::vector<std::string>& blocks, Objects& objects)
{
    const uint32_t now = uint32_t(std::time(nullptr));
    for (const std::string& b : blocks) {
        if (b.size() < kv::ifio::kKvpAnnotHeadSize) continue;  // no object fits
        const auto* bytes = reinterpret_cast<const uint8_t*>(b.data());
        const unsigned count = unsigned(bytes[8] | bytes[9] << 8);
        const std::span<const uint8_t> records(bytes + kv::ifio::kKvpAnnotHeadSize, b.size() - kv::ifio::kKvpAnnotHeadSize);
        if (kv::ifio::readKvpAnnotationRecords(records, count, now, objects.list) == kv::ifio::AnnotRecords::NoMemory)
            return false;
    }
    return true;
}

uint32_t dwordAt(const std::string& d, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, d.data() + at, sizeof v);
    return v;
}

// Draws the objects into the BMP file (rows bottom-up, 1, 4, 8 or 24 bits): nullptr, or the name
// of the step that failed.
const char* drawInto(const char* bitmap, const std::vector<ANNOTOBJ*>& objects, int dpi)
{
    std::string file;
    {
        std::ifstream in(bitmap, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) return "ReadFile";
    }
    constexpr size_t kFileHead = 14;
    if (file.size() < kFileHead + sizeof(BITMAPINFOHEADER) || file[0] != 'B' || file[1] != 'M') return "ReadFile";
    BITMAPINFOHEADER h {};
    std::memcpy(&h, file.data() + kFileHead, sizeof h);
    const unsigned bits = h.biBitCount;
    if (h.biSize < sizeof h || h.biWidth <= 0 || h.biHeight <= 0 || h.biCompression != 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return "ReadFile";
    const size_t colours = bits > 8 ? 0 : h.biClrUsed ? std::min<size_t>(h.biClrUsed, size_t(1) << bits) : size_t(1) << bits;
    const size_t palette = kFileHead + h.biSize;
    const size_t offBits = dwordAt(file, 10);
    const size_t stride = ((size_t(h.biWidth) * bits + 31) / 32) * 4;
    if (palette > file.size() || offBits < palette + colours * 4 || offBits > file.size() ||
        (file.size() - offBits) / stride < size_t(h.biHeight))
        return "ReadFile";
    // The picture as the drawing library takes it: the header and its colours, then the rows.
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + colours * 4);
    h.biSize = sizeof h;
    std::memcpy(info.data(), &h, sizeof h);
    std::memcpy(info.data() + sizeof h, file.data() + palette, colours * 4);
    const Edit2ImageProc draw = drawingLibrary();
    if (!draw) return "imfd_edit2image";
    auto* rows = reinterpret_cast<BYTE*>(file.data() + offBits);
    // As the server's burn-in: one object that cannot be drawn does not stop the others.
    for (const ANNOTOBJ* o : objects) draw(0, o, reinterpret_cast<const BITMAPINFO*>(info.data()), rows, dpi);
    if (!kv::fileops::writeFileAtomic(bitmap, file)) return "Save";
    return nullptr;
}

} // namespace

const char* kvpOnePageOf(const ZuvKvpFile& from, long page, IKvpPage*& pageImage)
{
    if (!from.open) return "OpenFile";
    long kind = 0, status = 0;
    if (from.file->GetImageIF(page, &pageImage, &kind, &status) < 0 || !pageImage) return "GetImageIF";
    pageImage->SetPageCount(1);
    return nullptr;
}

const char* kvpPageColours(const char* source, long page, long* colours)
{
    ZuvKvpFile from(source, 1);
    IKvpPage* pageImage = nullptr;
    if (const char* failed = kvpOnePageOf(from, page, pageImage)) return failed;
    const HRESULT h = pageImage->GetColorCount(colours);
    pageImage->Release();
    return h < 0 ? "GetColorCount" : nullptr;
}

const char* kvpPageToBitmap(const char* source, long page, const char* bitmap, bool burnAnnotations)
{
    IKvpPage* pageImage = nullptr;
    {
        ZuvKvpFile from(source, 1);
        if (!from.open) return "OpenFile";
        long kind = 0, status = 0;
        if (from.file->GetImageIF(page, &pageImage, &kind, &status) < 0 || !pageImage) return "GetImageIF";
    }
    const char* failed = nullptr;
    {
        ZuvKvpFile to(bitmap, 0);
        long status = 0;
        if (!to.open) failed = "OpenFile";
        else if (to.file->SaveFile(pageImage, 0, 0, 1, &status) < 0) failed = "SaveFile";
    }
    pageImage->Release();
    if (failed) return failed;
    // The page as it is shown: turned by its quarter-turn code (clockwise 0, 90, 180, 270 degrees
    // for codes 0 to 3, as the viewer and the thumbnails show it), which the class's BMP does not
    // carry.
    std::string data;
    {
        std::ifstream in(source, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) return "ReadFile";
    }
    const int code = zuv_KvpPageOrientation(data, int(page));
    if (code >= 1 && code <= 3) {
        CLead turn;
        if (turn.Load(bitmap, 0, 1, 1) != 0) return "Load";
        if (turn.Rotate(code * 9000, TRUE, RGB(255, 255, 255)) != 0) return "Rotate";
        if (turn.Save(bitmap, short(kv::imagekit::kFormatBmp), 0, 0, FALSE) != 0) return "Save";
    }
    if (!burnAnnotations) return nullptr;
    // The annotation objects lie on the page as it is shown: they are drawn into it now.
    Objects objects;
    if (!readObjects(zuv_KvpPageAnnotationBlocks(data, int(page)), objects)) return "ReadFile";
    if (objects.list.empty()) return nullptr;
    return drawInto(bitmap, objects.list, zuv_KvpPageResolution(data, int(page)));
}

} // namespace zuvctl
