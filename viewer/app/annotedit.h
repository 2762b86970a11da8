#pragma once
// CAnnotTextEdit: the in-place editor of a sticky note or string, a multi-line edit over the
// text's box on the page in the annotation's font and colours. With auto-size the box follows
// what is typed (a new text); otherwise it keeps its size and long lines wrap (an existing text).
// The box is kept in scroll coordinates, so it stays on its spot of the page when the view scrolls.

#include <QPlainTextEdit>

#include <functional>
#include <string>

class CAnnotTextEdit : public QPlainTextEdit {
public:
    // The longest text the editor takes, in characters.
    static constexpr int kMaxText = 59800;

    // scrollOffset: the view's scroll position, added to client coordinates to get scroll ones.
    CAnnotTextEdit(QWidget* view, std::function<QPoint()> scrollOffset);

    // Places the editor over `box` (client coordinates) with the text (lines ending CR LF), font and
    // colours, and gives it the focus.
    bool Create(const QRect& box, const std::string& text, const QFont& font, QColor textColour, QColor background,
                bool autoSize);
    // The text with CR LF line ends, at most kMaxText characters.
    std::string GetText() const;
    bool IsModified() const { return document()->isModified(); }
    void SetBox(const QRect& clientBox);
    QRect GetBox() const;
    bool HasSelection() const { return textCursor().hasSelection(); }
    // The view's Cut and Paste mark the text modified even when they change nothing; Copy does not.
    void Cut();
    void Paste();
    void Undo();
    void ChangeFont(const QFont& font, QColor textColour, const QRect& clientBox);
    // The text's size in the current font: the widest line followed by "あW", and 1.3 line heights
    // for one line, n + 0.5 for n lines, plus one pixel.
    QSize MeasureText() const;
    void AutoSize();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    std::function<QPoint()> m_scroll;
    QRect m_box; // scroll coordinates
    bool m_autoSize = false;
};
