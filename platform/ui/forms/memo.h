#pragma once
// A read-only multi-line text pane that programs append lines to (a log display): the view
// follows the last line, and with a line limit the oldest lines go first. Appending costs the
// same however long the pane is.

#include "platform/ui/forms/forms.h"

namespace kv::ui::forms {

class Memo : public Control {
public:
    Memo(Form& f, const std::string& name, int index, Control* container);
    // 0 = no limit.
    void setMaxLines(int lines);
    void appendLine(const std::string& line);
    void clear();
    int lineCount() const;
    std::string line(int i) const;   // 0-based

protected:
    void copyFrom(const Control&) override {}
};

} // namespace kv::ui::forms
