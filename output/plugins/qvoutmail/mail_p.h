#pragma once
// Internals of the mail output plug-in qvoutmail (hosts use outplugin.h through kvmanout).

#include "output/plugins/common/outcore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::qvoutmail {

namespace fs = std::filesystem;

// AppErr codes of this plug-in (0x20010000 + its string number).
inline constexpr int32_t kErrNoFile = 0x20010000;
inline constexpr int32_t kErrMemory = 0x20010002;
inline constexpr int32_t kErrOpenFile = 0x2001000B;
inline constexpr int32_t kErrErrorDisplay = 0x2001000F;
inline constexpr int32_t kErrAppName = 0x20010010;
inline constexpr int32_t kErrLock = 0x20010011;
inline constexpr int32_t kErrCommand = 0x20010012;
inline constexpr int32_t kErrFolderPath = 0x20010013;
inline constexpr int32_t kErrMailerStart = 0x20010015;
inline constexpr int32_t kErrWrite = 0x20010018;
inline constexpr int32_t kErrSettingsLib = 0x2001001F;
inline constexpr int32_t kErrRegRead = 0x20010020;
inline constexpr int32_t kErrRegWrite = 0x20010021;
inline constexpr int32_t kErrMakeFolder = 0x20010022;
inline constexpr int32_t kErrArchiver = 0x20010023;
inline constexpr int32_t kErrCopy = 0x20010025;
inline constexpr int32_t kErrAttributes = 0x20010026;
inline constexpr int32_t kErrZip = 0x20010027;
inline constexpr int32_t kErrMapiLoad = 0x20010029;
inline constexpr int32_t kErrFileDialog = 0x2001002B;
inline constexpr int32_t kErrProgramsFolder = 0x2001002C;
inline constexpr int32_t kErrProgramsPath = 0x2001002D;
inline constexpr int32_t kErrBadValue = 0x20011000;

std::optional<std::string_view> message(int32_t code);

// Texts of the plug-in's own boxes.
inline constexpr const char* kTextNoArchiveName = "圧縮ファイル名に入力がありません。\n\n\n圧縮ファイル名を入力してください。";
inline constexpr const char* kTextNoProgram =
    "選択したアプリケーションは存在しません。\n\n\n他のアプリケーションを選択しなおすか、選択したアプリケーションが存在するか確認してください。";
inline constexpr const char* kTextMapiOnly =
    "このメールソフトはこのアプリケーション単体で起動することはできません。\n\n\nインターネットオプションのプログラムタブ中の電子メールの欄に起動するメールソフトを選択し、\nメーラ起動画面ダイアログ中の”標準のメールソフトを使用”をチェックして”ＯＫ”ボタンを押下してください。";
inline constexpr const char* kTextNoStandardMailer =
    "インターネット標準のメールソフトが選択されていないかこのダイアログボックスより起動できないタイプのメールソフトです。\nインターネット標準のメールソフトを選択するか、このダイアログボックスよりメールソフトを起動してください。";
inline constexpr const char* kTextSendFailed =
    "メールの送信に失敗しました。\n\n\nインターネット標準のメールソフトを選択しなおしてください。";
// The same failure when the mail system names its cause, which follows.
inline const std::string kTextSendFailedHead = "メールの送信に失敗しました。\n\n\n";
// Follows the mail system's words when the desktop has no mail program: where else to send from.
inline constexpr const char* kTextNoDesktopMailerHint =
    "\nデスクトップのメールソフトを設定するか、「送信方法の設定」で「SMTPサーバからメールを送信する」を選んでください。";
inline constexpr const char* kParamLabel = "メールソフト起動画面を表示する";
inline constexpr const char* kGuideName = "添付ファイルの開き方.htm";

struct MailFile {
    std::string path; // the source file
    std::string name; // its file name with extension
};

struct MailSession : kv::outplug::SessionBase {
    std::vector<MailFile> files;
    std::string workFolder;
    std::string archiveName;     // the attachment name of the archive
    std::string programFolder;   // the chosen mail program
    std::string programFile;
    std::string optionText;
    int quote = 1;
    int blank = 1;
    int useStandard = 1;         // CHKDFMAIL
    int compress = 0;            // zip
    int guide = 1;               // shortcut
    std::string enteredArchive;  // as OK in dialog 101 left it
    bool dialogDone = false;
    kv::outplug::SettingsLibrary zuv;
};

// Registry values under zuv key + "\output\qvoutmail".
inline constexpr const char* kKeySuffix = "\\output\\qvoutmail";

// ---- logic free of windows (mail_logic.cpp) ----------------------------------------------------------
// The archive name as OK in dialog 101 stores it: blanks, quotes and the characters a file name
// cannot hold become their full-width forms; other characters pass.
std::string archiveNameFromInput(std::string_view typed);
// ASCII letters lower-cased; double-byte characters pass.
std::string lowerAscii(std::string_view s);
// The file name without its last extension ("a b.htm" -> "a b").
std::string baseName(std::string_view fileName);

// The mail program's argument vector: the program, the option words (split at blanks, nothing
// expanded), the attachments; with the blank flag 0 the last option word is glued to the first
// attachment, as the command line "prog /a:file" had it.
std::vector<std::string> mailProgramArgv(const std::string& program, const std::string& optionText, int blankFlag,
                                         const std::vector<std::string>& attachments);

// option.ini of the program: [option], [space], [double] and whether [MAPI] lists it.
struct ProgramOptions {
    std::string optionText;
    int blank = 1;
    int quote = 1;
};
fs::path optionIniPath();
ProgramOptions readProgramOptions(const std::string& programFile);
bool isMapiOnlyProgram(const std::string& programFile);

struct Date {
    int year, month, day;
};
// The date n days before (months and years roll back; February by the Gregorian rule).
Date daysBefore(Date d, int n);
// Deletes the "ZipTmp*" folders directly in tempDir last changed on or before today - 2 days.
// Links are never followed and entries that are not folders are passed over.
void removeStaleWorkFolders(const fs::path& tempDir, Date today);
// tempDir/"ZipTmp%04d%02d%02d"/"zip%03d", the first number not yet taken; created.
std::optional<fs::path> makeWorkFolder(const fs::path& tempDir, Date today);
Date today();

// ---- the plug-in's commands ----------------------------------------------------------------------------
int execute(MailSession& s, const OUT_DIALOGPARAM* dialog);
// Command 70 (and 30 when the dialog is due): 1 OK or skipped by NoDsp, 0 cancelled or failed.
int showDialog(MailSession& s, int fileCount, HWND owner);
// Reads the registry choices into the session; false with the error reported.
bool readChoices(MailSession& s, const char* operation, int* noDsp);
// The mail program browsing step of dialog 101: the chosen program, or nullopt.
std::optional<std::string> browseProgram(HWND owner, std::string caption);
fs::path pluginFolder();
// Handles the window messages waiting now, while the mail program starts.
void pumpMessages();

} // namespace kv::qvoutmail
