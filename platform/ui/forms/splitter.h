#pragma once
// A splitter bar between two controls of one container: dragging it (or setting its position)
// moves the bar and resizes the control before it and the control after it, keeping each at
// least `minSize` pixels. A vertical bar divides left from right, a horizontal one top from
// bottom. Moved fires after every change of the position.

#include "platform/ui/forms/forms.h"

namespace kv::ui::forms {

class Splitter : public Control {
public:
    Splitter(Form& f, const std::string& name, int index, Control* container, bool vertical = true);
    std::function<void(Splitter&)> moved;

    void setControls(Control* before, Control* after);
    void setMinSize(int pixels) { m_min = pixels > 0 ? pixels : 0; }
    bool vertical() const { return m_vertical; }
    // Offset of the bar from the container's edge (left or top), in pixels.
    int position() const { return m_vertical ? left() : top(); }
    // Clamped so that both neighbours keep their minimum size.
    void setPosition(int pixels);
    // A drag of the bar by `delta` pixels, as the mouse does.
    void dragBy(int delta) { setPosition(position() + delta); }

private:
    bool m_vertical;
    int m_min = 30;
    Control* m_before = nullptr;
    Control* m_after = nullptr;
};

} // namespace kv::ui::forms
