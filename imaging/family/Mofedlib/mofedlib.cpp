// The document editing library: Mofmklib's maker for new documents; moves by its rename.
#include "imaging/family/Mofedlib/mofedlib.h"

#include "imaging/family/Mofmklib/mofmklib.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Open calls not yet closed, shared by the whole process; the document entries refuse to work
// while it is 0.
std::atomic<int> g_opened{0};

fs::path folderOf(const fs::path& document)
{
    // "a.htm" has the companion folder "a.files" beside it.
    return fs::path(kv::paths::changeExtension(document.string(), ".files"));
}

} // namespace

extern "C" int OpenMofedlib()
{
    return ++g_opened > 0 ? 0 : MOFED_ERR_NOTOPEN;
}

extern "C" int CloseMofedlib()
{
    if (g_opened.load() <= 0)
        return MOFED_ERR_NOTOPEN;
    --g_opened;
    return 0;
}

extern "C" int Mof_CreateMof(const char* documentPath, const char* list, int count, int /*flag*/)
{
    if (g_opened.load() <= 0)
        return MOFED_ERR_NOTOPEN;
    return Create_MOF(documentPath, list, count);
}

extern "C" int Mof_RenameMof(const char* oldPath, const char* newPath)
{
    if (g_opened.load() <= 0)
        return MOFED_ERR_NOTOPEN;
    if (!oldPath || !newPath || !*oldPath || !*newPath)
        return MOF_ERR_PARAM;
    const fs::path from(oldPath), to(newPath);
    // Leaves at most 259 bytes, so the path fits a 260-byte field with its ending zero.
    if (to.string().size() >= 260)
        return MOF_ERR_LONGPATH;
    std::error_code ec;
    if (!fs::exists(from, ec))
        return MOF_ERR_IO;
    if (fs::exists(to, ec) || fs::exists(folderOf(to), ec))
        return MOF_ERR_EXISTS;
    // First the new name beside the old one (the maker renames the folder and rewrites the page),
    // then both into the target folder: the page points at its folder by a relative name.
    const fs::path renamed = from.parent_path() / to.filename();
    // Moving /a/x.htm to /b/y.htm goes through /a/y.htm. When only the folder changes, the names
    // agree and this step falls away.
    if (renamed != from) {
        if (fs::exists(renamed, ec) || fs::exists(folderOf(renamed), ec))
            return MOF_ERR_EXISTS;
        if (const int rc = ReName_MOF(oldPath, to.filename().c_str()); rc < 0)
            return rc;
    }
    // Same folder: the rename above has already done everything.
    if (renamed == to)
        return 0;
    if (!kv::fileops::moveFile(folderOf(renamed), folderOf(to)))
        return MOF_ERR_IO;
    // When the page cannot follow, the folder is sent back to it, since the page finds its folder
    // by a relative name.
    if (!kv::fileops::moveFile(renamed, to)) {
        (void)kv::fileops::moveFile(folderOf(to), folderOf(renamed));
        return MOF_ERR_IO;
    }
    return 0;
}

namespace {

// An entry is two path fields: the folder in the first, the file name in the second.
constexpr std::size_t kPath = 260, kEntry = 520;

// Full paths of a document's page files, in page order.
int memberPaths(const char* document, std::vector<std::string>& out)
{
    // Appends to out without clearing it, so Mof_EditGroup can gather the pages of several
    // documents in one list.
    int n = 0;
    char* list = nullptr;
    if (const int rc = GetFileList_MOF(document, 1, &n, &list); rc < 0)
        return rc;
    for (int i = 0; i < n; ++i) {
        // Entry 2 starts at byte 1040; each field is read up to its zero or its 260 bytes.
        const char* e = list + std::size_t(i) * kEntry;
        out.push_back((fs::path(std::string(e, strnlen(e, kPath))) / std::string(e + kPath, strnlen(e + kPath, kPath))).string());
    }
    std::free(list);
    return 0;
}

// Errors are ignored: this only clears up after another failure, whose code is the one to report.
void removeDocument(const fs::path& doc)
{
    std::error_code ec;
    fs::remove_all(folderOf(doc), ec);
    fs::remove(doc, ec);
}

// 520-byte entries naming the paths in their first 260 bytes.
std::vector<char> entries(const std::vector<std::string>& paths)
{
    std::vector<char> list(paths.size() * kEntry, '\0');
    // At most 259 bytes are copied into zeroed entries, so each path keeps its ending zero.
    for (std::size_t i = 0; i < paths.size(); ++i)
        std::memcpy(list.data() + i * kEntry, paths[i].data(), std::min(paths[i].size(), kPath - 1));
    return list;
}

} // namespace

// The new documents are made before any page leaves the original, so a failed Create_MOF finds it
// still complete.
extern "C" int Mof_EditUnGroup(const char* documentPath, int* count, char** list)
{
    if (g_opened.load() <= 0)
        return MOFED_ERR_NOTOPEN;
    if (!documentPath || !*documentPath || !count || !list)
        return MOF_ERR_PARAM;
    *count = 0;
    *list = nullptr;
    std::vector<std::string> members;
    if (const int rc = memberPaths(documentPath, members); rc < 0)
        return rc;
    if (members.empty())
        return MOF_ERR_FORMAT;
    const fs::path doc(documentPath);
    // The first element is the original document, so undo starts at index 1 and does not delete
    // it.
    std::vector<std::string> made{doc.string()};
    auto undo = [&](int rc) {
        for (std::size_t i = 1; i < made.size(); ++i)
            removeDocument(made[i]);
        return rc;
    };
    std::error_code ec;
    for (std::size_t k = 2; k <= members.size(); ++k) {
        const std::string base = (doc.parent_path() / (doc.stem().string() + "_" + std::to_string(k))).string();
        fs::path name = base + ".htm";
        // A name is taken when either the page or its folder exists. Page 3 of scan.htm becomes
        // scan_3.htm, then scan_3_2.htm, scan_3_3.htm and so on.
        for (int n = 2; fs::exists(name, ec) || fs::exists(folderOf(name), ec); ++n)
            name = base + "_" + std::to_string(n) + ".htm";
        // A new name must fit its 260-byte place in the returned list with its zero.
        if (name.string().size() >= kPath)
            return undo(MOF_ERR_LONGPATH);
        const std::vector<char> one = entries({members[k - 1]});
        if (const int rc = Create_MOF(name.c_str(), one.data(), 1); rc < 0)
            return undo(rc);
        made.push_back(name.string());
    }
    if (members.size() > 1) {
        // Pages 2 to n, each now in a document of its own; the first stays.
        const std::vector<char> rest = entries(std::vector<std::string>(members.begin() + 1, members.end()));
        if (const int rc = FilesDelete_MOF(documentPath, rest.data(), int(members.size() - 1)); rc < 0)
            return undo(rc);
    }
    char* out = static_cast<char*>(std::calloc(made.size(), kPath));
    if (!out)
        return undo(MOF_ERR_IO);
    for (std::size_t i = 0; i < made.size(); ++i)
        std::memcpy(out + i * kPath, made[i].data(), made[i].size());
    *count = int(made.size());
    *list = out;
    return 0;
}

extern "C" int Mof_EditGroup(const char* documentPath, int count, const char* list)
{
    if (g_opened.load() <= 0)
        return MOFED_ERR_NOTOPEN;
    if (!documentPath || !*documentPath || count < 0 || (count > 0 && !list))
        return MOF_ERR_PARAM;
    std::vector<std::string> before;
    // Its size marks where the added pages begin if they have to be taken back.
    if (const int rc = memberPaths(documentPath, before); rc < 0)
        return rc;
    std::vector<std::string> pages;
    for (int i = 0; i < count; ++i) {
        // These entries are 260 bytes apart, not 520 as in the other lists.
        const char* p = list + std::size_t(i) * kPath;
        const std::string path(p, strnlen(p, kPath));
        if (path.empty())
            return MOF_ERR_PARAM;
        // A listed document is replaced by its page files. All sources are resolved before the
        // first page is added, so an unreadable one leaves the target untouched.
        if (Check_MOF(path.c_str())) {
            if (const int rc = memberPaths(path.c_str(), pages); rc < 0)
                return rc;
        } else {
            pages.push_back(path);
        }
    }
    for (const std::string& page : pages) {
        if (const int rc = AddFile_MOF(documentPath, page.c_str(), 0); rc < 0) {
            // Take back the pages added so far: everything after the document's old pages.
            std::vector<std::string> now;
            if (memberPaths(documentPath, now) == 0 && now.size() > before.size()) {
                // With 3 old pages and 5 now, indexes 3 and 4 are removed.
                const std::vector<std::string> added(now.begin() + std::ptrdiff_t(before.size()), now.end());
                const std::vector<char> l = entries(added);
                FilesDelete_MOF(documentPath, l.data(), int(added.size()));
            }
            // Reports why adding failed, whatever came of the removal.
            return rc;
        }
    }
    return 0;
}
