// The installer helpers: path rules, registry keys of the machine part, windows and mutexes of
// platform/ipc, start-up entries (desktop-file-validate as the oracle), and the scanner check
// against SANE's test backend (and, as setupshared_noscanner_test, a SANE with no backend).

#include "setup/setupshared.h"

#include "platform/base/testing/process.h"
#include "platform/base/wintypes.h"
#include "platform/com/module.h"
#include "platform/ipc/ipc.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;

// One temporary home is made for the whole suite and shared by its tests, so registry keys and
// start-up entries of one test are still there in the next. New tests need key, mutex and entry
// names of their own.
class Setupshared : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        // The environment is set here, before a test makes its first call, and
        // KELVARA_MACHINE_REGISTRY is cleared so that the caller's environment has no say in the
        // outcome.
        char pattern[] = "/tmp/setupshared_test.XXXXXX";
        s_home = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", s_home.c_str(), 1);
        ::unsetenv("KELVARA_MACHINE_REGISTRY");
    }
    static void TearDownTestSuite() { fs::remove_all(s_home); }
    static inline fs::path s_home;
};

TEST_F(Setupshared, TidyPathAndSameDrive)
{
    // length is the expected return value, the length of the tidied path: the 20 characters of
    // "/opt//kelvara///bin/" shrink to 16. Just two leading slashes are kept; three, as in
    // "///opt", collapse to one.
    struct Case {
        const char* in;
        const char* out;
        int length;
    } const cases[] = {
        {"", "", 0},
        {"/", "/", 1},
        {"/opt//kelvara///bin/", "/opt/kelvara/bin", 16},
        {"//server/share/", "//server/share", 14}, // a leading pair is the system's
        {"///opt", "/opt", 4},
        {"kelvara/", "kelvara", 7},
    };
    for (const Case& c : cases) {
        // The path is tidied in place, so each literal is first copied into memory that may be
        // written.
        char buffer[64];
        std::strcpy(buffer, c.in);
        EXPECT_EQ(i_SetTidyPath(buffer), c.length) << c.in;
        // For the empty path only the returned length is checked, not the buffer.
        if (c.length) {
            EXPECT_STREQ(buffer, c.out) << c.in;
        }
    }

    const fs::path here = s_home / "a";
    fs::create_directories(here);
    // The second path does not exist, so it is judged by s_home, its nearest existing folder.
    EXPECT_EQ(i_IsSameDrive(here.c_str(), (s_home / "not" / "yet" / "there").c_str()), 1);
    // /proc is a mount of its own and therefore counts as another drive.
    EXPECT_EQ(i_IsSameDrive(here.c_str(), "/proc/self"), 0);
    EXPECT_EQ(i_IsSameDrive(nullptr, here.c_str()), 0);
    // A folder counts as an existing file too.
    EXPECT_EQ(i_IsExistsFile(here.c_str()), 1);
    EXPECT_EQ(i_IsExistsFile((s_home / "missing").c_str()), 0);

    // The value is written through the helper and read back through the profile library, so the
    // two must agree on the file format.
    const fs::path ini = s_home / "setup.ini";
    EXPECT_EQ(i_WritePrivateProfileString("INSTALLDIR", "INSTDIR", "/opt/kelvara", ini.c_str()), 1);
    EXPECT_EQ(kv::profile::readString(ini.string(), "INSTALLDIR", "INSTDIR", ""), "/opt/kelvara");
}

TEST_F(Setupshared, RegistryKeysOfTheMachinePart)
{
    const char* base = "Software\\Ostrel\\Setup";
    char out[256] = "x";
    // A value needs its key; the root argument does not matter: it is always the machine part.
    EXPECT_EQ(i_SetRegValueString(0x80000001u, "Software\\Ostrel\\Setup\\App", "Dir", "/opt/k"), 0);
    // The same call gave 0 just above; creating the key is the only change that makes it give 1.
    ASSERT_TRUE(kv::registry::createKey(Hive::LocalMachine, "Software\\Ostrel\\Setup\\App"));
    EXPECT_EQ(i_SetRegValueString(0x80000001u, "Software\\Ostrel\\Setup\\App", "Dir", "/opt/k"), 1);
    EXPECT_EQ(kv::registry::readString(Hive::LocalMachine, "Software\\Ostrel\\Setup\\App", "Dir").value_or(""), "/opt/k");
    // The root passed in was that of the current user, so this shows that nothing was written
    // there.
    EXPECT_FALSE(kv::registry::readString(Hive::CurrentUser, "Software\\Ostrel\\Setup\\App", "Dir"));
    EXPECT_EQ(i_GetRegValueString(0, "Software\\Ostrel\\Setup\\App", "Dir", out), 1);
    EXPECT_STREQ(out, "/opt/k");
    EXPECT_EQ(i_GetRegValueString(0, "Software\\Ostrel\\Setup\\App", "Missing", out), 0);
    // 256 characters need 257 bytes with the closing zero, one more than out has; 255 is the
    // longest text that fits.
    ASSERT_TRUE(kv::registry::writeString(Hive::LocalMachine, "Software\\Ostrel\\Setup\\App", "Long", std::string(256, 'x')));
    EXPECT_EQ(i_GetRegValueString(0, "Software\\Ostrel\\Setup\\App", "Long", out), 0) << "no room for the zero";

    // A key with a subkey stays; without, it goes.
    ASSERT_TRUE(kv::registry::createKey(Hive::LocalMachine, "Software\\Ostrel\\Setup\\App\\Child"));
    // App now has the subkey Child, which is what blocks the deletion. A missing key gives 0 as
    // well, so the result alone does not tell the two apart.
    EXPECT_EQ(i_RegDeleteNoChildKey(0, base, "App"), 0);
    EXPECT_TRUE(kv::registry::keyExists(Hive::LocalMachine, "Software\\Ostrel\\Setup\\App"));
    EXPECT_EQ(i_RegDeleteNoChildKey(0, base, "Missing"), 0);

    // INSTALLSHIELD: the subkey goes; the key only when no other subkey remains.
    ASSERT_TRUE(kv::registry::createKey(Hive::LocalMachine, "Software\\Ostrel\\Setup\\App\\Other"));
    // App has the subkeys Child and Other here. Removing Child leaves Other, so App stays; the
    // second call removes Other and then the emptied App. The third finds neither and still gives
    // 1.
    EXPECT_EQ(i_RegDeleteINSTALLSHIELD(base, "App", "Child"), 1);
    EXPECT_FALSE(kv::registry::keyExists(Hive::LocalMachine, "Software\\Ostrel\\Setup\\App\\Child"));
    EXPECT_TRUE(kv::registry::keyExists(Hive::LocalMachine, "Software\\Ostrel\\Setup\\App"));
    EXPECT_EQ(i_RegDeleteINSTALLSHIELD(base, "App", "Other"), 1);
    EXPECT_FALSE(kv::registry::keyExists(Hive::LocalMachine, "Software\\Ostrel\\Setup\\App"));
    EXPECT_EQ(i_RegDeleteINSTALLSHIELD(base, "App", "Other"), 1) << "nothing there";
    ASSERT_TRUE(kv::registry::createKey(Hive::LocalMachine, "Software\\Ostrel\\Setup\\Leaf"));
    EXPECT_EQ(i_RegDeleteNoChildKey(0, base, "Leaf"), 1);
    EXPECT_FALSE(kv::registry::keyExists(Hive::LocalMachine, "Software\\Ostrel\\Setup\\Leaf"));
}

TEST_F(Setupshared, WindowsAndMutexes)
{
    // The window records each message it gets, so the comparison below proves that exactly one
    // WM_CLOSE arrived and that the lookups by i_IsFindWindow sent nothing.
    std::vector<UINT> received;
    auto window = kv::ipc::Window::create("SetupTestClass", "Setup Test Window", [&](const kv::ipc::Message& m) {
        received.push_back(m.msg);
        return LRESULT(0);
    });
    ASSERT_TRUE(window);
    EXPECT_EQ(i_IsFindWindow("", "Setup Test Window"), 1) << "an empty class is any class";
    EXPECT_EQ(i_IsFindWindow("OtherClass", "Setup Test Window"), 0);
    EXPECT_EQ(i_CloseWindow("SetupTestClass", "Setup Test Window"), 1);
    EXPECT_EQ(received, std::vector<UINT>{WM_CLOSE});
    EXPECT_EQ(i_CloseWindow("SetupTestClass", "No Such Window"), 0);

    EXPECT_EQ(i_IsOpenMutex("SETUPTESTM"), 0);
    {
        // The mutex lives only in this block. The check after it would also fail if i_IsOpenMutex
        // kept a handle of its own open.
        auto mutex = kv::ipc::NamedMutex::create("SETUPTESTM");
        ASSERT_TRUE(mutex);
        ASSERT_TRUE(mutex->held());
        EXPECT_EQ(i_IsOpenMutex("SETUPTESTM"), 1);
    }
    EXPECT_EQ(i_IsOpenMutex("SETUPTESTM"), 0) << "released with its holder";
}

TEST_F(Setupshared, StartupEntries)
{
    const fs::path common = s_home / "system" / "config" / "autostart";
    const fs::path user = s_home / "config" / "autostart";
    // The space forces quotes in Exec but not in Path, and the Japanese text with a percent sign
    // must reach Comment unchanged.
    ASSERT_EQ(i_SetFileToStartupFolder("/opt/kelvara pro/bin/Klaunchz", "/opt/kelvara pro/bin", "Klaunchz.lnk",
                                       "ランチャー 100%"),
              1);
    const fs::path entry = common / "Klaunchz.desktop";
    ASSERT_TRUE(fs::exists(entry)) << "the system code writes the common Startup folder";
    std::string log;
    // Needs desktop-file-validate on the machine; its output goes into log and is shown when the
    // entry is refused.
    EXPECT_EQ(kv::testing::runProgram({"desktop-file-validate", entry.string()}, &log, true), 0) << log;
    std::ifstream in(entry);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each pattern ends in a line feed, so anything appended to the value fails the check.
    EXPECT_NE(content.find("Exec=\"/opt/kelvara pro/bin/Klaunchz\"\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Path=/opt/kelvara pro/bin\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Comment=ランチャー 100%\n"), std::string::npos) << content;

    char out[260] = "x";
    EXPECT_EQ(i_CheckStartup("Klaunchz.lnk", out), 1);
    EXPECT_EQ(fs::path(out), entry);
    // The user's copy comes first.
    fs::create_directories(user);
    // Copied by hand because i_SetFileToStartupFolder writes to the common folder only.
    fs::copy_file(entry, user / "Klaunchz.desktop");
    EXPECT_EQ(i_CheckStartup("Klaunchz.desktop", out), 1);
    EXPECT_EQ(fs::path(out), user / "Klaunchz.desktop");
    // An entry that is not found still gives 1; callers have to look at out, which is emptied.
    EXPECT_EQ(i_CheckStartup("Nothing.lnk", out), 1);
    EXPECT_STREQ(out, "");

    EXPECT_EQ(i_DeleteFileFromStartupFolder("Klaunchz.lnk"), 1);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(user / "Klaunchz.desktop")) << "only the common folder's entry";
    EXPECT_EQ(i_DeleteFileFromStartupFolder("Klaunchz.lnk"), 1) << "already gone";
    // A name with a path in it is refused, since it would put the entry outside the Startup
    // folder.
    EXPECT_EQ(i_SetFileToStartupFolder("/bin/true", "", "../escape", ""), 0) << "one file name only";
}

TEST_F(Setupshared, ScannerDriverAndOrdinals)
{
    // The same source runs in two set-ups, and the variable decides which of the two scanner tests
    // is skipped.
    if (std::getenv("KV_EXPECT_NO_SCANNER"))
        GTEST_SKIP() << "run with a SANE that lists no scanner";
    EXPECT_EQ(i_CheckInstallScannerDriver(), 1) << "SANE's test backend is listed";

    // GetModuleHandleA only finds a module that is already loaded, so the test must be linked
    // against the library.
    HMODULE lib = GetModuleHandleA("libSetupshared.so");
    ASSERT_NE(lib, HMODULE(0));
    // Callers may bind by number, so an ordinal must stay with its function.
    const std::pair<int, const char*> exports[] = {
        {100, "i_SetTidyPath"}, {101, "i_IsFindWindow"}, {102, "i_RegDeleteINSTALLSHIELD"},
        {103, "i_CloseWindow"}, {104, "i_IsSameDrive"}, {105, "i_WritePrivateProfileString"},
        {106, "i_IsExistsFile"}, {201, "i_SetRegValueString"}, {202, "i_GetRegValueString"},
        {203, "i_RegDeleteNoChildKey"}, {204, "i_IsOpenMutex"}, {205, "i_CheckStartup"},
        {206, "i_SetFileToStartupFolder"}, {207, "i_DeleteFileFromStartupFolder"},
        {208, "i_CheckInstallScannerDriver"},
    };
    for (const auto& [ordinal, name] : exports) {
        const FARPROC byName = GetProcAddress(lib, name);
        EXPECT_NE(byName, nullptr) << name;
        // MAKEINTRESOURCEA passes the number in place of the name pointer; both ways must lead to
        // the same address.
        EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCEA(ordinal)), byName) << ordinal;
    }
    // The address found by name must also be that of the function the test is linked to, not of a
    // second copy.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib, "i_SetTidyPath")), reinterpret_cast<void*>(&i_SetTidyPath));
}

TEST_F(Setupshared, NoScannerListed)
{
    if (!std::getenv("KV_EXPECT_NO_SCANNER"))
        GTEST_SKIP() << "run as setupshared_noscanner_test";
    EXPECT_EQ(i_CheckInstallScannerDriver(), 0);
}

} // namespace
