// The environment tool under the offscreen platform: its window's title, what OK stores (IniTrue
// set), Cancel storing nothing, and its window found by title while it is open.

#include "launcher/Kltool/kltool.h"

#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;
using namespace kv::ui::forms;

// Two runs on the same key: the first is cancelled and must leave the defaults, the second stores
// and is read back from the registry value by value.
TEST(Kltool, OkStoresTheSettingsAndIniTrueCancelNothing)
{
    // mkdtemp writes the final name into this buffer, so it has to be a writable array. The home
    // is set before the library is bound, ahead of anything that may look it up.
    char pattern[] = "/tmp/kltool_test.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    const auto lib = klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE);
    ASSERT_TRUE(lib);
    const std::string key = klaunchz::settingsKey(*lib);
    klaunchz::LaunchIni ini;
    ini.envCaption = "ランチ環境設定(テスト)";
    kv::ui::testing::Driver driver;

    // Cancel: the defaults the launcher would store, but no IniTrue 1.
    driver.onModal(kltool::kFormName, [&](Form& f) {
        // Runs while runKltool is still inside showModal, which is why the handler is registered
        // before the call and why the window can be found by title here.
        EXPECT_EQ(f.caption(), ini.envCaption);
        EXPECT_NE(kv::ipc::findWindow(std::nullopt, std::string_view(ini.envCaption)), HWND(0))
            << "found by its title while open";
        // Typed only to be thrown away: USER must still be empty after Cancel.
        f.get<TextBox>("txtUser").setText("/opt/other");
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    EXPECT_FALSE(kltool::runKltool(*lib, ini));
    // The fallback 9 makes an absent value fail, so this asks for a stored 0 and not merely for
    // the lack of a 1.
    EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, key, "IniTrue").value_or(9), 0u);
    EXPECT_EQ(kv::registry::readString(Hive::CurrentUser, key, "USER").value_or("?"), "");
    EXPECT_EQ(kv::ipc::findWindow(std::nullopt, std::string_view(ini.envCaption)), HWND(0)) << "gone when closed";

    // OK after a refused interval.
    bool stayed = false;
    driver.onModal(kltool::kFormName, [&](Form& f) {
        auto& apps = f.get<ComboBox>("cmbScanApp");
        // The entry is sought by its item data, because value 12 stands at index 7.
        for (int i = 0; i < apps.listCount(); ++i)
            if (apps.itemData(i) == 12)
                apps.setListIndex(i);
        f.get<TextBox>("txtUser").setText("/opt/my app/run");
        // The quotes and the blank inside them must come back unchanged: the parameters are stored
        // as one string, not split.
        f.get<TextBox>("txtUserCmd").setText("\"a b\" c");
        f.get<CheckBox>("chkDrvcheck").setValue(0);
        // The first click on OK meets this text and returns before anything is stored; the second,
        // with 250, goes through in the same modal run.
        f.get<TextBox>("txtInterval").setText("soon");
        f.get<CommandButton>("cmdOK").fireClick();
        // Noted inside the handler, since by the time runKltool returns the form is closed
        // whatever happened.
        stayed = f.isVisible();
        f.get<TextBox>("txtInterval").setText("250");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_TRUE(kltool::runKltool(*lib, ini));
    EXPECT_TRUE(stayed) << "an interval that is no number keeps the window open";
    struct Dword {
        const char* name;
        // CheckStop is not touched by the handler, so its 1 shows that a value read into the form
        // is written back as it was.
        uint32_t value;
    } const dwords[] = {{"IniTrue", 1}, {"ScanAppSelect", 12}, {"DrvcheckOn", 0}, {"CheckStop", 1}, {"TimeInterval", 250}};
    // No expected value is 99, so a missing one fails under its own name.
    for (const Dword& d : dwords)
        EXPECT_EQ(kv::registry::readDword(Hive::CurrentUser, key, d.name).value_or(99), d.value) << d.name;
    EXPECT_EQ(kv::registry::readString(Hive::CurrentUser, key, "USER").value_or("?"), "/opt/my app/run");
    EXPECT_EQ(kv::registry::readString(Hive::CurrentUser, key, "USERCMD").value_or("?"), "\"a b\" c");
    klaunchz::unbindSettingsLibrary();
    fs::remove_all(home);
}

// The user's program picked with the browse button beside its box: the dialog starts at the
// program named there, and its choice fills the box.
TEST(Kltool, BrowseButtonPicksTheUsersProgram)
{
    char pattern[] = "/tmp/kltool_test.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    const auto lib = klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE);
    ASSERT_TRUE(lib);
    // Takes the place of the file dialog: it records each request and accepts at once with a fixed
    // path, so the click on the browse button returns without anyone answering. The other dialogs
    // are overridden with empty results and play no part here.
    struct Picker : kv::ui::DialogPresenter {
        std::vector<kv::ui::FileDialogRequest> asked;
        kv::ui::FileDialogResult fileDialog(const kv::ui::FileDialogRequest& r) override
        {
            asked.push_back(r);
            kv::ui::FileDialogResult out;
            out.accepted = true;
            out.paths = {"/usr/local/bin/my-scan-tool"};
            return out;
        }
        kv::ui::FolderResult folderDialog(const kv::ui::FolderRequest&) override { return {}; }
        kv::ui::ColorResult colorDialog(const kv::ui::ColorRequest&) override { return {}; }
        kv::ui::FontResult fontDialog(const kv::ui::FontRequest&) override { return {}; }
    };
    kv::ui::testing::Driver driver;
    auto picker = std::make_shared<Picker>();
    // The presenter is shared beyond this test, so the previous one is kept and put back before
    // the checks; a failing ASSERT then cannot leave the picker installed.
    auto previous = kv::ui::setDialogPresenter(picker);
    driver.onModal(kltool::kFormName, [&](Form& f) {
        f.get<TextBox>("txtUser").setText("/opt/tools/old-tool");
        f.get<CommandButton>("cmdUserBrowse").fireClick();
        // Stores the picked path, so the last check covers the way from the dialog through the box
        // to the registry.
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_TRUE(kltool::runKltool(*lib, klaunchz::LaunchIni{}));
    kv::ui::setDialogPresenter(previous);
    // Must stop the test on a wrong count, because the next lines index the first request.
    ASSERT_EQ(picker->asked.size(), 1u);
    // The text /opt/tools/old-tool is split into its folder and its file name for the request.
    EXPECT_EQ(picker->asked[0].initDir, "/opt/tools");
    EXPECT_EQ(picker->asked[0].fileName, "old-tool");
    EXPECT_EQ(kv::registry::readString(Hive::CurrentUser, klaunchz::settingsKey(*lib), "USER").value_or("?"),
              "/usr/local/bin/my-scan-tool");
    klaunchz::unbindSettingsLibrary();
    fs::remove_all(home);
}

// スキャナの選択... on a machine with no scanner says so instead of doing nothing.
TEST(Kltool, ChoosingAScannerWithNoneFoundSaysSo)
{
    char pattern[] = "/tmp/kltool_test.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    // SANE with no backend: no device at all.
    fs::create_directories(home / "sane");
    // The temporary stream is closed at the end of the statement, so the empty file exists before
    // the scanner chooser is asked.
    std::ofstream(home / "sane" / "dll.conf") << "";
    ::setenv("SANE_CONFIG_DIR", (home / "sane").c_str(), 1);
    const auto lib = klaunchz::bindSettingsLibrary(KV_Z7ADERUR_MODULE);
    ASSERT_TRUE(lib);
    kv::ui::testing::Driver driver;
    driver.onModal(kltool::kFormName, [&](Form& f) {
        // The message is raised within this click; the form stays open after it and needs the
        // Cancel that follows to end the modal run.
        f.get<CommandButton>("cmdScanner").fireClick();
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    EXPECT_FALSE(kltool::runKltool(*lib, klaunchz::LaunchIni{}));
    // Guards back(), which must not be called on an empty list.
    ASSERT_FALSE(driver.messages().shown.empty());
    EXPECT_EQ(driver.messages().shown.back().text, kltool::kNoScanner);
    ::unsetenv("SANE_CONFIG_DIR");
    klaunchz::unbindSettingsLibrary();
    fs::remove_all(home);
}

} // namespace
