/*
 * Adds the scanner entries to a menu and connects them to the scanning code. Choosing a scanner
 * and scanning pages run through kvview functions that take the device call as a callback, so the
 * calls to TwSelect and VsScanPages are bound here. The two options are toggled by key, and their
 * check marks are read back rather than tracked by the menu.
 */
#include "viewer/app/scancmds.h"

#include "viewer/app/mainframe.h"
#include "viewer/docs/scancmds.h"

#include "companions/Q7RMTTWN/q7rmttwn.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "companions/Q7RMVSCN/vessascanenv.h"

#include <QAction>
#include <QMenu>

QAction* addScannerCommands(CMainFrame& frame, QMenu* file)
{
    file->addAction(QStringLiteral("スキャナの選択(&E)..."), &frame, [&frame] {
        kvview::SelectScanner(frame, [](const char* title) {
            return TwSelect(0, kTwSelectChooseDefault, title, 0);
        });
    });
    QAction* scan = file->addAction(QStringLiteral("スキャナ読取り(&Q)"), &frame, [&frame] {
        kvview::ScanIntoDocuments(frame.documents(), frame, [](char* buffer) { return VsScanPages(0, buffer); },
                                  [&frame](bool on) { frame.EnableUi(on); });
    });
    QAction* screen = file->addAction(QStringLiteral("スキャナ画面表示(&U)"), &frame,
                                      [] { kvview::ToggleScannerOption("DSPMODE"); });
    QAction* faceSort = file->addAction(QStringLiteral("両面読取りを表裏順に並べる(&D)"), &frame,
                                        [] { kvview::ToggleScannerOption("FACESORT"); });
    for (QAction* a : {screen, faceSort})
        a->setCheckable(true);
    // The marks are set afresh whenever the menu opens, so they follow the state the two query
    // functions report and not the toggle Qt makes on a click.
    QObject::connect(file, &QMenu::aboutToShow, &frame, [screen, faceSort] {
        screen->setChecked(kvview::ScannerScreenChecked());
        faceSort->setChecked(kvview::FaceSortChecked());
    });
    file->addAction(QStringLiteral("スキャナの設定(&V)..."), &frame, [] {
        CVessaScanEnv dialog;
        dialog.DoModal();
    });
    file->addSeparator();
    return scan;
}
