// The document object behind IImageDoc: the ordered page list of the page-list view. It keeps one
// record per page ever added (deleted pages stay, marked), finds a page by number through the order
// table, and keeps one undo snapshot. It reads no image file.
#include "viewcomp/frame/objects_p.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ostcimgi {
namespace {

namespace fs = std::filesystem;

// The capacity of a record's data array, the upper limit of dataCount and the highest value number
// that GetDataValue and SetDataValue accept.
constexpr int32_t kDataValues = 128;
// The terminator is included, so a text has at most 259 bytes.
constexpr size_t kTextField = 260;

// A record plays two parts. Most fields describe the page itself, but order belongs to the slot:
// slot n - 1 tells which record is page n. With records A, B, C numbered 2, 3, 1 the order values
// are 2, 0, 1, so page 1 is looked up in slot 0 and found at index 2, which is C.
struct PAGE_RECORD {
    // Set to 0 by changes that alter how the page looks, such as ReplacePage, ToggleFlagC and
    // Undo, so that the thumbnail is known to be out of date.
    int32_t thumbValid = 0;
    // 0 marks a deleted page. The record stays in the vector, so the indexes of the others, which
    // the order table refers to, remain right.
    int32_t live = 0;
    int32_t selected = 0;
    // The 1-based place in the list. This is the value that moves change; the order table is
    // derived from it by rebuildOrder.
    int32_t number = 0;
    int32_t order = 0; // record index of the page whose number is this record's index + 1
    // Degrees. sizeOut exchanges width and height for 90 and 270.
    int32_t rotation = 0;
    // At most one of flip1 and flip2 is set: toggleFlip turns the pair into a half turn of
    // rotation.
    int32_t flip1 = 0;
    int32_t flip2 = 0;
    int32_t flagA = 0; // deskewed
    int32_t flagB = 0; // specks removed
    int32_t flagC = 0; // tones reversed
    int32_t flagD = 0; // halftone
    int32_t valueE = 0;
    int32_t valueF = 0;
    std::string path;
    // The page inside the file at path, counted from 1; not the page's place in this list.
    int32_t filePage = 0;
    // Built once, when the page is added. Moving the page or naming another folder later does not
    // change it.
    std::string thumbPath;
    // The three size pairs are stored as given, without the rotation, which is applied when they
    // are read.
    int32_t sizeA[2] = {0, 0};
    std::string tagText;
    // Decided when the page is added and carried along when it moves, so FindMarked reports its
    // present number.
    int32_t marked = 0;
    int32_t sizeB[2] = {0, 0};
    int32_t sizeC[2] = {0, 0};
    // Pointer-sized: the page view keeps its marks' addresses here, which never leave the process.
    std::array<intptr_t, kDataValues> data{};
    // How many values SetPageData copies in. SetDataCount keeps it within 0 to 128.
    int32_t dataCount = 0;
    int32_t callerValue = 0;
};

// Kept apart from the records so that a snapshot takes and restores the counters in one
// assignment. pageCount leaves deleted pages out, unlike the number of records.
struct Counters {
    int32_t pageCount = 0;
    int32_t current = 0;
    int32_t further[2] = {0, 0};
};

// Holds full copies of the records. The addresses in their data arrays are copied as plain
// numbers, not what they point to. Texts, name, folder and change count are outside the snapshot
// and survive an undo.
struct Snapshot {
    Counters counters;
    std::vector<PAGE_RECORD> records;
};

// Copies text into a caller's field of 260 bytes, cut at a whole character so the field always ends.
void copyField(char* out, const std::string& text)
{
    if (out == nullptr)
        return;
    // At most 259 bytes are taken. When a three-byte character lies at 258 to 260, the byte at 259
    // continues it, so the loop steps back to 258 and the whole character is dropped.
    size_t n = std::min(text.size(), kTextField - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n; // never split a UTF-8 sequence
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Applies the same cut on the way in, so a text stored through here later fits a caller's 260-byte
// field without being cut again. Null becomes an empty text.
std::string fieldText(const char* text)
{
    std::string s = text ? text : "";
    // 259 bytes pass unchanged; from 260 on the text is shortened.
    if (s.size() >= kTextField) {
        size_t n = kTextField - 1;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        s.resize(n);
    }
    return s;
}

// True for the extensions of formats that can hold several pages, in any case. SetPagePath relies
// on this to choose the page within the file.
bool isPagedExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = path.substr(dot + 1);
    return kv::paths::equalsIgnoringCase(ext, "tif") || kv::paths::equalsIgnoringCase(ext, "tiff") ||
           kv::paths::equalsIgnoringCase(ext, "pdf");
}

// The size pair as the page is shown: turned by a quarter, width and height change places; a turn
// that is not a multiple of 90 degrees leaves the outputs as they were.
int32_t sizeOut(const PAGE_RECORD& r, const int32_t (&pair)[2], int32_t* a, int32_t* b)
{
    // Both outputs are required, even by a caller that wants one of them.
    if (a == nullptr || b == nullptr)
        return E_POINTER;
    // A stored pair of 100 and 200 goes out unchanged at 0 or 180 degrees and as 200 and 100 at 90
    // or 270.
    if (r.rotation == 0 || r.rotation == 180) {
        *a = pair[0];
        *b = pair[1];
    } else if (r.rotation == 90 || r.rotation == 270) {
        *a = pair[1];
        *b = pair[0];
    }
    return 0;
}

const IID kDocIids[] = {IID_IImageDoc, IID_IImageDoc2, IID_IImageDoc3, IID_IImageDoc4, IID_IImageDoc5};

// The page list itself. Methods that take a page number go through page(n), which accepts numbers
// up to the record count and not just up to the page count, so deleted pages kept behind the live
// ones can still be reached. Pointers to records hold only until the vector grows or is replaced,
// as by AddPage, Clear or Undo.
class CImageDoc final : public ComObject<IImageDoc> {
public:
    CImageDoc() : ComObject(kDocIids) {}
    ~CImageDoc() override
    {
        // The thumbnails' folder goes with the document, but only one that the document made
        // itself: a folder named by SetTempFolderPath belongs to its caller.
        if (m_ownsTempFolder && !m_tempFolder.empty()) {
            // The error_code form keeps a folder that cannot be removed from throwing out of the
            // destructor.
            std::error_code ec;
            fs::remove_all(m_tempFolder, ec);
        }
    }

    // ---- adding and moving pages ------------------------------------------------------------
    int32_t STDMETHODCALLTYPE AddPage(int32_t where, const char* path, int32_t filePage, int32_t value) override
    {
        // Counts deleted records too. With 5 records of which 2 are deleted, the new one starts as
        // number 6 and the page count rises from 3 to 4; the move from 6 to 4 then pushes the
        // deleted ones from 4 and 5 to 5 and 6.
        const int32_t newCount = recordCount() + 1;
        if (where == -1 && (filePage < 1 || filePage > newCount))
            return E_INVALIDARG; // the number must stay within the order table
        // With -1 the page count stays as it is and filePage serves as the page number too.
        if (where != -1)
            ++m_counters.pageCount;
        PAGE_RECORD r;
        r.live = 1;
        r.number = where == -1 ? filePage : newCount;
        // Must already be right here: when no record is deleted the closing movePage has equal
        // numbers and returns without rebuilding the table.
        r.order = where == -1 ? filePage - 1 : newCount - 1;
        r.path = fieldText(path);
        r.filePage = filePage;
        r.thumbPath = thumbnailPath(r.order);
        r.tagText = m_tagText;
        // pageCount has been raised by now for an ordinary add, so it is the number the page will
        // have. With the marked number at its initial 1, the first page added is the marked one.
        r.marked = m_counters.pageCount == m_markedNumber ? 1 : 0;
        r.callerValue = value;
        m_records.push_back(std::move(r));
        // recordCount now includes the new record, so the first argument is the number it was
        // given as the last one.
        movePage(recordCount(), m_counters.pageCount);
        return 0;
    }

    // The first and last arguments are ignored. The record gets file page 1 and, unlike in
    // AddPage, keeps the defaults for tag text, mark and caller value.
    int32_t STDMETHODCALLTYPE AppendPage(int32_t, const char* path, int32_t) override
    {
        ++m_counters.pageCount;
        const int32_t newCount = recordCount() + 1;
        PAGE_RECORD r;
        r.live = 1;
        r.number = newCount;
        r.order = newCount - 1;
        r.path = fieldText(path);
        r.filePage = 1;
        r.thumbPath = thumbnailPath(r.order);
        m_records.push_back(std::move(r));
        movePage(recordCount(), m_counters.pageCount);
        return 0;
    }

    int32_t STDMETHODCALLTYPE AddPageEx(int32_t where, const char* path, const int32_t* values4, intptr_t firstData,
                                        int32_t filePage) override
    {
        // A grown vector shows that AddPage took the page. The new record is then the last one in
        // the vector, because movePage changes numbers and leaves the records where they are.
        const size_t before = m_records.size();
        const int32_t r = AddPage(where, path, filePage, filePage);
        if (m_records.size() == before)
            return r;
        PAGE_RECORD& added = m_records.back();
        // The first two values are the sizeB pair, the last two the sizeC pair.
        if (values4 != nullptr) {
            added.sizeB[0] = values4[0];
            added.sizeB[1] = values4[1];
            added.sizeC[0] = values4[2];
            added.sizeC[1] = values4[3];
        }
        added.data[0] = firstData;
        return r;
    }

    int32_t STDMETHODCALLTYPE MovePage(int32_t from, int32_t to) override
    {
        // The upper limit is the record count, so a move may also reach the places behind the last
        // live page.
        if (!validNumber(from) || !validNumber(to))
            return E_INVALIDARG;
        movePage(from, to);
        return 0;
    }

    // ---- current page and selection ---------------------------------------------------------
    int32_t STDMETHODCALLTYPE SetCurrent(int32_t n) override
    {
        // Looked up before anything changes, so a bad number leaves the old page current and
        // selected.
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        if (PAGE_RECORD* old = page(m_counters.current))
            old->selected = 0;
        // Done after the old page is deselected; the other way round, setting the page that is
        // already current would leave it unselected.
        r->selected = 1;
        m_counters.current = n;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetCurrent() override { return m_counters.current; }
    // Changes the number without touching any selection, unlike SetCurrent. 0 is accepted and
    // means no current page.
    int32_t STDMETHODCALLTYPE SetCurrentNumber(int32_t n) override
    {
        if (n != 0 && !validNumber(n))
            return E_INVALIDARG;
        m_counters.current = n;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetCurrentInfo(IMG_PAGEIO* out) override
    {
        PAGE_RECORD* r = page(m_counters.current);
        // No current page is not an error here: the result is 0 and the caller's structure stays
        // untouched.
        if (r == nullptr || out == nullptr)
            return 0;
        fillInfo(*r, out);
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetPageInfo(int32_t n, IMG_PAGEIO* out) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr || out == nullptr)
            return E_INVALIDARG;
        fillInfo(*r, out);
        // Carries the 1-based record index and not a number of pages: the third record gives 3
        // wherever its page stands. DeleteRecord takes its argument in the same count.
        out->totalPages = int32_t(r - m_records.data()) + 1;
        return 0;
    }
    int32_t STDMETHODCALLTYPE IsSelected(int32_t n) override { return get(n, &PAGE_RECORD::selected); }
    int32_t STDMETHODCALLTYPE Select(int32_t n) override { return set(n, &PAGE_RECORD::selected, 1); }
    int32_t STDMETHODCALLTYPE Deselect(int32_t n) override { return set(n, &PAGE_RECORD::selected, 0); }
    int32_t STDMETHODCALLTYPE SelectAll() override
    {
        // Deleted records are left out, since the deletions work on whatever is selected and would
        // handle them again.
        for (PAGE_RECORD& r : m_records)
            if (r.live)
                r.selected = 1;
        return 0;
    }
    int32_t STDMETHODCALLTYPE DeselectAll() override
    {
        for (PAGE_RECORD& r : m_records)
            if (r.live)
                r.selected = 0;
        return 0;
    }

    // ---- counts and deletion ----------------------------------------------------------------
    int32_t STDMETHODCALLTYPE GetPageCount() override { return m_counters.pageCount; }
    // Deleted pages included; this is the highest number that page lookups accept.
    int32_t STDMETHODCALLTYPE GetRecordCount() override { return recordCount(); }
    int32_t STDMETHODCALLTYPE DeleteSelected(int32_t) override { return deleteSelected(); }
    int32_t STDMETHODCALLTYPE DeleteSelected2(int32_t, int32_t) override { return deleteSelected(); }
    int32_t STDMETHODCALLTYPE IsDeleted(int32_t n) override
    {
        PAGE_RECORD* r = page(n);
        // Three outcomes: an error for an unknown number, 0 for a live page, 1 for a deleted one.
        return r == nullptr ? E_INVALIDARG : (r->live ? 0 : 1);
    }
    // Sets the mark and nothing more: the page count and the numbers of the other pages stay as
    // they are.
    int32_t STDMETHODCALLTYPE MarkDeleted(int32_t n) override { return set(n, &PAGE_RECORD::live, 0); }
    // The argument is a 1-based record index, not a page number. A record that is already deleted
    // gives 1 without any change.
    int32_t STDMETHODCALLTYPE DeleteRecord(int32_t record) override
    {
        if (record < 1 || record > recordCount())
            return E_INVALIDARG;
        PAGE_RECORD* r = &m_records[size_t(record - 1)];
        if (!r->live)
            return 1;
        const int32_t wasCount = m_counters.pageCount;
        // The page goes to the last place while still live, because movePage gives a new number
        // only to a live record when moving up. Deleting page 2 of 4 turns 3 into 2 and 4 into 3,
        // the deleted page takes 4, and the count drops to 3.
        if (validNumber(r->number) && validNumber(wasCount))
            movePage(r->number, wasCount);
        r->live = 0;
        r->selected = 0;
        if (m_counters.current == 0)
            m_counters.current = 1;
        --m_counters.pageCount;
        // Deleting the only page empties the list but, through the argument 1, keeps the undo
        // offer and the thumbnail files. The records are gone after this, so r must not be used
        // below.
        if (wasCount == 1)
            Clear(1);
        else if (PAGE_RECORD* cur = page(m_counters.current))
            cur->selected = 1;
        return 1;
    }
    int32_t STDMETHODCALLTYPE DeleteSelectedKeepOdd(int32_t keep) override
    {
        int32_t selectedCount = 0;
        PAGE_RECORD* last = nullptr;
        for (PAGE_RECORD& r : m_records)
            if (r.selected) {
                r.live = 0;
                r.selected = 0;
                ++selectedCount;
                // The last in record order, which need not be the selected page with the highest
                // number.
                last = &r;
            }
        int32_t liveCount = 0;
        for (const PAGE_RECORD& r : m_records)
            liveCount += r.live ? 1 : 0;
        // With 3 pages selected and keep at 1, two are deleted and the last one is brought back;
        // with any other keep, or an even number, the selected pages are all deleted.
        if (selectedCount % 2 == 1 && keep == 1 && last != nullptr) {
            last->live = 1;
            ++liveCount;
        }
        m_counters.pageCount = liveCount;
        m_counters.current = std::min(liveCount, m_counters.current);
        DeselectAll();
        return 1;
    }
    int32_t STDMETHODCALLTYPE KeepFirst(int32_t a, int32_t b) override
    {
        // a is how many pages to drop from the end and b the page count before: with b at 10 and a
        // at 3, pages 10, 9 and 8 go and 7 stay. Dropping all of them is allowed, dropping more
        // than b is refused.
        if (a > 0) {
            if (!validNumber(b) || b - a + 1 < 1)
                return E_INVALIDARG;
            for (int32_t n = b; n > b - a; --n)
                if (PAGE_RECORD* r = page(n)) {
                    r->live = 0;
                    r->selected = 0;
                }
        }
        m_counters.pageCount = b - a;
        m_counters.current = std::min(b - a, m_counters.current);
        DeselectAll();
        return 1;
    }

    // ---- per-page state ---------------------------------------------------------------------
    int32_t STDMETHODCALLTYPE GetNumber(int32_t n) override { return get(n, &PAGE_RECORD::number); }
    int32_t STDMETHODCALLTYPE SetThumbValid(int32_t n, int32_t v) override { return set(n, &PAGE_RECORD::thumbValid, v); }
    int32_t STDMETHODCALLTYPE GetThumbValid(int32_t n) override { return get(n, &PAGE_RECORD::thumbValid); }
    int32_t STDMETHODCALLTYPE AddRotation(int32_t n, int32_t degrees) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        // Turns add up and are brought back below 360: 270 plus 180 makes 450, stored as 90.
        r->rotation += degrees;
        while (r->rotation >= 360)
            r->rotation -= 360;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetRotation(int32_t n) override { return get(n, &PAGE_RECORD::rotation); }
    int32_t STDMETHODCALLTYPE SetRotation(int32_t n, int32_t degrees) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        r->rotation = degrees;
        // An absolute rotation starts the page afresh, so the flips and flags are cleared;
        // AddRotation keeps them.
        r->flip1 = r->flip2 = r->flagA = r->flagB = r->flagC = r->flagD = 0;
        return 0;
    }
    int32_t STDMETHODCALLTYPE ToggleFlip1(int32_t n) override { return toggleFlip(n, &PAGE_RECORD::flip1, &PAGE_RECORD::flip2); }
    int32_t STDMETHODCALLTYPE ToggleFlip2(int32_t n) override { return toggleFlip(n, &PAGE_RECORD::flip2, &PAGE_RECORD::flip1); }
    int32_t STDMETHODCALLTYPE GetFlip1(int32_t n) override { return get(n, &PAGE_RECORD::flip1); }
    int32_t STDMETHODCALLTYPE GetFlip2(int32_t n) override { return get(n, &PAGE_RECORD::flip2); }
    int32_t STDMETHODCALLTYPE ToggleFlagA(int32_t n) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        r->flagA = r->flagA ? 0 : 1;
        if (r->flagA)
            r->thumbValid = 0;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetFlagA(int32_t n) override { return get(n, &PAGE_RECORD::flagA); }
    int32_t STDMETHODCALLTYPE SetFlagB(int32_t n) override { return set(n, &PAGE_RECORD::flagB, 1); }
    int32_t STDMETHODCALLTYPE GetFlagB(int32_t n) override { return get(n, &PAGE_RECORD::flagB); }
    int32_t STDMETHODCALLTYPE ToggleFlagC(int32_t n) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        // Both directions change the picture, so the thumbnail is out of date after either.
        r->flagC = r->flagC ? 0 : 1;
        r->thumbValid = 0;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetFlagC(int32_t n) override { return get(n, &PAGE_RECORD::flagC); }
    int32_t STDMETHODCALLTYPE SetFlagD(int32_t n) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        // This flag can be set but not toggled; a second call leaves a thumbnail valid that was
        // drawn since the first. SetRotation and ReplacePage clear it.
        if (!r->flagD) {
            r->flagD = 1;
            r->thumbValid = 0;
        }
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetFlagD(int32_t n) override { return get(n, &PAGE_RECORD::flagD); }
    int32_t STDMETHODCALLTYPE Nop30(int32_t, int32_t) override { return 0; }
    int32_t STDMETHODCALLTYPE Nop31(int32_t) override { return 0; }
    int32_t STDMETHODCALLTYPE Nop32(int32_t, int32_t) override { return 0; }
    int32_t STDMETHODCALLTYPE Nop33(int32_t) override { return 0; }
    // The pointer leads into the record's own string, so it must be used before the path is
    // replaced or the records change. An unknown number gives null.
    const char* STDMETHODCALLTYPE GetPath(int32_t n) override
    {
        PAGE_RECORD* r = page(n);
        return r ? r->path.c_str() : nullptr;
    }
    const char* STDMETHODCALLTYPE GetThumbPath(int32_t n) override
    {
        PAGE_RECORD* r = page(n);
        return r ? r->thumbPath.c_str() : nullptr;
    }
    int32_t STDMETHODCALLTYPE SetSizeA(int32_t n, int32_t width, int32_t height) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        r->sizeA[0] = width;
        r->sizeA[1] = height;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetSizeA(int32_t n, int32_t* w, int32_t* h) override
    {
        PAGE_RECORD* r = page(n);
        return r ? sizeOut(*r, r->sizeA, w, h) : E_INVALIDARG;
    }
    int32_t STDMETHODCALLTYPE GetSizeB(int32_t n, int32_t* a, int32_t* b) override
    {
        PAGE_RECORD* r = page(n);
        return r ? sizeOut(*r, r->sizeB, a, b) : E_INVALIDARG;
    }
    int32_t STDMETHODCALLTYPE GetSizeC(int32_t n, int32_t* a, int32_t* b) override
    {
        PAGE_RECORD* r = page(n);
        return r ? sizeOut(*r, r->sizeC, a, b) : E_INVALIDARG;
    }
    int32_t STDMETHODCALLTYPE GetFilePage(int32_t n) override { return get(n, &PAGE_RECORD::filePage); }
    int32_t STDMETHODCALLTYPE SetPagePath(int32_t n, const char* path) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        r->path = fieldText(path);
        // For a format with several pages the page's own number is taken as the page within the
        // file: page 3 set to a .tif reads its page 3, set to a .bmp its page 1.
        r->filePage = isPagedExtension(r->path) ? n : 1;
        return 0;
    }
    int32_t STDMETHODCALLTYPE ReplacePage(int32_t n, const char* path) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        r->path = fieldText(path);
        r->filePage = 1;
        // The new file comes without the edits made to the old one, whereas SetPagePath keeps
        // them.
        r->rotation = r->flip1 = r->flip2 = r->flagA = r->flagB = r->flagC = r->flagD = 0;
        r->thumbValid = 0;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetRecordTagText(int32_t n, char* out) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        copyField(out, r->tagText);
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetOrder(int32_t n) override
    {
        // Reads slot n directly instead of following it to a record: the result is the 0-based
        // index of the record that is page n.
        return validNumber(n) ? m_records[size_t(n - 1)].order : E_INVALIDARG;
    }
    int32_t STDMETHODCALLTYPE SetValue(int32_t n, int32_t v) override { return set(n, &PAGE_RECORD::callerValue, v); }
    int32_t STDMETHODCALLTYPE GetValue(int32_t n) override { return get(n, &PAGE_RECORD::callerValue); }

    // ---- the data block ---------------------------------------------------------------------
    int32_t STDMETHODCALLTYPE SetPageData(int32_t, int32_t n, const int32_t* values4, const intptr_t* data) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        // Sizes and data are independent: null for either leaves that part of the record as it
        // was.
        if (values4 != nullptr) {
            r->sizeB[0] = values4[0];
            r->sizeB[1] = values4[1];
            r->sizeC[0] = values4[2];
            r->sizeC[1] = values4[3];
        }
        if (data != nullptr)
            std::copy_n(data, std::clamp(r->dataCount, 0, kDataValues), r->data.begin());
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetPageData(int32_t n, intptr_t* out) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr || out == nullptr)
            return E_INVALIDARG;
        // Copies the full 128 values whatever dataCount says, so the caller's array must have room
        // for that many pointer-sized values.
        std::copy(r->data.begin(), r->data.end(), out);
        return 0;
    }
    int32_t STDMETHODCALLTYPE SetDataCount(int32_t n, int32_t count) override
    {
        // The bound keeps the later copy in SetPageData inside the record's array.
        if (count < 0 || count > kDataValues)
            return E_INVALIDARG;
        return set(n, &PAGE_RECORD::dataCount, count);
    }
    int32_t STDMETHODCALLTYPE GetDataCount(int32_t n) override { return get(n, &PAGE_RECORD::dataCount); }
    int32_t STDMETHODCALLTYPE Nop92(int32_t, int32_t) override { return 0; }
    int32_t STDMETHODCALLTYPE GetDataValue(int32_t n, int32_t k, intptr_t* out) override
    {
        PAGE_RECORD* r = page(n);
        // k counts from 1, so value 1 is the one AddPageEx stores as its first data.
        if (r == nullptr || k < 1 || k > kDataValues || out == nullptr)
            return E_INVALIDARG;
        *out = r->data[size_t(k - 1)];
        return 0;
    }
    int32_t STDMETHODCALLTYPE SetDataValue(int32_t n, int32_t k, intptr_t value) override
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr || k < 1 || k > kDataValues)
            return E_INVALIDARG;
        r->data[size_t(k - 1)] = value;
        return 0;
    }

    // ---- undo and change count --------------------------------------------------------------
    int32_t STDMETHODCALLTYPE SaveUndo(int32_t kind, int32_t fromSecond) override
    {
        // Kind 1 counts a change and offers an undo, kind 2 only counts the change. The snapshot
        // below is replaced for every kind, so a call also gives up the state saved earlier.
        if (kind == 1) {
            m_undoAvailable = 1;
            ++m_changeCount;
        } else if (kind == 2) {
            ++m_changeCount;
        }
        // The second snapshot is never filled, so "from second" empties the undo snapshot.
        m_undo = fromSecond == 0 ? Snapshot{m_counters, m_records} : m_second;
        return 0;
    }
    int32_t STDMETHODCALLTYPE Undo() override
    {
        // The state is copied back without asking whether an undo is offered, so callers check
        // CanUndo first: before any SaveUndo the snapshot is empty and this would empty the list.
        m_counters = m_undo.counters;
        m_records = m_undo.records;
        // The thumbnail files may have been drawn after the snapshot was taken, so the restored
        // pages must not rely on them.
        for (int32_t n = 1; n <= m_counters.pageCount; ++n)
            if (PAGE_RECORD* r = page(n))
                r->thumbValid = 0;
        m_undoAvailable = 0;
        // Kept from going below 0, which stands for an unchanged document.
        if (m_changeCount > 0)
            --m_changeCount;
        return 0;
    }
    int32_t STDMETHODCALLTYPE CanUndo() override { return m_undoAvailable == 1 ? 1 : 0; }
    int32_t STDMETHODCALLTYPE SetChangeCount(int32_t value) override
    {
        m_changeCount = value;
        // A document that counts as unchanged has nothing to take back, so the undo offer goes as
        // well.
        if (value == 0)
            m_undoAvailable = 0;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetChangeCount() override { return m_changeCount; }

    // ---- document-wide ----------------------------------------------------------------------
    int32_t STDMETHODCALLTYPE SetTempFolderPath(const char* path) override
    {
        m_tempFolder = fieldText(path);
        // From here on the folder belongs to the caller and the destructor leaves it in place.
        // Thumbnail paths given to earlier pages do not change.
        m_ownsTempFolder = false;
        m_tempFolderHold.release();
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetTempFolderPath(char* out) override
    {
        copyField(out, m_tempFolder);
        return 0;
    }
    int32_t STDMETHODCALLTYPE Nop41() override { return 0; }
    int32_t STDMETHODCALLTYPE Nop42() override { return 0; }
    int32_t STDMETHODCALLTYPE Nop43() override { return 0; }
    int32_t STDMETHODCALLTYPE Nop44() override { return 0; }
    int32_t STDMETHODCALLTYPE Nop45() override { return 0; }
    int32_t STDMETHODCALLTYPE Nop46() override { return 0; }
    int32_t STDMETHODCALLTYPE Reset() override
    {
        // Touches no file. Unlike Clear it also sets the caller value back; name, tag text and
        // folder stay.
        m_records.clear();
        m_texts.clear();
        m_counters.pageCount = m_counters.current = 0;
        m_undoAvailable = m_changeCount = m_callerValue = 0;
        return 1;
    }
    int32_t STDMETHODCALLTYPE SetName(const char* text) override
    {
        m_name = fieldText(text);
        // The length after any cut, with the terminator counted: a.tif gives 6.
        return int32_t(m_name.size()) + 1;
    }
    const char* STDMETHODCALLTYPE GetName() override { return m_name.c_str(); }
    int32_t STDMETHODCALLTYPE SetCallerValue(int32_t value) override
    {
        m_callerValue = value;
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetCallerValue() override { return m_callerValue; }
    int32_t STDMETHODCALLTYPE AddText(const char* text) override
    {
        // Stored uncut; GetText shortens on the way out. The result is the 0-based index to ask
        // for it with.
        m_texts.push_back(text ? text : "");
        return int32_t(m_texts.size()) - 1;
    }
    int32_t STDMETHODCALLTYPE GetText(int32_t index, char* out) override
    {
        if (index < 0 || size_t(index) >= m_texts.size())
            return E_INVALIDARG;
        copyField(out, m_texts[size_t(index)]);
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetTextCount() override { return int32_t(m_texts.size()); }
    int32_t STDMETHODCALLTYPE Reorder(int32_t kind) override
    {
        const int32_t n = m_counters.pageCount;
        if (kind < 1 || kind > 3 || n < 1 || n > recordCount())
            return 0;
        std::vector<PAGE_RECORD*> byNumber;
        for (int32_t i = 1; i <= n; ++i)
            byNumber.push_back(page(i));
        // The current page is held by its record, so that after the renumbering the same page is
        // still current under its new number.
        PAGE_RECORD* current = page(m_counters.current);
        // Rounded up, so with an odd count the first half has the extra page: 5 pages split into 3
        // and 2.
        const int32_t half = (n + 1) / 2;
        for (int32_t i = 1; i <= n; ++i) {
            PAGE_RECORD* r = byNumber[size_t(i - 1)];
            if (r == nullptr)
                continue;
            // For 5 pages, kind 1 gives the numbers 1, 3, 5, 4, 2: the second half is laid between
            // the first in reverse. Kind 2 gives 1, 3, 5, 2, 4, the second half in its own order.
            // Kind 3 gives 5, 4, 3, 2, 1.
            if (kind == 1)
                r->number = i <= half ? 2 * i - 1 : (n - i + 1) * 2;
            else if (kind == 2)
                r->number = i <= half ? 2 * i - 1 : (i - half) * 2;
            else
                r->number = n - i + 1;
        }
        if (current != nullptr)
            m_counters.current = current->number;
        // Lookups go through the order table and not through number, so the new numbers take
        // effect only here.
        rebuildOrder();
        return 0;
    }
    int32_t STDMETHODCALLTYPE Clear(int32_t keep) override
    {
        // A nonzero keep leaves the undo offer and the change count, so a list emptied by deleting
        // its last page can still be brought back.
        if (keep == 0)
            m_undoAvailable = m_changeCount = 0;
        m_counters.pageCount = m_counters.current = 0;
        m_records.clear();
        m_texts.clear();
        if (keep != 0)
            return 1;
        // Deletes the files but leaves the folder, which thumbnails of later pages can go on
        // using.
        return m_tempFolder.empty() ? 1 : DeleteFolder(m_tempFolder.c_str(), 1);
    }
    int32_t STDMETHODCALLTYPE DeleteFolder(const char* folder, int32_t filesOnly) override
    {
        if (folder == nullptr || *folder == '\0')
            return 1;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // A link is removed as a link: the walk never follows one out of the folder.
            const fs::file_status st = it->symlink_status(ec);
            if (fs::is_directory(st)) {
                // With filesOnly set, subfolders and what they contain are left alone.
                if (filesOnly == 0)
                    DeleteFolder(it->path().c_str(), 0);
            } else {
                fs::remove(it->path(), ec);
            }
            // The loop condition tests ec, so without this one entry that cannot be removed would
            // end the walk.
            ec.clear();
        }
        // Last, because remove takes a directory only when it is empty; subfolders have been
        // emptied the same way.
        if (filesOnly == 0)
            fs::remove(folder, ec);
        return 1;
    }
    int32_t STDMETHODCALLTYPE CreateTempFolder(const char* base) override
    {
        std::string root = base != nullptr && *base != '\0' ? std::string(base) : kv::paths::tempDir().string();
        // A trailing slash is dropped so that the root has one spelling; a lone / is kept.
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        // A program killed with a document open leaves its folder: the next one made there
        // removes those whose document is gone. Each is made in one step, exclusively, and held
        // while the document has it.
        static const kv::fileops::WorkFileNaming kFolders{
            [](const std::string& name) { return name.size() == 9 && name.rfind("~Ol", 0) == 0; }, {}};
        (void)kv::fileops::removeStaleWorkFolders(root, kFolders);
        // The prefix must agree with the name test above, or folders left behind would no longer
        // be recognised.
        auto made = kv::fileops::createWorkFolder("~Ol", root);
        // A failure leaves the folder, its lock and its ownership as they were.
        if (!made)
            return 0;
        m_tempFolder = made->path.string();
        m_tempFolderHold = std::move(made->lock);
        m_ownsTempFolder = true;
        return 1;
    }
    int32_t STDMETHODCALLTYPE Nop71() override { return 1; }
    int32_t STDMETHODCALLTYPE SetMarkedNumber(int32_t value) override
    {
        // Has an effect on pages added from now on; records that are already there keep their
        // mark.
        m_markedNumber = value;
        return 0;
    }
    int32_t STDMETHODCALLTYPE SetTagText(const char* text) override
    {
        m_tagText = fieldText(text);
        return 0;
    }
    int32_t STDMETHODCALLTYPE FindMarked() override
    {
        // Searches by page number, so with several marked pages the one nearest the front is
        // found; 0 means none.
        for (int32_t n = 1; n <= m_counters.pageCount; ++n)
            if (PAGE_RECORD* r = page(n); r != nullptr && r->marked)
                return n;
        return 0;
    }
    void STDMETHODCALLTYPE Destroy(UINT flags) override { destroy(flags); }

private:
    int32_t recordCount() const { return int32_t(m_records.size()); }
    bool validNumber(int32_t n) const { return n >= 1 && n <= recordCount(); }

    // The record of page number n through the order table; null for a number outside the list.
    PAGE_RECORD* page(int32_t n)
    {
        if (!validNumber(n))
            return nullptr;
        // The slot's content is checked as well as the number, since it is used as an index.
        const int32_t k = m_records[size_t(n - 1)].order;
        return k >= 0 && k < recordCount() ? &m_records[size_t(k)] : nullptr;
    }

    // Errors share the return value with the field: E_INVALIDARG is negative as an int32_t, so a
    // caller can tell it from a flag or a page number.
    int32_t get(int32_t n, int32_t PAGE_RECORD::*field)
    {
        PAGE_RECORD* r = page(n);
        return r ? r->*field : E_INVALIDARG;
    }
    int32_t set(int32_t n, int32_t PAGE_RECORD::*field, int32_t value)
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        r->*field = value;
        return 0;
    }

    int32_t toggleFlip(int32_t n, int32_t PAGE_RECORD::*mine, int32_t PAGE_RECORD::*other)
    {
        PAGE_RECORD* r = page(n);
        if (r == nullptr)
            return E_INVALIDARG;
        // Three cases: the same flip again cancels itself, the other flip already set merges with
        // this one into a half turn, otherwise the flip is set. A page with flip1 at 270 degrees
        // that gets flip2 ends with no flip at 90.
        if (r->*mine) {
            r->*mine = 0;
        } else if (r->*other) {
            // Both flips together are a half turn.
            r->*other = 0;
            r->rotation += 180;
            while (r->rotation >= 360)
                r->rotation -= 360;
        } else {
            r->*mine = 1;
        }
        return 0;
    }

    std::string thumbnailPath(int32_t order) const
    {
        char name[32];
        // Order 7 gives ~thum00007.bmp. Without a folder the bare name is returned, which is
        // relative to the working directory.
        std::snprintf(name, sizeof name, "~thum%05d.bmp", order);
        return m_tempFolder.empty() ? std::string(name) : m_tempFolder + "/" + name;
    }

    // Takes one page out of its place and puts it in another, shifting the pages between by one.
    // With pages A, B, C, D, moving 4 to 2 gives A, D, B, C; moving 1 to 3 gives B, C, A, D.
    void movePage(int32_t from, int32_t to)
    {
        if (from == to)
            return;
        PAGE_RECORD* moved = nullptr;
        // Searched by number and not through the table. The record is remembered by address,
        // because during the shifting another one takes on the same number for a while.
        for (PAGE_RECORD& r : m_records)
            if (r.number == from) {
                moved = &r;
                break;
            }
        if (to < from) {
            // Deleted records shift too, which is how AddPage pushes them behind a new page.
            for (PAGE_RECORD& r : m_records)
                if (r.number >= to && r.number < from && &r != moved)
                    ++r.number;
            if (moved)
                moved->number = to;
        } else {
            // Here deleted records keep their numbers, and a deleted record is not moved; the
            // deletions therefore move a page before they mark it.
            for (PAGE_RECORD& r : m_records)
                if (r.live && r.number > from && r.number <= to && &r != moved)
                    --r.number;
            if (moved && moved->live)
                moved->number = to;
        }
        rebuildOrder();
    }

    void rebuildOrder()
    {
        // Turns number into the reverse lookup: a record at index 0 with number 2 writes 0 into
        // slot 1. Numbers outside the list are skipped, and of two equal numbers the later record
        // wins.
        for (int32_t k = 0; k < recordCount(); ++k) {
            const int32_t number = m_records[size_t(k)].number;
            if (validNumber(number))
                m_records[size_t(number - 1)].order = k;
        }
    }

    int32_t deleteSelected()
    {
        // Becomes the number of the page to show afterwards: the lowest place where a page was
        // taken out, or the current page when that is lower.
        int32_t smallest = m_counters.current;
        // This pass only moves, and a second one marks, so the selected pages stay live while
        // numbers shift. Of 4 pages with 2 and 3 selected, the first goes to 4, the second has
        // become 2 and goes to 4 in turn, and the old page 4 ends as 2.
        for (PAGE_RECORD& r : m_records)
            if (r.selected) {
                smallest = std::min(smallest, r.number);
                if (validNumber(r.number) && validNumber(m_counters.pageCount))
                    movePage(r.number, m_counters.pageCount);
            }
        int32_t liveCount = 0;
        for (PAGE_RECORD& r : m_records) {
            if (r.selected)
                r.live = r.selected = 0;
            liveCount += r.live ? 1 : 0;
        }
        // Held to the last page that is left; with no page left this gives 0.
        m_counters.current = std::min(smallest, liveCount);
        m_counters.pageCount = liveCount;
        if (liveCount != 0)
            if (PAGE_RECORD* cur = page(m_counters.current))
                cur->selected = 1;
        return 0;
    }

    void fillInfo(const PAGE_RECORD& r, IMG_PAGEIO* out)
    {
        copyField(out->path, r.path);
        // The page within the file, as a reader of the path needs it, not the place in the list.
        out->page = r.filePage;
        out->reserved1[0] = 1;
        out->reserved1[1] = r.rotation;
        out->reserved1[2] = r.flip1;
        out->reserved1[3] = r.flip2;
        out->reserved1[4] = r.flagA;
        out->reserved1[5] = r.flagB;
        out->reserved1[6] = r.flagC;
        out->reductionMode = r.valueE;
        out->reductionStep = r.valueF;
        // The flag goes out as 5 or 0, not as 1 or 0.
        out->reserved2[0] = r.flagD ? 5 : 0;
    }

    Counters m_counters;
    std::vector<PAGE_RECORD> m_records;
    Snapshot m_undo;
    Snapshot m_second; // never filled
    std::vector<std::string> m_texts;
    std::string m_name;
    std::string m_tempFolder;
    bool m_ownsTempFolder = false;
    kv::fileops::WorkFileLock m_tempFolderHold;   // while the document has its own folder
    std::string m_tagText;
    // Separate from the snapshot, which outlives the offer: Undo withdraws the offer and keeps the
    // saved state.
    int32_t m_undoAvailable = 0;
    int32_t m_changeCount = 0;
    int32_t m_callerValue = 0;
    // Compared with the page count during AddPage, so the initial 1 marks the first page added.
    int32_t m_markedNumber = 1;
};

} // namespace

HRESULT CreateImageDoc(REFIID riid, void** ppv)
{
    return createObject(riid, IID_IImageDoc, ppv, [] { return static_cast<IImageDoc*>(new CImageDoc); });
}

} // namespace ostcimgi
