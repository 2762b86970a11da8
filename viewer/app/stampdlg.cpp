/*
 * Edits a list of stamps on a working copy and writes it back to the caller on OK. The list
 * widget's rows match the records of m_work by index, and m_shown names the record whose values
 * are in the fields. Whenever the selection moves, keepStamp() stores the fields into that record
 * before showStamp() loads the new one. Adding and removing therefore have to keep m_work, the
 * list rows and m_shown in step.
 */
#include "viewer/app/stampdlg.h"

#include "platform/ui/dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

// Copies text into a fixed field, cut at a whole character so the field keeps valid UTF-8.
void setField(char* field, size_t size, const QString& text)
{
    // The limit counts UTF-8 bytes and leaves one for the closing zero.
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > qsizetype(size - 1)) {
        qsizetype cut = qsizetype(size - 1);
        // A byte of the form 10xxxxxx continues a character, so the cut moves back to that
        // character's first byte. With a field of 16 bytes, one ASCII letter and five 3-byte
        // characters make 16 bytes: the cut starts at 15, inside the last character, and moves to
        // 13.
        while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    // Clearing the whole field first supplies the closing zero and leaves no rest of a longer
    // earlier text.
    std::memset(field, 0, size);
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}

} // namespace

CStampDlg::CStampDlg(QWidget* parent, IMSSTAMP* stamps, int32_t* count, int32_t* choice)
    : QDialog(parent), m_target(stamps), m_count(count), m_choice(choice)
{
    setWindowTitle(QStringLiteral("スタンプ"));
    // The count is limited to the size of m_work before it sets the length of the copy.
    m_workCount = std::clamp<int32_t>(*count, 0, kStampMax);
    std::memcpy(m_work, stamps, sizeof(IMSSTAMP) * size_t(m_workCount));
    m_list = new QListWidget(this);
    for (int i = 0; i < m_workCount; ++i)
        m_list->addItem(QString::fromUtf8(m_work[i].name));
    m_name = new QLineEdit(this);
    m_text = new QLineEdit(this);
    m_text->setToolTip(QStringLiteral("%x は日付、%X は時刻になります"));
    m_kind = new QComboBox(this);
    m_kind->addItems({QStringLiteral("文字列スタンプ"), QStringLiteral("イメージスタンプ")});
    m_browse = new QPushButton(QStringLiteral("参照(&B)..."), this);
    auto* add = new QPushButton(QStringLiteral("追加(&A)"), this);
    auto* remove = new QPushButton(QStringLiteral("削除(&D)"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("名前(&N):"), m_name);
    form->addRow(QStringLiteral("種類(&K):"), m_kind);
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(m_text, 1);
    textRow->addWidget(m_browse);
    // A row of two widgets gets no buddy from the form: its label passes Alt+T to the text.
    auto* textLabel = new QLabel(QStringLiteral("文字列/ファイル(&T):"), this);
    textLabel->setBuddy(m_text);
    form->addRow(textLabel, textRow);
    auto* side = new QHBoxLayout;
    side->addWidget(add);
    side->addWidget(remove);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(form);
    layout->addLayout(side);
    layout->addWidget(buttons);

    // The order matters: showStamp() overwrites the fields and m_shown, so edits to the previous
    // stamp must be stored first.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        keepStamp(m_shown);
        showStamp(row);
    });
    connect(add, &QPushButton::clicked, this, [this] {
        if (m_workCount >= kStampMax)
            return;
        keepStamp(m_shown);
        IMSSTAMP& s = m_work[m_workCount++];
        // The slot may still hold a stamp that was removed earlier, because removal only lowers
        // the count.
        s = IMSSTAMP{};
        setField(s.name, sizeof s.name, QStringLiteral("スタンプ")); // fits the 15 bytes of a name
        s.kind = kStampText;
        s.font.lfHeight = -32; // 24 points of a 96 dpi screen
        s.font.lfWeight = 400;
        s.font.lfCharSet = 128;
        std::strcpy(s.font.lfFaceName, "IPAGothic");
        s.colour = 0x0000FF;
        // The old stamp was stored above; with -1 the row change that follows has nothing to write
        // back.
        m_shown = -1;
        m_list->addItem(QString::fromUtf8(s.name));
        m_list->setCurrentRow(m_workCount - 1);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = m_list->currentRow();
        if (row < 0)
            return;
        // The records behind the removed one move down by one, as the list rows will. With 5
        // stamps and row 1 removed, records 2 to 4 become 1 to 3.
        std::move(m_work + row + 1, m_work + m_workCount, m_work + row);
        --m_workCount;
        // Taking the item out can move the selection and so call keepStamp(). Without -1 the
        // removed stamp's fields would be written over the record that has moved into its place.
        m_shown = -1;
        delete m_list->takeItem(row);
        // The selection may have changed while the rows were still numbered the old way, so the
        // fields are loaded again for the row that holds now.
        showStamp(m_list->currentRow());
    });
    // textEdited comes from typing and not from setText(), so loading a stamp does not rename
    // rows. The record itself gets the name in keepStamp().
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (QListWidgetItem* item = m_list->currentItem())
            item->setText(t);
    });
    connect(m_kind, &QComboBox::activated, this, [this](int) { m_browse->setEnabled(m_kind->currentIndex() == 1); });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        kv::ui::FileDialogRequest request;
        request.filter = "イメージファイル(*.bmp;*.tif;*.tiff;*.jpg;*.png)|*.bmp;*.tif;*.tiff;*.jpg;*.png|"
                         "すべてのファイル(*.*)|*.*||";
        request.fileMustExist = true;
        const kv::ui::FileDialogResult chosen = kv::ui::showFileDialog(request);
        if (chosen.accepted)
            m_text->setText(QString::fromStdString(chosen.path()));
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_list->setCurrentRow(std::clamp<int32_t>(*choice, 0, m_workCount - 1));
}

void CStampDlg::showStamp(int row)
{
    m_shown = row;
    const bool any = row >= 0 && row < m_workCount;
    m_name->setEnabled(any);
    m_text->setEnabled(any);
    m_kind->setEnabled(any);
    // The kind is set before the browse button, whose state is read from this box. Any kind other
    // than kStampText shows as an image stamp.
    m_kind->setCurrentIndex(any && m_work[row].kind != kStampText ? 1 : 0);
    m_browse->setEnabled(any && m_kind->currentIndex() == 1);
    m_name->setText(any ? QString::fromUtf8(m_work[row].name) : QString());
    m_text->setText(any ? QString::fromUtf8(m_work[row].text) : QString());
}

void CStampDlg::keepStamp(int row)
{
    // A row of -1, or one past the count, means that no record belongs to the fields.
    if (row < 0 || row >= m_workCount)
        return;
    setField(m_work[row].name, sizeof m_work[row].name, m_name->text());
    setField(m_work[row].text, sizeof m_work[row].text, m_text->text());
    m_work[row].kind = m_kind->currentIndex() == 1 ? kStampImage : kStampText;
}

void CStampDlg::accept()
{
    // The shown stamp has had no row change since its last edits, so they are stored here.
    keepStamp(m_shown);
    // The caller's whole list is cleared first, so no old records remain behind the new count when
    // the list has become shorter.
    std::memset(static_cast<void*>(m_target), 0, kStampListBytes);
    std::memcpy(static_cast<void*>(m_target), m_work, sizeof(IMSSTAMP) * size_t(m_workCount));
    *m_count = m_workCount;
    *m_choice = std::max(m_list->currentRow(), 0);
    QDialog::accept();
}
