// Module-wide state of the page side of the server: live-object counts, the owner-window object,
// where the outside libraries are, and the page's work-file names.
#include "imaging/container/ifio/page/imagepage.h"

#include "platform/paths/paths.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace kv::ifio {

namespace fs = std::filesystem;

kv::com::ModuleCounts& moduleCounts()
{
    static kv::com::ModuleCounts counts;
    return counts;
}

namespace {
OwnerWindow* g_owner = nullptr;
fs::path g_outsideFolder;
} // namespace

void setOwnerWindowObject(OwnerWindow* owner) { g_owner = owner; }
OwnerWindow* ownerWindowObject() { return g_owner; }

void setOutsideLibraryFolder(const fs::path& folder) { g_outsideFolder = folder; }

fs::path outsideLibraryPath(const char* fileName)
{
    if (!g_outsideFolder.empty())
        return g_outsideFolder / fileName;
    const fs::path here = kv::paths::moduleDir(reinterpret_cast<const void*>(&outsideLibraryPath));
    return here.empty() ? fs::path(fileName) : here / fileName;
}

fs::path newWorkFile(const char* prefix)
{
    const fs::path folder = kv::paths::tempDir();
    if (folder.empty())
        return {};
    // The name is taken by creating it exclusively ("x": O_EXCL), so a name probed free cannot
    // be taken by another process between the probe and the use.
    for (unsigned n = 1; n < 100000; ++n) {
        const fs::path name = folder / (std::string(prefix) + std::to_string(n) + ".tmp");
        if (std::FILE* f = std::fopen(name.c_str(), "wbx")) {
            std::fclose(f);
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace kv::ifio
