#pragma once
// An editable text box of several lines with a vertical scroll bar, as the system's multi-line
// edit: Enter starts a new line, long lines wrap at the box's width, Tab moves the focus on.
//
// The text is kept as the card fields store it, with CR LF between lines; a text set by code keeps
// its line breaks as they were given (CR LF, a lone CR or a lone LF all show as a new line) until
// the user edits it, after which every break is CR LF. Positions (SelStart, SelLength) count
// characters of that text, a CR LF pair as two, as the system's multi-line edit counts them.
//
// MaxLength counts code-page-932 bytes, a line break as two (CR LF). Typed, pasted, dropped and
// input-method text is cut so that the text stays within the limit: input is taken from its start
// up to the first character that does not fit or has no CP932 form, never splitting a character.
// Code may set a longer text; the box shows it whole and refuses further input until it is short
// enough.

#include "platform/ui/forms/forms.h"

namespace kv::ui::forms {

class MultiLineTextBox : public Control {
public:
    MultiLineTextBox(Form& f, const std::string& name, int index, Control* container);

    const std::string& text() const { return m_text; }
    // Fires Change when the text changes. Any length; the caret goes to the start.
    void setText(const std::string& t);
    // Limit in code-page-932 bytes; 0 = none.
    int maxLength() const { return m_maxLength; }
    void setMaxLength(int bytes) { m_maxLength = bytes; }
    // A locked box shows, scrolls and selects its text but takes no input.
    bool locked() const { return m_locked; }
    void setLocked(bool on);

    int selStart() const;
    // Moves the caret; nothing stays selected. Out-of-range values are held at the text's ends.
    void setSelStart(int chars);
    int selLength() const;
    // Selects from the caret on.
    void setSelLength(int chars);
    std::string selText() const;
    // Replaces the selection as a paste does (cut to MaxLength; a locked box takes it too, as
    // code may change a locked box).
    void setSelText(const std::string& t);
    // Typing as a user would, character by character at the caret: "\r\n", "\r" and "\n" are
    // Enter; a character that does not fit is refused and the next one tried. Not in a locked box.
    void typeText(const std::string& t);

protected:
    void copyFrom(const Control& other) override;

private:
    friend class MultiLineTextWidget;
    // The code-page-932 bytes still free when the current selection is replaced.
    std::size_t room() const;
    void insertFitting(const std::string& text, bool wholeInput);
    void contentsEdited();

    std::string m_text;
    int m_maxLength = 0;
    bool m_locked = false;
    bool m_syncing = false;
};

} // namespace kv::ui::forms
