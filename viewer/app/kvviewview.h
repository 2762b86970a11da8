#pragma once
// CKvViewView: the scroll view of one page window. It never decodes pixels: its display engine
// (Q7rmdisp) renders the page at the view's scale as tiles, which the view blits. The scale is the
// viewer's scale code (viewer/logic/zoom.h).

#include "companions/Q7rmdisp/dispengine.h"
#include "viewer/docs/kvviewdoc.h"

#include <QAbstractScrollArea>

#include <functional>
#include <string>

class QImage;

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

    // ShowAnnotations of the application: whether every view draws the annotation objects.
    static inline bool s_showAnnotations = true;
    // Folder of the annotation drawing Q7RMIVEV.so; empty: the program's own (a test names it).
    static inline std::string s_libraryFolder;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    bool engineCall(HRESULT hr, const char* context);
    // CKvViewView::DrawAnnotations into the painted area (view coordinates at its top-left).
    void drawAnnotations(QImage& canvas, QPoint origin);
    void updateScrollBars();

    kvview::CKvViewDoc& m_doc;
    std::function<void(const char*)> m_fatal;
    IKvDisplay* m_pEngine = nullptr;
    int m_nEngineError = 0;
    int m_nScale = 1;
    QSize m_viewSize;
};
