/*
 * Each exported call forwards to its installed hook or returns 0 without one; a null database path
 * reaches the hook as "".
 */
#include "companions/cardengine/q7rmcrec.h"

namespace {
q7rmcrec::Hooks& hooks()
{
    static q7rmcrec::Hooks h;
    return h;
}
} // namespace

void q7rmcrec::setHooks(Hooks h)
{
    hooks() = std::move(h);
}

extern "C" int32_t Card_Open(void* engine, const char* userDbPath)
{
    return hooks().open ? hooks().open(engine, userDbPath ? userDbPath : "") : 0;
}

extern "C" int32_t Card_Close(void* engine)
{
    return hooks().close ? hooks().close(engine) : 0;
}
