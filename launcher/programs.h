#pragma once
// The programs the launcher starts itself: the user's program (USER with USERCMD) and the
// environment tool Kltool. Both with an argument vector, never through a shell: USERCMD is split
// into words at blanks, a double-quoted stretch staying one word (the quotes removed), and nothing
// in it is expanded.

#include <functional>
#include <string>
#include <vector>

namespace klaunchz {

std::vector<std::string> splitCommandWords(const std::string& text);

inline constexpr const char* kNoUserProgramText =
    "ユーザ指定アプリが設定されていません。\n\n環境設定でアプリケーションを選択してから実行してください。";
inline constexpr const char* kToolFailedText = "環境設定の起動に失敗しました。\n\nアプリケーションを再インストールしてください。";

// RunUserProgram: "" when the program was started (in its own folder), else the text to show.
// A program that cannot be started shows nothing more, as the shell's answer was never examined.
std::string runUserProgram(const std::string& user, const std::string& userCmd);

// RunAndWait: starts the program without arguments and returns when it has ended, calling pump
// while it runs; false when it could not be started.
bool runAndWait(const std::string& program, const std::function<void()>& pump);

} // namespace klaunchz
