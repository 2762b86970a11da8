#include "card/KV5CARD/kvedit.h"

#include "platform/text/text.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>

namespace kv5card {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QColor colorOf(uint32_t rgb) { return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF)); }
uint32_t rgbOf(const QColor& c) { return uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16; }

// The stored text uses CR LF between lines, as the field values of the card database do.
std::string toStored(const QString& s)
{
    std::string out;
    for (char c : s.toStdString()) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

QString fromStored(const std::string& s)
{
    std::string t;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            continue;
        t += s[i];
    }
    return qs(t);
}

std::size_t cp932Bytes(const QString& s)
{
    std::string u = s.toStdString();
    auto n = kv::text::cp932Length(u);
    return n ? *n : u.size();
}

const CharEntry kNoEntry{0, 0, 0, 0, 0, 0, {}};
const Area kNoArea{};

} // namespace

// The Qt editor: input that would pass MaxLength is cut here, before the document changes, as
// the system edit control refuses it.
class KvEditWidget : public QPlainTextEdit {
public:
    KvEditWidget(KvEdit& owner, QWidget* parent) : QPlainTextEdit(parent), m_owner(owner) {}

    // Keys, clicks and the other events the editor handles may put the caret where it was and
    // with it the colour for the next text back to the colour of the text there, without a
    // signal: the colour setSelColor knows is forgotten around each of them.
    bool event(QEvent* e) override
    {
        m_owner.m_nextColorKnown = false;
        const bool r = QPlainTextEdit::event(e);
        m_owner.m_nextColorKnown = false;
        return r;
    }
    bool viewportEvent(QEvent* e) override
    {
        m_owner.m_nextColorKnown = false;
        const bool r = QPlainTextEdit::viewportEvent(e);
        m_owner.m_nextColorKnown = false;
        return r;
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        if (!m_owner.m_multiLine && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            e->accept();
            return;
        }
        QString t = e->text();
        // Alt with a letter is a menu or button access key, never text: one that nothing answers
        // leaves the box as it was, as the system edit control does.
        if ((e->modifiers() & Qt::AltModifier) && !(e->modifiers() & Qt::ControlModifier) && !t.isEmpty() &&
            t[0].isPrint()) {
            e->ignore();
            return;
        }
        bool printable = !t.isEmpty() && t[0].isPrint() && !(e->modifiers() & Qt::ControlModifier);
        if (printable && m_owner.m_maxLength > 0 && cp932Bytes(t) > m_owner.room(textCursor().selectedText().size())) {
            QApplication::beep();
            e->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
    void inputMethodEvent(QInputMethodEvent* e) override
    {
        const QString commit = e->commitString();
        const QString preedit = e->preeditString();
        const bool composing = !preedit.isEmpty();
        if (composing) {
            // KeyDown 229 while the input method composes, as the system edit control reports.
            int code = 229;
            if (m_owner.on.keyDown)
                m_owner.on.keyDown(m_owner, code, 0);
            if (isKanaOnly(preedit))
                m_reading = preedit;
        }
        QPlainTextEdit::inputMethodEvent(e);
        if (!commit.isEmpty()) {
            const QString typed = m_reading.isEmpty() ? commit : m_reading;
            m_reading.clear();
            if (m_owner.imeConvert)
                m_owner.imeConvert(m_owner, commit == typed ? 1 : 0, typed.toStdString(), commit.toStdString());
        } else if (!composing) {
            m_reading.clear();
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        QPlainTextEdit::mouseReleaseEvent(e);
        if (m_owner.mouseAction)
            m_owner.mouseAction(m_owner, buttonOf(e->button()), 2, shiftOf(e->modifiers()));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        QPlainTextEdit::mouseDoubleClickEvent(e);
        if (m_owner.mouseAction)
            m_owner.mouseAction(m_owner, buttonOf(e->button()), 3, shiftOf(e->modifiers()));
    }
    void pasteText(const QString& t)
    {
        QMimeData data;
        data.setText(t);
        insertFromMimeData(&data);
    }

protected:
    void insertFromMimeData(const QMimeData* source) override
    {
        if (!source->hasText())
            return;
        QString t = source->text();
        if (!m_owner.m_multiLine) {
            for (qsizetype i = 0; i < t.size(); ++i)
                if (t[i] == u'\r' || t[i] == u'\n') {
                    t.truncate(i);
                    break;
                }
        }
        if (m_owner.m_maxLength > 0) {
            std::size_t room = m_owner.room(textCursor().selectedText().size());
            auto cut = kv::text::cutToCp932Bytes(t.toStdString(), room);
            t = cut ? qs(*cut) : QString();
        }
        textCursor().insertText(t);
        ensureCursorVisible();
    }

private:
    // Hiragana, katakana (full and half width), the prolonged sound mark and blanks: a reading
    // as typed, before any conversion.
    static bool isKanaOnly(const QString& s)
    {
        for (QChar c : s) {
            const ushort u = c.unicode();
            const bool kana = (u >= 0x3041 && u <= 0x309F) || (u >= 0x30A0 && u <= 0x30FF) || (u >= 0xFF66 && u <= 0xFF9F) ||
                              u == 0x3000 || u == 0x20;
            if (!kana)
                return false;
        }
        return !s.isEmpty();
    }
    static int buttonOf(Qt::MouseButton b)
    {
        return b == Qt::LeftButton ? kv::ui::forms::kLeftButton : b == Qt::RightButton ? kv::ui::forms::kRightButton : 4;
    }
    static int shiftOf(Qt::KeyboardModifiers m)
    {
        return (m & Qt::ShiftModifier ? kv::ui::forms::kShiftMask : 0) | (m & Qt::ControlModifier ? kv::ui::forms::kCtrlMask : 0) |
               (m & Qt::AltModifier ? kv::ui::forms::kAltMask : 0);
    }
    KvEdit& m_owner;
    QString m_reading;
};

KvEdit::KvEdit(kv::ui::forms::Form& f, const std::string& name, int index, kv::ui::forms::Control* container)
    : Control(f, name, index, container)
{
    auto* e = new KvEditWidget(*this, parentWidget());
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    e->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QObject::connect(e->document(), &QTextDocument::contentsChange, e, [this](int pos, int removed, int added) {
        m_nextColorKnown = false;
        contentsChanged(pos, removed, added);
    });
    // A change of the text or a move of the caret may change the colour for the next text: the
    // one setSelColor knows is forgotten (so is it when the caret is put anywhere, even where it
    // was, and around every event the editor handles).
    QObject::connect(e, &QPlainTextEdit::cursorPositionChanged, e, [this] { m_nextColorKnown = false; });
    QObject::connect(e, &QPlainTextEdit::textChanged, e, [this] {
        if (!m_codeEdit)
            fireChange();
    });
    setWidget(e);
    setMultiLine(m_multiLine);
}

QPlainTextEdit* KvEdit::editor() const { return static_cast<QPlainTextEdit*>(widget()); }

void KvEdit::setMultiLine(bool on)
{
    m_multiLine = on;
    editor()->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    editor()->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void KvEdit::contentsChanged(int pos, int removed, int added)
{
    // The document reports a range that may also cover unchanged characters (a whole-document
    // reset reports everything, a format change reports a same-length range): compare with the
    // text the entries last saw to find the characters really removed and added. A user's edit
    // starts at the reported position at the latest, which settles where a repeated character
    // was typed.
    const QString now = editor()->toPlainText();
    const QString& old = m_snapshot;
    if (now == old)
        return;
    ++m_textRevision;
    int oldLen = int(old.size()), newLen = int(now.size());
    int p = 0;
    while (p < oldLen && p < newLen && old[p] == now[p])
        ++p;
    bool typed = m_codeEdit == 0;
    if (typed && pos >= 0 && removed <= oldLen && added <= newLen)
        p = std::min(p, pos);
    int s = 0;
    while (s < oldLen - p && s < newLen - p && old[oldLen - 1 - s] == now[newLen - 1 - s])
        ++s;
    m_data.textEdited(p, oldLen - p - s, newLen - p - s, typed);
    m_snapshot = now;
}

std::string KvEdit::text() const
{
    // Most boxes of a card are empty; their text needs no conversion.
    if (textEmpty())
        return {};
    return toStored(editor()->toPlainText());
}

bool KvEdit::textEmpty() const { return editor()->document()->isEmpty(); }

void KvEdit::setText(const std::string& t)
{
    // An empty box emptied again: nothing changes (the card display empties every box on each card).
    if (t.empty() && textEmpty())
        return;
    QString q = fromStored(t);
    const QString old = editor()->toPlainText();
    if (q == old)
        return;
    // Replace only the characters that differ, so the entries and colours of the text kept at
    // either end stay (a whole-document reset would first report the old text removed).
    int oldLen = int(old.size()), newLen = int(q.size());
    int p = 0;
    while (p < oldLen && p < newLen && old[p] == q[p])
        ++p;
    int s = 0;
    while (s < oldLen - p && s < newLen - p && old[oldLen - 1 - s] == q[newLen - 1 - s])
        ++s;
    ++m_codeEdit;
    const QString put = q.mid(p, newLen - p - s);
    // A replacement within one line is made inside an edit block begun where it starts: the undo
    // history is the same as without one (every step of it is at that position), and within the
    // block the throwaway cursor does not lay the line out to find where it stands on screen.
    const bool oneLine = !put.contains(u'\n') && !old.mid(p, oldLen - s - p).contains(u'\n');
    QTextCursor c(editor()->document()); // at 0 already
    if (p != 0)
        c.setPosition(p);
    if (oneLine)
        c.beginEditBlock();
    if (oldLen - s != p)
        c.setPosition(oldLen - s, QTextCursor::KeepAnchor);
    // Into an empty box the text takes the colour set for the text put in next (SelColor with
    // nothing selected), as the system edit control does.
    if (oldLen == 0)
        c.insertText(put, editor()->currentCharFormat());
    else
        c.insertText(put);
    if (oneLine)
        c.endEditBlock();
    --m_codeEdit;
    fireChange();
}

int KvEdit::selStart() const { return editor()->textCursor().selectionStart(); }

void KvEdit::setSelStart(int chars)
{
    QTextCursor c = editor()->textCursor();
    c.setPosition(std::clamp(chars, 0, int(editor()->toPlainText().size())));
    editor()->setTextCursor(c);
    m_nextColorKnown = false;
}

int KvEdit::selLength() const
{
    QTextCursor c = editor()->textCursor();
    return c.selectionEnd() - c.selectionStart();
}

void KvEdit::setSelLength(int chars)
{
    QTextCursor c = editor()->textCursor();
    int start = c.selectionStart();
    int len = int(editor()->toPlainText().size());
    c.setPosition(start);
    c.setPosition(std::clamp(start + std::max(chars, 0), start, len), QTextCursor::KeepAnchor);
    editor()->setTextCursor(c);
    m_nextColorKnown = false;
}

std::string KvEdit::selText() const
{
    return toStored(editor()->textCursor().selection().toPlainText());
}

void KvEdit::setSelText(const std::string& t)
{
    ++m_codeEdit;
    QTextCursor c = editor()->textCursor();
    c.insertText(fromStored(t));
    editor()->setTextCursor(c);
    m_nextColorKnown = false;
    --m_codeEdit;
    fireChange();
}

uint32_t KvEdit::selColor() const
{
    QTextCursor c = editor()->textCursor();
    if (c.hasSelection()) {
        QTextCursor first(editor()->document());
        first.setPosition(c.selectionStart() + 1);
        return rgbOf(first.charFormat().foreground().color());
    }
    return rgbOf(editor()->currentCharFormat().foreground().color());
}

void KvEdit::setSelColor(uint32_t rgb)
{
    QTextCursor c = editor()->textCursor();
    const bool selection = c.hasSelection();
    // With nothing selected only the colour for the next text changes; the card display sets
    // every box's colour on each card, mostly to the colour it has already. The colour set last
    // is known until the text, the caret or the format for the next text changes; otherwise the
    // brush kept is compared as the one made here would be (solid, that colour, not
    // transformed), without making one.
    if (!selection && m_nextColorKnown && m_nextColor == rgb)
        return;
    const QColor colour = colorOf(rgb);
    if (!selection) {
        const QTextCharFormat next = editor()->currentCharFormat();
        if (next.hasProperty(QTextFormat::ForegroundBrush)) {
            const QBrush kept = next.foreground();
            if (kept.style() == Qt::SolidPattern && kept.color() == colour && kept.transform() == QTransform()) {
                m_nextColorKnown = true;
                m_nextColor = rgb;
                return;
            }
        }
    }
    QTextCharFormat f;
    f.setForeground(QBrush(colour));
    ++m_codeEdit;
    if (selection)
        c.mergeCharFormat(f);
    editor()->mergeCurrentCharFormat(f);
    --m_codeEdit;
    if (!selection) {
        m_nextColorKnown = true;
        m_nextColor = rgb;
    }
}

void KvEdit::showText(const std::string& t, uint32_t rgb)
{
    if (textEmpty()) {
        emptyUndo();
        setSelColor(rgb);
        setText(t);
    } else {
        // One edit block: the document lays the box out when it ends, once for both steps.
        QTextDocument* doc = editor()->document();
        ++m_codeEdit;
        QTextCursor step(doc);
        step.beginEditBlock();
        // Positions set inside the block, not moved to: a move lays the line out to find where
        // it goes.
        QTextCursor all(doc);
        all.setPosition(doc->characterCount() - 1, QTextCursor::KeepAnchor);
        all.removeSelectedText();
        // The entries go with their characters now; the document reports the change only when
        // the block ends, by then with the value in.
        m_data.textEdited(0, int(m_snapshot.size()), 0, false);
        m_snapshot.clear();
        emptyUndo();
        if (t.empty()) {
            setSelColor(rgb);
        } else {
            // The caret stands where the value goes in and moves behind it, where the colour for
            // the next text is the value's own: the value takes the caret's format in `rgb`
            // without that format being set on the caret first.
            QTextCharFormat f = editor()->currentCharFormat();
            f.setForeground(QBrush(colorOf(rgb)));
            QTextCursor c(doc);
            c.insertText(fromStored(t), f);
        }
        step.endEditBlock();
        --m_codeEdit;
        if (!t.empty())
            fireChange();
    }
}

void KvEdit::emptyUndo() { editor()->document()->clearUndoRedoStacks(); }
bool KvEdit::canUndo() const { return editor()->document()->isUndoAvailable(); }
void KvEdit::undo() { editor()->undo(); }

bool KvEdit::charInsert(int index, int left, int top, int width, int height, int reserved, int status,
                        const std::string& candidates)
{
    CharEntry e{left, top, width, height, reserved, status & 0xFF, candidates.substr(0, kCandidateBytes)};
    return m_data.insert(index, std::move(e));
}

bool KvEdit::charInsertText(int index, const std::string& text)
{
    CharEntry e;
    if (!parseEntryText(text, e))
        return false;
    return m_data.insert(index, std::move(e));
}

void KvEdit::charDelete(int start, int count) { m_data.erase(start, count); }

const CharEntry& KvEdit::entry(int i) const
{
    return i >= 0 && i < m_data.charCount() ? m_data.chars()[std::size_t(i)] : kNoEntry;
}

const Area& KvEdit::area(int n) const
{
    return n >= 0 && n < areaCount() ? m_data.areas()[std::size_t(n)] : kNoArea;
}

void KvEdit::areaAdd(int left, int top, int width, int height) { m_data.addArea({left, top, width, height}); }

bool KvEdit::recogLoad(int mode)
{
    if (m_recogFile.empty())
        return false;
    auto s = loadRifSection(m_recogFile, std::max(index(), 0), mode);
    if (!s)
        return false;
    recogApply(*s);
    return true;
}

void KvEdit::recogApply(const RifSection& section)
{
    m_data.clearChars();
    m_data.clearAreas();
    for (const CharEntry& e : section.chars)
        m_data.insert(-1, e);
    for (const Area& a : section.areas)
        m_data.addArea(a);
    if (!section.colors.empty()) {
        QTextDocument* doc = editor()->document();
        int len = int(editor()->toPlainText().size());
        ++m_codeEdit;
        for (int i = 0; i < len && i < int(section.colors.size()); ++i) {
            uint32_t c = section.colors[std::size_t(i)];
            QTextCursor cur(doc);
            cur.setPosition(i);
            cur.setPosition(i + 1, QTextCursor::KeepAnchor);
            QTextCharFormat f;
            f.setForeground(QColor(int(c >> 16) & 0xFF, int(c >> 8) & 0xFF, int(c & 0xFF)));
            cur.mergeCharFormat(f);
        }
        --m_codeEdit;
    }
}

bool KvEdit::recogSave(int mode)
{
    if (m_recogFile.empty())
        return false;
    RifSection s;
    s.chars = m_data.chars();
    s.areas = m_data.areas();
    if ((mode & kRifKeepStatus) && (!s.chars.empty() || !s.areas.empty())) {
        QTextDocument* doc = editor()->document();
        int len = int(editor()->toPlainText().size());
        for (int i = 0; i < len; ++i) {
            QTextCursor cur(doc);
            cur.setPosition(i + 1);
            QColor c = cur.charFormat().foreground().color();
            s.colors.push_back(uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue()));
        }
    }
    return saveRifSection(m_recogFile, std::max(index(), 0), s, mode).has_value();
}

std::size_t KvEdit::room(int replacing) const
{
    QString now = editor()->toPlainText();
    QTextCursor c = editor()->textCursor();
    QString kept = now.left(c.selectionStart()) + now.mid(c.selectionStart() + replacing);
    std::size_t used = cp932Bytes(kept);
    return std::size_t(m_maxLength) > used ? std::size_t(m_maxLength) - used : 0;
}

void KvEdit::typeText(const std::string& t)
{
    for (QChar ch : qs(t)) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(editor(), &press);
    }
}

void KvEdit::pressKey(int qtKey)
{
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QApplication::sendEvent(editor(), &press);
}

void KvEdit::paste(const std::string& t)
{
    static_cast<KvEditWidget*>(editor())->pasteText(qs(t));
}

} // namespace kv5card
