#include "card/database/kpdb_status.h"

#include "platform/dao/dao.h"

int16_t DbLastError = 0;

int16_t KpDB_EngineFailed(int number)
{
    DbLastError = static_cast<int16_t>(number);
    return kKpEngineError;
}

int16_t KpDB_EngineFailed()
{
    const int n = kv::dao::Err().Number;
    // A failure the engine did not number is still a failure: give it the general engine number.
    return KpDB_EngineFailed(n != 0 ? n : kv::dao::kJetReserved);
}
