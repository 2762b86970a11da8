#pragma once
// Helpers of Q7RMOUTP that the library keeps for itself (not exported).

#include "platform/base/wintypes.h"

// Turns a resolution computed from pels per metre into the standard dpi value it stands for
// (75, 100, 200, 240, 300, 400, 600, 800; 0 stays 0). Always 0.
SHORT imfd_SnapDpi(const WORD* measured, SHORT* standard);
