// The sanitizer build's server, without the UI layer: its tests start no window application, and a
// process without one has no windows of its own.
#include "imaging/container/ifio/ifio_p.h"

bool kv::ifio::isClientWindow(HWND)
{
    return false;
}
