/*
 * Shows one folder's documents as tiles and keeps the folder's layout file in step with them.
 * LoadFolder empties the paper, probes whether the folder can be written, creates the tiles the
 * layout file records and then scans for unrecorded files, converting images into documents on the
 * way. A new tile passes through readDocument, which measures it, and finishTile, which places it,
 * gives it a window and hands it to m_list. The change handlers bring later additions, removals,
 * edits and renames to the same tiles and sections. A tile must have its final rectangle before
 * its section is appended, because the section records that rectangle.
 */
#include "desk/program/deskfolder.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "imaging/family/Mofmklib/mofmklib.h"
#include "desk/docfile/imfile.h"
#include "desk/program/kvrashellutil.h"
#include "platform/fileops/fileops.h"
#include "platform/profile/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kvraman {

namespace {

constexpr const char* kBoxInfoFailed = "ファイルの情報取得に失敗しました。";

// The width and height of a page thumbnail (a BMP file of the document library).
bool thumbnailSize(const fs::path& file, int32_t& width, int32_t& height)
{
    // The first 26 bytes of a BMP suffice: the "BM" signature, the width at offset 18 and the
    // height at 22, both little-endian. Bytes 60 00 00 00 (hex) read as 96.
    std::ifstream in(file, std::ios::binary);
    unsigned char header[26] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'B' || header[1] != 'M') return false;
    auto le32 = [&](int at) {
        return int32_t(uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
                       uint32_t(header[at + 3]) << 24);
    };
    width = le32(18);
    height = le32(22);
    // A negative height marks a BMP stored top row first; only its size matters here.
    if (height < 0) height = -height;
    return width > 0 && width <= 4096 && height > 0 && height <= 4096;
}

// Takes at most 259 characters plus the closing zero; a longer name returns false and leaves `out`
// untouched.
bool fillName(char* out, const std::string& name)
{
    if (name.size() >= 260) return false;
    std::memcpy(out, name.c_str(), name.size() + 1);
    return true;
}

} // namespace

DeskPaper::DeskPaper(DeskPaperHost& host) : m_host(host)
{
    // Windows follow the list through this hook, so the methods below only remove tiles and do not
    // destroy windows themselves.
    m_list.onRemove = [this](DeskTile& tile) { m_host.destroyWindow(tile); };
}

DeskPaper::~DeskPaper()
{
    // Emptied while the hook can still reach this object and its host; the host therefore has to
    // outlive the paper.
    m_list.RemoveAll();
}

// IsOtherFolder answers 0 for the same folder. Before a folder has been loaded nothing counts as
// shown. `name` may be filled even when the answer is false.
bool DeskPaper::inShownFolder(const std::string& path, std::string& name) const
{
    std::string folder;
    if (!CKvraShellUtil::SplitPath(path, folder, name)) return false;
    return !m_folder.empty() && CKvraShellUtil::IsOtherFolder(folder, m_folder) == 0;
}

// The tile reads its document: page count, current page and the thumbnail box (the largest
// thumbnail over the pages). A failure shows the document library's message.
bool DeskPaper::readDocument(DeskTile& tile, bool fromLayout)
{
    // With `fromLayout` every failure is silent and the caller decides what to show. The page
    // count and current page are set before the thumbnails are read, so a late failure leaves the
    // tile partly updated.
    const std::string path = documentPath(tile);
    MOF_INF info{};
    if (const int rc = Mof_GetMofInf(path.c_str(), &info); rc != 0) {
        if (fromLayout) return false;
        if (rc == -3) m_host.message(kMsgDocumentBroken, path);
        else if (rc == -1) m_host.message(kMsgDocumentFailed, path);
        else m_host.message(kMsgLibraryFailed, "Mof_GetMofInf()");
        return false;
    }
    tile.pageCount = std::max<int32_t>(1, int32_t(info.pageCount));
    const int current = GetCurrent_MOF(path.c_str());
    // A current page outside the document falls back to 1: page 5 of a 3-page document opens at
    // page 1.
    tile.currentPage = current >= 1 && current <= tile.pageCount ? current : 1;
    const std::string thumbs = CKvraShellUtil::CompanionFolder(path) + "/" + kMofThumbFolder + "/";
    int32_t boxW = 0, boxH = 0;
    // A document of several pages is measured from its last page down to the first, a single page
    // alone. Pages of 96 x 128 and 128 x 96 give a box of 128 x 128, since width and height are
    // maximized separately.
    const int first = tile.pageCount > 1 ? tile.pageCount : tile.currentPage;
    const int last = tile.pageCount > 1 ? 1 : tile.currentPage;
    for (int page = first; page >= last; --page) {
        char file[260] = {};
        if (Mof_GetPageInf(path.c_str(), page, file, nullptr) != 0) {
            if (!fromLayout) m_host.message(kMsgLibraryFailed, "Mof_GetPageInf()");
            return false;
        }
        int32_t w = 0, h = 0;
        // When the thumbnail is absent or unreadable, the page is updated once and read again; if
        // that fails too, an upright 3:4 size stands in, so a missing thumbnail does not cost the
        // document its tile.
        if (!thumbnailSize(thumbs + file + ".bmp", w, h)) {
            (void)Mof_UpdateFile(path.c_str(), page);
            if (!thumbnailSize(thumbs + file + ".bmp", w, h)) w = kMofThumbSize * 3 / 4, h = kMofThumbSize;
        }
        boxW = std::max(boxW, w);
        boxH = std::max(boxH, h);
    }
    tile.thumbWidth = boxW;
    tile.thumbHeight = boxH + 1; // the creation keeps the measured height plus 1
    const SIZE size = tileSize(tile.pageCount, tile.thumbWidth, tile.thumbHeight, m_host.nameWidth(tile.displayName),
                               m_host.metrics());
    // Only the right and bottom edges change, so the tile keeps its top left corner.
    tile.rect.right = tile.rect.left + size.cx;
    tile.rect.bottom = tile.rect.top + size.cy;
    return true;
}

bool DeskPaper::RelayoutTile(DeskTile& tile)
{
    // The old rectangle is kept so the layout file is written only if the size changed. The tile's
    // window is not moved here.
    const RECT before = tile.rect;
    if (!readDocument(tile, false)) return false;
    keepLayoutRect(tile, before);
    return true;
}

void DeskPaper::keepLayoutRect(const DeskTile& tile, const RECT& before)
{
    // An equal rectangle returns early and spares the layout file a write.
    if (tile.rect.left == before.left && tile.rect.top == before.top && tile.rect.right == before.right &&
        tile.rect.bottom == before.bottom)
        return;
    RECT rect = tile.rect;
    CImMif(m_folder.c_str()).UpdateRectInfo(tile.fileName.c_str(), &rect);
}

DeskTile* DeskPaper::finishTile(std::unique_ptr<DeskTile> owned, uint32_t flags, const RECT* stored)
{
    // The reference stays usable after the pointer is moved into the list, since the tile object
    // itself does not move.
    DeskTile& tile = *owned;
    if (stored) {
        // Only the stored corner is used; the size comes from the fresh measurement. Stored
        // (10,20,110,150) with a measured 120 x 140 becomes (10,20,130,160).
        const int32_t w = tile.width(), h = tile.height();
        tile.rect = RECT{stored->left, stored->top, stored->left + w, stored->top + h};
    }
    // Asked before AddTile, after which the list would no longer be empty.
    const bool first = m_list.empty();
    // A stored corner of 0,0 counts as not yet placed, which is what OnFileRenamed relies on when
    // it writes an empty rectangle.
    if (stored && (stored->left != 0 || stored->top != 0))
        widenExtent(m_layout, tile);
    else
        placeNewTile(m_layout, tile, first, m_host.view());
    // The window comes before the list entry: if it fails, `owned` still holds the tile and frees
    // it, and the list never sees it.
    if (!m_host.createWindow(tile)) return nullptr;
    m_list.AddTile(std::move(owned));
    if (flags & 0x100) m_list.SetSelected(&tile, true);
    // Without bit 0x1 the tile is listed but marked inert: its window is not placed, and the next
    // position and extent are not recalculated.
    if (!(flags & 0x1)) {
        tile.state |= kTileInert;
        return &tile;
    }
    tile.state |= kTilePresent;
    m_host.placeWindow(tile);
    recalcNextPosition(m_layout, m_list);
    recalcExtent(m_layout, m_list);
    return &tile;
}

DeskTile* DeskPaper::CreateTile(const std::string& path, uint32_t flags)
{
    auto tile = std::make_unique<DeskTile>();
    std::string folder, name;
    // A path that cannot be split is used whole as the name; the folder comparison below still
    // decides whether the tile is made.
    if (!CKvraShellUtil::SplitPath(path, folder, name)) name = path;
    tile->fileName = name;
    tile->displayName = displayNameOf(name);
    // A document of another folder is refused without a message, while readDocument and a failed
    // window report their own failures.
    if (CKvraShellUtil::IsOtherFolder(folder, m_folder) != 0) return nullptr;
    if (!readDocument(*tile, false)) return nullptr;
    DeskTile* made = finishTile(std::move(tile), flags, nullptr);
    if (!made) m_host.box("サムネイルウィンドウ作成に失敗");
    return made;
}

DeskTile* DeskPaper::CreateTileFromLayout(const MIF_INFO& entry)
{
    auto tile = std::make_unique<DeskTile>();
    tile->fileName = entry.name;
    tile->displayName = displayNameOf(tile->fileName);
    DeskTile* made = nullptr;
    if (readDocument(*tile, true)) {
        const RECT stored{entry.left, entry.top, entry.right, entry.bottom};
        // A left edge of -1 means the section holds no position, so the tile is placed like a new
        // one.
        made = finishTile(std::move(tile), 1, entry.left == -1 ? nullptr : &stored);
        // A document whose pages changed while the folder was not shown has another size now
        // than its section says; a tile placed anew keeps its section as it was.
        if (made && entry.left != -1 && made->rect.left == stored.left && made->rect.top == stored.top)
            keepLayoutRect(*made, stored);
    }
    // A document that cannot be shown loses its section, so a later load no longer finds it
    // recorded and ScanFolder judges it afresh.
    if (!made) {
        CImMif mif(m_folder.c_str());
        mif.DelFileInfo(entry.name);
    }
    return made;
}

void DeskPaper::appendSection(const DeskTile& tile)
{
    CKvraShellUtil::AddLayoutEntry(documentPath(tile), tile.rect.left, tile.rect.top, tile.rect.right,
                                   tile.rect.bottom);
}

void DeskPaper::LoadFolder(const std::string& folder)
{
    // Making documents of the folder's image files (a new user's samples) pumps the window's
    // events: a load asked meanwhile (the tree taking the focus names the folder at once) would
    // make the same documents a second time and fail the first making. The load under way stays.
    if (m_busy > 0) return;
    // A count that each way out below has to lower again; left raised, it would make every later
    // load return at once.
    ++m_busy;
    m_list.RemoveAll();
    m_layout = PaperLayout{};
    // Trailing slashes go so that paths can be joined with "/": "/home/desk//" becomes
    // "/home/desk", while "/" alone stays.
    m_folder = folder;
    while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
    std::error_code ec;
    if (!fs::is_directory(m_folder, ec)) {
        m_state = kFolderReadOnly;
        --m_busy;
        return;
    }
    // Writability: a temporary file made and removed in the shown folder itself. A full disk
    // says nothing about the folder's rights and leaves the state as it was.
    if (auto probe = kv::fileops::uniqueTempName(m_folder, "~ts")) {
        fs::remove(*probe, ec);
        m_state = kFolderWritable;
    } else if (probe.error().code != ENOSPC && probe.error().code != EDQUOT) {
        // A read-only folder is still loaded and shown; only the state differs.
        m_state = kFolderReadOnly;
    }
    {
        // The layout file takes a section per new document: written once, atomically, at the end
        // of the load rather than once per key.
        kv::profile::WriteScope batch(fs::path(m_folder) / kLayoutFileName);
        // Recorded tiles come first and the scan then skips documents that have a section, so none
        // gets two tiles. A failed layout load also skips the scan.
        if (LoadLayout()) ScanFolder();
    }
    --m_busy;
}

bool DeskPaper::LoadLayout()
{
    // No layout file is not a failure: true lets the scan build the folder from nothing.
    if (!fs::exists(fs::path(m_folder) / kLayoutFileName)) return true;
    CImMif mif(m_folder.c_str());
    MIF_INFO* entries = nullptr;
    const int32_t n = mif.GetAllFileInfo(&entries);
    if (n < 0) {
        m_host.box("フォルダ情報取得に失敗");
        return false;
    }
    // Copied and freed before the loop, which can return early and deletes sections as it goes.
    std::vector<MIF_INFO> all(entries, entries + n);
    delete[] entries;
    for (const MIF_INFO& entry : all) {
        if (CKvraShellUtil::Exists(m_folder + "/" + entry.name)) {
            // One recorded document that fails empties the paper and ends the load. Its section is
            // already deleted by then, so the same entry does not stop the next load.
            if (!CreateTileFromLayout(entry)) {
                m_list.RemoveAll();
                return false;
            }
        } else {
            // The document has left the folder since the layout was written, so its section goes
            // too.
            mif.DelFileInfo(entry.name);
        }
    }
    return true;
}

bool DeskPaper::convertInto(const std::string& path, bool showFailures)
{
    std::string folder, name;
    CKvraShellUtil::SplitPath(path, folder, name);
    // The estimate is checked before anything is converted, and its message appears even when
    // `showFailures` is false.
    if (CKvraShellUtil::EstimatePathLength(m_folder, name) >= 256) {
        m_host.message(kMsgPathTooLong, name);
        return false;
    }
    char source[260] = {}, target[260] = {}, made[260] = {};
    if (!fillName(source, path) || !fillName(target, m_folder)) return false;
    short rc;
    {
        CImFile file(nullptr);
        rc = file.AllFileCnvImage(source, target, made);
    }
    if (rc == 0) {
        // `made` receives the path of the new document; the tile is built from that, not from the
        // source image.
        if (DeskTile* tile = CreateTile(made, 1)) {
            appendSection(*tile);
            return true;
        }
        return false;
    }
    if (!showFailures) return false;
    // -11 has its own message, -9 and -5 pass silently even with `showFailures`, and other codes
    // share the general box.
    if (rc == -11)
        m_host.message(kMsgUnsupported, name);
    else if (rc != -9 && rc != -5)
        m_host.box("表示情報設定に失敗 : AllFileCnvImage()");
    return false;
}

void DeskPaper::ScanFolder()
{
    auto names = kv::fileops::glob(m_folder, "*.*");
    // A folder that cannot be listed leaves the recorded tiles as they are.
    if (!names) return;
    CImMif mif(m_folder.c_str());
    for (const fs::path& entry : *names) {
        const std::string name = entry.filename().string();
        std::error_code ec;
        if (fs::is_directory(entry, ec) || isWorkFileName(name) || sameName(name, kLayoutFileName)) continue;
        if (!fs::exists(entry, ec)) continue; // converted away by an earlier file of this scan
        const std::string path = entry.string();
        if (isHtmlName(name)) {
            // IsFixedMof tells whether the name already has a section; such a document got its
            // tile from LoadLayout.
            if (Check_MOF(path.c_str()) && CheckImage_MOF(path.c_str()) && !mif.IsFixedMof(name.c_str()))
                if (DeskTile* tile = CreateTile(path, 1)) appendSection(*tile);
            // An HTML file that is not a document is left alone here, not passed on to conversion.
            continue;
        }
        // Shortcuts pass although im_CheckExt may not know them. The length test asks for a name
        // before the extension: "a.lnk" qualifies, ".lnk" does not.
        const bool shortcut = name.size() > 4 && sameName(name.substr(name.size() - 4), ".lnk");
        if (!im_CheckExt(path.c_str()) && !shortcut) continue;
        convertInto(path, true);
    }
}

void DeskPaper::ClearPaper()
{
    // The layout file is not touched and the folder stays the shown one, so later notifications
    // for it can still add tiles.
    m_list.RemoveAll();
    m_layout.extent = SIZE{0, 0};
    m_layout.next = POINT{0, 0};
    m_host.repaint();
}

int DeskPaper::AddDocument(const std::string& path)
{
    DeskTile* tile = CreateTile(path, 1);
    if (!tile) return 0;
    appendSection(*tile);
    return 1;
}

DeskTile* DeskPaper::AddImportedDocument(const std::string& path)
{
    // 0x101 joins 0x1, a present and placed tile, with 0x100, which selects it, so an import
    // arrives selected.
    DeskTile* tile = CreateTile(path, 0x101);
    if (tile) appendSection(*tile);
    return tile;
}

void DeskPaper::ValidateTiles(bool repaintOnly)
{
    if (repaintOnly) {
        m_host.repaint();
        return;
    }
    // Collected first and removed afterwards, since removing during the loop would shift the
    // indexes. A tile whose file is gone counts as missing even if it is also in error.
    std::vector<const DeskTile*> broken, missing;
    for (std::size_t i = 0; i < m_list.size(); ++i) {
        const DeskTile& tile = m_list.tile(i);
        if (!CKvraShellUtil::Exists(documentPath(tile)))
            missing.push_back(&tile);
        else if (tile.inError())
            broken.push_back(&tile);
    }
    if (broken.empty() && missing.empty()) return;
    // Watches are off while sections and tiles go, so these writes to the folder do not come back
    // as notifications.
    m_host.suspendWatches(true);
    CImMif mif(m_folder.c_str());
    for (const DeskTile* tile : missing) {
        // The section is deleted first because its name is read from the tile that the next line
        // removes.
        mif.DelFileInfo(tile->fileName.c_str());
        m_list.RemoveTile(tile);
    }
    // The files of these tiles still exist, so their sections stay and the next load tries them
    // again.
    for (const DeskTile* tile : broken) m_list.RemoveTile(tile);
    m_host.suspendWatches(false);
    m_host.repaint();
}

void DeskPaper::OnFileAdded(const std::string& path)
{
    std::string name;
    if (!inShownFolder(path, name) || !CKvraShellUtil::Exists(path) || !CKvraShellUtil::IsFile(path) ||
        isWorkFileName(name) || sameName(name, kLayoutFileName))
        return;
    if (isHtmlName(name)) {
        m_host.pause(500);
        if (Check_MOF(path.c_str())) {
            if (!CheckImage_MOF(path.c_str())) return;
            CImMif mif(m_folder.c_str());
            // The document is already recorded, so it is handled as a change; appending here would
            // give it a second section.
            if (mif.IsFixedMof(name.c_str())) {
                OnFileChanged(path);
            } else if (DeskTile* tile = CreateTile(path, 1)) {
                appendSection(*tile);
                m_host.repaint();
            }
            return;
        }
    } else if (!im_CheckExt(path.c_str())) {
        return;
    }
    // An HTML file that Check_MOF rejects also arrives here; conversion failures stay silent for
    // notifications.
    if (convertInto(path, false)) m_host.repaint();
}

void DeskPaper::OnFileRemoved(const std::string& path)
{
    std::string name;
    // The file must really be gone: a removal notice for a name that exists again by now leaves
    // its tile alone.
    if (!inShownFolder(path, name) || CKvraShellUtil::Exists(path) || sameName(name, kLayoutFileName) ||
        !isHtmlName(name))
        return;
    if (DeskTile* tile = m_list.FindByFileName(name)) {
        m_list.RemoveTile(tile);
        CImMif mif(m_folder.c_str());
        // Uses the local name, since the tile has already been removed from the list.
        mif.DelFileInfo(name.c_str());
        ValidateTiles(true);
    }
}

void DeskPaper::OnFileChanged(const std::string& path)
{
    std::string name;
    if (!inShownFolder(path, name) || !CKvraShellUtil::Exists(path) || isWorkFileName(name) ||
        sameName(name, kLayoutFileName) || !isHtmlName(name) || !CheckImage_MOF(path.c_str()))
        return;
    CImMif mif(m_folder.c_str());
    DeskTile* tile = m_list.FindByFileName(name);
    // Section and tile decide together. With both, the pages are reread; with a section only, a
    // tile is made and nothing appended; with neither, both are made; with a tile only, nothing
    // happens yet.
    if (!mif.IsFixedMof(name.c_str())) {
        if (tile) return; // a section of its own will come with the desk's next write
        if (DeskTile* made = CreateTile(path, 1)) {
            appendSection(*made);
            m_host.repaint();
        }
        return;
    }
    if (!tile) {
        if (CreateTile(path, 1)) m_host.repaint();
        return;
    }
    if (!OnPagesChanged(*tile)) m_host.box(kBoxInfoFailed);
}

bool DeskPaper::OnPagesChanged(DeskTile& tile)
{
    // Reads into a copy, because readDocument may change the page numbers before it fails; the
    // real tile is updated only after a full success.
    DeskTile reread = tile;
    reread.window = nullptr;
    if (!readDocument(reread, true)) return false;
    tile.pageCount = reread.pageCount;
    tile.currentPage = reread.currentPage;
    tile.thumbWidth = reread.thumbWidth;
    tile.thumbHeight = reread.thumbHeight;
    const RECT before = tile.rect;
    // The new size is applied to the tile's own corner, so the document grows or shrinks in place.
    tile.rect.right = tile.rect.left + reread.width();
    tile.rect.bottom = tile.rect.top + reread.height();
    keepLayoutRect(tile, before);
    m_host.placeWindow(tile);
    return true;
}

void DeskPaper::OnFileRenamed(const std::string& oldName, const std::string& newName)
{
    const std::string newPath = m_folder + "/" + newName;
    if (!CKvraShellUtil::Exists(newPath) || isWorkFileName(newName) || sameName(newName, kLayoutFileName)) return;
    CImMif mif(m_folder.c_str());
    if (isHtmlName(newName) && mif.IsFixedMof(newName.c_str())) return; // the desk's own rename wrote it
    if (!isHtmlName(oldName)) return;
    auto appendUnplaced = [&]() {
        // The other fields stay zero, so CreateTileFromLayout hands finishTile a corner of 0,0. A
        // name of 260 characters or more gets no section.
        MIF_INFO info{};
        if (fillName(info.name, newName)) mif.SetFileInfo(&info); // rectangle 0: placed anew at the next load
    };
    if (mif.IsFixedMof(oldName.c_str())) {
        DeskTile* tile = m_list.FindByFileName(oldName);
        // The tile is renamed in place and keeps its position on the paper for now; only the
        // section starts over under the new name.
        if (tile && CheckImage_MOF(newPath.c_str())) {
            tile->fileName = newName;
            tile->displayName = displayNameOf(newName);
            m_list.RenameItem(tile);
            m_host.placeWindow(*tile);
            mif.DelFileInfo(oldName.c_str());
            appendUnplaced();
        } else if (tile) {
            // The renamed file no longer passes CheckImage_MOF, so both its tile and its old
            // section go.
            m_list.RemoveTile(tile);
            mif.DelFileInfo(oldName.c_str());
        } else if (CreateTile(newPath, 1)) {
            mif.DelFileInfo(oldName.c_str());
            appendUnplaced();
        }
        return;
    }
    // The old name had no section, so the file is taken in like a newly added document.
    if (DeskTile* tile = CreateTile(newPath, 1)) appendSection(*tile);
}

void DeskPaper::ArrangeTiles()
{
    // Sorted by present position first, so that tiles are laid out in the order in which they
    // already lie.
    m_list.SortByPosition();
    CImMif mif(m_folder.c_str());
    // For each tile it is handed, the callback moves the window and stores the new rectangle,
    // keeping screen and layout file in agreement.
    arrangeTiles(m_layout, m_list, m_host.view().clientWidth, [&](DeskTile& tile) {
        m_host.placeWindow(tile);
        mif.UpdateRectInfo(tile.fileName.c_str(), &tile.rect);
    });
}

} // namespace kvraman
