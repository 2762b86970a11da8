#pragma once
// The keys and the tool tip of the page bar's list of open files (CPageComboBox): Enter closes the
// list and takes its choice, Escape closes it and goes back to the file shown, Delete and the
// function keys do nothing, Up and Down open the closed list; the tip names the chosen file.

#include <QObject>

#include <functional>

class QComboBox;

class CPageListKeys : public QObject {
public:
    // choose: the list's choice by index; reselect: the item of the active page's file again.
    CPageListKeys(QComboBox* list, std::function<void(int)> choose, std::function<void()> reselect);
    // The tip: the chosen item's text, or "ファイル変更" with none chosen.
    static QString tip(const QComboBox& list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* m_list;
    std::function<void(int)> m_choose;
    std::function<void()> m_reselect;
};
