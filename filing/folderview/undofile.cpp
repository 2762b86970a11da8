#include "filing/folderview/undofile.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"

namespace kvessa {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHead = "Undo";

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
    if (kind <= 0 || kind > int(UndoKind::TakeOut) || count < 0 || count > 100000) return r;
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

} // namespace

fs::path undoFileFolder() { return kv::paths::tempDir(); }

fs::path undoFilePath(UndoKind kind)
{
    return undoFileFolder() / (isGroupKind(kind) ? "GROUPINFO.INI" : "FILEOPE.INI");
}

bool writeUndoRecord(const UndoRecord& record)
{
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
            const std::string section = "File" + std::to_string(i + 1);
            const UndoItem& item = record.items[i];
            ok = kv::profile::writeString(file, section, "Source", item.source) &&
                 kv::profile::writeString(file, section, "Destination", item.destination) &&
                 kv::profile::writeString(file, section, "Backup", item.backup);
        }
        if (!ok || !scope.close()) {
            (void)kv::fileops::removeFile(file);
            return false;
        }
    }
    (void)kv::profile::flush(file);
    return true;
}

UndoRecord readUndoRecord()
{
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
    }
    return {};
}

} // namespace kvessa
