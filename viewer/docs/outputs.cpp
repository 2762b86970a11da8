#include "viewer/docs/outputs.h"

#include "viewer/logic/selection.h"
#include "viewer/logic/viewutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

namespace kvview {

namespace {

bool isTiffOrKvpKind(int kind)
{
    return kind == 6 || kind == 7 || kind == 8 || kind == 18 || kind == 19;
}

// The application link names its export types in the document converter's codes (0 BMP, 1-6 TIFF
// without, G3, G4 and other compressions, 7 PCX, 8 JPEG); the page is written in the viewer's own
// kinds.
int viewerKindOfExportType(int32_t type)
{
    switch (type) {
    case 1: return 6;
    case 2: return 7;
    case 3: return 8;
    case 4: case 5: case 6: return 6;
    case 7: return 2;
    case 8: return 4;
    default: return 1;
    }
}

void removeQuietly(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace

bool CKvViewOutputs::confirmPieces()
{
    if (!m_doc.PendingPaste || !m_pieces || m_pieces() < 1)
        return true;
    return m_host.message(5634, 1, {}) == 1;
}

namespace {
std::vector<std::string>& handedOver()
{
    static std::vector<std::string> files;
    return files;
}
void keepUntilExit(const std::string& file)
{
    handedOver().push_back(file);
}
} // namespace

const std::vector<std::string>& CKvViewOutputs::handedOverFiles() { return handedOver(); }

void CKvViewOutputs::removeHandedOverFiles()
{
    for (const std::string& file : handedOver())
        removeQuietly(file);
    handedOver().clear();
}

std::string CKvViewOutputs::newTemp(const char* extension)
{
    char name[260] = {};
    if (!m_link.tempName || m_link.tempName(name, int(sizeof name), "~KP", extension) != 0 || name[0] == '\0')
        return {};
    m_made.emplace_back(name);
    return name;
}

bool CKvViewOutputs::hasSelection() const
{
    const AreaSelection& a = m_edit.Areas;
    if (a.shapes() == 0)
        return false;
    // A single 1 x 1 rectangle at the origin counts as none.
    if (a.polygons().empty() && a.rects().size() == 1) {
        const RECT r = normalized(a.rects()[0]);
        return !(r.left == 0 && r.top == 0 && r.right == 1 && r.bottom == 1);
    }
    return true;
}

long CKvViewOutputs::PrintPages(int fax)
{
    // The pages print with their objects: those deleted under an undo record must go first.
    for (const auto& d : m_docs.documents())
        if (SamePath(d->PathName, m_doc.PathName))
            m_host.finishEditing(*d);
    if (m_doc.Modified) {
        if (!confirmPieces())
            return 0;
        m_edit.Commit(true, true, true);
    }
    std::vector<IMAGE_PRT_INFO> entries;
    try {
        entries.reserve(size_t(std::max(m_doc.PageCount, 1)));
    } catch (const std::bad_alloc&) {
        m_host.message(4353, 0, {});
        return -1;
    }
    // Pages whose window is closed have no document: only the filled entries go out, so the
    // library never reads an entry without page and path.
    // The pages go in page order (the documents of a file are made last page first).
    std::vector<const CKvViewDoc*> pages;
    for (const auto& d : m_docs.documents())
        if (SamePath(d->PathName, m_doc.PathName))
            pages.push_back(d.get());
    std::stable_sort(pages.begin(), pages.end(),
                     [](const CKvViewDoc* a, const CKvViewDoc* b) { return a->PageNumber < b->PageNumber; });
    for (const CKvViewDoc* d : pages) {
        if (int(entries.size()) >= m_doc.PageCount)
            break;
        IMAGE_PRT_INFO e{};
        e.pageCount = d->PageCount;
        e.currentPage = m_doc.PageNumber;
        std::snprintf(e.path, sizeof e.path, "%s", d->PathName.c_str());
        e.page = d->Page;
        entries.push_back(e);
    }
    if (entries.empty() || !m_link.print)
        return -1;
    return m_link.print(entries.data(), (unsigned long)entries.size(), fax) == 0 ? 0 : -1;
}

long CKvViewOutputs::OnFilePrint()
{
    const long r = PrintPages(0);
    if (r != 0)
        m_host.message(5646, 0, {});
    return r;
}

int CKvViewOutputs::exportFor(int32_t format, int convert, std::string& file)
{
    if (!m_link.checkFileType || !m_link.extByType)
        return -1;
    char extension[4] = {};
    const int32_t exportType = m_link.checkFileType(extension, format);
    const int t = m_doc.FileKind;
    int kind = 0, mode = 300;
    if (convert) {
        kind = viewerKindOfExportType(exportType);
        const bool multiPageFormat = format == 0 || (format >= 10 && format <= 12);
        mode = (t == 3 || isTiffOrKvpKind(t)) && multiPageFormat ? 100 : 300;
        file = newTemp(std::string(extension, strnlen(extension, 4)).c_str());
    } else {
        // A KVP or DCX page cannot be handed over as it is.
        if (t == 3 || t == 18 || t == 19) {
            m_host.message(4615, 0, m_doc.BaseTitle);
            return -1;
        }
        char own[4] = {};
        if (m_link.extByType(own, t) != 0)
            return -1;
        kind = t == 5 ? 4 : t;
        mode = t == 6 || t == 7 || t == 8 ? 200 : 300;
        file = newTemp(std::string(own, strnlen(own, 4)).c_str());
    }
    if (file.empty()) {
        m_host.message(4622, 0, {});
        return -1;
    }
    const int pages = m_docs.SaveForOutput(m_doc, file, mode, kind);
    if (pages < 0) {
        removeQuietly(file);
        return -1;
    }
    return pages;
}

bool CKvViewOutputs::OnMailSend()
{
    // Without a MAIL entry nothing is sent (the entry of another kind is never taken).
    const std::optional<MailEntry> entry = m_link.mailEntry ? m_link.mailEntry() : std::nullopt;
    if (!entry || !m_link.sendMail)
        return false;
    if (!confirmPieces())
        return false;
    std::string file;
    if (exportFor(entry->format, entry->convert, file) < 0)
        return false;
    if (const int32_t sent = m_link.sendMail(file, m_doc.PageCount, entry->format, entry->convert); sent != 0) {
        removeQuietly(file);
        // A mail the person cancelled in the plug-in's dialog says nothing.
        if (sent != kMailCancelled)
            m_host.message(5891, 0, {});
        return false;
    }
    keepUntilExit(file);
    return true;
}

bool CKvViewOutputs::BarHandOver(const BarEntry& entry)
{
    switch (entry.kind) {
    case kBarPrint: return PrintPages(0) == 0;
    case kBarFax: return PrintPages(1) == 0;
    case kBarOcr:
    case kBarCard: return Recognise(entry.kind, false);
    case kBarMail: {
        if (!confirmPieces() || !m_link.sendMail)
            return false;
        std::string file;
        const int pages = exportFor(entry.format, entry.convert, file);
        if (pages < 0)
            return false;
        if (m_link.sendMail(file, pages, entry.format, entry.convert) != 0)
            removeQuietly(file);
        else
            keepUntilExit(file);
        return true;
    }
    case kBarProgram: {
        if (!confirmPieces() || !m_link.runProgram)
            return false;
        m_edit.Selection.clear();
        std::string file;
        const int pages = exportFor(entry.format, entry.convert, file);
        if (pages < 0)
            return false;
        m_edit.Areas.clear();
        const CKvViewDoc* const before = &m_doc;
        const int pageNumber = m_doc.PageNumber;
        const std::string path = m_doc.PathName;
        const int r = m_link.runProgram(entry.path, file, pageNumber, pages, entry.format, entry.reflect, entry.convert);
        // A program started without waiting still reads the file; one that was waited for has
        // ended, and its file goes once what came back was taken.
        const bool waited = entry.reflect || !entry.convert;
        if (r != 1) {
            if (r < 0 || waited)
                removeQuietly(file);
            else
                keepUntilExit(file);
            return r >= 0;
        }
        // The program changed the file: the pages take it back while their document is still
        // open (it may have been closed while the program ran). Every page handed over comes back
        // into its own page.
        bool open = false;
        for (const auto& d : m_docs.documents())
            if (d.get() == before)
                open = true;
        if (!open) {
            removeQuietly(file);
            m_host.message(5890, 0, {});
            return false;
        }
        if (pages > 1) {
            for (int i = 1; i <= pages; ++i)
                if (CKvViewDoc* d = m_docs.FindPageDocument(path, i))
                    m_docs.ReloadFromFile(*d, file, i);
        } else {
            m_docs.ReloadFromFile(m_doc, file);
        }
        removeQuietly(file);
        return true;
    }
    default: return false;
    }
}

bool CKvViewOutputs::Recognise(int32_t kind, bool reportFailure)
{
    DWORD bits = 0;
    m_doc.Page->GetBitCount(&bits);
    if (bits != 1) {
        m_host.message(261, 0, kind == kRecogniseOcr ? "活字認識" : "名刺管理");
        return false;
    }
    if (!confirmPieces() || !m_link.recognise)
        return false;
    std::string file;
    if (!hasSelection()) {
        // Every page of the file as one TIFF (G4): the hand-over turns what it is given into TIFF
        // through the image-file service, which reads no KVP container.
        file = newTemp("TIF");
        if (file.empty() || m_docs.SaveForOutput(m_doc, file, 200, 8) < 0) {
            if (!file.empty())
                removeQuietly(file);
            return false;
        }
    } else {
        file = newTemp("BMP");
        if (file.empty() || WriteSelectionBmp(file) != 0) {
            if (!file.empty())
                removeQuietly(file);
            return false;
        }
    }
    if (m_link.recognise(kind, file, m_doc.PageCount, m_doc.PageNumber) != 0) {
        removeQuietly(file);
        if (reportFailure)
            m_host.message(5891, 0, {});
        return false;
    }
    keepUntilExit(file);
    return true;
}

int CKvViewOutputs::WriteSelectionBmp(const std::string& path)
{
    if (m_doc.Modified) {
        if (!confirmPieces())
            return -1;
        m_edit.Commit(true, true, true);
    }
    DWORD bits = 0;
    m_doc.Page->GetBitCount(&bits);
    BITMAPINFO* header = nullptr;
    m_doc.Page->GetBitmapInfo(&header);
    if (bits != 1 || !header || m_edit.Areas.shapes() == 0)
        return -1;
    // The box of every shape, within the page.
    SIZE shown{};
    m_doc.Page->GetSize(&shown, TRUE);
    RECT box = m_edit.Areas.bounds();
    box = {std::max<LONG>(box.left, 0), std::max<LONG>(box.top, 0), std::min<LONG>(box.right, shown.cx),
           std::min<LONG>(box.bottom, shown.cy)};
    const int32_t w = box.right - box.left, h = box.bottom - box.top;
    if (w <= 0 || h <= 0)
        return -1;
    const size_t stride = (size_t(w) + 31) / 32 * 4, imageSize = stride * size_t(h);
    std::vector<uint8_t> image;
    try {
        image.assign(48 + imageSize, 0);
    } catch (const std::bad_alloc&) {
        m_host.message(4353, 0, {});
        return -1;
    }
    std::memcpy(image.data(), header, 48);
    auto* info = reinterpret_cast<BITMAPINFOHEADER*>(image.data());
    info->biWidth = w;
    info->biHeight = h;
    info->biSizeImage = DWORD(imageSize);
    info->biCompression = 0;
    uint8_t* pixels = image.data() + 48;
    if (!m_docs.ReadArea(m_doc, box, pixels))
        return -1;
    // Unless the selection is one rectangle, everything outside the shapes becomes white: index 0
    // when the palette starts with white, else index 1.
    if (!(m_edit.Areas.rects().size() == 1 && m_edit.Areas.polygons().empty())) {
        const std::vector<uint8_t> mask = m_edit.SelectionMask();
        const auto* mh = reinterpret_cast<const BITMAPINFOHEADER*>(mask.data());
        const size_t maskStride = (size_t(mh->biWidth) + 31) / 32 * 4;
        const bool whiteFirst = header->bmiColors[0].rgbBlue == 255;
        for (int32_t y = 0; y < h; ++y) {
            const int32_t pageY = box.top + y;
            const uint8_t* maskRow = mask.data() + 48 + size_t(mh->biHeight - 1 - pageY) * maskStride;
            uint8_t* row = pixels + size_t(h - 1 - y) * stride; // rows bottom-up
            for (int32_t x = 0; x < w; ++x) {
                const int32_t pageX = box.left + x;
                if (maskRow[pageX >> 3] & (0x80 >> (pageX & 7)))
                    continue;
                const uint8_t bit = uint8_t(0x80 >> (x & 7));
                row[x >> 3] = whiteFirst ? uint8_t(row[x >> 3] & ~bit) : uint8_t(row[x >> 3] | bit);
            }
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return -1;
    uint8_t fileHeader[14] = {'B', 'M'};
    const uint32_t fileSize = uint32_t(imageSize + 62), offset = 62;
    std::memcpy(fileHeader + 2, &fileSize, 4);
    std::memcpy(fileHeader + 10, &offset, 4);
    out.write(reinterpret_cast<const char*>(fileHeader), 14);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    out.close();
    return out ? 0 : -1;
}

} // namespace kvview
