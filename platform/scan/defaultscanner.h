#pragma once
// The suite's default scanner, in place of TWAIN's default source: the device the user chose in
// the scanner selection, kept per user in the registry store under the suite's key, and read by
// every program that scans or polls a scanner (viewer, desk, launcher).
//
//   HKEY_CURRENT_USER kScannerKey
//     "DefaultSource" SZ   the SANE device name ("test:1", "genesys:libusb:001:005")
//     "DefaultVendor" SZ   its vendor and model as SANE gave them when it was chosen
//     "DefaultModel"  SZ
//
// A USB scanner's SANE name carries its bus address, which changes when it is plugged in again;
// so opening the default takes the device of that name, else the first device of the same
// vendor and model, and only with no default chosen at all the first device SANE offers.

#include "platform/scan/scan.h"

#include <string>

namespace kv::scan {

inline constexpr const char* kScannerKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\Scanner";

// The chosen device; name empty when none was chosen.
Device defaultScanner();
// Keeps the device as the default; false when the store cannot be written.
bool setDefaultScanner(const Device& device);

// The device the default stands for among those SANE offers now (see above); NoDevice when the
// default is not there (or SANE offers none).
Status resolveDefault(const std::vector<Device>& offered, Device& out);
// Opens the default scanner in the session.
Status openDefault(Session& session);

} // namespace kv::scan
