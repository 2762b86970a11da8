// Q7RMMCOM loaded as its callers load it and bound by ordinal: it shares one settings store with
// Z7ADERUR (what one writes the other reads), names the same keys, and its program paths lie in
// writable per-user folders.
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Z7ADERUR/z7aderur.h"

#include "platform/com/module.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace q7rmmcom_test {

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh home folder and both libraries loaded side by side, with their entries
// bound as function pointers. A test can therefore write through one library and read through the
// other.
class Q7rmmcomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the X's in place with the name it made.
        char home[] = "/tmp/mcomhomeXXXXXX";
        ASSERT_NE(mkdtemp(home), nullptr);
        m_home = home;
        // The environment is settled before either library is loaded, and inherited settings are
        // dropped so that the results do not depend on the shell that starts the test.
        setenv("KELVARA_HOME", home, 1);
        unsetenv("KELVARA_MACHINE_REGISTRY");
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        const char* mcom = std::getenv("KV_Q7RMMCOM");
        const char* z7 = std::getenv("KV_Z7ADERUR");
        ASSERT_TRUE(mcom && z7);
        m_mcom = LoadLibraryA(mcom);
        m_z7 = LoadLibraryA(z7);
        ASSERT_TRUE(m_mcom && m_z7);
        getKey = bind<ZuvComGetRegKeyProc>(m_mcom, "ZuvCom_GetRegKey", 2);
        getData = bind<ZuvComGetRegDataProc>(m_mcom, "ZuvCom_GetRegData", 3);
        setData = bind<ZuvComSetRegDataProc>(m_mcom, "ZuvCom_SetRegData", 4);
        getExe = bind<ZuvComGetExePathProc>(m_mcom, "ZuvCom_GetExePath", 5);
        z7Key = bind<ZuvGetRegKeyProc>(m_z7, "zuv_GetRegKey", 2);
        z7Data = bind<ZuvGetRegDataProc>(m_z7, "zuv_GetRegData", 3);
        z7Set = bind<ZuvSetRegDataProc>(m_z7, "zuv_SetRegData", 4);
        z7Dir = bind<ZuvGetDirPathProc>(m_z7, "zuv_GetDirPath", 6);
        // Catches entries missing under both name and ordinal: bind compares two null pointers as
        // equal and reports nothing.
        ASSERT_TRUE(getKey && getData && setData && getExe && z7Key && z7Data && z7Set && z7Dir);
    }
    // GoogleTest runs this even after a fatal failure in SetUp, so either handle may still be 0.
    void TearDown() override
    {
        if (m_mcom)
            FreeLibrary(m_mcom);
        if (m_z7)
            FreeLibrary(m_z7);
        fs::remove_all(m_home);
    }

    // Looks an entry up by name and by ordinal and expects the same address from both, which ties
    // the number to the function. It returns the address found by name, null when there is none; a
    // mismatch is recorded but does not stop the test.
    template <class F>
    F bind(HMODULE module, const char* name, int ordinal)
    {
        auto byName = reinterpret_cast<F>(GetProcAddress(module, name));
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))),
                  reinterpret_cast<void*>(byName))
            << name;
        return byName;
    }

    fs::path m_home;
    HMODULE m_mcom = 0;
    HMODULE m_z7 = 0;
    ZuvComGetRegKeyProc getKey = nullptr;
    ZuvComGetRegDataProc getData = nullptr;
    ZuvComSetRegDataProc setData = nullptr;
    ZuvComGetExePathProc getExe = nullptr;
    ZuvGetRegKeyProc z7Key = nullptr;
    ZuvGetRegDataProc z7Data = nullptr;
    ZuvSetRegDataProc z7Set = nullptr;
    ZuvGetDirPathProc z7Dir = nullptr;
};

TEST_F(Q7rmmcomTest, SameKeysAsTheTwin)
{
    for (int component : {kZuvDesk, kZuvVirtualPrinter, kZuvOutput, kZuvFtp})
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            // The two buffers start with different texts, so the comparison cannot pass when
            // neither call writes anything.
            char mine[260] = "x";
            char twin[260] = "y";
            EXPECT_EQ(getKey(component, hive, mine), 0) << component;
            EXPECT_EQ(z7Key(component, hive, twin), 0) << component;
            EXPECT_STREQ(mine, twin) << component;
        }
    char key[260] = "stale";
    EXPECT_LT(getKey(99, HKEY_CURRENT_USER, key), 0);
    EXPECT_STREQ(key, "") << "a failed lookup clears the text";
    // A third root handle, neither current user nor local machine, is refused even for a component
    // that has keys.
    EXPECT_LT(getKey(kZuvDesk, static_cast<HKEY>(0x80000003u), key), 0);
}

TEST_F(Q7rmmcomTest, OneStoreForBothLibraries)
{
    char key[260];
    ASSERT_EQ(getKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);

    // Written here with the callers' text size (4), read by the twin, and back.
    char text[] = "D:\\Filing\\Box 1";
    // The size of 4 does not cut the text: the twin must read back all 15 characters, so a REG_SZ
    // write goes by the terminator and not by this size.
    ZUV_REGINF w{"UF0", REG_SZ, text, 4};
    EXPECT_EQ(setData(&w, key, HKEY_CURRENT_USER), 0);
    char read[64] = {};
    ZUV_REGINF r{"UF0", REG_SZ, read, sizeof read};
    ASSERT_EQ(z7Data(&r, key, HKEY_CURRENT_USER), 0);
    EXPECT_STREQ(read, text);

    // The opposite direction with a number: the twin writes and this library reads.
    int32_t number = 240;
    ZUV_REGINF wn{"THUMBSIZE", REG_DWORD, &number, 4};
    ASSERT_EQ(z7Set(&wn, key, HKEY_CURRENT_USER), 0);
    int32_t got = 0;
    ZUV_REGINF rn{"THUMBSIZE", REG_DWORD, &got, 4};
    EXPECT_EQ(getData(&rn, key, HKEY_CURRENT_USER), 0);
    EXPECT_EQ(got, 240);

    // Missing values and short buffers fail, leaving the caller's default in place.
    int32_t fallback = 7;
    ZUV_REGINF missing{"NoSuchValue", REG_DWORD, &fallback, 4};
    EXPECT_EQ(getData(&missing, key, HKEY_CURRENT_USER), kZuvMissing);
    EXPECT_EQ(fallback, 7);
    // The stored text needs 16 bytes with its terminator and the buffer has 4. The read must fail
    // as a whole and not deliver a cut text, so "abc" has to survive.
    char tiny[4] = "abc";
    ZUV_REGINF small{"UF0", REG_SZ, tiny, sizeof tiny};
    EXPECT_LT(getData(&small, key, HKEY_CURRENT_USER), 0);
    EXPECT_STREQ(tiny, "abc");

    // The parent of the desk's machine key holds Com_path: without one, the libraries' folder.
    char machine[260];
    ASSERT_EQ(getKey(kZuvDesk, HKEY_LOCAL_MACHINE, machine), 0);
    std::string parent = machine;
    // Cutting at the last backslash turns the desk's key into its parent key.
    parent.resize(parent.rfind('\\'));
    char com[260] = {};
    ZUV_REGINF rc{"Com_path", REG_SZ, com, sizeof com};
    ASSERT_EQ(getData(&rc, parent.c_str(), HKEY_LOCAL_MACHINE), 0);
    // Appending an empty component adds a trailing separator, so the expected value is the folder
    // with its closing slash.
    EXPECT_EQ(fs::path(com), fs::path(std::getenv("KV_Q7RMMCOM")).parent_path() / "");
}

// Covers ordinal 5 for components with a path and for those without. The folder is checked on disk
// because the call has to make it, while the file named in it need not exist.
TEST_F(Q7rmmcomTest, ProgramPathsLieInWritablePerUserFolders)
{
    struct Case {
        int component;
        short result;
    };
    char z7dir[260];
    ASSERT_EQ(z7Dir(kZuvVirtualPrinter, z7dir), 0);
    // kZuvOutput has a registry key, as SameKeysAsTheTwin shows, yet it has no program path and
    // gives the same -1 as the unknown id 42.
    for (const Case& c : {Case{kZuvDesk, 0}, Case{kZuvVirtualPrinter, 0}, Case{kZuvFtp, 0}, Case{kZuvOutput, -1},
                          Case{42, -1}}) {
        char path[260] = "stale";
        EXPECT_EQ(getExe(c.component, path), c.result) << c.component;
        if (c.result != 0) {
            EXPECT_STREQ(path, "") << c.component;
            continue;
        }
        const fs::path folder = fs::path(path).parent_path();
        EXPECT_TRUE(fs::is_directory(folder)) << path;
        EXPECT_EQ(access(folder.c_str(), W_OK), 0) << path;
        // rfind with start position 0 can match only at the beginning, so this tests that the
        // folder's path starts with the temporary home.
        EXPECT_EQ(folder.string().rfind(m_home.string(), 0), 0u) << "per user: " << path;
        if (c.component == kZuvVirtualPrinter)
            EXPECT_EQ(folder, fs::path(z7dir)) << "kviwrt.ini is one file for both libraries";
        else
            EXPECT_EQ(folder, kv::paths::dataDir());
    }
}

// Only the composed path is compared; the programs need not be present, since the call does not
// look for the files.
TEST_F(Q7rmmcomTest, ApplicationIndicesNameInstalledPrograms)
{
    auto getApp = bind<ZuvComGetAppPathProc>(m_mcom, "ZuvCom_GetAppPath", 6);
    ASSERT_TRUE(getApp);
    const fs::path beside = fs::path(std::getenv("KV_Q7RMMCOM")).parent_path();
    // An installer's entry wins over the file beside the library.
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, kZuvAppPathsKey, "10",
                                          "/opt/viewer/KvView"));
    // The viewer's row expects the entry written above, and the others fall back to the library's
    // folder. Two indices share KvOcr, and 13 falls in the gap between 12 and 14, so it must be
    // refused, not rounded to a neighbour.
    struct Case {
        int index;
        short result;
        std::string path;
    } cases[] = {
        {kZuvAppCard, 0, (beside / "Kpcard").string()},
        {kZuvAppOcr, 0, (beside / "KvOcr").string()},
        {kZuvAppDesk, 0, (beside / "KvraMan").string()},
        {kZuvAppViewer, 0, "/opt/viewer/KvView"},
        {kZuvAppFtpClient, 0, (beside / "qv_ftp").string()},
        {kZuvAppImage, 0, (beside / "KvImage").string()},
        {kZuvAppHagaki, 0, (beside / "KvOcr").string()},
        {0, -1, ""},
        {13, -1, ""},
    };
    for (const Case& c : cases) {
        char path[260] = "stale";
        EXPECT_EQ(getApp(c.index, path), c.result) << c.index;
        EXPECT_EQ(std::string(path), c.path) << c.index;
    }
}

// A copy-constructed object and an assigned one must both still answer 1, like the object they
// came from.
TEST(CZuvCommonTest, ProgramKindAndCopies)
{
    CZuvCommon a;
    EXPECT_EQ(a.GetExeType(), 1);
    CZuvCommon b(a);
    CZuvCommon c;
    c = b;
    EXPECT_EQ(c.GetExeType(), 1);
}

// The About boxes of the desk and the viewer fill product, version and legal notice from their
// own record; any other component has none, and a failed call leaves the caller's record alone.
TEST(CZuvCommonTest, VersionRecords)
{
    struct Case {
        int component;
        int result;
        const char* product;
    } cases[] = {
        {kZuvVersionDesk, 0, "Kelvara Pro Veduriz (rirevev)"},
        {kZuvVersionViewer, 0, "Kelvara Pro DarezIrovad"},
        {3, -1, "stale"},
        {11, -1, "stale"},
    };
    for (const Case& c : cases) {
        ZUV_VLINF record{};
        // Seeding the product shows whether a refused call wrote to the record.
        std::strcpy(record.product, "stale");
        EXPECT_EQ(CZuvCommon().GetVLinf(&record, c.component), c.result) << c.component;
        EXPECT_STREQ(record.product, c.product) << c.component;
        if (c.result == 0) {
            EXPECT_EQ(record.component, c.component);
            EXPECT_STREQ(record.version, "V5.5L10") << c.component;
            EXPECT_NE(record.rights[0], '\0') << c.component;
        }
    }
    // A null record is refused even though the component is a valid one.
    EXPECT_EQ(CZuvCommon().GetVLinf(nullptr, kZuvVersionDesk), -1);
}

} // namespace

} // namespace q7rmmcom_test
