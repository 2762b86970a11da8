// Document wrappers over the document maker.
#include "imaging/thumbnails/zuvmof.h"
#include "imaging/thumbnails/zuvlead.h"

#include "imaging/family/Mofmklib/mofmklib.h"
#include "platform/com/module.h"
#include "platform/paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMofEntry = 520, kMofPath = 260;

struct Maker {
    CreateMofProc create = nullptr;
    CheckMofProc check = nullptr;
    GetFilesMofProc files = nullptr;
    GetFilesNameMofProc names = nullptr;
    ReNameMofProc rename = nullptr;
    FileReNameMofProc renamePage = nullptr;
    FilesDeleteMofProc remove = nullptr;
    AddFileMofProc add = nullptr;
};

// The maker beside this library, bound by ordinal once per process; null members when missing.
const Maker& maker()
{
    static Maker m;
    static std::once_flag once;
    std::call_once(once, [] {
        static const int anchor = 0;
        const fs::path path = kv::paths::moduleDir(&anchor) / "Mofmklib.so";
        HMODULE module = ::access(path.c_str(), F_OK) == 0 ? LoadLibraryA(path.c_str()) : 0;
        if (!module)
            return;
        auto at = [&](int ordinal) { return GetProcAddress(module, MAKEINTRESOURCEA(ordinal)); };
        m.create = reinterpret_cast<CreateMofProc>(at(1));
        m.check = reinterpret_cast<CheckMofProc>(at(2));
        m.files = reinterpret_cast<GetFilesMofProc>(at(4));
        m.names = reinterpret_cast<GetFilesNameMofProc>(at(5));
        m.rename = reinterpret_cast<ReNameMofProc>(at(6));
        m.renamePage = reinterpret_cast<FileReNameMofProc>(at(7));
        m.remove = reinterpret_cast<FilesDeleteMofProc>(at(8));
        m.add = reinterpret_cast<AddFileMofProc>(at(14));
    });
    return m;
}

std::string field(const char* p) { return std::string(p, strnlen(p, kMofPath)); }

// "Doc.htm" -> "Doc.files": everything after the last '.' of the name replaced.
std::string companionOf(const std::string& document)
{
    const std::size_t slash = document.rfind('/');
    const std::size_t dot = document.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return document + ".files";
    return document.substr(0, dot + 1) + "files";
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether the listed files lie in the document's companion folder (compared ignoring case).
bool insideDocument(const char* document, const MOF_FilePathW* files)
{
    return kv::paths::equalsIgnoringCase(folderOf(field(files[0].path)), companionOf(document));
}

// Deletes a file the way the desk does: its read-only attribute cleared first; a file that
// cannot be deleted stays.
void deleteFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
        ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    ::unlink(path.c_str());
}

void putEntry(std::vector<char>& list, int i, const std::string& path, const std::string& name = {})
{
    char* entry = list.data() + std::size_t(i) * kMofEntry;
    std::memcpy(entry, path.data(), std::min(path.size(), kMofPath - 1));
    std::memcpy(entry + kMofPath, name.data(), std::min(name.size(), kMofPath - 1));
}

IMG_MOFCONTENTS recordOf(const char* document)
{
    IMG_MOFCONTENTS record{};
    std::strncpy(record.path, document, sizeof record.path - 1);
    return record;
}

// Whether the document now has at least `expected` pages and every page file is there: the
// condition for deleting the sources that went into it.
bool documentComplete(const Maker& m, const char* document, int expected)
{
    IMG_MOFCONTENTS record = recordOf(document);
    const int n = m.files(&record);
    if (n < expected || n <= 0)
        return false;
    std::vector<char> list(std::size_t(n) * kMofEntry, '\0');
    record = recordOf(document);
    if (m.names(&record, list.data(), n) != 0)
        return false;
    std::error_code ec;
    for (int i = 0; i < n; ++i)
        if (!fs::is_regular_file(field(list.data() + std::size_t(i) * kMofEntry), ec))
            return false;
    return true;
}

bool usable(const char* document, const MOF_FilePathW* files, int count)
{
    return document && *document && files && count > 0;
}

// The maker's entries of a list with pages converted (convert 1): a kind-1 entry's page is loaded
// through the image-file object and saved as the JPEG work file `name` in the work folder, which
// becomes the entry; kind 2 passes path and name; other kinds the path. `joined` puts path and
// name into one text (the add ordinal's form). False when a page cannot be loaded or saved; the
// work files written so far are listed in `work` either way.
bool convertPages(CKvessaImageFile& lead, const MOF_FilePathW* files, int count, const std::string& workFolder,
                  bool joined, std::vector<std::pair<std::string, std::string>>& entries,
                  std::vector<std::string>& work)
{
    for (int i = 0; i < count; ++i) {
        const MOF_FilePathW& f = files[i];
        if (f.kind == 1) {
            const std::string target = workFolder + "/" + field(f.name);
            lead.ReleasePage();
            if (lead.LoadPage(field(f.path).c_str(), f.page) != 0)
                return false;
            // A page the object's drawing road made has no file information from the service; the
            // conversion asked for here leaves the page as it is in any case.
            if (lead.FileInfo(field(f.path).c_str(), f.page) == 0 && lead.BitsPerPixel() != 24)
                lead.ConvertColour();
            const bool saved = lead.SavePage(target.c_str(), 10, false) == 0;
            lead.ReleasePage();
            if (!saved)
                return false;
            work.push_back(target);
            entries.emplace_back(target, std::string());
        } else if (f.kind == 2) {
            if (joined)
                entries.emplace_back(field(f.path) + field(f.name), std::string());
            else
                entries.emplace_back(field(f.path), field(f.name));
        } else {
            entries.emplace_back(field(f.path), std::string());
        }
    }
    return true;
}

void removeAll(const std::vector<std::string>& files)
{
    for (const std::string& f : files)
        deleteFile(f);
}

// The image-file object given, or a temporary one deleted with this holder.
struct MofLead {
    CKvessaImageFile* object = nullptr;
    std::unique_ptr<CKvessaImageFile> temporary;
    bool get(void* lead, CWnd* owner)
    {
        object = static_cast<CKvessaImageFile*>(lead);
        if (!object) {
            temporary.reset(static_cast<CKvessaImageFile*>(zuv_NewLead(owner)));
            object = temporary.get();
        }
        return object != nullptr;
    }
};

} // namespace

extern "C" int Create_MOFW(const char* document, MOF_FilePathW* files, int count, int convert, CWnd* owner,
                           void* lead)
{
    const Maker& m = maker();
    if (!m.create || !m.files || !m.names || !usable(document, files, count))
        return -1;
    const bool inside = insideDocument(document, files);
    if (convert == 1) {
        // Pages become JPEG work files in the sources' folder. Sources of converted pages inside
        // the document go only once the document holds every page; work files from outside it
        // go in any case (the maker has copied them in, or nothing was made).
        MofLead object;
        if (!object.get(lead, owner))
            return -1;
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<std::string> work;
        if (!convertPages(*object.object, files, count, folderOf(field(files[0].path)), false, entries, work)) {
            removeAll(work);
            return -1;
        }
        std::vector<char> list(std::size_t(count) * kMofEntry, '\0');
        for (int i = 0; i < count; ++i)
            putEntry(list, i, entries[std::size_t(i)].first, entries[std::size_t(i)].second);
        const int result = m.create(document, list.data(), count);
        const bool complete = result == 0 && documentComplete(m, document, count);
        if (!inside || !complete)
            removeAll(work);
        if (inside && complete)
            for (int i = 0; i < count; ++i)
                if (files[i].kind == 1 && field(files[i].path) != entries[std::size_t(i)].first)
                    deleteFile(field(files[i].path));
        return result;
    }
    std::vector<char> list(std::size_t(count) * kMofEntry, '\0');
    for (int i = 0; i < count; ++i)
        putEntry(list, i, field(files[i].path));
    const int result = m.create(document, list.data(), count);
    // Sources from elsewhere are moved into the document: deleted only when it was made with
    // every one of them.
    if (result == 0 && !inside && documentComplete(m, document, count))
        for (int i = 0; i < count; ++i)
            deleteFile(field(files[i].path));
    return result;
}

extern "C" int Check_MOFW(const char* path)
{
    const Maker& m = maker();
    return m.check && path ? m.check(path) : 0;
}

extern "C" int AddFile_MOFW(const char* document, MOF_FilePathW* files, int count, int convert, CWnd* owner,
                            void* lead, int position)
{
    const Maker& m = maker();
    if (!m.add || !m.files || !m.names || !usable(document, files, count))
        return -1;
    const bool inside = insideDocument(document, files);
    IMG_MOFCONTENTS record = recordOf(document);
    const int before = m.files(&record);
    if (before < 0)
        return before;
    if (convert == 1) {
        MofLead object;
        if (!object.get(lead, owner))
            return -1;
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<std::string> work;
        if (!convertPages(*object.object, files, count, folderOf(field(files[0].path)), true, entries, work)) {
            removeAll(work);
            return -1;
        }
        int failed = 0;
        for (int i = 0; i < count && failed == 0; ++i)
            failed = m.add(document, entries[std::size_t(i)].first.c_str(), position);
        const bool complete = failed == 0 && documentComplete(m, document, before + count);
        if (!inside || !complete)
            removeAll(work);
        if (inside && complete)
            for (int i = 0; i < count; ++i)
                if (files[i].kind == 1 && field(files[i].path) != entries[std::size_t(i)].first)
                    deleteFile(field(files[i].path));
        return failed == 0 ? 0 : -1;
    }
    for (int i = 0; i < count; ++i)
        if (const int r = m.add(document, field(files[i].path).c_str(), position); r != 0)
            return r; // the sources stay
    if (!inside && documentComplete(m, document, before + count))
        for (int i = 0; i < count; ++i)
            deleteFile(field(files[i].path));
    return 0;
}

extern "C" int GetFiles_MOFW(const char* document)
{
    const Maker& m = maker();
    if (!m.files || !document)
        return -1;
    IMG_MOFCONTENTS record = recordOf(document);
    return m.files(&record);
}

extern "C" int GetFilesName_MOFW(const char* document, MOF_FilePathW* out, int count)
{
    const Maker& m = maker();
    if (!m.names || !document || !out || count < 0)
        return -1;
    std::vector<char> list;
    try {
        list.assign(std::size_t(count) * kMofEntry, '\0');
    } catch (const std::bad_alloc&) {
        return -1;
    }
    IMG_MOFCONTENTS record = recordOf(document);
    const int result = m.names(&record, list.data(), count);
    if (result == 0)
        for (int i = 0; i < count; ++i) {
            std::memset(out[i].path, 0, sizeof out[i].path);
            std::memcpy(out[i].path, list.data() + std::size_t(i) * kMofEntry, kMofPath - 1);
        }
    return result;
}

extern "C" int ReName_MOFW(const char* document, const char* newFileName)
{
    const Maker& m = maker();
    return m.rename ? m.rename(document, newFileName) : -1;
}

extern "C" int FileReName_MOFW(const char* document, const char* pageFile, const char* newName)
{
    const Maker& m = maker();
    return m.renamePage ? m.renamePage(document, pageFile, newName) : -1;
}

extern "C" int FilesDelete_MOFW(const char* document, MOF_FilePathW* files, int count)
{
    const Maker& m = maker();
    if (!m.remove || !document || !files || count < 1)
        return -1;
    std::vector<char> list;
    try {
        list.assign(std::size_t(count) * kMofEntry, '\0');
    } catch (const std::bad_alloc&) {
        return -1;
    }
    for (int i = 0; i < count; ++i)
        putEntry(list, i, field(files[i].path));
    return m.remove(document, list.data(), count);
}
