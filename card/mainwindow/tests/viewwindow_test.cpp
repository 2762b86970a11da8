// The card main window's moves and deletes on the folder tree and its image commands on the
// offscreen platform over a fixture card database; checked with the sqlite3 tool and ImageMagick.
#include "cmdwin_fixture.h"

#include "card/database/kpdb_query.h"
#include "card/frame/settings.h"
#include "card/frame/koumoku.h"
#include "platform/text/text.h"
#include "card/mainwindow/frmdesign.h"
#include "card/recognition/viewcommands.h"
#include "card/recognition/recogrun.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/imageview.h"
#include "card/output/frmoutput2.h"
#include "card/output/outlistmodel.h"
#include "card/views/mdlsamn.h"
#include "card/KV5CARD/kvsamn.h"
#include "card/cardengine/cardrecog.h"

#include <QApplication>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QLabel>
#include <QScrollBar>
#include <QHeaderView>
#include <QTreeWidget>

namespace {

using cmdwin_test::Commands;
using cmdwin_test::NodePoint;
using cmdwin_test::nodePoint;
namespace fs = std::filesystem;
using namespace kv::ui::forms;

TEST_F(Commands, MovesByDropOnTheTreeAndDeletesWithCtrlD)
{
    using Mouse = kv::ui::testing::Driver::Mouse;
    TreeView& t = tree();
    auto nodeNamed = [&t](const std::string& text) -> Node* {
        for (int i = 1; i <= t.count(); ++i)
            if (t.node(i)->text == text)
                return t.node(i);
        return nullptr;
    };
    auto drag = [&](const std::string& from, const std::string& over) {
        const NodePoint a = nodePoint(form(), t, from);
        m_driver.mouse(t, Mouse::Press, a.x, a.y);
        m_driver.mouse(t, Mouse::Move, a.x + 8, a.y + 8);
        const NodePoint b = nodePoint(form(), t, over);
        form().dragMoveTo(b.clientX, b.clientY);
        return b;
    };

    // Presses that never arm a drag: the root, the desktop folder, any with a read-only database.
    struct NoDrag {
        const char* node;
        bool readOnly;
    } noDrags[] = {{"名刺ﾌｫﾙﾀﾞ", false}, {"ﾃﾞｽｸﾄｯﾌﾟ", false}, {"取引先", true}};
    for (const NoDrag& d : noDrags) {
        SCOPED_TRACE(d.node);
        DbReadOnly = d.readOnly ? -1 : 0;
        drag(d.node, "営業");
        EXPECT_EQ(form().dragSource(), nullptr);
        m_driver.mouse(t, Mouse::Release, 0, 0);
    }
    DbReadOnly = 0;

    // Over its own parent or itself nothing is highlighted and a drop does nothing; over 営業 the
    // folder moves with its card, after the question, and becomes the open folder.
    struct Over {
        const char* node;
        bool highlighted;
    } overs[] = {{"名刺ﾌｫﾙﾀﾞ", false}, {"取引先", false}, {"営業", true}};
    for (const Over& o : overs) {
        SCOPED_TRACE(o.node);
        m_driver.messages().shown.clear();
        const NodePoint b = drag("取引先", o.node);
        ASSERT_NE(form().dragSource(), nullptr);
        EXPECT_EQ(t.dropHighlight() != nullptr, o.highlighted);
        if (o.highlighted)
            m_driver.messages().answer(6);
        form().dropAt(b.clientX, b.clientY);
        m_driver.mouse(t, Mouse::Release, b.x, b.y);
        EXPECT_EQ(t.dropHighlight(), nullptr);
        EXPECT_EQ(texts().size(), o.highlighted ? 1u : 0u);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT ｷｬﾋﾞﾈｯﾄ名, 親ｷｬﾋﾞﾈｯﾄID FROM 名刺ﾌｫﾙﾀﾞ2 ORDER BY ｷｬﾋﾞﾈｯﾄID;"),
              "東京|3\n取引先|3");
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT 名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID FROM 名刺ﾃﾞｰﾀ WHERE 名前 = '佐藤';"), "33|3|2");
    EXPECT_EQ(nodeNamed("取引先")->parent(), nodeNamed("営業"));
    EXPECT_EQ(NowFoldStr, nodeNamed("取引先")->tag);
    EXPECT_EQ(nodeNamed("取引先")->tag, "2/3/2/0/0/0");

    // 営業 (now spanning two levels) cannot go below 東京 (level 2): no highlight.
    drag("営業", "東京");
    EXPECT_EQ(t.dropHighlight(), nullptr);
    form().cancelDrag();
    m_driver.mouse(t, Mouse::Release, 0, 0);

    // ｲﾒｰｼﾞの削除 on the shown card: after the question its image files and image name go.
    t.clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);
    m_driver.messages().shown.clear();
    m_driver.messages().answer(6);
    m_window->runCommand("mnuNin_D_DeleteImage");
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ WHERE ｲﾒｰｼﾞ IS NOT NULL;"), "0");
    EXPECT_FALSE(fs::exists(m_dir / "db" / "1A.tif"));
    EXPECT_TRUE(NinBusyProc.empty());
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));

    // Ctrl+D on the desktop's list: the card and its image files go after the question; on the
    // root's list with the desktop folder selected the delete is refused after the question.
    t.clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    auto& list = form().get<ListView>("lvListView");
    auto select = [&list](const std::string& text) {
        for (int i = 1; i <= list.count(); ++i)
            if (list.item(i)->text == text)
                LvwSelectItem(list, i);
        list.setFocus();
    };
    struct Delete {
        const char* folder;
        const char* item;
        int answer;
        std::vector<std::string> shown;
        const char* cardsLeft;
    } deletes[] = {
        {"ﾃﾞｽｸﾄｯﾌﾟ", "青木", 7, {"選択された名刺データを削除してもよろしいですか？"}, "26\n27\n33"},
        {"ﾃﾞｽｸﾄｯﾌﾟ", "青木", 6, {"選択された名刺データを削除してもよろしいですか？"}, "27\n33"},
        {"名刺ﾌｫﾙﾀﾞ", "ﾃﾞｽｸﾄｯﾌﾟ", 6,
         {"選択されたフォルダを削除してもよろしいですか？", "\"ﾃﾞｽｸﾄｯﾌﾟ(デフォルト)\"フォルダを削除することはできません。\r削除処理を中止します。"},
         "27\n33"},
    };
    for (const Delete& d : deletes) {
        SCOPED_TRACE(std::string(d.item) + " " + std::to_string(d.answer));
        t.clickNode(nodeNamed(d.folder));
        select(d.item);
        m_driver.messages().shown.clear();
        m_driver.messages().answer(d.answer);
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_D_FoldDataDelete"));
        EXPECT_EQ(texts(), d.shown);
        EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT 名刺ID FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID;"), d.cardsLeft);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    for (const char* f : {"1A.tif", "1A_B.tif", "1A.rif"})
        EXPECT_FALSE(fs::exists(m_dir / "db" / f)) << f;

    // Read-only: refused.
    DbReadOnly = -1;
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_D_FoldDataDelete");
    EXPECT_EQ(texts(), std::vector<std::string>{"名刺データベースが読取り専用でオープン中であるため、処理を行うことができません。"});
    DbReadOnly = 0;

    // The open folder deleted from the tree: its parent is opened, and none of its cards stays in
    // the list.
    t.clickNode(nodeNamed("取引先"));
    ASSERT_EQ(list.count(), 1);
    ASSERT_EQ(list.item(1)->text, "佐藤");
    t.setFocus();
    m_driver.messages().shown.clear();
    m_driver.messages().answer(6);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_D_FoldDataDelete"));
    EXPECT_EQ(texts(), std::vector<std::string>{"選択されたフォルダを削除してもよろしいですか？"});
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT 名刺ID FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID;"), "27");
    EXPECT_EQ(nodeNamed("取引先"), nullptr);
    ASSERT_NE(t.selectedItem(), nullptr);
    EXPECT_EQ(t.selectedItem()->text, "営業");
    EXPECT_EQ(NowFoldStr, t.selectedItem()->tag);
    for (int i = 1; i <= list.count(); ++i)
        EXPECT_NE(list.item(i)->text, "佐藤");
    EXPECT_TRUE(NinBusyProc.empty());
}

// Ctrl+D and F2 act for the present focus and selection, even when the folder menu last opened in
// a state that disabled them, as the menu's rule runs before a shortcut does on Windows.
TEST_F(Commands, FolderShortcutsFollowThePresentSelection)
{
    TreeView& t = tree();
    auto& list = form().get<ListView>("lvListView");
    auto nodeNamed = [&t](const std::string& text) -> Node* {
        for (int i = 1; i <= t.count(); ++i)
            if (t.node(i)->text == text)
                return t.node(i);
        return nullptr;
    };
    form().window()->activateWindow();
    ASSERT_TRUE(m_driver.waitFor([this] { return QApplication::activeWindow() == form().window(); }));
    struct Row {
        const char* name;
        const char* node;     // selected in the tree
        const char* card;     // selected in the list, which then has the focus; nullptr: the tree has it
        int key;
        int modifiers;
        std::vector<std::string> shown;
        bool editing;         // a label edit started
    } rows[] = {
        {"Ctrl+D on a card", "ﾃﾞｽｸﾄｯﾌﾟ", "青木", Qt::Key_D, Qt::ControlModifier,
         {"選択された名刺データを削除してもよろしいですか？"}, false},
        {"F2 on a folder", "取引先", nullptr, Qt::Key_F2, 0, {}, true},
        {"Ctrl+D on the desktop folder: still nothing", "ﾃﾞｽｸﾄｯﾌﾟ", nullptr, Qt::Key_D, Qt::ControlModifier, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        t.clickNode(nodeNamed(r.node));
        Control* focus = &t;
        if (r.card) {
            for (int i = 1; i <= list.count(); ++i)
                list.setSelected(*list.item(i), list.item(i)->text == r.card);
            focus = &list;
        }
        // As the folder menu left them when it last opened with nothing selected.
        surface().setEnabled("mnuNin_D_FoldDataDelete", false);
        surface().setEnabled("mnuNin_D_RenameFolder", false);
        m_driver.messages().shown.clear();
        m_driver.messages().answer(7);
        m_driver.key(*focus, r.key, r.modifiers);
        EXPECT_EQ(texts(), r.shown);
        EXPECT_EQ(t.editing(), r.editing);
        if (t.editing())
            t.finishLabelEdit(std::nullopt);
        EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;"), "3");
        EXPECT_TRUE(NinBusyProc.empty());
    }
}

// Drags started from the card list and from the thumbnails end on the tree's drop side: the list
// starts at the first move with the button down, a thumbnail only beyond 5 pixels; the tree
// highlights only a node that may take the cards and moves them after the question.
TEST_F(Commands, ListAndThumbnailDragsMoveCardsOntoTheTree)
{
    using Mouse = kv::ui::testing::Driver::Mouse;
    TreeView& t = tree();
    auto& list = form().get<ListView>("lvListView");
    auto nodeNamed = [&t](const std::string& text) -> Node* {
        for (int i = 1; i <= t.count(); ++i)
            if (t.node(i)->text == text)
                return t.node(i);
        return nullptr;
    };
    auto itemPoint = [&list](const std::string& text) {
        auto* w = static_cast<QTreeWidget*>(list.widget());
        for (QTreeWidgetItemIterator it(w); *it; ++it)
            if ((*it)->text(0).toStdString() == text)
                return w->viewport()->mapTo(w, w->visualItemRect(*it).center());
        ADD_FAILURE() << "no item " << text;
        return QPoint();
    };
    auto folderOf = [this](int id) {
        return kv::testing::sqlite3Tool(m_db, "SELECT ｷｬﾋﾞﾈｯﾄID || '/' || ｷｬﾋﾞﾈｯﾄ2ID FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " +
                                                  std::to_string(id) + ";");
    };
    const std::string moveCards = "選択された名刺データを移動してもよろしいですか？";
    const std::string moveFolders = "選択されたフォルダを移動してもよろしいですか？";
    const std::string stopped = "\r移動処理を中止します。";
    auto selectOnly = [&list](std::initializer_list<const char*> texts) {
        for (int i = 1; i <= list.count(); ++i)
            list.setSelected(*list.item(i), false);
        for (const char* text : texts)
            for (int i = 1; i <= list.count(); ++i)
                if (list.item(i)->text == text)
                    list.setSelected(*list.item(i), true);
    };

    // Drops from the list that the tree refuses after the question: nothing changes. 営業 holds
    // a card beside its child 東京, which is full.
    kv::testing::sqlite3Tool(
        m_db, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, 名前, 名前ﾖﾐ) VALUES (50, 3, 0, '山田', 'ﾔﾏﾀﾞ');"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)"
              " INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, 名前) SELECT 1000 + i, 3, 1, 'n' FROM n;");
    const std::string before = kv::testing::sqlite3Tool(
        m_db, "SELECT group_concat(ｷｬﾋﾞﾈｯﾄID || '/' || ｷｬﾋﾞﾈｯﾄ2ID) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID < 1000;"
              "SELECT group_concat(ｷｬﾋﾞﾈｯﾄID || '/' || 親ｷｬﾋﾞﾈｯﾄID) FROM 名刺ﾌｫﾙﾀﾞ2;");
    struct Refusal {
        const char* name;
        const char* open;
        std::initializer_list<const char*> items;
        const char* over;
        std::vector<std::string> shown;
    } refusals[] = {
        {"folder and card onto the root", "営業", {"東京", "山田"}, "名刺ﾌｫﾙﾀﾞ",
         {"選択されたフォルダ／名刺データを移動してもよろしいですか？",
          "名刺データを\"名刺ﾌｫﾙﾀﾞ(ルート)\"フォルダに移動することはできません。" + stopped}},
        {"the desktop folder", "名刺ﾌｫﾙﾀﾞ", {"ﾃﾞｽｸﾄｯﾌﾟ"}, "営業",
         {moveFolders, "\"ﾃﾞｽｸﾄｯﾌﾟ(デフォルト)\"フォルダを移動することはできません。" + stopped}},
        {"a folder onto itself", "名刺ﾌｫﾙﾀﾞ", {"営業"}, "営業",
         {moveFolders, "同一フォルダにフォルダを移動することはできません。" + stopped}},
        {"deeper than three levels", "名刺ﾌｫﾙﾀﾞ", {"営業"}, "東京",
         {moveFolders, "フォルダの総階層が３階層を超えるためフォルダを移動することができません。" + stopped}},
        {"a full target folder", "ﾃﾞｽｸﾄｯﾌﾟ", {"青木"}, "東京",
         {moveCards, "移動先フォルダの名刺データ数が９９９９を超えるため、名刺データを移動することができません" + stopped}},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        t.clickNode(nodeNamed(r.open));
        selectOnly(r.items);
        m_driver.messages().shown.clear();
        m_driver.messages().answer(6);
        const QPoint a = itemPoint(*r.items.begin());
        m_driver.mouse(list, Mouse::Press, a.x(), a.y());
        m_driver.mouse(list, Mouse::Move, a.x() + 1, a.y());
        const NodePoint b = nodePoint(form(), t, r.over);
        m_driver.mouse(t, Mouse::Move, b.x, b.y);
        ASSERT_NE(t.dropHighlight(), nullptr);
        m_driver.mouse(t, Mouse::Release, b.x, b.y);
        EXPECT_EQ(texts(), r.shown);
        EXPECT_EQ(kv::testing::sqlite3Tool(
                      m_db, "SELECT group_concat(ｷｬﾋﾞﾈｯﾄID || '/' || ｷｬﾋﾞﾈｯﾄ2ID) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID < 1000;"
                            "SELECT group_concat(ｷｬﾋﾞﾈｯﾄID || '/' || 親ｷｬﾋﾞﾈｯﾄID) FROM 名刺ﾌｫﾙﾀﾞ2;"),
                  before);
        EXPECT_TRUE(NinBusyProc.empty());
    }

    // The card list of ﾃﾞｽｸﾄｯﾌﾟ: 青木 dragged over each node in turn.
    t.clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    struct ListCase {
        const char* name;
        bool readOnly;
        const char* over;
        bool dragging;
        bool highlighted;
        int answer;           // to the question; 0 none asked
        const char* folder;   // of 青木 afterwards
    } listCases[] = {
        {"read-only: no drag", true, "取引先", false, false, 0, "1/0"},
        {"cards over the root", false, "名刺ﾌｫﾙﾀﾞ", true, false, 0, "1/0"},
        {"over the open folder", false, "ﾃﾞｽｸﾄｯﾌﾟ", true, false, 0, "1/0"},
        {"answered No", false, "取引先", true, true, 7, "1/0"},
        {"moved", false, "取引先", true, true, 6, "2/0"},
    };
    for (const ListCase& c : listCases) {
        SCOPED_TRACE(c.name);
        DbReadOnly = c.readOnly ? -1 : 0;
        m_driver.messages().shown.clear();
        if (c.answer)
            m_driver.messages().answer(c.answer);
        const QPoint a = itemPoint("青木");
        m_driver.mouse(list, Mouse::Press, a.x(), a.y());
        m_driver.mouse(list, Mouse::Move, a.x() + 1, a.y());
        ASSERT_EQ(form().dragSource() != nullptr, c.dragging);
        if (c.dragging) {
            EXPECT_EQ(form().dragSource()->name(), "lvListView");
        }
        const NodePoint b = nodePoint(form(), t, c.over);
        m_driver.mouse(t, Mouse::Move, b.x, b.y);
        EXPECT_EQ(t.dropHighlight() != nullptr, c.highlighted);
        if (c.highlighted) {
            EXPECT_EQ(t.dropHighlight()->text, c.over);
        }
        m_driver.mouse(t, Mouse::Release, b.x, b.y);
        EXPECT_EQ(form().dragSource(), nullptr);
        EXPECT_EQ(t.dropHighlight(), nullptr);
        EXPECT_EQ(texts(), c.answer ? std::vector<std::string>{moveCards} : std::vector<std::string>{});
        EXPECT_EQ(folderOf(26), c.folder);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    DbReadOnly = 0;
    // The list lost the moved card; its image files stay beside the database.
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(1)->text, "馬場");
    EXPECT_TRUE(fs::exists(m_dir / "db" / "1A.tif"));

    // The thumbnails of ﾃﾞｽｸﾄｯﾌﾟ: 馬場's tile. Within 5 pixels of the press no drag starts; beyond,
    // the tile drags the card, the tree takes it on 営業 and the thumbnails are rebuilt.
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 1));
    ASSERT_EQ(SamnShown, 1);
    struct TileCase {
        const char* name;
        bool readOnly;
        int dx;
        bool dragging;
        int answer;
        const char* folder;   // of 馬場 afterwards
    } tileCases[] = {
        {"read-only: no drag", true, 40, false, 0, "1/0"},
        {"within 5 pixels", false, 5, false, 0, "1/0"},
        {"answered No", false, 6, true, 7, "1/0"},
        {"moved", false, 40, true, 6, "3/0"},
    };
    for (const TileCase& c : tileCases) {
        SCOPED_TRACE(c.name);
        DbReadOnly = c.readOnly ? -1 : 0;
        m_driver.messages().shown.clear();
        if (c.answer)
            m_driver.messages().answer(c.answer);
        auto& tile = form().get<kv5card::KvSamn>("kpkvSamn", 1);
        m_driver.mouse(tile, Mouse::Press, 50, 50);
        m_driver.mouse(tile, Mouse::Move, 50 + c.dx, 50);
        ASSERT_EQ(form().dragSource() != nullptr, c.dragging);
        if (c.dragging) {
            EXPECT_EQ(form().dragSource()->name(), "kpkvSamn");
            const NodePoint b = nodePoint(form(), t, "営業");
            m_driver.mouse(t, Mouse::Move, b.x, b.y);
            EXPECT_NE(t.dropHighlight(), nullptr);
            m_driver.mouse(t, Mouse::Release, b.x, b.y);
        } else {
            // Released where it was pressed: a click, no drag.
            m_driver.mouse(tile, Mouse::Release, 50 + c.dx, 50);
        }
        kv::ui::forms::doEvents();
        EXPECT_EQ(form().dragSource(), nullptr);
        EXPECT_EQ(texts(), c.answer ? std::vector<std::string>{moveCards} : std::vector<std::string>{});
        EXPECT_EQ(folderOf(27), c.folder);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    DbReadOnly = 0;
    // The pane was rebuilt for the emptied folder.
    EXPECT_EQ(SamnShown, 0);
    EXPECT_EQ(list.count(), 0);
}

// A double click on a card's thumbnail opens the card in the recognition view once the tile's
// own mouse event has returned: the switch unloads the tiles, the clicked one among them.
TEST_F(Commands, ThumbnailDoubleClickOpensTheCardAfterItsOwnEvent)
{
    using Mouse = kv::ui::testing::Driver::Mouse;
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 1));
    ASSERT_EQ(ViewMode, 1);
    ASSERT_GE(SamnShown, 2);
    auto& tile = form().get<kv5card::KvSamn>("kpkvSamn", 2);
    m_driver.mouse(tile, Mouse::Press, 40, 40);
    m_driver.mouse(tile, Mouse::Release, 40, 40);
    QPointer<QWidget> widget = tile.widget();
    const QPointF at(20, 20);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &dbl);
    ASSERT_FALSE(widget.isNull()) << "the tile was unloaded inside its own double click";
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
    EXPECT_TRUE(m_driver.waitFor([] { return ViewMode == 2; }));
    EXPECT_EQ(ShownCardId, 27);
    EXPECT_TRUE(NinBusyProc.empty());
}

// A card image named on the command line of the program's start goes to ﾃﾞｽｸﾄｯﾌﾟ, whichever
// folder was open when the program last ended.
TEST_F(Commands, AnImageOnTheStartCommandLineGoesToTheDesktop)
{
    Node* other = nullptr;
    for (int i = 1; i <= tree().count(); ++i)
        if (tree().node(i)->text == "取引先")
            other = tree().node(i);
    ASSERT_NE(other, nullptr);
    const std::string otherKey = other->tag;
    bool wasOpen = false, wasReadOnly = false;
    m_window->close();
    m_window->closeDatabase(wasOpen, wasReadOnly);
    NinMain_FormUnload(*m_window);
    m_window.reset();
    ASSERT_TRUE(kv::profile::writeString(m_ini, "CARDCOMMON", "LASTFOLDSTR", otherKey).has_value());
    (void)kv::profile::flush();
    const fs::path image = m_dir / "card.bmp";
    vbftest::save(vbftest::cardPicture(1400, 850, 400), image);

    m_window = std::make_unique<FrmNinshiki_Main>();
    ASSERT_TRUE(NinMain_FormLoad(*m_window, image.string()));
    m_window->startFinished();
    // The file is loaded into the open folder once the start has ended: ﾃﾞｽｸﾄｯﾌﾟ, not 取引先.
    EXPECT_EQ(NowFoldStr, "1/1/0/0/0/0");
    EXPECT_EQ(ViewMode, 2);
}

// The status bar's count panel holds its whole text: the folder and the card count.
TEST_F(Commands, StatusBarShowsTheWholeCardCount)
{
    auto& bar = form().get<StatusBar>("stbNin_Status");
    const QString counts = QString::fromStdString(bar.panelText(2));
    ASSERT_TRUE(counts.contains(QString::fromUtf8("名刺データ数  ２"))) << counts.toStdString();
    const QLabel* shown = nullptr;
    for (const QLabel* l : bar.widget()->findChildren<QLabel*>())
        if (l->text() == counts)
            shown = l;
    ASSERT_NE(shown, nullptr);
    const int room = shown->maximumWidth() - 2 * shown->frameWidth();
    EXPECT_GE(room, shown->fontMetrics().horizontalAdvance(counts));
    // Also with the most folders and cards a folder can show.
    EXPECT_GE(room, shown->fontMetrics().horizontalAdvance(QString::fromUtf8("     フォルダ数  １００     名刺データ数  ９９９９")));
}

// The image path panel takes the width the other panels leave, so a long path shows whole.
TEST_F(Commands, StatusBarImagePathTakesTheFreeWidth)
{
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    auto& bar = form().get<StatusBar>("stbNin_Status");
    form().window()->resize(1000, 700);
    m_driver.waitFor([] { return false; }, 100);
    std::vector<const QLabel*> panels;
    for (const QLabel* l : bar.widget()->findChildren<QLabel*>())
        if (l->isVisible())
            panels.push_back(l);
    ASSERT_EQ(panels.size(), 3u);
    std::sort(panels.begin(), panels.end(), [](const QLabel* a, const QLabel* b) { return a->x() < b->x(); });
    const int free = bar.widget()->width() - panels[2]->x();
    EXPECT_GE(panels[2]->width(), free - 12) << "bar " << bar.widget()->width();
    EXPECT_GT(panels[2]->width(), 300);
}

// A drag from the card list carries the row pressed, not also the row the pointer's first move
// crossed into.
TEST_F(Commands, AListDragCarriesOnlyThePressedRow)
{
    using Mouse = kv::ui::testing::Driver::Mouse;
    auto& list = form().get<ListView>("lvListView");
    auto* t = qobject_cast<QTreeWidget*>(list.widget());
    ASSERT_NE(t, nullptr);
    const int n = t->topLevelItemCount();
    ASSERT_GE(n, 2);
    QTreeWidgetItem* above = t->topLevelItem(n - 2);
    QTreeWidgetItem* pressed = t->topLevelItem(n - 1);
    auto at = [&](QTreeWidgetItem* it, int dy) {
        const QRect r = t->visualItemRect(it);
        const QPoint p = t->viewport()->mapTo(t, QPoint(r.left() + 20, dy >= 0 ? r.top() + dy : r.bottom() + dy));
        return QPoint(list.toScale(p.x()), list.toScale(p.y(), true));
    };
    const QPoint a = at(above, 4), p = at(pressed, 1), up = at(above, -1);
    m_driver.mouse(list, Mouse::Press, a.x(), a.y());
    m_driver.mouse(list, Mouse::Release, a.x(), a.y());
    m_driver.mouse(list, Mouse::Press, p.x(), p.y());
    m_driver.mouse(list, Mouse::Move, up.x(), up.y());
    ASSERT_NE(form().dragSource(), nullptr);
    const QList<QTreeWidgetItem*> carried = t->selectedItems();
    EXPECT_EQ(carried.size(), 1);
    EXPECT_TRUE(carried.contains(pressed));
    form().cancelDrag();
    m_driver.mouse(list, Mouse::Release, up.x(), up.y());
}

// A folder whose name is wider than the tree shows whole: the tree scrolls sideways.
TEST_F(Commands, LongFolderNamesAreNotCutInTheTree)
{
    form().window()->resize(1000, 700);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_F_NewFold"));
    m_driver.waitFor([] { return false; }, 100);
    auto* t = qobject_cast<QTreeWidget*>(tree().widget());
    ASSERT_NE(t, nullptr);
    QTreeWidgetItem* widest = nullptr;
    for (QTreeWidgetItemIterator it(t); *it; ++it)
        if ((*it)->text(0).startsWith(QString::fromUtf8("新しいﾌｫﾙﾀﾞ")))
            widest = *it;
    ASSERT_NE(widest, nullptr);
    t->scrollToItem(widest);
    const QRect cell = t->visualItemRect(widest);
    const int text = t->fontMetrics().horizontalAdvance(widest->text(0));
    EXPECT_GE(t->columnWidth(0) - cell.x() - t->header()->sectionViewportPosition(0), text)
        << "column " << t->columnWidth(0) << " viewport " << t->viewport()->width();
    if (t->columnWidth(0) > t->viewport()->width()) {
        EXPECT_GT(t->horizontalScrollBar()->maximum(), 0);
    }
}

// Alt with a letter that no menu or button answers types nothing into a field box.
TEST_F(Commands, AltWithALetterIsNoTextInAFieldBox)
{
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    auto& name = form().get<kv5card::KvEdit>("txtNin_Khn_Text", 0);
    const std::string before = name.text();
    m_driver.key(name, Qt::Key_Q, Qt::AltModifier);
    EXPECT_EQ(name.text(), before);
    // The same key without Alt is text.
    m_driver.key(name, Qt::Key_Q);
    EXPECT_NE(name.text().find('q'), std::string::npos) << name.text();
}

TEST_F(Commands, TurnsAndMirrorsReachTheStoredImage)
{
    // Card 26's face and back images: a 1-bit 300 dpi card picture as G4 TIFF; ImageMagick's
    // rotate, flop and flip of it are what the stored side must equal, the other side unchanged.
    const std::string bmp = (m_dir / "card.bmp").string();
    const std::string orig = (m_dir / "orig.tif").string();
    const std::string image = (m_dir / "db" / "1A.tif").string();
    vbftest::save(vbftest::cardPicture(420, 260, 300), bmp);
    ASSERT_EQ(CreateG4TIFFfromPath(orig.c_str(), bmp.c_str()), 0);
    fs::remove(m_dir / "db" / "1A.rif");
    const std::string back = (m_dir / "db" / "1A_B.tif").string();
    struct Case {
        const char* name;
        const char* menu;
        int index;
        std::vector<std::string> magick;
        bool onBack;   // made on 裏面: the back image changes, the face stays
    } cases[] = {
        {"mirror left-right", "mnuNin_E_M_Type", 0, {"-flop"}, false},
        {"mirror top-bottom", "mnuNin_E_M_Type", 1, {"-flip"}, false},
        {"turn right", "mnuNin_E_T_Rate", 2, {"-rotate", "90"}, false},
        {"turn left", "mnuNin_E_T_Rate", 0, {"-rotate", "270"}, false},
        {"turn half", "mnuNin_E_T_Rate", 1, {"-rotate", "180"}, false},
        {"back: mirror left-right", "mnuNin_E_M_Type", 0, {"-flop"}, true},
        {"back: turn right", "mnuNin_E_T_Rate", 2, {"-rotate", "90"}, true},
    };
    // Every expected image from one run of ImageMagick.
    std::vector<std::string> argv = {"convert", orig};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        argv.push_back("(");
        argv.push_back("+clone");
        argv.insert(argv.end(), cases[i].magick.begin(), cases[i].magick.end());
        argv.insert(argv.end(), {"-write", (m_dir / ("want" + std::to_string(i) + ".tif")).string(), "+delete", ")"});
    }
    argv.push_back("null:");
    ASSERT_EQ(kv::testing::runProgram(argv), 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        fs::copy_file(orig, image, fs::copy_options::overwrite_existing);
        fs::copy_file(orig, back, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
        ASSERT_EQ(ShownCardId, 26);
        if (c.onBack) {
            ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Face", 1));
        }
        m_driver.messages().shown.clear();
        ASSERT_TRUE(m_driver.clickMenu(form(), c.menu, c.index));
        EXPECT_TRUE(texts().empty());
        EXPECT_TRUE(NinBusyProc.empty());
        // Leaving the side stores the changed image.
        if (c.onBack) {
            ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Face", 0));
        }
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
        const std::string want = (m_dir / ("want" + std::to_string(i) + ".tif")).string();
        EXPECT_EQ(vbftest::differingPixels(c.onBack ? back : image, want), 0);
        EXPECT_EQ(vbftest::differingPixels(c.onBack ? image : back, orig), 0);
    }
    fs::remove(back);

    // Read-only: refused, the file stays as it is.
    fs::copy_file(orig, image, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    DbReadOnly = -1;
    for (const char* menu : {"mnuNin_E_T_Rate", "mnuNin_E_M_Type"}) {
        m_driver.messages().shown.clear();
        m_window->runCommand(std::string(menu) + "(0)");
        EXPECT_EQ(texts(), std::vector<std::string>{"名刺データベースが読取り専用でオープン中であるため、処理を行うことができません。"})
            << menu;
    }
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    DbReadOnly = 0;
    EXPECT_EQ(vbftest::differingPixels(image, orig), 0);
}

TEST_F(Commands, OutputCommandsGoThroughTheEntryTable)
{
    // Without entries every command shows the general failure under its own name.
    const char* const commands[] = {"mnuNin_F_Ftype", "mnuNin_F_AppSet", "mnuNin_F_List", "mnuNin_T_Connect",
                                    "mnuNin_T_OutlookSyncSet"};
    for (const char* c : commands) {
        SCOPED_TRACE(c);
        m_driver.messages().shown.clear();
        m_window->runCommand(c);
        EXPECT_EQ(texts(), std::vector<std::string>{"プログラムが誤動作しました。"});
        EXPECT_EQ(kv::profile::readString(m_ini, "CARDSERVER", "ERRFUNC"), std::string(c) + "_Click");
        EXPECT_TRUE(NinBusyProc.empty());
    }

    // Host registration in the recognition view with fake writers and library.
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);
    struct Call {
        int16_t autoConnect = -1;
        int32_t count = -2;
        std::string work;
        int32_t help = 0;
    } call;
    int32_t rows = 2;
    int16_t status = 0;
    NinEntries e;
    e.GetWorkFileName = [this](std::string& path) {
        path = (m_dir / ("host" + path)).string();
        std::ofstream(path) << "";
        return int16_t(0);
    };
    e.MakeHostWorkFile = [&rows](const std::string&, int16_t) { return rows; };
    e.TwcFTP_Card = [&](int32_t, int16_t, int16_t autoConnect, int32_t count, const std::string& work, int32_t help1,
                        int32_t, const std::string&) {
        call = {autoConnect, count, work, help1};
        EXPECT_TRUE(fs::exists(work));
        return status;
    };
    NinEntries_Register(e);
    struct Case {
        const char* name;
        int32_t rows;
        int16_t status;
        bool autoConnect;
        int32_t passedCount;           // -2: the library was not called
        std::vector<std::string> shown;
    } cases[] = {
        {"registered", 2, 0, true, 1, {}},
        {"ended by the library", 2, 1, false, 1, {}},
        {"host access failed", 2, -30, false, 1, {"ホストアクセスに失敗しました"}},
        {"unknown status", 2, -77, false, 1, {"プログラム誤動作"}},
        {"work file not written", 0, 0, false, -2, {"プログラムが誤動作しました。"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rows = c.rows;
        status = c.status;
        call = {};
        m_driver.messages().shown.clear();
        surface().setChecked("mnuNin_T_AutoConnect", c.autoConnect);
        m_window->runCommand("mnuNin_T_Host");
        EXPECT_EQ(call.count, c.passedCount);
        if (c.passedCount != -2) {
            EXPECT_EQ(call.autoConnect, c.autoConnect ? 1 : 0);
            EXPECT_EQ(call.help, 46010);
            // The work file lives for the command only.
            EXPECT_FALSE(fs::exists(call.work));
        }
        EXPECT_EQ(texts(), c.shown);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_NE(entry.path().filename().string().rfind("host", 0), 0u) << entry.path();

    // The linked application: none set opens its settings, whose 連携実行 button runs it.
    std::vector<std::string> ran;
    NinEntries app;
    app.frmApp_Main = [&ran] {
        ran.push_back("settings");
        CardApp.APPNAME = "/usr/bin/true";
        AppSetResult = -1;
    };
    app.ExecApp = [&ran](const std::string& path, int16_t source) { ran.push_back(path + " " + std::to_string(source)); };
    NinEntries_Register(app);
    CardApp.APPNAME.clear();
    m_window->runCommand("mnuNin_F_AppExec");
    EXPECT_EQ(ran, (std::vector<std::string>{"settings", "/usr/bin/true 0"}));
    CardApp.APPNAME.clear();

    // Outlook synchronisation: the desktop folder is read afresh after a successful run; the
    // question of an overwrite is asked and No ends it.
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    int runs = 0;
    NinEntries sync;
    sync.frmProg = [&runs] {
        ++runs;
        ProgResult = 0;
    };
    NinEntries_Register(sync);
    CardCommon.OLSYNCTYPE = 0;
    m_driver.messages().answer(7);
    m_window->runCommand("mnuNin_T_OutlookSync");
    EXPECT_EQ(runs, 0);
    CardCommon.OLSYNCTYPE = 2;
    m_driver.messages().shown.clear();
    kv::testing::sqlite3Tool(m_db, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ) VALUES (40, 1, '千葉', 'ﾁﾊﾞ');");
    m_window->runCommand("mnuNin_T_OutlookSync");
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(NowFoldStr, "1/1/0/0/0/0");
    EXPECT_EQ(form().get<ListView>("lvListView").count(), 3);
}

// The output commands with fake windows and writers: the commands marked to store the shown card
// store its pending edit before their window or writer runs (save does not); each passes what its
// window or library expects; the connection settings' statuses become their fixed texts.
TEST_F(Commands, OutputCommandsStoreFirstAndPassTheirArguments)
{
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);
    auto& company = form().get<kv5card::KvEdit>("txtNin_Khn_Text", 2);
    std::string seen;
    int16_t passed = -99;
    auto look = [&seen, this] { seen = kv::testing::sqlite3Tool(m_db, "SELECT 会社 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 26;"); };
    NinEntries e;
    e.frmModel_Main = [&] {
        look();
        passed = ModelCaller;
    };
    e.SaveAsFile = [&](int16_t source) {
        look();
        passed = source;
    };
    e.frmApp_Main = [&] {
        look();
        passed = AppSetResult;
    };
    e.frmSyncSet = [&] {
        look();
        passed = 0;
    };
    NinEntries_Register(e);
    ModelCaller = AppSetResult = 7;
    struct Row {
        const char* menu;
        const char* typed;   // into 会社 before the command
        const char* seen;    // 会社 in the database when the window or writer ran
        int16_t passed;
    } rows[] = {
        {"mnuNin_F_Ftype", "甲社", "甲社", 0},
        // Save As writes the card as the person sees it: stored first, as 連携実行.
        {"mnuNin_F_Save", "乙社", "乙社", 0},
        {"mnuNin_F_AppSet", "丙社", "丙社", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.menu);
        m_driver.mouse(company, kv::ui::testing::Driver::Mouse::Press, 5, 5);
        m_driver.mouse(company, kv::ui::testing::Driver::Mouse::Release, 5, 5);
        company.setSelStart(0);
        company.setSelLength(int(QString::fromStdString(company.text()).size()));
        m_driver.type(company, r.typed);
        seen.clear();
        passed = -99;
        m_driver.messages().shown.clear();
        ASSERT_TRUE(m_driver.clickMenu(form(), r.menu));
        EXPECT_EQ(seen, r.seen);
        EXPECT_EQ(passed, r.passed);
        EXPECT_TRUE(texts().empty());
        EXPECT_TRUE(NinBusyProc.empty());
    }

    // 接続環境設定: the library's statuses.
    struct Call {
        int16_t a = -1, b = -1;
        int32_t help = 0;
        std::string file;
    } call;
    int16_t status = 0;
    NinEntries env;
    env.TwcFTP_Env = [&](int32_t, int16_t a, int16_t b, int32_t help, const std::string& file) {
        call = {a, b, help, file};
        return status;
    };
    NinEntries_Register(env);
    const std::string savedHelp = HelpFilePath;
    HelpFilePath = "  /opt/kelvara/kpcard.hlp  ";
    struct Status {
        int16_t status;
        std::vector<std::string> shown;
    } statuses[] = {
        {0, {}}, {1, {}}, {-2, {"メモリ不足"}}, {-3, {"ディスク容量不足"}}, {-1, {"プログラム誤動作"}}, {2, {"プログラム誤動作"}},
    };
    for (const Status& st : statuses) {
        SCOPED_TRACE(st.status);
        status = st.status;
        call = {};
        m_driver.messages().shown.clear();
        m_window->runCommand("mnuNin_T_Connect");
        EXPECT_EQ(call.a, 1);
        EXPECT_EQ(call.b, 0);
        EXPECT_EQ(call.help, 46010);
        EXPECT_EQ(call.file, "/opt/kelvara/kpcard.hlp");
        EXPECT_EQ(texts(), st.shown);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    HelpFilePath = savedHelp;
}

// Closing the window stores the shown card first; a store the database refuses keeps the window
// open with the card and its edits.
TEST_F(Commands, FailedStoreAtExitKeepsTheWindowAndTheCard)
{
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);
    auto& company = form().get<kv5card::KvEdit>("txtNin_Khn_Text", 2);
    m_driver.mouse(company, kv::ui::testing::Driver::Mouse::Press, 5, 5);
    m_driver.mouse(company, kv::ui::testing::Driver::Mouse::Release, 5, 5);
    company.setSelStart(0);
    company.setSelLength(int(QString::fromStdString(company.text()).size()));
    m_driver.type(company, "閉社");
    kv::testing::sqlite3Tool(m_db, "CREATE TRIGGER nostore BEFORE UPDATE ON 名刺ﾃﾞｰﾀ BEGIN SELECT RAISE(ABORT, 'no'); END;");
    m_driver.messages().shown.clear();
    // The exit asks whether to end without the edits; いいえ (the default) stays with the card.
    EXPECT_FALSE(form().unload());
    EXPECT_TRUE(form().isVisible());
    ASSERT_FALSE(texts().empty());
    EXPECT_EQ(texts().back(), "表示中の名刺データを格納できませんでした。\n格納せずに終了しますか？");
    EXPECT_EQ(ShownCardId, 26);
    EXPECT_EQ(ViewMode, 2);
    EXPECT_EQ(company.text(), "閉社");
    EXPECT_TRUE(form().get<PictureBox>("picNin_Kihon").enabled());
    EXPECT_NE(kv::testing::sqlite3Tool(m_db, "SELECT 会社 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 26;"), "閉社");
    // The edits are still there to be stored once the database takes them.
    kv::testing::sqlite3Tool(m_db, "DROP TRIGGER nostore;");
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT 会社 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 26;"), "閉社");

    // はい ends the program without the edits that cannot be stored.
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    m_driver.mouse(company, kv::ui::testing::Driver::Mouse::Press, 5, 5);
    m_driver.mouse(company, kv::ui::testing::Driver::Mouse::Release, 5, 5);
    company.setSelStart(0);
    company.setSelLength(int(QString::fromStdString(company.text()).size()));
    m_driver.type(company, "終社");
    kv::testing::sqlite3Tool(m_db, "CREATE TRIGGER nostore BEFORE UPDATE ON 名刺ﾃﾞｰﾀ BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // OK to the store's failures, はい to the question.
    for (int i = 0; i < 4; ++i)
        m_driver.messages().answerWith([](const kv::ui::MessageRequest& r) {
            return r.text.find("終了しますか") != std::string::npos ? 6 : 1;
        });
    EXPECT_TRUE(form().unload());
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT 会社 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 26;"), "閉社");
    bool wasOpen = false, wasReadOnly = false;
    m_window->closeDatabase(wasOpen, wasReadOnly);
    NinMain_FormUnload(*m_window);
    m_window.reset();
}

// 名刺出力 with the output module's windows: the output list opens with the open folder's cards,
// ordered by the first output item; on the root or an empty folder the conditions come first and
// choose the cards, and cancelling them opens no list.
TEST_F(Commands, OutputListOpensWithTheChosenCards)
{
    CardOutput_RegisterEntries();
    const KoumokuList savedList = KpcardIni.LstList;
    KpcardIni.LstList = KoumokuList{};
    KpcardIni.LstList.Count = 1;
    KpcardIni.LstList.Item[0] = 0;   // 名前
    // A later card whose name sorts first.
    kv::testing::sqlite3Tool(m_db, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ) VALUES (30, 1, '阿部', 'ｱﾍﾞ');");
    TreeView& t = tree();
    auto nodeNamed = [&t](const std::string& text) -> Node* {
        for (int i = 1; i <= t.count(); ++i)
            if (t.node(i)->text == text)
                return t.node(i);
        return nullptr;
    };
    struct Case {
        const char* name;
        const char* folder;
        const char* conditions;   // nullptr: no conditions dialog; "": cancelled; else 会社 to match
        bool opened;
        const char* caption;
        const char* rows;         // 名刺ID:名前 of the list's rows
    } cases[] = {
        {"a folder's cards", "ﾃﾞｽｸﾄｯﾌﾟ", nullptr, true, "ﾃﾞｽｸﾄｯﾌﾟ - 名刺出力", "30:阿部 26:青木 27:馬場"},
        {"one card", "取引先", nullptr, true, "取引先 - 名刺出力", "33:佐藤"},
        {"an empty folder: the conditions choose", "営業", "A社", true, "名刺ﾌｫﾙﾀﾞ - 名刺出力", "26:青木"},
        {"the root: conditions cancelled", "名刺ﾌｫﾙﾀﾞ", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.clickNode(nodeNamed(c.folder));
        bool asked = false, opened = false;
        std::string caption, rows;
        if (c.conditions)
            m_driver.onModal("frmOutPut2_Main", [&asked, &c](Form& f) {
                asked = true;
                auto& d = static_cast<FrmOutPut2&>(f);
                if (*c.conditions) {
                    // Every folder, cards of 会社 c.conditions.
                    d.cond().setFolder(1);
                    d.cond().foldChild.setValue(1);
                    d.cond().comp.setText(c.conditions);
                    d.okClick();
                } else {
                    d.get<CommandButton>("cmdCancel").fireClick();
                }
                if (f.loaded()) {
                    ADD_FAILURE() << "the conditions dialog stayed open";
                    f.unload();
                }
            });
        if (c.opened)
            m_driver.onModal("frmLstkanri_Main", [&](Form& f) {
                opened = true;
                caption = f.caption();
                // Its 出力条件 start from every reading (全), not the ア row.
                if (!c.conditions) {
                    EXPECT_EQ(LstCond.YomiIndex, 0);
                    EXPECT_EQ(LstCond.YomiOne, "全");
                }
                for (std::size_t r = 0; r < OutputListModel().rows.size(); ++r)
                    rows += (r ? " " : "") + OutputListModel().rows[r].idText + ":" + OutputListModel().cell(r, 0);
                f.unload();
            });
        m_driver.messages().shown.clear();
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_F_List"));
        EXPECT_EQ(asked, c.conditions != nullptr);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(rows, c.rows);
        EXPECT_TRUE(texts().empty());
        EXPECT_TRUE(NinBusyProc.empty());
        EXPECT_TRUE(BusyProcName.empty());
        EXPECT_TRUE(form().window()->isEnabled());
    }
    KpcardIni.LstList = savedList;
    OutputListModel() = {};
}

// 名刺出力 on a folder whose query finds more than 9999 cards warns once and still opens the list
// with the whole result; exactly 9999 opens it without a word. The cards are added behind the open
// folder's back, so the count is the query's, not the card list's.
TEST_F(Commands, OutputListWarnsAboveNineThousandNineHundredNinetyNineCards)
{
    TreeView& t = tree();
    for (int i = 1; i <= t.count(); ++i)
        if (t.node(i)->text == "取引先")
            t.clickNode(t.node(i));
    ASSERT_EQ(form().get<ListView>("lvListView").count(), 1);
    std::vector<std::string> seenAtOpen;
    int32_t listed = -1;
    NinEntries e;
    e.frmLstkanri_Main = [&] {
        seenAtOpen = texts();
        listed = OutputQuerySlot.Count;
    };
    NinEntries_Register(e);
    const std::string warning = "該当するデータが 9999件を超えたため、該当するデータをすべて表示することができません。";
    struct Case {
        const char* name;
        int added;   // cards added to 取引先's one
        std::vector<std::string> shown;
    } cases[] = {
        {"exactly 9999", 9998, {}},
        {"10000", 1, {warning}},
    };
    int next = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kv::testing::sqlite3Tool(m_db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                                           std::to_string(c.added) + ") INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前) SELECT " +
                                           std::to_string(next) + " + i, 2, 'n' FROM n;");
        next += c.added;
        listed = -1;
        m_driver.messages().shown.clear();
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_F_List"));
        // The warning comes before the list, which is opened with every card of the folder.
        EXPECT_EQ(seenAtOpen, c.shown);
        EXPECT_EQ(texts(), c.shown);
        EXPECT_EQ(listed, next - 1000 + 1);
        EXPECT_TRUE(NinBusyProc.empty());
        EXPECT_TRUE(BusyProcName.empty());
    }
}

TEST_F(Commands, FieldLayoutDialogChangesTheShownAndOutputFields)
{
    // Cancel changes nothing; an empty layout is refused; two fields added before the selected
    // shown field, with the output items following, are kept and written at exit.
    const KoumokuList before = KpcardIni.NinList;
    // The command is offered in the recognition view.
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    // Esc is its ｷｬﾝｾﾙ.
    m_driver.onModal("frmDesign_Main", [this](Form& f) {
        m_driver.key(f.get<ListBox>("lstDsn_KCan"), Qt::Key_Escape);
        if (f.isVisible()) {
            ADD_FAILURE() << "Esc left the field layout dialog open";
            f.get<CommandButton>("cmdCancel").fireClick();
        }
    });
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Design"));
    EXPECT_EQ(FieldLayoutChanged, 0);
    m_driver.onModal("frmDesign_Main", [](Form& f) { f.get<CommandButton>("cmdCancel").fireClick(); });
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Design"));
    EXPECT_EQ(FieldLayoutChanged, 0);
    EXPECT_EQ(KpcardIni.NinList.Count, before.Count);

    m_driver.messages().shown.clear();
    m_driver.onModal("frmDesign_Main", [](Form& f) {
        auto& shown = f.get<ListBox>("lstDsn_KDsp");
        for (int i = 0; i < shown.listCount(); ++i)
            shown.setSelected(i, true);
        f.get<CommandButton>("cmdDel").fireClick();
        EXPECT_EQ(shown.listCount(), 0);
        EXPECT_FALSE(f.get<CommandButton>("cmdUp").enabled());
        f.get<CommandButton>("cmdOK").fireClick();
        // Refused: the dialog stays; leave it.
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Design"));
    EXPECT_EQ(texts(), std::vector<std::string>{"選択項目を１つ以上設定してください。"});
    EXPECT_EQ(KpcardIni.NinList.Count, before.Count);

    std::vector<long> want;
    m_driver.onModal("frmDesign_Main", [&want](Form& f) {
        auto& cand = f.get<ListBox>("lstDsn_KCan");
        auto& shown = f.get<ListBox>("lstDsn_KDsp");
        ASSERT_GE(shown.listCount(), 2);
        ASSERT_GE(cand.listCount(), 2);
        shown.setSelected(1, true);
        cand.setSelected(0, true);
        cand.setSelected(1, true);
        const long a = cand.itemData(0), b = cand.itemData(1);
        f.get<CommandButton>("cmdAdd").fireClick();
        for (int i = 0; i < shown.listCount(); ++i)
            want.push_back(shown.itemData(i));
        EXPECT_EQ(shown.itemData(1), a);
        EXPECT_EQ(shown.itemData(2), b);
        f.get<CheckBox>("chkLink").setValue(1);
        f.get<CommandButton>("cmdOK").fireClick();
    });
    // Where the field panel lies before and after: below both bars.
    auto panelBelowBars = [this](const char* when) {
        QWidget* win = form().window();
        const QWidget* kihon = form().find("picNin_Kihon")->widget();
        const int panelTop = kihon->mapTo(win, QPoint(0, 0)).y();
        for (const char* bar : {"tlbNin_ToolBar", "tlbNin_ToolBar2"}) {
            const QWidget* b = form().find(bar)->widget();
            if (b->isVisible()) {
                EXPECT_GE(panelTop, b->mapTo(win, QPoint(0, b->height())).y()) << bar << " " << when;
            }
        }
    };
    panelBelowBars("before");
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Design"));
    EXPECT_EQ(FieldLayoutChanged, -1);
    panelBelowBars("after OK");
    ASSERT_EQ(KpcardIni.NinList.Count, int16_t(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(KpcardIni.NinList.Item[i], want[i]);
        EXPECT_EQ(KpcardIni.LstList.Item[i], want[i]);
    }
    EXPECT_EQ(KpcardIni.LinkFlag, 1);
    // The program's end writes the lists: the output items equal the shown fields, LINK is set.
    bool wasOpen = false, wasReadOnly = false;
    m_window->close();
    m_window->closeDatabase(wasOpen, wasReadOnly);
    NinMain_FormUnload(*m_window);
    m_window.reset();
    (void)kv::profile::flush();
    EXPECT_EQ(kv::profile::readString(m_ini, "KPCARD", "LINK"), "LINK");
    EXPECT_EQ(kv::profile::readString(m_ini, "KPCARD", "NIN"), kv::profile::readString(m_ini, "KPCARD", "LST"));
    EXPECT_NE(kv::profile::readString(m_ini, "KPCARD", "NIN"), "");
}


// The recognition rectangle dragged with the mouse on a 1-bit card picture at several zoom steps:
// drawn from the press to the pointer whichever way the drag goes, kept inside the picture, and
// kept after the release only when it covers more than 16 image pixels each way.
TEST_F(Commands, RectangleDraggedByTheMouseAtEachZoomStep)
{
    using Mouse = kv::ui::testing::Driver::Mouse;
    const std::string bmp = (m_dir / "card.bmp").string();
    vbftest::save(vbftest::cardPicture(420, 260, 300), bmp);
    ASSERT_EQ(CreateG4TIFFfromPath((m_dir / "db" / "1A.tif").c_str(), bmp.c_str()), 0);
    fs::remove(m_dir / "db" / "1A_B.tif");
    fs::remove(m_dir / "db" / "1A.rif");
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);
    while (m_driver.clickMenu(form(), "mnuNin_V_Zoom", 0)) {
    }
    ASSERT_EQ(NinZoomMode, 0);
    auto& picture = form().get<Control>("picNin_Meishi");
    auto& rect = form().get<Shape>("shpNin_RecogRect");
    struct Row {
        const char* name;
        int16_t zoom;
        int pressX, pressY, releaseX, releaseY;   // picture pixels
        bool kept;
        int left, top, width, height;             // while the button is down
    } rows[] = {
        {"1/1: 30 x 20", 0, 10, 10, 40, 30, true, 10, 10, 30, 20},
        {"1/1: 16 wide is too small", 0, 10, 10, 26, 40, false, 10, 10, 16, 30},
        {"1/1: dragged up and left", 0, 60, 50, 20, 20, true, 20, 20, 40, 30},
        {"1/1: past the left and top edges", 0, 30, 30, -20, -20, true, 0, 0, 30, 30},
        {"1/4: 5 x 5 is 20 image pixels", 2, 10, 10, 15, 15, true, 10, 10, 5, 5},
        {"1/4: 4 wide is 16 image pixels", 2, 10, 10, 14, 15, false, 10, 10, 4, 5},
        {"1/16: 2 x 2 is 32 image pixels", 4, 5, 5, 7, 7, true, 5, 5, 2, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        while (NinZoomMode < r.zoom && m_driver.clickMenu(form(), "mnuNin_V_Zoom", 1)) {
        }
        ASSERT_EQ(NinZoomMode, r.zoom);
        m_driver.mouse(picture, Mouse::Press, r.pressX, r.pressY);
        m_driver.mouse(picture, Mouse::Move, r.releaseX, r.releaseY);
        EXPECT_TRUE(rect.visible());
        EXPECT_EQ(rect.left(), r.left);
        EXPECT_EQ(rect.top(), r.top);
        EXPECT_EQ(rect.width(), r.width);
        EXPECT_EQ(rect.height(), r.height);
        m_driver.mouse(picture, Mouse::Release, r.releaseX, r.releaseY);
        EXPECT_EQ(rect.visible(), r.kept);
        // A press elsewhere on the frame takes any rectangle away.
        if (r.kept) {
            m_driver.mouse(form().get<Control>("picNin_Image"), Mouse::Press, 1, 1);
            m_driver.mouse(form().get<Control>("picNin_Image"), Mouse::Release, 1, 1);
            EXPECT_FALSE(rect.visible());
        }
    }
    EXPECT_TRUE(NinBusyProc.empty());
    // The zoom step outlives the window: the next test starts at 1/1.
    while (m_driver.clickMenu(form(), "mnuNin_V_Zoom", 0)) {
    }
}

TEST_F(Commands, LabelAndPopUpRecogniseTheRectangleIntoAField)
{
    // Card 26 with a 1-bit 300 dpi face image; the engine is scripted: it reads "ABC" as 会社.
    const std::string bmp = (m_dir / "card.bmp").string();
    vbftest::save(vbftest::cardPicture(420, 260, 300), bmp);
    ASSERT_EQ(CreateG4TIFFfromPath((m_dir / "db" / "1A.tif").c_str(), bmp.c_str()), 0);
    fs::remove(m_dir / "db" / "1A_B.tif");
    fs::remove(m_dir / "db" / "1A.rif");
    const int company = 2;
    const int16_t companyItem = CardKoumokuTable().item(company).RecogNo;
    int runs = 0;
    CardRecogEngineW seen;
    NinEngineCalls calls;
    calls.open = [](CardRecogEngine&, const std::string&) { return 0; };
    calls.image = [&](CardRecogParam& p, CardRecogEngine& e) {
        ++runs;
        seen = cardrecog::fromBytes(e);
        CardRecogParamW w = cardrecog::fromBytes(p);
        w.deskewed = w.image;
        w.orientation = 0;
        p = cardrecog::toBytes(w);
        return 0;
    };
    calls.readChars = [&](CardRecogParam&, CardRecogEngine&, CardRecogResult& r) {
        CardRecogResultW w;
        CardRecogItemW& it = w.item[std::size_t(companyItem - 1)];
        it.text = "ABC";
        it.count = 3;
        r = cardrecog::toBytes(w);
        return 0;
    };
    calls.dic = [](CardRecogParam&, CardRecogEngine&, CardRecogResult&) { return 0; };
    calls.quest = [](CardRecogQuest&, CardRecogEngine&, CardRecogResult&) { return 0; };
    NinSetEngineCalls(calls);
    RecogEngineState = 1;   // the scripted engine counts as open

    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);
    ASSERT_EQ(NinZoomMode, 0);
    auto& rect = form().get<Shape>("shpNin_RecogRect");
    auto& box = form().get<kv5card::KvEdit>("txtNin_Khn_Text", company);
    auto& label = form().get<CommandButton>("sspnlNin_Khn_Panel", company);
    auto& picture = form().get<Control>("picNin_Meishi");
    struct Row {
        const char* name;
        int width, height;   // of the rectangle on the screen (zoom 1/1: image pixels)
        bool shown;
        const char* text;
        int caret, selLength;
        bool byPopup;
        const char* after;
        int caretAfter;
        bool read, rectAfter;
    } rows[] = {
        {"caret at the start: the whole field replaced", 120, 40, true, "old", 0, 0, false, "ABC", 0, true, true},
        {"caret after the third character: the rest replaced", 120, 40, true, "abcdef", 3, 0, false, "abcABC", 3, true,
         true},
        {"a selection is replaced", 120, 40, true, "abcdef", 1, 2, false, "aABCdef", 1, true, true},
        {"chosen from the pop-up list", 120, 40, true, "old", 0, 0, true, "ABC", 0, true, true},
        {"16 image pixels high is too small: hidden, focus only", 120, 16, true, "old", 0, 0, false, "old", 0, false,
         false},
        {"a hidden rectangle: focus only", 120, 40, false, "old", 0, 0, false, "old", 0, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        box.setText(r.text);
        box.setSelStart(r.caret);
        box.setSelLength(r.selLength);
        rect.move(20, 30, r.width, r.height);
        rect.setVisible(r.shown);
        rect.setTag("");
        runs = 0;
        m_driver.messages().shown.clear();
        if (r.byPopup) {
            m_driver.onPopup([](Menu& m) -> Menu* {
                for (Menu* item : m.items())
                    if (item->tag() == "2")
                        return item;
                return nullptr;
            });
            m_driver.mouse(picture, kv::ui::testing::Driver::Mouse::Press, 60, 50, kRightButton);
            m_driver.mouse(picture, kv::ui::testing::Driver::Mouse::Release, 60, 50, kRightButton);
        } else {
            label.fireClick();
        }
        EXPECT_TRUE(texts().empty());
        EXPECT_EQ(runs, r.read ? 1 : 0);
        if (r.read) {
            // The engine reads the rectangle, in image pixels, for the one item.
            EXPECT_EQ(int(seen.area), 2);
            EXPECT_EQ(seen.areaItem, companyItem);
            EXPECT_EQ(seen.rectLeft, 20);
            EXPECT_EQ(seen.rectTop, 30);
            EXPECT_EQ(seen.rectWidthM1, r.width - 1);
        }
        EXPECT_EQ(box.text(), r.after);
        EXPECT_EQ(box.selStart(), r.caretAfter);
        EXPECT_EQ(rect.visible(), r.rectAfter);
        EXPECT_EQ(form().activeControl(), &box);
        EXPECT_EQ(CurFieldIndex, company);
        EXPECT_TRUE(NinBusyProc.empty());
        EXPECT_TRUE(BusyProcName.empty());
    }

    // Read-only: refused, the field as it was.
    rect.move(20, 30, 120, 40);
    rect.setVisible(true);
    box.setText("old");
    DbReadOnly = -1;
    runs = 0;
    m_driver.messages().shown.clear();
    label.fireClick();
    DbReadOnly = 0;
    EXPECT_EQ(texts(), std::vector<std::string>{"名刺データベースが読取り専用でオープン中であるため、処理を行うことができません。"});
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(box.text(), "old");
    EXPECT_TRUE(NinBusyProc.empty());
    EXPECT_TRUE(BusyProcName.empty());

    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    NinSetEngineCalls({});
    RecogEngineState = 0;
}

// The output commands with the windows and dialogs the program's start registers: 名前を付けて
// 保存 writes the shown card into the file chosen in the save dialog, and the synchronisation
// over a contacts folder with a damaged file finishes, names the file and adds the contacts.
TEST_F(Commands, SaveAsAndSynchronisationThroughTheProgramsWiring)
{
    CardOutput_RegisterEntries();
    const CardAppSettings savedApp = CardApp;
    const KoumokuList savedList = KpcardIni.LstList;
    KpcardIni.LstList = KoumokuList{};
    KpcardIni.LstList.Count = 2;
    KpcardIni.LstList.Item[0] = 0;   // 名前
    KpcardIni.LstList.Item[1] = 2;   // 会社
    CardApp.MODEL = 0;
    CardApp.TEXT = 1;
    CardApp.TITLE = 0;
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);
    const std::string target = (m_dir / "saved.csv").string();
    run("mnuNin_F_Save", -1, target);
    ASSERT_FALSE(m_driver.dialogs().fileRequests.empty());
    EXPECT_EQ(m_driver.dialogs().fileRequests.back().title, "名前を付けて保存");
    std::ifstream in(target, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(kv::text::fromCp932(bytes.str()).value_or("<not cp932>"), "名前,会社\r\n青木,A社\r\n");
    EXPECT_TRUE(texts().empty());

    const fs::path contacts = m_dir / "contacts";
    fs::create_directories(contacts);
    std::ofstream(contacts / "a.vcf", std::ios::binary) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Müller;Jürgen;;;\r\nEND:VCARD\r\n";
    std::ofstream(contacts / "b.vcf", std::ios::binary) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:damaged\r\n";
    ASSERT_TRUE(kv::profile::writeString(IniFilePath, "CARDCOMMON", "CONTACTSDIR", contacts.string()));
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    CardCommon.OLSYNCTYPE = 2;
    CardCommon.OLSYNCMSG = 1;
    CardCommon.OLSYNCDEF = 1;
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_T_OutlookSync");
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_NE(texts()[0].find("b.vcf"), std::string::npos) << texts()[0];
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名前 = 'Müller Jürgen';"), "1");

    // Overwriting the cards asks one question, which names how many cards would go; No keeps
    // every card. The folder is left with the two files it started with (the run above wrote
    // the other cards into it), so every card but Müller's would go.
    for (const auto& entry : fs::directory_iterator(contacts))
        if (entry.path().filename() != "a.vcf" && entry.path().filename() != "b.vcf")
            fs::remove(entry.path());
    const std::string before = kv::testing::sqlite3Tool(m_db, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ;");
    const int doomed = std::stoi(before) - 1;
    CardCommon.OLSYNCTYPE = 1;
    m_driver.messages().shown.clear();
    m_driver.messages().answer(IDNO);
    m_window->runCommand("mnuNin_T_OutlookSync");
    ASSERT_EQ(m_driver.messages().shown.size(), 2u);
    EXPECT_NE(m_driver.messages().shown[0].text.find(std::to_string(doomed) + " 件"), std::string::npos)
        << m_driver.messages().shown[0].text;
    EXPECT_NE(m_driver.messages().shown[1].text.find("b.vcf"), std::string::npos) << m_driver.messages().shown[1].text;
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ;"), before);
    CardApp = savedApp;
    KpcardIni.LstList = savedList;
}

} // namespace

