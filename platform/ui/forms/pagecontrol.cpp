#include "platform/ui/forms/pagecontrol.h"

#include "platform/ui/qtstring_p.h"

#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

namespace kv::ui::forms {

PageControl::PageControl(Form& f, const std::string& name, int index, Control* container)
    : Control(f, name, index, container)
{
    auto* box = new QWidget(parentWidget());
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(box);
    m_bar = new QTabBar(box);
    m_bar->setDrawBase(true);
    layout->addWidget(m_bar);
    layout->addWidget(m_stack, 1);
    // The tab's data is the page's position. A click also reaches a tab the bar still marks while
    // the active page is one without a tab.
    const auto picked = [this](int tab) {
        if (!m_syncing && tab >= 0)
            clickTab(page(m_bar->tabData(tab).toInt()));
    };
    QObject::connect(m_bar, &QTabBar::currentChanged, m_bar, picked);
    QObject::connect(m_bar, &QTabBar::tabBarClicked, m_bar, picked);
    setWidget(box);
}

// The form frees its controls in name order: sheets that outlive their page control forget it.
PageControl::~PageControl()
{
    for (TabSheet* s : m_pages)
        s->m_pages = nullptr;
}

void PageControl::setTabsAtBottom(bool bottom)
{
    auto* layout = static_cast<QVBoxLayout*>(widget()->layout());
    layout->removeWidget(m_bar);
    layout->insertWidget(bottom ? 1 : 0, m_bar);
    m_bar->setShape(bottom ? QTabBar::RoundedSouth : QTabBar::RoundedNorth);
}

void PageControl::attach(TabSheet* sheet)
{
    m_pages.push_back(sheet);
    m_stack->addWidget(sheet->widget());
    if (!m_active)
        setActivePage(sheet);
    else
        rebuildTabs();
}

void PageControl::detach(TabSheet* sheet)
{
    m_pages.erase(std::remove(m_pages.begin(), m_pages.end(), sheet), m_pages.end());
    if (sheet->widget())
        m_stack->removeWidget(sheet->widget());
    if (m_active == sheet) {
        m_active = nullptr;
        for (TabSheet* s : m_pages)
            if (s->tabVisible()) {
                setActivePage(s);
                return;
            }
    }
    rebuildTabs();
}

bool PageControl::setActivePage(TabSheet* sheet)
{
    if (!sheet || sheet->pageControl() != this)
        return false;
    m_active = sheet;
    m_stack->setCurrentWidget(sheet->widget());
    rebuildTabs();
    return true;
}

bool PageControl::clickTab(TabSheet* sheet)
{
    if (!sheet || sheet->pageControl() != this || !sheet->tabVisible() || !effectiveEnabled() || !sheet->enabled())
        return false;
    const bool changed = sheet != m_active;
    setActivePage(sheet);
    if (changed)
        fireChange();
    return true;
}

// Only sheets with a visible tab get one; the bar marks the active page's tab (a bar with tabs
// always marks one, so while the active page has none it keeps the first).
void PageControl::rebuildTabs()
{
    m_syncing = true;
    while (m_bar->count() > 0)
        m_bar->removeTab(0);
    int current = -1;
    for (int i = 0; i < pageCount(); ++i) {
        TabSheet* s = m_pages[size_t(i)];
        if (!s->tabVisible())
            continue;
        const int tab = m_bar->addTab(q(s->caption()));
        m_bar->setTabData(tab, i);
        m_bar->setTabEnabled(tab, s->enabled());
        if (s == m_active)
            current = tab;
    }
    if (current >= 0)
        m_bar->setCurrentIndex(current);
    m_syncing = false;
}

TabSheet::TabSheet(Form& f, const std::string& name, int index, Control* container)
    : ContainerControl(f, name, index, container)
{
    setWidget(new QWidget());
    m_pages = dynamic_cast<PageControl*>(container);
    if (m_pages)
        m_pages->attach(this);
}

TabSheet::~TabSheet()
{
    if (m_pages)
        m_pages->detach(this);
}

void TabSheet::setCaption(const std::string& c)
{
    m_caption = c;
    if (m_pages)
        m_pages->rebuildTabs();
}

void TabSheet::setTabVisible(bool v)
{
    m_tabVisible = v;
    if (m_pages)
        m_pages->rebuildTabs();
}

int TabSheet::pageIndex() const
{
    if (!m_pages)
        return -1;
    const auto& pages = m_pages->m_pages;
    return int(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

} // namespace kv::ui::forms
