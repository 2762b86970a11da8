// Z7ADERUR loaded by name as its callers load it, from a copy in a folder of the test's own that
// stands for the install folder: keys exist in the store, values round-trip with the callers'
// record sizes, programs and folders follow the install folder and the installer's overrides.
#include "companions/Z7ADERUR/z7aderur.h"

#include "platform/com/module.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace z7aderur_test {

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh home and its own copy of the library. The library takes the folder it was
// loaded from as the install folder, so the place of the copy decides where programs are looked
// for. gtest runs TearDown even when an ASSERT ends SetUp early, so the handle must start at 0.
class Z7aderurTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array.
        char home[] = "/tmp/z7homeXXXXXX";
        ASSERT_NE(mkdtemp(home), nullptr);
        m_home = home;
        // The home is set before the library is loaded, so none of its entries can run against
        // another home.
        setenv("KELVARA_HOME", home, 1);
        unsetenv("KELVARA_MACHINE_REGISTRY");
        m_install = m_home / "install";
        fs::create_directories(m_install);
        const char* built = std::getenv("KV_Z7ADERUR");
        ASSERT_NE(built, nullptr);
        fs::copy_file(built, m_install / "Z7ADERUR.so");
        m_module = LoadLibraryA((m_install / "Z7ADERUR.so").c_str());
        ASSERT_NE(m_module, 0u);
        getKey = bind<ZuvGetRegKeyProc>("zuv_GetRegKey", 2);
        getData = bind<ZuvGetRegDataProc>("zuv_GetRegData", 3);
        setData = bind<ZuvSetRegDataProc>("zuv_SetRegData", 4);
        getExe = bind<ZuvGetExePathProc>("zuv_GetExePath", 5);
        getDir = bind<ZuvGetDirPathProc>("zuv_GetDirPath", 6);
        // In bind, two null results would compare equal, so an entry missing both by name and by
        // ordinal is caught only here.
        ASSERT_TRUE(getKey && getData && setData && getExe && getDir);
    }
    void TearDown() override
    {
        // Still 0 when SetUp stopped before the load. The library is released before the folder
        // holding its file is removed.
        if (m_module)
            FreeLibrary(m_module);
        fs::remove_all(m_home);
    }

    // Callers may bind either way, so the name and the ordinal must lead to the same address. A
    // mismatch is reported but does not stop the test.
    template <class F>
    F bind(const char* name, int ordinal)
    {
        auto byName = reinterpret_cast<F>(GetProcAddress(m_module, name));
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m_module, MAKEINTRESOURCEA(ordinal))),
                  reinterpret_cast<void*>(byName))
            << name;
        return byName;
    }

    fs::path m_home;
    fs::path m_install;
    HMODULE m_module = 0;
    ZuvGetRegKeyProc getKey = nullptr;
    ZuvGetRegDataProc getData = nullptr;
    ZuvSetRegDataProc setData = nullptr;
    ZuvGetExePathProc getExe = nullptr;
    ZuvGetDirPathProc getDir = nullptr;
};

// Component 9 has no subkey and gets the suite key itself, while 3 and 13 share one key. The last
// two rows tell the refusals apart: -1 for the component, -2 for the hive.
TEST_F(Z7aderurTest, KeyOfComponent)
{
    struct Case {
        const char* name;
        int component;
        HKEY hive;
        short result;
        const char* key;
    };
    const Case cases[] = {
        {"image-file service, user", 9, HKEY_CURRENT_USER, 0, "Software\\Ostrel\\Kelvara Pro\\V5.5L10"},
        {"image-file service, machine", 9, HKEY_LOCAL_MACHINE, 0, "Software\\Ostrel\\Kelvara Pro\\V5.5L10"},
        {"desk", 3, HKEY_CURRENT_USER, 0, "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\Desk"},
        {"virtual printer", 6, HKEY_CURRENT_USER, 0, "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\DovovIduvid"},
        {"launcher", 7, HKEY_CURRENT_USER, 0, "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\Launcher"},
        {"FTP", 11, HKEY_CURRENT_USER, 0, "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\FTP"},
        {"desk program", 13, HKEY_CURRENT_USER, 0, "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\Desk"},
        {"unknown component", 4711, HKEY_CURRENT_USER, -1, ""},
        {"unknown hive", 9, HKEY_CLASSES_ROOT, -2, ""},
    };
    for (const Case& c : cases) {
        // Prefilled so that the failing rows prove the entry empties the buffer instead of leaving
        // it alone.
        char key[260] = "garbage";
        EXPECT_EQ(getKey(c.component, c.hive, key), c.result) << c.name;
        EXPECT_STREQ(key, c.key) << c.name;
        if (c.result == 0) {
            const auto hive = c.hive == HKEY_CURRENT_USER ? kv::registry::Hive::CurrentUser
                                                          : kv::registry::Hive::LocalMachine;
            // The entry must create the key as well as name it; the store is asked directly here,
            // not through the library.
            EXPECT_TRUE(kv::registry::keyExists(hive, key)) << c.name;
        }
    }
    EXPECT_LT(getKey(9, HKEY_CURRENT_USER, nullptr), 0);
}

TEST_F(Z7aderurTest, ValuesRoundTrip)
{
    char key[260];
    ASSERT_EQ(getKey(6, HKEY_CURRENT_USER, key), 0);
    // A text written with the size field 4, as callers pass it, is stored whole.
    char text[] = "C:/very long folder name/out";
    ZUV_REGINF w{"OutFolder", REG_SZ, text, 4};
    ASSERT_EQ(setData(&w, key, HKEY_CURRENT_USER), 0);
    uint32_t number = 998;
    ZUV_REGINF wn{"start_num", REG_DWORD, &number, 4};
    ASSERT_EQ(setData(&wn, key, HKEY_CURRENT_USER), 0);
    uint8_t blob[24] = {1, 2, 3};
    ZUV_REGINF wb{"Display Settings", REG_BINARY, blob, sizeof blob};
    ASSERT_EQ(setData(&wb, key, HKEY_CURRENT_USER), 0);

    struct Case {
        const char* name;
        const char* value;
        int type;
        int size;
        short result;
    };
    // The text has 28 characters and needs 29 bytes with its zero, so a size of 28 fails with -5.
    // Binary data has no terminator: 24 bytes are enough for the blob, 23 are not. Reading the
    // DWORD as text is a type mismatch, -6, however large the buffer is.
    const Case cases[] = {
        {"text fits", "OutFolder", REG_SZ, 260, 0},
        {"text without room for its zero", "OutFolder", REG_SZ, static_cast<int>(std::strlen(text)), -5},
        {"dword", "start_num", REG_DWORD, 4, 0},
        {"dword read as text", "start_num", REG_SZ, 260, -6},
        {"binary", "Display Settings", REG_BINARY, 24, 0},
        {"binary too small", "Display Settings", REG_BINARY, 23, -5},
        {"missing value", "NoSuchValue", REG_SZ, 260, kZuvMissing},
    };
    for (const Case& c : cases) {
        char buffer[260];
        // The fill makes a write by a failed read visible in the last check of the loop.
        std::memset(buffer, 'x', sizeof buffer);
        ZUV_REGINF r{c.value, c.type, buffer, c.size};
        const short got = getData(&r, key, HKEY_CURRENT_USER);
        EXPECT_EQ(got, c.result) << c.name;
        if (got < 0) {
            // The status is widened with its sign, so -5 becomes 0xFFFFFFFB and bit 0x8000 is set.
            EXPECT_NE(got & 0x8000, 0) << c.name;
        }
        if (c.result == 0 && c.type == REG_SZ) {
            EXPECT_STREQ(buffer, text) << c.name;
        }
        if (c.result == 0 && c.type == REG_DWORD) {
            uint32_t n;
            // Copied as bytes because a char array need not be aligned for a uint32_t.
            std::memcpy(&n, buffer, 4);
            EXPECT_EQ(n, 998u) << c.name;
        }
        if (c.result == 0 && c.type == REG_BINARY) {
            EXPECT_EQ(std::memcmp(buffer, blob, sizeof blob), 0) << c.name;
        }
        if (c.result != 0) {
            EXPECT_EQ(buffer[0], 'x') << c.name << ": the buffer is left alone";
        }
    }
    char other[260];
    ZUV_REGINF r{"OutFolder", REG_SZ, other, 260};
    // An absent key must give the same status as an absent value under an existing key.
    EXPECT_EQ(getData(&r, "Software\\Ostrel\\Nowhere", HKEY_CURRENT_USER), kZuvMissing);
}

TEST_F(Z7aderurTest, ComPathDefaultsToTheInstallFolder)
{
    char key[260];
    ASSERT_EQ(getKey(6, HKEY_LOCAL_MACHINE, key), 0);
    // The back end cuts the machine key at its last separator: the suite key holds com_path.
    std::string parent(key);
    // Cutting "...\V5.5L10\DovovIduvid" at the last separator leaves the suite key, the only key
    // for which com_path has a default.
    parent.resize(parent.rfind('\\'));
    char folder[260] = {};
    ZUV_REGINF r{"com_path", REG_SZ, folder, sizeof folder};
    ASSERT_EQ(getData(&r, parent.c_str(), HKEY_LOCAL_MACHINE), 0);
    // Path comparison tells "install/" from "install", so this also demands the trailing slash.
    EXPECT_EQ(fs::path(folder), fs::path(m_install.string() + "/"));

    char set[] = "/opt/kelvara/lib/";
    ZUV_REGINF w{"com_path", REG_SZ, set, 4};
    ASSERT_EQ(setData(&w, parent.c_str(), HKEY_LOCAL_MACHINE), 0);
    // A stored value now wins over the default, and the size 4 in the record has not shortened it.
    ASSERT_EQ(getData(&r, parent.c_str(), HKEY_LOCAL_MACHINE), 0);
    EXPECT_STREQ(folder, set);
}

TEST_F(Z7aderurTest, ProgramsAndFolders)
{
    const fs::path desk = m_install / "KvraMan";
    // The temporary stream closes at the end of the statement, so the file exists before the
    // lookups. They ask only for a regular file, so no execute permission is needed.
    std::ofstream(desk) << "#!/bin/sh\n";
    // The image programs the application link starts: the viewer for image processing, the image
    // program for image display.
    const fs::path viewer = m_install / "KvView", image = m_install / "KvImage";
    std::ofstream(viewer) << "#!/bin/sh\n";
    std::ofstream(image) << "#!/bin/sh\n";
    const fs::path elsewhere = m_home / "other" / "qv_ftp";
    fs::create_directories(elsewhere.parent_path());
    std::ofstream(elsewhere) << "#!/bin/sh\n";
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine,
                                          std::string(kZuvSuiteKey) + "\\FTP", "ProgramPath", elsewhere.string()));
    struct Case {
        const char* name;
        int component;
        short exeResult;
        fs::path exe;
        short dirResult;
        fs::path dir;
    };
    // A folder normally follows its program, so the missing launcher fails in both columns.
    // Component 6 has a folder although its program file is absent, and component 9 has no program
    // at all, which gives -1 rather than kZuvMissing.
    const Case cases[] = {
        {"desk program in the install folder", 13, 0, desk, 0, m_install},
        {"desk", 3, 0, desk, 0, m_install},
        {"FTP client named by the installer", 11, 0, elsewhere, 0, elsewhere.parent_path()},
        {"image-processing program", 10, 0, viewer, 0, m_install},
        {"image-display program", 12, 0, image, 0, m_install},
        {"launcher not installed", 7, kZuvMissing, "", kZuvMissing, ""},
        {"virtual printer: folder of its settings file", 6, kZuvMissing, "", 0, m_home / "config"},
        {"output plug-ins: the install folder", 9, -1, "", 0, m_install},
        {"unknown", 42, -1, "", -1, ""},
    };
    for (const Case& c : cases) {
        char path[260] = "garbage";
        EXPECT_EQ(getExe(c.component, path), c.exeResult) << c.name;
        EXPECT_EQ(fs::path(path), c.exe) << c.name;
        char folder[260] = "garbage";
        EXPECT_EQ(getDir(c.component, folder), c.dirResult) << c.name;
        EXPECT_EQ(fs::path(folder), c.dir) << c.name;
    }
    // Nothing is remembered between calls: the program found by the rows above is missing as soon
    // as its file is gone.
    fs::remove(desk);
    char path[260];
    EXPECT_EQ(getExe(13, path), kZuvMissing) << "a removed program is missing";
}

} // namespace

} // namespace z7aderur_test
