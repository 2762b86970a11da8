#pragma once
// What both output plug-ins share: the session table of 999 sessions, the entry checks, the error
// reporter (last error, the one-record module log, the message box) and the settings library.
// Linked statically into each plug-in, so every plug-in keeps its own table and reporter.
//
// Error reporting: the code becomes the current session's last error; the text is the plug-in's
// message for the code (or "エラーメッセージの取得に失敗しました。"); the log "<plug-in>.log" in the
// per-user state folder (the module folder is read-only) is rewritten with one record: text,
// operation, point, "AppErr=%d", "ApiErr=%d", the local time "%04d年%02d月%02d日%02d時%02d分%02d秒",
// each line ended by CR LF, then an empty line, in code page 932. A box (warning icon) follows:
// always while no session occupies the current slot or while a session is being opened (caption =
// the plug-in's name), else only with the session's error display 1 (caption = its caller name,
// owner = its owner window).

#include "companions/kvmanout/outplugin.h"
#include "companions/Z7ADERUR/z7aderur.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::outplug {

inline constexpr int kSlots = 1000; // slot 0 is never handed out
inline constexpr std::string_view kMissingMessage = "エラーメッセージの取得に失敗しました。";

// The parts of a session every plug-in has: the head of its open record.
struct SessionBase {
    virtual ~SessionBase() = default;
    OUT_OPENPARAM head{};
};

struct PluginConfig {
    std::string name;                 // "qvoutmail", "qvoutprt": log name and box caption
    int32_t unknownCommandCode = 0;   // entry check 4
    std::function<std::optional<std::string_view>(int32_t)> message; // UTF-8 text of a code
};
void configure(PluginConfig config);
const PluginConfig& config();

// ---- session table -------------------------------------------------------------------------------
SessionBase* session(int handle);      // nullptr for 0, out of range or a free slot
int currentHandle();
SessionBase* currentSession();
int findFreeSlot();                    // 1..999, or 0 when every slot is taken
void placeSession(int slot, std::unique_ptr<SessionBase> s);
std::unique_ptr<SessionBase> takeSession(int slot);
int32_t lastError(int slot);
void setLastError(int32_t code);       // of the current slot
template <class S>
S* current() { return static_cast<S*>(currentSession()); }

// The entry: checks 1 to 3 of the protocol, then run(command, param), which returns -1 for an
// unknown command (check 4). No exception leaves it.
int dispatch(int command, int handle, void* param, const std::function<int(int, void*)>& run);

// While an open runs, failures always show their box with the plug-in's name over this owner.
class OpeningScope {
public:
    explicit OpeningScope(HWND owner);
    ~OpeningScope();
    OpeningScope(const OpeningScope&) = delete;
    OpeningScope& operator=(const OpeningScope&) = delete;
};

// ---- errors ---------------------------------------------------------------------------------------
// Stores, logs and shows; returns 0 so callers can `return report(...)`.
int report(std::string_view operation, std::string_view point, int32_t code, int32_t apiError = 0);

struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime localNow();
// The record in CP932 bytes (characters without a CP932 form become '?').
std::string formatLogRecord(std::string_view text, std::string_view operation, std::string_view point,
                            int32_t code, int32_t apiError, const LocalTime& time);
std::filesystem::path logPath();

// ---- texts of records -----------------------------------------------------------------------------
// A record's CP932 text as UTF-8 (bytes that are not CP932 pass as they are).
std::string recordText(const char* field, std::size_t size);
// UTF-8 into a record field as CP932, NUL-terminated, cut without splitting a character.
void setRecordText(char* field, std::size_t size, std::string_view utf8);
// A path field (UTF-8, NUL-terminated within size).
std::string recordPath(const char* field, std::size_t size);

// ---- settings library (Z7ADERUR) -----------------------------------------------------------------
class SettingsLibrary {
public:
    SettingsLibrary() = default;
    ~SettingsLibrary();
    SettingsLibrary(const SettingsLibrary&) = delete;
    SettingsLibrary& operator=(const SettingsLibrary&) = delete;

    enum class Load { Ok, NoLibrary, MissingFunction };
    // "z7aderur.dll" from the plug-in's folder; a missing function releases the library.
    Load load(const void* addressInPlugin);
    void release();
    bool loaded() const { return m_module != 0; }

    // The plug-in's key: component 9's key + suffix ("\output\qvoutmail"); nullopt on failure.
    std::optional<std::string> key(std::string_view suffix) const;
    std::optional<uint32_t> readDword(const std::string& key, const char* name) const;
    std::optional<std::string> readString(const std::string& key, const char* name) const;
    bool writeDword(const std::string& key, const char* name, uint32_t value) const;
    bool writeString(const std::string& key, const char* name, const std::string& value) const;
    ZuvGetExePathProc getExePath() const { return m_getExePath; }

private:
    HMODULE m_module = 0;
    ZuvGetRegKeyProc m_getRegKey = nullptr;
    ZuvGetRegDataProc m_getRegData = nullptr;
    ZuvSetRegDataProc m_setRegData = nullptr;
    ZuvGetExePathProc m_getExePath = nullptr;
};

// The plug-in's version block from its module's version text; 0 on success, 1 when the module
// path is unknown, 2 when it has no version text.
int moduleVersion(const void* addressInPlugin, int32_t out[4]);

} // namespace kv::outplug
