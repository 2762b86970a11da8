// The output list's 印刷 command opens the print dialog over the list's rows.
#include "card/output/frmlstkanri.h"
#include "card/printing/prtforms.h"

#include <QFontMetrics>
#include <QWidget>

void PrintInstallOutputList()
{
    FrmLstkanri_SetPrint([](FrmLstkanri_Main& list) {
        // The width of "M" in the list's font and the screen's 15 twips to the pixel turn the
        // list's column widths into characters for the list layout.
        const QWidget* w = list.grid().widget();
        const int m = w ? QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('M')) : 7;
        const PrintGrid grid = PrintGridFromOutputList(m, 15);
        FrmPrint_ShowModal(grid, list.leftTwips(), list.topTwips());
    });
}
