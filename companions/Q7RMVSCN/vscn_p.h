#pragma once
// Inside Q7RMVSCN: the scan into files on an open session, and the listing order of duplex sides.

#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "platform/scan/scan.h"

#include <optional>
#include <string>
#include <vector>

namespace vscn {

// Indexes of the scanned sides in listing order (see q7rmvscn.h).
Q7RMVSCN_API std::vector<int> sideOrder(int count, bool duplex, bool faceSort);

// The session's device options from the settings.
Q7RMVSCN_API kv::scan::Options optionsOf(const ScanEnv& env, const kv::scan::Capabilities& caps);

struct ScanResult {
    kv::scan::Status status = kv::scan::Status::Good;
    bool writeFailed = false;
    std::vector<std::string> files; // in listing order
};

// Scans the session (options applied, at dpi) into files of the format, at most `limit` sides.
Q7RMVSCN_API ScanResult scanToFiles(kv::scan::Session& session, int dpi, bool duplex, FileFormat format, bool faceSort, int limit);

// A DWORD value of the viewer's default key (DSPMODE, FACESORT); nullopt when missing.
Q7RMVSCN_API std::optional<uint32_t> viewerValue(const char* name);

} // namespace vscn
