// The family's utility library: whether a file can be printed.
#include "desk/Q7rmmuty/q7rmmuty.h"

#include "imaging/thumbnails/zuvdriver.h"
#include "platform/com/module.h"

KV_EXPORT_ORDINALS({5, "Muty_IsPrintable"});

extern "C" int Muty_IsPrintable(const char* path)
{
    return path && *path && kv::zuvdriver::printable(path) ? 1 : 0;
}
