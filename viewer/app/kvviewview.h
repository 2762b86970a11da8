#pragma once
// CKvViewView: the scroll view of one page window. It never decodes pixels: its display engine
// (Q7rmdisp) renders the page at the view's scale as tiles, which the view blits. The scale is the
// viewer's scale code (viewer/logic/zoom.h).

#include "viewer/app/panwnd.h"
#include "viewer/Q7rmdisp/dispengine.h"
#include "viewer/docs/kvviewdoc.h"
#include "viewer/docs/kvviewedit.h"
#include "viewer/docs/paste.h"
#include "viewer/logic/annotations.h"

#include "imaging/family/Z7ezuror/stamplist.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <QPointer>

#include <functional>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QImage;
class QPainter;
class CAnnotTextEdit;
#include "viewer/app/panwnd.h"
class CLead;

class DropRegistration;

class CKvViewView : public QAbstractScrollArea {
public:
    // fatal: message 4355 with the context and the program's end (CKvViewApp::FatalExit).
    CKvViewView(kvview::CKvViewDoc& doc, std::function<void(const char*)> fatal, QWidget* parent = nullptr);
    ~CKvViewView() override;

    // OnInitialUpdate: the engine, the page and the first scale for the free area.
    bool initialUpdate(QSize freeArea);

    kvview::CKvViewDoc& document() { return m_doc; }
    int scale() const { return m_nScale; }
    int GetZoom();
    void SetZoom(int scale);
    // GetMinimumScale as the view counts it.
    int minimumScale();
    // The larger side of the page in view pixels at a scale.
    int largerSideAt(int scale);
    QSize viewSizeAt(int scale);
    // The page image changed (ResetDocument, scroll sizes, repaint).
    void pageChanged();
    // The page's pixels changed in place: the engine reads them anew and the window repaints,
    // scrolled as it was.
    void pixelsChanged();

    // The editing state (selections, undo, page commands) over the set of documents; the mouse
    // does nothing before it is attached.
    void attachEditing(kvview::CKvViewDocs& docs, kvview::DocHost& host);
    kvview::CKvViewEdit* editing() { return m_edit.get(); }
    // m_nTool: the tool codes of the annotation menu (35 none).
    int tool() const { return m_nTool; }
    // A tool command: its tool, or none when it already is the tool; ends in-place editing.
    void chooseTool(int code);
    // The in-place editor while a text is typed, else null.
    CAnnotTextEdit* textEditor() { return m_pTextEdit; }
    // EndTextEdit: the typed text becomes the object (or rewrites, or deletes, the edited one).
    void EndTextEdit();
    // The font command while a text is typed: the editor takes the font at the view's scale and
    // the colour, which the text keeps when the edit ends; refused (information 1032) when the font
    // would show below 7 pixels. The text's current font and colour: textFont().
    bool ChangeTextFont(const LOGFONTA& font, COLORREF colour);
    std::pair<LOGFONTA, COLORREF> textFont() const { return {m_lfText, m_crPending}; }
    // CreateLeadControl: a new imaging object for the page work, or null.
    static CLead* CreateLeadControl(QWidget* parent);
    // Page coordinates of a point of the viewport.
    POINT toPage(QPoint client) const;
    QPoint toClient(POINT page) const;

    // ShowAnnotations of the application: whether every view draws the annotation objects.
    static inline bool s_showAnnotations = true;
    // The main frame's defaults for new objects; unset: the built-in ones.
    static inline std::function<kvview::AnnotationDefaults()> s_annotationDefaults;
    // The chosen stamp of the main frame's stamp list, none when the list is empty.
    static inline std::function<std::optional<IMSSTAMP>()> s_currentStamp;
    // The main frame's default font and colour of a text kind (1, 4, 23); unset: IPAGothic 16 px black.
    static inline std::function<std::pair<LOGFONTA, COLORREF>(int kind)> s_textFont;
    // The clock of stamp texts (a test fixes it); unset: the system's.
    static inline std::function<std::time_t()> s_clock;
    // MeasureText: the box of a text in page pixels for a font, (0, 0) when the font is too small
    // for the page (information 1032).
    SIZE MeasureText(const LOGFONTA& font, const std::string& text);
    // OnImageInfo: the image information dialog of the page (its size, depth, colours in use,
    // resolution and Exif facts); nothing more when the page cannot be read (the message is shown).
    void OnImageInfo();
    // OnPanWindow: the whole page at the smallest scale in a pan window at the view's top-right
    // corner; enabled while the page is wider or taller than the client area.
    void OnPanWindow();
    bool panWindowEnabled();
    void ClosePanWindow();
    CPanWnd* panWindow() const;
    // RenderPageBitmap: the whole page (with its objects when they show) at a scale code.
    QImage RenderPageBitmap(int scale);
    // TrackPopup: shows the right-click menu `id` (149, 150 or 151) at a screen point; the main
    // frame's menus set it. Unset: no menu is shown.
    static inline std::function<void(CKvViewView&, int id, QPoint global)> s_trackPopup;
    // The menu the last right click chose (0 none), whether or not one was shown.
    int lastPopup() const { return m_nLastPopup; }
    // The part of the viewport that shows the page (the drag confinement before any shrinking).
    QRect visiblePage() const;
    // SetCursorForPoint: the pointer's shape over a client point: the diagonal of a handle of the one
    // selected object, the move cross over a selected object or inside an area shape (and while
    // objects move), the tool's cursor over the page (none for the object selection), else the
    // arrow. ToolCursor: a tool's own (drawing tools a cross, stamps and texts from files the
    // pointing hand, the hand tool open or, while it holds the mouse, closed).
    void SetCursorForPoint(QPoint client);
    Qt::CursorShape CursorForPoint(QPoint client);
    static Qt::CursorShape ToolCursor(int tool, bool captured);
    // ReloadAccelerators of the main frame: table 128 while an in-place editor is open (Esc ends the
    // edit; Ctrl+A and Delete are the editor's), 127 otherwise (Ctrl+A selects every object).
    static constexpr int kAcceleratorsView = 127, kAcceleratorsTextEdit = 128;
    static inline std::function<void(int table)> s_reloadAccelerators;
    // Folder of the annotation drawing Q7RMIVEV.so; empty: the program's own (a test names it).
    static inline std::string s_libraryFolder;

    // Paste and drag and drop (pastecmds.cpp).
    // PasteFromClipboard: the view scrolls to the page's top-left corner and the clipboard's
    // picture becomes floating pieces. 1 pasted, 0 nothing.
    int PasteFromClipboard();
    // StartDrag: the area shapes, or without them the page's file, dragged out of the window
    // (copy or move, the file copy only). The effect of the drop.
    DWORD StartDrag(POINT start);
    // The application's file-drag flag: a page is being dragged out of its window.
    static inline bool s_fileDrag = false;
    // The drop target's calls (client coordinates of the viewport). `block` is the drag block, null
    // when the data offers none. The effect.
    DWORD OnDragEnter(const std::vector<uint8_t>* block, DWORD keys, QPoint client);
    DWORD OnDragOver(DWORD keys, QPoint client);
    void OnDragLeave();
    DWORD OnDrop(bool outlines, DWORD keys, QPoint client);
    // The handle of the window the view's drop target is registered for.
    HWND dropWindow() const;
    // The outlines a drag shows over the view, in page coordinates; empty while none.
    std::vector<kvview::Outline> dragOutlines() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool engineCall(HRESULT hr, const char* context);
    // CKvViewView::DrawAnnotations into the painted area (view coordinates at its top-left).
    void drawAnnotations(QImage& canvas, QPoint origin);
    // The engine's tiles of an area (view coordinates at the current scale) as one picture.
    QImage renderTiles(const QRect& visible, int rows, int cols);
    QPointer<CPanWnd> m_pPan;
    void updateScrollBars();

    kvview::CKvViewDoc& m_doc;
    std::function<void(const char*)> m_fatal;
    IKvDisplay* m_pEngine = nullptr;
    int m_nEngineError = 0;
    int m_nScale = 1;
    QSize m_viewSize;

    // Mouse and editing (kvviewmouse.cpp).
    // The area shapes, the open polygon, the rubber band and the frames of the selected objects.
    void drawEditing(QPainter& painter);
    void StartTextEdit(int kind, int object, const RECT& box);
    kvview::CKvViewDocs* m_docs = nullptr;
    kvview::DocHost* m_host = nullptr;
    std::unique_ptr<kvview::CKvViewEdit> m_edit;
    int m_nTool = 35;
    bool m_banding = false;
    POINT m_bandStart{}, m_bandEnd{};
    std::vector<POINT> m_stroke;
    CAnnotTextEdit* m_pTextEdit = nullptr;
    int m_nTextObject = 0, m_nTextKind = 0;
    // The font (unscaled), text colour and background of the text being typed.
    LOGFONTA m_lfText{};
    COLORREF m_crPending = 0, m_crPendingBack = 0x00FFFFFF;
    // The in-place editor's font height in view pixels for a record font at the current scale.
    int editorFontHeight(const LOGFONTA& font);
    static QFont editorFont(const LOGFONTA& font, int pixels);
    // Object drags: the move (m_ptDelta so far) or the resize of the one selected object's corner.
    bool m_movingObjects = false, m_resizingObject = false;
    int m_nCorner = 0;
    POINT m_ptLast{}, m_ptDelta{};
    RECT m_rcResize{};
    // The hand tool's last client point while it drags the page.
    QPoint m_panLast;
    bool m_panning = false;
    int m_nLastPopup = 0;
    // The emulated cursor confinement of the current drag (client coordinates), when one holds.
    bool m_confined = false;
    QRect m_confine;
    QPoint confined(QPoint client) const;
    void autoScroll(QPoint client);
    void rightClick(QMouseEvent* event);
    // The release of the stamp (19) and text-from-file (23) tools at the band's top-left.
    void CreateStamp(POINT at);
    // An image stamp of the picture file at `path` (message 4619 when it is missing, 519 when it is
    // of no format the imaging object reads).
    void CreateImageStamp(POINT at, const std::string& path);
    void CreateTextFromFile(POINT at);

    // The floating pieces over the tiles (view coordinates at the canvas's top-left).
    void drawPieces(QImage& canvas, QPoint origin);
    // The erase waiting in the document, painted over the tiles as it will come out.
    void drawPendingErase(QImage& canvas, QPoint origin);
    DWORD dropEffect(DWORD keys) const;
    DropRegistration* m_dropTarget = nullptr;
    std::optional<kvview::DropOutlines> m_dropping;
    POINT m_dropLast{};
    // A piece dragged by its body (index m_nPiece); m_outside while the pointer is off the page.
    bool m_movingPiece = false, m_outside = false, m_resizingPiece = false;
    int m_nPiece = -1;
    // A press inside the area shapes, or of the hand on a page shown whole: the drag starts when
    // the pointer moves on with the button held.
    bool m_dragArmed = false;
    QPoint m_dragFrom;
    // Each piece's picture at the current scale, by its file.
    struct PieceImage {
        int scale = 0;
        QSize size;
        QImage image;
    };
    std::map<std::string, PieceImage> m_pieceImages;
};
