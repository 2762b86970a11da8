// Saving page documents. All pages of a file are written through one IImageFileIO object into a
// sibling temporary file, which replaces the target only after every page was written: a failing
// page, or a Cancel of the annotation question on a later page, leaves the target file as it was.

#include "viewer/docs/kvviewdoc.h"
#include "viewer/docs/settings.h"
#include "viewer/logic/imagetypes.h"
#include "viewer/logic/viewutil.h"
#include "platform/fileops/fileops.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kvview {

namespace {

bool isTiffKindWithObjects(int k)
{
    return (k >= 6 && k <= 11) || k == 21;
}

bool readOnlyFile(const std::string& path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none;
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// The work files of a save: ".~KV<pid of the saving viewer>_<n>_<target's name>".
const kv::fileops::WorkFileNaming kWorkFiles{
    [](const std::string& name) {
        const auto underscore = name.find('_', 4);
        return name.rfind(".~KV", 0) == 0 && underscore != std::string::npos && underscore > 4 &&
               std::all_of(name.begin() + 4, name.begin() + std::ptrdiff_t(underscore), [](char c) { return c >= '0' && c <= '9'; });
    },
    [](const std::string& name) { return std::atoi(name.c_str() + 4); }};

// A name beside the target that nothing uses, keeping the target's extension (the writers look at
// nothing but the kind, but a half-written file then still shows what it is).
std::string siblingTempName(const std::string& target)
{
    const fs::path t(target);
    // A save killed in the middle left its work file here: it goes once its writer is gone.
    (void)kv::fileops::removeStaleWorkFiles(t.parent_path(), kWorkFiles);
    for (int n = 1; n < 10000; ++n) {
        fs::path candidate = t.parent_path() / (".~KV" + std::to_string(::getpid()) + "_" + std::to_string(n) + "_" +
                                                t.filename().string());
        if (!fileExists(candidate.string()))
            return candidate.string();
    }
    return {};
}

// The file a save writes: the final file a symbolic link names, so that the link stays a link
// and its target gets the new content; the path itself for a new file.
std::string resolvedTarget(const std::string& path)
{
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? path : real.string();
}

bool syncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Puts the finished file `temp` in place of `target`. A file with other hard links gets the new
// content copied into it in place (the links share the file, a rename would split them), only
// once the copy is complete and synced; any other file is replaced by a rename of the copy that
// carries the old file's mode and, where permitted, its owner.
bool placeOver(const std::string& temp, const std::string& target)
{
    if (!syncFile(temp))
        return false;
    struct stat old{};
    if (::stat(target.c_str(), &old) != 0) {
        std::error_code ec;
        fs::rename(temp, target, ec);
        return !ec;
    }
    if (old.st_nlink > 1 && S_ISREG(old.st_mode)) {
        const int in = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = in < 0 ? -1 : ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = in >= 0 && out >= 0;
        off_t total = 0;
        std::vector<char> buffer(1 << 16);
        while (ok) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                ok = w > 0;
                done += w > 0 ? w : 0;
            }
            total += n;
        }
        ok = ok && ::ftruncate(out, total) == 0 && ::fsync(out) == 0;
        if (out >= 0)
            ::close(out);
        if (in >= 0)
            ::close(in);
        if (ok)
            ::unlink(temp.c_str());
        return ok;
    }
    ::chmod(temp.c_str(), old.st_mode & 07777);
    if (::chown(temp.c_str(), old.st_uid, old.st_gid) != 0) {
        // Not permitted for another user's file: the group may still be one of ours.
        (void)::chown(temp.c_str(), uid_t(-1), old.st_gid);
        ::chmod(temp.c_str(), old.st_mode & 0777);
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    return !ec;
}

int savedKind(int kind)
{
    switch (kind) {
    case 3: return 1;
    case 5: return 4;
    case 9:
    case 10: return 6;
    case 16: return 1;
    case 22: return 6;
    default: return kind;
    }
}

struct FileIoHolder {
    IImageFileIO* io = nullptr;
    bool opened = false;
    void close()
    {
        if (io) {
            if (opened)
                io->CloseFile();
            io->Release();
        }
        io = nullptr;
        opened = false;
    }
    ~FileIoHolder() { close(); }
};

} // namespace

void CKvViewDocs::ClearFileModified(const CKvViewDoc& doc, bool modified)
{
    const std::string path = doc.PathName;
    for (const auto& d : m_docs)
        if (SamePath(d->PathName, path)) {
            d->Modified = modified;
            if (!modified) {
                d->IsNew = false;
                d->IsScanned = false;
            }
        }
}

bool CKvViewDocs::DoFileSave(CKvViewDoc& doc)
{
    if (doc.PageCount > 1 && !AllPagesOpen(doc)) {
        // A page document is missing: this save fails; nothing is written and every window stays.
        m_host.message(4355, 0, "CKvViewDoc::OnSaveDocument(PAGE_NAI)");
        return false;
    }
    const bool exists = fileExists(doc.PathName);
    const bool readOnly = exists && readOnlyFile(doc.PathName);
    const bool writable = exists && !readOnly && !doc.IsNew;
    if (doc.FileKind == 3 || doc.FileKind == 16 || doc.FileKind == ZUV_FILE_KVP_10 || doc.FileKind == ZUV_FILE_KVP_20) {
        OnFileSaveAs(doc);
        return true;
    }
    if (doc.PageCount <= 1) {
        const std::string path = doc.PathName;
        return DoSave(doc, writable ? &path : nullptr);
    }
    if (readOnly) {
        m_host.message(4618, 0, {});
        return false;
    }
    const std::string path = doc.PathName;
    return DoSave(doc, &path);
}

bool CKvViewDocs::OnFileSaveAs(CKvViewDoc& doc)
{
    const bool ok = DoSave(doc, nullptr);
    if (doc.PageCount > 1) {
        doc.SavePageAlone = false;
        doc.SaveAllPagesTogether = false;
    }
    return ok;
}

bool CKvViewDocs::DoSave(CKvViewDoc& doc, const std::string* given)
{
    int kind = doc.FileKind;
    std::string path;
    if (given) {
        path = *given;
    } else {
        const int answer = m_host.askSaveName(doc, path, kind);
        if (answer == 2)
            return true;
        if (answer != 1)
            return false;
        if (doc.PageCount > 1) {
            doc.SaveAllPagesTogether = kind == kFormatMultiTiff;
            doc.SavePageAlone = kind != kFormatMultiTiff;
        }
    }
    const std::string title = fs::path(path).filename().string();

    // One page written alone is copied from the page as it is shown: its pending edits first.
    if (doc.SavePageAlone && !commitLeaving(doc, true))
        return true;

    if (doc.PageCount <= 1) {
        const int old = doc.FileKind;
        doc.FileKind = savedKind(kind);
        if (!OnSaveDocument(doc, path)) {
            doc.FileKind = old;
            return false;
        }
        doc.Modified = doc.IsNew = doc.IsScanned = false;
        const std::string canonical = CanonicalPath(path);
        doc.PathName = canonical.empty() ? path : canonical;
        doc.BaseTitle = title;
        Recent.add(doc.PathName);
        m_host.recentFilesChanged();
        const auto it = std::find(m_openFiles.begin(), m_openFiles.end(), &doc);
        if (it != m_openFiles.end())
            m_openFiles.erase(it);
        m_openFiles.insert(m_openFiles.begin(), &doc);
        m_selectedFile = 0;
        m_host.titleChanged(doc);
        m_host.pagesChanged();
        return true;
    }

    if (doc.SavePageAlone) {
        CKvViewDoc* copy = DuplicatePageDocument(doc, path, savedKind(kind));
        if (!copy)
            return false;
        copy->SavePageAlone = true;
        const bool ok = OnSaveDocument(*copy, path);
        copy->SavePageAlone = false;
        if (!ok) {
            removeDocument(copy);
            m_host.pagesChanged();
            return false;
        }
        ++doc.SplitCount;
        m_openFiles.insert(m_openFiles.begin(), copy);
        m_selectedFile = 0;
        m_host.pagesChanged();
        return true;
    }

    // All pages into one file.
    std::vector<std::pair<CKvViewDoc*, int>> kinds;
    for (const auto& d : m_docs)
        if (SamePath(d->PathName, doc.PathName)) {
            kinds.emplace_back(d.get(), d->FileKind);
            d->FileKind = savedKind(kind);
        }
    if (!OnSaveDocument(doc, path)) {
        for (auto& [d, k] : kinds)
            d->FileKind = k;
        return false;
    }
    ClearFileModified(doc, false);
    const std::string canonical = CanonicalPath(path);
    const std::string newPath = canonical.empty() ? path : canonical;
    for (auto& [d, k] : kinds) {
        d->PathName = newPath;
        d->BaseTitle = title;
        m_host.titleChanged(*d);
    }
    Recent.add(newPath);
    m_host.recentFilesChanged();
    // The file's entry now names the new path.
    for (auto it = m_openFiles.begin(); it != m_openFiles.end(); ++it)
        if (SamePath((*it)->PathName, newPath)) {
            m_openFiles.erase(it);
            break;
        }
    m_openFiles.insert(m_openFiles.begin(), &doc);
    m_selectedFile = 0;
    m_host.pagesChanged();
    return true;
}

bool CKvViewDocs::OnSaveDocument(CKvViewDoc& doc, const std::string& given)
{
    const std::string path = resolvedTarget(given);
    const std::string temp = siblingTempName(path);
    FileIoHolder file;
    file.io = temp.empty() ? nullptr : m_factory();
    if (!file.io) {
        m_host.message(4622, 0, {});
        return false;
    }
    DWORD detail = 0;
    if (file.io->OpenFile(temp.c_str(), FALSE, &detail) != S_OK) {
        switch (detail) {
        case IFIO_ERR_GENERAL:
            m_host.message(4355, 0, "OnSaveDocument,OpenFile()");
            m_host.fatalExit("OnSaveDocument,OpenFile()");
            break;
        case IFIO_ERR_MEMORY: m_host.message(4353, 0, {}); break;
        case IFIO_ERR_FORMAT: m_host.message(4615, 0, given); break;
        default: m_host.message(4622, 0, {}); break;
        }
        file.close();
        (void)::unlink(temp.c_str());
        return false;
    }
    file.opened = true;
    IImageFileIO* io = file.io;
    bool ok = true;
    if (doc.SavePageAlone) {
        ok = SavePage(io, doc, 0);
    } else {
        for (int i = 1; ok && i <= doc.PageCount; ++i) {
            CKvViewDoc* page = FindPageDocument(doc.PathName, i);
            if (!page) {
                // A page document went missing: this save fails, the program goes on.
                m_host.message(4355, 0, "OnSaveDocument(pp==page)");
                ok = false;
                break;
            }
            ok = SavePage(io, *page, doc.PageCount == 1 ? 0 : i);
        }
    }
    file.close();
    std::error_code ec;
    if (ok && !placeOver(temp, path)) {
        m_host.message(4622, 0, {});
        ok = false;
    }
    if (!ok)
        fs::remove(temp, ec);
    return ok;
}

bool CKvViewDocs::SavePage(IImageFileIO*& io, CKvViewDoc& doc, int index)
{
    // What waits in the page's window is written with it: the text being typed, deleted objects,
    // an erase, a mirror and the pasted pieces.
    m_host.finishEditing(doc);
    const bool pieces = doc.PendingPaste && !doc.Pieces.empty();
    const bool erase = doc.PendingErase != 0;
    CommitEdits(doc, true, pieces, pieces);
    // An erase or pieces shown over the page are in its pixels now: the window shows those.
    if ((erase && doc.PendingErase == 0) || (pieces && !doc.PendingPaste))
        m_host.pageImageChanged(doc);
    int kind = doc.FileKind;
    BOOL has = FALSE;
    doc.Page->HasObjects(&has);
    if (has && !isTiffKindWithObjects(kind)) {
        auto hjsave = readDefaultDword("HJSAVE");
        if (!hjsave) {
            writeDefaultDword("HJSAVE", 1);
            hjsave = 1;
        }
        if (*hjsave == 0) {
            // The page is saved without its annotations only when the user agrees.
            if (m_host.message(5898, 33, {}) != 1)
                return false;
        } else {
            DWORD detail = 0;
            if (FAILED(doc.Page->BurnIn(nullptr, 0, FALSE, &detail)))
                return false;
            m_host.pageImageChanged(doc);
            DWORD count = 0;
            doc.Page->GetObjectCount(&count);
            for (DWORD i = count; i >= 1; --i)
                if (doc.Page->DeleteObject(i, &detail) != S_OK)
                    return false;
        }
    }
    DWORD bits = 0;
    doc.Page->GetBitCount(&bits);
    if (bits == 1 && kind == ZUV_FILE_KVP_20)
        kind = ZUV_FILE_KVP_10;
    if (!io)
        return false;
    DWORD detail = 0;
    if (io->SaveFile(doc.Page, UINT(index), 0, kind, &detail) == S_OK)
        return true;
    doc.LastDetail = detail;
    switch (detail) {
    case IFIO_ERR_GENERAL:
    case IFIO_ERR_MISSING: {
        const std::string context = std::string(detail == IFIO_ERR_GENERAL ? "save_sub,SaveFile(IMSERR_PROGRAM)"
                                                                           : "save_sub,SaveFile(IMSERR_WKFILENOTFOUND)") +
                                    TypeName(kind);
        m_host.message(4355, 0, context);
        m_host.fatalExit(context);
        break;
    }
    case IFIO_ERR_MEMORY: m_host.message(4353, 0, {}); break;
    case IFIO_ERR_DISK_FULL: m_host.message(4356, 0, {}); break;
    case IFIO_ERR_DEPTH: m_host.message(4616, 0, {}); break;
    default: m_host.message(4622, 0, {}); break;
    }
    return false;
}

CKvViewDoc* CKvViewDocs::DuplicatePageDocument(CKvViewDoc& doc, const std::string& path, int kind)
{
    IImagePage* copy = nullptr;
    DWORD detail = 0;
    if (doc.Page->Clone(&copy, &detail) != S_OK || !copy)
        return nullptr;
    auto made = std::make_unique<CKvViewDoc>(copy);
    const std::string canonical = CanonicalPath(path);
    made->PathName = canonical.empty() ? path : canonical;
    made->BaseTitle = fs::path(path).filename().string();
    Recent.add(made->PathName);
    m_host.recentFilesChanged();
    made->PageNumber = made->PageCount = made->CurrentPage = 1;
    made->FileKind = kind;
    CKvViewDoc* d = made.get();
    m_docs.push_back(std::move(made));
    if (!m_host.createWindow(*d)) {
        d->HasWindow = false;
        removeDocument(d);
        return nullptr;
    }
    return d;
}

} // namespace kvview

namespace kvview {

bool CKvViewDocs::SaveModified(CKvViewDoc& doc)
{
    // A text being typed or objects deleted while the undo record lasts are changes too.
    for (const auto& d : m_docs)
        if (SamePath(d->PathName, doc.PathName))
            m_host.finishEditing(*d);
    if (!AnyPageModified(doc))
        return true;
    const std::string name = fs::path(doc.PathName).filename().string();
    const bool exists = fileExists(doc.PathName);
    if (doc.PageCount <= 1 || (exists && !readOnlyFile(doc.PathName))) {
        int answer = 2;
        if (doc.IsNew)
            answer = m_host.question("新規作成ファイル " + name + " を保存しますか？");
        else if (doc.IsScanned)
            answer = m_host.question("スキャナ読取りイメージ " + name + " を保存しますか？");
        else if (doc.FileKind == 3 || doc.FileKind == ZUV_FILE_KVP_10 || doc.FileKind == ZUV_FILE_KVP_20)
            answer = m_host.message(4624, 3, doc.PathName);
        else
            answer = m_host.question(doc.PathName + " への変更を保存しますか?");
        if (answer == 6)
            return DoFileSave(doc) && !AnyPageModified(doc);
        if (answer == 7) {
            if (doc.IsScanned) {
                std::error_code ec;
                fs::remove(doc.PathName, ec);
            }
            return true;
        }
        return false;
    }
    // A file of more pages that is missing or read-only cannot be saved in place.
    return m_host.message(4623, 1, doc.PathName) != 2;
}

bool CKvViewDocs::SaveAllModified()
{
    std::vector<CKvViewDoc*> firstPages;
    for (const auto& d : m_docs)
        if (d->PageNumber == 1)
            firstPages.push_back(d.get());
    for (CKvViewDoc* d : firstPages)
        if (!SaveModified(*d))
            return false;
    return true;
}

void CKvViewDocs::OfferAllModified()
{
    std::vector<CKvViewDoc*> firstPages;
    for (const auto& d : m_docs)
        if (d->PageNumber == 1)
            firstPages.push_back(d.get());
    // The program ends after this: no answer and no failure for one file keeps the next from
    // being offered.
    for (CKvViewDoc* d : firstPages)
        (void)SaveModified(*d);
}

} // namespace kvview
