// The document editing library: Mofmklib's maker for new documents; moves by its rename.
#include "companions/Mofedlib/mofedlib.h"

#include "companions/Mofmklib/mofmklib.h"
#include "platform/paths/paths.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::atomic<int> g_opened{0};

fs::path folderOf(const fs::path& document)
{
    return fs::path(kv::paths::changeExtension(document.string(), ".files"));
}

// Moves a file or folder; across file systems by copy, then removal of the source.
bool move(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link)
        return false;
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) {
        fs::remove_all(to, ec);
        return false;
    }
    fs::remove_all(from, ec);
    return true;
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
    if (renamed != from) {
        if (fs::exists(renamed, ec) || fs::exists(folderOf(renamed), ec))
            return MOF_ERR_EXISTS;
        if (const int rc = ReName_MOF(oldPath, to.filename().c_str()); rc < 0)
            return rc;
    }
    if (renamed == to)
        return 0;
    if (!move(folderOf(renamed), folderOf(to)))
        return MOF_ERR_IO;
    if (!move(renamed, to)) {
        move(folderOf(to), folderOf(renamed));
        return MOF_ERR_IO;
    }
    return 0;
}
