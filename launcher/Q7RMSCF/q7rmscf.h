#pragma once
// Q7RMSCF, the family's scanner-select library (stand-in): CF_ScannerSelect tells which scanner is
// selected, in the identity record a scanner source describes itself with. Loaded by file name;
// the entry is bound by name.
//
// The record is filled from the suite's default scanner (platform/scan/defaultscanner.h): the
// manufacturer is its vendor, the product name its model and the product family "<vendor> <model>",
// each cut to 33 bytes and zero-terminated; the other fields are zero.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>

#define Q7RMSCF_API extern "C" __attribute__((visibility("default")))

// The identity record of a scanner source (156 bytes, fields packed on 2 bytes).
#pragma pack(push, 2)
struct TW_VERSION {
    uint16_t MajorNum;
    uint16_t MinorNum;
    uint16_t Language;
    uint16_t Country;
    char Info[34];
};
struct TW_IDENTITY {
    uint32_t Id;
    TW_VERSION Version;
    uint16_t ProtocolMajor;
    uint16_t ProtocolMinor;
    uint32_t SupportedGroups;
    char Manufacturer[34];
    char ProductFamily[34];
    char ProductName[34];
};
#pragma pack(pop)
static_assert(sizeof(TW_VERSION) == 42 && offsetof(TW_IDENTITY, Manufacturer) == 54 &&
              offsetof(TW_IDENTITY, ProductFamily) == 88 && offsetof(TW_IDENTITY, ProductName) == 122 &&
              sizeof(TW_IDENTITY) == 156);

// Fills identity; 0, or -1 when no default scanner was chosen (the record is then zeroed) or the
// record is missing. The window, the flags and the caller name are not used.
Q7RMSCF_API int32_t CF_ScannerSelect(HWND window, int32_t flags, const char* caller, TW_IDENTITY* identity);
