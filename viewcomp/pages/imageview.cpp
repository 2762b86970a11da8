// The page view object: one page of the document at a chosen scale, with its annotation marks.
// Its window (made by CreateCWnd under a parent window) hands its paint and input to the functions
// of thumbview.h; the object keeps the window size that SetWindowPos gives it for fitting.
#include "viewcomp/pages/thumbview.h"

#include "viewcomp/frame/objects_p.h"
#include "viewcomp/pages/layout.h"
#include "viewcomp/pages/markdraw.h"
#include "viewcomp/pages/viewwindow.h"

#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/base/winerror.h"
#include "platform/com/winerror.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/memory.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostcimgi {
namespace {

constexpr IID kImageViewIids[] = {IID_IImageView, IID_IImageView2, IID_IImageView3, IID_IImageWindow};

constexpr int32_t kAnnotationTag = 32932;

bool editableKind(uint8_t kind)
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

void freeBlock(HGLOBAL& block)
{
    if (block != 0)
        GlobalFree(block);
    block = 0;
}

class CImageView final : public ComObject<IImageView> {
public:
    CImageView() : ComObject(kImageViewIids) {}
    ~CImageView() override
    {
        m_wnd.reset(); // the window paints from the page: it goes first
        if (m_io != nullptr) {
            m_io->Close();
            m_io->Release();
        }
        freeBlock(m_image);
        freeBlock(m_reduced);
    }

    // ---- window ------------------------------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE CreateCWnd(const char* name, DWORD style, int32_t x, int32_t y, int32_t width,
                                         int32_t height, CWnd* parent, UINT, CWnd** out) override
    {
        if (out != nullptr)
            *out = nullptr;
        if (m_wnd != nullptr)
            return E_FAIL;
        if (m_io == nullptr) {
            const HRESULT hr = CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&m_io));
            if (FAILED(hr))
                return hr;
        }
        m_window = {width, height};
        if (parent != nullptr) {
            m_wnd = pages::createPageViewWindow(this, parent, style, RECT{x, y, x + width, y + height});
            if (m_wnd == nullptr)
                return E_FAIL;
            m_wnd->SetWindowText(name != nullptr ? name : "");
            if (out != nullptr)
                *out = reinterpret_cast<CWnd*>(m_wnd.get());
        }
        return openIo();
    }
    HRESULT STDMETHODCALLTYPE CreateHWND(const char* name, DWORD style, int32_t x, int32_t y, int32_t width,
                                         int32_t height, HWND parent, UINT id, HWND* out) override
    {
        CWnd* parentWnd = parent != 0 ? reinterpret_cast<CWnd*>(kv::ui::mfc::Wnd::FromHandle(parent)) : nullptr;
        const HRESULT hr = CreateCWnd(name, style, x, y, width, height, parentWnd, id, nullptr);
        if (out != nullptr)
            *out = m_wnd != nullptr ? m_wnd->GetSafeHwnd() : 0;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE AttachWindow(HWND window) override
    {
        if (window == 0) {
            m_attached = false;
            return S_OK;
        }
        if (m_attached)
            return E_FAIL;
        if (m_io == nullptr) {
            const HRESULT hr = CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&m_io));
            if (FAILED(hr))
                return hr;
        }
        m_attached = true;
        (void)openIo();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Nop6(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE ShowWindow(int32_t command) override
    {
        if (m_wnd != nullptr)
            m_wnd->ShowWindow(command);
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetWindowPos(HWND, int32_t x, int32_t y, int32_t width, int32_t height,
                                           UINT flags) override
    {
        m_window = {width, height};
        if (m_wnd != nullptr) {
            m_wnd->MoveWindow(x, y, width, height);
            if (flags & 0x0040) // SWP_SHOWWINDOW
                m_wnd->ShowWindow(SW_SHOW);
            else if (flags & 0x0080) // SWP_HIDEWINDOW
                m_wnd->ShowWindow(SW_HIDE);
            pages::viewWindowChanged(*m_wnd);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWindowRect(RECT* out) override
    {
        if (out)
            *out = {0, 0, m_window.cx, m_window.cy};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientRect(RECT* out) override { return GetWindowRect(out); }
    HRESULT STDMETHODCALLTYPE InvalidateView(const RECT*, BOOL) override
    {
        if (m_pageShown < 1)
            m_display = {0, 0};
        if (m_wnd != nullptr)
            pages::viewWindowChanged(*m_wnd);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPageShown(const char* name, int32_t flag) override
    {
        m_pageName = name ? std::string(name, strnlen(name, 259)) : std::string();
        m_pageShown = flag;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE FitToWindow(int32_t type) override
    {
        if (type == 0)
            return 0;
        const auto scale = fitScale(type);
        if (!scale)
            return E_FAIL;
        return SetScale(1, *scale);
    }
    HRESULT STDMETHODCALLTYPE SetScale(int32_t type, int32_t value) override
    {
        if (type == m_requestType && value == m_requestValue)
            return 0;
        switch (type) {
        case 0:
            freeBlock(m_reduced);
            m_scale = pages::kFullScale;
            break;
        case 1:
            if (value < pages::kFullScale) {
                HGLOBAL reduced = 0;
                if (m_image != 0) {
                    reduced = reduceHeld(m_image, value);
                    if (reduced == 0)
                        return E_OUTOFMEMORY;
                }
                freeBlock(m_reduced);
                m_reduced = reduced;
            } else {
                freeBlock(m_reduced);
            }
            m_scale = value;
            break;
        case 2: {
            const auto scale = pages::scaleOfStep(value);
            if (!scale)
                return E_INVALIDARG;
            // A reduced image left from an earlier request would be enlarged instead of the page.
            freeBlock(m_reduced);
            m_scale = *scale;
            break;
        }
        case 3: break;
        case 4:
            freeBlock(m_image);
            freeBlock(m_reduced);
            m_scale = 0;
            m_requestType = type;
            m_requestValue = value;
            return 0;
        default: return E_FAIL;
        }
        m_requestType = type;
        m_requestValue = value;
        computeDisplay();
        return 0;
    }
    HRESULT STDMETHODCALLTYPE GetScale(int32_t* type, int32_t* value) override
    {
        if (type)
            *type = m_requestType;
        if (value)
            *value = m_requestValue;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetFitMode(int32_t value) override
    {
        m_fitMode = value;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE GetFitMode(int32_t* value) override
    {
        if (value)
            *value = m_fitMode;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE GetEffectiveScale(int32_t* value) override
    {
        if (value)
            *value = m_scale;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE Nop19(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE Nop20() override { return 0; }
    HRESULT STDMETHODCALLTYPE Nop21(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE Nop22() override { return 0; }

    HRESULT STDMETHODCALLTYPE SetFileInfo(IMG_PAGEIO* r) override
    {
        if (r == nullptr || m_io == nullptr)
            return E_POINTER;
        freeBlock(m_image);
        freeBlock(m_reduced);
        if (r->dib != 0 || m_scale < pages::kFullScale) {
            m_image = r->dib;
            r->dib = 0;
        } else if (m_io->GetPageDib(r, &m_image) == 0) {
            return ioError();
        }
        if (m_scale < pages::kFullScale) {
            IMG_PAGEIO reduce = *r;
            reduce.dib = 0;
            reduce.reductionMode = 1;
            reduce.reductionStep = int32_t(int64_t(m_scale) * 10 / 256);
            if (m_io->GetPageDib(&reduce, &m_reduced) == 0)
                return ioError();
        }
        if (r->dib != 0) {
            GlobalFree(r->dib);
            r->dib = 0;
        }
        m_marks.clear();
        IMG_PAGEIO info{};
        std::memcpy(info.path, r->path, sizeof info.path);
        info.page = r->page;
        m_io->GetFileInfo(&info);
        m_pageSize = {info.header.biWidth, std::abs(info.header.biHeight)};
        m_resolution = {info.header.biXPelsPerMeter, info.header.biYPelsPerMeter};
        const int32_t rotation = r->reserved1[1];
        if (rotation == 90 || rotation == 270) {
            std::swap(m_pageSize.cx, m_pageSize.cy);
            std::swap(m_resolution.cx, m_resolution.cy);
        }
        computeDisplay();
        if (info.annotationSize == 0)
            return 0;
        int32_t error = 0;
        if (FAILED(LoadMarks(0, r->path, r->page, &error)))
            return HRESULT_FROM_WIN32(DWORD(error));
        if (rotation != 0)
            for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it)
                if (it->editable && turn(1, rotation, *it) != S_OK)
                    return E_FAIL; // a mark whose image cannot be turned: reported, not hidden
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetCommandWindow(CWnd* window) override
    {
        m_commandWindow = window;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetHostMode(int32_t mode) override
    {
        switch (mode) {
        case HOST_IMAGE_PLUGIN: m_hostTitle = "Ostrel Image Plugin"; break;
        case HOST_SCAN_PLUGIN:
        case HOST_SCAN_PLUGIN_VIEW: m_hostTitle = "Orlenta スキャナオプション\u3000プラグイン"; break;
        case HOST_SCAN_VIEWER: m_hostTitle = "Orlenta スキャナオプション イメージビューア"; break;
        case HOST_IMAGE_PROGRAM: m_hostTitle = "Kelvara Pro Image"; break;
        default: return 0;
        }
        m_hostMode = mode;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE GetPageSize(int32_t* width, int32_t* height) override
    {
        if (width)
            *width = m_pageSize.cx;
        if (height)
            *height = m_pageSize.cy;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetFrame(IImageFrame* frame) override
    {
        m_frame = frame;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE ResetScroll(int32_t) override
    {
        m_scroll = {0, 0};
        if (m_wnd != nullptr)
            pages::viewWindowChanged(*m_wnd);
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetDefaultScale(int32_t* scale, IMG_PAGEIO* r) override
    {
        const int32_t s = pages::defaultScale(r ? r->header.biXPelsPerMeter : 0);
        SetScaleEx(1, s, r);
        if (scale)
            *scale = s;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE TurnPage(IMG_PAGEIO* r) override
    {
        if (r == nullptr || m_io == nullptr)
            return E_POINTER;
        r->reserved1[6] = 0; // the document flags field at 344
        const int32_t angle = r->reserved1[1];
        HGLOBAL* target = nullptr;
        if (m_image != 0 && m_requestValue >= pages::kFullScale)
            target = &m_image;
        else if (m_reduced != 0 && m_requestValue < pages::kFullScale)
            target = &m_reduced;
        if (target != nullptr) {
            IMG_PAGEIO turn = *r;
            turn.path[0] = '\0';
            turn.dib = *target;
            HGLOBAL turned = 0;
            if (m_io->GetPageDib(&turn, &turned) == 0)
                return ioError();
            GlobalFree(*target);
            *target = turned;
        }
        for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it)
            if (it->editable && this->turn(0, angle, *it) != S_OK)
                return E_FAIL; // the sizes stay as they were, and the caller learns of it
        if (angle == 90 || angle == 270) {
            std::swap(m_pageSize.cx, m_pageSize.cy);
            std::swap(m_resolution.cx, m_resolution.cy);
        }
        computeDisplay();
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetScaleEx(int32_t type, int32_t value, IMG_PAGEIO* r) override
    {
        if (type != 1 || r == nullptr) {
            if (type == 0 || type == 4)
                freeBlock(m_reduced);
            if (type == 4) {
                m_scale = 0;
                m_requestType = type;
                m_requestValue = value;
                return 0;
            }
            return SetScale(type, value);
        }
        if (m_io == nullptr)
            return E_FAIL;
        IMG_PAGEIO load = *r;
        load.dib = 0;
        if (value < pages::kFullScale) {
            load.reductionMode = 1;
            load.reductionStep = int32_t(int64_t(value) * 10 / 256);
            HGLOBAL reduced = 0;
            if (m_io->GetPageDib(&load, &reduced) == 0)
                return ioError();
            freeBlock(m_reduced);
            m_reduced = reduced;
        } else {
            freeBlock(m_reduced);
            load.reductionMode = 0;
            load.reductionStep = 0;
            HGLOBAL full = 0;
            if (m_io->GetPageDib(&load, &full) == 0)
                return ioError();
            freeBlock(m_image);
            m_image = full;
        }
        m_scale = value;
        m_requestType = type;
        m_requestValue = value;
        computeDisplay();
        return 0;
    }
    HRESULT STDMETHODCALLTYPE FitToWindowEx(int32_t type, IMG_PAGEIO* r) override
    {
        if (type == 0)
            return 0;
        const auto scale = fitScale(type);
        if (!scale)
            return E_FAIL;
        return SetScaleEx(1, *scale, r);
    }

    // ---- marks -------------------------------------------------------------------------------------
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
        IMG_PAGEIO r{};
        std::strncpy(r.path, path, sizeof r.path - 1);
        r.page = page;
        r.mode = 2;
        r.reserved4[2] = kAnnotationTag; // the tag number at 460
        HGLOBAL block = 0;
        if (error)
            *error = 0;
        if (m_io->LoadPageDib(&r, &block) == 0 || block == 0 || r.annotationSize <= 0) {
            if (block != 0)
                GlobalFree(block);
            return 0;
        }
        ANNOT_MARK* read[kMaxMarks] = {};
        int count = 0;
        // The block is taken over by the codec and freed in every case.
        if (ReadAnnotationBlock(block, uint32_t(r.annotationSize), read, &count, AnnotKitService(), &m_unreadMarks) != 0)
            return 0;
        for (int i = 0; i < count; ++i)
            m_marks.push_back({std::unique_ptr<ANNOT_MARK>(read[i]), editableKind(read[i]->kind)});
        return 0;
    }
    // Writes the marks back as page `page`'s block. The file is rebuilt page by page into a sibling
    // that then replaces it, so that the other pages keep their images and blocks; a page left
    // without marks loses its block (else deleted marks would come back on the next reading).
    HRESULT STDMETHODCALLTYPE SaveMarks(int32_t, const char* path, int32_t page, int32_t* error,
                                        const int32_t* formatId, const int32_t* serial) override
    {
        if (formatId)
            m_formatId = *formatId;
        if (serial)
            m_serial = *serial;
        auto fail = [&](int32_t code) {
            if (error)
                *error = code;
            return E_FAIL;
        };
        struct stat st{};
        if (path == nullptr || *path == '\0' || page < 1 || m_io == nullptr)
            return fail(-1);
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            return fail(-1);
        // The page's block held more marks than could be read: written back, the rest would be lost.
        if (m_unreadMarks)
            return fail(1065);
        IMG_PAGEIO first{};
        std::strncpy(first.path, path, sizeof first.path - 1);
        first.page = 1;
        if (m_io->GetFileInfo(&first) == 0 || page > first.totalPages)
            return fail(-1);
        const int32_t total = first.totalPages;

        HGLOBAL block = 0;
        uint32_t length = 0;
        if (!m_marks.empty()) {
            std::vector<ANNOT_MARK*> list;
            for (Mark& m : m_marks) {
                if (m.mark->kind == MARK_IMAGE || m.mark->kind == MARK_OUTLINED_IMAGE)
                    m.mark->saveImage = m.mark->image;
                list.push_back(m.mark.get());
            }
            if (WriteAnnotationBlock(list.data(), int(list.size()), &block, &length) != 0)
                return fail(-1);
        }

        IMG_FORMATDESC* tiff = nullptr;
        if (m_io->FindFormatById(20, &tiff) == 0) {
            freeBlock(block);
            return fail(m_io->GetLastError());
        }
        std::vector<IMG_PAGEIO> rebuilt(static_cast<size_t>(total));
        auto freePages = [&] {
            for (IMG_PAGEIO& r : rebuilt) {
                freeBlock(r.dib);
                if (r.annotation != 0 && r.annotation != HGLOBAL(0xFFFFFFFFu))
                    GlobalFree(r.annotation);
            }
        };
        int32_t code = 0;
        for (int32_t i = 1; i <= total && code == 0; ++i) {
            IMG_PAGEIO& r = rebuilt[size_t(i - 1)];
            std::strncpy(r.path, path, sizeof r.path - 1);
            r.page = i;
            HGLOBAL dib = 0;
            if (m_io->GetFileInfo(&r) == 0 || m_io->GetPageDib(&r, &dib) == 0) {
                code = m_io->GetLastError();
                break;
            }
            r.dib = dib;
            r.annotation = HGLOBAL(0xFFFFFFFFu);
            r.annotationSize = 0;
            if (i == page) {
                if (block != 0) {
                    r.annotation = block;
                    r.annotationSize = int32_t(length);
                    block = 0;
                }
                continue;
            }
            IMG_PAGEIO tag{};
            std::strncpy(tag.path, path, sizeof tag.path - 1);
            tag.page = i;
            tag.mode = 2;
            tag.reserved4[2] = kAnnotationTag;
            HGLOBAL raw = 0;
            if (m_io->LoadPageDib(&tag, &raw) != 0 && raw != 0 && raw != HGLOBAL(0xFFFFFFFFu) &&
                tag.annotationSize > 0) {
                r.annotation = raw;
                r.annotationSize = tag.annotationSize;
            } else if (raw != 0 && raw != HGLOBAL(0xFFFFFFFFu)) {
                GlobalFree(raw);
            }
        }
        freeBlock(block);
        if (code != 0) {
            freePages();
            return fail(code);
        }
        // The sibling is made exclusively under a fresh name, so no other file is ever overwritten.
        std::string sibling = (std::filesystem::path(path).parent_path() / ".~kvmarksXXXXXX.tif").string();
        const int fd = ::mkstemps(sibling.data(), 4);
        if (fd < 0) {
            freePages();
            return fail(-1);
        }
        ::close(fd);
        const int32_t saved = m_io->SaveDocument(sibling.c_str(), tiff, total, rebuilt.data());
        freePages();
        if (saved == 0) {
            ::unlink(sibling.c_str());
            return fail(m_io->GetLastError());
        }
        ::chmod(sibling.c_str(), st.st_mode & 07777); // the document keeps its permissions
        if (::rename(sibling.c_str(), path) != 0) {
            ::unlink(sibling.c_str());
            return fail(-1);
        }
        if (error)
            *error = 0;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE GetProperty(int32_t, void*, int32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProperty(int32_t, const void*, int32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ApplyProperty(int32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ChangeZOrder(int32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbView(IThumbView* thumbView) override
    {
        m_thumbView = thumbView;
        return 0;
    }

    pages::PageViewState state() const
    {
        int32_t editable = 0;
        for (const Mark& m : m_marks)
            editable += m.editable ? 1 : 0;
        return {m_display, int32_t(m_marks.size()), editable, m_reduced != 0};
    }

private:
    struct Mark {
        std::unique_ptr<ANNOT_MARK> mark;
        bool editable;
    };

    HRESULT openIo()
    {
        SetLastError(0);
        // The window, when there is one, owns what the file I/O object shows.
        if (m_io->Open(m_wnd != nullptr ? m_wnd->GetSafeHwnd() : 0, m_hostTitle.c_str(), 0) != 0)
            return S_OK;
        if (GetLastError() == DWORD(ERROR_MOD_NOT_FOUND))
            return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        const int32_t code = m_io->GetLastError();
        m_io->Release();
        m_io = nullptr;
        return HRESULT_FROM_WIN32(DWORD(code));
    }

    // A failure of the file I/O object as a result; one it gives no code for is still a failure.
    HRESULT ioError()
    {
        const int32_t code = m_io ? m_io->GetLastError() : 0;
        return code != 0 ? HRESULT_FROM_WIN32(DWORD(code)) : E_FAIL;
    }

    // The page image reduced to `scale` (below 100 %) by area, as the imaging kit resamples.
    static HGLOBAL reduceHeld(HGLOBAL image, int32_t scale)
    {
        const SIZE_T size = GlobalSize(image);
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(image));
        if (bytes == nullptr)
            return 0;
        BITMAPINFOHEADER h{};
        std::memcpy(&h, bytes, sizeof h);
        const int64_t w = std::max<int64_t>(1, int64_t(h.biWidth) * scale / pages::kFullScale);
        const int64_t hh = std::max<int64_t>(1, int64_t(std::abs(h.biHeight)) * scale / pages::kFullScale);
        auto reduced = kv::imagekit::resize(std::span<const uint8_t>(bytes, size), w, hh, kv::imagekit::ResizeMode::Area);
        GlobalUnlock(image);
        if (!reduced)
            return 0;
        HGLOBAL out = GlobalAlloc(GMEM_MOVEABLE, reduced->size());
        if (out == 0)
            return 0;
        std::memcpy(GlobalLock(out), reduced->data(), reduced->size());
        GlobalUnlock(out);
        return out;
    }

    HRESULT turn(int mode, int angle, Mark& m)
    {
        HRESULT error = S_OK;
        return TurnMark(mode, angle, m.mark.get(), m_pageSize.cx, m_pageSize.cy, AnnotKitService(), &error);
    }

    void computeDisplay()
    {
        HGLOBAL source = m_reduced != 0 ? m_reduced : m_image;
        if (source == 0) {
            m_display = {0, 0};
            return;
        }
        BITMAPINFOHEADER h{};
        std::memcpy(&h, GlobalLock(source), sizeof h);
        GlobalUnlock(source);
        m_display = pages::pageDisplaySize(h.biWidth, std::abs(h.biHeight), m_resolution.cx, m_resolution.cy, m_scale);
    }

    std::optional<int32_t> fitScale(int32_t type) const
    {
        pages::FitWindow w;
        w.width = m_window.cx;
        w.height = m_window.cy;
        return pages::fitScale(type, w, m_pageSize.cx, m_pageSize.cy, m_resolution.cx, m_resolution.cy);
    }

public:
    // ---- window layer ------------------------------------------------------------------------------
    // The page at its display size from the scroll position, the face colour beside it, and the
    // editable marks over it, limited to the page.
    void paint(QPainter& p, const RECT& client)
    {
        const QRect area(client.left, client.top, client.right - client.left, client.bottom - client.top);
        if (m_pageShown < 1) {
            p.fillRect(area, QColor(255, 255, 255)); // COLOR_WINDOW
            return;
        }
        const QRect shown(-m_scroll.x, -m_scroll.y, m_display.cx, m_display.cy);
        const HGLOBAL source = m_scale < pages::kFullScale && m_reduced != 0 ? m_reduced : m_image;
        const QImage image = pages::imageOfDib(source);
        if (!image.isNull())
            p.drawImage(shown, image);
        for (const QRect& r : (QRegion(area) - QRegion(shown)))
            p.fillRect(r, QColor(240, 240, 240)); // COLOR_BTNFACE
        if (m_scale <= 0 || m_marks.empty())
            return;
        auto dpiOf = [](int32_t pelsPerMeter) {
            return int32_t(int64_t(pelsPerMeter) * 100 / 3937 + (int64_t(pelsPerMeter) * 1000 / 3937 % 10 >= 5 ? 1 : 0));
        };
        // The visible part of the page in page pixels.
        const auto toPage = [&](int32_t v) { return int32_t(int64_t(v) * pages::kFullScale / m_scale); };
        const RECT limit{toPage(m_scroll.x), toPage(m_scroll.y), toPage(m_scroll.x + area.width()),
                         toPage(m_scroll.y + area.height())};
        p.save();
        p.setClipRect(shown.intersected(area));
        p.translate(-m_scroll.x, -m_scroll.y);
        for (const Mark& m : m_marks) {
            if (!m.editable)
                continue;
            RECT r = m.mark->bounds;
            if (m.mark->kind == MARK_LINE || m.mark->kind == MARK_FREEHAND || m.mark->kind == MARK_RECT) {
                const int32_t grow = m.mark->lineWidth / 2 + 1;
                r = {r.left - grow, r.top - grow, r.right + grow, r.bottom + grow};
            }
            if (r.right < limit.left || r.left > limit.right || r.bottom < limit.top || r.top > limit.bottom)
                continue;
            pages::DrawMark(p, *m.mark, m_scale, dpiOf(m_resolution.cx), dpiOf(m_resolution.cy), limit);
        }
        p.restore();
    }

    // Scroll keys by the page and line steps (a tenth and a fortieth of the display size);
    // everything else goes to the frame.
    bool key(UINT vk, UINT repeat, UINT flags, bool ctrl)
    {
        if (m_pageShown < 1)
            return false;
        if (!ctrl) {
            int32_t dx = 0, dy = 0;
            switch (vk) {
            case 0x21: dy = -m_display.cy / 10; break;
            case 0x22: dy = m_display.cy / 10; break;
            case 0x26: dy = -m_display.cy / 40; break;
            case 0x28: dy = m_display.cy / 40; break;
            case 0x25: dx = -m_display.cx / 40; break;
            case 0x27: dx = m_display.cx / 40; break;
            default: break;
            }
            if (vk >= 0x21 && vk <= 0x28 && vk != 0x23 && vk != 0x24) {
                auto move = [](int32_t at, int32_t by, int32_t content, int32_t room) {
                    return content <= room ? 0 : std::clamp(at + by, 0, content - room);
                };
                m_scroll = {move(m_scroll.x, dx, m_display.cx, m_window.cx), move(m_scroll.y, dy, m_display.cy, m_window.cy)};
                return true;
            }
        }
        if (m_frame)
            m_frame->KeyDown(vk, repeat, flags);
        return false;
    }
    POINT scroll() const { return m_scroll; }
    void setScroll(POINT at) { m_scroll = at; }
    CWnd* menuOwner() const { return m_hostMode == HOST_IMAGE_PROGRAM ? m_commandWindow : nullptr; }

private:
    IImageFileIo* m_io = nullptr;
    IImageFrame* m_frame = nullptr;
    IThumbView* m_thumbView = nullptr;
    CWnd* m_commandWindow = nullptr;
    bool m_attached = false;
    int32_t m_hostMode = 0;
    std::string m_hostTitle;
    int32_t m_pageShown = 0;
    std::string m_pageName;
    HGLOBAL m_image = 0;
    HGLOBAL m_reduced = 0;
    SIZE m_pageSize{0, 0};
    SIZE m_resolution{0, 0};
    SIZE m_display{0, 0};
    SIZE m_window{0, 0};
    POINT m_scroll{0, 0};
    int32_t m_requestType = 1;
    int32_t m_requestValue = pages::kFullScale;
    int32_t m_scale = pages::kFullScale;
    int32_t m_fitMode = 0;
    int32_t m_formatId = 0;
    int32_t m_serial = 0;
    std::vector<Mark> m_marks; // file order; the editable flag splits drawable from kept marks
    bool m_unreadMarks = false; // the block of the marks in hand held more than were read
    std::unique_ptr<kv::ui::mfc::Wnd> m_wnd;
};

} // namespace

HRESULT CreateImageView(REFIID riid, void** ppv)
{
    return createObject(riid, IID_IImageView, ppv, [] { return static_cast<IImageView*>(new CImageView); });
}

namespace pages {
PageViewState pageViewState(IImageView* view)
{
    return static_cast<CImageView*>(view)->state();
}
void paintPageView(IImageView* view, QPainter& painter, const RECT& client)
{
    static_cast<CImageView*>(view)->paint(painter, client);
}
bool pageViewKey(IImageView* view, UINT key, UINT repeat, UINT flags, bool ctrl)
{
    return static_cast<CImageView*>(view)->key(key, repeat, flags, ctrl);
}
POINT pageViewScroll(IImageView* view) { return static_cast<CImageView*>(view)->scroll(); }
void setPageViewScroll(IImageView* view, POINT position) { static_cast<CImageView*>(view)->setScroll(position); }
CWnd* pageViewMenuOwner(IImageView* view) { return static_cast<CImageView*>(view)->menuOwner(); }
bool pageViewMouse(IImageView*, PageViewMouse, UINT, POINT) { return false; }
void setPageViewWidget(IImageView*, QWidget*) {}
} // namespace pages

} // namespace ostcimgi
