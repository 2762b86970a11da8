#pragma once
// How the controls of a window sit as a person sees them: the window crawl runs these checks on
// every window and dialog it opens. Each finding is a kind, a detail naming the control, and the
// control itself (for a caller that wants to look closer).
//   clipped-text     a label, button, check box, radio button or group box whose text needs more
//                    room than the control has (the screen shows it cut off); a label that
//                    elides its text itself is not one;
//   control-outside  a control that reaches past its window or the control holding it;
//   overlap          two controls side by side in one parent that cover each other;
//   blank-button     an arrow button too small for its arrow (two empty boxes on the screen).
// checkShortcuts finds keys bound twice:
//   shortcut-twice   one key bound to two commands live at once (Qt then runs neither).
// Qt's own dialogs (file, colour, font, print) are left alone, and so are the inside parts of
// composite controls (a spin box's field, a combo box's list, a scrolled area's contents).

#include <QString>

#include <vector>

class QWidget;

namespace kv::ui {

// A label that shortens its own text to its room with an ellipsis (a status bar's panel, a path
// field) carries this property: what it shows is whole to the eye, so its width is no finding.
inline constexpr const char* kElidesTextProperty = "kvElidesText";

struct LayoutFinding {
    QString kind;
    QString detail;
};

std::vector<LayoutFinding> checkLayout(QWidget* window);
std::vector<LayoutFinding> checkShortcuts(QWidget* window);

} // namespace kv::ui
