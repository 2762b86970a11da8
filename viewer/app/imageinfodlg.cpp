/*
 * Shows the data of a page's image as a form of captions and values. OnImageInfo collects them
 * through m_docs and hands them to the dialog, which turns each value into label text at once and
 * keeps no reference to the data. Each value label has an object name, by which field() finds it.
 */
#include "viewer/app/imageinfodlg.h"
#include "viewer/app/dialoghelp.h"

#include "viewer/app/kvviewview.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

CImageInfoDlg::CImageInfoDlg(const kvview::ImageInfo& info, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("イメージ情報"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const auto add = [&](const char* name, const char* caption, const QString& value) {
        auto* label = new QLabel(value, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(QString::fromUtf8(caption), label);
    };
    add("SIZE", "サイズ:", QStringLiteral("%1 × %2").arg(info.width).arg(info.height));
    add("COLOR", "色数:", QString::fromStdString(kvview::colourDepthText(info.bits)));
    add("Used Color", "使用色数:", QStringLiteral("%1 色").arg(info.usedColours));
    // The resolutions are shown as unsigned numbers.
    add("XDPI", "水平解像度:", QString::number(uint32_t(info.xdpi)));
    // A negative value wraps in the cast: -1 would show as 4294967295.
    add("YDPI", "垂直解像度:", QString::number(uint32_t(info.ydpi)));
    add("TIME", "撮影日時:", QString::fromStdString(info.time));
    add("MAKE", "メーカー:", QString::fromStdString(info.make));
    add("MODEL", "機種:", QString::fromStdString(info.model));
    add("PEOPLE", "撮影者:", QString::fromStdString(info.people));
    add("TITLE", "タイトル:", QString::fromStdString(info.title));
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    kvview::addDialogHelp(*this, *buttons, [] { kvview::showViewerHelp(1040); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

// Takes a name given in the constructor, such as "XDPI". An unknown name gives an empty string,
// just as an empty value does.
QString CImageInfoDlg::field(const QString& name) const
{
    const auto* label = findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

void CKvViewView::OnImageInfo()
{
    if (!m_docs)
        return;
    kvview::ImageInfo info;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int collected = m_docs->CollectImageInfo(m_doc, info);
    // Restored before the result is tested, so the wait cursor does not stay when nothing was
    // collected.
    QApplication::restoreOverrideCursor();
    if (!collected)
        return;
    CImageInfoDlg dialog(info, window());
    dialog.exec();
}
