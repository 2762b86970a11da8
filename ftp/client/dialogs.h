#pragma once
// The client's small modal dialogs on the forms runtime: options ("オプション設定"), version
// ("バージョン情報") and new folder ("新しいフォルダ"). Each builds its form, shows it modally and
// returns the modal result (1 OK, 2 Cancel).

#include "ftp/client/hostedit.h"
#include "ftp/client/startup.h"

#include <functional>

#include <string>

namespace qvftp {

// Edits the Option settings and Auto; Cancel leaves every setting as it was.
int runOptionsDialog(ClientSettings& settings);
int runVersionDialog();
// The name typed into `FolderName` when the result is 1.
int runNewFolderDialog(std::string& name);

// The connection dialog "接続情報設定(フル機能モード)" for `input`: 1 接続 (save and connect) or 6 保存
// (save only) once the input passes its checks (the password then stands as typed in `input`),
// 2 on Cancel. A failed check shows its message ("情報") and opens the dialog again with what was
// typed. `email` is the anonymous password; `timeDifference` hears every change of the
// time-difference box at once.
// The client's help file, "Qv_Ftp.hlp" in the program's folder.
std::string clientHelpFile();

int runConnectDialog(ConnectInput& input, const std::string& email, const std::vector<std::string>& lines,
                     std::size_t editedIndex, const std::function<void(int)>& timeDifference = {});

} // namespace qvftp
