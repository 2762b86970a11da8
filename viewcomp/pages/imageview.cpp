// The page view object: one page of the document at a chosen scale, with its annotation marks.
// Its window (made by CreateCWnd under a parent window) hands its paint and input to the functions
// of thumbview.h; the object keeps the window size that SetWindowPos gives it for fitting.
#include "viewcomp/pages/thumbview.h"

#include "viewcomp/frame/objects_p.h"
#include "viewcomp/pages/layout.h"
#include "viewcomp/pages/markdraw.h"
#include "viewcomp/pages/markedit.h"
#include "viewcomp/pages/packedimage.h"
#include "viewcomp/pages/viewwindow.h"

#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/base/winerror.h"
#include "platform/com/winerror.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPolygon>
#include <QRegion>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostcimgi {
namespace {

// Shows one page of a document at a chosen scale and lets the user draw, select, move, resize and
// edit marks on it. SetFileInfo reads the page and its marks through m_io, which CreateCWnd or
// AttachWindow must have opened. The scale methods hold a full or reduced bitmap, and
// computeDisplay derives the size shown. Mouse input becomes page pixels, is kept as drag state
// from press to release, and then changes the marks. flushMarks sets edited marks aside before
// another page replaces them; SaveMarks writes the marks in hand into the file.
constexpr IID kImageViewIids[] = {IID_IImageView, IID_IImageView2, IID_IImageView3, IID_IImageWindow};

// LoadMarks asks for the page's block under this tag, and SaveMarks uses the same tag to carry
// over the blocks of the other pages. Both requests must name the same tag, or a rebuilt file
// would lose marks.
constexpr int32_t kAnnotationTag = 32932;

// Splits the kinds that can be drawn, selected and changed from those that are merely kept. A mark
// of another kind, such as MARK_OUTLINED_IMAGE, stays in m_marks so that makeBlock writes it back.
// A kind added here should also be checked against the cases of ApplyProperty.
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

// Sets the handle to 0 after freeing, so calling it again on the same variable does nothing.
void freeBlock(HGLOBAL& block)
{
    if (block != 0)
        GlobalFree(block);
    block = 0;
}

// The in-place edit of a text mark: a multi-line edit over the page view. Tab and DEL are
// swallowed; with auto-size the edit grows to its text after every typed character and Enter.
class CAnnotTextEdit final : public QPlainTextEdit {
public:
    CAnnotTextEdit(QWidget* parent, std::function<void()> grow, std::function<void(UINT)> command)
        : QPlainTextEdit(parent), m_grow(std::move(grow)), m_command(std::move(command))
    {
        setObjectName(QStringLiteral("CAnnotTextEdit"));
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFrameShape(QFrame::Box);
    }
    bool autoSize = false;
    bool modified = false; // also set when the view changes the edit's font

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        const QString typed = e->text();
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, so both are named. DEL is
        // recognised by the character it types, 127.
        if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab || typed == QString(QChar(127)))
            return;
        // The base class takes the key first, so that m_grow measures the text with the new
        // character already in it.
        QPlainTextEdit::keyPressEvent(e);
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        // Control characters are left out: Backspace types character 8, which is below 32, so the
        // edit does not shrink when text is deleted.
        const bool printable = !typed.isEmpty() && typed.at(0).unicode() >= 32 && typed.at(0).unicode() != 127;
        if (enter || (autoSize && printable))
            m_grow();
    }
    void contextMenuEvent(QContextMenuEvent* e) override
    {
        QMenu menu(this);
        menu.addAction(QStringLiteral("元に戻す(&U)"), this, &QPlainTextEdit::undo);
        menu.addSeparator();
        menu.addAction(QStringLiteral("切り取り(&T)"), this, &QPlainTextEdit::cut);
        menu.addAction(QStringLiteral("コピー(&C)"), this, &QPlainTextEdit::copy);
        menu.addAction(QStringLiteral("貼り付け(&P)"), this, &QPlainTextEdit::paste);
        menu.addSeparator();
        menu.addAction(QStringLiteral("削除(&D)"))->setEnabled(false);
        menu.addSeparator();
        QAction* font = menu.addAction(QStringLiteral("フォントの指定(&F)..."));
        // The other entries act through their own connections. The font entry is recognised by the
        // action that exec returns and goes out as a command, provided a command target was set.
        if (menu.exec(e->globalPos()) == font && m_command)
            m_command(61210);
    }

private:
    std::function<void()> m_grow;
    std::function<void(UINT)> m_command;
};

// COLORREF keeps red in its low byte, while RGBQUAD lists blue, green, red. Red, 0x0000FF, becomes
// {0, 0, 255, 0}, and colorOf turns it back.
RGBQUAD quadOf(COLORREF c) { return {GetBValue(c), GetGValue(c), GetRValue(c), 0}; }
COLORREF colorOf(const RGBQUAD& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// A line mark with fewer than two points is not treated as a line, so code that reads points[0]
// and points[1] can rely on both; such a mark is handled by its bounds.
bool isLine(const ANNOT_MARK& m) { return m.kind == MARK_LINE && m.points.size() >= 2; }
bool isTextKind(uint8_t kind)
{
    return kind == MARK_NOTE || kind == MARK_TEXT || kind == MARK_STAMP_TEXT || kind == MARK_FILE_TEXT;
}

// The UTF-8 text cut to what a text mark holds in CP932; characters without a CP932 form are
// left out rather than failing the page's saving later.
std::string storableText(const std::string& text, size_t maxBytes)
{
    // The cut fails as a whole when a character has no CP932 form. The slow way below then tests
    // the characters one by one and cuts what is left: "A", an emoji and "B" give "AB".
    if (auto cut = kv::text::cutToCp932Bytes(text, maxBytes))
        return *cut;
    std::string kept;
    const QString all = QString::fromStdString(text);
    for (int i = 0; i < all.size(); ++i) {
        // A surrogate pair is taken as one character; a half of it alone could not be converted.
        // The loop's end skips the second half.
        const int n = all.at(i).isHighSurrogate() && i + 1 < all.size() ? 2 : 1;
        const std::string one = all.mid(i, n).toStdString();
        if (kv::text::toCp932(one))
            kept += one;
        i += n - 1;
    }
    const auto cut = kv::text::cutToCp932Bytes(kept, maxBytes);
    return cut ? *cut : std::string();
}

class CImageView final : public ComObject<IImageView> {
public:
    CImageView() : ComObject(kImageViewIids) {}
    ~CImageView() override
    {
        closeEdit();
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
        // One window per object: a second call fails and leaves the first window as it is.
        if (m_wnd != nullptr)
            return E_FAIL;
        if (m_io == nullptr) {
            const HRESULT hr = CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&m_io));
            if (FAILED(hr))
                return hr;
        }
        // The size is kept even without a parent. No window is made then, but the object can still
        // load pages and fit them to this size.
        m_window = {width, height};
        if (parent != nullptr) {
            m_wnd = pages::createPageViewWindow(this, parent, style, RECT{x, y, x + width, y + height});
            if (m_wnd == nullptr)
                return E_FAIL;
            // A window title cannot be null here, so a missing name becomes an empty one.
            m_wnd->SetWindowText(name != nullptr ? name : "");
            if (out != nullptr)
                *out = reinterpret_cast<CWnd*>(m_wnd.get());
        }
        return openIo();
    }
    // Goes through CreateCWnd and then reads the handle from m_wnd. The handle is 0 when no window
    // was made, as with parent 0.
    HRESULT STDMETHODCALLTYPE CreateHWND(const char* name, DWORD style, int32_t x, int32_t y, int32_t width,
                                         int32_t height, HWND parent, UINT id, HWND* out) override
    {
        CWnd* parentWnd = parent != 0 ? reinterpret_cast<CWnd*>(kv::ui::mfc::Wnd::FromHandle(parent)) : nullptr;
        const HRESULT hr = CreateCWnd(name, style, x, y, width, height, parentWnd, id, nullptr);
        if (out != nullptr)
            *out = m_wnd != nullptr ? m_wnd->GetSafeHwnd() : 0;
        return hr;
    }
    // Opens the file I/O object for a view that has no window of its own. Window 0 detaches; until
    // then a second attach fails. The handle itself is not kept, just the fact that something is
    // attached.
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
        // Stored first and also without a window, because fitScale, the scroll limits and the
        // confining of the mouse all work from this size.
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
        // With no page shown, the display size goes to zero, so that the window layer has nothing
        // to scroll over.
        if (m_pageShown < 1)
            m_display = {0, 0};
        if (m_wnd != nullptr)
            pages::viewWindowChanged(*m_wnd);
        return S_OK;
    }
    // A flag below 1 hides the page: paint then fills the area with white, and key and mouse
    // refuse input. The name is read up to 259 bytes, so a longer or unterminated one is cut
    // there.
    HRESULT STDMETHODCALLTYPE SetPageShown(const char* name, int32_t flag) override
    {
        m_pageName = name ? std::string(name, strnlen(name, 259)) : std::string();
        m_pageShown = flag;
        return 0;
    }
    // Type 0 means no fitting and leaves the scale alone. Other types are turned into a scale by
    // fitScale and applied as a request of type 1, so GetScale afterwards reports type 1 and not
    // the kind of fit.
    HRESULT STDMETHODCALLTYPE FitToWindow(int32_t type) override
    {
        if (type == 0)
            return 0;
        const auto scale = fitScale(type);
        if (!scale)
            return E_FAIL;
        return SetScale(1, *scale);
    }
    // Changes the scale using the bitmap already held, without reading the file; SetScaleEx is the
    // one that reads. Type 0 is full size, 1 a given scale, 2 a step that scaleOfStep looks up, 3
    // keeps the scale, and 4 drops the images.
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
                // The new reduction is made before the old one is freed, so running out of memory
                // leaves the view as it was. Without a page image there is nothing to reduce, and
                // the scale is merely noted for the next page.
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
            // Scale 0 marks a view without an image: mouse refuses input and paint leaves out the
            // marks. A later request of another type sets a scale again.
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

    // Makes another page current. The order matters: edited marks are flushed while the old path,
    // page and turn are still known, then the images are replaced, then size and turn are noted,
    // and last the marks are loaded and turned to match.
    HRESULT STDMETHODCALLTYPE SetFileInfo(IMG_PAGEIO* r) override
    {
        if (r == nullptr || m_io == nullptr)
            return E_POINTER;
        // The marks edited on the page shown so far are kept with the document (not written to its
        // file) before another page (or the same page again) is read.
        flushMarks();
        freeBlock(m_image);
        freeBlock(m_reduced);
        // A bitmap in the record is taken over, and the field is cleared so that the caller does
        // not free it. Below full scale the full image is not read at all; m_image then stays 0
        // unless one was given.
        if (r->dib != 0 || m_scale < pages::kFullScale) {
            m_image = r->dib;
            r->dib = 0;
        } else if (m_io->GetPageDib(r, &m_image) == 0) {
            return ioError();
        }
        if (m_scale < pages::kFullScale) {
            // Works on a copy, so the reduction fields of the caller's record stay as they were.
            // The step is scale * 10 / 256 rounded down: scale 128 gives 5, and 100 gives 3.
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
        resetEditing();
        m_marks.clear();
        m_unreadMarks = m_marksChanged = false;
        // Only path and page go into this record, not the turn, so the size that comes back is
        // that of the page as stored.
        IMG_PAGEIO info{};
        std::memcpy(info.path, r->path, sizeof info.path);
        info.page = r->page;
        m_io->GetFileInfo(&info);
        m_pageSize = {info.header.biWidth, std::abs(info.header.biHeight)};
        m_resolution = {info.header.biXPelsPerMeter, info.header.biYPelsPerMeter};
        const int32_t rotation = r->reserved1[1];
        // A quarter turn exchanges width and height, and with them the two resolutions, which may
        // differ.
        if (rotation == 90 || rotation == 270) {
            std::swap(m_pageSize.cx, m_pageSize.cy);
            std::swap(m_resolution.cx, m_resolution.cy);
        }
        computeDisplay();
        m_marksPath.assign(r->path, strnlen(r->path, sizeof r->path));
        m_marksPage = r->page;
        m_marksRotation = rotation;
        // A pending entry outranks the file. An empty one means that the marks were all deleted
        // and not saved yet, so nothing is loaded even if the file still holds a block.
        if (const std::vector<uint8_t>* pending = pendingMarks()->find(m_marksPath, m_marksPage)) {
            if (pending->empty())
                return 0;
        } else if (info.annotationSize == 0) {
            return 0;
        }
        int32_t error = 0;
        if (FAILED(LoadMarks(0, r->path, r->page, &error)))
            return HRESULT_FROM_WIN32(DWORD(error));
        // Marks are stored for the unturned page, so they are turned to the angle at which the
        // page is shown. Kept marks of other kinds are not turned here or in turnMarks, so they go
        // back into the block as they came.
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
    // The title chosen here is passed to the file I/O object when openIo opens it, so the mode has
    // to be set before CreateCWnd or AttachWindow. An unknown mode leaves both mode and title
    // unchanged.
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
    // Derives the scale from the page's horizontal resolution, or from 0 without a record. With a
    // record the page is read again at that scale; without one SetScale works on the image in
    // hand.
    HRESULT STDMETHODCALLTYPE SetDefaultScale(int32_t* scale, IMG_PAGEIO* r) override
    {
        const int32_t s = pages::defaultScale(r ? r->header.biXPelsPerMeter : 0);
        SetScaleEx(1, s, r);
        if (scale)
            *scale = s;
        return 0;
    }
    // Turns what is on screen by the angle in the record: first the bitmap in use, then the
    // editable marks, then the noted turn and sizes. The file is not written.
    HRESULT STDMETHODCALLTYPE TurnPage(IMG_PAGEIO* r) override
    {
        if (r == nullptr || m_io == nullptr)
            return E_POINTER;
        r->reserved1[6] = 0; // the document flags field at 344
        const int32_t angle = r->reserved1[1];
        HGLOBAL* target = nullptr;
        // The requested scale tells which of the two bitmaps is being shown, and that one is
        // turned.
        if (m_image != 0 && m_requestValue >= pages::kFullScale)
            target = &m_image;
        else if (m_reduced != 0 && m_requestValue < pages::kFullScale)
            target = &m_reduced;
        if (target != nullptr) {
            // The path is emptied and the bitmap filled in, so the service turns the image in hand
            // rather than reading the page. The old bitmap is freed after the turned one exists.
            IMG_PAGEIO turn = *r;
            turn.path[0] = '\0';
            turn.dib = *target;
            HGLOBAL turned = 0;
            if (m_io->GetPageDib(&turn, &turned) == 0)
                return ioError();
            GlobalFree(*target);
            *target = turned;
        }
        // Runs before the sizes are exchanged, because turn hands over m_pageSize as the size from
        // which the marks are turned.
        for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it)
            if (it->editable && this->turn(0, angle, *it) != S_OK)
                return E_FAIL; // the sizes stay as they were, and the caller learns of it
        // Keeps the total turn within 0 to 359, which flushMarks needs to work out the way back: a
        // turn of 180 on a page already at 270 gives 450 and is kept as 90.
        m_marksRotation = ((m_marksRotation + angle) % 360 + 360) % 360;
        if (angle == 90 || angle == 270) {
            std::swap(m_pageSize.cx, m_pageSize.cy);
            std::swap(m_resolution.cx, m_resolution.cy);
        }
        computeDisplay();
        return 0;
    }
    // Like SetScale for type 1, but reads the page anew from the file at the wanted size instead
    // of reducing the held image. It has no shortcut for an unchanged request, so it also serves
    // to reload. Other types, or a missing record, go to SetScale.
    HRESULT STDMETHODCALLTYPE SetScaleEx(int32_t type, int32_t value, IMG_PAGEIO* r) override
    {
        if (type != 1 || r == nullptr) {
            if (type == 0 || type == 4)
                freeBlock(m_reduced);
            // Unlike type 4 in SetScale, this keeps the full image and drops the reduced one
            // alone.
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
            // Read into a local handle first: when the read fails, the bitmap shown so far is
            // still there and the scale is unchanged.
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
        // Whatever the outcome, the marks of the previous page are gone after this call. Callers
        // that need them must have run flushMarks before.
        resetEditing();
        m_marks.clear();
        m_unreadMarks = false;
        m_marksChanged = false;
        struct stat st{};
        if (path == nullptr || page < 1 || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || m_io == nullptr) {
            if (error)
                *error = 1065;
            return E_FAIL;
        }
        // The record starts zeroed and the copy stops one byte short, so the path ends in a NUL
        // even when it is cut.
        IMG_PAGEIO r{};
        std::strncpy(r.path, path, sizeof r.path - 1);
        r.page = page;
        r.mode = 2;
        r.reserved4[2] = kAnnotationTag; // the tag number at 460
        HGLOBAL block = 0;
        if (error)
            *error = 0;
        // Marks edited and not saved yet stand for the page's stored block.
        if (const std::vector<uint8_t>* pending = pendingMarks()->find(path, page)) {
            if (pending->empty())
                return 0;
            block = GlobalAlloc(GMEM_MOVEABLE, pending->size());
            if (block == 0) {
                if (error)
                    *error = 1065;
                return E_FAIL;
            }
            std::memcpy(GlobalLock(block), pending->data(), pending->size());
            GlobalUnlock(block);
            r.annotationSize = int32_t(pending->size());
        } else if (m_io->LoadPageDib(&r, &block) == 0 || block == 0 || r.annotationSize <= 0) {
            // A page without a stored block is no error: the view simply has no marks, and the
            // result is 0.
            if (block != 0)
                GlobalFree(block);
            return 0;
        }
        ANNOT_MARK* read[kMaxMarks] = {};
        int count = 0;
        // The block is taken over by the codec and freed in every case.
        if (ReadAnnotationBlock(block, uint32_t(r.annotationSize), read, &count, AnnotKitService(), &m_unreadMarks) != 0) {
            // A block that cannot be read is damaged, not empty: marks saved over it would
            // replace what is stored, so saving is refused until another page is read.
            m_unreadMarks = true;
            return 0;
        }
        // The marks change owner here, from the plain pointers of the codec to m_marks. Their
        // order is that of the file, from bottom to top. Whether a mark is editable is settled
        // once, by its kind.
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
        // The first page's record is read for the page count, which limits `page` and sets how
        // many pages are rebuilt.
        IMG_PAGEIO first{};
        std::strncpy(first.path, path, sizeof first.path - 1);
        first.page = 1;
        if (m_io->GetFileInfo(&first) == 0 || page > first.totalPages)
            return fail(-1);
        const int32_t total = first.totalPages;

        HGLOBAL block = 0;
        uint32_t length = 0;
        // The block is built before any page is read, so marks that cannot be written stop the
        // save early, with the file untouched.
        if (!makeBlock(&block, &length))
            return fail(-1);

        IMG_FORMATDESC* tiff = nullptr;
        if (m_io->FindFormatById(20, &tiff) == 0) {
            freeBlock(block);
            return fail(m_io->GetLastError());
        }
        std::vector<IMG_PAGEIO> rebuilt(static_cast<size_t>(total));
        // Releases what the rebuilt records own. 0xFFFFFFFF in the annotation field is not a
        // handle but the mark of a page without a block, so it must not reach GlobalFree.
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
                // No block means that the page has no marks left. The field then keeps 0xFFFFFFFF,
                // and the page is written without one.
                if (block != 0) {
                    r.annotation = block;
                    r.annotationSize = int32_t(length);
                    // The page record owns the block from here on. Without this reset it would be
                    // freed twice, once after the loop and once by freePages.
                    block = 0;
                }
                // The stored block of the edited page is not read, since the new one takes its
                // place.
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
        // Frees the block when the loop broke off before reaching the edited page; otherwise the
        // handle is already 0.
        freeBlock(block);
        if (code != 0) {
            freePages();
            return fail(code);
        }
        // The sibling is made exclusively under a fresh name, so no other file is ever overwritten.
        std::string sibling = (std::filesystem::path(path).parent_path() / ".~kvmarksXXXXXX.tif").string();
        // The 4 is the length of ".tif", the part after the XXXXXX that mkstemps must leave alone.
        // The sibling lies in the document's own folder, so the rename below stays within one file
        // system and replaces the document in one step.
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
        // Until this succeeds the document is untouched; a failure before or at this point removes
        // the sibling.
        if (::rename(sibling.c_str(), path) != 0) {
            ::unlink(sibling.c_str());
            return fail(-1);
        }
        if (error)
            *error = 0;
        // The marks in hand count as saved only if they belong to the page just written.
        if (m_marksPath == path && m_marksPage == page)
            m_marksChanged = false;
        return 0;
    }
    // The list of marks is rebuilt at the call, with the unused places set to null. The pointers
    // lead to the view's own marks, so they hold only until a mark is removed or another page is
    // read.
    HRESULT STDMETHODCALLTYPE GetProperty(int32_t id, void* buffer, int32_t size) override
    {
        std::fill(std::begin(m_props.marks), std::end(m_props.marks), nullptr);
        const std::vector<ANNOT_MARK*> list = editableList();
        const size_t count = std::min(list.size(), std::size(m_props.marks));
        std::copy_n(list.begin(), count, m_props.marks);
        m_props.markCount = int32_t(count);
        m_props.editOpen = m_edit ? 1 : 0;
        return pages::copyProperty(m_props, id, buffer, size, false);
    }
    HRESULT STDMETHODCALLTYPE SetProperty(int32_t id, const void* buffer, int32_t size) override;
    HRESULT STDMETHODCALLTYPE ApplyProperty(int32_t kind) override;
    HRESULT STDMETHODCALLTYPE ChangeZOrder(int32_t n) override;
    HRESULT STDMETHODCALLTYPE SetThumbView(IThumbView* thumbView) override
    {
        m_thumbView = thumbView;
        return 0;
    }

    // A snapshot for the window layer: the display size, the number of marks in all and of
    // editable ones, whether a reduced image is in use, and the number of range rectangles.
    pages::PageViewState state() const
    {
        int32_t editable = 0;
        for (const Mark& m : m_marks)
            editable += m.editable ? 1 : 0;
        return {m_display, int32_t(m_marks.size()), editable, m_reduced != 0, m_rangeCount};
    }

private:
    struct Mark {
        std::unique_ptr<ANNOT_MARK> mark;
        bool editable;
    };

    HRESULT openIo()
    {
        // Cleared first, so that an ERROR_MOD_NOT_FOUND left over from an earlier call is not
        // taken for the result of this Open.
        SetLastError(0);
        // The window, when there is one, owns what the file I/O object shows.
        if (m_io->Open(m_wnd != nullptr ? m_wnd->GetSafeHwnd() : 0, m_hostTitle.c_str(), 0) != 0)
            return S_OK;
        if (GetLastError() == DWORD(ERROR_MOD_NOT_FOUND))
            return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        const int32_t code = m_io->GetLastError();
        // An object that failed to open is given up, so that the next CreateCWnd or AttachWindow
        // makes a new one. Methods that need it test m_io for null.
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
        // The product is worked in 64 bits, and the result is at least one pixel, so a very small
        // scale does not ask for an empty image. The height may be negative in a top-down bitmap,
        // hence abs.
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

    // A mark was made, changed, moved in the order or deleted: the document has a change to save.
    void marksChanged()
    {
        // Two records of the same change: the flag tells flushMarks that this page has something
        // to keep, and the counter in the page list tells the document.
        m_marksChanged = true;
        if (m_thumbView != nullptr)
            m_thumbView->SetChangeCount(m_thumbView->GetChangeCount() + 1);
    }
    // The stored block of the marks in hand (0 and length 0 when there are none). false when the
    // block cannot be made.
    bool makeBlock(HGLOBAL* block, uint32_t* length)
    {
        *block = 0;
        *length = 0;
        if (m_marks.empty())
            return true;
        std::vector<ANNOT_MARK*> list;
        std::vector<HGLOBAL> fullSize;
        for (Mark& m : m_marks) {
            // saveImage names the bitmap that the codec writes. It is set anew at each call,
            // because the full-size copies it may point to are freed once the block is written.
            if (m.mark->kind == MARK_IMAGE || m.mark->kind == MARK_OUTLINED_IMAGE)
                m.mark->saveImage = m.mark->image;
            // A stamp shown smaller than it is keeps its full-size image in its temporary
            // file: that is the one stored, not the reduced copy on screen.
            if (m.mark->kind == MARK_IMAGE && m.mark->tempFile >= 0 && m.mark->image != 0) {
                const pages::ServiceBinding binding = pages::bindingOf(m_io);
                if (HGLOBAL full = pages::ReadPackedDibFile(m.mark->tempFile, m.mark->fullHeader.biWidth,
                                                            std::abs(m.mark->fullHeader.biHeight), &binding)) {
                    fullSize.push_back(full);
                    m.mark->saveImage = full;
                }
            }
            list.push_back(m.mark.get());
        }
        // Must run before the full-size copies are freed, since the marks still point to them.
        const int written = WriteAnnotationBlock(list.data(), int(list.size()), block, length);
        for (HGLOBAL full : fullSize)
            GlobalFree(full);
        return written == 0;
    }
    // Where the marks of pages not saved yet are kept: the document's, or the view's own when it
    // shows pages of no page list.
    pages::PendingMarks* pendingMarks()
    {
        return m_thumbView != nullptr ? pages::pendingMarksOf(m_thumbView) : &m_ownPending;
    }
    // Turns the editable marks as the page turns by `angle` (the page size follows).
    bool turnMarks(int angle)
    {
        if (angle == 0)
            return true;
        // Stops at the first mark that cannot be turned. The page size is exchanged after the
        // loop, because turn reads the size from before the turn.
        for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it)
            if (it->editable && turn(0, angle, *it) != S_OK)
                return false;
        if (angle == 90 || angle == 270)
            std::swap(m_pageSize.cx, m_pageSize.cy);
        return true;
    }

public:
    // Keeps the edited marks with the document's pending marks of the page they belong to, as the
    // file would store them (unturned); the file itself is written only when the document is
    // saved. false when they could not be kept; the frame is told why.
    bool flushMarks()
    {
        // Nothing to keep counts as success, so callers may run this before any change of page.
        if (!m_marksChanged || m_marksPath.empty())
            return true;
        bool kept = false;
        // The page's block held more marks than could be read: written back, the rest would be lost.
        if (!m_unreadMarks) {
            // The turn that completes the circle: marks shown at 90 are turned by 270, and at 0
            // they are not turned at all.
            const int back = (360 - m_marksRotation) % 360;
            if (turnMarks(back)) {
                HGLOBAL block = 0;
                uint32_t length = 0;
                if (makeBlock(&block, &length)) {
                    // With no marks left the vector is empty and is stored all the same: LoadMarks
                    // and SetFileInfo read an empty entry as "the marks were deleted".
                    std::vector<uint8_t> bytes(length);
                    if (block != 0 && length != 0) {
                        std::memcpy(bytes.data(), GlobalLock(block), length);
                        GlobalUnlock(block);
                    }
                    freeBlock(block);
                    pendingMarks()->put(m_marksPath, m_marksPage, std::move(bytes));
                    m_marksChanged = false;
                    kept = true;
                }
                // Brings the marks and the page size back to the angle on screen, as the page may
                // stay in view after the flush.
                turnMarks(m_marksRotation);
            }
        }
        if (kept)
            return true;
        if (m_frame != nullptr)
            m_frame->ShowErrorAndLog("SaveMarks", m_unreadMarks ? "ReadAnnotationBlock" : "SaveMarks",
                                     m_unreadMarks ? 1065 : 1013, DWORD(m_unreadMarks ? 1065 : -1), FALSE);
        return false;
    }

private:
    HRESULT turn(int mode, int angle, Mark& m)
    {
        HRESULT error = S_OK;
        return TurnMark(mode, angle, m.mark.get(), m_pageSize.cx, m_pageSize.cy, AnnotKitService(), &error);
    }

    void computeDisplay()
    {
        // Must run after a change of bitmap, scale or resolution. The reduced image goes first
        // when there is one; without any image the display size is zero.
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
        // Fits to the size last given to the view, not to the live window, so it works without a
        // window too.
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
        // Below full scale the reduced copy is drawn if there is one; otherwise the full image is
        // stretched to the display size.
        const HGLOBAL source = m_scale < pages::kFullScale && m_reduced != 0 ? m_reduced : m_image;
        const QImage image = pages::imageOfDib(source);
        if (!image.isNull())
            p.drawImage(shown, image);
        // Only the area outside the page is filled, so the page is not painted over.
        for (const QRect& r : (QRegion(area) - QRegion(shown)))
            p.fillRect(r, QColor(240, 240, 240)); // COLOR_BTNFACE
        if (m_scale <= 0)
            return;
        paintMarks(p, area, shown);
        paintEditing(p);
    }
    void paintMarks(QPainter& p, const QRect& area, const QRect& shown)
    {
        if (m_marks.empty() || m_props.showMarks == 0)
            return;
        auto dpiOf = [](int32_t pelsPerMeter) {
            // 3937 pixels per metre are 100 dots per inch. The second term rounds up by the first
            // decimal: 3779 gives 95 with a decimal of 9 and becomes 96.
            return int32_t(int64_t(pelsPerMeter) * 100 / 3937 + (int64_t(pelsPerMeter) * 1000 / 3937 % 10 >= 5 ? 1 : 0));
        };
        // The visible part of the page in page pixels.
        const auto toPage = [&](int32_t v) { return int32_t(int64_t(v) * pages::kFullScale / m_scale); };
        const RECT limit{toPage(m_scroll.x), toPage(m_scroll.y), toPage(m_scroll.x + area.width()),
                         toPage(m_scroll.y + area.height())};
        p.save();
        p.setClipRect(shown.intersected(area));
        // From here on the origin is the page's corner, so the marks are drawn at their scaled
        // page position without regard to the scroll. The clip keeps them off the area beside the
        // page.
        p.translate(-m_scroll.x, -m_scroll.y);
        for (const Mark& m : m_marks) {
            if (!m.editable)
                continue;
            RECT r = m.mark->bounds;
            if (m.mark->kind == MARK_LINE || m.mark->kind == MARK_FREEHAND || m.mark->kind == MARK_RECT) {
                // Bounds describe the middle of the stroke, so half its width is added before the
                // test for visibility: a width of 5 grows the box by 3 on each side.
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
            // Virtual key codes: 0x21 and 0x22 are Page Up and Page Down, 0x25 to 0x28 are left,
            // up, right and down. End and Home, 0x23 and 0x24, lie between them and are left to
            // the frame.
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
                    // Holds the position within the page: with 2000 pixels of content in 600 of
                    // room, a step of 50 from 1390 stops at 1400. Content that fits goes back to
                    // 0.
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

    // ---- annotation editing ------------------------------------------------------------------------
    bool mouse(pages::PageViewMouse kind, UINT flags, POINT client)
    {
        using pages::PageViewMouse;
        if (m_pageShown < 1 || m_scale <= 0)
            return false;
        // A second press that makes a double click is not a press of the view (its window class
        // takes double clicks, and the view handles none); the release that follows still is.
        if (kind == PageViewMouse::Down)
            return mouseDown(flags, client);
        // During a drag, points outside the visible page are pulled to its edge, so marks and
        // bands end on the page. The press itself is not confined; mouseDown checks it with
        // onPage.
        if (m_capture)
            client = confined(client);
        if (kind == PageViewMouse::Move)
            return mouseMove(flags, client);
        if (kind == PageViewMouse::Up)
            return mouseUp(client);
        return false;
    }
    void setWidget(QWidget* widget)
    {
        // The edit is a child of the old widget, so it is closed before the view moves to another
        // one.
        if (widget != m_widget)
            closeEdit();
        m_widget = widget;
    }
    void setCommandTarget(std::function<void(UINT)> target) { m_command = std::move(target); }

private:
    std::vector<ANNOT_MARK*> editableList() const
    {
        // Position in this list is the index used for the selection, for hits and for the z-order.
        // It is not an index into m_marks as soon as the page also has marks of other kinds.
        std::vector<ANNOT_MARK*> out;
        for (const Mark& m : m_marks)
            if (m.editable)
                out.push_back(m.mark.get());
        return out;
    }
    int32_t editableCount() const { return int32_t(editableList().size()); }
    ANNOT_MARK* editableAt(int32_t i) const
    {
        const auto list = editableList();
        return i >= 0 && size_t(i) < list.size() ? list[size_t(i)] : nullptr;
    }
    // The valid entries of the selection, in selection order and each once.
    std::vector<int32_t> selection() const
    {
        // Entries are checked whenever they are read, so an index left over from a removed mark is
        // skipped. Callers dereference editableAt for these indexes without a null test and rely
        // on that check.
        std::vector<int32_t> out;
        const int32_t count = editableCount();
        for (int32_t k = 0; k < std::clamp(m_props.selCount, 0, kMaxMarks); ++k) {
            const int32_t i = m_props.selIndexes[k];
            if (i >= 0 && i < count && std::find(out.begin(), out.end(), i) == out.end())
                out.push_back(i);
        }
        return out;
    }
    void clearSelection()
    {
        m_props.selCount = 0;
        std::fill(std::begin(m_props.selFlags), std::end(m_props.selFlags), 0);
    }
    void select(int32_t i, bool alone)
    {
        if (alone)
            clearSelection();
        const auto now = selection();
        // A mark already selected is not entered twice, and a full list takes no more.
        if (std::find(now.begin(), now.end(), i) != now.end() || m_props.selCount >= kMaxMarks)
            return;
        m_props.selIndexes[m_props.selCount++] = i;
        if (const ANNOT_MARK* m = editableAt(i); m && pages::selFlagOf(m->kind))
            m_props.selFlags[pages::selFlagOf(m->kind) - pages::PROP_SEL_FLAGS] = 1;
    }
    void clearRanges()
    {
        m_rangeCount = 0;
        m_rangeFull = false;
    }
    void resetEditing()
    {
        // Closes the edit without storing its text, then drops whatever refers to marks by index
        // or to a drag under way. It runs before m_marks is cleared.
        closeEdit();
        clearSelection();
        clearRanges();
        m_capture = m_handDrag = m_moving = m_resizing = m_banding = false;
        m_stroke.clear();
        m_props.editIndex = 0; // it named a mark of the page that goes
    }
    void repaint()
    {
        if (m_widget)
            m_widget->update();
    }

    // The visible part of the page in client coordinates: the mouse stays in it while dragging.
    POINT confined(POINT c) const
    {
        // The smaller of the window and the rest of the page after scrolling, less one for the
        // last pixel. A window of 600 over a page of 500 scrolled by 0 gives 499.
        const LONG right = std::max<LONG>(0, std::min<LONG>(m_window.cx, m_display.cx - m_scroll.x) - 1);
        const LONG bottom = std::max<LONG>(0, std::min<LONG>(m_window.cy, m_display.cy - m_scroll.y) - 1);
        return {std::clamp<LONG>(c.x, 0, right), std::clamp<LONG>(c.y, 0, bottom)};
    }
    // Whether a client point lies on the page shown (not on the grey beside or below it).
    bool onPage(POINT c) const
    {
        return c.x >= 0 && c.y >= 0 && c.x < std::min<LONG>(m_window.cx, m_display.cx - m_scroll.x) &&
               c.y < std::min<LONG>(m_window.cy, m_display.cy - m_scroll.y);
    }
    POINT toPage(POINT c) const { return pages::toPagePoint(c, m_scroll, m_scale); }
    RECT toClient(const RECT& r) const { return pages::toClientRect(r, m_scroll, m_scale); }

    // The topmost editable mark under a client point, or -1.
    int32_t hitMark(POINT c) const
    {
        // The list runs from bottom to top, so it is searched from its end and the mark drawn last
        // wins. A line is hit along its stroke, not anywhere in its box.
        const auto list = editableList();
        for (int32_t i = int32_t(list.size()) - 1; i >= 0; --i) {
            const ANNOT_MARK& m = *list[size_t(i)];
            if (isLine(m)) {
                const POINT p = pages::toClientPoint(m.points[0], m_scroll, m_scale);
                const POINT q = pages::toClientPoint(m.points[1], m_scroll, m_scale);
                if (pages::lineHit(p, q, c, m.lineWidth, m_scale))
                    return i;
            } else if (pages::rectHit(toClient(m.bounds), c)) {
                return i;
            }
        }
        return -1;
    }

    // A press on a handle of a selected mark starts resizing it.
    bool startResize(POINT c)
    {
        for (int32_t i : selection()) {
            const ANNOT_MARK& m = *editableAt(i);
            // The box is built from a line's two ends and normalized, because a line may have been
            // drawn from right to left or upwards.
            const RECT r = pages::normalizedRect(
                isLine(m) ? RECT{m.points[0].x, m.points[0].y, m.points[1].x, m.points[1].y} : m.bounds);
            for (int h = 0; h < 4; ++h) {
                const POINT corner = pages::cornerOf(r, h);
                // A line has handles at its two ends alone, so the box corners that are not an end
                // are passed over.
                if (isLine(m) &&
                    !((corner.x == m.points[0].x && corner.y == m.points[0].y) ||
                      (corner.x == m.points[1].x && corner.y == m.points[1].y)))
                    continue;
                if (!pages::handleHit(pages::toClientPoint(corner, m_scroll, m_scale), c))
                    continue;
                m_props.tool = pages::kToolSelect;
                clearRanges();
                select(i, true);
                m_handle = h;
                // The rectangle at the start of the drag is kept for the whole drag. m_tracked is
                // worked out from it at each move, and ApplyProperty takes the scaling from the
                // two.
                m_resizeFrom = r;
                m_tracked = r;
                m_resizing = m_capture = true;
                return true;
            }
        }
        return false;
    }
    void startMove(POINT page)
    {
        // The marks themselves do not move during the drag; m_offset grows, paintEditing draws
        // outlines, and the release applies the offset.
        m_moving = m_capture = true;
        m_moveStart = page;
        m_offset = {0, 0};
    }
    void startBand(POINT page)
    {
        m_banding = m_capture = true;
        m_bandStart = m_bandEnd = page;
    }

    static bool drawingTool(int32_t tool)
    {
        switch (tool) {
        case MARK_NOTE:
        case MARK_MARKER:
        case MARK_TEXT:
        case MARK_LINE:
        case MARK_FREEHAND:
        case MARK_RECT:
        case pages::kToolStamp:
        case MARK_FILE_TEXT:
        case MARK_FILLED_RECT: return true;
        default: return false;
        }
    }

    bool mouseDown(UINT flags, POINT c)
    {
        const int32_t tool = m_props.tool;
        const POINT p = toPage(c);
        if (tool == pages::kToolHand) {
            m_handDrag = m_capture = true;
            m_lastMouse = c;
            return true;
        }
        if (tool == pages::kToolRange) {
            if (flags & pages::kMouseShift) {
                // With Shift a further range is added to those that exist; a press without it
                // starts afresh. At the limit the press is taken but no band starts.
                if (m_rangeCount < pages::kMaxRangeRects)
                    startBand(p);
                else
                    m_capture = false;
                return true;
            }
            if (selection().size() > 0 && startResize(c))
                return true;
            // A press inside a range drops the ranges together. Ranges are kept in page pixels, so
            // the test uses p and not the client point.
            for (int k = 0; k < m_rangeCount; ++k)
                if (pages::rectHit(m_ranges[k], p)) {
                    clearRanges();
                    clearSelection();
                    repaint();
                    return true;
                }
            clearRanges();
            if (const int32_t hit = hitMark(c); hit >= 0) {
                select(hit, true);
                // A mark under the pointer switches from the range tool to the select tool, so
                // that the release is handled as a move.
                m_props.tool = pages::kToolSelect;
                startMove(p);
            } else {
                clearSelection();
                startBand(p);
            }
            repaint();
            return true;
        }
        if (tool != pages::kToolSelect && !drawingTool(tool))
            return false;
        // Finishing may add or remove a mark, so it comes before the selection and the hits are
        // worked out.
        finishEdit();
        if (!selection().empty() && startResize(c)) {
            repaint();
            return true;
        }
        if (drawingTool(tool)) {
            // A drawing tool draws on the page: a press beside it makes nothing (the release
            // would otherwise pull a mark to the page's edge). A note or text opened again by its
            // number opens where the mark is, wherever the press.
            const bool reopens = (tool == MARK_NOTE || tool == MARK_TEXT) && m_props.editIndex != 0;
            if (!onPage(c) && !reopens)
                return false;
            clearRanges();
            clearSelection();
            act(tool, p);
        } else if (const int32_t hit = hitMark(c); hit >= 0) {
            // With Control the mark joins the selection and no drag starts; without it the mark
            // becomes the only one selected and can be moved at once.
            if (flags & pages::kMouseControl) {
                select(hit, false);
            } else {
                select(hit, true);
                startMove(p);
            }
        } else {
            clearSelection();
            // A press on an empty spot starts a band, and the release selects the marks it meets.
            startBand(p);
        }
        repaint();
        return true;
    }

    void act(int32_t tool, POINT p)
    {
        // Notes, texts, stamps and file texts are made at the press. A freehand stroke collects
        // points until the release, and the remaining tools draw a band from which mouseUp makes
        // the mark.
        switch (tool) {
        case MARK_NOTE:
        case MARK_TEXT: openEdit(uint8_t(tool), p); break;
        case MARK_FREEHAND:
            m_stroke.assign(1, p);
            m_capture = true;
            break;
        case pages::kToolStamp: (void)placeStamp(p); break;
        case MARK_FILE_TEXT: (void)placeFileText(p, chooseTextFile()); break;
        default: startBand(p); break;
        }
    }

    bool mouseMove(UINT flags, POINT c)
    {
        const POINT p = toPage(c);
        if (m_handDrag) {
            auto follow = [](LONG at, LONG by, LONG content, LONG room) {
                // The page follows the hand, so the scroll goes against the movement: 30 pixels
                // down takes the scroll from 100 to 70. A page that fits the window does not move.
                return content <= room ? at : std::clamp<LONG>(at - by, 0, content - room);
            };
            m_scroll = {follow(m_scroll.x, c.x - m_lastMouse.x, m_display.cx, m_window.cx),
                        follow(m_scroll.y, c.y - m_lastMouse.y, m_display.cy, m_window.cy)};
            m_lastMouse = c;
        } else if (m_moving) {
            m_offset = {p.x - m_moveStart.x, p.y - m_moveStart.y};
        } else if (m_resizing) {
            m_tracked = pages::resizedRect(m_resizeFrom, m_handle, p);
        } else if (m_props.tool == MARK_FREEHAND && m_capture && !m_stroke.empty()) {
            const POINT last = m_stroke.back();
            // A point equal to the last one is left out, since several client pixels can fall on
            // one page pixel. Past the limit the stroke stops growing but goes on being shown.
            if ((last.x != p.x || last.y != p.y) && m_stroke.size() < size_t(pages::kMaxStrokePoints))
                m_stroke.push_back(p);
        } else if (m_banding && m_capture && (flags & pages::kMouseLeft)) {
            m_bandEnd = p;
        } else {
            return false;
        }
        repaint();
        return true;
    }

    bool mouseUp(POINT c)
    {
        const bool captured = m_capture;
        m_capture = false;
        const POINT p = toPage(c);
        if (m_handDrag) {
            m_handDrag = false;
            return true;
        }
        if (m_moving) {
            m_moving = false;
            // Worked out again from the release point, because the button may go up at a place for
            // which no move was reported.
            m_offset = {p.x - m_moveStart.x, p.y - m_moveStart.y};
            ApplyProperty(1);
            return true;
        }
        if (m_resizing) {
            m_resizing = false;
            m_tracked = pages::resizedRect(m_resizeFrom, m_handle, p);
            ApplyProperty(2);
            return true;
        }
        const int32_t tool = m_props.tool;
        if (tool == MARK_FREEHAND && !m_stroke.empty()) {
            // A click without movement leaves a single point and makes no mark.
            if (m_stroke.size() >= 2 && editableCount() < kMaxMarks) {
                auto m = newMark(MARK_FREEHAND, {});
                // The box starts at the first point, not at zero, or it would reach to the page's
                // corner.
                RECT box{m_stroke[0].x, m_stroke[0].y, m_stroke[0].x, m_stroke[0].y};
                for (const POINT& s : m_stroke)
                    box = {std::min(box.left, s.x), std::min(box.top, s.y), std::max(box.right, s.x),
                           std::max(box.bottom, s.y)};
                m->bounds = box;
                m->color = quadOf(m_props.color(pages::PROP_LINE_COLOR));
                m->lineWidth = m_props.width(pages::PROP_FREEHAND_WIDTH);
                m->arrow = uint8_t(m_props.arrow);
                m->points = m_stroke;
                addMark(std::move(m));
            }
            m_stroke.clear();
            return true;
        }
        if (!m_banding)
            return captured;
        m_banding = false;
        const RECT band = pages::normalizedRect({m_bandStart.x, m_bandStart.y, p.x, p.y});
        const bool room = editableCount() < kMaxMarks;
        switch (tool) {
        case MARK_MARKER:
        case MARK_FILLED_RECT:
        case MARK_RECT:
            // A band without width or height makes no mark, so a plain click with these tools
            // changes nothing.
            if (band.right > band.left && band.bottom > band.top && room) {
                auto m = newMark(uint8_t(tool), band);
                if (tool == MARK_MARKER) {
                    m->color = quadOf(m_props.color(pages::PROP_MARKER_COLOR));
                    m->highlight = TRUE;
                } else if (tool == MARK_FILLED_RECT) {
                    m->color = quadOf(m_props.color(pages::PROP_FILLED_COLOR));
                } else {
                    m->color = quadOf(m_props.color(pages::PROP_RECT_COLOR));
                    m->lineWidth = m_props.width(pages::PROP_RECT_WIDTH);
                }
                addMark(std::move(m));
            }
            break;
        case MARK_LINE:
            if ((m_bandStart.x != p.x || m_bandStart.y != p.y) && room) {
                // A line's bounds hold its ends in the order drawn, so left may exceed right. A
                // line from (300, 50) to (100, 80) keeps left 300 and right 100; code that needs a
                // box must normalize it.
                auto m = newMark(MARK_LINE, {m_bandStart.x, m_bandStart.y, p.x, p.y});
                m->color = quadOf(m_props.color(pages::PROP_LINE_COLOR));
                m->lineWidth = m_props.width(pages::PROP_LINE_WIDTH);
                m->arrow = uint8_t(m_props.arrow);
                m->points = {m_bandStart, p};
                addMark(std::move(m));
            }
            break;
        case pages::kToolSelect: {
            // The band is compared in client pixels, like a hit of the mouse. Marks are added from
            // the top down, so the topmost becomes the first of the selection, which is the one
            // that ChangeZOrder moves.
            const RECT clientBand = pages::normalizedRect(toClient(band));
            const auto list = editableList();
            for (int32_t i = int32_t(list.size()) - 1; i >= 0; --i) {
                const ANNOT_MARK& m = *list[size_t(i)];
                const bool meets = isLine(m)
                    ? pages::segmentMeetsBand(pages::toClientPoint(m.points[0], m_scroll, m_scale),
                                              pages::toClientPoint(m.points[1], m_scroll, m_scale), clientBand)
                    : pages::rectMeetsBand(toClient(m.bounds), clientBand);
                if (meets)
                    select(i, false);
            }
            break;
        }
        case pages::kToolRange:
            // A range needs both width and height; a plain click leaves the list as the press left
            // it.
            if (m_bandStart.x != p.x && m_bandStart.y != p.y && m_rangeCount < pages::kMaxRangeRects) {
                m_ranges[m_rangeCount++] = band;
                m_rangeFull = m_rangeCount == pages::kMaxRangeRects;
            }
            break;
        default: break;
        }
        repaint();
        return true;
    }

    std::unique_ptr<ANNOT_MARK> newMark(uint8_t kind, const RECT& bounds) const
    {
        auto m = std::make_unique<ANNOT_MARK>();
        m->kind = kind;
        // Numbered from one by the count of editable marks before it is added: the first mark gets
        // 1.
        m->number = uint16_t(editableCount() + 1);
        m->bounds = bounds;
        const std::tm now = pages::markClockNow();
        // mktime writes into its argument, so it gets a copy. Its failure value -1 is raised to 0
        // before it becomes unsigned.
        std::tm copy = now;
        m->time = uint32_t(std::max<std::time_t>(0, std::mktime(&copy)));
        m->visible = TRUE;
        m->group = "[無題]";
        return m;
    }
    // A new mark goes on top and becomes the only selected mark.
    void addMark(std::unique_ptr<ANNOT_MARK> m)
    {
        m_marks.push_back({std::move(m), true});
        marksChanged();
        select(editableCount() - 1, true);
        repaint();
    }
    // Moves editable mark `from` to place `to` of the editable list; the kept marks stay where
    // they are in the page's list.
    void moveEditable(int32_t from, int32_t to)
    {
        // The editable marks are taken out, reordered and put back into the same places. With A,
        // kept K, B and C, moving 0 to 2 gives B, K, C, A. `to` counts places after the removal,
        // as zOrderTarget's result is used.
        std::vector<size_t> places;
        std::vector<std::unique_ptr<ANNOT_MARK>> list;
        for (size_t k = 0; k < m_marks.size(); ++k)
            if (m_marks[k].editable) {
                places.push_back(k);
                list.push_back(std::move(m_marks[k].mark));
            }
        auto moved = std::move(list[size_t(from)]);
        list.erase(list.begin() + from);
        list.insert(list.begin() + to, std::move(moved));
        for (size_t k = 0; k < places.size(); ++k)
            m_marks[places[k]].mark = std::move(list[k]);
        marksChanged();
    }
    void removeEditable(int32_t i)
    {
        int32_t seen = 0;
        // The counter advances on editable marks alone, because the test for them stands first in
        // the condition.
        for (auto it = m_marks.begin(); it != m_marks.end(); ++it)
            if (it->editable && seen++ == i) {
                m_marks.erase(it);
                marksChanged();
                return;
            }
    }

    int32_t dpiX() const { return pages::dotsPerInch(m_resolution.cx); }
    int32_t dpiY() const { return pages::dotsPerInch(m_resolution.cy); }
    // 300 dots per inch give 240. An unknown resolution counts as 150 and gives 480, which also
    // avoids a division by zero.
    int32_t creationScale(int32_t dpi) const { return 72000 / (dpi > 0 ? dpi : 150); }

    // ---- the in-place text edit ----
    void openEdit(uint8_t kind, POINT p)
    {
        clearSelection();
        clearRanges();
        finishEdit();
        LOGFONTA font{};
        COLORREF text = 0, back = 0xFFFFFF;
        const int32_t factor = pages::resolutionFactor(dpiX());
        // Number 0 asks for a new note or text at p with the tool's font and colours. Any other is
        // the one-based number of an editable mark, whose own font, colours and bounds are used
        // whatever p is: 3 opens editableAt(2).
        if (m_props.editIndex == 0) {
            if (editableCount() >= kMaxMarks)
                return;
            const bool note = kind == MARK_NOTE;
            font = m_props.font(note ? pages::PROP_NOTE_FONT : pages::PROP_TEXT_FONT);
            text = m_props.color(note ? pages::PROP_NOTE_TEXT_COLOR : pages::PROP_TEXT_COLOR);
            back = note ? m_props.color(pages::PROP_NOTE_BACK_COLOR) : 0xFFFFFF;
            // The extent of an empty text serves as the starting size of the edit; growEdit
            // enlarges it while the user types.
            const SIZE ext = pages::textExtent(font, factor, "");
            if (ext.cx == 0 && ext.cy == 0)
                return;
            m_editRect = {p.x, p.y, p.x + ext.cx, p.y + ext.cy};
            m_editText.clear();
            m_editKind = kind;
        } else {
            const ANNOT_MARK* m = editableAt(m_props.editIndex - 1);
            if (m == nullptr || (m->kind != MARK_NOTE && m->kind != MARK_TEXT))
                return;
            font = m->font;
            text = colorOf(m->textColor);
            back = m->kind == MARK_NOTE ? colorOf(m->backColor) : 0xFFFFFF;
            m_editRect = m->bounds;
            m_editText = m->text;
            m_editKind = m->kind;
        }
        // Font and colour are placed in the shared properties, where they can be changed while the
        // edit is open. restyleEdit, finishEdit and ApplyProperty read them from there.
        m_props.editFont = font;
        m_props.selectionColor = text;
        m_editBack = back;
        // The font height at the current zoom. Text of 6 pixels or less is too small to type into,
        // so no edit opens; restyleEdit applies the same limit.
        const int32_t height = int32_t(int64_t(factor) * m_scale * font.lfHeight / pages::kFullScale);
        if (std::abs(height) <= 6 || m_widget == nullptr)
            return;
        auto* edit = new CAnnotTextEdit(
            m_widget, [this] { growEdit(); }, m_command);
        m_edit = edit;
        // A new text sizes its box to what is typed; a mark opened again keeps its box.
        edit->autoSize = m_props.editIndex == 0;
        edit->setPlainText(QString::fromStdString(m_editText).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        // The text just filled in is not the user's change, so finishEdit must not see it as one.
        edit->document()->setModified(false);
        styleEdit(font, height, text);
        const RECT r = toClient(m_editRect);
        edit->setGeometry(r.left, r.top, std::max<LONG>(1, r.right - r.left), std::max<LONG>(1, r.bottom - r.top));
        edit->show();
        edit->setFocus();
    }
    void styleEdit(const LOGFONTA& font, int32_t height, COLORREF text)
    {
        // The same font at screen height is kept aside for growEdit, which measures what is on
        // screen, while m_props.editFont keeps the height that is stored.
        LOGFONTA screen = font;
        screen.lfHeight = height;
        m_editScreenFont = screen;
        const std::string face = pages::fieldText(font.lfFaceName, sizeof font.lfFaceName);
        QFont f(QString::fromStdString(kv::ui::mapFontFamily(face.empty() ? std::string("ＭＳ ゴシック") : face)));
        // A font height may be negative, and Qt wants a pixel size above zero, hence abs and the
        // lower limit of 1.
        f.setPixelSize(std::max(1, std::abs(height)));
        f.setWeight(font.lfWeight >= 600 ? QFont::Bold : QFont::Normal);
        f.setItalic(font.lfItalic != 0);
        m_edit->setFont(f);
        QPalette palette = m_edit->palette();
        palette.setColor(QPalette::Text, QColor(GetRValue(text), GetGValue(text), GetBValue(text)));
        palette.setColor(QPalette::Base, QColor(GetRValue(m_editBack), GetGValue(m_editBack), GetBValue(m_editBack)));
        m_edit->setPalette(palette);
    }
    void growEdit()
    {
        if (!m_edit || !m_edit->autoSize)
            return;
        // The factor is 1 because the height of m_editScreenFont already includes resolution and
        // zoom.
        const SIZE ext = pages::textExtent(m_editScreenFont, 1, m_edit->toPlainText().toStdString());
        const QRect g = m_edit->geometry();
        m_edit->setGeometry(g.left(), g.top(), std::max<LONG>(1, ext.cx), std::max<LONG>(1, ext.cy));
    }
    void closeEdit()
    {
        // Discards the edit without storing its text; finishEdit is the one that stores. The
        // pointer is a QPointer, so it is already null if the parent widget deleted the edit
        // first.
        if (m_edit)
            delete m_edit.data();
        m_edit = nullptr;
    }
    void finishEdit()
    {
        if (!m_edit)
            return;
        // Read before the edit is closed. The second flag covers a change of font, which the text
        // document does not report.
        const bool modified = m_edit->document()->isModified() || m_edit->modified;
        if (modified) {
            QString text = m_edit->toPlainText();
            text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
            m_editText = storableText(text.toStdString(), size_t(kMaxTextBytes));
            const QRect g = m_edit->geometry();
            const POINT a = toPage({g.left(), g.top()});
            // Left plus width is used because QRect::right() lies one pixel further in. The
            // corners are turned into page pixels while the edit still has its geometry.
            const POINT b = toPage({g.left() + g.width(), g.top() + g.height()});
            m_editRect = {a.x, a.y, b.x, b.y};
        }
        closeEdit();
        if (!modified)
            return;
        if (m_props.editIndex != 0) {
            // For a mark opened again, ApplyProperty replaces text, font and colour, or removes
            // the mark when the text is empty; its bounds stay. A new text left empty makes no
            // mark.
            ApplyProperty(7);
        } else if (!m_editText.empty() && editableCount() < kMaxMarks) {
            auto m = newMark(m_editKind, m_editRect);
            m->textColor = quadOf(m_props.selectionColor);
            m->backColor = quadOf(m_editBack);
            m->font = m_props.editFont;
            m->creationScale = creationScale(dpiX());
            m->text = m_editText;
            addMark(std::move(m));
        }
        repaint();
    }
    // Applies the edit font at its screen height and the selection colour to the open edit.
    void restyleEdit()
    {
        const int32_t height =
            int32_t(int64_t(pages::resolutionFactor(dpiX())) * m_scale * m_props.editFont.lfHeight / pages::kFullScale);
        if (std::abs(height) < 7)
            return;
        styleEdit(m_props.editFont, height, m_props.selectionColor);
        // Changing the font does not mark the document as modified, so it is noted here; otherwise
        // finishEdit would drop the new font.
        m_edit->modified = true;
    }

    // ---- stamps and texts from files ----
    int placeStamp(POINT p)
    {
        if (m_props.stampCount <= 0 || editableCount() >= kMaxMarks)
            return 0;
        if (m_props.stampIndex < 0 || m_props.stampIndex >= std::min(m_props.stampCount, pages::kMaxStamps))
            return -1;
        const pages::STAMP_INFO& stamp = m_props.stamps[m_props.stampIndex];
        // Stamps of kind 8 carry a text, which is expanded with the current time. The content of
        // any other kind is used as the path of an image file.
        if (stamp.kind != 8)
            return placeImageStamp(stamp, p);
        const std::string text =
            pages::expandStampText(pages::fieldText(stamp.content, sizeof stamp.content), pages::markClockNow());
        const SIZE ext = pages::textExtent(stamp.font, pages::resolutionFactor(dpiX()), text);
        if (ext.cx == 0 && ext.cy == 0)
            return -1;
        // The right and bottom edges are held to the page, so a long text gets a narrower box
        // instead of one reaching past the page.
        auto m = newMark(MARK_STAMP_TEXT,
                         {p.x, p.y, std::min<LONG>(p.x + ext.cx, m_pageSize.cx),
                          std::min<LONG>(p.y + ext.cy, m_pageSize.cy)});
        m->textColor = quadOf(stamp.color);
        m->backColor = quadOf(0);
        m->font = stamp.font;
        m->creationScale = creationScale(dpiY());
        m->text = text;
        addMark(std::move(m));
        return 0;
    }
    int placeImageStamp(const pages::STAMP_INFO& stamp, POINT p)
    {
        const std::string path(stamp.content, strnlen(stamp.content, sizeof stamp.content));
        struct stat st{};
        if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return -9;
        const pages::ServiceBinding binding = pages::bindingOf(m_io);
        pages::PAGE_MARKS_RECORD record{};
        std::strncpy(record.page.path, path.c_str(), sizeof record.page.path - 1);
        record.page.page = 1;
        if (pages::ReadPageFileInfo(&record.page, &binding) != 0 || pages::LoadPageWithMarks(&record, &binding, 1) != 0)
            return -1;
        BITMAPINFOHEADER h{};
        std::memcpy(&h, GlobalLock(record.page.dib), sizeof h);
        GlobalUnlock(record.page.dib);
        const LONG w = h.biWidth, height = std::abs(h.biHeight);
        // The stamp takes one page pixel for each pixel of its image, whatever the zoom.
        auto m = newMark(MARK_IMAGE, {p.x, p.y, p.x + w, p.y + height});
        m->image = record.page.dib;
        const int32_t placement[] = {1, 1000, w, height, h.biXPelsPerMeter, h.biYPelsPerMeter};
        std::copy(std::begin(placement), std::end(placement), m->placement);
        m->fileName = path;
        m->fullHeader = h;
        // The full-size image is kept in the component's private temporary folder.
        const std::filesystem::path folder = kv::paths::tempDir();
        if (folder.empty())
            return -3;
        std::string name = (folder / "SCXXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            return -3;
        // The mark keeps the open descriptor: resizing and saving read the full-size image back
        // through it.
        m->tempFile = fd;
        m->tempFileName = name;
        // The full image goes to the file before the one in memory is replaced by a reduced copy.
        // In the other order the detail would be lost to saving and to a later enlargement.
        if (pages::WritePackedDibFile(fd, m->image) != 0)
            return -3;
        if (m_scale < pages::kFullScale) {
            const HGLOBAL shown =
                pages::ResizePackedDib(m->image, int32_t(int64_t(m_scale) * w / pages::kFullScale),
                                       int32_t(int64_t(m_scale) * height / pages::kFullScale), &binding);
            if (shown == 0)
                return -2;
            GlobalFree(m->image);
            m->image = shown;
        }
        addMark(std::move(m));
        return 0;
    }
    std::string chooseTextFile()
    {
        // Returns an empty path without a widget, at the limit of marks or after Cancel, and
        // placeFileText then does nothing.
        if (m_widget == nullptr || editableCount() >= kMaxMarks)
            return {};
        QFileDialog dialog(m_widget);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("TXT"));
        dialog.setNameFilters({QStringLiteral("テキスト(*.txt)"), QStringLiteral("すべてのファイル(*)")});
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().first().toStdString();
    }
    int placeFileText(POINT p, const std::string& path)
    {
        if (path.empty() || editableCount() >= kMaxMarks)
            return 0;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr)
            return -9;
        std::string bytes(size_t(kMaxTextBytes), '\0');
        const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
        // The error state belongs to the open file, so it is asked before fclose.
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed)
            return -9;
        bytes.resize(n);
        // Texts written here are UTF-8; older ones are code page 932.
        std::string text = bytes;
        if (!kv::text::isValidUtf8(text)) {
            const auto utf8 = kv::text::fromCp932(bytes);
            text = utf8 ? *utf8 : std::string();
        }
        text = storableText(text, size_t(kMaxTextBytes));
        const LOGFONTA& font = m_props.font(pages::PROP_FILE_TEXT_FONT);
        // textExtent gives an empty text a size too, which openEdit relies on, so the zero is set
        // here by hand to end in the -1 below.
        const SIZE ext = text.empty() ? SIZE{0, 0} : pages::textExtent(font, pages::resolutionFactor(dpiX()), text);
        if (ext.cx == 0 && ext.cy == 0)
            return -1;
        RECT r{p.x, p.y, p.x + ext.cx, p.y + ext.cy};
        // A text reaching past the right edge is cut to the page's width and gets 20 more page
        // pixels below. On a page 1000 wide, 300 by 40 placed at (900, 100) gets right 1000 and
        // bottom 160.
        if (r.right > m_pageSize.cx) {
            r.right = m_pageSize.cx;
            r.bottom += 20;
        }
        r.bottom = std::min<LONG>(r.bottom, m_pageSize.cy);
        auto m = newMark(MARK_FILE_TEXT, r);
        m->textColor = quadOf(m_props.color(pages::PROP_FILE_TEXT_COLOR));
        m->font = font;
        m->creationScale = creationScale(dpiY());
        m->text = text;
        addMark(std::move(m));
        return 0;
    }

public:
    // The editing feedback over the marks: range rectangles, the selection with its handles, and
    // what a drag shows (band, move or resize outline, the stroke being drawn).
    void paintEditing(QPainter& p)
    {
        auto clientRect = [&](const RECT& page) {
            const RECT r = pages::normalizedRect(toClient(page));
            // A QRect made from two points includes both, while a RECT excludes right and bottom:
            // 10 to 20 covers the pixels 10 to 19.
            return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
        };
        p.save();
        QPen dotted(Qt::white, 1, Qt::DotLine);
        dotted.setBrush(Qt::white);
        p.setBrush(Qt::NoBrush);
        p.setPen(dotted);
        // Drawn by exclusive or, white inverts what lies beneath, so the outlines show on light
        // and dark pages alike.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        for (int k = 0; k < m_rangeCount; ++k)
            p.drawRect(clientRect(m_ranges[k]));
        const RECT band{m_bandStart.x, m_bandStart.y, m_bandEnd.x, m_bandEnd.y};
        // The line tool's band is left out here and drawn further down as a line in its real
        // width.
        if (m_banding && m_props.tool != MARK_LINE)
            p.drawRect(clientRect(band));
        auto clientLine = [&](POINT a, POINT b) {
            const POINT ca = pages::toClientPoint(a, m_scroll, m_scale), cb = pages::toClientPoint(b, m_scroll, m_scale);
            p.drawLine(ca.x, ca.y, cb.x, cb.y);
        };
        // Exclusive or with yellow on a white page leaves blue (0, 0, 255).
        const QPen movedLine(QColor(255, 255, 0), 1, Qt::DotLine);
        if (m_moving)
            for (int32_t i : selection()) {
                const ANNOT_MARK& m = *editableAt(i);
                // The offset is in page pixels, so it is added to the mark's position before the
                // scaling to the client.
                const POINT by = m_offset;
                if (isLine(m)) {
                    p.setPen(movedLine);
                    clientLine({m.points[0].x + by.x, m.points[0].y + by.y}, {m.points[1].x + by.x, m.points[1].y + by.y});
                    p.setPen(dotted);
                } else {
                    const RECT b = m.bounds;
                    p.drawRect(clientRect({b.left + by.x, b.top + by.y, b.right + by.x, b.bottom + by.y}));
                }
            }
        // A resize concerns one mark; startResize made it the only one selected.
        const std::vector<int32_t> resized = m_resizing ? selection() : std::vector<int32_t>{};
        if (!resized.empty() && isLine(*editableAt(resized[0]))) {
            // A line follows its dragged end; the other stays at the corner opposite the handle.
            p.setPen(movedLine);
            clientLine(pages::cornerOf(m_tracked, m_handle), pages::cornerOf(m_tracked, m_handle ^ 1));
            p.setPen(dotted);
        } else if (!resized.empty()) {
            p.drawRect(clientRect(m_tracked));
        }
        p.setPen(QPen(QColor(255, 255, 0), pages::deviceLineWidth(m_props.width(pages::PROP_LINE_WIDTH), m_scale)));
        if (m_banding && m_props.tool == MARK_LINE) {
            const POINT a = pages::toClientPoint(m_bandStart, m_scroll, m_scale),
                        b = pages::toClientPoint(m_bandEnd, m_scroll, m_scale);
            p.drawLine(a.x, a.y, b.x, b.y);
        }
        // Strokes and handles are painted in their plain colours, so the exclusive-or mode ends
        // here.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (m_stroke.size() >= 2) {
            p.setPen(
                QPen(QColor(255, 255, 0), pages::deviceLineWidth(m_props.width(pages::PROP_FREEHAND_WIDTH), m_scale)));
            QPolygon stroke;
            for (const POINT& s : m_stroke) {
                const POINT c = pages::toClientPoint(s, m_scroll, m_scale);
                stroke << QPoint(c.x, c.y);
            }
            p.drawPolyline(stroke);
        }
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        for (int32_t i : selection()) {
            const ANNOT_MARK& m = *editableAt(i);
            std::vector<POINT> corners;
            if (isLine(m)) {
                const POINT a = pages::toClientPoint(m.points[0], m_scroll, m_scale);
                const POINT b = pages::toClientPoint(m.points[1], m_scroll, m_scale);
                p.drawLine(a.x, a.y, b.x, b.y);
                corners = {a, b};
            } else {
                const QRect r = clientRect(m.bounds);
                p.drawRect(r);
                corners = {{r.left(), r.top()}, {r.right(), r.bottom()}, {r.right(), r.top()}, {r.left(), r.bottom()}};
            }
            for (const POINT& c : corners)
                p.fillRect(QRect(c.x - 3, c.y - 3, 6, 6), Qt::black);
        }
        p.restore();
    }

private:
    IImageFileIo* m_io = nullptr;
    // The frame, the page list and the command window are held as plain pointers without a
    // reference, so their owners must keep them alive for as long as the view uses them.
    IImageFrame* m_frame = nullptr;
    IThumbView* m_thumbView = nullptr;
    // Used when no page list was set, so that marks survive a change of page there as well.
    pages::PendingMarks m_ownPending;
    // The page the marks belong to, the turn they are shown at, and whether they changed since
    // they were read or written.
    std::string m_marksPath;
    // Path, page and turn are set together by SetFileInfo. flushMarks files the marks under them,
    // so they must not change while m_marksChanged is set.
    int32_t m_marksPage = 0;
    int32_t m_marksRotation = 0;
    bool m_marksChanged = false;
    CWnd* m_commandWindow = nullptr;
    bool m_attached = false;
    int32_t m_hostMode = 0;
    std::string m_hostTitle;
    int32_t m_pageShown = 0;
    std::string m_pageName;
    HGLOBAL m_image = 0;
    // The page reduced to m_scale, or 0. It is owned by the view like m_image, and computeDisplay
    // prefers it when it is there.
    HGLOBAL m_reduced = 0;
    // The page in pixels as turned on screen, not as stored; m_resolution is exchanged along with
    // it on a quarter turn.
    SIZE m_pageSize{0, 0};
    SIZE m_resolution{0, 0};
    SIZE m_display{0, 0};
    SIZE m_window{0, 0};
    POINT m_scroll{0, 0};
    // Request and effective scale are kept apart: with type 2 the value is a step, while m_scale
    // holds the scale found for it. A new view counts as having asked for full scale, so SetScale
    // with just that returns at once.
    int32_t m_requestType = 1;
    int32_t m_requestValue = pages::kFullScale;
    int32_t m_scale = pages::kFullScale;
    int32_t m_fitMode = 0;
    int32_t m_formatId = 0;
    int32_t m_serial = 0;
    std::vector<Mark> m_marks; // file order; the editable flag splits drawable from kept marks
    bool m_unreadMarks = false; // the block of the marks in hand held more than were read
    pages::EditProperties m_props;
    bool m_capture = false; // the mouse is the view's until the button goes up
    bool m_handDrag = false;
    bool m_moving = false;
    bool m_resizing = false;
    bool m_banding = false;
    POINT m_lastMouse{};
    POINT m_moveStart{};
    // Page pixels, so the result of a drag does not depend on the zoom.
    POINT m_offset{};
    POINT m_bandStart{};
    POINT m_bandEnd{};
    int m_handle = 0;
    RECT m_resizeFrom{};
    // May have left beyond right once the handle passes the fixed corner; ApplyProperty takes the
    // sign from it to mirror a line.
    RECT m_tracked{};
    RECT m_ranges[pages::kMaxRangeRects]{};
    int m_rangeCount = 0;
    bool m_rangeFull = false;
    std::vector<POINT> m_stroke;
    QPointer<QWidget> m_widget;
    // Guarded, because the parent widget may delete the edit before the view does.
    QPointer<CAnnotTextEdit> m_edit;
    std::function<void(UINT)> m_command;
    uint8_t m_editKind = MARK_NOTE;
    RECT m_editRect{}; // page pixels
    std::string m_editText; // UTF-8, lines broken by CR LF
    COLORREF m_editBack = 0xFFFFFF;
    LOGFONTA m_editScreenFont{};
    std::unique_ptr<kv::ui::mfc::Wnd> m_wnd;
};
HRESULT CImageView::SetProperty(int32_t id, const void* buffer, int32_t size)
{
    if (pages::copyProperty(m_props, id, const_cast<void*>(buffer), size, true) != 0)
        return 1;
    // Marks that are hidden can be neither selected nor dragged, so what refers to them is dropped
    // at once instead of at the next press.
    if (id == pages::PROP_SHOW_MARKS && m_props.showMarks == 0) {
        clearSelection();
        clearRanges();
        m_capture = m_handDrag = m_moving = m_resizing = m_banding = false;
        m_stroke.clear();
        repaint();
    }
    return 0;
}

// Applies one kind of change to the selection: 1 moves, 2 resizes, 3 colours, 4 sets widths, 5
// arrows, 6 the text font and colour, 7 the edited text. The mouse handlers prepare m_offset for 1
// and m_tracked for 2, and finishEdit prepares m_editText for 7.
HRESULT CImageView::ApplyProperty(int32_t kind)
{
    const std::vector<int32_t> selected = selection();
    // Nothing selected, no open edit and no edited mark: there is nothing to change, and the
    // document is not counted as changed.
    if (selected.empty() && !m_edit && m_props.editIndex == 0)
        return 0;
    switch (kind) {
    case 1:
        for (int32_t i : selected) {
            ANNOT_MARK& m = *editableAt(i);
            m.bounds = {m.bounds.left + m_offset.x, m.bounds.top + m_offset.y, m.bounds.right + m_offset.x,
                        m.bounds.bottom + m_offset.y};
            if (m.kind == MARK_LINE || m.kind == MARK_FREEHAND)
                for (POINT& pt : m.points)
                    pt = {pt.x + m_offset.x, pt.y + m_offset.y};
        }
        break;
    case 2: {
        if (selected.empty())
            break;
        ANNOT_MARK& m = *editableAt(selected[0]);
        const RECT old = m_resizeFrom;
        const RECT now = pages::normalizedRect(m_tracked);
        if (m.kind == MARK_LINE || m.kind == MARK_FREEHAND) {
            // Scaled about the corner that stays: the one opposite the handle.
            const POINT a = pages::cornerOf(old, m_handle ^ 1);
            const int64_t oldW = old.right - old.left, oldH = old.bottom - old.top;
            // Taken from the rectangle before normalizing, so a negative size mirrors the points.
            // With the fixed corner at x 100 and the width going from 100 to 200, x 200 becomes
            // 100 + 100 * 200 / 100 = 300. An upright or level line has an old size of 0 and keeps
            // that coordinate.
            const int64_t newW = m_tracked.right - m_tracked.left, newH = m_tracked.bottom - m_tracked.top;
            for (POINT& pt : m.points) {
                if (oldW != 0)
                    pt.x = LONG(a.x + (pt.x - a.x) * newW / oldW);
                if (oldH != 0)
                    pt.y = LONG(a.y + (pt.y - a.y) * newH / oldH);
            }
            if (m.kind == MARK_LINE && m.points.size() >= 2)
                m.bounds = {m.points[0].x, m.points[0].y, m.points[1].x, m.points[1].y};
            else
                m.bounds = now;
        } else {
            m.bounds = now;
        }
        // An image stamp holds a copy at screen size, which is made again from the full-size file,
        // as enlarging the old copy would blur it. The size is capped at the full image, and the
        // old copy stays if the read fails.
        if (m.kind == MARK_IMAGE && m.image != 0) {
            const int32_t fullW = m.fullHeader.biWidth, fullH = std::abs(m.fullHeader.biHeight);
            const int32_t w =
                int32_t(std::min<int64_t>(int64_t(m_scale) * (now.right - now.left) / pages::kFullScale, fullW));
            const int32_t h =
                int32_t(std::min<int64_t>(int64_t(m_scale) * (now.bottom - now.top) / pages::kFullScale, fullH));
            BITMAPINFOHEADER shown{};
            std::memcpy(&shown, GlobalLock(m.image), sizeof shown);
            GlobalUnlock(m.image);
            if (m.tempFile >= 0 && w > 0 && h > 0 && (w != shown.biWidth || h != std::abs(shown.biHeight))) {
                const pages::ServiceBinding binding = pages::bindingOf(m_io);
                if (const HGLOBAL resized = pages::ReadPackedDibFile(m.tempFile, w, h, &binding)) {
                    GlobalFree(m.image);
                    m.image = resized;
                }
            }
        }
        break;
    }
    case 3:
        for (int32_t i : selected) {
            ANNOT_MARK& m = *editableAt(i);
            // Notes take the colour as their background, while drawn marks take it as their own
            // colour. The other kinds are left alone.
            if (m.kind == MARK_NOTE)
                m.backColor = quadOf(m_props.selectionColor);
            else if (m.kind == MARK_MARKER || m.kind == MARK_LINE || m.kind == MARK_FREEHAND || m.kind == MARK_RECT ||
                     m.kind == MARK_FILLED_RECT)
                m.color = quadOf(m_props.selectionColor);
        }
        break;
    case 4:
        for (int32_t i : selected) {
            ANNOT_MARK& m = *editableAt(i);
            if (m.kind == MARK_LINE)
                m.lineWidth = m_props.width(pages::PROP_SEL_LINE_WIDTH);
            else if (m.kind == MARK_FREEHAND)
                m.lineWidth = m_props.width(pages::PROP_SEL_FREEHAND_WIDTH);
            else if (m.kind == MARK_RECT)
                m.lineWidth = m_props.width(pages::PROP_SEL_RECT_WIDTH);
        }
        break;
    case 5:
        for (int32_t i : selected) {
            ANNOT_MARK& m = *editableAt(i);
            if (m.kind == MARK_LINE || m.kind == MARK_FREEHAND)
                m.arrow = uint8_t(m_props.selArrow);
        }
        break;
    case 6:
        // While a text is being edited, the new font goes to the edit and not to the selected
        // marks; finishEdit stores it later.
        if (m_edit) {
            restyleEdit();
            break;
        }
        for (int32_t i : selected) {
            ANNOT_MARK& m = *editableAt(i);
            if (isTextKind(m.kind)) {
                m.textColor = quadOf(m_props.selectionColor);
                m.font = m_props.editFont;
            }
        }
        break;
    case 7: {
        // The edited mark is numbered from one, so that 0 can stand for none.
        const int32_t index = m_props.editIndex - 1;
        ANNOT_MARK* m = editableAt(index);
        if (m == nullptr)
            break;
        if (m_editText.empty()) {
            // Later marks move down one place; the selection and the edited index named them.
            removeEditable(index);
            clearSelection();
            m_props.editIndex = 0;
        } else {
            m->text = m_editText;
            m->font = m_props.editFont;
            m->textColor = quadOf(m_props.selectionColor);
        }
        break;
    }
    default: break;
    }
    if (kind >= 1 && kind <= 7)
        marksChanged();
    repaint();
    return 0;
}

HRESULT CImageView::ChangeZOrder(int32_t n)
{
    // Moves the first selected mark alone, even when several are selected. Without a selection the
    // result is -1.
    const std::vector<int32_t> selected = selection();
    if (selected.empty())
        return -1;
    const int32_t i = selected[0];
    std::vector<RECT> rects;
    for (const ANNOT_MARK* m : editableList())
        rects.push_back(m->bounds);
    const int32_t to = pages::zOrderTarget(rects, i, n);
    if (to == i)
        return 0;
    moveEditable(i, to);
    // The selection follows the marks it names.
    for (int32_t k = 0; k < m_props.selCount; ++k) {
        // Moving 1 to 3 makes index 1 into 3, 2 into 1 and 3 into 2. Without this the selection
        // would jump to other marks.
        int32_t& s = m_props.selIndexes[k];
        if (s == i)
            s = to;
        else if (i < to && s > i && s <= to)
            --s;
        else if (to < i && s >= to && s < i)
            ++s;
    }
    repaint();
    return 0;
}

} // namespace

HRESULT CreateImageView(REFIID riid, void** ppv)
{
    return createObject(riid, IID_IImageView, ppv, [] { return static_cast<IImageView*>(new CImageView); });
}

namespace pages {
// These functions give the window layer access to what the interface does not offer. The cast is
// unchecked, so the view must be one made by CreateImageView.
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
bool pageViewMouse(IImageView* view, PageViewMouse kind, UINT flags, POINT client)
{
    return static_cast<CImageView*>(view)->mouse(kind, flags, client);
}
void setPageViewWidget(IImageView* view, QWidget* widget) { static_cast<CImageView*>(view)->setWidget(widget); }
// Accepts a null view, unlike its neighbours, and reports success, since there is nothing to keep.
bool flushPageViewMarks(IImageView* view) { return view == nullptr || static_cast<CImageView*>(view)->flushMarks(); }
void setPageViewCommandTarget(IImageView* view, std::function<void(UINT)> target)
{
    static_cast<CImageView*>(view)->setCommandTarget(std::move(target));
}
CWnd* pageViewMenuOwner(IImageView* view) { return static_cast<CImageView*>(view)->menuOwner(); }
} // namespace pages

} // namespace ostcimgi
