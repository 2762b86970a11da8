// The scanner launch object: the outside scanner program's exchange files (three environment files
// the component writes, one result file the program writes), and the program's runs.
#include "viewcomp/frame/objects_p.h"

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "platform/com/module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ostcimgi {

namespace {

namespace fs = std::filesystem;
namespace profile = kv::profile;

// Section names: the three environment files use the first, the result file the second.
constexpr const char* kEnv = "env";
constexpr const char* kResult = "result";

// Empty means no override. The launcher's constructor reads it once, so a change reaches only
// launchers created afterwards.
std::string& programOverride()
{
    static std::string program;
    return program;
}

// Unlike the program path, the pump is looked up at each run, so a new one also serves launchers
// that already exist.
std::function<void()>& pumpHook()
{
    static std::function<void()> pump;
    return pump;
}

// GetPrivateProfileString into a field of `size` bytes, no default.
std::string readField(const fs::path& file, const char* key, size_t size)
{
    // One byte less than the field is asked for, leaving room for the terminating zero.
    return profile::readString(file, kEnv, key, {}, size - 1);
}

// A number as the C run-time converts the text (at most 31 characters read): no digits give 0.
int32_t readNumber(const fs::path& file, const char* section, const char* key)
{
    // A missing key gives the empty default and so 0, which callers cannot tell from a stored 0.
    // "12abc" gives 12.
    const std::string text = profile::readString(file, section, key, {}, 31);
    return int32_t(std::atoi(text.c_str()));
}

// Clears the whole field first, so no old bytes remain behind the text and the last byte stays
// zero. A 300-byte text in a 260-byte field keeps 259 bytes. The size must be at least 1, or size
// - 1 would wrap around.
void copyField(char* out, size_t size, const std::string& text)
{
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

const IID kLauncherIids[] = {IID_IScanLauncher};

// Callers write an environment file, run the program with Scan and then read the result file
// through the GetResult methods. State passes through the files: the object itself holds only
// paths, and each read goes back to the file.
class CScanLauncher final : public ComObject<IScanLauncher> {
public:
    CScanLauncher() : ComObject(kLauncherIids)
    {
        // The address of this static lies in the module that contains this code, so modulePathOf
        // finds that module's own file and the scanner program is looked for beside it, not beside
        // the host program.
        static const int anchor = 0;
        m_program = programOverride().empty() ? (kv::com::modulePathOf(&anchor).parent_path() / "kvscan").string()
                                              : programOverride();
        // The exchange files live in a per-user folder of the component: the folder of the
        // suite's image program is not writable here.
        const fs::path folder = scanExchangeFolder();
        std::error_code ec;
        // create_directories returns true only when it made the folder, so permissions are
        // narrowed to the owner once and an existing folder keeps its own. Errors are ignored here
        // and the object is still created.
        if (fs::create_directories(folder, ec))
            fs::permissions(folder, fs::perms::owner_all, ec);
        m_result = folder / "imgresult.ini";
        // The order is fixed by the callers' kind numbers: kind 1 is index 0, kind 2 index 1 and
        // kind 3 index 2.
        m_env[0] = folder / "imgscanenv.ini";
        m_env[1] = folder / "imglocalenv.ini";
        m_env[2] = folder / "imgftpenv.ini";
    }

    // Returns whether the program was started, not how the scan went; GetResultCode and
    // GetResultFiles tell that afterwards.
    int32_t STDMETHODCALLTYPE Scan(int32_t kind) override
    {
        // The previous run's result must not be read as this run's.
        std::error_code ec;
        fs::remove(m_result, ec);
        std::vector<std::string> args = {"/i"};
        // A kind outside 1 to 3 still starts the program, with "/i" alone. Kind 2 adds the path of
        // imglocalenv.ini as a second argument.
        if (const fs::path* env = envFile(kind))
            args.push_back(env->string());
        return run(args);
    }
    int32_t STDMETHODCALLTYPE SelectScanner() override { return run({"/t"}); }
    // These two dialogs get the files of kind 2 and kind 3, so ReadEnv with the same kind reads
    // the file that was handed to the program.
    int32_t STDMETHODCALLTYPE ShowLocalSettings() override { return run({"/d2", m_env[1].string()}); }
    int32_t STDMETHODCALLTYPE ShowFtpSettings() override { return run({"/d3", m_env[2].string()}); }

    // Returns 1 even for an unknown kind or a null pointer and then leaves the record untouched,
    // so the return value does not show whether anything was read.
    int32_t STDMETHODCALLTYPE ReadEnv(int32_t kind, SCAN_ENV* out) override
    {
        const fs::path* file = envFile(kind);
        if (file == nullptr || out == nullptr)
            return 1;
        copyField(out->title, sizeof out->title, readField(*file, "title", sizeof out->title));
        copyField(out->result, sizeof out->result, readField(*file, "result", sizeof out->result));
        // The read is limited to 259 bytes, and copyField limits it again by the real size of the
        // field.
        copyField(out->application, sizeof out->application, readField(*file, "application", 260));
        copyField(out->folder, sizeof out->folder, readField(*file, "folder", 260));
        copyField(out->filename, sizeof out->filename, readField(*file, "filename", 260));
        out->date = readNumber(*file, kEnv, "date");
        out->filexfer = readNumber(*file, kEnv, "filexfer");
        out->show_driver = readNumber(*file, kEnv, "show_driver");
        out->auto_start_num = readNumber(*file, kEnv, "auto_start_num");
        out->launch_app = readNumber(*file, kEnv, "launch_app");
        out->save_seq = readNumber(*file, kEnv, "save_seq");
        out->keta = readNumber(*file, kEnv, "keta");
        out->start = readNumber(*file, kEnv, "start");
        out->increment = readNumber(*file, kEnv, "increment");
        copyField(out->extstring, sizeof out->extstring, readField(*file, "extstring", sizeof out->extstring));
        out->id = readNumber(*file, kEnv, "id");
        return 1;
    }

    // The texts in the record must end with a zero, as field() reads up to it. Each key is written
    // by its own call, so the file is not replaced as a whole.
    int32_t STDMETHODCALLTYPE WriteEnv(int32_t kind, const SCAN_ENV* env) override
    {
        const fs::path* file = envFile(kind);
        if (file == nullptr || env == nullptr)
            return 1;
        write(*file, "title", field(env->title));
        // The caller's result member is not used. All three files get this object's result path,
        // so the program is pointed at the file that the result readers open, whichever kind is
        // scanned.
        for (const fs::path& each : m_env)
            write(each, "result", m_result.string());
        write(*file, "application", field(env->application));
        write(*file, "folder", field(env->folder));
        write(*file, "filename", field(env->filename));
        writeNumber(*file, "date", env->date);
        writeNumber(*file, "filexfer", env->filexfer);
        writeNumber(*file, "show_driver", env->show_driver);
        writeNumber(*file, "launch_app", env->launch_app);
        writeNumber(*file, "auto_start_num", env->auto_start_num);
        writeNumber(*file, "save_seq", env->save_seq);
        writeNumber(*file, "keta", env->keta);
        writeNumber(*file, "start", env->start);
        writeNumber(*file, "increment", env->increment);
        write(*file, "extstring", field(env->extstring));
        writeNumber(*file, "id", env->id);
        return 1;
    }

    int32_t STDMETHODCALLTYPE GetSaveCount() override { return readNumber(m_result, kResult, "save_num"); }
    int32_t STDMETHODCALLTYPE GetResultCode() override
    {
        // At most 7 characters are read here, against 31 in readNumber.
        const std::string text = profile::readString(m_result, kResult, "code", {}, 7);
        return int32_t(std::atoi(text.c_str()));
    }
    // The caller provides count * 260 bytes. Slots after the last path found are not touched, so
    // the caller should clear the buffer first to recognise them.
    int32_t STDMETHODCALLTYPE GetResultFiles(char* paths, int32_t count) override
    {
        if (paths == nullptr)
            return 1;
        // The key has four digits, so the numbering ends at file9999 even for a larger count. A
        // zero or negative count reads nothing.
        for (int32_t i = 0; i < count && i <= 9999; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "file%04d", int(i));
            const std::string path = profile::readString(m_result, kResult, key, {}, 259);
            // The first missing or empty entry ends the list: with file0000 and file0002 alone,
            // only the first is returned.
            if (path.empty())
                break;
            // Slot 2 begins at byte 520. The index is widened before the multiplication so the
            // offset is computed in size_t.
            copyField(paths + size_t(i) * 260, 260, path);
        }
        return 1;
    }

    int32_t STDMETHODCALLTYPE Nop12() override { return 1; }
    int32_t STDMETHODCALLTYPE Nop14() override { return 1; }
    // The setters change a single key at once and leave the rest of the file alone. A later
    // WriteEnv for the same kind overwrites folder, start and show_driver with the record's
    // values.
    int32_t STDMETHODCALLTYPE SetFolder(int32_t kind, const char* folder) override
    {
        return writeKey(kind, "folder", folder ? folder : "");
    }
    int32_t STDMETHODCALLTYPE SetStart(int32_t kind, int32_t n) override { return writeKey(kind, "start", n); }
    int32_t STDMETHODCALLTYPE SetShowDriver(int32_t kind, int32_t n) override { return writeKey(kind, "show_driver", n); }
    // WriteEnv and ReadEnv do not handle close_driver, page_app or application2, so these keys
    // keep what the setters wrote.
    int32_t STDMETHODCALLTYPE SetCloseDriver(int32_t kind, int32_t n) override { return writeKey(kind, "close_driver", n); }
    int32_t STDMETHODCALLTYPE SetPageApp(int32_t kind, int32_t n) override { return writeKey(kind, "page_app", n); }
    int32_t STDMETHODCALLTYPE SetApplication2(int32_t kind, const char* path) override
    {
        return writeKey(kind, "application2", path ? path : "");
    }

    int32_t STDMETHODCALLTYPE ReadParams(int32_t kind, SCAN_PARAMS* out) override
    {
        const fs::path* file = envFile(kind);
        if (file == nullptr || out == nullptr)
            return 1;
        // This is the same "id" key that ReadEnv and WriteEnv use, so WriteParams also changes the
        // id seen by a later ReadEnv.
        out->id = readNumber(*file, kEnv, "id");
        out->prm_num = readNumber(*file, kEnv, "prm_num");
        // All sixteen values are read whatever prm_num says; keys that are absent give 0.
        for (int n = 0; n < 16; ++n)
            out->values[n] = readNumber(*file, kEnv, paramKey(n).c_str());
        return 1;
    }
    int32_t STDMETHODCALLTYPE WriteParams(int32_t kind, const SCAN_PARAMS* params) override
    {
        const fs::path* file = envFile(kind);
        if (file == nullptr || params == nullptr)
            return 1;
        writeNumber(*file, "id", params->id);
        writeNumber(*file, "prm_num", params->prm_num);
        for (int n = 0; n < 16; ++n)
            writeNumber(*file, paramKey(n).c_str(), params->values[n]);
        return 1;
    }

    void STDMETHODCALLTYPE Destroy(UINT flags) override { destroy(flags); }

private:
    // The pointer leads into this object and is valid as long as it lives. Null stands for an
    // unknown kind, and callers test it before use.
    const fs::path* envFile(int32_t kind) const { return kind >= 1 && kind <= 3 ? &m_env[kind - 1] : nullptr; }

    static std::string field(const char* text) { return text; }
    static std::string paramKey(int n)
    {
        char key[4];
        // Two digits with a leading zero, so 3 becomes "03" and 15 becomes "15"; with the
        // terminating zero that fits the four bytes.
        std::snprintf(key, sizeof key, "%02d", n);
        return key;
    }
    static void write(const fs::path& file, const char* key, const std::string& value)
    {
        (void)profile::writeString(file, kEnv, key, value); // write failures are not detected
    }
    static void writeNumber(const fs::path& file, const char* key, int32_t value)
    {
        write(file, key, std::to_string(value));
    }
    // An unknown kind writes nothing and still returns 1, like the other methods that take a kind.
    int32_t writeKey(int32_t kind, const char* key, const std::string& value)
    {
        if (const fs::path* file = envFile(kind))
            write(*file, key, value);
        return 1;
    }
    int32_t writeKey(int32_t kind, const char* key, int32_t value) { return writeKey(kind, key, std::to_string(value)); }

    // Runs the program with an argument vector (never through a shell) in the temporary folder and
    // waits for it, dispatching the caller's events meanwhile. 0 when it could not be started.
    int32_t run(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {m_program};
        argv.insert(argv.end(), args.begin(), args.end());
        kv::process::StartOptions options;
        options.workingDir = kv::paths::tempDir().string();
        auto started = kv::process::start(argv, options);
        if (!started)
            return 0;
        // The pump can run the caller's own code while this call is still waiting, so the launcher
        // must not be released before run returns. The program's exit code is not looked at.
        started->wait(-1, pumpHook(), 100);
        return 1;
    }

    std::string m_program;
    fs::path m_result;
    fs::path m_env[3];
};

} // namespace

// Computed anew on each call, while a launcher keeps the paths it built when it was created.
fs::path scanExchangeFolder()
{
    return kv::paths::configDir() / "ostcimgi";
}

// Call it before CreateScanLauncher. An empty text returns to the program beside the module.
void setScannerProgram(const std::string& program)
{
    programOverride() = program;
}

void setScanPump(std::function<void()> pump)
{
    pumpHook() = std::move(pump);
}

// The caller owns the reference it receives and gives it back with Release.
HRESULT CreateScanLauncher(REFIID riid, void** ppv)
{
    return createObject(riid, IID_IScanLauncher, ppv, [] { return static_cast<IScanLauncher*>(new CScanLauncher); });
}

} // namespace ostcimgi
