// The card main window on the offscreen platform over a fixture card database: the frame's load,
// the view-mode switch (panes, list refill, status panel, toolbar buttons), folder opening and
// the search entry, driven by menus, toolbar buttons and tree clicks.
#include "card/database/kpdb_apphost.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/frame/settings.h"
#include "card/frame/startup.h"
#include "card/frame/viewstate.h"
#include "card/mainwindow/entries.h"
#include "card/views/frmfoldsel.h"
#include "card/recognition/imageview.h"
#include "card/views/mdllistview.h"
#include "card/views/mdlsamn.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"
#include "card/KV5CARD/kvedit.h"
#include "card/recognition/carddisplay.h"
#include "card/KV5CARD/kvkouho.h"
#include "card/KV5CARD/kvsamn.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/q7rmcom/q7rmcom.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"
#include "platform/base/testing/process.h"
#include "platform/profile/profile.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>


#include <gtest/gtest.h>

#include <set>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace kv::ui::forms;

namespace {

namespace fs = std::filesystem;

// ﾃﾞｽｸﾄｯﾌﾟ with three cards, 取引先 (level 1) with one card and its child 東京 (level 2).
const char* const kCards =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (2, '取引先', 1, 0);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ2 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, '東京', 0, 2);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID, 名前, 名前ﾖﾐ, 会社, 確認)"
    " VALUES (11, 1, 0, 0, 0, 0, '青木', 'ｱｵｷ', 'A社', 0), (12, 1, 0, 0, 0, 0, '馬場', 'ﾊﾞﾊﾞ', 'B社', 0),"
    " (13, 1, 0, 0, 0, 0, '千葉', 'ﾁﾊﾞ', 'C社', 0), (21, 2, 0, 0, 0, 0, '佐藤', 'ｻﾄｳ', 'D社', 0);";

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In memory where the system has a memory file system: the window's settings and the
        // database are written with a sync each, which on a disk costs most of a test's time.
        char shm[] = "/dev/shm/kpmainwin-win-XXXXXX";
        char tmp[] = "/tmp/kpmainwin-win-XXXXXX";
        const char* made = ::mkdtemp(shm);
        if (!made)
            made = ::mkdtemp(tmp);
        ASSERT_NE(made, nullptr);
        m_dir = made;
        ::setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        (void)kv::profile::flush();
        q7rmcom::setManifestPath(KV_TEST_MANIFEST);
        const std::string db = (m_dir / "KVCARD.MDB").string();
        ASSERT_EQ(KpDB_Create(db, 0, ""), 0);
        kv::testing::sqlite3Tool(db, kCards);
        m_ini = q7rmcom::settingsFolder() / "KVPROCD.INI";
        fs::create_directories(m_ini.parent_path());
        ASSERT_TRUE(kv::profile::writeString(m_ini, "KPCARD", "MDB", db).has_value());
        ASSERT_TRUE(kv::profile::writeString(m_ini, "KPCARD", "W3PAIN", "1").has_value());
        ASSERT_TRUE(kv::profile::writeString(m_ini, "CARDCOMMON", "LASTVIEWMODE", "0").has_value());
        (void)kv::profile::flush();
        KpDB_InstallProgramHost();
        NinEntries_Reset();
        m_window = std::make_unique<FrmNinshiki_Main>();
        ASSERT_TRUE(NinMain_FormLoad(*m_window, ""));
        m_window->startFinished();
    }
    void TearDown() override
    {
        if (m_window) {
            bool wasOpen = false, wasReadOnly = false;
            m_window->close();
            m_window->closeDatabase(wasOpen, wasReadOnly);
            NinMain_FormUnload(*m_window);
            m_window.reset();
        }
        NinEntries_Reset();
        q7rmcom::setManifestPath({});
        (void)kv::profile::flush();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    Form& form() { return m_window->form(); }
    bool shown(const char* name) { return form().find(name) && form().find(name)->visible(); }
    ListView& list() { return form().get<ListView>("lvListView"); }
    TreeView& tree() { return form().get<TreeView>("tvTreeView"); }
    Toolbar& toolbar() { return form().get<Toolbar>("tlbNin_ToolBar"); }
    std::string panel(int i) { return form().get<StatusBar>("stbNin_Status").panelText(i); }
    Node* nodeNamed(const std::string& text)
    {
        for (int i = 1; i <= tree().count(); ++i)
            if (tree().node(i)->text == text)
                return tree().node(i);
        return nullptr;
    }

    kv::ui::testing::Driver m_driver;
    fs::path m_dir;
    fs::path m_ini;
    std::unique_ptr<FrmNinshiki_Main> m_window;
};

TEST_F(Window, ViewModesSwitchPanesListAndButtons)
{
    // The start: the desktop in 詳細表示.
    EXPECT_EQ(ViewMode, 0);
    EXPECT_EQ(NowFoldStr, "1/1/0/0/0/0");
    EXPECT_EQ(list().count(), 3);
    EXPECT_EQ(panel(1), "ﾃﾞｽｸﾄｯﾌﾟ");
    EXPECT_EQ(panel(2), "     フォルダ数  ０     名刺データ数  ３");
    EXPECT_EQ(toolbar().button("DetailsView")->value, 1);
    EXPECT_TRUE(m_window->surface().checked("mnuNin_V_Mode(0)"));
    EXPECT_TRUE(NinBusyProc.empty());

    struct Step {
        const char* how;   // "button:<key>" or "menu:<index>"
        int16_t mode;
        bool tree, list, thumbs, recog;
        int listCount;
        const char* pressed;   // the view button pressed afterwards
    } steps[] = {
        {"button:SamenailView", 1, true, false, true, false, 3, "SamenailView"},
        {"menu:2", 2, false, false, false, true, 0, "RecogView"},
        {"menu:0", 0, true, true, false, false, 3, "DetailsView"},
        // The combined view has no button of its own: none is pressed.
        {"menu:3", 3, true, true, false, true, 3, ""},
        {"button:RecogView", 2, false, false, false, true, 0, "RecogView"},
        {"button:DetailsView", 0, true, true, false, false, 3, "DetailsView"},
        // From the recognition view alone to the combined one and on: the list is the folder's.
        {"menu:2", 2, false, false, false, true, 0, "RecogView"},
        {"menu:3", 3, true, true, false, true, 3, ""},
        {"menu:0", 0, true, true, false, false, 3, "DetailsView"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.how);
        const std::string how = s.how;
        if (how.rfind("button:", 0) == 0)
            ASSERT_TRUE(m_driver.pressButton(form(), "tlbNin_ToolBar", how.substr(7)));
        else
            ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", std::stoi(how.substr(5))));
        EXPECT_EQ(ViewMode, s.mode);
        EXPECT_EQ(shown("tvTreeView"), s.tree);
        EXPECT_EQ(shown("picListViewContainer"), s.list);
        EXPECT_EQ(shown("picSamnBase"), s.thumbs);
        EXPECT_EQ(shown("picNin_Base"), s.recog);
        EXPECT_EQ(list().count(), s.listCount);
        for (int i = 0; i <= 3; ++i)
            EXPECT_EQ(m_window->surface().checked("mnuNin_V_Mode(" + std::to_string(i) + ")"), i == s.mode);
        for (const char* key : {"DetailsView", "SamenailView", "RecogView"})
            EXPECT_EQ(toolbar().button(key)->value, std::string(key) == s.pressed ? 1 : 0) << key;
        // The recognition view shows the desktop's first card and offers the card commands.
        if (s.recog) {
            EXPECT_EQ(ShownCardId, 11);
            EXPECT_TRUE(m_window->surface().enabled("mnuNin_F_Save"));
        } else {
            EXPECT_FALSE(m_window->surface().enabled("mnuNin_F_Save"));
        }
        EXPECT_EQ(form().get<Toolbar>("tlbNin_ToolBar2").left() < 0, s.mode == 3);
        EXPECT_TRUE(NinBusyProc.empty());
        EXPECT_EQ(ModeChanging, 0);
    }
    // Back from the recognition view the shown card is the selected list item.
    ASSERT_NE(list().selectedItem(), nullptr);
    EXPECT_EQ(list().selectedItem()->tag.substr(0, 5), "1/11/");

    // The root in 詳細/認識画面表示 shows no card: its field boxes take no typing; a folder
    // with cards gives them back.
    {
        tree().clickNode(nodeNamed("名刺ﾌｫﾙﾀﾞ"));
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 3));
        EXPECT_EQ(ShownCardId, 0);
        auto& name = form().get<kv5card::KvEdit>("txtNin_Khn_Text", 0);
        m_driver.type(name, "abc");
        EXPECT_EQ(name.text(), "");
        EXPECT_FALSE(name.widget()->isEnabled());
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
        tree().clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 3));
        EXPECT_EQ(ShownCardId, 11);
        EXPECT_TRUE(name.widget()->isEnabled());
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    }

    // The Edit commands on a field box: copy, cut, and a paste cut to the field's room in
    // code-page-932 bytes (one line only in a one-line field).
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    // The status bar tells the current field of the card at once.
    EXPECT_EQ(CurFieldIndex, 0);
    EXPECT_EQ(panel(1), "名前");
    EXPECT_EQ(panel(2), "青木");
    auto& box = form().get<kv5card::KvEdit>("txtNin_Khn_Text", 0);
    box.setFocus();
    box.setText("青木");
    box.setSelStart(0);
    box.setSelLength(1);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_E_Cut"));
    EXPECT_EQ(kv::ui::clipboardText(), "青");
    EXPECT_EQ(box.text(), "木");
    const int room = box.maxLength() - 2;
    kv::ui::setClipboardText(std::string(size_t(room / 2 + 3), 'x') + "\r\nsecond");
    box.setSelStart(1);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_E_Paste"));
    EXPECT_EQ(box.text(), "木" + std::string(size_t(room / 2 + 3), 'x'));
    kv::ui::setClipboardText(std::string(size_t(room), 'y'));
    box.setSelStart(0);
    box.setSelLength(0);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_E_Paste"));
    const auto bytes = kv::text::cp932Length(box.text());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(int(*bytes), box.maxLength());
    EXPECT_TRUE(NinBusyProc.empty());

    // The card-number box: Enter on a position of the list pages there; anything else puts the
    // shown position back.
    auto& cnum = form().get<TextBox>("txtNin_CNumSet");
    struct Typed {
        const char* text;
        const char* after;
        int32_t pos;
    } typed[] = {{"3", "3", 3}, {"9", "3", 3}, {"abc", "3", 3}, {"0", "3", 3}, {"1", "1", 1}};
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        cnum.setText(t.text);
        int key = 13;
        form().dispatchKeyDown(&cnum, key, 0, 0);
        EXPECT_EQ(cnum.text(), t.after);
        EXPECT_EQ(ShownCardPos, t.pos);
    }
}

TEST_F(Window, SecondStartRestoresOnlyAMinimisedWindow)
{
    // What a second start posts (WM_SYSCOMMAND SC_RESTORE): a maximised window stays maximised;
    // a minimised one comes back as it was before, maximised or not.
    QMainWindow* w = form().window();
    ASSERT_NE(w, nullptr);
    w->show();
    struct Case {
        const char* what;
        Qt::WindowStates before;
        Qt::WindowStates after;
    } cases[] = {
        {"maximised", Qt::WindowMaximized, Qt::WindowMaximized},
        {"minimised from maximised", Qt::WindowMaximized | Qt::WindowMinimized, Qt::WindowMaximized},
        {"minimised", Qt::WindowMinimized, Qt::WindowNoState},
        {"normal", Qt::WindowNoState, Qt::WindowNoState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w->setWindowState(c.before);
        QCoreApplication::processEvents();
        m_window->defaultWndProc(WM_SYSCOMMAND, SC_RESTORE, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized), c.after);
    }
}

TEST_F(Window, TheFirstStartsTreeShowsItsNamesWhole)
{
    // No width kept from an earlier run: the tree is as wide as its names need.
    m_driver.clickMenu(form(), "mnuNin_V_Mode", 0);
    QApplication::processEvents();
    auto* view = qobject_cast<QTreeView*>(tree().widget());
    ASSERT_NE(view, nullptr);
    view->show();
    QApplication::processEvents();
    EXPECT_LE(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(0), view->viewport()->width());
}

TEST_F(Window, AFailedLoadOffersNoOutlookSync)
{
    // The start meets a damaged database: the commands that need cards are off, the Outlook
    // synchronisation among them.
    bool wasOpen = false, wasReadOnly = false;
    m_window->close();
    m_window->closeDatabase(wasOpen, wasReadOnly);
    NinMain_FormUnload(*m_window);
    m_window.reset();
    std::ofstream(m_dir / "KVCARD.MDB", std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    m_window = std::make_unique<FrmNinshiki_Main>();
    NinMain_FormLoad(*m_window, "");
    m_window->startFinished();
    ASSERT_NE(DbOpened, -1);
    EXPECT_FALSE(m_driver.clickMenu(form(), "mnuNin_T_OutlookSync"));
    EXPECT_FALSE(m_window->surface().enabled("mnuNin_T_OutlookSync"));
}

TEST_F(Window, FolderClicksSetTheCardCommands)
{
    struct Case {
        const char* folder;
        const char* foldStr;
        int listCount;
        bool adding;     // 新規作成 / 開く / ｽｷｬﾅ読取り with their buttons
        bool recogView;  // the RecogView button
        long folderId;   // the folder box's item data
    } cases[] = {
        {"取引先", "1/2/0/0/0/0", 2, true, true, 2},   // its child folder and its card
        {"東京", "2/2/1/0/0/0", 0, true, true, 1},
        {"名刺ﾌｫﾙﾀﾞ", "0/0/0/0/0/0", 2, false, false, 0},  // the root lists its two folders only
        {"ﾃﾞｽｸﾄｯﾌﾟ", "1/1/0/0/0/0", 3, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Node* n = nodeNamed(c.folder);
        ASSERT_NE(n, nullptr);
        tree().clickNode(n);
        EXPECT_EQ(NowFoldStr, c.foldStr);
        EXPECT_EQ(list().count(), c.listCount);
        EXPECT_EQ(m_window->surface().enabled("mnuNin_F_NewData"), c.adding);
        EXPECT_EQ(toolbar().button("FileRead")->enabled, c.adding);
        EXPECT_EQ(toolbar().button("RecogView")->enabled, c.recogView);
        EXPECT_EQ(panel(1), c.folder);
        auto& group = form().get<ComboBox>("cmbNin_Group");
        ASSERT_EQ(group.listCount(), 1);
        EXPECT_EQ(group.text(), c.folder);
        EXPECT_EQ(group.itemData(0), c.folderId);
    }

    // A scanner-button start scans only while ｽｷｬﾅ読取り is offered (this program sees no scanner:
    // the scan reports that under the scan call's name).
    for (bool offered : {false, true}) {
        SCOPED_TRACE(offered ? "scan offered" : "scan switched off");
        m_window->surface().setEnabled("mnuNin_F_Scan", offered);
        m_driver.messages().shown.clear();
        m_window->startLaunchTimer();
        m_driver.waitFor([this] { return !form().get<Timer>("timNin_Lnch").enabled(); });
        EXPECT_FALSE(form().get<Timer>("timNin_Lnch").enabled());
        EXPECT_EQ(m_driver.messages().shown.size(), offered ? 1u : 0u);
    }
    // No scanner is the scanner's read failure (1201), not the general failure.
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(m_driver.messages().shown[0].text, ErrMsg_Lookup(1201).text);
    EXPECT_EQ(kv::profile::readString(m_ini, "CARDSERVER", "ERRFUNC"), "");

    // The vertical splitter: dragged past the left edge the tree stops 1500 twips (100 pixels at
    // 15 twips a pixel) from it; dropped mid-way the tree takes the drop position.
    auto& split = form().get<PictureBox>("picSplitAria");
    const int tpx = kv::ui::twipsPerPixelX();
    struct Drag {
        int moveBy;    // pixels from the press
        int treeWidth;
    } drags[] = {{-500, 1500 / tpx}, {150, (1500 / tpx - 1) + 150}};  // the split area stands at tree width - 1
    for (const Drag& g : drags) {
        SCOPED_TRACE(g.moveBy);
        m_driver.mouse(split, kv::ui::testing::Driver::Mouse::Press, 1, 5);
        m_driver.mouse(split, kv::ui::testing::Driver::Mouse::Move, g.moveBy, 5);
        m_driver.mouse(split, kv::ui::testing::Driver::Mouse::Release, g.moveBy, 5);
        EXPECT_EQ(tree().width(), g.treeWidth);
    }
}

TEST_F(Window, SearchEntryMovesToTheChosenCard)
{
    struct Case {
        const char* name;
        int16_t result;
        int32_t cardId;
        const char* foldStr;
        int16_t want;
        const char* openFolder;   // afterwards
        const char* selectedTag;  // prefix of the selected list item afterwards
    } cases[] = {
        {"cancelled", 1, 0, "", 0, "1/1/0/0/0/0", ""},
        {"card in another folder", 0, 21, "1/2/0/0/0/0", 0, "1/2/0/0/0/0", "1/21/"},
        {"card in the open folder", 0, 21, "1/2/0/0/0/0", 0, "1/2/0/0/0/0", "1/21/"},
        {"folder not in the tree", 0, 99, "3/9/9/9/0/0", -1, "1/2/0/0/0/0", "1/21/"},
    };
    NinEntries search;
    const Case* current = nullptr;
    search.frmKensaku_Main = [&current] {
        SearchResult = current->result;
        SearchCardId = current->cardId;
        SearchFoldStr = current->foldStr;
    };
    NinEntries_Register(search);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        ASSERT_NE(list().selectedItem(), nullptr);
        const std::string before = list().selectedItem()->tag;
        EXPECT_EQ(m_window->Ken_Click(0), c.want);
        EXPECT_EQ(NowFoldStr, c.openFolder);
        ASSERT_NE(list().selectedItem(), nullptr);
        // "" : the selection is unchanged.
        const std::string want = *c.selectedTag ? std::string(c.selectedTag) : before;
        EXPECT_EQ(list().selectedItem()->tag.substr(0, want.size()), want);
    }
    // The easy search has no window yet: the general failure under its command's name.
    m_driver.messages().shown.clear();
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_F_Easy"));
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(m_driver.messages().shown[0].text, "プログラムが誤動作しました。");
    EXPECT_EQ(kv::profile::readString(m_ini, "CARDSERVER", "ERRFUNC"), "mnuNin_F_Easy_Click");
    EXPECT_TRUE(NinBusyProc.empty());

    // F1 in the window's key preview asks for the help topics finder of the program's help file.
    m_driver.help().shown.clear();
    int key = 112;
    form().dispatchKeyDown(nullptr, key, 0, 0);
    ASSERT_EQ(m_driver.help().shown.size(), 1u);
    EXPECT_EQ(m_driver.help().shown[0].command, 11u);
}

// A shown card whose store fails (here: the card list no longer stands on it) is not replaced:
// the command that would leave it stops, with its message, and frees its guards.
TEST_F(Window, AFailedStoreStopsTheCommandThatWouldLeaveTheCard)
{
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    const int32_t shown = ShownCardId;
    ASSERT_GT(shown, 0);
    int32_t pos = 0;
    ASSERT_EQ(KpDB_DataFldMove(CurDataFld, CurDataFld.RecPos < CurDataFld.RecCount ? "MoveNext" : "MovePrevious", pos), 0);
    int searches = 0;
    NinEntries search;
    search.frmKensaku_Main = [&searches] { ++searches; };
    NinEntries_Register(search);

    struct Case {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"to the details view", [this] { m_driver.clickMenu(form(), "mnuNin_V_Mode", 0); }},
        {"another folder", [this] { tree().clickNode(nodeNamed("取引先")); }},
        {"a search", [this] { EXPECT_EQ(m_window->Ken_Click(0), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_driver.messages().shown.clear();
        c.act();
        EXPECT_EQ(ViewMode, 2);
        EXPECT_EQ(ShownCardId, shown);
        EXPECT_EQ(NowFoldStr, "1/1/0/0/0/0");
        EXPECT_FALSE(m_driver.messages().shown.empty());
        EXPECT_TRUE(NinBusyProc.empty());
        EXPECT_EQ(ModeChanging, 0);
    }
    EXPECT_EQ(searches, 0);
    // Put the list back on the card so the close can store it.
    ASSERT_EQ(KpDB_DataFldFindCardId(CurDataFld, shown), 0);
}

} // namespace

namespace {

// The folders of one level table as "name|parent id" rows in id order, read with the sqlite3 tool.
std::string foldRows(const fs::path& db, int level)
{
    const std::string table = level == 1 ? "名刺ﾌｫﾙﾀﾞ" : "名刺ﾌｫﾙﾀﾞ" + std::to_string(level);
    return kv::testing::sqlite3Tool(db.string(), "SELECT ｷｬﾋﾞﾈｯﾄ名, 親ｷｬﾋﾞﾈｯﾄID FROM " + table + " ORDER BY ｷｬﾋﾞﾈｯﾄID;");
}

std::vector<std::string> childTexts(const Node* n)
{
    std::vector<std::string> out;
    for (const Node* c = n ? n->child() : nullptr; c; c = c->next())
        out.push_back(c->text);
    return out;
}

} // namespace

TEST_F(Window, NewFoldersAreNamedInTurnAndStoredUnderTheSelectedFolder)
{
    const fs::path db = m_dir / "KVCARD.MDB";
    // The menu's own rule already disables the command where it would be refused: the refusals
    // below reach it as a direct call.
    auto create = [this](bool byMenu = true) {
        m_driver.messages().shown.clear();
        if (byMenu)
            EXPECT_TRUE(m_driver.clickMenu(form(), "mnuNin_F_NewFold"));
        else
            m_window->runCommand("mnuNin_F_NewFold");
        // The new folder's label edit in the list is left with Esc.
        list().finishLabelEdit(std::nullopt);
    };
    tree().clickNode(nodeNamed("取引先"));
    for (int i = 0; i < 3; ++i)
        create();
    EXPECT_TRUE(m_driver.messages().shown.empty());
    EXPECT_EQ(foldRows(db, 2), "東京|2\n新しいﾌｫﾙﾀﾞ|2\n新しいﾌｫﾙﾀﾞ(2)|2\n新しいﾌｫﾙﾀﾞ(3)|2");
    Node* parent = nodeNamed("取引先");
    EXPECT_EQ(childTexts(parent), (std::vector<std::string>{"東京", "新しいﾌｫﾙﾀﾞ", "新しいﾌｫﾙﾀﾞ(2)", "新しいﾌｫﾙﾀﾞ(3)"}));
    EXPECT_EQ(nodeNamed("新しいﾌｫﾙﾀﾞ(3)")->tag, "2/2/4/0/0/0");
    // The list shows them after 東京, the last one selected for naming; the status counts them.
    ASSERT_EQ(list().count(), 5);
    EXPECT_EQ(list().item(4)->text, "新しいﾌｫﾙﾀﾞ(3)");
    ASSERT_NE(list().selectedItem(), nullptr);
    EXPECT_EQ(list().selectedItem()->index(), 4);
    EXPECT_EQ(panel(2), "     フォルダ数  ４     名刺データ数  １");
    EXPECT_TRUE(NinBusyProc.empty());

    // Below the root: level 1, parent 0, in 詳細表示 even when started from the thumbnails.
    tree().clickNode(nodeNamed("名刺ﾌｫﾙﾀﾞ"));
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 1));
    create();
    EXPECT_EQ(ViewMode, 0);
    EXPECT_EQ(foldRows(db, 1), "ﾃﾞｽｸﾄｯﾌﾟ|\n取引先|0\n新しいﾌｫﾙﾀﾞ|0");
    EXPECT_EQ(childTexts(nodeNamed("名刺ﾌｫﾙﾀﾞ")).back(), "新しいﾌｫﾙﾀﾞ");
    EXPECT_EQ(tree().node(tree().count())->tag, "1/3/0/0/0/0");

    // Below 東京 (level 2) a level-3 folder; below that one nothing more.
    tree().clickNode(nodeNamed("東京"));
    create();
    EXPECT_EQ(foldRows(db, 3), "新しいﾌｫﾙﾀﾞ|1");
    Node* deep = nodeNamed("東京")->child();
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->tag, "3/2/1/1/0/0");

    struct Refusal {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    } refusals[] = {
        {"level 3", [&] { tree().clickNode(deep); }, "フォルダの総階層が３階層を超えるためフォルダを作成することができません。"},
        {"100 children",
         [&] {
             tree().clickNode(parent);
             for (int i = parent->children(); i < 100; ++i)
                 tree().add(parent, kTvwChild, "", "x" + std::to_string(i));
         },
         "子フォルダ数が１００を超えるためフォルダを作成することができません。"},
        {"301 nodes",
         [&] {
             while (tree().count() < 301)
                 tree().add(tree().node(1), kTvwChild, "", "y");
         },
         "フォルダの総数が３００を超えるためフォルダを作成することができません。"},
        {"read-only database", [&] { DbReadOnly = -1; },
         "名刺データベースが読取り専用でオープン中であるため、処理を行うことができません。"},
    };
    const std::string before = foldRows(db, 1) + foldRows(db, 2) + foldRows(db, 3);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        r.arrange();
        const int nodes = tree().count();
        create(false);
        ASSERT_EQ(m_driver.messages().shown.size(), 1u);
        EXPECT_EQ(m_driver.messages().shown[0].text, r.message);
        EXPECT_EQ(tree().count(), nodes);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    DbReadOnly = 0;
    EXPECT_EQ(foldRows(db, 1) + foldRows(db, 2) + foldRows(db, 3), before);

    // In the recognition view the command does nothing.
    tree().clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    const int nodes = tree().count();
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_F_NewFold");
    EXPECT_EQ(tree().count(), nodes);
    EXPECT_TRUE(m_driver.messages().shown.empty());
}

TEST_F(Window, TreeRenamesCollapseAndThePickerKeepTheFolderStateSound)
{
    const fs::path db = m_dir / "KVCARD.MDB";
    // A sibling for 東京 to clash with.
    tree().clickNode(nodeNamed("取引先"));
    m_driver.clickMenu(form(), "mnuNin_F_NewFold");
    list().finishLabelEdit(std::nullopt);
    Node* tokyo = nodeNamed("東京");
    tree().clickNode(tokyo);

    struct Case {
        const char* name;
        std::optional<std::string> typed;
        std::string shownText;    // the node afterwards
        std::string stored;       // its record's name afterwards
        const char* message;      // "" for none
        bool editAgain;
    } cases[] = {
        {"reserved", std::string("ﾃﾞｽｸﾄｯﾌﾟ"), "東京", "東京", "フォルダ名に \"名刺ﾌｫﾙﾀﾞ\" \"ﾃﾞｽｸﾄｯﾌﾟ\" \"*\" \"?\" \"|\" は使用できません。再設定して下さい。", true},
        {"wildcard", std::string("東*京"), "東京", "東京", "フォルダ名に \"名刺ﾌｫﾙﾀﾞ\" \"ﾃﾞｽｸﾄｯﾌﾟ\" \"*\" \"?\" \"|\" は使用できません。再設定して下さい。", true},
        {"sibling's name", std::string("新しいﾌｫﾙﾀﾞ"), "東京", "東京", "既に同一名フォルダが存在します。再設定して下さい。", true},
        {"Esc", std::nullopt, "東京", "東京", "", false},
        {"empty", std::string("  "), "東京", "東京", "", false},
        {"own name", std::string("東京"), "東京", "東京", "", false},
        {"trimmed", std::string("  大阪 "), "大阪", "大阪", "", false},
        {"cut to 30 bytes", "大阪" + std::string(28, 'x') + "*", "大阪" + std::string(26, 'x'),
         "大阪" + std::string(26, 'x'), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_driver.messages().shown.clear();
        tree().setFocus();
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_D_RenameFolder"));
        ASSERT_TRUE(tree().editing());
        tree().finishLabelEdit(c.typed);
        if (c.editAgain)
            EXPECT_TRUE(m_driver.waitFor([this] { return tree().editing(); }, 2000));
        else
            kv::ui::forms::doEvents();
        EXPECT_EQ(tree().editing(), c.editAgain);
        if (tree().editing())
            tree().finishLabelEdit(std::nullopt);
        EXPECT_EQ(tokyo->text, c.shownText);
        EXPECT_EQ(foldRows(db, 2), c.stored + "|2\n新しいﾌｫﾙﾀﾞ|2");
        if (*c.message) {
            ASSERT_EQ(m_driver.messages().shown.size(), 1u);
            EXPECT_EQ(m_driver.messages().shown[0].text, c.message);
        } else {
            EXPECT_TRUE(m_driver.messages().shown.empty());
        }
        EXPECT_TRUE(NinBusyProc.empty());
    }
    EXPECT_EQ(panel(1), tokyo->text);
    // The recognition view's folder box names the open folder by its new name too: the same-name
    // question shows it as the card's folder.
    EXPECT_EQ(form().get<ComboBox>("cmbNin_Group").text(), tokyo->text);

    // The root and the desktop never go into an edit; with a read-only database F2 says why and
    // any other start is refused silently.
    for (const char* name : {"名刺ﾌｫﾙﾀﾞ", "ﾃﾞｽｸﾄｯﾌﾟ"}) {
        tree().setSelectedItem(nodeNamed(name));
        EXPECT_FALSE(tree().startLabelEdit()) << name;
    }
    tree().setSelectedItem(tokyo);
    DbReadOnly = -1;
    m_driver.messages().shown.clear();
    tree().setFocus();
    m_driver.clickMenu(form(), "mnuNin_D_RenameFolder");
    EXPECT_FALSE(tree().editing());
    EXPECT_FALSE(tree().startLabelEdit());
    DbReadOnly = 0;
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(m_driver.messages().shown[0].text, "名刺データベースが読取り専用でオープン中であるため、処理を行うことができません。");

    // (Same window, to spare a load: collapse and the folder picker keep the open folder
    // consistent.)
    Node* client = nodeNamed("取引先");
    Node* root = nodeNamed("名刺ﾌｫﾙﾀﾞ");
    tree().clickNode(tokyo);
    struct Collapse {
        const char* name;
        Node* collapsed;
        const char* openAfter;
    } collapses[] = {
        {"a branch without the open folder", nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"), "2/2/1/0/0/0"},
        {"the root", root, "2/2/1/0/0/0"},
        {"the open folder's parent", client, "1/2/0/0/0/0"},
    };
    for (const Collapse& c : collapses) {
        SCOPED_TRACE(c.name);
        tree().collapse(tree(), *c.collapsed);
        EXPECT_EQ(NowFoldStr, c.openAfter);
        EXPECT_EQ(tree().selectedItem(), tree().node(NowFoldIndex));
        EXPECT_EQ(panel(1), tree().node(NowFoldIndex)->text);
        // A click arriving after the collapse is taken again.
        ASSERT_NE(tree().node(NowFoldIndex), nullptr);
    }
    tree().clickNode(tokyo);
    EXPECT_EQ(NowFoldStr, "2/2/1/0/0/0");

    // The picker: nothing outside the recognition view; there, another folder is opened with its
    // first card shown, the preselected one changes nothing, the root cannot be confirmed.
    FoldSelResult = 5;   // untouched unless the picker is set up
    m_window->runCommand("mnuNin_D_FolderSelect");
    EXPECT_EQ(FoldSelResult, 5);
    tree().clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    struct Pick {
        const char* name;
        const char* choose;   // "" keeps the preselected folder
        const char* openAfter;
        int32_t shownCard;    // 0: unchanged
    } picks[] = {
        {"preselected", "", "1/1/0/0/0/0", 0},
        {"root", "名刺ﾌｫﾙﾀﾞ", "1/1/0/0/0/0", 0},
        {"another folder", "取引先", "1/2/0/0/0/0", 21},
    };
    for (const Pick& p : picks) {
        SCOPED_TRACE(p.name);
        const int32_t before = ShownCardId;
        m_driver.onModal("frmFoldSel", [&p](Form& f) {
            auto& t = f.get<TreeView>("tvSelectTreeView");
            if (*p.choose)
                for (int i = 1; i <= t.count(); ++i)
                    if (t.node(i)->text == p.choose)
                        t.clickNode(t.node(i));
            auto& ok = f.get<CommandButton>("cmdOK");
            // The root cannot be confirmed: OK stays disabled and the picker is cancelled.
            if (ok.enabled())
                ok.on.click(ok);
            else
                f.get<CommandButton>("cmdCancel").on.click(f.get<CommandButton>("cmdCancel"));
        });
        m_window->runCommand("mnuNin_D_FolderSelect");
        EXPECT_EQ(NowFoldStr, p.openAfter);
        EXPECT_EQ(ShownCardId, p.shownCard ? p.shownCard : before);
        EXPECT_TRUE(NinBusyProc.empty());
    }
}

namespace {

// The card ids of the list's card items, in list order.
std::vector<int> cardOrder(ListView& l)
{
    std::vector<int> ids;
    for (int i = 1; i <= l.count(); ++i)
        if (l.item(i)->tag.rfind("1/", 0) == 0)
            ids.push_back(std::atoi(l.item(i)->tag.c_str() + 2));
    return ids;
}

int columnLabelled(ListView& l, const std::string& label)
{
    for (int i = 1; i <= l.columnCount(); ++i)
        if (l.column(i)->text.rfind(label, 0) == 0)
            return i;
    return 0;
}

} // namespace

TEST_F(Window, CardListSortsRenamesAndOpensByDoubleClick)
{
    const fs::path db = m_dir / "KVCARD.MDB";
    // Sorting: each click on the sorted column flips it; another column sorts ascending and the
    // former one loses its mark.
    const int company = columnLabelled(list(), "会社");
    const int name = columnLabelled(list(), "名前");
    ASSERT_GT(company, 0);
    ASSERT_GT(name, 0);
    struct Sort {
        int column;
        int16_t sortCol;
        std::vector<int> order;   // empty: not checked
    } sorts[] = {
        {company, int16_t(company), {11, 12, 13}},
        {company, int16_t(-company), {13, 12, 11}},
        {company, int16_t(company), {11, 12, 13}},
        {name, int16_t(name), {}},
    };
    for (const Sort& s : sorts) {
        SCOPED_TRACE(s.sortCol);
        m_driver.messages().shown.clear();
        m_driver.clickHeader(list(), s.column);
        EXPECT_TRUE(m_driver.messages().shown.empty());
        EXPECT_EQ(CardCommon.COLSORT, s.sortCol);
        if (!s.order.empty()) {
            EXPECT_EQ(cardOrder(list()), s.order);
        }
        for (int i = 1; i <= list().columnCount(); ++i) {
            const std::string& t = list().column(i)->text;
            EXPECT_EQ(t.size() > 2 && t.substr(t.size() - 2) == " *", i == s.column) << t;
        }
        EXPECT_TRUE(NinBusyProc.empty());
    }
    // A sort that cannot reopen the list reports it and keeps the former column and mark.
    m_driver.clickHeader(list(), company);
    ASSERT_EQ(CardCommon.COLSORT, company);
    KpDB_DataFldClose(CurDataFld);
    m_driver.messages().shown.clear();
    m_driver.clickHeader(list(), name);
    EXPECT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(CardCommon.COLSORT, company);
    EXPECT_EQ(list().column(company)->text.substr(list().column(company)->text.size() - 2), " *");
    EXPECT_EQ(cardOrder(list()), (std::vector<int>{11, 12, 13}));
    // In the root the list holds folders only: the sort refills it without the database.
    tree().clickNode(nodeNamed("名刺ﾌｫﾙﾀﾞ"));
    m_driver.clickHeader(list(), name);
    EXPECT_EQ(CardCommon.COLSORT, name);
    EXPECT_EQ(list().count(), 2);
    EXPECT_FALSE(CurDataFld.isOpen());

    // Folders and cards show their own pictures: the pixel at the middle of each kind's picture.
    std::set<QRgb> folderPictures, cardPictures;
    auto notePictures = [&] {
        for (int i = 1; i <= list().count(); ++i) {
            const ListItem& it = *list().item(i);
            const bool folder = it.tag.rfind("2/", 0) == 0;
            EXPECT_EQ(it.smallIcon, folder ? 1 : 3) << it.text;
            EXPECT_EQ(it.icon, folder ? 0 : 1) << it.text;
            const QIcon shown = list().pictureOf(it);
            ASSERT_FALSE(shown.isNull()) << it.text;
            (folder ? folderPictures : cardPictures).insert(shown.pixmap(16, 16).toImage().pixel(8, 9));
        }
    };
    notePictures();
    tree().clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    notePictures();
    ASSERT_EQ(folderPictures.size(), 1u);
    ASSERT_EQ(cardPictures.size(), 1u);
    EXPECT_NE(*folderPictures.begin(), *cardPictures.begin());
    tree().clickNode(nodeNamed("名刺ﾌｫﾙﾀﾞ"));

    // Renaming a folder item: the desktop and card items never enter an edit; refused names
    // restart it; blanks keep the name; a good name is stored and shown in the tree.
    LvwSelectItem(list(), 1);
    EXPECT_FALSE(list().startLabelEdit()) << "desktop";
    tree().clickNode(nodeNamed("取引先"));
    ASSERT_EQ(list().item(1)->text, "東京");
    LvwSelectItem(list(), 2);
    EXPECT_FALSE(list().startLabelEdit()) << "card item";
    struct Rename {
        const char* name;
        std::optional<std::string> typed;
        const char* stored;
        bool message, editAgain;
    } renames[] = {
        {"reserved with blanks", std::string(" ﾃﾞｽｸﾄｯﾌﾟ "), "東京", true, true},
        {"blanks only", std::string("   "), "東京", false, false},
        {"Esc", std::nullopt, "東京", false, false},
        {"41 bytes cut to 29", std::string("x大阪府大阪市北区梅田一丁目一番地三号館内"), "x大阪府大阪市北区梅田一丁目一", false, false},
    };
    for (const Rename& r : renames) {
        SCOPED_TRACE(r.name);
        m_driver.messages().shown.clear();
        LvwSelectItem(list(), 1);
        list().setFocus();
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_D_RenameFolder"));
        ASSERT_TRUE(list().editing());
        EXPECT_EQ(LvwLabelEditing, -1);
        list().finishLabelEdit(r.typed);
        if (r.editAgain)
            EXPECT_TRUE(m_driver.waitFor([this] { return list().editing(); }, 2000));
        else
            kv::ui::forms::doEvents();
        EXPECT_EQ(list().editing(), r.editAgain);
        if (list().editing())
            list().finishLabelEdit(std::nullopt);
        EXPECT_EQ(m_driver.messages().shown.size(), r.message ? 1u : 0u);
        EXPECT_EQ(foldRows(db, 2), std::string(r.stored) + "|2");
        EXPECT_EQ(list().item(1)->text, r.stored);
        EXPECT_EQ(childTexts(nodeNamed("取引先")), std::vector<std::string>{r.stored});
        EXPECT_EQ(LvwLabelEditing, 0);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    // The key preview hands Esc to the edit and ends the label state; outside an edit it keeps
    // the input method's processing key from the list.
    LvwSelectItem(list(), 1);
    list().setFocus();
    ASSERT_TRUE(list().startLabelEdit());
    EXPECT_EQ(form().dispatchKeyDown(&list(), 27, 0, 0).keyCode, 27);
    EXPECT_EQ(LvwLabelEditing, 0);
    list().finishLabelEdit(std::nullopt);
    EXPECT_EQ(form().dispatchKeyDown(&list(), 229, 0, 0).keyCode, 0);
    DbReadOnly = -1;
    LvwSelectItem(list(), 1);
    EXPECT_FALSE(list().startLabelEdit()) << "read-only";
    DbReadOnly = 0;

    // Double-click: a folder item opens the folder; empty space in an ordinary folder shows the
    // recognition view, in the root nothing; a card item shows that card.
    LvwSelectItem(list(), 1);
    list().fireDblClick();
    EXPECT_EQ(NowFoldStr, "2/2/1/0/0/0");
    EXPECT_EQ(tree().selectedItem()->tag, "2/2/1/0/0/0");
    ASSERT_EQ(list().count(), 0);
    list().fireDblClick();
    EXPECT_EQ(ViewMode, 2);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    tree().clickNode(nodeNamed("名刺ﾌｫﾙﾀﾞ"));
    LvwSelectAll(list(), 0);
    list().fireDblClick();
    EXPECT_EQ(ViewMode, 0);
    EXPECT_EQ(NowFoldStr, "0/0/0/0/0/0");
    tree().clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    LvwSelectItem(list(), 2);
    const int card = std::atoi(list().item(2)->tag.c_str() + 2);
    list().fireDblClick();
    EXPECT_EQ(ViewMode, 2);
    EXPECT_EQ(ShownCardId, card);

    // Thumbnails of the root: a double-click on a folder tile opens it from the timer, once
    // however often it comes.
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    tree().clickNode(nodeNamed("名刺ﾌｫﾙﾀﾞ"));
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 1));
    auto& tile = form().get<kv5card::KvSamn>("kpkvSamn", 2);
    ASSERT_EQ(tile.title(), "取引先");
    LvwSelectAll(list(), 0);
    LvwSelectItem(list(), 2);
    tile.fireDblClick();
    tile.fireDblClick();
    EXPECT_EQ(NowFoldStr, "0/0/0/0/0/0");
    auto& timer = form().get<Timer>("timSamnDblClick");
    EXPECT_TRUE(timer.enabled());
    EXPECT_TRUE(m_driver.waitFor([] { return NowFoldStr == "1/2/0/0/0/0"; }, 2000));
    EXPECT_FALSE(timer.enabled());
    EXPECT_EQ(ViewMode, 1);
    // A card tile shows its card from the same timer: the switch unloads the tile.
    auto& cardTile = form().get<kv5card::KvSamn>("kpkvSamn", 2);
    LvwSelectAll(list(), 0);
    LvwSelectItem(list(), 2);
    cardTile.fireDblClick();
    EXPECT_EQ(ViewMode, 1);
    EXPECT_TRUE(m_driver.waitFor([] { return ViewMode == 2; }, 2000));
    EXPECT_EQ(ShownCardId, 21);

    // A list item whose card the list no longer holds: the switch to the recognition view
    // reports it and leaves the panes as they were.
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    const int last = list().count();
    ASSERT_EQ(list().item(last)->tag.substr(0, 5), "1/21/");
    list().item(last)->tag = "1/999/";
    LvwSelectItem(list(), last);
    m_driver.messages().shown.clear();
    m_driver.clickMenu(form(), "mnuNin_V_Mode", 2);
    EXPECT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(ViewMode, 0);
    EXPECT_TRUE(shown("picListViewContainer"));
    EXPECT_FALSE(shown("picNin_Base"));
    EXPECT_TRUE(NinBusyProc.empty());
    EXPECT_EQ(ModeChanging, 0);
    // A search that ends on such a card, in the recognition view: the shown card stays, and so
    // does the list's place on it.
    tree().clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    LvwSelectItem(list(), LvwFindCard(list(), 11));
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 11);
    ASSERT_NE(CurDataFld.RecPos, CurDataFld.RecCount) << "the search's failure must move the list";
    NinEntries search;
    search.frmKensaku_Main = [] {
        SearchResult = 0;
        SearchCardId = 999;
        SearchFoldStr = "1/1/0/0/0/0";
    };
    NinEntries_Register(search);
    m_driver.messages().shown.clear();
    m_window->Ken_Click(0);
    EXPECT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(ShownCardId, 11);
    EXPECT_EQ(CurDataFld.CardId, 11);
}

namespace {

int fieldNamed(const char* label)
{
    const KoumokuTable& t = CardKoumokuTable();
    for (int i = 0; i < t.Count; ++i)
        if (std::string(kv::text::trim(t.item(i).Label)) == label)
            return i;
    return -1;
}

} // namespace

// A correction typed into the recognition view lands in the database when the user pages on;
// the candidate bar answers the mouse and Ctrl+arrows; the input method fills the reading; the
// next start comes back to the folder, the view and the card.
TEST_F(Window, TypedCorrectionsCandidatesAndReadingsReachTheCard)
{
    const fs::path db = m_dir / "KVCARD.MDB";
    tree().clickNode(nodeNamed("取引先"));
    tree().clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 11);
    const int company = fieldNamed("会社");
    ASSERT_GE(company, 0);
    auto& companyBox = form().get<kv5card::KvEdit>("txtNin_Khn_Text", company);
    ASSERT_EQ(companyBox.text(), "A社");
    m_driver.mouse(companyBox, kv::ui::testing::Driver::Mouse::Press, 5, 5);
    m_driver.mouse(companyBox, kv::ui::testing::Driver::Mouse::Release, 5, 5);
    m_driver.key(companyBox, Qt::Key_Home);
    m_driver.key(companyBox, Qt::Key_Delete);
    m_driver.type(companyBox, "Z");
    EXPECT_EQ(companyBox.text(), "Z社");
    ASSERT_TRUE(m_driver.pressButton(form(), "tlbNin_ToolBar2", "NextPage"));
    EXPECT_EQ(ShownCardId, 12);
    // Only the corrected card is stored, with its update date.
    EXPECT_EQ(kv::testing::sqlite3Tool(db.string(),
                                       "SELECT 名刺ID, 会社, 更新日 IS NOT NULL FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID IN (11, 12) ORDER BY 名刺ID;"),
              "11|Z社|1\n12|B社|0");

    // The candidate bar on the name of card 12.
    auto& name = form().get<kv5card::KvEdit>("txtNin_Khn_Text", 0);
    auto& reading = form().get<kv5card::KvEdit>("txtNin_Khn_Text", 1);
    auto& bar = form().get<kv5card::KvKouho>("KouhoBar");
    ASSERT_TRUE(bar.visible());
    auto offer = [&bar](int shown) {
        for (int i = 1; i <= kv5card::KvKouho::kPanels; ++i) {
            bar.setPanelsCaption(i, i <= shown ? std::string(1, char('A' + i - 1)) : "");
            bar.setPanelsVisible(i, i <= shown);
            bar.setPanelsState(i, 1);
        }
    };
    auto ctrlKey = [this, &name](int key) { return form().dispatchKeyDown(&name, key, kCtrlMask, 0).keyCode; };
    auto highlighted = [&bar] {
        for (int i = 1; i <= kv5card::KvKouho::kPanels; ++i)
            if (bar.panelsState(i) == 2)
                return i;
        return 0;
    };
    name.setFocus();
    name.setSelStart(0);
    offer(3);
    EXPECT_EQ(ctrlKey(38), 0) << "Ctrl+Up without a highlight";
    EXPECT_EQ(name.text(), "馬場");
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctrlKey(39), 0);
        seen.push_back(highlighted());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 1}));
    ctrlKey(37);
    EXPECT_EQ(highlighted(), 3);
    ctrlKey(40);
    EXPECT_EQ(name.text(), "C場");
    EXPECT_EQ(name.selStart(), 1);
    EXPECT_EQ(name.selLength(), 0);
    // A click with one character selected replaces it and selects the next.
    name.setSelStart(0);
    name.setSelLength(1);
    offer(3);
    ASSERT_TRUE(bar.clickPanel(2));
    EXPECT_EQ(name.text(), "B場");
    EXPECT_EQ(name.selStart(), 1);
    EXPECT_EQ(name.selLength(), 1);
    EXPECT_TRUE(NinBusyProc.empty());

    // Deleting the whole name empties the reading.
    name.setText("x");
    reading.setText("ｴｯｸｽ");
    m_driver.key(name, Qt::Key_End);
    m_driver.key(name, Qt::Key_Backspace);
    EXPECT_EQ(name.text(), "");
    EXPECT_EQ(reading.text(), "");

    // The input method: a converted name brings its typed reading; blanks typed inside or in
    // front of the name add one blank to the reading's end or start unless one is there.
    struct Ime {
        const char* name;
        int caret;                        // -1: at the end of the name
        std::vector<std::string> preedits;
        const char* commit;
        const char* nameAfter;
        const char* readingAfter;
    } imes[] = {
        {"converted at the start of an empty name", -1, {"や", "やま", "山"}, "山", "山", "やま"},
        {"blank inside", -1, {}, "　", "山　", "やま　"},
        {"second blank inside", -1, {}, "　", "山　　", "やま　"},
        {"blank in front", 0, {}, " ", " 山　　", " やま　"},
        {"second blank in front", 0, {}, " ", "  山　　", " やま　"},
        // The reading dictionary places the new word past the reading's end: it is appended.
        {"a new word after a blank", -1, {"は", "はなこ", "花子"}, "花子", "  山　　花子", " やま　はなこ"},
    };
    for (const Ime& i : imes) {
        SCOPED_TRACE(i.name);
        name.setSelStart(i.caret < 0 ? int(QString::fromStdString(name.text()).size()) : i.caret);
        m_driver.ime(name, i.preedits, i.commit);
        EXPECT_EQ(name.text(), i.nameAfter);
        EXPECT_EQ(reading.text(), i.readingAfter);
    }

    // Leaving a box cuts a text too long for its field, without splitting a character.
    const int maxLen = CardKoumokuTable().item(company).MaxLen;
    std::string wide;
    for (int i = 0; i < maxLen / 2 + 1; ++i)
        wide += "社";
    const int room = companyBox.maxLength();
    companyBox.setMaxLength(0);
    m_driver.type(companyBox, "");
    companyBox.setText("x" + wide);
    companyBox.setMaxLength(room);
    m_driver.type(name, "");
    std::string want = "x";
    for (int i = 0; i < (maxLen - 1) / 2; ++i)
        want += "社";
    EXPECT_EQ(companyBox.text(), want);

    // The next start: the desktop, the recognition view, card 12.
    bool wasOpen = false, wasReadOnly = false;
    m_window->close();
    m_window->closeDatabase(wasOpen, wasReadOnly);
    NinMain_FormUnload(*m_window);
    m_window.reset();
    m_window = std::make_unique<FrmNinshiki_Main>();
    ASSERT_TRUE(NinMain_FormLoad(*m_window, ""));
    m_window->startFinished();
    EXPECT_EQ(NowFoldStr, "1/1/0/0/0/0");
    EXPECT_EQ(ViewMode, 2);
    EXPECT_EQ(ShownCardId, 12);
}

// 文字ｻｲｽﾞ lays the field panel out at each size: rows as high as the text, multi-line boxes a
// whole number of rows, the next row 5 pixels below the box, short boxes for postal codes with
// their button beside them. The zoom steps stop at 1/1 and 1/16.
TEST_F(Window, TextSizesLayThePanelOutAndZoomStopsAtItsEnds)
{
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    auto box = [this](int i) -> Control& { return form().get<kv5card::KvEdit>("txtNin_Khn_Text", i); };
    const int zip = fieldNamed("〒"), address = fieldNamed("住所"), tel = fieldNamed("TEL");
    ASSERT_GE(zip, 0);
    ASSERT_GE(address, 0);
    ASSERT_GE(tel, 0);
    int lastLabel = 0;
    for (int item : {3, 2, 1}) {   // 小, 中, 大
        SCOPED_TRACE(item);
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_T_Size", item));
        for (int i = 0; i <= 4; ++i)
            EXPECT_EQ(m_window->surface().checked("mnuNin_V_T_Size(" + std::to_string(i) + ")"), i == item);
        const int row = box(0).height();
        const int label = form().get<CommandButton>("sspnlNin_Khn_Panel", 0).width();
        EXPECT_GT(label, lastLabel) << "labels grow with the text";
        lastLabel = label;
        EXPECT_EQ(form().get<CommandButton>("sspnlNin_Khn_Panel", 0).height(), row);
        EXPECT_EQ(box(address).height(), 3 * row);
        EXPECT_EQ(box(tel).top(), box(address).top() + box(address).height() + 5);
        EXPECT_EQ(box(0).left(), label + 6);
        EXPECT_LT(box(zip).width(), box(0).width());
        auto& zipButton = form().get<CommandButton>("cmdZipChg", 0);
        EXPECT_TRUE(zipButton.visible());
        EXPECT_EQ(zipButton.left(), box(zip).left() + box(zip).width() + 3);
        EXPECT_EQ(zipButton.width(), label);
    }

    // A panel taller than its view scrolls to keep the focused field in view.
    form().setClientSize(900, 420);
    kv::ui::forms::doEvents();
    auto& bar = form().get<ScrollBar>("vsbNin_TxtHScrol");
    ASSERT_TRUE(bar.visible());
    auto& kihon = form().get<PictureBox>("picNin_Kihon");
    const int viewTop = kihon.top() + bar.value();
    const int updated = fieldNamed("更新日");
    ASSERT_GE(updated, 0);
    m_driver.type(box(updated), "");
    ASSERT_GT(bar.value(), 0);
    EXPECT_EQ(kihon.top(), viewTop - bar.value());
    EXPECT_EQ(box(updated).top() + box(updated).height() + 5 - bar.value(), bar.height()) << "at the bottom of the view";
    m_driver.type(box(0), "");
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(kihon.top(), viewTop);

    struct Zoom {
        const char* name;
        int index;
        int16_t from, to;
        bool enlarge, reduce;
    } zooms[] = {
        {"enlarge to 1/1", 0, 1, 0, false, true},
        {"enlarge beyond 1/1", 0, 0, 0, false, true},
        {"reduce to 1/16", 1, 3, 4, true, false},
        {"reduce beyond 1/16", 1, 4, 4, true, false},
    };
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(z.name);
        NinZoomMode = z.from;
        m_window->runCommand("mnuNin_V_Zoom(" + std::to_string(z.index) + ")");
        EXPECT_EQ(NinZoomMode, z.to);
        EXPECT_EQ(m_window->surface().enabled("mnuNin_V_Zoom(0)"), z.enlarge);
        EXPECT_EQ(m_window->surface().enabled("tlbNin_ToolBar2/SizeUp"), z.enlarge);
        EXPECT_EQ(m_window->surface().enabled("mnuNin_V_Zoom(1)"), z.reduce);
        EXPECT_EQ(m_window->surface().enabled("tlbNin_ToolBar2/SizeDown"), z.reduce);
        EXPECT_TRUE(NinBusyProc.empty());
    }
}

// The thumbnail pane: a taller pane loads and fills more rows, a narrower one scrolls sideways in
// half cells (the last step aligning the grid's right edge), and a rubber band dragged past the
// visible part scrolls it one step on every seventh move.
TEST_F(Window, ThumbnailPaneGrowsScrollsAndFollowsTheBand)
{
    std::string more;
    for (int id = 14; id <= 19; ++id)
        more += "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID, 名前, 確認) VALUES (" +
                std::to_string(id) + ", 1, 0, 0, 0, 0, 'n" + std::to_string(id) + "', 0);";
    kv::testing::sqlite3Tool((m_dir / "KVCARD.MDB").string(), more);
    tree().clickNode(nodeNamed("取引先"));
    tree().clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    ASSERT_EQ(list().count(), 9);
    form().setClientSize(1200, 560);
    kv::ui::forms::doEvents();
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 1));
    auto& canvas = form().get<PictureBox>("picSamnView");
    auto& hsb = form().get<ScrollBar>("hsbSamn");
    const int cols = SamnCols, rows = SamnRows;
    ASSERT_GE(cols, 4);
    ASSERT_LT(cols * rows, 9) << "the first page must not show every card";
    EXPECT_EQ(SamnShown, cols * rows);

    // Taller: the new rows are loaded and filled with the following cards.
    form().setClientSize(1200, 1100);
    kv::ui::forms::doEvents();
    EXPECT_GT(SamnRows, rows);
    EXPECT_EQ(SamnLoaded, SamnRows * cols);
    EXPECT_EQ(SamnShown, 9);
    // Smaller again: the loaded rows stay, until 縮小ｲﾒｰｼﾞの整列 rebuilds the grid for the pane.
    const int grown = SamnRows;
    form().setClientSize(1200, 560);
    kv::ui::forms::doEvents();
    EXPECT_EQ(SamnRows, grown);
    m_driver.messages().shown.clear();
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Renew"));
    EXPECT_EQ(SamnRows, rows);
    EXPECT_TRUE(m_driver.messages().shown.empty());
    form().setClientSize(1200, 1100);
    kv::ui::forms::doEvents();

    // Narrower than the grid: the bar scrolls by half cells up to the grid's right edge.
    form().setClientSize(700, 1100);
    kv::ui::forms::doEvents();
    ASSERT_TRUE(hsb.enabled());
    const int avail = hsb.width();
    const int excess = cols * 220 - avail;
    ASSERT_GT(excess, 0);
    EXPECT_EQ(hsb.max(), excess / 110 + (excess % 110 ? 1 : 0));
    EXPECT_EQ(hsb.largeChange(), 2 * (avail / 220));
    hsb.setValue(1);
    EXPECT_EQ(canvas.left(), -110);
    hsb.setValue(hsb.max());
    EXPECT_EQ(canvas.left(), -(canvas.width() - avail));

    // A band from empty canvas dragged right of the visible part: one step per seven moves.
    hsb.setValue(0);
    ASSERT_GE(hsb.max(), 2);
    const int y = 2 * 220 + 100;   // the third row holds one card only
    m_driver.mouse(canvas, kv::ui::testing::Driver::Mouse::Press, avail - 40, y);
    for (int i = 1; i <= 14; ++i) {
        m_driver.mouse(canvas, kv::ui::testing::Driver::Mouse::Move, avail + 150 + i, y);
        if (i == 6 || i == 7 || i == 13 || i == 14) {
            EXPECT_EQ(hsb.value(), i / 7) << "after move " << i;
        }
    }
    m_driver.mouse(canvas, kv::ui::testing::Driver::Mouse::Release, avail + 30, y);
    EXPECT_FALSE(form().get<Shape>("shpSamnContRect").visible());

    // The focused look: selected tiles are drawn focused while the canvas has the focus.
    auto& tile = form().get<kv5card::KvSamn>("kpkvSamn", 1);
    SamnSelect(SamnTiles(form()), list(), 1, 0, SamnShown, kSamnRelease);
    ASSERT_TRUE(tile.select());
    for (int round = 0; round < 2; ++round) {
        m_driver.type(canvas, "");
        EXPECT_EQ(tile.selectStyle(), 1);
        EXPECT_EQ(form().get<kv5card::KvSamn>("kpkvSamn", 2).selectStyle(), 0) << "not selected";
        m_driver.type(tree(), "");
        EXPECT_EQ(tile.selectStyle(), 0);
    }
}

// F1 in the main window on a desktop without a browser: the suite's help window shows the card
// program's manual at its contents page, installed beside the programs, and a reader finds the
// page's title on it.
TEST_F(Window, F1ShowsTheManualInTheHelpWindow)
{
    kv::ui::testing::NoDesktopBrowser noBrowser;
    // As the program's start sets it: the help file in the installation's data folder.
    const std::string oldHelpFile = HelpFilePath;
    HelpFilePath = (fs::path(KV_TEST_MANIFEST).parent_path() / "kpcard" / "kpcard.hlp").string();
    auto recorder = kv::ui::setHelpPresenter(nullptr);   // the service itself, not the driver's record

    m_driver.key(list(), Qt::Key_F1);
    QWidget* help = kv::ui::testing::shownHelpWindow();
    ASSERT_NE(help, nullptr) << "F1 showed no help window";
    auto* browser = help->findChild<QTextBrowser*>("kvHelpBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->documentTitle().toStdString(), "名刺プログラムの目次");
    EXPECT_NE(browser->source().toLocalFile().toStdString().find("share/kelvara/help/kpcard/index.html"), std::string::npos)
        << browser->source().toString().toStdString();
    help->resize(720, 520);
    const std::string read = kv::ui::testing::readHelpWindow((m_dir / "help.png").string());
    EXPECT_NE(read.find("名刺プログラムの目次"), std::string::npos) << "tesseract read: " << read;
    help->close();

    kv::ui::setHelpPresenter(recorder);
    HelpFilePath = oldHelpFile;
}


// Keys that come to the window while none of its controls has the focus, as on a desktop right
// after the program's start, before any click: F1 asks for the help topics and Alt+F opens the
// File menu.
TEST_F(Window, KeysReachTheWindowBeforeAnyClick)
{
    QMainWindow* window = form().window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);

    m_driver.help().shown.clear();
    QTest::keyClick(window->windowHandle(), Qt::Key_F1);
    ASSERT_EQ(m_driver.help().shown.size(), 1u);
    EXPECT_EQ(m_driver.help().shown[0].command, 11u);

    QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::AltModifier);
    QApplication::processEvents();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "Alt+F opened no menu";
    EXPECT_EQ(menu->title().toStdString(), "ﾌｧｲﾙ(&F)");
    menu->close();
}
