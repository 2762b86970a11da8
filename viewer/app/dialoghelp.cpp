/*
 * Ties a dialog to a page of the help file beside the program. Button and F1 end in the same
 * callback, so a dialog names its help context once.
 */
#include "viewer/app/dialoghelp.h"

#include "platform/paths/paths.h"
#include "platform/ui/services.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QShortcut>

namespace kvview {

void showViewerHelp(unsigned long context)
{
    kv::ui::showHelp((kv::paths::programDir() / "KvView.hlp").string(), HELP_CONTEXT, DWORD(context));
}

void addDialogHelp(QDialog& dialog, QDialogButtonBox& buttons, std::function<void()> show)
{
    QPushButton* help = buttons.addButton(QStringLiteral("ヘルプ"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("help"));
    // In a dialog a push button is auto-default unless told otherwise; this keeps Enter from
    // opening the help.
    help->setAutoDefault(false);
    QObject::connect(&buttons, &QDialogButtonBox::helpRequested, &dialog, show);
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), &dialog);
    key->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(key, &QShortcut::activated, &dialog, show);
}

} // namespace kvview
