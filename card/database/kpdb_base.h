#pragma once
// The open card database, its opening (with the read-only fallback through a work copy) and
// closing, the transactions of its workspace and the reporter of database failures.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "card/database/kpdb_status.h"
#include "platform/dao/dao.h"

struct KpDbFoldFld;

inline constexpr uint16_t kDbStatusOpening = 0x8000;  // an open has begun
inline constexpr uint16_t kDbStatusLoaded = 0x0080;   // every table is open

struct KpDbBase {
    uint16_t Status = 0;
    kv::dao::Database* Database = nullptr;     // owned by Workspace
    kv::dao::Workspace* Workspace = nullptr;
    std::unique_ptr<kv::dao::Recordset> RsCard;
    std::unique_ptr<kv::dao::Recordset> RsFold[5];  // RsFold1 .. RsFold5
    int32_t CntFold[5] = {0, 0, 0, 0, 0};           // CntFold1 .. CntFold5

    bool loaded() const { return (Status & kDbStatusLoaded) != 0; }
};

// Flags hold -1 for true and 0 for false.
extern KpDbBase MainDb;
extern int16_t DbOpened;
extern int16_t DbReadOnly;
extern std::string DbWorkCopyPath;
extern int16_t RecogEngineState;
extern KpDbFoldFld DbTestFoldFld;

// The workspace of MainDb: its transactions cover every database the card program opens in it.
kv::dao::Workspace& KpDB_Workspace();

// ---- Opening and closing -------------------------------------------------------------------------
// 0 loaded; 1 no path (messages shown); -1 / -10 a failed step, the number in DbLastError.
int16_t KpDB_Open(KpDbBase& base, KpDbFoldFld& view, std::string& path, bool readOnly);
// 0 and the settled path written back; 1 no path.
int16_t KpDB_SetDBPath(std::string& path);
// 0 and the chosen path; 1 cancelled; -1 failure.
int16_t KpDB_OpenDialog(const std::string& fileName, const std::string& startPath, std::string& chosen);
// 0, or -10 when a closing step failed (every step is still tried).
int16_t KpDB_Close(KpDbBase& base);
int16_t KpDB_RecogOpen(const std::string& cardDbPath);
std::string KpDB_UserDbPath(const std::string& path);

// The damaged file that Load_DB last gave up on; the folder step does not offer it again.
extern std::string DbDamagedPath;

// A free work-file name in the private temporary folder, "~kp" + hexadecimal counter + ext,
// created empty and exclusively with mode 0600. 0 and the path in ext; -1 no temporary folder.
// The counter starts at the time of day read as "hhnnss"; the names given out are deleted when
// the program ends.
int16_t GetWorkFileName(std::string& ext);
// The clock that seeds the counter: seconds since local midnight. An empty function restores the
// system clock (tests set a fixed one).
void KpDB_SetWorkFileClock(std::function<int32_t()> secondsOfDay);

// ---- Transactions and reporting ------------------------------------------------------------------
int16_t KpDB_BeginTrans(KpDbBase& base);
int16_t KpDB_CommitTrans(KpDbBase& base);
int16_t KpDB_Rollback(KpDbBase& base);
// 0 stored; 1 duplicate key (record stays pending); -10 other failure (record stays pending).
int16_t KpDB_RecUpdate(kv::dao::Recordset& rs);
// Mode 1 reports a failed change, any other mode a failed read. 0, or -1 when reporting failed.
int16_t KpDB_ErrMsg(int16_t mode, int16_t status, int16_t engineNumber, const std::string& procName, int16_t place);

// Engine numbers grouped as the messages group them.
bool KpDB_IsDiskFull(int number);
bool KpDB_IsOutOfMemory(int number);
