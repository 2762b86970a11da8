#pragma once
// The one undoable file operation of the folder views, kept in the undo files of the temporary
// folder: "FILEOPE.INI" for copies, moves, trash, renames, rotations, halftone, new folders, deskew and
// dust removal,
// "GROUPINFO.INI" for grouping, ungrouping and taking out pages. Writing a new record removes the
// other file, so at most one operation is ever waiting to be undone. No Qt here.

#include <filesystem>
#include <string>
#include <vector>

namespace kvessa {

enum class UndoKind {
    None = 0,
    Copy = 1,
    Move = 2,
    Trash = 3,
    Rename = 4,
    Rotate = 5,
    Halftone = 6,
    NewFolder = 7,
    Group = 8,
    Ungroup = 9,
    TakeOut = 10,
    Deskew = 11,
    Dust = 12,
};

struct UndoItem {
    std::string source;       // where the file was before the operation
    std::string destination;  // where it is now (copy, move, trash, rename, halftone's new file)
    std::string backup;       // its content before the operation (rotate, halftone, group members)
};

struct UndoRecord {
    UndoKind kind = UndoKind::None;
    std::vector<UndoItem> items;
    // The program session that can undo it, for the page-level operations whose undo needs what
    // that session keeps in memory (thumbnails and keyword rows of every page); empty otherwise.
    std::string session;
};

// The folder that holds the undo files (the private temporary folder).
std::filesystem::path undoFileFolder();
std::filesystem::path undoFilePath(UndoKind kind);

// Writes the record (UndoKind::None clears both files). False when it could not be written.
// The record it replaces can no longer be undone: the backups it held and the new one does not
// name are deleted once the new record is written.
bool writeUndoRecord(const UndoRecord& record);
// At a program's start: a record that no session of this program can undo any more (a page-level
// operation of a session that has ended) is cleared with its backups, and the filing backups of
// the undo folder that the remaining record does not name are deleted (an interrupted operation's,
// or a record lost with the temporary folder), and so are the pieces a killed ungrouping made
// beside a source it left whole. `session` is the starting session's name.
void sweepUndoFolder(const std::string& session);
// The record waiting, or kind None.
UndoRecord readUndoRecord();

// What the host's undo item says for the record ("" for none).
std::string undoCaption(const UndoRecord& record);

} // namespace kvessa
