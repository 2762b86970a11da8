// The scanner-select library as the launcher binds it: the default scanner's names in the
// identity record, the product family where the launcher compares it.

#include "launcher/Q7RMSCF/q7rmscf.h"

#include "platform/com/module.h"
#include "platform/scan/defaultscanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using SelectProc = int32_t (*)(HWND, int32_t, const char*, TW_IDENTITY*);

TEST(Q7rmscf, TheDefaultScannerNamesTheProductFamily)
{
    char pattern[] = "/tmp/q7rmscf_test.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    const HMODULE module = LoadLibraryA(KV_Q7RMSCF_MODULE);
    ASSERT_NE(module, HMODULE(0));
    const auto select = reinterpret_cast<SelectProc>(GetProcAddress(module, "CF_ScannerSelect"));
    ASSERT_NE(select, nullptr);

    struct Case {
        kv::scan::Device chosen; // name empty: none chosen
        int32_t result;
        const char* family;
        const char* name;
    } const cases[] = {
        {{}, -1, "", ""},
        {{"vorex:libusb:001:004", "Vorex", "VD-KX410", "sheetfed scanner"}, 0, "Vorex VD-KX410", "VD-KX410"},
        // Longer names are cut inside their 34 bytes.
        {{"acme:0", "Acme Imaging Corporation", "SuperScan 9000 Professional", ""}, 0,
         "Acme Imaging Corporation SuperSca", "SuperScan 9000 Professional"},
        {{"kana:0", "日本製作所", "読取機ＸＹＺ", ""}, 0, "日本製作所 読取機ＸＹ", "読取機ＸＹＺ"}, // no half character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        if (!c.chosen.name.empty()) {
            ASSERT_TRUE(kv::scan::setDefaultScanner(c.chosen));
        }
        // Bytes the caller left are not kept.
        unsigned char raw[sizeof(TW_IDENTITY)];
        std::memset(raw, 0xAB, sizeof raw);
        auto* id = reinterpret_cast<TW_IDENTITY*>(raw);
        EXPECT_EQ(select(0, 0, "KLAUNCHZ", id), c.result);
        EXPECT_STREQ(reinterpret_cast<const char*>(raw + 88), c.family) << "the product family at byte 88";
        EXPECT_STREQ(id->ProductName, c.name);
        EXPECT_EQ(raw[121], 0);
    }
    EXPECT_EQ(select(0, 0, "KLAUNCHZ", nullptr), -1);
    FreeLibrary(module);
    fs::remove_all(home);
}

} // namespace
