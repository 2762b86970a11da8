// Execute (command 30) and options (command 70): the print dialog, the page loop, placing and
// drawing every page in bands.
#include "output/plugins/qvoutprt/prt_p.h"

#include "platform/memory/memory.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kv::qvoutprt {

using kv::outplug::report;

namespace {

constexpr const char* kOptionsButton = "ｵﾌﾟｼｮﾝ(&O)...";

// A DIB the loop owns (read or rotated) or borrows (handed over by the host).
class Page {
public:
    Page() = default;
    Page(HGLOBAL h, bool owned) : m_h(h), m_owned(owned) {}
    ~Page() { reset(); }
    // The source gives up its handle, so its destructor frees nothing and the block has one owner.
    Page(Page&& o) noexcept : m_h(std::exchange(o.m_h, 0)), m_owned(o.m_owned) {}
    Page& operator=(Page&& o) noexcept
    {
        reset();
        m_h = std::exchange(o.m_h, 0);
        m_owned = o.m_owned;
        return *this;
    }
    HGLOBAL handle() const { return m_h; }
    void reset()
    {
        if (m_h && m_owned)
            GlobalFree(m_h);
        m_h = 0;
    }

private:
    HGLOBAL m_h = 0;
    bool m_owned = false;
};

// Holds the lock for the object's lifetime. If locking fails the size is 0 as well, so header()
// gives null and callers need not test the pointer for that.
class Locked {
public:
    explicit Locked(HGLOBAL h) : m_h(h), m_p(static_cast<uint8_t*>(GlobalLock(h))), m_size(m_p ? GlobalSize(h) : 0) {}
    ~Locked()
    {
        if (m_p)
            GlobalUnlock(m_h);
    }
    uint8_t* data() const { return m_p; }
    std::size_t size() const { return m_size; }
    const BITMAPINFOHEADER* header() const
    {
        return m_size >= sizeof(BITMAPINFOHEADER) ? reinterpret_cast<const BITMAPINFOHEADER*>(m_p) : nullptr;
    }

private:
    HGLOBAL m_h;
    uint8_t* m_p;
    std::size_t m_size;
};

// Has the service make a turned DIB and puts it in place of the old one; the assignment frees the
// old block if the page owned it and leaves a host's bitmap alone. On failure the page is
// unchanged.
bool rotate(PrtSession& s, Page& page, int angle)
{
    IMG_MAKEDIB rec{};
    rec.ops.dib = page.handle();
    rec.ops.rotation = angle;
    if (shared().entry(QVGD_CMD_MAKEDIB, s.serviceHandle, &rec) != 1 || !rec.result)
        return false;
    page = Page(rec.result, true);
    return true;
}

struct PageRef {
    std::size_t entry;
    int page; // 1-based page of the file; 0 for a bitmap
};

// What the sheets of one job share. The counter goes up with each page drawn, repeats for further
// copies included, so the progress text can exceed the number of pages in the list.
struct Run {
    PrtSession& s;
    kv::print::Job& job;
    bool duplexActive = false;
    int counter = 0;
    PrintProgress* progress = nullptr;
};

// The cell of a shared sheet: the printable area split into a grid, read row by row.
kv::print::Device cellOf(const kv::print::Device& d, int perSheet, int index, int* x, int* y)
{
    // With 6 per sheet on portrait paper the grid is 2 across and 3 down, and index 3 lands in
    // column 1, row 1 (3 % 2 and 3 / 2, counted from 0). On landscape paper it is 3 across, and
    // index 3 starts the second row.
    int across = 1, down = 1;
    switch (perSheet) {
    case 2: down = 2; break;
    case 4: across = down = 2; break;
    case 6: across = 2; down = 3; break;
    case 8: across = 2; down = 4; break;
    case 16: across = down = 4; break;
    default: break;
    }
    if (d.printableWidth > d.printableHeight)
        std::swap(across, down); // landscape paper: the grid turns with it
    kv::print::Device cell = d;
    cell.printableWidth = d.printableWidth / across;
    cell.printableHeight = d.printableHeight / down;
    // The cell is described as if it began at 0,0; its position on the sheet goes back through x
    // and y, and drawPage adds it after placing the page.
    cell.offsetX = cell.offsetY = 0;
    *x = (index % across) * cell.printableWidth;
    *y = (index / across) * cell.printableHeight;
    return cell;
}

// Fetches a page, turns, cleans and places it, then draws it in bands. Position is the sheet side
// counted from 1; cell is the place on a shared sheet, or -1 when the page has the side to itself.
// Returns 1 on success, otherwise the error is already reported.
int drawPage(Run& r, const PageRef& ref, int position, int cell = -1)
{
    PrtSession& s = r.s;
    const PrintEntry& e = s.files[ref.entry];
    Page page;
    if (e.bitmap) {
        page = Page(e.bitmap, false);
    } else {
        IMG_PAGEIO io{};
        std::strncpy(io.path, e.path.c_str(), sizeof io.path - 1);
        io.page = ref.page;
        if (shared().entry(QVGD_CMD_GETDIB, s.serviceHandle, &io) != 1 || !io.dib)
            return report("prtExecute", "Point10", kErrRead);
        page = Page(io.dib, true);
    }
    if (e.rotation != 0 && !rotate(s, page, e.rotation))
        return report("prtExecute", "Point11", kErrRotate);
    // This turn comes on top of the entry's own rotation, and the orientation test further down
    // measures the page as it stands after both.
    if ((s.setting.pagesPerSheet == 2 || s.setting.pagesPerSheet == 6) && !rotate(s, page, 270))
        return report("prtExecute", "Point12", kErrRotate);

    ++r.counter;
    if (r.progress)
        r.progress->page(r.counter);
    if (s.setting.noise == 1) {
        // A trial lock that is released at the end of the condition; it makes sure the block can
        // be locked before it is copied or cleaned.
        if (!page.handle() || !Locked(page.handle()).data())
            return report("remove_noise", "Point01(GlobalLock)", kErrLock);
        if (e.bitmap) {
            // The host's bitmap is not ours to change: clean a copy.
            Locked src(page.handle());
            const HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, src.size());
            if (!copy)
                return report("remove_noise", "Point02", kErrMemory);
            Page owned(copy, true);
            std::memcpy(Locked(copy).data(), src.data(), src.size());
            // The source lock is still held here. That is harmless because the page merely
            // borrowed the host's block, so the assignment does not free it; from now on the page
            // owns the copy.
            page = std::move(owned);
        }
        Locked l(page.handle());
        removeNoise(l.data(), l.size(), shared().threshold);
    }

    int cellX = 0, cellY = 0;
    const kv::print::Device d =
        cell < 0 ? r.job.device() : cellOf(r.job.device(), s.setting.pagesPerSheet, cell, &cellX, &cellY);
    PageGeometry g;
    g.device = d;
    // Reads size and resolution from the DIB header. Height can be negative for a top-down DIB,
    // hence the absolute value. 7874 pixels per metre times 0.0254 rounds to 200 dpi, and a header
    // without a resolution counts as 200.
    auto measure = [&](Page& p) {
        Locked l(p.handle());
        const BITMAPINFOHEADER* h = l.header();
        if (!h)
            return false;
        g.width = h->biWidth;
        g.height = std::abs(h->biHeight);
        const int dpi = int(std::lround(double(h->biXPelsPerMeter) * 0.0254));
        g.resolution = dpi > 0 ? dpi : 200;
        return true;
    };
    if (!measure(page))
        return report("prtExecute", "Point13", kErrRead);
    if (s.setting.direction == 1) {
        // Integer division compares whole inches: if faxTrim takes nothing off, 1700 by 2200
        // pixels at 200 dpi give 8 and 11, so the page is upright. Pages whose sides come to the
        // same whole inch are not turned.
        const int wIn = (g.width - faxTrim(g.width)) / g.resolution;
        const int hIn = (g.height - faxTrim(g.height)) / g.resolution;
        // On a shared sheet d is the cell, so the shape of the cell decides and not that of the
        // paper.
        const bool portraitPaper = d.printableWidth < d.printableHeight;
        if ((portraitPaper && wIn > hIn) || (!portraitPaper && hIn > wIn)) {
            if (!rotate(s, page, 270))
                return report("prtExecute", "Point14", kErrRotate);
            // The turn swaps width and height, so they must be read again before the page is
            // placed.
            if (!measure(page))
                return report("prtExecute", "Point15", kErrRead);
        }
    }
    // With duplex on, even positions are back sides and take the back margins. This holds as long
    // as each copy starts at position 1 on a front side, which execute sees to with a blank side.
    const bool back = r.duplexActive && position % 2 == 0;
    g.marginTopMm = back ? s.setting.backTop : s.setting.frontTop;
    g.marginLeftMm = back ? s.setting.backLeft : s.setting.frontLeft;
    g.fit = s.setting.fit == 1 || cell >= 0; // a shared sheet's page fits its cell
    if (cell >= 0)
        g.marginTopMm = g.marginLeftMm = 0;
    Placement p = place(g);
    p.dstX += cellX;
    p.dstY += cellY;
    // Nothing is left to draw; this counts as success, so the job goes on and the side stays
    // blank.
    if (p.empty)
        return 1;
    // The lock is held across the whole loop, since the bands all read from the same block.
    Locked l(page.handle());
    // The bands differ in their vertical extent alone; the horizontal source and target range is
    // that of the placement.
    for (const Band& b : bands(p)) {
        if (!r.job.stretchDib(l.data(), l.size(), p.srcX, b.srcY, p.srcW, b.srcH, p.dstX, b.dstY, p.dstW, b.dstH,
                              e.invert == 1))
            return report("prtExecute", "Point16", kErrPrint);
    }
    return 1;
}

// One sheet side with its pages (one, or up to pages-per-sheet of one file; none: a blank side).
int sheet(Run& r, const std::vector<PageRef>* refs, int position)
{
    if (!r.job.startPage())
        return report("prtExecute", "Point17", kErrStartPage);
    // On a failure this returns without ending the page; execute then aborts the whole job.
    if (refs && refs->size() == 1 && r.s.setting.pagesPerSheet == 1 && !drawPage(r, refs->front(), position))
        return 0;
    if (refs && r.s.setting.pagesPerSheet > 1)
        for (std::size_t i = 0; i < refs->size(); ++i)
            if (!drawPage(r, (*refs)[i], position, int(i)))
                return 0;
    if (!r.job.endPage())
        return report("prtExecute", "Point18", kErrPrint);
    pumpMessages(); // the progress window's Cancel
    return 1;
}

} // namespace

// Loads the saved choices into the session, shows the print dialog and, if it is accepted, saves
// the choices and keeps the dialog's result for the next execute.
int options(PrtSession& s, const OUT_DIALOGPARAM* p)
{
    const auto key = s.zuv.key(kKeySuffix);
    if (!key)
        return report("prtShowDialog", "Point01", kErrRegKey);
    // A value missing from the registry gives fit and noise removal off and orientation on. The
    // values read replace those the host set earlier with the setting command.
    s.setting.fit = int(s.zuv.readDword(*key, "SUITAREA").value_or(0));
    s.setting.noise = int(s.zuv.readDword(*key, "RMVNOISE").value_or(0));
    // Capped before it is narrowed to a byte: 300 becomes 255, where a plain cast would give 44.
    // Without a stored value the current threshold stays.
    if (auto t = s.zuv.readDword(*key, "ThresholdValue"))
        shared().threshold = uint8_t(std::min<uint32_t>(*t, 255));
    s.setting.direction = int(s.zuv.readDword(*key, "Direction").value_or(1));

    kv::print::PrintDialogRequest request;
    request.owner = p && p->owner ? p->owner : s.head.owner;
    request.printer = kv::outplug::recordText(s.setting.printer, sizeof s.setting.printer);
    request.minPage = 1;
    request.maxPage = std::max(1, p ? p->count : s.totalPages);
    request.pageRange = s.mode.noPageRange == 0;
    request.collate = s.setting.collate == 1;
    request.copies = s.setting.copies;
    request.extraButton = kOptionsButton;
    // The options button changes the session's setting at once, while the print dialog is still
    // open; the values reach the registry after the print dialog is accepted.
    request.onExtraButton = [&s, owner = request.owner] { settingsDialog(s, owner); };
    auto result = kv::print::showPrintDialog(request);
    if (!result.accepted) {
        kv::outplug::setLastError(kErrCancel); // a cancel is no logged error
        return 0;
    }
    // The first write that fails stops the rest, and the dialog's result is then not kept, so
    // execute will ask again.
    if (!s.zuv.writeDword(*key, "SUITAREA", uint32_t(s.setting.fit)) ||
        !s.zuv.writeDword(*key, "RMVNOISE", uint32_t(s.setting.noise)) ||
        !s.zuv.writeDword(*key, "ThresholdValue", shared().threshold) ||
        !s.zuv.writeDword(*key, "Direction", uint32_t(s.setting.direction)))
        return report("prtShowDialog", "Point02", kErrRegWrite);
    s.dialogResult = result;
    s.optionsDone = true;
    return 1;
}

// Settles printer, page range and copies, from the dialog or from the setting, then starts the job
// and prints sheet by sheet.
int execute(PrtSession& s)
{
    // Taken out of the session right away, so one dialog result serves one execute, even if that
    // execute fails early.
    const bool optionsDone = std::exchange(s.optionsDone, false);
    const auto kept = std::exchange(s.dialogResult, std::nullopt);
    const std::string caller = kv::outplug::recordText(s.head.caller, sizeof s.head.caller);
    kv::outplug::setRecordText(s.setting.documentName, sizeof s.setting.documentName, caller);

    std::string printer = kv::outplug::recordText(s.setting.printer, sizeof s.setting.printer);
    if (printer.empty()) {
        printer = kv::print::defaultPrinter();
        if (printer.empty())
            return report("prtExecute", "Point01", kErrNoPrinter);
    } else {
        auto found = kv::print::findPrinter(printer);
        if (!found)
            return report("prtExecute", "Point02", kErrNoPrinter);
        printer = *found;
    }
    if (s.files.empty() || s.totalPages <= 0)
        return report("prtExecute", "Point03", kErrNoPages);
    auto caps = kv::print::capabilities(printer);

    // The pages in list order, numbered from 0 across the list.
    std::vector<PageRef> pages;
    // For a 3-page file added whole and then page 2 of another file, the list is (0,1), (0,2),
    // (0,3), (1,2). The page count is asked for again here instead of relying on the stored total.
    for (std::size_t i = 0; i < s.files.size(); ++i) {
        const PrintEntry& e = s.files[i];
        if (e.bitmap || e.page > 0) {
            pages.push_back({i, e.bitmap ? 0 : e.page});
            continue;
        }
        IMG_PAGEIO io{};
        std::strncpy(io.path, e.path.c_str(), sizeof io.path - 1);
        io.page = 1;
        if (shared().entry(QVGD_CMD_GETFILEINFO, s.serviceHandle, &io) != 1)
            return report("prtExecute", "Point04", kErrFileInfo);
        for (int p = 1; p <= io.totalPages; ++p)
            pages.push_back({i, p});
    }

    // The range includes from and excludes to, both as indexes into the page list.
    int from = 0, to = int(pages.size());
    int copies = s.setting.copies, printerCopies = 1;
    int duplex = s.setting.duplex;
    std::string outputFile;
    if (s.mode.showDialog == 1) {
        kv::print::PrintDialogResult r;
        if (optionsDone && kept) {
            r = *kept;
        } else {
            // No result was kept, so the dialog is shown now. Unlike in options, nothing is read
            // from or written to the registry.
            kv::print::PrintDialogRequest request;
            request.owner = s.head.owner;
            request.printer = printer;
            request.maxPage = std::max(1, int(pages.size()));
            request.collate = s.setting.collate == 1;
            request.copies = s.setting.copies;
            request.documentName = caller;
            request.extraButton = kOptionsButton;
            request.onExtraButton = [&s] { settingsDialog(s, s.head.owner); };
            r = kv::print::showPrintDialog(request);
            if (!r.accepted) {
                kv::outplug::setLastError(kErrCancel);
                return 0;
            }
        }
        if (!r.printer.empty())
            printer = r.printer;
        outputFile = r.outputFile;
        kv::outplug::setRecordText(s.setting.printer, sizeof s.setting.printer, printer);
        // The user may have picked another printer, so its capabilities must be read again; the
        // duplex decision below depends on them.
        caps = kv::print::capabilities(printer);
        s.setting.collate = r.collate ? 1 : 0;
        if (!r.allPages) {
            // Pages 2 to 4 of 10 give from = 1 and to = 4, that is indexes 1, 2 and 3. Clamping
            // keeps both within the list, and an end before the start yields an empty range.
            from = std::clamp(r.fromPage - 1, 0, int(pages.size()));
            to = std::clamp(r.toPage, from, int(pages.size()));
        }
        copies = std::max(1, r.copies);
        s.setting.copies = copies;
        if (r.duplex != kv::print::kSimplex)
            duplex = r.duplex;
    } else if (s.setting.collate == 0 && caps.maxCopies >= copies) {
        printerCopies = copies; // the printer makes the copies of each page
        copies = 1;
    }
    // If the printer has no duplex the job runs as simplex, so back margins and blank filler sides
    // are not used either.
    const bool duplexActive = (duplex == kv::print::kDuplexLongEdge || duplex == kv::print::kDuplexShortEdge) && caps.duplex;

    kv::print::JobSettings js;
    js.printer = printer;
    js.documentName = caller;
    js.duplex = duplexActive ? duplex : kv::print::kSimplex;
    js.copies = printerCopies;
    js.collate = s.setting.collate == 1;
    js.outputFile = outputFile;
    js.owner = s.head.owner;
    std::string why;
    auto job = kv::print::startJob(js, &why);
    if (!job)
        return report("prtExecute", "Point05", kErrPrinterDc);

    // Must be cleared before the progress window appears, or a cancel from an earlier job would
    // stop this one before its first sheet.
    s.cancel = false;
    auto progress = std::make_unique<PrintProgress>(s);
    Run run{s, *job, duplexActive, 0, progress.get()};

    // Sheets: a page each, or with several pages per sheet the pages of one file, a sheet ending
    // after pages-per-sheet pages or at the file's last page.
    std::vector<std::vector<PageRef>> range;
    const std::size_t perSheet = std::size_t(std::max(1, s.setting.pagesPerSheet));
    for (int n = from; n < to; ++n) {
        const PageRef& ref = pages[std::size_t(n)];
        // With 4 per sheet, a 5-page file followed by a 2-page file gives three sheets of 4, 1 and
        // 2 pages: a new file does not fill up the previous file's sheet.
        if (range.empty() || range.back().size() >= perSheet || range.back().front().entry != ref.entry)
            range.push_back({});
        range.back().push_back(ref);
    }
    bool ok = true;
    // Duplex uses the collated order even if collating is off, because repeating a side at once
    // would put the copy on its back.
    if (s.setting.collate == 1 || duplexActive) {
        // Three sides in two duplex copies come out as 1, 2, 3, blank, 1, 2, 3. The blank takes
        // position 4, a back side, and no blank follows the last copy.
        for (int c = 0; c < copies && ok && !s.cancel; ++c) {
            for (std::size_t i = 0; i < range.size() && ok && !s.cancel; ++i)
                ok = sheet(run, &range[i], int(i) + 1) == 1;
            // Every copy starts on a front side.
            if (ok && !s.cancel && duplexActive && range.size() % 2 == 1 && c + 1 < copies)
                ok = sheet(run, nullptr, int(range.size()) + 1) == 1;
        }
    } else {
        // Each side is repeated before the next one: two copies of three sides give 1, 1, 2, 2, 3,
        // 3. If the printer makes the copies itself, the inner loop runs once.
        for (std::size_t i = 0; i < range.size() && ok && !s.cancel; ++i)
            for (int c = 0; c < copies && ok && !s.cancel; ++c)
                ok = sheet(run, &range[i], int(i) + 1) == 1;
    }
    // The run holds a bare pointer to this window, so it may close no earlier than after the last
    // sheet.
    progress.reset();
    // The error was reported where it arose, so the job is just aborted. A cancel by the user
    // leaves ok true: the job then ends normally with the sheets done so far, and execute returns
    // 1.
    if (!ok) {
        job->abort();
        return 0;
    }
    if (!job->end())
        return report("prtExecute", "Point06", kErrEndDoc);
    return 1;
}

} // namespace kv::qvoutprt
