#pragma once
// The one conversion the Qt side of the layer makes all the time: UTF-8 text to QString.

#include <QString>
#include <string>

namespace kv::ui {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

} // namespace kv::ui
