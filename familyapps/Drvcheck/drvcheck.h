#pragma once
// Drvcheck, the scanner button checker the launcher polls (stand-in), over platform/scan. Loaded
// by file name; entry Condition_Check (command, 40-byte record) -> 0 success, 1 failure.
//
//   0    opens the suite's default scanner (platform/scan/defaultscanner.h) and writes its SANE
//        model, cut to 31 bytes and zero-terminated, into bytes 0-31
//   1    reads the device's button sensors: byte 32 status 0, byte 33 0x80 (the bits are valid),
//        byte 34 the button bits of the sensors that read "yes"
//   255  closes the device (so that scanning programs can open it between polls) and writes the
//        next polling interval into bytes 35-36 (little-endian)
//   144  nothing (the session ends)
//
// Which SANE option is which button is a table the user may change, string values under
// HKEY_CURRENT_USER kDrvcheckKey naming the option ("" for none); the interval is a DWORD there:
//   "Menu" (0x01, default none; SANE has no standard menu sensor), "Filing" (0x08, default none),
//   "Scan" (0x10, default "scan"), "Copy" (0x20, default "copy"), "Fax" (0x40, default "fax"),
//   "Interval" (milliseconds, default 1000, at most 65535).
// A sensor the device does not have leaves its bit clear.

#include <cstddef>
#include <cstdint>

#define DRVCHECK_API extern "C" __attribute__((visibility("default")))

inline constexpr const char* kDrvcheckKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\Drvcheck";
inline constexpr std::size_t kDrvcheckRecordSize = 40;

DRVCHECK_API uint8_t Condition_Check(int32_t command, uint8_t* record);
