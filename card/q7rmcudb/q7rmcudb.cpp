/*
 * Reads the name and reading of each card into memory, then hands the pairs to the dictionary
 * writer, so the card database is closed before writing begins. The C entry point goes to an
 * installed hook if there is one and otherwise to the real rebuild. A failure in either stage of
 * the rebuild is answered with a non-zero number.
 */
#include "card/q7rmcudb/q7rmcudb.h"

#include "card/q7rmidnm/namedict.h"
#include "platform/base/log.h"
#include "platform/dao/dao.h"

#include <string>
#include <utility>
#include <vector>

namespace {
// The function-local static is built on first use, so setting the hook does not depend on the
// initialisation order of other files.
q7rmcudb::CreateHook& hook()
{
    static q7rmcudb::CreateHook h;
    return h;
}

// The card table and its name fields, as the card database lays them out.
constexpr std::string_view kCardTable = "名刺ﾃﾞｰﾀ";
constexpr std::string_view kNameField = "名前";
constexpr std::string_view kYomiField = "名前ﾖﾐ";
} // namespace

void q7rmcudb::setCreateHook(CreateHook h)
{
    hook() = std::move(h);
}

int32_t q7rmcudb::rebuildUserDb(const char* userDbPath, const char* cardDbPath)
{
    using namespace kv::dao;
    std::string userDb = userDbPath ? userDbPath : "";
    std::string cardDb = cardDbPath ? cardDbPath : "";
    if (userDb.empty() || cardDb.empty())
        return 0;
    try {
        std::vector<std::pair<std::string, std::string>> cards;
        {
            Workspace ws;
            Database* db = ws.OpenDatabase(cardDb, false, true);
            if (!db) {
                kv::log::warning("q7rmcudb", "card database not opened: " + cardDb + ": " + Err().Description);
                // An error number of 0 would read as success, so -1 stands in for it.
                return Err().Number ? Err().Number : -1;
            }
            auto rs = db->OpenRecordset(kCardTable, dbOpenSnapshot);
            if (!rs) {
                // Taken before Close, so the answer is the error OpenRecordset left.
                int n = Err().Number ? Err().Number : -1;
                ws.Close();
                return n;
            }
            for (; !rs->IsEOF(); rs->MoveNext())
                cards.emplace_back(rs->Fields(kNameField).toText(), rs->Fields(kYomiField).toText());
            rs.reset();
            ws.Close();
        }
        auto st = q7rmidnm::writeUserNameDb(userDb, q7rmidnm::userEntriesFromCards(cards));
        if (!st) {
            kv::log::warning("q7rmcudb", "user name dictionary not rebuilt: " + st.error().message);
            return st.error().code ? st.error().code : -1;
        }
        return 0;
    } catch (const std::exception& e) {
        kv::log::error("q7rmcudb", std::string("user name dictionary not rebuilt: ") + e.what());
        return -1;
    }
}

extern "C" int32_t CreateUserDb(const char* userDbPath, const char* cardDbPath)
{
    // The hook gets empty strings in place of null paths, so it need not test for null.
    if (hook())
        return hook()(userDbPath ? userDbPath : "", cardDbPath ? cardDbPath : "");
    return q7rmcudb::rebuildUserDb(userDbPath, cardDbPath);
}
