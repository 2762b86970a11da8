#pragma once
// CMainFrame: the viewer's multi-document main window. Page windows (an MDI child around one
// CKvViewView each) are made for the page documents as CKvViewDocs asks; the frame carries the
// page bar (CPageToolBar), the zoom and page commands, the status bar and the settings kept in
// the registry (window place, bar states, page mode and limit).

#include "viewer/docs/kvviewdoc.h"
#include "viewer/docs/settings.h"

#include "imaging/family/Z7ezuror/stamplist.h"

#include <QMainWindow>

#include <functional>
#include <QPoint>

#include <map>
#include <string>
#include <vector>

class CKvViewView;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QProgressBar;
class CKvessaAppCntWin;
class QMenu;
class QToolBar;
class QTimer;

class CMainFrame : public QMainWindow, public kvview::DocHost {
public:
    CMainFrame();
    ~CMainFrame() override;

    kvview::CKvViewDocs& documents() { return *m_docs; }
    // The settings kept in the registry; the property commands change the annotation defaults.
    kvview::FrameSettings& settings() { return m_settings; }
    // The stamp list (kStampMax records), its count and the chosen stamp.
    IMSSTAMP* stamps() { return m_stamps; }
    int32_t& stampCount() { return m_stampCount; }
    int32_t& stampChoice() { return m_stampChoice; }
    void information(int stringId, const std::string& argument) override;
    CKvViewView* activeView() const;
    // An internal error of one page window (its display engine broke): message 4355, then the
    // program ends as after any internal error (fatalExit).
    void internalError(kvview::CKvViewDoc& doc, const char* context);
    // How the program ends after an internal error (exit code 1); a test puts its own end here.
    void setProgramEnd(std::function<void(int)> end) { m_programEnd = std::move(end); }

    // DocHost
    int message(int number, int style, const std::string& text) override;
    // CKvViewApp::FatalExit: once the failing operation has returned, every changed file is offered
    // for saving (the user's work is kept first), the documents are closed, which drops their work
    // files, and the program ends with exit code 1.
    void fatalExit(const std::string& context) override;
    bool createWindow(kvview::CKvViewDoc& doc) override;
    void destroyWindow(kvview::CKvViewDoc& doc) override;
    void activateWindow(kvview::CKvViewDoc& doc) override;
    kvview::CKvViewDoc* activeDocument() override;
    void pagesChanged() override;
    int askSaveName(kvview::CKvViewDoc& doc, std::string& path, int& kind) override;
    void pageImageChanged(kvview::CKvViewDoc& doc) override;
    void pagePixelsChanged(kvview::CKvViewDoc& doc) override;
    void titleChanged(kvview::CKvViewDoc& doc) override;
    int question(const std::string& text) override;
    int askLinkedPages() override;
    int askDensity(const std::vector<uint8_t>& piece, int density) override;
    void recentFilesChanged() override;
    void finishEditing(kvview::CKvViewDoc& doc) override;

    // CMainFrame::EnableUi: disabled (Busy) while a scan or a linked program runs: the bars, the
    // page windows and the menus are greyed, closing is ignored and the pointer is the wait cursor.
    void EnableUi(bool enable);
    bool busy() const { return m_busy; }
    // The end of the desktop session (log-off or shutdown): the window place and bar states are
    // written and every document is closed without asking.
    void endSession();

    // CMainFrame::ShowImageInfo.
    void ShowImageInfo(int xdpi, int ydpi, int width, int height, int bits);
    // CMainFrame::ShowProgress: "処理中..." and the progress bar (0 to 100) in the status bar, or
    // "レディ" without it.
    void ShowProgress(bool on);
    void SetProgress(int percent);
    // The linked-application bar (hidden until command 32843 shows it).
    CKvessaAppCntWin* connectBar() const { return m_connectBar; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void buildPageBar();
    void addBarToggles();
    void updateCommandStates();
    void goToTypedPage();
    void saveSettings();
    void onFileOpen();
    void zoomTo(int scale);
    void retitle(CKvViewView* view);
    // CKvViewView::FitFrameToImage: the page window's client area the page's view size within the
    // free area, with room for the one scroll bar the other side needs.
    void fitFrameToImage(QMdiSubWindow* sub, CKvViewView* view);
    // Where a new page window stands: one title bar below and right of the last, back at the
    // corner once less than half the area would be left below it.
    QPoint nextWindowPlace(QMdiSubWindow* sub) const;
    // The space a page window may fill: from its own corner to the area's bottom right.
    QSize freeFrom(QMdiSubWindow* sub) const;

    std::unique_ptr<kvview::CKvViewDocs> m_docs;
    QMdiArea* m_mdi = nullptr;
    std::map<kvview::CKvViewDoc*, QMdiSubWindow*> m_windows;
    QToolBar* m_standardBar = nullptr;
    QToolBar* m_imageBar = nullptr;
    QToolBar* m_annotationBar = nullptr;
    QToolBar* m_pageBar = nullptr;
    QMenu* m_barMenu = nullptr;
    // The File menu's recent files, above the separator before the end command.
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentEnd = nullptr;
    std::vector<QAction*> m_recent;
    QAction* m_scan = nullptr;
    QProgressBar* m_progress = nullptr;
    CKvessaAppCntWin* m_connectBar = nullptr;
    QAction* m_open = nullptr;
    QAction* m_saveAs = nullptr;
    QAction* m_close = nullptr;
    QAction* m_help = nullptr;
    QTimer* m_barStates = nullptr;
    kvview::FrameSettings m_settings;
    IMSSTAMP m_stamps[kStampMax]{};
    int32_t m_stampCount = 0, m_stampChoice = 0;
    QComboBox* m_pageList = nullptr;
    QLineEdit* m_pageEdit = nullptr;
    QLabel* m_pageTotal = nullptr;
    QLabel* m_panes[4] = {};
    std::map<int, QAction*> m_zoomActions; // by scale
    QAction* m_zoomIn = nullptr;
    QAction* m_zoomOut = nullptr;
    QAction* m_first = nullptr;
    bool m_annotationBarRow = false;   // the annotation bar has a row of its own
    QAction* m_previous = nullptr;
    QAction* m_next = nullptr;
    QAction* m_last = nullptr;
    QAction* m_save = nullptr;
    QAction* m_single = nullptr;
    QAction* m_multi = nullptr;
    std::string m_lastOpenFolder;
    int m_openFilterIndex = 1;
    bool m_closing = false;
    // Files whose window met an internal error and waits to be closed.
    bool m_ending = false;
    std::function<void(int)> m_programEnd;
    bool m_busy = false;
    // Where the window of a page switched to goes (NextChildX/Y) and whether it is maximised.
    QPoint m_nextChild;
    bool m_keepMaximised = false;
};
