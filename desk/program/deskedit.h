#pragma once
// The desk's document edits and its one-level undo. Every edit of the paper view (copy, delete,
// group, ungroup, pick out, deskew, despeckle, rename) leaves its tiles marked and one pending
// record; the next command commits it (files deleted for good, copies entered in the layout
// file, backups discarded) and command 40019 undoes it (the documents put back from backups made
// before the edit). Display-free: tiles, windows and messages go through DeskPaper and its host.

#include "desk/Q7rmmenv/q7rmmenv.h"
#include "desk/program/deskfolder.h"
#include "platform/fileops/fileops.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvraman {

// Kinds of the pending record.
inline constexpr uint32_t kUndoNone = 0;
inline constexpr uint32_t kUndoCopy = 0x1;
inline constexpr uint32_t kUndoDelete = 0x2;
inline constexpr uint32_t kUndoDropCopy = 0x40;     // recorded, not undone
inline constexpr uint32_t kUndoGroup = 0x100;
inline constexpr uint32_t kUndoUngroup = 0x200;
inline constexpr uint32_t kUndoPickOut = 0x400;
inline constexpr uint32_t kUndoDropMove = 0x810;    // recorded, not undone
inline constexpr uint32_t kUndoDrawerDelete = 0x4000;
inline constexpr uint32_t kUndoFolderRename = 0x10000;
inline constexpr uint32_t kUndoDocumentRename = 0x20000;
inline constexpr uint32_t kUndoDeskew = 0x100000;
inline constexpr uint32_t kUndoDespeckle = 0x200000;

// Marks of the tile state word the edits leave until commit or undo.
inline constexpr uint32_t kMarkCopy = 0x200;
inline constexpr uint32_t kMarkDeleted = 0x100;
inline constexpr uint32_t kMarkGroupBase = 0x400;
inline constexpr uint32_t kMarkGroupNew = 0x800;
inline constexpr uint32_t kMarkSplit = 0x1000;
inline constexpr uint32_t kMarkDeskewed = 0x1000000;
inline constexpr uint32_t kMarkDespeckled = 0x2000000;

inline constexpr int kMsgNameTooLong = 4910; // with the allowed name length
inline constexpr int kMsgPathTooLongDrop = 772; // a drop target path of more than 220 characters
inline constexpr int kMsgGroupFailed = 4871;
inline constexpr int kMsgUngroupFailed = 4874;
inline constexpr int kMsgPickOutFailed = 4877;
inline constexpr int kMsgDeskewFailed = 5635;
inline constexpr int kMsgDespeckleFailed = 5638;

// Rotation codes of commands 40023-40028 and of the library's page rotation.
inline constexpr int kRotateLeft = 0, kRotateHalf = 1, kRotateRight = 2;

struct BackupEntry {
    std::string original; // the document
    std::string backup;   // its copy in the backup folder ("~gr*.tmp"), companion folder beside
};

struct PendingUndo {
    uint32_t kind = kUndoNone;
    int32_t count = 0;
    SIZE savedExtent{0, 0};
    const void* treeItem = nullptr; // the renamed folder's tree item
    std::string pathA;              // renames: the new path
    std::string pathB;              // renames: the old path
    // A folder deleted to the trash: where each item now lies.
    std::vector<kv::fileops::TrashItem> trashed;
    // Drops on a tree folder (kinds 0x40, 0x810): where the items went.
    std::vector<std::string> files;
};

// The document library's entries the edits call; tests replace one to inject a failure. The page
// kind (1: a black-and-white page) and the correction (deskew 0, despeckle 1) work on the page's
// image file with the deskew library.
struct DeskEditLibrary {
    std::function<int(const char*, const char*)> copy;
    std::function<int(const char*, int, const char*)> group;
    std::function<int(const char*, int, const char*)> groupOnto;
    std::function<int(const char*, int*, char**)> ungroup;
    std::function<int(const char*, int, char*)> pickUp;
    std::function<int(const char*, const char*)> rename;
    std::function<int(const char*, int)> pageKind;       // the page's 16-bit kind, negative on failure
    std::function<int(const char*, int, int)> correct;   // (document, page, 0 deskew / 1 despeckle)
    std::function<int(const char*, int, int)> rotate;    // (document, page, kRotate*)
    static DeskEditLibrary standard();
};

// The name a rename may take: 0 when `nameLength` fits a folder path of `folderLength`
// characters, else the allowed length message 4910 shows.
int renameRefusal(int folderLength, int nameLength, int currentNameLength);

// MakeCopyName: base + "_1.htm", "_2.htm" ... the first that does not exist.
std::string makeCopyName(const std::string& documentPath);

class DeskEdits {
public:
    DeskEdits(DeskPaper& paper, DeskPaperHost& host, std::string backupBase,
              DeskEditLibrary library = DeskEditLibrary::standard());
    ~DeskEdits();

    // The tree's part in folder-rename undo: rename the item's folder back; true on success.
    std::function<bool(const void* treeItem, const std::string& from, const std::string& to)> renameFolderBack;

    int CommitPending();
    void Undo();
    int RecordRename(uint32_t flags, const std::string& pathA, const std::string& pathB, const void* treeItem);
    // Commits, then deletes the folder to the trash and records it (kind 0x4000). An item that
    // cannot go to the trash is left where it is: false.
    bool DeleteFolderToTrash(const std::string& folder);
    // The tree's folder delete: to the trash, or for good when `permanent` (Shift held) or when
    // no trash can take it; a delete for good happens only when `confirm` answers true.
    // 0 done, 1 declined, -1 failed.
    int DeleteFolder(const std::string& folder, bool permanent, const std::function<bool()>& confirm);
    // Files, documents or folders dropped on a folder of the tree (move or copy), or on the
    // tree's trash entry (`target` empty: to the trash, or for good when `forGood`, confirmed
    // first). Items that lie in the trash are restored into the folder under their own names.
    // The paper forgets documents moved out of the shown folder; with `recordUndo` the drop is
    // recorded (0x810 move, 0x40 copy, 0x4000 to the trash). 0 done, -1 refused or failed.
    int DropOntoFolder(const std::vector<std::string>& items, const std::string& target, bool move, bool forGood,
                       bool recordUndo, const std::function<bool()>& confirmForGood = {});
    // ShowPageInfo: the record of the first selected document's shown page. 0 filled; 1 nothing
    // to show (no selection, or its document is gone); negative: the failure was reported.
    int PageInformation(KVRA_PAGEINFO& out);
    // Closing: commit, then remove the backup folders.
    void Close();

    void DuplicateSelected();                    // copy: +5,+5
    int CopySelectedTo(POINT offset);            // copy by dragging: 1 when all were copied
    void DeleteSelected();                       // after the caller's confirmation
    void GroupSelected();
    void GroupOnto(DeskTile& target);
    void UngroupSelected();
    void PickOutSelected() { pickOut(POINT{5, 5}); }
    void PickOutTo(POINT offset) { pickOut(offset); }
    void DeskewSelected() { correctSelected(0); }
    void DespeckleSelected() { correctSelected(1); }
    // The shown page, or every page, of each selected document turned; no undo record. A
    // failure ends the command at that document with its message. True when all were turned.
    bool RotateCurrentPage(int rotation) { return rotateSelected(rotation, false); }
    bool RotateAllPages(int rotation) { return rotateSelected(rotation, true); }
    // EndRename with commit: 0 done (or nothing to do), else the rename stays open.
    int RenameDocument(DeskTile& tile, const std::string& newName);

    const PendingUndo& pending() const { return m_pending; }
    const std::vector<BackupEntry>& backups() const { return m_backups; }
    const std::string& backupFolder() const { return m_backupFolder; }
    bool busy() const { return m_busy; }

private:
    std::vector<DeskTile*> selectedTiles(bool needFile, bool multiPage) const;
    DeskTile* makeTile(const std::string& path, POINT topLeft, uint32_t marks);
    void finishEdit();
    void libraryFailure(int rc, int message, const char* function, const std::string& file);
    bool startBackup();
    bool backUp(const std::string& documentPath, int message);
    bool restoreEntry(const BackupEntry& entry);
    bool RestoreBackup();
    void DiscardBackup();
    void removeDocument(const std::string& path);
    void group(DeskTile* target);
    void pickOut(POINT offset);
    void correctSelected(int mode);
    bool rotateSelected(int rotation, bool allPages);
    int copySelected(POINT offset, bool byDrag);

    DeskPaper& m_paper;
    DeskPaperHost& m_host;
    std::string m_backupBase;
    DeskEditLibrary m_lib;
    PendingUndo m_pending;
    std::string m_backupFolder;
    std::vector<BackupEntry> m_backups;
    bool m_busy = false;
};

} // namespace kvraman
