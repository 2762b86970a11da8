#pragma once
// The conversions the Qt side of the layer makes all the time: UTF-8 text to QString, and the
// resource texts' mnemonics for widgets that do not draw them.

#include <QString>
#include <string>

namespace kv::ui {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// A resource text as a widget shows it that has no mnemonic of its own (a label without a buddy, a
// window title): "(&S)" reads "(S)", "&&" reads "&". Buttons, menus, tabs and group boxes take
// the text as it stands: Qt's mnemonics are written the same way.
inline QString withoutMnemonics(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

} // namespace kv::ui
