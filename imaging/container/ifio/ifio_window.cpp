/*
 * Accepts a window handle when the UI layer finds a widget for it.
 */
#include "imaging/container/ifio/ifio_p.h"

#include "platform/ui/owner.h"

bool kv::ifio::isClientWindow(HWND window)
{
    return kv::ui::widgetForHandle(window) != nullptr;
}
