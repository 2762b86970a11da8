// The module's counts, shared by every object kind.
#include "viewcomp/frame/objects_p.h"

#include "platform/com/module.h"

namespace ostcimgi {

kv::com::ModuleCounts& moduleCounts()
{
    // Built at the first call, so an object made during another file's static initialization still
    // finds it ready.
    static kv::com::ModuleCounts counts;
    return counts;
}

void ObjectCountDown()
{
    moduleCounts().objectDestroyed();
}

namespace {
std::string& componentFolderOverride()
{
    static std::string folder;
    return folder;
}
} // namespace

std::filesystem::path componentFolder()
{
    if (!componentFolderOverride().empty())
        return componentFolderOverride();
    // Its address is what counts: it lies in this module, so the lookup finds the component, not
    // the program that loaded it.
    static const int anchor = 0;
    return kv::com::modulePathOf(&anchor).parent_path();
}

void setComponentFolder(const std::string& folder)
{
    componentFolderOverride() = folder;
}

} // namespace ostcimgi
