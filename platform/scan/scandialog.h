#pragma once
// The scanner options dialog every scanning program of the suite shows before a scan when the
// user asked for the scanner's own screen: source, mode, resolution and scan area of the device,
// filled from its capabilities. OK writes the choices back into the options.

#include "platform/scan/scan.h"

namespace kv::scan {

// Name of the form, for test drivers.
inline constexpr const char* kScanOptionsFormName = "frmScanOptions";

// True for OK (options updated), false for Cancel or without windows (options unchanged).
bool showScanOptions(const Capabilities& caps, Options& options);

} // namespace kv::scan
