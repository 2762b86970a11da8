// The card program Kpcard and the backup program Cardsafe as built, started from the build tree
// with an empty KELVARA_HOME. The card program makes its first database with the sample card
// images; Cardsafe finds the installed card program through the installed-products record, knows
// it by its real window while it runs, backs its data up and restores it, and the card program
// then opens the restored database. The card program refuses to start while Cardsafe runs.
//
// Cardsafe's logic runs inside this test (its dialogs are driven here); the card program and
// the second Cardsafe are real processes.

#include "card/database/kpdb_layout.h"
#include "card/maintenance/cardsafe/backup.h"
#include "card/maintenance/cardsafe/dialogs.h"
#include "card/maintenance/cardsafe/folders.h"
#include "card/maintenance/cardsafe/products.h"
#include "card/maintenance/cardsafe/restore.h"
#include "card/maintenance/tests/maintfixture.h"
#include "card/imfbb/imfbb.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace mainttest;
using namespace cardsafe;
using namespace std::chrono_literals;

namespace {

constexpr UINT kWmClose = 0x0010;

// One started program; killed when the test leaves it running.
class Program {
public:
    explicit Program(const char* envName)
    {
        const char* path = std::getenv(envName);
        if (!path)
            return;
        char* argv[] = {const_cast<char*>(path), nullptr};
        if (::posix_spawn(&m_pid, path, nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~Program()
    {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            (void)wait(5s);
        }
    }
    bool started() const { return m_pid > 0; }
    bool running() const { return m_pid > 0 && !m_exited; }
    // Waits for the program to end; false when it still runs after the time.
    bool wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (running()) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exited = true;
                m_status = status;
                break;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    void terminate()
    {
        if (running())
            ::kill(m_pid, SIGTERM);
        (void)wait(10s);
    }
    int exitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = 0;
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of the shared log that report a shown message box.
std::vector<std::string> boxesShown(const fs::path& log)
{
    std::vector<std::string> out;
    std::istringstream in(readAll(log));
    for (std::string line; std::getline(in, line);)
        if (line.find("message box [") != std::string::npos)
            out.push_back(line);
    return out;
}

// Takes the backup engine's messages, answering Yes or OK.
struct Messages {
    Messages()
    {
        imfbbSetMessageSink([this](const ImfbbMessage& m) {
            shown.push_back(m);
            return m.style == kImfbbYesNo ? IDYES : IDOK;
        });
    }
    ~Messages() { imfbbSetMessageSink({}); }
    std::vector<int> numbers() const
    {
        std::vector<int> n;
        for (const auto& m : shown)
            n.push_back(m.number);
        return n;
    }
    std::vector<ImfbbMessage> shown;
};

// The product list of Cardsafe's main dialog, as shown: (name, label) per row.
std::vector<std::pair<std::string, std::string>> listedProducts(kv::ui::mfc::testing::MfcDriver& driver)
{
    std::vector<std::pair<std::string, std::string>> rows;
    driver.onDialog(kTplMain, [&](kv::ui::mfc::Dialog& d) {
        if (auto* list = d.listCtrl(1002))
            for (int i = 0; i < list->GetItemCount(); ++i)
                rows.emplace_back(list->GetItemText(i, 0), list->GetItemText(i, 1));
        d.EndDialog(IDCANCEL);
    });
    MainDialog dialog;
    dialog.DoModal();
    return rows;
}

} // namespace

TEST(CardPrograms, FindEachOtherFromAFreshBuild)
{
    Scratch s;   // an empty KELVARA_HOME for this process and the programs it starts
    const fs::path log = s.file("kelvara.log");
    ::setenv("KELVARA_LOG", log.c_str(), 1);
    kv::ui::mfc::testing::MfcDriver driver;
    registerTemplates();

    // The installed-products record the build wrote: one card product, the card program.
    int32_t count = 0;
    InstallInfo* records = nullptr;
    ASSERT_EQ(imfbb_GetInstallInf(&count, &records), 0) << "no installed-products record beside the programs";
    ASSERT_EQ(count, 1);
    const InstallInfo product = records[0];
    std::free(records);
    EXPECT_EQ(product.kind, 12);
    EXPECT_EQ(releaseOf(product), 0x0505u);
    const auto window = productWindow(product);
    ASSERT_TRUE(window);
    fs::path ini;
    ASSERT_TRUE(GetProductIniPath(product, ini, 1));

    // ---- First start: the first database, with the sample cards' images ----
    const fs::path dataDir = kv::paths::dataDir();
    const fs::path firstDb = dataDir / "Card" / std::string(kCardDbFileName);
    HWND card = 0;
    {
        Program kpcard("KPCARD_BIN");
        ASSERT_TRUE(kpcard.started());
        // The card program is known by the window Cardsafe's table names for it.
        ASSERT_TRUE(waitFor([&] { return (card = kv::ipc::findWindow(window->className, window->title)) != 0 || !kpcard.running(); }))
            << "no card window titled " << window->title;
        ASSERT_NE(card, 0u) << "the card program ended: " << readAll(log);
        ASSERT_TRUE(waitFor([&] {
            return fs::exists(firstDb) && fs::exists(firstDb.parent_path() / "1.tif") && fs::exists(firstDb.parent_path() / "2.tif");
        })) << readAll(log);
        for (const char* image : {"1.tif", "2.tif"}) {
            const std::string info = run({"tiffinfo", (firstDb.parent_path() / image).string()});
            EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << image << "\n" << info;
        }
        EXPECT_EQ(run({"sqlite3", firstDb.string(), "SELECT 名刺ID, 名前, ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID"}),
                  "1|日本語名刺のサンプル|1.tif\n2|英語名刺のサンプル|2.tif\n");

        // While it runs, Cardsafe lists nothing and names it (2208).
        {
            Messages messages;
            MainDialog dialog;
            EXPECT_EQ(dialog.DoModal(), IDCANCEL);
            ASSERT_EQ(messages.numbers(), std::vector<int>{2208});
            EXPECT_EQ(messages.shown[0].text1, "Kelvara Pro");
        }
        ASSERT_TRUE(kv::ipc::postMessage(card, kWmClose, 0, 0));
        ASSERT_TRUE(kpcard.wait(30s));
        EXPECT_EQ(kpcard.exitCode(), 0);
    }
    EXPECT_TRUE(boxesShown(log).empty()) << readAll(log);
    // The card program's settings are the product's settings file that Cardsafe reads.
    EXPECT_EQ(kv::profile::readString(ini, "KPCARD", "MDB"), firstDb.string());
    const std::string install = kv::profile::readString(ini, "KPCARD", "INSTALL");
    EXPECT_TRUE(fs::exists(fs::path(install) / "sample1.TIF")) << install;

    // ---- Cardsafe lists the card program, backs it up and restores it ----
    {
        Messages messages;
        EXPECT_EQ(listedProducts(driver), (std::vector<std::pair<std::string, std::string>>{{"Kelvara Pro", "V5.5"}}));
        EXPECT_TRUE(messages.shown.empty());
    }
    const fs::path backups = s.file("backups");
    fs::create_directories(backups);
    std::string made;
    {
        Messages messages;
        BackupPlan plan;
        ASSERT_GT(ComputeBackupSize(product, plan), 0u);
        SilentProgress progress;
        ASSERT_EQ(RunBackup(plan, backups.string(), progress, made), 0);
        EXPECT_TRUE(messages.shown.empty());
    }
    const std::string manifest = (fs::path(made) / "kpcard.mdc").string();
    const fs::path restoreInto = s.file("restored");
    fs::create_directories(restoreInto);
    {
        Messages messages;
        RestorePlan plan;
        ASSERT_GT(ReadManifest(product, manifest, plan), 0u);
        SilentProgress progress;
        ASSERT_EQ(RunRestore(plan, manifest, restoreInto.string(), progress), 0);
        EXPECT_TRUE(messages.shown.empty());
    }
    const fs::path restoredDb = restoreInto / "CARD" / "kvcard.mdb";
    ASSERT_EQ(kv::profile::readString(ini, "KPCARD", "MDB"), restoredDb.string());
    EXPECT_TRUE(fs::exists(restoreInto / "CARD" / "1.tif"));
    EXPECT_FALSE(fs::exists(firstDb));

    // ---- The card program opens the restored database ----
    {
        Program kpcard("KPCARD_BIN");
        ASSERT_TRUE(kpcard.started());
        ASSERT_TRUE(waitFor([&] { return (card = kv::ipc::findWindow(window->className, window->title)) != 0 || !kpcard.running(); }));
        ASSERT_NE(card, 0u) << readAll(log);
        // Open: a backup of it now finds it in use.
        EXPECT_TRUE(waitFor([&] {
            Messages messages;
            BackupPlan plan;
            return ComputeBackupSize(product, plan) == 0 && messages.numbers() == std::vector<int>{2213};
        })) << readAll(log);
        ASSERT_TRUE(kv::ipc::postMessage(card, kWmClose, 0, 0));
        ASSERT_TRUE(kpcard.wait(30s)) << readAll(log);
        EXPECT_EQ(kpcard.exitCode(), 0);
    }
    EXPECT_TRUE(boxesShown(log).empty()) << readAll(log);
    EXPECT_EQ(kv::profile::readString(ini, "KPCARD", "MDB"), restoredDb.string());
    EXPECT_FALSE(fs::exists(dataDir / "Card0")) << "a new database was made instead";

    // ---- While Cardsafe runs, the card program refuses to start (1011) ----
    {
        Program cardsafe("CARDSAFE_BIN");
        ASSERT_TRUE(cardsafe.started());
        ASSERT_TRUE(waitFor([&] { return kv::ipc::findWindow(std::nullopt, kAppTitle) != 0; })) << readAll(log);
        Program kpcard("KPCARD_BIN");
        ASSERT_TRUE(kpcard.started());
        const std::string refusal = "名刺の退避 / 復元 が起動中です。";
        EXPECT_TRUE(waitFor([&] { return readAll(log).find(refusal) != std::string::npos || !kpcard.running(); }))
            << readAll(log);
        EXPECT_NE(readAll(log).find(refusal), std::string::npos) << readAll(log);
        EXPECT_EQ(kv::ipc::findWindow(window->className, window->title), 0u);
        kpcard.terminate();
        cardsafe.terminate();
    }
}

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The image-file service the restore reads card images with lies beside the programs.
    if (const char* bin = std::getenv("KV_BINARY_DIR"))
        cardsafe::SetImageServiceFolder(std::string(bin) + "/bin");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
