// The page list object: owner of the document, the file I/O object and the output plug-in object,
// forwarder of most of its slots to them, and maker of the page thumbnails.
#include "viewcomp/pages/thumbview.h"

#include "viewcomp/frame/objects_p.h"
#include "viewcomp/pages/layout.h"
#include "viewcomp/pages/markdraw.h"
#include "viewcomp/pages/thumbnail.h"
#include "viewcomp/pages/viewwindow.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "imaging/family/Mofmklib/mofdoc.h"
#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/base/winerror.h"
#include "platform/com/winerror.h"
#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/ui/dragdrop.h"

#include "companions/kvmanout/outplugin.h"
#include "output/qvoutftp/qvoutftp.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <set>
#include <cstring>
#include <memory>
#include <filesystem>
#include <new>

#include <sys/stat.h>
#include <string>
#include <vector>

namespace ostcimgi {
namespace {

constexpr UINT kSwpShowWindow = 0x0040;
constexpr UINT kSwpHideWindow = 0x0080;

constexpr IID kThumbViewIids[] = {IID_IThumbView,  IID_IThumbView2, IID_IThumbView3,
                                  IID_IThumbView4, IID_IThumbView5, IID_IImageWindow};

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
        m_wnd.reset(); // the window paints from the document: it goes first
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
    HRESULT STDMETHODCALLTYPE CreateCWnd(const char* name, DWORD style, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                         CWnd* parent, UINT, CWnd** out) override
    {
        if (out != nullptr)
            *out = nullptr;
        if (m_wnd != nullptr)
            return E_FAIL;
        m_client = {0, 0, cx, cy};
        if (parent != nullptr) {
            m_wnd = pages::createPageListWindow(this, parent, m_hostTitle, style, RECT{x, y, x + cx, y + cy});
            if (m_wnd == nullptr)
                return E_FAIL;
            m_wnd->SetWindowText(name != nullptr ? name : "");
        }
        // The window, when there is one, owns what the file I/O object and the plug-ins show.
        const HRESULT hr = createCompanions(true, m_wnd != nullptr ? m_wnd->GetSafeHwnd() : 0);
        if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
            m_wnd.reset();
            return hr;
        }
        recalcLayout();
        windowChanged();
        if (out != nullptr && m_wnd != nullptr)
            *out = reinterpret_cast<CWnd*>(m_wnd.get());
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateHWND(const char* name, DWORD style, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                         HWND parent, UINT id, HWND* out) override
    {
        CWnd* parentWnd = parent != 0 ? reinterpret_cast<CWnd*>(kv::ui::mfc::Wnd::FromHandle(parent)) : nullptr;
        const HRESULT hr = CreateCWnd(name, style, x, y, cx, cy, parentWnd, id, nullptr);
        if (out != nullptr)
            *out = m_wnd != nullptr ? m_wnd->GetSafeHwnd() : 0;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE AttachHWND(HWND window) override
    {
        if (window == 0) {
            if (m_attached)
                release(m_doc);
            m_attached = false;
            m_attachedWindow = 0;
            return S_OK;
        }
        if (m_attached)
            return E_FAIL;
        const HRESULT hr = createCompanions(false, window);
        if (FAILED(hr))
            return hr;
        m_attached = true;
        m_attachedWindow = window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHWND(HWND*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ShowWindow(int32_t command) override
    {
        if (m_wnd != nullptr)
            m_wnd->ShowWindow(command);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetWindowPos(HWND, int32_t x, int32_t y, int32_t cx, int32_t cy, UINT flags) override
    {
        m_client = {0, 0, cx, cy};
        if (m_wnd != nullptr) {
            // A shown window's client area (inside its border and scroll bars) comes back through
            // pageListSized while it moves.
            m_wnd->MoveWindow(x, y, cx, cy);
            if (flags & kSwpShowWindow)
                m_wnd->ShowWindow(SW_SHOW);
            else if (flags & kSwpHideWindow)
                m_wnd->ShowWindow(SW_HIDE);
        }
        recalcLayout();
        ensureSelectedVisible();
        windowChanged();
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
        windowChanged();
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
    // The scanner binding of the file I/O object answers without scanning here, so nothing comes
    // back and the result is -1 (no page scanned).
    int32_t STDMETHODCALLTYPE Scan(int32_t, char* path, int32_t* count) override
    {
        if (m_io == nullptr)
            return -1;
        if (const int32_t r = m_io->Reserved16(); r != 0)
            return r;
        const int32_t scanned = 0;
        if (count)
            *count = scanned;
        if (scanned == 0)
            return -1;
        if (path)
            std::snprintf(path, 260, "%s%s", m_scan.folder, m_scan.baseName);
        return 0;
    }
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
    // The document's own save through the file I/O object's save dialog.
    int32_t STDMETHODCALLTYPE SaveDocument(int32_t n) override
    {
        if (m_doc == nullptr || m_io == nullptr)
            return -1;
        std::vector<int32_t> pages;
        const int32_t total = m_doc->GetPageCount();
        if (n == 1) {
            for (int32_t p = 1; p <= total; ++p)
                if (m_doc->IsSelected(p))
                    pages.push_back(p);
        } else {
            for (int32_t p = 1; p <= std::min(n, total); ++p)
                pages.push_back(p);
        }
        std::vector<IMG_PAGEIO> records(pages.size());
        auto freeAll = [&] {
            for (IMG_PAGEIO& r : records)
                freeRecordBlock(r);
        };
        for (size_t i = 0; i < pages.size(); ++i)
            if (const int32_t code = preparePageRecord(pages[i], records[i]); code != 0) {
                freeAll();
                return code; // never a document saved with fewer pages or marks than it has
            }
        const std::string present = m_doc->GetName() ? m_doc->GetName() : "";
        const int32_t r = m_io->SaveAsDocument(int32_t(records.size()), records.data(), 0, present.c_str());
        freeAll();
        if (r == 1)
            return 1;
        if (r == -1)
            return m_io->GetLastError();
        if (r == 2 || r == 3) {
            if (const int32_t made = MakeOutputFiles(); made != 0)
                return made;
            const std::string target = m_io->GetFileName();
            // The document shown, chosen again under its own name, is saved over itself.
            int32_t code = kNotOurDocument;
            if (r == 3 && target == present && int32_t(records.size()) == total)
                code = rewriteOwnDocument(target);
            if (code == kNotOurDocument) {
                if ((code = createHtmlDocument(target, r == 3, int32_t(records.size()))) != 0)
                    return code;
                if (const int32_t marked = m_doc->FindMarked(); marked != 0)
                    m_io->SetMofCurrentPage(target.c_str(), marked);
            } else if (code != 0) {
                return code;
            }
        }
        m_doc->SetChangeCount(0);
        // The name the person chose may not be a file: the service adds the format's extension
        // to a name without one, and a serial save writes name_001, name_002, ... The document
        // is named after the first file written.
        std::string written = m_io->GetFileName();
        int32_t files = 0;
        if (HGLOBAL names = r == 0 ? m_io->GetSavedFiles(&files) : 0; names != 0 && files > 0) {
            if (const auto* list = static_cast<const char*>(GlobalLock(names))) {
                if (list[0] != 0)
                    written.assign(list, strnlen(list, 260));
                GlobalUnlock(names);
            }
        }
        m_doc->SetName(written.c_str());
        m_doc->AddText(written.c_str());
        return 0;
    }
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
        // A file for each page holds that page as its only page; one file for all holds page i
        // as its page i.
        for (int32_t i = 1; i <= count; ++i) {
            const char* name = list + size_t(written == count ? i - 1 : 0) * 260;
            const std::string file(name, strnlen(name, 260));
            if (written == count)
                m_doc->ReplacePage(i, file.c_str());
            else
                m_doc->SetPagePath(i, file.c_str());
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
        m_pending.clear();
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
    int32_t STDMETHODCALLTYPE OutPrint(int32_t range) override { return outPages(OUT_KIND_PRINT, range); }
    int32_t STDMETHODCALLTYPE OutFtp(int32_t range) override { return outFtp(range); }
    int32_t STDMETHODCALLTYPE OutMail(int32_t range) override
    {
        return runOutput(OUT_KIND_MAIL, parentWindow(), 1, true, [&](Session& s) {
            int32_t dialog[18] = {selectionCount(range)};
            if (!s.call(OUT_CMD_CLEARLIST, nullptr) || !s.call(OUT_CMD_DIALOG, dialog))
                return s.error();
            if (const int32_t made = MakeMailFiles(range, m_mailFormat, m_mailOption); made != 0)
                return made;
            for (const std::string& f : m_outputFiles)
                if (!s.call(OUT_CMD_ADDFILE, const_cast<char*>(f.c_str())))
                    return s.error();
            return s.call(OUT_CMD_EXECUTE, nullptr) ? 0 : s.error();
        });
    }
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
    // else one JPEG per page. The result is the number of files, or an error. The output list
    // holds this upload's files only: an earlier upload's folder is gone by now.
    int32_t STDMETHODCALLTYPE MakeUploadList(char* folder, int32_t size, int32_t) override
    {
        const int32_t count = GetPageCount();
        if (count == 0)
            return 0;
        if (folder != nullptr && size > 0)
            std::memset(folder, 0, size_t(size));
        m_outputFiles.clear();
        // Held while it is the upload's, so that no sweep of another program takes it.
        auto made = kv::fileops::createWorkFolder("~Ol", kv::paths::tempDir());
        if (!made)
            return -1;
        const std::string templ = made->path.string();
        m_uploadHold = std::move(made->lock);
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
        return exportPagesThrough(folder, count, mode, [&](int32_t index, IMG_PAGEIO* records, char* name, int32_t all) {
            return m_io->SaveScanImage(folder, index, records, name, all);
        });
    }
    // FTP registration without dialogs of the files the output list holds.
    int32_t STDMETHODCALLTYPE LC_OutFtp(const char* host, const char* folder, const char* user, const char* password,
                                        int32_t port, int32_t flag, int32_t, int32_t, int32_t* count) override
    {
        return runOutput(OUT_KIND_FTP, viewWindow(), 0, false, [&](Session& s) {
            FTP_MODE mode{};
            mode.value[1] = 1;
            if (!s.call(FTP_CMD_SETMODE, &mode) || !s.call(OUT_CMD_CLEARLIST, nullptr))
                return s.error();
            for (const std::string& f : m_outputFiles)
                if (!s.call(OUT_CMD_ADDFILE, const_cast<char*>(f.c_str())))
                    return s.error();
            if (count)
                *count = int32_t(m_outputFiles.size());
            if (m_hasUploadFolders) {
                FTP_FOLDERS folders{};
                for (int i = 0; i < 5; ++i)
                    std::snprintf(folders.folder[i], sizeof folders.folder[i], "%s", m_uploadFolders[i].c_str());
                if (!s.call(FTP_CMD_ADDFOLDERS, &folders))
                    return s.error();
            }
            // The settings record as the FTP plug-in lays it out.
            FTP_SETTING setting{};
            std::snprintf(setting.server, sizeof setting.server, "%s", host ? host : "");
            std::snprintf(setting.folder, sizeof setting.folder, "%s", folder ? folder : "");
            std::snprintf(setting.user, sizeof setting.user, "%s", user ? user : "");
            std::snprintf(setting.password, sizeof setting.password, "%s", password ? password : "");
            setting.port = port;
            setting.direct = flag;
            const bool ok = s.call(FTP_CMD_SETSETTING, &setting) && s.call(OUT_CMD_EXECUTE, nullptr);
            std::memset(setting.password, 0, sizeof setting.password);
            return ok ? 0 : s.error();
        });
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
    // The files of an FTP output: one per page of the stored range (types 1 to 3), or one file of
    // all of them (4 HTML document, 5 multi-page TIFF).
    int32_t STDMETHODCALLTYPE MakeFtpFiles(void* names, const char* label, const char* extension, int32_t type) override
    {
        if (m_doc == nullptr || m_io == nullptr)
            return -1;
        m_outputFiles.clear();
        if (!makeOutputFolder())
            return -1;
        if ((m_ftpRange != 0 && m_ftpRange != 1) || type < 1 || type > 5)
            return 0;
        char base[260] = {};
        if (names)
            std::memcpy(base, names, sizeof base - 1);
        const std::vector<int32_t> pages = rangePages(m_ftpRange);
        std::vector<IMG_PAGEIO> records(pages.size());
        auto freeAll = [&] {
            for (IMG_PAGEIO& r : records)
                freeRecordBlock(r);
        };
        for (size_t i = 0; i < pages.size(); ++i)
            if (const int32_t code = preparePageRecord(pages[i], records[i]); code != 0) {
                freeAll();
                return code;
            }
        char name[260] = {};
        int32_t result = 0;
        if (type >= 4) {
            if (m_io->SaveNumbered(int32_t(records.size()), records.data(), m_outputFolder.c_str(), name, base, label,
                                   extension, type) == 0)
                result = m_io->GetLastError();
            else
                m_outputFiles.emplace_back(name, strnlen(name, sizeof name));
        } else {
            for (size_t i = 0; i < records.size() && result == 0; ++i) {
                if (m_io->SaveNumbered(pages[i], &records[i], m_outputFolder.c_str(), name, base, label, extension,
                                       type) == 0)
                    result = m_io->GetLastError();
                else
                    m_outputFiles.emplace_back(name, strnlen(name, sizeof name));
            }
        }
        freeAll();
        return result;
    }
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
    int32_t STDMETHODCALLTYPE ClearDocument(int32_t keep) override
    {
        if (keep == 0)
            m_pending.clear();
        return m_doc ? m_doc->Clear(keep) : 0;
    }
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
    HRESULT STDMETHODCALLTYPE PrepareScan(int32_t mode, void* options) override
    {
        int32_t o[10] = {};
        if (options)
            std::memcpy(o, options, sizeof o);
        m_scanTarget = o[2];
        fillScanRequest(o, mode == 0 ? 1 : (mode == 0x10000000 || mode == 0x20000000) ? GetPageCount() + 1 : -1);
        m_scan.value2 = 1;
        return S_OK;
    }
    int32_t STDMETHODCALLTYPE SetTempFolder(const char* base) override { return m_doc ? m_doc->CreateTempFolder(base) : 0; }
    int32_t STDMETHODCALLTYPE OutFax(int32_t range) override { return outPages(OUT_KIND_FAX, range); }
    HRESULT STDMETHODCALLTYPE PrepareLaunchScan(void* options, void*, LAUNCH_SETTING* launch, OUTPUT_FORMAT* format,
                                                const char* fileName) override
    {
        if (launch)
            m_launch = *launch;
        if (format)
            m_launchFormat = *format;
        m_scan.value1 = 1;
        const uint32_t stop = m_launch.StopPoint;
        m_scan.value2 = stop == 1 ? 1 : 0;
        if (stop == 0 || stop > 4)
            return S_OK;
        int32_t o[10] = {};
        if (options)
            std::memcpy(o, options, sizeof o);
        const int32_t value2 = m_scan.value2;
        fillScanRequest(o, GetPageCount() + 1);
        m_scan.value2 = value2;
        if (fileName)
            std::snprintf(m_scan.fileName, sizeof m_scan.fileName, "%s", fileName);
        return S_OK;
    }
    // The output of a launch scan: the pages saved by the launch setting into its local folder
    // (StopPoint 3) or into a temporary folder that is then registered by FTP (StopPoint 4).
    int32_t STDMETHODCALLTYPE RunLaunchOutput() override
    {
        const uint32_t stop = m_launch.StopPoint;
        if (stop != 3 && stop != 4)
            return 0;
        auto made = kv::fileops::createWorkFolder("~Ol", kv::paths::tempDir());
        if (!made)
            return -1;
        const std::string folder = made->path.string();
        const int32_t multi = m_launchFormat.options.serial == 0 && m_launchFormat.desc.documentFlag == 1 ? 1 : 0;
        int32_t result = ExportPagesEx(folder.c_str(), GetPageCount(), multi, 0, 0);
        if (result == 0 && stop == 4) {
            int32_t sent = 0;
            result = LC_OutFtp(m_launch.FtpAddress, m_launch.F_Folder, m_launch.FtpLogin,
                               fixedText(m_launch.FtpPasswrd, sizeof m_launch.FtpPasswrd).c_str(),
                               std::atoi(fixedText(m_launch.FtpPort, sizeof m_launch.FtpPort).c_str()), 1, 0, 0, &sent);
        }
        // The temporary folder goes with its content whatever happened (the uploaded copies are
        // on the server by now).
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        // The list keeps no names of the files that went with the folder.
        std::erase_if(m_outputFiles, [&](const std::string& f) { return f.rfind(folder + "/", 0) == 0; });
        return result;
    }
    // As ExportPages with the names and formats of the launch setting and output format that
    // PrepareLaunchScan stored (option1 and option2 cannot carry their addresses here).
    int32_t STDMETHODCALLTYPE ExportPagesEx(const char* folder, int32_t count, int32_t mode, int32_t, int32_t) override
    {
        return exportPagesThrough(folder, count, mode, [&](int32_t index, IMG_PAGEIO* records, char* name, int32_t all) {
            return m_io->SaveLaunchPage(folder, index, records, name, all, &m_launch, &m_launchFormat);
        });
    }
    // The first `count` pages into `folder`: mode 1 one file of all pages, mode 0 a file per page,
    // each written by `save`(index or count, records, name out, all); the names join the output list.
    template <class Save>
    int32_t exportPagesThrough(const char* folder, int32_t count, int32_t mode, Save save)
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
            if (save(count, records.data(), name, 1) == 0)
                return m_io->GetLastError();
            m_outputFiles.emplace_back(name, strnlen(name, sizeof name));
            return 0;
        }
        for (int32_t p = 1; p <= count; ++p) {
            if (save(p - 1, &records[size_t(p - 1)], name, 0) == 0)
                return m_io->GetLastError();
            m_outputFiles.emplace_back(name, strnlen(name, sizeof name));
        }
        return 0;
    }
    int32_t STDMETHODCALLTYPE SelectFormat(IMG_SELECTFORMAT* record) override { return m_io ? m_io->SelectFormat(record) : 0; }
    HRESULT STDMETHODCALLTYPE Reserved79(int32_t, int32_t) override { return S_OK; }
    // The mail's files in the format `format` (a format id; 0 a TIFF) in a new temporary folder.
    int32_t STDMETHODCALLTYPE MakeMailFiles(int32_t range, int32_t format, int32_t) override
    {
        if (m_doc == nullptr || m_io == nullptr)
            return -1;
        m_outputFiles.clear();
        if (!makeOutputFolder())
            return -1;
        if (range != 0 && range != 1)
            return 0;
        HGLOBAL list = 0;
        int32_t count = 0;
        const int32_t r = saveRange(range, false, format, &list, &count);
        if (r != 0)
            return r;
        if (list != 0) {
            const auto* names = static_cast<const char*>(GlobalLock(list));
            for (int32_t i = 0; names != nullptr && i < count; ++i)
                m_outputFiles.emplace_back(names + size_t(i) * 260, strnlen(names + size_t(i) * 260, 260));
            GlobalUnlock(list);
            GlobalFree(list);
        }
        return 0;
    }
    // The files another program is started with; the written names go to the caller.
    int32_t STDMETHODCALLTYPE MakeFileForCL(int32_t kind, int32_t range, HGLOBAL* list, int32_t* count) override
    {
        if (m_doc == nullptr || m_io == nullptr)
            return -1;
        if (!makeOutputFolder())
            return -1;
        if (range != 0 && range != 1)
            return 0;
        int32_t written = 0;
        const int32_t r = saveRange(range, true, kind, list, &written);
        if (r == 0 && count)
            *count = written;
        return r;
    }
    HRESULT STDMETHODCALLTYPE DeskewPages(int32_t, int32_t selectedOnly, int32_t) override
    {
        return processPages(true, 0, selectedOnly);
    }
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
    void STDMETHODCALLTYPE RecalcLayout() override
    {
        recalcLayout();
        windowChanged();
    }
    int32_t STDMETHODCALLTYPE MarkDespeckled(int32_t page) override { return m_doc ? m_doc->SetFlagB(page) : 0; }
    int32_t STDMETHODCALLTYPE IsDespeckled(int32_t page) override { return m_doc ? m_doc->GetFlagB(page) : 0; }
    int32_t STDMETHODCALLTYPE SelectPage(int32_t page) override { return m_doc ? m_doc->Select(page) : 0; }
    int32_t STDMETHODCALLTYPE DeselectPage(int32_t page) override { return m_doc ? m_doc->Deselect(page) : 0; }
    HRESULT STDMETHODCALLTYPE Reserved93(int32_t) override { return S_OK; }
    // Splits page b in two (mode 0) or joins pages b and c (mode 1). The new files are written in
    // `format`'s format (its id; 0 or no descriptor: TIFF) with its compression codes when it
    // gives any, else the format's own.
    int32_t STDMETHODCALLTYPE MargeDivide(int32_t mode, int32_t option, int32_t b, int32_t c,
                                          const IMG_FORMATDESC* format) override
    {
        if (mode != 0 && mode != 1)
            return 0;
        if (m_doc == nullptr || m_io == nullptr)
            return -1;
        const int32_t count = m_doc->GetPageCount();
        if (b < 1 || b > count || (mode == 1 && (c < 1 || c > count || c == b)))
            return int32_t(E_INVALIDARG);
        IMG_FORMATDESC* row = nullptr;
        if (m_io->FindFormatById(format != nullptr && format->formatId != 0 ? format->formatId : 20, &row) == 0)
            return m_io->GetLastError();
        IMG_FORMATDESC chosen = *row;
        if (format != nullptr && format->compressionCount > 0) {
            chosen.compressionCount = std::min<int32_t>(format->compressionCount, 16);
            std::memcpy(chosen.compression, format->compression, sizeof chosen.compression);
        }
        IMG_FORMATDESC* desc = &chosen;
        std::vector<HGLOBAL> held;
        auto freeHeld = [&] {
            for (HGLOBAL h : held)
                if (h != 0)
                    GlobalFree(h);
        };
        auto image = [&](int32_t page) -> HGLOBAL {
            IMG_PAGEIO r{};
            m_doc->GetPageInfo(page, &r);
            r.dib = 0;
            HGLOBAL dib = 0;
            if (m_io->GetPageDib(&r, &dib) == 0)
                return 0;
            held.push_back(dib);
            return dib;
        };
        IMG_MARGEDEVIDE rec{};
        rec.operation = mode;
        rec.arrangement = option;
        if (mode == 0) {
            if ((rec.whole = image(b)) == 0) {
                freeHeld();
                return m_io->GetLastError();
            }
        } else if ((rec.part1 = image(b)) == 0 || (rec.part2 = image(c)) == 0) {
            freeHeld();
            return m_io->GetLastError();
        }
        const int32_t done = m_io->MergeDivide(&rec);
        for (HGLOBAL h : {rec.whole, rec.part1, rec.part2})
            if (h != 0 && std::find(held.begin(), held.end(), h) == held.end())
                held.push_back(h);
        if (done == 0) {
            freeHeld();
            return m_io->GetLastError();
        }
        char folder[260] = {};
        m_doc->GetTempFolderPath(folder);
        auto save = [&](const char* prefix, int32_t number, HGLOBAL dib, std::string& out) {
            char name[300];
            std::snprintf(name, sizeof name, "%s/%s%03d.tif", folder, prefix, number);
            out = name;
            IMG_PAGEIO r{};
            const std::size_t len = std::strlen(name);
            if (len >= sizeof r.path)
                return false;
            std::memcpy(r.path, name, len + 1);
            r.page = 1;
            r.dib = dib;
            r.annotation = HGLOBAL(0xFFFFFFFFu);
            return m_io->SaveDocument(name, desc, 1, &r) != 0;
        };
        int32_t result = 0;
        if (mode == 0) {
            std::string first, second;
            if (!save("PartFile_", 2 * m_splitCount, rec.part1, first) ||
                !save("PartFile_", 2 * m_splitCount + 1, rec.part2, second)) {
                result = m_io->GetLastError();
            } else {
                AddFileEx(first.c_str(), 1);
                AddFileEx(second.c_str(), 1);
                const int32_t e = m_doc->GetPageCount();
                m_doc->MovePage(e - 1, b);
                m_doc->MovePage(e, b + 1);
                m_doc->MovePage(b + 2, e);
                ++m_splitCount;
            }
        } else {
            std::string joined;
            if (!save("CompFile_", m_joinCount, rec.whole, joined)) {
                result = m_io->GetLastError();
            } else {
                AddFileEx(joined.c_str(), 1);
                const int32_t e = m_doc->GetPageCount();
                m_doc->MovePage(e, b);
                m_doc->MovePage(c + 1, e);
                m_doc->MovePage(b + 1, e);
                ++m_joinCount;
            }
        }
        freeHeld();
        return result;
    }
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
    // The HTML document of the pages' output files (MakeOutputFiles) with their tag texts. A
    // document already there is made anew and swapped in, so a failure leaves it as it was. When
    // the document written is the one shown, its pages then stand for the pages written (their
    // marks and turns are in the files now; the files they were read from are gone).
    int32_t STDMETHODCALLTYPE CreateMofDocument(const char* path, int32_t, int32_t count) override
    {
        if (m_doc == nullptr || m_io == nullptr || path == nullptr)
            return -1;
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        const char* own = m_doc->GetName();
        const bool shown = own != nullptr && std::strcmp(own, path) == 0 && count == m_doc->GetPageCount();
        // The document shown, saved over itself, is written in its place (see rewriteOwnDocument);
        // a file there that is no document of ours is replaced as any other.
        if (shown && exists)
            if (const int32_t r = rewriteOwnDocument(path); r != kNotOurDocument)
                return r;
        if (const int32_t r = createHtmlDocument(path, exists, count); r != 0)
            return r;
        if (shown)
            adoptWrittenPages(path);
        return 0;
    }
    // The document of the output files under `path`, which is not there yet.
    int32_t makeHtmlDocument(const char* path, int32_t count)
    {
        const int32_t total = m_doc->GetPageCount();
        std::vector<char> pairs;
        int32_t n = 0;
        for (int32_t p = 1; p <= total; ++p) {
            if (count != total && !m_doc->IsSelected(p))
                continue;
            if (size_t(p) > m_outputFiles.size())
                return -1; // no output file for the page: the document would lack it
            pairs.resize(pairs.size() + 520, '\0');
            char* entry = pairs.data() + size_t(n) * 520;
            std::snprintf(entry, 260, "%s", m_outputFiles[size_t(p - 1)].c_str());
            m_doc->GetRecordTagText(p, entry + 260);
            entry[519] = '\0';
            ++n;
        }
        if (const int32_t opened = m_io->OpenMofedlib(); opened < 0)
            return opened;
        const int32_t r = m_io->CreateMof(path, pairs.data(), n);
        m_io->CloseMofedlib();
        return r;
    }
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
    // Registers the files by FTP with the launch setting's server, as the output list. Names an
    // earlier upload left there are dropped first: their folder is gone with that upload.
    int32_t STDMETHODCALLTYPE UploadFiles(const char* paths, int32_t count) override
    {
        m_outputFiles.clear();
        for (int32_t i = 0; paths != nullptr && i < count; ++i)
            m_outputFiles.emplace_back(paths + size_t(i) * 260, strnlen(paths + size_t(i) * 260, 260));
        int32_t sent = 0;
        return LC_OutFtp(m_launch.FtpAddress, m_launch.F_Folder, m_launch.FtpLogin,
                         fixedText(m_launch.FtpPasswrd, sizeof m_launch.FtpPasswrd).c_str(),
                         std::atoi(fixedText(m_launch.FtpPort, sizeof m_launch.FtpPort).c_str()), 1, 0, 0, &sent);
    }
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
    // Prints files as they are, without a dialog.
    int32_t STDMETHODCALLTYPE PrintFiles(int32_t count, const char* paths) override
    {
        return runOutput(OUT_KIND_PRINT, parentWindow(), 1, false, [&](Session& s) {
            if (!s.call(OUT_CMD_CLEARLIST, nullptr))
                return s.error();
            for (int32_t i = 0; paths != nullptr && i < count; ++i) {
                std::string path(paths + size_t(i) * 260, strnlen(paths + size_t(i) * 260, 260));
                if (!s.call(OUT_CMD_ADDFILE, path.data()))
                    return s.error();
            }
            return setMode(s) && s.call(OUT_CMD_EXECUTE, nullptr) ? 0 : s.error();
        });
    }
    HRESULT STDMETHODCALLTYPE DespecklePages(int32_t option, int32_t, int32_t selectedOnly) override
    {
        return processPages(false, option, selectedOnly);
    }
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
        m_unreadMarks = false;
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
        // Marks edited and not saved yet stand for the page's stored block.
        if (const std::vector<uint8_t>* pending = m_pending.find(path, page)) {
            if (pending->empty())
                return S_OK;
            block = GlobalAlloc(GMEM_MOVEABLE, pending->size());
            if (block == 0) {
                if (error)
                    *error = 1065;
                return E_FAIL;
            }
            std::memcpy(GlobalLock(block), pending->data(), pending->size());
            GlobalUnlock(block);
            r.annotationSize = int32_t(pending->size());
        } else if (m_io->LoadPageDib(&r, &block) == 0 || block == 0 || block == HGLOBAL(0xFFFFFFFFu) ||
            r.annotationSize <= 0) {
            if (block != 0 && block != HGLOBAL(0xFFFFFFFFu))
                GlobalFree(block);
            return S_OK;
        }
        ANNOT_MARK* read[kMaxMarks] = {};
        int count = 0;
        if (ReadAnnotationBlock(block, uint32_t(r.annotationSize), read, &count, AnnotKitService(), &m_unreadMarks) != 0) {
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
        // The page's block held more marks than could be read: written back, the rest would be lost.
        if (m_unreadMarks) {
            if (error)
                *error = 1065;
            return E_FAIL;
        }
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
    // Puts `mark` in place of the i-th drawable mark (1-based). The list takes the mark over and
    // frees the one it replaces.
    HRESULT STDMETHODCALLTYPE SetMark(int32_t index, const void* mark, int32_t* error) override
    {
        auto* given = static_cast<ANNOT_MARK*>(const_cast<void*>(mark));
        int32_t n = 0;
        for (auto& m : m_marks)
            if (drawableKind(m->kind) && ++n == index && given != nullptr) {
                if (m.get() != given)
                    m.reset(given);
                if (m_doc && m_doc->GetPageCount() > 0 && m_doc->IsSelected(1))
                    m_doc->SetDataValue(1, index, reinterpret_cast<intptr_t>(given));
                if (error)
                    *error = 0;
                return S_OK;
            }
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
    // The drawable marks become the `count` given ones (the list takes them over; those it held
    // and was not given again are freed); the other marks stay. The first selected page's data
    // block lists them.
    HRESULT STDMETHODCALLTYPE SetMarks(int32_t count, const void* marks) override
    {
        count = std::clamp(count, 0, int32_t(kMaxMarks));
        auto* const* given = static_cast<ANNOT_MARK* const*>(marks);
        std::set<ANNOT_MARK*> incoming;
        for (int32_t i = 0; given != nullptr && i < count; ++i)
            if (given[i] != nullptr)
                incoming.insert(given[i]);
        std::vector<std::unique_ptr<ANNOT_MARK>> kept;
        for (auto& m : m_marks) {
            if (!drawableKind(m->kind))
                kept.push_back(std::move(m));
            else if (incoming.count(m.get()) != 0)
                (void)m.release(); // handed in again: owned below
        }
        std::vector<intptr_t> data;
        std::set<ANNOT_MARK*> placed;
        for (const auto& m : kept)
            placed.insert(m.get()); // a mark the list keeps anyway is not taken twice
        for (int32_t i = 0; given != nullptr && i < count; ++i)
            if (given[i] != nullptr && placed.insert(given[i]).second) {
                kept.push_back(std::unique_ptr<ANNOT_MARK>(given[i]));
                data.push_back(reinterpret_cast<intptr_t>(given[i]));
            }
        m_marks = std::move(kept);
        const int32_t pages = GetPageCount();
        for (int32_t page = 1; page <= pages; ++page)
            if (m_doc->IsSelected(page)) {
                m_doc->SetDataCount(page, int32_t(data.size()));
                data.resize(kMaxMarks, 0);
                m_doc->SetPageData(0, page, nullptr, data.data());
                break;
            }
        return S_OK;
    }
    // The mail plug-in's options: read into (get) or set from (set) the caller's item record.
    int32_t STDMETHODCALLTYPE GetMailParameter(void* items) override { return mailParameter(OUT_CMD_GETPARAM, items); }
    int32_t STDMETHODCALLTYPE SetMailParameter(const void* record) override
    {
        return mailParameter(OUT_CMD_SETPARAM, const_cast<void*>(record));
    }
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
    pages::PendingMarks* pending() { return &m_pending; }

    // Whether page `page` of `path` has marks: its pending marks when it has some, else its file.
    bool annotatedPage(const char* path, int32_t page, bool inFile) const
    {
        if (const std::vector<uint8_t>* pending = m_pending.find(path, page))
            return !pending->empty();
        return inFile;
    }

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
        const bool annotated = annotatedPage(r.path, r.page, r.annotationSize > 0);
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

    // ---- outputs -----------------------------------------------------------------------------------
    // One connection with an output plug-in: its commands, and the reason of the last failure.
    struct Session {
        IOutputPlugin* output;
        int32_t number;
        int32_t handle;
        bool call(int32_t command, void* param) { return output->CallPlugin(number, command, handle, param) != 0; }
        int32_t error() const { return output->GetLastError(); }
    };

    int32_t pluginNumber(int32_t kind) const
    {
        for (size_t i = 0; i < std::size(kPluginKinds); ++i)
            if (kPluginKinds[i].kind == kind)
                return m_plugins[i].number;
        return 0;
    }

    // The windows a plug-in's dialogs and messages stand over, modal: the page list's parent (the
    // host's frame) for printing and mail, the page list itself for FTP and FAX. Without a window of
    // its own the component stands in the window it was attached to.
    HWND viewWindow() const { return m_wnd != nullptr ? m_wnd->GetSafeHwnd() : m_attachedWindow; }
    HWND parentWindow() const
    {
        if (m_wnd != nullptr && m_wnd->GetParent() != nullptr)
            return m_wnd->GetParent()->GetSafeHwnd();
        return viewWindow();
    }

    // The frame of every output: open a connection with the plug-in of `kind`, run the output's
    // commands, close. -1 without such a plug-in. The temporary output folder goes after a
    // close that succeeded (after any close when `alwaysRemove`).
    template <class Body>
    int32_t runOutput(int32_t kind, HWND owner, int32_t errorDisplay, bool alwaysRemove, Body body)
    {
        const int32_t number = pluginNumber(kind);
        if (number == 0 || m_output == nullptr)
            return -1;
        OUT_OPENPARAM open{};
        open.owner = owner;
        std::snprintf(open.caller, sizeof open.caller, "%s", m_hostTitle.c_str());
        open.errorDisplay = errorDisplay;
        if (m_output->CallPlugin(number, OUT_CMD_OPEN, 0, &open) == 0)
            return m_output->GetLastError();
        Session session{m_output, number, open.handle};
        int32_t result = body(session);
        const bool closed = m_output->CallPlugin(number, OUT_CMD_CLOSE, open.handle, nullptr) != 0;
        if (!closed)
            result = m_output->GetLastError();
        if (closed || alwaysRemove)
            removeOutputFolder();
        return result;
    }

    int32_t selectionCount(int32_t range)
    {
        if (range == 1)
            return GetPageCount();
        if (range != 0)
            return 0;
        int32_t n = 0;
        for (int32_t p = 1; p <= GetPageCount(); ++p)
            n += m_doc->IsSelected(p) ? 1 : 0;
        return n;
    }
    // The pages of a range: 1 all, 0 the selected ones, in page order.
    std::vector<int32_t> rangePages(int32_t range)
    {
        std::vector<int32_t> pages;
        for (int32_t p = 1; p <= GetPageCount(); ++p)
            if (range == 1 || (range == 0 && m_doc->IsSelected(p)))
                pages.push_back(p);
        return pages;
    }

    // Print and FAX: the pages as temporary TIFFs, all of them or the selected ones.
    int32_t outPages(int32_t kind, int32_t range)
    {
        return runOutput(kind, kind == OUT_KIND_PRINT ? parentWindow() : viewWindow(), 1, false, [&](Session& s) {
            int32_t dialog[18] = {selectionCount(range)};
            if (!s.call(OUT_CMD_CLEARLIST, nullptr) || !s.call(OUT_CMD_DIALOG, dialog))
                return s.error();
            if (const int32_t made = MakeOutputFiles(); made != 0)
                return made;
            for (int32_t p : range == 1 || range == 0 ? rangePages(range) : std::vector<int32_t>{}) {
                if (size_t(p) > m_outputFiles.size())
                    break;
                if (!s.call(OUT_CMD_ADDFILE, m_outputFiles[size_t(p - 1)].data()))
                    return s.error();
            }
            return s.call(OUT_CMD_EXECUTE, nullptr) ? 0 : s.error();
        });
    }

    // The print plug-in's mode record with (0, 1), the FTP plug-in reads its first 72 bytes.
    bool setMode(Session& s)
    {
        int32_t mode[19] = {0, 1};
        return s.call(OUT_CMD_SETMODE, mode);
    }

    int32_t outFtp(int32_t range)
    {
        m_ftpRange = range;
        return runOutput(OUT_KIND_FTP, viewWindow(), 1, false, [&](Session& s) {
            const int32_t count = GetPageCount();
            const bool several = count != 1 && (range == 1 || selectionCount(0) > 1);
            static constexpr const char* kSingle[][2] = {
                {"BMPファイル", ".bmp"}, {"TIFファイル", ".tif"}, {"JPGファイル", ".jpg"}, {"HTMLファイル", ".htm"}};
            static constexpr const char* kSeveral[][2] = {{"BMPファイル連番", ".bmp"},
                                                          {"TIFファイル連番", ".tif"},
                                                          {"JPGファイル連番", ".jpg"},
                                                          {"HTMLファイル", ".htm"},
                                                          {"TIFファイルマルチ", ".tif"}};
            auto choice = std::make_unique<FTP_CHOICE>();
            std::filesystem::path name(m_doc->GetName() ? m_doc->GetName() : "");
            std::snprintf(choice->title, sizeof choice->title, "%s", name.stem().string().c_str());
            choice->pageTotal = count;
            choice->fixed1 = choice->firstNumber = choice->fixed2 = 1;
            choice->fixed3 = 3;
            choice->choiceCount = several ? 5 : 4;
            for (int32_t i = 0; i < choice->choiceCount; ++i) {
                const auto& entry = several ? kSeveral[i] : kSingle[i];
                std::snprintf(choice->choices[i].name, sizeof choice->choices[i].name, "%s", entry[0]);
                std::snprintf(choice->choices[i].extension, sizeof choice->choices[i].extension, "%s", entry[1]);
            }
            choice->chosen = 1;
            if (!s.call(FTP_CMD_SETCHOICE, choice.get()) || !s.call(FTP_CMD_ASKCHOICE, nullptr))
                return s.error();
            *choice = FTP_CHOICE{};
            if (!s.call(FTP_CMD_GETCHOICE, choice.get()))
                return s.error();
            const int32_t chosen = std::clamp(choice->chosen, 1, 127);
            char base[260] = {};
            std::snprintf(base, sizeof base, "%s", name.stem().string().c_str());
            const std::string label(choice->choices[chosen - 1].name, strnlen(choice->choices[chosen - 1].name, 260));
            const std::string ext(choice->choices[chosen - 1].extension,
                                  strnlen(choice->choices[chosen - 1].extension, 260));
            if (const int32_t made = MakeFtpFiles(base, label.c_str(), ext.c_str(), chosen); made != 0)
                return made;
            if (!s.call(OUT_CMD_CLEARLIST, nullptr))
                return s.error();
            if (m_hasUploadFolders) {
                FTP_FOLDERS folders{};
                for (int i = 0; i < 5; ++i)
                    std::snprintf(folders.folder[i], sizeof folders.folder[i], "%s", m_uploadFolders[i].c_str());
                if (!s.call(FTP_CMD_ADDFOLDERS, &folders))
                    return s.error();
            }
            for (size_t i = 0; i < m_outputFiles.size() && (several || i == 0); ++i)
                if (!s.call(OUT_CMD_ADDFILE, m_outputFiles[i].data()))
                    return s.error();
            FTP_SETTING setting{};
            if (!setMode(s) || !s.call(FTP_CMD_GETSETTING, &setting))
                return s.error();
            setting.direct = 1;
            const bool ok = s.call(FTP_CMD_SETSETTING, &setting) && s.call(OUT_CMD_EXECUTE, nullptr);
            std::memset(setting.password, 0, sizeof setting.password);
            return ok ? 0 : s.error();
        });
    }

    // Commands 80 and 90 of the mail plug-in with its options record: one item at the caller's.
    int32_t mailParameter(int32_t command, void* items)
    {
        return runOutput(OUT_KIND_MAIL, parentWindow(), 0, false, [&](Session& s) {
            OutFuncInfo info{};
            info.paramCount = 1;
            info.items = static_cast<OUT_PARAMITEM*>(items);
            return s.call(command, &info) ? 0 : s.error();
        });
    }

    // The records of a range saved in one call into the temporary output folder: for mail with
    // the format `value` (a format id), for another program by its kind `value`.
    int32_t saveRange(int32_t range, bool forProgram, int32_t value, HGLOBAL* list, int32_t* count)
    {
        const std::vector<int32_t> pages = rangePages(range);
        std::vector<IMG_PAGEIO> records(pages.size());
        auto freeAll = [&] {
            for (IMG_PAGEIO& r : records)
                freeRecordBlock(r);
        };
        for (size_t i = 0; i < pages.size(); ++i)
            if (const int32_t code = preparePageRecord(pages[i], records[i]); code != 0) {
                freeAll();
                return code;
            }
        const char* current = m_doc->GetPath(m_doc->GetCurrent());
        const std::string base = current ? std::filesystem::path(current).stem().string() : std::string("page");
        *count = int32_t(records.size());
        int32_t ok = 0;
        if (records.empty()) {
            ok = 1;
        } else if (forProgram) {
            ok = m_io->SaveForOutput(value, range, records.data(), m_outputFolder.c_str(), base.c_str(), count, list);
        } else {
            IMG_FORMATDESC* desc = nullptr;
            ok = m_io->FindFormatById(value == 0 ? 20 : value, &desc) != 0 &&
                 m_io->SaveWithFormat(records.data(), m_outputFolder.c_str(), base.c_str(), desc, nullptr, count, list);
        }
        freeAll();
        return ok != 0 ? 0 : m_io->GetLastError();
    }

    // Deskew or noise removal of each page (of the selected ones) not yet done: the page written
    // to a work file with the operation applied, and the page replaced by it.
    HRESULT processPages(bool deskew, int32_t option, int32_t selectedOnly)
    {
        if (m_doc == nullptr || m_io == nullptr)
            return E_FAIL;
        const int32_t count = m_doc->GetPageCount();
        IMG_FORMATDESC* tiff = nullptr;
        if (m_io->FindFormatById(20, &tiff) == 0)
            return m_io->GetLastError();
        char folder[260] = {};
        m_doc->GetTempFolderPath(folder);
        for (int32_t p = 1; p <= count; ++p) {
            if (selectedOnly != 0 && !m_doc->IsSelected(p))
                continue;
            if (deskew ? m_doc->GetFlagA(p) : m_doc->GetFlagB(p))
                continue;
            if (deskew)
                m_doc->ToggleFlagA(p);
            else
                m_doc->SetFlagB(p);
            IMG_PAGEIO r{};
            m_doc->GetPageInfo(p, &r);
            if (deskew)
                r.reserved1[4] = 1;
            else
                r.reserved1[5] = option == 1 ? 1 : 0;
            if (r.dib != 0)
                GlobalFree(r.dib);
            r.dib = 0;
            r.annotation = HGLOBAL(0xFFFFFFFFu);
            r.annotationSize = 0;
            char name[300];
            std::snprintf(name, sizeof name, "%s/%s%03d.tif", folder, deskew ? "~tmpdsk" : "~tmpswp", m_doc->GetOrder(p));
            // A page that already shows this work file (done before, then undone by a replace)
            // is written beside it and moved over it: the service removes its target first.
            const bool same = std::strcmp(r.path, name) == 0;
            const std::string target = same ? std::string(name) + ".new.tif" : std::string(name);
            if (m_io->SaveDocument(target.c_str(), tiff, 1, &r) == 0)
                return m_io->GetLastError();
            if (same) {
                std::error_code ec;
                std::filesystem::rename(target, name, ec);
                if (ec)
                    return int32_t(ERROR_ACCESS_DENIED);
            }
            m_doc->ReplacePage(p, name);
        }
        return 0;
    }

    // The scan request as PrepareScan and PrepareLaunchScan fill it; `first` < 0 keeps the
    // start number.
    void fillScanRequest(const int32_t* o, int32_t first)
    {
        const int32_t keepFirst = m_scan.startNumber;
        m_scan = ScanRequest{};
        m_scan.value1 = 1;
        m_scan.value3 = o[0];
        m_scan.startNumber = first < 0 ? keepFirst : first;
        m_scan.value5 = 1;
        m_scan.value6 = 3;
        m_scan.value7 = o[7] != 0 ? 1 : 2;
        m_scan.value8 = o[8] != 0 ? 3 : 2;
        m_scan.value9 = o[9] != 0 ? 3 : 2;
        m_scan.options[0] = o[7];
        m_scan.options[1] = o[8];
        m_scan.options[2] = o[9];
        char temp[260] = {};
        if (m_doc)
            m_doc->GetTempFolderPath(temp);
        // The folder with its closing "/"; a temp path with no room for it leaves the folder empty.
        const std::size_t len = ::strnlen(temp, sizeof temp);
        if (len + 1 < sizeof m_scan.folder) {
            std::memcpy(m_scan.folder, temp, len);
            m_scan.folder[len] = '/';
            m_scan.folder[len + 1] = '\0';
        }
        std::snprintf(m_scan.baseName, sizeof m_scan.baseName, "%s", "OlImage");
    }

    static std::string fixedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

    // The HTML document of the output files under `target`. When one exists there, the new one is
    // made under a temporary name first and only then swapped in, so a failure leaves the old.
    int32_t createHtmlDocument(const std::string& target, bool exists, int32_t count)
    {
        if (!exists)
            return makeHtmlDocument(target.c_str(), count);
        // A work folder of its own for the new and the old document: a save after an earlier
        // one in the same session finds no leftover names in the way.
        char temp[260] = {};
        m_doc->GetTempFolderPath(temp);
        std::string work = (temp[0] != 0 ? std::string(temp) : kv::paths::tempDir().string()) + "/~rwXXXXXX";
        if (mkdtemp(work.data()) == nullptr)
            return -1;
        const std::string made = work + "/~newhtml.htm";
        const std::string aside = work + "/~dumyhtml.htm";
        auto removeWork = [&] {
            std::error_code ec;
            std::filesystem::remove_all(work, ec);
        };
        if (const int32_t r = makeHtmlDocument(made.c_str(), count); r != 0) {
            removeWork();
            return r;
        }
        if (const int32_t opened = m_io->OpenMofedlib(); opened < 0) {
            removeWork();
            return opened;
        }
        int32_t r = m_io->RenameMof(target.c_str(), aside.c_str());
        if (r == 0) {
            r = m_io->RenameMof(made.c_str(), target.c_str());
            if (r != 0)
                m_io->RenameMof(aside.c_str(), target.c_str()); // put the old one back
        }
        m_io->CloseMofedlib();
        // The old document goes only once the new one is in its place.
        if (r == 0)
            removeWork();
        return r;
    }

    // After the document shown was written under `path`: every page is the page file of the
    // document in the same place, with nothing left to apply.
    void adoptWrittenPages(const std::string& path)
    {
        IMG_MOFCONTENTS contents{};
        std::snprintf(contents.path, sizeof contents.path, "%s", path.c_str());
        if (!m_io->GetMofContents(&contents) || contents.list == nullptr ||
            contents.count != m_doc->GetPageCount())
            return;
        std::vector<std::string> files;
        for (int32_t i = 0; i < contents.count; ++i)
            files.emplace_back(contents.list + size_t(i) * 520, strnlen(contents.list + size_t(i) * 520, 260));
        adoptPageFiles(files);
    }

    // Every page p now stands for files[p - 1], a file of one page holding what the page showed
    // (its marks and turns are in the file; the file it was read from may be gone).
    void adoptPageFiles(const std::vector<std::string>& files)
    {
        for (int32_t p = 1; p <= int32_t(files.size()); ++p)
            m_doc->ReplacePage(p, files[size_t(p - 1)].c_str());
        m_pending.clear();
        removeOutputFolder();
    }

    static constexpr int32_t kNotOurDocument = -3;

    // The document shown, saved over itself, is written where it lies rather than made anew: a
    // page read from one of its page files is written back under that file's name, a page from
    // elsewhere takes a free name from the file it came from, the page files of deleted pages go
    // once the document no longer names them. What the desk keeps with the pages stays: page
    // links and fixed thumbnails (both kept by page file name) and any other line of the
    // document's block; its current page becomes the page shown. The document file is replaced
    // in one step and never missing, so the desk sees a changed document, not one removed and
    // another added.
    // kNotOurDocument when the file there is no document to rewrite.
    int32_t rewriteOwnDocument(const std::string& target)
    {
        namespace fs = std::filesystem;
        namespace fo = kv::fileops;
        const auto html = fo::readFile(target);
        kv::mof::Document old;
        if (!html || kv::mof::parseDocument(*html, old) != kv::mof::ParseError::None)
            return kNotOurDocument;
        const int32_t count = m_doc->GetPageCount();
        if (count < 1 || size_t(count) > m_outputFiles.size())
            return -1;
        const fs::path document(target);
        const fs::path companion = fs::path(document).replace_extension(".files");
        std::error_code ec;
        const fs::path companionKey = fs::weakly_canonical(companion, ec);
        std::set<std::string> oldNames;
        for (const kv::mof::Member& m : old.members)
            oldNames.insert(m.file);

        // Which pages keep their page file: read from page 1 of a file of this document, once.
        std::vector<std::string> names(static_cast<size_t>(count));
        std::set<std::string> used;
        for (int32_t p = 1; p <= count; ++p) {
            const char* source = m_doc->GetPath(p);
            if (source == nullptr || *source == 0 || m_doc->GetFilePage(p) != 1)
                continue;
            const fs::path from(source);
            std::error_code e;
            if (fs::weakly_canonical(from.parent_path(), e) != companionKey || e)
                continue;
            const std::string name = from.filename().string();
            if (oldNames.count(name) != 0 && used.insert(name).second)
                names[size_t(p - 1)] = name;
        }
        // The others: the name of the file they came from, made free in the folder (never the
        // name of a page file the document still names, which stays until the document is
        // rewritten).
        for (int32_t p = 1; p <= count; ++p) {
            std::string& name = names[size_t(p - 1)];
            if (!name.empty())
                continue;
            const char* source = m_doc->GetPath(p);
            std::string base = source != nullptr ? fs::path(source).filename().string() : std::string();
            if (!kv::mof::isPlainName(base) || base.empty())
                base = "page.tif";
            const std::string stem = fs::path(base).stem().string(), ext = fs::path(base).extension().string();
            name = base;
            for (int n = 2; used.count(name) != 0 || oldNames.count(name) != 0 || fs::exists(companion / name, ec);
                 ++n)
                name = stem + "_" + std::to_string(n) + ext;
            used.insert(name);
        }
        for (const std::string& name : names)
            if ((companion / name).string().size() >= 260)
                return -1;

        // The page files first, each replaced in one step; then the document that names them.
        fs::create_directories(companion, ec);
        for (int32_t p = 1; p <= count; ++p) {
            const std::string& name = names[size_t(p - 1)];
            const auto overwrite = oldNames.count(name) != 0 ? fo::Overwrite::Replace : fo::Overwrite::Fail;
            if (!fo::copyFile(m_outputFiles[size_t(p - 1)], companion / name, overwrite, fo::FolderSync::ByCaller))
                return -1;
        }
        (void)fo::syncFolder(companion);

        kv::mof::Document made;
        made.version = old.version;
        made.imageDocument = old.imageDocument;
        std::set<std::string> kept;
        for (int32_t p = 1; p <= count; ++p) {
            const std::string& name = names[size_t(p - 1)];
            std::string source;
            for (const kv::mof::Member& m : old.members)
                if (m.file == name)
                    source = m.source;
            if (source.empty()) {
                const char* from = m_doc->GetPath(p);
                source = from != nullptr ? fs::path(from).filename().string() : name;
            }
            made.members.push_back({name, source});
            kept.insert(name);
        }
        const int32_t current = m_doc->GetCurrent();
        made.current = current >= 1 && current <= count ? current : 1;
        // A page's own lines go with its page file; they name a page file the document no longer
        // has only when the page was deleted.
        for (const auto& [key, value] : old.extra) {
            if (key == kMofPageLinkKey || key == kMofThumbFixedPageKey) {
                const std::string file = value.substr(0, value.find('|'));
                if (kept.count(file) == 0)
                    continue;
            }
            made.extra.emplace_back(key, value);
        }
        const std::string page = kv::mof::formatDocument(made, document.stem().string(), companion.filename().string());
        if (!fo::writeFileAtomic(document, page))
            return -1;
        // Deleted pages' files and their thumbnails go last.
        for (const std::string& name : oldNames)
            if (kept.count(name) == 0) {
                (void)fo::removeFile(companion / name);
                (void)fo::removeFile(companion / kMofThumbFolder / (name + ".bmp"));
            }
        std::vector<std::string> files;
        for (const std::string& name : names)
            files.push_back((companion / name).string());
        adoptPageFiles(files);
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
        // A program killed after an output leaves its folder: the next output removes those that
        // no living program holds.
        static const kv::fileops::WorkFileNaming kOutputFolders{
            [](const std::string& name) { return name.size() == 9 && name.rfind("~SF", 0) == 0; }, {}};
        (void)kv::fileops::removeStaleWorkFolders(kv::paths::tempDir(), kOutputFolders);
        auto made = kv::fileops::createWorkFolder("~SF", kv::paths::tempDir());
        if (!made)
            return false;
        m_outputFolder = made->path.string();
        m_outputHold = std::move(made->lock);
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

    // ---- window events -----------------------------------------------------------------------------
    bool buttonDown(POINT at)
    {
        const int32_t page = pages::hitTestPage(at.x, at.y, m_scroll.x, m_scroll.y, m_grid.columns, GetPageCount());
        if (page == 0)
            return false;
        m_pressedPage = page;
        m_pressed = true;
        return true;
    }
    void buttonUp(POINT at, bool ctrl)
    {
        if (!m_pressed)
            return;
        const int32_t page = pages::hitTestPage(at.x, at.y, m_scroll.x, m_scroll.y, m_grid.columns, GetPageCount());
        if (page != 0 && page == m_pressedPage) {
            if (ctrl) {
                SelectPage(page); // a Ctrl-click never deselects
                ensureSelectedVisible();
            } else if (m_frame) {
                m_frame->SetPage(page);
            }
        }
        m_pressed = false;
        m_pressedPage = 0;
    }
    void killFocus()
    {
        m_pressed = false;
        m_pressedPage = 0;
    }
    bool key(UINT vk, UINT repeat, UINT flags, bool ctrl)
    {
        if (GetPageCount() == 0)
            return false;
        if (!ctrl) {
            const SIZE client{m_client.right - m_client.left, m_client.bottom - m_client.top};
            if (auto to = pages::scrollByKey(vk, m_scroll, m_grid.total, client)) {
                m_scroll = *to;
                return true;
            }
        }
        if (m_frame)
            m_frame->KeyDown(vk, repeat, flags);
        return false;
    }
    int32_t scanResult()
    {
        const std::string name =
            kv::profile::readString(kv::paths::runtimeDir() / "qvdg_scan.ini", "infomation", "filename", "", 259);
        if (m_scanTarget == 1 && m_frame != nullptr) {
            m_frame->OpenFile(name.c_str());
            recalcLayout();
        }
        return 1;
    }
    std::string tip(POINT at) const
    {
        const int32_t page = pages::hitTestPage(at.x, at.y, m_scroll.x, m_scroll.y, m_grid.columns,
                                                m_doc ? m_doc->GetPageCount() : 0);
        return page == 0 ? std::string() : std::to_string(page) + "ページ";
    }
    void setScroll(POINT position) { m_scroll = position; }
    void sized(SIZE client)
    {
        m_client = {0, 0, client.cx, client.cy};
        recalcLayout();
        ensureSelectedVisible();
    }
    CWnd* menuOwner() const { return m_hostMode == HOST_IMAGE_PROGRAM ? m_menuOwner : nullptr; }

    // The drop-position marker while a press lasts: a bar beside every cell, the one under the
    // cursor in the shadow colour (none over the pressed page itself), the others erasing.
    void dragTimer(QPainter& p, POINT cursor)
    {
        if (!m_pressed || m_pressedPage == 0)
            return;
        for (const pages::MarkerBar& bar : pages::dropMarkerBars(cursor.x, cursor.y, m_scroll.x, m_scroll.y,
                                                                 m_grid.columns, m_grid.rows, GetPageCount(),
                                                                 m_pressedPage))
            p.fillRect(QRect(bar.rect.left, bar.rect.top, bar.rect.right - bar.rect.left, bar.rect.bottom - bar.rect.top),
                       bar.shadow ? QColor(160, 160, 160) : QColor(240, 240, 240));
    }

    void paint(QPainter& p, const RECT& update)
    {
        const QRect area(update.left, update.top, update.right - update.left, update.bottom - update.top);
        const int32_t count = GetPageCount();
        if (count == 0) {
            p.fillRect(area, QColor(255, 255, 255)); // COLOR_WINDOW
            return;
        }
        p.fillRect(area, QColor(240, 240, 240)); // COLOR_BTNFACE
        const QRect painted = area.translated(m_scroll.x, m_scroll.y);
        const int32_t n = std::max(m_grid.columns, 1);
        for (int32_t page = 1; page <= count; ++page) {
            const int32_t cell = m_doc->GetNumber(page);
            const QRect box(((cell - 1) % n) * 150, ((cell - 1) / n) * 150, 170, 170);
            if (!box.intersects(painted))
                continue;
            HGLOBAL dib = thumbnail(page);
            if (dib == 0)
                return; // the next paint tries again
            const QImage image = pages::imageOfDib(dib);
            BITMAPINFOHEADER h{};
            std::memcpy(&h, GlobalLock(dib), sizeof h);
            GlobalUnlock(dib);
            GlobalFree(dib);
            const SIZE shown = pages::thumbnailDisplaySize(h.biWidth, std::abs(h.biHeight), h.biXPelsPerMeter,
                                                           h.biYPelsPerMeter);
            const POINT at = pages::thumbnailOrigin(cell, n, shown.cx, shown.cy);
            const QRect target(at.x - m_scroll.x, at.y - m_scroll.y, shown.cx, shown.cy);
            if (m_doc->IsSelected(page))
                p.fillRect(target.adjusted(-8, -8, 8, 8), QColor(160, 160, 160)); // COLOR_BTNSHADOW
            p.drawImage(target, image);
        }
    }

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

    HRESULT createCompanions(bool readPlugins, HWND owner)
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
        if (m_io->Open(owner, m_hostTitle.c_str(), 0) == 0) {
            const DWORD lastError = GetLastError();
            if (!readPlugins || lastError != DWORD(ERROR_MOD_NOT_FOUND)) {
                const HRESULT failed = ioResult();
                releaseAll();
                return FAILED(failed) ? failed : E_FAIL;
            }
        }
        int32_t count = 0;
        if (m_output->Open(owner, m_hostTitle.c_str(), 0, &count) == 0) {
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
    void windowChanged()
    {
        if (m_wnd != nullptr)
            pages::viewWindowChanged(*m_wnd);
    }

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
        if (annotatedPage(info.path, info.page, info.annotationSize > 0) && !drawThumbMarks(page, info, made)) {
            GlobalFree(made);
            return 0;
        }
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

    // The page's marks painted onto its thumbnail at the thumbnail's zoom. The document keeps the
    // resolutions and sizes but no pointers to the marks, which are freed here.
    bool drawThumbMarks(int32_t page, const IMG_PAGEIO& info, HGLOBAL thumb)
    {
        auto dpiOf = [](int32_t pelsPerMeter) {
            const int32_t dpi = int32_t(int64_t(pelsPerMeter) * 100 / 3937);
            return int64_t(pelsPerMeter) * 1000 / 3937 % 10 > 4 ? dpi + 1 : dpi;
        };
        const int32_t dpiX = dpiOf(info.header.biXPelsPerMeter), dpiY = dpiOf(info.header.biYPelsPerMeter);
        const int32_t fullWidth = info.header.biWidth, fullHeight = std::abs(info.header.biHeight);
        int32_t error = 0;
        if (FAILED(LoadMarks(0, info.path, info.page, &error)))
            return false;
        std::vector<const ANNOT_MARK*> marks;
        for (const auto& m : m_marks)
            if (drawableKind(m->kind))
                marks.push_back(m.get());
        const int32_t values[4] = {dpiX, dpiY, fullWidth, fullHeight};
        m_doc->SetPageData(0, page, values, nullptr);
        m_doc->SetValue(page, 1);
        BITMAPINFOHEADER h{};
        std::memcpy(&h, GlobalLock(thumb), sizeof h);
        GlobalUnlock(thumb);
        const int32_t zoom = fullWidth > 0 ? int32_t(int64_t(h.biWidth) * pages::kZoom100 / fullWidth) : pages::kZoom100;
        const bool drawn = pages::DrawMarksOnDib(thumb, marks.data(), int(marks.size()), zoom, dpiX, dpiY,
                                          RECT{0, 0, fullWidth, fullHeight});
        m_marks.clear();
        m_doc->SetDataCount(page, 0);
        return drawn;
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
    bool m_pressed = false;
    bool m_attached = false;
    HWND m_attachedWindow = 0;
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
    pages::PendingMarks m_pending;
    bool m_unreadMarks = false; // the block of the marks in hand held more than were read
    std::string m_outputFolder;
    kv::fileops::WorkFileLock m_outputHold;   // the output folder's, and the upload folder's
    kv::fileops::WorkFileLock m_uploadHold;
    std::vector<std::string> m_outputFiles;
    int32_t m_splitCount = 0;
    int32_t m_joinCount = 0;
    int32_t m_ftpRange = 1;
    int32_t m_scanTarget = 0;
    // The scan request handed to the scanner binding.
    struct ScanRequest {
        int32_t value1 = 0, value2 = 0, value3 = 0, startNumber = 0, value5 = 0, value6 = 0;
        int32_t value7 = 0, value8 = 0, value9 = 0;
        int32_t options[3] = {};
        int32_t zero[4] = {};
        char fileName[260] = {};
        char folder[260] = {};
        char baseName[260] = {};
    } m_scan;
    LAUNCH_SETTING m_launch{};
    OUTPUT_FORMAT m_launchFormat{};
    std::unique_ptr<kv::ui::mfc::Wnd> m_wnd;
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

PendingMarks* pendingMarksOf(IThumbView* view) { return static_cast<CThumbView*>(view)->pending(); }
void pendingMarksSaved(IThumbView* view, const std::string& path)
{
    if (view != nullptr)
        static_cast<CThumbView*>(view)->pending()->dropFile(path);
}
bool pageListButtonDown(IThumbView* view, POINT client) { return static_cast<CThumbView*>(view)->buttonDown(client); }
void pageListButtonUp(IThumbView* view, POINT client, bool ctrl) { static_cast<CThumbView*>(view)->buttonUp(client, ctrl); }
void pageListKillFocus(IThumbView* view) { static_cast<CThumbView*>(view)->killFocus(); }
bool pageListKey(IThumbView* view, UINT key, UINT repeat, UINT flags, bool ctrl)
{
    return static_cast<CThumbView*>(view)->key(key, repeat, flags, ctrl);
}
int32_t pageListScanResult(IThumbView* view) { return static_cast<CThumbView*>(view)->scanResult(); }
std::string pageListTip(IThumbView* view, POINT client) { return static_cast<CThumbView*>(view)->tip(client); }
void setPageListScroll(IThumbView* view, POINT position) { static_cast<CThumbView*>(view)->setScroll(position); }
void pageListSized(IThumbView* view, SIZE client) { static_cast<CThumbView*>(view)->sized(client); }
CWnd* pageListMenuOwner(IThumbView* view) { return static_cast<CThumbView*>(view)->menuOwner(); }
void pageListDragTimer(IThumbView* view, QPainter& painter, POINT cursor)
{
    static_cast<CThumbView*>(view)->dragTimer(painter, cursor);
}
void paintPageList(IThumbView* view, QPainter& painter, const RECT& update)
{
    static_cast<CThumbView*>(view)->paint(painter, update);
}

} // namespace pages
} // namespace ostcimgi
