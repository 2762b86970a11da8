// Packed images of annotated pages over the image-file service's image operation (command 11),
// its page reading (9, 10) and the imaging kit's exact-size resampling.
#include "viewcomp/pages/packedimage.h"

#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <unistd.h>

#include <cstring>
#include <span>
#include <vector>

namespace ostcimgi::pages {
namespace {

// The packed size by the header alone; 0 when the header describes no DIB.
size_t packedSizeOf(const BITMAPINFOHEADER& h)
{
    // A negative height, the mark of a top-down DIB, passes here; only a height of 0 is refused.
    // The width has to be above 0.
    if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0)
        return 0;
    return kv::dib::packedSize(h);
}

// A null handle, a failed lock or a block shorter than 40 bytes gives an all-zero header, so
// callers test biWidth == 0 to learn that there is no usable DIB.
BITMAPINFOHEADER headerOf(HGLOBAL dib)
{
    BITMAPINFOHEADER h{};
    if (const void* p = dib ? GlobalLock(dib) : nullptr) {
        if (GlobalSize(dib) >= sizeof h)
            std::memcpy(&h, p, sizeof h);
        GlobalUnlock(dib);
    }
    return h;
}

// Fills one record for the service's image operation and returns the block it made, or 0 when the
// service answers anything but 1. The binding is used unchecked, so callers must have tested it
// and its entry.
HGLOBAL makeDib(HGLOBAL source, int32_t angle, int32_t scaleMode, int32_t scaleValue, const ServiceBinding* service)
{
    IMG_MAKEDIB rec{};
    rec.ops.dib = source;
    rec.ops.header = headerOf(source);
    rec.ops.rotation = angle;
    rec.ops.scaleMode = scaleMode;
    rec.ops.scaleValue = scaleValue;
    if (service->entry(QVGD_CMD_MAKEDIB, service->handle, &rec) != 1)
        return 0;
    return rec.result;
}

// Copies the whole block as GlobalSize reports it, not just the size its header describes.
HGLOBAL copyOf(HGLOBAL dib)
{
    const size_t size = GlobalSize(dib);
    HGLOBAL out = GlobalAlloc(GMEM_MOVEABLE, size);
    if (out == 0)
        return 0;
    std::memcpy(GlobalLock(out), GlobalLock(dib), size);
    GlobalUnlock(dib);
    GlobalUnlock(out);
    return out;
}

// read may deliver fewer bytes than asked for, so the loop runs until `size` bytes are in. End of
// file counts as a failure, which refuses a file that was cut short.
bool readAll(int fd, void* to, size_t size)
{
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

// Without an object or an entry table the binding keeps its null entry; the functions that call
// the service test for that first.
ServiceBinding bindingOf(IImageFileIo* io)
{
    ServiceBinding b;
    if (io == nullptr)
        return b;
    if (const auto* table = static_cast<const IMAGE_ENTRY_TABLE*>(io->GetEntryTable())) {
        b.entry = table->service;
        b.handle = table->open.handle;
    }
    return b;
}

// Works in two stages. For 1000 x 500 wanted at 200 x 200, the service is asked for a longer side
// of 200 and gives 200 x 100; the Area resampling then brings that to exactly 200 x 200.
HGLOBAL ResizePackedDib(HGLOBAL dib, int32_t width, int32_t height, const ServiceBinding* service)
{
    if (dib == 0 || service == nullptr || service->entry == nullptr || width <= 0 || height <= 0)
        return 0;
    // The service makes the longer side that long (or leaves an image it would have to enlarge).
    HGLOBAL made = makeDib(dib, 0, 3, std::max(width, height), service);
    // The block in `made` is freed further down, so a copy stands in for the service's result;
    // using `dib` itself would free the caller's input.
    if (made == 0) {
        const BITMAPINFOHEADER h = headerOf(dib);
        if (h.biWidth == 0)
            return 0;
        made = copyOf(dib);
        if (made == 0)
            return 0;
    }
    const BITMAPINFOHEADER h = headerOf(made);
    if (h.biWidth == 0) {
        GlobalFree(made);
        return 0;
    }
    // The height is compared without its sign, so a top-down image of the right size is returned
    // as it is.
    if (h.biWidth == width && std::abs(h.biHeight) == height)
        return made;
    const size_t size = GlobalSize(made);
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), GlobalLock(made), size);
    GlobalUnlock(made);
    // The pixels are in the vector by now. Freeing the block before the resampling means no later
    // return has to think of it.
    GlobalFree(made);
    const auto exact = kv::imagekit::resize(bytes, width, height, kv::imagekit::ResizeMode::Area);
    if (!exact)
        return 0;
    HGLOBAL out = GlobalAlloc(GMEM_MOVEABLE, exact->size());
    if (out == 0)
        return 0;
    std::memcpy(GlobalLock(out), exact->data(), exact->size());
    GlobalUnlock(out);
    return out;
}

HGLOBAL TurnPackedDib(HGLOBAL dib, int32_t angle, const ServiceBinding* service)
{
    if (dib == 0 || service == nullptr || service->entry == nullptr ||
        (angle != 0 && angle != 90 && angle != 180 && angle != 270))
        return 0;
    HGLOBAL made = makeDib(dib, angle, 0, 0, service);
    // Nothing to do (a turn by 0) gives no new image from the service: the caller gets a copy.
    return made != 0 ? made : (angle == 0 ? copyOf(dib) : 0);
}

// The result fields are cleared before the mode is checked, so even a bad mode leaves no stale
// handles. Blocks and marks still in the record are overwritten, not freed; the caller has to
// release them before using it again.
int LoadPageWithMarks(PAGE_MARKS_RECORD* record, const ServiceBinding* service, int mode)
{
    if (record == nullptr || service == nullptr || service->entry == nullptr)
        return -1;
    IMG_PAGEIO& page = record->page;
    page.annotationSize = 0;
    page.annotation = 0;
    page.dib = 0;
    record->count = 0;
    std::memset(record->marks, 0, sizeof record->marks);
    if (mode != 0 && mode != 1)
        return -1;
    page.mode = mode == 0 ? IMG_MODE_IMAGE_ANNOTATION : IMG_MODE_IMAGE;
    // Also zeroes the handle, so the caller of a failed load can't free the image a second time.
    auto dropImage = [&] {
        if (page.dib != 0)
            GlobalFree(page.dib);
        page.dib = 0;
    };
    // An answer of 1 without an image is a failure too. The value 0xFFFFFFFF in the annotation
    // field is no block and must not reach GlobalFree.
    if (service->entry(QVGD_CMD_GETDIB, service->handle, &page) != 1 || page.dib == 0) {
        dropImage();
        if (page.annotation != 0 && page.annotation != HGLOBAL(0xFFFFFFFFu))
            GlobalFree(page.annotation);
        page.annotation = 0;
        return -1;
    }
    if (page.annotation != 0 && page.annotation != HGLOBAL(0xFFFFFFFFu)) {
        HGLOBAL tag = page.annotation;
        page.annotation = 0;
        // With the image alone wanted, or a size of 0 or less, the block is freed without being
        // parsed.
        if (mode != 0 || page.annotationSize <= 0) {
            GlobalFree(tag);
        } else {
            int count = 0;
            if (ReadAnnotationBlock(tag, uint32_t(page.annotationSize), record->marks, &count, AnnotKitService()) != 0) {
                dropImage();
                return -1;
            }
            record->count = count;
        }
    }
    page.annotationSize = 0;
    return 0;
}

int ReadPageFileInfo(IMG_PAGEIO* page, const ServiceBinding* service)
{
    if (page == nullptr || service == nullptr || service->entry == nullptr)
        return -1;
    return service->entry(QVGD_CMD_GETFILEINFO, service->handle, page) == 1 ? 0 : -1;
}

int WritePackedDibFile(int fd, HGLOBAL dib)
{
    if (fd < 0 || dib == 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    const BITMAPINFOHEADER h = headerOf(dib);
    const size_t size = packedSizeOf(h);
    // A header that describes more bytes than the block holds is refused, or the write would run
    // past its end.
    if (size == 0 || size > GlobalSize(dib))
        return -1;
    const auto* p = static_cast<const char*>(GlobalLock(dib));
    size_t done = 0;
    // Short writes continue where they stopped. A failed lock or write leaves `done` below `size`,
    // which gives -1.
    while (p != nullptr && done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    GlobalUnlock(dib);
    return done == size ? 0 : -1;
}

HGLOBAL ReadPackedDibFile(int fd, int32_t width, int32_t height, const ServiceBinding* service)
{
    if (fd < 0 || service == nullptr || ::lseek(fd, 0, SEEK_SET) != 0)
        return 0;
    BITMAPINFOHEADER h{};
    if (!readAll(fd, &h, sizeof h))
        return 0;
    // The first read serves only to learn the size; the file is then rewound and the header read
    // again as part of the block.
    const size_t size = packedSizeOf(h);
    if (size == 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (block == 0)
        return 0;
    const bool read = readAll(fd, GlobalLock(block), size);
    GlobalUnlock(block);
    if (!read) {
        GlobalFree(block);
        return 0;
    }
    if (h.biWidth == width && std::abs(h.biHeight) == height)
        return block;
    // The resizing leaves its input alone, so the block is freed here whether or not it succeeded.
    HGLOBAL sized = ResizePackedDib(block, width, height, service);
    GlobalFree(block);
    return sized;
}

} // namespace ostcimgi::pages
