#pragma once
// CStitchDlg: the stitching wizard in four steps. Step 1 chooses the first page and step 2 the
// second from the open page windows (the active page first), step 3 places image 2 against image 1
// by dragging it in the preview pane, and step 4 chooses the fine adjustment of the place (range
// and compare mode) and the seam band; "完了(&F)" makes the joined page a new document.

#include "platform/ui/mfc/docview.h"

#include <QDialog>
#include <QImage>

#include <memory>
#include <vector>

class CMainFrame;
class QComboBox;
class QSpinBox;
class QCheckBox;
class QRadioButton;
class QPushButton;
class QLabel;
class QMenu;
class CStitchDlg;
namespace kvview {
class CKvViewDoc;
}

// CDlgScrollView: the wizard's preview pane. Step 1 shows image 1, step 2 image 2, step 3 both on a
// canvas with room for image 2 on every side of image 1; image 2 is dragged with a frame and
// snapped against image 1 when released. Positions are canvas pixels at the step's factor.
class CDlgScrollView : public kv::ui::mfc::ScrollView {
public:
    static constexpr int PaneWidth = 320, PaneHeight = 240;   // the placeholder's size
    static constexpr int Dragging = 1000, NotDragging = 1001;

    explicit CDlgScrollView(CStitchDlg& wizard);
    ~CDlgScrollView() override;

    // reason 200 after Next (flag 1) or Back (flag 0), 100 after a new choice in the list.
    void Reload(int reason, int flag);
    void ZoomIn();
    void ZoomOut();

    int factor(int step) const { return m_factor[step - 1]; }
    POINT first() const { return {m_x1, m_y1}; }
    POINT second() const { return {m_x2, m_y2}; }
    bool overlaid() const { return m_overlay; }   // image 2 combined with what lies under it
    int dragState() const { return m_drag; }

    void OnDraw(QPainter& painter) override;
    void OnLButtonDown(UINT flags, POINT pt) override;
    void OnMouseMove(UINT flags, POINT pt) override;
    void OnLButtonUp(UINT flags, POINT pt) override;
    void OnTimer(UINT id) override;

private:
    struct Slot {
        QImage image;   // the page as shown, in full colour
        int width = 0, height = 0;
        int shownWidth = 0, shownHeight = 0;
    };
    bool load(int entry, Slot& slot, int factor);
    void freeSlot(Slot& slot) { slot = Slot{}; }
    void shownSizes(int factor);
    void layoutStep3();
    SIZE canvas() const;
    void setScroll(SIZE total, bool centre);
    RECT frameOnClient() const;

    CStitchDlg& m_wizard;
    Slot m_image[2];
    int m_factor[3] = {1, 1, 1};
    int m_paneWidth = PaneWidth - 4, m_paneHeight = PaneHeight - 4;
    RECT m_frame{};       // image 2's frame while dragged, canvas coordinates
    POINT m_grab{};       // mouse point minus frame corner
    POINT m_drawnScroll{};
    RECT m_drawnFrame{};  // client coordinates
    RECT m_confine{};     // where the mouse may go while dragging, client coordinates
    int m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;
    int m_drag = NotDragging;
    bool m_overlay = false;
    bool m_capture = false;
};

class CStitchDlg : public QDialog {
public:
    static constexpr int MaxPages = 50;

    CStitchDlg(CMainFrame& frame, std::vector<kvview::CKvViewDoc*> pages);
    ~CStitchDlg() override;
    kvview::CKvViewDoc* result() const { return m_result; }
    CDlgScrollView& preview() { return *m_pane; }
    void message(int number);

    // What the preview pane reads and sets.
    int m_step = 1, m_prevStep = 1;
    bool m_positioned = false;
    int m_firstItem = 0, m_secondItem = 1;
    std::vector<kvview::CKvViewDoc*> m_pages;
    std::vector<int> m_factor, m_initialFactor;   // per list entry

private:
    void OnNext();
    void OnBack();
    void OnZoom(bool in);
    void OnChoose(int item);
    void UpdateStep();
    void DoStitch();

    CMainFrame& m_frame;
    std::unique_ptr<CDlgScrollView> m_pane;
    QComboBox* m_combo = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_ratio = nullptr;
    QPushButton* m_zoomIn = nullptr;
    QPushButton* m_zoomOut = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QWidget* m_options = nullptr;
    QCheckBox* m_fine = nullptr;
    QRadioButton* m_precise = nullptr;
    QSpinBox* m_range = nullptr;
    QRadioButton* m_smoothOn = nullptr;
    QSpinBox* m_seam = nullptr;
    kvview::CKvViewDoc* m_result = nullptr;
};

// The image menu's stitching command: enabled with two page windows or more.
void addStitchCommand(CMainFrame& frame, QMenu* menu);
