// The page object's loading slots (a BMP work file, a one-page KVP file) and its copies.
#include "imaging/container/ifio/page/imagepage_p.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/container/ifio/page/kvpannot.h"
#include "platform/fileops/fileops.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <vector>

namespace kv::ifio {

namespace {

constexpr size_t kPiece = 0x200000; // KVP data is moved in pieces of 2 MB
// Width times height may reach this value but not exceed it, so 32768 by 32768 pixels still
// passes. The product is formed in 64 bits before the test, so two large 32-bit sides cannot wrap
// round to a small number.
constexpr uint64_t kMaxPagePixels = uint64_t(1) << 30;

// Little-endian, put together byte by byte, so the pointer needs no alignment: the bytes 34 12
// give 0x1234.
WORD word(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
DWORD dword(const BYTE* p) { return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24); }

// A short read counts as failure, whether it comes from the end of the file or from an error.
bool readExact(std::FILE* f, void* into, size_t n) { return std::fread(into, 1, n, f) == n; }

// Detail of a failed write: the disk or the directory full, or any other file failure.
DWORD writeFailure(int error) { return error == ENOSPC || error == EDQUOT ? kDetailDiskFull : kDetailFailure; }

// Rounded half up by the next decimal digit: value * num / den.
LONG roundedRatio(int64_t value, int64_t num, int64_t den)
{
    // The ratio is taken to one extra decimal digit, which then decides the rounding: 150 * 3937 /
    // 100 gives 59055, so 5905 and a last digit of 5, hence 5906. This suits values that are not
    // negative, and den must not be zero.
    const int64_t tenfold = value * num * 10 / den;
    return LONG(tenfold / 10 + (tenfold % 10 > 4 ? 1 : 0));
}

} // namespace

void CImagePage::resetForLoad()
{
    // A page loaded anew lets go of what it held: its objects and its header.
    freeObjects();
    freeKept();
    // The header block is released with std::free, so it has to come from the malloc family. Its
    // size and colour count describe the block and are cleared with it.
    std::free(m_info);
    m_info = nullptr;
    m_infoSize = 0;
    m_colours = 0;
}

HRESULT CImagePage::LoadBitmapFile(const char* path, DWORD kind, DWORD pageCount, DWORD pageNumber, DWORD* detail)
{
    // The path, kind and page numbers are taken over before anything is checked, so they keep the
    // new values even when the load fails.
    m_imageFile = path ? path : "";
    m_kind = kind;
    m_pageCount = pageCount;
    m_pageNumber = pageNumber;
    resetForLoad();
    if (!ensureInfo()) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    // A failed load leaves the page with no header at all instead of a half-read one. h below
    // refers into the freed block, so it must not be used after this has run.
    auto fail = [&]() {
        std::free(m_info);
        m_info = nullptr;
        m_colours = 0;
        m_infoSize = 0;
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    };
    File f(std::fopen(m_imageFile.c_str(), "rb"));
    if (!f)
        return fail();
    BITMAPFILEHEADER fh;
    // Both headers are read straight into the structures, so their layout in memory must equal
    // that in the file.
    if (!readExact(f.get(), &fh, sizeof fh) || !readExact(f.get(), &m_info->bmiHeader, sizeof(BITMAPINFOHEADER)))
        return fail();
    const BITMAPINFOHEADER& h = m_info->bmiHeader;
    // A colour count of zero in the header means the full palette for the depth: 2, 16 or 256
    // entries for 1, 4 or 8 bits, and none for other depths. A count that is given is used as it
    // stands, whatever the depth.
    DWORD colours = h.biClrUsed;
    if (!colours)
        colours = h.biBitCount * h.biPlanes == 1 ? 2 : h.biBitCount * h.biPlanes == 4 ? 16
                                                    : h.biBitCount * h.biPlanes == 8 ? 256 : 0;
    // The page has room for 256 palette entries, and its rows are read as bottom-up rows of
    // pixels: a header announcing more colours, compressed or top-down rows is not a page.
    if (colours > 256 || h.biSize != 40 || h.biWidth <= 0 || h.biHeight <= 0 || h.biCompression != BI_RGB)
        return fail();
    // Four bytes per entry. This read relies on the limit of 256 checked just above; a larger
    // count would run past the palette.
    if (colours && !readExact(f.get(), m_info->bmiColors, 4 * size_t(colours)))
        return fail();
    m_fileHeader = fh;
    m_colours = colours;
    // Header plus palette in bytes: 48 for 2 colours, 1064 for 256.
    m_infoSize = 40 + 4 * colours;
    // The first palette byte is the blue part of entry 0, so a black-and-white page gives 0 when
    // black comes first and 255 when white does.
    m_polarity = reinterpret_cast<const BYTE*>(m_info->bmiColors)[0];
    setDetail(detail, 0);
    return S_OK;
}

HRESULT CImagePage::LoadKvpPage(const char* path, DWORD kind, DWORD pageCount, DWORD pageNumber, DWORD* detail)
{
    m_imageFile = path ? path : "";
    m_kind = kind;
    m_pageCount = pageCount;
    m_pageNumber = pageNumber;
    resetForLoad();
    if (!ensureInfo()) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    // Cleaning up after a failure is shared: loadKvp removes the pixel file it made, and this
    // method drops the header and the objects.
    const DWORD d = loadKvp(m_imageFile.c_str());
    if (d) {
        std::free(m_info);
        m_info = nullptr;
        m_colours = 0;
        m_infoSize = 0;
        // Annotation blocks read before the failing one may already have added objects to the
        // table.
        freeObjects();
        setDetail(detail, d);
        return E_FAIL;
    }
    m_infoSize = 40 + 4 * m_colours;
    setDetail(detail, 0);
    return S_OK;
}

// The blocks of a one-page KVP file: the image block fills the header, palette and pixel file,
// annotation blocks the object table. 0 or a detail code.
DWORD CImagePage::loadKvp(const char* path)
{
    File f(std::fopen(path, "rb"));
    if (!f)
        return kDetailFailure;
    if (fseeko(f.get(), 0, SEEK_END) != 0)
        return kDetailFailure;
    // The length is kept to test the sizes that blocks claim before memory is set aside for them.
    const uint64_t fileSize = uint64_t(ftello(f.get()));
    // The first 128 bytes must be present but are not interpreted; the blocks start right after
    // them.
    BYTE header[128];
    if (fseeko(f.get(), 0, SEEK_SET) != 0 || !readExact(f.get(), header, sizeof header))
        return kDetailFailure;

    std::string madePixelFile; // the pixel file this load made, removed when it fails
    // Returns the code it is given, so it can stand in a return statement. The work file may still
    // be open when it is removed here, which POSIX allows. m_pixelFile is cleared only if it names
    // that very file.
    auto failWith = [&](DWORD code) {
        if (!madePixelFile.empty()) {
            std::error_code ec;
            std::filesystem::remove(madePixelFile, ec);
            if (m_pixelFile == madePixelFile)
                m_pixelFile.clear();
        }
        return code;
    };
    // Read once, so annotation blocks of the same load are handed the same time.
    const uint32_t now = uint32_t(std::time(nullptr));
    DWORD announced = 0;
    BITMAPINFOHEADER& bih = m_info->bmiHeader;
    // Each block begins with a marker byte and a four-byte size counted from the block's own
    // start; byte 7 holds its kind. The next block is found from start + size, however much of the
    // current one was read.
    for (;;) {
        const uint64_t start = uint64_t(ftello(f.get()));
        BYTE head[120];
        // Five bytes are enough to pass over an 0xF0 block. One to four stray bytes at the end
        // count as the end of the file, not as an error.
        if (!readExact(f.get(), head, 5))
            break; // the file is finished
        const DWORD size = dword(head + 1);
        // A block shorter than its head would walk the file backwards or stand still.
        if (size < 8)
            return failWith(kDetailFailure);
        // Passed over by its size alone. Seeking beyond the end succeeds, so a size that is too
        // large shows up as the end of the file at the next read.
        if (head[0] == 0xF0) {
            if (fseeko(f.get(), off_t(start + size), SEEK_SET) != 0)
                return failWith(kDetailFailure);
            continue;
        }
        if (!readExact(f.get(), head + 5, 3))
            return failWith(kDetailFailure);
        const BYTE blockKind = head[7];
        // Kind 1 is the image block; any other value is handled as an annotation block in the else
        // branch.
        if (blockKind == 1) {
            // The smallest image block is a 120-byte head and the 10-byte size record. Eight bytes
            // of the head are already in, so 112 remain.
            if (size < 120 + 10 || !readExact(f.get(), head + 8, 112))
                return failWith(kDetailFailure);
            // A ZAVE01-coded page must be decoded by the container conversion first: its data
            // are no rows.
            if (std::memcmp(head + 52, "ZAVE01", 6) == 0)
                return failWith(kDetailFailure);
            // Clearing header and palette together keeps a second image block from inheriting
            // entries of the first, and leaves the compression field at BI_RGB.
            std::memset(m_info, 0, kBitmapInfoBlock);
            bih.biSize = 40;
            bih.biPlanes = 1;
            const BYTE colourKind = head[83];
            const WORD paletteCount = word(head + 118);
            switch (colourKind) {
            case 0:
            case 1:
                bih.biBitCount = 1;
                m_colours = 2;
                break;
            case 3:
                bih.biBitCount = 8;
                // This count comes from the file and is tested after the switch, before the
                // palette is read with it.
                m_colours = paletteCount;
                bih.biClrUsed = paletteCount;
                break;
            case 4:
                bih.biBitCount = 24;
                m_colours = 0;
                break;
            default: // 16-colour pages (and unknown kinds) have no page form here
                return failWith(kDetailFailure);
            }
            if (m_colours > 256 || (colourKind == 3 && m_colours == 0))
                return failWith(kDetailFailure);
            // The stored code counts quarter turns in the opposite sense to m_rotation: code n
            // becomes 360 - 90 * n, so 1 gives 270 and 3 gives 90. Other codes mean no rotation.
            switch (head[82]) {
            case 1:
                m_rotation = 270;
                break;
            case 2:
                m_rotation = 180;
                break;
            case 3:
                m_rotation = 90;
                break;
            default:
                m_rotation = 0;
                break;
            }
            RGBQUAD* pal = m_info->bmiColors;
            if (colourKind == 0) {
                pal[0] = RGBQUAD{0, 0, 0, 0};
                pal[1] = RGBQUAD{255, 255, 255, 0};
            } else if (colourKind == 1) {
                pal[0] = RGBQUAD{255, 255, 255, 0};
                pal[1] = RGBQUAD{0, 0, 0, 0};
            } else if (colourKind == 3) {
                // The palette follows the head directly, with two further bytes per colour behind
                // it that are stepped over: 1024 bytes read and 512 passed for 256 colours.
                if (!readExact(f.get(), pal, 4 * size_t(m_colours)) ||
                    fseeko(f.get(), off_t(2 * m_colours), SEEK_CUR) != 0)
                    return failWith(kDetailFailure);
            }
            // size1 bytes lie between here and the size record and are stepped over; size2 is the
            // length of the pixel data after that record. If size1 leads past the end of the file,
            // reading the record fails.
            const DWORD size1 = dword(head + 84), size2 = dword(head + 88);
            BYTE sizeRecord[10];
            if (fseeko(f.get(), off_t(size1), SEEK_CUR) != 0 || !readExact(f.get(), sizeRecord, sizeof sizeRecord))
                return failWith(kDetailFailure);
            const DWORD w = dword(sizeRecord), h = dword(sizeRecord + 4);
            // Both sides must also fit the signed header fields they are stored in.
            if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || uint64_t(w) * h > kMaxPagePixels)
                return failWith(kDetailFailure);
            bih.biWidth = LONG(w);
            bih.biHeight = LONG(h);
            const WORD pageHeightTenths = word(head + 112), resolution = word(head + 116);
            // The vertical resolution is worked out from the page height: 3300 rows with a stored
            // height of 110 give 3300 * 10 / 110 = 300. Without a height the horizontal value
            // serves for both, which also avoids dividing by zero.
            const LONG vertical = pageHeightTenths ? roundedRatio(h, 10, pageHeightTenths) : resolution;
            // 39.37 inches make a metre, so 300 dots per inch become 11811 per metre.
            bih.biXPelsPerMeter = roundedRatio(resolution, 3937, 100);
            bih.biYPelsPerMeter = roundedRatio(vertical, 3937, 100);
            // Rows are padded to whole 32-bit units: 1700 pixels of 1 bit take 54 units, or 216
            // bytes, and the decoder below is then told a width of 1728.
            const size_t stride = ((size_t(w) * bih.biBitCount + 31) / 32) * 4;
            // One-bit data are stored coded, so their size here is that of the decoded rows; for
            // other depths the stored length is used.
            bih.biSizeImage = bih.biBitCount == 1 ? DWORD(stride * h) : size2;
            const uint64_t dataStart = uint64_t(ftello(f.get()));
            // Tested before a buffer of size2 bytes is requested, so a false length cannot cause
            // an allocation larger than the file. The sum is in 64 bits and cannot wrap.
            if (dataStart + size2 > fileSize)
                return failWith(kDetailFailure);

            // The pixel file: a new work file taking the rows.
            if (!madePixelFile.empty()) {
                std::error_code ec;
                std::filesystem::remove(madePixelFile, ec);
            }
            const std::filesystem::path pixelFile = newWorkFile();
            if (pixelFile.empty())
                return failWith(kDetailFailure);
            // Recorded before the file is opened, so that failWith removes it even if opening
            // fails. The mode r+b needs a file that already exists, which newWorkFile must
            // therefore have created.
            madePixelFile = pixelFile.string();
            m_pixelFile = madePixelFile;
            File out(std::fopen(madePixelFile.c_str(), "r+b"));
            if (!out)
                return failWith(kDetailFailure);
            try {
                std::vector<BYTE> piece;
                if (bih.biBitCount == 1) {
                    // The coded data are gathered whole, because the decoder takes them in one
                    // call; only the reading goes in pieces.
                    std::vector<BYTE> coded(size2);
                    for (size_t done = 0; done < size2;) {
                        const size_t n = std::min(kPiece, size_t(size2) - done);
                        if (!readExact(f.get(), coded.data() + done, n))
                            return failWith(kDetailFailure);
                        done += n;
                    }
                    // T.6 rows at the stored width rounded up to 32 pixels, as the writer coded them.
                    std::vector<BYTE> rows(stride * h);
                    kv::fax::DecodeParams p;
                    p.mode = kv::fax::Mode::Mmr;
                    p.width = uint32_t(stride * 8);
                    p.height = h;
                    if (kv::fax::decode(p, coded, rows, stride) != kv::fax::kOk)
                        return failWith(kDetailFailure);
                    for (size_t done = 0; done < rows.size();) {
                        const size_t n = std::min(kPiece, rows.size() - done);
                        if (std::fwrite(rows.data() + done, 1, n, out.get()) != n)
                            return failWith(writeFailure(errno));
                        done += n;
                    }
                } else {
                    // Uncoded rows are copied unchanged through one buffer: 5 MB go as 2, 2 and 1
                    // MB.
                    piece.resize(std::min(kPiece, size_t(size2)));
                    for (size_t done = 0; done < size2;) {
                        const size_t n = std::min(kPiece, size_t(size2) - done);
                        if (!readExact(f.get(), piece.data(), n))
                            return failWith(kDetailFailure);
                        if (std::fwrite(piece.data(), 1, n, out.get()) != n)
                            return failWith(writeFailure(errno));
                        done += n;
                    }
                }
            } catch (const std::bad_alloc&) {
                return failWith(kDetailNoMemory);
            }
            // Buffered bytes may meet a full disk only now. Flushing here lets the load fail with
            // the right detail, before the stream is closed.
            if (std::fflush(out.get()) != 0)
                return failWith(writeFailure(errno));
        } else {
            BYTE countBytes[2];
            if (!readExact(f.get(), countBytes, 2))
                return failWith(kDetailFailure);
            announced = word(countBytes);
            // The page holds at most kAnnotObjMax objects: a block announcing more is refused.
            if (announced > DWORD(kAnnotObjMax) || m_objects.size() + announced > size_t(kAnnotObjMax))
                return failWith(kDetailFailure);
            if (announced) {
                const uint64_t from = start + kKvpAnnotHeadSize;
                // Cut off at the end of the file, so an oversized block size cannot make the
                // buffer larger than the file.
                const uint64_t end = std::min<uint64_t>(start + size, fileSize);
                if (from > end || fseeko(f.get(), off_t(from), SEEK_SET) != 0)
                    return failWith(kDetailFailure);
                std::vector<BYTE> records;
                try {
                    records.resize(size_t(end - from));
                } catch (const std::bad_alloc&) {
                    return failWith(kDetailNoMemory);
                }
                if (!readExact(f.get(), records.data(), records.size()))
                    return failWith(kDetailFailure);
                const size_t before = m_objects.size();
                const AnnotRecords r = readKvpAnnotationRecords(records, announced, now, m_objects);
                if (r == AnnotRecords::NoMemory)
                    return failWith(kDetailNoMemory);
                // The table may already hold objects from earlier blocks, so only the growth is
                // compared with the count this block announced.
                if (r != AnnotRecords::Ok || m_objects.size() - before != announced)
                    return failWith(kDetailFailure);
            }
        }
        if (fseeko(f.get(), off_t(start + size), SEEK_SET) != 0)
            return failWith(kDetailFailure);
    }
    // Every object announced by the last annotation block must have been made.
    if (m_objects.size() < announced)
        return failWith(kDetailFailure);
    // m_pixelFile may still carry a name from before this load; only madePixelFile shows that an
    // image block was read.
    if (m_pixelFile.empty() || madePixelFile.empty())
        return failWith(kDetailFailure); // no image block
    return 0;
}

// The target ends up naming the same files as this page, while the annotation objects are copied
// one by one. After a failure *page may hold a partly filled page, even one created here, and the
// caller has to release it.
HRESULT CImagePage::CopyTo(IImagePage** page, DWORD* detail)
{
    if (!storageExists()) {
        setDetail(detail, kDetailNoWorkFile);
        return E_FAIL;
    }
    if (!page) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    if (!*page) {
        void* made = nullptr;
        if (FAILED(CreateImagePage(IID_IImagePage, &made))) {
            setDetail(detail, kDetailFailure);
            return E_FAIL;
        }
        *page = static_cast<IImagePage*>(made);
    }
    IImagePage* t = *page;
    DWORD d = 0;
    if (FAILED(t->SetFiles(m_imageFile.c_str(), m_pixelFile.c_str(), m_kind, m_pageCount, m_pageNumber, &d))) {
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    }
    if (m_info)
        t->SetBitmapInfo(m_info);
    t->Rotate(m_rotation, &d);
    t->SetMirror(m_mirror, &d);
    t->SetDeskew(m_deskew, &d);
    t->SetDespeckle(m_despeckle, &d);
    if (m_processed)
        t->SetProcessed(1, &d);
    DWORD count = 0;
    t->GetObjectCount(&count);
    // Indexes start at 1 and are deleted from the top down, so a removal does not shift those
    // still to come: 3, 2, 1. A count of zero skips the loop.
    for (DWORD i = count; i >= 1; --i)
        t->DeleteObject(i, &d);
    for (ANNOTOBJ* o : m_objects) {
        ANNOTOBJ* copy = nullptr;
        if (FAILED(CopyObject(o, &copy, &d))) {
            setDetail(detail, d);
            return E_FAIL;
        }
        if (!copy)
            continue;
        DWORD index = 0;
        // Cleared so that a value found afterwards comes from AddObject alone; it decides whether
        // the copy is still ours to free.
        d = 0;
        if (FAILED(t->AddObject(&copy, &index, &d)) || d != 0) {
            if (d != 0)
                std::free(copy); // not taken
            setDetail(detail, d ? d : kDetailFailure);
            return E_FAIL;
        }
    }
    return S_OK;
}

// CopyTo first makes a page sharing this page's files, then new copies of those files are put in
// their place. The caller sees null until the whole sequence has succeeded.
HRESULT CImagePage::Clone(IImagePage** page, DWORD* detail)
{
    if (!page) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    *page = nullptr;
    IImagePage* made = nullptr;
    DWORD d = 0;
    // Until it has files of its own the new page shares this page's: it must not take them with
    // it when it goes.
    auto abandon = [&]() {
        if (made) {
            made->SetFiles(nullptr, nullptr, m_kind, 0, 0, &d);
            made->Release();
        }
        setDetail(detail, kDetailFailure);
        return E_FAIL;
    };
    // made starts as null, so CopyTo creates the page. If it fails after that, made is already set
    // and abandon releases it; if creation itself failed, there is nothing to release.
    if (FAILED(CopyTo(&made, &d)))
        return abandon();
    const std::filesystem::path image = newWorkFile();
    if (image.empty())
        return abandon();
    // The work file exists before the copy, so it has to be removed when copying fails.
    if (!kv::fileops::copyFile(m_imageFile, image, kv::fileops::Overwrite::Replace)) {
        std::error_code ec;
        std::filesystem::remove(image, ec);
        return abandon();
    }
    // A KVP page keeps its rows in a separate pixel file, so both files need a copy, and failure
    // of the second also removes the first.
    if (isKvp()) {
        const std::filesystem::path pixels = newWorkFile();
        if (pixels.empty() || !kv::fileops::copyFile(m_pixelFile, pixels, kv::fileops::Overwrite::Replace)) {
            std::error_code ec;
            std::filesystem::remove(image, ec);
            if (!pixels.empty())
                std::filesystem::remove(pixels, ec);
            return abandon();
        }
        made->SetFiles(image.c_str(), pixels.c_str(), m_kind, 1, 1, &d);
    } else {
        made->SetFiles(image.c_str(), "", m_kind, 1, 1, &d);
    }
    DWORD rotation = 0;
    made->GetRotation(&rotation);
    // Turns the new page by the difference between the wanted and the present rotation. Adding 360
    // keeps the result from going below zero: 90 wanted and 270 present give 180, and equal values
    // give a full turn.
    made->Rotate(m_rotation - rotation + 360, &d);
    *page = made;
    return S_OK;
}

} // namespace kv::ifio
