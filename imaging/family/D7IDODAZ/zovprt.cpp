/*
 * Prints a list of page objects and file paths as one job. ZovPrint wraps printEntries, which
 * flattens the entries into a list of pages, settles printer, range and copies, and only then
 * starts the job. Each page then becomes a DIB in packedDibOf, turned and with its annotations
 * drawn, and printPage scales it onto a sheet. Files are opened once to count their pages and
 * again to print them. A page that fails aborts the job.
 */
#include "imaging/family/D7IDODAZ/zovprt.h"

#include "imaging/container/ifio/ifio.h"
#include "imaging/family/Q7RMIVEV/q7rmivev.h"
#include "imaging/container/annotobj.h"
#include "platform/com/com.h"
#include "platform/imagekit/transform.h"
#include "platform/com/module.h"
#include "platform/print/print.h"
#include "platform/registry/registry.h"
#include <QWidget> // before wnd.h: its QPointer<QWidget> needs the whole class
#include "platform/ui/mfc/wnd.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

namespace {

// One page to print: a page object of the caller, or page `pageNo` of the file at `path`.
struct PageRef {
    // Borrowed from the caller and not released here; when null, path and pageNo choose the page.
    IImagePage* page = nullptr;
    std::string path;
    // Counts from 1; stays 0 beside a page object.
    UINT pageNo = 0;
};

// The bounded length keeps the read inside the field even when all 260 bytes are used and no zero
// ends them.
std::string pathOf(const IMAGE_PRT_INFO& e)
{
    return std::string(e.path, strnlen(e.path, sizeof e.path));
}

// Releases an interface at scope end.
template <class I>
struct Held {
    // Takes over a reference without AddRef. Assigning does not release an earlier pointer, so the
    // holder must be empty first.
    I* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { reset(); }
    void reset()
    {
        if (p)
            p->Release();
        p = nullptr;
    }
};

// Registers the image-file server that lies beside this library (a suite that was never set up
// has not registered it yet), as the filing manager does with the classes it needs.
bool registerServer()
{
    const HMODULE module = LoadLibraryA("Q7rmIfio.so");
    if (!module)
        return false;
    using RegisterProc = HRESULT (*)();
    const auto reg = reinterpret_cast<RegisterProc>(GetProcAddress(module, "DllRegisterServer"));
    // Anything but S_OK counts as failure, a missing entry point too. The call must come before
    // FreeLibrary, since reg points into the module.
    const bool ok = reg && reg() == S_OK;
    FreeLibrary(module);
    return ok;
}

// Tries the class as registered, then registers the server and tries once more. The caller owns
// the returned reference; null means both attempts failed.
IImageFileIO* newFileIO()
{
    void* object = nullptr;
    if (CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFileIO, &object) == S_OK && object)
        return static_cast<IImageFileIO*>(object);
    object = nullptr;
    if (registerServer() &&
        CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFileIO, &object) == S_OK && object)
        return static_cast<IImageFileIO*>(object);
    return nullptr;
}

// A file opened through the image-file server.
class ServerFile {
public:
    ~ServerFile() { close(); }
    // Replaces the file opened before. After a failure path() is empty, so a later comparison with
    // the wanted path does not take the file for open.
    bool open(const std::string& path)
    {
        close();
        IImageFileIO* io = newFileIO();
        if (!io)
            return false;
        // Plain assignment is enough because close() has just emptied the holder.
        m_io.p = io;
        DWORD err = 0;
        if (m_io.p->OpenFile(path.c_str(), TRUE, &err) != S_OK) {
            m_io.p->CloseFile();
            m_io.reset();
            return false;
        }
        m_path = path;
        return true;
    }
    // Closes the file while the reference is still held, then releases it. Harmless when nothing
    // is open.
    void close()
    {
        if (m_io.p)
            m_io.p->CloseFile();
        m_io.reset();
        m_path.clear();
    }
    const std::string& path() const { return m_path; }
    int pageCount()
    {
        // Stays 0 when no file is open, which printEntries treats as unreadable.
        int n = 0;
        if (m_io.p)
            m_io.p->GetPageCount(&n);
        return n;
    }
    // The caller must release the page; printOne does so through a Held.
    IImagePage* read(UINT pageNo)
    {
        IImagePage* page = nullptr;
        int kind = 0;
        DWORD err = 0;
        if (!m_io.p || m_io.p->ReadPage(pageNo, &page, &kind, &err) != S_OK)
            return nullptr;
        return page;
    }

private:
    Held<IImageFileIO> m_io;
    std::string m_path;
};

// The annotation drawing of the family's annotation library, from beside this library.
IvevDrawObjectProc drawProc()
{
    // Looked up once per process, and a failure is remembered as null too. The library stays
    // loaded because the pointer leads into it.
    static const IvevDrawObjectProc draw = [] {
        HMODULE m = LoadLibraryA("Q7RMIVEV.so");
        return m ? reinterpret_cast<IvevDrawObjectProc>(GetProcAddress(m, MAKEINTRESOURCEA(10))) : nullptr;
    }();
    return draw;
}

// Draws the page's annotation objects (page coordinates as shown) into the picture, which becomes
// a 24-bit one for them. False when they cannot be drawn: a page is not printed without them.
bool drawObjects(IImagePage* page, DWORD count, std::vector<uint8_t>& dib, int dpiX, int dpiY)
{
    const IvevDrawObjectProc draw = drawProc();
    if (!draw)
        return false;
    if (reinterpret_cast<const BITMAPINFOHEADER*>(dib.data())->biBitCount != 24) {
        auto full = kv::imagekit::colorResolution(dib, 24, {});
        if (!full)
            return false;
        dib = std::move(*full);
    }
    // Taken only after the conversion, which replaces the buffer and would leave earlier pointers
    // dangling.
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    // Rows are taken to start right behind the header, as in a 24-bit DIB without a colour table.
    BYTE* rows = dib.data() + info->bmiHeader.biSize;
    for (DWORD i = 1; i <= count; ++i) {
        ANNOTOBJ* object = nullptr;
        DWORD detail = 0;
        if (page->GetObject(i, &object, &detail) == S_OK && object)
            draw(object, info, rows, POINT{0, 0}, SIZE{1, 1}, SIZE{1, 1}, dpiX, dpiY);
    }
    return true;
}

// The page as a packed DIB (header, colours, rows), turned as shown and with its annotation
// objects drawn, and its resolution.
bool packedDibOf(IImagePage* page, std::vector<uint8_t>& dib, int& dpiX, int& dpiY)
{
    BITMAPINFO* info = nullptr;
    DWORD infoSize = 0;
    page->GetBitmapInfo(&info);
    page->GetBitmapInfoSize(&infoSize);
    // The results of the two calls are not looked at; the zeros set beforehand make a failure show
    // here.
    if (!info || infoSize < sizeof(BITMAPINFOHEADER))
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // A negative height marks a top-down DIB. Widening before the negation avoids overflow at the
    // smallest 32-bit value.
    const int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if (width <= 0 || height <= 0 || h.biBitCount == 0)
        return false;
    // DIB rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
    // words, so 32 bytes.
    const uint64_t stride = (uint64_t(width) * h.biBitCount + 31) / 32 * 4;
    dib.assign(infoSize + stride * uint64_t(height), 0);
    std::memcpy(dib.data(), info, infoSize);
    RECT whole{0, 0, LONG(width), LONG(height)};
    DWORD detail = 0;
    // The pixels go straight behind the header and colours, which take infoSize bytes.
    if (page->ReadImage(&whole, dib.data() + infoSize, 0, &detail) != S_OK)
        return false;
    DWORD x = 0, y = 0;
    page->GetResolution(&x, &y, FALSE);
    // An unknown resolution counts as 96 dpi, which also keeps printPage from dividing by zero.
    dpiX = x > 0 ? int(x) : 96;
    dpiY = y > 0 ? int(y) : 96;
    // The page prints as it is shown: turned as the viewer turned it, with its annotation objects.
    DWORD rotation = 0;
    page->GetRotation(&rotation);
    if (rotation == 90 || rotation == 180 || rotation == 270) {
        // The angle is in hundredths of a degree and counts the other way round from the page's:
        // 90 becomes 27000, 270 becomes 9000.
        const int32_t toShown = rotation == 90 ? 27000 : rotation == 180 ? 18000 : 9000;
        auto turned = kv::imagekit::rotate(dib, toShown, true, 0x00FFFFFF);
        if (!turned)
            return false;
        dib = std::move(*turned);
        // A quarter turn exchanges the axes, so a 200 x 100 dpi page becomes 100 x 200; a half
        // turn keeps them.
        if (rotation != 180)
            std::swap(dpiX, dpiY);
    }
    // Objects come after the turn because their coordinates are those of the shown page. Without
    // objects the annotation library is not needed.
    DWORD objects = 0;
    page->GetObjectCount(&objects);
    return objects == 0 || drawObjects(page, objects, dib, dpiX, dpiY);
}

// Draws one page on a new sheet side: its own size from the printable corner, fitted when larger.
bool printPage(kv::print::Job& job, const std::vector<uint8_t>& dib, int dpiX, int dpiY)
{
    const auto& h = *reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    const int w = h.biWidth, ht = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const kv::print::Device& dev = job.device();
    // Each axis is scaled by its own resolutions, so unequal ones keep the page's proportions:
    // 1700 pixels at 200 dpi become 5100 dots on a 600 dpi printer.
    double dw = double(w) * dev.dpiX / dpiX, dh = double(ht) * dev.dpiY / dpiY;
    if (dev.printableWidth > 0 && dev.printableHeight > 0 && (dw > dev.printableWidth || dh > dev.printableHeight)) {
        // The smaller factor makes both sides fit: 6000 x 8000 on a printable 4800 x 7200 gives
        // 0.8 and 0.9, so 4800 x 6400.
        const double f = std::min(dev.printableWidth / dw, dev.printableHeight / dh);
        dw *= f;
        dh *= f;
    }
    // A side that rounds down to 0 is still drawn one dot wide. The first failing step skips the
    // rest.
    return job.startPage() &&
           job.stretchDib(dib.data(), dib.size(), 0, 0, w, ht, 0, 0, std::max(1, int(dw)), std::max(1, int(dh)), false) &&
           job.endPage();
}

bool containsFax(const std::string& name)
{
    std::string lower = name;
    // The cast is needed because tolower is undefined for negative char values, which UTF-8 bytes
    // can be.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("fax") != std::string::npos;
}

// Bad arguments, unreadable files and a missing printer are found before the job starts, so those
// exits have nothing to abort.
long printEntries(kv::ui::mfc::Wnd* owner, unsigned long flags, const IMAGE_PRT_INFO* entries, unsigned long count,
                  int fax, const std::string* caller)
{
    if (!entries || count == 0)
        return kZovPrtBadArgument;
    // Every page, in entry order; files are counted through the server first.
    std::vector<PageRef> pages;
    {
        // The inner block closes the last counted file before the dialog appears.
        ServerFile file;
        for (unsigned long i = 0; i < count; ++i) {
            const IMAGE_PRT_INFO& e = entries[i];
            if (e.page) {
                pages.push_back({e.page, {}, 0});
                continue;
            }
            const std::string path = pathOf(e);
            if (path.empty())
                return kZovPrtBadArgument;
            if (!file.open(path))
                return kZovPrtReadFailed;
            const int n = file.pageCount();
            // A file without pages fails the whole call. So each entry adds at least one page, and
            // the list is not empty when the range is clamped below.
            if (n <= 0)
                return kZovPrtReadFailed;
            for (int p = 1; p <= n; ++p)
                pages.push_back({nullptr, path, UINT(p)});
        }
    }

    std::string printer = fax ? CZovPrt::faxQueue() : kv::print::defaultPrinter();
    if (printer.empty())
        return kZovPrtNoPrinter;
    // Only the first entry names the document; without a path there it is called "page".
    const std::string first = pathOf(entries[0]);
    const std::string stem = first.empty() ? std::string("page") : std::filesystem::path(first).stem().string();
    kv::print::JobSettings settings;
    settings.printer = printer;
    settings.documentName = caller && !caller->empty() ? *caller + " - " + stem : stem;
    settings.owner = owner ? owner->GetSafeHwnd() : 0;
    // Zero-based and half-open, while the dialog counts from 1.
    std::size_t from = 0, to = pages.size();
    int copies = 1;
    if (!(flags & kZovPrtNoDialog)) {
        kv::print::PrintDialogRequest request;
        request.owner = owner ? owner->GetSafeHwnd() : 0;
        request.printer = printer;
        request.minPage = 1;
        request.maxPage = int(pages.size());
        request.documentName = settings.documentName;
        const kv::print::PrintDialogResult chosen = kv::print::showPrintDialog(request);
        // Cancelling returns the same 0 as a finished print.
        if (!chosen.accepted)
            return 0;
        settings.printer = chosen.printer.empty() ? printer : chosen.printer;
        settings.duplex = chosen.duplex;
        settings.collate = chosen.collate;
        settings.outputFile = chosen.outputFile;
        copies = std::max(chosen.copies, 1);
        if (!chosen.allPages) {
            // Of 10 pages, 3 to 5 gives from 2 and to 5, so indexes 2, 3 and 4. A reversed 5 to 3
            // gives from 4 and to 5: page 5 alone.
            from = std::size_t(std::clamp(chosen.fromPage, 1, int(pages.size())) - 1);
            to = std::size_t(std::clamp(chosen.toPage, int(from) + 1, int(pages.size())));
        }
    }
    // The printer makes the copies when it can make them all; else every copy is printed here.
    const bool printerCopies = kv::print::capabilities(settings.printer).maxCopies >= copies;
    // All or nothing: 5 copies on a printer that makes at most 3 give a job of 1 copy and 5 rounds
    // here.
    settings.copies = printerCopies ? copies : 1;
    const int rounds = printerCopies ? 1 : copies;

    std::unique_ptr<kv::print::Job> job = kv::print::startJob(settings);
    if (!job)
        return kZovPrtJobFailed;
    ServerFile file;
    std::vector<uint8_t> dib;
    auto printOne = [&](const PageRef& ref) -> long {
        int dpiX = 0, dpiY = 0;
        if (ref.page) {
            if (!packedDibOf(ref.page, dib, dpiX, dpiY))
                return kZovPrtReadFailed;
        } else {
            // The file stays open between pages and is reopened only when the next page comes from
            // another path.
            if (file.path() != ref.path && !file.open(ref.path))
                return kZovPrtReadFailed;
            // Released at the end of this block, once its picture is in dib and before the file
            // can be closed for another.
            Held<IImagePage> page;
            page.p = file.read(ref.pageNo);
            if (!page.p || !packedDibOf(page.p, dib, dpiX, dpiY))
                return kZovPrtReadFailed;
        }
        return printPage(*job, dib, dpiX, dpiY) ? 0 : kZovPrtJobFailed;
    };
    // Collated: the whole range per round; else each page as often in a row.
    const int outer = settings.collate ? rounds : 1, inner = settings.collate ? 1 : rounds;
    // One of the two counts is 1. Pages A and B in 2 rounds come out as A B A B collated,
    // otherwise as A A B B.
    for (int round = 0; round < outer; ++round)
        for (std::size_t i = from; i < to; ++i)
            for (int k = 0; k < inner; ++k)
                if (const long r = printOne(pages[i]); r != 0) {
                    job->abort();
                    return r;
                }
    return job->end() ? 0 : kZovPrtJobFailed;
}

} // namespace

CZovPrt::CZovPrt() = default;
CZovPrt::~CZovPrt() = default;

long CZovPrt::ZovPrint(kv::ui::mfc::Wnd* owner, unsigned long flags, IMAGE_PRT_INFO* entries, unsigned long count,
                       int fax, const std::string* caller)
{
    // No exception leaves the library; running out of memory is reported as a page that could not
    // be read.
    try {
        return printEntries(owner, flags, entries, count, fax, caller);
    } catch (const std::bad_alloc&) {
        return kZovPrtReadFailed;
    } catch (...) {
        return kZovPrtJobFailed;
    }
}

std::string CZovPrt::faxQueue()
{
    try {
        // A configured name that the system does not know falls through to the search by name.
        if (auto named = kv::registry::readString(kv::registry::Hive::CurrentUser, kZovPrtKey, "FaxPrinter");
            named && !named->empty())
            if (auto found = kv::print::findPrinter(*named))
                return *found;
        for (const std::string& p : kv::print::printers())
            if (containsFax(p))
                return p;
    } catch (...) {
    }
    // Reached when nothing matches and also after an exception, so a failed lookup reads as no fax
    // queue.
    return {};
}

// Looks the queue up anew on each call, so changes to printers or the registry show at once.
int CZovPrt::zov_CheckFaxState(int)
{
    return faxQueue().empty() ? 0 : 1;
}
