/*
 * Holds the main window's menu and toolbar tables, and the rules that decide which commands are
 * enabled, checked, visible and how they are captioned. The rules write to a NinSurface and get
 * the window's state as arguments, so they need no window; NinSurfaceMap keeps the same items in a
 * map built from the tables. Ids tie everything together: a menu item goes by its table id and a
 * toolbar button by NinButtonId. NinMenusSet puts saved settings onto the surface and NinMenusGet
 * reads them back, with the recent databases kept in the tags of five menu items. The remaining
 * functions work out candidate keys, field buttons and narrow kana from their arguments alone.
 */
#include "card/mainwindow/commands.h"

#include "card/frame/strcmn.h"
#include "platform/text/text.h"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr uint8_t H = kNinHidden;
constexpr uint8_t C = kNinChecked;

// Each row gives id, caption, shortcut, parent id and flags. A null parent makes a top-level menu,
// and an item named as parent by others becomes a submenu. The bracketed index is part of the id,
// so rules must spell it out, as in mnuNin_V_Mode(0). The order of the rows is the order in which
// visibleItems lists them.
const std::vector<NinMenuDef> kMenus = {
    {"mnuNin_File", "ﾌｧｲﾙ(&F)", "", nullptr, 0},
    {"mnuNin_F_NewData", "新規作成(&N)", "Ctrl+N", "mnuNin_File", 0},
    {"mnuNin_F_Line00", "-", "", "mnuNin_File", 0},
    {"mnuNin_F_File", "開く(&O)...", "Ctrl+O", "mnuNin_File", 0},
    {"mnuNin_F_UpFile", "ｲﾒｰｼﾞﾌｧｲﾙ置換え(&)...", "", "mnuNin_File", H},
    {"mnuNin_F_Line0", "-", "", "mnuNin_File", 0},
    {"mnuNin_F_ImageCut", "ｲﾒｰｼﾞ自動切り出し(&I)", "", "mnuNin_File", H},
    {"mnuNin_F_Line1", "-", "", "mnuNin_File", H},
    {"mnuNin_F_Scan", "ｽｷｬﾅ読取り(&C)...", "", "mnuNin_File", 0},
    {"mnuNin_F_UpScan", "ｽｷｬﾅ置換え読取り(&S)...", "", "mnuNin_File", 0},
    {"mnuNin_F_ScanSel", "ｽｷｬﾅ選択(&E)...", "", "mnuNin_File", 0},
    {"mnuNin_F_ScanPanel", "ｽｷｬﾅ画面表示(&U)", "", "mnuNin_File", 0},
    {"mnuNin_F_ScanBoth", "ｽｷｬﾅ読取り時の両面取込み(&B)", "", "mnuNin_File", 0},
    {"mnuNin_F_UseTwain", "TWAINを使用(&P)", "", "mnuNin_File", C},
    {"mnuNin_F_Line2", "-", "", "mnuNin_File", 0},
    {"mnuNin_F_Ftype", "出力ﾌｧｲﾙ形式(&T)...", "", "mnuNin_File", 0},
    {"mnuNin_F_Save", "名前を付けて保存(&A)...", "", "mnuNin_File", 0},
    {"mnuNin_F_Line3", "-", "", "mnuNin_File", 0},
    {"mnuNin_F_AppSet", "連携機能設定(&D)...", "", "mnuNin_File", 0},
    {"mnuNin_F_AppExec", "連携実行(&R)", "", "mnuNin_File", 0},
    {"mnuNin_F_Line4", "-", "", "mnuNin_File", 0},
    {"mnuNin_F_List", "名刺出力(&L)...", "", "mnuNin_File", 0},
    {"mnuNin_F_Line5", "-", "", "mnuNin_File", 0},
    {"mnuNin_F_Kensaku", "検索(&F)", "", "mnuNin_File", 0},
    {"mnuNin_F_Syou", "検索(&F)...", "", "mnuNin_F_Kensaku", 0},
    {"mnuNin_F_Easy", "簡易検索(&E)...", "", "mnuNin_F_Kensaku", 0},
    {"mnuNin_F_Line6", "-", "", "mnuNin_File", 0},
    {"mnuNin_F_Exit", "終了(&X)", "", "mnuNin_File", 0},

    {"mnuNin_Edit", "編集(&E)", "", nullptr, 0},
    {"mnuNin_E_Undo", "元に戻す(&U)", "Ctrl+Z", "mnuNin_Edit", 0},
    {"mnuNin_E_Line1", "-", "", "mnuNin_Edit", 0},
    {"mnuNin_E_Cut", "切り取り(&T)", "Ctrl+X", "mnuNin_Edit", 0},
    {"mnuNin_E_Copy", "ｺﾋﾟｰ(&C) ", "Ctrl+C", "mnuNin_Edit", 0},
    {"mnuNin_E_Paste", "貼り付け(&P)", "Ctrl+V", "mnuNin_Edit", 0},
    {"mnuNin_E_Line2", "-", "", "mnuNin_Edit", 0},
    {"mnuNin_E_SelectAll", "全て選択(&A)", "Ctrl+A", "mnuNin_Edit", 0},
    {"mnuNin_E_Line3", "-", "", "mnuNin_Edit", 0},
    {"mnuNin_E_Turn", "回転(&R)", "", "mnuNin_Edit", 0},
    {"mnuNin_E_T_Rate(0)", "左90度回転(&L)", "", "mnuNin_E_Turn", 0},
    {"mnuNin_E_T_Rate(1)", "１８０度回転(&H)", "", "mnuNin_E_Turn", 0},
    {"mnuNin_E_T_Rate(2)", "右90度回転(&R)", "", "mnuNin_E_Turn", 0},
    {"mnuNin_E_Line4", "-", "", "mnuNin_Edit", 0},
    {"mnuNin_E_Mirror", "鏡像反転(&M)", "", "mnuNin_Edit", 0},
    {"mnuNin_E_M_Type(0)", "水平方向(&F)", "", "mnuNin_E_Mirror", 0},
    {"mnuNin_E_M_Type(1)", "垂直方向(&V)", "", "mnuNin_E_Mirror", 0},

    {"mnuNin_Visual", "表示(&V)", "", nullptr, 0},
    {"mnuNin_V_Toolbar", "ﾂｰﾙﾊﾞｰ表示(&T)", "", "mnuNin_Visual", C},
    {"mnuNin_V_Status", "ｽﾃｰﾀｽﾊﾞｰ表示(&H)", "", "mnuNin_Visual", C},
    {"mnuNin_V_Kouho", "候補ｳｨﾝﾄﾞｳ表示(&K)", "", "mnuNin_Visual", C},
    {"mnuNin_V_Imgchg", "ﾃﾞｰﾀ変更ﾂｰﾙﾊﾞｰ表示(&I)", "", "mnuNin_Visual", H | C},
    {"mnuNin_V_Line0", "-", "", "mnuNin_Visual", 0},
    {"mnuNin_V_Mode(0)", "詳細表示(&D)", "", "mnuNin_Visual", C},
    {"mnuNin_V_Mode(1)", "縮小ｲﾒｰｼﾞ表示(&I)", "", "mnuNin_Visual", 0},
    {"mnuNin_V_Mode(2)", "認識画面表示(&N)", "", "mnuNin_Visual", 0},
    {"mnuNin_V_Mode(3)", "詳細/認識画面表示(&P)", "", "mnuNin_Visual", 0},
    {"mnuNin_V_Line1", "-", "", "mnuNin_Visual", 0},
    {"mnuNin_V_Renew", "縮小ｲﾒｰｼﾞの整列(&R)", "F5", "mnuNin_Visual", 0},
    {"mnuNin_V_Line2", "-", "", "mnuNin_Visual", 0},
    {"mnuNin_V_Zoom(0)", "拡大(&B)", "Ctrl+B", "mnuNin_Visual", 0},
    {"mnuNin_V_Zoom(1)", "縮小(&S)", "Ctrl+S", "mnuNin_Visual", 0},
    {"mnuNin_V_Line3", "-", "", "mnuNin_Visual", 0},
    {"mnuNin_V_Face(0)", "表面(&O)", "", "mnuNin_Visual", C},
    {"mnuNin_V_Face(1)", "裏面(&E)", "", "mnuNin_Visual", 0},
    {"mnuNin_V_Line4", "-", "", "mnuNin_Visual", 0},
    {"mnuNin_V_TextSize", "文字ｻｲｽﾞ(&M)", "", "mnuNin_Visual", 0},
    {"mnuNin_V_T_Size(0)", "最大", "", "mnuNin_V_TextSize", H},
    {"mnuNin_V_T_Size(1)", "大(&L)", "", "mnuNin_V_TextSize", 0},
    {"mnuNin_V_T_Size(2)", "中(&M)", "", "mnuNin_V_TextSize", 0},
    {"mnuNin_V_T_Size(3)", "小(&S)", "", "mnuNin_V_TextSize", 0},
    {"mnuNin_V_T_Size(4)", "最小", "", "mnuNin_V_TextSize", H},
    {"mnuNin_V_Line5", "-", "", "mnuNin_Visual", 0},
    {"mnuNin_V_Design", "ﾌｫｰﾑ定義(&F)...", "", "mnuNin_Visual", 0},

    {"mnuNin_Record", "ﾌｫﾙﾀﾞ/ﾃﾞｰﾀ(&D)", "", nullptr, 0},
    {"mnuNin_F_NewFold", "ﾌｫﾙﾀﾞの作成(&N)", "", "mnuNin_Record", 0},
    {"mnuNin_D_Line0", "-", "", "mnuNin_Record", 0},
    {"mnuNin_D_RenameFolder", "ﾌｫﾙﾀﾞの変名(&R)", "F2", "mnuNin_Record", 0},
    {"mnuNin_D_Line01", "-", "", "mnuNin_Record", 0},
    {"mnuNin_D_FolderSelect", "ﾌｫﾙﾀﾞの選択(&S)", "", "mnuNin_Record", 0},
    {"mnuNin_D_Line1", "-", "", "mnuNin_Record", 0},
    {"mnuNin_D_SetFolder", "ﾌｫﾙﾀﾞの設定(&F)...", "", "mnuNin_Record", H},
    {"mnuNin_D_DelFolder", "ﾌｫﾙﾀﾞの削除(&D)", "", "mnuNin_Record", H},
    {"mnuNin_D_FoldDataDelete", "ﾌｫﾙﾀﾞ/ﾃﾞｰﾀの削除(&D)", "Ctrl+D", "mnuNin_Record", 0},
    {"mnuNin_D_Line2", "-", "", "mnuNin_Record", 0},
    {"mnuNin_D_DeleteImage", "ｲﾒｰｼﾞの削除(&Q)", "", "mnuNin_Record", 0},
    {"mnuNin_D_DeleteImageAll", "ｲﾒｰｼﾞの全削除(&I)", "", "mnuNin_Record", H},
    {"mnuNin_D_Line3", "-", "", "mnuNin_Record", H},
    {"mnuNin_D_MoveData", "表示ﾃﾞｰﾀのﾌｫﾙﾀﾞ移動(&G)", "", "mnuNin_Record", H},
    {"mnuNin_D_DeleteData", "ﾃﾞｰﾀの削除(&D)", "", "mnuNin_Record", H},
    {"mnuNin_D_DeleteDataAll", "ﾃﾞｰﾀの全削除(&A)", "", "mnuNin_Record", H},
    {"mnuNin_D_Line4", "-", "", "mnuNin_Record", H},
    {"mnuNin_D_JumpData", "表示ﾃﾞｰﾀの遷移(&M)", "", "mnuNin_Record", H},
    {"mnuNin_D_JumpTop", "先頭のﾃﾞｰﾀ(&T)", "", "mnuNin_D_JumpData", 0},
    {"mnuNin_D_JumpPrevious", "前のﾃﾞｰﾀ(&P)", "", "mnuNin_D_JumpData", 0},
    {"mnuNin_D_JumpNext", "次のﾃﾞｰﾀ(&N)", "", "mnuNin_D_JumpData", 0},
    {"mnuNin_D_JumpLast", "最後のﾃﾞｰﾀ(&L)", "", "mnuNin_D_JumpData", 0},

    {"mnuNin_Recog", "認識(&R)", "", nullptr, 0},
    {"mnuNin_R_Ninshiki", "認識実行(&R)", "Ctrl+R", "mnuNin_Recog", 0},
    {"mnuNin_R_NinLoop", "連続認識(&P)", "Ctrl+P", "mnuNin_Recog", 0},
    {"mnuNin_R_Line2", "-", "", "mnuNin_Recog", 0},
    {"mnuNin_R_Table", "氏名一覧(&N)...", "", "mnuNin_Recog", 0},
    {"mnuNin_R_YTbl", "読み一覧(&Y)...", "", "mnuNin_Recog", 0},
    {"mnuNin_R_Line3", "-", "", "mnuNin_Recog", 0},
    {"mnuNin_R_Zip", "郵便番号変換(&Z)...", "", "mnuNin_Recog", 0},
    {"mnuNin_R_Line4", "-", "", "mnuNin_Recog", 0},
    {"mnuNin_R_Syou", "認識詳細の設定(&M)...", "", "mnuNin_Recog", 0},
    {"mnuNin_R_Line1", "-", "", "mnuNin_Recog", 0},
    {"mnuNin_R_Engine", "認識切替え(&C)", "", "mnuNin_Recog", 0},
    {"mnuNin_R_Language(0)", "和文(&J)", "", "mnuNin_R_Engine", C},
    {"mnuNin_R_Language(1)", "英文(&E)", "", "mnuNin_R_Engine", 0},

    {"mnuNin_Tool", "ﾂｰﾙ(&T)", "", nullptr, 0},
    {"mnuNin_T_OutlookSync", "Outlookｼﾝｸﾛﾅｲｽﾞ(&S)", "", "mnuNin_Tool", 0},
    {"mnuNin_T_OutlookSyncSet", "Outlookｼﾝｸﾛﾅｲｽﾞ動作環境...(&L)", "", "mnuNin_Tool", 0},
    {"mnuNin_T_Line0", "-", "", "mnuNin_Tool", 0},
    {"mnuNin_T_Host", "ﾎｽﾄ登録(&H)...", "", "mnuNin_Tool", 0},
    {"mnuNin_T_Line1", "-", "", "mnuNin_Tool", 0},
    {"mnuNin_T_Connect", "接続情報設定(&S)...", "", "mnuNin_Tool", 0},
    {"mnuNin_T_AutoConnect", "自動接続(&A)", "", "mnuNin_Tool", C},
    {"mnuNin_T_Line2", "-", "", "mnuNin_Tool", 0},
    {"mnuNin_T_ExportDataBase", "名刺ﾃﾞｰﾀﾍﾞｰｽへのｴｸｽﾎﾟｰﾄ(&E)...", "", "mnuNin_Tool", 0},
    {"mnuNin_T_Line3", "-", "", "mnuNin_Tool", 0},
    {"mnuNin_T_OpenDataCopy", "名刺ﾃﾞｰﾀﾍﾞｰｽの複写(&C)...", "", "mnuNin_Tool", 0},
    {"mnuNin_T_Line4", "-", "", "mnuNin_Tool", 0},
    {"mnuNin_T_OpenDataBase(0)", "名刺ﾃﾞｰﾀﾍﾞｰｽの新規作成(&N)...", "", "mnuNin_Tool", 0},
    {"mnuNin_T_OpenDataBase(1)", "名刺ﾃﾞｰﾀﾍﾞｰｽを開く(&O)...", "", "mnuNin_Tool", 0},
    {"mnuNin_T_Line5", "-", "", "mnuNin_Tool", 0},
    {"mnuNin_T_OpenDataBaseFile(0)", "1. ", "", "mnuNin_Tool", 0},
    {"mnuNin_T_OpenDataBaseFile(1)", "2.", "", "mnuNin_Tool", 0},
    {"mnuNin_T_OpenDataBaseFile(2)", "3.", "", "mnuNin_Tool", 0},
    {"mnuNin_T_OpenDataBaseFile(3)", "4.", "", "mnuNin_Tool", 0},
    {"mnuNin_T_OpenDataBaseFile(4)", "5.", "", "mnuNin_Tool", 0},
    {"mnuNin_T_Line6", "-", "", "mnuNin_Tool", 0},
    {"mnuNin_T_Import", "名刺ﾃﾞｰﾀﾍﾞｰｽへのｲﾝﾎﾟｰﾄ(&I)...", "", "mnuNin_Tool", 0},

    {"mnuNin_Option", "ｵﾌﾟｼｮﾝ(&O)", "", nullptr, 0},
    {"mnuNin_O_Dial", "ﾀﾞｲﾔﾙ(&D)", "", "mnuNin_Option", H},
    {"mnuNin_O_DialOption", "ﾀﾞｲﾔﾙのｵﾌﾟｼｮﾝ(&O)...", "", "mnuNin_Option", H},
    {"mnuNin_O_DialProperty", "ﾀﾞｲﾔﾙのﾌﾟﾛﾊﾟﾃｨ(&P)...", "", "mnuNin_Option", H},
    {"mnuNin_O_AutoOCR", "ｲﾒｰｼﾞ読込み後認識(&R)", "", "mnuNin_Option", C},
    {"mnuNin_O_Line0", "-", "", "mnuNin_Option", 0},
    {"mnuNin_O_NameCheck", "同姓同名ﾁｪｯｸを行う(&C)", "", "mnuNin_Option", C},
    {"mnuNin_O_Line1", "-", "", "mnuNin_Option", 0},
    {"mnuNin_O_Zip", "郵便番号一括変換(&Z)", "", "mnuNin_Option", 0},
    {"mnuNin_O_ChengZip(0)", "7桁変換(&N)", "", "mnuNin_O_Zip", 0},
    {"mnuNin_O_ChengZip(1)", "5桁変換(&O)", "", "mnuNin_O_Zip", 0},
    {"mnuNin_O_Line2", "-", "", "mnuNin_Option", 0},
    {"mnuNin_O_UsrDic(0)", "ﾕｰｻﾞ文字ﾊﾟﾀｰﾝの登録(&U)...", "", "mnuNin_Option", 0},
    {"mnuNin_O_UsrDic(1)", "ﾕｰｻﾞ文字ﾊﾟﾀｰﾝの保守(&M)...", "", "mnuNin_Option", 0},

    {"mnuNin_Extra", "拡張(&C)", "", nullptr, H},
    {"mnuNin_ExtraMenu(0)", "0", "", "mnuNin_Extra", 0},
    {"mnuNin_ExtraMenu(1)", "1", "", "mnuNin_Extra", H},
    {"mnuNin_ExtraMenu(2)", "2", "", "mnuNin_Extra", H},
    {"mnuNin_ExtraMenu(3)", "3", "", "mnuNin_Extra", H},
    {"mnuNin_ExtraMenu(4)", "4", "", "mnuNin_Extra", H},
    {"mnuNin_ExtraMenu(5)", "5", "", "mnuNin_Extra", H},
    {"mnuNin_ExtraMenu(6)", "6", "", "mnuNin_Extra", H},
    {"mnuNin_ExtraMenu(7)", "7", "", "mnuNin_Extra", H},
    {"mnuNin_ExtraMenu(8)", "8", "", "mnuNin_Extra", H},
    {"mnuNin_ExtraMenu(9)", "9", "", "mnuNin_Extra", H},

    {"mnuNin_Help", "ﾍﾙﾌﾟ(&H)", "", nullptr, 0},
    {"mnuNin_H_Topic", "ﾄﾋﾟｯｸの検索(&H)", "", "mnuNin_Help", 0},
    {"mnuNin_H_Line1", "-", "", "mnuNin_Help", 0},
    {"mnuNin_H_Version", "ﾊﾞｰｼﾞｮﾝ情報(&A)...", "", "mnuNin_Help", 0},
};

// The field pop-up menu ｱｲﾃﾑ with its 40 empty entries: never in the menu bar.
std::vector<NinMenuDef> withItemMenu()
{
    // Works on a copy, so that kMenus keeps just the menus of the bar while the full table also
    // knows the pop-up's ids.
    std::vector<NinMenuDef> all = kMenus;
    all.push_back({"mnuNin_Item", "ｱｲﾃﾑ", "", nullptr, H});
    // The ids outlive the table; built in full before any pointer into them is taken.
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 40; ++i)
            v.push_back("mnuNin_I_Item(" + std::to_string(i) + ")");
        return v;
    }();
    // Each row holds a bare pointer into ids, which is why ids is static and must not be changed
    // after this point.
    for (const std::string& id : ids)
        all.push_back({id.c_str(), "", "", "mnuNin_Item", 0});
    return all;
}

// Rows with an empty key are spacing and cannot be addressed. The last column names the menu
// command a button belongs to; rules that enable the command have to enable the button separately,
// as both() does.
const std::vector<NinButtonDef> kToolBar = {
    {"NewData", "新規作成", 0, 26, 0, false, "mnuNin_F_NewData"},
    {"", "", 3, 0, 0, false, ""},
    {"FileRead", "開く", 0, 1, 0, false, "mnuNin_F_File"},
    {"", "", 3, 0, 0, false, ""},
    {"ImageScan", "ｽｷｬﾅ読取り", 0, 2, 0, false, "mnuNin_F_Scan"},
    {"", "", 3, 0, 8, false, ""},
    {"OutPut", "名刺出力", 0, 3, 0, false, "mnuNin_F_List"},
    {"SaveAs", "名前を付けて保存", 0, 4, 0, false, "mnuNin_F_Save"},
    {"AppExec", "連携実行", 0, 5, 0, false, "mnuNin_F_AppExec"},
    {"", "", 3, 0, 8, false, ""},
    {"Search", "検索", 0, 6, 0, false, "mnuNin_F_Syou"},
    {"EasySearch", "簡易検索", 0, 24, 0, false, "mnuNin_F_Easy"},
    {"", "", 3, 0, 8, false, ""},
    {"FormSet", "ﾌｫｰﾑ定義", 0, 8, 0, false, "mnuNin_V_Design"},
    {"", "", 3, 0, 0, false, ""},
    {"DetailsView", "詳細表示", 2, 30, 0, true, "mnuNin_V_Mode(0)"},
    {"SamenailView", "縮小ｲﾒｰｼﾞ表示", 2, 31, 0, false, "mnuNin_V_Mode(1)"},
    {"RecogView", "認識画面表示", 2, 25, 0, false, "mnuNin_V_Mode(2)"},
    {"", "", 3, 0, 0, false, ""},
    {"L90", "左90度回転", 0, 9, 0, false, "mnuNin_E_T_Rate(0)"},
    {"R180", "180度回転", 0, 10, 0, false, "mnuNin_E_T_Rate(1)"},
    {"R90", "右90度回転", 0, 11, 0, false, "mnuNin_E_T_Rate(2)"},
    {"", "", 3, 0, 0, false, ""},
    {"MHORZ", "水平方向鏡像反転", 0, 32, 0, false, "mnuNin_E_M_Type(0)"},
    {"MVERT", "垂直方向鏡像反転", 0, 33, 0, false, "mnuNin_E_M_Type(1)"},
    {"", "", 3, 0, 0, false, ""},
    {"Help", "ﾄﾋﾟｯｸの検索", 0, 15, 0, false, "mnuNin_H_Topic"},
    {"", "", 3, 0, 0, false, ""},
    {"EndSeparator", "", 3, 0, 0, false, ""},
};

// PageMove is no menu id: four buttons share it, so only their keys tell the first, previous, next
// and last page apart.
const std::vector<NinButtonDef> kToolBar2 = {
    {"", "", 4, 0, 194, false, ""},
    {"CmdDown", "ﾌｫﾙﾀﾞ選択", 0, 27, 0, false, "mnuNin_D_FolderSelect"},
    {"", "", 4, 0, 0, false, ""},
    {"TopPage", "先頭のﾃﾞｰﾀへ", 0, 18, 0, false, "PageMove"},
    {"BeforPage", "前のﾃﾞｰﾀへ", 0, 19, 0, false, "PageMove"},
    {"", "", 4, 0, 90, false, ""},
    {"NextPage", "次のﾃﾞｰﾀへ", 0, 20, 0, false, "PageMove"},
    {"LastPage", "最後のﾃﾞｰﾀへ", 0, 21, 0, false, "PageMove"},
    {"ToolBar3", "", 3, 0, 0, false, ""},
    {"OCRExec", "認識実行", 0, 13, 0, false, "mnuNin_R_Ninshiki"},
    {"OCRAuto", "連続認識", 0, 14, 0, false, "mnuNin_R_NinLoop"},
    {"OCRSet", "認識詳細", 0, 12, 0, false, "mnuNin_R_Syou"},
    {"", "", 3, 0, 0, false, ""},
    {"OCRJapanese", "和文", 2, 28, 0, true, "mnuNin_R_Language(0)"},
    {"OCREnglish", "英文", 2, 29, 0, false, "mnuNin_R_Language(1)"},
    {"", "", 3, 0, 0, false, ""},
    {"SizeUp", "拡大", 0, 16, 0, false, "mnuNin_V_Zoom(0)"},
    {"SizeDown", "縮小", 0, 17, 0, false, "mnuNin_V_Zoom(1)"},
    {"", "", 3, 0, 0, false, ""},
    {"Face", "表面", 2, 34, 0, true, "mnuNin_V_Face(0)"},
    {"Back", "裏面", 2, 35, 0, false, "mnuNin_V_Face(1)"},
    {"", "", 4, 0, 0, false, ""},
    {"EndSeparator", "", 4, 0, 0, false, ""},
};

// Menu item and toolbar button that one rule sets together.
void both(NinSurface& s, const char* item, const char* button, bool on)
{
    s.setEnabled(item, on);
    // Looks in the first toolbar only. A button of the second one, such as OCRExec, has to be
    // addressed with kNinToolBar2 instead.
    s.setEnabled(NinButtonId(kNinToolBar, button), on);
}

// The card-adding commands that NodeClickMenu and AddRecordMenuMask switch together.
void addCardCommands(NinSurface& s, bool on)
{
    both(s, "mnuNin_F_NewData", "NewData", on);
    both(s, "mnuNin_F_File", "FileRead", on);
    both(s, "mnuNin_F_Scan", "ImageScan", on);
    s.setEnabled("mnuNin_T_Import", on);
}

// The count at which adding stops: 9998 cards still allow one more, 9999 do not.
constexpr int32_t kFolderCardLimit = 9999;
// Compared with "greater than", unlike the child limit below: 300 nodes still allow a new folder,
// 301 do not, whereas 100 children already refuse one.
constexpr int32_t kTreeNodeLimit = 300;
constexpr int32_t kChildLimit = 100;
// Compared with the whole tag of a node, so the folder is recognised whatever it is called.
constexpr const char* kDesktopKey = "1/1/0/0/0/0";

bool isListControl(const std::string& a)
{
    return a == "lvListView" || a == "picSamnView" || a == "kpkvSamn";
}

std::string recentId(int i)
{
    return "mnuNin_T_OpenDataBaseFile(" + std::to_string(i) + ")";
}

// Strips spaces only; tabs and line ends stay. "  a b " becomes "a b", and a text of nothing but
// spaces becomes empty.
std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

} // namespace

// The table is put together on the first call and kept for good, so its pointers stay valid. That
// first call has to come after this file's static tables are built, which rules out calling it
// from another file's static initialisation.
const std::vector<NinMenuDef>& NinMenuTable()
{
    static const std::vector<NinMenuDef> all = withItemMenu();
    return all;
}

const std::vector<NinButtonDef>& NinToolBarTable()
{
    return kToolBar;
}

const std::vector<NinButtonDef>& NinToolBar2Table()
{
    return kToolBar2;
}

// The toolbar's name in front keeps equal keys apart: both toolbars have an EndSeparator.
std::string NinButtonId(const char* toolbar, const std::string& key)
{
    return std::string(toolbar) + "/" + key;
}

// ---- NinSurfaceMap ---------------------------------------------------------------------------------

NinSurfaceMap::NinSurfaceMap()
{
    // Starts each item in the state its table row describes, the pop-up's forty entries included.
    for (const NinMenuDef& d : NinMenuTable()) {
        Item& it = m_items[d.id];
        it.caption = d.caption;
        // Looks at the item's own flag, not its parent's: mnuNin_ExtraMenu(0) counts as visible
        // although the menu above it is hidden.
        it.visible = !(d.flags & kNinHidden);
        it.checked = d.flags & kNinChecked;
    }
    for (const auto& [bar, table] : {std::pair{kNinToolBar, &kToolBar}, std::pair{kNinToolBar2, &kToolBar2}}) {
        for (const NinButtonDef& b : *table) {
            // Spacing rows all have the same empty key and would otherwise end up as one shared
            // item.
            if (!*b.key)
                continue;
            Item& it = m_items[NinButtonId(bar, b.key)];
            it.caption = b.toolTip;
            it.checked = b.pressed;
        }
    }
}

// An unknown id throws instead of quietly creating an item, as the map's operator[] would, so a
// misspelt id in a rule shows up at once.
NinSurfaceMap::Item& NinSurfaceMap::at(const std::string& id)
{
    auto it = m_items.find(id);
    if (it == m_items.end())
        throw std::out_of_range("no command " + id);
    return it->second;
}

const NinSurfaceMap::Item& NinSurfaceMap::at(const std::string& id) const
{
    auto it = m_items.find(id);
    if (it == m_items.end())
        throw std::out_of_range("no command " + id);
    return it->second;
}

// Returns captions rather than ids, in table order, with separators as "-". The parent is tested
// for null first, because a string must not be compared with a null pointer.
std::vector<std::string> NinSurfaceMap::visibleItems(const std::string& menu) const
{
    std::vector<std::string> out;
    for (const NinMenuDef& d : NinMenuTable())
        if (d.parent && menu == d.parent && at(d.id).visible)
            out.push_back(at(d.id).caption);
    return out;
}

// ---- Menu-open rules -------------------------------------------------------------------------------

void NinMenuOpen_File(NinSurface& s, const NinMenuContext& c)
{
    s.setChecked("mnuNin_F_ScanPanel", c.scannerPanel);
    // The scanner choice follows the TWAIN mark. NinMenusSet forces that mark on wherever the
    // TWAIN item is hidden, so the choice stays available there.
    s.setEnabled("mnuNin_F_ScanSel", s.checked("mnuNin_F_UseTwain"));
    // In this view the commands that add cards are left as other rules set them; only the rescan
    // depends on there being a card.
    if (c.viewMode == 2) {
        s.setEnabled("mnuNin_F_UpScan", c.cardCount >= 1);
        return;
    }
    s.setEnabled("mnuNin_F_UpScan", false);
    // Only switches off. The way back on is NodeClickMenu or AddRecordMenuMask, so a count below
    // the limit must leave the present state alone.
    if (c.cardCount >= kFolderCardLimit) {
        both(s, "mnuNin_F_NewData", "NewData", false);
        both(s, "mnuNin_F_File", "FileRead", false);
        both(s, "mnuNin_F_Scan", "ImageScan", false);
    }
}

// All four items are set at each opening, from false upwards, so nothing lingers from the control
// that had the focus before. Cut and copy need a selection, paste needs text on the clipboard, and
// undo follows the field.
void NinMenuOpen_Edit(NinSurface& s, const NinMenuContext& c)
{
    bool undo = false, cut = false, copy = false, paste = false;
    if (c.activeControl == "txtNin_Khn_Text") {
        cut = copy = c.selLength != 0;
        paste = c.clipboardHasText;
        undo = c.canUndo;
    }
    s.setEnabled("mnuNin_E_Undo", undo);
    s.setEnabled("mnuNin_E_Cut", cut);
    s.setEnabled("mnuNin_E_Copy", copy);
    s.setEnabled("mnuNin_E_Paste", paste);
}

void NinMenuOpen_Visual(NinSurface& s, const NinMenuContext& c)
{
    s.setEnabled("mnuNin_V_Renew", c.viewMode == 1);
}

// Sets the folder and deletion items from the focused control and its selection. The tree and the
// lists have different rules, and any other focus leaves renaming and deletion off.
void NinMenuOpen_Record(NinSurface& s, const NinMenuContext& c)
{
    // Returns early in the card view: both folder items go off, while the deletion items keep the
    // state they had.
    if (c.viewMode == 2) {
        s.setEnabled("mnuNin_F_NewFold", false);
        s.setEnabled("mnuNin_D_RenameFolder", false);
        return;
    }
    // An unreadable level (no tag, no number) counts as too deep.
    const int32_t level = StrCmn_SlashValOrMinus(c.treeSelTag, 1);
    // Levels 0 to 2 may take a new folder; level 3 and the -1 of an unreadable tag may not.
    bool newFold = level >= 0 && level <= 2;
    if (c.treeNodeCount > kTreeNodeLimit || c.treeSelChildren >= kChildLimit)
        newFold = false;
    s.setEnabled("mnuNin_F_NewFold", newFold);

    bool rename = false, del = false, delImage = false;
    if (c.activeControl == "tvTreeView") {
        // The desktop folder is known by its key: its name may have been changed, and a restored
        // database may hold an ordinary folder of that name.
        if (c.treeSelIndex > 1 && c.treeSelTag != kDesktopKey)
            rename = del = delImage = true;
        else if (c.treeSelIndex > 1)
            delImage = true;
    } else if (isListControl(c.activeControl)) {
        // Renaming in the details list also needs level 2 in the entry's tag and a folder other
        // than the desktop; the thumbnail views do not offer it.
        if (c.activeControl == "lvListView" && StrCmn_SlashValOrMinus(c.listSelTag, 1) == 2 &&
            c.listSelFolderTag != kDesktopKey)
            rename = true;
        // In a list both deletions depend on the selection alone: one selected entry is enough,
        // none switches both off.
        del = delImage = c.listSelCount > 0;
    }
    s.setEnabled("mnuNin_D_RenameFolder", rename);
    s.setEnabled("mnuNin_D_FoldDataDelete", del);
    s.setEnabled("mnuNin_D_DeleteImage", delImage);
}

// The two lists are offered crosswise: field 0 gives the readings list and field 1 the names list.
// Both fields must be visible and the focused one filled, since each list serves one field from
// the text of the other.
void NinMenuOpen_Recog(NinSurface& s, const NinMenuContext& c)
{
    bool names = false, readings = false;
    if (c.activeControl == "txtNin_Khn_Text" && (c.activeIndex == 0 || c.activeIndex == 1) &&
        !c.fieldText.empty() && c.field0Visible && c.field1Visible) {
        readings = c.activeIndex == 0;
        names = c.activeIndex == 1;
    }
    s.setEnabled("mnuNin_R_Table", names);
    s.setEnabled("mnuNin_R_YTbl", readings);
}

// Covers the synchronisation, host, export and import items. Outside view 2 the import is only
// ever switched off here, so that the choice made by addCardCommands survives below the limit.
void NinMenuOpen_Tool(NinSurface& s, const NinMenuContext& c)
{
    // The synchronisation reads and writes the open database's cards: none open, none offered.
    s.setEnabled("mnuNin_T_OutlookSync", c.dbOpen && (c.viewMode == 0 || c.viewMode == 1));
    // With cards from 1 to 9998, host registration, export and import are all on. With 0 only the
    // import is, and with 9999 only the other two are.
    if (c.viewMode == 2) {
        s.setEnabled("mnuNin_T_Host", c.cardCount >= 1);
        s.setEnabled("mnuNin_T_ExportDataBase", c.cardCount >= 1);
        s.setEnabled("mnuNin_T_Import", c.cardCount < kFolderCardLimit);
        return;
    }
    s.setEnabled("mnuNin_T_Host", false);
    s.setEnabled("mnuNin_T_ExportDataBase", false);
    if (c.cardCount >= kFolderCardLimit)
        s.setEnabled("mnuNin_T_Import", false);
}

// Runs the rules of the top-level menu about to open; they must run before it is shown. Menus
// without rules, such as Option or Help, fall through unchanged.
void NinMenuOpen(NinSurface& s, const std::string& menu, const NinMenuContext& c)
{
    if (menu == "mnuNin_File")
        NinMenuOpen_File(s, c);
    else if (menu == "mnuNin_Edit")
        NinMenuOpen_Edit(s, c);
    else if (menu == "mnuNin_Visual")
        NinMenuOpen_Visual(s, c);
    else if (menu == "mnuNin_Record")
        NinMenuOpen_Record(s, c);
    else if (menu == "mnuNin_Recog")
        NinMenuOpen_Recog(s, c);
    else if (menu == "mnuNin_Tool")
        NinMenuOpen_Tool(s, c);
}

// ---- Enabling methods ------------------------------------------------------------------------------

void NodeClickMenu(NinSurface& s, int16_t rank)
{
    // Rank 0 and below switch the adding, quick search and card view commands off; any rank from 1
    // switches them on.
    const bool on = rank >= 1;
    addCardCommands(s, on);
    both(s, "mnuNin_F_Easy", "EasySearch", on);
    both(s, "mnuNin_V_Mode(2)", "RecogView", on);
}

// Writes the same commands as NodeClickMenu, so whichever of the two runs later decides. After a
// folder click this one has to come second for the card limit to hold.
void AddRecordMenuMask(NinSurface& s, int32_t dataNum, int16_t rank)
{
    addCardCommands(s, dataNum < kFolderCardLimit && rank != 0);
}

// Switches between a shown card (non-zero) and none. The card commands and the folder-wide ones,
// such as bulk postal code conversion, are set opposite to each other.
void RecViewClickMenu(NinSurface& s, int16_t clickFlag)
{
    const bool shown = clickFlag != 0;
    both(s, "mnuNin_F_Save", "SaveAs", shown);
    s.setEnabled("mnuNin_F_AppSet", shown);
    both(s, "mnuNin_F_AppExec", "AppExec", shown);
    s.setEnabled("mnuNin_E_SelectAll", !shown);
    for (const char* id : {"mnuNin_V_Kouho", "mnuNin_V_Design", "mnuNin_V_TextSize", "mnuNin_D_FolderSelect"})
        s.setEnabled(id, shown);
    for (const char* id : {"mnuNin_F_NewFold", "mnuNin_O_ChengZip(0)", "mnuNin_O_ChengZip(1)"})
        s.setEnabled(id, !shown);
    // The two directions are not symmetrical: without a card everything below goes off, but a
    // shown card does not turn it on, as that depends on its image and side.
    if (shown)
        return;  // the card display enables the rest itself
    // The toolbar twins of the rotate and mirror items in the list below; both groups have to be
    // kept in step.
    for (const char* key : {"L90", "R180", "R90", "MHORZ", "MVERT"})
        s.setEnabled(NinButtonId(kNinToolBar, key), false);
    for (const char* id : {"mnuNin_E_T_Rate(0)", "mnuNin_E_T_Rate(1)", "mnuNin_E_T_Rate(2)", "mnuNin_E_M_Type(0)",
                           "mnuNin_E_M_Type(1)", "mnuNin_V_Zoom(0)", "mnuNin_V_Zoom(1)", "mnuNin_V_Face(0)",
                           "mnuNin_V_Face(1)", "mnuNin_R_Ninshiki", "mnuNin_R_NinLoop", "mnuNin_R_Table",
                           "mnuNin_R_YTbl", "mnuNin_R_Zip", "mnuNin_O_UsrDic(0)", "mnuNin_O_UsrDic(1)"})
        s.setEnabled(id, false);
}

// ---- Settings ------------------------------------------------------------------------------------------

void NinMenusSet(NinSurface& s, const NinMenuSettings& v)
{
    // Goes from the settings to the surface in one pass. Items whose visibility depends on the
    // mode are written in both directions, so calling it again with another mode leaves none of
    // them behind.
    s.setCaption("mnuNin_F_Exit", v.title + " の終了(&X)");
    s.setVisible("mnuNin_F_ImageCut", v.imgDivMode == 1);
    s.setVisible("mnuNin_F_Line1", v.imgDivMode == 1);
    s.setChecked("mnuNin_F_ImageCut", v.autoDiv != 0);
    s.setChecked("mnuNin_F_ScanBoth", v.scanBoth != 0);
    // These three settings are stored the other way round: 1 means hidden and any other value
    // shown. NinMenusGet turns them back in the same manner.
    s.setChecked("mnuNin_V_Toolbar", v.toolBar != 1);
    s.setChecked("mnuNin_V_Status", v.statsBar != 1);
    s.setChecked("mnuNin_V_Kouho", v.kohoBar != 1);
    s.setChecked("mnuNin_O_AutoOCR", v.readRecog != 0);
    s.setChecked("mnuNin_O_NameCheck", v.nameCheck != 0);
    // Only 1 to 3 are accepted, because sizes 0 and 4 belong to hidden items: a stored 2 stays 2,
    // while 0 or 4 becomes 3.
    const int size = v.textFontSize >= 1 && v.textFontSize <= 3 ? v.textFontSize : 3;
    for (int i = 0; i <= 4; ++i)
        s.setChecked("mnuNin_V_T_Size(" + std::to_string(i) + ")", i == size);
    s.setVisible("mnuNin_V_Mode(3)", v.w3Pain == 1);

    // The mode picks the groups of items: 0 shows the database commands, 2 the host and TWAIN
    // ones, and 1 neither of them.
    const int16_t mode = v.tavrin;
    s.setVisible("mnuNin_F_UseTwain", mode == 2);
    // Outside mode 2 the mark is on regardless of the setting. NinMenusGet does not save it there,
    // so the stored choice is not overwritten.
    s.setChecked("mnuNin_F_UseTwain", mode != 2 || v.useTwain != 0);
    s.setVisible("mnuNin_T_Line0", mode != 1);
    for (const char* id : {"mnuNin_T_Host", "mnuNin_T_Line1", "mnuNin_T_Connect", "mnuNin_T_AutoConnect"})
        s.setVisible(id, mode == 2);
    if (mode == 2)
        s.setChecked("mnuNin_T_AutoConnect", v.autoConnect != 0);
    s.setVisible("mnuNin_T_Line2", false);
    for (const char* id : {"mnuNin_T_ExportDataBase", "mnuNin_T_Line3", "mnuNin_T_OpenDataCopy", "mnuNin_T_Line4",
                           "mnuNin_T_OpenDataBase(0)", "mnuNin_T_OpenDataBase(1)", "mnuNin_T_Line5"})
        s.setVisible(id, mode == 0);
    if (mode == 0) {
        // Runs from the oldest entry to the newest, because each call puts its path in front. With
        // a and b stored, b goes in first and then a, which leaves a, b. The stored list has to be
        // without gaps, since a blank path empties the first place.
        for (int i = 4; i >= 0; --i)
            DbHistSet(s, trimmed(v.dbHist[i]));
        const std::string first = trimmed(v.dbHist[0]);
        // Pushing the first entry again finds it in place 0 and changes nothing. Only when it is
        // blank does the current database path take the front.
        DbHistSet(s, first.empty() ? trimmed(v.dbPath) : first);
    } else {
        for (int i = 0; i < 5; ++i)
            s.setVisible(recentId(i), false);
    }
    const bool importShown = mode == 2 || v.import == 1;
    s.setVisible("mnuNin_T_Line6", importShown);
    s.setVisible("mnuNin_T_Import", importShown);
}

// Reads the marks back into the settings. v.tavrin is input here and must already hold the mode,
// since it decides which of the other fields are written.
void NinMenusGet(const NinSurface& s, NinMenuSettings& v)
{
    v.autoDiv = s.checked("mnuNin_F_ImageCut") ? 1 : 0;
    v.scanBoth = s.checked("mnuNin_F_ScanBoth") ? 1 : 0;
    v.toolBar = s.checked("mnuNin_V_Toolbar") ? 0 : 1;
    v.statsBar = s.checked("mnuNin_V_Status") ? 0 : 1;
    v.kohoBar = s.checked("mnuNin_V_Kouho") ? 0 : 1;
    int16_t size = -1;
    // Takes the lowest checked size from 0 to 3, then tries 4, and falls back to 3 when none is
    // checked.
    for (int i = 0; i <= 3 && size < 0; ++i)
        if (s.checked("mnuNin_V_T_Size(" + std::to_string(i) + ")"))
            size = int16_t(i);
    if (size < 0)
        size = s.checked("mnuNin_V_T_Size(4)") ? 4 : 3;
    v.textFontSize = size;
    // Only the fields of the current mode are filled; the others keep their old values. Saving in
    // mode 1, for instance, does not wipe the stored database history.
    if (v.tavrin == 2) {
        v.useTwain = s.checked("mnuNin_F_UseTwain") ? 1 : 0;
        v.autoConnect = s.checked("mnuNin_T_AutoConnect") ? 1 : 0;
    } else if (v.tavrin == 0) {
        for (int i = 0; i < 5; ++i)
            v.dbHist[i] = s.tag(recentId(i));
    }
}

// ---- The recent-database list ----------------------------------------------------------------------

bool NinSamePath(const std::string& a, const std::string& b)
{
    // An empty path equals only another empty one and does not reach the file system.
    if (a.empty() || b.empty())
        return a == b;
    struct stat sa {}, sb {};
    // When both files exist, device and inode decide, so two spellings or a link to the same
    // database count as one.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    // Reached when at least one file is missing. weakly_canonical resolves the part of the path
    // that exists and tidies the rest.
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    // If resolving fails, only the text is compared, after tidying: /db/./a equals /db/a, but
    // links are no longer seen through.
    if (ea || eb)
        return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
    return ca == cb;
}

// Puts a path at the front of the five recent entries. The tags are the list itself; captions and
// visibility are derived from them at the end, so other code should change the list through this
// function.
void DbHistSet(NinSurface& s, const std::string& path)
{
    const std::string p = trimmed(path);
    int matched = -1;
    if (p.empty()) {
        // An empty path only blanks the first place; nothing moves down.
        matched = 0;
    } else {
        for (int i = 0; i < 5 && matched < 0; ++i) {
            const std::string t = trimmed(s.tag(recentId(i)));
            if (!t.empty() && NinSamePath(t, p))
                matched = i;
        }
    }
    // Everything from the front to the place found moves down by one. With A, B, C, D, E, opening
    // C gives C, A, B, D, E; a new F gives F, A, B, C, D and drops E.
    const int from = matched >= 0 ? matched : 4;
    // Goes from the back to the front so that each entry is read before it is overwritten.
    for (int i = from; i >= 1; --i)
        s.setTag(recentId(i), trimmed(s.tag(recentId(i - 1))));
    s.setTag(recentId(0), p);
    for (int i = 0; i < 5; ++i) {
        // Empty places are hidden but keep their number, so a caption always matches its item:
        // item 0 reads "1. " and the path.
        const std::string t = s.tag(recentId(i));
        s.setCaption(recentId(i), std::to_string(i + 1) + ". " + t);
        s.setVisible(recentId(i), !t.empty());
    }
}

// Works out the effect of a key in the candidate list without touching the window. Candidates
// count from 1; with none shown, or with another key, the step comes back as constructed.
NinKouhoKeyStep NinKouhoKey(int keyCode, int shown, int highlighted)
{
    NinKouhoKeyStep step;
    if (shown < 1)
        return step;
    // A highlight outside the shown range, as after the list has become shorter, is treated as no
    // highlight.
    const int h = highlighted >= 1 && highlighted <= shown ? highlighted : 0;
    switch (keyCode) {
    case 38:   // Up
    case 40:   // Down
        // Up and Down both take the highlighted candidate; without a highlight apply is 0.
        step.apply = h;
        break;
    case 39:   // Right
        // Wraps round: with 5 shown, Right goes from 5 to 1 and Left from 1 to 5. With no
        // highlight, either key starts at 1.
        step.highlight = h == 0 ? 1 : (h == shown ? 1 : h + 1);
        break;
    case 37:   // Left
        step.highlight = h == 0 ? 1 : (h == 1 ? shown : h - 1);
        break;
    default:
        break;
    }
    return step;
}

// Decides which buttons a field offers from its number and text. A field that is blank after the
// clean-up gets none, so "\r\n" followed by spaces counts as empty.
NinFieldButtons NinFieldButtonsFor(int16_t index, const std::string& text)
{
    NinFieldButtons b;
    // Trimmed of blanks and freed of CR LF pairs: a lone CR or LF still counts as text.
    std::string rest;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Steps over the LF as well, so that the pair disappears as a unit.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        else
            rest += text[i];
    }
    const bool filled = rest.find_first_not_of(' ') != std::string::npos;
    if (!filled)
        return b;
    if (index >= 5 && index <= 8) {
        b.zipMenu = true;
        // Fields 5 and 7 get the first of the two buttons, 6 and 8 the second.
        b.zip[(index == 6 || index == 8) ? 1 : 0] = true;
    } else if (index >= 9 && index <= 11) {
        b.dialMenu = true;
        // Fields 9, 10 and 11 become buttons 0, 1 and 2.
        b.dial[index - 9] = true;
    }
    return b;
}

// Goes through katakana first, as half-width forms exist for katakana and not for hiragana: か
// becomes カ and then ｶ. が becomes two characters, ｶ and its mark, so the result can be longer than
// the input. A failed conversion gives the character back unchanged.
std::string KanaNarrowChar(const std::string& ch)
{
    try {
        return kv::text::toHalfWidth(kv::text::hiraganaToKatakana(ch));
    } catch (const std::exception&) {
        return ch;
    }
}

std::string KanaNarrowStr(const std::string& text)
{
    // Character by character, as the conversions are per character: a voiced mark after its
    // letter stays with it.
    try {
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            // The first byte of a UTF-8 character gives its length: 0x41 is one byte, 0xE3 starts
            // three. The text must be valid UTF-8 and begin on a character, as stray bytes are not
            // detected.
            const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            out += KanaNarrowChar(text.substr(i, n));
            // n is at least 1, so the loop ends; a character cut off at the end is passed on with
            // the bytes that are there.
            i += n;
        }
        return out;
    } catch (const std::exception&) {
        return text;
    }
}
