// The page list object: owner of the document, the file I/O object and the output plug-in object,
// forwarder of most of its slots to them, and maker of the page thumbnails.
#include "viewcomp/pages/thumbview.h"

#include "viewcomp/frame/objects_p.h"
#include "viewcomp/pages/layout.h"
#include "viewcomp/pages/thumbnail.h"

#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/base/winerror.h"
#include "platform/com/winerror.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/ui/dragdrop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <filesystem>
#include <new>

#include <sys/stat.h>
#include <string>
#include <vector>

namespace ostcimgi {
namespace {

constexpr IID kThumbViewIids[] = {IID_IThumbView,  IID_IThumbView2, IID_IThumbView3,
                                  IID_IThumbView4, IID_IThumbView5, IID_IImageWindow};

// E_NOTIMPL for the slots whose work comes with saving, output, scanning and marks.
constexpr int32_t kNotBuilt = int32_t(E_NOTIMPL);

// The five output plug-in kinds the page list keeps, in its table's order, with their GetPluginId bits.
struct PluginKind {
    int32_t kind;
    int32_t bit;
};
constexpr PluginKind kPluginKinds[] = {{10, 8}, {30, 1}, {20, 2}, {40, 4}, {50, 16}};

template <class T>
void release(T*& p)
{
    if (p != nullptr)
        p->Release();
    p = nullptr;
}

class CThumbView final : public ComObject<IThumbView> {
public:
    CThumbView() : ComObject(kThumbViewIids) {}
    ~CThumbView() override
    {
        release(m_doc);
        if (m_io != nullptr)
            m_io->Close();
        release(m_io);
        if (m_output != nullptr)
            m_output->Close();
        release(m_output);
        removeOutputFolder();
    }

    // ---- window ------------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE CreateCWnd(const char*, DWORD, int32_t, int32_t, int32_t cx, int32_t cy, CWnd*, UINT,
                                         CWnd** out) override
    {
        const HRESULT hr = createCompanions(true);
        if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))
            return hr;
        m_client = {0, 0, cx, cy};
        recalcLayout();
        if (out != nullptr)
            *out = nullptr; // the window layer comes with the frame
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateHWND(const char* name, DWORD style, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                         HWND, UINT id, HWND* out) override
    {
        const HRESULT hr = CreateCWnd(name, style, x, y, cx, cy, nullptr, id, nullptr);
        if (out != nullptr)
            *out = 0;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE AttachHWND(HWND window) override
    {
        if (window == 0) {
            if (m_attached)
                release(m_doc);
            m_attached = false;
            return S_OK;
        }
        if (m_attached)
            return E_FAIL;
        const HRESULT hr = createCompanions(false);
        if (FAILED(hr))
            return hr;
        m_attached = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHWND(HWND*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ShowWindow(int32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetWindowPos(HWND, int32_t, int32_t, int32_t cx, int32_t cy, UINT) override
    {
        m_client = {0, 0, cx, cy};
        recalcLayout();
        ensureSelectedVisible();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWindowRect(RECT*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClientRect(RECT* out) override
    {
        if (out != nullptr)
            *out = m_client;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InvalidateRect(const RECT*, BOOL) override
    {
        ensureSelectedVisible();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostMode(int32_t mode) override
    {
        m_hostMode = mode;
        switch (mode) {
        case HOST_IMAGE_PLUGIN: m_hostTitle = "Ostrel Image Plugin"; break;
        case HOST_SCAN_PLUGIN:
        case HOST_SCAN_PLUGIN_VIEW: m_hostTitle = "Orlenta スキャナオプション\u3000プラグイン"; break;
        case HOST_SCAN_VIEWER: m_hostTitle = "Orlenta スキャナオプション イメージビューア"; break;
        case HOST_IMAGE_PROGRAM: m_hostTitle = "Kelvara Pro Image"; break;
        default: break;
        }
        return S_OK;
    }

    // ---- pages -------------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE AddPage(const char* path, int32_t position) override
    {
        return addPages(path, position, true);
    }
    HRESULT STDMETHODCALLTYPE SetPage(int32_t page) override
    {
        if (m_doc != nullptr) {
            m_doc->DeselectAll();
            m_doc->SetCurrent(page);
        }
        return S_OK;
    }
    int32_t STDMETHODCALLTYPE GetCurrentPage() override { return m_doc ? m_doc->GetCurrent() : 0; }
    int32_t STDMETHODCALLTYPE GetPageCount() override { return m_doc ? m_doc->GetPageCount() : 0; }
    HRESULT STDMETHODCALLTYPE RotatePages(int32_t code) override
    {
        const int32_t count = GetPageCount();
        for (int32_t page = 1; page <= count; ++page) {
            const int32_t angle = pages::rotationForPage(code, page, m_doc->IsSelected(page) != 0);
            if (angle != 0)
                m_doc->AddRotation(page, angle);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved18(int32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Undo() override
    {
        if (m_doc)
            m_doc->Undo();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CanUndo(int32_t) override { return m_doc && m_doc->CanUndo() ? S_OK : E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPageInfo(IMG_PAGEIO* out) override
    {
        if (m_doc)
            m_doc->GetCurrentInfo(out);
        return S_OK;
    }
    IImageFrame* STDMETHODCALLTYPE SetFrame(IImageFrame* frame) override
    {
        m_frame = frame;
        return frame;
    }
    UINT STDMETHODCALLTYPE GetClipboardFormat() override { return m_clipboardFormat; }
    HGLOBAL STDMETHODCALLTYPE GetDragData(UINT format) override
    {
        if (format != m_clipboardFormat)
            return 0;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(int32_t));
        if (block == 0)
            return 0;
        std::memcpy(GlobalLock(block), &m_pressedPage, sizeof m_pressedPage);
        GlobalUnlock(block);
        return block;
    }
    HRESULT STDMETHODCALLTYPE DeleteSelectedPages(int32_t) override
    {
        if (m_doc)
            m_doc->DeleteSelected2(0, 0);
        return S_OK;
    }
    int32_t STDMETHODCALLTYPE SetScannerOwner() override { return m_io ? m_io->Reserved15() : 0; }
    int32_t STDMETHODCALLTYPE Scan(int32_t, char*, int32_t*) override { return kNotBuilt; }
    HRESULT STDMETHODCALLTYPE OpenFileDialog(int32_t a, int32_t b, int32_t, IMG_SELECTFILE* out) override
    {
        if (m_io == nullptr)
            return E_FAIL;
        std::string folder = m_io->GetFolder();
        folder.resize(std::max<size_t>(folder.size(), 260));
        if (m_io->SelectFilesIn(a, b, folder.data(), out) == 0)
            return m_io->GetLastError();
        return S_OK;
    }
    int32_t STDMETHODCALLTYPE SaveDocument(int32_t) override { return kNotBuilt; }
    // Saves the temporary page copies of MakeOutputFiles as the document under `path`.
    int32_t STDMETHODCALLTYPE SaveAs(const char* path, int32_t, int32_t count, int32_t) override
    {
        if (m_doc == nullptr || m_io == nullptr || path == nullptr)
            return -1;
        const int32_t format = pages::saveFormatOfPath(path);
        // An extension outside the table, or more pages than copies, is refused rather than saved
        // in a format nobody chose or with pages missing.
        if (format == 0 || count < 1 || count > int32_t(m_outputFiles.size()))
            return 1521;
        std::vector<IMG_PAGEIO> records(static_cast<size_t>(count));
        auto freeAll = [&] {
            for (IMG_PAGEIO& r : records)
                freeRecordBlock(r);
        };
        for (int32_t i = 0; i < count; ++i) {
            IMG_PAGEIO& r = records[size_t(i)];
            if (!fileInfo(m_outputFiles[size_t(i)].c_str(), 1, r)) {
                freeAll();
                return m_io->GetLastError();
            }
            const bool annotated = r.annotationSize > 0;
            r.annotation = HGLOBAL(0xFFFFFFFFu);
            r.annotationSize = 0;
            // The copies carry the pages' marks; the service writes a block only when handed one,
            // so it is read from each copy and goes along (else saving would drop every mark).
            if (annotated) {
                IMG_PAGEIO tag{};
                std::memcpy(tag.path, r.path, sizeof tag.path);
                tag.page = 1;
                tag.mode = 2;
                tag.reserved4[2] = 32932;
                HGLOBAL raw = 0;
                if (m_io->LoadPageDib(&tag, &raw) != 0 && raw != 0 && raw != HGLOBAL(0xFFFFFFFFu)) {
                    r.annotation = raw;
                    r.annotationSize = tag.annotationSize;
                }
            }
        }
        IMG_FORMATDESC* desc = nullptr;
        const bool saved =
            m_io->FindFormatById(format, &desc) != 0 && m_io->SaveDocument(path, desc, count, records.data()) != 0;
        freeAll();
        if (!saved)
            return m_io->GetLastError();
        int32_t written = 0;
        HGLOBAL names = m_io->GetSavedFiles(&written);
        const auto* list = names ? static_cast<const char*>(GlobalLock(names)) : nullptr;
        // One file per page, or one multi-page file for all; any other number of files cannot be
        // matched to the pages (some were not written), and the document is left as it was.
        if (list == nullptr || (written != count && written != 1)) {
            if (names)
                GlobalUnlock(names);
            return 1521;
        }
        for (int32_t i = 1; i <= count; ++i) {
            const char* name = list + size_t(written == count ? i - 1 : 0) * 260;
            m_doc->SetPagePath(i, std::string(name, strnlen(name, 260)).c_str());
        }
        GlobalUnlock(names);
        m_doc->SetChangeCount(0);
        m_doc->SetName(m_io->GetFileName());
        m_doc->AddText(m_io->GetFileName());
        for (int32_t i = 1; i <= m_doc->GetPageCount(); ++i) {
            m_doc->SetRotation(i, 0);
            m_doc->SetThumbValid(i, 0);
        }
        removeOutputFolder();
        return 0;
    }
    HRESULT STDMETHODCALLTYPE AddFile(int32_t mode, const char* path, int32_t) override
    {
        if (m_doc == nullptr || m_io == nullptr) {
            SetLastError(ERROR_INVALID_DATA);
            return E_FAIL;
        }
        const int32_t old = m_doc->GetPageCount();
        IMG_PAGEIO info{};
        if (!fileInfo(path, 1, info))
            return ioResult();
        for (int32_t i = 1; i <= info.totalPages; ++i)
            m_doc->AppendPage(mode, path, i);
        const int32_t bits = info.header.biBitCount;
        if (mode == 0)
            m_baseBits = bits;
        else if (mode == 0x10000000 && m_addedBits == 1)
            m_addedBits = bits;
        m_doc->SetCurrent(old + 1);
        return S_OK;
    }
    int32_t STDMETHODCALLTYPE ClearPages() override
    {
        if (m_doc)
            m_doc->Reset();
        return 1;
    }
    int32_t STDMETHODCALLTYPE SetChangeCount(int32_t count) override { return m_doc ? m_doc->SetChangeCount(count) : 0; }
    int32_t STDMETHODCALLTYPE GetChangeCount() override { return m_doc ? m_doc->GetChangeCount() : 0; }
    int32_t STDMETHODCALLTYPE SetDocumentName(const char* name) override
    {
        if (m_doc == nullptr)
            return 0;
        m_doc->SetName(name);
        return m_doc->AddText(name);
    }
    const char* STDMETHODCALLTYPE GetDocumentName() override { return m_doc ? m_doc->GetName() : ""; }
    int32_t STDMETHODCALLTYPE SetCallerValue(int32_t value) override { return m_doc ? m_doc->SetCallerValue(value) : 0; }
    int32_t STDMETHODCALLTYPE GetCallerValue() override { return m_doc ? m_doc->GetCallerValue() : 0; }
    int32_t STDMETHODCALLTYPE OutPrint(int32_t) override { return kNotBuilt; }
    int32_t STDMETHODCALLTYPE OutFtp(int32_t) override { return kNotBuilt; }
    int32_t STDMETHODCALLTYPE OutMail(int32_t) override { return kNotBuilt; }
    HRESULT STDMETHODCALLTYPE Reserved42(int32_t) override { return S_OK; }
    void STDMETHODCALLTYPE Reserved43(int32_t value) override
    {
        if (m_io)
            m_io->Reserved20(value);
    }
    int32_t STDMETHODCALLTYPE SaveUndo(int32_t kind, int32_t fromSecond) override
    {
        return m_doc ? m_doc->SaveUndo(kind, fromSecond) : 0;
    }
    int32_t STDMETHODCALLTYPE SetCurrentNumber(int32_t page) override { return m_doc ? m_doc->SetCurrentNumber(page) : 0; }
    int32_t STDMETHODCALLTYPE SetFolder(const char* folder) override { return m_io ? m_io->SetFolder(folder) : 0; }
    const char* STDMETHODCALLTYPE GetFolder() override { return m_io ? m_io->GetFolder() : ""; }
    // The pages as upload files in a new folder: one multi-page TIFF when every page is 1-bit,
    // else one JPEG per page. The result is the number of files, or an error.
    int32_t STDMETHODCALLTYPE MakeUploadList(char* folder, int32_t size, int32_t) override
    {
        const int32_t count = GetPageCount();
        if (count == 0)
            return 0;
        if (folder != nullptr && size > 0)
            std::memset(folder, 0, size_t(size));
        std::string templ = (kv::paths::tempDir() / "~OlXXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            return -1;
        if (folder != nullptr && size > 0)
            std::strncpy(folder, templ.c_str(), size_t(size) - 1);
        const int32_t mode = m_baseBits == 1 && m_addedBits == 1 ? 1 : 0;
        const int32_t r = ExportPages(templ.c_str(), count, mode);
        if (r != 0)
            return r;
        return mode == 1 ? 1 : count;
    }
    int32_t STDMETHODCALLTYPE ExportPages(const char* folder, int32_t count, int32_t mode) override
    {
        if (m_doc == nullptr || m_io == nullptr || folder == nullptr)
            return -1;
        if (mode != 0 && mode != 1)
            return 0;
        count = std::min(count, m_doc->GetPageCount());
        std::vector<IMG_PAGEIO> records(static_cast<size_t>(std::max(count, 0)));
        for (int32_t p = 1; p <= count; ++p)
            if (!fileInfo(m_doc->GetPath(p), m_doc->GetFilePage(p), records[size_t(p - 1)]))
                return m_io->GetLastError();
        char name[260] = {};
        if (mode == 1) {
            if (m_io->SaveScanImage(folder, count, records.data(), name, 1) == 0)
                return m_io->GetLastError();
            m_outputFiles.emplace_back(name, strnlen(name, sizeof name));
            return 0;
        }
        for (int32_t p = 1; p <= count; ++p) {
            if (m_io->SaveScanImage(folder, p - 1, &records[size_t(p - 1)], name, 0) == 0)
                return m_io->GetLastError();
            m_outputFiles.emplace_back(name, strnlen(name, sizeof name));
        }
        return 0;
    }
    int32_t STDMETHODCALLTYPE LC_OutFtp(const char*, const char*, const char*, const char*, int32_t, int32_t, int32_t,
                                        int32_t, int32_t*) override
    {
        return kNotBuilt;
    }
    // One temporary TIFF per page with its image operations and marks, in page order.
    int32_t STDMETHODCALLTYPE MakeOutputFiles() override
    {
        if (m_doc == nullptr || m_io == nullptr)
            return -1;
        m_outputFiles.clear();
        if (!makeOutputFolder())
            return -1;
        for (int32_t p = 1; p <= m_doc->GetPageCount(); ++p) {
            IMG_PAGEIO r{};
            // A page whose marks cannot be loaded fails the whole output: never fewer pages.
            if (const int32_t code = preparePageRecord(p, r); code != 0)
                return code;
            char name[260] = {};
            const int32_t ok = m_io->SaveTempTiff(p, &r, m_outputFolder.c_str(), name);
            freeRecordBlock(r);
            if (ok == 0)
                return m_io->GetLastError();
            m_outputFiles.emplace_back(name, strnlen(name, sizeof name));
        }
        return 0;
    }
    int32_t STDMETHODCALLTYPE MakeFtpFiles(void*, const char*, const char*, int32_t) override { return kNotBuilt; }
    HRESULT STDMETHODCALLTYPE GetMofContents(IMG_MOFCONTENTS* request) override
    {
        if (m_io == nullptr)
            return E_FAIL;
        return m_io->GetMofContents(request) ? S_OK : m_io->GetLastError();
    }
    int32_t STDMETHODCALLTYPE GetPluginId(int32_t outputBit) override
    {
        for (size_t i = 0; i < std::size(kPluginKinds); ++i)
            if (kPluginKinds[i].bit == outputBit)
                return m_plugins[i].number;
        return 0;
    }
    HGLOBAL STDMETHODCALLTYPE GetSavedFiles(int32_t* count) override { return m_io ? m_io->GetSavedFiles(count) : 0; }
    HRESULT STDMETHODCALLTYPE GetSelectFileInfo(IMG_PAGEIO* page) override
    {
        if (m_io == nullptr)
            return E_FAIL;
        return m_io->GetFileInfo(page) ? S_OK : m_io->GetLastError();
    }
    int32_t STDMETHODCALLTYPE ToggleReverse(int32_t page) override { return m_doc ? m_doc->ToggleFlagC(page) : 0; }
    int32_t STDMETHODCALLTYPE IsReversed(int32_t page) override { return m_doc ? m_doc->GetFlagC(page) : 0; }
    int32_t STDMETHODCALLTYPE MarkHalftone(int32_t page) override { return m_doc ? m_doc->SetFlagD(page) : 0; }
    int32_t STDMETHODCALLTYPE IsHalftone(int32_t page) override { return m_doc ? m_doc->GetFlagD(page) : 0; }
    int32_t STDMETHODCALLTYPE ToggleDeskew(int32_t page) override { return m_doc ? m_doc->ToggleFlagA(page) : 0; }
    int32_t STDMETHODCALLTYPE IsDeskewed(int32_t page) override { return m_doc ? m_doc->GetFlagA(page) : 0; }
    const char* STDMETHODCALLTYPE GetSourcePath(int32_t page) override { return m_doc ? m_doc->GetPath(page) : nullptr; }
    int32_t STDMETHODCALLTYPE ReorderPages(int32_t kind) override { return m_doc ? m_doc->Reorder(kind) : 0; }
    int32_t STDMETHODCALLTYPE SelectAll() override { return m_doc ? m_doc->SelectAll() : 0; }
    int32_t STDMETHODCALLTYPE IsSelected(int32_t page) override { return m_doc ? m_doc->IsSelected(page) : 0; }
    int32_t STDMETHODCALLTYPE ClearDocument(int32_t keep) override { return m_doc ? m_doc->Clear(keep) : 0; }
    int32_t STDMETHODCALLTYPE MovePage(int32_t from, int32_t to) override { return m_doc ? m_doc->MovePage(from, to) : 0; }
    int32_t STDMETHODCALLTYPE DeselectAll() override { return m_doc ? m_doc->DeselectAll() : 0; }
    int32_t STDMETHODCALLTYPE CheckWhite(const char* path, int32_t page, int32_t* ratio) override
    {
        return m_io ? m_io->CheckWhite(path, page, ratio) : 0;
    }
    HRESULT STDMETHODCALLTYPE SetMenuOwner(CWnd* owner) override
    {
        m_menuOwner = owner;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PrepareScan(int32_t, void*) override { return E_NOTIMPL; }
    int32_t STDMETHODCALLTYPE SetTempFolder(const char* base) override { return m_doc ? m_doc->CreateTempFolder(base) : 0; }
    int32_t STDMETHODCALLTYPE OutFax(int32_t) override { return kNotBuilt; }
    HRESULT STDMETHODCALLTYPE PrepareLaunchScan(void*, void*, LAUNCH_SETTING*, OUTPUT_FORMAT*, const char*) override
    {
        return E_NOTIMPL;
    }
    int32_t STDMETHODCALLTYPE RunLaunchOutput() override { return kNotBuilt; }
    int32_t STDMETHODCALLTYPE ExportPagesEx(const char*, int32_t, int32_t, int32_t, int32_t) override { return kNotBuilt; }
    int32_t STDMETHODCALLTYPE SelectFormat(IMG_SELECTFORMAT* record) override { return m_io ? m_io->SelectFormat(record) : 0; }
    HRESULT STDMETHODCALLTYPE Reserved79(int32_t, int32_t) override { return S_OK; }
    int32_t STDMETHODCALLTYPE MakeMailFiles(int32_t, int32_t, int32_t) override { return kNotBuilt; }
    int32_t STDMETHODCALLTYPE MakeFileForCL(int32_t, int32_t, HGLOBAL*, int32_t*) override { return kNotBuilt; }
    HRESULT STDMETHODCALLTYPE DeskewPages(int32_t, int32_t, int32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPageInfo(int32_t page, IMG_PAGEIO* out) override
    {
        if (m_doc)
            m_doc->GetPageInfo(page, out);
        return S_OK;
    }
    int32_t STDMETHODCALLTYPE DeleteRecord(int32_t record) override { return m_doc ? m_doc->DeleteRecord(record) : 0; }
    int32_t STDMETHODCALLTYPE SetUploadFolders(const char* f1, const char* f2, const char* f3, const char* f4,
                                               const char* f5) override
    {
        const char* given[5] = {f1, f2, f3, f4, f5};
        for (int i = 0; i < 5; ++i)
            m_uploadFolders[i] = given[i] ? std::string(given[i], strnlen(given[i], 259)) : std::string();
        m_hasUploadFolders = true;
        return 1;
    }
    int32_t STDMETHODCALLTYPE SetThumbValid(int32_t page, int32_t flag) override
    {
        return m_doc ? m_doc->SetThumbValid(page, flag) : 0;
    }
    int32_t STDMETHODCALLTYPE GetTempFolder(char* out) override { return m_doc ? m_doc->GetTempFolderPath(out) : 0; }
    void STDMETHODCALLTYPE RecalcLayout() override { recalcLayout(); }
    int32_t STDMETHODCALLTYPE MarkDespeckled(int32_t page) override { return m_doc ? m_doc->SetFlagB(page) : 0; }
    int32_t STDMETHODCALLTYPE IsDespeckled(int32_t page) override { return m_doc ? m_doc->GetFlagB(page) : 0; }
    int32_t STDMETHODCALLTYPE SelectPage(int32_t page) override { return m_doc ? m_doc->Select(page) : 0; }
    int32_t STDMETHODCALLTYPE DeselectPage(int32_t page) override { return m_doc ? m_doc->Deselect(page) : 0; }
    HRESULT STDMETHODCALLTYPE Reserved93(int32_t) override { return S_OK; }
    int32_t STDMETHODCALLTYPE MargeDivide(int32_t, int32_t, int32_t, int32_t, int32_t) override { return kNotBuilt; }
    HRESULT STDMETHODCALLTYPE Reserved95(int32_t) override { return S_OK; }
    // A multi-page TIFF of pages 1 .. count (or the selected ones among them) with their image
    // operations and marks.
    int32_t STDMETHODCALLTYPE SaveFileName(const char* path, int32_t all, int32_t count) override
    {
        if (m_doc == nullptr || m_io == nullptr || path == nullptr)
            return -1;
        std::vector<IMG_PAGEIO> records;
        auto freeAll = [&] {
            for (IMG_PAGEIO& r : records)
                freeRecordBlock(r);
        };
        for (int32_t p = 1; p <= std::min(count, m_doc->GetPageCount()); ++p) {
            if (all == 0 && !m_doc->IsSelected(p))
                continue;
            records.emplace_back();
            if (const int32_t code = preparePageRecord(p, records.back()); code != 0) {
                freeAll();
                return code;
            }
        }
        IMG_FORMATDESC* tiff = nullptr;
        const bool ok = !records.empty() && m_io->FindFormatById(20, &tiff) != 0 &&
                        m_io->SaveDocument(path, tiff, int32_t(records.size()), records.data()) != 0;
        freeAll();
        return ok ? 0 : m_io->GetLastError();
    }
    int32_t STDMETHODCALLTYPE CreateMofDocument(const char*, int32_t, int32_t) override { return kNotBuilt; }
    int32_t STDMETHODCALLTYPE GetMofInfo(const char* document, void* record) override
    {
        if (m_io == nullptr || m_doc == nullptr)
            return -1;
        const int32_t r = m_io->GetMofInf(document, record);
        if (r == 0 && record != nullptr) {
            int32_t second = 0;
            std::memcpy(&second, static_cast<const char*>(record) + 4, sizeof second);
            m_doc->SetMarkedNumber(second);
        }
        return r;
    }
    int32_t STDMETHODCALLTYPE GetMofPageInfo(const char* document, int32_t page, void* record552) override
    {
        if (m_io == nullptr || m_doc == nullptr)
            return -1;
        const int32_t r = m_io->GetMofPageInf(document, page, record552);
        if (r == 0 && record552 != nullptr) {
            char text[292] = {};
            std::memcpy(text, static_cast<const char*>(record552) + 260, sizeof text - 1);
            m_doc->SetTagText(text);
        }
        return r;
    }
    int32_t STDMETHODCALLTYPE SetMofCurrentPage(const char* document, int32_t page) override
    {
        return m_io ? m_io->SetMofCurrentPage(document, page) : -1;
    }
    int32_t STDMETHODCALLTYPE CheckImageMof(const char* document) override { return m_io ? m_io->CheckImageMof(document) : -1; }
    int32_t STDMETHODCALLTYPE DeleteSelectedKeepOdd(int32_t keep) override
    {
        return m_doc ? m_doc->DeleteSelectedKeepOdd(keep) : 0;
    }
    HRESULT STDMETHODCALLTYPE AddFileEx(const char* path, int32_t position) override
    {
        return addPages(path, position, false);
    }
    int32_t STDMETHODCALLTYPE UploadFiles(const char*, int32_t) override { return kNotBuilt; }
    HRESULT STDMETHODCALLTYPE ChooseCompression(int32_t ignored, IMG_FORMATDESC* desc) override
    {
        if (m_io == nullptr)
            return E_FAIL;
        return m_io->ChooseCompression(ignored, desc) ? S_OK : m_io->GetLastError();
    }
    int32_t STDMETHODCALLTYPE SetDocumentMode(int32_t mode) override { return m_io ? m_io->SetDocumentMode(mode) : 0; }
    int32_t STDMETHODCALLTYPE GetText(int32_t index, char* out) override { return m_doc ? m_doc->GetText(index, out) : 0; }
    int32_t STDMETHODCALLTYPE GetTextCount() override { return m_doc ? m_doc->GetTextCount() : 0; }
    int32_t STDMETHODCALLTYPE KeepFirst(int32_t count, int32_t total) override
    {
        return m_doc ? m_doc->KeepFirst(count, total) : 0;
    }
    int32_t STDMETHODCALLTYPE PrintFiles(int32_t, const char*) override { return kNotBuilt; }
    HRESULT STDMETHODCALLTYPE DespecklePages(int32_t, int32_t, int32_t) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE SetMailFormat(int32_t outputKind, int32_t format, int32_t option) override
    {
        if (outputKind == 4) {
            m_mailFormat = format;
            m_mailOption = option;
        }
    }
    int32_t STDMETHODCALLTYPE GetSaveFormat(IMG_FORMATDESC* desc, IMG_SAVEOPTION* options) override
    {
        return m_io ? m_io->GetSaveFormat(desc, options) : 0;
    }
    HRESULT STDMETHODCALLTYPE LoadMarks(HWND, const char* path, int32_t page, int32_t* error) override
    {
        m_marks.clear();
        struct stat st{};
        if (path == nullptr || page < 1 || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || m_io == nullptr) {
            if (error)
                *error = 1065;
            return E_FAIL;
        }
        if (error)
            *error = 0;
        IMG_PAGEIO r{};
        std::strncpy(r.path, path, sizeof r.path - 1);
        r.page = page;
        r.mode = 2;
        r.reserved4[2] = 32932; // the tag number at 460
        HGLOBAL block = 0;
        if (m_io->LoadPageDib(&r, &block) == 0 || block == 0 || block == HGLOBAL(0xFFFFFFFFu) ||
            r.annotationSize <= 0) {
            if (block != 0 && block != HGLOBAL(0xFFFFFFFFu))
                GlobalFree(block);
            return S_OK;
        }
        ANNOT_MARK* read[kMaxMarks] = {};
        int count = 0;
        if (ReadAnnotationBlock(block, uint32_t(r.annotationSize), read, &count, AnnotKitService()) != 0) {
            if (error)
                *error = 1065;
            return E_FAIL;
        }
        for (int i = 0; i < count; ++i)
            m_marks.push_back(std::unique_ptr<ANNOT_MARK>(read[i]));
        return S_OK;
    }
    // The block of the marks in hand, in their stacking order, for the caller to store.
    HRESULT STDMETHODCALLTYPE SaveMarks(int32_t, const char* path, int32_t page, int32_t* error, HGLOBAL* block,
                                        int32_t* size) override
    {
        auto fail = [&] {
            if (error)
                *error = -1;
            return E_FAIL;
        };
        struct stat st{};
        if (path == nullptr || *path == '\0' || page <= 0)
            return fail();
        if (m_marks.empty()) {
            if (error)
                *error = 0;
            return S_OK;
        }
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            return fail();
        std::vector<ANNOT_MARK*> list;
        for (auto& m : m_marks) {
            if (m->kind == MARK_IMAGE || m->kind == MARK_OUTLINED_IMAGE)
                m->saveImage = m->image;
            list.push_back(m.get());
        }
        HGLOBAL made = 0;
        uint32_t length = 0;
        if (WriteAnnotationBlock(list.data(), int(list.size()), &made, &length) != 0)
            return fail();
        m_marks.clear();
        if (block)
            *block = made;
        else
            GlobalFree(made);
        if (size)
            *size = int32_t(length);
        if (error)
            *error = 0;
        return S_OK;
    }
    int32_t STDMETHODCALLTYPE GetPageValue(int32_t page) override { return m_doc ? m_doc->GetValue(page) : 0; }
    // The i-th drawable mark (1-based); the list keeps it.
    HRESULT STDMETHODCALLTYPE GetMark(int32_t index, void* mark, int32_t* error) override
    {
        ANNOT_MARK* found = drawable(index);
        if (found == nullptr) {
            if (error)
                *error = -1;
            return E_FAIL;
        }
        if (mark)
            *static_cast<ANNOT_MARK**>(mark) = found;
        if (error)
            *error = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMark(int32_t, const void*, int32_t* error) override
    {
        if (error)
            *error = -1;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetMarkCount(int32_t* count) override
    {
        int32_t n = 0;
        for (const auto& m : m_marks)
            n += drawableKind(m->kind) ? 1 : 0;
        if (count)
            *count = n;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSelectedPageData(int32_t* count, intptr_t* data128) override
    {
        const int32_t pages = GetPageCount();
        for (int32_t page = 1; page <= pages; ++page)
            if (m_doc->IsSelected(page)) {
                if (count)
                    *count = m_doc->GetDataCount(page);
                if (data128)
                    m_doc->GetPageData(page, data128);
                break;
            }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMarks(int32_t, const void*) override { return E_NOTIMPL; }
    int32_t STDMETHODCALLTYPE GetMailParameter(void*) override { return kNotBuilt; }
    int32_t STDMETHODCALLTYPE SetMailParameter(const void*) override { return kNotBuilt; }
    int32_t STDMETHODCALLTYPE GetFilePage(int32_t page) override { return m_doc ? m_doc->GetFilePage(page) : 0; }

    // ---- thumbnails --------------------------------------------------------------------------------
    HGLOBAL thumbnail(int32_t page)
    {
        if (m_doc == nullptr || m_io == nullptr || page < 1 || page > m_doc->GetPageCount())
            return 0;
        return m_doc->GetThumbValid(page) ? loadThumbnail(page) : createThumbData(page);
    }

    // The drop of the page pressed last on page `target` (the drop target's work; a drop this view
    // did not start, with no pressed page, changes nothing).
    void drop(int32_t target)
    {
        const int32_t source = m_pressedPage;
        const int32_t count = GetPageCount();
        if (source < 1 || count == 0 || target < 1 || target > count || source > count)
            return;
        if (target == source) {
            if (m_frame)
                m_frame->SetPage(target);
            return;
        }
        std::vector<bool> selected(static_cast<size_t>(count), false);
        for (int32_t p = 1; p <= count; ++p)
            selected[size_t(p - 1)] = m_doc->IsSelected(p) != 0;
        if (!selected[size_t(source - 1)]) {
            m_doc->SaveUndo(1, 0);
            m_doc->MovePage(source, target);
            for (int32_t p = 1; p <= count; ++p)
                m_doc->Deselect(p);
            m_doc->SetCurrent(source);
        } else {
            if (selected[size_t(target - 1)])
                return;
            m_doc->SaveUndo(1, 0);
            // Each position in turn takes the page the new order puts there.
            const std::vector<int32_t> order = pages::orderAfterDrop(selected, source, target);
            std::vector<int32_t> now(order.size());
            for (size_t i = 0; i < now.size(); ++i)
                now[i] = int32_t(i + 1);
            for (size_t i = 0; i < order.size(); ++i) {
                const auto at = std::find(now.begin(), now.end(), order[i]);
                const int32_t from = int32_t(at - now.begin()) + 1;
                if (from != int32_t(i + 1)) {
                    m_doc->MovePage(from, int32_t(i + 1));
                    now.erase(at);
                    now.insert(now.begin() + std::ptrdiff_t(i), order[i]);
                }
            }
        }
        if (m_frame)
            m_frame->SetPage(target);
    }
    void setPressedPage(int32_t page) { m_pressedPage = page; }

    // The page record of page p as outputs write it: its file page, image operations, and its
    // marks turned with it as the record's annotation block. 0, or the error (1065 for marks that
    // cannot be loaded or turned).
    int32_t preparePageRecord(int32_t p, IMG_PAGEIO& r)
    {
        r = IMG_PAGEIO{};
        const char* path = m_doc->GetPath(p);
        if (path == nullptr || !fileInfo(path, m_doc->GetFilePage(p), r))
            return m_io->GetLastError() != 0 ? m_io->GetLastError() : 1065;
        const int32_t rotation = m_doc->GetRotation(p);
        r.reserved1[1] = rotation;
        r.reserved1[5] = m_doc->GetFlagB(p) ? 1 : 0; // noise removal at 340
        r.reserved1[6] = m_doc->GetFlagC(p) ? 1 : 0; // reversal at 344
        r.reserved2[0] = m_doc->GetFlagD(p) ? 5 : 0;
        const bool annotated = r.annotationSize > 0;
        freeRecordBlock(r);
        if (!annotated)
            return 0;
        int32_t error = 0;
        if (FAILED(LoadMarks(0, r.path, r.page, &error)))
            return 1065;
        const int32_t width = r.header.biWidth, height = std::abs(r.header.biHeight);
        if (rotation == 90 || rotation == 180 || rotation == 270)
            for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it) {
                HRESULT ignored = S_OK;
                if (TurnMark(0, rotation, it->get(), width, height, AnnotKitService(), &ignored) != S_OK)
                    return 1065;
            }
        HGLOBAL block = 0;
        int32_t size = 0;
        if (FAILED(SaveMarks(0, r.path, r.page, &error, &block, &size)))
            return 1065;
        if (block != 0) {
            r.annotation = block;
            r.annotationSize = size;
        }
        return 0;
    }

    static void freeRecordBlock(IMG_PAGEIO& r)
    {
        if (r.annotation != 0 && r.annotation != HGLOBAL(0xFFFFFFFFu))
            GlobalFree(r.annotation);
        r.annotation = HGLOBAL(0xFFFFFFFFu);
        r.annotationSize = 0;
        if (r.dib != 0)
            GlobalFree(r.dib);
        r.dib = 0;
    }

    // A fresh temporary folder ("~SF" and a unique part) for the next output's files.
    bool makeOutputFolder()
    {
        removeOutputFolder();
        std::string templ = (kv::paths::tempDir() / "~SFXXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            return false;
        m_outputFolder = templ;
        return true;
    }
    void removeOutputFolder()
    {
        if (m_outputFolder.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(m_outputFolder, ec);
        m_outputFolder.clear();
    }

    static bool drawableKind(uint8_t kind)
    {
        switch (kind) {
        case MARK_NOTE:
        case MARK_MARKER:
        case MARK_TEXT:
        case MARK_LINE:
        case MARK_FREEHAND:
        case MARK_RECT:
        case MARK_STAMP_TEXT:
        case MARK_IMAGE:
        case MARK_FILE_TEXT:
        case MARK_FILLED_RECT: return true;
        default: return false;
        }
    }
    // Indexes below 1 are refused as those above the count are.
    ANNOT_MARK* drawable(int32_t index)
    {
        int32_t n = 0;
        for (auto& m : m_marks)
            if (drawableKind(m->kind) && ++n == index)
                return m.get();
        return nullptr;
    }

    pages::GridState grid() const { return {m_grid.columns, m_grid.rows, m_grid.total, m_scroll}; }

private:
    HRESULT ioResult()
    {
        return m_io ? HRESULT_FROM_WIN32(DWORD(m_io->GetLastError())) : E_FAIL;
    }

    bool fileInfo(const char* path, int32_t page, IMG_PAGEIO& info)
    {
        info = IMG_PAGEIO{};
        if (path == nullptr)
            return false;
        std::strncpy(info.path, path, sizeof info.path - 1);
        info.page = page;
        return m_io->GetFileInfo(&info) != 0;
    }

    HRESULT addPages(const char* path, int32_t where, bool makeCurrent)
    {
        if (m_doc == nullptr || m_io == nullptr) {
            SetLastError(ERROR_INVALID_DATA);
            return E_FAIL;
        }
        const int32_t old = m_doc->GetPageCount();
        IMG_PAGEIO info{};
        if (!fileInfo(path, 1, info))
            return ioResult();
        const bool tiff = info.formatId == 20;
        bool annotated = tiff && info.annotationSize > 0;
        const int32_t total = info.totalPages;
        try {
            for (int32_t i = 1; i <= total; ++i) {
                if (tiff && i > 1) {
                    if (!fileInfo(path, i, info))
                        return ioResult();
                    annotated = info.annotationSize != 0;
                }
                m_doc->AddPage(where, path, i, annotated ? 1 : 0);
            }
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_OUTOFMEMORY);
            return E_FAIL;
        }
        if (makeCurrent)
            m_doc->SetCurrent(old + 1);
        return S_OK;
    }

    HRESULT createCompanions(bool readPlugins)
    {
        HRESULT hr = CreateImageDoc(IID_IImageDoc, reinterpret_cast<void**>(&m_doc));
        if (FAILED(hr))
            return hr;
        hr = CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&m_io));
        if (SUCCEEDED(hr))
            hr = CreateOutputPlugin(IID_IOutputPlugin, reinterpret_cast<void**>(&m_output));
        if (FAILED(hr)) {
            releaseAll();
            return hr;
        }
        SetLastError(0);
        if (m_io->Open(0, m_hostTitle.c_str(), 0) == 0) {
            const DWORD lastError = GetLastError();
            if (!readPlugins || lastError != DWORD(ERROR_MOD_NOT_FOUND)) {
                const HRESULT failed = ioResult();
                releaseAll();
                return FAILED(failed) ? failed : E_FAIL;
            }
        }
        int32_t count = 0;
        if (m_output->Open(0, m_hostTitle.c_str(), 0, &count) == 0) {
            // Without the manager the component works on, only its outputs report the plug-in missing.
            if (m_output->GetLastError() == 1001 || GetLastError() == DWORD(ERROR_MOD_NOT_FOUND))
                return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
            const HRESULT failed = HRESULT_FROM_WIN32(DWORD(m_output->GetLastError()));
            releaseAll();
            return failed;
        }
        m_pluginCount = count;
        if (!readPlugins)
            return S_OK;
        for (int32_t i = 1; i <= count; ++i) {
            char record[804] = {};
            if (m_output->GetPluginInfo(i, record) == 0)
                return HRESULT_FROM_WIN32(DWORD(m_output->GetLastError()));
            int32_t number = 0, handle = 0, kind = 0;
            std::memcpy(&number, record, 4);
            std::memcpy(&handle, record + 272, 4);
            std::memcpy(&kind, record + 276, 4);
            for (size_t k = 0; k < std::size(kPluginKinds); ++k)
                if (kPluginKinds[k].kind == kind)
                    m_plugins[k] = {number, handle};
        }
        return S_OK;
    }

    void releaseAll()
    {
        release(m_doc);
        release(m_io);
        release(m_output);
    }

    void recalcLayout() { m_grid = pages::gridLayout(m_client.right - m_client.left, GetPageCount()); }

    void ensureSelectedVisible()
    {
        const int32_t count = GetPageCount();
        int32_t selected = 0, only = 0;
        for (int32_t page = 1; page <= count; ++page)
            if (m_doc->IsSelected(page)) {
                ++selected;
                only = page;
            }
        if (count == 0)
            m_grid.total = {0, 0};
        if (selected != 1)
            return;
        const int32_t cell = m_doc->GetNumber(only);
        const int32_t n = std::max(m_grid.columns, 1);
        if (auto to = pages::scrollToShow((cell - 1) % n, (cell - 1) / n, m_client.right - m_client.left,
                                          m_client.bottom - m_client.top, m_scroll.x, m_scroll.y))
            m_scroll = *to;
    }

    HGLOBAL loadThumbnail(int32_t page)
    {
        IMG_PAGEIO r{};
        std::strncpy(r.path, m_doc->GetThumbPath(page), sizeof r.path - 1);
        r.page = 1;
        r.reserved1[1] = m_doc->GetRotation(page);
        HGLOBAL dib = 0;
        if (m_io->GetPageDib(&r, &dib) == 0) {
            (void)m_io->GetLastError();
            return 0;
        }
        return dib;
    }

    HGLOBAL createThumbData(int32_t page)
    {
        IMG_PAGEIO info{};
        if (!fileInfo(m_doc->GetPath(page), m_doc->GetFilePage(page), info))
            return 0;
        IMG_PAGEIO load{};
        std::memcpy(load.path, info.path, sizeof load.path);
        load.page = info.page;
        load.reductionMode = 3;
        load.reductionStep = pages::kThumbBox;
        if (m_doc->GetFlagD(page))
            load.reserved2[0] = 5; // halftone, made at full size before the reduction
        HGLOBAL reduced = 0;
        if (m_io->GetPageDib(&load, &reduced) == 0)
            return 0;
        IMG_FORMATDESC* bmp = nullptr;
        const std::string thumbPath = m_doc->GetThumbPath(page);
        const std::string extension = std::filesystem::path(thumbPath).extension().string();
        if (extension.size() < 2 || m_io->FindFormatByExtension(extension.c_str() + 1, &bmp) == 0) {
            GlobalFree(reduced);
            return 0;
        }
        HGLOBAL made = pages::thumbnailBitmap(reduced, m_doc->GetFlagC(page) != 0);
        GlobalFree(reduced);
        if (made == 0)
            return 0;
        // Annotation marks are drawn onto the thumbnail with the annotation drawing; until it is
        // part of the component a page with marks shows its image alone.
        IMG_PAGEIO save{};
        std::strncpy(save.path, thumbPath.c_str(), sizeof save.path - 1);
        save.page = 1;
        save.dib = made;
        if (m_io->SaveDocument(thumbPath.c_str(), bmp, 1, &save) == 0) {
            GlobalFree(made);
            return 0;
        }
        {
            const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(made));
            int32_t w = h->biWidth, hh = h->biHeight;
            GlobalUnlock(made);
            const int32_t rotation = m_doc->GetRotation(page);
            if (rotation == 90 || rotation == 270)
                std::swap(w, hh);
            m_doc->SetSizeA(page, w, hh);
        }
        m_doc->SetThumbValid(page, 1);
        if (m_doc->GetRotation(page) == 0)
            return made;
        GlobalFree(made);
        return loadThumbnail(page);
    }

    IImageDoc* m_doc = nullptr;
    IImageFileIo* m_io = nullptr;
    IImageFrame* m_frame = nullptr;
    IOutputPlugin* m_output = nullptr;
    RECT m_client{0, 0, 0, 0};
    pages::Grid m_grid;
    POINT m_scroll{0, 0};
    UINT m_clipboardFormat = RegisterClipboardFormat("Ostrel ImageInterface Clipboard Format");
    int32_t m_pressedPage = 0;
    bool m_attached = false;
    int32_t m_hostMode = 0;
    std::string m_hostTitle;
    int32_t m_pluginCount = 0;
    struct PluginEntry {
        int32_t number = 0;
        int32_t handle = 0;
    } m_plugins[5];
    int32_t m_baseBits = 1;
    int32_t m_addedBits = 1;
    CWnd* m_menuOwner = nullptr;
    std::string m_uploadFolders[5];
    bool m_hasUploadFolders = false;
    int32_t m_mailFormat = 0;
    int32_t m_mailOption = 0;
    // The marks of the page in hand, in their file (stacking) order; the drawable kinds are the
    // list the slots index, the others are kept to be written back.
    std::vector<std::unique_ptr<ANNOT_MARK>> m_marks;
    std::string m_outputFolder;
    std::vector<std::string> m_outputFiles;
};

} // namespace

HRESULT CreateThumbView(REFIID riid, void** ppv)
{
    return createObject(riid, IID_IThumbView, ppv, [] { return static_cast<IThumbView*>(new CThumbView); });
}

namespace pages {

HGLOBAL thumbnailOfPage(IThumbView* view, int32_t page)
{
    return view ? static_cast<CThumbView*>(view)->thumbnail(page) : 0;
}

void dropPage(IThumbView* view, int32_t source, int32_t target)
{
    auto* v = static_cast<CThumbView*>(view);
    v->setPressedPage(source);
    v->drop(target);
    v->setPressedPage(0);
}

GridState gridOf(IThumbView* view)
{
    return static_cast<CThumbView*>(view)->grid();
}

} // namespace pages
} // namespace ostcimgi
