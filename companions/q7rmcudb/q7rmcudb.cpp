/*
 * Forwards a rebuild request to the installed hook, turning null paths into empty strings; without
 * a hook it returns 0.
 */
#include "companions/q7rmcudb/q7rmcudb.h"

namespace {
q7rmcudb::CreateHook& hook()
{
    static q7rmcudb::CreateHook h;
    return h;
}
} // namespace

void q7rmcudb::setCreateHook(CreateHook h)
{
    hook() = std::move(h);
}

extern "C" int32_t CreateUserDb(const char* userDbPath, const char* cardDbPath)
{
    return hook() ? hook()(userDbPath ? userDbPath : "", cardDbPath ? cardDbPath : "") : 0;
}
