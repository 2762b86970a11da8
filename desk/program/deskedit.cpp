/*
 * Carries out the edits made on the documents of a desk: copy, delete, group, ungroup, pick out,
 * deskew, despeckle, rotate, rename and drops onto a folder. An edit first commits the operation
 * still pending; most of them then change files or tile marks and leave a record in m_pending.
 * CommitPending makes that record final, while Undo walks the same tiles and reverses it. Edits
 * that rewrite documents copy them to a backup folder beforehand, and the tile marks tell commit
 * and undo which tiles are hidden sources and which were newly made.
 */
#include "desk/program/deskedit.h"

#include "desk/program/kvrashellutil.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "imaging/family/V7azovur/v7azovur.h"
#include "platform/fileops/shellop.h"
#include "platform/imagekit/imagekit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kvraman {

namespace fs = std::filesystem;
namespace fo = kv::fileops;

namespace {

bool deskEditExists(const std::string& path)
{
    // symlink_status doesn't follow links, so a link whose target is gone still counts as
    // existing. An error while looking yields an unknown status, which exists() turns into false
    // rather than an exception.
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string deskEditCompanionOf(const std::string& path)
{
    return CKvraShellUtil::CompanionFolder(path);
}

// Puts a trashed entry back (at `to`, or where it came from). A document's folder of pages comes
// back with its document (the trash brings it along): an entry already gone from the trash when
// its turn comes is back, not lost.
bool deskEditRestore(const fo::TrashItem& item, const fs::path& to = {})
{
    // An entry missing from the trash counts as restored only if something stands at its
    // destination; otherwise the caller hears of the failure. The order in which a document and
    // its companion folder are listed therefore doesn't matter.
    if (!deskEditExists(item.trashedPath.string()))
        return deskEditExists((to.empty() ? item.originalPath : to).string());
    return fo::restoreFromTrash(item, to).has_value();
}

bool deskEditFill(char* slot, const std::string& path)
{
    // The slots are 260 bytes including the terminating zero, so the longest path that fits has
    // 259 characters. On refusal the slot is left as it was.
    if (path.size() >= 260) return false;
    std::memcpy(slot, path.c_str(), path.size() + 1);
    return true;
}

// The page's image file in the document's companion folder; empty when it cannot be read.
std::string deskEditPageFile(const char* document, int page)
{
    char file[260] = {};
    // The library gives a file name without its folder, so the companion folder is put in front of
    // it here.
    if (Mof_GetPageInf(document, page, file, nullptr) != 0) return {};
    return CKvraShellUtil::CompanionFolder(document) + "/" + file;
}

// Kind 1 is a black-and-white page: the pages deskew and despeckle work on.
int deskEditPageKind(const char* document, int page)
{
    // Returns 1 for one bit per pixel, 2 for any other depth and -1 when the page's file or its
    // information can't be read. correctSelected skips pages of kind 2 and stops at a negative
    // result.
    const std::string file = deskEditPageFile(document, page);
    if (file.empty()) return -1;
    auto info = kv::imagekit::fileInfo(file, 1);
    if (!info) return -1;
    return info->bits == 1 ? 1 : 2;
}

// The page file straightened (mode 0) or cleared of specks (mode 1), written beside the page and
// renamed over it, then the page's thumbnail made anew.
int deskEditCorrect(const char* document, int page, int mode)
{
    // Results follow the scheme libraryFailure expects: -1 when the page can't be read or written
    // back, -2 when the bitmap doesn't suit the operation or the operation itself fails, 0 on
    // success. Until replaceFile succeeds the page file is untouched.
    const std::string file = deskEditPageFile(document, page);
    if (file.empty()) return -1;
    auto info = kv::imagekit::fileInfo(file, 1);
    auto dib = kv::imagekit::loadPage(file, 1);
    // The size is checked before the header is copied out of the buffer, since a shorter buffer
    // would be read past its end.
    if (!info || !dib || dib->size() < sizeof(BITMAPINFOHEADER)) return -1;
    BITMAPINFOHEADER header{};
    std::memcpy(&header, dib->data(), sizeof header);
    if (header.biBitCount != 1 || header.biWidth <= 0 || header.biHeight == 0) return -2;
    // In a DIB a zero biClrUsed means the full palette for the bit depth, which is two entries at
    // one bit per pixel. With a 40-byte header and two 4-byte entries the pixels start at offset
    // 48.
    const std::size_t colours = header.biClrUsed ? header.biClrUsed : 2;
    const std::size_t bitsAt = header.biSize + colours * 4;
    // A negative height marks a DIB stored top row first. The sizes below need the magnitude,
    // while the sign stays in the header so that the row order can be kept when the result is
    // built.
    const int width = header.biWidth, height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // DIB rows are padded to whole 32-bit units. A row 33 pixels wide needs (33 + 31) / 32 = 2
    // units, so 8 bytes; one 32 pixels wide needs 4.
    const int stride = ((width + 31) / 32) * 4;
    // The library routines get a bare pointer and dimensions, so the buffer must really hold every
    // row. At 33 by 100 pixels with the pixels at offset 48, that is 48 + 8 * 100 = 848 bytes. The
    // size_t cast keeps the product from being worked out in int.
    if (dib->size() < bitsAt + std::size_t(stride) * height) return -1;
    // Looks at the first byte of palette entry 0, its blue part: non-zero gives polarity 1, zero
    // gives 0. Both routines receive this, because a 1-bit picture may store its light colour
    // under either index.
    const int polarity = (*dib)[header.biSize] != 0 ? 1 : 0;
    std::vector<uint8_t> result;
    if (mode == 1) {
        // DeSpeck works on the pixels in place and the dimensions don't change, so the loaded DIB
        // with its header and palette can be moved into the result as it is.
        if (DeSpeck(dib->data() + bitsAt, width, height, stride, polarity) != 0) return -2;
        result = std::move(*dib);
    } else {
        // A straightened picture can come out larger than its source, so the canvas is given twice
        // the source's bytes. DeSkew reports the actual width, height and stride separately.
        std::vector<uint8_t> canvas(std::size_t(stride) * height * 2);
        int outWidth = 0, outHeight = 0, outStride = 0;
        double angle = 0;
        if (DeSkew(dib->data() + bitsAt, width, height, stride, canvas.data(), &outWidth, &outHeight, &outStride, &angle,
                   polarity) != 0)
            return -2;
        header.biWidth = outWidth;
        // The row order of the source is kept: if its height was negative, the new one is negated
        // as well, otherwise the picture would be saved upside down.
        header.biHeight = header.biHeight < 0 ? -outHeight : outHeight;
        header.biSizeImage = DWORD(outStride) * DWORD(outHeight);
        // The result is put together in three steps: the old header and palette are copied, the
        // header is overwritten with the new dimensions, and the pixels are appended. Copying up
        // to bitsAt keeps the palette and any header bytes beyond the basic structure.
        result.assign(dib->begin(), dib->begin() + std::ptrdiff_t(bitsAt));
        std::memcpy(result.data(), &header, sizeof header);
        result.insert(result.end(), canvas.begin(), canvas.begin() + std::ptrdiff_t(header.biSizeImage));
    }
    // The temporary file is made in the page's own folder, so that replacing the page is a rename
    // within one folder and a failed save never touches the page itself.
    auto staged = fo::uniqueTempName(std::filesystem::path(file).parent_path(), "~ds");
    if (!staged) return -1;
    kv::imagekit::SaveOptions options;
    // The page is saved in the format it was read from, because it keeps its name and the document
    // goes on referring to it.
    options.format = info->format;
    if (!kv::imagekit::savePage(*staged, result, options) || !fo::replaceFile(file, *staged)) {
        (void)fo::removeFile(*staged);
        return -1;
    }
    (void)Mof_UpdateFile(document, page);
    return 0;
}

} // namespace

// Fills the table of operations with the document library's functions, except pageKind and
// correct, which are the helpers above. DeskEdits calls the library's edits through this table, so
// another table can be passed to its constructor. An empty slot is treated at the call as a failed
// operation, mostly with the code -4.
DeskEditLibrary DeskEditLibrary::standard()
{
    DeskEditLibrary lib;
    lib.copy = Mof_CopyMof;
    lib.group = Mof_EditGroup;
    lib.groupOnto = Mof_EditGroupDD;
    lib.ungroup = Mof_EditUnGroup;
    lib.pickUp = Mof_EditPickup;
    lib.rename = Mof_RenameMof;
    lib.pageKind = deskEditPageKind;
    lib.correct = deskEditCorrect;
    lib.rotate = Mof_EditRotate;
    return lib;
}

// Returns 0 when the new name is acceptable, otherwise the number of characters to name in the
// message. The estimate of the extra length is twice the name plus 18, or the name plus 25 for
// names of up to 7 characters, and folder plus estimate may reach 255. In a folder of 200
// characters a name of 18 gives 254 and passes, while one of 19 gives 256 and is refused.
int renameRefusal(int folderLength, int nameLength, int currentNameLength)
{
    const int estimate = nameLength > 7 ? 2 * nameLength + 18 : nameLength + 25;
    if (folderLength + estimate <= 255) return 0;
    // Solves the estimate for the name length. For a folder of 224 to 237 characters the
    // short-name formula applies: 225 leaves 230 - 225 = 5, and 225 + 5 + 25 is exactly 255. For a
    // folder of 200 the other branch gives (237 - 200) / 2 = 18. The result can be negative for
    // long folders.
    int allowed = (folderLength >= 224 && folderLength <= 237) ? 230 - folderLength : (237 - folderLength) / 2;
    // The limit reported is never below the length of the name the document already has, even
    // where the calculation gives less.
    return std::max(allowed, currentNameLength);
}

// Numbers upward from 1 until a name is free: "/d/a.htm" gives "/d/a_1.htm", or "/d/a_2.htm" if
// that one exists. Copying "a_1.htm" gives "a_1_1.htm", as an earlier suffix isn't recognised. The
// name is not reserved, so it should be used at once.
std::string makeCopyName(const std::string& documentPath)
{
    const std::size_t slash = documentPath.rfind('/');
    const std::size_t dot = documentPath.rfind('.');
    // A dot counts as the start of an extension only after the last slash. For "/d.x/a" the dot
    // belongs to the folder, and the whole path becomes the base.
    const std::string base =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? documentPath.substr(0, dot) : documentPath;
    for (int n = 1;; ++n) {
        std::string candidate = base + "_" + std::to_string(n) + ".htm";
        if (!deskEditExists(candidate)) return candidate;
    }
}

DeskEdits::DeskEdits(DeskPaper& paper, DeskPaperHost& host, std::string backupBase, DeskEditLibrary library)
    : m_paper(paper), m_host(host), m_backupBase(std::move(backupBase)), m_lib(std::move(library))
{
}

DeskEdits::~DeskEdits() = default;

// Collects the selected tiles in list order into a vector of their own, so callers can change the
// selection and add tiles while walking it. The pointers refer to the list's own tiles and must
// not be used after RemoveTile. needFile leaves out tiles whose document is missing from disk, and
// multiPage those with a single page.
std::vector<DeskTile*> DeskEdits::selectedTiles(bool needFile, bool multiPage) const
{
    std::vector<DeskTile*> out;
    CKvraDeskNameList& list = m_paper.list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list.at(i).selected) continue;
        DeskTile& tile = list.tile(i);
        if (needFile && !deskEditExists(m_paper.documentPath(tile))) continue;
        if (multiPage && tile.pageCount <= 1) continue;
        out.push_back(&tile);
    }
    return out;
}

// Makes a tile for the document and moves it to topLeft, keeping the size CreateTile gave it. The
// marks are set before placeWindow so the window is placed for the tile's final state. On null
// nothing has been added here, and the caller has to take back its own file changes.
DeskTile* DeskEdits::makeTile(const std::string& path, POINT topLeft, uint32_t marks)
{
    DeskTile* tile = m_paper.CreateTile(path, 1);
    if (!tile) return nullptr;
    const int32_t w = tile->width(), h = tile->height();
    tile->rect = RECT{topLeft.x, topLeft.y, topLeft.x + w, topLeft.y + h};
    tile->state |= marks;
    m_host.placeWindow(*tile);
    return tile;
}

// Closing step shared by the edits, by commit and by undo: with tiles added, hidden or removed,
// the extent and the position for the next tile are worked out again before repainting.
void DeskEdits::finishEdit()
{
    recalcExtent(m_paper.mutableLayout(), m_paper.list());
    recalcNextPosition(m_paper.mutableLayout(), m_paper.list());
    m_host.repaint();
}

// The document library's results: -3 the document is broken, -1 it cannot be read, -2 the
// operation's own failure, others the function that failed.
void DeskEdits::libraryFailure(int rc, int message, const char* function, const std::string& file)
{
    // The -4 used for an empty slot in the operation table falls through to the last branch and is
    // reported with the function's name. The text in message is shown only for -2, where the
    // operation itself failed.
    if (rc == -3) m_host.message(kMsgDocumentBroken, file);
    else if (rc == -1) m_host.message(kMsgDocumentFailed, file);
    else if (rc == -2) m_host.message(message, function);
    else m_host.message(kMsgLibraryFailed, function);
}

// Deletes for good, not into the trash. Results are ignored, so it can also be used to clear up
// after an operation that may have made only the document or nothing at all.
void DeskEdits::removeDocument(const std::string& path)
{
    (void)fo::removeFile(path);
    (void)fo::removeTree(deskEditCompanionOf(path));
}

// ---- Backups --------------------------------------------------------------------------------

bool DeskEdits::startBackup()
{
    // Begins a fresh set of backups. One set exists at a time, so whatever was left of an earlier
    // one goes first; callers therefore commit the pending operation before coming here, as its
    // undo may depend on that set.
    DiscardBackup();
    char buffer[260] = {};
    if (!deskEditFill(buffer, m_backupBase + "/")) return false;
    if (CKvraShellUtil::MakeTempFolderName(buffer) != 0) return false;
    std::error_code ec;
    // create_directories also returns false when the folder is already there, without setting an
    // error. Only a false result together with an error counts as failure.
    if (!fs::create_directories(buffer, ec) && ec) return false;
    // Remembered only once the folder exists, so a failed start leaves m_backupFolder empty and
    // DiscardBackup has nothing to remove.
    m_backupFolder = buffer;
    return true;
}

bool DeskEdits::backUp(const std::string& documentPath, int message)
{
    // Copies the document and, if present, its companion folder into the backup folder. The
    // backup's companion is named by the same rule from the backup's own name, which lets
    // restoreEntry find it without storing a second path. An entry is recorded only when both
    // copies succeeded; a partial copy is deleted, and the user has already been told when false
    // is returned.
    auto name = fo::uniqueTempName(m_backupFolder, "~gr");
    if (!name) {
        m_host.message(message, "退避情報設定");
        return false;
    }
    const std::string backup = name->string();
    const std::string companion = deskEditCompanionOf(documentPath);
    bool ok = fo::copyFile(documentPath, backup, fo::Overwrite::Replace).has_value();
    if (ok && deskEditExists(companion))
        ok = fo::copyTree(companion, deskEditCompanionOf(backup), fo::Overwrite::Fail).has_value();
    if (!ok) {
        (void)fo::removeFile(backup);
        (void)fo::removeTree(deskEditCompanionOf(backup));
        m_host.message(message, "退避");
        return false;
    }
    m_backups.push_back(BackupEntry{documentPath, backup});
    return true;
}

// One document put back: the backup and its companion folder are copied beside the document
// first and renamed into place only when both copies are complete, so a copy that fails leaves
// the document as it is and the backup untouched.
bool DeskEdits::restoreEntry(const BackupEntry& entry)
{
    // The temporary name is made in the document's own folder, so that the final steps are renames
    // within one file system and need no further copying.
    const fs::path original(entry.original);
    auto stage = fo::uniqueTempName(original.parent_path(), "~rs");
    if (!stage) return false;
    const std::string stageFile = stage->string();
    const std::string stageFolder = deskEditCompanionOf(stageFile);
    const std::string backupCompanion = deskEditCompanionOf(entry.backup);
    const bool withCompanion = deskEditExists(backupCompanion);
    bool ok = fo::copyFile(entry.backup, stageFile, fo::Overwrite::Replace).has_value();
    if (ok && withCompanion) ok = fo::copyTree(backupCompanion, stageFolder, fo::Overwrite::Fail).has_value();
    if (!ok) {
        (void)fo::removeFile(stageFile);
        (void)fo::removeTree(stageFolder);
        return false;
    }
    // The present companion has to go before the rename, as a folder can't be renamed over one
    // that has contents. It goes even when the backup has no companion, since the document had
    // none when it was backed up.
    const std::string companion = deskEditCompanionOf(entry.original);
    (void)fo::removeTree(companion);
    std::error_code ec;
    // The folder is renamed first and the document last, so the document isn't put back if its
    // pages could not be. An error from the first rename skips the second.
    if (withCompanion) fs::rename(stageFolder, companion, ec);
    if (!ec) fs::rename(stageFile, entry.original, ec);
    return !ec;
}

bool DeskEdits::RestoreBackup()
{
    // With no entries there is nothing to put back and the result is success. When every document
    // is restored the backup folder is deleted.
    if (m_backups.empty()) return true;
    bool ok = true;
    // restoreEntry stands to the left of &&, so every document is tried even after one has failed.
    // The other way round, the first failure would skip the rest.
    for (const BackupEntry& entry : m_backups) ok = restoreEntry(entry) && ok;
    if (!ok) {
        // Nothing of the backup goes while a document could not be put back from it.
        m_host.box("退避したファイルから元に戻せませんでした。\n退避先: " + m_backupFolder);
        // The folder stays on disk for the user, who has just been shown its path. Clearing
        // m_backupFolder is what protects it: a later DiscardBackup would otherwise delete it.
        m_backups.clear();
        m_backupFolder.clear();
        return false;
    }
    DiscardBackup();
    return true;
}

void DeskEdits::DiscardBackup()
{
    if (!m_backupFolder.empty()) (void)fo::removeTree(m_backupFolder);
    m_backupFolder.clear();
    m_backups.clear();
}

// ---- Commit and undo ------------------------------------------------------------------------

int DeskEdits::CommitPending()
{
    // Makes the pending operation final, after which it can't be undone. What an edit held back
    // happens now: hidden documents are deleted, layout entries written, marks cleared and backups
    // dropped. With nothing pending it returns at once, so edits may call it unconditionally.
    if (m_pending.kind == kUndoNone) return 1;
    // For these kinds the files are already where they belong and no tile carries a mark, so
    // dropping the record is all that is left to do.
    if (m_pending.kind == kUndoFolderRename || m_pending.kind == kUndoDrawerDelete || m_pending.kind == kUndoDropMove ||
        m_pending.kind == kUndoDropCopy) {
        m_pending = PendingUndo{};
        return 1;
    }
    m_busy = true;
    CKvraDeskNameList& list = m_paper.list();
    const uint32_t kind = m_pending.kind;
    // Tiles to be removed are gathered first and taken out after the loop. Removing them at once
    // would shift the indexes the loop is walking.
    std::vector<DeskTile*> gone;
    for (std::size_t i = 0; i < list.size(); ++i) {
        DeskTile& tile = list.tile(i);
        const std::string path = m_paper.documentPath(tile);
        switch (kind) {
        case kUndoCopy:
            if (tile.state & kMarkCopy) {
                tile.state &= ~kMarkCopy;
                // A copy gets its layout entry only here. If it is undone instead, no entry has to
                // be taken back.
                CKvraShellUtil::AddLayoutEntry(path, tile.rect.left, tile.rect.top, tile.rect.right, tile.rect.bottom);
            }
            break;
        case kUndoDelete:
            if (tile.state & kMarkDeleted) {
                // DeleteSelected only hid the tile; this is where the document and its pages leave
                // the disk.
                removeDocument(path);
                CKvraShellUtil::RemoveLayoutEntry(path);
                gone.push_back(&tile);
            }
            break;
        case kUndoGroup:
            // Grouping leaves three sorts of tile: 0x802 is the newly made tile, 0x401 the hidden
            // base and 0x801 a hidden member. The made tile has the same path as the base, so its
            // layout entry is set anew, and the base's tile is dropped without touching the file.
            if ((tile.state & 0x802) == 0x802) {
                tile.state &= ~kMarkGroupNew;
                CKvraShellUtil::SetLayoutEntry(path, tile.rect.left, tile.rect.top, tile.rect.right, tile.rect.bottom);
            } else if ((tile.state & 0x401) == 0x401) {
                gone.push_back(&tile);
            } else if ((tile.state & 0x801) == 0x801) {
                // The library copies the members' pages into the base and leaves the members as
                // they were; grouped, they are gone from the desk, so they go at commit.
                removeDocument(path);
                CKvraShellUtil::RemoveLayoutEntry(path);
                gone.push_back(&tile);
            }
            break;
        case kUndoUngroup:
        case kUndoPickOut:
            // Here 0x1002 marks the tiles the edit made and 0x1001 the hidden sources. In a
            // pick-out one made tile keeps the source's path, so entries are set rather than added
            // and the source's entry isn't removed.
            if ((tile.state & 0x1002) == 0x1002) {
                tile.state &= ~(kMarkSplit | 0x100000u);
                if (kind == kUndoUngroup)
                    CKvraShellUtil::AddLayoutEntry(path, tile.rect.left, tile.rect.top, tile.rect.right, tile.rect.bottom);
                else
                    CKvraShellUtil::SetLayoutEntry(path, tile.rect.left, tile.rect.top, tile.rect.right, tile.rect.bottom);
            } else if ((tile.state & 0x1001) == 0x1001) {
                if (kind == kUndoUngroup) CKvraShellUtil::RemoveLayoutEntry(path);
                gone.push_back(&tile);
            }
            break;
        case kUndoDeskew:
        case kUndoDespeckle:
            tile.state &= ~(kind == kUndoDeskew ? kMarkDeskewed : kMarkDespeckled);
            break;
        default:
            break;
        }
    }
    for (DeskTile* tile : gone) list.RemoveTile(tile);
    // These kinds were started with startBackup. Once they are final, the copies have no further
    // use.
    if (kind == kUndoGroup || kind == kUndoUngroup || kind == kUndoPickOut || kind == kUndoDeskew ||
        kind == kUndoDespeckle)
        DiscardBackup();
    list.SortByPosition();
    m_pending = PendingUndo{};
    m_busy = false;
    finishEdit();
    return 1;
}

// Records a rename that has already taken place. pathA is the present path and pathB the one to go
// back to, so Undo renames from A to B. The tree item is kept only for folders, where it is handed
// back to renameFolderBack.
int DeskEdits::RecordRename(uint32_t flags, const std::string& pathA, const std::string& pathB, const void* treeItem)
{
    CommitPending();
    m_pending = PendingUndo{};
    m_pending.count = 1;
    m_pending.kind = (flags & kUndoFolderRename) ? kUndoFolderRename : kUndoDocumentRename;
    m_pending.treeItem = m_pending.kind == kUndoFolderRename ? treeItem : nullptr;
    m_pending.pathA = pathA;
    m_pending.pathB = pathB;
    return 1;
}

// Reverses the pending operation in a fixed order: tiles first, then files from the backup, then
// renames and trash entries by kind. The record is cleared at the end whether or not the files
// could be put back, so an undo isn't offered twice.
void DeskEdits::Undo()
{
    CKvraDeskNameList& list = m_paper.list();
    const uint32_t kind = m_pending.kind;
    m_busy = true;
    auto isBackedUp = [&](const std::string& path) {
        return std::any_of(m_backups.begin(), m_backups.end(),
                           [&](const BackupEntry& e) { return sameName(e.original, path); });
    };
    std::vector<DeskTile*> gone;
    for (std::size_t i = 0; i < list.size(); ++i) {
        DeskTile& tile = list.tile(i);
        const std::string path = m_paper.documentPath(tile);
        switch (kind) {
        case kUndoCopy:
            if (tile.state & kMarkCopy) {
                if (list.IsSelected(&tile)) {
                    removeDocument(path);
                    gone.push_back(&tile);
                } else {
                    // A copy deselected since then stays: it becomes an ordinary document.
                    tile.state &= ~kMarkCopy;
                    list.SetSelected(&tile, true);
                    CKvraShellUtil::AddLayoutEntry(path, tile.rect.left, tile.rect.top, tile.rect.right,
                                                   tile.rect.bottom);
                }
            }
            break;
        case kUndoDelete:
            if (tile.state & kMarkDeleted) {
                // The document never left the disk, so showing the tile again and selecting it is
                // the whole undo.
                tile.state = (tile.state & ~(kMarkDeleted | kTileInert)) | kTilePresent;
                list.SetSelected(&tile, true);
                m_host.placeWindow(tile);
            }
            break;
        case kUndoGroup:
        case kUndoUngroup:
        case kUndoPickOut: {
            const uint32_t made = kind == kUndoGroup ? 0x802u : 0x1002u;
            if ((tile.state & made) == made && !(tile.state & kTileInert)) {
                // A made document whose path is backed up is replaced by the restore instead.
                if (!isBackedUp(path)) removeDocument(path);
                gone.push_back(&tile);
            } else if ((tile.state & kTileInert) && (tile.state & (kMarkGroupBase | kMarkGroupNew | kMarkSplit))) {
                // A source the edit hid (0x401, 0x801, 0x1001): shown again as it was.
                tile.state = (tile.state & ~(kTileInert | kMarkGroupBase | kMarkGroupNew | kMarkSplit)) | kTilePresent;
                m_host.placeWindow(tile);
            }
            break;
        }
        case kUndoDeskew:
        case kUndoDespeckle: {
            const uint32_t mark = kind == kUndoDeskew ? kMarkDeskewed : kMarkDespeckled;
            tile.state &= ~mark;
            break;
        }
        default:
            break;
        }
    }
    for (DeskTile* tile : gone) list.RemoveTile(tile);
    // Done after the tiles are settled. RestoreBackup reports a failure itself, so its result
    // isn't needed here.
    if (kind == kUndoGroup || kind == kUndoUngroup || kind == kUndoPickOut || kind == kUndoDeskew ||
        kind == kUndoDespeckle)
        RestoreBackup();

    if (kind == kUndoFolderRename && !m_pending.pathA.empty() && !m_pending.pathB.empty()) {
        if (!renameFolderBack || !renameFolderBack(m_pending.treeItem, m_pending.pathA, m_pending.pathB))
            m_host.box("フォルダの変名を元に戻す処理に失敗しました。");
    }
    if (kind == kUndoDocumentRename && !m_pending.pathA.empty() && !m_pending.pathB.empty()) {
        DeskTile* tile = nullptr;
        for (std::size_t i = 0; i < list.size() && !tile; ++i)
            if (sameName(m_paper.documentPath(list.tile(i)), m_pending.pathA)) tile = &list.tile(i);
        // The time is read before the rename and set again on the new path, so that undoing a
        // rename doesn't make the document look freshly changed.
        auto before = fo::status(m_pending.pathA);
        // Without a tile for the present path the rename isn't attempted and counts as failed. The
        // branch for success can therefore use tile without checking it.
        const int rc = tile && m_lib.rename ? m_lib.rename(m_pending.pathA.c_str(), m_pending.pathB.c_str()) : -1;
        if (rc < 0) {
            m_host.box("ファイルの変名を元に戻す処理に失敗しました。");
        } else {
            std::string folder, name;
            CKvraShellUtil::SplitPath(m_pending.pathB, folder, name);
            tile->fileName = name;
            tile->displayName = displayNameOf(name);
            list.RenameItem(tile);
            CKvraShellUtil::RemoveLayoutEntry(m_pending.pathA);
            if (before) (void)fo::setModificationTime(m_pending.pathB, before->modified);
            CKvraShellUtil::AddLayoutEntry(m_pending.pathB, tile->rect.left, tile->rect.top, tile->rect.right,
                                           tile->rect.bottom);
            m_host.placeWindow(*tile);
        }
    }
    if (kind == kUndoDrawerDelete && !m_pending.trashed.empty()) {
        bool ok = true;
        // As with the backups, each entry is tried even if an earlier one failed, and one message
        // covers them all.
        for (const fo::TrashItem& item : m_pending.trashed) ok = deskEditRestore(item) && ok;
        if (!ok) m_host.box("引き出しの削除を元に戻す処理に失敗しました。");
    }
    m_pending = PendingUndo{};
    m_busy = false;
    finishEdit();
}

// Returns false without a message when the folder can't be moved, and leaves no record then;
// DeleteFolder uses that to offer deletion for good instead.
bool DeskEdits::DeleteFolderToTrash(const std::string& folder)
{
    CommitPending();
    auto item = fo::moveToTrash(folder);
    if (!item) return false;
    m_pending = PendingUndo{};
    m_pending.kind = kUndoDrawerDelete;
    m_pending.count = 1;
    m_pending.trashed.push_back(*item);
    return true;
}

// Returns 0 when the folder is gone, 1 when the user declined or no question could be asked, and
// -1 when deleting failed. Unless permanent is set the trash is tried first, and only if that
// fails is the user asked about deleting for good, which leaves no undo record.
int DeskEdits::DeleteFolder(const std::string& folder, bool permanent, const std::function<bool()>& confirm)
{
    CommitPending();
    if (!permanent && DeleteFolderToTrash(folder)) return 0;
    if (!confirm || !confirm()) return 1;
    return fo::removeTree(folder) ? 0 : -1;
}

// Handles three cases: an empty target is the trash, items lying in the trash are restored into
// the target, and other items are moved or copied there. It returns 0 on success and -1 on refusal
// or failure. If some items succeed when moving, copying or restoring, the result is still 0 and
// the record names just those.
int DeskEdits::DropOntoFolder(const std::vector<std::string>& items, const std::string& target, bool move, bool forGood,
                              bool recordUndo, const std::function<bool()>& confirmForGood)
{
    CommitPending();
    std::string folder = target;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.size() > 220) {
        m_host.message(kMsgPathTooLongDrop, folder);
        return -1;
    }
    // Items of the trash, by the path they have there.
    std::vector<fo::TrashItem> inTrash;
    if (auto listed = fo::listTrash()) {
        for (const fo::TrashItem& t : *listed)
            for (const std::string& item : items)
                if (sameName(t.trashedPath.string(), item)) inTrash.push_back(t);
        // A document went to the trash with its companion folder: it comes back with it, or its
        // pages would stay behind in the trash.
        const std::size_t dropped = inTrash.size();
        // The list grows inside this loop, so the number of dropped items is fixed beforehand and
        // elements are reached by index; an iterator would become invalid when push_back
        // reallocates. The none_of test keeps a companion from being listed twice when the user
        // dropped it along with its document.
        for (std::size_t i = 0; i < dropped; ++i) {
            const std::string companion = deskEditCompanionOf(inTrash[i].originalPath.string());
            if (companion == inTrash[i].originalPath.string()) continue;
            for (const fo::TrashItem& t : *listed)
                if (t.originalPath == companion &&
                    std::none_of(inTrash.begin(), inTrash.end(),
                                 [&](const fo::TrashItem& x) { return x.trashedPath == t.trashedPath; })) {
                    inTrash.push_back(t);
                    break;
                }
        }
    }
    const bool fromTrash = !inTrash.empty();
    std::vector<fs::path> existing;
    for (const std::string& item : items)
        if (deskEditExists(item)) existing.emplace_back(item);

    if (folder.empty()) {
        // The trash entry: items already there stay; others go to the trash, or for good.
        if (fromTrash) return 0;
        if (existing.empty()) return -1;
        // Deleting for good needs a confirmation; without a function to ask with, it is refused.
        if (forGood && (!confirmForGood || !confirmForGood())) return -1;
        fo::ShellRequest request;
        request.op = forGood ? fo::ShellOp::Delete : fo::ShellOp::Trash;
        request.sources = existing;
        // The one question that matters has been put above, so those raised during the operation
        // are answered with yes for all items.
        request.confirm = [](fo::ShellQuestion, const fs::path&, const fs::path&) { return fo::ShellAnswer::YesToAll; };
        const fo::ShellResult result = fo::runShellOperation(request);
        std::vector<fo::TrashItem> trashed;
        for (const fo::ShellItem& done : result.items) {
            if (done.outcome != fo::ItemOutcome::Done) continue;
            // Tiles are removed item by item for what was really done, so the tiles of failed
            // items stay on the desk.
            m_paper.list().RemoveByPath(m_paper.folder(), done.source.string());
            if (!forGood) {
                fo::TrashItem t;
                t.trashedPath = done.destination;
                t.infoPath = done.trashInfo;
                t.originalPath = done.source;
                trashed.push_back(t);
                if (!done.companion.empty()) {
                    fo::TrashItem c;
                    c.trashedPath = done.companion;
                    // The information file lies in the "info" folder beside the one holding the
                    // trashed files: for "T/files/x" it is "T/info/x.trashinfo". The companion
                    // needs an entry of its own so that undo can put it back too.
                    c.infoPath = done.companion.parent_path().parent_path() / "info" /
                                 (done.companion.filename().string() + ".trashinfo");
                    c.originalPath = deskEditCompanionOf(done.source.string());
                    trashed.push_back(c);
                }
            }
        }
        m_host.repaint();
        // Only what reached the trash is recorded. After deleting for good the list is empty, so
        // no undo is offered.
        if (recordUndo && !trashed.empty()) {
            m_pending = PendingUndo{};
            m_pending.kind = kUndoDrawerDelete;
            m_pending.count = int32_t(trashed.size());
            m_pending.trashed = std::move(trashed);
        }
        return result.code == 0 ? 0 : -1;
    }

    std::vector<std::string> done;
    std::vector<std::string> movedFrom;
    if (fromTrash) {
        // Restored into the folder under the names they had before they were deleted.
        for (const fo::TrashItem& t : inTrash) {
            const fs::path to = fs::path(folder) / t.originalPath.filename();
            // A companion that came back along with its document counts as restored by
            // deskEditRestore and is listed as well.
            if (deskEditRestore(t, to)) done.push_back(to.string());
        }
    } else {
        if (existing.empty()) return -1;
        // Of items some of which already lie in the folder, only the others travel.
        std::vector<fs::path> sources;
        for (const fs::path& p : existing)
            if (!sameName(p.parent_path().string(), folder)) sources.push_back(p);
        // If every item already lies in the folder, the whole set is passed on after all and the
        // shell operation decides what becomes of it.
        if (sources.empty()) sources = existing;
        fo::ShellRequest request;
        request.op = move ? fo::ShellOp::Move : fo::ShellOp::Copy;
        request.sources = sources;
        request.destinationFolder = folder;
        const fo::ShellResult result = fo::runShellOperation(request);
        for (const fo::ShellItem& item : result.items) {
            if (item.outcome != fo::ItemOutcome::Done) continue;
            done.push_back(item.destination.string());
            if (move) movedFrom.push_back(item.source.string());
        }
    }
    if (done.empty()) return -1;
    // Only a move fills movedFrom, so after copying or restoring no file is reported as removed.
    for (const std::string& from : movedFrom) m_paper.OnFileRemoved(from);
    if (recordUndo) {
        m_pending = PendingUndo{};
        m_pending.kind = move || fromTrash ? kUndoDropMove : kUndoDropCopy;
        m_pending.count = int32_t(done.size());
        m_pending.files = done;
    }
    return 0;
}

// Describes the current page of the first selected tile. Returns 0 with out filled, 1 when nothing
// is selected or the document is missing, and a negative code after a message. out is cleared
// first, so on failure it holds no values from an earlier call.
int DeskEdits::PageInformation(KVRA_PAGEINFO& out)
{
    out = KVRA_PAGEINFO{};
    const std::vector<DeskTile*> tiles = selectedTiles(false, false);
    if (tiles.empty()) return 1;
    const DeskTile& tile = *tiles.front();
    const std::string path = m_paper.documentPath(tile);
    if (!deskEditExists(path)) return 1;
    char file[260] = {};
    int rc = Mof_GetPageInf(path.c_str(), tile.currentPage, file, nullptr);
    std::optional<kv::imagekit::PageInfo> info;
    if (rc == 0) {
        auto read = kv::imagekit::fileInfo(CKvraShellUtil::CompanionFolder(path) + "/" + file, 1);
        if (read) info = *read;
        else rc = -2;
    }
    if (rc != 0) {
        if (rc == -2) m_host.box("ページ情報表示に失敗しました。");
        else libraryFailure(rc, kMsgLibraryFailed, "Mof_GetPageInf()", tile.fileName);
        // A positive code from the library becomes -4, because 1 already means that there was
        // nothing to describe.
        return rc < 0 ? rc : -4;
    }
    out.width = info->width;
    out.height = info->height;
    out.xResolution = info->xDpi;
    out.yResolution = info->yDpi;
    out.kind = int16_t(info->bits == 1 ? 1 : 2);
    out.currentPage = tile.currentPage;
    out.pageCount = tile.pageCount;
    // The linked file's path only while that file is there.
    char linked[260] = {};
    // A missing link or a linked file that no longer exists isn't an error: linkedFile simply
    // stays empty, as cleared at the start.
    std::error_code ec;
    if (Mof_GetPageLink(path.c_str(), tile.currentPage, linked, nullptr) == 0 && linked[0] && fs::exists(linked, ec))
        std::memcpy(out.linkedFile, linked, std::strlen(linked) + 1);
    return 0;
}

// Ending the session settles the pending edit as final, so documents still hidden by a delete are
// removed now. Discarding afterwards also clears a backup folder that a commit of another kind
// leaves alone.
void DeskEdits::Close()
{
    CommitPending();
    DiscardBackup();
}

// ---- Copy and delete ------------------------------------------------------------------------

int DeskEdits::copySelected(POINT offset, bool byDrag)
{
    // Copies each selected document beside its original and stops at the first failure. Copies
    // made before that stay on the desk and can be undone. Returns 1 if all succeeded, which
    // includes an empty selection, otherwise 0.
    CommitPending();
    const std::vector<DeskTile*> sources = selectedTiles(false, false);
    CKvraDeskNameList& list = m_paper.list();
    int made = 0;
    bool all = true;
    const SIZE extent = m_paper.layout().extent;
    for (DeskTile* source : sources) {
        const std::string from = m_paper.documentPath(*source);
        const std::string to = makeCopyName(from);
        std::string folder, name;
        CKvraShellUtil::SplitPath(to, folder, name);
        const int rc = m_lib.copy ? m_lib.copy(from.c_str(), to.c_str()) : -4;
        if (rc != 0) {
            if (rc == -2 && !byDrag) m_host.box("ファイルの複写に失敗しました。");
            else libraryFailure(rc, kMsgLibraryFailed, "Mof_CopyMof()", byDrag ? to : name);
            all = false;
            break;
        }
        DeskTile* copy = makeTile(to, POINT{source->rect.left + offset.x, source->rect.top + offset.y}, kMarkCopy);
        if (!copy) {
            // The files exist but can't be shown, so they are removed again; otherwise a document
            // without a tile would be left behind.
            removeDocument(to);
            all = false;
            break;
        }
        // The selection moves from the original to its copy. Undo relies on this, as it deletes
        // only those copies that are still selected.
        list.SetSelected(copy, true);
        list.SetSelected(source, false);
        ++made;
        // The record is brought up to date after each copy, so that after a failure midway it
        // counts exactly the copies that exist.
        m_pending.kind = kUndoCopy;
        m_pending.count = made;
        m_pending.savedExtent = extent;
    }
    finishEdit();
    return all ? 1 : 0;
}

void DeskEdits::DuplicateSelected()
{
    copySelected(POINT{5, 5}, false);
}

int DeskEdits::CopySelectedTo(POINT offset)
{
    return copySelected(offset, true);
}

void DeskEdits::DeleteSelected()
{
    CommitPending();
    CKvraDeskNameList& list = m_paper.list();
    // Read after CommitPending, which may itself change the extent, so the saved value belongs to
    // this edit.
    const SIZE extent = m_paper.layout().extent;
    int hidden = 0;
    for (DeskTile* tile : selectedTiles(false, false)) {
        // Only the tile changes: it is hidden and marked while the document stays on disk until
        // CommitPending. Taking it out of the selection keeps later edits from picking it up.
        tile->state = (tile->state & ~kTilePresent) | kMarkDeleted | kTileInert;
        list.SetSelected(tile, false);
        m_host.placeWindow(*tile);
        ++hidden;
    }
    if (hidden == 0) return;
    m_pending = PendingUndo{};
    m_pending.kind = kUndoDelete;
    m_pending.count = hidden;
    m_pending.savedExtent = extent;
    finishEdit();
}

// ---- Structural edits -----------------------------------------------------------------------

void DeskEdits::group(DeskTile* target)
{
    // Joins the selected documents into a base: the target if there is one, otherwise the first
    // selected. The target is taken out of the members, as it must not be joined to itself, and
    // without a target at least two documents are needed.
    CommitPending();
    std::vector<DeskTile*> members = selectedTiles(true, false);
    if (target) members.erase(std::remove(members.begin(), members.end(), target), members.end());
    if (members.empty() || (!target && members.size() < 2)) return;
    DeskTile* base = target ? target : members.front();
    const char* function = target ? "Mof_EditGroupDD()" : "Mof_EditGroup()";
    const std::string basePath = m_paper.documentPath(*base);
    const SIZE extent = m_paper.layout().extent;

    if (!startBackup()) {
        m_host.message(kMsgGroupFailed, "退避情報設定");
        return;
    }
    std::vector<DeskTile*> order;
    if (target) order.push_back(target);
    order.insert(order.end(), members.begin(), members.end());
    // All documents are backed up before the library is called, the members included. If one can't
    // be, the edit ends with no document changed.
    for (DeskTile* tile : order)
        if (!backUp(m_paper.documentPath(*tile), kMsgGroupFailed)) {
            DiscardBackup();
            return;
        }
    // The listed paths: every member other than the base.
    std::vector<std::string> others;
    for (DeskTile* tile : members)
        if (tile != base) others.push_back(m_paper.documentPath(*tile));
    // The library takes the paths as one block of 260-byte slots: the second path starts at byte
    // 260, the third at 520. Filling the block with zeros first keeps unused bytes empty.
    std::vector<char> paths(others.size() * 260, '\0');
    for (std::size_t i = 0; i < others.size(); ++i) deskEditFill(paths.data() + i * 260, others[i]);
    const auto& call = target ? m_lib.groupOnto : m_lib.group;
    const int rc = call ? call(basePath.c_str(), int(others.size()), paths.data()) : -4;
    if (rc < 0) {
        // The library may have changed the base before it failed, so the documents are put back
        // before the message appears.
        RestoreBackup();
        if (rc >= -3) m_host.message(kMsgGroupFailed, function);
        else m_host.message(kMsgLibraryFailed, function);
        return;
    }
    const RECT baseRect = base->rect;
    int32_t boxW = 0, boxH = 0;
    for (DeskTile* tile : order) {
        tile->state = (tile->state & ~kTilePresent) | (tile == base ? 0x401u : 0x801u);
        m_paper.list().SetSelected(tile, false);
        boxW = std::max(boxW, tile->thumbWidth);
        boxH = std::max(boxH, tile->thumbHeight);
        m_host.placeWindow(*tile);
    }
    DeskTile* made = makeTile(basePath, POINT{baseRect.left, baseRect.top}, 0);
    if (!made) {
        // No tile for the result: 0xC01 clears both the base's 0x401 and the members' 0x801, and
        // the tiles show again as before. The files are then put back to match.
        for (DeskTile* tile : order) tile->state = (tile->state & ~0xC01u) | kTilePresent;
        RestoreBackup();
        m_host.message(kMsgNoMemory, "");
        return;
    }
    // Assigned rather than added, so whatever state CreateTile set is replaced. The window is
    // placed again below because makeTile placed it for the earlier state.
    made->state = 0x802;
    m_paper.list().SetSelected(made, true);
    m_host.placeWindow(*made);
    m_pending = PendingUndo{};
    m_pending.kind = kUndoGroup;
    // Counts the tiles involved: the hidden ones plus the new one. Three selected documents
    // without a target give 3 + 1 = 4; two dropped onto a target give 2 + 2 = 4, as the target is
    // hidden too.
    m_pending.count = int32_t(members.size()) + (target ? 2 : 1);
    m_pending.savedExtent = extent;
    finishEdit();
}

void DeskEdits::GroupSelected()
{
    group(nullptr);
}

void DeskEdits::GroupOnto(DeskTile& target)
{
    group(&target);
}

// Splits each selected document of several pages into documents of its own and hides the source
// tile. It stops at the first failure; documents split before that remain split and are recorded
// for undo.
void DeskEdits::UngroupSelected()
{
    CommitPending();
    const std::vector<DeskTile*> sources = selectedTiles(true, true);
    if (sources.empty()) return;
    const SIZE extent = m_paper.layout().extent;
    if (!startBackup()) {
        m_host.message(kMsgUngroupFailed, "退避情報設定");
        return;
    }
    CKvraDeskNameList& list = m_paper.list();
    int32_t count = 0;
    for (DeskTile* source : sources) {
        const std::string path = m_paper.documentPath(*source);
        if (!backUp(path, kMsgUngroupFailed)) break;
        int n = 0;
        char* names = nullptr;
        // The library returns n names in one block of 260-byte slots. The block is released here
        // with free, on every way out once it has been handed over.
        const int rc = m_lib.ungroup ? m_lib.ungroup(path.c_str(), &n, &names) : -4;
        if (rc < 0) {
            if (names) {
                // Starts at the second slot, so the document named first isn't deleted. The loop
                // after a failed display does the same, counting from 1 instead of 0.
                for (int k = 1; k < n; ++k) removeDocument(names + k * 260);
                std::free(names);
            }
            if (rc >= -3) m_host.message(kMsgUngroupFailed, "Mof_EditUnGroup()");
            else m_host.message(kMsgLibraryFailed, "Mof_EditUnGroup()");
            break;
        }
        const RECT from = source->rect;
        std::vector<DeskTile*> made;
        bool failed = false;
        // Runs from the last page to the first, so the first page's tile is made last and is what
        // made.back() returns. With three pages the offsets from the source are 15, 10 and 5.
        for (int k = n; k >= 1 && !failed; --k) {
            DeskTile* tile = makeTile(names + (k - 1) * 260, POINT{from.left + 5 * k, from.top + 5 * k}, 0x1002);
            if (!tile) failed = true;
            else made.push_back(tile);
        }
        if (failed) {
            for (DeskTile* tile : made) list.RemoveTile(tile);
            for (int k = 2; k <= n; ++k) removeDocument(names + (k - 1) * 260);
            std::free(names);
            m_host.message(kMsgUngroupFailed, "表示");
            break;
        }
        list.SetSelected(made.back(), true); // the tile of the first page
        std::free(names);
        source->state = (source->state & ~kTilePresent) | 0x1001;
        list.SetSelected(source, false);
        m_host.placeWindow(*source);
        // The n new tiles and the hidden source: a document of three pages adds 4.
        count += n + 1;
    }
    // Nothing was split, so any document touched by the failed attempt is restored and no undo
    // record is made.
    if (count == 0) {
        RestoreBackup();
        finishEdit();
        return;
    }
    m_pending = PendingUndo{};
    m_pending.kind = kUndoUngroup;
    m_pending.count = count;
    m_pending.savedExtent = extent;
    finishEdit();
}

// Takes the current page out of each selected document into a new one. The source tile is hidden
// and replaced by two: one with the same path at the same place, and one for the new document,
// shifted by offset from it.
void DeskEdits::pickOut(POINT offset)
{
    CommitPending();
    const std::vector<DeskTile*> sources = selectedTiles(true, true);
    if (sources.empty()) return;
    const SIZE extent = m_paper.layout().extent;
    if (!startBackup()) {
        m_host.message(kMsgPickOutFailed, "退避情報設定");
        return;
    }
    CKvraDeskNameList& list = m_paper.list();
    int done = 0;
    for (DeskTile* source : sources) {
        const std::string path = m_paper.documentPath(*source);
        if (!backUp(path, kMsgPickOutFailed)) break;
        char made[260] = {};
        const int rc = m_lib.pickUp ? m_lib.pickUp(path.c_str(), source->currentPage, made) : -4;
        if (rc < 0) {
            // A name in made means the library had already begun the new document, so that is
            // cleared away.
            if (made[0]) removeDocument(made);
            if (rc >= -3) m_host.message(kMsgPickOutFailed, "Mof_EditPickup()");
            else m_host.message(kMsgLibraryFailed, "Mof_EditPickup()");
            break;
        }
        // The source is hidden before the tiles are made, because the first of them takes over its
        // path and position.
        source->state = (source->state & ~kTilePresent) | 0x1001;
        DeskTile* a = makeTile(path, POINT{source->rect.left, source->rect.top}, 0x1002);
        // Depends on the first tile, so testing b alone covers the failure of either.
        DeskTile* b = a ? makeTile(made, POINT{a->rect.left + offset.x, a->rect.top + offset.y}, 0x1002) : nullptr;
        if (!b) {
            if (a) list.RemoveTile(a);
            removeDocument(made);
            source->state = (source->state & ~0x1001u) | kTilePresent;
            m_host.message(kMsgPickOutFailed, "表示");
            break;
        }
        list.SetSelected(b, true);
        list.SetSelected(source, false);
        m_host.placeWindow(*source);
        ++done;
    }
    if (done == 0) {
        RestoreBackup();
        finishEdit();
        return;
    }
    m_pending = PendingUndo{};
    m_pending.kind = kUndoPickOut;
    // Three tiles for each document: the hidden source, the one that takes its place and the one
    // for the page taken out.
    m_pending.count = 3 * done;
    m_pending.savedExtent = extent;
    finishEdit();
}

// Straightens (mode 0) or clears of specks (any other mode) the black-and-white pages of each
// selected document. Pages of another kind are passed over, and a document made up only of those
// still counts as done. After a failure the remaining documents aren't attempted.
void DeskEdits::correctSelected(int mode)
{
    CommitPending();
    const std::vector<DeskTile*> sources = selectedTiles(true, false);
    if (sources.empty()) return;
    const int message = mode == 0 ? kMsgDeskewFailed : kMsgDespeckleFailed;
    const uint32_t mark = mode == 0 ? kMarkDeskewed : kMarkDespeckled;
    if (!startBackup()) {
        m_host.message(message, "退避情報設定");
        return;
    }
    int done = 0;
    for (DeskTile* tile : sources) {
        const std::string path = m_paper.documentPath(*tile);
        if (!backUp(path, message)) break;
        int rc = 0;
        // Names the step under way for the message: the page lookup at first, the correction once
        // a page of the right kind has been reached.
        const char* function = "Mof_GetPageInf()";
        for (int page = 1; page <= tile->pageCount && rc >= 0; ++page) {
            const int kind = m_lib.pageKind ? m_lib.pageKind(path.c_str(), page) : -4;
            if (kind < 0) {
                rc = kind;
                break;
            }
            if (kind != 1) continue;
            function = "Mof_EditHosei()";
            rc = m_lib.correct ? m_lib.correct(path.c_str(), page, mode) : -4;
        }
        if (rc < 0) {
            // This document is put back now; those done before stay corrected under the record.
            const BackupEntry entry = m_backups.back();
            m_backups.pop_back();
            if (restoreEntry(entry)) {
                (void)fo::removeFile(entry.backup);
                (void)fo::removeTree(deskEditCompanionOf(entry.backup));
            } else {
                m_backups.push_back(entry);
            }
            libraryFailure(rc, message, function, tile->fileName);
            break;
        }
        tile->state |= mark | kTilePresent;
        m_host.placeWindow(*tile);
        ++done;
    }
    if (done == 0) {
        RestoreBackup();
        finishEdit();
        return;
    }
    m_pending = PendingUndo{};
    m_pending.kind = mode == 0 ? kUndoDeskew : kUndoDespeckle;
    m_pending.count = done;
    m_pending.savedExtent = m_paper.layout().extent;
    finishEdit();
}

// ---- Rotation -------------------------------------------------------------------------------

bool DeskEdits::rotateSelected(int rotation, bool allPages)
{
    // Turns the current page or all pages of each selected document directly in its file. No
    // backup and no undo record are made, and the operation that was pending has been committed.
    // The first failure ends the run; tiles finished earlier stay turned.
    CommitPending();
    const std::vector<DeskTile*> tiles = selectedTiles(true, false);
    for (DeskTile* tile : tiles) {
        const std::string path = m_paper.documentPath(*tile);
        const int first = allPages ? 1 : tile->currentPage;
        const int last = allPages ? tile->pageCount : tile->currentPage;
        for (int page = first; page <= last; ++page) {
            const int rc = m_lib.rotate ? m_lib.rotate(path.c_str(), page, rotation) : -4;
            if (rc == 0) continue;
            if (rc == -2) m_host.box("ファイルの回転に失敗しました。");
            else libraryFailure(rc, kMsgLibraryFailed, "Mof_EditRotate()", tile->fileName);
            // The pages turned so far show as they now are.
            if (page > first) (void)m_paper.RelayoutTile(*tile);
            m_host.placeWindow(*tile);
            return false;
        }
        if (!m_paper.RelayoutTile(*tile)) return false;
        m_host.placeWindow(*tile);
    }
    if (!allPages) recalcNextPosition(m_paper.mutableLayout(), m_paper.list());
    return true;
}

// ---- Rename ---------------------------------------------------------------------------------

int DeskEdits::RenameDocument(DeskTile& tile, const std::string& newName)
{
    // Returns 0 on success and also when there is nothing to change, kMsgNameTooLong when the name
    // is refused for its length, and the library's negative code when renaming fails. newName
    // comes without its extension; ".htm" is added here.
    if (newName.empty()) return 0;
    CommitPending(); // like every edit, a rename begins with the pending operation committed
    const std::string oldPath = m_paper.documentPath(tile);
    const std::string newPath = m_paper.folder() + "/" + newName + ".htm";
    if (sameName(oldPath, newPath)) return 0;
    if (const int allowed = renameRefusal(int(m_paper.folder().size()), int(newName.size()),
                                          int(tile.displayName.size()))) {
        m_host.message(kMsgNameTooLong, std::to_string(allowed));
        return kMsgNameTooLong;
    }
    // Read before the rename, so that the document can be given its old modification time under
    // the new name.
    auto before = fo::status(oldPath);
    const int rc = m_lib.rename ? m_lib.rename(oldPath.c_str(), newPath.c_str()) : -4;
    if (rc < 0) {
        if (rc == -3) m_host.box("ファイルの変名に失敗しました。");
        else if (rc == -2 || rc == -5) m_host.box("指定されたファイル名は既に存在します。\n別の名前を指定してください。");
        else if (rc == -1) m_host.message(kMsgDocumentFailed, oldPath);
        else m_host.message(kMsgLibraryFailed, "Mof_RenameMof()");
        return rc;
    }
    tile.fileName = newName + ".htm";
    tile.displayName = newName;
    m_paper.list().RenameItem(&tile);
    if (before) (void)fo::setModificationTime(newPath, before->modified);
    CKvraShellUtil::AddLayoutEntry(newPath, tile.rect.left, tile.rect.top, tile.rect.right, tile.rect.bottom);
    CKvraShellUtil::RemoveLayoutEntry(oldPath);
    // The new path goes in as pathA, since Undo renames from A back to B. The commit inside
    // RecordRename finds nothing pending, as it was done at the start, so the tile isn't
    // disturbed.
    RecordRename(kUndoDocumentRename, newPath, oldPath, nullptr);
    m_host.placeWindow(tile);
    return 0;
}

} // namespace kvraman
