// The desk's companions under the offscreen platform: the link-target dialog, the environment
// dialogs, and a scan with SANE's test backend into a new document (and a cancelled one).
#include "imaging/family/Mofedlib/mofedlib.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "desk/Q7rmlink/q7rmlink.h"
#include "desk/Q7rmmenv/q7rmmenv.h"
#include "desk/Q7rmmscn/q7rmmscn.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/scan/scandialog.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <gtest/gtest.h>

#include <map>

#include <QApplication>

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::testing::MfcDriver;

// Home folder, registry and QApplication are shared by the whole suite, so a value one test stores
// stays visible to the next; only the driver, with its dialog scripts, is new for each test.
class DeskCompanions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp overwrites the six X in place, so the template has to be a writable array and
        // not a string literal.
        char t[] = "/tmp/kvraman_companionsXXXXXX";
        s_home = ::mkdtemp(t);
        ::setenv("KELVARA_HOME", s_home.c_str(), 1);
        // QApplication keeps a reference to argc and the argv pointers for its whole life, so they
        // are static and outlive this function.
        static int argc = 1;
        static char name[] = "kvraman_offscreen_test";
        static char* argv[] = {name};
        s_app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(s_home, ec);
    }
    // Returns "<missing>" when the read fails, so an absent value can be told from a stored empty
    // string.
    static std::string deskValue(const char* name)
    {
        char key[260] = {}, text[260] = {};
        kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key);
        ZUV_REGINF r{name, 1, text, sizeof text};
        return kv::zuvreg::getRegData(&r, key, HKEY_CURRENT_USER) >= 0 ? text : "<missing>";
    }
    // A failed read gives -100, which differs from the 2 and 0 the tests expect, so a value that
    // was never stored fails the comparison.
    static int deskNumber(const char* name)
    {
        char key[260] = {};
        int32_t v = -100;
        kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key);
        ZUV_REGINF r{name, 4, &v, sizeof v};
        return kv::zuvreg::getRegData(&r, key, HKEY_CURRENT_USER) >= 0 ? v : -100;
    }
    static inline fs::path s_home;
    static inline QApplication* s_app = nullptr;
    MfcDriver driver;
};

TEST_F(DeskCompanions, LinkTargetAcceptsOnlyExistingFolders)
{
    const fs::path folder = s_home / "linked";
    fs::create_directories(folder);
    // The script is registered before DoModal, which runs it while the dialog is open. An ASSERT
    // that fails inside leaves only the lambda; the test goes on to the checks after DoModal.
    driver.onDialog(CLinkSetd::IDD, [&](Dialog& d) {
        ASSERT_TRUE(driver.type(d, CLinkSetd::kFolder, (s_home / "missing").string()));
        ASSERT_TRUE(driver.press(d, IDOK));
        EXPECT_TRUE(d.isRunning()) << "a missing folder keeps the dialog open";
        // The trailing slash is typed on purpose: the path handed back is expected without it.
        ASSERT_TRUE(driver.type(d, CLinkSetd::kFolder, folder.string() + "/"));
        ASSERT_TRUE(driver.press(d, IDOK));
    });
    CLinkSetd link;
    std::strcpy(link.m_path, "/before");
    EXPECT_EQ(link.DoModal(), IDOK);
    EXPECT_EQ(std::string(link.m_path), folder.string());
    // The one message belongs to the refused missing folder; accepting the existing one adds none.
    EXPECT_EQ(driver.messages().shown.size(), 1u);

    CLinkSetd cancelled; // no script: cancelled
    std::strcpy(cancelled.m_path, "/before");
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_STREQ(cancelled.m_path, "/before");
}

TEST_F(DeskCompanions, EnvironmentDialogsStoreTheDeskValues)
{
    const fs::path folder = s_home / "newdesk";
    fs::create_directories(folder);
    driver.onDialog(kKvraEnvDialogId, [&](Dialog& d) {
        ASSERT_TRUE(driver.type(d, kKvraEnvFolder, folder.string()));
        ASSERT_TRUE(driver.press(d, kKvraEnvMove));
        ASSERT_TRUE(driver.press(d, IDOK));
    });
    EXPECT_EQ(KvraEnvDialog(0, 0), IDOK);
    EXPECT_EQ(deskValue("UF0"), folder.string());
    EXPECT_EQ(deskNumber("InputOrgMode"), 2);

    driver.onDialog(kKvraImageEnvDialogId, [&](Dialog& d) {
        // Holds only while nothing earlier in the suite has stored CurImgDelMode. The press below
        // turns the 1 into 0, which is the value read back after OK.
        EXPECT_EQ(d.IsDlgButtonChecked(kKvraEnvDeleteSource), 1) << "deleting is the default";
        ASSERT_TRUE(driver.press(d, kKvraEnvDeleteSource));
        ASSERT_TRUE(driver.press(d, IDOK));
    });
    EXPECT_EQ(KvraImageEnvDialog(0, 0), IDOK);
    EXPECT_EQ(deskNumber("CurImgDelMode"), 0);

    // The script above served one showing, so this second one is cancelled and UF0 must keep the
    // folder stored before.
    EXPECT_EQ(KvraEnvDialog(0, 0), IDCANCEL) << "cancelled";
    EXPECT_EQ(deskValue("UF0"), folder.string());
}

TEST_F(DeskCompanions, PageInformationShowsTheRecord)
{
    KVRA_PAGEINFO info{};
    info.width = 1654, info.height = 2339, info.xResolution = 200, info.yResolution = 200, info.kind = 1;
    info.currentPage = 2, info.pageCount = 3;
    std::memset(info.linkedFile, 'x', sizeof info.linkedFile); // a full field without terminator
    std::map<int, std::string> shown;
    driver.onDialog(kKvraPageInfoDialogId, [&](Dialog& d) {
        // The texts are copied out while the dialog is still open and compared after it has
        // closed.
        for (int item : {kKvraPageInfoSize, kKvraPageInfoResolution, kKvraPageInfoKind, kKvraPageInfoPage, kKvraPageInfoLink})
            shown[item] = d.GetDlgItemText(item);
        ASSERT_TRUE(driver.press(d, IDOK));
    });
    EXPECT_EQ(KvraPageInfoDialog(0, &info), IDOK);
    EXPECT_EQ(shown[kKvraPageInfoSize], "1654 × 2339 ピクセル");
    EXPECT_EQ(shown[kKvraPageInfoResolution], "200 × 200 dpi");
    EXPECT_EQ(shown[kKvraPageInfoKind], "白黒");
    EXPECT_EQ(shown[kKvraPageInfoPage], "2 / 3");
    // All 280 characters and nothing more: reading the field as a terminated string would run on
    // into whatever follows it.
    EXPECT_EQ(shown[kKvraPageInfoLink], std::string(280, 'x'));
    // A null record gives -1, which is neither IDOK nor IDCANCEL.
    EXPECT_EQ(KvraPageInfoDialog(0, nullptr), -1);
}

TEST_F(DeskCompanions, ScanReadMakesADocumentAndACancelMakesNone)
{
    vscn::ScanEnv env;
    env.resolution = 75;
    env.area = true;
    env.width = 200;
    env.height = 300;
    // ScanRead takes no scan settings, so they reach it through this saved environment and must be
    // stored first.
    ASSERT_TRUE(vscn::saveScanEnv(env));
    const fs::path folder = s_home / "scans";
    fs::create_directories(folder);

    CImScan scan;
    ASSERT_EQ(scan.SetTwDspMode(0), 0);
    EXPECT_EQ(scan.GetTwDspMode(), 0);
    char made[260] = {};
    ASSERT_EQ(scan.ScanRead(folder.c_str(), made), 0);
    EXPECT_EQ(fs::path(made).parent_path(), folder);
    MOF_INF info{};
    ASSERT_EQ(Mof_GetMofInf(made, &info), 0);
    EXPECT_GE(info.pageCount, 1u);
    // rfind with position 0 tests the prefix alone: it yields 0 only for names that begin with
    // "~VSC".
    for (const auto& e : fs::directory_iterator(kv::paths::tempDir()))
        EXPECT_NE(e.path().filename().string().rfind("~VSC", 0), 0u) << "scan files are removed";

    // With the scanner's options dialog first, cancelling it scans nothing.
    ASSERT_EQ(scan.SetTwDspMode(1), 0);
    EXPECT_EQ(scan.GetTwDspMode(), 1);
    // The first scan left its document here, so the count is compared with this one and not with
    // zero.
    const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    // Shows that the -9 below came after the options dialog was really displayed, not from an
    // earlier failure.
    bool asked = false;
    driver.onModal(kv::scan::kScanOptionsFormName, [&](kv::ui::forms::Form& f) {
        asked = true;
        f.get<kv::ui::forms::CommandButton>("cmdCancel").fireClick();
    });
    char none[260] = {};
    EXPECT_EQ(scan.ScanRead(folder.c_str(), none), -9);
    EXPECT_TRUE(asked);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), before);
    scan.SetTwDspMode(0);
}

} // namespace
