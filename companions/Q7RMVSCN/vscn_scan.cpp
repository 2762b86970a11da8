// VsScanPages: the default scanner's pages into files, over platform/scan.
#include "companions/Q7RMVSCN/vscn_p.h"

#include "platform/com/module.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/dib.h"
#include "platform/paths/paths.h"
#include "platform/scan/defaultscanner.h"
#include "platform/scan/scandialog.h"
#include "platform/ui/msgbox.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <unistd.h>

namespace vscn {

namespace {

const char* extensionOf(FileFormat f)
{
    switch (f) {
    case FileFormat::Bmp: return ".BMP";
    case FileFormat::Jpeg: return ".JPG";
    case FileFormat::Png: return ".PNG";
    case FileFormat::Tiff: break;
    }
    return ".TIF";
}

int kitFormatOf(FileFormat f)
{
    switch (f) {
    case FileFormat::Bmp: return kv::imagekit::kFormatBmp;
    case FileFormat::Jpeg: return kv::imagekit::kFormatJfif;
    case FileFormat::Png: return kv::imagekit::kFormatPng;
    case FileFormat::Tiff: break;
    }
    return kv::imagekit::kFormatTiff;
}

// A scanned page as a packed top-down DIB: line art with white first and 1 black, as SANE gives
// it; grey with the grey ramp.
std::vector<uint8_t> packedDib(const kv::scan::Page& p, int dpi)
{
    const int colours = p.bits == 1 ? 2 : p.bits == 8 ? 256 : 0;
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + std::size_t(colours) * sizeof(RGBQUAD) + p.rows.size());
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = p.width;
    h.biHeight = -p.height;
    h.biPlanes = 1;
    h.biBitCount = WORD(p.bits);
    h.biSizeImage = DWORD(p.rows.size());
    h.biXPelsPerMeter = h.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(dpi);
    h.biClrUsed = DWORD(colours);
    std::memcpy(dib.data(), &h, sizeof h);
    auto* palette = reinterpret_cast<RGBQUAD*>(dib.data() + sizeof h);
    if (p.bits == 1) {
        palette[0] = RGBQUAD{255, 255, 255, 0};
        palette[1] = RGBQUAD{0, 0, 0, 0};
    } else {
        for (int i = 0; i < colours; ++i)
            palette[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    }
    std::memcpy(dib.data() + sizeof h + std::size_t(colours) * sizeof(RGBQUAD), p.rows.data(), p.rows.size());
    return dib;
}

// A new empty file "~VSC??????<ext>" in the private temporary folder; empty on failure.
std::string newScanFile(const char* extension)
{
    const std::filesystem::path folder = kv::paths::tempDir();
    if (folder.empty())
        return {};
    std::string name = (folder / "~VSCXXXXXX").string() + extension;
    const int fd = ::mkstemps(name.data(), int(std::strlen(extension)));
    if (fd < 0)
        return {};
    ::close(fd);
    return name;
}

} // namespace

std::vector<int> sideOrder(int count, bool duplex, bool faceSort)
{
    std::vector<int> order;
    order.reserve(std::size_t(std::max(count, 0)));
    if (duplex && faceSort) {
        for (int i = 0; i < count; i += 2)
            order.push_back(i);
        for (int i = 1; i < count; i += 2)
            order.push_back(i);
    } else {
        for (int i = 0; i < count; ++i)
            order.push_back(i);
    }
    return order;
}

ScanResult scanToFiles(kv::scan::Session& session, int dpi, bool duplex, FileFormat format, bool faceSort, int limit)
{
    ScanResult r;
    std::vector<std::string> scanned;
    r.status = session.scan([&](kv::scan::Page&& page) {
        // JPEG has no 1-bit form: line art goes into TIFF.
        const FileFormat f = format == FileFormat::Jpeg && page.bits == 1 ? FileFormat::Tiff : format;
        const std::string file = newScanFile(extensionOf(f));
        if (file.empty() || file.size() >= kVsPathSize) {
            if (!file.empty())
                ::unlink(file.c_str());
            r.writeFailed = true;
            return false;
        }
        kv::imagekit::SaveOptions save;
        save.format = kitFormatOf(f);
        if (!kv::imagekit::savePage(file, packedDib(page, page.dpi > 0 ? page.dpi : dpi), save)) {
            ::unlink(file.c_str());
            r.writeFailed = true;
            return false;
        }
        scanned.push_back(file);
        return int(scanned.size()) < limit;
    });
    for (int i : sideOrder(int(scanned.size()), duplex, faceSort))
        r.files.push_back(scanned[std::size_t(i)]);
    return r;
}

} // namespace vscn

extern "C" int VsScanPages(HWND frame, char* buffer)
{
    using namespace vscn;
    if (!buffer)
        return kVsBadArgument;
    try {
        kv::scan::Session session;
        const kv::scan::Status opened = kv::scan::openDefault(session);
        if (opened != kv::scan::Status::Good)
            return kv::scan::scanCode(opened);
        const kv::scan::Capabilities caps = session.capabilities();
        kv::scan::Options options = optionsOf(loadScanEnv(), caps);
        const auto dspMode = viewerValue("DSPMODE");
        if (dspMode && *dspMode != 0 && !kv::scan::showScanOptions(caps, options))
            return 0;
        if (const kv::scan::Status s = session.apply(options); s != kv::scan::Status::Good)
            return kv::scan::scanCode(s);
        const auto faceSort = viewerValue("FACESORT");
        const ScanResult r = scanToFiles(session, options.dpi, caps.duplex(options.source), loadScanEnv().format,
                                         !faceSort || *faceSort != 1, kVsMaxFiles);
        for (std::size_t i = 0; i < r.files.size(); ++i)
            std::memcpy(buffer + i * kVsPathSize, r.files[i].c_str(), r.files[i].size() + 1);
        const bool failed = r.writeFailed || (r.status != kv::scan::Status::Good && r.status != kv::scan::Status::Cancelled);
        if (failed && r.files.empty())
            return r.writeFailed ? kVsWriteFailed : kv::scan::scanCode(r.status);
        if (failed)
            kv::ui::messageBox(frame,
                               r.writeFailed ? "読み取った画像を保存できませんでした。保存済みのページだけを開きます。"
                                             : std::string("スキャナの読み取りが中断されました (") +
                                                   kv::scan::statusName(r.status) + ")。読み取り済みのページだけを開きます。",
                               "スキャナ読取り", MB_OK | MB_ICONEXCLAMATION);
        return int(r.files.size());
    } catch (const std::bad_alloc&) {
        return kv::scan::scanCode(kv::scan::Status::NoMemory);
    } catch (...) {
        return kv::scan::scanCode(kv::scan::Status::IoError);
    }
}

KV_EXPORT_ORDINALS({101, "VsScanPages"});
