// The host password as a person handles it in the client's window: typed in the connection
// dialog, used to connect, again after a restart of the window, kept out of the drag hand-over
// file, and taken along by a rename and away by a delete from the host menu. Runs without a
// session bus (the private host list keeps it) and with a store of its own (the store keeps it).
#include "ftp/client/handover.h"
#include "ftp/client/hostedit.h"
#include "ftp/client/mainwindow.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/ftp/testing/scriptedserver.h"
#include "platform/secrets/secrets.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace hostpassword_window {
namespace {

namespace fm = kv::ui::forms;
namespace fs = std::filesystem;
using namespace qvftp;

constexpr const char* kPassword = "Zq7-kagi-8831";

struct Presenter : kv::ui::MessagePresenter {
    std::vector<std::string> texts;
    int present(const kv::ui::MessageRequest& r) override
    {
        texts.push_back(r.caption + ":" + r.text);
        return IDYES;
    }
};

struct Hook {
    explicit Hook(std::function<void(fm::Form&)> h) { fm::setModalHook(std::move(h)); }
    ~Hook() { fm::setModalHook({}); }
};

std::vector<std::string> filesHolding(const fs::path& folder, const std::string& text)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (body.find(text) != std::string::npos)
                out.push_back(e.path().string());
        }
    return out;
}

fm::Node* hostNode(MainWindow& w, const std::string& name)
{
    for (fm::Node* n : w.form().get<fm::TreeView>("DirTree").roots())
        if (n->text == name)
            return n;
    return nullptr;
}

TEST(HostPasswordWindow, TypedOnceThenKeptWhereItBelongsAndMovedWithTheHost)
{
    const bool store = std::getenv("KV_TEST_SECRET_STORE") != nullptr;
    char tmpl[] = "/tmp/kv-hostpw-window-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    ::setenv("KELVARA_HOME", (home / "kelvara").c_str(), 1);
    if (!store) {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    }
    auto presenter = std::make_shared<Presenter>();
    auto previous = kv::ui::setMessagePresenter(presenter);
    kv::ftp::testing::ServerConfig config;
    config.password = kPassword;
    kv::ftp::testing::ScriptedServer server(config);
    server.addFolder("/site");
    server.addFile("/site/a.txt", "a");
    const fs::path hosts = home / "TavrinHost.csv";
    auto storedPassword = [&](const std::string& name) {
        std::string s;
        return kv::secrets::lookup({kvraftp::kHostListService, name, "alice"}, s) == kv::secrets::Status::Done ? s : std::string("(none)");
    };

    // An empty host list: the window opens the add dialog; the host is saved and connected.
    {
        Hook hook([&](fm::Form& f) {
            f.get<fm::TextBox>("EditHost").setText("鍵のホスト");
            f.get<fm::TextBox>("RemoteHostEdit").setText("127.0.0.1");
            f.get<fm::TextBox>("RemoteDirEdit").setText("/site");
            f.get<fm::TextBox>("UserNameEdit").setText("alice");
            f.get<fm::TextBox>("PasswordEdit").setText(kPassword);
            f.get<fm::TextBox>("RemotePortEdit").setText(std::to_string(server.port()));
            f.get<fm::CommandButton>("ConBtn").fireClick();
        });
        ClientSettings settings;
        MainWindow w(settings, home, true);
        w.settleMs = 0;
        w.formActivate();
        ASSERT_TRUE(w.connectedAndListed());
        const auto lines = readHostLines(hosts);
        ASSERT_EQ(lines.size(), 1u);
        if (store) {
            EXPECT_EQ(kvraftp::hostLineField(lines[0], 4), kvraftp::kPasswordInStore);
            EXPECT_EQ(storedPassword("鍵のホスト"), kPassword);
        } else {
            EXPECT_EQ(kvraftp::hostLineField(lines[0], 4), kvraftp::scramblePassword(kPassword));
        }

        // The drag hand-over names the host; the password stays where it is.
        auto& list = w.form().get<fm::ListView>("FileList");
        for (int i = 1; i <= list.count(); ++i)
            if (list.item(i)->text == "a.txt")
                list.clickItem(list.item(i), 0);
        const fs::path runtime = home / "run";
        fs::create_directories(runtime);
        ASSERT_TRUE(w.writeDragHandOver(runtime));
        const auto h = readHandOver(runtime);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->hostName, "鍵のホスト");
        EXPECT_EQ(filesHolding(runtime, kPassword), std::vector<std::string>{});
        ClientSettings closing = settings;
        EXPECT_TRUE(closing.write(home / "QV_FTP.INI"));
    }
    // No file holds the password in clear; with a store, none holds it in any form.
    EXPECT_EQ(filesHolding(home, kPassword), std::vector<std::string>{});
    if (store) {
        EXPECT_EQ(filesHolding(home, kvraftp::scramblePassword(kPassword)), std::vector<std::string>{});
    }

    // A new window (the program started again) connects with the kept password.
    ClientSettings settings;
    settings.read(home / "QV_FTP.INI");
    settings.hst.name = "鍵のホスト";
    MainWindow w(settings, home, true);
    w.settleMs = 0;
    w.formActivate();
    w.connectBtnClick();
    ASSERT_TRUE(w.connectedAndListed());

    // Renamed in the host dialog: the password goes along.
    auto& tree = w.form().get<fm::TreeView>("DirTree");
    tree.setSelectedItem(hostNode(w, "鍵のホスト"));
    {
        Hook hook([&](fm::Form& f) {
            EXPECT_EQ(f.get<fm::TextBox>("PasswordEdit").text(), kPassword);
            f.get<fm::TextBox>("EditHost").setText("改名したホスト");
            f.get<fm::CommandButton>("ButtonChange").fireClick();
        });
        w.form().get<fm::Menu>("ConnectInfChgMenu").fireClick();
    }
    ASSERT_NE(hostNode(w, "改名したホスト"), nullptr);
    EXPECT_EQ(inputFromLine(readHostLines(hosts).at(0)).password, kPassword);
    if (store) {
        EXPECT_EQ(storedPassword("鍵のホスト"), "(none)");
        EXPECT_EQ(storedPassword("改名したホスト"), kPassword);
    }

    // Deleted from the host menu: nothing of it is left.
    tree.setSelectedItem(hostNode(w, "改名したホスト"));
    w.form().get<fm::Menu>("ConnectInfDelMenu").fireClick();
    EXPECT_TRUE(readHostLines(hosts).empty());
    if (store) {
        EXPECT_EQ(storedPassword("改名したホスト"), "(none)");
    }

    kv::ui::setMessagePresenter(previous);
    fs::remove_all(home);
}

} // namespace
} // namespace hostpassword_window
