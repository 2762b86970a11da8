/*
 * Keeps named locks alive between two C calls: a lock that was won moves into a mutex-guarded map
 * under a fresh number, and closing erases the entry.
 */
#include "card/Q7rmcdmy/Q7rmcdmy.h"

#include "platform/ipc/ipc.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::map<int32_t, kv::ipc::NamedMutex>& held()
{
    static std::map<int32_t, kv::ipc::NamedMutex> m;
    return m;
}
// Starting at 256 keeps handles apart from the results 0 and -1.
int32_t g_next = 0x100;

} // namespace

extern "C" int32_t CreateMutexName(const char* name)
{
    if (!name || !*name)
        return -1;
    auto mutex = kv::ipc::NamedMutex::create(name);
    if (!mutex)
        return -1;
    if (!mutex->held())
        return 0;
    std::lock_guard lock(g_lock);
    int32_t handle = g_next++;
    held().emplace(handle, std::move(*mutex));
    return handle;
}

extern "C" void CloseMutexName(int32_t handle)
{
    std::lock_guard lock(g_lock);
    held().erase(handle);
}
