/*
 * Filters the events of a combo box ahead of the box itself: a true result from eventFilter ends
 * an event there, a false one lets the box's own handling go on. The two callbacks run from key
 * presses alone, after the popup is closed, and either may be empty.
 */
#include "viewer/app/pagelist.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>

CPageListKeys::CPageListKeys(QComboBox* list, std::function<void(int)> choose, std::function<void()> reselect)
    : QObject(list), m_list(list), m_choose(std::move(choose)), m_reselect(std::move(reselect))
{
    list->installEventFilter(this);
}

QString CPageListKeys::tip(const QComboBox& list)
{
    return list.currentIndex() >= 0 ? list.currentText() : QStringLiteral("ファイル変更");
}

bool CPageListKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_list)
        return false;
    if (event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip(*m_list), m_list);
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_list->hidePopup();
        // The index is -1 when the list has no choice, and it is passed on as it is.
        if (m_choose)
            m_choose(m_list->currentIndex());
        return true;
    case Qt::Key_Escape:
        m_list->hidePopup();
        if (m_reselect)
            m_reselect();
        return true;
    case Qt::Key_Delete:
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // With Alt or Ctrl held the arrow goes on to the box itself.
        if (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier))
            return false;
        m_list->showPopup();
        return true;
    default:
        // F1 to F12 do nothing here.
        return key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F12;
    }
}
