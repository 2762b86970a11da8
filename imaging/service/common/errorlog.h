#pragma once
// Error codes, message texts and the one-record log files of the image-file service and its
// format plug-ins (qvgd_file, qvimgtif, qvimgpdf). Each module links this library statically,
// so the reporter set below is that module's own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::imgcommon {

// Each module has its own string table; the same code can mean different things in each.
enum class MessageTable { TiffPlugin, PdfPlugin, Service };

// Logged and shown when a code has no string in the module's table.
inline constexpr std::string_view kMissingMessage = "エラーメッセージの取得に失敗しました。";

// The module's message for appErr (UTF-8), or nullopt when its table has none.
std::optional<std::string_view> findMessage(MessageTable table, int32_t appErr);
// The same, or kMissingMessage.
std::string_view messageText(MessageTable table, int32_t appErr);

struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The clock of the records; tests pass a fixed time, nullptr restores the system's local time.
using Clock = std::function<LocalTime()>;
void setClockForTesting(Clock clock);
LocalTime now();

// The site label of the service's records: "Line%08d".
std::string serviceSite(int site);

// One log record in CP932, byte for byte: message, function, site, "AppErr=%d", "ApiErr=%d", and
// the time stamp "%04d年%02d月%02d日%02d時%02d分%02d秒", each line ended by CR LF, then an empty
// line. A message is cut to 259 bytes without splitting a character. Characters without a CP932
// form (only possible in a function or site text) are replaced by '?', so a report never fails.
std::string formatLogRecord(std::string_view message, std::string_view function, std::string_view site,
                            int32_t appErr, int32_t apiErr, const LocalTime& time);

// "<state folder>/<module>.log": the module folder is read-only here, so the logs live in the
// per-user state folder.
std::filesystem::path logPath(std::string_view moduleName);

// What a module plugs into the shared reporter.
struct ModuleReporter {
    std::string moduleName; // "qvimgtif", "qvimgpdf", "qvgd_file"
    MessageTable table = MessageTable::TiffPlugin;
    // Step 1: the last-error slot of the current handle.
    std::function<void(int32_t appErr)> storeLastError;
    // The message box step, with the module's session rules (owner, caption, errorDisplay).
    // `information` selects the information icon instead of the warning icon.
    std::function<void(const std::string& text, bool information)> showMessage;
};

void setModuleReporter(ModuleReporter reporter);

// The reporter: stores the code, rewrites the module's log with one record (a log that cannot be
// written is skipped silently), then hands the message to the module's box. Never fails.
// `site` is the point label ("Point03") or, in the service, serviceSite(n).
void ReportError(std::string_view function, std::string_view site, int32_t appErr, int32_t apiErr,
                 bool information = false);

} // namespace kv::imgcommon
