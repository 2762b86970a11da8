// The button checker as the launcher binds it (loaded by file name), against SANE's test backend
// whose test.conf makes the option "hand-scanner" read "yes".

#include "familyapps/Drvcheck/drvcheck.h"

#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "platform/scan/defaultscanner.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;
using Record = std::array<uint8_t, kDrvcheckRecordSize>;
using CheckProc = uint8_t (*)(int32_t, uint8_t*);

// The module is loaded once for the whole suite, so the tests share the settings home and the
// session kept inside the module. A test that opens the device therefore closes it again with
// command 255.
class Drvcheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/drvcheck_test.XXXXXX";
        s_home = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", s_home.c_str(), 1);
        s_module = LoadLibraryA(KV_DRVCHECK_MODULE);
        ASSERT_NE(s_module, HMODULE(0));
        // The plain name can be looked up because the function is exported as extern "C", without
        // C++ name mangling.
        s_check = reinterpret_cast<CheckProc>(GetProcAddress(s_module, "Condition_Check"));
        ASSERT_NE(s_check, nullptr);
    }
    static void TearDownTestSuite()
    {
        FreeLibrary(s_module);
        fs::remove_all(s_home);
    }
    static inline fs::path s_home;
    static inline HMODULE s_module = 0;
    static inline CheckProc s_check = nullptr;
};

TEST_F(Drvcheck, OnePollOpensReadsTheConfiguredSensorsAndCloses)
{
    Record r{};
    EXPECT_EQ(s_check(1, r.data()), 1) << "no check open";

    // The name table: two buttons on the sensor that reads "yes", one on a "no", one on nothing.
    for (const auto& [button, option] : {std::pair{"Menu", "hand-scanner"}, {"Copy", "hand-scanner"},
                                         {"Scan", "fuzzy-parameters"}, {"Fax", "no-such-sensor"}})
        ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kDrvcheckKey, button, option));
    ASSERT_EQ(s_check(0, r.data()), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data()), "frontend-tester");
    // Cleared so that the checks below see what command 1 writes.
    r[32] = r[33] = r[34] = 0;
    ASSERT_EQ(s_check(1, r.data()), 0);
    EXPECT_EQ(r[32] & 0x0F, 0);
    EXPECT_EQ(r[33] & 0x80, 0x80) << "the bits are valid";
    EXPECT_EQ(r[34], 0x01 | 0x20) << "menu and copy";

    struct Case {
        std::optional<uint32_t> interval;
        // The case without a value has to come first, since an interval once written stays in the
        // registry for the cases after it. 100000 does not fit 16 bits and comes back as 65535.
        int expected;
    } const cases[] = {{std::nullopt, 1000}, {250, 250}, {0, 0}, {100000, 65535}};
    for (const Case& c : cases) {
        if (c.interval) {
            ASSERT_TRUE(kv::registry::writeDword(Hive::CurrentUser, kDrvcheckKey, "Interval", *c.interval));
        }
        Record end{};
        // In the first pass the device is still open from the checks above, so this also covers
        // opening twice without a close.
        ASSERT_EQ(s_check(0, r.data()), 0);
        ASSERT_EQ(s_check(255, end.data()), 0);
        EXPECT_EQ(end[35] | (end[36] << 8), c.expected);
        EXPECT_EQ(s_check(1, r.data()), 1) << "closed between polls";
    }
    EXPECT_EQ(s_check(144, r.data()), 0);
}

TEST_F(Drvcheck, AScannerThatIsGoneFailsTheOpening)
{
    ASSERT_TRUE(kv::scan::setDefaultScanner({"other:0", "Other", "X-1", "scanner"}));
    Record r{};
    EXPECT_EQ(s_check(0, r.data()), 1);
    // A failed opening keeps no session, so reading the buttons fails as well.
    EXPECT_EQ(s_check(1, r.data()), 1);
    // Choosing a device that exists makes the next opening work, which shows that the failure
    // leaves nothing behind in the module.
    ASSERT_TRUE(kv::scan::setDefaultScanner({"test:1", "Noname", "frontend-tester", "virtual device"}));
    EXPECT_EQ(s_check(0, r.data()), 0);
    Record end{};
    EXPECT_EQ(s_check(255, end.data()), 0);
}

} // namespace
