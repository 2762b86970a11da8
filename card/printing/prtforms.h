#pragma once
// The print windows of the card program, on the forms runtime: the print dialog "印刷"
// (frmPrint_Main) that the output list's 印刷 command opens, the print preview window
// (frmPreview) that builds every document, and the sub-dialogs for the printer (frmPrtSet), the
// label items (frmPrtItem), the print position (frmPrtPos), the senders (frmPrtUser) and the
// postal-code conversion (frmPZip_Main). Every window is modal and works on PrintSettings.
//
// Printers are the printer control's devices; the default printer is the one a new printer
// control starts on. A printer chosen in the printer settings dialog stays the printer of the
// jobs (PrtDevice) for the rest of the run while it exists: nothing changes the system's default
// printer.

#include "card/printing/prtgrid.h"

#include <cstdint>
#include <string>

// 1 after OK of the printer settings dialog, 0 after Cancel.
extern int16_t PrtSetOk;
// 1 when the last paper check recognised a postcard.
extern int16_t PrtHagakiPaper;
// The hand-over of the postal-code conversion (PZipActive and ZipConvMode are the recognition
// view's).
extern std::string PZipYubin, PZipAddr, PZipComp;

// The paper size name shown for a Windows paper code; "その他のサイズ" for an unlisted one.
std::string PrtPaperSizeName(int code);
// The postcard name for a sheet (twips, orientation 0 portrait / 1 landscape): "はがき (100 x 148
// mm)", "はがき (100 x 147 mm)", or "" when the sheet is no postcard in that orientation.
std::string PrtPostcardName(double width, double height, int orientation);

// 0 both offsets in range for the current kind (or no range applies), 1 the horizontal one out
// of range, 2 the vertical one; on 1 and 2 ErrMsgInsert holds the kind's range text.
int16_t PrtPosCheck(int16_t horizontal, int16_t vertical);

// The print dialog over the output list's rows, 300 twips right of and below (left, top).
void FrmPrint_ShowModal(const PrintGrid& grid, int32_t left, int32_t top);
// The preview window at (left, top): builds the document of PrtKind; with PreviewHidden 1 it
// prints it and closes without being seen.
void FrmPreview_ShowModal(const PrintGrid& grid, int32_t left, int32_t top);
void FrmPrtSet_ShowModal();
void FrmPrtItem_ShowModal(const PrintGrid& grid);
void FrmPrtPos_ShowModal();
void FrmPrtUser_ShowModal();
void FrmPZip_ShowModal();

// Connects the output list's 印刷 command to the print dialog.
void PrintInstallOutputList();
