#pragma once
// QPNUT, the driver of the scanner model that notifies the launcher of its scan button (stand-in),
// over platform/scan. Loaded by file name; entries bound by name.
//
// ScanOpen finds the model among the devices SANE offers (and opens it once to be sure); ScanSet
// then watches the model's scan-button sensor on a thread of its own and posts the message to the
// window (platform/ipc) each time the button goes down. The device is opened for each look and
// closed again at once, so that scanning programs can use it in between. ScanClose stops the
// watch. ScanMsg takes the launcher's answer to a notification; nothing depends on it.
//
// The model and its sensor (HKEY_CURRENT_USER kQpnutKey, string values):
//   "Vendor" (default "Vorex"), "Model" (default "VD-KX410"), "ScanSensor" (default "scan").
// The sensor is looked at every kQpnutPollMs milliseconds.

#include "platform/base/wintypes.h"

#include <cstdint>

#define QPNUT_API extern "C" __attribute__((visibility("default")))

inline constexpr const char* kQpnutKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\QPNUT";
inline constexpr int kQpnutPollMs = 200;

// Non-zero when the model is there.
QPNUT_API int32_t ScanOpen();
// Non-zero when the watch runs (ScanOpen must have found the model).
QPNUT_API int32_t ScanSet(HWND window, UINT message);
QPNUT_API void ScanClose();
QPNUT_API void ScanMsg(int32_t value);
