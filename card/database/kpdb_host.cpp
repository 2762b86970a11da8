/*
 * Fallback answers for the card database layer when no host is installed: messages go to the log,
 * dialogs report a cancel and the recognition engine reports success. KpDB_Host hands out the
 * installed host or one shared default object.
 */
#include "card/database/kpdb_host.h"

#include "card/q7rmcvbf/q7rmcvbf.h"
#include "platform/base/log.h"
#include "platform/paths/paths.h"

int16_t KpDbHost::ErrMsgShow(int16_t number, int16_t errorNumber, const std::string& procName)
{
    kv::log::warning("kpcard-db", "message " + std::to_string(number) + " (" + std::to_string(errorNumber) + ", " +
                     procName + ")");
    return 7;  // a question without anyone to answer it is answered No
}

void KpDbHost::PlainMessage(const std::string& text) { kv::log::warning("kpcard-db", text); }

std::string KpDbHost::InstallDir() { return kv::paths::programDir().string(); }
int16_t KpDbHost::Tavrin() { return 0; }
std::string KpDbHost::DefaultDbParent() { return kv::paths::dataDir().string(); }
bool KpDbHost::ChooseFolder(std::string&) { return false; }

int16_t KpDbHost::OpenFileDialog(const std::string&, const std::string&, const std::string&, const std::string&,
                                 std::string& chosen)
{
    chosen.clear();
    return 1;
}

int16_t KpDbHost::CardOpen(const std::string&) { return 0; }
void KpDbHost::CardClose() {}
// The leading :: reaches the global function; without it the method would call itself without end.
int32_t KpDbHost::GetIdToTime() { return ::GetIdToTime(); }

namespace {
KpDbHost& defaultHost()
{
    static KpDbHost host;
    return host;
}
KpDbHost* g_host = nullptr;
} // namespace

KpDbHost* KpDB_SetHost(KpDbHost* host)
{
    // Null comes back while the default is in use, and passing null selects the default again, so
    // a guard can restore either state.
    KpDbHost* previous = g_host;
    g_host = host;
    return previous;
}

KpDbHost& KpDB_Host() { return g_host ? *g_host : defaultHost(); }
