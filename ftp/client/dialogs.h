#pragma once
// The client's small modal dialogs on the forms runtime: options ("オプション設定"), version
// ("バージョン情報") and new folder ("新しいフォルダ"). Each builds its form, shows it modally and
// returns the modal result (1 OK, 2 Cancel).

#include "ftp/client/startup.h"

#include <string>

namespace qvftp {

// Edits the Option settings and Auto; Cancel leaves every setting as it was.
int runOptionsDialog(ClientSettings& settings);
int runVersionDialog();
// The name typed into `FolderName` when the result is 1.
int runNewFolderDialog(std::string& name);

} // namespace qvftp
