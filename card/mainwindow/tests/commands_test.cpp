/*
 * Pins down how the menus, toolbar buttons, recent-database list, candidate keys, field commands
 * and kana narrowing react to given inputs. The menu tests let the command functions write
 * visibility, enabling, checks and captions into a NinSurfaceMap and read them back by id, so the
 * checks need no window. Settings go in through NinMenusSet and come back through NinMenusGet,
 * while the enabling tests mostly fill a NinMenuContext and call NinMenuOpen for one menu at a
 * time. The tests at the end call functions that return their result directly. Tables of cases
 * drive the tests, usually with a SCOPED_TRACE that names the failing row.
 */
#include "card/mainwindow/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Buttons and menu items share one surface map under string ids. The enabling tests loop over a
// menu item and its button together, because a command that is off in the menu must not stay
// reachable from the toolbar.
const std::string kNewData = NinButtonId(kNinToolBar, "NewData");
const std::string kFileRead = NinButtonId(kNinToolBar, "FileRead");
const std::string kImageScan = NinButtonId(kNinToolBar, "ImageScan");
const std::string kRecogView = NinButtonId(kNinToolBar, "RecogView");

// Puts a separator after each item, the last one too, so the expected strings end in "|". A single
// string lets one comparison cover the number, the order and the captions of the items.
std::string join(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += x + "|";
    return s;
}

// The Tools and File menus as a user sees them for each start-mode combination of the settings.
TEST(NinMenus, ComposedFromTheStartSettings)
{
    struct Case {
        const char* name;
        // tavrin is the start mode of the row names: 0 shows the export, copy, create and open
        // items, 1 drops them, and 2 has host registration and connection settings instead. w3pain
        // 1 goes with a visible mnuNin_V_Mode(3), imgdiv 1 with the image cut item.
        int16_t tavrin, import, w3pain, imgdiv;
        // Separators come back as "-" and are compared like other items, so a doubled or dangling
        // line in the menu fails the row.
        const char* tools;  // visible captions of ﾂｰﾙ(&T)
        bool twain, mode3, imageCut;
    } cases[] = {
        {"mode 0, import off", 0, 0, 0, 0,
         "Outlookｼﾝｸﾛﾅｲｽﾞ(&S)|Outlookｼﾝｸﾛﾅｲｽﾞ動作環境...(&L)|-|名刺ﾃﾞｰﾀﾍﾞｰｽへのｴｸｽﾎﾟｰﾄ(&E)...|-|"
         "名刺ﾃﾞｰﾀﾍﾞｰｽの複写(&C)...|-|名刺ﾃﾞｰﾀﾍﾞｰｽの新規作成(&N)...|名刺ﾃﾞｰﾀﾍﾞｰｽを開く(&O)...|-|1. /db/KVCARD.MDB|",
         false, false, false},
        {"mode 0, import on, fourth view, cut-out", 0, 1, 1, 1,
         "Outlookｼﾝｸﾛﾅｲｽﾞ(&S)|Outlookｼﾝｸﾛﾅｲｽﾞ動作環境...(&L)|-|名刺ﾃﾞｰﾀﾍﾞｰｽへのｴｸｽﾎﾟｰﾄ(&E)...|-|"
         "名刺ﾃﾞｰﾀﾍﾞｰｽの複写(&C)...|-|名刺ﾃﾞｰﾀﾍﾞｰｽの新規作成(&N)...|名刺ﾃﾞｰﾀﾍﾞｰｽを開く(&O)...|-|1. /db/KVCARD.MDB|"
         "-|名刺ﾃﾞｰﾀﾍﾞｰｽへのｲﾝﾎﾟｰﾄ(&I)...|",
         false, true, true},
        {"mode 1, import off", 1, 0, 0, 2, "Outlookｼﾝｸﾛﾅｲｽﾞ(&S)|Outlookｼﾝｸﾛﾅｲｽﾞ動作環境...(&L)|", false, false, false},
        {"mode 1, import on", 1, 1, 0, 0,
         "Outlookｼﾝｸﾛﾅｲｽﾞ(&S)|Outlookｼﾝｸﾛﾅｲｽﾞ動作環境...(&L)|-|名刺ﾃﾞｰﾀﾍﾞｰｽへのｲﾝﾎﾟｰﾄ(&I)...|", false, false, false},
        {"mode 2 shows import whatever IMPORT says", 2, 0, 0, 0,
         "Outlookｼﾝｸﾛﾅｲｽﾞ(&S)|Outlookｼﾝｸﾛﾅｲｽﾞ動作環境...(&L)|-|ﾎｽﾄ登録(&H)...|-|接続情報設定(&S)...|自動接続(&A)|"
         "-|名刺ﾃﾞｰﾀﾍﾞｰｽへのｲﾝﾎﾟｰﾄ(&I)...|",
         true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NinSurfaceMap s;
        NinMenuSettings v;
        v.tavrin = c.tavrin;
        v.import = c.import;
        v.w3Pain = c.w3pain;
        v.imgDivMode = c.imgdiv;
        // With dbHist left unset, the open database becomes the only recent entry; that is the "1.
        // /db/KVCARD.MDB" of the mode 0 rows. Modes 1 and 2 get the same path but do not show it.
        v.dbPath = "/db/KVCARD.MDB";
        v.title = "名刺";
        NinMenusSet(s, v);
        EXPECT_EQ(join(s.visibleItems("mnuNin_Tool")), c.tools);
        EXPECT_EQ(s.visible("mnuNin_F_UseTwain"), c.twain);
        EXPECT_EQ(s.visible("mnuNin_V_Mode(3)"), c.mode3);
        EXPECT_EQ(s.visible("mnuNin_F_ImageCut"), c.imageCut);
        // The separator shares the expectation of the image cut item, so the line cannot stay
        // behind when the item is hidden.
        EXPECT_EQ(s.visible("mnuNin_F_Line1"), c.imageCut);
        EXPECT_EQ(s.caption("mnuNin_F_Exit"), "名刺 の終了(&X)");
    }
}

// The menu checks round trip, and only the values of the start mode are collected.
TEST(NinMenus, SettingsComeBackFromTheMenus)
{
    struct Case {
        const char* name;
        int16_t tavrin;
        // The two sizes differ only where the menus cannot give the size back. The result is then
        // 3: for 0 in mode 2, for 4 in mode 0 and for 17 in mode 1.
        int16_t textSizeIn, textSizeOut;
        // twainCollected covers the automatic connection as well: both values come back in mode 2
        // only, the recent databases in mode 0 only.
        bool twainCollected, histCollected;
    } cases[] = {
        {"mode 0", 0, 1, 1, false, true},
        {"mode 1", 1, 2, 2, false, false},
        {"mode 2", 2, 3, 3, true, false},
        {"hidden largest size comes back small", 2, 0, 3, true, false},
        {"hidden smallest size comes back small", 0, 4, 3, false, true},
        {"out of range", 1, 17, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NinSurfaceMap s;
        NinMenuSettings in;
        in.tavrin = c.tavrin;
        in.toolBar = 1;
        in.statsBar = 0;
        in.kohoBar = 1;
        in.autoDiv = 1;
        in.scanBoth = 1;
        in.textFontSize = c.textSizeIn;
        // useTwain and autoConnect start with opposite values, so each flip below is a real change
        // and a value that NinMenusGet leaves alone can be told from a collected one.
        in.useTwain = 1;
        in.autoConnect = 0;
        in.dbHist[0] = "/a/KVCARD.MDB";
        in.dbHist[1] = "/b/KVCARD.MDB";
        NinMenusSet(s, in);
        // The user flips TWAINを使用 and 自動接続 during the run.
        s.setChecked("mnuNin_F_UseTwain", false);
        s.setChecked("mnuNin_T_AutoConnect", true);

        // Starts as a copy because NinMenusGet fills only part of the settings, and the checks
        // need known values in the rest. The history gets a marker text instead: the menus would
        // hand back the same paths, which would hide whether they were collected at all.
        NinMenuSettings out = in;
        out.dbHist[0] = out.dbHist[1] = "loaded";
        NinMenusGet(s, out);
        EXPECT_EQ(out.toolBar, 1);
        EXPECT_EQ(out.statsBar, 0);
        EXPECT_EQ(out.kohoBar, 1);
        EXPECT_EQ(out.autoDiv, 1);
        EXPECT_EQ(out.scanBoth, 1);
        EXPECT_EQ(out.textFontSize, c.textSizeOut);
        // In mode 2 the flipped check wins and 1 becomes 0. In modes 0 and 1 the 1 from the
        // settings survives, so a start mode does not overwrite a value that belongs to another
        // one.
        EXPECT_EQ(out.useTwain, c.twainCollected ? 0 : 1);
        EXPECT_EQ(out.autoConnect, c.twainCollected ? 1 : 0);
        EXPECT_EQ(out.dbHist[0], c.histCollected ? "/a/KVCARD.MDB" : "loaded");
        EXPECT_EQ(out.dbHist[1], c.histCollected ? "/b/KVCARD.MDB" : "loaded");
    }
}

TEST(NinEnabling, FileMenuAndCardCount)
{
    struct Case {
        // The limit of 9999 cards holds in views 0, 1 and 3: in view 0, 9998 cards leave adding on
        // and 9999 switch it off. View 2 allows adding even at 9999, and it is the view where
        // upScan comes on, given at least one card.
        int16_t viewMode;
        int32_t cards;
        bool adding;   // 新規作成, 開く, ｽｷｬﾅ読取り with their buttons
        bool upScan;
    } cases[] = {
        {0, 0, true, false}, {0, 9998, true, false}, {0, 9999, false, false}, {1, 10000, false, false},
        {3, 9999, false, false}, {2, 0, true, false}, {2, 1, true, true}, {2, 9999, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.viewMode << ", cards " << c.cards);
        // A new map for each row, because enabled states stay in the map and a result of the
        // previous row could otherwise pass for this one.
        NinSurfaceMap s;
        NinMenuContext ctx;
        ctx.viewMode = c.viewMode;
        ctx.cardCount = c.cards;
        NinMenuOpen(s, "mnuNin_File", ctx);
        // The literals are wrapped in std::string because a braced range needs a single element
        // type and the button ids are strings already.
        for (const std::string& id : {std::string("mnuNin_F_NewData"), std::string("mnuNin_F_File"),
                                      std::string("mnuNin_F_Scan"), kNewData, kFileRead, kImageScan})
            EXPECT_EQ(s.enabled(id), c.adding) << id;
        EXPECT_EQ(s.enabled("mnuNin_F_UpScan"), c.upScan);
    }
    // The scanner choice follows TWAINを使用; the panel check follows [SCANNER] DSP.
    NinSurfaceMap s;
    // The TWAIN state is a check on the surface itself, while the panel state comes in through the
    // context, so this block covers both sources that NinMenuOpen draws on.
    s.setChecked("mnuNin_F_UseTwain", false);
    NinMenuContext ctx;
    ctx.scannerPanel = true;
    NinMenuOpen(s, "mnuNin_File", ctx);
    EXPECT_FALSE(s.enabled("mnuNin_F_ScanSel"));
    EXPECT_TRUE(s.checked("mnuNin_F_ScanPanel"));
}

TEST(NinEnabling, AddRecordAndNodeClick)
{
    struct Case {
        const char* name;
        // Both conditions must hold: fewer than 9999 cards and a level above 0. The root row has
        // no cards and is still off, so the level alone is enough to block adding.
        int32_t dataNum;
        int16_t rank;
        bool on;
    } cases[] = {
        {"9998 cards", 9998, 1, true}, {"9999 cards", 9999, 1, false}, {"root", 0, 0, false}, {"level 3", 5, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NinSurfaceMap s;
        AddRecordMenuMask(s, c.dataNum, c.rank);
        for (const std::string& id : {std::string("mnuNin_F_NewData"), std::string("mnuNin_F_File"),
                                      std::string("mnuNin_F_Scan"), std::string("mnuNin_T_Import"), kNewData,
                                      kFileRead, kImageScan})
            EXPECT_EQ(s.enabled(id), c.on) << id;
    }
    // The root: card adding, easy search and the recognition view are off; folder creation is
    // not touched and the folder items stay as they were.
    NinSurfaceMap s;
    NodeClickMenu(s, 0);
    for (const std::string& id : {std::string("mnuNin_F_NewData"), std::string("mnuNin_F_Easy"),
                                  std::string("mnuNin_V_Mode(2)"), kRecogView, std::string("mnuNin_T_Import")})
        EXPECT_FALSE(s.enabled(id)) << id;
    // An id that was never set reads as enabled, so this fails if the root click starts to switch
    // folder creation off.
    EXPECT_TRUE(s.enabled("mnuNin_F_NewFold"));
    // Uses the same map on purpose: the root click switched these two off, so a click on a level 2
    // folder has to switch them on again.
    NodeClickMenu(s, 2);
    EXPECT_TRUE(s.enabled(kRecogView));
    EXPECT_TRUE(s.enabled("mnuNin_F_Easy"));
}

TEST(NinEnabling, FolderMenuOverTreeAndList)
{
    struct Case {
        const char* name;
        int16_t viewMode;
        std::string active;
        int32_t nodes, selIndex;
        // The first number of selTag is the folder level: "2/1/2/0/0/0" is a level 2 folder and
        // can take a subfolder, "3/1/2/1/0/0" is level 3 and cannot. The desktop has the key 1/1,
        // the root is all zeros.
        std::string selTag, selText;
        int32_t children;
        // listTag starts with the kind of item, 2 for a folder and 1 for a card, as in "2/3" and
        // "1/77". The number after it is not the folder's key, so the desktop in the list is
        // recognized by listFolder.
        std::string listTag, listText, listFolder; // listFolder: the folder item's folder key
        int32_t listSel;
        // A new folder is refused at 301 nodes or 100 children, while 300 and 99 still pass.
        // rename is the strictest of the other three: the desktop may not be renamed, yet its
        // images may be deleted, and a card in the list allows both deletions but no renaming.
        bool newFold, rename, del, delImage;
    } cases[] = {
        {"root in the tree", 0, "tvTreeView", 10, 1, "0/0/0/0/0/0", "名刺ﾌｫﾙﾀﾞ", 3, "", "", "", 0, true, false, false, false},
        {"desktop in the tree", 0, "tvTreeView", 10, 2, "1/1/0/0/0/0", "ﾃﾞｽｸﾄｯﾌﾟ", 0, "", "", "", 0, true, false, false, true},
        {"level 2 folder", 1, "tvTreeView", 10, 5, "2/1/2/0/0/0", "営業", 0, "", "", "", 0, true, true, true, true},
        {"level 3 folder", 0, "tvTreeView", 10, 6, "3/1/2/1/0/0", "東京", 0, "", "", "", 0, false, true, true, true},
        {"300 nodes", 0, "tvTreeView", 300, 5, "1/2/0/0/0/0", "A", 0, "", "", "", 0, true, true, true, true},
        {"301 nodes", 0, "tvTreeView", 301, 5, "1/2/0/0/0/0", "A", 0, "", "", "", 0, false, true, true, true},
        {"99 children", 0, "tvTreeView", 120, 1, "0/0/0/0/0/0", "名刺ﾌｫﾙﾀﾞ", 99, "", "", "", 0, true, false, false, false},
        {"100 children", 0, "tvTreeView", 120, 1, "0/0/0/0/0/0", "名刺ﾌｫﾙﾀﾞ", 100, "", "", "", 0, false, false, false, false},
        {"unreadable level", 0, "tvTreeView", 5, 3, "", "?", 0, "", "", "", 0, false, true, true, true},
        {"folder item in the list", 0, "lvListView", 5, 2, "1/1/0/0/0/0", "ﾃﾞｽｸﾄｯﾌﾟ", 0, "2/3", "取引先", "1/3/0/0/0/0", 1, true, true, true, true},
        {"desktop item in the list", 0, "lvListView", 5, 1, "0/0/0/0/0/0", "名刺ﾌｫﾙﾀﾞ", 0, "2/2", "ﾃﾞｽｸﾄｯﾌﾟ", "1/1/0/0/0/0", 1, true, false, true, true},
        {"card item in the list", 0, "lvListView", 5, 2, "1/1/0/0/0/0", "ﾃﾞｽｸﾄｯﾌﾟ", 0, "1/77", "山田", "", 1, true, false, true, true},
        {"nothing selected in the list", 0, "lvListView", 5, 2, "1/1/0/0/0/0", "ﾃﾞｽｸﾄｯﾌﾟ", 0, "", "", "", 0, true, false, false, false},
        {"thumbnails", 1, "picSamnView", 5, 2, "1/1/0/0/0/0", "ﾃﾞｽｸﾄｯﾌﾟ", 0, "2/3", "取引先", "1/3/0/0/0/0", 2, true, false, true, true},
        // The desktop folder is known by its key: renamed it stays fixed, and another folder that
        // carries its name (as a restored database's may) is an ordinary folder.
        {"renamed desktop in the tree", 0, "tvTreeView", 10, 2, "1/1/0/0/0/0", "机上", 0, "", "", "", 0, true, false, false, true},
        {"folder named like the desktop", 0, "tvTreeView", 10, 3, "1/3/0/0/0/0", "ﾃﾞｽｸﾄｯﾌﾟ", 0, "", "", "", 0, true, true, true, true},
        {"renamed desktop item in the list", 0, "lvListView", 5, 1, "0/0/0/0/0/0", "名刺ﾌｫﾙﾀﾞ", 0, "2/2", "机上", "1/1/0/0/0/0", 1, true, false, true, true},
        {"list folder named like the desktop", 0, "lvListView", 5, 1, "0/0/0/0/0/0", "名刺ﾌｫﾙﾀﾞ", 0, "2/3", "ﾃﾞｽｸﾄｯﾌﾟ", "1/3/0/0/0/0", 1, true, true, true, true},
        {"another control", 0, "txtWork", 5, 5, "1/2/0/0/0/0", "A", 0, "", "", "", 3, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NinSurfaceMap s;
        NinMenuContext ctx;
        ctx.viewMode = c.viewMode;
        // The active control decides which selection counts. With the desktop selected in the
        // tree, deleting images is on while the tree is active, but off when the list is active
        // with nothing selected in it.
        ctx.activeControl = c.active;
        ctx.treeNodeCount = c.nodes;
        ctx.treeSelIndex = c.selIndex;
        ctx.treeSelTag = c.selTag;
        ctx.treeSelText = c.selText;
        ctx.treeSelChildren = c.children;
        ctx.listSelTag = c.listTag;
        ctx.listSelText = c.listText;
        ctx.listSelFolderTag = c.listFolder;
        ctx.listSelCount = c.listSel;
        NinMenuOpen(s, "mnuNin_Record", ctx);
        EXPECT_EQ(s.enabled("mnuNin_F_NewFold"), c.newFold);
        EXPECT_EQ(s.enabled("mnuNin_D_RenameFolder"), c.rename);
        EXPECT_EQ(s.enabled("mnuNin_D_FoldDataDelete"), c.del);
        EXPECT_EQ(s.enabled("mnuNin_D_DeleteImage"), c.delImage);
    }
    // In the recognition view only creation and renaming are switched off.
    NinSurfaceMap s;
    // Switched on beforehand so that the last check shows the recognition view leaves the item
    // alone.
    s.setEnabled("mnuNin_D_FoldDataDelete", true);
    NinMenuContext ctx;
    ctx.viewMode = 2;
    NinMenuOpen(s, "mnuNin_Record", ctx);
    EXPECT_FALSE(s.enabled("mnuNin_F_NewFold"));
    EXPECT_FALSE(s.enabled("mnuNin_D_RenameFolder"));
    EXPECT_TRUE(s.enabled("mnuNin_D_FoldDataDelete"));
}

TEST(NinEnabling, EditRecogAndToolMenusFollowTheActiveControl)
{
    struct Case {
        const char* name;
        std::string active;
        // The position in the txtNin_Khn_Text group: 0 is the name, 1 the reading and 2 the
        // company. The tree row has -1 because its control is not part of a group.
        int16_t index;
        int32_t selLength;
        std::string text;
        bool canUndo, clip, field1Visible;
        // Editing commands need the focus in a text box as well as their own condition: the tree
        // row has a selection, an undo step and clipboard text and still gets nothing. The last
        // two cross over: the reading box enables mnuNin_R_Table, the name box mnuNin_R_YTbl. An
        // empty name box enables neither, nor does a filled one while field 1 is hidden.
        bool undo, cut, paste, names, readings;
    } cases[] = {
        {"tree has the focus", "tvTreeView", -1, 5, "x", true, true, true, false, false, false, false, false},
        {"name box with a selection", "txtNin_Khn_Text", 0, 2, "山田", false, false, true, false, true, false, false, true},
        {"reading box, undo and paste", "txtNin_Khn_Text", 1, 0, "やまだ", true, true, true, true, false, true, true, false},
        {"empty name box", "txtNin_Khn_Text", 0, 0, "", false, false, true, false, false, false, false, false},
        {"reading box hidden", "txtNin_Khn_Text", 0, 0, "山田", false, false, false, false, false, false, false, false},
        {"company box", "txtNin_Khn_Text", 2, 1, "会社", false, false, true, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NinSurfaceMap s;
        NinMenuContext ctx;
        ctx.activeControl = c.active;
        ctx.activeIndex = c.index;
        ctx.selLength = c.selLength;
        ctx.fieldText = c.text;
        ctx.canUndo = c.canUndo;
        ctx.clipboardHasText = c.clip;
        ctx.field1Visible = c.field1Visible;
        NinMenuOpen(s, "mnuNin_Edit", ctx);
        NinMenuOpen(s, "mnuNin_Recog", ctx);
        EXPECT_EQ(s.enabled("mnuNin_E_Undo"), c.undo);
        EXPECT_EQ(s.enabled("mnuNin_E_Cut"), c.cut);
        // Copy has no column of its own because it depends on the selection just as cut does.
        EXPECT_EQ(s.enabled("mnuNin_E_Copy"), c.cut);
        EXPECT_EQ(s.enabled("mnuNin_E_Paste"), c.paste);
        EXPECT_EQ(s.enabled("mnuNin_R_Table"), c.names);
        EXPECT_EQ(s.enabled("mnuNin_R_YTbl"), c.readings);
    }

    struct ToolCase {
        int16_t viewMode;
        int32_t cards;
        // Import keeps to the limit of 9999 cards in view 2 too, unlike the adding commands of the
        // File menu. host and exportDb need view 2 and at least one card: 0 cards leave them off,
        // 1 card turns them on. sync is on in views 0 and 1.
        bool sync, host, exportDb, import;
    } tools[] = {
        {0, 5, true, false, false, true}, {1, 9999, true, false, false, false}, {2, 0, false, false, false, true},
        {2, 1, false, true, true, true}, {2, 9999, false, true, true, false}, {3, 5, false, false, false, true},
    };
    for (const ToolCase& c : tools) {
        SCOPED_TRACE(testing::Message() << "tools, mode " << c.viewMode << ", cards " << c.cards);
        NinSurfaceMap s;
        NinMenuContext ctx;
        ctx.viewMode = c.viewMode;
        ctx.cardCount = c.cards;
        NinMenuOpen(s, "mnuNin_Tool", ctx);
        // Opened only for mnuNin_V_Renew, whose state follows the view alone and so needs no
        // column in the table.
        NinMenuOpen(s, "mnuNin_Visual", ctx);
        EXPECT_EQ(s.enabled("mnuNin_T_OutlookSync"), c.sync);
        EXPECT_EQ(s.enabled("mnuNin_T_Host"), c.host);
        EXPECT_EQ(s.enabled("mnuNin_T_ExportDataBase"), c.exportDb);
        EXPECT_EQ(s.enabled("mnuNin_T_Import"), c.import);
        EXPECT_EQ(s.enabled("mnuNin_V_Renew"), c.viewMode == 1);
    }
}

TEST(NinEnabling, RecViewClickMenuWithAndWithoutACard)
{
    struct Row {
        std::string id;
        // The two maps start from opposite states so that a change can be seen. From all disabled,
        // true proves that the call switched the item on; from all enabled, false proves that it
        // switched it off. A false in this column means only that the item was not switched on.
        bool withCard;      // after RecViewClickMenu(-1), from all disabled
        bool withoutCard;   // after RecViewClickMenu(0), from all enabled
    } rows[] = {
        {"mnuNin_F_Save", true, false}, {NinButtonId(kNinToolBar, "SaveAs"), true, false},
        {"mnuNin_F_AppSet", true, false}, {"mnuNin_F_AppExec", true, false},
        {NinButtonId(kNinToolBar, "AppExec"), true, false}, {"mnuNin_E_SelectAll", false, true},
        {"mnuNin_V_Kouho", true, false}, {"mnuNin_V_Design", true, false}, {"mnuNin_V_TextSize", true, false},
        {"mnuNin_D_FolderSelect", true, false}, {"mnuNin_F_NewFold", false, true},
        {"mnuNin_O_ChengZip(0)", false, true}, {"mnuNin_O_ChengZip(1)", false, true},
        // Left to the card display when a card is shown.
        {NinButtonId(kNinToolBar, "L90"), false, false}, {"mnuNin_E_M_Type(1)", false, false},
        {"mnuNin_V_Zoom(0)", false, false}, {"mnuNin_V_Face(1)", false, false}, {"mnuNin_R_Ninshiki", false, false},
        {"mnuNin_R_Zip", false, false}, {"mnuNin_O_UsrDic(1)", false, false},
    };
    NinSurfaceMap withCard, withoutCard;
    // Only this map needs preparing, since ids that were never set already read as enabled in the
    // other.
    for (const Row& r : rows)
        withCard.setEnabled(r.id, false);
    // The argument is a flag in number form: -1 stands for a card being shown, 0 for none.
    RecViewClickMenu(withCard, -1);
    RecViewClickMenu(withoutCard, 0);
    for (const Row& r : rows) {
        EXPECT_EQ(withCard.enabled(r.id), r.withCard) << r.id;
        EXPECT_EQ(withoutCard.enabled(r.id), r.withoutCard) << r.id;
    }
}

// Returns the visible captions in slot order. Hidden slots are skipped, so the size of the result
// is the number of databases listed, which the size check below relies on.
std::vector<std::string> recent(const NinSurfaceMap& s)
{
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i) {
        const std::string id = "mnuNin_T_OpenDataBaseFile(" + std::to_string(i) + ")";
        if (s.visible(id))
            out.push_back(s.caption(id));
    }
    return out;
}

TEST(NinRecentDatabases, MostRecentFirstWithoutDuplicates)
{
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The ASSERT ends the test if that fails, before paths are built
    // from a name that does not exist.
    char tmpl[] = "/tmp/kpmainwin-hist-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "mnt" / "a");
    // The files must really exist, since only the file system can tell that the path through the
    // link and the direct path lead to the same file. The /x paths below are not created, so
    // entries without a file are covered too.
    std::ofstream(dir / "a" / "KVCARD.MDB") << "x";
    std::ofstream(dir / "mnt" / "a" / "KVCARD.MDB") << "x";
    fs::create_directory_symlink(dir / "a", dir / "link");
    const std::string a = (dir / "a" / "KVCARD.MDB").string();
    const std::string inner = (dir / "mnt" / "a" / "KVCARD.MDB").string();

    NinSurfaceMap s;
    // Each call puts its path first, so the list reads in the reverse order of the calls.
    DbHistSet(s, "/x/1/KVCARD.MDB");
    DbHistSet(s, a);
    DbHistSet(s, "/x/2/KVCARD.MDB");
    EXPECT_EQ(recent(s), (std::vector<std::string>{"1. /x/2/KVCARD.MDB", "2. " + a, "3. /x/1/KVCARD.MDB"}));
    // The same file by another spelling moves up instead of being listed twice.
    DbHistSet(s, (dir / "link" / "KVCARD.MDB").string());
    // The entry takes the spelling of the latest call: the link path replaces the direct one and
    // the list stays at three.
    EXPECT_EQ(recent(s), (std::vector<std::string>{"1. " + (dir / "link" / "KVCARD.MDB").string(),
                                                   "2. /x/2/KVCARD.MDB", "3. /x/1/KVCARD.MDB"}));
    DbHistSet(s, " /x/1/../1/KVCARD.MDB ");
    // The blanks around the path are gone but "/1/../1/" is kept as given. The comparison still
    // treats it as /x/1/KVCARD.MDB, so the old entry moves up and the count remains three.
    EXPECT_EQ(recent(s)[0], "1. /x/1/../1/KVCARD.MDB");
    EXPECT_EQ(recent(s).size(), 3u);
    // A different file whose path merely contains a listed one is a new entry.
    DbHistSet(s, a);
    DbHistSet(s, inner);
    // Adding a again replaced its link spelling, so only inner is new and three entries become
    // four.
    EXPECT_EQ(recent(s), (std::vector<std::string>{"1. " + inner, "2. " + a, "3. /x/1/../1/KVCARD.MDB",
                                                   "4. /x/2/KVCARD.MDB"}));
    // The sixth database drops the oldest.
    DbHistSet(s, "/x/5/KVCARD.MDB");
    DbHistSet(s, "/x/6/KVCARD.MDB");
    // /x/5 takes the fifth and last slot, then /x/6 pushes out /x/2, the entry that had gone
    // longest without being opened.
    EXPECT_EQ(recent(s), (std::vector<std::string>{"1. /x/6/KVCARD.MDB", "2. /x/5/KVCARD.MDB", "3. " + inner,
                                                   "4. " + a, "5. /x/1/../1/KVCARD.MDB"}));
    std::error_code ec;
    // With an error_code a failed cleanup does not throw, so leftover files cannot fail a test
    // whose checks have passed.
    fs::remove_all(dir, ec);
}

TEST(NinRecentDatabases, RebuiltAtStartFromTheSettings)
{
    struct Case {
        const char* name;
        // Holds all five slots, with empty strings for the unused ones, because the loop below
        // copies exactly five.
        std::vector<std::string> hist;
        // Counts only when the history is empty: the row "order kept" has /9/KVCARD.MDB open and
        // does not list it.
        std::string dbPath;
        std::vector<std::string> shown;
    } cases[] = {
        {"empty list shows the open database", {"", "", "", "", ""}, "/db/KVCARD.MDB", {"1. /db/KVCARD.MDB"}},
        {"order kept", {" /1/KVCARD.MDB ", "/2/KVCARD.MDB", "/3/KVCARD.MDB", "", ""}, "/9/KVCARD.MDB",
         {"1. /1/KVCARD.MDB", "2. /2/KVCARD.MDB", "3. /3/KVCARD.MDB"}},
        {"full list", {"/1/KVCARD.MDB", "/2/KVCARD.MDB", "/3/KVCARD.MDB", "/4/KVCARD.MDB", "/5/KVCARD.MDB"}, "",
         {"1. /1/KVCARD.MDB", "2. /2/KVCARD.MDB", "3. /3/KVCARD.MDB", "4. /4/KVCARD.MDB", "5. /5/KVCARD.MDB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NinSurfaceMap s;
        NinMenuSettings v;
        for (int i = 0; i < 5; ++i)
            v.dbHist[i] = c.hist[size_t(i)];
        v.dbPath = c.dbPath;
        // DbHistSet puts each path first, so passing the saved entries through it from front to
        // back would reverse them. The rows with several entries catch that.
        NinMenusSet(s, v);
        EXPECT_EQ(recent(s), c.shown);
    }
}

} // namespace

// Ctrl+arrows on the candidate bar: the highlight goes round the shown panels; Up and Down
// apply the highlighted candidate and need one.
TEST(NinCandidateKeys, HighlightGoesRoundAndUpDownApply)
{
    constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40;
    struct Case {
        const char* name;
        // Panels count from 1, and 0 means none. With three panels Right goes from 3 to 1 and Left
        // from 1 to 3, but with none highlighted both directions start at 1.
        int key, shown, highlighted;
        // Left and Right fill only highlight, Up and Down only apply. Another key leaves both at 0
        // even though panel 2 is highlighted.
        int highlight, apply;
    } cases[] = {
        {"Right with none highlighted", kRight, 3, 0, 1, 0},
        {"Right to the next", kRight, 3, 1, 2, 0},
        {"Right from the last wraps", kRight, 3, 3, 1, 0},
        {"Left with none highlighted", kLeft, 3, 0, 1, 0},
        {"Left from panel 1 wraps to the last shown", kLeft, 3, 1, 3, 0},
        {"Left to the previous", kLeft, 3, 3, 2, 0},
        {"one panel only", kRight, 1, 1, 1, 0},
        {"Down applies the highlighted", kDown, 3, 3, 0, 3},
        {"Up applies the highlighted", kUp, 3, 2, 0, 2},
        {"Up without a highlight does nothing", kUp, 3, 0, 0, 0},
        {"a highlight beyond the shown panels counts as none", kDown, 2, 5, 0, 0},
        {"no panel shown", kRight, 0, 0, 0, 0},
        {"another key", 65, 3, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NinKouhoKeyStep s = NinKouhoKey(c.key, c.shown, c.highlighted);
        EXPECT_EQ(s.highlight, c.highlight);
        EXPECT_EQ(s.apply, c.apply);
    }
    // Ctrl+Right three times from nothing with three candidates: 1, 2, 3, then 1 again.
    int h = 0;
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        // Each result goes into the next call, because the current highlight is an argument and
        // has to be carried along by the caller.
        h = NinKouhoKey(kRight, 3, h).highlight;
        seen.push_back(h);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 1}));
}

// The postal-code and dial commands follow the focused field and whether it holds text.
TEST(NinFieldButtons, PostalAndDialCommandsForTheFocusedField)
{
    struct Case {
        const char* name;
        // The field index selects the group: 5 and 7 use postal group 0, 6 and 8 use group 1.
        // Fields 9 to 11 map to the dial buttons by index - 9, so TEL3 gives 11 - 9 = 2.
        int16_t index;
        // Blanks and CR LF pairs alone count as empty, but a lone LF or a full-width blank is
        // text. Trimming every kind of white space would break those two rows.
        std::string text;
        bool zipMenu, zip0, zip1, dialMenu;
        int dial;   // the enabled dial button, -1 none
    } cases[] = {
        {"〒 with a code", 5, "100-0001", true, true, false, false, -1},
        {"住所 uses group 0", 7, "東京都", true, true, false, false, -1},
        {"〒2 uses group 1", 6, "530", true, false, true, false, -1},
        {"住所2 uses group 1", 8, "大阪", true, false, true, false, -1},
        {"〒 of blanks and line breaks", 5, "  \r\n \r\n", false, false, false, false, -1},
        {"a lone line feed is text", 5, "\n", true, true, false, false, -1},
        {"a full-width blank is text", 5, "　", true, true, false, false, -1},
        {"TEL", 9, "03-1234", false, false, false, true, 0},
        {"TEL3", 11, "06", false, false, false, true, 2},
        {"empty TEL2", 10, "", false, false, false, false, -1},
        {"名前", 0, "青木", false, false, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NinFieldButtons b = NinFieldButtonsFor(c.index, c.text);
        EXPECT_EQ(b.zipMenu, c.zipMenu);
        EXPECT_EQ(b.zip[0], c.zip0);
        EXPECT_EQ(b.zip[1], c.zip1);
        EXPECT_EQ(b.dialMenu, c.dialMenu);
        // Looks at all three buttons, so a second one left on fails too; with -1 none may be on.
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(b.dial[d], d == c.dial) << d;
    }
}

// The name list compares readings narrowed: katakana, half width.
TEST(NinKana, NarrowedToHalfWidthKatakana)
{
    // A voiced kana turns into two half-width characters: だ becomes ﾀ and ﾞ, so the three
    // characters of やまだ give four. The full-width blank and Ａ become ASCII, and kanji stay as they
    // are.
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"やまだ", "ﾔﾏﾀﾞ"},
        {"ヤマダ", "ﾔﾏﾀﾞ"},
        {"ﾔﾏﾀﾞ", "ﾔﾏﾀﾞ"},
        {"ぱーく　Ａ", "ﾊﾟｰｸ A"},
        {"山田", "山田"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KanaNarrowStr(c.in), c.want) << c.in;
    // The result is a string even for one character, because が narrows to the pair ｶ and ﾞ.
    EXPECT_EQ(KanaNarrowChar("が"), "ｶﾞ");
}
