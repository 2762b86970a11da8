// Opening one file by path, files dropped on the window, the hand-over of the pages to the
// image-processing, OCR and card programs, and the save to the desk.
#include "viewcomp/frame/transfers_p.h"

#include "viewcomp/frame/manager.h"
#include "viewcomp/frame/reporter.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/com/unknown.h"
#include "platform/memory/memory.h"
#include "platform/process/process.h"
#include "platform/ui/dragdrop.h"

#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace ostcimgi {

namespace fs = std::filesystem;

namespace {

// The installed program of a hand-over (1 image processing, 2 OCR, 3 card) or of a component.
int32_t componentOf(int32_t program)
{
    // 1 to 3 are hand-over numbers and are translated; any other number is taken to be a component
    // number already, which is how saveToDesk can pass kZuvDeskProgram through programPath.
    switch (program) {
    case 1: return kZuvImageTool;
    case 2: return kZuvOcr;
    case 3: return kZuvCard;
    default: return program;
    }
}

// The frame window's drop target: the files of a drop of files, in the order the drop gives them.
class FrameDropTarget final : public kv::com::SingleInterfaceObject<IDropTarget, IID_IDropTarget> {
public:
    explicit FrameDropTarget(std::function<void(const std::vector<std::string>&)> dropped)
        : SingleInterfaceObject(ostcimgi::moduleCounts()), m_dropped(std::move(dropped))
    {
    }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        m_drop.enter(data, effect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override
    {
        m_drop.over(effect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        m_drop.leave();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override
    {
        // A drop that yields no file paths ends here, without a call to the handler.
        const std::vector<std::string> paths = m_drop.drop(data, effect);
        if (!paths.empty())
            m_dropped(paths);
        return S_OK;
    }

private:
    // acceptDrops sets this to a lambda holding a bare pointer to the FrameTransfers, so the
    // registration must not outlive that object.
    std::function<void(const std::vector<std::string>&)> m_dropped;
    kv::ui::dragdrop::FileDrop m_drop;
};

} // namespace

FrameTransfers::~FrameTransfers()
{
    // The window is let go before the reference: RevokeDragDrop ends the system's use of the
    // target, then our own reference is given back. m_dropWindow is set only after a registration
    // that succeeded.
    if (m_dropWindow != 0)
        RevokeDragDrop(m_dropWindow);
    if (m_dropTarget != nullptr)
        m_dropTarget->Release();
}

void FrameTransfers::acceptDrops(kv::ui::mfc::FrameWnd& wnd)
{
    // One target is made for the life of this object, so a second call changes nothing, whatever
    // window it names.
    if (m_dropTarget != nullptr)
        return;
    auto* target = new FrameDropTarget([this](const std::vector<std::string>& paths) { dropFiles(paths); });
    // This reference belongs to m_dropTarget and is given back in the destructor; the registration
    // takes one of its own.
    target->AddRef();
    m_dropTarget = target;
    if (RegisterDragDrop(wnd.GetSafeHwnd(), target) == S_OK)
        m_dropWindow = wnd.GetSafeHwnd();
}

std::string FrameTransfers::programPath(int32_t program) const
{
    char path[260] = {};
    // 0 from getExePath means that the path was found. Callers test for an empty string instead of
    // an error code.
    return kv::zuvreg::getExePath(componentOf(program), path) == 0 ? std::string(path) : std::string();
}

// ---- opening by path ----------------------------------------------------------------------------

// Adds the images of an HTML document in their order; its current page, when it keeps one, to
// *documentPage. False after a reported failure.
bool FrameTransfers::addDocument(const std::string& path, int32_t before, int32_t* documentPage)
{
    IThumbView* list = m_site.thumbView();
    IMG_MOFCONTENTS contents{};
    std::snprintf(contents.path, sizeof contents.path, "%s", path.c_str());
    if (const HRESULT hr = list->GetMofContents(&contents); hr != S_OK) {
        ShowErrorAndLog("OnFileOpenNew", "m_lpThumbView->OpenFileDialog", int(hr), 0, 0);
        return false;
    }
    // The entries are the service's until its next call: taken before any other.
    std::vector<std::string> images;
    // Entries lie 520 bytes apart and at most the first 260 bytes of one are read as its path: the
    // entry at index 2 starts at byte 1040. A null list gives no images.
    for (int32_t i = 0; contents.list != nullptr && i < contents.count; ++i)
        images.emplace_back(contents.list + size_t(i) * 520, strnlen(contents.list + size_t(i) * 520, 260));
    // The whole document is weighed against the limit before its first page is added, so one that
    // is too long adds nothing.
    if (before + int32_t(images.size()) > kPageLimit) {
        m_site.pageLimit() = true;
        ShowErrorAndLog("OnFileOpenNew", "GlobalLock", 1068, 0, 0);
        return false;
    }
    const bool pageImages = list->CheckImageMof(path.c_str()) == 1;
    if (pageImages) {
        uint32_t info[16] = {};
        if (list->GetMofInfo(path.c_str(), info) != 0)
            return false;
        if (documentPage != nullptr)
            *documentPage = int32_t(info[1]);
    }
    // GetMofPageInfo counts pages from 1, hence i + 1; the record it fills is not read here, its
    // result alone decides. Pages added before a failure stay in the list: OpenFileAs clears a
    // list that was empty before, and dropFiles goes back to its undo snapshot.
    for (size_t i = 0; i < images.size(); ++i) {
        char record[552] = {};
        if (pageImages && list->GetMofPageInfo(path.c_str(), int32_t(i + 1), record) != 0)
            return false;
        if (const HRESULT hr = list->AddPage(images[i].c_str(), 1); FAILED(hr)) {
            ShowErrorAndLog("SetFileName", "m_lpThumbView->AddPage", int(hr & 0xFFFF), 0, 0);
            return false;
        }
    }
    return true;
}

HRESULT FrameTransfers::OpenFileAs(int32_t kind, const char* path)
{
    IThumbView* list = m_site.thumbView();
    if (path == nullptr)
        return E_FAIL;
    if (list == nullptr) {
        ShowErrorAndLog("SetFileName", "!m_lpThumbView", 1022, 0, 0);
        return E_FAIL;
    }
    // Both are read before anything is added, because they describe the list that the new pages
    // join.
    const int32_t before = list->GetPageCount();
    const int32_t current = list->GetCurrentPage();
    const std::string file = path;
    const bool document = isHtmlDocument(file);
    if (!document) {
        IMG_PAGEIO info{};
        std::snprintf(info.path, sizeof info.path, "%s", path);
        info.page = 1;
        const HRESULT hr = list->GetSelectFileInfo(&info);
        // Looked at before hr, so that such a file gets message 1056 even when the call also
        // failed, and not the general 1034.
        if (info.compressionTag == 5) {
            ShowErrorAndLog("OnFileOpenNew", "GlobalLock", 1056, 0, 0);
            return E_FAIL;
        }
        if (hr != S_OK) {
            ShowErrorAndLog("OnFileOpenNew", "GlobalLock", 1034, 0, 0);
            return E_FAIL;
        }
        // Filling the list exactly to the limit is allowed. The test stands before the title and
        // the name are changed, so a refused file leaves them alone.
        if (before + info.totalPages > kPageLimit) {
            m_site.pageLimit() = true;
            ShowErrorAndLog("OnFileOpenNew", "GlobalLock", 1068, 0, 0);
            return E_FAIL;
        }
    }
    m_site.setTitle(file + kTitleSuffix);
    list->SetDocumentName(path);
    list->SetFolder(fs::path(file).parent_path().string().c_str());
    if (IImageView* view = m_site.pageView())
        view->SetPageShown(nullptr, 1);
    if (m_site.clientFailed())
        return E_FAIL;
    int32_t documentPage = 0;
    bool added;
    if (document) {
        added = addDocument(file, before, &documentPage);
    } else {
        const HRESULT hr = list->AddPage(path, 1);
        added = SUCCEEDED(hr);
        if (!added)
            ShowErrorAndLog("SetFileName", "m_lpThumbView->AddPage", int(hr & 0xFFFF), 0, 0);
    }
    if (!added) {
        // A list that held pages before is not cleared, since that would throw away pages this
        // opening did not add.
        if (before == 0) {
            list->ClearPages();
            m_site.setTitle(kAppTitle);
        }
        return E_FAIL;
    }
    // For these kinds the arranging and showing is left to the caller: dropFiles passes 3 for each
    // file and does that work once, after the last.
    if (kind == 3 || kind == 5)
        return S_OK;
    list->SetDocumentMode(0);
    m_savedCount = before;
    m_savedCurrent = current;
    ArrangeAddedPages(0);
    list->SetPage(documentPage > 0 ? documentPage : 1);
    list->RecalcLayout();
    list->InvalidateRect(nullptr, TRUE);
    if (m_site.pageView() == nullptr) {
        ShowErrorAndLog("SetFileName", "!m_lpImageView", 1022, 0, 0);
        return E_FAIL;
    }
    if (!m_site.showOpened("SetFileName", 1034))
        return E_FAIL;
    // Counted up only when the file has been added and shown; kinds 3 and 5 have left before this
    // point.
    list->SetCallerValue(list->GetCallerValue() + 1);
    return S_OK;
}

// ---- dropped files ------------------------------------------------------------------------------

void FrameTransfers::dropFiles(const std::vector<std::string>& paths)
{
    IThumbView* list = m_site.thumbView();
    if (list == nullptr || m_site.pageView() == nullptr || paths.empty())
        return;
    // A drop adds all its files or none: the undo point takes back those added before a failure.
    list->SaveUndo(1, 0);
    m_site.busy() = true;
    const int32_t before = list->GetPageCount();
    const int32_t current = list->GetCurrentPage();
    // Each opening names the document after its file: a failed drop gives the old name back.
    const char* name = list->GetDocumentName();
    // Copied, because the openings below rename the document and the text behind the pointer need
    // not survive that.
    const std::string oldName = name != nullptr ? name : "";
    kv::ui::mfc::FrameWnd* wnd = m_site.window();
    const std::string oldTitle = wnd != nullptr ? wnd->GetWindowText() : std::string();
    if (before == 0) {
        list->ClearPages();
        m_site.setTitle(kAppTitle);
    }
    if (wnd != nullptr && wnd->widget() != nullptr) {
        wnd->widget()->raise();
        wnd->widget()->activateWindow();
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        if (i == 0 && before == 0) {
            m_site.setTitle(path + kTitleSuffix);
            list->SetDocumentName(path.c_str());
        }
        // 259 bytes is the longest path taken, which leaves room for the terminator in a 260-byte
        // field. A longer one counts as a failed opening and undoes the whole drop.
        if (path.size() < 260 && SUCCEEDED(OpenFileAs(3, path.c_str())))
            continue;
        list->Undo();
        // Pages that were there before are shown again under their old name and title; with none
        // there is only the empty state to return to.
        if (before > 0) {
            list->SetDocumentName(oldName.c_str());
            m_site.setTitle(oldTitle);
            (void)m_site.showOpened("OnPageNext", 1013);
        } else {
            m_site.showEmpty();
        }
        return;
    }
    m_site.busy() = false;
    // Pages dropped on a document join it under its name; an empty one is named after the first file.
    list->SetDocumentName(before > 0 ? oldName.c_str() : paths.front().c_str());
    m_site.setTitle(before > 0 ? oldTitle : paths.front() + kTitleSuffix);
    m_savedCount = before;
    m_savedCurrent = current;
    ArrangeAddedPages(kAddAppend);
    if (before == 0)
        list->SetDocumentMode(0);
    // The first of the added pages: with 4 pages before the drop this is page 5, with none it is
    // page 1.
    list->SetPage(before + 1);
    list->RecalcLayout();
    list->InvalidateRect(nullptr, TRUE);
    (void)m_site.showOpened("OnPageNext", 1013);
}

// ---- hand-over to other programs ----------------------------------------------------------------

int32_t FrameTransfers::ExecConnectOcr(int32_t program, int32_t scope)
{
    IThumbView* list = m_site.thumbView();
    // Numbers outside 1 to 3 are refused here, since programPath would take them as component
    // numbers.
    const std::string path = program >= 1 && program <= 3 ? programPath(program) : std::string();
    if (path.empty() || list == nullptr)
        return 0;
    // Passed by address to MakeFileForCL, so the loop below is bounded by whatever value the call
    // leaves in it.
    int32_t count = scope == 1 ? list->GetPageCount() : 1;
    HGLOBAL block = 0;
    if (const int32_t r = list->MakeFileForCL(program, scope, &block, &count); r != 0) {
        ShowErrorAndLog("ExecConnectOcr", "MakeFileForCL", r, 0, 0);
        return 0;
    }
    std::vector<std::string> files;
    if (block != 0) {
        if (const auto* names = static_cast<const char*>(GlobalLock(block))) {
            // The loop stops at the smaller of count and the whole entries in the block: with
            // count 5 and a block of 780 bytes, 3 names are read.
            const size_t room = GlobalSize(block) / 260;
            for (int32_t i = 0; i < count && size_t(i) < room; ++i)
                files.emplace_back(names + size_t(i) * 260, strnlen(names + size_t(i) * 260, 260));
            GlobalUnlock(block);
        }
        // The block is this method's to free once MakeFileForCL has succeeded; the names were
        // copied out before.
        GlobalFree(block);
    }
    // Each file is one argument of its own: no command line to outgrow, no quoting to break out of.
    return kv::process::start(handOverArguments(program, path, files)) ? 1 : 0;
}

// ---- save to the desk ---------------------------------------------------------------------------

void FrameTransfers::saveToDesk(bool allPages)
{
    IThumbView* list = m_site.thumbView();
    if (list == nullptr || list->GetPageCount() < 1)
        return;
    char key[260] = {};
    char folder[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) != 0)
        return;
    ZUV_REGINF uf0{"UF0", 1, folder, int32_t(sizeof folder)};
    // A value that cannot be read and an empty folder text both end the save here, before the
    // notice goes out.
    if (kv::zuvreg::getRegData(&uf0, key, HKEY_CURRENT_USER) != 0 || folder[0] == 0)
        return;
    // The manager's folder views wait from the first notice to the second, which follows on every
    // way out of the write.
    const ManagerWriteNotice notice;
    IMG_PAGEIO page{};
    list->GetCurrentPageInfo(&page);
    const std::string name = freeDeskName(folder, std::string(page.path, strnlen(page.path, sizeof page.path)));
    if (const int32_t r = list->SaveFileName(name.c_str(), allPages ? 1 : 0, list->GetPageCount()); r != 0) {
        ShowErrorAndLog("OnSaveView", "m_lpThumbView->SaveFileName", r, 0, 0);
        return;
    }
    // The folder is recorded only after the pages are written. A failure to record it is ignored,
    // because the file is already saved.
    ZUV_REGINF written{"Desk View Folder", 1, folder, 260};
    (void)kv::zuvreg::setRegData(&written, key, HKEY_CURRENT_USER);
    if (const std::string desk = programPath(kZuvDeskProgram); !desk.empty())
        (void)kv::process::start({desk});
}

} // namespace ostcimgi
