#pragma once
// CKvessaAppCntWin: the linked-application bar, a column of 40 x 40 buttons at the main window's
// right edge, one per output function of the application link. A click (released over the button)
// hands the page shown to the function; a right click opens the menu to add, remove or change an
// entry or to open the settings dialog. The buttons are built anew from the list at each Refresh.

#include "viewer/docs/linkbar.h"

#include <QDockWidget>

#include <vector>

class CMainFrame;
class QMenu;
class QToolButton;

class CKvessaAppCntWin : public QDockWidget {
public:
    explicit CKvessaAppCntWin(CMainFrame& frame);
    // Rebuilds the buttons from the list: 1, or 0 when the list holds no entry (the bar stays
    // empty).
    int Refresh();
    const std::vector<kvview::BarEntry>& entries() const { return m_entries; }
    // The button of entry `index`, for a test driver.
    QToolButton* button(int index) const;

private:
    void popUp(int index, const QPoint& at);
    void menuCommand(int request, int index);

    CMainFrame& m_frame;
    QWidget* m_child = nullptr;
    std::vector<kvview::BarEntry> m_entries;
    std::vector<QToolButton*> m_buttons;
};
