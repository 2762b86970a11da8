/*
 * These tests cover loading modules, finding their entries and reading the version stored in a
 * module file. They work on the test server module beside the executable, and its ordinals, return
 * values and version text are repeated here as expected results. Loads are counted, so each
 * successful load is paired with a free before the handle is expected to be invalid. Scratch
 * folders hold the damaged and foreign files for the failure cases.
 */
#include "platform/com/module.h"
#include "platform/com/version.h"
#include "platform/com/winerror.h"
#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kModule = kv::paths::programDir() / "kvcomtest.so";

// Owns a temporary folder for one test and deletes it with its contents at the end of the scope,
// also when an ASSERT leaves the test early.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string templ = (fs::temp_directory_path() / "kvmod-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr)
            m_path = templ;
    }
    ~ScratchDir()
    {
        // With an error code the removal reports a file system failure here instead of throwing it
        // out of the destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

TEST(Modules, LoadByNameFromTheCallersFolderAndBindByNameOrOrdinal)
{
    EXPECT_EQ(GetModuleHandleA("no-such-module.so"), 0u);

    // The name as the suite's code spells it: the test executable sits beside the module.
    HMODULE byName = LoadLibraryA("KVCOMTEST.DLL");
    ASSERT_NE(byName, 0u);
    // The second load returns the same handle but adds a reference, which is why two FreeLibrary
    // calls are needed below.
    HMODULE byPath = LoadLibraryA(kModule.c_str());
    EXPECT_EQ(byPath, byName) << "the same module has one id";
    EXPECT_EQ(GetModuleHandleA("kvcomtest.dll"), byName);

    char path[512];
    DWORD n = GetModuleFileNameA(byName, path, sizeof path);
    EXPECT_EQ(std::string(path, n), fs::canonical(kModule).string());
    char shortBuffer[8];
    // A path that does not fit is cut to 7 characters and a terminator, and the call returns the
    // full buffer size of 8 and sets the last error.
    EXPECT_EQ(GetModuleFileNameA(byName, shortBuffer, sizeof shortBuffer), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(shortBuffer), std::string(path, 7));

    using IntFn = int (*)();
    // proc is either a name or a small number carried in the pointer itself, so it must not be
    // printed as text; the trace uses name instead. Ordinal 8 lies between the two that the module
    // declares, 7 and 9.
    struct Case {
        const char* name;
        const char* proc;
        int expected; // 0: not found
    } cases[] = {
        {"by name", "TestOrdinalSeven", 7},
        {"by ordinal", MAKEINTRESOURCEA(7), 7},
        {"another ordinal", MAKEINTRESOURCEA(9), 9},
        {"ordinal not in the table", MAKEINTRESOURCEA(8), 0},
        {"name not exported", "NoSuchEntry", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fn = reinterpret_cast<IntFn>(GetProcAddress(byName, c.proc));
        if (c.expected == 0) {
            EXPECT_EQ(fn, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        } else {
            ASSERT_NE(fn, nullptr);
            EXPECT_EQ(fn(), c.expected);
        }
    }

    EXPECT_TRUE(FreeLibrary(byPath));
    EXPECT_NE(GetModuleHandleA("kvcomtest.so"), 0u) << "one reference is left";
    EXPECT_TRUE(FreeLibrary(byName));
    // Both references are gone, so the same handle is now refused.
    EXPECT_FALSE(FreeLibrary(byName));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Modules, MissingModulesAndTheProgramItself)
{
    ScratchDir dir;
    fs::path notAModule = dir.path() / "text.so";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the load tries it.
    std::ofstream(notAModule) << "not a module";

    EXPECT_EQ(LoadLibraryA("no-such-module.dll"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // A file that exists but cannot be loaded has its own error, different from the one for a
    // module that is not found.
    EXPECT_EQ(LoadLibraryA(notAModule.c_str()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

    char path[512];
    // Module 0 stands for the running program, so the path lies in the program's folder.
    DWORD n = GetModuleFileNameA(0, path, sizeof path);
    EXPECT_EQ(fs::path(std::string(path, n)).parent_path(), kv::paths::programDir());
    EXPECT_NE(GetModuleHandleA(nullptr), 0u);
}

TEST(ModuleVersion, IsReadFromTheModuleFile)
{
    auto version = kv::com::readModuleVersion(kModule);
    ASSERT_TRUE(version) << version.error().message;
    // Must match the text declared with KV_MODULE_VERSION in the test server.
    EXPECT_EQ(*version, "5, 5, 34, 1");

    ScratchDir dir;
    std::ifstream in(kModule, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [&](const char* name, const std::string& content) {
        fs::path p = dir.path() / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    };
    // The first 200 bytes keep the 64-byte ELF header whole, but the section table it points to is
    // cut off. ENOENT stands for two results: no such file, and a sound module that carries no
    // version.
    struct Case {
        const char* name;
        fs::path path;
        int error;
    } cases[] = {
        {"missing file", dir.path() / "missing.so", ENOENT},
        {"not a module", write("text.so", "plain text, long enough to hold an ELF header........."), ENOEXEC},
        {"cut after the header", write("cut.so", bytes.substr(0, 200)), ENOEXEC},
        {"module without a version", kv::paths::programDir() / "platform_com_test", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = kv::com::readModuleVersion(c.path);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().code, c.error);
    }
}

} // namespace
