#pragma once
// The [CARDCOMMON] settings of the card program: read once at start (EXE_IniLoad, with every
// value checked and clamped), used and changed in memory, written once at exit (EXE_IniSave).

#include <cstdint>
#include <string>

struct CardCommonSettings {
    uint8_t AUTODIV = 0;
    uint8_t TOOLBAR = 0;
    uint8_t STATSBAR = 0;
    uint8_t KOHOBAR = 0;
    int16_t SPLIT = 0;
    uint8_t WINDOW = 0;
    int32_t WDTOP = 0;
    int32_t WDLEFT = 0;
    int32_t WDHEIGHT = 0;
    int32_t WDWIDTH = 0;
    uint8_t IOPENTYPE = 0;
    std::string IOPENPATH;
    std::string SAVEPATH;
    uint8_t READRECOG = 0;
    uint8_t NAMECHECK = 0;
    std::string COLWIDTH;
    int32_t TREEWIDTH = 0;
    int16_t TEXTFONTSIZE = 0;
    int16_t COLSORT = 0;
    uint8_t AUTOCONNECT = 0;
    uint8_t USETWAIN = 0;
    std::string IMPORTPATH;
    std::string EXPORTPATH;
    int16_t RECGVIEW = 0;
    std::string DBHIST1, DBHIST2, DBHIST3, DBHIST4, DBHIST5;
    uint8_t SCANBOTH = 0;
    uint8_t LASTVIEWMODE = 0;
    int32_t LASTCARDID = 0;
    std::string LASTFOLDSTR;
    int16_t OLSYNCTYPE = 0;
    int16_t OLSYNCMSG = 0;
    int16_t OLSYNCDEF = 0;
};

extern CardCommonSettings CardCommon;

inline constexpr const char* kCardCommonSection = "CARDCOMMON";
inline constexpr const char* kDefaultColWidth = "80/60/100/60/45/100/60/45/45/20";
inline constexpr const char* kDefaultImportOrder = "0/-1/1/-1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/";

// Reads the 36 keys of [CARDCOMMON] from IniFilePath; uses InstallDir, ScreenWidth,
// ScreenHeight and KpcardImgDivMode, which must be set before.
void EXE_IniLoad();
// Writes 35 keys (all but RECGVIEW) in table order; a failed write is logged and skipped.
void EXE_IniSave();
