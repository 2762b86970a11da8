// The session table, entry checks, error reporter and settings library of the output plug-ins.
#include "output/plugins/common/outcore.h"

#include "imaging/service/common/helpers.h"
#include "platform/base/log.h"
#include "platform/com/module.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace kv::outplug {

namespace {

// Function-local: the plug-in configures it from its own static initialisers.
PluginConfig& configStore()
{
    static PluginConfig c;
    return c;
}
// The macro lets the code below read and assign the settings like a plain variable, while every
// use still goes through the function, so the object exists from its first use on.
#define g_config configStore()
// The table owns its sessions: a null pointer marks a free slot. Errors are kept in an array of
// their own, so the code of a slot can be read whether or not a session sits there, slot 0
// included.
std::array<std::unique_ptr<SessionBase>, kSlots> g_sessions;
std::array<int32_t, kSlots> g_lastErrors{};
// The slot that errors are booked to. It is 0 until dispatch() sets it, and dispatch() puts the
// previous value back when it returns.
int g_current = 0;
int g_opening = 0;
HWND g_openingOwner = 0;

} // namespace

void configure(PluginConfig config) { g_config = std::move(config); }
const PluginConfig& config() { return g_config; }

SessionBase* session(int handle)
{
    // Slot 0 is refused along with handles past the end, so 1 to 999 are the handles that can name
    // a session.
    if (handle < 1 || handle >= kSlots)
        return nullptr;
    return g_sessions[std::size_t(handle)].get();
}
int currentHandle() { return g_current; }
SessionBase* currentSession() { return session(g_current); }

int findFreeSlot()
{
    // The lowest free number wins, so the slot of a closed session is soon used again.
    for (int i = 1; i < kSlots; ++i)
        if (!g_sessions[std::size_t(i)])
            return i;
    return 0;
}

// The slot index is not checked here or in takeSession(), so it must lie within the table. Placing
// into an occupied slot destroys the session that was there.
void placeSession(int slot, std::unique_ptr<SessionBase> s) { g_sessions[std::size_t(slot)] = std::move(s); }
// Moving the pointer out leaves null behind, which frees the slot at once; the caller now owns the
// session. The slot's last error stays as it was.
std::unique_ptr<SessionBase> takeSession(int slot) { return std::move(g_sessions[std::size_t(slot)]); }
int32_t lastError(int slot) { return slot >= 0 && slot < kSlots ? g_lastErrors[std::size_t(slot)] : 0; }
void setLastError(int32_t code)
{
    // The range test matters for an open: dispatch() does not check its handle, so the current
    // slot can then lie outside the table. The code is dropped in that case.
    if (g_current >= 0 && g_current < kSlots)
        g_lastErrors[std::size_t(g_current)] = code;
}

OpeningScope::OpeningScope(HWND owner)
{
    // A counter instead of a flag, so that an inner scope ending does not end the outer one.
    // report() reads the owner only while the count is above 0.
    ++g_opening;
    g_openingOwner = owner;
}
OpeningScope::~OpeningScope() { --g_opening; }

int dispatch(int command, int handle, void* param, const std::function<int(int, void*)>& run)
{
    try {
        // An open is let through because its session does not exist yet. For other commands the
        // check comes before the current slot changes, so the code of a bad handle goes to the
        // slot that was current before the call.
        if (command != OUT_CMD_OPEN && !session(handle))
            return report("OstrelOutputFunction", "Point01", OUT_ERR_BADHANDLE);
        // Takes the slot at construction and puts it back on every way out, exceptions included. A
        // nested call therefore returns to the outer session, and the report() calls below still
        // see the slot of this handle.
        struct Restore {
            int previous = g_current;
            ~Restore() { g_current = previous; }
        } restore;
        // The code of a null record goes to the session the host named, so command 40 on that
        // session can tell it (an open has none: its slot is 0).
        g_current = handle;
        if (!param && (command == OUT_CMD_OPEN || command == OUT_CMD_GETLASTERROR || command == OUT_CMD_ADDFILE))
            return report("OstrelOutputFunction", "Point02", OUT_ERR_BADVALUE);
        // Asking for the last error must not clear it first, or the answer would be 0 each time.
        // Other commands start clean, so a code found later belongs to the latest of them.
        if (command != OUT_CMD_GETLASTERROR)
            setLastError(0);
        // A negative result is reserved for an unknown command. A command that fails for another
        // reason has to report its own code and return 0, or the host gets the unknown-command
        // code instead.
        const int result = run(command, param);
        if (result < 0)
            return report("OstrelOutputFunction", "Point03", g_config.unknownCommandCode);
        return result;
    } catch (...) {
        // Nothing may cross the module boundary; a failure inside is a memory failure to the host.
        kv::log::error(g_config.name, "command " + std::to_string(command) + " ended by an exception");
        return 0;
    }
}

LocalTime localNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The C structure counts years from 1900 and months from 0, so March arrives as 2 and leaves
    // as 3.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace {

std::string cp932OrQuestion(std::string_view utf8)
{
    // The whole text is tried first. Only when that fails is it converted character by character,
    // so that one bad character costs a single question mark and not the entire text.
    if (auto b = kv::text::toCp932(utf8))
        return b.value();
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length of the UTF-8 sequence: 0xE5 means 3 bytes, 0xF0 means 4.
        // A four-byte character without a CP932 form thus becomes one question mark, not four. At
        // the end of the text, substr() shortens a truncated sequence.
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        auto one = kv::text::toCp932(utf8.substr(i, len));
        out += one ? one.value() : std::string("?");
        i += len;
    }
    return out;
}

} // namespace

std::string formatLogRecord(std::string_view text, std::string_view operation, std::string_view point, int32_t code,
                            int32_t apiError, const LocalTime& t)
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "AppErr=%d\r\nApiErr=%d\r\n", code, apiError);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d年%02d月%02d日%02d時%02d分%02d秒", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    std::string utf8;
    utf8.append(text).append("\r\n").append(operation).append("\r\n").append(point).append("\r\n");
    utf8.append(numbers).append(stamp).append("\r\n\r\n");
    return cp932OrQuestion(utf8);
}

std::filesystem::path logPath() { return kv::paths::stateDir() / (g_config.name + ".log"); }

int report(std::string_view operation, std::string_view point, int32_t code, int32_t apiError)
{
    // The code is stored before anything that can fail or wait, so it is there even when the log
    // cannot be written or no box appears.
    setLastError(code);
    std::string text;
    if (auto m = g_config.message ? g_config.message(code) : std::nullopt)
        text = std::string(*m);
    else
        text = std::string(kMissingMessage);
    {
        // A folder that cannot be created is not an error here: the stream then fails to open, the
        // record is skipped and the box still follows. The block closes the log before the box
        // opens, so the record can be read while the box waits.
        std::error_code ec;
        std::filesystem::create_directories(logPath().parent_path(), ec);
        std::ofstream log(logPath(), std::ios::binary | std::ios::trunc);
        if (log)
            log << formatLogRecord(text, operation, point, code, apiError, localNow());
    }
    SessionBase* s = currentSession();
    if (g_opening > 0)
        kv::ui::messageBox(g_openingOwner, text, g_config.name, MB_OK | MB_ICONWARNING);
    else if (!s)
        kv::ui::messageBox(0, text, g_config.name, MB_OK | MB_ICONWARNING);
    else if (s->head.errorDisplay == 1)
        kv::ui::messageBox(s->head.owner, text, recordText(s->head.caller, sizeof s->head.caller),
                           MB_OK | MB_ICONWARNING);
    return 0;
}

std::string recordText(const char* field, std::size_t size)
{
    // The length is bounded by the field, so text that fills it without a terminating NUL is not
    // read past its end.
    const std::string raw(field, strnlen(field, size));
    if (auto utf8 = kv::text::fromCp932(raw))
        return utf8.value();
    return raw;
}

void setRecordText(char* field, std::size_t size, std::string_view utf8)
{
    // Clearing the whole field supplies the NUL and removes the rest of a longer earlier text. The
    // size must be at least 1. With a size of 8 and four two-byte characters the limit is 7 bytes,
    // so the cut falls at 6 and the fourth character is dropped whole.
    std::memset(field, 0, size);
    std::string bytes = cp932OrQuestion(utf8);
    bytes.resize(kv::text::cp932PrefixLength(bytes, size - 1));
    std::memcpy(field, bytes.data(), bytes.size());
}

std::string recordPath(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// ---- settings library ------------------------------------------------------------------------------

SettingsLibrary::~SettingsLibrary() { release(); }

SettingsLibrary::Load SettingsLibrary::load(const void* addressInPlugin)
{
    // Loading again first gives up the earlier module, so its handle is not lost. An empty folder
    // skips the first attempt and goes straight to the load by bare name.
    release();
    const auto folder = kv::com::modulePathOf(addressInPlugin).parent_path();
    const std::string byFolder = (folder / "Z7ADERUR.so").string();
    m_module = folder.empty() ? 0 : LoadLibraryA(byFolder.c_str());
    if (!m_module)
        m_module = LoadLibraryA("z7aderur.dll");
    if (!m_module)
        return Load::NoLibrary;
    m_getRegKey = reinterpret_cast<ZuvGetRegKeyProc>(GetProcAddress(m_module, "zuv_GetRegKey"));
    m_getRegData = reinterpret_cast<ZuvGetRegDataProc>(GetProcAddress(m_module, "zuv_GetRegData"));
    m_setRegData = reinterpret_cast<ZuvSetRegDataProc>(GetProcAddress(m_module, "zuv_SetRegData"));
    m_getExePath = reinterpret_cast<ZuvGetExePathProc>(GetProcAddress(m_module, "zuv_GetExePath"));
    // All four functions or none: after a partial find the release clears the pointers too, so
    // loaded() being true means each of them can be called.
    if (!m_getRegKey || !m_getRegData || !m_setRegData || !m_getExePath) {
        release();
        return Load::MissingFunction;
    }
    return Load::Ok;
}

void SettingsLibrary::release()
{
    if (m_module)
        FreeLibrary(m_module);
    // The pointers lead into the module just freed and must go with it. With the handle at 0, a
    // second call frees nothing.
    m_module = 0;
    m_getRegKey = nullptr;
    m_getRegData = nullptr;
    m_setRegData = nullptr;
    m_getExePath = nullptr;
}

std::optional<std::string> SettingsLibrary::key(std::string_view suffix) const
{
    if (!m_getRegKey)
        return std::nullopt;
    // The function is given no length, so the key with its NUL has to fit these 260 bytes.
    char buffer[260] = {};
    if (m_getRegKey(kZuvOutput, HKEY_CURRENT_USER, buffer) < 0)
        return std::nullopt;
    return std::string(buffer) + std::string(suffix);
}

std::optional<uint32_t> SettingsLibrary::readDword(const std::string& key, const char* name) const
{
    if (!m_getRegData)
        return std::nullopt;
    // The library writes straight into this variable. A failed read gives nullopt, not 0, so
    // callers can choose their own default for a missing value.
    uint32_t value = 0;
    ZUV_REGINF rec{name, 4, &value, 4};
    if (m_getRegData(&rec, key.c_str(), HKEY_CURRENT_USER) < 0)
        return std::nullopt;
    return value;
}

std::optional<std::string> SettingsLibrary::readString(const std::string& key, const char* name) const
{
    if (!m_getRegData)
        return std::nullopt;
    char buffer[1024] = {};
    ZUV_REGINF rec{name, 1, buffer, int32_t(sizeof buffer)};
    if (m_getRegData(&rec, key.c_str(), HKEY_CURRENT_USER) < 0)
        return std::nullopt;
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

bool SettingsLibrary::writeDword(const std::string& key, const char* name, uint32_t value) const
{
    if (!m_setRegData)
        return false;
    ZUV_REGINF rec{name, 4, &value, 4};
    return m_setRegData(&rec, key.c_str(), HKEY_CURRENT_USER) >= 0;
}

bool SettingsLibrary::writeString(const std::string& key, const char* name, const std::string& value) const
{
    if (!m_setRegData)
        return false;
    // The record needs a writable pointer, hence the copy. The size counts the terminating NUL:
    // "abc" is passed as 4 bytes, an empty text as 1.
    std::string copy = value;
    ZUV_REGINF rec{name, 1, copy.data(), int32_t(copy.size() + 1)};
    return m_setRegData(&rec, key.c_str(), HKEY_CURRENT_USER) >= 0;
}

int moduleVersion(const void* addressInPlugin, int32_t out[4])
{
    // The module file does not change while it is loaded: read it once.
    static int32_t cached[4];
    static bool known = false;
    if (!known) {
        // Only a success is remembered; after a failure the next call tries again. Once the
        // numbers are known the address is no longer looked at, which holds because each plug-in
        // links its own copy of this function.
        const int rc = kv::imgcommon::GetModuleVersionNumbers(addressInPlugin, cached);
        if (rc != 0)
            return rc;
        known = true;
    }
    std::memcpy(out, cached, sizeof cached);
    return 0;
}

} // namespace kv::outplug

// The next file of a compile batch must not see this file's macros.
#undef g_config
