#pragma once
// Card image file names (face, back side, recognition result beside the card database) and the
// deletion of a card's image files, which waits for the outermost transaction to commit.

#include "card/database/kpdb_names.h"

#include <cstdint>
#include <string>

struct KpDbBase;
namespace kv::dao {
class Workspace;
}

// The folder of the open card database (CardDbPath up to its last "/") + GetImageFileName.
std::string GetImageFullPath(int32_t cardId);

// Deletes the image files of one card: folder (ending in "/") + image name, and, when the name
// ends in ".tif" or ".tiff", its back side and recognition result. Missing files are passed over. Inside a
// transaction of the database's workspace the deletion waits until the outermost transaction
// has committed; a rollback of the transaction that asked for it keeps the files.
void KpDB_ImgFilesDelete(KpDbBase& db, const std::string& folder, const std::string& imageName);

// A card store moves the card's face or back image aside as "<name>.kbk" before it writes the
// new one, and deletes it once the store has committed. A program killed in between leaves the
// card without that image: this puts every such image of the database's cards back under its
// name where the card has no file of that name (a file there is left as it is, and so is the
// ".kbk" beside it). Called when the database has been opened writable; the number put back.
int KpDB_ImgBackupsRecover(KpDbBase& db);

// Transaction boundaries, called after the workspace has changed its level.
void KpDB_ImgFilesCommitted(kv::dao::Workspace* ws);
void KpDB_ImgFilesRolledBack(kv::dao::Workspace* ws);
// Drops every deletion still waiting in ws (its transactions were abandoned).
void KpDB_ImgFilesForget(kv::dao::Workspace* ws);
// Deletions still waiting (for tests and diagnostics).
size_t KpDB_ImgFilesPending();
