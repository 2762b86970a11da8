// kvscan's settings dialog over an environment file.
#include "viewcomp/kvscan/envform.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace kvscan {

// Lets the user edit the scan settings kept in an environment file. readForm fills the widgets,
// the dialog runs modally, and after OK the widgets are copied back into the form, which writeForm
// stores. Cancel returns false and leaves the file untouched; a failed write returns false too.
// The ranges given to the spin boxes repeat the limits that readForm and writeForm clamp to, so
// the two must change together.
bool editForm(const std::filesystem::path& file, const std::string& caption)
{
    EnvForm form = readForm(file);
    QDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QFormLayout(&dialog);

    // Created without a parent; the rows added to the layout put it under the dialog, which
    // deletes it when the function returns.
    auto* folder = new QLineEdit(QString::fromStdString(form.folder));
    auto* browse = new QPushButton(QStringLiteral("参照..."));
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder);
    folderRow->addWidget(browse);
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
        const QString chosen = QFileDialog::getExistingDirectory(&dialog, QString(), folder->text());
        if (!chosen.isEmpty())
            folder->setText(chosen);
    });
    layout->addRow(QStringLiteral("保存先フォルダ"), folderRow);

    auto* name = new QLineEdit(QString::fromStdString(form.filename));
    name->setMaxLength(200);
    layout->addRow(QStringLiteral("ファイル名"), name);

    auto spin = [](int value, int low, int high) {
        auto* s = new QSpinBox;
        s->setRange(low, high);
        s->setValue(value);
        return s;
    };
    QSpinBox* digits = spin(form.digits, 1, 10);
    QSpinBox* start = spin(form.start, 0, 999999);
    QSpinBox* increment = spin(form.increment, 1, 100);
    layout->addRow(QStringLiteral("連番の桁数"), digits);
    layout->addRow(QStringLiteral("開始番号"), start);
    layout->addRow(QStringLiteral("増分"), increment);

    auto* format = new QComboBox;
    format->addItem(QStringLiteral("TIFFファイル"), 20);
    format->addItem(QStringLiteral("JPGファイル"), 30);
    format->addItem(QStringLiteral("BMPファイル"), 10);
    // findData gives -1 for an id that is not in the list, which would leave the box empty, so the
    // first entry (TIFF, 20) is taken instead.
    format->setCurrentIndex(std::max(0, format->findData(form.formatId)));
    layout->addRow(QStringLiteral("ファイル形式"), format);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);

    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The widgets are read before the function returns, because they die with the dialog.
    form.folder = folder->text().toStdString();
    form.filename = name->text().toStdString();
    form.digits = digits->value();
    form.start = start->value();
    form.increment = increment->value();
    form.formatId = format->currentData().toInt();
    return writeForm(file, form);
}

} // namespace kvscan
