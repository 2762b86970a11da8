// The print dialog's printer, paper and font choice: probes of the printer control, the paper
// size name, the postcard check, the paper each kind needs, the label sheet's orientation, the
// font dialog and the printer settings button.
#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/rterror.h"
#include "card/printing/frmprint_p.h"
#include "card/printing/prtforms.h"
#include "card/printing/prtsettings.h"
#include "platform/ui/dialogs.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

using namespace kv::ui::forms;

// Read by printerButton() after the printer settings dialog: 0 means nothing is taken over.
int16_t PrtSetOk = 0;
// 1 while the paper counts as a postcard. GetPaperSize() sets it and GetPaperCheck() reads it, so
// the size has to be determined first.
int16_t PrtHagakiPaper = 0;

namespace {

// Looked up by code, not by position; a code without an entry, such as 42, gets the fallback name
// of PrtPaperSizeName().
const std::pair<int, const char*> kPaperNames[] = {
    {1, "Letter (8.5 x 11 ｲﾝﾁ)"},
    {2, "スモールレター (8.5 x 11 ｲﾝﾁ)"},
    {3, "タブロイド (11 x 17 ｲﾝﾁ)"},
    {4, "レッジャー (17 x 11 ｲﾝﾁ)"},
    {5, "Legal (8.5 x 14 ｲﾝﾁ)"},
    {6, "ステートメント (5.5 x 8.5 ｲﾝﾁ)"},
    {7, "Executive (7.25 x 10.5 ｲﾝﾁ)"},
    {8, "A3 (297 x 420 mm)"},
    {9, "A4 (210 x 297 mm)"},
    {10, "A4スモール (210 x 297 mm)"},
    {11, "A5 (148 x 210 mm)"},
    {12, "B4 (250 x 354 mm)"},
    {13, "B5 (182 x 257 mm)"},
    {14, "フォリオ (8.5 x 13 ｲﾝﾁ)"},
    {15, "クアルト (215 x 275 mm)"},
    {16, "10x14 - 10 x 14 in"},
    {17, "11x17 - 11 x 17 in"},
    {18, "ノート (8.5 x 11 ｲﾝﾁ)"},
    {19, "９型封筒 - 3 7/8 x 8 7/8 in"},
    {20, "10型封筒 - 4 1/8 x 9 1/2 in"},
    {21, "11型封筒 - 4 1/2 x 10 3/8 in"},
    {22, "12型封筒 - 4 1/2 x 11 in"},
    {23, "14型封筒 - 5 x 11 1/2 in"},
    {24, "C型シート"},
    {25, "D型シート"},
    {26, "E型シート"},
    {27, "DL型封筒 (110 x 220 mm)"},
    {28, "C5型封筒 (162 x 229 mm)"},
    {29, "C3型封筒 (324 x 458 mm)"},
    {30, "C4型封筒 (229 x 324 mm)"},
    {31, "C6型封筒 (114 x 162 mm)"},
    {32, "65型封筒 (114 x 229 mm)"},
    {33, "B4封筒 (250 x 353 mm)"},
    {34, "B5型封筒 (176 x 250 mm)"},
    {35, "B6型封筒 (176 x 125 mm)"},
    {36, "封筒 (110 x 230 mm)"},
    {37, "モナーク型封筒 - 3 7/8 x 7 1/2 in"},
    {38, "封筒 - 3 5/8 x 6 1/2 in"},
    {39, "US標準ファンフォールド型封筒 - 14 7/8 x 11 in"},
    {40, "ドイツ標準ファンフォールド型封筒 - 8 1/2 x 12 in"},
    {41, "ドイツ法務用ファンフォールド型封筒 - 8 1/2 x 13 in"},
    {43, "はがき (100 x 148 mm)"},
    {256, "ユーザー - ユーザー定義"},
};

bool between(double v, double low, double high) { return v > low && v < high; }

} // namespace

std::string PrtPaperSizeName(int code)
{
    for (const auto& [c, name] : kPaperNames)
        if (c == code)
            return name;
    return "その他のサイズ";
}

std::string PrtPostcardName(double width, double height, int orientation)
{
    // The short side is 100 mm; the long one 148 or 147 mm; portrait has the short side across.
    const double shortSide = orientation == 0 ? width : height, longSide = orientation == 0 ? height : width;
    // Twips at 56.7 per millimetre: 100 mm is 5670, so this allows about 0.1 mm either way. The
    // long sides are 8391.6 for 148 mm and 8334.9 for 147 mm, and their two windows do not
    // overlap. The bounds themselves are excluded.
    if (!between(shortSide, 5664, 5676))
        return {};
    if (between(longSide, 8385, 8398))
        return "はがき (100 x 148 mm)";
    if (between(longSide, 8329, 8341))
        return "はがき (100 x 147 mm)";
    return {};
}

// PrtPaperSizeOrg keeps the paper size that GetPaperCheck() brings back for kind 0.
void PrintMainDialog::readPrinterAtLoad()
{
    PrintSettingsRecord& s = PrintSettings();
    s.PrtOrient = int16_t(vsPrinter1.Orientation());
    s.PrtPaperSize = int16_t(vsPrinter1.PaperSize());
    s.PrtPaperSizeOrg = int16_t(vsPrinter1.PaperSize());
}

// Finds out what the printer can do by setting a value and reading it back, then disables the
// controls for what it does not support. The probes change the printer's state, so a supported
// setting is afterwards put back to the record's value.
void PrintMainDialog::GetPrtCheck()
{
    PrintSettingsRecord& s = PrintSettings();
    CheckBox& collate = check("prt_Collate");
    vsPrinter1.setCollate(true);
    if (vsPrinter1.LastError() != 0 || !vsPrinter1.Collate()) {
        collate.setValue(0);
        collate.setEnabled(false);
        s.PrtCollate = 0;
    } else {
        collate.setEnabled(true);
        if (s.PrtCollate == 0)
            vsPrinter1.setCollate(false);
    }
    TextBox& copies = box("prt_Copies");
    // Two is the smallest count that shows whether multiple copies work; the value must read back
    // as 2 without an error.
    vsPrinter1.setCopies(2);
    const bool many = vsPrinter1.LastError() == 0 && vsPrinter1.Copies() == 2;
    if (!many) {
        copies.setText("1");
        s.PrtCopies = 1;
    } else {
        vsPrinter1.setCopies(s.PrtCopies);
    }
    copies.setEnabled(many);
    c<CommandButton>("SpinCopies", 0).setEnabled(many);
    c<CommandButton>("SpinCopies", 1).setEnabled(many);
}

// The measured sheet is tried before the paper code, so a postcard reported under some other code
// is still recognised. Failing that, code 43 marks the postcard. The flag is cleared first so that
// an earlier postcard does not linger.
void PrintMainDialog::GetPaperSize()
{
    PrintSettingsRecord& s = PrintSettings();
    PrtHagakiPaper = 0;
    const std::string postcard =
        PrtPostcardName(vsPrinter1.PaperWidth(), vsPrinter1.PaperHeight(), vsPrinter1.Orientation());
    if (!postcard.empty()) {
        box("prt_size").setText(postcard);
        PrtHagakiPaper = 1;
        return;
    }
    box("prt_size").setText(PrtPaperSizeName(s.PrtPaperSize));
    if (s.PrtPaperSize == 43)
        PrtHagakiPaper = 1;
}

// An orientation other than 1 is normalised to 0 in the record, so later tests need to deal with 0
// and 1 only.
void PrintMainDialog::GetPaperDirect()
{
    PrintSettingsRecord& s = PrintSettings();
    if (s.PrtOrient != 1)
        s.PrtOrient = 0;
    box("prt_direct").setText(s.PrtOrient == 1 ? "横" : "縦");
}

void PrintMainDialog::GetFontInf()
{
    const PrintSettingsRecord& s = PrintSettings();
    box("prt_FontType").setText(s.PrtFontName);
    box("prt_FontSize").setText(std::to_string(s.PrtFontSize));
    vsPrinter1.setFontName(s.PrtFontName);
    vsPrinter1.FontBold = s.PrtFontBold != 0;
    vsPrinter1.FontItalic = s.PrtFontItalic != 0;
    vsPrinter1.setFontSize(s.PrtFontSize);
}

// For kind 0 the original paper and orientation return, undoing what another kind set. Kinds 1 and
// 3 expect paper code 9 (A4) and kind 2 a postcard in portrait; a mismatch shows a message but
// stops nothing here.
void PrintMainDialog::GetPaperCheck()
{
    PrintSettingsRecord& s = PrintSettings();
    switch (s.PrtKind) {
    case 0:
        s.PrtPaperSize = s.PrtPaperSizeOrg;
        s.PrtOrient = s.PrtOrientOrg;
        break;
    case 1:
    case 3:
        if (s.PrtPaperSize != 9)
            ErrMsg_Show(5120, 1, "frmPrint_Main_GetPaperCheck");
        break;
    case 2:
        s.PrtOrient = 0;
        if (PrtHagakiPaper != 1)
            ErrMsg_Show(5121, 1, "frmPrint_Main_GetPaperCheck");
        break;
    default:
        break;
    }
}

// Brings sheet type and orientation into line: type 1 needs landscape (1), type 0 portrait (0).
// The printer is asked by setting and reading back. If it refuses landscape, type 1 is disabled
// and both fields become 0, so the second block is skipped; a refused portrait switches to type 1
// likewise.
void PrintMainDialog::labelFitting()
{
    PrintSettingsRecord& s = PrintSettings();
    option("Rabel_Type", 0).setEnabled(true);
    option("Rabel_Type", 1).setEnabled(true);
    if (s.RabelType == 1 && s.PrtOrient != 1) {
        vsPrinter1.setOrientation(1);
        if (vsPrinter1.Orientation() == 1) {
            s.PrtOrient = 1;
        } else {
            option("Rabel_Type", 1).setEnabled(false);
            s.RabelType = 0;
            s.PrtOrient = 0;
        }
    }
    if (s.RabelType == 0 && s.PrtOrient != 0) {
        vsPrinter1.setOrientation(0);
        if (vsPrinter1.Orientation() != 0) {
            option("Rabel_Type", 0).setEnabled(false);
            s.RabelType = 1;
            s.PrtOrient = 1;
        } else {
            s.PrtOrient = 0;
        }
    }
    option("Rabel_Type", s.RabelType == 1 ? 1 : 0).setValue(true);
}

// Acts only when the printer's orientation differs from what the clicked type needs, and then
// changes record, printer and text box together.
void PrintMainDialog::rabelTypeClick(int index)
{
    PrintSettingsRecord& s = PrintSettings();
    if (index == 1 && vsPrinter1.Orientation() == 0) {
        s.PrtOrient = 1;
        vsPrinter1.setOrientation(1);
        box("prt_direct").setText("横");
    } else if (index == 0 && vsPrinter1.Orientation() != 0) {
        s.PrtOrient = 0;
        vsPrinter1.setOrientation(0);
        box("prt_direct").setText("縦");
    }
}

void PrintMainDialog::fontButton()
{
    PrtInfSave();
    PrintSettingsRecord& s = PrintSettings();
    try {
        kv::ui::FontRequest r;
        r.title = "ﾌｫﾝﾄ設定";
        r.initial.faceName = s.PrtFontName;
        r.initial.bold = s.PrtFontBold != 0;
        r.initial.italic = s.PrtFontItalic != 0;
        r.initial.pointSize = s.PrtFontSize;
        r.minSize = 8;
        r.maxSize = 24;
        r.fixedPitchOnly = true;
        r.scalableOnly = true;
        const kv::ui::FontResult answer = kv::ui::showFontDialog(r);
        // Cancel returns before any of the font fields below is written.
        if (!answer.accepted)
            return;
        s.PrtFontName = answer.font.faceName;
        // The flags are stored as -1 and 0, and GetFontInf() tests them against 0.
        s.PrtFontBold = answer.font.bold ? -1 : 0;
        s.PrtFontItalic = answer.font.italic ? -1 : 0;
        // The record holds whole points: 10.5 is rounded to 11.
        s.PrtFontSize = int16_t(std::lround(answer.font.pointSize));
        GetFontInf();
    } catch (const std::exception&) {
        ErrMsg_Show(5002, 1, "cmdPrt_Font_Click");
    }
}

void PrintMainDialog::printerButton()
{
    PrintSettingsRecord& s = PrintSettings();
    try {
        s.PrtOrient = int16_t(vsPrinter1.Orientation());
        PrtInfSave();
        FrmPrtSet_ShowModal();
        if (PrtSetOk == 0)
            return;
        // The chosen printer is the job's printer; the system's default stays as it is.
        if (vsPrinter1.Device() != s.PrtDevice)
            vsPrinter1.setDevice(s.PrtDevice);
        box("prt_name").setText(s.PrtDevice);
        vsPrinter1.setPaperSize(s.PrtPaperSize);
        vsPrinter1.setOrientation(s.PrtOrient);
        // The new choice also becomes the original that GetPaperCheck() returns to for kind 0.
        s.PrtPaperSizeOrg = s.PrtPaperSize;
        switch (s.PrtKind) {
        case 0:
            s.PrtOrientOrg = s.PrtOrient;
            break;
        case 1:
            if (s.PrtOrient != 0) {
                option("Rabel_Type", 1).setEnabled(true);
                option("Rabel_Type", 1).setValue(true);
            } else {
                // The record says portrait: landscape is tried to see whether type 1 can be
                // offered, and taken back at once if it worked. Type 0 is selected in either case.
                vsPrinter1.setOrientation(1);
                if (vsPrinter1.Orientation() != 0) {
                    vsPrinter1.setOrientation(0);
                    option("Rabel_Type", 1).setEnabled(true);
                } else {
                    option("Rabel_Type", 1).setEnabled(false);
                }
                option("Rabel_Type", 0).setValue(true);
            }
            break;
        case 2:
            s.PrtOrient = 0;
            break;
        default:
            break;
        }
        // The probes and the size name depend on the printer as now set, so they come after
        // device, paper and orientation.
        GetPrtCheck();
        GetPaperSize();
        GetPaperDirect();
    } catch (const kpcard::RuntimeError& e) {
        // Leaving by cancel arrives here as an exception and needs no message.
        if (e.number() != kErrDialogCancel)
            ErrMsg_Show(5001, 1, "cmdPrt_Set_Click");
    } catch (const std::exception&) {
        ErrMsg_Show(5001, 1, "cmdPrt_Set_Click");
    }
}
