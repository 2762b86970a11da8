/*
 * Shows the cards chosen for output in a grid, with a band above it for editing the current cell,
 * and starts the commands that work on them. OutputListModel holds the rows: grid row r is model
 * row r - 1, and grid column c is list item c - 2, behind the mark and number columns. Commands
 * change the model and redraw the grid from it, mostly after focusAndEvents has closed an open
 * edit. selChange loads the edit band, and editLostFocus stores a changed text in the card first
 * and in the list second. Toolbar buttons act through the menu items.
 */
#include "card/output/cardexport.h"
#include "card/output/frmlstkanri.h"

#include "card/database/kpdb_base.h"
#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/formutil.h"
#include "card/frame/frmver.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/mainwindow/entries.h"
#include "card/output/frmapp.h"
#include "card/output/frmmodel.h"
#include "card/output/frmoutput2.h"
#include "card/output/lsthost.h"
#include "card/output/lstmodel.h"
#include "card/output/mdlapp.h"
#include "card/output/outlistmodel.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/cardstore.h"
#include "card/search/condform.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

#include <algorithm>

using namespace kv::ui::forms;

namespace {

constexpr const char* kMark = "＊";
constexpr int kKeyReturn = 13;
constexpr int kKeySpace = 32;
std::function<void(FrmLstkanri_Main&)> g_lstPrint;

// The card-dependent commands: toolbar keys and menu items that need at least one card.
constexpr const char* kCardButtons[] = {"SaveAs", "Print", "AppExec"};
constexpr const char* kCardItems[] = {"mnuLst_F_Save", "mnuLst_F_Print", "mnuLst_F_AppExec", "mnuLst_T_Host",
                                      "mnuLst_T_ExportDataBase"};
constexpr const char* kEditItems[] = {"mnuLst_E_ColDel", "mnuLst_E_NumSet", "mnuLst_E_RowHSet", "mnuLst_E_Cut",
                                      "mnuLst_E_Copy",   "mnuLst_E_Paste",  "mnuLst_E_CellCopy"};

std::string lstTitle() { return LstFolderName + " - 名刺出力"; }

// column counts list items from 0 and is not a grid column: callers take off the two fixed columns
// first, so grid column 4 is item 2. It must lie below LstList.Count.
const KoumokuItem& outItem(int column)
{
    return CardKoumokuTable().item(KpcardIni.LstList.Item[std::size_t(column)]);
}

} // namespace

void FrmLstkanri_SetPrint(std::function<void(FrmLstkanri_Main&)> print) { g_lstPrint = std::move(print); }

// The two edit boxes share the name txtEdit: index 0 takes fields of one line, index 1 those of
// several. m_edit lets the handlers address them by that index, and selChange shows one at a time.
// Both start disabled, as no cell is loaded yet.
FrmLstkanri_Main::FrmLstkanri_Main()
    : Form("frmLstkanri_Main"), m_toolBand(add<PictureBox>("picLst_ToolBar")),
      m_toolbar(add<Toolbar>("tlbLst_ToolBar", -1, &m_toolBand)), m_editBand(add<PictureBox>("picTextBase")),
      m_listBand(add<PictureBox>("picLst_Base")), m_grid(add<Grid>("grdLst_Base", -1, &m_listBand)),
      m_status(add<StatusBar>("stbLst_Status")), m_line(add<TextBox>("txtEdit", 0, &m_editBand)),
      m_lines(add<MultiLineTextBox>("txtEdit", 1, &m_editBand))
{
    setCaption("名刺出力");
    setKeyPreview(true);
    setClientSize(640, 440);
    m_edit[0] = &m_line;
    m_edit[1] = &m_lines;
    for (int i = 0; i < 2; ++i) {
        m_edit[i]->move(8, 4, 600, 22);
        m_edit[i]->setEnabled(false);
        m_edit[i]->on.gotFocus = [this, i](Control&) { editGotFocus(i); };
        m_edit[i]->on.lostFocus = [this, i](Control&) { editLostFocus(i); };
        m_edit[i]->on.keyDown = [this, i](Control&, int& key, int shift) { editKeyDown(i, key, shift); };
        m_edit[i]->on.dblClick = [this, i](Control&) {
            if (m_edit[i]->enabled() && m_boxLocked[i])
                toggleCheckText(i);
        };
    }
    m_edit[0]->setVisible(true);
    m_status.setVisible(false);
    // One heading row and two fixed columns, mark and number; the first card value is therefore
    // cell (1, 2).
    m_grid.setFixed(1, 2);
    m_grid.on.change = [this](Control&) { selChange(); };
    m_grid.on.keyDown = [this](Control&, int& key, int shift) { gridKeyDown(key, shift); };
    // The double-click handler gets no position, so the last press is kept for gridDblClick, which
    // tells the mark column from the card values by it.
    m_grid.on.mouseDown = [this](Control&, int, int, int x, int y) {
        m_downX = x;
        m_downY = y;
    };
    m_grid.on.dblClick = [this](Control&) { gridDblClick(); };
    m_listBand.on.resize = [this](Control&) { m_grid.move(0, 0, m_listBand.width(), m_listBand.height()); };
    m_editBand.on.resize = [this](Control&) {
        for (Control* box : m_edit)
            box->move(8, 4, std::max(1, m_editBand.width() - 16), 22);
    };
    buildMenus();
    buildBands();
    on.resize = [this](Form&) { layoutBands(); };
    on.keyDown = [this](Form&, int& key, int shift) {
        if (key == kpcard::kKeyF1 && shift == 0) {
            key = 0;
            get<Menu>("mnuLst_E_Topic").fireClick();
        }
    };
    on.load = [this](Form&) { formLoad(); };
    on.unload = [this](Form&, int& cancel) {
        // doEvents inside a running command can deliver a close request. Refusing it keeps the
        // window and its list alive until ListLock(0).
        if (m_locked) {
            cancel = 1;
            return;
        }
        // The grid takes the focus first so that an edit box holding a change writes it back.
        m_grid.setFocus();
        // If the focus is still in a box, the write-back is called directly. A lostFocus event
        // that follows finds the edit position reset to -1 and stores nothing again.
        if (activeControl() == m_edit[0] || activeControl() == m_edit[1])
            editLostFocus(activeControl() == m_edit[0] ? 0 : 1);
        doEvents();
        if (OutputQuerySlot.Open == 1 && OutputQuerySlot.Recordset) {
            OutputQuerySlot.Recordset->Close();
            OutputQuerySlot.Open = 0;
        }
        OutputListModel().open = false;
    };
}

FrmLstkanri_Main::~FrmLstkanri_Main()
{
    // The dialogs placed over the list must not keep a pointer to a closed window.
    FrmApp_SetOpeners(Ken_MainForm(), nullptr);
    VerAnchor_Register(kVerCallerOutputList, nullptr);
    OutCond_SetListWindow(nullptr);
}

// Handlers are wired in two ways: items with a method pointer are connected as they are created,
// the others by name further down. An item listed with nullptr and not wired later, such as a
// separator, does nothing, so a new entry needs one of the two.
void FrmLstkanri_Main::buildMenus()
{
    struct Item {
        const char* name;
        const char* caption;
        const char* shortcut;
        void (FrmLstkanri_Main::*command)();
    };
    auto menu = [this](const char* name, const char* caption, std::initializer_list<Item> items) {
        Menu& top = addMenu(name, caption);
        for (const Item& it : items) {
            Menu& m = addMenu(it.name, it.caption, &top);
            if (it.shortcut)
                m.setShortcut(it.shortcut);
            // The method pointer is copied into the handler because the item table ends with this
            // call, while the menu lives on.
            if (it.command)
                m.on.click = [this, c = it.command](Control&) { (this->*c)(); };
        }
        return &top;
    };
    using F = FrmLstkanri_Main;
    menu("mnuLst_File", "ﾌｧｲﾙ(&F)",
         {{"mnuLst_F_Ftype", "出力ﾌｧｲﾙ形式(&T)...", nullptr, nullptr},
          {"mnuLst_F_Save", "名前を付けて保存(&A)...", nullptr, nullptr},
          {"mnuLst_F_Line0", "-", nullptr, nullptr},
          {"mnuLst_F_AppSet", "連携機能設定(&D)...", nullptr, &F::appSetClick},
          {"mnuLst_F_AppExec", "連携実行(&R)", nullptr, &F::appExecClick},
          {"mnuLst_F_Line1", "-", nullptr, nullptr},
          {"mnuLst_F_Print", "印刷(&P)...", "Ctrl+P", nullptr},
          {"mnuLst_F_Line2", "-", nullptr, nullptr},
          {"mnuLst_F_OutPut", "出力条件(&S)...", nullptr, &F::outPutClick},
          {"mnuLst_F_Line3", "-", nullptr, nullptr},
          {"mnuLst_F_End", "閉じる(&X)", nullptr, nullptr}});
    Menu* edit = menu("mnuLst_Edit", "編集(&E)",
                      {{"mnuLst_E_ColDel", "行削除(&D)", "Del", &F::colDelClick},
                       {"mnuLst_E_Line0", "-", nullptr, nullptr},
                       {"mnuLst_E_NumSet", "行番号整列", nullptr, &F::numSetClick},
                       {"mnuLst_E_RowHSet", "行間隔整列", nullptr, nullptr},
                       {"mnuLst_E_Line1", "-", nullptr, nullptr},
                       {"mnuLst_E_Cut", "切り取り(&T)", "Ctrl+X", nullptr},
                       {"mnuLst_E_Copy", "ｺﾋﾟｰ(&C)", "Ctrl+C", nullptr},
                       {"mnuLst_E_Paste", "貼り付け(&P)", "Ctrl+V", nullptr},
                       {"mnuLst_E_Line2", "-", nullptr, nullptr},
                       {"mnuLst_E_CellCopy", "範囲ｺﾋﾟｰ(&O)", nullptr, nullptr}});
    // Worked out anew at each opening of the menu, since marks, focus and clipboard change in
    // between.
    edit->on.click = [this](Control&) { editMenuOpen(); };
    Menu& view = *menu("mnuLst_Visual", "表示(&V)",
                       {{"mnuLst_V_Toolbar", "ﾂｰﾙﾊﾞｰ表示(&T)", nullptr, nullptr},
                        {"mnuLst_V_Status", "ｽﾃｰﾀｽﾊﾞｰ", nullptr, nullptr},
                        {"mnuLst_V_Line0", "-", nullptr, nullptr}});
    Menu& sort = addMenu("mnuLst_V_Sort", "並べ替え(&S)", &view);
    addMenu("mnuLst_V_SortAZ", "昇順(&A)", &sort).on.click = [this](Control&) { sortClick(true); };
    addMenu("mnuLst_V_SortZA", "降順(&D)", &sort).on.click = [this](Control&) { sortClick(false); };
    get<Menu>("mnuLst_V_Status").setVisible(false);
    menu("mnuLst_Tool", "ﾂｰﾙ(&T)",
         {{"mnuLst_T_Host", "ﾎｽﾄ登録(&H)", nullptr, nullptr},
          {"mnuLst_T_Line1", "-", nullptr, nullptr},
          {"mnuLst_T_Connect", "接続情報設定(&A)", nullptr, nullptr},
          {"mnuLst_T_AutoConnect", "自動接続(&S)", nullptr, nullptr},
          {"mnuLst_T_ExportDataBase", "名刺ﾃﾞｰﾀﾍﾞｰｽへのｴｸｽﾎﾟｰﾄ(&E)...", nullptr, nullptr}});
    menu("mnuLst_Help", "ﾍﾙﾌﾟ(&H)",
         {{"mnuLst_E_Topic", "ﾄﾋﾟｯｸの検索(&H)", nullptr, nullptr},
          {"mnuLst_H_Line0", "-", nullptr, nullptr},
          {"mnuLst_H_Version", "ﾊﾞｰｼﾞｮﾝ情報(&A)...", nullptr, nullptr}});

    auto onClick = [this](const char* name, std::function<void()> fn) {
        get<Menu>(name).on.click = [fn = std::move(fn)](Control&) { fn(); };
    };
    onClick("mnuLst_F_Ftype", [] {
        ModelCaller = 1;
        FrmModel_ShowModal();
    });
    // The lock goes on first, so that events handled before and during the save cannot close the
    // window or start another command from the toolbar.
    onClick("mnuLst_F_Save", [this] {
        ListLock(-1);
        focusAndEvents();
        SaveAsFile(1);
        ListLock(0);
    });
    onClick("mnuLst_F_Print", [this] {
        m_toolBand.setEnabled(false);
        get<Menu>("mnuLst_F_Print").setEnabled(false);
        focusAndEvents();
        const int r = m_grid.row(), c = m_grid.col();
        try {
            if (g_lstPrint)
                g_lstPrint(*this);
            m_grid.setCurrent(r, c);
            m_grid.setFocus();
        } catch (const std::exception&) {
            ErrMsg_Show(1001, 1, "mnuLst_F_Print_Click");
        }
        m_toolBand.setEnabled(true);
        get<Menu>("mnuLst_F_Print").setEnabled(true);
    });
    onClick("mnuLst_F_End", [this] {
        focusAndEvents();
        unload();
    });
    onClick("mnuLst_E_RowHSet", [this] {
        focusAndEvents();
        SetRowHeight(CardKoumokuTable().ListLines);
    });
    onClick("mnuLst_E_Cut", [this] { editClipboard(0); });
    onClick("mnuLst_E_Copy", [this] { editClipboard(1); });
    onClick("mnuLst_E_Paste", [this] { editClipboard(2); });
    // A selection dragged upwards or to the left has its start after its end, so both corners are
    // put in order: a drag from row 5 to row 2 gives rows 2 to 5.
    onClick("mnuLst_E_CellCopy", [this] {
        focusAndEvents();
        ListSelection s;
        s.startRow = std::min(m_grid.row(), m_grid.rowSel());
        s.endRow = std::max(m_grid.row(), m_grid.rowSel());
        s.startCol = std::min(m_grid.col(), m_grid.colSel());
        s.endCol = std::max(m_grid.col(), m_grid.colSel());
        s.fixedRows = m_grid.fixedRows();
        s.fixedCols = m_grid.fixedCols();
        CopyListRange(s);
    });
    onClick("mnuLst_V_Toolbar", [this] {
        focusAndEvents();
        Menu& m = get<Menu>("mnuLst_V_Toolbar");
        m.setChecked(!m.checked());
        layoutBands();
    });
    // Redrawn from the model afterwards, so that a change the registration made to the rows
    // appears in the grid.
    onClick("mnuLst_T_Host", [this] {
        ListLock(-1);
        ListHostRegister(get<Menu>("mnuLst_T_AutoConnect").checked() ? 1 : 0, HelpFilePath);
        ListLock(0);
        showRows();
    });
    onClick("mnuLst_T_Connect", [] { ListHostConnect(HelpFilePath); });
    onClick("mnuLst_T_AutoConnect", [this] {
        Menu& m = get<Menu>("mnuLst_T_AutoConnect");
        m.setChecked(!m.checked());
    });
    onClick("mnuLst_T_ExportDataBase", [this] {
        // An existing card database file, asked for in the folder of the last export.
        CmnDlgRecord& q = CmnDlgRequest;
        // q refers to the shared request, so the dialog's answer is read back through it: Result
        // -1 means a file was chosen. Resetting the record first drops the settings of the
        // previous dialog.
        q = CmnDlgRecord{};
        q.DialogTitle = "名刺ﾃﾞｰﾀﾍﾞｰｽﾌｧｲﾙへのｴｸｽﾎﾟｰﾄ";
        q.Mode = 0;
        q.CallerTop = topTwips();
        q.CallerLeft = leftTwips();
        q.FileName = "KVCARD.MDB";
        q.Filter = "KVCARD.MDB(名刺ﾃﾞｰﾀﾍﾞｰｽﾌｧｲﾙ)|KVCARD.MDB||";
        q.Flags = int32_t(0x80201804u);
        q.FilterIndex = 0;
        q.InitDir = std::string(kv::text::trim(CardCommon.EXPORTPATH));
        q.HelpCommand = 1;
        q.HelpContext = 0;
        q.Result = 0;
        CmnDlg_ShowModal();
        doEvents();
        if (q.Result != -1)
            return;
        // Kept before the export starts, so the folder is offered again next time even when the
        // export does not succeed.
        CardCommon.EXPORTPATH = q.Folder;
        setMousePointer(kv::ui::forms::kPointerArrowHourglass);
        ListExportDataBase(q.FileName);
        setMousePointer(kv::ui::forms::kPointerDefault);
    });
    onClick("mnuLst_E_Topic", [] {
        try {
            KvCmnDlg help;
            help.HelpFile = HelpFilePath;
            help.HelpCommand = 11;   // the help topics window
            help.ShowHelp();
        } catch (const std::exception&) {
            // Help that cannot be shown changes nothing.
        }
    });
    onClick("mnuLst_H_Version", [] {
        try {
            doEvents();
            VerCaller = 1;
            FrmVer_ShowModal();
        } catch (const std::exception&) {
            ErrMsg_Show(1001, 1, "mnuLst_H_Version_Click");
        }
    });
}

void FrmLstkanri_Main::buildBands()
{
    struct Button {
        const char* key;
        const char* tip;
    };
    const Button buttons[] = {{"SaveAs", "名前を付けて保存"}, {"AppExec", "連携実行"}, {"Print", "印刷"},
                              {"OutPut", "出力条件"},         {"SortAZ", "昇順"},        {"SortZA", "降順"},
                              {"Help", "ﾄﾋﾟｯｸの検索"}};
    const std::pair<const char*, const char*> pictures[] = {
        {"SaveAs", "save-as"}, {"AppExec", "app-exec"},      {"Print", "print"}, {"OutPut", "output"},
        {"SortAZ", "sort-ascending"}, {"SortZA", "sort-descending"}, {"Help", "help"},
    };
    for (const Button& b : buttons)
        m_toolbar.addButton(b.key, 0, b.tip);
    // Closes the row of buttons; its left edge is their total width, by which layoutBands sizes
    // the toolbar.
    m_toolbar.addButton("EndSeparator", 3);
    m_toolbar.setButtonSize(23, 22);
    for (const auto& [key, picture] : pictures)
        m_toolbar.setButtonPicture(key, picture);
    m_toolbar.buttonClick = [this](Toolbar&, ToolbarButton& b) {
        // Commands turn the band off while they run and handle events, so a click delivered in
        // between is dropped here instead of starting a second command.
        if (!m_toolBand.enabled())
            return;
        toolbarClick(b.key);
        doEvents();
    };
}

// A button fires the click of its menu item, so a command has one handler for both ways in. A key
// without an entry, such as EndSeparator, does nothing.
void FrmLstkanri_Main::toolbarClick(const std::string& key)
{
    static const std::pair<const char*, const char*> commands[] = {
        {"SaveAs", "mnuLst_F_Save"},     {"AppExec", "mnuLst_F_AppExec"}, {"Print", "mnuLst_F_Print"},
        {"OutPut", "mnuLst_F_OutPut"},   {"SortAZ", "mnuLst_V_SortAZ"},   {"SortZA", "mnuLst_V_SortZA"},
        {"Help", "mnuLst_E_Topic"}};
    for (const auto& [k, item] : commands)
        if (key == k)
            get<Menu>(item).fireClick();
}

// Stacks the visible bands from the top and gives the rest to the list. With a client height of
// 440, the toolbar shown and an edit box 22 high, the edit band starts at 30 and takes 28, and the
// list starts at 58 with 382 left. A minimized window (state 1) is skipped, and the list keeps a
// height of at least 1.
void FrmLstkanri_Main::layoutBands()
{
    if (!isVisible() || windowState() == 1 || !m_grid.visible())
        return;
    int h = scaleHeight();
    const bool bar = get<Menu>("mnuLst_V_Toolbar").checked();
    m_toolBand.setVisible(bar);
    int top = 0;
    if (bar) {
        m_toolBand.move(0, 0, scaleWidth(), 30);
        m_toolbar.move(0, 3, std::max(1, m_toolbar.button("EndSeparator")->left), 26);
        top += 30;
        h -= 30;
    }
    if (m_editBand.visible()) {
        m_editBand.move(0, top, scaleWidth(), m_edit[0]->height() + 6);
        top += m_editBand.height();
        h -= m_editBand.height();
    }
    m_listBand.move(0, top, scaleWidth(), std::max(1, h));
}

// Takes place, size and toolbar setting from the main window. ListFill comes last because it shows
// the rows and sets the command states, for which window and menus have to be ready. The list of
// removed cards is emptied before it, as it belongs to one opening of the window.
void FrmLstkanri_Main::formLoad()
{
    kv::ui::BusyCursor busy;
    m_locked = 0;
    // The about box of this window's Help menu stands by it.
    VerAnchor_Register(kVerCallerOutputList, [this](int32_t& left, int32_t& top) {
        left = leftTwips();
        top = topTwips();
    });
    try {
        Form* const mainForm = Ken_MainForm();
        if (mainForm) {
            // For a maximized main window (state 2) the normal size is set first and the window
            // maximized afterwards, so that restoring it gives 80 percent of the primary screen,
            // centred: on 1920 by 1080 that is 1536 by 864 at 192, 108.
            if (mainForm->windowState() == 2) {
                const QRect screen = QGuiApplication::primaryScreen()->geometry();
                moveTwips(kv::ui::pixelsToTwipsX(int(screen.width() * 0.1)),
                          kv::ui::pixelsToTwipsY(int(screen.height() * 0.1)),
                          kv::ui::pixelsToTwipsX(int(screen.width() * 0.8)),
                          kv::ui::pixelsToTwipsY(int(screen.height() * 0.8)));
                setWindowState(2);
            } else {
                moveTwips(mainForm->leftTwips(), mainForm->topTwips());
                setClientSize(mainForm->scaleWidth(), mainForm->scaleHeight());
            }
        }
        setCaption(lstTitle());
        const Menu* mainBar = mainForm ? mainForm->findAs<Menu>("mnuNin_V_Toolbar") : nullptr;
        get<Menu>("mnuLst_V_Toolbar").setChecked(mainBar ? mainBar->checked() : true);
        m_status.setVisible(false);
        get<Menu>("mnuLst_V_Status").setChecked(false);
        // 1 hides the whole tool menu, 2 keeps the host items and hides the database export, and
        // other values hide the host items and keep the export.
        if (KpcardTavrin == 1) {
            get<Menu>("mnuLst_Tool").setVisible(false);
        } else if (KpcardTavrin == 2) {
            get<Menu>("mnuLst_T_ExportDataBase").setVisible(false);
            const Menu* autoItem = mainForm ? mainForm->findAs<Menu>("mnuNin_T_AutoConnect") : nullptr;
            get<Menu>("mnuLst_T_AutoConnect").setChecked(autoItem && autoItem->checked());
        } else {
            for (const char* name : {"mnuLst_T_Host", "mnuLst_T_Line1", "mnuLst_T_Connect", "mnuLst_T_AutoConnect"})
                get<Menu>(name).setVisible(false);
        }
        FrmApp_SetOpeners(Ken_MainForm(), this);
        OutCond_SetListWindow(this);
        ListDeletedIds().clear();
        ListFill(1);
    } catch (const std::exception&) {
        ErrMsg_Show(1002, 1, "Form_Load");
    }
}

int FrmLstkanri_Main::fontWidth(const std::string& s) const
{
    return QFontMetrics(m_grid.widget()->font()).horizontalAdvance(QString::fromStdString(s));
}

int FrmLstkanri_Main::fontHeight() const { return QFontMetrics(m_grid.widget()->font()).height(); }

// Both boxes and the remembered text are emptied together, so that an edit still open compares
// equal in editLostFocus and its text is not stored into a card of the new list.
void FrmLstkanri_Main::ListFill(int16_t mode)
{
    setBoxText(0, {});
    setBoxText(1, {});
    m_editOrgText.clear();
    ::ListFill(mode);
    showList();
}

// Sets up size, headings and column widths as well as the rows, then goes to the first value cell.
// It is needed when the whole list is replaced; where just the rows changed, showRows is enough.
void FrmLstkanri_Main::showList()
{
    const std::size_t n = OutputListModel().rows.size();
    const int items = KpcardIni.LstList.Count;
    m_grid.setSize(int(n) + 1, 2 + items);
    m_grid.setRowHeight(0, fontHeight() + 3);
    m_grid.setColAlignment(0, Grid::AlignCenter);
    m_grid.setColWidth(0, fontWidth("削") + 3);
    m_grid.setTextMatrix(0, 0, "削");
    m_grid.setColAlignment(1, Grid::AlignRight);
    // The number column fits the row count: 250 rows have three digits, so the width is three
    // times that of 9 or that of the heading, whichever is larger, plus 3.
    const int digits = int(std::to_string(n).size());
    m_grid.setColWidth(1, std::max(fontWidth("番号"), fontWidth("9") * digits) + 3);
    m_grid.setTextMatrix(0, 1, "番号");
    SetRowHeight(CardKoumokuTable().ListLines);
    for (int k = 0; k < items; ++k) {
        m_grid.setColAlignment(2 + k, Grid::AlignCenter);
        // ListWidth is counted in widths of the letter M: a field with 10 gets ten of them plus 3.
        m_grid.setColWidth(2 + k, fontWidth("M") * outItem(k).ListWidth + 3);
        m_grid.setTextMatrix(0, 2 + k, outItem(k).Label);
    }
    showRows();
    ListCmdState();
    m_grid.setCurrent(1, 2);
    // Called directly, so that the edit box and the sort commands match the first cell even when
    // it was current before and no change event comes.
    selChange();
}

// Writes the model into the grid and leaves headings and widths alone; a caller that cares about
// the current cell puts it back itself. A row numbered 0 shows no number.
void FrmLstkanri_Main::showRows()
{
    const auto& rows = OutputListModel().rows;
    if (m_grid.rows() != int(rows.size()) + 1)
        m_grid.setRows(int(rows.size()) + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const OutListRow& r = rows[i];
        const int gr = int(i) + 1;
        m_grid.setTextMatrix(gr, 0, r.marked ? kMark : "");
        m_grid.setTextMatrix(gr, 1, r.number ? std::to_string(r.number) : std::string());
        for (int c = 2; c < m_grid.cols(); ++c)
            m_grid.setTextMatrix(gr, c, OutputListModel().cell(i, std::size_t(c - 2)));
    }
}

int32_t FrmLstkanri_Main::ListDataCount() const { return ::ListDataCount(); }

// lines is held to the range 1 to 5, and the heading row keeps its own height. With a font 15 high
// and 3 lines, a row is 15 * 3 + 3 = 48 high.
void FrmLstkanri_Main::SetRowHeight(int16_t lines)
{
    const int lineCount = std::clamp<int>(lines, 1, 5);
    for (int r = 1; r < m_grid.rows(); ++r)
        m_grid.setRowHeight(r, fontHeight() * lineCount + 3);
}

// 0 releases the list, another value locks it. m_locked is what makes the unload handler refuse to
// close, so a lock has to be followed by ListLock(0) or the window cannot be closed.
void FrmLstkanri_Main::ListLock(int16_t lock)
{
    const bool on = lock == 0;
    if (!on) {
        m_toolBand.setEnabled(false);
        m_editBand.setEnabled(false);
    } else {
        m_editBand.setEnabled(true);
        m_toolBand.setEnabled(true);
    }
    for (const char* name : {"mnuLst_File", "mnuLst_Edit", "mnuLst_Visual", "mnuLst_Help"})
        get<Menu>(name).setEnabled(on);
    m_locked = on ? 0 : -1;
}

void FrmLstkanri_Main::ListCmdState()
{
    const bool cards = ListDataCount() >= 1;
    for (const char* key : kCardButtons)
        m_toolbar.setButtonEnabled(key, cards);
    for (const char* name : kCardItems)
        get<Menu>(name).setEnabled(cards);
    // Sorting needs one whole column: at least two cards, a selection from the first to the last
    // card row, and a single column that is not fixed. With 5 cards the grid has 6 rows, so the
    // selection has to cover rows 1 to 5, dragged in either direction.
    const int r0 = std::min(m_grid.row(), m_grid.rowSel()), r1 = std::max(m_grid.row(), m_grid.rowSel());
    const bool column = ListDataCount() >= 2 && r0 == 1 && r1 == m_grid.rows() - 1 && m_grid.col() == m_grid.colSel() &&
                        m_grid.col() >= m_grid.fixedCols();
    m_toolbar.setButtonEnabled("SortAZ", column);
    m_toolbar.setButtonEnabled("SortZA", column);
    get<Menu>("mnuLst_V_SortAZ").setEnabled(column);
    get<Menu>("mnuLst_V_SortZA").setEnabled(column);
}

// Moving the focus to the grid takes it from an edit box, whose lostFocus handler writes the text
// back; doEvents then lets waiting events run. Commands call this before they read or replace
// rows, so that they work with the stored text.
void FrmLstkanri_Main::focusAndEvents()
{
    m_grid.setFocus();
    doEvents();
}

void FrmLstkanri_Main::sortClick(bool ascending)
{
    m_toolBand.setEnabled(false);
    get<Menu>("mnuLst_V_SortAZ").setEnabled(false);
    get<Menu>("mnuLst_V_SortZA").setEnabled(false);
    focusAndEvents();
    Resort(ascending);
    m_toolBand.setEnabled(true);
    get<Menu>("mnuLst_V_SortAZ").setEnabled(true);
    get<Menu>("mnuLst_V_SortZA").setEnabled(true);
    // Has the last word on the sort commands: they were just switched on without a condition and
    // are now set by the selection left after the sort.
    ListCmdState();
}

void FrmLstkanri_Main::Resort(bool ascending)
{
    kv::ui::BusyCursor busy;
    m_editBand.setEnabled(false);
    m_listBand.setEnabled(false);
    // The leftmost selected column, taken as a list item: grid column 3 is item 1.
    const int column = std::min(m_grid.col(), m_grid.colSel()) - m_grid.fixedCols();
    // The list and the output query are replaced only when the new query found cards.
    // ::Resort refills the model itself (mode 2 or 3); the grid only shows it.
    if (::Resort(ascending, column) == 0) {
        // Emptied before showList, whose selChange would otherwise write an edit still open into a
        // row of the new order.
        setBoxText(0, {});
        setBoxText(1, {});
        m_editOrgText.clear();
        showList();
    }
    m_listBand.setEnabled(true);
    m_editBand.setEnabled(true);
}

void FrmLstkanri_Main::outPutClick()
{
    Menu& item = get<Menu>("mnuLst_F_OutPut");
    m_toolBand.setEnabled(false);
    item.setEnabled(false);
    focusAndEvents();
    OutCondCaller = 1;
    // Preset to 0, which stands for no change, so a dialog that sets no answer leaves the list as
    // it is.
    OutDlgResult = 0;
    OutCond_SetListWindow(this);
    try {
        FrmOutPut2_ShowModal();
        if (OutDlgResult != 0) {
            kv::ui::BusyCursor busy;
            setCaption(lstTitle());
            // With 1 the list is built anew and the record of removed cards is dropped; another
            // nonzero answer refills it in mode 0 with that record kept.
            if (OutDlgResult == 1) {
                ListDeletedIds().clear();
                ListFill(1);
            } else {
                ListFill(0);
            }
            m_grid.setCurrent(1, 2);
            selChange();
        }
    } catch (const std::exception&) {
        ErrMsg_Show(1001, 1, "mnuLst_F_OutPut_Click");
    }
    ListCmdState();
    m_grid.setFocus();
    m_toolBand.setEnabled(true);
    item.setEnabled(true);
}

void FrmLstkanri_Main::appSetClick()
{
    // 1 names this window as the opener, and -1 coming back asks for the run. appExecClick comes
    // here in turn when no program is set, so the two hand over to each other until a path is
    // there or the dialog ends with another answer.
    AppSetResult = 1;
    FrmApp_SetOpeners(Ken_MainForm(), this);
    FrmApp_ShowModal();
    if (AppSetResult == -1) {
        focusAndEvents();
        appExecClick();
    }
}

void FrmLstkanri_Main::appExecClick()
{
    // Closes an open edit before the lock goes on, so that the run starts from the text last
    // entered.
    focusAndEvents();
    if (CardApp.APPNAME.empty()) {
        appSetClick();
        return;
    }
    ListLock(-1);
    std::string app = CardApp.APPNAME;
    ExecApp(app, 1);
    ListLock(0);
}

void FrmLstkanri_Main::numSetClick()
{
    focusAndEvents();
    const int r = m_grid.row(), c = m_grid.col();
    ListRenumber();
    showRows();
    m_grid.setCurrent(r, c);
}

// Removes the marked rows and keeps the view near its old place. rows is a reference to the model,
// so after ListDeleteMarked it shows what is left. The value that call returns is used as a model
// index, one less than the grid row.
void FrmLstkanri_Main::colDelClick()
{
    focusAndEvents();
    const int col = m_grid.col();
    const auto& rows = OutputListModel().rows;
    // The number of the card at the top of the view is kept, not its position, because positions
    // shift when rows above it go.
    const std::size_t top = std::size_t(std::max(1, m_grid.topRow()) - 1);
    const int32_t topNumber = top < rows.size() ? rows[top].number : 0;
    const int32_t current = ListDeleteMarked(m_grid.row() - 1);
    int32_t topRow = 0;
    // The last remaining row whose number is not above the old top number goes to the top. If 10
    // of 20 cards numbered in order was on top and 9 and 10 are removed while the others keep
    // their numbers, that is number 8 at index 7, shown as grid row 8. Without a match the first
    // row is taken.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].number != 0 && rows[i].number <= topNumber)
            topRow = int32_t(i);
    m_grid.setRows(int(rows.size()) + 1);
    showRows();
    ListCmdState();
    m_grid.setCurrent(current + 1, std::max(col, m_grid.fixedCols()));
    m_grid.setTopRow(topRow + 1);
    // The scroll position wins over the current row: if that row is out of view, the row at the
    // top becomes current.
    if (!m_grid.rowIsVisible(current + 1))
        m_grid.setCurrent(topRow + 1, std::max(col, m_grid.fixedCols()));
    selChange();
}

// Starts with the listed items off, which is already the right state for an empty list. Deleting
// then needs a marked row, cut and copy need selected text in the focused box, paste needs
// clipboard text, and range copy a selection clear of the heading and the fixed columns.
void FrmLstkanri_Main::editMenuOpen()
{
    for (const char* name : kEditItems)
        get<Menu>(name).setEnabled(false);
    if (ListDataCount() == 0)
        return;
    const auto& rows = OutputListModel().rows;
    get<Menu>("mnuLst_E_ColDel")
        .setEnabled(std::any_of(rows.begin(), rows.end(), [](const OutListRow& r) { return r.marked; }));
    get<Menu>("mnuLst_E_NumSet").setEnabled(true);
    get<Menu>("mnuLst_E_RowHSet").setEnabled(true);
    Control* focus = activeControl();
    if (focus == m_edit[0] || focus == m_edit[1]) {
        const int length = focus == &m_line ? m_line.selLength() : m_lines.selLength();
        get<Menu>("mnuLst_E_Cut").setEnabled(length != 0);
        get<Menu>("mnuLst_E_Copy").setEnabled(length != 0);
        get<Menu>("mnuLst_E_Paste").setEnabled(!kv::ui::clipboardText().empty());
    }
    get<Menu>("mnuLst_E_CellCopy")
        .setEnabled(std::min(m_grid.row(), m_grid.rowSel()) >= m_grid.fixedRows() &&
                    std::min(m_grid.col(), m_grid.colSel()) >= m_grid.fixedCols());
}

// what is 0 for cut, 1 for copy and 2 for paste. Without the focus in one of the edit boxes
// nothing happens, so the shortcuts do not touch the grid.
void FrmLstkanri_Main::editClipboard(int what)
{
    Control* focus = activeControl();
    if (focus == &m_lines) {
        // The box of several lines replaces its selection as a paste does: within its byte limit,
        // line breaks kept.
        if (what < 2) {
            if (m_lines.selLength() == 0)
                return;
            kv::ui::setClipboardText(m_lines.selText());
            if (what == 0)
                m_lines.setSelText({});
            return;
        }
        m_lines.setSelText(kv::ui::clipboardText());
        return;
    }
    if (focus != &m_line)
        return;
    TextBox* box = &m_line;
    // The selection positions are used as QString positions, not as UTF-8 bytes; cutting the
    // std::string at them would split Japanese characters. Pasting X over the two characters from
    // position 1 of ABCDE gives A, X and DE, so AXDE.
    const QString text = QString::fromStdString(box->text());
    const int start = box->selStart(), length = box->selLength();
    if (what < 2) {
        if (length == 0)
            return;
        kv::ui::setClipboardText(text.mid(start, length).toStdString());
        if (what == 0)
            box->setText((text.left(start) + text.mid(start + length)).toStdString());
        return;
    }
    const std::string paste = StrCmn_DelCr(kv::ui::clipboardText());
    box->setText((text.left(start) + QString::fromStdString(paste) + text.mid(start + length)).toStdString());
}

// ---- Edit band ---------------------------------------------------------------------------------

void FrmLstkanri_Main::selChange()
{
    // An edit still open is written back to its own cell first: refreshing the box for the new
    // cell before that would store the new cell's text into the edited card.
    int stillFocused = -1;
    if (m_editCol >= 0 && m_editRow >= 0)
        for (int i = 0; i < 2; ++i)
            if (activeControl() == m_edit[i]) {
                editLostFocus(i);
                stillFocused = i;
            }
    for (Control* box : m_edit)
        box->setEnabled(false);
    const int row = m_grid.row(), col = m_grid.col();
    // A heading, a fixed column or an empty list has no value to edit: the one-line box is shown
    // empty and stays disabled.
    if (col < m_grid.fixedCols() || row < m_grid.fixedRows() || ListDataCount() == 0) {
        m_line.setText({});
        m_edit[0]->setVisible(true);
        m_edit[1]->setVisible(false);
    } else {
        const KoumokuItem& item = outItem(col - m_grid.fixedCols());
        const int i = item.Lines == 1 ? 0 : 1;
        Control& box = *m_edit[i];
        // Emptied before the limit changes, so that the old cell's text is not held against the
        // new field's length.
        setBoxText(i, {});
        if (i == 0)
            m_line.setMaxLength(item.MaxLen);
        else
            m_lines.setMaxLength(item.MaxLen);
        setBoxText(i, m_grid.textMatrix(row, col));
        box.setVisible(true);
        m_edit[1 - i]->setVisible(false);
        // A system field shows its text in a box that stays disabled, and editLostFocus skips
        // disabled boxes, so nothing is written to such a field from here.
        if (item.Flags & kKoumokuSystem) {
            setBoxLocked(i, false);
        } else {
            box.setEnabled(true);
            setBoxLocked(i, item.isCheck());
        }
    }
    // A box that kept the focus edits the new cell from here on.
    if (stillFocused >= 0 && activeControl() == m_edit[stillFocused] && m_edit[stillFocused]->enabled())
        editGotFocus(stillFocused);
    ListCmdState();
}

void FrmLstkanri_Main::setBoxLocked(int i, bool locked)
{
    // A locked box shows and selects its text but takes no typing: check fields change only by
    // toggling.
    m_boxLocked[i] = locked;
    if (i == 1)
        m_lines.setLocked(locked);
    else if (auto* e = qobject_cast<QLineEdit*>(m_line.widget()))
        e->setReadOnly(locked);
}

std::string FrmLstkanri_Main::boxText(int i) const { return i == 0 ? m_line.text() : m_lines.text(); }

void FrmLstkanri_Main::setBoxText(int i, const std::string& text)
{
    if (i == 0)
        m_line.setText(text);
    else
        m_lines.setText(text);
}

// Changes the box alone; the card is written when the box loses the focus. A text that is neither
// of the two marks, an empty one for instance, stays as it is.
void FrmLstkanri_Main::toggleCheckText(int i)
{
    const std::string text = boxText(i);
    if (text == kCheckOn)
        setBoxText(i, kCheckOff);
    else if (text == kCheckOff)
        setBoxText(i, kCheckOn);
}

void FrmLstkanri_Main::editGotFocus(int i)
{
    // Del belongs to the box while it has the focus: removing rows from inside a box would throw
    // away the marked cards on a key meant for the text.
    get<Menu>("mnuLst_E_ColDel").setShortcut({});
    // Cell and text are remembered because the grid's current cell may already be another one when
    // the box is left. -1 in row and column means that no edit is open.
    m_editCol = int16_t(m_grid.col());
    m_editRow = int16_t(m_grid.row());
    m_editOrgText = m_grid.textMatrix(m_grid.row(), m_grid.col());
    if (!m_grid.colIsVisible(m_grid.col()))
        m_grid.setLeftCol(m_grid.col());
    if (!m_grid.rowIsVisible(m_grid.row()))
        m_grid.setTopRow(m_grid.row());
    // Counted in QString units and not in bytes: ○ has length 1 here but takes 3 bytes in UTF-8.
    const int length = int(QString::fromStdString(boxText(i)).size());
    if (i == 0) {
        m_line.setSelStart(0);
        m_line.setSelLength(length);
    } else {
        m_lines.setSelStart(0);
        m_lines.setSelLength(length);
    }
}

// Stores the edited text in the card first, then in the model row and the grid cell, so that the
// list does not show a value the database refused.
void FrmLstkanri_Main::editLostFocus(int i)
{
    get<Menu>("mnuLst_E_ColDel").setShortcut("Del");
    if (m_editCol < 0 || m_editRow < 0)
        return;
    const int16_t col = m_editCol, row = m_editRow;
    // Reset before messages and writes, which can move the focus and bring this method in again;
    // that second call then ends at the check above.
    m_editCol = m_editRow = -1;
    if (DbReadOnly == -1) {
        ErrMsg_Show(2911, 0, "txtEdit_LostFocus");
        return;
    }
    // A text left as it was causes no database write.
    if (!m_edit[i]->enabled() || boxText(i) == m_editOrgText)
        return;
    try {
        const int k = col - m_grid.fixedCols();
        const KoumokuItem& item = outItem(k);
        // Cut to the field's limit where there is one, and put back into the box, so that the user
        // sees the text that is sent to the card.
        std::string text = item.MaxLen > 0 ? GetStrCopyLen(boxText(i), item.MaxLen) : boxText(i);
        setBoxText(i, text);
        // Grid rows count from 1 below the heading, so the model index is one less. A row the
        // model no longer has ends the write-back before the card is touched.
        const std::size_t r = std::size_t(row - 1);
        auto& rows = OutputListModel().rows;
        if (r >= rows.size())
            return;
        int16_t mode = 1;
        int32_t id = Kankyou_Val(rows[r].idText);
        int16_t field = KpcardIni.LstList.Item[std::size_t(k)];
        std::string stored = text;
        if (EXE_DBEntryCommit(mode, id, field, stored) != 0) {
            // The card keeps its old value: so does the list, and nothing is reported as changed.
            setBoxText(i, m_editOrgText);
            return;
        }
        // A row may hold fewer cells than the list has columns; it then grows just far enough, to
        // 4 cells for item 3.
        if (rows[r].cells.size() <= std::size_t(k))
            rows[r].cells.resize(std::size_t(k) + 1);
        rows[r].cells[std::size_t(k)] = text;
        m_grid.setTextMatrix(row, col, text);
        // Adds the bit of value 2 and keeps the others: 1 becomes 3, and 2 stays 2.
        LstResultFlags = int16_t(LstResultFlags | 2);
    } catch (const std::exception&) {
        // The write-back ends; the edit position is already reset.
    }
}

void FrmLstkanri_Main::editKeyDown(int i, int& key, int shift)
{
    // Keys pressed with a modifier are left to the box.
    if (shift != 0)
        return;
    if (key == kpcard::kKeyEscape) {
        key = 0;
        // The old text goes back before the focus moves, so editLostFocus finds no difference and
        // stores nothing.
        setBoxText(i, m_editOrgText);
        m_grid.setFocus();
    } else if (key == kKeyReturn && i == 0) {
        key = 0;
        // Leaving the box is what saves: its lostFocus handler does the write.
        m_grid.setFocus();
    } else if (key == kKeySpace && m_boxLocked[i]) {
        key = 0;
        toggleCheckText(i);
    }
    // Enter in the box of several lines is the box's own: it starts a new line there.
}

// ---- Marks -------------------------------------------------------------------------------------

void FrmLstkanri_Main::toggleMark(int row)
{
    auto& rows = OutputListModel().rows;
    const std::size_t r = std::size_t(row - 1);
    // Row 0 is the heading. For it r wraps around to a huge value, and the tests before the last
    // one keep that from being used as an index. A row numbered 0 takes no mark.
    if (row < 1 || r >= rows.size() || rows[r].number == 0)
        return;
    rows[r].marked = !rows[r].marked;
    m_grid.setTextMatrix(row, 0, rows[r].marked ? kMark : "");
}

void FrmLstkanri_Main::gridKeyDown(int& key, int shift)
{
    if (shift != 0 || (key != kKeyReturn && key != kKeySpace))
        return;
    // The key is used up here so that the grid does not act on it as well.
    key = 0;
    const int r = m_grid.row(), c = m_grid.col();
    toggleMark(r);
    m_grid.setCurrent(r, c);
}

void FrmLstkanri_Main::gridDblClick()
{
    // Right and lower edge of the fixed cells. A press beyond both lands among the card values and
    // moves the focus to whichever box selChange enabled; for a system field neither is, and
    // nothing happens.
    const int fixedRight = m_grid.colPos(m_grid.fixedCols() - 1) + m_grid.colWidth(m_grid.fixedCols() - 1);
    const int titleBottom = m_grid.rowPos(m_grid.fixedRows() - 1) + m_grid.rowHeight(m_grid.fixedRows() - 1);
    if (m_downX > fixedRight && m_downY > titleBottom) {
        if (m_edit[0]->enabled())
            m_edit[0]->setFocus();
        else if (m_edit[1]->enabled())
            m_edit[1]->setFocus();
        return;
    }
    const int last = m_grid.rows() - 1;
    // What follows concerns the mark column: presses to the right of it, in the heading or below
    // the last row end here.
    if (m_downX > m_grid.colWidth(0) || m_downY < m_grid.rowHeight(0) ||
        m_downY > m_grid.rowPos(last) + m_grid.rowHeight(last))
        return;
    // Whole rows have to be selected: with 7 columns, 2 of them fixed, the selection must span 5.
    const int c0 = std::min(m_grid.col(), m_grid.colSel()), c1 = std::max(m_grid.col(), m_grid.colSel());
    if (c1 - c0 + 1 != m_grid.cols() - m_grid.fixedCols())
        return;
    // p is the number of selected rows. With a single card p and dataRows are both 1, and the test
    // p > 1 sends that case on to the toggle. A selection of several rows but not the whole list
    // ends without a change.
    const int p = std::abs(m_grid.rowSel() - m_grid.row()) + 1;
    const int dataRows = m_grid.rows() - m_grid.fixedRows();
    if (p == dataRows && p > 1)
        ;   // every row selected: no mark changes
    else if (p == 1)
        toggleMark(m_grid.row());
    else
        return;
    // Goes to a single cell of the same row, in the leftmost column in view that is not fixed.
    m_grid.setCurrent(m_grid.row(), std::max(m_grid.leftCol(), m_grid.fixedCols()));
}

// The window exists for this call alone; changed cards leave their trace in LstResultFlags.
void FrmLstkanri_ShowModal()
{
    FrmLstkanri_Main form;
    form.showModal();
}
