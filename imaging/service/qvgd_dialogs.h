#pragma once
// The dialogs of the image-file service and the settings it remembers per user.
//
// Commands 6 (open-file dialog), 7 (format and serial-number dialog 101), 15 (save dialog with its
// child template 102, the hook and dialog 103) and 16 (a format's compression dialog on its own),
// the progress window of long saves (dialog 104), and the remembered settings: the last load and
// save formats and folders and the serial block, process-wide, shared by every session, read from
// the registry at every open and written by the save dialog.
//
// Registry (HKEY_CURRENT_USER, under the service key "<suite key>\qvgd_file"):
//   "\parameter\<format id>"  "0".."15"  DWORD  the 16 compression codes of that format's row
//   "\env"  "LoadID" DWORD, "LoadFolder" SZ, "SaveID" DWORD (20), "save_seq" DWORD (0/1),
//           "keta" DWORD (3..10, else 3), "start_num" DWORD (>= 1), "increment" DWORD (>= 1),
//           "SaveFolder" SZ.
// A value that cannot be read leaves the setting as it was.
//
// Cancel of commands 6 and 15 is stored as 1527 without a log record; commands 7 and 16 succeed
// when the user cancels. Windows go through platform/ui: without a display every dialog answers
// as cancelled.
//
// Internal to qvgd_file; hosts use the dialog commands' records of qvgdfile.h through QvgdFileEntry.

#include "imaging/service/qvgdfile.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Messages of the dialogs' checks (the service's string table).
inline constexpr int QVGD_MSG_INCREMENT_ZERO = 2003;
inline constexpr int QVGD_MSG_START_TOO_LONG = 2004;
inline constexpr int QVGD_MSG_INCREMENT_TOO_LONG = 2005;
inline constexpr int QVGD_MSG_HTML_SERIAL = 2006;

namespace kv::qvgd {

struct Session;

// Dialog resource numbers (the service's template numbers; the progress window's name for tests).
inline constexpr int kDialogFormat = 101;   // "ファイル形式指定"
inline constexpr int kDialogSaveChild = 102; // child template of the save dialog
inline constexpr int kDialogSerial = 103;   // "連番指定"
inline constexpr int kDialogProgress = 104; // "保存中"

// The settings shared by every session of the process.
struct RememberedSettings {
    int32_t loadId = 0;
    std::string loadFolder;
    int32_t saveId = QVGD_FORMAT_TIFF;
    std::string saveFolder;
    IMG_SAVEOPTION serial{0, 3, 1, 1, {}};
};
RememberedSettings& remembered();

// The service key's root under HKEY_CURRENT_USER as the registry helper named it at the open
// (without "\qvgd_file"); until set, the suite's own key.
void setServiceKey(const char* suiteKey);
std::string serviceKey(); // "<root>\qvgd_file"

// Reads the registry into the remembered settings and the "\parameter" codes into the session's
// table B. Called by every open.
void loadRememberedSettings(Session& s);

// Commands 6, 7, 15, 16 on the current session. 1, or 0 with the last error stored.
int selectFile(void* param);   // IMG_SELECTFILE
int selectFormat(void* param); // IMG_SELECTFORMAT
int selectSave(IMG_SAVEFILE& rec);
int directParam(void* param);  // IMG_DIRECTPARAM

// The modeless progress window of saves of more than one page (dialog 104).
void progressOpen(int pageCount);
void progressFile(const std::string& path);
void progressPage(int page);
void progressClose();

// The help file of the service: its module path with the extension ".hlp".
std::string helpFile();

} // namespace kv::qvgd
