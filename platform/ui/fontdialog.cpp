// The font dialog of the layer: the faces installed (the suite's face names shown as the faces
// that stand in for them), styles, only the sizes the caller allows, and, where the caller asks
// for effects, underline, strike-out and the text colour.
#include "platform/ui/fontdialog_p.h"

#include "platform/ui/owner.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace kv::ui {
namespace {

// COLORREF keeps red in its lowest byte and blue in the third, so the bytes are taken out one at a
// time: 0x000080 gives QColor(128, 0, 0), a dark red. The byte above them is ignored.
QColor qtColour(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// `name` is UTF-8 and is decoded when the combo box is filled; `colour` has COLORREF's byte order,
// not the RRGGBB of web colours.
struct NamedColour {
    const char* name;
    COLORREF colour;
};
// The sixteen colours a font's text can take, as the platform's font dialog offers them.
constexpr NamedColour kColours[] = {
    {"黒", 0x000000},   {"栗色", 0x000080}, {"緑", 0x008000},   {"オリーブ", 0x008080},
    {"紺", 0x800000},   {"紫", 0x800080},   {"青緑", 0x808000}, {"灰色", 0x808080},
    {"銀色", 0xC0C0C0}, {"赤", 0x0000FF},   {"黄緑", 0x00FF00}, {"黄", 0x00FFFF},
    {"青", 0xFF0000},   {"赤紫", 0xFF00FF}, {"水色", 0xFFFF00}, {"白", 0xFFFFFF},
};

// Only the sizes offered in the list. Another size can still be typed into the edit box, within
// the caller's limits.
constexpr int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

// A face whose half-width letters all have one width: fixed pitch as a document lays it out. The
// Japanese faces are fixed pitch with full-width characters twice as wide, which the font system
// does not count as fixed pitch.
bool fixedPitch(const QString& family)
{
    if (QFontDatabase::isFixedPitch(family))
        return true;
    // Both tests run at one arbitrary size, since only the equality of the widths counts. A
    // narrow, a middling and the widest letter must agree to within 0.01, and a width of zero for
    // the first proves nothing, so it fails.
    const QFontMetricsF m{QFont(family, 12)};
    const double i = m.horizontalAdvance(QLatin1Char('i'));
    return i > 0 && std::abs(i - m.horizontalAdvance(QLatin1Char('W'))) < 0.01 &&
           std::abs(i - m.horizontalAdvance(QLatin1Char('m'))) < 0.01;
}

// Gives 9 as "9", 10.5 as "10.5" and 11.96 as "12". Whole sizes must come out without a decimal,
// because preselect() looks for this very text among the list's rows.
QString sizeText(double points)
{
    return std::abs(points - std::round(points)) < 0.05 ? QString::number(int(std::lround(points)))
                                                        : QString::number(points, 'f', 1);
}

} // namespace

// Builds the widgets, fills the lists, connects the signals and only then calls preselect(), which
// relies on those connections to copy the chosen family and style into their edit boxes.
FontDialog::FontDialog(const FontRequest& request, QWidget* parent) : QDialog(parent), m_request(request)
{
    setObjectName(QStringLiteral("kvFontDialog"));
    setWindowTitle(QString::fromStdString(request.title.empty() ? std::string("フォント") : request.title));
    auto* grid = new QGridLayout;
    // Stacks a caption, an edit box and a list in one grid column. `edit` and `list` are
    // references to the member pointers, so each call also sets two members. The buddy makes the
    // caption's access key focus the edit box.
    auto column = [&](int col, const char* caption, QLineEdit*& edit, QListWidget*& list, const char* name) {
        auto* label = new QLabel(QString::fromUtf8(caption));
        edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("%1Edit").arg(QLatin1String(name)));
        list = new QListWidget;
        list->setObjectName(QString::fromLatin1(name));
        label->setBuddy(edit);
        grid->addWidget(label, 0, col);
        grid->addWidget(edit, 1, col);
        grid->addWidget(list, 2, col);
    };
    column(0, "フォント名(&F):", m_familyEdit, m_families, "fontFamilies");
    column(1, "スタイル(&Y):", m_styleEdit, m_styles, "fontStyles");
    column(2, "サイズ(&S):", m_sizeEdit, m_sizes, "fontSizes");
    m_styleEdit->setReadOnly(true);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 1);

    // The faces offered.
    const QStringList all = QFontDatabase::families();
    for (const QString& f : all) {
        // Names beginning with @ are the vertical-writing twins of the Windows faces, which would
        // list each such face twice.
        if (QFontDatabase::isPrivateFamily(f) || f.startsWith(QLatin1Char('@')))
            continue;
        if (request.scalableOnly && !QFontDatabase::isScalable(f))
            continue;
        // Tested last, as it may have to measure the face's letters.
        if (request.fixedPitchOnly && !fixedPitch(f))
            continue;
        m_families->addItem(f);
    }
    // The order is a code: row = 1 for italic + 2 for bold. preselect() builds the row that way
    // and choice() takes it apart, so the three must change together.
    for (const char* s : {"標準", "斜体", "太字", "太字 斜体"})
        m_styles->addItem(QString::fromUtf8(s));
    // A limit of zero or less means no limit. With 10 and 20 the list holds 10, 11, 12, 14, 16, 18
    // and 20.
    for (int s : kSizes)
        if ((request.minSize <= 0 || s >= request.minSize) && (request.maxSize <= 0 || s <= request.maxSize))
            m_sizes->addItem(QString::number(s));
    auto* validator = new QDoubleValidator(request.minSize > 0 ? request.minSize : 1,
                                           request.maxSize > 0 ? request.maxSize : 1638, 1, m_sizeEdit);
    // The validator's default notation would also let exponents such as 1e2 be typed.
    validator->setNotation(QDoubleValidator::StandardNotation);
    m_sizeEdit->setValidator(validator);

    auto* effects = new QGroupBox(QStringLiteral("文字飾り"));
    effects->setObjectName(QStringLiteral("fontEffects"));
    auto* effectsLayout = new QGridLayout(effects);
    m_strikeOut = new QCheckBox(QStringLiteral("取り消し線(&K)"));
    m_strikeOut->setObjectName(QStringLiteral("fontStrikeOut"));
    m_underline = new QCheckBox(QStringLiteral("下線(&U)"));
    m_underline->setObjectName(QStringLiteral("fontUnderline"));
    m_colour = new QComboBox;
    m_colour->setObjectName(QStringLiteral("fontColour"));
    auto* colourLabel = new QLabel(QStringLiteral("色(&C):"));
    colourLabel->setBuddy(m_colour);
    // The colour is stored as a uint so that findData() in preselect() and toUInt() in choice()
    // meet the same type.
    for (const NamedColour& c : kColours) {
        QPixmap swatch(16, 12);
        swatch.fill(qtColour(c.colour));
        m_colour->addItem(QIcon(swatch), QString::fromUtf8(c.name), QVariant::fromValue(uint(c.colour)));
    }
    effectsLayout->addWidget(m_strikeOut, 0, 0, 1, 2);
    effectsLayout->addWidget(m_underline, 1, 0, 1, 2);
    effectsLayout->addWidget(colourLabel, 2, 0);
    effectsLayout->addWidget(m_colour, 2, 1);
    // The boxes exist even when hidden, so preselect() and the signal handlers need no null tests.
    effects->setVisible(request.effects);

    auto* sampleBox = new QGroupBox(QStringLiteral("サンプル"));
    auto* sampleLayout = new QVBoxLayout(sampleBox);
    m_sample = new QLabel(QStringLiteral("Aa あぁアァ亜宇"));
    m_sample->setObjectName(QStringLiteral("fontSample"));
    m_sample->setAlignment(Qt::AlignCenter);
    m_sample->setMinimumHeight(56);
    sampleLayout->addWidget(m_sample);

    auto* lower = new QGridLayout;
    lower->addWidget(effects, 0, 0);
    lower->addWidget(sampleBox, 0, 1);
    lower->setColumnStretch(1, 1);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(lower);
    layout->addWidget(buttons);

    // The text is empty when no row is current; what stands in the edit box is then left alone.
    connect(m_families, &QListWidget::currentTextChanged, this, [this](const QString& t) {
        if (!t.isEmpty())
            m_familyEdit->setText(t);
        updateSample();
    });
    // textEdited comes from typing only, not from setText(), so the list's handler writing into
    // this box does not start another search.
    connect(m_familyEdit, &QLineEdit::textEdited, this, [this](const QString& t) {
        const auto found = m_families->findItems(t, Qt::MatchStartsWith);
        if (!found.isEmpty())
            m_families->setCurrentItem(found.first());
        updateSample();
    });
    connect(m_styles, &QListWidget::currentTextChanged, this, [this](const QString& t) {
        m_styleEdit->setText(t);
        updateSample();
    });
    connect(m_sizes, &QListWidget::currentTextChanged, this, [this](const QString& t) {
        if (!t.isEmpty())
            m_sizeEdit->setText(t);
        updateSample();
    });
    // Typing 13 finds no row, so the current row is cleared. That sends the list's handler an
    // empty text, which it ignores, and the typed 13 stays.
    connect(m_sizeEdit, &QLineEdit::textEdited, this, [this](const QString& t) {
        const auto found = m_sizes->findItems(t, Qt::MatchExactly);
        m_sizes->setCurrentItem(found.isEmpty() ? nullptr : found.first());
        updateSample();
    });
    for (QCheckBox* b : {m_strikeOut, m_underline})
        connect(b, &QCheckBox::toggled, this, [this] { updateSample(); });
    connect(m_colour, &QComboBox::currentIndexChanged, this, [this] { updateSample(); });

    preselect();
    resize(520, 400);
}

void FontDialog::preselect()
{
    const FontChoice& c = m_request.initial;
    // The caller's face, or the face standing in for it; none given: the face windows show.
    QString wanted = c.faceName.empty() ? QApplication::font().family()
                                        : QString::fromStdString(mapFontFamily(c.faceName));
    QListWidgetItem* item = nullptr;
    // Tried first under the mapped name, then under the family Qt really resolves that name to on
    // this machine. The match ignores case.
    for (const QString& name : {wanted, QFontInfo(QFont(wanted)).family()}) {
        const auto found = m_families->findItems(name, Qt::MatchFixedString);
        if (!found.isEmpty()) {
            item = found.first();
            break;
        }
    }
    if (item) {
        m_families->setCurrentItem(item);
        m_families->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    } else if (m_families->count() > 0 && c.faceName.empty()) {
        // No face was asked for and the application's own is filtered out, perhaps by
        // fixedPitchOnly: the first face offered will do.
        m_families->setCurrentRow(0);
    } else {
        // A face the list does not offer is still shown by name, so that accepting the dialog
        // untouched returns the caller's face.
        m_familyEdit->setText(wanted);
    }
    m_styles->setCurrentRow((c.italic ? 1 : 0) + (c.bold ? 2 : 0));
    // No size given counts as 9 points, then the limits apply: with a minimum of 12 the dialog
    // opens at 12.
    double points = c.pointSize > 0 ? c.pointSize : 9;
    if (m_request.minSize > 0 && points < m_request.minSize)
        points = m_request.minSize;
    if (m_request.maxSize > 0 && points > m_request.maxSize)
        points = m_request.maxSize;
    // Written straight into the box because a size such as 10.5 has no row to select.
    m_sizeEdit->setText(sizeText(points));
    const auto sized = m_sizes->findItems(sizeText(points), Qt::MatchExactly);
    if (!sized.isEmpty()) {
        m_sizes->setCurrentItem(sized.first());
        m_sizes->scrollToItem(sized.first());
    }
    m_underline->setChecked(c.underline);
    m_strikeOut->setChecked(c.strikeOut);
    // Only the three colour bytes are compared, as the rows' data holds nothing in the top byte.
    int colour = m_colour->findData(QVariant::fromValue(uint(c.color & 0xFFFFFF)));
    if (colour < 0) {
        // A colour of the caller's own that none of the sixteen is: offered as it is.
        QPixmap swatch(16, 12);
        swatch.fill(qtColour(c.color));
        m_colour->addItem(QIcon(swatch), QStringLiteral("カスタム"), QVariant::fromValue(uint(c.color & 0xFFFFFF)));
        colour = m_colour->count() - 1;
    }
    m_colour->setCurrentIndex(colour);
    // Setting the size box by code sends no textEdited, so the sample is brought up to date here.
    updateSample();
}

// Starts from the caller's own choice and overwrites only what the dialog decides, so unreadable
// input falls back on the initial value. updateSample() calls it at every change, not just at the
// end.
FontChoice FontDialog::choice() const
{
    FontChoice out = m_request.initial;
    const QString family = m_familyEdit->text().trimmed();
    // The caller's face kept under its own name while the face standing in for it is chosen.
    const QString initialFamily = QString::fromStdString(mapFontFamily(m_request.initial.faceName));
    // The mapped name and the family Qt resolves it to both count, since preselect() may have
    // selected either.
    const bool kept = !m_request.initial.faceName.empty() &&
        (family.compare(initialFamily, Qt::CaseInsensitive) == 0 ||
         family.compare(QFontInfo(QFont(initialFamily)).family(), Qt::CaseInsensitive) == 0);
    if (!kept)
        out.faceName = family.toStdString();
    // With no row current, currentRow() is -1 and counts as the regular style, row 0.
    const int style = std::max(0, m_styles->currentRow());
    out.italic = (style & 1) != 0;
    out.bold = (style & 2) != 0;
    bool ok = false;
    const double points = m_sizeEdit->text().toDouble(&ok);
    if (ok && points > 0)
        out.pointSize = points;
    // The limits are applied again because typed text can stand outside them, and the initial size
    // may as well.
    if (m_request.minSize > 0 && out.pointSize < m_request.minSize)
        out.pointSize = m_request.minSize;
    if (m_request.maxSize > 0 && out.pointSize > m_request.maxSize)
        out.pointSize = m_request.maxSize;
    // Without the effects group, the caller's underline, strike-out and colour pass through
    // untouched.
    if (m_request.effects) {
        out.underline = m_underline->isChecked();
        out.strikeOut = m_strikeOut->isChecked();
        out.color = COLORREF(m_colour->currentData().toUInt());
    }
    return out;
}

void FontDialog::updateSample()
{
    const FontChoice c = choice();
    // Uses the box's family and not c.faceName, which may be the caller's original name instead of
    // the face that stands in for it.
    QFont f(m_familyEdit->text());
    f.setPointSizeF(c.pointSize > 0 ? c.pointSize : 9);
    f.setBold(c.bold);
    f.setItalic(c.italic);
    f.setUnderline(m_request.effects ? m_underline->isChecked() : c.underline);
    f.setStrikeOut(m_request.effects ? m_strikeOut->isChecked() : c.strikeOut);
    m_sample->setFont(f);
    QPalette p = m_sample->palette();
    p.setColor(QPalette::WindowText, m_request.effects ? qtColour(COLORREF(m_colour->currentData().toUInt())) : Qt::black);
    m_sample->setPalette(p);
}

FontResult runFontDialog(const FontRequest& request)
{
    // An open modal dialog is preferred as parent, so the font dialog stacks above it. With no
    // active window either, the parent stays null.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    FontDialog dialog(request, parent);
    placeUnplaced(&dialog, parent);
    // Cancelling returns a default FontResult; the choice is read only after OK, while the
    // dialog's widgets still live.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return {true, dialog.choice()};
}

} // namespace kv::ui
