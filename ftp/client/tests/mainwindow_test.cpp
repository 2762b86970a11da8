// The main window offscreen against the scripted server: the start folder and its tree nodes,
// the checks before connecting, the host list from the window and the index requests.
#include "ftp/client/mainwindow.h"
#include "ftp/client/transferwindows.h"
#include "platform/ftp/testing/scriptedserver.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace fm = kv::ui::forms;
namespace fs = std::filesystem;
using kv::ftp::testing::ScriptedServer;
using namespace qvftp;

namespace {

struct MwPresenter : kv::ui::MessagePresenter {
    std::vector<std::string> texts;
    int answer = IDOK;
    int present(const kv::ui::MessageRequest& r) override
    {
        texts.push_back(r.caption + ":" + r.text);
        return answer;
    }
};

struct MwHook {
    explicit MwHook(std::function<void(fm::Form&)> h) { fm::setModalHook(std::move(h)); }
    ~MwHook() { fm::setModalHook({}); }
};

class MainWindowFixture : public ::testing::Test {
protected:
    fs::path home;
    ScriptedServer server;
    ClientSettings settings;
    std::shared_ptr<MwPresenter> presenter = std::make_shared<MwPresenter>();
    std::shared_ptr<kv::ui::MessagePresenter> previous;

    void SetUp() override
    {
        home = fs::temp_directory_path() / ("qvftp_main_" + std::to_string(::getpid()));
        fs::create_directories(home);
        previous = kv::ui::setMessagePresenter(presenter);
        server.addFolder("/a");
        server.addFolder("/a/b");
        server.addFolder("/a/b/c");
        server.addFolder("/a/b/c/d");
        server.addFile("/a/b/c/x.txt", "x");
        server.addFile("/a/top.txt", "t");
        server.addFolder("/site");
        server.addFile("/site/$IndexInfo.txt", "i");
        server.addFile("/site/$IndexAdd.txt", "old\r\n");
    }
    void TearDown() override
    {
        kv::ui::setMessagePresenter(previous);
        fs::remove_all(home);
    }
    std::string hostLine(const std::string& name, const std::string& folder, const std::string& port = {},
                         const std::string& address = "127.0.0.1")
    {
        ConnectInput in;
        in.name = name;
        in.address = address;
        in.folder = folder;
        in.user = "alice";
        in.password = "secret";
        in.port = port.empty() ? std::to_string(server.port()) : port;
        return lineFromInput(in);
    }
    void writeHosts(const std::vector<std::string>& lines)
    {
        std::ofstream out(home / "TavrinHost.csv", std::ios::binary);
        for (const auto& l : lines)
            out << l << "\r\n";
    }
    static std::string panel(MainWindow& w, int i) { return w.form().get<fm::StatusBar>("StatusBar1").panelText(i + 1); }
    static std::string pathLabel(MainWindow& w) { return w.form().get<fm::Label>("PathName").caption(); }
};

TEST_F(MainWindowFixture, StartFolderGivesOneNodePerLevelAndItsStatus)
{
    struct Case {
        std::string folder;
        bool connected;
        std::string chain, path, status0, status1, files;
    };
    const Case cases[] = {
        {"/a/b/c", true, "a/b/c/d", "パス:/a/b/c", "接続先: 127.0.0.1", "通常モード", "d,x.txt"},
        {"/", true, "a/site", "パス:/", "接続先: 127.0.0.1", "通常モード", "a,site"},
        {"/a/b/zz", true, "a/b", "パス:/a", "初期フォルダエラー", "通常モード", "b,top.txt"},
        {"/site", true, "site", "パス:/site", "接続先: 127.0.0.1", "Tavrinモード", ""},
        {"/nowhere/b", false, "", "パス:", "初期フォルダエラー", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        presenter->texts.clear();
        writeHosts({hostLine("サイト", c.folder)});
        settings.hst.name = "サイト";
        MainWindow w(settings, home, true);
        w.settleMs = 0;
        w.formActivate();
        auto& tree = w.form().get<fm::TreeView>("DirTree");
        ASSERT_EQ(tree.roots().size(), 1u);
        ASSERT_EQ(tree.selectedItem(), tree.roots().front());
        w.form().get<fm::CommandButton>("ConnectBtn").fireClick();
        EXPECT_EQ(w.connectedAndListed(), c.connected);
        EXPECT_EQ(w.ftp().Connected(), c.connected);
        // A chain of single children: for "/" the root has two listed folders side by side.
        std::string nodes;
        for (const fm::Node* n = tree.roots().front()->child(); n; n = n->child() ? n->child() : n->next())
            nodes += (nodes.empty() ? "" : "/") + n->text;
        EXPECT_EQ(nodes, c.chain);
        EXPECT_EQ(pathLabel(w), c.path);
        EXPECT_EQ(panel(w, 0), c.status0);
        EXPECT_EQ(panel(w, 1), c.status1);
        std::string files;
        auto& list = w.form().get<fm::ListView>("FileList");
        for (int i = 1; i <= list.count(); ++i)
            files += (files.empty() ? "" : ",") + list.item(i)->text;
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(w.keepAliveRunning(), c.connected);
        // A fast connection never shows the connecting animation.
        EXPECT_FALSE(w.animationShown());
        EXPECT_FALSE(w.animationPending());
        if (c.connected) {
            // Disconnecting clears the path, the host's folder nodes and the list, and stops the
            // keep-alive.
            w.form().get<fm::CommandButton>("ConnectBtn").fireClick();
            EXPECT_FALSE(w.ftp().Connected());
            EXPECT_EQ(pathLabel(w), "パス:");
            EXPECT_EQ(panel(w, 0), "切断");
            EXPECT_EQ(tree.roots().front()->children(), 0);
            EXPECT_EQ(list.count(), 0);
            EXPECT_FALSE(w.keepAliveRunning());
        }
        if (!c.connected)
            EXPECT_EQ(presenter->texts, std::vector<std::string>{
                "情報:接続情報の設定内容に誤りがあります（初期フォルダ）。設定し直してください。"});
        else
            EXPECT_TRUE(presenter->texts.empty());
    }
}

TEST_F(MainWindowFixture, BadAddressOrPortNeverReachesTheServer)
{
    struct Case {
        std::string address, port, message;
    };
    const Case cases[] = {
        {"", "21", "ホストアドレス"},
        {"127.0.0.1", "0", "ポート番号"},
        {"127.0.0.1", "65536", "ポート番号"},
        {"127.0.0.1", "2x", "ポート番号"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + ":" + c.port);
        presenter->texts.clear();
        MainWindow w(settings, home, true);
        settings.hst.address = c.address;
        settings.hst.port = c.port;
        settings.hst.folder = "/";
        EXPECT_EQ(w.connectCommon(true), -1);
        EXPECT_EQ(presenter->texts,
                  std::vector<std::string>{"情報:接続情報の設定内容に誤りがあります（" + c.message + "）。設定し直してください。"});
        EXPECT_EQ(panel(w, 0), "");
    }
    EXPECT_TRUE(server.commands().empty());
}

TEST_F(MainWindowFixture, EmptyHostListOpensTheAddDialogAndTheNewHostJoinsTheTree)
{
    struct Case {
        const char* button;
        bool connects;
    };
    const Case cases[] = {{"ButtonChange", false}, {"ConBtn", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        fs::remove(home / "TavrinHost.csv");
        const std::size_t commandsBefore = server.commands().size();
        int shown = 0;
        MwHook hook([&](fm::Form& f) {
            ++shown;
            EXPECT_EQ(f.name(), "TConnectForm");
            EXPECT_EQ(f.get<fm::TextBox>("EditHost").text(), "");
            f.get<fm::TextBox>("EditHost").setText("追加");
            f.get<fm::TextBox>("RemoteHostEdit").setText("127.0.0.1");
            f.get<fm::TextBox>("RemoteDirEdit").setText("/a/b");
            f.get<fm::TextBox>("UserNameEdit").setText("alice");
            f.get<fm::TextBox>("PasswordEdit").setText("secret");
            f.get<fm::TextBox>("RemotePortEdit").setText(std::to_string(server.port()));
            f.get<fm::CommandButton>(c.button).fireClick();
        });
        settings.hst.name = "前のホスト";
        MainWindow w(settings, home, false);
        w.settleMs = 0;
        w.formActivate();
        w.formActivate(); // once only
        EXPECT_EQ(shown, 1);
        const auto lines = readHostLines(home / "TavrinHost.csv");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(hostLineName(lines[0]), "追加");
        auto& tree = w.form().get<fm::TreeView>("DirTree");
        ASSERT_GE(tree.count(), 1);
        EXPECT_EQ(tree.roots().front()->text, "追加");
        EXPECT_EQ(w.dialogHost(), "追加");
        EXPECT_EQ(w.connectedAndListed(), c.connects);
        if (c.connects) {
            EXPECT_EQ(settings.hst.name, "追加");
            EXPECT_EQ(pathLabel(w), "パス:/a/b");
            EXPECT_EQ(tree.roots().front()->child()->text, "a");
            // Outside full function mode the mode panel stays empty.
            EXPECT_EQ(panel(w, 1), "");
        } else {
            EXPECT_EQ(settings.hst.name, "");
            EXPECT_EQ(server.commands().size(), commandsBefore);
        }
    }
}

TEST_F(MainWindowFixture, DeletingAHostForgetsItsSlotAndRenumbersTheRest)
{
    writeHosts({hostLine("一", "/a"), hostLine("二", "/a"), hostLine("三", "/a")});
    settings.hst.name = "一";
    settings.hst.number = 0;
    settings.image.name = "三";
    settings.image.number = 2;
    MainWindow w(settings, home, true);
    w.formActivate();
    auto& tree = w.form().get<fm::TreeView>("DirTree");
    ASSERT_EQ(tree.count(), 3);

    presenter->answer = IDNO;
    w.dialogHost() = "一";
    w.connectDelPopClick();
    EXPECT_EQ(readHostLines(home / "TavrinHost.csv").size(), 3u);
    EXPECT_EQ(presenter->texts.back(), "警告:'一'を削除しますか？");

    presenter->answer = IDYES;
    w.connectDelPopClick();
    const auto lines = readHostLines(home / "TavrinHost.csv");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(hostLineName(lines[0]), "二");
    EXPECT_EQ(tree.count(), 2);
    for (const fm::Node* n : tree.roots())
        EXPECT_NE(n->text, "一");
    EXPECT_EQ(settings.hst.name, "");
    EXPECT_EQ(settings.image.number, 1);
}

TEST_F(MainWindowFixture, IndexRequestIsAppendedAtTheSiteTopAndTheLocalCopyGoes)
{
    writeHosts({hostLine("サイト", "/site")});
    settings.hst.name = "サイト";
    MainWindow w(settings, home, true);
    w.settleMs = 0;
    w.formActivate();
    // The animation of a slow attempt goes when the attempt ends.
    w.timer2Timer();
    EXPECT_TRUE(w.animationShown());
    ASSERT_EQ(w.selectHost("サイト"), 0);
    EXPECT_FALSE(w.animationShown());
    w.infoBox = {"add,one.htm", "add,two.htm"};
    w.infoBox2 = {"del,three.htm"};
    EXPECT_TRUE(w.sendIndexRequest("$IndexAdd.txt"));
    EXPECT_TRUE(w.sendIndexRequest("$IndexDel.txt"));
    EXPECT_EQ(server.file("/site/$IndexAdd.txt"), "old\r\nadd,one.htm\r\nadd,two.htm\r\n");
    EXPECT_EQ(server.file("/site/$IndexDel.txt"), "del,three.htm\r\n");
    EXPECT_FALSE(fs::exists(home / "$IndexAdd.txt"));
    EXPECT_FALSE(fs::exists(home / "$IndexDel.txt"));
    const auto cmds = server.commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "TYPE A"), cmds.end());
}

TEST_F(MainWindowFixture, TheWindowIsSeenByASecondStart)
{
    EXPECT_FALSE(isSecondInstance());
    {
        MainWindow w(settings, home, true);
        EXPECT_EQ(w.form().caption(), kMainCaptionFull);
        EXPECT_TRUE(isSecondInstance());
    }
    EXPECT_FALSE(isSecondInstance());
}

TEST(TransferWindows, OverwriteQuestionAnswersByButtonAndEsc)
{
    struct Case {
        const char* button; // empty: Esc
        int result;
    };
    const Case cases[] = {{"YesButton", IDYES}, {"AllButton", kOverwriteAll}, {"NoButton", IDNO},
                          {"CancelButton", IDCANCEL}, {"", IDCANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        std::string text;
        MwHook hook([&](fm::Form& f) {
            EXPECT_EQ(f.caption(), "ファイルの上書きの確認");
            text = f.get<fm::Label>("MsgText").caption();
            if (*c.button)
                f.get<fm::CommandButton>(c.button).fireClick();
            else
                f.dispatchKeyDown(&f.get<fm::CommandButton>("YesButton"), 27, 0, 0);
        });
        EXPECT_EQ(runOverwriteDialog("'a.txt'ファイルが存在します。上書きしますか？"), c.result);
        EXPECT_EQ(text, "'a.txt'ファイルが存在します。上書きしますか？");
    }
}

TEST(TransferWindows, ProgressWindowCaptionsCountersAndCancel)
{
    struct Case {
        int kind;
        const char* caption;
        const char* label;
    };
    const Case cases[] = {
        {kDownload, "ダウンロードしています", "ダウンロード中です。しばらくお待ち下さい。"},
        {kUpload, "アップロードしています", "アップロード中です。しばらくお待ち下さい。"},
        {kDelete, "削除しています", "削除中です。しばらくお待ち下さい。"},
        {kMove, "移動しています", "移動中です。しばらくお待ち下さい。"},
        {kCopy, "コピーしています", "コピー中です。しばらくお待ち下さい。"},
    };
    for (const auto& c : cases) {
        ProgressView view;
        view.kind = c.kind;
        view.transByte = "left over";
        ProgressWindow w(view);
        w.show();
        EXPECT_EQ(w.form().caption(), c.caption);
        EXPECT_EQ(w.form().get<fm::Label>("Label1").caption(), c.label);
        EXPECT_EQ(w.form().get<fm::Label>("TransByte").caption(), "");
    }

    // A file of 3 GB moved: the bar of twice its size still fits and keeps its proportion.
    ProgressView view;
    view.kind = kMove;
    view.mode = kLargeFile;
    view.size = 3ull << 30;
    std::vector<bool> cancels;
    ProgressWindow w(view, [&](bool showing) { cancels.push_back(showing); });
    w.show();
    w.startNewTransfer(false);
    w.progress(3ull << 30, false);
    w.startNewTransfer(true);
    w.progress(1ull << 30, true);
    auto& bar = w.form().get<fm::ProgressBar>("ProgressBar1");
    EXPECT_GT(bar.max(), 0);
    EXPECT_EQ(std::int64_t(bar.value()) * 3 / bar.max(), 2); // 4 of 6 GB
    EXPECT_EQ(w.form().get<fm::Label>("TransByte").caption(), "1048576／3145728KB");

    w.form().get<fm::CommandButton>("CancelBtn").fireClick();
    EXPECT_TRUE(w.cancelRequested());
    EXPECT_EQ(cancels, std::vector<bool>{true});
    EXPECT_EQ(w.form().caption(), "キャンセル中");
    EXPECT_EQ(w.form().get<fm::Label>("Label1").caption(), "キャンセルしています。");
    EXPECT_FALSE(w.form().get<fm::CommandButton>("CancelBtn").enabled());
}

} // namespace
