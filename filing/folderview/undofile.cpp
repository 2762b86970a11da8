/*
 * Keeps one pending undo operation on disk as an INI record and deletes the filing backups that no
 * record names any more. A write reads the old record, replaces it, then deletes the backups that
 * only the old one named. The startup sweep discards a page-level record left by another session,
 * then clears leftover backups from the undo folder. Records are not cached here, so the undo
 * files and that folder are the state the functions share.
 */
#include "filing/folderview/undofile.h"

#include "filing/control/zuvgroup.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/fileops/undo.h"
#include "platform/profile/profile.h"

#include <set>
#include <string_view>

namespace kvessa {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHead = "Undo";


// Decides both which undo file a kind goes to and whether the sweep ties its record to a session,
// so a new page-level kind has to be added here too.
bool isGroupKind(UndoKind kind)
{
    return kind == UndoKind::Group || kind == UndoKind::Ungroup || kind == UndoKind::TakeOut;
}

UndoRecord readFrom(const fs::path& file)
{
    UndoRecord r;
    std::error_code ec;
    if (!fs::exists(file, ec)) return r;
    const int kind = kv::profile::readInt(file, kHead, "Kind", 0);
    const int count = kv::profile::readInt(file, kHead, "Count", 0);
    // Rejects a damaged record before the cast and the loop: Kind 12 (Dust) passes, 13 gives a
    // record of kind None. A kind added after Dust needs this bound moved.
    if (kind <= 0 || kind > int(UndoKind::Dust) || count < 0 || count > 100000) return r;
    r.kind = UndoKind(kind);
    r.session = kv::profile::readString(file, kHead, "Session");
    for (int i = 1; i <= count; ++i) {
        const std::string section = "File" + std::to_string(i);
        UndoItem item;
        item.source = kv::profile::readString(file, section, "Source");
        item.destination = kv::profile::readString(file, section, "Destination");
        item.backup = kv::profile::readString(file, section, "Backup");
        r.items.push_back(std::move(item));
    }
    return r;
}

// The name prefixes of the backups the filing operations make in the undo folder (rotation and
// halftone, grouping, ungrouping, taking out, page operations); other files there are left alone.
bool isFilingBackup(const fs::path& file)
{
    const std::string name = file.filename().string();
    // The length test comes first because size() - 4 would wrap around for a shorter name and
    // compare would throw.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bak") != 0) return false;
    for (std::string_view prefix : {"rotate", "~ha", "~gr", "~ug", "~tk", "~fo"})
        if (name.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Paths are normalized by text alone, without touching the disk, so that "a/./x.bak" and "a/x.bak"
// count as the same backup when the sets are compared.
std::set<fs::path> backupsOf(const UndoRecord& record)
{
    std::set<fs::path> out;
    for (const UndoItem& item : record.items)
        if (!item.backup.empty()) out.insert(fs::path(item.backup).lexically_normal());
    return out;
}

// Deletes what `old` held that `next` does not name, inside the undo folder only.
void dropBackups(const UndoRecord& old, const UndoRecord& next)
{
    auto folder = kv::fileops::undoFolder();
    if (!folder) return;
    const std::set<fs::path> keep = backupsOf(next);
    for (const fs::path& b : backupsOf(old))
        if (!keep.count(b) && b.parent_path() == folder->lexically_normal() && isFilingBackup(b))
            (void)kv::fileops::removeFile(b);
}

bool writeRecordFiles(const UndoRecord& record)
{
    // Both files go, not just the one about to be written: readUndoRecord looks at the Copy file
    // first, so one left there would hide a new group record.
    for (const fs::path& file : {undoFilePath(UndoKind::Copy), undoFilePath(UndoKind::Group)}) {
        (void)kv::fileops::removeFile(file);
        (void)kv::profile::flush(file);
    }
    if (record.kind == UndoKind::None) return true;
    const fs::path file = undoFilePath(record.kind);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    {
        kv::profile::WriteScope scope(file);
        bool ok = bool(kv::profile::writeString(file, kHead, "Kind", std::to_string(int(record.kind))));
        ok = ok && kv::profile::writeString(file, kHead, "Count", std::to_string(record.items.size()));
        if (!record.session.empty()) ok = ok && kv::profile::writeString(file, kHead, "Session", record.session);
        for (size_t i = 0; ok && i < record.items.size(); ++i) {
            // Sections count from 1, as readFrom expects: two items become File1 and File2 with
            // Count 2.
            const std::string section = "File" + std::to_string(i + 1);
            const UndoItem& item = record.items[i];
            ok = kv::profile::writeString(file, section, "Source", item.source) &&
                 kv::profile::writeString(file, section, "Destination", item.destination) &&
                 kv::profile::writeString(file, section, "Backup", item.backup);
        }
        // A partly written record is removed, so a later read can't offer an undo with items
        // missing. The previous record is already gone by then.
        if (!ok || !scope.close()) {
            (void)kv::fileops::removeFile(file);
            return false;
        }
    }
    (void)kv::profile::flush(file);
    return true;
}

} // namespace

fs::path undoFileFolder() { return kv::paths::tempDir(); }

fs::path undoFilePath(UndoKind kind)
{
    return undoFileFolder() / (isGroupKind(kind) ? "GROUPINFO.INI" : "FILEOPE.INI");
}

bool writeUndoRecord(const UndoRecord& record)
{
    // Has to be read before writeRecordFiles, which erases both undo files and with them the list
    // of old backups.
    const UndoRecord old = readUndoRecord();
    if (!writeRecordFiles(record)) return false;
    dropBackups(old, record);
    return true;
}

void sweepUndoFolder(const std::string& session)
{
    // The pieces of an ungrouping that was killed go before any folder shows them.
    CZuvGroup::RemoveUnfinishedPieces();
    UndoRecord waiting = readUndoRecord();
    const bool pageLevel = isGroupKind(waiting.kind);
    if (pageLevel && waiting.session != session) {
        // Its undo needed what the ended session held in memory.
        if (writeRecordFiles({})) {
            dropBackups(waiting, {});
            // With the record emptied, the keep set below no longer protects its backups.
            waiting = {};
        }
    }
    auto folder = kv::fileops::undoFolder();
    if (!folder) return;
    const std::set<fs::path> keep = backupsOf(waiting);
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path().lexically_normal();
        // is_regular_file follows links, so a link to a file needs the separate symlink test to be
        // skipped.
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || !isFilingBackup(p) || keep.count(p)) continue;
        (void)kv::fileops::removeFile(p);
    }
}

UndoRecord readUndoRecord()
{
    // Copy and Group merely stand for the two files; the kind returned is the one stored inside. A
    // missing or rejected first file falls through to the second.
    UndoRecord r = readFrom(undoFilePath(UndoKind::Copy));
    if (r.kind != UndoKind::None) return r;
    return readFrom(undoFilePath(UndoKind::Group));
}

std::string undoCaption(const UndoRecord& record)
{
    switch (record.kind) {
    case UndoKind::None: return {};
    case UndoKind::Copy: return "元に戻す - コピー(&U)";
    case UndoKind::Move: return "元に戻す - 移動(&U)";
    case UndoKind::Trash: return "元に戻す - 削除(&U)";
    case UndoKind::Rename: return "元に戻す - 名前の変更(&U)";
    case UndoKind::Rotate: return "元に戻す - 回転(&U)";
    case UndoKind::Halftone: return "元に戻す - 中間調変換(&U)";
    case UndoKind::NewFolder: return "元に戻す - 新規フォルダ(&U)";
    case UndoKind::Group: return "元に戻す - グループ化(&U)";
    case UndoKind::Ungroup: return "元に戻す - グループ解除(&U)";
    case UndoKind::TakeOut: return "元に戻す - ページの取り出し(&U)";
    case UndoKind::Deskew: return "元に戻す - 傾き補正(&U)";
    case UndoKind::Dust: return "元に戻す - ゴミ取り(&U)";
    }
    // Reached only by a value outside the enumerators, since the switch has no default.
    return {};
}

} // namespace kvessa
