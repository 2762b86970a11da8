#pragma once
// KvKouho: the candidate bar of the recognition view, a control of the forms runtime. Ten
// panels in a row, numbered 1..10, each showing one candidate character. PanelsState is 1 for a
// panel drawn normally and 2 for the one highlighted (chosen with the keyboard); setting it
// repaints the panel. A click on a visible panel fires panelClick with the panel's number; the
// bar takes no focus of its own.

#include "platform/ui/forms/forms.h"

#include <array>
#include <functional>
#include <string>

class QPushButton;

namespace kv5card {

class KvKouho : public kv::ui::forms::Control {
public:
    static constexpr int kPanels = 10;

    KvKouho(kv::ui::forms::Form& f, const std::string& name, int index, kv::ui::forms::Control* container);

    // Panels outside 1..10 read as hidden and empty and ignore writes.
    bool panelsVisible(int i) const;
    void setPanelsVisible(int i, bool v);
    std::string panelsCaption(int i) const;
    void setPanelsCaption(int i, const std::string& c);
    int panelsState(int i) const;
    void setPanelsState(int i, int state);

    std::function<void(KvKouho&, int panel)> panelClick;
    // A user's click on panel i; false when the panel is hidden or disabled.
    bool clickPanel(int i);

protected:
    void applyGeometry() override;

private:
    struct Panel {
        bool visible = false;
        std::string caption;
        int state = 0;
        QPushButton* button = nullptr;
    };
    void sync(Panel& p);
    std::array<Panel, kPanels> m_panels;
};

} // namespace kv5card
