// The standard print dialog: Qt's, with the caller's added button, or the presenter a test sets.
#include "platform/print/print.h"

#include "platform/text/text.h"
#include "platform/ui/owner.h"
#include "platform/ui/services.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QVBoxLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace kv::print {

namespace {

// Asks the person how or where to print and hands the answer back as plain values, without
// starting a job. Both entry points first try the presenter kept in a shared slot, then give the
// cancelled result if there is no GUI, and otherwise run a Qt dialog until it closes. The print
// dialog works on a temporary QPrinter: the request is loaded into it, the person edits it, and
// the result is read back from it.
std::shared_ptr<PrintDialogPresenter>& presenterSlot()
{
    static std::shared_ptr<PrintDialogPresenter> p;
    return p;
}

PrintDialogResult qtDialog(const PrintDialogRequest& request)
{
    PrintDialogResult result;
    QPrinter printer(QPrinter::HighResolution);
    if (kv::text::equalsNoCase(request.printer, kPdfDevice)) {
        // Choosing PDF output on the printer object makes the dialog open on printing to a file,
        // with the proposed name filled in.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(defaultPdfFile(request.documentName)));
    } else if (!request.printer.empty()) {
        printer.setPrinterName(QString::fromStdString(request.printer));
    }
    printer.setFromTo(request.minPage, request.maxPage);
    printer.setCopyCount(std::max(1, request.copies));
    printer.setCollateCopies(request.collate);
    QPrintDialog dialog(&printer, kv::ui::widgetForHandle(request.owner));
    dialog.setMinMax(request.minPage, request.maxPage);
    // Printing to a file stays among the choices: on a machine with no printer it is the only one.
    QAbstractPrintDialog::PrintDialogOptions options =
        QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintToFile;
    if (request.pageRange)
        options |= QAbstractPrintDialog::PrintPageRange;
    else
        options |= QAbstractPrintDialog::PrintSelection;
    dialog.setOptions(options);
    if (!request.extraButton.empty()) {
        // The button goes into the dialog's own button box; if none is found, the dialog runs
        // without it. The action role keeps a click from closing the dialog.
        if (auto* box = dialog.findChild<QDialogButtonBox*>()) {
            QString label = QString::fromStdString(request.extraButton);
            QPushButton* b = box->addButton(label, QDialogButtonBox::ActionRole);
            b->setObjectName(QStringLiteral("extraButton"));
            // Capturing the request by reference is enough, because the dialog and its connection
            // end before this function returns.
            QObject::connect(b, &QPushButton::clicked, [&request] {
                if (request.onExtraButton)
                    request.onExtraButton();
            });
        }
    }
    if (dialog.exec() != QDialog::Accepted)
        return result;
    result.accepted = true;
    // Judged after the dialog has closed, not from the request, because the person may have
    // switched between a printer and a file.
    const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
    result.printer = toFile ? std::string(kPdfDevice) : printer.printerName().toStdString();
    if (toFile)
        result.outputFile = printer.outputFileName().toStdString();
    // From and to are the person's only for a page range. With pages 1 to 8, choosing 3 to 5 gives
    // 3 and 5, while all pages gives 1 and 8.
    result.allPages = printer.printRange() != QPrinter::PageRange;
    result.fromPage = result.allPages ? request.minPage : printer.fromPage();
    result.toPage = result.allPages ? request.maxPage : printer.toPage();
    result.copies = printer.copyCount();
    result.collate = printer.collateCopies();
    result.duplex = printer.duplex() == QPrinter::DuplexLongSide    ? kDuplexLongEdge
                    : printer.duplex() == QPrinter::DuplexShortSide ? kDuplexShortEdge
                                                                    : kSimplex;
    return result;
}

} // namespace

PrintDialogResult showPrintDialog(const PrintDialogRequest& request)
{
    // The presenter is asked before the GUI check, so it can answer in a process without a
    // display. The local copy keeps it alive during the call even if it is replaced meanwhile.
    if (auto p = presenterSlot())
        return p->present(request);
    if (!kv::ui::hasGui())
        return {};
    return qtDialog(request);
}

// Only reports the choice; the caller has to pass it to setProgramPrinter for it to take effect.
PrintSetupResult showPrintSetupDialog(const PrintSetupRequest& request)
{
    if (auto p = presenterSlot())
        return p->presentSetup(request);
    if (!kv::ui::hasGui())
        return {};
    QDialog dialog(kv::ui::widgetForHandle(request.owner));
    dialog.setWindowTitle(QStringLiteral("プリンタの設定"));
    // The layout, list and buttons belong to the dialog on the stack and are freed with it.
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QComboBox(&dialog);
    for (const std::string& name : printers())
        list->addItem(QString::fromStdString(name));
    const std::string preset = request.printer.empty() ? defaultPrinter() : request.printer;
    // A name that is not in the list leaves the first entry selected.
    list->setCurrentText(QString::fromStdString(preset));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return {true, list->currentText().toStdString()};
}

std::shared_ptr<PrintDialogPresenter> setPrintDialogPresenter(std::shared_ptr<PrintDialogPresenter> presenter)
{
    // After the swap the parameter holds the former presenter, which is returned so that the
    // caller can restore it later. Passing null brings the Qt dialogs back.
    std::swap(presenterSlot(), presenter);
    return presenter;
}

} // namespace kv::print
