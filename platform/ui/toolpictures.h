#pragma once
// The pictures of tool bar buttons, and the guarantee that no bar button is ever blank.
//
// Every bar of the suite takes its button pictures from one folder of drawings made for the suite,
// "<library folder>/../share/kelvara/toolbar/<name>.svg" (or ".png"), each named after the command
// it stands for ("page-next", "print", ...). A bar names the picture of a button; the file is read
// once per process and kept.
//
// The guard: from the moment a widget application exists, every QToolButton of the process (in a
// QToolBar, a forms tool bar or on its own) is checked when it is shown and when its action
// changes. A button without a picture that can be drawn (no icon, or a theme icon this desktop
// lacks) takes the picture its action or itself names in the property "kvPicture" (else its
// object name) from the folder; a button that still has none shows its text, or its tool tip as
// text when it has no text, instead of a blank face.

#include <QIcon>
#include <QString>

#include <filesystem>
#include <string_view>

#include <QList>

class QAction;
class QToolBar;
class QToolButton;

namespace kv::ui {

// The folder of the suite's tool bar pictures.
std::filesystem::path toolPictureDir();

// The picture of the name, or a null icon when the folder has none.
QIcon toolPicture(std::string_view name);

// The folder of the programs' own icons, laid out as the desktop has them installed:
// "<library folder>/../share/icons/hicolor/scalable/apps".
std::filesystem::path programIconDir();

// The icon of a program of the suite by its desktop name ("kelvara-card"), or a null icon when the
// folder has none.
QIcon programIcon(std::string_view name);

// True when the icon draws something at 16 x 16 pixels.
bool iconDrawable(const QIcon& icon);

// Names the picture of a bar action (the property "kvPicture") and sets it when the folder has it.
void setToolPicture(QAction* action, std::string_view name);

// Puts a picture or a text on the button as the guard does; called by the guard itself, and by bars
// that lay out their buttons by hand before showing them. True when the button shows a picture.
bool dressToolButton(QToolButton* button);

// The buttons (and boxes) of a shown bar that its size leaves behind the overflow ("»") rather than
// on the bar itself; empty for a hidden bar or one that shows everything.
QList<QAction*> overflowedToolActions(const QToolBar* bar);

// Installs the guard (once; without a widget application it waits for the first one).
void installToolButtonGuard();

} // namespace kv::ui
