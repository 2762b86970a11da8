#pragma once
// q7rmcadm, the extension menu of the card program. The menu is configured per user in
// "kpcard-extramenu.ini" in the settings folder:
//   [MENU]     TITLE=<menu title>  ABOUT=<text for the about box>  HELP=<help file path>
//   [ENTRY0] .. [ENTRY9], numbered from 0 without gaps:
//              CAPTION=<item caption>  CLOSEDB=1 to close the card database while it runs
//              ACTION0=, ACTION1=, ...: programs to run, in order, each a command line
// An action's command line is split into the program and its arguments at blanks (double quotes
// keep blanks inside one argument) and run without a shell; ExecExtraApp waits until it ends.
//
// Texts come back in the caller's buffer (size bytes, NUL-terminated) with their length as the
// result; 0 when the value is missing or does not fit (a cut command would run something else).

#include "platform/base/wintypes.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
int32_t IsExtraMenu();
int32_t GetExtraRootMenu(char* buffer, int32_t size);
int32_t GetExtraSubMenuCount();
int32_t GetExtraSubMenu(int32_t entry, char* buffer, int32_t size);
int32_t GetExtraSubCloseDB(int32_t entry);
int32_t GetExtraSubActionCount(int32_t entry);
int32_t GetExtraSubAction(int32_t entry, int32_t action, char* buffer, int32_t size);
int32_t GetExtraAddAboutString(char* buffer, int32_t size);
int32_t GetExtraHelpPath(char* buffer, int32_t size);
// Runs the action and returns its exit status when it has ended; -1 when it could not be started.
int32_t ExecExtraApp(HWND owner, const char* action, int32_t reserved1, int32_t reserved2);
}

namespace q7rmcadm {
// The configuration file used; empty restores the default in the settings folder.
void setConfigPath(const std::filesystem::path& path);
std::filesystem::path configPath();
// A command line split as ExecExtraApp splits it.
std::vector<std::string> splitCommandLine(const std::string& line);
} // namespace q7rmcadm
