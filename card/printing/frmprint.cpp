// The print dialog "印刷": the print kind with its panel of options, the printer, paper, font and
// copies, the sub-dialogs, and the checks before a job handed to the preview window.
#include "card/frame/errmsg.h"
#include "card/printing/frmprint_p.h"
#include "card/printing/prtformutil.h"
#include "card/printing/prtforms.h"
#include "card/printing/prtsettings.h"
#include "platform/text/text.h"

#include <exception>
#include <string>

using namespace kv::ui::forms;

namespace {

// The position in this list is what RabelHonor and HagakiHonor store, so reordering it changes the
// meaning of saved settings. load() checks against the count of 6, which has to follow any change
// in length.
const char* const kHonorifics[] = {"様", "殿", "御中", "行", "宛", "なし"};
// Shown in the sender list for a slot that is not in use or has no name.
const char* const kUserPlaceholders[] = {"ユーザ１", "ユーザ２", "ユーザ３"};

// Counts characters by skipping UTF-8 continuation bytes, those whose top two bits are 10. "印刷"
// has 6 bytes, 4 of them continuation bytes, so the result is 2.
int utf8Chars(const std::string& s)
{
    int n = 0;
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80)
            ++n;
    return n;
}

// A title as the dialog keeps it: at most 64 bytes of its code page 932 form, never half a
// double-byte character.
std::string cutTitle(const std::string& title) { return title.substr(0, kv::text::fitCp932Bytes(title, 64)); }

} // namespace

// Creates the controls with their starting values first and connects the events at the end, so the
// setValue calls in between do not reach the handlers while panels are still being made. Names
// given here are the keys by which the other methods find the controls.
void PrintMainDialog::build()
{
    form.setCaption("印刷");
    form.setFixedDialog(true);
    form.setClientSize(512, 358);
    auto button = [this](const char* name, const char* caption, int x, int y, int w = 110) -> CommandButton& {
        auto& b = form.place<CommandButton>(name, -1, nullptr, x, y, w, 26);
        b.setCaption(caption);
        return b;
    };
    auto frame = [this](const char* name, const char* caption, Control* in, int x, int y, int w, int h) -> Panel3D& {
        auto& f = form.place<Panel3D>(name, -1, in, x, y, w, h);
        f.setCaption(caption);
        return f;
    };
    // Options of one set share a name and differ by index; option(name, index) relies on that
    // pair.
    auto opt = [this](const char* name, int index, const char* caption, Control* in, int x, int y, int w = 80) {
        form.place<OptionButton>(name, index, in, x, y, w, 20).setCaption(caption);
    };
    auto chk = [this](const char* name, const char* caption, Control* in, int x, int y, int w = 60) -> CheckBox& {
        auto& b = form.place<CheckBox>(name, -1, in, x, y, w, 20);
        b.setCaption(caption);
        return b;
    };
    // A label takes 62 of the width before the box: List_Title at x = 10 has its label at 10 and
    // its box at 72. The label is found under the box's name with "_lbl" added.
    auto text = [this](const char* name, const char* label, Control* in, int x, int y, int w) -> TextBox& {
        if (label)
            form.place<Label>(std::string(name) + "_lbl", -1, in, x, y + 3, 60, 20).setCaption(label);
        return form.place<TextBox>(name, -1, in, x + (label ? 62 : 0), y, w, 22);
    };

    Panel3D& kind = frame("Frame7", "印刷形式", nullptr, 8, 6, 370, 44);
    const char* kinds[] = {"リスト", "ラベル", "ハガキ", "イメージ"};
    for (int i = 0; i < 4; ++i)
        opt("Type1", i, kinds[i], &kind, 10 + i * 88, 18);
    option("Type1", 0).setValue(true);

    // The four kind panels share one place.
    auto& p1 = form.place<PictureBox>("prt_type1", -1, nullptr, 8, 54, 370, 150);
    Panel3D& f8 = frame("Frame8", "リスト情報", &p1, 0, 0, 370, 150);
    TextBox& listTitle = text("List_Title", "ﾀｲﾄﾙ：", &f8, 10, 24, 280);
    // This limit is wider than what is kept: PrtInfSave() cuts the text to 64 bytes of code page
    // 932.
    listTitle.setMaxLength(128);
    chk("List_Page", "ﾍﾟｰｼﾞ番号の出力", &f8, 10, 56, 200).setValue(1);

    auto& p2 = form.place<PictureBox>("prt_type2", -1, nullptr, 8, 54, 370, 150);
    Panel3D& sheet = frame("FrameRabel", "ラベル種", &p2, 0, 0, 250, 150);
    opt("Rabel_Type", 0, "ヒサゴ GB861:A4ﾀｯｸ 12面", &sheet, 10, 24, 230);
    opt("Rabel_Type", 1, "ヒサゴ GB863:A4ﾀｯｸ 24面", &sheet, 10, 50, 230);
    option("Rabel_Type", 0).setValue(true);
    Panel3D& honor = frame("FrameHonor", "宛先人敬称", &p2, 256, 0, 114, 150);
    form.place<ComboBox>("Rabel_List", -1, &honor, 8, 24, 96, 22);

    auto& p3 = form.place<PictureBox>("prt_type3", -1, nullptr, 8, 54, 370, 150);
    Panel3D& dir = frame("FrameDirect", "文字方向", &p3, 0, 0, 80, 70);
    opt("Hagaki_Direct", 0, "縦", &dir, 8, 20, 60);
    opt("Hagaki_Direct", 1, "横", &dir, 8, 44, 60);
    option("Hagaki_Direct", 0).setValue(true);
    Panel3D& ht = frame("FrameHType", "ハガキ種", &p3, 84, 0, 80, 70);
    opt("Hagaki_Type", 0, "年賀", &ht, 8, 20, 60);
    opt("Hagaki_Type", 1, "官製", &ht, 8, 44, 60);
    option("Hagaki_Type", 0).setValue(true);
    Panel3D& digits = frame("FrameZip", "郵便番号桁数", &p3, 168, 0, 90, 70);
    opt("Hgk_Yubin_Num", 0, "７桁", &digits, 8, 20, 70);
    opt("Hgk_Yubin_Num", 1, "５桁", &digits, 8, 44, 70);
    option("Hgk_Yubin_Num", 0).setValue(true);
    Panel3D& to = frame("FrameTo", "宛先人情報", &p3, 0, 74, 180, 76);
    form.place<Label>("Hagaki_List_lbl", -1, &to, 8, 22, 40, 20).setCaption("敬称");
    form.place<ComboBox>("Hagaki_List", -1, &to, 50, 20, 80, 22);
    chk("Hgk_Comp", "会社", &to, 8, 48, 54);
    chk("Hgk_Post", "部署", &to, 62, 48, 54);
    chk("Hgk_Title", "役職", &to, 116, 48, 54);
    Panel3D& from = frame("FrameFrom", "差出人情報", &p3, 184, 74, 186, 76);
    form.place<ComboBox>("Hagaki_User", -1, &from, 8, 20, 170, 22);
    chk("Hgk_Usr_Comp", "会社", &from, 4, 48, 46);
    chk("Hgk_Usr_Post", "部署", &from, 50, 48, 46);
    chk("Hgk_Usr_Title", "役職", &from, 96, 48, 46);
    chk("Hgk_Usr_Tel", "電話", &from, 142, 48, 44);

    auto& p4 = form.place<PictureBox>("prt_type4", -1, nullptr, 8, 54, 370, 150);
    Panel3D& tp = frame("FrameImage", "タイトル／ページ", &p4, 0, 0, 250, 150);
    text("Image_Title", "ﾀｲﾄﾙ：", &tp, 10, 24, 170).setMaxLength(128);
    chk("Image_Page", "ﾍﾟｰｼﾞ番号の出力", &tp, 10, 56, 200).setValue(1);
    Panel3D& place = frame("FrameImgDir", "向き", &p4, 256, 0, 114, 150);
    opt("btnDirct", 0, "横置き", &place, 8, 20, 90);
    opt("btnDirct", 1, "縦置き", &place, 8, 44, 90);
    option("btnDirct", 0).setValue(true);
    // Sketches of a card placed across and upright.
    for (int i = 0; i < 2; ++i) {
        // Index 0 is 60 by 40 and index 1 is 40 by 60, matching the two btnDirct options; only the
        // sketch of the chosen option is visible.
        const int w = i ? 40 : 60, h = i ? 60 : 40;
        auto& sketch = form.place<PictureBox>("imgDirct", i, &place, i ? 30 : 20, 72, w, h);
        sketch.setBackColor(Qt::white);
        sketch.drawBox(4, 4, w - 5, h - 5, Qt::black, false);
        sketch.drawLine(8, 12, w - 9, 12, Qt::black);
        sketch.setVisible(i == 0);
    }
    // The first panel stays visible, in line with option 0 of Type1 being set above.
    for (const char* hidden : {"prt_type2", "prt_type3", "prt_type4"})
        control(hidden).setVisible(false);

    Panel3D& copies = frame("Frame4", "印刷部数", nullptr, 8, 210, 370, 50);
    form.place<Label>("Frame4_lbl", -1, &copies, 10, 22, 60, 20).setCaption("部数　　：");
    form.place<TextBox>("prt_Copies", -1, &copies, 72, 20, 40, 22).setMaxLength(3);
    form.place<CommandButton>("SpinCopies", 0, &copies, 114, 18, 18, 13).setCaption("▲");
    form.place<CommandButton>("SpinCopies", 1, &copies, 114, 31, 18, 13).setCaption("▼");
    CheckBox& collate = chk("prt_Collate", "部単位で印刷", &copies, 150, 20, 120);
    collate.setVisible(false);
    collate.setEnabled(false);

    const char* infos[][2] = {{"prt_name", "ﾌﾟﾘﾝﾀ名 ："}, {"prt_size", "用紙ｻｲｽﾞ："}, {"prt_direct", "用紙方向："},
                              {"prt_FontType", "ﾌｫﾝﾄ名　："}, {"prt_FontSize", "ﾌｫﾝﾄｻｲｽﾞ："}};
    // Laid out in two columns by i % 2 and rows by i / 2: i = 3 lands at x = 8 + 186 = 194 and y =
    // 266 + 28 = 294. The boxes are disabled because they only display values.
    for (int i = 0; i < 5; ++i)
        text(infos[i][0], infos[i][1], nullptr, 8 + (i % 2) * 186, 266 + (i / 2) * 28, 118).setEnabled(false);

    button("cmdPrt_Print", "印刷(&P)", 392, 8).setDefault(true);
    button("cmdPrt_Preview", "ﾌﾟﾚﾋﾞｭｰ(&V)...", 392, 38);
    button("cmdPrt_Set", "ﾌﾟﾘﾝﾀ設定(&S)...", 392, 76);
    button("cmdPrt_Font", "ﾌｫﾝﾄ設定(&F)...", 392, 106);
    button("cmdPrt_Item", "項目選択(&I)...", 392, 136);
    button("cmdPrt_Pos", "印刷位置調整(&T)...", 392, 166);
    button("cmdPrt_User", "差出人設定(&M)...", 392, 196);
    button("cmdPrt_Cansel", "閉じる(&C)", 392, 290);
    button("cmdPrt_Help", "ﾍﾙﾌﾟ(&H)", 392, 320);

    // Events.
    for (int i = 0; i < 4; ++i)
        option("Type1", i).on.click = [this, i](Control&) { typeClick(i); };
    for (int i = 0; i < 2; ++i) {
        option("Rabel_Type", i).on.click = [this, i](Control&) { rabelTypeClick(i); };
        option("btnDirct", i).on.click = [this, i](Control&) {
            c<PictureBox>("imgDirct", 0).setVisible(i == 0);
            c<PictureBox>("imgDirct", 1).setVisible(i == 1);
        };
        // Index 0 is the upper arrow and adds a copy, index 1 takes one away.
        c<CommandButton>("SpinCopies", i).on.click = [this, i](Control&) { spin(i == 0 ? 1 : -1); };
    }
    box("prt_Copies").on.change = [this](Control&) { copiesChange(); };
    collate.on.click = [this, &collate](Control&) { PrintSettings().PrtCollate = int16_t(collate.value()); };
    combo("Hagaki_User").on.click = [this](Control&) { userListClick(); };
    c<CommandButton>("cmdPrt_Print").on.click = [this](Control&) { runJob(true); };
    c<CommandButton>("cmdPrt_Preview").on.click = [this](Control&) { runJob(false); };
    c<CommandButton>("cmdPrt_Set").on.click = [this](Control&) { printerButton(); };
    c<CommandButton>("cmdPrt_Font").on.click = [this](Control&) { fontButton(); };
    // The panels are stored before the item dialog opens, so the settings record and the count put
    // in PrtItemMax are up to date when it starts.
    c<CommandButton>("cmdPrt_Item").on.click = [this](Control&) {
        PrtInfSave();
        PrintSettings().PrtItemMax = Prtlabelcnt(vsPrinter1);
        FrmPrtItem_ShowModal(grid);
    };
    c<CommandButton>("cmdPrt_Pos").on.click = [this](Control&) {
        PrtInfSave();
        FrmPrtPos_ShowModal();
    };
    c<CommandButton>("cmdPrt_User").on.click = [this](Control&) { userButton(); };
    c<CommandButton>("cmdPrt_Cansel").on.click = [this](Control&) { form.unload(); };
    c<CommandButton>("cmdPrt_Help").on.click = [](Control&) { prtforms::showHelp(48080); };
    prtforms::dialogKeys(
        form, [] { prtforms::showHelp(48080); }, [this] { runJob(true); }, [this] { form.unload(); });
    // form.load() in FrmPrint_ShowModal runs load() through this handler, so build() must have
    // finished before it.
    form.on.load = [this](Form&) { load(); };
    form.on.unload = [this](Form&, int&) { unload(); };
}

// Fills the controls from the shared settings record. The printer is set before PrtIniGet(), which
// is given the control, and the record is read into the controls only after that call.
void PrintMainDialog::load()
{
    PrintSettingsRecord& s = PrintSettings();
    s.PrtOsPlatform = 2;
    // The printer of the jobs: the one chosen earlier in this run while it exists, else the
    // default printer the control starts on.
    if (!s.PrtDevice.empty() && s.PrtDevice != vsPrinter1.Device())
        vsPrinter1.setDevice(s.PrtDevice);
    PrtIniGet(vsPrinter1);
    // 300 twips are 20 pixels at 96 dpi, so the dialog opens a little below and to the right of
    // the list.
    form.moveTwips(listLeft + 300, listTop + 300);
    mUserChgFlg = 0;
    // The sender texts are blanked only if none of the three slots is in use. With even one flag
    // set, all three keep what they hold.
    if (s.UserFlag[0] == 0 && s.UserFlag[1] == 0 && s.UserFlag[2] == 0)
        for (int n = 0; n < 3; ++n) {
            s.UserName[n].clear();
            s.UserZip[n].clear();
            s.UserAddr[n].clear();
            s.UserComp[n].clear();
            s.UserPost[n].clear();
            s.UserTitle[n].clear();
        }

    // The stored length decides whether there is a title; a length of 0 shows an empty box
    // whatever the string holds.
    box("List_Title").setText(s.ListTitleLen != 0 ? s.ListTitle : "");
    // The setting is the inverse of the box: ListNoPageNo other than 0 means unchecked. Image_Page
    // works the same way.
    check("List_Page").setValue(s.ListNoPageNo ? 0 : 1);

    option("Rabel_Type", s.RabelType == 1 ? 1 : 0).setValue(true);
    for (ComboBox* list : {&combo("Rabel_List"), &combo("Hagaki_List")})
        for (const char* h : kHonorifics)
            list->addItem(h);
    // An index outside 0 to 5 from the settings falls back to the first entry instead of reaching
    // the list.
    combo("Rabel_List").setListIndex(s.RabelHonor >= 0 && s.RabelHonor < 6 ? s.RabelHonor : 0);

    option("Hagaki_Direct", s.HagakiDirect ? 1 : 0).setValue(true);
    option("Hagaki_Type", s.HagakiType ? 1 : 0).setValue(true);
    option("Hgk_Yubin_Num", s.HagakiZipDigits ? 1 : 0).setValue(true);
    combo("Hagaki_List").setListIndex(s.HagakiHonor >= 0 && s.HagakiHonor < 6 ? s.HagakiHonor : 0);
    check("Hgk_Comp").setValue(s.HgkComp ? 1 : 0);
    check("Hgk_Post").setValue(s.HgkPost ? 1 : 0);
    check("Hgk_Title").setValue(s.HgkTitle ? 1 : 0);
    HagakiUserSet();
    // While the flag is 1, userListClick() returns at once. Without it, selecting a stored sender
    // whose slot is not in use would open the sender dialog in the middle of loading. Valid
    // indexes run to 3, since entry 0 is "なし" and the slots follow it.
    mUserChgFlg = 1;
    combo("Hagaki_User").setListIndex(s.HagakiUser >= 0 && s.HagakiUser <= 3 ? s.HagakiUser : 0);
    mUserChgFlg = 0;
    check("Hgk_Usr_Comp").setValue(s.HgkUsrComp ? 1 : 0);
    check("Hgk_Usr_Post").setValue(s.HgkUsrPost ? 1 : 0);
    check("Hgk_Usr_Title").setValue(s.HgkUsrTitle ? 1 : 0);
    check("Hgk_Usr_Tel").setValue(s.HgkUsrTel ? 1 : 0);

    box("Image_Title").setText(s.ImageTitleLen != 0 ? s.ImageTitle : "");
    check("Image_Page").setValue(s.ImageNoPageNo ? 0 : 1);
    option("btnDirct", s.ImageDirect == 1 ? 1 : 0).setValue(true);
    c<PictureBox>("imgDirct", 0).setVisible(s.ImageDirect != 1);
    c<PictureBox>("imgDirct", 1).setVisible(s.ImageDirect == 1);

    readPrinterAtLoad();

    // Copies, collation and print kind are not carried over: the dialog opens with one copy and
    // the list panel, whatever the record held.
    s.PrtCopies = 1;
    s.PrtCollate = 0;
    s.PrtKind = 0;
    option("Type1", 0).setValue(true);
    control("prt_type1").setVisible(true);
    control("prt_type2").setVisible(false);
    control("prt_type3").setVisible(false);
    control("prt_type4").setVisible(false);
    for (const char* b : {"cmdPrt_Item", "cmdPrt_Pos", "cmdPrt_User"})
        control(b).setEnabled(false);
    check("prt_Collate").setValue(0);
    box("prt_Copies").setText("1");

    if (!vsPrinter1.Device().empty()) {
        GetPrtCheck();
        // The record takes the name the control really uses. PreviewWindow::load() compares its
        // own control with this name and switches printer if they differ.
        s.PrtDevice = vsPrinter1.Device();
        box("prt_name").setText(s.PrtDevice);
        GetFontInf();
        GetPaperSize();
        GetPaperDirect();
        TitleNum(grid);
        ItemIDSet(grid);
    } else {
        ErrMsg_Show(5003, 1, "frmPrintMain_Form_Load");
        for (const char* name : {"Frame4", "Frame7", "Frame8", "cmdPrt_Item", "cmdPrt_Pos", "cmdPrt_User",
                                 "cmdPrt_Preview", "cmdPrt_Print", "cmdPrt_Font"})
            control(name).setEnabled(false);
        // The dialog is never shown: its opener closes it at once (the settings are still saved).
        noPrinter = true;
    }
}

// The panels go into the record first, so PrtIniSave() runs on the latest choices. This also
// happens on the path without a printer, where the form is unloaded without being shown.
void PrintMainDialog::unload()
{
    PrtInfSave();
    PrtIniSave();
}

// Switches the panel and the buttons to the chosen kind. The panels are saved first because the
// card branch below resets its check boxes from the record; without the save, ticks made since the
// last save would be lost.
void PrintMainDialog::typeClick(int index)
{
    PrtInfSave();
    PrintSettingsRecord& s = PrintSettings();
    s.PrtKind = int16_t(index);
    for (int k = 0; k < 4; ++k)
        control(("prt_type" + std::to_string(k + 1)).c_str()).setVisible(k == index);
    // Kind 0 allows only the font, 1 allows font, items and position, 2 allows font and position,
    // and 3 allows none of them.
    const bool font = index != 3, item = index == 1, pos = index == 1 || index == 2;
    control("cmdPrt_Font").setEnabled(font);
    control("cmdPrt_Item").setEnabled(item);
    control("cmdPrt_Pos").setEnabled(pos);
    // The sender button needs a real slot: entry 0 is "なし" and has nothing to edit.
    control("cmdPrt_User").setEnabled(index == 2 && combo("Hagaki_User").listIndex() > 0);
    if (index == 1)
        labelFitting();
    if (index == 2) {
        const ListColumnsRecord& cols = ListColumns();
        const std::pair<const char*, std::pair<int16_t, int16_t>> boxes[] = {
            {"Hgk_Comp", {cols.ColComp, s.HgkComp}}, {"Hgk_Post", {cols.ColPost, s.HgkPost}},
            {"Hgk_Title", {cols.ColTitle, s.HgkTitle}}};
        // A box can be ticked only when the list has that column, a column number of 0 meaning it
        // has none. With ColComp = 0 and HgkComp = 1, Hgk_Comp is disabled and cleared, so the
        // next PrtInfSave() stores 0.
        for (const auto& [name, v] : boxes) {
            CheckBox& b = check(name);
            b.setEnabled(v.first != 0);
            b.setValue(v.first != 0 && v.second == 1 ? 1 : 0);
        }
        // Only a message: the card kind stays chosen, and PrtInfCheck() asks about the same
        // columns before a job.
        if (cols.ColName == 0 || cols.ColZip == 0 || cols.ColAddr == 0)
            ErrMsg_Show(5110, 1, "frmPrint_Main_Type1_Click");
        // Cards start with orientation 0, set in the control and in the record together, because
        // the preview window takes its orientation from the record.
        vsPrinter1.setOrientation(0);
        s.PrtOrient = 0;
    }
    GetPaperCheck();
    GetPaperSize();
    GetPaperDirect();
}

// Copies all four panels into the settings record, not just the visible one. Whatever reads the
// record afterwards, such as a check, a job, a sub-dialog or the save on closing, depends on this
// having run first.
void PrintMainDialog::PrtInfSave()
{
    PrintSettingsRecord& s = PrintSettings();
    // An empty box clears the field and leaves length 0, the value load() tests before it shows a
    // title.
    auto title = [this](const char* name, std::string& field, int16_t& length) {
        TextBox& b = box(name);
        length = int16_t(utf8Chars(b.text()));
        if (length == 0) {
            field.clear();
            return;
        }
        // The cut text goes back into the box, so the user sees what is kept. 64 bytes hold 32
        // double-byte characters; a title of 40 such characters loses the last 8.
        b.setText(cutTitle(b.text()));
        field = b.text();
    };
    title("List_Title", s.ListTitle, s.ListTitleLen);
    s.ListNoPageNo = check("List_Page").value() ? 0 : 1;
    // These sets have two options each, so reading option 0 is enough: if it is off, the value is
    // 1.
    s.RabelType = option("Rabel_Type", 0).value() ? 0 : 1;
    s.RabelHonor = int16_t(combo("Rabel_List").listIndex());
    s.HagakiDirect = option("Hagaki_Direct", 0).value() ? 0 : 1;
    s.HagakiZipDigits = option("Hgk_Yubin_Num", 0).value() ? 0 : 1;
    s.HagakiType = option("Hagaki_Type", 0).value() ? 0 : 1;
    s.HagakiHonor = int16_t(combo("Hagaki_List").listIndex());
    s.HgkComp = int16_t(check("Hgk_Comp").value());
    s.HgkPost = int16_t(check("Hgk_Post").value());
    s.HgkTitle = int16_t(check("Hgk_Title").value());
    s.HagakiUser = int16_t(combo("Hagaki_User").listIndex());
    s.HgkUsrComp = int16_t(check("Hgk_Usr_Comp").value());
    s.HgkUsrPost = int16_t(check("Hgk_Usr_Post").value());
    s.HgkUsrTitle = int16_t(check("Hgk_Usr_Title").value());
    s.HgkUsrTel = int16_t(check("Hgk_Usr_Tel").value());
    title("Image_Title", s.ImageTitle, s.ImageTitleLen);
    s.ImageNoPageNo = check("Image_Page").value() ? 0 : 1;
    s.ImageDirect = option("btnDirct", 0).value() ? 0 : 1;
}

// Returns 1 at the first check that stops the job and 0 when it may go on. It reads the settings
// record and not the controls, so PrtInfSave() has to run before it.
int16_t PrintMainDialog::PrtInfCheck()
{
    const PrintSettingsRecord& s = PrintSettings();
    if (s.PrtPaperSize == 0) {
        ErrMsg_Show(5016, 1, "frmPrint_Main_PrtInfCheck");
        return 1;
    }
    if (PrtPosCheck(s.PrtPosH, s.PrtPosV) != 0) {
        ErrMsg_Show(5017, 1, "frmPrint_Main_PrtInfCheck");
        return 1;
    }
    // Kinds 1 and 3 go on only with paper number 9 and at least one item counted in PrtItemCount.
    if (s.PrtKind == 1 || s.PrtKind == 3) {
        if (s.PrtPaperSize != 9) {
            ErrMsg_Show(5120, 1, "frmPrint_Main_PrtInfCheck");
            return 1;
        }
        if (s.PrtItemCount == 0) {
            ErrMsg_Show(5011, 1, "frmPrint_Main_PrtInfCheck");
            return 1;
        }
    }
    if (s.PrtKind == 2) {
        const ListColumnsRecord& cols = ListColumns();
        // List entries 1 to 3 belong to flags 0 to 2, so sender 2 tests UserFlag[1]. Entry 0
        // prints no sender and skips the test; the range check also keeps the index inside the
        // array.
        if (s.HagakiUser >= 1 && s.HagakiUser <= 3 && s.UserFlag[std::size_t(s.HagakiUser - 1)] == 0) {
            ErrMsg_Show(5010, 1, "cmdPrt_Print_Click");
            return 1;
        }
        // The message appears only if one of the columns is missing, as && stops before the call
        // otherwise. Answer 7 ends the job, another answer lets it continue.
        if ((cols.ColName == 0 || cols.ColZip == 0 || cols.ColAddr == 0) && ErrMsg_Show(5014, 1, "cmdPrt_Print_Click") == 7)
            return 1;
        // A notice only: the job goes on even though a ticked field has no column.
        if ((s.HgkComp == 1 && cols.ColComp == 0) || (s.HgkPost == 1 && cols.ColPost == 0) ||
            (s.HgkTitle == 1 && cols.ColTitle == 0))
            ErrMsg_Show(5111, 1, "cmdPrt_Print_Click");
        if (PrtHagakiPaper != 1 && ErrMsg_Show(5012, 1, "cmdPrt_Print_Click") == 7)
            return 1;
    }
    return 0;
}

// Both buttons take this one path and differ only in PreviewHidden: 1 makes FrmPreview_ShowModal()
// unload the window after its load, 0 makes it show the window.
void PrintMainDialog::runJob(bool print)
{
    PrtInfSave();
    if (PrtInfCheck() != 0)
        return;
    PrintSettingsRecord& s = PrintSettings();
    s.PreviewHidden = print ? 1 : 0;
    try {
        FrmPreview_ShowModal(grid, form.leftTwips(), form.topTwips());
    } catch (const std::exception&) {
        ErrMsg_Show(5001, 1, print ? "cmdPrt_Print_Click" : "cmdPrt_Preview_Click");
    }
    // Placed after the catch, so the flag also returns to 0 when the job ended in a
    // std::exception.
    if (print)
        s.PreviewHidden = 0;
}

void PrintMainDialog::copiesChange()
{
    // Digits only: other characters typed into the box are dropped, and a negative number reads
    // as one copy, as 0 does.
    TextBox& b = box("prt_Copies");
    // At most three digits are kept, so the number is 999 or less and fits both std::stoi and
    // int16_t. "12a" becomes "12", while "-5", "0" and an empty box become "1".
    std::string digits;
    for (char ch : b.text())
        if (ch >= '0' && ch <= '9' && digits.size() < 3)
            digits += ch;
    // The test for empty digits comes first, so text()[0] is read only when the box holds at least
    // one character.
    if (digits.empty() || b.text()[0] == '-' || std::stoi(digits) <= 0)
        digits = "1";
    if (digits != b.text()) {
        // Writing the corrected text raises the change event again, and that second pass, where
        // text and digits agree, stores the number. Hence the return without storing.
        b.setText(digits);
        return;
    }
    PrintSettings().PrtCopies = int16_t(std::stoi(digits));
}

// Steps the copies between 1 and 999. The focus goes to the box even when the step is refused at a
// limit.
void PrintMainDialog::spin(int direction)
{
    PrintSettingsRecord& s = PrintSettings();
    TextBox& b = box("prt_Copies");
    b.setFocus();
    if (direction < 0 ? s.PrtCopies < 2 : s.PrtCopies >= 999)
        return;
    // Stored before the text is written: the change event then runs copiesChange(), which finds
    // clean digits and stores the same number.
    s.PrtCopies = int16_t(s.PrtCopies + direction);
    b.setText(std::to_string(s.PrtCopies));
}

// Rebuilds the list as "なし" followed by the three slots, so entry n + 1 stands for slot n.
// Clearing the list drops the selection, so both callers set the index again afterwards, with
// mUserChgFlg raised.
void PrintMainDialog::HagakiUserSet()
{
    const PrintSettingsRecord& s = PrintSettings();
    ComboBox& list = combo("Hagaki_User");
    list.clear();
    list.addItem("なし");
    for (std::size_t n = 0; n < 3; ++n)
        list.addItem(s.UserFlag[n] != 0 && !s.UserName[n].empty() ? s.UserName[n] : kUserPlaceholders[n]);
}

// Reacts to a choice made by the user; choices made by code are held off by mUserChgFlg.
void PrintMainDialog::userListClick()
{
    if (mUserChgFlg == 1)
        return;
    const int i = combo("Hagaki_User").listIndex();
    if (i <= 0) {
        control("cmdPrt_User").setEnabled(false);
        return;
    }
    control("cmdPrt_User").setEnabled(true);
    PrintSettings().HagakiUser = int16_t(i);
    // Choosing a slot that is not in use opens the sender dialog straight away, so it can be
    // filled in.
    if (PrintSettings().UserFlag[std::size_t(i - 1)] == 0)
        userButton();
}

void PrintMainDialog::userButton()
{
    PrtInfSave();
    PrintSettingsRecord& s = PrintSettings();
    s.HagakiUser = int16_t(combo("Hagaki_User").listIndex());
    FrmPrtUser_ShowModal();
    HagakiUserSet();
    // The flag matters here: if the slot is still not in use after the dialog, an unguarded
    // selection would run userListClick(), which would open the dialog again. The index comes from
    // the record, which s refers to directly, so a value changed there during the dialog is the
    // one selected.
    mUserChgFlg = 1;
    combo("Hagaki_User").setListIndex(s.HagakiUser);
    mUserChgFlg = 0;
}

// noPrinter is set by load(), so it can be tested only after form.load(). Unloading instead of
// showing still runs unload() and its two saves.
void FrmPrint_ShowModal(const PrintGrid& grid, int32_t left, int32_t top)
{
    PrintMainDialog d(grid, left, top);
    d.build();
    d.form.load();
    if (d.noPrinter)
        d.form.unload();
    else
        d.form.showModal();
}
