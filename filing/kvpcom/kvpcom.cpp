// The KVP COM class over the container layout of imaging/container (kvformat.h): the file is read
// whole when opened and its chain of blocks walked with every offset and size checked, so a
// damaged container is refused at OpenFile and never read past its end.

#include "filing/kvpcom/kvpcom.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/family/V7azovur/v7azovur.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/zave01.h"
#include "platform/com/com.h"
#include "platform/com/module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace kv::kvp;

kv::com::ModuleCounts g_counts;

constexpr long kKindKvp = 18;
constexpr long kKindBmp = 1;
constexpr size_t kMaxFile = size_t(1) << 31;

struct PageInfo {
    size_t block = 0;  // offset of the block head
    size_t size = 0;   // the block's length
    BYTE colourKind = 0;
    DWORD width = 0, height = 0;
    size_t rows = 0;   // offset of the full image's rows; 0 when not plain
    size_t rowsSize = 0;
    size_t record = 0; // offset of the size record (width, height, row bytes)
    BYTE rotationLock = 0;
    // The page's live annotation blocks (kind 2), in the order of the chain: offset, length.
    std::vector<std::pair<size_t, size_t>> notes;
};

using Block = std::vector<uint8_t>;

class KvpPage final : public IKvpPage {
public:
    KvpPage(std::vector<uint8_t> file, PageInfo page, std::vector<Block> notes)
        : m_file(std::move(file)), m_page(std::move(page)), m_notes(std::move(notes))
    {
        g_counts.objectCreated();
    }
    ~KvpPage() { g_counts.objectDestroyed(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IKvpPage) return E_NOINTERFACE;
        *ppv = static_cast<IKvpPage*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE ReadImage(const KVP_RECT* rect, void* buffer, long, long* status) override
    {
        if (status) *status = 0;
        if (!buffer || !wholePage(rect)) return E_INVALIDARG;  // whole pages only
        if (twoColour()) {
            const size_t stride = rowBytesFor(m_page.width, 1);
            const size_t codedAt = m_page.record + kSizeRecordSize;
            kv::fax::DecodeParams d;
            d.width = uint32_t(stride * 8);
            d.height = m_page.height;
            // The rows were coded in their stored order, so they decode straight into it.
            if (getWord(m_file.data() + m_page.record + 8) != stride
                || kv::fax::decode(d, {m_file.data() + codedAt, m_file.size() - codedAt},
                                   {static_cast<uint8_t*>(buffer), stride * m_page.height}, stride)
                       != kv::fax::kOk) {
                if (status) *status = 1;
                return E_FAIL;
            }
            return S_OK;
        }
        if (!m_page.rows) {
            if (status) *status = 1;
            return E_FAIL;  // a coded (level 2) page is read by the container library, not here
        }
        std::memcpy(buffer, m_file.data() + m_page.rows, m_page.rowsSize);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WriteImage(const KVP_RECT* from, const KVP_RECT* to, const void* buffer, long,
                                         long* status) override
    {
        if (status) *status = 0;
        if (!buffer || !wholePage(from) || !wholePage(to)) return E_INVALIDARG;  // whole pages only
        if (twoColour()) return writeTwoColour(static_cast<const uint8_t*>(buffer), status);
        if (!m_page.rows) {
            if (status) *status = 1;
            return E_FAIL;
        }
        std::memcpy(m_file.data() + m_page.rows, buffer, m_page.rowsSize);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBitCount(long* bits) override
    {
        if (!bits) return E_POINTER;
        *bits = long(bitsForColourKind(m_page.colourKind));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSize(long* width, long* height, long) override
    {
        if (!width || !height) return E_POINTER;
        *width = long(m_page.width);
        *height = long(m_page.height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetColorCount(long* colours) override
    {
        if (!colours) return E_POINTER;
        const unsigned bits = bitsForColourKind(m_page.colourKind);
        *colours = bits == 24 ? 0 : long(1) << bits;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved15() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved17() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved18() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved19() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved20() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRotateLock(long* value) override
    {
        if (!value) return E_POINTER;
        *value = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved23() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved24() override { return E_NOTIMPL; }
    // Deskew and dust removal are asked for before the page is written back: WriteImage applies
    // them to the rows it is given (dust first, then the turn), as the page's owner expects.
    HRESULT STDMETHODCALLTYPE Deskew(long flag, long* status) override { return pend(m_deskew, flag, status); }
    HRESULT STDMETHODCALLTYPE Reserved26() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveDust(long flag, long* status) override { return pend(m_despeck, flag, status); }
    HRESULT STDMETHODCALLTYPE Reserved28() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPageCount(long count) override
    {
        m_pageCount = count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved30() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved31() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved32() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved33() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWorkFile1(char* path260) override { return noWorkFile(path260); }
    HRESULT STDMETHODCALLTYPE GetWorkFile2(char* path260) override { return noWorkFile(path260); }

    // The page's block as it would be stored (with whatever WriteImage put into it).
    const std::vector<uint8_t>& block() const { return m_file; }
    // The page's annotation blocks as its file held them: they go with the page wherever it is saved.
    const std::vector<Block>& notes() const { return m_notes; }

    // The page as a BMP file (file header, info header, colours, rows bottom-up as stored):
    // two-colour pages with the two colours of their kind, palette pages with their own colours,
    // full-colour pages as they are; a page coded by the container's codec is decoded (full
    // colour). False with status 1 when the page cannot be read.
    bool bitmapFile(std::vector<uint8_t>& out, long* status)
    {
        unsigned bits = bitsForColourKind(m_page.colourKind);
        std::vector<uint8_t> rows;
        std::vector<uint8_t> colours;  // RGBQUAD entries
        uint32_t width = m_page.width, height = m_page.height;
        const uint8_t* head = m_file.data();
        if (isCodedHead(head) && m_page.colourKind >= kColour16) {
            const size_t at = m_page.record + kSizeRecordSize;
            const size_t codedSize = std::min<size_t>(getDword(head + kImgSize2), m_file.size() - at);
            uint32_t w = 0, h = 0;
            if (kv::zave::decodeImage({m_file.data() + at, codedSize}, rows, w, h) != kv::zave::kOk || w != width
                || h != height) {
                failWith(status, 1);
                return false;
            }
            bits = 24;
        } else {
            rows.assign(size_t(rowBytesFor(width, bits)) * height, 0);
            if (ReadImage(nullptr, rows.data(), 0, status) != S_OK) return false;
            if (m_page.colourKind == kColourBilevel)
                colours = {0, 0, 0, 0, 255, 255, 255, 0};
            else if (m_page.colourKind == kColourBilevelWhite0)
                colours = {255, 255, 255, 0, 0, 0, 0, 0};
            else if (hasPalette(m_page.colourKind)) {
                const size_t entries = std::min<size_t>(getWord(head + kImgPaletteEntries), size_t(1) << bits);
                if (entries == 0) {
                    failWith(status, 1);
                    return false;
                }
                colours.assign(head + kImageHeadSize, head + kImageHeadSize + entries * 4);
            }
        }
        const size_t offBits = 14 + 40 + colours.size();
        out.assign(offBits, 0);
        out[0] = 'B';
        out[1] = 'M';
        putDword(out.data() + 2, DWORD(offBits + rows.size()));
        putDword(out.data() + 10, DWORD(offBits));
        uint8_t* info = out.data() + 14;
        putDword(info, 40);
        putDword(info + 4, width);
        putDword(info + 8, height);
        putWord(info + 12, 1);
        putWord(info + 14, WORD(bits));
        putDword(info + 20, DWORD(rows.size()));
        // The head's resolution is in dots per inch; a BMP keeps dots per metre.
        const DWORD perMetre = DWORD((getWord(head + kImgResolution) * 3937u + 50) / 100);
        putDword(info + 24, perMetre);
        putDword(info + 28, perMetre);
        putDword(info + 32, DWORD(colours.size() / 4));
        std::copy(colours.begin(), colours.end(), info + 40);
        out.insert(out.end(), rows.begin(), rows.end());
        return true;
    }

private:
    bool twoColour() const { return m_page.colourKind <= kColourBilevelWhite0; }
    HRESULT pend(bool& what, long flag, long* status)
    {
        if (status) *status = 0;
        if (!twoColour()) {
            if (status) *status = 2;
            return E_FAIL;  // both work on two-colour pages only
        }
        what = flag != 0;
        return S_OK;
    }

    // Codes the rows (T.6, the rows in their stored order) and rebuilds the block around them:
    // the head and the reduced image as they were, the size record and sizes of the new page.
    HRESULT writeTwoColour(const uint8_t* rows, long* status)
    {
        INT width = INT(m_page.width), height = INT(m_page.height);
        INT stride = INT(rowBytesFor(m_page.width, 1));
        const INT polarity = m_page.colourKind == kColourBilevelWhite0 ? 1 : 0;
        std::vector<uint8_t> page(rows, rows + size_t(stride) * size_t(height));
        if (m_despeck && DeSpeck(page.data(), width, height, stride, polarity) != 0) return failWith(status, 1);
        if (m_deskew) {
            std::vector<uint8_t> turned(page.size() * 2);
            double angle = 0;
            INT w = 0, h = 0, st = 0;
            if (DeSkew(page.data(), width, height, stride, turned.data(), &w, &h, &st, &angle, polarity) != 0
                || w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF)
                return failWith(status, 1);
            turned.resize(size_t(st) * size_t(h));
            page = std::move(turned);
            width = w;
            height = h;
            stride = st;
        }
        kv::fax::EncodeParams e;
        e.width = uint32_t(stride) * 8;
        e.height = uint32_t(height);
        e.stride = size_t(stride);
        // T.6 stays under six bits a pixel even on a checkerboard.
        std::vector<uint8_t> coded(page.size() * 6 + 1024);
        size_t codedSize = 0;
        if (kv::fax::encode(e, page, coded, codedSize) != kv::fax::kOk) return failWith(status, 1);

        const size_t record = m_page.record;
        std::vector<uint8_t> block(m_file.begin(), m_file.begin() + long(record + kSizeRecordSize));
        putDword(block.data() + record, DWORD(width));
        putDword(block.data() + record + 4, DWORD(height));
        putWord(block.data() + record + 8, WORD(stride));
        putDword(block.data() + kImgSize2, DWORD(codedSize));
        block.insert(block.end(), coded.begin(), coded.begin() + long(codedSize));
        putDword(block.data() + kBlkSize, DWORD(block.size()));
        m_file = std::move(block);
        m_page.size = m_file.size();
        m_page.width = DWORD(width);
        m_page.height = DWORD(height);
        return S_OK;
    }
    static HRESULT failWith(long* status, long code)
    {
        if (status) *status = code;
        return E_FAIL;
    }
    bool wholePage(const KVP_RECT* r) const
    {
        return !r || (r->left == 0 && r->top == 0 && r->right == long(m_page.width) && r->bottom == long(m_page.height));
    }
    static HRESULT noWorkFile(char* path260)
    {
        if (!path260) return E_POINTER;
        path260[0] = '\0';
        return S_OK;
    }

    std::atomic<ULONG> m_refs {0};
    std::vector<uint8_t> m_file;
    PageInfo m_page;
    std::vector<Block> m_notes;
    long m_pageCount = 0;
    bool m_deskew = false, m_despeck = false;
};

// Walks the container: false when the header or any block is damaged. A page's annotation
// blocks are found wherever they lie in the chain (the image-file server writes one in front of
// its page's image block); those of a page without an image block belong to no page.
bool indexContainer(const std::vector<uint8_t>& f, std::map<WORD, PageInfo>& pages)
{
    std::map<WORD, std::vector<std::pair<size_t, size_t>>> notes;
    if (f.size() < kHeaderSize) return false;
    const WORD level = getWord(f.data() + kHdrLevel);
    if (level != kLevelPlain && level != kLevelConverted) return false;
    size_t at = kHeaderSize;
    while (at < f.size()) {
        if (f.size() - at < kBlockHeadSize) return false;
        const uint8_t* b = f.data() + at;
        const DWORD size = getDword(b + kBlkSize);
        if (size < kBlockHeadSize || size > f.size() - at) return false;
        const WORD page = getWord(b + kBlkPage);
        if (b[kBlkStatus] == kStatusLive && b[kBlkKind] == kKindImage) {
            if (page < 1 || page > kMaxPages || size < kImageHeadSize + kSizeRecordSize) return false;
            PageInfo info;
            info.block = at;
            info.size = size;
            info.colourKind = b[kImgColourKind];
            if (info.colourKind > kColourFull) return false;
            const DWORD size1 = getDword(b + kImgSize1), size2 = getDword(b + kImgSize2);
            const uint64_t pal = hasPalette(info.colourKind) ? uint64_t(getWord(b + kImgPaletteEntries)) * 6 : 0;
            const uint64_t record = uint64_t(kImageHeadSize) + pal + size1;
            if (record + kSizeRecordSize + size2 > size) return false;
            info.width = getDword(b + record);
            info.height = getDword(b + record + 4);
            info.record = at + size_t(record);
            if (info.width < 1 || info.height < 1 || info.width > 0xFFFF || info.height > 0xFFFF) return false;
            // Two-colour pages are stored coded (fax coding) at every level; colour pages of a
            // plain container hold their rows as they are.
            if (!isCodedHead(b) && info.colourKind >= kColour16) {
                const uint64_t need = rowBytesFor(info.width, bitsForColourKind(info.colourKind)) * info.height;
                if (need > size2) return false;
                info.rows = at + size_t(record + kSizeRecordSize);
                info.rowsSize = size_t(need);
            }
            pages[page] = info;
        } else if (b[kBlkStatus] == kStatusLive && b[kBlkKind] == kKindAnnotation) {
            notes[page].emplace_back(at, size_t(size));
        }
        at += size;
    }
    for (auto& [page, info] : pages)
        if (auto it = notes.find(page); it != notes.end()) info.notes = std::move(it->second);
    return true;
}

class KvpFile final : public IKvpFile {
public:
    KvpFile() { g_counts.objectCreated(); }
    ~KvpFile() { g_counts.objectDestroyed(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IKvpFile) return E_NOINTERFACE;
        *ppv = static_cast<IKvpFile*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE OpenFile(const char* path, long mode, long* status) override
    {
        if (status) *status = 0;
        CloseFile();
        if (!path) return E_INVALIDARG;
        if (mode == 0) {
            // A new container: nothing is written until the first page is saved.
            m_path = path;
            m_file.assign(kHeaderSize, 0);
            putWord(m_file.data() + kHdrLevel, kLevelPlain);
            m_open = true;
            m_created = true;
            return S_OK;
        }
        if (mode != 1) return E_INVALIDARG;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            if (status) *status = 2;
            return E_FAIL;
        }
        in.seekg(0, std::ios::end);
        const auto length = in.tellg();
        if (length < 0 || size_t(length) > kMaxFile) return E_FAIL;
        in.seekg(0);
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) return E_FAIL;
        std::map<WORD, PageInfo> pages;
        if (!indexContainer(bytes, pages)) {
            if (status) *status = 13;
            return E_FAIL;
        }
        m_file = std::move(bytes);
        m_pages = std::move(pages);
        m_path = path;
        m_open = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CloseFile() override
    {
        m_path.clear();
        m_file.clear();
        m_pages.clear();
        m_open = false;
        m_created = m_bitmapWritten = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveFile(IKvpPage* page, long position, long, long kind, long* status) override
    {
        if (status) *status = 0;
        if (!m_open || m_bitmapWritten) return E_FAIL;
        if (kind == kKindBmp) return saveBitmap(page, position, status);
        if (kind != kKindKvp) return E_NOTIMPL;  // other formats are written by the image-file object
        auto* own = dynamic_cast<KvpPage*>(page);
        if (!own) return E_INVALIDARG;
        const long count = long(m_pages.size());
        const long at = position == 0 ? 1 : position;
        if (at < 1 || at > count + 1 || at > long(kMaxPages)) return E_INVALIDARG;

        // The file's pages in order, each its image block followed by its annotation blocks, with
        // the saved page (and its annotations) in its place.
        struct Stored {
            Block image;
            std::vector<Block> notes;
        };
        std::vector<Stored> stored;
        const auto slice = [this](size_t offset, size_t size) {
            return Block(m_file.begin() + long(offset), m_file.begin() + long(offset + size));
        };
        for (const auto& [number, info] : m_pages) {
            Stored s {slice(info.block, info.size), {}};
            for (const auto& [offset, size] : info.notes) s.notes.push_back(slice(offset, size));
            stored.push_back(std::move(s));
        }
        Stored saved {own->block(), own->notes()};
        if (at <= count)
            stored[size_t(at - 1)] = std::move(saved);
        else
            stored.push_back(std::move(saved));

        std::vector<uint8_t> out(m_file.begin(), m_file.begin() + kHeaderSize);
        WORD level = getWord(out.data() + kHdrLevel);
        WORD number = 0;
        for (auto& s : stored) {
            putWord(s.image.data() + kBlkPage, ++number);
            if (s.image[kImgColourKind] >= kColour16 && isCodedHead(s.image.data())) level = kLevelConverted;
            out.insert(out.end(), s.image.begin(), s.image.end());
            for (auto& n : s.notes) {
                putWord(n.data() + kBlkPage, number);
                out.insert(out.end(), n.begin(), n.end());
            }
        }
        putWord(out.data() + kHdrLevel, level);
        putWord(out.data() + kHdrTotalPages, number);
        if (getWord(out.data() + kHdrCurrentPage) < 1 || getWord(out.data() + kHdrCurrentPage) > number)
            putWord(out.data() + kHdrCurrentPage, 1);

        std::map<WORD, PageInfo> pages;
        if (!indexContainer(out, pages)) return E_FAIL;
        if (!replaceFile(out)) {
            if (status) *status = 2;
            return E_FAIL;
        }
        m_file = std::move(out);
        m_pages = std::move(pages);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageCount(long* count) override
    {
        if (!count) return E_POINTER;
        if (!m_open) return E_FAIL;
        *count = long(m_pages.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetImageIF(long page, IKvpPage** out, long* kind, long* status) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (status) *status = 0;
        if (!m_open || page < 1 || page > long(m_pages.size())) return E_INVALIDARG;
        auto it = std::next(m_pages.begin(), page - 1);
        PageInfo info = it->second;
        // The page object keeps its own copy of the block, so it outlives the file object.
        std::vector<uint8_t> block(m_file.begin() + long(info.block), m_file.begin() + long(info.block + info.size));
        std::vector<Block> notes;
        for (const auto& [offset, size] : info.notes)
            notes.emplace_back(m_file.begin() + long(offset), m_file.begin() + long(offset + size));
        if (info.rows) info.rows -= info.block;
        info.record -= info.block;
        info.block = 0;
        info.notes.clear();
        auto* p = new (std::nothrow) KvpPage(std::move(block), std::move(info), std::move(notes));
        if (!p) return E_OUTOFMEMORY;
        p->AddRef();
        *out = p;
        if (kind) *kind = kKindKvp;
        return S_OK;
    }

private:
    // A page as a BMP file: only into a file opened as new (a container opened for reading is
    // never overwritten by a picture), one page, once.
    HRESULT saveBitmap(IKvpPage* page, long position, long* status)
    {
        auto* own = dynamic_cast<KvpPage*>(page);
        if (!own || !m_created || !m_pages.empty() || (position != 0 && position != 1)) return E_INVALIDARG;
        std::vector<uint8_t> bmp;
        if (!own->bitmapFile(bmp, status)) return E_FAIL;
        if (!replaceFile(bmp)) {
            if (status) *status = 2;
            return E_FAIL;
        }
        m_bitmapWritten = true;
        return S_OK;
    }

    // Writes the file beside itself, flushed, and renames it over: a failure at any step leaves
    // the file as it was.
    bool replaceFile(const std::vector<uint8_t>& bytes) const
    {
        std::string temp = m_path + ".XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return false;
        ::fchmod(fd, 0644);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        const bool ok = done == bytes.size() && ::fsync(fd) == 0;
        if (::close(fd) != 0 || !ok || std::rename(temp.c_str(), m_path.c_str()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
        return true;
    }

    std::atomic<ULONG> m_refs {0};
    std::string m_path;
    std::vector<uint8_t> m_file;
    std::map<WORD, PageInfo> m_pages;
    bool m_open = false;
    bool m_created = false;        // opened with mode 0
    bool m_bitmapWritten = false;  // the file is a BMP now: nothing more is saved into it
};

kv::com::StaticClassFactory<KvpFile> g_factory(g_counts);

} // namespace

KV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_KvpFile) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

KV_EXPORT HRESULT DllCanUnloadNow() { return g_counts.canUnloadNow(); }

KV_EXPORT HRESULT DllRegisterServer()
{
    const std::string path = kv::com::modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)).string();
    if (path.empty()) return E_UNEXPECTED;
    return kv::com::registerInprocServer(kKvpFileClsidText, "Kelvara KVP file", path, "Apartment");
}

KV_EXPORT HRESULT DllUnregisterServer() { return kv::com::unregisterInprocServer(kKvpFileClsidText); }
