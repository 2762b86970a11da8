#pragma once
// The Help button and F1 of the viewer's dialogs: each opens the viewer's manual (the help file
// beside the program) at the dialog's own page.

#include <functional>

class QDialog;
class QDialogButtonBox;

namespace kvview {

// The viewer's manual at a context.
void showViewerHelp(unsigned long context);

// Gives the dialog a "ヘルプ" button (object name "help") in its button box and the F1 key; both run
// `show` (a call of showViewerHelp with the dialog's context).
void addDialogHelp(QDialog& dialog, QDialogButtonBox& buttons, std::function<void()> show);

} // namespace kvview
