// The module's counts, shared by every object kind.
#include "viewcomp/frame/objects_p.h"

namespace ostcimgi {

kv::com::ModuleCounts& moduleCounts()
{
    static kv::com::ModuleCounts counts;
    return counts;
}

void ObjectCountDown()
{
    moduleCounts().objectDestroyed();
}

} // namespace ostcimgi
