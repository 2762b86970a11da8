/*
 * Lets a caller poll a scanner's buttons through one C entry point and a record the caller owns.
 * The opened device is kept in a function-local static between calls, so a poll runs as command 0,
 * then 1, then 255, and reading without an open device fails. Each command fills only its own
 * bytes of the record. Errors and exceptions come back as 1, so no exception crosses the C
 * boundary.
 */
#include "familyapps/Drvcheck/drvcheck.h"

#include "platform/registry/registry.h"
#include "platform/scan/defaultscanner.h"
#include "platform/scan/scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using kv::registry::Hive;

constexpr uint8_t kOk = 0;
constexpr uint8_t kFailed = 1;

struct Button {
    const char* value;
    const char* defaultOption;
    uint8_t bit;
};
constexpr Button kButtons[] = {
    {"Menu", "", 0x01}, {"Filing", "", 0x08}, {"Scan", "scan", 0x10}, {"Copy", "copy", 0x20}, {"Fax", "fax", 0x40},
};

// The device between commands 0 and 255 (the launcher polls from its one UI thread).
std::unique_ptr<kv::scan::Session>& session()
{
    static std::unique_ptr<kv::scan::Session> s;
    return s;
}

std::string optionOf(const Button& b)
{
    // Only a missing value falls back to the default. A stored empty string is kept and switches
    // the button off.
    auto v = kv::registry::readString(Hive::CurrentUser, kDrvcheckKey, b.value);
    return v ? *v : std::string(b.defaultOption);
}

// A boolean sensor reads "yes"; a counting one (some backends count presses) a number above 0.
bool pressed(const std::string& value)
{
    if (value == "yes")
        return true;
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    return end != value.c_str() && *end == '\0' && n != 0;
}

uint8_t open(uint8_t* record)
{
    // A session left from an earlier command 0 is destroyed by this assignment, before the open
    // below.
    session() = std::make_unique<kv::scan::Session>();
    if (kv::scan::openDefault(*session()) != kv::scan::Status::Good) {
        session().reset();
        return kFailed;
    }
    // The device name stands in when the listing fails or does not contain the device.
    std::string model = session()->deviceName();
    std::vector<kv::scan::Device> list;
    if (kv::scan::devices(list) == kv::scan::Status::Good)
        for (const auto& d : list)
            if (d.name == session()->deviceName())
                model = d.model;
    std::memset(record, 0, 32);
    // At most 31 of the 32 cleared bytes are overwritten, so byte 31 stays 0 and ends the text.
    std::memcpy(record, model.data(), std::min<std::size_t>(model.size(), 31));
    return kOk;
}

uint8_t readButtons(uint8_t* record)
{
    if (!session())
        return kFailed;
    uint8_t bits = 0;
    for (const Button& b : kButtons) {
        const std::string option = optionOf(b);
        std::string value;
        if (!option.empty() && session()->readOption(option, value) == kv::scan::Status::Good && pressed(value))
            bits |= b.bit;
    }
    record[32] = 0;
    record[33] = 0x80;
    record[34] = bits;
    return kOk;
}

uint8_t close(uint8_t* record)
{
    session().reset();
    auto v = kv::registry::readDword(Hive::CurrentUser, kDrvcheckKey, "Interval");
    const uint32_t interval = std::min<uint32_t>(v ? *v : 1000u, 0xFFFFu);
    // The cap makes the value fit two bytes: 1000 is 0x03E8 and gives E8, 03, while 100000 becomes
    // 65535 and gives FF, FF.
    record[35] = uint8_t(interval & 0xFF);
    record[36] = uint8_t(interval >> 8);
    return kOk;
}

} // namespace

uint8_t Condition_Check(int32_t command, uint8_t* record)
{
    try {
        switch (command) {
        case 0: return record ? open(record) : kFailed;
        case 1: return record ? readButtons(record) : kFailed;
        case 255: return record ? close(record) : kFailed;
        case 144: return kOk;
        default: return kFailed;
        }
    } catch (...) {
        return kFailed;
    }
}
