#pragma once
// The checks and files of a registration that need no window: the title rules of the text page
// and of the dialog page, the serial-number and extension rules of the image program's types,
// and the destination record that the "/d+" and "/dm" starts leave for their caller.
//
// The destination record carries the scrambled password for its caller, so it is written with
// mode 0600, replaced whole (a sibling temp file renamed over it).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvftp {

inline constexpr const char* kMsgNoFolder =
    "登録するフォルダが選択されていないか、又は指定されたフォルダには登録できません。フォルダを再度選択してください。";
inline constexpr const char* kMsgNoTitle = "題名を入力してください。";
inline constexpr const char* kMsgBadChar = "題名には次の文字は使えません。\n　　　　　　\\/:,;*?\"<>|";
inline constexpr const char* kMsgLedger = "題名には次の名称は使えません。\n'_一般台帳' '_画像台帳'";
inline constexpr const char* kMsgMarker = "題名には'$!'は使えません。";
inline constexpr const char* kMsgLeadingDot = "題名の先頭文字に半角．は使えません。";
inline constexpr const char* kMsgTooLong = "題名を１２０文字以内で指定してください。";
inline constexpr const char* kMsgNoArticle = "記事を入力してください。";
inline constexpr const char* kMsgNotHere = "このフォルダには登録できません。別のフォルダを選択してください。";
inline constexpr const char* kMsgSerialMissing =
    "題名に連番番号が正しく指定されていません。\n\"abc001\"のように下３桁に数字を指定してください。";
inline constexpr const char* kMsgSerialOver =
    "題名に指定した連番番号が1000を超えてしまいます。\n連番番号が1000を超えないよう初期番号を指定してください。";
inline constexpr const char* kMsgOldImageProgram =
    "古いバージョンのTavrinImageです。\nプログラム終了後、最新版のTavrinImageをインストールしてください。\n処理を続行しますか？";

// "'" + name + "'ファイルが存在します。上書きしますか？" and the folder form.
std::string fileExistsQuestion(const std::string& name);
std::string folderExistsQuestion(const std::string& name);

struct TitleRules {
    bool tavrin = false;
    bool serverIsUnix = true;
    int state = 0;                 // start state
    std::string localExtension;    // start state 1 with a local file: its extension with the dot
};

// The checks of the text page's title, in order; the message of the first that fails, or empty.
// In Tavrin mode a title that passes the character check becomes its site name.
std::string registTitleMessage(std::string& title, const TitleRules& rules);

// The checks of the dialog page's title (the comma is allowed in every mode and the title always
// becomes its site name); `type` is the chosen file type.
std::string dialogTitleMessage(std::string& title, const TitleRules& rules, const std::string& type);

// A server name with a marker part ("$!" up to the extension) counts as the part before "$!"
// followed by its extension.
std::string reducedServerName(const std::string& name);

// The serial-number check of a type code holding "連番": empty, or the message.
std::string serialNumberMessage(const std::string& title, int fileCount);
// The extension a type code stands for ("連番"/"マルチ" cut, "MOF" -> ".htm").
std::string extensionForCode(const std::string& code);
// The extension a type text stands for (".TIFF" -> ".tif", ".JPEG" -> ".jpg"), lower case.
std::string extensionForTypeText(const std::string& text);

// The mail's article page beside its text file: "本文.htm", or "本文1.htm" when the title is 本文.
std::filesystem::path mailArticlePath(const std::filesystem::path& textFile, const std::string& title);

// The record's lines (UTF-8), written as CP932 with CR LF each; the line at `bytesLine` (the
// scrambled password) is written as the bytes it holds. False when a line has no CP932 form or
// the file cannot be written.
bool writeDestinationRecord(const std::filesystem::path& file, const std::vector<std::string>& lines,
                            std::size_t bytesLine = 2);

} // namespace qvftp
