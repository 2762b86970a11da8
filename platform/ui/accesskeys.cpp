#include "platform/ui/accesskeys_p.h"

#include <QAction>

#include <map>

namespace kv::ui {

namespace {
// The access key of a menu text: the character after a single "&", upper-cased; null for none
// ("&&" is a plain "&").
QChar accessKeyOf(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return {};
}
} // namespace

std::vector<LayoutFinding> checkAccessKeys(const QList<QAction*>& actions)
{
    std::vector<LayoutFinding> out;
    std::map<QChar, QString> taken;
    for (const QAction* a : actions) {
        if (!a->isVisible() || a->isSeparator())
            continue;
        const QChar key = accessKeyOf(a->text());
        if (key.isNull())
            continue;
        const QString text = a->text().section(u'\t', 0, 0);
        if (auto [it, fresh] = taken.emplace(key, text); !fresh)
            out.push_back({"same-access-key", QString("%1 and %2 (%3)").arg(it->second, text, QString(key))});
    }
    return out;
}

} // namespace kv::ui
