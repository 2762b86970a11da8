#pragma once
// The suite's diagnostic log. Lines go to standard error and, when KELVARA_LOG names a file,
// are appended there. Message boxes of processes without a display are written here too.
// Never log a secret: callers pass texts that are safe to show.

#include <string_view>

namespace kv::log {

enum class Level { Debug, Info, Warning, Error };

void write(Level level, std::string_view component, std::string_view text);

inline void info(std::string_view component, std::string_view text) { write(Level::Info, component, text); }
inline void warning(std::string_view component, std::string_view text) { write(Level::Warning, component, text); }
inline void error(std::string_view component, std::string_view text) { write(Level::Error, component, text); }

// Lets tests capture what was logged. Passing nullptr restores the default sink.
using Sink = void (*)(Level, std::string_view component, std::string_view text);
void setSink(Sink sink);

} // namespace kv::log
