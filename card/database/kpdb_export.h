#pragma once
// Export of cards into another card database: every exported card becomes a new card of the
// target (new id, one given folder, data fields and image files copied). Also the sorted walk
// over all cards that the output files use, and the Outlook program test of the linked
// application.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dao/dao.h"

struct KpDbBase;

// True when path names the open card database file, under any spelling (relative, "./", a
// symbolic link, another hard link). The export commands refuse such a target (message 2912).
bool Exp_KpDB_IsOpenDb(const std::string& path);

// Opens (exclusively) and, for an older layout, upgrades the target in ws. 0; the layout
// check's negative code or the upgrade's status; -10 with DbLastError (3045 for the open card
// database itself). Nothing stays open after a failure.
int16_t Exp_KpDB_Open(KpDbBase& target, const std::string& path, kv::dao::Workspace& ws);
// 0; -10 when a closing step failed (every step is still tried).
int16_t Exp_KpDB_Close(KpDbBase& target);
// mode 0: the main window's card (1 exported, 0 nothing, -1 failed); other modes: every card of
// the output list (the number exported, -1 failed). folder: the target database's folder.
int16_t Exp_KpDB_Export(KpDbBase& target, const std::string& key, const std::string& folder, KpDbBase& source,
                        int16_t mode);
int16_t Exp_KpDB_DataAddNew(KpDbBase& target, const std::string& key, const std::string& folder, KpDbBase& source,
                            int32_t& cardId);
// A new card in the folder of key: 0 when it is the current record after the add, 1 when it is
// not, else the failure. fill, when given, sets the card's own fields in the new row before it is
// written (one write of the card instead of an add and an edit); its error cancels the add and is
// returned. An id is never given whose image file name the folder holds: imageTaken, when given,
// says whether it holds a name (for a caller that lists the folder once for many cards);
// without it the folder is looked at for each id tried.
int16_t Exp_KpDB_AddCard(KpDbBase& target, int32_t& cardId, const std::string& key, const std::string& folder,
                         std::string& facePath, int16_t imageFlag,
                         const std::function<int16_t(kv::dao::Recordset&)>& fill = {},
                         const std::function<bool(const std::string& imageName)>& imageTaken = {});
// 0 found (RsCard on it); 1 not found; -1 tables not loaded; -10.
int16_t KpDB_FindCardId(KpDbBase& db, int32_t cardId, std::string& image);
// Cards filed exactly in the folder of key; 0 also on any failure.
int32_t Exp_KpDB_FoldCount(KpDbBase& db, const std::string& key);
int16_t Exp_KpDB_CopyFields(kv::dao::Recordset& target, kv::dao::Recordset& source);
int16_t Exp_KpDB_OpenSorted(int16_t& sortMode, std::unique_ptr<kv::dao::Recordset>& out);
bool Exp_IsOutlookExe(const std::string& path);
