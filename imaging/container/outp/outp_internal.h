#pragma once
// Helpers of Q7RMOUTP that the library keeps for itself (not exported).

#include "platform/base/wintypes.h"

#include <cstddef>

// Turns a resolution computed from pels per metre into the standard dpi value it stands for
// (75, 100, 200, 240, 300, 400, 600, 800; 0 stays 0). Always 0.
SHORT imfd_SnapDpi(const WORD* measured, SHORT* standard);

// The strip writer's band: rows per band (a multiple of 4 filling 2 MiB, at least 48) for rows
// of rowBytes, and the size of each of its two band buffers.
LONG imfd_KvpBandRows(size_t rowBytes, LONG* bufferSize);
