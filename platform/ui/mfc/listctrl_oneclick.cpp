// The list control's one-click mode, as the list view's extended styles one-click activation, hot
// tracking and underlined hot items give it.
#include "platform/ui/mfc/controls.h"

#include <QApplication>
#include <QStyle>
#include <QTreeWidget>

namespace kv::ui::mfc {

namespace {

// The object that holds the mode's connections: switching the mode off deletes it with them.
constexpr const char* kOneClickHolder = "kvOneClickActivate";

QObject* oneClickHolder(QTreeWidget* list)
{
    return list ? list->findChild<QObject*>(QString::fromLatin1(kOneClickHolder), Qt::FindDirectChildrenOnly)
                : nullptr;
}

void underlineRow(QTreeWidget* list, QTreeWidgetItem* hot)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        for (int c = 0; c < list->columnCount(); ++c) {
            QFont f = row->font(c);
            if (f.underline() != (row == hot)) {
                f.setUnderline(row == hot);
                row->setFont(c, f);
            }
        }
    }
}

} // namespace

void ListCtrl::SetOneClickActivate(bool on)
{
    if (!m_list)
        return;
    delete oneClickHolder(m_list);
    m_list->setMouseTracking(on);
    underlineRow(m_list, nullptr);
    if (!on)
        return;
    auto* holder = new QObject(m_list);
    holder->setObjectName(QString::fromLatin1(kOneClickHolder));
    // A click with Shift or Ctrl extends the selection as usual and activates nothing.
    QObject::connect(m_list, &QTreeWidget::itemClicked, holder, [this](QTreeWidgetItem* item) {
        if (notify && item && QApplication::keyboardModifiers() == Qt::NoModifier)
            notify(LVN_ONECLICK, m_list->indexOfTopLevelItem(item));
    });
    QObject::connect(m_list, &QTreeWidget::itemEntered, holder,
                     [list = m_list.data()](QTreeWidgetItem* item) { underlineRow(list, item); });
    QObject::connect(m_list, &QTreeWidget::viewportEntered, holder,
                     [list = m_list.data()] { underlineRow(list, nullptr); });
}

bool ListCtrl::OneClickActivate() const { return oneClickHolder(m_list) != nullptr; }

bool ListCtrl::DesktopOneClick()
{
    QStyle* style = QApplication::style();
    return style && style->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick) != 0;
}

} // namespace kv::ui::mfc
