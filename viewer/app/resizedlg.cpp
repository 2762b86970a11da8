/*
 * Asks for a new image size, typed or picked from the sizes used before, and hands it in pixels to
 * a resize callback; a second small dialog asks for a rotation angle. The typed fields hold values
 * in the unit currently chosen, and a change of unit rewrites them by way of pixels. Beside both
 * choices, two rows show the same size in the other two units, kept current by the signals of the
 * fields and the list. On OK the size is checked and converted, and the dialog closes only if it
 * equals the present size or the callback, where there is one, returns 1.
 */
#include "viewer/app/resizedlg.h"
#include "viewer/app/dialoghelp.h"

#include "viewer/docs/formersizes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

using kvview::SizeUnit;

namespace {

// Pixels are cut to a whole number, other units rounded to two decimals. The rounding loses
// detail: 1000 pixels at 300 dpi show as 3.33 inches, which is about 999 pixels, so switching
// units and back may not restore the number.
QString shown(float value, SizeUnit unit)
{
    if (unit == SizeUnit::Pixels)
        return QString::number(int(value));
    char text[32];
    std::snprintf(text, sizeof text, "%4.2f", double(value));
    return QString::fromLatin1(text).trimmed();
}

} // namespace

CResizeDlg::CResizeDlg(QWidget* parent, int width, int height, int xDpi, int yDpi, std::function<int(int, int)> resize)
    : QDialog(parent), m_pixelWidth(width), m_pixelHeight(height), m_xDpi(xDpi), m_yDpi(yDpi), m_resize(std::move(resize))
{
    setWindowTitle(QStringLiteral("サイズ変更"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("横 %1 × 縦 %2 ピクセル").arg(width).arg(height), this));
    // The current size in inches and centimetres and the two resolutions; without a resolution
    // only the pixels count.
    {
        const bool resolution = xDpi > 0 && yDpi > 0;
        // 600 pixels at 300 dpi give 2.00 inches, and 5.08 cm below. The zero fallback avoids a
        // division by a missing resolution.
        const double inchWidth = resolution ? double(width) / xDpi : 0.0;
        const double inchHeight = resolution ? double(height) / yDpi : 0.0;
        char text[4][96] = {};
        std::snprintf(text[0], sizeof text[0], "%s%4.2f%s%s%4.2f%s ", "横 ", inchWidth, " × ", "縦 ", inchHeight,
                      " インチ");
        std::snprintf(text[1], sizeof text[1], "%s%4.2f%s%s%4.2f%s ", "横 ", inchWidth * 2.54, " × ", "縦 ",
                      inchHeight * 2.54, " cm");
        std::snprintf(text[2], sizeof text[2], "%s %3d %s", "横", xDpi, "dpi");
        std::snprintf(text[3], sizeof text[3], "%s %3d %s", "縦", yDpi, "dpi");
        for (int i = 0; i < 4; ++i) {
            m_currentRows[i] = new QLabel(QString::fromUtf8(text[i]), this);
            layout->addWidget(m_currentRows[i]);
        }
        // Only the two size rows are greyed without a resolution; the dpi rows still show the
        // values passed in.
        m_currentRows[0]->setEnabled(resolution);
        m_currentRows[1]->setEnabled(resolution);
    }
    m_unit = new QComboBox(this);
    // The order of the items must match the numbering of SizeUnit, because currentUnit() casts the
    // index. Pixels come first, since the fields start out with pixel values.
    m_unit->addItems({QStringLiteral("ピクセル"), QStringLiteral("インチ(inch)"), QStringLiteral("センチメートル(cm)")});
    // Without a resolution only pixels remain.
    m_unit->setEnabled(xDpi > 0 && yDpi > 0);
    layout->addWidget(m_unit);
    m_useFormer = new QRadioButton(QStringLiteral("これまでに指定したサイズ(&B)"), this);
    m_former = new QComboBox(this);
    // The raw texts are kept beside the list, one for each entry at the same index. Later code
    // parses these and not the displayed text, which changes with the unit.
    m_formerSizes = kvview::readFormerSizes();
    for (const std::string& s : m_formerSizes)
        m_former->addItem(QString::fromStdString(s));
    m_formerUnit = new QLabel(this);
    for (QLabel*& row : m_formerRows)
        row = new QLabel(this);
    for (QLabel*& row : m_typedRows)
        row = new QLabel(this);
    m_useNew = new QRadioButton(QStringLiteral("新しく指定するサイズ(&N)"), this);
    m_width = new QLineEdit(QString::number(width), this);
    m_height = new QLineEdit(QString::number(height), this);
    for (QLineEdit* f : {m_width, m_height}) {
        f->setMaxLength(7);
        // The pattern also lets an empty field and a lone dot through, so typedPixels() still has
        // to check the range.
        f->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*\\.?[0-9]*")), f));
    }
    m_aspect = new QCheckBox(QStringLiteral("縦横比を固定する(&M)"), this);
    auto* form = new QFormLayout;
    form->addRow(m_useFormer, m_former);
    form->addRow(QStringLiteral("単位:"), m_formerUnit);
    form->addRow(QString(), m_formerRows[0]);
    form->addRow(QString(), m_formerRows[1]);
    form->addRow(m_useNew);
    form->addRow(QStringLiteral("横"), m_width);
    form->addRow(QStringLiteral("縦"), m_height);
    form->addRow(QString(), m_typedRows[0]);
    form->addRow(QString(), m_typedRows[1]);
    form->addRow(m_aspect);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    kvview::addDialogHelp(*this, *buttons, [] { kvview::showViewerHelp(1050); });
    connect(buttons, &QDialogButtonBox::accepted, this, &CResizeDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // With no former sizes the dialog opens on a new size and the former choice is greyed.
    const bool any = m_former->count() > 0;
    m_useFormer->setEnabled(any);
    (any ? m_useFormer : m_useNew)->setChecked(true);
    // Connected only now that the widgets have their first values, so filling them runs no handler
    // on a half-built dialog. The three calls at the end do the first refresh instead.
    connect(m_unit, &QComboBox::currentIndexChanged, this, &CResizeDlg::unitChanged);
    // textEdited comes from the user's typing only, so the partner value that fieldEdited() sets
    // in the other field does not bounce back. textChanged also follows setText(), which keeps the
    // preview rows right in both cases.
    connect(m_width, &QLineEdit::textEdited, this, [this] { fieldEdited(true); });
    connect(m_height, &QLineEdit::textEdited, this, [this] { fieldEdited(false); });
    connect(m_width, &QLineEdit::textChanged, this, [this] { refreshTypedRows(); });
    connect(m_height, &QLineEdit::textChanged, this, [this] { refreshTypedRows(); });
    connect(m_former, &QComboBox::currentIndexChanged, this, [this] { refreshFormerRows(); });
    // Radio buttons of one parent exclude each other, so watching this one covers both.
    connect(m_useFormer, &QRadioButton::toggled, this, [this] { choiceChanged(); });
    choiceChanged();
    refreshFormerRows();
    refreshTypedRows();
}

// The mask keeps the index at 0 or 1; a row of 2 reads row 0.
QString CResizeDlg::formerRow(int row) const { return m_formerRows[row & 1]->text(); }
QString CResizeDlg::formerUnit() const { return m_formerUnit->text(); }
QString CResizeDlg::typedRow(int row) const { return m_typedRows[row & 1]->text(); }

// Enables one group of widgets and greys the other, so exactly one source of the size can be
// edited at a time.
void CResizeDlg::choiceChanged()
{
    const bool former = m_useFormer->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_former, m_formerUnit, m_formerRows[0], m_formerRows[1]})
        w->setEnabled(former);
    for (QWidget* w : std::initializer_list<QWidget*>{m_width, m_height, m_aspect, m_typedRows[0], m_typedRows[1]})
        w->setEnabled(!former);
}

void CResizeDlg::rebuildFormerList()
{
    // The selection is restored by index, which works because the rebuilt list has the same
    // entries in the same order. A text that cannot be parsed is shown raw rather than dropped, to
    // keep that match.
    const int selected = m_former->currentIndex();
    // Blocks the index changes that clearing and filling would signal; the rows are therefore
    // refreshed explicitly at the end.
    const QSignalBlocker quiet(m_former);
    m_former->clear();
    for (const std::string& raw : m_formerSizes) {
        const auto size = kvview::ParseSizeText(raw);
        m_former->addItem(QString::fromStdString(
            size ? kvview::formerSizeInUnit(size->first, size->second, currentUnit(), float(m_xDpi), float(m_yDpi))
                 : raw));
    }
    m_former->setCurrentIndex(selected);
    refreshFormerRows();
}

void CResizeDlg::refreshFormerRows()
{
    const SizeUnit unit = currentUnit();
    m_formerUnit->setText(QString::fromStdString(kvview::unitName(unit)));
    // The index is -1 for an empty list. That case, an unparsable entry and a missing resolution
    // all leave the two rows blank.
    const int i = m_former->currentIndex();
    // The registry's value of the entry, not the list's text.
    const auto size = i >= 0 && std::size_t(i) < m_formerSizes.size() ? kvview::ParseSizeText(m_formerSizes[std::size_t(i)])
                                                                       : std::nullopt;
    const auto [first, second] = kvview::otherUnits(unit);
    int row = 0;
    for (SizeUnit other : {first, second}) {
        QString text;
        if (size && m_xDpi > 0 && m_yDpi > 0) {
            // Former sizes are stored in pixels, so the conversion starts from pixels whatever
            // unit is chosen.
            const auto [w, h] = kvview::convertSize(float(size->first), float(size->second), SizeUnit::Pixels, other,
                                                    float(m_xDpi), float(m_yDpi));
            text = QString::fromStdString(kvview::conversionText(w, h, other));
        }
        m_formerRows[row++]->setText(text);
    }
}

void CResizeDlg::refreshTypedRows()
{
    const SizeUnit unit = currentUnit();
    const float w = kvview::readSizeField(m_width->text().toStdString());
    const float h = kvview::readSizeField(m_height->text().toStdString());
    const auto [first, second] = kvview::otherUnits(unit);
    int row = 0;
    for (SizeUnit other : {first, second}) {
        QString text;
        if (m_xDpi > 0 && m_yDpi > 0) {
            // Here the conversion starts from the chosen unit, because the fields hold values in
            // it.
            const auto [cw, ch] = kvview::convertSize(w, h, unit, other, float(m_xDpi), float(m_yDpi));
            text = QString::fromStdString(kvview::conversionText(cw, ch, other));
        }
        m_typedRows[row++]->setText(text);
    }
}

SizeUnit CResizeDlg::currentUnit() const { return SizeUnit(m_unit->currentIndex()); }

void CResizeDlg::unitChanged(int index)
{
    // The typed values follow the unit: through pixels, at the horizontal dpi for widths and the
    // vertical dpi for heights.
    const auto toPixels = [&](float v, float dpi) -> float {
        // The combo box already has the new index when this runs, so the old unit has to come from
        // m_previousUnit. At 300 dpi, 600 pixels become 2.00 inches, and a further switch to
        // centimetres goes through 600 pixels again to 5.08.
        switch (SizeUnit(m_previousUnit)) {
        case SizeUnit::Inches: return float(kvview::InchesToPixels(v, dpi));
        case SizeUnit::Centimetres: return float(kvview::CmToPixels(v, dpi));
        default: return v;
        }
    };
    const auto fromPixels = [&](float px, float dpi) -> float {
        switch (SizeUnit(index)) {
        case SizeUnit::Inches: return kvview::PixelsToInches(px, dpi);
        case SizeUnit::Centimetres: return kvview::PixelsToCm(px, dpi);
        default: return px;
        }
    };
    const float w = fromPixels(toPixels(kvview::readSizeField(m_width->text().toStdString()), float(m_xDpi)), float(m_xDpi));
    const float h = fromPixels(toPixels(kvview::readSizeField(m_height->text().toStdString()), float(m_yDpi)), float(m_yDpi));
    // Updated only after both conversions, which still need the old unit. The setText() calls
    // below do not emit textEdited, so the fixed aspect ratio does not interfere.
    m_previousUnit = index;
    m_width->setText(shown(w, SizeUnit(index)));
    m_height->setText(shown(h, SizeUnit(index)));
    rebuildFormerList();
    // Setting the width already refreshes the rows while the height is still in the old unit, and
    // an unchanged text signals nothing. This call settles them once both fields are in the new
    // unit.
    refreshTypedRows();
}

void CResizeDlg::fieldEdited(bool widthField)
{
    // The height is the divisor of the ratio below, so an image of height 0 gets no partner value.
    if (!m_aspect->isChecked() || m_pixelHeight == 0)
        return;
    QLineEdit* typed = widthField ? m_width : m_height;
    QLineEdit* other = widthField ? m_height : m_width;
    const float value = kvview::readSizeField(typed->text().left(30).toStdString());
    // The ratio is that of the image as it was when the dialog opened, not of the typed values, so
    // repeated edits do not make it drift. For 800 × 600, a width of 400 goes with a height of
    // 300.
    other->setText(QString::fromStdString(
        kvview::aspectPartner(value, float(m_pixelWidth) / float(m_pixelHeight), widthField, currentUnit())));
}

// Returns whether the typed size is usable. `w` and `h` may have been written even when the result
// is false, so the caller must not use them then.
bool CResizeDlg::typedPixels(int& w, int& h)
{
    const float tw = kvview::readSizeField(m_width->text().toStdString());
    const float th = kvview::readSizeField(m_height->text().toStdString());
    const SizeUnit unit = currentUnit();
    if (unit != SizeUnit::Pixels) {
        const kvview::SizeLimits l = kvview::sizeLimits(unit, float(m_xDpi), float(m_yDpi));
        for (float v : {tw, th})
            if (v < l.minimum - 1e-4f || v > l.maximum + 1e-4f)
                return false;
    }
    switch (unit) {
    case SizeUnit::Inches:
        w = kvview::InchesToPixels(tw, float(m_xDpi));
        h = kvview::InchesToPixels(th, float(m_yDpi));
        break;
    case SizeUnit::Centimetres:
        w = kvview::CmToPixels(tw, float(m_xDpi));
        h = kvview::CmToPixels(th, float(m_yDpi));
        break;
    default:
        // Fractions of a pixel are cut: 12.7 becomes 12, and 0.5 becomes 0, which the check below
        // refuses.
        w = int(tw);
        h = int(th);
    }
    // Applies to every unit, and is the only range check for pixels.
    return w >= 1 && h >= 1 && w <= 32767 && h <= 32767;
}

// Each early return leaves the dialog open with the input untouched, so the user can correct it or
// cancel.
void CResizeDlg::accept()
{
    int w = 0, h = 0;
    const bool typed = m_useNew->isChecked();
    if (typed) {
        if (!typedPixels(w, h))
            return;
    } else {
        const std::vector<std::string> sizes = kvview::readFormerSizes();
        const int i = m_former->currentIndex();
        // The list is read afresh, so the index is checked against its present length, which can
        // differ from the one shown.
        if (i < 0 || std::size_t(i) >= sizes.size())
            return;
        const auto parsed = kvview::ParseSizeText(sizes[std::size_t(i)]);
        if (!parsed)
            return;
        w = parsed->first;
        h = parsed->second;
    }
    // The present size skips the callback and still closes the dialog. Otherwise a result other
    // than 1 keeps it open, and the size is not recorded.
    if (!(w == m_pixelWidth && h == m_pixelHeight) && m_resize && m_resize(w, h) != 1)
        return;
    // Only a typed size is recorded, and only once the callback has accepted it or was not needed;
    // a picked one came from that list already.
    if (typed)
        kvview::recordFormerSize(w, h);
    QDialog::accept();
}

CRotateAngleDlg::CRotateAngleDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("回転"));
    auto* layout = new QVBoxLayout(this);
    m_left = new QRadioButton(QStringLiteral("左回(&L)"), this);
    m_right = new QRadioButton(QStringLiteral("右回(&R)"), this);
    m_left->setChecked(true);
    m_angle = new QSpinBox(this);
    // The range leaves out 0 and 360, so a rotation that changes nothing cannot be entered.
    m_angle->setRange(1, 359);
    m_angle->setValue(45);
    layout->addWidget(m_left);
    layout->addWidget(m_right);
    layout->addWidget(m_angle);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    kvview::addDialogHelp(*this, *buttons, [] { kvview::showViewerHelp(1060); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// The angle in hundredths of a degree, negative to the left: 45 left gives -4500, 90 right gives
// 9000. The result is never 0.
int CRotateAngleDlg::hundredths() const { return (m_left->isChecked() ? -1 : 1) * m_angle->value() * 100; }
