/*
 * Edits an annotation's text in a plain-text widget laid over the page. Create fills and places
 * the widget; after that, typed and pasted text is checked against kMaxText before it goes in, and
 * AutoSize refits the box if that mode is on. SetBox and GetBox convert between the stored scroll
 * coordinates and the client coordinates that setGeometry takes. Inside the widget lines end in a
 * bare LF; the CR of each pair is dropped on entry and put back by GetText.
 */
#include "viewer/app/annotedit.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>

#include <cmath>

CAnnotTextEdit::CAnnotTextEdit(QWidget* view, std::function<QPoint()> scrollOffset)
    : QPlainTextEdit(view), m_scroll(std::move(scrollOffset))
{
    setObjectName("CAnnotTextEdit");
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(false);
    // MeasureText counts glyphs and AutoSize adds only the frame, so a document margin would make
    // the fitted box too small.
    document()->setDocumentMargin(0);
    setFrameShape(QFrame::Box);
}

bool CAnnotTextEdit::Create(const QRect& box, const std::string& text, const QFont& font, QColor textColour,
                            QColor background, bool autoSize)
{
    m_autoSize = autoSize;
    SetBox(box);
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::Text, textColour);
    p.setColor(QPalette::Base, background);
    setPalette(p);
    QString initial = QString::fromStdString(text);
    initial.replace("\r\n", "\n");
    setPlainText(initial.left(kMaxText));
    document()->setModified(false);
    setGeometry(box);
    // Needs the font, the text and the box in place: it measures the first two and keeps the top
    // left corner of the third.
    AutoSize();
    show();
    setFocus();
    return true;
}

std::string CAnnotTextEdit::GetText() const
{
    QString t = toPlainText().left(kMaxText);
    t.replace("\n", "\r\n");
    return t.toStdString();
}

void CAnnotTextEdit::SetBox(const QRect& clientBox)
{
    const QPoint s = m_scroll ? m_scroll() : QPoint();
    // With a scroll offset of 200 a client box at y 50 is stored at y 250; once the view has
    // scrolled to 240, GetBox answers y 10.
    m_box = clientBox.translated(s);
}

QRect CAnnotTextEdit::GetBox() const
{
    const QPoint s = m_scroll ? m_scroll() : QPoint();
    return m_box.translated(-s);
}

void CAnnotTextEdit::Cut()
{
    cut();
    document()->setModified(true);
}

void CAnnotTextEdit::Paste()
{
    paste();
    document()->setModified(true);
}

void CAnnotTextEdit::Undo()
{
    undo();
    setFocus();
    document()->setModified(true);
}

void CAnnotTextEdit::ChangeFont(const QFont& font, QColor textColour, const QRect& clientBox)
{
    if (clientBox != GetBox()) {
        SetBox(clientBox);
        setGeometry(clientBox);
    }
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::Text, textColour);
    setPalette(p);
    setFocus();
    document()->setModified(true);
}

QSize CAnnotTextEdit::MeasureText() const
{
    const QFontMetrics fm(font());
    const QStringList lines = toPlainText().split('\n');
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, fm.horizontalAdvance(line + QStringLiteral("あW")));
    const double f = lines.size() == 1 ? 1.3 : lines.size() + 0.5;
    const int height = int(std::trunc(f * double(int16_t(fm.height()) + int16_t(fm.leading())) + 1));
    return {width, height};
}

void CAnnotTextEdit::AutoSize()
{
    if (!m_autoSize)
        return;
    const QSize size = MeasureText();
    // The frame of the window lies outside the measured text.
    const int frame = 2 * frameWidth();
    QRect box = GetBox();
    box.setSize(size + QSize(frame, frame));
    SetBox(box);
    setGeometry(box);
    setFocus();
}

void CAnnotTextEdit::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    // Tab and character 127 (Ctrl+Backspace, which the Windows edit control typed as a character and
    // never as a word deletion) never reach the text.
    const bool ctrlBackspace = event->key() == Qt::Key_Backspace && (event->modifiers() & Qt::ControlModifier);
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab || text == QStringLiteral("\t") ||
        text == QString(QChar(127)) || ctrlBackspace)
        return;
    const bool inserts = !text.isEmpty() && text.at(0).isPrint();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // At the limit a key may still replace a selection. Enter has its own test because its text is
    // not printable.
    if ((inserts || enter) && toPlainText().size() >= kMaxText && !textCursor().hasSelection())
        return;
    QPlainTextEdit::keyPressEvent(event);
    // Deleting does not refit the box; it catches up at the next typed character, Enter or paste.
    if (enter || (inserts && m_autoSize))
        AutoSize();
}

void CAnnotTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText())
        return;
    // The selection is about to be replaced, so its length counts as free: 59795 characters with
    // 10 selected leave room for 15.
    const int room = kMaxText - (toPlainText().size() - int(textCursor().selectedText().size()));
    if (room <= 0)
        return;
    textCursor().insertText(source->text().left(room));
    AutoSize();
}
