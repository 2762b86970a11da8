/*
 * Keeps one chosen scanner per user in the registry store and matches it against the devices SANE
 * offers at the moment. Opening lists the devices, resolves the stored choice against that list
 * and opens the session by the resulting name, stopping at the first status that is not Good. An
 * empty stored name means that nothing was chosen.
 */
#include "platform/scan/defaultscanner.h"

#include "platform/registry/registry.h"

namespace kv::scan {

namespace {

using kv::registry::Hive;

std::string readText(const char* name)
{
    auto v = kv::registry::readString(Hive::CurrentUser, kScannerKey, name);
    return v ? *v : std::string();
}

} // namespace

Device defaultScanner()
{
    Device d;
    d.name = readText("DefaultSource");
    if (!d.name.empty()) {
        d.vendor = readText("DefaultVendor");
        d.model = readText("DefaultModel");
    }
    return d;
}

bool setDefaultScanner(const Device& device)
{
    if (device.name.empty())
        return false;
    return kv::registry::writeString(Hive::CurrentUser, kScannerKey, "DefaultSource", device.name) &&
           kv::registry::writeString(Hive::CurrentUser, kScannerKey, "DefaultVendor", device.vendor) &&
           kv::registry::writeString(Hive::CurrentUser, kScannerKey, "DefaultModel", device.model);
}

Status resolveDefault(const std::vector<Device>& offered, Device& out)
{
    const Device chosen = defaultScanner();
    if (chosen.name.empty()) {
        if (offered.empty())
            return Status::NoDevice;
        out = offered.front();
        return Status::Good;
    }
    for (const Device& d : offered)
        if (d.name == chosen.name) {
            out = d;
            return Status::Good;
        }
    // Reached only after the whole list failed on the name, so an exact match further down beats
    // an earlier device of the same model. A stored "genesys:libusb:001:005" now offered as
    // "genesys:libusb:001:007" is found here.
    if (!chosen.vendor.empty() || !chosen.model.empty())
        for (const Device& d : offered)
            if (d.vendor == chosen.vendor && d.model == chosen.model) {
                out = d;
                return Status::Good;
            }
    return Status::NoDevice;
}

Status openDefault(Session& session)
{
    std::vector<Device> offered;
    if (const Status s = devices(offered); s != Status::Good)
        return s;
    Device d;
    if (const Status s = resolveDefault(offered, d); s != Status::Good)
        return s;
    return session.open(d.name);
}

} // namespace kv::scan
