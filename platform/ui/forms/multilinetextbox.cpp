/*
 * Keeps one text in two forms: m_text with its stored line breaks, and the Qt document with one
 * character per break. Typed, pasted and input-method text is measured against the free CP932
 * bytes before it enters the document; textChanged then leads to contentsEdited, which rebuilds
 * m_text and fires Change. setText goes the other way, filling the document under m_syncing so
 * that the signal is not taken for an edit. Selection positions are translated between the two
 * forms on each call, which relies on both holding the same text.
 */
#include "platform/ui/forms/multilinetextbox.h"

#include "platform/text/text.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace kv::ui::forms {

namespace multiline {

bool isBreak(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// The text as the document holds it: one '\n' per line break, whatever its stored form.
QString toDisplay(const QString& stored)
{
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QChar c = stored[i];
        if (c == u'\r' && i + 1 < stored.size() && stored[i + 1] == u'\n')
            continue;   // the LF that follows makes the break
        // Lone breaks are turned into LF here, so "a\r\nb\rc" becomes "a\nb\nc".
        out += isBreak(c.unicode()) ? QChar(u'\n') : c;
    }
    return out;
}

// The document's raw text (paragraph separators between blocks) in the stored form.
std::string toStored(const QString& raw)
{
    QString out;
    out.reserve(raw.size() + raw.size() / 8);
    for (const QChar c : raw)
        if (isBreak(c.unicode()))
            out += u"\r\n";
        else
            out += c;
    return out.toStdString();
}

// Code-page-932 bytes of display text: a break counts two (CR LF). A character without a CP932
// form counts two, as the readers of stored text count it.
std::size_t displayBytes(const QString& s)
{
    std::size_t n = 0;
    // Whole code points are measured, so a surrogate pair counts once and not once for each half.
    for (const char32_t c : s.toUcs4()) {
        const int width = isBreak(c) ? 2 : kv::text::cp932Width(c);
        n += width == 0 ? 2 : std::size_t(width);
    }
    return n;
}

// The longest start of the display text that takes at most `room` CP932 bytes, stopping before the
// first character without a CP932 form.
QString fitting(const QString& s, std::size_t room)
{
    std::size_t used = 0;
    qsizetype end = 0;
    for (qsizetype i = 0; i < s.size();) {
        const bool pair = s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(s[i], s[i + 1]) : s[i].unicode();
        const int width = isBreak(c) ? 2 : kv::text::cp932Width(c);
        // A width of 0 ends the text whatever the room, so a paste stops at such a character even
        // without a limit. With room 3, "a\nb" gives "a\n": one byte, then two for the break, and
        // nothing is left for b.
        if (width == 0 || used + std::size_t(width) > room)
            break;
        used += std::size_t(width);
        i += pair ? 2 : 1;
        end = i;
    }
    return s.left(end);
}

// Display position (a break is one character) -> position in the stored text (CR LF is two).
int toStoredPos(const QString& stored, int display)
{
    int d = 0;
    qsizetype i = 0;
    // In "a\r\nb", display position 2 (before b) steps over a and then over the pair, giving
    // stored position 3.
    while (i < stored.size() && d < display) {
        i += stored[i] == u'\r' && i + 1 < stored.size() && stored[i + 1] == u'\n' ? 2 : 1;
        ++d;
    }
    return int(i);
}

// Stored position -> display position; a position between CR and LF stands before the break.
int toDisplayPos(const QString& stored, int pos)
{
    int d = 0;
    qsizetype i = 0;
    while (i < stored.size()) {
        const qsizetype step = stored[i] == u'\r' && i + 1 < stored.size() && stored[i + 1] == u'\n' ? 2 : 1;
        if (i + step > pos)
            break;
        i += step;
        ++d;
    }
    return d;
}

} // namespace multiline

// The Qt editor: input that would pass MaxLength is cut before the document changes, as the
// system edit refuses it; Enter, with or without Shift, starts a new paragraph (a CR LF).
class MultiLineTextWidget : public QPlainTextEdit {
public:
    MultiLineTextWidget(MultiLineTextBox& owner, QWidget* parent) : QPlainTextEdit(parent), m_owner(owner) {}

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // Qt still gets the keys of a read-only box, so that scrolling and copying by keyboard
        // work.
        if (isReadOnly()) {
            QPlainTextEdit::keyPressEvent(e);
            return;
        }
        const bool ctrlOrAlt = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
        // Qt would turn Shift+Enter into a line separator inside the block; insertFitting starts a
        // new block for both forms and charges the break's two bytes.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !ctrlOrAlt) {
            m_owner.insertFitting("\n", true);
            e->accept();
            return;
        }
        const QString t = e->text();
        // The isPrint test leaves keys such as Backspace, whose text is a control character, to
        // Qt, so a full box can still be shortened.
        if (m_owner.m_maxLength > 0 && !ctrlOrAlt && !t.isEmpty() && t[0].isPrint() &&
            multiline::fitting(t, m_owner.room()).size() < t.size()) {
            QApplication::beep();
            e->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        // Qt brings both pastes and drops through this method, so one override limits them both.
        if (source->hasText())
            m_owner.insertFitting(source->text().toStdString(), true);
    }

    void inputMethodEvent(QInputMethodEvent* e) override
    {
        // Preedit text is not yet part of the document, so an event is measured only when it
        // commits something.
        if (m_owner.m_maxLength <= 0 || e->commitString().isEmpty() || isReadOnly()) {
            QPlainTextEdit::inputMethodEvent(e);
            return;
        }
        const QString fit = multiline::fitting(e->commitString(), m_owner.room());
        if (fit.size() == e->commitString().size()) {
            QPlainTextEdit::inputMethodEvent(e);
            return;
        }
        QApplication::beep();
        // The replacement event keeps the preedit text, its attributes and the replaced range;
        // only the committed text is shortened, so the composition can go on.
        QInputMethodEvent cut(e->preeditString(), e->attributes());
        cut.setCommitString(fit, e->replacementStart(), e->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
        e->accept();
    }

private:
    MultiLineTextBox& m_owner;
};

MultiLineTextBox::MultiLineTextBox(Form& f, const std::string& name, int index, Control* container)
    : Control(f, name, index, container)
{
    auto* e = new MultiLineTextWidget(*this, parentWidget());
    e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    e->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the box for the next control, as in the system's dialogs.
    e->setTabChangesFocus(true);
    QObject::connect(e, &QPlainTextEdit::textChanged, e, [this] { contentsEdited(); });
    setWidget(e);
}

void MultiLineTextBox::setText(const std::string& t)
{
    // The stored forms are compared, so going from "a\nb" to "a\r\nb" is a change although both
    // look the same.
    if (t == m_text)
        return;
    m_text = t;
    // Without the guard, contentsEdited would run during setPlainText, rewrite the given breaks as
    // CR LF and fire a Change of its own.
    m_syncing = true;
    static_cast<QPlainTextEdit*>(widget())->setPlainText(multiline::toDisplay(QString::fromStdString(t)));
    m_syncing = false;
    fireChange();
}

void MultiLineTextBox::contentsEdited()
{
    if (m_syncing)
        return;
    // Raw text keeps no-break spaces, which toPlainText would turn into ordinary ones; its
    // paragraph separators become CR LF in toStored.
    std::string now = multiline::toStored(static_cast<QPlainTextEdit*>(widget())->document()->toRawText());
    if (now == m_text)
        return;
    m_text = std::move(now);
    fireChange();
}

void MultiLineTextBox::setLocked(bool on)
{
    m_locked = on;
    auto* e = static_cast<QPlainTextEdit*>(widget());
    e->setReadOnly(on);
    // This must follow setReadOnly, which sets the interaction flags itself; the keyboard flag
    // lets the user select with the keys too. Unlocking needs no counterpart, since
    // setReadOnly(false) restores the editing flags.
    if (on)
        e->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

std::size_t MultiLineTextBox::room() const
{
    if (m_maxLength <= 0)
        return std::numeric_limits<std::size_t>::max();
    const auto* e = static_cast<const QPlainTextEdit*>(widget());
    const QTextCursor c = e->textCursor();
    const QString all = e->document()->toRawText();
    // The selection is about to be replaced, so its bytes count as free: with a limit of 10 and
    // two letters of "abcdef" selected, four bytes are used and six remain. Cursor positions index
    // the raw text directly, as a block break is one character in both.
    const QString kept = all.left(c.selectionStart()) + all.mid(c.selectionEnd());
    const std::size_t used = multiline::displayBytes(kept);
    // Code may have set a text over the limit; the test keeps the unsigned subtraction from
    // wrapping to a huge room.
    return std::size_t(m_maxLength) > used ? std::size_t(m_maxLength) - used : 0;
}

void MultiLineTextBox::insertFitting(const std::string& text, bool wholeInput)
{
    auto* e = static_cast<QPlainTextEdit*>(widget());
    const QString input = multiline::toDisplay(QString::fromStdString(text));
    const QString fit = multiline::fitting(input, room());
    if (fit.size() < input.size() && wholeInput)
        QApplication::beep();
    QTextCursor c = e->textCursor();
    // With a selection, an empty text goes on and deletes it, which is how setSelText("") clears
    // the selected part.
    if (fit.isEmpty() && !c.hasSelection())
        return;
    c.insertText(fit);
    // textCursor() returned a copy, so it is set back to put the visible caret after the inserted
    // text.
    e->setTextCursor(c);
    e->ensureCursorVisible();
}

void MultiLineTextBox::typeText(const std::string& t)
{
    if (m_locked)
        return;
    const QString all = QString::fromStdString(t);
    for (qsizetype i = 0; i < all.size();) {
        qsizetype n = all[i].isHighSurrogate() && i + 1 < all.size() ? 2 : 1;
        if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n')
            n = 2;
        const QString one = all.mid(i, n);
        i += n;
        // The test comes before insertFitting, which would delete the selection even when nothing
        // fits. With one byte free, a two-byte character followed by b is refused and b still goes
        // in.
        const QString fit = multiline::fitting(multiline::toDisplay(one), room());
        if (fit.isEmpty())
            continue;   // refused: the next character may still fit
        insertFitting(one.toStdString(), false);
    }
}

int MultiLineTextBox::selStart() const
{
    const auto* e = static_cast<const QPlainTextEdit*>(widget());
    return multiline::toStoredPos(QString::fromStdString(m_text), e->textCursor().selectionStart());
}

void MultiLineTextBox::setSelStart(int chars)
{
    auto* e = static_cast<QPlainTextEdit*>(widget());
    const QString stored = QString::fromStdString(m_text);
    QTextCursor c = e->textCursor();
    c.setPosition(multiline::toDisplayPos(stored, std::clamp(chars, 0, int(stored.size()))));
    e->setTextCursor(c);
}

int MultiLineTextBox::selLength() const
{
    const auto* e = static_cast<const QPlainTextEdit*>(widget());
    const QString stored = QString::fromStdString(m_text);
    const QTextCursor c = e->textCursor();
    // Both ends are converted before subtracting, so each CR LF inside the selection counts two:
    // all of "a\r\nb" has length 4.
    return multiline::toStoredPos(stored, c.selectionEnd()) - multiline::toStoredPos(stored, c.selectionStart());
}

void MultiLineTextBox::setSelLength(int chars)
{
    auto* e = static_cast<QPlainTextEdit*>(widget());
    const QString stored = QString::fromStdString(m_text);
    const int start = selStart();
    const int end = std::clamp(start + std::max(chars, 0), start, int(stored.size()));
    QTextCursor c = e->textCursor();
    c.setPosition(multiline::toDisplayPos(stored, start));
    // KeepAnchor leaves the anchor at the start and moves the caret to the end. An end between CR
    // and LF falls back before the break: in "a\r\nb", a length of 2 from 0 selects only a.
    c.setPosition(multiline::toDisplayPos(stored, end), QTextCursor::KeepAnchor);
    e->setTextCursor(c);
}

std::string MultiLineTextBox::selText() const
{
    return QString::fromStdString(m_text).mid(selStart(), selLength()).toStdString();
}

void MultiLineTextBox::setSelText(const std::string& t) { insertFitting(t, true); }

void MultiLineTextBox::copyFrom(const Control& other)
{
    Control::copyFrom(other);
    const auto& o = static_cast<const MultiLineTextBox&>(other);
    m_maxLength = o.m_maxLength;
    // Goes through setLocked, not the field alone, so that this box's editor becomes read-only as
    // well.
    setLocked(o.m_locked);
}

} // namespace kv::ui::forms
