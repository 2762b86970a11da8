#pragma once
// The internet FAX plug-in's parts: a page brought to the Class F form, the session.

#include "output/qvoutifax/qvoutifax.h"
#include "output/plugins/common/outcore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv::qvoutifax {

// A 1-bit packed DIB of a FAX page made from any page the imaging kit handles: its size at
// 204 x 196 dpi (the page's own resolution; 200 dpi when it has none), made narrower when wider
// than kIfaxWidth, and set on a white page of exactly kIfaxWidth pixels; dark where the page's
// grey is below the middle. Empty on failure.
std::vector<uint8_t> faxPage(const std::vector<uint8_t>& dib);

struct IfaxSession : kv::outplug::SessionBase {
    int serviceHandle = 0;
    std::vector<std::string> files;
};

} // namespace kv::qvoutifax
