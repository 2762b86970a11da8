/*
 * Builds the colour menu from a table and runs the chosen entry on the active view's page. Entries
 * from ReduceTo2 on open a dialog that previews the result and writes it on OK; the others run at
 * once under a wait cursor with a progress display. On both paths pageImageChanged is called only
 * after a reported change. The entries are enabled anew at each opening of the menu.
 */
#include "viewer/app/colourcmds.h"

#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/app/panwnd.h"
#include "viewer/app/colourdlgs.h"
#include "viewer/docs/colourcmds.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include <vector>

namespace {

using kvview::ColourCommand;

struct ColourItem {
    const char* caption;
    ColourCommand command;
    int depth; // ChangeColourDepth's or the reduction's depth; 0 for the others
};

// The menu follows this order. Each action's lambda keeps a reference to its entry, so the table
// needs static storage.
constexpr ColourItem kColourItems[] = {
    {"ネガ(&N)", ColourCommand::Negative, 0},
    {"グレースケール化(&G)", ColourCommand::Grey, 1},
    {"&16色", ColourCommand::Sixteen, 4},
    {"2&56色", ColourCommand::TwoFiftySix, 8},
    {"フルカラー1&677万色", ColourCommand::FullColour, 24},
    {"&2色...", ColourCommand::ReduceTo2, 1},
    {"&16色カラー...", ColourCommand::ReduceTo16, 4},
    {"2&56色カラー...", ColourCommand::ReduceTo256, 8},
    {"明るさ／コントラスト／ガンマの調整(&B)...", ColourCommand::Adjust, 0},
    {"エフェクト(&E)...", ColourCommand::Effects, 0},
};

// The dialogs: the result is written by the dialog's OK.
bool runDialog(CMainFrame& frame, CKvViewView& view, kvview::CKvViewColour& colour, const ColourItem& item)
{
    // Without a picture there is nothing to preview; the false result keeps runColour from
    // announcing a change.
    std::vector<uint8_t> shown = kvview::shownPageDib(view.document());
    if (shown.empty()) {
        frame.message(259, 0, {});
        return false;
    }
    switch (item.command) {
    case ColourCommand::Adjust: return CBrightnessDlg(&frame, colour, std::move(shown)).exec() == QDialog::Accepted;
    case ColourCommand::Effects: return CEffectDlg(&frame, colour, std::move(shown)).exec() == QDialog::Accepted;
    default:
        // The three reductions share this dialog and differ only in the depth: 1, 4 or 8 bits.
        return CReduceColorDlg(&frame, colour, std::move(shown), unsigned(item.depth)).exec() == QDialog::Accepted;
    }
}

void runColour(CMainFrame& frame, const ColourItem& item)
{
    CKvViewView* view = frame.activeView();
    if (!view || !view->editing())
        return;
    // An open text edit is ended before the colour object is built on the same document and
    // editing state.
    if (view->textEditor())
        view->EndTextEdit();
    kvview::CKvViewColour colour(frame.documents(), view->document(), *view->editing(), frame,
                                 [d = &view->document()] { return int(d->Pieces.size()); });
    // Relies on the order of the enumerators: a command with a dialog must not come before
    // ReduceTo2, nor a direct one after it.
    if (item.command >= ColourCommand::ReduceTo2) {
        if (runDialog(frame, *view, colour, item))
            frame.pageImageChanged(view->document());
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    frame.ShowProgress(true);
    const auto progress = [&frame](int percent) { frame.SetProgress(percent); };
    // Of the commands that get here only Negative has depth 0, so the depth alone picks the call.
    // Another direct entry with depth 0 would run Negative too.
    const bool changed = item.depth == 0 ? colour.Negative(progress) : colour.ChangeColourDepth(item.depth, progress);
    frame.ShowProgress(false);
    QApplication::restoreOverrideCursor();
    if (changed)
        frame.pageImageChanged(view->document());
}

} // namespace

void addColourMenu(CMainFrame& frame)
{
    QMenu* menu = frame.menuBar()->addMenu(QStringLiteral("カラー(&C)"));
    std::vector<std::pair<QAction*, ColourCommand>> rules;
    for (const ColourItem& item : kColourItems) {
        QAction* a = menu->addAction(QString::fromUtf8(item.caption), &frame, [&frame, &item] { runColour(frame, item); });
        rules.emplace_back(a, item.command);
        if (item.command == ColourCommand::Grey || item.command == ColourCommand::FullColour ||
            item.command == ColourCommand::ReduceTo256)
            menu->addSeparator();
    }
    // The rules are copied into the lambda because the local vector is gone by the time the menu
    // opens.
    QObject::connect(menu, &QMenu::aboutToShow, &frame, [&frame, rules] {
        CKvViewView* view = frame.activeView();
        DWORD bits = 0, kind = 0;
        if (view) {
            view->document().Page->GetBitCount(&bits);
            view->document().Page->GetKind(&kind);
        }
        // Without a view the depth and kind stay 0 and the test of view turns every entry off.
        for (const auto& [action, command] : rules)
            action->setEnabled(view && kvview::colourCommandEnabled(command, int(bits), kind == 18 || kind == 19));
    });
}
