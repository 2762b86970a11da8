// The main window offscreen against the scripted server: the start folder and its tree nodes,
// the checks before connecting, the host list from the window and the index requests.
#include "ftp/client/mainwindow.h"
#include "platform/ftp/trust.h"
#include "ftp/client/register.h"
#include "ftp/shellfolder/hostlist.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "ftp/client/transferwindows.h"
#include "platform/ftp/testing/scriptedserver.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/memo.h"
#include "platform/ui/forms/pagecontrol.h"
#include "platform/ui/forms/splitter.h"
#include "platform/ui/forms/trayicon.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMimeData>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace fm = kv::ui::forms;
namespace fs = std::filesystem;
using kv::ftp::testing::ScriptedServer;
using namespace qvftp;

namespace {

// Stands in for the message boxes so that no test waits for a person. Boxes are kept in the order
// they were shown, so a test can look at the first, the last or the whole list, and a box shown by
// mistake turns up as an extra entry.
struct MwPresenter : kv::ui::MessagePresenter {
    std::vector<std::string> texts;
    // IDOK is neither IDYES nor IDNO, so a test that expects a yes/no question sets the answer
    // first. It may be changed between two boxes of one test, as the host delete test does.
    int answer = IDOK;
    int present(const kv::ui::MessageRequest& r) override
    {
        // Caption and text are joined with a colon, so one expected string such as "情報:..." or
        // "警告:..." checks the kind of the box as well as its words.
        texts.push_back(r.caption + ":" + r.text);
        return answer;
    }
};

// Answers modal dialogs for the length of a scope. The hook lambdas hold references to locals of
// the test, so an MwHook is declared after those locals: it is then destroyed first, and no dialog
// can call into variables that are gone.
struct MwHook {
    explicit MwHook(std::function<void(fm::Form&)> h) { fm::setModalHook(std::move(h)); }
    ~MwHook() { fm::setModalHook({}); }
};

// Gives each test its own scripted server, settings and folder. The window keeps working on
// `settings` itself, not on a copy: tests change a field after building the window and see it
// used, and read back what the window wrote. A window must therefore not outlive the fixture.
class MainWindowFixture : public ::testing::Test {
protected:
    fs::path home;
    ScriptedServer server;
    ClientSettings settings;
    std::shared_ptr<MwPresenter> presenter = std::make_shared<MwPresenter>();
    std::shared_ptr<kv::ui::MessagePresenter> previous;

    void SetUp() override
    {
        // The process id keeps test programs that run at the same time apart. Tests of one process
        // get the same path one after the other, which works because TearDown removes the folder.
        home = fs::temp_directory_path() / ("qvftp_main_" + std::to_string(::getpid()));
        fs::create_directories(home);
        // The presenter is shared by the whole process, so the one in place before is kept and put
        // back in TearDown.
        previous = kv::ui::setMessagePresenter(presenter);
        server.addFolder("/a");
        server.addFolder("/a/b");
        server.addFolder("/a/b/c");
        server.addFolder("/a/b/c/d");
        server.addFile("/a/b/c/x.txt", "x");
        server.addFile("/a/top.txt", "t");
        server.addFolder("/site");
        // "/site" is the managed site of these tests: a window connected to it or below it is
        // expected in Tavrin mode, whereas "/a" gives the normal mode.
        server.addFile("/site/$IndexInfo.txt", "i");
        // The add list starts with a line of its own, so that a test can tell appending ("old"
        // still first) from replacing.
        server.addFile("/site/$IndexAdd.txt", "old\r\n");
    }
    // Runs after the test body, when the windows held in its locals are already gone, so nothing
    // is still using the folder or the presenter at this point.
    void TearDown() override
    {
        kv::ui::setMessagePresenter(previous);
        fs::remove_all(home);
    }
    // Builds a line of the host list through lineFromInput, so that its format is the client's
    // own. An empty `port` means the scripted server's port, which differs from run to run. The
    // tests that look for a masked or scrambled password count on the login "alice" and "secret"
    // given here.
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
        // Opened in binary so that the "\r\n" below reaches the disk as written. Opening
        // truncates, so a call replaces the list of an earlier case, and an empty vector leaves an
        // empty file.
        std::ofstream out(home / "TavrinHost.csv", std::ios::binary);
        for (const auto& l : lines)
            out << l << "\r\n";
    }
    // A window connected to `folder` of the host "サイト", listed.
    std::unique_ptr<MainWindow> connected(const std::string& folder, bool full = true)
    {
        // The list is rewritten to this one host, and hst.name is set before the window is built,
        // because connectBtnClick takes the host named there. Subfolders and files a test wants
        // listed must be on the server before this call.
        writeHosts({hostLine("サイト", folder)});
        settings.hst.name = "サイト";
        auto w = std::make_unique<MainWindow>(settings, home, full);
        w->settleMs = 0;
        w->formActivate();
        w->connectBtnClick();
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one. After a failure here the caller still gets a window, only
        // without a listing.
        EXPECT_TRUE(w->connectedAndListed());
        return w;
    }
    // Finds a row by the caption shown, which can differ from the name on the server:
    // "pic$!D7.tif" is looked up as "pic.tif". Returns null when no row has the caption.
    static fm::ListItem* row(MainWindow& w, const std::string& caption)
    {
        auto& list = w.form().get<fm::ListView>("FileList");
        // Rows count from 1, so the loop runs up to and including count().
        for (int i = 1; i <= list.count(); ++i)
            if (list.item(i)->text == caption)
                return list.item(i);
        return nullptr;
    }
    // Makes exactly these rows selected, as clicks with Ctrl would.
    static void select(MainWindow& w, const std::vector<std::string>& captions)
    {
        // Works in two steps: the selection is emptied and the commands recomputed, then the
        // wanted rows are clicked with Ctrl, which adds a row instead of replacing the selection.
        // An empty `captions` stops after the first step and so means "nothing selected".
        auto& list = w.form().get<fm::ListView>("FileList");
        for (int i = 1; i <= list.count(); ++i)
            list.setSelected(*list.item(i), false);
        // A click on the list's empty space.
        w.updateItemCommands();
        for (const auto& c : captions) {
            fm::ListItem* it = row(w, c);
            // EXPECT does not leave the function, so the null check below is still needed: a
            // missing caption is reported and skipped, and the other rows are still clicked.
            EXPECT_NE(it, nullptr) << c;
            if (it)
                list.clickItem(it, fm::kCtrlMask);
        }
    }
    // Gives one digit per name, in the order asked, so a whole group of commands is compared at
    // once: {"UpLoadBtn", "UpLoadMenu"} with both enabled gives "11".
    static std::string enabledOf(MainWindow& w, const std::vector<std::string>& names)
    {
        std::string out;
        for (const auto& n : names) {
            bool on = false;
            // Tool bar buttons are looked up in the bar itself. When it has no button of that
            // name, the name is taken for a control or menu of the form, so a test can mix both
            // kinds in one list.
            if (fm::ToolbarButton* b = w.form().get<fm::Toolbar>("Panel1").button(n))
                on = b->enabled;
            else
                on = w.form().get<fm::Control>(n).enabled();
            out += on ? '1' : '0';
        }
        return out;
    }
    // The tests count the status panels from 0 and the control from 1: panel(w, 0) is the
    // connection text, panel(w, 1) the mode.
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
    // "/a/b/c" lists its own subfolder too, so the chain ends in "d". "/a/b/zz" lacks its last
    // level: the window stays connected but stands in "/a" with the error in the status bar.
    // "/nowhere/b" fails at the first level and is not connected. "/site" lists nothing, as its
    // two index files are not shown.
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
        // Before connecting, the tree holds just the host node, already selected. The folder nodes
        // checked below therefore come from the connection.
        ASSERT_EQ(tree.roots().size(), 1u);
        ASSERT_EQ(tree.selectedItem(), tree.roots().front());
        w.form().get<fm::CommandButton>("ConnectBtn").fireClick();
        EXPECT_EQ(w.connectedAndListed(), c.connected);
        EXPECT_EQ(w.ftp().Connected(), c.connected);
        // A chain of single children: for "/" the root has two listed folders side by side.
        std::string nodes;
        // Goes down to the first child, else on to the next sibling, and ends when a node has
        // neither. For "/" that is "a", which has no children yet, then its sibling "site", giving
        // "a/site". It does not climb back up, so siblings of a node that has children would not
        // be seen.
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
        // ConnectBtn works both ways: clicked while connected, it takes the connection down. The
        // case that failed to connect has nothing to take down and skips this.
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
        // Just the case left unconnected raises a box. "/a/b/zz" also has the folder error, but
        // there it stands in the status bar and no box comes up.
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
    // "0" and "65536" lie just outside the port range 1 to 65535, and "2x" starts like a number
    // but is none. Each row names the part of the settings the message must point at.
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
        // Set after the window was built: the window has to read the host from the shared settings
        // at the time of connecting. connectCommon is called directly, so neither a host list nor
        // a tree click is involved.
        settings.hst.address = c.address;
        settings.hst.port = c.port;
        settings.hst.folder = "/";
        EXPECT_EQ(w.connectCommon(true), -1);
        EXPECT_EQ(presenter->texts,
                  std::vector<std::string>{"情報:接続情報の設定内容に誤りがあります（" + c.message + "）。設定し直してください。"});
        EXPECT_EQ(panel(w, 0), "");
    }
    // The refusals came from the checks alone: over all the cases the scripted server received no
    // command.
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
        // Each round starts without a host list, which is what makes the window open the add
        // dialog. The server lives through both rounds, so its commands are counted from
        // `commandsBefore` rather than from zero.
        fs::remove(home / "TavrinHost.csv");
        const std::size_t commandsBefore = server.commands().size();
        int shown = 0;
        // The dialog runs inside formActivate, so this hook has to fill it in and press a button
        // before that call can return. The first check shows that it opens empty and does not
        // offer the remembered name.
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
        // A name that is in no list. Saving without connecting must clear it (see the end of the
        // loop), and connecting must replace it with the new host's name.
        settings.hst.name = "前のホスト";
        MainWindow w(settings, home, false);
        w.settleMs = 0;
        w.formActivate();
        // A window is activated many times in its life. The second call must not open the dialog
        // again, which the count of 1 proves.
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
            // "ButtonChange" only saves: the host is in the file and in the tree, but no command
            // has gone to the server since the round began.
            EXPECT_EQ(settings.hst.name, "");
            EXPECT_EQ(server.commands().size(), commandsBefore);
        }
    }
}

TEST_F(MainWindowFixture, DeletingAHostForgetsItsSlotAndRenumbersTheRest)
{
    // The three hosts take the numbers 0, 1 and 2. The interactive slot points at the first and
    // the image slot at the third, so one deletion shows both effects: the first slot loses its
    // host and the other has to move up.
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
    // dialogHost() returns a reference; writing to it does what opening the host pop-up on that
    // node would do. It names the host the next command acts on.
    w.dialogHost() = "一";
    w.connectDelPopClick();
    // With the answer No, the list still has its three lines; the same command is then repeated
    // with Yes.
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
    // "三" was number 2. With number 0 gone it stands at 1, and the remembered slot must follow, or
    // it would point past the end of a list of two.
    EXPECT_EQ(settings.image.number, 1);
}

// The File menu's host commands: with no tree selection they only say so; with a host
// selected they edit or delete that host (not the one the window last named), and the new-host
// command opens an empty dialog.
TEST_F(MainWindowFixture, HostMenuItemsActOnTheSelectedHost)
{
    writeHosts({hostLine("一", "/a"), hostLine("二", "/a")});
    MainWindow w(settings, home, true);
    w.formActivate();
    auto& tree = w.form().get<fm::TreeView>("DirTree");
    tree.setSelectedItem(nullptr);
    std::vector<std::string> dialogs;
    std::vector<int> tlsShown;
    // Switches what the hook does, so that one hook serves the whole test. It is set back to false
    // after the one dialog that is to be saved.
    bool requireTls = false; // tick the TLS box and save, instead of cancelling
    MwHook hook([&](fm::Form& f) {
        // Name and TLS box are recorded before the hook touches the dialog, so the lists hold what
        // a person would see on opening it.
        dialogs.push_back(f.get<fm::TextBox>("EditHost").text());
        tlsShown.push_back(f.get<fm::CheckBox>("CheckBoxTls").value());
        if (requireTls) {
            f.get<fm::CheckBox>("CheckBoxTls").setValue(1);
            f.get<fm::CommandButton>("ButtonChange").fireClick();
        } else {
            f.get<fm::CommandButton>("CancelBtn").fireClick();
        }
    });
    // With nothing selected, both commands must answer with the same box and open no dialog; that
    // is why `dialogs` is still empty after the loop.
    for (const char* item : {"ConnectInfChgMenu", "ConnectInfDelMenu"}) {
        SCOPED_TRACE(item);
        presenter->texts.clear();
        w.form().get<fm::Menu>(item).fireClick();
        ASSERT_EQ(presenter->texts.size(), 1u);
        EXPECT_EQ(presenter->texts[0], "情報:ホストが選択されていません。ホストを選択してください。");
    }
    EXPECT_TRUE(dialogs.empty());

    fm::Node* second = nullptr;
    for (fm::Node* n : tree.roots())
        if (n->text == "二")
            second = n;
    ASSERT_NE(second, nullptr);
    tree.setSelectedItem(second);
    // Points the window at the other host on purpose: the dialog must still open for "二", since
    // the tree's selection decides.
    w.dialogHost() = "一";
    w.form().get<fm::Menu>("ConnectInfChgMenu").fireClick();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], "二");
    w.form().get<fm::Menu>("NewConnectInf").fireClick();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1], "");

    // The TLS box is the server's setting: saved with the host, shown ticked the next time.
    const auto port = static_cast<std::uint16_t>(server.port());
    EXPECT_FALSE(kv::ftp::tlsRequired("127.0.0.1", port));
    requireTls = true;
    tree.setSelectedItem(second);
    w.form().get<fm::Menu>("ConnectInfChgMenu").fireClick();
    requireTls = false;
    EXPECT_TRUE(kv::ftp::tlsRequired("127.0.0.1", port));
    tree.setSelectedItem(second);
    w.form().get<fm::Menu>("ConnectInfChgMenu").fireClick();
    // Four dialogs were opened: change, new, change with the box ticked, change again. The third
    // counts as 0 because the hook reads the box before ticking it; just the fourth finds it
    // ticked.
    EXPECT_EQ(tlsShown, (std::vector<int>{0, 0, 0, 1}));
    // The requirement is kept under address and port, not under the host's name, so it is taken
    // back here before another test's server can get the same port.
    kv::ftp::setTlsRequired("127.0.0.1", port, false);

    tree.setSelectedItem(second);
    presenter->texts.clear();
    presenter->answer = IDYES;
    w.form().get<fm::Menu>("ConnectInfDelMenu").fireClick();
    ASSERT_FALSE(presenter->texts.empty());
    // The deleted host is the selected "二", although dialogHost() was last written with "一" by
    // this test; the line left in the file confirms it.
    EXPECT_EQ(presenter->texts[0], "警告:'二'を削除しますか？");
    const auto lines = readHostLines(home / "TavrinHost.csv");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(hostLineName(lines[0]), "一");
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
    // Calling timer2Timer by hand brought the animation up as a slow attempt would. selectHost
    // returns 0 when connected and listed, and by then the animation has to be gone.
    ASSERT_EQ(w.selectHost("サイト"), 0);
    EXPECT_FALSE(w.animationShown());
    // The two boxes collect the lines for the site: infoBox those for "$IndexAdd.txt", infoBox2
    // those for "$IndexDel.txt". The file name passed to sendIndexRequest picks the box.
    w.infoBox = {"add,one.htm", "add,two.htm"};
    w.infoBox2 = {"del,three.htm"};
    EXPECT_TRUE(w.sendIndexRequest("$IndexAdd.txt"));
    EXPECT_TRUE(w.sendIndexRequest("$IndexDel.txt"));
    // The add list already existed with "old", so the two lines go behind it. The delete list did
    // not exist and is created with its one line. Each line ends in "\r\n".
    EXPECT_EQ(server.file("/site/$IndexAdd.txt"), "old\r\nadd,one.htm\r\nadd,two.htm\r\n");
    EXPECT_EQ(server.file("/site/$IndexDel.txt"), "del,three.htm\r\n");
    EXPECT_FALSE(fs::exists(home / "$IndexAdd.txt"));
    EXPECT_FALSE(fs::exists(home / "$IndexDel.txt"));
    const auto cmds = server.commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "TYPE A"), cmds.end());
}

TEST_F(MainWindowFixture, TheWindowIsSeenByASecondStart)
{
    // CI runs every test with one shared per-user folder, where other tests' main windows come and
    // go: this one looks only at windows of a private folder of its own.
    const char* shared = std::getenv("KELVARA_HOME");
    // Copied into a string, because the pointer getenv returns need not stay valid once setenv has
    // changed the variable.
    const std::string saved = shared ? shared : "";
    const fs::path own = home / "own-home";
    fs::create_directories(own);
    ::setenv("KELVARA_HOME", own.c_str(), 1);
    // Puts the variable back however the test ends, a failed assertion included. `had` tells a
    // variable that was not set from one that was set to empty text: the first is removed again,
    // the second restored.
    struct Restore {
        std::string value;
        bool had;
        ~Restore() { had ? ::setenv("KELVARA_HOME", value.c_str(), 1) : ::unsetenv("KELVARA_HOME"); }
    } restore{saved, shared != nullptr};
    EXPECT_FALSE(isSecondInstance());
    {
        MainWindow w(settings, home, true);
        EXPECT_EQ(w.form().caption(), kMainCaptionFull);
        EXPECT_TRUE(isSecondInstance());
    }
    // The window is found exactly as long as it exists: not before it was built, found inside the
    // block, and not after the block's end destroyed it.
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
        // The text is copied while the dialog is open and compared after runOverwriteDialog has
        // returned, when the form can no longer be asked. An empty button name sends key 27, Esc,
        // which must give the same result as the cancel button.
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
        // A text from an earlier transfer in the shared view. The window must start with an empty
        // byte counter all the same.
        view.transByte = "left over";
        ProgressWindow w(view);
        w.show();
        EXPECT_EQ(w.form().caption(), c.caption);
        EXPECT_EQ(w.form().get<fm::Label>("Label1").caption(), c.label);
        EXPECT_EQ(w.form().get<fm::Label>("TransByte").caption(), "");
    }

    // A file of 3 GB moved: the bar of twice its size still fits and keeps its proportion.
    ProgressView view;
    // A move passes the bytes twice, once in each direction, so the bar stands for 6 GB here. Both
    // 3 GB and 6 GB exceed a signed 32-bit integer, so the bar needs a scale smaller than bytes;
    // max() staying positive shows that it did not overflow.
    view.kind = kMove;
    view.mode = kLargeFile;
    view.size = 3ull << 30;
    std::vector<bool> cancels;
    ProgressWindow w(view, [&](bool showing) { cancels.push_back(showing); });
    w.show();
    w.startNewTransfer(false);
    // The flag tells the two halves apart: false is the first pass over the file, true the second.
    // After a full first half, 1 GB of the second makes 4 of 6 GB.
    w.progress(3ull << 30, false);
    w.startNewTransfer(true);
    w.progress(1ull << 30, true);
    auto& bar = w.form().get<fm::ProgressBar>("ProgressBar1");
    EXPECT_GT(bar.max(), 0);
    // Checks the proportion without knowing the bar's scale: value * 3 / max is 4 * 3 / 6 = 2. The
    // product is taken in 64 bits so that the check itself cannot overflow.
    EXPECT_EQ(std::int64_t(bar.value()) * 3 / bar.max(), 2); // 4 of 6 GB
    // The counter shows the current half only, in KB: 1 GB is 1048576 KB and 3 GB is 3145728 KB.
    EXPECT_EQ(w.form().get<fm::Label>("TransByte").caption(), "1048576／3145728KB");

    w.form().get<fm::CommandButton>("CancelBtn").fireClick();
    EXPECT_TRUE(w.cancelRequested());
    // One click gives one call of the callback, with true because the window was showing. The
    // button is then disabled, so a second click cannot ask again.
    EXPECT_EQ(cancels, std::vector<bool>{true});
    EXPECT_EQ(w.form().caption(), "キャンセル中");
    EXPECT_EQ(w.form().get<fm::Label>("Label1").caption(), "キャンセルしています。");
    EXPECT_FALSE(w.form().get<fm::CommandButton>("CancelBtn").enabled());
}

// The transfer's progress window stands over the client's window that started the transfer, not
// at the screen's top left where a window nobody placed lands without a window manager.
TEST(TransferWindows, ProgressWindowStandsOverTheClientsWindow)
{
    // Any active top-level window will do as the client here; a plain QMainWindow keeps the test
    // free of a connection. It has to be shown and made active before the progress window is.
    QMainWindow client;
    client.setGeometry(260, 180, 700, 520);
    client.show();
    QApplication::setActiveWindow(&client);
    ProgressView view;
    view.kind = kDownload;
    ProgressWindow w(view);
    w.show();
    const QRect at = w.form().window()->frameGeometry();
    // Compares the centres of the two frames. The few pixels of tolerance take up rounding when
    // the sizes are halved.
    EXPECT_LE((at.center() - client.frameGeometry().center()).manhattanLength(), 4) << at.x() << "," << at.y();
    w.close();
}

} // namespace

namespace {

// Reads a whole file as bytes. A file that does not exist gives an empty string and not an error,
// so a test can call this repeatedly until a file appears.
std::string mwFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(MainWindowFixture, TransferTypeButtonsAndMenuItemsMoveTogether)
{
    kv::ui::testing::Driver d;
    settings.trans = 1;
    MainWindow w(settings, home, true);
    auto& bar = w.form().get<fm::Toolbar>("Panel1");
    // Writes the whole state as one string: a digit for each of the three buttons, one for each of
    // the three menu items, then the setting. "010010:1" means the binary button down, the binary
    // item checked and the setting 1.
    const auto state = [&] {
        std::string s;
        for (const char* b : {"ASCIIButton", "BinaryButton", "AutoButton"})
            s += char('0' + bar.button(b)->value);
        for (const char* m : {"ToolsASCII", "ToolsBinary", "ToolsAuto"})
            s += w.form().get<fm::Menu>(m).checked() ? '1' : '0';
        return s + ":" + std::to_string(settings.trans);
    };
    EXPECT_EQ(state(), "010010:1");
    // The choice is made in turn from the bar and from the menu, and both groups and the setting
    // must agree after each. A second button left down or a second item left checked would show as
    // an extra 1.
    EXPECT_TRUE(d.pressButton(w.form(), "Panel1", "AutoButton"));
    EXPECT_EQ(state(), "001001:2");
    EXPECT_TRUE(d.clickMenu(w.form(), "ToolsASCII"));
    EXPECT_EQ(state(), "100100:0");
    // Pressing the button that is down keeps it down.
    EXPECT_TRUE(d.pressButton(w.form(), "Panel1", "ASCIIButton"));
    EXPECT_EQ(state(), "100100:0");
    EXPECT_TRUE(d.clickMenu(w.form(), "ToolsBinary"));
    EXPECT_EQ(state(), "010010:1");
}

TEST_F(MainWindowFixture, RegistrationTargetModeOffersOnlyChoosingATarget)
{
    struct Case {
        bool full;
        const char* caption;
        // menus File1 and Tool1, ConnectBtn, delete and help buttons, the host pop-up's delete
        std::string shown;
    };
    // The two modes are exact opposites here: what full mode shows, the target mode hides, and the
    // help button appears just where the menus are missing.
    const Case cases[] = {{true, kMainCaptionFull, "111101"}, {false, kMainCaption, "000010"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        MainWindow w(settings, home, c.full);
        auto& f = w.form();
        auto& bar = f.get<fm::Toolbar>("Panel1");
        std::string shown;
        shown += f.get<fm::Menu>("File1").visible() ? '1' : '0';
        shown += f.get<fm::Menu>("Tool1").visible() ? '1' : '0';
        shown += f.get<fm::CommandButton>("ConnectBtn").visible() ? '1' : '0';
        shown += bar.button("DeleteBtn")->visible ? '1' : '0';
        shown += bar.button("HelpButton")->visible ? '1' : '0';
        shown += f.get<fm::Menu>("ConnectDelPop").visible() ? '1' : '0';
        EXPECT_EQ(f.caption(), c.caption);
        EXPECT_EQ(shown, c.shown);
    }
}

// The list's pop-up with one file selected, as the right button shows it: the registration-target
// mode offers no downloads and no clipboard items, the full mode all of them.
TEST_F(MainWindowFixture, ListPopupOfEachModeOffersItsItems)
{
    struct Case {
        bool full;
        // ダウンロード, 保存先指定ダウンロード, both clipboard items, アップロード: shown and enabled
        std::string offered;
    };
    const Case cases[] = {{true, "11111"}, {false, "00001"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full ? "full mode" : "registration-target mode");
        server.addFile("/a/a.txt", "a");
        auto w = connected("/a", c.full);
        // Set before select() recomputes the commands, because a download command can be off
        // merely for want of a download folder. The differences seen below then come from the mode
        // alone.
        w->currentHost().download = home.string();
        select(*w, {"a.txt"});
        auto& list = w->form().get<fm::ListView>("FileList");
        std::string offered;
        // The hook gets the pop-up in place of the screen and reads its items as they are at that
        // moment. An item that is not in the menu counts as not offered, the same as one that is
        // hidden or disabled.
        fm::setPopupHook([&](fm::Menu& m) {
            for (const char* name : {"DCopyItem", "CopyItem", "CopyNameItem", "CopyPathItem", "PasteFromItem"}) {
                bool on = false;
                for (const fm::Menu* item : m.items())
                    if (item->name() == name)
                        on = item->visible() && item->enabled();
                offered += on ? '1' : '0';
            }
        });
        list.on.mouseDown(list, 2, 0, 0, 0);
        // The hook holds a reference to `offered`, which ends with this round, so it is taken out
        // before that.
        fm::setPopupHook({});
        EXPECT_EQ(offered, c.offered);
    }
}

// 保存先指定ダウンロード's save dialog, the first time (no folder chosen before): it opens in the
// host's download folder, or in the person's home folder when the host has none; never in
// whatever folder the process happened to start in.
TEST_F(MainWindowFixture, SaveDialogStartsInTheDownloadOrHomeFolder)
{
    const fs::path downloads = home / "downloads";
    fs::create_directories(downloads);
    const char* homeEnv = std::getenv("HOME");
    ASSERT_NE(homeEnv, nullptr);
    struct Case {
        const char* name;
        std::string download;
        std::string opensIn;
    };
    const Case cases[] = {{"host with a download folder", downloads.string(), downloads.string()},
                          {"host without one", "", homeEnv}};
    server.addFile("/a/a.txt", "a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver for each case, so that its list of file dialogs starts empty and the one
        // request found below belongs to this case.
        kv::ui::testing::Driver d;
        auto w = connected("/a");
        w->currentHost().download = c.download;
        select(*w, {"a.txt"});
        // The answer is given before the click, because the dialog runs inside it. Cancelling is
        // enough: the request with its start folder has been recorded, and no file is fetched.
        d.dialogs().cancelFile();
        ASSERT_TRUE(d.clickMenu(w->form(), "DownLoadMenu"));
        ASSERT_EQ(d.dialogs().fileRequests.size(), 1u);
        // Compared as paths and not as strings, so that a doubled separator makes no difference.
        EXPECT_EQ(fs::path(d.dialogs().fileRequests.front().initDir), fs::path(c.opensIn));
    }
}

// A server that took TLS before and now refuses it (the scripted server has no TLS) is used in
// the clear only after the user says so; No leaves it unconnected with no further box.
TEST_F(MainWindowFixture, AServerThatDroppedTlsIsAskedAboutBeforeTheClear)
{
    writeHosts({hostLine("サイト", "/a")});
    // Marks this address and port as having offered TLS before. The mark stays through both
    // rounds, so the question has to come again in the second.
    ASSERT_TRUE(kv::ftp::noteTlsSeen("127.0.0.1", server.port()));
    // No comes first, Yes second, on one server. The count of PASS commands after the loop covers
    // both rounds: exactly one means that the refused round did not send the password.
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "yes" : "no");
        presenter->texts.clear();
        presenter->answer = answer;
        settings.hst.name.clear();
        MainWindow w(settings, home, true);
        w.settleMs = 0;
        w.formActivate();
        auto& tree = w.form().get<fm::TreeView>("DirTree");
        ASSERT_FALSE(tree.roots().empty());
        tree.clickNode(tree.roots().front());
        EXPECT_EQ(w.connectedAndListed(), answer == IDYES);
        // One box in either case. After No, an additional box about the failed connection would
        // make it two.
        ASSERT_EQ(presenter->texts.size(), 1u) << presenter->texts.back();
        EXPECT_NE(presenter->texts[0].find("暗号化せずに接続しますか？"), std::string::npos) << presenter->texts[0];
    }
    const auto commands = server.commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.starts_with("PASS"); }), 1)
        << "the password went only after Yes";
    // The mark is the per-user folder's: another test's server may get this port later.
    std::error_code ec;
    // The error_code form does not throw when the file is missing.
    fs::remove(kv::paths::configDir() / "ftp-tls-seen", ec);
}

// The version dialog from the Help menu in full mode and from the tool bar's button in the
// registration-target mode, where the menus are hidden.
TEST_F(MainWindowFixture, VersionDialogFromTheHelpMenuAndTheButton)
{
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full mode" : "default mode");
        MainWindow w(settings, home, full);
        int shown = 0;
        // Closes whichever dialog opens, but counts only one with the right caption; a wrong
        // dialog would leave the count at 0 and not hang the test.
        MwHook hook([&](fm::Form& f) {
            if (f.caption() == "バージョン情報")
                ++shown;
            f.get<fm::CommandButton>("ButtonSetOK").fireClick();
        });
        if (full) {
            auto& item = w.form().get<fm::Menu>("HelpInfometion");
            EXPECT_EQ(item.caption(), "バージョン情報(&A)");
            item.fireClick();
        } else {
            EXPECT_TRUE(w.form().get<fm::Toolbar>("Panel1").press("VerButton"));
        }
        EXPECT_EQ(shown, 1);
    }
}

// A host is connected by clicking it, in both modes (the default mode has no 接続 button and no
// menus): a click on another host moves the connection there, and one that cannot be reached
// leaves 接続 available for another try.
TEST_F(MainWindowFixture, ClickOnAHostConnectsToIt)
{
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full mode" : "default mode");
        // A port nobody listens on: a server started and ended at once.
        std::uint16_t closedPort = 0;
        {
            ScriptedServer gone;
            // The port was really in use a moment ago, and the end of this block closes the
            // server. Connecting to it is then refused, where a made-up number might belong to
            // some other program.
            closedPort = gone.port();
        }
        writeHosts({hostLine("サイト", "/a"), hostLine("別サイト", "/site"),
                    hostLine("不通", "/", std::to_string(closedPort))});
        settings.hst.name.clear();
        MainWindow w(settings, home, full);
        w.settleMs = 0;
        w.formActivate();
        // formActivate alone must not connect: no host is named in the settings, and each
        // connection below has to come from a click.
        ASSERT_FALSE(w.connectedAndListed()) << "no connection at the start without Auto";
        auto& tree = w.form().get<fm::TreeView>("DirTree");
        const auto host = [&](const std::string& name) {
            for (fm::Node* n : tree.roots())
                if (n->text == name)
                    return n;
            // The cast gives both return statements the same type, which a lambda without a
            // written return type needs.
            return static_cast<fm::Node*>(nullptr);
        };
        tree.clickNode(host("サイト"));
        EXPECT_TRUE(w.connectedAndListed());
        EXPECT_EQ(w.currentFolder(), "/a");
        EXPECT_NE(row(w, "top.txt"), nullptr);
        tree.clickNode(host("別サイト"));
        EXPECT_TRUE(w.connectedAndListed());
        EXPECT_EQ(w.currentHost().name, "別サイト");
        EXPECT_EQ(w.currentFolder(), "/site");
        // Clicking the unreachable host gives up the working connection first, so the window ends
        // unconnected and does not fall back to "別サイト".
        tree.clickNode(host("不通"));
        EXPECT_FALSE(w.connectedAndListed());
        if (full) {
            EXPECT_EQ(enabledOf(w, {"ConnectBtn"}), "1") << "接続 takes the host picked after the start";
        }
    }
}

TEST_F(MainWindowFixture, KeysReachTheirCommandsOnlyWhenEnabled)
{
    struct Case {
        const char* name;
        std::vector<std::string> selected;
        int qtKey, qtModifiers;
        bool textPage;
        // deletes, renames, helps, rows selected afterwards, listings added
        int deletes, renames, helps, selectedAfter, lists;
    };
    // "/a/b/c" lists two rows, "d" and "x.txt", hence 2 after select all. The counts of commands
    // prove the "off" rows: the key is sent, but neither a delete nor a rename arrives. Only F5
    // may add a listing.
    const Case cases[] = {
        {"select all", {}, Qt::Key_A, Qt::ControlModifier, false, 0, 0, 0, 2, 0},
        {"rename one", {"x.txt"}, Qt::Key_F2, 0, false, 0, 1, 0, 1, 0},
        {"rename several: off", {"d", "x.txt"}, Qt::Key_F2, 0, false, 0, 0, 0, 2, 0},
        {"delete", {"x.txt"}, Qt::Key_Delete, 0, false, 1, 0, 0, 1, 0},
        {"delete on the text page: off", {"x.txt"}, Qt::Key_Delete, 0, true, 0, 0, 0, 1, 0},
        {"delete without a selection: off", {}, Qt::Key_Delete, 0, false, 0, 0, 0, 0, 0},
        {"help", {}, Qt::Key_F1, 0, false, 0, 0, 1, 0, 0},
        {"refresh", {}, Qt::Key_F5, 0, false, 0, 0, 0, 0, 1},
    };
    kv::ui::testing::Driver d;
    auto w = connected("/a/b/c");
    int deletes = 0, renames = 0;
    // Counters take the place of the real commands, so "x.txt" is still on the server for the
    // cases that follow.
    w->deleteCommand = [&] { ++deletes; };
    w->renameCommand = [&] { ++renames; };
    // The help file is looked for beside the program, so this path decides the name expected in
    // the help case.
    w->programFile = home / "qv_ftp";
    auto& list = w->form().get<fm::ListView>("FileList");
    auto& pages = w->form().get<fm::PageControl>("FileListControl");
    const auto listings = [&] {
        const auto cmds = server.commands();
        // Counts the listings asked of the server so far; the difference around one key tells
        // whether that key caused one.
        return std::count_if(cmds.begin(), cmds.end(), [](const std::string& c) { return c.starts_with("LIST"); });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deletes = renames = 0;
        d.help().shown.clear();
        // The page is changed before the rows are selected: on the text page the row stays
        // selected, and Delete must do nothing even so.
        pages.setActivePage(&w->form().get<fm::TabSheet>(c.textPage ? "TextSheet" : "FileSheet"));
        select(*w, c.selected);
        const auto before = listings();
        d.key(list, c.qtKey, c.qtModifiers);
        EXPECT_EQ(deletes, c.deletes);
        EXPECT_EQ(renames, c.renames);
        ASSERT_EQ(int(d.help().shown.size()), c.helps);
        if (c.helps) {
            EXPECT_EQ(d.help().shown[0].helpFile, (home / "Qv_Ftp.hlp").string());
            EXPECT_EQ(d.help().shown[0].command, HELP_FINDER);
        }
        int selectedAfter = 0;
        for (int i = 1; i <= list.count(); ++i)
            selectedAfter += list.item(i)->selected();
        EXPECT_EQ(selectedAfter, c.selectedAfter);
        EXPECT_EQ(listings() - before, c.lists);
    }
    // Refresh shows what the server holds now.
    server.addFile("/a/b/c/new.txt", "n");
    d.key(list, Qt::Key_F5);
    EXPECT_NE(row(*w, "new.txt"), nullptr);
    // Disconnected, the keys of server commands do nothing.
    w->toolsDisconnectClick();
    // Taken after the disconnect. Equal counts at the end mean that neither key reached the
    // server.
    const auto before = listings();
    d.key(list, Qt::Key_F5);
    d.key(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(listings(), before);
}

TEST_F(MainWindowFixture, TreeFocusAndListSelectionSetTheItemCommands)
{
    auto w = connected("/a/b/c");
    // In pairs: open, download, delete, rename. The digits of the cases follow this order, so
    // "11101111" is everything but DirDloadBtn, which is off because the host has no download
    // folder.
    const std::vector<std::string> cmds = {"OpenButton", "OpenMenu", "DownLoadBtn", "DirDloadBtn",
                                           "DeleteBtn",  "DeleteMenu", "ReNameFile", "ReNameMenu"};
    auto& tree = w->form().get<fm::TreeView>("DirTree");
    struct Case {
        const char* name;
        std::vector<std::string> selected;
        int focus; // 0 a click in the list, 1 the tree gains the focus, 2 the tree loses it
        std::string enabled;
    };
    // A folder in the selection leaves just the two delete commands, "00001100". Entering the tree
    // on a folder node gives "00001110": delete and ReNameFile, but not ReNameMenu. Leaving the
    // tree brings back what the list's selection allows.
    const Case cases[] = {
        {"one file; no download folder", {"x.txt"}, 0, "11101111"},
        {"a folder with a file", {"d", "x.txt"}, 0, "00001100"},
        {"tree entered on a folder node", {"x.txt"}, 1, "00001110"},
        {"tree left without a selection", {}, 2, "00000000"},
        {"tree left with a file selected", {"x.txt"}, 2, "11101111"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // select() sets the commands from the list first; the focus change that follows must then
        // override them or restore them.
        select(*w, c.selected);
        if (c.focus == 1)
            w->dirTreeEnter();
        else if (c.focus == 2)
            w->dirTreeExit();
        EXPECT_EQ(enabledOf(*w, cmds), c.enabled);
    }
    // On a host node the tree's focus changes nothing.
    fm::Node* folderNode = tree.selectedItem();
    select(*w, {"x.txt"});
    tree.setSelectedItem(tree.roots().front());
    w->dirTreeEnter();
    // The row was selected while the folder node was current, and moving to the host node and
    // entering the tree leaves those commands as they were. Only the explicit updateItemCommands
    // below takes the host node into account.
    EXPECT_EQ(enabledOf(*w, cmds), "11101111");
    // A host with a download folder offers the folder download; on the host node open, delete
    // and rename stay off whatever the list holds.
    w->currentHost().download = "/tmp";
    w->updateItemCommands();
    // On the host node with a download folder the two download commands are the ones left on. Back
    // on the folder node, with "x.txt" still selected, all eight are on.
    EXPECT_EQ(enabledOf(*w, cmds), "00110000");
    tree.setSelectedItem(folderNode);
    w->updateItemCommands();
    EXPECT_EQ(enabledOf(*w, cmds), "11111111");
}

TEST_F(MainWindowFixture, TopFolderOfAManagedSiteRefusesChanges)
{
    // Created before connecting, since the rows and the tree nodes come from the listing made
    // then.
    server.addFolder("/site/sub");
    server.addFile("/site/a.txt", "a");
    settings.tavrin = 1;
    auto w = connected("/site");
    ASSERT_TRUE(w->site().tavrin);
    const std::vector<std::string> cmds = {"UpLoadBtn", "UpLoadMenu", "DeleteBtn", "ReNameFile", "NewDirMenu"};
    select(*w, {"a.txt"});
    // At the site's top just the last command, making a new folder, is offered, although a file is
    // selected that could otherwise be deleted.
    EXPECT_EQ(enabledOf(*w, cmds), "00001") << "upload, delete and rename stay off at the top folder";
    // One level down the same commands come back.
    auto& tree = w->form().get<fm::TreeView>("DirTree");
    fm::Node* sub = nullptr;
    // The children of a node form a chain of siblings, walked with next(); the node is needed here
    // because the tree is clicked by node and not by name.
    for (fm::Node* n = tree.selectedItem()->child(); n; n = n->next())
        if (n->text == "sub")
            sub = n;
    ASSERT_NE(sub, nullptr);
    tree.clickNode(sub);
    EXPECT_EQ(w->currentFolder(), "/site/sub");
    EXPECT_EQ(enabledOf(*w, {"UpLoadBtn", "UpLoadMenu"}), "11");
}

TEST_F(MainWindowFixture, ModeViewAndLinkCommandsOfTheWindow)
{
    server.addFile("/site/a.txt", "a");
    server.addFile("/site/b.txt", "b");
    auto w = connected("/site");
    ASSERT_TRUE(w->site().tavrin);
    // The mode toggles and the same host is listed again.
    w->modeChangeBtnClick();
    EXPECT_FALSE(w->site().tavrin);
    EXPECT_TRUE(w->connectedAndListed());
    EXPECT_EQ(panel(*w, 1), "通常モード");
    w->modeChangeBtnClick();
    EXPECT_TRUE(w->site().tavrin);
    EXPECT_EQ(panel(*w, 1), "Tavrinモード");
    // Connected again, the site's folder is back under its host, not beside it.
    {
        const auto hosts = w->form().get<fm::TreeView>("DirTree").roots();
        // Going through the mode change twice must not add a second root. The site's folder has to
        // hang under its host node, where the commands on folders look for it.
        ASSERT_EQ(hosts.size(), 1u);
        ASSERT_NE(hosts[0]->child(), nullptr);
        EXPECT_EQ(hosts[0]->child()->text, "site");
    }

    // The link update writes the go marker at the site's top.
    w->linkButtonClick();
    // The marker is one blank and a line end. Uploads on a managed site are checked against the
    // same bytes in the tests below.
    EXPECT_EQ(server.file("/site/$Indexgo.txt"), " \r\n");
    EXPECT_FALSE(w->busy());

    // A view style presses its button and checks its menu item alone.
    w->viewStyleClick(2);
    // Both places that show the view style are checked, and one other item must be unchecked, so
    // that two styles cannot appear chosen together.
    EXPECT_EQ(w->form().get<fm::Toolbar>("Panel1").button("SmallBtn")->value, 1);
    EXPECT_TRUE(w->form().get<fm::Menu>("ViewSmallItem").checked());
    EXPECT_FALSE(w->form().get<fm::Menu>("ViewDetailsItem").checked());

    // The clipboard items take exactly one item.
    select(*w, {"a.txt", "b.txt"});
    EXPECT_EQ(enabledOf(*w, {"CopyNameItem", "CopyPathItem"}), "00");
    select(*w, {"a.txt"});
    EXPECT_EQ(enabledOf(*w, {"CopyNameItem", "CopyPathItem"}), "11");

    // The right button: a folder node and the list have the list's pop-up, a host node the
    // host pop-up, which then names that host for its dialogs.
    auto& tree = w->form().get<fm::TreeView>("DirTree");
    auto& list = w->form().get<fm::ListView>("FileList");
    std::vector<std::string> shown;
    fm::setPopupHook([&](fm::Menu& m) { shown.push_back(m.name()); });
    tree.on.mouseDown(tree, 2, 0, 0, 0);
    list.on.mouseDown(list, 2, 0, 0, 0);
    tree.setSelectedItem(tree.roots().front());
    // Emptied first, so that the name found at the end can only have been set by the pop-up on the
    // host node.
    w->dialogHost().clear();
    tree.on.mouseDown(tree, 2, 0, 0, 0);
    fm::setPopupHook({});
    // In order: the right button on a folder node, in the list, and on the host node. The selected
    // node decides for the tree, not the mouse position, which is 0, 0 in each call.
    EXPECT_EQ(shown, (std::vector<std::string>{"FilePopup", "FilePopup", "PopupConnectInf"}));
    EXPECT_EQ(w->dialogHost(), "サイト");
}

TEST_F(MainWindowFixture, OpenFetchesIntoTheWorkFolderAndHandsTheFileOn)
{
    server.addFile("/site/doc.htm", "<html>doc</html>");
    server.addFolder("/site/doc.files");
    server.addFile("/site/doc.files/img.gif", "GIF89a");
    server.addFolder("/site/doc.files/sub");
    server.addFile("/site/doc.files/sub/deep.txt", "deep");
    // The length is given because the first byte is a zero: built from the bare literal, the
    // string would end there and be empty.
    server.addFile("/site/plain.bin", std::string("\0\1\2", 3));
    const fs::path work = home / "~Qv_Ftp1";
    fs::create_directories(work / "doc.files");
    // Two leftovers of an earlier fetch. "stale.txt" must be gone afterwards, so the document's
    // folder is replaced and not merged; "plain.bin" must be overwritten.
    std::ofstream(work / "doc.files" / "stale.txt") << "old";
    std::ofstream(work / "plain.bin") << "earlier download";

    auto w = connected("/site");
    ASSERT_EQ(panel(*w, 1), "Tavrinモード");
    w->workFolder = work;
    std::vector<std::string> opened;
    // Takes the place of starting the program for the file, and records in which order the fetched
    // files were handed on.
    w->openLocal = [&](const std::string& p) { opened.push_back(p); };

    select(*w, {"plain.bin"});
    ASSERT_EQ(settings.trans, 0) << "the default transfer setting";
    EXPECT_TRUE(w->openMenuClick());
    EXPECT_EQ(mwFile(work / "plain.bin"), std::string("\0\1\2", 3));
    {
        // Under the default setting a name that is not among the ASCII patterns comes in binary.
        const auto cmds = server.commands();
        // Searches backwards from the end for the last fetch of the file. The next search goes on
        // in the same direction, so it finds the TYPE command nearest before that fetch, the one
        // in force for it.
        const auto retr = std::find_if(cmds.rbegin(), cmds.rend(),
                                       [](const std::string& c) { return c.starts_with("RETR") && c.ends_with("plain.bin"); });
        ASSERT_NE(retr, cmds.rend());
        const auto type = std::find_if(retr, cmds.rend(), [](const std::string& c) { return c.starts_with("TYPE"); });
        ASSERT_NE(type, cmds.rend());
        EXPECT_EQ(*type, "TYPE I");
    }
    // The list shows the page and its ".files" folder as one row with the ending ".mof". Opening
    // it fetches the page, the folder and its subfolder, and hands on just the page.
    select(*w, {"doc.mof"});
    EXPECT_TRUE(w->openMenuClick());
    EXPECT_EQ(mwFile(work / "doc.htm"), "<html>doc</html>");
    EXPECT_EQ(mwFile(work / "doc.files" / "img.gif"), "GIF89a");
    EXPECT_EQ(mwFile(work / "doc.files" / "sub" / "deep.txt"), "deep");
    EXPECT_FALSE(fs::exists(work / "doc.files" / "stale.txt"));
    EXPECT_EQ(opened, (std::vector<std::string>{(work / "plain.bin").string(), (work / "doc.htm").string()}));
    EXPECT_FALSE(w->busy());
    // The listing still shows the folder the window is in.
    EXPECT_EQ(w->currentFolder(), "/site");

    // A file gone from the server opens nothing, and the person is told the fetch failed.
    kv::ui::testing::Driver d;
    select(*w, {"plain.bin"});
    // The row's tag holds the name used on the server. Changing it makes the fetch ask for a file
    // that is not there, while the row still looks the same.
    row(*w, "plain.bin")->tag = "gone.bin";
    EXPECT_FALSE(w->openMenuClick());
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_FALSE(w->busy());
    ASSERT_EQ(d.messages().shown.size(), 1u);
    EXPECT_EQ(d.messages().shown[0].text, "ダウンロード処理は失敗しました。処理を中止します。");
    EXPECT_EQ(d.messages().shown[0].caption, "エラー");
}

TEST_F(MainWindowFixture, TextFilesDroppedOnTheNoteReplaceItsText)
{
    auto w = connected("/a");
    // The pause that lets the menu's choice arrive takes no time here.
    const double scale = fm::timeScale();
    // The scale is a setting of the whole process, so the old value is kept and put back at the
    // end.
    fm::setTimeScale(0);
    auto& note = w->form().get<fm::TextBox>("Note");
    const fs::path drops = home / "drops";
    fs::create_directories(drops);
    struct Case {
        const char* what;
        std::vector<std::string> files;
        const char* choice; // the drop menu's item
        std::string box, text;
        bool fileStays;
    };
    const Case cases[] = {
        {"copy keeps the file", {"memo.txt"}, "Copy1", "", "line 1\r\nline 2\r\n", true},
        {"a read-only file moved is loaded, then deleted", {"ro.txt"}, "Move1", "", "ro\r\n", false},
        {"the menu's cancel changes nothing", {"memo.txt"}, "Cancel1", "", "", true},
        {"two files", {"memo.txt", "ro.txt"}, "Copy1", "エラー:２つ以上のファイルは登録できません。", "", true},
        {"not a text file", {"page.htm"}, "Copy1", "エラー:テキストファイルではありません。", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(drops / "memo.txt", std::ios::binary | std::ios::trunc) << "line 1\nline 2";
        std::ofstream(drops / "page.htm", std::ios::binary | std::ios::trunc) << "<p>";
        // The other two files are written anew for each case. This one is read-only, so opening it
        // again for writing could fail; it is made only when missing, as after the move that
        // deletes it.
        if (!fs::exists(drops / "ro.txt")) {
            std::ofstream(drops / "ro.txt", std::ios::binary) << "ro";
            fs::permissions(drops / "ro.txt", fs::perms::owner_read);
        }
        note.setText("");
        presenter->texts.clear();
        // The drop asks with a pop-up menu, and the hook answers from inside it. The refused cases
        // get the same hook; for them the error box is the result that counts.
        fm::setPopupHook([&](fm::Menu& m) { m.form().get<fm::Menu>(c.choice).fireClick(); });
        std::vector<std::string> paths;
        for (const auto& f : c.files)
            paths.push_back((drops / f).string());
        w->noteFileDrop(paths);
        fm::setPopupHook({});
        EXPECT_EQ(note.text(), c.text);
        EXPECT_EQ(presenter->texts, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        // Looks at the first file of the case, which is the one moved or copied in the single-file
        // cases.
        EXPECT_EQ(fs::exists(drops / c.files.front()), c.fileStays);
    }
    fm::setTimeScale(scale);
}

TEST_F(MainWindowFixture, PasteIntoTheNoteTakesOnlyTheCharacters)
{
    kv::ui::testing::Driver d;
    // A host list, so that showing the window opens no dialog.
    writeHosts({hostLine("サイト", "/a")});
    MainWindow w(settings, home, true);
    auto& note = w.form().get<fm::TextBox>("Note");
    struct Case {
        int qtKey, qtModifiers;
        std::string text;
        int caret;
    };
    const Case cases[] = {
        {Qt::Key_V, Qt::ControlModifier, "abあいef", 4},
        {Qt::Key_Insert, Qt::ShiftModifier, "abあいef", 4},
        {Qt::Key_C, Qt::ControlModifier, "abcdef", 2},
    };
    for (const auto& c : cases) {
        // The clipboard takes ownership of the object, so a new one is made for each round and is
        // not deleted here.
        auto* mime = new QMimeData;
        // Both forms are offered. Taking the HTML one would bring bold text or the tags into the
        // note; the expected text has the two characters alone.
        mime->setHtml("<b>あい</b>");
        mime->setText("あい");
        QApplication::clipboard()->setMimeData(mime);
        note.setText("abcdef");
        // Selects "cd". Pasting two characters over it gives "abあいef" with the caret behind them,
        // at 2 + 2 = 4. Ctrl+C is the counter-check: the text must stay "abcdef".
        note.setSelStart(2);
        note.setSelLength(2);
        d.key(note, c.qtKey, c.qtModifiers);
        EXPECT_EQ(note.text(), c.text);
        if (c.text != "abcdef") {
            EXPECT_EQ(note.selStart(), c.caret);
        }
    }
}

// The text page's クリア empties the title and the note; the note's pop-up copies its selection
// and pastes the clipboard's text at the caret.
TEST_F(MainWindowFixture, TextPageClearAndTheNotesCopyAndPaste)
{
    auto w = connected("/a");
    auto& title = w->form().get<fm::TextBox>("Title");
    auto& note = w->form().get<fm::TextBox>("Note");
    EXPECT_EQ(w->form().get<fm::CommandButton>("Clear").caption(), "クリア");
    title.setText("題名");
    note.setText("本文");
    w->form().get<fm::CommandButton>("Clear").fireClick();
    EXPECT_EQ(title.text(), "");
    EXPECT_EQ(note.text(), "");

    EXPECT_EQ(w->form().get<fm::Menu>("ItemCopy").caption(), "コピー(&C)");
    EXPECT_EQ(w->form().get<fm::Menu>("ItemPaste").caption(), "貼り付け(&P)");
    note.setText("abあいef");
    // Positions count characters, not bytes: start 2 and length 2 pick exactly "あい", although each
    // of them takes three bytes in UTF-8.
    note.setSelStart(2);
    note.setSelLength(2);
    w->form().get<fm::Menu>("ItemCopy").fireClick();
    EXPECT_EQ(kv::ui::clipboardText(), "あい");
    // Six characters, so 6 is the position behind the last one. The length is set to 0 as well, so
    // that the paste inserts and replaces nothing.
    note.setSelStart(6);
    note.setSelLength(0);
    w->form().get<fm::Menu>("ItemPaste").fireClick();
    EXPECT_EQ(note.text(), "abあいefあい");
}

TEST_F(MainWindowFixture, NewWindowStartsTheProgramAgainWithoutArguments)
{
    writeHosts({hostLine("サイト", "/a")});
    MainWindow w(settings, home, true);
    const fs::path script = home / "qv_ftp_again.sh";
    // The script writes the number of its arguments into a file named after itself. "0\n" then
    // proves two things at once: the program was started, and without arguments.
    std::ofstream(script) << "#!/bin/sh\necho \"$#\" > \"$0.ran\"\n";
    ::chmod(script.c_str(), 0755);
    w.programFile = script;
    kv::ui::testing::Driver d;
    EXPECT_TRUE(d.clickMenu(w.form(), "NewWindowMenu"));
    // The new program runs on its own, so its file appears some time after the click. Until then
    // mwFile gives an empty string and the wait goes on, for 5 seconds at most.
    EXPECT_TRUE(d.waitFor([&] { return mwFile(script.string() + ".ran") == "0\n"; }, 5000));
    // A program that cannot be started must be reported. The box is also the only one of the test,
    // so the first start raised none.
    w.programFile = home / "missing";
    EXPECT_TRUE(d.clickMenu(w.form(), "NewWindowMenu"));
    ASSERT_EQ(d.messages().shown.size(), 1u);
    EXPECT_EQ(d.messages().shown[0].caption, "エラー");
}

TEST_F(MainWindowFixture, LogPaneFollowsItsSwitchesAndEchoesTheMaskedSession)
{
    kv::ui::testing::Driver d;
    settings.logDsp = 0;
    auto w = connected("/a");
    auto& pane = w->form().get<fm::Memo>("LogDsp");
    auto& button = *w->form().get<fm::Toolbar>("Panel1").button("LogDspButton");
    auto& item = w->form().get<fm::Menu>("LogDspMenu");
    EXPECT_FALSE(pane.visible());
    EXPECT_TRUE(d.pressButton(w->form(), "Panel1", "LogDspButton"));
    EXPECT_TRUE(pane.visible());
    // Setting, button and menu item are compared together, since each of the two switches has to
    // move all three.
    EXPECT_EQ(std::make_tuple(settings.logDsp, button.value, item.checked()), std::make_tuple(1, 1, true));
    EXPECT_TRUE(d.clickMenu(w->form(), "LogDspMenu"));
    EXPECT_FALSE(pane.visible());
    EXPECT_EQ(std::make_tuple(settings.logDsp, button.value, item.checked()), std::make_tuple(0, 0, false));

    // The session is in the pane, with the password masked.
    std::string all;
    for (int i = 0; i < pane.lineCount(); ++i)
        all += pane.line(i) + "\n";
    // The pane was hidden while the window connected, yet the session is there: lines are
    // collected whether or not they are shown. The user name stays readable, the password does
    // not.
    EXPECT_NE(all.find("USER alice"), std::string::npos) << all;
    EXPECT_NE(all.find("PASS ****"), std::string::npos) << all;
    EXPECT_EQ(all.find("secret"), std::string::npos) << all;
    // At most 1000 lines, the oldest going first.
    for (int i = 0; i < 1005; ++i)
        w->log("line " + std::to_string(i));
    EXPECT_EQ(pane.lineCount(), 1000);
    EXPECT_EQ(pane.line(999), "line 1004");
    EXPECT_EQ(pane.line(0), "line 5");

    // A registration start echoes nothing, and its pane stays hidden whatever the setting.
    settings.logDsp = 1;
    // A window started for a registration. The setting asks for the pane, but the kind of start
    // overrules it.
    MainWindow batch(settings, home, true, kRegisterFile);
    batch.log("status");
    EXPECT_EQ(batch.form().get<fm::Memo>("LogDsp").lineCount(), 0);
    EXPECT_FALSE(batch.form().get<fm::Memo>("LogDsp").visible());
}

TEST_F(MainWindowFixture, WindowPlaceAndModeRoundTripThroughTheSettings)
{
    struct Case {
        bool second;
        int position;
    };
    // The pair is whether this is a second window and whether the place is to be remembered. Each
    // field is then tested on its own against the first, normal case.
    for (const Case c : {Case{false, 1}, Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(std::to_string(c.second) + " " + std::to_string(c.position));
        settings = ClientSettings{};
        settings.left = 140;
        settings.top = 120;
        settings.width = 640;
        settings.height = 450;
        settings.split = 150;
        settings.view = 2;
        settings.position = c.position;
        writeHosts({hostLine("サイト", "/site")});
        settings.hst.name = "サイト";
        MainWindow w(settings, home, true, kInteractive, c.second);
        w.settleMs = 0;
        auto& f = w.form();
        EXPECT_EQ(f.scaleWidth(), 640);
        EXPECT_EQ(f.get<fm::TreeView>("DirTree").width(), 150);
        EXPECT_TRUE(f.get<fm::Menu>("ViewSmallItem").checked());
        // A second window is not held to the saved place, so the position is compared for the
        // first one only; size, split and view are taken over in each case.
        if (!c.second) {
            // The form measures its place in twips and the settings hold pixels, so the values are
            // converted before they are compared.
            EXPECT_EQ(kv::ui::twipsToPixelsX(f.leftTwips()), 140);
            EXPECT_EQ(kv::ui::twipsToPixelsY(f.topTwips()), 120);
        }
        w.formActivate();
        w.connectBtnClick();
        ASSERT_TRUE(w.site().tavrin);
        // Place, size and split are changed after connecting, and formClose then writes them back.
        // With position 0 the old place and size must survive this, while the split is kept in any
        // case.
        f.moveTwips(kv::ui::pixelsToTwipsX(200), kv::ui::pixelsToTwipsY(210));
        f.setClientSize(700, 500);
        f.get<fm::Splitter>("Splitter1").setPosition(180);
        w.formClose();
        EXPECT_EQ(settings.left, c.position ? 200 : 140);
        EXPECT_EQ(settings.top, c.position ? 210 : 120);
        EXPECT_EQ(settings.width, c.position ? 700 : 640);
        EXPECT_EQ(settings.split, 180) << "the splitter's own event keeps its place";
        EXPECT_EQ(settings.view, 2);
        // The interactive start writes back the mode it ended in.
        EXPECT_EQ(settings.tavrin, 1);
        EXPECT_FALSE(w.ftp().Connected());
    }
}

TEST_F(MainWindowFixture, RegistrationStartsOpenTheirRememberedHostAndFolder)
{
    struct Case {
        const char* name;
        int state, memDialog;
        std::string path, host;
        bool connects;
    };
    // The images and mails have hosts of their own. Their list lines say "/a", but the slots say
    // "/a/b" and "/a/b/c", so the path shows that the slot was used. With memDialog 0 the image
    // start falls back to the interactive host.
    const Case cases[] = {
        {"image start", kRegisterTypes, 1, "パス:/a/b", "画像", true},
        {"mail start", kRegisterMail, 1, "パス:/a/b/c", "メール", true},
        {"image start, nothing remembered", kRegisterTypes, 0, "パス:/site", "サイト", true},
        {"interactive start without Auto", kInteractive, 1, "パス:", "サイト", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeHosts({hostLine("サイト", "/site"), hostLine("画像", "/a"), hostLine("メール", "/a")});
        settings = ClientSettings{};
        settings.memDialog = c.memDialog;
        settings.hst.name = "サイト";
        settings.hst.folder = "/site";
        settings.hst.address = "127.0.0.1";
        settings.hst.port = std::to_string(server.port());
        settings.hst.user = "alice";
        settings.hst.password = "secret";
        // Copies the interactive slot for address, port and login, then changes what differs.
        // `number` is the host's place in the list written above: "画像" is 1, "メール" 2.
        const auto remember = [&](HostSlot& slot, const std::string& name, const std::string& folder, int number) {
            slot = settings.hst;
            slot.name = name;
            slot.folder = folder;
            slot.number = number;
        };
        remember(settings.image, "画像", "/a/b", 1);
        remember(settings.mail, "メール", "/a/b/c", 2);
        // Taken before the window is built, to compare with afterwards: connecting to the
        // remembered image or mail host must not write its name or folder into the interactive
        // slot.
        const HostSlot hstBefore = settings.hst;
        MainWindow w(settings, home, true, c.state);
        w.settleMs = 0;
        w.formActivate();
        EXPECT_EQ(w.connectedAndListed(), c.connects);
        EXPECT_EQ(pathLabel(w), c.path);
        EXPECT_EQ(w.currentHost().name, c.host);
        EXPECT_EQ(w.form().get<fm::TreeView>("DirTree").selectedItem() != nullptr, true);
        // The remembered host is a copy: the interactive host the close writes is untouched.
        EXPECT_EQ(settings.hst.name, hstBefore.name);
        EXPECT_EQ(settings.hst.folder, hstBefore.folder);
        EXPECT_FALSE(w.busy());
    }
}

// ---- destination records of the "/d+" and "/dm" starts ----

struct RecordFixture : MainWindowFixture {
    StartArguments args;
    BatchOutcome outcome;
    fs::path reg;
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        reg = home / "reg";
        fs::create_directories(reg);
        args.registrationFolder = reg;
        server.addFile("/a/b/c/memo.htm", "p");
        server.addFile("/a/b/c/x.tif", "t");
        server.addFolder("/site/sub");
        server.addFolder("/site/sub/!memo");
        server.addFile("/site/sub/page$!R1.htm", "old");
    }
    std::unique_ptr<MainWindow> start(int state, const std::string& folder)
    {
        writeHosts({hostLine("サイト", folder)});
        settings.hst.name = "サイト";
        settings.hst.folder = folder;
        settings.hst.address = "127.0.0.1";
        settings.hst.port = std::to_string(server.port());
        settings.hst.user = "alice";
        settings.hst.password = "secret";
        settings.image = settings.mail = HostSlot{}; // nothing remembered from an earlier case
        // The window writes its result into this member, so it is emptied before each start;
        // otherwise a case could pass on the result of the one before.
        outcome = BatchOutcome{};
        args.state = state;
        auto w = std::make_unique<MainWindow>(settings, home, false, state);
        w->settleMs = 0;
        w->removeRetryMs = 0;
        w->programFile = "/opt/kelvara/qv_ftp";
        // Given before formActivate, which connects and sets the page up, and so already needs the
        // arguments. The window goes on using both objects, which belong to the fixture.
        w->setStart(args, outcome);
        w->formActivate();
        EXPECT_TRUE(w->connectedAndListed());
        return w;
    }
    std::string record() const
    {
        // A record that was not written reads as an empty string, so a comparison with the
        // expected bytes fails in that case too.
        std::ifstream in(reg / "qv_ftp.dat", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The record's bytes: CP932 lines, the password as its scrambled bytes.
    std::string bytes(const std::string& path, const std::string& tail) const
    {
        // The order is address, user, password, port, folder, then the tail given by the test. The
        // scrambled password is joined on as raw bytes and is left out of the conversion, which
        // expects UTF-8.
        return "127.0.0.1\r\nalice\r\n" + kvraftp::scramblePassword("secret") + "\r\n" +
               kv::text::toCp932(std::to_string(server.port()) + "\r\n" + path + "\r\n" + tail).value();
    }
};

TEST_F(RecordFixture, DialogPageChecksTitlesAgainstTypesAndTheFolder)
{
    struct Case {
        const char* name;
        int state;
        const char* folder;
        std::vector<std::string> types, codes;
        int fileCount;
        const char* title;
        int answer;
        const char* shown;   // the first box's text, "" for none
        bool written;
    };
    // The serial rows add the title's last three digits to the file count: 3 + 997 = 1000 still
    // fits, 4 + 997 = 1001 does not, and "scan1" has no three digits. "X" finds "x.tif" because
    // case is ignored. "page" finds "page$!R1.htm" because the marker is left out of the
    // comparison.
    const Case cases[] = {
        {"serial number not in the last three", kRegisterTypesCodes, "/a/b/c", {"TIFF連番"}, {"tif連番"}, 1, "scan1", IDYES,
         kMsgSerialMissing, false},
        {"serial 3 + 997 reaches 1000", kRegisterTypesCodes, "/a/b/c", {"TIFF連番"}, {"tif連番"}, 997, "scan003", IDYES, "", true},
        {"serial 4 + 997 exceeds 1000", kRegisterTypesCodes, "/a/b/c", {"TIFF連番"}, {"tif連番"}, 997, "scan004", IDYES,
         kMsgSerialOver, false},
        {"MOF outside Tavrin looks for the page", kRegisterTypesCodes, "/a/b/c", {"MOF"}, {"MOF"}, 1, "memo", IDNO,
         "'memo.htm'ファイルが存在します。上書きしますか？", false},
        {"V2.0 board folder question, yes", kRegisterTypesCodes, "/site/sub", {"MOF"}, {"mof"}, 1, "memo", IDYES,
         "'!memo'フォルダが存在します。上書きしますか？", true},
        {"V2.0 marker page counts as its reduced name", kRegisterTypesCodes, "/site/sub", {"HTML"}, {"htm"}, 1, "page", IDNO,
         "'page.htm'ファイルが存在します。上書きしますか？", false},
        {"ledger name refused for HTML", kRegisterTypesCodes, "/site/sub", {"HTML"}, {"htm"}, 1, "_一般台帳", IDYES, kMsgLedger,
         false},
        {"type text TIFF looks for .tif", kRegisterTypes, "/a/b/c", {"TIFF"}, {}, 0, "X", IDNO,
         "'X.tif'ファイルが存在します。上書きしますか？", false},
        {"type text JPEG: no clash", kRegisterTypes, "/a/b/c", {"JPEG"}, {}, 0, "x", IDYES, "", true},
        {"top folder of a Tavrin site", kRegisterTypes, "/site", {"TIFF"}, {}, 0, "x", IDYES, kMsgNoFolder, false},
        {"forbidden character", kRegisterTypes, "/a/b/c", {"TIFF"}, {}, 0, "a?b", IDYES, kMsgBadChar, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed so that a record found at the end of the round was written by this very case.
        fs::remove(reg / "qv_ftp.dat");
        presenter->texts.clear();
        presenter->answer = c.answer;
        args.types = c.types;
        args.typeCodes = c.codes;
        // Types count from 1 here; the next test picks "JPEG" with 2 out of two.
        args.defaultType = 1;
        args.fileCount = c.fileCount;
        args.title = c.title;
        auto w = start(c.state, c.folder);
        w->dlogOKbtnClick();
        if (*c.shown) {
            ASSERT_FALSE(presenter->texts.empty());
            // Only the first box is compared, and as a part of its text, since a box may say more
            // than the sentence checked.
            EXPECT_NE(presenter->texts.front().find(c.shown), std::string::npos) << presenter->texts.front();
        } else {
            EXPECT_TRUE(presenter->texts.empty()) << presenter->texts.front();
        }
        // File, result and closing go together: a refused title writes no record and leaves the
        // window open for another try, and this is not an error of the run.
        EXPECT_EQ(fs::exists(reg / "qv_ftp.dat"), c.written);
        EXPECT_EQ(outcome.completed, c.written);
        EXPECT_EQ(w->closeRequested(), c.written);
        EXPECT_FALSE(outcome.error);
    }
}

TEST_F(RecordFixture, DialogRecordIsByteExactPrivateAndRemembered)
{
    settings.memDialog = 1;
    args.types = {"TIFF", "JPEG"};
    args.defaultType = 2;
    args.title = "a b";
    auto w = start(kRegisterTypes, "/a/b/c");
    w->dlogOKbtnClick();
    // The title becomes its site name: the blank turns full-width.
    EXPECT_EQ(record(), bytes("/a/b/c", "JPEG\r\na　b\r\nV0.0\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat((reg / "qv_ftp.dat").c_str(), &st), 0);
    // The record contains a password, so only its owner may read or write it. The mask leaves out
    // the bits for the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(settings.image.name, "サイト");
    // With memDialog set, the choice made in the dialog is kept in the image slot, from where the
    // next start of this kind would open.
    EXPECT_EQ(settings.image.folder, "/a/b/c");

    // The text page's クリア in a registration run: "NG" 210 as well.
    {
        auto cleared = start(kRegisterFile, "/a/b/c");
        cleared->form().get<fm::CommandButton>("Clear").fireClick();
        EXPECT_TRUE(outcome.error);
        EXPECT_EQ(outcome.code, "210");
    }
    // Cancel: no record, 210.
    fs::remove(reg / "qv_ftp.dat");
    auto again = start(kRegisterTypes, "/a/b/c");
    again->form().get<fm::CommandButton>("DlogCancelBtn").fireClick();
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(outcome.code, "210");
    EXPECT_FALSE(fs::exists(reg / "qv_ftp.dat"));
}

TEST_F(RecordFixture, MailStartWritesItsPageAndRecord)
{
    fs::create_directories(home / "mail");
    std::ofstream(home / "mail" / "body.txt", std::ios::binary) << "line1\r\nsee http://a.example/\r\n";
    args.textFile = home / "mail" / "body.txt";
    args.attachments = "a.jpg,b c.pdf";
    struct Case {
        const char* name;
        bool withAttachments;
        int checked;
        const char* title;
        const char* page;
        const char* tail; // lines 6 and 7, then the site version and attachments after the page line
        const char* version;
    };
    // The type is "mof" and the attachments follow only when they go along; with the box cleared
    // the record says "htm" and ends after the version. A title equal to the page's own name "本文"
    // moves the page to "本文1.htm".
    const Case cases[] = {
        {"box checked", true, 1, "件名", "本文.htm", "mof\r\n件名\r\n", "V2.0\r\na.jpg\r\nb c.pdf\r\n"},
        {"box cleared", true, 0, "件名", "本文.htm", "htm\r\n件名\r\n", "V2.0\r\n"},
        {"title 本文", false, 1, "本文", "本文1.htm", "htm\r\n本文\r\n", "V2.0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A page left by the round before could influence the name chosen for the new one, so both
        // names are cleared.
        for (const char* f : {"本文.htm", "本文1.htm"})
            fs::remove(home / "mail" / f);
        args.withAttachments = c.withAttachments;
        args.title = c.title;
        auto w = start(kRegisterMail, "/site/sub");
        w->form().get<fm::CheckBox>("MailTempCheck").setValue(c.checked);
        EXPECT_EQ(w->form().get<fm::CheckBox>("MailTempCheck").visible(), c.withAttachments);
        w->registClick();
        EXPECT_TRUE(outcome.completed);
        EXPECT_TRUE(w->closeRequested());
        const fs::path page = home / "mail" / c.page;
        // The page line stands between the title and the version, and its path is known only at
        // run time; that is why the expected text comes in two pieces.
        EXPECT_EQ(record(), bytes("/site/sub", c.tail + page.string() + "\r\n" + c.version));
        std::ifstream in(page, std::ios::binary);
        // A page that cannot be decoded becomes "?", so the searches below fail with a message and
        // the test does not end in an exception.
        const std::string html = kv::text::fromCp932(std::string(std::istreambuf_iterator<char>(in), {})).value_or("?");
        EXPECT_NE(html.find("<A HREF=\"http://a.example/\">"), std::string::npos) << html;
        // The parent-title heading only when attachments go along.
        EXPECT_EQ(html.find("parent.title") != std::string::npos, c.withAttachments && c.checked == 1);
    }
}

// ---- renaming on the server ----

TEST_F(MainWindowFixture, RenamesFollowTheSiteRulesAndKeepMarkerSuffixes)
{
    server.addFolder("/v3");
    server.addFolder("/v3/$Filer.files");
    server.addFile("/v3/$IndexInfo.txt", "i");
    server.addFolder("/v3/sub");
    server.addFile("/v3/sub/a.htm", "a");
    server.addFile("/v3/sub/pic$!D7.tif", "p");
    server.addFile("/v3/sub/list.txt", "l");
    server.addFile("/v3/sub/dup.txt", "d");
    server.addFile("/v3/sub/doc.htm", "d");
    server.addFolder("/v3/sub/doc.files");
    struct Case {
        const char* name;
        const char* folder;
        const char* caption;
        const char* text;
        bool renamed;
        const char* message; // part of the box shown, "" for none
        const char* serverFile; // present afterwards
    };
    // The row "pic.tif" is "pic$!D7.tif" on the server; renamed to "photo.tif" it becomes
    // "photo$!D7.tif", keeping the part that is not shown. "DUP.txt" clashes with "dup.txt"
    // because case is ignored. The refused rows check that the old file is still there.
    const Case cases[] = {
        {"type change refused", "/v3/sub", "a.htm", "a.txt", false, "ファイルタイプの変更は行えません。", "/v3/sub/a.htm"},
        {"marker suffix kept", "/v3/sub", "pic.tif", "photo.tif", true, "", "/v3/sub/photo$!D7.tif"},
        {"half-width blank refused in Tavrin mode", "/v3/sub", "list.txt", "my list.txt", false, "半角空白", "/v3/sub/list.txt"},
        {"clash names the old caption", "/v3/sub", "list.txt", "DUP.txt", false, "list.txtの名前を変更できません。",
         "/v3/sub/list.txt"},
        {"document without the site's list", "/v3/sub", "doc.mof", "new.mof", false, "このファイルの名前は変更できません。",
         "/v3/sub/doc.htm"},
        {"forbidden character", "/a/b/c", "x.txt", "a,b.txt", false, "ファイル名には次の文字は使えません。", "/a/b/c/x.txt"},
        {"leading dot on a UNIX server", "/a/b/c", "x.txt", ".x", true, "", "/a/b/c/.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presenter->texts.clear();
        // A new window for each case, but the same server: renames of earlier cases remain.
        // "x.txt" is therefore refused first and renamed last.
        auto w = connected(c.folder);
        fm::ListItem* item = row(*w, c.caption);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(w->renameListItem(*item, c.text), c.renamed);
        if (*c.message) {
            ASSERT_EQ(presenter->texts.size(), 1u);
            EXPECT_NE(presenter->texts.front().find(c.message), std::string::npos) << presenter->texts.front();
        } else {
            EXPECT_TRUE(presenter->texts.empty()) << presenter->texts.front();
        }
        EXPECT_TRUE(server.hasFile(c.serverFile));
    }
    // The marker rename reached the site's rename requests, in CP932.
    EXPECT_EQ(server.file("/v3/$IndexRen.txt"), "/v3/sub/pic$!D7.tif,photo$!D7.tif\r\n");
}

// ---- text and file registration ----

TEST_F(RecordFixture, TextRegistrationUploadsThePageAndItsIndexLine)
{
    server.addFile("/site/sub/memo$!R1.htm", "old memo");
    struct Case {
        const char* name;
        const char* folder;
        const char* title;
        const char* shown;    // a box's text, "" for none
        const char* uploaded; // server file afterwards, "" for none
    };
    // The same title "a,b#c" is treated in two ways: on the managed site the comma and the "#"
    // turn full-width, elsewhere the title is refused. The ledger name is refused only as a whole;
    // with one more character it is accepted.
    const Case cases[] = {
        {"site name in Tavrin mode", "/site/sub", "a,b#c", "", "/site/sub/a，b＃c.htm"},
        {"comma refused outside Tavrin mode", "/a/b/c", "a,b#c", kMsgBadChar, ""},
        {"ledger name refused", "/site/sub", "_一般台帳", kMsgLedger, ""},
        {"ledger name with more is fine", "/site/sub", "_一般台帳x", "", "/site/sub/_一般台帳x.htm"},
        {"marker variant replaced after the question", "/site/sub", "memo", "'memo.htm'ファイルが存在します。上書きしますか？",
         "/site/sub/memo.htm"},
        {"top folder of the site", "/site", "x", kMsgNoFolder, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presenter->texts.clear();
        presenter->answer = IDYES;
        auto w = connected(c.folder);
        w->form().get<fm::TextBox>("Title").setText(c.title);
        w->form().get<fm::TextBox>("Note").setText("see http://a.example/\nbye");
        w->registClick();
        if (*c.shown) {
            ASSERT_FALSE(presenter->texts.empty());
            EXPECT_NE(presenter->texts.front().find(c.shown), std::string::npos) << presenter->texts.front();
        } else {
            EXPECT_TRUE(presenter->texts.empty()) << presenter->texts.front();
        }
        if (*c.uploaded) {
            ASSERT_TRUE(server.hasFile(c.uploaded));
            const std::string page = server.file(c.uploaded);
            // The typed "\n" must arrive as "\r\n", the address as a link, and the last line must
            // get an end although none was typed.
            EXPECT_NE(page.find("see <A HREF=\"http://a.example/\">http://a.example/</A>\r\nbye\r\n"), std::string::npos)
                << page;
            // The note is emptied after the upload, so a second click would not register the same
            // text again.
            EXPECT_TRUE(w->form().get<fm::TextBox>("Note").text().empty());
        }
        EXPECT_FALSE(w->busy());
    }
    // The question named "memo.htm", but the file on the server was "memo$!R1.htm". After Yes it
    // has to go, or the site would hold two pages with one shown name.
    EXPECT_FALSE(server.hasFile("/site/sub/memo$!R1.htm"));
    // One line for each page registered, in the order of the cases; the refused titles and the
    // folder outside the site add none. The lines stand behind "old" and are in CP932.
    EXPECT_EQ(server.file("/site/$IndexAdd.txt"),
              "old\r\n" + kv::text::toCp932("/site/sub/a，b＃c.htm\r\n/site/sub/_一般台帳x.htm\r\n/site/sub/memo.htm\r\n").value());
}

TEST_F(RecordFixture, FileRegistrationNamesFilesByTitleAndNumber)
{
    const fs::path folder = home / "scans";
    fs::create_directories(folder);
    // Each file contains its own name, so the content on the server tells which local file was
    // sent under the new name.
    for (const char* n : {"a001.tif", "b.txt", "readme", "x000.tif"})
        std::ofstream(folder / n) << n;
    args.folderGiven = true;
    args.registrationFolder = folder;
    args.uploadMode = 1;
    args.title = "t";
    auto w = start(kRegisterFile, "/site/sub");
    w->registClick();
    // The title gives the folder "!t" and the start of the file names, the local name gives the
    // number and the ending: "a001.tif" becomes "t001.tif".
    EXPECT_EQ(server.file("/site/sub/!t/t001.tif"), "a001.tif");
    EXPECT_EQ(server.files().count("/site/sub/!t/t000.tif"), 0u);
    // readme has no dot (233), b.txt and x000.tif no number (234): the last in name order counts.
    EXPECT_TRUE(outcome.error);
    // Errors do not stop the run. In name order "readme" sets 233, then "x000.tif" sets 234 as the
    // last one, since 000 does not count as a number. "a001.tif" has been uploaded all the same.
    EXPECT_EQ(outcome.code, "234");
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(w->closeRequested());
    EXPECT_NE(server.file("/site/$IndexAdd.txt").find("/site/sub/!t/\r\n"), std::string::npos);

    // One file added with "/a": appended as title + extension; a binary file that exists is refused.
    struct Case {
        const char* local;
        const char* title;
        const char* code;
        const char* remote;
        const char* content;
    };
    server.addFile("/a/b/c/w.txt", "head\r\n");
    server.addFile("/a/b/c/v.tif", "TIFF1");
    const Case cases[] = {
        {"report.txt", "w", "000", "/a/b/c/w.txt", "head\r\nreport.txt"},
        {"scan.tif", "v", "235", "/a/b/c/v.tif", "TIFF1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        std::ofstream(home / c.local) << c.local;
        // Starts from empty arguments, so that nothing of the folder run above, such as its upload
        // mode, reaches the single-file cases.
        args = StartArguments{};
        args.localFile = home / c.local;
        args.uploadMode = 0;
        args.title = c.title;
        auto one = start(kRegisterFile, "/a/b/c");
        one->registClick();
        EXPECT_EQ(outcome.code, c.code);
        // The text file is added behind "head", which is why its content ends in "report.txt". The
        // picture cannot be extended, so it must keep its old bytes and the code says why.
        EXPECT_EQ(server.file(c.remote), c.content);
    }
}

// ---- uploads of the paths named at start ----

TEST_F(RecordFixture, PathsNamedAtStartUploadInOrderAndCloseTheProgram)
{
    const fs::path local = home / "local";
    fs::create_directories(local / "dir");
    std::ofstream(local / "a.txt") << "a";
    std::ofstream(local / "b.txt") << "b";
    std::ofstream(local / "dir" / "d.txt") << "d";

    // The middle path is gone: skipped without a word.
    args.localPaths = {(local / "a.txt").string(), (local / "gone.txt").string(), (local / "b.txt").string()};
    auto w = start(kLocalPaths, "/a/b/c");
    w->form().get<fm::CommandButton>("CmdOKBtn").fireClick();
    // Two of the three paths arrived. The missing one lowers the first number but neither stops
    // the loop nor raises a box.
    EXPECT_EQ(w->progressText, "2／3個");
    EXPECT_TRUE(presenter->texts.empty());
    EXPECT_EQ(server.file("/a/b/c/a.txt"), "a");
    EXPECT_EQ(server.file("/a/b/c/b.txt"), "b");
    EXPECT_TRUE(w->closeRequested());

    // One path that is gone: the error box and the close.
    args.localPaths = {(local / "gone.txt").string()};
    // The new window is built and connected before the assignment destroys the old one, so for a
    // moment both exist.
    w = start(kLocalPaths, "/a/b/c");
    w->cmdLineOnClick();
    ASSERT_EQ(presenter->texts.size(), 1u);
    // When the missing path is the only one, nothing was uploaded at all, and this is reported;
    // skipping in silence is for the case where others got through.
    EXPECT_EQ(w->errorCode, "0013");
    EXPECT_TRUE(w->closeRequested());

    // A managed site: an ordinary folder asks for the go request after the loop.
    presenter->texts.clear();
    args.localPaths = {(local / "a.txt").string(), (local / "dir").string()};
    w = start(kLocalPaths, "/site/sub");
    w->cmdLineOnClick();
    EXPECT_EQ(server.file("/site/sub/dir/d.txt"), "d");
    // Here the folder brings the marker file. The single file next to it is announced by its line
    // in the add list.
    EXPECT_EQ(server.file("/site/$Indexgo.txt"), " \r\n");
    EXPECT_NE(server.file("/site/$IndexAdd.txt").find("/site/sub/a.txt\r\n"), std::string::npos);
}

TEST_F(RecordFixture, CancelDuringThePathsKeepsTheLinesSoFar)
{
    const fs::path local = home / "local";
    fs::create_directories(local / "dir");
    std::ofstream(local / "a.txt") << "a";
    std::ofstream(local / "b.txt") << "b";
    args.localPaths = {(local / "a.txt").string(), (local / "b.txt").string(), (local / "dir").string()};
    auto w = start(kLocalPaths, "/site/sub");
    w->onItemDone = [&](int) { w->cancelFlag = true; }; // the cancel button while the second one goes
    w->cmdLineOnClick();
    // The line of "a.txt", finished before the cancel, is still sent to the site, or the file
    // would lie there unannounced. "b.txt" gets no line, the folder is not begun, and no go
    // request follows.
    EXPECT_EQ(server.file("/site/$IndexAdd.txt"), "old\r\n/site/sub/a.txt\r\n");
    EXPECT_FALSE(server.hasFolder("/site/sub/dir"));
    EXPECT_FALSE(server.hasFile("/site/$Indexgo.txt"));
    EXPECT_TRUE(w->closeRequested());
}

// ---- mail registration through the decoder ----

TEST_F(RecordFixture, MailsBecomePagesOrBoardFoldersThroughTheDecoder)
{
    // The body switches to Japanese characters with one escape sequence and back to ASCII with
    // another, as ISO-2022-JP does. It reads "こんにちは", which the page below must hold in CP932.
    const std::string plain = std::string("From: a@example.com\r\nMIME-Version: 1.0\r\n"
                                          "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n") +
                              "\x1b$B$3$s$K$A$O\x1b(B see http://a.example/\r\n";
    // An HTML part whose picture refers to the second part by its Content-ID. With no plain text
    // to make an article from, this mail takes the other path, the board folder.
    const std::string html = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"B\"\r\n\r\n"
                             "--B\r\nContent-Type: text/html\r\n\r\n<IMG SRC=\"cid:p@x\">\r\n"
                             "--B\r\nContent-Type: image/png\r\nContent-ID: <p@x>\r\n"
                             "Content-Disposition: inline; filename=\"p.png\"\r\n\r\nPNG\r\n--B--\r\n";
    const fs::path mails = home / "mails";
    fs::create_directories(mails);
    std::ofstream(mails / "a b.eml", std::ios::binary) << plain;
    std::ofstream(mails / "news.eml", std::ios::binary) << html;
    const fs::path hang = home / "hang.sh";
    // `exec` puts sleep in the place of the shell, so there is one process to end when the limit
    // is reached and none is left behind it.
    std::ofstream(hang) << "#!/bin/sh\nexec sleep 30\n";
    fs::permissions(hang, fs::perms::owner_all);

    auto w = connected("/site/sub");
    w->workFolder = home / "work";
    fs::create_directories(w->workFolder);
    w->decoderPath = KV_OL_DECODE;
    w->decoderSettleMs = 0;
    // The upload functions are called directly here, so the connection that a drop would open is
    // made by hand, and quitStar ends it after the last mail.
    ASSERT_TRUE(w->connectStar());
    w->dropChoice = 3;

    // Plain body on a "V2.0" site: an article page under the site name, and its index line.
    EXPECT_EQ(w->UploadLocalItem(mails / "a b.eml", 2, {}, 1), 0);
    const std::string page = server.file("/site/sub/a　b.htm");
    EXPECT_NE(page.find(kv::text::toCp932("こんにちは").value()), std::string::npos) << page;
    EXPECT_NE(page.find("<A HREF=\"http://a.example/\">"), std::string::npos);
    ASSERT_FALSE(w->infoBox.empty());
    EXPECT_EQ(w->infoBox.back(), "/site/sub/a　b.htm");

    // No body on a "V2.0" site: the board folder.
    EXPECT_EQ(w->UploadLocalItem(mails / "news.eml", 2, {}, 1), 0);
    EXPECT_EQ(server.file("/site/sub/!news/p.png"), "PNG");
    EXPECT_TRUE(server.hasFile("/site/sub/!news/news.htm"));
    // A board folder is announced by its path with a slash at the end, an article by the path of
    // its page.
    EXPECT_EQ(w->infoBox.back(), "/site/sub/!news/");
    EXPECT_TRUE(presenter->texts.empty());

    // A decoder that never marks its end: the error after the limit, the scratch folder gone.
    w->decoderPath = hang;
    w->decoderLimitMs = 200;
    // 200 ms against a decoder that would run for 30 seconds: the wait must end by the limit. The
    // result is -1 with an error code, and the mail's scratch folder does not stay behind.
    EXPECT_EQ(w->UploadLocalItem(mails / "a b.eml", 2, {}, 1), -1);
    EXPECT_EQ(w->errorCode, "0015");
    EXPECT_FALSE(fs::exists(w->workFolder / "eml"));

    // No decoder: nothing happens, no box, and a moved mail stays.
    presenter->texts.clear();
    w->decoderPath = home / "missing";
    w->dropChoice = 4;
    // Returns 1, which differs from both success and error: the mail was passed over. The last
    // argument asks for a move, and as nothing was registered the original must not be deleted.
    EXPECT_EQ(w->UploadLocalItem(mails / "news.eml", 2, {}, 2), 1);
    EXPECT_TRUE(fs::exists(mails / "news.eml"));
    EXPECT_TRUE(presenter->texts.empty());
    w->quitStar();
}

// ---- sorting and the clipboard ----

TEST_F(MainWindowFixture, SortTogglesAndClipboardForms)
{
    server.addFolder("/s");
    server.addFolder("/s/dir");
    server.addFile("/s/a.txt", std::string(10, 'a'));
    server.addFile("/s/b.txt", std::string(3000, 'b'));
    server.addFile("/s/c.txt", std::string(500, 'c'));
    auto w = connected("/s");
    auto& list = w->form().get<fm::ListView>("FileList");
    const auto order = [&] {
        std::string out;
        for (int i = 1; i <= list.count(); ++i)
            out += list.item(i)->text + " ";
        return out;
    };
    EXPECT_EQ(order(), "dir a.txt b.txt c.txt "); // by name, folders first
    w->fileListColumnClick(2);
    // The sizes are 10, 3000 and 500. The first click on the size column puts the largest on top
    // and keeps the folder first; the second click turns the whole order round, so the folder
    // comes last.
    EXPECT_EQ(order(), "dir b.txt c.txt a.txt "); // largest first
    w->fileListColumnClick(2);
    EXPECT_EQ(order(), "a.txt c.txt b.txt dir "); // the same column again: smallest first
    // Sorting from the menu does not toggle: it gives the same order as a first click, whatever
    // order the column had before.
    w->sortList(2);
    EXPECT_EQ(order(), "dir b.txt c.txt a.txt "); // the menu always sorts ascending
    w->fileListColumnClick(1);
    EXPECT_EQ(order(), "dir a.txt b.txt c.txt ");

    list.setSelectedItem(row(*w, "c.txt"));
    w->copyNameToClipboard();
    EXPECT_EQ(kv::ui::clipboardText(), "c.txt");
    w->copyFullPathToClipboard();
    // The full path is the server's address and the path on it, without a scheme in front.
    EXPECT_EQ(kv::ui::clipboardText(), "127.0.0.1/s/c.txt");

    // The view commands change what the list shows; details is the only view with columns.
    const struct {
        int command, style;
    } views[] = {{3, fm::kLvwIcon}, {2, fm::kLvwSmallIcon}, {1, fm::kLvwList}, {0, fm::kLvwReport}};
    for (const auto& v : views) {
        w->viewStyleClick(v.command);
        EXPECT_EQ(list.viewStyle(), v.style);
    }
}

// The title boxes: Enter is not typed but moves on to "登録"; a click in a title or entering the
// note with nothing selected in the list turns delete and rename off outside Tavrin mode.
TEST_F(MainWindowFixture, TitleBoxesTakeEnterAndTurnOffDeleteWithoutItems)
{
    server.addFolder("/p");
    server.addFolder("/p/d");
    server.addFile("/p/d/a.txt", "a");
    auto w = connected("/p/d");
    // The checks below are about the normal mode, so a window that came up in the other one is
    // switched over first.
    if (w->site().tavrin)
        w->modeChangeBtnClick();
    ASSERT_FALSE(w->site().tavrin);
    const std::vector<std::string> deleteRename{"DeleteBtn", "DeleteMenu", "DeleteItem", "ReNameMenu", "ReNameFile"};
    auto& title = w->form().get<fm::TextBox>("Title");
    auto& note = w->form().get<fm::TextBox>("Note");
    select(*w, {"a.txt"});
    EXPECT_EQ(enabledOf(*w, deleteRename), "11111");
    title.on.click(title);   // an item is selected: nothing changes
    EXPECT_EQ(enabledOf(*w, deleteRename), "11111");
    // Changes the selection without a click, so the commands do not follow yet; it is the note
    // gaining the focus that has to turn them off.
    w->form().get<fm::ListView>("FileList").setSelected(*row(*w, "a.txt"), false);
    note.on.gotFocus(note);
    EXPECT_EQ(enabledOf(*w, deleteRename), "00000");
    for (const char* box : {"Title", "Title2"}) {
        int key = 13;
        // The handler gets the key by reference and sets it to 0 to swallow it, which is why a
        // variable is passed. An ordinary letter must come out unchanged.
        w->form().get<fm::TextBox>(box).on.keyPress(w->form().get<fm::TextBox>(box), key);
        EXPECT_EQ(key, 0) << box;
        key = 'a';
        w->form().get<fm::TextBox>(box).on.keyPress(w->form().get<fm::TextBox>(box), key);
        EXPECT_EQ(key, 'a') << box;
    }
}

TEST_F(MainWindowFixture, NewFolderRefusesCaseOnlyDuplicatesAndTellsTheSite)
{
    server.addFolder("/site/sub");
    server.addFolder("/site/sub/Old");
    auto w = connected("/site/sub");
    auto& tree = w->form().get<fm::TreeView>("DirTree");
    ASSERT_NE(tree.selectedItem(), nullptr);
    tree.add(tree.selectedItem(), fm::kTvwChild, {}, "Old", 1);
    // Three tries in one dialog run: "old" differs from "Old" only in case, "a b" has a blank that
    // a managed site refuses, and "New" is accepted.
    std::vector<std::string> typed{"old", "a b", "New"};
    std::size_t next = 0;
    MwHook hook([&](fm::Form& f) {
        // The dialog comes up again after each refusal. Should the names run out, the second
        // button ends it; without this the test would loop for ever.
        if (next >= typed.size()) {
            f.get<fm::CommandButton>("Button2").fireClick();
            return;
        }
        f.get<fm::TextBox>("FolderName").setText(typed[next++]);
        f.get<fm::CommandButton>("Button1").fireClick();
    });
    w->newDirItemClick();
    // Two refusals, two boxes, in the order of the names typed; the accepted name raises none.
    ASSERT_EQ(presenter->texts.size(), 2u);
    EXPECT_NE(presenter->texts[0].find("指定されたフォルダ名はすでに存在します"), std::string::npos);
    EXPECT_NE(presenter->texts[1].find("(半角空白)#.%&"), std::string::npos); // a blank on a managed site
    EXPECT_TRUE(server.hasFolder("/site/sub/New"));
    EXPECT_FALSE(server.hasFolder("/site/sub/old"));
    // The new folder's node takes its place in text order, before the older "Old".
    ASSERT_NE(tree.selectedItem()->child(), nullptr);
    EXPECT_EQ(tree.selectedItem()->child()->text, "New");
    EXPECT_EQ(tree.selectedItem()->child()->next()->text, "Old");
    // For a new folder the go file carries a section with the folder's path, not the bare marker
    // that the link update writes.
    EXPECT_EQ(server.file("/site/$Indexgo.txt"), "[MkDir]\r\nAlias=/site/sub/New\r\n");
}

TEST_F(MainWindowFixture, TreeFolderRenameFollowsTheCurrentPath)
{
    server.addFolder("/a/b/e");
    auto w = connected("/a/b/c");
    auto& tree = w->form().get<fm::TreeView>("DirTree");
    fm::Node* node = tree.selectedItem();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->text, "c");
    // A start folder gives one node per level, so the sibling "e" is on the server but not in the
    // tree. It is added by hand because the clash is looked for among the nodes.
    tree.add(node->parent(), fm::kTvwChild, {}, "e", 1);
    EXPECT_FALSE(w->renameTreeNode(*node, "E"));  // a sibling of that name, ignoring case
    EXPECT_FALSE(w->renameTreeNode(*node, ""));
    EXPECT_FALSE(w->renameTreeNode(*node, "x|y"));
    // One box for each of the three refused names: the clash, the empty name and the forbidden
    // character.
    EXPECT_EQ(presenter->texts.size(), 3u);
    EXPECT_TRUE(w->renameTreeNode(*node, "cc"));
    EXPECT_TRUE(server.hasFolder("/a/b/cc"));
    EXPECT_FALSE(server.hasFolder("/a/b/c"));
    // The renamed folder is the one the window stands in. Its current path has to change along
    // with it, or the next command would go to a folder that no longer exists.
    EXPECT_EQ(w->currentFolder(), "/a/b/cc");
    EXPECT_EQ(pathLabel(*w), "パス:/a/b/cc");
}

TEST_F(MainWindowFixture, DragStartWritesThePrivateHandOver)
{
    server.addFolder("/site/sub");
    server.addFile("/site/sub/a.txt", "a");
    server.addFile("/site/sub/doc.htm", "d");
    server.addFolder("/site/sub/doc.files");
    server.addFolder("/site/sub/!memo");
    server.addFolder("/site/sub/dir");
    auto w = connected("/site/sub");
    // Two of the rows stand for something else on the server: "doc.mof" for a page with its
    // ".files" folder, "memo.mof" for the board folder "!memo". The plain folder "dir" is not
    // selected and must not appear.
    select(*w, {"a.txt", "doc.mof", "memo.mof"});
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    ASSERT_TRUE(w->writeDragHandOver(runtime));
    const auto h = readHandOver(runtime);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->address, "127.0.0.1");
    EXPECT_EQ(h->hostName, w->currentHost().name);
    EXPECT_EQ(mwFile(runtime / kHandOverName).find("secret"), std::string::npos) << "no password in the file";
    EXPECT_EQ(h->currentFolder, "/site/sub");
    EXPECT_EQ(h->tavrin, 1);
    std::vector<std::string> lines;
    for (const auto& i : h->items)
        lines.push_back(i.remotePath + "," + i.kind + "," + i.size);
    // Three rows become four items, since "doc.mof" is split into its folder (D) and its page (M).
    // Just the plain file carries its real size, 1.
    const std::vector<std::string> expected{"/site/sub/a.txt,F,1", "/site/sub/doc.files,D,0", "/site/sub/doc.htm,M,0",
                                            "/site/sub/!memo,D,0"};
    EXPECT_EQ(lines, expected);
    struct stat st {};
    ASSERT_EQ(::stat((runtime / kHandOverName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    select(*w, {});
    // The file of the first drag is removed, so that finding none at the end shows that the second
    // call wrote nothing.
    removeHandOver(runtime);
    EXPECT_FALSE(w->writeDragHandOver(runtime)); // nothing selected: no drag
    EXPECT_FALSE(handOverExists(runtime));
}

TEST_F(MainWindowFixture, TrayMenuRestoresAndMinimisesAndRestsWhileBusy)
{
    kv::ui::testing::Driver d;
    writeHosts({hostLine("サイト", "/a")});
    MainWindow w(settings, home, true);
    w.show();
    auto& f = w.form();
    auto& tray = f.get<fm::TrayIcon>("TrayIcon1");
    auto& restore = f.get<fm::Menu>("ItemRestore");
    auto& minimise = f.get<fm::Menu>("ItemMinimized");
    EXPECT_EQ(tray.tip(), "Kelvara Pro FTP");
    EXPECT_EQ(std::make_pair(restore.enabled(), minimise.enabled()), std::make_pair(false, true));
    // Sets the menu item to choose, then clicks the icon with the right button. The result tells
    // whether the tray reacted, which is how the busy state is seen below.
    const auto choose = [&](const char* name) {
        d.onPopup([name, &f](fm::Menu&) { return &f.get<fm::Menu>(name); });
        return tray.userRightClick();
    };
    EXPECT_TRUE(choose("ItemMinimized"));
    // 1 is minimised and 0 normal. Restore and minimise are enabled in turn, so the item that
    // would change nothing is greyed.
    EXPECT_EQ(f.windowState(), 1);
    EXPECT_EQ(std::make_pair(restore.enabled(), minimise.enabled()), std::make_pair(true, false));
    EXPECT_TRUE(choose("ItemRestore"));
    EXPECT_EQ(f.windowState(), 0);
    EXPECT_EQ(std::make_pair(restore.enabled(), minimise.enabled()), std::make_pair(false, true));
    // A double-click restores too.
    f.setWindowState(1);
    EXPECT_TRUE(tray.userDoubleClick());
    EXPECT_EQ(f.windowState(), 0);

    // While busy the tray stays quiet; the exit item is refused.
    w.beginBusy();
    EXPECT_FALSE(choose("ItemExit"));
    // Calls the command directly, past the tray, since it can also be reached from the File menu.
    // While the window is busy it must not close it.
    w.fileExitItemClick();
    EXPECT_TRUE(f.isVisible());
    w.endBusy();
    EXPECT_TRUE(choose("ItemExit"));
    EXPECT_FALSE(f.window()->isVisible());

    // A command-file run keeps its window away from the tray's restore.
    MainWindow batch(settings, home, true, kCommandFile);
    batch.form().setWindowState(1);
    batch.trayIcon1DblClick();
    EXPECT_EQ(batch.form().windowState(), 1);
}
