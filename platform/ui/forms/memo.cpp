/*
 * Shows lines in a read-only QPlainTextEdit without wrapping, where each text block is one line,
 * so the line limit, the count and the lookup work on the document's blocks and no second copy is
 * kept.
 */
#include "platform/ui/forms/memo.h"

#include "platform/ui/qtstring_p.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

namespace kv::ui::forms {

Memo::Memo(Form& f, const std::string& name, int index, Control* container) : Control(f, name, index, container)
{
    auto* e = new QPlainTextEdit(parentWidget());
    e->setReadOnly(true);
    e->setLineWrapMode(QPlainTextEdit::NoWrap);
    setWidget(e);
}

void Memo::setMaxLines(int lines) { static_cast<QPlainTextEdit*>(widget())->setMaximumBlockCount(lines > 0 ? lines : 0); }

void Memo::appendLine(const std::string& line)
{
    auto* e = static_cast<QPlainTextEdit*>(widget());
    e->appendPlainText(q(line));
    // Qt follows an append only if the view already stood at the bottom; setting the bar to its
    // maximum brings the last line back even after the user scrolled up.
    e->verticalScrollBar()->setValue(e->verticalScrollBar()->maximum());
}

void Memo::clear() { static_cast<QPlainTextEdit*>(widget())->clear(); }

// An empty pane still has its one empty block.
int Memo::lineCount() const
{
    const auto* doc = static_cast<QPlainTextEdit*>(widget())->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

std::string Memo::line(int i) const
{
    const auto* doc = static_cast<QPlainTextEdit*>(widget())->document();
    if (i < 0 || i >= lineCount())
        return {};
    return doc->findBlockByNumber(i).text().toStdString();
}

} // namespace kv::ui::forms
