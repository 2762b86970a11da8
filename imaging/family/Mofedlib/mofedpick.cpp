// Page edits of image documents: one page taken out into a document of its own, pages put in at
// the current page, the current page set.
#include "imaging/family/Mofedlib/mofedlib.h"

#include "imaging/family/Mofmklib/mofmklib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Moves pages between documents by way of path lists. pickMembers turns a document into full page
// paths, pickEntries turns such paths back into the fixed-size entries the maker calls take, and
// the edits combine the two. Both edits run in an order that lets a failed step be undone: a
// picked page is deleted from its old document only after the new one exists, and pages are put in
// only after every source was resolved.
constexpr std::size_t kPickPath = 260, kPickEntry = 520;

// Appends to out without clearing it, so Mof_EditGroupDD can gather the pages of several documents
// in one vector. Folder and file name are separate 260-byte fields, read with a bound because a
// full field need not end in a zero.
int pickMembers(const char* document, std::vector<std::string>& out)
{
    int n = 0;
    char* list = nullptr;
    if (const int rc = GetFileList_MOF(document, 1, &n, &list); rc < 0)
        return rc;
    for (int i = 0; i < n; ++i) {
        const char* e = list + std::size_t(i) * kPickEntry;
        out.push_back((fs::path(std::string(e, strnlen(e, kPickPath))) /
                       std::string(e + kPickPath, strnlen(e + kPickPath, kPickPath)))
                          .string());
    }
    std::free(list);
    return 0;
}

// The whole path goes into the first 260 bytes of an entry and the name field stays empty. At most
// 259 bytes are copied, so the zero fill always ends the path.
std::vector<char> pickEntries(const std::vector<std::string>& paths)
{
    std::vector<char> list(paths.size() * kPickEntry, '\0');
    for (std::size_t i = 0; i < paths.size(); ++i)
        std::memcpy(list.data() + i * kPickEntry, paths[i].data(), std::min(paths[i].size(), kPickPath - 1));
    return list;
}

} // namespace

// outPath must have room for 260 bytes. It is emptied first and filled only on success, so after a
// later failure it holds an empty string.
extern "C" int Mof_EditPickup(const char* documentPath, int page, char* outPath)
{
    if (!documentPath || !*documentPath || !outPath)
        return MOF_ERR_PARAM;
    outPath[0] = 0;
    std::vector<std::string> members;
    if (const int rc = pickMembers(documentPath, members); rc < 0)
        return rc;
    // A document with a single page is refused, since taking that page out would leave it with
    // none.
    if (page < 1 || std::size_t(page) > members.size() || members.size() < 2)
        return MOF_ERR_PARAM;
    const fs::path doc(documentPath);
    const std::string base = (doc.parent_path() / (doc.stem().string() + "_" + std::to_string(page))).string();
    fs::path name = base + ".htm";
    std::error_code ec;
    auto companion = [](const fs::path& d) { return d.parent_path() / (d.stem().string() + ".files"); };
    // A name is free only if neither the page nor its companion folder exists. Page 2 of doc.htm
    // tries doc_2.htm, then doc_2_2.htm, then doc_2_3.htm.
    for (int n = 2; fs::exists(name, ec) || fs::exists(companion(name), ec); ++n)
        name = base + "_" + std::to_string(n) + ".htm";
    if (name.string().size() >= kPickPath)
        return MOF_ERR_LONGPATH;
    // The new document first; the page leaves the old one only once it is made.
    const std::vector<char> one = pickEntries({members[std::size_t(page - 1)]});
    if (const int rc = Create_MOF(name.c_str(), one.data(), 1); rc < 0)
        return rc;
    // If the page can't be removed from the old document, the new one is deleted again; otherwise
    // the page would be in both.
    if (const int rc = FilesDelete_MOF(documentPath, one.data(), 1); rc < 0) {
        fs::remove_all(companion(name), ec);
        fs::remove(name, ec);
        return rc;
    }
    std::memcpy(outPath, name.c_str(), name.string().size() + 1);
    return 0;
}

extern "C" int Mof_SetCurrentPage(const char* documentPath, int page)
{
    return SetCurrent_MOF(documentPath, page);
}

// Unlike the maker's lists, this one has 260-byte entries, each a bare path.
extern "C" int Mof_EditGroupDD(const char* documentPath, int count, const char* list)
{
    if (!documentPath || !*documentPath || count < 0 || (count > 0 && !list))
        return MOF_ERR_PARAM;
    const int current = GetCurrent_MOF(documentPath);
    if (current < 0)
        return current;
    // All sources are expanded before the first insertion, so an empty path or an unreadable
    // document is reported while the target is still unchanged.
    std::vector<std::string> pages;
    for (int i = 0; i < count; ++i) {
        const char* p = list + std::size_t(i) * kPickPath;
        const std::string path(p, strnlen(p, kPickPath));
        if (path.empty())
            return MOF_ERR_PARAM;
        if (Check_MOF(path.c_str())) {
            if (const int rc = pickMembers(path.c_str(), pages); rc < 0)
                return rc;
        } else {
            pages.push_back(path);
        }
    }
    std::vector<std::string> before;
    if (const int rc = pickMembers(documentPath, before); rc < 0)
        return rc;
    // The position advances with each page to keep the given order: with current page 2, two pages
    // go in at 2 and 3.
    int at = current < 1 ? 1 : current;
    for (const std::string& page : pages) {
        if (const int rc = AddFile_MOF(documentPath, page.c_str(), at++); rc < 0) {
            // Take back the pages put in so far.
            std::vector<std::string> now;
            if (pickMembers(documentPath, now) == 0 && now.size() > before.size()) {
                const std::vector<std::string> added(now.begin() + (current - 1),
                                                     now.begin() + (current - 1) + std::ptrdiff_t(now.size() - before.size()));
                const std::vector<char> l = pickEntries(added);
                FilesDelete_MOF(documentPath, l.data(), int(added.size()));
            }
            return rc;
        }
    }
    return 0;
}
