// Turning a page image by an angle through an imaging object, and taking it back. The page's work
// file (a BMP) or, on KVP pages, its pixel file (raw bottom-up rows) is replaced by the turned
// picture; the previous file stays under a "~KP" backup name until the undo record is released.
#include "viewer/docs/kvviewdoc.h"
#include "viewer/docs/pagefiles_p.h"
#include "viewer/logic/viewutil.h"

#include "platform/imagekit/lead.h"
#include "platform/memory/dib.h"
#include "platform/paths/paths.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kvview {

namespace {

constexpr COLORREF kRotateFill = 0x00FFFFFF;
// Room the page work needs beside the picture itself.
constexpr uint64_t kRotateSlack = 2097152;

// A free "~KP" name in the private temporary folder: made exclusively, then removed again so that
// a file can be renamed to it.
std::string rotateBackupName()
{
    std::string name = pagefiles::newTempName();
    if (!name.empty())
        ::unlink(name.c_str());
    return name;
}

std::vector<uint8_t> lockedCopy(HGLOBAL h)
{
    std::vector<uint8_t> out;
    if (const auto* p = static_cast<const uint8_t*>(h ? GlobalLock(h) : nullptr)) {
        out.assign(p, p + GlobalSize(h));
        GlobalUnlock(h);
    }
    if (h)
        GlobalFree(h);
    return out;
}

// The page's header and colour table as the page keeps them.
std::vector<uint8_t> pageHeader(IImagePage* page)
{
    DWORD size = 0;
    BITMAPINFO* info = nullptr;
    page->GetBitmapInfoSize(&size);
    page->GetBitmapInfo(&info);
    if (!info || size < sizeof(BITMAPINFOHEADER))
        return {};
    return {reinterpret_cast<const uint8_t*>(info), reinterpret_cast<const uint8_t*>(info) + size};
}

} // namespace

int CKvViewDocs::LoadPageImage(CKvViewDoc& doc, CLead& lead)
{
    if (!doc.Page) {
        m_host.message(5889, 0, {});
        return 0;
    }
    const bool kvp = pagefiles::isKvp(doc.Page);
    const std::string imageFile = pagefiles::workFile(doc.Page, false);
    const std::string pixelFile = kvp ? pagefiles::workFile(doc.Page, true) : std::string();
    const std::vector<uint8_t> header = pageHeader(doc.Page);
    if (!kvp) {
        if (lead.Load(imageFile.c_str(), 0, 1, 1) != 0) {
            m_host.message(259, 0, imageFile);
            return 0;
        }
    } else {
        // The header in front of the pixel rows makes the packed DIB the imaging object takes.
        std::error_code ec;
        const uintmax_t pixels = fs::file_size(pixelFile, ec);
        if (ec || header.empty()) {
            m_host.message(259, 0, pixelFile);
            return 0;
        }
        HGLOBAL block = GlobalAlloc(GMEM_FIXED, SIZE_T(pixels + header.size()));
        if (!block) {
            m_host.message(4353, 0, {});
            return 0;
        }
        auto* p = static_cast<uint8_t*>(GlobalLock(block));
        if (!p) {
            GlobalFree(block);
            m_host.message(259, 0, pixelFile);
            return 0;
        }
        std::memcpy(p, header.data(), header.size());
        std::ifstream in(pixelFile, std::ios::binary);
        in.read(reinterpret_cast<char*>(p + header.size()), std::streamsize(pixels));
        const bool read = in && uint64_t(in.gcount()) == pixels;
        GlobalUnlock(block);
        if (!read) {
            GlobalFree(block);
            m_host.message(4621, 0, pixelFile);
            return 0;
        }
        lead.SetBitmapHandle(0);
        const short given = lead.SetDib(block);
        GlobalFree(block);
        if (given != 0) {
            m_host.message(259, 0, pixelFile);
            return 0;
        }
    }
    return 1;
}

int CKvViewDocs::TransformPage(CKvViewDoc& doc, const std::function<short(CLead&)>& transform,
                               const std::function<bool()>& afterUndoCopy, const std::function<void(int)>& progress)
{
    if (!doc.Page) {
        m_host.message(5889, 0, {});
        return 0;
    }
    ReleaseBackupPage(doc);
    const bool kvp = pagefiles::isKvp(doc.Page);
    const std::string imageFile = pagefiles::workFile(doc.Page, false);
    const std::string pixelFile = kvp ? pagefiles::workFile(doc.Page, true) : std::string();
    const std::string backup = rotateBackupName();
    if (backup.empty()) {
        m_host.message(259, 0, {});
        return 0;
    }

    CLead lead;
    const std::vector<uint8_t> header = pageHeader(doc.Page);
    if (!LoadPageImage(doc, lead))
        return 0;

    // The undo copy: header, colour table and the objects as they are now.
    doc.HeaderCopy = header;
    doc.UndoObjects.clear();
    for (uint32_t n = 1, count = GetObjectCount(doc); n <= count; ++n) {
        ANNOTOBJ* copy = nullptr;
        DWORD detail = 0;
        if (ANNOTOBJ* o = GetObject(doc, int(n)); o && doc.Page->CopyObject(o, &copy, &detail) == S_OK && copy)
            doc.UndoObjects.emplace_back(copy);
    }

    if (afterUndoCopy && !afterUndoCopy())
        return 0;

    int phase = 1;
    if (progress)
        lead.SetProgressSink([&](short p) { progress(kvp ? p : phase == 1 ? p / 2 : p / 2 + 50); });
    const short turned = transform(lead);
    lead.EnableProgressEvents(FALSE);
    if (turned != 0)
        return 0;
    std::vector<uint8_t> result = lockedCopy(lead.GetDib());
    auto v = kv::dib::view(std::span<const uint8_t>(result));
    if (!v) {
        m_host.message(4353, 0, {});
        return 0;
    }
    const std::size_t headerBytes = kv::dib::headerSize(*v->header);
    const uint64_t rowBytes = uint64_t(v->stride) * uint64_t(v->height);

    const FreeSpace space = FreeSpaceOf(kvp ? pixelFile : imageFile);
    if (space.result < 0) {
        m_host.message(259, 0, {});
        return 0;
    }
    if (uint64_t(space.free) < rowBytes + kRotateSlack + (kvp ? 0 : headerBytes)) {
        m_host.message(263, 0, {});
        return 0;
    }

    if (!kvp) {
        if (!pagefiles::moveOver(imageFile, backup)) {
            m_host.message(5641, 0, {});
            return 0;
        }
        phase = 2;
        const short saved = lead.Save(imageFile.c_str(), 6, 0, 1, FALSE);
        if (saved != 0) {
            std::error_code ec;
            fs::remove(imageFile, ec);
            pagefiles::moveOver(backup, imageFile);
            m_host.message(5641, 0, {});
            return 0;
        }
        if (progress)
            progress(100);
        doc.BackupFile1 = backup;
    } else {
        // Only the pixel file changes; the page's own file stays where it is whatever happens.
        if (!pagefiles::moveOver(pixelFile, backup)) {
            m_host.message(5641, 0, {});
            return 0;
        }
        bool written = false;
        if (std::FILE* out = std::fopen(pixelFile.c_str(), "wb")) {
            written = std::fwrite(result.data() + headerBytes, 1, std::size_t(rowBytes), out) == rowBytes;
            written = (std::fclose(out) == 0) && written;
        }
        if (!written) {
            std::error_code ec;
            fs::remove(pixelFile, ec);
            pagefiles::moveOver(backup, pixelFile);
            m_host.message(5641, 0, {});
            return 0;
        }
        doc.BackupFile2 = backup;
    }
    // The new header only once the new picture is in place, so that the page never describes a
    // picture it does not hold.
    doc.Page->SetBitmapInfo(reinterpret_cast<const BITMAPINFO*>(result.data()));
    doc.Modified = true;
    return 1;
}

int CKvViewDocs::RotateByAngle(CKvViewDoc& doc, int32_t hundredths, const std::function<void(int)>& progress)
{
    const bool shown = bool(progress);
    return TransformPage(
        doc,
        [&](CLead& lead) {
            lead.EnableProgressEvents(shown ? TRUE : FALSE);
            return lead.Rotate(hundredths, TRUE, kRotateFill);
        },
        {}, progress);
}

int CKvViewDocs::ResizePage(CKvViewDoc& doc, int width, int height, const std::function<void(int)>& progress)
{
    if (!doc.Page || width < 1 || height < 1 || width > 32767 || height > 32767)
        return 0;
    SIZE shown{};
    doc.Page->GetSize(&shown, TRUE);
    if (shown.cx == width && shown.cy == height)
        return 1;
    // Objects that start beyond the new size would be lost: the user decides first.
    std::vector<int> outside;
    for (uint32_t n = 1, count = GetObjectCount(doc); n <= count; ++n)
        if (const ANNOTOBJ* o = GetObject(doc, int(n));
            o && (std::min(o->rect.left, o->rect.right) > width || std::min(o->rect.top, o->rect.bottom) > height))
            outside.push_back(int(n));
    if (!outside.empty() && m_host.message(5644, 1, {}) == 2)
        return 0;
    DWORD rotation = 0, bits = 0, kind = 0;
    doc.Page->GetRotation(&rotation);
    doc.Page->GetBitCount(&bits);
    doc.Page->GetKind(&kind);
    const bool kvp = kind == ZUV_FILE_KVP_10 || kind == ZUV_FILE_KVP_20;
    const short mode = kvp && bits == 1 ? CLead::kResizeNearest : CLead::kResizeArea;
    // The stored picture is turned as shown, resized, and turned back.
    const int32_t toShown = rotation == 90 ? 27000 : rotation == 180 ? 18000 : rotation == 270 ? 9000 : 0;
    const int32_t back = rotation == 90 ? 9000 : rotation == 180 ? 18000 : rotation == 270 ? 27000 : 0;
    return TransformPage(
        doc,
        [&](CLead& lead) -> short {
            if (toShown)
                if (const short r = lead.Rotate(toShown, TRUE, kRotateFill))
                    return r;
            lead.EnableProgressEvents(progress ? TRUE : FALSE);
            const short r = lead.Resize(float(width), float(height), mode);
            lead.EnableProgressEvents(FALSE);
            if (r) {
                m_host.message(4353, 0, {});
                return r;
            }
            return back ? lead.Rotate(back, TRUE, kRotateFill) : short(0);
        },
        [&] {
            for (auto n = outside.rbegin(); n != outside.rend(); ++n)
                if (DeleteObject(doc, *n) != 0)
                    return false;
            return true;
        },
        progress);
}

int CKvViewDocs::RotatePage90(CKvViewDoc& doc, int code)
{
    const int32_t angle = code == 90 ? -9000 : code == 180 ? 18000 : 9000;
    CommitEdits(doc, true, true, true);
    if (!RotateByAngle(doc, angle))
        return 0;
    // The objects turn with the page, from the last one down.
    for (uint32_t n = GetObjectCount(doc); n >= 1; --n) {
        ANNOTOBJ* o = GetObject(doc, int(n));
        DWORD detail = 0;
        if (o)
            doc.Page->RotateObject(DWORD(code), &o, &detail);
    }
    doc.Modified = true;
    return 1;
}

int CKvViewDocs::RestoreBackupPage(CKvViewDoc& doc)
{
    const bool kvp = pagefiles::isKvp(doc.Page);
    std::string& backup = kvp ? doc.BackupFile2 : doc.BackupFile1;
    std::error_code ec;
    if (backup.empty() || !fs::exists(backup, ec) || doc.HeaderCopy.empty()) {
        ReleaseBackupPage(doc);
        return 0;
    }
    const std::string target = pagefiles::workFile(doc.Page, kvp);
    if (!pagefiles::moveOver(backup, target))
        return 0;
    backup.clear();
    doc.Page->SetBitmapInfo(reinterpret_cast<const BITMAPINFO*>(doc.HeaderCopy.data()));
    // The objects as they were: the turned ones go, the copies come back in their order.
    for (uint32_t n = GetObjectCount(doc); n >= 1; --n)
        DeleteObject(doc, int(n));
    for (AnnotPtr& o : doc.UndoObjects)
        AddObject(doc, o, nullptr);
    doc.UndoObjects.clear();
    doc.Modified = true;
    // The page's window reads the page again (its size may have changed back).
    m_host.pageImageChanged(doc);
    return 1;
}

void CKvViewDocs::ReleaseBackupPage(CKvViewDoc& doc)
{
    std::error_code ec;
    for (std::string* name : {&doc.BackupFile1, &doc.BackupFile2}) {
        if (!name->empty())
            fs::remove(*name, ec);
        name->clear();
    }
    doc.UndoObjects.clear();
}

} // namespace kvview
