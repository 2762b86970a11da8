// File New: a blank page of the size, colours and resolution the registry names, written as a TIFF
// file "Untitled<n>.tif" in the temporary folder through the annotation library's page writer and
// opened like any file; the document is new and modified, and the file is deleted again.

#include "viewer/docs/kvviewdoc.h"
#include "viewer/docs/settings.h"
#include "viewer/logic/viewutil.h"

#include "imaging/family/D7OVAZAV/d7ovazav.h"
#include "imaging/family/Z7ezuror/z7ezuror.h"
#include "platform/com/module.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"

#include <cmath>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace kvview {

NewPageLayout newPageLayout(uint32_t newSize, uint32_t colourType, uint32_t dpi)
{
    NewPageLayout s;
    s.dpi = dpi == 0 ? 200 : int(dpi);
    switch (colourType) {
    case 0: s.colourCode = 1; break;
    case 1: s.colourCode = 6; break;
    case 3: s.colourCode = 4; break;
    default: s.colourCode = 3; break;
    }
    // Hundredths of an inch: A4, B5, A6 and A3, upright and lying.
    static constexpr int kSizes[8][2] = {{820, 1160}, {1160, 820}, {710, 1010}, {1010, 710},
                                         {420, 590},  {590, 420},  {1160, 1650}, {1650, 1160}};
    const int* size = kSizes[newSize < 8 ? newSize : 0];
    // The single-precision 0.01 and the truncation make 820 at 200 dpi 1639 pixels.
    const double hundredth = double(0.01f);
    s.width = int(double(size[0]) * s.dpi * hundredth);
    s.height = int(double(size[1]) * s.dpi * hundredth);
    return s;
}

namespace {

int bitsOf(int colourCode)
{
    return colourCode == 1 ? 1 : colourCode == 4 ? 24 : 8;
}

} // namespace

CKvViewDoc* CKvViewDocs::OnFileNew()
{
    const NewPageLayout layout = newPageLayout(readDefaultDword("NEWSIZE").value_or(0),
                                         readDefaultDword("NEWCOLORTYPE").value_or(3),
                                         readDefaultDword("NEWDPI").value_or(200));
    if (layout.width < 32 || layout.height < 32) {
        m_host.message(520, 0, {});
        return nullptr;
    }
    const int bits = bitsOf(layout.colourCode);
    const int colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const size_t stride = (size_t(layout.width) * size_t(bits) + 31) / 32 * 4;
    const size_t rowsBytes = stride * size_t(layout.height);
    const size_t dibBytes = 40 + 4 * size_t(colours) + rowsBytes;

    // A name in the temporary folder that neither a file nor an open document has.
    const std::string folder = kv::paths::tempDir().string();
    std::string name;
    for (int n = 1; n <= 9999 && name.empty(); ++n) {
        const std::string candidate = folder + "/Untitled" + std::to_string(n) + ".tif";
        std::error_code ec;
        if (fs::exists(candidate, ec))
            continue;
        bool open = false;
        for (const auto& d : m_docs)
            open = open || SamePath(d->PathName, candidate);
        if (!open)
            name = candidate;
    }
    if (folder.empty() || name.empty()) {
        m_host.message(5641, 0, {});
        return nullptr;
    }
    const FreeSpace space = GetDriveFreeSpace(name);
    if (space.result < 0) {
        m_host.message(259, 0, {});
        return nullptr;
    }
    if (uint64_t(space.free) < 2 * uint64_t(54 + 4 * colours + rowsBytes) + 2097152) {
        m_host.message(263, 0, {});
        return nullptr;
    }

    HGLOBAL dib = GlobalAlloc(GMEM_FIXED, dibBytes);
    if (!dib) {
        m_host.message(4353, 0, {});
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(GlobalLock(dib));
    if (!bytes) {
        GlobalFree(dib);
        m_host.message(259, 0, {});
        return nullptr;
    }
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(bytes);
    std::memset(header, 0, 40);
    header->biSize = 40;
    header->biWidth = layout.width;
    header->biHeight = layout.height;
    header->biPlanes = 1;
    header->biBitCount = WORD(bits);
    header->biCompression = 0;
    const LONG ppm = LONG(std::lround(layout.dpi * 39.37));
    header->biXPelsPerMeter = ppm;
    header->biYPelsPerMeter = ppm;
    header->biClrUsed = DWORD(colours);
    auto* table = reinterpret_cast<RGBQUAD*>(bytes + 40);
    uint8_t* rows = bytes + 40 + 4 * colours;
    uint8_t fill = 0;
    if (bits == 1) {
        table[0] = RGBQUAD{255, 255, 255, 0}; // colour 0 white, all pixels 0
        table[1] = RGBQUAD{0, 0, 0, 0};
    } else if (layout.colourCode == 6) {
        for (int i = 0; i < 256; ++i)
            table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    } else if (bits == 8) {
        D7PalBegin();
        D7PalSuiteColours(1, table);
        D7PalEnd();
    }
    if (bits == 8) {
        // Every pixel is the first white entry of the table, or 0.
        for (int i = 0; i < 256; ++i)
            if (table[i].rgbRed == 255 && table[i].rgbGreen == 255 && table[i].rgbBlue == 255) {
                fill = uint8_t(i);
                break;
            }
    }
    std::memset(rows, bits == 24 ? 255 : bits == 8 ? fill : 0, rowsBytes);
    GlobalUnlock(dib);

    // The page writer of the annotation library (ordinal 9), no compression (10).
    const std::string library = LibraryFolder.empty() ? std::string("Z7ezuror.so") : LibraryFolder + "/Z7ezuror.so";
    HMODULE module = LoadLibraryA(library.c_str());
    auto write = module ? reinterpret_cast<EzrWritePageProc>(GetProcAddress(module, MAKEINTRESOURCEA(9))) : nullptr;
    const bool written = write && write(name.c_str(), dib, 1, 10, 0) == 0;
    GlobalFree(dib);
    if (!written) {
        m_host.message(259, 0, {});
        std::error_code ec;
        fs::remove(name, ec);
        return nullptr;
    }
    SuppressRecentList = true;
    CKvViewDoc* doc = OpenDocumentFile(name);
    SuppressRecentList = false;
    if (doc) {
        doc->Modified = true;
        doc->IsNew = true;
    }
    std::error_code ec;
    fs::remove(name, ec);
    return doc;
}

} // namespace kvview
