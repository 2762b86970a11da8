#include "viewer/app/colourcmds.h"

#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/app/panwnd.h"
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
    int depth; // ChangeColourDepth's argument; 0 the negative
};

constexpr ColourItem kColourItems[] = {
    {"ネガ(&N)", ColourCommand::Negative, 0},
    {"グレースケール化(&G)", ColourCommand::Grey, 1},
    {"&16色", ColourCommand::Sixteen, 4},
    {"2&56色", ColourCommand::TwoFiftySix, 8},
    {"フルカラー1&677万色", ColourCommand::FullColour, 24},
};

void runColour(CMainFrame& frame, const ColourItem& item)
{
    CKvViewView* view = frame.activeView();
    if (!view || !view->editing())
        return;
    if (view->textEditor())
        view->EndTextEdit();
    kvview::CKvViewColour colour(frame.documents(), view->document(), *view->editing(), frame);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    frame.ShowProgress(true);
    const auto progress = [&frame](int percent) { frame.SetProgress(percent); };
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
        if (item.command == ColourCommand::Grey)
            menu->addSeparator();
    }
    QObject::connect(menu, &QMenu::aboutToShow, &frame, [&frame, rules] {
        CKvViewView* view = frame.activeView();
        DWORD bits = 0, kind = 0;
        if (view) {
            view->document().Page->GetBitCount(&bits);
            view->document().Page->GetKind(&kind);
        }
        for (const auto& [action, command] : rules)
            action->setEnabled(view && kvview::colourCommandEnabled(command, int(bits), kind == 18 || kind == 19));
    });
}
