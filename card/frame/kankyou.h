#pragma once
// The card program's environment (filled once at start) and the small routines of the start:
// command-line classification, product information, EXE_Init / EXE_End.

#include <cstdint>
#include <functional>
#include <string>

// ---- Program environment ----
extern std::string IniFilePath;     // the program's INI file
extern std::string AppTitle;        // main window caption, box title, single-instance name
extern std::string HelpFilePath;    // InstallDir + "/kpcard.hlp" unless the extension menu replaced it
extern std::string ProductName;
extern std::string ProductVersion;
extern std::string MakerName;
extern std::string InstallDir;      // the program's data folder, no trailing "/"
extern std::string CardDbPath;      // the card database file; may be empty

// [KPCARD] values the frame reads at start.
extern int16_t KpcardEng;           // ENG: 1 shows the recognition-engine credits in the about box
extern int16_t KpcardImgDivMode;    // IMGDIVMODE: 1 offers the automatic image cut
extern int16_t KpcardTavrin;        // TAVRIN: 0, 1 or 2

// Screen size in pixels, stored by GetScreenSize just before the settings are read.
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;

// ---- Command line ----
enum CmdLineKind : int16_t {
    kCmdNone = 0,       // restore the last view
    kCmdOpen = 1,       // load the file
    kCmdOpenDelete = 2, // load the file, then delete it
    kCmdScan = 3,       // start a scan
};

// Classifies the command line in text and replaces text by the argument.
int16_t Kankyou_CmdLineCheck(std::string& text);
bool Kankyou_NextWord(std::string& rest, std::string& word);
std::string Kankyou_Unquote(const std::string& text);
// The program's arguments as one command-line text, as the program receives it on Windows: words
// separated by blanks, a word that holds a blank in double quotes.
std::string Kankyou_CommandLine(int argc, char** argv);

// ---- Environment ----
int16_t Kankyou_GetProductInfo();
int16_t Kankyou_GetOsType();
int16_t Kankyou_PathNoop(const std::string& path);

// True when a stored folder or file value names something: an absolute path. (The "at least 3
// characters" test of a drive path, restated: "C:", "0" and "" name nothing here.)
bool Kankyou_IsRootedPath(const std::string& value);

// NinshikiIniGet / NinshikiIniSave ([KPCARD], [CARDAPP]): settings.h.

// Stores the screen size; the provider is the display's (the program installs it), else 1024x768.
void GetScreenSize();
void setScreenSizeProvider(std::function<void(int32_t& width, int32_t& height)> provider);

// 0 or a failure (the main window then reports 1008 and closes).
int16_t EXE_Init();
int16_t EXE_End();
