#pragma once
// The card program's settings in its INI file. [CARDCOMMON]: read once at start (EXE_IniLoad,
// with every value checked and clamped), used and changed in memory, written once at exit
// (EXE_IniSave). [KPCARD] and [CARDAPP]: NinshikiIniGet / NinshikiIniSave below.

#include "card/frame/koumoku.h"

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

// ---- The recognition, list and output settings: [KPCARD] and [CARDAPP] ----
// Read once at start by NinshikiIniGet (called by EXE_Init right after KoumokuTableInit), written
// once at exit by NinshikiIniSave. The field widths (ListWidth, ExplWidth) and the output list's
// lines per card (ListLines) are kept in the card field table.

struct KpcardSettings {
    KoumokuList NinList;      // NIN: fields of the field panel
    KoumokuList LstList;      // LST: output items
    KoumokuList ExlList;      // EXL: columns of the card list view (never written)
    uint8_t LinkFlag = 0;     // LINK: 1 keeps the NIN and LST lists equal
    uint8_t UsrDic = 1;       // USRDIC: 1 the recognition uses the user dictionary
    uint8_t Import = 0;       // IMPORT: 0, 1 or 2
    uint8_t RecogSv = 1;      // RECOGSV: 0 no recognition file, 1..4 kept (modes 1, 1, 3, 7)
    uint8_t SelCursor = 1;    // SELCURSOR: whole-row selection in the card list view
    uint8_t W3Pain = 0;       // W3PAIN: the fourth view mode offered
    uint8_t EngAutoRec = 0;   // ENGAUTOREC: recognition buttons also for English
};
extern KpcardSettings KpcardIni;

// [CARDAPP]: the linked application and the output format.
struct CardAppSettings {
    std::string APPNAME;      // path of the linked application; empty: none
    int16_t MODEL = 0;        // OutputFormat: 0, 1, 16, 17, 32, 64, 128, 256, 512, 1024, 2048
    int16_t TEXT = 0;         // 1: values without quotation marks
    int16_t TITLE = 0;        // 1: files begin with a title row
    int16_t AddressKind = 0;  // no key: 0 at each start
    int16_t AUTO = 0;         // 1: automatic output at exit
    std::string AUTOPATH;     // file of the automatic output, at most 256 characters
    int16_t AUTOMODE = 0;     // read, never written
};
extern CardAppSettings CardApp;

inline constexpr const char* kKpcardSection = "KPCARD";
inline constexpr const char* kCardAppSection = "CARDAPP";
// The file other programs of the family read the card database's path from: a bare name, so it
// lives in the per-user settings folder (where the Windows folder held it).
inline constexpr const char* kSharedDbIniFile = "KVPRCOLE.INI";
inline constexpr const char* kDefaultNinList = "0/1/2/3/4/5/7/9/12/20/15/17/18/22/";
inline constexpr const char* kDefaultLstList = "0/1/2/5/7/9/12/20/15/";
inline constexpr const char* kDefaultExlList = "0/1/2/3/5/7/9/17/18/22/";
inline constexpr const char* kDefaultLwid = "16/20/20/30/20/10/10/30/30/16/16/16/16/16/16/30/30/10/10/30/30/30/6/10/10/6/6/6/6/6/6/";
inline constexpr const char* kDefaultExlwid = "80/60/100/60/60/45/45/100/100/60/60/60/60/60/60/100/100/45/45/100/100/100/20/45/45/20/20/20/20/20/20/";

// Reads [KPCARD] and [CARDAPP] from IniFilePath into the values above, the card field table and
// the frame's KpcardEng, KpcardImgDivMode and KpcardTavrin. 0 read; -1 when INSTALL names no
// folder (then only ENG and IMGDIVMODE were read and the two outputs are unchanged). A value that
// must be a number and is none, or a 37th entry of a field list, throws kpcard::RuntimeError (13,
// 6 or 9): the start then fails with message 1008.
int16_t NinshikiIniGet(std::string& installDir, std::string& dbPath);
// Writes NIN, LST, LINK, LLIN, LWID, MDB (also to KVPRCOLE.INI), [CARDAPP] and USRDIC; a failed
// write is logged and skipped. Returns 0.
int16_t NinshikiIniSave();
// The open card database's path ([KPCARD] MDB, in the program's and the shared file) and the recent
// list (DBHIST1..5), written as soon as a database is opened or made: a program that ends without
// its exit (a crash, a kill) opens the same database at the next start.
void CardDbPathSave();

// The field-id list and width-list readers NinshikiIniGet applies (exposed for the forms that
// edit the same texts). The id list throws like NinshikiIniGet; the width list stores accepted
// values below limit into ListWidth (limit 120) or ExplWidth (limit 300).
void NinshikiParseIdList(const std::string& text, const KoumokuTable& table, KoumokuList& list);
void NinshikiParseWidthList(const std::string& text, int limit, KoumokuTable& table);
// The text of a list: field ids, each followed by "/".
std::string NinshikiIdListText(const KoumokuList& list);
