// Opening from folders, inserting chosen files, the recent files, the host's added files and the
// uploads to the host's FTP target.
#include "viewcomp/frame/transfers_p.h"

#include "viewcomp/frame/reporter.h"

#include "platform/base/winerror.h"
#include "platform/com/winerror.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/ui/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace ostcimgi {

namespace fs = std::filesystem;

namespace {

// The OpenFileDialog result that insertFiles ends on without a message; other non-zero results are
// reported.
constexpr int32_t kDialogCancelled = 1527;
constexpr const char* kFolderPrompt = "オープンするフォルダを指定してください。";

// The paths of a file dialog's answer block, which is freed.
std::vector<std::string> takePaths(IMG_SELECTFILE& chosen)
{
    std::vector<std::string> paths;
    if (chosen.paths == 0)
        return paths;
    // The block holds one 260-byte slot for each file: path 2 starts at byte 520. strnlen stops at
    // the end of the slot when a path fills it without a terminator.
    if (const auto* bytes = static_cast<const char*>(GlobalLock(chosen.paths))) {
        for (int32_t i = 0; i < chosen.fileCount; ++i)
            paths.emplace_back(bytes + size_t(i) * 260, strnlen(bytes + size_t(i) * 260, 260));
        GlobalUnlock(chosen.paths);
    }
    // Freed even when the lock failed. The zeroed handle makes a second call return an empty list
    // instead of freeing the block again.
    GlobalFree(chosen.paths);
    chosen.paths = 0;
    return paths;
}

} // namespace

// The handlers registered here capture this object by pointer, so it must live as long as the
// window can still call them.
void FrameTransfers::install(
    kv::ui::mfc::FrameWnd& wnd, const std::function<void(UINT, std::function<void()>)>& command)
{
    for (UINT id : {ID_FOLDER_NEW, ID_FOLDER_APPEND, ID_FOLDER_INSERT})
        command(id, [this, id] { folderCommand(id); });
    command(ID_INSERT_FILES, [this] { insertFiles(); });
    for (int i = 0; i < 4; ++i)
        command(ID_RECENT_FIRST + UINT(i), [this, i] { openRecent(i); });
    // Each id carries the two arguments of ExecConnectOcr: the program number, then 0 for the
    // "_SELECTED" ids and 1 for the others.
    const std::pair<UINT, std::pair<int32_t, int32_t>> handovers[] = {
        {ID_HANDOVER_IMAGE, {1, 1}},
        {ID_HANDOVER_IMAGE_SELECTED, {1, 0}},
        {ID_HANDOVER_OCR, {2, 1}},
        {ID_HANDOVER_OCR_SELECTED, {2, 0}},
        {ID_HANDOVER_CARD, {3, 1}},
        {ID_HANDOVER_CARD_SELECTED, {3, 0}},
    };
    for (const auto& [id, call] : handovers)
        command(id, [this, call] { ExecConnectOcr(call.first, call.second); });
    command(ID_DESK_ALL, [this] { saveToDesk(true); });
    command(ID_DESK_SELECTED, [this] { saveToDesk(false); });
    // Uses the target stored by SetFtpTarget, which therefore has to be called before this message
    // is sent. The reply carries just the result code of UploadData. A failed upload leaves the
    // earlier m_uploadCount in place.
    wnd.onMessage(kMsgUpload, [this](WPARAM, LPARAM) {
        int32_t count = 0;
        const int32_t r = UploadData(
            m_ftp.server.c_str(), m_ftp.port, m_ftp.folder.c_str(), m_ftp.number, m_ftp.name.c_str(), &count);
        if (r == 0)
            m_uploadCount = count;
        return LRESULT(r);
    });
    wnd.onMessage(kMsgUploadCount, [this](WPARAM, LPARAM) { return LRESULT(GetState96()); });
    if (m_site.hostMode() == HOST_IMAGE_PROGRAM)
        acceptDrops(wnd);
}

// ---- adding pages -------------------------------------------------------------------------------

int32_t FrameTransfers::SetFileName(int32_t mode, const char* path, int32_t position)
{
    // Adds one file through the page list. While the busy flag is clear the work ends with the
    // adding; while it is set the page is also shown, and the result then depends on showOpened as
    // well.
    if (m_site.clientFailed())
        return 0;
    IThumbView* list = m_site.thumbView();
    if (list == nullptr) {
        ShowErrorAndLog("SetFileName", "!m_lpThumbView", 1022, 0, 0);
        return 0;
    }
    if (FAILED(list->AddFile(mode, path, position))) {
        // Read straight after the failed call, before another call can replace it. It picks the
        // message: 1028 for invalid data, 1022 for lack of memory, 1065 for the rest.
        const DWORD error = GetLastError();
        const int message = error == DWORD(ERROR_INVALID_DATA) ? 1028 : error == DWORD(ERROR_OUTOFMEMORY) ? 1022 : 1065;
        ShowErrorAndLog("SetFileName", "m_lpThumbView->AddPage", message, error, 0);
        return 0;
    }
    if (!m_site.busy())
        return 1;
    if (m_site.pageView() == nullptr) {
        ShowErrorAndLog("SetFileName", "!m_lpImageView", 1022, 0, 0);
        return 0;
    }
    return m_site.showOpened("SetFileName", 1034) ? 1 : 0;
}

int32_t FrameTransfers::ArrangeAddedPages(int32_t mode)
{
    IThumbView* list = m_site.thumbView();
    if (list == nullptr)
        return 1;
    // Relies on m_savedCount and m_savedCurrent, which the calling command must have set from the
    // state before the first page was added. The moves have to run in the order given, as each one
    // shifts the pages behind it.
    const Arrangement a = arrangeAddedPages(mode, m_savedCount, m_savedCurrent, list->GetPageCount());
    for (const auto& [from, to] : a.moves)
        list->MovePage(from, to);
    // 0 stands for "no page added" and leaves the list's current page alone.
    if (a.current > 0)
        list->SetCurrentNumber(a.current);
    list->DeselectAll();
    return 1;
}

// ---- folders ------------------------------------------------------------------------------------

int32_t FrameTransfers::FolderDialog(HWND, const char* title, char* folder, int32_t typeBox, int32_t* typePosition)
{
    // `folder` is both input and output and must hold 260 bytes. The result 1 covers OK and
    // cancel, which the caller tells apart by the empty folder; after 0 the buffer still holds the
    // start folder, so the result has to be looked at first.
    if (folder == nullptr)
        return 0;
    kv::ui::FolderRequest request;
    request.title = title != nullptr ? title : "";
    request.initialDir.assign(folder, strnlen(folder, 260));
    if (typeBox != 0) {
        for (const FolderType& t : kFolderTypes)
            request.choices.emplace_back(t.text);
        request.choice = typePosition != nullptr ? *typePosition : 0;
    }
    const kv::ui::FolderResult chosen = kv::ui::showFolderDialog(request);
    if (!chosen.accepted) {
        folder[0] = 0;
        return 1;
    }
    std::string path = chosen.path;
    // Closing separators go, but a lone "/" stays, so the root can still be chosen.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // 259 bytes is the longest path that fits with its terminator; this check is what keeps the
    // memcpy below inside the buffer.
    if (path.empty() || path.size() >= 260) {
        ShowErrorAndLog("FolderDialog", "Point03(SHGetPathFromIDList)", 1063, 0, 0);
        return 0;
    }
    std::memcpy(folder, path.c_str(), path.size() + 1);
    if (typeBox != 0 && typePosition != nullptr)
        *typePosition = chosen.choice;
    return 1;
}

int32_t FrameTransfers::FolderSelect()
{
    // A reference, so the folder and type that selectFolderFiles stores go straight into the
    // settings.
    SCAN_OPTIONS& options = m_site.settings().env.options;
    const HWND owner = m_site.window() != nullptr ? m_site.window()->GetSafeHwnd() : 0;
    // Adapts FolderDialog to the window-free loop in selectFolderFiles, which calls it once for
    // each time the dialog has to open.
    const FolderAsk ask = [&](const std::string& start, int position) {
        char folder[260] = {};
        std::snprintf(folder, sizeof folder, "%s", start.c_str());
        int32_t chosen = position;
        FolderAnswer a;
        a.result = FolderDialog(owner, kFolderPrompt, folder, 1, &chosen);
        a.folder = folder;
        a.position = chosen;
        return a;
    };
    // The volumes are read once, before the first dialog, and the same list serves each repeat.
    return selectFolderFiles(ask, kv::fileops::volumes(), options, m_folderFiles);
}

int32_t FrameTransfers::OpenFolder(int32_t mode)
{
    IThumbView* list = m_site.thumbView();
    if (list == nullptr || FolderSelect() == 0)
        return 0;
    // FolderSelect gave 1, so there is at least one file and files.front() below is valid. The
    // clear follows because a moved-from vector has no promised content.
    std::vector<std::string> files = std::move(m_folderFiles);
    m_folderFiles.clear();
    sortFolderFiles(files);
    // The undo step is saved before anything changes, and for a new document before ClearPages, so
    // that the Undo below has the earlier state to return to.
    if (mode != 0) {
        list->SaveUndo(1, 0);
    } else {
        list->SaveUndo(0, 0);
        list->ClearPages();
    }
    // One file that cannot be opened cancels the whole folder: the pages added before it go with
    // the Undo. In a new document the title also falls back to the program's name.
    for (const std::string& path : files)
        if (FAILED(OpenFileAs(5, path.c_str()))) {
            list->Undo();
            if (mode == 0)
                m_site.setTitle(kAppTitle);
            return 0;
        }
    // The document goes by the name its title shows (each opening named it after its own file).
    list->SetDocumentName(files.front().c_str());
    m_site.setTitle(files.front() + kTitleSuffix);
    list->RecalcLayout();
    return 1;
}

// The end of the commands that added pages: the page shown with its zoom, the boxes and the panes.
void FrameTransfers::refreshAdded(const char* label)
{
    if (IThumbView* list = m_site.thumbView())
        list->InvalidateRect(nullptr, TRUE);
    (void)m_site.showOpened(label, 1034);
}

void FrameTransfers::folderCommand(UINT id)
{
    IThumbView* list = m_site.thumbView();
    if (list == nullptr || m_site.pageView() == nullptr)
        return;
    // A new document replaces the pages, so open changes are settled first and a refusal there
    // ends the command with nothing touched.
    const bool fresh = id == ID_FOLDER_NEW;
    if (fresh && !m_site.settleChanges())
        return;
    // Taken before OpenFolder adds pages, because ArrangeAddedPages tells old pages from new ones
    // by these two numbers. A new document counts from 0, as its old pages are cleared.
    m_savedCount = fresh ? 0 : list->GetPageCount();
    m_savedCurrent = fresh ? 0 : list->GetCurrentPage();
    const int32_t mode = fresh ? 0 : id == ID_FOLDER_APPEND ? kAddAppend : kAddInsert;
    // A cancelled or failed opening leaves the flag set: the next such command clears it.
    m_site.busy() = true;
    if (OpenFolder(mode) == 0)
        return;
    if (fresh)
        list->SetDocumentMode(0);
    m_site.busy() = false;
    ArrangeAddedPages(mode);
    // With 5 pages and page 3 current, append shows page 6, the first added one, and insert shows
    // page 3, where the first added page now stands. max covers an insert into an empty document,
    // whose current page may be 0.
    list->SetPage(fresh ? 1 : mode == kAddAppend ? m_savedCount + 1 : std::max(m_savedCurrent, 1));
    refreshAdded("OnPageNext");
}

// The pages a file would add (-1 after a reported refusal).
int32_t FrameTransfers::countPages(const std::string& path, const char* label)
{
    IThumbView* list = m_site.thumbView();
    // The images of an HTML document are its pages, so they are counted by a call of their own;
    // other files give their total with the information on page 1.
    if (isHtmlDocument(path)) {
        IMG_MOFCONTENTS contents{};
        std::snprintf(contents.path, sizeof contents.path, "%s", path.c_str());
        if (const HRESULT hr = list->GetMofContents(&contents); hr != S_OK) {
            ReportServiceError(label, "m_lpThumbView->GetMofContents", int(hr), 0, 0);
            return -1;
        }
        return contents.count;
    }
    IMG_PAGEIO info{};
    std::snprintf(info.path, sizeof info.path, "%s", path.c_str());
    info.page = 1;
    const HRESULT hr = list->GetSelectFileInfo(&info);
    // Tested before the result code, so this tag gives message 1056 whatever the call returned.
    if (info.compressionTag == 5) {
        ShowErrorAndLog(label, "GlobalLock", 1056, 0, 0);
        return -1;
    }
    if (hr != S_OK) {
        ReportServiceError(label, "m_lpThumbView->GetSelectFileInfo", int(hr), 0, 0);
        return -1;
    }
    return info.totalPages;
}

void FrameTransfers::insertFiles()
{
    IThumbView* list = m_site.thumbView();
    if (list == nullptr || m_site.pageView() == nullptr)
        return;
    // Works in two passes: the pages of all chosen files are counted first, and the files are
    // opened only when the total fits. A refusal in the first pass thus leaves the pages and the
    // undo state as they were.
    m_savedCount = list->GetPageCount();
    m_savedCurrent = list->GetCurrentPage();
    m_site.busy() = true;
    IMG_SELECTFILE chosen{};
    chosen.multiSelect = 1;
    const HRESULT r = list->OpenFileDialog(int32_t(0x90000000u), 0, 0, &chosen);
    // Taken before the result is looked at, so that the answer block is freed after a cancel or an
    // error too.
    const std::vector<std::string> paths = takePaths(chosen);
    if (r == kDialogCancelled)
        return;
    if (r != 0) {
        ReportServiceError("OnFileOpenAdd", "m_lpThumbView->OpenFileDialog", r, 0, 0);
        return;
    }
    if (paths.empty())
        return;
    int32_t total = 0;
    for (const std::string& path : paths) {
        const int32_t pages = countPages(path, "OnFileOpenNew");
        if (pages < 0)
            return;
        total += pages;
    }
    // A total of exactly kPageLimit is still accepted.
    if (m_savedCount + total > kPageLimit) {
        m_site.pageLimit() = true;
        ShowErrorAndLog("OnFileOpenNew", "m_lpThumbView->OpenFileDialog", 1068, 0, 0);
        return;
    }
    list->SaveUndo(1, 0);
    // Copies that outlast the loop and are written back after it, so the arranging starts from the
    // state before the first file even if an opening changes the members. The current page is at
    // least 1, which suits an empty document.
    const int32_t savedCount = m_savedCount, savedCurrent = std::max(m_savedCurrent, 1);
    int32_t documentPage = 0;
    for (const std::string& path : paths) {
        const int32_t before = list->GetPageCount();
        const bool added =
            isHtmlDocument(path) ? addDocument(path, before, &documentPage) : SUCCEEDED(m_site.openFile(path.c_str()));
        if (!added) {
            m_site.showEmpty();
            return;
        }
        // Done for each file once it is in, so the last file opened ends on top of the recent
        // list.
        moveRecentToTop(m_site.settings().MruFile, path);
    }
    m_site.busy() = false;
    m_savedCount = savedCount;
    m_savedCurrent = savedCurrent;
    ArrangeAddedPages(kAddInsert);
    // documentPage counts from 1 within the added pages and stays 0 unless addDocument sets it.
    // With current page 3 and documentPage 2, page 4 is shown.
    list->SetPage(documentPage > 0 ? savedCurrent + documentPage - 1 : savedCurrent);
    list->RecalcLayout();
    refreshAdded("OnPageNext");
}

// The index must be 0 to 3, as install passes it; it is used on the list unchecked.
void FrameTransfers::openRecent(int index)
{
    IThumbView* list = m_site.thumbView();
    if (list == nullptr)
        return;
    // A cancelled folder or insert command can have left the flag set, and this opening must not
    // inherit it.
    m_site.busy() = false;
    if (!m_site.settleChanges())
        return;
    char(&recent)[4][260] = m_site.settings().MruFile;
    // A copy, since moveRecentToTop overwrites the entries while the name is still needed for the
    // list and the title.
    const std::string path(recent[index], strnlen(recent[index], sizeof recent[index]));
    if (path.empty())
        return;
    list->ClearPages();
    list->SetDocumentName(path.c_str());
    (void)m_site.openFile(path.c_str());
    list->RecalcLayout();
    moveRecentToTop(recent, path);
    m_site.setTitle(path + kTitleSuffix);
}

// ---- uploads ------------------------------------------------------------------------------------

int32_t FrameTransfers::SetFtpTarget(
    const char* server, int32_t port, const char* folder, int32_t number, const char* name)
{
    // Stores the target for the later upload message; nothing is sent here. Null texts become
    // empty, because a std::string must not be assigned from a null pointer.
    m_ftp.server = server != nullptr ? server : "";
    m_ftp.port = port;
    m_ftp.folder = folder != nullptr ? folder : "";
    m_ftp.number = number;
    m_ftp.name = name != nullptr ? name : "";
    m_site.setTitle(m_ftp.folder + "/" + m_ftp.name);
    return 1;
}

int32_t FrameTransfers::UploadData(
    const char* server, int32_t port, const char* folder, int32_t, const char*, int32_t* count)
{
    IThumbView* list = m_site.thumbView();
    // Cleared first, so that the caller reads 0 after each early return and after a failed
    // transfer.
    if (count != nullptr)
        *count = 0;
    if (list == nullptr)
        return -1;
    // The page list exports the pages into a folder of its own and keeps them as its output list.
    char made[260] = {};
    const int32_t files = list->MakeUploadList(made, sizeof made, 0);
    // A negative result of the export goes to the caller unchanged and unreported, whereas a
    // failed transfer is reported and becomes -1.
    if (files < 0)
        return files;
    // Nothing to send counts as success, and the stored count is reset so that it does not show an
    // earlier upload.
    if (files == 0) {
        m_uploadCount = 0;
        return 0;
    }
    int32_t sent = 0;
    const int32_t r = list->LC_OutFtp(server, folder, "anonymous", "", port, 0, 0, 0, &sent);
    // Only a folder of the temporary folder is removed, never what a path might name elsewhere.
    std::error_code ec;
    const fs::path exported(made);
    // Runs before the transfer result is checked, so a failed upload leaves no exported pages
    // behind. The folder must lie directly in the temporary folder; equivalent compares the real
    // directories, so another spelling or a link to the same place still matches.
    if (made[0] != 0 && fs::is_directory(exported, ec) &&
        fs::equivalent(exported.parent_path(), kv::paths::tempDir(), ec))
        fs::remove_all(exported, ec);
    if (r != 0) {
        ReportOutputError("UploadData", "m_lpThumbView->LC_OutFtp", r, 0, 0, kOutputFtp);
        return -1;
    }
    if (count != nullptr)
        *count = sent;
    // Reached only after a complete transfer, so the stored count belongs to the last upload that
    // succeeded.
    m_uploadCount = sent;
    return 0;
}

} // namespace ostcimgi
