#pragma once
// The component's error reporter: every failure a command detects is written into the component
// log "qv_image.log" (replacing its previous content) and shown as the message of a numbered id of
// the component's string table. Errors of other modules (the image-file service, the output
// plug-ins, COM creation) are first mapped onto the component's own ids.
//
// The log lives in the per-user state folder (the component's own folder is read-only). Its bytes:
// the message text, the function label, the point label, "AppErr=<id>", "ApiErr=<system error>"
// and two empty lines, each line ended by CR LF, no terminating zero, each piece at most 259 bytes.
// The reporter keeps no state; the last report wins.
//
// Message boxes go through the display installed with setMessageDisplay (the module installs the
// platform's message box); without one a box answers IDOK.

#include "platform/base/wintypes.h"
#include "platform/com/winerror.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostcimgi {

// The application name every window and box of the component carries.
inline constexpr const char* kAppTitle = "Kelvara Pro Image";

// Shown (and logged) for an id the string table does not hold.
inline constexpr const char* kUnknownErrorText = "エラーが発生しました。プログラムを終了し、再度実行してください。";
// Shown by the plain display for an id the string table does not hold.
inline constexpr const char* kUnknownMessageText = "メッセージの取得に失敗しました。";

// Output kinds of the output error mapping.
inline constexpr int kOutputFtp = 1;
inline constexpr int kOutputPrint = 2;
inline constexpr int kOutputMail = 4;
inline constexpr int kOutputFax = 16;

// The text of a string-table id, or nothing.
std::optional<std::string> LoadComponentString(int id);

// (text, caption, message-box flags) -> the box's answer.
using MessageDisplay = std::function<int(const std::string&, const std::string&, UINT)>;
void setMessageDisplay(MessageDisplay display);

std::filesystem::path logFilePath();

// Writes the log and shows the message with an OK button, the information icon when `information`
// is nonzero, else the warning icon. Returns the box's answer.
int ShowErrorAndLog(const char* functionLabel, const char* pointLabel, int messageId, DWORD systemError,
                    int information);

// The plain display: the text with the information icon added to `style`; nothing is logged.
int ShowStringMessage(int stringId, UINT style);

// The mappings onto message ids.
int MapServiceError(int error);
int MapOutputError(int error, int outputKind);
int MapComError(HRESULT result);

// The mappings followed by the reporter.
int ReportServiceError(const char* functionLabel, const char* pointLabel, int error, DWORD systemError,
                       int information);
int ReportOutputError(const char* functionLabel, const char* pointLabel, int error, DWORD systemError,
                      int information, int outputKind);
int ReportComError(const char* functionLabel, const char* pointLabel, HRESULT result, DWORD systemError,
                   int information);

} // namespace ostcimgi
