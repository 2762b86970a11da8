#pragma once
// Kltool, the launcher's environment tool: a window titled env_caption (klaunchz.ini) in which the
// user edits the launcher's settings (scan application, user program and its parameters, sound,
// scanner-button polling, the pause item, the polling interval) and chooses the default scanner.
// OK stores them through the settings library and sets IniTrue to 1, so that the launcher does not
// run the tool again at its next start; Cancel stores nothing. While the window is open, other
// processes find it by its title (the launcher refuses to start then).

#include "launcher/settings.h"

#include <string>

namespace kltool {

inline constexpr const char* kFormName = "frmKltool";
// スキャナの選択... when no scanner can be listed.
inline constexpr const char* kNoScanner =
    "スキャナが見つかりません。\nスキャナが接続され、電源が入っていることを確認してください。";

// Shows the window modally; true when OK stored the settings.
bool runKltool(const klaunchz::SettingsLibrary& lib, const klaunchz::LaunchIni& ini);

} // namespace kltool
