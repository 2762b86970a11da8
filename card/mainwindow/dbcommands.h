#pragma once
// The rules of the card database commands (new, open, recent, copy, export) that need no window:
// the database file-name rule, the messages of a failed creation and of a failed export open, and
// the copy of a database with its card images.

#include <cstdint>
#include <string>

namespace kv::dao {
class Database;
}

// The card database file is named KVCARD.MDB. A path qualifies only when its last component is
// that name in any case: "x/KVCARD.MDB.bak" or "KVCARD.MDB/x" name no card database (a path that
// merely contains the name once let such files through).
bool NinDbFileNameOk(const std::string& path);

// A message to show: its number and the error number passed with it; number 0 shows nothing.
struct NinDbMessage {
    int16_t number = 0;
    int16_t errorNumber = 0;
};

// KpDB_Create's failure status (with DbLastError for -10) as the new command reports it.
NinDbMessage NinDbCreateFailure(int16_t status, int dbError);
// Exp_KpDB_Open's status as the export reports it: {0, 0} for 0 (go on) and for -1 (end without
// a message).
NinDbMessage NinDbExportOpenFailure(int16_t status, int dbError);

// Copies the card database to target (a path that names no file yet) with the card images and
// recognition files ("*.tif", "*.rif") of imageFolder. The database comes from live, a consistent
// copy of the open database even while it is written; without one, from the file sourceFile.
// Every copy is checked; on a failure nothing of the copy is left behind (the database copy and
// the files this copy created are removed).
// 0 copied; -1 the database file could not be copied; -2 the images could not be copied.
int16_t NinDbCopy(kv::dao::Database* live, const std::string& sourceFile, const std::string& imageFolder,
                  const std::string& target);

// vbfScanSelect's result as ｽｷｬﾅ選択 reports it: 0 nothing; -7 no scanner (1221); -8, -1 and any
// other failure the scanner access (1220).
NinDbMessage NinScanSelectMessage(int16_t result);
