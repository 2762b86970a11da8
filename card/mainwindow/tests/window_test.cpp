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
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"
#include "companions/KV5CARD/kvedit.h"
#include "companions/q7rmcom/q7rmcom.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"
#include "platform/base/testing/process.h"
#include "platform/profile/profile.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <filesystem>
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
        char tmpl[] = "/tmp/kpmainwin-win-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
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
        // The combined view presses no button of its own: the last one stays.
        {"menu:3", 3, true, true, false, true, 3, "DetailsView"},
        {"button:RecogView", 2, false, false, false, true, 0, "RecogView"},
        {"button:DetailsView", 0, true, true, false, false, 3, "DetailsView"},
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

    // The Edit commands on a field box: copy, cut, and a paste cut to the field's room in
    // code-page-932 bytes (one line only in a one-line field).
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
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

TEST_F(Window, FolderClicksSetTheCardCommands)
{
    struct Case {
        const char* folder;
        const char* foldStr;
        int listCount;
        bool adding;     // 新規作成 / 開く / ｽｷｬﾅ読取り with their buttons
        bool recogView;  // the RecogView button
    } cases[] = {
        {"取引先", "1/2/0/0/0/0", 2, true, true},   // its child folder and its card
        {"東京", "2/2/1/0/0/0", 0, true, true},
        {"名刺ﾌｫﾙﾀﾞ", "0/0/0/0/0/0", 2, false, false},  // the root lists its two folders only
        {"ﾃﾞｽｸﾄｯﾌﾟ", "1/1/0/0/0/0", 3, true, true},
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
    }

    // A scanner-button start scans only while ｽｷｬﾅ読取り is offered (the scan itself is not part
    // of the window yet: its command shows the general failure under its name).
    for (bool offered : {false, true}) {
        SCOPED_TRACE(offered ? "scan offered" : "scan switched off");
        m_window->surface().setEnabled("mnuNin_F_Scan", offered);
        m_driver.messages().shown.clear();
        m_window->startLaunchTimer();
        m_driver.waitFor([this] { return !form().get<Timer>("timNin_Lnch").enabled(); });
        EXPECT_FALSE(form().get<Timer>("timNin_Lnch").enabled());
        EXPECT_EQ(m_driver.messages().shown.size(), offered ? 1u : 0u);
    }
    EXPECT_EQ(kv::profile::readString(m_ini, "CARDSERVER", "ERRFUNC"), "mnuNin_F_Scan_Click");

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
