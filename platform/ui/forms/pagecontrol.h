#pragma once
// A page control: a stack of pages with their tabs, one page shown at a time. Each page is a
// `TabSheet`, a container made with the page control as its container; its controls are placed
// inside it. A sheet whose tab is hidden keeps its page: code can still make it the active page
// (batch and dialog pages that the user never picks), it only gets no tab.
// Change fires on the page control when a user's click on a tab changes the active page; setting
// the active page in code fires nothing, as with the Windows control.

#include "platform/ui/forms/forms.h"

#include <vector>

class QTabBar;
class QStackedWidget;

namespace kv::ui::forms {

class TabSheet;

class PageControl : public Control {
public:
    PageControl(Form& f, const std::string& name, int index, Control* container);
    ~PageControl() override;
    // Tabs along the bottom edge (true) or the top (false, the default).
    void setTabsAtBottom(bool bottom);
    int pageCount() const { return int(m_pages.size()); }
    TabSheet* page(int i) const { return i >= 0 && i < pageCount() ? m_pages[size_t(i)] : nullptr; }
    TabSheet* activePage() const { return m_active; }
    // False for a sheet of another control. Fires no Change.
    bool setActivePage(TabSheet* sheet);
    // A user's click on the tab of a sheet: false when the sheet has no visible tab or is disabled.
    bool clickTab(TabSheet* sheet);

protected:
    void copyFrom(const Control&) override {}

private:
    friend class TabSheet;
    void attach(TabSheet* sheet);
    void detach(TabSheet* sheet);
    void rebuildTabs();
    QTabBar* m_bar = nullptr;
    QStackedWidget* m_stack = nullptr;
    std::vector<TabSheet*> m_pages;
    TabSheet* m_active = nullptr;
    bool m_syncing = false;
};

class TabSheet : public ContainerControl {
public:
    // `container` must be the page control the sheet belongs to.
    TabSheet(Form& f, const std::string& name, int index, Control* container);
    ~TabSheet() override;
    const std::string& caption() const { return m_caption; }
    void setCaption(const std::string& c);
    bool tabVisible() const { return m_tabVisible; }
    void setTabVisible(bool v);
    // A page is shown by the page control when it is active; Visible only records the value.
    void setVisible(bool v) override { m_visible = v; }
    // 0-based position among the page control's pages.
    int pageIndex() const;
    PageControl* pageControl() const { return m_pages; }

protected:
    void copyFrom(const Control&) override {}
    // The page's size and place follow the page control.
    void applyGeometry() override {}

private:
    friend class PageControl;
    std::string m_caption;
    bool m_tabVisible = true;
    PageControl* m_pages = nullptr;
};

} // namespace kv::ui::forms
