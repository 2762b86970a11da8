#pragma once
// The print settings of the card program: one record, PrintSettings, read and written by the
// print dialog and its sub-dialogs and read by every layout. The print position offsets, the
// print font and the three sender users outlive the program in sections PRINTPOS, PRINTINF and
// USERINF of the program's INI file (IniFilePath): PrtIniGet reads them at each load of the print
// dialog, PrtIniSave writes them back at its unload. Every other field lives for the run only.
//
// Flags are 16-bit, true -1, any nonzero value true. Texts are UTF-8; the byte limits of the INI
// keys count code page 932 bytes.

#include <array>
#include <cstdint>
#include <string>

namespace kv::print {
class PrinterControl;
}

struct PrintSettingsRecord {
    int16_t PrtOsPlatform = 0;
    int16_t PreviewHidden = 0;
    std::string PrtFontName;
    int16_t PrtFontSize = 0;
    int16_t PrtFontBold = 0;
    int16_t PrtFontItalic = 0;
    int16_t PrtCopies = 0;
    int16_t PrtCollate = 0;
    int16_t PrtPaperSizeOrg = 0;
    int16_t PrtOrientOrg = 0;
    std::string PrtDevice;
    int16_t PrtOrient = 0;
    int16_t PrtPaperSize = 0;
    int16_t PrtKind = 0;                 // 0 list, 1 labels, 2 postcards, 3 card images
    std::array<int32_t, 32> WorkItemIds{};
    int32_t WorkItemCount = 0;
    std::array<int32_t, 32> PrtItemIds{};
    int32_t PrtItemCount = 0;
    std::string ListTitle;
    int16_t ListTitleLen = 0;
    int16_t ListNoPageNo = 0;
    int16_t RabelType = 0;               // 0 GB861, 1 GB863
    int16_t RabelHonor = 0;
    int16_t RabelNameLine = 0;
    int16_t PrtItemMax = 0;
    int16_t HagakiDirect = 0;            // 0 vertical, 1 horizontal
    int16_t HagakiType = 0;              // 0 年賀, 1 官製
    int16_t HagakiZipDigits = 0;         // 0 seven boxes, 1 five
    int16_t HagakiHonor = 0;
    int16_t HgkComp = 0, HgkPost = 0, HgkTitle = 0;
    int16_t HagakiUser = 0;              // 0 none, 1..3
    int16_t HgkUsrComp = 0, HgkUsrPost = 0, HgkUsrTitle = 0, HgkUsrTel = 0;
    std::array<int16_t, 3> UserFlag{};
    std::array<std::string, 4> UserName, UserZip, UserAddr, UserComp, UserPost, UserTitle, UserTel;
    std::string ImageTitle;
    int16_t ImageTitleLen = 0;
    int16_t ImageNoPageNo = 0;
    uint8_t ImageDirect = 0;             // 0 横置き, 1 縦置き
    int16_t PrtPosH = 0;
    int16_t PrtPosV = 0;
};

// The program's one record.
PrintSettingsRecord& PrintSettings();

// The font every fallback takes.
inline constexpr const char* kDefaultPrintFont = "ＭＳ 明朝";

// Reads PRINTPOS, PRINTINF and USERINF; ctl is the print dialog's printer control, which decides
// whether a stored font name is taken.
void PrtIniGet(kv::print::PrinterControl& ctl);
// Writes the three sections. A write that fails is logged once per call; the record keeps its
// values.
void PrtIniSave();
